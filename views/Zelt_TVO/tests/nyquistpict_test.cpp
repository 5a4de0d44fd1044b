// The Nyquist picture over real Nyquist axes and graphs: the layout for square, wide, tall and
// zero-width devices, an empty X range, the polar transform, the check-level circles in the static
// and the dynamic mode, lines cut at the plot, the point labels, the nearest graph and the hit
// tests.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "pictfixture.h"
#include "scales.h"

namespace {

using namespace tvo;
using namespace tvotest;

class NyquistAxes : public ITV_AxisSet {
 public:
  NyquistAxes() { scale.SetRange(&range); }
  CAxisBuild* GetXAxis() const override { return &x; }
  CAxisBuild* GetYAxis() const override { return &y; }
  CAxisBuild* GetPhaseAxis() const override { return nullptr; }
  void Reset() override {
    x.SetState(0);
    y.SetState(0);
  }
  TV_RangeRecord range{0, 10, -10, 10, -10, 10, 1, 1};
  CNyquistScale scale;
  FakeAxisAttr attr;
  mutable CNyquistAxisX x{&scale, &attr};
  mutable CNyquistAxisY y{&scale, &attr};
};

class NyquistPict : public PictFixture {
 protected:
  NyquistPict() {
    pane_.chartType = kChartTypeNyquist;
    pane_.nyquist.startLabel = true;
  }
  CGraph* addGraph(CNyquistPict& pict, std::vector<TrackRecord_tag> records, int key) {
    data_.push_back(std::make_unique<std::vector<TrackRecord_tag>>(std::move(records)));
    tracks_.push_back(std::make_unique<FakeTrack>());
    const auto& r = *data_.back();
    auto* g = new CGraphNyquist(&nyq_.x, &nyq_.y, r.data(), static_cast<int>(r.size()), r.front().Freq,
                                r.back().Freq, &pane_);
    g->SetTrackKey(key);
    g->SetTrackRecord(tracks_.back().get());
    pict.AddGraph(g);
    return g;
  }
  void build(CNyquistPict& pict, const RECT& device) { pict.Build(dc_.get(), device); }
  NyquistAxes nyq_;
};

TEST_F(NyquistPict, LayoutKeepsTheFrameRoundOnTheDevice) {
  struct Row {
    RECT device;
    double aspect;
    int wK;  // the width of "K" in logical units (6 device pixels); -1 not checked
  };
  const Row rows[] = {{{0, 0, 800, 800}, 1.0, 6},
                      {{0, 0, 1600, 800}, 0.5, 3},
                      {{0, 0, 400, 800}, 2.0, 12},
                      {{0, 0, 0, 800}, 1.0, -1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.aspect);
    CNyquistPict pict(&pane_, &nyq_);
    nyq_.Reset();
    addGraph(pict, {{5, 0, 10}, {8, 90, 20}}, 1);
    build(pict, r.device);
    ASSERT_EQ(pict.GetState(), 2);
    EXPECT_DOUBLE_EQ(pict.GetAspect(), r.aspect);
    // "K" is 6 x 10 in the fixture's metrics: top margin 15, plot height 800 - 5 - 15 - 10.
    EXPECT_EQ(pict.GetTopMargin(), 15);
    EXPECT_EQ(pict.GetPlotHeight(), 770);
    // The view spans twice the largest value: the diameter is the plot height.
    EXPECT_EQ(pict.GetVertRadius(), 385);
    EXPECT_EQ(pict.GetHorzRadius(), static_cast<int>(r.aspect * 385));
    if (r.wK > 0) {
      EXPECT_EQ(pict.GetPlotWidth(), 800 - 2 * r.wK - pict.GetLeftMargin());
    }
    const POINT c = pict.GetCentre();
    EXPECT_EQ(c.x, pict.GetPlotWidth() / 2 + pict.GetLeftMargin() - pict.GetXOffset());
    EXPECT_EQ(c.y, 15 + 385 - pict.GetYOffset());
    const RECT plot = pict.GetPlotRect();
    EXPECT_EQ(plot.right - plot.left, 2 * pict.GetHorzRadius());
    EXPECT_EQ(plot.top - plot.bottom, 2 * pict.GetVertRadius());
  }
}

TEST_F(NyquistPict, EmptyRangesDoNotDivideByZero) {
  {
    // No measure: nothing to lay out.
    CNyquistPict pict(&pane_, &nyq_);
    build(pict, {0, 0, 800, 800});
    EXPECT_EQ(pict.GetState(), 0);
  }
  // A view of no width: the plane is as large as the drawing holds; a zero range has radius 0.
  nyq_.range = {0, 10, 5, 5, 5, 5, 1, 1};
  CNyquistPict wide(&pane_, &nyq_);
  addGraph(wide, {{5, 0, 10}}, 1);
  build(wide, {0, 0, 800, 800});
  EXPECT_GT(wide.GetVertRadius(), 1000);
  nyq_.range = {0, 0, 0, 0, 0, 0, 1, 1};
  nyq_.Reset();
  CNyquistPict zero(&pane_, &nyq_);
  addGraph(zero, {{0, 0, 10}}, 1);
  build(zero, {0, 0, 800, 800});
  EXPECT_EQ(zero.GetHorzRadius(), 0);
  EXPECT_EQ(zero.GetState(), 0);
}

TEST_F(NyquistPict, PolarTransformRoundsTowardZero) {
  CNyquistPict pict(&pane_, &nyq_);
  addGraph(pict, {{5, 0, 10}, {8, 90, 20}}, 1);
  build(pict, {0, 0, 1600, 800});
  ASSERT_EQ(pict.GetState(), 2);
  const POINT c = pict.GetCentre();
  int rx = 0, ry = 0;
  ASSERT_TRUE(nyq_.x.ValueToPos(4, &rx));
  ASSERT_TRUE(nyq_.y.ValueToPos(4, &ry));
  EXPECT_GT(rx, 0);
  for (double phi : {0.0, 90.0, 135.0, 180.0, 250.0, 315.0}) {
    SCOPED_TRACE(phi);
    POINT p{};
    ASSERT_TRUE(pict.PolarToLogical(nullptr, 4, phi, &p));
    const double a = phi * 0.017453292519944444;
    EXPECT_EQ(p.x, static_cast<int>(std::trunc(std::cos(a) * rx + c.x)));
    EXPECT_EQ(p.y, static_cast<int>(std::trunc(std::sin(a) * ry + c.y)));
  }
  POINT p{};
  ASSERT_TRUE(pict.PolarToLogical(nullptr, 4, 90, &p));
  // The degree factor is a hair above pi / 180: cos 90 is a hair below 0 and toward zero the point
  // lands one column left of the centre.
  EXPECT_EQ(p.x, c.x - 1);
  EXPECT_FALSE(pict.PolarToLogical(nullptr, 50, 0, &p));  // beyond the axis
}

// Measures beyond the view (a fixed scale below the track's amplitudes): their lines are cut at the
// plot's edges, nothing is drawn beside the plot, and the lines keep their direction.
TEST_F(NyquistPict, LinesToMeasuresBeyondTheViewStopAtThePlot) {
  for (const float far : {20.f, 1e6f}) {
    SCOPED_TRACE(far);
    nyq_.Reset();
    image_.fill(Qt::white);
    CNyquistPict pict(&pane_, &nyq_);
    // (5, 0) and (5, 60) inside the view of radius 10; the middle one at 30 degrees outside.
    addGraph(pict, {{5, 0, 10}, {far, 30, 20}, {5, 60, 30}}, 1);
    nyq_.range = TV_RangeRecord{0, 10, -10, 10, -10, 10, 1, 2};
    pict.ResetGraphs();
    draw(pict);
    ASSERT_EQ(pict.GetState(), 4);
    const RECT p = pict.GetPlotRect();
    const QRect plot(QPoint(p.left, p.bottom), QPoint(p.right, p.top));
    EXPECT_EQ(count(kGreen, QRect(0, 1, 800, 800)), count(kGreen, plot));
    // The line from (5, 0) runs toward the far measure: at 30 degrees from the centre once it is far
    // out, so it leaves through the right edge, not along the top one.
    EXPECT_GT(count(kGreen, QRect(QPoint(p.right - 3, p.bottom), QPoint(p.right, p.top))), 0);
    EXPECT_EQ(count(kGreen, QRect(QPoint(p.left, p.top - 1), QPoint(p.right, p.top))), 0);
  }
}

TEST_F(NyquistPict, CheckLevelsOnlyInTheStaticModeWithTheSwitch) {
  struct Row {
    bool staticMode, switchOn, circles;
  };
  const Row rows[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.staticMode * 2 + r.switchOn);
    image_.fill(Qt::white);
    nyq_.Reset();
    CNyquistPict pict(&pane_, &nyq_);
    pict.Options().staticMode = r.staticMode;
    pict.Options().showCheckLevels = r.switchOn;
    pict.Options().alarmLevel = 6;
    pict.Options().alarmPen = CGrPen(1, 0x0000FF);  // red
    pict.Options().warningLevel = 3;
    pict.Options().warningPen = CGrPen(1, 0x00FF00);  // green
    pane_.lines.normal.pen = CGrPen(1, 0);
    pane_.lines.active.pen = CGrPen(1, 0);
    addGraph(pict, {{1, 0, 10}, {4, 60, 20}, {7, 120, 30}}, 1);
    draw(pict);
    ASSERT_EQ(pict.GetState(), 4);
    EXPECT_EQ(count(kRed, QRect(0, 1, 800, 800)) > 50, r.circles);
    EXPECT_EQ(count(kGreen, QRect(0, 1, 800, 800)) > 20, r.circles);
  }
}

TEST_F(NyquistPict, PointLabelsOnlyWithShowLabelsInTheStaticMode) {
  for (bool on : {false, true}) {
    nyq_.Reset();
    CNyquistPict pict(&pane_, &nyq_);
    pict.Options().staticMode = true;
    pict.Options().showLabels = on;
    addGraph(pict, {{5, 0, 10}}, 1);
    addGraph(pict, {{7, 45, 12.5f}}, 2);
    draw(pict);
    ASSERT_EQ(pict.GetState(), 4);
    ASSERT_EQ(pict.GetLabels().size(), on ? 2u : 0u);
    if (!on) continue;
    // Laid out again: the same labels, none added to the graphs.
    pict.ResetGraphs();
    draw(pict);
    ASSERT_EQ(pict.GetLabels().size(), 2u);
    EXPECT_EQ(pict.GetGraph(0)->GetHandLabels()->size(), 1u);
    pane_.rpm = true;
    EXPECT_EQ(pict.GetLabelFrequencyText(nullptr, pict.GetLabels()[1].first), " 750");
    pane_.rpm = false;
    EXPECT_EQ(pict.GetLabelFrequencyText(nullptr, pict.GetLabels()[1].first), " 12.5");
    EXPECT_EQ(pict.GetLabelValueText(pict.GetLabels()[1].first), " 7.000");
    // The label drawn at the point names its rotation frequency, not its phase.
    EXPECT_EQ(pict.PointLabelText(pict.GetLabels()[1]).toStdString(), "12.50");
    pane_.rpm = true;
    EXPECT_EQ(pict.PointLabelText(pict.GetLabels()[1]).toStdString(), "750.00");
    pane_.rpm = false;
  }
}

TEST_F(NyquistPict, AFrameDrawnAgainKeepsNoPixelsOfTheLabelsOfThePreviousOne) {
  // The labels of the left half move when the range changes; the new frame must be the picture a
  // first drawing of the same state gives, without the boxes' pixels saved from the old frame.
  const std::vector<std::vector<TrackRecord_tag>> records = {{{5, 135, 10}}, {{7, 160, 12.5f}}, {{6, 30, 15}}};
  CNyquistPict again(&pane_, &nyq_);
  again.Options().staticMode = true;
  again.Options().showLabels = true;
  for (int i = 0; i < 3; ++i) addGraph(again, records[i], i + 1);
  image_.fill(Qt::black);  // what the first frame covers
  draw(again);
  ASSERT_EQ(again.GetState(), 4);
  nyq_.range = TV_RangeRecord{0, 20, -20, 20, -20, 20, 1, 1};
  nyq_.Reset();
  again.ResetGraphs();
  image_.fill(Qt::white);
  draw(again);
  const QImage redrawn = snapshot();

  nyq_.Reset();
  CNyquistPict first(&pane_, &nyq_);
  first.Options().staticMode = true;
  first.Options().showLabels = true;
  for (int i = 0; i < 3; ++i) addGraph(first, records[i], i + 1);
  image_.fill(Qt::white);
  draw(first);
  EXPECT_TRUE(redrawn == snapshot());
}

TEST_F(NyquistPict, NearestGraphAndHitTests) {
  CNyquistPict pict(&pane_, &nyq_);
  EXPECT_EQ(pict.HitYBand({10, 10}, 3, 3), -1);
  CGraph* east = addGraph(pict, {{6, 0, 10}, {6, 10, 20}}, 1);
  CGraph* north = addGraph(pict, {{6, 90, 10}, {6, 100, 20}}, 2);
  addGraph(pict, {{6, 0, 10}, {6, 10, 20}}, 3);  // the same points as the first
  EXPECT_EQ(pict.FindNearestGraph(0, 400), nullptr);  // not drawn yet
  draw(pict);
  ASSERT_EQ(pict.GetState(), 4);
  POINT e{}, n{};
  ASSERT_TRUE(pict.PolarToLogical(nullptr, 6, 0, &e));
  ASSERT_TRUE(pict.PolarToLogical(nullptr, 6, 90, &n));
  const POINT c = pict.GetCentre();
  // Columns count from the centre.
  EXPECT_EQ(pict.FindNearestGraph(e.x + 3 - c.x, e.y - 2), east);
  EXPECT_EQ(pict.FindNearestGraph(n.x - 1 - c.x, n.y + 4), north);
  EXPECT_EQ(pict.FindNearestGraph(e.x - c.x, e.y), east);  // the twin is as near: the first wins

  EXPECT_TRUE(pict.HitPlot(c));
  const RECT plot = pict.GetPlotRect();
  EXPECT_FALSE(pict.HitPlot({plot.right + 1, c.y}));
  EXPECT_TRUE(pict.HitXBand({c.x + pict.GetHorzRadius() + 3, c.y + 2}, 3, 2));
  EXPECT_FALSE(pict.HitXBand({c.x + pict.GetHorzRadius() + 4, c.y}, 3, 2));
  EXPECT_FALSE(pict.HitXBand({c.x - 4, c.y}, 3, 2));
  EXPECT_FALSE(pict.HitXBand({c.x, c.y + 3}, 3, 2));
  EXPECT_EQ(pict.HitYBand({0, 10}, 3, 3), 1);
  EXPECT_EQ(pict.HitYBand({-1, 10}, 3, 3), -1);
}

}  // namespace
