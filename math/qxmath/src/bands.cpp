/*
 * Measures bands and single peaks in a magnitude spectrum. One band value is the root of the
 * summed squares between two frequencies, the other the root mean square of the lines around an
 * index, and both draw on the same double-precision sum. Peak refinement finds the largest line
 * near a frequency, estimates from its two neighbours how far the true peak lies between lines,
 * and passes that offset on to correct the frequency and the amplitude. The functions share no
 * state, and the flavour decides line spacing, index base and which arguments are refused.
 */
#include "qxmath/bands.h"

#include <cmath>

#include "edgeindex.h"

namespace qxmath {

namespace {

// Sum of squares of x[first .. last], four running sums in double.
double bandSumOfSquares(const float* x, int64_t first, int64_t last) {
  double a[4] = {};
  int64_t i = first;
  // last is inclusive: for 0 .. 5 one block takes 0 .. 3 and the loop below adds 4 and 5.
  for (; i + 3 <= last; i += 4)
    for (int k = 0; k < 4; ++k) {
      // Widening before the multiplication keeps the square of a large float from overflowing.
      const double v = x[i + k];
      a[k] += v * v;
    }
  double s = (a[0] + a[1]) + (a[2] + a[3]);
  for (; i <= last; ++i) s += static_cast<double>(x[i]) * x[i];
  return s;
}

// A finite quotient as an integer, limited to +-2^53 so that later sums cannot overflow.
int64_t boundedInteger(double q) {
  // q must not be NaN, because both comparisons would let it through to the cast.
  constexpr double kLimit = 9007199254740992.0;
  if (q > kLimit) return static_cast<int64_t>(kLimit);
  if (q < -kLimit) return -static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(q);
}

}  // namespace

HRESULT CalculateSpectrumBand(Flavour flavour, std::span<const float> lines, const SpectrumLineModel& s,
                              float fLower, float fUpper, float& out) {
  const int64_t l = s.Lines;
  const float fmax = s.HighFrequency, fmin = s.LowFrequency;
  if (!lines.data() || l < 1 || !std::isfinite(fmax) || !std::isfinite(fmin) || fmin < 0.0f || fmax < fmin ||
      fmax <= 0.0f || std::isnan(fLower) || std::isnan(fUpper))
    return E_INVALIDARG;
  double q1, q2;
  if (flavour == Flavour::Qxe) {
    if (lines.size() < static_cast<uint64_t>(l) || fLower > fUpper) return E_INVALIDARG;
    const float df = fmax / static_cast<float>(l);
    q1 = detail::EdgeCeil(fLower / df);
    q2 = detail::EdgeFloor(fUpper / df);
  } else {
    if (lines.size() != static_cast<uint64_t>(l)) return E_INVALIDARG;
    const double df = static_cast<double>(fmax) / static_cast<double>(l);
    q1 = detail::EdgeCeil(fLower / df);
    q2 = detail::EdgeFloor(fUpper / df);
    if (q1 > q2) return E_INVALIDARG;
  }
  bool clipped = false;
  if (q1 < 1.0) {
    q1 = 1.0;
    clipped = true;
  }
  if (q2 > static_cast<double>(l)) {
    q2 = static_cast<double>(l);
    clipped = true;
  }
  if (q1 > q2) return E_INVALIDARG;  // no line in the band
  const int64_t n1 = static_cast<int64_t>(q1), n2 = static_cast<int64_t>(q2);
  out = static_cast<float>(std::sqrt(bandSumOfSquares(lines.data(), n1 - 1, n2 - 1)));
  // out is valid with S_FALSE too; the code only tells a ZeltDict caller that the band was cut to
  // the spectrum.
  return clipped && flavour == Flavour::ZeltDict ? S_FALSE : S_OK;
}

HRESULT DefineSpectrumBand(Flavour flavour, std::span<const float> lines, int64_t centre, int64_t halfWidth,
                           float& out) {
  const int64_t count = static_cast<int64_t>(lines.size());
  if (!lines.data() || centre < 0 || halfWidth < 0) return E_INVALIDARG;
  // Qxe accepts centre == count: with 400 lines, centre 400 and halfWidth 2, indices 398 .. 399
  // are averaged.
  if (flavour == Flavour::Qxe ? (halfWidth == 0 || centre > count) : centre >= count) return E_INVALIDARG;
  // centre and halfWidth come from 32-bit arguments, so the sums stay in range.
  const int64_t first = centre - halfWidth < 0 ? 0 : centre - halfWidth;
  const int64_t last = centre + halfWidth > count - 1 ? count - 1 : centre + halfWidth;
  if (last < first) return E_INVALIDARG;
  // The divisor is the number of lines left after clipping, not 2 * halfWidth + 1.
  out = static_cast<float>(
      std::sqrt(bandSumOfSquares(lines.data(), first, last) / static_cast<double>(last - first + 1)));
  return S_OK;
}

PeakEstimate EstimatePeakOffset(uint32_t windowType, double r, double u, double v) {
  PeakEstimate e;
  if (windowType == 1) {
    if (u > v) {
      e.delta1 = u / (r + u);
      e.delta2 = v / (r - v);
    } else {
      e.delta1 = -v / (r + v);
      e.delta2 = -u / (r - u);
    }
  } else {
    if (u > v) {
      // A neighbour of half the peak means offset 0 here; r = 1 and u = 0.8 give delta1 = 0.6/1.8
      // = 1/3.
      e.delta1 = (2 * u - r) / (r + u);
      e.delta2 = (r - 2 * v) / (r + v);
    } else {
      e.delta1 = -(2 * v - r) / (r + v);
      e.delta2 = -(r - 2 * u) / (r + u);
    }
  }
  e.accepted = AcceptPeakOffsets(windowType, e.delta1, e.delta2);
  return e;
}

bool AcceptPeakOffsets(uint32_t windowType, double delta1, double delta2) {
  const double gap = std::fabs(delta1 - delta2);
  if (windowType == 1) return gap <= 0.5;
  return gap >= 0.1;  // the Hann rule rejects estimates that agree closer than 0.1
}

double PeakAmplitude(uint32_t windowType, double r, double delta) {
  constexpr double kPi = 3.141592653589793;
  const double a = kPi * delta;
  // Undoes the sin(a)/a loss of a peak between lines: offset 0.5 raises r by pi/2. Near 0 the
  // quotient would become 0/0, so r is returned as it is.
  if (windowType == 1) return std::fabs(a) < 0.0001 ? r : r * a / std::sin(a);
  // At offset 0 the line carries the window's mean weight, 0.5 times its correction sqrt(8/3).
  if (std::fabs(a) < 0.0001) return r / (0.5 * std::sqrt(8.0 / 3.0));
  return r / (std::sqrt(8.0 / 3.0) * std::sin(a) * (1 / (2 * a) - 1 / (4 * (a + kPi)) - 1 / (4 * (a - kPi))));
}

// frequency and amplitude are written only with S_OK; a refused or unusable peak leaves both
// untouched.
HRESULT RefinePeak(Flavour flavour, std::span<const float> lines, const SpectrumLineModel& s, float f,
                   int64_t halfWidth, float& frequency, float& amplitude) {
  const int64_t count = static_cast<int64_t>(lines.size());
  if (!lines.data() || count < 1 || !(f >= 0.0f) || halfWidth <= 0 || (s.WindowType != 1 && s.WindowType != 2) ||
      s.Lines <= 0 || !std::isfinite(s.HighFrequency) || !std::isfinite(s.LowFrequency))
    return E_INVALIDARG;
  const double fmax = s.HighFrequency, fmin = s.LowFrequency;
  int64_t l = s.Lines;
  double df, t, m, c;
  if (flavour == Flavour::Qxe) {
    const float fdf = s.HighFrequency / static_cast<float>(l);
    if (!(fdf > 0.0f) || !std::isfinite(fdf)) return E_INVALIDARG;
    df = fdf;
    // Adding 0.49 before truncating rounds to the nearest line, with an exact half going down: 2.5
    // gives 2, 2.6 gives 3.
    t = std::trunc(s.LowFrequency / fdf + 0.49f);
    m = std::trunc(s.HighFrequency / fdf + 0.49f);
    c = std::trunc(f / fdf + 0.49f);
  } else {
    auto model = [&](int64_t lines) {
      df = (fmax - fmin) / static_cast<double>(lines - 1);
      t = std::trunc(fmin / df + 0.49);
      return lines > 1 && df > 0.0 && std::isfinite(df) && std::isfinite(t);
    };
    if (!model(l)) return E_INVALIDARG;
    if (count != l) {
      const int64_t shift = boundedInteger(t);
      l = count + shift - (shift != 0 ? 1 : 0);
      if (!model(l)) return E_INVALIDARG;
    }
    m = std::trunc(fmax / df + 0.49);
    c = std::trunc(f / df + 0.49);
  }
  if (!std::isfinite(t) || !std::isfinite(m) || !std::isfinite(c)) return E_INVALIDARG;
  const int64_t ti = boundedInteger(t), mi = boundedInteger(m), ci = boundedInteger(c);
  auto clip = [&](int64_t v) { return (v < mi ? v : mi) <= ti ? ti : (v >= mi ? mi : v); };
  // The line number of array index 0: a Qxe spectrum holds line n (at n * df) at index n - 1, the
  // ZeltDict model puts index j at Fmin + j * df.
  const int64_t base = flavour == Flavour::Qxe ? 1 : ti;
  int64_t lo = clip(ci - halfWidth) - base, hi = clip(ci + halfWidth) - base;
  // The search stays inside the array.
  if (lo < 0) lo = 0;
  if (hi > count - 1) hi = count - 1;
  if (lo > hi) return S_FALSE;
  int64_t j = lo;
  for (int64_t i = lo + 1; i <= hi; ++i)
    if (lines[static_cast<size_t>(i)] > lines[static_cast<size_t>(j)]) j = i;
  // Both neighbours are needed. A Qxe array may be longer than Lines, so the last line of the
  // spectrum is tested separately from the last element.
  if (j == 0 || j == count - 1 || j == l - 1) return S_FALSE;
  const double r = lines[static_cast<size_t>(j)], u = lines[static_cast<size_t>(j + 1)],
               v = lines[static_cast<size_t>(j - 1)];
  // The largest line can sit at the edge of the search range with a higher one just outside. The
  // strict test refuses that, plateaus and NaN, and keeps r - u and r - v above 0 for the
  // divisions.
  if (!(r > u && r > v)) return S_FALSE;
  const PeakEstimate e = EstimatePeakOffset(s.WindowType, r, u, v);
  if (!e.accepted) return S_FALSE;
  const double delta = (e.delta1 + e.delta2) / 2;
  const double origin = flavour == Flavour::Qxe ? df : fmin;
  // For Qxe with df = 2.5, j = 3 and delta = 0.2 this is 2.5 + 3.2 * 2.5 = 10.5 Hz.
  frequency = static_cast<float>(origin + (static_cast<double>(j) + delta) * df);
  amplitude = static_cast<float>(PeakAmplitude(s.WindowType, r, delta));
  return S_OK;
}

}  // namespace qxmath
