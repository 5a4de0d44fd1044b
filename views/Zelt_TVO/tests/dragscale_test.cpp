// The drag scales on a drawn Bode picture: where a drag starts (below the plot, not in it; on a
// tile's band), the band and the position line taken away byte for byte, leaving the band or the
// zoomed tile cancels, 9 units change nothing and 10 set the scale to the values dragged over; the
// Nyquist X values counted from the plot corner.
#include "dragscale.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include "pictfixture.h"

namespace {

using namespace tvo;
using namespace tvotest;

class DragScales : public PictFixture {
 protected:
  DragScales() {
    axes_.attr.fill = 0x808000;
    addTrack(bode_, flat(5, 100), 1);
    addTrack(bode_, flat(2, 200), 2);
    draw(bode_);
    plot_ = bode_.GetPlotRect();
  }
  CBodePict bode_{&pane_, &axes_};
  RECT plot_{};
};

TEST_F(DragScales, XStartsOnlyBelowThePlot) {
  CDragScaleX drag(&bode_, &axes_.xScale);
  const int mid = (plot_.left + plot_.right) / 2;
  EXPECT_FALSE(drag.BeginDrag({mid, (plot_.top + plot_.bottom) / 2}));  // in the plot
  EXPECT_FALSE(drag.BeginDrag({plot_.left - 30, plot_.bottom - 10}));   // beyond 24 units
  EXPECT_FALSE(drag.IsDragging());
  EXPECT_TRUE(drag.BeginDrag({plot_.left - 20, plot_.bottom - 10}));
  EXPECT_TRUE(drag.IsDragging());
  EXPECT_EQ(drag.GetStart(), plot_.left);                  // clamped into the plot
  EXPECT_FALSE(drag.BeginDrag({mid, plot_.bottom - 10}));  // already dragging
  CDragScaleX noScale(&bode_, nullptr);
  EXPECT_FALSE(noScale.BeginDrag({mid, plot_.bottom - 10}));
}

TEST_F(DragScales, XBandAndPositionLineAndTheNineUnitRule) {
  const QImage before = snapshot();
  const int x0 = (plot_.left + plot_.right) / 2, y = plot_.bottom - 10;
  struct Case {
    int length;
    bool applied;
  };
  for (const Case& c : {Case{9, false}, Case{10, true}, Case{-40, true}}) {
    axes_.xRange = range(0, 100);
    CDragScaleX drag(&bode_, &axes_.xScale);
    EXPECT_EQ(drag.OnMouseMove(dc_.get(), {x0, y}, false), qx::chart::CDragScale::kHoverBegan);
    EXPECT_NE(image_, before);  // the position line
    ASSERT_TRUE(drag.BeginDrag({x0, y}));
    EXPECT_EQ(drag.OnMouseMove(dc_.get(), {x0 + c.length, y}, true), qx::chart::CDragScale::kInside);
    EXPECT_EQ(drag.GetCurrent(), x0 + c.length);
    double a = 0, b = 0;
    ASSERT_TRUE(drag.GetRange(&a, &b));
    const int ox = bode_.GetAxisOrigin(nullptr).x;
    EXPECT_DOUBLE_EQ(a, axes_.x.PosToValue(x0 - ox));
    EXPECT_DOUBLE_EQ(b, axes_.x.PosToValue(x0 + c.length - ox));
    EXPECT_EQ(drag.Apply(dc_.get()), c.applied) << c.length;
    EXPECT_FALSE(drag.IsDragging());
    if (c.applied) {
      EXPECT_DOUBLE_EQ(axes_.xScale.GetViewRangeMin(), std::min(a, b));
      EXPECT_DOUBLE_EQ(axes_.xScale.GetViewRangeMax(), std::max(a, b));
    } else {
      EXPECT_DOUBLE_EQ(axes_.xScale.GetViewRangeMin(), 0);
      EXPECT_DOUBLE_EQ(axes_.xScale.GetViewRangeMax(), 100);
    }
    // Leaving the band takes the position line away: the screen as before.
    EXPECT_EQ(drag.OnMouseMove(dc_.get(), {x0, plot_.top}, false), qx::chart::CDragScale::kHoverEnded);
    EXPECT_EQ(image_, before) << c.length;
  }
}

TEST_F(DragScales, LeavingWhileDraggingCancels) {
  const QImage before = snapshot();
  const int x0 = (plot_.left + plot_.right) / 2, y = plot_.bottom - 10;
  CDragScaleX drag(&bode_, &axes_.xScale);
  drag.OnMouseMove(dc_.get(), {x0, y}, false);
  ASSERT_TRUE(drag.BeginDrag({x0, y}));
  drag.OnMouseMove(dc_.get(), {x0 + 50, y}, true);
  // Within 160 units of the band the drag goes on.
  EXPECT_EQ(drag.OnMouseMove(dc_.get(), {x0 + 60, plot_.bottom + 150}, true), qx::chart::CDragScale::kInside);
  EXPECT_TRUE(drag.IsDragging());
  EXPECT_EQ(drag.OnMouseMove(dc_.get(), {x0 + 60, plot_.bottom + 170}, true), qx::chart::CDragScale::kHoverEnded);
  EXPECT_FALSE(drag.IsDragging());
  EXPECT_EQ(image_, before);
  EXPECT_EQ(drag.OnMouseMove(dc_.get(), {x0 + 60, plot_.bottom + 170}, false), qx::chart::CDragScale::kOutside);
  EXPECT_DOUBLE_EQ(axes_.xScale.GetViewRangeMax(), 100);
}

TEST_F(DragScales, BodeYByTile) {
  const QImage before = snapshot();
  CBodeDragScaleY drag(&bode_, &axes_.yScale, &axes_.pScale);
  const RECT am = bode_.GetTileRect(0), ph = bode_.GetTileRect(1);
  const int x = bode_.GetLeftMargin() - 5;
  // Outside every band nothing starts.
  EXPECT_FALSE(drag.BeginDrag({(plot_.left + plot_.right) / 2, (am.top + am.bottom) / 2}));
  EXPECT_FALSE(drag.BeginDrag({x, plot_.top + 40}));
  struct Case {
    const RECT* tile;
    qx::chart::IScaleController* scale;
    CAxisBuild* axis;
    int graph;
  };
  for (const Case& c : {Case{&am, &axes_.yScale, &axes_.y, 0}, Case{&ph, &axes_.pScale, &axes_.phase, 1}}) {
    const int y0 = c.tile->bottom + 20;
    ASSERT_TRUE(drag.BeginDrag({x, y0}));
    EXPECT_EQ(drag.GetZoomedGraph(), bode_.GetGraph(c.graph));
    EXPECT_EQ(drag.GetZoomedAxis(), c.axis);
    EXPECT_EQ(drag.GetScale(), c.scale);
    EXPECT_EQ(drag.OnMouseMove(dc_.get(), {x, y0 + 5}, true), qx::chart::CDragScale::kHoverBegan);
    EXPECT_EQ(drag.OnMouseMove(dc_.get(), {x + 100, y0 + 50}, true), qx::chart::CDragScale::kInside);
    EXPECT_NE(image_, before);
    double a = 0, b = 0;
    ASSERT_TRUE(drag.GetRange(&a, &b));
    const int base = bode_.GetAxisOrigin(bode_.GetGraph(c.graph)).y + bode_.GetGraphOffset(c.graph).y;
    EXPECT_DOUBLE_EQ(a, c.axis->PosToValue(y0 - base));
    EXPECT_DOUBLE_EQ(b, c.axis->PosToValue(y0 + 50 - base));
    ASSERT_TRUE(drag.Apply(dc_.get()));
    EXPECT_DOUBLE_EQ(c.scale->GetViewRangeMin(), a);
    EXPECT_DOUBLE_EQ(c.scale->GetViewRangeMax(), b);
    drag.OnMouseMove(dc_.get(), {plot_.right, plot_.top}, false);
    EXPECT_EQ(image_, before);
  }
  // Into the other tile while dragging: cancelled, the scale kept.
  axes_.yRange = range(0, 10);
  ASSERT_TRUE(drag.BeginDrag({x, am.bottom + 20}));
  drag.OnMouseMove(dc_.get(), {x, am.bottom + 25}, true);
  drag.OnMouseMove(dc_.get(), {x, am.bottom + 60}, true);
  EXPECT_EQ(drag.OnMouseMove(dc_.get(), {x, (ph.top + ph.bottom) / 2}, true), qx::chart::CDragScale::kHoverEnded);
  EXPECT_FALSE(drag.IsDragging());
  EXPECT_EQ(image_, before);
  EXPECT_DOUBLE_EQ(axes_.yScale.GetViewRangeMax(), 10);
  // Clamped into the zoomed tile.
  ASSERT_TRUE(drag.BeginDrag({x, am.bottom + 5}));
  EXPECT_EQ(drag.ClampPos(ph.bottom), am.bottom);
  EXPECT_EQ(drag.ClampPos(900), am.top);
}

// A plain window that hands its mouse to a drag tool as the panes do: device pixels of the 800 x
// 800 window become logical units (y up), a press starts a drag, a release applies it, leaving
// the window cancels it.
class Host : public QWidget {
 public:
  Host(CDragScale* drag, ChartDC* dc) : drag_(drag), dc_(dc) {
    resize(800, 800);
    setMouseTracking(true);
  }
  std::vector<int> moves;

 protected:
  static POINT logical(const QPoint& p) { return {p.x(), 800 - p.y()}; }
  void mousePressEvent(QMouseEvent* e) override {
    down_ = drag_->BeginDrag(logical(e->position().toPoint()));
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    moves.push_back(drag_->OnMouseMove(dc_, logical(e->position().toPoint()), down_));
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (down_) drag_->Apply(dc_);
    down_ = false;
  }
  void leaveEvent(QEvent*) override {
    if (drag_->IsDragging()) drag_->Cancel(dc_);
    drag_->OnMouseMove(dc_, {-1000, -1000}, false);
    down_ = false;
  }

 private:
  CDragScale* drag_;
  ChartDC* dc_;
  bool down_ = false;
};

TEST_F(DragScales, MouseThroughAHostWindow) {
  const QImage before = snapshot();
  CDragScaleX drag(&bode_, &axes_.xScale);
  Host host(&drag, dc_.get());
  host.show();
  const int x0 = (plot_.left + plot_.right) / 2, y = 800 - (plot_.bottom - 10);
  QTest::mouseMove(&host, {x0, y});
  QTest::mousePress(&host, Qt::LeftButton, {}, {x0, y});
  EXPECT_TRUE(drag.IsDragging());
  QTest::mouseMove(&host, {x0 + 80, y});
  QTest::mouseRelease(&host, Qt::LeftButton, {}, {x0 + 80, y});
  EXPECT_FALSE(drag.IsDragging());
  const int ox = bode_.GetAxisOrigin(nullptr).x;
  EXPECT_DOUBLE_EQ(axes_.xScale.GetViewRangeMin(), axes_.x.PosToValue(x0 - ox));
  EXPECT_DOUBLE_EQ(axes_.xScale.GetViewRangeMax(), axes_.x.PosToValue(x0 + 80 - ox));
  ASSERT_GE(host.moves.size(), 2u);
  EXPECT_EQ(host.moves.back(), qx::chart::CDragScale::kInside);
  // A press in the plot starts nothing; a drag that leaves the window is cancelled.
  QTest::mousePress(&host, Qt::LeftButton, {}, {x0, 400});
  EXPECT_FALSE(drag.IsDragging());
  QTest::mouseRelease(&host, Qt::LeftButton, {}, {x0, 400});
  axes_.xRange = range(0, 100);
  QTest::mouseMove(&host, {x0, y});
  QTest::mousePress(&host, Qt::LeftButton, {}, {x0, y});
  QTest::mouseMove(&host, {x0 - 60, y});
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&host, &leave);
  EXPECT_FALSE(drag.IsDragging());
  EXPECT_DOUBLE_EQ(axes_.xScale.GetViewRangeMax(), 100);
  EXPECT_EQ(image_, before);
}

// Both X tools count from the axis origin (the centre of the Nyquist plane), not the plot corner.
class CornerPict : public CBodePict {
 public:
  using CBodePict::CBodePict;
  POINT GetPlotCorner() const override { return {GetAxisOrigin(nullptr).x - 50, bottomMargin_}; }
};

TEST_F(DragScales, NyquistValuesFromTheOrigin) {
  CornerPict pict(&pane_, &axes_);
  addTrack(pict, flat(5, 100), 1);
  bode_.ResetGraphs();
  draw(pict);
  const RECT r = pict.GetPlotRect();
  const int x0 = (r.left + r.right) / 2;
  CDragScaleNyq nyq(&pict, &axes_.xScale);
  CDragScaleX plain(&pict, &axes_.xScale);
  for (CDragScaleX* d : {static_cast<CDragScaleX*>(&nyq), &plain}) ASSERT_TRUE(d->BeginDrag({x0, r.bottom - 5}));
  double a = 0, b = 0, c = 0;
  ASSERT_TRUE(nyq.GetRange(&a, &b));
  ASSERT_TRUE(plain.GetRange(&c, &b));
  EXPECT_DOUBLE_EQ(a, axes_.x.PosToValue(x0 - pict.GetAxisOrigin(nullptr).x));
  EXPECT_DOUBLE_EQ(c, axes_.x.PosToValue(x0 - pict.GetAxisOrigin(nullptr).x));
}

}  // namespace
