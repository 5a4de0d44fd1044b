// The waveform data storage and the class library's way to the mathematics library:
// - WaveCentring of 1,024 samples through the forwarding function after its first call, against
//   a call through the export's own pointer (x_direct): goal x_direct <= 1.1;
// - storing an 8,192-sample waveform (kind 0, mean removal included) against storing the same
//   record with the kind that skips the mean removal (x_base): goal x_base <= 1.3.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "benchsupport.h"
#include "mathlib/mathlib.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/module.h"
#include "qx/paths.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/qxclass.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/qxdbobj.h"
#include "retentionbench.h"

using qx::ComPtr;
using Clock = std::chrono::steady_clock;

namespace {

// 1,024 samples are centred in the two loader benchmarks and 8,192 are stored in the two storage
// benchmarks. Both partners of a comparison use the same length, so their quotient compares the
// path taken and not the amount of data.
constexpr size_t kCentred = 1024, kWave = 8192;

// The divisor is the number of iterations the loop has done, so this has to be called after the
// loop has ended. Whatever stands between taking `start` and the loop is counted too.
double nsPer(Clock::time_point start, const benchmark::State& state) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(state.iterations());
}

// ---- the loader ----

double g_directNs = 0;

// Looks the export up once before the clock starts, so the loop holds a bare call through a
// pointer. The result goes to g_directNs, which BM_LoaderWaveCentring divides by; it is registered
// first because benchmarks run in the order of registration.
void BM_DirectWaveCentring(benchmark::State& state) {
  HMODULE m = LoadLibraryA((qx::installDir() / "lib" / "qx" / "ZeltDict_Math.so").c_str());
  // A module that did not load gives a null pointer here as well, so the one check below covers a
  // missing library and a missing export.
  FARPROC p = m ? GetProcAddress(m, "WaveCentring") : nullptr;
  if (!p) return state.SkipWithError("ZeltDict_Math not found");
  using Fn = HRESULT (*)(ULONG, float*);
  const Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
  std::vector<float> v(kCentred, 1.0f);
  const auto start = Clock::now();
  for (auto _ : state) {
    fn(static_cast<ULONG>(v.size()), v.data());
    benchmark::DoNotOptimize(v.data());
  }
  g_directNs = nsPer(start, state);
}
BENCHMARK(BM_DirectWaveCentring);

void BM_LoaderWaveCentring(benchmark::State& state) {
  std::vector<float> v(kCentred, 1.0f);
  // The first call is made before the clock starts, so the cost of finding the library stays out
  // of the loop, and a library that is missing shows up here as a failed HRESULT.
  if (FAILED(qxclass::math::WaveCentring(static_cast<ULONG>(v.size()), v.data())))
    return state.SkipWithError("ZeltDict_Math not found");
  const auto start = Clock::now();
  for (auto _ : state) {
    qxclass::math::WaveCentring(static_cast<ULONG>(v.size()), v.data());
    benchmark::DoNotOptimize(v.data());
  }
  // When a filter leaves the direct benchmark out, g_directNs is still 0; the counter is then
  // omitted and no division by zero takes place.
  if (g_directNs > 0) state.counters["x_direct"] = nsPer(start, state) / g_directNs;
}
BENCHMARK(BM_LoaderWaveCentring);

// ---- the waveform storage ----

struct WaveWorld {
  ComPtr<IObjectContainer> c;
  ComPtr<IDataStorage> storage;  // held: the object stays open
  ComPtr<IObjectSet> record, reset;
  bool ok = false;
};

// Both records of the comparison come from here and differ in nothing but the kind written to
// value0. An empty pointer is returned as soon as one step fails, and waveWorld turns that into ok
// = false.
ComPtr<IObjectSet> waveRecord(DWORD kind) {
  ComPtr<IObjectSet> set;
  if (FAILED(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_ALL, IID_IObjectSet, set.put_void())) ||
      FAILED(set->AddSchema(&CLSID_FloatArray, &IID_IFloatArray, &IID_IDbWaveData)) ||
      FAILED(set->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IDbDataValidity)) ||
      FAILED(set->AddSchema(&CLSID_IntArray, &IID_IIntArray, nullptr)) ||
      FAILED(set->AddSchema(&CLSID_SyncArray, &IID_ISyncArray, nullptr)) ||
      FAILED(set->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment)))
    return {};
  ComPtr<IFloatArray> samples;
  if (FAILED(set->GetMember(&IID_IDbWaveData, IID_IFloatArray, samples.put_void())) || !samples ||
      FAILED(samples->Alloc(kWave)))
    return {};
  // The samples run 1, 2 ... 17 and start again at 1 (i = 16 gives 17, i = 17 gives 1), so their
  // mean is near 9 and kind 0 has a real offset to remove.
  for (size_t i = 0; i < kWave; ++i) samples->Ary()[i] = 1.0f + static_cast<float>(i % 17);
  ComPtr<IDataAttr> attrPart;
  if (FAILED(set->QueryInterface(IID_IDataAttr, attrPart.put_void()))) return {};
  // The record starts from the default attributes, and only the time and the kind are replaced.
  // FILETIME is written low half first, so 0x01DC7A6B is the high half.
  DATAATTR_tag attr = qx::defaultDataAttr();
  attr.time = FILETIME{1000, 0x01DC7A6B};
  attr.value0 = kind;
  attrPart->SetAttr(&attr);
  return set;
}

WaveWorld& waveWorld() {
  static WaveWorld w;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::filesystem::path home = qxbench::benchHome("qxclass_waveretention");
    // The handler is registered after w was constructed, so it runs before w's destructor and
    // assigns to a live object. It also runs before exit handlers that the benchHome call above
    // registered.
    std::atexit([] { w = WaveWorld{}; });
    if (!qxbench::registerContainerLibraries() || !qxbench::registerComponent("ArvDatabase") ||
        !qxbench::serveValueClasses({&CLSID_FloatArray, &CLSID_IntScalar, &CLSID_IntArray, &CLSID_IntEnum}))
      return;
    if (!qxbench::openPointStorage(home, u"Waves", CLSID_RetentionWave, u"Wave", w.c, w.storage)) return;
    w.record = waveRecord(0);
    w.reset = waveRecord(0x30000000);
    // ok is set at the very end. A set-up that returned early leaves it false, and call_once does
    // not try again, so both storage benchmarks then report an error.
    w.ok = w.record && w.reset;
  });
  return w;
}

double g_baseNs = 0;

void BM_PutDataWaveWithoutMeanRemoval(benchmark::State& state) {
  WaveWorld& w = waveWorld();
  if (!w.ok) return state.SkipWithError("no container");
  const auto start = Clock::now();
  for (auto _ : state) {
    if (FAILED(w.storage->PutData(w.reset.get(), 0))) return state.SkipWithError("PutData failed");
  }
  g_baseNs = nsPer(start, state);
}
BENCHMARK(BM_PutDataWaveWithoutMeanRemoval);

// Relies on BM_PutDataWaveWithoutMeanRemoval having run before it in the same process, since that
// one fills g_baseNs. The record is made once and put again in each iteration, so building it is
// not part of the time.
void BM_PutDataWave(benchmark::State& state) {
  WaveWorld& w = waveWorld();
  if (!w.ok) return state.SkipWithError("no container");
  const auto start = Clock::now();
  for (auto _ : state) {
    if (FAILED(w.storage->PutData(w.record.get(), 0))) return state.SkipWithError("PutData failed");
  }
  if (g_baseNs > 0) state.counters["x_base"] = nsPer(start, state) / g_baseNs;
}
BENCHMARK(BM_PutDataWave);

}  // namespace
