/*
 * Keeps time-stamped records in fixed-capacity rings inside a heap file and hands out counted
 * access objects for open rings. A trend is a directory entry with a 32-byte header that names a
 * separate block of equal-length slots. Methods load the header into a Ring with readRing, work on
 * that copy and store changes with writeRing. Index 0 means the newest record, and slotOf turns an
 * index into a slot. TTrendAccess forwards to the database, whose open_ table decides which access
 * object is shared and whether a deletion waits for the last Release. Sinks receive removed
 * records while the heap's locks are held.
 */
#include "trenddb/trenddb.h"

#include <cstring>
#include <vector>

#include "qx/bytes.h"

namespace qx::trend {

using qx::heap::kNone;

namespace {

// Lock order: the heap's readers-writer side, then the database's critical section, then the
// heap's critical section.
struct HeapCs {
  explicit HeapCs(qx::heap::HeapFile& h) : h_(h) { h_.lock(true); }
  ~HeapCs() { h_.lock(false); }
  qx::heap::HeapFile& h_;
};
struct WriteOnly {
  explicit WriteOnly(qx::heap::HeapFile& h) : h_(h) { h_.writeLock(true); }
  ~WriteOnly() { h_.writeLock(false); }
  qx::heap::HeapFile& h_;
};
struct ReadOnly {
  explicit ReadOnly(qx::heap::HeapFile& h) : h_(h) { h_.readLock(true); }
  ~ReadOnly() { h_.readLock(false); }
  qx::heap::HeapFile& h_;
};
// Member order is the lock order: w_ is built before c_ and destroyed after it. Methods that also
// need cs_ can't use this pair, because cs_ belongs between the two; they take WriteOnly, cs_ and
// HeapCs one by one.
struct WriteSide {
  explicit WriteSide(qx::heap::HeapFile& h) : w_(h), c_(h) {}
  WriteOnly w_;
  HeapCs c_;
};
struct ReadSide {
  explicit ReadSide(qx::heap::HeapFile& h) : r_(h), c_(h) {}
  ReadOnly r_;
  HeapCs c_;
};

}  // namespace

// ---- ring header ----

// Reads and checks a ring header. The address must still be the directory's entry for its GUID,
// so an address whose block was freed and reused by another entry is refused.
HRESULT TTrendDatabase::readRing(const HEAPENTRY& a, Ring& r) {
  HEAPENTRY cur{};
  if (!heap_.entryValid(a) || FAILED(heap_.findEntry(&a.guid, &cur)) || cur.handle != a.handle) return E_HANDLE;
  if (heap_.handleSize(a.handle) < kRingHeaderSize) return qx::heap::kHeapCorrupt;
  const uint8_t* p = heap_.dataPtr(a.handle);
  r.entry = a.handle;
  r.records = getU32(p + 8);
  r.flags = getU32(p + 12);
  r.capacity = getU32(p + 16);
  r.dataSize = getU32(p + 20);
  r.recLen = getU32(p + 24);
  r.newest = getU32(p + 28);
  // These checks let the other methods do slot arithmetic without testing again. The dataSize
  // limit keeps the sum with the overhead from wrapping, newest below capacity keeps slotOf in
  // range, and the 64-bit product shows that the block holds all slots: capacity 100 with 8 data
  // bytes gives recLen 20 and needs 2000 bytes.
  if (!r.capacity || !r.dataSize || r.dataSize > 0xFFFFFFFFu - kRecordOverhead ||
      r.recLen != r.dataSize + kRecordOverhead || r.newest >= r.capacity ||
      uint64_t{r.capacity} * r.recLen > heap_.handleSize(r.records)) {
    qx::heap::heapLog("trend ring " + std::to_string(a.handle) + " has an inconsistent header");
    return qx::heap::kHeapCorrupt;
  }
  return S_OK;
}

void TTrendDatabase::writeRing(const Ring& r) {
  // Starts at byte 8, so p + 20 is header byte 28. The first two words, the access and sink marks,
  // belong to setRingWord and survive a header update.
  uint8_t* p = heap_.writable(r.entry, 8, kRingHeaderSize - 8);
  if (!p) return;
  putU32(p, r.records);
  putU32(p + 4, r.flags);
  putU32(p + 8, r.capacity);
  putU32(p + 12, r.dataSize);
  putU32(p + 16, r.recLen);
  putU32(p + 20, r.newest);
}

// Takes a physical slot, not an age index; callers convert with slotOf first. With capacity 4 and
// newest 1, index 3 is slot (4 + 1 - 3) % 4 = 2.
uint8_t* TTrendDatabase::slotPtr(const Ring& r, uint32_t slot) {
  return heap_.dataPtr(r.records) + size_t{slot} * r.recLen;
}

uint8_t* TTrendDatabase::writableSlot(const Ring& r, uint32_t slot) {
  return heap_.writable(r.records, slot * r.recLen, r.recLen);
}

// Zeroing is what makes the slots empty, since slotEmpty looks for a zero time. A new block must
// pass through here before records are added.
void TTrendDatabase::clearRecords(const Ring& r) {
  if (uint8_t* p = heap_.writable(r.records, 0, r.capacity * r.recLen)) std::memset(p, 0, size_t{r.capacity} * r.recLen);
}

void TTrendDatabase::setRingWord(uint32_t entry, uint32_t offset, uint32_t value) {
  if (uint8_t* p = heap_.writable(entry, offset, 4)) putU32(p, value);
}

// A zero time marks a free slot, so a record stored with time 0 counts as absent.
bool TTrendDatabase::slotEmpty(const uint8_t* rec) { return getU32(rec) == 0 && getU32(rec + 4) == 0; }

int64_t TTrendDatabase::slotTime(const uint8_t* rec) { return static_cast<int64_t>(getU64(rec)); }

// A slot holds 8 bytes of time, dataSize bytes of data and 4 trailing bytes that are set to zero.
// Longer data is cut and shorter data padded: with dataSize 16 and size 10, ten bytes are copied
// and the memset clears 16 - 10 + 4 = 10 more, up to the slot's end at 28.
void TTrendDatabase::writeRecord(const Ring& r, uint32_t slot, DWORD lo, LONG hi, DWORD size, const void* data) {
  uint8_t* rec = writableSlot(r, slot);
  if (!rec) return;
  putU32(rec, lo);
  putU32(rec + 4, static_cast<uint32_t>(hi));
  uint32_t n = std::min(size, r.dataSize);
  if (n) std::memmove(rec + 8, data, n);
  std::memset(rec + 8 + n, 0, r.dataSize - n + 4);
}

// Inserts a record in time order; the oldest record of a full ring goes to the sink first.
HRESULT TTrendDatabase::addToRing(Ring& r, DWORD lo, LONG hi, DWORD size, const void* data, ITrendRecord* sink) {
  int64_t t = static_cast<int64_t>((uint64_t{static_cast<uint32_t>(hi)} << 32) | lo);
  // An empty newest slot is taken to mean an empty ring, so the first record goes there and newest
  // stays put.
  if (slotEmpty(slotPtr(r, r.newest))) {
    writeRecord(r, r.newest, lo, hi, size, data);
    return S_OK;
  }
  uint32_t stop = r.capacity;
  // Walks from the newest record back in time. Reaching an empty slot means that all records
  // passed are later than t, so the new one becomes the oldest and nothing has to move.
  for (uint32_t i = 0; i < r.capacity; ++i) {
    uint32_t s = slotOf(r, i);
    const uint8_t* rec = slotPtr(r, s);
    if (slotEmpty(rec)) {
      writeRecord(r, s, lo, hi, size, data);
      return S_OK;
    }
    // On equal times the later arrival lands on the newer side. A ring of one slot stops here
    // whatever the time, so its record is replaced even by an older one.
    if (r.capacity == 1 || slotTime(rec) <= t) {
      stop = i;
      break;
    }
  }
  if (stop == r.capacity) return S_FALSE;  // older than every record of a full ring
  uint32_t q = slotOf(r, stop);
  uint32_t after = (r.newest + 1) % r.capacity;
  const uint8_t* oldest = slotPtr(r, after);
  // The sink gets a pointer into the slot itself, so it must be called before the moves below
  // overwrite that slot.
  if (!slotEmpty(oldest) && sink)
    sink->OnRecordRemoved(getU32(oldest), static_cast<LONG>(getU32(oldest + 4)), r.dataSize, oldest + 8);
  // Moves the later records up one slot, newest first, so that none is overwritten before it is
  // copied. Example: capacity 4, newest 2, times 20, 30, 40, 10 in slots 0 to 3, and t = 25. The
  // walk stops at index 2 (slot 0), 10 is reported, 40 goes to slot 3 and 30 to slot 2, and 25 is
  // written to slot 1.
  for (uint32_t j = 0; j < stop; ++j) {
    uint32_t s = slotOf(r, j);
    uint8_t* to = writableSlot(r, (s + 1) % r.capacity);
    if (to) std::memmove(to, slotPtr(r, s), r.recLen);
  }
  // Changes only the caller's copy; the new position reaches the heap when addRecord or
  // ResizeTrend calls writeRing.
  r.newest = (r.newest + 1) % r.capacity;
  writeRecord(r, (q + 1) % r.capacity, lo, hi, size, data);
  return S_OK;
}

// Reports from newest to oldest and leaves the records in place; the caller frees or clears them
// afterwards.
void TTrendDatabase::reportAll(const Ring& r, ITrendRecord* sink) {
  if (!sink) return;
  for (uint32_t i = 0; i < r.capacity; ++i) {
    const uint8_t* rec = slotPtr(r, slotOf(r, i));
    if (!slotEmpty(rec)) sink->OnRecordRemoved(getU32(rec), static_cast<LONG>(getU32(rec + 4)), r.dataSize, rec + 8);
  }
}

// ---- ITrendDatabase ----

HEAPENTRY_tag TTrendDatabase::CreateTrend(DWORD flags, DWORD capacity, DWORD dataSize) {
  // The dataSize test comes first so that adding the overhead can't wrap. The size is checked in
  // 64 bits because the 32-bit product used below could wrap: capacity 0x10000000 with 4 data
  // bytes needs 2^32 bytes, which would come out as 0.
  if (!capacity || !dataSize || dataSize > 0xFFFFFFFFu - kRecordOverhead ||
      uint64_t{capacity} * (dataSize + kRecordOverhead) > qx::heap::kMaxHeapSize)
    return HEAP_INVALID_ENTRY;
  WriteSide lock(heap_);
  uint32_t recLen = dataSize + kRecordOverhead;
  uint32_t records = heap_.alloc(capacity * recLen);
  if (records == kNone) return HEAP_INVALID_ENTRY;
  HEAPENTRY e = heap_.newEntry(kRingHeaderSize);
  if (e.handle == kNone) {
    // The records block has no owner until a header names it, so it is given back here when no
    // entry could be made.
    heap_.free(records);
    return HEAP_INVALID_ENTRY;
  }
  Ring r{e.handle, records, flags, capacity, dataSize, recLen, 0};
  clearRecords(r);
  setRingWord(e.handle, 0, 0);
  setRingWord(e.handle, 4, 0);
  writeRing(r);
  return e;
}

// The caller must hold the heap's write side and critical section. The sink sees the records
// before their block is freed, and the entry goes last because readRing needs it to find that
// block.
HRESULT TTrendDatabase::deleteLocked(const HEAPENTRY& a, ITrendRecord* sink) {
  Ring r;
  HRESULT hr = readRing(a, r);
  if (FAILED(hr)) return hr;
  reportAll(r, sink);
  heap_.free(r.records);
  return heap_.deleteEntry(a);
}

HRESULT TTrendDatabase::DeleteTrend(HEAPENTRY_tag a, ITrendRecord* sink) {
  WriteOnly w(heap_);
  std::lock_guard g(cs_);
  HeapCs c(heap_);
  Ring r;
  HRESULT hr = readRing(a, r);
  if (FAILED(hr)) return hr;
  auto it = open_.find(key(a));
  // Deletion waits only if the trend is open, the caller brought a sink and no other sink is
  // waiting. The reference taken here is dropped by closeAccess, or by a ResizeTrend that keeps
  // the records. In the other cases the trend is deleted at once.
  if (it != open_.end() && it->second.access && !it->second.pendingSink && sink) {
    sink->AddRef();
    it->second.pendingSink = sink;
    it->second.access->deleteWhenClosed = true;
    setRingWord(a.handle, 4, it->second.id);
    return S_FALSE;
  }
  return deleteLocked(a, sink);
}

HRESULT TTrendDatabase::OpenTrend(const HEAPENTRY_tag* a, DWORD, ITrendAccess** access) {
  if (!access) return E_POINTER;
  *access = nullptr;
  if (!a) return E_POINTER;
  ReadOnly rd(heap_);
  std::lock_guard g(cs_);
  HeapCs c(heap_);
  Ring r;
  HRESULT hr = readRing(*a, r);
  if (FAILED(hr)) return hr;
  auto [it, added] = open_.try_emplace(key(*a));
  if (added) {
    // Ids left by an earlier run of the process mean nothing now.
    setRingWord(a->handle, 0, 0);
    setRingWord(a->handle, 4, 0);
    it->second.id = nextId_++;
    // Skips 0 when the counter wraps, since a zero header word means not open.
    if (!nextId_) nextId_ = 1;
  }
  // The listed access object is taken only while it has references: one whose last release
  // has begun is closing (its close waits for this lock) and is replaced by a new one, which
  // keeps a deletion that waits for the close.
  TTrendAccess* current = it->second.access;
  // current can be read here because closeAccess takes an object off the table and frees it within
  // one hold of cs_. The loop adds a reference only to a non-zero count; a failed exchange reloads
  // refs and tries again.
  ULONG refs = current ? current->refs_.load() : 0;
  while (refs != 0 && !current->refs_.compare_exchange_weak(refs, refs + 1)) {
  }
  // A new object starts with one reference, which is the caller's.
  if (refs == 0) {
    auto* acc = new (std::nothrow) TTrendAccess(this, *a);
    if (!acc) return E_OUTOFMEMORY;
    if (current) acc->deleteWhenClosed = current->deleteWhenClosed;
    it->second.access = acc;
  }
  setRingWord(a->handle, 0, it->second.id);
  *access = it->second.access;
  return S_OK;
}

void TTrendDatabase::closeAccess(TTrendAccess* acc) {
  ITrendRecord* sink = nullptr;
  bool deleteIt = false;
  // Copied because acc is freed before the address is used for the deferred deletion.
  HEAPENTRY a = acc->address();
  {
    std::lock_guard g(cs_);
    // An access object replaced by OpenTrend while it was closing leaves the open trend alone.
    auto it = open_.find(key(a));
    if (it != open_.end() && it->second.access == acc) {
      sink = it->second.pendingSink;
      open_.erase(it);
      deleteIt = acc->deleteWhenClosed;
      HeapCs c(heap_);
      Ring r;
      if (SUCCEEDED(readRing(a, r))) {
        setRingWord(r.entry, 0, 0);
        setRingWord(r.entry, 4, 0);
      }
    }
    // Freed while cs_ is still held, so that OpenTrend can't be looking at the object's count at
    // the same time.
    delete acc;
  }
  // The deferred deletion takes the write side, which must not be taken inside the database's
  // critical section; a trend opened again meanwhile is left alone.
  if (deleteIt) {
    WriteOnly w(heap_);
    std::lock_guard g(cs_);
    HeapCs c(heap_);
    if (!open_.count(key(a))) deleteLocked(a, sink);
  }
  // Drops the reference DeleteTrend took, whether or not the deletion went ahead, and after the
  // locks are released, so that a sink's own cleanup doesn't run under them.
  if (sink) sink->Release();
}

HRESULT TTrendDatabase::ResizeTrend(HEAPENTRY_tag a, DWORD capacity, DWORD dataSize, ITrendRecord* sink) {
  if (!capacity || !dataSize || dataSize > 0xFFFFFFFFu - kRecordOverhead ||
      uint64_t{capacity} * (dataSize + kRecordOverhead) > qx::heap::kMaxHeapSize)
    return E_INVALIDARG;
  WriteOnly w(heap_);
  std::lock_guard g(cs_);
  HeapCs c(heap_);
  Ring r;
  HRESULT hr = readRing(a, r);
  if (FAILED(hr)) return hr;
  if (r.capacity == capacity && r.dataSize == dataSize) return S_OK;
  // The copy keeps the entry and flags. The new block is allocated before the old one is touched,
  // so a failed allocation leaves the trend as it was.
  Ring n = r;
  n.capacity = capacity;
  n.dataSize = dataSize;
  n.recLen = dataSize + kRecordOverhead;
  n.newest = 0;
  n.records = heap_.alloc(capacity * n.recLen);
  if (n.records == kNone) return E_OUTOFMEMORY;
  clearRecords(n);
  // Records survive only if their data size stays the same. Shrinking times 10, 20, 30, 40 from
  // capacity 4 to 2 fills both slots with 10 and 20, then reports 10 when 30 arrives and 20 when
  // 40 arrives.
  if (r.dataSize == dataSize) {
    // Oldest first into the new ring; a smaller ring pushes the oldest out to the sink.
    for (uint32_t i = r.capacity; i-- > 0;) {
      const uint8_t* rec = slotPtr(r, slotOf(r, i));
      if (!slotEmpty(rec)) addToRing(n, getU32(rec), static_cast<LONG>(getU32(rec + 4)), r.dataSize, rec + 8, sink);
    }
    // A resize that keeps the records also calls off a deletion waiting for the close, and
    // releases its sink.
    auto it = open_.find(key(a));
    if (it != open_.end() && it->second.pendingSink) {
      it->second.pendingSink->Release();
      it->second.pendingSink = nullptr;
      if (it->second.access) it->second.access->deleteWhenClosed = false;
    }
    setRingWord(a.handle, 4, 0);
  } else {
    reportAll(r, sink);
  }
  // Until writeRing runs, the stored header still names the freed block. Readers don't see this
  // because they need the heap's critical section, which is held throughout.
  heap_.free(r.records);
  writeRing(n);
  return S_OK;
}

HRESULT TTrendDatabase::GetTrendInfo(HEAPENTRY_tag a, DWORD* capacity, DWORD* dataSize) {
  ReadSide lock(heap_);
  Ring r;
  HRESULT hr = readRing(a, r);
  if (FAILED(hr)) return hr;
  if (capacity) *capacity = r.capacity;
  if (dataSize) *dataSize = r.dataSize;
  return S_OK;
}

HRESULT TTrendDatabase::FlushTrend(HEAPENTRY_tag a, ITrendRecord* sink) {
  WriteSide lock(heap_);
  Ring r;
  HRESULT hr = readRing(a, r);
  // Without a sink nothing is flushed: the records stay and the call returns success.
  if (FAILED(hr) || !sink) return hr;
  reportAll(r, sink);
  clearRecords(r);
  r.newest = 0;
  writeRing(r);
  return S_OK;
}

size_t TTrendDatabase::openCount() {
  std::lock_guard g(cs_);
  return open_.size();
}

// ---- record access ----

HRESULT TTrendDatabase::addRecord(const HEAPENTRY& a, DWORD lo, LONG hi, DWORD size, const void* data,
                                  ITrendRecord* sink) {
  if (size && !data) return E_POINTER;
  WriteSide lock(heap_);
  Ring r;
  HRESULT hr = readRing(a, r);
  if (FAILED(hr)) return hr;
  // The data may point into the heap itself (a record being copied): take it out first.
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(data),
                            static_cast<const uint8_t*>(data) + std::min(size, r.dataSize));
  hr = addToRing(r, lo, hi, static_cast<DWORD>(copy.size()), copy.data(), sink);
  // Stores the newest position that addToRing may have advanced. Without it the header would point
  // one record back after an insert.
  writeRing(r);
  return hr;
}

HRESULT TTrendDatabase::getRecord(const HEAPENTRY& a, DWORD index, LONGLONG* time, DWORD bufferSize, void* buffer) {
  ReadSide lock(heap_);
  Ring r;
  HRESULT hr = readRing(a, r);
  if (FAILED(hr)) return hr;
  // An index past the capacity and an empty slot give the same S_FALSE, so a caller can read
  // upward from 0 until the records end.
  if (index >= r.capacity) return S_FALSE;
  const uint8_t* rec = slotPtr(r, slotOf(r, index));
  if (slotEmpty(rec)) return S_FALSE;
  if (time) *time = slotTime(rec);
  // A short buffer gets the first bytes of the data; in a longer one, the bytes beyond dataSize
  // are left untouched.
  uint32_t n = std::min(bufferSize, r.dataSize);
  if (n && !buffer) return E_POINTER;
  if (n) std::memcpy(buffer, rec + 8, n);
  return S_OK;
}

const void* TTrendDatabase::getRecordPtr(const HEAPENTRY& a, DWORD index, LONGLONG* time) {
  // A caller that holds the heap's lock may store through the pointer: its record is journaled.
  const bool held = heap_.lockHeldByCaller();
  // held has to be read before this call, because afterwards this thread holds the lock in either
  // case.
  heap_.lock(true);
  Ring r;
  const void* result = nullptr;
  if (SUCCEEDED(readRing(a, r)) && index < r.capacity) {
    const uint32_t slot = slotOf(r, index);
    const uint8_t* rec = slotPtr(r, slot);
    if (!slotEmpty(rec)) {
      if (time) *time = slotTime(rec);
      // The offset skips the slot's 8-byte time: slot 3 with recLen 28 gives 3 * 28 + 8 = 92. The
      // pointer is bound to the slot, not the record, so once no lock is held an insert can put
      // another record under it.
      result = heap_.lend(r.records, slot * r.recLen + 8, r.dataSize, held);
    }
  }
  heap_.lock(false);
  return result;
}

HRESULT TTrendDatabase::getCapacity(const HEAPENTRY& a, DWORD* capacity) {
  if (!capacity) return E_POINTER;
  ReadSide lock(heap_);
  Ring r;
  HRESULT hr = readRing(a, r);
  if (SUCCEEDED(hr)) *capacity = r.capacity;
  return hr;
}

// ---- TTrendAccess ----

TTrendAccess::TTrendAccess(TTrendDatabase* db, const HEAPENTRY& address) : address_(address), db_(db) {
  // db_ is a plain pointer, so this reference keeps the heap file object, and the database within
  // it, alive until Release gives it back.
  db_->owner()->AddRef();
}

HRESULT TTrendAccess::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ITrendAccess) {
    *ppv = static_cast<ITrendAccess*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG TTrendAccess::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG TTrendAccess::Release() {
  ULONG r = refs_.fetch_sub(1) - 1;
  if (r == 0) {
    // Never handed out again (OpenTrend takes only a counted one): closed and freed here.
    IUnknown* owner = db_->owner();
    db_->closeAccess(this);
    // Comes last and uses the saved pointer: closeAccess has already freed this object, and
    // dropping the owner may end the database that closeAccess was working in.
    owner->Release();
  }
  return r;
}

// Takes or gives back the reader side of the heap's lock, for the whole heap and not just this
// trend. Each TRUE call needs a matching FALSE call.
HRESULT TTrendAccess::Lock(BOOL acquire) {
  db_->readLock(acquire != 0);
  return S_OK;
}

// The stored address is checked again by readRing on each call, so an access object whose trend
// has been deleted gets an error, not another entry's data.
HRESULT TTrendAccess::AddRecord(DWORD lo, LONG hi, DWORD size, const void* data, ITrendRecord* sink) {
  return db_->addRecord(address_, lo, hi, size, data, sink);
}

HRESULT TTrendAccess::GetRecord(DWORD index, LONGLONG* time, DWORD bufferSize, void* buffer) {
  return db_->getRecord(address_, index, time, bufferSize, buffer);
}

const void* TTrendAccess::GetRecordPtr(DWORD index, LONGLONG* time) { return db_->getRecordPtr(address_, index, time); }

HRESULT TTrendAccess::GetCapacity(DWORD* capacity) { return db_->getCapacity(address_, capacity); }

}  // namespace qx::trend
