// The trend graphs over real families of every format: columns and neighbours, the screen
// columns and their regression line, the drawing (bars, clipped segments and polyline, level,
// approximation and prognosis lines), the values read at a column, and bad samples.
#include <algorithm>
#include <cmath>
#include <limits>

#include "enginefixture.h"

namespace curveview::test {
namespace {

constexpr TColor kBlue = 0xFF0000;  // the default trend pen
constexpr TColor kGrey = 0xC0C0C0;  // the default background

class CurveViewGraph : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(ts::liveObjectCount(), 0) << "trend objects leaked"; }

  // A format 1/2 trend of (argument, value) points on the standard scene, its columns built.
  TgrGraph* build(Scene& scene, const std::vector<std::pair<float, float>>& points) {
    std::vector<tData1_2> recs;
    for (auto [a, v] : points) recs.push_back({v, a});
    scene.valueAxis();
    TgrGraph* g = scene.add(trend12(tagOf(1), recs));
    EXPECT_EQ(g->BuildColumns(), kStateComputed);
    return g;
  }
  static int columnsAt(const QImage& image, int y, TColor colour) {
    int n = 0;
    for (int x = 0; x < 800; ++x)
      n += qx::chart::toColorRef(image.pixelColor(x, 600 - y)) == static_cast<COLORREF>(colour);
    return n;
  }
};

TEST_F(CurveViewGraph, NeighboursAndColumns) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> points;
    int columns;
    bool left, right;
    float leftArg, rightArg;
  } cases[] = {
      {"all before the view", {{-30, 1}, {-20, 2}, {-10, 3}}, 0, false, false, 0, 0},
      {"both sides, none inside", {{-50, 200}, {650, 200}}, 0, true, true, -50, 650},
      {"inside with neighbours", {{-9, 1}, {-5, 1}, {10, 5}, {20, 6}, {610, 0}, {620, 0}}, 2, true, true, -5, 610},
      {"starts inside", {{0, 1}, {600, 2}}, 2, false, false, 0, 0},
      {"two in one column", {{10.2f, 50}, {10.7f, 150}, {20, 100}}, 2, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(makeFamily(1, 2), 1, 2);
    TgrGraph* g = build(scene, c.points);
    EXPECT_EQ(g->ColumnCount(), c.columns);
    EXPECT_EQ(g->HasLeftNeighbour(), c.left);
    EXPECT_EQ(g->HasRightNeighbour(), c.right);
    if (c.left) {
      EXPECT_EQ(g->LeftNeighbour().argument, c.leftArg);
    }
    if (c.right) {
      EXPECT_EQ(g->RightNeighbour().argument, c.rightArg);
    }
  }
  // Two points in one column: a bar between their values, the line through its middle.
  Scene scene(makeFamily(1, 2), 1, 2);
  TgrGraph* g = build(scene, {{10.2f, 50}, {10.7f, 150}, {20, 100}});
  const TScreenColumn& bar = g->Columns()[0];
  EXPECT_EQ(bar.x, 110);
  EXPECT_EQ(bar.yMin, 150);
  EXPECT_EQ(bar.yMax, 250);
  EXPECT_NEAR(g->Cells().At(110).argumentSum / g->Cells().At(110).count, 10.45, 1e-6);
  Page page;
  drawOn(page.image(), [&](TCanvas& canvas) { g->Draw(canvas, scene.pict.screenAttr, true); });
  EXPECT_EQ(g->state, kStateDrawn);
  EXPECT_EQ(page.at(110, 160), kBlue);
  EXPECT_EQ(page.at(110, 240), kBlue);
  EXPECT_EQ(page.at(115, 200), kBlue);  // the line from (110, 200) to (120, 200)
  EXPECT_EQ(page.at(110, 260), kGrey);
  // Columns are bridged, the least-squares line runs through the column middles.
  EXPECT_DOUBLE_EQ(g->Slope(), 0.0);
  EXPECT_DOUBLE_EQ(g->Intercept(), 200.0);
}

TEST_F(CurveViewGraph, TheWalkStartsAtTheViewAndStopsPastIt) {
  // Many points before the view: the binary search finds the same neighbours and columns as a
  // walk from the first point.
  std::vector<std::pair<float, float>> points;
  for (int i = 0; i < 6000; ++i) points.push_back({-5000.0f + i * 1.25f, static_cast<float>(i % 400)});
  Scene scene(makeFamily(1, 2), 1, 2);
  scene.pict.ArgumentAxis()->displayedMin = 1000;
  scene.pict.ArgumentAxis()->displayedMax = 1600;
  TgrGraph* g = build(scene, points);
  int expectedColumns = 0, firstIn = -1, firstOut = -1;
  for (size_t i = 0; i < points.size(); ++i) {
    if (points[i].first > 1600) {
      firstOut = static_cast<int>(i);
      break;
    }
    if (points[i].first >= 1000) {
      if (firstIn < 0) firstIn = static_cast<int>(i);
      ++expectedColumns;
    }
  }
  ASSERT_GT(firstIn, 0);
  EXPECT_EQ(g->LeftNeighbour().argument, points[static_cast<size_t>(firstIn - 1)].first);
  EXPECT_EQ(g->RightNeighbour().argument, points[static_cast<size_t>(firstOut)].first);
  // 1.25 units a point: 4 points in 5 columns.
  EXPECT_EQ(g->ColumnCount(), 481);
  int counted = 0;
  for (int x = 0; x < kColumnCount; ++x) counted += g->Cells().At(x).count;
  EXPECT_EQ(counted, expectedColumns);
  // The view range of the graph: over the points in the argument view only.
  double lo = 0, hi = 0;
  ASSERT_TRUE(g->ViewRange(&lo, &hi));
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 399);
  ASSERT_TRUE(g->DataRange(&lo, &hi));
  EXPECT_EQ(hi, 399);
}

// The data range of a format-2 trend (taken from the raw extremes where the scale allows) is the
// range of its converted values: rising, falling and flat scales, a huge one, one that is not a
// number.
// A trend of the unit without samples (no data in the period) leaves the data range to the
// trends that have some: the axis does not reach down to 0 for it.
TEST_F(CurveViewGraph, TrendWithoutSamplesLeavesTheDataRangeAlone) {
  for (const bool emptyFirst : {true, false}) {
    SCOPED_TRACE(emptyFirst);
    Scene scene(makeFamily(1, 2), 1, 2);
    scene.valueAxis();
    const std::vector<tData1_2> speed = {{1490, 1}, {1510, 2}, {1500, 3}};
    if (emptyFirst) scene.add(trend12(tagOf(1), {}));
    scene.add(trend12(tagOf(2), speed));
    if (!emptyFirst) scene.add(trend12(tagOf(3), {}));
    TgrAxe* a = scene.pict.ValueAxis(0);
    a->CollectDataRange();
    EXPECT_EQ(a->dataMin, 1490);
    EXPECT_EQ(a->dataMax, 1510);
  }
  // Only trends without samples: the empty range as before.
  Scene scene(makeFamily(1, 2), 1, 2);
  scene.valueAxis();
  scene.add(trend12(tagOf(1), {}));
  TgrAxe* a = scene.pict.ValueAxis(0);
  a->CollectDataRange();
  EXPECT_EQ(a->dataMin, 0);
  EXPECT_EQ(a->dataMax, kMinValueWidth);
}

TEST_F(CurveViewGraph, FormatTwoDataRangeIsThatOfTheValues) {
  struct Case {
    const char* name;
    float low, high;
  } cases[] = {{"rising", 0, 100},
               {"falling", 100, -20},
               {"flat", 7, 7},
               {"huge", -3e38f, 3e38f},
               {"infinite", 0, std::numeric_limits<float>::infinity()}};
  const std::vector<tData2> records = {{300, 1}, {65535, 2}, {12, 3}, {40000, 4}, {12, 5}, {0, 6}, {999, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(makeFamily(2, 2), 2, 2);
    scene.valueAxis();
    tTagHeader tag = tagOf(1);
    tag.fFloatMin = c.low;
    tag.fFloatMax = c.high;
    TgrGraph* g = scene.add(trend2(tag, records));
    bool any = false;
    double lo = 0, hi = 0;
    for (const tData2& r : records) {
      const double v = r.fData * g->valueScale + g->valueOffset;
      if (!std::isfinite(v)) continue;
      if (!any) lo = hi = v, any = true;
      lo = std::min(lo, v), hi = std::max(hi, v);
    }
    double mn = 0, mx = 0;
    ASSERT_EQ(g->DataRange(&mn, &mx), any);
    if (any) {
      EXPECT_EQ(mn, lo);
      EXPECT_EQ(mx, hi);
    }
  }
}

// The bars and lines written straight into the image are the painter's pixels: the same graph
// drawn once with a clip of two rectangles over the whole image (through the painter) and once
// without (into the pixels), on a page and on a wider image (two-pixel bars).
TEST_F(CurveViewGraph, DrawingIntoThePixelsMatchesThePainter) {
  std::vector<std::pair<float, float>> points;
  for (int i = 0; i < 5000; ++i)
    points.push_back({i * 0.12f, static_cast<float>(50 + 45 * std::sin(i * 0.013) + (i % 7) * 2)});
  Scene scene(makeFamily(1, 2), 1, 2);
  TgrGraph* g = build(scene, points);
  ASSERT_GT(g->ColumnCount(), 500);
  for (const QSize size : {QSize(800, 600), QSize(1600, 600)}) {
    QImage painted(size, QImage::Format_RGB32), direct(size, QImage::Format_RGB32);
    painted.fill(QColor(192, 192, 192));
    direct.fill(QColor(192, 192, 192));
    for (QImage* image : {&painted, &direct}) {
      qx::chart::ChartDC dc(image);
      Tpict::SetMapping(dc, RECT{0, 0, 800, 600});
      if (image == &painted) {
        const QRect top(0, 0, size.width(), size.height() / 2);
        dc.painter()->setClipRegion(QRegion(top) + QRegion(top.translated(0, size.height() / 2)));
      }
      TCanvas canvas(dc);
      g->state = kStateComputed;
      g->Draw(canvas, scene.pict.screenAttr, true);
    }
    QImage blank(size, QImage::Format_RGB32);
    blank.fill(QColor(192, 192, 192));
    EXPECT_NE(direct, blank) << size.width();
    EXPECT_EQ(painted, direct) << size.width();
  }
}

TEST_F(CurveViewGraph, ClippedSegments) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> points;
    std::vector<std::pair<int, int>> drawn, clear;
  } cases[] = {
      // Neighbours on both sides, none inside: one segment across the zone, cut at its edges.
      {"across", {{-50, 200}, {650, 200}}, {{101, 300}, {400, 300}, {699, 300}}, {{90, 300}, {710, 300}}},
      // From below the zone to above it between two columns: the part inside the zone.
      {"jump", {{100, -300}, {300, 700}}, {{300, 300}, {270, 150}, {330, 450}}, {{200, 300}, {400, 300}}},
      // To a neighbour far below the values (placed at the end of the positions): straight down
      // from the last column to the zone's bottom.
      {"far below", {{10, 200}, {20, 200}, {650, -3e38f}}, {{120, 250}, {120, 150}, {120, 101}}, {{125, 200}, {115, 150}}},
      // Before the view only: nothing.
      {"before", {{-30, 100}, {-20, 200}}, {}, {{100, 200}, {400, 300}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(makeFamily(1, 2), 1, 2);
    TgrGraph* g = build(scene, c.points);
    Page page;
    drawOn(page.image(), [&](TCanvas& canvas) { g->Draw(canvas, scene.pict.screenAttr, true); });
    for (auto [x, y] : c.drawn) EXPECT_EQ(page.at(x, y), kBlue) << x << "," << y;
    for (auto [x, y] : c.clear) EXPECT_EQ(page.at(x, y), kGrey) << x << "," << y;
    // Nothing is drawn outside the zone.
    for (int y : {50, 99, 501, 550}) EXPECT_EQ(columnsAt(page.image(), y, kBlue), 0) << y;
  }
}

TEST_F(CurveViewGraph, ActiveGraphLinesEraseAndRedraw) {
  Scene scene(makeFamily(1, 2), 1, 2);
  tTagHeader tag = tagOf(7);
  tag.fields = E_TAGHEADER_FIELD_WARNING_LEVEL_HIGH | E_TAGHEADER_FIELD_ALARM_LEVEL_HIGH |
               E_TAGHEADER_FIELD_WARNING_LEVEL_LOW;
  tag.fWarningLevelHigh = 300;
  tag.fAlarmLevelHigh = 350;
  tag.fWarningLevelLow = 20;
  std::vector<tData1_2> recs;
  for (int i = 0; i <= 50; ++i) recs.push_back({static_cast<float>(100 + 2 * i + (i % 3) * 10), i * 8.0f});
  scene.valueAxis();
  TgrGraph* g = scene.add(trend12(tag, recs));
  // Two upper levels: the alarm high is the upper level; the warning low the lower one.
  EXPECT_EQ(g->upperLevel, 350);
  EXPECT_EQ(g->lowerLevel, 20);
  scene.pict.ValueAxis(0)->CollectDataRange();
  EXPECT_EQ(scene.pict.ValueAxis(0)->highestUpperLevel, 350);
  ASSERT_EQ(g->BuildColumns(), kStateComputed);
  scene.pict.SetActiveGraphField(g);
  scene.pict.params.showLevelLines = scene.pict.params.showApproximation = scene.pict.params.showPrognosis = true;
  scene.pict.screenAttr.prognosisPen.Style = 0;
  const TpictAttr& attr = scene.pict.screenAttr;
  auto near = [](Page& p, int x, int y, TColor c) {
    return p.at(x, y - 1) == c || p.at(x, y) == c || p.at(x, y + 1) == c;
  };

  Page page;
  const QImage background = page.image().copy();
  drawOn(page.image(), [&](TCanvas& canvas) { g->Draw(canvas, attr, true); });
  const QImage first = page.image().copy();
  // The level lines: exclusive-or with the background, at 300, 350 and 20 over the zone.
  const TColor level = (attr.levelPen.Color ^ attr.backColor) ^ kGrey;
  EXPECT_EQ(page.at(650, 400), level);
  EXPECT_EQ(page.at(650, 450), level);
  EXPECT_EQ(page.at(650, 120), level);
  EXPECT_EQ(page.at(50, 400), kGrey);
  // The prognosis line goes on from the last column to the zone's right edge.
  EXPECT_GT(g->Slope(), 0);
  const int yEnd = TruncToPos(g->Slope() * 690 + g->Intercept());
  EXPECT_TRUE(near(page, 690, yEnd, kBlue));

  drawOn(page.image(), [&](TCanvas& canvas) {
    g->DrawLevelLines(canvas, attr);
    g->DrawLevelLines(canvas, attr);
  });
  EXPECT_EQ(page.image(), first) << "drawing the level lines twice leaves the image as it was";

  drawOn(page.image(), [&](TCanvas& canvas) { g->Draw(canvas, attr, false); });
  EXPECT_EQ(page.image(), background) << "erasing leaves the background";
  drawOn(page.image(), [&](TCanvas& canvas) { g->Draw(canvas, attr, true); });
  EXPECT_EQ(page.image(), first) << "erasing and drawing again gives the first drawing";

  // Not the active graph: no level, approximation or prognosis line, and the thin pen.
  scene.pict.SetActiveGraphField(nullptr);
  Page plain;
  drawOn(plain.image(), [&](TCanvas& canvas) { g->Draw(canvas, attr, true); });
  EXPECT_EQ(plain.at(650, 400), kGrey);
  EXPECT_FALSE(near(plain, 690, yEnd, kBlue));
}

TEST_F(CurveViewGraph, LevelsOnOneRowDrawOneLine) {
  // A warning level equal to its alarm level, and a warning low a fraction of a unit from its
  // alarm low (the same row of the zone): one visible line each, removed again by a second drawing.
  Scene scene(makeFamily(1, 2), 1, 2);
  tTagHeader tag = tagOf(7);
  tag.fields = E_TAGHEADER_FIELD_WARNING_LEVEL_HIGH | E_TAGHEADER_FIELD_ALARM_LEVEL_HIGH |
               E_TAGHEADER_FIELD_WARNING_LEVEL_LOW | E_TAGHEADER_FIELD_ALARM_LEVEL_LOW;
  tag.fWarningLevelHigh = tag.fAlarmLevelHigh = 300;
  tag.fWarningLevelLow = 20.25f;
  tag.fAlarmLevelLow = 20;
  scene.valueAxis();
  TgrGraph* g = scene.add(trend12(tag, {{100, 0}, {200, 300}}));
  ASSERT_EQ(g->BuildColumns(), kStateComputed);
  scene.pict.SetActiveGraphField(g);
  scene.pict.params.showLevelLines = true;
  const TpictAttr& attr = scene.pict.screenAttr;
  const TColor level = (attr.levelPen.Color ^ attr.backColor) ^ kGrey;
  Page page;
  const QImage background = page.image().copy();
  drawOn(page.image(), [&](TCanvas& canvas) { g->DrawLevelLines(canvas, attr); });
  EXPECT_EQ(page.at(650, 400), level);
  EXPECT_EQ(page.at(650, 120), level);
  drawOn(page.image(), [&](TCanvas& canvas) { g->DrawLevelLines(canvas, attr); });
  EXPECT_EQ(page.image(), background);
}

TEST_F(CurveViewGraph, ClipLineToBand) {
  struct Case {
    const char* name;
    int x1, x2;
    double slope, intercept;
    bool drawn;
    int cx1, cy1, cx2, cy2;
  } cases[] = {
      {"inside", 100, 700, 0.5, 100, true, 100, 150, 700, 450},
      {"rising, entering at the bottom", 0, 600, 1, -100, true, 200, 100, 600, 500},
      {"falling, both ends outside", 100, 700, -1, 700, true, 200, 500, 600, 100},
      {"flat below", 100, 700, 1e-7, 50, false, 0, 0, 0, 0},
      {"flat above", 100, 700, -1e-7, 550, false, 0, 0, 0, 0},
      {"steep, both ends outside, crossing", 0, 800, 5, -1000, true, 220, 100, 300, 500},
      {"both ends above", 100, 700, 0.1, 600, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int x1 = c.x1, x2 = c.x2, y1 = 0, y2 = 0;
    EXPECT_EQ(ClipLineToBand(x1, x2, 100, 500, c.slope, c.intercept, y1, y2), c.drawn) << c.name;
    if (!c.drawn) continue;
    EXPECT_EQ(x1, c.cx1) << c.name;
    EXPECT_EQ(y1, c.cy1) << c.name;
    EXPECT_EQ(x2, c.cx2) << c.name;
    EXPECT_EQ(y2, c.cy2) << c.name;
  }
}

TEST_F(CurveViewGraph, ValuesAtColumns) {
  Scene scene(makeFamily(1, 2), 1, 2);
  TgrGraph* g = build(scene, {{10, 100}, {10.5f, 140}, {30, 300}, {40, 50}});
  double v = 0;
  ASSERT_TRUE(g->ValueAtColumn(110, true, &v));
  EXPECT_EQ(v, 140);
  ASSERT_TRUE(g->ValueAtColumn(110, false, &v));
  EXPECT_EQ(v, 100);
  ASSERT_TRUE(g->ValueAtColumn(120, true, &v));  // between 140 at 110 and 300 at 130
  EXPECT_EQ(v, 220);
  EXPECT_FALSE(g->ValueAtColumn(105, true, &v));  // nothing on the left
  EXPECT_FALSE(g->ValueAtColumn(800, true, &v));
  EXPECT_FALSE(g->CellMaximum(120, &v));
  ASSERT_TRUE(g->CellMaximum(130, &v));
  EXPECT_EQ(v, 300);
  int y = 0;
  ASSERT_TRUE(g->YAtColumn(120, &y));
  EXPECT_EQ(y, 320);
  TgrArray cells = g->Cells();
  struct Seek {
    int x, found;
  } seeks[] = {{110, 110}, {119, 110}, {120, 130}, {121, 130}, {-5, 110}, {900, 140}, {135, 140}};
  for (const Seek& s : seeks) {
    ASSERT_NE(cells.GoTo(s.x), nullptr) << s.x;
    EXPECT_EQ(cells.CurrentIndex(), s.found) << s.x;  // a tie goes to the next cell
  }
  cells.Seal();
  EXPECT_EQ(cells.CurrentIndex(), 110);
  EXPECT_NE(cells.Next(), nullptr);
  EXPECT_EQ(cells.CurrentIndex(), 130);
  EXPECT_NE(cells.Last(), nullptr);
  EXPECT_EQ(cells.Next(), nullptr);
  EXPECT_NE(cells.Previous(), nullptr);
  EXPECT_EQ(cells.CurrentIndex(), 130);
  TgrArray empty;
  EXPECT_EQ(empty.GoTo(10), nullptr);
  EXPECT_EQ(empty.CurrentIndex(), 0);
  g->SetVisible(false);
  EXPECT_FALSE(g->CellMaximum(130, &v));
  EXPECT_FALSE(g->YAtColumn(120, &y));
  EXPECT_EQ(scene.pict.State(), kStateDrawn);
  g->SetVisible(true);
  EXPECT_EQ(g->ColumnCount(), 3);
}

TEST_F(CurveViewGraph, EveryFormatReadsItsRecords) {
  // 1/1: FILETIME arguments to whole milliseconds, no time zone.
  {
    const uint64_t y2000 = 125911584000000000ull;  // 2000-01-01 00:00
    Scene scene(makeFamily(1, 1), 1, 1);
    scene.pict.ArgumentAxis()->displayedMin = 36526;
    scene.pict.ArgumentAxis()->displayedMax = 36527;
    scene.valueAxis();
    TgrGraph* g =
        scene.add(trend11(tagOf(1), {{5, fileTimeOf(y2000 + 15000)}, {7, fileTimeOf(y2000 + 360600000000ull)}}));
    ASSERT_EQ(g->BuildColumns(), kStateComputed);
    ASSERT_EQ(g->ColumnCount(), 2);
    EXPECT_NEAR(g->Cells().At(100).argumentSum, 36526 + 0.001 / 86400, 1e-11);  // 1.5 ms: 1 ms
    EXPECT_EQ(g->Columns()[1].x, 100 + 250);                                     // 10:01 of 24 hours
    EXPECT_EQ(trendFileTimeDays(fileTimeOf(y2000)), 36526);
  }
  // 2 with a time argument: hundredths of a second after the base time; values k x raw + b.
  {
    Scene scene(makeFamily(2, 1, fileTimeOf(125911584000000000ull)), 2, 1);
    scene.pict.baseTime = 36526;
    scene.pict.ArgumentAxis()->displayedMin = 36526;
    scene.pict.ArgumentAxis()->displayedMax = 36527;
    scene.valueAxis();
    TgrGraph* g = scene.add(trend2(tagOf(1), {{32768, 363000}, {65535, 8640001}}));
    ASSERT_EQ(g->BuildColumns(), kStateComputed);
    ASSERT_EQ(g->ColumnCount(), 1);
    const TgrArray::Cell& c = g->Cells().At(125);  // 01:00:30
    EXPECT_EQ(c.count, 1);
    EXPECT_NEAR(c.minimum, 50.00076, 1e-5);
    EXPECT_NEAR(c.argumentSum, 36526 + 363000 / 8640000.0, 1e-10);
    EXPECT_TRUE(g->HasRightNeighbour());  // the next midnight lies past the view
    EXPECT_NEAR(g->dataMax, 100, 1e-9);
  }
  // 3 with a value argument: the shared argument records, scaled by the argument tag.
  {
    Scene scene(makeFamily(3, 2), 3, 2);
    auto args = create<IArg3_Array>(ts::createArg3Array);
    for (ULONG a : {0u, 100u, 200u, 300u, 400u, 9000u}) {
      tArg3 r{a, 1};
      args->add(&r);
    }
    scene.pict.argScale = 0.5;
    scene.pict.argOffset = 10;
    scene.valueAxis();
    TgrGraph* g = scene.add(trend3(tagOf(1), {{0, 1}, {6553, 1}, {13107, 0}, {19660, 1}}));  // shorter
    ASSERT_EQ(scene.family->setArg3Tag(IID_IArg3_Array, args.get()), S_OK);
    scene.pict.ArgumentAxis()->displayedMin = 50;
    scene.pict.ArgumentAxis()->displayedMax = 650;
    ASSERT_EQ(scene.pict.ComputeSharedArguments(), S_OK);
    ASSERT_EQ(scene.pict.sharedArgCount, 6);
    EXPECT_FALSE(scene.pict.sharedArgs[0].inside);
    EXPECT_TRUE(scene.pict.sharedArgs[1].inside);
    EXPECT_EQ(scene.pict.sharedArgs[1].x, 110);
    ASSERT_EQ(g->BuildColumns(), kStateComputed);
    // Only as far as both reach: four values for six arguments.
    EXPECT_EQ(g->ColumnCount(), 3);
    EXPECT_TRUE(g->HasLeftNeighbour());
    EXPECT_EQ(g->LeftNeighbour().argument, 10);
    EXPECT_FALSE(g->HasRightNeighbour());
    EXPECT_NEAR(g->Cells().At(160).maximum, 20, 1e-3);  // a flag of 0 does not hide the point
    double lo = 0, hi = 0;
    scene.pict.SetActiveGraphField(g);
    ASSERT_TRUE(scene.pict.ActiveUnitViewRange(&lo, &hi));
    EXPECT_NEAR(lo, 10, 1e-3);
    EXPECT_NEAR(hi, 30, 1e-3);
    // estInsert: the active unit's range in view.
    TgrAxe* v = scene.pict.ValueAxis(0);
    v->fullMin = 0;
    v->fullMax = 100;
    v->Zoom(estInsert);
    EXPECT_NEAR(v->viewMin, 10, 1e-3);
    EXPECT_NEAR(v->viewMax, 30, 1e-3);
    EXPECT_EQ(v->mode, 1);
  }
  // A format that is not 3 has no shared arguments; a trend holding another array no points.
  {
    std::vector<HRESULT> reported;
    Scene scene(makeFamily(1, 2), 1, 2);
    scene.pict.OnError = [&](int, UINT operation, UINT message, HRESULT hr) {
      reported.push_back(hr);
      EXPECT_EQ(operation, 1036u);
      EXPECT_EQ(message, 1076u);
      return hr;
    };
    EXPECT_EQ(scene.pict.ComputeSharedArguments(), TRENDSETS_E_NOTFORMAT3);
    EXPECT_EQ(reported, std::vector<HRESULT>{TRENDSETS_E_NOTFORMAT3});
    scene.valueAxis();
    auto t = trend2(tagOf(3), {{1, 1}});
    HRESULT hr = E_FAIL;
    TgrGraph* g = scene.pict.BindGraph(t.get(), scene.pict.ValueAxis(0), &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(g->BuildColumns(), kStateComputed);
    EXPECT_EQ(g->ColumnCount(), 0);
    EXPECT_EQ(scene.pict.BindGraph(nullptr, scene.pict.ValueAxis(0), &hr), nullptr);
    EXPECT_EQ(hr, E_INVALIDARG);
    auto bare = create<ITrend>(ts::createTrend);
    EXPECT_EQ(scene.pict.BindGraph(bare.get(), scene.pict.ValueAxis(0), &hr), nullptr);
    EXPECT_EQ(hr, TRENDSETS_E_NOTAGHEADER);
    EXPECT_EQ(scene.pict.GraphByTag(3), g);
    EXPECT_EQ(scene.pict.IndexOf(g), 0);
  }
}

TEST_F(CurveViewGraph, BadSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> points;
    int columns;
  } cases[] = {
      {"empty", {}, 0},
      {"one point", {{300, 200}}, 1},
      {"not numbers", {{10, nan}, {20, 100}, {nan, 5}, {30, inf}, {40, -inf}, {50, 120}}, 2},
      {"far outside", {{10, 1e30f}, {20, -1e30f}, {30, 3e38f}, {40, 200}}, 4},
      {"equal values", {{10, 5}, {20, 5}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(makeFamily(1, 2), 1, 2);
    TgrGraph* g = build(scene, c.points);
    EXPECT_EQ(g->ColumnCount(), c.columns);
    EXPECT_TRUE(std::isfinite(g->dataMin));
    EXPECT_LT(g->dataMin, g->dataMax);
    scene.pict.SetActiveGraphField(g);
    scene.pict.params.showApproximation = scene.pict.params.showPrognosis = true;
    Page page;
    drawOn(page.image(), [&](TCanvas& canvas) { g->Draw(canvas, scene.pict.screenAttr, true); });
    for (int y : {50, 550}) EXPECT_EQ(columnsAt(page.image(), y, kBlue), 0) << y;
    double v = 0;
    g->ValueAtColumn(115, true, &v);
    EXPECT_TRUE(std::isfinite(v));
  }
}

}  // namespace
}  // namespace curveview::test
