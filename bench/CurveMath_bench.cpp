// The regression calculator's fit of a 1,000,000-point trend rendered point by point (count 0)
// against one double-precision least-squares pass over the same points that writes as many
// points into a new trend, in the same run: goal Calculate <= 3 x plain.
// The trend and array classes are served in-process from their libraries.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "calculators.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/module.h"
#include "qxplatform.h"

using qx::ComPtr;

namespace {

constexpr ULONG kPoints = 1'000'000;
constexpr int64_t kStartTime = 133'000'000'000'000'000;

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

void serveFrom(const char* path, const CLSID& clsid) {
  HMODULE lib = LoadLibraryA(path);
  if (!lib) return;
  auto get = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void (*)()>(GetProcAddress(lib, "DllGetClassObject")));
  ComPtr<IUnknown> factory;
  if (!get || FAILED(get(clsid, IID_IUnknown, factory.put_void()))) return;
  DWORD cookie = 0;
  CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
}

struct Inputs {
  ComPtr<IFloatTrend> trend;
  ComPtr<IFloatArray> params;
};

const Inputs& inputs() {
  static Inputs in = [] {
    serveFrom(QXDATCLS_LIBRARY, CLSID_FloatTrend);
    serveFrom(ZELTVALUEOBJECTS_LIBRARY, CLSID_FloatArray);
    Inputs r;
    CoCreateInstance(CLSID_FloatTrend, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatTrend, r.trend.put_void());
    CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray, r.params.put_void());
    if (!r.trend || !r.params) return r;
    r.trend->Alloc(kPoints);
    for (ULONG i = 0; i < kPoints; ++i) {
      r.trend->Values()[i] = 20.0f + 0.001f * static_cast<float>(i % 5000) + 0.3f * static_cast<float>(std::sin(i * 0.7));
      r.trend->Times()[i] = kStartTime + static_cast<int64_t>(i) * 600'000'000;  // a minute apart
    }
    r.params->Add(0);
    r.params->Add(0);
    return r;
  }();
  return in;
}

void CurveMath_Calculate(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.trend) return state.SkipWithError("no trend class");
  TUnknown* obj = nullptr;
  curvemath::CreateLinearRegressionCalc(nullptr, &obj);
  ComPtr<ITrendCalculation> calc;
  obj->NondelegatingQueryInterface(IID_ITrendCalculation, calc.put_void());
  obj->NondelegatingRelease();
  for (auto _ : state) {
    IFloatTrend* result = nullptr;
    benchmark::DoNotOptimize(calc->Calculate(in.trend.get(), in.params.get(), 0, &result));
    if (result) result->Release();
  }
}
BENCHMARK(CurveMath_Calculate)->Unit(benchmark::kMillisecond);

// One pass of double-precision sums, the line, and the fitted points written to a new trend.
void CurveMath_Plain(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.trend) return state.SkipWithError("no trend class");
  const FLOAT* v = in.trend->Values();
  const int64_t* t = in.trend->Times();
  for (auto _ : state) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (ULONG i = 0; i < kPoints; ++i) {
      const double x = static_cast<double>(t[i] - t[0]) * 1e-7;
      sx += x;
      sy += v[i];
      sxx += x * x;
      sxy += x * v[i];
    }
    const double n = kPoints;
    const double b = (sxy - sx * sy / n) / (sxx - sx * sx / n);
    const double a = (sy - b * sx) / n;
    ComPtr<IFloatTrend> out;
    CoCreateInstance(CLSID_FloatTrend, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatTrend, out.put_void());
    out->Alloc(kPoints);
    FLOAT* ov = out->Values();
    int64_t* ot = out->Times();
    LONG* ow = out->Words();
    for (ULONG i = 0; i < kPoints; ++i) {
      ov[i] = static_cast<float>(a + b * static_cast<double>(t[i] - t[0]) * 1e-7);
      ot[i] = t[i];
      ow[i] = 0;
    }
    benchmark::DoNotOptimize(ov);
  }
}
BENCHMARK(CurveMath_Plain)->Unit(benchmark::kMillisecond);

}  // namespace
