/*
 * Turns raw integer samples into floats by a linear formula and takes the mean off float or
 * integer buffers. The float path has two steps: scale or copy fills the output and returns its
 * sum in double, then subtractMean divides that sum by n and subtracts in place, so sum and n must
 * belong to the same buffer. removeMean does both passes itself, in place. Nothing is kept between
 * calls.
 */
#include "dataarray/samples.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace zdo::samples {
namespace {

// Eight independent partial sums keep the adds from waiting on each other; the order of
// summation differs from a plain loop only in the last bits of a double, far below a float.
constexpr ULONG kLanes = 8;

template <class T>
double scaleImpl(const T* in, ULONG n, float a, float b, float* out) noexcept {
  double acc[kLanes] = {};
  ULONG i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (ULONG k = 0; k < kLanes; ++k) {
      const float y = static_cast<float>(in[i + k]) * a + b;
      out[i + k] = y;
      acc[k] += y;
    }
  }
  // The tail of fewer than eight samples goes to lane 0: with n = 19, two blocks cover 0 to 15 and
  // this loop takes 16 to 18.
  for (; i < n; ++i) {
    const float y = static_cast<float>(in[i]) * a + b;
    out[i] = y;
    acc[0] += y;
  }
  double s = 0;
  for (double x : acc) s += x;
  return s;
}

double sum(const float* v, ULONG n) noexcept {
  double acc[kLanes] = {};
  ULONG i = 0;
  for (; i + kLanes <= n; i += kLanes)
    for (ULONG k = 0; k < kLanes; ++k) acc[k] += v[i + k];
  for (; i < n; ++i) acc[0] += v[i];
  double s = 0;
  for (double x : acc) s += x;
  return s;
}

// Integer part of x - mean + 0.5 held in [lo, hi].
template <class S>
S roundedDifference(long double x, long double mean) noexcept {
  // For samples 0 and 3 the mean is 1.5, giving trunc(-1.0) = -1 and trunc(2.0) = 2.
  const long double d = std::trunc(x - mean + 0.5L);
  constexpr long double lo = std::numeric_limits<S>::min();
  constexpr long double hi = std::numeric_limits<S>::max();
  return static_cast<S>(d < lo ? lo : d > hi ? hi : d);
}

template <class U, class S>
bool removeMeanImpl(U* v, ULONG n) noexcept {
  if (n == 0) return false;
  uint64_t total = 0;  // at most 2^32 elements of at most 2^32 - 1: fits
  for (ULONG i = 0; i < n; ++i) total += v[i];
  const long double mean = static_cast<long double>(total) / n;
  bool negative = false;
  for (ULONG i = 0; i < n; ++i) {
    const S d = roundedDifference<S>(v[i], mean);
    negative |= d < 0;
    // A -1 is stored in a USHORT as 65535, so the caller needs the returned flag to know that the
    // pattern is signed.
    v[i] = static_cast<U>(d);
  }
  return negative;
}

}  // namespace

double scale(const USHORT* in, ULONG n, float a, float b, float* out) noexcept { return scaleImpl(in, n, a, b, out); }
double scale(const SHORT* in, ULONG n, float a, float b, float* out) noexcept { return scaleImpl(in, n, a, b, out); }
double scale(const LONG* in, ULONG n, float a, float b, float* out) noexcept { return scaleImpl(in, n, a, b, out); }
double scale(const ULONG* in, ULONG n, float a, float b, float* out) noexcept { return scaleImpl(in, n, a, b, out); }

double copy(const float* in, ULONG n, float* out) noexcept {
  // The guard matters because memcpy may not be given null pointers, even for zero bytes.
  if (n) std::memcpy(out, in, size_t{n} * sizeof(float));
  return sum(out, n);
}

void subtractMean(float* v, ULONG n, double total) noexcept {
  if (n == 0) return;
  const double mean = total / n;
  for (ULONG i = 0; i < n; ++i) v[i] = static_cast<float>(v[i] - mean);
}

bool removeMean(USHORT* v, ULONG n) noexcept { return removeMeanImpl<USHORT, int16_t>(v, n); }
bool removeMean(ULONG* v, ULONG n) noexcept { return removeMeanImpl<ULONG, int32_t>(v, n); }

}  // namespace zdo::samples
