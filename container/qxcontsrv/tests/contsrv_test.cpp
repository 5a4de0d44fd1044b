// The container server: its service frame (states, checkpoints, systemd's texts), the command
// line, the class object, and the program as a child process with the test's QX_HOME (two
// clients, one over TLS by name; stop by signal; kill -9 and start again; killed mid-session; a
// workstation killed; a second server; a port in use; registration and unregistration; the
// systemd units).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "program.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/paths.h"
#include "qx/registry.h"
#include "qxfw/registry.h"
#include "qx/remote.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxcont/contsvc.h"
#include "qxcont/guids.h"
#include "qxcont/manager.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxdbobj/dbservices.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcontsup/txtstruct.h"
#include "qxcontsrv/contremote.h"
#include "server.h"
#include "serverprocess.h"
#include "serviceframe.h"

namespace qx::contsrv {
namespace {

namespace fs = std::filesystem;
using qx::ComPtr;
using test::ServerProcess;

// ---- the service frame ----

class RecordingFrame final : public ServiceFrame {
 public:
  explicit RecordingFrame(Sink sink) : ServiceFrame("test", kAcceptStop, std::move(sink)) {}
  std::function<StartResult()> startWork = [] { return StartResult{}; };

 protected:
  StartResult onStart() override { return startWork(); }
};

TEST(ContSrvServiceFrame, ALongStartIsPendingWithRisingCheckpointsThenRunsAndStops) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<ServiceStatus> seen;
  RecordingFrame frame([&](const ServiceStatus& s) {
    std::lock_guard g(m);
    seen.push_back(s);
    cv.notify_all();
  });
  frame.setWaitHint(1);
  // The start ends once the fourth checkpoint was reported (a start of several wait hints).
  frame.startWork = [&] {
    std::unique_lock l(m);
    cv.wait(l, [&] { return !seen.empty() && seen.back().checkpoint >= 4; });
    return StartResult{};
  };
  ASSERT_TRUE(frame.start());
  ASSERT_GE(seen.size(), 5u);
  for (size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].state, ServiceState::StartPending);
    EXPECT_EQ(seen[i].checkpoint, i + 1);
    EXPECT_EQ(seen[i].waitHintMs, 1u);
    EXPECT_EQ(seen[i].controlsAccepted, 0u);
  }
  EXPECT_EQ(seen.back().state, ServiceState::Running);
  EXPECT_EQ(seen.back().checkpoint, 0u);
  EXPECT_EQ(seen.back().controlsAccepted, kAcceptStop);  // asked while running: stop only
  EXPECT_EQ(frame.status().controlsAccepted, kAcceptStop);
  frame.stop();
  EXPECT_EQ(seen.back().state, ServiceState::Stopped);
  EXPECT_EQ(seen.back().controlsAccepted, 0u);
}

TEST(ContSrvServiceFrame, AFailedStartStopsWithItsCode) {
  std::vector<ServiceStatus> seen;
  RecordingFrame frame([&](const ServiceStatus& s) { seen.push_back(s); });
  frame.startWork = [] { return StartResult{true, 5}; };
  EXPECT_FALSE(frame.start());
  EXPECT_EQ(seen.back().state, ServiceState::Stopped);
  EXPECT_EQ(seen.back().exitCode, 5u);
  frame.startWork = [] { return StartResult{false, 0x80004005u}; };
  EXPECT_FALSE(frame.start());
  EXPECT_EQ(seen.back().exitCode, kServiceSpecificError);
  EXPECT_EQ(seen.back().specificExitCode, 0x80004005u);
}

// Work that outlasts its timeout: pending reported, false answered, and the work goes on until
// the frame ends, which waits for it (here released from the frame's own destructor).
TEST(ContSrvServiceFrame, WorkPastItsTimeoutIsWaitedForWhenTheFrameEnds) {
  class ReleasingFrame final : public ServiceFrame {
   public:
    explicit ReleasingFrame(std::promise<void>& release) : ServiceFrame("test", kAcceptStop, {}), release_(release) {}
    ~ReleasingFrame() override { release_.set_value(); }

   private:
    std::promise<void>& release_;
  };
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> seen{0};
  {
    ReleasingFrame frame(release);
    frame.setWaitHint(1);
    int kept = 7;  // held by the work, read once it is released
    EXPECT_FALSE(frame.runPending(
        [released, kept, &seen] {
          released.wait();
          seen = kept;
        },
        ServiceState::StopPending, ServiceState::Stopped, 5));
    EXPECT_EQ(frame.status().state, ServiceState::StopPending);
    EXPECT_GE(frame.status().checkpoint, 1u);
    EXPECT_EQ(seen, 0);
  }
  EXPECT_EQ(seen, 7);
}

TEST(ContSrvServiceFrame, OneFrameAProcess) {
  RecordingFrame first({});
  EXPECT_THROW(RecordingFrame second({}), std::logic_error);
}

TEST(ContSrvServiceFrame, SystemdTexts) {
  ServiceStatus s;
  s.state = ServiceState::StartPending;
  s.checkpoint = 3;
  s.waitHintMs = 1000;
  EXPECT_EQ(systemdText(s), "STATUS=starting (checkpoint 3)\nEXTEND_TIMEOUT_USEC=2000000\n");
  s = {};
  s.state = ServiceState::Running;
  EXPECT_EQ(systemdText(s), "READY=1\nSTATUS=running\n");
  s.state = ServiceState::StopPending;
  s.checkpoint = 1;
  s.waitHintMs = 1000;
  EXPECT_EQ(systemdText(s), "STOPPING=1\nSTATUS=stopping (checkpoint 1)\nEXTEND_TIMEOUT_USEC=2000000\n");
  s = {};
  s.state = ServiceState::Stopped;
  s.exitCode = kServiceSpecificError;
  s.specificExitCode = 98;
  EXPECT_EQ(systemdText(s), "STATUS=stopped (error 98)\nERRNO=98\n");
}

// ---- the command line ----

TEST(ContSrvCommandLine, OptionsAreWholeArguments) {
  struct Case {
    std::vector<std::string> args;
    Command command;
    bool application;
  };
  const Case cases[] = {
      {{}, Command::Run, false},
      {{"-service"}, Command::Run, false},
      {{"/asapp"}, Command::Run, true},
      {{"\\asapp"}, Command::Run, true},
      {{"WIN95"}, Command::Run, true},
      {{"Debug0000"}, Command::Run, true},
      {{"/regserver"}, Command::Register, false},
      {{"/regserver", "\\asapp"}, Command::Register, true},
      {{"/unregserver"}, Command::Unregister, false},
      // A switch inside another argument selects nothing: it is an unknown option.
      {{"/opt/asapp/data"}, Command::Usage, false},
      {{"asapp"}, Command::Usage, false},
      {{"/REGSERVER"}, Command::Usage, false},
      {{"--help"}, Command::Usage, false},
  };
  for (const auto& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.command, c.command) << (c.args.empty() ? "" : c.args[0]);
    if (c.command != Command::Usage) {
      EXPECT_EQ(cl.application, c.application) << c.args[0];
    }
  }
  EXPECT_EQ(ParseCommandLine({"Debug0000"}).trace, true);
  EXPECT_EQ(ParseCommandLine({"-service", "--bogus"}).unknown, "--bogus");
}

// ---- with the container manager ----

class ContSrvTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qx::test::registerInstallation();
  }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    qx::remote::registerContainerRemoting();
  }
  void TearDown() override { CoUninitialize(); }

  // The manager of this computer's server program, reached over the local socket.
  static HRESULT LocalManager(ComPtr<IContainerManager>& manager) {
    return CoCreateInstance(CLSID_ContainerServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IContainerManager,
                            manager.put_void());
  }
  static HRESULT Open(IContainerManager* manager, const char16_t* name, ComPtr<IObjectContainer>& c) {
    ComPtr<IContainerManager2> m2;
    HRESULT hr = manager->QueryInterface(IID_IContainerManager2, m2.put_void());
    if (FAILED(hr)) return hr;
    return m2->OpenContainer(name, c.put());
  }
  static std::u16string List(IContainerManager* manager) {
    DWORD count = 0;
    WSTRING_tag names{};
    if (FAILED(manager->EnumContainers(&count, &names)) || !names.pszText) return {};
    std::u16string text = names.pszText;
    CoTaskMemFree(names.pszText);
    return text;
  }
  // The container opens in this process through the container manager itself.
  static HRESULT OpenDirectly(const char16_t* name) {
    ComPtr<IContainerManager> manager;
    HRESULT hr = CoCreateInstance(CLSID_ContainerManager, nullptr, CLSCTX_INPROC_SERVER, IID_IContainerManager,
                                  manager.put_void());
    if (FAILED(hr)) return hr;
    ComPtr<IObjectContainer> c;
    hr = Open(manager.get(), name, c);
    if (SUCCEEDED(hr)) {
      ComPtr<IContainerManager2> m2;
      manager->QueryInterface(IID_IContainerManager2, m2.put_void());
      m2->CloseContainer(c.get());
    }
    return hr;
  }
  static uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }
  // The remoting settings of the installation: the port, the address to listen on and the
  // certificate of this computer, used by the server and by the clients of this process.
  void SetRemoting(uint16_t port) {
    tls_ = qx::test::makeTempDir("tls");
    ASSERT_TRUE(test::makeHostCertificate(tls_, {"localhost", "vm", "runsc"}));
    tovik_win32::TRegKey key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Remoting", KEY_ALL_ACCESS, true);
    ASSERT_TRUE(key.SetDword(u"Port", port));
    ASSERT_TRUE(key.SetString(u"ListenAddress", u"127.0.0.1"));
    ASSERT_TRUE(key.SetString(u"Certificate", qx::toUtf16((tls_ / "host.pem").string()).c_str()));
    ASSERT_TRUE(key.SetString(u"PrivateKey", qx::toUtf16((tls_ / "host.key").string()).c_str()));
    ASSERT_TRUE(key.SetString(u"TrustedCa", qx::toUtf16((tls_ / "ca.pem").string()).c_str()));
  }
  qx::remote::TlsSettings Tls() const { return {tls_ / "host.pem", tls_ / "host.key", tls_ / "ca.pem"}; }
  fs::path tls_;
};

TEST_F(ContSrvTest, TheClassObjectAnswersTheInterfaceAskedFor) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CreateServerFactory(factory.put()), S_OK);
  ComPtr<IContainerManager2> m2;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IContainerManager2, m2.put_void()), S_OK);
  // The pointer is the interface asked for, and its identity is the served object.
  ComPtr<IContainerManager2> again;
  ASSERT_EQ(m2->QueryInterface(IID_IContainerManager2, again.put_void()), S_OK);
  EXPECT_EQ(again.get(), m2.get());
  ComPtr<IContManagerVersionInfo> version;
  ASSERT_EQ(m2->QueryInterface(IID_IContManagerVersionInfo, version.put_void()), S_OK);
  VERSIONINFO_tag v{};
  EXPECT_EQ(version->GetProtocolVersion(&v), S_OK);
  EXPECT_EQ(v.major, 22u);
  EXPECT_EQ(ServedManagerCount(), 1u);
  ComPtr<IUnknown> outer;
  ComPtr<IUnknown> refused;
  ASSERT_EQ(m2->QueryInterface(IID_IUnknown, outer.put_void()), S_OK);
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, refused.put_void()), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, refused.put_void()), E_NOINTERFACE);
  EXPECT_EQ(refused.get(), nullptr);
  outer.reset();
  again.reset();
  version.reset();
  m2.reset();
  EXPECT_EQ(ServedManagerCount(), 0u);
  DisconnectServedManagers();  // returns once the manager let go has ended
}

// A peer holds the class object as a reference of its connection; its unlocks never let go of
// references that are not its locks' (more unlocks than locks used to free the class object
// while it was still registered and exported).
TEST_F(ContSrvTest, AClassObjectUnlockedMoreThanLockedStaysServing) {
  static ComPtr<IClassFactory> registered;  // the registration's reference
  ASSERT_EQ(CreateServerFactory(registered.put()), S_OK);
  auto create = [](REFCLSID clsid, REFIID iid, void** ppv) -> HRESULT {
    if (clsid != CLSID_ContainerServer) return REGDB_E_CLASSNOTREG;
    return registered->QueryInterface(iid, ppv);
  };
  std::unique_ptr<qx::remote::LocalServer> server;
  ASSERT_EQ(qx::remote::LocalServer::start({"contsrv-locks", create, static_cast<uint32_t>(geteuid())}, &server),
            S_OK);
  std::unique_ptr<qx::remote::Connection> connection;
  ASSERT_EQ(qx::remote::Connection::connectLocal(qx::remote::localSocketPath("contsrv-locks"), 30000, &connection),
            S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(connection->createInstance(CLSID_ContainerServer, IID_IClassFactory, factory.put_void()), S_OK);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(factory->LockServer(FALSE), S_OK) << i;
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  ComPtr<IContManagerVersionInfo> version;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IContManagerVersionInfo, version.put_void()), S_OK);
  VERSIONINFO_tag v{};
  EXPECT_EQ(version->GetProtocolVersion(&v), S_OK);
  EXPECT_EQ(v.major, 22u);
  version.reset();
  factory.reset();
  connection.reset();
  server.reset();
  // The registration's reference and the one lock left are all the class object holds.
  EXPECT_EQ(registered->LockServer(FALSE), S_OK);
  EXPECT_EQ(registered.get()->AddRef(), 2u);
  registered.get()->Release();
  registered.reset();
}

TEST_F(ContSrvTest, ServesTwoClientsOneOverTlsByNameAndStopsOnSignal) {
  const uint16_t port = FreePort();
  SetRemoting(port);
  ServerProcess server;
  ASSERT_TRUE(server.start({"-service"}));
  ASSERT_TRUE(server.waitReady()) << server.wait() << " " << server.standardError();
  EXPECT_NE(server.messages().front().find("STATUS=starting (checkpoint 1)"), std::string::npos)
      << server.messages().front();
  {
    // The first client: this computer's server over the local socket.
    ComPtr<IContainerManager> local;
    ASSERT_EQ(LocalManager(local), S_OK);
    ComPtr<IObjectContainer> alpha;
    ASSERT_EQ(local->CreateContainer(u"Alpha", alpha.put()), S_OK);
    ASSERT_TRUE(alpha);
    OBJID root{};
    EXPECT_EQ(alpha->GetRootObject(&root), S_OK);
    ComPtr<IContainerManager2> local2;
    ASSERT_EQ(local->QueryInterface(IID_IContainerManager2, local2.put_void()), S_OK);
    EXPECT_EQ(local2->CloseContainer(alpha.get()), S_OK);
    alpha.reset();
    ASSERT_EQ(Open(local.get(), u"Alpha", alpha), S_OK);
    ComPtr<IContManagerVersionInfo> version;
    ASSERT_EQ(local->QueryInterface(IID_IContManagerVersionInfo, version.put_void()), S_OK);
    VERSIONINFO_tag v{};
    ASSERT_EQ(version->GetProtocolVersion(&v), S_OK);
    EXPECT_EQ((std::vector<DWORD>{v.major, v.minor, v.release}), (std::vector<DWORD>{22, 0, 0}));
    ComPtr<IObjectContainer> none;
    EXPECT_EQ(Open(local.get(), u"Missing", none), QX_E_CONTAINER_MISSING);

    // The second client: "localhost" by name, over TLS; the same server holds the same containers.
    std::unique_ptr<qx::remote::Connection> connection;
    ASSERT_EQ(qx::remote::Connection::connectTls("localhost", port, "localhost", Tls(), 30000, &connection), S_OK);
    std::string identity;
    ASSERT_EQ(connection->whoAmI(&identity), S_OK);
    EXPECT_EQ(identity, "cert:localhost");
    ComPtr<IContainerManager> remote;
    ASSERT_EQ(connection->createInstance(CLSID_ContainerServer, IID_IContainerManager, remote.put_void()), S_OK);
    ComPtr<IObjectContainer> alphaAgain;
    EXPECT_EQ(Open(remote.get(), u"Alpha", alphaAgain), S_OK);
    ComPtr<IObjectContainer> beta;
    ASSERT_EQ(remote->CreateContainer(u"Beta", beta.put()), S_OK);
    EXPECT_EQ(List(local.get()), u"Alpha\r\nBeta\r\n");
    // Both clients still hold their containers when the server is stopped.
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(), 0) << server.standardError();
  }
  EXPECT_TRUE(server.waitFor("STOPPING=1"));
  EXPECT_TRUE(server.waitFor("STATUS=stopped"));
  EXPECT_FALSE(fs::exists(PidFilePath()));
  // The containers were closed: they open here, through the container manager itself.
  EXPECT_EQ(OpenDirectly(u"Alpha"), S_OK);
  EXPECT_EQ(OpenDirectly(u"Beta"), S_OK);
}

TEST_F(ContSrvTest, KilledWithAContainerOpenItStartsAgainAndTheContainerOpens) {
  ServerProcess server;
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.waitReady()) << server.standardError();
  {
    ComPtr<IContainerManager> manager;
    ASSERT_EQ(LocalManager(manager), S_OK);
    ComPtr<IObjectContainer> gamma;
    ASSERT_EQ(manager->CreateContainer(u"Gamma", gamma.put()), S_OK);
    server.signal(SIGKILL);
    EXPECT_EQ(server.wait(), 128 + SIGKILL);
  }
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.waitReady()) << server.wait() << " " << server.standardError();
  {
    ComPtr<IContainerManager> manager;
    ASSERT_EQ(LocalManager(manager), S_OK);
    ComPtr<IObjectContainer> gamma;
    EXPECT_EQ(Open(manager.get(), u"Gamma", gamma), S_OK);
    EXPECT_EQ(List(manager.get()), u"Gamma\r\n");
  }
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
}

// The objects a client's sink was told were created. The server's container reports a creation
// after the call that made it, on the connection's thread.
class CreatedSink final : public qx::ComObject<CreatedSink, IObjectContainerEventHandler> {
 public:
  HRESULT OnContainerNotify(const OBJINFO_tag* info, DWORD count, const DWORD* codes) override {
    std::lock_guard lock(mutex_);
    for (DWORD i = 0; i < count; ++i)
      if (codes[i] == qx::kContainerEventCreated && info && info->aObjectId && i < info->nCount)
        created_.push_back(info->aObjectId[i]);
    changed_.notify_all();
    return S_OK;
  }
  std::vector<OBJID> waitCreated() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !created_.empty(); });
    return created_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<OBJID> created_;
};

// What the tree editor asks of a container it opened on another computer: its reference data
// (a global object) and a table of it, the root and the root's children.
TEST_F(ContSrvTest, AContainerOpenedOverTlsGivesItsReferenceTablesAndItsRoots) {
  const uint16_t port = FreePort();
  SetRemoting(port);
  ServerProcess server;
  ASSERT_TRUE(server.start({"-service"}));
  ASSERT_TRUE(server.waitReady()) << server.wait() << " " << server.standardError();
  {
    std::unique_ptr<qx::remote::Connection> connection;
    ASSERT_EQ(qx::remote::Connection::connectTls("localhost", port, "localhost", Tls(), 30000, &connection), S_OK);
    ComPtr<IContainerManager> remote;
    ASSERT_EQ(connection->createInstance(CLSID_ContainerServer, IID_IContainerManager, remote.put_void()), S_OK);
    ComPtr<IObjectContainer> made;
    ASSERT_EQ(remote->CreateContainer(u"Delta", made.put()), S_OK);
    // The new container's roots and global objects, as the logon makes them.
    OBJID root{};
    ASSERT_EQ(made->GetRootObject(&root), S_OK);
    ComPtr<IObjectInterface> rootObject;
    ASSERT_EQ(made->OpenObject(&root, nullptr, IID_IObjectInterface, rootObject.put_void(), 0), S_OK);
    ComPtr<IQXMinimizeContainer> minimize;
    ASSERT_EQ(rootObject->GetObjectInterface(CLSID_QXMinimizeContainer, IID_IQXMinimizeContainer,
                                             minimize.put_void()),
              S_OK);
    ASSERT_EQ(minimize->Minimize(), S_OK);
    ComPtr<IObjectContainerGlobals> globals;
    ASSERT_EQ(made->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), S_OK);
    ComPtr<IQueryRefData> refData;
    EXPECT_EQ(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void()), S_OK);
    ASSERT_TRUE(refData);
    ComPtr<IUnknown> table;
    // A table is a value object: its copy is made here by its library, loaded for the purpose.
    EXPECT_EQ(refData->QueryRefData(0x419, 1, nullptr, REFDATA_DIRECTION_TYPES, table.put_void()), S_OK);
    EXPECT_TRUE(table);
    OBJINFO_tag children{};
    EXPECT_EQ(made->EnumChildren(&root, F_OBJINFO_OBJID | F_OBJINFO_CLSID, &children), S_OK);
    EXPECT_GE(children.nCount, 2u);
    // The tree's loading: the object's own row and its children's, with classes.
    OBJINFO_tag own{};
    ASSERT_EQ(made->GetObjectsInfo(&root, 1, 0x9C7, &own), S_OK);
    ASSERT_EQ(own.nCount, 1u);
    GUID rootClass{};
    ASSERT_EQ(made->GetObjectClass(&root, &rootClass), S_OK);
    ASSERT_TRUE(own.aClassId);
    EXPECT_EQ(own.aClassId[0], rootClass);
    qx::freeObjInfo(&own);
    // A plant made under the plants root reaches the client's sink, as the tree learns of what it
    // creates.
    OBJID plants = INVALID_OBJID;
    for (DWORD i = 0; i < children.nCount; ++i)
      if (children.aClassId[i] == CLSID_PlantRootNode) plants = children.aObjectId[i];
    ASSERT_TRUE(qx::isValidObjid(plants));
    auto sink = qx::makeObject<CreatedSink>();
    ComPtr<IObjectContainerEventSource> events;
    ASSERT_EQ(made->QueryInterface(IID_IObjectContainerEventSource, events.put_void()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(events->Advise(sink.get(), qx::kContainerEventCreated | F_OBJINFO_OBJID | F_OBJINFO_CLSID, nullptr,
                             FALSE, 0, &cookie),
              S_OK);
    OBJID plant{};
    ASSERT_EQ(made->CreateObject(&plants, u"Plant 1", &CLSID_PlantNode, INVALID_GUID, &plant), S_OK);
    EXPECT_EQ(sink->waitCreated(), std::vector<OBJID>{plant});
    EXPECT_EQ(events->Unadvise(cookie), S_OK);
    qx::freeObjInfo(&children);
    // The container's services the tree editor and the logon call: its mode, operations, update.
    ComPtr<IContainerMode> mode;
    ASSERT_EQ(made->QueryInterface(IID_IContainerMode, mode.put_void()), S_OK);
    DWORD m = 0xFFFFFFFF;
    EXPECT_EQ(mode->getMode(&m), S_OK);
    EXPECT_NE(m, 0xFFFFFFFFu);
    ComPtr<IObjectContainerOpMgr> operations;
    EXPECT_EQ(made->QueryInterface(IID_IObjectContainerOpMgr, operations.put_void()), S_OK);
    ComPtr<IQXUpdateContainer> update;
    EXPECT_EQ(made->QueryInterface(IID_IQXUpdateContainer, update.put_void()), S_OK);
  }
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0) << server.standardError();
}

// Two workstations, one over the local socket and one by name over TLS, each calling its
// container from a thread of its own (as the tree's loading does), when the server dies.
TEST_F(ContSrvTest, KilledMidSessionEveryWorkstationReportsTheLostConnectionWithinTheTimeout) {
  const uint16_t port = FreePort();
  SetRemoting(port);
  ServerProcess server;
  ASSERT_TRUE(server.start({"-service"}));
  ASSERT_TRUE(server.waitReady()) << server.wait() << " " << server.standardError();
  ComPtr<IContainerManager> local;
  ASSERT_EQ(LocalManager(local), S_OK);
  ComPtr<IObjectContainer> delta;
  ASSERT_EQ(local->CreateContainer(u"Delta", delta.put()), S_OK);
  std::unique_ptr<qx::remote::Connection> connection;
  ASSERT_EQ(qx::remote::Connection::connectTls("localhost", port, "localhost", Tls(), 30000, &connection), S_OK);
  ComPtr<IContainerManager> remote;
  ASSERT_EQ(connection->createInstance(CLSID_ContainerServer, IID_IContainerManager, remote.put_void()), S_OK);
  ComPtr<IObjectContainer> deltaAgain;
  ASSERT_EQ(Open(remote.get(), u"Delta", deltaAgain), S_OK);

  struct Workstation {
    IContainerManager* manager;
    IObjectContainer* container;
    std::atomic<int> answered{0};
    std::atomic<bool> done{false};
    HRESULT lost = S_OK;
    HRESULT listed = S_OK;
  };
  Workstation stations[2] = {{local.get(), delta.get()}, {remote.get(), deltaAgain.get()}};
  std::vector<std::thread> threads;
  for (auto& w : stations) {
    threads.emplace_back([&w] {
      OBJID root{};
      HRESULT hr;
      while (SUCCEEDED(hr = w.container->GetRootObject(&root))) ++w.answered;
      w.lost = hr;
      DWORD count = 0;
      WSTRING_tag names{};
      w.listed = w.manager->EnumContainers(&count, &names);
      if (SUCCEEDED(w.listed)) CoTaskMemFree(names.pszText);
      w.done = true;
    });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((stations[0].answered < 20 || stations[1].answered < 20) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  server.signal(SIGKILL);
  EXPECT_EQ(server.wait(), 128 + SIGKILL);
  // Within the remote layer's time-out (30 s) and some slack, never hanging.
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(35);
  while ((!stations[0].done || !stations[1].done) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!stations[0].done || !stations[1].done) {
    ADD_FAILURE() << "a workstation's call did not end";
    std::abort();  // the threads hang in a call: nothing to join
  }
  for (auto& t : threads) t.join();
  for (const auto& w : stations) {
    EXPECT_GE(w.answered.load(), 20);
    EXPECT_EQ(w.lost, RPC_E_DISCONNECTED);
    EXPECT_EQ(w.listed, RPC_E_DISCONNECTED);
  }
}

// A workstation program: this binary run with the ContSrvWorkstation.Child filter. Through the
// server it opens "Epsilon" and creates "Zeta", follows Epsilon's changes with a sink of its own,
// holds Epsilon's root object and its operation token, writes its ready byte, and waits to be
// killed.
class IdleSink final : public qx::ComObject<IdleSink, IObjectContainerEventHandler> {
 public:
  HRESULT OnContainerNotify(const OBJINFO_tag*, DWORD, const DWORD*) override { return S_OK; }
};

class IdleDataHandler final : public qx::ComObject<IdleDataHandler, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD, IUnknown*) override { return S_OK; }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
};

TEST(ContSrvWorkstation, Child) {
  const char* home = std::getenv("QX_CONTSRV_WORKSTATION_HOME");
  if (!home) GTEST_SKIP() << "runs as a child of the ContSrvTest tests";
  setenv("QX_HOME", home, 1);
  const int readyFd = std::atoi(std::getenv("QX_CONTSRV_WORKSTATION_FD"));
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  qx::remote::registerContainerRemoting();
  ComPtr<IContainerManager> manager;
  ASSERT_EQ(CoCreateInstance(CLSID_ContainerServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IContainerManager,
                             manager.put_void()),
            S_OK);
  ComPtr<IContainerManager2> m2;
  ASSERT_EQ(manager->QueryInterface(IID_IContainerManager2, m2.put_void()), S_OK);
  ComPtr<IObjectContainer> epsilon, zeta;
  ASSERT_EQ(m2->OpenContainer(u"Epsilon", epsilon.put()), S_OK);
  ASSERT_EQ(manager->CreateContainer(u"Zeta", zeta.put()), S_OK);
  ComPtr<IObjectContainerEventSource> events;
  ASSERT_EQ(epsilon->QueryInterface(IID_IObjectContainerEventSource, events.put_void()), S_OK);
  auto sink = qx::makeObject<IdleSink>();
  DWORD cookie = 0;
  ASSERT_EQ(events->Advise(sink.get(), 0xFFFFFFFFu, nullptr, TRUE, 0, &cookie), S_OK);
  OBJID root{};
  ASSERT_EQ(epsilon->GetRootObject(&root), S_OK);
  ComPtr<IUnknown> rootObject;
  ASSERT_EQ(epsilon->OpenObject(&root, nullptr, IID_IUnknown, rootObject.put_void(), 0), S_OK);
  // An import of data files is running: the container's operation token is taken.
  ComPtr<IObjectContainerOpMgr> operations;
  ASSERT_EQ(epsilon->QueryInterface(IID_IObjectContainerOpMgr, operations.put_void()), S_OK);
  BSTR name = SysAllocString(u"Importing inspection data"), current = nullptr;
  ASSERT_EQ(operations->BeginOperation(name, 1, &current), S_OK);
  SysFreeString(name);
  ASSERT_EQ(write(readyFd, "R", 1), 1);
  while (true) pause();
}

// Starts the workstation program; its pid once it is ready (-1 when it died first).
pid_t StartWorkstation() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QX_CONTSRV_WORKSTATION_HOME", qx::test::home().c_str(), 1);
    const int fd = dup(ready[1]);  // without close-on-exec
    setenv("QX_CONTSRV_WORKSTATION_FD", std::to_string(fd).c_str(), 1);
    execl("/proc/self/exe", "workstation", "--gtest_filter=ContSrvWorkstation.Child", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(ready[1]);
  char c = 0;
  const ssize_t n = read(ready[0], &c, 1);  // 0 (end of file) when the child died before it was ready
  ::close(ready[0]);
  if (n == 1) return pid;
  int status = 0;
  waitpid(pid, &status, 0);
  return -1;
}

// A workstation killed while it holds containers, an object, an event subscription and the
// operation token of a container another workstation holds open: the server lets go of
// everything it held, and another workstation opens the container and works
// on it at once (its changes reach no dead sink; it subscribes to the container's data events).
TEST_F(ContSrvTest, AKilledWorkstationIsLetGoAndAnotherOpensItsContainerAtOnce) {
  ServerProcess server;
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.waitReady()) << server.standardError();
  ComPtr<IContainerManager> manager;
  ASSERT_EQ(LocalManager(manager), S_OK);
  {
    ComPtr<IObjectContainer> epsilon;
    ASSERT_EQ(manager->CreateContainer(u"Epsilon", epsilon.put()), S_OK);
    ComPtr<IContainerManager2> m2;
    ASSERT_EQ(manager->QueryInterface(IID_IContainerManager2, m2.put_void()), S_OK);
    ASSERT_EQ(m2->CloseContainer(epsilon.get()), S_OK);
  }
  const pid_t workstation = StartWorkstation();
  ASSERT_GT(workstation, 0) << "the workstation did not start";
  EXPECT_EQ(manager->DeleteContainer(u"Zeta"), QX_E_CONTAINER_OPEN) << "the workstation holds it";
  // Epsilon stays open here while the workstation dies, its operation token taken.
  ComPtr<IObjectContainer> epsilon;
  ASSERT_EQ(Open(manager.get(), u"Epsilon", epsilon), S_OK);
  ComPtr<IObjectContainerOpMgr> operations;
  ASSERT_EQ(epsilon->QueryInterface(IID_IObjectContainerOpMgr, operations.put_void()), S_OK);
  BSTR current = nullptr;
  EXPECT_EQ(operations->BeginOperation(nullptr, 1, &current), E_PENDING);
  ASSERT_NE(current, nullptr) << "the running operation's name comes with E_PENDING";
  EXPECT_EQ(std::u16string(current), u"Importing inspection data");
  SysFreeString(current);
  kill(workstation, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(workstation, &status, 0), workstation);

  OBJID root{}, plant{};
  ASSERT_EQ(epsilon->GetRootObject(&root), S_OK);
  EXPECT_EQ(epsilon->CreateObject(&root, u"Plant 1", &CLSID_PlantNode, INVALID_GUID, &plant), S_OK);
  // It follows the container's data events through the proxies of qxpl_proxyst (loaded by
  // interface through the registry), its own sink served here.
  ComPtr<IEventSource> dataEvents;
  ASSERT_EQ(epsilon->QueryInterface(IID_IEventSource, dataEvents.put_void()), S_OK);
  auto handler = qx::makeObject<IdleDataHandler>();
  DWORD cookie = 0;
  ASSERT_EQ(dataEvents->Advise(handler.get(), &cookie, 0, nullptr), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(dataEvents->Unadvise(cookie), S_OK);
  EXPECT_EQ(dataEvents->Unadvise(cookie), E_FAIL) << "given back once";
  dataEvents.reset();
  // The server drops the connection as soon as the kernel has closed it; a few calls at most.
  HRESULT hr = S_OK;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((hr = manager->DeleteContainer(u"Zeta")) == QX_E_CONTAINER_OPEN && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(hr, S_OK) << "the dead workstation's container was given back";
  // So was the token of its operation, which no one would have ended (taken here without asking
  // for the name of a running one).
  EXPECT_EQ(operations->BeginOperation(nullptr, 1, nullptr), S_OK);
  EXPECT_EQ(operations->EndOperation(1), S_OK);
  operations.reset();
  epsilon.reset();
  manager.reset();
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0) << server.standardError();
}

TEST_F(ContSrvTest, ASecondServerExitsTellingWhy) {
  ServerProcess first;
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(first.waitReady());
  std::string err;
  EXPECT_EQ(test::runServerProgram({"/asapp"}, &err), 1);
  EXPECT_NE(err.find("another QX SERVER is running (pid " + std::to_string(first.pid()) + ")"), std::string::npos)
      << err;
  ComPtr<IContainerManager> manager;
  EXPECT_EQ(LocalManager(manager), S_OK);  // the first one serves on
  manager.reset();
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

TEST_F(ContSrvTest, ARunFolderOfAnotherAccountIsAClearFailure) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a folder that another account owns";
  const fs::path run = qx::test::home() / "run";
  fs::create_directories(run);
  ASSERT_EQ(chown(run.c_str(), 65534, 65534), 0);
  ServerProcess server;
  ASSERT_TRUE(server.start());
  EXPECT_EQ(server.wait(), 1);
  EXPECT_NE(
      server.standardError().find("the run folder " + run.string() + " cannot be made or is not this account's own"),
      std::string::npos)
      << server.standardError();
  EXPECT_FALSE(server.waitFor("READY=1", 0));
  EXPECT_FALSE(fs::exists(run / "qxcontsrv.pid"));
  EXPECT_FALSE(fs::exists(run / (qx::remote::classServerName(CLSID_ContainerServer) + ".sock")));
}

TEST_F(ContSrvTest, APortInUseIsAClearFailureWithNothingLeftRunning) {
  int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);
  SetRemoting(port);
  ServerProcess server;
  ASSERT_TRUE(server.start());
  EXPECT_EQ(server.wait(), 3);
  ::close(busy);
  EXPECT_NE(server.standardError().find("cannot listen on 127.0.0.1 port " + std::to_string(port)), std::string::npos)
      << server.standardError();
  EXPECT_FALSE(server.waitFor("READY=1", 0));
  EXPECT_FALSE(fs::exists(PidFilePath()));
  std::unique_ptr<qx::remote::Connection> c;
  EXPECT_EQ(qx::remote::Connection::connectLocal(
                qx::remote::localSocketPath(qx::remote::classServerName(CLSID_ContainerServer)), 1000, &c),
            RPC_E_DISCONNECTED);
}

TEST_F(ContSrvTest, APrivateKeyOpenToOtherAccountsIsAClearFailureWithNothingServed) {
  SetRemoting(FreePort());
  fs::permissions(tls_ / "host.key", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ServerProcess server;
  ASSERT_TRUE(server.start());
  EXPECT_EQ(server.wait(), 3);
  const std::string told = "the private key " + (tls_ / "host.key").string() + " or the trusted authority " +
                           (tls_ / "ca.pem").string() + " of the remoting settings is open to other accounts";
  EXPECT_NE(server.standardError().find(told), std::string::npos)
      << server.standardError();
  EXPECT_FALSE(server.waitFor("READY=1", 0));
  std::unique_ptr<qx::remote::Connection> c;
  EXPECT_EQ(qx::remote::Connection::connectLocal(
                qx::remote::localSocketPath(qx::remote::classServerName(CLSID_ContainerServer)), 1000, &c),
            RPC_E_DISCONNECTED);
}

TEST_F(ContSrvTest, AnUnknownOptionPrintsTheUsage) {
  std::string err;
  EXPECT_EQ(test::runServerProgram({"-service", "--bogus"}, &err), 2);
  EXPECT_NE(err.find("unknown option '--bogus'"), std::string::npos) << err;
  EXPECT_NE(err.find("usage: qxcontsrv"), std::string::npos) << err;
}

TEST_F(ContSrvTest, RegistrationAndUnregistrationKeys) {
  const std::u16string id = qx::guidToString(CLSID_ContainerServer);
  const std::u16string program = qx::toUtf16(fs::canonical(qx::test::programPath("qxcontsrv")).string());
  ASSERT_EQ(test::runServerProgram({"/regserver"}), 0);
  EXPECT_EQ(qx::test::readClassesString(u"CLSID\\" + id), u"QX SERVER");
  EXPECT_EQ(qx::test::readClassesString(u"CLSID\\" + id, u"AppID"), id);
  EXPECT_FALSE(qx::test::hasClassesKey(u"CLSID\\" + id + u"\\LocalServer32"));  // the service is not started by a command
  EXPECT_EQ(qx::test::readClassesString(u"AppID\\" + id), u"QX SERVER");
  EXPECT_EQ(qx::test::readClassesString(u"AppID\\" + id, u"LocalService"), u"qxcontsrv");
  EXPECT_EQ(qx::test::readClassesString(u"AppID\\" + id, u"ServiceParameters"), u"-service");
  EXPECT_EQ(qx::test::readClassesString(u"AppID\\qxcontsrv", u"AppID"), id);
  // No machine-wide security setting is written.
  HKEY ole = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Ole", 0, KEY_READ, &ole), ERROR_SUCCESS);
  EXPECT_EQ(qx::test::readClassesString(u"AppID\\" + id, u"AccessPermission"), u"<missing>");

  ASSERT_EQ(test::runServerProgram({"/regserver", "/asapp"}), 0);
  EXPECT_EQ(qx::test::readClassesString(u"CLSID\\" + id + u"\\LocalServer32"), u"\"" + program + u"\" \\asapp");
  EXPECT_EQ(qx::test::readClassesString(u"CLSID\\" + id + u"\\LocalServer32", u"ThreadingModel"), u"Both");

  // A running server is stopped through its pid file, then the keys go.
  ServerProcess running;
  ASSERT_TRUE(running.start({"/asapp"}));
  ASSERT_TRUE(running.waitReady()) << running.standardError();
  EXPECT_EQ(test::runServerProgram({"/unregserver"}), 0);
  EXPECT_EQ(running.wait(), 0);
  EXPECT_FALSE(qx::test::hasClassesKey(u"CLSID\\" + id));
  EXPECT_FALSE(qx::test::hasClassesKey(u"AppID\\" + id));
  EXPECT_FALSE(qx::test::hasClassesKey(u"AppID\\qxcontsrv"));
}

TEST_F(ContSrvTest, RegisteredAsALocalServerTheFirstClientStartsItAndUnregistrationStopsIt) {
  ASSERT_EQ(test::runServerProgram({"/regserver", "/asapp"}), 0);
  {
    ComPtr<IContainerManager> manager;
    ASSERT_EQ(LocalManager(manager), S_OK);
    ComPtr<IObjectContainer> delta;
    ASSERT_EQ(manager->CreateContainer(u"Delta", delta.put()), S_OK);
  }
  ASSERT_TRUE(fs::exists(PidFilePath()));
  EXPECT_EQ(test::runServerProgram({"/unregserver"}), 0);
  EXPECT_FALSE(fs::exists(PidFilePath()));
  std::unique_ptr<qx::remote::Connection> c;
  EXPECT_EQ(qx::remote::Connection::connectLocal(
                qx::remote::localSocketPath(qx::remote::classServerName(CLSID_ContainerServer)), 1000, &c),
            RPC_E_DISCONNECTED);
  EXPECT_EQ(OpenDirectly(u"Delta"), S_OK);
}

// The start command names the program whatever its folder is called (blanks and quotes held).
TEST_F(ContSrvTest, TheFirstClientStartsAProgramInAFolderWithBlanksAndQuotes) {
  const fs::path dir = qx::test::makeTempDir("inst") / "QX \"Suite\" 2";
  fs::create_directories(dir);
  const fs::path program = dir / "qxcontsrv";
  fs::create_symlink(fs::canonical(qx::test::programPath("qxcontsrv")), program);
  ASSERT_EQ(RegisterServer(program.string(), true), 0);
  {
    ComPtr<IContainerManager> manager;
    EXPECT_EQ(LocalManager(manager), S_OK);
  }
  EXPECT_EQ(test::runServerProgram({"/unregserver"}), 0);
}

TEST_F(ContSrvTest, TheTrayIconComesFromTheResourceLibrary) {
  const QImage image = TrayIconImage();
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(16, 16));
}

TEST(ContSrvUnits, TheUnitFilesPassSystemdAnalyze) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze here";
  for (const char* kind : {"user", "system"}) {
    const fs::path unit = fs::path(QX_CONTSRV_UNIT_DIR) / kind / "qxcontsrv.service";
    ASSERT_TRUE(fs::exists(unit)) << unit;
    const std::string out = (qx::test::makeTempDir("unit") / "verify.txt").string();
    // The user manager's checks need a runtime folder of the user.
    const fs::path runtime = qx::test::makeTempDir("xdg");
    const std::string command = std::string("XDG_RUNTIME_DIR='") + runtime.string() + "' systemd-analyze verify " +
                                (std::string(kind) == "user" ? "--user " : "") + "'" + unit.string() + "' >'" + out +
                                "' 2>&1";
    const int rc = std::system(command.c_str());
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(rc, 0) << kind << ": " << text;
  }
}

}  // namespace
}  // namespace qx::contsrv
