// The drawing helpers: the square mapping, the dash table of wide pens, brushes made again only
// for a new colour, point markers, integer segment clipping, exclusive-or marks and the number
// formatter.
#include <gtest/gtest.h>

#include <QColor>

#include <vector>

#include "apfakes.h"
#include "draw.h"

namespace {

using namespace tvo;
using namespace tvotest;

using Drawing = ChartFixture;

TEST_F(Drawing, SquareMapping) {
  ChartDC dc(QSize(400, 200), 96, 96);
  tvo::SetChartMapMode(dc, RECT{10, 20, 410, 220});
  EXPECT_EQ(dc.GetWindowExt().cx, 800);
  EXPECT_EQ(dc.GetWindowExt().cy, 800);
  EXPECT_EQ(dc.GetViewportExt().cx, 400);
  EXPECT_EQ(dc.GetViewportExt().cy, -200);
  EXPECT_EQ(dc.GetViewportOrg().x, 10);
  EXPECT_EQ(dc.GetViewportOrg().y, 220);
  // The window corner (800, 800) lands on the top right of the rectangle: 10 + 800 * 400 / 800 =
  // 410 and 220 - 800 * 200 / 800 = 20. The negative viewport height is what makes y run upwards.
  const POINT top = dc.toDevice(800, 800);
  EXPECT_EQ(top.x, 410);
  EXPECT_EQ(top.y, 20);
}

TEST_F(Drawing, WideDashedPens) {
  struct Case {
    int width;
    UINT style;
    // On and off lengths in turn, beginning with on; empty where the pen carries no dash table.
    std::vector<int> dashes;
  };
  const Case cases[] = {
      {1, 1, {}},                          // width 1: a plain cosmetic pen
      {2, 0, {}},                          // solid
      {2, 1, {32, 8}},                     // dash
      {3, 2, {3, 12}},                     // dot
      {2, 3, {24, 8, 4, 8}},               // dash-dot
      {2, 4, {24, 4, 4, 4, 4, 4}},         // dash-dot-dot
      {4, 5, {16, 16}},
  };
  for (const Case& c : cases) {
    CGrPen pen(c.width, 0x123456, c.style);
    const qx::chart::LOGPEN& lp = pen.GetLogPen();
    EXPECT_EQ(lp.lopnStyle, c.style);
    EXPECT_EQ(lp.lopnWidth.x, c.width);
    EXPECT_EQ(std::vector<int>(lp.dashes, lp.dashes + lp.dashCount), c.dashes) << c.width << " " << c.style;
    // A copy is made again with the same values and the same dashes.
    CGrPen copy(1, 0);
    // The target starts as a solid pen of width 1, so a dash count above zero can come only from
    // the assignment.
    copy = pen;
    EXPECT_EQ(copy.GetLogPen().dashCount, lp.dashCount);
    EXPECT_EQ(copy.GetLogPen().lopnColor, 0x123456u);
  }
  // The framework's own pens keep their styles.
  qx::chart::CGrPen plain(2, 0, 1);
  EXPECT_EQ(plain.GetLogPen().dashCount, 0);
}

TEST_F(Drawing, DashedLineShowsItsPattern) {
  CGrPen pen(2, 0, 1);  // 32 on, 8 off
  dc_->SelectObject(pen);
  dc_->MoveTo(100, 400);
  dc_->LineTo(300, 400);
  std::vector<int> runs;
  bool in = false;
  int length = 0;
  for (int x = 100; x < 300; ++x) {
    const bool ink = pixel(x, 400) != 0xFFFFFF;
    // The test on length keeps the first pixel, where ink starts at once, from storing an empty
    // run, so runs[0] is ink. The run still open when the loop ends is not stored.
    if (ink != in && length) runs.push_back(length), length = 0;
    in = ink;
    ++length;
  }
  ASSERT_GE(runs.size(), 4u);
  EXPECT_EQ(runs[0], 32);
  EXPECT_EQ(runs[1], 8);
  EXPECT_EQ(runs[2], 32);
}

TEST_F(Drawing, BrushMadeAgainOnlyForANewColour) {
  CGrBrush brush(0x10);
  const int made = brush.createCount();
  EXPECT_EQ(brush.SetColor(0x10), 0x10u);
  EXPECT_EQ(brush.createCount(), made);
  // SetColor answers with the colour it replaces, hence 0x10 in both calls, though only this one
  // makes a brush.
  EXPECT_EQ(brush.SetColor(0x20), 0x10u);
  EXPECT_EQ(brush.createCount(), made + 1);
  EXPECT_EQ(brush.GetLogBrush().lbColor, 0x20u);
}

TEST_F(Drawing, Markers) {
  dc_->SelectPen(qx::chart::LOGPEN{qx::chart::PS_SOLID, {1, 0}, 0});
  // The brush colour has red in its low byte, while the pixels read back have it in the high one,
  // so 0x0000FF here shows as 0xFF0000 below.
  dc_->SelectBrush(qx::chart::LOGBRUSH{qx::chart::BS_SOLID, 0x0000FF, 0});
  // Each marker gets a box of 20 x 20 units. As y runs up, 120 is its top edge and 100 its bottom;
  // kind 2, for example, spans 210 to 230 with its centre at (220, 110).
  for (int kind = 0; kind <= 5; ++kind) DrawMarker(dc_.get(), kind, 100 * kind + 10, 120, 100 * kind + 30, 100);
  EXPECT_EQ(pixel(20, 110), 0xFFFFFFu);   // 0: nothing
  EXPECT_EQ(pixel(120, 110), 0xFF0000u);  // 1: circle filled with the brush
  EXPECT_EQ(pixel(111, 119), 0xFFFFFFu);  // its corner stays clear
  EXPECT_EQ(pixel(211, 119), 0xFF0000u);  // 2: square filled to its corner
  EXPECT_EQ(pixel(220, 120), 0);          // framed in the pen
  EXPECT_EQ(pixel(320, 112), 0xFF0000u);  // 3: triangle inside
  EXPECT_EQ(pixel(312, 118), 0xFFFFFFu);  // beside its apex
  EXPECT_EQ(pixel(420, 110), 0);          // 4: cross through the centre
  // The point straight above the centre stays blank, so the arms of the cross are diagonals.
  EXPECT_EQ(pixel(420, 118), 0xFFFFFFu);
  EXPECT_EQ(pixel(520, 110), 0xFFFFFFu);  // unknown kind: nothing
  DrawMarker(nullptr, 1, 0, 10, 10, 0);
}

TEST_F(Drawing, ClipSegment) {
  struct Case {
    const char* what;
    POINT a, b;
    // 0 when some part of the segment, even a single point, lies inside; otherwise the side that
    // ruled it out.
    int answer;
    // The ends expected after the call, which moves a and b in place. A rejected segment may
    // already be partly clipped: from (-50, 60) to (60, 170) the line y = x + 110 meets x = 0 at
    // 110, so a becomes (0, 110) before the top side rejects the rest.
    POINT ca, cb;
  };
  // The rectangle 0..100 x 0..100.
  const Case cases[] = {
      {"inside", {10, 10}, {90, 90}, 0, {10, 10}, {90, 90}},
      {"wholly left", {-50, 10}, {-10, 90}, kClipLeft, {-50, 10}, {-10, 90}},
      {"wholly above", {10, 150}, {90, 120}, kClipTop, {10, 150}, {90, 120}},
      {"across a corner", {-20, 80}, {20, 120}, 0, {0, 100}, {0, 100}},
      {"across two corners", {-10, -10}, {110, 110}, 0, {0, 0}, {100, 100}},
      {"left to inside", {-100, 50}, {50, 50}, 0, {0, 50}, {50, 50}},
      {"below to above", {50, -50}, {50, 150}, 0, {50, 0}, {50, 100}},
      {"passes the corner outside", {-50, 60}, {60, 170}, kClipTop, {0, 110}, {60, 170}},
  };
  for (const Case& c : cases) {
    POINT a = c.a, b = c.b;
    EXPECT_EQ(ClipSegment(0, 0, 100, 100, a, b), c.answer) << c.what;
    EXPECT_EQ(a.x, c.ca.x) << c.what;
    EXPECT_EQ(a.y, c.ca.y) << c.what;
    EXPECT_EQ(b.x, c.cb.x) << c.what;
    EXPECT_EQ(b.y, c.cb.y) << c.what;
  }
  // The bounds are ordered first.
  POINT a{-10, 50}, b{50, 50};
  EXPECT_EQ(ClipSegment(100, 100, 0, 0, a, b), 0);
  EXPECT_EQ(a.x, 0);
  // Halves round away from zero: 21 / 2 = 10.5 gives 11 and -10.5 gives -11. A zero divisor
  // answers 0, where the Windows function of this name answers -1.
  EXPECT_EQ(MulDiv(7, 3, 2), 11);
  EXPECT_EQ(MulDiv(-7, 3, 2), -11);
  EXPECT_EQ(MulDiv(5, 3, 0), 0);
}

TEST_F(Drawing, ExclusiveOrMarkShowsItsColourAndErasesItself) {
  const QImage before = image_;
  {
    // The second pass over the same line clears the mark because two equal exclusive-ors cancel.
    // The end of this scope destroys the pen, and by then the raster mode must be R2_COPYPEN
    // again.
    CXorPen pen(dc_.get(), 0xFFFFFF, 0x0000FF);
    dc_->MoveTo(100, 100);
    dc_->LineTo(200, 100);
    EXPECT_EQ(pixel(150, 100), 0xFF0000u);  // white XOR (white XOR red) is red
    dc_->MoveTo(100, 100);
    dc_->LineTo(200, 100);
  }
  EXPECT_EQ(image_, before);
  EXPECT_EQ(dc_->GetROP2(), qx::chart::R2_COPYPEN);
}

TEST_F(Drawing, TextBlockOverTheSquareSpace) {
  CGrFont font("Arial", 10);
  RECT page{0, 100, 800, 800};
  const RECT area{100, 100, 700, 300};
  tvo::DrawTextBlock(*dc_, font, 0xFFFFFF, "word word word", area, &page);
  // The call moves page.top past the text it drew, which leaves the rest of the page for what
  // follows.
  EXPECT_GT(page.top, 100);
  EXPECT_LT(page.top, 300);
  EXPECT_EQ(dc_->GetWindowExt().cy, 800);  // the mapping is given back
  bool ink = false;
  for (int y = 0; y < 800 && !ink; ++y)
    for (int x = 0; x < 800 && !ink; ++x) ink = (image_.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
  EXPECT_TRUE(ink);
}

class Format : public ITV_UnitFormat {
 public:
  explicit Format(QString f) : f_(std::move(f)) {}
  QString GetFormat(int) const override { return f_; }
  QString f_;
};

TEST(NumberFormat, UnitFormats) {
  const Format three("%.3f"), none(""), two("%.1f %.1f"), text("%s"), wide("%.400f");
  // A value without a minus sign gets a leading space, zero included, so its digits line up with
  // those of negative values.
  EXPECT_EQ(FormatNumber(&three, 2, 1.5), " 1.500");
  EXPECT_EQ(FormatNumber(&three, 2, 0), " 0.000");
  EXPECT_EQ(FormatNumber(&three, 2, -1.5), "-1.500");
  EXPECT_EQ(FormatNumber(nullptr, 2, 1.5), "");
  EXPECT_EQ(FormatNumber(&none, 2, 1.5), "");
  // Given one double, a printf style call would look for a second argument that was never passed,
  // and %s would take the number for a pointer, so such formats give empty text.
  EXPECT_EQ(FormatNumber(&two, 2, 1.5), "");  // one conversion only
  EXPECT_EQ(FormatNumber(&text, 2, 1.5), "");
  EXPECT_EQ(FormatNumber(&wide, 2, 1.5), "");
}

}  // namespace
