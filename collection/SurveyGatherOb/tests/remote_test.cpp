// The manager's peers through the remoting layer. A client handler in another process: its events
// arrive there, and once its process is killed the manager drops it and frees the client slot. A
// driver factory of another computer: its drivers' progress and failures reach the manager.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "surveygatherob_fixture.h"
#include "qx/remote.h"

namespace sgob::test {
namespace {

constexpr char kServerName[] = "sgob-handler";
// The class of the child's handler (known only to this test).
constexpr CLSID kHandlerClsid = {0x5D1C7E20, 0x4B8A, 0x4F0E, {0x9A, 0x31, 0x6E, 0x2B, 0x90, 0x44, 0xC1, 0x7D}};

// The child's handler: one byte on the pipe for each event.
class PipeHandler final : public qx::ComObject<PipeHandler, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown*) override {
    const char c = static_cast<char>('0' + type);
    return write(fd, &c, 1) == 1 ? S_OK : E_FAIL;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  int fd = -1;
};

int g_eventsFd = -1;

void loadProxies() {
  for (const char* lib : {"qxpl_proxyst", "SurveyGatherObPS", "ZeltOnlineDev_41xPS"})
    dlopen(qx::test::componentPath(lib).c_str(), RTLD_NOW);
}

// The configuration driver of a monitor on another computer: each exchange takes 30 ms and
// leaves the read pending until the last, which fails with ZELTDEV_E_FAILURE. Its progress moves
// with the exchanges unless `still`.
class RemoteConfigDriver final : public qx::ComObject<RemoteConfigDriver, IZeltDev_RequestData> {
 public:
  static constexpr LONG kExchanges = 40;
  HRESULT Initialize(IZeltDev_Converter*, IUnknown*, LONG* value) override {
    *value = 0;
    exchanges = 0;
    return S_OK;
  }
  HRESULT Finalize() override { return S_OK; }
  HRESULT RequestData(LONG, LONG, LONG* count) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (exchanges == hangAt) {
      std::unique_lock l(lock);
      hung = true;
      changed.notify_all();
      changed.wait(l, [this] { return !hung; });
    }
    *count = 1;
    return ++exchanges < kExchanges ? E_PENDING : ZELTDEV_E_FAILURE;
  }
  HRESULT GetData(REFIID, void** out) override {
    *out = nullptr;
    ComPtr<IIntScalar> p;
    HRESULT hr = CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IIntScalar, p.put_void());
    if (FAILED(hr)) return hr;
    p->SetValue(still ? 10u : static_cast<ULONG>(exchanges.load()));
    *out = static_cast<IUnknown*>(p.detach());
    return E_PENDING;
  }
  HRESULT GetDataObject(REFIID riid, void** out) override {
    if (!stats) {
      HRESULT hr = CoCreateInstance(CLSID_CZeltDev_DrvStatistics_Impl, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IZeltDev_DrvStatistics, stats.put_void());
      if (FAILED(hr)) return hr;
    }
    return stats->QueryInterface(riid, out);
  }
  std::atomic<LONG> exchanges{0};
  bool still = false;
  LONG hangAt = -1;  // the exchange that answers only once released
  std::mutex lock;
  std::condition_variable changed;
  bool hung = false;
  ComPtr<IZeltDev_DrvStatistics> stats;
};

class RemoteDriverFactory final : public qx::ComObject<RemoteDriverFactory, IZeltDev_DriverFactory> {
 public:
  HRESULT Initialize(IUnknown*, ULONG, ULONG, ULONG) override { return S_OK; }
  HRESULT Finalize() override { return S_OK; }
  HRESULT getDriver(LONG type, IZeltDev_RequestData** driver) override {
    *driver = nullptr;
    if (type != ZELTDEV_REQUEST_CONFIG) return E_NOTIMPL;
    return config->QueryInterface(IID_IZeltDev_RequestData, reinterpret_cast<void**>(driver));
  }
  HRESULT Reserved() override { return E_NOTIMPL; }
  ComPtr<RemoteConfigDriver> config = qx::makeObject<RemoteConfigDriver>();
};

// Starts this program as the child; answers its pid once it serves (or -1).
pid_t startChild(int* holdFd, int* eventsFd) {
  int ready[2], hold[2], events[2];
  if (pipe(ready) != 0 || pipe(hold) != 0 || pipe(events) != 0) return -1;
  for (int fd : {ready[0], hold[1], events[0]}) fcntl(fd, F_SETFD, FD_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("SGOB_CHILD_HOME", qx::test::home().c_str(), 1);
    setenv("SGOB_CHILD_FDS", (std::to_string(ready[1]) + " " + std::to_string(hold[0]) + " " +
                              std::to_string(events[1]))
                                 .c_str(),
           1);
    execl("/proc/self/exe", "child", "--gtest_filter=ManagerChild.Handler", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int fd : {ready[1], hold[0], events[1]}) ::close(fd);
  char c = 0;
  const ssize_t n = read(ready[0], &c, 1);
  ::close(ready[0]);
  *holdFd = hold[1];
  *eventsFd = events[0];
  if (n != 1) {
    int status;
    waitpid(pid, &status, 0);
    return -1;
  }
  return pid;
}

// Reads at least `n` event bytes (bounded).
std::string readEvents(int fd, size_t n) {
  std::string got;
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    char buf[256];
    const ssize_t k = read(fd, buf, sizeof buf);
    if (k <= 0) break;
    got.append(buf, static_cast<size_t>(k));
  }
  return got;
}

}  // namespace

TEST(ManagerChild, Handler) {
  const char* home = std::getenv("SGOB_CHILD_HOME");
  if (!home) GTEST_SKIP() << "runs as a child of the RemoteHandler test";
  setenv("QX_HOME", home, 1);
  int readyFd = -1, holdFd = -1;
  sscanf(std::getenv("SGOB_CHILD_FDS"), "%d %d %d", &readyFd, &holdFd, &g_eventsFd);
  loadProxies();
  // The data objects travel by value: their libraries put them on the value-object list.
  for (const char* lib : {"ZeltValueObjects", "ZeltOnlineDev_DO", "SurveyGatherDO"})
    dlopen(qx::test::componentPath(lib).c_str(), RTLD_NOW);
  std::unique_ptr<qx::remote::LocalServer> server;
  auto create = [](REFCLSID clsid, REFIID iid, void** ppv) -> HRESULT {
    if (clsid != kHandlerClsid) return REGDB_E_CLASSNOTREG;
    auto h = qx::makeObject<PipeHandler>();
    h->fd = g_eventsFd;
    return h->QueryInterface(iid, ppv);
  };
  ASSERT_EQ(qx::remote::LocalServer::start({kServerName, create, static_cast<uint32_t>(geteuid())}, &server), S_OK);
  ASSERT_EQ(write(readyFd, "R", 1), 1);
  char c;
  while (read(holdFd, &c, 1) > 0) {
  }
}

using RemoteHandler = ManagerFixture;

TEST_F(RemoteHandler, EventsReachAnotherProcessAndAKilledOneIsDropped) {
  loadProxies();
  int holdFd = -1, eventsFd = -1;
  const pid_t child = startChild(&holdFd, &eventsFd);
  ASSERT_GT(child, 0) << "the handler's process did not start";
  std::unique_ptr<qx::remote::Connection> conn;
  ASSERT_EQ(qx::remote::Connection::connectLocal(qx::remote::localSocketPath(kServerName), 20000, &conn), S_OK);
  ComPtr<IEventHandler> remote;
  ASSERT_EQ(conn->createInstance(kHandlerClsid, IID_IEventHandler, remote.put_void()), S_OK);

  auto c = start(quick(), 1033, 200, false);
  auto es = mgr.query<ISurveyGather_EventSource>();
  ASSERT_EQ(es->Advise(SURVEYGATHER_HANDLER_SERVER, server.get()), S_OK);
  ASSERT_EQ(es->Advise(SURVEYGATHER_HANDLER_CLIENT, remote.get()), S_OK);
  remote = nullptr;
  ASSERT_EQ(c->Connect(), S_OK);
  ASSERT_TRUE(server->waitResults(1));
  EXPECT_EQ(server->lastResult().kind, SURVEYGATHER_EVENT_SUCCESS) << qx::toUtf8(server->lastResult().text);
  // Progress, 100 %, the configuration, the success, then polled data, in the other process.
  std::string got = readEvents(eventsFd, 5);
  const size_t cfg = got.find('1');
  ASSERT_NE(cfg, std::string::npos) << got;
  got += readEvents(eventsFd, cfg + 3 - std::min(got.size(), cfg + 3));
  ASSERT_GE(got.size(), cfg + 3) << got;
  EXPECT_EQ(got[0], '3');
  EXPECT_EQ(got[cfg + 1], '3') << "the success after the configuration";
  EXPECT_EQ(got[cfg + 2], '2') << "then the polled data";

  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ::close(holdFd);
  ::close(eventsFd);
  // The next delivery fails as disconnected: the handler is dropped and the connection ends.
  ASSERT_TRUE(server->waitKind(SURVEYGATHER_EVENT_FATAL));
  EXPECT_EQ(state(), EN_COMPONENT_STATE_INITIALIZED);
  EXPECT_EQ(es->Advise(SURVEYGATHER_HANDLER_CLIENT, client.get()), S_OK);
  connect(c.get());
  EXPECT_EQ(client->lastResult().kind, SURVEYGATHER_EVENT_SUCCESS) << qx::toUtf8(client->lastResult().text);
}

TEST_F(RemoteHandler, AHandlerWhoseProcessStopsIsLetGoWithoutWaitingForTheCall) {
  loadProxies();
  int holdFd = -1, eventsFd = -1;
  const pid_t child = startChild(&holdFd, &eventsFd);
  ASSERT_GT(child, 0) << "the handler's process did not start";
  // Calls to it would wait a minute for an answer.
  std::unique_ptr<qx::remote::Connection> conn;
  ASSERT_EQ(qx::remote::Connection::connectLocal(qx::remote::localSocketPath(kServerName), 60000, &conn), S_OK);
  ComPtr<IEventHandler> remote;
  ASSERT_EQ(conn->createInstance(kHandlerClsid, IID_IEventHandler, remote.put_void()), S_OK);
  auto c = start(quick(), 1033, 200, false);
  auto es = mgr.query<ISurveyGather_EventSource>();
  ASSERT_EQ(es->Advise(SURVEYGATHER_HANDLER_SERVER, server.get()), S_OK);
  ASSERT_EQ(es->Advise(SURVEYGATHER_HANDLER_CLIENT, remote.get()), S_OK);
  remote = nullptr;
  ASSERT_EQ(c->Connect(), S_OK);
  ASSERT_TRUE(server->waitResults(1));
  ASSERT_GE(readEvents(eventsFd, 5).size(), 5u);

  // Stopped, the process answers nothing: the clock task's events keep a call to it outstanding
  // (the task itself ends, its events to the client queued).
  ASSERT_EQ(kill(child, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(c->SetupTime(), S_OK);
  ASSERT_TRUE(server->waitResults(2));
  // Removing the handler cancels the call it waits in.
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(es->Unadvise(SURVEYGATHER_HANDLER_CLIENT), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30)) << "the call was not cancelled";
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  ::close(holdFd);
  ::close(eventsFd);
}

TEST_F(RemoteHandler, APeerAdvisesAndCommandsThroughTheProxies) {
  loadProxies();
  auto c = start(quick(), 1033, 200, false);
  ASSERT_EQ(mgr.query<ISurveyGather_EventSource>()->Advise(SURVEYGATHER_HANDLER_SERVER, server.get()), S_OK);
  // The manager served to peers of this user, and reached as such a peer.
  IUnknown* served = mgr.get();
  std::unique_ptr<qx::remote::LocalServer> host;
  auto create = [served](REFCLSID clsid, REFIID iid, void** ppv) -> HRESULT {
    return clsid == CLSID_CSurveyGatherOb_Impl ? served->QueryInterface(iid, ppv) : REGDB_E_CLASSNOTREG;
  };
  ASSERT_EQ(qx::remote::LocalServer::start({"sgob-manager", create, static_cast<uint32_t>(geteuid())}, &host), S_OK);
  std::unique_ptr<qx::remote::Connection> conn;
  ASSERT_EQ(qx::remote::Connection::connectLocal(qx::remote::localSocketPath("sgob-manager"), 20000, &conn), S_OK);
  ComPtr<ISurveyGather_EventSource> es;
  ASSERT_EQ(conn->createInstance(CLSID_CSurveyGatherOb_Impl, IID_ISurveyGather_EventSource, es.put_void()), S_OK);
  ASSERT_NE(static_cast<void*>(es.get()), static_cast<void*>(mgr.query<ISurveyGather_EventSource>().get()))
      << "a proxy";
  EXPECT_EQ(es->Advise(7, client.get()), SURVEYGATHEROB_E_MISUSE);
  ASSERT_EQ(es->Advise(SURVEYGATHER_HANDLER_CLIENT, client.get()), S_OK);
  ComPtr<ISurveyGather_Control2> remote;
  ASSERT_EQ(es->QueryInterface(IID_ISurveyGather_Control2, remote.put_void()), S_OK);
  run([&] { return remote->Connect(); });
  EXPECT_EQ(client->lastResult().kind, SURVEYGATHER_EVENT_SUCCESS);
  EXPECT_EQ(remote->Cancel(), S_FALSE);
  // The server's own calls are served whoever holds the slot; the peer's too, since it holds it.
  EXPECT_EQ(c->Disconnect(), S_OK);
  run([&] { return remote->Connect(); });
  EXPECT_EQ(remote->Disconnect(), S_OK);
  EXPECT_EQ(es->Unadvise(SURVEYGATHER_HANDLER_CLIENT), S_OK);
  remote = nullptr;
  es = nullptr;
  conn.reset();
  host.reset();
}

// Serves the factory as a computer of its own would (a local socket) and connects to it with
// the given call time-out: proxy becomes the factory's proxy.
void serveFactory(RemoteDriverFactory* factory, uint32_t timeoutMs, std::unique_ptr<qx::remote::LocalServer>* host,
                  std::unique_ptr<qx::remote::Connection>* conn, ComPtr<IUnknown>& proxy) {
  IUnknown* served = static_cast<IZeltDev_DriverFactory*>(factory);
  auto create = [served](REFCLSID, REFIID iid, void** ppv) { return served->QueryInterface(iid, ppv); };
  ASSERT_EQ(qx::remote::LocalServer::start({"sgob-factory", create, static_cast<uint32_t>(geteuid())}, host), S_OK);
  ASSERT_EQ(qx::remote::Connection::connectLocal(qx::remote::localSocketPath("sgob-factory"), timeoutMs, conn), S_OK);
  proxy = nullptr;
  ASSERT_EQ((*conn)->createInstance(CLSID_ZeltDev_411_DriverFactory_Impl, IID_IZeltDev_DriverFactory,
                                    proxy.put_void()),
            S_OK);
}

// A monitor on another computer whose configuration read takes longer than the stall bound: its
// progress reaches the manager through the proxies, so the read runs to the driver's own end; a
// progress that stands still ends it with "No device connection" before that.
TEST_F(RemoteHandler, AFactoryOfAnotherComputerGivesTheProgressOfItsLongReads) {
  loadProxies();
  for (bool still : {false, true}) {
    auto factory = qx::makeObject<RemoteDriverFactory>();
    factory->config->still = still;
    std::unique_ptr<qx::remote::LocalServer> host;
    std::unique_ptr<qx::remote::Connection> conn;
    ASSERT_NO_FATAL_FAILURE(serveFactory(factory.get(), 20000, &host, &conn, remoteFactory));
    client->clear();
    server->clear();
    ManagerSettings s = quick();
    s.stallMs = 300;
    auto c = start(s);
    connect(c.get());
    const Received last = client->lastResult();
    EXPECT_EQ(last.kind, SURVEYGATHER_EVENT_FATAL) << still;
    size_t values = 0;
    for (const Received& e : client->events())
      if (e.type == SURVEYGATHER_EVENT_STATE && e.value != ~0u && e.value < 100) ++values;
    EXPECT_GT(values, 0u) << "the driver's progress reached the client";
    if (still) {
      EXPECT_EQ(last.text, u"No device connection\r\n\rError code: 0xEE000003\r\n");
      EXPECT_LT(factory->config->exchanges.load(), RemoteConfigDriver::kExchanges) << "ended by the stall bound";
    } else {
      EXPECT_NE(last.text.find(u"0xEE090011"), std::u16string::npos) << qx::toUtf8(last.text);
      EXPECT_EQ(factory->config->exchanges.load(), RemoteConfigDriver::kExchanges);
    }
    mgr.query<ISurveyGather_Mgr>()->Finalize();
    mgr = nullptr;
    remoteFactory = nullptr;
    conn.reset();
    host.reset();
  }
}

// The factory's computer stops answering in the middle of a read: each call to it ends with the
// connection's time-out, so a cancel returns and the read ends with that failure.
TEST_F(RemoteHandler, ACancelWhileTheFactorysComputerIsSilentEndsTheReadWithTheTimeOut) {
  loadProxies();
  auto factory = qx::makeObject<RemoteDriverFactory>();
  factory->config->hangAt = 5;
  std::unique_ptr<qx::remote::LocalServer> host;
  std::unique_ptr<qx::remote::Connection> conn;
  ASSERT_NO_FATAL_FAILURE(serveFactory(factory.get(), 500, &host, &conn, remoteFactory));
  auto c = start();
  ASSERT_EQ(c->Connect(), S_OK);
  {
    std::unique_lock l(factory->config->lock);
    ASSERT_TRUE(factory->config->changed.wait_for(l, kLimit, [&] { return factory->config->hung; }));
  }
  EXPECT_EQ(c->Cancel(), S_OK);
  ASSERT_TRUE(client->waitResults(1));
  const Received last = client->lastResult();
  EXPECT_EQ(last.kind, SURVEYGATHER_EVENT_FATAL);
  EXPECT_NE(last.text.find(u"0x8001011F"), std::u16string::npos) << qx::toUtf8(last.text);
  EXPECT_EQ(state(), EN_COMPONENT_STATE_INITIALIZED);
  {
    std::lock_guard l(factory->config->lock);
    factory->config->hung = false;
  }
  factory->config->changed.notify_all();
  mgr.query<ISurveyGather_Mgr>()->Finalize();
  mgr = nullptr;
  remoteFactory = nullptr;
  conn.reset();
  host.reset();
}

}  // namespace sgob::test
