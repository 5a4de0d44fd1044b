// QXReports: the in-process server's entry points over the framework's class table.
#include "insprep.h"

// Answers the host's COM calls by handing one class table, as pointer and size, to class lookup,
// registration and removal, so that all three work from the same entries; the unload question
// needs no table.
extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  const auto table = qxreports::classTable();
  return qx::fw::GetClassObject(table.data(), table.size(), rclsid, riid, ppv);
}

extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return qx::fw::CanUnloadNow(); }

extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  const auto table = qxreports::classTable();
  return RegisterClassTable(table.data(), table.size());
}

extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  const auto table = qxreports::classTable();
  return UnregisterClassTable(table.data(), table.size());
}
