// The recalculation of stored inspections in a real container with an archive on SQLite: a
// machine whose model has a point with 40 stored parameters and monitoring formulas with 10
// calculated parameters, and 1,000 inspections each holding the 40 values. A listed run over the
// first 100 and over all 1,000 inspections: the maps are built once per machine, so the cost
// grows with the inspections only (goal: 1,000 at most 11 times 100).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "FormulaObjectDO/formulaedit.h"
#include "FormulaObjects/formulaclasses.h"
#include "FormulaObjects/formulaobjects.h"
#include "SurveyDataRecalcDAO/SurveyDataRecalcDAO.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archivebench.h"
#include "benchsupport.h"
#include "calcbench.h"
#include "container.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxdao/testing/measurements.h"
#include "qxdbobj/dbobjects.h"
#include "retentionbench.h"

using qx::ComPtr;

namespace {

constexpr int kStored = 40;
// Must not exceed kStored: calculated parameter i takes stored parameter i as its source.
constexpr int kCalculated = 10;
constexpr int kInspections = 1000;
constexpr int64_t kT0 = 134116688890000000LL;

// Digits are plain ASCII, so widening them one by one is enough: num(u"S", 3) gives "S3".
std::u16string num(const char16_t* prefix, int i) {
  const std::string n = std::to_string(i);
  return prefix + std::u16string(n.begin(), n.end());
}

// What the runs share. The machine and the events are plain ids, not references, so they stay
// usable after build closes the container and opens it again.
struct World {
  ComPtr<IObjectContainer> c;
  OBJID machine{};
  std::vector<LONG> events;
  bool ok = false;
};

// The object's first tag, which build uses as the object's key in the archive rows. 0 means that
// the query failed or gave no tags.
DWORD tagOf(IObjectContainer* c, const OBJID& id) {
  qx::ObjInfoHolder info;
  if (FAILED(c->GetObjectsInfo(&id, 1, F_OBJINFO_TAG, info.get())) || !info->aTag) return 0;
  return info->aTag[0];
}

// Gives a calculated parameter the formula Result = P1 * 2, with P1 bound to one stored parameter.
// In inspection 5, S3 holds 5 + 3 = 8, so the formula for C3 yields 16.
bool define(IObjectContainer* c, const OBJID& param, const OBJID& source) {
  ComPtr<IDataStorage> ds;
  ComPtr<IFormulaObject_Settings> s;
  ComPtr<IZeltCommon_ObjectRefArray> list;
  ComPtr<IFormulaObject_Variable> v;
  if (FAILED(c->OpenObject(&param, nullptr, IID_IDataStorage, ds.put_void(), 0)) ||
      FAILED(ds->GetDataTemplate(IID_IFormulaObject_Settings, s.put_void())) ||
      FAILED(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                              list.put_void())) ||
      FAILED(CoCreateInstance(CLSID_CFormulaObject_Variable_DO_Impl, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFormulaObject_Variable, v.put_void())))
    return false;
  // The name has to be the one used in the formula text below.
  v->SetName(u"P1");
  v->SetSourceId(&source);
  v->SetType(1);
  v->SetDimension(0);
  // The settings go back to the storage last, once the variable list and the formula are in. The
  // chain stops at the first failure, so half-filled settings are not written.
  return SUCCEEDED(list->Add(v.get())) && SUCCEEDED(s->SetVariables(list.get())) &&
         SUCCEEDED(s->SetFormula(u"Result = P1 * 2")) && SUCCEEDED(ds->SetDataTemplate(s.get()));
}

// Creates a container object and opens the container "Recalc" under home with the given mode. The
// result is that of InitContainer; c is filled even if that failed, so callers must look at the
// result and not at c.
HRESULT openContainer(const std::filesystem::path& home, DWORD mode, ComPtr<IObjectContainer>& c) {
  TUnknown* obj = nullptr;
  Monitor::TObjectContainer::Create(nullptr, &obj);
  ComPtr<IPrivateContainer> priv;
  obj->NondelegatingQueryInterface(IID_IPrivateContainer, priv.put_void());
  // Drops the reference from Create; from here priv keeps the object alive.
  obj->NondelegatingRelease();
  const HRESULT hr = priv->InitContainer(nullptr, (home / u"Recalc").u16string().c_str(), mode, u"Recalc");
  c.reset();
  priv->QueryInterface(IID_IObjectContainer, c.put_void());
  return hr;
}

// Makes the model with its parameters and formulas, links it under the machine, writes the
// inspections and then reopens the container. It stops at the first failure and may leave w partly
// filled, so w is usable only if the result is true.
bool build(const std::filesystem::path& home, World& w) {
  ComPtr<IDataStorage> unused;
  if (!qxbench::openPointStorage(home, u"Recalc", CLSID_RetentionParam, u"Unused", w.c, unused)) return false;
  unused.reset();
  OBJID root{}, archive{}, models{}, model{}, point{}, formulas{}, instance{};
  w.c->GetRootObject(&root);
  // The machine is looked up and not created here, so \\Pump must exist once openPointStorage has
  // returned.
  if (!qxbench::openArchive(w.c.get(), &archive) ||
      FAILED(w.c->FindByPath(u"\\\\Pump", nullptr, &w.machine, nullptr)) ||
      !qxbench::updateObject(w.c.get(), w.machine) ||
      FAILED(w.c->CreateObject(&root, u"Models", &CLSID_MachineRootNode, INVALID_GUID, &models)) ||
      FAILED(w.c->CreateObject(&models, u"Pump model", &CLSID_MachineModelNode, INVALID_GUID, &model)) ||
      FAILED(w.c->CreateObject(&model, u"Casing", &CLSID_PointNode, INVALID_GUID, &point)) ||
      FAILED(w.c->CreateObject(&model, u"Formulas", &CLSID_MonitoringFormulas, INVALID_GUID, &formulas)))
    return false;
  std::vector<OBJID> stored;
  for (int i = 0; i < kStored; ++i) {
    OBJID id{};
    if (FAILED(w.c->CreateObject(&point, num(u"S", i).c_str(), &CLSID_RetentionParam, INVALID_GUID, &id)))
      return false;
    stored.push_back(id);
  }
  // C0 takes S0 and so on up to C9 with S9. S10 to S39 feed no formula but still have values in
  // the inspections.
  for (int i = 0; i < kCalculated; ++i) {
    OBJID id{};
    if (FAILED(w.c->CreateObject(&formulas, num(u"C", i).c_str(), &CLSID_CalculatedParam, INVALID_GUID, &id)) ||
        !define(w.c.get(), id, stored[static_cast<size_t>(i)]))
      return false;
  }
  // The link places the model under the machine, so one model definition serves the machine
  // without being copied by hand.
  if (FAILED(w.c->CreateLink(&w.machine, u"Pump model", &model, INVALID_GUID, &instance))) return false;
  // The inspections, written straight into the archive's database.
  ComPtr<IUnknown> node;
  ComPtr<IDBConnectionSource> source;
  ComPtr<IARVConnection> conn;
  if (FAILED(w.c->OpenObject(&archive, nullptr, IID_IUnknown, node.put_void(), 0)) ||
      FAILED(node->QueryInterface(IID_IDBConnectionSource, source.put_void())) ||
      FAILED(source->GetConnection(conn.put())))
    return false;
  qx::dao::testing::MeasurementBuilder b(conn.get());
  // The rows are keyed by the tags of the container's own objects; that is what ties the values
  // written below to the machine, the point and the parameters created above.
  const LONG machineId = static_cast<LONG>(tagOf(w.c.get(), w.machine));
  const LONG pointSetting = static_cast<LONG>(tagOf(w.c.get(), point));
  std::vector<LONG> settings;
  for (const OBJID& s : stored) settings.push_back(static_cast<LONG>(tagOf(w.c.get(), s)));
  // One inspection is a machine event, a point event, the link between them and 40 values, which
  // makes 40,000 values in all. The times differ, so no two inspections share one.
  for (int i = 0; i < kInspections; ++i) {
    const int64_t t = kT0 + i * 10000000LL;
    const LONG me = b.machineEvent(machineId, t);
    const LONG pe = b.pointEvent(pointSetting, machineId, t);
    b.linkMachinePoint(me, pe);
    // The value is the inspection's index plus the parameter's: inspection 5 stores 8.0 for S3.
    for (size_t k = 0; k < settings.size(); ++k) b.paramValue(settings[k], pe, static_cast<double>(i + k));
    // Kept in order of creation, so the first n entries are the n earliest inspections.
    w.events.push_back(me);
  }
  // The builder's calls are not checked one by one; an error in any of them is asked for once,
  // here.
  if (b.failed()) {
    std::fprintf(stderr, "%s\n", b.lastError().c_str());
    return false;
  }
  // Opened again in analysis mode: the model's instance reads the loaded values from then on.
  node.reset();
  source.reset();
  conn.reset();
  ComPtr<IObjectContainer2> c2;
  if (SUCCEEDED(w.c->QueryInterface(IID_IObjectContainer2, c2.put_void()))) c2->Close();
  c2.reset();
  // With c2 and w.c both dropped, w holds nothing of the first container when the same path is
  // opened again.
  w.c.reset();
  return SUCCEEDED(openContainer(home, 3, w.c)) && qxbench::setAnalysisMode(w.c.get());
}

// Builds the shared container on first use. If a step fails, ok stays false, and call_once doesn't
// repeat the work for later runs.
World& world() {
  static World w;
  static std::once_flag once;
  std::call_once(once, [] {
    const auto home = qxbench::benchHome("surveydatarecalcdao");
    // Exit handlers run in reverse order of registration, and w was constructed before this one
    // was registered. The container is therefore released here, ahead of w's own destructor.
    std::atexit([] { w = World{}; });
    // The component libraries must be registered before build, which creates their objects through
    // CoCreateInstance.
    if (!qxbench::registerCalculationLibraries({&CLSID_FloatArray, &CLSID_IntScalar, &CLSID_IntArray, &CLSID_IntEnum,
                                                &CLSID_FloatScalar, &CLSID_ObjectRefArray}))
      return;
    for (const char* name : {"FormulaObjectDO", "FormulaObjectDbObj", "FormulaObjectsClass", "ZeltErrorInfo",
                             "ZeltDict_AutomationObjects", "QXScriptEngine", "StoreObjectPickerDO",
                             "FormulaObjectsSup", "SurveyDataShuttle", "SurveyDataRecalcDAO"})
      if (!qxbench::registerComponent(name)) return;
    w.ok = build(home, w);
  });
  return w;
}

// Lists the first n inspections, gets the recalculation interface from the machine and times
// repeated runs over that same list.
void BM_RecalculateListed(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  const auto n = static_cast<size_t>(state.range(0));
  ComPtr<IIntArray> list;
  if (FAILED(CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, list.put_void())))
    return state.SkipWithError("no list");
  // n must not exceed kInspections, as the index is not checked against the size of events.
  for (size_t i = 0; i < n; ++i) list->Add(static_cast<ULONG>(w.events[i]));
  ComPtr<IObjectInterface> machine;
  ComPtr<IQXPL_InspectionDataRecalculating> r;
  if (FAILED(w.c->OpenObject(&w.machine, nullptr, IID_IObjectInterface, machine.put_void(), 0)) ||
      FAILED(machine->GetObjectInterface(CLSID_SurveyDataRecalcDAO, IID_IQXPL_InspectionDataRecalculating,
                                         r.put_void())))
    return state.SkipWithError("no recalculation");
  for (auto _ : state) {
    // Success here means only that the call was accepted. Whether the recalculation worked is in
    // the status read below, so both are checked.
    if (FAILED(r->Recalculate_MachineEvents(list.get()))) return state.SkipWithError("the run was refused");
    BOOL ok = FALSE;
    HRESULT hr = S_OK;
    ComPtr<IUnknown> status;
    r->GetStatus(&ok, &hr, IID_IUnknown, status.put_void());
    if (!ok) return state.SkipWithError("the run failed");
  }
  // Counts inspections, not runs. The reported rate can thus be compared directly: if the cost
  // grows only with the inspections, it is about the same for 100 and 1,000.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_RecalculateListed)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
