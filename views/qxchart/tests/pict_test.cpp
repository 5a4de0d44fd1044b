// Pictures: layout numbers of the 2-D and tiled layouts, hit tests, drawing by content on
// images, labels drawn and erased, the active graph and the too-small report.
#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chartfakes.h"
#include "qx/ui/messagebox.h"
#include "qxchart/pict.h"

namespace qx::chart::test {
namespace {

// Builds pictures from generated graphs, lays them out or draws them into memory images, and
// checks geometry, hit tests and pixels. The fixture owns the sample data, the options and the
// axes that the pictures and graphs of a test share. Logical Y grows upwards from the bottom of
// the picture, so a rectangle's top is the larger number, while image rows count downwards. Calls
// that paint on an already drawn picture get a fresh context, which needs SetChartMapMode first.
// This sink only counts the too-small reports, so tests can see when one is sent or held back.
class RecordingSink : public IPictWarningSink {
 public:
  void ReportTooSmall(LANGID) override { ++reports; }
  int reports = 0;
};

class PictTest : public ::testing::Test {
 protected:
  // Fixed metrics keep text sizes independent of the installed fonts. The global pointer refers to
  // a fixture member, so TearDown must clear it before the fixture is destroyed.
  void SetUp() override { setTextMetrics(&fixed_); }
  void TearDown() override { setTextMetrics(nullptr); }

  // The graph is given a bare pointer to the samples, so the vector is parked in data_ and lives
  // until the fixture ends. The default 101 samples match the 0 to 100 X view of the axes.
  CGraph* MakeGraph(std::vector<float> data) {
    data_.push_back(std::make_unique<std::vector<float>>(std::move(data)));
    auto& d = *data_.back();
    return new CSimpleDataGraphT<float, double>(&axes_.ax, &axes_.ay, d.data(), static_cast<int>(d.size()), 0.0,
                                                1.0, &options_);
  }
  // Both ends are included: Ramp(-5, 5) has -5 at index 0, 0 at index 50 and 5 at index 100. It
  // needs n of at least 2, because the step divides by n - 1.
  std::vector<float> Ramp(float from, float to, int n = 101) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = from + (to - from) * static_cast<float>(i) / (n - 1);
    return v;
  }
  static QImage Image(int w = 800, int h = 600) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::gray);
    return img;
  }
  // Compares all 32 bits; RGB32 pixels read back with alpha FF, which is why the pen colours below
  // carry it too.
  static int Count(const QImage& img, QRgb colour) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) n += img.pixel(x, y) == colour;
    return n;
  }
  void Draw(CPict& p, QImage& img) {
    // The context ends with this function, so painting is finished before a test reads or compares
    // the image.
    ChartDC dc(&img);
    p.Draw(&dc, RECT{0, 0, img.width(), img.height()});
  }

  FixedTextMetrics fixed_;
  ChartOptions options_;
  // Declared after options_, whose address it takes when constructed.
  FakeAxeSet axes_{&options_, 0, 100, -10, 10};
  std::vector<std::unique_ptr<std::vector<float>>> data_;
};

constexpr QRgb kBlue = 0xFF0000FF;  // the signal pen
constexpr QRgb kRed = 0xFFFF0000;   // the active signal pen

TEST_F(PictTest, WithoutGraphsOnlyTheBackgroundIsDrawn) {
  CSimplePict p(&options_, &axes_);
  QImage img = Image();
  Draw(p, img);
  EXPECT_EQ(p.GetState(), kStateReset);
  EXPECT_EQ(img.pixel(400, 300), 0xFFFFFFFF);  // back brush over the whole picture
  EXPECT_EQ(Count(img, kBlue), 0);
  EXPECT_EQ(Count(img, static_cast<QRgb>(Qt::gray)), 0);
}

TEST_F(PictTest, SimpleLayoutFollowsTheTextSizes) {
  CSimplePict p(&options_, &axes_);
  p.AddGraph(MakeGraph(Ramp(-5, 5)));
  QImage img = Image();
  ChartDC dc(&img);
  p.Layout(&dc, RECT{0, 0, 800, 600});
  ASSERT_EQ(p.GetState(), kStateBuilt);
  const CAxe::Measure m(axes_.ay, &dc);
  const int h6 = m.Height("6"), hK = m.Height("K"), wK = m.Width("K");
  ASSERT_GT(hK, 0);
  const POINT o = p.GetPlotOrigin();
  // The sizes follow from text heights, each cut to whole pixels. If "6" and "K" were both 10
  // high, the origin would be at 25, the plot 600 - 17 - 25 = 558 high, the top edge at 598 and
  // the grid 598 - 2 - 25 = 571 high.
  EXPECT_EQ(o.y, static_cast<int>(2.5 * std::max(h6, hK)));
  EXPECT_EQ(p.GetPlotSize().cy, 600 - static_cast<int>(1.75 * hK) - o.y);
  EXPECT_EQ(p.GetTopEdge(), 600 - static_cast<int>(0.25 * hK));
  EXPECT_EQ(p.GetGridSize().cy, p.GetTopEdge() - hK / 4 - o.y);
  EXPECT_EQ(p.GetRightEdge(), 800 - 2 * wK);
  EXPECT_EQ(p.GetGridSize().cx, p.GetRightEdge() - o.x);
  const int yLabels = std::max<int>(axes_.ay.GetLabelWidth(&dc, 1), axes_.ay.GetTitleWidth(&dc)) + 2 * wK;
  const int xNeed = axes_.ax.GetLabelWidth(&dc, 2) / 2 + 2 * wK;
  // The left margin is the larger of two needs: the Y labels or title, and half an X label, each
  // with two "K" widths added.
  EXPECT_EQ(o.x, std::max(yLabels, xNeed));
  const POINT ref = p.GetReferencePoint();
  EXPECT_EQ(ref.x, o.x + p.GetFirstTickOffsetX());
  EXPECT_EQ(ref.y, o.y + p.GetFirstTickOffsetY());
  // The plot rectangle runs between the view ends; clamps stay inside it.
  const RECT r = p.GetPlotRect();
  EXPECT_EQ(p.ClampToPlotX(-50), o.x);
  EXPECT_EQ(p.ClampToPlotX(5000), r.right);
  // Far above the plot clamps to r.top, the upper end, since logical Y grows upwards.
  EXPECT_EQ(p.ClampToPlotY(5000), r.top);
  EXPECT_TRUE(p.HitPlot({(r.left + r.right) / 2, (r.top + r.bottom) / 2}));
  EXPECT_FALSE(p.HitPlot({r.right + 1, r.bottom}));
  // The result is an index and not a flag: 0 means the first graph's axis was hit, -1 means none.
  EXPECT_EQ(p.HitYAxisBand({o.x / 2, ref.y + 10}, 0, 0), 0);
  EXPECT_EQ(p.HitYAxisBand({o.x + 30, ref.y + 10}, 0, 0), -1);
  EXPECT_TRUE(p.HitXAxisBand({400, 5}, 0, 0));
  EXPECT_FALSE(p.HitXAxisBand({400, r.bottom + 3}, 0, 0));
}

TEST_F(PictTest, DrawsTheActiveGraphInItsActiveColourAndSwitchesIt) {
  CSimplePict p(&options_, &axes_);
  CGraph* a = MakeGraph(Ramp(-5, 5));
  CGraph* b = MakeGraph(Ramp(5, -5));
  p.AddGraph(a);
  p.AddGraph(b);
  EXPECT_EQ(p.GetActiveGraph(), a);
  QImage img = Image();
  Draw(p, img);
  ASSERT_EQ(p.GetState(), kStateDrawn);
  EXPECT_GT(Count(img, kRed), 50);
  EXPECT_GT(Count(img, kBlue), 50);
  {
    ChartDC dc(&img);
    SetChartMapMode(dc, RECT{0, 0, 800, 600});
    // On a drawn picture null switches the active graph off and repaints it in its normal colour;
    // the former one is still remembered as the last active.
    EXPECT_EQ(p.SetActiveGraph(&dc, nullptr), nullptr);
    EXPECT_EQ(p.GetLastActiveGraph(), a);
  }
  EXPECT_EQ(Count(img, kRed), 0);  // every graph in its normal form
  {
    ChartDC dc(&img);
    SetChartMapMode(dc, RECT{0, 0, 800, 600});
    EXPECT_EQ(p.SetActiveGraph(&dc, b), b);
  }
  EXPECT_GT(Count(img, kRed), 50);
  // Drawn again from scratch, the picture looks the same.
  QImage again = Image();
  // The switches above repainted single graphs in place. A full drawing on a new image must match
  // them, so any stroke they left behind shows up as a difference.
  p.InvalidateDrawing();
  Draw(p, again);
  EXPECT_EQ(again, img);
}

TEST_F(PictTest, SetActiveGraphBeforeDrawingClearsTheActiveGraph) {
  CSimplePict p(&options_, &axes_);
  CGraph* a = MakeGraph(Ramp(-5, 5));
  p.AddGraph(a);
  p.AddGraph(MakeGraph(Ramp(5, -5)));
  // While the picture is not drawn, the requested graph is not activated: the call leaves no graph
  // active and returns the one that was active before.
  EXPECT_EQ(p.SetActiveGraph(nullptr, p.GetGraph(1)), a);
  EXPECT_EQ(p.GetActiveGraph(), nullptr);
  EXPECT_EQ(p.GetLastActiveGraph(), a);
}

TEST_F(PictTest, ActivationAskedByADataUpdate) {
  CSimplePict p(&options_, &axes_);
  CGraph* a = MakeGraph(Ramp(-5, 5));
  CGraph* b = MakeGraph(Ramp(5, -5));
  int objA = 0, objB = 0;
  a->SetDataObject(&objA);
  b->SetDataObject(&objB);
  p.AddGraph(a);
  p.AddGraph(b);
  // The request waits in the options until GetActiveGraph reads it, which also clears it. The
  // order of the checks matters: the object is null only after that call.
  options_.SetActivateObject(&objB);
  EXPECT_EQ(p.GetActiveGraph(), b);
  EXPECT_EQ(options_.GetActivateObject(), nullptr);
  int other = 0;
  options_.SetActivateObject(&other);
  EXPECT_EQ(p.GetActiveGraph(), b);  // no graph of it: the mark is dropped
  EXPECT_EQ(options_.GetActivateObject(), nullptr);
}

TEST_F(PictTest, FindGraphAtKeepsTheFirstOnATie) {
  CSimplePict p(&options_, &axes_);
  CGraph* a = MakeGraph(std::vector<float>(101, 2.0f));
  CGraph* b = MakeGraph(std::vector<float>(101, 2.0f));
  CGraph* c = MakeGraph(std::vector<float>(101, -6.0f));
  p.AddGraph(a);
  p.AddGraph(b);
  p.AddGraph(c);
  QImage img = Image();
  Draw(p, img);
  int ya = 0, yc = 0;
  const int x = p.GetReferencePoint().x + 100;
  // GetColumnY gives a height relative to the reference point, so ref is added before it is used
  // as a picture position.
  ASSERT_TRUE(a->GetColumnY(x, &ya));
  ASSERT_TRUE(c->GetColumnY(x, &yc));
  const int ref = p.GetReferencePoint().y;
  // Graphs a and b have the same values and are equally far from the point, so the order of adding
  // decides.
  EXPECT_EQ(p.FindGraphAt(x, ref + ya + 5), a);
  EXPECT_EQ(p.FindGraphAt(x, ref + ya - 5), a);
  EXPECT_EQ(p.FindGraphAt(x, ref + yc - 3), c);
  EXPECT_EQ(p.FindGraphAt(-1, 300), nullptr);
}

TEST_F(PictTest, LabelsDrawnThenErasedLeaveTheImageAsItWas) {
  CSimplePict p(&options_, &axes_);
  CGraph* a = MakeGraph(Ramp(-5, 5));
  CGraph* b = MakeGraph(Ramp(5, -5));
  p.AddGraph(a);
  p.AddGraph(b);
  // Called before the drawing, this leaves no graph active, not even b, so both graphs are drawn
  // in their normal form.
  p.SetActiveGraph(nullptr, b);
  QImage img = Image();
  Draw(p, img);
  const QImage plain = img;
  // The last argument tells the kinds apart: 0 is a label set by hand, 1 an automatic one. Only
  // the removal at the end of the test depends on it.
  p.AppendLabel(a->AddLabel(0.0, 50.0, 0), a);
  p.AppendLabel(b->AddLabel(2.0, 30.0, 1), b);
  p.AppendLabel(a->AddLabel(1.0, 60.0, 0), a);  // overlaps the first: erased in reverse order
  CLabel* outside = a->AddLabel(0.0, 150.0, 0);
  p.AppendLabel(outside, a);
  {
    ChartDC dc(&img);
    SetChartMapMode(dc, RECT{0, 0, 800, 600});
    p.DrawLabels(&dc, true);
  }
  EXPECT_NE(img, plain);
  EXPECT_FALSE(outside->HasBackground());  // outside the X view: not drawn
  {
    ChartDC dc(&img);
    SetChartMapMode(dc, RECT{0, 0, 800, 600});
    // Each drawn label keeps the pixels it covered and puts them back here. The third label's
    // saved pixels hold part of the first, so going in adding order would paint that part back in.
    p.DrawLabels(&dc, false);
  }
  EXPECT_EQ(img, plain);
  // Removing the hand labels leaves the automatic one alone.
  {
    ChartDC dc(&img);
    SetChartMapMode(dc, RECT{0, 0, 800, 600});
    p.RemoveLabels(&dc, true, false);
  }
  ASSERT_EQ(p.GetLabelList().size(), 1u);
  EXPECT_EQ(p.GetLabelList()[0].second, b);
  // Removal also takes the labels from the graph that made them, including the one that was never
  // drawn; the graph's list remains, but empty.
  ASSERT_NE(a->GetLabels(), nullptr);
  EXPECT_TRUE(a->GetLabels()->empty());
}

TEST_F(PictTest, TooSmallIsReportedOncePerRunOfFailures) {
  CSimplePict p(&options_, &axes_);
  RecordingSink sink;
  p.SetWarningSink(&sink);
  p.AddGraph(MakeGraph(Ramp(-5, 5)));
  // Twelve pixels of height cannot hold the text margins, so the layout fails and the state stays
  // reset.
  QImage tiny = Image(800, 12);
  for (int i = 0; i < 3; ++i) {
    // Makes the next drawing try the layout again, so there are three separate failures for one
    // report.
    p.ResetLayout();
    Draw(p, tiny);
    EXPECT_EQ(p.GetState(), kStateReset);
  }
  EXPECT_EQ(sink.reports, 1);
  QImage big = Image();
  p.ResetLayout();
  // A successful drawing clears the warned flag, so the next failure is reported again and the
  // count goes to 2.
  Draw(p, big);
  ASSERT_EQ(p.GetState(), kStateDrawn);
  EXPECT_FALSE(p.IsWarned());
  p.ResetLayout();
  Draw(p, tiny);
  EXPECT_EQ(sink.reports, 2);
  // Page and file drawing with warnings off never report.
  p.ResetLayout();
  Draw(p, big);
  // The big drawing just above has cleared the warned flag, so the count staying at 2 is due to
  // this switch alone.
  p.SetWarningsEnabled(false);
  p.ResetLayout();
  Draw(p, tiny);
  EXPECT_EQ(sink.reports, 2);
}

TEST_F(PictTest, DeferredSinkShowsTheReportOnceAfterThePaint) {
  std::vector<std::pair<std::u16string, std::u16string>> boxes;
  // The handler below takes the place of the real boxes and writes to this local list, so it must
  // be removed before the test returns.
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back({o.caption, o.text});
    return IDOK;
  });
  CDeferredWarningSink sink;
  CSimplePict p(&options_, &axes_);
  p.SetWarningSink(&sink);
  p.AddGraph(MakeGraph(Ramp(-5, 5)));
  QImage tiny = Image(800, 12);
  Draw(p, tiny);
  EXPECT_TRUE(boxes.empty());  // nothing while drawing
  EXPECT_TRUE(sink.IsPending());
  sink.Flush(nullptr);
  // The first flush used up the pending report, so this one shows nothing.
  sink.Flush(nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, u"Capturing image");
  EXPECT_EQ(boxes[0].second, u"Insufficient window size. Displaying impossible.");
  // 1049 is the Russian language id; the language comes with the report and is used when the flush
  // shows it.
  sink.ReportTooSmall(1049);
  sink.Flush(nullptr);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].first, u"Построение изображения");
  EXPECT_EQ(boxes[1].second, u"Недостаточные размеры окна. Отображение невозможно.");
  qx::ui::setMessageBoxAutoAnswer({});
}

TEST_F(PictTest, ResetLayoutRebindsGraphsAndResetsAxes) {
  CSimplePict p(&options_, &axes_);
  CGraph* g = MakeGraph(Ramp(-5, 5));
  p.AddGraph(g);
  QImage img = Image();
  Draw(p, img);
  // Takes the axis away so that the test can see ResetLayout bind the graph to the picture's own
  // axis again.
  g->SetAxeX(nullptr);
  p.ResetLayout();
  EXPECT_EQ(g->GetAxeX(), &axes_.ax);
  EXPECT_EQ(g->GetState(), kStateReset);
  // The count covers the drawing as well: only ResetLayout has reset the axes, and it did so once.
  EXPECT_EQ(axes_.resets, 1);
  EXPECT_EQ(p.GetState(), kStateReset);
}

TEST_F(PictTest, TilesStackTheFirstGraphOnTop) {
  CTilePict p(&options_, &axes_);
  CGraph* g[3] = {MakeGraph(Ramp(-5, 5)), MakeGraph(Ramp(5, -5)), MakeGraph(Ramp(-2, 2))};
  for (CGraph* x : g) p.AddGraph(x);
  QImage img = Image();
  Draw(p, img);
  ASSERT_EQ(p.GetState(), kStateDrawn);
  ChartDC dc(&img);
  SetChartMapMode(dc, RECT{0, 0, 800, 600});
  const CAxe::Measure m(axes_.ay, &dc);
  const int h6 = m.Height("6"), hK = m.Height("K");
  const int bottom = static_cast<int>(2.5 * std::max(h6, hK));
  const int gap = static_cast<int>(0.25 * h6);
  // The height left after the margins and one gap per graph is shared equally. With text 10 high,
  // bottom is 25 and gap is 2, so a tile is (600 - 12 - 6 - 25) / 3 = 185 and the top edge is 25 +
  // 3 * 187 + 10 = 596.
  const int tile = (600 - static_cast<int>(1.25 * hK) - 3 * gap - bottom) / 3;
  EXPECT_EQ(p.GetPlotOrigin().y, bottom);
  EXPECT_EQ(p.GetGap(), gap);
  EXPECT_EQ(p.GetTileHeight(), tile);
  EXPECT_EQ(p.GetTopEdge(), bottom + 3 * (tile + gap) + hK);
  for (int i = 0; i < 3; ++i) {
    const RECT r = p.GetGraphRect(g[i]);
    // Graphs count from the top and tiles from the bottom, hence 2 - i. With the same numbers,
    // graph 0 runs from 401 to 585 and graph 2 starts at 27.
    EXPECT_EQ(r.bottom, bottom + gap + (2 - i) * (gap + tile)) << i;
    EXPECT_EQ(r.top, r.bottom + tile - 1) << i;
    EXPECT_EQ(p.GetGraphOffset(g[i]).y, gap + (2 - i) * (gap + tile)) << i;
  }
  const RECT all = p.GetGraphRect(nullptr);
  EXPECT_EQ(all.top, bottom + 3 * (tile + gap));
  const int x = p.GetPlotOrigin().x + 10;
  EXPECT_EQ(p.FindGraphAt(x, p.TileBase(0) + 1), g[2]);
  EXPECT_EQ(p.FindGraphAt(x, p.TileBase(2) + tile), g[0]);
  EXPECT_EQ(p.FindGraphAt(p.GetPlotOrigin().x - 1, p.TileBase(0) + 1), nullptr);
  // The index returned is the graph's, not the tile's: the lowest tile gives 2. A point one pixel
  // below the tile's base still belongs to it.
  EXPECT_EQ(p.HitYAxisBand({5, p.TileBase(0) - 1}, 0, 0), 2);
  EXPECT_EQ(p.HitYAxisBand({5, p.TileBase(1) + 2}, 0, 0), 1);
  EXPECT_EQ(p.HitYAxisBand({p.GetPlotOrigin().x + 5, p.TileBase(1)}, 0, 0), -1);
  // Each graph is drawn inside its own tile: the active (first) one in the top tile only.
  for (int y = 0; y < 600; ++y)
    for (int xx = 0; xx < 800; ++xx) {
      if (img.pixel(xx, y) != kRed) continue;
      POINT lp{xx, y};
      // Image rows count downwards, so the point is turned into logical coordinates before it is
      // compared with the tile base; the one pixel allowed below is for the line itself.
      dc.DPtoLP(&lp, 1);
      ASSERT_GE(lp.y, p.TileBase(2) - 1) << xx << "," << y;
    }
  EXPECT_GT(Count(img, kRed), 20);
  EXPECT_GT(Count(img, kBlue), 40);
}

TEST_F(PictTest, TilesWithoutRoomWarn) {
  CTilePict p(&options_, &axes_);
  RecordingSink sink;
  p.SetWarningSink(&sink);
  // With text 10 high, the 40 gaps and the margins alone would need 80 + 12 + 25 pixels, more than
  // the 100 there are.
  for (int i = 0; i < 40; ++i) p.AddGraph(MakeGraph(Ramp(-5, 5)));
  QImage img = Image(800, 100);
  Draw(p, img);
  EXPECT_EQ(p.GetState(), kStateReset);
  EXPECT_EQ(sink.reports, 1);
}

TEST_F(PictTest, ValueRangeOverAllGraphs) {
  CSimplePict p(&options_, &axes_);
  p.AddGraph(MakeGraph(Ramp(-5, 5)));
  p.AddGraph(MakeGraph(Ramp(1, 8)));
  double lo = 0, hi = 0;
  // The lower end comes from the first graph and the upper from the second. A picture without
  // graphs returns false, as checked below.
  ASSERT_TRUE(p.GetValueRange(0, 0, 100, &lo, &hi));
  EXPECT_NEAR(lo, -5, 1e-6);
  EXPECT_NEAR(hi, 8, 1e-6);
  CSimplePict empty(&options_, &axes_);
  EXPECT_FALSE(empty.GetValueRange(0, 0, 100, &lo, &hi));
}

// A waterfall whose graphs carry captions.
class CaptionedWaterfall : public C3DPict {
 public:
  using C3DPict::C3DPict;
  // Both overrides read public fields, so a test can change the captions between two layouts of
  // the same picture.
  QString GetGraphCaption(const CGraph*) const override { return caption; }
  QString GetGraphSubCaption(const CGraph*) const override { return sub; }
  QString caption, sub;
};

TEST_F(PictTest, WaterfallWithOneGraphOrSwitchedOffIsTwoDimensional) {
  for (int graphs : {1, 3}) {
    CSimplePict flat(&options_, &axes_);
    C3DPict deep(&options_, &axes_);
    // The depth view needs both the switch and more than one graph: one round has a single graph
    // with the switch on, the other three graphs with it off.
    deep.Set3D(graphs == 1 ? 1 : 0);
    for (int i = 0; i < graphs; ++i) {
      flat.AddGraph(MakeGraph(Ramp(-5, 5 - i)));
      deep.AddGraph(MakeGraph(Ramp(-5, 5 - i)));
    }
    EXPECT_FALSE(deep.Is3D());
    QImage a = Image(), b = Image();
    Draw(flat, a);
    Draw(deep, b);
    EXPECT_EQ(a, b) << graphs;
    EXPECT_EQ(deep.GetPlotOrigin().x, flat.GetPlotOrigin().x);
    EXPECT_EQ(deep.GetPlotSize().cy, flat.GetPlotSize().cy);
  }
}

TEST_F(PictTest, FiveSpectrumWaterfallLayout) {
  C3DPict p(&options_, &axes_);
  p.Set3D(1);
  CGraph* g[5];
  for (int i = 0; i < 5; ++i) p.AddGraph(g[i] = MakeGraph(Ramp(-5, 5 - i)));
  ASSERT_TRUE(p.Is3D());
  QImage img = Image();
  Draw(p, img);
  ASSERT_EQ(p.GetState(), kStateDrawn);
  ChartDC dc(&img);
  SetChartMapMode(dc, RECT{0, 0, 800, 600});
  const CAxe::Measure m(axes_.ay, &dc);
  const int h6 = m.Height("6"), hK = m.Height("K"), wK = m.Width("K");
  const int bottom = static_cast<int>(2.5 * std::max(h6, hK));
  const int a = bottom + static_cast<int>(0.25 * hK);
  // The front plane gets 0.45 of the height above the margin, and the rest is split into one step
  // fewer than there are graphs. With text 10 high, a is 27, frontH is 257 and each step is (600 -
  // 257 - 27) / 4 = 79.
  const int frontH = static_cast<int>(0.45 * (600 - a));
  EXPECT_EQ(p.GetPlotOrigin().y, bottom);
  EXPECT_EQ(p.GetFrontSize().cy, frontH);
  EXPECT_EQ(p.GetPlotSize().cy, frontH - static_cast<int>(1.5 * hK));
  EXPECT_EQ(p.GetDepthStep().cy, (600 - frontH - a) / 4);
  const int labelX = axes_.ax.GetLabelWidth(&dc, 2);
  const int ox = std::max(labelX / 2 + 2 * wK,
                          std::max<int>(axes_.ay.GetLabelWidth(&dc, 1), axes_.ay.GetTitleWidth(&dc)) + 2 * wK);
  EXPECT_EQ(p.GetPlotOrigin().x, ox);
  const int h = ox + 2 * wK;  // no captions
  // The width is split in the same way with a share of two thirds. For h = 60 the front is 493
  // wide and each of the four steps is (800 - 493 - 60) / 4 = 61.
  const int frontW = static_cast<int>(2.0 / 3.0 * (800 - h));
  EXPECT_EQ(p.GetFrontSize().cx, frontW);
  EXPECT_EQ(p.GetDepthStep().cx, (800 - frontW - h) / 4);
  // The X labels are measured before the X ticks are built anew: within half a label of now.
  EXPECT_NEAR(p.GetPlotSize().cx, frontW + labelX / 2 - axes_.ax.GetTitleWidth(&dc), labelX / 2 + 1);
  EXPECT_EQ(p.GetGridSize().cx, frontW);
  EXPECT_EQ(p.GetRightEdge(), frontW + ox);
  const SIZE step = p.GetDepthStep();
  for (int i = 0; i < 5; ++i) {
    const RECT r = p.GetGraphRect(g[i]);
    // The last graph stands in front without a shift; the first is at the back, four steps to the
    // right and up.
    EXPECT_EQ(r.left, ox + (4 - i) * step.cx) << i;
    EXPECT_EQ(r.bottom, bottom + (4 - i) * step.cy) << i;
  }
  // Hits: the front graph's band, the back graph's own rectangle.
  const RECT front = p.GetGraphRect(g[4]);
  EXPECT_EQ(p.FindGraphAt(front.left + 1, front.bottom + 20), g[4]);
  EXPECT_EQ(p.FindGraphAt(front.right - 2, front.bottom + 1), g[4]);
  const RECT back = p.GetGraphRect(g[0]);
  EXPECT_EQ(p.FindGraphAt(back.right - 5, back.top - 5), g[0]);
  EXPECT_EQ(p.FindGraphAt(799, 599), nullptr);
  // Rotation handle on the left depth edge.
  POINT on{ox + step.cx * 2, bottom + step.cy * 2};
  // A hit also rewrites the point: its x is set 2 pixels to the right of the edge. The 8 is the
  // reach, so the point 30 pixels away misses.
  EXPECT_TRUE(p.HitRotationHandle(&on, 8));
  EXPECT_EQ(on.x, ox + step.cx * 2 + 2);
  POINT off{ox + step.cx * 2 + 30, bottom + step.cy * 2};
  EXPECT_FALSE(p.HitRotationHandle(&off, 8));
  // This point is within 8 pixels of the edge but almost at the front corner, where the handle
  // does not answer.
  POINT low{ox, bottom + 3};
  EXPECT_FALSE(p.HitRotationHandle(&low, 8));
  // Clamping takes the active graph's depth shift off first.
  EXPECT_EQ(p.GetActiveGraph(), g[0]);
  // The active graph is the back one, shifted by four steps, so ox + 4 * step.cx + 10 becomes ox +
  // 10; an x of 0 falls left of the plot and ends at ox.
  EXPECT_EQ(p.ClampToPlotX(ox + 4 * step.cx + 10), ox + 10);
  EXPECT_EQ(p.ClampToPlotX(0), ox);
  EXPECT_GT(Count(img, kRed), 20);  // the active (back) graph
  EXPECT_GT(Count(img, 0xFFE6E6E6), 1000);  // the walls
}

TEST_F(PictTest, WaterfallActiveMarkerDrawnTwiceLeavesTheImage) {
  C3DPict p(&options_, &axes_);
  p.Set3D(1);
  for (int i = 0; i < 4; ++i) p.AddGraph(MakeGraph(Ramp(-5, 5 - i)));
  QImage img = Image();
  Draw(p, img);
  ChartDC dc(&img);
  SetChartMapMode(dc, RECT{0, 0, 800, 600});
  const QImage before = img;
  p.SetActiveGraph(&dc, p.GetGraph(1));
  ASSERT_EQ(p.GetActiveGraph(), p.GetGraph(1));
  // Taken after the switch, because the marker must be compared with the image that already has
  // the new active graph's colour.
  const QImage withActive = img;
  p.DrawActiveMarker(&dc);
  EXPECT_NE(img, withActive);
  // Drawing the marker a second time is how it is erased, so the two calls must come in pairs on
  // an otherwise unchanged image.
  p.DrawActiveMarker(&dc);
  EXPECT_EQ(img, withActive);
  EXPECT_NE(withActive, before);
}

TEST_F(PictTest, RotationKeepsTheFractionsInRange) {
  C3DPict p(&options_, &axes_);
  p.Set3D(1);
  for (int i = 0; i < 3; ++i) p.AddGraph(MakeGraph(Ramp(-5, 5)));
  QImage img = Image();
  Draw(p, img);
  const POINT o = p.GetPlotOrigin();
  p.BeginRotation({o.x + 20, o.y + 100});
  // The targets lie at or beyond the corners to push both fractions to their limits. Rotate also
  // moves the point itself, keeping it at least one pixel right of and above the origin.
  for (POINT target : {POINT{799, o.y + 1}, POINT{o.x - 50, 599}, POINT{799, 0}, POINT{o.x + 1, o.y + 1}}) {
    POINT pt = target;
    EXPECT_TRUE(p.Rotate(&pt));
    EXPECT_GE(p.GetHorizontalFraction(), 0.2);
    EXPECT_LE(p.GetHorizontalFraction(), 0.9);
    EXPECT_GE(p.GetVerticalFraction(), 0.2);
    EXPECT_LE(p.GetVerticalFraction(), 0.9);
    EXPECT_GE(pt.x, o.x + 1);
    EXPECT_GE(pt.y, o.y + 1);
  }
  // This repeats the last target of the loop, so no fraction changes and Rotate returns false.
  POINT same{o.x + 1, o.y + 1};
  EXPECT_FALSE(p.Rotate(&same));
  // Far right and low: the projection shrinks to both lower limits.
  p.SetFractions(2.0 / 3.0, 0.45);
  p.BeginRotation({o.x + 100, o.y + 100});
  POINT far{799, o.y + 2};
  p.Rotate(&far);
  EXPECT_DOUBLE_EQ(p.GetHorizontalFraction(), 0.2);
  EXPECT_DOUBLE_EQ(p.GetVerticalFraction(), 0.2);
}

TEST_F(PictTest, WaterfallCaptionsThatDoNotFitGiveToolTips) {
  {
    CaptionedWaterfall wide(&options_, &axes_);  // no room left for the depth: the layout fails
    wide.Set3D(1);
    wide.caption = QString(200, QLatin1Char('W'));
    for (int i = 0; i < 3; ++i) wide.AddGraph(MakeGraph(Ramp(-5, 5)));
    QImage img = Image();
    Draw(wide, img);
    EXPECT_EQ(wide.GetState(), kStateReset);
  }
  CaptionedWaterfall p(&options_, &axes_);
  p.Set3D(1);
  p.sub = "12:00:00";
  p.caption = QString(20, QLatin1Char('W'));
  p.SetFractions(2.0 / 3.0, 0.9);  // shallow depth steps: the slanted captions run out of room
  for (int i = 0; i < 3; ++i) p.AddGraph(MakeGraph(Ramp(-5, 5)));
  QImage img = Image();
  Draw(p, img);
  ASSERT_EQ(p.GetState(), kStateDrawn);
  ASSERT_FALSE(p.GetCaptions().empty());
  const auto& c = p.GetCaptions().front();
  EXPECT_EQ(c.text, p.sub + "\n" + p.caption);
  // The middle of the rectangle is a sure hit; a hit then moves the point's x to the caption's
  // left edge.
  POINT at{(c.rect.left + c.rect.right) / 2, (c.rect.top + c.rect.bottom) / 2};
  QString text;
  ASSERT_TRUE(p.FindCaptionAt(&at, &text));
  EXPECT_EQ(text, c.text);
  EXPECT_EQ(at.x, c.rect.left);
  p.caption = "A";
  p.sub = "B";
  // Captions are fitted again with the new layout; the short ones have room, so the list for tool
  // tips ends up empty.
  p.ResetLayout();
  Draw(p, img);
  EXPECT_TRUE(p.GetCaptions().empty());
  POINT nowhere{1, 1};
  EXPECT_FALSE(p.FindCaptionAt(&nowhere, &text));
}

}  // namespace
}  // namespace qx::chart::test
