// CurveView: the entry points of the trend chart control library. Its class table is empty until
// the control object is built, so it serves and registers nothing yet.
#include "qx/hresult.h"
#include "qx/server.h"

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}
extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return S_OK; }
extern "C" QX_EXPORT HRESULT DllRegisterServer() { return S_OK; }
extern "C" QX_EXPORT HRESULT DllUnregisterServer() { return S_OK; }
