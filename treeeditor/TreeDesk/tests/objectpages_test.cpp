// The object pages pane against recording test viewers: the sorted list, the rebuild, lazy
// creation, leaving a page, restoring the active page and posted selections.
#include "qx/qt_app.h"

#include <QApplication>
#include <QDockWidget>
#include <QFontMetrics>
#include <QMainWindow>
#include <QScreen>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "objectpages.h"
#include "objectpages_form.h"
#include "simpleview.h"
#include "qxfw/registry.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comcat.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/fakes/shell.h"
#include "qx/screenshot.h"
#include "qx/testing.h"
#include "qxbasecf/qxbasecf.h"

namespace {

using treedesk::TZELTObjectViewPages;

// The test classes differ in Data1 alone, so pgName can look them up by that field. The sorting
// test takes numbers from 100 up, clear of the named classes 1 to 7.
constexpr GUID pgClass(int n) { return GUID{0x5EED0000u + static_cast<DWORD>(n), 0x51, 0x51, {1, 2, 3, 4, 5, 6, 7, 8}}; }
const GUID kPgA = pgClass(1), kPgB = pgClass(2), kPgC = pgClass(3), kPgD = pgClass(4);
const GUID kPgNoPage = pgClass(5), kPgPerObject = pgClass(6), kPgBroken = pgClass(7);

// The returned name does several jobs: it prefixes the viewer's log lines, is the tab caption
// through GetClassDisplayName, and is the object name by which tests find the viewer's control.
// Renaming a class here changes all of these. A class outside the map gives "?".
std::string pgName(const GUID& c) {
  static const std::map<DWORD, std::string> names = {{kPgA.Data1, "A"},           {kPgB.Data1, "B"},
                                                     {kPgC.Data1, "C"},           {kPgD.Data1, "D"},
                                                     {kPgNoPage.Data1, "NoPage"}, {kPgPerObject.Data1, "PerObject"},
                                                     {kPgBroken.Data1, "Broken"}};
  auto it = names.find(c.Data1);
  return it == names.end() ? "?" : it->second;
}

// Every call a test viewer gets, as "A Bind", "A Command 5", in one log.
struct ViewerLog {
  // All viewers write here, so the order of calls between two viewers can be checked as well as
  // the order within one.
  std::vector<std::string> calls;
  // Counts attempts, not successes: the factory adds one before it decides whether to fail, so a
  // failed "Broken" also counts as 1.
  std::map<std::string, int> creations;
  std::map<std::string, std::map<DWORD, HRESULT>> failCommand;  // class -> command -> result
  std::map<std::string, HRESULT> failBind;
  // The hook runs while the pane is still inside its rebuild, which lets a test send a new
  // selection at that moment.
  std::function<void(const std::string&)> onShow;  // runs inside F_EO_SHOW
  // Hands over the calls and leaves the log empty, so the next take() returns what happened since
  // this one. Tests also call it just to drop the calls of their preparation.
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};
// The viewers are made by COM from a class id alone, so they reach the running test's log through
// this global. They use it without a null check: it must be set before the first viewer is made
// and stay set until the last one has been released.
ViewerLog* g_viewerLog = nullptr;

// Logs a call, then passes it to the base class so that the frame and the binding are kept as in a
// real viewer. The failures come from the tables in the log, which a test can change between two
// calls.
class PgViewer : public TBaseEditObject {
 public:
  explicit PgViewer(std::string name) : name_(std::move(name)) {}
  // The label is made on the first call and the same one is returned later. It has no parent here;
  // its object name is what findChild looks for once the control sits in a tab or panel.
  HRESULT GetControl(QWidget** pp, DWORD) override {
    if (!control_) {
      control_ = new QLabel(QString::fromStdString("viewer " + name_));
      control_->setObjectName(QString::fromStdString(name_));
    }
    *pp = control_;
    return S_OK;
  }
  // The label may already have been deleted with its parent widget. The QPointer is null then, and
  // deleting null does nothing, so the order of destruction does not matter.
  void DestroyControl() override { delete control_.data(); }
  HRESULT BindToObject(IObjectContainer* c, const OBJID* id, DWORD r) override {
    log("Bind");
    auto it = g_viewerLog->failBind.find(name_);
    // A planned failure returns before the base class hears of the object, so the viewer does not
    // take the new binding. The call itself is already in the log.
    if (it != g_viewerLog->failBind.end()) return it->second;
    return TBaseEditObject::BindToObject(c, id, r);
  }
  HRESULT UnbindFromObject() override {
    log("Unbind");
    return TBaseEditObject::UnbindFromObject();
  }
  HRESULT SetFrame(IEditObjectFrame* f, BOOL layout) override {
    log(f ? "SetFrame" : "SetFrame null");
    return TBaseEditObject::SetFrame(f, layout);
  }
  HRESULT Command(DWORD c) override {
    log("Command " + std::to_string(c));
    // The base class's result is dropped on purpose: what the pane sees comes from failCommand
    // alone, and S_OK when the command has no entry there. The entry is looked up after onShow, so
    // the hook can still change the result of the running command.
    TBaseEditObject::Command(c);
    if (c == F_EO_SHOW && g_viewerLog->onShow) g_viewerLog->onShow(name_);
    auto& fails = g_viewerLog->failCommand[name_];
    auto it = fails.find(c);
    return it == fails.end() ? S_OK : it->second;
  }

 private:
  void log(const std::string& s) { g_viewerLog->calls.push_back(name_ + " " + s); }
  std::string name_;
  QPointer<QLabel> control_;
};

class PgFactory final : public qx::ComObject<PgFactory, IClassFactory> {
 public:
  explicit PgFactory(GUID clsid) : clsid_(clsid) {}
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    const std::string name = pgName(clsid_);
    ++g_viewerLog->creations[name];
    // Refuses after the attempt has been counted, which is how the tests tell "tried once and
    // remembered" from "tried again at each selection".
    if (clsid_ == kPgBroken) return E_OUTOFMEMORY;
    auto* v = new PgViewer(name);
    // The query takes the caller's reference and the release after it gives up the creator's.
    // After a failed query the release therefore drops the last reference, and the new viewer does
    // not leak.
    HRESULT hr = v->NondelegatingQueryInterface(riid, ppv);
    v->NondelegatingRelease();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  GUID clsid_;
};

// The 16-pixel images of the test classes: A red, B green (C and the others have none).
class PgImageList final : public QxImageList {
 public:
  // The order matters: index 0 is red and index 1 green, and PgClassesInfo::GetClassImageIndex
  // hands out these numbers for A and B. Solid colours let a test recognise an image from its
  // pixels.
  PgImageList() {
    for (QColor c : {QColor(Qt::red), QColor(Qt::green)}) {
      images.emplace_back(16, 16, QImage::Format_ARGB32);
      images.back().fill(c);
    }
  }
  int ImageSize() const override { return 16; }
  int Count() const override { return static_cast<int>(images.size()); }
  // The pointer goes into the vector, so the vector must not grow once a caller holds an image. An
  // index out of range, such as the -1 of a class without an icon, gives null.
  const QImage* Image(int i) const override { return i >= 0 && i < Count() ? &images[static_cast<size_t>(i)] : nullptr; }
  unsigned Revision() const override { return 1; }
  std::vector<QImage> images;
};

class PgClassesInfo final : public qx::ComObject<PgClassesInfo, IClassesInfo> {
 public:
  std::map<DWORD, std::u16string> names;
  PgImageList images;
  // Lets a test check that the pane asks for the 16-pixel size and no other.
  std::vector<std::pair<std::string, LONG>> imageRequests;  // (class, size)
  LPCWSTR GetClassName(REFCLSID) override { return u""; }
  const CLSID* FindClassByName(LPCWSTR) override { return nullptr; }
  HICON LoadClassIcon(REFCLSID, LONG) override { return nullptr; }
  LPCWSTR GetClassIconLocation(REFCLSID) override { return u""; }
  HICON LoadIconFromLocation(LPCWSTR, LONG) override { return nullptr; }
  // There is a list for 16 pixels alone. Another size gets null here and -1 from
  // GetClassImageIndex, so the two answers agree.
  HIMAGELIST GetImageList(LONG size) override { return size == 16 ? &images : nullptr; }
  LONG GetClassImageIndex(REFCLSID c, LONG size) override {
    imageRequests.emplace_back(pgName(c), size);
    if (size != 16) return -1;
    // C and the remaining classes get -1, which must lead to a tab without an icon and not to
    // image 0.
    return c == kPgA ? 0 : c == kPgB ? 1 : -1;
  }
  LONG GetLocationImageIndex(LPCWSTR, LONG) override { return -1; }
  LONG AddIcon(HICON, LONG) override { return -1; }
  HRESULT EnumClassViewers(REFCLSID, DWORD, const GUID*, GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  HRESULT EnumCategories(GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  HRESULT EnumCategoryClasses(REFGUID, GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  HRESULT EnumViewers(DWORD, const GUID*, GUID_BUFFER_tag*) override { return E_NOTIMPL; }
  LPCWSTR GetClassDisplayName(REFCLSID c) override {
    // The caller gets a bare pointer, so the text has to live in the map. Map entries do not move
    // when others are added, so names handed out for other classes stay valid; asking for the same
    // class again assigns its string anew.
    auto& s = names[c.Data1];
    s = qx::toUtf16(pgName(c));
    return s.c_str();
  }
};

// A container object that answers IUnknownContainerObject.
class PgObject final : public qx::ComObject<PgObject, IUnknownContainerObject> {
 public:
  // The stubs mostly refuse, since what counts is that the object answers a query for
  // IUnknownContainerObject. Tests also send such an object as an event payload, where it stands
  // for one that lacks IDragOBJID or IIntScalar.
  HRESULT GetObjectInfo(DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT QueryObject(REFCLSID, REFIID, void**) override { return E_INVALIDARG; }
  HRESULT GetObjectStatusCode(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetObjectStatusCode(DWORD) override { return E_NOTIMPL; }
  HRESULT ChildSetStatusCode(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT UpdateProp() override { return S_OK; }
  HRESULT QueryEventLog(LPCSTR, REFIID, void**) override { return E_NOTIMPL; }
};

// Builds the same kind of object list that the frame sends with a selection, through the
// registered component, so COM must be initialized and the suite's registration done. An empty
// vector gives a valid payload that names no object.
qx::ComPtr<IUnknown> payload(const std::vector<OBJID>& ids) {
  qx::ComPtr<IDragOBJIDInit> p;
  EXPECT_EQ(CoCreateInstance(CLSID_DragOBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IDragOBJIDInit, p.put_void()), S_OK);
  for (const OBJID& id : ids) p->SetInitInfo(&id, &GUID_NULL);
  qx::ComPtr<IUnknown> u;
  p->QueryInterface(IID_IUnknown, u.put_void());
  return u;
}

// A list with groups and priorities, as the frame hands it.
struct PgList {
  // The three vectors run in parallel by index. Empty groups or priorities stand for zeros, which
  // setList fills in.
  std::vector<GUID> classes;
  std::vector<DWORD> groups, priorities;
};

// The list is taken by value so that missing groups and priorities can be filled with zeros
// without touching the caller's case table. The buffers point into this copy and end with the
// call, so the pane has to copy what it keeps.
HRESULT setList(IObjectPages* pages, PgList list, bool withPriorities = true) {
  GUID_BUFFER_tag c{static_cast<DWORD>(list.classes.size()), list.classes.data()};
  if (list.groups.empty()) list.groups.assign(list.classes.size(), 0);
  if (list.priorities.empty()) list.priorities.assign(list.classes.size(), 0);
  DWORD_BUFFER_tag g{static_cast<DWORD>(list.groups.size()), list.groups.data()};
  DWORD_BUFFER_tag p{static_cast<DWORD>(list.priorities.size()), list.priorities.data()};
  return pages->SetListCLSID(&c, &g, withPriorities ? &p : nullptr);
}

class TreoObjectPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The categories are written once for the suite and not per test. They make the pane treat two
    // classes differently: kPgNoPage gets no tab, and kPgPerObject gets a new viewer at each
    // change of object. The viewers themselves are registered as class objects in SetUp.
    ASSERT_TRUE(qx::test::oncePerHome([] {
      if (!qx::test::registerComponents({"qxeditctl", "qxdatcls"})) return false;
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      bool ok = false;
      {
        // The inner block ends the life of this pointer before CoUninitialize below; releasing a
        // COM object after that call would be too late.
        qx::ComPtr<ICatRegister> reg;
        if (SUCCEEDED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                                       reg.put_void()))) {
          CATID noPage = CATID_NoPage, perObject = CATID_PagePerObject;
          ok = SUCCEEDED(reg->RegisterClassImplCategories(kPgNoPage, 1, &noPage)) &&
               SUCCEEDED(reg->RegisterClassImplCategories(kPgPerObject, 1, &perObject));
        }
      }
      CoUninitialize();
      return ok;
    }));
  }

  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Must come before the factories are registered and the pane is made, since creating a viewer
    // writes to the log.
    g_viewerLog = &log;
    // Registering the factories in the running process lets CoCreateInstance find the test viewers
    // without a library or registry entry. The cookies are kept because TearDown needs them to
    // revoke the classes; a class left registered would reach into the next test.
    for (const GUID& c : {kPgA, kPgB, kPgC, kPgD, kPgNoPage, kPgPerObject, kPgBroken}) {
      DWORD cookie = 0;
      ASSERT_EQ(CoRegisterClassObject(c, qx::makeObject<PgFactory>(c).get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                      &cookie),
                S_OK);
      cookies.push_back(cookie);
    }
    container = qx::fakes::FakeContainer::create();
    // The root, First and Second get an instance that can be opened. Closed is left without one,
    // and that is what makes it the object that cannot be opened in the tests below.
    container->setInstance(container->root(), static_cast<IUnknownContainerObject*>(qx::makeObject<PgObject>().get()));
    first = container->add(container->root(), u"First", GUID_NULL);
    second = container->add(container->root(), u"Second", GUID_NULL);
    closed = container->add(container->root(), u"Closed", GUID_NULL);
    for (const OBJID& id : {first, second})
      container->setInstance(id, static_cast<IUnknownContainerObject*>(qx::makeObject<PgObject>().get()));
    info = qx::makeObject<PgClassesInfo>();
    frame = qx::fakes::FakeEditObjectFrame::create();
    frame->setService(SID_ClassesInfo, info.get());
    // The pane begins with the creator's reference, held by the plain pointer and given back by
    // NondelegatingRelease in TearDown. The member is set after Init has succeeded.
    auto* p = new TZELTObjectViewPages();
    ASSERT_EQ(p->Init(), S_OK);
    pane = p;
    frame->setPanelObject(u"Pages", static_cast<IEditObject*>(pane));
    data = qx::fakes::FakePanelControlData::create();
    data->SetName(u"Pages", F_PCD_S_CONTROLNAME);
    // The control data carries the same name under which the frame knows the pane, "Pages". Both
    // are in place before SetFrame.
    pane->SetPanelControlData(data.get());
    pane->SetFrame(frame.get(), FALSE);
    QWidget* control = nullptr;
    ASSERT_EQ(pane->GetControl(&control, 0), S_OK);
    form = pane->form();
    form->resize(420, 260);
    const OBJID root = container->root();
    // The pane is first bound to the root with no list set, the state in which a selection finds
    // it. The events of this preparation are then dropped, so a test sees its own events from
    // index 0.
    pane->BindToObject(container.get(), &root, 0);
    pane->Command(F_EO_UPDATECONTROL);
    frame->clearEvents();
  }

  void TearDown() override {
    // Undoes SetUp from the outside in: the frame forgets the pane, then the pane is unbound,
    // detached and released. Those steps still call the viewers, so the log pointer is cleared
    // after them.
    frame->setPanelObject(u"Pages", nullptr);
    pane->UnbindFromObject();
    pane->SetFrame(nullptr, FALSE);
    pane->NondelegatingRelease();
    frame->setService(SID_ClassesInfo, nullptr);
    // The recorded events hold references to their payloads, so they are dropped while COM is
    // still initialized.
    frame->clearEvents();
    for (DWORD c : cookies) CoRevokeClassObject(c);
    g_viewerLog = nullptr;
    CoUninitialize();
  }

  // The frame's selection: the list, then the object, delivered once the sender has returned.
  void select(const PgList& list, const OBJID& id) {
    // The list has to go first: the rebuild that the event sets off works from the list last set.
    // The event only posts that rebuild, and sendPostedEvents runs it here without an event loop,
    // so the tabs are up to date when select returns.
    setList(pane, list);
    auto p = payload({id});
    EXPECT_EQ(pane->OnFrameEvent(p.get(), 1), S_OK);
    QCoreApplication::sendPostedEvents();
  }
  std::vector<std::string> tabs() const {
    std::vector<std::string> out;
    for (int i = 0; i < form->PageControl->count(); ++i) out.push_back(form->PageControl->tabText(i).toStdString());
    return out;
  }
  // With no tabs the current index is -1 and the result is an empty string.
  std::string activeTab() const { return form->PageControl->tabText(form->PageControl->currentIndex()).toStdString(); }
  std::vector<DWORD> frameTypes() const {
    std::vector<DWORD> out;
    for (const auto& e : frame->events()) out.push_back(e.type);
    return out;
  }
  // Uses a real click on the tab instead of setCurrentIndex, so the pane's check on leaving a page
  // runs as it does for a user and may refuse the change.
  void clickTab(int index) {
    QTabBar* bar = form->PageControl->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
  }

  ViewerLog log;
  std::vector<DWORD> cookies;
  qx::ComPtr<qx::fakes::FakeContainer> container;
  OBJID first{}, second{}, closed{};
  qx::ComPtr<PgClassesInfo> info;
  qx::ComPtr<qx::fakes::FakeEditObjectFrame> frame;
  qx::ComPtr<qx::fakes::FakePanelControlData> data;
  TZELTObjectViewPages* pane = nullptr;
  // Belongs to the pane; valid from GetControl in SetUp until the pane is released.
  treedesk::TObjectViewPagesForm* form = nullptr;
};

TEST(TreoObjectPagesList, SortsByPriorityWithZeroLast) {
  struct Case {
    std::vector<DWORD> priorities;
    std::vector<int> order;  // indexes of the input
  };
  // With priorities 500, 0, 100, 500 the expected order is 2, 0, 3, 1: 100 comes first, the two
  // 500s keep their input order, and 0 goes to the end although it is the smallest number. So the
  // sort must be stable. In the fourth case 0x80000000 follows 0x7FFFFFFF; a signed comparison
  // would take it for negative and put it first.
  const Case cases[] = {
      {{500, 0, 100, 500}, {2, 0, 3, 1}},
      {{300, 0, 100, 300}, {2, 0, 3, 1}},
      {{0, 0, 0}, {0, 1, 2}},
      {{0x80000000u, 1, 0, 0x7FFFFFFFu}, {1, 3, 0, 2}},  // compared unsigned
      {{7}, {0}},
  };
  for (const Case& c : cases) {
    treedesk::TBaseObjectPages pages;
    std::vector<GUID> classes;
    std::vector<DWORD> groups;
    // Every entry gets its own class and group, so the checks below notice if the three arrays are
    // not reordered together.
    for (size_t i = 0; i < c.priorities.size(); ++i) {
      classes.push_back(pgClass(static_cast<int>(100 + i)));
      groups.push_back(static_cast<DWORD>(10 + i));
    }
    GUID_BUFFER_tag cb{static_cast<DWORD>(classes.size()), classes.data()};
    DWORD_BUFFER_tag gb{static_cast<DWORD>(groups.size()), groups.data()};
    // The buffer type wants a non-const pointer, hence the cast. The input arrays are read again
    // for the comparison below, so SetList must sort its own copy and leave the caller's order
    // alone.
    DWORD_BUFFER_tag pb{static_cast<DWORD>(c.priorities.size()), const_cast<DWORD*>(c.priorities.data())};
    ASSERT_EQ(pages.SetList(&cb, &gb, &pb), S_OK);
    ASSERT_EQ(pages.m_Classes.nCount, classes.size());
    for (size_t k = 0; k < c.order.size(); ++k) {
      const auto i = static_cast<size_t>(c.order[k]);
      EXPECT_EQ(pages.m_Classes.aGuids[k], classes[i]) << k;
      EXPECT_EQ(pages.m_Groups.aValues[k], groups[i]) << k;
      EXPECT_EQ(pages.m_Priorities.aValues[k], c.priorities[i]) << k;
    }
  }
}

TEST(TreoObjectPagesList, WithoutPrioritiesKeepsOrderAndOldValues) {
  treedesk::TBaseObjectPages pages;
  std::vector<GUID> classes = {kPgA, kPgB};
  std::vector<DWORD> g = {4, 5}, p = {9, 1};
  GUID_BUFFER_tag cb{2, classes.data()};
  DWORD_BUFFER_tag gb{2, g.data()}, pb{2, p.data()};
  // Priorities 9 and 1 put B before A, so the stored groups are now 5, 4.
  ASSERT_EQ(pages.SetList(&cb, &gb, &pb), S_OK);  // B, A
  std::vector<GUID> trees = {kPgC, kPgD, kPgA};
  GUID_BUFFER_tag tb{3, trees.data()};
  // Without groups and priorities the classes are replaced in the given order, while the stored
  // groups stay. There are then three classes but two groups, the first still 5 from B. Code that
  // walks the classes must not assume that the groups have the same count.
  ASSERT_EQ(pages.SetList(&tb, nullptr, nullptr), S_OK);
  ASSERT_EQ(pages.m_Classes.nCount, 3u);
  EXPECT_EQ(pages.m_Classes.aGuids[0], kPgC);
  EXPECT_EQ(pages.m_Classes.aGuids[2], kPgA);
  EXPECT_EQ(pages.m_Groups.nCount, 2u);
  EXPECT_EQ(pages.m_Groups.aValues[0], 5u);
  GUID_BUFFER_tag empty{0, nullptr};
  // An empty list is accepted and clears the classes; S_FALSE tells the caller that there is
  // nothing to show.
  EXPECT_EQ(pages.SetList(&empty, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(pages.m_Classes.nCount, 0u);
}

TEST_F(TreoObjectPages, FirstSelectionMakesTabsAndOnlyTheActiveViewer) {
  // NoPage is dropped because of its category. Broken still gets a tab, since a viewer is created
  // when its tab is first activated and the failure is not known before that.
  select({{kPgA, kPgNoPage, kPgB, kPgBroken}, {}, {}}, first);
  EXPECT_EQ(tabs(), (std::vector<std::string>{"A", "B", "Broken"}));
  EXPECT_EQ(activeTab(), "A");
  EXPECT_EQ(log.creations, (std::map<std::string, int>{{"A", 1}}));
  // The frame is set before the object is bound, and the commands follow the binding. A viewer may
  // therefore rely on both when the first command arrives.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"A SetFrame", "A Bind", "A Command 8", "A Command 4", "A Command 5"}));
  EXPECT_EQ(frameTypes(), (std::vector<DWORD>{18, 0x200E, 17}));
  qx::ComPtr<IDragOBJID> holder;
  // Event 0x200E reports the active page. Its payload carries the class of that page and an
  // invalid object id, so a receiver must read the class and not the object.
  ASSERT_EQ(frame->events()[1].data->QueryInterface(IID_IDragOBJID, holder.put_void()), S_OK);
  ASSERT_EQ(holder->GetCount(), 1);
  EXPECT_EQ(*holder->GetClass(0), kPgA);
  EXPECT_EQ(*holder->GetObjid(0), INVALID_OBJID);

  // The viewer's control lives in its tab, client-aligned.
  QWidget* control = form->PageControl->widget(0)->findChild<QWidget*>(QStringLiteral("A"));
  ASSERT_NE(control, nullptr);

  // A class that cannot be created shows an empty tab; while its class stays listed it is never
  // tried again (its record gets no tab).
  clickTab(2);
  EXPECT_EQ(activeTab(), "Broken");
  EXPECT_EQ(log.creations["Broken"], 1);
  select({{kPgA, kPgB, kPgBroken}, {}, {}}, second);
  EXPECT_EQ(tabs(), (std::vector<std::string>{"A", "B"}));
  select({{kPgA, kPgB, kPgBroken}, {}, {}}, first);
  // Still 1 after two more selections: the failed record outlives the rebuild as long as its class
  // stays in the list.
  EXPECT_EQ(log.creations["Broken"], 1);
}

TEST_F(TreoObjectPages, RebuildKeepsViewersOfTheSameClassButNotPerObjectOnes) {
  struct Case {
    const char* name;
    PgList second;
    std::vector<std::string> calls;  // after the first selection showed the first tab's viewer
    std::vector<std::string> tabs;
    std::string active;
    int creations;  // of the first tab's class in all
  };
  // A kept viewer is unbound and bound again, with no new SetFrame and no new creation. A viewer
  // whose class is gone also gets command 6 and a null frame before the next viewer is made. In
  // the last case C sorts first with 100 against 200, yet A stays active because its page
  // survived, and C is not created.
  const Case cases[] = {
      {"same class kept",
       {{kPgA, kPgB}, {}, {}},
       {"A Command 3", "A Command 1", "A Command 13", "A Unbind", "A Bind", "A Command 8", "A Command 4", "A Command 5"},
       {"A", "B"},
       "A",
       1},
      {"class gone",
       {{kPgB}, {}, {}},
       {"A Command 3", "A Command 1", "A Command 13", "A Unbind", "A Command 6", "A SetFrame null", "B SetFrame", "B Bind",
        "B Command 8", "B Command 4", "B Command 5"},
       {"B"},
       "B",
       1},
      {"order follows the list",
       {{kPgC, kPgA}, {}, {100, 200}},
       {"A Command 3", "A Command 1", "A Command 13", "A Unbind", "A Bind", "A Command 8", "A Command 4", "A Command 5"},
       {"C", "A"},
       "A",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select({{kPgA, kPgB}, {}, {}}, first);
    log.take();
    select(c.second, second);
    EXPECT_EQ(log.take(), c.calls);
    EXPECT_EQ(tabs(), c.tabs);
    EXPECT_EQ(activeTab(), c.active);
    EXPECT_EQ(log.creations["A"], c.creations);
    // An empty list drops the viewers, so the next case starts with a new A and its creation count
    // begins again at zero.
    select({{}, {}, {}}, first);  // empties the pane for the next case
    log.take();
    log.creations.clear();
  }
}

TEST_F(TreoObjectPages, PerObjectViewerIsMadeAnewAndItsTabStaysActive) {
  select({{kPgA, kPgPerObject}, {}, {}}, first);
  clickTab(1);
  EXPECT_EQ(activeTab(), "PerObject");
  log.take();
  select({{kPgA, kPgPerObject}, {}, {}}, second);
  // The second count shows a new viewer for the second object, while A, shown earlier and now in
  // the background, is kept with its single creation.
  EXPECT_EQ(log.creations["PerObject"], 2);
  EXPECT_EQ(log.creations["A"], 1);
  EXPECT_EQ(activeTab(), "PerObject");
  const auto calls = log.take();
  // The old viewer must be detached from the frame even though a new one of the same class takes
  // over its tab. The last call then belongs to the viewer being shown.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "PerObject SetFrame null"), calls.end());
  EXPECT_EQ(calls.back(), "PerObject Command 5");
}

TEST_F(TreoObjectPages, LeavingAPageAsksItsViewer) {
  struct Case {
    DWORD failing;  // 0: none fails
    std::vector<std::string> calls;
    std::string active;
  };
  // Leaving a page goes through three commands, apply, exit and hide, logged as 3, 12 and 6. The
  // first failure stops the sequence and keeps the tab: if exit fails, the log holds 3 and 12 but
  // no 6, and A stays active. Even a failing hide, the last step, keeps the user on the page.
  const Case cases[] = {
      {0, {"A Command 3", "A Command 12", "A Command 6"}, "B"},
      {F_EO_APPLY, {"A Command 3"}, "A"},
      {F_EO_EXITCONTROL, {"A Command 3", "A Command 12"}, "A"},
      {F_EO_HIDE, {"A Command 3", "A Command 12", "A Command 6"}, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    select({{kPgA, kPgB}, {}, {}}, first);
    log.failCommand["A"].clear();
    if (c.failing) log.failCommand["A"][c.failing] = E_FAIL;
    log.take();
    clickTab(1);
    auto calls = log.take();
    // Cuts the log to the expected length, because a successful change is followed by B's own
    // creation calls. What comes after the expected calls is not checked; a log that is too short
    // still fails the comparison.
    calls.resize(std::min(calls.size(), c.calls.size()));
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(activeTab(), c.active);
    // The failure has to be lifted before the clean-up, which leaves pages as well and would
    // otherwise be refused.
    log.failCommand["A"].clear();
    clickTab(0);
    select({{}, {}, {}}, first);
  }
}

TEST_F(TreoObjectPages, LostActivePageIsRestoredByGroupAndPriority) {
  // A (group 1, 50) active; the new list has no A: same group and priority wins, then the
  // smallest priority of the group, then tab 0.
  struct Case {
    PgList next;
    std::string active;
  };
  // A was in group 1 with priority 50. In the first case D matches both values. In the second
  // nobody in group 1 has 50, so D with 60 wins over C with 90. In the third group 1 is gone and
  // the first tab, B, is taken.
  const Case cases[] = {
      {{{kPgB, kPgC, kPgD}, {2, 1, 1}, {10, 70, 50}}, "D"},
      {{{kPgB, kPgC, kPgD}, {2, 1, 1}, {10, 90, 60}}, "D"},
      {{{kPgB, kPgC}, {2, 3}, {10, 20}}, "B"},
  };
  for (const Case& c : cases) {
    select({{kPgA, kPgB}, {1, 2}, {50, 60}}, first);
    ASSERT_EQ(activeTab(), "A");
    select(c.next, second);
    EXPECT_EQ(activeTab(), c.active);
    select({{}, {}, {}}, first);
  }
}

TEST_F(TreoObjectPages, EmptyListRemovesTabsAndTellsTheFrame) {
  select({{kPgA}, {}, {}}, first);
  frame->clearEvents();
  select({{}, {}, {}}, first);
  EXPECT_TRUE(tabs().empty());
  // Losing the active page is reported by 0x200E with no payload; 17 closes the rebuild. A
  // receiver of 0x200E must therefore accept a null payload.
  EXPECT_EQ(frameTypes(), (std::vector<DWORD>{0x200E, 17}));
  EXPECT_EQ(frame->events()[0].data.get(), nullptr);
  frame->clearEvents();
  select({{}, {}, {}}, first);
  EXPECT_EQ(frameTypes(), (std::vector<DWORD>{17})) << "no active tab before: no 0x200E";
}

TEST_F(TreoObjectPages, AnObjectThatCannotBeOpenedEmptiesThePaneButTheRootKeepsItsPages) {
  select({{kPgA, kPgB}, {}, {}}, first);
  log.take();
  // Closed has no instance in the container. The pane takes the old viewers down in full, with the
  // same calls as for a class that has left the list, and does not leave them bound to the
  // previous object.
  select({{kPgA, kPgB}, {}, {}}, closed);
  EXPECT_TRUE(tabs().empty());
  EXPECT_EQ(log.take(), (std::vector<std::string>{"A Command 3", "A Command 1", "A Command 13", "A Unbind",
                                                  "A Command 6", "A SetFrame null"}));
  EXPECT_EQ(frameTypes().back(), 17u) << "the end steps run after the early return";

  container->setInstance(container->root(), nullptr);
  // The root now has no instance either, like Closed, but the pane must not empty itself for it.
  select({{kPgA, kPgB}, {}, {}}, container->root());
  EXPECT_EQ(tabs(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(TreoObjectPages, FrameEventsWithoutOrWithEmptyPayloads) {
  select({{kPgA}, {}, {}}, first);
  // No IDragOBJID: the query's failure, nothing shown.
  auto plain = qx::makeObject<PgObject>();
  // A payload of the wrong kind is refused before anything changes, so the object and the tabs of
  // the previous selection remain.
  EXPECT_EQ(pane->OnFrameEvent(static_cast<IUnknownContainerObject*>(plain.get()), 1), E_NOINTERFACE);
  EXPECT_EQ(pane->shownObjid(), first);
  EXPECT_EQ(tabs(), (std::vector<std::string>{"A"}));
  // An empty payload names no object.
  auto empty = payload({});
  EXPECT_EQ(pane->OnFrameEvent(empty.get(), 1), S_OK);
  // The object id is already invalid here, before the posted rebuild has run; the tabs follow with
  // sendPostedEvents.
  EXPECT_EQ(pane->shownObjid(), INVALID_OBJID);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(tabs().empty()) << "nothing to open: the pane is emptied";
}

TEST_F(TreoObjectPages, SelectionArrivesAfterTheSenderReturnedAndCode9AtOnce) {
  setList(pane, {{kPgA}, {}, {}});
  auto p = payload({first});
  ASSERT_EQ(pane->OnFrameEvent(p.get(), 1), S_OK);
  // Event 1 only posts the work, so the pane is not rebuilt in the middle of the sender's own
  // call. Event 9 does the same work before it returns, for a sender that needs the result at
  // once.
  EXPECT_TRUE(tabs().empty()) << "posted";
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(tabs(), (std::vector<std::string>{"A"}));
  select({{}, {}, {}}, first);
  setList(pane, {{kPgB}, {}, {}});
  ASSERT_EQ(pane->OnFrameEvent(p.get(), 9), S_OK);
  EXPECT_EQ(tabs(), (std::vector<std::string>{"B"})) << "at once";
}

TEST_F(TreoObjectPages, SelectionsDuringARebuildLeaveOnePendingTheLast) {
  std::vector<qx::ComPtr<IUnknown>> sent;
  int showing = 0;
  log.onShow = [&](const std::string&) {
    // Sends the selections during the first show only. The rebuild they cause shows the viewer
    // again, and without this check it would send three more each time and not come to an end.
    if (showing++) return;
    // Three selections arrive while the first rebuild shows its viewer.
    for (const OBJID& id : {second, closed, second}) {
      // Keeps the payloads alive beyond this callback, since the pane deals with the last one
      // later.
      sent.push_back(payload({id}));
      EXPECT_EQ(pane->EvDataChanged(static_cast<IEventHandler*>(pane), 1, sent.back().get()), S_OK);
    }
    EXPECT_EQ(pane->shownObjid(), first) << "not taken yet";
  };
  select({{kPgA}, {}, {}}, first);
  EXPECT_EQ(pane->shownObjid(), second) << "the last pending one ran after the rebuild";
  // The first rebuild shows the viewer once and the one pending selection once more. Had all three
  // been run, there would be more shows and more end events; the two events of type 17 below
  // confirm that Closed in the middle was skipped.
  EXPECT_EQ(showing, 2) << "one rebuild for the three";
  int ends = 0;
  for (DWORD t : frameTypes()) ends += t == 17;
  EXPECT_EQ(ends, 2);
}

TEST_F(TreoObjectPages, TypeThreeMarksEveryPageForUpdateOnItsNextActivation) {
  select({{kPgA, kPgB}, {}, {}}, first);
  // Visits B and returns, so that both viewers exist. Otherwise the later click would create B and
  // the log would show its creation instead of a delayed update.
  clickTab(1);
  clickTab(0);
  log.take();
  pane->EvDataChanged(nullptr, 3, nullptr);
  EXPECT_TRUE(log.take().empty()) << "the active page is not updated at once";
  clickTab(1);
  const auto calls = log.take();
  // The log starts with A's calls for leaving its page, so B's calls are read from the end.
  // Command 14 after the usual 4 and 5 is the update that was put off.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"B Command 4", "B Command 5", "B Command 14"}));
}

TEST_F(TreoObjectPages, QueryObjectAnswersCreatedViewersOnly) {
  select({{kPgA, kPgB}, {}, {}}, first);
  qx::ComPtr<IEditObject> viewer;
  EXPECT_EQ(pane->QueryObject(kPgA, IID_IEditObject, viewer.put_void()), S_OK);
  EXPECT_NE(viewer.get(), nullptr);
  qx::ComPtr<IEditObject> none;
  // Asking for a viewer does not create it. A class whose tab has not been activated is passed on
  // to the frame, which does not know it here, so callers must be ready for a failure.
  EXPECT_NE(pane->QueryObject(kPgB, IID_IEditObject, none.put_void()), S_OK) << "B is not created: the frame";
  QWidget* tab = nullptr;
  // The tab is found by its name even though it has no viewer yet, unlike the query above.
  EXPECT_EQ(pane->FindPanelControl(u"B", &tab, 0), S_OK);
  EXPECT_EQ(tab, form->PageControl->widget(1));
}

// The colour in the middle of a tab's icon; invalid when the tab has none.
QColor tabIconColour(QTabWidget* tabs, int index) {
  const QIcon icon = tabs->tabIcon(index);
  if (icon.isNull()) return {};
  const QImage image = icon.pixmap(16, 16).toImage();
  return image.pixelColor(8, 8);
}

// What the screenshot suites read off a drawn window: the pixels of an area that match, and
// where a widget lies on the window.
int matchingPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& match) {
  int n = 0;
  // Clipping keeps pixelColor inside the image. An area wholly outside becomes an empty rectangle,
  // whose bottom lies above its top, so the loops do not run and the count is 0.
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += match(image.pixelColor(x, y));
  return n;
}
// The widget must be a descendant of the window, as mapTo requires.
QRect placeOn(QWidget* window, QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }
// A label's text line (left-aligned, centred vertically) and the rest of the label after it: the
// text is drawn in the first, nothing in the second.
std::pair<QRect, QRect> labelAreas(QWidget* window, QLabel* label) {
  const QRect r = placeOn(window, label);
  const QFontMetrics fm = label->fontMetrics();
  const int width = fm.horizontalAdvance(label->text());
  const QRect text(r.left(), r.center().y() - fm.height() / 2, width, fm.height());
  // The gap of 4 pixels keeps the edge of the last letter out of the part that must be blank. With
  // a label from 0 to 99 and a text 40 wide, the text ends at 39 and the rest runs from 43 to 98.
  return {text, QRect(text.right() + 4, r.top(), r.right() - text.right() - 4, r.height())};
}

TEST_F(TreoObjectPages, TabsShowTheClassImagesOfTheSharedList) {
  select({{kPgA, kPgB, kPgC}, {}, {}}, first);
  // The form must use the very list that the classes service hands out, not a copy of it.
  EXPECT_EQ(form->ImageList, static_cast<HIMAGELIST>(&info->images));
  EXPECT_EQ(tabIconColour(form->PageControl, 0), QColor(Qt::red));
  EXPECT_EQ(tabIconColour(form->PageControl, 1), QColor(Qt::green));
  EXPECT_FALSE(tabIconColour(form->PageControl, 2).isValid()) << "a class without an icon";
  for (const auto& r : info->imageRequests) EXPECT_EQ(r.second, 16);
  // A reused free tab takes the image of its new class; kept tabs keep theirs when reordered.
  select({{kPgC, kPgA}, {}, {100, 200}}, second);
  ASSERT_EQ(tabs(), (std::vector<std::string>{"C", "A"}));
  EXPECT_FALSE(tabIconColour(form->PageControl, 0).isValid());
  EXPECT_EQ(tabIconColour(form->PageControl, 1), QColor(Qt::red));
  select({{kPgB}, {}, {}}, first);
  ASSERT_EQ(tabs(), (std::vector<std::string>{"B"}));
  EXPECT_EQ(tabIconColour(form->PageControl, 0), QColor(Qt::green));
}

using ScreenshotTreoObjectPages = TreoObjectPages;
TEST_F(ScreenshotTreoObjectPages, Pages) {
  select({{kPgA, kPgB, kPgC}, {}, {}}, first);
  form->show();
  QImage image = qx::test::screenshot(form, QStringLiteral("treo_object_pages"));
  ASSERT_EQ(image.size(), form->size());
  // The page control fills the pane; its Apply and Cancel buttons stay hidden.
  QTabWidget* pageControl = form->PageControl;
  EXPECT_EQ(pageControl->geometry(), form->rect());
  EXPECT_FALSE(form->btnApply->isVisible());
  EXPECT_FALSE(form->btnCancel->isVisible());
  // The tabs left to right in the list's order, each with its class's picture (none for C); the
  // first one active and drawn apart from the others.
  EXPECT_EQ(tabs(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(activeTab(), "A");
  QTabBar* bar = pageControl->tabBar();
  const QColor red(Qt::red), green(Qt::green);
  const struct {
    QColor picture;
  } expected[] = {{red}, {green}, {}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The tab rectangles are relative to the tab bar and the image to the form, so they are mapped
    // before pixels are read.
    const QRect tab(bar->mapTo(form, bar->tabRect(i).topLeft()), bar->tabRect(i).size());
    if (i) {
      EXPECT_LT(bar->tabRect(i - 1).right(), bar->tabRect(i).left());
    }
    const int reds = matchingPixels(image, tab, [&](QColor c) { return c == red; });
    const int greens = matchingPixels(image, tab, [&](QColor c) { return c == green; });
    // A full image has 16 by 16 = 256 pixels; the limit of 200 allows for some lost at the edges.
    // For C the expected colour is invalid and equals neither red nor green, so both counts must
    // stay below the limit, and the check after these asks for exactly 0.
    EXPECT_EQ(reds >= 200, expected[i].picture == red) << reds;
    EXPECT_EQ(greens >= 200, expected[i].picture == green) << greens;
    if (!expected[i].picture.isValid()) {
      EXPECT_EQ(reds + greens, 0);
    }
  }
  const auto shade = [&](int i) {
    const QRect tab(bar->mapTo(form, bar->tabRect(i).topLeft()), bar->tabRect(i).size());
    // Reads 3 pixels from the tab's left edge at half height, to hit the tab's background and not
    // its image or caption.
    return image.pixelColor(tab.left() + 3, tab.center().y());
  };
  EXPECT_NE(shade(0), shade(1));
  EXPECT_EQ(shade(1), shade(2));
  // Only the active tab's viewer was made; its control fills its tab and shows its text, with
  // nothing else on the page.
  EXPECT_EQ(log.creations, (std::map<std::string, int>{{"A", 1}}));
  auto* control = pageControl->widget(0)->findChild<QLabel*>(QStringLiteral("A"));
  ASSERT_NE(control, nullptr);
  EXPECT_TRUE(control->isVisible());
  EXPECT_EQ(control->geometry(), pageControl->widget(0)->rect());
  EXPECT_EQ(control->text(), QStringLiteral("viewer A"));
  const auto [text, rest] = labelAreas(form, control);
  // The background is read from the picture instead of being fixed, so the check does not depend
  // on the style in use. It is taken in the part after the text, which the last check then expects
  // to be all of this one colour.
  const QColor page = image.pixelColor(rest.right() - 2, rest.top() + 2);
  EXPECT_GT(matchingPixels(image, text, [&](QColor c) { return c != page; }), 20) << "its text is drawn";
  EXPECT_EQ(matchingPixels(image, rest, [&](QColor c) { return c != page; }), 0);
}

// ---- The object view ----

class IntScalar final : public qx::ComObject<IntScalar, IIntScalar> {
 public:
  // Serves as the payload of event 11, which hands the view the string id of its caption.
  explicit IntScalar(ULONG v) : v_(v) {}
  ULONG GetValue() override { return v_; }
  HRESULT SetValue(ULONG v) override { return v_ = v, S_OK; }

 private:
  ULONG v_;
};

class TreoSimpleView : public TreoObjectPages {
 protected:
  // Builds on the pane's fixture, so the factories, the container and the frame are ready. The
  // view is a second client of the same frame.
  void SetUp() override {
    TreoObjectPages::SetUp();
    // The view's viewers: A, Broken and B registered under its own class.
    for (const GUID* c : {&kPgA, &kPgBroken, &kPgB}) {
      // The view learns its viewer classes from these keys, which carry the class id as their
      // name. They are written before the view is made.
      const std::u16string path = u"CLSID\\{9EA0B0F1-D16D-47ED-B456-401B016199C1}\\DefaultViewer\\" + qx::guidToString(*c);
      tovik_win32::TRegKey key(HKEY_CLASSES_ROOT, path.c_str(), KEY_WRITE, true);
      ASSERT_TRUE(key.IsOpen());
    }
    auto* v = new treedesk::TZELTSimpleView();
    ASSERT_EQ(v->Init(), S_OK);
    view = v;
    view->SetFrame(frame.get(), FALSE);
    QWidget* control = nullptr;
    ASSERT_EQ(view->GetControl(&control, 0), S_OK);
    auto p = payload({first});
    // The selection arrives before the container is bound. Neither step creates a viewer; that
    // waits for QueryObject, when container and object are both known.
    ASSERT_EQ(view->OnFrameEvent(p.get(), 1), S_OK);
    const OBJID root = container->root();
    view->BindToObject(container.get(), &root, 0);
    log.take();
  }
  // The view has to go before the base fixture, which clears the log pointer that the view's
  // viewers still write to while they are taken down.
  void TearDown() override {
    view->UnbindFromObject();
    view->SetFrame(nullptr, FALSE);
    view->NondelegatingRelease();
    TreoObjectPages::TearDown();
  }
  // Asking for a viewer class is what creates its viewer and brings it to the front. The caller
  // gets its own reference, and the result code is checked on the way.
  qx::ComPtr<IEditObject> ask(const GUID& c, HRESULT want = S_OK) {
    qx::ComPtr<IEditObject> v;
    EXPECT_EQ(view->QueryObject(c, IID_IEditObject, v.put_void()), want);
    return v;
  }
  treedesk::TZELTSimpleView* view = nullptr;
};

TEST_F(TreoSimpleView, OneViewerPerClassAndPanelsSwitchWithoutCommands) {
  ASSERT_EQ(view->viewerClasses().nCount, 3u);
  auto a = ask(kPgA);
  ASSERT_TRUE(a);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"A SetFrame", "A Bind", "A Command 8", "A Command 4", "A Command 5"}));
  EXPECT_EQ(ask(kPgA).get(), a.get());
  EXPECT_TRUE(log.take().empty()) << "the same viewer, no commands";
  auto b = ask(kPgB);
  ASSERT_TRUE(b);
  log.take();
  // Going back to A only swaps the visible panels. Code that expects a show or hide command at
  // such a switch would wait in vain.
  EXPECT_EQ(ask(kPgA).get(), a.get());
  EXPECT_TRUE(log.take().empty()) << "its panel is shown again, the viewers get nothing";
  EXPECT_EQ(log.creations, (std::map<std::string, int>{{"A", 1}, {"B", 1}}));
  EXPECT_FALSE(view->views()[0]->pHostPanel->isHidden());
  EXPECT_TRUE(view->views()[1]->pHostPanel->isHidden());
  // The current viewer's panel only.
  QWidget* panel = nullptr;
  EXPECT_EQ(view->FindPanelControl(u"A", &panel, 0), S_OK);
  EXPECT_EQ(panel, view->views()[0]->pHostPanel);
  // B has a viewer, but its panel is hidden behind A's, and the view answers by name for the
  // current viewer alone. The pages pane differs here: it also finds tabs in the background.
  EXPECT_EQ(view->FindPanelControl(u"B", &panel, 0), E_FAIL);
  // The viewers are bound to the object of the latest payload.
  EXPECT_EQ(*view->views()[0]->pObjid, first);
}

TEST_F(TreoSimpleView, FailedViewersLeaveTheOutPointerAndOtherServicesGoToTheFrame) {
  // A marker value that is never dereferenced. It shows that a failed query leaves the caller's
  // pointer as it was instead of setting it to null, so callers have to initialize it and test the
  // result code. A plain pointer is used because a ComPtr would try to release the marker.
  IEditObject* untouched = reinterpret_cast<IEditObject*>(0x1234);
  EXPECT_EQ(view->QueryObject(kPgBroken, IID_IEditObject, reinterpret_cast<void**>(&untouched)), E_FAIL);
  EXPECT_EQ(untouched, reinterpret_cast<IEditObject*>(0x1234));
  // Here the viewer is created and then fails to bind. The caller must see the same result as when
  // the creation itself fails.
  log.failBind["A"] = E_FAIL;
  EXPECT_EQ(view->QueryObject(kPgA, IID_IEditObject, reinterpret_cast<void**>(&untouched)), E_FAIL);
  EXPECT_EQ(untouched, reinterpret_cast<IEditObject*>(0x1234));
  qx::ComPtr<IClassesInfo> ci;
  // A service id that is not one of the view's viewer classes is answered by the frame.
  EXPECT_EQ(view->QueryObject(SID_ClassesInfo, IID_IClassesInfo, ci.put_void()), S_OK);
  EXPECT_EQ(ci.get(), static_cast<IClassesInfo*>(info.get()));
  EXPECT_EQ(log.creations["Broken"], 1);
}

TEST_F(TreoSimpleView, ShowHideAndMaximize) {
  auto a = ask(kPgA);
  log.take();
  QWidget* floating = view->floatingForm();
  ASSERT_NE(floating, nullptr);
  EXPECT_FALSE(floating->isVisible());
  view->Command(F_EO_SHOW);
  EXPECT_TRUE(floating->isVisible());
  EXPECT_EQ(log.take(), (std::vector<std::string>{"A Command 10", "A Command 5"}));
  // The command works as a switch: the first one maximizes the window and the next one restores
  // it.
  view->Command(F_EO_ACTIVEOBJECTUPDATE);
  EXPECT_TRUE(floating->isMaximized());
  view->Command(F_EO_ACTIVEOBJECTUPDATE);
  EXPECT_FALSE(floating->isMaximized());
  view->Command(F_EO_HIDE);
  EXPECT_FALSE(floating->isVisible());
  // Hiding by command reaches the viewer twice, whereas closing the window, tested further below,
  // reaches it once.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"A Command 6", "A Command 6"}));
  view->Command(F_EO_ACTIVEOBJECTUPDATE);
  EXPECT_FALSE(floating->isMaximized()) << "a hidden window stays as it is";
  // Detaching sends no F_EO_CLOSE.
  view->SetFrame(nullptr, FALSE);
  for (const std::string& c : log.take()) EXPECT_NE(c, "A Command 13");
  // Puts the frame back so that TearDown finds the view attached, as after the other tests.
  view->SetFrame(frame.get(), FALSE);
}

TEST_F(TreoSimpleView, PlacementFollowsTheScreen) {
  // The rectangle ends 50 pixels above the bottom of the screen: 135 + 583 = 718 = 768 - 50, and
  // -1 + 551 = 550 = 600 - 50. A screen 400 wide is too narrow for the width of 475, so the left
  // edge goes negative and the right side stays on the screen: -76 + 475 = 399.
  EXPECT_EQ(treedesk::TZELTSimpleView::FloatingPlacement({1024, 768}), QRect(5, 135, 475, 583));
  EXPECT_EQ(treedesk::TZELTSimpleView::FloatingPlacement({400, 600}), QRect(-76, -1, 475, 551));
  // On a second monitor right of the first one.
  EXPECT_EQ(treedesk::TZELTSimpleView::FloatingPlacement(QRect(1920, 0, 1280, 1024)), QRect(1925, 135, 475, 839));
}

TEST_F(TreoSimpleView, DocksIntoTheMainFormAndFloatsOnItsMonitor) {
  QMainWindow main;
  main.setCentralWidget(new QLabel(QStringLiteral("main form")));
  main.resize(900, 600);
  main.show();
  EXPECT_EQ(treedesk::TZELTSimpleView::MainForm(), &main);
  EXPECT_EQ(treedesk::TZELTSimpleView::MainFormScreen(), main.screen()->geometry());

  // The fixture's own view was made before this main window existed, so a second view is needed to
  // get a dock that belongs to it.
  auto* v = new treedesk::TZELTSimpleView();
  ASSERT_EQ(v->Init(), S_OK);
  v->SetFrame(frame.get(), FALSE);
  QWidget* control = nullptr;
  ASSERT_EQ(v->GetControl(&control, 0), S_OK);
  // A guarded pointer, because the end of the test checks that releasing the view has deleted the
  // dock.
  QPointer<QDockWidget> dock = qobject_cast<QDockWidget*>(v->floatingForm());
  ASSERT_TRUE(dock);
  EXPECT_EQ(dock->parentWidget(), &main);
  EXPECT_TRUE(dock->isFloating());
  EXPECT_TRUE(dock->isHidden());
  EXPECT_EQ(dock->geometry(), treedesk::TZELTSimpleView::FloatingPlacement(main.screen()->geometry()));
  auto p = payload({first});
  ASSERT_EQ(v->OnFrameEvent(p.get(), 1), S_OK);
  const OBJID root = container->root();
  v->BindToObject(container.get(), &root, 0);
  qx::ComPtr<IEditObject> a;
  ASSERT_EQ(v->QueryObject(kPgA, IID_IEditObject, a.put_void()), S_OK);
  v->Command(F_EO_SHOW);
  EXPECT_TRUE(dock->isVisible());
  EXPECT_TRUE(dock->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

  // Docked to the right edge (what a drop there does): the viewer stays in it.
  dock->setFloating(false);
  EXPECT_EQ(main.dockWidgetArea(dock), Qt::RightDockWidgetArea);
  EXPECT_TRUE(dock->isVisible());
  // The view's control moved into the main window together with its dock and was not made again.
  EXPECT_TRUE(main.isAncestorOf(control));
  log.take();
  v->Command(F_EO_ACTIVEOBJECTUPDATE);
  EXPECT_FALSE(dock->isMaximized()) << "a docked view keeps the size of its dock area";
  // The main form hidden with it is not the view hidden: its viewer gets nothing.
  main.hide();
  main.show();
  // Qt hides and shows the dock along with its main window. The view must tell this apart from
  // being hidden itself and send its viewer no command.
  EXPECT_TRUE(log.take().empty());
  EXPECT_TRUE(dock->isVisible());

  // Floating again, on top, and hidden by command.
  dock->setFloating(true);
  EXPECT_TRUE(dock->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(dock->isVisible());
  v->Command(F_EO_HIDE);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"A Command 6", "A Command 6"}));
  // The user's closing only hides it and tells the viewer once.
  v->Command(F_EO_SHOW);
  log.take();
  EXPECT_TRUE(dock->close());
  EXPECT_FALSE(dock->isVisible());
  EXPECT_EQ(log.take(), (std::vector<std::string>{"A Command 6"}));
  // Gives up the test's reference first, so that the release below is the one that ends the
  // viewer. The view must also go before the main window at the end of the scope, which would
  // otherwise delete the dock as its child.
  a.reset();
  v->UnbindFromObject();
  v->SetFrame(nullptr, FALSE);
  v->NondelegatingRelease();
  EXPECT_FALSE(dock) << "the pane deletes its window";
}

TEST_F(TreoSimpleView, CaptionFromAStringIdAndNoEventsToTheFrame) {
  frame->clearEvents();
  ask(kPgA);
  EXPECT_TRUE(frame->events().empty());
  auto plain = qx::makeObject<PgObject>();
  // A payload without a number is not an error but is answered with S_FALSE, meaning that the
  // caption was not taken from it.
  EXPECT_EQ(view->EvDataChanged(nullptr, 11, static_cast<IUnknownContainerObject*>(plain.get())), S_FALSE);
  auto id = qx::makeObject<IntScalar>(10003);
  EXPECT_EQ(view->EvDataChanged(nullptr, 11, static_cast<IIntScalar*>(id.get())), S_OK);
  EXPECT_EQ(view->floatingForm()->windowTitle().toStdU16String(), std::u16string(TResLoader().w(10003).view()));
  // The icon of the default resource library.
  EXPECT_FALSE(view->floatingForm()->windowIcon().isNull());
}

using ScreenshotTreoSimpleView = TreoSimpleView;
TEST_F(ScreenshotTreoSimpleView, View) {
  ask(kPgA);
  view->Command(F_EO_SHOW);
  QWidget* window = view->floatingForm();
  window->resize(300, 200);
  QImage image = qx::test::screenshot(window, QStringLiteral("treo_object_view"));
  ASSERT_EQ(image.size(), window->size());
  // The floating window shows the asked viewer alone: its panel over the window's whole client
  // area (below the title bar the window draws itself where there is one), its control filling
  // the panel with its text drawn and nothing else.
  EXPECT_TRUE(window->isVisible());
  ASSERT_EQ(view->views().size(), 1u) << "only the asked viewer is made";
  QWidget* panel = view->views()[0]->pHostPanel;
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  auto* dock = qobject_cast<QDockWidget*>(window);
  ASSERT_NE(dock, nullptr);
  const QRect client = placeOn(window, dock->widget());
  EXPECT_EQ(placeOn(window, panel), client);
  EXPECT_GE(client.width(), window->width() - 4);
  // The margins leave room for a thin frame at the sides and for a title bar that the window draws
  // itself.
  EXPECT_GE(client.height(), window->height() - 30);
  auto* control = panel->findChild<QLabel*>(QStringLiteral("A"));
  ASSERT_NE(control, nullptr);
  EXPECT_TRUE(control->isVisible());
  EXPECT_EQ(control->geometry(), panel->rect());
  const auto [text, rest] = labelAreas(window, control);
  const QRect inner = client.adjusted(1, 1, -1, -1);  // inside the frame the window may draw
  // Sampled in the lower right corner, far from the text, which is left-aligned and centred
  // vertically.
  const QColor back = image.pixelColor(inner.right() - 2, inner.bottom() - 2);
  EXPECT_EQ(back, QColor(0xC0, 0xC0, 0xC0)) << "the window's button-face grey";
  EXPECT_GT(matchingPixels(image, text, [&](QColor c) { return c != back; }), 20) << "its text is drawn";
  EXPECT_EQ(matchingPixels(image, rest.intersected(inner), [&](QColor c) { return c != back; }), 0);
  // The strip above the text line must be blank too, which would show a stray title or a second
  // control over the viewer.
  EXPECT_EQ(matchingPixels(image, QRect(inner.left(), inner.top(), inner.width(), text.top() - inner.top()),
                           [&](QColor c) { return c != back; }),
            0);
  view->Command(F_EO_HIDE);
}

TEST_F(ScreenshotTreoSimpleView, DockedInTheMainForm) {
  QMainWindow main;
  auto* centre = new QLabel(QStringLiteral("main form"));
  centre->setAlignment(Qt::AlignCenter);
  main.setCentralWidget(centre);
  main.resize(640, 360);
  main.show();
  // Made after the main window is shown, so that its window becomes a dock of this main form.
  auto* v = new treedesk::TZELTSimpleView();
  ASSERT_EQ(v->Init(), S_OK);
  v->SetFrame(frame.get(), FALSE);
  QWidget* control = nullptr;
  ASSERT_EQ(v->GetControl(&control, 0), S_OK);
  auto* dock = qobject_cast<QDockWidget*>(v->floatingForm());
  ASSERT_NE(dock, nullptr);
  auto p = payload({first});
  v->OnFrameEvent(p.get(), 1);
  const OBJID root = container->root();
  v->BindToObject(container.get(), &root, 0);
  auto id = qx::makeObject<IntScalar>(14320);
  v->EvDataChanged(nullptr, 11, static_cast<IIntScalar*>(id.get()));
  {
    // The inner block drops the test's reference at once; the view keeps the viewer it has made.
    qx::ComPtr<IEditObject> a;
    ASSERT_EQ(v->QueryObject(kPgA, IID_IEditObject, a.put_void()), S_OK);
  }
  v->Command(F_EO_SHOW);
  dock->setFloating(false);
  QImage image = qx::test::screenshot(&main, QStringLiteral("treo_object_view_docked"));
  ASSERT_EQ(image.size(), main.size());
  // Docked at the right edge, as wide as half the main form, the whole height; the main form's
  // own area keeps the left half with its text in the middle.
  EXPECT_EQ(main.dockWidgetArea(dock), Qt::RightDockWidgetArea);
  const QRect docked = placeOn(&main, dock), central = placeOn(&main, centre);
  EXPECT_EQ(docked.right(), main.width() - 1);
  EXPECT_EQ(docked.top(), 0);
  EXPECT_EQ(docked.height(), main.height());
  // Half of 640 is 320; the tolerance of 8 allows for the separator between the two areas.
  EXPECT_NEAR(docked.width(), main.width() / 2, 8);
  EXPECT_LT(central.right(), docked.left());
  const QColor mainBack = image.pixelColor(central.left() + 2, central.top() + 2);
  const QFontMetrics fm = centre->fontMetrics();
  const QRect centreText(central.center().x() - fm.horizontalAdvance(centre->text()) / 2,
                         central.center().y() - fm.height() / 2, fm.horizontalAdvance(centre->text()), fm.height());
  EXPECT_GT(matchingPixels(image, centreText, [&](QColor c) { return c != mainBack; }), 20);
  // The dock's title is the caption of string 14320, drawn in its title bar; the viewer's text
  // is drawn in its client area.
  EXPECT_EQ(dock->windowTitle().toStdU16String(), std::u16string(TResLoader().w(14320).view()));
  EXPECT_FALSE(dock->windowTitle().isEmpty());
  auto* viewer = dock->findChild<QLabel*>(QStringLiteral("A"));
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->isVisible());
  const QRect client = placeOn(&main, dock->widget());
  EXPECT_GT(client.top(), docked.top()) << "below the title bar";
  const QColor dockBack = image.pixelColor(docked.right() - 2, client.bottom() - 2);
  // An estimate of where the title is drawn: from the dock's left edge, as wide as the text in the
  // centre label's font, and down to the client area. It need not be exact, since it is enough
  // that more than 20 pixels differ from the background.
  const QRect title(docked.left() + 2, docked.top(), fm.horizontalAdvance(dock->windowTitle()),
                    client.top() - docked.top());
  EXPECT_GT(matchingPixels(image, title, [&](QColor c) { return c != dockBack; }), 20) << "its title is drawn";
  const auto [text, rest] = labelAreas(&main, viewer);
  EXPECT_GT(matchingPixels(image, text, [&](QColor c) { return c != dockBack; }), 20);
  EXPECT_EQ(matchingPixels(image, rest, [&](QColor c) { return c != dockBack; }), 0);
  // The view is released while the main window still exists, so it deletes its dock itself and the
  // window has none left to delete.
  v->UnbindFromObject();
  v->SetFrame(nullptr, FALSE);
  v->NondelegatingRelease();
}

}  // namespace
