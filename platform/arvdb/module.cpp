// ArvDatabase: the in-process server of the database layer.
#include "arvdb/ado.h"
#include "objects.h"
#include "qx/server.h"

namespace {

// Maps four class ids to the functions that create their objects. One module object holds that
// table, and the exported entry points hand class lookup, registration and removal to it.
const qx::ServerClass kClasses[] = {
    {&CLSID_ARVDatabase, nullptr, nullptr, u"ARV Database", u"Both", &qx::arvdb::createDatabase},
    {&CLSID_ADOConnection, nullptr, nullptr, u"ARV Connection", u"Both", &qx::arvdb::createAdoConnection},
    {&CLSID_ADOCommand, nullptr, nullptr, u"ARV Command", u"Both", &qx::arvdb::createAdoCommand},
    {&CLSID_ADORecordset, nullptr, nullptr, u"ARV Recordset", u"Both", &qx::arvdb::createAdoRecordset},
};

qx::ServerModule& serverModule() {
  // Built on the first call, not when the library is loaded.
  static qx::ServerModule module(kClasses, qx::ServerInfo{});
  return module;
}

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return serverModule().getClassObject(rclsid, riid, ppv);
}
extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }  // engines stay loaded
extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  // The address of one of the library's own exports is passed, a pointer that lies inside this
  // library.
  return serverModule().registerServer(reinterpret_cast<const void*>(&DllGetClassObject));
}
extern "C" QX_EXPORT HRESULT DllUnregisterServer() { return serverModule().unregisterServer(); }
