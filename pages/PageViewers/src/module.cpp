// PageViewers: the in-process server of the plant tree's property pages.
#include "pages.h"
#include "qxfw/classtable.h"

// Exports the four entry points COM looks up in an in-process server. Creating, registering and
// unregistering classes all work from the one page class table, so these three cannot disagree
// about which classes exist.
extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return ::qx::fw::GetClassObject(pageviewers::kPageClassTable, pageviewers::kPageClassTableSize, rclsid, riid, ppv);
}
extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return ::qx::fw::CanUnloadNow(); }
extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  return ::RegisterClassTable(pageviewers::kPageClassTable, pageviewers::kPageClassTableSize);
}
extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  return ::UnregisterClassTable(pageviewers::kPageClassTable, pageviewers::kPageClassTableSize);
}
