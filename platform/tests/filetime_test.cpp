/*
 * Checks the conversions between SYSTEMTIME, FILETIME and DATE in both directions against fixed
 * values, at the edges of their ranges and with input that must be refused. FILETIME counts 100 ns
 * ticks from 1601-01-01, while DATE counts days from 1899-12-30 with the time of day as a
 * fraction. The local-time test sets TZ for the whole process and the setting stays in force
 * afterwards; the clock test that follows it works in UTC only.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "qxplatform.h"

namespace {

// The third member of SYSTEMTIME is the day of the week; it stays 0 here, and the conversions must
// accept that whatever the date.
SYSTEMTIME st(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  return SYSTEMTIME{y, mo, 0, d, h, mi, s, ms};
}

// One instant in several forms; dayOfWeek counts from Sunday as 0, so 1601-01-01, a Monday, has 1.
struct Epoch {
  SYSTEMTIME time;
  uint64_t fileTime;
  WORD dayOfWeek;
  double date;  // NaN where outside the DATE range
};

}  // namespace

TEST(Time, EpochsMatchExactly) {
  const Epoch epochs[] = {
      {st(1601, 1, 1), 0, 1, NAN},
      {st(1899, 12, 30), 0x014F35A9A90CC000ull, 6, 0.0},
      {st(1900, 1, 1), 0x014F373BFDE04000ull, 1, 2.0},
      {st(2100, 12, 31, 23, 59, 59), 0x02309034EF922980ull, 5, 73415.0 + 86399.0 / 86400.0},
  };
  for (const Epoch& e : epochs) {
    SYSTEMTIME in = e.time;
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&in, &ft));
    EXPECT_EQ(qx::fileTimeToU64(ft), e.fileTime) << in.wYear;
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, in.wYear);
    EXPECT_EQ(back.wMonth, in.wMonth);
    EXPECT_EQ(back.wDay, in.wDay);
    EXPECT_EQ(back.wHour, in.wHour);
    EXPECT_EQ(back.wSecond, in.wSecond);
    EXPECT_EQ(back.wDayOfWeek, e.dayOfWeek) << in.wYear;
    // NaN compares unequal even to itself, so the marker has to be tested with isnan.
    if (!std::isnan(e.date)) {
      DATE d = -1;
      ASSERT_TRUE(SystemTimeToVariantTime(&in, &d));
      // Exact equality is meant: 1900-01-01 is two days after day zero and must give 2.0, not a
      // value near it.
      EXPECT_EQ(d, e.date) << in.wYear;
      SYSTEMTIME fromDate{};
      ASSERT_TRUE(VariantTimeToSystemTime(d, &fromDate));
      EXPECT_EQ(fromDate.wYear, in.wYear);
      EXPECT_EQ(fromDate.wDay, in.wDay);
      EXPECT_EQ(fromDate.wSecond, in.wSecond);
      EXPECT_EQ(fromDate.wDayOfWeek, e.dayOfWeek);
    }
  }
}

TEST(Time, MillisecondsRoundTripThroughFileTimeAndAreDroppedByDate) {
  SYSTEMTIME in = st(2024, 3, 1, 12, 30, 15, 250);
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(&in, &ft));
  EXPECT_EQ(qx::fileTimeToU64(ft), 0x01DA6BD43680CB20ull);
  SYSTEMTIME back{};
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(back.wMilliseconds, 250);
  EXPECT_EQ(back.wDayOfWeek, 5);

  DATE d = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&in, &d));
  SYSTEMTIME noMs = in;
  noMs.wMilliseconds = 0;
  DATE d0 = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&noMs, &d0));
  EXPECT_EQ(d, d0);

  // A DATE a fraction of a second short of a whole second rounds to it.
  SYSTEMTIME r{};
  // 59.6 seconds round to 60, which must carry into minute 1 and not appear as second 60.
  ASSERT_TRUE(VariantTimeToSystemTime(2.0 + 59.6 / 86400.0, &r));
  EXPECT_EQ(r.wMinute, 1);
  EXPECT_EQ(r.wSecond, 0);
  // The value lies 0.4 seconds before 1900-01-01, so the carry runs through day, month and year.
  ASSERT_TRUE(VariantTimeToSystemTime(2.0 - 0.4 / 86400.0, &r));  // rounds up to midnight of day 2
  EXPECT_EQ(r.wDay, 1);
  EXPECT_EQ(r.wMonth, 1);
  EXPECT_EQ(r.wHour, 0);
}

TEST(Time, NegativeDatesCountTheFractionForward) {
  SYSTEMTIME r{};
  // The whole part -1 is 29 December and the .25 adds six hours, giving 06:00. Plain subtraction
  // from day zero would give 18:00 on the 28th.
  ASSERT_TRUE(VariantTimeToSystemTime(-1.25, &r));
  EXPECT_EQ(r.wYear, 1899);
  EXPECT_EQ(r.wMonth, 12);
  EXPECT_EQ(r.wDay, 29);
  EXPECT_EQ(r.wHour, 6);
  SYSTEMTIME in = st(1899, 12, 29, 6);
  DATE d = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&in, &d));
  EXPECT_EQ(d, -1.25);
  // -0.5 and 0.5 are both noon of day zero.
  ASSERT_TRUE(VariantTimeToSystemTime(-0.5, &r));
  EXPECT_EQ(r.wDay, 30);
  EXPECT_EQ(r.wHour, 12);
  in = st(100, 1, 1);
  ASSERT_TRUE(SystemTimeToVariantTime(&in, &d));
  // 1 January of year 100 is the earliest day a DATE can hold.
  EXPECT_EQ(d, -657434.0);
  in = st(9999, 12, 31, 23, 59, 59);
  ASSERT_TRUE(SystemTimeToVariantTime(&in, &d));
  ASSERT_TRUE(VariantTimeToSystemTime(d, &r));
  EXPECT_EQ(r.wYear, 9999);
  EXPECT_EQ(r.wSecond, 59);
}

TEST(Time, InvalidValuesAreRefused) {
  FILETIME ft{};
  DATE d = 0;
  for (SYSTEMTIME bad : {st(1600, 12, 31), st(2023, 2, 29), st(2024, 13, 1), st(2024, 0, 1), st(2024, 4, 31),
                         st(2024, 1, 0), st(2024, 1, 1, 24), st(2024, 1, 1, 0, 60), st(2024, 1, 1, 0, 0, 60),
                         st(2024, 1, 1, 0, 0, 0, 1000)}) {
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft)) << bad.wYear << "-" << bad.wMonth << "-" << bad.wDay;
    // The year 1600 comes before the first FILETIME but is a valid DATE, so that entry is left out
    // of this check.
    if (bad.wYear != 1600) {
      EXPECT_FALSE(SystemTimeToVariantTime(&bad, &d)) << bad.wMonth << "-" << bad.wDay;
    }
  }
  SYSTEMTIME leap = st(2024, 2, 29);
  EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
  SYSTEMTIME early = st(99, 12, 31);
  EXPECT_FALSE(SystemTimeToVariantTime(&early, &d));

  SYSTEMTIME out{};
  // FILETIME values with the top bit set are refused; the largest one without it, tested next,
  // falls in the year 30828.
  FILETIME tooBig = qx::u64ToFileTime(0x8000000000000000ull);
  EXPECT_FALSE(FileTimeToSystemTime(&tooBig, &out));
  FILETIME last = qx::u64ToFileTime(0x7FFFFFFFFFFFFFFFull);
  ASSERT_TRUE(FileTimeToSystemTime(&last, &out));
  EXPECT_EQ(out.wYear, 30828);
  // The first two lie one day outside the range on either side: 31 December 99 and 1 January
  // 10000. NaN fails every ordered comparison, so a range check must be written to refuse it too.
  for (double bad : {-657435.0, 2958466.0, double(NAN), 1e300}) EXPECT_FALSE(VariantTimeToSystemTime(bad, &out));
}

TEST(Time, LocalConversionsFollowTheProcessTimeZone) {
  setenv("TZ", "UTC-3", 1);  // POSIX sign: three hours east of UTC
  tzset();
  // An instant before 1970, so the conversion is also tested where Unix time is negative.
  FILETIME utc = qx::u64ToFileTime(0x014F373BFDE04000ull);  // 1900-01-01 00:00 UTC
  FILETIME local{}, back{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  EXPECT_EQ(qx::fileTimeToU64(local) - qx::fileTimeToU64(utc), 3ull * 3600 * 10'000'000);
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(qx::fileTimeToU64(back), qx::fileTimeToU64(utc));

  // With daylight saving time the offset is the one in force at that instant.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // The rule puts the zone one hour east of UTC, and two hours from the last Sunday of March to
  // the last Sunday of October, hence 2 for July and 1 for January.
  tzset();
  SYSTEMTIME summer = st(2023, 7, 1, 12), winter = st(2023, 1, 1, 12);
  for (auto [t, hours] : {std::pair{summer, 2}, std::pair{winter, 1}}) {
    FILETIME u{}, l{}, b{};
    ASSERT_TRUE(SystemTimeToFileTime(&t, &u));
    ASSERT_TRUE(FileTimeToLocalFileTime(&u, &l));
    EXPECT_EQ(int64_t(qx::fileTimeToU64(l) - qx::fileTimeToU64(u)), hours * 3600LL * 10'000'000) << t.wMonth;
    // Both instants are far from a clock change, where a local time can be skipped or occur twice,
    // so the way back is unambiguous.
    ASSERT_TRUE(LocalFileTimeToFileTime(&l, &b));
    EXPECT_EQ(qx::fileTimeToU64(b), qx::fileTimeToU64(u)) << t.wMonth;
  }

  SYSTEMTIME nowUtc{}, nowLocal{};
  GetSystemTime(&nowUtc);
  GetLocalTime(&nowLocal);
  FILETIME a{}, b{};
  ASSERT_TRUE(SystemTimeToFileTime(&nowUtc, &a));
  ASSERT_TRUE(SystemTimeToFileTime(&nowLocal, &b));
  // A minute is 600,000,000 ticks. The two clock reads are not simultaneous, and the integer
  // division absorbs the small gap between them.
  const int64_t diffMinutes = (int64_t(qx::fileTimeToU64(b)) - int64_t(qx::fileTimeToU64(a))) / 600'000'000;
  EXPECT_TRUE(diffMinutes >= 59 && diffMinutes <= 120) << diffMinutes;
}

TEST(Time, SystemClockAndComparison) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  SYSTEMTIME s{};
  ASSERT_TRUE(FileTimeToSystemTime(&now, &s));
  EXPECT_GE(s.wYear, 2024);
  time_t t = time(nullptr);
  struct tm g {};
  gmtime_r(&t, &g);
  EXPECT_EQ(s.wYear, g.tm_year + 1900);

  // Neighbouring values whose low halves are in the opposite order (all ones against zero), so the
  // comparison must give the high half precedence.
  FILETIME lo = qx::u64ToFileTime(0x00000001FFFFFFFFull), hi = qx::u64ToFileTime(0x0000000200000000ull);
  EXPECT_EQ(CompareFileTime(&lo, &hi), -1);
  EXPECT_EQ(CompareFileTime(&hi, &lo), 1);
  EXPECT_EQ(CompareFileTime(&lo, &lo), 0);
}
