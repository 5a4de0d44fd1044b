// Date and time texts by locale, picture and flags; buffer sizes and refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qxplatform.h"

namespace {

// The day-of-week field is 0, yet the long date below is expected to say Saturday, so the weekday
// has to be worked out from year, month and day. The one-digit month, day, minute and second show
// where a form pads with zeros, and hour 16 shows the step to a 12-hour clock.
const SYSTEMTIME kSample{2001, 2, 0, 3, 16, 5, 6, 7};  // Saturday 2001-02-03 16:05:06.007

// The returned count includes the terminator, so the text is n - 1 units long. A refusal returns 0
// and becomes "<fail>", which matches no expected text and so shows up as a plain mismatch.
std::u16string timeText(LCID lcid, DWORD flags, const char16_t* picture, const SYSTEMTIME& st = kSample) {
  char16_t buf[128];
  const int n = GetTimeFormatW(lcid, flags, &st, picture, buf, 128);
  return n > 0 ? std::u16string(buf, n - 1) : u"<fail>";
}

std::u16string dateText(LCID lcid, DWORD flags, const char16_t* picture, const SYSTEMTIME& st = kSample) {
  char16_t buf[128];
  const int n = GetDateFormatW(lcid, flags, &st, picture, buf, 128);
  return n > 0 ? std::u16string(buf, n - 1) : u"<fail>";
}

}  // namespace

TEST(DateFormat, LocaleFormsAndPictures) {
  struct Case {
    LCID lcid;
    DWORD flags;
    const char16_t* picture;
    const char16_t* expected;
  };
  // With a null picture the locale and flags choose the form; with a picture the flags stay 0. In
  // 'it''s' the quotes keep letters from being read as fields and the doubled quote yields one
  // apostrophe. Russian month names change case: beside a day number the genitive "февраля" is
  // wanted, while "MMMM yyyy" has no day and takes the nominative "Февраль".
  const Case dates[] = {
      {1033, 0, nullptr, u"2/3/2001"},
      {1033, DATE_SHORTDATE, nullptr, u"2/3/2001"},
      {1033, DATE_LONGDATE, nullptr, u"Saturday, February 3, 2001"},
      {1049, DATE_SHORTDATE, nullptr, u"03.02.2001"},
      {1049, DATE_LONGDATE, nullptr, u"3 февраля 2001 г."},
      {LOCALE_INVARIANT, 0, nullptr, u"02/03/2001"},
      {1033, 0, u"ddd dd-MMM-yy 'it''s' g", u"Sat 03-Feb-01 it's A.D."},
      {1049, 0, u"MMMM yyyy", u"Февраль 2001"},
  };
  for (const Case& c : dates) {
    SCOPED_TRACE(qx::toUtf8(c.expected));
    EXPECT_EQ(dateText(c.lcid, c.flags, c.picture), c.expected);
  }
  // Dropping the marker does not change the clock: TIME_NOTIMEMARKER still gives 4:05:06, while
  // TIME_FORCE24HOURFORMAT gives 16:05:06 and loses the PM as well. Russian is on the 24-hour
  // clock without any flag.
  const Case times[] = {
      {1033, 0, nullptr, u"4:05:06 PM"},
      {1033, TIME_NOSECONDS, nullptr, u"4:05 PM"},
      {1033, TIME_NOMINUTESORSECONDS, nullptr, u"4 PM"},
      {1033, TIME_FORCE24HOURFORMAT, nullptr, u"16:05:06"},
      {1033, TIME_NOTIMEMARKER, nullptr, u"4:05:06"},
      {1049, 0, nullptr, u"16:05:06"},
      {1049, TIME_NOSECONDS, nullptr, u"16:05"},
      {1033, 0, u"HH-mm-ss", u"16-05-06"},
      {1033, 0, u"tt h 'o''clock'", u"PM 4 o'clock"},
  };
  for (const Case& c : times) {
    SCOPED_TRACE(qx::toUtf8(c.expected));
    EXPECT_EQ(timeText(c.lcid, c.flags, c.picture), c.expected);
  }
  // Midnight is 12 AM on the 12-hour clock.
  EXPECT_EQ(timeText(1033, 0, nullptr, SYSTEMTIME{2001, 2, 0, 3, 0, 1, 2, 0}), u"12:01:02 AM");
}

TEST(DateFormat, UserDefaultIsPinnedAndNarrowFormIsUtf8) {
  // The default locale outlives the test, so it is put back to 1033 further down; other tests
  // count on that value.
  ASSERT_TRUE(qx::setUserDefaultLocale(1049));
  EXPECT_EQ(GetUserDefaultLCID(), 1049u);
  char buf[64];
  const int n = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE, &kSample, nullptr, buf, 64);
  EXPECT_EQ(std::string(buf), "3 февраля 2001 г.");
  // The text has 17 characters, 8 of them Cyrillic letters of two bytes each in UTF-8, which makes
  // 25 bytes and a return value of 26. A count of characters would give 18.
  EXPECT_EQ(n, static_cast<int>(std::string(buf).size()) + 1);  // bytes, terminator included
  ASSERT_TRUE(qx::setUserDefaultLocale(1033));
  EXPECT_EQ(GetTimeFormatA(0, 0, &kSample, "HH-mm-ss", buf, 64), 9);
  EXPECT_EQ(std::string(buf), "16-05-06");
  EXPECT_FALSE(qx::setUserDefaultLocale(1036));
}

TEST(DateFormat, SizesAndRefusals) {
  // A null buffer with size 0 asks for the size needed: two digits and the terminator make 3.
  EXPECT_EQ(GetTimeFormatW(1033, 0, &kSample, u"HH", nullptr, 0), 3);
  char16_t small[2];
  // Two units would hold "16" but not its terminator, so the call fails instead of cutting the
  // text short.
  EXPECT_EQ(GetTimeFormatW(1033, 0, &kSample, u"HH", small, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  char16_t buf[64];
  const SYSTEMTIME badTime{2001, 2, 0, 3, 24, 0, 0, 0};
  const SYSTEMTIME badDate{2001, 2, 0, 30, 0, 0, 0, 0};
  struct Refusal {
    const char* what;
    // The call is stored rather than made while the table is built, so that the last error can be
    // cleared just before it runs. The lambdas hold buf and the bad times by reference and must
    // not outlive this test.
    std::function<int()> call;
    DWORD error;
  };
  // The null buffer row passes size 64; only together with size 0 does a null buffer count as a
  // size query.
  const Refusal refusals[] = {
      {"unknown locale", [&] { return GetTimeFormatW(1036, 0, &kSample, nullptr, buf, 64); }, ERROR_INVALID_PARAMETER},
      {"hour 24", [&] { return GetTimeFormatW(1033, 0, &badTime, nullptr, buf, 64); }, ERROR_INVALID_PARAMETER},
      {"unknown flag", [&] { return GetTimeFormatW(1033, 0x100, &kSample, nullptr, buf, 64); }, ERROR_INVALID_FLAGS},
      {"February 30", [&] { return GetDateFormatW(1033, 0, &badDate, nullptr, buf, 64); }, ERROR_INVALID_PARAMETER},
      {"form with picture", [&] { return GetDateFormatW(1033, DATE_SHORTDATE, &kSample, u"yyyy", buf, 64); },
       ERROR_INVALID_FLAGS},
      {"short and long",
       [&] { return GetDateFormatW(1033, DATE_SHORTDATE | DATE_LONGDATE, &kSample, nullptr, buf, 64); },
       ERROR_INVALID_FLAGS},
      {"null buffer", [&] { return GetDateFormatW(1033, 0, &kSample, nullptr, nullptr, 64); }, ERROR_INVALID_PARAMETER},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    // Clears the code left by the row before, as several neighbouring rows expect the same error
    // and a call that set none would otherwise pass.
    SetLastError(0);
    EXPECT_EQ(r.call(), 0);
    EXPECT_EQ(GetLastError(), r.error);
  }
}

TEST(LocaleInfo, SeparatorsAndPictures) {
  char16_t buf[32];
  struct Case {
    LCID lcid;
    DWORD item;
    std::u16string expected;
  } cases[] = {{1049, LOCALE_SDATE, u"."},           {1033, LOCALE_SDATE, u"/"},
               {1049, LOCALE_STIME, u":"},           {1049, LOCALE_SSHORTDATE, u"dd.MM.yyyy"},
               {1033, LOCALE_STIMEFORMAT, u"h:mm:ss tt"}, {1033, LOCALE_SSHORTTIME, u"h:mm tt"},
               {1049, LOCALE_SSHORTTIME, u"H:mm"},       {LOCALE_INVARIANT, LOCALE_SSHORTTIME, u"HH:mm"}};
  for (const Case& c : cases) {
    // Stops at a failed call, since buf could then still hold the text of the previous row.
    ASSERT_EQ(GetLocaleInfoW(c.lcid, c.item, buf, 32), static_cast<int>(c.expected.size()) + 1);
    EXPECT_EQ(std::u16string(buf), c.expected);
  }
  // "dd.MM.yyyy" has 10 characters, 11 with the terminator, so the five units offered next are too
  // few.
  EXPECT_EQ(GetLocaleInfoW(1049, LOCALE_SSHORTDATE, nullptr, 0), 11);
  EXPECT_EQ(GetLocaleInfoW(1049, LOCALE_SSHORTDATE, buf, 5), 0);
  EXPECT_EQ(GetLocaleInfoW(1049, 0x4242, buf, 32), 0);
  EXPECT_EQ(GetLocaleInfoW(1031, LOCALE_SDATE, buf, 32), 0);
}

TEST(LocaleInfo, ListSeparatorAndDecimalSign) {
  struct Case {
    LCID lcid;
    const char* list;
    const char* decimal;
  } cases[] = {{1033, ",", "."}, {1049, ";", ","}, {LOCALE_INVARIANT, ",", "."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcid);
    char buf[8] = {};
    // Each separator is a single byte, so 2 is the count with its terminator.
    ASSERT_EQ(GetLocaleInfoA(c.lcid, LOCALE_SLIST, buf, 8), 2);
    EXPECT_STREQ(buf, c.list);
    ASSERT_EQ(GetLocaleInfoA(c.lcid, LOCALE_SDECIMAL, buf, 8), 2);
    EXPECT_STREQ(buf, c.decimal);
  }
  ASSERT_TRUE(qx::setUserDefaultLocale(1049));
  char buf[8] = {};
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SLIST, buf, 8), 2);
  EXPECT_STREQ(buf, ";");
  ASSERT_TRUE(qx::setUserDefaultLocale(1033));  // as the other tests leave it
  EXPECT_EQ(GetLocaleInfoA(1049, LOCALE_SDECIMAL, nullptr, 0), 2);
  // One byte has room for the terminator alone, so the sign does not fit and the call returns 0.
  EXPECT_EQ(GetLocaleInfoA(1049, LOCALE_SDECIMAL, buf, 1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetLocaleInfoA(1031, LOCALE_SLIST, buf, 8), 0);
}

// A stored time in the user's short date and long time forms, the date alone at midnight when
// asked; a time that is no time gives nothing.
TEST(DateFormat, UserDateTimeText) {
  const SYSTEMTIME june{2022, 6, 6, 18, 4, 26, 40, 0}, midnight{2022, 3, 0, 27, 0, 0, 0, 0};
  SYSTEMTIME bad = june;
  // Month 13 alone spoils an otherwise good time, and the result must be empty text, not a partial
  // one.
  bad.wMonth = 13;
  struct Case {
    LCID lcid;
    const char16_t* june;
    const char16_t* midnight;
    const char16_t* midnightWithTime;
  } cases[] = {{1049, u"18.06.2022 4:26:40", u"27.03.2022", u"27.03.2022 0:00:00"},
               {1033, u"6/18/2022 4:26:40 AM", u"3/27/2022", u"3/27/2022 12:00:00 AM"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcid);
    ASSERT_TRUE(qx::setUserDefaultLocale(c.lcid));
    EXPECT_EQ(qx::userDateTimeText(june), c.june);
    // Passing false leaves out a time of exactly midnight; the call after it relies on the
    // default, which prints midnight as 0:00:00 or 12:00:00 AM.
    EXPECT_EQ(qx::userDateTimeText(midnight, false), c.midnight);
    EXPECT_EQ(qx::userDateTimeText(midnight), c.midnightWithTime);
    EXPECT_EQ(qx::userDateTimeText(bad), u"");
  }
  ASSERT_TRUE(qx::setUserDefaultLocale(1033));  // as the other tests leave it
}
