// FormulaObjectsSup: the in-process server's entry points over the framework's class table.
//
// The remote proxies and stubs of the selector tree and formula data access (generated from their
// header) are registered as soon as the library is loaded. The library is also registered by
// interface (ProxyStubClsid32, its class the selector tree interface's IID): a workstation whose
// container is served by another process never creates these objects itself, and loads the library
// only when a call names one of the two interfaces.
#include "FormulaObjectDO/formulaedit.h"
#include "StoreObjectPickerDO/selectortree.h"
#include "fosup.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/proxystub.h"

void registerFormulaObjectsSupRemoting();

namespace {

// The formulas and the selector tree travel as value objects, read only by a process that has
// loaded their libraries (each puts its classes on the value-object allow-list when it loads). A
// workstation that loaded this library for a proxy has not made such objects itself, and would
// refuse the replies (E_ACCESSDENIED): the libraries are loaded with it, one class of each. A
// library not installed is left out.
const bool g_remotingRegistered = [] {
  registerFormulaObjectsSupRemoting();
  qx::loadValueObjectLibraries({&CLSID_CFormulaObject_EditParam_Impl, &CLSID_CSelectorTreeNode_Impl});
  return true;
}();

const qx::remote::ProxyStubInterface kRemotedInterfaces[] = {
    {&IID_IMonitoringFormulasTreeDAO, u"IMonitoringFormulasTreeDAO"},
    {&IID_IMonitoringFormulasDAO, u"IMonitoringFormulasDAO"},
};
const CLSID& kProxyStubClass = IID_IMonitoringFormulasTreeDAO;

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (rclsid == kProxyStubClass) return qx::remote::proxyStubClassObject(kProxyStubClass, rclsid, riid, ppv);
  const auto table = fosup::classTable();
  return qx::fw::GetClassObject(table.data(), table.size(), rclsid, riid, ppv);
}

// The library stays once loaded: the remote proxy and stub registered at load point into it.
extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }

extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  const auto table = fosup::classTable();
  const HRESULT hr = RegisterClassTable(table.data(), table.size());
  if (FAILED(hr)) return hr;
  return qx::remote::registerProxyStubLibrary(kProxyStubClass, kRemotedInterfaces, std::size(kRemotedInterfaces),
                                              reinterpret_cast<const void*>(&DllRegisterServer));
}

extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  qx::remote::unregisterProxyStubLibrary(kProxyStubClass, kRemotedInterfaces, std::size(kRemotedInterfaces));
  const auto table = fosup::classTable();
  return UnregisterClassTable(table.data(), table.size());
}
