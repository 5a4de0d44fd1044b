// The spectrum of a waveform against a reference pipeline built on FFTW's single-precision
// real-input transform with the same windowing, power, linear averaging and scaling. Frame
// sizes 1024, 8192 and 65536 (400, 3200 and 25600 lines), rectangular and Hann windows, one frame
// (N = M) and eight frames at 50 % overlap (N = 4.5 M). FFTW is planned with FFTW_MEASURE and
// the reference's window weights are computed outside the timed loop (the library keeps its own
// weights per size like its twiddles). Single-threaded on both sides. The goal is
// x_reference <= 1.5.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "qxmath/spectrum.h"

namespace {

using Clock = std::chrono::steady_clock;
using Key = std::tuple<int64_t, int64_t, int64_t>;
std::map<Key, double> g_referenceNs;

struct Setup {
  size_t m, lines, frames, n, step;
  bool hann;
  std::vector<float> wave;
};

Setup setup(const benchmark::State& state) {
  Setup s;
  s.m = static_cast<size_t>(state.range(0));
  s.hann = state.range(1) == 2;
  s.frames = static_cast<size_t>(state.range(2));
  s.lines = static_cast<size_t>(static_cast<double>(s.m) * 0.390625);
  s.step = s.m / 2;
  s.n = s.frames == 1 ? s.m : s.m * 9 / 2;
  std::mt19937 gen(1);
  std::normal_distribution<float> d(0.0f, 1.0f);
  s.wave.resize(s.n);
  for (float& v : s.wave) v = d(gen);
  return s;
}

Key keyOf(const benchmark::State& state) { return {state.range(0), state.range(1), state.range(2)}; }

void BM_Reference(benchmark::State& state) {
  Setup s = setup(state);
  float* in = fftwf_alloc_real(s.m);
  fftwf_complex* bins = fftwf_alloc_complex(s.m / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(s.m), in, bins, FFTW_MEASURE);
  std::vector<float> w(s.m, 1.0f);
  const float gain = static_cast<float>(std::sqrt(8.0 / 3.0));
  for (size_t i = 0; i < s.m / 2; ++i)
    w[i] = w[s.m - 1 - i] = static_cast<float>(0.5 * (1 - std::cos(2 * M_PI * i / (s.m - 1)))) * gain;
  std::vector<float> out(s.lines);
  const auto start = Clock::now();
  for (auto _ : state) {
    std::vector<double> acc(s.lines, 0.0);
    const double inv = 1.0 / static_cast<double>(s.frames);
    for (size_t f = 0; f < s.frames; ++f) {
      const float* x = s.wave.data() + f * s.step;
      if (s.hann)
        for (size_t i = 0; i < s.m; ++i) in[i] = x[i] * w[i];
      else
        std::memcpy(in, x, s.m * sizeof(float));
      fftwf_execute(plan);
      for (size_t k = 1; k <= s.lines; ++k) {
        const float p = bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1];
        acc[k - 1] += p * inv;
      }
    }
    const double scale = std::sqrt(2.0) / static_cast<double>(s.m);
    for (size_t i = 0; i < s.lines; ++i) out[i] = static_cast<float>(std::sqrt(acc[i]) * scale);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  g_referenceNs[keyOf(state)] = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  fftwf_destroy_plan(plan);
  fftwf_free(bins);
  fftwf_free(in);
}

void BM_WaveToSpectrum(benchmark::State& state) {
  Setup s = setup(state);
  qxmath::WaveSettings ws{101, static_cast<int32_t>(s.n), 1000.0f, 0.0f};
  qxmath::SpectrumSettings ss;
  ss.UnitType = 101;
  ss.Lines = static_cast<int32_t>(s.lines);
  ss.HighFrequency = 1000.0f;
  ss.WindowType = s.hann ? qxmath::kWindowHann : qxmath::kWindowRect;
  ss.AverageType = qxmath::kAverageLinear;
  ss.AverageCount = static_cast<int32_t>(s.frames);
  ss.OverlapPercent = 50;
  std::vector<float> out(s.lines);
  const auto start = Clock::now();
  for (auto _ : state) {
    if (qxmath::WaveToSpectrum(qxmath::Flavour::ZeltDict, s.wave, ws, false, ss, out) != S_OK) {
      state.SkipWithError("WaveToSpectrum failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  if (g_referenceNs.count(keyOf(state))) state.counters["x_reference"] = ns / g_referenceNs[keyOf(state)];
}

void cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"M", "window", "frames"});
  for (int64_t m : {1024, 8192, 65536})
    for (int64_t window : {1, 2})
      for (int64_t frames : {1, 8}) b->Args({m, window, frames});
}

}  // namespace

// The reference runs first for every case.
BENCHMARK(BM_Reference)->Apply(cases);
BENCHMARK(BM_WaveToSpectrum)->Apply(cases);
