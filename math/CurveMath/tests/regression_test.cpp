// The regression calculator: the fit and its figures against reference fits, the rendering of the
// line, the forecast, the value at a time and the time to a level, with their refusals.
#include <cmath>

#include "calculators.h"
#include "curvemath_test_support.h"
#include "qx/comobject.h"

namespace curvemath_test {
namespace {

// Each test gets a calculator of its own, reached in two ways: calls go through the interface as a
// client would make them, and calc_ reads the kept state. The class is created directly, but
// result objects still come through COM, which is why the suite registers the libraries first.
class CurveMathRegression : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerLibraries(); }

  // A calculator of the test's own build, so the kept fit and settings can be inspected.
  void SetUp() override {
    TUnknown* obj = nullptr;
    ASSERT_EQ(curvemath::CreateLinearRegressionCalc(nullptr, &obj), S_OK);
    calc_ = static_cast<curvemath::TRegressionCalc*>(obj);
    ASSERT_EQ(obj->NondelegatingQueryInterface(IID_ITrendCalculation, itf_.put_void()), S_OK);
    // Drops the reference from creation, leaving itf_ as the owner; calc_ is a plain pointer that
    // is valid as long as itf_ holds the object.
    obj->NondelegatingRelease();
  }

  // Without `out` the calculator gets a null result pointer, so it fits and judges but renders
  // nothing. With `out`, a refused call yields an empty vector, because takePoints accepts null.
  HRESULT calculate(IUnknown* trend, const std::vector<float>& params, ULONG count, std::vector<Point>* out) {
    auto p = makeFloats(params);
    IFloatTrend* result = nullptr;
    const HRESULT hr = itf_->Calculate(trend, p.get(), count, out ? &result : nullptr);
    if (out) *out = takePoints(result);
    return hr;
  }

  curvemath::TRegressionCalc* calc_ = nullptr;
  qx::ComPtr<ITrendCalculation> itf_;
};

TEST_F(CurveMathRegression, ThreePointsTenSecondsApartFitTheirLineButFailTheTests) {
  auto trend = makeTrend({1, 2, 3}, {0, 10, 20});
  std::vector<Point> line;
  EXPECT_EQ(calculate(trend.get(), {0, 0}, 2, &line), S_FALSE);
  // Sxy = 20 over Sxx = 200 gives the slope 0.1, and (6 - 0.1 * 30) / 3 gives the intercept 1. The
  // tolerance allows for 0.1 having no exact float.
  EXPECT_NEAR(calc_->Result().Coef[0], 1.0f, 1e-5);
  EXPECT_NEAR(calc_->Result().Coef[1], 0.1f, 1e-6);
  EXPECT_EQ(calc_->Result().K, 2);
  EXPECT_EQ(calc_->Span(), 20u);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_NEAR(line[0].value, 1.0f, 1e-5);
  EXPECT_EQ(line[0].time, kStart);
  EXPECT_NEAR(line[1].value, 3.0f, 1e-5);
  EXPECT_EQ(line[1].time, kStart + 20 * kSecond);
  // makeTrend stores the word 7 with each point, so zeros here show that the rendering sets its
  // own words rather than copying those of the input.
  EXPECT_EQ(line[0].word, 0);
  EXPECT_EQ(line[1].word, 0);
}

// By hand: Sxx = 5 and Sxy = 10 give the slope 2 and the intercept (16 - 2 * 6) / 4 = 1. The total
// sum of squares, 84 - 16 * 16 / 4 = 20, is fully explained by 2 * 10, so no error remains to
// divide by and F and DW take their substitute values.
TEST_F(CurveMathRegression, AnExactFitHasNoFAndDurbinWatsonTenSoFails) {
  auto trend = makeTrend({1, 3, 5, 7}, {0, 1, 2, 3});
  EXPECT_EQ(calculate(trend.get(), {0, 0}, 0, nullptr), S_FALSE);
  const tagCalcRegRes& r = calc_->Result();
  EXPECT_EQ(r.Coef[0], 1.0f);
  EXPECT_EQ(r.Coef[1], 2.0f);
  EXPECT_EQ(r.F, 0.0f);
  EXPECT_EQ(r.R2, 1.0f);
  EXPECT_EQ(r.R, 1.0f);
  EXPECT_EQ(r.DW, 10.0f);
  EXPECT_EQ(r.SEE, 0.0f);
}

TEST_F(CurveMathRegression, RefusedCalculations) {
  auto onePoint = makeTrend({1}, {0});
  // Two points are enough for a fit, but both lie at the same time, so the span is zero.
  auto oneTime = makeTrend({1, 2}, {5, 5});
  auto good = makeTrend({1, 2, 4}, {0, 10, 20});
  auto notATrend = makeFloats({1, 2, 3});
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    IUnknown* trend;
    std::vector<float> params;
    ULONG count;
    bool result;
    HRESULT expected;
  } cases[] = {
      {"one point", onePoint.get(), {0, 0}, 0, true, E_FAIL},
      {"two points at one time", oneTime.get(), {0, 0}, 0, true, E_FAIL},
      {"three parameters", good.get(), {0, 0, 0}, 0, true, E_INVALIDARG},
      {"one parameter", good.get(), {0}, 0, true, E_INVALIDARG},
      {"count 1 with a result", good.get(), {0, 0}, 1, true, E_INVALIDARG},
      {"a trend without IFloatTrend", notATrend.get(), {0, 0}, 0, true, E_FAIL},
      {"no trend kept", nullptr, {0, 0}, 0, true, E_FAIL},
      {"a minimum that is not a number", good.get(), {0, nan}, 0, true, E_INVALIDARG},
      {"a minimum beyond 32 bits", good.get(), {0, 1e10f}, 0, true, E_INVALIDARG},
  };
  // The rows share one calculator, so their order matters. A trend is kept before its points are
  // checked, so the row without a trend meets the two points at one time left by the second row
  // and fails on their zero span. A row that fits `good` placed before it would change its
  // outcome.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Point> out;
    EXPECT_EQ(calculate(c.trend, c.params, c.count, c.result ? &out : nullptr), c.expected);
    EXPECT_TRUE(out.empty());
  }
  // Parameters that are no float array, or none at all.
  IFloatTrend* result = nullptr;
  // A trend passed as the parameters does not offer IFloatArray, which is an argument error,
  // whereas a wrong object passed as the trend gives E_FAIL.
  EXPECT_EQ(itf_->Calculate(good.get(), good.get(), 0, &result), E_INVALIDARG);
  EXPECT_EQ(itf_->Calculate(good.get(), nullptr, 0, &result), E_INVALIDARG);
  EXPECT_EQ(result, nullptr);
  // Count 1 without a result pointer is no error.
  EXPECT_EQ(calculate(good.get(), {0, 0}, 1, nullptr), S_FALSE);
}

TEST_F(CurveMathRegression, ParametersSetTheThresholdAndMinimumAndTooFewPointsStillFit) {
  // The settings of a new calculator, read before any call can change them.
  EXPECT_EQ(calc_->Settings().GetReserved(), 1);
  EXPECT_EQ(calc_->Settings().GetThreshold(), 0.0f);
  EXPECT_EQ(calc_->Settings().GetMinPoints(), 0);
  const RegressionReference ref = readRegressionReference("falling");
  auto trend = makeTrend(ref.values, ref.seconds);
  // 5.9 is truncated to a minimum of 5, not rounded to 6.
  EXPECT_EQ(calculate(trend.get(), {0.25f, 5.9f}, 0, nullptr), S_OK);
  EXPECT_EQ(calc_->Settings().GetThreshold(), 0.25f);
  EXPECT_EQ(calc_->Settings().GetMinPoints(), 5);
  const float a1 = calc_->Result().Coef[1];
  // The minimum is one more than the number of points: the outcome drops to S_FALSE while the
  // slope must be the same as before.
  EXPECT_EQ(calculate(trend.get(), {0, static_cast<float>(ref.values.size() + 1)}, 0, nullptr), S_FALSE);
  EXPECT_EQ(calc_->Result().Coef[1], a1);
  // A negative minimum compares as a large unsigned number.
  EXPECT_EQ(calculate(trend.get(), {0, -1}, 0, nullptr), S_FALSE);

  auto four = makeTrend({1, 2.5f, 2.9f, 4.2f}, {0, 1, 2, 3});
  EXPECT_EQ(calculate(four.get(), {0, 5}, 0, nullptr), S_FALSE);
  // Sxy = 5 over Sxx = 5 gives the slope 1, so the fit was made although four points are fewer
  // than the minimum of five.
  EXPECT_NEAR(calc_->Result().Coef[1], 1.0f, 1e-5);
}

// Relative closeness for figures computed in single precision.
void expectClose(double actual, double expected, double relative, const char* what) {
  EXPECT_NEAR(actual, expected, relative * std::fabs(expected)) << what;
}

TEST_F(CurveMathRegression, RandomTrendsMatchTheReferenceFits) {
  for (const char* name : {"rising", "falling"}) {
    SCOPED_TRACE(name);
    const RegressionReference ref = readRegressionReference(name);
    ASSERT_EQ(ref.seconds.size(), ref.values.size());
    auto trend = makeTrend(ref.values, ref.seconds);
    std::vector<Point> line;
    const HRESULT hr = calculate(trend.get(), {0, 0}, 0, &line);
    // The expected outcome is worked out from the reference figures with the same bounds Calculate
    // applies to F and DW. Changing those bounds there means changing them here.
    const bool passes = ref.keys.at("F") <= 1000 && ref.keys.at("DW") >= 1.5 && ref.keys.at("DW") <= 2.5;
    EXPECT_EQ(hr, passes ? S_OK : S_FALSE);
    const tagCalcRegRes& r = calc_->Result();
    // The added 1 keeps the tolerance usable for an intercept close to zero.
    EXPECT_NEAR(r.Coef[0], ref.keys.at("intercept"), 1e-3 * (1 + std::fabs(ref.keys.at("intercept"))));
    expectClose(r.Coef[1], ref.keys.at("slope"), 1e-4, "slope");
    // F gets the widest margin of these figures: it divides by the error sum, which is a small
    // difference of large single-precision sums, so rounding shows up most there.
    expectClose(r.F, ref.keys.at("F"), 2e-2, "F");
    expectClose(r.R2, ref.keys.at("R2"), 1e-4, "R2");
    expectClose(r.R, ref.keys.at("R"), 1e-4, "R");
    expectClose(r.DW, ref.keys.at("DW"), 1e-3, "DW");
    expectClose(r.SEE, ref.keys.at("SEE"), 1e-2, "SEE");
    ASSERT_EQ(line.size(), ref.values.size());
    for (size_t i = 0; i < line.size(); ++i) {
      EXPECT_EQ(line[i].time, kStart + static_cast<int64_t>(ref.seconds[i] * kSecond));
      // Compared exactly, because the rendering evaluates the same single-precision expression;
      // reordering the terms in the calculator could break this.
      EXPECT_EQ(line[i].value, r.Coef[0] + r.Coef[1] * static_cast<float>(ref.seconds[i]));
    }
  }
}

TEST_F(CurveMathRegression, RenderingsOfTheKeptFit) {
  const RegressionReference ref = readRegressionReference("falling");
  auto trend = makeTrend(ref.values, ref.seconds);
  // S_OK is required here so that a later S_FALSE could come from nothing but the rendering calls.
  ASSERT_EQ(calculate(trend.get(), {0, 0}, 0, nullptr), S_OK);
  const float a0 = calc_->Result().Coef[0], a1 = calc_->Result().Coef[1];
  const float xLast = static_cast<float>(ref.seconds.back());

  // Without a trend the kept line is rendered again, the outcome that of the points alone.
  std::vector<Point> ends;
  EXPECT_EQ(calculate(nullptr, {0, 0}, 2, &ends), S_OK);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].value, a0);
  EXPECT_EQ(ends[0].time, kStart);
  EXPECT_EQ(ends[1].value, a1 * xLast + a0);
  EXPECT_EQ(ends[1].time, kStart + static_cast<int64_t>(ref.seconds.back() * kSecond));

  std::vector<Point> steps;
  EXPECT_EQ(calculate(nullptr, {0, 0}, 7, &steps), S_OK);
  ASSERT_EQ(steps.size(), 7u);
  // Seven points enclose six steps.
  const float delta = xLast / 6.0f;
  for (ULONG j = 0; j < 7; ++j) {
    const float tau = static_cast<float>(j) * delta;
    EXPECT_EQ(steps[j].value, tau * a1 + a0);
    // tau is rounded to a float first and widened before it is scaled to ticks, as TimeAt does;
    // scaling in single precision would lose the lower digits of the time.
    EXPECT_EQ(steps[j].time, kStart + static_cast<int64_t>(std::trunc(static_cast<double>(tau) * 1e7)));
    EXPECT_EQ(steps[j].word, 0);
  }
}

TEST_F(CurveMathRegression, ForecastPreparationAndRefusals) {
  std::vector<float> values;
  std::vector<double> seconds;
  for (int i = 0; i <= 10; ++i) {
    // The added -0.3, 0, 0.3 pattern keeps the points off an exact line.
    values.push_back(5.0f + 0.5f * static_cast<float>(i) + ((i % 3) - 1) * 0.3f);
    seconds.push_back(10.0 * i);
  }
  auto trend = makeTrend(values, seconds);
  // A marker that shows whether a refused call wrote the limit.
  LONG limit = -7;
  IFloatTrend* result = nullptr;
  EXPECT_EQ(itf_->Forecast(1, 1, 0.4f, 5, 0, &limit, &result, 0), E_FAIL) << "before any fit";
  calculate(trend.get(), {0, 0}, 0, nullptr);
  EXPECT_EQ(itf_->Forecast(0, 0, 0, 5, 0, &limit, &result, 0), E_INVALIDARG) << "nothing to extrapolate by";
  EXPECT_EQ(limit, -7);
  // P2 below 1/N would put a negative number under the root: refused, nothing kept.
  EXPECT_EQ(itf_->Forecast(1, 0.05f, 0.4f, 5, 0, &limit, &result, 0), E_INVALIDARG);
  // Zeros still find no limit after the refused call.
  EXPECT_EQ(itf_->Forecast(0, 0, 0, 5, 0, &limit, &result, 0), E_INVALIDARG);

  // Span 100 s, P3 0.4: a horizon of 40 s, five points 10 s apart past the end.
  EXPECT_EQ(itf_->Forecast(1, 1, 0.4f, 5, 0, &limit, &result, 0), S_OK);
  const float a0 = calc_->Result().Coef[0], a1 = calc_->Result().Coef[1];
  // The abscissae 0 to 100 have the mean 50 and Sxx 11000; (1 - 1/11) * 11000 is 10000, so the
  // limit comes to about 50 + 100 = 150 s.
  const float expectedLimit = std::trunc(50.0f + std::sqrt((1.0f - 1.0f / 11) * 11000.0f));
  EXPECT_EQ(limit, static_cast<LONG>(expectedLimit));
  EXPECT_EQ(calc_->Horizon(), 40u);
  std::vector<Point> points = takePoints(result);
  ASSERT_EQ(points.size(), 5u);
  for (int j = 0; j < 5; ++j) {
    const float x = 100.0f + 10.0f * static_cast<float>(j);
    // The first point is the end of the data itself, at 100 s, and the fifth is the horizon, at
    // 140 s.
    EXPECT_EQ(points[j].time, kStart + static_cast<int64_t>(x) * kSecond);
    EXPECT_EQ(points[j].value, x * a1 + a0);
  }
  // Unchanged parameters keep the limit; counts 0 and 1 and no result pointer.
  EXPECT_EQ(itf_->Forecast(0, 0, 0, 0, 0, &limit, &result, 0), E_NOTIMPL);
  EXPECT_EQ(itf_->Forecast(0, 0, 0, 1, 0, &limit, &result, 0), E_INVALIDARG);
  EXPECT_EQ(itf_->Forecast(0, 0, 0, 9, 0, &limit, nullptr, 0), S_OK);
  // The zeros changed no parameter, so the calls above must report the limit computed earlier.
  EXPECT_EQ(limit, static_cast<LONG>(expectedLimit));

  // A horizon past the limit is cut to it; count 2 gives the two ends.
  EXPECT_EQ(itf_->Forecast(0, 0, 10, 2, 0, &limit, &result, 0), S_OK);
  EXPECT_EQ(calc_->Horizon(), calc_->Limit());
  points = takePoints(result);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].time, kStart + 100 * kSecond);
  EXPECT_EQ(points[1].time, kStart + (100 + static_cast<int64_t>(calc_->Limit())) * kSecond);
  EXPECT_EQ(points[1].value, static_cast<float>(100 + calc_->Limit()) * a1 + a0);
  // A negative horizon is refused and changes nothing.
  EXPECT_EQ(itf_->Forecast(0, 0, -3, 2, 0, &limit, &result, 0), E_INVALIDARG);
  EXPECT_EQ(calc_->Horizon(), calc_->Limit());
  // A new fit clears the span, limit and horizon, even one that fails.
  auto onePoint = makeTrend({1}, {0});
  // The calculator clears its state before it examines the trend, so this failure leaves the
  // earlier data unusable for a forecast.
  EXPECT_EQ(calculate(onePoint.get(), {0, 0}, 0, nullptr), E_FAIL);
  EXPECT_EQ(calc_->Span(), 0u);
  EXPECT_EQ(itf_->Forecast(0, 0, 0, 5, 0, &limit, &result, 0), E_FAIL);
  calculate(trend.get(), {0, 0}, 0, nullptr);
  EXPECT_EQ(calc_->Limit(), 0u);
  EXPECT_EQ(calc_->Horizon(), 0u);
  // The new fit has a span again but no limit, and zeros give nothing to compute one from.
  EXPECT_EQ(itf_->Forecast(0, 0, 0, 5, 0, &limit, &result, 0), E_INVALIDARG);
  EXPECT_EQ(result, nullptr);
}

TEST_F(CurveMathRegression, ValueAtTimesPastTheEnd) {
  auto trend = makeTrend({1, 2, 3.5f}, {0, 10, 20});
  IFloatScalar* value = nullptr;
  auto at = makeTime(kStart + 50 * kSecond);
  EXPECT_EQ(itf_->ValueAt(1, 0.84f, at.get(), &value, 0), E_FAIL) << "before any fit";
  calculate(trend.get(), {0, 0}, 0, nullptr);
  const float a0 = calc_->Result().Coef[0], a1 = calc_->Result().Coef[1];
  // Mean 10 s, Sxx 200: P2 0.84 puts the limit at 20 s.
  EXPECT_EQ(itf_->ValueAt(1, 0.84f, at.get(), &value, 0), S_FALSE);
  ASSERT_EQ(calc_->Limit(), 20u);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->GetValue(), a0 + a1 * 50.0f);
  // A count of zero shows that the caller was given the sole reference.
  EXPECT_EQ(value->Release(), 0u);

  struct Case {
    int64_t time;
    HRESULT expected;
    float x;
  } cases[] = {
      {kStart + 30 * kSecond + kSecond / 2, S_OK, 30},  // 10.5 s past the end: 10 whole seconds
      {kStart + 40 * kSecond, S_OK, 40},
      {kStart + 41 * kSecond, S_FALSE, 41},
      {kStart + 5 * kSecond, S_FALSE, 5},  // before the end of the data
  };
  for (const Case& c : cases) {
    auto t = makeTime(c.time);
    // Zeros keep the limit of 20 s from the call above. The cases then lie 10, 20, 21 and -15
    // whole seconds from the end, so 20 is the last accepted distance.
    ASSERT_EQ(itf_->ValueAt(0, 0, t.get(), &value, 0), c.expected) << c.x;
    EXPECT_EQ(value->GetValue(), a0 + a1 * c.x) << c.x;
    value->Release();
  }
  // Without a result pointer the judgement alone is returned.
  EXPECT_EQ(itf_->ValueAt(0, 0, at.get(), nullptr, 0), S_FALSE);
  auto notATime = makeFloats({1});
  EXPECT_EQ(itf_->ValueAt(0, 0, notATime.get(), &value, 0), E_NOINTERFACE);
  EXPECT_EQ(itf_->ValueAt(0, 0, nullptr, &value, 0), E_INVALIDARG);
  // Each refused call has to reset the pointer, which still held the released scalar of the last
  // case.
  EXPECT_EQ(value, nullptr);
}

TEST_F(CurveMathRegression, TimeToLevel) {
  IFloatArray* result = nullptr;
  EXPECT_EQ(itf_->TimeToLevel(0, 2, &result), E_FAIL) << "no slope yet";
  auto trend = makeTrend({1, 2, 3.5f}, {0, 10, 20});
  calculate(trend.get(), {0, 0}, 0, nullptr);
  const float a0 = calc_->Result().Coef[0], a1 = calc_->Result().Coef[1];
  // No limit has been set since the fit, so the crossing is not judged.
  ASSERT_EQ(itf_->TimeToLevel(0, 4, &result), S_OK) << "no limit yet";
  ASSERT_EQ(result->GetCount(), 3u);
  EXPECT_EQ(result->Ary()[0], (4 - a0) / a1);
  EXPECT_EQ(result->Ary()[1], 0.0f);
  EXPECT_EQ(result->Ary()[2], 0.0f);
  result->Release();
  IFloatScalar* value = nullptr;
  auto at = makeTime(kStart + 25 * kSecond);
  // Called for its side effect: P2 = 0.84 sets the limit to 20 s, against which the cases below
  // are measured.
  ASSERT_EQ(itf_->ValueAt(1, 0.84f, at.get(), &value, 0), S_OK);
  value->Release();
  struct Case {
    float level;
    HRESULT expected;
  } cases[] = {{a0 + a1 * 19.5f, S_OK}, {a0 + a1 * 21.5f, S_FALSE}, {a0 - a1 * 1e12f, S_FALSE}, {1e38f, S_FALSE}};
  // The crossings lie at 19.5 s, which truncates to 19 and is within 20; at 21.5 s, which is past
  // it; far before the start, which does not fit an unsigned number; and, with a slope of 0.125,
  // at a time beyond the range of a float.
  for (const Case& c : cases) {
    EXPECT_EQ(itf_->TimeToLevel(0, c.level, &result), c.expected) << c.level;
    result->Release();
  }
  EXPECT_EQ(itf_->TimeToLevel(0, 1, nullptr), E_POINTER);
}

// A class object that answers every creation with a fixed result; with S_FALSE it hands out an
// object made before it was registered.
class RefusingFactory final : public qx::ComObject<RefusingFactory, IClassFactory> {
 public:
  RefusingFactory(HRESULT answer, IUnknown* object) : answer_(answer), object_(object) {}
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // A success code other than S_OK together with a real object is the awkward case: the
    // calculator must release that object and report that it has no result.
    if (answer_ == S_FALSE && object_) object_->QueryInterface(riid, ppv);
    return answer_;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  HRESULT answer_;
  qx::ComPtr<IUnknown> object_;
};

TEST_F(CurveMathRegression, FailedCreationsOfResultsAreTheOperationsResult) {
  auto trend = makeTrend({1, 2, 4}, {0, 10, 20});
  ASSERT_EQ(calculate(trend.get(), {0, 0}, 0, nullptr), S_FALSE);
  auto at = makeTime(kStart + 25 * kSecond);
  IFloatScalar* value = nullptr;
  // Sets the limit first, so that the calls with zero parameters below get past the preparation
  // and reach the creation of their result.
  ASSERT_EQ(itf_->ValueAt(1, 0.84f, at.get(), &value, 0), S_OK);
  value->Release();
  for (HRESULT answer : {E_ACCESSDENIED, S_FALSE}) {
    SCOPED_TRACE(static_cast<long>(answer));
    for (const CLSID* clsid : {&CLSID_FloatTrend, &CLSID_FloatScalar, &CLSID_FloatArray}) {
      qx::ComPtr<IUnknown> real;
      // Has to come before the registration below, after which creating this class would reach the
      // refusing factory instead.
      ASSERT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, real.put_void()), S_OK);
      auto factory = qx::makeObject<RefusingFactory>(answer, real.get());
      // Made before the registration for the same reason: the parameters are a float array, one of
      // the classes being replaced.
      auto params = makeFloats({0, 0});
      DWORD cookie = 0;
      ASSERT_EQ(CoRegisterClassObject(*clsid, static_cast<IClassFactory*>(factory.get()), CLSCTX_INPROC_SERVER,
                                      REGCLS_MULTIPLEUSE, &cookie),
                S_OK);
      IFloatTrend* t = nullptr;
      IFloatScalar* s = nullptr;
      IFloatArray* a = nullptr;
      HRESULT hr = S_OK;
      if (clsid == &CLSID_FloatTrend) {
        // A null trend renders the kept fit, so no new input has to be created while the trend
        // class refuses.
        EXPECT_EQ(itf_->Calculate(nullptr, params.get(), 3, &t), answer);
        EXPECT_EQ(itf_->Forecast(0, 0, 0, 3, 0, nullptr, &t, 0), answer);
      } else if (clsid == &CLSID_FloatScalar) {
        hr = itf_->ValueAt(0, 0, at.get(), &s, 0);
      } else {
        hr = itf_->TimeToLevel(0, 3, &a);
      }
      // Revoked within each round, so that the next one can create its real object and parameters
      // again.
      EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
      if (clsid != &CLSID_FloatTrend) {
        EXPECT_EQ(hr, answer);
      }
      // With S_FALSE the factory did hand out an object, and even then the caller's pointers must
      // stay null.
      EXPECT_EQ(t, nullptr);
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(a, nullptr);
    }
  }
}

}  // namespace
}  // namespace curvemath_test
