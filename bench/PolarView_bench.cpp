// The Nyquist point viewer's band selection.
//
// BM_SelectBand: selecting a band whose access object hands out 2,000 measure
// tracks against one with 200, on the page over the real amplitude-phase
// control (offscreen): the parameter block, the tracks fetched, each added, one
// Commit. Goal: at most 12 times the time of 200 measures, printed as "ratio"
// (no work that grows faster than the number of measures).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>
#include <chrono>
#include <vector>

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "benchsupport.h"
#include "polarviewer.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/userprops.h"
#include "qx/oleauto.h"
#include "qx/ui/messagebox.h"
#include "qxbasecf/userprop.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/scalars.h"

namespace {

using Clock = std::chrono::steady_clock;

using qxbench::make;

// Feeds the real viewer page from small fake objects and times its band selection handler on a
// short and a long list. The page is bound to a band set whose parent point hands out BenchDao,
// which in turn supplies the band list and the tracks of each band. All tracks are made before the
// clock starts, so the times cover the page's work and not the making of data. A null list is
// returned as it is, with the loop skipped.
qx::ComPtr<IZeltCommon_ObjectRefArray> makeTracks(LONG n) {
  auto list = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  for (LONG i = 0; i < n && list; ++i) {
    auto records = make<IZeltDict_TrackRecords>(CLSID_TrackRecords);
    // Only the third value differs between tracks: track 0 gets 10 and track 1999 gets 2009, so no
    // two tracks of a list hold the same record.
    const TrackRecord_tag record{1.0f, 45.0f, 10.0f + static_cast<float>(i)};
    records->Add(&record);
    auto attributes = make<IZeltDict_DataAttributes>(CLSID_DataAttributes);
    auto track = make<IZeltDict_TrackData>(CLSID_TrackData);
    track->put_ID(i);
    // The queried interface is a temporary that lives until the call returns, which is long enough
    // for the pointer passed here.
    track->put_Attributes(attributes.query<IDispatch>().get());
    track->put_Records(records.query<IDispatch>().get());
    list->Add(track.get());
  }
  return list;
}

// The point's Nyquist access object: two bands, the first with 200 tracks, the
// second with 2,000.
class BenchDao final : public qx::ComObject<BenchDao, IQXPL_PolarView_DAO> {
 public:
  // Runs parallel to the tracks array below: the first key stands for the list of 200 and the
  // second for the list of 2,000.
  std::vector<OBJID> keys{OBJID{{0x100, 1, 1, {}}, 1}, OBJID{{0x200, 2, 2, {}}, 2}};
  qx::ComPtr<IZeltCommon_ObjectRefArray> tracks[2] = {makeTracks(200), makeTracks(2000)};

  // Fills both lists in the order of keys, so entry i of the properties belongs to entry i of the
  // ids. Nothing is handed out if either list cannot be made.
  HRESULT GetBandParams(IObjidArray **ppBands, REFIID riid, void **ppProps) override {
    auto ids = make<IObjidArray>(CLSID_ObjidArray);
    auto props = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
    if (!ids || !props) return E_FAIL;
    for (const OBJID &k : keys) {
      ids->Add(&k);
      auto band = make<IZeltDict_BandProp>(CLSID_BandProp);
      band->put_Description(make<IZeltDict_Description>(CLSID_Description).get());
      props->Add(band.get());
    }
    *ppBands = ids.detach();
    // The caller gets a reference of its own from the query, while the local one goes away on
    // return. The id list above is handed over by detaching it instead.
    return props->QueryInterface(riid, ppProps);
  }
  // Compares with the first key only, so any other id gets the 2,000 tracks. The same list is
  // handed out each time with a new reference.
  HRESULT GetBandTracks(OBJID band, REFIID riid, void **ppTracks) override {
    return tracks[band == keys[0] ? 0 : 1]->QueryInterface(riid, ppTracks);
  }
};

// Answers a request for any class with the one access object; the class id is ignored and only the
// interface id decides whether the query succeeds.
class BenchPoint final : public qx::ComObject<BenchPoint, IObjectInterface> {
 public:
  qx::ComPtr<BenchDao> dao = qx::makeObject<BenchDao>();
  HRESULT GetObjectInterface(REFCLSID, REFIID riid, void **ppv) override { return dao->QueryInterface(riid, ppv); }
};

void BM_SelectBand(benchmark::State &state) {
  qxbench::benchHome("PolarView");
  // The application object must exist before any widget is made, and the page below creates some.
  qxbench::offscreenApp<QApplication>("PolarView_bench");
  // Static because the library may call this function several times while it looks for a suitable
  // iteration count; registration then runs once per process. The chain stops at the first
  // component that fails.
  static const bool registered = qxbench::registerComponent("ZeltValueObjects") &&
                                 qxbench::registerComponent("ZeltDict_DomainObjects") &&
                                 qxbench::registerComponent("qxdatcls") && qxbench::registerComponent("Zelt_TVO") &&
                                 qxbench::registerComponent("ArvRegistry");
  if (!registered) {
    state.SkipWithError("components not registered");
    return;
  }
  // A failure report never waits for a user.
  qx::ui::setMessageBoxAutoAnswer([](const qx::ui::MessageBoxOptions &o) {
    // The details go to stderr, so a failure can still be read when no dialog is shown.
    fprintf(stderr, "%s\n", QString::fromStdU16String(o.details).toUtf8().constData());
    return IDOK;
  });
  auto container = qx::fakes::FakeContainer::create();
  const OBJID element = container->add(container->root(), u"Element", CLSID_ElemModelNode);
  container->setLinkSource(element, element);
  auto props = qx::fakes::FakeUserPropStorage::create();
  container->setInstance(element, props.get());
  const OBJID point = container->add(element, u"P1", CLSID_PointNode);
  auto pointObject = qx::makeObject<BenchPoint>();
  container->setInstance(point, static_cast<IObjectInterface *>(pointObject.get()));
  const OBJID bands = container->add(point, u"Bands", CLSID_CalcBandsSet);

  TUnknown *object = nullptr;
  qx::ComPtr<IUnknown> page;
  // The order matters: Init runs only if the creation succeeded and object has been set.
  if (FAILED(polarview::classTable()[0].pfnCreate(nullptr, &object)) || FAILED(object->Init())) {
    state.SkipWithError("no page");
    return;
  }
  // Takes a counted reference for the rest of the function before the creation reference is
  // dropped in the next line. The raw pointers object and viewer stay valid only as long as page
  // holds it.
  object->NondelegatingQueryInterface(IID_IUnknown, page.put_void());
  object->NondelegatingRelease();
  // An unchecked cast, which relies on the first entry of the class table making exactly this
  // type.
  auto *viewer = static_cast<polarview::TPolarViewer_Point *>(object);
  // Evaluated from left to right: the page is bound before it loads, and the control is asked for
  // only after a successful load.
  if (viewer->BindToObject(container.get(), &bands, 0) != S_OK || FAILED(viewer->LoadData()) || !viewer->Control()) {
    state.SkipWithError("the page did not load");
    return;
  }
  QTreeWidget *list = viewer->Form()->ListViewBands;
  double small = 0, large = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // From the second round on, the page still shows the 2,000 measures of the round before, so
    // the time of the small band also covers replacing them.
    viewer->OnBandSelectItem(list->topLevelItem(0), true);
    const auto t1 = Clock::now();
    viewer->OnBandSelectItem(list->topLevelItem(1), true);
    const auto t2 = Clock::now();
    // Read after the last clock reading, so it costs no measured time. Exactly 2,000, and not
    // 2,200, shows that the second band's tracks replaced those of the first.
    if (viewer->MeasureCount() != 2000) state.SkipWithError("measures missing");
    small += std::chrono::duration<double>(t1 - t0).count();
    large += std::chrono::duration<double>(t2 - t1).count();
  }
  // Ten times the tracks gives about 10 if the work is linear; the check avoids dividing by zero
  // when no round was timed.
  state.counters["ratio"] = small > 0 ? large / small : 0;
  viewer->UnbindFromObject();
}
BENCHMARK(BM_SelectBand)->Unit(benchmark::kMillisecond);

}  // namespace
