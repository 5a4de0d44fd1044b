// SurveyGatherDO: the in-process server's entry points over the framework's class table.
// The five classes go on the value-object list when the library is loaded.
#include "surveygather.h"

namespace {

const bool g_valueClassesListed = [] {
  surveygather::registerValueObjectClasses();
  return true;
}();

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  const auto table = surveygather::classTable();
  return qx::fw::GetClassObject(table.data(), table.size(), rclsid, riid, ppv);
}

extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return qx::fw::CanUnloadNow(); }

extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  const auto table = surveygather::classTable();
  return RegisterClassTable(table.data(), table.size());
}

extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  const auto table = surveygather::classTable();
  return UnregisterClassTable(table.data(), table.size());
}
