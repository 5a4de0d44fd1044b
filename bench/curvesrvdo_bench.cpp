// The trend server's data objects: a 1,000,000-element WordParamTagArray_Impl (4 MB) marshalled
// and unmarshalled through a memory stream, against two memcpys of the same bytes (goal: within
// 3x, "x_memcpy2"); TndData_Impl::GetArray among 10,000 tags against a std::map lookup (goal:
// within 5x, "x_map"); CTndSrvCfg_Impl::getDepth from 8 threads at once against a read guarded
// by std::shared_mutex (goal: within 3x). getDepth writes its trace line on every call (to a sink
// that drops it), so it is also measured against the same read and the same trace line
// ("x_shared_mutex_traced"), and the lock alone against std::shared_mutex ("x_shared_mutex" of
// BM_TndRwLockRead8). The references run in the same program, before the measured code.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <shared_mutex>

#include "curvesrvdo.h"
#include "curvesrvdo/tndsrvcfg.h"
#include "qx/comobject.h"
#include "qx/trace.h"
#include "rwlock.h"
#include "qxplatform.h"

using qx::ComPtr;

namespace {

constexpr ULONG kCount = 1'000'000;
constexpr size_t kBytes = size_t{kCount} * sizeof(TWordParam);
// The tags used are 0, 3, 6 and so on up to 29,997, which fits a USHORT. The step to the next tag
// is worked out in int, at most 29,997 + 23,757 = 53,754 before the remainder, so it does not
// wrap.
constexpr USHORT kTags = 10'000;
using Clock = std::chrono::steady_clock;

// The trend service's configuration service as far as the configuration object's life needs it.
class BenchService final : public qx::ComObject<BenchService, ITndSvcCfgService> {
 public:
  HRESULT Connect(LONG, const GUID*, LONG, LONG, LONG) override { return S_OK; }
  HRESULT Disconnect(LONG) override { return S_OK; }
  HRESULT GetDocuments(LONG, const IID*, void**, LONG, LONG, LONG) override { return E_NOTIMPL; }
};
class BenchServiceFactory final : public qx::ComObject<BenchServiceFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    // The temporary pointer lasts until the end of the statement, so the reference QueryInterface
    // adds is what keeps the new object alive for the caller.
    return qx::makeObject<BenchService>()->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// The library's classes as class objects of this process, and on the value-object list.
void registerOnce() {
  // Benchmark functions run more than once and, in the traced case, on 8 threads together. One
  // caller registers while the others wait for it to finish.
  static std::once_flag once;
  std::call_once(once, [] {
    const auto table = curvesrv::classTable();
    for (const tagFactoryData& e : table) {
      // The registration holds its own reference, so this pointer may go at the end of the turn.
      // The cookies are dropped, because the classes stay registered until the process ends.
      ComPtr<IUnknown> factory;
      qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown, factory.put_void());
      DWORD cookie = 0;
      CoRegisterClassObject(*e.pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    curvesrv::registerValueObjectClasses();
    auto service = qx::makeObject<BenchServiceFactory>();
    DWORD cookie = 0;
    CoRegisterClassObject(CLSID_TndSvcCfgService, service.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    qx::setTraceSink([](BYTE, std::string_view) {});
  });
}

// Nanoseconds per iteration of the reference benchmarks. Zero means the reference has not run, for
// example when a filter left it out, and the ratio counter is then omitted. The references must
// stay registered ahead of the benchmarks that divide by them.
std::atomic<double> g_twoCopiesNs{0};
std::atomic<double> g_sharedMutexNs{0};
std::atomic<double> g_sharedMutexTracedNs{0};

std::atomic<double> g_mapNs{0};

// Wall time since start over this thread's own iterations: 2 ms over 1,000 iterations gives 2,000
// ns. With 8 threads the result is one thread's time per call, not divided by 8.
double nsPer(benchmark::State& state, Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
}

void BM_TwoMemcpy4MB(benchmark::State& state) {
  std::vector<TWordParam> a(kCount), b(kCount), c(kCount);
  for (ULONG i = 0; i < kCount; ++i) a[i] = {static_cast<WORD>(i), 1, 2};
  auto start = Clock::now();
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), kBytes);
    benchmark::ClobberMemory();
    // The second copy reads what the first wrote, as unmarshalling reads what marshalling put in
    // the stream. The clobber between them keeps the compiler from merging or dropping the first
    // copy.
    std::memcpy(c.data(), b.data(), kBytes);
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  g_twoCopiesNs = nsPer(state, start);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_TwoMemcpy4MB)->Unit(benchmark::kMicrosecond);

HRESULT roundTrip(IStream* stm, IUnknown* obj, ComPtr<IWordParamTagArray>* copy) {
  // Both halves start at offset 0: the first seek makes each trip overwrite the previous one, the
  // second goes back to read what was just written. The first failure skips the remaining steps
  // and is returned.
  HRESULT hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = CoMarshalInterface(stm, IID_IWordParamTagArray, obj, MSHCTX_LOCAL, nullptr, 0);
  if (SUCCEEDED(hr)) hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = CoUnmarshalInterface(stm, IID_IWordParamTagArray, copy->put_void());
  return hr;
}

void BM_WordParamArrayRoundTrip(benchmark::State& state) {
  registerOnce();
  ComPtr<IWordParamTagArray> a;
  CoCreateInstance(CLSID_WordParamTagArray_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_IWordParamTagArray,
                   a.put_void());
  if (!a || FAILED(a->SetSize(kCount))) {
    state.SkipWithError("no array");
    return;
  }
  // The elements are filled in place through the array's own storage, so the pointer is taken only
  // after SetSize has succeeded.
  auto* data = const_cast<TWordParam*>(a->GetData());
  for (ULONG i = 0; i < kCount; ++i) data[i] = {static_cast<WORD>(i), 1, 2};
  ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  ComPtr<IWordParamTagArray> copy;
  // One untimed trip checks the count and every byte, and brings the stream to its full size
  // before the clock starts.
  if (FAILED(roundTrip(stm.get(), a.get(), std::addressof(copy))) || copy->GetCount() != kCount ||
      std::memcmp(copy->GetData(), a->GetData(), kBytes) != 0) {
    state.SkipWithError("round trip failed");
    return;
  }
  auto start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(roundTrip(stm.get(), a.get(), std::addressof(copy)));
    // Releasing the copy is inside the timed loop, so each iteration pays for creating and
    // destroying a 4 MB array.
    copy.reset();
  }
  if (g_twoCopiesNs > 0) state.counters["x_memcpy2"] = nsPer(state, start) / g_twoCopiesNs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_WordParamArrayRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_StdMapLookup(benchmark::State& state) {
  std::map<USHORT, void*> map;
  for (USHORT t = 0; t < kTags; ++t) map.emplace(static_cast<USHORT>(t * 3), &map);
  USHORT tag = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    auto it = map.find(tag);
    benchmark::DoNotOptimize(it);
    // Steps 7,919 keys ahead: 0, 23,757, then 47,514 - 30,000 = 17,514. As 7,919 and 10,000 share
    // no factor, all 10,000 tags are visited before one repeats, out of order, and each lookup
    // hits.
    tag = static_cast<USHORT>((tag + 3 * 7919) % (3 * kTags));
  }
  g_mapNs = nsPer(state, start);
}
BENCHMARK(BM_StdMapLookup);

void BM_TndDataGetArray(benchmark::State& state) {
  registerOnce();
  ComPtr<ITndData> d;
  CoCreateInstance(CLSID_TndData_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_ITndData, d.put_void());
  if (!d) {
    state.SkipWithError("no data set");
    return;
  }
  for (USHORT t = 0; t < kTags; ++t) {
    ComPtr<ITagArrayBase> a;
    CoCreateInstance(CLSID_ByteTagArray_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_ITagArrayBase, a.put_void());
    // The same keys as in BM_StdMapLookup, and the same walk over them below, so the two times
    // differ only by the lookup and its reference counting.
    a->SetTag(static_cast<USHORT>(t * 3));
    d->AddArray(a.get());
  }
  USHORT tag = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    ITagArrayBase* a = nullptr;
    benchmark::DoNotOptimize(d->GetArray(tag, &a));
    // GetArray hands out a reference; giving it back is part of the measured time, while the map
    // lookup has no such cost.
    if (a) a->Release();
    tag = static_cast<USHORT>((tag + 3 * 7919) % (3 * kTags));
  }
  if (g_mapNs > 0) state.counters["x_map"] = nsPer(state, start) / g_mapNs;
}
BENCHMARK(BM_TndDataGetArray);

// ---- 8 readers at once: each thread's time per call (thread 0 measures) ----

std::shared_mutex g_rw;
// Nothing writes this value during the runs, so the locks are measured with readers only.
LONG g_value = 42;
curvesrv::TndRwLock g_tndLock;
ComPtr<ITndSrvCfg> g_cfg;

void BM_SharedMutexRead8(benchmark::State& state) {
  auto start = Clock::now();
  for (auto _ : state) {
    std::shared_lock hold(g_rw);
    benchmark::DoNotOptimize(g_value);
  }
  if (state.thread_index() == 0) g_sharedMutexNs = nsPer(state, start);
}
BENCHMARK(BM_SharedMutexRead8)->Threads(8)->UseRealTime();

void BM_SharedMutexReadTraced8(benchmark::State& state) {
  // Needed here for the trace sink, though no object is created: the trace lines must be dropped
  // as in the getDepth run.
  registerOnce();
  auto start = Clock::now();
  for (auto _ : state) {
    TraceLine(10, ".\\TndSvcCfg_Impl", __LINE__, "%s", "CTndSrvCfg_Impl::getDepth");
    std::shared_lock hold(g_rw);
    benchmark::DoNotOptimize(g_value);
  }
  if (state.thread_index() == 0) g_sharedMutexTracedNs = nsPer(state, start);
}
BENCHMARK(BM_SharedMutexReadTraced8)->Threads(8)->UseRealTime();

void BM_TndRwLockRead8(benchmark::State& state) {
  auto start = Clock::now();
  for (auto _ : state) {
    curvesrv::TndSharedHold hold(g_tndLock);
    benchmark::DoNotOptimize(g_value);
  }
  if (state.thread_index() == 0 && g_sharedMutexNs > 0)
    state.counters["x_shared_mutex"] = nsPer(state, start) / g_sharedMutexNs;
}
BENCHMARK(BM_TndRwLockRead8)->Threads(8)->UseRealTime();

void BM_SrvCfgGetDepth8(benchmark::State& state) {
  if (state.thread_index() == 0) {
    registerOnce();
    CoCreateInstance(CLSID_CTndSrvCfg_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_ITndSrvCfg, g_cfg.put_void());
  }
  // The benchmark's threads start their loops together, after thread 0's set-up.
  ITndSrvCfg* cfg = nullptr;
  auto start = Clock::now();
  for (auto _ : state) {
    // The shared pointer may be read only inside the loop, since before it thread 0 may still be
    // creating the object. Later iterations use the local copy.
    if (!cfg) cfg = g_cfg.get();
    LONG depth = 0;
    benchmark::DoNotOptimize(cfg ? cfg->getDepth(&depth) : E_FAIL);
  }
  // The threads meet again at the end of the loop, so no call is still using the object when
  // thread 0 releases it below.
  if (state.thread_index() == 0) {
    if (!g_cfg) state.SkipWithError("no configuration object");
    // Read once, so both ratios share one figure: 300 ns against 100 plain and 250 traced gives 3
    // and 1.2.
    const double ns = nsPer(state, start);
    if (g_sharedMutexNs > 0) state.counters["x_shared_mutex"] = ns / g_sharedMutexNs;
    if (g_sharedMutexTracedNs > 0) state.counters["x_shared_mutex_traced"] = ns / g_sharedMutexTracedNs;
    g_cfg.reset();
  }
}
BENCHMARK(BM_SrvCfgGetDepth8)->Threads(8)->UseRealTime();

}  // namespace
