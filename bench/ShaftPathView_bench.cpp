// The orbit page's inspection list.
//
// BM_LoadInspections: loading the orbit page of a two-channel point whose access object hands out
// 10,000 inspections against one with 1,000, the list in ascending order (each newer inspection
// inserted above the others), on the page over the real orbit view control (offscreen): the list
// filled, the control created and set up, the first inspection selected (an inspection without
// orbit: the control is emptied). Goal: at most 12 times the time of 1,000 inspections, printed as
// "ratio" (no quadratic inserts).
#include <benchmark/benchmark.h>

#include <QTreeWidget>

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "benchsupport.h"
#include "inspectionlistbench.h"
#include "orbitviewer.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/userprops.h"
#include "qxclass/classids.h"
#include "qxdao/testing/fakestorage.h"
#include "qxdao/testing/refdata.h"
#include "qxdao/wavescope.h"
#include "qxdbobj/dbservices.h"

namespace {


using qxbench::make;

// The point's orbit access object: n inspections a minute apart, newest first, none with orbit.
class BenchDao final : public qx::ComObject<BenchDao, IQXPL_OrbitSgnView_PointInspDAO> {
 public:
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  void fill(LONG n) {
    list = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
    for (LONG i = n; i-- > 0 && list;) {
      auto a = make<IZeltDict_DataAttributes>(CLSID_DataAttributes);
      a->put_DataTime(45000.0 + i / 1440.0);
      a->put_EventId(i + 1);
      list->Add(a.get());
    }
  }
  HRESULT GetMeasurements(REFIID riid, void** ppList) override { return list->QueryInterface(riid, ppList); }
  HRESULT GetSignalState(LONG* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
  HRESULT GetOrbit(LONG, REFIID, void** pp) override { return pp ? (*pp = nullptr, E_FAIL) : E_POINTER; }
};

// The point: its access object.
class BenchPoint final : public qx::ComObject<BenchPoint, IObjectInterface> {
 public:
  qx::ComPtr<BenchDao> dao = qx::makeObject<BenchDao>();
  HRESULT GetObjectInterface(REFCLSID, REFIID riid, void** ppv) override { return dao->QueryInterface(riid, ppv); }
};

// A two-channel point below machine and model element.
struct BenchTree {
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  std::vector<qx::ComPtr<IUnknown>> keep;
  qx::ComPtr<BenchPoint> pointObject = qx::makeObject<BenchPoint>();
  OBJID point{};

  explicit BenchTree(LONG inspections) {
    pointObject->dao->fill(inspections);
    container->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(qx::makeObject<qxbench::BenchRefData>().get()));
    const OBJID machine = container->add(container->root(), u"M1", CLSID_MachineNode);
    auto machineProps = qx::fakes::FakeUserPropStorage::create();
    container->setInstance(machine, static_cast<IUserPropStorage*>(machineProps.get()));
    keep.push_back(qx::ComPtr<IUnknown>(static_cast<IUserPropStorage*>(machineProps.get())));
    const OBJID element = container->add(machine, u"Element", CLSID_ElemModelNode);
    container->setLinkSource(element, element);
    auto elementProps = qx::fakes::FakeUserPropStorage::create();
    container->setInstance(element, static_cast<IUserPropStorage*>(elementProps.get()));
    keep.push_back(qx::ComPtr<IUnknown>(static_cast<IUserPropStorage*>(elementProps.get())));
    point = container->add(element, u"Orbit", CLSID_MultiChanelPointNode);
    container->setInstance(point, static_cast<IObjectInterface*>(pointObject.get()));
  }
  ~BenchTree() { container->setGlobal(CLSID_RefData, nullptr); }
};

void BM_LoadInspections(benchmark::State& state) {
  qxbench::runInspectionListBench<BenchTree>(
      state, "ShaftPathView", "Zelt_OVO", shaftpath::kOrderValue, [](BenchTree& tree, int expected) {
        return qxbench::timePageLoad<shaftpath::TOrbitViewer>(
            shaftpath::classTable()[0], tree.container.get(), &tree.point, expected,
            [](shaftpath::TOrbitViewer* viewer) {
              return viewer->Control() ? viewer->Form()->lvDataList->topLevelItemCount() : -1;
            });
      });
}
BENCHMARK(BM_LoadInspections)->Unit(benchmark::kMillisecond);

}  // namespace
