// ZeltErrorInfo: the in-process server's entry points over its class table.
//
// The error object travels by value, so the library puts its class on the platform's list of
// value-object classes as soon as it is loaded: a packet naming it can then be read in this
// process.
#include "errorobject.h"

namespace {
const bool g_valueClassListed = [] {
  qx::registerValueObjectClass(CLSID_CBrem2Error_Impl);
  return true;
}();
}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return qx::fw::GetClassObject(zerr::errorInfoClassTable(), zerr::errorInfoClassTableSize(), rclsid, riid, ppv);
}
extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return qx::fw::CanUnloadNow(); }
extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  return RegisterClassTable(zerr::errorInfoClassTable(), zerr::errorInfoClassTableSize());
}
extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  return UnregisterClassTable(zerr::errorInfoClassTable(), zerr::errorInfoClassTableSize());
}
