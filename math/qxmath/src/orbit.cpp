/*
 * Reduces two equally long signals, read as the x and y of a moving point, to the point's largest
 * distance from the origin, and finds the phase of a single signal against rotation marks. Both
 * orbit functions have WaveTimeWindow turn times into sample indices, scan that window once
 * comparing squared radii, and take the root of the largest at the end. The phase function uses no
 * time window: its marks lay out the revolutions, and each is correlated with one turn of a cosine
 * and a sine.
 */
#include "qxmath/orbit.h"

#include <cmath>

#include "qxmath/statistics.h"

namespace qxmath {

namespace {

bool sameCount(std::span<const float> x, std::span<const float> y) {
  return !x.empty() && x.data() && y.data() && x.size() == y.size();
}

}  // namespace

HRESULT CalculateOrbitDeviation(Flavour flavour, std::span<const float> x, std::span<const float> y, double dt,
                                double recordLength, double t1, double t2, OrbitDeviation& out) {
  if (!sameCount(x, y)) return E_INVALIDARG;
  int64_t first = 0, last = 0;
  if (HRESULT hr = WaveTimeWindow(flavour, static_cast<int64_t>(x.size()), dt, recordLength, t1, t2, first, last,
                                  flavour == Flavour::Qxe);
      FAILED(hr))
    return hr;
  const size_t i1 = static_cast<size_t>(first);
  // Qxe accepts an empty window: with dt = 1 in a long enough record, t1 = 1.2 and t2 = 1.8 give
  // first = 2 and last = 1. Seeding from sample first makes that sample alone the result.
  float r2 = x[i1] * x[i1] + y[i1] * y[i1], ax = std::fabs(x[i1]), ay = std::fabs(y[i1]);
  for (int64_t i = first + 1; i <= last; ++i) {
    const float xv = x[static_cast<size_t>(i)], yv = y[static_cast<size_t>(i)];
    const float v = xv * xv + yv * yv;
    if (v > r2) r2 = v;
    if (std::fabs(xv) > ax) ax = std::fabs(xv);
    if (std::fabs(yv) > ay) ay = std::fabs(yv);
  }
  out = {std::sqrt(r2), ax, ay};
  return S_OK;
}

HRESULT CalculateOrbitDeviationEx(std::span<const float> x, std::span<const float> y, double dt, double t1, double t2,
                                  OrbitDeviationEx& out) {
  out = OrbitDeviationEx{};
  if (!sameCount(x, y)) return E_INVALIDARG;
  int64_t first = 0, last = 0;
  if (HRESULT hr = WaveTimeWindow(Flavour::Qxe, static_cast<int64_t>(x.size()), dt, 0.0, t1, t2, first, last, true);
      FAILED(hr))
    return hr;
  // The extremes start at zero, so an empty window yields zeros and each range includes zero: x
  // between 2 and 5 gives rangeX = 5.
  float r2 = 0, angle = 0, ax = 0, ay = 0, xmax = 0, xmin = 0, ymax = 0, ymin = 0;
  for (int64_t i = first; i <= last; ++i) {
    const float xv = x[static_cast<size_t>(i)], yv = y[static_cast<size_t>(i)];
    if (std::fabs(xv) > ax) ax = std::fabs(xv);
    if (std::fabs(yv) > ay) ay = std::fabs(yv);
    const float v = xv * xv + yv * yv;
    // Strictly greater, so among equally distant samples the first one sets the angle.
    if (v > r2) {
      r2 = v;
      angle = static_cast<float>(std::atan2(static_cast<double>(yv), static_cast<double>(xv)) * 180.0 / M_PI);
    }
    if (xv > xmax) xmax = xv;
    if (xv < xmin) xmin = xv;
    if (yv > ymax) ymax = yv;
    if (yv < ymin) ymin = yv;
  }
  out.radius = std::sqrt(r2);
  out.angle = angle;
  out.deflectionX = ax;
  out.deflectionY = ay;
  out.rangeX = xmax - xmin;
  out.rangeY = ymax - ymin;
  out.rangeXY = std::sqrt(out.rangeX * out.rangeX + out.rangeY * out.rangeY);
  return S_OK;
}

HRESULT CalculateRotationPhase(std::span<const float> wave, float dt, std::span<const uint32_t> marks, float tickRate,
                               float minimum, float& phase) {
  if (wave.empty() || !wave.data() || !(dt >= kQxeMinimumDt) || !std::isfinite(dt) || marks.empty() ||
      !marks.data() || !(tickRate > 0.0f) || !std::isfinite(tickRate) || !(minimum >= 0.01f))
    return E_INVALIDARG;
  const int64_t n = static_cast<int64_t>(wave.size());
  // The last sample at or before time t, limited to the record (n - 1); computed in double so
  // that no tick count or rate overflows an integer.
  auto sampleAt = [&](double t) -> int64_t {
    const double q = std::floor(t / dt);
    if (!(q < static_cast<double>(n - 1))) return n - 1;
    return static_cast<int64_t>(q);
  };
  // marks[0] counts ticks from the start of the record to revolution 1; the later marks are
  // lengths of revolutions. At tickRate 1 and dt 0.5, marks {2, 4} start at sample 4 and end at
  // time 6.
  const float t0 = static_cast<float>(marks[0]) / tickRate;
  // Revolution 1 starts at floor(T0/dt); a start beyond the record ends the loop at once.
  const double start = std::floor(static_cast<double>(t0) / dt);
  int64_t previousEnd = start > static_cast<double>(n - 1) ? n - 1 : static_cast<int64_t>(start) - 1;
  if (!std::isfinite(t0)) previousEnd = n - 1;
  double previousT = t0, c = 0, s = 0;
  int64_t h = 0;
  constexpr double kTwoPi = 6.283185307179586;
  for (size_t r = 1; r < marks.size(); ++r) {
    if (previousEnd + 1 > n - 1) break;  // the next revolution would start beyond the record
    const double d = static_cast<double>(marks[r]) / tickRate;
    if (!(d > 0.0)) return E_INVALIDARG;
    const double t = previousT + d;
    const int64_t end = sampleAt(t);
    for (int64_t j = previousEnd + 1; j < end; ++j) {
      // Each revolution spans one full turn whatever its length, so revolutions of different speed
      // add up in the same sums.
      const double theta = (static_cast<double>(j) * dt - previousT) * kTwoPi / d;
      const double v = wave[static_cast<size_t>(j)];
      c += v * std::cos(theta);
      s += v * std::sin(theta);
      ++h;
    }
    previousEnd = end;
    previousT = t;
  }
  if (h > 0 && (c != 0.0 || s != 0.0)) {
    const double hd = static_cast<double>(h);
    // Adding 1 before scaling moves the result to 0 to 360 degrees: a cosine peaking at the mark
    // gives 180, one peaking a quarter turn later 270.
    phase = static_cast<float>((std::atan2(s / hd, c / hd) / M_PI + 1.0) * 180.0);
    return S_OK;
  }
  phase = 0.0f;
  return S_FALSE;
}

}  // namespace qxmath
