// Line fit, trend prediction, runs test and correlation.
#include "qxmath/trend.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace qxmath {

namespace {

constexpr double kTrendNaN = std::numeric_limits<double>::quiet_NaN();

// Sum of f(i) over 0 .. n-1: four running sums over blocks of four, then the remainder.
template <typename F>
double trendBlockSum(size_t n, F&& f) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += f(i);
    s1 += f(i + 1);
    s2 += f(i + 2);
    s3 += f(i + 3);
  }
  double s = (s0 + s1) + (s2 + s3);
  for (; i < n; ++i) s += f(i);
  return s;
}

// The trend checks on a series: enough points and a long enough span of times.
bool trendSeriesUsable(const double* x, size_t n, double spanUnit, const TrendTestSettings& settings) {
  if (n < 3 || n < settings.MinPoints) return false;
  // A NaN span compares false and so passes here, as the comparison is written.
  return !(std::fabs(x[0] - x[n - 1]) < settings.MinSpanFactor * spanUnit);
}

}  // namespace

bool SafeDivide(double p, double q, double& out) {
  if (q == 0) {
    out = kTrendNaN;
    return false;
  }
  int ep = 0, eq = 0;
  std::frexp(p, &ep);
  std::frexp(q, &eq);
  const int d = ep - eq;
  if (d < -1019 || d > 1022) {
    out = kTrendNaN;
    return false;
  }
  out = p / q;
  return true;
}

bool LineFit(const double* x, const double* y, size_t n, LineFitResult& result) {
  if (!x || !y || n < 3) return false;
  const double dn = static_cast<double>(n);
  const double mx = trendBlockSum(n, [&](size_t i) { return x[i]; }) / dn;
  const double my = trendBlockSum(n, [&](size_t i) { return y[i]; }) / dn;
  const double sxx = trendBlockSum(n, [&](size_t i) { return (x[i] - mx) * (x[i] - mx); });
  const double syy = trendBlockSum(n, [&](size_t i) { return (y[i] - my) * (y[i] - my); });
  const double sxy = trendBlockSum(n, [&](size_t i) { return (x[i] - mx) * (y[i] - my); });
  // All x equal: no line can be fitted (its slope would be a division by zero).
  if (sxx == 0) return false;
  const double b = sxy / sxx;
  const double a = my - mx * b;
  const double s = std::sqrt(std::fabs(syy - sxy * b) / (dn - 2));
  LineFitResult r;
  r.Intercept = a;
  r.Slope = b;
  r.InterceptError = s * std::sqrt(mx * mx / sxx + 1 / dn);
  r.SlopeError = s / std::sqrt(sxx);
  // At most 1: the sums round apart, so Sxy² can pass Sxx·Syy by a unit of the last place.
  const double c = sxx * syy == 0 ? 0 : std::sqrt(sxy * sxy / (sxx * syy));
  r.Correlation = c > 1 ? 1 : c;  // NaN stays NaN
  r.ResidualDeviation = s;
  r.MeanX = mx;
  r.MeanY = my;
  SafeDivide(b, r.SlopeError, r.SlopeRatio);
  result = r;
  return true;
}

bool PredictTrend(const double* x, const double* y, size_t n, double limit, double spanUnit,
                  const TrendTestSettings& settings, TrendTestResult& result) {
  if (!x || !y || !trendSeriesUsable(x, n, spanUnit, settings)) return false;
  LineFitResult first;
  if (!LineFit(x, y, n, first)) return false;
  std::vector<double> keptX, keptY;
  const double* px = x;
  const double* py = y;
  size_t m = n;
  if (first.ResidualDeviation > 1e-14 * std::max(std::fabs(limit), std::fabs(first.MeanY))) {
    try {
      keptX.reserve(n);
      keptY.reserve(n);
    } catch (const std::bad_alloc&) {
      return false;
    }
    const double band = settings.OutlierBandFactor * first.ResidualDeviation;
    for (size_t i = 0; i < n; ++i) {
      if (std::fabs(x[i] * first.Slope + first.Intercept - y[i]) < band) {
        keptX.push_back(x[i]);
        keptY.push_back(y[i]);
      }
    }
    const size_t outliers = n - keptX.size();
    if (static_cast<double>(outliers) > static_cast<double>(n) * settings.MaxOutlierShare || keptX.size() < 3)
      return false;
    px = keptX.data();
    py = keptY.data();
    m = keptX.size();
  }
  if (!trendSeriesUsable(px, m, spanUnit, settings)) return false;
  LineFitResult second;
  if (!LineFit(px, py, m, second)) return false;
  result.Slope = second.Slope;
  result.Intercept = second.Intercept;
  if (second.ResidualDeviation > settings.MaxDeviationFactor * limit) return false;
  result.Status = SafeDivide(limit - second.Intercept, second.Slope, result.Crossing) ? kTrendCrossingComputed
                                                                                      : kTrendCrossingUndefined;
  return true;
}

double RunsTest(const double* values, size_t n, double reference) {
  if (!values || n < 2) return kTrendNaN;
  double above = 0, below = 0, runs = 0;
  bool previous = false;
  for (size_t i = 0; i < n; ++i) {
    const bool up = values[i] - reference > 0;
    (up ? above : below) += 1;
    if (i == 0 || up != previous) runs += 1;
    previous = up;
  }
  const double dn = static_cast<double>(n);
  const double p = 2 * above * below;
  const double mu = p / dn + 1;
  const double variance = p * (p - dn) / (dn * dn * (dn - 1));
  if (!(variance > 0)) return kTrendNaN;
  return (runs - mu) / std::sqrt(variance);
}

HRESULT CorrelationCoefficient(std::span<const float> x, std::span<const float> y, float& r) {
  if (x.size() != y.size() || x.size() < 2 || !x.data() || !y.data()) return E_INVALIDARG;
  float mx = x[0], my = y[0], sxx = 0, syy = 0, sxy = 0;
  for (size_t k = 1; k < x.size(); ++k) {
    const float i = static_cast<float>(k + 1);
    const float dx = x[k] - mx;
    const float dy = y[k] - my;
    mx += dx / i;
    my += dy / i;
    const float w = (i - 1) / i;
    sxy += w * dx * dy;
    sxx += w * dx * dx;
    syy += w * dy * dy;
  }
  if (sxx == 0 || syy == 0) return S_FALSE;
  // The root of the product in double (exact for a series against itself), kept within -1 .. 1:
  // the three sums round apart, so |sxy| may pass the root by a unit of the last place.
  const double q = static_cast<double>(sxy) / std::sqrt(static_cast<double>(sxx) * static_cast<double>(syy));
  r = static_cast<float>(std::clamp(q, -1.0, 1.0));
  return S_OK;
}

}  // namespace qxmath
