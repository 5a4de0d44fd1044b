// Local transport: Cap'n Proto RPC over a Unix-domain socket, the peer admitted by its uid.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <future>
#include <thread>

#include <capnp/rpc-twoparty.h>
#include <capnp/rpc.h>
#include <kj/async-io.h>
#include <kj/async.h>
#include <kj/compat/tls.h>

#include <fstream>
#include <sstream>

#include "qx/errorinfo.h"
#include "qx/paths.h"
#include "qx/remote.h"
#include "remote.capnp.h"
#include "remote_internal.h"

namespace qx::remote {

namespace {

capnp::ReaderOptions wireReaderOptions() {
  capnp::ReaderOptions o;
  o.traversalLimitInWords = kMaxMessageBytes / sizeof(capnp::word);
  o.nestingLimit = 64;
  return o;
}

kj::ArrayPtr<const kj::byte> guidBytes(const GUID& g) {
  return kj::arrayPtr(reinterpret_cast<const kj::byte*>(&g), sizeof(GUID));
}

bool readGuid(capnp::Data::Reader d, GUID* g) {
  if (d.size() != sizeof(GUID)) return false;
  std::memcpy(g, d.begin(), sizeof(GUID));
  return true;
}

bool makeUnixAddress(const std::filesystem::path& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.empty() || s.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, s.c_str(), s.size() + 1);
  return true;
}

kj::ArrayPtr<const kj::byte> textBytes(BSTR s) {
  return kj::arrayPtr(reinterpret_cast<const kj::byte*>(s), s ? size_t{SysStringLen(s)} * sizeof(OLECHAR) : 0);
}

// Moves the thread's error object (left by a failed method) into the reply.
void writeErrorInfo(QxObject::CallResults::Builder results) {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return;
  auto out = results.initError();
  GUID g = GUID_NULL;
  BSTR source = nullptr, description = nullptr, helpFile = nullptr;
  DWORD context = 0;
  info->GetGUID(&g);
  info->GetSource(&source);
  info->GetDescription(&description);
  info->GetHelpFile(&helpFile);
  info->GetHelpContext(&context);
  out.setGuid(guidBytes(g));
  out.setSource(textBytes(source));
  out.setDescription(textBytes(description));
  out.setHelpFile(textBytes(helpFile));
  out.setHelpContext(context);
  SysFreeString(source);
  SysFreeString(description);
  SysFreeString(helpFile);
  info->Release();
}

// The reply's error object becomes the calling thread's; without one the thread has none.
void readErrorInfo(bool present, ErrorInfo::Reader in) {
  ICreateErrorInfo* create = nullptr;
  if (!present || FAILED(CreateErrorInfo(&create))) {
    SetErrorInfo(0, nullptr);
    return;
  }
  auto text = [](capnp::Data::Reader d) {
    std::u16string s(d.size() / sizeof(OLECHAR), u'\0');
    if (!s.empty()) std::memcpy(s.data(), d.begin(), s.size() * sizeof(OLECHAR));
    return s;
  };
  GUID g = GUID_NULL;
  readGuid(in.getGuid(), &g);
  create->SetGUID(g);
  std::u16string source = text(in.getSource()), description = text(in.getDescription()),
                 helpFile = text(in.getHelpFile());
  create->SetSource(source.data());
  create->SetDescription(description.data());
  create->SetHelpFile(helpFile.data());
  create->SetHelpContext(in.getHelpContext());
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
}

HRESULT hresultOf(const kj::Exception& e) {
  switch (e.getType()) {
    case kj::Exception::Type::DISCONNECTED: return RPC_E_DISCONNECTED;
    case kj::Exception::Type::OVERLOADED: return RPC_E_TIMEOUT;
    default: return RPC_E_SERVERFAULT;
  }
}

// ---- server --------------------------------------------------------------------------------

class ObjectServer final : public QxObject::Server {
 public:
  ObjectServer(IUnknown* object, std::shared_ptr<const std::string> identity, std::atomic<size_t>& live)
      : object_(object), identity_(std::move(identity)), live_(live) {
    ++live_;
  }
  ~ObjectServer() {
    object_->Release();
    --live_;
  }

 protected:
  kj::Promise<void> call(CallContext context) override {
    auto params = context.getParams();
    GUID iid;
    WireWriter out;
    HRESULT hr;
    if (!readGuid(params.getIid(), &iid)) {
      hr = RPC_E_INVALID_DATA;
    } else {
      auto args = params.getArgs();
      CallerIdentityScope scope(*identity_);
      SetErrorInfo(0, nullptr);
      hr = qx::remote::dispatchCall(object_, iid, params.getSlot(), args.begin(), args.size(), out);
    }
    auto results = context.getResults();
    if (FAILED(hr)) writeErrorInfo(results);
    results.setHr(hr);
    results.setResults(kj::arrayPtr(out.data().data(), out.data().size()));
    return kj::READY_NOW;
  }

 private:
  IUnknown* object_;
  std::shared_ptr<const std::string> identity_;
  std::atomic<size_t>& live_;
};

class HostServer final : public QxHost::Server {
 public:
  HostServer(const ClassFactoryFunction& create, std::shared_ptr<const std::string> identity,
             std::atomic<size_t>& live)
      : create_(create), identity_(std::move(identity)), live_(live) {}

 protected:
  kj::Promise<void> createInstance(CreateInstanceContext context) override {
    auto params = context.getParams();
    auto results = context.getResults();
    GUID clsid, iid;
    if (!readGuid(params.getClsid(), &clsid) || !readGuid(params.getIid(), &iid)) {
      results.setHr(RPC_E_INVALID_DATA);
      return kj::READY_NOW;
    }
    void* pv = nullptr;
    HRESULT hr;
    {
      CallerIdentityScope scope(*identity_);
      hr = create_ ? create_(clsid, iid, &pv) : REGDB_E_CLASSNOTREG;
    }
    if (SUCCEEDED(hr) && !pv) hr = E_UNEXPECTED;
    results.setHr(hr);
    if (SUCCEEDED(hr)) results.setObject(kj::heap<ObjectServer>(static_cast<IUnknown*>(pv), identity_, live_));
    return kj::READY_NOW;
  }
  kj::Promise<void> whoAmI(WhoAmIContext context) override {
    context.getResults().setIdentity(*identity_);
    return kj::READY_NOW;
  }

 private:
  const ClassFactoryFunction& create_;
  std::shared_ptr<const std::string> identity_;
  std::atomic<size_t>& live_;
};

// One admitted peer: its RPC system lives until the peer disconnects, then everything the peer
// held is released with it.
struct PeerConnection {
  PeerConnection(kj::Own<kj::AsyncIoStream>&& s, capnp::Capability::Client bootstrap)
      : stream(kj::mv(s)),
        network(*stream, capnp::rpc::twoparty::Side::SERVER, wireReaderOptions()),
        rpc(capnp::makeRpcServer(network, kj::mv(bootstrap))) {}
  kj::Own<kj::AsyncIoStream> stream;
  capnp::TwoPartyVatNetwork network;
  capnp::RpcSystem<capnp::rpc::twoparty::VatId> rpc;
};

class ServerErrorHandler final : public kj::TaskSet::ErrorHandler {
 public:
  void taskFailed(kj::Exception&&) override {}  // a failed peer ends only its own connection
};

bool readTextFile(const std::filesystem::path& path, std::string* text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  *text = ss.str();
  return !text->empty() && text->size() < (1u << 20);
}

// Certificates loaded for one TLS context; kj parses them (and throws on malformed PEM).
struct TlsMaterial {
  kj::Maybe<kj::TlsKeypair> keypair;
  kj::Vector<kj::TlsCertificate> trusted;
  kj::Own<kj::TlsContext> context;

  static HRESULT load(const TlsSettings& settings, bool server, kj::Timer* timer, kj::Own<TlsMaterial>* out) {
    std::string cert, key, ca;
    if (!readTextFile(settings.certificate, &cert) || !readTextFile(settings.privateKey, &key) ||
        !readTextFile(settings.trustedCa, &ca))
      return E_INVALIDARG;
    try {
      auto m = kj::heap<TlsMaterial>();
      m->keypair = kj::TlsKeypair{kj::TlsPrivateKey(kj::StringPtr(key.c_str())),
                                  kj::TlsCertificate(kj::StringPtr(cert.c_str()))};
      m->trusted.add(kj::TlsCertificate(kj::StringPtr(ca.c_str())));
      kj::TlsContext::Options o;
      o.useSystemTrustStore = false;
      o.verifyClients = true;
      o.trustedCertificates = m->trusted.asPtr();
      o.minVersion = kj::TlsVersion::TLS_1_2;
      KJ_IF_MAYBE(kp, m->keypair) { o.defaultKeypair = *kp; }
      if (server && timer) {
        o.timer = *timer;
        o.acceptTimeout = 30 * kj::SECONDS;  // a peer that never finishes its handshake
      }
      m->context = kj::heap<kj::TlsContext>(kj::mv(o));
      *out = kj::mv(m);
      return S_OK;
    } catch (const kj::Exception&) {
      return E_INVALIDARG;
    }
  }
};

}  // namespace

std::filesystem::path localSocketPath(const std::string& name) {
  std::filesystem::path dir = runDir();
  if (dir.empty()) return {};
  return dir / (name + ".sock");
}

struct LocalServer::Impl {
  Options options;
  bool tls = false;
  TlsSettings tlsSettings;
  std::string host;
  uint16_t requestedPort = 0;
  std::atomic<uint16_t> boundPort{0};
  std::filesystem::path path;
  int listenFd = -1;
  std::atomic<size_t> live{0};
  std::thread thread;
  std::mutex lock;
  const kj::Executor* executor = nullptr;
  kj::Own<kj::PromiseFulfiller<void>> stop;

  kj::Promise<void> acceptLoop(kj::ConnectionReceiver& listener, kj::TaskSet& peers) {
    return listener.accept().then([this, &listener, &peers](kj::Own<kj::AsyncIoStream>&& stream) {
      admit(kj::mv(stream), peers);
      return acceptLoop(listener, peers);
    });
  }

  void admit(kj::Own<kj::AsyncIoStream>&& stream, kj::TaskSet& peers) {
    int fd = -1;
    KJ_IF_MAYBE(f, stream->getFd()) { fd = *f; }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred ||
        cred.uid != options.allowedUid) {
      return;  // refused: the stream is closed before a single message is read
    }
    serve(kj::mv(stream), std::make_shared<const std::string>("uid:" + std::to_string(cred.uid)), peers);
  }

  void serve(kj::Own<kj::AsyncIoStream>&& stream, std::shared_ptr<const std::string> identity, kj::TaskSet& peers) {
    auto peer = kj::heap<PeerConnection>(kj::mv(stream),
                                         kj::heap<HostServer>(options.create, identity, live));
    auto done = peer->network.onDisconnect();
    peers.add(done.attach(kj::mv(peer)));
  }

  // TLS: the handshake (certificate checked against the trusted authority) runs per peer; only
  // a peer with a valid certificate reaches the bootstrap.
  kj::Promise<void> acceptTlsLoop(kj::ConnectionReceiver& listener, kj::TlsContext& context, kj::TaskSet& peers) {
    return listener.acceptAuthenticated().then([this, &listener, &context, &peers](kj::AuthenticatedStream&& raw) {
      peers.add(context.wrapServer(kj::mv(raw)).then([this, &peers](kj::AuthenticatedStream&& secured) {
        KJ_IF_MAYBE(id, kj::dynamicDowncastIfAvailable<kj::TlsPeerIdentity>(*secured.peerIdentity)) {
          if (!id->hasCertificate()) return;  // refused: no certificate
          serve(kj::mv(secured.stream),
                std::make_shared<const std::string>(std::string("cert:") + id->getCommonName().cStr()), peers);
        }
      }));
      return acceptTlsLoop(listener, context, peers);
    });
  }

  void run(std::promise<bool>* ready) {
    bool signalled = false;
    try {
      auto io = kj::setupAsyncIo();
      ServerErrorHandler errors;
      kj::TaskSet peers(errors);
      kj::Own<kj::ConnectionReceiver> listener;
      kj::Own<TlsMaterial> material;
      if (tls) {
        if (FAILED(TlsMaterial::load(tlsSettings, true, &io.provider->getTimer(), &material))) {
          ready->set_value(false);
          return;
        }
        auto address = io.provider->getNetwork().parseAddress(host, requestedPort).wait(io.waitScope);
        listener = address->listen();
        boundPort = static_cast<uint16_t>(listener->getPort());
      } else {
        listener = io.lowLevelProvider->wrapListenSocketFd(listenFd, kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
        listenFd = -1;
      }
      auto stopped = kj::newPromiseAndFulfiller<void>();
      {
        std::lock_guard g(lock);
        executor = &kj::getCurrentThreadExecutor();
        stop = kj::mv(stopped.fulfiller);
      }
      ready->set_value(true);
      signalled = true;
      auto loop = tls ? acceptTlsLoop(*listener, *material->context, peers) : acceptLoop(*listener, peers);
      auto serving = loop.exclusiveJoin(kj::mv(stopped.promise));
      serving.wait(io.waitScope);
      std::lock_guard g(lock);
      executor = nullptr;
    } catch (...) {
      std::lock_guard g(lock);
      executor = nullptr;
    }
    if (!signalled) ready->set_value(false);
  }
};

HRESULT LocalServer::start(Options options, std::unique_ptr<LocalServer>* server) {
  if (!server) return E_POINTER;
  server->reset();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->path = localSocketPath(impl->options.name);
  sockaddr_un addr;
  if (impl->options.name.empty() || impl->options.name.find('/') != std::string::npos ||
      !makeUnixAddress(impl->path, &addr))
    return E_INVALIDARG;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return E_FAIL;
  ::unlink(impl->path.c_str());  // a socket left by a server that died
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(impl->path.c_str(), 0600) != 0 ||
      listen(fd, 64) != 0) {
    ::close(fd);
    return E_FAIL;
  }
  impl->listenFd = fd;
  std::promise<bool> ready;
  auto started = ready.get_future();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw, &ready] { raw->run(&ready); });
  bool ok = started.get();
  server->reset(new LocalServer(std::move(impl)));
  if (!ok) server->reset();
  return ok ? S_OK : E_FAIL;
}

HRESULT LocalServer::startTls(Options options, const TlsSettings& tls, const std::string& host, uint16_t port,
                              std::unique_ptr<LocalServer>* server) {
  if (!server) return E_POINTER;
  server->reset();
  if (host.empty()) return E_INVALIDARG;
  {
    // Certificates are checked here, so that a bad setting is reported to the caller.
    kj::Own<TlsMaterial> probe;
    HRESULT hr = TlsMaterial::load(tls, true, nullptr, &probe);
    if (FAILED(hr)) return hr;
  }
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->tls = true;
  impl->tlsSettings = tls;
  impl->host = host;
  impl->requestedPort = port;
  std::promise<bool> ready;
  auto started = ready.get_future();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw, &ready] { raw->run(&ready); });
  bool ok = started.get();
  server->reset(new LocalServer(std::move(impl)));
  if (!ok) server->reset();
  return ok ? S_OK : E_FAIL;
}

uint16_t LocalServer::port() const { return impl_->boundPort.load(); }

LocalServer::LocalServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LocalServer::~LocalServer() {
  {
    std::lock_guard g(impl_->lock);
    if (impl_->executor) {
      impl_->executor->executeSync([this] { impl_->stop->fulfill(); });
    }
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
  if (!impl_->tls) ::unlink(impl_->path.c_str());
}

size_t LocalServer::liveObjectCount() const { return impl_->live.load(); }

// ---- client --------------------------------------------------------------------------------

namespace {

// The event loop of a client thread, shared by the thread's connections (a thread has at most
// one loop).
struct ClientLoop {
  ClientLoop() : io(kj::setupAsyncIo()) {}
  kj::AsyncIoContext io;
};

std::shared_ptr<ClientLoop> threadClientLoop() {
  thread_local std::weak_ptr<ClientLoop> current;
  auto loop = current.lock();
  if (!loop) current = loop = std::make_shared<ClientLoop>();
  return loop;
}

}  // namespace

struct Connection::Impl {
  explicit Impl(uint32_t timeout) : loop(threadClientLoop()), io(loop->io), timeoutMs(timeout) {}
  std::shared_ptr<ClientLoop> loop;
  kj::AsyncIoContext& io;
  uint32_t timeoutMs;
  kj::Own<TlsMaterial> tls;
  kj::Own<kj::AsyncIoStream> stream;
  kj::Own<capnp::TwoPartyVatNetwork> network;
  kj::Own<capnp::RpcSystem<capnp::rpc::twoparty::VatId>> rpc;
  kj::Maybe<QxHost::Client> host;

  // Waits for a reply within the call timeout; hr receives the failure, if any.
  template <typename T>
  kj::Maybe<T> await(kj::Promise<T>&& promise, HRESULT* hr) {
    auto timeout = io.provider->getTimer().afterDelay(timeoutMs * kj::MILLISECONDS).then([]() -> T {
      kj::throwFatalException(KJ_EXCEPTION(OVERLOADED, "call timed out"));
    });
    try {
      T r = promise.exclusiveJoin(kj::mv(timeout)).wait(io.waitScope);
      *hr = S_OK;
      return kj::mv(r);
    } catch (const kj::Exception& e) {
      *hr = hresultOf(e);
      return nullptr;
    }
  }
};

struct RemoteObject::Impl {
  std::shared_ptr<Connection::Impl> connection;
  QxObject::Client cap;
};

HRESULT Connection::connectLocal(const std::filesystem::path& socketPath, uint32_t timeoutMilliseconds,
                                 std::unique_ptr<Connection>* connection) {
  if (!connection) return E_POINTER;
  connection->reset();
  sockaddr_un addr;
  if (!makeUnixAddress(socketPath, &addr)) return E_INVALIDARG;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return E_FAIL;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return RPC_E_DISCONNECTED;
  }
  auto impl = std::make_shared<Impl>(timeoutMilliseconds);
  impl->stream = impl->io.lowLevelProvider->wrapSocketFd(fd, kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
  return finishConnect(std::move(impl), connection);
}

HRESULT Connection::connectTls(const std::string& host, uint16_t port, const std::string& serverName,
                               const TlsSettings& tls, uint32_t timeoutMilliseconds,
                               std::unique_ptr<Connection>* connection) {
  if (!connection) return E_POINTER;
  connection->reset();
  if (host.empty() || serverName.empty()) return E_INVALIDARG;
  auto impl = std::make_shared<Impl>(timeoutMilliseconds);
  HRESULT hr = TlsMaterial::load(tls, false, nullptr, &impl->tls);
  if (FAILED(hr)) return hr;
  auto& context = *impl->tls->context;
  std::string name = serverName;
  auto connecting = impl->io.provider->getNetwork()
                        .parseAddress(host, port)
                        .then([](kj::Own<kj::NetworkAddress>&& a) { return a->connect(); })
                        .then([&context, name](kj::Own<kj::AsyncIoStream>&& s) {
                          return context.wrapClient(kj::mv(s), name);
                        });
  kj::Maybe<kj::Own<kj::AsyncIoStream>> stream = impl->await(kj::mv(connecting), &hr);
  KJ_IF_MAYBE(s, stream) {
    impl->stream = kj::mv(*s);
  } else {
    // Nobody listening is a disconnection; a refused certificate on either side fails the handshake.
    return hr == RPC_E_SERVERFAULT ? E_ACCESSDENIED : hr;
  }
  return finishConnect(std::move(impl), connection);
}

HRESULT Connection::finishConnect(std::shared_ptr<Impl> impl, std::unique_ptr<Connection>* connection) {
  impl->network = kj::heap<capnp::TwoPartyVatNetwork>(*impl->stream, capnp::rpc::twoparty::Side::CLIENT,
                                                      wireReaderOptions());
  impl->rpc = kj::heap(capnp::makeRpcClient(*impl->network));
  capnp::word scratch[4];
  std::memset(scratch, 0, sizeof scratch);
  capnp::MallocMessageBuilder vatMessage(scratch);
  auto vatId = vatMessage.getRoot<capnp::rpc::twoparty::VatId>();
  vatId.setSide(capnp::rpc::twoparty::Side::SERVER);
  impl->host = impl->rpc->bootstrap(vatId).castAs<QxHost>();
  std::unique_ptr<Connection> c(new Connection(impl));
  // The server answers nothing to a peer it refuses: the first round trip tells.
  std::string identity;
  HRESULT hr = c->whoAmI(&identity);
  if (hr == RPC_E_DISCONNECTED) return E_ACCESSDENIED;
  if (FAILED(hr)) return hr;
  *connection = std::move(c);
  return S_OK;
}

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

HRESULT Connection::whoAmI(std::string* identity) {
  if (!identity) return E_POINTER;
  auto& host = KJ_ASSERT_NONNULL(impl_->host);
  HRESULT hr;
  KJ_IF_MAYBE(r, impl_->await(host.whoAmIRequest().send(), &hr)) {
    identity->assign(r->getIdentity().cStr());
  }
  return hr;
}

HRESULT Connection::createInstance(REFCLSID clsid, REFIID iid, std::unique_ptr<RemoteObject>* object) {
  if (!object) return E_POINTER;
  object->reset();
  auto& host = KJ_ASSERT_NONNULL(impl_->host);
  auto req = host.createInstanceRequest();
  req.setClsid(guidBytes(clsid));
  req.setIid(guidBytes(iid));
  HRESULT hr;
  KJ_IF_MAYBE(r, impl_->await(req.send(), &hr)) {
    hr = r->getHr();
    if (SUCCEEDED(hr)) {
      object->reset(new RemoteObject(std::unique_ptr<RemoteObject::Impl>(
          new RemoteObject::Impl{impl_, r->getObject()})));
    }
  }
  return hr;
}

RemoteObject::RemoteObject(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RemoteObject::~RemoteObject() {
  // Releasing the capability sends the release to the server when the loop next runs.
  auto connection = impl_->connection;
  impl_.reset();
  try {
    connection->io.provider->getTimer().afterDelay(0 * kj::MILLISECONDS).wait(connection->io.waitScope);
  } catch (...) {
  }
}

HRESULT RemoteObject::call(REFIID iid, uint16_t slot, const WireWriter& args, std::vector<uint8_t>* results) {
  if (!results) return E_POINTER;
  results->clear();
  if (args.data().size() > kMaxMessageBytes - 4096) return E_INVALIDARG;
  auto req = impl_->cap.callRequest();
  req.setIid(guidBytes(iid));
  req.setSlot(slot);
  req.setArgs(kj::arrayPtr(args.data().data(), args.data().size()));
  HRESULT hr;
  KJ_IF_MAYBE(r, impl_->connection->await(req.send(), &hr)) {
    hr = r->getHr();
    readErrorInfo(r->hasError(), r->getError());
    auto data = r->getResults();
    results->assign(data.begin(), data.end());
  }
  return hr;
}

}  // namespace qx::remote
