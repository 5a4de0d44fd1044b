// main() of the test binaries: gives every test a fresh QX_HOME so tests never touch the user's
// files, never see another test's, and can run in parallel; runs Qt offscreen.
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
std::filesystem::path g_root;  // this process's folder; each test's home is a folder inside
std::filesystem::path g_home;
std::filesystem::path g_suite;  // the running suite's home (g_root outside the suites)

// Several tests run in one process (a suite a process). Each suite starts in a home of its own,
// where its SetUpTestSuite registers what all its tests need; each test then runs in a copy of
// that home, so whatever one test registers or writes there, the next does not see.
class FreshHome : public ::testing::EmptyTestEventListener {
 public:
  void OnTestSuiteStart(const ::testing::TestSuite&) override {
    suite_ = g_root / ("s" + std::to_string(++suites_));
    g_suite = suite_;
    use(suite_);
  }
  void OnTestStart(const ::testing::TestInfo&) override {
    std::error_code ec;
    cwd_ = std::filesystem::current_path(ec);
    const auto home = suite_.string() + "-t" + std::to_string(++tests_);
    std::filesystem::copy(suite_, home, std::filesystem::copy_options::recursive, ec);
    use(home);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    // A test that changed the working directory (perhaps into a folder it then removed) is put
    // back where it started: the next test, and the programs it starts, need a working directory.
    std::error_code ec;
    if (!cwd_.empty() && std::filesystem::current_path(ec) != cwd_) std::filesystem::current_path(cwd_, ec);
    drop(g_home);
    use(suite_);
  }
  void OnTestSuiteEnd(const ::testing::TestSuite&) override {
    drop(suite_);
    g_suite = g_root;
    use(g_root);
  }

 private:
  static void use(const std::filesystem::path& home) {
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
    g_home = home;
    setenv("QX_HOME", home.c_str(), 1);
  }
  static void drop(const std::filesystem::path& home) {
    std::error_code ec;
    if (!std::getenv("QX_TEST_KEEP_HOME")) std::filesystem::remove_all(home, ec);
  }
  std::filesystem::path suite_;
  std::filesystem::path cwd_;
  int suites_ = 0;
  int tests_ = 0;
};

#ifndef QX_TEST_BUILD_DIR_FALLBACK
#define QX_TEST_BUILD_DIR_FALLBACK ""
#endif
}  // namespace

namespace qx::test {

const std::filesystem::path& home() { return g_home; }
const std::filesystem::path& suiteHome() { return g_suite; }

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

std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qx::test

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxtest-XXXXXX";
  if (!mkdtemp(templ.data())) {
    perror("mkdtemp");
    return 2;
  }
  g_root = templ;
  g_home = g_suite = g_root;
  // The temporary folder outside the run's own, for what the test processes of a machine share
  // (the decimal-comma locale built once); a child test process keeps its parent's.
  setenv("QX_TEST_SHARED_TMPDIR", tmp && *tmp ? tmp : "/tmp", 0);
  setenv("QX_HOME", templ.c_str(), 1);
  // The temporary folder of the run is inside the process's folder too: what the code under test
  // and the programs it starts leave there (a copy a failed delete keeps, the folder of a process
  // that ends inside a test) goes with it.
  const std::filesystem::path tmpDir = g_root / "tmp";
  std::error_code tmpEc;
  std::filesystem::create_directories(tmpDir, tmpEc);
  setenv("TMPDIR", tmpDir.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHome);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  if (!std::getenv("QX_TEST_KEEP_HOME")) std::filesystem::remove_all(g_root, ec);
  return rc;
}
