// The editing-controls library registered into the test's own registry: its class table read
// back through the registry and the categories manager, its factories, the shared drag-and-drop
// slot and the class-information service over the container's class enumerator.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/comcat.h"
#include "qx/comptr.h"
#include "qx/registry.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/classtable.h"
#include "qxfw/registry.h"

namespace {

// Names the groups of component categories a class can carry. None is for the service classes; A
// has the editor category, B the viewer category and C both, and these three share the edit
// object, panel and "no page" categories.
enum class Set { None, A, B, C };

// What the registry and the factory are expected to give for one class.
struct Row {
  const CLSID* clsid;
  // The id is kept as text too, because the registry keys are built from it; the registration test
  // checks that it agrees with the constant.
  const char* clsidText;
  const char16_t* description;
  // Null means the class must have no DefaultIcon key at all. A text such as ",ICON_TREE" has
  // nothing before the comma, so it names a resource without a library.
  const char16_t* icon;
  Set categories;
  // Zero means that the LocaleNameId value must be absent, not that it is stored as zero.
  DWORD nameId;
  // Chooses the expected answer of CreateInstance: S_OK with an object, or E_NOTIMPL with none.
  bool built;
};

// The registration, creation and class-information tests all walk this table, so a new class needs
// one row here. The rows with Set::None are the three services, which also have no icon and no
// name id; the other 14 are edit objects.
const Row kRows[] = {
    {&CLSID_EditObjectDragDrop, "{82275BF4-4321-11D3-AD14-004095E1FB18}", u"EditObjectDragDrop", nullptr, Set::None, 0, true},
    {&CLSID_SimpleContainerTree, "{0A80F606-870A-473E-90AF-A067E62E529C}", u"SimpleContainerTree", u",ICON_TREE", Set::A, 2101, true},
    {&CLSID_ObjectViewPages, "{0E5FD9F4-A3F6-4E50-A4D0-C5F42655E384}", u"ObjectViewPages", u"shell32,167", Set::A, 2102, true},
    {&CLSID_TextEditPage, "{C6EB89FC-D53C-4BCB-A86F-9DF8C0261D56}", u"TextEditPage", u",ICON_TEXTPAGE1", Set::C, 2103, true},
    {&CLSID_EventLogView, "{4ECBA29D-7093-4034-8918-7FA218AE5C46}", u"EventLogView", u",ICON_EVENTLOG", Set::C, 2104, true},
    {&CLSID_EventLogEdit, "{511413BA-EB14-4592-A7BE-E563F267DA03}", u"EventLogEdit", u",ICON_EVENTLOG", Set::A, 2105, true},
    {&CLSID_PanelObjectEditor, "{58B4DFA4-1D90-42DB-8237-58CB60ADE93F}", u"PanelObjectEditor", u",ICON_PANELNODE", Set::A, 2106, true},
    {&CLSID_PanelObjectViewer, "{1A273A0D-7D9A-41E8-BC9B-BB0A04427B01}", u"PanelObjectViewer", u",ICON_PANELNODE", Set::B, 2107, true},
    {&CLSID_PCPanelButton, "{F459CA6E-2585-4EE5-B8FF-6D0498FA95F6}", u"PCPanelButton", u",ICON_PANELBUTTON", Set::A, 2108, true},
    {&CLSID_PCPanel, "{DF338108-33B5-4310-B152-5C1F63F30941}", u"PCPanel", u",ICON_PANELBUTTON", Set::A, 2111, true},
    {&CLSID_PCPanelSplitter, "{1A1666F6-C395-466A-957A-78A65C162A8B}", u"PCPanelSplitter", u",ICON_PANELBUTTON", Set::A, 2109, true},
    {&CLSID_PCPicture, "{B826D305-87FC-48F2-BDAF-4DE46DE4E002}", u"PCPicture", u"shell32,1", Set::A, 2110, true},
    {&CLSID_ObjrefCollectionEditor, "{A055C0AC-699F-4B28-9697-0624993E225D}", u"ObjrefCollectionEditor", u"shell32,167", Set::A, 2112, true},
    {&CLSID_RunObjectControl, "{7C7E8B28-BFC0-4052-B30A-923604DB6550}", u"RunObjectControl", u",ICON_APPSTART", Set::A, 2114, true},
    {&CLSID_FindObj, "{A5AFED97-5468-4D2E-9E96-7991578F8D27}", u"FindObj", u",ICON_FINDFOLDER", Set::A, 2118, true},
    {&CLSID_DragOBJID, "{B8D37BA2-592F-11D3-AD2E-004095E1FB18}", u"DragOBJID", nullptr, Set::None, 0, true},
    {&CLSID_ClassesInfo, "{39161853-56E1-11D3-AD2D-004095E1FB18}", u"ClassesInfo", nullptr, Set::None, 0, true},
};

// Turns a group into category ids as registry text. A and B give four ids, C gives five, and None
// falls out of the switch to the empty list.
std::vector<std::string> expectedCategories(Set s) {
  const std::string editObject = "{F4B2053E-C386-4B7F-9714-D4F9000E6C01}", viewer = "{7ECBD117-5997-4A02-BD1F-9559FDBDBEC5}",
                    editor = "{34BCE212-A657-41DA-8013-CE1F7D725BEA}", panel = "{602C5F48-CB7F-43FF-B62F-53A176E97EDB}",
                    noPage = "{28F5584B-CD21-4A32-BD04-756AD7D4B044}";
  switch (s) {
    case Set::A: return {editObject, editor, panel, noPage};
    case Set::B: return {editObject, viewer, panel, noPage};
    case Set::C: return {editObject, viewer, editor, panel, noPage};
    case Set::None: break;
  }
  return {};
}

// The OBJID is a GUID followed by a number, 16 + 4 = 20 bytes, which is the distance the slot test
// measures between an item's two parts. The fields are non-zero, so an item that was never filled
// in cannot pass for this one.
constexpr OBJID kObjid = {{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}}, 42};
constexpr GUID kClass = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// Registers the libraries before the tests and gives each test its own COM initialisation.
class EditCtlLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::oncePerHome([] {
      return qx::test::registerComponents({"qxeditctl", "qxcont"});
    }));
  }
  // The apartment is opened for each test and closed in TearDown. Interface pointers kept as
  // locals of a test body are released before TearDown runs, so none of them outlives the
  // apartment.
  void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void TearDown() override { CoUninitialize(); }

  template <class I>
  qx::ComPtr<I> create(const CLSID& clsid) {
    // A failed creation is reported but not fatal, since the ASSERT macros cannot be used in a
    // function that returns a value. The caller then gets a null pointer.
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }
};

TEST_F(EditCtlLibrary, RegistersSeventeenClassesWithoutProgIds) {
  // The registered path is compared as text, so links and relative parts are resolved first.
  const std::string library = std::filesystem::canonical(qx::test::componentPath("qxeditctl")).string();
  qx::ComPtr<ICatInformation> cats;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                             cats.put_void()),
            S_OK);
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.clsidText);
    // Checked first, since every key below is made from the text while the categories manager is
    // asked with the constant.
    EXPECT_EQ(GuidToString(*r.clsid), qx::toUtf16(r.clsidText));
    const std::u16string key = u"CLSID\\" + qx::toUtf16(r.clsidText);
    EXPECT_EQ(qx::test::readClassesString(key), r.description);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InprocServer32"), qx::toUtf16(library));
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    // The classes are found by their id alone and are served in-process only, so none of these
    // three keys may exist.
    EXPECT_FALSE(qx::test::hasClassesKey(key + u"\\ProgID"));
    EXPECT_FALSE(qx::test::hasClassesKey(key + u"\\VersionIndependentProgID"));
    EXPECT_FALSE(qx::test::hasClassesKey(key + u"\\LocalServer32"));
    if (r.icon)
      EXPECT_EQ(qx::test::readClassesString(key + u"\\DefaultIcon"), r.icon);
    else
      EXPECT_FALSE(qx::test::hasClassesKey(key + u"\\DefaultIcon"));
    tovik_win32::TRegKey classKey(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ, false);
    // Starts at zero so that a row without a name id passes both checks: GetDword answers false
    // and the variable still equals the row's 0.
    DWORD nameId = 0;
    EXPECT_EQ(classKey.GetDword(u"LocaleNameId", nameId), r.nameId != 0);
    EXPECT_EQ(nameId, r.nameId);
    wstrclass::wstring dll;
    EXPECT_FALSE(classKey.GetString(u"LocaleNameDll", dll)) << "the name ids refer to the default library";

    // The implemented categories (the registry lists subkeys sorted by name).
    std::vector<std::string> got;
    tovik_win32::TRegKey implemented(classKey.Handle(), u"Implemented Categories", KEY_READ, false);
    // A class without categories may lack this key; the list then stays empty, which is what
    // Set::None expects.
    if (implemented.IsOpen()) {
      tovik_container::TVector<wstrclass::wstring*> names;
      implemented.EnumSubKeys(names);
      // EnumSubKeys hands over allocated strings, and the loop must delete each of them after
      // copying its text.
      for (wstrclass::wstring* n : names) {
        got.push_back(qx::toUtf8(n->view()));
        delete n;
      }
    }
    std::vector<std::string> want = expectedCategories(r.categories);
    // Only the set of categories matters, so both sides are sorted before they are compared.
    std::vector<std::string> gotSorted = got, wantSorted = want;
    std::sort(gotSorted.begin(), gotSorted.end());
    std::sort(wantSorted.begin(), wantSorted.end());
    EXPECT_EQ(gotSorted, wantSorted);
    for (const std::string& c : want) {
      CATID catid{};
      ASSERT_EQ(CLSIDFromString(qx::toUtf16(c).c_str(), &catid), S_OK);
      // Asks for the same fact by a second route, the categories manager. The count of -1 for
      // required categories means that they are not looked at, so the answer depends on the
      // implemented category alone.
      EXPECT_EQ(cats->IsClassOfCategories(*r.clsid, 1, &catid, static_cast<ULONG>(-1), nullptr), S_OK) << c;
    }
  }
}

// The tree editor's object pages make no tab of a class in the "no page" category, which every
// page above carries; nothing else serves the listener of data senders, so its port, start and
// event logs had no page there. Its own four rows are pages, served to the listener in its viewer
// group 1 beside the route editor (100), and make the same pages.
TEST_F(EditCtlLibrary, TheListenersPagesAreServedToItAsPages) {
  // The classes that serve the listener are subkeys of this key, named by their ids.
  const std::u16string listener = u"CLSID\\{84AD6772-DD32-11D3-B518-008048D9EE54}\\DefaultViewer\\";
  const std::string editObject = "{F4B2053E-C386-4B7F-9714-D4F9000E6C01}", viewer = "{7ECBD117-5997-4A02-BD1F-9559FDBDBEC5}",
                    editor = "{34BCE212-A657-41DA-8013-CE1F7D725BEA}";
  const struct {
    const CLSID* clsid;
    const CLSID* same;  // the hidden class whose page it makes
    DWORD nameId;
    // Its place within the viewer group: 90 puts the text page on one side of the route editor's
    // 100, while 110, 120 and 130 put the other three on the other side.
    DWORD priority;
    bool inViewer;  // also in the analysis mode
  } pages[] = {
      {&CLSID_ListenerTextPage, &CLSID_TextEditPage, 2103, 90, true},
      {&CLSID_ListenerRunPage, &CLSID_RunObjectControl, 2114, 110, true},
      {&CLSID_ListenerLogView, &CLSID_EventLogView, 2104, 120, true},
      {&CLSID_ListenerLogEdit, &CLSID_EventLogEdit, 2105, 130, false},
  };
  qx::ComPtr<ICatInformation> cats;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                             cats.put_void()),
            S_OK);
  for (const auto& p : pages) {
    const std::u16string id(GuidToString(*p.clsid));
    SCOPED_TRACE(qx::toUtf8(id));
    // Every page is an edit object and an editor; the viewer category is added only where inViewer
    // is set.
    std::vector<std::string> want = {editObject, editor};
    if (p.inViewer) want.push_back(viewer);
    // All five categories are asked about, so that unwanted ones are noticed too. For the log
    // editor the first and third must answer S_OK, while the viewer, "no page" and panel
    // categories must answer S_FALSE.
    for (const std::string& c : {editObject, viewer, editor, std::string("{28F5584B-CD21-4A32-BD04-756AD7D4B044}"),
                                 std::string("{602C5F48-CB7F-43FF-B62F-53A176E97EDB}")}) {
      CATID catid{};
      ASSERT_EQ(CLSIDFromString(qx::toUtf16(c).c_str(), &catid), S_OK);
      const bool wanted = std::find(want.begin(), want.end(), c) != want.end();
      EXPECT_EQ(cats->IsClassOfCategories(*p.clsid, 1, &catid, static_cast<ULONG>(-1), nullptr), wanted ? S_OK : S_FALSE)
          << c;
    }
    EXPECT_EQ(qx::test::readClassesDword(u"CLSID\\" + id, u"LocaleNameId"), p.nameId);
    ASSERT_TRUE(qx::test::hasClassesKey(listener + id));
    EXPECT_EQ(qx::test::readClassesDword(listener + id, u"ViewerGroupNumber"), 1u);
    EXPECT_EQ(qx::test::readClassesDword(listener + id, u"ViewerPriority"), p.priority);
    // The hidden class must not be served as a default viewer itself; only the listener's own
    // class id is.
    EXPECT_FALSE(qx::test::hasClassesKey(u"CLSID\\" + std::u16string(GuidToString(*p.same)) + u"\\DefaultViewer"));
    EXPECT_TRUE(create<IEditObject>(*p.clsid));
  }
}

// Getting the class object and creating an instance are separate steps: the first must work for
// every row, the second follows the row's built flag.
TEST_F(EditCtlLibrary, BuiltClassesAreCreatedAndTheOthersAnswerNotImplemented) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.clsidText);
    qx::ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(*r.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()), S_OK);
    qx::ComPtr<IUnknown> object;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.put_void()), r.built ? S_OK : E_NOTIMPL);
    // The pointer must agree with the result code, so a refusal may not leave an object behind.
    EXPECT_EQ(object.get() != nullptr, r.built);
  }
  qx::ComPtr<IUnknown> face;
  // The information service and the list each offer a second interface for filling them. The slot
  // object, asked for the list's interface, must refuse: it holds a list but is not one.
  EXPECT_EQ(create<IClassesInfo>(CLSID_ClassesInfo)->QueryInterface(IID_IClassesInfoInit, face.put_void()), S_OK);
  EXPECT_EQ(create<IDragOBJID>(CLSID_DragOBJID)->QueryInterface(IID_IDragOBJIDInit, face.put_void()), S_OK);
  EXPECT_EQ(create<IEditObjectDragDrop>(CLSID_EditObjectDragDrop)->QueryInterface(IID_IDragOBJID, face.put_void()),
            E_NOINTERFACE);
}

// An outer object that aggregates a class of the library: it keeps the inner object's
// non-delegating IUnknown and hands out what the inner object answers.
class Outer final : public IUnknown {
 public:
  // Answers IUnknown with itself, which gives the pair a single identity, and passes any other
  // interface on to the inner object. The inner query must add the reference itself, as nothing is
  // added here.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    // The inner pointer is still null while the inner object is being created, so a query made
    // during that time gets E_NOINTERFACE.
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Only counts and never deletes, because the object lives on the test's stack.
  ULONG Release() override { return --refs; }
  ULONG refs = 1;
  IUnknown* inner = nullptr;
};

TEST_F(EditCtlLibrary, BuiltClassesCanBeAggregated) {
  for (const CLSID* clsid : {&CLSID_ClassesInfo, &CLSID_DragOBJID, &CLSID_EditObjectDragDrop, &CLSID_TextEditPage,
                             &CLSID_EventLogView, &CLSID_EventLogEdit, &CLSID_SimpleContainerTree,
                             &CLSID_ObjectViewPages}) {
    Outer outer;
    // COM requires IID_IUnknown when an outer object is passed. What comes back is the inner
    // object's own IUnknown, which controls its lifetime separately from the outer count.
    ASSERT_EQ(CoCreateInstance(*clsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    qx::ComPtr<IUnknown> viaOuter;
    // The three services are asked for their own interfaces; the five pages in the list share
    // IEditObject.
    const IID& iid = clsid == &CLSID_ClassesInfo         ? IID_IClassesInfo
                     : clsid == &CLSID_DragOBJID         ? IID_IDragOBJID
                     : clsid == &CLSID_EditObjectDragDrop ? IID_IEditObjectDragDrop
                                                          : IID_IEditObject;
    ASSERT_EQ(outer.QueryInterface(iid, viaOuter.put_void()), S_OK);
    qx::ComPtr<IUnknown> identity;
    // An interface of the inner object must lead back to the outer one. If it answered with the
    // inner IUnknown, a client would see two different objects.
    ASSERT_EQ(viaOuter->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer)) << "the interfaces answer for the outer object";
    // The borrowed interfaces go first, since the last release of the inner object destroys what
    // they point to.
    identity.reset();
    viaOuter.reset();
    outer.inner->Release();
  }
}

// Two separately created slot objects stand for the two sides of a drag: what one stores, the
// other must read.
TEST_F(EditCtlLibrary, EverySlotObjectSeesOneSlot) {
  auto source = create<IEditObjectDragDrop>(CLSID_EditObjectDragDrop);
  auto target = create<IEditObjectDragDrop>(CLSID_EditObjectDragDrop);
  // The slot does not belong to either object, so it is emptied first to start from a known state.
  ASSERT_EQ(source->SetData(nullptr), S_OK);

  // An empty slot: E_FAIL, the caller's pointer untouched.
  void* untouched = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(target->QueryData(IID_IDragOBJID, &untouched), E_FAIL);
  EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));

  auto list = create<IDragOBJIDInit>(CLSID_DragOBJID);
  ASSERT_EQ(list->SetInitInfo(&kObjid, &kClass), S_OK);
  // Each call adds an item instead of replacing the first, so the count below is 2.
  ASSERT_EQ(list->SetInitInfo(nullptr, nullptr), S_OK);
  ASSERT_EQ(source->SetData(list.get()), S_OK);
  qx::ComPtr<IDragOBJID> held;
  ASSERT_EQ(target->QueryData(IID_IDragOBJID, held.put_void()), S_OK);
  ASSERT_EQ(held->GetCount(), 2);
  EXPECT_EQ(*held->GetObjid(0), kObjid);
  EXPECT_EQ(*held->GetClass(0), kClass);
  // An item is 36 bytes: the OBJID, then the class right after it; a null part is zeros.
  EXPECT_EQ(reinterpret_cast<const BYTE*>(held->GetClass(0)) - reinterpret_cast<const BYTE*>(held->GetObjid(0)), 20);
  EXPECT_EQ(*held->GetObjid(1), OBJID{});
  EXPECT_EQ(*held->GetClass(1), GUID{});
  EXPECT_EQ(held->GetObjid(2), nullptr) << "an index outside the list gives null";
  EXPECT_EQ(held->GetClass(-1), nullptr);
  // Both references to the old list are dropped, leaving the slot as its holder until SetObjid
  // replaces it.
  held.reset();
  list.reset();

  // SetObjid: a new one-item list that only the slot holds.
  ASSERT_EQ(target->SetObjid(&kObjid, &kClass), S_OK);
  ASSERT_EQ(source->QueryData(IID_IDragOBJID, held.put_void()), S_OK);
  // One item, not three: SetObjid puts a new list in the slot and does not add to the two items
  // stored before.
  ASSERT_EQ(held->GetCount(), 1);
  EXPECT_EQ(*held->GetObjid(0), kObjid);
  EXPECT_EQ(*held->GetClass(0), kClass);
  // AddRef raises the count from 2 to 3, so Release can report 2 without letting go of the list.
  held->AddRef();
  EXPECT_EQ(held->Release(), 2u) << "the slot and this test hold the list, nobody else";
  held.reset();
  // Leaves the shared slot empty, and shows through the other object that clearing it works as
  // well as filling it.
  ASSERT_EQ(source->SetData(nullptr), S_OK);
  EXPECT_EQ(target->QueryData(IID_IDragOBJID, held.put_void()), E_FAIL);
}

TEST_F(EditCtlLibrary, ClassInformationOverTheContainersClassEnumerator) {
  qx::ComPtr<IUnknown> classes;
  ASSERT_EQ(CoCreateInstance(CLSID_ClassEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, classes.put_void()),
            S_OK);
  auto info = create<IClassesInfo>(CLSID_ClassesInfo);
  qx::ComPtr<IClassesInfoInit> init;
  ASSERT_EQ(info->QueryInterface(IID_IClassesInfoInit, init.put_void()), S_OK);
  // Asked before CreateObject has supplied the enumerator, the service must answer null instead of
  // failing.
  EXPECT_EQ(info->GetClassName(CLSID_SimpleContainerTree), nullptr) << "no enumerator yet";
  ASSERT_EQ(init->CreateObject(classes.get()), S_OK);

  // Stops the test on null, because building a string from a null pointer in the next line would
  // be undefined.
  ASSERT_NE(info->GetClassName(CLSID_SimpleContainerTree), nullptr);
  EXPECT_EQ(std::u16string(info->GetClassName(CLSID_SimpleContainerTree)), u"SimpleContainerTree");
  EXPECT_EQ(std::u16string(info->GetClassIconLocation(CLSID_SimpleContainerTree)), u",ICON_TREE");
  EXPECT_EQ(std::u16string(info->GetClassDisplayName(CLSID_SimpleContainerTree)).empty(), false);
  // Indexes are given out in the order of the first requests, so these calls must keep their
  // order: 0, 1, 2, and then a count of 3. ObjectViewPages and ObjrefCollectionEditor both have
  // the icon "shell32,167" and still get separate entries, 1 and 2.
  EXPECT_EQ(info->GetClassImageIndex(CLSID_SimpleContainerTree, 16), 0);
  EXPECT_EQ(info->GetClassImageIndex(CLSID_ObjectViewPages, 16), 1);
  EXPECT_EQ(info->GetClassImageIndex(CLSID_ObjrefCollectionEditor, 16), 2);
  EXPECT_EQ(info->GetImageList(16)->Count(), 3);

  const GUID panel[] = {CATID_PanelControl};
  GUID_BUFFER_tag viewers{};
  ASSERT_EQ(info->EnumViewers(1, panel, &viewers), S_OK);
  // Other libraries may have panel controls registered too, so only classes from the table are
  // counted. Each match adds 1, and a class listed twice would push the total past 14.
  int ours = 0;
  for (DWORD i = 0; i < viewers.nCount; ++i)
    for (const Row& r : kRows) ours += r.categories != Set::None && viewers.aGuids[i] == *r.clsid;
  // The service allocated the array, and the caller has to free it.
  CoTaskMemFree(viewers.aGuids);
  // The 17 rows less the three services without categories make 14.
  EXPECT_EQ(ours, 14) << "every edit object of the library is a panel control";
}

}  // namespace
