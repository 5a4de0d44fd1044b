// ZeltCommon_HelperCls: the in-process server's entry points over its class table.
//
// TARVErrorInfo travels by value, so the library puts its class on the platform's list of
// value-object classes as soon as it is loaded: a packet naming it can then be read in this
// process.
#include "arverrorinfo.h"

namespace {
const bool g_valueClassListed = [] {
  qx::registerValueObjectClass(CLSID_TARVErrorInfo);
  return true;
}();
}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return qx::fw::GetClassObject(arv::classTable(), arv::classTableSize(), rclsid, riid, ppv);
}
extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return qx::fw::CanUnloadNow(); }
extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  return RegisterClassTable(arv::classTable(), arv::classTableSize());
}
extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  return UnregisterClassTable(arv::classTable(), arv::classTableSize());
}
