// The trend pages at size: the point's trend page loaded for a point of 32 bands x 100,000
// samples (binding, the trends source, the preparation, the chart made and initialised, the
// family loaded, the page unbound) against the preparation of the same trends plus loadFamily
// into a chart made once (goal: within 1.5x, same run).
#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ValueObjects/ValueObjects.h"
#include "qx/fakes/container.h"
#include "qx/module.h"
#include "qx/paths.h"
#include "qxdao/curveview.h"
#include "qxdao/testing/fakestorage.h"
#include "qxdao/testing/refdata.h"
#include "qxfw/registry.h"
#include "qxfwui/olecontainer.h"
#include "trendfakes.h"
#include "trendviewer.h"

namespace {

using namespace curvetest;

// Compares loading a complete trend page with the core of that work, preparing the same trends and
// loading them into a chart that already exists. Both cases read the same kind of Point fixture,
// whose container answers reference data queries through Units. The page case creates, binds,
// loads, checks and unbinds a new page in every iteration. The other makes and initialises its
// chart before the loop and finalises it after. Each calls setUpOnce first, since the classes must
// be registered and the application must exist.
constexpr int kSamples = 100000;
constexpr int kBands = 32;

bool setUpOnce() {
  static const bool ok = [] {
    qxbench::benchHome("curveviewviewer");
    // Qt needs a QApplication before any widget is made, and both the page's form and the chart's
    // host come later.
    qxbench::offscreenApp<QApplication>("CurveViewViewer_bench");
    const std::filesystem::path lib = qx::installDir() / "lib";
    std::string command = (qx::installDir() / "bin" / "qxregsvr").string() + " -s " + (lib / "libqxbasecf.so").string();
    for (const char* c : {"ZeltValueObjects", "ValueObjects", "ZeltDict_DomainObjects", "qxdatcls", "QX_CurveViewDO",
                          "ZeltErrorInfo", "TrendSets", "StoreObjectPickerDO", "CurveViewDAO", "CurveView",
                          "ArvRegistry", "CurveViewViewer"})
      command += " " + (lib / "qx" / (std::string(c) + ".so")).string();
    // One run registers all the libraries, so a single exit status decides for both benchmarks,
    // and a failed run is not repeated.
    return std::system((command + " > /dev/null").c_str()) == 0;
  }();
  return ok;
}

// The unit table of the preparation, and the frequency units of the point trends source.
class Units final : public qx::ComObject<Units, IQueryRefData> {
 public:
  qx::ComPtr<AllUnits> all = qx::makeObject<AllUnits>();
  qx::ComPtr<qx::dao::testing::FrequencyRefData> frequency = qx::makeObject<qx::dao::testing::FrequencyRefData>();
  // The container is given one object for CLSID_RefData, so the two sorts of query are told apart
  // here by the filter alone: null goes to the unit table, anything else to the frequency data.
  HRESULT QueryRefData(DWORD language, DWORD mode, IUnknown* filter, REFGUID kind, void** ppv) override {
    return filter ? frequency->QueryRefData(language, mode, filter, kind, ppv)
                  : all->QueryRefData(language, mode, filter, kind, ppv);
  }
};

// A point of a machine with 32 bands of four units, 100,000 samples each.
struct Point {
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  std::vector<qx::ComPtr<Source>> sources;
  std::vector<OBJID> bands;
  qx::ComPtr<qx::dao::testing::FakeDataStorage> point;
  OBJID id{};

  Point() {
    container->setGlobal(CLSID_RefData, qx::makeObject<Units>().get());
    const OBJID machine = container->add(container->root(), u"M1", CLSID_MachineNode);
    id = container->add(machine, u"P1", CLSID_PointNode);
    point = qx::dao::testing::FakeDataStorage::create(container.get(), id);
    // The page is given just the container and the point's id, so the storage is attached to that
    // id for it to be found.
    container->setInstance(id, point->unknown());
    const LONG units[4] = {101, 300, 501, 502};
    for (int b = 0; b < kBands; ++b) {
      const OBJID band = container->add(id, u"b" + std::u16string(1, static_cast<char16_t>(u'A' + b)), CLSID_CalcBand);
      container->setTag(band, static_cast<DWORD>(b + 1));
      // Units repeat every four bands: b = 6 takes units[2] = 501, and each unit serves 8 of the
      // 32.
      auto source = curvetest::unitSource(static_cast<ULONG>(units[b % 4]), kSamples);
      container->setInstance(band, static_cast<IDataStorage*>(source.get()));
      sources.push_back(source);
      bands.push_back(band);
    }
  }
};

void BM_PointPage(benchmark::State& state) {
  if (!setUpOnce()) return state.SkipWithError("components not installed");
  Point p;
  for (auto _ : state) {
    TUnknown* object = nullptr;
    if (curveviewer::classTable()[0].pfnCreate(nullptr, &object) != S_OK) return state.SkipWithError("no page");
    // The cast is unchecked, so entry 0 of the class table has to stay the creator of
    // TTrendViewer_Point.
    auto* page = static_cast<curveviewer::TTrendViewer_Point*>(object);
    page->Init();
    // keep takes its own reference before the one from creation is dropped. From then on it holds
    // the page until the iteration ends, and the raw page pointer is good only that long.
    qx::ComPtr<IUnknown> keep;
    page->NondelegatingQueryInterface(IID_IUnknown, keep.put_void());
    page->NondelegatingRelease();
    page->BindToObject(p.container.get(), &p.id, 0);
    page->LoadData();
    curveviewer::TTrendViewerForm* form = page->TrendForm();
    if (!form || !form->HasControl() || !form->Family())
      return state.SkipWithError("the page shows no chart");
    qx::ComPtr<IUnknown> shown;
    // Asking the chart itself for its family shows that the load reached the control and not just
    // the form. The check is part of the timed work.
    auto chart = form->ChartAs<ITrendsFamily>();
    if (!chart || chart->getFamily(shown.put()) != S_OK || !shown) return state.SkipWithError("the chart holds no family");
    // Unbinding is timed, and so is the release of chart, family and page at the end of the scope.
    page->UnbindFromObject();
  }
  state.SetItemsProcessed(state.iterations() * kBands * kSamples);
}
BENCHMARK(BM_PointPage)->Unit(benchmark::kMillisecond);

// The same trends prepared and loaded into one chart made before.
void BM_PrepareAndLoadAlone(benchmark::State& state) {
  if (!setUpOnce()) return state.SkipWithError("components not installed");
  Point p;
  qx::fwui::TOleContainer host;
  qx::ComPtr<ICurveViewX> chart;
  // The control can be queried only once the host has created it, and the || order guarantees
  // that.
  if (FAILED(host.CreateObject(CLSID_CurveViewX)) || FAILED(host.QueryControl(IID_ICurveViewX, chart.put_void())) ||
      !chart)
    return state.SkipWithError("no chart");
  host.show();
  host.DoVerb(OLEIVERB_SHOW);
  // Showing, activating and initialising the chart happen once, before the first loadFamily, and
  // stay out of the measured time.
  chart->init(nullptr, static_cast<USHORT>(TResLoader().Language()), nullptr, nullptr);
  qx::ComPtr<ITrendsFamily> load;
  // This result is not tested here; the condition below checks load for null together with the
  // preparation.
  chart->QueryInterface(IID_ITrendsFamily, load.put_void());
  qx::ComPtr<IQXPL_RazAdid_TrendSetsPreparation> dao;
  if (FAILED(p.point->GetObjectInterface(CLSID_FamilyDAO, IID_IQXPL_RazAdid_TrendSetsPreparation, dao.put_void())) ||
      !load)
    return state.SkipWithError("no preparation");
  const qx::ComPtr<IZeltCommon_ObjectRefArray> trends = curvetest::sourceList(p.bands);
  for (auto _ : state) {
    qx::ComPtr<IIntArray> tags;
    qx::ComPtr<ITrendSets> family;
    if (dao->PrepareTrendSets(0, u"P1", trends.get(), tags.put(), IID_ITrendSets, family.put_void()) != S_OK)
      return state.SkipWithError("PrepareTrendSets failed");
    // Each pass hands a newly prepared family to the same chart, where the page case has a new
    // chart every time.
    const HRESULT loaded = load->loadFamily(family.get());
    if (loaded != S_OK) return state.SkipWithError(("loadFamily failed " + std::to_string(loaded)).c_str());
  }
  // Runs after the loop, so closing down the chart is not timed, unlike the unbinding in the page
  // case.
  chart->finalize();
  state.SetItemsProcessed(state.iterations() * kBands * kSamples);
}
BENCHMARK(BM_PrepareAndLoadAlone)->Unit(benchmark::kMillisecond);

}  // namespace
