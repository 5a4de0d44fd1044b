// ZeltDict_Math's exports, loaded as their callers load them, against the kernels they run on
// the same buffers (x_kernel) or a plain loop (x_plain), in the same run:
// - WaveToSpectrum of 8,192 samples (3200 lines, Hann), property reads and the result array
//   included: goal x_kernel <= 1.1;
// - CalculateWaveRMS of 8,192 samples: goal x_kernel <= 1.2;
// - CalcOrbitDeviation of two 65,536-sample waves against a plain loop computing the same maxima:
//   goal x_plain <= 2.
// The value and dictionary classes are served in-process, as a program that links them does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "core/server.h"
#include "objects.h"
#include "qx/module.h"
#include "qxmath/spectrum.h"
#include "qxmath/statistics.h"
#include "qxplatform.h"

using qx::ComPtr;

namespace {

using Clock = std::chrono::steady_clock;

// Registers a factory for each class the module lists, so that CoCreateInstance in this process
// finds the value and dictionary classes without an installed server. REGCLS_MULTIPLEUSE lets one
// registration serve any number of creations. The cookie is not kept, so nothing here takes a
// registration back: the module behind it has to live as long as the process.
void registerModule(qx::ServerModule& m) {
  for (const qx::ServerClass& c : m.classes()) {
    ComPtr<IUnknown> factory;
    m.getClassObject(*c.clsid, IID_IUnknown, factory.put_void());
    DWORD cookie = 0;
    CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
}

// Serves the classes and loads the math library on the first call; later calls return the same
// handle, even if it is null. The modules are static inside the initialiser because their
// registered factories stay in use after it returns. Registration comes before the load, so the
// classes are already there when the library's code first runs.
HMODULE library() {
  static HMODULE lib = [] {
    static qx::ServerModule vo(zvo::serverClasses(), zvo::serverInfo());
    static qx::ServerModule dict(zdo::serverClasses(), zdo::serverInfo());
    registerModule(vo);
    registerModule(dict);
    zvo::registerValueObjectClasses();
    return LoadLibraryA(ZELTDICT_MATH_LIBRARY);
  }();
  return lib;
}

template <typename F>
F bind(const char* name) {
  // The cast goes through void (*)() because compilers that warn about casts between unlike
  // function types accept it as a neutral step. F has to match the export's real signature, since
  // nothing checks it here. The benchmarks test the result for null before their first call.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(library(), name)));
}

// A slow sine plus a small cosine ripple, with no random part: the same n and f give the same
// samples. Each reference and its export pass the same f, so both work on equal data. With f = 3
// the sine moves 0.03 radians a sample, about 209 samples a turn.
std::vector<float> signal(size_t n, double f) {
  std::vector<float> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<float>(std::sin(0.01 * f * static_cast<double>(i)) + 0.1 * std::cos(0.37 * i));
  return w;
}

// Copies a vector into a new array object. Alloc has to come before the copy, which writes
// v.size() floats straight into the memory Ary() returns.
ComPtr<IFloatArray> floats(const std::vector<float>& v) {
  ComPtr<IFloatArray> a;
  CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray, a.put_void());
  a->Alloc(static_cast<ULONG>(v.size()));
  std::copy(v.begin(), v.end(), a->Ary());
  return a;
}

// The property setters take enumeration values as objects, so a plain number is wrapped in one
// here. At the call sites the returned pointer is a temporary that lives to the end of the full
// expression, so .get() stays valid during the setter call.
template <typename I>
ComPtr<I> enumOf(REFCLSID clsid, REFIID iid, ULONG value) {
  ComPtr<I> e;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, e.put_void());
  e->OLE_SetValue(value);
  return e;
}

// n has to equal the length of the array passed along with these properties; the callers use the
// same constant for both.
ComPtr<IZeltDict_WaveProp> waveProps(LONG n, float fmax) {
  ComPtr<IZeltDict_WaveProp> w;
  CoCreateInstance(CLSID_WaveProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_WaveProp, w.put_void());
  w->put_Samples(n);
  w->put_HighFrequency(fmax);
  w->put_UnitType(enumOf<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, IID_IEN_UNIT_TYPES, 101).get());
  return w;
}

// Has to describe the same work as the SpectrumSettings in BM_KernelWaveToSpectrum (lines, top
// frequency, unit, window, averaging). If one side is changed alone, x_kernel compares two
// different calculations.
ComPtr<IZeltDict_SpectrumProp> spectrumProps(LONG lines, float fmax) {
  ComPtr<IZeltDict_SpectrumProp> s;
  CoCreateInstance(CLSID_SpectrumProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_SpectrumProp, s.put_void());
  s->put_Lines(lines);
  s->put_HighFrequency(fmax);
  s->put_LowFrequency(0.0f);
  s->put_UnitType(enumOf<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, IID_IEN_UNIT_TYPES, 101).get());
  s->put_WindowType(enumOf<IEN_WINDOW_TYPE>(CLSID_EN_WINDOW_TYPE, IID_IEN_WINDOW_TYPE, 2).get());
  ComPtr<IZeltDict_Averaging> a;
  CoCreateInstance(CLSID_Averaging, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_Averaging, a.put_void());
  a->put_AverageType(enumOf<IEN_AVERAGE_TYPE>(CLSID_EN_AVERAGE_TYPE, IID_IEN_AVERAGE_TYPE, 1).get());
  a->put_AverageCount(1);
  s->put_Averaging(a.get());
  return s;
}

// Mean time of one iteration of each reference, left for the export benchmark that follows. Zero
// means that the reference has not run, for instance because a filter left it out; the export then
// reports no ratio instead of dividing by zero.
double g_spectrumNs = 0, g_rmsNs = 0, g_orbitNs = 0;
constexpr size_t kSamples = 8192, kOrbit = 65536;

// Call it after the loop, when state.iterations() covers the whole run: 2 ms over 1,000 iterations
// gives 2,000 ns. The benchmark library may call a function several times with growing iteration
// counts, and the last call's value is the one that stays in the globals.
double nsPer(Clock::time_point start, const benchmark::State& state) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(state.iterations());
}

void BM_KernelWaveToSpectrum(benchmark::State& state) {
  const std::vector<float> w = signal(kSamples, 3);
  qxmath::SpectrumSettings s;
  s.UnitType = 101;
  s.Lines = 3200;
  s.HighFrequency = 1000.0f;
  s.WindowType = qxmath::kWindowHann;
  s.AverageType = qxmath::kAverageLinear;
  s.AverageCount = 1;
  const qxmath::WaveSettings ws{101, static_cast<int32_t>(kSamples), 1000.0f, 0.0f};
  // Declared outside the loop so that its storage can be used again by the next iteration. The
  // export hands out a result object on every call, and that difference is part of what x_kernel
  // shows.
  std::vector<float> lines;
  const auto start = Clock::now();
  for (auto _ : state) {
    qxmath::WaveToSpectrum(w, ws, s, false, lines);
    benchmark::DoNotOptimize(lines.data());
  }
  g_spectrumNs = nsPer(start, state);
}

void BM_ExportWaveToSpectrum(benchmark::State& state) {
  using Fn = HRESULT (*)(IFloatArray*, IZeltDict_WaveProp*, IZeltDict_SpectrumProp*, IFloatArray**, BYTE, void*);
  const Fn fn = bind<Fn>("WaveToSpectrum");
  if (!fn) {
    state.SkipWithError("ZeltDict_Math not loaded");
    return;
  }
  // The wave and both property objects are built before the clock starts, so their creation is not
  // counted. What the export does to read them is.
  const auto wave = floats(signal(kSamples, 3));
  const auto props = waveProps(static_cast<LONG>(kSamples), 1000.0f);
  const auto settings = spectrumProps(3200, 1000.0f);
  const auto start = Clock::now();
  for (auto _ : state) {
    IFloatArray* out = nullptr;
    if (fn(wave.get(), props.get(), settings.get(), &out, 0, nullptr) != S_OK) {
      state.SkipWithError("WaveToSpectrum failed");
      break;
    }
    // Each successful call hands over a reference that has to be given back, or every iteration
    // would leave an array behind. The release is inside the timed loop and counts towards the
    // export.
    out->Release();
  }
  if (g_spectrumNs > 0) state.counters["x_kernel"] = nsPer(start, state) / g_spectrumNs;
}

void BM_KernelRms(benchmark::State& state) {
  const std::vector<float> w = signal(kSamples, 5);
  float v = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    // 0.0 and 100.0 are the same limits that BM_ExportRms passes. The two times belong together:
    // 8,192 steps of 1/2560 make 3.2.
    qxmath::CalculateWaveStatistic(qxmath::Flavour::ZeltDict, w, 1 / 2560.0, kSamples / 2560.0, 0.0, 100.0,
                                   qxmath::WaveStatistic::Rms, v);
    benchmark::DoNotOptimize(v);
  }
  g_rmsNs = nsPer(start, state);
}

void BM_ExportRms(benchmark::State& state) {
  using Fn = HRESULT (*)(IFloatArray*, IZeltDict_WaveProp*, float, float, IFloatScalar**);
  const Fn fn = bind<Fn>("CalculateWaveRMS");
  if (!fn) {
    state.SkipWithError("ZeltDict_Math not loaded");
    return;
  }
  const auto wave = floats(signal(kSamples, 5));
  const auto props = waveProps(static_cast<LONG>(kSamples), 1000.0f);
  const auto start = Clock::now();
  for (auto _ : state) {
    IFloatScalar* out = nullptr;
    if (fn(wave.get(), props.get(), 0.0f, 100.0f, &out) != S_OK) {
      state.SkipWithError("CalculateWaveRMS failed");
      break;
    }
    out->Release();
  }
  if (g_rmsNs > 0) state.counters["x_kernel"] = nsPer(start, state) / g_rmsNs;
}

void BM_PlainOrbitLoop(benchmark::State& state) {
  const std::vector<float> x = signal(kOrbit, 2), y = signal(kOrbit, 7);
  const auto start = Clock::now();
  for (auto _ : state) {
    // All three quantities are never negative, so zero is a correct start for each maximum. r2
    // stays a squared radius, with no root taken: x = 0.6 and y = 0.8 give about 1.0.
    float r2 = 0, ax = 0, ay = 0;
    for (size_t i = 0; i < kOrbit; ++i) {
      r2 = std::max(r2, x[i] * x[i] + y[i] * y[i]);
      ax = std::max(ax, std::fabs(x[i]));
      ay = std::max(ay, std::fabs(y[i]));
    }
    // Each maximum is passed on separately; one left out could let the compiler drop the work that
    // computes it.
    benchmark::DoNotOptimize(r2);
    benchmark::DoNotOptimize(ax);
    benchmark::DoNotOptimize(ay);
  }
  g_orbitNs = nsPer(start, state);
}

void BM_ExportOrbit(benchmark::State& state) {
  using Fn = HRESULT (*)(IFloatArray*, IFloatArray*, IZeltDict_WaveProp*, float, float, IFloatScalar**,
                         IFloatScalar**, IFloatScalar**);
  const Fn fn = bind<Fn>("CalcOrbitDeviation");
  if (!fn) {
    state.SkipWithError("ZeltDict_Math not loaded");
    return;
  }
  // The factors 2 and 7 repeat those of BM_PlainOrbitLoop, so the export searches the same two
  // waves.
  const auto x = floats(signal(kOrbit, 2)), y = floats(signal(kOrbit, 7));
  const auto props = waveProps(static_cast<LONG>(kOrbit), 1000.0f);
  const auto start = Clock::now();
  for (auto _ : state) {
    IFloatScalar *r = nullptr, *dx = nullptr, *dy = nullptr;
    if (fn(x.get(), y.get(), props.get(), 0.0f, 1000.0f, &r, &dx, &dy) != S_OK) {
      state.SkipWithError("CalcOrbitDeviation failed");
      break;
    }
    r->Release();
    dx->Release();
    dy->Release();
  }
  if (g_orbitNs > 0) state.counters["x_plain"] = nsPer(start, state) / g_orbitNs;
}

}  // namespace

// Each reference runs before the export it is compared with.
BENCHMARK(BM_KernelWaveToSpectrum);
BENCHMARK(BM_ExportWaveToSpectrum);
BENCHMARK(BM_KernelRms);
BENCHMARK(BM_ExportRms);
BENCHMARK(BM_PlainOrbitLoop);
BENCHMARK(BM_ExportOrbit);
