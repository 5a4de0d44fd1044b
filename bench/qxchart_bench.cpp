// The chart framework's speed goals, each against its reference in the same run, the ratio
// printed and kept as the counter "ratio":
// - a loaded string by language (LoadLangString): at most 5 times an std::unordered_map lookup;
// - a font for a context at an unchanged scale (GetFontForDC): at most 3 times copying the font
//   record;
// - a preview scroll step at 200 %: at most 2 times QPainter::drawImage of the visible part;
// - writing the 800 x 600 bitmap file: at most 1.5 times one write of its bytes;
// - rebuilding the four axes of the spectrum axis set (reset, both stages, label layout) with
//   real text metrics: at most 3 times measuring the same label texts once with QFontMetrics.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "benchsupport.h"
#include "qxchart/axes.h"
#include "qxchart/dib.h"
#include "qxchart/preview.h"
#include "qxchart/scale.h"
#include "qxchart/strings.h"
#include "qxchart/utils.h"
#include "qxreport/report.h"

namespace {

using Clock = std::chrono::steady_clock;
using qx::chart::ChartDC;

std::filesystem::path g_dir;

void setUp() {
  static bool done = [] {
    qxbench::benchHome("qxchart");
    qxbench::offscreenApp<QApplication>("qxchart_bench");
    g_dir = qxbench::benchHome("qxchart");
    return true;
  }();
  (void)done;
}

// Runs ours and the reference alternately in batches and reports ours / reference.
template <class Ours, class Reference>
void ratio(benchmark::State& state, const char* what, double goal, int batch, Ours ours, Reference reference) {
  Clock::duration a{}, b{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i) ours();
    const auto t1 = Clock::now();
    for (int i = 0; i < batch; ++i) reference();
    const auto t2 = Clock::now();
    a += t1 - t0;
    b += t2 - t1;
  }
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
        ref = it->second;
        benchmark::DoNotOptimize(ref.data());
      });
}
BENCHMARK(BM_LoadLangString)->Iterations(2000);

void BM_GetFontForDC(benchmark::State& state) {
  setUp();
  ChartDC dc(QSize(1200, 700), 96, 96);
  qx::chart::SetChartMapMode(dc, RECT{0, 0, 1200, 700});
  qx::chart::CGrFont font("Arial", 14);
  qx::chart::GetFontForDC(&dc, font);
  const qx::chart::LOGFONTA record = font.GetLogFont();
  qx::chart::LOGFONTA copy;
  ratio(
      state, "GetFontForDC at an unchanged scale", 3, 1000,
      [&] { benchmark::DoNotOptimize(&qx::chart::GetFontForDC(&dc, font)); },
      [&] {
        copy = record;
        benchmark::DoNotOptimize(&copy);
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_GetFontForDC)->Iterations(2000);

class PageController : public qx::chart::CUIController {
 public:
  class Options : public qx::chart::CUIOptions {
   public:
    Options() { SetLanguage(1033); }
    qx::chart::LabelOptions* GetLabelOptions() override { return &labels; }
    qx::chart::ExtremumOptions* GetExtremumOptions() override { return &extremums; }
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
  QImage target(view->size(), QImage::Format_RGB32);
  (void)wnd->PageImage();  // rendered once for the zoom
  const QImage& page = wnd->PageImage();
  int step = 0;
  ratio(
      state, "Preview scroll step at 200 %", 2, 20,
      [&] {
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
  std::vector<uint8_t> bytes(1920054, 0x5A);
  const std::string ours = (g_dir / "ours.bmp").string();
  const std::string plain = (g_dir / "plain.bmp").string();
  ratio(
      state, "Writing the 800 x 600 bitmap", 1.5, 5,
      [&] {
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
  RangeScale x(0, 3200), logX(1, 3200), y(0, 0.82), db(1e-5, 0.82);
  CParLineAxeXWithScaleMult linX(&x, &options);
  CParLogAxeXWithScaleMult lgX(&logX, &options);
  CParLineAxeY linY(&y, &options);
  CDbAxeY dbY(&db, &options);
  lgX.SetMultiplier(60);
  lgX.EnableMultiplier(1);
  CAxe* axes[] = {&linX, &lgX, &linY, &dbY};
  const int lengths[] = {700, 700, 450, 450};
  auto rebuild = [&] {
    for (int i = 0; i < 4; ++i) {
      axes[i]->SetState(kStateReset);
      axes[i]->BuildScale(&dc, lengths[i]);
      axes[i]->BuildTicks(&dc, lengths[i]);
    }
  };
  rebuild();
  // The label texts of the four axes, and the font they are drawn in.
  std::vector<QString> texts;
  for (CAxe* a : axes)
    for (int i = 0; i < a->GetTickCount(); ++i) texts.push_back(a->GetLabel(i));
  for (int i = 0; i < lgX.GetTickCount(); ++i)
    if (lgX.GetLabel(i).isEmpty()) texts.push_back(QString::number(lgX.Ticks()[i].value));
  GetFontForDC(&dc, options.attrs.font);
  dc.SelectObject(options.attrs.font);
  const QFont qfont = dc.currentQFont();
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

}  // namespace
