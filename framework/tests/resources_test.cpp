// Registry keys, CRC-32, the library cache, the string loader, the start-up settings, the
// settings readers and the name lists.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdbobj/dbservices.h"
#include "qxframework.h"

namespace {

using tovik_win32::TRegKey;

// The path has no root of its own, so the tests can use it under the current user, the local
// machine and, after .DEFAULT, under HKEY_USERS.
const std::u16string kWork = u"SOFTWARE\\Kelvora\\QX-Standard";

std::u16string readDefault(HKEY root, const std::u16string& path) {
  TRegKey k(root, path.c_str(), KEY_READ, false);
  wstrclass::wstring v;
  if (!k.IsOpen() || !k.GetString(nullptr, v)) return u"<none>";
  return std::u16string(v.view());
}

// Creates the key if needed. A failed assertion in a void helper returns from the helper only; the
// calling test is marked as failed but runs on.
void setDefault(HKEY root, const std::u16string& path, const std::u16string& value) {
  TRegKey k(root, path.c_str(), KEY_ALL_ACCESS, true);
  ASSERT_TRUE(k.SetString(nullptr, value.c_str()));
}

void setDword(HKEY root, const std::u16string& path, const char16_t* name, DWORD v) {
  TRegKey k(root, path.c_str(), KEY_ALL_ACCESS, true);
  ASSERT_TRUE(k.SetDword(name, v));
}

TEST(FrameworkRegKey, RecursiveDeleteAndEnumeration) {
  // One call creates the whole chain, so T, A and B come into being along with C.
  TRegKey root(HKEY_CURRENT_USER, u"T\\A\\B\\C", KEY_ALL_ACCESS, true);
  ASSERT_TRUE(root.IsOpen());
  TRegKey(HKEY_CURRENT_USER, u"T\\A\\D", KEY_ALL_ACCESS, true);
  TRegKey t(HKEY_CURRENT_USER, u"T", KEY_ALL_ACCESS, false);
  TRegKey a(t.Handle(), u"A", KEY_ALL_ACCESS, false);
  tovik_container::TIVector<wstrclass::wstring*> names(0, 1, true);
  ASSERT_TRUE(a.EnumSubKeys(names));
  ASSERT_EQ(names.Count(), 2u);
  EXPECT_EQ(names[0]->view(), u"B");
  EXPECT_EQ(names[1]->view(), u"D");
  a.Close();
  // A still has B, with C inside it, and D at this point, so the deletion has to work through the
  // whole subtree.
  EXPECT_TRUE(t.DeleteKey(u"A"));
  TRegKey gone(HKEY_CURRENT_USER, u"T\\A", KEY_READ, false);
  EXPECT_FALSE(gone.IsOpen());
  EXPECT_EQ(gone.Result(), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  // A second deletion reports failure, and Result then holds the registry's error code for that
  // last operation.
  EXPECT_FALSE(t.DeleteKey(u"A"));
  EXPECT_EQ(t.Result(), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  // Strings go through the ANSI code page and come back whole.
  EXPECT_TRUE(t.SetString(u"Имя", u"Значение"));
  wstrclass::wstring v;
  EXPECT_TRUE(t.GetString(u"Имя", v));
  EXPECT_EQ(v.view(), u"Значение");
  EXPECT_TRUE(t.DeleteValue(u"Имя"));
  EXPECT_FALSE(t.GetString(u"Имя", v));
}

TEST(FrameworkCrc, MatchesTheStandardCheckValue) {
  EXPECT_EQ(tovik_win32::Crc32Str("123456789"), 0xCBF43926u);
  // A null pointer counts as an empty string, and both give 0.
  EXPECT_EQ(tovik_win32::Crc32Str(nullptr), 0u);
  EXPECT_EQ(tovik_win32::Crc32Str(""), 0u);
  EXPECT_EQ(tovik_win32::Crc32("a", 1), 0xE8B7BE43u);
}

// Writes a resource library holding one string (id 1) in English.
void writeLibrary(const std::filesystem::path& path, const std::u16string& text) {
  qx::ResourceData data;
  // The key is the language followed by the string id, so the text is found again by a loader for
  // 1033 asked for id 1.
  data.strings[{1033, 1}] = text;
  auto bytes = qx::encodeResourceFile(data);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST(FrameworkLibraryCache, NamesWithOneChecksumKeepTheirOwnLibraries) {
  // Two file names in one folder whose full paths share a CRC-32.
  auto dir = qx::test::makeTempDir("libs");
  // Maps each checksum to the first path that produced it, so a collision hands back the earlier
  // path at once.
  std::unordered_map<DWORD, std::string> seen;
  std::string first, second;
  // Names drawn from a wide alphabet behave like random keys: a pair turns up after some 10^5.
  std::mt19937 random(12345);
  // The alphabet has 26 + 26 + 10 = 62 characters, which is the modulus used below; changing one
  // means changing the other.
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // The search stops at the first pair, or gives up after four million names and leaves first
  // empty for the assertion below to catch. The fixed seed yields the same names on every run.
  for (unsigned i = 0; first.empty() && i < 4000000; ++i) {
    std::string name;
    for (int k = 0; k < 12; ++k) name += kAlphabet[random() % 62];
    std::string path = (dir / (name + ".qxres")).string();
    // emplace does not overwrite: when the checksum is already present, fresh is false and the
    // iterator points to the earlier path, which becomes the first of the pair.
    auto [it, fresh] = seen.emplace(tovik_win32::Crc32Str(path.c_str()), path);
    if (!fresh) {
      first = it->second;
      second = path;
    }
  }
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(tovik_win32::Crc32Str(first.c_str()), tovik_win32::Crc32Str(second.c_str()));
  writeLibrary(first, u"first");
  writeLibrary(second, u"second");

  tovik_win32::TLoadLibraryCash cache;
  HMODULE a = cache.Load(first.c_str());
  HMODULE b = cache.Load(second.c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Loading a known name again returns the same handle and adds no entry, so three calls leave a
  // count of 2.
  EXPECT_EQ(cache.Load(first.c_str()), a);
  EXPECT_EQ(cache.Count(), 2u);
  // Reading the text through each loader proves that the handles are not merely different but
  // belong to the right files.
  EXPECT_EQ(TResLoader(first.c_str(), 1033, &cache).w(1).view(), u"first");
  EXPECT_EQ(TResLoader(second.c_str(), 1033, &cache).w(1).view(), u"second");
}

TEST(FrameworkLibraryCache, KeyIsCaseSensitiveAndFailuresAreNotCached) {
  tovik_win32::TLoadLibraryCash cache;
  // Two spellings of one file name give the same module but two cache entries, each with a
  // reference of its own. That is why two FreeLibrary calls follow at the end.
  HMODULE upper = cache.Load("ZELTRSRC.DLL");
  HMODULE lower = cache.Load("zeltrsrc.dll");
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(upper, lower);
  EXPECT_EQ(cache.Count(), 2u);
  // Resource libraries are data files of the installation's resource folder.
  EXPECT_EQ(cache.Load("../ZeltRsrc.dll"), nullptr);
  EXPECT_EQ(cache.Load("Missing.dll"), nullptr);
  EXPECT_EQ(cache.Load(qx::test::componentPath("qxfwtestcomp").c_str()), nullptr);
  // The three refused loads have added nothing to the two entries from before.
  EXPECT_EQ(cache.Count(), 2u);
  cache.Reset();
  EXPECT_EQ(cache.Count(), 0u);
  FreeLibrary(upper);  // Reset left both references
  FreeLibrary(lower);
}

TEST(FrameworkResLoader, LooksOnlyInItsOwnLanguage) {
  EXPECT_EQ(TResLoader("ZeltRsrc.dll", 1033).w(3673).view(), u"DRK-210 Collector");
  EXPECT_EQ(TResLoader("ZeltRsrc.dll", 1049).w(3826).view(), u"Анализатор DRK-740");
  EXPECT_EQ(TResLoader("ZeltRsrc.dll", 1049).AnsiText(2162), "Монитор RL-09M");
  EXPECT_EQ(TResLoader("ZeltRsrc.dll", 1058).w(3673).view(), u"");  // no block in that language
  EXPECT_EQ(TResLoader("ZeltRsrc.dll", 1033).w(3675).view(), u"");  // id missing in its block
  TResLoader none("Missing.dll", 1033);
  // A library that cannot be loaded does not make the loader unusable: its module is null and each
  // lookup gives an empty text.
  EXPECT_EQ(none.Module(), nullptr);
  EXPECT_EQ(none.w(3673).view(), u"");
}

TEST(FrameworkSettings, FreshInstallationGetsTheBuiltInNameWrittenBack) {
  // The value has to be in the registry before the settings are initialised, since that call reads
  // it. 1058 is Ukrainian, neither English (1033) nor Russian (1049), so it exercises the
  // fallback.
  setDword(HKEY_LOCAL_MACHINE, kWork + u"\\Setup", u"LangID", 1058);
  qx::fw::InitResourceDllSettings();
  EXPECT_EQ(qx::fw::DefaultResourceDllName(), "zeltrsrc.dll");
  EXPECT_EQ(readDefault(HKEY_CURRENT_USER, kWork + u"\\DefaultResourceDll"), u"zeltrsrc.dll");
  EXPECT_EQ(qx::fw::ConfiguredLanguage(), 1049);  // any language but the two means Russian
  // Without arguments the loader takes both the library name and the language from the settings
  // just initialised.
  TResLoader loader;
  EXPECT_EQ(loader.Language(), 1049);
  EXPECT_EQ(loader.w(3673).view(), u"Коллектор DRK-210");
}

TEST(FrameworkSettings, DefaultUserNameIsTakenAndTheCurrentUserNameNeverRewritten) {
  setDefault(HKEY_USERS, u".DEFAULT\\" + kWork + u"\\DefaultResourceDll", u"ZeltRsrc.dll");
  setDword(HKEY_LOCAL_MACHINE, kWork + u"\\Setup", u"LangID", 1033);
  qx::fw::InitResourceDllSettings();
  EXPECT_EQ(qx::fw::DefaultResourceDllName(), "ZeltRsrc.dll");
  // The name found under .DEFAULT is also copied to the current user, with its spelling kept.
  EXPECT_EQ(readDefault(HKEY_CURRENT_USER, kWork + u"\\DefaultResourceDll"), u"ZeltRsrc.dll");
  EXPECT_EQ(qx::fw::ConfiguredLanguage(), 1033);
  EXPECT_EQ(TResLoader().w(3673).view(), u"DRK-210 Collector");
  EXPECT_EQ(GetThreadUILanguage(), 1033);  // a box's Yes and No in English as well

  // The .DEFAULT entry still says ZeltRsrc.dll here, so reading Other.dll shows that the current
  // user's own name takes precedence.
  setDefault(HKEY_CURRENT_USER, kWork + u"\\DefaultResourceDll", u"Other.dll");
  qx::fw::InitResourceDllSettings();
  EXPECT_EQ(qx::fw::DefaultResourceDllName(), "Other.dll");
}

TEST(FrameworkSettings, OverlongNameIsRefusedAndKept) {
  std::u16string overlong(300, u'x');
  setDefault(HKEY_CURRENT_USER, kWork + u"\\DefaultResourceDll", overlong);
  qx::fw::InitResourceDllSettings();
  // The built-in name is used for this run, but unlike on a fresh installation it is not written
  // back, so the user's entry stays as it was.
  EXPECT_EQ(qx::fw::DefaultResourceDllName(), "zeltrsrc.dll");
  EXPECT_EQ(readDefault(HKEY_CURRENT_USER, kWork + u"\\DefaultResourceDll"), overlong);
  // 259 characters fit the buffer with the terminator.
  setDefault(HKEY_CURRENT_USER, kWork + u"\\DefaultResourceDll", std::u16string(259, u'y'));
  qx::fw::InitResourceDllSettings();
  EXPECT_EQ(qx::fw::DefaultResourceDllName(), std::string(259, 'y'));
}

TEST(FrameworkSettings, MissingLanguageLeavesTheUserDefault) {
  EXPECT_EQ(qx::fw::ConfiguredLanguage(), 0);  // settled by itself on first use
  SetThreadUILanguage(1033);
  // With no configured language the loader follows the thread's user interface language; a
  // language passed to it explicitly wins over that.
  EXPECT_EQ(TResLoader().Language(), 1033);
  EXPECT_EQ(TResLoader(nullptr, 1049).Language(), 1049);
}

TEST(FrameworkSettings, UserInterfaceAndDeviceReaders) {
  tagUIScale scale{100, 8, 8};
  EXPECT_EQ(ReadUIScale(scale), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  setDword(HKEY_LOCAL_MACHINE, kWork + u"\\UserInterface", u"ScalePercent", 0);
  // A stored percent of 0 is refused with a different error from a missing value, and the
  // structure keeps its earlier contents.
  EXPECT_EQ(ReadUIScale(scale), E_FAIL);
  EXPECT_EQ(scale.nPercent, 100);
  EXPECT_EQ(scale.nScaledFontSize, 8);
  setDword(HKEY_LOCAL_MACHINE, kWork + u"\\UserInterface", u"ScalePercent", 125);
  EXPECT_EQ(ReadUIScale(scale), S_OK);
  EXPECT_EQ(scale.nPercent, 125);
  // The design size is scaled by the percent: 8 * 125 / 100 = 10. The design size itself stays 8.
  EXPECT_EQ(scale.nScaledFontSize, 10);
  EXPECT_EQ(scale.nDesignFontSize, 8);
  // A percent whose font size no longer fits 32 bits is no setting (it read as a negative
  // percent, or a font size wrapped around).
  for (DWORD huge : {0x20000000u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(huge);
    setDword(HKEY_LOCAL_MACHINE, kWork + u"\\UserInterface", u"ScalePercent", huge);
    EXPECT_EQ(ReadUIScale(scale), E_FAIL);
    EXPECT_EQ(scale.nPercent, 125);
    EXPECT_EQ(scale.nScaledFontSize, 10);
  }

  // With no value stored, device 1 is the default.
  EXPECT_EQ(GetDefaultDevice(), 1u);
  setDword(HKEY_LOCAL_MACHINE, kWork + u"\\Devices", u"DefaultDevice", 9);
  EXPECT_EQ(GetDefaultDevice(), 9u);

  EXPECT_EQ(qx::fw::DeviceCodePage(), 1251u);
  setDword(HKEY_LOCAL_MACHINE, kWork + u"\\Setup", u"DeviceCodePage", 0);
  // A stored 0 is treated like a missing value and gives 1251 again.
  EXPECT_EQ(qx::fw::DeviceCodePage(), 1251u);
  setDword(HKEY_LOCAL_MACHINE, kWork + u"\\Setup", u"DeviceCodePage", 1252);
  EXPECT_EQ(qx::fw::DeviceCodePage(), 1252u);  // read at each call
}

TEST(FrameworkSettings, HResultTextStartsWithTheCodeTwice) {
  setDword(HKEY_LOCAL_MACHINE, kWork + u"\\Setup", u"LangID", 1033);
  qx::fw::InitResourceDllSettings();
  std::u16string text(FormatHResultText(E_FAIL, u" [x]").view());
  // The prefix is 27 characters long: 10 for the hexadecimal code, a space, 13 for the signed
  // decimal in brackets and 3 for the dash with its spaces.
  EXPECT_EQ(text.substr(0, 27), u"0x80004005 (-2147467259) - ") << qx::toUtf8(text);
  EXPECT_GT(text.size(), 30u);
  EXPECT_EQ(text.substr(text.size() - 4), u" [x]");
  // The suffix takes the last 4 characters, so this looks at the end of the message itself, where
  // a closing full stop must have been removed.
  EXPECT_NE(text[text.size() - 5], u'.');
  // A code without a system message gets a fixed text instead. The decimal is the same 32 bits
  // read as signed: 2703473886 - 4294967296 = -1591493410.
  EXPECT_EQ(FormatHResultText(static_cast<HRESULT>(0xA123BCDEu)).view(),
            u"0xA123BCDE (-1591493410) - ??? (description unavailable)");
}

// ---- Name lists ----

// The unit table laid out as the reference data answers it; the list shows the short names.
class RefData final : public qx::ComObject<RefData, IQueryRefData> {
 public:
  // Answers only for unit types and records the language it was asked for, which a test checks
  // later. The rows run from 201 down to 101, so a list that keeps the table's order can be told
  // from one that imposes its own.
  HRESULT QueryRefData(DWORD lang, DWORD, IUnknown*, REFGUID kind, void** ppv) override {
    language = lang;
    if (kind != REFDATA_UNIT_TYPES) return E_NOINTERFACE;
    return qx::fakes::makeUnitTable({{201, u"Frequency", u"Hz", 13},
                                     {103, u"Displacement", u"um", 23},
                                     {102, u"Velocity", u"mm/s", 22},
                                     {101, u"Acceleration", u"m/s2", 21}})
        ->QueryInterface(kind, ppv);
  }
  DWORD language = 0;
};

class Container final : public qx::ComObject<Container, IObjectContainerGlobals> {
 public:
  HRESULT RegisterGlobalObject(REFCLSID, const OBJID*, BOOL) override { return E_NOTIMPL; }
  HRESULT UnregisterGlobalObject(REFCLSID, const OBJID*) override { return E_NOTIMPL; }
  HRESULT GetGlobalObjectInfo(REFCLSID, DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT OpenGlobalObject(REFCLSID clsid, REFIID riid, void** ppv) override {
    if (clsid != CLSID_RefData) return E_FAIL;
    return refData->QueryInterface(riid, ppv);
  }
  // Held as the concrete class and left public so that the test can read the language recorded by
  // the last query.
  qx::ComPtr<RefData> refData = qx::makeObject<RefData>();
};

// Stands in for a combo box with just the calls the name list makes on one, and counts updates so
// that a test can tell how often a fill refreshes it.
struct FakeControl {
  void clear() { items.clear(); }
  void addItem(const std::u16string& s) { items.push_back(s); }
  void update() { ++updates; }
  void setText(const std::u16string& s) { text = s; }
  std::vector<std::u16string> items;
  std::u16string text;
  int updates = 0;
};

}  // namespace

// The specialization has to stand outside the unnamed namespace, because a template can be
// specialized only in a namespace that encloses it. It must also come before the first use with
// FakeControl.
template <>
struct qx::fw::ControlText<FakeControl> {
  static std::u16string make(const wstrclass::wstring& s) { return std::u16string(s.view()); }
};

namespace {

// Collects the ids in list order, so the comparisons below check the sequence as well as the
// contents.
std::vector<LONG> ids(const TNameList& l) {
  std::vector<LONG> out;
  for (const tagNameTable* e : l) out.push_back(e->id);
  return out;
}

TEST(FrameworkNameList, DeviceKindsDependOnTheLanguage) {
  setDword(HKEY_LOCAL_MACHINE, kWork + u"\\Setup", u"LangID", 1033);
  qx::fw::InitResourceDllSettings();
  TNameList list;
  list.LoadDeviceKinds();
  EXPECT_EQ(ids(list), (std::vector<LONG>{9, 10, 11, 8, 7, 6, 5}));
  EXPECT_EQ(list.Find(11).name.view(), u"DRK-740 Analyzer");

  setDword(HKEY_LOCAL_MACHINE, kWork + u"\\Setup", u"LangID", 1049);
  qx::fw::InitResourceDllSettings();
  // The same list is loaded again, and the expected nine ids show that a load replaces the old
  // entries. Russian adds kinds 3 and 4 straight after 11.
  list.LoadDeviceKinds();
  EXPECT_EQ(ids(list), (std::vector<LONG>{9, 10, 11, 3, 4, 8, 7, 6, 5}));
  EXPECT_EQ(list.Find(4).name.view(), u"Анализатор PCX-45");

  // The id and its position happen to be equal: 9, 10 and 11 take positions 0 to 2, so id 3 stands
  // at position 3.
  EXPECT_EQ(list.IndexOf(3), 3);
  EXPECT_EQ(list.IndexOf(42), -1);
  EXPECT_EQ(list.IdAt(0), 9);
  // Nine entries have positions 0 to 8, so 9 is the first one past the end.
  EXPECT_EQ(list.IdAt(9), -1);
  EXPECT_EQ(list.IdAt(-1), -1);
  // Find returns a reference even for an unknown id: a placeholder entry with id -1 and an error
  // text, so callers need no null check.
  const tagNameTable& missing = list.Find(42);
  EXPECT_EQ(missing.id, -1);
  EXPECT_EQ(missing.name.view(), u"<ERROR>");
}

TEST(FrameworkNameList, FillsControlsButLeavesThemWhenEmpty) {
  FakeControl combo;
  combo.items = {u"kept"};
  TNameList list;
  EXPECT_EQ(list.FillItems(&combo), 0);
  EXPECT_EQ(combo.items, std::vector<std::u16string>{u"kept"});
  list.Add(5, wstrclass::wstring(u"five"));
  list.Add(6, wstrclass::wstring(u"six"));
  EXPECT_EQ(list.FillItems(&combo), 2);
  EXPECT_EQ(combo.items, (std::vector<std::u16string>{u"five", u"six"}));
  // One update for the two items shows that the control is refreshed once per fill, not once per
  // item.
  EXPECT_EQ(combo.updates, 1);
  list.SetControlText(&combo, 6);
  EXPECT_EQ(combo.text, u"six");
  list.SetControlText(&combo, 7);
  EXPECT_EQ(combo.text, u"<ERROR>");
}

TEST(FrameworkNameList, UnitsComeFromTheContainersReferenceData) {
  auto container = qx::makeObject<Container>();
  TNameList list;
  // This entry must be gone after the load, which shows that a successful load replaces the list
  // and does not append to it.
  list.Add(1, wstrclass::wstring(u"old"));
  ASSERT_EQ(list.LoadUnits(container.get(), nullptr, 0), S_OK);
  EXPECT_EQ(ids(list), (std::vector<LONG>{201, 103, 102, 101}));
  // The ids now come out ascending although the table holds them descending, so the order is the
  // list's own. An id the table lacks is skipped, and the call still succeeds.
  ASSERT_EQ(list.LoadUnits101to104(container.get()), S_OK);  // 104 is not in the table
  EXPECT_EQ(ids(list), (std::vector<LONG>{101, 102, 103}));
  EXPECT_EQ(list.Find(102).name.view(), u"mm/s");
  ASSERT_EQ(list.LoadUnits104and201(container.get()), S_OK);
  EXPECT_EQ(ids(list), (std::vector<LONG>{201}));
  // The list passes on the language of a default loader, so the reference data answers in the
  // language of the program's own texts.
  EXPECT_EQ(container->refData->language, TResLoader().Language());

  // A container without reference data leaves the list as it was.
  struct NoGlobals final : qx::ComObject<NoGlobals, IObjectContainerGlobals> {
    HRESULT RegisterGlobalObject(REFCLSID, const OBJID*, BOOL) override { return E_NOTIMPL; }
    HRESULT UnregisterGlobalObject(REFCLSID, const OBJID*) override { return E_NOTIMPL; }
    HRESULT GetGlobalObjectInfo(REFCLSID, DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
    HRESULT OpenGlobalObject(REFCLSID, REFIID, void** ppv) override {
      *ppv = nullptr;
      // The top bit is set, which makes this a failure code to COM's FAILED test.
      return static_cast<HRESULT>(0x80040002u);
    }
  };
  auto empty = qx::makeObject<NoGlobals>();
  EXPECT_TRUE(FAILED(list.LoadUnits101to103(empty.get())));
  // The list still holds 201 from the last successful load, so old entries are given up only once
  // the new data has been obtained.
  EXPECT_EQ(ids(list), (std::vector<LONG>{201}));
}

}  // namespace
