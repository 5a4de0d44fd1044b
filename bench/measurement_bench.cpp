// By-value marshalling of a measurement object: a Wave whose data array holds 1,000,000 float
// samples (4 MB), with its point, waveform settings and a synchronisation record, written by
// CoMarshalInterface into a memory stream and read back by CoUnmarshalInterface into a new Wave.
// The samples move as one block in each direction (no per-element call, no per-byte read), so
// the round trip costs two copies of the samples plus the small nested objects. The goal is
// within 3x of one memcpy of the same bytes ("x_memcpy"); "x_floor" compares it with two
// chained memcpys, the least a copy through a stream can cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "benchsupport.h"
#include "core/server.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qxplatform.h"

using qx::ComPtr;

namespace {

constexpr LONG kCount = 1'000'000;
constexpr size_t kBytes = size_t{kCount} * 4;

// Both servers' classes as class objects of this process, and on the value-object list.
void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
    static qx::ServerModule dictionary(zdo::serverClasses(), zdo::serverInfo());
    qxbench::serveModules({&values, &dictionary});
    zvo::registerValueObjectClasses();
  });
}

template <class I>
ComPtr<I> create(REFCLSID clsid) {
  ComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void());
  return p;
}

// A Wave as a data access object hands it to a viewer.
ComPtr<IZeltDict_Wave2> makeWave(const std::vector<float>& samples) {
  auto wave = create<IZeltDict_Wave2>(CLSID_Wave);
  auto point = create<IZeltDict_PointProp>(CLSID_PointProp);
  auto settings = create<IZeltDict_WaveProp2>(CLSID_WaveProp);
  auto data = create<IZeltDict_DataArrayRaw>(CLSID_DataArray);
  auto sync = create<IZeltDict_SynhroWave_Data>(CLSID_SyncroWave_Data);
  if (!wave || !point || !settings || !data || !sync) return {};
  point->put_Channels(1);
  settings->put_Samples(kCount);
  settings->put_HighFrequency(1000.0f);
  if (FAILED(data->SetDataFloat(kCount, samples.data()))) return {};
  if (FAILED(wave->put_Point(point.get())) || FAILED(wave->put_WaveProperties(settings.get())) ||
      FAILED(wave->put_WaveData(data.get())) || FAILED(wave->put_SyncData(1, sync.get())))
    return {};
  return wave;
}

std::vector<float> sampleValues() {
  std::vector<float> v(kCount);
  for (LONG i = 0; i < kCount; ++i) v[static_cast<size_t>(i)] = static_cast<float>(i) * 0.25f;
  return v;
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
  std::vector<float> src = sampleValues(), dst(kCount);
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
  std::vector<float> a = sampleValues(), b(kCount), c(kCount);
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

HRESULT roundTrip(IStream* stm, IUnknown* wave, ComPtr<IZeltDict_Wave2>* copy) {
  HRESULT hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = CoMarshalInterface(stm, IID_IZeltDict_Wave2, wave, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL);
  if (SUCCEEDED(hr)) hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = CoUnmarshalInterface(stm, IID_IZeltDict_Wave2, copy->put_void());
  return hr;
}

// The copy's samples, read through the data array's float view.
bool sameSamples(IZeltDict_Wave2* copy, const std::vector<float>& expected) {
  ComPtr<IDispatch> d, floats;
  ComPtr<IZeltDict_DataArray> data;
  ComPtr<IFloatArray> f;
  if (FAILED(copy->get_WaveData(d.put())) || FAILED(d->QueryInterface(IID_IZeltDict_DataArray, data.put_void())) ||
      FAILED(data->get_AsFloat(VARIANT_FALSE, floats.put())) ||
      FAILED(floats->QueryInterface(IID_IFloatArray, f.put_void())))
    return false;
  return f->GetCount() == expected.size() && std::memcmp(f->Ary(), expected.data(), kBytes) == 0;
}

// A stream reused for each packet (its memory stays allocated), as a transport would.
void BM_WaveRoundTrip(benchmark::State& state) {
  registerOnce();
  const std::vector<float> samples = sampleValues();
  ComPtr<IZeltDict_Wave2> wave = makeWave(samples);
  ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  ComPtr<IZeltDict_Wave2> copy;
  if (!wave || FAILED(roundTrip(stm.get(), wave.get(), std::addressof(copy))) || !sameSamples(copy.get(), samples)) {
    state.SkipWithError("round trip failed");
    return;
  }
  auto start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(roundTrip(stm.get(), wave.get(), std::addressof(copy)));
    copy.reset();
  }
  reportRatio(state, start);
}
BENCHMARK(BM_WaveRoundTrip)->Unit(benchmark::kMicrosecond);

// The write half alone (CoMarshalInterface into the reused stream).
void BM_WaveMarshal(benchmark::State& state) {
  registerOnce();
  const std::vector<float> samples = sampleValues();
  ComPtr<IZeltDict_Wave2> wave = makeWave(samples);
  ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  if (!wave) {
    state.SkipWithError("no Wave");
    return;
  }
  auto start = Clock::now();
  for (auto _ : state) {
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    benchmark::DoNotOptimize(
        CoMarshalInterface(stm.get(), IID_IZeltDict_Wave2, wave.get(), MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL));
  }
  reportRatio(state, start);
}
BENCHMARK(BM_WaveMarshal)->Unit(benchmark::kMicrosecond);

}  // namespace
