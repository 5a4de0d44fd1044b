// Rounding to thousandths that keeps a number of three decimals or fewer as it is: its product
// with 1000 may miss the whole number by a rounding (1.005 * 1000 is 1004.9999999999999,
// -2.047 * 1000 is -2047.0000000000002), which a plain floor or ceil would move by 0.001.
#pragma once

#include <cmath>
#include <limits>

namespace qx {

namespace detail {
// x * 1000 when it is a whole number but for a rounding, as that whole number; else NaN.
inline double wholeThousandths(double scaled) {
  const double whole = std::nearbyint(scaled);
  return std::fabs(scaled - whole) <= 4 * std::numeric_limits<double>::epsilon() * std::fabs(whole)
             ? whole
             : std::numeric_limits<double>::quiet_NaN();
}
}  // namespace detail

// The largest number of three decimals not above x.
inline double floorThousandths(double x) {
  const double scaled = x * 1000.0;
  const double whole = detail::wholeThousandths(scaled);
  return (std::isnan(whole) ? std::floor(scaled) : whole) / 1000.0;
}

// The smallest number of three decimals not below x.
inline double ceilThousandths(double x) {
  const double scaled = x * 1000.0;
  const double whole = detail::wholeThousandths(scaled);
  return (std::isnan(whole) ? std::ceil(scaled) : whole) / 1000.0;
}

}  // namespace qx
