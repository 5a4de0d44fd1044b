#include "qxmath/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "edgeindex.h"

namespace qxmath {

namespace {

// Sums over blocks of four samples, one running sum per position in the block, then the rest.
struct PowerSums {
  double s1 = 0, s2 = 0;
};

double blockSum(const float* x, size_t n) {
  double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    a0 += x[i];
    a1 += x[i + 1];
    a2 += x[i + 2];
    a3 += x[i + 3];
  }
  double s = (a0 + a1) + (a2 + a3);
  for (; i < n; ++i) s += x[i];
  return s;
}

double blockSumOfSquares(const float* x, size_t n) {
  double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const double x0 = x[i], x1 = x[i + 1], x2 = x[i + 2], x3 = x[i + 3];
    a0 += x0 * x0;
    a1 += x1 * x1;
    a2 += x2 * x2;
    a3 += x3 * x3;
  }
  double s = (a0 + a1) + (a2 + a3);
  for (; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return s;
}

// The sum for the mean removal, without a conversion a sample: four registers of four
// single-precision lanes add up blocks of 1,024 samples (64 a lane), and each block's total joins a
// double-precision sum. A lane sums few enough samples for its rounding to stay far below what the
// mean needs. The lanes are written as vectors: the compiler does not reorder a float sum itself.
using CentringLanes = float __attribute__((vector_size(16)));

CentringLanes centringLoad(const float* p) {
  CentringLanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

double centringSum(const float* x, size_t n) {
  constexpr size_t kStep = 16, kBlock = 1024;
  double total = 0;
  size_t i = 0;
  while (i + kStep <= n) {
    CentringLanes a = {}, b = {}, c = {}, d = {};
    const size_t end = i + std::min(kBlock, (n - i) / kStep * kStep);
    for (; i < end; i += kStep) {
      a += centringLoad(x + i);
      b += centringLoad(x + i + 4);
      c += centringLoad(x + i + 8);
      d += centringLoad(x + i + 12);
    }
    const CentringLanes s = (a + b) + (c + d);
    total += static_cast<double>((s[0] + s[1]) + (s[2] + s[3]));
  }
  for (; i < n; ++i) total += x[i];
  return total;
}

// Central moments m2, m3, m4 (sums, not yet divided by n) about mu.
void centralSums(const float* x, size_t n, double mu, double& m2, double& m3, double& m4) {
  double b2[4] = {}, b3[4] = {}, b4[4] = {};
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (size_t k = 0; k < 4; ++k) {
      const double d = x[i + k] - mu, d2 = d * d;
      b2[k] += d2;
      b3[k] += d2 * d;
      b4[k] += d2 * d2;
    }
  m2 = (b2[0] + b2[1]) + (b2[2] + b2[3]);
  m3 = (b3[0] + b3[1]) + (b3[2] + b3[3]);
  m4 = (b4[0] + b4[1]) + (b4[2] + b4[3]);
  for (; i < n; ++i) {
    const double d = x[i] - mu, d2 = d * d;
    m2 += d2;
    m3 += d2 * d;
    m4 += d2 * d2;
  }
}

// Smallest and largest sample; nan tells whether any sample was NaN (comparisons skip them).
void extremes(const float* x, size_t n, float& lo, float& hi, bool& nan) {
  float mn[4], mx[4];
  bool bad[4] = {};
  for (size_t k = 0; k < 4; ++k) mn[k] = mx[k] = x[0];
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (size_t k = 0; k < 4; ++k) {
      const float v = x[i + k];
      mn[k] = v < mn[k] ? v : mn[k];
      mx[k] = v > mx[k] ? v : mx[k];
      bad[k] |= v != v;
    }
  lo = std::min({mn[0], mn[1], mn[2], mn[3]});
  hi = std::max({mx[0], mx[1], mx[2], mx[3]});
  nan = bad[0] || bad[1] || bad[2] || bad[3];
  for (; i < n; ++i) {
    const float v = x[i];
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
    nan |= v != v;
  }
}

float peakOf(const float* x, size_t n) {
  float lo, hi;
  bool nan;
  extremes(x, n, lo, hi, nan);
  if (nan) return std::numeric_limits<float>::quiet_NaN();
  return std::max(std::fabs(lo), std::fabs(hi));
}

float statistic(const float* x, size_t n, WaveStatistic what) {
  const double count = static_cast<double>(n);
  switch (what) {
    case WaveStatistic::Rms:
      return static_cast<float>(std::sqrt(blockSumOfSquares(x, n) / count));
    case WaveStatistic::Peak:
      return peakOf(x, n);
    case WaveStatistic::PeakToPeak: {
      float lo, hi;
      bool nan;
      extremes(x, n, lo, hi, nan);
      return nan ? std::numeric_limits<float>::quiet_NaN() : hi - lo;
    }
    case WaveStatistic::Crest: {
      const double rms = std::sqrt(blockSumOfSquares(x, n) / count);
      const float peak = peakOf(x, n);
      if (rms <= 0.0) return 0.0f;
      return static_cast<float>(peak / rms);
    }
    case WaveStatistic::Kurtosis:
    case WaveStatistic::Skewness: {
      const double mu = blockSum(x, n) / count;
      double m2, m3, m4;
      centralSums(x, n, mu, m2, m3, m4);
      m2 /= count;
      m3 /= count;
      m4 /= count;
      if (what == WaveStatistic::Kurtosis) return m2 <= 0.0 ? -3.0f : static_cast<float>(m4 / (m2 * m2) - 3.0);
      return m2 <= 0.0 ? 0.0f : static_cast<float>(m3 / (std::sqrt(m2) * m2));
    }
    case WaveStatistic::Mean:
      return static_cast<float>(blockSum(x, n) / count);
  }
  return std::numeric_limits<float>::quiet_NaN();
}

// ceil or floor of q limited to [lo, hi]; q is finite.
int64_t windowIndex(double q, bool up, int64_t hi) {
  q = up ? detail::EdgeCeil(q) : detail::EdgeFloor(q);
  if (q < -1.0) return -1;
  if (q > static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(q);
}

}  // namespace

HRESULT WaveTimeWindow(Flavour flavour, int64_t samples, double dt, double recordLength, double t1, double t2,
                       int64_t& first, int64_t& last, bool allowEmpty) {
  if (samples < 1 || !std::isfinite(dt) || dt <= 0.0 || std::isnan(t1) || std::isnan(t2)) return E_INVALIDARG;
  double q1, q2;
  if (flavour == Flavour::Qxe) {
    const float fdt = static_cast<float>(dt);
    if (fdt < kQxeMinimumDt || t1 < 0.0 || t2 < t1) return E_INVALIDARG;
    q1 = static_cast<float>(t1) / fdt;
    q2 = static_cast<float>(t2) / fdt;
  } else {
    if (std::isnan(recordLength)) return E_INVALIDARG;
    if (t1 <= 0.0) t1 = 0.0;
    if (t2 >= recordLength) t2 = recordLength;
    if (t2 <= t1) return E_INVALIDARG;
    q1 = t1 / dt;
    q2 = t2 / dt;
  }
  if (std::isnan(q1) || std::isnan(q2)) return E_INVALIDARG;
  first = windowIndex(q1, true, samples - 1);
  last = windowIndex(q2, false, samples - 1);
  if (first < 0 || (last < first && !allowEmpty)) return E_INVALIDARG;
  // A window that starts after the last sample holds none, though both ends are limited to it
  // (ZeltDict: between the last sample and a longer record length T).
  if (!allowEmpty && detail::EdgeCeil(q1) > static_cast<double>(samples - 1))
    return E_INVALIDARG;
  return S_OK;
}

HRESULT CalculateWaveStatistic(std::span<const float> wave, WaveStatistic what, float& out) {
  if (wave.empty() || !wave.data()) return E_INVALIDARG;
  out = statistic(wave.data(), wave.size(), what);
  return S_OK;
}

HRESULT CalculateWaveStatistic(Flavour flavour, std::span<const float> wave, double dt, double recordLength,
                               double t1, double t2, WaveStatistic what, float& out) {
  if (wave.empty() || !wave.data()) return E_INVALIDARG;
  int64_t first = 0, last = 0;
  if (HRESULT hr = WaveTimeWindow(flavour, static_cast<int64_t>(wave.size()), dt, recordLength, t1, t2, first, last);
      FAILED(hr))
    return hr;
  return CalculateWaveStatistic(wave.subspan(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)), what,
                                out);
}

HRESULT WaveCentring(Flavour flavour, std::span<float> wave) {
  if (wave.empty() || !wave.data()) return flavour == Flavour::Qxe ? E_INVALIDARG : S_OK;
  const float m = static_cast<float>(centringSum(wave.data(), wave.size()) / static_cast<double>(wave.size()));
  // One subtraction in single precision a sample: the vectoriser makes it whole registers wide.
  float* x = wave.data();
  const size_t n = wave.size();
  for (size_t i = 0; i < n; ++i) x[i] -= m;
  return S_OK;
}

}  // namespace qxmath
