// The container server's class object and its start and stop.
#include "server.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/registry.h"
#include "qx/remote.h"
#include "qx/text.h"
#include "qxcont/guids.h"

namespace qx::contsrv {

namespace {

constexpr const char16_t* kRemotingKey = u"SOFTWARE\\Kelvora\\QX-Standard\\Remoting";

class ServedManager;

struct ServedList {
  std::mutex lock;
  std::set<ServedManager*> live;
  size_t ending = 0;  // managers let go whose end runs on a thread of its own
  std::condition_variable ended;
};

ServedList& served() {
  static ServedList* list = new ServedList;  // the last ending thread may outlive static destruction
  return *list;
}

// The object a client gets: it holds the inner unknown of a container manager aggregated under
// it, and hands out the manager's interfaces as its own.
class ServedManager final : public IUnknown {
 public:
  ServedManager() {
    std::lock_guard g(served().lock);
    served().live.insert(this);
  }
  HRESULT init() {
    return CoCreateInstance(CLSID_ContainerManager, this, CLSCTX_INPROC_SERVER, IID_IUnknown, inner_.put_void());
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner_ ? inner_->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n;
    {
      // Under the list's lock, so that DisconnectServedManagers never takes up an ending object.
      std::lock_guard g(served().lock);
      n = --refs_;
      if (n == 0) served().live.erase(this);
    }
    if (n == 0) {
      // The manager ends on a thread of its own. It waits for its backups and restores, whose
      // last calls to the client (progress, the end) go through the thread that serves the
      // client's connection, and the last reference may be let go on that very thread (the
      // client died, or let go during an operation).
      refs_ = 1;
      {
        std::lock_guard g(served().lock);
        ++served().ending;
      }
      try {
        std::thread([this] {
          CoInitializeEx(nullptr, COINIT_MULTITHREADED);
          end();
          CoUninitialize();
        }).detach();
      } catch (const std::system_error&) {
        end();  // no thread to be had: here, as before
      }
    }
    return n;
  }

 private:
  ~ServedManager() = default;
  void end() {
    // The inner object goes first; it may call back into this one while it ends.
    inner_.reset();
    delete this;
    std::lock_guard g(served().lock);
    --served().ending;
    served().ended.notify_all();
  }
  std::atomic<ULONG> refs_{1};
  qx::ComPtr<IUnknown> inner_;
};

class ServerFactory final : public qx::ComObject<ServerFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return CreateServedManager(outer, riid, ppv);
  }
  // Client locks keep the server object, not the process. Each lock holds one reference; an
  // unlock gives back a lock's reference only while there is a lock, so a peer that unlocks more
  // than was locked never releases the references of the registration or of other holders.
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      AddRef();
      locks_.fetch_add(1);
      return S_OK;
    }
    ULONG n = locks_.load();
    do {
      if (n == 0) return S_OK;
    } while (!locks_.compare_exchange_weak(n, n - 1));
    Release();
    return S_OK;
  }

 private:
  std::atomic<ULONG> locks_{0};
};

bool readText(const char16_t* value, std::u16string* out) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRemotingKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  bool ok = RegQueryValueExW(k, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
            size < (1u << 16);
  if (ok) {
    std::u16string text(size / sizeof(char16_t), u'\0');
    ok = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) == ERROR_SUCCESS;
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    *out = std::move(text);
  }
  RegCloseKey(k);
  return ok;
}

bool readPort(DWORD* port) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRemotingKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = sizeof(DWORD);
  bool ok = RegQueryValueExW(k, u"Port", nullptr, &type, reinterpret_cast<BYTE*>(port), &size) == ERROR_SUCCESS &&
            type == REG_DWORD;
  RegCloseKey(k);
  return ok;
}

}  // namespace

HRESULT CreateServedManager(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new ServedManager();
  HRESULT hr = object->init();
  if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

HRESULT CreateServerFactory(IClassFactory** ppFactory) {
  if (!ppFactory) return E_POINTER;
  auto factory = qx::makeObject<ServerFactory>();
  *ppFactory = factory.detach();
  return S_OK;
}

size_t ServedManagerCount() {
  std::lock_guard g(served().lock);
  return served().live.size();
}

void DisconnectServedManagers() {
  std::vector<qx::ComPtr<IUnknown>> objects;
  {
    std::lock_guard g(served().lock);
    for (ServedManager* m : served().live) {
      m->AddRef();
      objects.push_back(qx::ComPtr<IUnknown>::attach(m));
    }
  }
  for (auto& o : objects) CoDisconnectObject(o.get(), 0);
  objects.clear();
  // Every manager let go has given its containers back once this returns.
  std::unique_lock l(served().lock);
  served().ended.wait(l, [] { return served().ending == 0; });
}

ContainerServer::ContainerServer(Sink sink) : ServiceFrame(kServiceName, kAcceptStop, std::move(sink)) {}

ContainerServer::~ContainerServer() { revoke(); }

uint16_t ContainerServer::tlsPort() const { return tls_ ? tls_->port() : 0; }

StartResult ContainerServer::onStart() {
  qx::ComPtr<IClassFactory> factory;
  CreateServerFactory(factory.put());
  HRESULT hr = CoRegisterClassObject(CLSID_ContainerServer, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                     &cookie_);
  if (FAILED(hr)) {
    failure_ = "cannot register the container server class";
    return {false, static_cast<uint32_t>(hr)};
  }
  // The class is published on its local socket: a connection of our own shows it is served.
  const auto socket = qx::remote::localSocketPath(qx::remote::classServerName(CLSID_ContainerServer));
  {
    std::unique_ptr<qx::remote::Connection> self;
    std::string identity;
    hr = qx::remote::Connection::connectLocal(socket, 30000, &self);
    if (SUCCEEDED(hr)) hr = self->whoAmI(&identity);
    if (FAILED(hr)) {
      failure_ = "cannot serve on the local socket " + socket.string();
      revoke();
      return {false, static_cast<uint32_t>(hr)};
    }
  }
  // Other computers reach the server over TLS when the installation names the port and the
  // certificates.
  DWORD port = 0;
  std::u16string cert, key, ca, address;
  if (readPort(&port) && readText(u"Certificate", &cert) && readText(u"PrivateKey", &key) &&
      readText(u"TrustedCa", &ca)) {
    if (port == 0 || port > 65535) {
      failure_ = "the remoting port " + std::to_string(port) + " is not a port";
      revoke();
      return {false, static_cast<uint32_t>(E_INVALIDARG)};
    }
    if (!readText(u"ListenAddress", &address) || address.empty()) address = u"0.0.0.0";
    qx::remote::LocalServer::Options options;
    options.create = qx::remote::createPublishedInstance;
    options.allowedUid = 0;
    hr = qx::remote::LocalServer::startTls(std::move(options),
                                           {qx::toUtf8(cert), qx::toUtf8(key), qx::toUtf8(ca)},
                                           qx::toUtf8(address), static_cast<uint16_t>(port), &tls_);
    if (FAILED(hr)) {
      if (hr == E_INVALIDARG)
        failure_ = "cannot read the certificate or key of the remoting settings";
      else if (hr == E_ACCESSDENIED)
        failure_ = "the private key " + qx::toUtf8(key) + " or the trusted authority " + qx::toUtf8(ca) +
                   " of the remoting settings is open to other accounts: the key must be readable by its owner "
                   "alone (or by its group as well when root owns it), the authority writable by its owner alone";
      else
        failure_ = "cannot listen on " + qx::toUtf8(address) + " port " + std::to_string(port);
      revoke();
      return {false, static_cast<uint32_t>(hr)};
    }
  }
  return {};
}

void ContainerServer::onStop() { revoke(); }

void ContainerServer::revoke() {
  if (cookie_) {
    CoRevokeClassObject(cookie_);
    cookie_ = 0;
  }
  tls_.reset();
  DisconnectServedManagers();
}

}  // namespace qx::contsrv
