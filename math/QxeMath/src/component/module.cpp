// QxeMath: the in-process server's entry points (the plain exports are in src/exports.cpp).
#include "objects.h"

namespace {

qx::ServerModule& qxeServerModule() {
  static qx::ServerModule module(qxe::serverClasses(), qxe::serverInfo());
  return module;
}

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return qxeServerModule().getClassObject(rclsid, riid, ppv);
}

extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return qxeServerModule().canUnloadNow(); }

extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  return qxeServerModule().registerServer(reinterpret_cast<const void*>(&DllGetClassObject));
}

extern "C" QX_EXPORT HRESULT DllUnregisterServer() { return qxeServerModule().unregisterServer(); }
