// Complex transforms of 2^10 .. 2^16 points against FFTW's single-precision in-place complex
// transform of the same size, planned once with FFTW_MEASURE outside the timed loop. Both
// sides run single-threaded and copy the same input into the buffer before each transform.
// The goal is x_fftw <= 2 for ComplexFft and ComplexFftScaled.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "qxmath/fft.h"

namespace {

using Clock = std::chrono::steady_clock;
std::map<int64_t, double> g_fftwNs;  // by size; benchmarks run one after the other

std::vector<float> input(size_t n) {
  std::mt19937 gen(42);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(2 * n);
  for (float& x : v) x = d(gen);
  return v;
}

void BM_Fftw(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<float> in = input(n);
  auto* data = fftwf_alloc_complex(n);
  fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(n), data, data, FFTW_BACKWARD, FFTW_MEASURE);
  const auto start = Clock::now();
  for (auto _ : state) {
    std::memcpy(data, in.data(), in.size() * sizeof(float));
    fftwf_execute(plan);
    benchmark::DoNotOptimize(data);
    benchmark::ClobberMemory();
  }
  g_fftwNs[state.range(0)] = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  fftwf_destroy_plan(plan);
  fftwf_free(data);
}

template <bool Scaled>
void BM_Qx(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<float> in = input(n);
  std::vector<float> data(in.size());
  const auto start = Clock::now();
  for (auto _ : state) {
    std::memcpy(data.data(), in.data(), in.size() * sizeof(float));
    benchmark::DoNotOptimize(Scaled ? qxmath::ComplexFftScaled(data, -1) : qxmath::ComplexFft(data, 1));
    benchmark::ClobberMemory();
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  if (g_fftwNs.count(state.range(0))) state.counters["x_fftw"] = ns / g_fftwNs[state.range(0)];
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int k : {10, 12, 14, 16}) b->Arg(int64_t{1} << k);
}

}  // namespace

// Each size: the reference first, then ours.
BENCHMARK(BM_Fftw)->Apply(sizes);
BENCHMARK(BM_Qx<false>)->Name("BM_ComplexFft")->Apply(sizes);
BENCHMARK(BM_Qx<true>)->Name("BM_ComplexFftScaled")->Apply(sizes);
