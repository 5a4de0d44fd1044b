// Numbers read and written with a point under a decimal-comma C library locale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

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

}  // namespace
