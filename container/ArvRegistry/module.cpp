// The library's entry points: the class object of the registry class, and the registration
// helpers that installers and other libraries call.
//
// Each class object carries the work key name it read from the registration of the CLSID it was
// asked for, and the objects it creates take that name: two registry classes with different work
// keys can be served side by side, and a class object asked for later never changes the key of
// objects made by an earlier one.
#include <atomic>
#include <new>
#include <string>

#include "ArvRegistry/exports.h"
#include "arvregistry.h"
#include "qx/comcat.h"
#include "qx/text.h"
#include "qxbasecf/libhelpers.h"

namespace {

constexpr const char16_t* kDescription = u"Registry Worker by Kelvora";

// IClassFactory::LockServer balance.
std::atomic<LONG> g_serverLocks{0};

std::u16string workKeyPath(REFCLSID clsid) { return u"CLSID\\" + std::u16string(GuidToString(clsid)) + u"\\WorkKeyName"; }

// The class object of one registry class. Not counted among the live objects.
class TArvRegistryFactory final : public IClassFactory {
 public:
  explicit TArvRegistryFactory(const wstrclass::wstring& workKey) : m_workKey(workKey) {}
  TArvRegistryFactory(const TArvRegistryFactory&) = delete;
  TArvRegistryFactory& operator=(const TArvRegistryFactory&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      AddRef();
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_cRef); }
  ULONG Release() override {
    LONG n = --m_cRef;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  // A registry object on the work key under HKEY_CURRENT_USER with full access, created when
  // missing.
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* obj = new (std::nothrow) TArvRegistry(pUnkOuter, HKEY_CURRENT_USER, m_workKey.c_str(), KEY_ALL_ACCESS, true);
    if (!obj) return E_OUTOFMEMORY;
    HRESULT hr = obj->Init();
    if (SUCCEEDED(hr)) hr = obj->NondelegatingQueryInterface(riid, ppv);
    obj->NondelegatingRelease();  // the creation reference; the caller holds its own
    return hr;
  }
  HRESULT LockServer(BOOL fLock) override {
    if (fLock)
      ++g_serverLocks;
    else
      --g_serverLocks;
    return S_OK;
  }

 private:
  ~TArvRegistryFactory() = default;
  std::atomic<LONG> m_cRef{1};
  const wstrclass::wstring m_workKey;
};

HRESULT categoryCall(REFCLSID clsid, CATID catid, bool add) {
  return add ? RegisterClassCategory(clsid, catid) : UnregisterClassCategory(clsid, catid);
}

// The class entry written for a registry class: this library as its in-process server, no icon,
// no ProgIDs, no localized name.
HRESULT registerClass(REFCLSID clsid) {
  const tagFactoryData entry = {&clsid, nullptr, kDescription, nullptr, u"Both", {0, 0}, nullptr,
                                nullptr, nullptr, 0,       nullptr, nullptr, 0,      0};
  return RegisterCoClass(qx::fw::ModuleFileName().c_str(), &entry);
}

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  // Read only: asking for a class that has no WorkKeyName leaves no key behind.
  tovik_win32::TRegKey key(HKEY_CLASSES_ROOT, workKeyPath(rclsid).c_str(), KEY_READ, false);
  wstrclass::wstring workKey;
  if (!key.IsOpen() || !key.GetString(nullptr, workKey)) return key.ResultAsHResult();
  auto* factory = new (std::nothrow) TArvRegistryFactory(workKey);
  if (!factory) return E_OUTOFMEMORY;
  *ppv = static_cast<IClassFactory*>(factory);
  return S_OK;
}

extern "C" QX_EXPORT HRESULT DllCanUnloadNow() {
  return (qx::fw::ModuleObjectCount() != 0 || g_serverLocks.load() > 0) ? S_FALSE : S_OK;
}

HRESULT DllRegisterBaseKey(REFCLSID clsid, LPCWSTR pszBaseKey) {
  if (!pszBaseKey) return E_POINTER;
  HRESULT hr = registerClass(clsid);
  if (FAILED(hr)) return hr;
  tovik_win32::TRegKey key(HKEY_CLASSES_ROOT, workKeyPath(clsid).c_str(), KEY_ALL_ACCESS, true);
  if (!key.IsOpen()) return key.ResultAsHResult();
  key.SetString(nullptr, pszBaseKey);
  return key.ResultAsHResult();
}

HRESULT DllUnregisterBaseKey(REFCLSID clsid) {
  // WorkKeyName first: the class key goes only once no subkey is left under it.
  std::string path = qx::toUtf8(workKeyPath(clsid));
  LONG r = tovik_win32::RecursiveDeleteKey(HKEY_CLASSES_ROOT, path.c_str());
  HRESULT hr = UnregisterCoClass(clsid, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  return r == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? S_OK : arvreg::resultOf(r);
}

HRESULT DllCreateComponentCategory(CATID catid, LPCWSTR pszDescription, LPCWSTR pszIcon) {
  // The container library's category registration, without a localized name.
  const tagContainerCategory category{catid, pszDescription, pszIcon, 0, nullptr};
  return RegisterContainerCategory(&category);
}

HRESULT DllRegisterCLSIDInCategory(REFCLSID clsid, CATID catid) { return categoryCall(clsid, catid, true); }
HRESULT DllUnRegisterCLSIDInCategory(REFCLSID clsid, CATID catid) { return categoryCall(clsid, catid, false); }

// Registration by qxregsvr and by the build: the system's registry class with the product's base
// key. A base key that the installation has already written (by DllRegisterBaseKey) is kept.
extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  {
    tovik_win32::TRegKey key(HKEY_CLASSES_ROOT, workKeyPath(CLSID_ArvRegistry).c_str(), KEY_READ, false);
    wstrclass::wstring existing;
    if (key.IsOpen() && key.GetString(nullptr, existing) && !existing.empty()) {
      key.Close();
      return DllRegisterBaseKey(CLSID_ArvRegistry, existing.c_str());
    }
  }
  return DllRegisterBaseKey(CLSID_ArvRegistry, qx::fw::kDefaultWorkKey);
}

extern "C" QX_EXPORT HRESULT DllUnregisterServer() { return DllUnregisterBaseKey(CLSID_ArvRegistry); }
