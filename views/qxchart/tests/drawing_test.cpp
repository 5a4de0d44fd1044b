// The drawing space: the mapping on devices of any size, fonts scaled for panes and printers,
// exclusive-or and save-under acting pixel for pixel, and the drawing objects' records.
#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "qx/qt_app.h"
#include "qxchart/drawing.h"

namespace qx::chart {
namespace {

struct MapCase {
  const char* name;
  int width, height, dpi;
};

class MappingTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(MappingTest, CornersAndPixelOffsets) {
  const MapCase c = GetParam();
  ChartDC dc(QSize(c.width, c.height), c.dpi, c.dpi);
  SIZE size{};
  SetChartMapMode(dc, RECT{0, 0, c.width, c.height}, &size);
  EXPECT_EQ(size.cx, 800);
  EXPECT_EQ(size.cy, 600);
  POINT corners[] = {{0, 0}, {800, 600}, {800, 0}, {0, 600}};
  dc.LPtoDP(corners, 4);
  EXPECT_EQ(corners[0].x, 0);
  EXPECT_EQ(corners[0].y, c.height);  // bottom left
  EXPECT_EQ(corners[1].x, c.width);
  EXPECT_EQ(corners[1].y, 0);  // top right
  EXPECT_EQ(corners[2].y, c.height);
  EXPECT_EQ(corners[3].x, 0);
  // A pixel offset from the origin is the logical length of that many pixels (device y down).
  const POINT p = OffsetPointLogical(dc, POINT{0, 0}, SIZE{10, 10});
  EXPECT_EQ(p.x, std::lround(10 * 800.0 / c.width));
  EXPECT_EQ(p.y, std::lround(-10 * 600.0 / c.height));
  // Aspect is not kept: a logical square is as wide and as high as the device's proportions.
  POINT back = {c.width / 2, c.height / 2};
  dc.DPtoLP(&back, 1);
  EXPECT_NEAR(back.x, 400, 1);
  EXPECT_NEAR(back.y, 300, 1);
}

INSTANTIATE_TEST_SUITE_P(Devices, MappingTest,
                         ::testing::Values(MapCase{"pane", 800, 600, 96}, MapCase{"full_hd", 1920, 1080, 96},
                                           MapCase{"small", 100, 50, 96}, MapCase{"page600dpi", 7016, 4960, 600}),
                         [](const auto& info) { return std::string(info.param.name); });

class FontScaleTest : public ::testing::Test {
 protected:
  void SetUp() override { setTextMetrics(&fixed_); }
  void TearDown() override {
    setTextMetrics(nullptr);
    SetScreenOutput(true);
  }
  FixedTextMetrics fixed_;
};

TEST_F(FontScaleTest, ScreenFontIsItsSizeInPixelsOnAnyPane) {
  for (int h : {200, 300, 600, 1080, 2000}) {
    ChartDC dc(QSize(1920, h), 96, 96);
    SetChartMapMode(dc, RECT{0, 0, 1920, h});
    CGrFont font("Arial", 14);
    GetFontForDC(&dc, font);
    dc.SelectObject(font);
    EXPECT_EQ(dc.fontPixelHeight(), 14) << h;
    EXPECT_EQ(font.GetLogFont().lfHeight, static_cast<LONG>(14 * (600.0 / h))) << h;  // truncated
    EXPECT_NEAR(GetTextHeight(dc, "9") * std::fabs(dc.scaleY()), 14, 1.5) << h;
  }
}

TEST_F(FontScaleTest, PrinterFontKeepsItsScreenProportion) {
  SetScreenOutput(false);
  ChartDC dc(QSize(7016, 4960), 600, 600);  // A4 landscape at 600 dpi
  SetChartMapMode(dc, RECT{0, 0, 7016, 4960});
  CGrFont font("Arial", 14);
  GetFontForDC(&dc, font);
  dc.SelectObject(font);
  // About 14 screen pixels at the printer's resolution (14 x 600 / 96).
  EXPECT_NEAR(dc.fontPixelHeight(), 14 * 600 / 96, 12);
  // Without a context the font stays as it is.
  CGrFont other("Arial", 14);
  EXPECT_EQ(&GetFontForDC(nullptr, other), &other);
  EXPECT_EQ(other.GetScale(), 1.0);
}

TEST_F(FontScaleTest, RescaleIsIdleWithinATenth) {
  ChartDC dc(QSize(800, 590), 96, 96);  // scale 1.017: within 0.1 of 1
  SetChartMapMode(dc, RECT{0, 0, 800, 590});
  CGrFont font("Arial", 14);
  const int made = font.createCount();
  for (int i = 0; i < 10; ++i) GetFontForDC(&dc, font);
  EXPECT_EQ(font.createCount(), made);
  EXPECT_EQ(font.GetScale(), 1.0);
  font.Rescale(1.2);
  EXPECT_EQ(font.createCount(), made + 1);
  EXPECT_EQ(font.GetLogFont().lfHeight, 16);  // 14 x 1.2 truncated
}

TEST(GrFontTest, RecordRules) {
  CGrFont def;
  EXPECT_STREQ(def.GetLogFont().lfFaceName, "MS Sans Serif");
  EXPECT_EQ(def.GetLogFont().lfCharSet, RUSSIAN_CHARSET);
  EXPECT_EQ(def.GetLogFont().lfOutPrecision, OUT_TT_ONLY_PRECIS);
  const std::string longFace(40, 'F');
  CGrFont cut(longFace.c_str(), 9);
  EXPECT_EQ(std::strlen(cut.GetLogFont().lfFaceName), 31u);
  // A Cyrillic face of 32 bytes keeps 15 whole letters (30 bytes), never half of the 16th; as
  // does a record handed in whole.
  const std::string cyrillic = "\xD0\xA8\xD1\x80\xD0\xB8\xD1\x84\xD1\x82\xD0\x90\xD0\x91\xD0\x92"
                               "\xD0\x93\xD0\x94\xD0\x95\xD0\x96\xD0\x97\xD0\x98\xD0\x99\xD0\x9A";
  ASSERT_EQ(cyrillic.size(), 32u);
  CGrFont cyr(cyrillic.c_str(), 9);
  EXPECT_EQ(cyr.GetLogFont().lfFaceName, cyrillic.substr(0, 30));
  LOGFONTA whole = cyr.GetLogFont();
  std::memcpy(whole.lfFaceName, cyrillic.data(), LF_FACESIZE);  // no terminator
  cyr.SetLogFont(whole);
  EXPECT_EQ(cyr.GetLogFont().lfFaceName, cyrillic.substr(0, 30));
  CGrFont f("Arial", 15, 0x123456, true, true, false, true, 270);
  EXPECT_EQ(f.GetLogFont().lfEscapement, 2700);
  EXPECT_EQ(f.GetLogFont().lfOrientation, 2700);
  EXPECT_EQ(f.GetLogFont().lfWeight, FW_BOLD);
  f.Rescale(2.0);
  EXPECT_EQ(f.GetLogFont().lfHeight, 30);
  CGrFont copy;
  copy = f;  // size = height / scale
  EXPECT_EQ(copy.GetSize(), 15);
  EXPECT_EQ(copy.GetScale(), 2.0);
  EXPECT_EQ(copy.GetLogFont().lfHeight, 30);
  EXPECT_EQ(copy.GetColor(), 0x123456u);
  EXPECT_EQ(copy.GetLogFont().lfEscapement, 2700);
  EXPECT_TRUE(copy.GetLogFont().lfItalic && copy.GetLogFont().lfStrikeOut && !copy.GetLogFont().lfUnderline);
  const CGrFont& self = copy;
  copy = self;  // self-assignment does nothing
  EXPECT_EQ(copy.GetSize(), 15);
  f.SetSize(10);
  EXPECT_EQ(f.GetLogFont().lfHeight, 20);
  EXPECT_EQ(drawnFace("Arial"), "Liberation Sans");
  EXPECT_EQ(drawnFace("Microsoft Sans Serif"), "Liberation Sans");
  EXPECT_EQ(drawnFace("Courier New"), "Courier New");
}

QImage patterned(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x * 7) & 0xFF, (y * 5) & 0xFF, (x ^ y) & 0xFF));
  return img;
}

TEST(OverlayTest, ExclusiveOrLineDrawnTwiceLeavesTheImage) {
  QImage img = patterned(200, 150);
  const QImage before = img.copy();
  {
    ChartDC dc(&img);
    SetChartMapMode(dc, RECT{0, 0, 200, 150});
    dc.SelectObject(CGrPen(3, RGB(255, 0, 0)));
    dc.SetROP2(R2_XORPEN);
    dc.MoveTo(10, 20);
    dc.LineTo(700, 550);
    dc.painter()->end();
  }
  EXPECT_NE(img, before);
  {
    ChartDC dc(&img);
    SetChartMapMode(dc, RECT{0, 0, 200, 150});
    dc.SelectObject(CGrPen(3, RGB(255, 0, 0)));
    dc.SetROP2(R2_XORPEN);
    dc.MoveTo(10, 20);
    dc.LineTo(700, 550);
  }
  EXPECT_EQ(std::memcmp(img.constBits(), before.constBits(), static_cast<size_t>(img.sizeInBytes())), 0);
}

TEST(OverlayTest, SaveUnderRestoresPixelForPixel) {
  QImage screen = patterned(320, 240);
  const QImage before = screen.copy();
  QImage under(320, 240, QImage::Format_RGB32);
  {
    ChartDC dc(&screen);
    ChartDC save(&under);
    SetChartMapMode(dc, RECT{0, 0, 320, 240});
    SetChartMapMode(save, RECT{0, 0, 320, 240});
    ASSERT_TRUE(save.BitBlt(100, 100, 200, 150, dc, 100, 100));  // save the screen under the box
    dc.SelectObject(CGrBrush(RGB(0, 0, 255)));
    dc.SelectObject(CGrPen(1, RGB(255, 255, 0)));
    dc.Rectangle(100, 250, 300, 100);
    dc.SetBkMode(OPAQUE);
    dc.TextOut(110, 240, "label");
  }
  EXPECT_NE(screen, before);
  {
    ChartDC dc(&screen);
    ChartDC save(&under);
    SetChartMapMode(dc, RECT{0, 0, 320, 240});
    SetChartMapMode(save, RECT{0, 0, 320, 240});
    dc.BitBlt(100, 100, 200, 150, save, 100, 100);
  }
  EXPECT_EQ(std::memcmp(screen.constBits(), before.constBits(), static_cast<size_t>(screen.sizeInBytes())), 0);
}

TEST(TextTest, TextOnAWideLowPaneKeepsItsHeight) {
  QImage img(1920, 300, QImage::Format_RGB32);
  img.fill(Qt::white);
  {
    ChartDC dc(&img);
    SetChartMapMode(dc, RECT{0, 0, 1920, 300});
    CGrFont font("Arial", 14);
    GetFontForDC(&dc, font);
    dc.SelectObject(font);
    dc.SetTextColor(0);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextAlign(TA_LEFT | TA_TOP);
    dc.TextOut(100, 500, "HEH");
  }
  int top = img.height(), bottom = -1, left = img.width(), right = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 128) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x);
        right = std::max(right, x);
      }
  ASSERT_GE(bottom, 0);
  // Capitals of a 14-pixel font: about 10 pixels high, not stretched by the 2.4 x 0.5 mapping.
  EXPECT_GE(bottom - top + 1, 8);
  EXPECT_LE(bottom - top + 1, 14);
  EXPECT_LE(right - left + 1, 40);
  EXPECT_NEAR(top, 50, 5);  // logical 500 of 600 is device row 50, where the cell starts
}

// The extents kept between measurements belong to their font: one text measured in fonts taken
// in turn (sizes, a bold face, an equal font made anew) is each time the Qt metrics' own extent.
TEST(TextTest, KeptExtentsFollowTheirFont) {
  ChartDC dc(QSize(800, 600), 96, 96);
  QFont small("Arial"), large("Arial"), bold("Arial");
  small.setPixelSize(10);
  large.setPixelSize(31);
  bold.setPixelSize(10);
  bold.setBold(true);
  QFont smallAgain("Arial");
  smallAgain.setPixelSize(10);
  const QString text = QStringLiteral("W 1234.5 Hz");
  for (int round = 0; round < 3; ++round)
    for (const QFont* f : {&small, &large, &small, &bold, &large, &smallAgain, &bold}) {
      const QFontMetrics fm(*f);
      const SIZE got = dc.GetTextExtent(*f, text);
      EXPECT_EQ(got.cx, fm.horizontalAdvance(text)) << f->key().toStdString() << ", round " << round;
      EXPECT_EQ(got.cy, fm.height()) << f->key().toStdString() << ", round " << round;
    }
}

TEST(SaveRestoreTest, RestoreDCBringsBackEverySelection) {
  ChartDC dc(QSize(100, 100), 96, 96);
  const int level = dc.SaveDC();
  SetChartMapMode(dc, RECT{0, 0, 100, 100});
  dc.SelectObject(CGrPen(2, RGB(1, 2, 3), PS_DASH));
  dc.SetTextColor(0x00FF00);
  dc.SetROP2(R2_XORPEN);
  dc.SetTextAlign(TA_RIGHT | TA_BOTTOM);
  EXPECT_TRUE(dc.RestoreDC(level));
  EXPECT_EQ(dc.GetMapMode(), MM_TEXT);
  EXPECT_EQ(dc.GetPen().lopnStyle, PS_SOLID);
  EXPECT_EQ(dc.GetTextColor(), 0u);
  EXPECT_EQ(dc.GetROP2(), R2_COPYPEN);
  EXPECT_EQ(dc.GetTextAlign(), TA_LEFT | TA_TOP);
  EXPECT_FALSE(dc.RestoreDC(1));
}

// Vertical solid segments are bars of the pen's width; on an image with one clip rectangle they
// are written straight into its pixels, under a clip of two rectangles through the painter: both
// give the same pixels, ends, edges and clipping included.
TEST(OverlayTest, VerticalSegmentsWrittenDirectlyMatchThePainter) {
  const POINT ends[] = {{10, 20}, {10, 120}, {40, 130}, {40, 5}, {-1, 50}, {-1, 90}, {199, 0},
                        {199, 149}, {60, -30}, {60, 400}, {90, 70}, {90, 70}, {120, 10}, {120, 140}};
  const QRect left(0, 0, 70, 150), right(80, 20, 120, 100);
  for (const int width : {1, 2, 3, 5}) {
    QImage painted = patterned(200, 150), direct = painted.copy();
    {
      ChartDC dc(&painted);
      SetChartMapMode(dc, RECT{0, 0, 200, 150});
      dc.painter()->setClipRegion(QRegion(left) + QRegion(right));
      ASSERT_FALSE(dc.DirectPixels(QColor(Qt::red), nullptr));
      dc.SelectObject(CGrPen(width, RGB(255, 0, 0)));
      ASSERT_TRUE(dc.PolySegments(ends, 7));
    }
    for (const QRect& part : {left, right}) {
      ChartDC dc(&direct);
      SetChartMapMode(dc, RECT{0, 0, 200, 150});
      dc.painter()->setClipRect(part);
      QRect box;
      ASSERT_TRUE(dc.DirectPixels(QColor(Qt::red), &box));
      EXPECT_EQ(box, part);
      dc.SelectObject(CGrPen(width, RGB(255, 0, 0)));
      ASSERT_TRUE(dc.PolySegments(ends, 7));
    }
    EXPECT_NE(painted, patterned(200, 150)) << width;
    EXPECT_EQ(std::memcmp(painted.constBits(), direct.constBits(), static_cast<size_t>(painted.sizeInBytes())), 0)
        << "pen width " << width;
  }
}

// One-pixel polylines written into the image match the painter's pixel for pixel: random
// polylines of long and short, steep and flat segments, turning back, repeated points, closed
// ones and ends far outside, with and without a clip rectangle.
TEST(OverlayTest, PolylinesWrittenDirectlyMatchThePainter) {
  std::mt19937 random(108);
  // 0: on the image widened by a pixel, 1: far outside, 2: up to 30 pixels outside.
  auto coordinate = [&](int size, int kind) {
    switch (kind) {
      case 0: return std::uniform_int_distribution<int>(-1, size + 1)(random);
      case 1: return std::uniform_int_distribution<int>(-5000000, 5000000)(random);
      default: return std::uniform_int_distribution<int>(-30, size + 30)(random);
    }
  };
  const QRect clips[] = {QRect(), QRect(20, 10, 150, 100)};
  for (int round = 0; round < 600; ++round) {
    const int count = std::uniform_int_distribution<int>(2, 40)(random);
    const int kind = round % 5;
    std::vector<POINT> line;
    for (int i = 0; i < count; ++i) {
      if (kind >= 3 && !line.empty()) {
        // Small steps and zigzags along the columns, as a graph's middles go.
        const int step = kind == 3 ? std::uniform_int_distribution<int>(-3, 3)(random) : 1;
        line.push_back(POINT{std::clamp<LONG>(line.back().x + step, 0, 199), coordinate(150, 0)});
      } else {
        line.push_back(POINT{coordinate(200, kind == 1 && i % 3 == 0 ? 1 : kind), coordinate(150, kind)});
      }
      if (i > 0 && std::uniform_int_distribution<int>(0, 9)(random) == 0) line.push_back(line.back());
    }
    if (round % 7 == 0) line.push_back(line.front());
    const QRect clip = clips[round % 2];
    QImage painted = patterned(200, 150), direct = painted.copy();
    {
      QPainter p(&painted);
      if (!clip.isNull()) p.setClipRect(clip);
      p.setPen(QPen(QColor(255, 0, 0), 1, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
      std::vector<QPoint> q;
      for (const POINT& pt : line) q.emplace_back(pt.x, pt.y);
      p.drawPolyline(q.data(), static_cast<int>(q.size()));
    }
    {
      ChartDC dc(&direct);
      if (!clip.isNull()) dc.painter()->setClipRect(clip);
      ASSERT_TRUE(dc.DirectPixels(QColor(Qt::red), nullptr));
      dc.SelectObject(CGrPen(1, RGB(255, 0, 0)));
      ASSERT_TRUE(dc.Polyline(line.data(), static_cast<int>(line.size())));
    }
    ASSERT_EQ(std::memcmp(painted.constBits(), direct.constBits(), static_cast<size_t>(painted.sizeInBytes())), 0)
        << "round " << round;
  }
}

// Logical points map to device pixels rounded half away from zero, on any scale.
TEST(MappingTest, DevicePointsRoundHalfAwayFromZero) {
  for (const QSize size : {QSize(1237, 613), QSize(1600, 1200), QSize(333, 90)}) {
    ChartDC dc(size, 96, 96);
    SetChartMapMode(dc, RECT{0, 0, size.width(), size.height()});
    for (int v = -3000; v <= 3000; ++v) {
      const POINT p = dc.toDevice(v, v);
      const POINT o = dc.toDevice(0, 0);
      ASSERT_EQ(p.x - o.x, std::lround(v * dc.scaleX())) << v;
      ASSERT_EQ(p.y - o.y, std::lround(v * dc.scaleY())) << v;
    }
  }
}

// A thin solid polyline leaves out repeated points and the inner points of straight horizontal
// and vertical runs: the pixels are those of the painter given every point, on a 1:1 space and
// on one that folds several logical columns into a pixel, in colour and in exclusive-or.
TEST(OverlayTest, ThinPolylineCoversThePixelsOfEveryPoint) {
  std::vector<POINT> pts;
  for (int x = 0; x < 400; ++x) {
    const int y = x < 120 ? 50 : x < 200 ? 50 + (x % 7 == 0 ? 30 : 0) : x < 260 ? 90 : 90 - (x % 3);
    pts.push_back({x / 2, y});
    if (x % 11 == 0) pts.push_back({x / 2, y});
    if (x == 300) pts.push_back({x / 2, 140}), pts.push_back({x / 2, 10}), pts.push_back({x / 2, 60});
  }
  for (const int mappedWidth : {200, 330})
    for (const int width : {1, 3})
      for (const int rop : {R2_COPYPEN, R2_XORPEN}) {
        QImage ours = patterned(200, 150), painter = ours.copy();
        QPen pen;
        {
          ChartDC dc(&ours);
          SetChartMapMode(dc, RECT{0, 0, mappedWidth, 150});
          dc.SetROP2(rop);
          dc.SelectObject(CGrPen(width, RGB(255, 0, 0)));
          ASSERT_TRUE(dc.Polyline(pts.data(), static_cast<int>(pts.size())));
        }
        {
          // The pen the context strokes with (a one-pixel line may go straight into the image).
          QImage scratch(200, 150, QImage::Format_RGB32);
          ChartDC dc(&scratch);
          SetChartMapMode(dc, RECT{0, 0, mappedWidth, 150});
          dc.SelectObject(CGrPen(width, RGB(255, 0, 0)));
          dc.MoveTo(0, 0);
          dc.LineTo(1, 1);
          pen = dc.painter()->pen();
        }
        {
          ChartDC dc(&painter);
          SetChartMapMode(dc, RECT{0, 0, mappedWidth, 150});
          std::vector<QPoint> all;
          for (const POINT& p : pts) {
            const POINT d = dc.toDevice(p.x, p.y);
            all.emplace_back(d.x, d.y);
          }
          dc.painter()->setCompositionMode(rop == R2_XORPEN ? QPainter::RasterOp_SourceXorDestination
                                                            : QPainter::CompositionMode_SourceOver);
          dc.painter()->setPen(pen);
          dc.painter()->drawPolyline(all.data(), static_cast<int>(all.size()));
        }
        EXPECT_NE(ours, patterned(200, 150));
        EXPECT_EQ(ours, painter) << "mapped width " << mappedWidth << ", pen " << width << ", rop " << rop;
      }
}

// A line of 64 to 300 points, mostly on the grid in column order as a graph's middles go, with
// flat stretches; coordinate(kind) gives a coordinate of one of four kinds.
template <class Random, class Coordinate>
std::vector<POINT> RandomGraphLine(Random& random, Coordinate& coordinate) {
  std::vector<POINT> line;
  const int count = std::uniform_int_distribution<int>(64, 300)(random);
  for (int i = 0; i < count; ++i) {
    const int kind = std::uniform_int_distribution<int>(0, 9)(random);
    if (kind < 7 && !line.empty())
      line.push_back({(line.back().x + 1) % 1024, kind < 3 ? line.back().y : coordinate(0)});
    else
      line.push_back({coordinate(kind % 4), coordinate((kind + i) % 4)});
  }
  return line;
}

// Long polylines (their device points looked up for the chart's logical grid) map each point as
// toDevice does: the same pixels as the points mapped one by one and drawn on the device's own
// space, on scaled spaces, one changed between two lines of the same context, with points on the
// grid, below it, beyond it and far outside, in colour and in exclusive-or.
TEST(OverlayTest, LongPolylinesMapEveryPointAsToDevice) {
  std::mt19937 random(4051);
  struct Space {
    RECT first, second;
  };
  // Scales below 1.5, where a one-pixel logical pen stays one pixel wide.
  const Space spaces[] = {{RECT{0, 0, 739, 297}, RECT{0, 0, 200, 150}},
                          {RECT{13, 5, 180, 140}, RECT{0, 0, 1100, 800}}};
  auto coordinate = [&](int kind) {
    switch (kind) {
      case 0: return std::uniform_int_distribution<int>(0, 1023)(random);
      case 1: return std::uniform_int_distribution<int>(-40, 0)(random);
      case 2: return std::uniform_int_distribution<int>(1020, 1400)(random);
      default: return std::uniform_int_distribution<int>(-3000000, 3000000)(random);
    }
  };
  for (int round = 0; round < 24; ++round) {
    const Space& space = spaces[round % 2];
    const int rop = round % 4 == 3 ? R2_XORPEN : R2_COPYPEN;
    std::vector<POINT> lines[2];
    for (std::vector<POINT>& line : lines) line = RandomGraphLine(random, coordinate);
    QImage ours = patterned(200, 150), mapped = ours.copy();
    {
      ChartDC dc(&ours);
      dc.SetROP2(rop);
      dc.SelectObject(CGrPen(1, RGB(255, 0, 0)));
      SetChartMapMode(dc, space.first);
      ASSERT_TRUE(dc.Polyline(lines[0].data(), static_cast<int>(lines[0].size())));
      SetChartMapMode(dc, space.second);
      ASSERT_TRUE(dc.Polyline(lines[1].data(), static_cast<int>(lines[1].size())));
    }
    {
      ChartDC device(&mapped);
      device.SetROP2(rop);
      device.SelectObject(CGrPen(1, RGB(255, 0, 0)));
      for (int k = 0; k < 2; ++k) {
        QImage scratch(1, 1, QImage::Format_RGB32);
        ChartDC logical(&scratch);
        SetChartMapMode(logical, k == 0 ? space.first : space.second);
        std::vector<POINT> points;
        for (const POINT& p : lines[k]) points.push_back(logical.toDevice(p.x, p.y));
        ASSERT_TRUE(device.Polyline(points.data(), static_cast<int>(points.size())));
      }
    }
    EXPECT_NE(ours, patterned(200, 150)) << "round " << round;
    EXPECT_EQ(ours, mapped) << "round " << round << ", rop " << rop;
  }
}

// A thin polyline whose straight runs reach beyond the device draws the pixels of the painter
// given every point: long lines on scaled spaces, mostly in column order with flat stretches,
// some points up to thousands of pixels off the device.
TEST(OverlayTest, ThinPolylineOffTheDeviceCoversThePixelsOfEveryPoint) {
  std::mt19937 random(4051);
  const RECT spaces[] = {RECT{0, 0, 739, 297}, RECT{13, 5, 180, 140}};
  auto coordinate = [&](int kind) {
    switch (kind) {
      case 0: return std::uniform_int_distribution<int>(0, 1023)(random);
      case 1: return std::uniform_int_distribution<int>(-40, 0)(random);
      case 2: return std::uniform_int_distribution<int>(1020, 1400)(random);
      default: return std::uniform_int_distribution<int>(-300, 3000)(random);
    }
  };
  for (int round = 0; round < 120; ++round) {
    const std::vector<POINT> line = RandomGraphLine(random, coordinate);
    QImage ours = patterned(200, 150), painter = ours.copy();
    {
      ChartDC dc(&ours);
      dc.SelectObject(CGrPen(1, RGB(255, 0, 0)));
      SetChartMapMode(dc, spaces[round % 2]);
      ASSERT_TRUE(dc.Polyline(line.data(), static_cast<int>(line.size())));
    }
    {
      ChartDC dc(&painter);
      SetChartMapMode(dc, spaces[round % 2]);
      std::vector<QPoint> all;
      for (const POINT& p : line) {
        const POINT d = dc.toDevice(p.x, p.y);
        all.emplace_back(d.x, d.y);
      }
      dc.painter()->setPen(QPen(QColor(255, 0, 0), 1, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
      dc.painter()->drawPolyline(all.data(), static_cast<int>(all.size()));
    }
    ASSERT_EQ(ours, painter) << "round " << round;
  }
}

TEST(TouchedTest, DrawingRecordsTheDeviceRectangleItTouched) {
  QImage img(200, 100, QImage::Format_RGB32);
  img.fill(Qt::white);
  ChartDC dc(&img);
  EXPECT_TRUE(dc.TakeTouched().isEmpty());
  dc.MoveTo(10, 20);
  EXPECT_TRUE(dc.TakeTouched().isEmpty());  // a move draws nothing
  dc.LineTo(10, 60);
  const QRect line = dc.TakeTouched();
  EXPECT_TRUE(line.contains(QRect(10, 20, 1, 41)));
  EXPECT_LE(line.width(), 4);
  EXPECT_TRUE(dc.TakeTouched().isEmpty());
  dc.FillSolidRect(RECT{100, 10, 120, 30}, 0);
  dc.TextOut(150, 50, QStringLiteral("x"));
  const QRect both = dc.TakeTouched();
  EXPECT_TRUE(both.contains(QRect(100, 10, 20, 20)));
  EXPECT_TRUE(both.contains(QPoint(150, 50)));
}

}  // namespace
}  // namespace qx::chart

namespace qx::chart {
namespace {

// Lines toward points far outside the device (values far beyond a view place them near the ends
// of the int range) draw the pixels of the same lines toward near points in their direction.
TEST(FarLineTest, LinesBeyondTheDeviceKeepTheirDirection) {
  enum Kind { kLineTo, kPolyline, kSegments };
  struct Direction {
    int dx, dy;
  };
  const Direction directions[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  // Logical 800 x 600 over as many pixels, over a quarter of them and over three times as many.
  for (const QSize device : {QSize(800, 600), QSize(200, 150), QSize(2400, 1800)}) {
    for (const int width : {1, 3}) {
      for (const Kind kind : {kLineTo, kPolyline, kSegments}) {
        for (const Direction d : directions) {
          // Three sides of a square of side `side` with a corner in the middle of the chart: one
          // comes into the device to the corner, one leaves it, one lies beyond it.
          auto draw = [&](int side) {
            QImage image(device, QImage::Format_RGB32);
            image.fill(Qt::white);
            ChartDC dc(&image);
            SetChartMapMode(dc, RECT{0, 0, device.width(), device.height()});
            dc.SelectObject(CGrPen(width, RGB(255, 0, 0)));
            const POINT from{400, 300}, to{400 + d.dx * side, 300 + d.dy * side};
            const POINT beyond{to.x - d.dy * side, to.y + d.dx * side}, back{400 - d.dy * side, 300 + d.dx * side};
            const POINT square[] = {back, from, to, beyond};
            const POINT sides[] = {back, from, from, to, to, beyond};
            if (kind == kLineTo) {
              dc.MoveTo(back.x, back.y);
              for (int i = 1; i < 4; ++i) EXPECT_TRUE(dc.LineTo(square[i].x, square[i].y));
            } else if (kind == kPolyline) {
              EXPECT_TRUE(dc.Polyline(square, 4));
            } else {
              EXPECT_TRUE(dc.PolySegments(sides, 3));
            }
            EXPECT_TRUE(dc.TakeTouched().intersects(image.rect()));
            return image;
          };
          EXPECT_TRUE(draw(20000) == draw(1000000000))
              << device.width() << " pen " << width << " kind " << kind << " direction " << d.dx << ", " << d.dy;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qx::chart
