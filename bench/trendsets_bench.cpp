// By-value marshalling of trend family objects through a memory stream (CoMarshalInterface, then
// CoUnmarshalInterface into new objects):
//   - a Data1_1_Array of 1,000,000 samples (12 MB), goal within 3x of one memcpy of its bytes;
//   - a format-3 family of 32 trends x 100,000 samples with its argument array, goal within 3x
//     of one memcpy of the sample bytes.
// "x_memcpy" is the ratio to the memcpy of the same bytes measured in this run; "x_floor" the
// ratio to two chained memcpys, the least a copy through a stream can cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "qxplatform.h"
#include "trendsets.h"

using qx::ComPtr;

namespace {

constexpr ULONG kSamples = 1'000'000;
constexpr size_t kArrayBytes = size_t{kSamples} * sizeof(tData1_1);
constexpr ULONG kTrends = 32;
constexpr ULONG kTrendSamples = 100'000;
// One argument array serves all 32 trends, so its 100,000 entries are counted once and not per
// trend. The leading size_t makes the products use that type rather than ULONG.
constexpr size_t kFamilyBytes =
    size_t{kTrends} * kTrendSamples * sizeof(tData3) + size_t{kTrendSamples} * sizeof(tArg3);

// Must run before the first make(), which finds the classes through these registrations. The
// module is static because the class objects come from it and stay registered: the cookies are not
// kept, so nothing is revoked before the process ends.
void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    static qx::ServerModule module(ts::serverClasses(), ts::serverInfo());
    for (const qx::ServerClass& c : ts::serverClasses()) {
      ComPtr<IUnknown> factory;
      module.getClassObject(*c.clsid, IID_IUnknown, factory.put_void());
      DWORD cookie = 0;
      CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    ts::registerValueObjectClasses();
  });
}

template <class I>
ComPtr<I> make(REFCLSID clsid) {
  // The result of the creation call is dropped, so an empty pointer is the only sign of failure.
  ComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void());
  return p;
}

using Clock = std::chrono::steady_clock;
// Written by the copy benchmarks and read by measure(). Zero means that the baseline has not run,
// for instance because a filter left it out.
std::atomic<double> g_memcpyArrayNs{0}, g_floorArrayNs{0}, g_memcpyFamilyNs{0}, g_floorFamilyNs{0};

// Mean wall-clock time per pass in nanoseconds: 5 ms over 1,000 passes gives 5,000. Call it
// straight after the loop, since the clock is read here.
double perIteration(benchmark::State& state, Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
}

void copies(benchmark::State& state, size_t bytes, int n, std::atomic<double>& out) {
  // All three buffers are filled before the clock starts, so the first touch of their memory is
  // not timed.
  std::vector<uint8_t> a(bytes, 1), b(bytes), c(bytes);
  auto start = Clock::now();
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::ClobberMemory();
    // Reads what the first copy wrote, so the two are chained like a write into a stream and a
    // read back out.
    if (n == 2) std::memcpy(c.data(), b.data(), bytes);
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  // The library may call a benchmark several times with growing iteration counts; each call
  // overwrites the figure, so the last one stands.
  out = perIteration(state, start);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(bytes));
}
void BM_Memcpy12MB(benchmark::State& s) { copies(s, kArrayBytes, 1, g_memcpyArrayNs); }
void BM_TwoCopies12MB(benchmark::State& s) { copies(s, kArrayBytes, 2, g_floorArrayNs); }
void BM_MemcpyFamilySamples(benchmark::State& s) { copies(s, kFamilyBytes, 1, g_memcpyFamilyNs); }
void BM_TwoCopiesFamilySamples(benchmark::State& s) { copies(s, kFamilyBytes, 2, g_floorFamilyNs); }
// Benchmarks run in the order of registration by default, so the baselines stand before the round
// trips that divide by them.
BENCHMARK(BM_Memcpy12MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoCopies12MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyFamilySamples)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoCopiesFamilySamples)->Unit(benchmark::kMicrosecond);

template <class I>
HRESULT roundTrip(IStream* stm, IUnknown* obj, ComPtr<I>* copy) {
  // Rewinding here overwrites the previous packet instead of appending to it; the second rewind
  // goes back to the start of the packet just written. Each step runs only if the one before
  // succeeded, so the first error is returned.
  HRESULT hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = CoMarshalInterface(stm, QX_UUIDOF(I), obj, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL);
  if (SUCCEEDED(hr)) hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = CoUnmarshalInterface(stm, QX_UUIDOF(I), copy->put_void());
  return hr;
}

template <class I>
void measure(benchmark::State& state, IUnknown* obj, size_t bytes, const std::atomic<double>& memcpyNs,
             const std::atomic<double>& floorNs) {
  ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  ComPtr<I> copy;
  // An untimed trial: it shows that the object can make the trip and grows the stream to the
  // packet's size before the clock starts.
  if (FAILED(roundTrip(stm.get(), obj, std::addressof(copy))) || !copy) {
    state.SkipWithError("round trip failed");
    return;
  }
  auto start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(roundTrip(stm.get(), obj, std::addressof(copy)));
    // Dropping the copy inside the loop makes each pass build a new object, and its destruction is
    // part of the measured time.
    copy.reset();
  }
  const double ns = perIteration(state, start);
  // A round trip of 6 ms against a memcpy of 2 ms gives 3. A baseline of zero leaves the counter
  // out and avoids a division by zero.
  if (memcpyNs > 0) state.counters["x_memcpy"] = ns / memcpyNs;
  if (floorNs > 0) state.counters["x_floor"] = ns / floorNs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(bytes));
}

void BM_Data1_1_ArrayRoundTrip(benchmark::State& state) {
  registerOnce();
  auto a = make<IData1_1_Array>(CLSID_Data1_1_Array);
  // Sized for all samples up front, before they are added one by one; none of this filling is
  // timed.
  a->Alloc(kSamples);
  for (ULONG i = 0; i < kSamples; ++i) {
    tData1_1 s{float(i), {i, 1}};
    a->add(&s);
  }
  measure<IData1_1_Array>(state, a.get(), kArrayBytes, g_memcpyArrayNs, g_floorArrayNs);
}
BENCHMARK(BM_Data1_1_ArrayRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_Format3FamilyRoundTrip(benchmark::State& state) {
  registerOnce();
  auto family = make<ITrendSets>(CLSID_TrendSets);
  auto header = make<IFamilyHeader>(CLSID_FamilyHeader);
  header->getTrendSetsHeaderPtr()->fDataFormatID = 3;
  header->getTrendSetsHeaderPtr()->fArgTypeID = 1;
  family->setHeader(IID_IFamilyHeader, header.get());
  for (ULONG t = 0; t < kTrends; ++t) {
    auto trend = make<ITrend>(CLSID_Trend);
    auto tag = make<ITagHeader>(CLSID_TagHeader);
    // Tag ids run from 1 to 32, so no trend has the id 0.
    tag->getDataPtr()->fTagID = t + 1;
    trend->setHeader(IID_ITagHeader, tag.get());
    auto data = make<IData3_Array>(CLSID_Data3_Array);
    data->Alloc(kTrendSamples);
    for (ULONG i = 0; i < kTrendSamples; ++i) {
      // The cast keeps the low 16 bits, so the values start again at 0 after 65,535. Adding t
      // shifts each trend by one sample, so neighbouring trends differ.
      tData3 s{WORD(i + t), 1};
      data->add(&s);
    }
    trend->setData(IID_IData3_Array, data.get());
    family->AddTrend(IID_ITrend, trend.get());
  }
  auto args = make<IArg3_Array>(CLSID_Arg3_Array);
  args->Alloc(kTrendSamples);
  for (ULONG i = 0; i < kTrendSamples; ++i) {
    // The largest argument is 99,999 * 100 = 9,999,900, well within a ULONG.
    tArg3 a{i * 100, 1};
    args->add(&a);
  }
  family->setArg3Tag(IID_IArg3_Array, args.get());
  // The byte count covers samples and arguments only; the family header and the tags are left out
  // of the baseline.
  measure<ITrendSets>(state, family.get(), kFamilyBytes, g_memcpyFamilyNs, g_floorFamilyNs);
}
BENCHMARK(BM_Format3FamilyRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
