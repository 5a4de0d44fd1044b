// The formula data access of a real container: LoadFormulas of a machine model with 10 and with
// 100 calculated parameters of 10 variables each (every variable reading a stored parameter, so
// its path and icon are read): the cost grows with the count, at most 12 times from 10 to 100.
//
// Measured in the gcc default tree: 1.52 ms for 10 and 15.1 ms for 100 (9.9x: holds).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "FormulaObjectDO/formulaedit.h"
#include "FormulaObjects/formulaclasses.h"
#include "FormulaObjects/formulaobjects.h"
#include "FormulaObjectsSup/formulaobjectssup.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "benchsupport.h"
#include "calcbench.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "retentionbench.h"

using qx::ComPtr;

namespace {

// Times LoadFormulas through data access objects bound to two models in one container. world()
// prepares everything on first use: it registers the libraries and components, opens the
// container, creates ten source parameters and calls makeModel twice. Both models read the same
// ten sources, so the parameter count is what sets their loads apart. If a checked step fails,
// `ok` stays false and the benchmark reports an error instead of a time.
std::u16string num(const char16_t* prefix, int i) {
  const std::string n = std::to_string(i);
  return prefix + std::u16string(n.begin(), n.end());
}

struct World {
  ComPtr<IObjectContainer> c;
  ComPtr<IMonitoringFormulasDAO> small, large;  // bound to the models of 10 and 100 parameters
  bool ok = false;
};

// A model below the models root with n parameters of 10 variables reading the sources.
bool makeModel(IObjectContainer* c, const OBJID& models, const char16_t* name, int n,
               const std::vector<OBJID>& sources, ComPtr<IMonitoringFormulasDAO>& dao) {
  OBJID model{}, formulas{};
  if (FAILED(c->CreateObject(&models, name, &CLSID_MachineModelNode, INVALID_GUID, &model)) ||
      FAILED(c->CreateObject(&model, u"Monitoring Formulas", &CLSID_MonitoringFormulas, INVALID_GUID, &formulas)))
    return false;
  for (int i = 0; i < n; ++i) {
    OBJID id{};
    ComPtr<IDataStorage> ds;
    ComPtr<IFormulaObject_Settings> s;
    ComPtr<IZeltCommon_ObjectRefArray> list;
    // The order of this chain matters: each call uses what an earlier one filled in, from the new
    // id to its storage to the settings, and the first failure stops the rest.
    if (FAILED(c->CreateObject(&formulas, num(u"P", i).c_str(), &CLSID_CalculatedParam, INVALID_GUID, &id)) ||
        FAILED(c->OpenObject(&id, nullptr, IID_IDataStorage, ds.put_void(), 0)) ||
        FAILED(ds->GetDataTemplate(IID_IFormulaObject_Settings, s.put_void())) ||
        FAILED(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                                list.put_void())))
      return false;
    // Variable v reads source v in each parameter, so `sources` must hold at least ten ids. The
    // large model thus has 1,000 variables, 100 on each source.
    for (int v = 0; v < 10; ++v) {
      ComPtr<IFormulaObject_Variable> var;
      if (FAILED(CoCreateInstance(CLSID_CFormulaObject_Variable_DO_Impl, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFormulaObject_Variable, var.put_void())))
        return false;
      var->SetName(num(u"v", v).c_str());
      var->SetSourceId(&sources[static_cast<size_t>(v)]);
      list->Add(var.get());
    }
    // The list goes into the settings before the settings go back to the storage, so the template
    // handed over already carries all ten variables.
    if (FAILED(s->SetVariables(list.get())) || FAILED(ds->SetDataTemplate(s.get()))) return false;
  }
  ComPtr<IObjectInterface> object;
  return SUCCEEDED(c->OpenObject(&model, nullptr, IID_IObjectInterface, object.put_void(), 0)) &&
         SUCCEEDED(object->GetObjectInterface(CLSID_MonitoringFormulasDAO, IID_IMonitoringFormulasDAO, dao.put_void()));
}

World& world() {
  static World w;
  static std::once_flag once;
  // Returning early still counts as done for call_once, so a failed set-up is not tried again and
  // later callers get the same World with `ok` false.
  std::call_once(once, [] {
    const auto home = qxbench::benchHome("formulasdao");
    // Exit handlers run in reverse order of registration, so this releases the container and both
    // access objects before the destructor of `w` and before handlers registered earlier.
    // Registering it ahead of the set-up steps also covers one that stops halfway.
    std::atexit([] { w = World{}; });
    if (!qxbench::registerCalculationLibraries({&CLSID_FloatArray, &CLSID_IntScalar, &CLSID_IntArray, &CLSID_IntEnum,
                                                &CLSID_FloatScalar, &CLSID_ObjectRefArray}))
      return;
    for (const char* name : {"FormulaObjectDO", "FormulaObjectDbObj", "FormulaObjectsClass", "StoreObjectPickerDO",
                             "FormulaObjectsSup", "ArvRegistry"})
      if (!qxbench::registerComponent(name)) return;
    ComPtr<IDataStorage> unused;
    if (!qxbench::openPointStorage(home, u"Formulas", CLSID_RetentionParam, u"Unused", w.c, unused)) return;
    OBJID root{}, point{}, models{};
    if (FAILED(w.c->GetRootObject(&root)) || FAILED(w.c->FindByPath(u"\\\\Pump\\Casing", nullptr, &point, nullptr)) ||
        FAILED(w.c->CreateObject(&root, u"Models", &CLSID_MachineRootNode, INVALID_GUID, &models)))
      return;
    // Created before the models because their variables store these ids.
    std::vector<OBJID> sources;
    for (int i = 0; i < 10; ++i) {
      OBJID id{};
      if (FAILED(w.c->CreateObject(&point, num(u"S", i).c_str(), &CLSID_RetentionParam, INVALID_GUID, &id))) return;
      sources.push_back(id);
    }
    w.ok = makeModel(w.c.get(), models, u"Small", 10, sources, w.small) &&
           makeModel(w.c.get(), models, u"Large", 100, sources, w.large);
  });
  return w;
}

void BM_LoadFormulas(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no container");
  // Any argument other than 10 selects the large model, so a further size needs its own model and
  // a branch here.
  IMonitoringFormulasDAO* dao = state.range(0) == 10 ? w.small.get() : w.large.get();
  for (auto _ : state) {
    // Declared inside the loop, so releasing the loaded list is timed along with loading it.
    ComPtr<IZeltCommon_ObjectRefArray> params;
    if (dao->LoadFormulas(IID_IZeltCommon_ObjectRefArray, params.put_void()) != S_OK)
      return state.SkipWithError("LoadFormulas failed");
    benchmark::DoNotOptimize(params.get());
  }
  // Counts parameters, not calls, so a linear cost shows as an equal rate for both sizes: 10 in
  // 1.52 ms and 100 in 15.1 ms are both about 6,600 a second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadFormulas)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
