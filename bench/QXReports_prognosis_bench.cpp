// The prognosis of a parameter over 363 daily points against three plain least-squares passes
// over the same points (the floor of the three windows' fits). The goal: within 3 times them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "lsalin.h"
#include "qxmath/trend.h"

namespace {

struct Series {
  std::vector<int64_t> times;
  std::vector<double> values, x;
  int64_t ref = 1000 * lsalin::kTicksPerDay;
  Series() {
    for (int d = 0; d < 363; ++d) {
      times.push_back(ref - d * lsalin::kTicksPerDay);
      values.push_back(9 - 0.002 * d + 0.01 * std::sin(d * 0.7));
      x.push_back(-d / 363.0);
    }
  }
};

void BM_BuildPrognosis(benchmark::State& state) {
  const Series s;
  lsalin::PrognosisSettings settings;
  lsalin::DefaultPrognosisSettings(settings);
  for (auto _ : state) {
    lsalin::MachAlrm_Progn_res res;
    benchmark::DoNotOptimize(lsalin::BuildPrognosis(settings, s.ref, 10, s.times.data(), s.values.data(),
                                                    static_cast<uint32_t>(s.times.size()), res, nullptr));
    benchmark::DoNotOptimize(res);
  }
}
BENCHMARK(BM_BuildPrognosis);

void BM_ThreeLineFits(benchmark::State& state) {
  const Series s;
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      qxmath::LineFitResult r;
      benchmark::DoNotOptimize(qxmath::LineFit(s.x.data(), s.values.data(), s.x.size(), r));
      benchmark::DoNotOptimize(r);
    }
  }
}
BENCHMARK(BM_ThreeLineFits);

}  // namespace
