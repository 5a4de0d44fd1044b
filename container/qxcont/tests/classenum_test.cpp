// The class enumerator over the classes that the test library registers: classes with their
// texts, categories, viewers and their cache, lookups by name.
#include "classenum.h"
#include "fixture.h"
#include "qx/com.h"
#include "qx/comcat.h"
#include "qxfw/classtable.h"
#include "qxfw/registry.h"

using qx::ComPtr;
using tovik_win32::TRegKey;

namespace qxtest {
namespace {

// The viewers go into the registry before enumerator_ is made, so that its first read already
// finds them.
class ClassEnumTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    // Two viewers: category, CLSID key with a name.
    ComPtr<ICatRegister> reg;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                               reg.put_void()),
              S_OK);
    // Both viewers carry CATID_ARV_Viewer and the second category tells them apart: A gets
    // CATID_StructureNode, B gets CATID_DataStorage. A filter on CATID_DataStorage must therefore
    // return B alone.
    for (const auto& [id, name] : {std::pair{CLSID_ContTestViewerA, u"Viewer A"}, {CLSID_ContTestViewerB, u"Viewer B"}}) {
      CATID cats[2] = {CATID_ARV_Viewer, id == CLSID_ContTestViewerA ? CATID_StructureNode : CATID_DataStorage};
      ASSERT_EQ(reg->RegisterClassImplCategories(id, 2, cats), S_OK);
      TRegKey key(HKEY_CLASSES_ROOT, (std::u16string(u"CLSID\\") + GuidToString(id)).c_str(), KEY_ALL_ACCESS, true);
      // The unnamed value of the CLSID key is the name that GetClassByName compares, so "VIEWER b"
      // leads to viewer B.
      key.SetString(nullptr, name);
    }
    enumerator_ = make();
  }
  ComPtr<IClassEnumerator> make() {
    ComPtr<IUnknown> inner;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and make() has
    // to return a pointer.
    EXPECT_EQ(qxcont::CreateClassEnumerator(nullptr, inner.put()), S_OK);
    ComPtr<IClassEnumerator> e;
    inner->QueryInterface(IID_IClassEnumerator, e.put_void());
    return e;
  }
  // Copies the ids into a vector, so that one comparison checks their number, values and order.
  static std::vector<GUID> ids(const ENUMCLASSDATA_tag& d) { return std::vector<GUID>(d.aClassId, d.aClassId + d.nCount); }
  ComPtr<IClassEnumerator> enumerator_;
};

// Owns the buffers of one enumeration result. It starts zeroed, so the destructor finds no buffers
// when a call has filled in nothing. Copying a Held duplicates the pointers and not the buffers,
// so one of the two must be cleared before both are destroyed.
struct Held : ENUMCLASSDATA_tag {
  Held() : ENUMCLASSDATA_tag{} {}
  ~Held() { qx::freeEnumClassData(this); }
};

TEST_F(ClassEnumTest, ClassesWithTheirTexts) {
  Held all;
  ASSERT_EQ(enumerator_->EnumClasses(15, &all), S_OK);
  mconthelper::TClassInfoList list;
  Held copy = all;
  // Without this, the destructors of all and copy would both free the same buffers.
  static_cast<ENUMCLASSDATA_tag&>(all) = {};
  ASSERT_EQ(list.Attach(&copy), S_OK);
  const int m = list.IndexOfClsid(CLSID_ContTestMachine);
  ASSERT_GE(m, 0);
  EXPECT_EQ(std::u16string(list.Name(m)), u"Machine");
  EXPECT_EQ(std::u16string(list.Icon(m)), u",ICON_TREE");
  EXPECT_EQ(list.LocaleNameId(m), 2206u);
  EXPECT_EQ(list.FindByName(u"MACHINE"), m);
  EXPECT_GE(list.IndexOfClsid(CLSID_Shortcut), 0);
  // Viewers have CLSID keys too but do not count as classes; a negative index means not found.
  EXPECT_LT(list.IndexOfClsid(CLSID_ContTestViewerA), 0);

  // The mask picks the arrays: 1 fills in just the ids, while 15 above also brought names, icons
  // and locale ids. The number of classes does not depend on it.
  Held only;
  ASSERT_EQ(enumerator_->EnumClasses(1, &only), S_OK);
  EXPECT_EQ(only.nCount, list.Count());
  EXPECT_NE(only.aClassId, nullptr);
  EXPECT_EQ(only.pszNames, nullptr);
  EXPECT_EQ(only.pszTexts, nullptr);
  EXPECT_EQ(only.aValue, nullptr);
  EXPECT_EQ(only.pszExtra, nullptr);
  EXPECT_EQ(only.nNamesLength + only.nTextsLength + only.nExtraLength, 0u);
}

TEST_F(ClassEnumTest, CategoriesAndLookups) {
  Held cats;
  ASSERT_EQ(enumerator_->EnumCategories(1, &cats), S_OK);
  const auto c = ids(cats);
  EXPECT_NE(std::find(c.begin(), c.end(), CATID_ARV_ContainerObject), c.end());
  EXPECT_NE(std::find(c.begin(), c.end(), CATID_StructureNode), c.end());
  Held structure;
  ASSERT_EQ(enumerator_->EnumClassesOfCategory(CATID_StructureNode, 1, &structure), S_OK);
  // Viewer A is registered in this category as well; the exact comparison demands that it stays
  // out of the answer.
  EXPECT_EQ(ids(structure), std::vector<GUID>{CLSID_ContTestMachine});
  Held viewers;
  ASSERT_EQ(enumerator_->EnumClassesOfCategory(CATID_ARV_Viewer, 1, &viewers), S_OK);  // not met while loading
  EXPECT_EQ(viewers.nCount, 2u);

  GUID g{};
  ASSERT_EQ(enumerator_->GetClassByName(u"machine", &g), S_OK);
  EXPECT_EQ(g, CLSID_ContTestMachine);
  ASSERT_EQ(enumerator_->GetClassByName(u"VIEWER b", &g), S_OK);  // a viewer when no class has the name
  EXPECT_EQ(g, CLSID_ContTestViewerB);
  EXPECT_EQ(enumerator_->GetClassByName(u"Nothing", &g), E_FAIL);

  CLASSINFO_tag info{};
  ASSERT_EQ(enumerator_->GetClassInfo(CLSID_ContTestMachine, 15, &info), S_OK);
  EXPECT_EQ(std::u16string(info.pszName), u"Machine");
  // Seven letters of "Machine" plus the terminating null.
  EXPECT_EQ(info.nNameLength, 8u);
  EXPECT_EQ(info.dwLocaleNameId, 2206u);
  // The strings in info belong to the caller, who frees them with the COM task allocator.
  CoTaskMemFree(info.pszName);
  CoTaskMemFree(info.pszIcon);
  CoTaskMemFree(info.pszLocaleDll);
  EXPECT_EQ(enumerator_->GetClassInfo(GUID{1, 2, 3, {4}}, 15, &info), E_FAIL);
}

TEST_F(ClassEnumTest, ViewersAndTheirCache) {
  Held all;
  // A count of 0 with no array means no filter, so both viewers come back.
  ASSERT_EQ(enumerator_->EnumViewers(0, nullptr, 1, &all), S_OK);
  EXPECT_EQ(all.nCount, 2u);
  const GUID storage = CATID_DataStorage;
  Held filtered;
  ASSERT_EQ(enumerator_->EnumViewers(1, &storage, 3, &filtered), S_OK);
  EXPECT_EQ(ids(filtered), std::vector<GUID>{CLSID_ContTestViewerB});
  Held of;
  ASSERT_EQ(enumerator_->EnumViewersOfClass(CLSID_ContTestMachine, 0, nullptr, 1, &of), S_OK);
  // kMachineViewers in the test library names viewer A alone.
  EXPECT_EQ(ids(of), std::vector<GUID>{CLSID_ContTestViewerA});

  const GUID next[] = {CLSID_ContTestViewerB};
  ASSERT_EQ(enumerator_->SetClassViewers(CLSID_ContTestMachine, next, 1), S_OK);
  Held stale;
  ASSERT_EQ(enumerator_->EnumViewersOfClass(CLSID_ContTestMachine, 0, nullptr, 1, &stale), S_OK);
  EXPECT_EQ(ids(stale), std::vector<GUID>{CLSID_ContTestViewerA});  // the cache is not reloaded
  Held fresh;
  ASSERT_EQ(make()->EnumViewersOfClass(CLSID_ContTestMachine, 0, nullptr, 1, &fresh), S_OK);
  // B alone, without A: SetClassViewers replaces the list and does not add to it.
  EXPECT_EQ(ids(fresh), std::vector<GUID>{CLSID_ContTestViewerB});
  Held none;
  // An unknown class is an error, not an empty list.
  EXPECT_EQ(enumerator_->EnumViewersOfClass(GUID{9, 9, 9, {9}}, 0, nullptr, 1, &none), E_FAIL);
}

// Enumerators share what they read while the registry stays as it was: a class registered or
// renamed since is seen by the next enumerator, an enumerator that has read keeps its lists.
TEST_F(ClassEnumTest, ANewEnumeratorSeesClassesChangedSinceAnotherRead) {
  GUID g{};
  // This read has to come before the registry changes below: it makes enumerator_ load its lists,
  // and the last two checks rely on those lists still being the old ones.
  ASSERT_EQ(enumerator_->GetClassByName(u"Machine", &g), S_OK);
  ASSERT_EQ(make()->GetClassByName(u"Machine", &g), S_OK);  // from the shared lists
  const GUID added{0x5A1E0001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  ComPtr<ICatRegister> reg;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                             reg.put_void()),
            S_OK);
  CATID cats[1] = {CATID_ARV_ContainerObject};
  ASSERT_EQ(reg->RegisterClassImplCategories(added, 1, cats), S_OK);
  TRegKey(HKEY_CLASSES_ROOT, (std::u16string(u"CLSID\\") + GuidToString(added)).c_str(), KEY_ALL_ACCESS, true)
      .SetString(nullptr, u"Added");
  TRegKey(HKEY_CLASSES_ROOT, (std::u16string(u"CLSID\\") + GuidToString(CLSID_ContTestMachine)).c_str(),
          KEY_ALL_ACCESS, true)
      .SetString(nullptr, u"Renamed");

  ComPtr<IClassEnumerator> next = make();
  ASSERT_EQ(next->GetClassByName(u"Added", &g), S_OK);
  EXPECT_EQ(g, added);
  ASSERT_EQ(next->GetClassByName(u"Renamed", &g), S_OK);
  EXPECT_EQ(g, CLSID_ContTestMachine);
  // The new lists know the class by its new name only.
  EXPECT_EQ(next->GetClassByName(u"Machine", &g), E_FAIL);
  EXPECT_EQ(enumerator_->GetClassByName(u"Added", &g), E_FAIL);
  EXPECT_EQ(enumerator_->GetClassByName(u"Machine", &g), S_OK);
}

}  // namespace
}  // namespace qxtest
