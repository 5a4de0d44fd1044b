// main() of the test binaries: gives the process a fresh QX_HOME so tests never touch the
// user's files and can run in parallel, and runs Qt offscreen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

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

int currentThreadId() { return static_cast<int>(::gettid()); }

bool waitUntilBlocked(int tid, int maxMilliseconds) {
  // /proc/<id> answers for a thread of this process as for another process's main thread.
  const auto path = "/proc/" + std::to_string(tid) + "/stat";
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMilliseconds);
  do {
    std::ifstream in(path);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The state follows the command name, which is in parentheses and may hold blanks.
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size()) {
      const char state = stat[close + 2];
      if (state == 'S' || state == 'D') return true;
    }
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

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
