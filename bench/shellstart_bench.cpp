// Start-up of the shell with 50 listed modules that each fetch their settings (the main form's
// creation: splash, configuration, modules), against the work it cannot avoid: 50 module
// creations and 51 decodes of the same configuration file by the text decoder. Goal: a ratio of
// at most 2. The ratio is printed at the end. The parts of the start are timed on their own as
// well: the settings fetch of 50 modules (each one reads the file and makes three decoders:
// whole file, MODULES, the module's section), the splash, and 50 ProgID lookups.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QApplication>

#include "errors.h"
#include "mainform.h"
#include "qx/com.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxutilcls/textcoder.h"

namespace {

constexpr int kModules = 50;
std::filesystem::path g_home, g_config;
std::string g_text;

bool registerLibrary(const std::filesystem::path& lib) {
  void* h = dlopen(lib.c_str(), RTLD_NOW);
  using Fn = HRESULT (*)();
  auto reg = h ? reinterpret_cast<Fn>(dlsym(h, "DllRegisterServer")) : nullptr;
  if (!reg || FAILED(reg())) {
    std::fprintf(stderr, "cannot register %s\n", lib.c_str());
    return false;
  }
  return true;
}

// A private QX_HOME with the text decoder and the test modules registered, an offscreen
// application and the configuration file of 50 modules.
bool setUp() {
  static bool ok = [] {
    char templ[] = "/tmp/qxbench-XXXXXX";
    if (!mkdtemp(templ)) return false;
    g_home = templ;
    setenv("QX_HOME", templ, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_home, ec);
    });
    const std::filesystem::path build = QX_BENCH_BUILD_DIR;
    if (!registerLibrary(build / "lib" / "qx" / "qxutilcls.so") ||
        !registerLibrary(build / "tests" / "components" / "qxshelltestmodules.so"))
      return false;
    static int argc = 1;
    static char name[] = "shellstart_bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives as long as the process
    qx::ui::setMessageBoxAutoAnswer([](const qx::ui::MessageBoxOptions& o) {
      std::fprintf(stderr, "unexpected box: %s\n", qx::toUtf8(o.text).c_str());
      return 1;
    });
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qx::shell::setOwnResourcePath((build / "share" / "qx" / "resources" / "QX.qxres").string());

    g_text = "\"MODULES\"={\r\n";
    for (int i = 0; i < kModules; ++i) {
      const std::string id = "M" + std::to_string(i);
      g_text += "   \"" + id + "\"={\r\n      \"CLASS\"=\"QxTestModule1.0\"\r\n      \"DATA\"={\r\n         \"ID\"=\"" +
                id + "\"\r\n      }\r\n   }\r\n";
    }
    g_text += "}\r\n";
    g_config = g_home / "Properties.cfg";
    std::ofstream(g_config, std::ios::binary) << g_text;
    return true;
  }();
  return ok;
}

std::unique_ptr<TMainUserForm> makeForm() {
  qx::shell::ShellSettings s;
  s.programDir = g_home.string() + "/";
  s.params = {"/CFG:" + g_config.string()};
  s.ownResourcePath = qx::shell::ownResourcePath();
  return std::make_unique<TMainUserForm>(std::move(s));
}

void reference() {
  CLSID clsid{};
  CLSIDFromProgID(u"QxTestModule1.0", &clsid);
  for (int i = 0; i < kModules; ++i) {
    IUserModule* m = nullptr;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUserModule, reinterpret_cast<void**>(&m));
    benchmark::DoNotOptimize(m);
    if (m) m->Release();
  }
  const std::u16string text = qx::toUtf16(g_text);
  for (int i = 0; i <= kModules; ++i) {
    ITextDecoder* d = nullptr;
    CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, reinterpret_cast<void**>(&d));
    d->SetText(text.c_str());
    benchmark::DoNotOptimize(d);
    d->Release();
  }
}

void BM_ShellStart(benchmark::State& state) {
  if (!setUp()) return state.SkipWithError("set-up failed");
  using Clock = std::chrono::steady_clock;
  Clock::duration start{}, ref{};
  reference();  // loads the libraries and fills the caches
  for (auto _ : state) {
    auto form = makeForm();
    const auto t0 = Clock::now();
    form->FormCreate();
    const auto t1 = Clock::now();
    reference();
    const auto t2 = Clock::now();
    state.PauseTiming();
    form->close();
    form.reset();
    state.ResumeTiming();
    start += t1 - t0;
    ref += t2 - t1;
  }
  const double ratio = ref.count() ? static_cast<double>(start.count()) / static_cast<double>(ref.count()) : 0;
  state.counters["ratio"] = ratio;
  std::printf("start-up with %d modules / (%d creations + %d decodes) = %.2f (goal <= 2)\n", kModules, kModules,
              kModules + 1, ratio);
}
void BM_GetModuleData50(benchmark::State& state) {
  if (!setUp()) return state.SkipWithError("set-up failed");
  auto h = qx::ComPtr<UserHostMain>::attach(new UserHostMain("M7", "x", g_config.string(), {}));
  for (auto _ : state) {
    for (int i = 0; i < kModules; ++i) {
      WSTRING_tag d{};
      h->GetModuleData(&d);
      CoTaskMemFree(d.pszText);
    }
  }
}
BENCHMARK(BM_GetModuleData50)->Unit(benchmark::kMillisecond);
void BM_Splash(benchmark::State& state) {
  if (!setUp()) return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    auto* p = new TPromptForm(qx::shell::ownResourcePath(), 1049);
    p->show();
    p->repaint();
    delete p;
  }
}
BENCHMARK(BM_Splash)->Unit(benchmark::kMillisecond);
void BM_ProgIdLookup50(benchmark::State& state) {
  if (!setUp()) return state.SkipWithError("set-up failed");
  for (auto _ : state)
    for (int i = 0; i < kModules; ++i) {
      CLSID clsid{};
      benchmark::DoNotOptimize(CLSIDFromProgID(u"QxTestModule1.0", &clsid));
    }
}
BENCHMARK(BM_ProgIdLookup50)->Unit(benchmark::kMillisecond);

void BM_Reference(benchmark::State& state) {
  if (!setUp()) return state.SkipWithError("set-up failed");
  for (auto _ : state) reference();
}
BENCHMARK(BM_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellStart)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
