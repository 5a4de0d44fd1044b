// CTV_DispObject<T, I>: the base of the control's automation objects: the dispatch
// implementation of I over T::dispTable(), a reference count and the link to the control's
// user-interface controller (null until the control sets it, and again once the control is gone).
#pragma once

#include <atomic>
#include <new>

#include "module.h"
#include "qx/aggregate.h"
#include "qx/dispatch.h"

namespace tvo {

class CTV_UIController;

template <class T, class I>
class CTV_DispObject : public qx::DispatchImpl<T, I, T>, private LiveObject {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    void* p = riid == IID_IUnknown ? static_cast<I*>(this) : qx::findInterfaceOf<T, I>(static_cast<T*>(this), riid);
    *ppv = p;
    if (!p) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (r == 0) delete static_cast<T*>(this);
    return r;
  }

  virtual void SetController(CTV_UIController* controller) { controller_ = controller; }
  CTV_UIController* Controller() const { return controller_; }

  // A new object with the controller, queried for I (the query takes the first reference).
  static HRESULT CreateInstance(CTV_UIController* controller, I** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    T* object = new (std::nothrow) T;
    if (!object) return E_OUTOFMEMORY;
    object->SetController(controller);
    const HRESULT hr = object->QueryInterface(qx::InterfaceId<I>::value, reinterpret_cast<void**>(out));
    if (FAILED(hr)) delete object;
    return hr;
  }

 protected:
  CTV_DispObject() = default;
  virtual ~CTV_DispObject() = default;

 private:
  std::atomic<ULONG> refs_{0};
  CTV_UIController* controller_ = nullptr;
};

}  // namespace tvo
