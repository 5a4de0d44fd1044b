// The amplitude-phase view's exports and print table.
//
// BM_ExportCsv: the CSV export of 10 measures x 65,487 records (ten files with their header
// blocks), against a buffered std::fprintf loop writing the same lines into ten files in the same
// run. Goal: a ratio of at most 2, printed as "ratio".
//
// BM_ExportXlsx: the workbook export of the same measures (ten sheets, header blocks and styles),
// against libxlsxwriter writing the same numbers unstyled in constant-memory mode in the same run.
// Goal: a ratio of at most 2, printed as "ratio".
//
// BM_PrintTable: 50 pages of a long table printed as one job (the job's layout kept), against 50
// one-page tables of the same rows per page, each a job of its own, in the same run. Goal: a ratio
// of at most 3, printed as "ratio". Argument 0: every page laid out from the first (no layout kept
// across the pages of the job), the form the table would have without it.
#include <benchmark/benchmark.h>

#include <xlsxwriter.h>

#include <QApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "axis.h"
#include "benchsupport.h"
#include "export.h"
#include "graphs.h"
#include "pict.h"
#include "printtable.h"
#include "scales.h"
#include "tvobench.h"
#include "qx/datefmt.h"
#include "uioptions.h"

namespace {

using namespace tvo;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds(Clock::time_point t0, Clock::time_point t1) { return std::chrono::duration<double>(t1 - t0).count(); }

using tvobench::AxisAttr;
using tvobench::Pane;

class BenchAxes : public ITV_AxisSet {
 public:
  BenchAxes() {
    xScale.SetRange(&xRange);
    yScale.SetRange(&yRange);
    pScale.SetRange(&pRange);
  }
  CAxisBuild* GetXAxis() const override { return &x; }
  CAxisBuild* GetYAxis() const override { return &y; }
  CAxisBuild* GetPhaseAxis() const override { return &phase; }
  void Reset() override {}
  TV_RangeRecord xRange{0, 70000, 0, 70000, 0, 70000, 1, 1};
  TV_RangeRecord yRange{0, 10, 0, 10, 0, 10, 1, 1};
  TV_RangeRecord pRange{0, 360, 0, 360, 0, 360, 1, 1};
  CAxisScale xScale, yScale, pScale;
  AxisAttr attr;
  mutable CFreqLineAxisX x{&xScale, &attr};
  mutable CTileParLineAxisY y{&yScale, &attr};
  mutable CTileParLinePhaseAxisY phase{&pScale, &attr};
};

// A Bode picture of measures of the given record counts, over options in the user's locale.
struct Picture {
  explicit Picture(std::vector<int> counts) {
    qxbench::benchHome("Zelt_TVO_output");
    qxbench::offscreenApp<QApplication>("Zelt_TVO_output_bench");
    qx::setUserDefaultLocale(1033);
    options = std::make_unique<CTV_UIOptions>();
    options->SetLanguage(1033);
    options->SetDiagramType(1);
    options->parameterText = "Vibration";
    qx::chart::RangeRecord& f = options->Bode().Group(kGroupFreq);
    f.viewMin = 0;
    f.viewMax = 1e9;
    pict = std::make_unique<CBodePict>(&pane, &axes);
    for (int n : counts) {
      data.emplace_back();
      auto& r = data.back();
      r.reserve(size_t(n));
      for (int i = 0; i < n; ++i)
        r.push_back({0.5f + 0.001f * float(i % 1000), float(i % 360), 10.0f + 0.25f * float(i)});
      tracks.push_back(std::make_unique<tvobench::Track>(45000.5));
      auto* a = new CGraphBodeAmpl(&axes.x, &axes.y, r.data(), n, r.front().Freq, r.back().Freq, &pane);
      auto* p = new CGraphBodePhase(&axes.x, &axes.phase, r.data(), n, r.front().Freq, r.back().Freq, &pane);
      for (CGraph* g : {static_cast<CGraph*>(a), static_cast<CGraph*>(p)}) {
        g->SetTrackKey(static_cast<int32_t>(tracks.size() - 1));
        g->SetTrackRecord(tracks.back().get());
        pict->AddGraph(g);
      }
    }
    params.options = options.get();
  }
  Pane pane;
  BenchAxes axes;
  std::vector<std::vector<TrackRecord_tag>> data;
  std::vector<std::unique_ptr<tvobench::Track>> tracks;
  std::unique_ptr<CTV_UIOptions> options;
  std::unique_ptr<CBodePict> pict;
  CTV_ExportParams params;
};

constexpr int kMeasures = 10;
constexpr int kRecords = 65487;

void BM_ExportCsv(benchmark::State& state) {
  Picture picture(std::vector<int>(kMeasures, kRecords));
  const fs::path dir = qxbench::benchHome("Zelt_TVO_output") / "csv";
  fs::create_directories(dir);
  double ours = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    CTV_ExportCSV e;
    e.SetLocale({",", "."});
    if (FAILED(e.Init(&picture.params, picture.pict.get())) || FAILED(e.Export(nullptr, (dir / "ours.csv").string())))
      state.SkipWithError("export failed");
    const auto t1 = Clock::now();
    // The same lines through a buffered fprintf (header lines included).
    for (int m = 0; m < kMeasures; ++m) {
      const std::string name = (dir / ("ref(" + std::to_string(m + 1) + ").csv")).string();
      std::FILE* f = std::fopen(name.c_str(), "wb");
      if (!f) {
        state.SkipWithError("no file");
        break;
      }
      std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
      std::fprintf(f,
                   "\"Comment:\",,\r\n\"Parameter mame:\",\"Vibration\",\r\n"
                   "\"Date/Time of measurement:\",\"%s\",\r\n\r\n\r\n",
                   "3/15/2023 12:00:00 PM");
      std::fprintf(f, ",,\"%s\",\"N, Hz\",\"A, mm/s\",\"Phase, [']\",\r\n", "\u2116");
      const auto& r = picture.data[size_t(m)];
      for (int i = 0; i < kRecords; ++i)
        std::fprintf(f, ",,%d,%f,%f,%f,\r\n", i + 1, double(r[size_t(i)].Freq), double(r[size_t(i)].Ampl),
                     double(r[size_t(i)].Phase));
      std::fclose(f);
    }
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond);

void BM_ExportXlsx(benchmark::State& state) {
  Picture picture(std::vector<int>(kMeasures, kRecords));
  const fs::path dir = qxbench::benchHome("Zelt_TVO_output") / "xlsx";
  fs::create_directories(dir);
  double ours = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    CTV_ExportXLS e;
    if (FAILED(e.Init(&picture.params, picture.pict.get())) || FAILED(e.Export(nullptr, (dir / "ours.xlsx").string())))
      state.SkipWithError("export failed");
    const auto t1 = Clock::now();
    lxw_workbook_options o{};
    o.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt((dir / "ref.xlsx").string().c_str(), &o);
    for (int m = 0; m < kMeasures; ++m) {
      lxw_worksheet* sheet = workbook_add_worksheet(book, ("Sheet " + std::to_string(m + 1)).c_str());
      const auto& r = picture.data[size_t(m)];
      for (int i = 0; i < kRecords; ++i) {
        const auto row = static_cast<lxw_row_t>(6 + i);
        worksheet_write_number(sheet, row, 2, i + 1, nullptr);
        worksheet_write_number(sheet, row, 3, r[size_t(i)].Freq, nullptr);
        worksheet_write_number(sheet, row, 4, r[size_t(i)].Ampl, nullptr);
        worksheet_write_number(sheet, row, 5, r[size_t(i)].Phase, nullptr);
      }
    }
    if (workbook_close(book) != LXW_NO_ERROR) state.SkipWithError("reference failed");
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_ExportXlsx)->Unit(benchmark::kMillisecond);

// An A4 page at 96 dpi less margins; the rows of one page follow from it.
constexpr int kPages = 50;
const RECT kPageRect{40, 40, 754, 1083};

int rowsPerPage() {
  Picture probe({2000});
  QImage image(794, 1123, QImage::Format_RGB32);
  ChartDC dc(&image);
  probe.params.activeOnly = true;
  CTV_PrintTable table;
  table.Init(&probe.params, probe.pict.get());
  TV_TablePages pages;
  table.PrintPage(&dc, 2, qx::chart::CGrFont("Arial", 10), 0xFFFFFF, kPageRect, POINT{0, 0}, &pages);
  table.PrintPage(&dc, 3, qx::chart::CGrFont("Arial", 10), 0xFFFFFF, kPageRect, POINT{0, 0}, &pages);
  return pages.starts.size() >= 2 ? pages.starts[1].order : 0;
}

void BM_PrintTable(benchmark::State& state) {
  const bool keep = state.range(0) != 0;
  const int rows = rowsPerPage();
  if (rows <= 0) {
    state.SkipWithError("no rows");
    return;
  }
  Picture longTable({rows * kPages});
  Picture oneTable({rows});
  longTable.params.activeOnly = oneTable.params.activeOnly = true;
  const qx::chart::CGrFont font("Arial", 10);
  QImage image(794, 1123, QImage::Format_RGB32);
  double ours = 0, reference = 0;
  int printed = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      TV_TablePages job;
      for (int page = 2; page <= kPages + 1; ++page) {
        image.fill(Qt::white);
        ChartDC dc(&image);
        CTV_PrintTable table;  // one per page, as the controller makes them
        table.Init(&longTable.params, longTable.pict.get());
        table.PrintPage(&dc, page, font, 0xFFFFFF, kPageRect, POINT{0, 0}, keep ? &job : nullptr);
        ++printed;
      }
    }
    const auto t1 = Clock::now();
    for (int n = 0; n < kPages; ++n) {
      image.fill(Qt::white);
      ChartDC dc(&image);
      TV_TablePages job;
      CTV_PrintTable table;
      table.Init(&oneTable.params, oneTable.pict.get());
      table.PrintPage(&dc, 2, font, 0xFFFFFF, kPageRect, POINT{0, 0}, &job);
    }
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
  state.counters["rows_per_page"] = rows;
  benchmark::DoNotOptimize(printed);
}
BENCHMARK(BM_PrintTable)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
