// The amplitude-phase view's data.
//
// BM_AddAndCommit: adding 10,000 measure tracks to the control's data interface and one Commit
// (the control rebuilds its measures from them; the user-interface controller's own rebuild does
// nothing yet) against appending the same track objects to a bare object list in the same run.
// Goal: a ratio of at most 3, printed as "ratio". The commit includes the rebuild of the
// measure list (each measure reads its track's records and attributes).
//
// BM_SampleTrack: sampling a Bode amplitude graph of 100,000 measures (real track records) into
// the 800 columns, against a plain loop that reads the same records and keeps the minimum and
// maximum per column. Goal: a ratio of at most 3, printed as "ratio".
//
// BM_DrawBode: drawing that sampled graph (spans and joins) into an 800 x 800 image, against an
// 800-point polyline drawn into an image of the same size with Qt's own QPainter::drawPolyline and
// a one-pixel pen (the chart's device context writes such lines itself, so its own polyline is no
// neutral reference). Goal: a ratio of at most 2, printed as "ratio".
//
// BM_CursorStep: a step of the Bode cursor (the marks, line and readouts taken away and drawn at
// the next column) on a drawn Bode picture of 20 tracks x 10,000 measures, against redrawing the
// whole picture in the same run. Goal: a ratio of at most 0.05, printed as "ratio". Argument 0:
// the cursor line and the value marks on every graph; 1: also the 41 readout boxes (a text each).
//
// BM_FindRecord: finding the record of 10,000 frequencies in a measure of 100,000 records (the
// measure list's and the views' readout at the cursor), against std::lower_bound over a plain
// float array of the same frequencies. Goal: a ratio of at most 2, printed as "ratio".
//
// BM_ListValues: the values of the measure list's 50 rows (measures of 100,000 records) after a
// cursor move, against 50 std::lower_bound calls on plain float arrays of the same frequencies
// in the same run. Goal: a ratio of at most 3, printed as "ratio".
//
// BM_NearestGraph: the Nyquist picture's nearest-graph search over 10 drawn graphs of 100,000
// points each, against a plain loop of squared distances over the same points in the same run.
// Goal: a ratio of at most 2, printed as "ratio".
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>

#include <chrono>
#include <vector>

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "benchsupport.h"
#include "core/server.h"
#include "objects.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "axis.h"
#include "cursor.h"
#include "data.h"
#include "graphs.h"
#include "pict.h"
#include "qxchart/utils.h"
#include "menus.h"
#include "scales.h"
#include "signallist.h"
#include "trackview.h"
#include "tvobench.h"
#include "uicontroller.h"

namespace {

using namespace tvo;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t0, Clock::time_point t1) { return std::chrono::duration<double>(t1 - t0).count(); }

void serveDictionary() {
  static bool served = [] {
    qxbench::benchHome("Zelt_TVO");
    static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
    static qx::ServerModule dictionary(zdo::serverClasses(), zdo::serverInfo());
    qxbench::serveModules({&values, &dictionary});
    return true;
  }();
  (void)served;
}

using qxbench::make;

constexpr LONG kTracks = 10000;

std::vector<qx::ComPtr<IDispatch>> makeTracks() {
  std::vector<qx::ComPtr<IDispatch>> tracks;
  tracks.reserve(kTracks);
  for (LONG i = 0; i < kTracks; ++i) {
    auto records = make<IZeltDict_TrackRecords>(CLSID_TrackRecords);
    const TrackRecord_tag record{1.0f, 45.0f, 10.0f + static_cast<float>(i)};
    records->Add(&record);
    auto attributes = make<IZeltDict_DataAttributes>(CLSID_DataAttributes);
    auto track = make<IZeltDict_TrackData>(CLSID_TrackData);
    track->put_ID(i);
    track->put_Attributes(attributes.query<IDispatch>().get());
    track->put_Records(records.query<IDispatch>().get());
    tracks.push_back(track.query<IDispatch>());
  }
  return tracks;
}

void BM_AddAndCommit(benchmark::State& state) {
  qxbench::offscreenApp<QApplication>("Zelt_TVO_bench");  // the control's options make images
  serveDictionary();
  const auto tracks = makeTracks();
  qx::ComPtr<IZelt_TrackViewObject> control;
  qx::ComPtr<IZadudAR_Data> data;
  auto param = make<IZeltDict_ParamProp>(CLSID_ParamProp);
  if (FAILED(CZelt_TrackViewObject::create(nullptr, IID_IZelt_TrackViewObject, control.put_void())) ||
      FAILED(control->Data(data.put())) || !param) {
    state.SkipWithError("no control");
    return;
  }
  VARIANT empty{};
  empty.vt = VT_UNKNOWN;
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    data->DefineParameter(param.get(), empty);  // clears the measures of the last round
    data->DefineParameter(param.get(), empty);
    const auto t0 = Clock::now();
    for (const auto& t : tracks) data->Add(t.get());
    if (FAILED(data->Commit())) state.SkipWithError("commit failed");
    const auto t1 = Clock::now();
    auto list = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
    const auto t2 = Clock::now();
    for (const auto& t : tracks) list->Add(t.get());
    const auto t3 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t2, t3);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_AddAndCommit)->Unit(benchmark::kMillisecond);

// The charts' fixture: 100,000 measures on real records, a frequency axis over their range, an
// amplitude axis, a pane with one style.
using tvobench::AxisAttr;

class Pane : public tvobench::Pane {
 public:
  TV_CursorAttr* GetCursorAttr() override { return &cursor; }
  TV_CursorAttr cursor;
};

constexpr int kMeasures = 100000;

struct ChartBench {
  ChartBench() : image(800, 800, QImage::Format_RGB32) {
    serveDictionary();
    qxbench::offscreenApp<QApplication>("Zelt_TVO_bench");
    qx::chart::setTextMetrics(&metrics);
    records = make<IZeltDict_TrackRecords>(CLSID_TrackRecords);
    for (int i = 0; i < kMeasures; ++i) {
      const float f = 100.0f * static_cast<float>(i) / kMeasures;
      const TrackRecord_tag r{static_cast<float>(5 + 4 * std::sin(i * 0.001) + (i % 7) * 0.1), 0.0f, f};
      records->Add(&r);
    }
    xScale.SetRange(&xRange);
    yScale.SetRange(&yRange);
    image.fill(Qt::white);
    dc = std::make_unique<ChartDC>(&image);
    tvo::SetChartMapMode(*dc, RECT{0, 0, 800, 800});
    x.BuildScale(dc.get(), 700);
    x.BuildTicks(dc.get(), 700);
    y.BuildScale(dc.get(), 300);
    y.BuildTicks(dc.get(), 300);
  }
  qx::chart::FixedTextMetrics metrics;
  qx::ComPtr<IZeltDict_TrackRecords> records;
  TV_RangeRecord xRange{0, 100, 0, 100, 0, 100, 1, 1};
  TV_RangeRecord yRange{0, 10, 0, 10, 0, 10, 1, 1};
  CAxisScale xScale;
  CAxisScale yScale;
  AxisAttr attr;
  CFreqLineAxisX x{&xScale, &attr};
  CTileParLineAxisY y{&yScale, &attr};
  Pane pane;
  QImage image;
  std::unique_ptr<ChartDC> dc;
};

void BM_SampleTrack(benchmark::State& state) {
  ChartBench b;
  CGraphBodeAmpl graph(&b.x, &b.y, b.records->Ary(), kMeasures, 0, 100, &b.pane);
  std::vector<double> lo(800), hi(800);
  double ours = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    graph.SetState(0);
    graph.Sample(0, 0);
    const auto t1 = Clock::now();
    const TrackRecord_tag* r = b.records->Ary();
    std::fill(lo.begin(), lo.end(), 1e300);
    std::fill(hi.begin(), hi.end(), -1e300);
    const double scale = 700 / 100.0;
    for (int i = 0; i < kMeasures; ++i) {
      const int c = static_cast<int>(std::floor(r[i].Freq * scale));
      if (c < 0 || c >= 800) continue;
      lo[c] = std::min<double>(lo[c], r[i].Ampl);
      hi[c] = std::max<double>(hi[c], r[i].Ampl);
    }
    benchmark::DoNotOptimize(lo.data());
    benchmark::DoNotOptimize(hi.data());
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
  state.counters["columns"] = graph.GetFilledCount();
}
BENCHMARK(BM_SampleTrack)->Unit(benchmark::kMillisecond);

void BM_DrawBode(benchmark::State& state) {
  ChartBench b;
  CGraphBodeAmpl graph(&b.x, &b.y, b.records->Ary(), kMeasures, 0, 100, &b.pane);
  graph.ComputePoints(50, 100);
  std::vector<POINT> line;
  for (const auto& p : graph.Points()) line.push_back(POINT{p.x, p.ymax});
  while (line.size() < 800) line.push_back(line.back());
  const RECT clip{50, 400, 750, 100};
  QImage toolkitImage(800, 800, QImage::Format_RGB32);
  QPainter toolkit(&toolkitImage);
  toolkit.setPen(QPen(Qt::black, 1));
  QPolygon toolkitLine;
  for (const POINT& pt : line) toolkitLine << QPoint(pt.x, pt.y);
  double ours = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    graph.SetState(2);
    graph.Draw(b.dc.get(), clip, 50, 100, true, false);
    const auto t1 = Clock::now();
    toolkit.drawPolyline(toolkitLine);
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
  state.counters["points"] = static_cast<double>(graph.Points().size());
}
BENCHMARK(BM_DrawBode)->Unit(benchmark::kMillisecond);

// The Bode axis set of the cursor benchmark: frequency 0..100 Hz, amplitude 0..10, phase 0..360.
class BodeAxes : public ITV_AxisSet {
 public:
  BodeAxes() {
    xScale.SetRange(&xRange);
    yScale.SetRange(&yRange);
    pScale.SetRange(&pRange);
  }
  CAxisBuild* GetXAxis() const override { return &x; }
  CAxisBuild* GetYAxis() const override { return &y; }
  CAxisBuild* GetPhaseAxis() const override { return &phase; }
  void Reset() override {
    x.SetState(0);
    y.SetState(0);
    phase.SetState(0);
  }
  TV_RangeRecord xRange{0, 100, 0, 100, 0, 100, 1, 1};
  TV_RangeRecord yRange{0, 10, 0, 10, 0, 10, 1, 1};
  TV_RangeRecord pRange{0, 360, 0, 360, 0, 360, 1, 1};
  CAxisScale xScale, yScale, pScale;
  AxisAttr attr;
  mutable CFreqLineAxisX x{&xScale, &attr};
  mutable CTileParLineAxisY y{&yScale, &attr};
  mutable CTileParLinePhaseAxisY phase{&pScale, &attr};
};

using tvobench::Track;

void BM_CursorStep(benchmark::State& state) {
  constexpr int kBodeTracks = 20;
  constexpr int kTrackMeasures = 10000;
  ChartBench b;
  BodeAxes axes;
  Track track;
  std::vector<qx::ComPtr<IZeltDict_TrackRecords>> records;
  CBodePict pict(&b.pane, &axes);
  for (int t = 0; t < kBodeTracks; ++t) {
    auto r = make<IZeltDict_TrackRecords>(CLSID_TrackRecords);
    for (int i = 0; i < kTrackMeasures; ++i) {
      const float f = 100.0f * static_cast<float>(i) / kTrackMeasures;
      const TrackRecord_tag m{static_cast<float>(1 + t * 0.4 + std::sin(i * 0.003 + t)),
                              static_cast<float>(std::fmod(i * 0.036 + t * 10, 360.0)), f};
      r->Add(&m);
    }
    const TrackRecord_tag* ary = r->Ary();
    auto* ampl = new CGraphBodeAmpl(&axes.x, &axes.y, ary, kTrackMeasures, ary[0].Freq, ary[kTrackMeasures - 1].Freq,
                                    &b.pane);
    auto* phase = new CGraphBodePhase(&axes.x, &axes.phase, ary, kTrackMeasures, ary[0].Freq,
                                      ary[kTrackMeasures - 1].Freq, &b.pane);
    for (CGraph* g : {static_cast<CGraph*>(ampl), static_cast<CGraph*>(phase)}) {
      g->SetTrackKey(t);
      g->SetTrackRecord(&track);
      g->ComputeRange();
      pict.AddGraph(g);
    }
    records.push_back(std::move(r));
  }
  const RECT device{0, 0, 800, 800};
  pict.Draw(b.dc.get(), device);
  CBodeCursor cursor(&pict);
  cursor.SetReadouts(state.range(0) != 0);
  if (!cursor.Move(b.dc.get(), CCursor::kFirst, 0)) {
    state.SkipWithError("no cursor");
    return;
  }
  constexpr int kSteps = 20;
  double steps = 0, redraws = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kSteps; ++i)
      if (!cursor.Move(b.dc.get(), CCursor::kForward, 1)) cursor.Move(b.dc.get(), CCursor::kFirst, 0);
    const auto t1 = Clock::now();
    cursor.Show(b.dc.get(), false);
    const auto t2 = Clock::now();
    pict.InvalidateDrawing();
    pict.Draw(b.dc.get(), device);
    const auto t3 = Clock::now();
    cursor.Show(b.dc.get(), true);
    steps += seconds(t0, t1) / kSteps;
    redraws += seconds(t2, t3);
  }
  state.counters["ratio"] = redraws > 0 ? steps / redraws : 0;
  state.counters["step_us"] = state.iterations() ? steps / static_cast<double>(state.iterations()) * 1e6 : 0;
}
BENCHMARK(BM_CursorStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
void BM_FindRecord(benchmark::State& state) {
  serveDictionary();
  constexpr int kRecords = 100000;
  constexpr int kLookups = 10000;
  auto records = make<IZeltDict_TrackRecords>(CLSID_TrackRecords);
  auto attributes = make<IZeltDict_DataAttributes>(CLSID_DataAttributes);
  auto track = make<IZeltDict_TrackData>(CLSID_TrackData);
  if (!records || !attributes || !track) {
    state.SkipWithError("no track");
    return;
  }
  std::vector<float> plain(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    plain[static_cast<size_t>(i)] = 1.0f + 0.01f * static_cast<float>(i);
    const TrackRecord_tag r{1.0f, 0.0f, plain[static_cast<size_t>(i)]};
    records->Add(&r);
  }
  track->put_Attributes(attributes.query<IDispatch>().get());
  track->put_Records(records.query<IDispatch>().get());
  CTV_Measure measure;
  if (FAILED(measure.Load(track.get(), 0)) || measure.RecordCount() != kRecords) {
    state.SkipWithError("no measure");
    return;
  }
  std::vector<double> asked(kLookups);
  for (int i = 0; i < kLookups; ++i)
    asked[static_cast<size_t>(i)] = 1.0 + std::fmod(i * 7919.0 * 0.01, 999.0);
  double ours = 0, reference = 0;
  for (auto _ : state) {
    long sum = 0;
    const auto t0 = Clock::now();
    for (double f : asked) sum += measure.FindRecord(f);
    const auto t1 = Clock::now();
    for (double f : asked)
      sum += std::lower_bound(plain.begin(), plain.end(), static_cast<float>(f)) - plain.begin();
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(sum);
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_FindRecord)->Unit(benchmark::kMillisecond);

void BM_ListValues(benchmark::State& state) {
  serveDictionary();
  qxbench::offscreenApp<QApplication>("Zelt_TVO_bench");
  constexpr int kRows = 50, kRecords = 100000;
  qx::ComPtr<IZelt_TrackViewObject> control;
  qx::ComPtr<IZadudAR_Data> data;
  auto param = make<IZeltDict_ParamProp>(CLSID_ParamProp);
  if (FAILED(CZelt_TrackViewObject::create(nullptr, IID_IZelt_TrackViewObject, control.put_void())) ||
      FAILED(control->Data(data.put())) || !param) {
    state.SkipWithError("no control");
    return;
  }
  VARIANT empty{};
  empty.vt = VT_UNKNOWN;
  data->DefineParameter(param.get(), empty);
  std::vector<std::vector<float>> plain(kRows);
  for (int m = 0; m < kRows; ++m) {
    auto records = make<IZeltDict_TrackRecords>(CLSID_TrackRecords);
    for (int i = 0; i < kRecords; ++i) {
      const float f = 1.0f + 0.01f * static_cast<float>(i) + 0.001f * static_cast<float>(m);
      plain[size_t(m)].push_back(f);
      const TrackRecord_tag r{1.0f, 10.0f, f};
      records->Add(&r);
    }
    auto attributes = make<IZeltDict_DataAttributes>(CLSID_DataAttributes);
    auto track = make<IZeltDict_TrackData>(CLSID_TrackData);
    track->put_ID(m);
    track->put_Attributes(attributes.query<IDispatch>().get());
    track->put_Records(records.query<IDispatch>().get());
    data->Add(track.query<IDispatch>().get());
  }
  if (FAILED(data->Commit())) {
    state.SkipWithError("no measures");
    return;
  }
  CTV_SignalArray& measures = static_cast<CZelt_TrackViewObject*>(control.get())->DataController()->Measures();
  QWidget window, parent;
  CBodeView bode;
  CPolarView nyquist;
  CTV_UIController ui;
  ui.Attach(&window, &measures, &bode, &nyquist);
  ui.SetLanguage(1033);
  CTVMenuManager menus;
  CTVSignalList list;
  // The menus need the library's images; the list does not.
  menus.Init(&ui);
  if (!list.Create(&parent, &ui, &menus, &measures) || list.Model().rowCount() != kRows) {
    state.SkipWithError("no list");
    return;
  }
  double ours = 0, reference = 0, cursor = 3.0;
  for (auto _ : state) {
    cursor = cursor > 900 ? 3.0 : cursor + 7.77;
    double sum = 0;
    const auto t0 = Clock::now();
    list.SetCursorValues(cursor, 1, 1, -1, -1, QString(), QString());
    for (int r = 0; r < kRows; ++r) {
      double a = 0, p = 0;
      if (list.CursorValues(r, &a, &p)) sum += a + p;
    }
    const auto t1 = Clock::now();
    for (int r = 0; r < kRows; ++r) {
      const auto& v = plain[size_t(r)];
      sum += static_cast<double>(std::lower_bound(v.begin(), v.end(), static_cast<float>(cursor)) - v.begin());
    }
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(sum);
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_ListValues)->Unit(benchmark::kMicrosecond);

class NyquistPane : public Pane {
 public:
  int GetChartType() const override { return kChartTypeNyquist; }
};

class NyquistAxes : public ITV_AxisSet {
 public:
  NyquistAxes() { scale.SetRange(&range); }
  CAxisBuild* GetXAxis() const override { return &x; }
  CAxisBuild* GetYAxis() const override { return &y; }
  CAxisBuild* GetPhaseAxis() const override { return nullptr; }
  void Reset() override {
    x.SetState(0);
    y.SetState(0);
  }
  TV_RangeRecord range{0, 10, -10, 10, -10, 10, 1, 1};
  CNyquistScale scale;
  AxisAttr attr;
  mutable CNyquistAxisX x{&scale, &attr};
  mutable CNyquistAxisY y{&scale, &attr};
};

void BM_NearestGraph(benchmark::State& state) {
  ChartBench b;
  constexpr int kGraphs = 10;
  NyquistPane pane;
  NyquistAxes axes;
  std::vector<std::vector<TrackRecord_tag>> data(kGraphs);
  CNyquistPict pict(&pane, &axes);
  for (int g = 0; g < kGraphs; ++g) {
    data[size_t(g)].reserve(kMeasures);
    for (int i = 0; i < kMeasures; ++i)
      data[size_t(g)].push_back({static_cast<float>(1 + g * 0.8 + 0.5 * std::sin(i * 0.0003)),
                                 static_cast<float>(std::fmod(i * 0.0036, 360.0)),
                                 1.0f + 0.001f * static_cast<float>(i)});
    auto* graph = new CGraphNyquist(&axes.x, &axes.y, data[size_t(g)].data(), kMeasures, 1.0f,
                                    data[size_t(g)].back().Freq, &pane);
    graph->WidenToMeasures();
    graph->ComputeRange();
    pict.AddGraph(graph);
  }
  pict.Draw(b.dc.get(), RECT{0, 0, 800, 800});
  if (pict.GetState() != 4) {
    state.SkipWithError("picture not drawn");
    return;
  }
  std::vector<std::vector<std::pair<int, int>>> plain(kGraphs);
  size_t points = 0;
  for (int g = 0; g < kGraphs; ++g) {
    for (const qx::chart::PointRec& p : pict.GetGraph(g)->Points()) plain[size_t(g)].emplace_back(p.x, p.ymin);
    points += plain[size_t(g)].size();
  }
  const POINT c = pict.GetCentre();
  double ours = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    CGraph* found = pict.FindNearestGraph(37, c.y - 11);
    const auto t1 = Clock::now();
    int best = -1;
    double bestDistance = 0;
    for (int g = 0; g < kGraphs; ++g)
      for (const auto& p : plain[size_t(g)]) {
        const double dx = double(p.first) - (c.x + 37), dy = double(p.second) - (c.y - 11);
        const double d = dx * dx + dy * dy;
        if (best < 0 || d < bestDistance) best = g, bestDistance = d;
      }
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(best);
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_NearestGraph)->Unit(benchmark::kMillisecond);

}  // namespace
