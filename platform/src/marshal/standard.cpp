// The standard marshaller: objects without IMarshal travel by reference. Within the process the
// packet carries a token of the pointer; the process-wide token table holds a reference to the
// object until the token is consumed (MSHLFLAGS_NORMAL), released (CoReleaseMarshalData) or
// revoked (CoDisconnectObject). Across processes the remoting layer's marshaller takes over.
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "marshal/marshal_internal.h"

namespace qx::marshal {
namespace {

// Tells this process's tokens from those of an earlier process that had the same process id.
uint64_t processInstance() {
  static const uint64_t value = [] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }();
  return value;
}

struct TokenEntry {
  ComPtr<IUnknown> object;  // the pointer as marshalled
  IUnknown* identity;       // its IUnknown identity, only compared (object keeps it alive)
  DWORD flags;
};

class TokenTable {
 public:
  uint64_t add(IUnknown* object, IUnknown* identity, DWORD flags) {
    std::lock_guard lock(mutex_);
    uint64_t id = next_++;
    entries_.emplace(id, TokenEntry{ComPtr<IUnknown>(object), identity, flags});
    return id;
  }
  // The object of a token; a MSHLFLAGS_NORMAL token is consumed by the lookup.
  ComPtr<IUnknown> lookup(uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    if ((it->second.flags & (MSHLFLAGS_TABLESTRONG | MSHLFLAGS_TABLEWEAK)) != 0) return it->second.object;
    ComPtr<IUnknown> obj = std::move(it->second.object);
    entries_.erase(it);
    return obj;
  }
  // Removes a token; the caller releases the returned reference outside the lock, since a final
  // Release may run code that marshals again.
  ComPtr<IUnknown> remove(uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    ComPtr<IUnknown> obj = std::move(it->second.object);
    entries_.erase(it);
    return obj;
  }
  std::vector<ComPtr<IUnknown>> removeAllOf(IUnknown* identity) {
    std::vector<ComPtr<IUnknown>> out;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.identity == identity) {
        out.push_back(std::move(it->second.object));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  std::mutex mutex_;  // guards entries_ and next_
  std::unordered_map<uint64_t, TokenEntry> entries_;
  uint64_t next_ = 1;
};

// Never destroyed: objects still held at exit may live in libraries already unloaded.
TokenTable& tokens() {
  static TokenTable* table = new TokenTable;
  return *table;
}

std::mutex remoteMutex;  // guards remoteHook
std::shared_ptr<RemoteMarshaller> remoteHook;
// Whether a hook is plugged in (changed under remoteMutex): without one, asking for it takes no
// lock, which every by-value packet read does.
std::atomic<bool> remoteHookSet{false};

IUnknown* identityOf(IUnknown* obj) {
  IUnknown* id = nullptr;
  if (FAILED(obj->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id))) || !id) return obj;
  id->Release();  // compared only; the caller keeps the object alive
  return id;
}

HRESULT readToken(IStream* stm, uint64_t* id) {
  uint8_t b[kTokenPayloadSize];
  HRESULT hr = readExact(stm, b, sizeof b);
  if (FAILED(hr)) return hr;
  if (getU32(b) != static_cast<uint32_t>(::getpid()) || getU64(b + 4) != processInstance())
    return RPC_E_INVALID_OBJECT;
  *id = getU64(b + 12);
  return S_OK;
}

// The IMarshal face of the standard marshaller (CoGetStandardMarshal).
class StandardMarshaler final : public ComObject<StandardMarshaler, IMarshal> {
 public:
  explicit StandardMarshaler(IUnknown* bound) : bound_(bound) {}

  HRESULT GetUnmarshalClass(REFIID riid, void* pv, DWORD ctx, void* pvDest, DWORD flags, CLSID* pCid) override {
    return standardGetUnmarshalClass(riid, target(pv), ctx, pvDest, flags, pCid);
  }
  HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD ctx, void* pvDest, DWORD flags, DWORD* pSize) override {
    return standardGetMarshalSizeMax(riid, target(pv), ctx, pvDest, flags, pSize);
  }
  HRESULT MarshalInterface(IStream* stm, REFIID riid, void* pv, DWORD ctx, void* pvDest, DWORD flags) override {
    return standardMarshal(stm, riid, target(pv), ctx, pvDest, flags);
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    return standardUnmarshal(stm, riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream* stm) override { return standardReleaseMarshalData(stm); }
  HRESULT DisconnectObject(DWORD) override {
    if (bound_) standardDisconnect(bound_.get());
    return S_OK;
  }

 private:
  ~StandardMarshaler() = default;
  IUnknown* target(void* pv) const { return pv ? static_cast<IUnknown*>(pv) : bound_.get(); }

  ComPtr<IUnknown> bound_;
};

}  // namespace

HRESULT standardGetUnmarshalClass(REFIID riid, IUnknown* obj, DWORD ctx, void* pvDest, DWORD flags, CLSID* pCid) {
  if (!pCid) return E_POINTER;
  *pCid = CLSID_NULL;
  if (ctx == MSHCTX_INPROC) {
    *pCid = kStandardMarshalClsid;
    return S_OK;
  }
  auto hook = remoteMarshaller();
  if (!hook) return CO_E_NOT_SUPPORTED;
  (void)riid, (void)obj, (void)pvDest, (void)flags;
  *pCid = hook->unmarshalClass();
  return S_OK;
}

HRESULT standardGetMarshalSizeMax(REFIID riid, IUnknown* obj, DWORD ctx, void* pvDest, DWORD flags, DWORD* pSize) {
  if (!pSize) return E_POINTER;
  *pSize = 0;
  if (ctx == MSHCTX_INPROC) {
    *pSize = kTokenPayloadSize;
    return S_OK;
  }
  auto hook = remoteMarshaller();
  if (!hook) return CO_E_NOT_SUPPORTED;
  if (!obj) return E_INVALIDARG;
  return hook->getMarshalSizeMax(riid, obj, ctx, pvDest, flags, pSize);
}

HRESULT standardMarshal(IStream* stm, REFIID riid, IUnknown* obj, DWORD ctx, void* pvDest, DWORD flags) {
  if (!stm || !obj) return E_INVALIDARG;
  if (ctx != MSHCTX_INPROC) {
    auto hook = remoteMarshaller();
    if (!hook) return CO_E_NOT_SUPPORTED;
    return hook->marshalInterface(stm, riid, obj, ctx, pvDest, flags);
  }
  ComPtr<IUnknown> check;
  HRESULT hr = obj->QueryInterface(riid, check.put_void());
  if (FAILED(hr)) return hr;
  check.reset();

  uint64_t id = tokens().add(obj, identityOf(obj), flags);
  uint8_t b[kTokenPayloadSize];
  putU32(b, static_cast<uint32_t>(::getpid()));
  putU64(b + 4, processInstance());
  putU64(b + 12, id);
  hr = writeAll(stm, b, sizeof b);
  if (FAILED(hr)) tokens().remove(id);  // nobody can unmarshal it: drop the reference now
  return hr;
}

HRESULT standardUnmarshal(IStream* stm, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!stm) return E_INVALIDARG;
  uint64_t id = 0;
  HRESULT hr = readToken(stm, &id);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> obj = tokens().lookup(id);
  if (!obj) return RPC_E_INVALID_OBJECT;
  return obj->QueryInterface(riid, ppv);
}

HRESULT standardReleaseMarshalData(IStream* stm) {
  if (!stm) return E_INVALIDARG;
  uint64_t id = 0;
  HRESULT hr = readToken(stm, &id);
  if (FAILED(hr)) return hr;
  return tokens().remove(id) ? S_OK : RPC_E_INVALID_OBJECT;
}

void standardDisconnect(IUnknown* obj) {
  if (!obj) return;
  auto released = tokens().removeAllOf(identityOf(obj));
  released.clear();  // outside the table's lock
}

ComPtr<IMarshal> makeStandardMarshaler(IUnknown* bound) {
  return ComPtr<IMarshal>::attach(new StandardMarshaler(bound));
}

std::shared_ptr<RemoteMarshaller> remoteMarshaller() {
  if (!remoteHookSet.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(remoteMutex);
  return remoteHook;
}

}  // namespace qx::marshal

namespace qx {

void setRemoteMarshaller(std::shared_ptr<RemoteMarshaller> marshaller) {
  std::shared_ptr<RemoteMarshaller> old;
  {
    std::lock_guard lock(marshal::remoteMutex);
    old = std::exchange(marshal::remoteHook, std::move(marshaller));
    marshal::remoteHookSet.store(marshal::remoteHook != nullptr, std::memory_order_release);
  }
}

namespace {
std::atomic<ServingWait> servingWait{nullptr};
}  // namespace

void setServingWait(ServingWait wait) { servingWait.store(wait, std::memory_order_release); }

bool waitServing(const std::function<bool()>& ready) {
  ServingWait wait = servingWait.load(std::memory_order_acquire);
  return wait && wait(ready);
}

namespace {
std::atomic<CallerEndWatch> callerEndWatch{nullptr};
}  // namespace

CallerEndWatch setCallerEndWatch(CallerEndWatch watch) {
  return callerEndWatch.exchange(watch, std::memory_order_acq_rel);
}

std::shared_ptr<void> watchCallerEnd(std::function<void()> onEnd) {
  CallerEndWatch watch = callerEndWatch.load(std::memory_order_acquire);
  return watch ? watch(std::move(onEnd)) : nullptr;
}

size_t liveMarshalTokenCount() { return marshal::tokens().size(); }

}  // namespace qx
