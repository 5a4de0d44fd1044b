// The level texts of the report's region blocks.
#include <gtest/gtest.h>

#include <string>

#include "insprep.h"
#include "qx/text.h"
#include "qxfw/registry.h"

namespace {

using Region = InspResultsValues::Region;
using F = InspResultsValues::RegionFlags;

// Levels come in the order high alarm, low alarm, high warning, low warning. LevelText ignores a
// level or interval whose flag is not set, so the cases pass 0 for those.
Region region(uint32_t flags, float ha, float la, float hw, float lw, int32_t interval = 0) {
  Region r;
  r.Flags = flags;
  r.HighAlarm = ha;
  r.LowAlarm = la;
  r.HighWarning = hw;
  r.LowWarning = lw;
  r.TimeInterval = interval;
  return r;
}

TEST(LevelText, BandsNumbersAndSuffix) {
  // Taken from the resources, so the expected texts hold in whatever language is loaded.
  const std::u16string days = TResLoader().w(qxreports::kIdsDays).c_str();
  struct Case {
    Region r;
    int band;
    bool hideLower, percent;
    std::u16string text;
  } cases[] = {
      {region(0, 0, 0, 0, 0), 0, false, false, u"-"},
      {region(F::kHighAlarm | F::kLowAlarm, 10, 2.5f, 0, 0), 0, false, false, u"2.5|10 "},
      {region(F::kHighAlarm | F::kLowAlarm, 10, 2.5f, 0, 0), 0, true, false, u"10 "},
      {region(F::kLowAlarm, 0, 2.5f, 0, 0), 0, true, false, u"-"},
      {region(F::kHighWarning | F::kLowWarning, 10, 2, 7.25f, 1), 1, false, false, u"1|7.25 "},
      // The mixed band: each alarm level replaced by its warning level where there is one.
      {region(F::kHighAlarm | F::kLowAlarm | F::kLowWarning, 10, 2, 0, 3), 2, false, false, u"3|10 "},
      {region(F::kHighAlarm | F::kHighWarning, 10, 0, 5, 0), 2, true, true, u"5% "},
      {region(F::kHighAlarm, 123456.0f, 0, 0, 0), 0, false, false, u"1.23E+05 "},
      {region(F::kHighAlarm, 0.000125f, 0, 0, 0), 0, false, false, u"0.000125 "},
      {region(F::kHighAlarm | F::kTimeInterval, 50, 0, 0, 0, 129600), 0, false, false, u"50  / 2 " + days},
      {region(F::kHighAlarm | F::kTimeInterval, 50, 0, 0, 0, 43199), 0, false, false, u"50  / 0 " + days},
  };
  // The time interval cases expect two spaces before the slash: one always follows the levels, the
  // other begins the suffix.
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::toUtf8(c.text));
    EXPECT_EQ(qxreports::LevelText(c.r, c.band, c.hideLower, c.percent), c.text);
  }
}

TEST(LevelText, LongNumbersStayWithinTheirFields) {
  // 86400 * 9999 is 863913600, which still fits the 32-bit interval.
  const Region r = region(F::kHighAlarm | F::kLowAlarm | F::kTimeInterval, -1.23e-30f, -4.56e-30f, 0, 0, 86400 * 9999);
  const std::u16string t = qxreports::LevelText(r, 0, false, true);
  // A field of 32 units less its terminator.
  EXPECT_LE(t.size(), 31u);
  // Searching backwards from position 0 tests for a prefix. These 29 units leave room for a space
  // and one unit of the day word, which depends on the language and is therefore not compared.
  EXPECT_EQ(t.rfind(u"-4.56E-30%|-1.23E-30%  / 9999", 0), 0u) << qx::toUtf8(t);
}

}  // namespace
