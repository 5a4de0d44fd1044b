// The cursors: construction and the cursors that cannot act, snapping to filled columns (the
// following one on a tie), steps at both ends, the refresh after a rescale, the middle of the shown
// range, readouts on either side of the line, the screen image given back byte for byte, and the
// Nyquist cursor's measure moves and its base difference within and beyond the tolerance.
#include "cursor.h"

#include <gtest/gtest.h>

#include <vector>

#include "pictfixture.h"
#include "scales.h"

namespace {

using namespace tvo;
using namespace tvotest;

class Cursors : public PictFixture {
 protected:
  Cursors() {
    addTrack(bode_, flat(5, 100), 1);
    addTrack(bode_, flat(2, 200), 2);
    draw(bode_);
    pane_.cursor.colour = 0x000000;
  }
  std::vector<int> filled() {
    std::vector<int> cols;
    const auto& c = bode_.GetGraph(0)->Columns();
    for (int i = 0; i < c.Size(); ++i)
      if (c.Cell(i)) cols.push_back(i);
    return cols;
  }
  CBodePict bode_{&pane_, &axes_};
};

TEST_F(Cursors, ConstructionAndCursorsThatCannotAct) {
  CBodeCursor cursor(&bode_);
  EXPECT_EQ(cursor.GetPosition(), -1);
  EXPECT_EQ(cursor.GetValuePrecision(), 2);
  EXPECT_EQ(cursor.GetFrequencyPrecision(), 1);
  EXPECT_TRUE(cursor.IsEnabled());
  EXPECT_FALSE(cursor.IsShown());
  EXPECT_FALSE(cursor.GetReadouts());
  const QImage before = snapshot();
  // Position -1: showing draws nothing.
  cursor.Show(dc_.get(), true);
  EXPECT_EQ(image_, before);
  CBodeCursor none(nullptr);
  EXPECT_FALSE(none.IsValid());
  EXPECT_FALSE(none.Move(dc_.get(), CCursor::kFirst, 1));
  CBodePict empty(&pane_, &axes_);
  CBodeCursor noActive(&empty);
  EXPECT_FALSE(noActive.Move(dc_.get(), CCursor::kFirst, 1));
  EXPECT_EQ(image_, before);
  // A disabled cursor moves but draws nothing.
  CBodeCursor disabled(&bode_);
  disabled.SetEnabled(false);
  EXPECT_TRUE(disabled.Move(dc_.get(), CCursor::kFirst, 1));
  EXPECT_FALSE(disabled.IsShown());
  EXPECT_EQ(image_, before);
}

TEST_F(Cursors, SnapsStepsAndEnds) {
  const std::vector<int> cols = filled();
  ASSERT_EQ(cols.size(), 9u);
  CLineCursor cursor(&bode_);
  ASSERT_TRUE(cursor.Move(dc_.get(), CCursor::kFirst, 0));
  EXPECT_EQ(cursor.GetPosition(), cols.front());
  EXPECT_NEAR(cursor.GetStoredFrequency(), 10, 1e-9);
  EXPECT_NEAR(cursor.GetFrequency(), 10, 1e-9);
  // Back at the first stays; forward by one goes to the next filled column.
  EXPECT_FALSE(cursor.Move(dc_.get(), CCursor::kBack, 1));
  EXPECT_FALSE(cursor.Move(dc_.get(), CCursor::kBack, 30));
  EXPECT_EQ(cursor.GetPosition(), cols.front());
  EXPECT_TRUE(cursor.Move(dc_.get(), CCursor::kForward, 1));
  EXPECT_EQ(cursor.GetPosition(), cols[1]);
  // A larger step lands on the filled column nearest to position + step.
  EXPECT_TRUE(cursor.Move(dc_.get(), CCursor::kForward, cols[4] - cols[1] + 2));
  EXPECT_EQ(cursor.GetPosition(), cols[4]);
  // A step that stays at the same column goes on to the next one.
  EXPECT_TRUE(cursor.Move(dc_.get(), CCursor::kForward, 2));
  EXPECT_EQ(cursor.GetPosition(), cols[5]);
  EXPECT_TRUE(cursor.Move(dc_.get(), CCursor::kLast, 0));
  EXPECT_EQ(cursor.GetPosition(), cols.back());
  EXPECT_FALSE(cursor.Move(dc_.get(), CCursor::kForward, 1));
  EXPECT_FALSE(cursor.Move(dc_.get(), CCursor::kForward, 50));
  EXPECT_EQ(cursor.GetPosition(), cols.back());
  // To a column between two filled ones: the nearer, the following one on a tie.
  for (size_t i = 0; i + 1 < cols.size(); ++i) {
    const int a = cols[i], b = cols[i + 1];
    cursor.Move(dc_.get(), CCursor::kToColumn, a + 1);
    EXPECT_EQ(cursor.GetPosition(), a);
    cursor.Move(dc_.get(), CCursor::kToColumn, b - 1);
    EXPECT_EQ(cursor.GetPosition(), b);
    if ((a + b) % 2 == 0) {
      cursor.Move(dc_.get(), CCursor::kToColumn, (a + b) / 2);
      EXPECT_EQ(cursor.GetPosition(), b) << "tie between " << a << " and " << b;
    }
  }
  cursor.Move(dc_.get(), CCursor::kToColumn, -50);
  EXPECT_EQ(cursor.GetPosition(), cols.front());
  cursor.Move(dc_.get(), CCursor::kToColumn, 5000);
  EXPECT_EQ(cursor.GetPosition(), cols.back());
  cursor.Show(dc_.get(), false);
}

TEST_F(Cursors, RefreshAfterARescaleAndTheMiddle) {
  CBodeCursor cursor(&bode_);
  const std::vector<int> cols = filled();
  cursor.Move(dc_.get(), CCursor::kToColumn, cols[3]);
  EXPECT_NEAR(cursor.GetStoredFrequency(), 40, 1e-9);
  cursor.Show(dc_.get(), false);
  // Zoomed to 30..70 Hz: the refresh finds 40 Hz again at its new column.
  axes_.xRange = viewRange(0, 100, 30, 70);
  bode_.ResetGraphs();
  image_.fill(Qt::white);
  draw(bode_);
  EXPECT_TRUE(cursor.Move(dc_.get(), CCursor::kRefresh, 0));
  EXPECT_NEAR(cursor.GetStoredFrequency(), 40, 1e-9);
  int p = 0;
  ASSERT_TRUE(cursor.PositionOf(40, &p));
  EXPECT_EQ(cursor.GetPosition(), p);
  cursor.Show(dc_.get(), false);
  // The middle of 100..500 Hz is 300 Hz (not 100 + 500 / 2).
  CBodePict wide(&pane_, &axes_);
  std::vector<TrackRecord_tag> r;
  for (int f = 100; f <= 500; f += 25) r.push_back({3, 90, static_cast<float>(f)});
  addTrack(wide, r, 7);
  axes_.xRange = viewRange(0, 1000, 100, 500);
  wide.ResetGraphs();
  image_.fill(Qt::white);
  draw(wide);
  ASSERT_EQ(wide.GetState(), 4);
  CBodeCursor middle(&wide);
  middle.Move(dc_.get(), CCursor::kMiddle, 0);
  EXPECT_NEAR(middle.GetStoredFrequency(), 300, 1e-9);
  middle.Show(dc_.get(), false);
}

TEST_F(Cursors, ShowAndHideGiveTheScreenBackByteForByte) {
  const QImage before = snapshot();
  const std::vector<int> cols = filled();
  for (bool readouts : {false, true}) {
    for (int col : {cols[1], cols[7]}) {
      CBodeCursor cursor(&bode_);
      cursor.SetReadouts(readouts);
      cursor.Move(dc_.get(), CCursor::kToColumn, col);
      ASSERT_TRUE(cursor.IsShown());
      EXPECT_NE(image_, before);
      // The line in the cursor colour from the plot bottom to its top.
      const RECT plot = bode_.GetPlotRect();
      EXPECT_EQ(pixel(col, (plot.bottom + plot.top) / 2 + 3), 0x000000u);
      EXPECT_EQ(cursor.GetSavedStrip().IsSaved(), true);
      if (readouts) {
        // One box per graph and one for the frequency: right of the line in the left half, left of
        // it in the right half.
        ASSERT_EQ(cursor.GetReadoutBoxes().size(), 5u);
        for (const auto& box : cursor.GetReadoutBoxes()) {
          if (col < 400)
            EXPECT_GT(box.rect.left, col);
          else
            EXPECT_LT(box.rect.right, col);
        }
        // The active graph's box on the active background.
        const RECT& activeBox = cursor.GetReadoutBoxes()[0].rect;
        EXPECT_EQ(pixel(activeBox.left + 1, activeBox.bottom + 1), 0xFFFFC0u);
      } else {
        EXPECT_TRUE(cursor.GetReadoutBoxes().empty());
      }
      // A move hides and shows again: the image is the same as a fresh showing.
      cursor.Move(dc_.get(), CCursor::kForward, 1);
      cursor.Move(dc_.get(), CCursor::kBack, 1);
      cursor.Show(dc_.get(), false);
      EXPECT_EQ(image_, before) << readouts << " " << col;
    }
  }
}

// A Nyquist stand-in: the plot origin at the centre, graphs on the Nyquist axes.
class NyquistStandIn : public CPict {
 public:
  NyquistStandIn(ITV_Pane* pane, CAxisBuild* x, CAxisBuild* y) : CPict(pane), x_(x), y_(y) {}
  CAxisBuild* GetXAxis() const override { return x_; }
  CAxisBuild* GetYAxis() const override { return y_; }
  POINT GetPlotCorner() const override { return {400, 400}; }
  POINT GetAxisOrigin(const CGraph*) const override { return {400, 400}; }
  RECT GetPlotRect(const CGraph*) const override { return {100, 700, 700, 100}; }
  bool BuildGraphs() override {
    for (CGraph* g : graphs_)
      if (!g->ComputePoints(400, 400)) return false;
    return true;
  }
  void DrawGraphs(ChartDC* dc) override {
    for (CGraph* g : graphs_) g->Draw(dc, GetPlotRect(g), 400, 400, true, g == active_);
  }

 private:
  CAxisBuild* x_;
  CAxisBuild* y_;
};

class NyquistCursors : public PictFixture {
 protected:
  NyquistCursors() {
    scale_.SetRange(&range_);
    EXPECT_TRUE(nx_.BuildScale(dc_.get(), 300) && nx_.BuildTicks(dc_.get(), 300));
    EXPECT_TRUE(ny_.BuildScale(dc_.get(), 300) && ny_.BuildTicks(dc_.get(), 300));
    pane_.chartType = kChartTypeNyquist;
    pane_.nyquist.radius = true;
    pane_.nyquist.tolerancePercent = 5;
    pane_.nyquist.difference = true;
  }
  CGraphNyquist* add(NyquistStandIn& pict, std::vector<TrackRecord_tag> r, bool base) {
    data_.push_back(std::make_unique<std::vector<TrackRecord_tag>>(std::move(r)));
    tracks_.push_back(std::make_unique<FakeTrack>());
    tracks_.back()->base = base;
    const auto& d = *data_.back();
    auto* g =
        new CGraphNyquist(&nx_, &ny_, d.data(), static_cast<int>(d.size()), d.front().Freq, d.back().Freq, &pane_);
    g->SetTrackRecord(tracks_.back().get());
    EXPECT_TRUE(g->ComputeRange());
    pict.AddGraph(g);
    return g;
  }
  static std::vector<TrackRecord_tag> spiral(float shift) {
    std::vector<TrackRecord_tag> r;
    for (int i = 0; i < 6; ++i) r.push_back({2.0f + i, 30.0f * i, 10.0f + 10 * i + shift});
    return r;
  }
  TV_RangeRecord range_ = range(0, 10);
  CAxisScale scale_;
  CNyquistAxisX nx_{&scale_, &axes_.attr};
  CNyquistAxisY ny_{&scale_, &axes_.attr};
};

TEST_F(NyquistCursors, ToleranceTable) {
  struct Case {
    double f, fbase, tolerance;
    bool within;
  };
  for (const Case& c : {Case{100, 104, 5, true}, Case{100, 106, 5, false}, Case{100, 95, 5, true},
                        Case{0, 0.04, 5, true}, Case{0, 0.06, 5, false}, Case{50, 50, 0, true}})
    EXPECT_EQ(CNyquistCursor::WithinTolerance(c.f, c.fbase, c.tolerance), c.within) << c.f << " " << c.fbase;
}

TEST_F(NyquistCursors, MovesAndTheBaseDifference) {
  for (float shift : {0.3f, 3.0f}) {  // base measures 3 % and 30 % off at 10 Hz
    image_.fill(Qt::white);
    NyquistStandIn pict(&pane_, &nx_, &ny_);
    CGraphNyquist* active = add(pict, spiral(0), false);
    add(pict, spiral(shift), true);
    draw(pict);
    ASSERT_EQ(pict.GetState(), 4);
    const QImage drawn = snapshot();
    CNyquistCursor cursor(&pict);
    cursor.Move(dc_.get(), CCursor::kRefresh, 0);
    EXPECT_EQ(cursor.GetPosition(), 0);
    ASSERT_TRUE(cursor.IsShown());
    EXPECT_TRUE(cursor.GetFrequencyBox().IsSaved());
    // The radius from the origin to the measure: the cursor colour over the white background.
    const QImage withRadius = snapshot();
    EXPECT_NE(withRadius, drawn);
    // The base radius and the difference only when the base measure is within the tolerance.
    cursor.Show(dc_.get(), false);
    EXPECT_EQ(image_, drawn);
    pane_.nyquist.difference = false;
    pane_.cursor.base = CGrPen(1, 0xFFFFFF);  // draws nothing on white: hides the base radius
    cursor.Show(dc_.get(), true);
    EXPECT_EQ(image_ != withRadius, shift < 1) << shift;
    cursor.Show(dc_.get(), false);
    EXPECT_EQ(image_, drawn);
    pane_.nyquist.difference = true;
    pane_.cursor.base = CGrPen(1, 0x808080);
    // Moves by measure: last, back, middle, forward, nearest to a point.
    cursor.Move(dc_.get(), CCursor::kLast, 0);
    EXPECT_EQ(cursor.GetPosition(), 5);
    cursor.Move(dc_.get(), CCursor::kForward, 1);
    EXPECT_EQ(cursor.GetPosition(), 5);
    cursor.Move(dc_.get(), CCursor::kBack, 2);
    EXPECT_EQ(cursor.GetPosition(), 3);
    cursor.Move(dc_.get(), CCursor::kMiddle, 0);
    EXPECT_EQ(cursor.GetPosition(), 3);
    const qx::chart::PointRec* p2 = active->GetScreenPoint(2);
    ASSERT_NE(p2, nullptr);
    cursor.Move(dc_.get(), CCursor::kToColumn, p2->x + 1, p2->ymin - 1);
    EXPECT_EQ(cursor.GetPosition(), 2);
    cursor.Move(dc_.get(), CCursor::kFirst, 0);
    EXPECT_EQ(cursor.GetPosition(), 0);
    cursor.Show(dc_.get(), false);
    EXPECT_EQ(image_, drawn);
  }
}

}  // namespace
