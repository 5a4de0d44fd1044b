// Creation of the dictionary's classes that are built directly on qx::Aggregatable (those
// outside the property-class pattern, and DataArray with its own sample fields).
#pragma once

#include <new>

#include "core/server.h"
#include "qx/aggregate.h"

namespace zdo {

// Creates an object of class T (constructed with its outer unknown, or null), runs its second
// construction step `HRESULT init()` when it has one (a failure destroys the object and is
// returned), and hands out riid; an aggregated object answers only its inner unknown.
template <class T>
HRESULT createPlainObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  T* obj = new (std::nothrow) T(outer);
  if (!obj) return E_OUTOFMEMORY;
  if constexpr (requires(T& t) { t.init(); }) {
    const HRESULT hr = obj->init();
    if (FAILED(hr)) {
      obj->innerUnknown()->Release();
      return hr;
    }
  }
  return obj->handOut(riid, ppv);
}

}  // namespace zdo
