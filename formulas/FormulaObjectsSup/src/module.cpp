// FormulaObjectsSup: the in-process server's entry points over the framework's class table.
//
// The remote proxy and stub of the selector tree access (generated from its header) are
// registered as soon as the library is loaded.
#include "fosup.h"

void registerFormulaObjectsSupRemoting();

namespace {

const bool g_remotingRegistered = [] {
  registerFormulaObjectsSupRemoting();
  return true;
}();

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  const auto table = fosup::classTable();
  return qx::fw::GetClassObject(table.data(), table.size(), rclsid, riid, ppv);
}

// The library stays once loaded: the remote proxy and stub registered at load point into it.
extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }

extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  const auto table = fosup::classTable();
  return RegisterClassTable(table.data(), table.size());
}

extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  const auto table = fosup::classTable();
  return UnregisterClassTable(table.data(), table.size());
}
