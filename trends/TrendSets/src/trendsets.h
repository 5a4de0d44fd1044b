// Shared pieces of the TrendSets classes: the live-object count, the identity and reference count
// of an object (aggregatable), creation, the record storage of the arrays and the class table.
#pragma once

#include <atomic>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "TrendSets/TrendSets.h"
#include "ZeltValueObjects/MarshalMBV.h"
#include "qx/aggregate.h"
#include "qx/com.h"
#include "qx/dispatch.h"
#include "qx/errorinfo.h"
#include "qx/marshal.h"
#include "qx/oledrag.h"
#include "qx/server.h"

namespace ts {

// Objects of the library alive now (DllCanUnloadNow: the lock count lives with the objects).
LONG liveObjectCount();

class LiveObject {
 public:
  LiveObject() noexcept;
  ~LiveObject();
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
};

// Reference count and identity of an object. Not aggregated, QueryInterface for IUnknown answers
// Derived::identity() (the native interface); aggregated, it answers the inner unknown, which only
// the outer object holds, and every interface delegates to the outer.
template <class Derived>
class TsObject {
 public:
  IUnknown* controllingUnknown() const noexcept { return outer_; }
  IUnknown* innerUnknown() noexcept { return &inner_; }
  TsObject(const TsObject&) = delete;
  TsObject& operator=(const TsObject&) = delete;

 protected:
  explicit TsObject(IUnknown* outer) noexcept : outer_(outer ? outer : &inner_), aggregated_(outer != nullptr) {
    inner_.owner = this;
  }
  virtual ~TsObject() = default;

 private:
  struct Inner final : IUnknown {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      Derived* self = static_cast<Derived*>(owner);
      void* found = nullptr;
      if (riid == IID_IUnknown)
        found = owner->aggregated_ ? static_cast<IUnknown*>(this) : static_cast<IUnknown*>(self->identity());
      else
        found = self->findInterface(riid);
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
    TsObject* owner = nullptr;
    std::atomic<ULONG> refs{1};
  };

  Inner inner_;
  IUnknown* outer_;
  bool aggregated_;
};

#define TS_DELEGATING_UNKNOWN()                                                                                 \
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return controllingUnknown()->QueryInterface(riid, ppv); } \
  ULONG AddRef() override { return controllingUnknown()->AddRef(); }                                             \
  ULONG Release() override { return controllingUnknown()->Release(); }

// Creates an object of class T and hands out riid; with an outer object only IUnknown may be
// asked for (CLASS_E_NOAGGREGATION).
template <class T>
HRESULT createObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  T* obj = new (std::nothrow) T(outer);
  if (!obj) return E_OUTOFMEMORY;
  IUnknown* inner = obj->innerUnknown();
  HRESULT hr = inner->QueryInterface(riid, ppv);
  inner->Release();
  return hr;
}

// Record storage of the arrays: contiguous, growing geometrically, elements added by resize left
// as they come (the reader of a stream fills them at once).
template <class T>
struct NoInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  NoInitAllocator() = default;
  template <class U>
  NoInitAllocator(const NoInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
template <class T>
using RecordVector = std::vector<T, NoInitAllocator<T>>;

// The one clipboard format of a dragged trend, registered when the library is loaded.
CLIPFORMAT trendClipboardFormat();

// ---- Creation functions ----
HRESULT createTagHeader(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createUnitHeader(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createFamilyHeader(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createTrendSetsHeader(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createTagHeaderArray(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createUnitHeaderArray(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createUnitPropArray(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createTagIDArray(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createData11Array(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createData12Array(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createData2Array(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createData3Array(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createArg3Array(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createTrend(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createTrendSets(IUnknown* outer, REFIID riid, void** ppv);

// The class table in registration order, and the server's registration data.
std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();
// Puts every class on the value-object list and registers the clipboard format.
void registerValueObjectClasses();

}  // namespace ts
