// Curves24View: the in-process server's entry points over the framework's class table.
#include "qxfw/classtable.h"
#include "curves24view.h"

// Class lookup, registration and removal each take a fresh span from classTable() and pass on its
// pointer and size, so a new row reaches all three without a change here; the unload check uses no
// table.
extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  const auto table = curves24::classTable();
  return qx::fw::GetClassObject(table.data(), table.size(), rclsid, riid, ppv);
}

extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return qx::fw::CanUnloadNow(); }

extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  const auto table = curves24::classTable();
  return RegisterClassTable(table.data(), table.size());
}

extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  const auto table = curves24::classTable();
  return UnregisterClassTable(table.data(), table.size());
}
