// Registration helpers (container categories, DefaultViewer keys) and the text helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qx/comcat.h"
#include "qx/comptr.h"
#include "qxbasecf/libhelpers.h"
#include "qxfw/classtable.h"
#include "qxfw/registry.h"

using tovik_win32::TRegKey;

namespace {

// Runs the registration helpers against HKEY_CLASSES_ROOT and reads back what they left there
// through separate registry and category manager calls, so a helper is judged by its effect and
// not by its return code alone. The category tests share one category id, and the second expects
// values that the first writes to be absent, so it must not see the first one's leftovers. The
// viewer test works on a class id of its own and builds on its own earlier calls, so its steps
// cannot be reordered. The text helper tests touch no registry.
DEFINE_GUID(kCatid, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
DEFINE_GUID(kObjectClass, 0x21111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
DEFINE_GUID(kViewerA, 0x31111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01);
DEFINE_GUID(kViewerB, 0x31111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02);
DEFINE_GUID(kViewerC, 0x31111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x03);

std::u16string helperKeyPath(REFGUID id) { return std::u16string(u"CLSID\\") + GuidToString(id); }

std::u16string helperReadString(const std::u16string& path, const char16_t* name) {
  TRegKey key(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ, false);
  wstrclass::wstring v;
  if (!key.IsOpen() || !key.GetString(name, v)) return u"<none>";
  return std::u16string(v.view());
}

// A missing key gives the same empty list as a key without subkeys. The names are copied into the
// result because the list that receives them ends with this call.
std::vector<std::u16string> helperSubKeys(const std::u16string& path) {
  TRegKey key(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ, false);
  std::vector<std::u16string> out;
  if (!key.IsOpen()) return out;
  tovik_container::TIVector<wstrclass::wstring*> names(0, 4, true);
  key.EnumSubKeys(names);
  for (ULONG i = 0; i < names.Count(); ++i) out.emplace_back(names[i]->view());
  return out;
}

std::u16string categoryDescription(REFGUID catid) {
  qx::ComPtr<ICatInformation> info;
  EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&info)),
            S_OK);
  LPWSTR desc = nullptr;
  // The manager allocates the description with the COM task allocator, so it is copied into a
  // string first and then freed here. 1033 is the locale id for US English.
  if (FAILED(info->GetCategoryDesc(catid, 1033, &desc))) return u"<none>";
  std::u16string r(desc);
  CoTaskMemFree(desc);
  return r;
}

TEST(ContainerCategory, LongDescriptionIsCutForTheManagerOnlyAndIconAndLocalNameAreWritten) {
  // The manager's CATEGORYINFO has room for 128 characters with the closing zero, so 127 of these
  // 200 remain there, while the key's default value keeps all 200. The different first letter
  // shows that the beginning is kept.
  std::u16string longText(200, u'd');
  longText[0] = u'A';
  tagContainerCategory cat{kCatid, longText.c_str(), u",ICON_TREE", 2206, u"Names.dll"};
  ASSERT_EQ(RegisterContainerCategory(&cat), S_OK);

  EXPECT_EQ(categoryDescription(kCatid), longText.substr(0, 127));
  EXPECT_EQ(helperReadString(helperKeyPath(kCatid), nullptr), longText);
  EXPECT_EQ(helperReadString(helperKeyPath(kCatid) + u"\\DefaultIcon", nullptr), u",ICON_TREE");
  TRegKey key(HKEY_CLASSES_ROOT, helperKeyPath(kCatid).c_str(), KEY_READ, false);
  DWORD id = 0;
  ASSERT_TRUE(key.GetDword(u"LocaleNameId", id));
  EXPECT_EQ(id, 2206u);
  EXPECT_EQ(helperReadString(helperKeyPath(kCatid), u"LocaleNameDll"), u"Names.dll");
}

TEST(ContainerCategory, AbsentTextsAndIdWriteNothing) {
  // The library name is given on purpose although the id is 0: without an id the name must not be
  // written either.
  tagContainerCategory cat{kCatid, nullptr, nullptr, 0, u"Names.dll"};
  ASSERT_EQ(RegisterContainerCategory(&cat), S_OK);
  EXPECT_EQ(helperReadString(helperKeyPath(kCatid), nullptr), u"<none>");
  EXPECT_TRUE(helperSubKeys(helperKeyPath(kCatid)).empty());
  TRegKey key(HKEY_CLASSES_ROOT, helperKeyPath(kCatid).c_str(), KEY_READ, false);
  DWORD id = 0;
  EXPECT_FALSE(key.GetDword(u"LocaleNameId", id));
  EXPECT_EQ(helperReadString(helperKeyPath(kCatid), u"LocaleNameDll"), u"<none>");
  EXPECT_EQ(RegisterContainerCategory(nullptr), E_POINTER);
}

TEST(DefaultViewers, ReplaceTheWholeListWithEmptyKeys) {
  // The ids differ only in the last byte and are listed in ascending order, the order in which the
  // enumeration is expected to return them.
  GUID first[2] = {kViewerA, kViewerB};
  GUID_BUFFER_tag list{2, first};
  ASSERT_EQ(RegisterDefaultViewers(kObjectClass, &list), S_OK);
  std::u16string viewers = helperKeyPath(kObjectClass) + u"\\DefaultViewer";
  EXPECT_EQ(helperSubKeys(viewers), (std::vector<std::u16string>{GuidToString(kViewerA), GuidToString(kViewerB)}));

  // A single new viewer must push out both old ones; a helper that merged the lists would leave
  // three keys.
  GUID second[1] = {kViewerC};
  GUID_BUFFER_tag other{1, second};
  ASSERT_EQ(RegisterDefaultViewers(kObjectClass, &other), S_OK);
  EXPECT_EQ(helperSubKeys(viewers), std::vector<std::u16string>{GuidToString(kViewerC)});
  // No group number or priority under the viewer's key.
  TRegKey key(HKEY_CLASSES_ROOT, (viewers + u"\\" + GuidToString(kViewerC)).c_str(), KEY_READ, false);
  ASSERT_TRUE(key.IsOpen());
  DWORD v = 0;
  EXPECT_FALSE(key.GetDword(u"ViewerGroupNumber", v));
  EXPECT_FALSE(key.GetDword(u"ViewerPriority", v));

  // A null list is valid and means no viewers: the subkeys go, but the DefaultViewer key itself
  // stays, which the check on the parent key proves.
  ASSERT_EQ(RegisterDefaultViewers(kObjectClass, nullptr), S_OK);
  EXPECT_TRUE(helperSubKeys(viewers).empty());
  EXPECT_EQ(helperSubKeys(helperKeyPath(kObjectClass)), std::vector<std::u16string>{u"DefaultViewer"});
}

TEST(TextHelpers, TrimRemovesBlanksAndTabsOnBothSides) {
  // Only blanks and tabs at the ends count. The newline in the sixth and seventh rows'
  // neighbourhood shows it: "\na " loses its last blank but keeps the leading newline, and inner
  // blanks or tabs stay. Null gives an empty string.
  struct Case {
    const char16_t* in;
    std::u16string out;
  } cases[] = {
      {u" \t x\t ", u"x"}, {u"\t \t", u""},        {u"", u""},        {nullptr, u""},
      {u"a b", u"a b"},    {u"  a\tb ", u"a\tb"}, {u"\na ", u"\na"}, {u"x", u"x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::u16string(wstrclass::WStringTrim(c.in).view()), c.out) << (c.in ? "text" : "null");
  }
}

TEST(TextHelpers, CompareNoCaseGivesMinusOneZeroOrOne) {
  EXPECT_EQ(wstrclass::CompareNoCase(u"abc", u"ABC"), 0);
  // Case folding has to work beyond ASCII, hence the Cyrillic pair. The results are compared with
  // exactly -1 and 1, not just by sign, and null counts as an empty string.
  EXPECT_EQ(wstrclass::CompareNoCase(u"Привет", u"пРИВЕТ"), 0);
  EXPECT_EQ(wstrclass::CompareNoCase(u"abc", u"abd"), -1);
  EXPECT_EQ(wstrclass::CompareNoCase(u"b", u"A"), 1);
  EXPECT_EQ(wstrclass::CompareNoCase(nullptr, u""), 0);
  EXPECT_EQ(wstrclass::CompareNoCase(nullptr, u"a"), -1);
}

TEST(TextHelpers, SetLengthDetachesAndGivesExactlyNCharacters) {
  wstrclass::wstring a(u"hello world");
  wstrclass::wstring b(a);
  // The length includes the closing zero: 6 leaves the five letters of "hello" and 3 leaves "he".
  // The copy is shortened while the string it was made from must keep its text.
  b.SetLength(6);
  EXPECT_EQ(b.capacity(), 6u);
  EXPECT_EQ(std::u16string(b.view()), u"hello");
  EXPECT_EQ(std::u16string(a.view()), u"hello world");
  b.SetLength(3);
  EXPECT_EQ(std::u16string(b.view()), u"he");
  b.SetLength(0);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_TRUE(b.empty());
}

}  // namespace
