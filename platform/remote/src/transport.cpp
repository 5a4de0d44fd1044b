// Local transport: Cap'n Proto RPC over a Unix-domain socket, the peer admitted by its uid.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <future>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <capnp/rpc-twoparty.h>
#include <capnp/rpc.h>
#include <kj/async-io.h>
#include <kj/async.h>
#include <kj/compat/tls.h>
#include <kj/io.h>


#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/localsocket.h"
#include "qx/paths.h"
#include "qx/remote.h"
#include "qx/marshal.h"
#include "qx/sync.h"
#include "remote.capnp.h"
#include "remote_internal.h"

namespace qx::remote {

// The outgoing call of one thread that other threads may cancel (CoCancelCall). Armed and
// disarmed on the loop's thread by the call; cancelled through the loop's executor.
struct CancelSlot {
  const kj::Executor* executor = nullptr;  // of the loop that runs the call
  std::shared_ptr<LoopGate> gate;          // that loop's, when it is a serving loop
  std::thread::id thread;                  // that loop's
  bool cancelled = false;                  // on the loop's thread
  kj::Own<kj::PromiseFulfiller<void>> fulfiller;
  kj::Promise<void> arm() {
    auto paf = kj::newPromiseAndFulfiller<void>();
    fulfiller = kj::mv(paf.fulfiller);
    if (cancelled) fulfiller->fulfill();
    return kj::mv(paf.promise);
  }
  // True when the call was cancelled.
  bool disarm() {
    fulfiller = nullptr;
    return cancelled;
  }
};

namespace {

// The calls that can be cancelled now, by the platform id of their calling thread.
struct CancelSlots {
  std::mutex lock;
  std::map<DWORD, std::shared_ptr<CancelSlot>> slots;
};
CancelSlots& cancelSlots() {
  static CancelSlots* s = new CancelSlots;  // threads may call after static destruction
  return *s;
}

HRESULT cancelCallOf(DWORD threadId) {
  std::shared_ptr<CancelSlot> slot;
  {
    std::lock_guard g(cancelSlots().lock);
    auto it = cancelSlots().slots.find(threadId);
    if (it == cancelSlots().slots.end()) return RPC_E_CALL_COMPLETE;
    slot = it->second;
  }
  auto cancel = [slot] {
    slot->cancelled = true;
    if (slot->fulfiller) slot->fulfiller->fulfill();
  };
  if (std::this_thread::get_id() == slot->thread) {  // the loop's own thread (a release it runs)
    cancel();
    return S_OK;
  }
  if (slot->gate && !slot->gate->enter()) return RPC_E_CALL_COMPLETE;  // the loop has ended, and the call with it
  KJ_DEFER(if (slot->gate) slot->gate->leave());
  try {
    slot->executor->executeSync(cancel);
  } catch (const kj::Exception&) {
    return RPC_E_CALL_COMPLETE;
  }
  return S_OK;
}

const bool kCancellerInstalled = [] {
  qx::setCallCanceller(&cancelCallOf);
  return true;
}();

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

// The reply's error object, made for the calling thread (nullptr: none).
ComPtr<IErrorInfo> readErrorInfo(bool present, ErrorInfo::Reader in) {
  ICreateErrorInfo* create = nullptr;
  if (!present || FAILED(CreateErrorInfo(&create))) return nullptr;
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
  ComPtr<IErrorInfo> info;
  create->QueryInterface(IID_IErrorInfo, info.put_void());
  create->Release();
  return info;
}

HRESULT hresultOf(const kj::Exception& e) {
  switch (e.getType()) {
    case kj::Exception::Type::DISCONNECTED: return RPC_E_DISCONNECTED;
    case kj::Exception::Type::OVERLOADED: return RPC_E_TIMEOUT;
    default: return RPC_E_SERVERFAULT;
  }
}

// Stack of a fiber that serves one call; calls it makes to peers wait on it.
constexpr size_t kFiberStackBytes = size_t{1} << 20;
// How long a server waits before it accepts again after an accept failed.
constexpr uint64_t kAcceptRetryMilliseconds = 100;

// Waits for a reply within the link's timeout; hr receives the failure, if any. Inside a served
// call it waits on that call's fiber, so the loop goes on serving other calls (callbacks).
template <typename T>
kj::Maybe<T> awaitReply(PeerLink& link, kj::Promise<T>&& promise, HRESULT* hr) {
  if (std::this_thread::get_id() != link.thread) {
    *hr = RPC_E_WRONG_THREAD;
    return nullptr;
  }
  const CallState saved = callState();
  kj::WaitScope& scope = saved.fiberScope ? *saved.fiberScope : *link.waitScope;
  auto timeout = link.timer->afterDelay(link.timeoutMs * kj::MILLISECONDS).then([]() -> T {
    kj::throwFatalException(KJ_EXCEPTION(OVERLOADED, "call timed out"));
  });
  auto joined = promise.exclusiveJoin(kj::mv(timeout));
  // A call of another thread that allows cancellation ends when CoCancelCall names that thread.
  CancelSlot* slot = saved.cancel;
  if (slot) joined = joined.exclusiveJoin(slot->arm().then([]() -> T {
    kj::throwFatalException(KJ_EXCEPTION(FAILED, "call cancelled"));
  }));
  try {
    T r = joined.wait(scope);
    callState() = saved;
    if (slot) slot->disarm();
    *hr = S_OK;
    return kj::mv(r);
  } catch (const kj::Exception& e) {
    callState() = saved;
    const bool cancelled = slot && slot->disarm();
    *hr = cancelled ? RPC_E_CALL_CANCELED : hresultOf(e);
    return nullptr;
  }
}

QxObject::Client capabilityOf(OutCaps::Entry& entry, const std::shared_ptr<PeerLink>& link);

void addCaps(capnp::List<QxObject>::Builder list, const std::shared_ptr<OutCaps>& caps,
             const std::shared_ptr<PeerLink>& link) {
  for (size_t i = 0; i < caps->entries.size(); ++i) list.set(i, capabilityOf(caps->entries[i], link));
}

std::shared_ptr<const InCaps> takeCaps(capnp::List<QxObject>::Reader list, const std::shared_ptr<PeerLink>& link) {
  if (list.size() == 0) return nullptr;
  auto in = std::make_shared<InCaps>();
  in->link = link;
  for (auto cap : list) in->caps.push_back(kj::mv(cap));
  return in;
}

// ---- server --------------------------------------------------------------------------------

// An object exported to a peer; holds one reference to it until the peer releases it or the
// object is disconnected (CoDisconnectObject), after which calls answer CO_E_OBJNOTCONNECTED.
// Each call runs on a fiber of the loop, so the method may call back into the peer (an event
// sink) while the loop serves on.
class ObjectServer;

// Every export of this process by the identity of its object: CoDisconnectObject (from any
// thread) reaches them all, and an object sent again to the same peer goes as the same
// capability, so the peer sees one object.
struct ExportRegistry {
  std::mutex lock;
  std::unordered_multimap<IUnknown*, ObjectServer*> byIdentity;
};
ExportRegistry& exportRegistry() {
  static ExportRegistry* r = new ExportRegistry;  // outlives every static that may export
  return *r;
}

IUnknown* identityOf(IUnknown* object) {
  IUnknown* id = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id))) || !id) return object;
  id->Release();  // the object holds its identity
  return id;
}

class ObjectServer final : public QxObject::Server {
 public:
  // Takes over one reference of object; identity is its IUnknown.
  ObjectServer(IUnknown* object, IUnknown* identity, std::shared_ptr<PeerLink> link)
      : object_(object), identity_(identity), link_(std::move(link)) {
    ++*link_->live;
    auto& r = exportRegistry();
    std::lock_guard g(r.lock);
    r.byIdentity.emplace(identity_, this);
  }
  ~ObjectServer() {
    {
      auto& r = exportRegistry();
      std::lock_guard g(r.lock);
      auto range = r.byIdentity.equal_range(identity_);
      for (auto it = range.first; it != range.second; ++it) {
        if (it->second == this) {
          r.byIdentity.erase(it);
          break;
        }
      }
    }
    release();
  }
  // The object with a reference of the caller's (nullptr once disconnected).
  ComPtr<IUnknown> object() {
    std::lock_guard g(objectLock_);
    return ComPtr<IUnknown>(object_);
  }
  // Lets the object go: the peer's further calls answer CO_E_OBJNOTCONNECTED. Answers the
  // reference the server held (nullptr if it had none left), for the caller to release.
  IUnknown* take() {
    IUnknown* o;
    {
      std::lock_guard g(objectLock_);
      o = std::exchange(object_, nullptr);
    }
    if (o) --*link_->live;
    return o;
  }
  void release() {
    if (IUnknown* o = take()) o->Release();
  }
  // The capability the peer holds: sending the object again sends the same one.
  QxObject::Client capability() { return thisCap().castAs<QxObject>(); }
  bool connected() {
    std::lock_guard g(objectLock_);
    return object_ != nullptr;
  }
  IUnknown* identity() const { return identity_; }
  const PeerLink* link() const { return link_.get(); }

 protected:
  kj::Promise<void> call(CallContext context) override {
    return link_->fibers->startFiber([this, context](kj::WaitScope& ws) mutable { serve(context, ws); });
  }

  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    GUID iid;
    HRESULT hr = E_NOINTERFACE;
    ComPtr<IUnknown> object = this->object();
    if (!readGuid(context.getParams().getIid(), &iid)) {
      hr = RPC_E_INVALID_DATA;
    } else if (!object) {
      hr = CO_E_OBJNOTCONNECTED;
    } else {
      void* pv = nullptr;
      hr = object->QueryInterface(iid, &pv);
      if (SUCCEEDED(hr) && pv) static_cast<IUnknown*>(pv)->Release();
      if (FAILED(hr)) hr = E_NOINTERFACE;
    }
    context.getResults().setHr(hr);
    return kj::READY_NOW;
  }

 private:
  void serve(CallContext& context, kj::WaitScope& ws) {
    auto params = context.getParams();
    GUID iid;
    WireWriter out;
    HRESULT hr;
    CallState& state = callState();
    state = CallState{};
    state.fiberScope = &ws;
    state.timer = link_->timer;
    ComPtr<IUnknown> object = this->object();  // held for the call: it may disconnect itself
    if (!readGuid(params.getIid(), &iid)) {
      hr = RPC_E_INVALID_DATA;
    } else if (!object) {
      hr = CO_E_OBJNOTCONNECTED;
    } else {
      auto args = params.getArgs();
      auto caps = takeCaps(params.getCaps(), link_);
      state.identity = link_->identity.get();
      state.peer = link_.get();
      SetErrorInfo(0, nullptr);
      hr = qx::remote::dispatchCall(object.get(), iid, params.getSlot(), args.begin(), args.size(), out,
                                    std::move(caps));
    }
    auto results = context.getResults();
    if (FAILED(hr)) writeErrorInfo(results);
    results.setHr(hr);
    results.setResults(kj::arrayPtr(out.data().data(), out.data().size()));
    if (out.caps()) addCaps(results.initCaps(static_cast<unsigned>(out.caps()->entries.size())), out.caps(), link_);
    callState() = CallState{};
  }

  std::mutex objectLock_;
  IUnknown* object_;
  IUnknown* const identity_;  // no reference: the key of the export registry
  std::shared_ptr<PeerLink> link_;
};

}  // namespace

void disconnectExports(IUnknown* identity) {
  std::vector<IUnknown*> released;
  {
    auto& r = exportRegistry();
    std::lock_guard g(r.lock);  // servers stay registered (alive) while it is held
    auto range = r.byIdentity.equal_range(identity);
    for (auto it = range.first; it != range.second; ++it) {
      if (IUnknown* o = it->second->take()) released.push_back(o);
    }
  }
  for (IUnknown* o : released) o->Release();  // outside the lock: the object may export or release others
}

namespace {

// Objects this thread exported, so that a reference coming back is the object itself again.
capnp::CapabilityServerSet<QxObject>& exportedObjects() {
  thread_local capnp::CapabilityServerSet<QxObject> set;
  return set;
}

// The capability of an object for the peer of `link` (takes over one reference of object): the
// one the peer already holds for it, if any, else a new export.
QxObject::Client exportObject(IUnknown* object, const std::shared_ptr<PeerLink>& link) {
  IUnknown* identity = identityOf(object);
  {
    auto& r = exportRegistry();
    std::lock_guard g(r.lock);
    auto range = r.byIdentity.equal_range(identity);
    for (auto it = range.first; it != range.second; ++it) {
      // Servers of this link live on this thread: one found here is alive.
      if (it->second->link() == link.get() && it->second->connected()) {
        object->Release();
        return it->second->capability();
      }
    }
  }
  return exportedObjects().add(kj::heap<ObjectServer>(object, identity, link));
}

QxObject::Client capabilityOf(OutCaps::Entry& entry, const std::shared_ptr<PeerLink>& link) {
  // A proxy of a connection of this loop passes its own capability. One of a connection another
  // loop serves (a peer's sink handed to another peer of a server) cannot be used here: it goes as
  // an object of this process, whose calls its proxy carries to its own loop.
  const PeerLink* of = nullptr;
  QxObject::Client* cap = proxyCapability(entry.object.get(), &of);
  if (cap && of->thread == link->thread) return *cap;
  IUnknown* object = entry.object.get();
  object->AddRef();
  return exportObject(object, link);
}

class HostServer final : public QxHost::Server {
 public:
  HostServer(const ClassFactoryFunction& create, std::shared_ptr<PeerLink> link)
      : create_(create), link_(std::move(link)) {}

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
      CallerIdentityScope scope(*link_->identity);
      hr = create_ ? create_(clsid, iid, &pv) : REGDB_E_CLASSNOTREG;
    }
    if (SUCCEEDED(hr) && !pv) hr = E_UNEXPECTED;
    results.setHr(hr);
    if (SUCCEEDED(hr)) results.setObject(exportObject(static_cast<IUnknown*>(pv), link_));
    return kj::READY_NOW;
  }
  kj::Promise<void> whoAmI(WhoAmIContext context) override {
    context.getResults().setIdentity(*link_->identity);
    return kj::READY_NOW;
  }

 private:
  const ClassFactoryFunction& create_;
  std::shared_ptr<PeerLink> link_;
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

// The lease of a TCP peer: the kernel probes a connection that carried nothing for a while and
// drops it when the peer stops answering (its computer or the network is gone), and data left
// unacknowledged that long ends the connection too. Everything the peer held is then released.
void applyLease(int fd, uint32_t seconds) {
  if (seconds == 0) return;
  int on = 1;
  int idle = static_cast<int>(std::max<uint32_t>(seconds / 3, 1));
  int interval = static_cast<int>(std::max<uint32_t>(seconds / 9, 1));
  int count = 3;
  unsigned userTimeout = seconds * 1000u;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

// A PEM file of the TLS settings: a regular file none of whose refused mode bits is set
// (E_ACCESSDENIED otherwise), at most 1 MiB. The private key must be closed to the group and to
// other accounts (whoever reads it could pass for this endpoint), the trusted authority must not
// be writable by other accounts (whoever rewrites it decides who is admitted). A file that root
// owns may be read by its group as well (refusedIfRoot): that is how an administrator hands a key
// to the service accounts of one group, e.g. 0640 root:ssl-cert. The file is checked as opened, so
// a link is followed and checked where it leads.
HRESULT readTlsFile(const std::filesystem::path& path, mode_t refused, mode_t refusedIfRoot, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return E_INVALIDARG;
  struct stat st {};
  HRESULT hr = S_OK;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) hr = E_INVALIDARG;
  else if (st.st_mode & (st.st_uid == 0 ? refusedIfRoot : refused)) hr = E_ACCESSDENIED;
  text->clear();
  char buffer[4096];
  ssize_t n = 0;
  while (SUCCEEDED(hr) && text->size() < (1u << 20) && (n = ::read(fd, buffer, sizeof buffer)) > 0)
    text->append(buffer, static_cast<size_t>(n));
  ::close(fd);
  if (SUCCEEDED(hr) && (n < 0 || text->empty() || text->size() >= (1u << 20))) hr = E_INVALIDARG;
  return hr;
}

// Certificates loaded for one TLS context; kj parses them (and throws on malformed PEM).
struct TlsMaterial {
  kj::Maybe<kj::TlsKeypair> keypair;
  kj::Vector<kj::TlsCertificate> trusted;
  kj::Own<kj::TlsContext> context;

  static HRESULT load(const TlsSettings& settings, bool server, kj::Timer* timer, kj::Own<TlsMaterial>* out) {
    std::string cert, key, ca;
    if (HRESULT hr = readTlsFiles(settings, &cert, &key, &ca); FAILED(hr)) return hr;
    return fromTexts(cert, key, ca, server, timer, out);
  }
  // From the PEM texts of the certificate, the private key and the trusted authority.
  static HRESULT fromTexts(const std::string& cert, const std::string& key, const std::string& ca, bool server,
                           kj::Timer* timer, kj::Own<TlsMaterial>* out) {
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

HRESULT readTlsFiles(const TlsSettings& settings, std::string* certificate, std::string* privateKey,
                     std::string* trustedCa) {
  HRESULT hr = readTlsFile(settings.certificate, 0, 0, certificate);
  if (SUCCEEDED(hr)) hr = readTlsFile(settings.trustedCa, S_IWOTH, S_IWOTH, trustedCa);
  if (SUCCEEDED(hr))
    hr = readTlsFile(settings.privateKey, S_IRWXG | S_IRWXO, S_IWGRP | S_IXGRP | S_IRWXO, privateKey);
  return hr;
}

namespace {

// How often a wait inside a served call looks again at what it waits for.
constexpr uint64_t kServingWaitPollMilliseconds = 1;

// qx::waitServing inside a call served for a peer: the call's fiber sleeps between looks, so
// the loop goes on serving (replies, callbacks, calls other threads carry here).
bool waitOnServedCall(const std::function<bool()>& ready) {
  const CallState saved = callState();
  if (!saved.fiberScope || !saved.timer) return false;
  while (!ready()) {
    try {
      saved.timer->afterDelay(kServingWaitPollMilliseconds * kj::MILLISECONDS).wait(*saved.fiberScope);
    } catch (const kj::Exception&) {
      callState() = saved;
      return false;
    }
    // A loop that ends cancels the fiber: that exception is not a kj::Exception and goes on up.
    callState() = saved;
  }
  return true;
}

// qx::watchCallerEnd inside a call a server serves for a client: the work joins the client's
// connection. (A callback that a server makes into a client binds nothing to the server.)
std::shared_ptr<void> watchEndOfCaller(std::function<void()> onEnd) {
  PeerLink* link = callState().peer;
  if (!link || !link->accepted || !onEnd) return nullptr;
  std::shared_ptr<void> handle;
  link->watchEnd(std::move(onEnd), &handle);
  return handle;
}

const bool kCallerEndWatchInstalled = [] {
  qx::setCallerEndWatch(&watchEndOfCaller);
  return true;
}();

const bool kServingWaitInstalled = [] {
  qx::setServingWait(&waitOnServedCall);
  return true;
}();

}  // namespace

void PeerLink::watchEnd(std::function<void()> onEnd, std::shared_ptr<void>* handle) {
  auto work = std::make_shared<std::function<void()>>(std::move(onEnd));
  *handle = work;
  std::lock_guard g(endLock_);
  if (ended_) {
    // The connection ended while its call was served: the work runs once the call has returned.
    kj::evalLater([work] { (*work)(); }).detach([](kj::Exception&&) {});
    return;
  }
  // Work let go meanwhile is dropped, so a long connection holds only what is still owned.
  atEnd_.erase(std::remove_if(atEnd_.begin(), atEnd_.end(), [](const auto& w) { return w.expired(); }),
               atEnd_.end());
  atEnd_.push_back(work);
}

void PeerLink::ended() {
  std::vector<std::weak_ptr<std::function<void()>>> work;
  {
    std::lock_guard g(endLock_);
    if (ended_) return;
    ended_ = true;
    work.swap(atEnd_);
  }
  for (auto& w : work)
    if (auto f = w.lock()) (*f)();
}

HRESULT onLinkThread(const PeerLink& link, const std::function<HRESULT()>& f) {
  if (std::this_thread::get_id() == link.thread) return f();
  if (!link.executor) return RPC_E_WRONG_THREAD;
  CancelSlot* cancel = nullptr;  // set below for a plain thread's call
  auto job = [&link, &f, &cancel] {
    return link.fibers->startFiber([&f, &cancel](kj::WaitScope& ws) {
      callState() = CallState{};
      callState().fiberScope = &ws;
      callState().cancel = cancel;
      // Also when the loop's end cancels the fiber inside f.
      KJ_DEFER(callState() = CallState{});
      return f();
    });
  };
  // A serving loop that has ended (or is ending) takes no more work: the peer is gone with it.
  if (link.gate && !link.gate->enter()) return RPC_E_DISCONNECTED;
  KJ_DEFER(if (link.gate) link.gate->leave());
  const CallState saved = callState();
  // A plain thread's call can be cancelled by another thread (CoCancelCall).
  std::shared_ptr<CancelSlot> slot;
  const DWORD tid = GetCurrentThreadId();
  if (!saved.fiberScope) {
    slot = std::make_shared<CancelSlot>();
    slot->executor = link.executor.get();
    slot->gate = link.gate;
    slot->thread = link.thread;
    std::lock_guard g(cancelSlots().lock);
    if (!cancelSlots().slots.count(tid)) cancelSlots().slots[tid] = slot;
    else slot = nullptr;  // a call within a call of this thread: the outer one is cancelled
  }
  cancel = slot.get();
  auto forget = [&] {
    if (!slot) return;
    std::lock_guard g(cancelSlots().lock);
    cancelSlots().slots.erase(tid);
  };
  try {
    // A served call of this thread's loop waits on its fiber: the loop serves on meanwhile.
    HRESULT hr = saved.fiberScope ? link.executor->executeAsync(kj::mv(job)).wait(*saved.fiberScope)
                                  : link.executor->executeSync(kj::mv(job));
    callState() = saved;
    forget();
    return hr;
  } catch (const kj::Exception&) {
    callState() = saved;
    forget();
    return RPC_E_DISCONNECTED;  // the loop of the link has ended
  }
}

InCaps::~InCaps() {
  if (caps.empty() || !link || std::this_thread::get_id() == link->thread) return;
  HRESULT hr = onLinkThread(*link, [this]() -> HRESULT {
    caps.clear();
    return S_OK;
  });
  // Its loop has ended: the capabilities are not touched off their thread.
  if (FAILED(hr)) new std::deque<QxObject::Client>(kj::mv(caps));
}

HRESULT unwrapCapability(const std::shared_ptr<PeerLink>& link, QxObject::Client& cap, REFIID riid, void** ppv) {
  HRESULT hr;
  KJ_IF_MAYBE(found, awaitReply(*link, exportedObjects().getLocalServer(cap), &hr)) {
    KJ_IF_MAYBE(server, *found) {
      ComPtr<IUnknown> object = static_cast<ObjectServer&>(*server).object();
      return object ? object->QueryInterface(riid, ppv) : CO_E_OBJNOTCONNECTED;
    }
    return S_FALSE;
  }
  return hr;
}

std::filesystem::path localSocketPath(const std::string& name) {
  std::filesystem::path dir = runDir();
  if (dir.empty()) return {};
  return dir / (name + ".sock");
}

// A thread with an event loop of its own that serves the connections handed to it. The server
// hands each new connection to a loop that serves no other connection at the time (a new loop
// when every one is busy), so that the calls of one peer never wait for another peer's: a call
// that blocks its thread (a lock held elsewhere, long work) holds up only its own connection.
// The calls of one connection keep their order, as on any one loop. A loop lives until the server
// stops, so that what still refers to a connection that ended (a proxy of its peer's sink kept by
// an object) reaches a loop that answers RPC_E_DISCONNECTED, as with a single loop.
struct ServingLoop {
  std::thread thread;
  kj::Own<const kj::Executor> executor;  // set before the loop serves its first connection
  size_t connections = 0;                // handed to it and not ended (LocalServer::Impl::loopsLock)
  // On the loop's thread, while it runs:
  kj::Timer* timer = nullptr;
  kj::WaitScope* waitScope = nullptr;
  const kj::FiberPool* fibers = nullptr;
  kj::LowLevelAsyncIoProvider* lowLevel = nullptr;
  kj::TaskSet* peers = nullptr;
  kj::TlsContext* tls = nullptr;  // the server's certificates, for the handshakes of a TLS server
  kj::PromiseFulfiller<void>* stop = nullptr;
  std::shared_ptr<LoopGate> gate = std::make_shared<LoopGate>();  // work of other threads to the loop
};

struct LocalServer::Impl {
  Options options;
  bool tls = false;
  TlsSettings tlsSettings;
  std::string tlsCertificate, tlsPrivateKey, tlsTrustedCa;  // read once when the server starts
  std::string host;
  uint16_t requestedPort = 0;
  std::atomic<uint16_t> boundPort{0};
  std::filesystem::path path;
  int listenFd = -1;
  std::atomic<size_t> live{0};
  std::thread thread;  // accepts connections and hands them to the serving loops
  std::mutex lock;
  const kj::Executor* executor = nullptr;
  kj::Own<kj::PromiseFulfiller<void>> stop;
  kj::Timer* timer = nullptr;  // the accepting thread's (set while run() accepts)
  std::mutex loopsLock;
  std::vector<std::unique_ptr<ServingLoop>> loops;

  // A failed accept (the process has no descriptor or memory left for the connection; the
  // listener may throw at once) ends neither the server nor its peers: the loop waits a moment
  // and accepts again, and the connection waits in the listen queue meanwhile.
  kj::Promise<void> acceptFailed(kj::Exception&&) {
    return timer->afterDelay(kAcceptRetryMilliseconds * kj::MILLISECONDS);
  }

  kj::Promise<void> acceptLoop(kj::ConnectionReceiver& listener, kj::TaskSet& handOffs) {
    return kj::evalNow([&listener] { return listener.accept(); })
        .then(
            [this, &handOffs](kj::Own<kj::AsyncIoStream>&& stream) -> kj::Promise<void> {
              admit(kj::mv(stream), handOffs);
              return kj::READY_NOW;
            },
            [this](kj::Exception&& e) { return acceptFailed(kj::mv(e)); })
        .then([this, &listener, &handOffs] { return acceptLoop(listener, handOffs); });
  }

  void admit(kj::Own<kj::AsyncIoStream>&& stream, kj::TaskSet& handOffs) {
    int fd = -1;
    KJ_IF_MAYBE(f, stream->getFd()) { fd = *f; }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred ||
        cred.uid != options.allowedUid) {
      return;  // refused: the stream is closed before a single message is read
    }
    handOff(kj::mv(stream), std::make_shared<const std::string>("uid:" + std::to_string(cred.uid)), handOffs);
  }

  // TLS: the handshake (certificate checked against the trusted authority) runs on the serving
  // loop; only a peer with a valid certificate reaches the bootstrap.
  kj::Promise<void> acceptTlsLoop(kj::ConnectionReceiver& listener, kj::TaskSet& handOffs) {
    return kj::evalNow([&listener] { return listener.accept(); })
        .then(
            [this, &handOffs](kj::Own<kj::AsyncIoStream>&& raw) -> kj::Promise<void> {
              KJ_IF_MAYBE(fd, raw->getFd()) { applyLease(*fd, options.leaseSeconds); }
              handOff(kj::mv(raw), nullptr, handOffs);
              return kj::READY_NOW;
            },
            [this](kj::Exception&& e) { return acceptFailed(kj::mv(e)); })
        .then([this, &listener, &handOffs] { return acceptTlsLoop(listener, handOffs); });
  }

  // Moves an accepted connection (identity: the local peer's; nullptr for a TLS peer, named by
  // its certificate) to a serving loop. Nothing is read from it on this thread.
  void handOff(kj::Own<kj::AsyncIoStream>&& stream, std::shared_ptr<const std::string> identity,
               kj::TaskSet& handOffs) {
    int fd = -1;
    KJ_IF_MAYBE(f, stream->getFd()) { fd = fcntl(*f, F_DUPFD_CLOEXEC, 0); }
    stream = nullptr;  // the serving loop has the socket by its own descriptor
    if (fd < 0) return;
    kj::AutoCloseFd owned(fd);  // closed here if the loop never takes it
    ServingLoop* loop = loopForConnection();
    if (!loop) return;
    auto gate = loop->gate;
    if (!gate->enter()) {  // the loop has ended
      connectionEnded(*loop);
      return;
    }
    handOffs.add(loop->executor
                     ->executeAsync([this, loop, owned = kj::mv(owned), identity = std::move(identity)]() mutable {
                       serveOn(*loop, kj::mv(owned), std::move(identity));
                     })
                     .catch_([this, loop](kj::Exception&&) { connectionEnded(*loop); })
                     .attach(kj::defer([gate] { gate->leave(); })));
  }

  // A loop that serves no connection now (a new one if every loop does), its count raised; the
  // least busy loop when no thread can be started; nullptr when there is none.
  ServingLoop* loopForConnection() {
    std::lock_guard g(loopsLock);
    for (auto& l : loops) {
      if (l->connections == 0) {
        ++l->connections;
        return l.get();
      }
    }
    auto loop = std::make_unique<ServingLoop>();
    std::promise<bool> ready;
    auto started = ready.get_future();
    ServingLoop* raw = loop.get();
    try {
      loop->thread = std::thread([this, raw, &ready] { runLoop(raw, &ready); });
    } catch (const std::system_error&) {
      started = {};
    }
    if (started.valid() && started.get()) {
      loops.push_back(std::move(loop));
      ++raw->connections;
      return raw;
    }
    if (loop->thread.joinable()) loop->thread.join();
    ServingLoop* least = nullptr;
    for (auto& l : loops)
      if (!least || l->connections < least->connections) least = l.get();
    if (least) ++least->connections;
    return least;
  }

  void connectionEnded(ServingLoop& loop) {
    std::lock_guard g(loopsLock);
    --loop.connections;
  }

  void runLoop(ServingLoop* loop, std::promise<bool>* ready) {
    bool signalled = false;
    try {
      // The pool outlives the loop: calls handed to the loop by other threads and still pending
      // when it ends are fibers, released with the loop.
      kj::FiberPool fiberPool(kFiberStackBytes);
      auto io = kj::setupAsyncIo();
      kj::Own<TlsMaterial> material;
      if (tls && FAILED(TlsMaterial::fromTexts(tlsCertificate, tlsPrivateKey, tlsTrustedCa, true,
                                               &io.provider->getTimer(), &material))) {
        ready->set_value(false);
        return;
      }
      ServerErrorHandler errors;
      auto peers = kj::heap<kj::TaskSet>(errors);  // goes before the certificates and the loop
      auto stopped = kj::newPromiseAndFulfiller<void>();
      loop->timer = &io.provider->getTimer();
      loop->waitScope = &io.waitScope;
      loop->fibers = &fiberPool;
      loop->lowLevel = io.lowLevelProvider.get();
      loop->peers = peers.get();
      loop->tls = material ? material->context.get() : nullptr;
      loop->stop = stopped.fulfiller.get();
      loop->executor = kj::getCurrentThreadExecutor().addRef();
      ready->set_value(true);
      signalled = true;
      stopped.promise.wait(io.waitScope);
      loop->stop = nullptr;
      // The peers go first: work of other threads waiting on one of them ends (disconnected).
      // The loop then takes no more work and serves what was handed to it before until that has
      // ended (a call waits at most its timeout).
      loop->peers = nullptr;
      peers = nullptr;
      loop->gate->close();
      auto& timer = io.provider->getTimer();
      const auto giveUp = timer.now() + (options.callTimeoutMilliseconds + 1000ull) * kj::MILLISECONDS;
      while (loop->gate->busy() && timer.now() < giveUp) timer.afterDelay(1 * kj::MILLISECONDS).wait(io.waitScope);
    } catch (...) {
      loop->gate->close();
      loop->stop = nullptr;
    }
    if (!signalled) ready->set_value(false);
  }

  // On the loop's thread: serves the connection of the socket fd.
  void serveOn(ServingLoop& loop, kj::AutoCloseFd fd, std::shared_ptr<const std::string> identity) {
    if (!loop.peers) return;  // the loop is ending: the socket is closed
    auto stream = loop.lowLevel->wrapSocketFd(kj::mv(fd));
    kj::Promise<void> served = nullptr;
    if (!tls) {
      served = serve(loop, kj::mv(stream), std::move(identity));
    } else {
      served = loop.tls->wrapServer(kj::AuthenticatedStream{kj::mv(stream), kj::UnknownPeerIdentity::newInstance()})
                   .then([this, &loop](kj::AuthenticatedStream&& secured) -> kj::Promise<void> {
                     KJ_IF_MAYBE(id, kj::dynamicDowncastIfAvailable<kj::TlsPeerIdentity>(*secured.peerIdentity)) {
                       if (!id->hasCertificate()) return kj::READY_NOW;  // refused: no certificate
                       return serve(loop, kj::mv(secured.stream),
                                    std::make_shared<const std::string>(std::string("cert:") +
                                                                        id->getCommonName().cStr()));
                     }
                     return kj::READY_NOW;
                   });
    }
    loop.peers->add(served.attach(kj::defer([this, &loop] { connectionEnded(loop); })));
  }

  // One admitted peer: its RPC system lives until the peer disconnects, then everything the peer
  // held is released with it.
  kj::Promise<void> serve(ServingLoop& loop, kj::Own<kj::AsyncIoStream>&& stream,
                          std::shared_ptr<const std::string> identity) {
    auto link = std::make_shared<PeerLink>();
    link->timer = loop.timer;
    link->waitScope = loop.waitScope;
    link->fibers = loop.fibers;
    link->thread = std::this_thread::get_id();
    link->executor = loop.executor->addRef();
    link->timeoutMs = options.callTimeoutMilliseconds;
    link->identity = std::move(identity);
    link->live = &live;
    link->accepted = true;
    link->gate = loop.gate;
    auto peer = kj::heap<PeerConnection>(kj::mv(stream), kj::heap<HostServer>(options.create, link));
    auto done = peer->network.onDisconnect().then([link] { link->ended(); },
                                                  [link](kj::Exception&&) { link->ended(); });
    return done.attach(kj::mv(peer));
  }

  void run(std::promise<bool>* ready) {
    bool signalled = false;
    try {
      auto io = kj::setupAsyncIo();
      timer = &io.provider->getTimer();
      ServerErrorHandler errors;
      kj::TaskSet handOffs(errors);
      kj::Own<kj::ConnectionReceiver> listener;
      if (tls) {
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
      auto loop = tls ? acceptTlsLoop(*listener, handOffs) : acceptLoop(*listener, handOffs);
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

  // Ends the serving loops (after the accepting thread): each lets its peers go, everything
  // they held released.
  void stopLoops() {
    std::vector<std::unique_ptr<ServingLoop>> ending;
    {
      std::lock_guard g(loopsLock);
      ending.swap(loops);
    }
    for (auto& l : ending) {
      ServingLoop* loop = l.get();
      if (!loop->gate->enter()) continue;  // the loop has ended already
      KJ_DEFER(loop->gate->leave());
      try {
        loop->executor->executeSync([loop] {
          if (loop->stop) loop->stop->fulfill();
        });
      } catch (const kj::Exception&) {
      }
    }
    for (auto& l : ending)
      if (l->thread.joinable()) l->thread.join();
  }
};

HRESULT LocalServer::start(Options options, std::unique_ptr<LocalServer>* server) {
  if (!server) return E_POINTER;
  server->reset();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->path = localSocketPath(impl->options.name);
  if (impl->options.name.empty() || impl->options.name.find('/') != std::string::npos) return E_INVALIDARG;
  const LocalSocketAddress addr(impl->path);
  if (!addr.valid()) return E_INVALIDARG;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return E_FAIL;
  ::unlink(impl->path.c_str());  // a socket left by a server that died
  if (bind(fd, addr.get(), addr.size()) != 0 || chmod(impl->path.c_str(), 0600) != 0 ||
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
  auto impl = std::make_unique<Impl>();
  {
    // Certificates are checked here, so that a bad setting is reported to the caller; the serving
    // loops make their handshakes with what was read now.
    HRESULT hr = readTlsFiles(tls, &impl->tlsCertificate, &impl->tlsPrivateKey, &impl->tlsTrustedCa);
    kj::Own<TlsMaterial> probe;
    if (SUCCEEDED(hr))
      hr = TlsMaterial::fromTexts(impl->tlsCertificate, impl->tlsPrivateKey, impl->tlsTrustedCa, true, nullptr, &probe);
    if (FAILED(hr)) return hr;
  }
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
  impl_->stopLoops();
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
  if (!impl_->tls) ::unlink(impl_->path.c_str());
}

size_t LocalServer::liveObjectCount() const { return impl_->live.load(); }

// ---- client --------------------------------------------------------------------------------

namespace {

// The event loop of the process's client connections, on a thread of its own that runs until
// the process ends. Every connection to a server uses it, so interface pointers pass between
// connections, and any thread may call (onLinkThread carries the call there).
struct ClientLoop {
  kj::AsyncIoContext* io = nullptr;
  const kj::FiberPool* fibers = nullptr;
  kj::Own<const kj::Executor> executor;
  std::thread::id thread;
  PeerLink link;  // the loop without a peer: connections are opened through it
};

const ClientLoop& clientLoop() {
  static const ClientLoop* loop = [] {
    auto* l = new ClientLoop;  // never destroyed, as the thread that uses it never ends
    std::promise<void> ready;
    std::thread([l, &ready] {
      auto io = kj::setupAsyncIo();
      kj::FiberPool fibers(kFiberStackBytes);
      l->io = &io;
      l->fibers = &fibers;
      l->executor = kj::getCurrentThreadExecutor().addRef();
      l->thread = std::this_thread::get_id();
      l->link.timer = &io.provider->getTimer();
      l->link.waitScope = &io.waitScope;
      l->link.fibers = &fibers;
      l->link.thread = l->thread;
      l->link.executor = l->executor->addRef();
      ready.set_value();
      kj::NEVER_DONE.wait(io.waitScope);
    }).detach();
    ready.get_future().wait();
    return l;
  }();
  return *loop;
}

}  // namespace

// Made, used and destroyed on the client loop's thread.
struct Connection::Impl {
  explicit Impl(uint32_t timeout) : loop(clientLoop()), io(*loop.io) {
    link = std::make_shared<PeerLink>();
    link->timer = &io.provider->getTimer();
    link->waitScope = &io.waitScope;
    link->fibers = loop.fibers;
    link->thread = loop.thread;
    link->executor = loop.executor->addRef();
    link->timeoutMs = timeout;
    link->live = &live;
  }
  ~Impl() {
    // Capabilities go before the connection they belong to, on the loop's thread.
    auto close = [this]() -> HRESULT {
      host = nullptr;
      rpc = nullptr;
      network = nullptr;
      stream = nullptr;
      tls = nullptr;
      return S_OK;
    };
    onLinkThread(*link, close);  // the client loop runs as long as the process
  }
  const ClientLoop& loop;
  kj::AsyncIoContext& io;
  std::atomic<size_t> live{0};  // objects of this process that the server holds (event sinks)
  std::shared_ptr<PeerLink> link;
  kj::Own<TlsMaterial> tls;
  kj::Own<kj::AsyncIoStream> stream;
  kj::Own<capnp::TwoPartyVatNetwork> network;
  kj::Own<capnp::RpcSystem<capnp::rpc::twoparty::VatId>> rpc;
  kj::Maybe<QxHost::Client> host;

  template <typename T>
  kj::Maybe<T> await(kj::Promise<T>&& promise, HRESULT* hr) {
    return awaitReply(*link, kj::mv(promise), hr);
  }
};

std::unique_ptr<RemoteObject> makeRemoteObject(std::shared_ptr<PeerLink> link, QxObject::Client cap) {
  std::shared_ptr<void> owner = link->owner.lock();
  return std::unique_ptr<RemoteObject>(new RemoteObject(std::unique_ptr<RemoteObject::Impl>(
      new RemoteObject::Impl{std::move(owner), std::move(link), kj::mv(cap)})));
}

HRESULT Connection::connectLocal(const std::filesystem::path& socketPath, uint32_t timeoutMilliseconds,
                                 std::unique_ptr<Connection>* connection) {
  if (!connection) return E_POINTER;
  connection->reset();
  const LocalSocketAddress addr(socketPath);
  if (!addr.valid()) return E_INVALIDARG;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return E_FAIL;
  if (::connect(fd, addr.get(), addr.size()) != 0) {
    ::close(fd);
    return RPC_E_DISCONNECTED;
  }
  HRESULT hr = onLinkThread(clientLoop().link, [&]() -> HRESULT {
    auto impl = std::make_shared<Impl>(timeoutMilliseconds);
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred)
      impl->link->identity = std::make_shared<const std::string>("uid:" + std::to_string(cred.uid));
    impl->stream =
        impl->io.lowLevelProvider->wrapSocketFd(std::exchange(fd, -1), kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
    return finishConnect(std::move(impl), connection);
  });
  if (fd >= 0) ::close(fd);
  return hr;
}

HRESULT Connection::connectTls(const std::string& host, uint16_t port, const std::string& serverName,
                               const TlsSettings& tls, uint32_t timeoutMilliseconds,
                               std::unique_ptr<Connection>* connection) {
  if (!connection) return E_POINTER;
  connection->reset();
  if (host.empty() || serverName.empty()) return E_INVALIDARG;
  return onLinkThread(clientLoop().link, [&]() -> HRESULT {
    auto impl = std::make_shared<Impl>(timeoutMilliseconds);
    HRESULT hr = TlsMaterial::load(tls, false, nullptr, &impl->tls);
    if (FAILED(hr)) return hr;
    auto& context = *impl->tls->context;
    std::string name = serverName;
    // The handshake checked that the server's certificate names serverName.
    impl->link->identity = std::make_shared<const std::string>("cert:" + serverName);
    auto connecting = impl->io.provider->getNetwork()
                          .parseAddress(host, port)
                          .then([](kj::Own<kj::NetworkAddress>&& a) { return a->connect(); })
                          .then([&context, name](kj::Own<kj::AsyncIoStream>&& s) {
                            // The server's lease, seen from this side: a vanished server ends the connection.
                            KJ_IF_MAYBE(fd, s->getFd()) { applyLease(*fd, kDefaultLeaseSeconds); }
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
  });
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
  if (!impl->link->identity) impl->link->identity = std::make_shared<const std::string>();
  impl->link->owner = impl;  // remote objects keep the connection; it goes with the last of them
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
  return onLinkThread(*impl_->link, [&]() -> HRESULT {
    auto& host = KJ_ASSERT_NONNULL(impl_->host);
    HRESULT hr;
    KJ_IF_MAYBE(r, impl_->await(host.whoAmIRequest().send(), &hr)) {
      identity->assign(r->getIdentity().cStr());
    }
    return hr;
  });
}

HRESULT Connection::createInstance(REFCLSID clsid, REFIID iid, std::unique_ptr<RemoteObject>* object) {
  if (!object) return E_POINTER;
  object->reset();
  return onLinkThread(*impl_->link, [&]() -> HRESULT {
    auto& host = KJ_ASSERT_NONNULL(impl_->host);
    auto req = host.createInstanceRequest();
    req.setClsid(guidBytes(clsid));
    req.setIid(guidBytes(iid));
    HRESULT hr;
    KJ_IF_MAYBE(r, impl_->await(req.send(), &hr)) {
      hr = r->getHr();
      if (SUCCEEDED(hr)) *object = makeRemoteObject(impl_->link, r->getObject());
    }
    return hr;
  });
}

HRESULT Connection::createInstance(REFCLSID clsid, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::unique_ptr<RemoteObject> object;
  HRESULT hr = createInstance(clsid, iid, &object);
  if (FAILED(hr)) return hr;
  return makeProxy(std::move(object), iid, ppv, iid);
}

RemoteObject::RemoteObject(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RemoteObject::~RemoteObject() {
  // Releasing the capability sends the release to the server when the loop next runs. On the
  // loop's own thread that is soon (it runs on); from another thread the release is carried
  // there and sent before this returns.
  auto link = impl_->link;
  if (std::this_thread::get_id() == link->thread) {
    // Here inside an event of the loop (a served call, a release the peer sent): the capability
    // goes now, the connection this object may have held last at the loop's next turn, as a
    // connection cannot end inside an event of its own.
    std::shared_ptr<void> owner = std::move(impl_->owner);
    impl_.reset();
    if (owner) kj::evalLater([owner = std::move(owner)]() mutable { owner.reset(); }).detach([](kj::Exception&&) {});
    return;
  }
  HRESULT hr = onLinkThread(*link, [&]() -> HRESULT {
    auto owner = impl_->owner;  // the connection must outlive the flush, even when this was its last user
    impl_.reset();
    try {
      link->timer->afterDelay(0 * kj::MILLISECONDS).wait(*callState().fiberScope);
    } catch (const kj::Exception&) {
      // A loop that ends cancels this fiber: that exception is not a kj::Exception and must
      // reach the fiber's end.
    }
    return S_OK;
  });
  if (FAILED(hr)) static_cast<void>(impl_.release());  // its loop has ended: the capability is not touched here
}

HRESULT RemoteObject::call(REFIID iid, uint16_t slot, const WireWriter& args, std::vector<uint8_t>* results) {
  if (!results) return E_POINTER;
  WireReply reply;
  HRESULT hr = call(iid, slot, args, &reply);
  *results = std::move(reply.bytes);
  return hr;
}

HRESULT RemoteObject::call(REFIID iid, uint16_t slot, const WireWriter& args, WireReply* reply) {
  if (!reply) return E_POINTER;
  reply->bytes.clear();
  reply->caps = nullptr;
  if (args.data().size() > kMaxMessageBytes - 4096) return E_INVALIDARG;
  // The call is made on the connection's thread; its error object becomes this thread's.
  bool answered = false;
  ComPtr<IErrorInfo> error;
  HRESULT hr = onLinkThread(*impl_->link, [&]() -> HRESULT {
    auto req = impl_->cap.callRequest();
    req.setIid(guidBytes(iid));
    req.setSlot(slot);
    req.setArgs(kj::arrayPtr(args.data().data(), args.data().size()));
    if (args.caps())
      addCaps(req.initCaps(static_cast<unsigned>(args.caps()->entries.size())), args.caps(), impl_->link);
    HRESULT result;
    KJ_IF_MAYBE(r, awaitReply(*impl_->link, req.send(), &result)) {
      result = r->getHr();
      answered = true;
      error = readErrorInfo(r->hasError(), r->getError());
      auto data = r->getResults();
      reply->bytes.assign(data.begin(), data.end());
      reply->caps = takeCaps(r->getCaps(), impl_->link);
    }
    return result;
  });
  if (answered) SetErrorInfo(0, error.get());  // without one the thread has none
  return hr;
}

HRESULT RemoteObject::queryInterface(REFIID iid) {
  return onLinkThread(*impl_->link, [&]() -> HRESULT {
    auto req = impl_->cap.queryInterfaceRequest();
    req.setIid(guidBytes(iid));
    HRESULT hr;
    KJ_IF_MAYBE(r, awaitReply(*impl_->link, req.send(), &hr)) { hr = r->getHr(); }
    return hr;
  });
}


}  // namespace qx::remote
