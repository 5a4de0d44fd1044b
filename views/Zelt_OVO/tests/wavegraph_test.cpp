// The waveform graph of the orbit view: its range, the value at a time, and the once-per-turn
// marks drawn over the wave and erased again byte for byte.
#include "wavegraph.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <memory>
#include <vector>

#include "data.h"
#include "orbitpath.h"
#include "qx/qt_app.h"
#include "qxchart/axes.h"
#include "qxchart/axeset.h"
#include "qxchart/drawing.h"
#include "qxchart/scale.h"
#include "uioptions.h"

namespace {

using namespace ovo;
using namespace qx::chart;

// Axes with a range of their own stand in for the wave pane's: time 0 .. 0.1 s over 400 units,
// values -1 .. 1 over 400 units.
class WaveGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    setTextMetrics(&fixed_);
    for (int i = 0; i < 5; ++i) {
      x_.AddLabel(QString());
      y_.AddLabel(QString());
    }
    x_.SetRange(0, 0.1);
    y_.SetRange(-1, 1);
    for (int i = 0; i < 101; ++i) wave_.push_back(static_cast<float>(std::sin(i * 0.2)));
    rs_.tacho = 1;
    rs_.markInterval = 0.001;
    rs_.marks = marks_;
    rs_.markCount = 3;
    pair_.runSpeeds.push_back(rs_);
    pair_.selectedTacho = 1;
  }
  void TearDown() override { setTextMetrics(nullptr); }

  // Builds and draws the graph at (100, 100) into the plot 100 .. 500 x 100 .. 500.
  void draw(QImage& image, COV_WaveGraph& g, bool onePass) {
    ChartDC dc(&image);
    SetChartMapMode(dc, RECT{0, 0, 800, 600});
    for (CAxe* a : {static_cast<CAxe*>(&x_), static_cast<CAxe*>(&y_)}) {
      a->SetState(kStateReset);
      ASSERT_TRUE(a->BuildScale(&dc, 400));
      ASSERT_TRUE(a->BuildTicks(&dc, 400));
    }
    g.SetState(kStateReset);
    ASSERT_TRUE(g.BuildPoints(100, 100));
    g.Draw(&dc, RECT{100, 500, 500, 100}, 400, 400, onePass, false);
  }
  QImage blank() {
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
  }

  FixedTextMetrics fixed_;
  COV_UIOptions options_;
  CPathAxeX x_{nullptr, &options_};
  CPathAxeY y_{nullptr, &options_};
  std::vector<float> wave_;
  const ULONG marks_[3] = {10, 50, 200};  // 200 lies past the view
  RunSpeedRecord rs_;
  COV_DOWavePair pair_;
};

TEST_F(WaveGraph, RangeAndValueAtATime) {
  const float flat[3] = {2.5f, 2.5f, 2.5f};
  COV_WaveGraph c(&x_, &y_, flat, 3, 0.0, 0.001, &options_);
  EXPECT_DOUBLE_EQ(c.GetMinY(), 2.5);
  EXPECT_DOUBLE_EQ(c.GetMaxY(), 2.5 + 1e-6);
  COV_WaveGraph g(&x_, &y_, wave_.data(), 101, 0.01, 0.001, &options_);
  const struct {
    double x;
    bool found;
    int index;
  } cases[] = {{0.0099, false, 0}, {0.01, true, 0}, {0.0125, true, 2}, {0.11, true, 100}, {0.1101, false, 0}};
  for (const auto& c2 : cases) {
    double v = -9;
    EXPECT_EQ(g.ValueAt(c2.x, &v), c2.found) << c2.x;
    if (c2.found) {
      EXPECT_FLOAT_EQ(static_cast<float>(v), wave_[static_cast<size_t>(c2.index)]) << c2.x;
    }
  }
  COV_WaveGraph bad(&x_, &y_, wave_.data(), 101, 0.0, 0.0, &options_);
  EXPECT_FALSE(bad.IsValid());  // no positive step
  EXPECT_FALSE(bad.ValueAt(0.0, nullptr));
}

TEST_F(WaveGraph, MarksAreDrawnOverTheWaveAndErasedByteForByte) {
  COV_LineAttr& la = options_.CurrentPictAttr()->Line();
  const QRgb graph = toQColor(la.v.graphColor).rgb(), mark = toQColor(la.v.markColor).rgb();
  options_.WaveAttr().Flags().showMarks = 0;
  COV_WaveGraph g(&x_, &y_, wave_.data(), 101, 0.0, 0.001, &options_);
  g.SetPair(&pair_);
  QImage plain = blank();
  draw(plain, g, true);
  EXPECT_EQ(g.GetState(), kStateDrawn);
  EXPECT_EQ(g.SavedCount(), 0);
  // The wave inside the plot only.
  int inside = 0, outside = 0;
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) {
      if (plain.pixel(x, y) != graph) continue;
      (x >= 99 && x <= 501 && y >= 99 && y <= 501 ? inside : outside)++;
    }
  EXPECT_GT(inside, 100);
  EXPECT_EQ(outside, 0);

  options_.WaveAttr().Flags().showMarks = 1;
  QImage image = plain.copy();
  draw(image, g, true);
  EXPECT_EQ(g.SavedCount(), 2);  // 10 and 50 ms; 200 ms lies past the view
  int marked = 0;
  for (int y = 0; y < 600; ++y)
    if (image.pixel(140, y) == mark) ++marked;  // 10 ms: 100 + 40
  EXPECT_GE(marked, 13);

  // Show-marks off: the next drawing puts the backgrounds back and draws none.
  options_.WaveAttr().Flags().showMarks = 0;
  draw(image, g, false);
  EXPECT_EQ(g.SavedCount(), 0);
  EXPECT_EQ(image, plain);
  options_.WaveAttr().Flags().showMarks = 1;
}

// The wave picture over axes with ranges of their own, two waves of 101 samples.
class WavePict : public WaveGraph {
 protected:
  void make(int graphs) {
    pict_ = std::make_unique<COrbitWavePict>(&options_, &axes_);
    for (CPathAxeBuild* a : {dynamic_cast<CPathAxeBuild*>(axes_.GetFirstAxeX()),
                             dynamic_cast<CPathAxeBuild*>(axes_.GetFirstAxeY())}) {
      if (a->GetLabelCount() == 0)
        for (int i = 0; i < 5; ++i) a->AddLabel(QString::number(i));
      a->SetState(kStateReset);
    }
    dynamic_cast<CPathAxeBuild*>(axes_.GetFirstAxeX())->SetRange(0, 0.1);
    dynamic_cast<CPathAxeBuild*>(axes_.GetFirstAxeY())->SetRange(-1, 1);
    for (int i = 0; i < graphs; ++i)
      pict_->AddGraph(new COV_WaveGraph(axes_.GetFirstAxeX(), axes_.GetFirstAxeY(), wave_.data(), 101, 0.0, 0.001,
                                        &options_));
  }
  QImage render(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    ChartDC dc(&image);
    pict_->Draw(&dc, RECT{0, 0, width, height});
    return image;
  }
  COV_PathAxeSet axes_{&options_, nullptr, nullptr, false, false};
  std::unique_ptr<COrbitWavePict> pict_;
};

TEST_F(WavePict, StripsLaidOutFromTheTextSizes) {
  make(2);
  render(800, 600);
  ASSERT_EQ(pict_->GetState(), kStateDrawn);
  ChartDC measure(QSize(800, 600), 96, 96);
  SetChartMapMode(measure, RECT{0, 0, 800, 600});
  const CAxe::Measure mm(*axes_.GetFirstAxeY(), &measure);
  const int h6 = mm.Height(QStringLiteral("6")), hK = mm.Height(QStringLiteral("K"));
  const int T = static_cast<int>(2.5 * std::max(h6, hK)), g = static_cast<int>(0.25 * h6), B = h6 + 2 * g;
  const int s0 = (600 - 2 * g - static_cast<int>(hK * (2.0 * B / hK + 2.25)) - T) / 2;
  EXPECT_EQ(pict_->GetBottomMargin(), T);
  EXPECT_EQ(pict_->GetGap(), g);
  EXPECT_EQ(pict_->GetTitleBand(), B);
  EXPECT_EQ(pict_->GetStripHeight(), s0 + hK);
  const int S = s0 + hK;
  // Strip 0 (X) at the bottom, strip 1 above it.
  EXPECT_EQ(pict_->StripRect(0).bottom, T + g);
  EXPECT_EQ(pict_->StripRect(1).bottom, T + g + B + S + g);
  EXPECT_EQ(pict_->StripOffset(-1, nullptr), 0);
  EXPECT_EQ(pict_->StripOffset(0, nullptr), g);
  EXPECT_EQ(pict_->StripOffset(0, pict_->GetGraph(0)), B + S + 2 * g);
  // Hits: inside each strip its graph; the title band between them none.
  const int x = pict_->GetLeftMargin() + 10;
  EXPECT_EQ(pict_->FindGraphAt(x, T + g + S / 2), pict_->GetGraph(0));
  EXPECT_EQ(pict_->FindGraphAt(x, T + g + B + S + g + S / 2), pict_->GetGraph(1));
  EXPECT_EQ(pict_->FindGraphAt(x, T + g + S + B / 2), nullptr);
  EXPECT_FALSE(pict_->HitPlot(POINT{x, T + g + S + B / 2}));
  EXPECT_EQ(pict_->HitYAxisBand(POINT{-1, T + g}, 5, 5), -1);
  EXPECT_EQ(pict_->HitYAxisBand(POINT{x, T + g}, 5, 5), 0);
  EXPECT_EQ(pict_->HitYAxisBand(POINT{x, T + 2 * g + B + S + S / 2}, 5, 5), 1);
  // Label argument texts with three decimals.
  CLabel* l = pict_->GetGraph(0)->AddLabel(0.5, 0.01234, 0);
  EXPECT_EQ(pict_->GetArgumentText(l), QStringLiteral("0.012"));
  EXPECT_EQ(pict_->GetArgumentText(nullptr), QString());
  // The axis title is restored after drawing.
  EXPECT_EQ(axes_.GetFirstAxeY()->GetTitle(), QString());
}

TEST_F(WavePict, OneGraphOnlyFillsStripZero) {
  make(1);
  const QImage image = render(800, 600);
  ASSERT_EQ(pict_->GetState(), kStateDrawn);
  const QRgb graph = toQColor(options_.CurrentPictAttr()->Line().v.graphColor).rgb();
  auto count = [&](const RECT& r) {
    int n = 0;
    for (int y = 600 - r.top; y < 600 - r.bottom; ++y)
      for (int xx = r.left; xx < r.right; ++xx) n += image.pixel(xx, y) == graph;
    return n;
  };
  EXPECT_GT(count(pict_->StripRect(0)), 50);
  EXPECT_EQ(count(pict_->StripRect(1)), 0);
}

TEST_F(WavePict, APaneTooLowDrawsNoWaves) {
  make(2);
  render(800, 40);
  EXPECT_EQ(pict_->GetState(), kStateReset);
  EXPECT_EQ(pict_->GetGraph(0)->GetState(), kStateReset);
}

}  // namespace

namespace {

// The wave pane's tile axis drawing only its labels or only its title.
struct PartTileAxeY : CTileParLineAxeY {
  PartTileAxeY(IAxeScale* scale, CUIOptions* options) : CAxe(scale, options), CTileParLineAxeY(scale, options) {}
  void DrawLabels(ChartDC* dc, POINT origin, int offset, int farEnd) override {
    if (labels) CTileParLineAxeY::DrawLabels(dc, origin, offset, farEnd);
  }
  void DrawTitle(ChartDC* dc, POINT origin, int farEnd) override {
    if (title) CTileParLineAxeY::DrawTitle(dc, origin, farEnd);
  }
  static inline bool labels = true, title = true;
};

// Each strip's title ("X, mkm", "Y, mkm") stands clear of its tick labels, for value ranges whose
// top tick lies just below the plot's top (the wave pane's axes over its scales, at pane sizes).
TEST(WavePictTitles, ClearOfTheTickLabels) {
  COV_UIOptions options;
  for (double top : {620.457, 1.0, 55.0, 0.3}) {
    for (QSize size : {QSize(420, 380), QSize(700, 560), QSize(380, 300)}) {
      RangeRecord xr, yr;
      CZeroBasedScale time;
      CSymScale value;
      time.SetRange(&xr);
      value.SetRange(&yr);
      time.SetDataRange(0.0, 0.1);
      value.SetDataRange(-top, top);
      CAxeXYSet<CSecLineAxeX, PartTileAxeY, CSecLineAxeX, PartTileAxeY> axes(&options, &time, &value, false, false);
      axes.SetTitleY(QStringLiteral("mkm"));
      std::vector<float> wave;
      for (int i = 0; i < 101; ++i) wave.push_back(static_cast<float>(top * std::sin(i * 0.2)));
      COrbitWavePict pict(&options, &axes);
      for (int i = 0; i < 2; ++i)
        pict.AddGraph(new COV_WaveGraph(axes.GetFirstAxeX(), axes.GetFirstAxeY(), wave.data(), 101, 0.0, 0.001,
                                        &options));
      auto render = [&](bool labels, bool title) {
        PartTileAxeY::labels = labels;
        PartTileAxeY::title = title;
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        ChartDC dc(&image);
        pict.ResetLayout();
        pict.Draw(&dc, RECT{0, 0, size.width(), size.height()});
        EXPECT_EQ(pict.GetState(), kStateDrawn);
        return image;
      };
      const QImage none = render(false, false), labels = render(true, false), titles = render(false, true);
      PartTileAxeY::labels = PartTileAxeY::title = true;
      // The title's pixels, and the label pixels inside each title's bounding box (the two
      // titles lie in separate bands: split at the middle of the picture's height).
      for (int strip = 0; strip < 2; ++strip) {
        QRect box;
        const int y0 = strip == 0 ? size.height() / 2 : 0, y1 = strip == 0 ? size.height() : size.height() / 2;
        for (int y = y0; y < y1; ++y)
          for (int x = 0; x < size.width(); ++x)
            if (titles.pixel(x, y) != none.pixel(x, y)) box |= QRect(x, y, 1, 1);
        ASSERT_FALSE(box.isEmpty()) << top << " " << strip;
        int clash = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
          for (int x = box.left(); x <= box.right(); ++x) clash += labels.pixel(x, y) != none.pixel(x, y);
        EXPECT_EQ(clash, 0) << top << " " << size.width() << "x" << size.height() << " strip " << strip;
      }
    }
  }
}

}  // namespace
