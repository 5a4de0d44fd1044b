// Numbers read and written in the C locale: a point as the decimal sign whatever the process's
// locale is. The Qt application hands the desktop's locale to the C library at start, and under a
// decimal comma (ru_RU, de_DE) strtod stops at a point and printf writes a comma; text that
// another program or a later read parses (files, settings, SQL, formulas) uses these instead.
#pragma once

#include <locale.h>

#include <cstdarg>
#include <cstddef>

namespace qx {

// The C library's C locale, created once for the life of the process (null only when the C
// library cannot create it).
locale_t cLocale() noexcept;

// strtod / strtof in the C locale.
double strtodC(const char* text, char** end) noexcept;
float strtofC(const char* text, char** end) noexcept;

// A number a user typed into a cell: strtodC, with a comma taken as the decimal sign when the
// text holds no point (a desktop with a decimal comma types "12,5").
double strtodTyped(const char* text, char** end) noexcept;

// snprintf / vsnprintf / sscanf in the C locale (the calling thread's locale is restored).
int snprintfC(char* buffer, size_t size, const char* format, ...) noexcept __attribute__((format(printf, 3, 4)));
int vsnprintfC(char* buffer, size_t size, const char* format, va_list args) noexcept
    __attribute__((format(printf, 3, 0)));
int sscanfC(const char* text, const char* format, ...) noexcept __attribute__((format(scanf, 2, 3)));

// The C locale as the calling thread's for the scope's life, the thread's former one back
// afterwards: for a library that formats the numbers of its files with the C library's printf
// (libxlsxwriter writes "1,5" into a workbook under a decimal comma).
class CLocaleScope {
 public:
  CLocaleScope() noexcept;
  ~CLocaleScope();
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t loc_;
  locale_t previous_;
};

}  // namespace qx
