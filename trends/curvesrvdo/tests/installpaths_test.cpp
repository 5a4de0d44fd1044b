// The installation paths of the trend components over the registry of the test's QX_HOME: path
// kinds, macros, the trend server and its override, the version record and the wide twins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "installpaths.h"
#include "qx/paths.h"
#include "qx/text.h"

namespace curvesrv::test {
namespace {

// Writes installation values into the registry, asks the path functions for results and compares
// the exact text. Two things outlive a test, the BREM2 key and the process-wide server name, so
// the fixture clears both before and after each one. Most checks go through path(), which folds
// the returned flag and the output string into one text. The later tests cover macro expansion,
// text replacement, the version record and the UTF-16 overloads.
std::string hostName() {
  char host[HOST_NAME_MAX + 1] = {};
  // One byte is held back from the zeroed buffer, so the name stays terminated even if it is cut.
  gethostname(host, sizeof host - 1);
  return host;
}

class InstallPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Kelvora\\BREM2");
    // Mode 0 makes the server name come from the registry again; without this an override set by
    // one test would reach the next.
    SetTrendServerName(0, "");
  }
  void TearDown() override {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Kelvora\\BREM2");
    SetTrendServerName(0, "");
  }
  static void set(const char* name, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvora\\BREM2", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The size counts the terminating zero, as REG_SZ data should.
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Unlike set(), leaves type and size to the caller, which allows values of a wrong type or with
  // no data at all.
  static void setRaw(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvora\\BREM2", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static std::string path(uint32_t kind) {
    std::string p = "<none>";
    return GetInstallPath(kind, &p) ? p : "<false:" + p + ">";
  }
};

TEST_F(InstallPaths, KindsAreComposedAsTheTrendComponentsNameThem) {
  set("BREM2RootPath", "C:\\BREM2");
  set("BREM2DataPath", "D:\\Data");
  set("BREM2ServerNetPath", "srv7");
  // The index in this table is the numeric path kind, so the order has to follow the enumeration.
  // Kinds 0 to 5 hang off the root path, 6 to 15 off the data path, and 16 to 20 off the server
  // name.
  const char* const expected[] = {
      "C:\\BREM2\\",
      "C:\\BREM2\\BIN\\",
      "C:\\BREM2\\CFG\\",
      "C:\\BREM2\\CFG.SCHEMAS\\",
      "C:\\BREM2\\Templates\\",
      "C:\\BREM2\\Mail\\",
      "D:\\Data\\",
      "D:\\Data\\Logs\\",
      "D:\\Data\\Temp\\",
      "D:\\Data\\Trends\\",
      "D:\\Data\\Outbox\\",
      "D:\\Data\\Reports\\",
      "D:\\Data\\Reports\\Shift\\",
      "D:\\Data\\Reports\\Diagnost\\",
      "D:\\Data\\Inspections\\",
      "D:\\Data\\BlackBox\\",
      "srv7",
      "\\\\srv7\\",
      "\\\\srv7\\ZELT-2_Reports\\",
      "\\\\srv7\\ZELT-2_Reports\\Shift\\",
      "\\\\srv7\\ZELT-2_BB\\",
  };
  for (uint32_t kind = 0; kind < 21; ++kind) EXPECT_EQ(path(kind), expected[kind]) << kind;
  const std::string shared = qx::dataDir().string();
  // Kind 21 resolves without any registry value, from the shared data directory, yet the kind
  // count below stays 21 and does not include it.
  EXPECT_EQ(path(21), shared + "\\Kelvora\\VE-RADUV\\TOLVSE\\");
  EXPECT_EQ(path(22), "<false:<none>>");
  // The largest 32-bit kind guards against an index check that wraps or treats the value as
  // signed.
  EXPECT_EQ(path(0xFFFFFFFFu), "<false:<none>>");
  EXPECT_EQ(GetInstallPathKindCount(), 21u);
}

TEST_F(InstallPaths, ABaseEndingInEitherSeparatorGetsNoSecond) {
  set("BREM2DataPath", "D:\\Data");
  EXPECT_EQ(path(PathDataTrends), "D:\\Data\\Trends\\");
  set("BREM2DataPath", "D:\\Data/");
  // A forward slash counts as a separator and is kept as written, hence the mixed
  // "D:\Data/Trends\".
  EXPECT_EQ(path(PathDataTrends), "D:\\Data/Trends\\");
  set("BREM2DataPath", "D:\\Data\\");
  EXPECT_EQ(path(PathData), "D:\\Data\\");
}

TEST_F(InstallPaths, LocalhostIsThisComputerOnlyInNetworkPaths) {
  set("BREM2ServerNetPath", "LocalHost");
  // This kind hands out the stored name as it is, including its case; the UNC kinds below replace
  // it with the host name. The match ignores case, since "LocalHost" is recognised.
  EXPECT_EQ(path(NetPathCOMServer), "LocalHost");
  EXPECT_EQ(path(NetPathServer), "\\\\" + hostName() + "\\");
  EXPECT_EQ(path(NetPathBlackBoxes), "\\\\" + hostName() + "\\ZELT-2_BB\\");
  std::string name;
  ASSERT_TRUE(GetTrendServerName(&name));
  EXPECT_EQ(name, "LocalHost");
  // The second argument asks for the replacement that the UNC paths get; without it the registry
  // text comes back unchanged.
  ASSERT_TRUE(GetTrendServerName(&name, true));
  EXPECT_EQ(name, hostName());
}

TEST_F(InstallPaths, ServerOverrideAndGivenServers) {
  set("BREM2ServerNetPath", "srv7");
  ASSERT_TRUE(SetTrendServerName(1, "other"));
  // Mode 1 puts the given name ahead of the registry's srv7.
  EXPECT_EQ(path(NetPathReports), "\\\\other\\ZELT-2_Reports\\");
  EXPECT_FALSE(SetTrendServerName(2, "third"));  // the mode stays 1, the name "other"
  EXPECT_EQ(path(NetPathCOMServer), "other");
  ASSERT_TRUE(SetTrendServerName(1, ""));  // a program-given empty name is no server
  EXPECT_EQ(path(NetPathServer), "<false:<none>>");
  // Going back to mode 0 disregards the name passed with it, and srv7 from the registry applies
  // again.
  ASSERT_TRUE(SetTrendServerName(0, "ignored"));
  EXPECT_EQ(path(NetPathCOMServer), "srv7");

  std::string p = "<none>";
  // A server passed in directly needs neither registry nor override. Its trailing "/" serves as
  // the separator, so no backslash is added after "box".
  ASSERT_TRUE(GetServerNetPath(NetPathShiftReports, "box/", &p));
  EXPECT_EQ(p, "\\\\box/ZELT-2_Reports\\Shift\\");
  ASSERT_TRUE(GetServerNetPath(NetPathServer, "box", &p));
  EXPECT_EQ(p, "\\\\box\\");
  ASSERT_TRUE(GetServerNetPath(NetPathCOMServer, "box", &p));
  // For this kind the call succeeds but yields an empty text, not the given server.
  EXPECT_EQ(p, "");
  // Kinds that are not network paths are refused, whether they lie in the data directory or in the
  // common one.
  EXPECT_FALSE(GetServerNetPath(PathDataBlackBox, "box", &p));
  EXPECT_FALSE(GetServerNetPath(PathCommonData, "box", &p));
}

TEST_F(InstallPaths, MissingWrongTypedAndEmptyValuesGiveFalse) {
  EXPECT_EQ(path(PathRoot), "<false:<none>>");  // no key
  HKEY key = nullptr;
  // Reading does not create the key: it is still missing after the path request above.
  EXPECT_FALSE(OpenInstallKey(&key));
  set("BREM2ServerNetPath", "srv7");
  EXPECT_EQ(path(PathRootBin), "<false:<none>>");  // no value
  const DWORD number = 7;
  // The value exists but is a number; its type is checked before its bytes are taken as text.
  setRaw("BREM2RootPath", REG_DWORD, &number, sizeof number);
  EXPECT_EQ(path(PathRoot), "<false:<none>>");
  // Four bytes are "C:\" with its terminator. The text is well formed, so the refusal comes from
  // the type: REG_EXPAND_SZ is not accepted in place of REG_SZ.
  setRaw("BREM2RootPath", REG_EXPAND_SZ, "C:\\", 4);
  EXPECT_EQ(path(PathRoot), "<false:<none>>");
  set("BREM2RootPath", "");
  EXPECT_EQ(path(PathRoot), "<false:<none>>");
  // Zero bytes of data, without even a terminator, is a different case from the empty string
  // above, which stores one byte.
  setRaw("BREM2RootPath", REG_SZ, "", 0);
  EXPECT_EQ(path(PathRoot), "<false:<none>>");
  // Bad values do not stop the key from opening. On success the caller owns the handle and closes
  // it.
  ASSERT_TRUE(OpenInstallKey(&key));
  RegCloseKey(key);
}

TEST_F(InstallPaths, MacrosAreReplacedInKindOrderAndUnknownOnesStay) {
  set("BREM2RootPath", "C:\\R");
  set("BREM2DataPath", "D:\\Data");
  std::string out;
  ASSERT_TRUE(ExpandInstallPathMacros("%PathDataTrends%a;%PathDataTrends%b", &out));
  EXPECT_EQ(out, "D:\\Data\\Trends\\a;D:\\Data\\Trends\\b");
  // The percent signs are part of the pattern, so %PathRoot% does not match inside %PathRootBin%.
  ASSERT_TRUE(ExpandInstallPathMacros("%PathRoot%|%PathRootBin%", &out));
  EXPECT_EQ(out, "C:\\R\\|C:\\R\\BIN\\");
  // No server: its macros stay; a path holding a later macro's text is replaced again by it.
  ASSERT_TRUE(ExpandInstallPathMacros("%NetPathServer% %pathroot%", &out));
  // Both stay: the first has no value to put in, the second differs in case.
  EXPECT_EQ(out, "%NetPathServer% %pathroot%");
  set("BREM2RootPath", "%PathData%");
  // The root becomes "%PathData%\" with its added separator. PathData has a higher kind and is
  // expanded later, turning that into "D:\Data\" plus the separator, hence two backslashes at the
  // end.
  ASSERT_TRUE(ExpandInstallPathMacros("%PathRoot%", &out));
  EXPECT_EQ(out, "D:\\Data\\\\");
}

// Matches do not overlap and inserted text is not searched again: "aaaa" with "aa" gives "bb", and
// replacing "ab" by "abab" ends after two matches instead of growing forever. An empty pattern is
// refused and the text kept, while an empty text is a success.
TEST_F(InstallPaths, ReplaceAllTextScansLeftToRightOnce) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    bool ok;
    const char* result;
  } const cases[] = {
      {"aaaa", "aa", "b", true, "bb"},
      {"abab", "ab", "abab", true, "abababab"},
      {"xAx", "a", "y", true, "xAx"},
      {"abc", "", "z", false, "abc"},
      {"", "a", "z", true, ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(ReplaceAllText(&text, c.pattern, c.replacement), c.ok) << c.text;
    EXPECT_EQ(text, c.result) << c.text;
  }
}

TEST_F(InstallPaths, NamesAndMacrosOfTheNamedKinds) {
  std::string name, macro;
  ASSERT_TRUE(GetInstallPathName(PathDataDiagnostReports, &name, &macro));
  EXPECT_EQ(name, "PathDataDiagnostReports");
  EXPECT_EQ(macro, "%PathDataDiagnostReports%");
  ASSERT_TRUE(GetInstallPathName(NetPathBlackBoxes, &name, &macro));
  EXPECT_EQ(macro, "%NetPathBlackBoxes%");
  // PathCommonData has a path but no name or macro, so it cannot be used in
  // ExpandInstallPathMacros.
  EXPECT_FALSE(GetInstallPathName(PathCommonData, &name, &macro));
  EXPECT_FALSE(GetInstallPathName(0xFFFFFFFFu, &name, &macro));
}

TEST_F(InstallPaths, VersionRecord) {
  InstallVersion r{};
  EXPECT_FALSE(ReadInstallVersion(&r));
  set("BREM2Version", "2.7.113.4");
  // Both the version value and the key's default value, which holds the description, must be
  // present.
  EXPECT_FALSE(ReadInstallVersion(&r));  // no default value
  set("", "Система BREM2");
  ASSERT_TRUE(ReadInstallVersion(&r));
  EXPECT_EQ(r.number[0], 2);
  EXPECT_EQ(r.number[1], 7);
  EXPECT_EQ(r.number[2], 113);
  EXPECT_EQ(r.number[3], 4);
  EXPECT_STREQ(r.version, "2.7.113.4");
  EXPECT_STREQ(r.description, "Система BREM2");

  // Long texts are cut at a whole character within the record; unread numbers are 0.
  set("BREM2Version", "3.1" + std::string(100, 'x'));
  set("", std::string(255, 'a') + "я");
  ASSERT_TRUE(ReadInstallVersion(&r));
  EXPECT_EQ(r.number[0], 3);
  EXPECT_EQ(r.number[1], 1);
  EXPECT_EQ(r.number[2], 0);
  // Of 103 characters 63 are kept: "3.1" and 60 of the x. Number parsing stops at the first x,
  // which leaves the third field 0.
  EXPECT_EQ(std::string(r.version), "3.1" + std::string(60, 'x'));
  // The last letter takes two bytes in UTF-8, so the text is 257 bytes long; the letter is dropped
  // whole and no half of it remains.
  EXPECT_EQ(std::string(r.description), std::string(255, 'a'));
  set("BREM2Version", "99999999999.1.2.3");
  ASSERT_TRUE(ReadInstallVersion(&r));
  // The first number does not fit in 32 bits and reads as 0 instead of a wrapped value, while the
  // call still succeeds.
  EXPECT_EQ(r.number[0], 0);
}

TEST_F(InstallPaths, WideTwinsCarryCyrillicText) {
  set("BREM2DataPath", "D:\\Данные");
  set("BREM2ServerNetPath", "сервер");
  std::u16string p;
  ASSERT_TRUE(GetInstallPath(PathDataTrends, &p));
  EXPECT_EQ(p, u"D:\\Данные\\Trends\\");
  // The server name passes through in Cyrillic too, so the conversion covers arguments as well as
  // registry values.
  ASSERT_TRUE(GetServerNetPath(NetPathBlackBoxes, std::u16string_view(u"узел"), &p));
  EXPECT_EQ(p, u"\\\\узел\\ZELT-2_BB\\");
  std::u16string out;
  ASSERT_TRUE(ExpandInstallPathMacros(std::u16string_view(u"Путь: %PathDataLogs% на %NetPathCOMServer%"), &out));
  EXPECT_EQ(out, u"Путь: D:\\Данные\\Logs\\ на сервер");
  ASSERT_TRUE(SetTrendServerName(1, std::u16string_view(u"Узел-2")));
  std::u16string name;
  ASSERT_TRUE(GetTrendServerName(&name));
  EXPECT_EQ(name, u"Узел-2");
  std::u16string text = u"ааа";
  // Three letters with a two-letter pattern: the first two become one and the third stays, so
  // matching works on whole characters.
  ASSERT_TRUE(ReplaceAllText(&text, u"аа", u"б"));
  EXPECT_EQ(text, u"ба");
  std::u16string value;
  ASSERT_TRUE(ReadInstallValue(u"BREM2DataPath", &value));
  EXPECT_EQ(value, u"D:\\Данные");
  std::u16string wname, wmacro;
  ASSERT_TRUE(GetInstallPathName(PathRoot, &wname, &wmacro));
  EXPECT_EQ(wmacro, u"%PathRoot%");
}

}  // namespace
}  // namespace curvesrv::test
