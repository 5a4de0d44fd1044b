// Self-registration of a class table: the registry written by qxregsvr for the test component
// library, byte for byte, activation through it, categories, and unregistration.
#include <fcntl.h>

#include <thread>

#include <gtest/gtest.h>

#include "components/qxfwtestcomp.h"
#include "qx/comcat.h"
#include "qx/comptr.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxframework.h"

namespace {

// HKEY_CLASSES_ROOT in the registry's enumeration order, one line each.
std::string dumpClassesRoot() {
  std::string order;
  // Each line, the last one included, gets its own newline, so every expected text compared with
  // this dump must end in one too.
  for (const std::string& line : qx::test::classesRootLines()) order += line + "\n";
  return order;
}

// An empty name stands for the key's default value, as in the InProcServer32 lines below, where it
// holds the library path.
std::string sz(const std::string& path, const std::string& name, const std::u16string& text) {
  return qx::test::classesSzLine(path, name, text) + "\n";
}
std::string dw(const std::string& path, const std::string& name, DWORD v) {
  return qx::test::classesDwordLine(path, name, v) + "\n";
}
std::string g(const GUID& id) { return qx::guidToStringUtf8(id); }

// What the test library's class table writes, in the registry's enumeration order.
std::string expectedRegistration(const std::string& lib) {
  // The path goes into the expected text unchanged, so the caller must pass exactly the spelling
  // that registration writes.
  std::u16string libW = qx::toUtf16(lib);
  std::string plain = "CLSID\\" + g(CLSID_FwTestPlain), agg = "CLSID\\" + g(CLSID_FwTestAggregatable),
              viewer = "CLSID\\" + g(CLSID_FwTestViewer);
  // A key's line ends in a slash and is followed by its values and then its subkeys; the bare
  // slash is the root itself. The result is compared as one string, so the order of these appends
  // matters as much as their content.
  std::string r = "/\nCLSID/\n";
  r += plain + "/\n" + sz(plain, "", u"Framework test plain");
  r += plain + "\\DefaultIcon/\n" + sz(plain + "\\DefaultIcon", "", u"shell32,167");
  r += plain + "\\InProcServer32/\n" + sz(plain + "\\InProcServer32", "", libW) +
       sz(plain + "\\InProcServer32", "ThreadingModel", u"Both");
  r += plain + "\\ProgID/\n" + sz(plain + "\\ProgID", "", u"QxFwTest.Plain.1");
  r += plain + "\\VersionIndependentProgID/\n" + sz(plain + "\\VersionIndependentProgID", "", u"QxFwTest.Plain");
  // This class has no ProgID or VersionIndependentProgID key, which lets the first test plant both
  // as leftovers and see them go.
  r += agg + "/\n" + sz(agg, "", u"Framework test aggregatable") + dw(agg, "LocaleNameId", 3673);
  r += agg + "\\DefaultIcon/\n" + sz(agg + "\\DefaultIcon", "", u",ICON_TREE");
  r += agg + "\\InProcServer32/\n" + sz(agg + "\\InProcServer32", "", libW) +
       sz(agg + "\\InProcServer32", "ThreadingModel", u"Both");
  // LocaleNameId is expected before LocaleNameDll, which is not alphabetical order, so sorting
  // these values would break the comparison.
  r += viewer + "/\n" + sz(viewer, "", u"Framework test viewer") + dw(viewer, "LocaleNameId", 3674) +
       sz(viewer, "LocaleNameDll", u"ZeltRsrc.dll");
  // The category keys hold no values: the subkey's name alone puts the class in a category.
  r += viewer + "\\Implemented Categories/\n";
  r += viewer + "\\Implemented Categories\\" + g(CATID_FwTestEditPages) + "/\n";
  r += viewer + "\\Implemented Categories\\" + g(CATID_FwTestViewers) + "/\n";
  r += viewer + "\\InProcServer32/\n" + sz(viewer + "\\InProcServer32", "", libW) +
       sz(viewer + "\\InProcServer32", "ThreadingModel", u"Both");
  r += viewer + "\\ProgID/\n" + sz(viewer + "\\ProgID", "", u"QxFwTest.Viewer.1");
  // Each served object class gets a key of its own, with the viewer's id below DefaultViewer and
  // the two numbers on that innermost key. The array must follow the enumeration order, here A, B,
  // C after the three component classes.
  for (const GUID* o : {&CLSID_FwTestObjectA, &CLSID_FwTestObjectB, &CLSID_FwTestObjectC}) {
    std::string obj = "CLSID\\" + g(*o);
    std::string key = obj + "\\DefaultViewer\\" + g(CLSID_FwTestViewer);
    r += obj + "/\n" + obj + "\\DefaultViewer/\n" + key + "/\n" + dw(key, "ViewerGroupNumber", 2) +
         dw(key, "ViewerPriority", 5000);
  }
  // The version-independent name leads to the class twice, by its own CLSID key and by CurVer,
  // which names QxFwTest.Plain.1. The viewer has only the versioned name, so it gets no CurVer
  // key.
  r += "QxFwTest.Plain/\n" + sz("QxFwTest.Plain", "", u"Framework test plain");
  r += "QxFwTest.Plain\\CLSID/\n" + sz("QxFwTest.Plain\\CLSID", "", qx::guidToString(CLSID_FwTestPlain));
  r += "QxFwTest.Plain\\CurVer/\n" + sz("QxFwTest.Plain\\CurVer", "", u"QxFwTest.Plain.1");
  r += "QxFwTest.Plain.1/\n" + sz("QxFwTest.Plain.1", "", u"Framework test plain");
  r += "QxFwTest.Plain.1\\CLSID/\n" + sz("QxFwTest.Plain.1\\CLSID", "", qx::guidToString(CLSID_FwTestPlain));
  r += "QxFwTest.Viewer.1/\n" + sz("QxFwTest.Viewer.1", "", u"Framework test viewer");
  r += "QxFwTest.Viewer.1\\CLSID/\n" + sz("QxFwTest.Viewer.1\\CLSID", "", qx::guidToString(CLSID_FwTestViewer));
  return r;
}

// The fixture clears nothing itself, yet the tests compare the whole of HKEY_CLASSES_ROOT, so each
// of them counts on starting with an empty tree.
class FrameworkRegistration : public ::testing::Test {
 protected:
  // The path is made absolute and free of symbolic links because it is compared as text with the
  // registered one. canonical throws if the library does not exist, so a missing build product
  // ends the test here.
  void SetUp() override { lib_ = std::filesystem::canonical(qx::test::componentPath("qxfwtestcomp")).string(); }
  // Registers the library, or unregisters it when the flag adds -u ahead of the other arguments.
  // The tests take 0 as success.
  int reg(bool unregister = false) {
    std::vector<std::string> args;
    if (unregister) args.push_back("-u");
    args.push_back("-s");
    args.push_back(lib_);
    return qx::test::runRegsvr(args);
  }
  std::string lib_;
};

TEST_F(FrameworkRegistration, WritesExactlyTheClassTableAndTwiceAsOnce) {
  // Leftovers of an earlier registration that the table no longer carries are cleared.
  std::u16string agg = u"CLSID\\" + qx::guidToString(CLSID_FwTestAggregatable);
  std::u16string plain = u"CLSID\\" + qx::guidToString(CLSID_FwTestPlain);
  // Passing true creates the key if it is missing, and the unnamed object is gone at the end of
  // the statement, so only the planted key remains.
  tovik_win32::TRegKey(HKEY_CLASSES_ROOT, (agg + u"\\ProgID").c_str(), KEY_ALL_ACCESS, true);
  tovik_win32::TRegKey(HKEY_CLASSES_ROOT, (agg + u"\\VersionIndependentProgID").c_str(), KEY_ALL_ACCESS, true);
  {
    // The plain class has no locale values in the table, so either one surviving registration
    // would show up as an extra line in the dump. The block ends the key object's life before
    // registration runs.
    tovik_win32::TRegKey k(HKEY_CLASSES_ROOT, plain.c_str(), KEY_ALL_ACCESS, true);
    k.SetDword(u"LocaleNameId", 5);
    k.SetString(u"LocaleNameDll", u"Old.dll");
  }

  ASSERT_EQ(reg(), 0);
  std::string once = dumpClassesRoot();
  EXPECT_EQ(once, expectedRegistration(lib_));
  ASSERT_EQ(reg(), 0);
  // Comparing with the first dump shows that a second run neither adds, drops nor reorders
  // anything.
  EXPECT_EQ(dumpClassesRoot(), once);
}

TEST_F(FrameworkRegistration, ClassesAreFoundThroughTheRegistry) {
  ASSERT_EQ(reg(), 0);
  qx::ComPtr<IFwTestObject> plain, viewer;
  ASSERT_EQ(CoCreateInstance(CLSID_FwTestPlain, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&plain)), S_OK)
      << qx::lastActivationError();
  CLSID byProgId{};
  // Both kinds of name are resolved: the version-independent one for the plain class and the
  // versioned one for the viewer, which has no other.
  ASSERT_EQ(CLSIDFromProgID(u"QxFwTest.Plain", &byProgId), S_OK);
  EXPECT_EQ(byProgId, CLSID_FwTestPlain);
  ASSERT_EQ(CLSIDFromProgID(u"QxFwTest.Viewer.1", &byProgId), S_OK);
  ASSERT_EQ(CoCreateInstance(byProgId, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&viewer)), S_OK);
  LONG kind = 0, live = 0;
  viewer->Kind(&kind);
  EXPECT_EQ(kind, 3);
  // The count is 2 because plain and viewer both still hold their objects; releasing either one
  // earlier would change it.
  viewer->LiveObjects(&live);
  EXPECT_EQ(live, 2);  // the library's own counter, not the test program's
  EXPECT_EQ(qx::fw::ModuleObjectCount(), 0);

  // Aggregation: allowed for the aggregatable class only.
  struct Outer final : IUnknown {
    // The outer object lives on the stack, so its reference counts are constants and Release
    // destroys nothing. It offers no interfaces, which is enough for a test that talks to the
    // inner object directly.
    HRESULT QueryInterface(REFIID, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  } outer;
  IUnknown* inner = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_FwTestPlain, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            CLASS_E_NOAGGREGATION);
  // COM lets an aggregated object be created only through IID_IUnknown. The pointer that comes
  // back is the inner object's own unknown, which the test owns and must release by hand.
  ASSERT_EQ(CoCreateInstance(CLSID_FwTestAggregatable, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            S_OK);
  qx::ComPtr<IFwTestObject> part;
  ASSERT_EQ(inner->QueryInterface(IID_PPV_ARGS(&part)), S_OK);
  part->Kind(&kind);
  EXPECT_EQ(kind, 2);
  // The interface pointer has to go before the inner unknown: the Release below is expected to
  // drop the last reference, and part would then point to a destroyed object.
  part = nullptr;
  EXPECT_EQ(inner->Release(), 0u);

  // The categories manager finds the viewer in either of its categories.
  qx::ComPtr<ICatInformation> cats;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&cats)),
            S_OK);
  for (const CATID* cat : {&CATID_FwTestEditPages, &CATID_FwTestViewers}) {
    qx::ComPtr<IEnumGUID> classes;
    // One implemented category is asked for and no required ones, so the second pair of arguments
    // is empty. The comparison is with a vector of one, so a class listed twice would fail as
    // well.
    ASSERT_EQ(cats->EnumClassesOfCategories(1, cat, 0, nullptr, &classes), S_OK);
    std::vector<CLSID> found;
    CLSID c;
    ULONG n = 0;
    while (classes->Next(1, &c, &n) == S_OK) found.push_back(c);
    EXPECT_EQ(found, std::vector<CLSID>{CLSID_FwTestViewer});
  }
}

TEST_F(FrameworkRegistration, UnregistrationRemovesWhatRegistrationWrote) {
  ASSERT_EQ(reg(), 0);
  ASSERT_EQ(reg(true), 0);
  // Left: the CLSID key itself, an empty DefaultViewer key under each served object class, and
  // the plain class's key, which unregistration keeps while its VersionIndependentProgID is there.
  std::string plain = "CLSID\\" + g(CLSID_FwTestPlain);
  std::string left = "/\nCLSID/\n" + plain + "/\n" + plain + "\\VersionIndependentProgID/\n" +
                     sz(plain + "\\VersionIndependentProgID", "", u"QxFwTest.Plain");
  for (const GUID* o : {&CLSID_FwTestObjectA, &CLSID_FwTestObjectB, &CLSID_FwTestObjectC})
    left += "CLSID\\" + g(*o) + "/\nCLSID\\" + g(*o) + "\\DefaultViewer/\n";
  EXPECT_EQ(dumpClassesRoot(), left);
  qx::ComPtr<IFwTestObject> plainObject;
  // The plain class's key is still there, but its InProcServer32 key is gone, so activation finds
  // no server to load.
  EXPECT_EQ(CoCreateInstance(CLSID_FwTestPlain, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&plainObject)),
            REGDB_E_CLASSNOTREG);
}

DEFINE_GUID(CLSID_LocalTable, 0x5C7A1E20, 0x93B4, 0x4D2F, 0xA1, 0x6E, 0x0B, 0x2C, 0x3D, 0x4E, 0x5F, 0x40);

TEST_F(FrameworkRegistration, NeverRegisteredClassUnregistersCleanly) {
  // A null pointer ends the list of served classes.
  const GUID* served[] = {&CLSID_FwTestObjectA, nullptr};
  const tagFactoryData table[] = {{&CLSID_LocalTable, nullptr, u"x", nullptr, u"Both", {0, 0}, u"QxFwTest.Local.1",
                                   u"QxFwTest.Local", nullptr, 0, nullptr, served, 1, 100}};
  // HKCR\CLSID missing: the registry's error as an HRESULT.
  EXPECT_EQ(UnregisterCoClass(CLSID_LocalTable, nullptr, nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(UnregisterClassTable(table, 1), S_OK);
  EXPECT_EQ(dumpClassesRoot(), "/\nCLSID/\nCLSID\\" + g(CLSID_FwTestObjectA) + "/\nCLSID\\" +
                                   g(CLSID_FwTestObjectA) + "\\DefaultViewer/\n");
}

TEST_F(FrameworkRegistration, FailedWriteIsReported) {
  // A ProgID longer than a key name may be: the class key is written, the ProgID key fails.
  std::u16string longProgId(300, u'P');
  const tagFactoryData table[] = {{&CLSID_LocalTable, nullptr, u"x", nullptr, u"Both", {0, 0}, longProgId.c_str(),
                                   nullptr, nullptr, 0, nullptr, nullptr, 0, 0}};
  EXPECT_EQ(RegisterClassTable(table, 1), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegisterCoClass("", &table[0]), E_FAIL);
  // The CLSID key names the test program as its server.
  wstrclass::wstring server;
  // Nothing is rolled back after the failed ProgID: the server path written before it can still be
  // read. The key is opened without creating it, so a missing key would fail the assertion below.
  std::u16string path = u"CLSID\\" + qx::guidToString(CLSID_LocalTable) + u"\\InProcServer32";
  tovik_win32::TRegKey key(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ, false);
  ASSERT_TRUE(key.GetString(nullptr, server));
  EXPECT_EQ(qx::toUtf8(server.view()), qx::fw::ModuleFileName());
}

TEST(FrameworkGuidText, UpperCaseBracedAndPerThread) {
  const GUID id = {0x0a1b2c3d, 0x4e5f, 0x6a7b, {0x8c, 0x9d, 0xae, 0xbf, 0xc0, 0xd1, 0xe2, 0xf3}};
  EXPECT_EQ(std::u16string(GuidToString(id)), u"{0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3}");
  // The pointer is kept, not copied, while another thread formats a different GUID. With one
  // buffer for all threads, the last check would read zeros. The join makes other complete before
  // it is read.
  const char16_t* mine = GuidToString(id);
  std::u16string other;
  std::thread([&] { other = GuidToString(GUID_NULL); }).join();
  EXPECT_EQ(other, u"{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(std::u16string(mine), u"{0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3}");
}

}  // namespace
