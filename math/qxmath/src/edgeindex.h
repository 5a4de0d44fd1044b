// Internal: ceil and floor of a quotient edge / spacing that take an edge lying on a line or a
// sample as that line or sample. The edges and spacings are single-precision numbers, so a
// quotient that is an integer in exact arithmetic can come out a few units of the last place
// beside it (120 Hz over 100 lines of 1.2 Hz is 99.99999); ceil or floor would then step past the
// line the edge names.
#pragma once

#include <cfloat>
#include <cmath>

namespace qxmath::detail {

// The integer nearest q when q lies within a few single-precision units of it (never more than a
// quarter of a spacing, so that far out an edge between two lines stays between them), else q.
inline double SnapToInteger(double q) {
  const double k = std::nearbyint(q);
  return std::fabs(q - k) <= std::fmin(0.25, 8.0 * FLT_EPSILON * std::fmax(1.0, std::fabs(k))) ? k : q;
}

inline double EdgeCeil(double q) { return std::ceil(SnapToInteger(q)); }
inline double EdgeFloor(double q) { return std::floor(SnapToInteger(q)); }

}  // namespace qxmath::detail
