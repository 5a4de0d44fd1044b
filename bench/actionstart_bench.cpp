// The shell's start with its delivered modules over a configuration scaled to 500 actions on 10
// tool-bar panels (and the same 500 in a 10-entry main menu): the start that decodes the texts and
// writes the action cache, against the start that replays the cache. Both are timed in each
// iteration of one run. Goal: a start from the cache takes at most half the time of a start from
// the texts (ratio <= 0.5, printed at the end). The action module's own set-up is measured the
// same way on its own.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include <QMainWindow>
#include <string>

#include "actionconfig.h"
#include "errors.h"
#include "mainform.h"
#include "qx/com.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxfwui/basemodule.h"
#include "qxmodules/qxmodules.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPanels = 10;
constexpr int kPerPanel = 50;
fs::path g_home, g_config;

// The CPU time of this thread: the start runs on it alone, and other processes on the machine
// do not count.
std::chrono::nanoseconds ThreadTime() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

bool registerStartLibrary(const fs::path& lib) {
  void* h = dlopen(lib.c_str(), RTLD_NOW);
  using Fn = HRESULT (*)();
  auto reg = h ? reinterpret_cast<Fn>(dlsym(h, "DllRegisterServer")) : nullptr;
  if (!reg || FAILED(reg())) {
    std::fprintf(stderr, "cannot register %s\n", lib.c_str());
    return false;
  }
  return true;
}

std::string ActionRecord(const std::string& name) {
  return "\"" + name +
         "\"={\r\n   \"CAPTION\"=int: 1043\r\n   \"ACTIVE\"=\"TRUE\"\r\n   \"BUTTON\"={\r\n"
         "      \"GLYPH\"=\"ZeltRsrc.dll,SETTINGS_GLYPH,SETTINGS_GLYPH_DIS,SETTINGS_GLYPH_MOUSE\"\r\n"
         "      \"INDEX\"=int: 0\r\n      \"FLAGS\"=\" bfVisible bfEnabled    \"\r\n   }\r\n   \"ITEM\"={\r\n"
         "      \"GLYPH\"=\"ZeltRsrc.dll,SETTINGS_GLYPH,SETTINGS_GLYPH_DIS\"\r\n"
         "      \"FLAGS\"=\" mfVisible mfEnabled  \"\r\n      \"ITEMCAPTION\"=int: 0\r\n      \"SHORTCUT\"=\"\"\r\n"
         "      \"GROUPINDEX\"=int: 0\r\n   }\r\n}\r\n";
}

// The delivered configuration with its action and structure files scaled up.
bool setUpStart() {
  static bool ok = [] {
    char templ[] = "/tmp/qxbench-XXXXXX";
    if (!mkdtemp(templ)) return false;
    g_home = templ;
    setenv("QX_HOME", templ, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(g_home, ec);
    });
    const fs::path build = QX_BENCH_BUILD_DIR;
    if (!registerStartLibrary(build / "lib" / "qx" / "qxutilcls.so") ||
        !registerStartLibrary(build / "lib" / "qx" / "qxmodules.so"))
      return false;
    static int argc = 1;
    static char name[] = "actionstart_bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives as long as the process
    qx::ui::setMessageBoxAutoAnswer([](const qx::ui::MessageBoxOptions& o) {
      std::fprintf(stderr, "unexpected box: %s %s\n", qx::toUtf8(o.text).c_str(), qx::toUtf8(o.details).c_str());
      return 1;
    });
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qx::shell::setOwnResourcePath((build / "share" / "qx" / "resources" / "QX.qxres").string());

    const fs::path delivered = fs::path(QX_BENCH_SOURCE_DIR) / "shell" / "modules" / "config";
    g_config = g_home / "Properties.cfg";
    {
      // Without the logon module: the start measured here needs no container.
      std::ifstream props(delivered / "Properties.cfg", std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(props)), {});
      const size_t at = text.find("   \"LOGON\"={"), end = text.find("   \"STATUSBAR\"={");
      if (at != std::string::npos && end != std::string::npos && end > at) text.erase(at, end - at);
      std::ofstream(g_config, std::ios::binary) << text;
    }
    std::ifstream in(delivered / "Actions.cfg", std::ios::binary);
    std::string actions((std::istreambuf_iterator<char>(in)), {});
    std::string structure, menu = "\"MAINMENU\"={\r\n   \"FILE\"={\r\n      \"EXIT\"={\r\n      }\r\n   }\r\n";
    for (int p = 0; p < kPanels; ++p) {
      const std::string panel = "P" + std::to_string(p);
      structure += "\"" + panel +
                   "\"={\r\n   \"CAPTION\"=int: 1046\r\n   \"ALIGN\"=\"alTop\"\r\n   \"BWIDTH\"=int: 1\r\n"
                   "   \"SHOWCAPT\"=int: 0\r\n   \"LIST\"=int: 0\r\n   \"VISIBLE\"=int: 1\r\n";
      menu += "   \"" + panel + "\"={\r\n";
      actions += ActionRecord(panel);
      for (int a = 0; a < kPerPanel; ++a) {
        const std::string action = "A" + std::to_string(p * kPerPanel + a);
        actions += ActionRecord(action);
        structure += "   \"" + action + "\"={\r\n   }\r\n";
        menu += "      \"" + action + "\"={\r\n      }\r\n";
      }
      structure += "}\r\n";
      menu += "   }\r\n";
    }
    std::ofstream(g_home / "Actions.cfg", std::ios::binary) << actions;
    std::ofstream(g_home / "Structure.cfg", std::ios::binary) << structure << menu << "}\r\n";
    return true;
  }();
  return ok;
}

// One start of the shell and its close; the time of the start (FormCreate).
std::chrono::nanoseconds StartOnce() {
  qx::shell::ShellSettings s;
  s.programDir = g_home.string() + "/";
  s.params = {"/CFG:" + g_config.string()};
  s.ownResourcePath = qx::shell::ownResourcePath();
  auto form = std::make_unique<TMainUserForm>(std::move(s));
  const auto t0 = ThreadTime();
  form->FormCreate();
  const auto t1 = ThreadTime();
  form->close();
  form.reset();
  return t1 - t0;
}

void BM_ActionStartTextsAndCache(benchmark::State& state) {
  if (!setUpStart()) return state.SkipWithError("set-up failed");
  const fs::path cache = qx::shell::ActionCacheFile(g_config.string());
  std::chrono::nanoseconds texts{}, cached{};
  StartOnce();  // loads the libraries
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(cache, ec);
    texts += StartOnce();
    if (!fs::exists(cache)) return state.SkipWithError("no cache was written");
    cached += StartOnce();
  }
  const double ratio = texts.count() ? static_cast<double>(cached.count()) / static_cast<double>(texts.count()) : 0;
  state.counters["ratio"] = ratio;
  std::printf("start from the cache / start from the texts (%d actions on %d panels) = %.2f (goal <= 0.5)\n",
              kPanels * kPerPanel, kPanels, ratio);
}
BENCHMARK(BM_ActionStartTextsAndCache)->Iterations(10)->Unit(benchmark::kMillisecond);

// The action module's own set-up (its AfterCreate) on the tool bar, main menu and status bar
// modules, without the rest of the shell: from the texts, then from the cache.
class BenchSite final : public THostSite {
 public:
  TListsModules* Modules() override { return nullptr; }
  bool LoadModuleOnDemand(const char16_t* name, REFIID riid, void** ppv, HRESULT* result) override {
    auto it = modules.find(name);
    if (it == modules.end()) return false;
    *result = it->second->QueryInterface(riid, ppv);
    return true;
  }
  std::map<std::u16string, IUnknown*> modules;
};

std::chrono::nanoseconds SetUpOnce() {
  auto site = std::make_shared<BenchSite>();
  QMainWindow form;
  form.setProperty(qx::kConfigFileProperty, QString::fromStdString(g_config.string()));
  auto make = [&](const char* name, const CLSID& clsid) {
    qx::ComPtr<IUserModule> m;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUserModule, m.put_void());
    site->modules[qx::toUtf16(name)] = m.get();
    return m;
  };
  std::vector<qx::ComPtr<IUserModule>> modules = {make("STATUSBAR", CLSID_UserStatusBar),
                                                  make("MAINMENU", CLSID_UserMainMenu),
                                                  make("TOOLBAR", CLSID_UserToolBar)};
  qx::ComPtr<IUserModule> actions = make("CONFIG_ACTION", CLSID_UserActionConfig);
  const char* names[] = {"STATUSBAR", "MAINMENU", "TOOLBAR"};
  for (size_t i = 0; i < modules.size(); ++i)
    modules[i]->AfterCreate(&form, new UserHostMain(names[i], "x", g_config.string(), site));
  const auto t0 = ThreadTime();
  actions->AfterCreate(&form, new UserHostMain("CONFIG_ACTION", "x", g_config.string(), site));
  const auto t1 = ThreadTime();
  actions->BeforeDestroy();
  for (auto it = modules.rbegin(); it != modules.rend(); ++it) (*it)->BeforeDestroy();
  return t1 - t0;
}

void BM_ActionSetUpTextsAndCache(benchmark::State& state) {
  if (!setUpStart()) return state.SkipWithError("set-up failed");
  const fs::path cache = qx::shell::ActionCacheFile(g_config.string());
  std::chrono::nanoseconds texts{}, cached{};
  SetUpOnce();
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(cache, ec);
    texts += SetUpOnce();
    if (!fs::exists(cache)) return state.SkipWithError("no cache was written");
    cached += SetUpOnce();
  }
  const double ratio = texts.count() ? static_cast<double>(cached.count()) / static_cast<double>(texts.count()) : 0;
  state.counters["ratio"] = ratio;
  std::printf("action module set-up from the cache / from the texts = %.2f\n", ratio);
}
BENCHMARK(BM_ActionSetUpTextsAndCache)->Iterations(10)->Unit(benchmark::kMillisecond);

// The set-up from the cache alone (to profile it without the text start's samples).
void BM_ActionSetUpFromCache(benchmark::State& state) {
  if (!setUpStart()) return state.SkipWithError("set-up failed");
  const fs::path cache = qx::shell::ActionCacheFile(g_config.string());
  std::error_code ec;
  fs::remove(cache, ec);
  SetUpOnce();  // writes the cache
  if (!fs::exists(cache)) return state.SkipWithError("no cache was written");
  for (auto _ : state) SetUpOnce();
}
BENCHMARK(BM_ActionSetUpFromCache)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
