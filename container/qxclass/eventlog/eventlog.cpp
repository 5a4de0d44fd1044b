/*
 * Keeps an event log as a ring of fixed-size records in the container's trend database; a record
 * holds heap handles to its texts, not the texts themselves. InitObject must come first: it
 * obtains the database and its heap and finds or creates the record area, whose address lives in a
 * stream. Write stores the texts, then the record, then tells the subscriber; Read walks the
 * records by index and copies the matches into an enumerator object. Texts of records that leave
 * the ring are freed through OnRecordRemoved. The cached area, factory and subscriber are shared
 * under m_lock.
 */
#include "eventlog/eventlog.h"

#include <cstring>
#include <string>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qx/text.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qxbasecf/parts.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/trendfilters.h"
#include "qxutilcls/textcoder.h"

namespace qxclass {

namespace {

constexpr const char16_t* kAddressStream = u"TREND_ADDRESS";
// Structured storage opens streams only with exclusive sharing, so the flag is needed for
// OpenStream as well as CreateStream.
constexpr DWORD kLogStreamMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// The modes in which InitObject creates an area at once; any other mode first tries the address
// stored in the stream.
bool IsNewObject(DWORD dwMode) { return dwMode == 1 || dwMode == 5; }

// Appends one event to an enumerator through its init interface. AddEvent takes the time in two
// halves, low first: 0x01DA000012345678 goes out as 0x12345678 and 0x01DA0000. The texts are
// passed separately because the record holds only their heap handles.
HRESULT AddToList(IUnknown* pList, LONGLONG time, const EVENTLOG_RECORD_tag& r, const char16_t* text,
                  const char16_t* source, const char16_t* text2, const char16_t* text3) {
  qx::ComPtr<IEventLog_EnumEventsInit> init;
  HRESULT hr = pList->QueryInterface(IID_IEventLog_EnumEventsInit, init.put_void());
  if (FAILED(hr)) return hr;
  const auto t = static_cast<ULONGLONG>(time);
  return init->AddEvent(static_cast<DWORD>(t), static_cast<DWORD>(t >> 32), static_cast<LONG>(r.type), r.result,
                        static_cast<LONG>(r.messageId), static_cast<LONG>(r.categoryId), text, source, text2,
                        static_cast<LONG>(r.value), text3);
}

}  // namespace

// Tries to let the last star cover nothing, and on a later mismatch lets it cover one character
// more. With "a*c" and "abcbc" the star first covers "b", but "bc" is left over, so it is
// stretched until it covers "bcb" and the final "c" matches.
bool MatchEventSource(const char16_t* pattern, const char16_t* name) {
  // Greedy match with one backtrack point for the last star: linear for the usual patterns.
  const char16_t* star = nullptr;
  const char16_t* resume = nullptr;
  while (*name) {
    if (*pattern == u'*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == u'?' || (*pattern && *pattern == *name)) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == u'*') ++pattern;
  // Once the name is used up, only stars may remain in the pattern: "ab*" matches "ab", while
  // "ab?" does not.
  return *pattern == 0;
}

// AnswerInterface is tried for the three interfaces this class adds; everything else is left to
// the base.
HRESULT TEventLog::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (AnswerInterface(riid, IID_IReadEventLog, static_cast<IReadEventLog*>(this), ppv) ||
      AnswerInterface(riid, IID_IWriteEventLog, static_cast<IWriteEventLog*>(this), ppv) ||
      AnswerInterface(riid, IID_ITrendRecord, static_cast<ITrendRecord*>(this), ppv))
    return S_OK;
  return TEventContainerObject::NondelegatingQueryInterface(riid, ppv);
}

namespace {

// The log kind that names the configuring object itself.
constexpr LONG kRouteSelf = 1;

// A row's two members are both integer enumerations: each is asked for by its key and the
// interface together (a member queried afterwards answers for its row, that is the first one).
qx::ComPtr<IIntEnum> routeField(IObjectArray* routes, DWORD index, REFIID id) {
  qx::ComPtr<IIntEnum> e;
  if (FAILED(routes->GetMember(index, &id, IID_IIntEnum, e.put_void()))) e = nullptr;
  return e;
}

}  // namespace

// Looks the name up, ignoring case, in the configuration rows the base offers. A missing
// configuration is no error: the loop is skipped and the base decides. A null name is compared as
// an empty one.
HRESULT TEventLog::QueryEventLog(LPCSTR pszName, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  const std::u16string name = qx::toUtf16(pszName ? pszName : "");
  qx::ComPtr<IEventLogConfig> config;
  qx::ComPtr<IObjectArray> routes;
  if (SUCCEEDED(TEventContainerObject::NondelegatingQueryInterface(IID_IEventLogConfig, config.put_void())) &&
      SUCCEEDED(config->GetConfig(IID_IObjectArray, routes.put_void())) && routes) {
    for (DWORD i = 0; i < routes->GetCount(); ++i) {
      auto entry = routeField(routes.get(), i, IID_IEventLogNameData);
      auto route = routeField(routes.get(), i, IID_IEventLogConfigData);
      // Both members must be present and the route must be the object itself; a row with the right
      // name but another route is passed over.
      if (entry && route && route->GetValue() == kRouteSelf &&
          qx::equalNoCase(entry->GetDescription() ? entry->GetDescription() : u"", name))
        return NondelegatingQueryInterface(riid, ppv);
    }
  }
  return TEventContainerObject::QueryEventLog(pszName, riid, ppv);
}

// On failure the interfaces already obtained stay in the members, and FinalRelease releases them.
HRESULT TEventLog::InitObject(DWORD dwMode) {
  HRESULT hr = TEventContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  qx::ComPtr<IContainerSystemObjects> sys;
  if (!container || FAILED(container->QueryInterface(IID_IContainerSystemObjects, sys.put_void()))) return E_FAIL;
  hr = sys->GetSystemObject(qx::kSystemObjectTrendFile, IID_ITrendDatabase, reinterpret_cast<void**>(&m_pTrendDb));
  if (FAILED(hr)) return hr;
  // The heap is asked of the trend database itself, so record areas and text blocks belong to the
  // same store.
  hr = m_pTrendDb->QueryInterface(IID_IHeapAccess, reinterpret_cast<void**>(&m_pHeap));
  if (FAILED(hr)) return hr;

  auto own = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  if (!own) return E_FAIL;
  qx::ComPtr<IStream> stream;
  // A stream created here for an existing log is empty, so the read below comes up short and a new
  // area is made.
  if (FAILED(own->OpenStream(kAddressStream, nullptr, kLogStreamMode, 0, stream.put()))) {
    hr = own->CreateStream(kAddressStream, kLogStreamMode | STGM_CREATE, 0, 0, stream.put());
    if (FAILED(hr)) return hr;
  }
  if (IsNewObject(dwMode)) return CreateArea(stream.get());
  // An existing log: its area, or a new empty one when the stored address no longer opens.
  HEAPENTRY_tag address = HEAP_INVALID_ENTRY;
  ULONG read = 0;
  // Opened just to prove the address and learn the capacity; this reference ends with the
  // function, and OpenArea opens the area again when it is needed.
  qx::ComPtr<ITrendAccess> area;
  if (SUCCEEDED(stream->Read(&address, sizeof address, &read)) && read == sizeof address &&
      SUCCEEDED(m_pTrendDb->OpenTrend(&address, 0, area.put())) && area) {
    m_address = address;
    DWORD capacity = 0;
    // A failed or zero answer leaves the default capacity in place.
    if (SUCCEEDED(area->GetCapacity(&capacity)) && capacity) m_nCapacity = capacity;
    return S_OK;
  }
  LARGE_INTEGER zero{};
  // The read may have moved the position. Without the rewind the new address would land behind the
  // old one, and the next start would read the old one again.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return CreateArea(stream.get());
}

HRESULT TEventLog::CreateArea(IStream* pStream) {
  HEAPENTRY_tag address = m_pTrendDb->CreateTrend(0, m_nCapacity, sizeof(EVENTLOG_RECORD_tag));
  if (address.handle == HEAP_INVALID_HANDLE) return E_OUTOFMEMORY;
  // Set before the write, so that ReleaseContainer can still delete the area if its address could
  // not be stored.
  m_address = address;
  ULONG written = 0;
  HRESULT hr = pStream->Write(&address, sizeof address, &written);
  if (SUCCEEDED(hr) && written != sizeof address) hr = STG_E_WRITEFAULT;
  return hr;
}

// Returns a counted reference that the caller must release, which is why callers attach it to a
// ComPtr. A failed open is not remembered; the next call tries again.
ITrendAccess* TEventLog::OpenArea() {
  std::lock_guard g(m_lock);
  if (!m_pArea && m_pTrendDb) {
    if (FAILED(m_pTrendDb->OpenTrend(&m_address, 0, &m_pArea))) m_pArea = nullptr;
  }
  if (m_pArea) m_pArea->AddRef();
  return m_pArea;
}

// Drops only the object's own reference; a Read or Write in progress keeps the one it got from
// OpenArea. The release happens outside the lock, so no foreign code runs while it is held.
void TEventLog::CloseArea() {
  ITrendAccess* area = nullptr;
  {
    std::lock_guard g(m_lock);
    area = m_pArea;
    m_pArea = nullptr;
  }
  if (area) area->Release();
}

// Fetches the enumerator's class factory once and keeps it, because every Read and every
// notification needs a new list. The caller gets its own reference.
HRESULT TEventLog::EnumFactory(IClassFactory** ppFactory) {
  std::lock_guard g(m_lock);
  if (!m_pEnumFactory) {
    HRESULT hr = CoGetClassObject(CLSID_EventLog_EnumEvents, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&m_pEnumFactory));
    if (FAILED(hr)) {
      m_pEnumFactory = nullptr;
      return hr;
    }
  }
  m_pEnumFactory->AddRef();
  *ppFactory = m_pEnumFactory;
  return S_OK;
}

// Gives an empty string for no handle, an empty block or a failed read, so a caller that must tell
// "no text" from "empty text" has to check the handle.
std::u16string TEventLog::ReadText(DWORD handle) {
  if (handle == kNoText || !m_pHeap) return {};
  const DWORD size = m_pHeap->HandleSize(handle);
  std::u16string s(size / sizeof(char16_t), u'\0');
  if (s.empty() || FAILED(m_pHeap->Read(handle, 0, static_cast<DWORD>(s.size() * sizeof(char16_t)), s.data())))
    return {};
  // The block may be longer than the text, so the string is cut at its first terminator.
  s.resize(std::char_traits<char16_t>::length(s.c_str()));
  return s;
}

void TEventLog::FreeText(DWORD handle) {
  if (handle != kNoText && m_pHeap) m_pHeap->Free(handle);
}

// The texts must be in the heap before the record is added, since the record carries their
// handles. A null text gets no block and keeps kNoText.
HRESULT TEventLog::Write(DWORD dwType, DWORD dwMessageId, DWORD dwCategoryId, LPCWSTR pszText, LPCWSTR pszSource,
                         LPCWSTR pszText2, HRESULT hrResult, DWORD dwValue, LPCWSTR pszText3) {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  auto area = qx::ComPtr<ITrendAccess>::attach(OpenArea());
  if (!area || !m_pHeap) return E_FAIL;

  EVENTLOG_RECORD_tag rec{dwType, hrResult, dwMessageId, dwCategoryId, kNoText, kNoText, kNoText, dwValue, kNoText};
  DWORD* slots[] = {&rec.text, &rec.source, &rec.text2, &rec.text3};
  LPCWSTR texts[] = {pszText, pszSource, pszText2, pszText3};
  HRESULT hr = S_OK;
  m_pHeap->Lock(TRUE);
  for (int i = 0; i < 4 && SUCCEEDED(hr); ++i) {
    if (!texts[i]) continue;
    // Room for the terminator is included: a text of four characters takes (4 + 1) * 2 = 10 bytes.
    const auto bytes = static_cast<DWORD>((std::char_traits<char16_t>::length(texts[i]) + 1) * sizeof(char16_t));
    const DWORD h = m_pHeap->Alloc(bytes);
    if (h == HEAP_INVALID_HANDLE) {
      hr = E_OUTOFMEMORY;
    } else {
      *slots[i] = h;
      // The handle is already in its slot here, so a failed write still has its block freed below.
      hr = m_pHeap->Write(h, 0, bytes, texts[i]);
    }
  }
  m_pHeap->Lock(FALSE);
  if (SUCCEEDED(hr)) {
    // The object passes itself as the ITrendRecord, whose OnRecordRemoved frees the texts of a
    // record that has to make way.
    hr = area->AddRecord(ft.dwLowDateTime, static_cast<LONG>(ft.dwHighDateTime), sizeof rec, &rec,
                         static_cast<ITrendRecord*>(this));
    if (hr == S_FALSE) hr = E_FAIL;  // refused: not stored
  }
  // No stored record refers to the new blocks, so they are freed here; FreeText skips slots that
  // still hold kNoText.
  if (FAILED(hr)) {
    for (DWORD* s : slots) FreeText(*s);
    return hr;
  }

  // The subscriber gets a reference of its own under the lock and is called after it is let go.
  // m_lock is not recursive: EnumFactory takes it again, and so would a handler that calls
  // Unadvise.
  IEventHandler* sink = nullptr;
  {
    std::lock_guard g(m_lock);
    sink = m_pSink;
    if (sink) sink->AddRef();
  }
  // The record is stored by now, so a failure to build the one-event list only costs the
  // notification and Write still succeeds.
  if (sink) {
    qx::ComPtr<IClassFactory> factory;
    qx::ComPtr<IUnknown> list;
    if (SUCCEEDED(EnumFactory(factory.put())) &&
        SUCCEEDED(factory->CreateInstance(nullptr, IID_IEventLog_EnumEvents, list.put_void())) && list) {
      // The high half is widened before the shift; shifting a 32-bit value by 32 would be
      // undefined.
      const LONGLONG time = static_cast<LONGLONG>((ULONGLONG{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
      if (SUCCEEDED(AddToList(list.get(), time, rec, pszText, pszSource, pszText2, pszText3)))
        sink->EvDataChanged(static_cast<IReadEventLog*>(this), 0, list.get());
    }
    sink->Release();
  }
  return S_OK;
}

// dwCount limits the events returned, not the records examined. Fewer matches, or none, still give
// a valid list.
HRESULT TEventLog::Read(LONGLONG llTime, DWORD dwCount, DWORD, DWORD dwTypeMask, const LPCWSTR* ppszPatterns,
                        DWORD nPatterns, IUnknown** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  if (nPatterns > 0 && !ppszPatterns) return E_INVALIDARG;
  auto area = qx::ComPtr<ITrendAccess>::attach(OpenArea());
  if (!area) return E_FAIL;
  qx::ComPtr<IClassFactory> factory;
  HRESULT hr = EnumFactory(factory.put());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IUnknown> list;
  hr = factory->CreateInstance(nullptr, IID_IEventLog_EnumEvents, list.put_void());
  if (FAILED(hr)) return hr;

  // Records are addressed by position, so the lock is held for the whole walk. The loop leaves
  // only by break or by its condition, so the unlock below is always reached.
  area->Lock(TRUE);
  DWORD added = 0;
  for (DWORD index = 0; added < dwCount && SUCCEEDED(hr); ++index) {
    LONGLONG time = 0;
    EVENTLOG_RECORD_tag rec{};
    if (area->GetRecord(index, &time, sizeof rec, &rec) != S_OK) break;
    if (time > llTime) continue;
    // Every bit of the type must be in the mask: with mask 3, type 2 passes and type 6 does not,
    // as 6 & 3 is 2. The any-type value needs its own test, because type 1 would fail against its
    // bits.
    if (dwTypeMask != kEventLogAnyType && (rec.type & dwTypeMask) != rec.type) continue;
    const std::u16string source = ReadText(rec.source);
    // Without patterns every source passes; otherwise one match is enough. A record without a
    // source is matched as an empty name, so "*" accepts it and "?*" does not.
    bool pass = nPatterns == 0;
    for (DWORD i = 0; i < nPatterns && !pass; ++i)
      pass = ppszPatterns[i] && MatchEventSource(ppszPatterns[i], source.c_str());
    if (!pass) continue;
    const std::u16string text = ReadText(rec.text), text2 = ReadText(rec.text2), text3 = ReadText(rec.text3);
    // A text that was never given goes out as null, not as an empty string.
    hr = AddToList(list.get(), time, rec, rec.text == kNoText ? nullptr : text.c_str(),
                   rec.source == kNoText ? nullptr : source.c_str(), rec.text2 == kNoText ? nullptr : text2.c_str(),
                   rec.text3 == kNoText ? nullptr : text3.c_str());
    ++added;
  }
  area->Lock(FALSE);
  if (FAILED(hr)) return hr;
  return list->QueryInterface(IID_IEventLog_EnumEvents, reinterpret_cast<void**>(ppEnum));
}

// Asks for record 0, the newest, with no data buffer, so only its time is fetched. Any result but
// S_OK is passed on with the time set to 0.
HRESULT TEventLog::GetLastTime(LONGLONG* pllTime) {
  if (!pllTime) return E_POINTER;
  *pllTime = 0;
  auto area = qx::ComPtr<ITrendAccess>::attach(OpenArea());
  if (!area) return E_FAIL;
  HRESULT hr = area->GetRecord(0, pllTime, 0, nullptr);
  if (hr != S_OK) *pllTime = 0;
  return hr;
}

// Reports the capacity of the ring, not the number of records in it.
HRESULT TEventLog::GetSize(DWORD* pdwRecords) {
  if (!pdwRecords) return E_POINTER;
  *pdwRecords = m_nCapacity;
  return S_OK;
}

// m_nCapacity changes only after the database has resized the area, so GetSize and the text form
// keep the old value on failure.
HRESULT TEventLog::SetSize(DWORD dwRecords) {
  if (dwRecords < kEventLogMinSize || dwRecords > kEventLogMaxSize) return E_INVALIDARG;
  if (!m_pTrendDb) return E_FAIL;
  HRESULT hr =
      m_pTrendDb->ResizeTrend(m_address, dwRecords, sizeof(EVENTLOG_RECORD_tag), static_cast<ITrendRecord*>(this));
  if (SUCCEEDED(hr)) m_nCapacity = dwRecords;
  return hr;
}

HRESULT TEventLog::Clear() {
  if (!m_pTrendDb) return E_FAIL;
  return m_pTrendDb->FlushTrend(m_address, static_cast<ITrendRecord*>(this));
}

// The counterpart of Write: frees the blocks whose handles the leaving record carries. Data too
// short to be a record is ignored.
HRESULT TEventLog::OnRecordRemoved(DWORD, LONG, DWORD size, const void* data) {
  if (!data || size < sizeof(EVENTLOG_RECORD_tag)) return S_OK;
  EVENTLOG_RECORD_tag rec;
  // Copied out because the pointer comes with no promise of alignment.
  std::memcpy(&rec, data, sizeof rec);
  FreeText(rec.text);
  FreeText(rec.source);
  FreeText(rec.text2);
  FreeText(rec.text3);
  return S_OK;
}

HRESULT TEventLog::GetTextProperty(ITextEncoder* pEncoder) {
  HRESULT hr = TEventContainerObject::GetTextProperty(pEncoder);
  if (FAILED(hr) || !pEncoder) return hr;
  return pEncoder->AddValueDword(u"RECORDS", m_nCapacity);
}

// A RECORDS value outside 16 to 65534 is ignored and does not fail the call; 10, for instance,
// leaves the capacity as it was.
HRESULT TEventLog::SetTextProperty(ITextDecoder* pDecoder) {
  HRESULT hr = TEventContainerObject::SetTextProperty(pDecoder);
  if (FAILED(hr) || !pDecoder) return hr;
  DWORD records = 0;
  if (pDecoder->GetValueDword(u"RECORDS", &records) == S_OK && records >= kEventLogMinSize &&
      records <= kEventLogMaxSize)
    SetSize(records);
  return hr;
}

HRESULT TEventLog::Advise(IEventHandler* pSink, DWORD* pdwCookie) {
  if (!pSink || !pdwCookie) return E_POINTER;
  // Counted before the old subscriber is released, so advising the same object again cannot
  // destroy it in between.
  pSink->AddRef();
  IEventHandler* old = nullptr;
  {
    std::lock_guard g(m_lock);
    old = m_pSink;
    m_pSink = pSink;
  }
  if (old) old->Release();
  *pdwCookie = 1;
  return S_OK;
}

HRESULT TEventLog::Unadvise(DWORD) {
  IEventHandler* old = nullptr;
  {
    std::lock_guard g(m_lock);
    old = m_pSink;
    m_pSink = nullptr;
  }
  if (old) old->Release();
  return S_OK;
}

// Deletes the stored log for good, unlike FinalRelease, which only lets go of the interfaces. The
// cached area is closed before its trend is deleted, and the cleared address keeps a second call
// from deleting again.
HRESULT TEventLog::ReleaseContainer() {
  CloseArea();
  if (m_pTrendDb && m_address.handle != HEAP_INVALID_HANDLE) {
    m_pTrendDb->DeleteTrend(m_address, static_cast<ITrendRecord*>(this));
    m_address = HEAP_INVALID_ENTRY;
  }
  return TEventContainerObject::ReleaseContainer();
}

// Pointers guarded by m_lock are taken out under it and released afterwards. The area goes before
// the heap and database it came from, and the base comes last.
void TEventLog::FinalRelease() {
  CloseArea();
  IClassFactory* factory = nullptr;
  IEventHandler* sink = nullptr;
  {
    std::lock_guard g(m_lock);
    factory = m_pEnumFactory;
    m_pEnumFactory = nullptr;
    sink = m_pSink;
    m_pSink = nullptr;
  }
  if (factory) factory->Release();
  if (sink) sink->Release();
  if (m_pHeap) m_pHeap->Release();
  m_pHeap = nullptr;
  if (m_pTrendDb) m_pTrendDb->Release();
  m_pTrendDb = nullptr;
  TEventContainerObject::FinalRelease();
}

}  // namespace qxclass
