// Number of decimals for a value and the fixed-notation number text.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "init_var.h"
#include "qx/cnumber.h"

namespace curveview {

// Magnitudes up to 1 leave digits - 1 decimals. Above that the power of ten is taken off: 4 digits
// and 123.4 give 4 - 3 = 1. The result can be negative (123456 gives -2), which FormatFixed clamps
// to 0.
int DecimalsFor(int digits, double value) {
  const double a = std::fabs(value);
  if (!std::isfinite(a) || a <= 1.0) return digits - 1;
  return digits - static_cast<int>(std::ceil(std::log10(a)));
}

QString FormatFixed(double value, int precision, int digits) {
  if (std::isnan(value)) return QStringLiteral("NAN");
  if (std::isinf(value)) return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
  precision = std::clamp(precision, 1, 18);
  digits = std::clamp(digits, 0, 18);
  char buf[64];
  // The value rounded to `precision` significant digits: mantissa digits and decimal exponent.
  qx::snprintfC(buf, sizeof buf, "%.*e", precision - 1, value);
  const char* e = std::strchr(buf, 'e');
  const int exponent = e ? std::atoi(e + 1) : 0;
  const bool negative = buf[0] == '-';
  std::string mantissa;
  for (const char* p = buf; p != e && *p; ++p)
    if (*p >= '0' && *p <= '9') mantissa += *p;
  const bool zero = mantissa.find_first_not_of('0') == std::string::npos;
  // More integer digits than the precision allows: 12345 at precision 3 is first printed as
  // 1.23e+04, and 5 > 3 turns it into "1.23E+004". The requested decimals play no part here.
  if (!zero && exponent + 1 > precision) {
    std::string s = negative ? "-" : "";
    s += mantissa[0];
    if (mantissa.size() > 1) s.append(1, '.').append(mantissa, 1, std::string::npos);
    std::snprintf(buf, sizeof buf, "E%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return QString::fromStdString(s + buf);
  }
  if (zero) return digits ? QStringLiteral("0.") + QString(digits, u'0') : QStringLiteral("0");
  // Places the significant digits around the point; digits beyond them are zeros, and fewer
  // decimals than the mantissa carries round once more.
  if (exponent + 1 + digits < precision) {
    qx::snprintfC(buf, sizeof buf, "%.*f", digits, value);
    std::string s = buf;
    // A small negative value rounded away, such as "-0.00", loses its sign.
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return QString::fromStdString(s);
  }
  // For 1234.5 with precision 6 and 3 decimals the mantissa is 123450 and the exponent 3: four
  // digits go before the point, then 5, 0 and a filler zero, giving 1234.500.
  std::string intPart, frac;
  for (int pos = exponent; pos >= 0; --pos) {
    const int idx = exponent - pos;
    intPart += idx < static_cast<int>(mantissa.size()) ? mantissa[static_cast<size_t>(idx)] : '0';
  }
  if (intPart.empty()) intPart.push_back('0');
  for (int k = 1; k <= digits; ++k) {
    const int idx = exponent + k;
    // A negative index is a zero between the point and the first significant digit.
    frac += idx >= 0 && idx < static_cast<int>(mantissa.size()) ? mantissa[static_cast<size_t>(idx)] : '0';
  }
  std::string s = negative ? "-" : "";
  s += intPart;
  if (digits) s.append(1, '.').append(frac);
  return QString::fromStdString(s);
}

}  // namespace curveview
