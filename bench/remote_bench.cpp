// Remote calls between two threads over a local socket, each against plain Cap'n Proto RPC over
// the same kind of connection: a call with two scalar arguments against an echo of the same
// size, and a float array of 1,000,000 values by value against echoing the same bytes.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "../platform/remote/tests/calc.h"
#include "qx/remote.h"

namespace {

// Method 0 answers a call with its own parameters (echo); method 1 takes the bytes and answers
// nothing (a plain send).
class BenchEchoServer final : public capnp::Capability::Server {
 public:
  DispatchCallResult dispatchCall(uint64_t, uint16_t methodId,
                                  capnp::CallContext<capnp::AnyPointer, capnp::AnyPointer> context) override {
    auto params = context.getParams();
    if (methodId == 0) context.getResults().set(params);
    else context.getResults();
    // The parameters have been copied into the results by now. Releasing them lets the request
    // message go before the call ends, so they must not be read after this line.
    context.releaseParams();
    // The work is already done, so the promise is ready at once; false marks the call as not
    // streaming.
    return {kj::READY_NOW, false};
  }
};

// QueryInterface takes the caller's reference, then the one from creation is released. If the
// interface is not supported, that release lets the object go.
HRESULT benchCreateCalc(REFCLSID, REFIID iid, void** ppv) {
  auto* calc = new CalcObject;
  HRESULT hr = calc->QueryInterface(iid, ppv);
  static_cast<ICalcT*>(calc)->Release();
  return hr;
}

// A plain Cap'n Proto echo served on a thread of its own over one end of a socket pair.
struct EchoPeer {
  // The peer's thread takes over fds[1]; fds[0] is for the client, which then owns and closes it.
  int fds[2] = {-1, -1};
  std::thread thread;
  EchoPeer() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    int serverFd = fds[1];
    // The event loop is set up inside the thread because a KJ loop belongs to the thread that
    // created it.
    thread = std::thread([serverFd] {
      auto io = kj::setupAsyncIo();
      auto stream = io.lowLevelProvider->wrapSocketFd(serverFd, kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
      capnp::TwoPartyVatNetwork network(*stream, capnp::rpc::twoparty::Side::SERVER);
      auto rpc = capnp::makeRpcServer(network, kj::heap<BenchEchoServer>());
      try {
        // Waiting drives the event loop, so the calls are served here until the other end closes.
        network.onDisconnect().wait(io.waitScope);
      } catch (...) {
      }
    });
  }
  // The thread ends only after the client end is closed, so the client must be destroyed first or
  // this join waits forever.
  ~EchoPeer() { thread.join(); }
};

struct EchoClient {
  // Declared first so that it is destroyed last: the stream, the client and the capability all
  // depend on this event loop.
  kj::AsyncIoContext io = kj::setupAsyncIo();
  kj::Own<kj::AsyncIoStream> stream;
  kj::Own<capnp::TwoPartyClient> client;
  capnp::Capability::Client cap = nullptr;
  explicit EchoClient(int fd) {
    stream = io.lowLevelProvider->wrapSocketFd(fd, kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
    client = kj::heap<capnp::TwoPartyClient>(*stream);
    cap = client->bootstrap();
  }
  void echo(kj::ArrayPtr<const kj::byte> bytes, uint16_t method) {
    // The server ignores the interface id and chooses by method number alone.
    auto req = cap.typelessRequest(0x9E11A0B1C2D3E4F5ull, method, nullptr);
    { auto d = req.initAs<capnp::Data>(static_cast<unsigned>(bytes.size())); if (bytes.size()) std::memcpy(d.begin(), bytes.begin(), bytes.size()); }
    // Blocks until the answer is in, so there is one call under way at a time and an iteration
    // measures a full round trip.
    auto r = req.send().wait(io.waitScope);
    benchmark::DoNotOptimize(r);
  }
};

void runEcho(benchmark::State& state, size_t bytes, uint16_t method) {
  std::vector<kj::byte> payload(bytes, 1);
  EchoPeer peer;
  {
    // The inner scope destroys the client and closes its socket before the peer's destructor joins
    // the thread.
    EchoClient c(peer.fds[0]);
    for (auto _ : state) c.echo(kj::arrayPtr(payload.data(), payload.size()), method);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  }
}

// Starts a server in this process, connects to it over its local socket and creates the remote
// object. The server and the connection are handed to the caller, who must keep them alive as long
// as the object; the result is null if a step fails.
std::unique_ptr<qx::remote::RemoteObject> benchCalc(std::unique_ptr<qx::remote::LocalServer>* server,
                                                    std::unique_ptr<qx::remote::Connection>* conn) {
  registerCalcStubs();
  if (FAILED(qx::remote::LocalServer::start({"bench-calc", benchCreateCalc, static_cast<uint32_t>(geteuid())}, server)))
    return nullptr;
  if (FAILED(qx::remote::Connection::connectLocal(qx::remote::localSocketPath("bench-calc"), 60000, conn)))
    return nullptr;
  std::unique_ptr<qx::remote::RemoteObject> calc;
  (*conn)->createInstance(CLSID_CalcT, IID_ICalcT, &calc);
  return calc;
}

// Eight bytes match the two 32-bit arguments of the remote call below.
void BM_PlainEchoEightBytes(benchmark::State& state) { runEcho(state, 8, 0); }
BENCHMARK(BM_PlainEchoEightBytes);

void BM_RemoteCallTwoScalars(benchmark::State& state) {
  // Declared in the order server, connection, object, so that an early return also destroys them
  // in reverse, the object first.
  std::unique_ptr<qx::remote::LocalServer> server;
  std::unique_ptr<qx::remote::Connection> conn;
  auto calc = benchCalc(&server, &conn);
  if (!calc) return state.SkipWithError("no server");
  qx::remote::WireWriter args;
  args.i32(40);
  args.i32(2);
  std::vector<uint8_t> results;
  for (auto _ : state) {
    if (calc->call(IID_ICalcT, 0, args, &results) != S_OK) return state.SkipWithError("call failed");
  }
  calc.reset();
  conn.reset();
}
BENCHMARK(BM_RemoteCallTwoScalars);

// 1,000,000 floats of 4 bytes each, plus 4 more bytes. Method 1 sends nothing back, so the payload
// crosses the socket once.
void BM_PlainSendFloatArrayBytes(benchmark::State& state) { runEcho(state, 4000004, 1); }
BENCHMARK(BM_PlainSendFloatArrayBytes)->Unit(benchmark::kMillisecond);

void BM_RemoteFloatArrayByValue(benchmark::State& state) {
  std::unique_ptr<qx::remote::LocalServer> server;
  std::unique_ptr<qx::remote::Connection> conn;
  auto calc = benchCalc(&server, &conn);
  if (!calc) return state.SkipWithError("no server");
  std::vector<float> values(1000000, 0.5f);
  std::vector<uint8_t> results;
  // Marshalled once, as the plain send's payload is made once.
  qx::remote::WireWriter args;
  args.floats(values.data(), static_cast<uint32_t>(values.size()));
  for (auto _ : state) {
    if (calc->call(IID_ICalcT, 1, args, &results) != S_OK) return state.SkipWithError("call failed");
  }
  // Counts the float data alone, 4,000,000 bytes per call.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * values.size() * 4));
  calc.reset();
  conn.reset();
}
BENCHMARK(BM_RemoteFloatArrayByValue)->Unit(benchmark::kMillisecond);

}  // namespace
