// The portable collector objects.
//
// BM_MachineList: GetMachineList of a DRK-740 collector in a machine shop of 2,000 machines (a
// fake container in memory), against the container calls the list needs in the same run: the
// segment above the collector (FindSubParent), the machines below it (FindSubChildren) and each
// machine's name (GetObjectName). Goal: a ratio of at most 3, printed as "ratio".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "benchsupport.h"
#include "collector.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/server.h"
#include "qxbasecf/classdll.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/conthelper.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t0, Clock::time_point t1) { return std::chrono::duration<double>(t1 - t0).count(); }

// The reference data's system of units: 1.
class Units final : public qx::ComObject<Units, IQX_SystemOfUnits> {
 public:
  HRESULT SetCurrentSystem(LONG) override { return E_NOTIMPL; }
  HRESULT GetCurrentSystem(LONG* p) override { return *p = 1, S_OK; }
  HRESULT GetUnits(IDispatch**) override { return E_NOTIMPL; }
  HRESULT GetUnitsDiff(REFIID, void**) override { return E_NOTIMPL; }
};

struct Plant {
  static constexpr int kMachines = 2000;
  IBaseClassDll* dll = nullptr;
  qx::ComPtr<qx::fakes::FakeContainer> c;
  qx::ComPtr<ICollectorDRKX> collector;
  OBJID collectorId{};

  bool make() {
    qxbench::benchHome("FieldUnitsClass");
    for (const char* lib : {"qxutilcls", "ValueObjects", "qxdatcls", "FieldUnitsDO"})
      if (!qxbench::registerComponent(lib)) return std::fprintf(stderr, "cannot register %s\n", lib), false;
    // The object arrays as class objects of this process.
    static qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
    qxbench::serveModules({&values});
    dll = IBaseClassDll_Create(nullptr, fuclass::g_classTable, 0);
    c = qx::fakes::FakeContainer::create();
    qx::ComPtr<IClassObjectFactory> f;
    if (!dll || FAILED(dll->GetClassObject(CLSID_CollectorDRK740, IID_PPV_ARGS(&f)))) return false;
    c->setOpener(CLSID_CollectorDRK740, [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) {
      return f->CreateObject(riid, &d, ppv);
    });
    auto units = qx::makeObject<Units>();
    c->setGlobal(CLSID_RefData, static_cast<IQX_SystemOfUnits*>(units.get()));
    const OBJID plants = c->add(c->root(), u"Plants", CLSID_PlantRootNode);
    const OBJID plant = c->add(plants, u"Plant", CLSID_PlantNode);
    const OBJID shop = c->add(plant, u"Shop", CLSID_SegmentNode);
    for (int i = 0; i < kMachines; ++i) {
      const std::string n = "Machine " + std::to_string(i);
      c->add(shop, std::u16string(n.begin(), n.end()), CLSID_MachineNode);
    }
    collectorId = c->add(shop, u"DRK-740", CLSID_CollectorDRK740);
    c->setStorage(collectorId, F_OBJ_SHARED_STORAGE, qx::fakes::FakeStorage::create().get());
    c->setStorage(collectorId, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
    return SUCCEEDED(c->OpenObject(&collectorId, nullptr, IID_ICollectorDRKX, collector.put_void(), F_OPEN_CREATE)) &&
           collector;
  }
};

// The calls GetMachineList makes of the container, with the names read as the list reads them.
bool direct(IObjectContainer* c, const OBJID& collector) {
  OBJID shop = INVALID_OBJID;
  if (c->FindSubParent(&collector, &CLSID_SegmentNode, nullptr, &shop) != S_OK) return false;
  mconthelper::TObjectInfo info;
  if (FAILED(c->FindSubChildren(&shop, &CLSID_MachineNode, nullptr, 0, F_OBJINFO_OBJID, &info))) return false;
  char16_t name[257];
  for (DWORD i = 0; i < info.nCount; ++i)
    if (FAILED(c->GetObjectName(&info.aObjectId[i], 256, name, nullptr))) return false;
  return info.nCount == Plant::kMachines;
}

void BM_MachineList(benchmark::State& state) {
  static Plant plant;
  static const bool ready = plant.make();
  if (!ready) {
    state.SkipWithError("the plant could not be made");
    return;
  }
  double list = 0, calls = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    qx::ComPtr<IUnknown> machines;
    if (const HRESULT hr = plant.collector->GetMachineList(machines.put()); FAILED(hr)) {
      std::fprintf(stderr, "GetMachineList: 0x%08X\n", static_cast<unsigned>(hr));
      state.SkipWithError("GetMachineList failed");
      return;
    }
    auto t1 = Clock::now();
    if (!direct(plant.c.get(), plant.collectorId)) {
      state.SkipWithError("the container calls failed");
      return;
    }
    auto t2 = Clock::now();
    list += seconds(t0, t1);
    calls += seconds(t1, t2);
  }
  state.counters["ratio"] = calls > 0 ? list / calls : 0;
}
BENCHMARK(BM_MachineList)->Unit(benchmark::kMillisecond);

}  // namespace
