// The container object base: creation, reference counting under the factory's list lock, the
// parts table and the shortcuts to the container.
#include "qxbasecf/contobj.h"

#include <new>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qxcont/guids.h"
#include "qxfw/strings.h"

namespace {

// Live container objects of all class libraries plus the server locks of their factories.
std::atomic<LONG> g_activeComponents{0};

// The ISupportErrorInfo part: asks its owner. Its IUnknown is the owner's.
class TSupportErrorInfo final : public ISupportErrorInfo {
 public:
  explicit TSupportErrorInfo(TUnknownContainerObject* owner) : owner_(owner) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner_->NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return owner_->NondelegatingAddRef(); }
  ULONG Release() override { return owner_->NondelegatingRelease(); }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return owner_->InterfaceSupportsErrorInfo(riid); }

 private:
  TUnknownContainerObject* owner_;
};

}  // namespace

void* TUnknownContainerObject::operator new(size_t size) noexcept { return ::operator new(size, std::nothrow); }
void TUnknownContainerObject::operator delete(void* p) noexcept { ::operator delete(p); }

TUnknownContainerObject::TUnknownContainerObject() : m_cRef(1), m_OCHandlers(1, 1, true) { ++g_activeComponents; }

TUnknownContainerObject::~TUnknownContainerObject() {
  // The parts themselves are gone after FinalRelease; only the table is left.
  delete[] m_ppParts;
  m_ppParts = nullptr;
  m_nParts = 0;
  for (tagOCHandler* h : m_OCHandlers) {
    if (h && h->pHandler) {
      h->pHandler->Release();
      h->pHandler = nullptr;
    }
  }
  --g_activeComponents;
}

LONG TUnknownContainerObject::ActiveComponents() { return g_activeComponents.load(); }

void TUnknownContainerObject::LockModule(bool bLock) {
  if (bLock) ++g_activeComponents;
  else --g_activeComponents;
}

TUnknownContainerObject* TUnknownContainerObject::CreateInstance(TUnknownContainerObject* pObject,
                                                                 IClassObjectFactory2* pFactory,
                                                                 const CREATEDATA_tag* pData,
                                                                 IStorage* const* ppStorages, REFIID riid,
                                                                 void** ppv, DWORD dwMode, HRESULT* phr) {
  auto fail = [&](HRESULT hr) -> TUnknownContainerObject* {
    if (pObject) pObject->NondelegatingRelease();
    if (ppv) *ppv = nullptr;
    if (phr) *phr = hr;
    return nullptr;
  };
  if (!pObject) return fail(E_OUTOFMEMORY);
  if (!pFactory || !pData || !ppv) return fail(E_POINTER);

  ULONG n = pObject->faObjCnt();
  pObject->m_ppParts = new (std::nothrow) void*[n]();
  if (!pObject->m_ppParts) return fail(E_OUTOFMEMORY);
  pObject->m_nParts = n;

  auto* data = new (std::nothrow) CREATEDATA_tag(*pData);
  if (!data) return fail(E_OUTOFMEMORY);
  pObject->SetPart(kSlotFactory, pFactory);
  pObject->SetPart(kSlotCreateData, data);
  if (data->pContainer) data->pContainer->AddRef();
  for (ULONG i = 0; i < 2; ++i) {
    IStorage* s = ppStorages ? ppStorages[i] : nullptr;
    if (s) s->AddRef();
    pObject->SetPart(kSlotSharedStorage + i, s);
  }

  HRESULT hr = pObject->InitObject(dwMode);
  if (FAILED(hr)) return fail(hr);
  hr = pObject->NondelegatingQueryInterface(riid, ppv);
  if (FAILED(hr)) return fail(hr);
  // The construction's reference is given back; the caller keeps the queried one.
  pObject->NondelegatingRelease();
  return pObject;
}

const CREATEDATA_tag* TUnknownContainerObject::GetCreationData() const { return CreateData(); }

IObjectContainer* TUnknownContainerObject::Container() const {
  const CREATEDATA_tag* d = CreateData();
  return d ? d->pContainer : nullptr;
}

IObjectContainer* TUnknownContainerObject::GetObjectContainer() {
  IObjectContainer* c = Container();
  if (c) c->AddRef();
  return c;
}

IStorage* TUnknownContainerObject::GetObjectStorage(DWORD dwKind) {
  IStorage* s = nullptr;
  if (dwKind == F_STORAGE_SHARED) s = static_cast<IStorage*>(Part(kSlotSharedStorage));
  else if (dwKind == F_STORAGE_OWN) s = static_cast<IStorage*>(Part(kSlotOwnStorage));
  if (s) s->AddRef();
  return s;
}

std::u16string TUnknownContainerObject::ObjectPath() const {
  std::lock_guard lk(m_pathLock);
  return m_path;
}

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
  if (hr == S_OK && ppv) hr = c->OpenObject(&found, nullptr, riid, ppv, 0);
  if (SUCCEEDED(hr) && pFound) *pFound = found;
  return hr;
}

HRESULT TUnknownContainerObject::GetLinkSource(REFIID riid, void** ppv, OBJID* pFound, DWORD dwWholeChain) {
  IObjectContainer* c = Container();
  if (!c) return E_UNEXPECTED;
  OBJID found = INVALID_OBJID;
  HRESULT hr = c->GetLinkSource(&CreateData()->objid, &found, dwWholeChain);
  if (SUCCEEDED(hr) && ppv) hr = c->OpenObject(&found, nullptr, riid, ppv, 0);
  if (SUCCEEDED(hr) && pFound) *pFound = found;
  return hr;
}

HRESULT TUnknownContainerObject::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  IUnknown* itf = nullptr;
  if (riid == IID_IUnknown || riid == IID_IUnknownContainerObject) {
    itf = static_cast<IUnknownContainerObject*>(this);
  } else if (riid == IID_IObjectInterface) {
    itf = static_cast<IObjectInterface*>(this);
  } else if (riid == IID_ISupportErrorInfo) {
    itf = static_cast<TSupportErrorInfo*>(Part(kSlotErrorInfo));
  }
  if (!itf) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  itf->AddRef();
  *ppv = itf;
  return S_OK;
}

ULONG TUnknownContainerObject::NondelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG TUnknownContainerObject::NondelegatingRelease() {
  IClassObjectFactory2* factory = Factory();
  if (factory) {
    factory->AddRef();
    factory->LockObjectList(TRUE);
  }
  LONG n = --m_cRef;
  if (n == 0 && !m_bReleasing) {
    m_bReleasing = true;
    if (factory && CreateData()) factory->RemoveObject(CreateData());
    FinalRelease();
    delete this;
  }
  if (factory) {
    factory->LockObjectList(FALSE);
    factory->Release();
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

// The status code and the event logs are kept by parts that this build does not make yet.
HRESULT TUnknownContainerObject::GetObjectStatusCode(DWORD*) { return E_NOTIMPL; }
HRESULT TUnknownContainerObject::SetObjectStatusCode(DWORD) { return E_NOTIMPL; }
HRESULT TUnknownContainerObject::ChildSetStatusCode(const OBJID*, DWORD) { return E_NOTIMPL; }
HRESULT TUnknownContainerObject::QueryEventLog(LPCSTR, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return E_NOTIMPL;
}

HRESULT TUnknownContainerObject::UpdateProp() { return S_OK; }

ULONG TUnknownContainerObject::faObjCnt() const { return kBaseSlotCount; }

HRESULT TUnknownContainerObject::InitObject(DWORD) {
  auto* errorInfo = new (std::nothrow) TSupportErrorInfo(this);
  if (!errorInfo) return E_OUTOFMEMORY;
  SetPart(kSlotErrorInfo, errorInfo);
  RefreshPath();
  return S_OK;
}

HRESULT TUnknownContainerObject::RenameObject(LPCWSTR) {
  RefreshPath();
  return S_OK;
}

HRESULT TUnknownContainerObject::ReleaseContainer() { return S_OK; }

void TUnknownContainerObject::FinalRelease() {
  for (ULONG slot : {kSlotSharedStorage, kSlotOwnStorage}) {
    if (auto* s = static_cast<IStorage*>(Part(slot))) s->Release();
    SetPart(slot, nullptr);
  }
  delete static_cast<TSupportErrorInfo*>(Part(kSlotErrorInfo));
  SetPart(kSlotErrorInfo, nullptr);
  if (auto* d = static_cast<CREATEDATA_tag*>(Part(kSlotCreateData))) {
    if (d->pContainer) d->pContainer->Release();
    delete d;
  }
  SetPart(kSlotCreateData, nullptr);
}

HRESULT TUnknownContainerObject::GetTextProperty(ITextEncoder*) { return S_OK; }
HRESULT TUnknownContainerObject::SetTextProperty(ITextDecoder*) { return S_OK; }
HRESULT TUnknownContainerObject::InterfaceSupportsErrorInfo(REFIID) { return S_FALSE; }
HRESULT TUnknownContainerObject::DoRollback(const ROLLBACKDATA_tag*, IStream*) { return S_OK; }
HRESULT TUnknownContainerObject::FlushRollbackData(const ROLLBACKDATA_tag*, IStream*) { return S_OK; }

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
