// Cursors: moves over filled and empty columns, readouts, and drawings that leave the screen
// image byte for byte once taken away.
#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <vector>

#include "chartfakes.h"
#include "qxchart/cursor.h"

namespace qx::chart::test {
namespace {

// Moves cursors over pictures drawn into an in-memory image, and checks where they land, what they
// report and what they paint. Make builds the axes, samples and graphs, draws them, and leaves the
// result in img_ and dc_; Filled then lists the columns a cursor can stop on. Drawing tests copy
// img_ before the cursor appears and compare it after Show(false), so one pixel not restored fails
// them. Each Make replaces the axes, image and context, so an earlier picture should not be drawn
// afterwards.
class CursorTest : public ::testing::Test {
 protected:
  // The metrics are global and point into this fixture, so TearDown has to clear them before
  // fixed_ is destroyed.
  void SetUp() override { setTextMetrics(&fixed_); }
  void TearDown() override { setTextMetrics(nullptr); }

  // A picture of graphs over X 0..1000 with a sample every `step`.
  template <class Pict = CSimplePict>
  std::unique_ptr<Pict> Make(int graphs, double step, double x0 = 0, double x1 = 1000, float at300 = 0) {
    axes_ = std::make_unique<FakeAxeSet>(&options_, x0, x1, -10, 10);
    auto p = std::make_unique<Pict>(&options_, axes_.get());
    for (int g = 0; g < graphs; ++g) {
      // The samples span 0..1000 whatever the view is: step 10 gives 101 of them, step 1 gives
      // 1001.
      const int n = static_cast<int>(1000 / step) + 1;
      // Each vector sits behind its own pointer because the graph is handed d.data(); growth of
      // data_ then moves the pointers and not the samples.
      auto& d = *data_.emplace_back(std::make_unique<std::vector<float>>(static_cast<size_t>(n)));
      for (int i = 0; i < n; ++i) d[static_cast<size_t>(i)] = static_cast<float>((i % 7) - 3 + g);
      // Replaces the sample at index 300, which lies at X 300 only when step is 1. Zero means no
      // replacement, so a zero sample cannot be requested this way.
      if (at300 != 0 && n > 300) d[300] = at300;
      p->AddGraph(new CSimpleDataGraphT<float, double>(&axes_->ax, &axes_->ay, d.data(), n, 0.0, step, &options_));
    }
    // The old context paints on img_, so it has to go before the image is replaced.
    dc_.reset();
    // As large as the 800 x 600 logical space, so a column number serves directly as a pixel X.
    img_ = QImage(800, 600, QImage::Format_RGB32);
    img_.fill(Qt::gray);
    dc_ = std::make_unique<ChartDC>(&img_);
    p->Draw(dc_.get(), RECT{0, 0, 800, 600});
    return p;
  }
  std::vector<int> Filled(CPict& p) {
    std::vector<int> f;
    const CSampleColumns& c = p.GetActiveGraph()->Columns();
    for (int i = 0; i < c.Size(); ++i)
      if (c.Cell(i)) f.push_back(i);
    return f;
  }

  FixedTextMetrics fixed_;
  ChartOptions options_;
  std::unique_ptr<FakeAxeSet> axes_;
  std::vector<std::unique_ptr<std::vector<float>>> data_;
  QImage img_;
  // Declared after img_ so that it is destroyed first.
  std::unique_ptr<ChartDC> dc_;
};

TEST_F(CursorTest, MovesLandOnFilledColumns) {
  auto p = Make(1, 10.0);
  const std::vector<int> f = Filled(*p);
  // Also guarantees that the indexes up to f[12] used below exist.
  ASSERT_GT(f.size(), 50u);
  ASSERT_GT(f[1] - f[0], 3);  // empty columns between the samples
  CLineCursor c(p.get());
  EXPECT_TRUE(c.Move(dc_.get(), CCursor::kMoveFirst, 0));
  EXPECT_EQ(c.GetColumn(), f.front());
  EXPECT_TRUE(c.IsShown());
  EXPECT_TRUE(c.Move(dc_.get(), CCursor::kMoveRight, 1));
  EXPECT_EQ(c.GetColumn(), f[1]);
  EXPECT_TRUE(c.Move(dc_.get(), CCursor::kMoveLeft, 1));
  EXPECT_EQ(c.GetColumn(), f[0]);
  EXPECT_FALSE(c.Move(dc_.get(), CCursor::kMoveLeft, 1));  // nothing further left
  EXPECT_TRUE(c.Move(dc_.get(), CCursor::kMoveLast, 0));
  EXPECT_EQ(c.GetColumn(), f.back());
  // A mouse column between two filled ones: the nearer, the next one on a tie.
  const int a = f[10], b = f[11];
  c.Move(dc_.get(), CCursor::kMoveTo, a + 1);
  EXPECT_EQ(c.GetColumn(), a);
  c.Move(dc_.get(), CCursor::kMoveTo, b - 1);
  EXPECT_EQ(c.GetColumn(), b);
  // Only an even gap has a column equally far from both: 80 and 86 meet at 83, while 80 and 87
  // have no such column.
  if ((b - a) % 2 == 0) {
    c.Move(dc_.get(), CCursor::kMoveTo, (a + b) / 2);
    EXPECT_EQ(c.GetColumn(), b);
  }
  // Left by 3 onto its own cell still moves to the previous filled column.
  c.Move(dc_.get(), CCursor::kMoveTo, b);
  // The target has to stay right of a. With a at 80 and b at 87 it is 84, whose nearest filled
  // column is b again, yet the cursor must not stay put.
  ASSERT_LT(3, b - a);
  EXPECT_TRUE(c.Move(dc_.get(), CCursor::kMoveLeft, 3));
  EXPECT_EQ(c.GetColumn(), a);
  // Right by more than one: the nearest filled column of column + amount, or the next.
  c.Move(dc_.get(), CCursor::kMoveTo, a);
  EXPECT_TRUE(c.Move(dc_.get(), CCursor::kMoveRight, 2));
  EXPECT_EQ(c.GetColumn(), b);
  c.Move(dc_.get(), CCursor::kMoveTo, a);
  // The amount reduces to f[12] - a, so the target is exactly f[12] and b is jumped over.
  c.Move(dc_.get(), CCursor::kMoveRight, b - a + (f[12] - b));
  EXPECT_EQ(c.GetColumn(), f[12]);
  // The readouts of the cell.
  const ColumnCell* cell = p->GetActiveGraph()->Columns().Cell(f[12]);
  EXPECT_DOUBLE_EQ(c.GetX(), cell->mean);
  // Y is the highest sample of the column, while X is the column's mean; the X of that highest
  // sample is a separate readout.
  EXPECT_DOUBLE_EQ(c.GetY(), cell->max);
  EXPECT_DOUBLE_EQ(c.GetXAtMax(), cell->maxX);
  EXPECT_DOUBLE_EQ(c.GetAxeValue(), cell->mean);
}

TEST_F(CursorTest, RightPastTheEndStopsAtTheLastFilledColumn) {
  auto p = Make(1, 1.0);
  const std::vector<int> f = Filled(*p);
  const int last = f.back();
  CLineCursor c(p.get());
  // If the last filled columns are adjacent, this is 3 left of the last one, and moving right by
  // 10 overshoots it by 7.
  c.Move(dc_.get(), CCursor::kMoveTo, f[f.size() - 4]);
  EXPECT_TRUE(c.Move(dc_.get(), CCursor::kMoveRight, 10));
  EXPECT_EQ(c.GetColumn(), last);
  // Column + amount beyond 799 is taken as 799; nothing lies right of the last filled column.
  EXPECT_FALSE(c.Move(dc_.get(), CCursor::kMoveRight, 5000));
  EXPECT_EQ(c.GetColumn(), last);
  EXPECT_TRUE(c.Move(dc_.get(), CCursor::kMoveLeft, 5000));
  EXPECT_EQ(c.GetColumn(), f.front());
}

TEST_F(CursorTest, InsertGoesToTheMiddleOfTheView) {
  // The view is 100..200 but the samples still run to 1000, so a cursor sent to the middle of the
  // data would report 500 and not 150.
  auto p = Make(1, 1.0, 100, 200);
  CLineCursor c(p.get());
  c.Move(dc_.get(), CCursor::kMoveMiddle, 0);
  EXPECT_NEAR(c.GetX(), 150.0, 1.0);
  auto q = Make(1, 1.0, 0, 1000);
  CLineCursor d(q.get());
  d.Move(dc_.get(), CCursor::kMoveMiddle, 0);
  // Here 1000 units share at most 800 columns, at least 1.25 units each, so the tolerance is wider
  // than above.
  EXPECT_NEAR(d.GetX(), 500.0, 2.0);
}

TEST_F(CursorTest, KindZeroReturnsToTheStoredValue) {
  auto p = Make(1, 1.0);
  CLineCursor c(p.get());
  EXPECT_TRUE(c.Move(dc_.get(), CCursor::kMoveBack, 0));  // no column yet: the first
  EXPECT_EQ(c.GetColumn(), Filled(*p).front());
  c.Move(dc_.get(), CCursor::kMoveTo, 400);
  const double value = c.GetStoredAxeValue();
  // Hidden while the old picture is still on the image, before the redraw below replaces what lies
  // under it.
  c.Show(dc_.get(), false);
  // The view changes: the same value now lies elsewhere.
  axes_->sx.min = 200;
  axes_->sx.max = 800;
  p->ResetLayout();
  p->Draw(dc_.get(), RECT{0, 0, 800, 600});
  c.Move(dc_.get(), CCursor::kMoveBack, 0);
  EXPECT_NEAR(c.GetX(), value, 1.0);
}

TEST_F(CursorTest, InvalidCursorReportsZero) {
  // A cursor without a picture must still answer every call below, even with a null context.
  CLineCursor c(nullptr);
  EXPECT_FALSE(c.IsValid());
  EXPECT_FALSE(c.Move(nullptr, CCursor::kMoveFirst, 0));
  EXPECT_EQ(c.GetCurrentColumn(), -1);
  EXPECT_EQ(c.GetX(), 0.0);
  EXPECT_EQ(c.GetY(), 0.0);
  EXPECT_EQ(c.GetAxeValue(), 0.0);
  int x = 5;
  EXPECT_FALSE(c.ValueToX(1.0, &x));
}

TEST_F(CursorTest, LineCursorShownThenHiddenLeavesTheImage) {
  auto p = Make(2, 1.0);
  // Taken after Draw and before the first Move, so it holds the picture alone; a later copy would
  // include the cursor.
  const QImage before = img_;
  CLineCursor c(p.get());
  c.Move(dc_.get(), CCursor::kMoveTo, 300);
  ASSERT_TRUE(c.IsShown());
  EXPECT_NE(img_, before);
  const int x = c.GetColumn();
  int black = 0;
  // Of the 300 rows scanned more than 200 must be black, which leaves room for rows where the line
  // is covered or interrupted.
  for (int y = 100; y < 400; ++y) black += img_.pixel(x, y) == 0xFF000000;
  EXPECT_GT(black, 200);  // the line in the cursor colour
  // Moving before hiding also checks that the line is removed from its old column.
  c.Move(dc_.get(), CCursor::kMoveRight, 1);
  c.Show(dc_.get(), false);
  EXPECT_EQ(img_, before);
}

TEST_F(CursorTest, DisabledCursorDrawsNothing) {
  auto p = Make(1, 1.0);
  const QImage before = img_;
  CLineCursor c(p.get());
  c.SetEnabled(false);
  c.Move(dc_.get(), CCursor::kMoveTo, 300);
  EXPECT_EQ(img_, before);
  EXPECT_FALSE(c.IsShown());
  EXPECT_GE(c.GetColumn(), 0);  // still positioned
}

TEST_F(CursorTest, HarmonicsInsideTheViewOnly) {
  // A spectrum view of 0..220 Hz, a line every 1 Hz: 50 Hz harmonics 25, 100, 150, 200; 250 outside.
  axes_.reset();
  auto p = Make(1, 1.0, 0, 220);
  const QImage before = img_;
  CCrossCursor c(p.get());
  c.SetHarmonics(true);
  c.Move(dc_.get(), CCursor::kMoveTo, 0);
  int x50 = 0;
  ASSERT_TRUE(c.ValueToX(50.0, &x50));
  c.Move(dc_.get(), CCursor::kMoveTo, x50);
  // Samples are 1 Hz apart, so 0.6 accepts the 50 Hz sample but neither 49 nor 51.
  ASSERT_NEAR(c.GetAxeValue(), 50.0, 0.6);
  // Box 0 belongs to half the cursor's value and box i to i + 1 times it, so 50 Hz gives 25, 100,
  // 150, 200 and 250.
  const auto& boxes = c.GetHarmonicBoxes();
  EXPECT_TRUE(boxes[0].IsSaved());  // 25 Hz
  EXPECT_TRUE(boxes[1].IsSaved());
  EXPECT_TRUE(boxes[2].IsSaved());
  EXPECT_TRUE(boxes[3].IsSaved());  // 200 Hz
  EXPECT_FALSE(boxes[4].IsSaved());  // 250 Hz lies outside
  c.Show(dc_.get(), false);
  EXPECT_EQ(img_, before);
  c.SetHarmonics(false);
  c.Show(dc_.get(), true);
  EXPECT_FALSE(c.GetHarmonicBoxes()[0].IsSaved());
  c.Show(dc_.get(), false);
  EXPECT_EQ(img_, before);
}

TEST_F(CursorTest, TileValueBoxesSwitchSides) {
  auto p = Make<CTilePict>(3, 1.0);
  ASSERT_EQ(p->GetState(), kStateDrawn);
  const QImage before = img_;
  CTileLineCursor c(p.get());
  c.SetValueBoxes(true);
  c.Move(dc_.get(), CCursor::kMoveTo, 200);
  // One box for each of the three graphs and one more, which stands on the bottom edge of the
  // chart.
  ASSERT_EQ(c.GetValueBoxList().size(), 4u);
  for (const SavedBox& b : c.GetValueBoxList()) {
    EXPECT_TRUE(b.IsSaved());
    EXPECT_GT(b.rect.left, c.GetColumn());
  }
  EXPECT_EQ(c.GetValueBoxList().back().rect.bottom, 0);
  const RECT plot = p->GetPlotRect();
  // Right of the middle, the boxes have to change to the left side of the cursor.
  c.Move(dc_.get(), CCursor::kMoveTo, plot.right / 2 + 20);
  for (const SavedBox& b : c.GetValueBoxList()) EXPECT_LT(b.rect.right, c.GetColumn());
  c.Show(dc_.get(), false);
  EXPECT_EQ(img_, before);
}

// A cursor on a value far above the value axis (a sample of 1e30): its marks and value boxes are
// drawn without overflow and taken away again.
TEST_F(CursorTest, ValueFarAboveTheAxis) {
  auto p = Make<CTilePict>(2, 1.0, 0, 1000, 1e30f);
  ASSERT_EQ(p->GetState(), kStateDrawn);
  const QImage before = img_;
  CTileLineCursor c(p.get());
  c.SetValueBoxes(true);
  int x = 0;
  ASSERT_TRUE(c.ValueToX(300.0, &x));
  c.Move(dc_.get(), CCursor::kMoveTo, x);
  ASSERT_TRUE(c.IsShown());
  // The readout is the stored float, not clamped to the axis; it is compared with 1e30f because
  // the double 1e30 is a different number.
  EXPECT_EQ(c.GetY(), 1e30f);
  c.Show(dc_.get(), false);
  EXPECT_EQ(img_, before);
}

TEST_F(CursorTest, PrinterSizesFollowTheDigitHeight) {
  auto p = Make(1, 1.0);
  CLineCursor c(p.get());
  const CCursor::Sizes screen = c.GetSizes(dc_.get());
  EXPECT_EQ(screen.curveHalf, 3);
  EXPECT_EQ(screen.markY, 6);
  EXPECT_EQ(screen.markX, 7);
  EXPECT_EQ(screen.crossHalfX, 5);
  EXPECT_EQ(screen.tileMarkY, 7);
  options_.SetOutputMode(1);
  // Measured while printer mode is on, as the sizes are. The casts below truncate: a height of 30
  // gives 7 for curveHalf and 15 for markX.
  const int h = CAxe::Measure(axes_->ax, dc_.get()).DigitHeight();
  const CCursor::Sizes printer = c.GetSizes(dc_.get());
  options_.SetOutputMode(0);
  EXPECT_EQ(printer.curveHalf, static_cast<int>(0.25 * h));
  EXPECT_EQ(printer.markX, static_cast<int>(0.5 * h));
}

TEST_F(CursorTest, WaterfallMarksComeAndGo) {
  auto p = Make<C3DPict>(4, 1.0);
  p->Set3D(1);
  // Make has already drawn the picture before Set3D could be called, so the layout is dropped and
  // everything drawn again.
  p->ResetLayout();
  p->Draw(dc_.get(), RECT{0, 0, 800, 600});
  ASSERT_TRUE(p->Is3D());
  // Done before the copy, since it receives the context and may draw.
  p->SetActiveGraph(dc_.get(), p->GetGraph(1));
  const QImage before = img_;
  CCrossCursor c(p.get());
  // Counted from the graph's own left edge, because waterfall graphs are shifted against each
  // other.
  c.Move(dc_.get(), CCursor::kMoveTo, p->GetGraphRect(p->GetGraph(1)).left + 100);
  ASSERT_TRUE(c.IsShown());
  EXPECT_NE(img_, before);
  c.Move(dc_.get(), CCursor::kMoveRight, 1);
  c.Show(dc_.get(), false);
  EXPECT_EQ(img_, before);
}

}  // namespace
}  // namespace qx::chart::test
