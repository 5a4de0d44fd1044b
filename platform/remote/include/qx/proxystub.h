// Proxy/stub libraries: a component that holds the generated proxies and stubs of some
// interfaces (qx_remote_proxies) and registers them by interface, so that a process that meets
// one of those interfaces in a call loads the library (docs/remoting.md, "Proxy/stub libraries").
//
//   QX_PROXY_STUB_LIBRARY(registerFooRemoting, CLSID_FooPS, kFooInterfaces)
//   QX_PROXY_STUB_LIBRARY(registerBarRemoting, CLSID_BarPS, kBarInterfaces, &CLSID_Baz, &CLSID_Qux)
//
// in one source of the library defines its exports DllGetClassObject, DllCanUnloadNow,
// DllRegisterServer, DllUnregisterServer and GetProxyDllInfo, and registers the proxies and
// stubs when the library is loaded. The classes after the interfaces name the value-object
// libraries of what the interfaces carry by value (one class of each library): a process that
// loaded this library for a proxy or a stub may have made none of those values itself, and reads
// them only once their libraries have put their classes on the value-object allow-list, so they
// are loaded with it (qx::loadValueObjectLibraries; one not installed is passed over).
#pragma once

#include <cstddef>
#include <iterator>

#include "qx/guid.h"
#include "qx/marshal.h"
#include "qx/unknown.h"

namespace qx::remote {

// One interface of a proxy/stub library and its name (the default value of its Interface key).
struct ProxyStubInterface {
  const IID* iid;
  const char16_t* name;
};

// HKCR\Interface\{iid} = name, with ProxyStubClsid32 = {clsid}, for every interface;
// HKCR\CLSID\{clsid} = "PSFactoryBuffer" with InprocServer32 = the path of the library that holds
// `addressInLibrary`, ThreadingModel "Both".
HRESULT registerProxyStubLibrary(REFCLSID clsid, const ProxyStubInterface* interfaces, size_t count,
                                 const void* addressInLibrary);
// Removes those keys (an Interface key only while it still names this library's class).
HRESULT unregisterProxyStubLibrary(REFCLSID clsid, const ProxyStubInterface* interfaces, size_t count);
// The class object of the library's class: IUnknown only (the proxies register on loading).
HRESULT proxyStubClassObject(REFCLSID clsid, REFCLSID asked, REFIID riid, void** ppv);
// Loads the proxy/stub library registered for iid (ProxyStubClsid32, then the class's
// InprocServer32); true when it was loaded (its proxies and stubs are registered then).
bool loadProxyStubLibrary(REFIID iid);

}  // namespace qx::remote

#define QX_PROXY_STUB_LIBRARY(registerFunction, clsid, interfaces, ...)                                       \
  void registerFunction();                                                                                  \
  namespace {                                                                                               \
  [[maybe_unused]] const bool kQxProxyStubsRegistered = [] {                                                \
    registerFunction();                                                                                     \
    ::qx::loadValueObjectLibraries({__VA_ARGS__});                                                          \
    return true;                                                                                            \
  }();                                                                                                      \
  }                                                                                                         \
  extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {                \
    return ::qx::remote::proxyStubClassObject(clsid, rclsid, riid, ppv);                                    \
  }                                                                                                         \
  extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; /* proxies stay registered */ }          \
  extern "C" QX_EXPORT HRESULT DllRegisterServer() {                                                        \
    return ::qx::remote::registerProxyStubLibrary(clsid, interfaces, std::size(interfaces),                 \
                                                  reinterpret_cast<const void*>(&DllRegisterServer));       \
  }                                                                                                         \
  extern "C" QX_EXPORT HRESULT DllUnregisterServer() {                                                      \
    return ::qx::remote::unregisterProxyStubLibrary(clsid, interfaces, std::size(interfaces));              \
  }                                                                                                         \
  extern "C" QX_EXPORT void GetProxyDllInfo(const void*** info, const CLSID** pclsid) {                     \
    if (info) *info = nullptr;                                                                              \
    if (pclsid) *pclsid = &(clsid);                                                                         \
  }
