// The signal page's inspection list.
//
// BM_LoadInspections: loading the waveform page of a point whose access object
// hands out 10,000 inspections against one with 1,000, the list in ascending
// order (each newer inspection inserted above the others), on the page over the
// real signal view control (offscreen): the list filled, the control created and
// given its tree, the first inspection selected. Goal: at most 12 times the time
// of 1,000 inspections, printed as "ratio" (no quadratic inserts).
#include <benchmark/benchmark.h>

#include <QTreeWidget>

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "benchsupport.h"
#include "inspectionlistbench.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/userprops.h"
#include "qxclass/qxclass.h"
#include "qxdao/testing/fakestorage.h"
#include "qxdao/testing/refdata.h"
#include "qxdao/wavescope.h"
#include "qxdbobj/dbservices.h"
#include "signalviewer.h"

namespace {


using qxbench::make;

// The point's signal list access object: n inspections a minute apart, newest first.
class BenchDao final : public qx::ComObject<BenchDao, IQXPL_SgnView_PointInspSignalListDAO> {
 public:
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  // Counts down so that the newest comes first: n = 3 gives the event ids 3, 2, 1. If the array
  // could not be created, the loop does not start and list stays null.
  void fill(LONG n) {
    list = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
    for (LONG i = n; i-- > 0 && list;) {
      auto a = make<IZeltDict_DataAttributes>(CLSID_DataAttributes);
      // The time counts in days, so 1/1440 is one minute; 10,000 inspections span 9,999 minutes,
      // just under seven days.
      a->put_DataTime(45000.0 + i / 1440.0);
      a->put_EventId(i + 1);
      list->Add(a.get());
    }
  }
  HRESULT GetPointData(REFIID, void** ppMachine, REFIID, void** ppElement, REFIID, void** ppPoint,
                       IDispatch** ppSignal, REFIID, void** ppRunSpeeds, REFIID, void** ppBands, REFIID riid,
                       void** ppList) override {
    // The outputs this object has nothing for are set to null, so the caller never reads or
    // releases a stray pointer. Only the list is delivered, and fill must have run before, because
    // list is used without a check.
    for (void** p : {ppMachine, ppElement, ppPoint, ppRunSpeeds, ppBands})
      if (p) *p = nullptr;
    if (ppSignal) *ppSignal = nullptr;
    return list->QueryInterface(riid, ppList);
  }
  HRESULT GetSignals(IIntArray*, REFIID riid, void** pp) override {
    // The array is empty, so selecting an inspection brings no wave data into the timing. The
    // reference taken by QueryInterface keeps it alive for the caller after the temporary is gone.
    return make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray)->QueryInterface(riid, pp);
  }
  HRESULT GetSignalState(LONG* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
  HRESULT SetRunSpeed(LONG, LONG, float) override { return S_OK; }
};

// The point: its property object and its access object.
class BenchPoint final : public qx::ComObject<BenchPoint, IDataStorage, IObjectInterface> {
 public:
  qx::ComPtr<BenchDao> dao = qx::makeObject<BenchDao>();
  qx::ComPtr<IZeltDict_PointProp> props = make<IZeltDict_PointProp>(CLSID_PointProp);
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return props->QueryInterface(riid, ppv); }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  // The class id is ignored: whichever access object is asked for, the answer is dao, as long as
  // it supports riid.
  HRESULT GetObjectInterface(REFCLSID, REFIID riid, void** ppv) override { return dao->QueryInterface(riid, ppv); }
};

// A point below shop, machine and model element, its waveform below it.
struct BenchTree {
  // The members are initialized in this order before the constructor body runs, so the body can
  // use container and pointObject at once.
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  std::vector<qx::ComPtr<IUnknown>> keep;
  qx::ComPtr<BenchPoint> pointObject = qx::makeObject<BenchPoint>();
  OBJID point{};

  explicit BenchTree(LONG inspections) {
    // Filled before the point is put into the tree, so a page never meets a null list.
    pointObject->dao->fill(inspections);
    container->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(qx::makeObject<qxbench::BenchRefData>().get()));
    const OBJID shop = container->add(container->root(), u"Shop", CLSID_SegmentNode);
    storage(shop)->setTemplate(IID_IZeltDict_SegmentProp, held(make<IZeltDict_SegmentProp>(CLSID_SegmentProp)));
    const OBJID machine = container->add(shop, u"M1", CLSID_MachineNode);
    auto machineStorage = storage(machine);
    machineStorage->setTemplate(IID_IZeltDict_MachineProp, held(make<IZeltDict_MachineProp>(CLSID_MachineProp)));
    auto machineProps = qx::fakes::FakeUserPropStorage::create();
    machineStorage->setUserProps(machineProps.get());
    keep.push_back(qx::ComPtr<IUnknown>(static_cast<IUserPropStorage*>(machineProps.get())));
    const OBJID element = container->add(machine, u"Element", CLSID_ElemModelNode);
    container->setLinkSource(element, element);
    auto elementProps = qx::fakes::FakeUserPropStorage::create();
    container->setInstance(element, static_cast<IUserPropStorage*>(elementProps.get()));
    keep.push_back(qx::ComPtr<IUnknown>(static_cast<IUserPropStorage*>(elementProps.get())));
    point = container->add(element, u"P1", CLSID_PointNode);
    // BenchPoint derives from two interfaces, so a plain conversion to IUnknown would be
    // ambiguous; the cast picks one of them.
    container->setInstance(point, static_cast<IDataStorage*>(pointObject.get()));
    const OBJID wave = container->add(point, u"Wave", CLSID_RetentionWave);
    storage(wave)->setTemplate(IID_IZeltDict_WaveProp2, held(make<IZeltDict_WaveProp2>(CLSID_WaveProp)));
  }
  // The global is withdrawn while the container still exists, as the members are destroyed only
  // after this body.
  ~BenchTree() { container->setGlobal(CLSID_RefData, nullptr); }

  qx::ComPtr<qx::dao::testing::FakeDataStorage> storage(const OBJID& id) {
    auto s = qx::dao::testing::FakeDataStorage::create(container.get(), id);
    container->setInstance(id, s->unknown());
    keep.push_back(qx::ComPtr<IUnknown>(s->unknown()));
    return s;
  }
  template <class I>
  IUnknown* held(const qx::ComPtr<I>& p) {
    // The reference in keep outlives the caller's temporary, so the bare pointer returned stays
    // valid for the life of the tree.
    keep.push_back(qx::ComPtr<IUnknown>(p.get()));
    return p.get();
  }
};

void BM_LoadInspections(benchmark::State& state) {
  qxbench::runInspectionListBench<BenchTree>(
      state, "WaveScope", "Zelt_SVO", wavescope::kOrderValue, [](BenchTree& tree, int expected) {
        const tagFactoryData* row = nullptr;
        // The page is built from its row in the class table, found by class id. Without such a row
        // the lambda returns -1.0, which cannot be a measured time.
        for (const tagFactoryData& r : wavescope::classTable())
          if (*r.pClsid == CLSID_SignalViewer_Wave) row = &r;
        if (!row) return -1.0;
        return qxbench::timePageLoad<wavescope::TSignalViewer>(
            *row, tree.container.get(), &tree.point, expected, [](wavescope::TSignalViewer* viewer) {
              // Reports how many inspections reached the list, to be held against expected. A
              // viewer without a form gives -1, which no real item count can equal.
              return viewer->Form() ? viewer->Form()->lvSignals->topLevelItemCount() : -1;
            });
      });
}
BENCHMARK(BM_LoadInspections)->Unit(benchmark::kMillisecond);

}  // namespace
