// Fitting tool bar items into a width with an overflow button.
#include "qxchart/toolfit.h"

#include <gtest/gtest.h>

namespace qx::chart {
namespace {

// Four buttons of 20 pixels, a separator of 6 after the second, no gap, from x = 0: right edges
// 20, 40, (46), 66, 86.
std::vector<ToolFitItem> items() { return {{20}, {20}, {6, true}, {20}, {20}}; }

TEST(ToolFit, FromTheLastButtonWithTheOverflowWidth) {
  struct Row {
    int width;
    std::vector<bool> visible;
    bool overflow;
  } rows[] = {
      {87, {true, true, true, true, true}, false},   // everything left of the width
      {86, {true, true, true, true, false}, true},   // the last ends at the width: hidden
      {83, {true, true, true, true, false}, true},   // 66 < 83 - 16
      {82, {true, true, true, false, false}, true},  // 66 is not left of 66
      {40, {true, false, true, false, false}, true},
      {0, {false, false, true, false, false}, true},
  };
  for (const Row& r : rows) {
    const ToolFit fit = FitToolItems(items(), 0, 0, r.width, 16);
    EXPECT_EQ(fit.visible, r.visible) << r.width;
    EXPECT_EQ(fit.overflow, r.overflow) << r.width;
  }
}

TEST(ToolFit, ForbiddenItemsTakeNoPlace) {
  auto list = items();
  list[3].permitted = false;
  // The last button moves to 46..66 with the gap 0; start 2 and gap 1 shift every edge.
  ToolFit fit = FitToolItems(list, 0, 0, 67, 16);
  EXPECT_EQ(fit.visible, (std::vector<bool>{true, true, true, false, true}));
  EXPECT_FALSE(fit.overflow);
  fit = FitToolItems(list, 2, 1, 71, 16);  // edges 22, 43, (50), 71
  EXPECT_EQ(fit.visible, (std::vector<bool>{true, true, true, false, false}));
  EXPECT_TRUE(fit.overflow);
  EXPECT_TRUE(FitToolItems({}, 0, 0, 10, 16).visible.empty());
}

}  // namespace
}  // namespace qx::chart
