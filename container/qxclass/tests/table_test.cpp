// The class table: what registration writes for each of the 41 rows and what unregistration
// takes away again, the class objects of the rows, and the identity rules every class follows.
#include <dlfcn.h>

#include <algorithm>
#include <set>
#include <vector>

#include "qx/com.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/contobj.h"
#include "qxclass_testing.h"
#include "table/classtable.h"

namespace qxclass_test {
namespace {

// Category and viewer letters of the rows below.
const char* categoryOf(char c) {
  switch (c) {
    case 'S': return "{1FB8ACC0-4A41-11D3-AD20-004095E1FB18}";  // StructureNode
    case 'P': return "{7C080191-2509-11D5-8050-008048B7577C}";  // ParamRegion
    case 'X': return "{FFD429F0-4A40-11D3-AD20-004095E1FB18}";  // Special
    case 'D': return "{1DEB3220-4A41-11D3-AD20-004095E1FB18}";  // DataStorage
    case 'C': return "{1ECD59E0-4A41-11D3-AD20-004095E1FB18}";  // DataProcessing
    // The '-' of a row ends here: null tells the registration test to expect no category beyond
    // the common one.
    default: return nullptr;
  }
}
const char* viewerOf(char c) {
  switch (c) {
    case 'T': return "{C6EB89FC-D53C-4BCB-A86F-9DF8C0261D56}";  // TextEditPage
    case 'V': return "{4ECBA29D-7093-4034-8918-7FA218AE5C46}";  // EventLogView
    case 'E': return "{511413BA-EB14-4592-A7BE-E563F267DA03}";  // EventLogEdit
    case 'O': return "{A055C0AC-699F-4B28-9697-0624993E225D}";  // ObjrefCollectionEditor
    case 'R': return "{7C7E8B28-BFC0-4052-B30A-923604DB6550}";  // RunObjectControl
    case 'A': return "{58B4DFA4-1D90-42DB-8237-58CB60ADE93F}";  // PanelObjectEditor
    case 'B': return "{1A273A0D-7D9A-41E8-BC9B-BB0A04427B01}";  // PanelObjectViewer
    // Each letter used in a row's viewers needs a case above, because the registration test builds
    // a std::string from the result and null is not allowed there.
    default: return nullptr;
  }
}

// What registration is expected to leave behind for one class. The clsid is compared as text, so
// it must be written as guidToStringUtf8 writes it, with braces and capital letters.
struct Row {
  const char16_t* description;
  const char* clsid;
  char category;  // '-' none
  // One letter per viewer, in whatever order, since the lists are sorted before they are compared.
  // An empty string means that the DefaultViewer key must not exist.
  const char* viewers;
  const char16_t* icon;
  DWORD nameId;
};
// The order matters: row i is checked against entry i of the class table. With the fixed bound an
// extra row does not compile, but a forgotten one leaves a zeroed row at the end, so a new class
// needs both the row and the changed count here and in the first test.
const Row kRows[41] = {
    {u"Group", "{81D9A265-3D9E-11D3-AD0F-004095E1FB18}", 'S', "T", u",ICON_BASICNODE", 2006},
    {u"RootNode", "{82275BEE-4321-11D3-AD14-004095E1FB18}", '-', "", u",ICON_FOLDER", 2007},
    {u"PlantRootNode", "{071BB701-9A8B-11D4-BF88-008048B7577C}", '-', "TVE", u",ICON_ARCHDB", 1030},
    {u"MachineRootNode", "{071BB702-9A8B-11D4-BF88-008048B7577C}", '-', "TVE", u",ICON_MACHINE_MODELS", 1031},
    {u"TransducerModelsRootNode", "{DA070CC1-08C9-11D5-801F-008048B7577C}", '-', "", u",ICON_TRANSDUCER_MODELS",
     2035},
    {u"TransducerNode", "{DA070CC2-08C9-11D5-801F-008048B7577C}", 'S', "T", u",ICON_TRANSDUCER", 2036},
    {u"ModelVariableNode", "{62D96700-2CBF-11D5-8060-008048B7577C}", 'S', "TO", u",ICON_CALC_DISTRIB", 2142},
    {u"OutRoute", "{7301CFA1-AFCE-11D4-BFA0-008048B7577C}", '-', "", u",ICON_OUT_ROUTE", 2028},
    {u"ElementRootNode", "{071BB703-9A8B-11D4-BF88-008048B7577C}", '-', "TVE", u",ICON_ELEM_MODELS", 1032},
    {u"TrendsFamilyNode", "{964C657E-E288-4534-BD8C-EAEC447525F3}", '-', "TVE", u",ICON_TRENDSNODE", 3821},
    {u"Model", "{82275BE1-4321-11D3-AD14-004095E1FB18}", 'S', "T", u",ICON_MACHINENODE", 2008},
    {u"ElemModel", "{2C88BE31-B09C-11D4-BFA2-008048B7577C}", 'S', "T", u",ICON_MACHINE_ELEM", 2027},
    {u"Machine", "{82275BE2-4321-11D3-AD14-004095E1FB18}", 'S', "T", u",ICON_MACHINENODE", 2009},
    {u"Division", "{BE7FA4DF-41B4-47E3-87C8-D2E210FF1E89}", 'S', "T", u",ICON_DIVISIONNODE", 2149},
    {u"Segment", "{82275BE3-4321-11D3-AD14-004095E1FB18}", 'S', "T", u",ICON_SEGMENTNODE", 2010},
    {u"Station", "{B9E7FBAF-0868-4F71-9004-66CE81058963}", 'S', "T", u",ICON_STATIONNODE", 2148},
    {u"Plant", "{82275BE5-4321-11D3-AD14-004095E1FB18}", 'S', "T", u",ICON_PLANTNODE", 2011},
    {u"Point", "{82275BE4-4321-11D3-AD14-004095E1FB18}", 'S', "TO", u",ICON_POINTNODE", 2012},
    {u"MultiChanelPoint", "{798DFD11-B00E-11D4-BFA1-008048B7577C}", 'S', "T", u",ICON_2CHANEL_POINT", 2031},
    {u"ParamRegionAbsVal", "{7C080192-2509-11D5-8050-008048B7577C}", 'P', "TR", u",ICON_ALARMSETUP", 2038},
    {u"ParamRegionAbsDiff", "{A7CCE4D1-28F0-11D5-8053-008048B7577C}", 'P', "TR", u",ICON_ALARMSETUP", 2039},
    {u"ParamRegionRelDiff", "{A7CCE4D2-28F0-11D5-8053-008048B7577C}", 'P', "TR", u",ICON_ALARMSETUP", 2040},
    {u"ParamRegionLifeRem", "{A7CCE4D3-28F0-11D5-8053-008048B7577C}", 'P', "TR", u",ICON_ALARMSETUP", 2141},
    {u"Eventlog", "{D4ED4672-35D4-11D3-AD09-004095E1FB18}", 'X', "TVE", u",ICON_EVENTLOG", 2018},
    {u"Archive", "{A78B64D4-4A3C-11D3-AD20-004095E1FB18}", 'X', "TR", u",ICON_ARCHDB", 2013},
    {u"Panel", "{D4FA2D92-5EBC-11D3-AD33-004095E1FB18}", 'X', "TAB", u",ICON_PANELNODE", 2015},
    {u"RouteNode", "{F79657C1-F08F-486D-B649-EF2616361DC8}", 'X', "TO", u",ICON_ROUTENODE", 2014},
    {u"Shortcut", "{F9249191-34FD-11D3-AD08-004095E1FB18}", 'X', "T", u"shell32,1", 2019},
    {u"Spectrum", "{73E39EF1-A801-11D3-9FDD-008048D9EE54}", 'D', "T", u",ICON_STG_SPECTRUM", 2001},
    {u"Envelope Spectrum", "{7A94D400-BD30-11D3-B4F1-008048D9EE54}", 'D', "T", u",ICON_STG_SPECTRUM_ENV", 2002},
    {u"Wave", "{7A94D401-BD30-11D3-B4F1-008048D9EE54}", 'D', "T", u",ICON_STG_WAVE", 2003},
    {u"Bands", "{BE47C651-B0BF-11D4-BFA2-008048B7577C}", 'D', "T", u",ICON_BANDS", 2029},
    {u"Parameter", "{7A94D403-BD30-11D3-B4F1-008048D9EE54}", 'D', "T", u",ICON_STG_PARAM", 2005},
    {u"CalcBand", "{C4CB47B1-B0D1-11D4-BFA4-008048B7577C}", 'C', "TO", u",ICON_CALC_BANDS", 2033},
    {u"CalcPhase", "{FFC460E6-C94B-4E51-B503-B9F0EDE79943}", 'C', "TO", u",ICON_PHASE", 3800},
    {u"CalcBandsSet", "{CD911591-B167-11D4-BFA5-008048B7577C}", 'C', "TO", u",ICON_CONVERTER", 2030},
    {u"CalcSpectrum", "{0162E651-5D4A-11D4-BF2E-008048C39147}", 'C', "TO", u",ICON_CONVERTER", 2026},
    {u"TRefData", "{C9021FD1-7B3C-11D5-80BA-00C0DF08E517}", 'D', "", u"shell32,1", 2143},
    {u"RecomNode", "{73D8CC83-A26B-417C-B621-7F9B735ED4DF}", 'D', "", u"shell32,1", 3820},
    {u"THUBX2Proxy", "{A44504F8-E77C-4485-8E5D-4A59F7221652}", 'X', "T", u",ICON_HUBX2_SERVER", 2043},
    {u"TZELTGraphics", "{D54E4161-9246-11D6-9CD7-00C0DF0B8584}", '-', "", u"shell32,1", 12310},
};

// Expected under every row, including those marked '-'.
constexpr const char* kAllObjects = "{10D23840-48D6-11D3-AD1E-004095E1FB18}";

std::u16string key(const Row& r) { return u"CLSID\\" + qx::toUtf16(r.clsid); }

TEST(ClassTable, FortyOneRowsEndedByANullRow) {
  ASSERT_EQ(qxclass::kClassCount, 41u);
  // The table has one more entry than it has classes: index 41 is the end mark, known by its null
  // class id.
  EXPECT_EQ(qxclass::g_classTable[41].pClsid, nullptr);
  std::set<std::string> ids;
  for (size_t i = 0; i < 41; ++i) {
    const CLASSDLL_ENTRY_tag& e = qxclass::g_classTable[i];
    ASSERT_NE(e.pClsid, nullptr) << i;
    EXPECT_EQ(qx::guidToStringUtf8(*e.pClsid), kRows[i].clsid) << i;
    EXPECT_NE(e.pfnCreate, nullptr) << i;
    // Matches the registration test, which expects no LocaleNameDll value for these classes.
    EXPECT_EQ(e.pszLocaleNameDll, nullptr) << i;
    ids.insert(kRows[i].clsid);
  }
  // The set drops duplicates: two rows sharing a class id would leave 40 here.
  EXPECT_EQ(ids.size(), 41u);
  // The last row has a category list that is present and empty.
  ASSERT_NE(qxclass::g_classTable[40].ppCategories, nullptr);
  // Present and empty differs from a null list: the pointer is checked first, then its first
  // element, which already is the end mark.
  EXPECT_EQ(qxclass::g_classTable[40].ppCategories[0], nullptr);
}

TEST(ClassTable, RegistrationWritesEachRowAndUnregistrationTakesItAway) {
  // Taken ahead of the registration, so that the end of the test can tell whether unregistering
  // removed a class that is not its own.
  const std::vector<std::string> before = qx::test::classesSubkeys(u"CLSID");
  registerLibraries();
  const std::u16string lib = qx::toUtf16(qx::test::componentPath("qxclass").string());
  for (const Row& r : kRows) {
    const std::u16string k = key(r);
    SCOPED_TRACE(r.clsid);
    EXPECT_EQ(qx::test::readClassesString(k), r.description);
    EXPECT_EQ(qx::test::readClassesDword(k, u"LocaleNameId"), r.nameId);
    EXPECT_EQ(qx::test::readClassesString(k + u"\\DefaultIcon"), r.icon);
    EXPECT_EQ(qx::test::readClassesString(k + u"\\InProcServer32", u"ThreadingModel"), u"Free");
    EXPECT_FALSE(qx::test::hasClassesKey(k + u"\\ProgID"));
    EXPECT_FALSE(qx::test::hasClassesKey(k + u"\\VersionIndependentProgID"));
    EXPECT_EQ(qx::test::readClassesString(k, u"LocaleNameDll"), u"<missing>");

    // Group, with category 'S', gets two entries; RootNode, with '-', only the common one.
    std::vector<std::string> cats{kAllObjects};
    if (const char* c = categoryOf(r.category)) cats.push_back(c);
    std::sort(cats.begin(), cats.end());
    EXPECT_EQ(qx::test::classesSubkeys(k + u"\\Implemented Categories"), cats);

    std::vector<std::string> viewers;
    // The letters "TVE" give three class ids, which are the names of the subkeys expected below
    // DefaultViewer.
    for (const char* v = r.viewers; *v; ++v) viewers.push_back(viewerOf(*v));
    std::sort(viewers.begin(), viewers.end());
    // The key is checked apart from its subkeys: for a row without viewers it must be absent, not
    // merely empty.
    EXPECT_EQ(qx::test::hasClassesKey(k + u"\\DefaultViewer"), !viewers.empty());
    EXPECT_EQ(qx::test::classesSubkeys(k + u"\\DefaultViewer"), viewers);
  }
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", qx::test::componentPath("qxclass").string()}), 0);
  for (const Row& r : kRows) EXPECT_FALSE(qx::test::hasClassesKey(key(r))) << r.clsid;
  // The classes of the other libraries stay.
  std::vector<std::string> after = qx::test::classesSubkeys(u"CLSID");
  // binary_search relies on classesSubkeys giving a sorted list. The check also needs the 41
  // classes to have been unregistered when before was taken, since one listed there would be gone
  // by now.
  for (const std::string& b : before) EXPECT_TRUE(std::binary_search(after.begin(), after.end(), b)) << b;
  EXPECT_TRUE(qx::test::hasClassesKey(u"CLSID\\{6C3A7D67-5F6C-11D3-AD34-004095E1FB18}"));  // a data class
}

TEST(ClassTable, EveryRowHasAFactoryAndUnknownClassesNone) {
  // The library is loaded directly and asked through its exported entry point, so this test does
  // not depend on what the registry holds.
  void* lib = dlopen(qx::test::componentPath("qxclass").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(lib) << dlerror();
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObject>(dlsym(lib, "DllGetClassObject"));
  ASSERT_TRUE(get);
  // Starts as a non-null value so that the check below proves that the refused call itself cleared
  // the pointer.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(get(GUID_NULL, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  for (const Row& r : kRows) {
    GUID id{};
    ASSERT_TRUE(qx::guidFromString(qx::toUtf16(r.clsid), &id)) << r.clsid;
    // Declared inside the loop so that each class object is released before dlclose; a release
    // after that could call into code no longer loaded.
    qx::ComPtr<IUnknown> f;
    EXPECT_EQ(get(id, IID_IUnknown, f.put_void()), S_OK) << r.clsid;
  }
  dlclose(lib);
}

class ClassObjects : public ContainerTest {};

TEST_F(ClassObjects, OneIdentityForEveryInterfaceAndOneDestruction) {
  const OBJID log = add(root(), u"Log", CLSID_EventLog);
  // The baseline is read after the log was added, and the later checks are relative to it, so
  // objects already alive do not disturb them.
  const LONG alive = TUnknownContainerObject::ActiveComponents();
  auto writer = openObject<IWriteEventLog>(log, IID_IWriteEventLog);
  ASSERT_TRUE(writer);
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), alive + 1);
  qx::ComPtr<IReadEventLog> reader;
  ASSERT_EQ(writer->QueryInterface(IID_IReadEventLog, reader.put_void()), S_OK);
  qx::ComPtr<IUnknownContainerObject> obj;
  // Asked of the reader and not of the writer, so that the chain of queries passes through each
  // interface in turn.
  ASSERT_EQ(reader->QueryInterface(IID_IUnknownContainerObject, obj.put_void()), S_OK);
  qx::ComPtr<IUnknown> u1, u2, u3;
  // COM identity: whichever interface is asked, the query for IUnknown must give the same pointer,
  // since that is how two interfaces are known to belong to one object.
  writer->QueryInterface(IID_IUnknown, u1.put_void());
  reader->QueryInterface(IID_IUnknown, u2.put_void());
  obj->QueryInterface(IID_IUnknown, u3.put_void());
  EXPECT_EQ(u1.get(), u2.get());
  EXPECT_EQ(u1.get(), u3.get());
  // Each of these pointers holds a reference of its own. All must go before the last two checks,
  // or the object would outlive the reader for the wrong reason.
  u1.reset();
  u2.reset();
  u3.reset();
  obj.reset();
  writer.reset();  // not the first interface: the object lives on through the reader
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), alive + 1);
  reader.reset();
  // Releasing the last interface destroys the object at once, and the count falls by exactly one,
  // back to the baseline.
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), alive);
}

TEST_F(ClassObjects, AnInterfaceTheClassLacksGivesNoObject) {
  const OBJID log = add(root(), u"Log", CLSID_EventLog);
  const LONG alive = TUnknownContainerObject::ActiveComponents();
  qx::ComPtr<IShortcut> none;
  EXPECT_EQ(c_->OpenObject(&log, nullptr, IID_IShortcut, none.put_void(), 0), E_NOINTERFACE);
  EXPECT_FALSE(none);
  // Even if the container had to make the object before it could refuse the interface, nothing may
  // stay alive after the failed open.
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), alive);
}

}  // namespace
}  // namespace qxclass_test
