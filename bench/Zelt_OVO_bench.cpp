// The orbit view's data.
//
// BM_LoadOrbit: loading an orbit object of two 65,536-sample waves into the control's data
// controller (the point, the wave properties, both waves through AsFloat, the run speeds and
// marks) against the two AsFloat calls of its wave data alone in the same run. Goal: a ratio of
// at most 2, printed as "ratio".
//
// BM_DisplayRecord: a repeated GetDisplayRecord of a built display array (nothing rebuilt)
// against a std::map lookup of a 16-byte key among as many records in the same run. Goal: a ratio
// of at most 5, printed as "ratio"; "rebuilt" is 1 when the repeated request gave another array.
//
// BM_WaveReduce: folding a 1,000,000-sample wave into the 800 columns (build of the waveform
// graph) against a plain minimum / maximum loop over the same samples. Goal: a ratio of at most 3.
//
// BM_WaveRedraw: drawing the built waveform graph of 1,000,000 samples against drawing an
// 800-point polyline into an image of the same size with Qt's own QPainter::drawPolyline and a
// one-pixel pen (the chart's device context writes such lines into its image itself, so its own
// polyline is no neutral reference). Goal: a ratio of at most 2. "same_shape" is the ratio to a
// polyline through the graph's own 800 column middles drawn by the chart's device context (the
// wave's shape, which crosses the plot a few times a column where the plain polyline is a gentle
// curve).
//
// BM_OrbitPath: building the orbit path over a 65,536-sample window against a loop that maps the
// same points and skips repeats. Goal: a ratio of at most 3.
//
// BM_ScrollStep: one scroll step of the waves with 10,000 visible samples (the time axis moves by
// 257 samples, both wave graphs and the orbit path are built again over the visible window, the
// orbit reading the graphs' arrays through its index window) over a 1,000,000-sample pair against
// the same step over a 20,000-sample pair in the same run. Goal: a ratio of at most 1.5.
//
// BM_CsvExport: the CSV export of a 1,000,000-row pair against the same lines made with snprintf
// and written with fwrite in the same run. Goal: a ratio of at most 1.5.
//
// BM_WorkbookExport: the workbook export of one part of 65,487 rows against writing the same
// numbers with the workbook writer directly in the same run. Goal: a ratio of at most 2.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPolygon>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "benchsupport.h"
#include "core/server.h"
#include "data.h"
#include "export.h"
#include "objects.h"
#include "orbitpath.h"
#include "qxchart/drawing.h"
#include "qxchart/graph.h"
#include "qxchart/xlsx.h"
#include "uioptions.h"
#include "wavegraph.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "settings.h"

namespace {

using namespace ovo;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t0, Clock::time_point t1) { return std::chrono::duration<double>(t1 - t0).count(); }

void serveDictionary() {
  static bool served = [] {
    qxbench::benchHome("Zelt_OVO");
    static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
    static qx::ServerModule dictionary(zdo::serverClasses(), zdo::serverInfo());
    qxbench::serveModules({&values, &dictionary});
    return true;
  }();
  (void)served;
}

using qxbench::make;

template <class E, class Getter>
void setEnum(Getter get, LONG v) {
  qx::ComPtr<E> e;
  if (SUCCEEDED(get(e.put())) && e) e->OLE_SetValue(static_cast<ULONG>(v));
}

qx::ComPtr<IDispatch> dispatchOf(IUnknown* u) {
  qx::ComPtr<IDispatch> d;
  u->QueryInterface(IID_IDispatch, d.put_void());
  return d;
}

constexpr LONG kSamples = 65536;

// An orbit of a two-channel point in micrometres with one run speed and its marks.
qx::ComPtr<IZeltDict_Orbit2> makeOrbit() {
  auto orbit = make<IZeltDict_Orbit2>(CLSID_Orbit);
  auto point = make<IZeltDict_PointProp>(CLSID_PointProp);
  point->put_Channels(2);
  point->put_PointNumber(12);
  for (LONG i = 0; i < 2; ++i)
    setEnum<IEN_DIRECTION_TYPES>([&](IEN_DIRECTION_TYPES** p) { return point->get_Direction(i, p); }, i + 1);
  orbit->put_Point(dispatchOf(point.get()).get());
  auto wave = make<IZeltDict_WaveProp2>(CLSID_WaveProp);
  wave->put_Samples(kSamples);
  wave->put_HighFrequency(2000.0f);
  setEnum<IEN_UNIT_TYPES>([&](IEN_UNIT_TYPES** p) { return wave->get_UnitType(p); }, 103);
  orbit->put_WaveProperties(dispatchOf(wave.get()).get());
  std::vector<float> v(kSamples);
  for (LONG n = 1; n <= 2; ++n) {
    for (LONG i = 0; i < kSamples; ++i) v[static_cast<size_t>(i)] = static_cast<float>(std::sin(0.01 * i + n));
    auto data = make<IZeltDict_DataArrayRaw>(CLSID_DataArray);
    data->SetDataFloat(kSamples, v.data());
    orbit->put_WaveData(n, dispatchOf(data.get()).get());
  }
  auto list = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  auto p = make<IZeltDict_Parameter>(CLSID_Parameter);
  p->put_ParamData(25.0f);
  auto props = make<IZeltDict_ParamProp>(CLSID_ParamProp);
  qx::ComPtr<IZeltDict_Description> d;
  props->get_Description(d.put());
  d->put_Ident(7);
  p->put_ParamProperties(dispatchOf(props.get()).get());
  list->Add(p.get());
  orbit->put_RunSpeedsData(dispatchOf(list.get()).get());
  auto sync = make<IZeltDict_SynhroWave_Data>(CLSID_SyncroWave_Data);
  sync->put_TachoNum(7);
  sync->put_Resolution(1);
  auto marks = make<IIntArray>(CLSID_IntArray);
  for (ULONG m = 0; m < 1000; ++m) marks->Add(m * 65);
  qx::ComPtr<IOLEIntArray> ole;
  marks->QueryInterface(IID_IOLEIntArray, ole.put_void());
  sync->put_Val(ole.get());
  orbit->put_SyncData(1, dispatchOf(sync.get()).get());
  return orbit;
}

// The reference: the two AsFloat calls of the orbit's wave data.
bool asFloatBoth(IZeltDict_Orbit2* orbit) {
  for (LONG n = 1; n <= 2; ++n) {
    qx::ComPtr<IDispatch> wd;
    if (FAILED(orbit->get_WaveData(n, wd.put())) || !wd) return false;
    qx::ComPtr<IZeltDict_DataArray> data;
    if (FAILED(wd->QueryInterface(IID_IZeltDict_DataArray, data.put_void()))) return false;
    qx::ComPtr<IDispatch> f;
    if (FAILED(data->get_AsFloat(VARIANT_FALSE, f.put())) || !f) return false;
    benchmark::DoNotOptimize(f.get());
  }
  return true;
}

void BM_LoadOrbit(benchmark::State& state) {
  serveDictionary();
  qx::ComPtr<IZeltDict_Orbit2> orbit = makeOrbit();
  qx::ComPtr<IDispatch> asDispatch = dispatchOf(orbit.get());
  COV_DOControllerBase controller;
  qx::ComPtr<IOrbitVO_Data> data;
  controller.GetDataInterface(data.put());
  double ours = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (FAILED(data->Load(asDispatch.get())) || controller.Pair().WavesWithData() != 2)
      state.SkipWithError("load failed");
    const auto t1 = Clock::now();
    if (!asFloatBoth(orbit.get())) state.SkipWithError("AsFloat failed");
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_LoadOrbit)->Unit(benchmark::kMicrosecond);

void BM_DisplayRecord(benchmark::State& state) {
  serveDictionary();
  qx::ComPtr<IZeltDict_Orbit2> orbit = makeOrbit();
  COV_DOControllerBase controller;
  qx::ComPtr<IOrbitVO_Data> data;
  controller.GetDataInterface(data.put());
  if (FAILED(data->Load(dispatchOf(orbit.get()).get()))) {
    state.SkipWithError("load failed");
    return;
  }
  COV_DOWave* wave = controller.Pair().Wave(0);
  const WaveDisplayRecord* first = wave->GetDisplayRecord(kUnitDisplacement);
  if (!first) {
    state.SkipWithError("no display array (ZeltDict_Math?)");
    return;
  }
  // The reference: a map of as many records as the wave holds for the kind, keyed by the filter
  // identity's bytes.
  struct Key {
    uint8_t b[16];
    bool operator<(const Key& o) const { return std::memcmp(b, o.b, 16) < 0; }
  };
  std::map<Key, WaveDisplayRecord> map;
  map.emplace(Key{}, WaveDisplayRecord{});
  constexpr int kRounds = 1000;
  double ours = 0, reference = 0;
  int rebuilt = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      const WaveDisplayRecord* r = wave->GetDisplayRecord(kUnitDisplacement);
      benchmark::DoNotOptimize(r);
      if (!r || r->data.get() != first->data.get()) rebuilt = 1;
    }
    const auto t1 = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      auto it = map.find(Key{});
      benchmark::DoNotOptimize(it);
    }
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
  state.counters["rebuilt"] = rebuilt;
}
BENCHMARK(BM_DisplayRecord)->Unit(benchmark::kMicrosecond);

// Orbit axes laid out over 400 units, ranges -1 .. 1 (values) and 0 .. t (time).
struct ChartSetup {
  explicit ChartSetup(int samples) {
    for (int i = 0; i < samples; ++i) wave.push_back(static_cast<float>(std::sin(i * 0.001)));
    for (CPathAxeBuild* a : axes()) {
      for (int i = 0; i < 5; ++i) a->AddLabel(QString());
      a->SetRange(-1, 1);
    }
    time.SetRange(0, samples * 1e-6);
    qx::chart::ChartDC dc(QSize(800, 600), 96, 96);
    qx::chart::SetChartMapMode(dc, RECT{0, 0, 800, 600});
    for (CPathAxeBuild* a : axes()) {
      a->BuildScale(&dc, 400);
      a->BuildTicks(&dc, 400);
    }
  }
  std::vector<CPathAxeBuild*> axes() { return {&time, &value, &x, &y}; }

  // The application comes first: the options make their images.
  QApplication& app = qxbench::offscreenApp<QApplication>("Zelt_OVO_bench");
  COV_UIOptions options;
  CPathAxeX time{nullptr, &options}, x{nullptr, &options};
  CPathAxeY value{nullptr, &options}, y{nullptr, &options};
  std::vector<float> wave;
};

void BM_WaveReduce(benchmark::State& state) {
  ChartSetup s(1000000);
  COV_WaveGraph g(&s.time, &s.value, s.wave.data(), 1000000, 0.0, 1e-6, &s.options);
  double ours = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    g.SetState(qx::chart::kStateReset);
    g.BuildPoints(100, 100);
    const auto t1 = Clock::now();
    float lo = s.wave[0], hi = s.wave[0];
    for (float v : s.wave) lo = std::min(lo, v), hi = std::max(hi, v);
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_WaveReduce)->Unit(benchmark::kMicrosecond);

void BM_WaveRedraw(benchmark::State& state) {
  ChartSetup s(1000000);
  s.options.WaveAttr().Flags().showMarks = 0;
  COV_WaveGraph g(&s.time, &s.value, s.wave.data(), 1000000, 0.0, 1e-6, &s.options);
  g.BuildPoints(100, 100);
  QImage image(800, 600, QImage::Format_RGB32);
  std::vector<POINT> line;
  for (int i = 0; i < 800; ++i) line.push_back(POINT{i, 300 + static_cast<int>(200 * std::sin(i * 0.05))});
  std::vector<POINT> middles;
  for (const auto& pt : g.Points())
    middles.push_back(POINT{pt.x, static_cast<LONG>((static_cast<int64_t>(pt.ymin) + pt.ymax) / 2)});
  QImage toolkitImage(800, 600, QImage::Format_RGB32);
  QPainter toolkit(&toolkitImage);
  toolkit.setPen(QPen(Qt::black, 1));
  QPolygon toolkitLine;
  for (const POINT& pt : line) toolkitLine << QPoint(pt.x, pt.y);
  double ours = 0, reference = 0, shaped = 0;
  for (auto _ : state) {
    qx::chart::ChartDC dc(&image);
    qx::chart::SetChartMapMode(dc, RECT{0, 0, 800, 600});
    const auto t0 = Clock::now();
    g.SetState(qx::chart::kStateBuilt);
    g.Draw(&dc, RECT{100, 500, 500, 100}, 400, 400, true, false);
    const auto t1 = Clock::now();
    toolkit.drawPolyline(toolkitLine);
    const auto t2 = Clock::now();
    dc.Polyline(middles.data(), static_cast<int>(middles.size()));
    const auto t3 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
    shaped += seconds(t2, t3);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
  state.counters["same_shape"] = shaped > 0 ? ours / shaped : 0;
}
BENCHMARK(BM_WaveRedraw)->Unit(benchmark::kMicrosecond);

void BM_OrbitPath(benchmark::State& state) {
  constexpr int kCount = 65536;
  ChartSetup s(kCount);
  std::vector<float> ys(s.wave.rbegin(), s.wave.rend());
  COV_OrbitGraph g(&s.x, &s.y, s.wave.data(), ys.data(), kCount, 0.0, 1e-4, &s.options);
  std::vector<POINT> points;
  points.reserve(kCount);
  double ours = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    g.SetState(qx::chart::kStateReset);
    g.BuildPoints(200, 100);
    const auto t1 = Clock::now();
    points.clear();
    for (int i = 0; i < kCount; ++i) {
      int px = 0, py = 0;
      s.x.ValueToPos(s.wave[static_cast<size_t>(i)], &px);
      s.y.ValueToPos(ys[static_cast<size_t>(i)], &py);
      const POINT p{200 + px, 100 + py};
      if (points.empty() || points.back().x != p.x || points.back().y != p.y) points.push_back(p);
    }
    benchmark::DoNotOptimize(points.data());
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
  state.counters["points"] = static_cast<double>(g.PathPoints().size());
}
BENCHMARK(BM_OrbitPath)->Unit(benchmark::kMicrosecond);

// The waves of one pair in a scrolled view: the graphs over all samples, the orbit over a window.
struct ScrollPair {
  explicit ScrollPair(int samples)
      : s(samples),
        ys(s.wave.rbegin(), s.wave.rend()),
        gx(&s.time, &s.value, s.wave.data(), samples, 0.0, 1e-6, &s.options),
        gy(&s.time, &s.value, ys.data(), samples, 0.0, 1e-6, &s.options),
        orbit(&s.x, &s.y, gx.Data(), gy.Data(), samples, 0.0, 1e-6, &s.options) {
    s.options.WaveAttr().Flags().showMarks = 0;
  }
  // The view moves on by 257 samples (wrapping before the end) and everything visible is built.
  void Step() {
    constexpr int kVisible = 10000;
    const int samples = static_cast<int>(s.wave.size());
    first = first + 257 + kVisible < samples ? first + 257 : 0;
    s.time.SetRange(first * 1e-6, (first + kVisible) * 1e-6);
    for (COV_WaveGraph* g : {&gx, &gy}) {
      g->SetState(qx::chart::kStateReset);
      g->BuildPoints(100, 100);
    }
    orbit.SetWindow(first, first + kVisible - 1);
    orbit.BuildPoints(200, 100);
  }
  ChartSetup s;
  std::vector<float> ys;
  COV_WaveGraph gx, gy;
  COV_OrbitGraph orbit;
  int first = 0;
};

void BM_ScrollStep(benchmark::State& state) {
  qxbench::offscreenApp<QApplication>("Zelt_OVO_bench");  // before the options' images
  ScrollPair large(1000000), small(20000);
  double ours = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    large.Step();
    const auto t1 = Clock::now();
    small.Step();
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
  state.counters["points"] = static_cast<double>(large.orbit.PathPoints().size());
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMicrosecond);

// ---- Exports ----

// A wave picture holding the two waves of n samples.
struct ExportPair {
  explicit ExportPair(size_t n) : x(n), y(n), pict(&options, nullptr) {
    for (size_t i = 0; i < n; ++i) {
      x[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
      y[i] = static_cast<float>(std::cos(0.01 * static_cast<double>(i)));
    }
    for (const std::vector<float>* v : {&x, &y})
      pict.AddGraph(new qx::chart::CSimpleDataGraphT<float, double>(nullptr, nullptr, v->data(),
                                                                    static_cast<int>(n), 0.0, kStep, nullptr));
    params.options = &options;
    params.rowsPerPart = 65487;
  }
  static constexpr double kStep = 0.000390625;
  std::vector<float> x, y;
  COV_UIOptions options;
  COrbitWavePict pict;
  COV_ExportParams params;
};

std::string benchFile(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()))).string();
}

void BM_CsvExport(benchmark::State& state) {
  qxbench::offscreenApp<QApplication>("Zelt_OVO_bench");
  ExportPair pair(1000000);
  const std::string ours = benchFile("ovo_bench_csv") + ".csv", raw = ours + "_raw";
  double mine = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    COV_ExportCSV e;
    e.Prepare(&pair.params, &pair.pict);
    if (e.Save(nullptr, ours) != S_OK) state.SkipWithError("export failed");
    const auto t1 = Clock::now();
    if (std::FILE* f = std::fopen(raw.c_str(), "wb")) {
      char line[160];
      for (size_t i = 0; i < pair.x.size(); ++i) {
        const int n = std::snprintf(line, sizeof line, ",,%d,%f,%f,%f,\r\n", static_cast<int>(i + 1),
                                    static_cast<double>(i) * ExportPair::kStep, static_cast<double>(pair.x[i]),
                                    static_cast<double>(pair.y[i]));
        std::fwrite(line, 1, static_cast<size_t>(n), f);
      }
      std::fclose(f);
    }
    const auto t2 = Clock::now();
    mine += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  std::remove(ours.c_str());
  std::remove(raw.c_str());
  state.counters["ratio"] = reference > 0 ? mine / reference : 0;
}
BENCHMARK(BM_CsvExport)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WorkbookExport(benchmark::State& state) {
  qxbench::offscreenApp<QApplication>("Zelt_OVO_bench");
  constexpr uint32_t kRows = 65487;
  ExportPair pair(kRows);
  const std::string ours = benchFile("ovo_bench_xlsx") + ".xlsx", raw = ours + "_raw.xlsx";
  double mine = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    COV_ExportXLS e;
    e.Prepare(&pair.params, &pair.pict);
    if (e.Save(nullptr, ours) != S_OK) state.SkipWithError("export failed");
    const auto t1 = Clock::now();
    {
      qx::chart::CXlsxBook book;
      book.Create(raw);
      book.AddSheet("Sheet 1");
      for (uint32_t i = 0; i < kRows; ++i) {
        book.WriteNumber(i + 5, 3, i + 1.0);
        book.WriteNumber(i + 5, 4, i * ExportPair::kStep);
        book.WriteNumber(i + 5, 5, static_cast<double>(pair.x[i]));
        book.WriteNumber(i + 5, 6, static_cast<double>(pair.y[i]));
      }
      if (book.Close() != S_OK) state.SkipWithError("bare workbook failed");
    }
    const auto t2 = Clock::now();
    mine += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  std::remove(ours.c_str());
  std::remove(raw.c_str());
  state.counters["ratio"] = reference > 0 ? mine / reference : 0;
}
BENCHMARK(BM_WorkbookExport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
