// TTrendStorage: the core storage aggregated with the container object as its outer unknown,
// plus the archive database objects and the event-log helper; and the class-table entries.
#include "trendstorage.h"

#include <utility>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qxbasecf/trendclasses.h"
#include "qxfw/conthelper.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

// ---- TTrendStorageEventLog ----

void TTrendStorageEventLog::Init(IUnknown* pOwner, IUnknown* pContainer, const OBJID* pObject) {
  // Dropping the previous log and owner also clears m_asked, so a storage bound again asks its new
  // owner for a log instead of keeping the old answer.
  Release();
  qx::ComPtr<IUnknownContainerObject> object;
  if (pOwner &&
      SUCCEEDED(pOwner->QueryInterface(IID_IUnknownContainerObject, reinterpret_cast<void**>(object.put())))) {
    std::lock_guard lk(m_lock);
    m_pOwner = object.get();
  }
  qx::ComPtr<IObjectContainer> container;
  if (pContainer && pObject &&
      SUCCEEDED(pContainer->QueryInterface(IID_IObjectContainer, reinterpret_cast<void**>(container.put())))) {
    WSTRING_tag path{};
    if (SUCCEEDED(container->GetPathToSubParent(pObject, nullptr, nullptr, &path)) && path.pszText)
      m_source = path.pszText;
    // Runs on the failure path as well: path starts zeroed, and CoTaskMemFree ignores null.
    CoTaskMemFree(path.pszText);
  }
}

void TTrendStorageEventLog::BeginCall() { SetErrorInfo(0, nullptr); }

void TTrendStorageEventLog::Release() {
  IWriteEventLog* log = nullptr;
  {
    std::lock_guard lk(m_lock);
    // The pointer is taken out under the lock and released after it, because m_lock is not
    // recursive and the log's final release may run foreign code.
    std::swap(log, m_pLog);
    m_pOwner = nullptr;
    m_asked = false;
  }
  if (log) log->Release();
}

IWriteEventLog* TTrendStorageEventLog::Writer() {
  std::lock_guard lk(m_lock);
  if (!m_asked && m_pOwner) {
    // Set before the query, so a failed lookup is remembered too. The owner is not asked again
    // until Release resets the flag.
    m_asked = true;
    IWriteEventLog* log = nullptr;
    if (SUCCEEDED(m_pOwner->QueryObject(CLSID_EventLog, IID_IWriteEventLog, reinterpret_cast<void**>(&log))))
      m_pLog = log;
  }
  // The caller gets a reference of its own, so a Release on another thread may drop m_pLog while
  // the caller is still writing.
  if (m_pLog) m_pLog->AddRef();
  return m_pLog;
}

void TTrendStorageEventLog::WriteError(HRESULT hr, DWORD dwEventCode) {
  std::u16string text;
  qx::ComPtr<IErrorInfo> error;
  // With no error object on the thread GetErrorInfo answers S_FALSE, which SUCCEEDED would accept,
  // hence the comparison with S_OK. The log text then stays empty.
  if (GetErrorInfo(0, error.put()) == S_OK && error) {
    BSTR description = nullptr;
    if (SUCCEEDED(error->GetDescription(&description)) && description) text = description;
    SysFreeString(description);
  }
  // attach takes over the reference that Writer counted; counting here once more would leak the
  // log.
  auto log = qx::ComPtr<IWriteEventLog>::attach(Writer());
  // Reading took the error object from the thread (and finding the log may have set another):
  // it goes back for the caller, who gets the failure next.
  SetErrorInfo(0, error.get());
  if (!log) return;
  log->Write(1024, dwEventCode, 200, text.c_str(), m_source.c_str(), 0, hr, 0, 0);
}

// ---- TTrendStorage ----

TTrendStorage::TTrendStorage(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) {}

// ReleaseArchive leaves null pointers behind, so running it again after FinalRelease does nothing.
TTrendStorage::~TTrendStorage() { ReleaseArchive(); }

HRESULT TTrendStorage::Init() {
  HRESULT hr = TUnknown::Init();
  if (FAILED(hr)) return hr;
  // The core answers for the same controlling unknown as this object, so its interfaces, handed
  // out by the container object, are the container object's.
  TUnknown* inner = nullptr;
  hr = CreateFrameworkObject<TTrendStorageBase>(m_pUnkOuter, &inner);
  if (FAILED(hr)) return hr;
  // Until m_pInner is set, this method alone owns the core, so a failed Init has to release it
  // here.
  hr = inner->Init();
  if (FAILED(hr)) {
    inner->NondelegatingRelease();
    return hr;
  }
  // Stored before the queries, so that FinalRelease can free the core even when this method ends
  // with E_NOINTERFACE.
  m_pInner = inner;
  // Each query counts a reference on the controlling unknown; it is given back at once.
  if (SUCCEEDED(inner->NondelegatingQueryInterface(IID_ITrendWriteData, reinterpret_cast<void**>(&m_pInnerWrite))))
    m_pInnerWrite->Release();
  if (SUCCEEDED(inner->NondelegatingQueryInterface(IID_ITrendConfig, reinterpret_cast<void**>(&m_pInnerConfig))))
    m_pInnerConfig->Release();
  if (SUCCEEDED(inner->NondelegatingQueryInterface(IID_IAgregateInit, reinterpret_cast<void**>(&m_pInnerInit))))
    m_pInnerInit->Release();
  ITrendArchiveConfig* archiveConfig = nullptr;
  if (SUCCEEDED(inner->NondelegatingQueryInterface(IID_ITrendArchiveConfig, reinterpret_cast<void**>(&archiveConfig)))) {
    // Gives the core its way back to the archive methods of this object. The core keeps the
    // pointer uncounted, as a counted one would form a cycle. A core without this interface is
    // accepted, unlike one lacking the three interfaces checked below.
    archiveConfig->SetArchive(static_cast<ITrendArchive*>(this));
    archiveConfig->Release();
  }
  if (!m_pInnerWrite || !m_pInnerConfig || !m_pInnerInit) return E_NOINTERFACE;
  return S_OK;
}

void TTrendStorage::FinalRelease() {
  // These three point into the core without a reference, so they are cleared before the core is
  // released.
  m_pInnerWrite = nullptr;
  m_pInnerConfig = nullptr;
  m_pInnerInit = nullptr;
  if (m_pInner) {
    m_pInner->NondelegatingRelease();
    m_pInner = nullptr;
  }
  ReleaseArchive();
  m_log.Release();
  TUnknown::FinalRelease();
}

// IAgregateInit exists on the core as well, but is answered by this object: Init and Detach must
// pass here first to keep the owner, the archive and the log in step, and are then forwarded to
// the core.
HRESULT TTrendStorage::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_ITrendStorageConfig) return ReturnInterface(static_cast<ITrendStorageConfig*>(this), ppv);
  if (riid == IID_IAgregateInit) return ReturnInterface(static_cast<IAgregateInit*>(this), ppv);
  if (riid == IID_ITrendArchive) return ReturnInterface(static_cast<ITrendArchive*>(this), ppv);
  if (riid == IID_ILocalTextProperty || riid == IID_ITrendConfig || riid == IID_ITrendStorage ||
      riid == IID_ITrendWriteData) {
    // The core hands out its own interface, whose reference counts on the shared controlling
    // unknown. Before Init and after FinalRelease there is no core to ask.
    if (m_pInner) return m_pInner->NondelegatingQueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  return TUnknown::NondelegatingQueryInterface(riid, ppv);
}

void TTrendStorage::ReleaseArchive() {
  // Callers must not hold m_archiveLock, which is not recursive. A record call that has already
  // copied a pointer under the lock keeps its object until it finishes.
  std::lock_guard lock(m_archiveLock);
  if (m_pValueAccess) m_pValueAccess->Release();
  if (m_pPointEvent) m_pPointEvent->Release();
  if (m_pEventLink) m_pEventLink->Release();
  m_pValueAccess = nullptr;
  m_pPointEvent = nullptr;
  m_pEventLink = nullptr;
}

// ---- ITrendStorageConfig ----

namespace {

// Binds a database object to the opened archive. An object that lacks IDBConnectableObject fails
// with the error of its QueryInterface.
HRESULT Connect(IUnknown* object, IUnknown* source) {
  qx::ComPtr<IDBConnectableObject> connectable;
  HRESULT hr = object->QueryInterface(IID_IDBConnectableObject, reinterpret_cast<void**>(connectable.put()));
  return FAILED(hr) ? hr : connectable->SetSource(source);
}

}  // namespace

// Builds the archive objects anew; the first failure ends the configuration and is returned,
// and the storage then has no archive.
HRESULT TTrendStorage::ConfigureArchive(REFCLSID clsidValue, DWORD a, DWORD b, DWORD c, DWORD d) {
  // The old objects go before anything new is tried. While the new ones are being built, record
  // calls find no archive and fail with E_FAIL.
  ReleaseArchive();
  // The container is known between Init and Detach, so the archive has to be configured within
  // that span.
  if (!m_pContainer) return E_UNEXPECTED;
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = m_pContainer->QueryInterface(IID_IObjectContainerGlobals, reinterpret_cast<void**>(globals.put()));
  if (FAILED(hr)) return hr;
  qx::ComPtr<IUnknown> archiveDb;
  hr = globals->OpenGlobalObject(CLSID_Archive, IID_IUnknown, reinterpret_cast<void**>(archiveDb.put()));
  if (FAILED(hr)) return hr;

  qx::ComPtr<IDBDataValue> value;
  hr = CoCreateInstance(clsidValue, nullptr, CLSCTX_SERVER, IID_IDBDataValue, reinterpret_cast<void**>(value.put()));
  // Each step runs only if the one before succeeded, so hr holds the first failure. The smart
  // pointers then release whatever was already created.
  if (SUCCEEDED(hr)) hr = Connect(value.get(), archiveDb.get());
  if (SUCCEEDED(hr)) hr = value->SetSettingId(static_cast<LONG>(a));
  if (FAILED(hr)) return hr;

  qx::ComPtr<IDBPointEvent> pointEvent;
  hr = CoCreateInstance(CLSID_DBPointEvent, nullptr, CLSCTX_SERVER, IID_IDBPointEvent,
                        reinterpret_cast<void**>(pointEvent.put()));
  if (SUCCEEDED(hr)) hr = Connect(pointEvent.get(), archiveDb.get());
  // The point event and the value object must carry the same b, c and d. With a=5, b=7, c=2, d=1
  // the event gets (7, 2, 1), and the value gets setting 5, point setting 7, machine 2 and
  // submachine 1.
  if (SUCCEEDED(hr)) hr = pointEvent->SetEventPoint(static_cast<LONG>(b), static_cast<LONG>(c), static_cast<LONG>(d));
  if (SUCCEEDED(hr)) hr = value->SetPointSettingId(static_cast<LONG>(b));
  if (SUCCEEDED(hr)) hr = value->SetMachineId(static_cast<LONG>(c));
  if (SUCCEEDED(hr)) hr = value->SetSubMachineId(static_cast<LONG>(d));
  if (FAILED(hr)) return hr;

  qx::ComPtr<IDBEventLink> eventLink;
  hr = CoCreateInstance(CLSID_DBEventLink, nullptr, CLSCTX_SERVER, IID_IDBEventLink,
                        reinterpret_cast<void**>(eventLink.put()));
  if (SUCCEEDED(hr)) hr = Connect(eventLink.get(), archiveDb.get());
  if (FAILED(hr)) return hr;

  // A configuration that finished meanwhile on another thread is replaced, not leaked; its
  // objects are released outside the lock.
  IDBDataValue* oldValue = value.detach();
  IDBPointEvent* oldPointEvent = pointEvent.detach();
  IDBEventLink* oldEventLink = eventLink.detach();
  {
    std::lock_guard lock(m_archiveLock);
    // After the swaps the old* variables hold what the fields held before. That is normally null,
    // because ReleaseArchive ran at the start.
    std::swap(m_pValueAccess, oldValue);
    std::swap(m_pPointEvent, oldPointEvent);
    std::swap(m_pEventLink, oldEventLink);
  }
  if (oldValue) oldValue->Release();
  if (oldPointEvent) oldPointEvent->Release();
  if (oldEventLink) oldEventLink->Release();
  return hr;
}

HRESULT TTrendStorage::SetObjectId(const OBJID* pObject) {
  // Null resets the id to INVALID_OBJID. The IAgregateInit Init does not set m_objid from its own
  // pObject, so the id comes from this call alone.
  m_objid = pObject ? *pObject : INVALID_OBJID;
  return S_OK;
}

HRESULT TTrendStorage::SetDataPrototype(IUnknown* pPrototype) {
  return m_pInnerConfig ? m_pInnerConfig->SetDataPrototype(pPrototype) : E_UNEXPECTED;
}

// ---- IAgregateInit ----

HRESULT TTrendStorage::Init(IUnknown* pOwner, IUnknown* pContainer, IStorage* pStorage, const OBJID* pObject,
                            DWORD dwMode, LPCWSTR pszStream) {
  // Both pointers are kept without a reference, so Detach must be called before the owner or the
  // container goes away.
  m_pOwner = pOwner;
  m_pContainer = pContainer;
  m_log.Init(pOwner, pContainer, pObject);
  if (!m_pInnerInit) return E_UNEXPECTED;
  return m_pInnerInit->Init(pOwner, pContainer, pStorage, pObject, dwMode, pszStream);
}

HRESULT TTrendStorage::Detach() {
  // Cleared first, so that ConfigureArchive and MarkDataDefined answer E_UNEXPECTED from here on.
  // The log is released as well, since it holds an uncounted pointer to the owner.
  m_pOwner = nullptr;
  m_pContainer = nullptr;
  ReleaseArchive();
  m_log.Release();
  return m_pInnerInit ? m_pInnerInit->Detach() : S_OK;
}

// Forwards to the core only; records already in the archive database are not touched here.
HRESULT TTrendStorage::DeleteData() { return m_pInnerInit ? m_pInnerInit->DeleteData() : S_OK; }

// ---- ITrendArchive ----

namespace {

// The record text: the description of the data object's comment part, when it has one.
std::u16string CommentOf(IUnknown* pData) {
  qx::ComPtr<IIntEnum> comment;
  // Data without a comment part, or with a null description, gives an empty string, so the archive
  // calls receive a valid pointer in either case.
  if (FAILED(pData->QueryInterface(IID_IDbComment, reinterpret_cast<void**>(comment.put()))) || !comment) return {};
  LPWSTR text = comment->GetDescription();
  return text ? std::u16string(text) : std::u16string();
}

}  // namespace

HRESULT TTrendStorage::MarkDataDefined() {
  return qx::trendstg::markDataDefined(m_pOwner, m_pContainer);
}

// Makes sure the data object carries a point event id, in value3, before its value is archived.
// The new id is stored in the data object itself, where AppendRecord reads it.
HRESULT TTrendStorage::EnsureEvent(LPCWSTR, IUnknown* pData) {
  if (!pData) return E_POINTER;
  qx::ComPtr<IDataAttr> attrPart;
  if (FAILED(pData->QueryInterface(IID_IDataAttr, reinterpret_cast<void**>(attrPart.put())))) return E_NOINTERFACE;
  DATAATTR_tag attr = qx::defaultDataAttr();
  HRESULT hr = attrPart->GetAttr(&attr);
  if (FAILED(hr)) return hr;
  // -1 means no event yet. Another value is an event inserted earlier, so calling this twice for
  // the same data creates one event.
  if (attr.value3 != -1) return S_OK;
  qx::ComPtr<IDBPointEvent> pointEvent;
  {
    std::lock_guard lock(m_archiveLock);
    // Only the pointer is copied under the lock; the database call runs outside it, so a slow
    // insert does not block ConfigureArchive or Detach.
    pointEvent = m_pPointEvent;
  }
  LONG id = -1;
  // Joins the two FILETIME halves: high 0x01D00000 and low 0x80000000 give 0x01D0000080000000. The
  // high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  LONGLONG time = static_cast<LONGLONG>((static_cast<uint64_t>(attr.time.dwHighDateTime) << 32) |
                                        attr.time.dwLowDateTime);
  m_log.BeginCall();
  hr = pointEvent ? pointEvent->InsertEvent(time, -1, 0, nullptr, &id) : E_FAIL;
  if (FAILED(hr)) {
    m_log.WriteError(hr, qx::trendstg::kEventArchiveWrite);
    return hr;
  }
  // The attributes read above go back with value3 alone changed.
  attr.value3 = id;
  attrPart->SetAttr(&attr);
  return hr;
}

// Archive failures are written to the event log and returned to the writer.
HRESULT TTrendStorage::AppendRecord(LPCWSTR pszName, IUnknown* pData) {
  if (!pData) return E_POINTER;
  HRESULT failure = S_OK;
  HRESULT hr = EnsureEvent(pszName, pData);
  // A failed event does not stop the record: the value is still written, and this first failure is
  // kept for the return.
  if (FAILED(hr)) failure = hr;
  qx::ComPtr<IDataAttr> attrPart;
  if (FAILED(pData->QueryInterface(IID_IDataAttr, reinterpret_cast<void**>(attrPart.put())))) return E_NOINTERFACE;
  DATAATTR_tag attr = qx::defaultDataAttr();
  // Must be read after EnsureEvent, which may just have stored a new event id in value3.
  hr = attrPart->GetAttr(&attr);
  if (FAILED(hr)) return hr;
  std::u16string text = CommentOf(pData);
  qx::ComPtr<IDBDataValue> value;
  {
    std::lock_guard lock(m_archiveLock);
    value = m_pValueAccess;
  }
  // Comes after the calls on the data object, which may leave error information of their own. If
  // there is no archive, the entry is therefore logged with an empty text, not with a stale one.
  m_log.BeginCall();
  if (!value) {
    hr = E_FAIL;
  } else if (attr.value2 != -1) {
    // value2 is the id of the archived value, so data that was archived before is updated in
    // place. With value2 = 57 record 57 is rewritten; with -1 a new one is inserted and its id
    // stored in value2.
    hr = value->Update(pData, 0, attr.value2, text.c_str());
  } else {
    LONG id = -1;
    hr = value->Insert(attr.value3, pData, text.c_str(), &id);
    if (SUCCEEDED(hr)) {
      attr.value2 = id;
      attrPart->SetAttr(&attr);
    }
  }
  if (FAILED(hr)) {
    m_log.WriteError(hr, qx::trendstg::kEventArchiveWrite);
    // The first failure wins. If both the event and the value fail, each is logged but the event's
    // code is returned.
    if (SUCCEEDED(failure)) failure = hr;
  }
  // Runs after an archive failure too, as the data was measured all the same. Its own result is
  // returned only when the archive steps succeeded.
  hr = MarkDataDefined();
  return FAILED(failure) ? failure : hr;
}

HRESULT TTrendStorage::UpdateRecord(LPCWSTR, IUnknown* pData) {
  if (!pData) return E_POINTER;
  qx::ComPtr<IDataAttr> attrPart;
  if (FAILED(pData->QueryInterface(IID_IDataAttr, reinterpret_cast<void**>(attrPart.put())))) return E_NOINTERFACE;
  DATAATTR_tag attr = qx::defaultDataAttr();
  HRESULT hr = attrPart->GetAttr(&attr);
  if (FAILED(hr)) return hr;
  std::u16string text = CommentOf(pData);
  // Data that was never archived has nothing to update. S_FALSE tells the caller so without
  // counting as a failure, and nothing is logged.
  if (attr.value2 == -1) return S_FALSE;
  qx::ComPtr<IDBDataValue> value;
  {
    std::lock_guard lock(m_archiveLock);
    value = m_pValueAccess;
  }
  m_log.BeginCall();
  hr = value ? value->Update(pData, 0, attr.value2, text.c_str()) : E_FAIL;
  if (FAILED(hr)) {
    m_log.WriteError(hr, qx::trendstg::kEventArchiveWrite);
    return hr;
  }
  return S_OK;
}

HRESULT TTrendStorage::OpenArchive(LPCWSTR, IUnknown* pFilter, DWORD dwKind, REFIID riid, void** ppv) {
  // Cleared first, so the early return below leaves the caller with null.
  if (ppv) *ppv = nullptr;
  qx::ComPtr<IDBDataValue> value;
  {
    std::lock_guard lock(m_archiveLock);
    value = m_pValueAccess;
  }
  // Reading without a configured archive fails without a log entry, whereas the write methods log
  // that case.
  if (!value) return E_FAIL;
  m_log.BeginCall();
  HRESULT hr = value->OpenIterator(pFilter, static_cast<LONG>(dwKind), riid, ppv);
  if (FAILED(hr)) m_log.WriteError(hr, qx::trendstg::kEventArchiveRead);
  return hr;
}

// ---- class table ----

const tagFactoryData g_trendStorageClassEntries[] = {
    {&CLSID_TrendStorageBase, CreateFrameworkObject<TTrendStorageBase>, u"TrendStorageBase", nullptr, u"Both",
     {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_TrendStorage, CreateFrameworkObject<TTrendStorage>, u"TrendStorage", nullptr, u"Both", {0, 0}, nullptr,
     nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_TrendStorageCalc, CreateFrameworkObject<TTrendStorageCalc>, u"TrendStorageCalc", nullptr, u"Both",
     {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_TrendStorageRegion, CreateFrameworkObject<TTrendStorageRegion>, u"TrendStorageRegion", nullptr, u"Both",
     {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};
// Computed from the array, at present 4, so a new row is counted without a second edit.
const size_t g_trendStorageClassEntryCount = sizeof g_trendStorageClassEntries / sizeof g_trendStorageClassEntries[0];
