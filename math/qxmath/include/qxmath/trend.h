// Statistics of trend data: the least-squares straight line with its error figures, the
// prediction of when a trend reaches a limit (outliers dropped, line fitted again), the runs test
// of values against a reference, and the correlation coefficient of two series. The line fit and
// the prediction work in double precision, the correlation in single precision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "qx/hresult.h"

namespace qxmath {

// The fitted line y = Intercept + Slope * x and its error figures (nine doubles, in this order).
struct LineFitResult {
  double Intercept = 0;
  double Slope = 0;
  double InterceptError = 0;
  double SlopeError = 0;
  double Correlation = 0;        // |r|
  double ResidualDeviation = 0;  // s = sqrt(|Syy - Sxy b| / (n - 2))
  double MeanX = 0;
  double MeanY = 0;
  double SlopeRatio = 0;         // Slope / SlopeError, NaN when that division is out of range
};
static_assert(sizeof(LineFitResult) == 72);

struct TrendTestSettings {
  double MinSpanFactor = 0;       // the times must span at least MinSpanFactor * spanUnit
  double MaxOutlierShare = 0;     // at most n * MaxOutlierShare points may be dropped
  double OutlierBandFactor = 0;   // a point is kept when its residual is below this times s
  double MaxDeviationFactor = 0;  // the refitted s must not exceed this times the limit
  uint32_t MinPoints = 0;
};
static_assert(sizeof(TrendTestSettings) == 40);

inline constexpr int32_t kTrendCrossingComputed = 1;
inline constexpr int32_t kTrendCrossingUndefined = 2;

struct TrendTestResult {
  int32_t Status = 0;   // kTrendCrossingComputed or kTrendCrossingUndefined
  double Crossing = 0;  // the time at which the line reaches the limit
  double Intercept = 0;
  double Slope = 0;
};
static_assert(sizeof(TrendTestResult) == 32 && offsetof(TrendTestResult, Crossing) == 8);

// p / q when the binary exponents of p and q (as frexp gives them) differ by -1019 .. 1022 and
// q is not 0; otherwise a quiet NaN and false.
bool SafeDivide(double p, double q, double& out);

// The least-squares line of n points (sums in blocks of four, then the rest). False with the
// result untouched for n < 3, null arrays and points whose x are all equal (Sxx = 0).
bool LineFit(const double* x, const double* y, size_t n, LineFitResult& result);

// The time at which the trend of the points (x times, y values) reaches limit: a first fit, the
// points whose residual lies outside OutlierBandFactor * s dropped (unless the fit is nearly
// exact), a second fit whose line is written to the result, and its crossing of the limit.
// False when no prediction was made; the result then holds the line when the refusal came after
// the second fit, else nothing new.
bool PredictTrend(const double* x, const double* y, size_t n, double limit, double spanUnit,
                  const TrendTestSettings& settings, TrendTestResult& result);

// The Wald-Wolfowitz runs statistic z of the values above (value - reference > 0) and not above
// the reference. A quiet NaN for fewer than two values, null values, or all values on one side
// (the variance of the run count is 0).
double RunsTest(const double* values, size_t n, double reference);

// Pearson's r of two series by running means in single precision. E_INVALIDARG for series of
// different counts or fewer than two values; S_FALSE with r untouched when either is constant.
// r never leaves -1 .. 1.
HRESULT CorrelationCoefficient(std::span<const float> x, std::span<const float> y, float& r);

}  // namespace qxmath
