// The machine editor controls: registration, creation by class and ProgID, the editor's window
// (title, grid control, tool bar, hint line, layout), persistence of the extent, the grid
// control's surface (Present, the cached getters, the notification of the host, destruction) and
// the grid's commands (selection kinds, availability, add, clone, delete, move, keys, menu).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <cstring>

#include "clipblock.h"
#include "controls.h"
#include "snapshot.h"
#include "gridmsg.h"
#include "gridrules.h"
#include "langstrings.h"
#include "machinegrid.h"
#include "qx/com.h"
#include "qx/storage.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "qxfwui/olecontainer.h"

namespace {

using namespace rigeditor;

// A receiver that records the notifications and answers a chosen result.
class Recorder final : public qx::DispatchImpl<Recorder, IMachineCallback, IMachineCallback> {
 public:
  // The table has no entries. What the tests check is recorded in StateChanged, which the grid
  // reaches through the interface and not by dispatch id.
  static qx::DispTable<IMachineCallback> dispTable() { return {}; }
  // One pointer serves all three identities because the receiver has a single interface chain. A
  // successful query counts as a reference, so it shows up in refs; other ids get a null pointer
  // and E_NOINTERFACE.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IMachineCallback) {
      *ppv = static_cast<IMachineCallback*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Counting never deletes the object, because recorders live on the stack or inside a fixture.
  // The count is there to be read by the tests, which use it to see who still holds the receiver.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  // Keeps the object as a bare pointer without a reference, so the pointers in objects are good
  // for comparing, not for calling later. The reference count is noted during the call, which lets
  // a test prove that the sender still held the receiver at that moment.
  HRESULT StateChanged(ULONG state, IDispatch* object) override {
    states.push_back(state);
    objects.push_back(object);
    refsAtCall.push_back(refs);
    return answer;
  }
  // Starts at 1 for the owner, so 2 means that exactly one other holder exists and 1 means that it
  // has let go.
  ULONG refs = 1;
  // S_OK confirms a reported change and lets the grid clear the change mask. S_FALSE leaves the
  // mask standing, which tests use when they want to inspect the change bits afterwards.
  HRESULT answer = S_OK;
  std::vector<ULONG> states;
  std::vector<IDispatch*> objects;
  std::vector<ULONG> refsAtCall;
};

// Fills the type lists far enough for Present to succeed; with the lists empty it answers E_FAIL.
// Call it before Present. The names are placeholders, since the tests that use these lists go by
// the ids.
void fillControlLists(CGridTypeLists& lists) {
  CNameIDArray* units = lists.list(kUnitTypes);
  for (ULONG g : {12u, 13u, 21u, 22u, 23u}) units->addGroup(g, "g");
  units->addItem(EN_UT_MM_SEC, "mm/s", {});
  CNameIDArray* dirs = lists.list(kDirectionTypes);
  for (ULONG d = 9; d <= 16; ++d) dirs->addItem(d, "d", {});
  for (ULONG g : {0u, 1u, 2u}) dirs->addGroup(g, "g");
  // The links come last, when both the direction items and the groups exist. Directions 9 and 10
  // become members of group 1 and direction 12 of group 2; the remaining directions stay without a
  // group.
  for (ULONG d : {9u, 10u}) dirs->GrpInsert(d, 1);
  dirs->GrpInsert(12, 2);
  qx::ComPtr<IDWordArray> channels;
  lists.machineTemplate()->Channels(channels.put());
  // Both channel counts are offered, so one-channel and two-channel points can be added. The tool
  // bar test offers only 1 and finds the two-channel button disabled.
  channels->Add(1);
  channels->Add(2);
}

// Uses EXPECT because a function that returns a value cannot contain ASSERT. If creation fails the
// returned pointer is null and the caller's next use of it will crash.
qx::ComPtr<CRigEditorGrid> newGrid() {
  qx::ComPtr<CRigEditorGrid> g;
  EXPECT_EQ(CRigEditorGrid::create(nullptr, IID_IRigEditorGrid, g.put_void()), S_OK);
  return g;
}

// ---- Registration and creation (the library as installed) ----

class RigEditorControls : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests share one registration. A test that
  // removes it has to put it back before it ends.
  static void SetUpTestSuite() { ASSERT_TRUE(qx::test::registerComponents({"RigEditor"})); }
};

TEST_F(RigEditorControls, RegistryKeysOfTheThreeClasses) {
  const std::u16string path = qx::toUtf16(qx::test::componentPath("RigEditor").string());
  const struct {
    const char16_t* progId;
    const char16_t* clsid;
    const char16_t* description;
    bool insertable;
  } classes[] = {
      {u"RIGVW.RigEditor", u"{35C2D854-04D2-4C95-9AD5-5807309B3F89}", u"RigEditor Class", false},
      {u"RIGVW.RigEditor45", u"{89827E11-0EFC-4080-9638-31B9C21D4012}", u"RigEditor45 Class", false},
      {u"RIGVW.RigEditorGrid", u"{029F7ADC-2DC5-496C-A7BB-D52FE025662F}", u"RigEditorGrid Class", true},
  };
  for (const auto& c : classes) {
    // p is the ProgID without a version and key is the path of the class key. The versioned ProgID
    // is p with ".5" added, for example RIGVW.RigEditor.5, and CurVer under the plain one must
    // point to it.
    const std::u16string p = c.progId, key = std::u16string(u"CLSID\\") + c.clsid;
    EXPECT_EQ(qx::test::readClassesString(p + u".5"), c.description);
    EXPECT_EQ(qx::test::readClassesString(p + u".5\\CLSID"), c.clsid);
    EXPECT_EQ(qx::test::readClassesString(p + u"\\CurVer"), p + u".5");
    EXPECT_EQ(qx::test::readClassesString(key), c.description);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\ProgID"), p + u".5");
    EXPECT_EQ(qx::test::readClassesString(key + u"\\VersionIndependentProgID"), p);
    EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Programmable"));
    EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Control"));
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InprocServer32"), path);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    EXPECT_EQ(qx::test::readClassesString(key + u"\\ToolboxBitmap32"), path + u", 104");
    EXPECT_EQ(qx::test::readClassesString(key + u"\\MiscStatus"), u"0");
    EXPECT_EQ(qx::test::readClassesString(key + u"\\MiscStatus\\1"), u"131473");
    EXPECT_EQ(qx::test::readClassesString(key + u"\\TypeLib"), u"{870449A3-6BE0-4879-A995-CB20544708B0}");
    EXPECT_EQ(qx::test::readClassesString(key + u"\\Version"), u"5.0");
    EXPECT_EQ(qx::test::hasClassesKey(key + u"\\Insertable"), c.insertable) << qx::toUtf8(p);
  }
  // The grid object identity is registered nowhere.
  EXPECT_FALSE(qx::test::hasClassesKey(u"CLSID\\{5C004674-4CED-47EF-BFEA-53AFCE4A536C}"));
  const std::string lib = qx::test::componentPath("RigEditor").string();
  // Unregistering must take away both ProgIDs and the class key of all three classes, not just the
  // values that were read above.
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  for (const auto& c : classes) {
    EXPECT_FALSE(qx::test::hasClassesKey(std::u16string(c.progId) + u".5"));
    EXPECT_FALSE(qx::test::hasClassesKey(c.progId));
    EXPECT_FALSE(qx::test::hasClassesKey(std::u16string(u"CLSID\\") + c.clsid));
  }
  // Registers the library again because the suite setup does not run a second time. Without this,
  // later tests of the suite could not create their objects by class id.
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
}

TEST_F(RigEditorControls, CreatedByClassAndProgId) {
  const struct {
    const char16_t* progId;
    const CLSID* clsid;
    bool grid;
  } classes[] = {{u"RIGVW.RigEditor", &CLSID_RigEditor, false},
                 {u"RIGVW.RigEditor45", &CLSID_RigEditor45, false},
                 {u"RIGVW.RigEditorGrid", &CLSID_RigEditorGrid, true}};
  for (const auto& c : classes) {
    // The plain and the versioned ProgID must resolve to the same class id; the object itself is
    // then created once per class, by that id.
    for (const std::u16string& name : {std::u16string(c.progId), std::u16string(c.progId) + u".5"}) {
      CLSID found{};
      ASSERT_EQ(CLSIDFromProgID(name.c_str(), &found), S_OK) << qx::toUtf8(name);
      EXPECT_EQ(found, *c.clsid);
    }
    qx::ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()), S_OK);
    qx::ComPtr<IPersist> persist;
    ASSERT_EQ(object->QueryInterface(IID_IPersist, persist.put_void()), S_OK);
    CLSID id{};
    EXPECT_EQ(persist->GetClassID(&id), S_OK);
    EXPECT_EQ(id, *c.clsid);
    // A bare pointer, because the private identity hands out the object's own interface and has no
    // interface type of its own. No smart pointer owns it, so the reference from a successful
    // query has to be released by hand.
    void* identity = nullptr;
    qx::ComPtr<IRigEditorGrid> grid;
    const HRESULT own = object->QueryInterface(IID_CRigEditorGrid, &identity);
    if (c.grid) {
      ASSERT_EQ(own, S_OK);
      ASSERT_EQ(object->QueryInterface(IID_IRigEditorGrid, grid.put_void()), S_OK);
      EXPECT_EQ(identity, static_cast<void*>(grid.get()));
      // Gives back the reference taken by the private query. Without it the grid would outlive its
      // smart pointers.
      static_cast<IUnknown*>(identity)->Release();
    } else {
      EXPECT_EQ(own, E_NOINTERFACE);
      // The editor classes are told apart from the grid by refusing its private identity. They
      // report error information for IRigEditor and answer S_FALSE, which is not a failure code,
      // for the grid's interface.
      qx::ComPtr<ISupportErrorInfo> info;
      ASSERT_EQ(object->QueryInterface(IID_ISupportErrorInfo, info.put_void()), S_OK);
      EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IRigEditor), S_OK);
      EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IRigEditorGrid), S_FALSE);
    }
    // No connection points.
    qx::ComPtr<IUnknown> points;
    EXPECT_EQ(object->QueryInterface(IID_IConnectionPointContainer, points.put_void()), E_NOINTERFACE);
  }
}

// The editor hosted in a container widget as a page hosts it.
struct HostedEditor {
  // Creates the control and fetches its interface but does not activate it, so the editor has no
  // window yet. Tests that need the window call DoVerb with OLEIVERB_INPLACEACTIVATE first;
  // EditorNeedsItsWindow relies on the state before that.
  explicit HostedEditor(const CLSID& clsid = CLSID_RigEditor) {
    host.resize(600, 300);
    container = new qx::fwui::TOleContainer(&host);
    container->resize(600, 300);
    EXPECT_EQ(container->CreateObject(clsid), S_OK);
    EXPECT_EQ(container->QueryControl(IID_IRigEditor, editor.put_void()), S_OK);
  }
  // The test's own editor reference goes first, then the container lets go of the object. The
  // container widget is not deleted here because it is a Qt child of host and is deleted with it.
  ~HostedEditor() {
    editor.reset();
    container->DestroyObject();
  }
  // Finds the window by its object name among the children of the host. The result is null when
  // there is no such child, so it is meant to be called after activation.
  QWidget* window() const { return host.findChild<QWidget*>(QStringLiteral("RigEditorWindow")); }
  QWidget host;
  qx::fwui::TOleContainer* container;
  qx::ComPtr<IRigEditor> editor;
};

// Makes the same calls in three phases: before activation, while the window exists and after
// Close. Outside the middle phase they fail with E_FAIL even though the editor object itself is
// alive.
TEST_F(RigEditorControls, EditorNeedsItsWindow) {
  HostedEditor h;
  qx::ComPtr<IRigEditorGrid> grid;
  EXPECT_EQ(h.editor->GetGrid(grid.put()), E_FAIL);
  EXPECT_EQ(h.editor->CreateToolbar(1, 0), E_FAIL);
  EXPECT_EQ(h.editor->SetName(nullptr), E_FAIL);
  ASSERT_EQ(h.container->DoVerb(OLEIVERB_INPLACEACTIVATE), S_OK);
  ASSERT_EQ(h.editor->GetGrid(grid.put()), S_OK);
  qx::ComPtr<IRigEditorGrid> again;
  ASSERT_EQ(h.editor->GetGrid(again.put()), S_OK);
  EXPECT_EQ(grid.get(), again.get());
  // The editor answers a null output pointer with E_FAIL, whereas the grid's own getters answer
  // E_INVALIDARG, as CachedGettersAndPresent checks.
  EXPECT_EQ(h.editor->GetGrid(nullptr), E_FAIL);
  // The caller owns the string and frees it right after the call. The title is compared after
  // that, so the editor must have taken a copy of the text.
  BSTR name = SysAllocString(u"Pump 1");
  EXPECT_EQ(h.editor->SetName(name), S_OK);
  SysFreeString(name);
  auto* title = h.window()->findChild<QLabel*>(QStringLiteral("303"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("Pump 1"));
  // A name that reads as markup ("<B>" is a tag) is shown as written.
  name = SysAllocString(u"Pump <B>");
  EXPECT_EQ(h.editor->SetName(name), S_OK);
  SysFreeString(name);
  // The label's text() returns the stored string whatever its format, so it could not show the
  // difference. The accessible name of a rich-text label is its rendered text, in which the tag
  // would be gone; only a plain-text label gives back "Pump <B>" here.
  QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(title);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(QAccessible::Name), QStringLiteral("Pump <B>"));
  // A null name is accepted while the window exists and clears the title. Before activation the
  // same call failed.
  EXPECT_EQ(h.editor->SetName(nullptr), S_OK);
  EXPECT_TRUE(title->text().isEmpty());
  // After the window has gone the calls fail again.
  h.container->OleObject()->Close(0);
  // The grid obtained earlier is still referenced by the test, yet GetGrid fails: the answer
  // depends on the window, not on whether a grid object is still alive.
  EXPECT_EQ(h.editor->GetGrid(again.put()), E_FAIL);
  EXPECT_EQ(h.editor->CreateToolbar(0, 0), E_FAIL);
}

TEST_F(RigEditorControls, ToolBarSizesLabelsAndLanguages) {
  HostedEditor h;
  ASSERT_EQ(h.container->DoVerb(OLEIVERB_INPLACEACTIVATE), S_OK);
  ASSERT_EQ(h.editor->SetLanguage(1033), S_OK);
  // The first argument picks the button size: 1 gives icons of 21 x 20 and 0 gives 29 x 28. The
  // second turns the labels on; with 0 the texts of the actions stay empty and just the tool tips
  // name them.
  ASSERT_EQ(h.editor->CreateToolbar(1, 0), S_OK);
  QList<QToolBar*> bars = h.window()->findChildren<QToolBar*>();
  ASSERT_EQ(bars.size(), 1);
  QToolBar* bar = bars[0];
  EXPECT_EQ(bar->iconSize(), QSize(21, 20));
  QStringList shape;
  for (QAction* a : bar->actions()) {
    // Writes each button as the distance of its command id from ID_ME_UNDO and each separator as a
    // bar. There are ten buttons, so the distances are single digits and "01|234|56|789" reads
    // without doubt: undo and redo are 0 and 1, then a separator, and so on.
    shape << (a->isSeparator() ? QStringLiteral("|") : QString::number(a->data().toInt() - ID_ME_UNDO));
    if (!a->isSeparator()) {
      EXPECT_FALSE(a->isEnabled());  // until the grid reports
    }
  }
  EXPECT_EQ(shape.join(QString()), QStringLiteral("01|234|56|789"));
  // Index 3 counts the separator at index 2, so this is the button at distance 2 from ID_ME_UNDO,
  // the first one after undo and redo.
  EXPECT_EQ(bar->actions()[3]->toolTip(), QStringLiteral("Add 1-channel point"));
  EXPECT_TRUE(bar->actions()[0]->text().isEmpty());

  ASSERT_EQ(h.editor->CreateToolbar(0, 1), S_OK);
  bars = h.window()->findChildren<QToolBar*>();
  ASSERT_EQ(bars.size(), 1);  // the second replaced the first
  bar = bars[0];
  EXPECT_EQ(bar->iconSize(), QSize(29, 28));
  QStringList labels;
  for (QAction* a : bar->actions())
    if (!a->isSeparator()) labels << a->text();
  EXPECT_EQ(labels.join(QLatin1Char(',')),
            QStringLiteral("Undo,Redo,Create,Create,Clone,Create,Clone,Copy,Paste,Delete"));
  EXPECT_EQ(bar->widgetForAction(bar->actions()[0])->width(), kToolBarTextWidth);

  // The language is the process's; the texts shown stay until they are loaded again.
  ASSERT_EQ(h.editor->SetLanguage(1049), S_OK);
  EXPECT_EQ(bar->actions()[0]->text(), QStringLiteral("Undo"));
  // The second editor is given no language of its own. Its Russian texts prove that the setting
  // made through the first editor holds for the whole process and is read when a tool bar is
  // built.
  HostedEditor other;
  ASSERT_EQ(other.container->DoVerb(OLEIVERB_INPLACEACTIVATE), S_OK);
  ASSERT_EQ(other.editor->CreateToolbar(1, 1), S_OK);
  QToolBar* russian = other.window()->findChild<QToolBar*>();
  ASSERT_NE(russian, nullptr);
  EXPECT_EQ(russian->actions()[0]->text(), QString::fromUtf8("Отменить"));
  EXPECT_EQ(russian->actions()[0]->toolTip(), QString::fromUtf8("Отменить"));
  // Puts English back, because the language is shared by the process and would carry over into the
  // tests that run after this one.
  h.editor->SetLanguage(1033);
}

TEST_F(RigEditorControls, LayoutOfTheEditor) {
  HostedEditor h;
  ASSERT_EQ(h.container->DoVerb(OLEIVERB_INPLACEACTIVATE), S_OK);
  h.host.show();
  QWidget* w = h.window();
  ASSERT_NE(w, nullptr);
  w->resize(600, 300);
  // Looks a child up by its object name, which is its control number as text, and returns its
  // rectangle in the coordinates of its parent, the editor window.
  auto item = [&](const char* id) { return w->findChild<QWidget*>(QLatin1String(id))->geometry(); };
  // Without a tool bar.
  EXPECT_EQ(item("303"), QRect(0, 0, 600, 30));
  // The grid gets the window height less 72, so 300 - 72 = 228, and ends at 30 + 228 = 258. The
  // dividing line lies two pixels below that, at 260, and the hint row begins one pixel further
  // down at 261.
  EXPECT_EQ(item("300"), QRect(0, 30, 600, 228));
  EXPECT_EQ(item("306"), QRect(0, 260, 600, 1));
  EXPECT_EQ(item("301"), QRect(0, 261, 190, 42));
  EXPECT_EQ(item("304"), QRect(200, 263, 1, 38));
  EXPECT_EQ(item("305"), QRect(210, 261, 390, 42));
  // With one: the title below the bar, the grid takes what the bar leaves.
  ASSERT_EQ(h.editor->CreateToolbar(1, 0), S_OK);
  const int bar = w->findChild<QToolBar*>()->height();
  ASSERT_GT(bar, 0);
  EXPECT_EQ(item("303"), QRect(0, bar, 600, 30));
  // The bar pushes the top of the grid down and shortens it by the same amount, so its lower edge
  // stays at 258. The dividing line therefore has to be at 260, just as without a bar.
  EXPECT_EQ(item("300"), QRect(0, bar + 30, 600, 300 - bar - 72));
  EXPECT_EQ(item("306"), QRect(0, 300 - 72 + 30 + 2, 600, 1));
  // A window too low for the bar and the band leaves the grid one pixel.
  w->resize(600, bar + 50);
  EXPECT_EQ(item("300").height(), 1);
}

TEST_F(RigEditorControls, ExtentStream) {
  qx::ComPtr<IUnknown> object;
  ASSERT_EQ(CoCreateInstance(CLSID_RigEditor, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()), S_OK);
  qx::ComPtr<IPersistStreamInit> persist;
  ASSERT_EQ(object->QueryInterface(IID_IPersistStreamInit, persist.put_void()), S_OK);
  qx::ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  ASSERT_EQ(persist->Save(stream.get(), TRUE), S_OK);
  const std::vector<uint8_t> bytes = qx::test::bytesOf(stream.get());
  // Three little-endian 32-bit values: the version 0x0710, the width 0x2673 = 9843 and the height
  // 0x13A3 = 5027. The object has loaded nothing yet, so these are its default extents.
  const std::vector<uint8_t> expected = {0x10, 0x07, 0, 0, 0x73, 0x26, 0, 0, 0xA3, 0x13, 0, 0};  // 9843 x 5027
  EXPECT_EQ(bytes, expected);
  const struct {
    std::vector<uint8_t> data;
    HRESULT result;
  } loads[] = {
      {{0x10, 0x07, 0, 0, 100, 0, 0, 0, 50, 0, 0, 0}, S_OK},
      {{0x11, 0x07, 0, 0, 100, 0, 0, 0, 50, 0, 0, 0}, E_FAIL},  // a later version
      {{0x10, 0x07, 0, 0, 100, 0}, E_FAIL},                     // short
  };
  // The streams go into the same object, the valid one first. The extent read after the loop is
  // the 100 x 50 of that stream, so a refused load does not put the default size back.
  for (const auto& l : loads) {
    qx::ComPtr<IStream> in = qx::test::streamOf(l.data);
    EXPECT_EQ(persist->Load(in.get()), l.result);
  }
  qx::ComPtr<IOleObject> ole;
  ASSERT_EQ(object->QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
  SIZEL extent{};
  ole->GetExtent(DVASPECT_CONTENT, &extent);
  EXPECT_EQ(extent.cx, 100);
  EXPECT_EQ(extent.cy, 50);
  // The grid has no storage persistence; the editors have.
  qx::ComPtr<IUnknown> grid, storage;
  ASSERT_EQ(CoCreateInstance(CLSID_RigEditorGrid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, grid.put_void()), S_OK);
  EXPECT_EQ(grid->QueryInterface(IID_IPersistStorage, storage.put_void()), E_NOINTERFACE);
  EXPECT_EQ(object->QueryInterface(IID_IPersistStorage, storage.put_void()), S_OK);
}

TEST_F(RigEditorControls, ToolBarCommandIsPostedToTheGrid) {
  HostedEditor h;
  ASSERT_EQ(h.container->DoVerb(OLEIVERB_INPLACEACTIVATE), S_OK);
  qx::ComPtr<IRigEditorGrid> grid;
  ASSERT_EQ(h.editor->GetGrid(grid.put()), S_OK);
  ASSERT_EQ(h.editor->CreateToolbar(1, 0), S_OK);
  // The host fills the lists through the interfaces.
  qx::ComPtr<INameIDArray> units, dirs;
  ASSERT_EQ(grid->GetUnitTypes(units.put()), S_OK);
  // Null names are passed on purpose: Present needs the ids of the groups and directions and their
  // links, not their texts.
  for (ULONG g : {12u, 13u, 21u, 22u, 23u}) units->AddGroup(g, nullptr);
  ASSERT_EQ(grid->GetDirectionTypes(dirs.put()), S_OK);
  for (ULONG d : {9u, 10u, 12u}) dirs->Add(d, nullptr);
  for (ULONG g : {0u, 1u, 2u}) dirs->AddGroup(g, nullptr);
  dirs->GrpInsert(9, 1);
  dirs->GrpInsert(10, 1);
  dirs->GrpInsert(12, 2);
  qx::ComPtr<IMachineTemplateME> tmpl;
  ASSERT_EQ(grid->GetDevTemplate(tmpl.put()), S_OK);
  qx::ComPtr<IDWordArray> channels;
  ASSERT_EQ(tmpl->Channels(channels.put()), S_OK);
  // One channel count only, in contrast to fillControlLists. This is what keeps the two-channel
  // button disabled further down.
  channels->Add(1);
  qx::ComPtr<IElementArray> elements;
  ASSERT_EQ(grid->GetElementsArray(elements.put()), S_OK);
  qx::ComPtr<IElement> element;
  ASSERT_EQ(elements->Add(element.put()), S_OK);
  // Present attaches the element array and the lists that were filled above, and SetRegime then
  // allows editing. The buttons start out disabled and are switched on by what the grid reports
  // after these two calls.
  ASSERT_EQ(grid->Present(), S_OK);
  ASSERT_EQ(grid->SetRegime(EN_REGIME_EDIT, 1), S_OK);
  QToolBar* bar = h.window()->findChild<QToolBar*>();
  QAction* add = nullptr;
  for (QAction* a : bar->actions())
    if (a->data().toInt() == ID_ME_ADD_POINT1) add = a;
  ASSERT_NE(add, nullptr);
  EXPECT_TRUE(add->isEnabled());
  qx::ComPtr<IPointArray> points;
  ASSERT_EQ(element->GetPoints(points.put()), S_OK);
  // Triggering the action only puts a message for the grid into the event queue. The point count
  // stays 0 until processEvents delivers it, so the new point must not be expected directly after
  // the trigger.
  add->trigger();
  LONG n = -1;
  points->GetSize(&n);
  EXPECT_EQ(n, 0);  // posted: not yet
  QCoreApplication::processEvents();
  points->GetSize(&n);
  EXPECT_EQ(n, 1);
  // One channel only: the two-channel button stays off.
  for (QAction* a : bar->actions())
    if (a->data().toInt() == ID_ME_ADD_POINT2) {
      EXPECT_FALSE(a->isEnabled());
    }

  // A narrow editor: the chevron's pop-up carries the hidden buttons, which post their commands.
  h.host.show();
  // At a width of 60 the buttons no longer fit, so the bar has to show its chevron. The host was
  // shown first because isVisible is false for a child of a hidden window.
  h.window()->resize(60, 300);
  auto* chevron = h.window()->findChild<QToolButton*>(QStringLiteral("Chevron"));
  ASSERT_NE(chevron, nullptr);
  ASSERT_TRUE(chevron->isVisible());
  QTest::mouseClick(chevron, Qt::LeftButton);
  QWidget* popup = nullptr;
  // The pop-up is a window of its own and not a child of the editor, so it is searched among the
  // application's top-level widgets. The visibility check skips one that exists but is closed.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QStringLiteral("ChevronPopup") && w->isVisible()) popup = w;
  ASSERT_NE(popup, nullptr);
  QToolButton* hiddenAdd = nullptr;
  for (QToolButton* b : popup->findChildren<QToolButton*>())
    if (b->defaultAction() && b->defaultAction()->data().toInt() == ID_ME_ADD_POINT1) hiddenAdd = b;
  ASSERT_NE(hiddenAdd, nullptr);
  // The hidden button takes the same path as the visible one: the count is still 1 after the click
  // and becomes 2 once the events have been processed.
  QTest::mouseClick(hiddenAdd, Qt::LeftButton);
  points->GetSize(&n);
  EXPECT_EQ(n, 1);
  QCoreApplication::processEvents();
  points->GetSize(&n);
  EXPECT_EQ(n, 2);
}

// ---- The grid control in process ----

// An outer object that aggregates a control and hands out the control's interfaces as its own.
class Outer final : public IUnknown {
 public:
  // Follows the COM aggregation rule: the outer object answers IUnknown itself, so the pair has
  // one identity, and passes other ids to the inner object. The inner pointer must be set before
  // such a query.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  ULONG refs = 1;
  qx::ComPtr<IUnknown> inner;
};

TEST(RigEditorGridControl, Aggregated) {
  // The three factory functions share one signature, so the same aggregation checks run on the
  // grid and on both kinds of editor.
  for (auto create : {&CRigEditorGrid::create, &CRigEditor::createGeneral, &CRigEditor::createPcx45}) {
    Outer outer;
    void* p = nullptr;
    // With an outer object a control may only be created through IUnknown, because the creator
    // needs the inner object's own unknown to control its lifetime. A request for another
    // interface is refused with CLASS_E_NOAGGREGATION.
    EXPECT_EQ(create(&outer, IID_IDispatch, &p), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(create(&outer, IID_IUnknown, &p), S_OK);
    // attach takes over the reference that create returned without adding one. This inner
    // reference does not count on the outer object, whose count is still 1 here.
    outer.inner = qx::ComPtr<IUnknown>::attach(static_cast<IUnknown*>(p));
    qx::ComPtr<IOleObject> ole;
    ASSERT_EQ(outer.QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
    EXPECT_EQ(outer.refs, 2u);  // the control's interfaces count on the outer object
    qx::ComPtr<IUnknown> identity;
    // Asking one of the control's interfaces for IUnknown must lead back to the outer object and
    // not to the inner one. Otherwise the same object would show two identities.
    ASSERT_EQ(ole->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
    identity.reset();
    ole.reset();
    EXPECT_EQ(outer.refs, 1u);
    // The interface pointers were released before this, while the control still existed. The outer
    // object lives until the end of the loop body, so it is still there while the control is being
    // destroyed.
    outer.inner.reset();  // the last inner reference ends the control
  }
}

TEST(RigEditorGridControl, CachedGettersAndPresent) {
  qx::ComPtr<CRigEditorGrid> g = newGrid();
  qx::ComPtr<INameIDArray> a, b;
  EXPECT_EQ(g->GetUnitTypes(nullptr), E_INVALIDARG);
  // The first call creates the list and later calls return the same object, each with its own
  // reference. Hosts may therefore fill the list through one pointer and rely on the grid seeing
  // it.
  ASSERT_EQ(g->GetUnitTypes(a.put()), S_OK);
  ASSERT_EQ(g->GetUnitTypes(b.put()), S_OK);
  EXPECT_EQ(a.get(), b.get());
  qx::ComPtr<ITransModelArray> models;
  ASSERT_EQ(g->GetTransducers(models.put()), S_OK);
  LONG n = 0;
  models->GetSize(&n);
  EXPECT_EQ(n, 1);  // the model for no transducer
  // These calls need a presented grid and fail with E_FAIL before Present has succeeded.
  // HideGroups is repeated with the same argument after Present and then returns S_OK.
  EXPECT_EQ(g->HideGroups(0), E_FAIL);
  EXPECT_EQ(g->CollapseGroups(0), E_FAIL);
  EXPECT_EQ(g->UndoToInitial(), E_FAIL);
  EXPECT_EQ(g->Present(), E_FAIL);  // no element array
  qx::ComPtr<IElementArray> elements;
  // Asking for the array is enough to create it, even though it stays empty. Present gets past its
  // first condition with this and then fails on the unfilled lists, leaving the grid unattached.
  ASSERT_EQ(g->GetElementsArray(elements.put()), S_OK);
  EXPECT_EQ(g->Present(), E_FAIL);  // the lists are not ready
  EXPECT_FALSE(g->grid().attached());
  fillControlLists(g->typeLists());
  ASSERT_EQ(g->Present(), S_OK);
  EXPECT_TRUE(g->grid().attached());
  EXPECT_TRUE(g->hasInitialSnapshot());
  EXPECT_EQ(g->HideGroups(0), S_OK);
  EXPECT_EQ(g->Commit(), S_OK);
  EXPECT_EQ(g->grid().rules(), nullptr);  // a grid on its own edits nothing
}

// The editor frames install their rule sets into the grid they attach.
TEST_F(RigEditorControls, EditorsInstallTheirRules) {
  for (auto create : {&CRigEditor::createGeneral, &CRigEditor::createPcx45}) {
    QWidget host;
    host.resize(400, 300);
    qx::ComPtr<IOleObject> ole;
    ASSERT_EQ(create(nullptr, IID_IOleObject, ole.put_void()), S_OK);
    // Activates the editor straight through IOleObject, with the parent widget and the rectangle
    // given to DoVerb and no client site. No container takes part, so the test has to call Close
    // itself.
    const RECT rc{0, 0, 400, 300};
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, &host, &rc), S_OK);
    qx::ComPtr<IRigEditor> editor;
    ASSERT_EQ(ole->QueryInterface(IID_IRigEditor, editor.put_void()), S_OK);
    // The cast from the interface to the class works because the object was made by a factory in
    // this process, so the pointer leads to the object itself and not to a proxy.
    CRigEditorGrid* grid = static_cast<CRigEditor*>(editor.get())->frame().attachedGrid();
    ASSERT_NE(grid, nullptr);
    CMachineGridRules* rules = grid->grid().rules();
    ASSERT_NE(rules, nullptr);
    const bool pcx45 = create == &CRigEditor::createPcx45;
    // Both casts are needed. The rules of the second editor type derive from the general ones, so
    // the check for CGeneralGridRules succeeds for both editors and only this one tells them
    // apart.
    EXPECT_EQ(dynamic_cast<CPcx45GridRules*>(rules) != nullptr, pcx45);
    EXPECT_NE(dynamic_cast<CGeneralGridRules*>(rules), nullptr);
    // The editor's keys go to the grid.
    QWidget* window = host.findChild<QWidget*>(QStringLiteral("RigEditorWindow"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->focusProxy(), static_cast<QWidget*>(&grid->grid()));
    // Closes the editor while its parent widget still exists; host is destroyed at the end of the
    // loop body.
    ole->Close(0);
  }
}

TEST(RigEditorGridControl, NotificationConfirmsChanges) {
  CLangStrings::instance().SetLanguage(1033);
  Recorder r;
  qx::ComPtr<CRigEditorGrid> g = newGrid();
  ASSERT_EQ(g->SetCallback(&r), S_OK);
  EXPECT_EQ(r.refs, 2u);
  qx::ComPtr<CPoint> p = CPoint::create();
  qx::ComPtr<CParameter> q = CParameter::create();
  // Runs the same two changes with both answers. S_OK takes the masks 0x40 and 0x8 to 0, while
  // S_FALSE leaves them as they were. They are set again in each round because the first round
  // clears them.
  for (HRESULT answer : {S_OK, S_FALSE}) {
    r.answer = answer;
    p->SetChanged(0x40);
    q->SetChanged(0x8);
    g->notify(E_MV_STATE_POINTCHANGED, static_cast<IDispatch*>(static_cast<IPoint*>(p.get())));
    g->notify(E_MV_STATE_CTRLCHANGED, static_cast<IDispatch*>(static_cast<IParameter*>(q.get())));
    ULONG pm = 0, qm = 0;
    p->GetChanged(&pm);
    q->GetChanged(&qm);
    EXPECT_EQ(pm, answer == S_OK ? 0u : 0x40u);
    EXPECT_EQ(qm, answer == S_OK ? 0u : 0x8u);
  }
  // Other states leave the masks.
  r.answer = S_OK;
  // Adding a point is only reported. Even with the answer S_OK the mask 0x40 stays, because
  // confirmation belongs to the two "changed" states.
  p->SetChanged(0x40);
  g->notify(E_MV_STATE_POINTADDED, static_cast<IDispatch*>(static_cast<IPoint*>(p.get())));
  ULONG pm = 0;
  p->GetChanged(&pm);
  EXPECT_EQ(pm, 0x40u);
  // A second receiver replaces the first; null removes it.
  Recorder r2;
  // The count of the first receiver falls back to 1, so the grid releases the old receiver when it
  // takes a new one and does not collect them.
  ASSERT_EQ(g->SetCallback(&r2), S_OK);
  EXPECT_EQ(r.refs, 1u);
  ASSERT_EQ(g->SetCallback(nullptr), S_OK);
  EXPECT_EQ(r2.refs, 1u);
  g->notify(E_MV_STATE_POINTADDED, nullptr);
  EXPECT_TRUE(r2.states.empty());
  // Destruction: FINISH with no object, while the receiver is still held, then released.
  ASSERT_EQ(g->SetCallback(&r2), S_OK);
  // Drops the last reference to the grid. The single recorded state is the one from its
  // destruction, since the earlier notification was sent while no receiver was set. A count of at
  // least 2 during the call shows that the grid released the receiver after the notification.
  g.reset();
  ASSERT_EQ(r2.states.size(), 1u);
  EXPECT_EQ(r2.states[0], E_MV_STATE_FINISH);
  EXPECT_EQ(r2.objects[0], nullptr);
  EXPECT_GE(r2.refsAtCall[0], 2u);
  EXPECT_EQ(r2.refs, 1u);
}

// The grid of a presented control with one or two elements of points.
class RigEditorCommands : public ::testing::Test {
 protected:
  // Prepares everything Present needs except the elements, which each test adds with element()
  // before it calls present(). The language is set because some tests compare English menu texts.
  void SetUp() override {
    CLangStrings::instance().SetLanguage(1033);
    g = newGrid();
    fillControlLists(g->typeLists());
    g->GetElementsArray(reinterpret_cast<IElementArray**>(elementsRef.put()));
    elements = static_cast<CElementArray*>(elementsRef.get());
    g->SetCallback(&recorder);
  }
  // Removes the receiver before the grid is destroyed, so no closing notification reaches the
  // recorder. The automatic dialog answer is not part of the fixture and would otherwise go on
  // answering dialogs in later tests.
  void TearDown() override {
    g->SetCallback(nullptr);
    setDialogAutoAnswer(nullptr);
  }
  // Appends an element and returns a borrowed pointer to it; the array owns it. Point names start
  // again at P1 in each element and band names at B1 in each point, so a name is unique only
  // within its owner.
  CElement* element(size_t points, ULONG signalType = EN_SIGNAL_SPECTRUM, size_t parameters = 0) {
    elements->append(CElement::create());
    CElement* e = elements->at(elements->size() - 1);
    for (size_t i = 0; i < points; ++i) {
      qx::ComPtr<CPoint> p = CPoint::create();
      p->record().channels = 1;
      p->signal().signalType = signalType;
      p->signal().highFrequency = 1000;
      p->signal().samples = 2048;
      p->setName("P" + std::to_string(i + 1));
      // With no parameters asked for, parameters() is not called at all, and existingParameters()
      // may then be null for the point. Tests with such points count through parameterCountOf.
      for (size_t k = 0; k < parameters; ++k) {
        qx::ComPtr<CParameter> q = CParameter::create();
        q->record().bandParam = EN_BP_BAND;
        q->record().rangeType = E_BAND_RANGES_ABSOLUTE_HZ;
        q->record().highFrequency = 100;
        q->setName("B" + std::to_string(k + 1));
        p->parameters()->append(q);
      }
      e->appendPoint(p);
    }
    return e;
  }
  // Call it after the elements have been filled. An ASSERT that fails in here leaves only this
  // function and not the calling test.
  void present() {
    ASSERT_EQ(g->Present(), S_OK);
    // A grid outside an editor has no rule set and edits nothing, so the base rules are installed
    // after Present and before the edit regime is set.
    g->grid().SetRules(std::make_unique<CMachineGridRules>());
    ASSERT_EQ(g->SetRegime(EN_REGIME_EDIT, 0), S_OK);
    g->grid().resize(1400, 600);
  }
  // Selects the columns left to right of a single row and nothing else. A negative parameter means
  // the first row of the point; otherwise it is an index into the point's parameters, which must
  // exist. It sets the selection only, so tests that also need the current cell call placeCurrent.
  void select(CPoint* p, int left, int right, LONG parameter = -1) {
    const LONG row = parameter < 0 ? p->rows().first : p->rowOfParameter(p->existingParameters()->at(parameter));
    g->grid().clearSelection();
    g->grid().selectRange(row, left, row, right);
  }
  CMachineGridWnd& grid() { return g->grid(); }
  bool enabled(int command) { return grid().CommandEnabled(command); }
  // Treats a missing parameter list as an empty one.
  static size_t parameterCountOf(CPoint* p) { return p->existingParameters() ? p->existingParameters()->size() : 0; }

  Recorder recorder;
  qx::ComPtr<CRigEditorGrid> g;
  qx::ComPtr<IUnknown> elementsRef;
  // A borrowed pointer to the object that elementsRef keeps alive.
  CElementArray* elements = nullptr;
};

TEST_F(RigEditorCommands, SelectionKinds) {
  CElement* e = element(1, EN_SIGNAL_SPECTRUM, 3);
  present();
  CPoint* p = e->pointAt(0);
  // The columns decide the kind. A whole point row is 1, a complete block of setting cells 2, one
  // point cell 3, one parameter 4, the parameters from the Bands column onwards 5 and one
  // parameter cell 6. An incomplete block, such as the first sensor columns without the last,
  // gives 0. With three parameters and a start at index 1, kind 5 counts 3 - 1 = 2.
  const struct {
    int left, right;
    LONG parameter;
    int kind;
    ULONG mask;
    LONG count;
  } cases[] = {
      {COL_POINT, COL_ROTATION, -1, 1, 0, 1},        {COL_SENSOR, COL_SENSOR_3, -1, 2, 0x78, 1},
      {COL_AVERAGE, COL_AVERAGE_2, -1, 2, 0x7000, 1}, {COL_MEASURE, COL_SWND_6, -1, 2, 0x3F7F80, 1},
      {COL_SENSOR, COL_SENSOR_2, -1, 0, 0, 0},        {COL_POINT, COL_POINT, -1, 3, 0x1, 1},
      {COL_CONTROL_1, COL_ROTATION, 1, 4, kParameterCellMask, 1},
      {COL_CONTROL, COL_ROTATION, 1, 5, kParameterCellMask, 2},
      {COL_CONTROL_2, COL_CONTROL_2, 0, 6, columnBit(COL_CONTROL_2), 1},
  };
  for (const auto& c : cases) {
    select(p, c.left, c.right, c.parameter);
    const GridSelection s = grid().selection();
    EXPECT_EQ(s.kind, c.kind) << c.left << ".." << c.right;
    // The table holds no mask for kind 1. The comparison is true exactly when the bits of the
    // first column and of COL_SWND_6 are both contained in the mask, whatever other bits it has.
    if (c.kind == 1) {
      EXPECT_EQ(s.mask, columnBit(COL_POINT) | columnBit(COL_SWND_6) | s.mask);
    }
    if (c.kind > 1) {
      EXPECT_EQ(s.mask, c.mask) << c.left << ".." << c.right;
    }
    EXPECT_EQ(s.count, c.count) << c.left << ".." << c.right;
  }
}

TEST_F(RigEditorCommands, AddPointGoesToTheLastElement) {
  CElement* first = element(2);
  CElement* last = element(1);
  present();
  // The selection is in the first element on purpose: a new point still goes to the end of the
  // last element, and the first keeps its two points.
  select(first->pointAt(0), COL_POINT, COL_ROTATION);
  grid().RunCommand(ID_ME_ADD_POINT2);
  ASSERT_EQ(last->pointCount(), 2u);
  EXPECT_EQ(first->pointCount(), 2u);
  CPoint* added = last->pointAt(1);
  EXPECT_EQ(added->record().channels, 2u);
  qx::ComPtr<IPointArray> points;
  ASSERT_EQ(last->GetPoints(points.put()), S_OK);
  qx::ComPtr<IPoint> viaInterface;
  ASSERT_EQ(points->GetAt(1, viaInterface.put()), S_OK);
  // The array interface must hand out the very object that the grid works on, not a copy, or
  // changes by the host would not reach the grid.
  EXPECT_EQ(static_cast<IPoint*>(added), viaInterface.get());
  EXPECT_EQ(grid().currentRow(), added->rows().first);
  EXPECT_EQ(grid().currentColumn(), COL_POINT);
  ASSERT_FALSE(recorder.states.empty());
  EXPECT_EQ(recorder.states.back(), E_MV_STATE_POINTADDED);
  EXPECT_EQ(grid().undoStack().undo.size(), 1u);
  // Duplicating a point of the first element appends the copy to the last.
  select(first->pointAt(1), COL_POINT, COL_ROTATION);
  grid().RunCommand(ID_ME_DUP_POINT);
  EXPECT_EQ(last->pointCount(), 3u);
  // Adding and duplicating are one undo step each, so two calls bring the last element from three
  // points back to one.
  grid().Undo();
  grid().Undo();
  EXPECT_EQ(last->pointCount(), 1u);
}

TEST_F(RigEditorCommands, TwoHundredPointsStopAddingAndDuplicating) {
  CElement* first = element(1);
  element(200);
  present();
  // The selected element holds just one point. The commands are refused because the new point
  // would go to the last element, which already holds 200; deleting is not affected by that limit.
  select(first->pointAt(0), COL_POINT, COL_ROTATION);
  EXPECT_FALSE(grid().CommandAvailable(ID_ME_ADD_POINT1));
  EXPECT_FALSE(grid().CommandAvailable(ID_ME_DUP_POINT));
  EXPECT_TRUE(grid().CommandAvailable(ID_ME_DELETE));
}

TEST_F(RigEditorCommands, CloneOfAHundredIsOneUndo) {
  CElement* e = element(1);
  present();
  select(e->pointAt(0), COL_POINT, COL_ROTATION);
  // Stands in for the user: it is called with the dialog, fills it in and returns the dialog's
  // result, where 1 means accepted. The cast depends on the clone command opening a CNumberDialog,
  // so the answer has to fit the command run next.
  setDialogAutoAnswer([](QDialog& d) {
    static_cast<CNumberDialog&>(d).edit()->setText(QStringLiteral("100"));
    return 1;
  });
  grid().RunCommand(ID_ME_CLONE_POINT);
  // The original plus 100 clones make 101 points. They form a single undo step, so one Undo
  // removes all of the clones.
  EXPECT_EQ(e->pointCount(), 101u);
  ASSERT_EQ(grid().undoStack().undo.size(), 1u);
  grid().Undo();
  EXPECT_EQ(e->pointCount(), 1u);
}

TEST_F(RigEditorCommands, DeleteMoveAndAvailability) {
  CElement* e = element(3, EN_SIGNAL_SPECTRUM, 2);
  present();
  CPoint* p1 = e->pointAt(0);
  select(p1, COL_POINT, COL_ROTATION);
  EXPECT_FALSE(enabled(ID_ME_MOVE_UP));  // the first point
  EXPECT_TRUE(enabled(ID_ME_MOVE_DOWN));
  EXPECT_TRUE(enabled(ID_ME_COPY));
  EXPECT_FALSE(enabled(ID_ME_ADD_BAND));  // needs a parameter selection
  // Changes the order, so p1 is now at index 1. The code below fetches the point at index 0 again
  // instead of going on with p1.
  grid().RunCommand(ID_ME_MOVE_DOWN);
  EXPECT_EQ(e->pointAt(1)->name(), "P1");
  // A parameter row: bands may be added, duplicated, deleted.
  CPoint* p = e->pointAt(0);
  select(p, COL_CONTROL_1, COL_ROTATION, 1);
  EXPECT_TRUE(enabled(ID_ME_ADD_BAND));
  EXPECT_TRUE(enabled(ID_ME_DUP_BAND));
  EXPECT_TRUE(enabled(ID_ME_MOVE_UP));
  // Takes the point from two parameters to one. The last notification is the deletion itself, so
  // no selection or change notice follows it here.
  grid().RunCommand(ID_ME_DELETE);
  EXPECT_EQ(p->existingParameters()->size(), 1u);
  EXPECT_EQ(recorder.states.back(), E_MV_STATE_CTRLDELETING);
  // While the value is invalid only undo and redo follow their lists.
  grid().currentValid = false;
  EXPECT_TRUE(enabled(ID_ME_UNDO));
  EXPECT_FALSE(enabled(ID_ME_ADD_POINT1));
  grid().currentValid = true;
  // The host's disabled actions.
  grid().DisableActions(0x1 | 0x8000);
  EXPECT_FALSE(enabled(ID_ME_ADD_POINT1));
  EXPECT_FALSE(enabled(ID_ME_UNDO));
  grid().DisableActions(0);
  // Points of signal type Parameter keep their parameters.
  p->signal().signalType = EN_SIGNAL_PARAMETER;
  select(p, COL_CONTROL_1, COL_ROTATION, 0);
  EXPECT_FALSE(grid().CommandAvailable(ID_ME_DELETE));
}

TEST_F(RigEditorCommands, MovedAndRestoredPointsKeepTheirNames) {
  CElement* e = element(3);
  // Three different names, one of them ending in a digit, reveal a renamed point as well as a
  // wrong order. A pasted copy is given a new name, but a moved or restored point must keep its
  // own.
  e->pointAt(0)->setName("Pump2");
  e->pointAt(1)->setName("Fan");
  e->pointAt(2)->setName("Motor");
  present();
  auto names = [&] {
    std::vector<std::string> out;
    for (size_t i = 0; i < e->pointCount(); ++i) out.emplace_back(e->pointAt(i)->name());
    return out;
  };
  using Names = std::vector<std::string>;
  // Moved down, and the move undone and redone.
  select(e->pointAt(0), COL_POINT, COL_ROTATION);
  grid().RunCommand(ID_ME_MOVE_DOWN);
  EXPECT_EQ(names(), (Names{"Fan", "Pump2", "Motor"}));
  grid().Undo();
  EXPECT_EQ(names(), (Names{"Pump2", "Fan", "Motor"}));
  grid().Redo();
  EXPECT_EQ(names(), (Names{"Fan", "Pump2", "Motor"}));
  // Deleted, and the deletion undone.
  select(e->pointAt(2), COL_POINT, COL_ROTATION);
  // Puts the current cell on the point to be deleted as well, since select() takes care of the
  // selection only.
  grid().placeCurrent(e->pointAt(2)->rows().first, COL_POINT);
  grid().RunCommand(ID_ME_DELETE);
  EXPECT_EQ(names(), (Names{"Fan", "Pump2"}));
  grid().Undo();
  EXPECT_EQ(names(), (Names{"Fan", "Pump2", "Motor"}));
}

TEST_F(RigEditorCommands, MovedAndRestoredParametersKeepTheirUnits) {
  CElement* e = element(1, EN_SIGNAL_SPECTRUM, 2);
  CPoint* p = e->pointAt(0);
  CParameterArray* a = p->existingParameters();
  a->at(0)->record().unitType = 1;
  // The second parameter gets a range type with a unit of its own and a value different from the
  // first. If a move or an undo brought the units in line, as adding a band does, both would end
  // up the same.
  a->at(1)->record().rangeType = E_BAND_RANGES_PEAKPEAK;  // a unit of its own
  a->at(1)->record().unitType = 2;
  present();
  auto units = [&] {
    std::vector<std::pair<std::string, ULONG>> out;
    for (size_t i = 0; i < a->size(); ++i) out.emplace_back(std::string(a->at(i)->name()), a->at(i)->record().unitType);
    return out;
  };
  using Units = std::vector<std::pair<std::string, ULONG>>;
  // Selects the parameter row and makes it current. The row is worked out on each call because
  // moves, deletions and undo change which parameter stands where.
  auto pick = [&](LONG i) {
    select(p, COL_CONTROL_1, COL_ROTATION, i);
    grid().placeCurrent(p->rowOfParameter(a->at(static_cast<size_t>(i))), COL_CONTROL_1);
  };
  pick(1);
  grid().RunCommand(ID_ME_MOVE_UP);
  EXPECT_EQ(units(), (Units{{"B2", 2}, {"B1", 1}}));
  grid().Undo();
  EXPECT_EQ(units(), (Units{{"B1", 1}, {"B2", 2}}));
  pick(1);
  grid().RunCommand(ID_ME_DELETE);
  EXPECT_EQ(units(), (Units{{"B1", 1}}));
  grid().Undo();
  EXPECT_EQ(units(), (Units{{"B1", 1}, {"B2", 2}}));
}

TEST_F(RigEditorCommands, UndoKeysOnlyInTheEditRegime) {
  CElement* e = element(1);
  present();
  grid().RunCommand(ID_ME_ADD_POINT1);
  ASSERT_EQ(e->pointCount(), 2u);
  // The regime allows no point editing, so Ctrl+Z must leave the two points alone although there
  // is a step that could be undone.
  grid().SetRegime(EN_REGIME_VIEW_ENABLE_TR_EDIT, false);
  grid().show();
  QTest::keyClick(&grid(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(e->pointCount(), 2u);
  grid().SetRegime(EN_REGIME_EDIT, false);
  // Back in the edit regime the key is still dead, this time because the host has disabled undo.
  // The two conditions are checked one at a time.
  grid().DisableActions(0x8000);
  QTest::keyClick(&grid(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(e->pointCount(), 2u);
  // The host's Undo works regardless.
  ASSERT_EQ(g->Undo(), S_OK);
  EXPECT_EQ(e->pointCount(), 1u);
  grid().DisableActions(0);
  // Ctrl+P adds a point. This gives the last key press something to undo once nothing is disabled
  // any more.
  QTest::keyClick(&grid(), Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(e->pointCount(), 2u);
  QTest::keyClick(&grid(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(e->pointCount(), 1u);
}

TEST_F(RigEditorCommands, ContextMenuGroups) {
  CElement* e = element(2, EN_SIGNAL_SPECTRUM, 1);
  present();
  select(e->pointAt(0), COL_POINT, COL_ROTATION);
  // The caller owns the menu. The selected point is the first of two, so the menu offers "Move
  // down" and leaves out "Move up"; commands that do not apply are missing rather than greyed out.
  std::unique_ptr<QMenu> menu(grid().BuildContextMenu());
  ASSERT_NE(menu, nullptr);
  QStringList items;
  for (QAction* a : menu->actions()) items << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(items.join(QLatin1Char(',')),
            QStringLiteral("Add 1-channel point,Add 2-channel point,Duplicate point,Clone point,-,Copy point,-,"
                           "Delete point,-,Move down,-,Add remark"));
  grid().currentValid = false;
  EXPECT_EQ(grid().BuildContextMenu(), nullptr);
}

TEST_F(RigEditorCommands, UndoToInitialRestoresThePresentedState) {
  CElement* e = element(1);
  present();
  grid().RunCommand(ID_ME_ADD_POINT1);
  grid().RunCommand(ID_ME_ADD_POINT1);
  ASSERT_EQ(e->pointCount(), 3u);
  // Goes back to the state kept by Present, past both added points in one call, and empties the
  // undo list. Undo cannot step back further after it.
  ASSERT_EQ(g->UndoToInitial(), S_OK);
  EXPECT_EQ(e->pointCount(), 1u);
  EXPECT_TRUE(grid().undoStack().undo.empty());
}

TEST_F(RigEditorCommands, RowDrags) {
  CElement* e = element(3, EN_SIGNAL_SPECTRUM, 2);
  CElement* other = element(1, EN_SIGNAL_SPECTRUM, 0);
  present();
  // Selects the block and starts a drag from its first cell, with Ctrl held for a copy and no key
  // for a move. It returns whether the grid accepted the start, so it can be used directly in an
  // assertion.
  auto startOn = [&](CPoint* p, int left, int right, LONG parameter, bool copy) {
    select(p, left, right, parameter);
    const LONG row = parameter < 0 ? p->rows().first : p->rowOfParameter(p->existingParameters()->at(parameter));
    return grid().StartRowDrag(row, left, copy ? Qt::ControlModifier : Qt::NoModifier);
  };
  // A point moved within its element onto the number column of another point.
  ASSERT_TRUE(startOn(e->pointAt(0), COL_POINT, COL_ROTATION, -1, false));
  EXPECT_FALSE(grid().CanDropAt(e->pointAt(2)->rows().first, COL_POINT));  // not the number column
  EXPECT_FALSE(grid().CanDropAt(other->pointAt(0)->rows().first, COL_NUMBER));  // another element
  // The point dropped on the third one takes that place, so P1 goes from index 0 to index 2. The
  // drag kind is back to 0 afterwards, which means that no drag is in progress.
  grid().DropAt(e->pointAt(2)->rows().first, COL_NUMBER);
  EXPECT_EQ(e->pointAt(2)->name(), "P1");
  EXPECT_EQ(grid().drag.kind, 0);
  // A copy goes to any point, after it.
  ASSERT_TRUE(startOn(e->pointAt(0), COL_POINT, COL_ROTATION, -1, true));
  ASSERT_TRUE(grid().CanDropAt(other->pointAt(0)->rows().first, COL_NUMBER));
  // Copying may cross elements where moving may not. The target element grows from one point to
  // two and the source element keeps its three.
  grid().DropAt(other->pointAt(0)->rows().first, COL_NUMBER);
  EXPECT_EQ(other->pointCount(), 2u);
  EXPECT_EQ(e->pointCount(), 3u);
  // A parameter copied onto a point without parameters becomes its first.
  CPoint* bare = other->pointAt(0);
  ASSERT_TRUE(startOn(e->pointAt(0), COL_CONTROL_1, COL_ROTATION, 1, true));
  ASSERT_TRUE(grid().CanDropAt(bare->rows().first, COL_CONTROL_1));
  grid().DropAt(bare->rows().first, COL_CONTROL_1);
  ASSERT_EQ(parameterCountOf(bare), 1u);
  // A parameter moved within its point.
  CPoint* p = e->pointAt(0);
  const std::string second(p->existingParameters()->at(1)->name());
  ASSERT_TRUE(startOn(p, COL_CONTROL_1, COL_ROTATION, 1, false));
  EXPECT_FALSE(grid().CanDropAt(e->pointAt(1)->rowOfParameter(e->pointAt(1)->existingParameters()->at(0)),
                                COL_CONTROL_1));  // another point
  // Dropped on the row of the first parameter, the second one takes index 0. Its name was copied
  // beforehand so that it can be recognised after the change of place.
  grid().DropAt(p->rowOfParameter(p->existingParameters()->at(0)), COL_CONTROL_1);
  EXPECT_EQ(std::string(p->existingParameters()->at(0)->name()), second);
  // Two parameters from the Bands column are no drag; a press outside the block none either.
  select(p, COL_CONTROL, COL_ROTATION, 0);
  EXPECT_FALSE(grid().StartRowDrag(p->rowOfParameter(p->existingParameters()->at(0)), COL_CONTROL,
                                   Qt::NoModifier));
  select(p, COL_POINT, COL_ROTATION);
  EXPECT_FALSE(grid().StartRowDrag(e->pointAt(1)->rows().first, COL_POINT, Qt::NoModifier));
}

TEST_F(RigEditorCommands, AForeignDropIsRefused) {
  CElement* e = element(2);
  present();
  grid().show();
  select(e->pointAt(0), COL_POINT, COL_ROTATION);
  // The grid has a drag of its own in progress, so the drop below is not refused merely for want
  // of one. What makes it foreign is the event, which carries no source widget.
  ASSERT_TRUE(grid().StartRowDrag(e->pointAt(0)->rows().first, COL_POINT, Qt::ControlModifier));
  QMimeData data;
  data.setData(QLatin1String(kGridClipboardFormat), QByteArray(100, '\0'));
  // The rectangle is in viewport coordinates, which is why the event is sent to the viewport and
  // not to the grid. The number column is a place where a copy from this grid would be allowed, so
  // the place is not the reason for the refusal.
  const QRect cell = grid().visualRect(grid().QTableView::model()->index(e->pointAt(1)->rows().first, COL_NUMBER));
  // No source: a drag of another grid or process.
  QDropEvent drop(QPointF(cell.center()), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(grid().viewport(), &drop);
  EXPECT_FALSE(drop.isAccepted());
  EXPECT_EQ(e->pointCount(), 2u);
}

TEST_F(RigEditorCommands, RemarkAndBandUnits) {
  CElement* e = element(1, EN_SIGNAL_SPECTRUM, 2);
  present();
  CPoint* p = e->pointAt(0);
  select(p, COL_POINT, COL_ROTATION);
  // Enters 130 characters to pass the limit; the record keeps the first 127 of them.
  setDialogAutoAnswer([](QDialog& d) {
    static_cast<CRemarkDialog&>(d).edit()->setPlainText(QString(130, QLatin1Char('r')));
    return 1;
  });
  // Counted before the command, so the check below shows that a remark adds no undo step, whatever
  // steps were there already.
  const size_t records = grid().undoStack().undo.size();
  recorder.states.clear();
  recorder.answer = S_FALSE;  // the host does not confirm: the change bit stays
  grid().RunCommand(ID_ME_ADD_REMARK);
  EXPECT_EQ(std::strlen(p->record().description), 127u);
  EXPECT_TRUE(p->record().changed & EN_CB_POINT_COMMENT);
  ASSERT_FALSE(recorder.states.empty());
  EXPECT_EQ(recorder.states[0], E_MV_STATE_POINTCHANGED);
  EXPECT_EQ(grid().undoStack().undo.size(), records);  // no undo of a remark
  // A new band of a spectrum point takes its first parameter's unit.
  p->existingParameters()->at(0)->record().unitType = 7;
  p->existingParameters()->at(1)->record().unitType = 8;
  select(p, COL_CONTROL_1, COL_ROTATION, 0);
  grid().RunCommand(ID_ME_ADD_BAND);
  ASSERT_EQ(p->existingParameters()->size(), 3u);
  EXPECT_EQ(p->existingParameters()->at(2)->record().unitType, 7u);
  EXPECT_EQ(p->existingParameters()->at(1)->record().unitType, 7u);  // brought in line
  EXPECT_TRUE(p->existingParameters()->at(1)->record().changed & 0x10);
  EXPECT_NE(std::find(recorder.states.begin(), recorder.states.end(), E_MV_STATE_CTRLADDED), recorder.states.end());
  // Duplicate band copies the selected one after the others.
  select(p, COL_CONTROL_1, COL_ROTATION, 0);
  // Marks the selected parameter so that its copy can be recognised. The copy shows up at index 3,
  // at the end of the list and not next to the original at index 0.
  p->existingParameters()->at(0)->record().highFrequency = 321;
  grid().RunCommand(ID_ME_DUP_BAND);
  ASSERT_EQ(p->existingParameters()->size(), 4u);
  EXPECT_EQ(p->existingParameters()->at(3)->record().highFrequency, 321.0f);
  grid().Undo();
  EXPECT_EQ(p->existingParameters()->size(), 3u);
}

// Neither a remark nor the identity a store gives a new point (its user data) has an undo step of its
// own: undoing or redoing an earlier step of the point keeps both.
TEST_F(RigEditorCommands, UndoAndRedoOfAnEarlierStepKeepARemarkAndAStoredIdentity) {
  const struct {
    const char* what;
    int command;
  } cases[] = {{"replace", ID_ME_REPLACE}, {"move", ID_ME_MOVE_DOWN}};
  setDialogAutoAnswer([](QDialog& d) {
    static_cast<CRemarkDialog&>(d).edit()->setPlainText(QStringLiteral("bearing noisy"));
    return 1;
  });
  recorder.answer = S_FALSE;  // the host does not confirm: the change bits stay
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Both cases run within one test on the same fixture, so the elements are cleared, built again
    // and presented again to keep the first case from influencing the second.
    elements->mutableItems().clear();
    CElement* e = element(2);
    present();
    const auto named = [&](std::string_view name) -> CPoint* {
      for (size_t i = 0; i < e->pointCount(); ++i)
        if (e->pointAt(i)->name() == name) return e->pointAt(i);
      return nullptr;
    };
    const auto remarkOf = [&](std::string_view name) {
      CPoint* p = named(name);
      return p ? std::string(p->record().description) : std::string("(none)");
    };
    const std::vector<uint8_t> identity(20, 0x5A);
    // A missing point gives the single byte 1, which equals neither the identity nor an empty
    // value. Both kinds of check therefore fail for a point that cannot be found.
    const auto identityOf = [&](std::string_view name) {
      CPoint* p = named(name);
      return p ? p->userData().bytes() : std::vector<uint8_t>{1};
    };
    // The replace needs a block on the clipboard, so P2 is copied first and then put over P1. The
    // move needs no such preparation.
    if (k.command == ID_ME_REPLACE) {
      select(e->pointAt(1), COL_POINT, COL_ROTATION);
      grid().RunCommand(ID_ME_COPY);
    }
    select(e->pointAt(0), COL_POINT, COL_ROTATION);
    grid().placeCurrent(e->pointAt(0)->rows().first, COL_POINT);
    grid().RunCommand(k.command);
    // The edited point: renamed by the replace, moved to the second place by the move.
    const std::string after(k.command == ID_ME_REPLACE ? e->pointAt(0)->name() : e->pointAt(1)->name());
    ASSERT_NE(named(after), nullptr);
    select(named(after), COL_POINT, COL_ROTATION);
    grid().RunCommand(ID_ME_ADD_REMARK);
    ASSERT_EQ(remarkOf(after), "bearing noisy");
    ASSERT_TRUE(named(after)->record().changed & EN_CB_POINT_COMMENT);
    // Remark and identity are both set after the step, so the state saved for undo holds neither.
    // Undo has to carry them over from the present point instead of putting back the old record as
    // a whole.
    ASSERT_EQ(named(after)->SetUserData(identity.data(), static_cast<ULONG>(identity.size())), S_OK);
    grid().Undo();
    EXPECT_EQ(std::string(e->pointAt(0)->name()), "P1");
    EXPECT_EQ(remarkOf("P1"), "bearing noisy");
    EXPECT_TRUE(e->pointAt(0)->record().changed & EN_CB_POINT_COMMENT);
    // P2 must stay without remark and identity. This catches an undo that goes by position, since
    // after a move the points have changed places.
    EXPECT_EQ(remarkOf("P2"), "");
    EXPECT_EQ(identityOf("P1"), identity);
    EXPECT_TRUE(identityOf("P2").empty());
    grid().Redo();
    EXPECT_EQ(remarkOf(after), "bearing noisy");
    EXPECT_EQ(identityOf(after), identity);
  }
}

TEST_F(RigEditorCommands, DeletingAParameterOfKindParameterClearsItsLevels) {
  CElement* e = element(1, EN_SIGNAL_SPECTRUM, 2);
  CParameter* q = e->pointAt(0)->existingParameters()->at(0);
  q->record().bandParam = EN_BP_PARAM;
  q->record().controlMask = 0x5;
  present();
  select(e->pointAt(0), COL_CONTROL_1, COL_ROTATION, 0);
  ASSERT_TRUE(grid().CommandAvailable(ID_ME_DELETE));
  // For this kind the row is not removed: the point still has two parameters and only the level
  // mask goes from 0x5 to 0.
  grid().RunCommand(ID_ME_DELETE);
  ASSERT_EQ(e->pointAt(0)->existingParameters()->size(), 2u);
  EXPECT_EQ(q->record().controlMask, 0u);
  grid().Undo();
  // Reads the parameter through the array and not through q, so the check does not depend on undo
  // keeping the same object.
  EXPECT_EQ(e->pointAt(0)->existingParameters()->at(0)->record().controlMask, 0x5u);
}

// ---- The clipboard ----

class RigEditorClipboard : public RigEditorCommands {
 protected:
  // Returns an empty vector when the clipboard has no data or none in the grid's format. Callers
  // check the size before they read fields from it.
  std::vector<uint8_t> clipboardBytes() const {
    const QMimeData* d = QGuiApplication::clipboard()->mimeData();
    if (!d) return {};
    const QByteArray b = d->data(QLatin1String(kGridClipboardFormat));
    return std::vector<uint8_t>(b.begin(), b.end());
  }
  // The clipboard takes ownership of the data object, so it is created with new and not deleted
  // here.
  void putClipboard(const std::vector<uint8_t>& bytes) {
    auto* d = new QMimeData;
    d->setData(QLatin1String(kGridClipboardFormat),
               QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    QGuiApplication::clipboard()->setMimeData(d);
  }
  // Reads four bytes in little-endian order and does no range check. The top byte is made unsigned
  // before the shift by 24, because a value from 0x80 upwards would otherwise run into the sign
  // bit of an int.
  static uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  }
  void present45() {
    present();
    grid().SetRules(std::make_unique<CGeneralGridRules>());
  }
};

TEST_F(RigEditorClipboard, HeaderOfOnePointAndOfTwoParameters) {
  CElement* e = element(2, EN_SIGNAL_SPECTRUM, 3);
  e->pointAt(0)->existingParameters()->at(2)->record().rangeType = E_BAND_RANGES_PEAKPEAK;
  present();
  select(e->pointAt(0), COL_POINT, COL_ROTATION);
  grid().RunCommand(ID_ME_COPY);
  std::vector<uint8_t> b = clipboardBytes();
  ASSERT_GE(b.size(), kClipHeaderSize + 4);
  // The first field holds the size of the data after the header, not of the whole block. Then
  // follow the count, signal type, parameter kind, set of range types, cell mask and selection
  // kind; the data itself begins at byte 28 with its magic number.
  EXPECT_EQ(u32(b, 0), b.size() - kClipHeaderSize);
  EXPECT_EQ(u32(b, 4), 1u);
  EXPECT_EQ(u32(b, 8), EN_SIGNAL_SPECTRUM);
  EXPECT_EQ(u32(b, 12), 0u);
  EXPECT_EQ(u32(b, 16), 0u);
  EXPECT_EQ(u32(b, 20), grid().selection().mask);
  EXPECT_EQ(u32(b, 24), 1u);
  EXPECT_EQ(u32(b, 28), kMagicElement);
  // The second and third parameters from the Bands column: kind 5.
  select(e->pointAt(0), COL_CONTROL, COL_ROTATION, 1);
  grid().RunCommand(ID_ME_COPY);
  b = clipboardBytes();
  ASSERT_GE(b.size(), kClipHeaderSize + 4);
  EXPECT_EQ(u32(b, 0), b.size() - kClipHeaderSize);
  EXPECT_EQ(u32(b, 4), 2u);
  EXPECT_EQ(u32(b, 12), EN_BP_BAND);
  // The range types are collected as one bit each. The block holds the second parameter in
  // absolute Hz and the third one as Pk-Pk, so both bits are set.
  EXPECT_EQ(u32(b, 16), (1u << E_BAND_RANGES_ABSOLUTE_HZ) | (1u << E_BAND_RANGES_PEAKPEAK));
  EXPECT_EQ(u32(b, 20), kParameterCellMask);
  EXPECT_EQ(u32(b, 24), 5u);
  EXPECT_EQ(u32(b, 28), kMagicParameterArray);
}

TEST_F(RigEditorClipboard, PasteAfterTheSelectionAndIntoASecondGrid) {
  CElement* e = element(2, EN_SIGNAL_SPECTRUM, 1);
  present();
  select(e->pointAt(0), COL_POINT, COL_ROTATION);
  grid().RunCommand(ID_ME_COPY);
  EXPECT_TRUE(enabled(ID_ME_PASTE));
  // The copy goes directly behind the selected point, which moves P2 from index 1 to index 2, and
  // gets a new name because P1 is already taken in this element.
  grid().RunCommand(ID_ME_PASTE);
  ASSERT_EQ(e->pointCount(), 3u);
  EXPECT_EQ(e->pointAt(0)->name(), "P1");
  EXPECT_NE(e->pointAt(1)->name(), "P1");  // made unique
  EXPECT_EQ(e->pointAt(2)->name(), "P2");
  EXPECT_NE(std::find(recorder.states.begin(), recorder.states.end(), E_MV_STATE_POINTADDED), recorder.states.end());
  grid().Undo();
  EXPECT_EQ(e->pointCount(), 2u);

  // A parameter row pasted after that row; on the Bands column appended.
  select(e->pointAt(1), COL_CONTROL_1, COL_ROTATION, 0);
  grid().RunCommand(ID_ME_COPY);
  select(e->pointAt(0), COL_CONTROL_1, COL_ROTATION, 0);
  grid().RunCommand(ID_ME_PASTE);
  EXPECT_EQ(e->pointAt(0)->existingParameters()->size(), 2u);

  // Another grid reads the same clipboard.
  qx::ComPtr<CRigEditorGrid> other = newGrid();
  fillControlLists(other->typeLists());
  qx::ComPtr<IElementArray> otherElements;
  other->GetElementsArray(otherElements.put());
  auto* oe = static_cast<CElementArray*>(otherElements.get());
  oe->append(CElement::create());
  qx::ComPtr<CPoint> lone = CPoint::create();
  lone->record().channels = 1;
  lone->signal().signalType = EN_SIGNAL_SPECTRUM;
  lone->setName("Q1");
  oe->at(0)->appendPoint(lone);
  ASSERT_EQ(other->Present(), S_OK);
  other->grid().SetRules(std::make_unique<CMachineGridRules>());
  other->SetRegime(EN_REGIME_EDIT, 0);
  select(e->pointAt(1), COL_POINT, COL_ROTATION);
  grid().RunCommand(ID_ME_COPY);
  other->grid().clearSelection();
  other->grid().selectRange(lone->rows().first, COL_POINT, lone->rows().first, COL_ROTATION);
  other->grid().RunCommand(ID_ME_PASTE);
  ASSERT_EQ(oe->at(0)->pointCount(), 2u);
  // The point that was there has no parameters, so the one found here must have come with the
  // copied point.
  EXPECT_EQ(oe->at(0)->pointAt(1)->existingParameters()->size(), 1u);
}

TEST_F(RigEditorClipboard, PasteChecks) {
  CElement* e = element(1, EN_SIGNAL_SPECTRUM, 46);
  CElement* f = element(1, EN_SIGNAL_SPECTRUM, 45);
  CElement* src = element(1, EN_SIGNAL_SPECTRUM, 3);
  CElement* peaks = element(1, EN_SIGNAL_SPECTRUM, 1);
  CElement* par = element(1, EN_SIGNAL_PARAMETER, 1);
  peaks->pointAt(0)->existingParameters()->at(0)->record().rangeType = E_BAND_RANGES_PEAKPEAK;
  par->pointAt(0)->existingParameters()->at(0)->record().rangeType = E_BAND_RANGES_PEAKPEAK;
  present();
  // Three parameters: into 46 refused, into 45 allowed.
  select(src->pointAt(0), COL_CONTROL, COL_ROTATION, 0);
  grid().RunCommand(ID_ME_COPY);
  // 46 + 3 = 49 is refused and 45 + 3 = 48 is allowed, so a point holds at most 48 parameters. The
  // whole block counts; it is not pasted in part.
  select(e->pointAt(0), COL_CONTROL, COL_ROTATION, 0);
  EXPECT_FALSE(grid().CommandAvailable(ID_ME_PASTE));
  select(f->pointAt(0), COL_CONTROL, COL_ROTATION, 0);
  EXPECT_TRUE(grid().CommandAvailable(ID_ME_PASTE));
  // A Pk-Pk parameter: not into a point holding one, into a Parameter-signal point.
  select(peaks->pointAt(0), COL_CONTROL_1, COL_ROTATION, 0);
  grid().RunCommand(ID_ME_COPY);
  // The selection is still on the point the block was copied from, which already holds a Pk-Pk
  // parameter. The point with the Parameter signal type holds one too and yet accepts another.
  EXPECT_FALSE(grid().CommandAvailable(ID_ME_PASTE));
  select(par->pointAt(0), COL_CONTROL_1, COL_ROTATION, 0);
  EXPECT_TRUE(grid().CommandAvailable(ID_ME_PASTE));
  // A parameter block is no point block.
  select(src->pointAt(0), COL_POINT, COL_ROTATION);
  EXPECT_FALSE(grid().CommandAvailable(ID_ME_PASTE));
}

TEST_F(RigEditorClipboard, ReplaceOfPointsAndParameters) {
  CElement* e = element(2, EN_SIGNAL_SPECTRUM, 3);
  CPoint* two = e->pointAt(1);
  present();
  // One channel by two: not offered.
  two->record().channels = 2;
  select(two, COL_POINT, COL_ROTATION);
  grid().RunCommand(ID_ME_COPY);
  select(e->pointAt(0), COL_POINT, COL_ROTATION);
  EXPECT_FALSE(grid().CommandAvailable(ID_ME_REPLACE));
  two->record().channels = 1;
  grid().Refill();
  // A point replace takes the masked settings and the parameters; the remark stays.
  CPoint* target = e->pointAt(0);
  std::strcpy(target->record().description, "kept");
  e->pointAt(1)->signal().highFrequency = 777;
  // Leaves the source point one parameter against three in the target, so the replacement has to
  // shorten the target's list.
  e->pointAt(1)->parameters()->deleteRange(1, 2);
  select(e->pointAt(1), COL_POINT, COL_ROTATION);
  grid().RunCommand(ID_ME_COPY);
  select(target, COL_POINT, COL_ROTATION);
  ASSERT_TRUE(grid().CommandAvailable(ID_ME_REPLACE));
  recorder.states.clear();
  grid().RunCommand(ID_ME_REPLACE);
  EXPECT_EQ(target->signal().highFrequency, 777.0f);
  EXPECT_STREQ(target->record().description, "kept");
  EXPECT_EQ(target->existingParameters()->size(), 1u);
  // The three old parameters are reported one by one as they go, the new list once as a whole, and
  // the point last. The comparison covers just these first five because further notices may
  // follow.
  const std::vector<ULONG> notices = {E_MV_STATE_CTRLDELETING, E_MV_STATE_CTRLDELETING, E_MV_STATE_CTRLDELETING,
                                      E_MV_STATE_CTRLSADDED, E_MV_STATE_POINTCHANGED};
  ASSERT_GE(recorder.states.size(), notices.size());
  EXPECT_EQ(std::vector<ULONG>(recorder.states.begin(), recorder.states.begin() + 5), notices);  // then the selection
  grid().Undo();
  EXPECT_EQ(target->existingParameters()->size(), 3u);

  // A parameter list replaced by a shorter one loses the surplus.
  select(e->pointAt(1), COL_CONTROL, COL_ROTATION, 0);
  grid().RunCommand(ID_ME_COPY);
  // User data set by the host belongs to the target's parameter. It must survive the replacement,
  // although the settings around it come from the clipboard.
  const BYTE key[3] = {7, 8, 9};
  target->existingParameters()->at(0)->SetUserData(key, 3);
  select(target, COL_CONTROL, COL_ROTATION, 0);
  ASSERT_TRUE(grid().CommandAvailable(ID_ME_REPLACE));
  recorder.states.clear();
  grid().RunCommand(ID_ME_REPLACE);
  ASSERT_EQ(target->existingParameters()->size(), 1u);
  BYTE got[8] = {};
  // Goes in as the room in the buffer and comes back as the number of bytes stored, 3 here.
  ULONG size = sizeof got;
  EXPECT_EQ(target->existingParameters()->at(0)->GetUserData(got, &size), S_OK);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(target->existingParameters()->at(0)->record().changed, kParameterCellMask);
  ASSERT_GE(recorder.states.size(), 5u);
  EXPECT_EQ(recorder.states[0], E_MV_STATE_CTRLDELETING);
  EXPECT_EQ(recorder.states[3], E_MV_STATE_CTRLSADDED);
  EXPECT_EQ(recorder.states[4], E_MV_STATE_CTRLCHANGED);
  grid().Undo();
  EXPECT_EQ(target->existingParameters()->size(), 3u);
}

TEST_F(RigEditorClipboard, CraftedBlocksAreRefused) {
  CElement* e = element(1, EN_SIGNAL_SPECTRUM, 1);
  present();
  select(e->pointAt(0), COL_POINT, COL_ROTATION);
  grid().RunCommand(ID_ME_COPY);
  const std::vector<uint8_t> good = clipboardBytes();
  ClipContent content;
  ASSERT_TRUE(decodeClipBlock(good, content));
  // A block whose one point is changed before it is written again.
  auto withPoint = [&](auto&& change, uint32_t count = 1) {
    qx::ComPtr<CElement> holder = CElement::create();
    qx::ComPtr<CPoint> p = CPoint::create();
    p->record().channels = 1;
    p->signal().signalType = EN_SIGNAL_WAVE;
    change(*p);
    holder->appendPoint(p);
    MemStream w(false);
    writeElement(*holder, w);
    ClipHeader h;
    h.count = count;
    h.kind = 1;
    return encodeClipBlock(h, w.detach());
  };
  std::vector<uint8_t> sizePast = good;
  // Raises the low byte of the size field by one, so the header claims one byte more than the
  // block contains.
  sizePast[0] = static_cast<uint8_t>(sizePast[0] + 1);
  std::vector<uint8_t> huge = good;
  // Sets the top byte of the little-endian size, which makes it at least 0x7F000000 and so far
  // beyond 16 MiB. The block itself stays small.
  huge[3] = 0x7F;
  std::vector<uint8_t> many;
  {
    qx::ComPtr<CElement> holder = CElement::create();
    for (int i = 0; i < 201; ++i) {
      qx::ComPtr<CPoint> p = CPoint::create();
      p->record().channels = 1;
      p->signal().signalType = EN_SIGNAL_WAVE;
      holder->appendPoint(p);
    }
    MemStream w(false);
    writeElement(*holder, w);
    ClipHeader h;
    // The header agrees with the 201 points in the data, so the limit of 200 points is the only
    // reason left for refusing this block.
    h.count = 201;
    h.kind = 1;
    many = encodeClipBlock(h, w.detach());
  }
  const struct {
    const char* what;
    std::vector<uint8_t> block;
  } cases[] = {
      {"empty", {}},
      {"short", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"size past the block", sizePast},
      {"size over 16 MiB", huge},
      {"count mismatch", withPoint([](CPoint&) {}, 2)},
      {"three channels", withPoint([](CPoint& p) { p.record().channels = 3; })},
      {"signal type 9", withPoint([](CPoint& p) { p.signal().signalType = 9; })},
      {"unterminated name", withPoint([](CPoint& p) { std::memset(p.record().name, 'x', sizeof p.record().name); })},
      {"201 points", many},
  };
  // Each block is tried at three levels: the decoder, the availability of the commands, and Paste
  // and Replace called directly. The direct calls skip the availability check, so they have to
  // refuse bad data themselves and leave the single point alone.
  for (const auto& c : cases) {
    ClipContent decoded;
    EXPECT_FALSE(decodeClipBlock(c.block, decoded)) << c.what;
    putClipboard(c.block);
    EXPECT_FALSE(grid().CommandAvailable(ID_ME_PASTE)) << c.what;
    EXPECT_FALSE(grid().CommandAvailable(ID_ME_REPLACE)) << c.what;
    grid().Paste();
    grid().Replace();
    EXPECT_EQ(e->pointCount(), 1u) << c.what;
  }
  // A sound block written the same way is taken.
  putClipboard(withPoint([](CPoint& p) { p.setName("X"); }));
  EXPECT_TRUE(grid().CommandAvailable(ID_ME_PASTE));
}

}  // namespace
