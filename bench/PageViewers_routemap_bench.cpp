// Building the route map data of a route of 5,000 points (100 machines of 50 points, one grid
// element each) on the fake container and the fake grid. BM_RouteMapBuild builds the machine and
// row records against the container, template and grid calls the build must make, made directly
// in the same run: per point its key, machine, element and name, its storage with the point and
// link templates, its text code and transducer; each machine's name and the direction table once.
// Goal: a ratio of at most 2, printed as "ratio".
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "devicecap.h"
#include "pageviewersbench.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/fakes/rigeditor.h"
#include "qx/oleauto.h"
#include "qxclass/classids.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"
#include "qxdatcls/templates_point.h"
#include "routemap.h"
#include "trsmodels.h"

namespace {

// Sets up a route twice over, as a tree of objects in the container and as rows in a grid, and
// compares the real map builder with a bare loop of the calls it needs. The two sides are joined
// by the object id stored in each row's user data. RmRoute is built once, and every round runs
// first the direct loop and then the builder over it, so both see the same data and much the same
// machine load. Neither pass is meant to change the route.
struct RmRoute {
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  qx::ComPtr<qx::fakes::FakeRefData> refData = qx::fakes::FakeRefData::create();
  qx::ComPtr<qx::fakes::FakeRigEditor> editor = qx::fakes::FakeRigEditor::create();
  qx::ComPtr<IRigEditorGrid> grid;
  // Kept so that the direct pass can read each machine's name once instead of once per point.
  std::vector<OBJID> machines;
  pageviewers::TPointTrsModelList models;

  RmRoute() {
    // The direct pass asks for the direction table with only the container in hand, so the
    // reference data has to be registered there first.
    container->setGlobal(CLSID_RefData, refData.get());
    editor->GetGrid(grid.put());
    qx::ComPtr<IElementArray> elements;
    grid->GetElementsArray(elements.put());
    const OBJID shop = container->add(container->root(), u"Shop", CLSID_SegmentNode);
    for (int m = 0; m < 100; ++m) {
      // Names repeat after 26 machines: numbers 0, 26, 52 and 78 are all "MA". Machines can
      // therefore be told apart only by their ids, not by name.
      const OBJID machine = container->add(shop, u"M" + std::u16string(1, char16_t(u'A' + m % 26)), CLSID_MachineNode);
      machines.push_back(machine);
      const OBJID model = container->add(machine, u"Model", CLSID_MachineModelNode);
      const OBJID elem = container->add(model, u"E", CLSID_ElemModelNode);
      qx::ComPtr<IElement> el;
      qx::ComPtr<IPointArray> pts;
      elements->Add(el.put());
      el->GetPoints(pts.put());
      for (int p = 0; p < 50; ++p) {
        const OBJID pt = container->add(elem, u"P", CLSID_PointNode);
        auto s = qx::makeObject<qx::fakes::FakeTemplateStorage>();
        IPointTemplate* point = s->make<IPointTemplate>(CLSID_PointTemplate, IID_IPointTemplate);
        // Directions cycle through 9 to 16: p = 0 gives 9, p = 7 gives 16 and p = 8 gives 9 again.
        point->GetPtr()->direction_type_id = 9 + p % 8;
        point->SetTextCode(u"C");
        // Runs from 0 to 49 and starts over in each machine, so a point number is not unique
        // within the route.
        s->make<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate)->GetPtr()->point_number = p;
        container->setInstance(pt, static_cast<IDataStorage*>(s.get()));
        qx::ComPtr<IPoint> row;
        pts->Add(row.put());
        // The row's only tie to its container object is these raw OBJID bytes.
        // rmDirectCallsSeconds reads them back with the same size, so both ends must keep to that
        // layout.
        row->SetUserData(reinterpret_cast<const BYTE*>(&pt), sizeof pt);
        qx::ComPtr<ITransducer> t;
        row->Transducer(0, t.put());
        t->put_ModelID(5);
        t->put_SerialNumber(qx::Bstr(u"SN").get());
      }
    }
    auto model = std::make_unique<pageviewers::tagPointTrsModel>();
    // Matches the model id given to every transducer above, so a search of the list by that id can
    // find the name "AC-5".
    model->nModelId = 5;
    model->sName = u"AC-5";
    // The list takes over the model; the local pointer is empty afterwards.
    models.Add(std::move(model));
  }
};

// The calls the build needs, made directly.
double rmDirectCallsSeconds(RmRoute& r) {
  IObjectContainer* c = r.container.get();
  const auto t0 = std::chrono::steady_clock::now();
  size_t work = 0;
  // Room for 256 characters and the closing null; the calls below pass 256 as the limit.
  char16_t name[257];
  DWORD length = 0;
  for (const OBJID& m : r.machines) c->GetObjectName(&m, 256, name, &length);
  // A plain borrowed pointer, needed because the call takes the address of an IUnknown pointer. It
  // holds no reference of its own, and r.container outlives it.
  IUnknown* unk = c;
  qx::ComPtr<IODRefDataDescShortSymbol> directions;
  mes_device::QueryRefTable(&unk, REFDATA_DIRECTION_TYPES, nullptr, directions.put_void());
  qx::ComPtr<IElementArray> elements;
  LONG ne = 0;
  r.grid->GetElementsArray(elements.put());
  elements->GetSize(&ne);
  for (LONG e = 0; e < ne; ++e) {
    qx::ComPtr<IElement> el;
    qx::ComPtr<IPointArray> pts;
    LONG np = 0;
    elements->GetAt(e, el.put());
    el->GetPoints(pts.put());
    pts->GetSize(&np);
    for (LONG p = 0; p < np; ++p) {
      qx::ComPtr<IPoint> row;
      pts->GetAt(p, row.put());
      OBJID id;
      // Passed by address with the buffer's size in it, so it is set afresh for every row.
      ULONG cb = sizeof id;
      row->GetUserData(reinterpret_cast<BYTE*>(&id), &cb);
      OBJID machine, elem;
      // The result is not checked: RmRoute puts each point below an element and a machine, so both
      // searches have something to find.
      c->FindSubParent(&id, &CLSID_MachineNode, nullptr, &machine);
      c->FindSubParent(&id, &CLSID_ElemModelNode, nullptr, &elem);
      c->GetObjectName(&elem, 256, name, &length);
      c->GetObjectName(&id, 256, name, &length);
      qx::ComPtr<IDataStorage> storage;
      qx::ComPtr<IPointTemplate> pt;
      qx::ComPtr<IPtLinkTemplate> link;
      c->OpenObject(&id, nullptr, IID_IDataStorage, storage.put_void(), 0);
      storage->GetDataTemplate(IID_IPointTemplate, pt.put_void());
      storage->GetDataTemplate(IID_IPtLinkTemplate, link.put_void());
      qx::ComPtr<ITransducer> t;
      row->Transducer(0, t.put());
      ULONG model = 0;
      t->get_ModelID(&model);
      qx::Bstr serial;
      t->get_SerialNumber(serial.put());
      // Without a direction table the index is 0, and the same test in the next line keeps the
      // missing table from being used.
      const ULONG dir = directions ? directions->FindId(pt->GetPtr()->direction_type_id) : 0;
      // Every result flows into one sum so that none of the calls is without a use. The point with
      // number 3 adds 3 for its number, 1 for its text code, 5 for the model and 2 for the length
      // of "SN", thus 11, and 1 more if its direction has a short symbol.
      work += (directions && directions->GetShort(dir) != nullptr) + link->GetPtr()->point_number + (pt->GetTextCode() != nullptr) + model + serial.view().size();
    }
  }
  // Makes the sum count as used, so the compiler cannot drop the work that leads to it.
  benchmark::DoNotOptimize(work);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_RouteMapBuild(benchmark::State& state) {
  qxbench::pageViewersSetUp("PageViewers_routemap");
  RmRoute r;
  double direct = 0, build = 0;
  size_t rows = 0;
  for (auto _ : state) {
    direct += rmDirectCallsSeconds(r);
    const auto t0 = std::chrono::steady_clock::now();
    // The result and the builder are made inside the measured span. The result is destroyed at the
    // end of the round, after the time has been added, so freeing the records does not count
    // towards the ratio.
    pageviewers::TRouteReportData data;
    pageviewers::TRouteMapBuilder builder(r.container.get(), &r.models);
    builder.Build(r.grid.get(), data);
    build += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Starts again in each round, so the counter shows the rows of the last build and not a total.
    // One row per point makes 100 times 50, or 5,000, which shows at a glance whether the build
    // did its full work.
    rows = 0;
    for (const auto& m : data) rows += m->points.size();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["ratio"] = direct > 0 ? build / direct : 0;
}
BENCHMARK(BM_RouteMapBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
