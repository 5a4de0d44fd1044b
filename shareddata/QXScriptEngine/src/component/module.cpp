// QXScriptEngine: the in-process server's entry points and the library's error reporter, whose
// message module is the library's own resource library.
#include "ZeltErrorInfo/ErrorReporter.h"
#include "engine.h"

ZELT_ERROR_REPORTER_MODULES(u"QXScriptEngine.dll")

namespace {

qx::ServerModule& serverModule() {
  static qx::ServerModule module(qxse::serverClasses(), qxse::serverInfo());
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
