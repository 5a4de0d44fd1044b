// The container object base: creation, reference counting under the factory's list lock, the
// parts table and the shortcuts to the container.
#include "qxbasecf/contobj.h"

#include <new>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qxcont/guids.h"
#include "qxfw/strings.h"
#include "parts.h"

using qxbasecf::TIntEventLog;
using qxbasecf::TObjectStatus;
using qxbasecf::TRollbackClient;
using qxbasecf::TSupportErrorInfo;
using qxbasecf::TTextProperty;
using qxbasecf::TUserPropStorage;

namespace {

// Live container objects of all class libraries plus the server locks of their factories.
std::atomic<LONG> g_activeComponents{0};

// Evt before InitObject: every event is dropped, the caller's result handed back.
class TNoEventLog final : public IEventLogHelper {
 public:
  HRESULT Info(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, DWORD, DWORD) override { return hr; }
  HRESULT InfoG1(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, DWORD, DWORD) override { return hr; }
  HRESULT Warning(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return hr; }
  HRESULT WarningG1(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return hr; }
  HRESULT Error(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return hr; }
  HRESULT ErrorG1(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return hr; }
  HRESULT Other(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return hr; }
  HRESULT OtherG1(DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return hr; }
  HRESULT Write(DWORD, DWORD, HRESULT hr, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD) override { return hr; }
};
// One instance serves every object, since the methods keep no state and so need no lock.
TNoEventLog g_noEventLog;

}  // namespace

// Returns null instead of throwing. Because the operator is noexcept, a new expression that gets
// null skips the constructor and yields null itself, which CreateInstance then reports as
// E_OUTOFMEMORY.
void* TUnknownContainerObject::operator new(size_t size) noexcept { return ::operator new(size, std::nothrow); }
void TUnknownContainerObject::operator delete(void* p) noexcept { ::operator delete(p); }

// The count starts at 1, the construction's reference, which CreateInstance gives back at its end
// or when it fails. Counting the object here makes CanUnloadNow answer S_FALSE for as long as it
// lives.
TUnknownContainerObject::TUnknownContainerObject() : m_cRef(1), m_OCHandlers(1, 1, true) { ++g_activeComponents; }

TUnknownContainerObject::~TUnknownContainerObject() {
  // The parts themselves are gone after FinalRelease; only the table is left.
  delete[] m_ppParts;
  m_ppParts = nullptr;
  m_nParts = 0;
  // Each handler present holds a reference that ends here. An entry may be null or have no
  // handler, hence both tests.
  for (tagOCHandler* h : m_OCHandlers) {
    if (h && h->pHandler) {
      h->pHandler->Release();
      h->pHandler = nullptr;
    }
  }
  // A creation that fails also ends here through its release, so the count balances the
  // constructor's increment.
  --g_activeComponents;
}

LONG TUnknownContainerObject::ActiveComponents() { return g_activeComponents.load(); }

// Server locks share the counter with the objects: two live objects and one lock make 3, and the
// library may unload at 0.
void TUnknownContainerObject::LockModule(bool bLock) {
  if (bLock) ++g_activeComponents;
  else --g_activeComponents;
}

// Takes over the construction's reference of pObject, fills the parts table, runs InitObject and
// queries riid. A failure destroys the object, clears *ppv and sets *phr. On success *phr is not
// written, so the caller must preset it, as Make does with S_OK. Null with *phr untouched
// therefore differs from a failure: the answer in *ppv belongs to another object.
TUnknownContainerObject* TUnknownContainerObject::CreateInstance(TUnknownContainerObject* pObject,
                                                                 IClassObjectFactory2* pFactory,
                                                                 const CREATEDATA_tag* pData,
                                                                 IStorage* const* ppStorages, REFIID riid,
                                                                 void** ppv, DWORD dwMode, HRESULT* phr) {
  // The release takes the count from 1 to 0, so FinalRelease frees whatever the table already
  // holds. For that reason everything acquired below goes into a slot before the next step that
  // can fail.
  auto fail = [&](HRESULT hr) -> TUnknownContainerObject* {
    if (pObject) pObject->NondelegatingRelease();
    if (ppv) *ppv = nullptr;
    if (phr) *phr = hr;
    return nullptr;
  };
  if (!pObject) return fail(E_OUTOFMEMORY);
  if (!pFactory || !pData || !ppv) return fail(E_POINTER);

  ULONG n = pObject->faObjCnt();
  // The trailing parentheses zero the slots: one not filled yet reads as null, which FinalRelease
  // can pass over.
  pObject->m_ppParts = new (std::nothrow) void*[n]();
  if (!pObject->m_ppParts) return fail(E_OUTOFMEMORY);
  pObject->m_nParts = n;

  // The object keeps its own copy, as the caller's record need not outlive the call. The address
  // of this copy also identifies the object: RemoveObject compares it to tell two objects of the
  // same OBJID apart.
  auto* data = new (std::nothrow) CREATEDATA_tag(*pData);
  if (!data) return fail(E_OUTOFMEMORY);
  // Counted: an object may outlive its class library's object (the library's static holder goes
  // at process exit while a worker thread still holds objects).
  pFactory->AddRef();
  pObject->SetPart(kSlotFactory, pFactory);
  pObject->SetPart(kSlotCreateData, data);
  // FinalRelease releases the container whenever the record is in its slot, so nothing that can
  // fail may come between storing the record and this AddRef.
  if (data->pContainer) data->pContainer->AddRef();
  // Index 0 is the shared storage and 1 the object's own, the order in which Make fills the pair.
  // This needs kSlotOwnStorage to follow kSlotSharedStorage directly. Each storage is counted here
  // because Make drops its own references on return.
  for (ULONG i = 0; i < 2; ++i) {
    IStorage* s = ppStorages ? ppStorages[i] : nullptr;
    if (s) s->AddRef();
    pObject->SetPart(kSlotSharedStorage + i, s);
  }

  // Comes after the record and the storages are in place: InitObject reads the path through the
  // container, and a new object stores its log configuration.
  HRESULT hr = pObject->InitObject(dwMode);
  if (FAILED(hr)) return fail(hr);
  // For an interface of this object the count goes from 1 to 2 here and back to 1 with the release
  // below.
  hr = pObject->NondelegatingQueryInterface(riid, ppv);
  if (FAILED(hr)) return fail(hr);
  // The construction's reference is given back; the caller keeps the queried one. An interface
  // of another object that this one holds (its connector, say) keeps no reference on this one:
  // the object ends here, and null tells the factory that there is nothing to list.
  if (pObject->NondelegatingRelease() == 0) return nullptr;
  // This pointer carries no reference of its own; the object lives by the one in *ppv.
  return pObject;
}

const CREATEDATA_tag* TUnknownContainerObject::GetCreationData() const { return CreateData(); }

// Not counted: the pointer is good while the object holds its creation record. Null before
// CreateInstance has stored the record and after FinalRelease has cleared it. GetObjectContainer
// is the counted form, whose result the caller releases.
IObjectContainer* TUnknownContainerObject::Container() const {
  const CREATEDATA_tag* d = CreateData();
  return d ? d->pContainer : nullptr;
}

IObjectContainer* TUnknownContainerObject::GetObjectContainer() {
  IObjectContainer* c = Container();
  if (c) c->AddRef();
  return c;
}

// The caller releases the result. Null for any kind other than the two, and when the slot is
// empty.
IStorage* TUnknownContainerObject::GetObjectStorage(DWORD dwKind) {
  IStorage* s = nullptr;
  if (dwKind == F_STORAGE_SHARED) s = static_cast<IStorage*>(Part(kSlotSharedStorage));
  else if (dwKind == F_STORAGE_OWN) s = static_cast<IStorage*>(Part(kSlotOwnStorage));
  if (s) s->AddRef();
  return s;
}

// Returns a copy made under the lock, since RefreshPath may replace the string on another thread.
std::u16string TUnknownContainerObject::ObjectPath() const {
  std::lock_guard lk(m_pathLock);
  return m_path;
}

// The container is asked before m_pathLock is taken, so the lock is not held during a call into
// other code. If there is no container or it fails, the stored path becomes empty instead of
// keeping the old value.
void TUnknownContainerObject::RefreshPath() {
  std::u16string path;
  if (IObjectContainer* c = Container()) {
    WString text;
    const CREATEDATA_tag* d = CreateData();
    if (SUCCEEDED(c->GetPathToSubParent(&d->objid, nullptr, nullptr, &text))) path = text.Text();
  }
  std::lock_guard lk(m_pathLock);
  m_path = std::move(path);
}

HRESULT TUnknownContainerObject::QueryGlobalObject(REFCLSID clsid, REFIID riid, void** ppv) {
  IObjectContainer* c = Container();
  if (!c) return E_UNEXPECTED;
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = c->QueryInterface(IID_PPV_ARGS(&globals));
  if (FAILED(hr)) return hr;
  return globals->OpenGlobalObject(clsid, riid, ppv);
}

HRESULT TUnknownContainerObject::FindSubParent(REFCLSID clsid, REFIID riid, void** ppv, OBJID* pFound) {
  IObjectContainer* c = Container();
  if (!c) return E_UNEXPECTED;
  OBJID found = INVALID_OBJID;
  HRESULT hr = c->FindSubParent(&CreateData()->objid, &clsid, nullptr, &found);
  // Only S_OK opens the object. Any other success code is passed on with *ppv untouched, so
  // callers must compare with S_OK before using it. With a null ppv the call just looks up the
  // OBJID.
  if (hr == S_OK && ppv) hr = c->OpenObject(&found, nullptr, riid, ppv, 0);
  if (SUCCEEDED(hr) && pFound) *pFound = found;
  return hr;
}

HRESULT TUnknownContainerObject::GetLinkSource(REFIID riid, void** ppv, OBJID* pFound, DWORD dwWholeChain) {
  IObjectContainer* c = Container();
  if (!c) return E_UNEXPECTED;
  OBJID found = INVALID_OBJID;
  HRESULT hr = c->GetLinkSource(&CreateData()->objid, &found, dwWholeChain);
  // Unlike FindSubParent, any success code leads to the open. *pFound is written only if the open
  // succeeded too.
  if (SUCCEEDED(hr) && ppv) hr = c->OpenObject(&found, nullptr, riid, ppv, 0);
  if (SUCCEEDED(hr) && pFound) *pFound = found;
  return hr;
}

HRESULT TUnknownContainerObject::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  IUnknown* itf = nullptr;
  if (riid == IID_IUnknown || riid == IID_IUnknownContainerObject) {
    // IUnknown is answered with the same base each time, as COM identity requires.
    itf = static_cast<IUnknownContainerObject*>(this);
  } else if (riid == IID_IObjectInterface) {
    itf = static_cast<IObjectInterface*>(this);
  } else if (riid == IID_ITextProperty) {
    itf = static_cast<TTextProperty*>(Part(kSlotTextProperty));
  } else if (riid == IID_ISupportErrorInfo) {
    itf = static_cast<TSupportErrorInfo*>(Part(kSlotErrorInfo));
  } else if (riid == IID_IEventLogConfig) {
    itf = static_cast<TIntEventLog*>(Part(kSlotEventLog));
  } else if (riid == IID_IUserPropStorage) {
    itf = static_cast<TUserPropStorage*>(Part(kSlotUserProp));
  } else if (riid == IID_IRollbackClient) {
    // The slot holds a void*, so it must first be cast back to the exact type stored. The second
    // cast picks one base, because TRollbackClient is an IRollbackHelper as well.
    itf = static_cast<IRollbackClient*>(static_cast<TRollbackClient*>(Part(kSlotRollback)));
  }
  // An unknown interface and a part that does not exist (yet or any more) both end here, as a null
  // slot stays null through the casts.
  if (!itf) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  itf->AddRef();
  *ppv = itf;
  return S_OK;
}

ULONG TUnknownContainerObject::NondelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

// The list lock is held from before the decrement until the object has left the list. Otherwise
// another thread could find the listed object with a count of zero and revive it while it is being
// destroyed. The extra factory reference keeps the lock itself alive until it is released.
ULONG TUnknownContainerObject::NondelegatingRelease() {
  IClassObjectFactory2* factory = Factory();
  if (factory) {
    factory->AddRef();
    factory->LockObjectList(TRUE);
  }
  LONG n = --m_cRef;
  bool destroyed = false;
  // Parts released in FinalRelease may take and return references on this object, bringing the
  // count from 0 to 1 and back to 0. The flag stops that inner release from destroying it again;
  // the list lock is recursive, so it does not block.
  if (n == 0 && !m_bReleasing) {
    m_bReleasing = true;
    // Must precede FinalRelease, which deletes the record that RemoveObject compares. An object
    // already unlisted by ObjectDeleted just gets S_FALSE.
    if (factory && CreateData()) factory->RemoveObject(CreateData());
    FinalRelease();
    delete this;
    destroyed = true;
  }
  if (factory) {
    factory->LockObjectList(FALSE);
    factory->Release();
    // The object's own reference, after the list lock: this may be the factory's last one.
    if (destroyed) factory->Release();
  }
  return static_cast<ULONG>(n < 0 ? 0 : n);
}

HRESULT TUnknownContainerObject::GetObjectInfo(DWORD dwMask, OBJINFO_tag* pInfo) {
  IObjectContainer* c = Container();
  if (!c) return E_UNEXPECTED;
  return c->GetObjectsInfo(&CreateData()->objid, 1, dwMask, pInfo);
}

HRESULT TUnknownContainerObject::QueryObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (clsid == CLSID_ObjectContainer) {
    IObjectContainer* c = Container();
    if (!c) return E_UNEXPECTED;
    return c->QueryInterface(riid, ppv);
  }
  if (clsid == CLSID_EventLog) return QueryEventLog(nullptr, riid, ppv);
  return E_INVALIDARG;
}

HRESULT TUnknownContainerObject::GetObjectStatusCode(DWORD* pdwCode) {
  auto* status = static_cast<TObjectStatus*>(Part(kSlotStatus));
  return status ? status->Get(pdwCode) : E_UNEXPECTED;
}
HRESULT TUnknownContainerObject::SetObjectStatusCode(DWORD dwCode) {
  auto* status = static_cast<TObjectStatus*>(Part(kSlotStatus));
  return status ? status->Set(dwCode) : E_UNEXPECTED;
}
HRESULT TUnknownContainerObject::ChildSetStatusCode(const OBJID* pChild, DWORD dwCode) {
  auto* status = static_cast<TObjectStatus*>(Part(kSlotStatus));
  return status ? status->ChildSet(pChild, dwCode) : E_UNEXPECTED;
}
HRESULT TUnknownContainerObject::QueryEventLog(LPCSTR pszName, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* log = static_cast<TIntEventLog*>(Part(kSlotEventLog));
  return log ? log->Query(qxbasecf::EventLogKey(pszName), riid, ppv) : E_UNEXPECTED;
}

// Without the event log part the shared no-op log is returned, so callers can chain the call
// during construction and teardown. Rollback gives null in the same state and must be tested.
IEventLogHelper* TUnknownContainerObject::Evt(LPCSTR pszLogName) {
  auto* log = static_cast<TIntEventLog*>(Part(kSlotEventLog));
  return log ? log->Evt(qxbasecf::EventLogKey(pszLogName)) : &g_noEventLog;
}

IRollbackHelper* TUnknownContainerObject::Rollback() {
  auto* rollback = static_cast<TRollbackClient*>(Part(kSlotRollback));
  return rollback ? static_cast<IRollbackHelper*>(rollback) : nullptr;
}

HRESULT TUnknownContainerObject::UpdateProp() { return S_OK; }

// InitObject and CreateInstance fill the base slots, so a table must have at least this many.
ULONG TUnknownContainerObject::faObjCnt() const { return kBaseSlotCount; }

HRESULT TUnknownContainerObject::InitObject(DWORD dwMode) {
  // Each part is in its slot as soon as it exists, so that FinalRelease frees whatever was made
  // when a later one fails.
  auto make = [this](ULONG slot, auto* part) {
    SetPart(slot, part);
    return part != nullptr;
  };
  // The chain stops at the first part that cannot be allocated; the slots after it stay null.
  if (!make(kSlotTextProperty, new (std::nothrow) TTextProperty(this)) ||
      !make(kSlotErrorInfo, new (std::nothrow) TSupportErrorInfo(this)) ||
      !make(kSlotEventLog, new (std::nothrow) TIntEventLog(this)) ||
      !make(kSlotRollback, new (std::nothrow) TRollbackClient(this)) ||
      !make(kSlotStatus, new (std::nothrow) TObjectStatus(this)) ||
      !make(kSlotUserProp, new (std::nothrow) TUserPropStorage(this)))
    return E_OUTOFMEMORY;
  RefreshPath();
  if (dwMode == F_OPEN_CREATE) {
    // A new object starts with the default route to the container's event log. Without the
    // configuration class there is nothing to store and the object's events are dropped.
    auto* log = static_cast<TIntEventLog*>(Part(kSlotEventLog));
    // A configuration that was made but could not be stored is the storage's failure, and the
    // object's creation reports it.
    if (SUCCEEDED(log->SetDefaults())) {
      HRESULT hr = log->Store();
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

// The new name is not used: the path is read afresh from the container.
HRESULT TUnknownContainerObject::RenameObject(LPCWSTR) {
  RefreshPath();
  return S_OK;
}

// ObjectDeleted calls this so that an object can delete its data. The base has none to delete and
// keeps its container reference until FinalRelease.
HRESULT TUnknownContainerObject::ReleaseContainer() { return S_OK; }

void TUnknownContainerObject::FinalRelease() {
  // The parts first: the event log's cached writers and the rollback journal may be objects of
  // the container, released while the container is still held.
  delete static_cast<TTextProperty*>(Part(kSlotTextProperty));
  delete static_cast<TIntEventLog*>(Part(kSlotEventLog));
  delete static_cast<TRollbackClient*>(Part(kSlotRollback));
  delete static_cast<TObjectStatus*>(Part(kSlotStatus));
  delete static_cast<TUserPropStorage*>(Part(kSlotUserProp));
  // Cleared so that calls arriving during the releases below find no part instead of a deleted
  // one.
  for (ULONG slot : {kSlotTextProperty, kSlotEventLog, kSlotRollback, kSlotStatus, kSlotUserProp}) SetPart(slot, nullptr);
  for (ULONG slot : {kSlotSharedStorage, kSlotOwnStorage}) {
    if (auto* s = static_cast<IStorage*>(Part(slot))) s->Release();
    SetPart(slot, nullptr);
  }
  delete static_cast<TSupportErrorInfo*>(Part(kSlotErrorInfo));
  SetPart(kSlotErrorInfo, nullptr);
  // Last, because everything above may still need the container. The factory slot stays filled:
  // NondelegatingRelease gives that reference back after unlocking the list.
  if (auto* d = static_cast<CREATEDATA_tag*>(Part(kSlotCreateData))) {
    if (d->pContainer) d->pContainer->Release();
    delete d;
  }
  SetPart(kSlotCreateData, nullptr);
}

// The base's text consists of the event log configuration alone; without that part nothing is
// written and the call still succeeds.
HRESULT TUnknownContainerObject::GetTextProperty(ITextEncoder* pEncoder) {
  auto* log = static_cast<TIntEventLog*>(Part(kSlotEventLog));
  return log ? log->WriteText(pEncoder) : S_OK;
}
HRESULT TUnknownContainerObject::SetTextProperty(ITextDecoder* pDecoder) {
  auto* log = static_cast<TIntEventLog*>(Part(kSlotEventLog));
  return log ? log->ReadText(pDecoder) : S_OK;
}
HRESULT TUnknownContainerObject::InterfaceSupportsErrorInfo(REFIID) { return S_FALSE; }
HRESULT TUnknownContainerObject::DoRollback(const ROLLBACKDATA_tag*, IStream*) { return S_OK; }
HRESULT TUnknownContainerObject::FlushRollbackData(const ROLLBACKDATA_tag*, IStream*) { return S_OK; }

// The helper gets its container and object before riid is queried, so the caller receives it only
// when both calls succeeded. On an earlier failure the smart pointers release it and *ppv stays
// null.
HRESULT TUnknownContainerObject::GetObjectInterface(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  qx::ComPtr<IUnknown> helper;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IUnknown, helper.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IObjectInterfaceInit> init;
  hr = helper->QueryInterface(IID_PPV_ARGS(&init));
  if (FAILED(hr)) return hr;
  hr = init->SetContainer(Container());
  if (FAILED(hr)) return hr;
  hr = init->SetObject(static_cast<IUnknownContainerObject*>(this));
  if (FAILED(hr)) return hr;
  return helper->QueryInterface(riid, ppv);
}
