// The progress percentage over nested levels.
#include "progress.h"

#include <gtest/gtest.h>

namespace {

TEST(Progress, NestedLevelsInIntegerArithmetic) {
  InspResultsProgress p;
  p.SetTotal(0, 4);  // machines
  p.SetTotal(1, 3);  // parts of a machine
  p.SetTotal(2, 0);  // counts as 1
  p.SetTotal(3, 7);
  p.Advance(3, 2);  // (0 + 2*100/7 = 28) -> level 2: (28 + 0)/1 -> level 1: 28/3 = 9 -> level 0: 9/4 = 2
  EXPECT_EQ(p.Percentage(), 2u);
  p.Advance(1);  // the levels below start again: (0 + 100)/3 = 33, (33 + 0)/4 = 8
  EXPECT_EQ(p.Percentage(), 8u);
  p.Advance(3, 100);  // capped at the total: 100 -> 100 -> (100 + 100)/3 = 66 -> 16
  EXPECT_EQ(p.Percentage(), 16u);
  p.Advance(0, 3);  // 75
  EXPECT_EQ(p.Percentage(), 75u);
  p.Advance(0, 9);  // capped: 100
  EXPECT_EQ(p.Percentage(), 100u);
  p.SetTotal(0, 1);
  p.Advance(1, 3);
  p.Advance(0, 1);  // (100 + ...) capped at 100
  EXPECT_EQ(p.Percentage(), 100u);
}

}  // namespace
