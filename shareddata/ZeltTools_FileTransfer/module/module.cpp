// ZeltTools_FileTransfer: the in-process server's entry points over its class
// table.
#include "filetransfer.h"

// Hands each exported call on to a framework helper; class lookup, registration and unregistration
// are given the same table and size, so a new table entry reaches all three without a change here.
extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                               void **ppv) {
  return ::qx::fw::GetClassObject(zft::classTable(), zft::classTableSize(),
                                  rclsid, riid, ppv);
}
extern "C" QX_EXPORT HRESULT DllCanUnloadNow() {
  return ::qx::fw::CanUnloadNow();
}
extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  return ::RegisterClassTable(zft::classTable(), zft::classTableSize());
}
extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  return ::UnregisterClassTable(zft::classTable(), zft::classTableSize());
}
