// A component library that serves class objects but cannot register itself: no
// DllRegisterServer or DllUnregisterServer (registering it must fail).
#include "qx/com.h"

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID, REFIID, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}
