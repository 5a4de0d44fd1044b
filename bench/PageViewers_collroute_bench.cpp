// The collector route editor on the fake container and a lean machine editor (leanrigeditor.h:
// no call log, minimal storage), so the timings hold the page's own cost.
// BM_RouteRotationChoices: the rotation choices of 50 grid elements of one machine model with
// 1,000 points, against one pass over the points' first parameter templates. Goal: a ratio of at
// most 2 (the choices are worked out once per load), printed as "ratio".
// BM_RouteLoad: loading the rotations and transducers of a stored route of 2,000 points into the
// grid, against the route interface calls the load makes, made directly in the same run (a
// rotation and a transducer read per point, on a route that keeps its points in a list and finds
// them by GUID). Goal: a ratio of at most 3, printed as "ratio". "ratio_with_grid_calls" is the
// load against those route calls plus the same grid calls made alone.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "benchsupport.h"
#include "pageviewersbench.h"
#include "collroute.h"
#include "hrcheck.h"
#include "leanrigeditor.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/oleauto.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxcontsup/route.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbservices.h"
#include "TreeDesk/TreeDesk.h"

namespace {

// A route keeping its points in a list, found by GUID, as the container's route does.
class CrBenchRoute final : public qx::ComObject<CrBenchRoute, IRouteTransducer, IRouteRotate> {
 public:
  struct Entry {
    OBJID point;
    OBJID rotate;
    ROUTE_TRANSDUCER_tag transducer;
  };
  HRESULT SetTransducer(OBJID point, const ROUTE_TRANSDUCER_tag* data) override {
    std::lock_guard lock(mutex);
    Entry* e = find(point);
    if (!e) return E_INVALIDARG;
    e->transducer = *data;
    return S_OK;
  }
  HRESULT GetTransducer(OBJID point, ROUTE_TRANSDUCER_tag* data) override {
    std::lock_guard lock(mutex);
    const Entry* e = find(point);
    if (!e) return E_INVALIDARG;
    *data = e->transducer;
    return S_OK;
  }
  HRESULT SetRotatePoint(OBJID point, OBJID rotate) override {
    std::lock_guard lock(mutex);
    Entry* e = find(point);
    if (!e) return E_INVALIDARG;
    e->rotate = rotate;
    return S_OK;
  }
  HRESULT GetRotatePoint(OBJID point, OBJID* rotate) override {
    *rotate = INVALID_OBJID;
    std::lock_guard lock(mutex);
    const Entry* e = find(point);
    if (!e) return E_INVALIDARG;
    *rotate = e->rotate;
    return S_OK;
  }
  Entry* find(const OBJID& id) {
    for (Entry& e : entries)
      if (e.point.guid == id.guid) return &e;
    return nullptr;
  }
  std::mutex mutex;
  std::vector<Entry> entries;
};

// A machine model of `elements` element models with `perElement` points each; every point has
// one parameter, in Hz (unit 301) for every tenth point, else in mm/s.
struct CrModel {
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  qx::ComPtr<qx::fakes::FakeRefData> refData = qx::fakes::FakeRefData::create();
  OBJID model, device, route;
  std::vector<OBJID> firstPoints;  // the first point of each element model
  std::vector<OBJID> points;
  std::vector<OBJID> parameters;

  CrModel(int elements, int perElement) {
    container->setGlobal(CLSID_RefData, refData.get());
    qx::ComPtr<IODRefDataDescShortSymbol> units;
    CoCreateInstance(CLSID_ODRefDataDescShortSymbol, nullptr, CLSCTX_INPROC_SERVER, IID_IODRefDataDescShortSymbol,
                     units.put_void());
    units->Add(301, u"Hertz", u"Hz", u"Hz");
    refData->setTable(REFDATA_UNIT_TYPES, units.get());
    const OBJID machine = container->add(container->root(), u"M", CLSID_MachineNode);
    model = container->add(machine, u"Model", CLSID_MachineModelNode);
    DWORD tag = 1;
    for (int e = 0; e < elements; ++e) {
      const OBJID elem = container->add(model, u"E" + QString::number(e).toStdU16String(), CLSID_ElemModelNode);
      for (int p = 0; p < perElement; ++p) {
        const OBJID pt = container->add(elem, u"P" + QString::number(p).toStdU16String(), CLSID_PointNode);
        container->setTag(pt, tag++);
        if (p == 0) firstPoints.push_back(pt);
        points.push_back(pt);
        const OBJID par = container->add(pt, u"Parameter", CLSID_RetentionParam);
        auto s = qx::makeObject<qx::fakes::FakeTemplateStorage>();
        s->make<IParamTemplate>(CLSID_ParamTemplate, IID_IParamTemplate)->GetPtr()->unit_type_id = p % 10 == 0 ? 301 : 102;
        container->setInstance(par, static_cast<IDataStorage*>(s.get()));
        parameters.push_back(par);
      }
    }
    device = container->add(container->root(), u"PCX", CLSID_CollectorPCX25);
    route = container->add(device, u"R1", CLSID_RouteNode);
  }
};

struct CrPage {
  TUnknown* obj = nullptr;
  pageviewers::TCollectorRouteEditor* page = nullptr;
  explicit CrPage(CrModel& m, bool show) {
    CreateFrameworkObject<pageviewers::TCollectorRouteEditor>(nullptr, &obj);
    obj->Init();
    page = dynamic_cast<pageviewers::TCollectorRouteEditor*>(obj);
    auto* eo = static_cast<IEditObject*>(page);
    eo->BindToObject(m.container.get(), &m.device, 0);
    if (show) eo->Command(F_EO_SHOW);
  }
  ~CrPage() {
    static_cast<IEditObject*>(page)->UnbindFromObject();
    obj->NondelegatingRelease();
  }
};

// One pass over the first parameter template of every point of the model.
double crOnePassSeconds(CrModel& m) {
  const auto t0 = std::chrono::steady_clock::now();
  qx::ObjInfoHolder found;
  m.container->FindSubChildren(&m.model, &CLSID_PointNode, nullptr, 0, F_OBJINFO_OBJID, found.get());
  LONG hz = 0;
  for (DWORD i = 0; i < found->nCount; ++i) {
    qx::ObjInfoHolder children;
    m.container->EnumChildren(&found->aObjectId[i], F_OBJINFO_OBJID | F_OBJINFO_CLSID, children.get());
    if (children->nCount == 0) continue;
    qx::ComPtr<IDataStorage> storage;
    qx::ComPtr<IParamTemplate> t;
    if (SUCCEEDED(m.container->OpenObject(&children->aObjectId[0], nullptr, IID_IDataStorage, storage.put_void(), 0)) &&
        storage && storage->GetDataTemplate(IID_IParamTemplate, t.put_void()) == S_OK && t)
      hz += t->GetPtr()->unit_type_id == 301;
  }
  benchmark::DoNotOptimize(hz);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_RouteRotationChoices(benchmark::State& state) {
  qxbench::pageViewersSetUp("PageViewers_collroute");
  CrModel m(50, 20);
  CrPage page(m, false);
  double pass = 0, fill = 0;
  for (auto _ : state) {
    pass += crOnePassSeconds(m);
    auto elements = qx::makeObject<qxbench::LeanElementArray>();
    std::vector<qx::ComPtr<IElement>> gridElements;
    for (const OBJID& first : m.firstPoints) {
      qx::ComPtr<IElement> el;
      qx::ComPtr<IPointArray> pts;
      qx::ComPtr<IPoint> p;
      elements->Add(el.put());
      el->GetPoints(pts.put());
      pts->Add(p.put());
      p->SetUserData(reinterpret_cast<const BYTE*>(&first), sizeof(OBJID));
      gridElements.push_back(el);
    }
    const auto t0 = std::chrono::steady_clock::now();
    page.page->ForgetRotationChoices();
    for (const auto& el : gridElements) page.page->FillRotationChoices(el.get());
    fill += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["ratio"] = pass > 0 ? fill / pass : 0;
}
BENCHMARK(BM_RouteRotationChoices)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RouteLoad(benchmark::State& state) {
  qxbench::pageViewersSetUp("PageViewers_collroute");
  qxbench::LeanRigEditorClasses classes;
  CrModel m(100, 20);
  auto route = qx::makeObject<CrBenchRoute>();
  for (size_t i = 0; i < m.points.size(); ++i) {
    CrBenchRoute::Entry e{};
    e.point = m.points[i];
    e.rotate = m.points[i - i % 20];
    e.transducer.transducer = INVALID_OBJID;
    e.transducer.transducer_sense = 1.f;
    route->entries.push_back(e);
  }
  m.container->setInstance(m.route, static_cast<IRouteTransducer*>(route.get()));
  CrPage page(m, true);
  // The grid rows of the route: one element per element model, its points keyed by identity.
  qx::ComPtr<IElementArray> elements;
  page.page->GridForm()->get_grid()->GetElementsArray(elements.put());
  for (size_t i = 0; i < m.points.size(); i += 20) {
    qx::ComPtr<IElement> el;
    qx::ComPtr<IPointArray> pts;
    elements->Add(el.put());
    el->GetPoints(pts.put());
    for (size_t j = i; j < i + 20; ++j) {
      qx::ComPtr<IPoint> p;
      pts->Add(p.put());
      p->SetUserData(reinterpret_cast<const BYTE*>(&m.points[j]), sizeof(OBJID));
    }
  }
  // The grid calls a load makes of every point, made alone.
  auto gridCallsSeconds = [&]() {
    const auto t0 = std::chrono::steady_clock::now();
    LONG n = 0;
    elements->GetSize(&n);
    for (LONG e = 0; e < n; ++e) {
      qx::ComPtr<IElement> el;
      qx::ComPtr<IPointArray> pts;
      elements->GetAt(e, el.put());
      el->GetPoints(pts.put());
      LONG np = 0;
      pts->GetSize(&np);
      for (LONG i = 0; i < np; ++i) {
        qx::ComPtr<IPoint> p;
        qx::ComPtr<ITransducer> t;
        BYTE key[60];
        ULONG cb = sizeof(key);
        pts->GetAt(i, p.put());
        p->GetUserData(key, &cb);
        p->put_Rotation(0);
        p->Transducer(0, t.put());
        t->put_ModelID(0xFFFFFFFFu);
        t->put_SensitivityVal(1.f);
        t->put_DisplacementVal(0.f);
        t->put_SerialNumber(qx::Bstr(u"").get());
      }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  // The route calls go through the route's interfaces, as the page makes them (a call on the
  // concrete class would be inlined into this loop).
  qx::ComPtr<IRouteTransducer> routeTransducers;
  qx::ComPtr<IRouteRotate> routeRotate;
  route->QueryInterface(IID_IRouteTransducer, routeTransducers.put_void());
  route->QueryInterface(IID_IRouteRotate, routeRotate.put_void());
  IRouteTransducer* transducerCalls = routeTransducers.get();
  IRouteRotate* rotateCalls = routeRotate.get();
  double calls = 0, load = 0, grid = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(transducerCalls);
    benchmark::DoNotOptimize(rotateCalls);
    auto t0 = std::chrono::steady_clock::now();
    for (const OBJID& id : m.points) {
      OBJID rotate;
      ROUTE_TRANSDUCER_tag r;
      rotateCalls->GetRotatePoint(id, &rotate);
      transducerCalls->GetTransducer(id, &r);
      benchmark::DoNotOptimize(rotate);
      benchmark::DoNotOptimize(r);
    }
    calls += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t0 = std::chrono::steady_clock::now();
    page.page->LoadRouteTransducers();
    load += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    grid += gridCallsSeconds();
  }
  state.counters["ratio"] = calls > 0 ? load / calls : 0;
  state.counters["ratio_with_grid_calls"] = calls + grid > 0 ? load / (calls + grid) : 0;
}
BENCHMARK(BM_RouteLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
