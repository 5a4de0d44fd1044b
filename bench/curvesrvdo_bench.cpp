// The trend server's data objects: a 1,000,000-element WordParamTagArray_Impl (4 MB) marshalled
// and unmarshalled through a memory stream, against two memcpys of the same bytes (goal: within
// 3x, "x_memcpy2"); TndData_Impl::GetArray among 10,000 tags against a std::map lookup (goal:
// within 5x, "x_map"). The references run in the same program, before the measured code.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "curvesrvdo.h"
#include "qxplatform.h"

using qx::ComPtr;

namespace {

constexpr ULONG kCount = 1'000'000;
constexpr size_t kBytes = size_t{kCount} * sizeof(TWordParam);
constexpr USHORT kTags = 10'000;
using Clock = std::chrono::steady_clock;

// The library's classes as class objects of this process, and on the value-object list.
void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto table = curvesrv::classTable();
    for (const tagFactoryData& e : table) {
      ComPtr<IUnknown> factory;
      qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown, factory.put_void());
      DWORD cookie = 0;
      CoRegisterClassObject(*e.pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    curvesrv::registerValueObjectClasses();
  });
}

std::atomic<double> g_twoCopiesNs{0};
std::atomic<double> g_mapNs{0};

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
    std::memcpy(c.data(), b.data(), kBytes);
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  g_twoCopiesNs = nsPer(state, start);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_TwoMemcpy4MB)->Unit(benchmark::kMicrosecond);

HRESULT roundTrip(IStream* stm, IUnknown* obj, ComPtr<IWordParamTagArray>* copy) {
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
  auto* data = const_cast<TWordParam*>(a->GetData());
  for (ULONG i = 0; i < kCount; ++i) data[i] = {static_cast<WORD>(i), 1, 2};
  ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  ComPtr<IWordParamTagArray> copy;
  if (FAILED(roundTrip(stm.get(), a.get(), std::addressof(copy))) || copy->GetCount() != kCount ||
      std::memcmp(copy->GetData(), a->GetData(), kBytes) != 0) {
    state.SkipWithError("round trip failed");
    return;
  }
  auto start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(roundTrip(stm.get(), a.get(), std::addressof(copy)));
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
    a->SetTag(static_cast<USHORT>(t * 3));
    d->AddArray(a.get());
  }
  USHORT tag = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    ITagArrayBase* a = nullptr;
    benchmark::DoNotOptimize(d->GetArray(tag, &a));
    if (a) a->Release();
    tag = static_cast<USHORT>((tag + 3 * 7919) % (3 * kTags));
  }
  if (g_mapNs > 0) state.counters["x_map"] = nsPer(state, start) / g_mapNs;
}
BENCHMARK(BM_TndDataGetArray);

}  // namespace
