// Writing the RTF of a report of 200 pages with 40 text rows each, against writing the same
// texts to a file with a plain stream. Goal: a ratio of at most 3, printed as the counter "ratio".
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <QApplication>

#include "benchsupport.h"
#include "qxreport/report.h"
#include "qxreport/rtf.h"

namespace {

constexpr int kPages = 200;
constexpr int kRows = 40;
constexpr int kRowHeight = 17;
constexpr int kColumns[4][2] = {{4, 120}, {130, 400}, {540, 200}, {750, 280}};

std::filesystem::path g_dir;

// Runs its body once per process. The exit handler is registered after the global g_dir was
// constructed, so it runs before g_dir is destroyed and can still read the path.
void setUp() {
  static bool done = [] {
    qxbench::offscreenApp<QApplication>("qxreport_rtf_bench");
    // The process id in the name keeps runs going on at the same time out of each other's folders.
    g_dir = std::filesystem::temp_directory_path() / ("qxreport_rtf_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(g_dir);
    std::atexit([] {
      // The overload with an error code reports a failed removal without throwing; an exception
      // leaving an exit handler would end the process abnormally.
      std::error_code ec;
      std::filesystem::remove_all(g_dir, ec);
    });
    return true;
  }();
  (void)done;
}

QString rtfCellText(int row, int col) { return QStringLiteral("Row %1 column %2").arg(row).arg(col); }

struct RtfRowReport {
  qx::report::Report report;
  qx::report::StringsBand* rows;
  RtfRowReport() {
    report.orientation = QPageLayout::Landscape;
    rows = &report.addStringsBand(QStringLiteral("Rows"));
    rows->height = kRowHeight;
    rows->frame.sides = qx::report::Frame::All;
    std::vector<qx::report::Label*> labels;
    for (const auto& c : kColumns) labels.push_back(&rows->addLabel({}, QRect(c[0], 1, c[1], kRowHeight - 2)));
    for (int i = 0; i < kPages * kRows; ++i) rows->items.push_back({QString::number(i), {}});
    // Called with the band's current index to fill the four captions for that row. It holds the
    // address of this object, so the report must not be moved after construction.
    rows->beforePrint = [this, labels](qx::report::Band&, bool&) {
      const int row = rows->currentIndex();
      for (int c = 0; c < 4; ++c) labels[static_cast<std::size_t>(c)]->caption = rtfCellText(row, c);
    };
  }
};

// The filter is constructed inside the call, so its set-up counts as export time. A failed export
// is reported on stderr and the benchmark goes on.
void writeRtf(RtfRowReport& r) {
  qx::report::RtfExportFilter f(QString::fromStdString((g_dir / "report.rtf").string()));
  if (!r.report.exportTo(f)) std::fprintf(stderr, "export failed: %s\n", qPrintable(f.errorString()));
}

// Opening the stream truncates the file, so each call writes all 8000 lines afresh, each with four
// texts ending in a tab. The stream's destructor flushes and closes the file, which keeps that
// cost inside the measured time.
void writePlain() {
  std::ofstream out(g_dir / "plain.txt", std::ios::binary);
  for (int i = 0; i < kPages * kRows; ++i) {
    for (int c = 0; c < 4; ++c) out << rtfCellText(i, c).toUtf8().constData() << '\t';
    out << '\n';
  }
}

void BM_RtfExport(benchmark::State& state) {
  setUp();
  // Built once outside the loop, so filling the 8000 items is not timed; the cell texts are still
  // formatted on both sides of the comparison.
  RtfRowReport r;
  for (auto _ : state) writeRtf(r);
}
BENCHMARK(BM_RtfExport)->Unit(benchmark::kMillisecond);

void BM_PlainWrite(benchmark::State& state) {
  setUp();
  for (auto _ : state) writePlain();
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);

// Both alternately in one run, so that the ratio is measured under the same load.
void BM_RtfRatio(benchmark::State& state) {
  setUp();
  RtfRowReport r;
  using Clock = std::chrono::steady_clock;
  Clock::duration rtf{}, plain{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    writeRtf(r);
    auto t1 = Clock::now();
    writePlain();
    auto t2 = Clock::now();
    rtf += t1 - t0;
    plain += t2 - t1;
  }
  // Summed export time over summed plain time, for example 600 ms / 300 ms = 2; zero plain ticks
  // give 0 rather than a division by zero.
  const double ratio = plain.count() ? static_cast<double>(rtf.count()) / static_cast<double>(plain.count()) : 0;
  state.counters["ratio"] = ratio;
  std::printf("RTF export: %.2f times writing the texts with a plain stream (goal: at most 3)\n", ratio);
}
BENCHMARK(BM_RtfRatio)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
