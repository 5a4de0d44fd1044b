// Calendar dates and times between FILETIME and QDate/QTime.
#include <gtest/gtest.h>

#include "qx/oleauto.h"
#include "qx/ui/datetime.h"

namespace {

// Ticks are steps of 100 ns counted from the start of 1601.
FILETIME ft(uint64_t ticks) { return qx::u64ToFileTime(ticks); }

TEST(CalendarTime, BothWaysAndTheEdges) {
  const struct {
    uint64_t ticks;
    QDate date;
    QTime time;
  } cases[] = {
      {0, QDate(1601, 1, 1), QTime(0, 0)},
      {133485840000000000ull, QDate(2024, 1, 1), QTime(12, 0)},
      {133485840000000000ull + 1234567, QDate(2024, 1, 1), QTime(12, 0, 0, 123)},  // to the millisecond
      {126389375990000000ull, QDate(2001, 7, 6), QTime(23, 59, 59)},
      {0x7FFFFFFFFFFFFFFFull, QDate(30828, 9, 14), QTime(2, 48, 5, 477)},
  };
  for (const auto& c : cases) {
    const qx::ui::CalendarTime t = qx::ui::calendarTimeOf(ft(c.ticks));
    EXPECT_EQ(t.date, c.date) << c.ticks;
    EXPECT_EQ(t.time, c.time) << c.ticks;
    FILETIME back{};
    // The largest tick count can be read as a date in 30828, but the way back ends with the year
    // 30827.
    if (c.date.year() <= 30827) {
      ASSERT_TRUE(qx::ui::fileTimeOf(c.date, c.time, &back)) << c.ticks;
      // A millisecond is 10000 ticks and the finer part is lost, so the extra 1234567 ticks come
      // back as 1230000.
      EXPECT_EQ(qx::fileTimeToU64(back), c.ticks / 10000 * 10000) << c.ticks;
    }
  }
  // One tick more than the last case of the table.
  EXPECT_FALSE(qx::ui::calendarTimeOf(ft(1ull << 63)).isValid()) << "no time";
  FILETIME out{};
  // Refused are the day before the first tick, the first day past the last year, a null date, a
  // null time and a null output.
  EXPECT_FALSE(qx::ui::fileTimeOf(QDate(1600, 12, 31), QTime(23, 59), &out));
  EXPECT_FALSE(qx::ui::fileTimeOf(QDate(30828, 1, 1), QTime(0, 0), &out));
  EXPECT_FALSE(qx::ui::fileTimeOf(QDate(), QTime(0, 0), &out));
  EXPECT_FALSE(qx::ui::fileTimeOf(QDate(2024, 1, 1), QTime(), &out));
  EXPECT_FALSE(qx::ui::fileTimeOf(QDate(2024, 1, 1), QTime(0, 0), nullptr));
}

}  // namespace
