// The band recalculation over 1,000 archived spectra of a point (linked into a machine) through
// one type-1 band, against replaying the same archived records by hand: an iterator over the
// spectrum's "ARCH" trend and PutData of each record as a replayed one (x_by_hand <= 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archivebench.h"
#include "benchsupport.h"
#include "calcbench.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/qxclass.h"
#include "qxcont/contsvc.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcontsup/recalcbands.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/qxdbobj.h"
#include "retentionbench.h"

using qx::ComPtr;
using Clock = std::chrono::steady_clock;

namespace {

// Sets both the line count written into the spectrum template and the length of every archived
// array, so the stored records match the template; change it here only.
constexpr ULONG kRecalcLines = 400;
constexpr int kRecalcSpectra = 1000;
// Base of the record times. The fill loop adds 10,000,000 per record, which is one second in 100
// ns ticks.
constexpr uint64_t kRecalcStart = 0x01DC7A6B00000000ull;
// Archived records are stored with this kind and replayed ones with the next. The two must stay
// distinct: the row count check in BM_ReplayByHand holds from pass to pass only while the records
// it puts back do not turn up in the "ARCH" trend.
constexpr DWORD kRecalcInspectionKind = 0x20000000;
constexpr DWORD kRecalcReplayedKind = 0x10000000;

// The state both benchmarks share, filled once by world(). The ok flag is set after the last
// set-up step, so a benchmark has to test it before it uses any of the pointers.
struct RecalcWorld {
  ComPtr<IObjectContainer> c;
  ComPtr<IDataStorage> spectrum;  // the linked point's spectrum storage
  ComPtr<IUnknown> band;          // held: the band stays open
  ComPtr<IRecalcBands> recalc;
  ComPtr<IObjectSet> record;
  OBJID point{};
  bool ok = false;
};

// Builds an empty record of three members, each entry giving a class, its interface and the key
// under which GetMember finds it. The archive fill and the replay both take their record from
// here, so they write the same shape.
ComPtr<IObjectSet> spectrumRecord() {
  return qxbench::recordOf({{&CLSID_IntScalar, {&IID_IIntScalar, &IID_IDbDataValidity}},
                            {&CLSID_IntEnum, {&IID_IIntEnum, &IID_IDbComment}},
                            {&CLSID_FloatArray, {&IID_IFloatArray, &IID_IDbSpectrumData}}});
}

// Takes the first object of the class that the search reports below start. A failed search and an
// empty one both give INVALID_OBJID.
OBJID firstBelow(IObjectContainer* c, const OBJID& start, const GUID& clsid) {
  qx::ObjInfoHolder found;
  if (FAILED(c->FindSubChildren(&start, &clsid, nullptr, 0, F_OBJINFO_OBJID, found.get())) || found->nCount == 0)
    return INVALID_OBJID;
  return found->aObjectId[0];
}

// Runs the set-up on the first call and returns the same object afterwards. A failed step returns
// normally from the call_once lambda, so the set-up is not tried again: ok stays false and both
// benchmarks skip.
RecalcWorld& world() {
  static RecalcWorld w;
  static std::once_flag once;
  std::call_once(once, [] {
    // The step number only tells the failing place apart on stderr; the numbers are labels, not a
    // count (40 and 41 come between 4 and 5).
    auto fail = [](int step) { std::fprintf(stderr, "recalculation bench: set-up step %d failed\n", step); };
    const std::filesystem::path home = qxbench::benchHome("qxcontsup_recalcband");
    // Exit handlers and static destructors run in reverse order of registration. This one is
    // registered after w was constructed, so the interfaces are released here and the destructor
    // of w later finds empty pointers.
    std::atexit([] { w = RecalcWorld{}; });
    if (!qxbench::registerCalculationLibraries(
            {&CLSID_FloatArray, &CLSID_IntScalar, &CLSID_IntArray, &CLSID_IntEnum, &CLSID_FloatScalar}))
      return fail(1);
    // The model's point "Casing" with its spectrum storage, under the machine "Pump".
    ComPtr<IDataStorage> modelSpectrum;
    if (!qxbench::openPointStorage(home, u"Recalc", CLSID_RetentionSpectrum, u"Spectrum", w.c, modelSpectrum))
      return fail(2);
    if (!qxbench::setAnalysisMode(w.c.get())) return fail(3);
    OBJID root{}, refdata{}, archive{}, plant{}, source{}, spectrum{}, band{};
    w.c->GetRootObject(&root);
    // The search starts at the root, so it has to come before the point is linked: the link adds a
    // second spectrum storage elsewhere below the root. The parent of the storage found is the
    // point, which later serves as the link's source.
    spectrum = firstBelow(w.c.get(), root, CLSID_RetentionSpectrum);
    if (FAILED(w.c->GetParent(&spectrum, &source)) ||
        FAILED(w.c->CreateObject(&root, u"Reference data", &CLSID_RefData, INVALID_GUID, &refdata)))
      return fail(4);
    if (!qxbench::openArchive(w.c.get(), &archive)) return fail(40);
    if (FAILED(w.c->CreateObject(&root, u"Plant pump", &CLSID_MachineNode, INVALID_GUID, &plant))) return fail(41);
    ComPtr<ISpectrumTemplate> t;
    if (FAILED(modelSpectrum->GetDataTemplate(IID_ISpectrumTemplate, t.put_void()))) return fail(5);
    // The edits go through the pointer into the template object, and SetDataTemplate then hands
    // the template back to the storage. Each value is set together with its _system twin. A range
    // of 0 to 1000 over 400 lines gives 2.5 per line.
    t->GetPtr()->lines = t->GetPtr()->lines_system = kRecalcLines;
    t->GetPtr()->high_frequency = t->GetPtr()->high_frequency_system = 1000.0f;
    t->GetPtr()->low_frequency = t->GetPtr()->low_frequency_system = 0.0f;
    t->SetChanged(0);
    // The band is created below the model's spectrum before the link is made, because the set-up
    // later looks for the band's copy below the linked point.
    if (FAILED(modelSpectrum->SetDataTemplate(t.get())) ||
        FAILED(w.c->CreateObject(&spectrum, u"Band", &CLSID_CalcBand, INVALID_GUID, &band)))
      return fail(6);
    OBJID machine{};
    w.c->GetParent(&source, &machine);
    // Within the model the order is from parent to child: machine, point, spectrum, band. All of
    // it is updated before the link is created from the point.
    for (const OBJID* id : {&machine, &plant, &source, &spectrum, &band})
      if (!qxbench::updateObject(w.c.get(), *id)) return fail(7);
    // The point linked into the plant's machine: its copies are the measured objects.
    if (FAILED(w.c->CreateLink(&plant, u"Casing", &source, INVALID_GUID, &w.point))) return fail(8);
    // Both searches start at the linked point, not at the model's. The linked storage is the one
    // that gets the archive and the replayed records, and w.point is what Recalculate is given.
    const OBJID linkedSpectrum = firstBelow(w.c.get(), w.point, CLSID_RetentionSpectrum);
    const OBJID linkedBand = firstBelow(w.c.get(), w.point, CLSID_CalcBand);
    if (FAILED(w.c->OpenObject(&linkedSpectrum, nullptr, IID_IDataStorage, w.spectrum.put_void(), 0)) ||
        FAILED(w.c->OpenObject(&linkedBand, nullptr, IID_IUnknown, w.band.put_void(), 0)))
      return fail(9);
    // The inspection writer is opened with the plant machine's tag, so the tag is asked for
    // explicitly and a missing tag array counts as a failure.
    qx::ObjInfoHolder info;
    if (FAILED(w.c->GetObjectsInfo(&plant, 1, F_OBJINFO_TAG, info.get())) || !info->aTag) return fail(10);
    qxbench::InspectionWriter inspections;
    if (!inspections.open(w.c.get(), archive, static_cast<LONG>(info->aTag[0]))) return fail(11);
    // The archive: 1,000 spectra, each of its own inspection.
    w.record = spectrumRecord();
    ComPtr<IFloatArray> lines;
    // lines points at the array inside w.record, so filling it changes the record itself. One
    // record and one allocation therefore serve all 1,000 PutData calls.
    if (!w.record || FAILED(w.record->GetMember(&IID_IDbSpectrumData, IID_IFloatArray, lines.put_void())) ||
        FAILED(lines->Alloc(kRecalcLines)))
      return fail(12);
    for (int i = 0; i < kRecalcSpectra; ++i) {
      // Times rise strictly: i = 0 gives the base plus 10,000,000 and i = 999 the base plus
      // 10,000,000,000, so the archive spans about 1,000 seconds.
      const uint64_t when = kRecalcStart + static_cast<uint64_t>(i + 1) * 10000000ull;
      for (ULONG k = 0; k < kRecalcLines; ++k) lines->Ary()[k] = 1.0f + static_cast<float>((k + i) % 13);
      // The inspection is inserted first because the record stores its id; a negative id means the
      // insert failed.
      const LONG insp = inspections.insert(when);
      if (insp < 0 ||
          !qxbench::setRecordAttributes(w.record.get(), when, kRecalcInspectionKind, -1, when, insp, u"RT") ||
          FAILED(w.spectrum->PutData(w.record.get(), 0)))
        return fail(13);
    }
    if (FAILED(CoCreateInstance(CLSID_RecalcBand, nullptr, CLSCTX_ALL, IID_IRecalcBands, w.recalc.put_void())))
      return fail(14);
    // The recalculation object gets its container through this separate interface, which has to
    // happen before the first Recalculate.
    ComPtr<IAgregateableObjectConfig> config;
    if (FAILED(w.recalc->QueryInterface(IID_IAgregateableObjectConfig, config.put_void())) ||
        FAILED(config->SetContainer(w.c.get())))
      return fail(15);
    w.ok = true;
  });
  return w;
}

// Written at the end of BM_ReplayByHand and read by BM_Recalculate, so the replay must be
// registered first. It stays 0 when the replay was filtered out or skipped, and the ratio is then
// left out.
double g_byHandNs = 0;

// The records of the spectrum's "ARCH" trend, oldest first, each handed back to the spectrum.
void BM_ReplayByHand(benchmark::State& state) {
  // The first call builds the whole archive, so it is made before the clock is read and before the
  // timed loop.
  RecalcWorld& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  ComPtr<IObjectSet> replayed = spectrumRecord();
  ComPtr<IFloatArray> lines;
  replayed->GetMember(&IID_IDbSpectrumData, IID_IFloatArray, lines.put_void());
  const auto start = Clock::now();
  for (auto _ : state) {
    ComPtr<ITrendStorage> trends;
    ComPtr<IObjectSet> filter;
    ComPtr<IIntScalar> order, join;
    ComPtr<ITrendDataIterator> it;
    // The filter is an object set with two integer scalars of the same class, told apart only by
    // their keys. Each key has to be added to the schema before GetMember can ask for it. Building
    // the filter is part of the timed replay.
    if (FAILED(w.spectrum->QueryInterface(IID_ITrendStorage, trends.put_void())) ||
        FAILED(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_ALL, IID_IObjectSet, filter.put_void())) ||
        FAILED(filter->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IOrderTrendFilter)) ||
        FAILED(filter->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IIntScalar)) ||
        FAILED(filter->GetMember(&IID_IOrderTrendFilter, IID_IIntScalar, order.put_void())) ||
        FAILED(filter->GetMember(&IID_IIntScalar, IID_IIntScalar, join.put_void())))
      return state.SkipWithError("filter");
    order->SetValue(1);
    join->SetValue(1);
    if (FAILED(trends->OpenTrend(u"ARCH", filter.get(), 6, IID_ITrendDataIterator, it.put_void())))
      return state.SkipWithError("OpenTrend failed");
    int n = 0;
    for (;;) {
      ComPtr<IObjectArray> row;
      // Reads one record per call. An error ends the loop just as the end of the trend does, which
      // is why the count is checked afterwards.
      if (it->Next(1, IID_IObjectArray, row.put_void()) != S_OK || !row || row->GetCount() == 0) break;
      ComPtr<IIntScalar> event;
      ComPtr<ITimeScalar> time, insp;
      ComPtr<IFloatArray> from;
      if (FAILED(row->GetMember(0, &IID_IDbEventId, IID_IIntScalar, event.put_void())) ||
          FAILED(row->GetMember(0, &IID_IDbTime, IID_ITimeScalar, time.put_void())) ||
          FAILED(row->GetMember(0, &IID_IDbInspectionTime, IID_ITimeScalar, insp.put_void())) ||
          FAILED(row->GetMember(0, &IID_IDbSpectrumData, IID_IFloatArray, from.put_void())))
        return state.SkipWithError("record");
      lines->Alloc(from->GetCount());
      std::memcpy(lines->Ary(), from->Ary(), from->GetCount() * sizeof(FLOAT));
      // The replayed record carries the id of the event it was read from and -1 in place of the
      // inspection id. The archiving call in world() does the reverse, with -1 for the event and a
      // real inspection id.
      if (!qxbench::setRecordAttributes(replayed.get(), time->GetValue(), kRecalcReplayedKind,
                                        static_cast<LONG>(event->GetValue()), insp->GetValue(), -1, u"RECALC") ||
          FAILED(w.spectrum->PutData(replayed.get(), 0)))
        return state.SkipWithError("PutData failed");
      ++n;
    }
    if (n != kRecalcSpectra) return state.SkipWithError("not every archived spectrum was read");
  }
  g_byHandNs = qxbench::nsPer(start, state);
}
// Each pass puts 1,000 records back into the spectrum, so a fixed count also fixes how much is
// written, and both benchmarks run the same number of passes.
BENCHMARK(BM_ReplayByHand)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Recalculate(benchmark::State& state) {
  RecalcWorld& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  const auto start = Clock::now();
  for (auto _ : state) {
    // Only S_OK counts: a success code such as S_FALSE also ends the benchmark as failed.
    if (w.recalc->Recalculate(&w.point) != S_OK) return state.SkipWithError("Recalculate failed");
  }
  // For example, 30 ms here against 20 ms by hand is reported as 1.5.
  if (g_byHandNs > 0) state.counters["x_by_hand"] = qxbench::nsPer(start, state) / g_byHandNs;
}
BENCHMARK(BM_Recalculate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
