// The collector object base: settings object and its stream, start-up by creation mode, the
// counted sink, the run count, new point data, machine events and the archive record test.
#include "collectorbase/collector.h"

#include "ZeltValueObjects/IMarshaledObject.h"
#include "qx/com.h"
#include "qxbasecf/trendstorage.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcollectors/collectors.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/qxdbobj.h"

using XCHECK::CHECK;

namespace {

// String ids of the default resource library: categories and codes of the checks.
constexpr DWORD kCatSql = 200, kInsertFailed = 202;
constexpr DWORD kCatContainer = 300, kOpenFailed = 303;
constexpr DWORD kCatCom = 500, kCreateFailed = 501, kQueryFailed = 502;
constexpr DWORD kCatObject = 600, kFunctionFailed = 601;
constexpr DWORD kStreamMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;  // 0x12
constexpr DWORD kReadRows = 6;                                          // rows of a trend read
// HasArchiveRecord turns this one failure into S_FALSE; any other failed result of the same call
// throws there.
constexpr HRESULT kNoTrendData = static_cast<HRESULT>(0x80040002u);

// Takes null and objects without IStructTemplate silently, so callers need not test the settings
// first.
void setNoFlags(IUnknown* settings) {
  qx::ComPtr<IStructTemplate> st;
  if (settings && SUCCEEDED(settings->QueryInterface(IID_IStructTemplate, st.put_void())) && st) st->SetChanged(0);
}

}  // namespace

TCollector::TCollector(Form form) : m_form(form) { m_PointTimes.reserve(16); }

TCollector::~TCollector() = default;

HRESULT TCollector::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // From the first step of FinalRelease on, every query fails, even one for IUnknown, so nobody
  // can take a new reference to an object that is being torn down.
  if (IsReleasing()) {
    *ppv = nullptr;
    return E_FAIL;
  }
  if (riid == IID_IDataStorage) {
    *ppv = static_cast<IDataStorage*>(this);
    NondelegatingAddRef();
    return S_OK;
  }
  // The pointer is null in the device form and until CreateRoutePoints has finished; the query
  // then falls through to the base like one for any other interface.
  if (riid == IID_ICollectorRoutePoints && m_pRoutePoints) return m_pRoutePoints->QueryInterface(riid, ppv);
  return TEventContainerObject::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TCollector::UpdateProp() {
  if (m_bModified) {
    // The change marks are cleared before Save, so the settings are already unmarked when they are
    // written to the stream.
    setNoFlags(m_pSettings.get());
    // Settings that could not be stored stay modified: the next update stores them again.
    const HRESULT hr = Save();
    // Returning here also skips the base's update, and m_bModified keeps its value for the next
    // call.
    if (FAILED(hr)) return hr;
    m_bModified = false;
  }
  return TEventContainerObject::UpdateProp();
}

HRESULT TCollector::InitObject(DWORD dwMode) {
  HRESULT hr = TEventContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  // The parent is read before any hook runs, so a failure here ends the start-up with no settings
  // object made and no stream touched.
  if (m_form == Form::kOnlineDevice) {
    qx::ComPtr<IObjectContainer> c;
    c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    if (!c) return E_FAIL;
    const OBJID self = GetCreationData()->objid;
    hr = c->GetParent(&self, &m_Parent);
    if (hr != S_OK) return hr;
    hr = c->GetObjectClass(&m_Parent, &m_ParentClass);
    if (hr != S_OK) return hr;
  }
  try {
    // BeforeInit has to come first: it is where the subclass names the settings class that
    // CreateDataObject then creates. The results of the hooks are not examined, so a hook that
    // must stop the start-up throws TXCheck.
    BeforeInit(dwMode);
    CreateDataObject();
    switch (dwMode) {
      // The subclass fills in its initial values before Save, so the first record in the stream
      // already holds them.
      case F_OPEN_CREATE:
        OnCreated();
        InitDataTemplate(m_pSettings.get());
        // An object whose settings could not be stored is not made: the container drops its record.
        if (const HRESULT saved = Save(); FAILED(saved)) return saved;
        break;
      // OnOpened runs after Load and therefore sees the stored settings, not the defaults.
      case F_OPEN_NORMAL:
        Load();
        OnOpened();
        break;
      // The copy's own stream is read first. The device form may then adapt the settings in
      // CopySettings and stores the result; the collector form writes nothing in this mode.
      case F_OPEN_COPY:
        Load();
        if (m_form == Form::kOnlineDevice) {
          CopySettings();
          if (const HRESULT saved = Save(); FAILED(saved)) return saved;
        }
        break;
      // With any other mode the settings object keeps its defaults and the stream is neither read
      // nor written.
      default:
        break;
    }
    // This stays inside the try block because CreateRoutePoints also reports failed checks by
    // throwing.
    if (m_form == Form::kCollector) return CreateRoutePoints();
  } catch (const XCHECK::TXCheck& x) {
    // A failed check is written to the event log and becomes the plain result of the start-up, so
    // no TXCheck gets past this method.
    x.WriteError(Evt(), 0);
    return x.hResult();
  }
  return S_OK;
}

HRESULT TCollector::CreateRoutePoints() {
  qx::ComPtr<IUnknown> inner;
  // The part is created with this object as its outer unknown. COM allows an aggregated object to
  // be created only with IID_IUnknown, and that inner pointer is the one handle that controls the
  // part's own lifetime.
  CHECK(CoCreateInstance(CLSID_CollectorRoutePoints, static_cast<IUnknownContainerObject*>(this), CLSCTX_SERVER,
                         IID_IUnknown, inner.put_void()),
        kCreateFailed, kCatCom, 0);
  // The part's interfaces count on this object: the reference taken by the query is given back
  // at once, the inner unknown keeps the part.
  IAgregateableObjectConfig* config = nullptr;
  CHECK(inner->QueryInterface(IID_IAgregateableObjectConfig, reinterpret_cast<void**>(&config)), kQueryFailed,
        kCatCom, 0);
  qx::ComPtr<IObjectContainer> c;
  c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  HRESULT hr = config->SetContainer(c.get());
  if (SUCCEEDED(hr)) hr = config->SetObject(static_cast<IUnknownContainerObject*>(this));
  // Released before the result is tested, so the failure path gives the reference back as well.
  config->Release();
  if (FAILED(hr)) return hr;
  // Stored last: a part that could not be configured is dropped with the local pointer and is
  // never offered by a query.
  m_pRoutePoints = std::move(inner);
  return S_OK;
}

HRESULT TCollector::RenameObject(LPCWSTR pszNewName) {
  return XCHECK::EVT_ERROR(TEventContainerObject::RenameObject(pszNewName), Evt(), kFunctionFailed, kCatObject, 0);
}

void TCollector::FinalRelease() {
  // Raised before anything is released, so that queries and Advise calls arriving from the steps
  // below are already refused.
  ++m_releasing;
  qx::ComPtr<IEventHandler> sink;
  {
    std::lock_guard lock(m_dataLock);
    sink = std::move(m_pSink);
  }
  // The sink is released outside the lock. Its Release can run foreign code, and a call from there
  // into a method that takes m_dataLock would deadlock, since std::mutex is not recursive.
  sink.reset();
  m_pRoutePoints.reset();
  m_pMarshal.reset();
  m_pSettings.reset();
  TEventContainerObject::FinalRelease();
}

HRESULT TCollector::GetTextProperty(ITextEncoder* pEncoder) {
  TEventContainerObject::GetTextProperty(pEncoder);
  return S_OK;
}

// A base part that could not be stored fails the import.
HRESULT TCollector::SetTextProperty(ITextDecoder* pDecoder) {
  const HRESULT hr = TEventContainerObject::SetTextProperty(pDecoder);
  // Success codes other than S_OK are folded into S_OK.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT TCollector::EvDataChanged(IUnknown*, DWORD, IUnknown*) { return S_OK; }
HRESULT TCollector::EvSourceTerminated(IUnknown*) { return S_OK; }

// There is one place for a sink, so a new one replaces the old. The cookie is not filled in, and
// Unadvise accepts any value.
HRESULT TCollector::Advise(IEventHandler* pSink, DWORD*) {
  if (IsReleasing()) return E_FAIL;
  qx::ComPtr<IEventHandler> old;
  {
    std::lock_guard lock(m_dataLock);
    old = std::move(m_pSink);
    m_pSink = qx::ComPtr<IEventHandler>(pSink);
  }
  return S_OK;  // the previous sink is released outside the lock
}

HRESULT TCollector::Unadvise(DWORD) {
  qx::ComPtr<IEventHandler> old;
  {
    std::lock_guard lock(m_dataLock);
    // The local pointer is declared before the lock's block, so the sink is released after the
    // lock is given up.
    old = std::move(m_pSink);
  }
  return S_OK;
}

qx::ComPtr<IEventHandler> TCollector::Sink() {
  std::lock_guard lock(m_dataLock);
  // The copy carries its own reference, so the sink stays alive for the caller even if another
  // thread calls Unadvise right afterwards.
  return m_pSink;
}

void TCollector::NotifyProgress(LONG nPercent) {
  qx::ComPtr<IEventHandler> sink = Sink();
  // The call is made without the lock, so the sink may call Advise or Unadvise from inside it. The
  // value -1 travels as 0xFFFFFFFF, and the sink gets -1 back by casting to LONG.
  if (sink) sink->EvDataChanged(static_cast<IUnknownContainerObject*>(this), static_cast<DWORD>(nPercent), nullptr);
}

// ---- settings ----

HRESULT TCollector::CreateDataObject() {
  // Without a named class both settings pointers stay null, and Load and Save shrink to
  // PrivateLoad and PrivateSave.
  if (!m_pSettingsClsid || !m_pSettingsIid) return S_FALSE;
  qx::ComPtr<IUnknown> settings;
  const HRESULT hr = CHECK(CoCreateInstance(*m_pSettingsClsid, nullptr, CLSCTX_SERVER, *m_pSettingsIid,
                                            settings.put_void()),
                           kCreateFailed, kCatCom, 0);
  qx::ComPtr<IMarshaledObject> marshal;
  CHECK(settings->QueryInterface(IID_IMarshaledObject, marshal.put_void()), kQueryFailed, kCatCom, 0);
  setNoFlags(settings.get());
  // Both members are set after the last check that can throw, so the settings and their stream
  // interface are present together or not at all.
  m_pSettings = std::move(settings);
  m_pMarshal = std::move(marshal);
  return hr;
}

HRESULT TCollector::StreamOf(qx::ComPtr<IStream>& stream) {
  qx::ComPtr<IStorage> storage;
  storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(GetStorageSelector()));
  if (!storage) return E_FAIL;
  // Opening comes first and creation is the fallback, so Load on an object without a stream makes
  // an empty one. The mode lacks STGM_CREATE, so the fallback does not replace a stream that
  // exists but could not be opened.
  if (SUCCEEDED(storage->OpenStream(kStreamName, nullptr, kStreamMode, 0, stream.put()))) return S_OK;
  return storage->CreateStream(kStreamName, kStreamMode, 0, 0, stream.put());
}

HRESULT TCollector::Load() {
  if (!m_pMarshal) return PrivateLoad();
  qx::ComPtr<IStream> stream;
  const HRESULT hr = StreamOf(stream);
  if (FAILED(hr)) return hr;
  m_pMarshal->ReadStream(stream.get());  // an empty or unreadable stream leaves the defaults
  return PrivateLoad();
}

HRESULT TCollector::Save() {
  if (!m_pMarshal) return PrivateSave();
  // A link (a machine model's device installed in a machine) shares its source's settings, which
  // only the source writes; the link keeps its own part.
  const CREATEDATA_tag* created = GetCreationData();
  if (created && (created->dwFlags & F_OBJ_LINKED)) return PrivateSave();
  qx::ComPtr<IStream> stream;
  HRESULT hr = StreamOf(stream);
  if (FAILED(hr)) return hr;
  hr = m_pMarshal->WriteStream(stream.get());
  if (FAILED(hr)) return hr;
  // A shorter record leaves no tail of the previous one.
  ULARGE_INTEGER end{};
  // The stream was just opened and starts at position 0, so the position after writing is the
  // length of the new record. If 120 bytes are written over an old record of 200, the seek yields
  // 120 and SetSize cuts off the last 80.
  if (SUCCEEDED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end))) stream->SetSize(end);
  return PrivateSave();
}

HRESULT TCollector::GetTrend(REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return E_NOTIMPL;
}

HRESULT TCollector::PutData(IUnknown*, DWORD) { return E_NOTIMPL; }

HRESULT TCollector::GetDataTemplate(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!m_pMarshal) return E_FAIL;
  // The caller gets a copy; edits to it take effect when it is handed back through
  // SetDataTemplate.
  return m_pMarshal->Clone(riid, ppv);
}

HRESULT TCollector::SetDataTemplate(IUnknown* pTemplate) {
  if (!m_pSettingsIid) return S_FALSE;
  if (!pTemplate) return E_POINTER;
  if (!m_pMarshal) return E_FAIL;
  qx::ComPtr<IUnknown> given;
  // The interface is asked for before Assign, so a template of another class is refused while the
  // current settings are still untouched.
  HRESULT hr = pTemplate->QueryInterface(*m_pSettingsIid, given.put_void());
  if (FAILED(hr)) return hr;
  hr = m_pMarshal->Assign(given.get());
  if (FAILED(hr)) return hr;
  // Set before UpdateProp, which saves only when it is set. If the save fails, the new values stay
  // in memory and the flag stays up.
  m_bModified = true;
  hr = UpdateProp();
  return FAILED(hr) ? hr : S_OK;
}

// ---- run count ----

HRESULT TCollector::Start() {
  std::lock_guard lock(m_runLock);
  ++m_nRunCount;
  return S_OK;
}

HRESULT TCollector::IsRunning() { return m_nRunCount.load() > 0 ? S_OK : S_FALSE; }

HRESULT TCollector::Stop() {
  std::lock_guard lock(m_runLock);
  // Test and decrement happen under the lock. Otherwise two calls could both see a count of 1 and
  // take it to -1, and the next Start would then not count as running.
  if (m_nRunCount.load() > 0) --m_nRunCount;
  return S_OK;
}

// ---- new point data ----

void TCollector::AddPointTime(const OBJID& point, LONGLONG time) {
  std::lock_guard lock(m_dataLock);
  m_PointTimes.push_back({point, time});
}

std::vector<PointTime> TCollector::TakePointTimes() {
  std::lock_guard lock(m_dataLock);
  std::vector<PointTime> out;
  // The swap hands each entry out once and keeps the lock short; times added later go into the
  // next batch.
  out.swap(m_PointTimes);
  m_PointTimes.reserve(16);
  return out;
}

// ---- machine events ----

HRESULT TCollector::EnsureMachineEvent(const OBJID& machine) {
  // m_EventMachines and m_EventRecords run in parallel: the same index belongs to the same
  // machine, so both are always extended and cleared together.
  for (const OBJID& m : m_EventMachines)
    if (m == machine) return S_FALSE;
  m_nEventGroup = 8;
  m_nEventEnum = 3;
  qx::ComPtr<IDBMachineEvent> event;
  CHECK(CoCreateInstance(CLSID_DBMachineEvent, nullptr, CLSCTX_SERVER, IID_IDBMachineEvent, event.put_void()),
        kCreateFailed, kCatCom, 0);
  qx::ComPtr<IDBConnectableObject> connectable;
  CHECK(event->QueryInterface(IID_IDBConnectableObject, connectable.put_void()), kQueryFailed, kCatCom, 0);
  qx::ComPtr<IUnknown> archive;
  // The archive source is optional: if it cannot be found, the event is still inserted without it.
  if (SUCCEEDED(QueryGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void())) && archive)
    connectable->SetSource(archive.get());
  qx::ComPtr<IObjectContainer> c;
  c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) XCHECK::_THROW_TXCheck(E_FAIL, kOpenFailed, kCatContainer, 0);
  qx::ComPtr<IDataStorage> storage;
  CHECK(c->OpenObject(&machine, nullptr, IID_IDataStorage, storage.put_void(), 0), kOpenFailed, kCatContainer, 0);
  qx::ComPtr<IMachineTemplate> tmpl;
  CHECK(storage->GetDataTemplate(IID_IMachineTemplate, tmpl.put_void()), kFunctionFailed, kCatObject, 0);
  // The row refers to the machine by the id in its template, not by its OBJID, which is why the
  // machine object is opened first.
  event->SetEventMachine(tmpl->GetId());
  LONG id = 0;
  // Time, comment and agent are used as the subclass left them, so they must be set before this
  // call.
  CHECK(event->InsertEvent(m_EventTime, m_EventComment.c_str(), m_nEventGroup, m_nEventEnum, m_nEventAgent, &id),
        kInsertFailed, kCatSql, 0);
  // The machine is noted only after the insert succeeded. A failed insert throws before this line,
  // and a later call for the same machine tries again.
  m_EventMachines.push_back(machine);
  INSP_INFO_tag rec;
  rec.time = m_EventTime;
  rec.eventId = id;
  m_EventRecords.push_back(rec);
  return S_OK;
}

HRESULT TCollector::FindMachineEvent(const OBJID& machine, INSP_INFO_tag* pRecord) {
  for (size_t i = 0; i < m_EventMachines.size(); ++i) {
    if (m_EventMachines[i] == machine) {
      // The record pointer may be null when only the presence matters; if the machine is not
      // found, the record is left as it was.
      if (pRecord) *pRecord = m_EventRecords[i];
      return S_OK;
    }
  }
  return S_FALSE;
}

void TCollector::ClearMachineEvents() {
  m_EventMachines.clear();
  m_EventRecords.clear();
}

HRESULT TCollector::HasArchiveRecord(IUnknown* pObject, LONGLONG time, ITimeTrendFilter* pFilter) {
  if (!pObject) XCHECK::_THROW_TXCheck(E_POINTER, kQueryFailed, kCatCom, 0);
  qx::ComPtr<ITrendStorage> trends;
  CHECK(pObject->QueryInterface(IID_ITrendStorage, trends.put_void()), kQueryFailed, kCatCom, 0);
  // A filter handed in is reused, and its begin and end are overwritten below.
  qx::ComPtr<ITimeTrendFilter> filter(pFilter);
  if (!filter)
    CHECK(CoCreateInstance(CLSID_TimeTrendFilter, nullptr, CLSCTX_SERVER, IID_ITimeTrendFilter, filter.put_void()),
          kCreateFailed, kCatCom, 0);
  // The 64-bit time is passed as two halves: 0x01DC000000000000 gives lo 0 and hi 0x01DC0000.
  // Begin and end get the same value, so the filter covers a single instant.
  const auto lo = static_cast<DWORD>(static_cast<ULONGLONG>(time) & 0xFFFFFFFFu);
  const auto hi = static_cast<DWORD>(static_cast<ULONGLONG>(time) >> 32);
  CHECK(filter->SetBeginTime(lo, hi), kFunctionFailed, kCatContainer, 0);
  CHECK(filter->SetEndTime(lo, hi), kFunctionFailed, kCatContainer, 0);
  qx::ComPtr<ITrendDataIterator> it;
  const HRESULT hr = trends->OpenTrend(u"ARCH", filter.get(), kReadRows, IID_ITrendDataIterator, it.put_void());
  // Tested before CHECK, which would otherwise throw for a trend that is merely empty.
  if (hr == kNoTrendData) return S_FALSE;
  CHECK(hr, kFunctionFailed, kCatContainer, 0);
  qx::ComPtr<IObjectArray> rows;
  // The row itself is discarded; the result of Next is the answer.
  return it->Next(1, IID_IObjectArray, rows.put_void());
}
