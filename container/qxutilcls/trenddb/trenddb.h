// TTrendDatabase: the trend rings of a heap file, a part of THeapDbOnFile (its IUnknown is the
// heap file object's), and TTrendAccess, the object of one open trend.
//
// The ring header keeps two words that the format reserves for process-local state (the open
// access object and a pending sink). Pointers do not fit 32-bit fields, so the database keeps
// that state in its own table, keyed by the trend's address; each open trend gets a non-zero id
// there, which the header holds in the access word while the trend is open and in the sink word
// while a sink waits. An earlier run's ids are cleared when the trend is first opened.
#pragma once

#include <map>
#include <mutex>

#include "heap/heapengine.h"
#include "qxutilcls/trenddb.h"

namespace qx::trend {

inline constexpr uint32_t kRingHeaderSize = 32;
inline constexpr uint32_t kRecordOverhead = 12;

class TTrendAccess;


class TTrendDatabase final : public ITrendDatabase {
 public:
  // owner: the controlling unknown of the heap file object, to which IUnknown is forwarded.
  TTrendDatabase(qx::heap::HeapFile& heap, IUnknown* owner) : heap_(heap), owner_(owner) {}
  TTrendDatabase(const TTrendDatabase&) = delete;
  TTrendDatabase& operator=(const TTrendDatabase&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }

  HEAPENTRY_tag CreateTrend(DWORD flags, DWORD capacity, DWORD dataSize) override;
  HRESULT DeleteTrend(HEAPENTRY_tag address, ITrendRecord* sink) override;
  HRESULT OpenTrend(const HEAPENTRY_tag* address, DWORD reserved, ITrendAccess** access) override;
  HRESULT ResizeTrend(HEAPENTRY_tag address, DWORD capacity, DWORD dataSize, ITrendRecord* sink) override;
  HRESULT GetTrendInfo(HEAPENTRY_tag address, DWORD* capacity, DWORD* dataSize) override;
  HRESULT FlushTrend(HEAPENTRY_tag address, ITrendRecord* sink) override;

  // Used by TTrendAccess.
  HRESULT addRecord(const HEAPENTRY& a, DWORD lo, LONG hi, DWORD size, const void* data, ITrendRecord* sink);
  HRESULT getRecord(const HEAPENTRY& a, DWORD index, LONGLONG* time, DWORD bufferSize, void* buffer);
  const void* getRecordPtr(const HEAPENTRY& a, DWORD index, LONGLONG* time);
  HRESULT getCapacity(const HEAPENTRY& a, DWORD* capacity);
  void readLock(bool acquire) { heap_.readLock(acquire); }
  IUnknown* owner() const { return owner_; }
  // The last release of an access object: clears the open state and runs a deferred deletion
  // (unless OpenTrend replaced the object meanwhile), and frees the object.
  void closeAccess(TTrendAccess* access);
  // The number of trends open in this process.
  size_t openCount();

 private:
  struct Ring {
    uint32_t entry = 0, records = 0, flags = 0, capacity = 0, dataSize = 0, recLen = 0, newest = 0;
  };
  struct Key {
    GUID guid;
    uint32_t handle;
    bool operator<(const Key& o) const { return guid < o.guid || (guid == o.guid && handle < o.handle); }
  };
  struct OpenState {
    TTrendAccess* access = nullptr;
    ITrendRecord* pendingSink = nullptr;  // holds a reference
    uint32_t id = 0;                      // the header's mark of this entry
  };
  static Key key(const HEAPENTRY& a) { return Key{a.guid, a.handle}; }

  HRESULT readRing(const HEAPENTRY& a, Ring& r);
  void writeRing(const Ring& r);
  // A record slot for reading.
  uint8_t* slotPtr(const Ring& r, uint32_t slot);
  // Stores go through these: the heap journals what they overwrite.
  uint8_t* writableSlot(const Ring& r, uint32_t slot);
  void clearRecords(const Ring& r);
  void setRingWord(uint32_t entry, uint32_t offset, uint32_t value);
  uint32_t slotOf(const Ring& r, uint32_t index) const { return (r.capacity + r.newest - index) % r.capacity; }
  static bool slotEmpty(const uint8_t* rec);
  static int64_t slotTime(const uint8_t* rec);
  void writeRecord(const Ring& r, uint32_t slot, DWORD lo, LONG hi, DWORD size, const void* data);
  HRESULT addToRing(Ring& r, DWORD lo, LONG hi, DWORD size, const void* data, ITrendRecord* sink);
  void reportAll(const Ring& r, ITrendRecord* sink);
  HRESULT deleteLocked(const HEAPENTRY& a, ITrendRecord* sink);

  qx::heap::HeapFile& heap_;
  IUnknown* owner_;
  // The database's critical section: guards open_ and the access objects' life.
  std::recursive_mutex cs_;
  std::map<Key, OpenState> open_;
  uint32_t nextId_ = 1;
};

class TTrendAccess final : public ITrendAccess {
 public:
  TTrendAccess(TTrendDatabase* db, const HEAPENTRY& address);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Lock(BOOL acquire) override;
  HRESULT AddRecord(DWORD timeLow, LONG timeHigh, DWORD size, const void* data, ITrendRecord* sink) override;
  HRESULT GetRecord(DWORD index, LONGLONG* time, DWORD bufferSize, void* buffer) override;
  const void* GetRecordPtr(DWORD index, LONGLONG* time) override;
  HRESULT GetCapacity(DWORD* capacity) override;

  const HEAPENTRY& address() const { return address_; }
  bool deleteWhenClosed = false;

 private:
  ~TTrendAccess() = default;
  friend class TTrendDatabase;
  std::atomic<ULONG> refs_{1};
  HEAPENTRY address_;
  TTrendDatabase* db_;
};

}  // namespace qx::trend
