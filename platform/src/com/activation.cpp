// Activation: CoGetClassObject, CoCreateInstance(Ex), class objects registered at run time, the
// runtime's built-in classes and the cache of component libraries.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "com/regutil.h"
#include "qx/activation.h"
#include "qx/com.h"
#include "qx/registry.h"
#include "qx/text.h"

namespace {

thread_local std::string t_lastError;

// qx::classObjectsGeneration: moved on by every change of the classes activation finds here.
std::atomic<uint64_t> g_classObjectsGeneration{1};
void classObjectsChanged() { g_classObjectsGeneration.fetch_add(1, std::memory_order_acq_rel); }

HRESULT fail(HRESULT hr, std::string message) {
  t_lastError = std::move(message);
  return hr;
}

// One loaded component library. The record stays valid while it is in the cache; it is removed
// (and the library closed) only under the cache lock when no activation is using it (busy == 0)
// and its DllCanUnloadNow answered S_OK.
struct Library {
  std::string path;  // canonical
  void* handle = nullptr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
  std::atomic<int> busy{0};  // activations between the cache lookup and their end
};

struct LibraryCache {
  // Guards every member below.
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<Library>> byPath;
  // CLSID -> library, valid for one registry generation: cleared when the generation changes.
  std::unordered_map<GUID, Library*> byClsid;
  uint64_t generation = 0;
  bool generationKnown = false;
  std::unordered_map<GUID, LPFNGETCLASSOBJECT> builtIns;
};

LibraryCache& cache() {
  // Never destroyed: libraries stay mapped until the process ends, because objects of them may
  // outlive every static destructor.
  static LibraryCache* c = new LibraryCache;
  return *c;
}

// Class objects registered with CoRegisterClassObject.
struct RuntimeClass {
  DWORD cookie;
  GUID clsid;
  IUnknown* object;  // one reference held
  DWORD contexts;    // the contexts it serves
  DWORD flags;
  bool handedOut;  // REGCLS_SINGLEUSE: served once, then hidden
};

struct RuntimeClasses {
  std::mutex mutex;  // guards list and first
  std::vector<RuntimeClass> list;  // in registration order
  // Index in list of the first registration of each class: a search starts there, not at the
  // front of a list that may hold every class of several libraries.
  std::unordered_map<GUID, size_t> first;
  std::atomic<size_t> count{0};  // list.size(), read without the lock to skip empty searches
  std::atomic<DWORD> nextCookie{1};

  // Needs the mutex.
  void reindex() {
    first.clear();
    for (size_t i = 0; i < list.size(); ++i) first.try_emplace(list[i].clsid, i);
  }
};

RuntimeClasses& runtimeClasses() {
  static RuntimeClasses* r = new RuntimeClasses;
  return *r;
}

struct RemoteHook {
  std::mutex mutex;  // guards activator
  std::shared_ptr<qx::RemoteActivator> activator;
};
RemoteHook& remoteHook() {
  static RemoteHook* h = new RemoteHook;
  return *h;
}
std::shared_ptr<qx::RemoteActivator> remoteActivator() {
  std::lock_guard lock(remoteHook().mutex);
  return remoteHook().activator;
}

bool isThisComputer(const COSERVERINFO* info) {
  if (!info || !info->pwszName || !info->pwszName[0]) return true;
  std::u16string_view name(info->pwszName);
  for (std::u16string_view local : {u"localhost", u"127.0.0.1", u"::1", u"."})
    if (qx::equalNoCase(name, local)) return true;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) {
    std::u16string h = qx::toUtf16(host);
    if (qx::equalNoCase(name, h)) return true;
    auto dot = h.find(u'.');
    if (dot != std::u16string::npos && qx::equalNoCase(name, std::u16string_view(h).substr(0, dot))) return true;
  }
  return false;
}

// Opens a library for the cache. Runs without the cache lock: dlopen runs the library's static
// initialisers, which may call back into the runtime.
std::unique_ptr<Library> openLibrary(const std::string& canonicalPath, HRESULT* hr) {
  dlerror();
  void* h = dlopen(canonicalPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    *hr = fail(CO_E_DLLNOTFOUND, "cannot load " + canonicalPath + ": " + (e ? e : "unknown error"));
    return nullptr;
  }
  auto lib = std::make_unique<Library>();
  lib->path = canonicalPath;
  lib->handle = h;
  lib->getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(h, "DllGetClassObject"));
  lib->canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(h, "DllCanUnloadNow"));
  *hr = S_OK;
  return lib;
}

bool canonicalise(const std::string& path, std::string* out, HRESULT* hr) {
  if (path.empty() || path[0] != '/') {
    *hr = fail(CO_E_DLLNOTFOUND, "refusing component library path \"" + path + "\": it is not absolute");
    return false;
  }
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) {
    *hr = fail(CO_E_DLLNOTFOUND, "component library " + path + " does not exist");
    return false;
  }
  *out = resolved;
  return true;
}

// Finds or loads the library at a canonical path; with the cache lock held by the caller after
// it returns. The returned record is in the cache.
Library* insertLibrary(LibraryCache& c, std::unique_lock<std::mutex>& lock, const std::string& canonicalPath,
                       HRESULT* hr) {
  auto it = c.byPath.find(canonicalPath);
  if (it != c.byPath.end()) return it->second.get();
  lock.unlock();
  std::unique_ptr<Library> lib = openLibrary(canonicalPath, hr);
  lock.lock();
  if (!lib) return nullptr;
  it = c.byPath.find(canonicalPath);
  if (it != c.byPath.end()) {
    // Another thread loaded it meanwhile; drop our extra dlopen reference.
    dlclose(lib->handle);
    return it->second.get();
  }
  Library* raw = lib.get();
  c.byPath.emplace(canonicalPath, std::move(lib));
  return raw;
}

// Releases the pin that findInProcServer took.
struct LibraryPin {
  Library* lib = nullptr;
  ~LibraryPin() {
    if (lib) lib->busy.fetch_sub(1, std::memory_order_release);
  }
};

enum class Found { builtIn, library, none };

// Looks a class up among the built-in classes and the registered in-process servers. On
// Found::library the library is pinned (busy) until the pin goes away.
HRESULT findInProcServer(REFCLSID clsid, LPFNGETCLASSOBJECT* entry, LibraryPin* pin) {
  LibraryCache& c = cache();
  const uint64_t gen = qx::registryGeneration();
  std::unique_lock lock(c.mutex);
  if (!c.generationKnown || c.generation != gen) {
    c.byClsid.clear();
    c.generation = gen;
    c.generationKnown = true;
  }
  Library* lib = nullptr;
  // byClsid never holds a built-in class, so a hit there needs no second lookup.
  if (auto it = c.byClsid.find(clsid); it != c.byClsid.end()) {
    lib = it->second;
  } else {
    if (auto b = c.builtIns.find(clsid); b != c.builtIns.end()) {
      *entry = b->second;
      return S_OK;
    }
    lock.unlock();
    const std::u16string clsidText = qx::guidToString(clsid);
    const std::string clsidUtf8 = qx::toUtf8(clsidText);
    qx::com::RegKey classKey = qx::com::RegKey::open(HKEY_CLASSES_ROOT, u"CLSID\\" + clsidText);
    if (!classKey) return fail(REGDB_E_CLASSNOTREG, "class " + clsidUtf8 + " is not registered");
    auto path = qx::com::readDefault(classKey.get(), u"InProcServer32");
    if (!path || path->empty())
      return fail(REGDB_E_CLASSNOTREG, "class " + clsidUtf8 + " has no in-process server (InProcServer32)");
    std::string canonical;
    HRESULT hr = S_OK;
    if (!canonicalise(qx::toUtf8(*path), &canonical, &hr)) {
      t_lastError = "class " + clsidUtf8 + ": " + t_lastError;
      return hr;
    }
    lock.lock();
    lib = insertLibrary(c, lock, canonical, &hr);
    if (!lib) return hr;
    // Only remember the mapping if the registry did not change while we read it.
    if (c.generation == gen) c.byClsid[clsid] = lib;
  }
  if (!lib->getClassObject)
    return fail(CO_E_ERRORINDLL, lib->path + " does not export DllGetClassObject");
  lib->busy.fetch_add(1, std::memory_order_acquire);
  pin->lib = lib;
  *entry = lib->getClassObject;
  return S_OK;
}

DWORD servedContexts(DWORD clsctx, DWORD flags) {
  DWORD served = clsctx;
  // A multiple-use local server also serves the process it lives in.
  if ((clsctx & CLSCTX_LOCAL_SERVER) && (flags & REGCLS_MULTIPLEUSE)) served |= CLSCTX_INPROC_SERVER;
  return served;
}

// A class object registered at run time for one of the requested contexts, with a reference.
IUnknown* findRuntimeClass(REFCLSID clsid, DWORD clsctx) {
  RuntimeClasses& r = runtimeClasses();
  if (r.count.load(std::memory_order_acquire) == 0) return nullptr;
  // On this computer a remote-server request is served like a local-server one.
  DWORD wanted = clsctx;
  if (wanted & CLSCTX_REMOTE_SERVER) wanted |= CLSCTX_LOCAL_SERVER;
  std::lock_guard lock(r.mutex);
  auto at = r.first.find(clsid);
  if (at == r.first.end()) return nullptr;
  for (size_t i = at->second; i < r.list.size(); ++i) {
    RuntimeClass& rc = r.list[i];
    if (rc.clsid != clsid || rc.handedOut || (rc.flags & REGCLS_SUSPENDED)) continue;
    if (!(servedContexts(rc.contexts, rc.flags) & wanted)) continue;
    if ((rc.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0) {
      rc.handedOut = true;
      classObjectsChanged();
    }
    rc.object->AddRef();
    return rc.object;
  }
  return nullptr;
}

constexpr DWORD kInProcBits = CLSCTX_INPROC_SERVER;
constexpr DWORD kOutOfProcBits = CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// CoGetClassObject with the pin of the library kept for the caller (CoCreateInstance releases it
// after CreateInstance, so CoFreeUnusedLibraries cannot unload the code meanwhile).
// With useRemote, a class without an in-process server is asked of the remoting layer too.
HRESULT getClassObject(REFCLSID clsid, DWORD clsctx, COSERVERINFO* server, REFIID riid, void** ppv, LibraryPin* pin,
                       bool useRemote) {
  if (!ppv) return fail(E_INVALIDARG, "null output pointer");
  *ppv = nullptr;
  if (!isThisComputer(server)) {
    auto remote = remoteActivator();
    if (!remote) return fail(CO_E_CANT_REMOTE, "activation on another computer is not available");
    return remote->getClassObject(clsid, clsctx, server, riid, ppv);
  }
  if (IUnknown* obj = findRuntimeClass(clsid, clsctx)) {
    HRESULT hr = obj->QueryInterface(riid, ppv);
    obj->Release();
    if (FAILED(hr)) return fail(hr, "the registered class object does not provide the requested interface");
    return hr;
  }
  HRESULT hr = REGDB_E_CLASSNOTREG;
  if (clsctx & kInProcBits) {
    LPFNGETCLASSOBJECT entry = nullptr;
    hr = findInProcServer(clsid, &entry, pin);
    if (SUCCEEDED(hr)) {
      hr = entry(clsid, riid, ppv);
      if (FAILED(hr)) {
        if (hr == CLASS_E_CLASSNOTAVAILABLE) hr = REGDB_E_CLASSNOTREG;
        return fail(hr, "DllGetClassObject of class " + qx::guidToStringUtf8(clsid) + " failed");
      }
      return hr;
    }
    if (hr != REGDB_E_CLASSNOTREG) return hr;
  } else {
    fail(hr, "class " + qx::guidToStringUtf8(clsid) + " was asked for without an in-process context");
  }
  if (useRemote && (clsctx & kOutOfProcBits)) {
    if (auto remote = remoteActivator()) return remote->getClassObject(clsid, clsctx, nullptr, riid, ppv);
  }
  return hr;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv) {
  LibraryPin pin;
  return getClassObject(rclsid, dwClsContext, pServerInfo, riid, ppv, &pin, true);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return fail(E_INVALIDARG, "null output pointer");
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  LibraryPin pin;
  HRESULT hr = getClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory),
                              &pin, false);
  if (FAILED(hr)) {
    // Out-of-process classes are created through the remoting layer in one step.
    if (hr == REGDB_E_CLASSNOTREG && (dwClsContext & kOutOfProcBits) && !pUnkOuter) {
      if (auto remote = remoteActivator()) {
        MULTI_QI qi{&riid, nullptr, S_OK};
        HRESULT rhr = remote->createInstance(rclsid, dwClsContext, nullptr, 1, &qi);
        if (FAILED(rhr)) return rhr;
        *ppv = qi.pItf;
        return qi.hr;
      }
    }
    return hr;
  }
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT CoCreateInstanceEx(REFCLSID Clsid, IUnknown* punkOuter, DWORD dwClsCtx, COSERVERINFO* pServerInfo,
                           DWORD dwCount, MULTI_QI* pResults) {
  if (dwCount == 0 || !pResults) return E_INVALIDARG;
  for (DWORD i = 0; i < dwCount; ++i) {
    if (!pResults[i].pIID) return E_INVALIDARG;
    pResults[i].pItf = nullptr;
    pResults[i].hr = E_NOINTERFACE;
  }
  if (!isThisComputer(pServerInfo)) {
    if (punkOuter) return CLASS_E_NOAGGREGATION;  // an object on another computer cannot be aggregated
    auto remote = remoteActivator();
    if (!remote) return fail(CO_E_CANT_REMOTE, "activation on another computer is not available");
    return remote->createInstance(Clsid, dwClsCtx, pServerInfo, dwCount, pResults);
  }
  IUnknown* first = nullptr;
  HRESULT hr = CoCreateInstance(Clsid, punkOuter, dwClsCtx, *pResults[0].pIID, reinterpret_cast<void**>(&first));
  if (FAILED(hr)) {
    for (DWORD i = 0; i < dwCount; ++i) pResults[i].hr = hr;
    return hr;
  }
  pResults[0].pItf = first;
  pResults[0].hr = S_OK;
  DWORD found = 1;
  for (DWORD i = 1; i < dwCount; ++i) {
    pResults[i].hr = first->QueryInterface(*pResults[i].pIID, reinterpret_cast<void**>(&pResults[i].pItf));
    if (SUCCEEDED(pResults[i].hr)) ++found;
    else pResults[i].pItf = nullptr;
  }
  return found == dwCount ? S_OK : CO_S_NOTALLINTERFACES;
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister) {
  if (!pUnk || !lpdwRegister) return E_INVALIDARG;
  *lpdwRegister = 0;
  RuntimeClasses& r = runtimeClasses();
  pUnk->AddRef();
  RuntimeClass rc{r.nextCookie.fetch_add(1), rclsid, pUnk, dwClsContext, flags, false};
  if (rc.cookie == 0) rc.cookie = r.nextCookie.fetch_add(1);  // 0 is never a cookie, even after wrapping
  {
    std::lock_guard lock(r.mutex);
    r.list.push_back(rc);
    r.first.try_emplace(rclsid, r.list.size() - 1);
    r.count.store(r.list.size(), std::memory_order_release);
    classObjectsChanged();
  }
  *lpdwRegister = rc.cookie;
  // A class for other processes is published by the remoting layer.
  if (dwClsContext & kOutOfProcBits) {
    if (auto remote = remoteActivator()) remote->classRegistered(rclsid, dwClsContext);
  }
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  RuntimeClasses& r = runtimeClasses();
  IUnknown* obj = nullptr;
  {
    std::lock_guard lock(r.mutex);
    for (auto it = r.list.begin(); it != r.list.end(); ++it) {
      if (it->cookie == dwRegister) {
        obj = it->object;
        r.list.erase(it);
        r.reindex();
        r.count.store(r.list.size(), std::memory_order_release);
        classObjectsChanged();
        break;
      }
    }
  }
  if (!obj) return CO_E_OBJNOTREG;
  obj->Release();  // outside the lock: the object's destructor may call back into the runtime
  return S_OK;
}

HRESULT CoResumeClassObjects() {
  RuntimeClasses& r = runtimeClasses();
  std::lock_guard lock(r.mutex);
  for (RuntimeClass& rc : r.list) rc.flags &= ~static_cast<DWORD>(REGCLS_SUSPENDED);
  classObjectsChanged();
  return S_OK;
}

void CoFreeUnusedLibraries() {
  LibraryCache& c = cache();
  std::vector<void*> toClose;
  {
    // DllCanUnloadNow runs under the cache lock, so no activation can start using the library
    // between its answer and the removal from the cache; it must not call into activation.
    std::lock_guard lock(c.mutex);
    for (auto it = c.byPath.begin(); it != c.byPath.end();) {
      Library* lib = it->second.get();
      if (lib->canUnloadNow && lib->busy.load(std::memory_order_acquire) == 0 && lib->canUnloadNow() == S_OK) {
        for (auto m = c.byClsid.begin(); m != c.byClsid.end();) {
          if (m->second == lib) m = c.byClsid.erase(m);
          else ++m;
        }
        toClose.push_back(lib->handle);
        it = c.byPath.erase(it);
        classObjectsChanged();
      } else {
        ++it;
      }
    }
  }
  // Closed outside the lock: static destructors of the library may call into the runtime. A
  // thread that loads the same library meanwhile holds its own dlopen reference.
  for (void* h : toClose) dlclose(h);
}

void CoFreeUnusedLibrariesEx(DWORD, DWORD) { CoFreeUnusedLibraries(); }

namespace qx {

std::string lastActivationError() { return t_lastError; }

void* loadComponentLibrary(const std::string& path, HRESULT* hr, std::string* error) {
  HRESULT local = S_OK;
  HRESULT& status = hr ? *hr : local;
  std::string canonical;
  void* handle = nullptr;
  if (canonicalise(path, &canonical, &status)) {
    LibraryCache& c = cache();
    std::unique_lock lock(c.mutex);
    if (Library* lib = insertLibrary(c, lock, canonical, &status)) {
      handle = lib->handle;
      status = S_OK;
    }
  }
  if (error) *error = handle ? std::string() : t_lastError;
  return handle;
}

void registerBuiltInClass(REFCLSID clsid, LPFNGETCLASSOBJECT getClassObject) {
  LibraryCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.builtIns[clsid] = getClassObject;
  c.byClsid.erase(clsid);  // a built-in class goes before the registry
  classObjectsChanged();
}

uint64_t classObjectsGeneration() noexcept { return g_classObjectsGeneration.load(std::memory_order_acquire); }

void setRemoteActivator(std::shared_ptr<RemoteActivator> activator) {
  std::lock_guard lock(remoteHook().mutex);
  remoteHook().activator = std::move(activator);
}

bool classExists(REFCLSID clsid) {
  {
    RuntimeClasses& r = runtimeClasses();
    std::lock_guard lock(r.mutex);
    if (r.first.count(clsid)) return true;
  }
  {
    LibraryCache& c = cache();
    std::lock_guard lock(c.mutex);
    if (c.builtIns.count(clsid)) return true;
  }
  return static_cast<bool>(com::RegKey::open(HKEY_CLASSES_ROOT, u"CLSID\\" + guidToString(clsid)));
}

}  // namespace qx
