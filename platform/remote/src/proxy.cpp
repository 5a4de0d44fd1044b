// Proxies of remote objects and the remote marshaller that passes interface pointers between
// processes as capabilities of the call that carries them.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "qx/marshal.h"
#include "qx/proxystub.h"
#include "qx/remote.h"
#include "remote_internal.h"

namespace qx::remote {

namespace {

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

struct ProxyTable {
  std::shared_mutex lock;
  std::map<GUID, ProxyFactory, GuidLess> factories;
};
ProxyTable& proxyTable() {
  static ProxyTable* t = new ProxyTable;  // outlives every static that may unregister
  return *t;
}

ProxyFactory registeredProxyFactory(REFIID iid) {
  auto& t = proxyTable();
  std::shared_lock g(t.lock);
  auto it = t.factories.find(iid);
  return it == t.factories.end() ? nullptr : it->second;
}

// The registered proxy of iid, else that of the proxy/stub library registered for it.
ProxyFactory proxyFactory(REFIID iid) {
  if (ProxyFactory f = registeredProxyFactory(iid)) return f;
  return loadProxyStubLibrary(iid) ? registeredProxyFactory(iid) : nullptr;
}

// Asked of an object to learn whether it is a proxy of this library; only ProxyManager answers.
constexpr IID kProxyManagerIid = {0x7A3C51E3, 0x90D4, 0x4E8B, {0xA1, 0x6F, 0x2C, 0x55, 0x0B, 0x9E, 0x31, 0xD7}};

class ProxyManager;

// The proxies of this process by the capability they hold: a peer sends one object as one
// capability however often it sends it, so a reference arriving again finds its proxy.
struct ProxyRegistry {
  std::mutex lock;
  std::unordered_map<const void*, ProxyManager*> byCapability;
};
ProxyRegistry& proxyRegistry() {
  static ProxyRegistry* r = new ProxyRegistry;  // outlives every static that may hold a proxy
  return *r;
}

// What identifies the remote object a capability refers to, on its connection.
const void* capabilityKey(QxObject::Client& cap) {
  return capnp::ClientHook::from(capnp::Capability::Client(cap)).get();
}

// The identity of a remote object in this process: its IUnknown, the cache of the server's
// QueryInterface answers and the interface proxies made for them.
class ProxyManager final : public IUnknown {
 public:
  explicit ProxyManager(std::unique_ptr<RemoteObject> object)
      : object_(std::move(object)), key_(capabilityKey(object_->impl().cap)) {
    auto& r = proxyRegistry();
    std::lock_guard g(r.lock);
    r.byCapability[key_] = this;
  }
  // The proxy of the remote object `cap` refers to, with a reference for the caller; nullptr
  // if this process has none (or its last reference is going).
  static ProxyManager* find(QxObject::Client& cap) {
    const void* key = capabilityKey(cap);
    auto& r = proxyRegistry();
    std::lock_guard g(r.lock);
    auto it = r.byCapability.find(key);
    if (it == r.byCapability.end()) return nullptr;
    ProxyManager* m = it->second;
    ULONG n = m->refs_.load();
    do {
      if (n == 0) return nullptr;
    } while (!m->refs_.compare_exchange_weak(n, n + 1));
    return m;
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == kProxyManagerIid) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (riid == IID_IMarshal) return E_NOINTERFACE;  // a proxy travels as the reference it holds
    {
      std::lock_guard g(lock_);
      auto it = cache_.find(riid);
      if (it != cache_.end()) return handOut(it->second, ppv);
    }
    ProxyFactory factory = proxyFactory(riid);
    HRESULT hr = factory ? object_->queryInterface(riid) : E_NOINTERFACE;
    if (hr == RPC_E_DISCONNECTED || hr == RPC_E_TIMEOUT || hr == RPC_E_WRONG_THREAD || hr == CO_E_OBJNOTCONNECTED)
      return hr;  // not an answer about the interface
    return remember(riid, hr, factory, ppv);
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }

  // Records what the server answered for riid (once: a concurrent answer keeps the first).
  HRESULT remember(REFIID riid, HRESULT hr, ProxyFactory factory, void** ppv) {
    std::lock_guard g(lock_);
    auto it = cache_.find(riid);
    if (it == cache_.end()) {
      Entry e;
      e.hr = FAILED(hr) ? E_NOINTERFACE : S_OK;
      if (SUCCEEDED(hr) && factory) e.proxy = factory(this, object_.get());
      if (!e.proxy) e.hr = E_NOINTERFACE;
      it = cache_.emplace(riid, std::move(e)).first;
    }
    return ppv ? handOut(it->second, ppv) : it->second.hr;
  }

  RemoteObject& object() { return *object_; }

 private:
  struct Entry {
    HRESULT hr = E_NOINTERFACE;
    std::unique_ptr<InterfaceProxy> proxy;
  };
  ~ProxyManager() {
    {
      auto& r = proxyRegistry();
      std::lock_guard g(r.lock);
      auto it = r.byCapability.find(key_);
      if (it != r.byCapability.end() && it->second == this) r.byCapability.erase(it);
    }
    cache_.clear();  // interface proxies first, then the reference to the server's object
    object_.reset();
  }
  HRESULT handOut(Entry& e, void** ppv) {
    if (FAILED(e.hr)) return e.hr;
    *ppv = e.proxy->interfacePointer();
    AddRef();
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  std::unique_ptr<RemoteObject> object_;
  const void* key_;  // in the proxy registry; the capability keeps it unique while this lives
  std::mutex lock_;
  std::map<GUID, Entry, GuidLess> cache_;
};

// Interface pointers bound for another process or computer: a packet names the capability of
// the call at `index` (u32). Outside a call there is no capability to name: CO_E_NOT_SUPPORTED.
class CapabilityMarshaller final : public RemoteMarshaller {
 public:
  CLSID unmarshalClass() override { return kCapabilityMarshalClsid; }
  HRESULT getMarshalSizeMax(REFIID, IUnknown*, DWORD, void*, DWORD, DWORD* pSize) override {
    if (!pSize) return E_POINTER;
    *pSize = 4;
    return S_OK;
  }
  HRESULT marshalInterface(IStream* payload, REFIID, IUnknown* object, DWORD, void*, DWORD) override {
    OutCaps* out = callState().out;
    if (!out) return CO_E_NOT_SUPPORTED;
    if (out->entries.size() >= UINT32_MAX) return E_OUTOFMEMORY;
    uint32_t index = static_cast<uint32_t>(out->entries.size());
    OutCaps::Entry entry;
    entry.object = ComPtr<IUnknown>(object);  // adds a reference; a proxy passes its capability on
    uint8_t b[4] = {uint8_t(index), uint8_t(index >> 8), uint8_t(index >> 16), uint8_t(index >> 24)};
    ULONG written = 0;
    HRESULT hr = payload->Write(b, 4, &written);
    if (FAILED(hr)) return hr;
    if (written != 4) return STG_E_MEDIUMFULL;
    out->entries.push_back(std::move(entry));
    return S_OK;
  }
  HRESULT unmarshalInterface(IStream* payload, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    uint8_t b[4];
    ULONG read = 0;
    if (FAILED(payload->Read(b, 4, &read)) || read != 4) return RPC_E_INVALID_DATA;
    uint32_t index = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    const InCaps* in = callState().in;
    if (!in) return RPC_E_INVALID_OBJECT;  // a reference read outside the call that carried it
    if (index >= in->caps.size()) return RPC_E_INVALID_DATA;
    // The capability is used on its connection's thread, whichever thread reads the reply.
    return onLinkThread(*in->link, [&]() -> HRESULT {
      // A reference to an object of this process coming back is that object itself.
      HRESULT hr = unwrapCapability(in->link, in->caps[index], riid, ppv);
      if (hr != S_FALSE) return hr;
      return makeProxy(makeRemoteObject(in->link, in->caps[index]), riid, ppv);
    });
  }
  HRESULT releaseMarshalData(IStream*) override { return S_OK; }  // the call's message holds the reference
  void disconnectObject(IUnknown* identity) override { disconnectExports(identity); }
};

const bool kMarshallerInstalled = [] {
  qx::setRemoteMarshaller(std::make_shared<CapabilityMarshaller>());
  return true;
}();

}  // namespace

void registerProxy(REFIID iid, ProxyFactory factory) {
  auto& t = proxyTable();
  std::unique_lock g(t.lock);
  t.factories[iid] = factory;
}

void unregisterProxy(REFIID iid) {
  auto& t = proxyTable();
  std::unique_lock g(t.lock);
  t.factories.erase(iid);
}

HRESULT makeProxy(std::unique_ptr<RemoteObject> object, REFIID riid, void** ppv, REFIID known) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!object) return E_INVALIDARG;
  // A remote object this process already has a proxy for: that proxy (one identity). The
  // capability is looked up on its connection's thread.
  std::shared_ptr<PeerLink> link = object->impl().link;
  ProxyManager* manager = nullptr;
  onLinkThread(*link, [&]() -> HRESULT {
    manager = ProxyManager::find(object->impl().cap);
    if (manager) {
      object.reset();  // the proxy holds the same capability
    } else {
      manager = new ProxyManager(std::move(object));
    }
    return S_OK;
  });
  if (!manager) return RPC_E_DISCONNECTED;  // its loop has ended; the object is let go with it
  if (known != IID_NULL && known != IID_IUnknown) manager->remember(known, S_OK, proxyFactory(known), nullptr);
  HRESULT hr = manager->QueryInterface(riid, ppv);
  manager->Release();
  return hr;
}

QxObject::Client* proxyCapability(IUnknown* object, const PeerLink** link) {
  IUnknown* manager = nullptr;
  if (!object || FAILED(object->QueryInterface(kProxyManagerIid, reinterpret_cast<void**>(&manager))) || !manager)
    return nullptr;
  RemoteObject::Impl& impl = static_cast<ProxyManager*>(manager)->object().impl();
  QxObject::Client* cap = &impl.cap;
  if (link) *link = impl.link.get();
  manager->Release();  // the caller holds the object, which holds the manager
  return cap;
}

}  // namespace qx::remote
