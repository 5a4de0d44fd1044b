// SurveySerial: the in-process server's entry points over the framework's class table.
//
// The twelve inspection classes go on the platform's list of value-object classes as soon as the
// library is loaded, so that their packets can be read in this process.
#include "surveyserial.h"

namespace {

const bool g_valueClassesListed = [] {
  survey::registerValueObjectClasses();
  return true;
}();

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  const auto table = survey::classTable();
  return qx::fw::GetClassObject(table.data(), table.size(), rclsid, riid, ppv);
}

extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return qx::fw::CanUnloadNow(); }

extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  const auto table = survey::classTable();
  return RegisterClassTable(table.data(), table.size());
}

extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  const auto table = survey::classTable();
  return UnregisterClassTable(table.data(), table.size());
}
