// The waveform stage of the inspection converters on a block of 65,536 samples: the block read
// and the samples copied into a new sample array, against a memcpy of the samples into a new
// array (goal: within 2x, "x_memcpy"). The container look-ups of the stage (once per point: the
// point's and its wave node's data) are not part of it; the converter tests cover them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "benchsupport.h"
#include "surveygathersup.h"

namespace {

constexpr uint32_t kSamples = 65536;

std::vector<BYTE> block() {
  std::vector<BYTE> b(8 + 2 * kSamples);
  const float scale = 0.001f;
  std::memcpy(b.data(), &scale, 4);
  std::memcpy(b.data() + 4, &kSamples, 4);
  for (uint32_t i = 0; i < kSamples; ++i) {
    b[8 + 2 * i] = static_cast<BYTE>(i);
    b[9 + 2 * i] = static_cast<BYTE>(i >> 8);
  }
  return b;
}

bool setUp() {
  static bool ok = [] {
    qxbench::benchHome("SurveyGatherSup");
    return qxbench::registerComponent("ZeltValueObjects");
  }();
  return ok;
}

void BM_MemcpyReference(benchmark::State& state) {
  const auto b = block();
  for (auto _ : state) {
    std::unique_ptr<USHORT[]> copy(new USHORT[kSamples]);
    std::memcpy(copy.get(), b.data() + 8, 2 * kSamples);
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(BM_MemcpyReference);

void BM_WaveStage(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("the value objects could not be registered");
    return;
  }
  const auto b = block();
  for (auto _ : state) {
    sgsup::WaveBlock w;
    IWordArray* a = nullptr;
    if (sgsup::readWave({b.data(), b.size()}, &w) != S_OK || sgsup::copySamples(w, &a) != S_OK) {
      state.SkipWithError("the stage failed");
      return;
    }
    benchmark::DoNotOptimize(a->Ary());
    a->Release();
  }
}
BENCHMARK(BM_WaveStage);

}  // namespace
