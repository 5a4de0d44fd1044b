// The frame of the machine editor's automation objects: reference count, QueryInterface (IUnknown,
// IDispatch, the object's interface with its bases, and the private identity id that answers the
// same pointer), dispatch through the class's static table, and the count of live objects that
// DllCanUnloadNow consults.
#pragma once

#include <atomic>
#include <new>

#include "RigEditor/rigeditor.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/dispatch.h"

namespace rigeditor {

// Objects of the library alive in the process.
LONG liveObjects() noexcept;

namespace detail {
void countObject(int delta) noexcept;
}  // namespace detail

// The implementation behind an interface pointer of this library (through its private identity),
// or null for a foreign object.
template <class T, class I>
T* implOf(I* p) noexcept {
  if (!p) return nullptr;
  void* raw = nullptr;
  if (FAILED(p->QueryInterface(T::privateId(), &raw)) || !raw) return nullptr;
  auto* own = static_cast<typename T::Interface*>(raw);
  own->Release();  // the caller's reference keeps the object
  return static_cast<T*>(own);
}

// Hands out an interface through IDispatch** (the automation form of an [out, retval] object).
template <class I, class F>
HRESULT outAsDispatch(IDispatch** pp, F&& get) {
  if (!pp) return get(static_cast<I**>(nullptr));
  I* p = nullptr;
  const HRESULT hr = get(&p);
  *pp = p;
  return hr;
}

// Copies an object reference into an out-pointer with a reference for the caller.
template <class I, class T>
HRESULT handOut(const qx::ComPtr<T>& obj, I** pp) {
  if (!obj) return E_FAIL;
  I* p = obj.get();
  p->AddRef();
  *pp = p;
  return S_OK;
}

// T declares `static const IID& privateId()` (null IID for none) and `static qx::DispTable<T>
// dispTable()`; its table entries are built with qx::DispBuilder<T>.
template <class T, class I>
class MeObject : public qx::DispatchImpl<T, I, T> {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    void* found = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      found = static_cast<IDispatch*>(static_cast<I*>(this));
    } else if (riid == T::privateId() && riid != IID_NULL) {
      found = static_cast<I*>(this);
    } else {
      found = qx::detail::findInterface<MeObject, I>(this, riid);
    }
    *ppv = found;
    if (!found) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Whether the caller's reference is the only one (nobody else can see the object change).
  bool soleOwner() const noexcept { return refs_.load(std::memory_order_acquire) == 1; }
  ULONG Release() override {
    const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (r == 0) delete static_cast<T*>(this);
    return r;
  }

  // Automation forms of members that hand out an object ([out, retval] IDispatch*).
  template <class J, auto M>
  HRESULT dispOut(IDispatch** pp) {
    return outAsDispatch<J>(pp, [&](J** q) { return (static_cast<T*>(this)->*M)(q); });
  }
  template <class J, auto M, class A>
  HRESULT dispOutArg(A a, IDispatch** pp) {
    return outAsDispatch<J>(pp, [&](J** q) { return (static_cast<T*>(this)->*M)(a, q); });
  }

  // A new object with one reference owned by the result; null when memory is short.
  template <class... A>
  static qx::ComPtr<T> create(A&&... args) {
    return qx::ComPtr<T>::attach(new (std::nothrow) T(std::forward<A>(args)...));
  }

 protected:
  MeObject() noexcept { detail::countObject(1); }
  virtual ~MeObject() { detail::countObject(-1); }
  MeObject(const MeObject&) = delete;
  MeObject& operator=(const MeObject&) = delete;

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace rigeditor
