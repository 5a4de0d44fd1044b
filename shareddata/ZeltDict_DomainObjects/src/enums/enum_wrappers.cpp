// Enumeration wrappers: one class per enumeration, each an outer object over an aggregated
// IntEnum value object of ZeltValueObjects (created in process by CLSID). The typed interface
// forwards every call to the inner object; the by-value packet is the inner object's own.
#include "core/property.h"
#include "core/server.h"

#include <mutex>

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
    if (factory_) factory_->Release();
  }

  // The inner object of a wrapper: its non-delegating unknown, aggregated by outer.
  HRESULT createInner(IUnknown* outer, void** inner) {
    qx::ComPtr<IClassFactory> f = current();
    if (!f) return CoCreateInstance(CLSID_IntEnum, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, inner);
    return f->CreateInstance(outer, IID_IUnknown, inner);
  }

 private:
  qx::ComPtr<IClassFactory> current() {
    // Read before the class object is asked for: a change meanwhile is seen at the next call.
    const uint64_t registry = qx::registryGeneration();
    const uint64_t classes = qx::classObjectsGeneration();
    {
      std::lock_guard lock(mutex_);
      if (factory_ && registry == registry_ && classes == classes_) return qx::ComPtr<IClassFactory>(factory_);
    }
    qx::ComPtr<IClassFactory> f;
    if (FAILED(CoGetClassObject(CLSID_IntEnum, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, f.put_void())))
      return {};
    IClassFactory* old = nullptr;
    {
      std::lock_guard lock(mutex_);
      old = factory_;
      factory_ = f.get();
      factory_->AddRef();
      registry_ = registry;
      classes_ = classes;
    }
    if (old) old->Release();  // outside the lock: the last reference may unload its library
    return f;
  }

  std::mutex mutex_;
  IClassFactory* factory_ = nullptr;  // counted
  uint64_t registry_ = 0, classes_ = 0;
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
  QX_CACHED_BLOCKS();  // a property object's enumeration, one an object

  QX_AGGREGATABLE_UNKNOWN()

  // Creates the inner IntEnum with this wrapper's identity as its outer unknown and keeps its
  // IOLEIntEnum and IDispatch without a count (the references they took on the identity are
  // handed back at once, as aggregation requires).
  HRESULT init() {
    HRESULT hr = intEnumClass().createInner(this->controllingUnknown(), inner_.put_void());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = inner_->QueryInterface(IID_IOLEIntEnum, reinterpret_cast<void**>(&enum_)))) return hr;
    this->controllingUnknown()->Release();
    if (FAILED(hr = inner_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch_)))) return hr;
    this->controllingUnknown()->Release();
    return S_OK;
  }

  void* findInterface(REFIID riid) {
    if (riid == QX_UUIDOF(I) || riid == IID_IDispatch) return static_cast<I*>(this);
    if (riid == IID_IMarshal) return static_cast<IMarshal*>(this);
    // Everything else is the inner object's, answered for this identity. Its QueryInterface
    // counted a reference that the caller (the inner unknown of Aggregatable) counts again.
    void* p = nullptr;
    if (!inner_ || FAILED(inner_->QueryInterface(riid, &p))) return nullptr;
    static_cast<IUnknown*>(p)->Release();
    return p;
  }

  // ---- IDispatch: the inner object's ----
  HRESULT GetTypeInfoCount(UINT* pctinfo) override { return dispatch_->GetTypeInfoCount(pctinfo); }
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
    return dispatch_->GetTypeInfo(iTInfo, lcid, ppTInfo);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override {
    return dispatch_->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* argErr) override {
    return dispatch_->Invoke(id, riid, lcid, wFlags, params, result, excep, argErr);
  }

  // ---- IOLEIntScalar / IOLEIntEnum: the inner object's ----
  HRESULT OLE_SetValue(ULONG value) override { return enum_->OLE_SetValue(value); }
  HRESULT OLE_GetValue(ULONG* value) override { return enum_->OLE_GetValue(value); }
  HRESULT OLE_GetDescription(BSTR* value) override { return enum_->OLE_GetDescription(value); }
  HRESULT OLE_SetDescription(BSTR value) override { return enum_->OLE_SetDescription(value); }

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
  // The inner object's own IMarshal (the inner unknown answers its own interfaces).
  HRESULT innerMarshal(qx::ComPtr<IMarshal>& m) {
    return inner_ ? inner_->QueryInterface(IID_IMarshal, m.put_void()) : E_UNEXPECTED;
  }

  qx::ComPtr<IUnknown> inner_;        // the inner object's non-delegating unknown (owned)
  IOLEIntEnum* enum_ = nullptr;       // not counted
  IDispatch* dispatch_ = nullptr;     // not counted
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
