// The pictures: layouts with fixed text sizes (the simple plot, the two Bode tiles, a window too
// small), build and draw states, the background of a picture without graphs, activation before and
// after the first drawing with the pane's mark, both graphs of the active track, plot rectangles
// and hits of each tile and the gap, the nearest graph, combined ranges, label texts, and labels
// drawn and erased byte for byte.
#include <gtest/gtest.h>

#include "pictfixture.h"

namespace {

using namespace tvo;
using namespace tvotest;

class Pictures : public PictFixture {
 protected:
  ~Pictures() override { qx::chart::setTextMetrics(&fixed_); }
  void metrics(int h6, int hK, int wK = 6) {
    sized_ = std::make_unique<SizedTextMetrics>(h6, hK, wK);
    qx::chart::setTextMetrics(sized_.get());
  }
  std::unique_ptr<SizedTextMetrics> sized_;
};

TEST_F(Pictures, LayoutTables) {
  struct Case {
    int h6, hK;
    int bottom, gap, tile, simpleHeight;
  };
  for (const Case& c : {Case{20, 24, 60, 20, 335, 698}, Case{10, 10, 25, 10, 371, 757}}) {
    metrics(c.h6, c.hK);
    CBodePict bode(&pane_, &axes_);
    addTrack(bode, flat(5, 100), 1);
    bode.Build(dc_.get(), RECT{0, 0, 800, 800});
    EXPECT_EQ(bode.GetState(), 2) << c.h6;
    EXPECT_EQ(bode.GetBottomMargin(), c.bottom);
    EXPECT_EQ(bode.GetGap(), c.gap);
    EXPECT_EQ(bode.GetPlotHeightBefore(), c.tile);
    EXPECT_EQ(bode.GetTileHeight(), c.tile);
    EXPECT_EQ(bode.GetTopEdge(), c.bottom + 2 * c.gap + 2 * c.tile + c.hK);
    EXPECT_EQ(bode.GetRightEdge(), 800 - 12);
    EXPECT_EQ(bode.GetPlotWidth(), bode.GetRightEdge() - bode.GetLeftMargin());
    // Pairs: the amplitude graph at its tile, the phase graph one tile lower.
    EXPECT_EQ(bode.GetGraphOffset(0).y, c.tile + 2 * c.gap);
    EXPECT_EQ(bode.GetGraphOffset(1).y, c.gap);
    EXPECT_EQ(bode.GetGraphOffset(-1).y, 0);

    CSimplePict simple(&pane_, &axes_);
    addTrack(simple, flat(5, 100), 1);
    simple.Build(dc_.get(), RECT{0, 0, 800, 800});
    EXPECT_EQ(simple.GetState(), 2);
    EXPECT_EQ(simple.GetPlotHeightBefore(), c.simpleHeight);
    EXPECT_EQ(simple.GetTopEdge(), 800 - c.hK / 4);
    EXPECT_EQ(simple.GetPlotHeight(), 800 - c.hK / 4 - c.hK / 4 - c.bottom);
    EXPECT_GE(simple.GetLeftExtra(), 12);
    EXPECT_EQ(simple.GetLeftMargin() + simple.GetLeftExtra() + simple.GetPlotWidthBefore(), 800);
    const POINT o = simple.GetAxisOrigin(nullptr);
    EXPECT_EQ(o.x, simple.GetLeftMargin() + simple.GetXFirstTick());
    EXPECT_EQ(o.y, c.bottom + simple.GetYFirstTick());
  }
}

TEST_F(Pictures, TooSmallWindowDrawsTheBackgroundOnly) {
  pane_.pict.paneBrush = CGrBrush(0x00FFFF);  // yellow
  pane_.pict.panePen = CGrPen(1, 0x00FFFF);
  metrics(10, 400);  // 800 - 700 - 1000 < 0
  CSimplePict simple(&pane_, &axes_);
  addTrack(simple, flat(5, 100), 1);
  draw(simple);
  EXPECT_EQ(simple.GetState(), 0);
  EXPECT_EQ(count(0xFFFF00, QRect(0, 1, 800, 800)), 800 * 800);
  metrics(10, 300);  // Bode: (800 - 20 - 375 - 750) / 2 < 1
  CBodePict bode(&pane_, &axes_);
  addTrack(bode, flat(5, 100), 1);
  image_.fill(Qt::white);
  draw(bode);
  EXPECT_EQ(bode.GetState(), 0);
  EXPECT_EQ(count(0xFFFF00, QRect(0, 1, 800, 800)), 800 * 800);
}

TEST_F(Pictures, StatesAndThePictureWithoutGraphs) {
  pane_.pict.paneBrush = CGrBrush(0x00FFFF);
  pane_.pict.panePen = CGrPen(1, 0x00FFFF);
  CBodePict empty(&pane_, &axes_);
  draw(empty);
  EXPECT_EQ(empty.GetState(), 0);
  EXPECT_EQ(count(0xFFFF00, QRect(0, 1, 800, 800)), 800 * 800);
  EXPECT_FALSE(empty.HitXBand({400, 10}, 24, 0));
  EXPECT_EQ(empty.HitYBand({10, 400}, 0, 0), -1);

  CBodePict bode(&pane_, &axes_);
  EXPECT_FALSE(CBodePict(nullptr, &axes_).IsValid());
  EXPECT_FALSE(CBodePict(&pane_, nullptr).IsValid());
  addTrack(bode, flat(5, 100), 1);
  addTrack(bode, flat(2, 200), 2);
  EXPECT_EQ(bode.GetTrackCount(), 2);
  bode.Build(dc_.get(), RECT{0, 0, 800, 800});
  EXPECT_EQ(bode.GetState(), 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bode.GetGraph(i)->GetState(), 2);
  draw(bode);
  EXPECT_EQ(bode.GetState(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bode.GetGraph(i)->GetState(), 4) << i;
  const QImage drawn = snapshot();
  draw(bode);  // drawn already: nothing
  EXPECT_EQ(image_, drawn);
  bode.InvalidateDrawing();
  EXPECT_EQ(bode.GetState(), 2);
  EXPECT_EQ(bode.GetGraph(0)->GetState(), 2);
  EXPECT_LE(axes_.x.GetState(), 2);
  draw(bode);
  EXPECT_EQ(image_, drawn);
  bode.ResetGraphs();
  EXPECT_EQ(bode.GetState(), 0);
  EXPECT_EQ(axes_.resets, 1);
  EXPECT_EQ(bode.GetGraph(1)->GetAxeY(), static_cast<qx::chart::CAxe*>(&axes_.phase));
  EXPECT_EQ(bode.GetGraph(0)->GetAxeY(), static_cast<qx::chart::CAxe*>(&axes_.y));
  draw(bode);
  EXPECT_EQ(image_, drawn);
  bode.Clear();
  EXPECT_EQ(bode.GetGraphCount(), 0);
  EXPECT_EQ(bode.GetCurrentActive(), nullptr);
}

TEST_F(Pictures, ActivationBeforeAndAfterTheFirstDrawing) {
  CBodePict bode(&pane_, &axes_);
  addTrack(bode, flat(5, 100), 1);
  addTrack(bode, flat(2, 200), 2);
  CGraph* a0 = bode.GetGraph(0);
  CGraph* a1 = bode.GetGraph(2);
  EXPECT_EQ(bode.GetCurrentActive(), a0);
  // Not drawn yet: the call clears the active graph and remembers it, whatever is passed.
  bode.SetActiveGraph(dc_.get(), a1);
  EXPECT_EQ(bode.GetCurrentActive(), nullptr);
  EXPECT_EQ(bode.GetPreviousGraph(), a0);
  // The pane's mark is taken over once at the build.
  pane_.mark = a1;
  draw(bode);
  EXPECT_EQ(pane_.mark, nullptr);
  EXPECT_EQ(bode.GetCurrentActive(), a1);
  // Both graphs of the active track are active; each tile draws its active graph last, in green.
  EXPECT_TRUE(bode.IsActive(bode.GetGraph(3)));
  EXPECT_FALSE(bode.IsActive(bode.GetGraph(1)));
  EXPECT_EQ(bode.GetActivePhaseGraph(), bode.GetGraph(3));
  EXPECT_EQ(bode.GetActiveAmplitudeGraph(), a1);
  const RECT amp = bode.GetPlotRect(a1), ph = bode.GetPlotRect(bode.GetGraph(3));
  const auto greenIn = [&](const RECT& r) {
    return count(kGreen, QRect(QPoint(r.left, r.bottom), QPoint(r.right, r.top)));
  };
  const auto redIn = [&](const RECT& r) {
    return count(kRed, QRect(QPoint(r.left, r.bottom), QPoint(r.right, r.top)));
  };
  EXPECT_GT(greenIn(amp), 0);
  EXPECT_GT(greenIn(ph), 0);
  EXPECT_GT(redIn(amp), 0);
  // After drawing: the old active graph back in normal style, the new one in active style.
  bode.SetActiveGraph(dc_.get(), a0);
  EXPECT_EQ(bode.GetCurrentActive(), a0);
  EXPECT_EQ(bode.GetPreviousGraph(), a0);
  int y5 = 0, y2 = 0;
  axes_.y.ValueToPos(5, &y5);
  axes_.y.ValueToPos(2, &y2);
  const POINT o = bode.GetAxisOrigin(a0), off = bode.GetGraphOffset(a0);
  const int x = (amp.left + amp.right) / 2;
  EXPECT_EQ(pixel(x, o.y + off.y + y5), kGreen);
  EXPECT_EQ(pixel(x, o.y + off.y + y2), kRed);
  bode.SetActiveGraph(dc_.get(), nullptr);
  EXPECT_EQ(bode.GetCurrentActive(), nullptr);
  EXPECT_EQ(pixel(x, o.y + off.y + y5), kRed);
}

TEST_F(Pictures, BodeRectanglesAndHits) {
  metrics(20, 24);
  CBodePict bode(&pane_, &axes_);
  addTrack(bode, flat(5, 100), 1);
  addTrack(bode, flat(2, 200), 2);
  draw(bode);
  const int b = bode.GetBottomMargin(), g = bode.GetGap(), h = bode.GetTileHeight(), l = bode.GetLeftMargin();
  const RECT ph = bode.GetPlotRect(bode.GetGraph(1));
  const RECT am = bode.GetPlotRect(bode.GetGraph(0));
  const RECT all = bode.GetPlotRect();
  EXPECT_EQ(ph.left, l);
  EXPECT_EQ(ph.bottom, b + g);
  EXPECT_EQ(ph.top, b + g + h - 1);
  EXPECT_EQ(am.bottom, ph.bottom + g + h);
  EXPECT_EQ(am.top, ph.top + g + h);
  EXPECT_EQ(am.right, ph.right);
  EXPECT_EQ(all.bottom, b);
  EXPECT_EQ(all.top, b + 2 * (h + g));
  CGraph stranger(&axes_.x, &axes_.y, &pane_);
  const RECT none = bode.GetPlotRect(&stranger);
  EXPECT_EQ(none.left | none.right | none.top | none.bottom, 0);
  const int x = (l + ph.right) / 2;
  const int gapY = ph.top + g / 2 + 1;
  struct Hit {
    int y;
    bool plot, forward;
    int band;
  };
  for (const Hit& c : {Hit{ph.bottom + 5, true, true, 1}, Hit{am.bottom + 5, true, true, 0}, Hit{gapY, false, true, 1},
                       Hit{b - 5, false, false, 1}, Hit{all.top + 30, false, false, -1}}) {
    EXPECT_EQ(bode.HitPlot({x, c.y}), c.plot) << c.y;
    EXPECT_EQ(bode.HitPlotForward({x, c.y}), c.forward) << c.y;
    EXPECT_EQ(bode.HitYBand({l - 5, c.y}, 0, 0), c.band == -1 || c.y >= b ? c.band : -1) << c.y;
  }
  EXPECT_EQ(bode.HitYBand({l + 10, ph.bottom + 5}, 0, 0), -1);
  EXPECT_EQ(bode.HitYBand({l + 10, ph.bottom + 5}, 10, 0), 1);
  EXPECT_EQ(bode.HitYBand({-1, ph.bottom + 5}, 10, 0), -1);
  // The band below the plot.
  EXPECT_TRUE(bode.HitXBand({x, b - 10}, 24, 0));
  EXPECT_FALSE(bode.HitXBand({x, b + 10}, 24, 0));
  EXPECT_TRUE(bode.HitXBand({l - 20, 10}, 24, 0));
  EXPECT_FALSE(bode.HitXBand({l - 30, 10}, 24, 0));
  EXPECT_FALSE(bode.HitXBand({x, 0}, 24, 0));
  // Clamps into the plot.
  EXPECT_EQ(bode.ClampX(0), l);
  EXPECT_EQ(bode.ClampX(900), all.right);
  EXPECT_EQ(bode.ClampY(0), b);
  EXPECT_EQ(bode.ClampY(900), all.top);
}

TEST_F(Pictures, NearestGraphAndRanges) {
  CBodePict bode(&pane_, &axes_);
  addTrack(bode, flat(5, 100), 1);
  addTrack(bode, flat(2, 200), 2);
  addTrack(bode, flat(5, 100), 3);  // the same values as the first track
  draw(bode);
  int col = 0;
  axes_.x.ValueToPos(50, &col);
  col += bode.GetAxisOrigin(nullptr).x;
  const auto at = [&](int index, double value) {
    const CGraph* gr = bode.GetGraph(index);
    int p = 0;
    (index % 2 ? axes_.phase : static_cast<CAxisBuild&>(axes_.y)).ValueToPos(value, &p);
    return bode.GetAxisOrigin(gr).y + bode.GetGraphOffset(gr).y + p;
  };
  // Ties go to the later pair.
  EXPECT_EQ(bode.FindNearestGraph(col, at(0, 5)), bode.GetGraph(4));
  EXPECT_EQ(bode.FindNearestGraph(col, at(2, 2)), bode.GetGraph(2));
  EXPECT_EQ(bode.FindNearestGraph(col, at(3, 200)), bode.GetGraph(3));
  EXPECT_EQ(bode.FindNearestGraph(col, at(1, 100) + 1), bode.GetGraph(5));
  EXPECT_EQ(bode.FindNearestGraph(col, bode.GetBottomMargin() - 5), nullptr);
  // A simple picture: the earlier graph on a tie.
  CSimplePict simple(&pane_, &axes_);
  addTrack(simple, flat(5, 100), 1);
  addTrack(simple, flat(5, 100), 2);
  image_.fill(Qt::white);
  draw(simple);
  int p5 = 0;
  axes_.y.ValueToPos(5, &p5);
  EXPECT_EQ(simple.FindNearestGraph(col, simple.GetAxisOrigin(nullptr).y + p5), simple.GetGraph(0));
  // Amplitude and phase ranges combined over the graphs.
  double lo = 0, hi = 0;
  ASSERT_TRUE(bode.GetAmplitudeRange(0, 100, &lo, &hi));
  EXPECT_DOUBLE_EQ(lo, 2);
  EXPECT_DOUBLE_EQ(hi, 5);
  ASSERT_TRUE(bode.GetPhaseRange(0, 100, &lo, &hi));
  EXPECT_DOUBLE_EQ(lo, 100);
  EXPECT_DOUBLE_EQ(hi, 200);
  CBodePict empty(&pane_, &axes_);
  EXPECT_FALSE(empty.GetAmplitudeRange(0, 100, &lo, &hi));
}

// A value far outside the view (a glitch of the recorder) lies near the end of the int range of
// positions: the line to it drops steeply at its neighbours and crosses no other column. Measures
// beside the view's frequencies lead the line to the plot's edge, not beyond it.
TEST_F(Pictures, ValuesOutsideTheViewStayInsideThePlot) {
  metrics(20, 24);
  struct Case {
    const char* what;
    float ampl, phase;
    int tile;  // graph index of the tile with the far value
  };
  for (const Case& c : {Case{"amplitude far below", -3e38f, 100, 0}, Case{"amplitude far above", 3e38f, 100, 0},
                        Case{"phase far below", 5, -1e9f, 1}, Case{"phase far above", 5, 1e9f, 1}}) {
    SCOPED_TRACE(c.what);
    image_.fill(Qt::white);
    CBodePict bode(&pane_, &axes_);
    std::vector<TrackRecord_tag> r = flat(5, 100);
    r[4] = {c.ampl, c.phase, 50};
    addTrack(bode, r, 1);
    draw(bode);
    const RECT plot = bode.GetPlotRect(bode.GetGraph(c.tile));
    const auto column = [&](double hz, int half) {
      int x = 0;
      axes_.x.ValueToPos(hz, &x);
      x += bode.GetAxisOrigin(nullptr).x;
      return count(kGreen, QRect(QPoint(x - half, plot.bottom), QPoint(x + half, plot.top)));
    };
    // Records lie every 10 Hz: the far value at 50 Hz, its neighbours at 40 and 60 Hz.
    EXPECT_EQ(column(45, 2), 0);
    EXPECT_EQ(column(55, 2), 0);
    EXPECT_GT(column(40, 1), (plot.top - plot.bottom) / 5);
    EXPECT_GT(column(60, 1), (plot.top - plot.bottom) / 5);
  }
  // Measures outside the view's frequencies, beside a zoomed view or far off: the line runs flat
  // to the plot's edge and stops there, over no margin.
  struct Beside {
    const char* what;
    TV_RangeRecord view;
    float first, last;       // frequencies of the first and the last measure
    double inLeft, inRight;  // frequencies just inside the plot's edges that the line reaches
  };
  for (const Beside& c : {Beside{"zoomed", viewRange(0, 100, 20, 80), 10, 90, 21, 79},
                          Beside{"far right", range(0, 100), 10, 1e9f, 11, 99},
                          Beside{"far left", range(0, 100), -1e9f, 90, 1, 89}}) {
    SCOPED_TRACE(c.what);
    image_.fill(Qt::white);
    CBodePict bode(&pane_, &axes_);
    std::vector<TrackRecord_tag> r = flat(5, 100);
    r.front().Freq = c.first;
    r.back().Freq = c.last;
    addTrack(bode, r, 1);
    axes_.xRange = c.view;
    bode.ResetGraphs();
    draw(bode);
    const RECT am = bode.GetPlotRect(bode.GetGraph(0)), ph = bode.GetPlotRect(bode.GetGraph(1));
    const int inside = count(kGreen, QRect(QPoint(am.left, am.bottom), QPoint(am.right, am.top))) +
                       count(kGreen, QRect(QPoint(ph.left, ph.bottom), QPoint(ph.right, ph.top)));
    EXPECT_EQ(count(kGreen, QRect(0, 1, 800, 800)), inside);
    int y5 = 0;
    axes_.y.ValueToPos(5, &y5);
    const int y = bode.GetAxisOrigin(bode.GetGraph(0)).y + bode.GetGraphOffset(bode.GetGraph(0)).y + y5;
    for (const double hz : {c.inLeft, c.inRight}) {
      int x = 0;
      axes_.x.ValueToPos(hz, &x);
      x += bode.GetAxisOrigin(nullptr).x;
      EXPECT_GT(count(kGreen, QRect(QPoint(x, y - 1), QPoint(x, y + 1))), 0) << hz;
    }
  }
}

TEST_F(Pictures, LabelTextsAndAnchors) {
  CBodePict bode(&pane_, &axes_);
  addTrack(bode, flat(5, 100), 1);
  draw(bode);
  CLabel label(2.5, 37.25, 0, &pane_);
  EXPECT_EQ(bode.GetLabelValueText(&label), QStringLiteral(" 2.500"));
  EXPECT_EQ(bode.GetLabelFrequencyText(nullptr, &label), QStringLiteral(" 37.2"));
  EXPECT_EQ(bode.GetLabelValueText(nullptr), QString());
  pane_.rpm = true;
  EXPECT_EQ(bode.GetLabelFrequencyText(nullptr, &label), QStringLiteral(" 37"));
  pane_.rpm = false;
  // A phase graph's label stands at its height on the phase axis, inside the phase tile.
  CLabel onPhase(180, 50, 0, &pane_);
  POINT p{}, q{};
  ASSERT_TRUE(bode.GetLabelAnchor(dc_.get(), bode.GetGraph(1), &onPhase, &p));
  const RECT ph = bode.GetPlotRect(bode.GetGraph(1));
  EXPECT_TRUE(ph.bottom < p.y && p.y < ph.top);
  int half = 0;
  axes_.phase.ValueToPos(180, &half);
  EXPECT_EQ(p.y, bode.GetBottomMargin() + bode.GetPhaseFirstTick() + bode.GetGap() + half);
  CLabel onAmpl(5, 50, 0, &pane_);
  ASSERT_TRUE(bode.GetLabelAnchor(dc_.get(), bode.GetGraph(0), &onAmpl, &q));
  EXPECT_EQ(q.x, p.x);
  const RECT am = bode.GetPlotRect(bode.GetGraph(0));
  EXPECT_TRUE(am.bottom < q.y && q.y < am.top);
}

TEST_F(Pictures, LabelsDrawnAndErasedByteForByte) {
  CBodePict bode(&pane_, &axes_);
  addTrack(bode, flat(5, 100), 1);
  addTrack(bode, flat(4.5, 120), 2);
  draw(bode);
  const QImage plain = snapshot();
  // Overlapping boxes on both tracks and both tiles.
  for (int i = 0; i < 4; ++i) {
    CGraph* g = bode.GetGraph(i);
    CLabel* l = g->AddLabel(i % 2 ? 100 + 20 * (i / 2) : 5 - 0.5 * (i / 2), 50 + i, 0);
    ASSERT_NE(l, nullptr);
    bode.AddLabel(l, g);
  }
  bode.DrawLabels(dc_.get(), true);
  const QImage labelled = snapshot();
  EXPECT_NE(labelled, plain);
  bode.DrawLabels(dc_.get(), false);
  EXPECT_EQ(image_, plain);
  bode.RedrawLabels(dc_.get());
  EXPECT_EQ(image_, labelled);
  // The active graph changes with the labels on: they are erased first and drawn again after.
  bode.SetActiveGraph(dc_.get(), bode.GetGraph(2));
  bode.DrawLabels(dc_.get(), false);
  const QImage otherActive = snapshot();
  bode.DrawLabels(dc_.get(), true);
  // Removing the labels of one graph, then of the first kind.
  bode.RemoveLabel(dc_.get(), bode.GetGraph(0));
  EXPECT_EQ(bode.GetLabels().size(), 3u);
  EXPECT_EQ(bode.GetGraph(0)->GetHandLabels()->size(), 0u);
  bode.RemoveLabels(dc_.get(), true, false);
  EXPECT_TRUE(bode.GetLabels().empty());
  EXPECT_EQ(image_, otherActive);
}

}  // namespace
