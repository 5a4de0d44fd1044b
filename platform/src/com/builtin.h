// Built-in classes with one instance for the whole process (the component categories manager,
// the global interface table): the class object hands out that instance, and neither of them
// counts references.
#pragma once

#include "qx/com.h"
#include "qx/comobject.h"

namespace qx::com {

// An object that lives as long as the process: it answers QueryInterface like any ComObject, but
// AddRef and Release count nothing, and no Release deletes it.
template <class Derived, class... Interfaces>
class StaticObject : public ComObject<Derived, Interfaces...> {
 public:
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

namespace detail {
// The class object of a built-in class whose instance() is its one object; refuses aggregation.
template <const CLSID& Clsid, auto Instance>
class StaticClassFactory final : public StaticObject<StaticClassFactory<Clsid, Instance>, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return Instance().QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

  static HRESULT getClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (clsid != Clsid) return CLASS_E_CLASSNOTAVAILABLE;
    static StaticClassFactory factory;
    return factory.QueryInterface(riid, ppv);
  }
};
}  // namespace detail

// Registers Clsid as a built-in class whose instances are all the object Instance() returns.
// Returns true, so that a file can register its class while its statics are initialised.
template <const CLSID& Clsid, auto Instance>
bool registerStaticClass() {
  registerBuiltInClass(Clsid, &detail::StaticClassFactory<Clsid, Instance>::getClassObject);
  return true;
}

}  // namespace qx::com
