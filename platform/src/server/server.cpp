// The ATL-style in-process server module: class factories from a class table, unload check,
// and self-registration with the standard key layout (see qx/server.h).
#include "qx/server.h"

#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/registry.h"
#include "qx/text.h"

namespace qx {

// One factory per class of the table, owned by the module. A reference held by a caller counts
// as a server lock, so the library is not unloaded while someone keeps its class object.
// The module holds a count of its own: a module destroyed while callers still hold a factory
// (a static of the library destroyed at process exit before a holder elsewhere lets go) leaves
// the factory to the last caller's Release, which then frees it, so no one calls a freed object.
class ServerModule::Factory final : public IClassFactory {
 public:
  Factory(ServerModule& module, const ServerClass& cls) : module_(&module), cls_(cls) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override {
    if (ServerModule* m = module_.load(std::memory_order_acquire)) m->lock();
    return static_cast<ULONG>(refs_.fetch_add(1, std::memory_order_relaxed) + 1);
  }
  ULONG Release() override {
    if (ServerModule* m = module_.load(std::memory_order_acquire)) m->unlock();
    const LONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregated object hands its outer only the non-delegating unknown.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    if (!cls_.create) return E_UNEXPECTED;
    return cls_.create(outer, riid, ppv);
  }
  HRESULT LockServer(BOOL fLock) override {
    ServerModule* m = module_.load(std::memory_order_acquire);
    if (!m) return E_UNEXPECTED;
    if (fLock) m->lock();
    else m->unlock();
    return S_OK;
  }
  // The module goes: it lets go of its own count; the factory lives on while callers hold it.
  static void Orphan(Factory* f) {
    f->module_.store(nullptr, std::memory_order_release);
    if (f->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete f;
  }

 private:
  std::atomic<ServerModule*> module_;
  const ServerClass& cls_;
  std::atomic<LONG> refs_{1};  // the module's count and the callers'
};

namespace {

bool ok(LSTATUS s) { return s == static_cast<LSTATUS>(ERROR_SUCCESS); }
bool okOrMissing(LSTATUS s) {
  return ok(s) || s == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND) || s == static_cast<LSTATUS>(ERROR_PATH_NOT_FOUND);
}

// REG_SZ data: the UTF-16LE characters and a terminating zero, written byte by byte.
std::vector<BYTE> szBytes(std::u16string_view s) {
  std::vector<BYTE> b;
  b.reserve(s.size() * 2 + 2);
  for (char16_t c : s) {
    b.push_back(static_cast<BYTE>(c & 0xFF));
    b.push_back(static_cast<BYTE>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

// Creates HKCR\<key> and sets one string value (name null: the default value).
bool setString(const std::u16string& key, const char16_t* name, std::u16string_view value) {
  HKEY k = nullptr;
  if (!ok(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                          &k, nullptr)))
    return false;
  const std::vector<BYTE> data = szBytes(value);
  const bool done = ok(RegSetValueExW(k, name, 0, REG_SZ, data.data(), static_cast<DWORD>(data.size())));
  RegCloseKey(k);
  return done;
}

bool createKey(const std::u16string& key) {
  HKEY k = nullptr;
  if (!ok(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                          &k, nullptr)))
    return false;
  RegCloseKey(k);
  return true;
}

bool deleteTree(const std::u16string& key) {
  HKEY k = nullptr;
  LSTATUS s = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_ALL_ACCESS, &k);
  if (!ok(s)) return okOrMissing(s);
  RegCloseKey(k);
  return okOrMissing(RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str()));
}

std::u16string decimal(uint64_t v) {
  std::u16string s;
  do {
    s.insert(s.begin(), static_cast<char16_t>(u'0' + v % 10));
    v /= 10;
  } while (v != 0);
  return s;
}

bool registerClass(const ServerClass& c, const ServerInfo& info, const std::u16string& path) {
  const std::u16string clsid = guidToString(*c.clsid);
  const std::u16string desc = c.description ? c.description : u"";
  if (c.progId) {
    const std::u16string p = c.progId;
    if (!setString(p, nullptr, desc) || !setString(p + u"\\CLSID", nullptr, clsid)) return false;
  }
  if (c.versionIndependentProgId) {
    const std::u16string p = c.versionIndependentProgId;
    if (!setString(p, nullptr, desc) || !setString(p + u"\\CLSID", nullptr, clsid)) return false;
    if (c.progId && !setString(p + u"\\CurVer", nullptr, c.progId)) return false;
  }
  // The class key is replaced as a whole, so nothing of an older registration survives.
  const std::u16string key = u"CLSID\\" + clsid;
  if (!deleteTree(key)) return false;
  if (!setString(key, nullptr, desc)) return false;
  if (c.progId && !setString(key + u"\\ProgID", nullptr, c.progId)) return false;
  if (c.versionIndependentProgId && !setString(key + u"\\VersionIndependentProgID", nullptr, c.versionIndependentProgId))
    return false;
  if (info.programmable && !createKey(key + u"\\Programmable")) return false;
  if (!setString(key + u"\\InprocServer32", nullptr, path)) return false;
  if (c.threadingModel && !setString(key + u"\\InprocServer32", u"ThreadingModel", c.threadingModel)) return false;
  if (info.appId && !setString(key, u"AppID", guidToString(*info.appId))) return false;
  const GUID* typeLib = c.typeLibId ? c.typeLibId : info.typeLibId;
  if (typeLib && !setString(key + u"\\TypeLib", nullptr, guidToString(*typeLib))) return false;
  if (const ServerControl* ctl = c.control) {
    if (!createKey(key + u"\\Control")) return false;
    if (ctl->insertable) {
      if (!createKey(key + u"\\Insertable")) return false;
      if (c.progId && !createKey(std::u16string(c.progId) + u"\\Insertable")) return false;
    }
    if (ctl->version && !setString(key + u"\\Version", nullptr, ctl->version)) return false;
    if (ctl->toolboxBitmap != 0 &&
        !setString(key + u"\\ToolboxBitmap32", nullptr, path + u", " + decimal(static_cast<uint64_t>(ctl->toolboxBitmap))))
      return false;
    if (!setString(key + u"\\MiscStatus", nullptr, u"0") ||
        !setString(key + u"\\MiscStatus\\1", nullptr, decimal(ctl->miscStatus)))
      return false;
  }
  return true;
}

bool unregisterClass(const ServerClass& c) {
  bool done = true;
  if (c.progId) done = deleteTree(c.progId) && done;
  if (c.versionIndependentProgId) done = deleteTree(c.versionIndependentProgId) && done;
  done = deleteTree(u"CLSID\\" + guidToString(*c.clsid)) && done;
  return done;
}

std::u16string typeLibKey(const ServerInfo& info) { return u"TypeLib\\" + guidToString(*info.typeLibId); }
std::u16string typeLibVersion(const ServerInfo& info) { return info.typeLibVersion ? info.typeLibVersion : u"1.0"; }

}  // namespace

ServerModule::ServerModule(std::span<const ServerClass> classes, const ServerInfo& info)
    : classes_(classes), info_(info) {
  factories_.reserve(classes.size());
  for (const ServerClass& c : classes_) factories_.push_back(std::make_unique<Factory>(*this, c));
}

ServerModule::~ServerModule() {
  for (std::unique_ptr<Factory>& f : factories_) Factory::Orphan(f.release());
}

HRESULT ServerModule::getClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (size_t i = 0; i < classes_.size(); ++i) {
    if (classes_[i].clsid && *classes_[i].clsid == rclsid) return factories_[i]->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ServerModule::canUnloadNow() const {
  const LONG objects = info_.liveObjects ? info_.liveObjects() : 0;
  return objects == 0 && lockCount() == 0 ? S_OK : S_FALSE;
}

HRESULT ServerModule::registerServer(const void* addressInModule) {
  const std::u16string path = toUtf16(moduleFilePath(addressInModule));
  if (path.empty()) return SELFREG_E_CLASS;
  if (info_.appId) {
    const std::u16string appId = guidToString(*info_.appId);
    if (!setString(u"AppID\\" + appId, nullptr, info_.appIdName ? info_.appIdName : u"")) return SELFREG_E_CLASS;
    if (info_.moduleName && !setString(std::u16string(u"AppID\\") + info_.moduleName, u"AppID", appId))
      return SELFREG_E_CLASS;
  }
  for (const ServerClass& c : classes_) {
    if (!c.clsid || !registerClass(c, info_, path)) return SELFREG_E_CLASS;
  }
  if (info_.typeLibId) {
    const std::u16string key = typeLibKey(info_) + u"\\" + typeLibVersion(info_);
    if (!setString(key, nullptr, info_.typeLibName ? info_.typeLibName : u"") ||
        !setString(key + u"\\FLAGS", nullptr, u"0") || !setString(key + u"\\HELPDIR", nullptr, u""))
      return SELFREG_E_TYPELIB;
  }
  return S_OK;
}

HRESULT ServerModule::unregisterServer() {
  bool classesDone = true;
  for (const ServerClass& c : classes_) {
    if (c.clsid) classesDone = unregisterClass(c) && classesDone;
  }
  if (info_.appId) {
    classesDone = deleteTree(u"AppID\\" + guidToString(*info_.appId)) && classesDone;
    if (info_.moduleName) classesDone = deleteTree(std::u16string(u"AppID\\") + info_.moduleName) && classesDone;
  }
  bool typeLibDone = true;
  if (info_.typeLibId) {
    typeLibDone = deleteTree(typeLibKey(info_) + u"\\" + typeLibVersion(info_));
    // The LIBID key goes too once no other version is registered under it (a key with subkeys
    // is refused, which is what keeps the other versions).
    RegDeleteKeyW(HKEY_CLASSES_ROOT, typeLibKey(info_).c_str());
  }
  if (!classesDone) return SELFREG_E_CLASS;
  return typeLibDone ? S_OK : SELFREG_E_TYPELIB;
}

}  // namespace qx
