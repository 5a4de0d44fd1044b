// The alarm regions over a parameter storage that holds 10,000 archived values, in a container
// whose archive is on SQLite:
// - one value through an absolute-value region (its data event: classification, region value
//   row, state word) against the parameter storage's own PutData of that value into the archive
//   (x_putdata <= 5);
// - the same value through an absolute-difference region whose base interval holds the 10,000
//   values (the base value query) against the absolute-value region (x_absval <= 2).
// A region's value of inspection data also looks up the point's archived record of that
// inspection (the "ARCH" trend in its inner form at the inspection time). The trend read's time
// condition is an OR over the point event's and the inspection's time, which no index narrows;
// the converter asks for the read's look-up form (its first row, the span as index-served
// branches), which stays short however many values are stored.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archivebench.h"
#include "benchsupport.h"
#include "calcbench.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/objref.h"
#include "qxclass/qxclass.h"
#include "qxclass/retention.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/qxdbobj.h"
#include "retentionbench.h"

using qx::ComPtr;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRegionStored = 10000;
constexpr uint64_t kRegionStart = 0x01DC7A6B00000000ull;
constexpr uint64_t kRegionSecond = 10000000ull;
constexpr DWORD kRegionInspection = 0x20000000;
constexpr DWORD kRegionNewData = 2;

struct RegionWorld {
  ComPtr<IObjectContainer> c;
  ComPtr<IDataStorage> param;      // the parameter with the regions and the stored values
  ComPtr<IDataStorage> reference;  // a parameter without regions: PutData alone
  ComPtr<ILocalEventHandler> absVal, absDiff;
  ComPtr<IObjectSet> input;  // a value record to store
  ComPtr<IUnknown> stored;   // the parameter's last stored record, as its regions receive it
  bool ok = false;
};

ComPtr<IObjectSet> valueRecord(float value, uint64_t time, LONG inspection) {
  auto set = qxbench::recordOf({{&CLSID_FloatScalar, {&IID_IFloatScalar, &IID_IDbParamData}},
                                {&CLSID_IntEnum, {&IID_IIntEnum, &IID_IDbComment}}});
  ComPtr<IFloatScalar> v;
  if (!set || FAILED(set->GetMember(&IID_IDbParamData, IID_IFloatScalar, v.put_void())) ||
      !qxbench::setRecordAttributes(set.get(), time, kRegionInspection, -1, time, inspection, u"RT"))
    return {};
  v->SetValue(value);
  return set;
}

// A region of the class below the parameter: high alarm at 10, high warning at 5, base interval
// of a day.
bool addRegion(IObjectContainer* c, const OBJID& param, const char16_t* name, REFCLSID clsid,
               ComPtr<ILocalEventHandler>& out) {
  OBJID id{};
  ComPtr<IDataStorage> ds;
  ComPtr<IParamRegionTemplate> t;
  if (FAILED(c->CreateObject(&param, name, &clsid, INVALID_GUID, &id)) ||
      FAILED(c->OpenObject(&id, nullptr, IID_IDataStorage, ds.put_void(), 0)) ||
      FAILED(ds->GetDataTemplate(IID_IParamRegionTemplate, t.put_void())))
    return false;
  PARAMREGIONREC_tag& r = *t->GetPtr();
  r.Flags = 0x3;
  r.high_alarm_level = 10;
  r.high_warning_level = 5;
  r.time_interval = 86400;
  t->SetChanged(0);
  return SUCCEEDED(ds->SetDataTemplate(t.get())) && qxbench::updateObject(c, id) &&
         SUCCEEDED(c->OpenObject(&id, nullptr, IID_ILocalEventHandler, out.put_void(), 0));
}

RegionWorld& world() {
  static RegionWorld w;
  static std::once_flag once;
  std::call_once(once, [] {
    auto fail = [](int step) { std::fprintf(stderr, "region bench: set-up step %d failed\n", step); };
    const std::filesystem::path home = qxbench::benchHome("qxclass_region");
    std::atexit([] { w = RegionWorld{}; });
    if (!qxbench::registerCalculationLibraries(
            {&CLSID_FloatArray, &CLSID_IntScalar, &CLSID_IntArray, &CLSID_IntEnum, &CLSID_FloatScalar}))
      return fail(1);
    ComPtr<IDataStorage> unused;
    if (!qxbench::openPointStorage(home, u"Regions", CLSID_RetentionParam, u"Unused", w.c, unused)) return fail(2);
    OBJID root{}, archive{}, plant{}, machine{}, model{}, point{}, param{}, reference{};
    w.c->GetRootObject(&root);
    OBJID refdata{};
    if (!qxbench::setAnalysisMode(w.c.get()) ||
        FAILED(w.c->CreateObject(&root, u"Reference data", &CLSID_RefData, INVALID_GUID, &refdata)))
      return fail(3);
    if (!qxbench::openArchive(w.c.get(), &archive)) return fail(3);
    if (FAILED(w.c->CreateObject(&root, u"Works", &CLSID_PlantNode, INVALID_GUID, &plant))) return fail(31);
    if (FAILED(w.c->CreateObject(&plant, u"Pump 1", &CLSID_MachineNode, INVALID_GUID, &machine))) return fail(32);
    if (FAILED(w.c->CreateObject(&machine, u"Pump model", &CLSID_MachineModelNode, INVALID_GUID, &model)))
      return fail(33);
    if (FAILED(w.c->CreateObject(&model, u"Casing", &CLSID_PointNode, INVALID_GUID, &point))) return fail(34);
    if (FAILED(w.c->CreateObject(&point, u"Velocity", &CLSID_RetentionParam, INVALID_GUID, &param)) ||
        FAILED(w.c->CreateObject(&point, u"Reference", &CLSID_RetentionParam, INVALID_GUID, &reference)))
      return fail(35);
    for (const OBJID* id : {&machine, &point, &param, &reference})
      if (!qxbench::updateObject(w.c.get(), *id)) return fail(4);
    if (FAILED(w.c->OpenObject(&param, nullptr, IID_IDataStorage, w.param.put_void(), 0)) ||
        FAILED(w.c->OpenObject(&reference, nullptr, IID_IDataStorage, w.reference.put_void(), 0)))
      return fail(5);
    qx::ObjInfoHolder info;
    qxbench::InspectionWriter inspections;
    if (FAILED(w.c->GetObjectsInfo(&machine, 1, F_OBJINFO_TAG, info.get())) || !info->aTag ||
        !inspections.open(w.c.get(), archive, static_cast<LONG>(info->aTag[0])))
      return fail(6);
    // 10,000 values a second apart, all of one inspection, before any region exists.
    const LONG insp = inspections.insert(kRegionStart);
    if (insp < 0) return fail(7);
    for (int i = 0; i < kRegionStored; ++i) {
      auto rec = valueRecord(static_cast<float>(i % 12), kRegionStart + static_cast<uint64_t>(i) * kRegionSecond, insp);
      if (!rec || FAILED(w.param->PutData(rec.get(), 0))) return fail(8);
    }
    if (!addRegion(w.c.get(), param, u"Absolute", CLSID_ParamRegionAbsVal, w.absVal) ||
        !addRegion(w.c.get(), param, u"Difference", CLSID_ParamRegionAbsDiff, w.absDiff))
      return fail(9);
    // The value under measure, just after the stored ones, and the parameter's stored copy of it.
    w.input = valueRecord(7.5f, kRegionStart + static_cast<uint64_t>(kRegionStored) * kRegionSecond, insp);
    ComPtr<IRealTimeTrends> trends;
    if (!w.input || FAILED(w.param->PutData(w.input.get(), 0)) ||
        FAILED(w.param->QueryInterface(IID_IRealTimeTrends, trends.put_void())) ||
        FAILED(trends->GetRealTimeTrend(u"RT", IID_IUnknown, w.stored.put_void())) || !w.stored)
      return fail(10);
    w.ok = true;
  });
  return w;
}

double g_putDataNs = 0, g_absValNs = 0;

void BM_ParameterPutData(benchmark::State& state) {
  RegionWorld& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  const auto start = Clock::now();
  for (auto _ : state) {
    if (FAILED(w.reference->PutData(w.input.get(), 0))) return state.SkipWithError("PutData failed");
  }
  g_putDataNs = qxbench::nsPer(start, state);
}
BENCHMARK(BM_ParameterPutData)->Unit(benchmark::kMicrosecond);

void BM_AbsoluteValueRegion(benchmark::State& state) {
  RegionWorld& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  const auto start = Clock::now();
  for (auto _ : state) {
    if (FAILED(w.absVal->EvDataChanged(w.param.get(), kRegionNewData, w.stored.get())))
      return state.SkipWithError("the data event failed");
  }
  g_absValNs = qxbench::nsPer(start, state);
  if (g_putDataNs > 0) state.counters["x_putdata"] = g_absValNs / g_putDataNs;
}
BENCHMARK(BM_AbsoluteValueRegion)->Unit(benchmark::kMicrosecond);

void BM_AbsoluteDifferenceRegion(benchmark::State& state) {
  RegionWorld& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  const auto start = Clock::now();
  for (auto _ : state) {
    if (FAILED(w.absDiff->EvDataChanged(w.param.get(), kRegionNewData, w.stored.get())))
      return state.SkipWithError("the data event failed");
  }
  if (g_absValNs > 0) state.counters["x_absval"] = qxbench::nsPer(start, state) / g_absValNs;
}
BENCHMARK(BM_AbsoluteDifferenceRegion)->Unit(benchmark::kMicrosecond);

}  // namespace
