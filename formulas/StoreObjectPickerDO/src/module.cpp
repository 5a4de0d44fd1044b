// StoreObjectPickerDO: the in-process server's entry points over the framework's class table.
//
// Both classes travel by value: they go on the platform's list of value-object classes as soon as
// the library is loaded, so that their packets can be read in this process.
#include "sopdo.h"

namespace {

const bool g_valueClassesListed = [] {
  sopdo::registerValueObjectClasses();
  return true;
}();

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  const auto table = sopdo::classTable();
  return qx::fw::GetClassObject(table.data(), table.size(), rclsid, riid, ppv);
}

extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return qx::fw::CanUnloadNow(); }

extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  const auto table = sopdo::classTable();
  return RegisterClassTable(table.data(), table.size());
}

extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  const auto table = sopdo::classTable();
  return UnregisterClassTable(table.data(), table.size());
}
