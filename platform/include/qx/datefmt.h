// Date and time texts in the forms of a locale: GetDateFormat and GetTimeFormat with their
// pictures and flags, and the user's default locale.
//
// Known locales: 1033 (English, United States), 1049 (Russian) and the invariant locale
// (0x007F). LOCALE_USER_DEFAULT (and 0) stand for the user's default locale, which comes from the
// environment (LC_ALL, LC_TIME, then LANG: "ru..." gives 1049, "en..." 1033, anything else the
// invariant locale) until a program pins it with qx::setUserDefaultLocale.
//
// Date pictures: d dd (day), ddd dddd (day name), M MM (month), MMM MMMM (month name; in Russian
// the genitive form when the picture also shows the day), y yy (two-digit year), yyyy (year),
// g gg (era). Time pictures: h hh (12-hour), H HH (24-hour), m mm, s ss, t tt (AM/PM marker).
// Text between single quotes is copied ('' gives one quote); other characters are copied as
// they stand.
//
// The A forms write narrow text in the ANSI code page (UTF-8). Results count characters (the W
// forms) or bytes (the A forms) including the terminator; a buffer size of 0 asks for the size
// needed. Failures return 0 with GetLastError: ERROR_INVALID_PARAMETER (unknown locale, invalid
// SYSTEMTIME, null buffer with a size), ERROR_INVALID_FLAGS (unknown flags, a form flag with a
// picture), ERROR_INSUFFICIENT_BUFFER.
#pragma once

#include <string>

#include "qx/types.h"

inline constexpr LCID LOCALE_INVARIANT = 0x007F;

inline constexpr DWORD TIME_NOMINUTESORSECONDS = 0x00000001;
inline constexpr DWORD TIME_NOSECONDS = 0x00000002;
inline constexpr DWORD TIME_NOTIMEMARKER = 0x00000004;
inline constexpr DWORD TIME_FORCE24HOURFORMAT = 0x00000008;

inline constexpr DWORD DATE_SHORTDATE = 0x00000001;
inline constexpr DWORD DATE_LONGDATE = 0x00000002;

// A null time formats the current local time.
int GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, const char16_t* lpFormat,
                   char16_t* lpTimeStr, int cchTime);
int GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, const char* lpFormat, char* lpTimeStr,
                   int cchTime);
// Without a picture the form is the locale's short date unless DATE_LONGDATE is given.
int GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, const char16_t* lpFormat,
                   char16_t* lpDateStr, int cchDate);
int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, const char* lpFormat, char* lpDateStr,
                   int cchDate);

LCID GetUserDefaultLCID();

// Locale texts: the list separator and the decimal sign (1033 and the invariant locale "," and
// ".", 1049 ";" and ","), the date and time separators (the first character of the short date
// and of the time picture that is not a picture letter), the short date picture, the time
// picture and the short time picture (the time picture without seconds). Returns the characters (the A form: bytes of UTF-8) written including the terminator
// (0 asks for the size); 0 on failure
// (ERROR_INVALID_PARAMETER for an unknown locale, ERROR_INVALID_FLAGS for another item,
// ERROR_INSUFFICIENT_BUFFER).
inline constexpr DWORD LOCALE_SLIST = 0x0000000C;
inline constexpr DWORD LOCALE_SDECIMAL = 0x0000000E;
inline constexpr DWORD LOCALE_SDATE = 0x0000001D;
inline constexpr DWORD LOCALE_STIME = 0x0000001E;
inline constexpr DWORD LOCALE_SSHORTDATE = 0x0000001F;
inline constexpr DWORD LOCALE_STIMEFORMAT = 0x00001003;
inline constexpr DWORD LOCALE_SSHORTTIME = 0x00000079;
int GetLocaleInfoW(LCID Locale, DWORD LCType, char16_t* lpLCData, int cchData);
int GetLocaleInfoA(LCID Locale, DWORD LCType, char* lpLCData, int cchData);

namespace qx {

// Pins the user's default locale for the whole process (a known locale; others are refused with
// false).
bool setUserDefaultLocale(LCID lcid);

// A stored wall-clock time (it carries no time zone, so no local clock can reject it) in the
// user's short date and long time forms, "18.06.2022 4:26:40" in Russian; the date alone at
// midnight when timeAtMidnight is false. Empty when the time cannot be written.
std::u16string userDateTimeText(const SYSTEMTIME& st, bool timeAtMidnight = true);

}  // namespace qx
