// RigEditor: the in-process server's entry points. The class-object lookup also answers the grid
// object identity with the grid's class object.
#include "controls.h"
#include "module.h"

namespace {

qx::ServerModule& serverModule() {
  static qx::ServerModule module(rigeditor::serverClasses(), rigeditor::serverInfo());
  return module;
}

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return serverModule().getClassObject(rclsid == rigeditor::IID_CRigEditorGrid ? CLSID_RigEditorGrid : rclsid, riid,
                                       ppv);
}
extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return serverModule().canUnloadNow(); }
extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  return serverModule().registerServer(reinterpret_cast<const void*>(&DllGetClassObject));
}
extern "C" QX_EXPORT HRESULT DllUnregisterServer() { return serverModule().unregisterServer(); }
