// The worker on a named computer: this computer's container server program reached over TLS
// under another of its names, archiving into a zip file of the test, restoring it and deleting.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <QListWidget>

#include "fixture.h"
#include "qx/qt_app.h"
#include "remotingsettings.h"
#include "serverprocess.h"

namespace {

using namespace safekeep::test;

// A name of this computer that is not one of its own names, from /etc/hosts ("" when none).
using qx::contsrv::test::otherNameOfLoopback;

class SafeKeepRemote : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(InstallHome(false)); }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    qx::fw::InitResourceDllSettings();
    safekeep::SetInterfaceLevel(0);
    safekeep::SetExitCodeValue(0);
  }
  void TearDown() override { CoUninitialize(); }
  // This computer's container server started as the service of another of its names (name,
  // computer); the test is skipped when /etc/hosts has none.
  void serve() {
    name = otherNameOfLoopback();
    if (name.empty()) GTEST_SKIP() << "no other name of this computer in /etc/hosts";
    computer = qx::toUtf16(name);
    ASSERT_EQ(qx::contsrv::test::startNamedServer(name, server), "");
  }
  // The manager of the served computer's containers, with a new container made there.
  void newContainer(const char16_t* container, qx::ComPtr<IContainerManager>& manager) {
    qx::shell::logon::SetSystemOfUnitsReader([](DWORD* p) {
      *p = 1;
      return S_OK;
    });
    ASSERT_EQ(qx::shell::logon::CreateRemoteContainerManager(computer, manager.put()), S_OK);
    ASSERT_EQ(qx::shell::logon::CreateNewContainer(manager.get(), computer, container), S_OK);
  }
  // Archives a new container through the served computer, restores it under a new name and
  // deletes both.
  void archiveRestoreAndDelete() {
    ASSERT_NO_FATAL_FAILURE(serve());
    if (IsSkipped()) return;
    boxes_.shown.clear();
    const std::u16string plant = OwnName(u"Plant"), copy = OwnName(u"Copy");
    {
      qx::ComPtr<IContainerManager> manager;
      ASSERT_NO_FATAL_FAILURE(newContainer(plant.c_str(), manager));
    }
    {
      safekeep::TMainForm form;
      form.exitProcess = [](HRESULT) { ADD_FAILURE() << "the process would end"; };
      form.worker()->SetPauses(0, 0);
      // The archive goes to a zip file of this process, the restore reads it back under a new name.
      const fs::path zip = qx::test::home() / "remote.zip";
      form.worker()->Archive(computer, plant, qx::toUtf16(zip.string()), 0);
      ASSERT_TRUE(qx::test::pumpUntil([&] { return form.worker()->State() == 0; }));
      ASSERT_EQ(boxes_.shown.size(), 1u) << qx::toUtf8(boxes_.shown.front().details);
      EXPECT_EQ(boxes_.shown.back().text, u"Operation succeeded.");
      EXPECT_GT(fs::file_size(zip), 0u);
      boxes_.shown.clear();
      form.worker()->Restore(qx::toUtf16(zip.string()), computer, copy);
      ASSERT_TRUE(qx::test::pumpUntil([&] { return form.worker()->State() == 0; }));
      ASSERT_EQ(boxes_.shown.size(), 1u) << qx::toUtf8(boxes_.shown.front().details);
      EXPECT_EQ(boxes_.shown.back().text, u"Operation succeeded.");

      boxes_.shown.clear();
      form.lsbContainerListD->addItem(QString::fromStdU16String(plant));
      form.lsbContainerListD->addItem(QString::fromStdU16String(copy));
      form.lsbContainerListD->selectAll();
      form.worker()->Delete(computer, form.lsbContainerListD);
      ASSERT_FALSE(boxes_.shown.empty());
      EXPECT_EQ(boxes_.shown.back().text, u"Operation succeeded.") << qx::toUtf8(boxes_.shown.front().details);
      EXPECT_EQ(boxes_.shown.size(), 1u);
    }
    {
      qx::ComPtr<IContainerManager> manager;
      ASSERT_EQ(qx::shell::logon::CreateRemoteContainerManager(computer, manager.put()), S_OK);
      DWORD n = 0;
      WSTRING_tag t{};
      manager->EnumContainers(&n, &t);
      EXPECT_EQ(std::u16string(t.pszText ? t.pszText : u""), u"");
      CoTaskMemFree(t.pszText);
    }
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(), 0);
    fs::remove(qx::test::home() / "remote.zip");
  }
  BoxRecorder boxes_;
  std::string name;
  std::u16string computer;
  qx::contsrv::test::ServerProcess server;
};

// On each backend in turn within one test, not as parameterised tests: those run after the
// wizard's and the worker's suites, which leave the process without its remote activator.
TEST_F(SafeKeepRemote, ArchiveRestoreAndDeleteThroughTheContainerServerOfANamedComputer) {
  for (Backend b : {Backend::Sqlite, Backend::Postgres}) {
    SCOPED_TRACE(b == Backend::Sqlite ? "SQLite" : "PostgreSQL");
    ASSERT_NO_FATAL_FAILURE(UseBackend(b));
    if (IsSkipped()) break;
    ASSERT_NO_FATAL_FAILURE(archiveRestoreAndDelete());
    if (IsSkipped()) break;
  }
  UseBackend(Backend::Sqlite);
}

// The server program dies while it archives: the operation ends as failed with the lost
// connection's code, as an unattended run must, instead of waiting for a completion that never
// comes (the wizard could not even be closed meanwhile).
TEST_F(SafeKeepRemote, AServerThatDiesWhileArchivingEndsTheOperation) {
  ASSERT_NO_FATAL_FAILURE(serve());
  if (IsSkipped()) return;
  {
    qx::ComPtr<IContainerManager> manager;
    ASSERT_EQ(qx::shell::logon::CreateRemoteContainerManager(computer, manager.put()), S_OK);
    ASSERT_EQ(qx::shell::logon::CreateNewContainer(manager.get(), computer, u"Lost"), S_OK);
  }
  safekeep::TMainForm form;
  form.exitProcess = [](HRESULT) { ADD_FAILURE() << "the process would end"; };
  form.worker()->SetPauses(0, 0);
  form.worker()->SetProbeInterval(20);
  form.worker()->Archive(computer, u"Lost", qx::toUtf16((qx::test::home() / "lost.zip").string()), 0);
  ASSERT_NE(form.worker()->State(), 0) << "the archive did not start";
  server.signal(SIGKILL);
  EXPECT_EQ(server.wait(), 128 + SIGKILL);
  ASSERT_TRUE(qx::test::pumpUntil([&] { return form.worker()->State() == 0; }, 5000)) << "still waiting";
  EXPECT_EQ(safekeep::ExitCodeValue(), RPC_E_DISCONNECTED);
  ASSERT_FALSE(boxes_.shown.empty());
  EXPECT_EQ(boxes_.shown.back().text, u"Operation failed.");
}

// The client's end of an archive, taking its time over each chunk.
class SlowTarget final : public qx::ComObject<SlowTarget, IFileTransferSync> {
 public:
  HRESULT Configure(LONG, const OLECHAR*) override { return S_OK; }
  HRESULT Latch() override { return S_OK; }
  HRESULT WriteChunk(ULONG, const BYTE*, LONG) override {
    ++chunks;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return S_OK;
  }
  HRESULT ReadChunk(ULONG*, BYTE**, LONG*) override { return E_NOTIMPL; }
  HRESULT Abort() override { return S_OK; }
  std::atomic<int> chunks{0};
};

class IdleHandler final : public qx::ComObject<IdleHandler, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD, IUnknown*) override { return S_OK; }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
};

// An archive given up while it is on its way to the client: the server ends the operation and
// serves on (the thread serving the client waited for the operation, whose progress and chunks
// waited for that thread to carry them: the server served no one again and could not be stopped).
TEST_F(SafeKeepRemote, AnArchiveGivenUpWhileItTravelsEndsAndTheServerServesOn) {
  ASSERT_NO_FATAL_FAILURE(serve());
  if (IsSkipped()) return;
  {
    qx::ComPtr<IContainerManager> manager;
    ASSERT_NO_FATAL_FAILURE(newContainer(u"Slow", manager));
    qx::ComPtr<ISafeKeepContainer> safeKeep;
    ASSERT_EQ(manager->QueryInterface(IID_ISafeKeepContainer, safeKeep.put_void()), S_OK);
    // The completion comes as an error object by value: its library is loaded here.
    qx::ComPtr<IUnknown> completionClass;
    ASSERT_EQ(CoCreateInstance(CLSID_TARVErrorInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               completionClass.put_void()),
              S_OK);
    auto target = qx::makeObject<SlowTarget>();
    auto handler = qx::makeObject<IdleHandler>();
    DWORD cookie = 0;
    ASSERT_EQ(safeKeep->BackupContainer(u"Slow", target.get(), handler.get(), &cookie), S_OK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (target->chunks < 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(target->chunks.load(), 1) << "no chunk of the archive came";
    ASSERT_EQ(safeKeep->Revoke(cookie), S_OK) << "the server's thread is held";
    DWORD n = 0;
    WSTRING_tag t{};
    EXPECT_EQ(manager->EnumContainers(&n, &t), S_OK);
    EXPECT_EQ(std::u16string(t.pszText ? t.pszText : u""), u"Slow\r\n");
    CoTaskMemFree(t.pszText);
  }
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
}

// A workstation archiving through the server: this binary run with the SafeKeepRemoteChild
// filter. It starts an archive of "Held" on the named computer into a slow target, writes its
// ready byte once a chunk has come, and waits to be killed.
TEST(SafeKeepRemoteChild, ArchivingWorkstation) {
  const char* home = std::getenv("QX_SAFEKEEP_CHILD_HOME");
  if (!home) GTEST_SKIP() << "runs as a child of the SafeKeepRemote tests";
  setenv("QX_HOME", home, 1);
  const int readyFd = std::atoi(std::getenv("QX_SAFEKEEP_CHILD_FD"));
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  qx::ComPtr<IContainerManager> manager;
  ASSERT_EQ(qx::shell::logon::CreateRemoteContainerManager(qx::toUtf16(std::getenv("QX_SAFEKEEP_CHILD_COMPUTER")),
                                                           manager.put()),
            S_OK);
  qx::ComPtr<ISafeKeepContainer> safeKeep;
  ASSERT_EQ(manager->QueryInterface(IID_ISafeKeepContainer, safeKeep.put_void()), S_OK);
  qx::ComPtr<IUnknown> completionClass;
  ASSERT_EQ(CoCreateInstance(CLSID_TARVErrorInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             completionClass.put_void()),
            S_OK);
  auto target = qx::makeObject<SlowTarget>();
  auto handler = qx::makeObject<IdleHandler>();
  DWORD cookie = 0;
  ASSERT_EQ(safeKeep->BackupContainer(u"Held", target.get(), handler.get(), &cookie), S_OK);
  while (target->chunks < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(write(readyFd, "R", 1), 1);
  while (true) pause();
}

// A workstation killed while the server archives for it: the server lets the operation go and
// serves on (the serving thread, letting go of the dead workstation's manager, waited for the
// operation, whose last calls to the workstation waited for that thread).
TEST_F(SafeKeepRemote, AWorkstationKilledWhileItArchivesIsLetGoAndTheServerServesOn) {
  ASSERT_NO_FATAL_FAILURE(serve());
  if (IsSkipped()) return;
  qx::ComPtr<IContainerManager> manager;
  ASSERT_NO_FATAL_FAILURE(newContainer(u"Held", manager));
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = fork();
  if (child == 0) {
    setenv("QX_SAFEKEEP_CHILD_HOME", qx::test::home().c_str(), 1);
    setenv("QX_SAFEKEEP_CHILD_COMPUTER", name.c_str(), 1);
    setenv("QX_SAFEKEEP_CHILD_FD", std::to_string(dup(ready[1])).c_str(), 1);  // without close-on-exec
    execl("/proc/self/exe", "workstation", "--gtest_filter=SafeKeepRemoteChild.ArchivingWorkstation",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(ready[1]);
  char c = 0;
  const ssize_t n = read(ready[0], &c, 1);
  ::close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(n, 1) << "the workstation did not start its archive";
  DWORD count = 0;
  WSTRING_tag t{};
  ASSERT_EQ(manager->EnumContainers(&count, &t), S_OK) << "the server's thread is held";
  EXPECT_EQ(std::u16string(t.pszText ? t.pszText : u""), u"Held\r\n");
  CoTaskMemFree(t.pszText);
  manager.reset();
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
}

}  // namespace
