// qx::Aggregatable: reference count and identity of a COM object that an outer object may
// aggregate.
//
//   class Thing final : public IThing, public qx::DispatchImpl<Thing, IOLEThing>,
//                       public qx::Aggregatable<Thing> {
//    public:
//     explicit Thing(IUnknown* outer) : Aggregatable(outer) {}
//     QX_AGGREGATABLE_UNKNOWN()
//     void* findInterface(REFIID riid) { return qx::findInterfaceOf<Thing, IThing, IOLEThing, IDispatch>(this, riid); }
//   };
//
// The object owns a non-delegating unknown (innerUnknown()) that holds the reference count and
// answers QueryInterface from Derived::findInterface. Without an outer object the inner unknown is
// the controlling unknown; with one, every interface of the object delegates its IUnknown methods
// to the outer, and only the outer holds the inner unknown. The object starts with one reference
// on its inner unknown, owned by the creator.
#pragma once

#include <atomic>

#include "qx/comobject.h"

namespace qx {

// The interface pointer for riid among Interfaces (in order, with the bases each declares through
// QX_INTERFACE_BASES), or null. IUnknown is not looked up here.
template <class Self, class... Interfaces>
void* findInterfaceOf(Self* self, REFIID riid) {
  void* found = nullptr;
  ((found = found ? found : detail::findInterface<Self, Interfaces>(self, riid)), ...);
  return found;
}

template <class Derived>
class Aggregatable {
 public:
  // The unknown that holds the object's identity and reference count for its callers.
  IUnknown* controllingUnknown() const noexcept { return outer_; }
  // The non-delegating unknown (what a class factory hands to an aggregating outer).
  IUnknown* innerUnknown() noexcept { return &inner_; }
  bool isAggregated() const noexcept { return outer_ != &inner_; }

  // A class factory's last step: the creator's one reference goes to the caller as riid, without
  // being counted again; without that interface (or on a null ppv) the object goes. An aggregated
  // object is handed out only as its inner unknown (else CLASS_E_NOAGGREGATION, and it goes).
  HRESULT handOut(REFIID riid, void** ppv) noexcept {
    if (!ppv) {
      inner_.Release();
      return E_POINTER;
    }
    if (isAggregated() && riid != IID_IUnknown) {  // its interfaces count on the outer
      *ppv = nullptr;
      inner_.Release();
      return CLASS_E_NOAGGREGATION;
    }
    void* found = riid == IID_IUnknown ? static_cast<IUnknown*>(&inner_)
                                       : static_cast<Derived*>(this)->findInterface(riid);
    *ppv = found;
    if (!found) {
      inner_.Release();
      return E_NOINTERFACE;
    }
    return S_OK;
  }

  Aggregatable(const Aggregatable&) = delete;
  Aggregatable& operator=(const Aggregatable&) = delete;

 protected:
  explicit Aggregatable(IUnknown* outer) noexcept : outer_(outer ? outer : &inner_) { inner_.owner = this; }
  virtual ~Aggregatable() = default;

 private:
  struct Inner final : IUnknown {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      void* found = riid == IID_IUnknown ? static_cast<IUnknown*>(this)
                                         : static_cast<Derived*>(owner)->findInterface(riid);
      *ppv = found;
      if (!found) return E_NOINTERFACE;
      static_cast<IUnknown*>(found)->AddRef();
      return S_OK;
    }
    ULONG AddRef() override { return refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
      ULONG r = refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
      if (r == 0) delete owner;
      return r;
    }
    Aggregatable* owner = nullptr;
    std::atomic<ULONG> refs{1};
  };

  Inner inner_;
  IUnknown* outer_;
};

}  // namespace qx

// The IUnknown methods of a class built on qx::Aggregatable: all delegate to the controlling
// unknown (which is the object's own inner unknown when it is not aggregated).
#define QX_AGGREGATABLE_UNKNOWN()                                                           \
  HRESULT QueryInterface(REFIID riid, void** ppv) override {                                \
    return this->controllingUnknown()->QueryInterface(riid, ppv);                           \
  }                                                                                         \
  ULONG AddRef() override { return this->controllingUnknown()->AddRef(); }                  \
  ULONG Release() override { return this->controllingUnknown()->Release(); }
