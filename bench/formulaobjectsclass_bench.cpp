// Calculated parameters of a real container with an archive on SQLite:
// - opening 1,000 and 10,000 existing parameters (open mode 2), each let go again: the cost grows
//   with the count, at most 12 times from 1,000 to 10,000;
// - SetDataTemplate of unchanged settings with 50 variables against Assign of those settings into
//   a fresh settings object: within 3 times;
// - the text of a parameter with 100 and with 1,000 variables written and read back: at most 12
//   times from 100 to 1,000;
// - Calculate of a five-variable scalar formula for one inspection, the archive write included,
//   against the script host's Execute of the same formula over five bound values (goal:
//   x_execute <= 5);
// - the parameter's record lookup for an inspection time among 10,000 "ARCH" records against a
//   std::map lookup among the same 10,000 times (goal: x_map <= 5).
//
// Measured in the gcc default tree (the machine shared, so the times move; the ratios less):
// opening 78 ms for 1,000 and 691 ms for 10,000 (8.8x: holds); SetDataTemplate 16.6 us against
// Assign 10.9 us (1.5x: holds); text 1.21 ms for 100 and 11.0 ms for 1,000 (9.1x: holds);
// Calculate 110-180 us, x_execute 46-50 (was 51-57 before the path was read only for entries,
// the lookup filter kept and the comment and value updated in one statement): does not hold;
// the lookup 32-46 us against 110-180 ns, x_map 240-330: does not hold.
// Where Calculate's time goes: the lookup (a read of the archive database) a third, the
// database update of the record a quarter, the heap record a tenth, the binding a fifth (half of
// it the host's AddParam and the sources' trend reads); Execute itself 2 %. The database
// statements alone (sqlite3_step) take about 9 times Execute, so storing each result in the
// database cannot come within 5 times of Execute. Serving the lookup from a map kept in memory
// would meet x_map but is not sound: the records are rows of the shared archive that others
// delete without the parameter hearing of it (the values of a model's instances deleted through
// the model, the point events of a deleted inspection, other clients of the database) and
// write (the recalculation of the analysis mode), so such a map would answer deleted records
// (the update then fails where a new record belongs) or miss records (a second record for one
// inspection).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FormulaObjectDO/formulaedit.h"
#include "FormulaObjects/formulaclasses.h"
#include "FormulaObjects/formulaobjects.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archivebench.h"
#include "benchsupport.h"
#include "calcbench.h"
#include "retentionbench.h"
#include "container.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/parts.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxbasecf/trendstorage.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/qxdbobj.h"
#include "qxdbobj/formuladbobj.h"
#include "qxfw/unknown.h"
#include "QXScriptEngine/QXScriptEngine.h"
#include "ZeltDict_AutomationObjects/ZeltDict_AutomationObjects.h"
#include "qx/oleauto.h"
#include <chrono>

using qx::ComPtr;

namespace {

std::u16string num(const char16_t* prefix, int i) {
  const std::string n = std::to_string(i);
  return prefix + std::u16string(n.begin(), n.end());
}

struct World {
  ComPtr<IObjectContainer> c;
  OBJID formulas{}, point{};
  std::vector<OBJID> params;   // 10,000 parameters without variables
  std::vector<OBJID> sources;  // 50 stored parameters of one point
  OBJID wide{};                // a parameter with 50 variables
  bool ok = false;
};

ComPtr<IFormulaObject_Settings> settingsOf(IObjectContainer* c, const OBJID& id) {
  ComPtr<IDataStorage> ds;
  ComPtr<IFormulaObject_Settings> s;
  if (SUCCEEDED(c->OpenObject(&id, nullptr, IID_IDataStorage, ds.put_void(), 0)))
    ds->GetDataTemplate(IID_IFormulaObject_Settings, s.put_void());
  return s;
}

// Gives the settings n variables, reading the sources given (none where the list is short).
bool setVariables(IFormulaObject_Settings* s, int n, const std::vector<OBJID>& sources) {
  ComPtr<IZeltCommon_ObjectRefArray> list;
  if (FAILED(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                              list.put_void())))
    return false;
  for (int i = 0; i < n; ++i) {
    ComPtr<IFormulaObject_Variable> v;
    if (FAILED(CoCreateInstance(CLSID_CFormulaObject_Variable_DO_Impl, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFormulaObject_Variable, v.put_void())))
      return false;
    v->SetName(num(u"v", i).c_str());
    const OBJID src = i < static_cast<int>(sources.size()) ? sources[static_cast<size_t>(i)] : INVALID_OBJID;
    v->SetSourceId(&src);
    list->Add(v.get());
  }
  return SUCCEEDED(s->SetVariables(list.get()));
}

World& world() {
  static World w;
  static std::once_flag once;
  std::call_once(once, [] {
    const auto home = qxbench::benchHome("formulaobjectsclass");
    std::atexit([] { w = World{}; });
    if (!qxbench::registerCalculationLibraries({&CLSID_FloatArray, &CLSID_IntScalar, &CLSID_IntArray, &CLSID_IntEnum,
                                                &CLSID_FloatScalar, &CLSID_ObjectRefArray}))
      return;
    // Registered before the container opens: it takes the classes it knows when it starts.
    for (const char* name : {"FormulaObjectDO", "FormulaObjectDbObj", "FormulaObjectsClass", "ZeltErrorInfo",
                             "ZeltDict_AutomationObjects", "QXScriptEngine"})
      if (!qxbench::registerComponent(name)) return;
    ComPtr<IDataStorage> unused;
    if (!qxbench::openPointStorage(home, u"Formulas", CLSID_RetentionParam, u"Unused", w.c, unused)) return;
    OBJID archive{}, machine{};
    if (!qxbench::openArchive(w.c.get(), &archive)) return;
    if (FAILED(w.c->FindByPath(u"\\\\Pump", nullptr, &machine, nullptr)) ||
        FAILED(w.c->FindByPath(u"\\\\Pump\\Casing", nullptr, &w.point, nullptr)) ||
        FAILED(w.c->CreateObject(&machine, u"Formulas", &CLSID_MonitoringFormulas, INVALID_GUID, &w.formulas)))
      return;
    for (int i = 0; i < 50; ++i) {
      OBJID id{};
      if (FAILED(w.c->CreateObject(&w.point, num(u"S", i).c_str(), &CLSID_RetentionParam, INVALID_GUID, &id))) return;
      w.sources.push_back(id);
    }
    for (int i = 0; i < 10000; ++i) {
      OBJID id{};
      if (FAILED(w.c->CreateObject(&w.formulas, num(u"P", i).c_str(), &CLSID_CalculatedParam, INVALID_GUID, &id)))
        return;
      w.params.push_back(id);
    }
    if (FAILED(w.c->CreateObject(&w.formulas, u"Wide", &CLSID_CalculatedParam, INVALID_GUID, &w.wide))) return;
    auto s = settingsOf(w.c.get(), w.wide);
    ComPtr<IDataStorage> ds;
    if (!s || !setVariables(s.get(), 50, w.sources) ||
        FAILED(w.c->OpenObject(&w.wide, nullptr, IID_IDataStorage, ds.put_void(), 0)) ||
        FAILED(ds->SetDataTemplate(s.get())))
      return;
    w.ok = true;
  });
  return w;
}

void BM_OpenParameters(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) {
      ComPtr<IDataStorage> ds;
      if (FAILED(w.c->OpenObject(&w.params[i], nullptr, IID_IDataStorage, ds.put_void(), 0)))
        return state.SkipWithError("a parameter did not open");
      benchmark::DoNotOptimize(ds.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_OpenParameters)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The parameter held open; the same settings handed back again and again.
void BM_SetDataTemplateUnchanged50(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  ComPtr<IDataStorage> ds;
  w.c->OpenObject(&w.wide, nullptr, IID_IDataStorage, ds.put_void(), 0);
  ComPtr<IFormulaObject_Settings> s;
  ds->GetDataTemplate(IID_IFormulaObject_Settings, s.put_void());
  for (auto _ : state) {
    if (FAILED(ds->SetDataTemplate(s.get()))) return state.SkipWithError("SetDataTemplate failed");
  }
}
BENCHMARK(BM_SetDataTemplateUnchanged50)->Unit(benchmark::kMicrosecond);

void BM_AssignIntoFreshSettings50(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  auto s = settingsOf(w.c.get(), w.wide);
  for (auto _ : state) {
    ComPtr<IMarshaledObject> fresh;
    CoCreateInstance(CLSID_CFormulaObject_Settings_DO_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshaledObject,
                     fresh.put_void());
    if (FAILED(fresh->Assign(s.get()))) return state.SkipWithError("Assign failed");
  }
}
BENCHMARK(BM_AssignIntoFreshSettings50)->Unit(benchmark::kMicrosecond);

void BM_TextWrittenAndRead(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  static std::map<int64_t, OBJID> made;
  const int64_t n = state.range(0);
  if (!made.count(n)) {
    OBJID id{};
    if (FAILED(w.c->CreateObject(&w.formulas, num(u"T", static_cast<int>(n)).c_str(), &CLSID_CalculatedParam,
                                 INVALID_GUID, &id)))
      return state.SkipWithError("no parameter");
    auto s = settingsOf(w.c.get(), id);
    ComPtr<IDataStorage> ds;
    w.c->OpenObject(&id, nullptr, IID_IDataStorage, ds.put_void(), 0);
    if (!s || !setVariables(s.get(), static_cast<int>(n), {}) || FAILED(ds->SetDataTemplate(s.get())))
      return state.SkipWithError("no variables");
    made[n] = id;
  }
  ComPtr<ITextProperty> tp;
  w.c->OpenObject(&made[n], nullptr, IID_ITextProperty, tp.put_void(), 0);
  for (auto _ : state) {
    qx::WStringHolder text;
    if (FAILED(tp->GetTextProperty(text.get())) || FAILED(tp->SetTextProperty(text.text().c_str())))
      return state.SkipWithError("text failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TextWrittenAndRead)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

ComPtr<IQXScriptEngineMgr> scriptHost() {
  ComPtr<IQXScriptEngineMgr> host;
  if (FAILED(CoCreateInstance(CLSID_QXScriptEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IQXScriptEngineMgr,
                              host.put_void())) ||
      host->Initialize(LIBID_ZeltDict_AutomationObjectsLib, 1, 0, 1033) != S_OK)
    return {};
  return host;
}

// Five sources with a value in the trend of the inspection; the parameter stores its result in
// its archive (updated in place after the first run).
void BM_CalculateFiveVariables(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  constexpr const char16_t* kKey = u"INSP";
  constexpr uint64_t kTime = 0x01DC7A6B000003E8ull;
  // The sources stay open, as they are while the system runs (the container makes an object that
  // nobody holds again at every opening).
  std::vector<ComPtr<IDataStorage>> held;
  for (int i = 0; i < 5; ++i) {
    auto record = qxbench::recordOf({{&CLSID_FloatScalar, {&IID_IFloatScalar, &IID_IDbParamData}},
                                     {&CLSID_IntEnum, {&IID_IIntEnum, &IID_IDbComment}}});
    ComPtr<IFloatScalar> value;
    ComPtr<IDataStorage> ds;
    if (!record || !qxbench::setRecordAttributes(record.get(), kTime, 0, -1, kTime, -1, kKey) ||
        FAILED(record->GetMember(&IID_IDbParamData, IID_IFloatScalar, value.put_void())) ||
        FAILED(value->SetValue(static_cast<float>(i + 1))) ||
        FAILED(w.c->OpenObject(&w.sources[static_cast<size_t>(i)], nullptr, IID_IDataStorage, ds.put_void(), 0)) ||
        FAILED(ds->PutData(record.get(), 0)))
      return state.SkipWithError("no source values");
    held.push_back(ds);
  }
  static OBJID param{};
  if (param == OBJID{}) {
    if (FAILED(w.c->CreateObject(&w.formulas, u"Five", &CLSID_CalculatedParam, INVALID_GUID, &param)))
      return state.SkipWithError("no parameter");
    auto s = settingsOf(w.c.get(), param);
    ComPtr<IDataStorage> ds;
    w.c->OpenObject(&param, nullptr, IID_IDataStorage, ds.put_void(), 0);
    if (!s || !setVariables(s.get(), 5, w.sources) || FAILED(s->SetFormula(u"Result = (v0 + v1 * v2) / v3 - v4")) ||
        FAILED(ds->SetDataTemplate(s.get())))
      return state.SkipWithError("no formula");
  }
  auto insp = qxbench::recordOf({});
  if (!insp || !qxbench::setRecordAttributes(insp.get(), kTime, 0, -1, kTime, -1, kKey))
    return state.SkipWithError("no inspection");
  ComPtr<IFormulaObject> f;
  w.c->OpenObject(&param, nullptr, IID_IFormulaObject, f.put_void(), 0);
  auto host = scriptHost();
  auto alone = scriptHost();
  if (!f || !host || !alone) return state.SkipWithError("no script host");
  // The host alone: the same formula over five bound values and a result.
  ComPtr<IQXScriptSiteMgr> site;
  ComPtr<IQXScriptEngineControl> control;
  alone->QueryInterface(IID_IQXScriptSiteMgr, site.put_void());
  alone->QueryInterface(IID_IQXScriptEngineControl, control.put_void());
  std::vector<ComPtr<IDoubleParam>> values;
  for (int i = 0; i <= 5; ++i) {
    ComPtr<IDoubleParam> p;
    CoCreateInstance(CLSID_DoubleParam, nullptr, CLSCTX_INPROC_SERVER, IID_IDoubleParam, p.put_void());
    if (!p) return state.SkipWithError("no parameter objects");
    p->put_value(i + 1.0);
    qx::Bstr name(i < 5 ? num(u"v", i).c_str() : u"Result");
    site->AddParam(name.get(), CLSID_DoubleParam, p.get());
    values.push_back(p);
  }
  qx::Bstr text(u"Result = (v0 + v1 * v2) / v3 - v4");
  std::chrono::steady_clock::duration ours{}, reference{};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (f->Calculate(insp.get(), host.get()) != S_OK) return state.SkipWithError("Calculate failed");
    auto t1 = std::chrono::steady_clock::now();
    if (control->Execute(text.get(), 0xFFFFFFFFu) != S_OK) return state.SkipWithError("Execute failed");
    auto t2 = std::chrono::steady_clock::now();
    ours += t1 - t0;
    reference += t2 - t1;
  }
  state.counters["x_execute"] = seconds(ours) / seconds(reference);
}
BENCHMARK(BM_CalculateFiveVariables)->Unit(benchmark::kMicrosecond);


// The record lookup of the parameter (the one its calculation makes before storing a result):
// order 1, start = end = the inspection time, mode 6, the first row's event and data ids, through
// the parameter's own trend storage, among 10,000 "ARCH" records; against a std::map of the same
// 10,000 times.
void BM_RecordLookup10000(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  constexpr int kRecords = 10000;
  constexpr uint64_t kFirst = 0x01DC7A6B00000000ull;
  constexpr uint64_t kStep = 10000000ull;  // one second
  static OBJID param{};
  if (param == OBJID{}) {
    OBJID id{};
    if (FAILED(w.c->CreateObject(&w.formulas, u"Looked", &CLSID_CalculatedParam, INVALID_GUID, &id)))
      return state.SkipWithError("no parameter");
    ComPtr<ITrendWriteData> writer;
    if (FAILED(w.c->OpenObject(&id, nullptr, IID_ITrendWriteData, writer.put_void(), 0)))
      return state.SkipWithError("no archive");
    for (int i = 0; i < kRecords; ++i) {
      auto record = qxbench::recordOf({{&CLSID_FloatScalar, {&IID_IFloatScalar, &IID_IDbParamData}},
                                       {&CLSID_IntEnum, {&IID_IIntEnum, &IID_IDbComment}}});
      const uint64_t t = kFirst + static_cast<uint64_t>(i) * kStep;
      if (!record || !qxbench::setRecordAttributes(record.get(), t, 0x20000000, -1, t, -1, u"ARCH") ||
          FAILED(writer->WriteData(u"ARCH", record.get())))
        return state.SkipWithError("no records");
    }
    param = id;
  }
  ComPtr<ITrendStorage> storage;
  if (FAILED(w.c->OpenObject(&param, nullptr, IID_ITrendStorage, storage.put_void(), 0)))
    return state.SkipWithError("no trend storage");
  std::map<uint64_t, std::pair<LONG, LONG>> reference;
  for (int i = 0; i < kRecords; ++i)
    reference.emplace(kFirst + static_cast<uint64_t>(i) * kStep, std::pair<LONG, LONG>(i, i));
  // The map's lookups timed on their own, in a block (a single one is below the clock's grain).
  uint64_t k = 0;
  std::chrono::steady_clock::duration map{};
  {
    constexpr int kMapLookups = 100000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kMapLookups; ++i) {
      k = (k + 7919) % kRecords;
      auto found = reference.find(kFirst + k * kStep);
      benchmark::DoNotOptimize(found);
    }
    map = (std::chrono::steady_clock::now() - t0) / kMapLookups;
  }
  std::chrono::steady_clock::duration ours{};
  for (auto _ : state) {
    k = (k + 7919) % kRecords;
    const uint64_t t = kFirst + k * kStep;
    auto t0 = std::chrono::steady_clock::now();
    ComPtr<IObjectSet> filter;
    ComPtr<IIntScalar> order;
    ComPtr<ITimeTrendFilter> window;
    if (FAILED(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectSet, filter.put_void())) ||
        FAILED(filter->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IOrderTrendFilter)) ||
        FAILED(filter->AddSchema(&CLSID_TimeTrendFilter, &IID_ITimeTrendFilter, &IID_ITimeTrendFilter)) ||
        FAILED(filter->GetMember(&IID_IOrderTrendFilter, IID_IIntScalar, order.put_void())) ||
        FAILED(filter->GetMember(&IID_ITimeTrendFilter, IID_ITimeTrendFilter, window.put_void())))
      return state.SkipWithError("no filter");
    order->SetValue(1);
    window->SetBeginTime(static_cast<DWORD>(t), static_cast<DWORD>(t >> 32));
    window->SetEndTime(static_cast<DWORD>(t), static_cast<DWORD>(t >> 32));
    ComPtr<ITrendDataIterator> it;
    ComPtr<IObjectArray> rows;
    ComPtr<IIntScalar> data, event;
    if (FAILED(storage->OpenTrend(u"ARCH", filter.get(), 6, IID_ITrendDataIterator, it.put_void())) || !it ||
        it->Next(1, IID_IObjectArray, rows.put_void()) != S_OK || !rows || rows->GetCount() != 1 ||
        FAILED(rows->GetMember(0, &IID_IDbDataId, IID_IIntScalar, data.put_void())) ||
        FAILED(rows->GetMember(0, &IID_IDbEventId, IID_IIntScalar, event.put_void())))
      return state.SkipWithError("record not found");
    benchmark::DoNotOptimize(data->GetValue() + event->GetValue());
    ours += std::chrono::steady_clock::now() - t0;
  }
  state.counters["map_ns"] = std::chrono::duration<double, std::nano>(map).count();
  state.counters["x_map"] = seconds(ours) / static_cast<double>(state.iterations()) / seconds(map);
}
BENCHMARK(BM_RecordLookup10000)->Unit(benchmark::kMicrosecond);

}  // namespace
