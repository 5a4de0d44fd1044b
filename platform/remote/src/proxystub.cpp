// Proxy/stub libraries: their registration by interface and their loading on demand.
#include "qx/proxystub.h"

#include <mutex>
#include <set>
#include <string>

#include "qx/com.h"
#include "qx/module.h"
#include "qx/registry.h"

namespace qx::remote {

namespace {

// The text with braces takes 38 characters and a terminator, so 40 are enough.
std::u16string guidText(REFGUID g) {
  char16_t buf[40] = {};
  StringFromGUID2(g, buf, 40);
  return buf;
}

// Creates the key if it is missing and sets its unnamed value. The size is in bytes and includes
// the terminator: "abc" is stored as 8.
LSTATUS setDefault(HKEY root, const std::u16string& path, const std::u16string& value) {
  HKEY key = nullptr;
  LSTATUS s = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                              nullptr);
  if (s != ERROR_SUCCESS) return s;
  s = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return s;
}

// Opens the key but does not create it, so setDefault has to have run for the same path before.
LSTATUS setNamed(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  LSTATUS s = RegOpenKeyExW(root, path.c_str(), 0, KEY_WRITE, &key);
  if (s != ERROR_SUCCESS) return s;
  s = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return s;
}

// The default value of a key under HKCR (empty when missing).
std::u16string readDefault(const std::u16string& path) {
  char16_t buf[1024] = {};
  // In bytes, as the call expects: 2048 for 1024 characters. A value that does not fit makes the
  // query fail and reads as empty.
  LONG size = sizeof buf;
  if (RegQueryValueW(HKEY_CLASSES_ROOT, path.c_str(), buf, &size) != ERROR_SUCCESS) return {};
  buf[1023] = 0;
  return buf;
}

// The library's class object: one for the process, never freed.
class ClassObject final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = static_cast<IUnknown*>(this);
    return S_OK;
  }
  // Nothing is counted, as the object is static. The fixed answers never reach 0, so no caller
  // takes it for destroyed.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

}  // namespace

// Writes the class first, then one key per interface that points to it. The first failure ends the
// call and leaves the keys written so far; a repeated call overwrites them.
HRESULT registerProxyStubLibrary(REFCLSID clsid, const ProxyStubInterface* interfaces, size_t count,
                                 const void* addressInLibrary) {
  HMODULE module = nullptr;
  // Finds the library that contains the given address. Its reference count stays unchanged, so
  // there is no handle to free on any path.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(addressInLibrary), &module))
    return SELFREG_E_CLASS;
  char16_t path[4096] = {};
  DWORD n = GetModuleFileNameW(module, path, 4096);
  // A result equal to the buffer's size means that the path was cut off; registering it would name
  // a wrong file.
  if (n == 0 || n >= 4096) return SELFREG_E_CLASS;
  const std::u16string cls = u"CLSID\\" + guidText(clsid);
  if (setDefault(HKEY_CLASSES_ROOT, cls, u"PSFactoryBuffer") != ERROR_SUCCESS ||
      setDefault(HKEY_CLASSES_ROOT, cls + u"\\InprocServer32", path) != ERROR_SUCCESS ||
      setNamed(HKEY_CLASSES_ROOT, cls + u"\\InprocServer32", u"ThreadingModel", u"Both") != ERROR_SUCCESS)
    return SELFREG_E_CLASS;
  for (size_t i = 0; i < count; ++i) {
    const std::u16string itf = u"Interface\\" + guidText(*interfaces[i].iid);
    if (setDefault(HKEY_CLASSES_ROOT, itf, interfaces[i].name) != ERROR_SUCCESS ||
        setDefault(HKEY_CLASSES_ROOT, itf + u"\\ProxyStubClsid32", guidText(clsid)) != ERROR_SUCCESS)
      return SELFREG_E_CLASS;
  }
  return S_OK;
}

// Missing keys are no error, so the call can be repeated.
HRESULT unregisterProxyStubLibrary(REFCLSID clsid, const ProxyStubInterface* interfaces, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Both texts come from guidText when the key was written by registerProxyStubLibrary, so
    // comparing them as strings is exact.
    const std::u16string itf = u"Interface\\" + guidText(*interfaces[i].iid);
    // Another library registered for the interface since keeps it.
    if (readDefault(itf + u"\\ProxyStubClsid32") == guidText(clsid)) RegDeleteTreeW(HKEY_CLASSES_ROOT, itf.c_str());
  }
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + guidText(clsid)).c_str());
  return S_OK;
}

// Answers for the library's own class only, and its object offers nothing but IUnknown.
HRESULT proxyStubClassObject(REFCLSID clsid, REFCLSID asked, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (asked != clsid) return CLASS_E_CLASSNOTAVAILABLE;
  static ClassObject object;
  return object.QueryInterface(riid, ppv);
}

bool loadProxyStubLibrary(REFIID iid) {
  // Each interface is looked up once per process: a library that did not register it will not.
  // Peers name interfaces too, so the number remembered is bounded; beyond it nothing is loaded.
  static std::mutex lock;
  static std::set<std::u16string> tried;
  constexpr size_t kMaxLookups = 4096;
  const std::u16string id = guidText(iid);
  {
    // Released before the registry is read and the library loaded: initializers of that library
    // that came back here would otherwise block on the lock.
    std::lock_guard g(lock);
    // insert reports false for an interface seen before. Once 4096 are remembered the first test
    // already answers, and the set grows no further.
    if (tried.size() >= kMaxLookups || !tried.insert(id).second) return false;
  }
  // Follows the keys registerProxyStubLibrary writes: from the interface to the class, from the
  // class to the library's path.
  const std::u16string cls = readDefault(u"Interface\\" + id + u"\\ProxyStubClsid32");
  if (cls.empty()) return false;
  const std::u16string path = readDefault(u"CLSID\\" + cls + u"\\InprocServer32");
  if (path.empty() || path[0] != u'/') return false;  // an absolute path only
  // True says that the library was loaded, not that it has a proxy for iid; proxyFactory looks in
  // its table again to find out.
  return LoadLibraryW(path.c_str()) != nullptr;  // stays loaded: its proxies are registered
}

}  // namespace qx::remote
