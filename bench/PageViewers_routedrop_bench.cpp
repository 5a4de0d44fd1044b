// Dropping a shop of 10,000 points onto a route of 5,000 points on the collector route editor,
// on the fake container. BM_RouteDropCheck collects the candidates of the dropped shop and judges
// them for the route, against the container calls that collecting and judging must make, made
// directly in the same run: per point its parent and the parent's class, its waveform look-up,
// whether it lies in the device's plant node, its machine, and the machine's model, storage and
// template. Goal: a ratio of at most 2, printed as "ratio" (the duplicate checks stay linear).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "collroute.h"
#include "pageviewersbench.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxdatcls/templates_model.h"
#include "qxfwui/dragdrop.h"

namespace {

// A shop of 200 PCX-45 machines with 50 points each, every point with a waveform; the analyzer
// in the shop with a route of the first 5,000 points.
struct RdPlant {
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  OBJID shop, device;
  std::vector<OBJID> points;
  std::vector<OBJID> route;

  RdPlant() {
    const OBJID plant = container->add(container->root(), u"Plant", CLSID_PlantNode);
    shop = container->add(plant, u"Shop", CLSID_SegmentNode);
    device = container->add(shop, u"PCX45", CLSID_CollectorPCX45);
    for (int m = 0; m < 200; ++m) {
      const OBJID machine = container->add(shop, u"M" + std::u16string(1, char16_t(u'A' + m % 26)), CLSID_MachineNode);
      const OBJID model = container->add(machine, u"Model", CLSID_MachineModelNode);
      auto s = qx::makeObject<qx::fakes::FakeTemplateStorage>();
      s->make<IModelTemplate>(CLSID_ModelTemplate, IID_IModelTemplate)->GetPtr()->data_source = pageviewers::kDevicePCX45;
      container->setInstance(model, static_cast<IDataStorage*>(s.get()));
      const OBJID elem = container->add(model, u"E", CLSID_ElemModelNode);
      for (int p = 0; p < 50; ++p) {
        const OBJID pt = container->add(elem, u"P", CLSID_PointNode);
        container->add(pt, u"Wave", CLSID_RetentionWave);
        points.push_back(pt);
      }
    }
    route.assign(points.begin(), points.begin() + 5000);
  }
};

// The container calls of collecting and judging the shop's points, made directly.
double rdDirectCallsSeconds(RdPlant& p) {
  IObjectContainer* c = p.container.get();
  const auto t0 = std::chrono::steady_clock::now();
  size_t found = 0;
  qx::ObjInfoHolder points;
  c->FindSubChildren(&p.shop, &CLSID_PointNode, nullptr, 0, F_OBJINFO_OBJID, points.get());
  for (DWORD i = 0; i < points->nCount; ++i) {
    const OBJID& pt = points->aObjectId[i];
    OBJID parent;
    GUID cls;
    c->GetParent(&pt, &parent);
    c->GetObjectClass(&parent, &cls);
    qx::ObjInfoHolder waves;
    c->FindSubChildren(&pt, &CLSID_RetentionWave, nullptr, 0, F_OBJINFO_OBJID, waves.get());
    c->IsParentOf(&p.shop, &pt);
    OBJID machine;
    c->FindSubParent(&pt, &CLSID_MachineNode, nullptr, &machine);
    qx::ObjInfoHolder models;
    c->FindSubChildren(&machine, &CLSID_MachineModelNode, nullptr, 0, F_OBJINFO_OBJID, models.get());
    qx::ComPtr<IDataStorage> storage;
    qx::ComPtr<IModelTemplate> t;
    c->OpenObject(&models->aObjectId[0], nullptr, IID_IDataStorage, storage.put_void(), 0);
    storage->GetDataTemplate(IID_IModelTemplate, t.put_void());
    found += waves->nCount + (t->GetPtr()->data_source == pageviewers::kDevicePCX45);
  }
  benchmark::DoNotOptimize(found);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_RouteDropCheck(benchmark::State& state) {
  qxbench::pageViewersSetUp("PageViewers_routedrop");
  RdPlant p;
  TUnknown* obj = nullptr;
  CreateFrameworkObject<pageviewers::TCollectorRouteEditor>(nullptr, &obj);
  obj->Init();
  auto* page = dynamic_cast<pageviewers::TCollectorRouteEditor*>(obj);
  static_cast<IEditObject*>(page)->BindToObject(p.container.get(), &p.device, 0);
  auto list = qx::ComPtr<TDragOBJID>::attach(new TDragOBJID());
  list->SetInitInfo(&p.shop, &CLSID_SegmentNode);
  auto slot = qx::ComPtr<TEditObjectDragDrop>::attach(new TEditObjectDragDrop());
  slot->SetData(static_cast<IDragOBJID*>(list.get()));
  double direct = 0, drop = 0;
  size_t accepted = 0;
  for (auto _ : state) {
    direct += rdDirectCallsSeconds(p);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<OBJID> candidates, taken;
    pageviewers::CollectDroppedPoints(p.container.get(), slot.get(), candidates, CLSID_CollectorPCX45);
    page->AddPointsToRoute(p.route, candidates, taken);
    drop += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    accepted = taken.size();
  }
  state.counters["accepted"] = static_cast<double>(accepted);
  state.counters["ratio"] = direct > 0 ? drop / direct : 0;
  static_cast<IEditObject*>(page)->UnbindFromObject();
  obj->NondelegatingRelease();
  qx::fwui::ClearDragDropSlot();
}
BENCHMARK(BM_RouteDropCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
