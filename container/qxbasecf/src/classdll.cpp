// The class-library factory: TBaseClassDll (one per class library), its TClassObjectFactory2
// (one per class, keeping the open objects of the class) and the table of loaded class libraries.
#include "qxbasecf/classdll.h"

#include <list>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/registry.h"
#include "qxbasecf/libhelpers.h"
#include "qxclass/qxclass.h"
#include "qxcont/guids.h"
#include "qxfw/classtable.h"

namespace {

// The seven container categories that every class library registers.
DEFINE_GUID(kCatSpecial, 0xFFD429F0, 0x4A40, 0x11D3, 0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
DEFINE_GUID(kCatDataSource, 0x1E74B900, 0x4A41, 0x11D3, 0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
const tagContainerCategory kContainerCategories[] = {
    {CATID_ARV_ContainerObject, u"ARV_ContainerObject", u",ICON_RECYCLEBINFULL", 2201, nullptr},
    {kCatSpecial, u"Special", u",ICON_FOLDERMASTER", 2202, nullptr},
    {CATID_DataStorage, u"DataStorage", u",ICON_KEY", 2203, nullptr},
    {kCatDataSource, u"DataSource", u",ICON_DEVICE", 2204, nullptr},
    {CATID_DataProcessing, u"DataProcessing", u",ICON_SERVICECONFIG", 2205, nullptr},
    {CATID_StructureNode, u"StructureNode", u",ICON_TREE", 2206, nullptr},
    {CATID_ParamRegion, u"ParamRegion", u",ICON_ALARMSETUP", 2211, nullptr},
};

bool sameObject(const OBJID& a, const CREATEDATA_tag* d, IObjectContainer* container) {
  return a == d->objid && container == d->pContainer;
}

}  // namespace

// ---- TClassObjectFactory2 ----

class TClassObjectFactory2 final : public IClassObjectFactory2, public IContainerClosing {
 public:
  explicit TClassObjectFactory2(CLASSDLL_ENTRY_tag* entry) : m_pEntry(entry) {}
  TClassObjectFactory2(const TClassObjectFactory2&) = delete;
  TClassObjectFactory2& operator=(const TClassObjectFactory2&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory || riid == IID_IClassObjectFactory) {
      AddRef();
      *ppv = static_cast<IClassObjectFactory*>(this);
      return S_OK;
    }
    if (riid == IID_IContainerClosing) {
      AddRef();
      *ppv = static_cast<IContainerClosing*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_cRef); }
  ULONG Release() override {
    LONG n = --m_cRef;
    if (n == 0) delete this;
    return static_cast<ULONG>(n < 0 ? 0 : n);
  }

  // Container objects are made only by CreateObject.
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT LockServer(BOOL fLock) override {
    TUnknownContainerObject::LockModule(fLock != FALSE);
    return S_OK;
  }

  HRESULT CreateObject(REFIID riid, const CREATEDATA_tag* pData, void** ppv) override;
  HRESULT ObjectDeleted(const CREATEDATA_tag* pData) override;
  HRESULT RenameObject(const CREATEDATA_tag* pData, LPCWSTR pszNewName) override;
  HRESULT LockObjectList(BOOL bLock) override {
    if (bLock) m_listLock.lock();
    else m_listLock.unlock();
    return S_OK;
  }
  HRESULT RemoveObject(const CREATEDATA_tag* pData) override;
  DWORD GetOpenObjects(OPENOBJECT_tag* aObjects, DWORD nCapacity) override;
  // Passes the notice on to the open objects of that container.
  HRESULT ContainerClosing(IObjectContainer* pContainer) override;

 private:
  // One open object: the object (not counted: it removes its own entry when it dies) and its
  // container (counted).
  struct TObjPtr {
    OBJID objid;
    TUnknownContainerObject* pObject;
    IObjectContainer* pContainer;
  };

  ~TClassObjectFactory2() {
    for (TObjPtr& e : m_objects) {
      if (e.pContainer) e.pContainer->Release();
    }
  }

  // Gets the object's two storages from its container and calls the class's create function.
  // The returned object holds the one reference stored in *ppv.
  HRESULT Make(const CREATEDATA_tag* pData, REFIID riid, void** ppv, DWORD dwMode, TUnknownContainerObject** ppObj);
  // Callers hold m_listLock.
  std::list<TObjPtr>::iterator Find(const CREATEDATA_tag* pData) {
    for (auto it = m_objects.begin(); it != m_objects.end(); ++it) {
      if (sameObject(it->objid, pData, it->pContainer)) return it;
    }
    return m_objects.end();
  }

  // The creations of one container's objects: its lock serialises CreateObject for that
  // container, so that one OBJID of it is never built twice, while the objects of other
  // containers are built meanwhile.
  struct Creations {
    std::recursive_mutex lock;
    // The new objects (open mode F_OPEN_CREATE) whose construction has begun and not ended,
    // guarded by lock: one asked for by a call made from its own construction is not built a
    // second time, as an existing object, from storages it has not written yet.
    std::list<TObjPtr> creating;
    size_t users = 0;  // CreateObject calls that hold the entry (m_creationsLock)
  };
  // The entry of a container for one CreateObject call, dropped when the last call ends.
  class CreationsOf {
   public:
    CreationsOf(TClassObjectFactory2& f, IObjectContainer* container) : f_(f), container_(container) {
      std::lock_guard g(f_.m_creationsLock);
      entry_ = &f_.m_creations[container];
      ++entry_->users;
    }
    ~CreationsOf() {
      std::lock_guard g(f_.m_creationsLock);
      if (--entry_->users == 0) f_.m_creations.erase(container_);
    }
    CreationsOf(const CreationsOf&) = delete;
    CreationsOf& operator=(const CreationsOf&) = delete;
    Creations* operator->() const { return entry_; }

   private:
    TClassObjectFactory2& f_;
    IObjectContainer* container_;
    Creations* entry_;
  };

  std::atomic<LONG> m_cRef{1};
  CLASSDLL_ENTRY_tag* m_pEntry;
  // Lock order: a container's creation lock before m_listLock. m_listLock guards m_objects and
  // is held by an object's last release around its final decrement.
  std::mutex m_creationsLock;  // guards m_creations (never held while an object is built)
  std::map<IObjectContainer*, Creations> m_creations;
  std::recursive_mutex m_listLock;
  std::list<TObjPtr> m_objects;
};

HRESULT TClassObjectFactory2::Make(const CREATEDATA_tag* pData, REFIID riid, void** ppv, DWORD dwMode,
                                   TUnknownContainerObject** ppObj) {
  *ppObj = nullptr;
  if (!pData->pContainer) return E_INVALIDARG;
  if (!m_pEntry->pfnCreate) return E_UNEXPECTED;
  qx::ComPtr<IStorage> storages[2];
  {
    qx::ComPtr<IPrivateContainer> priv;
    HRESULT hr = pData->pContainer->QueryInterface(IID_PPV_ARGS(&priv));
    if (FAILED(hr)) return hr;
    hr = priv->OpenObjectStorage(F_STORAGE_SHARED, &pData->objid, &storages[0]);
    if (FAILED(hr)) return hr;
    hr = priv->OpenObjectStorage(F_STORAGE_OWN, &pData->objid, &storages[1]);
    if (FAILED(hr)) return hr;
  }
  IStorage* pair[2] = {storages[0].get(), storages[1].get()};
  HRESULT hr = S_OK;
  TUnknownContainerObject* obj = m_pEntry->pfnCreate(this, pData, pair, riid, ppv, dwMode, &hr);
  if (!obj) {
    // The object answered with an interface of another object that it holds and ended when its
    // construction's reference went: the interface is the result, and no object is left to list.
    if (SUCCEEDED(hr) && *ppv) return hr;
    // A create function that returns nothing has failed, whatever it left in the result.
    *ppv = nullptr;
    return FAILED(hr) ? hr : E_FAIL;
  }
  *ppObj = obj;
  return hr;
}

HRESULT TClassObjectFactory2::CreateObject(REFIID riid, const CREATEDATA_tag* pData, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pData) return E_POINTER;
  CreationsOf creations(*this, pData->pContainer);
  std::lock_guard create(creations->lock);
  {
    std::lock_guard list(m_listLock);
    auto it = Find(pData);
    if (it != m_objects.end()) return it->pObject->QueryInterface(riid, ppv);
  }
  if (pData->dwMode == F_OPEN_IF_OPEN) return S_FALSE;
  for (const TObjPtr& c : creations->creating)
    if (sameObject(c.objid, pData, c.pContainer)) return E_PENDING;
  DWORD mode = pData->dwMode;
  if (mode != F_OPEN_CREATE && mode != F_OPEN_COPY && mode != F_OPEN_REORDER) mode = F_OPEN_NORMAL;

  TUnknownContainerObject* obj = nullptr;
  const bool creating = mode == F_OPEN_CREATE;
  if (creating) creations->creating.push_front(TObjPtr{pData->objid, nullptr, pData->pContainer});
  HRESULT hr = Make(pData, riid, ppv, mode, &obj);
  if (creating) creations->creating.pop_front();
  if (FAILED(hr) || !obj) return hr;
  std::lock_guard list(m_listLock);
  pData->pContainer->AddRef();
  m_objects.push_back(TObjPtr{pData->objid, obj, pData->pContainer});
  return hr;
}

HRESULT TClassObjectFactory2::ObjectDeleted(const CREATEDATA_tag* pData) {
  if (!pData) return E_POINTER;
  TUnknownContainerObject* obj = nullptr;
  IObjectContainer* container = nullptr;
  {
    std::lock_guard list(m_listLock);
    auto it = Find(pData);
    if (it != m_objects.end()) {
      obj = it->pObject;
      container = it->pContainer;
      obj->AddRef();
      m_objects.erase(it);
    }
  }
  const bool movedAway = (pData->dwFlags & F_OBJ_MOVING) != 0;
  if (obj) {
    obj->SetMovedAway(movedAway);
    obj->ReleaseContainer();
    obj->Release();
    container->Release();
    return S_OK;
  }
  // Not open: the object is made just to delete its data.
  IUnknown* unk = nullptr;
  HRESULT hr = Make(pData, IID_IUnknown, reinterpret_cast<void**>(&unk), F_OPEN_NORMAL, &obj);
  if (FAILED(hr)) return hr;
  if (!obj) {
    unk->Release();
    return E_UNEXPECTED;  // its IUnknown is another object's
  }
  obj->SetMovedAway(movedAway);
  obj->ReleaseContainer();
  unk->Release();
  return S_OK;
}

HRESULT TClassObjectFactory2::RenameObject(const CREATEDATA_tag* pData, LPCWSTR pszNewName) {
  if (!pData) return E_POINTER;
  TUnknownContainerObject* obj = nullptr;
  {
    std::lock_guard list(m_listLock);
    auto it = Find(pData);
    if (it != m_objects.end()) {
      obj = it->pObject;
      obj->AddRef();
    }
  }
  if (!obj) {
    IUnknown* unk = nullptr;
    HRESULT hr = Make(pData, IID_IUnknown, reinterpret_cast<void**>(&unk), F_OPEN_NORMAL, &obj);
    if (FAILED(hr)) return hr;
    if (!obj) {
      unk->Release();
      return E_UNEXPECTED;  // its IUnknown is another object's
    }
  }
  HRESULT hr = obj->RenameObject(pszNewName);
  obj->Release();
  return hr;
}

HRESULT TClassObjectFactory2::RemoveObject(const CREATEDATA_tag* pData) {
  if (!pData) return E_POINTER;
  std::lock_guard list(m_listLock);
  // Only the entry of the object that is going: after ObjectDeleted unlisted an object, a new
  // object of the same OBJID may be listed, and its entry must stay.
  for (auto it = m_objects.begin(); it != m_objects.end(); ++it) {
    if (sameObject(it->objid, pData, it->pContainer) && it->pObject->GetCreationData() == pData) {
      it->pContainer->Release();
      m_objects.erase(it);
      return S_OK;
    }
  }
  return S_FALSE;
}

DWORD TClassObjectFactory2::GetOpenObjects(OPENOBJECT_tag* aObjects, DWORD nCapacity) {
  std::vector<TUnknownContainerObject*> held;
  DWORD count = 0;
  {
    std::lock_guard list(m_listLock);
    count = static_cast<DWORD>(m_objects.size());
    if (aObjects && nCapacity) held.reserve(std::min<size_t>(count, nCapacity));
    DWORD i = 0;
    for (TObjPtr& e : m_objects) {
      if (!aObjects || i >= nCapacity) break;
      ULONG refs = e.pObject->AddRef();
      held.push_back(e.pObject);
      e.pContainer->AddRef();
      aObjects[i++] = OPENOBJECT_tag{e.objid, e.pContainer, refs - 1};
    }
  }
  // Outside the lock: one of these may be the last reference now.
  for (TUnknownContainerObject* o : held) o->Release();
  return count;
}

HRESULT TClassObjectFactory2::ContainerClosing(IObjectContainer* pContainer) {
  if (!pContainer) return E_POINTER;
  // Counted under the list lock (a listed object has a count above zero there) and told
  // outside it: an object's answer may wait for threads that open or release objects of this
  // class.
  std::vector<TUnknownContainerObject*> held;
  {
    std::lock_guard list(m_listLock);
    for (TObjPtr& e : m_objects) {
      if (e.pContainer != pContainer) continue;
      e.pObject->AddRef();
      held.push_back(e.pObject);
    }
  }
  for (TUnknownContainerObject* o : held) {
    IContainerClosing* closing = nullptr;
    if (SUCCEEDED(o->QueryInterface(IID_IContainerClosing, reinterpret_cast<void**>(&closing))) && closing) {
      closing->ContainerClosing(pContainer);
      closing->Release();
    }
    o->Release();
  }
  return S_OK;
}

// ---- TCFCounter ----

namespace {
struct LoadedTables {
  std::mutex lock;  // guards tables
  std::vector<CLASSDLL_ENTRY_tag*> tables;
};
// Never destroyed: class libraries may unload during process exit, after static destructors.
LoadedTables& loadedTables() {
  static LoadedTables* t = new LoadedTables;
  return *t;
}
}  // namespace

void TCFCounter::Add(CLASSDLL_ENTRY_tag* pTable) {
  std::lock_guard lk(loadedTables().lock);
  loadedTables().tables.push_back(pTable);
}

void TCFCounter::Remove(CLASSDLL_ENTRY_tag* pTable) {
  std::lock_guard lk(loadedTables().lock);
  auto& v = loadedTables().tables;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (*it == pTable) {
      v.erase(it);
      return;
    }
  }
}

std::vector<CLASSDLL_ENTRY_tag*> TCFCounter::Tables() {
  std::lock_guard lk(loadedTables().lock);
  return loadedTables().tables;
}

// ---- TBaseClassDll ----

namespace {

class TBaseClassDll final : public IBaseClassDll {
 public:
  // The count the library passes is not needed: the table ends with a null class id.
  TBaseClassDll(HMODULE hModule, CLASSDLL_ENTRY_tag* pTable, [[maybe_unused]] DWORD count)
      : m_hModule(hModule), m_pTable(pTable) {
    for (CLASSDLL_ENTRY_tag* e = m_pTable; e && e->pClsid; ++e) e->pFactory = new (std::nothrow) TClassObjectFactory2(e);
    TCFCounter::Add(m_pTable);
  }
  ~TBaseClassDll() override {
    TCFCounter::Remove(m_pTable);
    for (CLASSDLL_ENTRY_tag* e = m_pTable; e && e->pClsid; ++e) {
      if (e->pFactory) e->pFactory->Release();
      e->pFactory = nullptr;
    }
  }

  HRESULT RegisterServer() override;
  HRESULT UnregisterServer() override;
  HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (CLASSDLL_ENTRY_tag* e = m_pTable; e && e->pClsid; ++e) {
      if (*e->pClsid == rclsid) return e->pFactory ? e->pFactory->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  HRESULT CanUnloadNow() override { return TUnknownContainerObject::ActiveComponents() != 0 ? S_FALSE : S_OK; }

 private:
  std::string ModuleFile() const {
    char path[4096];
    DWORD n = m_hModule ? GetModuleFileNameA(m_hModule, path, sizeof(path)) : 0;
    return n && n < sizeof(path) ? std::string(path, n) : std::string();
  }

  HMODULE m_hModule;
  CLASSDLL_ENTRY_tag* m_pTable;
};

// Deletes a classes-root key that holds neither subkeys nor values (what a viewer library added
// there stays, and so does the key).
void removeEmptyKey(const std::u16string& path) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &h) != 0) return;
  char16_t name[64];
  DWORD cch = 64;
  bool empty = RegEnumKeyExW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) != 0;
  cch = 64;
  if (empty) empty = RegEnumValueW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) != 0;
  RegCloseKey(h);
  if (empty) RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
}

HRESULT registerViewers(const CLASSDLL_ENTRY_tag* e) {
  DWORD n = 0;
  while (e->ppDefaultViewers[n]) ++n;
  GUID_BUFFER_tag list{n, static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * n))};
  if (!list.aGuids) return E_OUTOFMEMORY;
  for (DWORD i = 0; i < n; ++i) list.aGuids[i] = *e->ppDefaultViewers[i];
  HRESULT hr = RegisterDefaultViewers(*e->pClsid, &list);
  CoTaskMemFree(list.aGuids);
  return hr;
}

HRESULT TBaseClassDll::RegisterServer() {
  // Every failure (a class, a category, a viewer key) makes the registration fail, after
  // everything else has been written.
  bool ok = true;
  for (const tagContainerCategory& c : kContainerCategories) {
    if (FAILED(RegisterContainerCategory(&c))) ok = false;
  }
  std::string module = ModuleFile();
  for (CLASSDLL_ENTRY_tag* e = m_pTable; e && e->pClsid; ++e) {
    tagFactoryData data{};
    data.pClsid = e->pClsid;
    data.pszDescription = e->pszDescription;
    data.pszIcon = e->pszIcon;
    data.pszThreadingModel = u"Free";
    data.dwLocaleNameId = e->dwLocaleNameId;
    data.pszLocaleNameDll = e->pszLocaleNameDll;
    if (RegisterCoClass(module.c_str(), &data) != S_OK) ok = false;
    if (e->ppDefaultViewers && FAILED(registerViewers(e))) ok = false;
    for (const CATID* const* c = e->ppCategories; c && *c; ++c) {
      if (FAILED(RegisterClassCategory(*e->pClsid, **c))) ok = false;
    }
    if (FAILED(RegisterClassCategory(*e->pClsid, CATID_ARV_ContainerObject))) ok = false;
  }
  return ok ? S_OK : E_UNEXPECTED;
}

HRESULT TBaseClassDll::UnregisterServer() {
  bool ok = true;
  for (CLASSDLL_ENTRY_tag* e = m_pTable; e && e->pClsid; ++e) {
    // Category links and viewer keys first: the class key goes only when nothing is left below it.
    for (const CATID* const* c = e->ppCategories; c && *c; ++c) {
      if (FAILED(UnregisterClassCategory(*e->pClsid, **c))) ok = false;
    }
    if (FAILED(UnregisterClassCategory(*e->pClsid, CATID_ARV_ContainerObject))) ok = false;
    const std::u16string viewers = u"CLSID\\" + qx::guidToString(*e->pClsid) + u"\\DefaultViewer";
    for (const CLSID* const* v = e->ppDefaultViewers; v && *v; ++v)
      removeEmptyKey(viewers + u"\\" + qx::guidToString(**v));
    removeEmptyKey(viewers);
    if (FAILED(UnregisterCoClass(*e->pClsid, nullptr, nullptr))) ok = false;
  }
  return ok ? S_OK : E_UNEXPECTED;
}

}  // namespace

IBaseClassDll* IBaseClassDll_Create(HMODULE hModule, CLASSDLL_ENTRY_tag* pTable, DWORD count) {
  return new (std::nothrow) TBaseClassDll(hModule, pTable, count);
}
