// The inspection objects: a set of 16 machines x 100 points, each point a waveform of 8192
// 16-bit samples, marshalled by value and read back through a memory stream, against one memcpy
// of as many bytes as the stream holds (goal: within 3x, "x_memcpy"); 100,000 point records added
// one at a time to a point array against std::vector::push_back of the native record (goal:
// within 3x, "x_push_back"). The set goes once into a stream kept between rounds and once into a
// new stream each round. The references run in the same program, before the measured code.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "benchsupport.h"
#include "surveyserial.h"

using qx::ComPtr;

namespace {

constexpr int kMachines = 16;
constexpr int kPoints = 100;
constexpr ULONG kSamples = 8192;
constexpr int kRecords = 100'000;
using Clock = std::chrono::steady_clock;

bool setUp() {
  static bool ok = [] {
    qxbench::benchHome("SurveySerial");
    if (!qxbench::registerComponent("ZeltValueObjects")) return false;
    const auto table = survey::classTable();
    for (const tagFactoryData& e : table) {
      ComPtr<IUnknown> factory;
      if (FAILED(qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown, factory.put_void())))
        return false;
      DWORD cookie = 0;
      CoRegisterClassObject(*e.pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    survey::registerValueObjectClasses();
    return true;
  }();
  return ok;
}

template <class I>
ComPtr<I> make(REFCLSID clsid) {
  ComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void());
  return p;
}

ComPtr<IInspection2Data> bigSet() {
  auto set = make<IInspection2Data>(CLSID_CInspection2);
  auto machines = make<IInspMachineArray>(CLSID_CInspMachineArray);
  if (!set || !machines) return nullptr;
  for (int m = 0; m < kMachines; ++m) {
    auto points = make<IInspPointArray>(CLSID_CInspPointArray);
    for (int p = 0; p < kPoints; ++p) {
      auto wave = make<IInspWave2>(CLSID_CInspWave2);
      auto values = make<IWordArray>(CLSID_WordArray);
      if (!wave || !values || FAILED(values->Alloc(kSamples))) return nullptr;
      for (ULONG i = 0; i < kSamples; ++i) values->Ary()[i] = static_cast<USHORT>(i * 7 + p);
      TInspWave2_struct* w = wave->GetData();
      w->Samples = kSamples;
      w->Scale = 0.01f;
      w->Values = values.detach();
      TInspPoint_struct rec{};
      rec.PointNum = static_cast<USHORT>(p);
      rec.Item = wave.detach();
      points->Add(&rec);
    }
    TInspMachine_struct rec{};
    rec.MachineID = static_cast<USHORT>(m);
    rec.Points = points.detach();
    machines->Add(&rec);
  }
  TInspection2_struct* s = nullptr;
  set->GetData(&s);
  s->Machines = machines.detach();
  return set;
}

HRESULT roundTrip(IStream* stm, IUnknown* obj, ComPtr<IInspection2Data>* copy) {
  HRESULT hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = CoMarshalInterface(stm, IID_IInspection2Data, obj, MSHCTX_LOCAL, nullptr, 0);
  if (SUCCEEDED(hr)) hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = CoUnmarshalInterface(stm, IID_IInspection2Data, copy->put_void());
  return hr;
}

uint64_t streamBytes() {
  static uint64_t bytes = [] {
    if (!setUp()) return uint64_t{0};
    auto set = bigSet();
    ComPtr<IStream> stm;
    CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
    if (!set || FAILED(CoMarshalInterface(stm.get(), IID_IInspection2Data, set.get(), MSHCTX_LOCAL, nullptr, 0)))
      return uint64_t{0};
    ULARGE_INTEGER pos{};
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos);
    return static_cast<uint64_t>(pos.QuadPart);
  }();
  return bytes;
}

double nsPer(benchmark::State& state, Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
}

std::atomic<double> g_memcpyNs{0};
std::atomic<double> g_pushBackNs{0};

void BM_MemcpySetBytes(benchmark::State& state) {
  const uint64_t n = streamBytes();
  if (n == 0) {
    state.SkipWithError("no set");
    return;
  }
  std::vector<uint8_t> a(n, 1), b(n);
  auto start = Clock::now();
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  g_memcpyNs = nsPer(state, start);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_MemcpySetBytes)->Unit(benchmark::kMillisecond);

void BM_SetRoundTrip(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("no classes");
    return;
  }
  auto set = bigSet();
  ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  ComPtr<IInspection2Data> copy;
  if (!set || FAILED(roundTrip(stm.get(), set.get(), std::addressof(copy)))) {
    state.SkipWithError("round trip failed");
    return;
  }
  copy.reset();
  auto start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(roundTrip(stm.get(), set.get(), std::addressof(copy)));
    copy.reset();
  }
  if (g_memcpyNs > 0) state.counters["x_memcpy"] = nsPer(state, start) / g_memcpyNs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * streamBytes()));
}
BENCHMARK(BM_SetRoundTrip)->Unit(benchmark::kMillisecond);

// The same into a new memory stream each time, as a caller that marshals a set does: the stream
// grows from nothing while the set is written.
void BM_SetRoundTripNewStream(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("no classes");
    return;
  }
  auto set = bigSet();
  if (!set) {
    state.SkipWithError("no set");
    return;
  }
  ComPtr<IInspection2Data> copy;
  auto start = Clock::now();
  for (auto _ : state) {
    ComPtr<IStream> stm;
    CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
    benchmark::DoNotOptimize(roundTrip(stm.get(), set.get(), std::addressof(copy)));
    copy.reset();
  }
  if (g_memcpyNs > 0) state.counters["x_memcpy"] = nsPer(state, start) / g_memcpyNs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * streamBytes()));
}
BENCHMARK(BM_SetRoundTripNewStream)->Unit(benchmark::kMillisecond);

void BM_VectorPushBack(benchmark::State& state) {
  auto start = Clock::now();
  for (auto _ : state) {
    std::vector<TInspPoint_struct> v;
    TInspPoint_struct rec{};
    for (int i = 0; i < kRecords; ++i) {
      rec.PointNum = static_cast<USHORT>(i);
      v.push_back(rec);
    }
    benchmark::DoNotOptimize(v.data());
  }
  g_pushBackNs = nsPer(state, start);
}
BENCHMARK(BM_VectorPushBack)->Unit(benchmark::kMicrosecond);

void BM_PointArrayAdd(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("no classes");
    return;
  }
  auto start = Clock::now();
  for (auto _ : state) {
    auto points = make<IInspPointArray>(CLSID_CInspPointArray);
    TInspPoint_struct rec{};
    for (int i = 0; i < kRecords; ++i) {
      rec.PointNum = static_cast<USHORT>(i);
      points->Add(&rec);
    }
    benchmark::DoNotOptimize(points->GetBuffer());
  }
  if (g_pushBackNs > 0) state.counters["x_push_back"] = nsPer(state, start) / g_pushBackNs;
}
BENCHMARK(BM_PointArrayAdd)->Unit(benchmark::kMicrosecond);

}  // namespace
