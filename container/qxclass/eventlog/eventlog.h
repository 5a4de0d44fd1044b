// TEventLog: the container object class of an event log. A bounded ring of 36-byte event
// records in the container's heap file (its trend database), each stamped with the time it was
// written; the record's texts are blocks of the same file's block heap, freed when the record
// leaves the ring. Written by any object of the container, read newest first through an event
// list of the data classes, and offered to one live subscriber.
#pragma once

#include <mutex>

#include "qxbasecf/evtobj.h"
#include "qxclass/qxclass.h"
#include "qxutilcls/trenddb.h"
#include "template/contobjt.h"

struct IClassFactory;
struct IEventHandler;

namespace qxclass {

// The record: nine 32-bit words.
struct EVENTLOG_RECORD_tag {
  DWORD type;
  HRESULT result;
  DWORD messageId;
  DWORD categoryId;
  DWORD text;    // heap handle of each text, kNoText for none
  DWORD source;
  DWORD text2;
  DWORD value;
  DWORD text3;
};
static_assert(sizeof(EVENTLOG_RECORD_tag) == 36);

inline constexpr DWORD kNoText = 0xFFFFFFFFu;
inline constexpr DWORD kEventLogDefaultSize = 256;
inline constexpr DWORD kEventLogMinSize = 16;
inline constexpr DWORD kEventLogMaxSize = 65534;
// The type mask that lets every record pass.
inline constexpr DWORD kEventLogAnyType = 0xFFFFFF00u;

// Whether the whole name matches the pattern: "*" any run of characters, "?" any one, every
// other character itself (case matters).
bool MatchEventSource(const char16_t* pattern, const char16_t* name);

class TEventLog : public TEventContainerObject,
                  public IReadEventLog,
                  public IWriteEventLog,
                  public ITrendRecord {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  // A log configured on this object under that name with the kind 1 (the object itself) is this
  // log; every other name goes the base's way.
  HRESULT QueryEventLog(LPCSTR pszName, REFIID riid, void** ppv) override;
  HRESULT InitObject(DWORD dwMode) override;
  HRESULT ReleaseContainer() override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;
  HRESULT Advise(IEventHandler* pSink, DWORD* pdwCookie) override;
  HRESULT Unadvise(DWORD dwCookie) override;

  // IReadEventLog
  HRESULT Read(LONGLONG llTime, DWORD dwCount, DWORD dwReserved, DWORD dwTypeMask, const LPCWSTR* ppszPatterns,
               DWORD nPatterns, IUnknown** ppEnum) override;
  HRESULT GetLastTime(LONGLONG* pllTime) override;
  HRESULT GetSize(DWORD* pdwRecords) override;
  // IWriteEventLog
  HRESULT Write(DWORD dwType, DWORD dwMessageId, DWORD dwCategoryId, LPCWSTR pszText, LPCWSTR pszSource,
                LPCWSTR pszText2, HRESULT hrResult, DWORD dwValue, LPCWSTR pszText3) override;
  HRESULT SetSize(DWORD dwRecords) override;
  HRESULT Clear() override;
  // ITrendRecord: a record left the ring; its texts are freed.
  HRESULT OnRecordRemoved(DWORD timeLow, LONG timeHigh, DWORD size, const void* data) override;

 protected:
  TEventLog() = default;

 private:
  // The record area, opened once and kept (counted), or null when it does not open.
  ITrendAccess* OpenArea();
  void CloseArea();
  HRESULT EnumFactory(IClassFactory** ppFactory);
  // A new area of the current capacity; its address goes to the object and to the stream.
  HRESULT CreateArea(IStream* pStream);
  std::u16string ReadText(DWORD handle);
  void FreeText(DWORD handle);

  ITrendDatabase* m_pTrendDb = nullptr;
  IHeapAccess* m_pHeap = nullptr;
  HEAPENTRY_tag m_address = HEAP_INVALID_ENTRY;
  DWORD m_nCapacity = kEventLogDefaultSize;
  std::mutex m_lock;  // guards the area, the factory and the subscriber
  ITrendAccess* m_pArea = nullptr;
  IClassFactory* m_pEnumFactory = nullptr;
  IEventHandler* m_pSink = nullptr;
};

QXCLASS_FINAL(TEventLog);

}  // namespace qxclass
