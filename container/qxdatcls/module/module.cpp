// qxdatcls: the in-process server of the container's value classes and data templates. The
// library puts its value classes on the platform's value-object list as soon as it is loaded, so
// that packets naming them can be read in any process that has loaded it.
#include "parts/dataparts.h"
#include "table/classtable.h"

namespace {

const bool g_started = [] {
  qxdatcls::classTable();
  qxdatcls::installPartCreators();
  qxdatcls::listValueObjectClasses();
  return true;
}();

const tagFactoryData* served(size_t* count) { return qxdatcls::servedClassTable(count); }

}  // namespace

#include "qxfw/classtable.h"

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  size_t n = 0;
  const tagFactoryData* t = served(&n);
  return qx::fw::GetClassObject(t, n, rclsid, riid, ppv);
}

extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return qx::fw::CanUnloadNow(); }

extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  size_t n = 0;
  const tagFactoryData* t = served(&n);
  return RegisterClassTable(t, n);
}

extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  size_t n = 0;
  const tagFactoryData* t = served(&n);
  return UnregisterClassTable(t, n);
}
