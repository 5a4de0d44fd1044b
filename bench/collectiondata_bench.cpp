// The data objects of online collection through memory streams.
// - The stationary configuration (29,784 bytes) marshalled and unmarshalled into a new object,
//   against two memcpy of the same bytes ("x_memcpy2"); goal within 5x.
// - A 16/3/0 online device template with a 64 KiB data block saved and loaded, against the
//   same bytes written to and read from the stream alone ("x_stream"); goal within 3x.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "benchsupport.h"
#include "qx/marshal.h"
#include "qxplatform.h"
#include "surveygather.h"
#include "zeltonlinedev_do.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds per pass of the two baselines. Each baseline stores its figure and the benchmark
// registered after it divides by it, so the order of registration matters. Zero means the baseline
// has not run, for example when a filter left it out; the ratio is then not reported.
std::atomic<double> g_memcpyNs{0};
std::atomic<double> g_streamNs{0};

void serve(std::span<const tagFactoryData> table) {
  for (const tagFactoryData& e : table) {
    qx::ComPtr<IUnknown> factory;
    qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown, factory.put_void());
    DWORD cookie = 0;
    CoRegisterClassObject(*e.pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
}

// benchHome() comes first so that QX_HOME already names the private folder when the classes are
// served and registered.
void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    qxbench::benchHome("collectiondata");
    serve(zeltdev::classTable());
    serve(surveygather::classTable());
    zeltdev::registerValueObjectClasses();
  });
}

// Call it after the timing loop, with a start taken just before it: it divides the wall time since
// then by the iterations done, so set-up placed before start is not counted.
double nsPer(benchmark::State& state, Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
}

void BM_TwoMemcpy(benchmark::State& state) {
  // Three buffers, so that the second copy reads what the first one wrote, as unmarshalling reads
  // what marshalling wrote.
  std::vector<BYTE> a(ZELTDEV_STATIONARY_CFG_SIZE, 7), b(a.size()), c(a.size());
  const auto start = Clock::now();
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    std::memcpy(c.data(), b.data(), b.size());
    benchmark::DoNotOptimize(c.data());
  }
  // The library may run this function several times with different iteration counts; the figure of
  // the last run stays.
  g_memcpyNs = nsPer(state, start);
}
BENCHMARK(BM_TwoMemcpy);

void BM_StationaryCfgByValue(benchmark::State& state) {
  registerOnce();
  qx::ComPtr<IZeltDev_StationaryCfg> cfg;
  CoCreateInstance(CLSID_CZeltDev_StationaryCfg_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDev_StationaryCfg,
                   cfg.put_void());
  if (!cfg) return state.SkipWithError("no object");
  std::memset(cfg->GetData(), 3, ZELTDEV_STATIONARY_CFG_SIZE);
  qx::ComPtr<IStream> stm;
  // TRUE makes the stream free its memory when it is released.
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  const auto start = Clock::now();
  for (auto _ : state) {
    // Back to the start on every pass, so the same bytes are overwritten and the stream does not
    // grow with the iterations.
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    CoMarshalInterface(stm.get(), IID_IZeltDev_StationaryCfg, cfg.get(), MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL);
    // Unmarshalling reads from the current position, which marshalling left behind the data it
    // wrote.
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    // A new object on each pass; creating and releasing it is part of the measured time.
    qx::ComPtr<IZeltDev_StationaryCfg> copy;
    if (FAILED(CoUnmarshalInterface(stm.get(), IID_IZeltDev_StationaryCfg, copy.put_void())))
      return state.SkipWithError("unmarshal failed");
  }
  if (g_memcpyNs > 0) state.counters["x_memcpy2"] = nsPer(state, start) / g_memcpyNs;
}
BENCHMARK(BM_StationaryCfgByValue);

constexpr ULONG kBlock = 64 * 1024;

// Answers an empty pointer when the template can't be created, which the callers turn into a
// skipped benchmark. The returned interface holds its own reference, so the object outlives t.
qx::ComPtr<IMarshaledObject> makeTemplate() {
  qx::ComPtr<IOnLineDeviceTemplate> t;
  CoCreateInstance(CLSID_OnLineDeviceTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IOnLineDeviceTemplate, t.put_void());
  qx::ComPtr<IMarshaledObject> m;
  if (!t) return m;
  t->SetVibroCount(16);
  t->SetTachoCount(3);
  t->SetName(u"DRK-411");
  std::vector<BYTE> block(kBlock, 0x5A);
  t->SetData({kBlock, block.data()});
  t->QueryInterface(IID_IMarshaledObject, m.put_void());
  return m;
}

void BM_StreamAlone(benchmark::State& state) {
  registerOnce();
  auto t = makeTemplate();
  if (!t) return state.SkipWithError("no template");
  // The template itself reports this size, so the baseline follows the template's contents if
  // makeTemplate() changes.
  const ULONG size = t->GetStreamMaxSize();
  // Both buffers exist before the clock starts, so only the stream's seeks and copies are timed.
  std::vector<BYTE> bytes(size, 1), back(size);
  qx::ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  const auto start = Clock::now();
  for (auto _ : state) {
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    stm->Write(bytes.data(), size, nullptr);
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    stm->Read(back.data(), size, nullptr);
    benchmark::DoNotOptimize(back.data());
  }
  g_streamNs = nsPer(state, start);
}
BENCHMARK(BM_StreamAlone);

void BM_TemplateSaveLoad(benchmark::State& state) {
  registerOnce();
  auto t = makeTemplate();
  // The target is made once and already holds equal contents. Each pass therefore loads over a
  // filled object, and no object creation is timed here, unlike in the stationary configuration's
  // benchmark.
  auto into = makeTemplate();
  if (!t || !into) return state.SkipWithError("no template");
  qx::ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  const auto start = Clock::now();
  for (auto _ : state) {
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    t->WriteStream(stm.get());
    // Loading starts where the stream stands, so it must go back to the first byte that
    // WriteStream wrote.
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    if (FAILED(into->ReadStream(stm.get()))) return state.SkipWithError("load failed");
  }
  // A ratio to the stream-only time: 2 would mean that saving and loading take twice as long as
  // moving the bytes alone.
  if (g_streamNs > 0) state.counters["x_stream"] = nsPer(state, start) / g_streamNs;
}
BENCHMARK(BM_TemplateSaveLoad);

}  // namespace
