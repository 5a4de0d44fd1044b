// FieldUnitsDO: the in-process server's entry points over the framework's class table.
//
// The classes go on the platform's list of value-object classes as soon as the library is
// loaded, so that their packets can be read in this process; the remote proxies and stubs of the
// out-of-route point and the device route (generated from their headers) are registered then too.
#include "fudo.h"

void registerFieldUnitsRemoting();

namespace {

const bool g_valueClassesListed = [] {
  fudo::registerValueObjectClasses();
  registerFieldUnitsRemoting();
  return true;
}();

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  const auto table = fudo::classTable();
  return qx::fw::GetClassObject(table.data(), table.size(), rclsid, riid, ppv);
}

// The library stays once loaded: the remote proxies and stubs registered at load point into it.
extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }

extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  const auto table = fudo::classTable();
  return RegisterClassTable(table.data(), table.size());
}

extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  const auto table = fudo::classTable();
  return UnregisterClassTable(table.data(), table.size());
}
