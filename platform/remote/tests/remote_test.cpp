// Remote calls: the argument blob, dispatch, and real server processes over a local socket.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "calc.h"
#include "qx/remote.h"
#include "qx/com.h"
#include "qx/marshal.h"
#include "qx/paths.h"
#include "qx/registry.h"
#include "qx/comptr.h"
#include "qx/storage.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/hostnames.h"

using qx::remote::Connection;
using qx::remote::LocalServer;
using qx::remote::RemoteObject;
using qx::remote::WireReader;
using qx::remote::WireWriter;

namespace {

constexpr uint32_t kRemoteTestTimeoutMs = 20000;
constexpr const char* kCalcServerName = "calc-test";

// ---- proxies of the test interfaces --------------------------------------------------------

HRESULT proxyAdd(RemoteObject& o, LONG a, LONG b, LONG* sum) {
  WireWriter w;
  w.i32(a);
  w.i32(b);
  std::vector<uint8_t> r;
  HRESULT hr = o.call(IID_ICalcT, 0, w, &r);
  if (FAILED(hr)) return hr;
  WireReader rd(r.data(), r.size());
  int32_t s;
  if (!rd.i32(&s) || !rd.finished()) return RPC_E_INVALID_DATA;
  *sum = s;
  return hr;
}

HRESULT proxySum(RemoteObject& o, const std::vector<float>& values, double* total) {
  WireWriter w;
  w.floats(values.data(), static_cast<uint32_t>(values.size()));
  std::vector<uint8_t> r;
  HRESULT hr = o.call(IID_ICalcT, 1, w, &r);
  if (FAILED(hr)) return hr;
  WireReader rd(r.data(), r.size());
  if (!rd.f64(total) || !rd.finished()) return RPC_E_INVALID_DATA;
  return hr;
}

HRESULT proxyU32(RemoteObject& o, REFIID iid, uint16_t slot, ULONG* value) {
  std::vector<uint8_t> r;
  HRESULT hr = o.call(iid, slot, WireWriter(), &r);
  if (FAILED(hr)) return hr;
  WireReader rd(r.data(), r.size());
  uint32_t v;
  if (!rd.u32(&v) || !rd.finished()) return RPC_E_INVALID_DATA;
  *value = v;
  return hr;
}

HRESULT createCalc(REFCLSID clsid, REFIID iid, void** ppv) {
  if (clsid != CLSID_CalcT) return REGDB_E_CLASSNOTREG;
  auto* calc = new CalcObject;
  HRESULT hr = calc->QueryInterface(iid, ppv);
  static_cast<ICalcT*>(calc)->Release();
  return hr;
}

// A server program: this binary run with the RemoteChild.Server filter. It serves until the
// parent closes the hold pipe or kills it.
struct ServerProcess {
  pid_t pid = -1;
  int holdFd = -1;
  ~ServerProcess() { stop(); }
  void stop() {
    if (holdFd >= 0) ::close(holdFd), holdFd = -1;
    if (pid > 0) {
      int status;
      waitpid(pid, &status, 0);
      pid = -1;
    }
  }
};

// Starts this binary as a child running `test`; answers once the child wrote its ready byte.
pid_t startChild(const std::string& test, int* holdFd) {
  int ready[2], hold[2];
  if (pipe(ready) != 0 || pipe(hold) != 0) return -1;
  fcntl(ready[0], F_SETFD, FD_CLOEXEC);
  fcntl(hold[1], F_SETFD, FD_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QX_REMOTE_PARENT_HOME", qx::test::home().c_str(), 1);
    setenv("QX_REMOTE_READY_FD", std::to_string(ready[1]).c_str(), 1);
    setenv("QX_REMOTE_HOLD_FD", std::to_string(hold[0]).c_str(), 1);
    std::string filter = "--gtest_filter=RemoteChild." + test;
    execl("/proc/self/exe", "child", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c = 0;
  ssize_t n = read(ready[0], &c, 1);  // EOF (0) if the child died before it was ready
  ::close(ready[0]);
  *holdFd = hold[1];
  if (n != 1) {
    ::close(hold[1]);
    *holdFd = -1;
    int status;
    waitpid(pid, &status, 0);
    return -1;
  }
  return pid;
}

bool inRemoteChild(int* readyFd, int* holdFd) {
  const char* home = std::getenv("QX_REMOTE_PARENT_HOME");
  if (!home) return false;
  setenv("QX_HOME", home, 1);
  *readyFd = std::atoi(std::getenv("QX_REMOTE_READY_FD"));
  *holdFd = std::atoi(std::getenv("QX_REMOTE_HOLD_FD"));
  return true;
}

void blockUntilEof(int fd) {
  char c;
  while (read(fd, &c, 1) > 0) {
  }
}

LocalServer* gCalcServer = nullptr;

}  // namespace

// ---- the argument blob ---------------------------------------------------------------------

TEST(RemoteWire, SixtyFourBitValuesAreEightBytesLowHalfFirst) {
  WireWriter w;
  w.i64(-2);
  w.u64(0x0102030405060708ull);
  const std::vector<uint8_t> expected = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(w.data(), expected);
  WireReader r(expected.data(), expected.size());
  int64_t a = 0;
  uint64_t b = 0;
  ASSERT_TRUE(r.i64(&a) && r.u64(&b));
  EXPECT_TRUE(r.finished());
  EXPECT_EQ(a, -2);
  EXPECT_EQ(b, 0x0102030405060708ull);
  WireReader shortOne(expected.data(), 7);
  EXPECT_FALSE(shortOne.i64(&a));
}

TEST(RemoteWire, WriterLayoutIsLittleEndianWithoutPadding) {
  WireWriter w;
  w.u16(0x0102);
  w.u32(0x03040506);
  w.i32(-2);
  w.f64(1.0);
  w.guid(IID_ICalcT);
  const float one = 1.0f;
  w.floats(&one, 1);
  w.f32(-2.0f);
  w.text(u"hi", 2);
  w.text(nullptr, 0);
  const std::vector<uint8_t> expected = {
      0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0xFE, 0xFF, 0xFF, 0xFF,              // u16, u32, i32
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,                          // f64 1.0
      0x01, 0x1A, 0x0C, 0x5E, 0x3C, 0x2B, 0x5E, 0x4D,                          // GUID
      0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6,                          //
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F,                          // [1.0f]
      0x00, 0x00, 0x00, 0xC0,                                                  // f32 -2.0
      0x02, 0x00, 0x00, 0x00, 0x68, 0x00, 0x69, 0x00,                          // text "hi"
      0xFF, 0xFF, 0xFF, 0xFF};                                                 // null text
  EXPECT_EQ(w.data(), expected);

  WireReader r(expected.data(), expected.size());
  uint16_t a;
  uint32_t b;
  int32_t c;
  double d;
  GUID g;
  std::vector<float> f;
  float single = 0;
  std::u16string text, none = u"x";
  bool textNull = true, noneNull = false;
  ASSERT_TRUE(r.u16(&a) && r.u32(&b) && r.i32(&c) && r.f64(&d) && r.guid(&g) && r.floats(&f) && r.f32(&single) &&
              r.text(&text, &textNull) && r.text(&none, &noneNull));
  EXPECT_TRUE(r.finished());
  EXPECT_EQ(a, 0x0102);
  EXPECT_EQ(b, 0x03040506u);
  EXPECT_EQ(c, -2);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(g, IID_ICalcT);
  EXPECT_EQ(f, std::vector<float>{1.0f});
  EXPECT_EQ(single, -2.0f);
  EXPECT_EQ(text, u"hi");
  EXPECT_FALSE(textNull);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(noneNull);
}

TEST(RemoteWire, ReaderRefusesShortDataAndCountsBeyondTheRest) {
  const uint8_t three[] = {1, 2, 3};
  WireReader shortRead(three, sizeof three);
  uint32_t v;
  EXPECT_FALSE(shortRead.u32(&v));
  uint16_t s;
  EXPECT_FALSE(shortRead.u16(&s)) << "every read fails after the first failure";

  // A count of 0xFFFFFFFF floats with 4 bytes behind it: refused before allocating.
  const uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  WireReader hugeRead(huge, sizeof huge);
  std::vector<float> f;
  EXPECT_FALSE(hugeRead.floats(&f));
  EXPECT_TRUE(f.empty());
  // A text of 0xFFFFFFFE units with 4 bytes behind it: refused before allocating.
  const uint8_t longText[] = {0xFE, 0xFF, 0xFF, 0xFF, 0x41, 0, 0x42, 0};
  WireReader textRead(longText, sizeof longText);
  std::u16string t;
  bool isNull = false;
  EXPECT_FALSE(textRead.text(&t, &isNull));
  EXPECT_TRUE(t.empty());

  WireReader trailing(three, sizeof three);
  EXPECT_TRUE(trailing.u16(&s));
  EXPECT_FALSE(trailing.finished()) << "an unread byte makes the arguments malformed";
}

TEST(RemoteWire, FloatArraysAreReadInPlaceWhenAlignedAndCopiedOtherwise) {
  const float values[3] = {1.5f, -2.0f, 3.25f};
  WireWriter w;
  w.floats(values, 3);
  // The same blob at an aligned and at an unaligned address.
  alignas(8) uint8_t buf[32] = {};
  for (size_t at : {size_t{0}, size_t{1}}) {
    std::memcpy(buf + at, w.data().data(), w.data().size());
    WireReader r(buf + at, w.data().size());
    const float* data = nullptr;
    uint32_t count = 0;
    std::vector<float> storage;
    ASSERT_TRUE(r.floats(&data, &count, &storage)) << at;
    EXPECT_TRUE(r.finished());
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(std::vector<float>(data, data + count), std::vector<float>(values, values + 3));
    EXPECT_EQ(storage.empty(), at == 0) << "read in place only when aligned";
  }
  const uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  WireReader r(huge, sizeof huge);
  const float* data = nullptr;
  uint32_t count = 0;
  std::vector<float> storage;
  EXPECT_FALSE(r.floats(&data, &count, &storage));
  EXPECT_TRUE(storage.empty());
}

TEST(RemoteWire, GeneratedStubsReadRecordsFieldByFieldInDeclarationOrder) {
  registerCalcStubs();
  auto* calc = new CalcObject;
  WireWriter args;
  for (int32_t id : {5, 1}) {  // in, then the in-out record
    args.i32(id);                       // sample.id
    args.f32(1.5f);                     // sample.xy[0]
    args.f32(id == 5 ? 2.0f : 10.0f);   // sample.xy[1]
    args.guid(id == 5 ? IID_ICalcT : GUID_NULL);  // sample.tag
    args.f64(id == 5 ? 3.0 : 0.5);      // weight
  }
  WireWriter out;
  ASSERT_EQ(qx::remote::dispatchCall(static_cast<ICalcT*>(calc), IID_IMiscT, 4, args.data().data(), args.data().size(),
                                     out),
            S_OK);
  WireWriter expected;
  expected.i32(6);
  expected.f32(3.0f);
  expected.f32(12.0f);
  expected.guid(IID_ICalcT);
  expected.f64(1.5);
  EXPECT_EQ(out.data(), expected.data());

  WireWriter o;
  EXPECT_EQ(qx::remote::dispatchCall(static_cast<ICalcT*>(calc), IID_IMiscT, 4, args.data().data(),
                                     args.data().size() - 1, o),
            RPC_E_INVALID_DATA)
      << "a record cut short";
  static_cast<ICalcT*>(calc)->Release();
}

TEST(RemoteWire, OutArgumentsTravelWithTheFailureCodesTheirMethodGivesThemWith) {
  registerCalcStubs();
  auto* calc = new CalcObject;
  struct Case {
    int32_t step;
    HRESULT expected;
    std::vector<uint8_t> reply;
  } cases[] = {
      // E_PENDING: the value, then the text "busy".
      {42, E_PENDING, {0x2A, 0, 0, 0, 4, 0, 0, 0, 'b', 0, 'u', 0, 's', 0, 'y', 0}},
      // Success: the value, then the null text.
      {100, S_OK, {0x64, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      // Any other failure: the code alone.
      {-5, E_FAIL, {}},
  };
  for (const Case& c : cases) {
    WireWriter args;
    args.i32(c.step);
    WireWriter out;
    EXPECT_EQ(qx::remote::dispatchCall(static_cast<ICalcT*>(calc), IID_IMisc2T, 7, args.data().data(),
                                       args.data().size(), out),
              c.expected)
        << c.step;
    EXPECT_EQ(out.data(), c.reply) << c.step;
  }
  static_cast<ICalcT*>(calc)->Release();
}

TEST(RemoteWire, DispatchRefusesUnknownInterfacesSlotsAndMalformedArguments) {
  registerCalcStubs();
  auto* calc = new CalcObject;
  IUnknown* unk = static_cast<ICalcT*>(calc);
  WireWriter args;
  args.i32(40);
  args.i32(2);
  WireWriter out;
  ASSERT_EQ(qx::remote::dispatchCall(unk, IID_ICalcT, 0, args.data().data(), args.data().size(), out), S_OK);
  EXPECT_EQ(out.data(), (std::vector<uint8_t>{42, 0, 0, 0}));

  struct Case {
    GUID iid;
    uint16_t slot;
    size_t argBytes;
    HRESULT expected;
  } cases[] = {
      {IID_IMarshal, 0, 8, E_NOINTERFACE},                 // no stub registered
      {IID_ICalcT, 7, 8, qx::remote::kRpcProcNumOutOfRange},
      {IID_ICalcT, 0, 7, RPC_E_INVALID_DATA},              // cut short
      {IID_ICalcT, 2, 1, RPC_E_INVALID_DATA},              // bytes left over
  };
  for (const auto& c : cases) {
    WireWriter o;
    EXPECT_EQ(qx::remote::dispatchCall(unk, c.iid, c.slot, args.data().data(), c.argBytes, o), c.expected)
        << "slot " << c.slot << " bytes " << c.argBytes;
  }
  qx::remote::unregisterStub(IID_IWhoT);
  WireWriter o;
  EXPECT_EQ(qx::remote::dispatchCall(unk, IID_IWhoT, 0, nullptr, 0, o), E_NOINTERFACE);
  static_cast<ICalcT*>(calc)->Release();
}

// ---- server program bodies -----------------------------------------------------------------

TEST(RemoteChild, Server) {
  int readyFd, holdFd;
  if (!inRemoteChild(&readyFd, &holdFd)) GTEST_SKIP() << "runs as a child of the Remote tests";
  registerCalcStubs();
  // The value class is known here but on the allow-list only when the parent asks for it.
  registerValueClass(std::getenv("QX_REMOTE_ALLOW_VALUES") != nullptr);
  std::unique_ptr<LocalServer> server;
  ASSERT_EQ(LocalServer::start({kCalcServerName, createCalc, static_cast<uint32_t>(geteuid())}, &server), S_OK);
  gCalcServer = server.get();
  gCalcLiveObjects = [] { return static_cast<ULONG>(gCalcServer->liveObjectCount()); };
  ASSERT_EQ(write(readyFd, "R", 1), 1);
  blockUntilEof(holdFd);
}

// Holds three objects, then waits to be killed.
TEST(RemoteChild, Client) {
  int readyFd, holdFd;
  if (!inRemoteChild(&readyFd, &holdFd)) GTEST_SKIP() << "runs as a child of the Remote tests";
  std::unique_ptr<Connection> c;
  ASSERT_EQ(Connection::connectLocal(qx::remote::localSocketPath(kCalcServerName), kRemoteTestTimeoutMs, &c), S_OK);
  std::vector<std::unique_ptr<RemoteObject>> held(3);
  for (auto& o : held) {
    ASSERT_EQ(c->createInstance(CLSID_CalcT, IID_ICalcT, &o), S_OK);
    LONG sum = 0;
    ASSERT_EQ(proxyAdd(*o, 1, 1, &sum), S_OK);
  }
  ASSERT_EQ(write(readyFd, "R", 1), 1);
  blockUntilEof(holdFd);
}

// ---- two processes -------------------------------------------------------------------------

class RemoteProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    registerCalcStubs();
    server_.pid = startChild("Server", &server_.holdFd);
    ASSERT_GT(server_.pid, 0) << "server program did not start";
    ASSERT_EQ(Connection::connectLocal(qx::remote::localSocketPath(kCalcServerName), kRemoteTestTimeoutMs, &conn_),
              S_OK);
  }
  ULONG liveObjects(RemoteObject& o) {
    ULONG n = 0;
    EXPECT_EQ(proxyU32(o, IID_ICalcT, 2, &n), S_OK);
    return n;
  }
  ServerProcess server_;
  std::unique_ptr<Connection> conn_;
};

TEST_F(RemoteProcesses, CallsThroughSeveralInterfacesWithScalarsAndArrays) {
  std::unique_ptr<RemoteObject> calc;
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_ICalcT, &calc), S_OK);
  LONG sum = 0;
  EXPECT_EQ(proxyAdd(*calc, 40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);

  std::vector<float> values(1000000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 4);
  double total = 0;
  EXPECT_EQ(proxySum(*calc, values, &total), S_OK);
  EXPECT_EQ(total, 1500000.0);
  EXPECT_EQ(proxySum(*calc, {}, &total), S_FALSE) << "a success code other than S_OK reaches the caller";

  // The same object through its second interface; the server sees the caller's uid.
  ULONG uid = 0;
  EXPECT_EQ(proxyU32(*calc, IID_IWhoT, 0, &uid), S_OK);
  EXPECT_EQ(uid, geteuid());
  std::string identity;
  EXPECT_EQ(conn_->whoAmI(&identity), S_OK);
  EXPECT_EQ(identity, "uid:" + std::to_string(geteuid()));

  // Refusals travel back as results; the connection stays usable.
  std::vector<uint8_t> r;
  EXPECT_EQ(calc->call(IID_IWhoT, 9, WireWriter(), &r), qx::remote::kRpcProcNumOutOfRange);
  EXPECT_EQ(calc->call(IID_IMarshal, 0, WireWriter(), &r), E_NOINTERFACE);
  WireWriter cut;
  cut.i32(1);
  EXPECT_EQ(calc->call(IID_ICalcT, 0, cut, &r), RPC_E_INVALID_DATA);
  std::unique_ptr<RemoteObject> none;
  EXPECT_EQ(conn_->createInstance(IID_ICalcT, IID_ICalcT, &none), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(proxyAdd(*calc, 1, 2, &sum), S_OK);
  EXPECT_EQ(sum, 3);
}

TEST_F(RemoteProcesses, TheErrorObjectOfAFailedCallReachesTheCaller) {
  std::unique_ptr<RemoteObject> calc;
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_ICalcT, &calc), S_OK);
  std::vector<uint8_t> r;
  ASSERT_EQ(calc->call(IID_ICalcT, 3, WireWriter(), &r), DISP_E_OVERFLOW);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  ASSERT_NE(info, nullptr);
  BSTR source = nullptr, description = nullptr;
  DWORD context = 0;
  info->GetSource(&source);
  info->GetDescription(&description);
  info->GetHelpContext(&context);
  EXPECT_EQ(std::u16string(source), u"Calc");
  EXPECT_EQ(std::u16string(description), u"the calculation failed");
  EXPECT_EQ(context, 7u);
  SysFreeString(source);
  SysFreeString(description);
  info->Release();

  // A failure without an error object leaves the thread without one (no stale object).
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(calc->call(IID_ICalcT, 9, WireWriter(), &r), qx::remote::kRpcProcNumOutOfRange);
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
}

TEST_F(RemoteProcesses, ReleasingAndKillingAClientReleasesItsObjects) {
  std::unique_ptr<RemoteObject> calc;
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_ICalcT, &calc), S_OK);
  {
    std::unique_ptr<RemoteObject> extra;
    ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_IWhoT, &extra), S_OK);
    EXPECT_EQ(liveObjects(*calc), 2u);
  }
  EXPECT_EQ(liveObjects(*calc), 1u) << "a released proxy releases the server's object";

  int clientHold = -1;
  pid_t client = startChild("Client", &clientHold);
  ASSERT_GT(client, 0);
  EXPECT_EQ(liveObjects(*calc), 4u);
  kill(client, SIGKILL);
  int status;
  waitpid(client, &status, 0);
  ::close(clientHold);
  // The server notices the closed connection on its own; ask until it has (bounded).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  ULONG n = 0;
  while ((n = liveObjects(*calc)) != 1 && std::chrono::steady_clock::now() < deadline) {
  }
  EXPECT_EQ(n, 1u);
}

TEST_F(RemoteProcesses, AKilledServerGivesDisconnectedWithoutHanging) {
  std::unique_ptr<RemoteObject> calc;
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_ICalcT, &calc), S_OK);
  kill(server_.pid, SIGKILL);
  server_.stop();
  LONG sum = 0;
  EXPECT_EQ(proxyAdd(*calc, 1, 2, &sum), RPC_E_DISCONNECTED);
  std::unique_ptr<RemoteObject> again;
  EXPECT_EQ(conn_->createInstance(CLSID_CalcT, IID_ICalcT, &again), RPC_E_DISCONNECTED);
}

// ---- proxies, interface pointers and callbacks --------------------------------------------

namespace {

// A client's event sink; answers n * 10 and, when given a calculator, calls it from inside the
// callback (a call into the server while the server's call to this sink is in progress).
class CountingSink final : public ISinkT {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_ISinkT) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<ISinkT*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    ULONG r = --refs;
    if (r == 0) delete this;
    return r;
  }
  HRESULT OnEvent(LONG n, LONG* reply) override {
    ++events;
    caller = qx::remote::callerIdentity();
    if (calc) {
      LONG s = 0;
      HRESULT hr = calc->Add(n, 100, &s);
      if (FAILED(hr)) return hr;
      nestedTotal += s;
    }
    *reply = n * 10;
    return S_OK;
  }
  std::atomic<ULONG> refs{1};
  int events = 0;
  LONG nestedTotal = 0;
  std::string caller;
  ICalcT* calc = nullptr;
};

IUnknown* identityOf(IUnknown* p) {
  IUnknown* u = nullptr;
  if (p && SUCCEEDED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u)))) u->Release();
  return u;
}

}  // namespace

TEST_F(RemoteProcesses, GeneratedProxiesCarryInOutValuesGuidsAndInterfacesTypedByAnIid) {
  IMiscT* misc = nullptr;
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_IMiscT, reinterpret_cast<void**>(&misc)), S_OK);
  LONG a = -7;
  USHORT b = 65535;
  EXPECT_EQ(misc->Swap(&a, &b), S_OK);
  EXPECT_EQ(a, 65535);
  EXPECT_EQ(b, static_cast<USHORT>(-7));

  GUID next{};
  double half = 0;
  EXPECT_EQ(misc->Next(IID_ICalcT, 5.0, &next, &half), S_OK);
  GUID expected = IID_ICalcT;
  ++expected.Data1;
  EXPECT_EQ(next, expected);
  EXPECT_EQ(half, 2.5);

  // An out-parameter typed by the IID argument comes back as a proxy of the same object.
  ICalcT* calc = nullptr;
  ASSERT_EQ(misc->Self(IID_ICalcT, reinterpret_cast<void**>(&calc)), S_OK);
  ASSERT_NE(calc, nullptr);
  LONG sum = 0;
  EXPECT_EQ(calc->Add(1, 2, &sum), S_OK);
  EXPECT_EQ(sum, 3);
  EXPECT_EQ(identityOf(calc), identityOf(misc)) << "a reference arriving again is the proxy already held";
  WeightedT in{{2, {0.5f, 1.0f}, IID_IWhoT}, 4.0};
  WeightedAliasT acc{{40, {1.0f, 1.0f}, GUID_NULL}, 0.25};
  EXPECT_EQ(misc->Accumulate(&in, &acc), S_OK);
  EXPECT_EQ(acc.sample.id, 42);
  EXPECT_EQ(acc.sample.xy[0], 1.5f);
  EXPECT_EQ(acc.sample.xy[1], 2.0f);
  EXPECT_EQ(acc.sample.tag, IID_IWhoT);
  EXPECT_EQ(acc.weight, 1.0);
  EXPECT_EQ(misc->Accumulate(nullptr, &acc), E_POINTER);

  // Texts: a BSTR with an embedded zero, a null text kept apart from an empty one.
  BSTR suffix = SysAllocStringLen(u"!\0?", 3);
  BSTR text = nullptr;
  EXPECT_EQ(misc->Greet(u"plant", suffix, &text), S_OK);
  EXPECT_EQ(std::u16string(text, SysStringLen(text)), std::u16string(u"hello plant!\0?", 14));
  SysFreeString(text);
  EXPECT_EQ(misc->Greet(nullptr, nullptr, &text), S_FALSE);
  EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"hello ");
  SysFreeString(text);
  EXPECT_EQ(misc->Greet(u"", nullptr, &text), S_OK) << "an empty name is not a null one";
  SysFreeString(text);
  SysFreeString(suffix);

  // A derived interface: the base's methods keep their slots, its own follow.
  IMisc2T* misc2 = nullptr;
  ASSERT_EQ(misc->QueryInterface(IID_IMisc2T, reinterpret_cast<void**>(&misc2)), S_OK);
  LONG twice = 0;
  EXPECT_EQ(misc2->Twice(21, &twice), S_OK);
  EXPECT_EQ(twice, 42);
  LONG done = 0;
  BSTR note = nullptr;
  EXPECT_EQ(misc2->Progress(42, &done, &note), E_PENDING);
  EXPECT_EQ(done, 42) << "the value given with E_PENDING";
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(std::u16string(note), u"busy");
  SysFreeString(note);
  note = reinterpret_cast<BSTR>(1);
  done = 0;
  EXPECT_EQ(misc2->Progress(-5, &done, &note), E_FAIL);
  EXPECT_EQ(done, 0) << "another failure gives no values";
  EXPECT_EQ(note, nullptr);
  a = 3;
  b = 4;
  EXPECT_EQ(misc2->Swap(&a, &b), S_OK);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 3);
  IMisc2T* again = nullptr;
  EXPECT_EQ(calc->QueryInterface(IID_IMisc2T, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, misc2) << "one identity: the interface proxy of the same object";
  if (again) again->Release();
  misc2->Release();

  // A dual interface: its own methods remote, IDispatch's answered by the proxy.
  IDualT* dual = nullptr;
  ASSERT_EQ(misc->QueryInterface(IID_IDualT, reinterpret_cast<void**>(&dual)), S_OK);
  BYTE doubled = 0;
  EXPECT_EQ(dual->Double(100, &doubled), S_OK);
  EXPECT_EQ(doubled, 200);
  EXPECT_EQ(dual->Double(200, &doubled), E_INVALIDARG);
  LPWSTR name = nullptr;
  ASSERT_EQ(dual->Name(&name), S_OK);
  EXPECT_EQ(std::u16string(name), u"calc");
  CoTaskMemFree(name);
  UINT infos = 7;
  EXPECT_EQ(dual->GetTypeInfoCount(&infos), S_OK);
  EXPECT_EQ(infos, 0u);
  EXPECT_EQ(dual->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
  dual->Release();

  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(misc->Self(IID_IErrorInfo, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr) << "a failed call clears the out-pointer";
  EXPECT_EQ(misc->Swap(nullptr, &b), E_POINTER);
  calc->Release();
  misc->Release();
}

TEST_F(RemoteProcesses, ADisconnectedObjectAnswersObjectNotConnected) {
  IMiscT* misc = nullptr;
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_IMiscT, reinterpret_cast<void**>(&misc)), S_OK);
  ICalcT* probe = nullptr;
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_ICalcT, reinterpret_cast<void**>(&probe)), S_OK);
  ULONG live = 0;
  EXPECT_EQ(probe->LiveObjects(&live), S_OK);
  EXPECT_EQ(live, 2u);

  // The server disconnects its object: it lets it go, and the proxy's calls and new questions
  // are answered CO_E_OBJNOTCONNECTED.
  EXPECT_EQ(misc->Disconnect(), S_OK);
  LONG a = 1;
  USHORT b = 2;
  EXPECT_EQ(misc->Swap(&a, &b), CO_E_OBJNOTCONNECTED);
  void* none = nullptr;
  EXPECT_EQ(misc->QueryInterface(IID_IHubT, &none), CO_E_OBJNOTCONNECTED);
  EXPECT_EQ(probe->LiveObjects(&live), S_OK);
  EXPECT_EQ(live, 1u) << "the server released the object";
  misc->Release();

  // The same for an object of this process that the server holds: its calls to a disconnected
  // event sink fail, and the sink has lost the server's reference.
  IHubT* hub = nullptr;
  ASSERT_EQ(probe->QueryInterface(IID_IHubT, reinterpret_cast<void**>(&hub)), S_OK);
  auto* sink = new CountingSink;
  ASSERT_EQ(hub->Advise(sink), S_OK);
  EXPECT_EQ(sink->refs.load(), 2u);
  EXPECT_EQ(CoDisconnectObject(sink, 0), S_OK);
  EXPECT_EQ(sink->refs.load(), 1u);
  LONG reply = 0;
  EXPECT_EQ(hub->Fire(1, &reply), CO_E_OBJNOTCONNECTED);
  EXPECT_EQ(sink->events, 0);

  // Passed anew, the object is connected again.
  ASSERT_EQ(hub->Advise(sink), S_OK);
  EXPECT_EQ(hub->Fire(2, &reply), S_OK);
  EXPECT_EQ(reply, 20);
  hub->Release();
  probe->Release();
  sink->Release();
}

TEST_F(RemoteProcesses, AProxyAsksTheServerOncePerInterfaceAndCountsReferencesLocally) {
  ICalcT* calc = nullptr;
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_ICalcT, reinterpret_cast<void**>(&calc)), S_OK);
  LONG sum = 0;
  EXPECT_EQ(calc->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  IWhoT* who = nullptr;
  ASSERT_EQ(calc->QueryInterface(IID_IWhoT, reinterpret_cast<void**>(&who)), S_OK);
  ULONG uid = 0;
  EXPECT_EQ(who->CallerUid(&uid), S_OK);
  EXPECT_EQ(uid, geteuid());
  EXPECT_EQ(identityOf(calc), identityOf(who)) << "one identity for all interfaces of the object";
  void* none = nullptr;
  EXPECT_EQ(calc->QueryInterface(IID_ISinkT, &none), E_NOINTERFACE) << "the server's object lacks it";
  EXPECT_EQ(calc->QueryInterface(IID_IMarshal, &none), E_NOINTERFACE);
  EXPECT_EQ(calc->QueryInterface(IID_IErrorInfo, &none), E_NOINTERFACE) << "no proxy for it here";
  EXPECT_EQ(none, nullptr);

  // References stay in this process: the server holds one per proxy until the last goes.
  ICalcT* probe = nullptr;
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_ICalcT, reinterpret_cast<void**>(&probe)), S_OK);
  for (int i = 0; i < 50; ++i) calc->AddRef();
  for (int i = 0; i < 50; ++i) calc->Release();
  ULONG live = 0;
  EXPECT_EQ(probe->LiveObjects(&live), S_OK);
  EXPECT_EQ(live, 2u);
  IWhoT* keep = nullptr;
  ASSERT_EQ(calc->QueryInterface(IID_IWhoT, reinterpret_cast<void**>(&keep)), S_OK);
  EXPECT_EQ(keep, who) << "the interface proxy is made once";
  keep->Release();

  // Answers already given hold without the server; new questions need it.
  kill(server_.pid, SIGKILL);
  server_.stop();
  ASSERT_EQ(calc->QueryInterface(IID_IWhoT, reinterpret_cast<void**>(&keep)), S_OK);
  keep->Release();
  EXPECT_EQ(calc->QueryInterface(IID_ISinkT, &none), E_NOINTERFACE);
  EXPECT_EQ(calc->QueryInterface(IID_IHubT, &none), RPC_E_DISCONNECTED);
  EXPECT_EQ(who->CallerUid(&uid), RPC_E_DISCONNECTED);
  who->Release();
  calc->Release();
  probe->Release();
}

TEST_F(RemoteProcesses, AnEventSinkIsCalledBackWhileTheCallIsInProgress) {
  IHubT* hub = nullptr;
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_IHubT, reinterpret_cast<void**>(&hub)), S_OK);
  ICalcT* calc = nullptr;
  ASSERT_EQ(hub->QueryInterface(IID_ICalcT, reinterpret_cast<void**>(&calc)), S_OK);
  auto* sink = new CountingSink;
  LONG total = 0;
  EXPECT_EQ(hub->Notify(sink, 3, &total), S_OK);
  EXPECT_EQ(total, 0 + 10 + 20);
  EXPECT_EQ(sink->events, 3);
  EXPECT_EQ(sink->caller, "uid:" + std::to_string(geteuid())) << "the server's identity, seen by the sink";

  // The sink calls into the server from inside each callback.
  sink->calc = calc;
  EXPECT_EQ(hub->Notify(sink, 2, &total), S_OK);
  EXPECT_EQ(total, 10);
  EXPECT_EQ(sink->nestedTotal, 100 + 101);
  EXPECT_EQ(sink->events, 5);
  sink->calc = nullptr;
  calc->Release();
  EXPECT_EQ(hub->Notify(nullptr, 1, &total), E_POINTER);
  hub->Release();
  sink->Release();
}

TEST_F(RemoteProcesses, AKeptSinkIsCalledFromLaterCallsAndReleasedWithItsHolder) {
  IHubT* hub = nullptr;
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_IHubT, reinterpret_cast<void**>(&hub)), S_OK);
  auto* sink = new CountingSink;
  ASSERT_EQ(hub->Advise(sink), S_OK);
  EXPECT_EQ(sink->refs.load(), 2u) << "the server holds the sink";
  LONG reply = 0;
  EXPECT_EQ(hub->Fire(4, &reply), S_OK);
  EXPECT_EQ(reply, 40);
  EXPECT_EQ(hub->Fire(5, &reply), S_OK);
  EXPECT_EQ(sink->events, 2);

  // Releasing the hub releases the server's object, and with it the server's hold on the sink.
  hub->Release();
  std::string identity;
  EXPECT_EQ(conn_->whoAmI(&identity), S_OK);
  EXPECT_EQ(sink->refs.load(), 1u);
  sink->Release();
}

// A sink that holds an object and lets it go when the sink ends, on the thread that releases the
// sink last.
class HoldingSink final : public ISinkT {
 public:
  explicit HoldingSink(IUnknown* held) : held_(held) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_ISinkT) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<ISinkT*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG r = --refs_;
    if (r == 0) {
      held_->Release();
      gone.set_value();
      delete this;
    }
    return r;
  }
  HRESULT OnEvent(LONG, LONG* reply) override {
    *reply = 0;
    return S_OK;
  }
  std::promise<void> gone;

 private:
  std::atomic<ULONG> refs_{1};
  IUnknown* held_;
};

// The server lets a sink go that holds the connection's last proxy: the sink ends on the client
// loop's thread inside the event of the server's release, and the connection ends after that
// event (ending it inside its own event ended the process).
TEST_F(RemoteProcesses, TheLastProxyOfAConnectionLetGoInsideOneOfItsEventsEndsItAfterwards) {
  IHubT* hub = nullptr;
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_IHubT, reinterpret_cast<void**>(&hub)), S_OK);
  ICalcT* calc = nullptr;  // another object of the same connection
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_ICalcT, reinterpret_cast<void**>(&calc)), S_OK);
  auto* sink = new HoldingSink(calc);
  std::future<void> gone = sink->gone.get_future();
  ASSERT_EQ(hub->Advise(sink), S_OK);
  sink->Release();
  conn_.reset();  // the proxies alone hold the connection
  hub->Release();
  ASSERT_EQ(gone.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The process goes on and reaches the server again.
  ASSERT_EQ(Connection::connectLocal(qx::remote::localSocketPath(kCalcServerName), kRemoteTestTimeoutMs, &conn_),
            S_OK);
  std::string identity;
  EXPECT_EQ(conn_->whoAmI(&identity), S_OK);
}

TEST_F(RemoteProcesses, InterfacePointersTravelBackAndForth) {
  IHubT* hub = nullptr;
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_IHubT, reinterpret_cast<void**>(&hub)), S_OK);
  auto* sink = new CountingSink;
  IUnknown* back = nullptr;
  EXPECT_EQ(hub->Echo(sink, &back), S_FALSE);
  EXPECT_EQ(back, static_cast<IUnknown*>(sink)) << "an object of this process comes back as itself";
  if (back) back->Release();

  // The server's own object, passed back to it, is the object itself there; coming back here
  // it is the proxy already held (one identity, not a second proxy).
  EXPECT_EQ(hub->Echo(hub, &back), S_OK);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(identityOf(back), identityOf(hub));
  ICalcT* calc = nullptr;
  ASSERT_EQ(back->QueryInterface(IID_ICalcT, reinterpret_cast<void**>(&calc)), S_OK);
  LONG sum = 0;
  EXPECT_EQ(calc->Add(2, 3, &sum), S_OK);
  EXPECT_EQ(sum, 5);
  calc->Release();
  back->Release();

  EXPECT_EQ(hub->Echo(nullptr, &back), S_FALSE);
  EXPECT_EQ(back, nullptr);
  hub->Release();
  EXPECT_EQ(sink->refs.load(), 1u) << "the server released the sink";
  sink->Release();
}

// ---- calls from any thread -----------------------------------------------------------------

namespace {

// A sink that many calls may call back at once (callbacks run on the connection's thread).
class ThreadSink final : public ISinkT {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_ISinkT) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<ISinkT*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    ULONG r = --refs;
    if (r == 0) delete this;
    return r;
  }
  HRESULT OnEvent(LONG n, LONG* reply) override {
    ++events;
    *reply = n * 10;
    return S_OK;
  }
  std::atomic<ULONG> refs{1};
  std::atomic<int> events{0};
};

// Runs body(i) on `count` threads started together; answers false (and leaves them) if any has
// not ended within `limit`, so that a hanging call fails the test instead of hanging it.
bool runThreads(int count, std::chrono::milliseconds limit, const std::function<void(int)>& body) {
  auto done = std::make_shared<std::atomic<int>>(0);
  auto go = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([i, done, go, body] {
      while (!go->load()) std::this_thread::yield();
      body(i);
      ++*done;
    });
  }
  go->store(true);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (done->load() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (done->load() < count) {
    for (auto& t : threads) t.detach();
    return false;
  }
  for (auto& t : threads) t.join();
  return true;
}

IGlobalInterfaceTable* globalInterfaceTable() {
  IGlobalInterfaceTable* git = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                             reinterpret_cast<void**>(&git)),
            S_OK);
  return git;
}

}  // namespace

TEST_F(RemoteProcesses, AProxyFromOneThreadIsCalledFromSeveralOthersAtOnce) {
  IGlobalInterfaceTable* git = globalInterfaceTable();
  ASSERT_NE(git, nullptr);
  // The proxy is made on a thread of its own and handed over by the global interface table.
  DWORD cookie = 0;
  std::thread maker([&] {
    IHubT* hub = nullptr;
    ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_IHubT, reinterpret_cast<void**>(&hub)), S_OK);
    ASSERT_EQ(git->RegisterInterfaceInGlobal(hub, IID_IHubT, &cookie), S_OK);
    hub->Release();
  });
  maker.join();
  ASSERT_NE(cookie, 0u);

  auto* sink = new ThreadSink;
  constexpr int kThreads = 6;
  constexpr int kCalls = 50;
  std::vector<int> wrong(kThreads, 0);
  std::vector<HRESULT> failed(kThreads, S_OK);
  bool ended = runThreads(kThreads, std::chrono::milliseconds(kRemoteTestTimeoutMs), [&](int t) {
    auto fail = [&](HRESULT hr) {
      if (SUCCEEDED(failed[t])) failed[t] = hr;
    };
    IHubT* hub = nullptr;
    HRESULT hr = git->GetInterfaceFromGlobal(cookie, IID_IHubT, reinterpret_cast<void**>(&hub));
    if (FAILED(hr)) return fail(hr);
    ICalcT* calc = nullptr;
    if (FAILED(hr = hub->QueryInterface(IID_ICalcT, reinterpret_cast<void**>(&calc)))) return fail(hr);
    for (int i = 0; i < kCalls; ++i) {
      LONG sum = 0;
      if (FAILED(hr = calc->Add(t * 1000, i, &sum))) fail(hr);
      if (sum != t * 1000 + i) ++wrong[t];
      // The server calls this process's sink back during the call.
      LONG total = 0;
      if (FAILED(hr = hub->Notify(sink, 3, &total))) fail(hr);
      if (total != 0 + 10 + 20) ++wrong[t];
      // An interface pointer as an argument and as a result: the proxy itself comes back.
      IUnknown* back = nullptr;
      if (FAILED(hr = hub->Echo(calc, &back))) fail(hr);
      if (identityOf(back) != identityOf(hub)) ++wrong[t];
      if (back) back->Release();
    }
    calc->Release();
    hub->Release();
  });
  ASSERT_TRUE(ended) << "a call from another thread did not end";
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failed[t], S_OK) << "thread " << t;
    EXPECT_EQ(wrong[t], 0) << "thread " << t;
  }
  EXPECT_EQ(sink->events.load(), kThreads * kCalls * 3);

  // Released on a thread other than the one that made it, the proxy lets the server's object go.
  ASSERT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  std::unique_ptr<RemoteObject> probe;
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_ICalcT, &probe), S_OK);
  EXPECT_EQ(liveObjects(*probe), 1u);
  EXPECT_EQ(sink->refs.load(), 1u) << "the server holds no reference to the sink";
  sink->Release();
  git->Release();
}

TEST_F(RemoteProcesses, CallsFromOtherThreadsEndWithinTheTimeoutWhenTheServerStopsOrDies) {
  // A server that stops answering (its process stopped): a call from another thread ends with
  // RPC_E_TIMEOUT after the connection's time-out.
  std::unique_ptr<Connection> quick;
  ASSERT_EQ(Connection::connectLocal(qx::remote::localSocketPath(kCalcServerName), 300, &quick), S_OK);
  ICalcT* slow = nullptr;
  ASSERT_EQ(quick->createInstance(CLSID_CalcT, IID_ICalcT, reinterpret_cast<void**>(&slow)), S_OK);
  ASSERT_EQ(kill(server_.pid, SIGSTOP), 0);
  // kill() returns before every thread of the server has stopped; on a loaded machine its
  // reader thread could still answer. The child is reported stopped once all of them are.
  int status = 0;
  ASSERT_EQ(waitpid(server_.pid, &status, WUNTRACED), server_.pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  HRESULT stopped = S_OK;
  bool ended = runThreads(1, std::chrono::milliseconds(10000), [&](int) {
    LONG sum = 0;
    stopped = slow->Add(1, 2, &sum);
  });
  kill(server_.pid, SIGCONT);
  ASSERT_TRUE(ended) << "a call to a stopped server did not end";
  EXPECT_EQ(stopped, RPC_E_TIMEOUT);
  slow->Release();
  quick.reset();

  // The server killed while threads call: each call in flight or made later ends with the lost
  // connection, within the time-out.
  ICalcT* calc = nullptr;
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_ICalcT, reinterpret_cast<void**>(&calc)), S_OK);
  constexpr int kThreads = 4;
  std::atomic<int> answered{0};
  std::vector<HRESULT> last(kThreads, S_OK);
  std::thread killer([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answered.load() < kThreads * 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    kill(server_.pid, SIGKILL);
  });
  ended = runThreads(kThreads, std::chrono::milliseconds(kRemoteTestTimeoutMs), [&](int t) {
    HRESULT hr;
    LONG sum = 0;
    while (SUCCEEDED(hr = calc->Add(t, 1, &sum))) ++answered;
    last[t] = hr;
    LONG again = 0;
    if (calc->Add(t, 2, &again) != hr) last[t] = E_UNEXPECTED;  // and so does every later call
  });
  killer.join();
  ASSERT_TRUE(ended) << "a call to a killed server did not end";
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(last[t], RPC_E_DISCONNECTED) << "thread " << t;
  server_.stop();
  calc->Release();
}

TEST_F(RemoteProcesses, ValueObjectsTravelByValueOnlyForClassesOfTheAllowList) {
  registerValueClass(true);
  IHubT* hub = nullptr;
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_IHubT, reinterpret_cast<void**>(&hub)), S_OK);
  auto* value = new ValueObject(7);
  IUnknown* back = nullptr;
  EXPECT_EQ(hub->Echo(static_cast<IValueT*>(value), &back), E_ACCESSDENIED)
      << "the server does not allow the class: it creates nothing";
  EXPECT_EQ(back, nullptr);
  hub->Release();

  // A server that allows it gets a copy and hands a copy back.
  server_.stop();
  conn_.reset();
  setenv("QX_REMOTE_ALLOW_VALUES", "1", 1);
  server_.pid = startChild("Server", &server_.holdFd);
  unsetenv("QX_REMOTE_ALLOW_VALUES");
  ASSERT_GT(server_.pid, 0);
  ASSERT_EQ(Connection::connectLocal(qx::remote::localSocketPath(kCalcServerName), kRemoteTestTimeoutMs, &conn_),
            S_OK);
  ASSERT_EQ(conn_->createInstance(CLSID_CalcT, IID_IHubT, reinterpret_cast<void**>(&hub)), S_OK);
  EXPECT_EQ(hub->Echo(static_cast<IValueT*>(value), &back), S_FALSE);
  ASSERT_NE(back, nullptr);
  IValueT* copy = nullptr;
  ASSERT_EQ(back->QueryInterface(IID_IValueT, reinterpret_cast<void**>(&copy)), S_OK);
  EXPECT_NE(copy, static_cast<IValueT*>(value)) << "a copy, not the object";
  EXPECT_EQ(copy->Value(), 7);
  copy->Release();
  back->Release();
  hub->Release();
  static_cast<IValueT*>(value)->Release();
}

// ---- activation of local servers ----------------------------------------------------------

namespace {

class CalcFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return outer ? CLASS_E_NOAGGREGATION : createCalc(CLSID_CalcT, riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

// A server program started on demand from the class's registration: publishes the class with
// CoRegisterClassObject and serves until it is killed.
TEST(RemoteChild, ClassServer) {
  const char* home = std::getenv("QX_REMOTE_CLASS_SERVER_HOME");
  if (!home) GTEST_SKIP() << "runs as a server program of the Remote tests";
  setenv("QX_HOME", home, 1);
  registerCalcStubs();
  static CalcFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_CalcT, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  for (;;) pause();
}

TEST(RemoteActivation, ALocalServerIsStartedFromItsRegistrationAndServesItsPublishedClass) {
  registerCalcStubs();
  const std::string clsidKey = "CLSID\\" + qx::guidToStringUtf8(CLSID_CalcT) + "\\LocalServer32";
  MULTI_QI qi[2] = {{&IID_ICalcT, nullptr, S_OK}, {&IID_IWhoT, nullptr, S_OK}};
  EXPECT_EQ(CoCreateInstanceEx(CLSID_CalcT, nullptr, CLSCTX_LOCAL_SERVER, nullptr, 2, qi), REGDB_E_CLASSNOTREG)
      << "no server program registered";

  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "\"" + self + "\" --gtest_filter=RemoteChild.ClassServer";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, clsidKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                           static_cast<DWORD>(command.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  setenv("QX_REMOTE_CLASS_SERVER_HOME", qx::test::home().c_str(), 1);

  ASSERT_EQ(CoCreateInstanceEx(CLSID_CalcT, nullptr, CLSCTX_LOCAL_SERVER, nullptr, 2, qi), S_OK);
  auto* calc = static_cast<ICalcT*>(qi[0].pItf);
  auto* who = static_cast<IWhoT*>(qi[1].pItf);
  LONG sum = 0;
  EXPECT_EQ(calc->Add(20, 22, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  ULONG pid = 0;
  ASSERT_EQ(who->ProcessId(&pid), S_OK);
  EXPECT_NE(pid, static_cast<ULONG>(getpid()));

  // The class object of the program: objects made through it live there too.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_CalcT, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  IWhoT* made = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IWhoT, reinterpret_cast<void**>(&made)), S_OK);
  ULONG madePid = 0;
  EXPECT_EQ(made->ProcessId(&madePid), S_OK);
  EXPECT_EQ(madePid, pid);
  IWhoT* aggregated = nullptr;
  EXPECT_EQ(factory->CreateInstance(static_cast<IUnknown*>(made), IID_IWhoT, reinterpret_cast<void**>(&aggregated)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(aggregated, nullptr);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  made->Release();
  factory->Release();

  // A second client reaches the running program; CoCreateInstance goes the same way.
  IWhoT* again = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_CalcT, nullptr, CLSCTX_LOCAL_SERVER, IID_IWhoT, reinterpret_cast<void**>(&again)),
            S_OK);
  ULONG pid2 = 0;
  EXPECT_EQ(again->ProcessId(&pid2), S_OK);
  EXPECT_EQ(pid2, pid) << "not started twice";
  again->Release();
  who->Release();
  calc->Release();
  kill(static_cast<pid_t>(pid), SIGKILL);
  unsetenv("QX_REMOTE_CLASS_SERVER_HOME");
  RegDeleteTreeA(HKEY_CLASSES_ROOT, ("CLSID\\" + qx::guidToStringUtf8(CLSID_CalcT)).c_str());
}

TEST(RemoteActivation, AnotherComputerNeedsTheRemotingSettings) {
  COSERVERINFO info{0, const_cast<LPWSTR>(u"plant-server-7"), nullptr, 0};
  MULTI_QI qi{&IID_ICalcT, nullptr, S_OK};
  EXPECT_EQ(CoCreateInstanceEx(CLSID_CalcT, nullptr, CLSCTX_REMOTE_SERVER, &info, 1, &qi), CO_E_CANT_REMOTE);
  EXPECT_EQ(qi.pItf, nullptr);
}

TEST(RemoteWire, ReferencesOutsideTheirCallAreRefused) {
  auto* calc = new CalcObject;
  IStream* stm = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stm), S_OK);
  EXPECT_EQ(CoMarshalInterface(stm, IID_ICalcT, static_cast<ICalcT*>(calc), MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL),
            CO_E_NOT_SUPPORTED)
      << "a reference to another process travels only with a call";
  stm->Release();
  static_cast<ICalcT*>(calc)->Release();

  // A packet naming capability 0 in a blob that came with none.
  WireWriter w;
  w.u32(52);
  w.u32(kObjRefSignature);
  w.u32(kObjRefFlagsCustom);
  w.guid(IID_ICalcT);
  w.guid(qx::remote::kCapabilityMarshalClsid);
  w.u32(0);
  w.u32(4);
  w.u32(0);
  WireReader r(w.data().data(), w.data().size());
  void* pv = nullptr;
  EXPECT_EQ(r.iface(IID_ICalcT, &pv), RPC_E_INVALID_OBJECT);
  EXPECT_EQ(pv, nullptr);
  EXPECT_FALSE(r.ok());
}

// ---- admission and bad input ---------------------------------------------------------------

TEST(RemoteServer, APeerOfAnotherUidGetsNoObject) {
  static std::atomic<int> created{0};
  created = 0;
  auto counting = [](REFCLSID clsid, REFIID iid, void** ppv) {
    ++created;
    return createCalc(clsid, iid, ppv);
  };
  std::unique_ptr<LocalServer> server;
  ASSERT_EQ(LocalServer::start({"other-uid", counting, static_cast<uint32_t>(geteuid()) + 1}, &server), S_OK);
  std::unique_ptr<Connection> c;
  EXPECT_EQ(Connection::connectLocal(qx::remote::localSocketPath("other-uid"), kRemoteTestTimeoutMs, &c),
            E_ACCESSDENIED);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(created.load(), 0);
  EXPECT_EQ(server->liveObjectCount(), 0u);
}

// A run folder that another account owns (a data folder shared between accounts) would let that
// account replace the socket and pass for the server to this account's clients: nothing listens or
// connects there.
TEST(RemoteServer, ARunFolderOfAnotherAccountIsNeitherServedNorReached) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a folder that another account owns";
  const std::filesystem::path home = qx::test::home() / "shared";
  std::filesystem::create_directories(home / "run");
  ASSERT_EQ(chown((home / "run").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((home / "run").c_str(), 0777), 0);
  setenv("QX_HOME", home.c_str(), 1);
  EXPECT_TRUE(qx::runDir().empty());
  std::unique_ptr<LocalServer> server;
  EXPECT_FALSE(SUCCEEDED(LocalServer::start({"foreign-run", createCalc, static_cast<uint32_t>(geteuid())}, &server)));
  EXPECT_EQ(server, nullptr);
  EXPECT_FALSE(std::filesystem::exists(home / "run" / "foreign-run.sock"));
  std::unique_ptr<Connection> c;
  EXPECT_FALSE(SUCCEEDED(Connection::connectLocal(qx::remote::localSocketPath("foreign-run"), 200, &c)));
  EXPECT_EQ(c, nullptr);
}

// A data folder named in Cyrillic soon makes socket paths longer than a socket address holds:
// the server still listens in it and is reached there.
TEST(RemoteServer, ADataFolderOfALongNameServesAsAnyOther) {
  registerCalcStubs();
  const std::filesystem::path home = qx::test::home() / "Данные вибромониторинга компрессорной станции №2";
  setenv("QX_HOME", home.c_str(), 1);
  const std::filesystem::path socket = qx::remote::localSocketPath("long-home");
  ASSERT_GE(socket.native().size(), sizeof(sockaddr_un::sun_path));
  std::unique_ptr<LocalServer> server;
  ASSERT_EQ(LocalServer::start({"long-home", createCalc, static_cast<uint32_t>(geteuid())}, &server), S_OK);
  EXPECT_TRUE(std::filesystem::is_socket(socket));
  std::unique_ptr<Connection> c;
  ASSERT_EQ(Connection::connectLocal(socket, kRemoteTestTimeoutMs, &c), S_OK);
  std::unique_ptr<RemoteObject> calc;
  ASSERT_EQ(c->createInstance(CLSID_CalcT, IID_ICalcT, &calc), S_OK);
  LONG sum = 0;
  EXPECT_EQ(proxyAdd(*calc, 2, 3, &sum), S_OK);
  EXPECT_EQ(sum, 5);
}

TEST(RemoteServer, MalformedOrOversizedMessagesCloseOnlyThatConnection) {
  registerCalcStubs();
  std::unique_ptr<LocalServer> server;
  ASSERT_EQ(LocalServer::start({"bad-input", createCalc, static_cast<uint32_t>(geteuid())}, &server), S_OK);
  std::unique_ptr<Connection> good;
  ASSERT_EQ(Connection::connectLocal(qx::remote::localSocketPath("bad-input"), kRemoteTestTimeoutMs, &good), S_OK);
  std::unique_ptr<RemoteObject> calc;
  ASSERT_EQ(good->createInstance(CLSID_CalcT, IID_ICalcT, &calc), S_OK);

  const std::vector<std::vector<uint8_t>> frames = {
      // one segment of 0x1FFFFFFF words (4 GiB): refused from its header, nothing allocated
      {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x1F},
      // 0x10000 segments announced
      {0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
      // a whole one-word message whose root pointer is garbage
      {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
  };
  for (const auto& frame : frames) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = qx::remote::localSocketPath("bad-input");
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ASSERT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    // The server answers at most an abort message, then closes the connection.
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
    }
    EXPECT_EQ(n, 0) << "the server closed the connection";
    ::close(fd);
  }
  LONG sum = 0;
  EXPECT_EQ(proxyAdd(*calc, 2, 2, &sum), S_OK) << "other connections are untouched";
  EXPECT_EQ(sum, 4);
}

TEST(RemoteServer, APeerThatNeverAnswersGivesTimeout) {
  // A listening socket nobody serves: the connection is accepted by the kernel, no reply comes.
  std::string path = qx::remote::localSocketPath("silent");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ::unlink(path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  std::unique_ptr<Connection> c;
  EXPECT_EQ(Connection::connectLocal(path, 200, &c), RPC_E_TIMEOUT);
  EXPECT_EQ(c, nullptr);
  ::close(fd);
  EXPECT_EQ(Connection::connectLocal(qx::remote::localSocketPath("nobody-listens"), 200, &c), RPC_E_DISCONNECTED);
}

// ---- remote peers over TLS -----------------------------------------------------------------

namespace {

// Certificates made with the openssl program: an authority, a server and a client signed by it,
// and a client signed by a foreign authority.
class RemoteTls : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qx::test::makeTempDir("tls");
    ASSERT_TRUE(makeAuthority("ca"));
    ASSERT_TRUE(makeAuthority("foreign-ca"));
    ASSERT_TRUE(makeSigned("server", "qx-test-server", "ca"));
    ASSERT_TRUE(makeSigned("client", "qx-test-client", "ca"));
    ASSERT_TRUE(makeSigned("stranger", "qx-stranger", "foreign-ca"));
    registerCalcStubs();
  }
  qx::remote::TlsSettings settings(const std::string& who, const std::string& ca = "ca") {
    return {dir_ / (who + ".pem"), dir_ / (who + ".key"), dir_ / (ca + ".pem")};
  }
  bool run(const std::string& command) { return std::system(("cd '" + dir_.string() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0; }
  bool makeAuthority(const std::string& name) {
    return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout " + name +
               ".key -out " + name + ".pem -subj /CN=" + name);
  }
  bool makeSigned(const std::string& name, const std::string& cn, const std::string& ca) {
    return run("printf 'subjectAltName=DNS:" + cn + "\\n' > " + name + ".ext && " +
               "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name + ".key -out " +
               name + ".csr -subj /CN=" + cn + " && openssl x509 -req -days 2 -in " + name + ".csr -CA " + ca +
               ".pem -CAkey " + ca + ".key -CAcreateserial -extfile " + name + ".ext -out " + name + ".pem");
  }
  std::filesystem::path dir_;
};

}  // namespace

TEST_F(RemoteTls, ClientsWithACertificateOfTheAuthorityAreServedOthersRefused) {
  static std::atomic<int> created{0};
  created = 0;
  auto counting = [](REFCLSID clsid, REFIID iid, void** ppv) {
    ++created;
    return createCalc(clsid, iid, ppv);
  };
  std::unique_ptr<LocalServer> server;
  ASSERT_EQ(LocalServer::startTls({"", counting, 0}, settings("server"), "127.0.0.1", 0, &server), S_OK);
  ASSERT_NE(server->port(), 0);

  std::unique_ptr<Connection> c;
  ASSERT_EQ(Connection::connectTls("127.0.0.1", server->port(), "qx-test-server", settings("client"),
                                   kRemoteTestTimeoutMs, &c),
            S_OK);
  std::string identity;
  EXPECT_EQ(c->whoAmI(&identity), S_OK);
  EXPECT_EQ(identity, "cert:qx-test-client");
  std::unique_ptr<RemoteObject> calc;
  ASSERT_EQ(c->createInstance(CLSID_CalcT, IID_ICalcT, &calc), S_OK);
  LONG sum = 0;
  EXPECT_EQ(proxyAdd(*calc, 20, 22, &sum), S_OK);
  EXPECT_EQ(sum, 42);

  // A certificate of another authority, on either side, gets no object.
  std::unique_ptr<Connection> refused;
  EXPECT_EQ(Connection::connectTls("127.0.0.1", server->port(), "qx-test-server", settings("stranger", "ca"),
                                   kRemoteTestTimeoutMs, &refused),
            E_ACCESSDENIED);
  EXPECT_EQ(Connection::connectTls("127.0.0.1", server->port(), "qx-test-server", settings("client", "foreign-ca"),
                                   kRemoteTestTimeoutMs, &refused),
            E_ACCESSDENIED);
  EXPECT_EQ(Connection::connectTls("127.0.0.1", server->port(), "another-name", settings("client"),
                                   kRemoteTestTimeoutMs, &refused),
            E_ACCESSDENIED)
      << "the server's certificate must name the server asked for";
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(created.load(), 1);

  // Missing certificate files are a setting error, reported at once.
  std::unique_ptr<LocalServer> unconfigured;
  EXPECT_EQ(LocalServer::startTls({"", counting, 0}, settings("nobody"), "127.0.0.1", 0, &unconfigured), E_INVALIDARG);
  EXPECT_EQ(unconfigured, nullptr);
  // So is a setting that names a pipe: nothing waits for a writer that never comes.
  ASSERT_EQ(mkfifo((dir_ / "pipe.pem").c_str(), 0600), 0);
  EXPECT_EQ(LocalServer::startTls({"", counting, 0}, settings("server", "pipe"), "127.0.0.1", 0, &unconfigured),
            E_INVALIDARG);
  EXPECT_EQ(unconfigured, nullptr);
}

// A private key that other accounts may read lets them pass for its endpoint, an authority they
// may rewrite lets them decide who is admitted: either is refused on either side before anything
// is served or sent, and the same files made private again are used.
TEST_F(RemoteTls, KeysAndAuthoritiesOpenToOtherAccountsAreRefusedOnEitherSide) {
  static std::atomic<int> created{0};
  created = 0;
  auto counting = [](REFCLSID clsid, REFIID iid, void** ppv) {
    ++created;
    return createCalc(clsid, iid, ppv);
  };
  namespace fs = std::filesystem;
  using p = fs::perms;
  const p key = p::owner_read | p::owner_write, ca = key | p::group_read | p::others_read;
  const bool root = geteuid() == 0;
  const struct {
    const char* file;
    p mode;
    bool rootOwned;  // otherwise the file is owned by an ordinary account (this one, or nobody for root)
    HRESULT expected;
  } cases[] = {
      {"server.key", key | p::group_read, false, E_ACCESSDENIED},
      {"server.key", key | p::others_read, false, E_ACCESSDENIED},
      {"server.key", key | p::others_write, false, E_ACCESSDENIED},
      {"server.key", key | p::group_read, true, S_OK},  // handed to a group by root (0640 root:ssl-cert)
      {"server.key", key | p::group_read | p::group_write, true, E_ACCESSDENIED},
      {"server.key", key | p::group_read | p::others_read, true, E_ACCESSDENIED},
      {"ca.pem", ca | p::others_write, false, E_ACCESSDENIED},
      {"ca.pem", ca | p::group_write, false, S_OK},  // the owner's private group (a umask of 002)
  };
  for (const auto& c : cases) {
    if (c.rootOwned && !root) continue;  // only root makes a file that root owns
    char octal[8];
    std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(c.mode));
    SCOPED_TRACE(std::string(c.file) + " " + octal + (c.rootOwned ? " root" : ""));
    const uid_t owner = root && !c.rootOwned ? 65534 : geteuid();
    ASSERT_EQ(chown((dir_ / c.file).c_str(), owner, static_cast<gid_t>(-1)), 0);
    fs::permissions(dir_ / c.file, c.mode);
    std::unique_ptr<LocalServer> started;
    EXPECT_EQ(LocalServer::startTls({"", counting, 0}, settings("server"), "127.0.0.1", 0, &started), c.expected);
    EXPECT_EQ(started != nullptr, c.expected == S_OK);
    fs::permissions(dir_ / c.file, std::string_view(c.file).ends_with(".key") ? key : ca);
    ASSERT_EQ(chown((dir_ / c.file).c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
  }
  std::unique_ptr<LocalServer> server;
  ASSERT_EQ(LocalServer::startTls({"", counting, 0}, settings("server"), "127.0.0.1", 0, &server), S_OK);

  // A link to the key is followed: the file it leads to is checked.
  fs::create_symlink(dir_ / "client.key", dir_ / "linked.key");
  fs::permissions(dir_ / "client.key", p::owner_read | p::others_read);
  qx::remote::TlsSettings linked = settings("client");
  linked.privateKey = dir_ / "linked.key";
  std::unique_ptr<Connection> c;
  EXPECT_EQ(Connection::connectTls("127.0.0.1", server->port(), "qx-test-server", linked, kRemoteTestTimeoutMs, &c),
            E_ACCESSDENIED);
  EXPECT_EQ(c, nullptr);
  fs::permissions(dir_ / "client.key", p::owner_read);
  fs::permissions(dir_ / "ca.pem", ca | p::others_write);
  EXPECT_EQ(Connection::connectTls("127.0.0.1", server->port(), "qx-test-server", linked, kRemoteTestTimeoutMs, &c),
            E_ACCESSDENIED);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(created.load(), 0);
  fs::permissions(dir_ / "ca.pem", ca);
  ASSERT_EQ(Connection::connectTls("127.0.0.1", server->port(), "qx-test-server", linked, kRemoteTestTimeoutMs, &c),
            S_OK);
  std::unique_ptr<RemoteObject> calc;
  ASSERT_EQ(c->createInstance(CLSID_CalcT, IID_ICalcT, &calc), S_OK);
  EXPECT_EQ(created.load(), 1);
}

namespace {

using qx::test::otherNameOfLoopback;

}  // namespace

TEST_F(RemoteTls, AnotherComputerNamedInTheActivationIsReachedWithTheRemotingSettings) {
  const std::string computer = otherNameOfLoopback();
  if (computer.empty()) GTEST_SKIP() << "no name of another computer resolves to the loopback address here";
  ASSERT_TRUE(makeSigned("host", computer, "ca"));
  std::unique_ptr<LocalServer> server;
  ASSERT_EQ(LocalServer::startTls({"", createCalc, 0}, settings("host"), "127.0.0.1", 0, &server), S_OK);

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelvora\\QX-Standard\\Remoting", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD port = server->port();
  ASSERT_EQ(RegSetValueExA(key, "Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port),
            ERROR_SUCCESS);
  const auto client = settings("client");
  for (const auto& [name, path] : {std::pair{"Certificate", client.certificate}, std::pair{"PrivateKey", client.privateKey},
                                   std::pair{"TrustedCa", client.trustedCa}}) {
    const std::string value = path.string();
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);

  std::u16string computerName = qx::toUtf16(computer);
  COSERVERINFO info{0, computerName.data(), nullptr, 0};
  MULTI_QI qi[2] = {{&IID_ICalcT, nullptr, S_OK}, {&IID_IWhoT, nullptr, S_OK}};
  ASSERT_EQ(CoCreateInstanceEx(CLSID_CalcT, nullptr, CLSCTX_REMOTE_SERVER, &info, 2, qi), S_OK);
  auto* calc = static_cast<ICalcT*>(qi[0].pItf);
  auto* who = static_cast<IWhoT*>(qi[1].pItf);
  LONG sum = 0;
  EXPECT_EQ(calc->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  ULONG uid = 0;
  EXPECT_EQ(who->CallerUid(&uid), E_ACCESSDENIED) << "a remote caller is known by its certificate, not a uid";
  EXPECT_EQ(server->liveObjectCount(), 1u);
  who->Release();
  calc->Release();

  // A computer whose certificate does not carry the name asked for gets no request.
  ASSERT_TRUE(makeSigned("host", "plant-server-7", "ca"));
  std::unique_ptr<LocalServer> misnamed;
  ASSERT_EQ(LocalServer::startTls({"", createCalc, 0}, settings("host"), "127.0.0.1", 0, &misnamed), S_OK);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelvora\\QX-Standard\\Remoting", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  const DWORD misnamedPort = misnamed->port();
  ASSERT_EQ(RegSetValueExA(key, "Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&misnamedPort), sizeof misnamedPort),
            ERROR_SUCCESS);
  RegCloseKey(key);
  COSERVERINFO other = info;
  MULTI_QI one{&IID_ICalcT, nullptr, S_OK};
  EXPECT_EQ(CoCreateInstanceEx(CLSID_CalcT, nullptr, CLSCTX_REMOTE_SERVER, &other, 1, &one), E_ACCESSDENIED);
  EXPECT_EQ(one.pItf, nullptr);
  EXPECT_EQ(misnamed->liveObjectCount(), 0u);
}

// ---- a peer that goes away in the middle of a call -----------------------------------------

namespace {

// A hub whose only method is Notify; its objects count their references.
class NotifyHub : public IHubT {
 public:
  virtual ~NotifyHub() = default;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IHubT) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IHubT*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT Echo(IUnknown*, IUnknown** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT Advise(ISinkT*) override { return E_NOTIMPL; }
  HRESULT Fire(LONG, LONG*) override { return E_NOTIMPL; }

 private:
  std::atomic<ULONG> refs_{1};
};

// A hub served in this process: Notify calls the client's sink and records what that call
// answered once the method is over.
std::atomic<HRESULT> gMidCallSinkResult{S_OK};
std::atomic<bool> gMidCallReturned{false};

class MidCallHub final : public NotifyHub {
 public:
  HRESULT Notify(ISinkT* sink, LONG, LONG* total) override {
    *total = 0;
    HRESULT hr = sink->OnEvent(1, total);
    gMidCallSinkResult = hr;
    gMidCallReturned = true;
    return hr;
  }
};

HRESULT createMidCallHub(REFCLSID clsid, REFIID iid, void** ppv) {
  if (clsid != CLSID_CalcT) return REGDB_E_CLASSNOTREG;
  if (iid == IID_ICalcT) return createCalc(clsid, iid, ppv);
  auto* hub = new MidCallHub;
  HRESULT hr = hub->QueryInterface(iid, ppv);
  hub->Release();
  return hr;
}

// A sink that tells the parent it has been called, then waits to be killed.
class StuckSink final : public ISinkT {
 public:
  StuckSink(int readyFd, int holdFd) : readyFd_(readyFd), holdFd_(holdFd) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_ISinkT) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<ISinkT*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnEvent(LONG, LONG*) override {
    if (write(readyFd_, "R", 1) != 1) return E_FAIL;
    blockUntilEof(holdFd_);
    return E_FAIL;
  }

 private:
  int readyFd_, holdFd_;
};

}  // namespace

// Calls the hub of the parent with a sink that never answers.
TEST(RemoteChild, MidCallClient) {
  int readyFd, holdFd;
  if (!inRemoteChild(&readyFd, &holdFd)) GTEST_SKIP() << "runs as a child of the Remote tests";
  registerCalcStubs();
  std::unique_ptr<Connection> c;
  ASSERT_EQ(Connection::connectLocal(qx::remote::localSocketPath("mid-call"), kRemoteTestTimeoutMs, &c), S_OK);
  IHubT* hub = nullptr;
  ASSERT_EQ(c->createInstance(CLSID_CalcT, IID_IHubT, reinterpret_cast<void**>(&hub)), S_OK);
  StuckSink sink(readyFd, holdFd);
  LONG total = 0;
  hub->Notify(&sink, 1, &total);
  blockUntilEof(holdFd);
}

TEST(RemoteServer, APeerKilledInTheMiddleOfACallEndsItsCallbackAndReleasesItsObjects) {
  registerCalcStubs();
  gMidCallReturned = false;
  gMidCallSinkResult = S_OK;
  std::unique_ptr<LocalServer> server;
  ASSERT_EQ(LocalServer::start({"mid-call", createMidCallHub, static_cast<uint32_t>(geteuid()), 60000}, &server),
            S_OK);
  int clientHold = -1;
  pid_t client = startChild("MidCallClient", &clientHold);
  ASSERT_GT(client, 0) << "the client did not reach its sink";
  EXPECT_FALSE(gMidCallReturned.load()) << "the method waits for the sink";
  kill(client, SIGKILL);
  int status;
  waitpid(client, &status, 0);
  ::close(clientHold);

  // The callback ends with the connection, long before the call timeout.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(gMidCallReturned && server->liveObjectCount() == 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(gMidCallReturned.load());
  EXPECT_EQ(gMidCallSinkResult.load(), RPC_E_DISCONNECTED);
  EXPECT_EQ(server->liveObjectCount(), 0u) << "the dead peer's hub is released";

  std::unique_ptr<Connection> next;
  ASSERT_EQ(Connection::connectLocal(qx::remote::localSocketPath("mid-call"), kRemoteTestTimeoutMs, &next), S_OK);
  std::unique_ptr<RemoteObject> calc;
  ASSERT_EQ(next->createInstance(CLSID_CalcT, IID_ICalcT, &calc), S_OK);
  LONG sum = 0;
  EXPECT_EQ(proxyAdd(*calc, 2, 3, &sum), S_OK) << "the server serves on";
  EXPECT_EQ(sum, 5);
}

// A hub whose Notify hands the client's sink to a thread of its own. The thread calls the sink,
// waits for the test's word, then calls it again and lets it go; what the calls answered is
// recorded.
std::atomic<HRESULT> gHandedFirst{S_OK}, gHandedSecond{S_OK};
std::atomic<int> gHandedStage{0};  // 1: the first call answered, 2: the test's word, 3: the sink let go
std::thread gHandedCaller;

class HandingHub final : public NotifyHub {
 public:
  HRESULT Notify(ISinkT* sink, LONG, LONG* total) override {
    *total = 0;
    sink->AddRef();
    gHandedCaller = std::thread([sink] {
      LONG got = 0;
      gHandedFirst = sink->OnEvent(1, &got);
      gHandedStage = 1;
      while (gHandedStage < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      gHandedSecond = sink->OnEvent(2, &got);
      sink->Release();
      gHandedStage = 3;
    });
    return S_OK;
  }
};

HRESULT createHandingHub(REFCLSID clsid, REFIID iid, void** ppv) {
  if (clsid != CLSID_CalcT || iid != IID_IHubT) return REGDB_E_CLASSNOTREG;
  auto* hub = new HandingHub;
  HRESULT hr = hub->QueryInterface(iid, ppv);
  hub->Release();
  return hr;
}

// Waits up to ten seconds for the handing thread to reach the stage.
bool handedStage(int stage) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (gHandedStage < stage && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return gHandedStage >= stage;
}

// A thread of the server that holds a peer's object across the server's stop: its call waiting
// on the peer ends disconnected and the stop returns at once; a call and the release after the
// stop end at once too (they waited for ever on the loop that had ended).
TEST(RemoteServer, AThreadHoldingAPeersObjectAcrossTheStopIsAnsweredDisconnected) {
  registerCalcStubs();
  gHandedStage = 0;
  std::unique_ptr<LocalServer> server;
  ASSERT_EQ(LocalServer::start({"mid-call", createHandingHub, static_cast<uint32_t>(geteuid()), 60000}, &server),
            S_OK);
  int clientHold = -1;
  pid_t client = startChild("MidCallClient", &clientHold);  // its sink answers no call
  ASSERT_GT(client, 0) << "the server's thread did not reach the client's sink";
  EXPECT_EQ(gHandedStage.load(), 0) << "the thread's call waits for the sink";
  const auto started = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "the stop waited on the call";
  EXPECT_TRUE(handedStage(1)) << "the waiting call never ended";
  EXPECT_EQ(gHandedFirst.load(), RPC_E_DISCONNECTED);
  gHandedStage = std::max(gHandedStage.load(), 2);
  const bool ended = handedStage(3);
  EXPECT_TRUE(ended) << "the call or the release after the stop never ended";
  if (ended) {
    gHandedCaller.join();
    EXPECT_EQ(gHandedSecond.load(), RPC_E_DISCONNECTED);
  } else {
    gHandedCaller.detach();
  }
  kill(client, SIGKILL);
  int status;
  waitpid(client, &status, 0);
  ::close(clientHold);
}

// ---- a server out of descriptors -----------------------------------------------------------

// The sanitizers' runtime needs descriptors of its own to check memory (it tests addresses
// through a pipe), so it cannot run its checks while the process has none left.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(RemoteServer, AcceptingWithoutFreeDescriptorsWaitsAndServesOnOnceSomeAreFree) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need descriptors while the process has none";
  registerCalcStubs();
  std::unique_ptr<LocalServer> server;
  ASSERT_EQ(LocalServer::start({"fd-limit", createCalc, static_cast<uint32_t>(geteuid())}, &server), S_OK);
  std::unique_ptr<Connection> held;
  ASSERT_EQ(Connection::connectLocal(qx::remote::localSocketPath("fd-limit"), kRemoteTestTimeoutMs, &held), S_OK);
  std::unique_ptr<RemoteObject> calc;
  ASSERT_EQ(held->createInstance(CLSID_CalcT, IID_ICalcT, &calc), S_OK);

  // The process's descriptors are used up, the last one by a peer that connects: the server has
  // none left to accept it with.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(probe) + 8;
  std::string path = qx::remote::localSocketPath("fd-limit");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  std::vector<int> fds;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds.push_back(fd);
  bool connected = false;
  if (!fds.empty()) {
    ::close(fds.back());
    fds.pop_back();
    int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (peer >= 0) {
      fds.push_back(peer);
      connected = connect(peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the server tries to accept it
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int fd : fds) ::close(fd);
  ASSERT_TRUE(connected);

  LONG sum = 0;
  EXPECT_EQ(proxyAdd(*calc, 1, 2, &sum), S_OK) << "a peer admitted before keeps its connection";
  EXPECT_EQ(sum, 3);
  std::unique_ptr<Connection> later;
  ASSERT_EQ(Connection::connectLocal(path, kRemoteTestTimeoutMs, &later), S_OK) << "the server accepts again";
  std::unique_ptr<RemoteObject> another;
  ASSERT_EQ(later->createInstance(CLSID_CalcT, IID_ICalcT, &another), S_OK);
  EXPECT_EQ(proxyAdd(*another, 2, 2, &sum), S_OK);
}

// ---- peers served side by side ---------------------------------------------------------------

namespace {

// One hub for every peer of the server. Fire(n < 0) blocks its serving thread (no fiber wait)
// until the test lets it go; Fire(n >= 0) calls the kept sink; Echo hands out the kept sink.
class SharedHub final : public IHubT {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IHubT) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IHubT*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT Notify(ISinkT*, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT Echo(IUnknown*, IUnknown** out) override {
    std::lock_guard g(lock_);
    *out = sink_;
    if (sink_) sink_->AddRef();
    return S_OK;
  }
  HRESULT Advise(ISinkT* sink) override {
    ISinkT* old;
    {
      std::lock_guard g(lock_);
      if (sink) sink->AddRef();
      old = std::exchange(sink_, sink);
    }
    if (old) old->Release();
    return S_OK;
  }
  HRESULT Fire(LONG n, LONG* reply) override {
    *reply = 0;
    if (n >= 0) {
      ISinkT* sink;
      {
        std::lock_guard g(lock_);
        sink = sink_;
        if (sink) sink->AddRef();
      }
      if (!sink) return E_UNEXPECTED;
      HRESULT hr = sink->OnEvent(n, reply);
      sink->Release();
      return hr;
    }
    std::unique_lock g(lock_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(g, [this] { return released_; });
    return S_OK;
  }
  void waitHeld() {
    std::unique_lock g(lock_);
    changed_.wait_for(g, std::chrono::seconds(10), [this] { return held_; });
  }
  void release() {
    std::lock_guard g(lock_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false, released_ = false;
  ISinkT* sink_ = nullptr;
};

SharedHub* gSharedHub = nullptr;

HRESULT createSharedHub(REFCLSID clsid, REFIID iid, void** ppv) {
  if (clsid != CLSID_CalcT) return REGDB_E_CLASSNOTREG;
  if (iid == IID_ICalcT) return createCalc(clsid, iid, ppv);
  return gSharedHub->QueryInterface(iid, ppv);
}

}  // namespace

// A call that holds its serving thread holds up only its own peer: another peer's calls are
// answered meanwhile, and the held call still ends with its answer.
TEST(RemoteServer, APeerWhoseCallHoldsItsThreadHoldsUpNoOtherPeer) {
  registerCalcStubs();
  gSharedHub = new SharedHub;
  std::unique_ptr<LocalServer> server;
  ASSERT_EQ(LocalServer::start({"side-by-side", createSharedHub, static_cast<uint32_t>(geteuid())}, &server), S_OK);
  const auto path = qx::remote::localSocketPath("side-by-side");
  std::unique_ptr<Connection> first, second;
  ASSERT_EQ(Connection::connectLocal(path, kRemoteTestTimeoutMs, &first), S_OK);
  ASSERT_EQ(Connection::connectLocal(path, kRemoteTestTimeoutMs, &second), S_OK);
  qx::ComPtr<IHubT> hub;
  ASSERT_EQ(first->createInstance(CLSID_CalcT, IID_IHubT, hub.put_void()), S_OK);
  qx::ComPtr<ICalcT> calc;
  ASSERT_EQ(second->createInstance(CLSID_CalcT, IID_ICalcT, calc.put_void()), S_OK);

  HRESULT heldResult = E_FAIL;
  std::thread holder([&] {
    LONG reply = -1;
    heldResult = hub->Fire(-1, &reply);
  });
  gSharedHub->waitHeld();
  std::atomic<bool> answered{false};
  LONG sum = 0;
  HRESULT added = E_FAIL;
  std::thread other([&] {
    added = calc->Add(2, 3, &sum);
    answered = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!answered && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(answered.load()) << "the second peer waited for the first peer's held call";
  gSharedHub->release();
  holder.join();
  other.join();
  EXPECT_EQ(heldResult, S_OK);
  EXPECT_EQ(added, S_OK);
  EXPECT_EQ(sum, 5);
  hub.reset();
  calc.reset();
  first.reset();
  second.reset();
  server.reset();
  gSharedHub->Release();
  gSharedHub = nullptr;
}

// A sink one peer gave the server is called from another peer's call, and handed to that peer
// it still reaches the first peer's sink (the server forwards the calls).
TEST(RemoteServer, APeersSinkIsCalledFromAndHandedToAnotherPeer) {
  registerCalcStubs();
  gSharedHub = new SharedHub;
  std::unique_ptr<LocalServer> server;
  ASSERT_EQ(LocalServer::start({"sink-shared", createSharedHub, static_cast<uint32_t>(geteuid())}, &server), S_OK);
  const auto path = qx::remote::localSocketPath("sink-shared");
  std::unique_ptr<Connection> first, second;
  ASSERT_EQ(Connection::connectLocal(path, kRemoteTestTimeoutMs, &first), S_OK);
  ASSERT_EQ(Connection::connectLocal(path, kRemoteTestTimeoutMs, &second), S_OK);
  qx::ComPtr<IHubT> adviser, firer;
  ASSERT_EQ(first->createInstance(CLSID_CalcT, IID_IHubT, adviser.put_void()), S_OK);
  ASSERT_EQ(second->createInstance(CLSID_CalcT, IID_IHubT, firer.put_void()), S_OK);
  auto* sink = new CountingSink;
  ASSERT_EQ(adviser->Advise(sink), S_OK);
  LONG reply = 0;
  EXPECT_EQ(firer->Fire(4, &reply), S_OK);
  EXPECT_EQ(reply, 40);
  EXPECT_EQ(sink->events, 1);
  qx::ComPtr<IUnknown> handed;
  ASSERT_EQ(firer->Echo(nullptr, handed.put()), S_OK);
  ASSERT_TRUE(handed);
  EXPECT_NE(identityOf(handed.get()), identityOf(sink)) << "a proxy through the server, not the sink itself";
  qx::ComPtr<ISinkT> viaServer;
  ASSERT_EQ(handed->QueryInterface(IID_ISinkT, viaServer.put_void()), S_OK);
  EXPECT_EQ(viaServer->OnEvent(7, &reply), S_OK);
  EXPECT_EQ(reply, 70);
  EXPECT_EQ(sink->events, 2);
  viaServer.reset();
  handed.reset();
  EXPECT_EQ(adviser->Advise(nullptr), S_OK);
  adviser.reset();
  firer.reset();
  first.reset();
  second.reset();
  server.reset();
  EXPECT_EQ(sink->refs.load(), 1u) << "the server let the sink go";
  sink->Release();
  gSharedHub->Release();
  gSharedHub = nullptr;
}
