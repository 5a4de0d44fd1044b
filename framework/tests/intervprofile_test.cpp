// The view interval profile: the stored record byte for byte, the date arithmetic at month
// ends, leap years and period starts, the modes, and reading the record from the plants root.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "qx/bytes.h"
#include "qx/fakes/container.h"
#include "qx/fakes/userprops.h"
#include "qx/oleauto.h"
#include "qxclass/qxclass.h"
#include "qxfw/intervprofile.h"

namespace {

using namespace tovik_interval;

// Tests the interval profile at three levels: its stored form, the calendar arithmetic and the
// reading of a record from a container. Small helpers turn civil dates into 64-bit tick counts, so
// expectations are written as dates and compared as integers. The arithmetic and the modes run
// from tables with the current time passed in, which makes them repeatable. The IntervRead fixture
// builds a fake container, and its tests check both the values read and that a failed read leaves
// the defaults.
constexpr int64_t kHour = 3600 * kTicksPerSecond;

// Gives an instant as 100 ns ticks since 1 January 1601, so at(1601, 1, 1) is 0. Hours, minutes
// and seconds are first summed into ticks within the day; the last argument adds single ticks, for
// instants between two seconds.
uint64_t at(int64_t y, int m, int d, int hh = 0, int mm = 0, int ss = 0, int64_t ticks = 0) {
  return qx::fileTimeToU64(FromCivil(y, m, d, hh * kHour + mm * 60 * kTicksPerSecond + ss * kTicksPerSecond + ticks));
}
FILETIME ft(uint64_t v) { return qx::u64ToFileTime(v); }
uint64_t u(FILETIME t) { return qx::fileTimeToU64(t); }

// Returns the encoded record as an array, since arrays compare by content and a failed check can
// print every byte.
std::array<uint8_t, 32> recordBytes(const tagIntervProfile& p) {
  uint8_t b[32];
  qx::fw::encodeIntervProfile(p, b);
  std::array<uint8_t, 32> out{};
  std::copy(b, b + 32, out.begin());
  return out;
}

TEST(IntervRecord, DefaultsAndStoredFormByteForByte) {
  tagIntervProfile p{};
  InitIntervProfile(p);
  const std::array<uint8_t, 32> expected = {
      0x20, 0x00, 0x00, 0x00,                          // size 32
      0x01, 0x00, 0x00, 0x00,                          // mode 1
      0x00, 0x40, 0xE0, 0xFD, 0x3B, 0x37, 0x4F, 0x01,  // from 1900-01-01 00:00:00
      0x80, 0x29, 0x92, 0xEF, 0x34, 0x90, 0x30, 0x02,  // to 2100-12-31 23:59:59
      0x00, 0x00, 0x00, 0x00,                          // unit 0
      0x01, 0x00, 0x00, 0x00};                         // count 1
  EXPECT_EQ(recordBytes(p), expected);
  EXPECT_EQ(kIntervDefaultFrom, at(1900, 1, 1));
  // The default end is the last whole second of 2100, not its last tick.
  EXPECT_EQ(kIntervDefaultTo, at(2100, 12, 31, 23, 59, 59));

  // Each field at its offset, the count signed.
  const tagIntervProfile q{32, 16, ft(0x0102030405060708ull), ft(0x1112131415161718ull), 2048, -2};
  // Numbers are stored little-endian, lowest byte first: 2048 is 0x800 and becomes 00 08 00 00,
  // while -2 in two's complement becomes FE FF FF FF.
  const std::array<uint8_t, 32> qBytes = {0x20, 0, 0, 0, 0x10, 0, 0, 0, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03,
                                          0x02, 0x01, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x00, 0x08,
                                          0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(recordBytes(q), qBytes);
  // Decoding the expected bytes, not the encoder's output, keeps an error made alike in both
  // directions from passing.
  const tagIntervProfile back = qx::fw::decodeIntervProfile(qBytes.data());
  EXPECT_EQ(back.size, 32u);
  EXPECT_EQ(back.mode, 16u);
  EXPECT_EQ(u(back.from), 0x0102030405060708ull);
  EXPECT_EQ(u(back.to), 0x1112131415161718ull);
  EXPECT_EQ(back.unit, 2048u);
  EXPECT_EQ(back.count, -2);
}

// One row of the table: op is applied to time with unit and count, and Floor ignores the count.
// The text in what identifies the row when a check fails.
struct ArithCase {
  const char* what;
  enum { Add, Subtract, Floor } op;
  uint64_t time;
  DWORD unit;
  LONG count;
  uint64_t expected;
};

// The rows show the unit numbers: 1 is a nanosecond, 8 a second, 16 a minute, 32 an hour, 64 a
// day, 128 a week, 256 ten days, 512 a month, 1024 a quarter, 2048 a year, 4096 a century and 8192
// a millennium. Other numbers, such as 0 or 3, leave the time unchanged.
TEST(IntervArithmetic, MonthEndsLeapYearsAndPeriodStarts) {
  const ArithCase cases[] = {
      // Calendar units: the day is limited to the month reached, the time of day kept.
      {"31 March less a month", ArithCase::Subtract, at(2010, 3, 31, 10, 15), 512, 1, at(2010, 2, 28, 10, 15)},
      {"31 March less a month, leap year", ArithCase::Subtract, at(2012, 3, 31), 512, 1, at(2012, 2, 29)},
      {"31 January plus a month", ArithCase::Add, at(2010, 1, 31, 7), 512, 1, at(2010, 2, 28, 7)},
      {"29 February plus a year", ArithCase::Add, at(2000, 2, 29), 2048, 1, at(2001, 2, 28)},
      {"29 February plus four years", ArithCase::Add, at(2000, 2, 29), 2048, 4, at(2004, 2, 29)},
      {"December plus a month", ArithCase::Add, at(2010, 12, 15), 512, 1, at(2011, 1, 15)},
      {"January less a month", ArithCase::Subtract, at(2010, 1, 15), 512, 1, at(2009, 12, 15)},
      {"January less 13 months", ArithCase::Subtract, at(2010, 1, 15), 512, 13, at(2008, 12, 15)},
      {"negative count adds", ArithCase::Subtract, at(2010, 11, 30), 1024, -1, at(2011, 2, 28)},
      {"31 May less a quarter", ArithCase::Subtract, at(2010, 5, 31), 1024, 1, at(2010, 2, 28)},
      {"less a century", ArithCase::Subtract, at(2010, 5, 10), 4096, 1, at(1910, 5, 10)},
      // Month offsets beyond 16 bits: 3 millennia are 36000 months, 11000 quarters 33000.
      {"plus three millennia", ArithCase::Add, at(2010, 5, 10), 8192, 3, at(5010, 5, 10)},
      {"plus 11000 quarters", ArithCase::Add, at(2010, 5, 10), 1024, 11000, at(4760, 5, 10)},
      {"less 3000 years", ArithCase::Subtract, at(5010, 5, 10), 2048, 3000, at(2010, 5, 10)},
      {"before 1601 stays at 1601", ArithCase::Subtract, at(2010, 5, 10), 8192, 1, at(1601, 1, 1)},
      // Fixed units.
      {"150 ns is 1.5 ticks, truncated", ArithCase::Add, at(2010, 5, 10), 1, 150, at(2010, 5, 10) + 1},
      {"a day back over a month end", ArithCase::Subtract, at(2010, 3, 1, 6), 64, 1, at(2010, 2, 28, 6)},
      {"a day back over 29 February", ArithCase::Subtract, at(2012, 3, 1), 64, 1, at(2012, 2, 29)},
      {"two weeks", ArithCase::Add, at(2010, 12, 25), 128, 2, at(2011, 1, 8)},
      {"ten days", ArithCase::Add, at(2010, 2, 25), 256, 1, at(2010, 3, 7)},
      {"minutes", ArithCase::Subtract, at(2010, 1, 1), 16, 90, at(2009, 12, 31, 22, 30)},
      {"unknown unit unchanged", ArithCase::Add, at(2010, 1, 1, 5), 3, 7, at(2010, 1, 1, 5)},
      // Period starts.
      {"second", ArithCase::Floor, at(2010, 5, 16, 15, 30, 12, 1234), 8, 0, at(2010, 5, 16, 15, 30, 12)},
      {"hour", ArithCase::Floor, at(2010, 5, 16, 15, 30, 12), 32, 0, at(2010, 5, 16, 15)},
      {"day", ArithCase::Floor, at(2010, 5, 16, 15, 30), 64, 0, at(2010, 5, 16)},
      {"week from a Sunday", ArithCase::Floor, at(2010, 5, 16, 15, 30), 128, 0, at(2010, 5, 10)},
      {"week from a Monday", ArithCase::Floor, at(2010, 5, 10, 0, 0, 1), 128, 0, at(2010, 5, 10)},
      {"week over a year end", ArithCase::Floor, at(2011, 1, 1, 9), 128, 0, at(2010, 12, 27)},
      {"ten days from the 10th", ArithCase::Floor, at(2010, 5, 10, 23), 256, 0, at(2010, 5, 1)},
      {"ten days from the 20th", ArithCase::Floor, at(2010, 5, 20, 1), 256, 0, at(2010, 5, 11)},
      {"ten days from the 30th", ArithCase::Floor, at(2010, 5, 30), 256, 0, at(2010, 5, 21)},
      {"ten days from the 31st", ArithCase::Floor, at(2010, 5, 31, 12), 256, 0, at(2010, 5, 31)},
      {"month", ArithCase::Floor, at(2012, 2, 29, 12), 512, 0, at(2012, 2, 1)},
      {"quarter from May", ArithCase::Floor, at(2010, 5, 16, 8), 1024, 0, at(2010, 4, 1)},
      {"quarter from 31 December", ArithCase::Floor, at(2010, 12, 31, 23, 59, 59), 1024, 0, at(2010, 10, 1)},
      {"quarter from 1 January", ArithCase::Floor, at(2010, 1, 1), 1024, 0, at(2010, 1, 1)},
      {"year", ArithCase::Floor, at(2010, 7, 4, 4), 2048, 0, at(2010, 1, 1)},
      {"century", ArithCase::Floor, at(2099, 12, 31), 4096, 0, at(2000, 1, 1)},
      {"millennium", ArithCase::Floor, at(2010, 5, 16), 8192, 0, at(2000, 1, 1)},
      {"century before 1601", ArithCase::Floor, at(1650, 6, 1), 4096, 0, at(1601, 1, 1)},
      {"nanosecond unchanged", ArithCase::Floor, at(2010, 5, 16, 0, 0, 0, 7), 1, 0, at(2010, 5, 16, 0, 0, 0, 7)},
      {"no unit unchanged", ArithCase::Floor, at(2010, 5, 16, 15), 0, 0, at(2010, 5, 16, 15)},
  };
  for (const ArithCase& c : cases) {
    SCOPED_TRACE(c.what);
    FILETIME r{};
    switch (c.op) {
      case ArithCase::Add: r = AddUnits(ft(c.time), c.unit, c.count); break;
      // A negative count turns the direction round: 30 November 2010 less -1 quarter moves three
      // months forward, and as February has no 30th day the result is 28 February 2011.
      case ArithCase::Subtract: r = SubtractUnits(ft(c.time), c.unit, c.count); break;
      // Weeks start on Monday, so Sunday 16 May 2010 goes back to the 10th. Ten-day periods start
      // on days 1, 11, 21 and 31, which leaves the 31st in a period of its own. Centuries start at
      // years divisible by 100: 1650 would go to 1600, before the earliest instant, and is held at
      // 1601.
      case ArithCase::Floor: r = FloorToUnit(ft(c.time), c.unit); break;
    }
    EXPECT_EQ(u(r), c.expected);
  }
}

TEST(IntervArithmetic, UnitsLeapYearsAndCivilDates) {
  // A century year is a leap year only when 400 divides it, which holds for 2000 and not for 1900.
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2012));
  EXPECT_FALSE(IsLeapYear(2010));
  // A nanosecond is a hundredth of a tick, so a duration needs a fractional type.
  EXPECT_EQ(Duration(1), 0.01L);
  EXPECT_EQ(Duration(64), static_cast<long double>(kTicksPerDay));
  // Months vary in length, so a month has no duration and is not a fixed unit; it has to be
  // stepped through the calendar.
  EXPECT_EQ(Duration(512), 0.0L);
  EXPECT_TRUE(IsFixedUnit(256));
  EXPECT_FALSE(IsFixedUnit(512));
  EXPECT_FALSE(IsFixedUnit(0));
  EXPECT_EQ(at(1601, 1, 1), 0u);
  const CivilTime c = ToCivil(ft(at(2012, 2, 29, 13, 14, 15)));
  EXPECT_EQ(c.year, 2012);
  EXPECT_EQ(c.month, 2);
  EXPECT_EQ(c.day, 29);
  EXPECT_EQ(c.timeOfDay, 13 * kHour + 14 * 60 * kTicksPerSecond + 15 * kTicksPerSecond);
  // The last representable instant bounds every result.
  EXPECT_EQ(u(AddUnits(ft(at(30000, 1, 1)), 8192, 100)), 0x7FFFFFFFFFFFFFFFull);
  // The start lies 65535 ticks below the limit, far less than a day, so the sum is held at the
  // limit instead of running over it.
  EXPECT_EQ(u(AddUnits(ft(0x7FFFFFFFFFFF0000ull), 64, 1)), 0x7FFFFFFFFFFFFFFFull);
}

// One row for RecomputeIntervalAt: now replaces the clock, normalise asks for whole days, and from
// and to are the expected ends.
struct ModeCase {
  const char* what;
  DWORD mode;
  DWORD unit;
  LONG count;
  uint64_t now;
  bool normalise;
  uint64_t from;
  uint64_t to;
};

// Mode 4 goes back count units from now, mode 8 runs from the start of the current unit up to now,
// and mode 16 covers the whole unit before the current one, ending one tick before the current one
// starts. Mode 2 keeps the stored ends, and so does an unknown number such as 5.
TEST(IntervRecompute, ModesAtAGivenTime) {
  // Neither stored end lies on a day boundary, so a kept value cannot be mistaken for a normalised
  // one.
  const uint64_t storedFrom = at(2008, 3, 4, 10, 15);
  const uint64_t storedTo = at(2008, 6, 7, 8, 9);
  // Normalising moves from up to the next midnight unless it is already on one, and to onto
  // 23:59:59 of its own day. So a month back from 31 March 9:30 gives 28 February 9:30, and then 1
  // March 00:00.
  const ModeCase cases[] = {
      {"last month on 31 March", 4, 512, 1, at(2010, 3, 31, 9, 30), false, at(2010, 2, 28, 9, 30),
       at(2010, 3, 31, 9, 30)},
      {"last month on 31 March, normalised", 4, 512, 1, at(2010, 3, 31, 9, 30), true, at(2010, 3, 1),
       at(2010, 3, 31, 23, 59, 59)},
      {"last 3 days", 4, 64, 3, at(2010, 3, 2, 12), false, at(2010, 2, 27, 12), at(2010, 3, 2, 12)},
      {"current week on a Sunday", 8, 128, 1, at(2010, 5, 16, 18), false, at(2010, 5, 10), at(2010, 5, 16, 18)},
      {"current quarter", 8, 1024, 1, at(2010, 8, 31, 18), true, at(2010, 7, 1), at(2010, 8, 31, 23, 59, 59)},
      {"previous year", 16, 2048, 1, at(2010, 7, 15, 11), false, at(2009, 1, 1), at(2010, 1, 1) - 1},
      {"previous year on 1 January", 16, 2048, 1, at(2010, 1, 1), false, at(2009, 1, 1), at(2010, 1, 1) - 1},
      {"previous year, normalised", 16, 2048, 1, at(2010, 12, 31, 23), true, at(2009, 1, 1),
       at(2009, 12, 31, 23, 59, 59)},
      {"previous month in March", 16, 512, 1, at(2012, 3, 31), false, at(2012, 2, 1), at(2012, 3, 1) - 1},
      {"previous quarter in February", 16, 1024, 1, at(2010, 2, 10), false, at(2009, 10, 1), at(2010, 1, 1) - 1},
      {"previous ten days", 16, 256, 1, at(2010, 5, 25, 6), false, at(2010, 5, 11), at(2010, 5, 21) - 1},
      {"previous century", 16, 4096, 1, at(2010, 5, 25), false, at(1900, 1, 1), at(2000, 1, 1) - 1},
      {"fixed interval kept", 2, 512, 1, at(2010, 5, 25), false, storedFrom, storedTo},
      {"fixed interval normalised", 2, 512, 1, at(2010, 5, 25), true, at(2008, 3, 5), at(2008, 6, 7, 23, 59, 59)},
      {"unknown mode like 2", 5, 512, 1, at(2010, 5, 25), false, storedFrom, storedTo},
      {"all data normalised keeps the defaults", 1, 0, 1, at(2010, 5, 25), true, kIntervDefaultFrom, kIntervDefaultTo},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.what);
    tagIntervProfile p{32, c.mode, ft(storedFrom), ft(storedTo), c.unit, c.count};
    // Mode 1 is tested on the default ends, which already lie on day boundaries and so must not
    // move. The call also sets the unit to the 0 this row expects.
    if (c.mode == 1) InitIntervProfile(p);
    RecomputeIntervalAt(&p, c.normalise, ft(c.now));
    EXPECT_EQ(u(p.from), c.from);
    EXPECT_EQ(u(p.to), c.to);
    // Only the ends may change: with its mode and unit intact, a relative interval can be worked
    // out again for a later time.
    EXPECT_EQ(p.mode, c.mode);
    EXPECT_EQ(p.unit, c.unit);
  }
  // A from exactly at midnight stays.
  tagIntervProfile p{32, 2, ft(at(2010, 1, 1)), ft(at(2010, 1, 1, 1)), 0, 1};
  RecomputeIntervalAt(&p, true, ft(at(2011, 1, 1)));
  EXPECT_EQ(u(p.from), at(2010, 1, 1));
  EXPECT_EQ(u(p.to), at(2010, 1, 1, 23, 59, 59));
}

// A container whose root has a plain child, then the plants root with its user properties.
class IntervRead : public ::testing::Test {
 protected:
  void SetUp() override {
    container = qx::fakes::FakeContainer::create();
    other = container->add(container->root(), u"Other", CLSID_RootNode);
    // The reader has to pass over the first child and recognise this one by its class. The
    // properties are attached to this node, so finding the wrong one would miss the record.
    plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
    props = qx::fakes::FakeUserPropStorage::create();
    container->setInstance(plants, props.get());
  }
  // Saves the profile under the ids 0 and 0 and its CLSID, the key with which ReadIntervProfile
  // asks for it. A failing ASSERT_EQ leaves only this helper; the calling test goes on.
  void store(const std::array<uint8_t, 32>& record) {
    auto profile = qx::fakes::FakeIntervConfigProfile::create(record);
    ASSERT_EQ(props->SetUserProp(0, 0, CLSID_IntervConfigProfile, profile.get()), S_OK);
  }
  // Comparing the encoded bytes covers all the fields with one check.
  static void expectDefaults(const tagIntervProfile& p) {
    tagIntervProfile d{};
    InitIntervProfile(d);
    EXPECT_EQ(recordBytes(p), recordBytes(d));
  }

  qx::ComPtr<qx::fakes::FakeContainer> container;
  qx::ComPtr<qx::fakes::FakeUserPropStorage> props;
  OBJID other{};
  OBJID plants{};
};

TEST_F(IntervRead, StoredRecordIsReadAndNormalised) {
  // Both ends carry a time of day, so the expected values below show that reading also normalises
  // a fixed interval: 4 March 10:15 becomes 5 March 00:00.
  store(recordBytes({32, 2, ft(at(2008, 3, 4, 10, 15)), ft(at(2008, 6, 7, 8, 9)), 64, 5}));
  tagIntervProfile p{};
  EXPECT_EQ(ReadIntervProfile(&p, container.get()), S_OK);
  EXPECT_EQ(p.size, 32u);
  EXPECT_EQ(p.mode, 2u);
  EXPECT_EQ(u(p.from), at(2008, 3, 5));
  EXPECT_EQ(u(p.to), at(2008, 6, 7, 23, 59, 59));
  EXPECT_EQ(p.unit, 64u);
  EXPECT_EQ(p.count, 5);
  const auto requests = props->requests();
  // The fake storage logs its queries. One is expected, with the same key that store used.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].id, 0u);
  EXPECT_EQ(requests[0].reserved, 0u);
  EXPECT_EQ(requests[0].clsid, CLSID_IntervConfigProfile);
  EXPECT_EQ(requests[0].iid, IID_IIntervConfigProfile);
}

TEST_F(IntervRead, DateRelativeModeIsResolvedAtTheCurrentTime) {
  store(recordBytes({32, 8, ft(0), ft(0), 64, 1}));
  // The read takes the current time itself. Sampling the clock before and after it brackets that
  // moment, so the bounds hold even if midnight passes in between.
  const uint64_t before = u(Now());
  tagIntervProfile p{};
  ASSERT_EQ(ReadIntervProfile(&p, container.get()), S_OK);
  const uint64_t after = u(Now());
  EXPECT_GE(u(p.from), u(FloorToUnit(ft(before), 64)));
  EXPECT_LE(u(p.from), u(FloorToUnit(ft(after), 64)) + kTicksPerDay);
  // The end must be 23:59:59 of some day, so one second more gives a whole number of days since
  // 1601.
  EXPECT_EQ((u(p.to) + kTicksPerSecond) % kTicksPerDay, 0u);
}

TEST_F(IntervRead, FailuresLeaveTheDefaults) {
  tagIntervProfile p{};
  // The defaults have mode 1, so this value proves that the failing call rewrote the structure and
  // did not just leave it alone.
  p.mode = 77;
  EXPECT_EQ(ReadIntervProfile(&p, nullptr), E_INVALIDARG);
  expectDefaults(p);
  EXPECT_EQ(ReadIntervProfile(nullptr, container.get()), E_POINTER);

  // Never stored: the storage's failure.
  p.mode = 77;
  // The storage's own error code comes back unchanged, which lets a caller tell a profile that was
  // never stored from other failures.
  EXPECT_EQ(ReadIntervProfile(&p, container.get()), STG_E_FILENOTFOUND);
  expectDefaults(p);

  // A stored size of 28 counts as no record.
  tagIntervProfile odd{28, 2, ft(at(2008, 3, 4)), ft(at(2008, 6, 7)), 64, 5};
  store(recordBytes(odd));
  // S_FALSE counts as success for the FAILED macro. A caller that tests only with that macro goes
  // on with the defaults, not with the dates of the odd record.
  EXPECT_EQ(ReadIntervProfile(&p, container.get()), S_FALSE);
  expectDefaults(p);

  // A profile without a record.
  ASSERT_EQ(props->SetUserProp(0, 0, CLSID_IntervConfigProfile, qx::fakes::FakeIntervConfigProfile::createEmpty().get()),
            S_OK);
  EXPECT_EQ(ReadIntervProfile(&p, container.get()), E_FAIL);
  expectDefaults(p);

  props->failWith(E_ACCESSDENIED);
  EXPECT_EQ(ReadIntervProfile(&p, container.get()), E_ACCESSDENIED);
  expectDefaults(p);
}

TEST_F(IntervRead, ContainerWithoutPlantsRoot) {
  auto bare = qx::fakes::FakeContainer::create();
  // Has the right name but another class: the lookup goes by CLSID, so this node does not count as
  // the plants root.
  bare->add(bare->root(), u"Plants", CLSID_RootNode);
  tagIntervProfile p{};
  // Spelling out the number pins the value behind E_INTERV_NO_PLANTS_ROOT, which the check further
  // down expects for the same failure.
  EXPECT_EQ(ReadIntervProfile(&p, bare.get()), static_cast<HRESULT>(0x80040002));
  expectDefaults(p);
  // The plants root must be a child of the root: deeper ones are not looked for.
  bare->add(bare->add(bare->root(), u"Folder", CLSID_RootNode), u"Deep", CLSID_PlantRootNode);
  EXPECT_EQ(ReadIntervProfile(&p, bare.get()), E_INTERV_NO_PLANTS_ROOT);
  // A closed container gives E_FAIL although its tree is unchanged, so callers can tell it from
  // one that has no plants root.
  bare->setClosed(true);
  EXPECT_EQ(ReadIntervProfile(&p, bare.get()), E_FAIL);
  expectDefaults(p);
}

}  // namespace
