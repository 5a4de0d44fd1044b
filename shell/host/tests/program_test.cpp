// The program QX run as a child process: its exit codes and the single instance.
#include "shell_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config.h"
#include "qx/registry.h"

// Starts QX as a separate process and judges it from outside, by its exit code, its output and the
// lines its test modules log. The tests write a configuration through the fixture, pass it as
// /CFG: and wait for the end, except where one program must stay alive while another starts; there
// Child holds the first. The modules reach the log file through the environment variable that the
// fixture sets before a program starts, so program and test share the log and the test directory.
// What a module does in a run is decided by the DATA lines of its entry.
extern char** environ;

namespace qx::shell::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A child QX whose standard output comes through a pipe.
class Child {
 public:
  Child(const std::string& exe, const std::vector<std::string>& args) {
    int fds[2];
    // With O_CLOEXEC the child loses both pipe ends at exec and keeps just the copy made on
    // descriptor 1. Once the parent closes its own write end, the end of the child ends the
    // stream. If the pipe fails, both members stay -1 and started() is false.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of all, so all must not grow or go away before
    // posix_spawn returns.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn reports failure by its return value and may leave anything in pid_, so -1 is put
    // back.
    if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    // kill with -1 would signal every process the user may signal. wait() puts pid_ back to -1, so
    // a child that was already waited for is not signalled either.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      // Collects the killed child, which would otherwise stay as a zombie until the test program
      // ends.
      wait();
    }
    if (out_ >= 0) ::close(out_);
  }
  // Reads standard output until the line comes (blocking); false at its end.
  bool waitForLine(const std::string& line) {
    // Bytes are read one at a time so that nothing after the wanted line is consumed. With
    // "a\nready\n" the first newline compares "a" and clears the buffer, the second finds "ready".
    // A last line without a newline is not compared.
    std::string buf;
    char c;
    while (::read(out_, &c, 1) == 1) {
      if (c != '\n') {
        buf += c;
        continue;
      }
      if (buf == line) return true;
      buf.clear();
    }
    return false;
  }
  // Gives the exit code, or -1 when a signal ended the child or waitpid failed. A wait interrupted
  // by a signal is repeated.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0)
      if (errno != EINTR) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

class ProgramTest : public ShellTest {
 protected:
  // Waits until the program has ended, so the module log can be read right after it.
  qx::test::ProgramResult run(const std::filesystem::path& cfg) {
    return qx::test::runProgramOutput("QX", {"/CFG:" + cfg.string()});
  }
};

// The host's first Lock comes before a module has read its ID, so it is logged under "?" and logOf
// leaves it out. That is why B's list has "Lock 2", taken by A, and no "Lock 1". B is asked
// CanUnload before A's BeforeDestroy gives that lock back with "ReleaseReference 1"; the host's
// release to 0 then makes B unload itself.
TEST_F(ProgramTest, NormalCloseEndsWithZeroAfterTheCloseProtocol) {
  const auto r = run(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\"\n\"USE\"=\"B\"\n\"CLOSE\"=int: 1") +
                                        moduleEntry("B", "\"ID\"=\"B\""))));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(logOf("A"), ElementsAre("AfterCreate", "use B 00000000", "AfterCreate done", "CanUnload", "BeforeDestroy",
                                      "ReleaseReference 0", "UnloadModule 00000000", "destroyed"));
  EXPECT_THAT(logOf("B"), ElementsAre("AfterCreate", "AfterCreate done", "Lock 2", "CanUnload", "ReleaseReference 1",
                                      "BeforeDestroy", "ReleaseReference 0", "UnloadModule 00000000", "destroyed"));
}

TEST_F(ProgramTest, FatalStartsEndWith254) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;  // text that the box shows
  };
  // An empty message is found in every output, so the first case checks the exit code alone.
  // -2147467259 is 0x80004005, E_FAIL, as the answer of AfterCreate.
  const Case cases[] = {
      {"no MODULES", "\"OTHER\"={\r\n}\r\n", ""},
      {"unregistered ProgID", config(moduleEntry("A", "\"ID\"=\"A\"", "No.Such.Module1.0")), "'No.Such.Module1.0'"},
      {"class not creatable", config(moduleEntry("A", "\"ID\"=\"A\"", "QxTestBrokenModule1.0")),
       "'QxTestBrokenModule1.0'"},
      {"AfterCreate refused", config(moduleEntry("A", "\"ID\"=\"A\"\n\"RESULT\"=int: -2147467259")),
       "'QxTestModule1.0'"},
  };
  for (const auto& c : cases) {
    const auto r = run(writeConfig(c.text, std::string(c.what) + ".cfg"));
    EXPECT_EQ(r.exitCode, 254) << c.what << "\n" << r.output;
    EXPECT_THAT(r.output, HasSubstr(c.message)) << c.what;
  }
  const auto missing = run(dir_ / "missing.cfg");
  EXPECT_EQ(missing.exitCode, 254);
  EXPECT_THAT(missing.output, HasSubstr((dir_ / "missing.cfg").string()));
  // The cases share one log. Only the last one gets as far as AfterCreate, so the log may hold
  // that module's two lines and no "destroyed".
  EXPECT_TRUE(log().empty() || logOf("A") == std::vector<std::string>({"AfterCreate", "AfterCreate done"}));
}

// The module posts the throwing call to the GUI queue, so AfterCreate still finishes and the
// exception comes out of the running event loop.
TEST_F(ProgramTest, ExceptionInTheEventLoopEndsWith255WithoutShutdown) {
  const auto r = run(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\"\n\"THROW\"=int: 1"))));
  EXPECT_EQ(r.exitCode, 255) << r.output;
  EXPECT_THAT(r.output, HasSubstr("test module failure"));
  EXPECT_THAT(logOf("A"), ElementsAre("AfterCreate", "AfterCreate done"));  // nothing asked or destroyed
}

// Here the exception is thrown inside AfterCreate itself, unlike a failing result code, which ends
// with 254.
TEST_F(ProgramTest, ExceptionsLeavingTheStartEndWith1ForAbortAnd2Otherwise) {
  const auto abort = run(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\"\n\"RAISE\"=\"abort\"")), "abort.cfg"));
  EXPECT_EQ(abort.exitCode, 1) << abort.output;
  EXPECT_THAT(abort.output, HasSubstr("QX.exe: stopped by the module (EAbort)"));
  const auto other = run(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\"\n\"RAISE\"=\"other\"")), "other.cfg"));
  EXPECT_EQ(other.exitCode, 2) << other.output;
  EXPECT_THAT(other.output, HasSubstr("Exception"));
}

TEST_F(ProgramTest, OversizedConfigurationIsRefusedAsUnreadable) {
  const auto cfg = dir_ / "big.cfg";
  {
    // The inner block closes the stream, so the file is complete on disk before the program
    // starts.
    std::ofstream big(cfg, std::ios::binary);
    big << config(moduleEntry("A", "\"ID\"=\"A\""));
    // One byte written at offset kMaxConfigBytes makes the file kMaxConfigBytes + 1 bytes long,
    // one over the limit, though it begins with a valid configuration.
    big.seekp(static_cast<std::streamoff>(kMaxConfigBytes));
    big.put(' ');
  }
  const auto r = run(cfg);
  EXPECT_EQ(r.exitCode, 254) << r.output;
  EXPECT_THAT(r.output, HasSubstr(qx::toUtf8(ownString(IDS_CONFIG_ERROR).view()) + ":\r\n" +
                                  qx::toUtf8(ownString(IDS_CONFIG_MISSING).view())));
  EXPECT_TRUE(log().empty());
}

TEST_F(ProgramTest, MissingDefaultResourceLibraryEndsWith20) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Kelvora\\QX-Standard\\DefaultResourceDll", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  const std::u16string name = u"NoSuchRsrc.dll";
  // The size is in bytes and includes the terminating zero: 14 characters give (14 + 1) * 2 = 30.
  // The null name sets the key's default value.
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                 static_cast<DWORD>((name.size() + 1) * 2));
  RegCloseKey(key);
  const auto r = run(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\""))));
  EXPECT_EQ(r.exitCode, 20) << r.output;
  EXPECT_THAT(r.output, HasSubstr("QX.exe: Cannot load default resource DLL!\n\n' NoSuchRsrc.dll '"));
  EXPECT_TRUE(log().empty());
  // Removed so that later starts on the same registry do not fail too. The checks after the run
  // are EXPECTs, so a failed one still lets this line run.
  RegDeleteKeyW(HKEY_CURRENT_USER, u"SOFTWARE\\Kelvora\\QX-Standard\\DefaultResourceDll");
}

TEST_F(ProgramTest, MissingOwnResourceLibraryEndsWith30) {
  // An installation of links to the built program and libraries, without QX.qxres.
  namespace fs = std::filesystem;
  const fs::path stage = qx::test::makeTempDir("stage");
  const fs::path build = qx::test::buildDir();
  fs::create_directories(stage / "bin");
  fs::create_directories(stage / "lib");
  fs::create_directories(stage / "share" / "qx" / "resources");
  // The program and the libraries are copied: a link would lead back to the build tree,
  // since the installation is found from the libraries' real place.
  fs::copy_file(build / "bin" / "QX", stage / "bin" / "QX");
  // Looking for ".so" anywhere in the name also takes versioned names such as libx.so.1.
  // is_regular_file follows links, so a linked library is copied as a full file.
  for (const auto& e : fs::directory_iterator(build / "lib"))
    if (e.is_regular_file() && e.path().filename().string().find(".so") != std::string::npos)
      fs::copy_file(e.path(), stage / "lib" / e.path().filename());
  fs::create_symlink(build / "lib" / "qx", stage / "lib" / "qx");
  // ZeltRsrc.qxres is supplied, so the start gets as far as looking for QX.qxres, the file the
  // expected message names.
  fs::create_symlink(build / "share" / "qx" / "resources" / "ZeltRsrc.qxres",
                     stage / "share" / "qx" / "resources" / "ZeltRsrc.qxres");
  std::string out;
  // runProgram starts bin/<name>: the staged program is named by its path from bin/.
  const int code = qx::test::runProgram(fs::relative(stage / "bin" / "QX", build / "bin").string(),
                                        {"/CFG:" + writeConfig(config(moduleEntry("A", "\"ID\"=\"A\""))).string()}, &out);
  EXPECT_EQ(code, 30) << out;
  EXPECT_THAT(out, HasSubstr("Cannot load resource DLL!\n\n' " + (stage / "share/qx/resources/QX.qxres").string()));
  EXPECT_TRUE(log().empty());
}

TEST_F(ProgramTest, SecondStartEndsWith255AndTheFirstRunsOn) {
  const auto cfg = writeConfig(config(moduleEntry("A", "\"ID\"=\"A\"\n\"READY\"=int: 1")));
  // run() would block until the program ends, so the first instance is a Child. Its destructor
  // kills it when the test leaves, after the log has been checked.
  Child first(qx::test::programPath("QX").string(), {"/CFG:" + cfg.string()});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.waitForLine("ready"));  // the first holds the lock from before its modules load

  const auto second = run(cfg);
  EXPECT_EQ(second.exitCode, 255) << second.output;
  EXPECT_THAT(logOf("A"), ElementsAre("AfterCreate", "AfterCreate done"));  // the second loaded nothing
}

}  // namespace
}  // namespace qx::shell::test
