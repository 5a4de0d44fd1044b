// StoreAccessDAO: the entry points of the library over its class table.
#include "qxfw/classtable.h"
#include "storeaccess.h"

// Class requests, registration and unregistration each fetch the class table and pass it to the
// framework. An empty table is settled here: a class request fails with CLASS_E_CLASSNOTAVAILABLE
// and a nulled output, while registering or unregistering nothing counts as success.
extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  size_t n = 0;
  const tagFactoryData* table = StoreAccessClasses(&n);
  if (n == 0) {
    if (ppv) *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return ::qx::fw::GetClassObject(table, n, rclsid, riid, ppv);
}
extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return ::qx::fw::CanUnloadNow(); }
extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  size_t n = 0;
  const tagFactoryData* table = StoreAccessClasses(&n);
  return n ? ::RegisterClassTable(table, n) : S_OK;
}
extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  size_t n = 0;
  const tagFactoryData* table = StoreAccessClasses(&n);
  return n ? ::UnregisterClassTable(table, n) : S_OK;
}
