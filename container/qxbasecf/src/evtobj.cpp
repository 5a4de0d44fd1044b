// The event-following and the data container object bases: aggregation of the data-event
// handler, the multi-event source and the data storage, and the two local event parts.
#include "qxbasecf/evtobj.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/trendstorage.h"
#include "qxcontsup/qxcontsup.h"

namespace {

constexpr const char16_t* kHandlerPrefix = u"SRC_";
constexpr const char16_t* kTrendPrefix = u"TND_";

// The local event source part: its IUnknown is the owner's.
class TLocalEventSource final : public ILocalEventSource {
 public:
  explicit TLocalEventSource(TEventContainerObject* owner) : owner_(owner) {}
  ~TLocalEventSource() { setSink(nullptr); }

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner_->NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return owner_->NondelegatingAddRef(); }
  ULONG Release() override { return owner_->NondelegatingRelease(); }

  HRESULT Advise(IEventHandler* pSink, DWORD* pdwCookie, DWORD, DWORD) override {
    // The sink is held with a reference until it is unadvised or told that the source ended: a
    // sink that went away without unadvising must not be called.
    setSink(pSink);
    return owner_->Advise(pSink, pdwCookie);
  }
  HRESULT Unadvise(DWORD dwCookie) override {
    HRESULT hr = owner_->Unadvise(dwCookie);
    if (SUCCEEDED(hr)) setSink(nullptr);
    return hr;
  }
  HRESULT SetParam(DWORD, DWORD, DWORD, DWORD) override { return S_OK; }

  // Tells the advised sink that this source ended and lets it go.
  void Terminate() {
    qx::ComPtr<IEventHandler> sink;
    {
      std::lock_guard lk(lock_);
      sink = qx::ComPtr<IEventHandler>::attach(sink_);
      sink_ = nullptr;
    }
    if (sink) sink->EvSourceTerminated(static_cast<ILocalEventSource*>(this));
  }

 private:
  void setSink(IEventHandler* sink) {
    if (sink) sink->AddRef();
    IEventHandler* old = nullptr;
    {
      std::lock_guard lk(lock_);
      old = sink_;
      sink_ = sink;
    }
    if (old) old->Release();
  }

  TEventContainerObject* owner_;
  std::mutex lock_;  // guards sink_
  IEventHandler* sink_ = nullptr;
};

// The local event handler part: data events of the handler's references reach the owner's hooks.
class TLocalEventHandler final : public ILocalEventHandler {
 public:
  explicit TLocalEventHandler(TEventContainerObject* owner) : owner_(owner) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner_->NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return owner_->NondelegatingAddRef(); }
  ULONG Release() override { return owner_->NondelegatingRelease(); }
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwValue, IUnknown* pData) override {
    return owner_->EvDataChanged(pSender, dwValue, pData);
  }
  HRESULT EvSourceTerminated(IUnknown* pSender) override { return owner_->EvSourceTerminated(pSender); }

 private:
  TEventContainerObject* owner_;
};

// Creates the class aggregated under `outer` into *ppInner (the inner unknown, counted).
HRESULT createAggregated(REFCLSID clsid, IUnknown* outer, IUnknown** ppInner) {
  *ppInner = nullptr;
  HRESULT hr = CoCreateInstance(clsid, outer, CLSCTX_SERVER, IID_IUnknown, reinterpret_cast<void**>(ppInner));
  if (SUCCEEDED(hr) && !*ppInner) hr = E_NOINTERFACE;
  return hr;
}

// An interface of an aggregated object kept without a reference: the reference that the query
// added went to the outer object and is given back at once; the pointer lives as long as the
// aggregated object.
template <class I>
I* uncounted(IUnknown* inner, REFIID riid) {
  I* p = nullptr;
  if (!inner || FAILED(inner->QueryInterface(riid, reinterpret_cast<void**>(&p))) || !p) return nullptr;
  p->Release();
  return p;
}

bool isTrendInterface(REFIID riid) {
  return riid == IID_ITrendStorage || riid == IID_ITrendStorageConfig || riid == IID_ITrendArchiveConfig ||
         riid == IID_ITrendArchive || riid == IID_ITrendConfig || riid == IID_ITrendWriteData;
}

}  // namespace

// ---- TEventContainerObject ----

TEventContainerObject::~TEventContainerObject() = default;

ULONG TEventContainerObject::faObjCnt() const { return TUnknownContainerObject::faObjCnt() + 9; }

IDataEventHandler* TEventContainerObject::GetDataEventHandler() {
  return static_cast<IDataEventHandler*>(Part(kSlotHandlerEvents));
}
IAgregateInit* TEventContainerObject::HandlerInit() const {
  return static_cast<IAgregateInit*>(Part(kSlotHandlerInit));
}
IAgregateInit* TEventContainerObject::SourceInit() const {
  return static_cast<IAgregateInit*>(Part(kSlotSourceInit));
}

HRESULT TEventContainerObject::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IDataEventHandler || riid == IID_IObjectRefCollectionInit) {
    auto* inner = static_cast<IUnknown*>(Part(kSlotEventHandler));
    if (!inner) return *ppv = nullptr, E_NOINTERFACE;
    return inner->QueryInterface(riid, ppv);
  }
  if (riid == IID_IEventSource || riid == IID_IEventSourceInfo) {
    auto* inner = static_cast<IUnknown*>(Part(kSlotEventSource));
    if (!inner) return *ppv = nullptr, E_NOINTERFACE;
    return inner->QueryInterface(riid, ppv);
  }
  IUnknown* part = nullptr;
  if (riid == IID_ILocalEventSource) part = static_cast<TLocalEventSource*>(Part(kSlotLocalEventSource));
  else if (riid == IID_ILocalEventHandler) part = static_cast<TLocalEventHandler*>(Part(kSlotLocalEventHandler));
  if (part) {
    part->AddRef();
    *ppv = part;
    return S_OK;
  }
  return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TEventContainerObject::InitObject(DWORD dwMode) {
  HRESULT hr = TUnknownContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  auto* localSource = new (std::nothrow) TLocalEventSource(this);
  SetPart(kSlotLocalEventSource, localSource);
  auto* localHandler = new (std::nothrow) TLocalEventHandler(this);
  SetPart(kSlotLocalEventHandler, localHandler);
  if (!localSource || !localHandler) return E_OUTOFMEMORY;

  // A part whose class cannot be made is left out and never used, and the object is not made:
  // its creation reports why (say REGDB_E_CLASSNOTREG), where an object without its handler or
  // its source would only answer E_UNEXPECTED to later calls, far from the cause.
  IUnknown* outer = static_cast<IUnknownContainerObject*>(this);
  IUnknown* handler = nullptr;
  IUnknown* source = nullptr;
  const HRESULT handlerMade = createAggregated(CLSID_DataEventHandler, outer, &handler);
  if (SUCCEEDED(handlerMade)) SetPart(kSlotEventHandler, handler);
  const HRESULT sourceMade = createAggregated(CLSID_MultiEventSource, outer, &source);
  if (SUCCEEDED(sourceMade)) SetPart(kSlotEventSource, source);

  const CREATEDATA_tag* data = GetCreationData();
  qx::ComPtr<IObjectContainer> container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (source) {
    SetPart(kSlotSourceInit, uncounted<IAgregateInit>(source, IID_IAgregateInit));
    if (IAgregateInit* init = SourceInit()) {
      qx::ComPtr<IStorage> stg =
          qx::ComPtr<IStorage>::attach(GetObjectStorage(IsSharedStorageEvS() ? F_STORAGE_SHARED : F_STORAGE_OWN));
      init->Init(outer, container.get(), stg.get(), &data->objid, data->dwMode, qx::kMultiEventSourcePrefix);
    }
  }
  if (handler) {
    SetPart(kSlotHandlerTextProperty, uncounted<ILocalTextProperty>(handler, IID_ILocalTextProperty));
    SetPart(kSlotHandlerEvents, uncounted<IDataEventHandler>(handler, IID_IDataEventHandler));
    SetPart(kSlotHandlerInit, uncounted<IAgregateInit>(handler, IID_IAgregateInit));
    if (IAgregateInit* init = HandlerInit()) {
      qx::ComPtr<IStorage> stg =
          qx::ComPtr<IStorage>::attach(GetObjectStorage(IsSharedStorage() ? F_STORAGE_SHARED : F_STORAGE_OWN));
      init->Init(outer, container.get(), stg.get(), &data->objid, data->dwMode, kHandlerPrefix);
    }
  }
  if (FAILED(handlerMade)) return handlerMade;
  return sourceMade;
}

HRESULT TEventContainerObject::ReleaseContainer() {
  if (IAgregateInit* init = HandlerInit()) init->DeleteData();
  if (IAgregateInit* init = SourceInit()) init->DeleteData();
  if (auto* local = static_cast<TLocalEventSource*>(Part(kSlotLocalEventSource))) local->Terminate();
  UnadviseEventSources();
  return TUnknownContainerObject::ReleaseContainer();
}

void TEventContainerObject::FinalRelease() {
  // The uncounted pointers die with their aggregated objects: the slots are cleared first.
  IAgregateInit* handlerInit = HandlerInit();
  IAgregateInit* sourceInit = SourceInit();
  for (ULONG slot : {kSlotHandlerTextProperty, kSlotHandlerInit, kSlotHandlerEvents, kSlotSourceInit})
    SetPart(slot, nullptr);
  if (handlerInit) handlerInit->Detach();
  if (auto* handler = static_cast<IUnknown*>(Part(kSlotEventHandler))) {
    SetPart(kSlotEventHandler, nullptr);
    handler->Release();
  }
  if (sourceInit) sourceInit->Detach();
  if (auto* source = static_cast<IUnknown*>(Part(kSlotEventSource))) {
    SetPart(kSlotEventSource, nullptr);
    source->Release();
  }
  delete static_cast<TLocalEventSource*>(Part(kSlotLocalEventSource));
  delete static_cast<TLocalEventHandler*>(Part(kSlotLocalEventHandler));
  SetPart(kSlotLocalEventSource, nullptr);
  SetPart(kSlotLocalEventHandler, nullptr);
  TUnknownContainerObject::FinalRelease();
}

HRESULT TEventContainerObject::GetTextProperty(ITextEncoder* pEncoder) {
  HRESULT hr = TUnknownContainerObject::GetTextProperty(pEncoder);
  auto* text = static_cast<ILocalTextProperty*>(Part(kSlotHandlerTextProperty));
  HRESULT hrHandler = text ? text->GetTextProperty(pEncoder) : S_OK;
  // The first failure is the caller's to know; the handler's text is written in any case.
  if (FAILED(hr)) return hr;
  return FAILED(hrHandler) ? hrHandler : S_OK;
}

HRESULT TEventContainerObject::SetTextProperty(ITextDecoder* pDecoder) {
  HRESULT hr = TUnknownContainerObject::SetTextProperty(pDecoder);
  auto* text = static_cast<ILocalTextProperty*>(Part(kSlotHandlerTextProperty));
  // The handler empties itself on a text without its block; a text that names no sources (a few
  // settings typed in by hand) leaves the subscriptions as they are.
  qx::ComPtr<ITextDecoder> sources;
  const bool hasSources =
      pDecoder && pDecoder->GetSubHeader(kHandlerPrefix, sources.put()) == S_OK && sources;
  HRESULT hrHandler = text && hasSources ? text->SetTextProperty(pDecoder) : S_OK;
  if (FAILED(hr)) return hr;
  return FAILED(hrHandler) ? hrHandler : S_OK;
}

HRESULT TEventContainerObject::UpdateProp() { return TUnknownContainerObject::UpdateProp(); }

HRESULT TEventContainerObject::AdviseEventSources(bool bWantData) {
  IDataEventHandler* handler = GetDataEventHandler();
  if (!handler) return E_UNEXPECTED;
  return handler->AdviseAll(static_cast<TLocalEventHandler*>(Part(kSlotLocalEventHandler)), bWantData);
}

HRESULT TEventContainerObject::UnadviseEventSources() {
  IDataEventHandler* handler = GetDataEventHandler();
  return handler ? handler->UnadviseAll() : E_UNEXPECTED;
}

HRESULT TEventContainerObject::GetSourcesCurrentData() {
  IDataEventHandler* handler = GetDataEventHandler();
  return handler ? handler->RefreshData() : E_UNEXPECTED;
}

HRESULT TEventContainerObject::EvDataChanged(IUnknown*, DWORD, IUnknown*) { return S_OK; }
HRESULT TEventContainerObject::EvSourceTerminated(IUnknown*) { return S_OK; }
HRESULT TEventContainerObject::Advise(IEventHandler*, DWORD*) { return S_OK; }
HRESULT TEventContainerObject::Unadvise(DWORD) { return S_OK; }
bool TEventContainerObject::IsSharedStorage() { return true; }
bool TEventContainerObject::IsSharedStorageEvS() { return true; }

// ---- TDataContainerObject ----

TDataContainerObject::~TDataContainerObject() = default;

ULONG TDataContainerObject::faObjCnt() const { return TEventContainerObject::faObjCnt() + 4; }

HRESULT TDataContainerObject::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (auto* storage = static_cast<IUnknown*>(Part(kSlotDataStorage)); storage && isTrendInterface(riid))
    return storage->QueryInterface(riid, ppv);
  return TEventContainerObject::NondelegatingQueryInterface(riid, ppv);
}

DWORD TDataContainerObject::GetTndStrPostfix(char16_t* pBuffer, DWORD cchBuffer) {
  const CREATEDATA_tag* data = GetCreationData();
  if (!pBuffer || !data) return 0;
  int n = StringFromGUID2(data->objid.guid, pBuffer, static_cast<int>(std::min<DWORD>(cchBuffer, 0x7FFFFFFF)));
  return n > 0 ? static_cast<DWORD>(n) : 0;
}

HRESULT TDataContainerObject::InitObject(DWORD dwMode) {
  HRESULT hr = TEventContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  const CLSID* clsid = GetDataStorageClsid();
  if (!clsid) return S_OK;
  IUnknown* outer = static_cast<IUnknownContainerObject*>(this);
  IUnknown* storage = nullptr;
  if (FAILED(createAggregated(*clsid, outer, &storage))) return S_OK;  // working without data interfaces
  SetPart(kSlotDataStorage, storage);
  IAgregateInit* init = uncounted<IAgregateInit>(storage, IID_IAgregateInit);
  SetPart(kSlotStorageInit, init);
  SetPart(kSlotStorageTextProperty, uncounted<ILocalTextProperty>(storage, IID_ILocalTextProperty));
  if (!init) return S_OK;

  const CREATEDATA_tag* data = GetCreationData();
  qx::ComPtr<IObjectContainer> container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (qx::isValidObjid(m_DataSource)) {
    // The data live in the data source's own storage, under a stream name of this object's own,
    // so that several objects sharing one source keep separate trend lists.
    qx::ComPtr<IStorage> stg;
    qx::ComPtr<IPrivateContainer> priv;
    if (container && SUCCEEDED(container->QueryInterface(IID_PPV_ARGS(&priv))))
      priv->OpenObjectStorage(F_STORAGE_OWN, &m_DataSource, stg.put());
    char16_t postfix[80];
    DWORD n = GetTndStrPostfix(postfix, 80);
    if (n == 0) return E_OUTOFMEMORY;
    std::u16string name = std::u16string(kTrendPrefix) + postfix;
    init->Init(outer, container.get(), stg.get(), &m_DataSource, data->dwMode, name.c_str());
  } else {
    // A moved copy takes its source's trends over: their list came with its storage, and the
    // source, deleted as moved away, leaves them.
    const bool moved = data->dwMode == F_OPEN_COPY && (data->dwFlags & F_OBJ_MOVING) != 0;
    qx::ComPtr<IStorage> stg = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
    init->Init(outer, container.get(), stg.get(), &data->objid, moved ? F_OPEN_NORMAL : data->dwMode, kTrendPrefix);
  }
  return S_OK;
}

HRESULT TDataContainerObject::ReleaseContainer() {
  // The trends of a moved source are its copy's now (kept in the object's own storage; those
  // kept in a data source's storage are named after the object and do not follow, and a link is
  // not copied but made anew at the new place).
  const CREATEDATA_tag* data = GetCreationData();
  const bool linked = data && (data->dwFlags & F_OBJ_LINKED) != 0;
  const bool handedOver = IsMovedAway() && !linked && !qx::isValidObjid(m_DataSource);
  auto* init = static_cast<IAgregateInit*>(Part(kSlotStorageInit));
  if (init && !handedOver) init->DeleteData();
  return TEventContainerObject::ReleaseContainer();
}

void TDataContainerObject::FinalRelease() {
  auto* init = static_cast<IAgregateInit*>(Part(kSlotStorageInit));
  SetPart(kSlotStorageInit, nullptr);
  SetPart(kSlotStorageTextProperty, nullptr);
  if (init) init->Detach();
  if (auto* storage = static_cast<IUnknown*>(Part(kSlotDataStorage))) {
    SetPart(kSlotDataStorage, nullptr);
    storage->Release();
  }
  TEventContainerObject::FinalRelease();
}

HRESULT TDataContainerObject::GetTextProperty(ITextEncoder* pEncoder) {
  HRESULT hr = TEventContainerObject::GetTextProperty(pEncoder);
  auto* text = static_cast<ILocalTextProperty*>(Part(kSlotStorageTextProperty));
  HRESULT hrStorage = text ? text->GetTextProperty(pEncoder) : S_OK;
  if (FAILED(hr)) return hr;
  return FAILED(hrStorage) ? hrStorage : S_OK;
}

HRESULT TDataContainerObject::SetTextProperty(ITextDecoder* pDecoder) {
  HRESULT hr = TEventContainerObject::SetTextProperty(pDecoder);
  auto* text = static_cast<ILocalTextProperty*>(Part(kSlotStorageTextProperty));
  HRESULT hrStorage = text ? text->SetTextProperty(pDecoder) : S_OK;
  if (FAILED(hr)) return hr;
  return FAILED(hrStorage) ? hrStorage : S_OK;
}

HRESULT TDataContainerObject::UpdateProp() { return TEventContainerObject::UpdateProp(); }
