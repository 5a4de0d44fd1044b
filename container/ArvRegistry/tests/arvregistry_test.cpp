// The registry object against a fresh registry: values with their types, enumerations, deletes,
// subkey objects, the three roots; the class object and the work key of each class; the
// registration exports; registration with qxregsvr and creation through CoCreateInstance.
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ArvRegistry/exports.h"
#include "qx/comcat.h"
#include "qx/comptr.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxframework.h"

// The library's COM entry points, reached through the link to it like its other exports.
extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
// Answers S_FALSE while a registry object or enumerator lives or a server lock is held. Class
// objects are not counted, so a test may keep an IClassFactory pointer and still expect S_OK here.
extern "C" HRESULT DllCanUnloadNow();

namespace {

using qx::ComPtr;

// Relative to a root key, so the same text is looked up under each root the tests use. It must
// stay equal to qx::fw::kDefaultWorkKey, because the qxregsvr test compares what DllRegisterServer
// wrote with it.
constexpr const char16_t* kWorkKey = u"SOFTWARE\\Kelvora\\QX-Standard";
// The four ids differ only in the last digit of their first field. RegA and RegB are given work
// keys through DllRegisterBaseKey; CLSID_Unknown never is, so the lookup of an unregistered class
// can be tested with it.
DEFINE_GUID(CLSID_RegA, 0x6A0E51C1, 0x1D2B, 0x4C3D, 0x9E, 0x4F, 0x50, 0x61, 0x72, 0x83, 0x94, 0xA5);
DEFINE_GUID(CLSID_RegB, 0x6A0E51C2, 0x1D2B, 0x4C3D, 0x9E, 0x4F, 0x50, 0x61, 0x72, 0x83, 0x94, 0xA5);
DEFINE_GUID(CLSID_Unknown, 0x6A0E51C3, 0x1D2B, 0x4C3D, 0x9E, 0x4F, 0x50, 0x61, 0x72, 0x83, 0x94, 0xA5);
DEFINE_GUID(CATID_Test, 0x6A0E51C4, 0x1D2B, 0x4C3D, 0x9E, 0x4F, 0x50, 0x61, 0x72, 0x83, 0x94, 0xA5);

using qx::test::ProgramResult;
using qx::test::runProgramOutput;

// The canonical form is needed because the test of the class entry compares this text exactly with
// the server path in the registry. canonical throws when the file does not exist.
std::string libraryPath() { return std::filesystem::canonical(qx::test::componentPath("ArvRegistry")).string(); }

// Also used for the category id, whose description and icon are stored under the same CLSID
// branch.
std::u16string clsidKey(const GUID& g) { return u"CLSID\\" + qx::guidToString(g); }

// A value as stored: its type and bytes (wide form: strings are UTF-16LE with their terminator).
struct Raw {
  // The first Win32 error met, or 0 when the value was read whole. The -1 is replaced as soon as
  // rawValue tries to open the key.
  LONG result = -1;
  DWORD type = 0;
  std::vector<BYTE> bytes;
};

// Reads through the registry API and not through the object under test, so a mistake that the
// object makes both when writing and when reading cannot hide. A null name reads the default value
// of the key.
Raw rawValue(HKEY root, const std::u16string& path, const char16_t* name) {
  Raw r;
  HKEY k = nullptr;
  r.result = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k);
  if (r.result != 0) return r;
  DWORD cb = 0;
  // Asks for the type and size only; the buffer is then sized from the answer and filled by the
  // second call. For an empty value cb stays 0 and bytes stays empty.
  r.result = RegQueryValueExW(k, name, nullptr, &r.type, nullptr, &cb);
  if (r.result == 0) {
    r.bytes.resize(cb);
    r.result = RegQueryValueExW(k, name, nullptr, &r.type, r.bytes.data(), &cb);
  }
  RegCloseKey(k);
  return r;
}

// Builds the expected form of a stored string: each unit low byte first, then the two zero bytes
// of the terminator. For example, u"A" gives 41 00 00 00.
std::vector<BYTE> wideBytes(const std::u16string& s) {
  std::vector<BYTE> b;
  for (char16_t c : s + u'\0') {
    b.push_back(static_cast<BYTE>(c & 0xFF));
    b.push_back(static_cast<BYTE>(c >> 8));
  }
  return b;
}

// Every failure to open counts as a missing key, not just ERROR_FILE_NOT_FOUND.
bool keyExists(HKEY root, const std::u16string& path) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != 0) return false;
  RegCloseKey(k);
  return true;
}

// Creates the key when it is missing. A failed ASSERT here leaves only this helper: the test is
// marked as failed but its body runs on.
void setDefaultW(HKEY root, const std::u16string& path, const std::u16string& value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
  std::vector<BYTE> b = wideBytes(value);
  ASSERT_EQ(RegSetValueExW(k, nullptr, 0, REG_SZ, b.data(), static_cast<DWORD>(b.size())), 0);
  RegCloseKey(k);
}

// A registry object of the class, made through the library's own class object.
HRESULT createThroughClassObject(REFCLSID clsid, ComPtr<IArvRegistry>& out) {
  // The factory is released when this function returns, while the object made by it lives on.
  // Callers that test DllCanUnloadNow therefore have only the object to account for.
  ComPtr<IClassFactory> factory;
  HRESULT hr = DllGetClassObject(clsid, IID_PPV_ARGS(&factory));
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, IID_PPV_ARGS(&out));
}

// The registry class registered with the product's base key, one object on it.
class ArvRegistryObject : public ::testing::Test {
 protected:
  // The registration has to come first, since DllGetClassObject reads the work key name from it.
  // If either step fails, the body of the test is not run, so the tests can use reg_ without
  // checking it.
  void SetUp() override {
    ASSERT_EQ(DllRegisterBaseKey(CLSID_ArvRegistry, kWorkKey), S_OK);
    ASSERT_EQ(createThroughClassObject(CLSID_ArvRegistry, reg_), S_OK);
  }
  // Counts as a live object for the whole test. A test that expects DllCanUnloadNow to answer S_OK
  // must set it to null first.
  ComPtr<IArvRegistry> reg_;
};

// ---- Values ----

TEST_F(ArvRegistryObject, ValuesAreStoredWithTheirTypesAndReadBack) {
  const std::u16string name = u"Параметр";
  const BYTE bin[] = {0x00, 0x01, 0xFE, 0xFF, 0x7F};
  EXPECT_EQ(reg_->SetString(name.c_str(), u"Привет, QX"), S_OK);
  EXPECT_EQ(reg_->SetDWORD(u"Count", 0x12345678), S_OK);
  EXPECT_EQ(reg_->SetBinary(u"Blob", bin, sizeof(bin), REG_BINARY), S_OK);
  // A null pointer is accepted together with size 0 and stores an empty value. With a size above 0
  // it is E_POINTER, as the test of failed reads shows.
  EXPECT_EQ(reg_->SetBinary(u"Empty", nullptr, 0, REG_BINARY), S_OK);
  // SetBinary takes text types as narrow bytes, and sizeof includes the terminator: 12 bytes go in
  // here. Read back through the wide API they are 24 bytes, because the stored text is converted.
  const BYTE expand[] = "%QX_HOME%\\x";
  EXPECT_EQ(reg_->SetBinary(u"Path", expand, sizeof(expand), REG_EXPAND_SZ), S_OK);
  EXPECT_EQ(reg_->SetString(nullptr, u"default"), S_OK);

  // As stored under HKEY_CURRENT_USER\<work key>.
  Raw s = rawValue(HKEY_CURRENT_USER, kWorkKey, name.c_str());
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.type, REG_SZ);
  EXPECT_EQ(s.bytes, wideBytes(u"Привет, QX"));
  Raw d = rawValue(HKEY_CURRENT_USER, kWorkKey, u"Count");
  EXPECT_EQ(d.type, REG_DWORD);
  // The number is stored low byte first, so 0x12345678 becomes 78 56 34 12.
  EXPECT_EQ(d.bytes, (std::vector<BYTE>{0x78, 0x56, 0x34, 0x12}));
  Raw b = rawValue(HKEY_CURRENT_USER, kWorkKey, u"Blob");
  EXPECT_EQ(b.type, REG_BINARY);
  EXPECT_EQ(b.bytes, std::vector<BYTE>(bin, bin + sizeof(bin)));
  Raw p = rawValue(HKEY_CURRENT_USER, kWorkKey, u"Path");
  EXPECT_EQ(p.type, REG_EXPAND_SZ);
  EXPECT_EQ(p.bytes, wideBytes(u"%QX_HOME%\\x"));
  EXPECT_EQ(rawValue(HKEY_CURRENT_USER, kWorkKey, nullptr).bytes, wideBytes(u"default"));

  WString str;
  // The text has ten characters, so the length reported below is 11.
  EXPECT_EQ(reg_->GetString(name.c_str(), &str), S_OK);
  EXPECT_EQ(str.nLength, 11u);  // the terminator counted
  EXPECT_EQ(str.Text(), u"Привет, QX");
  WString path;
  EXPECT_EQ(reg_->GetString(u"path", &path), S_OK);  // names without case
  EXPECT_EQ(path.Text(), u"%QX_HOME%\\x");
  DWORD v = 0;
  EXPECT_EQ(reg_->GetDWORD(u"COUNT", &v), S_OK);
  EXPECT_EQ(v, 0x12345678u);
  REGBINARY_tag rb{0, nullptr};
  // On success the data is a new buffer that the caller owns and must free with CoTaskMemFree.
  ASSERT_EQ(reg_->GetBinary(u"Blob", &rb), S_OK);
  EXPECT_EQ(std::vector<BYTE>(rb.pData, rb.pData + rb.nSize), std::vector<BYTE>(bin, bin + sizeof(bin)));
  CoTaskMemFree(rb.pData);
  // The size starts at 7 so that the 0 checked below must have been written by the call. An empty
  // value still yields a non-null buffer, which has to be freed like any other.
  rb = {7, nullptr};
  ASSERT_EQ(reg_->GetBinary(u"Empty", &rb), S_OK);
  EXPECT_EQ(rb.nSize, 0u);
  EXPECT_NE(rb.pData, nullptr);
  CoTaskMemFree(rb.pData);
}

// The outputs behave in two ways on failure: GetString leaves a readable empty text, whose length
// 1 is the terminator alone, while GetBinary and GetDWORD do not touch what the caller passed in.
TEST_F(ArvRegistryObject, FailedReadsLeaveTheirOutputs) {
  const HRESULT kMissing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  WString str;
  EXPECT_EQ(reg_->GetString(u"Missing", &str), kMissing);
  EXPECT_EQ(str.nLength, 1u);  // the empty text
  ASSERT_NE(str.pszText, nullptr);
  EXPECT_EQ(str.pszText[0], u'\0');

  // Recognisable start values show whether the failed call wrote anything. The pointer refers to a
  // local variable, so it must not be freed here.
  BYTE marker = 0;
  REGBINARY_tag rb{42, &marker};
  EXPECT_EQ(reg_->GetBinary(u"Missing", &rb), kMissing);
  EXPECT_EQ(rb.nSize, 42u);
  EXPECT_EQ(rb.pData, &marker);
  DWORD v = 99;
  EXPECT_EQ(reg_->GetDWORD(u"Missing", &v), kMissing);
  EXPECT_EQ(v, 99u);
  // A value of another type is not a number.
  ASSERT_EQ(reg_->SetString(u"Text", u"12"), S_OK);
  // The text "12" is not parsed as a number: the stored type decides, and v keeps the 99 from
  // above.
  EXPECT_EQ(reg_->GetDWORD(u"Text", &v), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  EXPECT_EQ(v, 99u);

  // No value named x exists in this test, so E_POINTER instead of the missing-value error shows
  // that the pointers are checked before the registry is asked.
  EXPECT_EQ(reg_->GetString(u"x", nullptr), E_POINTER);
  EXPECT_EQ(reg_->GetBinary(u"x", nullptr), E_POINTER);
  EXPECT_EQ(reg_->GetDWORD(u"x", nullptr), E_POINTER);
  EXPECT_EQ(reg_->SetBinary(u"x", nullptr, 4, REG_BINARY), E_POINTER);
  EXPECT_EQ(reg_->DeleteValue(u"Missing"), kMissing);
}

// ---- Enumerations ----

TEST_F(ArvRegistryObject, EnumeratesValuesWithTypesSizesAndData) {
  // Three bytes leave the second wide character half filled. The zero bytes that the enumerator
  // keeps after the data complete it: 41 00 42 00 reads as the text AB and as the number
  // 0x00420041.
  const BYTE odd[] = {0x41, 0x00, 0x42};
  // 200 of these letters take 400 bytes in UTF-8. Together with the 100000 bytes of data below,
  // this entry checks that names and values are not cut to a small buffer.
  const std::u16string longName(200, u'Ж');
  ASSERT_EQ(reg_->SetString(u"Text", u"Ёлка"), S_OK);
  ASSERT_EQ(reg_->SetDWORD(u"Number", 0xA1B2C3D4), S_OK);
  ASSERT_EQ(reg_->SetBinary(u"Odd", odd, sizeof(odd), REG_BINARY), S_OK);
  ASSERT_EQ(reg_->SetBinary(u"Nothing", nullptr, 0, REG_BINARY), S_OK);
  const BYTE expand[] = "%A%";
  ASSERT_EQ(reg_->SetBinary(u"Expand", expand, sizeof(expand), REG_EXPAND_SZ), S_OK);
  std::vector<BYTE> big(100000);
  // The cast keeps the low eight bits, so the pattern wraps: index 37 gives 259, stored as 3.
  // Shifted or swapped data would not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7);
  ASSERT_EQ(reg_->SetBinary(longName.c_str(), big.data(), static_cast<DWORD>(big.size()), REG_BINARY), S_OK);

  ComPtr<IRegEnumValues> e;
  // A complete enumeration is reported as an error code, so FAILED is true for it. Callers have to
  // compare with this code or look at the returned pointer.
  EXPECT_EQ(reg_->EnumValues(&e), HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS));
  ASSERT_TRUE(e);
  ASSERT_EQ(e->Count(), 6u);
  // Creation order.
  EXPECT_EQ(std::u16string(e->Name(0)), u"Text");
  EXPECT_EQ(e->Type(0), REG_SZ);
  // Size counts bytes of the wide form with the terminator: four characters of two bytes plus two
  // make 10.
  EXPECT_EQ(e->Size(0), 4u * 2 + 2);
  EXPECT_EQ(std::u16string(e->StringValue(0)), u"Ёлка");
  EXPECT_EQ(std::u16string(e->Name(1)), u"Number");
  EXPECT_EQ(e->Type(1), REG_DWORD);
  EXPECT_EQ(e->Size(1), 4u);
  EXPECT_EQ(e->DwordValue(1), 0xA1B2C3D4u);
  EXPECT_EQ(e->Type(2), REG_BINARY);
  EXPECT_EQ(e->Size(2), 3u);
  EXPECT_EQ(std::vector<BYTE>(e->Data(2), e->Data(2) + 3), std::vector<BYTE>(odd, odd + 3));
  EXPECT_EQ(e->DwordValue(2), 0x00420041u);  // bytes beyond the size read as zero
  EXPECT_EQ(std::u16string(e->StringValue(2)), u"A\u0042");  // terminated within the buffer
  EXPECT_EQ(e->Size(3), 0u);
  EXPECT_EQ(e->DwordValue(3), 0u);
  EXPECT_EQ(std::u16string(e->StringValue(3)), u"");
  EXPECT_EQ(e->Type(4), REG_EXPAND_SZ);
  // Four narrow bytes were written, terminator included; the enumerator reports the eight bytes of
  // the wide text.
  EXPECT_EQ(e->Size(4), 3u * 2 + 2);
  EXPECT_EQ(std::u16string(e->StringValue(4)), u"%A%");
  EXPECT_EQ(std::u16string(e->Name(5)), longName);
  ASSERT_EQ(e->Size(5), big.size());
  EXPECT_EQ(std::vector<BYTE>(e->Data(5), e->Data(5) + big.size()), big);

  // At or beyond the count: empty answers, never a read outside the enumerator.
  for (DWORD i : {6u, 7u, 0xFFFFFFFFu}) {
    // Six entries have the indexes 0 to 5, so 6 is the first one outside, and 0xFFFFFFFF is the
    // largest a DWORD can hold. Names and texts come back as empty strings that can be read, but
    // Data gives null.
    EXPECT_EQ(std::u16string(e->Name(i)), u"");
    EXPECT_EQ(e->Type(i), REG_NONE);
    EXPECT_EQ(e->Size(i), 0u);
    EXPECT_EQ(e->Data(i), nullptr);
    EXPECT_EQ(std::u16string(e->StringValue(i)), u"");
    EXPECT_EQ(e->DwordValue(i), 0u);
  }

  // The enumerator keeps its copy after the values are gone.
  ASSERT_EQ(reg_->DeleteValue(u"Text"), S_OK);
  EXPECT_EQ(std::u16string(e->StringValue(0)), u"Ёлка");
}

// The order ignores case: setup comes before UserInterface, although a comparison of the plain
// codes would put the capital U first. The keys are created in a different order, so creation
// order cannot pass for name order.
TEST_F(ArvRegistryObject, EnumeratesSubkeysInNameOrder) {
  ComPtr<IRegEnumSubkeys> none;
  // An empty key still yields an enumerator, with a count of 0 and the same end code as a full
  // one.
  EXPECT_EQ(reg_->EnumSubkeys(&none), HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Count(), 0u);
  EXPECT_EQ(std::u16string(none->Name(0)), u"");

  // 255 characters is the longest key name Windows allows. Since each letter takes two bytes in
  // UTF-8, a buffer sized by characters would be too small.
  const std::u16string longName(255, u'Я');  // 510 bytes in UTF-8
  for (const std::u16string& n : {std::u16string(u"setup"), std::u16string(u"Devices"), longName,
                                  std::u16string(u"UserInterface")}) {
    // The object is released at the end of each pass, which closes its key; the key itself stays
    // in the registry and is found by the enumeration.
    ComPtr<IArvRegistry> sub;
    ASSERT_EQ(reg_->OpenKey(n.c_str(), KEY_ALL_ACCESS, TRUE, &sub), S_OK);
  }
  ComPtr<IRegEnumSubkeys> e;
  EXPECT_EQ(reg_->EnumSubkeys(&e), HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS));
  ASSERT_TRUE(e);
  ASSERT_EQ(e->Count(), 4u);
  EXPECT_EQ(std::u16string(e->Name(0)), u"Devices");
  EXPECT_EQ(std::u16string(e->Name(1)), u"setup");
  EXPECT_EQ(std::u16string(e->Name(2)), u"UserInterface");
  EXPECT_EQ(std::u16string(e->Name(3)), longName);
  EXPECT_EQ(std::u16string(e->Name(4)), u"");
  EXPECT_EQ(reg_->EnumSubkeys(nullptr), E_POINTER);
}

// ---- Deletes ----

TEST_F(ArvRegistryObject, DeleteKeyRemovesTheWholeSubtree) {
  // One call with a path creates A, B and C together, which gives DeleteKey three levels to
  // remove.
  ComPtr<IArvRegistry> deep;
  ASSERT_EQ(reg_->OpenKey(u"A\\B\\C", KEY_ALL_ACCESS, TRUE, &deep), S_OK);
  ASSERT_EQ(deep->SetDWORD(u"v", 1), S_OK);
  ASSERT_EQ(reg_->SetDWORD(u"keep", 2), S_OK);
  // The name matches without regard to case. The object deep still has A\B\C open at this point,
  // and the delete succeeds all the same.
  EXPECT_EQ(reg_->DeleteKey(u"a"), S_OK);
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, std::u16string(kWorkKey) + u"\\A"));
  EXPECT_EQ(reg_->DeleteKey(u"A"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // An empty name would be the work key itself: refused, nothing lost.
  EXPECT_EQ(reg_->DeleteKey(u""), E_INVALIDARG);
  EXPECT_EQ(reg_->DeleteKey(nullptr), E_INVALIDARG);
  DWORD v = 0;
  EXPECT_EQ(reg_->GetDWORD(u"keep", &v), S_OK);
  EXPECT_EQ(reg_->DeleteValue(u"keep"), S_OK);
  EXPECT_EQ(reg_->GetDWORD(u"keep", &v), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// ---- Subkey objects and roots ----

TEST_F(ArvRegistryObject, OpenKeyGivesAnObjectOnTheSubkey) {
  ComPtr<IArvRegistry> setup;
  ASSERT_EQ(reg_->OpenKey(u"Setup", KEY_ALL_ACCESS, TRUE, &setup), S_OK);
  // 1049 is 0x0419, so the stored bytes are 19 04 00 00.
  ASSERT_EQ(setup->SetDWORD(u"LangID", 1049), S_OK);
  EXPECT_EQ(rawValue(HKEY_CURRENT_USER, std::u16string(kWorkKey) + u"\\Setup", u"LangID").bytes,
            (std::vector<BYTE>{0x19, 0x04, 0, 0}));

  ComPtr<IArvRegistry> missing;
  EXPECT_EQ(reg_->OpenKey(u"Missing", KEY_READ, FALSE, &missing), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(missing);
  // Without an out pointer the key is still created, and the object is gone at once.
  setup = nullptr;
  // Both objects must go before the next check, because a single live one makes DllCanUnloadNow
  // answer S_FALSE. The object needed for the rest of the test is then created anew.
  reg_ = nullptr;
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  ASSERT_EQ(createThroughClassObject(CLSID_ArvRegistry, reg_), S_OK);
  EXPECT_EQ(reg_->OpenKey(u"Created", KEY_ALL_ACCESS, TRUE, nullptr), S_OK);
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, std::u16string(kWorkKey) + u"\\Created"));
  reg_ = nullptr;
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  ASSERT_EQ(createThroughClassObject(CLSID_ArvRegistry, reg_), S_OK);
  ASSERT_EQ(reg_->OpenKey(u"Setup", KEY_ALL_ACCESS, TRUE, &setup), S_OK);

  // The subkey object's work key name is the subkey name: reopening it under another root
  // opens that name there.
  ASSERT_EQ(setup->OpenLocalMachine(), S_OK);
  ASSERT_EQ(setup->SetString(u"Where", u"machine"), S_OK);
  // The path is Setup directly under the root, without the parent's work key in front. The key
  // exists there because the object was opened with the create flag, which reopening keeps using.
  EXPECT_EQ(rawValue(HKEY_LOCAL_MACHINE, u"Setup", u"Where").bytes, wideBytes(u"machine"));
}

TEST_F(ArvRegistryObject, RootsAreChosenByTheOpenMethods) {
  // Pairs each open method with the root and path where its writes must appear. Only the default
  // user gets a prefix: its work key lies below .DEFAULT in HKEY_USERS.
  struct Case {
    HRESULT (IArvRegistry::*open)();
    HKEY root;
    std::u16string path;
  };
  const Case cases[] = {
      {&IArvRegistry::OpenLocalMachine, HKEY_LOCAL_MACHINE, kWorkKey},
      {&IArvRegistry::OpenDefaultUser, HKEY_USERS, u".DEFAULT\\" + std::u16string(kWorkKey)},
      {&IArvRegistry::OpenCurrentUser, HKEY_CURRENT_USER, kWorkKey},
  };
  DWORD n = 0;
  // The same object is moved from root to root and writes 1, 2 and 3 under one value name, so a
  // write that lands in the wrong root replaces a number that is checked.
  for (const Case& c : cases) {
    ++n;
    ASSERT_EQ(((*reg_).*c.open)(), S_OK);
    ASSERT_EQ(reg_->SetDWORD(u"Root", n), S_OK);
    EXPECT_EQ(rawValue(c.root, c.path, u"Root").bytes, (std::vector<BYTE>{static_cast<BYTE>(n), 0, 0, 0}));
  }
  // Each root holds its own value.
  EXPECT_EQ(rawValue(HKEY_LOCAL_MACHINE, kWorkKey, u"Root").bytes, (std::vector<BYTE>{1, 0, 0, 0}));
  // Read again after the loop: the value for the default user is still 2, although the object has
  // since written 3 for the current user.
  EXPECT_EQ(rawValue(HKEY_USERS, u".DEFAULT\\" + std::u16string(kWorkKey), u"Root").bytes,
            (std::vector<BYTE>{2, 0, 0, 0}));
}

TEST_F(ArvRegistryObject, AccessMaskAppliesToLaterOpensAndFailedOpensAreKept) {
  // SetAccess only changes the mask for later opens. That is why the write just below still works
  // and the one after OpenCurrentUser is denied.
  ASSERT_EQ(reg_->SetAccess(KEY_READ), S_OK);
  EXPECT_EQ(reg_->SetDWORD(u"Still", 1), S_OK);  // the open key keeps its access
  ASSERT_EQ(reg_->OpenCurrentUser(), S_OK);
  EXPECT_EQ(reg_->SetDWORD(u"Now", 1), E_ACCESSDENIED);
  DWORD v = 0;
  EXPECT_EQ(reg_->GetDWORD(u"Still", &v), S_OK);

  // A subkey object without the create flag, reopened where its key does not exist: every later
  // call answers the error of that open.
  ComPtr<IArvRegistry> only;
  // A short work key of its own keeps this part apart from reg_, whose access is now read only.
  ASSERT_EQ(DllRegisterBaseKey(CLSID_RegA, u"OnlyHere"), S_OK);
  ASSERT_EQ(createThroughClassObject(CLSID_RegA, only), S_OK);
  ASSERT_EQ(only->OpenKey(u"Child", KEY_ALL_ACCESS, TRUE, nullptr), S_OK);
  const HRESULT kMissing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  ComPtr<IArvRegistry> noCreate;
  // The key is created by the call before and opened here without the create flag. The object
  // remembers that choice, so it does not create its key when it is reopened under another root.
  ASSERT_EQ(only->OpenKey(u"Child", KEY_ALL_ACCESS, FALSE, &noCreate), S_OK);
  EXPECT_EQ(noCreate->OpenLocalMachine(), kMissing);  // HKLM\Child does not exist
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, u"Child"));
  EXPECT_EQ(noCreate->GetDWORD(u"x", &v), kMissing);
  EXPECT_EQ(noCreate->SetDWORD(u"x", 1), kMissing);
  WString s;
  EXPECT_EQ(noCreate->GetString(u"x", &s), kMissing);
  EXPECT_EQ(s.nLength, 1u);
  ComPtr<IRegEnumValues> values;
  // Without an open key there is nothing to enumerate, so no enumerator is returned. This differs
  // from an empty key, where the pointer is set.
  EXPECT_EQ(noCreate->EnumValues(&values), kMissing);
  EXPECT_FALSE(values);
  ComPtr<IArvRegistry> grandChild;
  EXPECT_EQ(noCreate->OpenKey(u"G", KEY_ALL_ACCESS, TRUE, &grandChild), kMissing);
  EXPECT_FALSE(grandChild);
  // Reopening where it exists brings it back.
  setDefaultW(HKEY_CURRENT_USER, u"Child", u"");
  // The reopened path is Child directly under HKEY_CURRENT_USER, not OnlyHere\Child. The key had
  // to be created there first, because this object does not create it.
  EXPECT_EQ(noCreate->OpenCurrentUser(), S_OK);
  EXPECT_EQ(noCreate->SetDWORD(u"x", 1), S_OK);
  EXPECT_EQ(rawValue(HKEY_CURRENT_USER, u"Child", u"x").result, 0);
}

// ---- Class objects and work keys ----

TEST(ArvRegistryClassObject, AnswersOnlyForClassesWithAWorkKey) {
  // The pointer starts as a non-null value so that the test can see it cleared when the call
  // fails.
  void* p = reinterpret_cast<void*>(1);
  // The interface is checked before the registry is read, so the answer is the same whether or not
  // the class is registered.
  EXPECT_EQ(DllGetClassObject(CLSID_ArvRegistry, IID_IArvRegistry, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(DllGetClassObject(CLSID_ArvRegistry, IID_IClassFactory, nullptr), E_POINTER);

  // Nothing registered: the registry's error, and no key is left behind.
  ComPtr<IClassFactory> f;
  EXPECT_EQ(DllGetClassObject(CLSID_Unknown, IID_PPV_ARGS(&f)), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(f);
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, clsidKey(CLSID_Unknown)));
  // A WorkKeyName key without a default value.
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (clsidKey(CLSID_Unknown) + u"\\WorkKeyName").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            0);
  RegCloseKey(k);
  // The key now opens, but reading its default value fails with the same code as a missing key.
  // Callers cannot tell the two cases apart.
  EXPECT_EQ(DllGetClassObject(CLSID_Unknown, IID_PPV_ARGS(&f)), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(f);

  // A work key that cannot be opened makes the creation fail with the open's error.
  setDefaultW(HKEY_CLASSES_ROOT, clsidKey(CLSID_Unknown) + u"\\WorkKeyName", u"\\Bad");
  // The class object takes the name as it stands, so the unusable path is noticed only when
  // CreateInstance opens it.
  ASSERT_EQ(DllGetClassObject(CLSID_Unknown, IID_PPV_ARGS(&f)), S_OK);
  ComPtr<IArvRegistry> r;
  EXPECT_EQ(f->CreateInstance(nullptr, IID_PPV_ARGS(&r)), HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME));
  EXPECT_FALSE(r);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);  // the failed object is gone
}

TEST(ArvRegistryClassObject, CreatesAggregatesLocksAndCountsObjects) {
  ASSERT_EQ(DllRegisterBaseKey(CLSID_ArvRegistry, kWorkKey), S_OK);
  ComPtr<IClassFactory> f;
  ASSERT_EQ(DllGetClassObject(CLSID_ArvRegistry, IID_PPV_ARGS(&f)), S_OK);
  ComPtr<IUnknown> asUnknown;
  ASSERT_EQ(f->QueryInterface(IID_PPV_ARGS(&asUnknown)), S_OK);

  // An outer object for aggregation that lives on the stack. Its counts are constants because its
  // lifetime is its scope, and nothing may delete it.
  struct Outer final : IUnknown {
    HRESULT QueryInterface(REFIID, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  } outer;
  IArvRegistry* wrong = nullptr;
  // An aggregated object may be asked for IUnknown only, since the outer object needs the inner
  // one's own IUnknown to control it. Any other interface is refused before an object is made.
  EXPECT_EQ(f->CreateInstance(&outer, IID_PPV_ARGS(&wrong)), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(wrong, nullptr);
  // A plain pointer, so that the test can look at the result of the final Release.
  IUnknown* inner = nullptr;
  ASSERT_EQ(f->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  {
    // References on this interface are counted by the outer object, so they do not hold the inner
    // one. The block ends its use before the inner object is released, which would leave it
    // dangling.
    ComPtr<IArvRegistry> part;
    ASSERT_EQ(inner->QueryInterface(IID_PPV_ARGS(&part)), S_OK);
    EXPECT_EQ(part->SetDWORD(u"Aggregated", 1), S_OK);
  }
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  ComPtr<IArvRegistry> r;
  ASSERT_EQ(f->CreateInstance(nullptr, IID_PPV_ARGS(&r)), S_OK);
  ComPtr<IRegEnumValues> e;
  // The result is not checked because even a complete enumeration returns an error code. The
  // DllCanUnloadNow check that follows shows that the enumerator was made.
  r->EnumValues(&e);
  r = nullptr;
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the enumerator lives on
  e = nullptr;
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  // A lock alone, with no live object, is enough to keep the library loaded until the matching
  // unlock.
  EXPECT_EQ(f->LockServer(TRUE), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(f->LockServer(FALSE), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ArvRegistryClassObject, EachClassKeepsItsOwnWorkKey) {
  ASSERT_EQ(DllRegisterBaseKey(CLSID_RegA, u"SOFTWARE\\Kelvora\\A"), S_OK);
  ASSERT_EQ(DllRegisterBaseKey(CLSID_RegB, u"SOFTWARE\\Kelvora\\B"), S_OK);
  // Class object A is asked for first, B afterwards; A's objects still open A's key.
  ComPtr<IClassFactory> fa, fb;
  // Each class object copies its work key name when it is made. If the name were shared by the
  // library, asking for B next would send A's objects to B's key.
  ASSERT_EQ(DllGetClassObject(CLSID_RegA, IID_PPV_ARGS(&fa)), S_OK);
  ASSERT_EQ(DllGetClassObject(CLSID_RegB, IID_PPV_ARGS(&fb)), S_OK);
  ComPtr<IArvRegistry> a, b;
  ASSERT_EQ(fa->CreateInstance(nullptr, IID_PPV_ARGS(&a)), S_OK);
  ASSERT_EQ(fb->CreateInstance(nullptr, IID_PPV_ARGS(&b)), S_OK);
  ASSERT_EQ(a->SetString(u"Who", u"A"), S_OK);
  ASSERT_EQ(b->SetString(u"Who", u"B"), S_OK);
  EXPECT_EQ(rawValue(HKEY_CURRENT_USER, u"SOFTWARE\\Kelvora\\A", u"Who").bytes, wideBytes(u"A"));
  EXPECT_EQ(rawValue(HKEY_CURRENT_USER, u"SOFTWARE\\Kelvora\\B", u"Who").bytes, wideBytes(u"B"));

  // Both through CoCreateInstance at once, with the classes registered to this library.
  ComPtr<IArvRegistry> ca, cb;
  ASSERT_EQ(CoCreateInstance(CLSID_RegA, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&ca)), S_OK)
      << qx::lastActivationError();
  ASSERT_EQ(CoCreateInstance(CLSID_RegB, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&cb)), S_OK);
  // The raw pointers take no reference; ca and cb outlive the loop and are used again after it.
  for (auto [obj, expected] : {std::pair{ca.get(), u"A"}, std::pair{cb.get(), u"B"}}) {
    WString s;
    EXPECT_EQ(obj->GetString(u"Who", &s), S_OK);
    EXPECT_EQ(s.Text(), expected);
  }
  // The other roots follow each object's own work key too.
  ASSERT_EQ(ca->OpenLocalMachine(), S_OK);
  ASSERT_EQ(ca->SetDWORD(u"M", 1), S_OK);
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\A"));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\B"));

  // Two threads asking for their own class over and over never get the other's key.
  std::atomic<int> wrong{0};
  // The workers only count their mismatches, and the main thread judges the total after both
  // joins. A failed pass therefore does not end a thread early.
  auto worker = [&wrong](const GUID& clsid, const std::u16string& expected) {
    for (int i = 0; i < 40; ++i) {
      ComPtr<IArvRegistry> r;
      WString s;
      // The order matters: the object is used only once its creation has succeeded, and the text
      // is compared only after it was read.
      if (createThroughClassObject(clsid, r) != S_OK || r->GetString(u"Who", &s) != S_OK || s.Text() != expected)
        ++wrong;
    }
  };
  // The ids are passed by reference with cref and must outlive the threads; they are constants at
  // namespace scope, so they do.
  std::thread ta(worker, std::cref(CLSID_RegA), u"A"), tb(worker, std::cref(CLSID_RegB), u"B");
  ta.join();
  tb.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- Registration exports ----

std::string sqlBlobHex(const std::u16string& s) {
  // Gives the text as it lies in the stored data, low byte first, so u"A" becomes 4100. The
  // terminator is left out so that the text is also found in the middle of a longer value.
  std::ostringstream hex;
  for (char16_t c : s) {
    for (BYTE b : {static_cast<BYTE>(c & 0xFF), static_cast<BYTE>(c >> 8)}) {
      hex << "0123456789ABCDEF"[b >> 4] << "0123456789ABCDEF"[b & 15];
    }
  }
  return hex.str();
}

// Makes the registry database refuse to store any value whose data contains the text, as a
// full or damaged disk would refuse a write.
void refuseValuesContaining(const std::u16string& text) {
  std::filesystem::path db = qx::test::home() / "registry.db";
  // sqlite3_open would create an empty database when the file is missing, so the caller must have
  // written to the registry before this point.
  ASSERT_TRUE(std::filesystem::exists(db));
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  // As a blob literal the text is searched byte by byte, and instr gives 0 when it does not occur.
  // Both triggers are needed because a value may be stored by an insert or by an update.
  std::string blob = "x'" + sqlBlobHex(text) + "'";
  std::string sql = "CREATE TRIGGER refuse_ins BEFORE INSERT ON vals WHEN instr(NEW.data, " + blob +
                    ") > 0 BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                    "CREATE TRIGGER refuse_upd BEFORE UPDATE ON vals WHEN instr(NEW.data, " + blob +
                    ") > 0 BEGIN SELECT RAISE(ABORT, 'refused'); END;";
  char* err = nullptr;
  // The triggers become part of the database file, so they also act on the library's own
  // connection after this one is closed. The error text belongs to SQLite and is freed with
  // sqlite3_free, which accepts null.
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(h);
}

TEST(ArvRegistryExports, RegisterBaseKeyWritesTheClassAndItsWorkKey) {
  ASSERT_EQ(DllRegisterBaseKey(CLSID_RegA, u"SOFTWARE\\Kelvora\\Другой"), S_OK);
  const std::u16string key = clsidKey(CLSID_RegA);
  EXPECT_EQ(rawValue(HKEY_CLASSES_ROOT, key, nullptr).bytes, wideBytes(u"Registry Worker by Kelvora"));
  // The expected path is converted to UTF-16 because the registry is read in its wide form.
  EXPECT_EQ(rawValue(HKEY_CLASSES_ROOT, key + u"\\InProcServer32", nullptr).bytes,
            wideBytes(qx::toUtf16(libraryPath())));
  EXPECT_EQ(rawValue(HKEY_CLASSES_ROOT, key + u"\\InProcServer32", u"ThreadingModel").bytes, wideBytes(u"Both"));
  Raw work = rawValue(HKEY_CLASSES_ROOT, key + u"\\WorkKeyName", nullptr);
  EXPECT_EQ(work.type, REG_SZ);
  EXPECT_EQ(work.bytes, wideBytes(u"SOFTWARE\\Kelvora\\Другой"));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, key + u"\\ProgID"));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, key + u"\\DefaultIcon"));

  // Registering again with another base key replaces it.
  ASSERT_EQ(DllRegisterBaseKey(CLSID_RegA, u"SOFTWARE\\Kelvora\\Third"), S_OK);
  EXPECT_EQ(rawValue(HKEY_CLASSES_ROOT, key + u"\\WorkKeyName", nullptr).bytes, wideBytes(u"SOFTWARE\\Kelvora\\Third"));
  // The null is refused before anything is written, so the registration made just above stays as
  // it is.
  EXPECT_EQ(DllRegisterBaseKey(CLSID_RegA, nullptr), E_POINTER);

  ASSERT_EQ(DllUnregisterBaseKey(CLSID_RegA), S_OK);
  // With WorkKeyName and the server entry removed nothing is left under the class key, so the key
  // goes too. The case with a foreign subkey follows below.
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, key));
  ComPtr<IClassFactory> f;
  EXPECT_EQ(DllGetClassObject(CLSID_RegA, IID_PPV_ARGS(&f)), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // A class registered some other way keeps its key while other subkeys remain under it.
  setDefaultW(HKEY_CLASSES_ROOT, key + u"\\Other", u"x");
  ASSERT_EQ(DllRegisterBaseKey(CLSID_RegA, u"K"), S_OK);
  ASSERT_EQ(DllUnregisterBaseKey(CLSID_RegA), S_OK);
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, key + u"\\WorkKeyName"));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, key + u"\\InProcServer32"));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, key + u"\\Other"));
}

TEST(ArvRegistryExports, FailedWorkKeyWriteIsReported) {
  ASSERT_EQ(DllRegisterBaseKey(CLSID_RegB, u"SOFTWARE\\Kelvora\\B"), S_OK);  // creates the database
  refuseValuesContaining(u"Refused");
  // The class entry is written; the WorkKeyName value is refused, and the caller hears of it.
  HRESULT hr = DllRegisterBaseKey(CLSID_RegA, u"SOFTWARE\\Refused");
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  // The upper half 8007 marks a Win32 error carried in an HRESULT; the lower half, which holds the
  // error itself, is left open.
  EXPECT_EQ(hr & 0xFFFF0000u, 0x80070000u);
  // The class entry is written before the work key and is not taken back when the later write
  // fails.
  EXPECT_EQ(rawValue(HKEY_CLASSES_ROOT, clsidKey(CLSID_RegA) + u"\\InProcServer32", u"ThreadingModel").result, 0);
  ComPtr<IClassFactory> f;
  // A half registered class cannot be used: the WorkKeyName key has no default value, so no class
  // object is made.
  EXPECT_EQ(DllGetClassObject(CLSID_RegA, IID_PPV_ARGS(&f)), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST(ArvRegistryExports, CategoriesAreCreatedAndClassesPlacedInThem) {
  // 120 + 26 + 54 characters make 200. A cut at 127 falls just after the letter G, so being off by
  // one would show, and the two-byte letters in front reveal a cut that counts UTF-8 bytes.
  const std::u16string longDesc = std::u16string(120, u'к') + u"ABCDEFGHIJKLMNOPQRSTUVWXYZ" + std::u16string(54, u'z');
  ASSERT_EQ(longDesc.size(), 200u);
  ASSERT_EQ(DllCreateComponentCategory(CATID_Test, longDesc.c_str(), u",ICON_CATEGORY"), S_OK);
  // The result is read through the standard category manager, which shows that the entries are in
  // the form other programs expect.
  ComPtr<ICatInformation> info;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&info)),
            S_OK);
  LPWSTR desc = nullptr;
  ASSERT_EQ(info->GetCategoryDesc(CATID_Test, 1033, &desc), S_OK);
  EXPECT_EQ(std::u16string(desc), longDesc.substr(0, 127));
  CoTaskMemFree(desc);
  // Only the category description is cut; the default value of the CLSID entry keeps all 200
  // characters.
  EXPECT_EQ(rawValue(HKEY_CLASSES_ROOT, clsidKey(CATID_Test), nullptr).bytes, wideBytes(longDesc));
  EXPECT_EQ(rawValue(HKEY_CLASSES_ROOT, clsidKey(CATID_Test) + u"\\DefaultIcon", nullptr).bytes,
            wideBytes(u",ICON_CATEGORY"));

  ASSERT_EQ(DllRegisterCLSIDInCategory(CLSID_RegA, CATID_Test), S_OK);
  // One implemented category is asked for and no required ones. S_OK and S_FALSE are both success
  // codes, so this check and the later one compare the exact value.
  EXPECT_EQ(info->IsClassOfCategories(CLSID_RegA, 1, &CATID_Test, 0, nullptr), S_OK);
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, clsidKey(CLSID_RegA) + u"\\Implemented Categories\\" +
                                               qx::guidToString(CATID_Test)));
  ASSERT_EQ(DllUnRegisterCLSIDInCategory(CLSID_RegA, CATID_Test), S_OK);
  EXPECT_EQ(info->IsClassOfCategories(CLSID_RegA, 1, &CATID_Test, 0, nullptr), S_FALSE);
}

// ---- Registration with qxregsvr ----

TEST(ArvRegistryInstalled, QxregsvrRegistersTheSystemClassOnTheProductKey) {
  // The program loads the library by this path and calls its registration entry point. Nothing but
  // the registry carries the result over to this test.
  ProgramResult r = runProgramOutput("qxregsvr", {"-s", libraryPath()});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(rawValue(HKEY_CLASSES_ROOT, clsidKey(CLSID_ArvRegistry) + u"\\WorkKeyName", nullptr).bytes,
            wideBytes(kWorkKey));

  ComPtr<IArvRegistry> reg;
  ASSERT_EQ(CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&reg)), S_OK)
      << qx::lastActivationError();
  ASSERT_EQ(reg->SetString(u"DefaultResourceDll", u"ZeltRsrc.dll"), S_OK);
  EXPECT_EQ(rawValue(HKEY_CURRENT_USER, kWorkKey, u"DefaultResourceDll").bytes, wideBytes(u"ZeltRsrc.dll"));
  // The framework's libraries find the same work key.
  EXPECT_EQ(qx::fw::WorkKeyName(), kWorkKey);

  // An installation's own base key survives a second registration by qxregsvr.
  ASSERT_EQ(DllRegisterBaseKey(CLSID_ArvRegistry, u"SOFTWARE\\Kelvora\\Site"), S_OK);
  // DllRegisterServer reads the existing name first and writes it back unless it is empty, so the
  // default key does not replace it.
  r = runProgramOutput("qxregsvr", {"-s", libraryPath()});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(rawValue(HKEY_CLASSES_ROOT, clsidKey(CLSID_ArvRegistry) + u"\\WorkKeyName", nullptr).bytes,
            wideBytes(u"SOFTWARE\\Kelvora\\Site"));

  r = runProgramOutput("qxregsvr", {"-u", "-s", libraryPath()});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, clsidKey(CLSID_ArvRegistry)));
  ComPtr<IArvRegistry> gone;
  // COM finds no class entry and fails before any library is asked, hence this code and not the
  // missing-value error that DllGetClassObject gives.
  EXPECT_EQ(CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&gone)),
            REGDB_E_CLASSNOTREG);
}

}  // namespace
