// ZeltDict_DomainObjects: the in-process server's entry points over the self-filled class table.
// Every class is put on the platform's value-object list by its registrar while the library
// loads, so packets naming the classes can be read in any process that loaded it.
#include "core/server.h"

namespace {

qx::ServerModule& serverModule() {
  static qx::ServerModule module(zdo::serverClasses(), zdo::serverInfo());
  return module;
}

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return serverModule().getClassObject(rclsid, riid, ppv);
}

extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return serverModule().canUnloadNow(); }

extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  return serverModule().registerServer(reinterpret_cast<const void*>(&DllGetClassObject));
}

extern "C" QX_EXPORT HRESULT DllUnregisterServer() { return serverModule().unregisterServer(); }
