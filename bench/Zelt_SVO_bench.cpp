// The signal view's settings in a storage on memory.
//
// BM_UserSettings: saving the user settings (the "SpectrumAttr", "WaveAttr" with 8 filters and
// 4 envelopes, "UserAttr", "CepstrumAttr" and "EnvSpectAttr" streams) into a storage and loading
// them back, against writing the same bytes as raw streams into a storage and reading them back
// in the same run. Goal: a ratio of at most 3, printed as "ratio".
//
// BM_ViewSettings: the same for the view settings (the printer and screen picture attributes,
// two sub-storages of five streams each) against the same sub-storages and bytes written raw.
// Goal: a ratio of at most 3, printed as "ratio".
//
// BM_FirstSpectrum: the first spectrum of a 65,536-sample wave through its data object (the
// library binding, the spectrum settings, WaveToSpectrum and the truncation) against
// WaveToSpectrum called directly with the same settings. Goal: a ratio of at most 1.2, printed as
// "ratio"; "recomputed" is 0 when a second request is answered from the object without a library
// call.
//
// BM_SecondCommit: a rebuild of 5,000 signals that the array already holds (every object kept)
// against walking the same tree and reading each signal's DataId. Goal: a ratio of at most 3,
// printed as "ratio".
//
// BM_SignalListFill: filling the signal list with 5,000 signals of the array (one model reset)
// and sorting them by run speed, against sorting the same signal objects with the comparator
// alone in the same run. Goal: a ratio of at most 3, printed as "ratio".
//
// BM_WaveZoomStatus: a zoom step of a waveform pane showing one 10,000,000-sample wave: the
// status bar's update after the step against one CalculateWaveRMS call over the visible window in
// the same run (the whole-record text is kept while the record, unit and range stay). Goal: a
// ratio of at most 1.2, printed as "ratio".
//
// BM_ProfileCursorStep: a cursor step of the spectrum pane showing the profile of a waterfall of
// 200 spectra of 3,200 lines, against the 200 defineSpectrumBand calls it needs plus one paint of
// the profile pane in the same run. Goal: a ratio of at most 2, printed as "ratio".
//
// BM_BandsAndMask: drawing and erasing the active spectrum's 12 bands (filled) and its 40-point
// mask in the flat chart, against drawing the same lines and fills alone in the same run. Goal: a
// ratio of at most 2, printed as "ratio".
//
// BM_WaveOptions: opening the waveform options dialog on a "WaveAttr" of 1,000 filters and 1,000
// envelopes (the stream's limit) and pressing OK with the view page modified, against copying and
// assigning the same record twice and filling two bare item models with the same rows in the same
// run. Goal: a ratio of at most 3, printed as "ratio".
//
// BM_CommitToSpectrum: the commit of 100 waves of 8,192 samples to the control (the rebuild, the
// spectra and the first paint of the spectrum pane) against the 100 WaveToSpectrum calls alone in
// the same run. Goal: a ratio of at most 1.3, printed as "ratio".
//
// BM_CsvExport: the CSV export of one 1,000,000-sample graph (no information block) against
// writing the same lines with snprintf and fwrite in the same run. Goal: a ratio of at most 1.5,
// printed as "ratio".
//
// BM_WorkbookExport: the workbook export of one 200,000-sample graph (blocks of 65,487 rows,
// streamed in constant memory) against writing the same cells in a bare loop through the same
// workbook writer in the same run. Goal: a ratio of at most 1.3, printed as "ratio".
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStandardItemModel>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "benchsite.h"
#include "benchsupport.h"
#include "core/server.h"
#include "dataattr.h"
#include "export.h"
#include "signalview.h"
#include "menus.h"
#include "optdlgs.h"
#include "objects.h"
#include "panes.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qx/storage.h"
#include "qxdao/mathlib.h"
#include "qxchart/graph.h"
#include "qxchart/xlsx.h"
#include "qxmath/spectrum.h"
#include "signalarray.h"
#include "signaldata.h"
#include "signallist.h"
#include "uioptions.h"
#include "viewattr.h"

namespace {

using namespace svo;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

double seconds(Clock::time_point t0, Clock::time_point t1) { return std::chrono::duration<double>(t1 - t0).count(); }

constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kOpen = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

qx::ComPtr<IStorage> memoryStorage() {
  qx::ComPtr<ILockBytes> bytes;
  CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put());
  qx::ComPtr<IStorage> stg;
  StgCreateDocfileOnILockBytes(bytes.get(), kCreate, 0, stg.put());
  return stg;
}

Bytes written(qx::chart::CStgParams& r) {
  qx::ComPtr<IStream> s;
  CreateStreamOnHGlobal(nullptr, TRUE, s.put());
  r.Write(s.get());
  STATSTG st{};
  s->Stat(&st, STATFLAG_NONAME);
  Bytes b(static_cast<size_t>(st.cbSize.QuadPart));
  s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ULONG got = 0;
  s->Read(b.data(), static_cast<ULONG>(b.size()), &got);
  return b;
}

struct RawStream {
  std::u16string name;
  Bytes bytes;
};

// The reference: the streams created and written, then opened and read back whole.
bool rawRoundTrip(IStorage* stg, const std::vector<RawStream>& streams, std::vector<Bytes>& back) {
  for (const RawStream& r : streams) {
    qx::ComPtr<IStream> s;
    if (FAILED(stg->CreateStream(r.name.c_str(), kCreate, 0, 0, s.put()))) return false;
    if (FAILED(s->Write(r.bytes.data(), static_cast<ULONG>(r.bytes.size()), nullptr))) return false;
  }
  back.resize(streams.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    qx::ComPtr<IStream> s;
    if (FAILED(stg->OpenStream(streams[i].name.c_str(), nullptr, kOpen, 0, s.put()))) return false;
    back[i].resize(streams[i].bytes.size());
    ULONG got = 0;
    if (FAILED(s->Read(back[i].data(), static_cast<ULONG>(back[i].size()), &got))) return false;
  }
  return true;
}

struct UserSettings {
  CSV_SpectrumAttr spectrum;
  CSV_WaveAttr wave;
  CSV_UserAttr user;
  CSV_DataAttr cepstrum;
  CSV_SpectrumAttr envelope{u"EnvSpectAttr", kTitleEnvSpectAttr};
  UserSettings() {
    spectrum.SetDefaults();
    wave.SetDefaults();
    cepstrum.SetDefaults();
    envelope.SetDefaults();
    for (int i = 0; i < 8; ++i)
      wave.Filters().push_back(
          {GUID{static_cast<uint32_t>(i), 1, 2, {3}}, true, 10.0 * i, 500, "Filter " + std::to_string(i), true});
    for (int i = 0; i < 4; ++i)
      wave.Envelopes().push_back({GUID{static_cast<uint32_t>(i), 4, 5, {6}}, true, 1000, 4000, "Envelope", true});
  }
  std::vector<qx::chart::CStgParams*> all() { return {&spectrum, &wave, &user, &cepstrum, &envelope}; }
};

void BM_UserSettings(benchmark::State& state) {
  UserSettings settings;
  std::vector<RawStream> raw;
  for (qx::chart::CStgParams* r : settings.all()) raw.push_back({r->GetStreamName(), written(*r)});
  double ours = 0, reference = 0;
  std::vector<Bytes> back;
  for (auto _ : state) {
    qx::ComPtr<IStorage> a = memoryStorage();
    qx::ComPtr<IStorage> b = memoryStorage();
    const auto t0 = Clock::now();
    for (qx::chart::CStgParams* r : settings.all())
      if (r->Save(a.get()) != S_OK) state.SkipWithError("save failed");
    for (qx::chart::CStgParams* r : settings.all())
      if (r->Load(a.get()) != S_OK) state.SkipWithError("load failed");
    const auto t1 = Clock::now();
    if (!rawRoundTrip(b.get(), raw, back)) state.SkipWithError("raw streams failed");
    benchmark::DoNotOptimize(back.data());
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_UserSettings)->Unit(benchmark::kMicrosecond);

void BM_ViewSettings(benchmark::State& state) {
  CSV_PictAttr printer(1), screen(0);
  CSV_PictAttr* pictures[] = {&printer, &screen};
  struct Raw {
    std::u16string sub;
    std::vector<RawStream> streams;
  };
  std::vector<Raw> raw;
  for (CSV_PictAttr* p : pictures) {
    Raw r{p->GetSubStorageName(), {}};
    qx::chart::CStgParams* records[] = {&p->Axe(), &p->Pane(), &p->Line(), &p->HandLabel(), &p->AutoLabel()};
    for (qx::chart::CStgParams* rec : records) r.streams.push_back({rec->GetStreamName(), written(*rec)});
    raw.push_back(std::move(r));
  }
  double ours = 0, reference = 0;
  std::vector<Bytes> back;
  for (auto _ : state) {
    qx::ComPtr<IStorage> a = memoryStorage();
    qx::ComPtr<IStorage> b = memoryStorage();
    const auto t0 = Clock::now();
    for (CSV_PictAttr* p : pictures)
      if (p->Save(a.get()) != S_OK) state.SkipWithError("save failed");
    for (CSV_PictAttr* p : pictures)
      if (p->Load(a.get()) != S_OK) state.SkipWithError("load failed");
    const auto t1 = Clock::now();
    for (const Raw& r : raw) {
      qx::ComPtr<IStorage> sub;
      if (FAILED(b->CreateStorage(r.sub.c_str(), kCreate, 0, 0, sub.put()))) state.SkipWithError("sub-storage");
      sub.reset();
      if (FAILED(b->OpenStorage(r.sub.c_str(), nullptr, kOpen, nullptr, 0, sub.put()))) state.SkipWithError("open");
      if (!rawRoundTrip(sub.get(), r.streams, back)) state.SkipWithError("raw streams failed");
    }
    benchmark::DoNotOptimize(back.data());
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_ViewSettings)->Unit(benchmark::kMicrosecond);

// ---- Signal data ----

void serveDictionary() {
  static bool served = [] {
    qxbench::benchHome("Zelt_SVO");
    static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
    static qx::ServerModule dictionary(zdo::serverClasses(), zdo::serverInfo());
    qxbench::serveModules({&values, &dictionary});
    return true;
  }();
  (void)served;
}

template <class E, class Getter>
void setEnum(Getter get, LONG v) {
  qx::ComPtr<E> e;
  if (SUCCEEDED(get(e.put())) && e) e->OLE_SetValue(static_cast<ULONG>(v));
}

void describe(IZeltDict_StructProp* s, LONG ident) {
  qx::ComPtr<IZeltDict_Description> d;
  if (SUCCEEDED(s->get_Description(d.put())) && d) d->put_Ident(ident);
}

// A machine with one element; points get `perPoint` signals each.
struct Tree {
  qx::ComPtr<ISvo_MachineArray> machines = qx::ComPtr<ISvo_MachineArray>::attach(CSvo_MachineArray::create());
  qx::ComPtr<ISvo_Machine> machine;
  qx::ComPtr<ISvo_Element> element;
  qx::ComPtr<ISvo_PointArray> points;
  Tree() {
    machines->Add(machine.put());
    qx::ComPtr<IZeltDict_MachineProp> ms;
    machine->get_settings(ms.put());
    describe(ms.get(), 1);
    qx::ComPtr<ISvo_ElementArray> elements;
    machine->get_Elements(elements.put());
    elements->Add(element.put());
    qx::ComPtr<IZeltDict_MachineElementProp> es;
    element->get_settings(es.put());
    describe(es.get(), 10);
    element->get_Points(points.put());
  }
  qx::ComPtr<ISvo_SignalArray> addPoint(LONG ident) {
    qx::ComPtr<ISvo_Point> p;
    points->Add(p.put());
    qx::ComPtr<IZeltDict_PointProp> ps;
    p->get_settings(ps.put());
    describe(ps.get(), ident);
    ps->put_Channels(1);
    qx::ComPtr<ISvo_SignalArray> a;
    p->get_Signals(0, a.put());
    return a;
  }
  void addElementRunSpeed(LONG ident) {
    qx::ComPtr<ISvo_RunSpeedPropArray> rs;
    element->get_RunSpeeds(rs.put());
    qx::ComPtr<ISvo_RunSpeedProp> p;
    rs->Add(p.put());
    qx::ComPtr<IZeltDict_Description> d;
    p->get_Description(d.put());
    d->put_Ident(ident);
  }
  static void common(ISvo_Signal* s, LONG dataId, LONG unit) {
    qx::ComPtr<IZeltDict_DataAttributes> a;
    s->get_Attributes(a.put());
    a->put_DataId(dataId);
    qx::ComPtr<IZeltDict_SignalProp> sp;
    s->get_SignalSettings(sp.put());
    setEnum<IEN_UNIT_TYPES>([&](IEN_UNIT_TYPES** e) { return sp->get_UnitType(e); }, unit);
  }
  static qx::ComPtr<IFloatArray> raw(ISvo_Signal* s) {
    qx::ComPtr<IOLEFloatArray> d;
    s->get_Data(d.put());
    qx::ComPtr<IFloatArray> r;
    d->QueryInterface(IID_IFloatArray, r.put_void());
    return r;
  }
};

void BM_FirstSpectrum(benchmark::State& state) {
  serveDictionary();
  constexpr LONG kSamples = 65536;
  Tree tree;
  qx::ComPtr<ISvo_SignalArray> channel = tree.addPoint(20);
  qx::ComPtr<ISvo_Signal> signal;
  channel->Add(kSignalWave, signal.put());
  Tree::common(signal.get(), 1, 101);
  qx::ComPtr<ISvo_Wave> wave;
  signal->QueryInterface(IID_ISvo_Wave, wave.put_void());
  qx::ComPtr<IZeltDict_WaveProp2> ws;
  wave->get_settings(ws.put());
  ws->put_Samples(kSamples);
  ws->put_HighFrequency(5000.0f);
  ws->put_LowFrequency(2.0f);
  qx::ComPtr<IFloatArray> samples = Tree::raw(signal.get());
  samples->Alloc(kSamples);
  for (LONG i = 0; i < kSamples; ++i)
    samples->Ary()[i] = static_cast<float>(std::sin(0.01 * i) + 0.1 * std::sin(0.3 * i));
  qx::ComPtr<IZeltDict_Description> elementDesc;
  {
    qx::ComPtr<IZeltDict_MachineElementProp> es;
    tree.element->get_settings(es.put());
    es->get_Description(elementDesc.put());
  }
  qx::ComPtr<ISvo_Point> point;
  tree.points->GetAt(0, point.put());
  qx::ComPtr<IZeltDict_PointProp> ps;
  point->get_settings(ps.put());
  const std::vector<ElementRunSpeed> speeds;
  qx::chart::FourierParams automatic;
  // The direct call's settings, as the object makes them.
  qx::ComPtr<IZeltDict_SpectrumProp> direct;
  CoCreateInstance(CLSID_SpectrumProp, nullptr, CLSCTX_ALL, IID_IZeltDict_SpectrumProp, direct.put_void());
  qx::dao::ZeltMath& math = svoMath();
  double ours = 0, reference = 0;
  int recomputed = 0;
  for (auto _ : state) {
    CSV_DOWave object;
    object.setSpectrumParams(&automatic);
    direct->put_HighFrequency(5000.0f);
    direct->put_Lines(0);
    direct->put_LowFrequency(0.0f);
    setEnum<IEN_UNIT_TYPES>([&](IEN_UNIT_TYPES** e) { return direct->get_UnitType(e); }, 101);
    setEnum<IEN_WINDOW_TYPE>([&](IEN_WINDOW_TYPE** e) { return direct->get_WindowType(e); }, 1);
    if (object.Init(wave.get(), tree.machine.get(), &speeds, elementDesc.get(), ps.get(), 0) != S_OK)
      state.SkipWithError("init failed");
    const auto t0 = Clock::now();
    const DataRecord* r = nullptr;
    if (!object.ApplySpectrumParameters() || !object.GetData(0, 2, &r, GUID_NULL)) state.SkipWithError("no spectrum");
    const auto t1 = Clock::now();
    qx::ComPtr<IFloatArray> out;
    qxmath::SpectrumInfo info;
    if (FAILED(math.WaveToSpectrum(samples.get(), ws.get(), direct.get(), out.put(), 1, &info)))
      state.SkipWithError("direct call failed");
    benchmark::DoNotOptimize(out.get());
    const auto t2 = Clock::now();
    const IFloatArray* first = r ? r->data.get() : nullptr;
    if (!object.GetData(0, 2, &r, GUID_NULL) || r->data.get() != first) recomputed = 1;
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
  state.counters["recomputed"] = recomputed;
}
BENCHMARK(BM_FirstSpectrum)->Unit(benchmark::kMillisecond);

void BM_SecondCommit(benchmark::State& state) {
  serveDictionary();
  constexpr int kPoints = 50, kPerPoint = 100;
  Tree tree;
  LONG id = 0;
  for (int p = 0; p < kPoints; ++p) {
    qx::ComPtr<ISvo_SignalArray> channel = tree.addPoint(100 + p);
    for (int i = 0; i < kPerPoint; ++i) {
      qx::ComPtr<ISvo_Signal> s;
      channel->Add(kSignalSpectrum, s.put());
      Tree::common(s.get(), ++id, 102);
      qx::ComPtr<ISvo_Spectrum> sp;
      s->QueryInterface(IID_ISvo_Spectrum, sp.put_void());
      qx::ComPtr<IZeltDict_SpectrumProp> ss;
      sp->get_settings(ss.put());
      ss->put_Lines(16);
      ss->put_HighFrequency(1000.0f);
      Tree::raw(s.get())->Alloc(16);
    }
  }
  CSV_DOSignalArray array;
  if (array.Build(tree.machines.get()) != S_OK || array.size() != 5000u) state.SkipWithError("first build failed");
  double ours = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (array.Build(tree.machines.get()) != S_OK) state.SkipWithError("second build failed");
    const auto t1 = Clock::now();
    long sum = 0;
    ULONG pointCount = 0;
    tree.points->get_Count(&pointCount);
    for (ULONG k = 0; k < pointCount; ++k) {
      qx::ComPtr<ISvo_Point> p;
      tree.points->GetAt(k, p.put());
      qx::ComPtr<ISvo_SignalArray> a;
      p->get_Signals(0, a.put());
      ULONG n = 0;
      a->get_Count(&n);
      for (ULONG i = 0; i < n; ++i) {
        qx::ComPtr<ISvo_Signal> s;
        a->GetAt(i, s.put());
        qx::ComPtr<IZeltDict_DataAttributes> at;
        s->get_Attributes(at.put());
        LONG d = 0;
        at->get_DataId(&d);
        sum += d;
      }
    }
    benchmark::DoNotOptimize(sum);
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_SecondCommit)->Unit(benchmark::kMillisecond);

void BM_SignalListFill(benchmark::State& state) {
  serveDictionary();
  if (!qApp) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "Zelt_SVO_bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  constexpr int kPoints = 50, kPerPoint = 100;
  Tree tree;
  tree.addElementRunSpeed(100);
  LONG id = 0;
  for (int p = 0; p < kPoints; ++p) {
    qx::ComPtr<ISvo_SignalArray> channel = tree.addPoint(100 + p);
    for (int i = 0; i < kPerPoint; ++i) {
      qx::ComPtr<ISvo_Signal> s;
      channel->Add(kSignalSpectrum, s.put());
      Tree::common(s.get(), ++id, 102);
      qx::ComPtr<IZeltDict_DataAttributes> a;
      s->get_Attributes(a.put());
      a->put_DataTime(46000.0 + (id * 7919 % 5000) / 24.0);
      if (id % 10 != 0) {  // every tenth without a run speed
        qx::ComPtr<ISvo_RunSpeedArray> rs;
        s->get_RunSpeeds(rs.put());
        qx::ComPtr<ISvo_RunSpeed> r;
        rs->Add(r.put());
        r->put_Ident(100);
        r->put_RunSpeed(static_cast<float>(10 + (id * 104729 % 400)) / 4.0f);
      }
      qx::ComPtr<ISvo_Spectrum> sp;
      s->QueryInterface(IID_ISvo_Spectrum, sp.put_void());
      qx::ComPtr<IZeltDict_SpectrumProp> ss;
      sp->get_settings(ss.put());
      ss->put_Lines(16);
      ss->put_HighFrequency(1000.0f);
      Tree::raw(s.get())->Alloc(16);
    }
  }
  CSV_DOSignalArray array;
  if (array.Build(tree.machines.get()) != S_OK || array.size() != 5000u) state.SkipWithError("build failed");
  CSV_UIOptions options;
  options.SetLanguage(1033);
  QWidget parent;
  CSVSignalList list;
  if (!list.Create(&array, &parent, &options)) state.SkipWithError("no list");
  const SV_SortKey key{true, false, false, array.activeRunSpeed()};
  double ours = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    list.Fill(1);
    const auto t1 = Clock::now();
    std::vector<CSV_DOSignal*> objects = array.objects();
    SortSignals(objects, [&key](const CSV_DOSignal* a, const CSV_DOSignal* b) {
      const SignalRunSpeed* ra = a->FindRunSpeed(key.runSpeedId);
      const SignalRunSpeed* rb = b->FindRunSpeed(key.runSpeedId);
      const SV_RunSpeed x{key.runSpeedId, {}, ra ? ra->rpm : 0.0f}, y{key.runSpeedId, {}, rb ? rb->rpm : 0.0f};
      int c = CompareRunSpeed(ra ? &x : nullptr, rb ? &y : nullptr, key.runSpeedAscending);
      if (c == 0) c = CompareDateValues(a->dateTime(), b->dateTime(), key.dateAscending);
      return c < 0;
    });
    benchmark::DoNotOptimize(objects.data());
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  if (list.model()->rowCount() != 5000) state.SkipWithError("rows missing");
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_SignalListFill)->Unit(benchmark::kMillisecond);

}  // namespace

void ensureApplication() {
  if (qApp) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "Zelt_SVO_bench";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

void BM_WaveZoomStatus(benchmark::State& state) {
  serveDictionary();
  ensureApplication();
  constexpr LONG kSamples = 10000000;
  Tree tree;
  qx::ComPtr<ISvo_SignalArray> channel = tree.addPoint(20);
  qx::ComPtr<ISvo_Signal> signal;
  channel->Add(kSignalWave, signal.put());
  Tree::common(signal.get(), 1, 101);
  qx::ComPtr<ISvo_Wave> wave;
  signal->QueryInterface(IID_ISvo_Wave, wave.put_void());
  qx::ComPtr<IZeltDict_WaveProp2> ws;
  wave->get_settings(ws.put());
  ws->put_Samples(kSamples);
  ws->put_HighFrequency(1000.0f);
  ws->put_LowFrequency(2.0f);
  qx::ComPtr<IFloatArray> samples = Tree::raw(signal.get());
  samples->Alloc(kSamples);
  for (LONG i = 0; i < kSamples; ++i) samples->Ary()[i] = static_cast<float>(std::sin(0.01 * i));
  CSV_DOSignalArray array;
  CSV_UIOptions options;
  options.SetLanguage(1033);
  options.BindSignalArray(&array);
  if (array.Build(tree.machines.get()) != S_OK || array.size() != 1u) state.SkipWithError("build failed");
  QWidget parent;
  options.SetOwnerWindow(&parent);
  CSVMenuManager menus;
  menus.Init(&options);
  menus.BuildAllPopups();
  CSVStatusBar bar(&parent);
  bar.resize(800, 20);
  CWaveView pane;
  if (!pane.Create(&parent, &bar, &options, &menus, &array)) state.SkipWithError("no pane");
  pane.ShowSignals(0, 2, options.SortKey());
  pane.resize(820, 620);
  pane.LayoutStatusBar();
  pane.OnPaint();
  pane.UpdateStatusBar();
  const DataRecord* record = nullptr;
  CSV_DOSignal* object = array.at(0);
  if (!object->GetData(1, 2, &record, GUID_NULL) || !record) state.SkipWithError("no wave");
  qx::dao::ZeltMath& math = svoMath();
  // One round of eight zoom steps before the measured ones: the first read of each window size
  // touches the record's memory for the first time, whichever call makes it.
  for (int k = 0; k < 8; ++k) {
    pane.OnPaint();
    pane.ExecuteCommand(k < 4 ? 32795 : 32796, &menus);
    pane.UpdateStatusBar();
  }
  double ours = 0, reference = 0;
  int step = 0;
  for (auto _ : state) {
    pane.OnPaint();
    pane.ExecuteCommand(step % 8 < 4 ? 32795 : 32796, &menus);
    qx::chart::CAxe* x = pane.GetAxeSet()->GetAxeX();
    const auto a = static_cast<float>(std::max(0.0, x->GetViewMin()));
    const auto b = static_cast<float>(std::min(object->GetDuration(), x->GetViewMax()));
    auto direct = [&] {
      const auto t0 = Clock::now();
      qx::ComPtr<IFloatScalar> rms;
      if (FAILED(math.CalculateWaveRMS(record->data.get(), object->waveSettings(), a, b, rms.put())))
        state.SkipWithError("the direct call failed");
      benchmark::DoNotOptimize(rms.get());
      reference += seconds(t0, Clock::now());
    };
    // Whichever runs second finds the window in the caches: the order alternates, and changes
    // from one round of eight steps to the next, so that each window size of the round (the
    // largest, 10 MB, at its first and seventh step) is read first by either as often.
    const bool directFirst = (step + step / 8) % 2 != 0;
    if (directFirst) direct();
    const auto t0 = Clock::now();
    pane.UpdateStatusBar();
    ours += seconds(t0, Clock::now());
    if (!directFirst) direct();
    ++step;
  }
  // The visible window of a sine of amplitude 1 has an RMS value near 0.707 (exactly so over
  // whole periods; the window the zoom steps end on holds a part of one more).
  const QString text = bar.Text(1);
  const qsizetype at = text.indexOf(QStringLiteral("RMS "));
  const double rmsShown = at < 0 ? 0 : text.mid(at + 4).section(QLatin1Char(' '), 0, 0).toDouble();
  if (rmsShown < 0.6 || rmsShown > 0.8) state.SkipWithError("no parameter in the status bar");
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
  state.counters["status_us"] = step > 0 ? ours * 1e6 / step : 0;
  state.counters["rms_us"] = step > 0 ? reference * 1e6 / step : 0;
}
BENCHMARK(BM_WaveZoomStatus)->Unit(benchmark::kMillisecond);

// ---- The spectrum pane ----

namespace {

// A tree of `count` measured spectra of `lines` lines (velocity, to 1000 Hz) on one point, with
// the point's bands and the element's mask as given.
struct SpectrumTree : Tree {
  qx::ComPtr<ISvo_Point> point;
  qx::ComPtr<ISvo_SignalArray> channel;
  SpectrumTree(int count, LONG lines) {
    channel = addPoint(20);
    points->GetAt(0, point.put());
    for (int k = 0; k < count; ++k) {
      qx::ComPtr<ISvo_Signal> s;
      channel->Add(kSignalSpectrum, s.put());
      Tree::common(s.get(), k + 1, 102);
      qx::ComPtr<IZeltDict_DataAttributes> a;
      s->get_Attributes(a.put());
      a->put_DataTime(46000.0 + k);
      qx::ComPtr<ISvo_Spectrum> sp;
      s->QueryInterface(IID_ISvo_Spectrum, sp.put_void());
      qx::ComPtr<IZeltDict_SpectrumProp> ss;
      sp->get_settings(ss.put());
      ss->put_Lines(lines);
      ss->put_HighFrequency(1000.0f);
      ss->put_LowFrequency(0.3125f);
      setEnum<IEN_WINDOW_TYPE>([&](IEN_WINDOW_TYPE** e) { return ss->get_WindowType(e); }, 2);
      qx::ComPtr<IFloatArray> r = Tree::raw(s.get());
      r->Alloc(static_cast<ULONG>(lines));
      for (LONG i = 0; i < lines; ++i)
        r->Ary()[i] = static_cast<float>(1.0 + std::fabs(std::sin(0.01 * i + k)) * (1 + (i % 97 == 0 ? 20 : 0)));
    }
  }
  void addBand(LONG ident, float low, float high) {
    qx::ComPtr<ISvo_BandPropArray> bands;
    point->get_Bands(bands.put());
    qx::ComPtr<IZeltDict_BandProp> b;
    bands->Add(b.put());
    describe(b.get(), ident);
    setEnum<IEN_UNIT_TYPES>([&](IEN_UNIT_TYPES** e) { return b->get_UnitType(e); }, 102);
    setEnum<IEN_BAND_TYPES>([&](IEN_BAND_TYPES** e) { return b->get_BandType(e); }, 1);
    setEnum<IEN_CENTRAL_FREQ_TYPES>([&](IEN_CENTRAL_FREQ_TYPES** e) { return b->get_CentralFreqType(e); }, 1);
    b->put_LowBandRange(low);
    b->put_HighBandRange(high);
  }
  void setMask(const std::vector<float>& frequencies, const std::vector<float>& levels) {
    qx::ComPtr<IZeltDict_SpectrumMask> mask;
    element->get_Mask(mask.put());
    setEnum<IEN_UNIT_TYPES>([&](IEN_UNIT_TYPES** e) { return mask->get_LevelUnitType(e); }, 102);
    qx::ComPtr<IOLEFloatArray> f, v;
    mask->get_MaskFreq(f.put());
    mask->get_MaskVal(v.put());
    for (float x : frequencies) f->OLE_Add(x);
    for (float x : levels) v->OLE_Add(x);
  }
};

// A spectrum pane over the tree, drawn.
struct SpectrumBench {
  CSV_DOSignalArray array;
  CSV_UIOptions options;
  QWidget parent;
  CSVMenuManager menus;
  CSVStatusBar* bar = nullptr;
  qx::chart::CProfileView* profile = nullptr;
  std::unique_ptr<CSpectrumView> pane;
  bool ready = false;

  SpectrumBench(SpectrumTree& tree, bool waterfall) {
    options.SetLanguage(1033);
    options.BindSignalArray(&array);
    options.SetOwnerWindow(&parent);
    CSV_SpectrumAttr& attr = options.SpectrumAttr();
    attr.Block().twoD = waterfall ? 0 : 1;
    attr.Block().profile = waterfall ? 1 : 0;
    attr.Block().mask = 1;
    attr.Block().absoluteBands = 1;
    if (array.Build(tree.machines.get()) != S_OK) return;
    menus.Init(&options);
    bar = new CSVStatusBar(&parent);
    bar->resize(800, 24);
    profile = new qx::chart::CProfileView;
    profile->Create(&parent, &options);
    profile->resize(800, 200);
    pane = std::make_unique<CSpectrumView>();
    if (!pane->Create(&parent, bar, &options, &menus, &array, profile)) return;
    pane->ShowSignals(1, 1, options.SortKey());
    pane->resize(820, 620);
    pane->LayoutStatusBar();
    ready = pane->OnPaint() == 0 && pane->GetPict()->GetState() == qx::chart::kStateDrawn;
  }
};

void BM_ProfileCursorStep(benchmark::State& state) {
  serveDictionary();
  ensureApplication();
  constexpr int kSpectra = 200;
  constexpr LONG kLines = 3200;
  SpectrumTree tree(kSpectra, kLines);
  SpectrumBench bench(tree, true);
  if (!bench.ready || !bench.pane->IsProfileShown()) state.SkipWithError("no waterfall");
  CSpectrumView& pane = *bench.pane;
  pane.MoveCursor(qx::chart::CCursor::kMoveMiddle, 0);
  qx::dao::ZeltMath& math = svoMath();
  const int band = bench.options.SpectrumAttr().Block().profileBand;
  double ours = 0, reference = 0;
  int step = 0;
  for (auto _ : state) {
    // One column to the right and back, so the cursor stays near the middle.
    const auto t0 = Clock::now();
    pane.MoveCursor(step % 2 ? qx::chart::CCursor::kMoveLeft : qx::chart::CCursor::kMoveRight, 1);
    bench.profile->OnPaint();
    const auto t1 = Clock::now();
    for (int i = 0; i < kSpectra; ++i) {
      const DataRecord* r = nullptr;
      CSV_DOSignal* s = bench.array.at(static_cast<size_t>(i));
      if (!s->GetData(0, 1, &r, GUID_NULL) || !r) state.SkipWithError("no spectrum");
      qx::ComPtr<IFloatScalar> level;
      math.defineSpectrumBand(r->data.get(), 1600 + step % 2, band, level.put());
      benchmark::DoNotOptimize(level.get());
    }
    // The same paint: the picture laid out again over its graph, as after a step.
    bench.profile->GetPict()->SetState(qx::chart::kStateReset);
    bench.profile->OnPaint();
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
    ++step;
  }
  const qx::chart::CPict* profile = bench.profile->GetPict();
  if (profile->GetGraphCount() != 1 || profile->GetGraph(0)->GetCount() != kSpectra)
    state.SkipWithError("no profile");
  // Every spectrum has a level at the cursor (a zero is a spectrum without one).
  int levels = 0;
  if (profile->GetGraphCount() == 1) {
    const float* v = static_cast<const qx::chart::CGraphT<float>*>(profile->GetGraph(0))->Data();
    for (int i = 0; i < kSpectra; ++i) levels += v[i] != 0.0f;
  }
  state.counters["levels"] = levels;
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
  state.counters["step_us"] = step > 0 ? ours * 1e6 / step : 0;
  state.counters["reference_us"] = step > 0 ? reference * 1e6 / step : 0;
}
BENCHMARK(BM_ProfileCursorStep)->Unit(benchmark::kMillisecond);

void BM_BandsAndMask(benchmark::State& state) {
  serveDictionary();
  ensureApplication();
  SpectrumTree tree(1, 3200);
  for (int k = 0; k < 12; ++k) tree.addBand(100 + k, 40.0f + 80.0f * k, 80.0f + 80.0f * k);
  std::vector<float> frequencies, levels;
  for (int k = 0; k < 40; ++k) {
    frequencies.push_back(25.0f * k);
    levels.push_back(static_cast<float>(5.0 + 10.0 * (k % 3)));
  }
  tree.setMask(frequencies, levels);
  SpectrumBench bench(tree, false);
  auto* graph = bench.ready ? dynamic_cast<CSpectrumGraph*>(bench.pane->GetPict()->GetActiveGraph()) : nullptr;
  if (!graph || graph->Captions().size() != 12u || graph->MaskSegments().empty())
    state.SkipWithError("no bands or mask");
  // What the pass drew: the band areas and lines, and the mask segments (their boxes less the
  // save-under margin).
  std::vector<RECT> areas;
  std::vector<std::pair<POINT, POINT>> lines;
  if (graph) {
    for (const SV_BandCaption& c : graph->Captions()) areas.push_back(c.rect);
    qx::chart::PassiveGraphBox::ScreenDC dc(bench.pane.get());
    const POINT m = qx::chart::OffsetPointLogical(*dc.get(), {0, 0}, {10, 10});
    const int mx = std::max(std::abs(m.x), 10), my = std::max(std::abs(m.y), 10);
    for (const qx::chart::SavedBox& b : graph->MaskSegments())
      lines.push_back({{b.rect.left + mx, b.rect.bottom + my}, {b.rect.right - mx, b.rect.top - my}});
  }
  auto* lineAttr = dynamic_cast<CSV_LineAttr*>(bench.options.GetPictAttr()->GetLineAttr());
  const COLORREF back = bench.options.GetPictAttr()->GetPaneAttr()->GetBackColor();
  double ours = 0, reference = 0;
  for (auto _ : state) {
    qx::chart::PassiveGraphBox::ScreenDC dc(bench.pane.get());
    const auto t0 = Clock::now();
    graph->DrawExtra(dc.get(), true);
    graph->DrawExtra(dc.get(), false);
    const auto t1 = Clock::now();
    QImage* image = dc->image();
    dc->SelectPen(qx::chart::LOGPEN{qx::chart::PS_SOLID, {1, 0}, lineAttr->v.BandLineColor});
    for (const RECT& a : areas) {
      dc->MoveTo(a.left - 1, a.bottom - 1);
      dc->LineTo(a.left - 1, a.top + 1);
      dc->MoveTo(a.right, a.bottom - 1);
      dc->LineTo(a.right, a.top + 1);
      FillBandArea(*image, dc->toDeviceRect(a).intersected(image->rect()), lineAttr->GetFillBandColor(), back);
    }
    dc->SelectObject(*lineAttr->GetSpectrumMaskPen());
    for (const auto& [a, b] : lines) {
      dc->MoveTo(a.x, a.y);
      dc->LineTo(b.x, b.y);
    }
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
  state.counters["extras_us"] = ours * 1e6 / std::max<double>(1, static_cast<double>(state.iterations()));
  state.counters["alone_us"] = reference * 1e6 / std::max<double>(1, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_BandsAndMask)->Unit(benchmark::kMicrosecond);

void BM_WaveOptions(benchmark::State& state) {
  ensureApplication();
  CSV_UIOptions options;
  options.SetLanguage(1033);
  options.setSignalType(0);
  CSV_WaveAttr& live = options.WaveAttr();
  for (int i = 0; i < 1000; ++i) {
    qx::chart::ItemDef e;
    e.name = "Filter " + std::to_string(i);
    e.shown = i % 2 == 0;
    e.low = i;
    e.high = i + 500.0;
    live.Filters().push_back(e);
    e.name = "Envelope " + std::to_string(i);
    live.Envelopes().push_back(e);
  }
  double ours = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      CSV_WaveOptDlg dlg(&options, 0);
      dlg.Initialize();
      if (dlg.Pages().empty()) state.SkipWithError("no pages");
      dlg.Pages().front()->SetModified(true);
      dlg.OnOK();
      if (dlg.result() != qx::chart::kOptApplied) state.SkipWithError("not applied");
    }
    const auto t1 = Clock::now();
    {
      CSV_WaveAttr copy;
      copy.Assign(live);
      live.Assign(copy);
      for (const qx::chart::ItemList* list : {&copy.Filters(), &copy.Envelopes()}) {
        QStandardItemModel model(0, 3);
        for (const qx::chart::ItemDef& e : *list) {
          auto* name = new QStandardItem(QString::fromStdString(e.name));
          name->setCheckable(true);
          name->setCheckState(e.shown ? Qt::Checked : Qt::Unchecked);
          model.appendRow({name, new QStandardItem(QString::asprintf("%.0f", e.low)),
                           new QStandardItem(QString::asprintf("%.0f", e.high))});
        }
        benchmark::DoNotOptimize(model.rowCount());
      }
    }
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  if (live.Filters().size() != 1000u) state.SkipWithError("filters lost");
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_WaveOptions)->Unit(benchmark::kMillisecond);

// ---- Exports ----

std::vector<float> ExportSamples(size_t n) {
  std::vector<float> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.01));
  return d;
}

std::string BenchFile(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()))).string();
}

void BM_CsvExport(benchmark::State& state) {
  const std::vector<float> d = ExportSamples(1000000);
  qx::chart::CSimpleDataGraphT<float, double> graph(nullptr, nullptr, d.data(), static_cast<int>(d.size()), 0.0,
                                                     0.000390625, nullptr);
  const std::string ours = BenchFile("svo_bench_csv"), raw = ours + "_raw";
  double mine = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    CSV_ExportParams params;
    params.maximumRows = 0;
    CSV_ExportCSV e;
    e.Init(&params, std::vector<qx::chart::CGraph*>{&graph}, &graph);
    if (e.Export(nullptr, ours) != S_OK) state.SkipWithError("export failed");
    const auto t1 = Clock::now();
    if (std::FILE* f = std::fopen(raw.c_str(), "wb")) {
      char line[128];
      double x = 0.0;
      for (size_t i = 0; i < d.size(); ++i) {
        const int n = std::snprintf(line, sizeof line, ",,%d,%f,%f,\r\n", static_cast<int>(i + 1), x,
                                    static_cast<double>(d[i]));
        std::fwrite(line, 1, static_cast<size_t>(n), f);
        x += 0.000390625;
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
  const std::vector<float> d = ExportSamples(200000);
  qx::chart::CSimpleDataGraphT<float, double> graph(nullptr, nullptr, d.data(), static_cast<int>(d.size()), 0.0,
                                                     0.5, nullptr);
  const std::string ours = BenchFile("svo_bench_xlsx") + ".xlsx", raw = ours + "_raw.xlsx";
  double mine = 0, reference = 0;
  constexpr uint32_t kSize = 65487;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    CSV_ExportParams params;
    CSV_ExportXLS e;
    e.Init(&params, std::vector<qx::chart::CGraph*>{&graph}, &graph);
    if (e.Export(nullptr, ours) != S_OK) state.SkipWithError("export failed");
    const auto t1 = Clock::now();
    {
      qx::chart::CXlsxBook book;
      book.Create(raw);
      book.AddSheet("Sheet 1");
      for (uint32_t i = 0; i < kSize; ++i)
        for (uint32_t s = i, c = 3; s < d.size(); s += kSize, c += 4) {
          book.WriteNumber(i + 2, static_cast<uint16_t>(c), s + 1.0);
          book.WriteNumber(i + 2, static_cast<uint16_t>(c + 1), s * 0.5);
          book.WriteNumber(i + 2, static_cast<uint16_t>(c + 2), static_cast<double>(d[s]));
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
BENCHMARK(BM_WorkbookExport)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---- Commit ----

void BM_CommitToSpectrum(benchmark::State& state) {
  serveDictionary();
  ensureApplication();
  constexpr int kWaves = 100;
  constexpr LONG kSamples = 8192;
  QWidget host;
  host.resize(1000, 700);
  host.show();
  qx::ComPtr<IZelt_SignalViewObject> control;
  if (CSignalView::create(nullptr, IID_IZelt_SignalViewObject, control.put_void()) != S_OK) {
    state.SkipWithError("no control");
    return;
  }
  auto* view = static_cast<CSignalView*>(control.get());
  auto site = qx::makeObject<qxbench::HostSite>(&host);
  view->SetClientSite(site.get());
  if (view->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr) != S_OK) {
    state.SkipWithError("not activated");
    return;
  }
  std::vector<float> shape(kSamples);
  for (LONG i = 0; i < kSamples; ++i) shape[static_cast<size_t>(i)] = static_cast<float>(std::sin(0.05 * i));
  qx::dao::ZeltMath& math = svoMath();
  LONG dataId = 0;
  double ours = 0, reference = 0;
  for (auto _ : state) {
    // A new tree of 100 waves in one channel, filled before the clock starts.
    qx::ComPtr<ISvo_Update> update;
    control->beginUpdate(update.put());
    qx::ComPtr<ISvo_MachineArray> machines;
    control->getData(machines.put());
    while (true) {
      ULONG n = 0;
      machines->get_Count(&n);
      if (n == 0) break;
      machines->DeleteAt(0);
    }
    qx::ComPtr<ISvo_Machine> machine;
    machines->Add(machine.put());
    qx::ComPtr<ISvo_ElementArray> elements;
    machine->get_Elements(elements.put());
    qx::ComPtr<ISvo_Element> element;
    elements->Add(element.put());
    qx::ComPtr<ISvo_PointArray> points;
    element->get_Points(points.put());
    qx::ComPtr<ISvo_Point> point;
    points->Add(point.put());
    qx::ComPtr<IZeltDict_PointProp> ps;
    point->get_settings(ps.put());
    ps->put_Channels(1);
    qx::ComPtr<ISvo_SignalArray> channel;
    point->get_Signals(0, channel.put());
    std::vector<std::pair<qx::ComPtr<IFloatArray>, qx::ComPtr<IZeltDict_WaveProp2>>> waves;
    for (int w = 0; w < kWaves; ++w) {
      qx::ComPtr<ISvo_Signal> s;
      channel->Add(kSignalWave, s.put());
      Tree::common(s.get(), ++dataId, 101);
      qx::ComPtr<ISvo_Wave> wave;
      s->QueryInterface(IID_ISvo_Wave, wave.put_void());
      qx::ComPtr<IZeltDict_WaveProp2> ws;
      wave->get_settings(ws.put());
      ws->put_Samples(kSamples);
      ws->put_HighFrequency(1000.0f);
      ws->put_LowFrequency(2.0f);
      qx::ComPtr<IFloatArray> raw = Tree::raw(s.get());
      raw->Alloc(kSamples);
      std::copy(shape.begin(), shape.end(), raw->Ary());
      waves.emplace_back(raw, ws);
    }
    CSV_UIController& c = view->Controller();
    const auto t0 = Clock::now();
    if (update->Commit() != S_OK) state.SkipWithError("commit failed");
    if (c.SpectrumPane()->OnPaint() != 0) state.SkipWithError("not painted");
    const auto t1 = Clock::now();
    for (auto& [raw, ws] : waves) {
      qx::ComPtr<IZeltDict_SpectrumProp> direct;
      CoCreateInstance(CLSID_SpectrumProp, nullptr, CLSCTX_ALL, IID_IZeltDict_SpectrumProp, direct.put_void());
      direct->put_HighFrequency(1000.0f);
      direct->put_Lines(0);
      setEnum<IEN_UNIT_TYPES>([&](IEN_UNIT_TYPES** e) { return direct->get_UnitType(e); }, 101);
      qx::ComPtr<IFloatArray> out;
      qxmath::SpectrumInfo info;
      if (FAILED(math.WaveToSpectrum(raw.get(), ws.get(), direct.get(), out.put(), 1, &info)))
        state.SkipWithError("direct call failed");
      benchmark::DoNotOptimize(out.get());
    }
    const auto t2 = Clock::now();
    if (c.SpectrumPane()->GetPict()->GetGraphCount() != kWaves) state.SkipWithError("graphs missing");
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  view->Close(OLECLOSE_NOSAVE);
  view->SetClientSite(nullptr);
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_CommitToSpectrum)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
