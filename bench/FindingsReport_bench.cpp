// The diagnostic report: 20 shops of 12 units with 500 state points each laid out and rendered,
// against drawing the same rows, texts and step lines with QPainter directly; and one state
// picture of 10,000 points against drawPolyline of its steps. Goal: ratios of at most 2, printed
// as the counters "ratio".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <QApplication>
#include <QPainter>
#include <QPicture>

#include "FindingsReport/FindingsReport.h"
#include "benchsupport.h"

namespace {

using namespace findingsreport;
using Clock = std::chrono::steady_clock;

// The static is initialised by the first call alone, so both benchmarks can call this and share
// one application, which must exist before text or images are drawn.
void setUp() {
  static bool done = [] {
    qxbench::offscreenApp<QApplication>("FindingsReport_bench");
    return true;
  }();
  (void)done;
}

// A fixed start instead of the current time gives every run the same time axis.
constexpr uint64_t kStart = 134'400'000'000'000'000ull;

// Makes a unit whose points are spread evenly over 24 hours; points must be above 0, as it divides
// the span. The state is (k * 7 + index) % 4, which changes at every point: index 1 gives 1, 0, 3,
// 2 and then repeats. So each point costs a real step in the drawing.
std::unique_ptr<TAgregatData> unitOf(int index, int points) {
  auto u = std::make_unique<TAgregatData>();
  u->name = QStringLiteral("ГПА-%1").arg(index);
  u->type = QStringLiteral("ГТК-10");
  u->runHours = QString::number(1000 + index);
  u->recommendation = QStringLiteral("Осмотр");
  for (const char16_t* l : {u"НДП", u"ТПМ", u"НРМ", u"НОБ"}) u->labels.push_back({QString::fromUtf16(l)});
  u->from = ftOf(kStart);
  u->to = ftOf(kStart + 24 * kHour);
  const uint64_t step = 24 * kHour / static_cast<uint64_t>(points);
  for (int k = 0; k < points; ++k)
    u->states.push_back({ftOf(kStart + static_cast<uint64_t>(k) * step), static_cast<uint16_t>((k * 7 + index) % 4), 0,
                         k == 0 ? 0u : 1u});
  return u;
}

// The model owns its plants, they own their shops and these their units. Unit indexes start again
// at 0 in each shop, so the shops hold equal units. With 20, 12 and 500 the report has 240 rows
// and 120,000 points.
std::unique_ptr<TCommonReportData> modelOf(int shops, int units, int points) {
  auto m = std::make_unique<TCommonReportData>();
  m->rootName = QStringLiteral("Root");
  auto plant = std::make_unique<TPlantData>();
  plant->name = QStringLiteral("КС");
  for (int s = 0; s < shops; ++s) {
    auto shop = std::make_unique<TShopData>();
    shop->name = QStringLiteral("Цех %1").arg(s);
    shop->from = ftOf(kStart);
    shop->to = ftOf(kStart + 24 * kHour);
    for (int u = 0; u < units; ++u) shop->units.push_back(unitOf(u, points));
    plant->shops.push_back(std::move(shop));
  }
  m->plants.push_back(std::move(plant));
  return m;
}

// The steps of a unit's states as a polyline over a plot area.
QPolygon stepsOf(const TAgregatData& u, const QRect& plot) {
  // State 3 lies on the top edge of the plot and state 0 a full height below it. In a plot 42 high
  // starting at y = 3, state 2 gives 3 + 1 * 42 / 3 = 17.
  const TTimeAxis axis = ComputeTimeAxis(u.from, u.to);
  QPolygon poly;
  for (const TUnitData& p : u.states) {
    const int x = axis.position(ftValue(p.time), plot.left(), plot.width());
    const int y = plot.top() + (3 - p.state) * plot.height() / 3;
    // Before each new point a corner is added at its x and the previous y, which turns a slanting
    // line into a step. So n points give 2n - 1 vertices, 19,999 for 10,000.
    if (!poly.isEmpty()) poly << QPoint(x, poly.last().y());
    poly << QPoint(x, y);
  }
  return poly;
}

// The same rows drawn directly: a framed row with five texts and its picture, as many to a page.
void drawDirect(const TCommonReportData& m, const QRect& content, int rowHeight, const QSize& picture,
                std::vector<QPicture>& pages) {
  pages.clear();
  QPicture pic;
  auto painter = std::make_unique<QPainter>(&pic);
  int y = content.top();
  const QRect plot(32, 3, picture.width() - 35, picture.height() - 7);
  for (const auto& plant : m.plants)
    for (const auto& shop : plant->shops)
      for (const auto& u : shop->units) {
        if (y + rowHeight > content.bottom()) {
          // The painter has to end before the picture is stored, since a QPicture is complete only
          // then, and before pic is replaced under it.
          painter->end();
          pages.push_back(pic);
          pic = QPicture();
          painter = std::make_unique<QPainter>(&pic);
          y = content.top();
        }
        painter->drawRect(QRect(content.left(), y, content.width(), rowHeight));
        painter->drawText(QRect(content.left() + 2, y, 70, rowHeight), Qt::AlignCenter, u->name);
        painter->drawText(QRect(content.left() + 80, y, 100, rowHeight), Qt::AlignCenter | Qt::TextWordWrap, u->type);
        painter->drawText(QRect(content.left() + 190, y, 80, rowHeight), Qt::AlignCenter, u->runHours);
        painter->drawText(QRect(content.left() + 750, y, 90, rowHeight), Qt::AlignCenter, u->alarmMark);
        painter->drawText(QRect(content.left() + 845, y, 200, rowHeight), Qt::AlignCenter | Qt::TextWordWrap,
                          u->recommendation);
        // The state picture is painted into an image of its own and then placed in the row; the
        // inner block ends its painter before the image is drawn on the page.
        QImage img(picture, QImage::Format_RGB32);
        img.fill(Qt::white);
        {
          QPainter ip(&img);
          ip.setPen(QPen(Qt::blue, 2));
          ip.drawPolyline(stepsOf(*u, plot));
        }
        painter->drawImage(QRect(QPoint(content.left() + 280, y + 3), picture), img);
        y += rowHeight;
      }
  // The last page is stored here, as the loop stores a page only when the next row does not fit. A
  // model without units still gives one empty page.
  painter->end();
  pages.push_back(pic);
}

// The model is declared before the form, which gets only a plain pointer to it, so it outlives the
// form.
void BM_ReportRatio(benchmark::State& state) {
  setUp();
  auto m = modelOf(20, 12, 500);
  TFindingsReportForm form(m.get(), true);
  std::vector<QPicture> pages, direct;
  // One render runs untimed before measuring is switched off, so the timed ones do not include the
  // form's first pass.
  form.QuickRep1().render(qx::report::Target::Preview, pages);
  form.setMeasuring(false);
  const QSize picture(qx::report::mmToPixels(120.65), qx::report::mmToPixels(12.91));
  Clock::duration engine{}, plain{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    form.QuickRep1().render(qx::report::Target::Preview, pages);
    auto t1 = Clock::now();
    // The direct drawing takes the form's own content rectangle, so both sides fill the same page
    // area.
    drawDirect(*m, form.QuickRep1().contentRect(), qx::report::mmToPixels(14.82), picture, direct);
    auto t2 = Clock::now();
    engine += t1 - t0;
    plain += t2 - t1;
  }
  const double ratio = plain.count() ? static_cast<double>(engine.count()) / static_cast<double>(plain.count()) : 0;
  state.counters["ratio"] = ratio;
  std::printf("Diagnostic report: %.2f times drawing directly (goal: at most 2); %zu pages\n", ratio, pages.size());
}
BENCHMARK(BM_ReportRatio)->Unit(benchmark::kMillisecond)->Iterations(3);

// The step polygon is computed once, outside the timing, so the plain side pays only for the
// image, its fill and the line, while DrawStatePicture starts from the unit's states. The plot is
// 456 - 35 = 421 pixels wide, so about 24 points fall on each pixel column.
void BM_PictureRatio(benchmark::State& state) {
  setUp();
  auto u = unitOf(1, 10000);
  const QSize size(456, 49);
  const QRect plot(32, 3, size.width() - 35, size.height() - 7);
  const QPolygon steps = stepsOf(*u, plot);
  Clock::duration picture{}, polyline{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    QImage a = DrawStatePicture(*u, size);
    auto t1 = Clock::now();
    QImage b(size, QImage::Format_RGB32);
    b.fill(Qt::white);
    {
      QPainter p(&b);
      p.setPen(QPen(Qt::blue, 2));
      p.drawPolyline(steps);
    }
    auto t2 = Clock::now();
    // Without these two uses the compiler would be free to drop work whose result is never read.
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    picture += t1 - t0;
    polyline += t2 - t1;
  }
  const double ratio =
      polyline.count() ? static_cast<double>(picture.count()) / static_cast<double>(polyline.count()) : 0;
  state.counters["ratio"] = ratio;
  std::printf("State picture of 10,000 points: %.2f times drawPolyline (goal: at most 2)\n", ratio);
}
BENCHMARK(BM_PictureRatio)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
