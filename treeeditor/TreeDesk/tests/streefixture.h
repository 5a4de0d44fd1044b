// The container tree against the fake container: the class information that decides which
// classes each variant shows, a recording frame, and a small plant.
#pragma once

#include <QApplication>
#include <QImage>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/screenshot.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxdatcls/templates_point.h"
#include "qx/ui/messagebox.h"
#include "stree.h"

namespace streetest {

namespace cls = treedesk::cls;

// A class the trees do not know (hidden everywhere).
constexpr GUID kOther = {0x5EED1111u, 0x11, 0x11, {1, 2, 3, 4, 5, 6, 7, 8}};

// The class information service: which trees view a class, display names, images, categories.
class TreeClassesInfo final : public qx::ComObject<TreeClassesInfo, IClassesInfo> {
 public:
  // Maps a class to the trees that view it. A class with no entry, such as kOther, has no viewers
  // and so shows in none of the trees.
  std::map<GUID, std::vector<GUID>> viewers;
  std::map<GUID, std::u16string> names;
  std::map<GUID, LONG> images;
  std::map<std::u16string, LONG> locations;
  std::map<GUID, std::vector<GUID>> categories;
  // Counts the EnumClassViewers calls, so a test can tell whether the tree asked again or used
  // what it already had.
  int viewerQueries = 0;
  int iconsAdded = 0;

  TreeClassesInfo() {
    const GUID A = cls::kTreeAnalysis, P = cls::kTreePlant, M = cls::kTreeModel, E = cls::kTreeElement;
    // A class missing from a tree hides only its own node, not the nodes below it. In the plant
    // tree Model (kMachineModel, M only) is skipped and its child Bearing (kElementModel) appears
    // directly under Pump, while P1 (kPoint, A only) does not appear. Tests that need points in
    // the plant tree add kTreePlant to the kPoint entry before open().
    viewers = {{cls::kPlantsRoot, {A, P}},     {cls::kPlant, {A, P}},       {cls::kMachineShop, {A, P}},
               {cls::kDivision, {A, P}},       {cls::kStation, {A, P}},     {cls::kMachine, {A, P}},
               {cls::kElementModel, {A, P, M, E}}, {cls::kPoint, {A}},      {cls::kOutOfRoute, {A, P}},
               {cls::kMultiPoint, {A, P}},     {cls::kDrk210, {A, P}},      {cls::kDrk220, {A, P}},
               {cls::kMachineModel, {M}},      {cls::kMachineModelsRoot, {M}}, {cls::kElementModelsRoot, {E}}};
    // Not every viewed class has a name here. For the others, kStation or kElementModel for
    // instance, GetClassDisplayName returns null, which lets tests meet a class without a display
    // name.
    names = {{cls::kPlantsRoot, u"Plants"}, {cls::kPlant, u"Plant"},   {cls::kMachineShop, u"Machine shop"},
             {cls::kMachine, u"Machine"},   {cls::kPoint, u"Point"},   {cls::kDrk210, u"DRK-210"},
             {cls::kDrk220, u"DRK-220"},    {cls::kMachineModel, u"Machine model"},
             {cls::kMachineModelsRoot, u"Machine models"}, {cls::kDivision, u"Division"}};
    images = {{cls::kPlant, 7}, {cls::kMachine, 9}};
    locations = {{u",ICON_ALARM_0", 40}, {u",ICON_ALARM_1", 41}, {u",ICON_ALARM_SHORT_0", 42},
                 {u",ICON_ALARM_SHORT_1", 43}, {u"pics,PUMP", 55}};
    // The create menu tests depend on kDrk210 being a data source: its item is switched off for a
    // machine without a usable model, while items outside this category are not tied to the device
    // type.
    categories = {{cls::kCatStructureNode, {cls::kPlant, cls::kMachineShop, cls::kMachine, cls::kMachineModel}},
                  {cls::kCatDataSource, {cls::kDrk210, cls::kPcx25}}};
  }
  LPCWSTR GetClassName(REFCLSID) override { return u""; }
  const CLSID* FindClassByName(LPCWSTR) override { return nullptr; }
  HICON LoadClassIcon(REFCLSID, LONG) override { return nullptr; }
  LPCWSTR GetClassIconLocation(REFCLSID) override { return u""; }
  HICON LoadIconFromLocation(LPCWSTR, LONG) override { return nullptr; }
  HIMAGELIST GetImageList(LONG) override { return nullptr; }
  LONG GetClassImageIndex(REFCLSID c, LONG) override {
    auto it = images.find(c);
    return it == images.end() ? -1 : it->second;
  }
  LONG GetLocationImageIndex(LPCWSTR loc, LONG) override {
    // A null location is looked up as the empty string, which has no entry here, so it gives -1
    // like an unknown one.
    auto it = locations.find(loc ? loc : u"");
    return it == locations.end() ? -1 : it->second;
  }
  // Gives 100, 101, 102 and so on, above the indices in the two tables, so an added icon cannot be
  // confused with a class or location image.
  LONG AddIcon(HICON, LONG) override { return 100 + iconsAdded++; }
  HRESULT EnumClassViewers(REFCLSID c, DWORD n, const GUID* cats, GUID_BUFFER_tag* out) override {
    ++viewerQueries;
    // The tree must ask for exactly one category, the panel controls. These checks do not stop the
    // call: a wrong query fails the test but still gets its answer.
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(cats[0], CATID_PanelControl);
    // Indexing creates an empty entry for an unknown class, so the answer is S_OK with a count of
    // zero rather than an error.
    return fill(viewers[c], out);
  }
  HRESULT EnumCategories(GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  HRESULT EnumCategoryClasses(REFGUID cat, GUID_BUFFER_tag* out) override { return fill(categories[cat], out); }
  HRESULT EnumViewers(DWORD, const GUID*, GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  LPCWSTR GetClassDisplayName(REFCLSID c) override {
    auto it = names.find(c);
    return it == names.end() ? nullptr : it->second.c_str();
  }

 private:
  // Hands a GUID list over in the COM manner: the array comes from the task allocator and belongs
  // to the caller, who frees it with CoTaskMemFree. Two viewers give nCount 2 and a 32-byte array.
  // An empty list gives a null pointer and count 0, and the copy then writes nothing.
  static HRESULT fill(const std::vector<GUID>& v, GUID_BUFFER_tag* out) {
    out->nCount = static_cast<DWORD>(v.size());
    out->aGuids = v.empty() ? nullptr : static_cast<GUID*>(CoTaskMemAlloc(v.size() * sizeof(GUID)));
    std::copy(v.begin(), v.end(), out->aGuids);
    return S_OK;
  }
};

// The tree's frame: services, and every event the tree reports.
class TreeFrame final : public qx::ComObject<TreeFrame, IEditObjectFrame, IEventHandler, IUserEventHandler> {
 public:
  // Services by their identifier. An entry holding a null pointer counts as present but refused,
  // so a test can switch a service off with it, the null service included.
  std::map<GUID, qx::ComPtr<IUnknown>> services;
  struct DataEvent {
    DWORD type;
    std::vector<OBJID> objects;
  };
  // Events in the order of arrival. Tests clear the list after the set-up selection so that only
  // the changes under test are counted.
  std::vector<DataEvent> dataEvents;
  std::vector<LONG> userEvents;
  // The answer EvDataChanged gives. The event is recorded first, so a refused change still appears
  // in dataEvents.
  HRESULT refuse = S_OK;
  // Lives and dies with the frame: FindPanelControl lends out its address, and the caller must not
  // delete it. Being a widget, it also needs the QApplication to exist before the frame is made.
  QWidget rightPanel;

  HRESULT QueryObject(REFGUID service, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    auto it = services.find(service);
    // Unless a test puts a frame behind this one, the null service is this frame itself.
    if (it == services.end() && service == GUID_NULL) return QueryInterface(riid, ppv);
    if (it == services.end() || !it->second) return E_NOINTERFACE;
    return it->second->QueryInterface(riid, ppv);
  }
  HRESULT FindPanelObject(LPCWSTR, REFIID, void**) override { return E_FAIL; }
  HRESULT FindPanelControl(LPCWSTR name, QWidget** pp, DWORD) override {
    *pp = std::u16string(name) == u"RightPanel" ? &rightPanel : nullptr;
    return *pp ? S_OK : E_FAIL;
  }
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown* data) override {
    // The identifiers are copied out, since the list is released on return. With null data, or
    // data that offers no IDragOBJID, the event is still recorded, with no objects; check for that
    // before calling front().
    DataEvent e{type, {}};
    qx::ComPtr<IDragOBJID> list;
    if (data && SUCCEEDED(data->QueryInterface(IID_IDragOBJID, list.put_void())))
      for (LONG i = 0; i < list->GetCount(); ++i) e.objects.push_back(*list->GetObjid(i));
    dataEvents.push_back(e);
    return refuse;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  HRESULT OnEvent(IUnknown*, LONG type, LONG) override {
    userEvents.push_back(type);
    return S_OK;
  }
};

// The creation rules a frame serves.
class TreeRules final : public qx::ComObject<TreeRules, IUserPropertiesExchange> {
 public:
  // GetClassStruct lends out the address of this list whatever class is asked for, so it must stay
  // in place while the tree uses it. Tests fill it before open().
  TCreateStructList rules;
  HRESULT GetClassStruct(const GUID*, DWORD, const TCreateStructList** pp) override {
    *pp = &rules;
    return S_OK;
  }
};

// A point's data storage holding a point template.
class PointStorage final : public qx::ComObject<PointStorage, IDataStorage> {
 public:
  // Must be set before the tree asks for the template, as GetDataTemplate goes straight through
  // it.
  qx::ComPtr<IUnknown> tmpl;
  // Stays -1 until a template is accepted, which tells "nothing written" from point number 0.
  LONG written = -1;
  ULONG changed = 0;
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return tmpl->QueryInterface(riid, ppv); }
  // Takes only a template that offers IPtLinkTemplate; anything else gives E_INVALIDARG and leaves
  // the record untouched. It notes the point number and change flags but does not replace tmpl, so
  // a later read still returns the original template.
  HRESULT SetDataTemplate(IUnknown* t) override {
    qx::ComPtr<IPtLinkTemplate> p;
    if (FAILED(t->QueryInterface(IID_IPtLinkTemplate, p.put_void()))) return E_INVALIDARG;
    written = p->GetPtr()->point_number;
    changed = p->GetChanged();
    return S_OK;
  }
};

// Builds this plant afresh for each test: Plants > Plant A > Shop 1, which holds Pump and Fan;
// Pump holds Model, and Model holds P1 and Bearing. SetUp makes no tree. A test first adjusts the
// container, class information and rules, then calls open(), which the helpers reading the tree
// rely on.
class TreeFixture : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::oncePerHome([] {
      return qx::test::registerComponents({"qxeditctl", "qxdatcls", "ZeltValueObjects", "qxutilcls"});
    }));
  }

  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Message boxes are answered with OK and recorded instead of waiting for a user. The handler
    // captures this fixture, so TearDown has to remove it before the object goes away.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(qx::toUtf8(o.text));
      captions.push_back(qx::toUtf8(o.caption));
      return IDOK;
    });
    container = qx::fakes::FakeContainer::create();
    root = container->root();
    plants = container->add(root, u"Plants", cls::kPlantsRoot);
    plant = container->add(plants, u"Plant A", cls::kPlant);
    shop = container->add(plant, u"Shop 1", cls::kMachineShop);
    // The order of adding is the order of the siblings: Pump comes before Fan, and the tests of
    // moving up and down rely on it.
    pump = container->add(shop, u"Pump", cls::kMachine);
    model = container->add(pump, u"Model", cls::kMachineModel);
    p1 = container->add(model, u"P1", cls::kPoint);
    bearing = container->add(model, u"Bearing", cls::kElementModel);
    fan = container->add(shop, u"Fan", cls::kMachine);
    info = qx::makeObject<TreeClassesInfo>();
    frame = qx::makeObject<TreeFrame>();
    frame->services[SID_ClassesInfo] = qx::ComPtr<IUnknown>(static_cast<IClassesInfo*>(info.get()));
    rules = qx::makeObject<TreeRules>();
    frame->services[SID_UserProperties] = qx::ComPtr<IUnknown>(static_cast<IUserPropertiesExchange*>(rules.get()));
  }

  void TearDown() override {
    // The tree has to be released while COM is still initialised, hence before CoUninitialize.
    close();
    qx::ui::setMessageBoxAutoAnswer({});
    CoUninitialize();
  }

  // Makes, binds and fills a tree of that kind.
  void open(treedesk::TreeKind kind, LANGID lang = 1049) {
    // Lets one test open several trees in turn, with a single one alive at a time.
    close();
    tree = new treedesk::TZELTSimpleContainerTree();
    // Variant and language are set before Init, and the frame before the binding, because the
    // frame supplies the class information that decides which nodes are shown.
    tree->SetVariant(kind);
    tree->SetLanguage(lang);
    // A failed assertion leaves only open(), not the calling test; tree is already set by then, so
    // close() still releases it.
    ASSERT_EQ(tree->Init(), S_OK);
    tree->SetFrame(frame.get(), FALSE);
    QWidget* control = nullptr;
    ASSERT_EQ(tree->GetControl(&control, 0), S_OK);
    control->resize(300, 400);
    control->show();
    ASSERT_EQ(tree->BindToObject(container.get(), &root, 0), S_OK);
    ASSERT_EQ(tree->Command(F_EO_UPDATE), S_OK);
  }
  void close() {
    // Makes a second call harmless: both open() and TearDown call close(), often with no tree
    // left.
    if (!tree) return;
    tree->UnbindFromObject();
    tree->SetFrame(nullptr, FALSE);
    tree->NondelegatingRelease();
    tree = nullptr;
  }

  // The tree as text: one line per node, two spaces per level; "*" marks the selection.
  std::string dump() const {
    std::string out;
    // Walks the model, not the view, so nodes under a collapsed parent are listed too; shownRows()
    // gives only what is on screen. It is a named std::function captured by reference so that it
    // can call itself.
    const std::function<void(const treedesk::TTreeNode*, int)> walk = [&](const treedesk::TTreeNode* n, int level) {
      out += std::string(level * 2, ' ') + qx::toUtf8(n->text) + (n == tree->Selected() ? " *" : "") + "\n";
      for (const treedesk::TTreeNode* c : n->children) walk(c, level + 1);
    };
    for (const treedesk::TTreeNode* n : tree->model()->roots()) walk(n, 0);
    return out;
  }
  // The rows the tree view shows in the picture of the tree's form, top to bottom, as a person
  // reads them: two spaces per step of indentation measured on the screen ("?" where a row is not
  // a whole step in); after a row whose expand mark is drawn left of it "-" when it is expanded,
  // "+" when not; "*" after a row drawn on another colour than the view's background (the
  // selection).
  std::string shownRows(const QImage& image) const {
    QTreeView* view = tree->form()->TreeView;
    QWidget* form = tree->form();
    const QColor base = view->palette().color(QPalette::Base);
    std::string out;
    int rootLeft = -1;
    // indexBelow steps through the rows as laid out, so children of collapsed nodes are never
    // visited.
    for (QModelIndex i = tree->model()->index(0, 0, {}); i.isValid(); i = view->indexBelow(i)) {
      const QRect r = view->visualRect(i);
      if (!r.intersects(view->viewport()->rect())) continue;
      const QPoint at = view->viewport()->mapTo(form, r.topLeft());
      // The first row in the viewport sets the zero of the indentation, so levels are relative to
      // it if the view is scrolled.
      if (rootLeft < 0) rootLeft = at.x();
      const int in = at.x() - rootLeft, step = view->indentation();
      // With an indentation of 20, a row 40 pixels in gets four spaces, and one 30 pixels in gets
      // "?".
      out += in % step ? std::string("?") : std::string(in / step * 2, ' ');
      out += i.data().toString().toStdString();
      // Keeps the strip for the expand mark inside the picture: with a step of 20 and a row
      // starting at 12, it is 12 pixels wide from the left edge.
      const int mark = std::min(step, at.x());
      if (!qx::test::inkRect(image, QRect(at.x() - mark, at.y(), mark, r.height())).isEmpty())
        out += view->isExpanded(i) ? " -" : " +";
      // Samples near the right end of the row, away from the start of the label, and compares only
      // with the background, so the mark appears whichever selection colour is used.
      if (image.pixelColor(view->viewport()->mapTo(form, QPoint(r.right() - 2, r.center().y()))) != base) out += " *";
      out += "\n";
    }
    return out;
  }
  // Null when the tree has no node for the object, as after a deletion or for a class this variant
  // hides.
  treedesk::TTreeNode* node(const OBJID& id) const { return tree->FindNode(id); }
  void expand(const OBJID& id) { tree->Expand(node(id)); }
  // Counts only the filled slots, as the node table can hold null entries.
  size_t liveRecords() const {
    size_t n = 0;
    for (auto* r : tree->nodeTable()) n += r != nullptr;
    return n;
  }

  qx::ComPtr<qx::fakes::FakeContainer> container;
  OBJID root{}, plants{}, plant{}, shop{}, pump{}, model{}, p1{}, bearing{}, fan{};
  qx::ComPtr<TreeClassesInfo> info;
  qx::ComPtr<TreeFrame> frame;
  qx::ComPtr<TreeRules> rules;
  // Owned through the one reference released in close(); null except between open() and close().
  treedesk::TZELTSimpleContainerTree* tree = nullptr;
  // Both grow with each box, but tests often clear boxes alone, so the same index need not mean
  // the same box; use captions.back() for the latest.
  std::vector<std::string> boxes, captions;  // text and caption of each box shown
};

}  // namespace streetest
