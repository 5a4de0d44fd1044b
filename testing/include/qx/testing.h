// Helpers for tests: the temporary QX_HOME of the running test process and paths of the build.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace qx::test {

// The fresh data folder of the running test (also in the QX_HOME variable). Each test starts in
// a copy of its suite's home, where SetUpTestSuite ran; nothing one test leaves there reaches the
// next.
const std::filesystem::path& home();

// The home the running test's home is a copy of: its suite's home, where SetUpTestSuite ran
// (home() itself in SetUpTestSuite and outside the suites).
const std::filesystem::path& suiteHome();

// Runs setUp (a callable answering bool) once in each test home and answers what it answered
// there: for registrations and files a home needs, which the next test's fresh home needs again.
// Each call site (each lambda) keeps its own record.
template <class F>
bool oncePerHome(F&& setUp) {
  static std::filesystem::path doneIn;
  static bool result = false;
  if (doneIn != home()) {
    doneIn = home();
    result = setUp();
  }
  return result;
}

// The build tree (where bin/, lib/ and lib/qx/ are).
std::filesystem::path buildDir();
// The source tree the build was configured from (read from the build's CMakeCache.txt, so that no
// absolute path is compiled into the tests); fixtures are found below it.
std::filesystem::path sourceDir();
std::filesystem::path componentPath(const std::string& name);  // tests/components/ or lib/qx/<name>.so
std::filesystem::path programPath(const std::string& name);    // bin/<name>

// The kernel's id of the calling thread, for waitUntilBlocked.
int currentThreadId();
// Waits until thread tid (of this process, or another process's main thread) sleeps in the
// kernel (a blocking wait), at most maxMilliseconds; false when it did not. Tests use it to know that another thread has entered a
// blocking call, instead of sleeping for a guessed time.
bool waitUntilBlocked(int tid, int maxMilliseconds = 10000);

// A fresh empty folder below home(), for tests that need several.
std::filesystem::path makeTempDir(const std::string& prefix = "t");
// The bytes of a file; empty when it cannot be read.
std::string fileBytes(const std::filesystem::path& path);

// The process's time zone (TZ) set for the guard's life, the former one back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* before = std::getenv("TZ");
    had_ = before != nullptr;
    if (had_) before_ = before;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_)
      setenv("TZ", before_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool had_ = false;
  std::string before_;
};

// Runs the built program bin/<name> with args, in the test's environment (so with its QX_HOME),
// and waits for it. Returns its exit code, or -1 when it could not be started or did not exit
// normally. With output given, what it prints on stdout and stderr is collected there;
// otherwise it prints into the test's own output.
int runProgram(const std::string& name, const std::vector<std::string>& args, std::string* output = nullptr);

// The same, returning the exit code together with the collected output.
struct ProgramResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};
ProgramResult runProgramOutput(const std::string& name, const std::vector<std::string>& args);

// qxregsvr with args: registers or unregisters a component in the test's own installation.
// Runs this test program again as a child process with --gtest_filter=<filter>, the variables set
// in its environment; its exit status (128 when it did not exit normally, -1 when it could not
// start).
int runSelfChild(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& environment = {});

// Registers the build's libraries as an installation is registered (scripts/register): the
// container library's own classes and the container object class libraries first, then every
// component of lib/qx. The whole result is not checked (some libraries there are loaded by others
// and register nothing); the tests check what they need.
void registerInstallation();

int runRegsvr(const std::vector<std::string>& args, std::string* output = nullptr);
// Registers the components (one qxregsvr -s with their componentPaths, in their order), a
// failure a test failure; true when all of them were registered. With oncePerHome for a suite's components.
bool registerComponents(std::initializer_list<const char*> names);

// The text value `name` (nullptr: the default value) of HKEY_CLASSES_ROOT\<key>, or "<missing>"
// when the key is absent or the value is absent or not REG_SZ; what registration tests compare.
std::u16string readClassesString(const std::u16string& key, const char16_t* name = nullptr);
bool hasClassesKey(const std::u16string& key);
// The names of the subkeys of HKEY_CLASSES_ROOT\<key> (UTF-8), sorted; empty when it is absent.
std::vector<std::string> classesSubkeys(const std::u16string& key);
// The REG_DWORD value `name` of HKEY_CLASSES_ROOT\<key>, or 0xFFFFFFFF when the key or the value is
// absent or the value is not REG_DWORD.
uint32_t readClassesDword(const std::u16string& key, const char16_t* name);

// Every key ("path/") and value ("path | name | type | hex bytes") below HKEY_CLASSES_ROOT, one a
// line, keys in the registry's enumeration order (each key's values first, then its subkeys): what
// registration tests compare byte for byte.
std::vector<std::string> classesRootLines();
// The line of a REG_SZ value (the UTF-16LE text with its terminator) and of a REG_DWORD value.
std::string classesSzLine(const std::string& path, const std::string& name, const std::u16string& text);
std::string classesDwordLine(const std::string& path, const std::string& name, uint32_t value);

}  // namespace qx::test
