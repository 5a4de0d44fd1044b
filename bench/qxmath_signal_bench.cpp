// Filtering, envelopes, cepstra and statistics of waveforms against references in the same run:
// - ConvertAndFilterWave (velocity to displacement, band pass) and WaveEnvelope of 65,536 samples
//   against the same steps written on FFTW's single-precision complex transform (x_fftw, goal <= 2);
// - WaveToCepstrum of 8,192 samples (400 lines, 50 % overlap, 4 averages, Hann) against the same
//   steps on FFTW (x_fftw, goal <= 2);
// - RMS, peak-to-peak and kurtosis of 1,000,000 samples against one pass of a plain loop
//   accumulating squares in double (x_plain, goal <= 2).
// FFTW is planned with FFTW_MEASURE outside the timed loop; single-threaded on both sides.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "qxmath/cepstrum.h"
#include "qxmath/filter.h"
#include "qxmath/statistics.h"

namespace {

using Clock = std::chrono::steady_clock;

// Gaussian noise from a fixed seed. A reference and the call compared with it use the same seed
// and length, so they work on identical samples.
std::vector<float> noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> d(0.0f, 1.0f);
  std::vector<float> w(n);
  for (float& v : w) v = d(gen);
  return w;
}

// Measures up to the moment of the call, so it has to be called right after the timed loop, before
// any clean-up.
double nsPerIteration(Clock::time_point start, const benchmark::State& state) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(state.iterations());
}

constexpr size_t kWave = 65536;
// 25,600 samples per second; over 65,536 points one bin is 25600 / 65536 = 0.390625 Hz wide.
constexpr double kDt = 1.0 / 25600;
// Times left by the reference benchmarks. Zero means that the reference has not run, for example
// because a filter left it out; the ratio is then not reported.
double g_filterNs = 0, g_envelopeNs = 0, g_cepstrumNs = 0, g_plainNs = 0;

// A complex FFTW transform pair of p points on one buffer.
struct FftwPair {
  // Planning with FFTW_MEASURE overwrites the buffer, so both plans are made here, before any data
  // goes in. The struct owns the buffer and the plans and must not be copied, as each copy would
  // free them again.
  explicit FftwPair(size_t p) : p(p), buf(fftwf_alloc_complex(p)) {
    fwd = fftwf_plan_dft_1d(static_cast<int>(p), buf, buf, FFTW_FORWARD, FFTW_MEASURE);
    inv = fftwf_plan_dft_1d(static_cast<int>(p), buf, buf, FFTW_BACKWARD, FFTW_MEASURE);
  }
  ~FftwPair() {
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
    fftwf_free(buf);
  }
  size_t p;
  fftwf_complex* buf;
  fftwf_plan fwd, inv;
};

void BM_FilterOnFftw(benchmark::State& state) {
  const std::vector<float> x = noise(kWave, 1);
  std::vector<float> out(kWave);
  FftwPair f(kWave);
  const size_t p = kWave, half = p / 2;
  // Multiplied by the bin number, v gives the bin's angular frequency divided by 1000, so dividing
  // by it integrates and scales by 1000 in one step.
  const double df = 1.0 / (p * kDt), v = 2 * M_PI * df / 1000.0;
  // 10 / 0.390625 = 25.6 is cut to bin 25, and 5000 / 0.390625 is bin 12800.
  const size_t k1 = static_cast<size_t>(10.0 / df), k2 = static_cast<size_t>(5000.0 / df);
  const auto start = Clock::now();
  for (auto _ : state) {
    for (size_t i = 0; i < p; ++i) {
      f.buf[i][0] = x[i];
      f.buf[i][1] = 0.0f;
    }
    // The transform treats the wave as periodic, so the neighbours of the last sample are the one
    // before it and the first one. Their mean replaces it and softens the jump at the wrap.
    f.buf[p - 1][0] = (f.buf[0][0] + f.buf[p - 2][0]) / 2;
    fftwf_execute(f.fwd);
    // Bin 0 has angular frequency zero and cannot be divided by it, so it is cleared and the loop
    // starts at 1.
    f.buf[0][0] = f.buf[0][1] = 0.0f;
    for (size_t k = 1; k <= half; ++k) {
      // Both parts are read before either is written, because the step multiplies the bin by i / w
      // and so swaps them: 3 + 4i with w = 2 becomes -2 + 1.5i.
      const double w = v * static_cast<double>(k), re = f.buf[k][0], im = f.buf[k][1];
      f.buf[k][0] = static_cast<float>(-im / w);
      f.buf[k][1] = static_cast<float>(re / w);
    }
    // With the corners above, bins 1 to 24 and 12801 to 32768 are cleared, and both corner bins
    // stay.
    for (size_t k = 1; k < k1; ++k) f.buf[k][0] = f.buf[k][1] = 0.0f;
    for (size_t k = k2 + 1; k <= half; ++k) f.buf[k][0] = f.buf[k][1] = 0.0f;
    // Only the lower half was filtered. The upper half is rebuilt as its complex conjugate, which
    // makes the inverse transform real; bins 0 and half have no partner.
    for (size_t k = 1; k < half; ++k) {
      f.buf[p - k][0] = f.buf[k][0];
      f.buf[p - k][1] = -f.buf[k][1];
    }
    fftwf_execute(f.inv);
    // FFTW does not normalise: a forward and an inverse transform together multiply the data by p.
    const float scale = 1.0f / static_cast<float>(p);
    for (size_t i = 0; i < kWave; ++i) out[i] = f.buf[i][0] * scale;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  g_filterNs = nsPerIteration(start, state);
}

void BM_ConvertAndFilterWave(benchmark::State& state) {
  const std::vector<float> x = noise(kWave, 1);
  std::vector<float> out(kWave);
  const auto start = Clock::now();
  for (auto _ : state) {
    // Same time step and corner frequencies as the reference. The output is allocated before the
    // loop on both sides.
    if (qxmath::ConvertAndFilterWave(x, kDt, 102, 103, 10.0, 5000.0, qxmath::kFilterBandPass, out) != S_OK) {
      state.SkipWithError("ConvertAndFilterWave failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Above 1 means slower than the FFTW version.
  if (g_filterNs > 0) state.counters["x_fftw"] = nsPerIteration(start, state) / g_filterNs;
}

void BM_EnvelopeOnFftw(benchmark::State& state) {
  const std::vector<float> x = noise(kWave, 2);
  std::vector<float> out(kWave);
  FftwPair f(kWave);
  const size_t p = kWave, half = p / 2;
  const double df = 1.0 / (p * kDt), f1 = 500, f2 = 5000;
  const auto start = Clock::now();
  for (auto _ : state) {
    for (size_t i = 0; i < p; ++i) {
      f.buf[i][0] = x[i];
      f.buf[i][1] = 0.0f;
    }
    fftwf_execute(f.fwd);
    const float scale = 1.0f / static_cast<float>(p);
    // Builds the analytic signal: the positive frequencies inside the band are doubled and the
    // negative ones cleared. Bins 0 and half belong to neither side and are cleared too.
    f.buf[0][0] = f.buf[0][1] = 0.0f;
    f.buf[half][0] = f.buf[half][1] = 0.0f;
    double fk = 0;
    for (size_t k = 1; k < half; ++k) {
      // The bin width, 0.390625, is an exact binary fraction, so the running sum stays exact and
      // both edges count as inside: bins 1280 (500 Hz) to 12800 (5000 Hz) are kept.
      fk += df;
      // The 1 / p that FFTW leaves out is folded into the gain, so the result needs no scaling
      // pass.
      const float g = fk < f1 || fk > f2 ? 0.0f : 2.0f * scale;
      f.buf[k][0] *= g;
      f.buf[k][1] *= g;
      f.buf[p - k][0] = f.buf[p - k][1] = 0.0f;
    }
    fftwf_execute(f.inv);
    // The envelope is the magnitude of the complex signal.
    for (size_t i = 0; i < kWave; ++i) out[i] = std::sqrt(f.buf[i][0] * f.buf[i][0] + f.buf[i][1] * f.buf[i][1]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  g_envelopeNs = nsPerIteration(start, state);
}

void BM_WaveEnvelope(benchmark::State& state) {
  const std::vector<float> x = noise(kWave, 2);
  std::vector<float> out(kWave);
  const auto start = Clock::now();
  for (auto _ : state) {
    // The same code is passed as source and target quantity; the reference likewise has no
    // conversion step.
    if (qxmath::WaveEnvelope(x, kDt, 101, 101, 500.0, 5000.0, out) != S_OK) {
      state.SkipWithError("WaveEnvelope failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (g_envelopeNs > 0) state.counters["x_fftw"] = nsPerIteration(start, state) / g_envelopeNs;
}

// Frames start 512 samples apart, which is the 50 % overlap. The fourth ends at 3 * 512 + 1024 =
// 2560, well inside the 8192 samples.
constexpr size_t kCepstrumWave = 8192, kFrame = 1024, kStep = 512, kAverages = 4;

void BM_CepstrumOnFftw(benchmark::State& state) {
  const std::vector<float> x = noise(kCepstrumWave, 3);
  std::vector<float> out(kFrame / 2), w(kFrame);
  // The square of a Hann window averages 3/8 and the square of the factor is 8/3, so windowing
  // keeps the mean power. The table is computed once, outside the timed loop.
  for (size_t i = 0; i < kFrame; ++i)
    w[i] = static_cast<float>((0.5 - 0.5 * std::cos(2 * M_PI * i / kFrame)) * 1.632993161855452);
  FftwPair f(kFrame);
  std::vector<double> acc(kFrame);
  const float scale = 1.0f / kFrame;
  const auto start = Clock::now();
  for (auto _ : state) {
    // The sums must start from zero in each iteration, or the averages would carry over.
    std::fill(acc.begin(), acc.end(), 0.0);
    for (size_t a = 0; a < kAverages; ++a) {
      const float* s = x.data() + a * kStep;
      for (size_t i = 0; i < kFrame; ++i) {
        f.buf[i][0] = s[i] * w[i];
        f.buf[i][1] = 0.0f;
      }
      fftwf_execute(f.fwd);
      for (size_t k = 0; k < kFrame; ++k) {
        // The scaling by 1 / 1024 comes before squaring, so the sums hold normalised power.
        const double re = f.buf[k][0] * scale, im = f.buf[k][1] * scale;
        acc[k] += re * re + im * im;
      }
    }
    for (size_t k = 0; k < kFrame; ++k) {
      // The floor keeps the logarithm finite: an empty bin gives 20 * log10(1e-30) = -600.
      f.buf[k][0] = static_cast<float>(20 * std::log10(std::max(acc[k] / kAverages, 1e-30)));
      f.buf[k][1] = 0.0f;
    }
    // The power spectrum of a real signal is symmetric, and so is its logarithm. For such input
    // the forward and inverse transforms agree, so the forward plan serves here.
    fftwf_execute(f.fwd);
    out[0] = f.buf[0][0] * scale;
    // The second half mirrors the first, so only half is kept and its values are doubled; value 0
    // has no mirror image and is not.
    for (size_t i = 1; i < kFrame / 2; ++i) out[i] = 2 * f.buf[i][0] * scale;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  g_cepstrumNs = nsPerIteration(start, state);
}

void BM_WaveToCepstrum(benchmark::State& state) {
  const std::vector<float> x = noise(kCepstrumWave, 3);
  std::vector<float> out(kFrame / 2);
  // 400 lines go with the reference's 1024-sample frame; the averages and the 50 % overlap match
  // kAverages and kStep.
  const qxmath::WaveCepstrumSettings s{400, 2, static_cast<int32_t>(kAverages), 50};
  const auto start = Clock::now();
  for (auto _ : state) {
    if (qxmath::WaveToCepstrum(qxmath::Flavour::ZeltDict, x, s, out) != S_OK) {
      state.SkipWithError("WaveToCepstrum failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (g_cepstrumNs > 0) state.counters["x_fftw"] = nsPerIteration(start, state) / g_cepstrumNs;
}

constexpr size_t kStatistics = 1000000;

void BM_PlainLoop(benchmark::State& state) {
  const std::vector<float> x = noise(kStatistics, 4);
  const auto start = Clock::now();
  for (auto _ : state) {
    double s = 0;
    // Each sample is widened before it is multiplied, so both the square and the sum are in
    // double.
    for (float v : x) s += static_cast<double>(v) * v;
    // Without this the sum would be unused and the compiler could drop the whole loop.
    benchmark::DoNotOptimize(s);
  }
  g_plainNs = nsPerIteration(start, state);
}

void BM_Statistic(benchmark::State& state) {
  const std::vector<float> x = noise(kStatistics, 4);
  // The argument of the registration is the enum value, so one function times all three
  // statistics.
  const auto what = static_cast<qxmath::WaveStatistic>(state.range(0));
  float v = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    if (qxmath::CalculateWaveStatistic(x, what, v) != S_OK) {
      state.SkipWithError("statistic failed");
      break;
    }
    benchmark::DoNotOptimize(v);
  }
  // All three statistics are compared with the same single pass over the samples.
  if (g_plainNs > 0) state.counters["x_plain"] = nsPerIteration(start, state) / g_plainNs;
}

}  // namespace

// Each reference runs before the calls it is compared with.
BENCHMARK(BM_FilterOnFftw);
BENCHMARK(BM_ConvertAndFilterWave);
BENCHMARK(BM_EnvelopeOnFftw);
BENCHMARK(BM_WaveEnvelope);
BENCHMARK(BM_CepstrumOnFftw);
BENCHMARK(BM_WaveToCepstrum);
BENCHMARK(BM_PlainLoop);
// Registered after BM_PlainLoop because benchmarks run in the order of registration and each of
// the three runs reads g_plainNs.
BENCHMARK(BM_Statistic)
    ->ArgName("statistic")
    ->Arg(static_cast<int>(qxmath::WaveStatistic::Rms))
    ->Arg(static_cast<int>(qxmath::WaveStatistic::PeakToPeak))
    ->Arg(static_cast<int>(qxmath::WaveStatistic::Kurtosis));
