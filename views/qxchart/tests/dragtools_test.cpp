// Zoom and rotation drags: begin zones, the 9-unit threshold, ordered ranges, exits, tiled
// neighbours, and bands and rotation lines that leave the screen image byte for byte.
#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <vector>

#include "chartfakes.h"
#include "qxchart/dragtools.h"

namespace qx::chart::test {
namespace {

class DragTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setTextMetrics(&fixed_);
    scale_.SetRange(&range_);
    range_ = RangeRecord{0, 100, 0, 100, 0, 100, 1, 1};
    // The bands' colour is the back colour XOR the axis fill colour (white).
    options_.attrs.pane.backColor = RGB(0, 0, 200);
  }
  void TearDown() override { setTextMetrics(nullptr); }

  template <class Pict>
  std::unique_ptr<Pict> Make(int graphs, int is3D = 0) {
    auto p = std::make_unique<Pict>(&options_, &axes_);
    if constexpr (std::is_same_v<Pict, C3DPict>) p->Set3D(is3D);
    for (int g = 0; g < graphs; ++g) {
      auto& d = *data_.emplace_back(std::make_unique<std::vector<float>>(101));
      for (int i = 0; i <= 100; ++i) d[static_cast<size_t>(i)] = static_cast<float>((i % 9) - 4 + g);
      p->AddGraph(new CSimpleDataGraphT<float, double>(&axes_.ax, &axes_.ay, d.data(), 101, 0.0, 1.0, &options_));
    }
    dc_.reset();
    img_ = QImage(800, 600, QImage::Format_RGB32);
    img_.fill(Qt::gray);
    dc_ = std::make_unique<ChartDC>(&img_);
    p->Draw(dc_.get(), RECT{0, 0, 800, 600});
    return p;
  }

  FixedTextMetrics fixed_;
  ChartOptions options_;
  FakeAxeSet axes_{&options_, 0, 100, -10, 10};
  RangeRecord range_;
  CAxeScale scale_;
  std::vector<std::unique_ptr<std::vector<float>>> data_;
  QImage img_;
  std::unique_ptr<ChartDC> dc_;
};

TEST_F(DragTest, XDragZoomsFromTenUnitsInEitherDirection) {
  auto p = Make<CSimplePict>(1);
  const POINT o = p->GetPlotOrigin();
  const int ref = p->GetReferencePoint().x;
  CDragScaleX t(p.get(), &scale_);
  EXPECT_FALSE(t.Begin({o.x + 50, o.y + 5}));  // above the band
  // Nine units: a click, no zoom; the band is gone.
  const QImage before = img_;
  ASSERT_TRUE(t.Begin({o.x + 100, o.y - 10}));
  EXPECT_FALSE(t.Begin({o.x + 100, o.y - 10}));  // once
  EXPECT_EQ(t.OnMouseMove(dc_.get(), {o.x + 100, o.y - 10}, true), CDragScale::kHoverBegan);
  EXPECT_EQ(t.OnMouseMove(dc_.get(), {o.x + 109, o.y - 10}, true), CDragScale::kInside);
  EXPECT_NE(img_, before);
  EXPECT_FALSE(t.Apply(dc_.get()));
  EXPECT_FALSE(t.IsActive());
  EXPECT_EQ(img_, before);
  EXPECT_EQ(range_.viewMode, 1);
  // Ten units each way give the same ordered range.
  for (int dir : {1, -1}) {
    const int a = o.x + 200, b = a + dir * 10;
    ASSERT_TRUE(t.Begin({a, o.y - 3}));
    t.OnMouseMove(dc_.get(), {b, o.y - 3}, true);
    EXPECT_TRUE(t.Apply(dc_.get()));
    EXPECT_EQ(img_, before);
    EXPECT_EQ(range_.viewMode, 2);
    const double lo = axes_.ax.PosToValue(std::min(a, b) - ref), hi = axes_.ax.PosToValue(std::max(a, b) - ref);
    EXPECT_DOUBLE_EQ(range_.viewMin, lo) << dir;
    EXPECT_DOUBLE_EQ(range_.viewMax, hi) << dir;
    range_.viewMode = 1;
  }
}

TEST_F(DragTest, XDragLeavingItsZoneIsCancelled) {
  auto p = Make<CSimplePict>(1);
  const RECT r = p->GetPlotRect();
  const POINT o = p->GetPlotOrigin();
  CDragScaleX t(p.get(), &scale_);
  const QImage before = img_;
  ASSERT_TRUE(t.Begin({o.x + 50, o.y - 5}));
  t.OnMouseMove(dc_.get(), {o.x + 50, o.y - 5}, true);
  // Up to 160 beyond the right end and 120 above the bottom the drag goes on (clamped).
  EXPECT_EQ(t.OnMouseMove(dc_.get(), {r.right + 160, o.y + 120}, true), CDragScale::kInside);
  EXPECT_EQ(t.GetCurrent(), r.right);
  EXPECT_EQ(t.OnMouseMove(dc_.get(), {r.right + 161, o.y}, true), CDragScale::kHoverEnded);
  EXPECT_FALSE(t.IsActive());
  EXPECT_FALSE(t.Apply(dc_.get()));
  EXPECT_EQ(img_, before);
  EXPECT_EQ(t.OnMouseMove(dc_.get(), {r.right + 200, o.y}, false), CDragScale::kOutside);
  // A move with the button up ends the drag too.
  ASSERT_TRUE(t.Begin({o.x + 50, o.y - 5}));
  t.OnMouseMove(dc_.get(), {o.x + 50, o.y - 5}, true);
  t.OnMouseMove(dc_.get(), {o.x + 90, o.y - 5}, false);
  EXPECT_FALSE(t.IsActive());
  EXPECT_EQ(img_, before);
  // Without a context or controller nothing happens.
  CDragScaleX none(p.get(), nullptr);
  EXPECT_FALSE(none.Begin({o.x + 50, o.y - 5}));
  EXPECT_EQ(t.OnMouseMove(nullptr, {o.x + 50, o.y - 5}, false), CDragScale::kNone);
}

TEST_F(DragTest, YDragBandAndZone) {
  auto p = Make<CSimplePict>(1);
  const POINT o = p->GetPlotOrigin();
  const int ref = p->GetReferencePoint().y;
  range_ = RangeRecord{-10, 10, -10, 10, -10, 10, 1, 1};
  CDragScaleY t(p.get(), &scale_);
  const QImage before = img_;
  EXPECT_FALSE(t.Begin({o.x + 10, o.y + 50}));  // inside the plot
  ASSERT_TRUE(t.Begin({o.x - 5, o.y + 100}));
  EXPECT_EQ(t.OnMouseMove(dc_.get(), {o.x - 5, o.y + 100}, true), CDragScale::kHoverBegan);
  EXPECT_EQ(t.OnMouseMove(dc_.get(), {o.x - 5, o.y + 160}, true), CDragScale::kInside);
  EXPECT_NE(img_, before);
  EXPECT_TRUE(t.Apply(dc_.get()));
  EXPECT_EQ(img_, before);
  EXPECT_DOUBLE_EQ(range_.viewMin, axes_.ay.PosToValue(o.y + 100 - ref));
  EXPECT_DOUBLE_EQ(range_.viewMax, axes_.ay.PosToValue(o.y + 160 - ref));
  // The X band counts as outside for the Y tool while it is not dragging.
  EXPECT_EQ(t.OnMouseMove(dc_.get(), {o.x + 100, o.y - 5}, false), CDragScale::kHoverEnded);
}

TEST_F(DragTest, TiledYDragStaysWithItsTileAndNeighbours) {
  auto p = Make<CTilePict>(3);
  CGraph* g0 = p->GetGraph(0);
  ASSERT_EQ(p->GetActiveGraph(), g0);  // the top tile
  const RECT top = p->GetGraphRect(g0), middle = p->GetGraphRect(p->GetGraph(1)),
             bottom = p->GetGraphRect(p->GetGraph(2));
  const int x = p->GetPlotOrigin().x - 3;
  auto mid = [](const RECT& r) { return (r.top + r.bottom) / 2; };
  CTileDragScaleY t(p.get(), &scale_);
  EXPECT_FALSE(t.Begin({x, mid(middle)}));  // not the active tile
  const QImage before = img_;
  ASSERT_TRUE(t.Begin({x, mid(top)}));
  t.OnMouseMove(dc_.get(), {x, mid(top)}, true);
  // Into the neighbouring tile: still dragging, clamped into the active tile.
  EXPECT_EQ(t.OnMouseMove(dc_.get(), {x, mid(middle)}, true), CDragScale::kInside);
  EXPECT_TRUE(t.IsActive());
  EXPECT_EQ(t.GetCurrent(), std::min(top.top, top.bottom));
  // Two tiles away: cancelled.
  EXPECT_EQ(t.OnMouseMove(dc_.get(), {x, mid(bottom)}, true), CDragScale::kHoverEnded);
  EXPECT_FALSE(t.IsActive());
  EXPECT_EQ(img_, before);
  // The range is read in the active tile's own coordinates.
  ASSERT_TRUE(t.Begin({x, mid(top) - 20}));
  t.OnMouseMove(dc_.get(), {x, mid(top) - 20}, true);
  t.OnMouseMove(dc_.get(), {x, mid(top) + 20}, true);
  double a = 0, b = 0;
  ASSERT_TRUE(t.GetRange(&a, &b));
  const int base = p->GetGraphOffset(g0).y + p->GetReferencePoint().y;
  EXPECT_DOUBLE_EQ(a, axes_.ay.PosToValue(mid(top) - 20 - base));
  EXPECT_TRUE(t.Apply(dc_.get()));
  EXPECT_EQ(img_, before);
}

TEST_F(DragTest, WaterfallBandsAndGuideAreRemovedWhole) {
  auto p = Make<C3DPict>(5, 1);
  ASSERT_TRUE(p->Is3D());
  ASSERT_NE(p->FindGraph(p->GetActiveGraph()), 4);  // the band is drawn twice
  const POINT o = p->GetPlotOrigin();
  C3DDragScaleX t(p.get(), &scale_);
  const QImage before = img_;
  // The pointer runs along the active graph's base line; the band is kept at the front.
  const POINT shift = p->GetGraphOffset(p->GetActiveGraph());
  ASSERT_TRUE(t.Begin({o.x + shift.x + 40, o.y - 5}));
  t.OnMouseMove(dc_.get(), {o.x + shift.x + 40, o.y - 5}, true);
  t.OnMouseMove(dc_.get(), {o.x + shift.x + 90, o.y - 5}, true);
  EXPECT_EQ(t.GetStart(), o.x + 40);
  const POINT a = dc_->toDevice(o.x + 60, o.y), b = dc_->toDevice(o.x + 60 + shift.x, o.y + shift.y);
  EXPECT_NE(img_.pixel(a.x, a.y), before.pixel(a.x, a.y));
  EXPECT_NE(img_.pixel(b.x, b.y), before.pixel(b.x, b.y));
  t.Cancel(dc_.get());
  EXPECT_EQ(img_, before);
}

TEST_F(DragTest, RotationStartsOnTheDepthEdgeAndItsLinesGoAway) {
  auto p = Make<C3DPict>(5, 1);
  const POINT o = p->GetPlotOrigin();
  const SIZE step = p->GetDepthStep();
  CDragRotate r(p.get());
  const QImage before = img_;
  EXPECT_FALSE(r.Begin(dc_.get(), o.x + step.cx * 2 + 30, o.y + step.cy * 2));
  EXPECT_FALSE(r.IsActive());
  const int x = o.x + step.cx * 2, y = o.y + step.cy * 2;
  EXPECT_EQ(r.OnMouseMove(dc_.get(), x, y, false), CDragScale::kHoverBegan);
  EXPECT_EQ(r.OnMouseMove(dc_.get(), x, y, false), CDragScale::kInside);
  ASSERT_TRUE(r.Begin(dc_.get(), x, y));
  EXPECT_EQ(r.GetStart().x, x + 2);  // moved onto the edge
  EXPECT_NE(img_, before);           // the start line
  const double h0 = p->GetHorizontalFraction(), v0 = p->GetVerticalFraction();
  // Each step turns from the previous point: the first move changes nothing yet.
  EXPECT_EQ(r.OnMouseMove(dc_.get(), x + 60, y - 40, true), CDragScale::kInside);
  EXPECT_DOUBLE_EQ(p->GetHorizontalFraction(), h0);
  EXPECT_EQ(r.GetCurrent().x, x + 60);
  r.OnMouseMove(dc_.get(), x + 80, y - 50, true);
  EXPECT_NE(p->GetHorizontalFraction() + p->GetVerticalFraction(), h0 + v0);
  EXPECT_GE(p->GetHorizontalFraction(), 0.2);
  EXPECT_LE(p->GetVerticalFraction(), 0.9);
  // The lines, drawn again by Redraw, are taken away by End.
  QImage img2(800, 600, QImage::Format_RGB32);
  img2.fill(Qt::gray);
  {
    ChartDC dc(&img2);
    SetChartMapMode(dc, RECT{0, 0, 800, 600});
    const QImage clean = img2;
    r.Redraw(&dc);
    EXPECT_NE(img2, clean);
    r.End(&dc);
    EXPECT_FALSE(r.IsActive());
    EXPECT_EQ(img2, clean);
  }
  // Leaving the edge ends the hover.
  EXPECT_EQ(r.OnMouseMove(dc_.get(), 799, 599, false), CDragScale::kHoverEnded);
  EXPECT_EQ(r.OnMouseMove(dc_.get(), 799, 599, false), CDragScale::kOutside);
  // A flat picture has no handle.
  auto flat = Make<C3DPict>(1, 1);
  CDragRotate none(flat.get());
  EXPECT_FALSE(none.Begin(dc_.get(), flat->GetPlotOrigin().x, flat->GetPlotOrigin().y + 30));
}

}  // namespace
}  // namespace qx::chart::test
