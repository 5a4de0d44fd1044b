// The event-log part of a container object: routes, their resolution, the helpers and the text
// form of the configuration.
#include <atomic>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "parts.h"
#include "qx/text.h"
#include "qxbasecf/evtlog.h"
#include "qxbasecf/libhelpers.h"
#include "qxfw/registry.h"
#include "qxfw/strings.h"
#include "qxutilcls/textcoder.h"

namespace {

// 0x80040002: the name has no route, or the route cannot be resolved now.
constexpr HRESULT kNoRoute = static_cast<HRESULT>(0x80040002u);
// OpenStream passes this mode both to open and to create. Structured storage demands
// STGM_SHARE_EXCLUSIVE for streams, so a second open fails while one is held; Load and Store
// therefore let go of their stream when they return.
constexpr DWORD kStreamMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr char16_t kStreamName[] = u"ELS";
constexpr char16_t kDefaultName[] = u"<default>";
constexpr char16_t kChildText[] = u"<child>";

// Atomic because the setter takes no part's lock. Query reads it when it weighs a past failure, so
// a new value also applies to routes that are already waiting.
std::atomic<DWORD> g_retryDelayMs{30000};

}  // namespace

void SetEventLogRetryDelay(DWORD dwMilliseconds) { g_retryDelayMs = dwMilliseconds; }
DWORD GetEventLogRetryDelay() { return g_retryDelayMs.load(); }

namespace qxbasecf {

// Null gives 0. Both overloads must give the same key for the same name, since the index is built
// from wide names and a caller may look up with a narrow one; the wide form is hashed as UTF-8 for
// that reason.
DWORD EventLogKey(const char* name) { return name ? tovik_win32::Crc32Str(name) : 0; }
DWORD EventLogKey(const char16_t* name) {
  // The unnamed route has the fixed key 0, without a checksum.
  if (!name || !*name) return 0;
  std::string utf8 = qx::toUtf8(name);
  return tovik_win32::Crc32Str(utf8.c_str());
}

// ---- helpers ----

HRESULT TEventLogHelper::Info(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, DWORD v2, DWORD v3) {
  // Information events take no flag byte from the caller, so 0 stands in its place.
  return Write(F_EVT_INFO | F_EVT_GROUP2, msg, hr, cat, text, v1, 0, v2, v3);
}
HRESULT TEventLogHelper::InfoG1(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, DWORD v2, DWORD v3) {
  return Write(F_EVT_INFO | F_EVT_GROUP1, msg, hr, cat, text, v1, 0, v2, v3);
}
HRESULT TEventLogHelper::Warning(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, BYTE f, DWORD v2,
                                 DWORD v3) {
  return Write(F_EVT_WARNING | F_EVT_GROUP2, msg, hr, cat, text, v1, f, v2, v3);
}
HRESULT TEventLogHelper::WarningG1(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, BYTE f, DWORD v2,
                                   DWORD v3) {
  return Write(F_EVT_WARNING | F_EVT_GROUP1, msg, hr, cat, text, v1, f, v2, v3);
}
HRESULT TEventLogHelper::Error(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, BYTE f, DWORD v2,
                               DWORD v3) {
  return Write(F_EVT_ERROR | F_EVT_GROUP2, msg, hr, cat, text, v1, f, v2, v3);
}
HRESULT TEventLogHelper::ErrorG1(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, BYTE f, DWORD v2,
                                 DWORD v3) {
  return Write(F_EVT_ERROR | F_EVT_GROUP1, msg, hr, cat, text, v1, f, v2, v3);
}
HRESULT TEventLogHelper::Other(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, BYTE f, DWORD v2,
                               DWORD v3) {
  return Write(F_EVT_OTHER | F_EVT_GROUP2, msg, hr, cat, text, v1, f, v2, v3);
}
HRESULT TEventLogHelper::OtherG1(DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD v1, BYTE f, DWORD v2,
                                 DWORD v3) {
  return Write(F_EVT_OTHER | F_EVT_GROUP1, msg, hr, cat, text, v1, f, v2, v3);
}

// The log's record has texts where the helper has its first and third values: those stay
// unwritten.
HRESULT TEventLogHelper::Write(DWORD type, DWORD msg, HRESULT hr, DWORD cat, LPCWSTR text, DWORD, BYTE, DWORD v2,
                               DWORD) {
  qx::ComPtr<IWriteEventLog> writer;
  // The caller's own hr comes back whether or not the event was written, so a failing method can
  // log and return in one statement. A missing route or log never replaces the error being
  // reported.
  if (FAILED(m_log->Query(m_key, IID_IWriteEventLog, writer.put_void())) || !writer) return hr;
  std::u16string path = m_log->Path();
  // Called outside the part's lock: the log may be another container object.
  HRESULT wr = writer->Write(type, msg, cat, text, path.c_str(), nullptr, hr, v2, nullptr);
  // A writer that fails is taken out of the cache but its route is not marked as failed, so the
  // next event resolves the route at once, without the retry delay. The event at hand is not
  // written again.
  if (FAILED(wr)) m_log->DropWriter(m_key, writer.get());
  return hr;
}

// ---- the part ----

TIntEventLog::~TIntEventLog() {
  std::lock_guard lk(m_lock);
  m_index.clear();
  m_helpers.clear();
  m_config.reset();
}

// Gives the caller a counted stream. When it has to create one, the stream is empty, which Load
// recognises by its size of 0.
HRESULT TIntEventLog::OpenStream(IStream** ppStream) {
  qx::ComPtr<IStorage> storage = qx::ComPtr<IStorage>::attach(m_owner->GetObjectStorage(F_STORAGE_SHARED));
  if (!storage) return E_UNEXPECTED;
  HRESULT hr = storage->OpenStream(kStreamName, nullptr, kStreamMode, 0, ppStream);
  if (FAILED(hr)) hr = storage->CreateStream(kStreamName, kStreamMode | STGM_CREATE, 0, 0, ppStream);
  return hr;
}

// The caller holds m_lock. Success is judged by m_config, not by the result: callers go on with an
// empty configuration after a failed read and give up only when the array itself could not be
// made.
HRESULT TIntEventLog::Load() {
  if (m_config) return S_OK;  // loaded, or a failed read left it empty: not read again
  qx::ComPtr<IObjectArray> config;
  HRESULT hr = CoCreateInstance(CLSID_ObjectArray, nullptr, CLSCTX_SERVER, IID_IObjectArray, config.put_void());
  if (FAILED(hr)) return hr;
  // A row has two members of the same interface, told apart by their key: the name member holds
  // the filter and the route's name, the config member holds the route type and the object text.
  // Both must be declared before rows are read or added.
  hr = config->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IEventLogNameData);
  if (SUCCEEDED(hr)) hr = config->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IEventLogConfigData);
  if (FAILED(hr)) return hr;
  // Set before the stream is opened, so that a failure from here on still leaves a usable array
  // and is not repeated by the next call.
  m_config = config;
  qx::ComPtr<IStream> stream;
  hr = OpenStream(stream.put());
  if (FAILED(hr)) return hr;
  // A stream just created holds nothing to read: the configuration starts empty.
  STATSTG st{};
  if (SUCCEEDED(stream->Stat(&st, STATFLAG_NONAME)) && st.cbSize.QuadPart == 0) return S_OK;
  hr = m_config->ReadItems(stream.get());
  if (SUCCEEDED(hr)) Rebuild();
  return hr;
}

// With nothing loaded there is nothing to write, and the stored form stays as it is. SetConfig,
// ReadText and Resolve come here with m_lock already held by their thread, so the lock has to be
// recursive.
HRESULT TIntEventLog::Store() {
  std::lock_guard lk(m_lock);
  if (!m_config) return S_OK;
  qx::ComPtr<IStream> stream;
  HRESULT hr = OpenStream(stream.put());
  if (FAILED(hr)) return hr;
  hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = m_config->WriteItems(stream.get());
  if (FAILED(hr)) return hr;
  // A shorter configuration leaves no tail of the previous one behind.
  ULARGE_INTEGER end{};
  // A seek by 0 from the current position yields the length just written. If 120 bytes replace
  // 300, end is 120 and SetSize cuts off the other 180.
  hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end);
  if (SUCCEEDED(hr)) hr = stream->SetSize(end);
  return hr;
}

// Must follow a change of rows or names. It also discards the cached writers and failure marks, so
// the routes are resolved afresh.
void TIntEventLog::Rebuild() {
  m_index.clear();
  if (!m_config) return;
  DWORD n = m_config->GetCount();
  for (DWORD i = 0; i < n; ++i) {
    Route r;
    GetRoute(i, r);
    // Entry i stands for row i, and Query uses the position as the row number. A row that cannot
    // be read therefore still gets an entry, under the name of a fresh Route; skipping it would
    // shift the entries behind it.
    m_index.push_back(tagData{EventLogKey(r.name.c_str()), nullptr, true, {}});
  }
}

namespace {
// The member of the row by its key, as an integer enumeration. A member found by key may be a part
// of its row that answers other interfaces for the row: it is asked for by key and interface
// together, not queried afterwards.
qx::ComPtr<IIntEnum> field(IObjectArray* a, DWORD index, REFIID id) {
  qx::ComPtr<IIntEnum> e;
  if (FAILED(a->GetMember(index, &id, IID_IIntEnum, e.put_void()))) e = nullptr;
  return e;
}
}  // namespace

// Needs m_config. Both members are fetched before r is touched, so a false result leaves r
// unchanged; a null description becomes an empty string.
bool TIntEventLog::GetRoute(DWORD index, Route& r) {
  qx::ComPtr<IIntEnum> name = field(m_config.get(), index, IID_IEventLogNameData);
  qx::ComPtr<IIntEnum> route = field(m_config.get(), index, IID_IEventLogConfigData);
  if (!name || !route) return false;
  r.filter = name->GetValue();
  r.name = name->GetDescription() ? name->GetDescription() : u"";
  r.type = route->GetValue();
  r.object = route->GetDescription() ? route->GetDescription() : u"";
  return true;
}

// Changes the row in memory only; the caller stores it. The name, and so the key, stays the same,
// which is why the index needs no rebuild.
HRESULT TIntEventLog::SetObjectText(DWORD index, const std::u16string& text) {
  qx::ComPtr<IIntEnum> route = field(m_config.get(), index, IID_IEventLogConfigData);
  if (!route) return E_UNEXPECTED;
  // SetDescription takes a writable pointer, so it gets a local copy instead of the caller's const
  // text.
  std::u16string copy = text;
  return route->SetDescription(copy.data());
}

HRESULT TIntEventLog::AppendRoute(const Route& r) {
  qx::ComPtr<IUnknown> item = qx::ComPtr<IUnknown>::attach(m_config->AddItem(&IID_IEventLogNameData));
  if (!item) return E_OUTOFMEMORY;
  // The new row is taken to be the last one. A failure further down leaves it in the array, so
  // callers rebuild the index on failure as well.
  DWORD index = m_config->GetCount() - 1;
  qx::ComPtr<IIntEnum> name = field(m_config.get(), index, IID_IEventLogNameData);
  qx::ComPtr<IIntEnum> route = field(m_config.get(), index, IID_IEventLogConfigData);
  if (!name || !route) return E_UNEXPECTED;
  std::u16string n = r.name, o = r.object;
  HRESULT hr = name->SetValue(r.filter);
  if (SUCCEEDED(hr)) hr = name->SetDescription(n.data());
  if (SUCCEEDED(hr)) hr = route->SetValue(r.type);
  if (SUCCEEDED(hr)) hr = route->SetDescription(o.data());
  return hr;
}

// The object text is not compared. WriteText leaves such a configuration out, and ReadText
// restores it when the block is absent.
bool TIntEventLog::IsDefault() {
  if (!m_config || m_config->GetCount() != 1) return false;
  Route r;
  return GetRoute(0, r) && r.type == F_EVTLOG_ROUTE_GLOBAL && r.filter == F_EVTLOG_DEFAULT_FILTER && r.name.empty();
}

// Leaves one route built from Route's initial values. Only memory changes here; ReadText stores
// the outcome afterwards.
HRESULT TIntEventLog::SetDefaults() {
  std::lock_guard lk(m_lock);
  HRESULT hr = Load();
  if (!m_config) return hr;
  hr = m_config->Alloc(0);
  if (SUCCEEDED(hr)) hr = AppendRoute(Route{});
  Rebuild();
  return hr;
}

HRESULT TIntEventLog::GetConfig(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::lock_guard lk(m_lock);
  HRESULT hr = Load();
  if (!m_config) return hr;
  // Hands out an interface of the part's own array, not a copy. The index and the stream are
  // brought up to date by SetConfig.
  return m_config->QueryInterface(riid, ppv);
}

HRESULT TIntEventLog::SetConfig(IUnknown* pSource) {
  if (!pSource) return E_POINTER;
  std::lock_guard lk(m_lock);
  HRESULT hr = Load();
  if (!m_config) return hr;
  qx::ComPtr<IMarshaledObject> mo;
  hr = m_config->QueryInterface(IID_IMarshaledObject, mo.put_void());
  if (SUCCEEDED(hr)) hr = mo->Assign(pSource);
  if (FAILED(hr)) return hr;
  // Done before storing, so the new routes are in force even if the write fails; the caller then
  // gets the write's error.
  Rebuild();
  return Store();
}

// Makes one helper per key on first use, even for a key without a route, since that is found out
// only when an event is written. The part owns the helper, and the returned pointer stays good
// while others are added because the list holds pointers, not the helpers themselves.
IEventLogHelper* TIntEventLog::Evt(DWORD key) {
  std::lock_guard lk(m_lock);
  for (auto& h : m_helpers)
    if (h->Key() == key) return h.get();
  auto h = std::make_unique<TEventLogHelper>(this, key);
  m_helpers.push_back(std::move(h));
  return m_helpers.back().get();
}

void TIntEventLog::DropWriter(DWORD key, IWriteEventLog* writer) {
  qx::ComPtr<IWriteEventLog> dropped;  // released after the lock
  // Declared after dropped on purpose: locals are destroyed in reverse order, so the lock is let
  // go before the writer's last reference may run foreign code.
  std::lock_guard lk(m_lock);
  for (tagData& d : m_index) {
    // The pointer is compared as well as the key, so a writer that another thread has cached in
    // the meantime is kept.
    if (d.key == key && d.writer.get() == writer) {
      dropped = std::move(d.writer);
      break;
    }
  }
}

// Called by Query with m_lock held. On success ppv holds a counted interface; an unknown route
// type ends as kNoRoute.
HRESULT TIntEventLog::Resolve(const Route& r, DWORD index, REFIID riid, void** ppv) {
  qx::ComPtr<IObjectContainer> container = qx::ComPtr<IObjectContainer>::attach(m_owner->GetObjectContainer());
  if (!container) return E_UNEXPECTED;
  const OBJID& self = m_owner->GetCreationData()->objid;
  bool changed = false;
  std::u16string text = r.object;
  HRESULT hr = kNoRoute;
  switch (r.type) {
    case F_EVTLOG_ROUTE_GLOBAL: {
      qx::ComPtr<IContainerSystemObjects> sys;
      hr = container->QueryInterface(IID_IContainerSystemObjects, sys.put_void());
      if (SUCCEEDED(hr)) hr = sys->GetSystemObject(CLSID_EventLog, riid, ppv);
      break;
    }
    case F_EVTLOG_ROUTE_CHILD: {
      qx::ObjInfoHolder info;
      hr = container->EnumChildren(&self, F_OBJINFO_OBJID, info.get());
      if (SUCCEEDED(hr)) {
        // Stays the result when there are no children. Otherwise the first child that opens with
        // the wanted interface is the log, and the ones after it are not tried.
        hr = E_FAIL;
        for (DWORD i = 0; i < info->nCount && info->aObjectId; ++i) {
          hr = container->OpenObject(&info->aObjectId[i], nullptr, riid, ppv, 0);
          if (SUCCEEDED(hr)) break;
        }
      }
      // The row's text records whether a child was found. It is written only when that differs:
      // the first success turns an empty text into "<child>" and stores it, the next one stores
      // nothing.
      std::u16string want = SUCCEEDED(hr) ? kChildText : u"";
      if (text != want) {
        text = want;
        changed = true;
      }
      break;
    }
    case F_EVTLOG_ROUTE_PATH: {
      OBJID found = INVALID_OBJID;
      qx::WStringHolder corrected;
      hr = container->FindByPath(text.c_str(), &self, &found, corrected.get());
      if (SUCCEEDED(hr)) {
        hr = container->OpenObject(&found, nullptr, riid, ppv, 0);
        if (hr == S_FALSE) {
          text = corrected.text();
          changed = true;
          hr = S_OK;
        }
      }
      break;
    }
    default:
      break;
  }
  // Runs for a failed child route too, so a lost child is recorded. A failure to store does not
  // change the result of the resolution.
  if (changed && SUCCEEDED(SetObjectText(index, text))) Store();
  return hr;
}

HRESULT TIntEventLog::Query(DWORD key, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::lock_guard lk(m_lock);
  HRESULT hr = Load();
  if (!m_config) return hr;
  size_t at = m_index.size();
  // The first match wins, so of two routes with the same name the later one is not reached.
  for (size_t i = 0; i < m_index.size(); ++i) {
    if (m_index[i].key == key) {
      at = i;
      break;
    }
  }
  // An unknown key does not fall back to the unnamed route.
  if (at == m_index.size()) return kNoRoute;
  tagData& entry = m_index[at];
  // The usual path once a route has been resolved: the container is not asked.
  if (entry.writer) return entry.writer->QueryInterface(riid, ppv);
  if (!entry.resolvable) {
    // A route that failed stays silent for a while, so that a burst of events does not ask the
    // container each time, and is then tried again: a log that was briefly unreachable (a
    // closing container, an object being opened elsewhere) is not lost for good.
    auto delay = std::chrono::milliseconds(GetEventLogRetryDelay());
    // With the initial 30000 ms, a query 10 s after a failure returns here, and one after 30 s
    // goes on to try again. A delay of 0 lets each query try. The steady clock keeps changes of
    // the system time out of it.
    if (std::chrono::steady_clock::now() - entry.failedAt < delay) return kNoRoute;
    entry.resolvable = true;
  }
  Route r;
  if (!GetRoute(static_cast<DWORD>(at), r)) return kNoRoute;
  hr = Resolve(r, static_cast<DWORD>(at), riid, ppv);
  if (FAILED(hr)) {
    // A failed call may have left a pointer behind; it is released so that the caller gets null
    // together with the error.
    if (*ppv) {
      static_cast<IUnknown*>(*ppv)->Release();
      *ppv = nullptr;
    }
    m_index[at].resolvable = false;
    // Taken after the attempt, so the time a slow failure took does not count towards the delay.
    m_index[at].failedAt = std::chrono::steady_clock::now();
    return hr;
  }
  // The writer is cached whichever interface was asked for. If the log has none, the entry stays
  // empty, the caller still gets its interface, and the next query resolves again.
  if (*ppv) static_cast<IUnknown*>(*ppv)->QueryInterface(IID_IWriteEventLog, m_index[at].writer.put_void());
  return hr;
}

HRESULT TIntEventLog::WriteText(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  std::lock_guard lk(m_lock);
  Load();
  // The default configuration is left out of the text; its absence is what ReadText takes as the
  // default.
  if (!m_config || IsDefault()) return S_OK;
  qx::ComPtr<ITextEncoder> sub = qx::ComPtr<ITextEncoder>::attach(pEncoder->CreateEncoder());
  if (!sub) return E_OUTOFMEMORY;
  DWORD n = m_config->GetCount();
  for (DWORD i = 0; i < n; ++i) {
    Route r;
    if (!GetRoute(i, r)) continue;
    qx::ComPtr<ITextEncoder> rec = qx::ComPtr<ITextEncoder>::attach(sub->CreateEncoder());
    if (!rec) return E_OUTOFMEMORY;
    HRESULT hr = rec->AddValueDword(u"FILTER", r.filter);
    if (SUCCEEDED(hr)) hr = rec->AddValueDword(u"TYPE", r.type);
    if (SUCCEEDED(hr)) hr = rec->AddValueString(u"OBJECT", r.object.c_str());
    // The unnamed route needs a header of its own, so it goes out as "<default>", which ReadText
    // turns back into an empty name, ignoring case.
    if (SUCCEEDED(hr)) hr = sub->AddSubHeader(r.name.empty() ? kDefaultName : r.name.c_str(), rec.get());
    if (FAILED(hr)) return hr;
  }
  // Attached last, so a failure on the way leaves the caller's encoder without a partial block.
  return pEncoder->AddSubHeader(u"EVENTLOG_", sub.get());
}

HRESULT TIntEventLog::ReadText(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  std::lock_guard lk(m_lock);
  // Comes first so that a text without the block resets the routes to the default instead of
  // keeping the old ones.
  SetDefaults();
  if (!m_config) return S_OK;  // no configuration class: nothing to read into
  qx::ComPtr<ITextDecoder> block;
  if (pDecoder->GetSubHeader(u"EVENTLOG_", block.put()) == S_OK && block) {
    // Removes the default row just made: a block replaces the whole list, and an empty block
    // leaves no routes.
    m_config->Alloc(0);
    for (DWORD i = 0;; ++i) {
      WString name;
      qx::ComPtr<ITextDecoder> rec;
      // The first position without a record ends the list.
      if (block->GetSubHeaderAt(i, &name, rec.put()) != S_OK || !rec) break;
      Route r;
      r.name = name.Text();
      if (wstrclass::CompareNoCase(r.name.c_str(), kDefaultName) == 0) r.name.clear();
      rec->GetValueDword(u"FILTER", &r.filter);
      rec->GetValueDword(u"TYPE", &r.type);
      WString object;
      if (rec->GetValueString(u"OBJECT", &object) == S_OK) r.object = object.Text();
      HRESULT hr = AppendRoute(r);
      if (FAILED(hr)) {
        // Brings the index in line with the rows read so far. Nothing is stored on this path, so
        // the stream keeps the previous configuration.
        Rebuild();
        return hr;
      }
    }
  }
  Rebuild();
  return Store();
}

}  // namespace qxbasecf
