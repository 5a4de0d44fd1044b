// Installing the product's registry settings: the shipped registration file through qxregsvr,
// accepted files with the base key their first header names, refused and malformed files that
// write nothing, and unregistration that keeps the settings.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArvRegistry/exports.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/registry.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "regfile.h"

namespace {

using qx::ComPtr;

// Spelled out here instead of taken from zeltreg::kProductBaseKey, so that changing the library's
// constant alone makes these tests fail. It names no root, so the same text serves for registry
// lookups and for comparison with the registered work key.
constexpr const char16_t* kProductKey = u"SOFTWARE\\Kelvora\\QX-Standard";

using qx::test::ProgramResult;
using qx::test::runProgramOutput;

// A key that cannot be opened for reading counts as absent, whatever the reason for the failure.
bool keyExists(HKEY root, const std::u16string& path) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != 0) return false;
  RegCloseKey(k);
  return true;
}

// A string value as text, a DWORD as its decimal digits; "<missing>" when it cannot be read.
std::u16string valueText(HKEY root, const std::u16string& path, const char16_t* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != 0) return u"<missing>";
  // A value longer than 1024 bytes makes the query fail and so reads as "<missing>". The values
  // compared in these tests are short texts and DWORDs.
  BYTE data[1024];
  DWORD type = 0, cb = sizeof(data);
  LSTATUS rc = RegQueryValueExW(k, name, nullptr, &type, data, &cb);
  RegCloseKey(k);
  if (rc != 0) return u"<missing>";
  // The bytes are stored lowest first: dword:00000419 is 19 04 00 00, which gives 0x19 + 0x04 *
  // 256 = 25 + 1024, the text "1049".
  if (type == REG_DWORD && cb == 4)
    return qx::toUtf16(std::to_string(data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24));
  std::u16string s;
  // Pairs of bytes become one unit, low byte first, and an odd last byte is dropped. Stored
  // terminators are then stripped, so a text compares equal whether or not it was written with
  // one.
  for (DWORD i = 0; i + 1 < cb; i += 2) s.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  return s;
}

std::u16string clsidKey() { return u"CLSID\\" + qx::guidToString(CLSID_ArvRegistry); }
// The null name reads the default value of the WorkKeyName subkey, where the registry class keeps
// its base key. Without a registered class the result is "<missing>", which equals no expected
// key.
std::u16string workKeyName() { return valueText(HKEY_CLASSES_ROOT, clsidKey() + u"\\WorkKeyName", nullptr); }

std::filesystem::path writeFile(const std::string& bytes) {
  std::filesystem::path p = qx::test::makeTempDir("reg") / "zeltreg.reg";
  // The stream is a temporary destroyed at the end of this statement, so the bytes are flushed and
  // the file is closed before the importer opens it. Binary mode keeps the \r\n pairs and the
  // byte-order mark as given.
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// A UTF-16LE file with its byte-order mark, as the registry editor writes version 5 files.
std::string utf16File(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    // Low byte first, to match the mark FF FE: U+0417 is written as 17 04.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// GetErrorInfo hands over the thread's error object and clears the slot, so each call sees only
// what was set since the last one. It returns S_FALSE when there is none, which SUCCEEDED would
// let through; hence the comparison with S_OK.
std::u16string takeErrorDescription() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return {};
  BSTR desc = nullptr;
  info->GetDescription(&desc);
  std::u16string out = desc ? std::u16string(desc) : std::u16string();
  // SysFreeString accepts null, so a failed GetDescription needs no branch of its own.
  SysFreeString(desc);
  return out;
}

const std::string kV5 = "Windows Registry Editor Version 5.00\r\n\r\n";

// ---- The shipped file, registered by the installer's tool ----

TEST(ZeltregInstalled, QxregsvrImportsTheShippedFileAndUnregisteringKeepsTheSettings) {
  // The canonical path is absolute and has its symbolic links resolved, so parent_path() is the
  // directory that really holds the library and its .reg file.
  const std::filesystem::path lib = std::filesystem::canonical(qx::test::componentPath("zeltreg"));
  const std::filesystem::path shipped = lib.parent_path() / "zeltreg.reg";
  ASSERT_TRUE(std::filesystem::exists(shipped)) << shipped;
  // If the key were there already, finding it after the registration would not show that the
  // import wrote it.
  ASSERT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kProductKey));

  ProgramResult r = runProgramOutput("qxregsvr", {"-s", lib.string()});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kProductKey));
  // The backup program's settings key, which the program itself never creates.
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, std::u16string(kProductKey) + u"\\SafeKeep"));
  // The work key comes from the first header of the shipped file, so that header has to name the
  // product key itself and not a subkey.
  EXPECT_EQ(workKeyName(), kProductKey);
  const std::string arv = std::filesystem::canonical(qx::test::componentPath("ArvRegistry")).string();
  // The class belongs to the ArvRegistry library: registering zeltreg must enter that library's
  // path, not its own.
  EXPECT_EQ(valueText(HKEY_CLASSES_ROOT, clsidKey() + u"\\InProcServer32", nullptr), qx::toUtf16(arv));
  ComPtr<IArvRegistry> reg;
  EXPECT_EQ(CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&reg)), S_OK)
      << qx::lastActivationError();
  reg.reset();

  // Unregistering removes the registry class only; twice is as good as once.
  for (int i = 0; i < 2; ++i) {
    r = runProgramOutput("qxregsvr", {"-u", "-s", lib.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, clsidKey()));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kProductKey));
}

// A build of the library whose registration file (beside it) reaches for a class registration.
TEST(ZeltregInstalled, QxregsvrReportsARefusedFileAndNothingIsWritten) {
  // registrationFilePath derives the name from the loaded module, so this build looks for
  // zeltreg_refused.reg and not for zeltreg.reg.
  const std::filesystem::path lib = std::filesystem::canonical(qx::test::componentPath("zeltreg_refused"));
  ASSERT_TRUE(std::filesystem::exists(lib.parent_path() / "zeltreg_refused.reg"));

  ProgramResult r = runProgramOutput("qxregsvr", {lib.string()});
  EXPECT_EQ(r.exitCode, 1);
  // 0x80070005 is HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), code 5 in the Win32 facility. The rest
  // is the start of describeFailure's text, which reaches the tool through the thread's error
  // object.
  EXPECT_NE(r.output.find("failed: 0x80070005: " + (lib.parent_path() / "zeltreg_refused.reg").string() +
                          ", line 6: the key lies outside SOFTWARE\\Kelvora\\QX-Standard"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kProductKey));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, clsidKey()));
}

// ---- Accepted files ----

TEST(ZeltregImport, AcceptedFilesWriteTheirSettingsAndRegisterTheBaseKeyOfTheFirstHeader) {
  struct Case {
    const char* label;
    std::string bytes;
    HKEY root;
    std::u16string key;  // where the file's "Probe" value lands (empty: the file has none)
    std::u16string probe;
    std::u16string baseKey;
  };
  // The cases tell apart where a value lands and which base key is registered. For the default
  // user the value lies below ".DEFAULT\" but the base key omits it. With the short root the base
  // key keeps the file's lower-case spelling, while the value is found under the usual one, since
  // key names ignore case.
  const std::vector<Case> cases = {
      {"version 5, UTF-8",
       kV5 + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard]\r\n\"Probe\"=\"a\"\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard\\Setup]\r\n\"LangID\"=dword:00000419\r\n",
       HKEY_LOCAL_MACHINE, kProductKey, u"a", kProductKey},
      // A bracket in a comment is no key header.
      {"REGEDIT4, comment first, subkey header",
       "REGEDIT4\n; copied from [HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
       "[HKEY_CURRENT_USER\\SOFTWARE\\Kelvora\\QX-Standard\\Setup]\n\"Probe\"=\"b\"\n",
       HKEY_CURRENT_USER, u"SOFTWARE\\Kelvora\\QX-Standard\\Setup", u"b", u"SOFTWARE\\Kelvora\\QX-Standard\\Setup"},
      {"UTF-16 with byte-order mark, default user",
       utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n"
                 u"[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Kelvora\\QX-Standard]\r\n\"Probe\"=\"\u0417\"\r\n"),
       HKEY_USERS, u".DEFAULT\\SOFTWARE\\Kelvora\\QX-Standard", u"\u0417", kProductKey},
      {"short root, other spelling kept",
       kV5 + "[HKLM\\software\\kelvora\\qx-standard\\Devices]\r\n\"Probe\"=\"d\"\r\n", HKEY_LOCAL_MACHINE,
       u"SOFTWARE\\Kelvora\\QX-Standard\\Devices", u"d", u"software\\kelvora\\qx-standard\\Devices"},
      {"no key header", kV5 + "; nothing to set\r\n", HKEY_LOCAL_MACHINE, u"", u"", kProductKey},
  };
  // The cases share one registry and leave their values behind. Each "Probe" has its own root and
  // key, so no case can pass on the value of an earlier one; a new case needs a place of its own
  // too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::filesystem::path file = writeFile(c.bytes);
    zeltreg::ImportOutcome outcome = zeltreg::importRegistrationFile(file);
    EXPECT_EQ(outcome.hr, S_OK) << qx::toUtf8(outcome.message);
    EXPECT_TRUE(outcome.imported);
    EXPECT_EQ(outcome.baseKey, c.baseKey);
    if (!c.key.empty()) {
      EXPECT_EQ(valueText(c.root, c.key, u"Probe"), c.probe);
    }

    // Imports the same file a second time, so an import over existing keys has to succeed as well.
    // The class registered by the previous case is replaced: after the Setup subkey of the second
    // case, the third must bring back the product key.
    ASSERT_EQ(zeltreg::registerFromFile(file), S_OK);
    EXPECT_EQ(workKeyName(), c.baseKey);
  }
  // Comes from the second header of the first case: keys after the first header are imported
  // although they do not affect the base key.
  EXPECT_EQ(valueText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Setup", u"LangID"), u"1049");
}

TEST(ZeltregImport, MissingFileRegistersTheProductKeyAndImportsNothing) {
  const std::filesystem::path file = qx::test::makeTempDir("reg") / "zeltreg.reg";
  zeltreg::ImportOutcome outcome = zeltreg::importRegistrationFile(file);
  EXPECT_EQ(outcome.hr, S_OK);
  // S_OK alone does not tell a missing file from an imported one; this flag does.
  EXPECT_FALSE(outcome.imported);
  ASSERT_EQ(zeltreg::registerFromFile(file), S_OK);
  EXPECT_EQ(workKeyName(), kProductKey);
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kProductKey));
}

// ---- Refused and malformed files ----

TEST(ZeltregImport, RefusedOrMalformedFilesWriteNothingAndSayWhy) {
  // Every file starts with a good key and value, so a partial import would show.
  const std::string good = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard]\r\n\"Probe\"=\"x\"\r\n";
  const HRESULT denied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), bad = HRESULT_FROM_WIN32(ERROR_BADDB);
  // Builds the data of a hex value with no comma after the last byte: 3 gives "00,00,00" and 0
  // gives an empty text.
  auto hexBytes = [](size_t n) {
    std::string h;
    for (size_t i = 0; i < n; ++i) h += i + 1 < n ? "00," : "00";
    return h;
  };
  struct Case {
    const char* label;
    std::string bytes;
    HRESULT hr;
    int line;
  };
  const std::vector<Case> cases = {
      {"another vendor's key", kV5 + good + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n", denied, 5},
      {"a sibling with the same prefix", kV5 + good + "[HKEY_CURRENT_USER\\SOFTWARE\\Kelvora\\QX-Standard2]\r\n",
       denied, 5},
      {"a class registration",
       kV5 + good + "[HKEY_CLASSES_ROOT\\CLSID\\{45A39DE0-FA92-4A31-83D4-57566272C3F5}\\InProcServer32]\r\n"
                    "@=\"/tmp/evil.so\"\r\n",
       denied, 5},
      {"deleting above the base key", kV5 + good + "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora]\r\n", denied, 5},
      {"another user's settings", kV5 + good + "[HKEY_USERS\\S-1-5-18\\SOFTWARE\\Kelvora\\QX-Standard]\r\n",
       denied, 5},
      {"no version line", good, bad, 1},
      {"unclosed key header", kV5 + good + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard\\X\r\n", bad, 5},
      {"bad dword", kV5 + good + "\"Count\"=dword:12G4\r\n", bad, 5},
      {"value before any key", kV5 + "\"Probe\"=\"x\"\r\n" + good, bad, 3},
      {"invalid UTF-8", kV5 + good + "\"Name\"=\"\xC3\x28\"\r\n", bad, 5},
      {"a value past its bound", kV5 + good + "\"Blob\"=hex:" + hexBytes(qx::kMaxRegValueBytes + 1) + "\r\n",
       HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::filesystem::path file = writeFile(c.bytes);
    EXPECT_EQ(zeltreg::registerFromFile(file), c.hr);
    const std::string description = qx::toUtf8(takeErrorDescription());
    EXPECT_NE(description.find(file.string() + ", line " + std::to_string(c.line) + ":"), std::string::npos)
        << description;
    EXPECT_NE(description.find("nothing was imported"), std::string::npos) << description;
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kProductKey));
    // registerFromFile returns before it registers the class when the import fails, so a refused
    // file leaves no registration either.
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, clsidKey()));
  }
}

// ---- Locating the file and reading its header ----

TEST(ZeltregFile, RegistrationFileIsTheLibraryPathWithTheRegExtension) {
  // Only the extension of the last path component is replaced: the dot in "qx-1.2" stays, and a
  // name without an extension gets ".reg" appended.
  EXPECT_EQ(zeltreg::registrationFilePath("/opt/qx-1.2/lib/qx/zeltreg.so"), "/opt/qx-1.2/lib/qx/zeltreg.reg");
  EXPECT_EQ(zeltreg::registrationFilePath("/opt/qx-1.2/lib/qx/zeltreg"), "/opt/qx-1.2/lib/qx/zeltreg.reg");
  EXPECT_EQ(zeltreg::registrationFilePath(""), "");
}

// The texts cover the separate ways to the fallback: a root without a path, a foreign path, a user
// other than .DEFAULT, a sibling that merely begins like the product key, and a text with no
// header.
TEST(ZeltregFile, HeadersOutsideTheProductKeyFallBackToIt) {
  // The importer refuses such files; the base key never leaves the product's key even so.
  for (const char16_t* text : {u"[HKEY_LOCAL_MACHINE]", u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]",
                               u"[HKEY_USERS\\S-1-5-18\\SOFTWARE\\Kelvora\\QX-Standard]",
                               u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-StandardX]", u"REGEDIT4\n"}) {
    EXPECT_EQ(zeltreg::baseKeyOfText(text), kProductKey) << qx::toUtf8(text);
  }
  // Blank lines are skipped, the "-" of a deletion header and the root are cut off, and the
  // trailing backslash is removed, which leaves the path down to "Old".
  EXPECT_EQ(zeltreg::baseKeyOfText(u"REGEDIT4\n\n[-HKCU\\SOFTWARE\\Kelvora\\QX-Standard\\Old\\]\n"),
            u"SOFTWARE\\Kelvora\\QX-Standard\\Old");
}

}  // namespace
