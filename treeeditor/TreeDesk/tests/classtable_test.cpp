// The editor module library registered into the test's own registry: its nine classes, their
// ProgIDs, categories, display names and the DefaultViewer keys of the four trees, and the
// answers of its class factories.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/comcat.h"
#include "qx/comptr.h"
#include "qx/qt_app.h"
#include "qx/registry.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxcont/objcont.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/classtable.h"
#include "qxfw/registry.h"
#include "qxmodules/qxmodules.h"
#include "usertreo.h"

namespace {

// One expected row per class. The clsid is narrow text that the tests widen with toUtf16, while
// progId and description are already UTF-16, so they compare directly with what the registry
// returns.
struct ClassRow {
  const char* clsid;
  const char16_t* progId;
  const char16_t* description;
  // A zero does double duty: the registration test then expects both LocaleNameId and
  // LocaleNameDll to be absent from the class key, and compares the untouched nameId with 0.
  DWORD nameId;  // 0: none
  // Used as an index into treeCats in the registration test, so a new kind of tree needs a new
  // entry there as well as a new number here.
  int trees;     // 0 none, 1 analysis category, 2 configuration category
  // Decides the expected answer of a plain CreateInstance: S_OK when true, E_NOTIMPL when false.
  // The refusal of aggregation is expected either way.
  bool built;
};

// The CLSID text is compared as a string with GuidToString and with the ProgID's CLSID value, so
// the braces and the upper-case digits matter. Two rows may share a nameId, as the analysis and
// plant trees do with 1027.
const ClassRow kClassRows[] = {
    {"{AAFF9680-0ADC-11D4-BED5-008048C39147}", u"TreoModule1.0", u"MainUserProgram", 0, 0, true},
    {"{911CF4E1-760E-452E-82CF-72F519F096D3}", u"TreoPages1.0", u"MainUserProgram", 0, 0, true},
    {"{9EA0B0F1-D16D-47ED-B456-401B016199C1}", u"TreoSimpleView1.0", u"MainUserProgram", 0, 0, true},
    {"{1C7D658A-421C-4946-8768-BB2478089B2A}", u"TreoTreeAnalysis1.0", u"MainUserProgram", 1027, 1, true},
    {"{01C0A87E-CBF3-45B6-9925-253C267A1658}", u"TreoTreePlant1.0", u"MainUserProgram", 1027, 2, true},
    {"{1B338F67-4A4C-40D8-9390-83B74F6573AC}", u"TreoTreeModel1.0", u"MainUserProgram", 1028, 2, true},
    {"{F8F2123A-784B-4E2F-9BB8-CB76BBA6C829}", u"TreoTreeModelElement1.0", u"MainUserProgram", 1029, 2, true},
    {"{59C51A41-D0D0-11D4-BFCD-008048B7577C}", u"CoordinateObjects1.0", u"EditControl", 0, 0, true},
    {"{59C51A42-D0D0-11D4-BFCD-008048B7577C}", u"VisualObjectsContainer1.0", u"EditControl", 0, 0, true},
};

// Object classes and the trees registered as their viewers: A analysis, P plant, M model,
// E element model.
const struct {
  const char* clsid;
  // Each letter is looked up on its own, so their order is free. A letter left out is an
  // expectation too: the viewer key of that tree must then not exist under this class.
  const char* trees;
} kServed[] = {
    {"{82275BE5-4321-11D3-AD14-004095E1FB18}", "AP"},   {"{82275BE3-4321-11D3-AD14-004095E1FB18}", "AP"},
    {"{BE7FA4DF-41B4-47E3-87C8-D2E210FF1E89}", "AP"},   {"{B9E7FBAF-0868-4F71-9004-66CE81058963}", "AP"},
    {"{82275BE2-4321-11D3-AD14-004095E1FB18}", "AP"},   {"{2C88BE31-B09C-11D4-BFA2-008048B7577C}", "APME"},
    {"{81D9A265-3D9E-11D3-AD0F-004095E1FB18}", "AP"},   {"{071BB701-9A8B-11D4-BF88-008048B7577C}", "AP"},
    {"{82275BE4-4321-11D3-AD14-004095E1FB18}", "A"},    {"{7301CFA1-AFCE-11D4-BFA0-008048B7577C}", "AP"},
    {"{798DFD11-B00E-11D4-BFA1-008048B7577C}", "A"},    {"{84AD6773-DD32-11D3-B518-008048D9EE54}", "AP"},
    {"{84AD6774-DD32-11D3-B518-008048D9EE54}", "AP"},   {"{4929F79D-9F32-4D3B-9E23-992FE97700C5}", "AP"},
    {"{CC8E2D54-472E-4CC0-8A73-5C41A00781C0}", "AP"},   {"{7BE37D2C-44B9-4846-A0B2-3300BCA56163}", "AP"},
    {"{DA8B8A41-860C-428A-89E0-F9796810764B}", "APM"},  {"{02588AA1-9200-4E8B-B435-1BB6700D0F85}", "APM"},
    {"{848241CA-FBD9-4ABC-83FA-85BBAE2B1FB2}", "APM"},  {"{A44504F8-E77C-4485-8E5D-4A59F7221652}", "AP"},
    {"{4052D356-94EE-437B-BCCE-504A58A2DFAA}", "A"},    {"{45A2B12C-CCE0-4F97-B0B1-311557F23588}", "A"},
    {"{82275BE1-4321-11D3-AD14-004095E1FB18}", "M"},    {"{071BB702-9A8B-11D4-BF88-008048B7577C}", "M"},
    {"{071BB703-9A8B-11D4-BF88-008048B7577C}", "E"},    {"{418775D6-EE0A-4967-A982-7DB8E65E9103}", "APM"},
    {"{84AD6772-DD32-11D3-B518-008048D9EE54}", "AP"},
};

class TreoLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The library is registered by running the real registration tool on it, and only exit code 0
    // counts as success. The tests below merely read what this left in the registry, or create
    // objects through it.
    ASSERT_TRUE(qx::test::oncePerHome([] {
      // The canonical path is absolute and free of symbolic links. The registration test builds
      // its path in the same way, so InprocServer32 can be compared as plain text.
      const std::string path = std::filesystem::canonical(qx::test::componentPath("TreeDesk")).string();
      return qx::test::runRegsvr({"-s", path}) == 0;
    }));
  }
  // COM is entered and left around every single test. The ComPtr locals of a test body are
  // destroyed when the body ends, before TearDown, so their interfaces are released while COM is
  // still up.
  void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(TreoLibrary, RegistersNineClassesWithProgIdsCategoriesAndNames) {
  const std::string library = std::filesystem::canonical(qx::test::componentPath("TreeDesk")).string();
  qx::ComPtr<ICatInformation> cats;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                             cats.put_void()),
            S_OK);
  // Indexed by ClassRow::trees. Entry 0 is an empty list, so the category loop below does nothing
  // for classes that are no trees; the two tree kinds differ in their first category and share the
  // other two.
  const std::vector<CATID> treeCats[] = {
      {},
      {treedesk::CATID_TreesAnalysis, CATID_ARV_Viewer, CATID_PanelControl},
      {treedesk::CATID_TreesConfig, CATID_ARV_Viewer, CATID_PanelControl},
  };
  for (const ClassRow& r : kClassRows) {
    SCOPED_TRACE(r.clsid);
    const std::u16string clsidText = qx::toUtf16(r.clsid);
    const std::u16string key = u"CLSID\\" + clsidText;
    EXPECT_EQ(qx::test::readClassesString(key), r.description);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InprocServer32"), qx::toUtf16(library));
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_EQ(qx::test::readClassesString(key + u"\\ProgID"), r.progId);
    EXPECT_EQ(qx::test::readClassesString(std::u16string(r.progId) + u"\\CLSID"), clsidText);
    EXPECT_EQ(qx::test::readClassesString(r.progId), r.description);
    EXPECT_FALSE(qx::test::hasClassesKey(key + u"\\VersionIndependentProgID"));
    EXPECT_FALSE(qx::test::hasClassesKey(key + u"\\DefaultIcon"));
    CLSID fromProgId{};
    // Stops the test on failure, because the comparison below and the category queries use the
    // resulting id. Together with the string checks this covers the way from ProgID to CLSID both
    // as stored text and through the COM call.
    ASSERT_EQ(CLSIDFromProgID(r.progId, &fromProgId), S_OK);
    EXPECT_EQ(std::u16string(GuidToString(fromProgId)), clsidText);

    tovik_win32::TRegKey classKey(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ, false);
    // Starts at 0 so that a class without the value still satisfies the comparison with its row,
    // whose nameId is 0 as well.
    DWORD nameId = 0;
    EXPECT_EQ(classKey.GetDword(u"LocaleNameId", nameId), r.nameId != 0);
    EXPECT_EQ(nameId, r.nameId);
    wstrclass::wstring dll;
    EXPECT_EQ(classKey.GetString(u"LocaleNameDll", dll), r.nameId != 0);
    EXPECT_EQ(dll.view(), u"");
    for (const CATID& c : treeCats[r.trees]) {
      CATID one = c;
      // A required count of -1 with a null list tells the categories manager to disregard required
      // categories, so the answer depends on the one implemented category asked for.
      EXPECT_EQ(cats->IsClassOfCategories(fromProgId, 1, &one, static_cast<ULONG>(-1), nullptr), S_OK);
    }
    // Classes outside the trees must not even have the parent key; an empty one left behind by the
    // registration would fail here.
    if (r.trees == 0) {
      EXPECT_FALSE(qx::test::hasClassesKey(key + u"\\Implemented Categories"));
    }
  }
}

TEST_F(TreoLibrary, TreesAreTheDefaultViewersOfTheirObjectClasses) {
  const char* trees[] = {"{1C7D658A-421C-4946-8768-BB2478089B2A}", "{01C0A87E-CBF3-45B6-9925-253C267A1658}",
                         "{1B338F67-4A4C-40D8-9390-83B74F6573AC}", "{F8F2123A-784B-4E2F-9BB8-CB76BBA6C829}"};
  const char marks[] = {'A', 'P', 'M', 'E'};
  // Filled from the expectations in kServed, not from the registry, so the totals at the end guard
  // the table itself against a lost row or letter.
  int counts[4] = {};
  for (const auto& s : kServed) {
    // Every pair of object class and tree is visited, 27 times 4, so a viewer key registered by
    // mistake is found as well as one that is missing.
    for (int t = 0; t < 4; ++t) {
      SCOPED_TRACE(std::string(s.clsid) + " " + marks[t]);
      const std::u16string key =
          u"CLSID\\" + qx::toUtf16(s.clsid) + u"\\DefaultViewer\\" + qx::toUtf16(trees[t]);
      const bool want = std::string(s.trees).find(marks[t]) != std::string::npos;
      tovik_win32::TRegKey viewer(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ, false);
      EXPECT_EQ(viewer.IsOpen(), want);
      if (!want) continue;
      ++counts[t];
      // Both start at 1, which is not the expected value, so a failed read cannot pass for a
      // stored 0.
      DWORD group = 1, priority = 1;
      EXPECT_TRUE(viewer.GetDword(u"ViewerGroupNumber", group));
      EXPECT_TRUE(viewer.GetDword(u"ViewerPriority", priority));
      EXPECT_EQ(group, 0u);
      EXPECT_EQ(priority, 0u);
    }
  }
  // The table has 27 rows; the two marked M alone and the one marked E alone leave 24 for the
  // analysis tree. Four more rows are marked A alone, which gives the 20 of the plant tree.
  EXPECT_EQ(counts[0], 24);
  EXPECT_EQ(counts[1], 20);
  EXPECT_EQ(counts[2], 7);
  EXPECT_EQ(counts[3], 2);
}

TEST_F(TreoLibrary, CategoriesManagerListsTheTreesOfEachMode) {
  qx::ComPtr<ICatInformation> cats;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                             cats.put_void()),
            S_OK);
  // Returns the ids of the classes in one category as text. The null check on the enumerator lets
  // a failed call end in an empty list, so the comparison fails instead of the test crashing.
  const auto list = [&](const CATID& c) {
    CATID one = c;
    qx::ComPtr<IEnumCLSID> e;
    EXPECT_EQ(cats->EnumClassesOfCategories(1, &one, static_cast<ULONG>(-1), nullptr, e.put()), S_OK);
    std::vector<std::u16string> out;
    CLSID clsid{};
    ULONG got = 0;
    while (e && e->Next(1, &clsid, &got) == S_OK && got == 1) out.push_back(GuidToString(clsid));
    // The order of the enumeration is not part of the expectation, so the ids are sorted; the
    // expected lists below must therefore be written in ascending order.
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(list(treedesk::CATID_TreesAnalysis), std::vector<std::u16string>{u"{1C7D658A-421C-4946-8768-BB2478089B2A}"});
  EXPECT_EQ(list(treedesk::CATID_TreesConfig),
            (std::vector<std::u16string>{u"{01C0A87E-CBF3-45B6-9925-253C267A1658}",
                                         u"{1B338F67-4A4C-40D8-9390-83B74F6573AC}",
                                         u"{F8F2123A-784B-4E2F-9BB8-CB76BBA6C829}"}));
}

// An outer unknown that is never used beyond its identity.
class TreoOuter final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the object lives on the stack of the test: no number of
  // Release calls may destroy it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

TEST_F(TreoLibrary, FactoriesRefuseAggregationAndUnknownClasses) {
  TreoOuter outer;
  for (const ClassRow& r : kClassRows) {
    SCOPED_TRACE(r.clsid);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromString(qx::toUtf16(r.clsid).c_str(), &clsid), S_OK);
    qx::ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()), S_OK);
    qx::ComPtr<IUnknown> object;
    // Asking for IUnknown is the one form COM permits with an outer object, so this refusal is
    // about aggregation itself. The next call repeats it with a specific interface, and the answer
    // must be the same.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, object.put_void()), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IUserModule, object.put_void()), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object.get(), nullptr);
    // The same class without an outer object is created, which shows that the refusals above came
    // from the outer pointer and not from a broken factory.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.put_void()), r.built ? S_OK : E_NOTIMPL);
  }
  // The module object answers its three module interfaces.
  qx::ComPtr<IUserModule> module;
  ASSERT_EQ(CoCreateInstance(treedesk::CLSID_TreoModule, nullptr, CLSCTX_INPROC_SERVER, IID_IUserModule,
                             module.put_void()),
            S_OK);
  qx::ComPtr<IUnknown> face;
  EXPECT_EQ(module->QueryInterface(IID_IUserCreateVCLComponent, face.put_void()), S_OK);
  EXPECT_EQ(module->QueryInterface(IID_IUserModuleReferenses, face.put_void()), S_OK);

  // A class the library does not make.
  HMODULE lib = LoadLibraryA(std::filesystem::canonical(qx::test::componentPath("TreeDesk")).string().c_str());
  ASSERT_NE(lib, nullptr);
  // GetProcAddress returns a generic function pointer; the step through void* converts it to the
  // real signature without a compiler warning about mismatched function types.
  auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(reinterpret_cast<void*>(GetProcAddress(lib, "DllGetClassObject")));
  ASSERT_NE(get, nullptr);
  void* f = nullptr;
  // The entry point is called directly because CoGetClassObject would look the id up and go to the
  // server registered for it. The id is a valid class of another server, so the library has to
  // reject it by its own table.
  EXPECT_EQ(get(CLSID_StdComponentCategoriesMgr, IID_IClassFactory, &f), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(f, nullptr);
  // Comes after the last use of get, which points into the loaded library.
  FreeLibrary(lib);
}

}  // namespace
