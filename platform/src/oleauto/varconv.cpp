// VariantChangeType(Ex). Numbers are formatted and parsed in the C locale whatever the locale
// argument or the process locale say. Floating point goes to integers and currency rounded half
// to even; values out of the target's range give DISP_E_OVERFLOW, text that is no number gives
// DISP_E_TYPEMISMATCH. Objects are not asked for a value property: an UNKNOWN or DISPATCH
// converts only to UNKNOWN or DISPATCH.
//
// Text forms: booleans "True"/"False" (with VARIANT_ALPHABOOL or VARIANT_LOCALBOOL, otherwise
// "-1"/"0"; both are read back, case-insensitively); R8 with 15 and R4 with 7 significant
// digits, exponent form "1.5E+20" where the exponent is below -4 or at least the digit count;
// currency with up to 4 decimals; dates as "YYYY-MM-DD HH:MM:SS", or "YYYY-MM-DD" at midnight.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "oleauto/internal.h"
#include "qx/text.h"

namespace {

using Int128 = __int128;

// A source value on its way to the target type.
struct Num {
  // Selects the one group of fields below that holds the value; the others stay at their defaults
  // and must not be read.
  enum Kind { Int, Real, Cy, Dec } kind = Int;
  Int128 i = 0;     // Int: exact integer (booleans are -1/0)
  double r = 0;     // Real: R4, R8 and DATE
  int64_t cy = 0;   // Cy: currency, scaled by 10,000
  // Dec: exact decimal read from text, value = (neg ? -1 : 1) * digits * 10^exp
  bool neg = false;
  // Significant digits without leading zeros, so an empty string means the value is zero whatever
  // exp says.
  std::string digits;
  int64_t exp = 0;
};

// 10^38 - 1 fits a signed 128-bit integer, and so does 10^38 when rounding adds one; some 39-digit
// numbers do not fit.
constexpr int kMaxInt128Digits = 38;

bool isSpace(char16_t c) { return c == u' ' || c == u'\t'; }

// The length comes from the BSTR and not from a terminator, and a null BSTR reads as empty text.
// The view points into s, so it must not outlive it.
std::u16string_view trimmed(BSTR s) {
  std::u16string_view v(s ? s : u"", SysStringLen(s));
  while (!v.empty() && isSpace(v.front())) v.remove_prefix(1);
  while (!v.empty() && isSpace(v.back())) v.remove_suffix(1);
  return v;
}

// [+-]digits[.digits][(e|E)[+-]digits] with at least one mantissa digit.
bool parseDecimal(std::u16string_view t, Num* out) {
  // The point is dropped and its position folded into the exponent. "-12.50e3" gives neg, digits
  // "1250", two fraction digits and exponent 3, so exp is 1 and the value is -(1250 * 10^1) =
  // -12500.
  size_t p = 0;
  out->kind = Num::Dec;
  out->neg = false;
  if (p < t.size() && (t[p] == u'+' || t[p] == u'-')) out->neg = t[p++] == u'-';
  std::string digits;
  int64_t fracDigits = 0;
  bool dot = false;
  for (; p < t.size(); ++p) {
    char16_t c = t[p];
    if (c >= u'0' && c <= u'9') {
      digits.push_back(static_cast<char>(c));
      if (dot) ++fracDigits;
    } else if (c == u'.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  // Rejects "", "+" and "."; both ".5" and "5." pass, since one digit on either side is enough.
  if (digits.empty()) return false;
  int64_t exponent = 0;
  if (p < t.size() && (t[p] == u'e' || t[p] == u'E')) {
    ++p;
    bool eneg = false;
    if (p < t.size() && (t[p] == u'+' || t[p] == u'-')) eneg = t[p++] == u'-';
    size_t start = p;
    for (; p < t.size() && t[p] >= u'0' && t[p] <= u'9'; ++p)
      if (exponent < 1'000'000) exponent = exponent * 10 + (t[p] - u'0');  // saturates, stays huge
    // An exponent letter needs at least one digit after it, so "1e" and "1e+" are not numbers.
    if (p == start) return false;
    if (eneg) exponent = -exponent;
  }
  // The whole text has to be used up: "12abc" stops at the 'a' and "1.2.3" at its second point,
  // and both fail here.
  if (p != t.size()) return false;
  // "0.05" was collected as "005" and becomes "5" with exp -2. decimalToInt counts these digits to
  // judge the size of the value, so leading zeros would distort its limits.
  size_t nz = digits.find_first_not_of('0');
  out->digits = nz == std::string::npos ? std::string() : digits.substr(nz);
  out->exp = exponent - fracDigits;
  return true;
}

// Decimal value * 10^shift rounded half to even into an integer; false on overflow.
bool decimalToInt(const Num& n, int64_t shift, Int128* out) {
  const std::string& d = n.digits;
  // Zero has to leave early: "0e999999" would otherwise fail the digit limit below although its
  // value is 0.
  if (d.empty()) {
    *out = 0;
    return true;
  }
  const int64_t e = n.exp + shift;
  std::string intPart;
  bool up = false;
  if (e >= 0) {
    // Tested before the zeros are appended, so a huge exponent neither builds a huge string nor
    // overflows the 128-bit sum. "1e38" needs 39 digits and is refused.
    if (int64_t(d.size()) + e > kMaxInt128Digits) return false;
    intPart = d + std::string(static_cast<size_t>(e), '0');
  } else {
    const int64_t k = -e;  // digits after the decimal point
    // Number of digits left of the decimal point. For "12.5" (digits "125", e = -1) k is 1 and n1
    // is 2, which splits into "12" and "5".
    const int64_t n1 = int64_t(d.size()) - k;
    if (n1 > kMaxInt128Digits) return false;
    if (n1 >= 0) {
      intPart = d.substr(0, static_cast<size_t>(n1));
      const std::string frac = d.substr(static_cast<size_t>(n1));
      // Looks past the first fraction digit to tell an exact half from more than a half: 12.5 is a
      // tie and stays at the even 12, 13.5 goes to 14, and 12.51 goes to 13. With n1 == 0 the
      // integer part is empty and counts as even, so 0.5 gives 0.
      const bool restNonZero = frac.find_first_not_of('0', 1) != std::string::npos;
      const bool odd = !intPart.empty() && (intPart.back() - '0') % 2 == 1;
      up = frac[0] > '5' || (frac[0] == '5' && (restNonZero || odd));
    }
    // n1 < 0: the value is below 0.1 and rounds to zero.
  }
  Int128 v = 0;
  for (char c : intPart) v = v * 10 + (c - '0');
  // Rounding works on the magnitude and the sign is applied afterwards, so -2.5 gives -2 just as
  // 2.5 gives 2.
  if (up) ++v;
  *out = n.neg ? -v : v;
  return true;
}

// Brings each kind to one exact 128-bit integer first and tests the range last, so that rounding
// counts: 255.4 still fits a target whose upper bound is 255, while 255.5 rounds to 256 and
// overflows.
HRESULT toInteger(const Num& n, Int128 lo, Int128 hi, Int128* out) {
  Int128 v = 0;
  switch (n.kind) {
    case Num::Int:
      v = n.i;
      break;
    case Num::Real: {
      if (!std::isfinite(n.r)) return DISP_E_OVERFLOW;
      const double r = std::nearbyint(n.r);  // the default rounding mode: half to even
      // Casting a double that does not fit the integer type is undefined, so large values must
      // leave before the cast. 1e30 is well inside the 128-bit range and far above the 64-bit
      // bounds checked below.
      if (std::fabs(r) > 1e30) return DISP_E_OVERFLOW;
      v = static_cast<Int128>(r);
      break;
    }
    case Num::Cy: {
      // Division truncates toward zero and the remainder has the sign of cy. 25000 (2.5) has q =
      // 2, even, and stays 2; -35000 (-3.5) has q = -3, odd, and becomes -4. The step takes its
      // sign from cy because q may be 0, as for -6000, which becomes -1.
      int64_t q = n.cy / 10000, rem = n.cy % 10000;
      int64_t a = rem < 0 ? -rem : rem;
      if (a > 5000 || (a == 5000 && q % 2 != 0)) q += n.cy < 0 ? -1 : 1;
      v = q;
      break;
    }
    case Num::Dec:
      if (!decimalToInt(n, 0, &v)) return DISP_E_OVERFLOW;
      break;
  }
  if (v < lo || v > hi) return DISP_E_OVERFLOW;
  *out = v;
  return S_OK;
}

HRESULT toDouble(const Num& n, double* out) {
  switch (n.kind) {
    case Num::Int:
      *out = static_cast<double>(n.i);
      return S_OK;
    case Num::Real:
      *out = n.r;
      return S_OK;
    case Num::Cy:
      *out = static_cast<double>(n.cy) / 10000.0;
      return S_OK;
    case Num::Dec: {
      if (n.digits.empty()) {
        *out = n.neg ? -0.0 : 0.0;
        return S_OK;
      }
      // The decimal is written out again and parsed in one go, which gives the nearest double;
      // multiplying by powers of ten would add rounding errors. from_chars also ignores the
      // process locale.
      std::string s = (n.neg ? "-" : "") + n.digits + "e" + std::to_string(n.exp);
      double v = 0;
      auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      // The same error code covers both ends of the range, so the position of the leading digit
      // decides: "1e-400" gives 1 - 400 < 0 and becomes zero, "1e400" gives 401 and overflows.
      if (ec == std::errc::result_out_of_range) {
        // Too small to represent is zero; too large is an overflow.
        if (int64_t(n.digits.size()) + n.exp < 0) {
          *out = n.neg ? -0.0 : 0.0;
          return S_OK;
        }
        return DISP_E_OVERFLOW;
      }
      if (ec != std::errc() || ptr != s.data() + s.size()) return DISP_E_TYPEMISMATCH;
      *out = v;
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT toCurrency(const Num& n, int64_t* out) {
  Int128 v = 0;
  switch (n.kind) {
    case Num::Int:
      // Integer sources have at most 64 bits, so the product cannot overflow 128 bits; the range
      // test at the end does the rest.
      v = n.i * 10000;
      break;
    case Num::Real: {
      if (!std::isfinite(n.r)) return DISP_E_OVERFLOW;
      // Scaled before rounding, so the rounding falls on the fourth decimal.
      const double r = std::nearbyint(n.r * 10000.0);
      if (std::fabs(r) > 1e30) return DISP_E_OVERFLOW;
      v = static_cast<Int128>(r);
      break;
    }
    case Num::Cy:
      v = n.cy;
      break;
    case Num::Dec:
      // The shift of 4 does the scaling on the decimal digits, with no binary error: "1.23456"
      // becomes 12345.6, rounds to 12346 and stands for 1.2346.
      if (!decimalToInt(n, 4, &v)) return DISP_E_OVERFLOW;
      break;
  }
  if (v < INT64_MIN || v > INT64_MAX) return DISP_E_OVERFLOW;
  *out = static_cast<int64_t>(v);
  return S_OK;
}

// Tests the value unrounded, so 0.1 converts to true although it would round to the integer 0. NaN
// compares unequal to 0 and is true as well.
bool isZero(const Num& n) {
  switch (n.kind) {
    case Num::Int:
      return n.i == 0;
    case Num::Real:
      return n.r == 0;
    case Num::Cy:
      return n.cy == 0;
    case Num::Dec:
      return n.digits.empty();
  }
  return true;
}

// ---- dates as text ----

std::u16string formatDate(DATE d, HRESULT* hr) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(d, &st)) {
    *hr = DISP_E_OVERFLOW;
    return {};
  }
  char buf[64];
  // The fields are already rounded to whole seconds, so a time just before midnight can carry into
  // the next day: 1.999999 prints as "1900-01-01" with no time.
  if (st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0)
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
  else
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
  *hr = S_OK;
  return qx::toUtf16(buf);
}

// Reads `count` digits at p into *v.
bool readDigits(std::u16string_view t, size_t& p, int count, unsigned* v) {
  *v = 0;
  // Exactly `count` digits are required, so "2024-1-05" fails at the month. On success p stands
  // just behind the last digit.
  for (int i = 0; i < count; ++i, ++p) {
    if (p >= t.size() || t[p] < u'0' || t[p] > u'9') return false;
    *v = *v * 10 + unsigned(t[p] - u'0');
  }
  return true;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" ('T' also separates).
HRESULT parseDate(std::u16string_view t, DATE* out) {
  size_t p = 0;
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The order of the operands matters: each bounds test guards the t[p++] after it, and each step
  // starts where the previous one left p.
  if (!readDigits(t, p, 4, &y) || p >= t.size() || t[p++] != u'-' || !readDigits(t, p, 2, &mo) ||
      p >= t.size() || t[p++] != u'-' || !readDigits(t, p, 2, &d))
    return DISP_E_TYPEMISMATCH;
  // Without a time part h, mi and s stay 0, which is midnight.
  if (p < t.size()) {
    if (t[p] != u' ' && t[p] != u'T') return DISP_E_TYPEMISMATCH;
    ++p;
    if (!readDigits(t, p, 2, &h) || p >= t.size() || t[p++] != u':' || !readDigits(t, p, 2, &mi))
      return DISP_E_TYPEMISMATCH;
    // After the minutes the text must end or go on with a colon and two digits; "10:30:" fails for
    // want of the seconds.
    if (p < t.size() && (t[p++] != u':' || !readDigits(t, p, 2, &s))) return DISP_E_TYPEMISMATCH;
    if (p != t.size()) return DISP_E_TYPEMISMATCH;
  }
  SYSTEMTIME st{static_cast<WORD>(y), static_cast<WORD>(mo), 0, static_cast<WORD>(d),
                static_cast<WORD>(h), static_cast<WORD>(mi), static_cast<WORD>(s), 0};
  // Only the shape of the text has been checked so far. Month, day, leap year, hour and year range
  // are checked by this call, so "2023-02-29" and hour 24 are refused here as a type mismatch.
  return SystemTimeToVariantTime(&st, out) ? S_OK : DISP_E_TYPEMISMATCH;
}

// ---- numbers as text ----

std::u16string intText(Int128 v) {
  // The loop below writes no digit for zero.
  if (v == 0) return u"0";
  const bool neg = v < 0;
  std::u16string s;
  while (v != 0) {
    // The remainder is negative for a negative v, so the sign is removed digit by digit. Negating
    // v as a whole would overflow for the lowest 128-bit value.
    int digit = static_cast<int>(v % 10);
    s.insert(s.begin(), char16_t(u'0' + (digit < 0 ? -digit : digit)));
    v /= 10;
  }
  if (neg) s.insert(s.begin(), u'-');
  return s;
}

// `digits` counts significant digits and trailing zeros are dropped: with 15, the double
// 0.30000000000000004 prints as "0.3".
template <class F>
std::u16string realText(F v, int digits) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
  std::string s(buf, res.ptr);
  for (char& c : s)
    if (c == 'e') c = 'E';
  return qx::toUtf16(s);
}

std::u16string currencyText(int64_t cy) {
  std::u16string s = intText(cy / 10000);
  int64_t frac = cy % 10000;
  if (frac == 0) return s;
  if (frac < 0) frac = -frac;
  // The whole part of an amount between -1 and 0 is 0 and has lost its sign: -2500 would otherwise
  // print as "0.25" instead of "-0.25".
  if (cy < 0 && cy > -10000) s = u"-0";
  char buf[8];
  // Padding to four digits keeps the zeros behind the point: 500 gives "0500" and then ".05". The
  // trimming that follows stops in time because frac is not 0.
  std::snprintf(buf, sizeof buf, "%04d", static_cast<int>(frac));
  std::string f(buf);
  while (f.back() == '0') f.pop_back();
  return s + u"." + qx::toUtf16(f);
}

// ---- reading the source ----

// Text "True"/"False" counts only where a boolean is wanted (boolText).
HRESULT readNumber(const VARIANT& v, Num* n, bool boolText) {
  // The default for the integer, boolean and empty cases; the floating, date and currency cases
  // and parseDecimal set their own kind.
  n->kind = Num::Int;
  switch (v.vt) {
    case VT_EMPTY:
      n->i = 0;
      return S_OK;
    case VT_I1:
      n->i = v.cVal;
      return S_OK;
    case VT_UI1:
      n->i = v.bVal;
      return S_OK;
    case VT_I2:
      n->i = v.iVal;
      return S_OK;
    case VT_UI2:
      n->i = v.uiVal;
      return S_OK;
    case VT_I4:
      n->i = v.lVal;
      return S_OK;
    case VT_UI4:
      n->i = v.ulVal;
      return S_OK;
    case VT_INT:
      n->i = v.intVal;
      return S_OK;
    case VT_UINT:
      n->i = v.uintVal;
      return S_OK;
    case VT_I8:
      n->i = v.llVal;
      return S_OK;
    case VT_UI8:
      n->i = v.ullVal;
      return S_OK;
    case VT_BOOL:
      // A nonzero boolVal other than -1 is normalized to -1, so it converts to the same number as
      // VARIANT_TRUE.
      n->i = v.boolVal ? -1 : 0;
      return S_OK;
    case VT_R4:
      n->kind = Num::Real;
      n->r = v.fltVal;
      return S_OK;
    case VT_R8:
      n->kind = Num::Real;
      n->r = v.dblVal;
      return S_OK;
    case VT_DATE:
      n->kind = Num::Real;
      n->r = v.date;
      return S_OK;
    case VT_CY:
      n->kind = Num::Cy;
      n->cy = v.cyVal.int64;
      return S_OK;
    case VT_BSTR: {
      std::u16string_view t = trimmed(v.bstrVal);
      if (boolText && qx::equalNoCase(t, u"True")) {
        n->i = -1;
        return S_OK;
      }
      if (boolText && qx::equalNoCase(t, u"False")) {
        n->i = 0;
        return S_OK;
      }
      return parseDecimal(t, n) ? S_OK : DISP_E_TYPEMISMATCH;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// The result also serves as the test for an integer type: toText and convert branch on it. VT_BOOL
// is not one, so it gets its own handling in both.
bool integerRange(VARTYPE vt, Int128* lo, Int128* hi) {
  switch (vt) {
    case VT_I1:
      *lo = INT8_MIN, *hi = INT8_MAX;
      return true;
    case VT_UI1:
      *lo = 0, *hi = UINT8_MAX;
      return true;
    case VT_I2:
      *lo = INT16_MIN, *hi = INT16_MAX;
      return true;
    case VT_UI2:
      *lo = 0, *hi = UINT16_MAX;
      return true;
    case VT_I4:
    case VT_INT:
      *lo = INT32_MIN, *hi = INT32_MAX;
      return true;
    case VT_UI4:
    case VT_UINT:
      *lo = 0, *hi = UINT32_MAX;
      return true;
    case VT_I8:
      *lo = INT64_MIN, *hi = INT64_MAX;
      return true;
    case VT_UI8:
      *lo = 0, *hi = UINT64_MAX;
      return true;
    default:
      return false;
  }
}

// The casts do not check anything; v must already have passed toInteger with the bounds of the
// same vt. The default branch is VT_UI8.
void storeInteger(VARIANT* out, VARTYPE vt, Int128 v) {
  switch (vt) {
    case VT_I1:
      out->cVal = static_cast<CHAR>(v);
      break;
    case VT_UI1:
      out->bVal = static_cast<BYTE>(v);
      break;
    case VT_I2:
      out->iVal = static_cast<SHORT>(v);
      break;
    case VT_UI2:
      out->uiVal = static_cast<USHORT>(v);
      break;
    case VT_I4:
      out->lVal = static_cast<LONG>(v);
      break;
    case VT_INT:
      out->intVal = static_cast<INT>(v);
      break;
    case VT_UI4:
      out->ulVal = static_cast<ULONG>(v);
      break;
    case VT_UINT:
      out->uintVal = static_cast<UINT>(v);
      break;
    case VT_I8:
      out->llVal = static_cast<LONGLONG>(v);
      break;
    default:
      out->ullVal = static_cast<ULONGLONG>(v);
      break;
  }
  out->vt = vt;
}

HRESULT toText(const VARIANT& src, USHORT flags, VARIANT* out) {
  std::u16string text;
  HRESULT hr = S_OK;
  switch (src.vt) {
    case VT_EMPTY:
      break;
    case VT_BOOL:
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
        text = src.boolVal ? u"True" : u"False";
      else
        text = src.boolVal ? u"-1" : u"0";
      break;
    case VT_R4:
      text = realText(src.fltVal, 7);
      break;
    case VT_R8:
      text = realText(src.dblVal, 15);
      break;
    case VT_CY:
      text = currencyText(src.cyVal.int64);
      break;
    case VT_DATE:
      text = formatDate(src.date, &hr);
      if (FAILED(hr)) return hr;
      break;
    // Only integer sources produce text here. integerRange is called just for its yes or no, and
    // it ensures that readNumber leaves the value in n.i.
    default: {
      Num n;
      Int128 lo, hi;
      if (!integerRange(src.vt, &lo, &hi)) return DISP_E_TYPEMISMATCH;
      hr = readNumber(src, &n, false);
      if (FAILED(hr)) return hr;
      text = intText(n.i);
      break;
    }
  }
  // The length is passed along, so empty text yields an allocated BSTR of length 0 and not a null
  // pointer.
  BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!b) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

HRESULT toInterface(const VARIANT& src, VARTYPE vt, VARIANT* out) {
  if (src.vt != VT_UNKNOWN && src.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  out->vt = vt;
  out->punkVal = nullptr;
  if (!src.punkVal) return S_OK;
  if (src.vt == vt) {
    // out needs a reference of its own, because VariantChangeTypeEx releases the source copy
    // afterwards.
    src.punkVal->AddRef();
    out->punkVal = src.punkVal;
    return S_OK;
  }
  // UNKNOWN -> DISPATCH asks the object for IDispatch; DISPATCH -> UNKNOWN for its identity.
  void* p = nullptr;
  HRESULT hr = src.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
  if (FAILED(hr)) {
    out->vt = VT_EMPTY;
    return hr;
  }
  // QueryInterface has already counted this reference, so there is no AddRef. An IDispatch pointer
  // can be kept as IUnknown because IDispatch derives from it alone.
  out->punkVal = static_cast<IUnknown*>(p);
  return S_OK;
}

// Converts a by-value source (already dereferenced) into out, which starts VT_EMPTY.
HRESULT convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out) {
  if (src.vt & VT_ARRAY) {
    // Compares the full type, element type included: an array is copied as it is or refused, never
    // converted element by element.
    if (src.vt != vt) return DISP_E_TYPEMISMATCH;
    return VariantCopy(out, &src);
  }
  if (vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
  // Comes before the NULL and ERROR tests, so those sources convert to VT_EMPTY too; out is
  // already empty.
  if (vt == VT_EMPTY) return S_OK;
  if (src.vt == VT_NULL) {
    if (vt != VT_NULL) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }
  if (vt == VT_NULL) {
    if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }
  // A value of the same type is copied without parsing or rounding, so a BSTR need not hold a
  // number. Interface types go to toInterface instead.
  if (vt == src.vt && vt != VT_UNKNOWN && vt != VT_DISPATCH) return VariantCopy(out, &src);
  // ERROR to ERROR was copied above; other conversions from or to it are refused.
  if (vt == VT_ERROR || src.vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) return toInterface(src, vt, out);
  if (vt == VT_BSTR) return toText(src, flags, out);

  // Must come before readNumber, which knows only plain numbers. As a result "45000" is not
  // accepted as a date, although the number 45000 is.
  if (vt == VT_DATE && src.vt == VT_BSTR) {
    DATE d = 0;
    HRESULT hr = parseDate(trimmed(src.bstrVal), &d);
    if (FAILED(hr)) return hr;
    out->vt = VT_DATE;
    out->date = d;
    return S_OK;
  }

  Num n;
  HRESULT hr = readNumber(src, &n, vt == VT_BOOL);
  if (FAILED(hr)) return hr;
  Int128 lo, hi;
  if (integerRange(vt, &lo, &hi)) {
    Int128 v = 0;
    hr = toInteger(n, lo, hi, &v);
    if (SUCCEEDED(hr)) storeInteger(out, vt, v);
    return hr;
  }
  switch (vt) {
    case VT_BOOL:
      out->vt = VT_BOOL;
      out->boolVal = isZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
      return S_OK;
    case VT_R4:
    case VT_R8:
    case VT_DATE: {
      double d = 0;
      hr = toDouble(n, &d);
      if (FAILED(hr)) return hr;
      if (vt == VT_R4) {
        // Tested as a double because narrowing an out-of-range value is undefined: 1e39 is an
        // overflow. Infinity and NaN pass through to the float.
        if (std::isfinite(d) && std::fabs(d) > double(FLT_MAX)) return DISP_E_OVERFLOW;
        out->fltVal = static_cast<float>(d);
      } else if (vt == VT_DATE) {
        // The limits match those of VariantTimeToSystemTime, so the day can be turned into
        // calendar fields later. The negated form also refuses NaN.
        if (!(d >= -657434.0 && d < 2958466.0)) return DISP_E_OVERFLOW;
        out->date = d;
      } else {
        out->dblVal = d;
      }
      out->vt = vt;
      return S_OK;
    }
    case VT_CY: {
      int64_t cy = 0;
      hr = toCurrency(n, &cy);
      if (FAILED(hr)) return hr;
      out->vt = VT_CY;
      out->cyVal.int64 = cy;
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

}  // namespace

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID /*lcid*/, USHORT wFlags,
                            VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  if (!qx::detail::isValidVariantType(vt)) return DISP_E_BADVARTYPE;
  if (vt & VT_BYREF) return DISP_E_TYPEMISMATCH;
  if (!qx::detail::isValidVariantType(pvarSrc->vt)) return DISP_E_BADVARTYPE;

  // Work on an owned, dereferenced copy, so that dest may be the source itself and dest is
  // left untouched when the conversion fails.
  VARIANT src;
  // VariantCopyInd clears its destination before filling it, so src must be a valid empty variant
  // first; result needs the same for convert.
  VariantInit(&src);
  HRESULT hr = VariantCopyInd(&src, pvarSrc);
  if (FAILED(hr)) return hr;
  VARIANT result;
  VariantInit(&result);
  hr = convert(src, wFlags, vt, &result);
  // Released on success and failure alike; result shares no ownership with src, since convert
  // copied the text and arrays and counted its own references.
  VariantClear(&src);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // Frees what dest owned, so dest must be an initialized variant. If this fails, result has no
  // owner yet and is cleared here.
  hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *pvargDest = result;
  // The plain struct assignment moved ownership to dest, so result must not be cleared any more.
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
  return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}
