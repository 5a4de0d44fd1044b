// Column sets of grid pages: header sections and grid columns built from the column list, scaled
// to the form's font size, and the grid following a dragged section.
#include <gtest/gtest.h>

#include <QTableWidget>

#include "columns.h"
#include "qx/qt_app.h"

using namespace pageviewers;

namespace {

struct ColumnsFixture {
  ColumnsFixture() {
    columns.Add("Name", true, false, 50, 130);  // a fixed column is always visible
    columns.Add("Comment", false, true, 100, 120);
    columns.Add("Hidden", false, false, 50, 90);
    columns.Add("Location", false, true, 40, 60);
  }
  TColumnManager columns;
  QTableWidget grid;
  THeaderControl header;
};

}  // namespace

TEST(ColumnManager, BuildsSectionsAndGridColumnsScaledToTheFont) {
  const struct {
    int current, design;
    int widths[4], minimums[4], header;
  } cases[] = {
      {8, 8, {130, 120, 0, 60}, {50, 100, 0, 40}, 311},
      {10, 8, {162, 150, 0, 75}, {62, 125, 0, 50}, 388},  // 120 -> 150, 100 -> 125
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current);
    ColumnsFixture f;
    f.header.addSection({"old", 10, 0, false});
    f.columns.BuildGridColumns(c.current, c.design, &f.grid, &f.header);
    ASSERT_EQ(f.header.sectionCount(), 4);
    ASSERT_EQ(f.grid.columnCount(), 4);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(f.header.section(k).width, c.widths[k]) << k;
      EXPECT_EQ(f.header.section(k).minWidth, c.minimums[k]) << k;
      EXPECT_FALSE(f.header.section(k).autoSize);
      // A hidden column keeps a zero-wide section and a zero-wide grid column at its place.
      EXPECT_EQ(f.grid.columnWidth(k), c.widths[k] == 0 ? 0 : c.widths[k] - 1) << k;
    }
    EXPECT_EQ(f.header.section(0).text, "Name");
    EXPECT_EQ(f.header.width(), c.header);
    EXPECT_TRUE(f.columns.At(0).visible);
  }
}

TEST(ColumnManager, GridFollowsADraggedSectionWithoutShiftingOthers) {
  ColumnsFixture f;
  f.columns.BuildGridColumns(8, 8, &f.grid, &f.header);
  f.header.onSectionResize = [&](int) { f.columns.SyncGridColumns(&f.grid, &f.header); };
  f.header.resizeSection(3, 80);  // dragged 20 px wider
  EXPECT_EQ(f.grid.columnWidth(3), 79);
  EXPECT_EQ(f.grid.columnWidth(2), 0);  // the hidden column stays zero wide
  EXPECT_EQ(f.grid.columnWidth(1), 119);
  EXPECT_EQ(f.grid.columnWidth(0), 129);
  // A drag never goes below the section's minimum.
  f.header.resizeSection(1, 10);
  EXPECT_EQ(f.header.section(1).width, 100);
  EXPECT_EQ(f.grid.columnWidth(1), 99);
}
