// The inspection report of 2,000 machines with 40 parameter lines each.
// BM_InspTree: building the data tree, against one pass reading every field of the same records.
//   Goal: a ratio of at most 3, printed as "ratio".
// BM_InspLayout: laying the report out into preview pages, against the engine laying out the same
//   number of rows of the same printables without the band handlers. Goal: at most 2.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>

#include <chrono>

#include "benchsupport.h"
#include "inspreport.h"
#include "qx/fakes/container.h"
#include "qx/fakes/insprep.h"

namespace {

using qx::fakes::setRecordText;

// Measures two steps of the inspection report, building the data tree and laying out the preview
// pages, on one synthetic report. bigReport fills fake records on three nested levels: machines,
// their points and the points' parameters. One benchmark passes them to BuildReportData and
// compares that with readAll, which walks the same records; the other builds the tree once and
// times the rendering of the preview form against a bare report with as many rows. Both run the
// application set-up first, which takes effect once per process.
void inspSetUp() {
  static bool done = [] {
    qxbench::offscreenApp<QApplication>("PageViewers_inspreport_bench");
    return true;
  }();
  (void)done;
}

// 5 points of 8 parameters give the 40 lines per machine, 80,000 in all. The plain report in
// BM_InspLayout takes its row count from the same product, so both sides follow a change here.
constexpr int kMachines = 2000, kPoints = 5, kParams = 8;

qx::ComPtr<qx::fakes::FakeInspReport> bigReport() {
  auto report = qx::makeObject<qx::fakes::FakeInspReport>();
  for (int m = 0; m < kMachines; ++m) {
    TInspRep_Machine_tag r{};
    setRecordText(r.PlantName, u"Report");
    // Neighbouring machines differ in both plant and shop: machine 20 gets Plant C (20 % 3 = 2)
    // and Shop D (20 % 17 = 3). A pair of the two comes back after 51 machines.
    setRecordText(r.Path, u"Plant " + std::u16string(1, char16_t(u'A' + m % 3)));
    setRecordText(r.SegmentName, u"Shop " + std::u16string(1, char16_t(u'A' + m % 17)));
    setRecordText(r.MachineName, u"Machine");
    // The first member of FILETIME is the low half, so the period ends one 100-nanosecond tick
    // after it starts.
    r.TimeFrom = FILETIME{1, 1};
    r.TimeTo = FILETIME{2, 1};
    report->Add(&r);
    auto points = qx::makeObject<qx::fakes::FakeInspPoints>();
    for (int p = 0; p < kPoints; ++p) {
      TInspRep_Point_tag pt{};
      setRecordText(pt.Name, u"1 V Bearing");
      points->Add(&pt);
      auto params = qx::makeObject<qx::fakes::FakeInspParamItems>();
      for (int k = 0; k < kParams; ++k) {
        TInspRep_ParamItem_tag it{};
        setRecordText(it.Name, u"Velocity RMS 10-1000 Hz");
        it.Value = 1.5f * float(k);
        it.HasValue = 1;
        setRecordText(it.Unit, u"mm/s");
        // The eight parameters of a point get the states 0, 1, 2, 3, 4, 0, 1, 2, so each of the
        // five values occurs at every point.
        it.State = k % 5;
        it.Prognosis.Status = 2;
        it.Prognosis.HasSecond = 1;
        it.Prognosis.Second = 30;
        setRecordText(it.Region1WarningText, u"4.5");
        setRecordText(it.Region1AlarmText, u"7.1");
        setRecordText(it.Region2Text, u"-");
        setRecordText(it.Region3Text, u"-");
        params->Add(&it);
      }
      // The list is attached by index after its point was added and its items are filled in; p
      // matches because each pass adds exactly one point.
      points->SetParamItems(static_cast<ULONG>(p), params.get());
    }
    // Attaches the points to the machine added at the start of this pass, again by matching index;
    // the two null arguments leave the other lists out.
    report->SetLists(static_cast<ULONG>(m), nullptr, points.get(), nullptr);
  }
  return report;
}

// Taking the array by reference lets N be the field's real length, so a field filled to its last
// character without a terminator is still read within its bounds.
template <size_t N>
qsizetype readText(const char16_t (&f)[N]) {
  size_t n = 0;
  while (n < N && f[n]) ++n;
  // Converting to a QString makes the reference pay for text conversion and not just for scanning;
  // u"mm/s" returns 4.
  return QString::fromUtf16(f, static_cast<qsizetype>(n)).size();
}

// One pass over every field the tree reads, without building it.
qsizetype readAll(qx::fakes::FakeInspReport& report) {
  // Every field feeds this sum, and the caller passes it to DoNotOptimize, so the compiler cannot
  // leave the reads out.
  qsizetype sum = 0;
  for (ULONG m = 0; m < report.records.size(); ++m) {
    const TInspRep_Machine_tag& r = report.records[m];
    sum += readText(r.PlantName) + readText(r.Path) + readText(r.SegmentName) + readText(r.MachineName);
    qx::ComPtr<IInspRep_Points> points;
    // The null arguments ask for the points alone, the only list bigReport sets.
    report.GetLists(m, nullptr, points.put(), nullptr);
    const TInspRep_Point_tag* pts = points->Ary();
    for (ULONG p = 0; p < points->GetCount(); ++p) {
      sum += readText(pts[p].Name);
      qx::ComPtr<IInspRep_ParamItems> params;
      points->GetParamItems(p, params.put());
      const TInspRep_ParamItem_tag* it = params->Ary();
      for (ULONG k = 0; k < params->GetCount(); ++k)
        sum += readText(it[k].Name) + readText(it[k].Unit) + readText(it[k].Region1WarningText) +
               readText(it[k].Region1AlarmText) + readText(it[k].Region2Text) + readText(it[k].Region3Text) +
               static_cast<qsizetype>(it[k].Value + float(it[k].State) + it[k].Prognosis.Second);
    }
  }
  return sum;
}

void BM_InspTree(benchmark::State& state) {
  inspSetUp();
  auto report = bigReport();
  auto request = qx::makeObject<qx::fakes::FakeInspRequest>();
  auto container = qx::fakes::FakeContainer::create();
  const OBJID plant = container->root();
  double tree = 0, plain = 0;
  for (auto _ : state) {
    // Declared before t0 and destroyed after t2, so freeing the finished tree counts for neither
    // side.
    std::unique_ptr<pageviewers::TCommonReportData> data;
    auto t0 = std::chrono::steady_clock::now();
    pageviewers::BuildReportData(data, container.get(), &plant, report->unknown(), request.get());
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(readAll(*report));
    auto t2 = std::chrono::steady_clock::now();
    tree += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = plain > 0 ? tree / plain : 0;
}
BENCHMARK(BM_InspTree)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InspLayout(benchmark::State& state) {
  inspSetUp();
  auto report = bigReport();
  auto request = qx::makeObject<qx::fakes::FakeInspRequest>();
  auto container = qx::fakes::FakeContainer::create();
  const OBJID plant = container->root();
  std::unique_ptr<pageviewers::TCommonReportData> data;
  // Built once before the loop, so the layout times hold no tree building.
  pageviewers::BuildReportData(data, container.get(), &plant, report->unknown(), request.get());
  // The form gets a bare pointer to the data. Since data is declared first, it is destroyed after
  // the form.
  pageviewers::TInspPreviewForm form(data.get());
  // The same rows with the same printables, no handlers.
  qx::report::Report plainReport;
  plainReport.orientation = QPageLayout::Landscape;
  auto& rows = plainReport.addStringsBand(QStringLiteral("Rows"));
  rows.height = 16;
  rows.frame.sides = qx::report::Frame::Left | qx::report::Frame::Right;
  // Only the number of printables is taken from the form's band: each one becomes a label with the
  // same text and rectangle, so a plain row has as many of them.
  for (const auto& p : form.band("QRStringsBand3")->printables()) {
    (void)p;
    rows.addLabel(QStringLiteral("4.5"), QRect(0, 0, 60, 16));
  }
  for (int i = 0; i < kMachines * kPoints * kParams; ++i) rows.items.push_back({QStringLiteral("1 V Bearing"), {}});
  double laid = 0, plain = 0;
  for (auto _ : state) {
    // Both page lists are new in each iteration and are freed after t2, outside the timed spans.
    std::vector<QPicture> a, b;
    auto t0 = std::chrono::steady_clock::now();
    form.QuickRep1().render(qx::report::Target::Preview, a);
    auto t1 = std::chrono::steady_clock::now();
    plainReport.render(qx::report::Target::Preview, b);
    auto t2 = std::chrono::steady_clock::now();
    laid += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t2 - t1).count();
    // Set inside the loop because the pages end with the iteration.
    state.counters["pages"] = static_cast<double>(a.size());
  }
  state.counters["ratio"] = plain > 0 ? laid / plain : 0;
}
BENCHMARK(BM_InspLayout)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
