// The program run unattended as a child process on the container manager of the test's home.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "qxcontlogon/contlogon.h"

namespace {

using namespace safekeep::test;

// Starts SafeKeep as a separate process with command-line switches and judges it from outside: by
// its exit code, its output, the zip file, the container list and SafeKeep.err in the test's home.
// The home is installed once for the suite, and SetUp registers the embedded container server in
// the test process, which makes, lists and deletes containers itself between the runs. The
// archive, restore and delete test runs on both backends; the failing archive stands apart, as its
// server cannot be reached.
class SafeKeepProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(InstallHome(true)); }
  void SetUp() override {
    setenv("QX_SAFEKEEP_NOPAUSE", "1", 1);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qx::shell::logon::RegisterEmbeddedContainerServer();
  }
  void TearDown() override { CoUninitialize(); }
  qx::test::ProgramResult Run(std::vector<std::string> args) { return qx::test::runProgramOutput("SafeKeep", args); }
};

using SafeKeepProgramDb = OnEachBackend<SafeKeepProgram>;

TEST_P(SafeKeepProgramDb, ArchiveRestoreAndDeleteSucceedWithStatusZero) {
  const std::u16string plant = OwnName(u"Plant"), copy = OwnName(u"Copy");
  const std::string plant8 = qx::toUtf8(plant), copy8 = qx::toUtf8(copy);
  MakeContainer(plant.c_str());
  const std::string zip = (qx::test::home() / "Plant backup.zip").string();
  auto r = Run({"/OPERATION:a", "/CONTAINER:" + plant8, "/ZIPFILE:" + zip, "/GUI:1"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_GT(fs::file_size(zip), 0u);
  // The switch and its value change case against the archive run (/operation:R after
  // /OPERATION:a), so the test also holds the program to ignoring case in both.
  r = Run({"/operation:R", "/CONTAINER:" + copy8, "/ZIPFILE:" + zip, "/GUI:1"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // An exact comparison: the order of the names and the line break after the last one count too.
  EXPECT_EQ(ListHere(), plant + u"\r\n" + copy + u"\r\n");
  r = Run({"/OPERATION:D", "/CONTAINER:" + plant8, "/GUI:1"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ListHere(), copy + u"\r\n");
  EXPECT_FALSE(fs::exists(qx::test::home() / "SafeKeep.err"));
  qx::ComPtr<IContainerManager> manager;
  ASSERT_EQ(qx::shell::logon::CreateRemoteContainerManager(u"", manager.put()), S_OK);
  // The program deleted just the source container, so the restored copy is removed here.
  EXPECT_EQ(manager->DeleteContainer(copy.c_str()), S_OK);
  fs::remove(zip);
}

INSTANTIATE_TEST_SUITE_P(Backends, SafeKeepProgramDb, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         BackendName);

TEST_F(SafeKeepProgram, AFailingArchiveAtLevelOneWritesTheErrorFileAndEndsWithStatusOne) {
  const std::string zip = (qx::test::home() / "x.zip").string();
  // The top-level domain .invalid is reserved and never resolves, so the connection fails on
  // whatever network the test runs.
  const auto r = Run({"/OPERATION:A", "/CONTAINER:Plant", "/NETPATH:nosuch.invalid", "/ZIPFILE:" + zip, "/GUI:1"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("0x8000401C"), std::string::npos) << r.output;
  std::ifstream in(qx::test::home() / "SafeKeep.err", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string text = bytes.str();
  // The text is pinned up to the error code. The system's wording after the dash is left open, and
  // the Source paragraph is looked for separately.
  const std::string head = "Operation: Archive a database\r\nServer: nosuch.invalid\r\nDatabase: Plant\r\n"
                           "Zip-file: " + zip +
                           "\r\n---------------------------------------------------------------------\r\n"
                           "Error code: 0x8000401C - ";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("\r\nSource: Unable to connect to QX server (computer: nosuch.invalid) in order\r\nto work "
                      "with the QX databases!\r\n\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.back(), '.');
  // A terminator written along with the text, or text written as UTF-16, would show up as a NUL
  // byte.
  EXPECT_EQ(text.find('\0'), std::string::npos);
}

}  // namespace
