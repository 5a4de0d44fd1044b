// Creating an object of an already loaded component library with CoCreateInstance, against the
// same work done directly (new plus QueryInterface). The goal is a ratio of at most 5.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "../platform/tests/components/qxtestcomp.h"
#include "qxplatform.h"

namespace {

// The same shape as the component's object: a counter behind an interface, counted.
std::atomic<LONG> g_local{0};
class LocalObject final : public ITestCounter {
 public:
  LocalObject() { ++g_local; }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ITestCounter) {
      *ppv = static_cast<ITestCounter*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT Add(LONG n) override {
    value_ += n;
    return S_OK;
  }
  HRESULT Get(LONG* v) override {
    *v = value_;
    return S_OK;
  }
  HRESULT ModuleInfo(LONG* live, void** marker) override {
    *live = g_local;
    *marker = nullptr;
    return S_OK;
  }

 private:
  ~LocalObject() { --g_local; }
  std::atomic<ULONG> refs_{1};
  std::atomic<LONG> value_{0};
};

std::filesystem::path g_home;

// A private QX_HOME with the test component registered in it.
bool setUp() {
  static bool ok = [] {
    char templ[] = "/tmp/qxbench-XXXXXX";
    if (!mkdtemp(templ)) return false;
    g_home = templ;
    setenv("QX_HOME", templ, 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_home, ec);
    });
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The build puts the component libraries that only tests use in tests/components/ (it is
    // built with the tests).
    auto lib = exe.parent_path().parent_path() / "tests" / "components" / "qxtestcomp.so";
    HRESULT hr = S_OK;
    void* h = qx::loadComponentLibrary(lib.string(), &hr);
    auto reg = h ? reinterpret_cast<LPFNREGISTERSERVER>(dlsym(h, "DllRegisterServer")) : nullptr;
    if (!reg || FAILED(reg())) {
      std::fprintf(stderr, "cannot register %s (0x%08X)\n", lib.c_str(), static_cast<unsigned>(hr));
      return false;
    }
    return true;
  }();
  return ok;
}

inline void viaRuntime() {
  ITestCounter* p = nullptr;
  CoCreateInstance(CLSID_QxTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, reinterpret_cast<void**>(&p));
  benchmark::DoNotOptimize(p);
  p->Release();
}

inline void direct() {
  auto* obj = new LocalObject;
  ITestCounter* p = nullptr;
  obj->QueryInterface(IID_ITestCounter, reinterpret_cast<void**>(&p));
  obj->Release();
  benchmark::DoNotOptimize(p);
  p->Release();
}

void BM_CoCreateInstance(benchmark::State& state) {
  if (!setUp()) return state.SkipWithError("component not registered");
  viaRuntime();  // loads the library and fills the cache
  for (auto _ : state) viaRuntime();
}
BENCHMARK(BM_CoCreateInstance);

void BM_NewAndQueryInterface(benchmark::State& state) {
  for (auto _ : state) direct();
}
BENCHMARK(BM_NewAndQueryInterface);

// Both in the same run, alternating batches so that both see the same machine state.
void BM_ActivationRatio(benchmark::State& state) {
  if (!setUp()) return state.SkipWithError("component not registered");
  viaRuntime();
  using Clock = std::chrono::steady_clock;
  Clock::duration runtime{}, reference{};
  constexpr int kBatch = 1000;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) viaRuntime();
    auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) direct();
    auto t2 = Clock::now();
    runtime += t1 - t0;
    reference += t2 - t1;
  }
  double ratio = reference.count() ? static_cast<double>(runtime.count()) / static_cast<double>(reference.count()) : 0;
  state.counters["ratio"] = ratio;
  std::printf("CoCreateInstance / (new + QueryInterface) = %.2f (goal <= 5)\n", ratio);
}
BENCHMARK(BM_ActivationRatio)->Iterations(200);

}  // namespace

namespace {
// What the activation path pays to notice registry changes.
void BM_RegistryGeneration(benchmark::State& state) {
  if (!setUp()) return state.SkipWithError("component not registered");
  for (auto _ : state) benchmark::DoNotOptimize(qx::registryGeneration());
}
BENCHMARK(BM_RegistryGeneration);
}  // namespace
