// FindingsRepDO: the in-process server's entry points over the framework's class table.
//
// The classes go on the platform's list of value-object classes as soon as the library is
// loaded, so that the report's packets can be read in this process.
#include "findingsrepdo.h"

namespace {

const bool g_valueClassesListed = [] {
  frdo::registerValueObjectClasses();
  return true;
}();

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  const auto table = frdo::classTable();
  return qx::fw::GetClassObject(table.data(), table.size(), rclsid, riid, ppv);
}

extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return qx::fw::CanUnloadNow(); }

extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  const auto table = frdo::classTable();
  return RegisterClassTable(table.data(), table.size());
}

extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  const auto table = frdo::classTable();
  return UnregisterClassTable(table.data(), table.size());
}
