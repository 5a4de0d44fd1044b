// A component library for the COM runtime tests: one aggregatable class under two CLSIDs, the
// four entry points, and registration with ProgIDs.
#include <atomic>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/registry.h"
#include "qx/text.h"
#include "qxtestcomp.h"

namespace {

// Live TestObject instances, counted by the constructor and destructor. Together with g_locks,
// which counts factory references and LockServer calls, it decides whether DllCanUnloadNow answers
// S_OK.
std::atomic<LONG> g_objects{0};
std::atomic<LONG> g_locks{0};
// Only its address matters: it tells callers of ModuleInfo which loaded copy of the library they
// reached.
int g_marker = 0;

// Has two sets of IUnknown methods. Those of ITestCounter forward to outer_, while inner_ keeps
// the real count and decides the lifetime, so an aggregated object shares the identity of its
// outer and can still be freed by it.
class TestObject final : public ITestCounter {
 public:
  // Without an outer the object becomes its own outer through inner_, so the forwarding methods
  // need no special case.
  explicit TestObject(IUnknown* outer) : outer_(outer ? outer : &inner_) {
    inner_.owner = this;
    ++g_objects;
  }

  // The non-delegating unknown: the identity of the object for its outer.
  struct Inner final : IUnknown {
    TestObject* self() { return owner; }
    TestObject* owner = nullptr;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (riid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(this);
      } else if (riid == IID_ITestCounter) {
        *ppv = static_cast<ITestCounter*>(self());
      } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      // The call is virtual, so the reference lands where the returned pointer will later release
      // it: on refs for IUnknown, on the outer for ITestCounter. The cast from void* holds because
      // IUnknown is the first and only base of both.
      static_cast<IUnknown*>(*ppv)->AddRef();
      return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
      ULONG r = --refs;
      // Deleting the owner also destroys this Inner, which is its member, so the result is
      // returned from the local copy.
      if (r == 0) delete self();
      return r;
    }
    // Starts at one for the creator; CreateInstance drops that reference once its query is done.
    std::atomic<ULONG> refs{1};
  };

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return outer_->AddRef(); }
  ULONG Release() override { return outer_->Release(); }
  HRESULT Add(LONG n) override {
    value_ += n;
    return S_OK;
  }
  HRESULT Get(LONG* v) override {
    if (!v) return E_POINTER;
    *v = value_;
    return S_OK;
  }
  HRESULT ModuleInfo(LONG* live, void** marker) override {
    if (!live || !marker) return E_POINTER;
    *live = g_objects.load();
    *marker = &g_marker;
    return S_OK;
  }

  Inner inner_;

 private:
  // Private, so outside code cannot delete the object; the nested Inner has access and does so on
  // the last release.
  ~TestObject() { --g_objects; }
  // Not counted: the outer already holds the inner unknown, and a reference back would keep both
  // alive forever.
  IUnknown* outer_;
  std::atomic<LONG> value_{0};
};

class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is static; it counts as a lock of the library while referenced.
  ULONG AddRef() override { return static_cast<ULONG>(++g_locks) + 1; }
  // One is added so that balanced calls never report zero: from no locks, AddRef returns 2 and the
  // matching Release returns 1.
  ULONG Release() override { return static_cast<ULONG>(--g_locks) + 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An outer must receive the non-delegating unknown, which only a request for IUnknown yields.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* obj = new TestObject(outer);
    // A successful query raises the count from 1 to 2 and the release below brings it back to 1,
    // owned by the caller. A refused query leaves it at 1, so the same release destroys the
    // object.
    HRESULT hr = obj->inner_.QueryInterface(riid, ppv);
    obj->inner_.Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) ++g_locks;
    else --g_locks;
    return S_OK;
  }
};

Factory g_factory;

// Encodes the text as little-endian UTF-16 with a two-byte terminator, the form REG_SZ data takes:
// u"Qx" becomes 51 00 78 00 00 00, six bytes.
std::vector<BYTE> sz(std::u16string_view s) {
  std::vector<BYTE> b;
  for (char16_t c : s) {
    b.push_back(static_cast<BYTE>(c & 0xFF));
    b.push_back(static_cast<BYTE>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

// Creates the key if it is missing; a null name sets its default value. Registry errors come back
// as SELFREG_E_CLASS.
HRESULT setValue(const std::u16string& key, const char16_t* name, std::u16string_view value) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != 0)
    return SELFREG_E_CLASS;
  auto data = sz(value);
  LSTATUS s = RegSetValueExW(k, name, 0, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(k);
  return s == 0 ? S_OK : SELFREG_E_CLASS;
}

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_QxTestObject && rclsid != CLSID_QxTestNoProgId) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  // The address of a function in this library identifies the module whose path is registered.
  const std::u16string path = qx::toUtf16(qx::moduleFilePath(reinterpret_cast<void*>(&DllGetClassObject)));
  if (path.empty()) return SELFREG_E_CLASS;
  for (const GUID* clsid : {&CLSID_QxTestObject, &CLSID_QxTestNoProgId}) {
    const std::u16string key = u"CLSID\\" + qx::guidToString(*clsid);
    HRESULT hr;
    if (FAILED(hr = setValue(key, nullptr, u"Qx test object")) ||
        FAILED(hr = setValue(key + u"\\InProcServer32", nullptr, path)) ||
        FAILED(hr = setValue(key + u"\\InProcServer32", u"ThreadingModel", u"Both")))
      return hr;
  }
  // Only the first class gets ProgIDs; the second stays reachable by CLSID alone.
  const std::u16string key = u"CLSID\\" + qx::guidToString(CLSID_QxTestObject);
  HRESULT hr;
  if (FAILED(hr = setValue(key + u"\\ProgID", nullptr, u"QxTest.Object.1")) ||
      FAILED(hr = setValue(key + u"\\VersionIndependentProgID", nullptr, u"QxTest.Object")) ||
      FAILED(hr = setValue(u"QxTest.Object.1\\CLSID", nullptr, qx::guidToString(CLSID_QxTestObject))) ||
      FAILED(hr = setValue(u"QxTest.Object\\CurVer", nullptr, u"QxTest.Object.1")))
    return hr;
  return S_OK;
}

// The results of the deletions are ignored, so unregistering succeeds even when the keys are
// absent.
extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  for (const std::u16string& key : {u"CLSID\\" + qx::guidToString(CLSID_QxTestObject),
                                    u"CLSID\\" + qx::guidToString(CLSID_QxTestNoProgId), std::u16string(u"QxTest.Object.1"),
                                    std::u16string(u"QxTest.Object")})
    RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  return S_OK;
}
