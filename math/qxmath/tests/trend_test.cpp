// Line fit, trend prediction, runs test and correlation: closed cases and the scipy reference.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "qxmath/trend.h"
#include "reference.h"

namespace {

using qxmath::LineFitResult;
using qxmath::TrendTestResult;
using qxmath::TrendTestSettings;

// Checks the line fit, the predicted crossing of a limit, the runs test and the correlation, first
// on small cases worked by hand and then on one reference record. trendRange and trendLine build
// points with a known intercept and slope, and trendSettings gives mild limits that single tests
// then tighten. Result structs are often reused from call to call, so that a refusal which
// overwrites them is noticed. The last test joins the parts: the residuals of the line fit become
// the input of the runs test.
std::vector<double> trendRange(int n) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = i;
  return v;
}

// The intercept a comes before the slope b, so trendLine(x, 2, 0.5) is y = 2 + 0.5 x.
std::vector<double> trendLine(const std::vector<double>& x, double a, double b) {
  std::vector<double> y;
  for (double v : x) y.push_back(a + b * v);
  return y;
}

// One outlier in ten points is a share of 0.1, which the 0.2 here lets through. Tests change their
// own copy, one or two limits at a time, so that a refusal has a known cause.
TrendTestSettings trendSettings() {
  TrendTestSettings s;
  s.MinSpanFactor = 1;
  s.MaxOutlierShare = 0.2;
  s.OutlierBandFactor = 2;
  s.MaxDeviationFactor = 1;
  s.MinPoints = 3;
  return s;
}

// The decision rests on the difference of the binary exponents, not on the quotient: -1019 and
// 1022 are still accepted. A refusal returns false and also sets q to NaN, so an old quotient
// cannot be taken for the result.
TEST(SafeDivide, ExponentWindow) {
  double q = 0;
  EXPECT_TRUE(qxmath::SafeDivide(6, 3, q));
  EXPECT_EQ(q, 2);
  EXPECT_FALSE(qxmath::SafeDivide(1, 0, q));
  EXPECT_TRUE(std::isnan(q));
  // frexp(2^1000) has exponent 1001, frexp(2^-22) -21: a difference of 1022 passes, 1023 fails.
  EXPECT_TRUE(qxmath::SafeDivide(std::ldexp(1, 1000), std::ldexp(1, -22), q));
  EXPECT_EQ(q, std::ldexp(1, 1022));
  // The quotient 2^1023 would still fit in a double, so this refusal comes from the exponent rule
  // and not from an overflow.
  EXPECT_FALSE(qxmath::SafeDivide(std::ldexp(1, 1000), std::ldexp(1, -23), q));
  EXPECT_TRUE(std::isnan(q));
  EXPECT_TRUE(qxmath::SafeDivide(std::ldexp(1, -1000), std::ldexp(1, 19), q));   // -999 - 20 = -1019
  EXPECT_FALSE(qxmath::SafeDivide(std::ldexp(1, -1000), std::ldexp(1, 20), q));  // -1020
  // 5 has exponent 3, so the difference is 0 - 3 = -3, well inside the window.
  EXPECT_TRUE(qxmath::SafeDivide(0, 5, q));  // frexp(0) gives exponent 0
  EXPECT_EQ(q, 0);
}

// Whole numbers of this size are exact in double, so the residuals are exactly 0 and the errors
// can be compared without a tolerance. The slope ratio would be 3 / 0 and is reported as NaN, not
// as infinity.
TEST(LineFit, ExactLine) {
  const auto x = trendRange(10);
  const auto y = trendLine(x, 2, 3);
  LineFitResult r;
  ASSERT_TRUE(qxmath::LineFit(x.data(), y.data(), x.size(), r));
  EXPECT_DOUBLE_EQ(r.Slope, 3);
  EXPECT_DOUBLE_EQ(r.Intercept, 2);
  EXPECT_EQ(r.ResidualDeviation, 0);
  EXPECT_EQ(r.SlopeError, 0);
  EXPECT_EQ(r.InterceptError, 0);
  EXPECT_TRUE(std::isnan(r.SlopeRatio));
  EXPECT_DOUBLE_EQ(r.Correlation, 1);
  EXPECT_DOUBLE_EQ(r.MeanX, 4.5);
  EXPECT_DOUBLE_EQ(r.MeanY, 15.5);
}

// The correlation of points on a line is at most 1: x = 0, 0.1, 0.2 on y = 1.8 x + 0.7 gave
// 1.0000000000000002 (Sxy² passed Sxx·Syy by a rounding).
TEST(LineFit, CorrelationAtMostOne) {
  const double x[] = {0.0, 0.1, 0.2};
  double y[3];
  // In double 0.3 * 6 is 1.7999999999999998, one step below the literal 1.8. The case depends on
  // such last bits, so keep the product as written.
  for (size_t i = 0; i < 3; ++i) y[i] = 0.3 * 6 * x[i] + 0.7;
  LineFitResult r;
  ASSERT_TRUE(qxmath::LineFit(x, y, 3, r));
  // EXPECT_DOUBLE_EQ tolerates four steps on either side and would accept 1.0000000000000002; this
  // strict bound is the real check.
  EXPECT_LE(r.Correlation, 1.0);
  EXPECT_DOUBLE_EQ(r.Correlation, 1.0);
  // A clamp such as std::min(1.0, r) returns 1 for a NaN r. The fit itself still succeeds, with
  // NaN as its correlation.
  y[1] = std::numeric_limits<double>::quiet_NaN();  // a NaN value is no correlation of 1
  ASSERT_TRUE(qxmath::LineFit(x, y, 3, r));
  EXPECT_TRUE(std::isnan(r.Correlation));
}

TEST(LineFit, RefusalsLeaveTheResultUntouched) {
  LineFitResult r;
  r.Slope = 42;
  const std::vector<double> x{1, 2}, y{1, 2};
  EXPECT_FALSE(qxmath::LineFit(x.data(), y.data(), 2, r));
  const std::vector<double> same{3, 3, 3, 3}, y4{1, 2, 3, 4};
  EXPECT_FALSE(qxmath::LineFit(same.data(), y4.data(), 4, r));  // all x equal
  EXPECT_FALSE(qxmath::LineFit(nullptr, y4.data(), 4, r));
  // One check covers the three refusals above, since nothing sets r between them.
  EXPECT_EQ(r.Slope, 42);
  // A constant y fits a flat line: correlation 0, not a division by zero.
  const std::vector<double> flat{5, 5, 5, 5};
  // Here y4 serves as x. The variance of y is 0, so the correlation would be 0 / 0 and is defined
  // as 0.
  ASSERT_TRUE(qxmath::LineFit(y4.data(), flat.data(), 4, r));
  EXPECT_EQ(r.Slope, 0);
  EXPECT_EQ(r.Correlation, 0);
}

TEST(PredictTrend, CrossingOfTheLimit) {
  const auto x = trendRange(10);
  TrendTestResult r;
  const auto rising = trendLine(x, 2, 0.5);
  ASSERT_TRUE(qxmath::PredictTrend(x.data(), rising.data(), x.size(), 10, 1, trendSettings(), r));
  EXPECT_EQ(r.Status, qxmath::kTrendCrossingComputed);
  // (10 - 2) / 0.5 = 16, which lies beyond the last x of 9: the line is extended past the data.
  EXPECT_DOUBLE_EQ(r.Crossing, 16);
  EXPECT_DOUBLE_EQ(r.Slope, 0.5);
  EXPECT_DOUBLE_EQ(r.Intercept, 2);

  const auto flat = trendLine(x, 5, 0);
  // A line that never meets the limit is not a failure: the call returns true, so callers must
  // read Status before using Crossing. NaN must also replace the 16 left in r.
  ASSERT_TRUE(qxmath::PredictTrend(x.data(), flat.data(), x.size(), 10, 1, trendSettings(), r));
  EXPECT_EQ(r.Status, qxmath::kTrendCrossingUndefined);
  EXPECT_TRUE(std::isnan(r.Crossing));
}

TEST(PredictTrend, OutlierDroppedAndRefitted) {
  const auto x = trendRange(10);
  // A slightly noisy line with one far outlier.
  std::vector<double> y = trendLine(x, 1, 2);
  const double noise[] = {0.1, -0.1, 0.05, -0.05, 0.1, 0, -0.1, 0.05, -0.05, 0};
  for (size_t i = 0; i < y.size(); ++i) y[i] += noise[i];
  y[6] += 40;
  TrendTestSettings s = trendSettings();
  s.MaxDeviationFactor = 0.1;
  TrendTestResult r;
  ASSERT_TRUE(qxmath::PredictTrend(x.data(), y.data(), x.size(), 100, 1, s, r));
  // The expected line is a plain fit of the nine other points, so the outlier must be left out
  // entirely and not just weighted down.
  std::vector<double> kx, ky;
  for (size_t i = 0; i < x.size(); ++i)
    if (i != 6) kx.push_back(x[i]), ky.push_back(y[i]);
  LineFitResult kept;
  ASSERT_TRUE(qxmath::LineFit(kx.data(), ky.data(), kx.size(), kept));
  EXPECT_DOUBLE_EQ(r.Slope, kept.Slope);
  EXPECT_DOUBLE_EQ(r.Intercept, kept.Intercept);
  EXPECT_NEAR(r.Crossing, (100 - kept.Intercept) / kept.Slope, 1e-9);

  // Too many outliers for the share allowed.
  s.MaxOutlierShare = 0.05;
  // One point in ten is a share of 0.1, above the 0.05 allowed.
  EXPECT_FALSE(qxmath::PredictTrend(x.data(), y.data(), x.size(), 100, 1, s, r));
}

TEST(PredictTrend, Refusals) {
  const auto x = trendRange(10);
  const auto y = trendLine(x, 2, 0.5);
  TrendTestSettings s = trendSettings();
  TrendTestResult r;
  r.Slope = 7;
  s.MinPoints = 11;
  EXPECT_FALSE(qxmath::PredictTrend(x.data(), y.data(), x.size(), 10, 1, s, r));
  // Restoring MinPoints leaves the span as the one cause of the next refusal.
  s = trendSettings();
  EXPECT_FALSE(qxmath::PredictTrend(x.data(), y.data(), x.size(), 10, 10, s, r));  // span 9 < 10
  // A required span of 0 takes the span check out of play, so the two points fail on their number.
  EXPECT_FALSE(qxmath::PredictTrend(x.data(), y.data(), 2, 10, 0, s, r));
  EXPECT_EQ(r.Slope, 7);
  // A refusal by the deviation limit still writes the line.
  std::vector<double> noisy = y;
  for (size_t i = 0; i < noisy.size(); ++i) noisy[i] += (i % 2 ? 0.5 : -0.5);
  // The wide band keeps the alternating 0.5 offsets from being dropped as outliers, so that the
  // deviation limit is what refuses.
  s.OutlierBandFactor = 10;
  s.MaxDeviationFactor = 0.01;
  EXPECT_FALSE(qxmath::PredictTrend(x.data(), noisy.data(), x.size(), 10, 1, s, r));
  EXPECT_NE(r.Slope, 7);
  // The alternating offsets tilt the line slightly: they add 2.5 / 82.5 = 0.03 to the slope,
  // giving about 0.53.
  EXPECT_NEAR(r.Slope, 0.5, 0.2);
}

TEST(RunsTest, WaldWolfowitz) {
  const std::vector<double> v{1, 1, -1, -1, 1, 1, -1, -1};
  // 4 runs, mu = 5, sigma^2 = 12/7.
  EXPECT_DOUBLE_EQ(qxmath::RunsTest(v.data(), v.size(), 0), (4 - 5) / std::sqrt(12.0 / 7));
  // Values equal to the reference count as not above it.
  const std::vector<double> w{2, 0, 0, 2};
  // Two values on each side give mu = 3, equal to the 3 runs, so the result is 0 whatever the
  // divisor. If zeros counted as above the reference, all four would be on one side and the result
  // NaN.
  EXPECT_DOUBLE_EQ(qxmath::RunsTest(w.data(), w.size(), 0), (3 - 3) / 1.0);
  // All on one side, a single value, no values: no statistic.
  const std::vector<double> up{1, 2, 3};
  EXPECT_TRUE(std::isnan(qxmath::RunsTest(up.data(), up.size(), 0)));
  EXPECT_TRUE(std::isnan(qxmath::RunsTest(up.data(), 1, 0)));
  EXPECT_TRUE(std::isnan(qxmath::RunsTest(nullptr, 5, 0)));
}

TEST(Correlation, RunningMeans) {
  const std::vector<float> x{1, 2, 3, 4, 5}, y{2, 4, 6, 8, 10}, down{5, 4, 3, 2, 1};
  float r = 0;
  EXPECT_EQ(qxmath::CorrelationCoefficient(x, y, r), S_OK);
  EXPECT_FLOAT_EQ(r, 1);
  EXPECT_EQ(qxmath::CorrelationCoefficient(x, down, r), S_OK);
  EXPECT_FLOAT_EQ(r, -1);
  const std::vector<float> constant{3, 3, 3, 3, 3};
  r = 42;
  // A constant series has no correlation here: the call returns S_FALSE and leaves r as it was,
  // whereas LineFit reports 0 for a flat y. S_FALSE passes the SUCCEEDED macro, so callers must
  // compare with S_OK.
  EXPECT_EQ(qxmath::CorrelationCoefficient(x, constant, r), S_FALSE);
  EXPECT_EQ(r, 42);
  EXPECT_EQ(qxmath::CorrelationCoefficient(std::span(x).first(1), std::span(y).first(1), r), E_INVALIDARG);
  EXPECT_EQ(qxmath::CorrelationCoefficient(x, std::span(y).first(4), r), E_INVALIDARG);
}

// A series against itself or its negation is exactly +-1, and no r leaves -1 .. 1 (the two
// square roots of the sums in single precision made {1, 2} against itself 1.0000001).
TEST(Correlation, NeverBeyondOne) {
  const std::vector<std::vector<float>> series{{1, 2}, {1, 2, 3}, {1.5f, 2.5f}, {3, 7}, {0.2f, 1.1f}, {1, 2, 4}};
  for (const std::vector<float>& x : series) {
    std::vector<float> minus(x.size());
    for (size_t i = 0; i < x.size(); ++i) minus[i] = -x[i];
    float r = 0;
    ASSERT_EQ(qxmath::CorrelationCoefficient(x, x, r), S_OK);
    EXPECT_EQ(r, 1.0f) << x.size() << " values from " << x[0];
    ASSERT_EQ(qxmath::CorrelationCoefficient(x, minus, r), S_OK);
    EXPECT_EQ(r, -1.0f) << x.size() << " values from " << x[0];
  }
  std::mt19937 gen(7);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  for (int t = 0; t < 200; ++t) {
    std::vector<float> x(2 + t % 40), y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      // Offsets of 0, 1000 and 2000 cost single precision low digits, and y is almost exactly 3 x.
      // The true correlation is thus very near 1, where a rounding can carry r past it.
      x[i] = noise(gen) + 1000.0f * static_cast<float>(t % 3);
      y[i] = 3.0f * x[i] + 1e-4f * noise(gen);
    }
    float r = 0;
    ASSERT_EQ(qxmath::CorrelationCoefficient(x, y, r), S_OK);
    ASSERT_LE(std::fabs(r), 1.0f) << "trial " << t;
  }
}

TEST(TrendReference, AgainstScipy) {
  const auto ref = qxmath_test::readReference("trend_outliers");
  ASSERT_FALSE(ref.wave.empty());
  ASSERT_EQ(ref.wave.size(), ref.lines.size());
  const std::vector<double> x(ref.wave.begin(), ref.wave.end()), y(ref.lines.begin(), ref.lines.end());
  // The tolerance is absolute near 0 and relative for large values, so one rule serves quantities
  // of different size.
  const auto close = [&](double v, const char* key) { EXPECT_NEAR(v, ref.number(key), 1e-9 * (1 + std::fabs(ref.number(key)))) << key; };
  LineFitResult fit;
  ASSERT_TRUE(qxmath::LineFit(x.data(), y.data(), x.size(), fit));
  close(fit.Intercept, "intercept");
  close(fit.Slope, "slope");
  close(fit.InterceptError, "intercept_error");
  close(fit.SlopeError, "slope_error");
  close(fit.Correlation, "correlation");
  close(fit.ResidualDeviation, "deviation");
  close(fit.MeanX, "mean_x");
  close(fit.MeanY, "mean_y");
  EXPECT_NEAR(fit.SlopeRatio, fit.Slope / fit.SlopeError, 1e-12);

  TrendTestSettings s = trendSettings();
  s.OutlierBandFactor = ref.number("band");
  s.MaxOutlierShare = ref.number("share");
  TrendTestResult r;
  ASSERT_TRUE(qxmath::PredictTrend(x.data(), y.data(), x.size(), ref.number("limit"), 1, s, r));
  EXPECT_EQ(r.Status, qxmath::kTrendCrossingComputed);
  close(r.Intercept, "trend_intercept");
  close(r.Slope, "trend_slope");
  close(r.Crossing, "crossing");

  std::vector<double> residual;
  // The residuals are those of the fit over all points, outliers included, and not of the line
  // that PredictTrend refitted.
  for (size_t i = 0; i < x.size(); ++i) residual.push_back(y[i] - (fit.Intercept + fit.Slope * x[i]));
  close(qxmath::RunsTest(residual.data(), residual.size(), 0), "runs_z");

  float r32 = 0;
  // This call takes and returns single precision, hence the much wider tolerance than for the
  // double results.
  ASSERT_EQ(qxmath::CorrelationCoefficient(ref.wave, ref.lines, r32), S_OK);
  EXPECT_NEAR(r32, ref.number("pearson"), 1e-4);
}

}  // namespace
