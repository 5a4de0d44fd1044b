// Brem2BBoxView: the in-process server's entry points. Registration also registers the proxies and
// stubs of the viewer's manager interface: the proxy/stub library beside this one registers itself.
#include <string>

#include "bboxcontrol.h"
#include "qx/module.h"

namespace {

qx::ServerModule& serverModule() {
  static qx::ServerModule module(bbox::serverClasses(), bbox::serverInfo());
  return module;
}

// Calls an entry point of the proxy/stub library in this library's folder; the library stays
// loaded (its proxies are registered in this process once it is).
HRESULT callProxyStubLibrary(const char* entry) {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&callProxyStubLibrary), &self))
    return SELFREG_E_CLASS;
  char16_t buffer[4096] = {};
  const DWORD n = GetModuleFileNameW(self, buffer, 4096);
  if (n == 0 || n >= 4096) return SELFREG_E_CLASS;
  std::u16string path(buffer, n);
  path.erase(path.find_last_of(u'/') + 1);
  path += u"Brem2BBoxViewPS.so";
  HMODULE ps = LoadLibraryW(path.c_str());
  if (!ps) return SELFREG_E_CLASS;
  using Entry = HRESULT (*)();
  auto fn = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(ps, entry)));
  return fn ? fn() : SELFREG_E_CLASS;
}

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return serverModule().getClassObject(rclsid, riid, ppv);
}

extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return serverModule().canUnloadNow(); }

extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  HRESULT hr = serverModule().registerServer(reinterpret_cast<const void*>(&DllGetClassObject));
  return FAILED(hr) ? hr : callProxyStubLibrary("DllRegisterServer");
}

extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  HRESULT hr = serverModule().unregisterServer();
  return FAILED(hr) ? hr : callProxyStubLibrary("DllUnregisterServer");
}
