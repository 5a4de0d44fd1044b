// Calendar conversions between SYSTEMTIME, FILETIME (100 ns ticks since 1601-01-01 UTC) and DATE
// (days since 1899-12-30; for negative dates the integer part counts days back and the fraction
// still counts forward from that day's midnight, so -1.25 is 1899-12-29 06:00).
#include <cmath>
#include <ctime>

#include "qx/civil.h"
#include "qx/oleauto.h"

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
constexpr int64_t kSecondsPerDay = 86'400;

using qx::civilFromDays;
using qx::daysFromCivil;
using qx::floorDiv;

constexpr int64_t kDay1601 = daysFromCivil(1601, 1, 1);
constexpr int64_t kDay1899 = daysFromCivil(1899, 12, 30);
constexpr int64_t kUnixEpochTicks = -kDay1601 * kTicksPerDay;
// DATE covers 0100-01-01 .. 9999-12-31.
constexpr double kMinDate = -657434.0;
constexpr double kMaxDateExclusive = 2958466.0;
static_assert(daysFromCivil(100, 1, 1) - kDay1899 == -657434);
static_assert(daysFromCivil(9999, 12, 31) - kDay1899 == 2958465);

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

bool validFields(const SYSTEMTIME& st, int minYear, int maxYear) {
  return st.wYear >= minYear && st.wYear <= maxYear && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= daysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
         st.wMilliseconds < 1000;
}

// Fills the date fields and the day of the week (0 = Sunday) from days since 1970-01-01.
void fillDate(int64_t days, SYSTEMTIME* st) {
  const qx::CivilDate c = civilFromDays(days);
  st->wYear = static_cast<WORD>(c.year);
  st->wMonth = static_cast<WORD>(c.month);
  st->wDay = static_cast<WORD>(c.day);
  // 1970-01-01 was a Thursday.
  st->wDayOfWeek = static_cast<WORD>(((days + 4) % 7 + 7) % 7);
}

// Offset of local time from UTC in seconds at the UTC instant `t`.
bool utcOffsetAt(int64_t t, long* offset) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  if (!localtime_r(&tt, &tm)) return false;
  *offset = tm.tm_gmtoff;
  return true;
}

// FILETIME ticks to signed ticks relative to the Unix epoch; values past 2^63 are not times.
bool toUnixTicks(const FILETIME& ft, int64_t* out) {
  uint64_t v = qx::fileTimeToU64(ft);
  if (v >= (uint64_t(1) << 63)) return false;
  *out = static_cast<int64_t>(v) - kUnixEpochTicks;
  return true;
}

bool fromUnixTicks(int64_t ticks, FILETIME* ft) {
  if (ticks < -kUnixEpochTicks || ticks > INT64_MAX - kUnixEpochTicks) return false;
  *ft = qx::u64ToFileTime(static_cast<uint64_t>(ticks + kUnixEpochTicks));
  return true;
}

// Shifts a FILETIME by the local offset (direction +1: UTC to local, -1: local to UTC).
bool shiftByOffset(const FILETIME* in, FILETIME* out, int direction) {
  if (!in || !out) return false;
  int64_t ticks = 0;
  if (!toUnixTicks(*in, &ticks)) return false;
  const int64_t secs = floorDiv(ticks, kTicksPerSecond);
  long offset = 0;
  if (!utcOffsetAt(secs, &offset)) return false;
  if (direction < 0) {
    // The offset belongs to the UTC instant, which is not known yet: take the offset at the
    // local reading taken as UTC, then correct it once with the offset at the instant found.
    long second = 0;
    if (!utcOffsetAt(secs - offset, &second)) return false;
    offset = second;
  }
  return fromUnixTicks(ticks + direction * int64_t(offset) * kTicksPerSecond, out);
}

}  // namespace

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, FILETIME* lpFileTime) {
  if (!lpSystemTime || !lpFileTime) return FALSE;
  const SYSTEMTIME& st = *lpSystemTime;
  if (!validFields(st, 1601, 30827)) return FALSE;
  const int64_t days = daysFromCivil(st.wYear, st.wMonth, st.wDay) - kDay1601;
  const int64_t secs = days * kSecondsPerDay + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
  *lpFileTime = qx::u64ToFileTime(uint64_t(secs) * kTicksPerSecond + uint64_t(st.wMilliseconds) * 10'000);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime) {
  if (!lpFileTime || !lpSystemTime) return FALSE;
  const uint64_t v = qx::fileTimeToU64(*lpFileTime);
  if (v >= (uint64_t(1) << 63)) return FALSE;
  const auto days = static_cast<int64_t>(v / kTicksPerDay);
  const uint64_t rest = v % kTicksPerDay;
  const uint64_t secs = rest / kTicksPerSecond;
  fillDate(days + kDay1601, lpSystemTime);
  lpSystemTime->wHour = static_cast<WORD>(secs / 3600);
  lpSystemTime->wMinute = static_cast<WORD>(secs / 60 % 60);
  lpSystemTime->wSecond = static_cast<WORD>(secs % 60);
  lpSystemTime->wMilliseconds = static_cast<WORD>(rest % kTicksPerSecond / 10'000);
  return TRUE;
}

INT SystemTimeToVariantTime(SYSTEMTIME* lpSystemTime, DATE* pvtime) {
  if (!lpSystemTime || !pvtime) return FALSE;
  const SYSTEMTIME& st = *lpSystemTime;
  // Milliseconds are accepted and ignored: a DATE carries whole seconds.
  if (!validFields(st, 100, 9999)) return FALSE;
  const int64_t days = daysFromCivil(st.wYear, st.wMonth, st.wDay) - kDay1899;
  const double frac = double(st.wHour * 3600 + st.wMinute * 60 + st.wSecond) / double(kSecondsPerDay);
  *pvtime = days >= 0 ? double(days) + frac : double(days) - frac;
  return TRUE;
}

INT VariantTimeToSystemTime(DATE vtime, SYSTEMTIME* lpSystemTime) {
  if (!lpSystemTime) return FALSE;
  if (!(vtime >= kMinDate && vtime < kMaxDateExclusive)) return FALSE;  // also rejects NaN
  auto days = static_cast<int64_t>(std::trunc(vtime));
  // Rounded to the nearest second; a fraction that rounds up to a whole day moves to the
  // next day's midnight (forward in time, also for negative dates).
  auto secs = static_cast<int64_t>(std::round(std::fabs(vtime - double(days)) * double(kSecondsPerDay)));
  if (secs >= kSecondsPerDay) {
    secs -= kSecondsPerDay;
    days += 1;
  }
  if (days > 2958465) return FALSE;
  fillDate(days + kDay1899, lpSystemTime);
  lpSystemTime->wHour = static_cast<WORD>(secs / 3600);
  lpSystemTime->wMinute = static_cast<WORD>(secs / 60 % 60);
  lpSystemTime->wSecond = static_cast<WORD>(secs % 60);
  lpSystemTime->wMilliseconds = 0;
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, FILETIME* lpLocalFileTime) {
  return shiftByOffset(lpFileTime, lpLocalFileTime, +1) ? TRUE : FALSE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, FILETIME* lpFileTime) {
  return shiftByOffset(lpLocalFileTime, lpFileTime, -1) ? TRUE : FALSE;
}

void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime) {
  if (!lpSystemTimeAsFileTime) return;
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  fromUnixTicks(int64_t(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100, lpSystemTimeAsFileTime);
}

void GetSystemTime(SYSTEMTIME* lpSystemTime) {
  if (!lpSystemTime) return;
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  FileTimeToSystemTime(&ft, lpSystemTime);
}

void GetLocalTime(SYSTEMTIME* lpSystemTime) {
  if (!lpSystemTime) return;
  FILETIME ft{}, local{};
  GetSystemTimeAsFileTime(&ft);
  if (!FileTimeToLocalFileTime(&ft, &local)) local = ft;
  FileTimeToSystemTime(&local, lpSystemTime);
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  const uint64_t x = a ? qx::fileTimeToU64(*a) : 0;
  const uint64_t y = b ? qx::fileTimeToU64(*b) : 0;
  return x < y ? -1 : (x > y ? 1 : 0);
}
