// Numbers read and written with a point under a decimal-comma C library locale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "qx/cnumber.h"
#include "qx/commalocale.h"

namespace {

TEST(CNumber, PointUnderADecimalCommaLocale) {
  const qx::test::CommaLocale comma;
  if (comma.active()) {
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.0);  // what the plain call does
  }
  char* end = nullptr;
  const char* text = "1.5e2x";
  EXPECT_EQ(qx::strtodC(text, &end), 150.0);
  EXPECT_EQ(end, text + 5);
  EXPECT_EQ(qx::strtofC("-2.25", nullptr), -2.25f);
  char buf[32];
  EXPECT_EQ(qx::snprintfC(buf, sizeof buf, "%g|%.3f|%e", 1.25, 2.5, 3.0), 23);
  EXPECT_STREQ(buf, "1.25|2.500|3.000000e+00");
  float f = 0;
  unsigned n = 0;
  EXPECT_EQ(qx::sscanfC(" $12.5 * N3", " $%f * N%u", &f, &n), 2);
  EXPECT_EQ(f, 12.5f);
  EXPECT_EQ(n, 3u);
  // The thread's locale is the process's again afterwards.
  if (comma.active()) {
    std::snprintf(buf, sizeof buf, "%g", 1.25);
    EXPECT_STREQ(buf, "1,25");
  }
}

// A typed number takes a comma as its decimal sign when it holds no point, whatever the locale.
TEST(CNumber, TypedNumbersTakeAPointOrAComma) {
  struct Case {
    const char* text;
    double value;
    size_t used;
  } cases[] = {
      {"12,5", 12.5, 4}, {"12.5", 12.5, 4}, {"-0,25e1 Hz", -2.5, 7}, {"1.5,2", 1.5, 3}, {"7", 7, 1}, {",", 0, 0},
  };
  for (int pass = 0; pass < 2; ++pass) {
    std::unique_ptr<qx::test::CommaLocale> comma;
    if (pass == 1) comma = std::make_unique<qx::test::CommaLocale>();
    for (const Case& c : cases) {
      char* end = nullptr;
      EXPECT_EQ(qx::strtodTyped(c.text, &end), c.value) << c.text << " pass " << pass;
      EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text << " pass " << pass;
    }
  }
}

}  // namespace
