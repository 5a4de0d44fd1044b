// By-value marshalling of a signal data object holding 65,536 samples and three synchronisation
// records (each with 512 tick marks) through a memory stream: CoMarshalInterface writes the
// packet, CoUnmarshalInterface reads it into a new object with new members. The goal is a round
// trip within 3x of one memcpy of the same bytes ("x_memcpy", the packet's size, measured in the
// same run). Two copies are the least a by-value copy through a stream costs ("x_floor" compares
// with two chained memcpys); the rest is creating the copy's objects (the signal data, its
// array, three records and their tick arrays) through the platform.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "benchsupport.h"
#include "core/server.h"
#include "objects.h"
#include "qxplatform.h"
#include "wavescopedo.h"

using qx::ComPtr;

namespace {

constexpr ULONG kSamples = 65'536;
constexpr ULONG kTicks = 512;

void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
    static qx::ServerModule dictionary(zdo::serverClasses(), zdo::serverInfo());
    static qx::ServerModule own(wsdo::serverClasses(), wsdo::serverInfo());
    qxbench::serveModules({&values, &dictionary, &own});
    zvo::registerValueObjectClasses();
    wsdo::registerValueObjectClasses();
  });
}

template <class I>
ComPtr<I> make(REFCLSID clsid) {
  ComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void());
  return p;
}

ComPtr<ISgnView_SignalData> makeSignal() {
  auto sd = make<ISgnView_SignalData>(CLSID_SgnView_SignalData);
  auto samples = make<IFloatArray>(CLSID_FloatArray);
  if (!sd || !samples || FAILED(samples->Alloc(kSamples))) return nullptr;
  for (ULONG i = 0; i < kSamples; ++i) samples->Ary()[i] = static_cast<float>(i % 977) * 0.25f;
  if (FAILED(sd->putref_Data(samples.query<IOLEFloatArray>().get()))) return nullptr;
  for (LONG ch = 1; ch <= 3; ++ch) {
    auto sync = make<IZeltDict_SynhroWave_Data>(CLSID_SyncroWave_Data);
    auto ticks = make<IIntArray>(CLSID_IntArray);
    if (!sync || !ticks || FAILED(ticks->Alloc(kTicks))) return nullptr;
    for (ULONG i = 0; i < kTicks; ++i) ticks->Ary()[i] = i * 128;
    sync->put_TachoNum(ch);
    sync->put_Val(ticks.query<IOLEIntArray>().get());
    if (FAILED(sd->put_Synchro(ch, sync.get()))) return nullptr;
  }
  return sd;
}

std::atomic<double> g_memcpyNs{0};
std::atomic<double> g_floorNs{0};
std::atomic<size_t> g_packetBytes{0};
using Clock = std::chrono::steady_clock;

HRESULT roundTrip(IStream* stm, IUnknown* obj, ComPtr<ISgnView_SignalData>* copy) {
  HRESULT hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = CoMarshalInterface(stm, IID_ISgnView_SignalData, obj, MSHCTX_LOCAL, nullptr, 0);
  if (SUCCEEDED(hr)) hr = stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = CoUnmarshalInterface(stm, IID_ISgnView_SignalData, copy->put_void());
  return hr;
}

size_t packetSize() {
  registerOnce();
  if (g_packetBytes == 0) {
    auto sd = makeSignal();
    ULONG n = 0;
    if (sd && SUCCEEDED(CoGetMarshalSizeMax(&n, IID_ISgnView_SignalData, sd.get(), MSHCTX_LOCAL, nullptr, 0)))
      g_packetBytes = n;
  }
  return g_packetBytes;
}

void BM_MemcpyPacketBytes(benchmark::State& state) {
  const size_t bytes = packetSize();
  std::vector<uint8_t> src(bytes, 0x5A), dst(bytes);
  auto start = Clock::now();
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  g_memcpyNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MemcpyPacketBytes)->Unit(benchmark::kMicrosecond);

void BM_TwoCopiesPacketBytes(benchmark::State& state) {
  const size_t bytes = packetSize();
  std::vector<uint8_t> a(bytes, 0x5A), b(bytes), c(bytes);
  auto start = Clock::now();
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::ClobberMemory();
    std::memcpy(c.data(), b.data(), bytes);
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  g_floorNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  if (g_memcpyNs > 0) state.counters["x_memcpy"] = g_floorNs / g_memcpyNs;
}
BENCHMARK(BM_TwoCopiesPacketBytes)->Unit(benchmark::kMicrosecond);

// A stream reused for each packet (its memory stays allocated), as a transport would.
void BM_SignalDataRoundTrip(benchmark::State& state) {
  registerOnce();
  auto sd = makeSignal();
  ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  ComPtr<ISgnView_SignalData> copy;
  if (!sd || FAILED(roundTrip(stm.get(), sd.get(), std::addressof(copy)))) {
    state.SkipWithError("round trip failed");
    return;
  }
  auto start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(roundTrip(stm.get(), sd.get(), std::addressof(copy)));
    copy.reset();
  }
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  if (g_memcpyNs > 0) state.counters["x_memcpy"] = ns / g_memcpyNs;
  if (g_floorNs > 0) state.counters["x_floor"] = ns / g_floorNs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(packetSize()));
}
BENCHMARK(BM_SignalDataRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
