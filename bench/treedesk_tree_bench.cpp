// The container tree against the fake container:
// - a batch of 1,000 creation events under one loaded parent, against loading the same 1,000
//   children afresh (the batch should stay within 3x of the load);
// - showing the tree of a container of 100 objects against one of 100,000 (two levels are
//   loaded, the rest on expansion: both should cost about the same).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <map>
#include <string>

#include "benchsupport.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/text.h"
#include "qxfwui/basemodule.h"
#include "stree.h"

namespace {

namespace cls = treedesk::cls;

// Gives the same fixed answers for any class: no icons, image index 1 and one viewer. The tree
// reaches it through BenchFrame::QueryObject, and no lookup work of its own blurs the timings.
class BenchClassesInfo final : public qx::ComObject<BenchClassesInfo, IClassesInfo> {
 public:
  LPCWSTR GetClassName(REFCLSID) override { return u""; }
  const CLSID* FindClassByName(LPCWSTR) override { return nullptr; }
  HICON LoadClassIcon(REFCLSID, LONG) override { return nullptr; }
  LPCWSTR GetClassIconLocation(REFCLSID) override { return u""; }
  HICON LoadIconFromLocation(LPCWSTR, LONG) override { return nullptr; }
  HIMAGELIST GetImageList(LONG) override { return nullptr; }
  LONG GetClassImageIndex(REFCLSID, LONG) override { return 1; }
  LONG GetLocationImageIndex(LPCWSTR, LONG) override { return -1; }
  LONG AddIcon(HICON, LONG) override { return 0; }
  HRESULT EnumClassViewers(REFCLSID, DWORD, const GUID*, GUID_BUFFER_tag* out) override {
    out->nCount = 1;
    // Allocated with the COM task allocator, as COM expects for memory that a callee hands to its
    // caller.
    out->aGuids = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    out->aGuids[0] = cls::kTreePlant;
    return S_OK;
  }
  HRESULT EnumCategories(GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  // Succeeds with an empty list, unlike the two enumerations that answer E_NOTIMPL. With a count
  // of 0 and a null array the caller has nothing to free.
  HRESULT EnumCategoryClasses(REFGUID, GUID_BUFFER_tag* out) override {
    *out = {0, nullptr};
    return S_OK;
  }
  HRESULT EnumViewers(DWORD, const GUID*, GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  LPCWSTR GetClassDisplayName(REFCLSID) override { return u"Object"; }
};

// The frame takes all events with S_OK and does nothing with them, so the measured time belongs to
// the tree and the container.
class BenchFrame final : public qx::ComObject<BenchFrame, IEditObjectFrame, IEventHandler, IUserEventHandler> {
 public:
  qx::ComPtr<BenchClassesInfo> info = qx::makeObject<BenchClassesInfo>();
  // Serves the class information only. The output is cleared first, so a request for another
  // service leaves null behind along with E_NOINTERFACE.
  HRESULT QueryObject(REFGUID service, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    return service == SID_ClassesInfo ? info->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  HRESULT FindPanelObject(LPCWSTR, REFIID, void**) override { return E_FAIL; }
  HRESULT FindPanelControl(LPCWSTR, QWidget** pp, DWORD) override {
    *pp = nullptr;
    return E_FAIL;
  }
  HRESULT EvDataChanged(IUnknown*, DWORD, IUnknown*) override { return S_OK; }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  HRESULT OnEvent(IUnknown*, LONG, LONG) override { return S_OK; }
};

// Shared base of the benchmarks: the container and the frame are held by smart pointers, while the
// tree is a raw pointer released by hand in the destructor.
struct TreeBench {
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  qx::ComPtr<BenchFrame> frame = qx::makeObject<BenchFrame>();
  treedesk::TZELTSimpleContainerTree* tree = nullptr;
  OBJID plants{};

  TreeBench() { plants = container->add(container->root(), u"Plants", cls::kPlantsRoot); }
  // Objects should be added to the container before this call, because the closing F_EO_UPDATE
  // command already loads the tree from it. The variant is set before Init(), and the frame before
  // the control is made and the container bound. A false result can leave a half-opened tree,
  // which the destructor still takes down.
  bool open() {
    tree = new treedesk::TZELTSimpleContainerTree();
    tree->SetVariant(treedesk::TreeKind::Plant);
    if (FAILED(tree->Init())) return false;
    tree->SetFrame(frame.get(), FALSE);
    QWidget* control = nullptr;
    if (FAILED(tree->GetControl(&control, 0))) return false;
    const OBJID root = container->root();
    return SUCCEEDED(tree->BindToObject(container.get(), &root, 0)) && SUCCEEDED(tree->Command(F_EO_UPDATE));
  }
  // Unbinds and detaches the frame before giving up the tree's reference. The container and frame
  // members are destroyed only after this body, so both still exist while the tree lets go of
  // them.
  ~TreeBench() {
    if (!tree) return;
    tree->UnbindFromObject();
    tree->SetFrame(nullptr, FALSE);
    tree->NondelegatingRelease();
  }
};

// Registers both libraries once per process and stops at the first that fails. The result is
// remembered, so every benchmark is then skipped with the same error.
bool benchSetUp(benchmark::State& state) {
  qxbench::offscreenApp<QApplication>("treedesk_tree_bench");
  static bool registered = [] {
    qxbench::benchHome("treedesk_tree");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (const char* lib : {"qxeditctl", "ZeltValueObjects"})
      if (!qxbench::registerComponent(lib)) return false;
    return true;
  }();
  if (!registered) state.SkipWithError("component registration failed");
  return registered;
}

std::u16string nameOf(int i) { return u"Object " + qx::toUtf16(std::to_string(i)); }

// One shop of n machines; the shop's node is loaded and expanded, then emptied, so that every
// iteration adds all n machines again.
struct ShopBench : TreeBench {
  OBJID plant{}, shop{};
  // Kept in creation order so that an event can be sent for each machine, and as the expected
  // number of child nodes.
  std::vector<OBJID> machines;
  explicit ShopBench(int n) {
    plant = container->add(plants, u"Plant", cls::kPlant);
    shop = container->add(plant, u"Shop", cls::kMachineShop);
    for (int i = 0; i < n; ++i) machines.push_back(container->add(shop, nameOf(i), cls::kMachine));
  }
  // Looks the node up by id on each call instead of keeping a pointer. It gives null while the
  // shop is not loaded, which ready() checks for.
  treedesk::TTreeNode* shopNode() const { return tree->FindNode(shop); }
  bool ready() {
    if (!open()) return false;
    // The plant is expanded first so that the shop's node is there to be found; expanding the shop
    // then loads its machines.
    tree->Expand(tree->FindNode(plant));
    tree->Expand(shopNode());
    return shopNode() != nullptr;
  }
};

void CreationEventBatch(benchmark::State& state) {
  if (!benchSetUp(state)) return;
  ShopBench b(static_cast<int>(state.range(0)));
  if (!b.ready()) {
    state.SkipWithError("tree not shown");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Only the tree's nodes go; the machines stay in the container, so each pass starts from the
    // same empty shop.
    b.tree->model()->removeChildren(b.shopNode());
    // Events are held before the first notify, so none reaches the tree while the timer is paused.
    // Releasing them under the running timer delivers the whole batch.
    b.container->holdEvents();
    for (const OBJID& m : b.machines) b.container->notify(m, 0x1000);
    state.ResumeTiming();
    b.container->releaseEvents();
  }
  // Compares exact counts, so both a lost event and a machine added twice fail the run: 1,000
  // machines must give 1,000 child nodes.
  if (b.shopNode()->children.size() != b.machines.size()) state.SkipWithError("not every machine was added");
}
BENCHMARK(CreationEventBatch)->Arg(1000)->Unit(benchmark::kMillisecond);

void LoadChildrenAfresh(benchmark::State& state) {
  if (!benchSetUp(state)) return;
  ShopBench b(static_cast<int>(state.range(0)));
  if (!b.ready()) {
    state.SkipWithError("tree not shown");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    b.tree->model()->removeChildren(b.shopNode());
    state.ResumeTiming();
    // Starts from the same emptied shop as the event batch and adds the same machines, so the two
    // times can be compared directly.
    b.tree->LoadChildren(b.shopNode(), b.shop, 1);
  }
  if (b.shopNode()->children.size() != b.machines.size()) state.SkipWithError("not every machine was added");
}
BENCHMARK(LoadChildrenAfresh)->Arg(1000)->Unit(benchmark::kMillisecond);

// Ten plants of ten shops; the machines (none for 100 objects) are spread over the shops.
void ShowTree(benchmark::State& state) {
  if (!benchSetUp(state)) return;
  const int objects = static_cast<int>(state.range(0));
  TreeBench b;
  int made = 0;
  std::vector<OBJID> shops;
  // Each plant uses up ten objects, itself and nine shops. Ten plants therefore take exactly 100,
  // which leaves no machines in the small case.
  for (int p = 0; p < 10 && made < objects; ++p) {
    const OBJID plant = b.container->add(b.plants, nameOf(made++), cls::kPlant);
    for (int s = 0; s < 9 && made < objects; ++s) shops.push_back(b.container->add(plant, nameOf(made++), cls::kMachineShop));
  }
  // Deals the remaining objects out in turn: of 100,000 objects 99,900 are left, so each of the 90
  // shops gets 1,110 machines. The shop list can be empty only when the objects have run out
  // already, and then the remainder is not computed.
  for (size_t i = 0; made < objects; ++i) b.container->add(shops[i % shops.size()], nameOf(made++), cls::kMachine);
  if (!b.open()) {
    state.SkipWithError("tree not shown");
    return;
  }
  // open() has already run this command once, so each pass measures updating a tree that is
  // already shown.
  for (auto _ : state) b.tree->Command(F_EO_UPDATE);
  // Reported so that the number of loaded nodes can be compared between the two container sizes.
  state.counters["nodes"] = static_cast<double>(b.tree->model()->count());
}
BENCHMARK(ShowTree)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
