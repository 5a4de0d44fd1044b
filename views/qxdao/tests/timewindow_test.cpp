// The inspection time window: the stored profile as the statements get it.
#include <gtest/gtest.h>

#include "qx/comptr.h"
#include "qxdao/timewindow.h"
#include "qxfw/intervprofile.h"

namespace {

using tovik_interval::FromCivil;
constexpr int64_t kHour = 3600LL * tovik_interval::kTicksPerSecond;

// Joins the two halves into one number, as FILETIME has no comparison of its own for EXPECT_EQ;
// the high half is widened before the shift, or its bits would be lost.
uint64_t ticks(FILETIME f) { return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

struct WindowCase {
  const char* name;
  DWORD mode;
  FILETIME from, to;
  DWORD unit;
  LONG count;
  // Handed to RecomputeIntervalAt as the current time, so that no expectation depends on the day
  // the test runs.
  FILETIME now;
  bool applies;
  FILETIME start, end;  // expected
};

tagIntervProfile profileOf(const WindowCase& c) {
  tagIntervProfile p;
  SetDefaultIntervProfile(&p);
  p.mode = c.mode;
  p.from = c.from;
  p.to = c.to;
  p.unit = c.unit;
  p.count = c.count;
  return p;
}

// The window's end: the last tick of the profile's 23:59:59.
FILETIME endOfDay(int64_t y, int m, int d) { return FromCivil(y, m, d, 24 * kHour - 1); }

}  // namespace

// The explicit cases show the rounding: a start at 10:00 on the 5th moves on to midnight of the
// 6th, while one already at midnight stays, and an end at 08:00 on the 7th stretches to that day's
// last tick. The case without a unit expects a start on the 19th after an end on the 18th, a range
// no time can satisfy, yet applies stays true.
TEST(TimeWindow, ProfilesGiveInclusiveDayRoundedWindows) {
  const FILETIME noon = FromCivil(2025, 6, 18, 12 * kHour);
  const WindowCase cases[] = {
      {"all data", 1, FromCivil(2024, 3, 5), FromCivil(2024, 3, 7), 0, 1, noon, false, {}, {}},
      {"explicit", 2, FromCivil(2024, 3, 5, 10 * kHour), FromCivil(2024, 3, 7, 8 * kHour), 0, 1, noon, true,
       FromCivil(2024, 3, 6), endOfDay(2024, 3, 7)},
      {"explicit from midnight", 2, FromCivil(2024, 3, 5), FromCivil(2024, 3, 7), 0, 1, noon, true,
       FromCivil(2024, 3, 5), endOfDay(2024, 3, 7)},
      {"last month, leap year", 4, {}, {}, 512, 1, FromCivil(2024, 3, 31, 10 * kHour), true, FromCivil(2024, 3, 1),
       endOfDay(2024, 3, 31)},
      {"last month", 4, {}, {}, 512, 1, FromCivil(2025, 3, 31, 10 * kHour), true, FromCivil(2025, 3, 1),
       endOfDay(2025, 3, 31)},
      {"week so far, on a Sunday", 8, {}, {}, 128, 1, FromCivil(2025, 6, 22, 10 * kHour), true,
       FromCivil(2025, 6, 16), endOfDay(2025, 6, 22)},
      {"previous year", 16, {}, {}, 2048, 1, noon, true, FromCivil(2024, 1, 1), endOfDay(2024, 12, 31)},
      {"quarter so far", 8, {}, {}, 1024, 1, FromCivil(2025, 8, 15, 9 * kHour), true, FromCivil(2025, 7, 1),
       endOfDay(2025, 8, 15)},
      {"ten days, on the 20th", 8, {}, {}, 256, 1, FromCivil(2025, 5, 20, 9 * kHour), true, FromCivil(2025, 5, 11),
       endOfDay(2025, 5, 20)},
      {"ten days, on the 31st", 8, {}, {}, 256, 1, FromCivil(2025, 5, 31, 9 * kHour), true, FromCivil(2025, 5, 31),
       endOfDay(2025, 5, 31)},
      {"no unit: empty window", 4, {}, {}, 0, 1, noon, true, FromCivil(2025, 6, 19), endOfDay(2025, 6, 18)},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    tagIntervProfile p = profileOf(c);
    RecomputeIntervalAt(&p, true, c.now);
    qx::dao::TimeWindow w = qx::dao::TimeWindowOf(S_OK, p);
    EXPECT_EQ(w.applies, c.applies);
    // Without a window the bounds carry no meaning, so they are not compared.
    if (!c.applies) continue;
    EXPECT_EQ(ticks(w.start), ticks(c.start));
    EXPECT_EQ(ticks(w.end), ticks(c.end));
  }
}

TEST(TimeWindow, UnreadableProfileMeansNoWindow) {
  tagIntervProfile p;
  SetDefaultIntervProfile(&p);
  // Mode 2 gives a window under S_OK, as the explicit cases show, so here the HRESULT alone
  // decides. S_FALSE passes SUCCEEDED and must still yield no window.
  p.mode = 2;
  for (HRESULT hr : {E_INVALIDARG, E_INTERV_NO_PLANTS_ROOT, E_FAIL, S_FALSE}) EXPECT_FALSE(qx::dao::TimeWindowOf(hr, p).applies);
  EXPECT_FALSE(qx::dao::ReadTimeWindow(nullptr).applies);
}

// A default window leaves the statement untouched. An applying one brings its own leading space,
// hence the two before AND, and writes the parameters :t1 and :t2 instead of the times.
TEST(TimeWindow, ConditionText) {
  std::u16string sql = u"select 1 ";
  qx::dao::AppendTimeCondition(sql, {}, u"me.event_time");
  EXPECT_EQ(sql, u"select 1 ");
  qx::dao::TimeWindow w;
  w.applies = true;
  qx::dao::AppendTimeCondition(sql, w, u"me.event_time");
  EXPECT_EQ(sql, u"select 1  AND ( me.event_time >=:t1) AND ( me.event_time <=:t2)");
}

// A DATE counts days from 1899-12-30, which lies 109205 days after the FILETIME origin:
// 133485840000000000 ticks are 154497.5 days, less 109205 gives 45292.5. Below zero the fraction
// still runs forward from midnight, so 06:00 is -109205.25 and not -109204.75. Times out of range
// give 0.0, the same value as 1899-12-30 itself.
TEST(TimeWindow, EventTimeAsOleDate) {
  const struct {
    uint64_t ticks;
    DATE date;
  } cases[] = {
      {94353120000000000ull, 0.0},                // 1899-12-30 00:00
      {133485840000000000ull, 45292.5},           // 2024-01-01 12:00
      {133485840000000000ull + 9999999, 45292.5},  // the fraction of a second is dropped
      {0, -109205.0},                             // 1601-01-01, the first FILETIME
      {6 * 36000000000ull, -109205.25},           // 1601-01-01 06:00: days back, the hours forward
      {2650467743990000000ull, 2958465.0 + 86399.0 / 86400.0},  // 9999-12-31 23:59:59, the last
      {2650467744000000000ull, 0.0},              // 10000-01-01, past what a DATE holds
      {1ull << 63, 0.0},                          // no time
      {0xFFFFFFFFFFFFFFFFull, 0.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(qx::dao::OleDateOf(FILETIME{static_cast<DWORD>(c.ticks), static_cast<DWORD>(c.ticks >> 32)}),
                     c.date)
        << c.ticks;
}
