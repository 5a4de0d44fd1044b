/*
 * Parses and formats numbers under the "C" locale, whatever locale the program has set, so the
 * decimal separator is a point. Where a function taking a locale exists it gets the shared cLocale
 * object; the printf and scanf wrappers instead hold a CLocaleScope around the call. If that
 * object can't be made, they all work in the current locale.
 */
#include "qx/cnumber.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qx {

// uselocale switches the calling thread only. Without a locale object nothing is switched, and the
// destructor restores nothing.
CLocaleScope::CLocaleScope() noexcept
    : loc_(cLocale()), previous_(loc_ ? uselocale(loc_) : static_cast<locale_t>(nullptr)) {}

CLocaleScope::~CLocaleScope() {
  if (loc_) uselocale(previous_);
}

locale_t cLocale() noexcept {
  // Made once on first use and kept for the life of the process; a failure is remembered as null
  // too.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

double strtodC(const char* text, char** end) noexcept {
  const locale_t loc = cLocale();
  return loc ? strtod_l(text, end, loc) : std::strtod(text, end);
}

double strtodTyped(const char* text, char** end) noexcept {
  const char* comma = text ? std::strchr(text, ',') : nullptr;
  const size_t length = text ? std::strlen(text) : 0;
  char pointed[128];
  // Only text with a comma, no point and fewer than 128 characters is rewritten.
  if (!comma || std::strchr(text, '.') || length >= sizeof pointed) return strtodC(text, end);
  std::memcpy(pointed, text, length + 1);
  pointed[comma - text] = '.';
  char* stop = nullptr;
  const double v = strtodC(pointed, &stop);
  // The copy has the same length, so the stop offset carries over to the caller's text: "1,5kg"
  // gives 1.5 with end at "kg".
  if (end) *end = const_cast<char*>(text) + (stop - pointed);
  return v;
}

float strtofC(const char* text, char** end) noexcept {
  const locale_t loc = cLocale();
  return loc ? strtof_l(text, end, loc) : std::strtof(text, end);
}

int vsnprintfC(char* buffer, size_t size, const char* format, va_list args) noexcept {
  const CLocaleScope scope;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return std::vsnprintf(buffer, size, format, args);
#pragma GCC diagnostic pop
}

int snprintfC(char* buffer, size_t size, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  const int n = vsnprintfC(buffer, size, format, args);
  va_end(args);
  return n;
}

int sscanfC(const char* text, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  int n;
  {
    const CLocaleScope scope;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    n = std::vsscanf(text, format, args);
#pragma GCC diagnostic pop
  }
  va_end(args);
  return n;
}

}  // namespace qx
