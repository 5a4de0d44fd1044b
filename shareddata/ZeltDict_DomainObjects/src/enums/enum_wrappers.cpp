// Enumeration wrappers: one class per enumeration, each an outer object over an aggregated
// IntEnum value object of ZeltValueObjects (created in process by CLSID). The typed interface
// forwards every call to the inner object; the by-value packet is the inner object's own.
//
// A wrapper is made by the thousand (one a property object's enumeration, as a reading of stored
// values gives them) and mostly only set and read through its typed interface: the inner object
// is made the first time anything else is asked of the wrapper (another interface, a late-bound
// call, its packet), from the class object of IntEnum as it was when the wrapper was made, and
// takes the value and description set until then. Until then the wrapper keeps them itself, by
// the inner object's rules.
#include "core/property.h"
#include "core/server.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "qx/activation.h"
#include "qx/registry.h"

namespace zdo {
namespace {

// The class object of IntEnum, kept between wrappers: one is made for every property object's
// enumeration (thousands in one reading), and asking activation for the class object each time
// costs more than the object. It is asked for again whenever what activation answers may have
// changed (a class registered or revoked here, the registry written); a class object that
// cannot be had leaves each wrapper to activation itself, which reports why.
class IntEnumClass {
 public:
  ~IntEnumClass() {
    if (IClassFactory* f = factory_.load(std::memory_order_acquire)) f->Release();
    for (IClassFactory* f : retired_) f->Release();
  }

  // The class object a wrapper makes its inner object with; null when none can be had (the
  // failure of activation in *hr).
  qx::ComPtr<IClassFactory> current(HRESULT* hr) {
    qx::ComPtr<IClassFactory> f = current();
    *hr = S_OK;
    if (!f) {
      // Activation itself reports why (a class that is not registered, a library that fails).
      qx::ComPtr<IUnknown> probe;
      *hr = CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, probe.put_void());
      if (SUCCEEDED(*hr)) *hr = E_UNEXPECTED;
    }
    return f;
  }

 private:
  qx::ComPtr<IClassFactory> current() {
    // Read before the class object is asked for: a change meanwhile is seen at the next call.
    const uint64_t registry = qx::registryGeneration();
    const uint64_t classes = qx::classObjectsGeneration();
    // No lock while nothing changed: a class object once kept is given back only when this object
    // goes (one that is replaced joins retired_), so the one read here stays alive whatever another
    // thread replaces meanwhile.
    if (IClassFactory* kept = factory_.load(std::memory_order_acquire);
        kept && registry_.load(std::memory_order_acquire) == registry &&
        classes_.load(std::memory_order_acquire) == classes) {
      kept->AddRef();
      return qx::ComPtr<IClassFactory>::attach(kept);
    }
    qx::ComPtr<IClassFactory> f;
    if (FAILED(CoGetClassObject(CLSID_IntEnum, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, f.put_void())) || !f)
      return {};
    std::lock_guard lock(mutex_);
    IClassFactory* old = factory_.load(std::memory_order_relaxed);
    if (old != f.get()) {
      try {
        if (old) retired_.push_back(old);
      } catch (const std::bad_alloc&) {
        return f;  // used once, not kept
      }
      f->AddRef();
      factory_.store(f.get(), std::memory_order_release);
    }
    registry_.store(registry, std::memory_order_release);
    classes_.store(classes, std::memory_order_release);
    return f;
  }

  std::mutex mutex_;                             // one change at a time
  std::atomic<IClassFactory*> factory_{nullptr};  // counted
  std::atomic<uint64_t> registry_{0}, classes_{0};
  std::vector<IClassFactory*> retired_;  // class objects replaced, each counted (a rare event)
};

IntEnumClass& intEnumClass() {
  static IntEnumClass c;
  return c;
}

template <class I, const CLSID& Clsid>
class EnumWrapper final : public I, public IMarshal, public qx::Aggregatable<EnumWrapper<I, Clsid>>, private LiveObject {
  using Base = qx::Aggregatable<EnumWrapper<I, Clsid>>;

 public:
  explicit EnumWrapper(IUnknown* outer) noexcept : Base(outer) {}
  ~EnumWrapper() override {
    delete inner_.load(std::memory_order_acquire);
    if (factory_) factory_->Release();
  }
  QX_CACHED_BLOCKS();  // a property object's enumeration, one an object

  QX_AGGREGATABLE_UNKNOWN()

  // Keeps the class object of IntEnum its inner object will be made with (creation fails, as
  // activation does, when there is none).
  HRESULT init() {
    HRESULT hr = S_OK;
    factory_ = intEnumClass().current(&hr).detach();
    return factory_ ? S_OK : hr;
  }

  void* findInterface(REFIID riid) {
    if (riid == QX_UUIDOF(I) || riid == IID_IDispatch) return static_cast<I*>(this);
    if (riid == IID_IMarshal) return static_cast<IMarshal*>(this);
    // Everything else is the inner object's, answered for this identity. Its QueryInterface
    // counted a reference that the caller (the inner unknown of Aggregatable) counts again.
    HRESULT hr = S_OK;
    const Inner* in = inner(&hr);
    void* p = nullptr;
    if (!in || FAILED(in->unknown->QueryInterface(riid, &p))) return nullptr;
    static_cast<IUnknown*>(p)->Release();
    return p;
  }

  // ---- IDispatch: the inner object's ----
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    HRESULT hr = S_OK;
    const Inner* in = inner(&hr);
    return in ? in->dispatch->GetTypeInfoCount(pctinfo) : hr;
  }
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
    HRESULT hr = S_OK;
    const Inner* in = inner(&hr);
    return in ? in->dispatch->GetTypeInfo(iTInfo, lcid, ppTInfo) : hr;
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override {
    HRESULT hr = S_OK;
    const Inner* in = inner(&hr);
    return in ? in->dispatch->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId) : hr;
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* argErr) override {
    HRESULT hr = S_OK;
    const Inner* in = inner(&hr);
    return in ? in->dispatch->Invoke(id, riid, lcid, wFlags, params, result, excep, argErr) : hr;
  }

  // ---- IOLEIntScalar / IOLEIntEnum: the inner object's, or kept by its rules until it is made
  // (any value; a description up to its first zero; a copy handed out) ----
  HRESULT OLE_SetValue(ULONG value) override {
    if (const Inner* in = madeInner()) return in->enumeration->OLE_SetValue(value);
    value_ = value;
    return S_OK;
  }
  HRESULT OLE_GetValue(ULONG* value) override {
    if (const Inner* in = madeInner()) return in->enumeration->OLE_GetValue(value);
    if (!value) return E_POINTER;
    *value = value_;
    return S_OK;
  }
  HRESULT OLE_GetDescription(BSTR* value) override {
    if (const Inner* in = madeInner()) return in->enumeration->OLE_GetDescription(value);
    if (!value) return E_POINTER;
    *value = SysAllocStringLen(description_.data(), static_cast<UINT>(description_.size()));
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT OLE_SetDescription(BSTR value) override {
    if (const Inner* in = madeInner()) return in->enumeration->OLE_SetDescription(value);
    try {
      size_t n = 0;
      for (const size_t length = value ? SysStringLen(value) : 0; n < length && value[n]; ++n) {
      }
      description_.assign(value ? value : u"", n);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // ---- IMarshal: the packet is the inner object's ----
  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    if (!pCid) return E_INVALIDARG;
    *pCid = Clsid;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD ctx, void* pvCtx, DWORD flags, DWORD* pSize) override {
    if (!pSize) return E_INVALIDARG;
    qx::ComPtr<IMarshal> m;
    HRESULT hr = innerMarshal(m);
    return FAILED(hr) ? hr : m->GetMarshalSizeMax(IID_IUnknown, nullptr, ctx, pvCtx, flags, pSize);
  }
  HRESULT MarshalInterface(IStream* pStm, REFIID, void*, DWORD ctx, void* pvCtx, DWORD flags) override {
    if (!pStm) return E_INVALIDARG;
    qx::ComPtr<IMarshal> m;
    HRESULT hr = innerMarshal(m);
    return FAILED(hr) ? hr : m->MarshalInterface(pStm, IID_IUnknown, nullptr, ctx, pvCtx, flags);
  }
  HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) override {
    if (!pStm || !ppv) return E_INVALIDARG;
    *ppv = nullptr;
    qx::ComPtr<IMarshal> m;
    HRESULT hr = innerMarshal(m);
    if (FAILED(hr)) return hr;
    qx::ComPtr<IUnknown> self;
    if (FAILED(hr = m->UnmarshalInterface(pStm, IID_IUnknown, self.put_void()))) return hr;
    return this->controllingUnknown()->QueryInterface(riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 private:
  // The inner object: its non-delegating unknown (owned), its IOLEIntEnum and IDispatch (not
  // counted: the references they took on the identity were handed back, as aggregation requires).
  struct Inner {
    qx::ComPtr<IUnknown> unknown;
    IOLEIntEnum* enumeration = nullptr;
    IDispatch* dispatch = nullptr;
  };

  const Inner* madeInner() const noexcept { return inner_.load(std::memory_order_acquire); }

  // The inner object, made on first need with the value and description kept until then; null
  // when it cannot be made (the failure in *why). Two threads may make it at once: the first
  // stored wins, the other is given back.
  const Inner* inner(HRESULT* why) {
    if (const Inner* in = madeInner()) return in;
    HRESULT hr = E_UNEXPECTED;
    auto* made = new (std::nothrow) Inner;
    if (made && factory_)
      hr = factory_->CreateInstance(this->controllingUnknown(), IID_IUnknown, made->unknown.put_void());
    if (SUCCEEDED(hr) && !made->unknown) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr) &&
        SUCCEEDED(hr = made->unknown->QueryInterface(IID_IOLEIntEnum, reinterpret_cast<void**>(&made->enumeration))))
      this->controllingUnknown()->Release();
    if (SUCCEEDED(hr) &&
        SUCCEEDED(hr = made->unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&made->dispatch))))
      this->controllingUnknown()->Release();
    if (SUCCEEDED(hr)) hr = made->enumeration->OLE_SetValue(value_);
    if (SUCCEEDED(hr) && !description_.empty()) {
      BSTR text = SysAllocStringLen(description_.data(), static_cast<UINT>(description_.size()));
      hr = text ? made->enumeration->OLE_SetDescription(text) : E_OUTOFMEMORY;
      SysFreeString(text);
    }
    if (FAILED(hr)) {
      *why = made ? hr : E_OUTOFMEMORY;
      delete made;
      return nullptr;
    }
    Inner* expected = nullptr;
    if (!inner_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
      delete made;
      return expected;
    }
    return made;
  }

  // The inner object's own IMarshal (the inner unknown answers its own interfaces).
  HRESULT innerMarshal(qx::ComPtr<IMarshal>& m) {
    HRESULT hr = S_OK;
    const Inner* in = inner(&hr);
    return in ? in->unknown->QueryInterface(IID_IMarshal, m.put_void()) : hr;
  }

  IClassFactory* factory_ = nullptr;  // IntEnum's class object when the wrapper was made (counted)
  std::atomic<Inner*> inner_{nullptr};
  // The value and description until the inner object is made.
  ULONG value_ = 0;
  std::u16string description_;
};

template <class W>
HRESULT createWrapper(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  W* obj = new (std::nothrow) W(outer);
  if (!obj) return E_OUTOFMEMORY;
  const HRESULT hr = obj->init();
  if (FAILED(hr)) {
    obj->innerUnknown()->Release();
    return hr;
  }
  return obj->handOut(riid, ppv);
}

}  // namespace
}  // namespace zdo

#define ZDO_ENUM_WRAPPER_CLASS(Class, Interface) \
  ZDO_REGISTER_CLASS(Class, CLSID_##Class, (&zdo::createWrapper<zdo::EnumWrapper<Interface, CLSID_##Class>>))
ZELTDICT_ENUM_WRAPPERS(ZDO_ENUM_WRAPPER_CLASS)
