// By-value marshalling of a FloatArray of 1,000,000 samples (4 MB) through a memory stream:
// CoMarshalInterface writes the packet, CoUnmarshalInterface reads it into a new array. The
// goal is a round trip within 3x of one memcpy of the same bytes ("x_memcpy"); the samples
// move as one block in each direction, so the round trip is two copies plus the object's
// creation. "x_floor" compares it with two chained memcpys, the least any by-value copy through
// a stream can cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "objects.h"
#include "qxplatform.h"

using qx::ComPtr;

namespace {

constexpr ULONG kCount = 1'000'000;
constexpr size_t kBytes = size_t{kCount} * 4;

// The library's classes as class objects of this process, and on the value-object list.
void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    static qx::ServerModule module(zvo::serverClasses(), zvo::serverInfo());
    for (const qx::ServerClass& c : zvo::serverClasses()) {
      ComPtr<IUnknown> factory;
      module.getClassObject(*c.clsid, IID_IUnknown, factory.put_void());
      DWORD cookie = 0;
      CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    zvo::registerValueObjectClasses();
  });
}

ComPtr<IFloatArray> makeArray() {
  ComPtr<IFloatArray> a;
  CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray, a.put_void());
  if (a && SUCCEEDED(a->Alloc(kCount)))
    for (ULONG i = 0; i < kCount; ++i) a->Ary()[i] = static_cast<float>(i) * 0.5f;
  return a;
}

std::atomic<double> g_memcpyNs{0};
std::atomic<double> g_floorNs{0};
using Clock = std::chrono::steady_clock;

void reportRatio(benchmark::State& state, Clock::time_point start) {
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  if (g_memcpyNs > 0) state.counters["x_memcpy"] = ns / g_memcpyNs;
  if (g_floorNs > 0) state.counters["x_floor"] = ns / g_floorNs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void BM_Memcpy4MB(benchmark::State& state) {
  std::vector<float> src(kCount), dst(kCount);
  for (ULONG i = 0; i < kCount; ++i) src[i] = static_cast<float>(i);
  auto start = Clock::now();
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  g_memcpyNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_Memcpy4MB)->Unit(benchmark::kMicrosecond);

void BM_TwoCopies(benchmark::State& state) {
  std::vector<float> a(kCount), b(kCount), c(kCount);
  for (ULONG i = 0; i < kCount; ++i) a[i] = static_cast<float>(i);
  auto start = Clock::now();
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), kBytes);
    benchmark::ClobberMemory();
    std::memcpy(c.data(), b.data(), kBytes);
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  g_floorNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  reportRatio(state, start);
}
BENCHMARK(BM_TwoCopies)->Unit(benchmark::kMicrosecond);

HRESULT roundTrip(IStream* stm, IUnknown* obj, ComPtr<IFloatArray>* copy) {
  HRESULT hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = CoMarshalInterface(stm, IID_IFloatArray, obj, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL);
  if (SUCCEEDED(hr)) hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = CoUnmarshalInterface(stm, IID_IFloatArray, copy->put_void());
  return hr;
}

// A stream reused for each packet (its memory stays allocated), as a transport would.
void BM_FloatArrayRoundTrip(benchmark::State& state) {
  registerOnce();
  ComPtr<IFloatArray> a = makeArray();
  ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  ComPtr<IFloatArray> copy;
  if (!a || FAILED(roundTrip(stm.get(), a.get(), std::addressof(copy))) || copy->GetCount() != kCount ||
      std::memcmp(copy->Ary(), a->Ary(), kBytes) != 0) {
    state.SkipWithError("round trip failed");
    return;
  }
  auto start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(roundTrip(stm.get(), a.get(), std::addressof(copy)));
    copy.reset();
  }
  reportRatio(state, start);
}
BENCHMARK(BM_FloatArrayRoundTrip)->Unit(benchmark::kMicrosecond);

// IMarshaledObject: WriteStream into, and ReadStream from, a memory stream into one array.
void BM_FloatArrayStreamRoundTrip(benchmark::State& state) {
  registerOnce();
  ComPtr<IFloatArray> a = makeArray(), b = makeArray();
  if (!a || !b) {
    state.SkipWithError("no FloatArray");
    return;
  }
  ComPtr<IMarshaledObject> src = a.query<IMarshaledObject>(), dst = b.query<IMarshaledObject>();
  ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  auto start = Clock::now();
  for (auto _ : state) {
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    src->WriteStream(stm.get());
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    benchmark::DoNotOptimize(dst->ReadStream(stm.get()));
  }
  reportRatio(state, start);
}
BENCHMARK(BM_FloatArrayStreamRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
