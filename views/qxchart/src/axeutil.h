// Small helpers of the axis builders.
#pragma once

#include <cmath>
#include <cstdint>

#include "qxchart/axe.h"

namespace qx::chart::axeutil {

inline double pow10(int e) { return std::pow(10.0, e); }

// A position clamped into the range of positions; a value that is not a number cannot be placed.
inline int clampPos(double p) {
  if (std::isnan(p)) return kPosMin;
  if (p < kPosMin) return kPosMin;
  if (p > kPosMax) return kPosMax;
  return static_cast<int>(p);
}

// 10^floor(log10 v) for v >= 1, counted exactly.
inline int64_t powerBelow(int64_t v) {
  int64_t b = 1;
  while (b * 10 <= v) b *= 10;
  return b;
}

// floor(log10 v) for v >= 1, counted exactly.
inline int digitsBelow(int64_t v) {
  int d = 0;
  while (v >= 10) v /= 10, ++d;
  return d;
}

}  // namespace qx::chart::axeutil
