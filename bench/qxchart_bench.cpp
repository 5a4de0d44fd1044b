// The chart framework's speed goals, each against its reference in the same run, the ratio
// printed and kept as the counter "ratio":
// - a loaded string by language (LoadLangString): at most 5 times an std::unordered_map lookup;
// - a font for a context at an unchanged scale (GetFontForDC): at most 3 times copying the font
//   record;
// - a preview scroll step at 200 %: at most 2 times QPainter::drawImage of the visible part;
// - writing the 800 x 600 bitmap file: at most 1.5 times one write of its bytes;
// - rebuilding the four axes of the spectrum axis set (reset, both stages, label layout) with
//   real text metrics: at most 3 times measuring the same label texts once with QFontMetrics;
// - a repaint of one 10,000,000-sample graph from its built points, and a zoom or scroll step
//   (points binned anew, then drawn), on a 1920 x 1080 image: each at most 2 times a polyline of
//   2,000 points (every 5,000th sample) with the same pen;
// - making that graph (its summary and Y range): at most 2 times one std::minmax_element;
// - a rotation step of a waterfall of 50 spectra of 3,200 lines (the picture turned, laid out
//   and drawn again): at most 2 times 50 polylines of 800 points;
// - a cursor step (Right) on a graph box showing the 10,000,000-sample graph: at most 2 times
//   drawing the cursor line and its marks alone (taken away and drawn one column on);
// - a drag-band update of the X zoom through that box: at most 2 times drawing the band line
//   twice.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "benchsupport.h"
#include "qxchart/axes.h"
#include "qxchart/dib.h"
#include "qxchart/graph.h"
#include "qxchart/graphbox.h"
#include "qxchart/preview.h"
#include "qxchart/scale.h"
#include "qxchart/strings.h"
#include "qxchart/utils.h"
#include "qxreport/report.h"

namespace {

using Clock = std::chrono::steady_clock;
using qx::chart::ChartDC;

// Stays empty until setUp() has run; BM_WriteBitmap builds the paths of its two output files from
// it, so setUp() must come first there.
std::filesystem::path g_dir;

// The initialiser of a static local runs once per process, so every benchmark here can call this
// first and whichever runs first pays for the set-up, outside its timed loop.
void setUp() {
  static bool done = [] {
    qxbench::benchHome("qxchart");
    qxbench::offscreenApp<QApplication>("qxchart_bench");
    // The second call with the same name is made for the path it returns; the first one comes
    // before the application object is constructed.
    g_dir = qxbench::benchHome("qxchart");
    return true;
  }();
  (void)done;
}

// Runs ours and the reference alternately in batches and reports ours / reference.
template <class Ours, class Reference>
void ratio(benchmark::State& state, const char* what, double goal, int batch, Ours ours, Reference reference) {
  // a and b add up the time of our batches and of the reference batches over all iterations. The
  // library's own time column covers both together, so the counter is the figure to read.
  Clock::duration a{}, b{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i) ours();
    // t1 ends our batch and also starts the reference batch, so nothing falls between the two.
    // Alternating them in every iteration spreads a change in machine load over both sums.
    const auto t1 = Clock::now();
    for (int i = 0; i < batch; ++i) reference();
    const auto t2 = Clock::now();
    a += t1 - t0;
    b += t2 - t1;
  }
  // Both sides make the same number of calls, so dividing the totals gives the ratio per call: 30
  // ms against 10 ms gives 3.00. A reference total of zero ticks gives 0 instead of a division by
  // zero. The goal is printed beside the result and not enforced.
  const double r = b.count() ? static_cast<double>(a.count()) / static_cast<double>(b.count()) : 0;
  state.counters["ratio"] = r;
  std::printf("%s: %.2f times the reference (goal: at most %.1f)\n", what, r, goal);
}

void BM_LoadLangString(benchmark::State& state) {
  setUp();
  HMODULE m = qx::chart::chartModule();
  std::string out;
  qx::chart::LoadLangString(m, 1033, qx::chart::ids::kNoPrinter, out);  // loaded once
  std::unordered_map<UINT, std::string> map;
  // The table holds ids 1300 to 1329. The reference below uses the result of find without
  // comparing it with end(), so kNoPrinter has to lie in that range.
  for (UINT id = 1300; id < 1330; ++id) map[id] = qx::chart::chartText(1033, id).toStdString();
  std::string ref;
  ratio(
      state, "LoadLangString of a loaded string", 5, 1000,
      [&] {
        qx::chart::LoadLangString(m, 1033, qx::chart::ids::kNoPrinter, out);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        auto it = map.find(qx::chart::ids::kNoPrinter);
        // Copying the text into a string that outlives the call gives the reference the same kind
        // of result as LoadLangString, which fills out; a bare lookup would leave the copy out of
        // the comparison.
        ref = it->second;
        benchmark::DoNotOptimize(ref.data());
      });
}
// A fixed iteration count keeps the library from calling the function several times to find one,
// so the set-up is done and the ratio line printed once. With a batch of 1,000 this makes
// 2,000,000 calls on each side.
BENCHMARK(BM_LoadLangString)->Iterations(2000);

void BM_GetFontForDC(benchmark::State& state) {
  setUp();
  ChartDC dc(QSize(1200, 700), 96, 96);
  qx::chart::SetChartMapMode(dc, RECT{0, 0, 1200, 700});
  qx::chart::CGrFont font("Arial", 14);
  // Called once before the timing, so that the timed calls meet a font already prepared for this
  // scale. The device context and its mapping must not change afterwards, or another case would be
  // measured.
  qx::chart::GetFontForDC(&dc, font);
  const qx::chart::LOGFONTA record = font.GetLogFont();
  qx::chart::LOGFONTA copy;
  ratio(
      state, "GetFontForDC at an unchanged scale", 3, 1000,
      [&] { benchmark::DoNotOptimize(&qx::chart::GetFontForDC(&dc, font)); },
      [&] {
        // The copied record is not read afterwards. Passing its address to DoNotOptimize and then
        // clobbering memory forces the compiler to carry out the copy in each call.
        copy = record;
        benchmark::DoNotOptimize(&copy);
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_GetFontForDC)->Iterations(2000);

// A minimal controller for the preview dialog: its options live inside it and are handed out by
// address, and a page is one filled rectangle, so drawing the page content adds little to the
// cost.
class PageController : public qx::chart::CUIController {
 public:
  class Options : public qx::chart::CUIOptions {
   public:
    Options() { SetLanguage(1033); }
    qx::chart::LabelOptions* GetLabelOptions() override { return &labels; }
    qx::chart::ExtremumOptions* GetExtremumOptions() override { return &extremums; }
    // There are no picture attributes here because DrawPage does not use them; AxeOptions
    // overrides this for the axis benchmark.
    qx::chart::IPictAttr* GetPictAttr() override { return nullptr; }
    qx::chart::PageParams* GetPageParams() override { return &page; }
    qx::chart::LabelOptions labels;
    qx::chart::ExtremumOptions extremums;
    qx::chart::PageParams page;
  };
  qx::chart::CUIOptions* GetOptions() override { return &options; }
  bool DrawPage(ChartDC* dc, const RECT& page, bool, bool) override {
    dc->FillSolidRect(page, 0x00C0FF);
    return true;
  }
  Options options;
};

void BM_PreviewScroll(benchmark::State& state) {
  setUp();
  qx::report::setDefaultPrinterFunction([] { return QString(); });
  // Declared before the dialog, which receives its address, so that it is destroyed after the
  // dialog.
  PageController controller;
  qx::chart::CPreviewDlg dlg(&controller);
  if (!dlg.Init()) {
    state.SkipWithError("no preview");
    return;
  }
  dlg.resize(1000, 760);
  dlg.show();
  dlg.OnCommand(qx::chart::kZoom200);
  qx::chart::CPreviewWnd* wnd = dlg.PageWindow();
  QWidget* view = wnd->viewport();
  // The target has the size and role of the visible part: our side renders the viewport into it,
  // and the reference draws a page section of the same width and height, so neither side scales.
  QImage target(view->size(), QImage::Format_RGB32);
  (void)wnd->PageImage();  // rendered once for the zoom
  const QImage& page = wnd->PageImage();
  int step = 0;
  ratio(
      state, "Preview scroll step at 200 %", 2, 20,
      [&] {
        // The offset runs from 0 to 780 pixels in steps of 20 and then starts again. Our 20 calls
        // come before the 20 of the reference, which therefore draws at the step they left: 20
        // (offset 400) after the first batch, 0 after the second, and so on.
        step = (step + 1) % 40;
        wnd->verticalScrollBar()->setValue(step * 20);
        view->render(&target);
      },
      [&] {
        QPainter p(&target);
        p.drawImage(QPoint(0, 0), page, QRect(0, step * 20, target.width(), target.height()));
      });
  qx::report::setDefaultPrinterFunction({});
}
BENCHMARK(BM_PreviewScroll)->Iterations(50);

void BM_WriteBitmap(benchmark::State& state) {
  setUp();
  qx::chart::CDibBitmap bmp;
  bmp.Create(800, 600);
  bmp.GetDC()->FillSolidRect(RECT{0, 0, 800, 600}, 0xFFFFFF);
  // 800 x 600 pixels of 4 bytes are 1,920,000 bytes, and 54 more are the two headers of a bitmap
  // file (14 + 40). The content does not matter to the reference, only the length.
  std::vector<uint8_t> bytes(1920054, 0x5A);
  const std::string ours = (g_dir / "ours.bmp").string();
  const std::string plain = (g_dir / "plain.bmp").string();
  ratio(
      state, "Writing the 800 x 600 bitmap", 1.5, 5,
      [&] {
        // Opening, truncating and closing are timed on both sides, and both files lie in the same
        // directory, so the ratio reflects how the bytes are produced and handed to the system.
        const int fd = ::open(ours.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bmp.WriteFile(fd);
        ::close(fd);
      },
      [&] {
        const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
        ::close(fd);
      });
}
BENCHMARK(BM_WriteBitmap)->Unit(benchmark::kMillisecond)->Iterations(40);

// One object serves as picture attributes and as axis attributes, so GetAxeAttr returns the object
// itself. The null attributes belong to parts this benchmark does not draw. The font and pen are
// members, so their addresses hold as long as the options that contain them.
class AxeAttrs : public qx::chart::IPictAttr, public qx::chart::IAxeAttr {
 public:
  qx::chart::IAxeAttr* GetAxeAttr() override { return this; }
  qx::chart::IPaneAttr* GetPaneAttr() override { return nullptr; }
  qx::chart::IGrLineAttr* GetLineAttr() override { return nullptr; }
  qx::chart::ILabelAttr* GetHandLabelAttr() override { return nullptr; }
  qx::chart::ILabelAttr* GetAutoLabelAttr() override { return nullptr; }
  int GetDeviceKind() const override { return 0; }
  qx::chart::CGrFont* GetFont() override { return &font; }
  COLORREF GetTextColor() const override { return 0; }
  qx::chart::CGrPen* GetAxePen() override { return &pen; }
  qx::chart::CGrPen* GetFillPen() override { return &pen; }
  COLORREF GetFillColor() const override { return 0; }
  qx::chart::CGrFont font{"Arial", 14};
  qx::chart::CGrPen pen;
};

class AxeOptions : public PageController::Options {
 public:
  qx::chart::IPictAttr* GetPictAttr() override { return &attrs; }
  AxeAttrs attrs;
};

// A scale with a fixed view range and nothing behind it, so the axes can be built without a
// RangeRecord or a CAxeScale.
class RangeScale : public qx::chart::IAxeScale {
 public:
  RangeScale(double min, double max) : min_(min), max_(max) {}
  double GetViewMin() const override { return min_; }
  double GetViewMax() const override { return max_; }
  int GetViewMode() const override { return 1; }

 private:
  double min_, max_;
};

void BM_RebuildSpectrumAxes(benchmark::State& state) {
  setUp();
  using namespace qx::chart;
  ChartDC dc(QSize(1200, 700), 96, 96);
  SetChartMapMode(dc, RECT{0, 0, 1200, 700});
  AxeOptions options;
  // The ranges of the logarithmic axis and the dB axis start above zero, at 1 and 1e-5, since zero
  // has no logarithm. The linear ones can start at 0.
  RangeScale x(0, 3200), logX(1, 3200), y(0, 0.82), db(1e-5, 0.82);
  CParLineAxeXWithScaleMult linX(&x, &options);
  CParLogAxeXWithScaleMult lgX(&logX, &options);
  CParLineAxeY linY(&y, &options);
  CDbAxeY dbY(&db, &options);
  lgX.SetMultiplier(60);
  lgX.EnableMultiplier(1);
  CAxe* axes[] = {&linX, &lgX, &linY, &dbY};
  const int lengths[] = {700, 700, 450, 450};
  // The reset comes first so that both stages are worked through again on each call, and the ticks
  // follow the scale they are placed on. lengths[i] belongs to axes[i]: 700 for the two X axes,
  // 450 for the two Y axes.
  auto rebuild = [&] {
    for (int i = 0; i < 4; ++i) {
      axes[i]->SetState(kStateReset);
      axes[i]->BuildScale(&dc, lengths[i]);
      axes[i]->BuildTicks(&dc, lengths[i]);
    }
  };
  // Run once untimed: the labels gathered next exist only after the ticks are built, and fonts
  // made on first use stay out of the count taken below.
  rebuild();
  // The label texts of the four axes, and the font they are drawn in.
  std::vector<QString> texts;
  for (CAxe* a : axes)
    for (int i = 0; i < a->GetTickCount(); ++i) texts.push_back(a->GetLabel(i));
  // A tick of the logarithmic axis without label text adds its value as text, so the reference
  // measures a number for it too. The loop above has already added its empty text, so the "labels"
  // counter includes both entries.
  for (int i = 0; i < lgX.GetTickCount(); ++i)
    if (lgX.GetLabel(i).isEmpty()) texts.push_back(QString::number(lgX.Ticks()[i].value));
  // The font is first fitted to the context and then selected, because currentQFont is read from
  // what is selected. The reference thus measures in the font the axes use.
  GetFontForDC(&dc, options.attrs.font);
  dc.SelectObject(options.attrs.font);
  const QFont qfont = dc.currentQFont();
  // Taken after the warm-up, so "fonts_made" below is the number of fonts created during the timed
  // part; 0 means that the rebuilds reused the existing one.
  const int made = options.attrs.font.createCount();
  int sum = 0;
  ratio(state, "Rebuilding the four spectrum axes", 3, 100, rebuild, [&] {
    const QFontMetrics fm(qfont);
    for (const QString& t : texts) sum += fm.horizontalAdvance(t);
    benchmark::DoNotOptimize(sum);
  });
  state.counters["fonts_made"] = options.attrs.font.createCount() - made;
  state.counters["labels"] = static_cast<double>(texts.size());
}
BENCHMARK(BM_RebuildSpectrumAxes)->Iterations(200);

// One 10,000,000-sample graph over a built linear X and Y axis, drawn on a 1920 x 1080 image.
struct BigGraph {
  // Ten million floats take 40 MB in each instance. Every benchmark that uses this structure has a
  // function-local instance of its own, so the view range moved by BM_GraphZoomStep does not reach
  // the others.
  static constexpr int kSamples = 10000000;
  qx::chart::RangeRecord rx, ry;
  qx::chart::CAxeScale sx, sy;
  std::unique_ptr<qx::chart::CParLineAxeXWithScaleMult> ax;
  std::unique_ptr<qx::chart::CParLineAxeY> ay;
  std::vector<float> y;
  QImage img{1920, 1080, QImage::Format_RGB32};

  explicit BigGraph(qx::chart::CUIOptions* o) : y(kSamples) {
    // A sine of amplitude 100 with a period of about 628,000 samples, plus a sawtooth of 0 to 9.6
    // repeating every 97 samples. The values stay between -100 and 109.6, inside the Y range of
    // -120 to 120, while neighbouring samples differ enough to give each column a real spread.
    for (int i = 0; i < kSamples; ++i) y[i] = static_cast<float>(std::sin(i * 1e-5) * 100 + (i % 97) * 0.1);
    rx.dataMax = kSamples;
    rx.viewMin = 0, rx.viewMax = kSamples;
    ry.dataMin = -120, ry.dataMax = 120;
    sx.SetRange(&rx);
    sy.SetRange(&ry);
    ax = std::make_unique<qx::chart::CParLineAxeXWithScaleMult>(&sx, o);
    ay = std::make_unique<qx::chart::CParLineAxeY>(&sy, o);
    build();
  }
  // Rebuilds both axes from the current contents of rx and ry, so a change of the view range takes
  // effect after this call. The context has no image, as it serves for measuring only. The lengths
  // 760 and 540 must match the rectangle in drawGraph.
  void build() {
    ChartDC dc(QSize(1920, 1080), 96, 96);
    qx::chart::SetChartMapMode(dc, RECT{0, 0, 1920, 1080});
    ax->SetState(0), ay->SetState(0);
    // The ticks are built only if the scale stage succeeded; the result of the whole expression is
    // not used.
    ax->BuildScale(&dc, 760) && ax->BuildTicks(&dc, 760);
    ay->BuildScale(&dc, 540) && ay->BuildTicks(&dc, 540);
  }
};

// Options with a pen for the graphs.
class BenchOptions : public qx::chart::CUIOptions {
 public:
  class Line : public qx::chart::IGrLineAttr {
   public:
    // Solid, one unit wide and blue, like the pen referencePolyline selects, so that the two sides
    // of the ratio differ in the points and not in the stroke.
    qx::chart::CGrPen pen{1, qx::chart::RGB(0, 0, 255)};
    qx::chart::CGrPen* GetSignalPen() override { return &pen; }
    COLORREF GetSignalColor() const override { return 0; }
    qx::chart::CGrPen* GetActiveSignalPen() override { return &pen; }
    COLORREF GetActiveSignalColor() const override { return 0; }
    qx::chart::CGrPen* GetFillSignalPen() override { return &pen; }
    qx::chart::CGrPen* GetSpectrumMaskPen() override { return &pen; }
    qx::chart::CGrPen* GetBandLinePen() override { return &pen; }
    qx::chart::CGrPen* GetCursorPen() override { return &pen; }
    COLORREF GetCursorColor() const override { return 0; }
  };
  class Attr : public qx::chart::IPictAttr {
   public:
    Line line;
    // Left null for the benchmarks that draw a graph without axes or a pane; BoxBenchOptions
    // points both at its own members.
    qx::chart::IAxeAttr* axe = nullptr;
    qx::chart::IPaneAttr* pane = nullptr;
    qx::chart::IAxeAttr* GetAxeAttr() override { return axe; }
    qx::chart::IPaneAttr* GetPaneAttr() override { return pane; }
    qx::chart::IGrLineAttr* GetLineAttr() override { return &line; }
    qx::chart::ILabelAttr* GetHandLabelAttr() override { return nullptr; }
    qx::chart::ILabelAttr* GetAutoLabelAttr() override { return nullptr; }
    int GetDeviceKind() const override { return 0; }
  };
  Attr attr;
  qx::chart::LabelOptions labels;
  qx::chart::ExtremumOptions extremums;
  qx::chart::PageParams page;
  qx::chart::LabelOptions* GetLabelOptions() override { return &labels; }
  qx::chart::ExtremumOptions* GetExtremumOptions() override { return &extremums; }
  qx::chart::IPictAttr* GetPictAttr() override { return &attr; }
  qx::chart::PageParams* GetPageParams() override { return &page; }
};

// The reference: the polyline of every 5,000th sample with the same pen.
void referencePolyline(BigGraph& b) {
  ChartDC dc(&b.img);
  qx::chart::SetChartMapMode(dc, RECT{0, 0, 1920, 1080});
  dc.SelectPen(qx::chart::LOGPEN{qx::chart::PS_SOLID, {1, 0}, qx::chart::RGB(0, 0, 255)});
  std::vector<POINT> pts;
  pts.reserve(2000);
  // 10,000,000 / 5,000 gives exactly the 2,000 points reserved above. The sample index is used
  // directly as the X value, and turning values into positions is part of the reference's time.
  for (int i = 0; i < BigGraph::kSamples; i += 5000) {
    int px = 0, py = 0;
    b.ax->ValueToPos(i, &px);
    b.ay->ValueToPos(b.y[static_cast<size_t>(i)], &py);
    // The axes give positions from their own start; 20 and 30 move them to the plot corner that
    // BuildPoints(20, 30) and drawGraph use.
    pts.push_back({px + 20, py + 30});
  }
  dc.Polyline(pts.data(), static_cast<int>(pts.size()));
}

void drawGraph(BigGraph& b, qx::chart::CGraph& g) {
  ChartDC dc(&b.img);
  qx::chart::SetChartMapMode(dc, RECT{0, 0, 1920, 1080});
  // The sides agree with the axis lengths in BigGraph::build: 780 - 20 = 760 and 570 - 30 = 540,
  // with the corner at (20, 30). Changing one of these places means changing the others.
  g.Draw(&dc, RECT{20, 570, 780, 30}, 0, 0, true, false);
}

void BM_GraphRepaint(benchmark::State& state) {
  setUp();
  BenchOptions o;
  static BigGraph b(&o);
  qx::chart::CSimpleDataGraphT<float, double> g(b.ax.get(), b.ay.get(), b.y.data(), BigGraph::kSamples, 0.0, 1.0, &o);
  g.BuildPoints(20, 30);
  ratio(
      state, "Repaint of a 10,000,000-sample graph from its points", 2, 5,
      [&] {
        // Puts the graph back to the built state before each drawing, so the points made before
        // the loop are used again and the binning stays out of this figure.
        g.SetState(qx::chart::kStateBuilt);
        drawGraph(b, g);
      },
      [&] { referencePolyline(b); });
  state.counters["columns"] = g.GetFilledCount();
}
BENCHMARK(BM_GraphRepaint)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_GraphZoomStep(benchmark::State& state) {
  setUp();
  BenchOptions o;
  static BigGraph b(&o);
  qx::chart::CSimpleDataGraphT<float, double> g(b.ax.get(), b.ay.get(), b.y.data(), BigGraph::kSamples, 0.0, 1.0, &o);
  int k = 0;
  ratio(
      state, "Zoom step of a 10,000,000-sample graph (binning, axes, drawing)", 2, 5,
      [&] {
        ++k;
        // The view starts at 0 to 600,000 and is 8,000,000 samples wide, so it ends at 8,600,000
        // at most, inside the data. k % 7 differs between neighbouring steps, so every step has a
        // new range to bin for.
        b.rx.viewMin = (k % 7) * 100000.0;
        b.rx.viewMax = b.rx.viewMin + 8000000.0;
        b.rx.viewMode = 2;
        // The order matters: the axes must follow the new range before the graph is reset and its
        // points are binned against them, and the drawing comes last.
        b.build();
        g.SetState(qx::chart::kStateReset);
        g.BuildPoints(20, 30);
        drawGraph(b, g);
      },
      [&] { referencePolyline(b); });
}
BENCHMARK(BM_GraphZoomStep)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_GraphMake(benchmark::State& state) {
  setUp();
  BenchOptions o;
  static BigGraph b(&o);
  double sink = 0;
  ratio(
      state, "Making a 10,000,000-sample graph (summary, Y range)", 2, 1,
      [&] {
        // The graph is constructed inside the timed call because its construction is what is
        // measured; its destruction is timed as well. Adding the maximum to sink keeps the result
        // in use, as the reference does with both of its extremes.
        qx::chart::CSimpleDataGraphT<float, double> g(b.ax.get(), b.ay.get(), b.y.data(), BigGraph::kSamples, 0.0,
                                                      1.0, &o);
        sink += g.GetMaxY();
      },
      [&] {
        auto mm = std::minmax_element(b.y.begin(), b.y.end());
        sink += *mm.second - *mm.first;
      });
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_GraphMake)->Unit(benchmark::kMillisecond)->Iterations(10);

// Axis and pane attributes for the pictures of the boxes and the waterfall.
class BenchAxeAttr : public qx::chart::IAxeAttr {
 public:
  qx::chart::CGrFont font{"Arial", 10};
  qx::chart::CGrPen pen{1, qx::chart::RGB(0, 0, 0)};
  qx::chart::CGrFont* GetFont() override { return &font; }
  COLORREF GetTextColor() const override { return 0; }
  qx::chart::CGrPen* GetAxePen() override { return &pen; }
  qx::chart::CGrPen* GetFillPen() override { return &pen; }
  COLORREF GetFillColor() const override { return 0x00FFFF; }
};
// The pane and the walls of the 3D picture share one frame pen and one brush, whose grey is also
// the reported background colour.
class BenchPaneAttr : public qx::chart::IPaneAttr {
 public:
  qx::chart::CGrPen frame{1, qx::chart::RGB(192, 192, 192)};
  qx::chart::CGrBrush back{qx::chart::RGB(119, 119, 119)};
  bool IsGrid() const override { return true; }
  qx::chart::CGrPen* GetFramePen() override { return &frame; }
  qx::chart::CGrBrush* GetBackBrush() override { return &back; }
  COLORREF GetBackColor() const override { return qx::chart::RGB(119, 119, 119); }
  COLORREF GetWallBackColor() const override { return qx::chart::RGB(119, 119, 119); }
  qx::chart::CGrPen* GetWallFramePen() override { return &frame; }
  qx::chart::CGrBrush* GetWallBackBrush() override { return &back; }
};
struct BoxBenchOptions : BenchOptions {
  BoxBenchOptions() {
    SetLanguage(1033);
    // axe and pane are already constructed when this body runs, although they are declared after
    // it. As the base now holds addresses of this object's members, a copy would still point into
    // the original.
    attr.axe = &axe;
    attr.pane = &pane;
  }
  BenchAxeAttr axe;
  BenchPaneAttr pane;
};

using BenchAxeSet = qx::chart::CAxeXYSet<qx::chart::CParLineAxeXWithScaleMult, qx::chart::CParLineAxeY,
                                         qx::chart::CParLineAxeXWithScaleMult, qx::chart::CParLineAxeY>;

void BM_WaterfallRotate(benchmark::State& state) {
  setUp();
  BoxBenchOptions o;
  constexpr int kSpectra = 50, kLines = 3200;
  qx::chart::RangeRecord rx{0, kLines, 0, kLines, 0, kLines, 1, 1}, ry{0, 120, 0, 120, 0, 120, 1, 1};
  qx::chart::CAxeScale sx, sy;
  sx.SetRange(&rx);
  sy.SetRange(&ry);
  BenchAxeSet axes(&o, &sx, &sy, false, false);
  // The graphs read these arrays through plain pointers. They are declared before the picture, and
  // so destroyed after it, and must not be resized once the graphs exist.
  std::vector<std::vector<float>> spectra(kSpectra, std::vector<float>(kLines));
  qx::chart::C3DPict pict(&o, &axes);
  pict.Set3D(1);
  for (int k = 0; k < kSpectra; ++k) {
    // The values run from 5 to 53 (20 ± 15 plus 0 to 18), inside the Y range of 0 to 120; adding k
    // shifts the phase, so no two spectra are the same.
    for (int i = 0; i < kLines; ++i)
      spectra[k][i] = static_cast<float>(20 + 15 * std::sin(i * 0.01 + k) + (i % 37) * 0.5);
    pict.AddGraph(new qx::chart::CSimpleDataGraphT<float, double>(axes.GetAxeX(), axes.GetAxeY(), spectra[k].data(),
                                                                  kLines, 0.0, 1.0, &o));
  }
  QImage img(1920, 1080, QImage::Format_RGB32);
  const RECT rect{0, 0, 1920, 1080};
  {
    // A first full drawing, so that the plot origin and depth step read below belong to a picture
    // that has been laid out.
    ChartDC dc(&img);
    pict.Draw(&dc, rect);
  }
  // The rotation tool held on the left depth edge, moved back and forth.
  qx::chart::CDragRotate tool(&pict);
  const POINT o0 = pict.GetPlotOrigin();
  const SIZE step = pict.GetDepthStep();
  // A point 20 depth steps along the edge: with an origin of (100, 80) and a step of (3, 2) it
  // would be (160, 120).
  POINT edge{o0.x + step.cx * 20, o0.y + step.cy * 20};
  {
    ChartDC dc(&img);
    qx::chart::SetChartMapMode(dc, rect);
    pict.HitRotationHandle(&edge, 8);
    // After SkipWithError the loop over the state in ratio() runs no iteration, so the function
    // can go on to its end and the ratio printed is 0.
    if (!tool.Begin(&dc, edge.x, edge.y)) state.SkipWithError("no rotation handle");
  }
  int k = 0;
  std::vector<POINT> line(800);
  ratio(
      state, "Rotation step of a 50 x 3,200 waterfall", 2, 3,
      [&] {
        ++k;
        ChartDC dc(&img);
        qx::chart::SetChartMapMode(dc, rect);
        // The offsets cycle through 0 to 24 across and 0 to 10 down. k % 5 changes on every call,
        // so the tool is never given the same position twice running.
        tool.OnMouseMove(&dc, edge.x + (k % 5) * 6, edge.y - (k % 3) * 5, true);
        // Dropping the layout makes Draw lay the picture out for the new angle. The tool is
        // redrawn last, since the picture has just been painted over its marks.
        pict.ResetLayout();
        pict.Draw(&dc, rect);
        tool.Redraw(&dc);
      },
      [&] {
        ChartDC dc(&img);
        qx::chart::SetChartMapMode(dc, rect);
        dc.SelectPen(qx::chart::LOGPEN{qx::chart::PS_SOLID, {1, 0}, qx::chart::RGB(0, 0, 255)});
        for (int g = 0; g < kSpectra; ++g) {
          // Every fourth line of a spectrum gives 800 points, the last from index 3,196. Each
          // polyline is moved by 3 and 6 units from the one before, like the depth offset of a
          // waterfall.
          for (int i = 0; i < 800; ++i) line[i] = {100 + i + g * 3, 100 + static_cast<int>(spectra[g][i * 4]) + g * 6};
          dc.Polyline(line.data(), 800);
        }
      });
}
BENCHMARK(BM_WaterfallRotate)->Unit(benchmark::kMillisecond)->Iterations(10);

// A graph box of 1920 x 1080 showing the 10,000,000-sample graph, with a line cursor and an X
// zoom tool.
class BenchBox : public qx::chart::GraphBox {
 public:
  BenchBox(qx::chart::CUIOptions* o, BigGraph& b)
      : options(o), axes(o, &b.sx, &b.sy, false, false), pict(o, &axes), cursor(&pict), drag(&pict, &b.sx) {
    pict.AddGraph(new qx::chart::CSimpleDataGraphT<float, double>(axes.GetAxeX(), axes.GetAxeY(), b.y.data(),
                                                                  BigGraph::kSamples, 0.0, 1.0, o));
    resize(1920, 1080);
    // Painting is called directly, so the box has its picture and screen image without being
    // shown; the benchmarks read the plot origin right after construction.
    OnPaint();
  }
  qx::chart::IScaleSetController* GetScaleController() override { return &axes; }
  qx::chart::CUIOptions* GetOptions() override { return options; }
  qx::chart::CPict* GetPict() override { return &pict; }
  qx::chart::CCursor* GetCursor() override { return &cursor; }
  // Two degrees of refresh: this one gives up the drawing and keeps the layout, while ResetPicture
  // below discards the layout itself.
  void InvalidatePicture() override { pict.InvalidateDrawing(); }
  void ResetPicture() override { pict.ResetLayout(); }
  qx::chart::IGraphBoxOwner* GetOwnerWindow() override { return nullptr; }
  qx::chart::CDragScale* GetDragScaleX() override { return &drag; }
  qx::chart::CDragScale* GetDragScaleY() override { return nullptr; }
  qx::chart::CDragRotate* GetDragRotate() override { return nullptr; }
  int GetUnitIndex() override { return 0; }

  // The order of these members matters, as they are initialised in it: the picture is given the
  // axes, and the cursor and the drag tool are given the picture. Destruction runs the other way
  // round.
  qx::chart::CUIOptions* options;
  BenchAxeSet axes;
  qx::chart::CSimplePict pict;
  qx::chart::CLineCursor cursor;
  qx::chart::CDragScaleX drag;
};

// The window position of a logical point of the box.
QPoint devicePoint(BenchBox& box, POINT p) {
  // This context is used for the conversion alone. It has the box's size and mapping, so logical
  // points computed from the plot origin become the window points the mouse handlers take.
  ChartDC dc(QSize(1920, 1080), 96, 96);
  qx::chart::SetChartMapMode(dc, box.GetDrawRect());
  dc.LPtoDP(&p, 1);
  return QPoint(p.x, p.y);
}

void BM_CursorStep(benchmark::State& state) {
  setUp();
  BoxBenchOptions o;
  static BigGraph b(&o);
  // Set before the box is created, because the box's constructor already paints with this range.
  b.rx.viewMode = 1;
  BenchBox box(&o, b);
  if (!box.IsReady()) state.SkipWithError("the box was not drawn");
  // The reference draws straight onto the box's own screen image, so both sides work on the same
  // pixels and format.
  QImage& img = const_cast<QImage&>(box.ScreenImage());
  const RECT plot = box.pict.GetPlotRect();
  const POINT origin = box.pict.GetPlotOrigin();
  int column = plot.left + 10;
  ratio(
      state, "Cursor step (Right) on the box", 2, 50,
      [&] {
        // Near the right edge the Home key takes the cursor back before the step, so the Right key
        // has room to move in every call; the extra key press is timed with that one step.
        if (box.cursor.GetColumn() >= plot.right - 2) box.OnKeyDown(Qt::Key_Home, {}, false);
        box.OnKeyDown(Qt::Key_Right, {}, false);
      },
      [&] {
        // The line (drawn over, as the cursor does) and its three marks (exclusive-or), at the old
        // column and one column on.
        ChartDC dc(&img);
        qx::chart::SetChartMapMode(dc, box.GetDrawRect());
        // Two passes stand for one cursor step: the marks drawn at the old column and those drawn
        // one column on.
        for (int x : {column, column + 1}) {
          dc.SetROP2(qx::chart::R2_COPYPEN);
          dc.SelectPen(qx::chart::LOGPEN{qx::chart::PS_SOLID, {1, 0}, 0xFFFFFF});
          dc.MoveTo(x, std::min(plot.top, plot.bottom));
          dc.LineTo(x, std::max(plot.top, plot.bottom));
          dc.SetROP2(qx::chart::R2_XORPEN);
          dc.SelectPen(qx::chart::LOGPEN{qx::chart::PS_SOLID, {1, 0}, 0x00FFFF});
          dc.MoveTo(x - 3, 300);
          dc.LineTo(x + 3, 300);
          dc.MoveTo(origin.x, 300);
          dc.LineTo(origin.x - 6, 300);
          dc.MoveTo(x, origin.y);
          dc.LineTo(x, origin.y - 7);
        }
        // With a plot from 60 to 1900 the column runs from 70 to 1897 and then returns to 70,
        // which keeps the line clear of the right edge, as on our side.
        column = column + 1 >= plot.right - 2 ? plot.left + 10 : column + 1;
      });
}
BENCHMARK(BM_CursorStep)->Unit(benchmark::kMicrosecond)->Iterations(20);

void BM_DragBandUpdate(benchmark::State& state) {
  setUp();
  BoxBenchOptions o;
  static BigGraph b(&o);
  b.rx.viewMode = 1;
  BenchBox box(&o, b);
  QImage& img = const_cast<QImage&>(box.ScreenImage());
  const POINT origin = box.pict.GetPlotOrigin();
  const QPoint start = devicePoint(box, {origin.x + 50, origin.y - 5});
  // The pointer is moved to the start before the button goes down, as it would be with a real
  // mouse. Without an active drag the later moves would time something else, hence the check that
  // follows.
  box.OnMouseMove(0, start);
  box.OnLButtonDown(qx::chart::kMouseLeft, start);
  if (!box.drag.IsActive()) state.SkipWithError("the drag did not begin");
  int k = 0;
  ratio(
      state, "Drag-band update through the box", 2, 50,
      [&] {
        ++k;
        // The free end moves between 100 and 299 units from the origin, one unit per call, so the
        // band has changed at each update. Converting the point is included in our time.
        box.OnMouseMove(qx::chart::kMouseLeft, devicePoint(box, {origin.x + 100 + (k % 200), origin.y - 5}));
      },
      [&] {
        ChartDC dc(&img);
        qx::chart::SetChartMapMode(dc, box.GetDrawRect());
        dc.SetROP2(qx::chart::R2_XORPEN);
        dc.SelectPen(qx::chart::LOGPEN{qx::chart::PS_SOLID, {6, 0}, 0x00FFFF});
        // Drawing the same line twice with exclusive-or restores the pixels, so the reference
        // leaves the box's image as it found it. k stands still during its batch, at 50 after the
        // first one.
        for (int i = 0; i < 2; ++i) {
          dc.MoveTo(origin.x + 50, origin.y);
          dc.LineTo(origin.x + 100 + (k % 200), origin.y);
        }
      });
}
BENCHMARK(BM_DragBandUpdate)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace
