// Laying out and rendering a report of 200 pages with 40 framed text rows each, against drawing
// the same texts and rectangles with QPainter directly onto pictures of the same page size.
// Goal: a ratio of at most 2, printed as the counter "ratio".
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QPainter>
#include <QPicture>

#include "benchsupport.h"
#include "qxreport/report.h"

namespace {

constexpr int kPages = 200;
constexpr int kRows = 40;
constexpr int kRowHeight = 17;
// Left offset and width of each of the four columns, relative to the row. The labels of the report
// and the direct drawing both read this table, so a changed column changes the work on both sides
// alike.
constexpr int kColumns[4][2] = {{4, 120}, {130, 400}, {540, 200}, {750, 280}};

// The static local runs its initialiser once per process, although the benchmark library may call
// each benchmark function several times. It has to come before any font or painter is used,
// because Qt needs the application object for text.
void setUp() {
  static bool done = [] {
    qxbench::offscreenApp<QApplication>("qxreport_layout_bench");
    return true;
  }();
  (void)done;
}

QString cellText(int row, int col) { return QStringLiteral("Row %1 column %2").arg(row).arg(col); }

// A landscape A4 report: 40 rows of 17 pixels and a footer of 38 with the page number fill the
// 718 pixels between the margins.
struct RowReport {
  qx::report::Report report;
  qx::report::StringsBand* rows;
  RowReport() {
    report.orientation = QPageLayout::Landscape;
    rows = &report.addStringsBand(QStringLiteral("Rows"));
    rows->height = kRowHeight;
    rows->frame.sides = qx::report::Frame::All;
    rows->frame.width = 1;
    auto& footer = report.addBand(qx::report::BandKind::PageFooter, QStringLiteral("Footer"));
    footer.height = 38;
    auto& number = footer.add<qx::report::Expression>();
    number.geometry = QRect(900, 10, 100, 20);
    number.alignment = Qt::AlignRight | Qt::AlignTop;
    std::vector<qx::report::Label*> labels;
    // A label starts 1 pixel down and is 2 pixels lower than its row, so in a row of 17 it covers
    // y 1 to 15 and leaves y 0 and 16 to the frame lines.
    for (const auto& c : kColumns) labels.push_back(&rows->addLabel({}, QRect(c[0], 1, c[1], kRowHeight - 2)));
    // One item per printed row: 200 * 40 = 8000 rows, which at 40 rows a page make the 200 pages.
    for (int i = 0; i < kPages * kRows; ++i) rows->items.push_back({QString::number(i), {}});
    // The callback keeps the address of this object, so a RowReport must stay where it was
    // constructed. The label pointers are captured by value because the vector holding them ends
    // with the constructor.
    rows->beforePrint = [this, labels](qx::report::Band&, bool&) {
      const int row = rows->currentIndex();
      for (int c = 0; c < 4; ++c) labels[static_cast<std::size_t>(c)]->caption = cellText(row, c);
    };
  }
};

void renderDirect(std::vector<QPicture>& pages, const QRect& content) {
  pages.clear();
  QFont font(QStringLiteral("Times New Roman"));
  font.setPixelSize(13);
  for (int p = 0; p < kPages; ++p) {
    QPicture pic;
    QPainter painter(&pic);
    painter.setFont(font);
    for (int r = 0; r < kRows; ++r) {
      const QRect row(content.left(), content.top() + r * kRowHeight, content.width(), kRowHeight);
      painter.fillRect(QRect(row.left(), row.top(), row.width(), 1), Qt::black);
      // QRect::bottom() is top + height - 1, so for a row at y 0 with height 17 this strip lies at
      // y 16, still inside the row.
      painter.fillRect(QRect(row.left(), row.bottom(), row.width(), 1), Qt::black);
      painter.fillRect(QRect(row.left(), row.top(), 1, row.height()), Qt::black);
      painter.fillRect(QRect(row.right(), row.top(), 1, row.height()), Qt::black);
      // Rows are numbered through all pages, as in the report: page index 1, row 3 gives 1 * 40 +
      // 3 = 43.
      for (int c = 0; c < 4; ++c)
        painter.drawText(QRect(row.left() + kColumns[c][0], row.top() + 1, kColumns[c][1], kRowHeight - 2),
                         Qt::AlignLeft | Qt::AlignTop, cellText(p * kRows + r, c));
    }
    // bottom() + 1 is the first y below the content. With a content of 718 pixels from y 0 this
    // gives 718 - 38 = 680 for the top of the footer, right under the 40 rows, and 690 for the
    // page number.
    painter.drawText(QRect(content.left() + 900, content.bottom() + 1 - 38 + 10, 100, 20), Qt::AlignRight | Qt::AlignTop,
                     QString::number(p + 1));
    painter.end();
    pages.push_back(pic);
  }
}

void BM_ReportRender(benchmark::State& state) {
  setUp();
  RowReport r;
  for (auto _ : state) r.report.prepare();
  state.counters["pages"] = r.report.printer().pageCount();
}
BENCHMARK(BM_ReportRender)->Unit(benchmark::kMillisecond);

void BM_DirectRender(benchmark::State& state) {
  setUp();
  // Needed only for its content rectangle; this report is not prepared here.
  RowReport r;
  std::vector<QPicture> pages;
  for (auto _ : state) renderDirect(pages, r.report.contentRect());
}
BENCHMARK(BM_DirectRender)->Unit(benchmark::kMillisecond);

// Both alternately in one run, so that the ratio is measured under the same load.
void BM_RenderRatio(benchmark::State& state) {
  setUp();
  RowReport r;
  std::vector<QPicture> pages;
  using Clock = std::chrono::steady_clock;
  Clock::duration engine{}, direct{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    r.report.prepare();
    auto t1 = Clock::now();
    renderDirect(pages, r.report.contentRect());
    auto t2 = Clock::now();
    engine += t1 - t0;
    direct += t2 - t1;
  }
  // The ratio is taken over the summed times, not averaged per iteration: 300 ms against 200 ms
  // gives 1.5. A direct time of zero ticks yields 0 instead of a division by zero.
  const double ratio = direct.count() ? static_cast<double>(engine.count()) / static_cast<double>(direct.count()) : 0;
  state.counters["ratio"] = ratio;
  std::printf("Report rendering: %.2f times drawing directly (goal: at most 2); %d pages\n", ratio,
              r.report.printer().pageCount());
}
// With a fixed iteration count the library does not call the function repeatedly to find one, so
// the result line is not printed for trial runs.
BENCHMARK(BM_RenderRatio)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
