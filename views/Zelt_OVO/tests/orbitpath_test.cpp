// The orbit path: the axes' value mapping and their second build stage, the path graph's window,
// its points and its drawing with the once-per-turn marks, and the display-flag rule.
#include "orbitpath.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <limits>

#include "data.h"
#include "qx/qt_app.h"
#include "qxchart/drawing.h"
#include "uioptions.h"

namespace {

using namespace ovo;
using namespace qx::chart;

class OrbitPath : public ::testing::Test {
 protected:
  void SetUp() override {
    setTextMetrics(&fixed_);
    for (CAxe* a : {axes_.GetFirstAxeX(), axes_.GetFirstAxeY()}) {
      auto* p = dynamic_cast<CPathAxeBuild*>(a);
      ASSERT_NE(p, nullptr);
      for (int i = 0; i < 5; ++i) p->AddLabel(QString::number(i * 5 - 10));
      p->SetRange(-10, 10);
    }
  }
  void TearDown() override { setTextMetrics(nullptr); }

  // Both axes laid out over 400 logical units: spacing 100.
  void buildAxes(ChartDC* dc) {
    for (CAxe* a : {axes_.GetFirstAxeX(), axes_.GetFirstAxeY()}) {
      ASSERT_TRUE(a->BuildScale(dc, 400));
      ASSERT_TRUE(a->BuildTicks(dc, 400));
    }
  }
  CPathAxeBuild* axeX() { return dynamic_cast<CPathAxeBuild*>(axes_.GetFirstAxeX()); }
  CPathAxeBuild* axeY() { return dynamic_cast<CPathAxeBuild*>(axes_.GetFirstAxeY()); }

  FixedTextMetrics fixed_;
  COV_UIOptions options_;
  COV_PathAxeSet axes_{&options_, nullptr, nullptr, false, false};
  ChartDC measure_{QSize(800, 600), 96, 96};
};

TEST_F(OrbitPath, AxesMapValuesOverTheLastTickAndClampTheOffset) {
  buildAxes(&measure_);
  CPathAxeBuild* a = axeX();
  EXPECT_EQ(a->GetState(), kStateBuilt);
  EXPECT_EQ(a->GetSpacing(), 100);
  EXPECT_EQ(a->GetTickPos(4), 400);
  EXPECT_EQ(a->GetViewMin(), -10);
  EXPECT_EQ(a->GetViewMax(), 10);
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double v;
    int pos;
    bool inside;
  } cases[] = {
      {-10, 0, true},      {10, 400, true},       {0, 200, true},           {-9.99, 0, true},
      {-20, -200, false},  {20, 600, false},      {1e300, kPosMax, false},  {-1e300, kPosMin, false},
      {inf, kPosMax, false}, {std::nan(""), kPosMin, false},
  };
  for (const auto& c : cases) {
    int pos = 12345;
    EXPECT_EQ(a->ValueToPos(c.v, &pos), c.inside) << c.v;
    EXPECT_EQ(pos, c.pos) << c.v;
  }
  // Spacing by integer division: 401 / 4 = 100.
  a->SetState(kStateRangeBuilt);
  ASSERT_TRUE(a->BuildTicks(&measure_, 403));
  EXPECT_EQ(a->GetSpacing(), 100);
}

TEST_F(OrbitPath, AxesWithFewerThanTwoLabelsFailTheBuild) {
  for (int n : {0, 1}) {
    CPathAxeX a(nullptr, &options_);
    for (int i = 0; i < n; ++i) a.AddLabel(QStringLiteral("1"));
    EXPECT_FALSE(a.BuildScale(&measure_, 400)) << n;
    a.SetState(kStateRangeBuilt);  // even when forced to the second stage
    EXPECT_FALSE(a.BuildTicks(&measure_, 400)) << n;
    EXPECT_EQ(a.GetState(), kStateRangeBuilt);
  }
  // With no options the set makes no axes.
  COV_PathAxeSet empty(nullptr, nullptr, nullptr, true, true);
  EXPECT_EQ(empty.GetFirstAxeX(), nullptr);
  EXPECT_EQ(empty.GetSecondAxeY(), nullptr);
}

TEST_F(OrbitPath, SetWindowRefusesOutsideTheArraysAndResetsOnlyOnAChange) {
  const float xs[4] = {0, 1, 2, 3}, ys[4] = {0, 1, 2, 3};
  COV_OrbitGraph g(axeX(), axeY(), xs, ys, 4, 0.0, 0.001, &options_);
  EXPECT_EQ(g.WindowFirst(), 0);
  EXPECT_EQ(g.WindowLast(), 3);
  const struct {
    int first, last;
    bool ok;
  } cases[] = {{-1, 2, false}, {2, 1, false}, {0, 4, false}, {3, 3, true}, {0, 3, true}, {1, 2, true}};
  for (const auto& c : cases) {
    const int oldFirst = g.WindowFirst(), oldLast = g.WindowLast();
    g.SetState(kStateBuilt);
    EXPECT_EQ(g.SetWindow(c.first, c.last), c.ok) << c.first << ".." << c.last;
    const bool changed = c.ok && (c.first != oldFirst || c.last != oldLast);
    EXPECT_EQ(g.WindowFirst(), c.ok ? c.first : oldFirst);
    EXPECT_EQ(g.WindowLast(), c.ok ? c.last : oldLast);
    EXPECT_EQ(g.GetState(), changed ? kStateReset : kStateBuilt) << c.first << ".." << c.last;
  }
  g.SetState(kStateBuilt);
  EXPECT_TRUE(g.SetWindow(1, 2));  // the same range keeps the built points
  EXPECT_EQ(g.GetState(), kStateBuilt);
  EXPECT_DOUBLE_EQ(g.WindowStartTime(), 0.001);
  EXPECT_DOUBLE_EQ(g.WindowEndTime(), 0.002);
}

TEST_F(OrbitPath, PathJoinsRepeatedPointsAndFollowsTheWindow) {
  buildAxes(&measure_);
  // 0.01 apart: the first three fall on one logical point (0.05 units per position).
  const float xs[6] = {0, 0.01f, 0.02f, 5, 5, -10};
  const float ys[6] = {0, 0.01f, 0.02f, -5, -5, 10};
  COV_OrbitGraph g(axeX(), axeY(), xs, ys, 6, 0.0, 0.001, &options_);
  ASSERT_TRUE(g.BuildPoints(200, 100));
  EXPECT_EQ(g.GetState(), kStateBuilt);
  const std::vector<POINT> want = {{400, 300}, {500, 200}, {200, 500}};
  ASSERT_EQ(g.PathPoints().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(g.PathPoints()[i].x, want[i].x) << i;
    EXPECT_EQ(g.PathPoints()[i].y, want[i].y) << i;
  }
  // Values far outside the view are placed at the ends of the int range, the offsets held there.
  {
    const float far[3] = {3e38f, -3e38f, 0};
    COV_OrbitGraph h(axeX(), axeY(), far, far, 3, 0.0, 0.001, &options_);
    ASSERT_TRUE(h.BuildPoints(200, 100));
    ASSERT_EQ(h.PathPoints().size(), 3u);
    EXPECT_GT(h.PathPoints()[0].x, 2000000000);
    EXPECT_GT(h.PathPoints()[0].y, 2000000000);
    EXPECT_LT(h.PathPoints()[1].x, -2000000000);
    EXPECT_LT(h.PathPoints()[1].y, -2000000000);
    EXPECT_EQ(h.PathPoints()[2].x, 400);
  }
  // One sample.
  ASSERT_TRUE(g.SetWindow(5, 5));
  ASSERT_TRUE(g.BuildPoints(0, 0));
  ASSERT_EQ(g.PathPoints().size(), 1u);
  EXPECT_EQ(g.PathPoints()[0].x, 0);
  EXPECT_EQ(g.PathPoints()[0].y, 400);
  // Pair iteration inside the window, forward and back.
  ASSERT_TRUE(g.SetWindow(1, 2));
  double x = 0, y = 0;
  ASSERT_TRUE(g.FirstPair(&x, &y));
  EXPECT_FALSE(g.PrevPair(&x, &y));
  ASSERT_TRUE(g.NextPair(&x, &y));
  EXPECT_FLOAT_EQ(static_cast<float>(x), 0.02f);
  EXPECT_FALSE(g.NextPair(&x, &y));
  ASSERT_TRUE(g.PrevPair(&x, &y));
  EXPECT_FLOAT_EQ(static_cast<float>(y), 0.01f);
  // An invisible graph is built empty.
  g.SetVisible(false);
  ASSERT_TRUE(g.SetWindow(0, 5));
  g.BuildPoints(0, 0);
  EXPECT_EQ(g.GetState(), kStateBuilt);
  EXPECT_TRUE(g.PathPoints().empty());
}

TEST_F(OrbitPath, MarksInsideTheWindowAndTheArraysOnly) {
  const float xs[10] = {};
  const float ys[10] = {};
  COV_OrbitGraph g(axeX(), axeY(), xs, ys, 10, 0.0, 0.001, &options_);
  COV_DOWavePair pair;
  const ULONG marks[] = {1, 2, 5, 8, 9, 20};
  RunSpeedRecord rs;
  rs.tacho = 1;
  rs.markInterval = 0.001;
  rs.marks = marks;
  rs.markCount = 6;
  pair.runSpeeds.push_back(rs);
  pair.selectedTacho = 1;
  g.SetPair(&pair);
  ASSERT_TRUE(g.SetWindow(2, 8));  // the bounds included, 1 before and 9 after skipped
  EXPECT_EQ(g.MarkIndexes(), (std::vector<int>{2, 5, 8}));
  ASSERT_TRUE(g.SetWindow(0, 9));  // 20 lies past the arrays
  EXPECT_EQ(g.MarkIndexes(), (std::vector<int>{1, 2, 5, 8, 9}));
  pair.selectedTacho = 2;  // no record
  EXPECT_TRUE(g.MarkIndexes().empty());
}

TEST_F(OrbitPath, DrawingPaintsThePathAndTheMarksInsideThePlotOnly) {
  QImage image(800, 600, QImage::Format_RGB32);
  image.fill(Qt::white);
  const float xs[3] = {-10, 0, 10}, ys[3] = {0, 0, 0};
  COV_DOWavePair pair;
  const ULONG marks[] = {1};
  RunSpeedRecord rs;
  rs.tacho = 1;
  rs.markInterval = 0.001;
  rs.marks = marks;
  rs.markCount = 1;
  pair.runSpeeds.push_back(rs);
  pair.selectedTacho = 1;
  COV_LineAttr& la = options_.CurrentPictAttr()->Line();
  const QRgb graph = toQColor(la.v.graphColor).rgb(), mark = toQColor(la.v.markColor).rgb();
  for (bool pathOn : {true, false}) {
    image.fill(Qt::white);
    options_.WaveAttr().Flags().showOrbitPath = pathOn ? 1 : 0;
    COV_OrbitGraph g(axeX(), axeY(), xs, ys, 3, 0.0, 0.001, &options_);
    g.SetPair(&pair);
    {
      ChartDC dc(&image);
      SetChartMapMode(dc, RECT{0, 0, 800, 600});
      for (CAxe* a : {axes_.GetFirstAxeX(), axes_.GetFirstAxeY()}) a->SetState(kStateReset);
      buildAxes(&dc);
      ASSERT_TRUE(g.BuildPoints(200, 100));
      // The plot from x 200 to 500: the right end of the path is clipped away.
      g.Draw(&dc, RECT{200, 500, 500, 100}, 300, 400, true, true);
    }
    EXPECT_EQ(g.GetState(), kStateDrawn);
    // The path runs along logical y 300 (device row 300) from x 200 to 600.
    EXPECT_EQ(image.pixel(250, 300) == graph, pathOn) << pathOn;
    EXPECT_EQ(image.pixel(560, 300), qRgb(255, 255, 255)) << pathOn;
    // The mark at sample 1: (200 + 1 + 200, 100 - 1 + 200), a dot of radius 3 pixels.
    EXPECT_EQ(image.pixel(401, 301), mark) << pathOn;
  }
  options_.WaveAttr().Flags().showOrbitPath = 1;
}

TEST(OrbitFlags, ConnectImpliesShowAndNoMarksShowThePath) {
  const struct {
    uint8_t show, connect, path, wantShow, wantPath;
  } cases[] = {{0, 1, 0, 1, 0}, {0, 0, 0, 0, 1}, {1, 0, 0, 1, 0}, {1, 1, 1, 1, 1}};
  for (const auto& c : cases) {
    uint8_t s = c.show, k = c.connect, p = c.path;
    NormalizeOrbitFlags(&s, &k, &p);
    EXPECT_EQ(s, c.wantShow);
    EXPECT_EQ(k, c.connect);
    EXPECT_EQ(p, c.wantPath);
  }
}

}  // namespace

namespace {

// The picture over the fixture's axes with one orbit graph of samples all at the centre.
class OrbitPict : public OrbitPath {
 protected:
  CPathPict* makePict(int graphs = 1) {
    pict_ = std::make_unique<CPathPict>(&options_, &axes_);
    axes_.ResetAxes();
    for (int i = 0; i < graphs; ++i) {
      auto* g = new COV_OrbitGraph(axeX(), axeY(), zeros_, zeros_, 4, 0.0, 0.001, &options_);
      pict_->AddGraph(g);
    }
    return pict_.get();
  }
  QImage render(int dpiX = 96, int dpiY = 96) {
    QImage image(800, 600, QImage::Format_RGB32);
    image.setDotsPerMeterX(static_cast<int>(std::lround(dpiX / 0.0254)));
    image.setDotsPerMeterY(static_cast<int>(std::lround(dpiY / 0.0254)));
    image.fill(Qt::white);
    ChartDC dc(&image);
    pict_->Draw(&dc, RECT{0, 0, 800, 600});
    return image;
  }
  const float zeros_[4] = {0, 0, 0, 0};
  std::unique_ptr<CPathPict> pict_;
};

TEST_F(OrbitPict, TheSquareIsSquareInMillimetres) {
  makePict();
  render();
  ASSERT_EQ(pict_->GetState(), kStateDrawn);
  const CAxe::Measure m(*axeX(), &measure_);
  const int h = m.Height(QStringLiteral("K"));
  EXPECT_EQ(pict_->GetTextHeight(), h);
  // 37 pixels to 10 mm in x and in y: the square takes the height, (300 - trunc(1.25 h)) x 2,
  // shrunk to four whole spacings.
  const int side = (300 - static_cast<int>(1.25 * h)) * 2;
  const SIZE s = pict_->GetPlotSize();
  EXPECT_EQ(s.cy, side / 4 * 4);
  EXPECT_EQ(s.cx, s.cy);
  EXPECT_EQ(pict_->GetPlotOrigin().x, 400 - s.cx / 2);
  EXPECT_EQ(pict_->GetPlotRect().top, pict_->GetPlotOrigin().y + s.cy);
  EXPECT_EQ(pict_->GetTitleY(), h + (s.cy + 600) / 2);

  // 96 x 192 dpi: 37 and 75 pixels to 10 mm; the logical width is about half the height.
  makePict();
  render(96, 192);
  ASSERT_EQ(pict_->GetState(), kStateDrawn);
  const SIZE t = pict_->GetPlotSize();
  EXPECT_EQ(t.cy, side / 4 * 4);
  const int w = static_cast<int>(37 * (static_cast<double>(side) / 75));
  EXPECT_EQ(t.cx, w / 4 * 4);
}

TEST_F(OrbitPict, RingsFromTheOuterEllipseInwards) {
  makePict();
  const QImage image = render();
  ASSERT_EQ(pict_->GetState(), kStateDrawn);
  const QRgb ring = toQColor(axeX()->GetTextAttr()->GetAxePen()->GetLogPen().lopnColor).rgb();
  const int spacing = axeX()->GetSpacing();
  // Along a row half a spacing above the centre, right of the Y axis: the outer ring and the
  // one a spacing inside (the next would have no width).
  const int row = 300 - spacing / 2;
  int runs = 0;
  bool in = false;
  for (int x = 405; x < 790; ++x) {  // the pane's frame at 799
    const bool on = image.pixel(x, row) == ring;
    if (on && !in) ++runs;
    in = on;
  }
  EXPECT_EQ(runs, 2);
}

TEST_F(OrbitPict, LayoutsThatDoNotFitAndWrongGraphCountsDrawNothing) {
  // Too many ticks for the logical units of the side.
  for (CAxe* a : {axes_.GetFirstAxeX(), axes_.GetFirstAxeY()}) {
    auto* p = dynamic_cast<CPathAxeBuild*>(a);
    for (int i = 0; i < 1000; ++i) p->AddLabel(QString());
  }
  makePict();
  render();
  EXPECT_EQ(pict_->GetState(), kStateReset);
  EXPECT_TRUE(pict_->IsWarned());
  for (CAxe* a : {axes_.GetFirstAxeX(), axes_.GetFirstAxeY()}) {
    dynamic_cast<CPathAxeBuild*>(a)->ClearLabels();
    a->SetState(kStateReset);
  }
  axeX()->AddLabel(QStringLiteral("1"));
  axeY()->AddLabel(QStringLiteral("1"));
  makePict();
  render();
  EXPECT_EQ(pict_->GetState(), kStateReset);  // one label: no ticks to lay out
}

TEST_F(OrbitPict, NoGraphOrTwoGraphsBuildNothing) {
  for (int n : {0, 2}) {
    makePict(n);
    render();
    EXPECT_NE(pict_->GetState(), kStateDrawn) << n;
    for (int i = 0; i < n; ++i) EXPECT_EQ(pict_->GetGraph(i)->GetState(), kStateReset);
  }
}

TEST_F(OrbitPict, CursorDrawnAndErasedLeavesTheImageByteForByte) {
  makePict();
  QImage image = render();
  ASSERT_EQ(pict_->GetState(), kStateDrawn);
  const QImage before = image.copy();
  const int s = axeX()->GetSpacing();
  {
    ChartDC dc(&image);
    SetChartMapMode(dc, RECT{0, 0, 800, 600});
    pict_->DrawCursor(&dc, 5, 5);  // a spacing up and right of the centre
    EXPECT_EQ(pict_->GetCursorPos().x, pict_->GetPlotOrigin().x + 3 * s);
    EXPECT_EQ(pict_->GetCursorPos().y, pict_->GetPlotOrigin().y + 3 * s);
    EXPECT_TRUE(pict_->HasSavedBackground());
  }
  EXPECT_NE(image, before);
  const QRgb cursor = toQColor(options_.CurrentPictAttr()->Line().GetCursorColor()).rgb();
  const POINT c = pict_->GetCursorPos();
  EXPECT_EQ(image.pixel(c.x + 2, 600 - c.y), cursor);
  EXPECT_EQ(image.pixel(c.x, 600 - c.y + 2), cursor);
  {
    ChartDC dc(&image);
    SetChartMapMode(dc, RECT{0, 0, 800, 600});
    pict_->DrawCursor(&dc, -5, 5);  // moves: the old one goes first
    pict_->EraseCursor(&dc);
    pict_->EraseCursor(&dc);  // the second finds nothing
  }
  EXPECT_EQ(pict_->GetCursorPos().x, -1);
  EXPECT_FALSE(pict_->HasSavedBackground());
  EXPECT_EQ(image, before);

  // Outside the plot the cross is clipped away; the markers stand at the projected position.
  {
    ChartDC dc(&image);
    SetChartMapMode(dc, RECT{0, 0, 800, 600});
    pict_->DrawCursor(&dc, 5, 10.5);
    const int py = pict_->GetCursorPos().y;
    EXPECT_GT(py, pict_->GetPlotRect().top);
    EXPECT_NE(image.pixel(397, 600 - py), before.pixel(397, 600 - py));  // the marker
    const int px = pict_->GetCursorPos().x;
    EXPECT_EQ(image.pixel(px + 2, 600 - py), before.pixel(px + 2, 600 - py));
    pict_->EraseCursor(&dc);
  }
  EXPECT_EQ(image, before);
}

TEST_F(OrbitPict, LabelsShowOnlyInsideTheTimeWindow) {
  makePict();
  auto* g = dynamic_cast<COV_OrbitGraph*>(pict_->GetGraph(0));
  ASSERT_TRUE(g->SetWindow(1, 2));  // 0.001 .. 0.002 s
  const struct {
    double time;
    bool shown;
  } cases[] = {{0.001, true}, {0.002, true}, {0.0015, true}, {0.0009, false}, {0.0021, false}};
  for (const auto& c : cases) {
    CLabel* l = g->AddLabel(0, 0, 0);
    pict_->SetLabelTime(l, c.time);
    EXPECT_EQ(pict_->IsLabelInWindow(l), c.shown) << c.time;
  }
  EXPECT_FALSE(pict_->IsLabelInWindow(nullptr));
}

}  // namespace
