// FormulaObjectDbObj: the in-process server of the database objects of calculated parameters.
#include "classes.h"
#include "qxfw/classtable.h"

// Forwards the four COM entry points to shared helpers; lookup, registration and unregistration
// get the same table and length, so a class added to the table needs no change here.
extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return qx::fw::GetClassObject(formuladb::kClassTable, formuladb::kClassTableSize, rclsid, riid, ppv);
}
extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return qx::fw::CanUnloadNow(); }
extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  return RegisterClassTable(formuladb::kClassTable, formuladb::kClassTableSize);
}
extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  return UnregisterClassTable(formuladb::kClassTable, formuladb::kClassTableSize);
}
