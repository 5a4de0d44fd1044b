// qxdbobj: the in-process server of the container's database objects.
#include "qxfw/classtable.h"
#include "table/classtable.h"

// Forwards the COM entry points of the DLL to shared helpers; class creation, registration and
// unregistration are all passed one class table, so they work from the same list.
extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return qx::fw::GetClassObject(qxdbobj::kClassTable, qxdbobj::kClassTableSize, rclsid, riid, ppv);
}
extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return qx::fw::CanUnloadNow(); }
extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  return RegisterClassTable(qxdbobj::kClassTable, qxdbobj::kClassTableSize);
}
// Takes the same table as DllRegisterServer; with a different one, classes registered there could
// stay registered.
extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  return UnregisterClassTable(qxdbobj::kClassTable, qxdbobj::kClassTableSize);
}
