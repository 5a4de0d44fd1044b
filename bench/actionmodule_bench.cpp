// The action module's set-up of 500 actions, one tool-bar panel of 50 buttons with 9 drop-down
// entries each and a main menu of 50 entries with 9 sub-entries each: replayed from the cache
// file against decoded from the texts (which also writes the cache), both in one run.
//   BM_ActionSetupFromCache vs BM_ActionSetupFromTexts: goal at most half.
// EnableAction of a 500-action list against an std::unordered_map lookup of the same name.
//   BM_ActionEnable vs BM_ActionMapLookup: goal within 5x.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <QApplication>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>

#include "actionconfig.h"
#include "qx/com.h"
#include "qx/fakes/shell.h"
#include "toolbarmodule.h"

namespace {

constexpr int kBenchActions = 500;

QApplication& actionApp() {
  static int argc = 1;
  static char name[] = "actionmodule_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication a(argc, argv);
  return a;
}

// QX_HOME, the text coder and the two files.
const std::filesystem::path& BenchFiles() {
  static const std::filesystem::path dir = [] {
    char templ[] = "/tmp/qxactionmodule-bench-XXXXXX";
    if (!mkdtemp(templ)) return std::filesystem::path();
    setenv("QX_HOME", templ, 1);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::error_code ec;
    const auto build = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
    void* h = qx::loadComponentLibrary((build / "lib" / "qx" / "qxutilcls.so").string());
    auto reg = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
    if (!reg || FAILED(reg())) return std::filesystem::path();
    const std::filesystem::path d(templ);
    std::ofstream conf(d / "actions.cfg", std::ios::binary);
    for (int i = 0; i < kBenchActions; ++i)
      conf << "\"A" << i << "\"={\r\n   \"CAPTION\"=int: 0\r\n   \"ACTIVE\"=\"TRUE\"\r\n   \"BUTTON\"={\r\n"
           << "      \"GLYPH\"=\"\"\r\n      \"INDEX\"=int: " << i << "\r\n      \"FLAGS\"=\" bfVisible bfEnabled    \"\r\n"
           << "   }\r\n   \"ITEM\"={\r\n      \"GLYPH\"=\"\"\r\n      \"FLAGS\"=\" mfVisible mfEnabled  \"\r\n"
           << "      \"ITEMCAPTION\"=int: 0\r\n      \"SHORTCUT\"=\"\"\r\n      \"GROUPINDEX\"=int: 0\r\n   }\r\n}\r\n";
    std::ofstream str(d / "struct.cfg", std::ios::binary);
    auto tree = [&](bool panel) {
      for (int top = 0; top < kBenchActions / 10; ++top) {
        str << "   \"A" << top * 10 << "\"={\r\n";
        for (int c = 1; c < 10; ++c) str << "      \"A" << top * 10 + c << "\"={\r\n      }\r\n";
        str << "   }\r\n";
      }
      (void)panel;
    };
    str << "\"Main\"={\r\n   \"CAPTION\"=int: 0\r\n   \"ALIGN\"=\"alTop\"\r\n   \"BWIDTH\"=int: 1\r\n"
        << "   \"SHOWCAPT\"=int: 1\r\n   \"LIST\"=int: 0\r\n   \"VISIBLE\"=int: 1\r\n";
    tree(true);
    str << "}\r\n\"MAINMENU\"={\r\n";
    tree(false);
    str << "}\r\n";
    return d;
  }();
  return dir;
}

std::u16string BenchData() {
  const auto& d = BenchFiles();
  return u"\"RESDLL\"=\"\"\r\n\"DEVELOPER\"=\"\"\r\n\"CONF_FILE\"=\"" + (d / "actions.cfg").u16string() +
         u"\"\r\n\"STRUCT_FILE\"=\"" + (d / "struct.cfg").u16string() + u"\"\r\n";
}

// One start: a tool bar module on a form and the action module over it.
struct ActionStart {
  ActionStart() {
    form = std::make_unique<QWidget>();
    toolBar = new UserToolBar(nullptr);
    host = qx::fakes::FakeModuleInteraction::create();
    host->setModule(u"TOOLBAR", static_cast<IUserToolBar*>(toolBar));
    config = new UserActionConfig(nullptr);
    host->AddRef();  // the module takes over the host's reference
    config->AfterCreate(form.get(), host.get());  // no settings yet: builds nothing
    config->SetConfigText(wstrclass::wstring(BenchData().c_str()));
  }
  ~ActionStart() {
    config->BeforeDestroy();
    config->NondelegatingRelease();
    host->setModule(u"TOOLBAR", nullptr);
    toolBar->NondelegatingRelease();
  }
  std::unique_ptr<QWidget> form;
  UserToolBar* toolBar;
  qx::ComPtr<qx::fakes::FakeModuleInteraction> host;
  UserActionConfig* config;
};

void RunSetup(benchmark::State& state, bool fromCache) {
  actionApp();
  if (BenchFiles().empty()) return state.SkipWithError("qxutilcls not registered");
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::path cache;
    {
      auto start = std::make_unique<ActionStart>();
      if (fromCache) {
        start->config->Create(nullptr, nullptr);  // makes sure the cache is there
      }
      start.reset();
      start = std::make_unique<ActionStart>();
      state.ResumeTiming();
      const HRESULT hr = start->config->Create(nullptr, nullptr);
      state.PauseTiming();
      if (hr != S_OK || start->config->RunsFromCache() != fromCache) state.SkipWithError("unexpected set-up path");
      cache = start->config->CacheFile();
      start.reset();
    }
    if (!fromCache) {
      std::error_code ec;
      std::filesystem::permissions(cache, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
      std::filesystem::remove(cache, ec);
    }
    state.ResumeTiming();
  }
}

void BM_ActionSetupFromTexts(benchmark::State& state) {
  // No cache before the first round either.
  {
    actionApp();
    if (!BenchFiles().empty()) {
      ActionStart start;
      start.config->Create(nullptr, nullptr);
      std::error_code ec;
      std::filesystem::permissions(start.config->CacheFile(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ec);
      std::filesystem::remove(start.config->CacheFile(), ec);
    }
  }
  RunSetup(state, false);
}
BENCHMARK(BM_ActionSetupFromTexts)->Unit(benchmark::kMillisecond);

void BM_ActionSetupFromCache(benchmark::State& state) { RunSetup(state, true); }
BENCHMARK(BM_ActionSetupFromCache)->Unit(benchmark::kMillisecond);

void BM_ActionEnable(benchmark::State& state) {
  actionApp();
  UserActionConfig* config = new UserActionConfig(nullptr);
  for (int i = 0; i < kBenchActions; ++i) {
    ActionStruct a;
    a.Visible = a.Enabled = true;
    config->ActionList().ListInsert("ACTION_" + std::to_string(i), a);
  }
  const std::u16string name = u"ACTION_321";
  IUserAction* actions = config;
  for (auto _ : state) benchmark::DoNotOptimize(actions->EnableAction(name.c_str()));
  config->NondelegatingRelease();
}
BENCHMARK(BM_ActionEnable);

void BM_ActionMapLookup(benchmark::State& state) {
  std::unordered_map<std::string, int> map;
  for (int i = 0; i < kBenchActions; ++i) map["ACTION_" + std::to_string(i)] = i;
  const std::string name = "ACTION_321";
  for (auto _ : state) benchmark::DoNotOptimize(map.find(name));
}
BENCHMARK(BM_ActionMapLookup);

}  // namespace
