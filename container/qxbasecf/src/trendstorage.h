// The trend storages: TTrendStorageBase, the core that keeps an object's trend list and writes
// and reads records in the container's trend heap file, and TTrendStorage, which aggregates one
// core (with the same controlling unknown) and adds the archive database and an event-log helper.
// TTrendStorageCalc and TTrendStorageRegion behave like TTrendStorage under class identities of
// their own.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/qxclass.h"
#include "qxcont/qxcont.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/containers.h"
#include "qxfw/strings.h"
#include "qxfw/unknown.h"
#include "qxutilcls/trenddb.h"

namespace qx::trendstg {

// Every trend record holds 40 bytes (little-endian words):
//   0 inspection word 1, 4 inspection word 2, 8 archived value id, 12 point event id,
//   16 archive identity word 3, 20 zero, 24 archive identity word 1, 28 archive identity word 2,
//   32 handle of the data block, 36 zero.
inline constexpr DWORD kRecordSize = 40;
inline constexpr DWORD kRecordHandleOffset = 32;
// A ring whose records are shorter than that (a damaged heap file, or a list and a heap file that
// do not belong together) is refused with the heap's answer to a damaged block.
inline constexpr HRESULT kRingTooShort = HRESULT_FROM_WIN32(1392);  // ERROR_FILE_CORRUPT
// Name of the archive in the trend-name arguments.
inline constexpr const char16_t* kArchiveName = u"ARCH";
// Event codes of archive failures in the object's event log (category 200).
inline constexpr DWORD kEventArchiveWrite = 202;
inline constexpr DWORD kEventArchiveRead = 207;
// Longest trend name that the list reader accepts, in UTF-16 units with the terminator.
inline constexpr uint32_t kMaxStoredName = 0x8000;

// CRC-32 of the name's UTF-16LE bytes without the terminator; 0 for null or empty.
DWORD TrendNameHash(const char16_t* name);

// The 40-byte record of a data object's inspection data (its DATAATTR_tag) and archive identity
// (its INSPDATA_tag, four words), and back.
void FillRecord(uint8_t* rec, const DATAATTR_tag& attr, const INSPDATA_tag& archId, DWORD handle);
void RecordToParts(const uint8_t* rec, int64_t time, DATAATTR_tag& attr, INSPDATA_tag& archId);

// Marks the owner's data defined in its container (ITrendWriteData::MarkDataDefined of both
// storages): E_UNEXPECTED before the storage is bound to both.
HRESULT markDataDefined(IUnknown* owner, IUnknown* container);

}  // namespace qx::trendstg

// One trend of the list.
struct tagTrendItem {
  wstrclass::wstring name;                  // empty for the default trend
  DWORD nameHash = 0;                       // TrendNameHash(name) as stored
  DWORD type = F_TREND_ORDINARY;
  HEAPENTRY_tag address = HEAP_INVALID_ENTRY;  // the ring in the trend heap file
  DWORD maxRecords = 1;
  ITrendAccess* access = nullptr;           // open access to the ring (counted), null until opened

  tagTrendItem() = default;
  tagTrendItem(const tagTrendItem&) = delete;
  tagTrendItem& operator=(const tagTrendItem&) = delete;
  ~tagTrendItem() {
    if (access) access->Release();
  }
};

// The trend list: owns and deletes its items; grows one item at a time.
class TTrendItemArray : public tovik_container::TIVector<tagTrendItem*> {
 public:
  TTrendItemArray() : TIVector(0, 1, true) {}
};

namespace qx::trendstg {
struct IBaseInterfaces : IAgregateInit, ILocalTextProperty, ITrendArchiveConfig, ITrendConfig, ITrendStorage,
                         ITrendWriteData, ITrendRecord {};
struct IStorageInterfaces : ITrendStorageConfig, IAgregateInit, ITrendArchive {};
}  // namespace qx::trendstg

class TTrendStorageBase : public TUnknownT<TUnknown, qx::trendstg::IBaseInterfaces> {
 public:
  explicit TTrendStorageBase(IUnknown* pUnkOuter);
  ~TTrendStorageBase() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  using TUnknown::Init;

  // ---- IAgregateInit ----
  HRESULT Init(IUnknown* pOwner, IUnknown* pContainer, IStorage* pStorage, const OBJID* pObject, DWORD dwMode,
               LPCWSTR pszStream) override;
  HRESULT Detach() override;
  HRESULT DeleteData() override;

  // ---- ILocalTextProperty ----
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  // ---- ITrendArchiveConfig ----
  HRESULT SetArchive(ITrendArchive* pArchive) override;

  // ---- ITrendConfig ----
  HRESULT Configure(IUnknown*) override { return S_OK; }
  HRESULT GetTrendsConfig(REFIID riid, void** ppv) override;
  HRESULT SetDataPrototype(IUnknown* pPrototype) override;
  DWORD GetTrendType(LPCWSTR pszName) override;

  // ---- ITrendStorage ----
  HRESULT OpenTrend(LPCWSTR pszName, IUnknown* pFilter, DWORD dwKind, REFIID riid, void** ppv) override;

  // ---- ITrendWriteData ----
  HRESULT WriteData(LPCWSTR pszName, IUnknown* pData) override;
  HRESULT PrepareArchive(LPCWSTR pszName, IUnknown* pData) override;
  HRESULT ReadData(LPCWSTR pszName, REFIID riid, void** ppv) override;
  HRESULT UpdateData(LPCWSTR pszName, IUnknown* pData, BOOL bKeepBlock) override;

  // ---- ITrendRecord ----
  HRESULT OnRecordRemoved(DWORD timeLow, LONG timeHigh, DWORD size, const void* data) override;

  // ---- for tests ----
  ULONG TrendCount();
  const tagTrendItem* TrendAt(ULONG i);

 private:
  // Callers hold m_cs.
  tagTrendItem* FindTrend(LPCWSTR pszName);
  HRESULT OpenItem(tagTrendItem* pItem, ITrendAccess** ppAccess);
  HRESULT EnsureDefaultTrend();
  HRESULT CreateNamedTrend(LPCWSTR pszName, tagTrendItem** ppItem);
  HRESULT NewRing(tagTrendItem* pItem);
  HRESULT OpenListStream(IStream** ppStream);
  HRESULT LoadList();
  HRESULT SaveList();
  void ReleaseDefaultAccess();

  // Appends a record of the data object to a trend (callers hold m_cs).
  HRESULT AppendRecord(ITrendAccess* pAccess, IUnknown* pData);
  // Marks the owner object as having measured data.
  HRESULT MarkDataDefined();
  HRESULT UpdateDefaultRecord(IUnknown* pData, BOOL bKeepBlock);

  IUnknown* m_pOwner = nullptr;      // the container object, not counted
  IUnknown* m_pContainer = nullptr;  // not counted
  IStorage* m_pStorage = nullptr;    // the object's storage, not counted
  ITrendAccess* m_pDefaultAccess = nullptr;
  ITrendDatabase* m_pTrendDb = nullptr;
  IHeapAccess* m_pHeap = nullptr;
  wstrclass::wstring m_streamName;
  TTrendItemArray m_trends;
  // Guards the trend list and serialises the storage's writes; never taken while the heap's
  // readers-writer lock is held (the order is this lock, then the heap's).
  std::recursive_mutex m_cs;
  IMarshaledObject* m_pPrototype = nullptr;
  ITrendArchive* m_pArchive = nullptr;  // of the aggregating TTrendStorage, not counted
};

// Writes archive failures to the object's event log. The log is asked of the owner at the first
// failure (once), not when the storage is set up: most objects never write one, and finding the
// log costs a look into the container.
class TTrendStorageEventLog {
 public:
  TTrendStorageEventLog() = default;
  TTrendStorageEventLog(const TTrendStorageEventLog&) = delete;
  TTrendStorageEventLog& operator=(const TTrendStorageEventLog&) = delete;
  ~TTrendStorageEventLog() { Release(); }

  // Takes the owner whose event log is written and the object's path in the container.
  void Init(IUnknown* pOwner, IUnknown* pContainer, const OBJID* pObject);
  // Lets the log and the owner go.
  void Release();
  // Clears the thread's error information before an archive call, so that the text of a failure
  // that follows is that call's own and never an earlier error's.
  void BeginCall();
  // An error record (type 1024, category 200) with the description of the thread's error
  // information, which stays in place for the caller; nothing without an event log.
  void WriteError(HRESULT hr, DWORD dwEventCode);

 private:
  // The owner's event log (counted), asked for once; null without one.
  IWriteEventLog* Writer();

  std::mutex m_lock;  // guards m_pOwner, m_pLog and m_asked
  // The owner, not counted: it holds the storage, and Release clears it before the owner goes.
  IUnknownContainerObject* m_pOwner = nullptr;
  IWriteEventLog* m_pLog = nullptr;  // counted
  bool m_asked = false;
  wstrclass::wstring m_source;
};

class TTrendStorage : public TUnknownT<TUnknown, qx::trendstg::IStorageInterfaces> {
 public:
  explicit TTrendStorage(IUnknown* pUnkOuter);
  ~TTrendStorage() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Creates the inner core aggregated with this object's controlling unknown.
  HRESULT Init() override;
  void FinalRelease() override;

  // ---- ITrendStorageConfig ----
  HRESULT ConfigureArchive(REFCLSID clsidValue, DWORD a, DWORD b, DWORD c, DWORD d) override;
  HRESULT SetObjectId(const OBJID* pObject) override;
  HRESULT SetDataPrototype(IUnknown* pPrototype) override;

  // ---- IAgregateInit ----
  HRESULT Init(IUnknown* pOwner, IUnknown* pContainer, IStorage* pStorage, const OBJID* pObject, DWORD dwMode,
               LPCWSTR pszStream) override;
  HRESULT Detach() override;
  HRESULT DeleteData() override;

  // ---- ITrendArchive ----
  HRESULT AppendRecord(LPCWSTR pszName, IUnknown* pData) override;
  HRESULT UpdateRecord(LPCWSTR pszName, IUnknown* pData) override;
  HRESULT EnsureEvent(LPCWSTR pszName, IUnknown* pData) override;
  HRESULT OpenArchive(LPCWSTR pszName, IUnknown* pFilter, DWORD dwKind, REFIID riid, void** ppv) override;

  const OBJID& ObjectId() const { return m_objid; }

 private:
  void ReleaseArchive();
  HRESULT MarkDataDefined();

  IUnknown* m_pOwner = nullptr;      // not counted
  IUnknown* m_pContainer = nullptr;  // not counted
  IDBDataValue* m_pValueAccess = nullptr;
  IDBPointEvent* m_pPointEvent = nullptr;
  IDBEventLink* m_pEventLink = nullptr;
  OBJID m_objid = INVALID_OBJID;
  TUnknown* m_pInner = nullptr;  // the core; its non-delegating unknown is owned here
  // Interfaces of the core, kept without a reference: their references would count on the
  // controlling unknown, which would then never fall to zero.
  ITrendWriteData* m_pInnerWrite = nullptr;
  ITrendConfig* m_pInnerConfig = nullptr;
  IAgregateInit* m_pInnerInit = nullptr;
  TTrendStorageEventLog m_log;
  std::mutex m_archiveLock;  // guards the three archive objects against ConfigureArchive and Detach
};

class TTrendStorageCalc : public TTrendStorage {
 public:
  using TTrendStorage::TTrendStorage;
};

class TTrendStorageRegion : public TTrendStorageCalc {
 public:
  using TTrendStorageCalc::TTrendStorageCalc;
};
