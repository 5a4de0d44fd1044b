// The binding of a waveform variable of a calculated parameter: the 8,192 samples of a waveform
// copied into the formula's DoubleParamArray (no dispatch call), against copying the same floats
// into a std::vector<double> (goal: x_vector <= 3).
// Measured in the gcc default tree: 16-18 us, x_vector 1.9 (holds).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "evaluation.h"
#include "params.h"
#include "qx/comobject.h"

namespace {

// The samples of a waveform as the data classes hand them out.
class Samples final : public qx::ComObject<Samples, IFloatArray> {
 public:
  explicit Samples(size_t n) : v_(n) {
    for (size_t i = 0; i < n; ++i) v_[i] = static_cast<float>(i % 97) * 0.25f;
  }
  HRESULT Alloc(ULONG n) override { return v_.assign(n, 0.0f), S_OK; }
  HRESULT Expand(ULONG n) override { return v_.resize(v_.size() + n), S_OK; }
  HRESULT Detach(ULONG) override { return E_NOTIMPL; }
  ULONG GetCount() override { return static_cast<ULONG>(v_.size()); }
  HRESULT SetAutoExpandDelta(ULONG) override { return S_OK; }
  HRESULT SetCountToTransmit(ULONG) override { return S_OK; }
  FLOAT* Ary() override { return v_.data(); }
  HRESULT Add(FLOAT f) override { return v_.push_back(f), S_OK; }
  const std::vector<float>& values() const { return v_; }

 private:
  std::vector<float> v_;
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_BindWave(benchmark::State& state) {
  constexpr size_t kSamples = 8192;
  auto samples = qx::makeObject<Samples>(kSamples);
  qx::ComPtr<IDoubleParamArray> target;
  for (const qx::ServerClass& c : zao::serverClasses())
    if (*c.clsid == CLSID_DoubleParamArray) c.create(nullptr, IID_IDoubleParamArray, target.put_void());
  if (!target) return state.SkipWithError("set-up failed");
  std::vector<double> reference;
  std::chrono::steady_clock::duration ours{}, copy{};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (formulaobjects::CBaseInputArrayT<IFloatArray>::Copy(samples.get(), target.get()) != S_OK)
      return state.SkipWithError("copy failed");
    auto t1 = std::chrono::steady_clock::now();
    reference.assign(samples->values().begin(), samples->values().end());
    benchmark::DoNotOptimize(reference.data());
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    ours += t1 - t0;
    copy += t2 - t1;
  }
  state.counters["x_vector"] = seconds(ours) / seconds(copy);
}
BENCHMARK(BM_BindWave)->Unit(benchmark::kMicrosecond);

}  // namespace
