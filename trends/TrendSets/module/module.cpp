// TrendSets: the in-process server's entry points.
//
// The library puts its classes on the platform's list of value-object classes as soon as it is
// loaded, so that by-value packets naming them can be read in this process.
#include "trendsets.h"

namespace {

qx::ServerModule& serverModule() {
  static qx::ServerModule module(ts::serverClasses(), ts::serverInfo());
  return module;
}

const bool g_valueClassesListed = [] {
  ts::registerValueObjectClasses();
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
