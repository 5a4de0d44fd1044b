// main() of the test binaries: gives the process a fresh QX_HOME so tests never touch the
// user's files and can run in parallel, and runs Qt offscreen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "qx/testing.h"

namespace {
std::filesystem::path g_home;

#ifndef QX_TEST_BUILD_DIR_FALLBACK
#define QX_TEST_BUILD_DIR_FALLBACK ""
#endif
}  // namespace

namespace qx::test {

const std::filesystem::path& home() { return g_home; }

std::filesystem::path buildDir() {
  if (const char* d = std::getenv("QX_TEST_BUILD_DIR")) return d;
  // The test binaries live in <build>/tests.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return exe.parent_path().parent_path();
}

std::filesystem::path sourceDir() {
  static const std::filesystem::path dir = [] {
    std::ifstream cache(buildDir() / "CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(cache, line);)
      if (line.rfind(key, 0) == 0) return std::filesystem::path(line.substr(key.size()));
    return std::filesystem::path();
  }();
  return dir;
}

std::filesystem::path componentPath(const std::string& name) {
  // Libraries built only for tests live in tests/components; the system's own in lib/qx.
  auto testOnly = buildDir() / "tests" / "components" / (name + ".so");
  std::error_code ec;
  if (std::filesystem::exists(testOnly, ec)) return testOnly;
  return buildDir() / "lib" / "qx" / (name + ".so");
}
std::filesystem::path programPath(const std::string& name) { return buildDir() / "bin" / name; }

std::filesystem::path makeTempDir(const std::string& prefix) {
  std::string templ = (g_home / (prefix + "XXXXXX")).string();
  if (!mkdtemp(templ.data())) return {};
  return templ;
}

}  // namespace qx::test

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxtest-XXXXXX";
  if (!mkdtemp(templ.data())) {
    perror("mkdtemp");
    return 2;
  }
  g_home = templ;
  setenv("QX_HOME", templ.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  if (!std::getenv("QX_TEST_KEEP_HOME")) std::filesystem::remove_all(g_home, ec);
  return rc;
}
