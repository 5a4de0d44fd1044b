// The axis views drawn on an 800 x 600 image in Liberation Sans (one logical unit per pixel):
// tick marks at the built positions, labels and the current label's colour, the title with its
// exponent, grid bounds, and the context's state given back after every operation.
#include <gtest/gtest.h>

#include <QImage>

#include <vector>

#include "axefakes.h"
#include "qx/qt_app.h"
#include "qxchart/axes.h"
#include "qxchart/drawing.h"

namespace qx::chart {
namespace {

using test::AxeOptions;
using test::FakeScale;

constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlack = RGB(0, 0, 0);

class AxeViewTest : public ::testing::Test {
 protected:
  AxeViewTest() : image_(800, 600, QImage::Format_RGB32) {
    image_.fill(Qt::white);
    dc_ = std::make_unique<ChartDC>(&image_);
    SetChartMapMode(*dc_, RECT{0, 0, 800, 600});
    options_.attrs.axe.font = CGrFont("Arial", 14);
  }
  // The pixel at a logical point.
  COLORREF at(int x, int y) const { return toColorRef(image_.pixelColor(x, 600 - y)); }
  // How many pixels of a colour lie in the logical box [x0, x1] x [y0, y1].
  int count(COLORREF c, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (x >= 0 && x < 800 && y > 0 && y <= 600 && at(x, y) == c) ++n;
    return n;
  }
  int countAll(COLORREF c) const { return count(c, 0, 1, 799, 600); }
  // The highest logical row with a pixel of the colour within columns [x0, x1].
  int topRow(COLORREF c, int x0, int x1) const {
    for (int y = 600; y > 0; --y)
      if (count(c, x0, y, x1, y)) return y;
    return -1;
  }

  QImage image_;
  std::unique_ptr<ChartDC> dc_;
  AxeOptions options_;
};

TEST_F(AxeViewTest, HorizontalMarksLabelsAndCurrentLabel) {
  FakeScale s(0, 10);
  CParLineAxeXWithScaleMult a(&s, &options_);
  a.SetTitle("Hz");
  ASSERT_TRUE(a.BuildScale(dc_.get(), 400));
  ASSERT_TRUE(a.BuildTicks(dc_.get(), 400));
  a.SetCurrentLabel(2);
  const POINT o{100, 300};
  a.Draw(dc_.get(), o, 400, a.FirstTickOffset(400), 500);
  EXPECT_EQ(a.GetState(), kStateDrawn);
  ASSERT_GE(a.GetTickCount(), 3);
  // The axis line, and a mark of 5 pixels down at every tick strictly inside.
  EXPECT_EQ(at(250, 300), kBlue);
  for (int i = 0; i < a.GetLabelCount(); ++i) {
    const int x = o.x + a.GetTickPos(i);
    const bool inside = o.x < x && x < 500;
    EXPECT_EQ(at(x, 297) == kBlue, inside) << i;
    EXPECT_EQ(at(x, 296), inside ? kBlue : RGB(255, 255, 255)) << i;
    EXPECT_NE(at(x + 2, 297), kBlue) << i;
  }
  EXPECT_EQ(at(o.x, 297), RGB(255, 255, 255));  // the first tick sits on the origin: no mark
  // Labels 6 pixels below the line, centred on their tick; the current one in the active colour.
  const int x2 = o.x + a.GetLabelPos(2);
  EXPECT_GT(count(kRed, x2 - 15, 270, x2 + 15, 293), 10);
  EXPECT_EQ(countAll(kRed), count(kRed, x2 - 15, 270, x2 + 15, 293));
  EXPECT_EQ(count(kRed, 0, 294, 799, 600), 0);
  const int x1 = o.x + a.GetLabelPos(1);
  EXPECT_GT(count(kBlack, x1 - 15, 270, x1 + 15, 293), 10);
  EXPECT_EQ(count(kBlack, 0, 295, 799, 600), 0);  // nothing above the axis
  // The title right-aligned at the far end, below the labels' line.
  EXPECT_GT(count(kBlack, 500 - a.GetTitleWidth(dc_.get()), 260, 500, 292), 10);
  EXPECT_EQ(count(kBlack, 501, 0, 799, 600), 0);
}

TEST_F(AxeViewTest, ExponentRaisedBeforeTheTitle) {
  FakeScale s(0, 0);  // E = -3
  CParLineAxeXWithScaleMult x(&s, &options_);
  CParLineAxeY y(&s, &options_);
  for (CAxe* a : std::vector<CAxe*>{&x, &y}) {
    a->SetTitle("V");
    ASSERT_TRUE(a->BuildScale(dc_.get(), 300));
    ASSERT_TRUE(a->BuildTicks(dc_.get(), 300));
    ASSERT_EQ(a->GetExponent(), -3);
  }
  const CAxe::Measure m(x, dc_.get());
  const int wTen = m.Width("10"), wE = m.Width("-3"), wV = m.Width("V");
  EXPECT_EQ(x.GetTitleWidth(dc_.get()), m.Width("10-3V"));
  // Horizontal: right-aligned at 700: "V", then "-3" raised, then "10".
  x.DrawTitle(dc_.get(), POINT{100, 300}, 700);
  const int topV = topRow(kBlack, 700 - wV, 699);
  const int topE = topRow(kBlack, 700 - wV - wE + 1, 700 - wV - 1);
  const int topTen = topRow(kBlack, 700 - wV - wE - wTen, 700 - wV - wE - 1);
  ASSERT_GT(topV, 0);
  const int rise = static_cast<int>(std::ceil(0.2 * m.DigitHeight()));
  EXPECT_NEAR(topE - topTen, rise, 2);
  EXPECT_LT(topTen, 300);
  image_.fill(Qt::white);
  // Vertical: from the left of the axis less the title width, on the line of the far end.
  y.DrawTitle(dc_.get(), POINT{300, 100}, 400);
  const int left = OffsetPointLogical(*dc_, POINT{300, 100}, SIZE{-2, 0}).x - y.GetTitleWidth(dc_.get());
  EXPECT_GT(count(kBlack, left, 300, left + wTen - 1, 420), 5);
  EXPECT_EQ(count(kBlack, 0, 0, left - 2, 600), 0);
  const int vTopTen = topRow(kBlack, left, left + wTen - 1);
  const int vTopE = topRow(kBlack, left + wTen, left + wTen + wE - 1);
  EXPECT_NEAR(vTopE - vTopTen, rise, 2);
}

TEST_F(AxeViewTest, VerticalAndTiledViews) {
  FakeScale s(0, 10);
  CParLineAxeY plain(&s, &options_);
  CTileParLineAxeY tile(&s, &options_);
  for (CAxe* a : std::vector<CAxe*>{&plain, &tile}) {
    ASSERT_TRUE(a->BuildScale(dc_.get(), 200));
    ASSERT_TRUE(a->BuildTicks(dc_.get(), 200));
    a->SetCurrentLabel(1);
  }
  EXPECT_LE(tile.GetTickCount(), plain.GetTickCount());  // 4 preferred intervals
  const POINT o{200, 100};
  plain.Draw(dc_.get(), o, 200, plain.FirstTickOffset(200), 300);
  const int h6 = CAxe::Measure(plain, dc_.get()).DigitHeight();
  for (int i = 0; i < plain.GetLabelCount(); ++i) {
    const int y = o.y + plain.GetTickPos(i);
    const bool inside = o.y < y && y < 300 - h6;
    EXPECT_EQ(at(197, y) == kBlue, inside) << i;
  }
  const int y1 = o.y + plain.GetLabelPos(1);
  EXPECT_GT(count(kRed, 100, y1 - 12, 193, y1 + 12), 5);
  EXPECT_EQ(count(kRed, 194, 0, 799, 600), 0);  // 7 pixels left of the axis
  image_.fill(Qt::white);
  tile.Draw(dc_.get(), o, 200, tile.FirstTickOffset(200), 300);
  EXPECT_EQ(countAll(kRed), 0);  // never coloured as current on tiles
  const int last = o.y + tile.GetTickPos(tile.GetLabelCount() - 1);
  EXPECT_EQ(at(197, last) == kBlue, o.y < last && last < 300);  // marks up to the far end
  const int ty1 = o.y + tile.GetLabelPos(1);
  EXPECT_GT(count(kBlack, 100, ty1 - 12, 193, ty1 + 12), 5);
}

TEST_F(AxeViewTest, GridBounds) {
  FakeScale s(0, 10);
  CParLineAxeXWithScaleMult x(&s, &options_);
  CParLineAxeY y(&s, &options_);
  for (CAxe* a : std::vector<CAxe*>{&x, &y}) {
    ASSERT_TRUE(a->BuildScale(dc_.get(), 400));
    ASSERT_TRUE(a->BuildTicks(dc_.get(), 400));
  }
  const int span = x.GetTickSpan();
  // Horizontal: origin < x <= origin + span.
  x.DrawGrid(dc_.get(), POINT{100, 100}, 0, 200, span);
  EXPECT_NE(at(100, 200), kBlue);
  EXPECT_EQ(at(100 + x.GetTickPos(1), 200), kBlue);
  EXPECT_EQ(at(100 + span, 200), kBlue);
  image_.fill(Qt::white);
  x.DrawGrid(dc_.get(), POINT{100, 100}, 0, 200, span - 1);
  EXPECT_NE(at(100 + span, 200), kBlue);
  image_.fill(Qt::white);
  // Vertical: origin <= y <= origin + span, from the line length back to the axis.
  y.DrawGrid(dc_.get(), POINT{100, 100}, 0, 300, y.GetTickSpan());
  EXPECT_EQ(at(250, 100), kBlue);
  EXPECT_EQ(at(250, 100 + y.GetTickSpan()), kBlue);
  EXPECT_NE(at(450, 100), kBlue);
}

TEST_F(AxeViewTest, FixedAndLogAxesDrawOnlyShownLabels) {
  FakeScale s(1, 1000);
  CParLogAxeXWithScaleMult log(&s, &options_);
  ASSERT_TRUE(log.BuildScale(dc_.get(), 500));
  ASSERT_TRUE(log.BuildTicks(dc_.get(), 500));
  log.Draw(dc_.get(), POINT{100, 300}, 500, log.FirstTickOffset(500), 700);
  for (int i = 0; i < log.GetTickCount(); ++i) {
    const int x = 100 + log.GetTickPos(i);
    const bool text = !log.GetLabel(i).isEmpty() && x + CAxe::Measure(log, dc_.get()).Width(log.GetLabel(i)) / 2 +
                                                         CAxe::Measure(log, dc_.get()).DigitWidth() < 700;
    if (text) {
      EXPECT_GT(count(kBlack, x - 2, 275, x + 2, 293), 0) << i << " " << log.GetLabel(i).toStdString();
    }
  }
  image_.fill(Qt::white);
  CFixedAxeY fixed(&s, &options_);
  for (const char* t : {"one", "two", "three"}) fixed.AddLabel(t);
  ASSERT_TRUE(fixed.BuildScale(dc_.get(), 200));
  ASSERT_TRUE(fixed.BuildTicks(dc_.get(), 200));
  fixed.Draw(dc_.get(), POINT{200, 100}, 200, 0, 400);
  EXPECT_GT(count(kBlack, 100, 90, 193, 110), 5);  // the first label at the origin
  EXPECT_EQ(fixed.GetState(), kStateDrawn);
}

TEST_F(AxeViewTest, NothingDrawnWithoutOptionsOrContext) {
  FakeScale s(0, 10);
  CParLineAxeXWithScaleMult a(&s, &options_);
  ASSERT_TRUE(a.BuildScale(dc_.get(), 400));
  ASSERT_TRUE(a.BuildTicks(dc_.get(), 400));
  a.Draw(nullptr, POINT{100, 300}, 400, 0, 500);
  EXPECT_EQ(a.GetState(), kStateBuilt);
  options_.withAttrs = false;
  a.Draw(dc_.get(), POINT{100, 300}, 400, 0, 500);
  a.DrawGrid(dc_.get(), POINT{100, 300}, 0, 100, 400);
  CParLineAxeY none(&s, nullptr);
  none.Draw(dc_.get(), POINT{100, 300}, 400, 0, 500);
  EXPECT_EQ(none.GetState(), kStateReset);
  EXPECT_EQ(countAll(RGB(255, 255, 255)), 800 * 600);
}

TEST_F(AxeViewTest, EveryOperationGivesTheContextBack) {
  FakeScale s(0, 0);
  CParLineAxeXWithScaleMult x(&s, &options_);
  CParLineAxeY y(&s, &options_);
  CTileParLineAxeY t(&s, &options_);
  dc_->SelectObject(CGrPen(3, RGB(1, 2, 3), PS_DASH));
  CGrFont font("Courier New", 20);
  dc_->SelectObject(font);
  dc_->SetTextColor(RGB(9, 8, 7));
  dc_->SetTextAlign(TA_CENTER | TA_BASELINE);
  dc_->SetBkMode(OPAQUE);
  const LOGPEN pen = dc_->GetPen();
  const LOGFONTA lf = dc_->GetFont();
  const int px = dc_->fontPixelHeight();
  for (CAxe* a : std::vector<CAxe*>{&x, &y, &t}) {
    a->SetTitle("T");
    ASSERT_TRUE(a->BuildScale(dc_.get(), 300));
    ASSERT_TRUE(a->BuildTicks(dc_.get(), 300));
    const POINT o{150, 150};
    a->DrawAxisLine(dc_.get(), o, 300);
    a->DrawTickMarks(dc_.get(), o, 0, 450);
    a->DrawLabels(dc_.get(), o, 0, 450);
    a->DrawTitle(dc_.get(), o, 450);
    a->DrawGrid(dc_.get(), o, 0, 100, 300);
    a->Draw(dc_.get(), o, 300, 0, 450);
    a->GetLabelPitch(dc_.get());
    EXPECT_EQ(dc_->GetPen().lopnStyle, pen.lopnStyle);
    EXPECT_EQ(dc_->GetPen().lopnColor, pen.lopnColor);
    EXPECT_EQ(dc_->GetPen().lopnWidth.x, pen.lopnWidth.x);
    EXPECT_STREQ(dc_->GetFont().lfFaceName, lf.lfFaceName);
    EXPECT_EQ(dc_->fontPixelHeight(), px);
    EXPECT_EQ(dc_->GetTextColor(), RGB(9, 8, 7));
    EXPECT_EQ(dc_->GetTextAlign(), TA_CENTER | TA_BASELINE);
    EXPECT_EQ(dc_->GetBkMode(), OPAQUE);
  }
}

}  // namespace
}  // namespace qx::chart
