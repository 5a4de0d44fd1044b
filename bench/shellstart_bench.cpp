// Start-up of the shell with 50 listed modules that each fetch their settings, against the
// work it cannot avoid: 50 module creations and 51 decodes of the configuration file.
#include <benchmark/benchmark.h>

static void BM_Placeholder(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_Placeholder);
