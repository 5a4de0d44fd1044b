// The prognosis by least squares. The log texts are written in the C locale whatever the
// process's locale is: floats as "%f" (six decimals), counts as unsigned decimals.
#include "lsalin.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qxmath/trend.h"

namespace lsalin {
namespace {

// Relative bound below which the residual deviation counts as zero. It is scaled by the larger of
// level and mean value, so it works for small and large quantities alike.
constexpr double kExactFit = 1e-14;
// Stands in the log for the crossing and the slope when the lines do not cross; no calculation
// uses it.
constexpr double kLogPlaceholder = -7777.77;

std::string f(double v) {
  // The longest double in this format has a sign, 309 digits, a point and six decimals, 317
  // characters in all, so the conversion cannot run out of room. It writes no terminator, hence
  // the end pointer.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  return std::string(buf, r.ptr);
}
std::string u(uint64_t v) { return std::to_string(v); }

// The texts are built only when there is a log.
#define LSALIN_LOG(text) \
  do {                   \
    if (log) *log << (text); \
  } while (0)

// The division is on integers, so fractions of a second are dropped before the conversion.
double seconds(int64_t ticks) { return static_cast<double>(ticks / kTicksPerSecond); }

}  // namespace

// The values go in by position and so depend on the order of the struct's fields.
void DefaultPrognosisSettings(PrognosisSettings& s) { s = {0.25, 0.8, 0.08, 3.0, 0.2, 6.0}; }

bool SafeDivide(double x, double a, double& q) { return qxmath::SafeDivide(x, a, q); }

bool FitLeastSquaresLine(const double* x, const double* y, uint32_t n, LineFit& fit, std::ostream* log) {
  if (n < 3) {
    LSALIN_LOG("Too few points (" + u(n) + " < 3)\n");
    return false;
  }
  qxmath::LineFitResult r;
  if (!qxmath::LineFit(x, y, n, r)) return false;  // all times equal
  fit = {r.Intercept, r.Slope, r.InterceptError, r.SlopeError, r.Correlation, r.ResidualDeviation,
         r.MeanX,     r.MeanY, r.SlopeRatio};
  return true;
}

// Fits twice: the first line serves to find outliers, the second is drawn through the points that
// remain and gives the result. Count and span are checked before each fit. The coefficients are
// stored before the last check, so result may be used only when true is returned.
bool FitLinearModel(const double* x, const double* y, uint32_t n, double level, double nominalSpan,
                    const LinearModelLimits& limits, LinearModelResult& result, std::ostream* log) {
  LSALIN_LOG("\nLinear model: " + u(n) + " points, Constant=" + f(level) + ", base_interval=" + f(nominalSpan) + "\n");
  auto tooFew = [&](uint32_t m) {
    if (m >= 3 && m >= limits.MinimumPoints) return false;
    LSALIN_LOG("Too few points (" + u(m) + " < max(3, " + u(limits.MinimumPoints) + "))\n");
    return true;
  };
  const double minSpan = nominalSpan * limits.SpanFraction;
  auto shortSpan = [&](const double* xs, uint32_t m) {
    // Taking only the first and last point is enough because the points come in time order. With a
    // nominal span of 0.5 and a fraction of 0.5, they must lie at least 0.25 apart.
    const double span = std::fabs(xs[0] - xs[m - 1]);
    if (!(span < minSpan)) return false;
    LSALIN_LOG("Linear model: bad data length (" + f(span) + " < " + f(minSpan) + ")\n");
    return true;
  };
  if (tooFew(n) || shortSpan(x, n)) return false;
  LineFit fit{};
  if (!FitLeastSquaresLine(x, y, n, fit, log)) {
    LSALIN_LOG("Linear model: linear Least Square Approximation failed\n");
    return false;
  }
  LSALIN_LOG("Linear model: s/Const = " + f(fit.s / level * 100) + "%\n");

  // The points used from here on: all of them, or those kept apart from the outliers.
  const double* ux = x;
  const double* uy = y;
  uint32_t m = n;
  std::vector<double> kept;
  const double threshold = fit.s * limits.DeviationMultiple;
  // For an exact fit the sieve is skipped: its threshold would be practically zero, and the strict
  // comparison would throw out good points. Otherwise, a deviation of 0.4 and a multiple of 3 drop
  // points lying 1.2 or more off the line.
  if (fit.s > kExactFit * std::max(std::fabs(level), std::fabs(fit.MeanY))) {
    // One buffer holds the kept x in its first half and the kept y in its second. It is sized
    // once, so the pointers into it stay valid.
    kept.resize(size_t{n} * 2);
    double* kx = kept.data();
    double* ky = kx + n;
    m = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (std::fabs(fit.a0 + fit.a1 * x[i] - y[i]) < threshold) {
        kx[m] = x[i];
        ky[m++] = y[i];
      }
    }
    const uint32_t discarded = n - m;
    LSALIN_LOG("Linear model: discarded " + u(discarded) + " points, " + u(m) + " left\n");
    // Of 10 points with a fraction of 0.2, two may go; a third makes the fit fail.
    if (discarded > n * limits.DiscardFraction || m < 3) {
      LSALIN_LOG("Linear model: discarded to many (" + u(discarded) + " of " + u(n) + ") points or to few (" +
                 u(m) + ") left\n");
      return false;
    }
    ux = kx;
    uy = ky;
  }
  if (tooFew(m)) return false;
  LSALIN_LOG("Linear model: actual period: " + f(ux[0] - ux[m - 1]) + ", nominal: " + f(nominalSpan) + "\n");
  // The sieve may have removed points at the ends, so the span is measured again.
  if (shortSpan(ux, m)) return false;
  if (!FitLeastSquaresLine(ux, uy, m, fit, log)) {
    LSALIN_LOG("linear Least Square Approximation failed\n");
    return false;
  }
  LSALIN_LOG("Linear model: s/Const = " + f(fit.s / level * 100) + "%\n");
  result.a0 = fit.a0;
  result.a1 = fit.a1;
  // Written as a negated comparison so that a NaN deviation is refused too.
  if (!(limits.ResidualFraction * level >= std::fabs(fit.s))) {
    LSALIN_LOG("Linear model: bad deviation (" + f(std::fabs(fit.s)) + " > " + f(limits.ResidualFraction * level) +
                 ")\n");
    return false;
  }
  double q = 0;
  // Solves a0 + a1 * X = level. With a0 = 5, a1 = 10 and level 8, X is 0.3 base intervals after
  // the reference; a refused division means the lines never meet.
  if (SafeDivide(level - fit.a0, fit.a1, q)) {
    result.Kind = kLinesCross;
    result.X = q;
    LSALIN_LOG("Linear model result: lines cross at " + f(q) + ", a1=" + f(fit.a1) + "\n");
  } else {
    result.Kind = kLinesDoNotCross;
    LSALIN_LOG("Linear model result: lines do not cross\n");
  }
  return true;
}

// Turns the crossing into ticks from the reference, where x is 0 and a0 is the fitted value. The
// order of the cases matters: a level already reached gives 0 whatever the slope, and only then
// does a flat or falling line mean no forecast (-1). Windows above 2 are refused because they
// index kWindows.
bool EvaluateModelResult(const LinearModelResult& model, double level, double baseSeconds, uint32_t window,
                         double horizonFactor, MachAlrm_Progn_single_res& out) {
  if (model.Kind == kLinesDoNotCross) {
    out = {false, -1};
    return true;
  }
  if (model.Kind != kLinesCross || window > 2) return false;
  if (model.a0 >= level) {
    out = {true, 0};
  } else if (model.a1 <= 0) {
    out = {false, -1};
  } else if (model.X < 0) {
    out = {true, 0};
  } else if (std::fabs(model.X * baseSeconds) > kLongestForecast) {
    out = {false, -1};
  } else {
    out.Ticks = static_cast<int64_t>(model.X * baseSeconds * kTicksPerSecond);
    // The flag marks a crossing near enough for its window to support. A window of 0.25 base
    // intervals and a factor of 2 accept X up to 0.5.
    out.Flag = model.X <= horizonFactor * seconds(kWindows[window]) / baseSeconds;
  }
  return true;
}

// Here a is the earliest crossing of all and b the earliest flagged one, which becomes Second. If
// they agree, First is the same time. Otherwise First falls back to a horizon earlier than a,
// tried from window 2 downwards: with horizons of 30, 90 and 180 days and an unflagged crossing at
// 100, First is 90. Without any crossing First is the horizon of window 2; if no horizon lies
// before a, it is a itself.
void CombinePrognoses(MachAlrm_Progn_res& out, const PrognosisSettings& settings,
                      const MachAlrm_Progn_single_res* results, uint32_t count, std::ostream* log) {
  int64_t a = -1, b = -1;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t t = results[i].Ticks;
    if (t == -1) continue;
    if (a == -1 || t < a) a = t;
    if (results[i].Flag && (b == -1 || t < b)) b = t;
  }
  out.Second = b;
  if (a != -1 && a == b) {
    out.First = a;
  } else {
    out.First = a;
    for (int k = 2; k >= 0; --k) {
      const int64_t horizon =
          static_cast<int64_t>(seconds(kWindows[k]) * settings.HorizonFactor) * kTicksPerSecond;
      if (a == -1 || horizon < a) {
        out.First = horizon;
        break;
      }
    }
  }
  LSALIN_LOG("combine result: " + u(static_cast<uint64_t>(a)) + ", " + u(static_cast<uint64_t>(b)) + "\n");
}

// Expects times and values newest first. Fits one line for each of three windows and combines the
// outcomes; out is written only when true is returned.
bool BuildPrognosis(const PrognosisSettings& settings, int64_t referenceTime, double level, const int64_t* times,
                    const double* values, uint32_t count, MachAlrm_Progn_res& out, std::ostream* log) {
  if (count < 3 || !times || !values) return false;
  const double baseSeconds = seconds(kBaseInterval);
  if (baseSeconds < 1.0) {
    LSALIN_LOG("Prognoser: time interval too short\n");
    return false;
  }
  std::vector<double> x(count);
  // Time becomes a negative age in base intervals: the reference is 0, and a point half an
  // interval earlier is -0.5.
  for (uint32_t i = 0; i < count; ++i) x[i] = -seconds(referenceTime - times[i]) / baseSeconds;
  const LinearModelLimits limits{settings.SpanFraction, settings.DiscardFraction, settings.DeviationMultiple,
                                 settings.ResidualFraction, static_cast<uint32_t>(settings.MinimumPoints)};
  std::vector<MachAlrm_Progn_single_res> results;
  // The newest point is always included, and j is not reset, so each window extends the run of the
  // one before. Ages of 0, 10 and 40 days give two points for a window of 30 days and three for
  // one of 90.
  uint32_t j = 1;
  for (uint32_t k = 0; k < 3; ++k) {
    while (j < count && referenceTime - times[j] <= kWindows[k]) ++j;
    LSALIN_LOG("\nPrognoser: building prognose for " + u(static_cast<uint64_t>(kWindows[k] / kTicksPerDay)) +
                 " days\n");
    const double nominalSpan = seconds(kWindows[k]) / baseSeconds;
    LinearModelResult model;
    // A window without a usable fit drops out, and the others still count.
    if (!FitLinearModel(x.data(), values, j, level, nominalSpan, limits, model, log)) continue;
    const bool cross = model.Kind == kLinesCross;
    LSALIN_LOG("Prognoser: have prognose: " + u(static_cast<uint32_t>(model.Kind)) + ", date " +
                 f(cross ? model.X : kLogPlaceholder) + ", a1 = " + f(cross ? model.a1 : kLogPlaceholder) + "\n");
    MachAlrm_Progn_single_res one{false, 0};
    if (EvaluateModelResult(model, level, baseSeconds, k, settings.HorizonFactor, one)) results.push_back(one);
  }
  // Empty means that no window gave a usable fit. A fit whose line never reaches the level is a
  // result too, so it still leads to a combined prognosis.
  if (results.empty()) {
    LSALIN_LOG("Prognoser: there were no valid prognoses\n");
    return false;
  }
  CombinePrognoses(out, settings, results.data(), static_cast<uint32_t>(results.size()), log);
  return true;
}

}  // namespace lsalin
