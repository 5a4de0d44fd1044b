// QxeMath, each ratio against its reference in the same run:
// - WaveToSpectrum (8,192 samples, 3200 lines, Hann) and ConvertAndFilterWave (65,536 samples,
//   velocity to displacement with a band pass) through the exports of the loaded library against
//   the kernels on the same buffers: goal x_kernel <= 1.05;
// - AbsRMS of the point-data calculator on a freshly loaded 65,536-sample wave (the spectrum
//   computed on demand: 25,600 lines, rectangular window) against an FFTW single-precision
//   real-input pipeline of the same spectrum and band sum: goal x_reference <= 1.5;
// - add of 1,000,000 values to a float parameter array against push_back into a std::vector
//   under a mutex: goal x_vector <= 3.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "QxeMath/exports.h"
#include "objects.h"
#include "qx/comptr.h"
#include "qx/module.h"
#include "qxmath/filter.h"
#include "qxmath/spectrum.h"

namespace {

using Clock = std::chrono::steady_clock;

// Divides all wall time since start by the iteration count, so setup must be finished before start
// is taken and the call must follow the loop: 2 ms over 1,000 iterations gives 2,000 ns.
double nsPer(Clock::time_point start, const benchmark::State& state) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(state.iterations());
}

// The first call loads the library and the handle is kept until the process ends. A failed load is
// kept too, as null, so later calls do not try again.
HMODULE qxeLibrary() {
  static HMODULE lib = LoadLibraryA(QXE_MATH_LIBRARY);
  return lib;
}

// The step through void (*)() is the usual way to cast between unrelated function pointer types
// without a compiler warning. F comes from the declared export, so the signature follows the
// header; callers check the result for null before use.
template <typename F>
F bindQxe(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(qxeLibrary(), name)));
}

// Two fixed tones, with periods of about 203 and 17 samples, so every run and both sides of a
// ratio see identical input. The phase is computed in double and narrowed at the end.
std::vector<float> benchSignal(size_t n) {
  std::vector<float> w(n);
  for (size_t i = 0; i < n; ++i)
    w[i] = static_cast<float>(std::sin(0.031 * static_cast<double>(i)) + 0.1 * std::cos(0.37 * static_cast<double>(i)));
  return w;
}

// Each reference benchmark leaves its time per iteration here for the one registered after it.
// Zero means that the reference has not run, for example because a filter left it out, and then no
// ratio is reported.
double g_spectrumNs = 0, g_filterNs = 0, g_referenceNs = 0, g_vectorNs = 0;
constexpr size_t kSpectrumSamples = 8192, kLong = 65536, kAdds = 1000000;

QxeSpectrumSettings hannSettings() {
  QxeSpectrumSettings s;
  s.UnitType = 102;
  s.Lines = 3200;
  s.HighFrequency = 1000.0f;
  s.WindowType = qxmath::kWindowHann;
  s.AverageType = qxmath::kAverageLinear;
  s.AverageCount = 1;
  return s;
}

void BM_KernelWaveToSpectrum(benchmark::State& state) {
  const std::vector<float> w = benchSignal(kSpectrumSamples);
  const QxeWaveSettings ws{102, static_cast<int32_t>(kSpectrumSamples), 1000.0f, 0.0f};
  std::vector<float> out(3200);
  const auto start = Clock::now();
  for (auto _ : state) {
    // The settings are rebuilt in every iteration here and in the export's loop, so this small
    // cost falls on both sides of the ratio.
    QxeSpectrumSettings s = hannSettings();
    qxmath::WaveToSpectrum(qxmath::Flavour::Qxe, w, ws, false, s, out);
    benchmark::DoNotOptimize(out.data());
  }
  g_spectrumNs = nsPer(start, state);
}

void BM_ExportWaveToSpectrum(benchmark::State& state) {
  const auto fn = bindQxe<decltype(&::WaveToSpectrum)>("WaveToSpectrum");
  if (!fn) return state.SkipWithError("QxeMath not loaded");
  const std::vector<float> w = benchSignal(kSpectrumSamples);
  const QxeWaveSettings ws{102, static_cast<int32_t>(kSpectrumSamples), 1000.0f, 0.0f};
  std::vector<float> out(3200);
  const auto start = Clock::now();
  for (auto _ : state) {
    QxeSpectrumSettings s = hannSettings();
    // Returning from inside the loop also skips the counter, so a failed run reports no ratio.
    if (fn(w.data(), ws, 0, &s, out.data()) != S_OK) return state.SkipWithError("WaveToSpectrum failed");
    benchmark::DoNotOptimize(out.data());
  }
  if (g_spectrumNs > 0) state.counters["x_kernel"] = nsPer(start, state) / g_spectrumNs;
}

void BM_KernelFilter(benchmark::State& state) {
  const std::vector<float> w = benchSignal(kLong);
  std::vector<float> out(kLong);
  // The kernel takes a sample interval where the export takes the wave settings; both start from
  // the same 1000.0f.
  const double dt = qxmath::QxeSampleInterval(1000.0f);
  const auto start = Clock::now();
  for (auto _ : state) {
    qxmath::ConvertAndFilterWave(w, dt, 102, 103, 10.0, 500.0, qxmath::kFilterBandPass, out);
    benchmark::DoNotOptimize(out.data());
  }
  g_filterNs = nsPer(start, state);
}

void BM_ExportFilter(benchmark::State& state) {
  const auto fn = bindQxe<decltype(&::ConvertAndFilterWave)>("ConvertAndFilterWave");
  if (!fn) return state.SkipWithError("QxeMath not loaded");
  const std::vector<float> w = benchSignal(kLong);
  std::vector<float> out(kLong);
  const QxeWaveSettings ws{102, static_cast<int32_t>(kLong), 1000.0f, 0.0f};
  const auto start = Clock::now();
  for (auto _ : state) {
    // The target unit, 103, comes after the filter type here, whereas the kernel takes both units
    // ahead of the band limits.
    if (fn(w.data(), ws, 10.0f, 500.0f, qxmath::kFilterBandPass, 103, out.data()) != S_OK)
      return state.SkipWithError("ConvertAndFilterWave failed");
    benchmark::DoNotOptimize(out.data());
  }
  if (g_filterNs > 0) state.counters["x_kernel"] = nsPer(start, state) / g_filterNs;
}

// The spectrum of 65,536 samples (one rectangular frame, 25,600 lines) and the root of the sum of
// squares of the lines of 45 .. 55 Hz at 4000 Hz.
void BM_ReferenceAbsRms(benchmark::State& state) {
  const std::vector<float> w = benchSignal(kLong);
  float* in = fftwf_alloc_real(kLong);
  fftwf_complex* bins = fftwf_alloc_complex(kLong / 2 + 1);
  // Planning with FFTW_MEASURE overwrites both arrays, so the samples are copied in afterwards,
  // inside the loop. The planning itself stays outside the measured time.
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(kLong), in, bins, FFTW_MEASURE);
  const size_t lines = 25600;
  std::vector<float> spectrum(lines);
  const auto start = Clock::now();
  for (auto _ : state) {
    std::memcpy(in, w.data(), kLong * sizeof(float));
    fftwf_execute(plan);
    // FFTW does not normalise: a sine of amplitude 1 centred on a bin has the magnitude 65,536 / 2
    // = 32,768 there. Times sqrt(2) / 65,536 this gives 0.707, its RMS value.
    const double scale = std::sqrt(2.0) / static_cast<double>(kLong);
    // Bin 0, the mean, is left out, so line k is stored at index k - 1. The last bin read, 25,600,
    // lies below the 32,769 bins allocated.
    for (size_t k = 1; k <= lines; ++k)
      spectrum[k - 1] = static_cast<float>(std::sqrt(double(bins[k][0]) * bins[k][0] + double(bins[k][1]) * bins[k][1]) * scale);
    const double df = 4000.0 / lines;
    double sum = 0;
    // With df = 4000 / 25,600 = 0.15625 Hz the sum runs from k = 288 to k = 352, both ends
    // included, which makes 65 lines.
    for (size_t k = static_cast<size_t>(std::ceil(45 / df)); k <= static_cast<size_t>(55 / df); ++k)
      sum += double(spectrum[k - 1]) * spectrum[k - 1];
    benchmark::DoNotOptimize(std::sqrt(sum));
  }
  g_referenceNs = nsPer(start, state);
  fftwf_destroy_plan(plan);
  fftwf_free(bins);
  fftwf_free(in);
}

void BM_PointDataAbsRms(benchmark::State& state) {
  qx::ComPtr<IQxePointData> p;
  if (qxe::createPointData(nullptr, IID_IQxePointData, p.put_void()) != S_OK) return state.SkipWithError("no calculator");
  qx::ComPtr<IQxePointDataInit> init = p.query<IQxePointDataInit>();
  const std::vector<float> w = benchSignal(kLong);
  SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(kLong));
  void* data = nullptr;
  // The data pointer is valid only until SafeArrayUnaccessData, so the samples are copied in
  // between the two calls.
  SafeArrayAccessData(sa, &data);
  std::memcpy(data, w.data(), kLong * sizeof(float));
  SafeArrayUnaccessData(sa);
  const auto start = Clock::now();
  for (auto _ : state) {
    float v = 0;
    // Loading again in every iteration keeps a spectrum from an earlier round from being reused;
    // the reference likewise copies its input each time.
    if (init->LoadWave(sa, 4000.0f) != S_OK || p->AbsRMS(45, 55, &v) != S_OK) {
      state.SkipWithError("AbsRMS failed");
      // Leaves the loop instead of returning, so that the array is still destroyed below.
      break;
    }
    benchmark::DoNotOptimize(v);
  }
  if (g_referenceNs > 0) state.counters["x_reference"] = nsPer(start, state) / g_referenceNs;
  SafeArrayDestroy(sa);
}

void BM_VectorUnderMutex(benchmark::State& state) {
  std::mutex m;
  const auto start = Clock::now();
  for (auto _ : state) {
    // A new vector without reserve in every iteration, so its regrowth is part of the reference,
    // as are its construction and destruction.
    std::vector<float> v;
    for (size_t i = 0; i < kAdds; ++i) {
      std::lock_guard lock(m);
      v.push_back(static_cast<float>(i));
    }
    benchmark::DoNotOptimize(v.data());
  }
  g_vectorNs = nsPer(start, state);
}

void BM_FloatParamArrayAdd(benchmark::State& state) {
  const auto start = Clock::now();
  for (auto _ : state) {
    // Created and released inside the loop, so each round adds to an empty array and both steps
    // count in the time, as they do for the vector.
    qx::ComPtr<IQxeFloatParamArray> a;
    if (qxe::createFloatParamArray(nullptr, IID_IQxeFloatParamArray, a.put_void()) != S_OK)
      return state.SkipWithError("no array");
    for (size_t i = 0; i < kAdds; ++i) a->add(static_cast<float>(i));
    benchmark::DoNotOptimize(a.get());
  }
  if (g_vectorNs > 0) state.counters["x_vector"] = nsPer(start, state) / g_vectorNs;
}

}  // namespace

// Benchmarks run in the order of registration, so each reference must stay ahead of the benchmark
// that divides by it.
BENCHMARK(BM_KernelWaveToSpectrum);
BENCHMARK(BM_ExportWaveToSpectrum);
BENCHMARK(BM_KernelFilter);
BENCHMARK(BM_ExportFilter);
BENCHMARK(BM_ReferenceAbsRms);
BENCHMARK(BM_PointDataAbsRms);
BENCHMARK(BM_VectorUnderMutex);
BENCHMARK(BM_FloatParamArrayAdd);
