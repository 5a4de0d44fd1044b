// ZeltOnlineDev_Profibus: the in-process server's entry points over the framework's class table.
// The settings class goes on the value-object list when the library is loaded.
#include "profibus.h"

namespace {

const bool g_valueClassesListed = [] {
  profibus::registerValueObjectClasses();
  return true;
}();

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  const auto table = profibus::classTable();
  return qx::fw::GetClassObject(table.data(), table.size(), rclsid, riid, ppv);
}

extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return qx::fw::CanUnloadNow(); }

extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  const auto table = profibus::classTable();
  return RegisterClassTable(table.data(), table.size());
}

extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  const auto table = profibus::classTable();
  return UnregisterClassTable(table.data(), table.size());
}
