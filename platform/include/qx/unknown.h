// IUnknown, IClassFactory and the annotations of interface methods.
#pragma once

#include <type_traits>

#include "qx/guid.h"
#include "qx/hresult.h"

// Direction annotations of interface parameters. They compile to nothing; the remoting
// generator reads them from the interface headers.
#define QX_IN
#define QX_OUT
#define QX_INOUT
#define QX_SIZE_IS(n)
#define QX_LENGTH_IS(n)
#define QX_UNIQUE
#define QX_RETVAL
#define QX_IID_IS(riid)
// After a method's parameters: failure codes with which the method gives its out-arguments too
// (their values travel back with the code, as with success).
#define QX_OUT_ON(...)

#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define WINAPI
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type
#define PURE = 0
#define STDAPI extern "C" HRESULT
#define STDAPI_(type) extern "C" type
// Marks an exported entry point of a component library (the rest of its symbols are hidden).
#define QX_EXPORT __attribute__((visibility("default")))

struct IUnknown {
  virtual HRESULT QueryInterface(QX_IN REFIID riid, QX_OUT void** ppvObject) = 0;  // method 0
  virtual ULONG AddRef() = 0;                                                      // method 1
  virtual ULONG Release() = 0;                                                     // method 2

  // Typed form: QueryInterface(&p) for an interface pointer p.
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(QX_UUIDOF(Q), reinterpret_cast<void**>(pp));
  }

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;
QX_DECLARE_IID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(QX_IN IUnknown* pUnkOuter, QX_IN REFIID riid, QX_OUT void** ppvObject) = 0;
  virtual HRESULT LockServer(QX_IN BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};
using LPCLASSFACTORY = IClassFactory*;
QX_DECLARE_IID(IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
