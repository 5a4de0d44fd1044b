/*
 * Checks the Win32-style module calls and the rule for plain resource names. The module tests load
 * a real test library by absolute path, follow its reference count to the final unload, and
 * compare reported paths with what the file system says. The name tests run tables of inputs, the
 * loader's table pairing each name with its exact last error. Failing calls are judged by their
 * result together with GetLastError, so the error must be read before another call can replace it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "qx/testing.h"
#include "qxplatform.h"

TEST(Module, LoadsSharedLibraryByAbsolutePathOnce) {
  std::string path = qx::test::componentPath("qxmodtest").string();
  HMODULE h = LoadLibraryA(path.c_str());
  ASSERT_NE(h, nullptr) << GetLastError();
  auto answer = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(h, "qxModTestAnswer")));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(GetProcAddress(h, "noSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  // A second load gives the same handle but adds a reference, which is why two FreeLibrary calls
  // follow.
  HMODULE again = LoadLibraryW(qx::toUtf16(path).c_str());
  EXPECT_EQ(again, h);
  EXPECT_EQ(GetModuleHandleA(path.c_str()), h);
  HMODULE fromAddr = nullptr;
  // With the from-address flag the name argument is an address inside the module, not a string.
  // This lookup and GetModuleHandleA must add no reference, or the library would outlive the
  // second FreeLibrary.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(answer), &fromAddr));
  EXPECT_EQ(fromAddr, h);

  char16_t buf[512];
  DWORD n = GetModuleFileNameW(h, buf, 512);
  EXPECT_EQ(qx::toUtf8(std::u16string(buf, n)), std::filesystem::canonical(path).string());
  char small[8];
  // A short buffer returns its own size, 8, and holds seven characters and a terminator.
  EXPECT_EQ(GetModuleFileNameA(h, small, sizeof small), sizeof small);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), std::filesystem::canonical(path).string().substr(0, 7));

  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(GetProcAddress(h, "qxModTestAnswer") != nullptr, true);  // one reference left
  EXPECT_TRUE(FreeLibrary(h));
  // After the last release the old handle value must be recognised as dead instead of being used.
  EXPECT_EQ(GetProcAddress(h, "qxModTestAnswer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FreeLibrary(h));
}

TEST(Module, ProgramModule) {
  char buf[4096];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(buf, n), std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
  EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleA(nullptr));
  // The second test runs only if the spellings differ, and accepts two paths to one folder.
  EXPECT_TRUE(qx::installDir() == qx::test::buildDir() ||
              std::filesystem::equivalent(qx::installDir(), qx::test::buildDir()));
  EXPECT_EQ(qx::resourceDir(), qx::installDir() / "share" / "qx" / "resources");
  EXPECT_EQ(qx::dataDir(), qx::test::home());
}

TEST(Module, PlainResourceNames) {
  const struct {
    const char* name;
    bool plain;
  } cases[] = {
      {"ZeltRsrc.dll", true}, {"zeltrsrc", true}, {"QX_PolarDAO.dll", true}, {"a b.qxres", true},
      {"\xD0\x90.dll", true},  // a Cyrillic letter in UTF-8
      {"..x", true},
      {"", false}, {".", false}, {"..", false}, {"../ZeltRsrc", false}, {"..\\ZeltRsrc", false},
      {"/tmp/ZeltRsrc.qxres", false}, {"sub/ZeltRsrc.dll", false}, {"C:\\x\\ZeltRsrc.dll", false},
      {"Zelt\tRsrc", false}, {"Zelt\x7FRsrc", false}, {"ZeltRsrc\n", false},
  };
  for (const auto& c : cases) {
    // A view built from a C string ends at the first NUL, so names containing NUL are tested below
    // with an explicit length of 9.
    EXPECT_EQ(qx::isPlainResourceName(std::string_view(c.name)), c.plain) << c.name;
    EXPECT_EQ(qx::isPlainResourceName(std::u16string_view(qx::toUtf16(c.name))), c.plain) << c.name;
  }
  // A control character inside a name, NUL included.
  EXPECT_FALSE(qx::isPlainResourceName(std::u16string_view(u"Zelt\0Rsrc", 9)));
  EXPECT_FALSE(qx::isPlainResourceName(std::string_view("Zelt\0Rsrc", 9)));
  EXPECT_TRUE(qx::isPlainResourceName(std::u16string_view(u"\u0410\uFFFF")));
}

TEST(Module, NamesAreNeverSearched) {
  // A library in the current directory must not be found by a relative name.
  std::filesystem::path dir = qx::test::makeTempDir();
  // The copies really exist in the working directory, so a failed load comes from the name rule
  // and not from an absent file.
  std::filesystem::copy_file(qx::test::componentPath("qxmodtest"), dir / "qxmodtest.so");
  std::filesystem::copy_file(qx::test::componentPath("qxmodtest"), dir / "qxmodtest.dll");
  std::filesystem::current_path(dir);
  struct Case {
    const char* name;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"qxmodtest.so", 0, ERROR_MOD_NOT_FOUND},
      {"./qxmodtest.so", 0, ERROR_MOD_NOT_FOUND},
      {"sub/qxmodtest.so", 0, ERROR_MOD_NOT_FOUND},
      {"../x.dll", 0, ERROR_MOD_NOT_FOUND},
      {"..\\x.dll", 0, ERROR_INVALID_NAME},
      {"..", LOAD_LIBRARY_AS_DATAFILE, ERROR_INVALID_NAME},
      {".dll", 0, ERROR_INVALID_NAME},
      {"libc.so.6", 0, ERROR_MOD_NOT_FOUND},
      {"qxmodtest.dll", 0, ERROR_MOD_NOT_FOUND},  // only the resource folder is looked in
      {"/no/such/file.so", 0, ERROR_MOD_NOT_FOUND},
      {"", 0, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Neighbouring cases often expect the same code, so a leftover error could hide a call that
    // sets none.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExA(c.name, nullptr, c.flags), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // With the extension the name has 304 characters, and is refused as a name instead of reported
  // as not found.
  std::string longName(300, 'a');
  EXPECT_EQ(LoadLibraryA((longName + ".dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  // A file that is not a library.
  std::string text = (dir / "notalib.so").string();
  FILE* f = fopen(text.c_str(), "w");
  fputs("not a library", f);
  fclose(f);
  // The file exists, so the error must differ from that of a missing module.
  EXPECT_EQ(LoadLibraryA(text.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
}
