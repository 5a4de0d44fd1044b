// ZeltValueObjects: the in-process server's entry points.
//
// The library puts its classes on the platform's list of value-object classes as soon as it is
// loaded (a static initialiser runs at load time), so that a by-value packet naming one of them
// can be read in this process: CoUnmarshalInterface creates the unmarshaller only for classes
// on that list.
#include "objects.h"

namespace {

qx::ServerModule& serverModule() {
  static qx::ServerModule module(zvo::serverClasses(), zvo::serverInfo());
  return module;
}

const bool g_valueClassesListed = [] {
  zvo::registerValueObjectClasses();
  return true;
}();

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return serverModule().getClassObject(rclsid, riid, ppv);
}

extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return serverModule().canUnloadNow(); }

extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  return serverModule().registerServer(reinterpret_cast<const void*>(&DllGetClassObject));
}

extern "C" QX_EXPORT HRESULT DllUnregisterServer() { return serverModule().unregisterServer(); }
