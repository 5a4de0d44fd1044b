// The report source of a plant with 500 segments resolved (the stored source read, the report
// database opened, the plant and every segment mapped by its path), against 1,000 FindByPath
// calls of the same paths on the same report database. Goal: a ratio of at most 3, printed as
// the counter "ratio".
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdio>

#include "benchsupport.h"
#include "qx/fakes/container.h"
#include "qxbasecf/userprop.h"
#include "qxclass/classids.h"
#include "viewer.h"

namespace {

using Clock = std::chrono::steady_clock;
// The lookup side walks all paths twice, and 2 x 500 gives the 1,000 calls of the goal. The
// printed text spells out 1,000, so a change here must change that text too.
constexpr int kSegments = 500;

void setUp() {
  static bool done = [] {
    qxbench::offscreenApp<QApplication>("FindingsRepViewer_bench");
    return true;
  }();
  (void)done;
}

// The stored source as a value object, which PlantProps hands out. GetDescription returns a
// pointer into the member text, not a copy, so it is good only while this object lives and text is
// left alone.
class StoredSource final : public qx::ComObject<StoredSource, IIntEnum> {
 public:
  ULONG GetValue() override { return 0; }
  HRESULT SetValue(ULONG) override { return S_OK; }
  LPWSTR GetDescription() override { return reinterpret_cast<LPWSTR>(text.data()); }
  HRESULT SetDescription(LPWSTR) override { return S_OK; }
  std::u16string text = u"srv\r\nArchive\r\n0\r\n";
};

// Answers a request for CLSID_IntEnum with the stored source, whatever the two DWORD arguments
// are, and any other class with STG_E_FILENOTFOUND, the storage code for something absent.
class PlantProps final : public qx::ComObject<PlantProps, IUserPropStorage> {
 public:
  HRESULT GetUserProp(DWORD, DWORD, REFCLSID clsid, REFIID riid, void** ppv) override {
    if (clsid != CLSID_IntEnum) return STG_E_FILENOTFOUND;
    return source->QueryInterface(riid, ppv);
  }
  HRESULT SetUserProp(DWORD, DWORD, REFCLSID, IUnknown*) override { return E_NOTIMPL; }
  qx::ComPtr<StoredSource> source = qx::makeObject<StoredSource>();
};

// Stands in for the manager of report databases. OpenContainer ignores the name it is given and
// hands out db, so db has to be set before the viewer resolves anything.
class Manager final : public qx::ComObject<Manager, IContainerManager, IContainerManager2> {
 public:
  HRESULT CreateContainer(LPCWSTR, IObjectContainer**) override { return E_NOTIMPL; }
  HRESULT DeleteContainer(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT EnumContainers(DWORD*, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT Reserved1() override { return S_OK; }
  HRESULT Reserved2() override { return S_OK; }
  HRESULT OpenContainer(LPCWSTR, IObjectContainer** out) override {
    return db->QueryInterface(IID_IObjectContainer, reinterpret_cast<void**>(out));
  }
  HRESULT CloseContainer(IObjectContainer*) override { return S_OK; }
  qx::ComPtr<qx::fakes::FakeContainer> db;
};

// Builds two trees with the same plant and segment names, one as the working database and one as
// the report database, so that each segment has a counterpart to be found by path.
void BM_ResolveRatio(benchmark::State& state) {
  setUp();
  auto work = qx::fakes::FakeContainer::create(u"Work");
  auto manager = qx::makeObject<Manager>();
  manager->db = qx::fakes::FakeContainer::create(u"Archive");
  // Both containers need the class names, since the paths below select the plant by its class
  // name, as in (Plant:*)\Цех 7.
  for (auto* c : {work.get(), manager->db.get()}) {
    c->setClassName(CLSID_PlantNode, u"Plant");
    c->setClassName(CLSID_SegmentNode, u"Segment");
  }
  const OBJID plant = work->add(work->root(), u"КС-1", CLSID_PlantNode);
  work->setInstance(plant, qx::makeObject<PlantProps>().get());
  const OBJID dbPlants = manager->db->add(manager->db->root(), u"Plants", CLSID_PlantRootNode);
  const OBJID dbPlant = manager->db->add(dbPlants, u"КС-1", CLSID_PlantNode);
  std::vector<std::u16string> paths;
  for (int i = 0; i < kSegments; ++i) {
    const std::u16string name = u"Цех " + QString::number(i).toStdU16String();
    work->add(plant, name, CLSID_SegmentNode);
    manager->db->add(dbPlant, name, CLSID_SegmentNode);
    paths.push_back(u"(Plant:*)\\" + name);
  }
  TUnknown* obj = nullptr;
  findingsrepviewer::classTable()[0].pfnCreate(nullptr, &obj);
  obj->Init();
  qx::ComPtr<IUnknown> page;
  // The reference held by page is taken before the one from creation is released. The other way
  // round, the object could go away in between.
  obj->NondelegatingQueryInterface(IID_IUnknown, page.put_void());
  obj->NondelegatingRelease();
  // The cast is unchecked and relies on entry 0 of the class table creating this very class.
  auto* viewer = static_cast<findingsrepviewer::TDiagnostReportViewer*>(obj);
  viewer->BindToObject(work.get(), &plant, 0);
  // The lambda holds manager by reference, so it may be called only while this function runs. It
  // must be in place before the first ResolveSource, which is to reach the fake database through
  // it.
  viewer->CreateManager = [&](const std::u16string&, IContainerManager** out) {
    return manager->QueryInterface(IID_IContainerManager, reinterpret_cast<void**>(out));
  };
  Clock::duration resolve{}, lookups{};
  size_t mapped = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    viewer->ResolveSource(plant, plant);
    auto t1 = Clock::now();
    for (int k = 0; k < 2; ++k)
      for (const auto& p : paths) {
        OBJID found{};
        // The search starts at the plant of the report database.
        manager->db->FindByPath(reinterpret_cast<LPCWSTR>(p.c_str()), &dbPlant, &found, nullptr);
        benchmark::DoNotOptimize(found);
      }
    auto t2 = Clock::now();
    resolve += t1 - t0;
    lookups += t2 - t1;
    mapped = viewer->Source().segments.size();
  }
  viewer->UnbindFromObject();
  // A ratio of the times summed over the five iterations, or 0 if the clock saw no time pass in
  // the lookups.
  const double ratio = lookups.count() ? static_cast<double>(resolve.count()) / static_cast<double>(lookups.count()) : 0;
  state.counters["ratio"] = ratio;
  std::printf("Report source of %d segments: %.2f times 1,000 FindByPath calls (goal: at most 3); %zu mapped\n",
              kSegments, ratio, mapped);
}
// The time the library reports covers both the resolving and the lookups; only the counter
// compares them.
BENCHMARK(BM_ResolveRatio)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
