// The graphs of measure tracks on real track records: ranges and the minimum step, column
// sampling with its edge cells, Nyquist sampling by measure index and its widened sampler, polar
// points, range queries, lookups, drawing into the image, measures that are not numbers, and the
// hand labels (texts, duplicates, the start label, drawn and erased byte for byte).
#include <gtest/gtest.h>

#include <QColor>

#include <cmath>
#include <limits>
#include <vector>

#include "apfakes.h"
#include "axis.h"
#include "graphs.h"
#include "tvohost.h"

namespace {

using namespace tvo;
using namespace tvotest;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A Bode pair of axes (x_ over 0 to 100 on 700 pixels, y_ over 0 to 10 on 300) and a Nyquist pair
// stand ready for each test. gtest makes a new fixture object per test, so changes to pane_ or
// track_ do not reach the next one; only classes_ is shared by the suite.
class Graphs : public ChartFixture {
 protected:
  static void SetUpTestSuite() { classes_ = new DictionaryClasses; }
  static void TearDownTestSuite() {
    delete classes_;
    classes_ = nullptr;
  }
  Graphs() {
    xScale_.SetRange(&xRange_);
    yScale_.SetRange(&yRange_);
    build(x_, 700);
    build(y_, 300);
    nScale_.SetRange(&nRange_);
    build(nx_, 300);
    build(ny_, 300);
    pane_.labels.first.font = CGrFont("Arial", 10);
    pane_.labels.second.font = CGrFont("Arial", 10);
    // Pens hold red in the low byte, while pixel() gives it in the high byte: this pen reads back
    // as 0xFF0000 and the base pen, 0xFF0000, as 0x0000FF. Three pure colours tell the checks
    // which style drew.
    pane_.lines.normal.pen = CGrPen(1, 0x0000FF);  // red
    pane_.lines.active.pen = CGrPen(1, 0x00FF00);
    pane_.lines.base.pen = CGrPen(1, 0xFF0000);
  }
  // ASSERT_TRUE returns from the function it stands in and so needs a void one, which a
  // constructor is not. A failure leaves only build(); the caller goes on.
  template <class A>
  void build(A& axis, int length) {
    ASSERT_TRUE(axis.BuildScale(dc_.get(), length));
    ASSERT_TRUE(axis.BuildTicks(dc_.get(), length));
  }
  // Real track records (amplitude, phase, frequency).
  const TrackRecord_tag* records(const std::vector<TrackRecord_tag>& rs) {
    // Each call replaces the collection the fixture holds, so a pointer from an earlier call, and
    // a graph built over it, must not be read after the next call.
    records_ = create<IZeltDict_TrackRecords>(CLSID_TrackRecords);
    // EXPECT rather than ASSERT, because the function returns a value.
    for (const TrackRecord_tag& r : rs) EXPECT_EQ(records_->Add(&r), S_OK);
    return records_->Ary();
  }
  // The position is along the axis, without an origin. It equals the image column only for graphs
  // computed with x origin 0, as the Bode tests do.
  int column(double hz) const {
    int p = 0;
    x_.ValueToPos(hz, &p);
    return p;
  }
  // Both ends of each range are included, and any colour but pure white counts as ink, so the
  // image must still have its white ground.
  bool anyInk(int x0, int x1, int y0, int y1) const {
    for (int x = x0; x <= x1; ++x)
      for (int y = y0; y <= y1; ++y)
        if (pixel(x, y) != 0xFFFFFF) return true;
    return false;
  }

  CNyquistAxisX& nx() { return nx_; }
  CNyquistAxisY& ny() { return ny_; }

  static DictionaryClasses* classes_;
  TV_RangeRecord nRange_ = range(0, 10);
  CAxisScale nScale_;
  TV_RangeRecord xRange_ = range(0, 100);
  TV_RangeRecord yRange_ = range(0, 10);
  CAxisScale xScale_;
  CAxisScale yScale_;
  // The axes below are given the addresses of attr_ and of the scales, so those stand above them:
  // members are constructed in the order of declaration and destroyed in reverse.
  FakeAxisAttr attr_;
  CFreqLineAxisX x_{&xScale_, &attr_};
  CTileParLineAxisY y_{&yScale_, &attr_};
  // Both Nyquist axes use the one scale and are built to 300 pixels each.
  CNyquistAxisX nx_{&nScale_, &attr_};
  CNyquistAxisY ny_{&nScale_, &attr_};
  FakePane pane_;
  FakeTrack track_;
  qx::ComPtr<IZeltDict_TrackRecords> records_;
  // The order is left, top, right, bottom. The top is the larger number because y grows upward
  // here: 300 rows for y_ above an origin at row 100.
  const RECT clip_{0, 400, 800, 100};
};
DictionaryClasses* Graphs::classes_ = nullptr;

TEST_F(Graphs, RangesAndTheMinimumStep) {
  const TrackRecord_tag* up = records({{1, 10, 10}, {3, 20, 20}, {2, 30, 40}});
  CGraphBodeAmpl ampl(&x_, &y_, up, 3, 10, 40, &pane_);
  CGraphBodePhase phase(&x_, &y_, up, 3, 10, 40, &pane_);
  EXPECT_DOUBLE_EQ(ampl.GetMinY(), 1);
  EXPECT_DOUBLE_EQ(ampl.GetMaxY(), 3);
  EXPECT_DOUBLE_EQ(phase.GetMinY(), 10);
  EXPECT_DOUBLE_EQ(phase.GetMaxY(), 30);
  // The frequencies lie 10 and 20 Hz apart, yet the expected step is 0, so it must not be taken
  // for the smallest gap between measures.
  EXPECT_DOUBLE_EQ(ampl.GetMinStep(), 0);
  EXPECT_DOUBLE_EQ(ampl.GetFrequencyEnd(), 40);
  // Falling frequencies (a coast-down): the step stays 0, the end at the highest frequency.
  const TrackRecord_tag* down = records({{1, 0, 40}, {2, 0, 25}, {3, 0, 10}});
  CGraphBodeAmpl coast(&x_, &y_, down, 3, 10, 40, &pane_);
  EXPECT_DOUBLE_EQ(coast.GetMinStep(), 0);
  EXPECT_DOUBLE_EQ(coast.GetFrequencyEnd(), 40);
  // A flat track is widened to the minimum span from its minimum.
  const TrackRecord_tag* flat = records({{2, 5, 10}, {2, 5, 20}});
  CGraphBodeAmpl flatAmpl(&x_, &y_, flat, 2, 10, 20, &pane_);
  CGraphNyquist flatNyq(&x_, &y_, flat, 2, 10, 20, &pane_);
  EXPECT_DOUBLE_EQ(flatAmpl.GetMinY(), 2);
  EXPECT_DOUBLE_EQ(flatAmpl.GetMaxY(), 2 + 1e-6);
  // The minimum span depends on the kind of graph: 1e-6 for the Bode amplitude, 0.001 for Nyquist.
  // The same flat track at 2 therefore ends at two different maxima.
  EXPECT_DOUBLE_EQ(flatNyq.GetMaxY(), 2.001);
  CGraphBodeAmpl empty(&x_, &y_, nullptr, 0, 0, 0, &pane_);
  EXPECT_FALSE(empty.ComputeRange());
}

TEST_F(Graphs, OneMeasure) {
  const TrackRecord_tag* one = records({{5, 90, 50}});
  CGraphBodeAmpl bode(&x_, &y_, one, 1, 50, 50, &pane_);
  double x = 0, y = 0;
  EXPECT_FALSE(bode.First(&x, &y));
  ASSERT_TRUE(bode.ComputePoints(0, 100));
  EXPECT_EQ(bode.GetState(), 2);
  EXPECT_EQ(bode.GetFilledCount(), 0);
  bode.Draw(dc_.get(), clip_, 0, 100, true, false);
  // Draw() moves the state from 2 to 4 even though a Bode graph of one measure leaves no ink. A
  // graph that was never computed stays at 0, as InvalidGraphs checks.
  EXPECT_EQ(bode.GetState(), 4);
  EXPECT_FALSE(anyInk(0, 799, 1, 799));
  // A Nyquist graph of one measure draws one marker.
  pane_.lines.normal.marker = kMarkerSquare;
  pane_.chartType = kChartTypeNyquist;
  CGraphNyquist nyq(&x_, &y_, one, 1, 50, 50, &pane_);
  ASSERT_TRUE(nyq.ComputePoints(400, 200));
  ASSERT_EQ(nyq.Points().size(), 1u);
  const qx::chart::PointRec p = nyq.Points()[0];
  nyq.Draw(dc_.get(), RECT{0, 799, 799, 1}, 400, 200, true, false);
  EXPECT_EQ(pixel(p.x, p.ymin), 0xFF0000u);
  // Five columns are left for the marker's own width; ink further left would mean that a line was
  // drawn as well.
  EXPECT_FALSE(anyInk(0, p.x - 5, 1, 799));
}

TEST_F(Graphs, SeveralMeasuresInOneColumn) {
  // At 7 pixels per Hz, the 0.02 Hz between the three middle measures is about 0.14 of a pixel, so
  // they share one column. With 10 and 90 Hz that makes three filled cells out of five measures.
  const TrackRecord_tag* rs = records({{2, 0, 10}, {1, 0, 50}, {5, 0, 50.01f}, {3, 0, 50.02f}, {2, 0, 90}});
  CGraphBodeAmpl g(&x_, &y_, rs, 5, 10, 90, &pane_);
  ASSERT_TRUE(g.ComputePoints(0, 100));
  ASSERT_EQ(g.GetFilledCount(), 3);
  const qx::chart::ColumnCell* cell = g.Columns().Cell(column(50));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->count, 3);
  EXPECT_DOUBLE_EQ(cell->min, 1);
  EXPECT_DOUBLE_EQ(cell->max, 5);
  EXPECT_NEAR(cell->mean, 50.01, 1e-4);  // the mean frequency
  // There is one point per filled cell, so index 1 is the crowded column. Its ends are the
  // positions of the values 1 and 5 with the y origin of 100 added.
  const qx::chart::PointRec& mid = g.Points()[1];
  int lo = 0, hi = 0;
  y_.ValueToPos(1, &lo);
  y_.ValueToPos(5, &hi);
  EXPECT_EQ(mid.ymin, 100 + lo);
  EXPECT_EQ(mid.ymax, 100 + hi);
  // One span from the smallest to the largest value, joined through its middle.
  g.Draw(dc_.get(), clip_, 0, 100, true, false);
  // Both neighbours have the value 2, below the top of the span, so the joins cannot account for
  // ink up to ymax, and two rows above it the image must still be white.
  for (int yy = mid.ymin + 1; yy < mid.ymax; ++yy) EXPECT_EQ(pixel(mid.x, yy), 0xFF0000u) << yy;
  EXPECT_EQ(pixel(mid.x, mid.ymax + 2), 0xFFFFFFu);
  int v = 0;
  EXPECT_TRUE(g.GetValueAtColumn(column(30), &v));  // interpolated between the cells
  EXPECT_FALSE(g.GetValueAtColumn(column(5), &v));  // nothing filled to its left
}

TEST_F(Graphs, RecordWalkMatchesTheFrameworkWalk) {
  // Unordered frequencies around and beyond the range, values on column boundaries, not-a-number
  // records, in Hz and in rpm: the same cells, edge cells and filled count both ways.
  std::vector<TrackRecord_tag> rs;
  for (int i = 0; i < 3000; ++i) {
    // The remainder is divided by 10 and then shifted, which gives -10 to 119.9 Hz in steps of
    // 0.1. As 7919 and 1300 share no factor, the values come scattered and each turns up two or
    // three times: i = 1 gives 119, so 1.9 Hz, and i = 2 gives 238, so 13.8 Hz.
    const float f = static_cast<float>(-10 + (i * 7919) % 1300 / 10.0);
    rs.push_back({static_cast<float>(std::sin(i * 0.37) * 4 + 5), static_cast<float>(i % 360), f});
  }
  rs[17].Ampl = kNaN;
  rs[18].Freq = kNaN;
  // At 7 pixels per Hz this frequency falls on pixel 100, right at a column boundary, where a
  // difference in rounding between the two walks would show.
  rs.push_back({3, 3, 100.0f / 7});
  const TrackRecord_tag* data = records(rs);
  const int n = static_cast<int>(rs.size());
  for (bool hz : {true, false}) {
    x_.SetShownInHz(hz);
    x_.SetState(0);
    build(x_, 700);
    for (bool phase : {false, true}) {
      // Each way of sampling fills the cells of its own graph, so two equal graphs are needed for
      // the comparison.
      std::unique_ptr<CGraphBodeAmpl> a, b;
      if (phase) {
        a = std::make_unique<CGraphBodePhase>(&x_, &y_, data, n, -10, 120, &pane_);
        b = std::make_unique<CGraphBodePhase>(&x_, &y_, data, n, -10, 120, &pane_);
      } else {
        a = std::make_unique<CGraphBodeAmpl>(&x_, &y_, data, n, -10, 120, &pane_);
        b = std::make_unique<CGraphBodeAmpl>(&x_, &y_, data, n, -10, 120, &pane_);
      }
      ASSERT_TRUE(a->Sample(30, 100));
      ASSERT_TRUE(b->SampleByIteration(30, 100));
      ASSERT_EQ(a->GetFilledCount(), b->GetFilledCount()) << hz << phase;
      for (int c = 0; c < 800; ++c) {
        const auto* ca = a->Columns().Cell(c);
        const auto* cb = b->Columns().Cell(c);
        // A null cell is a column without measures. Both walks must agree on that before either
        // pointer is read, hence ASSERT.
        ASSERT_EQ(ca == nullptr, cb == nullptr) << c;
        if (!ca) continue;
        // The numbers are compared exactly, with no tolerance: the two walks must produce the same
        // doubles, not merely close ones.
        EXPECT_EQ(ca->count, cb->count) << c;
        EXPECT_EQ(ca->min, cb->min) << c;
        EXPECT_EQ(ca->max, cb->max) << c;
        EXPECT_EQ(ca->mean, cb->mean) << c;
      }
      // Once both are known to be present or absent together, the check on a's edge cell is enough
      // to read b's as well.
      ASSERT_EQ(a->GetAfterCell() != nullptr, b->GetAfterCell() != nullptr);
      ASSERT_EQ(a->GetBeforeCell() != nullptr, b->GetBeforeCell() != nullptr);
      if (a->GetAfterCell()) {
        EXPECT_EQ(a->GetAfterCell()->mean, b->GetAfterCell()->mean);
      }
      if (a->GetBeforeCell()) {
        EXPECT_EQ(a->GetBeforeCell()->mean, b->GetBeforeCell()->mean);
      }
    }
  }
}

TEST_F(Graphs, TrackRightOfTheRangeAndOneCrossingIt) {
  const TrackRecord_tag* right = records({{2, 0, 150}, {3, 0, 160}});
  CGraphBodeAmpl g(&x_, &y_, right, 2, 150, 160, &pane_);
  ASSERT_TRUE(g.ComputePoints(0, 100));
  EXPECT_EQ(g.GetFilledCount(), 0);
  ASSERT_NE(g.GetAfterCell(), nullptr);
  // The edge cell holds the measure next to the range, 2 at 150 Hz, and not the 3 at 160 Hz.
  EXPECT_DOUBLE_EQ(g.GetAfterCell()->max, 2);
  EXPECT_EQ(g.GetBeforeCell(), nullptr);
  g.Draw(dc_.get(), clip_, 0, 100, true, false);
  EXPECT_FALSE(anyInk(0, 799, 1, 799));

  // One measure lies on each side of the range and one inside it. All have the value 5, so a join
  // cut at the pane's edge is still at the level of 5 wherever the cut falls.
  const TrackRecord_tag* across = records({{5, 0, -50}, {5, 0, 50}, {5, 0, 250}});
  CGraphBodeAmpl c(&x_, &y_, across, 3, -50, 250, &pane_);
  ASSERT_TRUE(c.ComputePoints(0, 100));
  EXPECT_EQ(c.GetFilledCount(), 1);
  ASSERT_NE(c.GetBeforeCell(), nullptr);
  ASSERT_NE(c.GetAfterCell(), nullptr);
  c.Draw(dc_.get(), RECT{0, 400, 700, 100}, 0, 100, true, false);
  int level = 0;
  y_.ValueToPos(5, &level);
  // The curve runs from the pane's left edge to its right one at the level of 5.
  EXPECT_EQ(pixel(1, 100 + level), 0xFF0000u);
  EXPECT_EQ(pixel(690, 100 + level), 0xFF0000u);
}

TEST_F(Graphs, JoinsCutAtThePaneEdge) {
  // The middle measure lies far above the pane: the joins run to the top edge and stop there.
  const TrackRecord_tag* rs = records({{1, 0, 20}, {100, 0, 50}, {1, 0, 80}});
  CGraphBodeAmpl g(&x_, &y_, rs, 3, 20, 80, &pane_);
  ASSERT_TRUE(g.ComputePoints(0, 100));
  g.Draw(dc_.get(), clip_, 0, 100, true, false);
  // On this axis the value 100 would lie about 3000 pixels above the origin. Ink in the rows just
  // under 400 shows that the join reaches the edge, and the next check that none goes past it.
  EXPECT_TRUE(anyInk(column(20), column(50), 395, 400));
  EXPECT_FALSE(anyInk(0, 799, 402, 799));
}

TEST_F(Graphs, StylesActiveBaseNormal) {
  const TrackRecord_tag* rs = records({{2, 0, 20}, {2, 0, 80}});
  int level = 0;
  y_.ValueToPos(2, &level);
  struct Case {
    bool active, base;
    QRgb colour;
  };
  // The second case is both active and base and expects the active pen: active wins over base.
  for (const Case& c : {Case{false, false, 0xFF0000}, Case{true, true, 0x00FF00}, Case{false, true, 0x0000FF}}) {
    // Every case draws at the same level, so the line of the case before has to be wiped out
    // first.
    image_.fill(Qt::white);
    track_.base = c.base;
    CGraphBodeAmpl g(&x_, &y_, rs, 2, 20, 80, &pane_);
    // The base mark is read from the track record, so without this call track_.base would have no
    // effect on the graph.
    g.SetTrackRecord(&track_);
    ASSERT_TRUE(g.ComputePoints(0, 100));
    g.Draw(dc_.get(), clip_, 0, 100, true, c.active);
    EXPECT_EQ(pixel(column(50), 100 + level), c.colour) << c.active << c.base;
  }
  // Markers of half-size 3 x marker size pixels at the joined points.
  image_.fill(Qt::white);
  track_.base = false;
  pane_.lines.normal.marker = kMarkerSquare;
  pane_.lines.normal.markerSize = 2;
  CGraphBodeAmpl g(&x_, &y_, rs, 2, 20, 80, &pane_);
  ASSERT_TRUE(g.ComputePoints(0, 100));
  g.Draw(dc_.get(), clip_, 0, 100, true, false);
  // The half-size is 3 x 2 = 6 pixels: an offset of 5 lies inside the square and clear of the line
  // itself, an offset of 8 lies outside.
  EXPECT_EQ(pixel(column(20) + 5, 100 + level + 5), 0xFF0000u);
  EXPECT_EQ(pixel(column(20) + 8, 100 + level + 8), 0xFFFFFFu);
}

TEST_F(Graphs, NyquistSamplingByMeasureIndex) {
  pane_.chartType = kChartTypeNyquist;
  pane_.nyquist.lowFrequency = 20;
  pane_.nyquist.highFrequency = 40;
  const TrackRecord_tag* rs = records({{1, 0, 10}, {2, 10, 20}, {3, 20, 30}, {4, 30, 40}, {5, 40, 50}, {6, 0, 60}});
  CGraphNyquist g(&x_, &y_, rs, 6, 10, 60, &pane_);
  ASSERT_TRUE(g.Sample(400, 400));
  // The window of 20 to 40 Hz includes both its ends, so the measures at 20, 30 and 40 Hz are
  // taken, with indexes 1 to 3.
  EXPECT_EQ(g.GetFilledCount(), 3);
  EXPECT_EQ(g.Columns().First(), 1);  // cell index = measure index
  EXPECT_EQ(g.Columns().Last(), 3);
  EXPECT_DOUBLE_EQ(g.GetLowFrequency(), 20);
  EXPECT_DOUBLE_EQ(g.GetFrequencyEnd(), 50);  // the first measure above the window
  ASSERT_NE(g.GetAfterCell(), nullptr);
  // The cell after the window holds the measure at 50 Hz with the value 5; the one at 60 Hz is not
  // looked at for it.
  EXPECT_DOUBLE_EQ(g.GetAfterCell()->max, 5);

  // 801 measures: the sampler grows to the count and every measure gets its cell.
  pane_.nyquist = TV_NyquistOptions{};
  std::vector<TrackRecord_tag> many;
  for (int i = 0; i < 801; ++i) many.push_back({1, static_cast<float>(i), static_cast<float>(i)});
  const TrackRecord_tag* m = records(many);
  CGraphNyquist wide(&x_, &y_, m, 801, 0, 800, &pane_);
  EXPECT_EQ(wide.Columns().Size(), 800);
  // The 800 cells made at first cover the indexes 0 to 799, so the last measure, index 800, has
  // none until the sampler is widened. This has to come before Sample().
  wide.WidenToMeasures();
  EXPECT_EQ(wide.Columns().Size(), 801);
  ASSERT_TRUE(wide.Sample(400, 400));
  EXPECT_EQ(wide.GetFilledCount(), 801);
}

TEST_F(Graphs, PolarPoints) {
  TV_RangeRecord r = range(0, 10);
  CAxisScale s;
  s.SetRange(&r);
  CNyquistAxisX nx(&s, &attr_);
  CNyquistAxisY ny(&s, &attr_);
  build(nx, 300);
  build(ny, 300);
  // The value 10 is the end of the range, so each point lies a full axis length from the origin at
  // 400, 400, and only the phase moves it.
  const TrackRecord_tag* rs = records({{10, 0, 1}, {10, 90, 2}, {10, 180, 3}});
  CGraphNyquist g(&nx, &ny, rs, 3, 1, 3, &pane_);
  ASSERT_TRUE(g.ComputePoints(400, 400));
  int rx = 0, ry = 0;
  nx.ValueToPos(10, &rx);
  ny.ValueToPos(10, &ry);
  ASSERT_EQ(g.Points().size(), 3u);
  const auto& p = g.Points();
  // Phase 0 right of the origin, 90 above it, 180 left; the products truncated toward zero (cos 90
  // and sin 180 come out a little below 0 with this value of pi).
  EXPECT_EQ(p[0].x, 400 + rx);
  EXPECT_EQ(p[0].ymin, 400);
  // The horizontal product is a tiny negative number here. Truncation makes it 0; rounding down
  // would give 399.
  EXPECT_EQ(p[1].x, 400);
  EXPECT_EQ(p[1].ymin, 400 + ry);
  EXPECT_EQ(p[2].x, 400 - rx);
  EXPECT_EQ(p[2].ymin, 400);
  // A Nyquist point stands for a single measure, so it has no vertical span and both ends
  // coincide.
  EXPECT_EQ(p[1].ymax, p[1].ymin);
  EXPECT_TRUE(p[1].minOut && p[1].maxOut && p[1].spanOut);
}

TEST_F(Graphs, RangeQueriesAndLookups) {
  const TrackRecord_tag* rs = records({{1, 5, 10}, {4, 1, 20}, {2, 9, 30}, {8, 3, 40}, {3, 7, 50}});
  CGraphBodeAmpl g(&x_, &y_, rs, 5, 10, 50, &pane_);
  struct Case {
    double f1, f2;
    bool ok;
    double min, max;
  };
  // In the first case the 1 of the first measure counts together with the 4 at 20 Hz and the 2 at
  // 30 Hz, while the 8 at 40 Hz stays out: the result is 1 to 4. Without the first measure's value
  // the minimum would be 2.
  const Case cases[] = {
      {25, 35, true, 1, 4},   // the first measure's value, then from the one before 25 up to 40
      {10, 50, true, 1, 8},
      {10, 10, true, 1, 1},
      {60, 70, false, 0, 0},  // above the highest frequency
      {0, 5, false, 0, 0},    // below the lowest
      {35, 25, false, 0, 0},  // reversed
  };
  for (const Case& c : cases) {
    // No measure has the value -1, so a result that was never written would fail the checks below.
    double mn = -1, mx = -1;
    EXPECT_EQ(g.GetAmplitudeRange(c.f1, c.f2, &mn, &mx), c.ok) << c.f1 << " " << c.f2;
    if (!c.ok) continue;
    EXPECT_DOUBLE_EQ(mn, c.min) << c.f1 << " " << c.f2;
    EXPECT_DOUBLE_EQ(mx, c.max) << c.f1 << " " << c.f2;
  }
  double mn = 0, mx = 0;
  // The phases that count are 5 from the first measure, then 1, 9 and 3 at 20, 30 and 40 Hz, which
  // gives 1 to 9.
  EXPECT_TRUE(g.GetPhaseRange(25, 45, &mn, &mx));
  EXPECT_DOUBLE_EQ(mn, 1);
  EXPECT_DOUBLE_EQ(mx, 9);
  EXPECT_TRUE(g.GetPhaseRange(45, 55, &mn, &mx));
  EXPECT_DOUBLE_EQ(mn, 3);
  EXPECT_DOUBLE_EQ(mx, 7);
  EXPECT_EQ(g.FindMeasure(30), &rs[2]);
  EXPECT_EQ(g.FindMeasure(10), nullptr);  // from the second measure on
  EXPECT_EQ(g.FindMeasure(31), nullptr);
  // 25 Hz lies between two measures and gives the index of the upper one. A frequency above the
  // last measure gives the last index, not an error.
  EXPECT_EQ(g.FindMeasureIndex(25), 2);
  EXPECT_EQ(g.FindMeasureIndex(99), 4);
  EXPECT_EQ(g.GetFirstVisibleMeasure(), 0);
  EXPECT_EQ(g.GetMeasure(5), nullptr);
  EXPECT_EQ(g.GetMeasure(-1), nullptr);
  CGraphBodeAmpl empty(&x_, &y_, nullptr, 0, 0, 0, &pane_);
  // An empty graph answers 0 as well, so the index alone does not prove that a measure exists; the
  // screen point at 0 is null below.
  EXPECT_EQ(empty.FindMeasureIndex(5), 0);
  EXPECT_FALSE(empty.GetAmplitudeRange(0, 10, &mn, &mx));
  EXPECT_EQ(empty.GetScreenPoint(0), nullptr);
  // A graph counts as shown only once it has a track record, even when it has measures.
  EXPECT_FALSE(empty.IsShown());
  g.SetTrackRecord(&track_);
  EXPECT_TRUE(g.IsShown());
}

TEST_F(Graphs, MeasuresThatAreNotNumbers) {
  const TrackRecord_tag* rs = records({{1, 0, 10}, {kNaN, 0, 30}, {3, kNaN, 40}, {2, 0, 50}, {5, 0, kNaN}});
  CGraphBodeAmpl g(&x_, &y_, rs, 5, 10, 50, &pane_);
  // One NaN field drops the whole record, also for a graph that does not plot that field: the 3
  // has no phase and the 5 no frequency, so the largest amplitude left is 2.
  EXPECT_DOUBLE_EQ(g.GetMinY(), 1);
  EXPECT_DOUBLE_EQ(g.GetMaxY(), 2);
  double mn = 0, mx = 0;
  EXPECT_TRUE(g.GetAmplitudeRange(10, 60, &mn, &mx));
  EXPECT_DOUBLE_EQ(mx, 2);
  ASSERT_TRUE(g.ComputePoints(0, 100));
  EXPECT_EQ(g.GetFilledCount(), 2);
  // A NaN turned into a pixel position could land anywhere, so each point is checked to lie within
  // the 800 columns.
  for (const auto& p : g.Points()) {
    EXPECT_GE(p.x, 0);
    EXPECT_LT(p.x, 800);
  }
  // NaN equals nothing, not even the NaN frequency of the last record.
  EXPECT_EQ(g.FindMeasure(kNaN), nullptr);
}

TEST_F(Graphs, InvalidGraphs) {
  const TrackRecord_tag* rs = records({{1, 0, 10}, {2, 0, 50}});
  CGraphBodeAmpl noPane(&x_, &y_, rs, 2, 10, 50, nullptr);
  CGraphBodeAmpl noAxis(nullptr, &y_, rs, 2, 10, 50, &pane_);
  EXPECT_FALSE(noPane.ComputePoints(0, 0));
  EXPECT_FALSE(noAxis.ComputePoints(0, 0));
  noPane.Draw(dc_.get(), clip_, 0, 0, true, false);
  CGraphBodeAmpl g(&x_, &y_, rs, 2, 10, 50, &pane_);
  g.Draw(dc_.get(), clip_, 0, 100, true, false);  // not built: nothing, state kept
  EXPECT_EQ(g.GetState(), 0);
  ASSERT_TRUE(g.ComputePoints(0, 100));
  // The points are computed by now, so the missing context alone is what keeps this call from
  // drawing.
  g.Draw(nullptr, clip_, 0, 100, true, false);
  EXPECT_FALSE(anyInk(0, 799, 1, 799));
}

// ---- Labels ----

TEST_F(Graphs, LabelTextsAndDuplicates) {
  CLabel label(1.5, 25, 0, &pane_);
  EXPECT_EQ(label.FormatValue(), "1.500");
  EXPECT_EQ(label.FormatFrequency(), "25.000");
  // It is the frequency that is scaled, not the value: 25 x 60 = 1500, with two decimals instead
  // of three.
  EXPECT_EQ(label.FormatScaled(60), "1500.00");
  struct Case {
    bool value, frequency;
    const char* text;
  };
  // The two spaces between the parts appear only when both parts are shown.
  for (const Case& c : {Case{true, true, "1.500  25.000"}, Case{false, true, "25.000"}, Case{true, false, "1.500"},
                        Case{false, false, ""}}) {
    pane_.labels.showValue = c.value;
    pane_.labels.showFrequency = c.frequency;
    EXPECT_EQ(label.ComposeText(label.FormatValue(), label.FormatFrequency()), c.text);
  }
  const TrackRecord_tag* rs = records({{1, 0, 10}, {2, 0, 50}});
  CGraphBodeAmpl g(&x_, &y_, rs, 2, 10, 50, &pane_);
  CLabel* a = g.AddLabel(1, 10, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(g.AddLabel(1, 10, 0), nullptr);  // the same value, frequency and kind
  CLabel* b = g.AddLabel(1, 10, 1);          // another kind
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(g.IndexOfLabel(b), 0);  // in front
  EXPECT_EQ(g.IndexOfLabel(a), 1);
  // Both labels are at 10 Hz, equally near to 12, and the one in front is found.
  EXPECT_EQ(g.FindLabelNearFrequency(12), b);
  g.RemoveLabel(nullptr, b);
  EXPECT_EQ(g.GetHandLabels()->size(), 1u);
  EXPECT_EQ(g.IndexOfLabel(b), -1);
}

TEST_F(Graphs, StartLabel) {
  const TrackRecord_tag* rs = records({{1, 45, 10}, {2, 0, 50}});
  CGraphNyquist g(&nx(), &ny(), rs, 2, 10, 50, &pane_);
  g.SetTrackRecord(&track_);
  EXPECT_EQ(g.AddStartLabel(), nullptr);  // a Bode pane
  pane_.chartType = kChartTypeNyquist;
  EXPECT_EQ(g.AddStartLabel(), nullptr);  // the option is off
  pane_.nyquist.startLabel = true;
  // AddLabel() puts labels in front, so one label must already be there to tell whether the start
  // label goes to the end.
  g.AddLabel(1, 1, 0);
  CLabelNyquist* start = g.AddStartLabel();
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(g.GetHandLabels()->back(), start);  // at the end
  EXPECT_EQ(start->GetKind(), 3);
  // The start label takes its numbers from the first measure: the amplitude 1 as value, the phase
  // 45 as frequency, and the real frequency, 10, as measure frequency.
  EXPECT_DOUBLE_EQ(start->GetValue(), 1);
  EXPECT_DOUBLE_EQ(start->GetFrequency(), 45);
  EXPECT_DOUBLE_EQ(start->GetMeasureFrequency(), 10);
  EXPECT_EQ(start->GetText(), "");  // a null date
  // A number that is no valid date gives this fixed text, which keeps it apart from the null date
  // with its empty text.
  EXPECT_EQ(StartDateText(1e10), "Invalid DateTime");
  EXPECT_EQ(StartDateText(std::nan("")), "Invalid DateTime");
  EXPECT_FALSE(StartDateText(45000.5).isEmpty());
  CGraphNyquist empty(&nx(), &ny(), nullptr, 0, 0, 0, &pane_);
  EXPECT_EQ(empty.AddStartLabel(), nullptr);
}

TEST_F(Graphs, LabelDrawnAndErasedLeavesTheImage) {
  // A coloured ground and a diagonal line running through the anchor make the saved pixels uneven,
  // so restoring a plain colour would not pass.
  image_.fill(QColor(0x20, 0x40, 0x60));
  dc_->MoveTo(0, 0);
  dc_->SelectPen(qx::chart::LOGPEN{qx::chart::PS_SOLID, {1, 0}, 0x00FFFF});
  dc_->LineTo(800, 800);
  // Copies of a QImage share their pixels until one of them is written to, so this one keeps the
  // state before the labels.
  const QImage before = image_;
  CLabel first(1.5, 25, 0, &pane_);
  CLabel second(2.5, 30, 1, &pane_);
  // The anchors are so close that the boxes overlap and the second label saves part of the first
  // one's box. Erased in the order of drawing, the second would put that part back into the image.
  const POINT a{300, 300}, b{310, 305};
  first.Draw(dc_.get(), &a, first.FormatValue(), first.FormatFrequency(), true, false);
  ASSERT_TRUE(first.HasSaved());
  const RECT box = first.GetSavedRect();
  EXPECT_EQ(box.left, 300);
  EXPECT_EQ(box.bottom, 300);
  // "1.500  25.000" has 13 characters of 6 pixels each, so the box is 78 + 5 = 83 pixels wide.
  EXPECT_EQ(box.right - box.left, 13 * 6 + 5);  // text width and the margin
  EXPECT_EQ(box.top - box.bottom, 10 + 5);
  EXPECT_EQ(pixel(300, 314), 0xFFFFFFu);  // the background colour
  second.Draw(dc_.get(), &b, second.FormatValue(), second.FormatFrequency(), true, true);
  EXPECT_EQ(pixel(310, 319), 0xFFFFC0u);  // the active background (COLORREF 0xC0FFFF)
  EXPECT_NE(image_, before);
  // Erased in the reverse order of drawing.
  second.Draw(dc_.get(), nullptr, QString(), QString(), false, false);
  first.Draw(dc_.get(), nullptr, QString(), QString(), false, false);
  EXPECT_FALSE(first.HasSaved());
  EXPECT_EQ(image_, before);
  // Vertical text exchanges the box's sides; the start label's box extends downward.
  pane_.labels.orientation = 1;
  CLabel vertical(1.5, 25, 0, &pane_);
  vertical.Draw(dc_.get(), &a, "ab", "c", true, false);
  EXPECT_EQ(vertical.GetSavedRect().right - 300, 10 + 5);
  EXPECT_EQ(vertical.GetSavedRect().top - 300, 5 * 6 + 5);  // "ab  c"
  vertical.Draw(dc_.get(), nullptr, QString(), QString(), false, false);
  pane_.labels.orientation = 0;
  CLabelNyquist start(1, 0, 3, 10, &pane_);
  start.DrawText(dc_.get(), &a, "x", true, false);
  EXPECT_EQ(start.GetSavedRect().top, 300);
  EXPECT_LT(start.GetSavedRect().bottom, 300);
  start.DrawText(dc_.get(), nullptr, QString(), false, false);
  EXPECT_EQ(image_, before);
  // Nothing without a context, attributes or an anchor.
  pane_.withLabels = false;
  CLabel bare(1, 1, 0, &pane_);
  bare.Draw(dc_.get(), &a, "1", "2", true, false);
  bare.Draw(nullptr, &a, "1", "2", true, false);
  // Nothing was saved, so there is nothing to erase later either.
  EXPECT_FALSE(bare.HasSaved());
  EXPECT_EQ(image_, before);
}

}  // namespace
