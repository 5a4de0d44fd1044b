// The heap file engine behind THeapDbOnFile: the block heap in one memory-mapped file.
//
// Safety rules the engine keeps:
// - The file is mapped into an address range reserved once per open for the largest heap that
//   32-bit handles can address; growth maps the new tail in place, so a pointer handed out stays
//   at the same address until the file is closed. No thread can move the mapping under another.
// - Every handle is checked against an in-memory map of allocated block starts (built and
//   verified when the file is opened) before it becomes a pointer; a bad handle is an error.
// - Opening checks the whole block chain, the free queue (loops, stray links), the root and the
//   entry directory against the file size before anything is used, and writes nothing to a file
//   that fails. A file that was not closed cleanly (the word at offset 24 is set while the file
//   is open) is reported in the log and first brought back from its journal.
// - Every link followed after the open is bounded by the heap again before it is read or written
//   through: a block header damaged through a raw pointer gives an error, never a stray access.
// - Changes are kept in a journal beside the file (docs/heap-format.md): the bytes each store
//   overwrites (so that a change cut short by a killed process is undone on the next open), and
//   before the first store of a sync period to a page that held anything at the last sync, that
//   page as it was, on disk (so that a power loss goes back to the last sync). A change is the
//   work done while the object-wide lock is held: it ends when the lock is left for good.
// - Consistency failures are logged (see setHeapLogSink) and reported as error codes.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "qx/hresult.h"
#include "qxutilcls/heapfile.h"

namespace qx::heap {

inline constexpr uint32_t kHeaderSize = 32;
inline constexpr uint32_t kBlockHeader = 16;
inline constexpr uint32_t kNone = 0xFFFFFFFFu;
inline constexpr uint32_t kDefaultGrowStep = 4096;
inline constexpr uint32_t kDefaultGranularity = 32;
inline constexpr uint32_t kNewHeapSize = 4096;
// Bytes allocated after which the file's mapped pages leave the process's memory.
inline constexpr uint32_t kReleaseResidentAfter = 512u << 10;
inline constexpr uint32_t kEntrySize = 20;
inline constexpr uint32_t kStringDescSize = 8;
inline constexpr uint32_t kArrayDescSize = 12;
// The largest heap area: handles and the "next" field of the last block are 32-bit and
// 0xFFFFFFFF means no block.
inline constexpr uint32_t kMaxHeapSize = 0xFFFFF000u;
// Win32 ERROR_FILE_CORRUPT: the file's structure is inconsistent.
inline constexpr uint32_t kErrorFileCorrupt = 1392;
inline constexpr HRESULT kHeapCorrupt = HRESULT_FROM_WIN32(kErrorFileCorrupt);
// Answer of Flush with no file open (Win32 ERROR_NOACCESS).
inline constexpr HRESULT kHeapNotOpen = static_cast<HRESULT>(0x800703E6u);

// Where consistency problems go (the service has no desktop: never a message box). The default
// writes one line to standard error.
using HeapLogSink = std::function<void(const std::string& line)>;
void setHeapLogSink(HeapLogSink sink);
void heapLog(const std::string& line);

// How a growth of a heap file gets its space: allocates bytes [0, size) of the file, answering
// 0 or an errno value. On a full disk the system's call (ext4's fallocate) can fail after it has
// already made the file longer. Tests stand in such a disk with it; null puts the system's back.
using FileSpaceAllocator = int (*)(int fd, uint64_t size);
// The system's: posix_fallocate, or the file's size set where the file system cannot allocate.
int systemFileSpace(int fd, uint64_t size);
void setFileSpaceAllocator(FileSpaceAllocator allocator);

// Result of checking a heap image: S_OK or kHeapCorrupt with the first problem found.
struct CheckResult {
  HRESULT hr = S_OK;
  std::string problem;
  bool uncleanMark = false;  // the open mark at offset 24 was set
};
// Checks a whole file image (header and heap area) as it stands. Reads only inside the span.
CheckResult checkImage(std::span<const uint8_t> image);
// Checks a heap file as opening it would (an unclean file whose last growth was not linked is
// accepted, as the open finishes the growth), without its journal and without writing to it:
// for files that come from elsewhere, such as an archive.
CheckResult checkFile(const std::string& path);

// The journal of a heap file: the file's name with this suffix.
inline constexpr const char* kJournalSuffix = "-journal";
// The identity of the running system (it changes at every start), as journals record it; zeros
// when it cannot be read.
const std::array<uint8_t, 16>& bootIdentity();

// A recursive lock owned by a thread whose release by a thread that does not own it is
// ignored, since the interface lets any caller say "leave". Re-entering it is the common case
// (every heap call inside an operation that holds it) and takes no mutex: the owner alone
// touches the depth, and owner_ names the caller only while the caller holds the lock.
class OwnedRecursiveLock {
 public:
  void lock();
  bool tryLock();
  void unlock();
  bool ownedByCaller() const;
  // Called by the owner as it leaves the lock for good, while it still holds it.
  void setFinalRelease(void (*hook)(void*), void* context) {
    hook_ = hook;
    hookContext_ = context;
  }

 private:
  void (*hook_)(void*) = nullptr;
  void* hookContext_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;     // guarded by m_
  unsigned waiting_ = 0;  // guarded by m_
  std::atomic<std::thread::id> owner_{};
  unsigned depth_ = 0;  // the owner's alone
};

// Readers-writer lock: the writer may re-enter both sides; readers may nest. Waits are
// unbounded, as the callers' contract expects.
class HeapRWLock {
 public:
  void readLock(bool acquire);
  void writeLock(bool acquire);

 private:
  // Guards the three fields below.
  std::mutex m_;
  std::condition_variable cv_;
  std::thread::id writer_;
  unsigned writerDepth_ = 0;
  unsigned readers_ = 0;
};

class HeapFile {
 public:
  HeapFile();
  ~HeapFile();
  HeapFile(const HeapFile&) = delete;
  HeapFile& operator=(const HeapFile&) = delete;

  // IHeapInit
  HRESULT open(const std::u16string& fileName, uint32_t creationDisposition, bool* isNew);
  HRESULT flush();
  HRESULT checkFreeQueue();
  HRESULT setGranularity(uint32_t bytes);
  HRESULT setGrowStep(uint32_t bytes);
  HRESULT setHeapId(const GUID& id);
  HRESULT getHeapId(GUID* id);

  // IFileAccess
  HRESULT readImage(std::vector<uint8_t>& out);
  HRESULT writeImage(std::span<const uint8_t> image);
  HRESULT close();
  HRESULT reopen(bool keepSize);

  // IHeapResidency: the mapped pages of the file and its journal leave the process's memory.
  HRESULT releaseResident();

  // IHeapAccess
  uint32_t getRoot();
  uint32_t resizeRoot(uint32_t size);
  HEAPENTRY newEntry(uint32_t size);
  HEAPENTRY resizeEntry(uint32_t size, const HEAPENTRY& entry);
  HEAPENTRY copyEntry(const HEAPENTRY& entry);
  HRESULT deleteEntry(const HEAPENTRY& entry);
  uint32_t alloc(uint32_t size);
  uint32_t realloc(uint32_t size, uint32_t handle);
  uint32_t duplicate(uint32_t handle);
  HRESULT free(uint32_t handle);
  void* entryData(const HEAPENTRY* entry);
  void* handleData(uint32_t handle);
  uint32_t handleSize(uint32_t handle);
  uint32_t entrySize(const HEAPENTRY* entry);
  void* entryPointer(const HEAPENTRY* entry);
  void lock(bool acquire);
  HRESULT read(uint32_t handle, uint32_t offset, uint32_t length, void* destination);
  HRESULT write(uint32_t handle, uint32_t offset, uint32_t length, const void* source);
  HRESULT readEntry(const HEAPENTRY* entry, uint32_t offset, uint32_t length, void* destination);
  HRESULT writeEntry(const HEAPENTRY* entry, uint32_t offset, uint32_t length, const void* source);
  uint32_t newString(const char16_t* text);
  uint32_t duplicateString(uint32_t handle);
  HRESULT freeString(uint32_t handle);
  const char16_t* stringData(uint32_t handle);
  const char16_t* stringCopy(uint32_t handle);
  // Whether h is a well-formed string whose text (up to its first terminator) is text; no copy.
  bool stringEquals(uint32_t h, std::u16string_view text);
  HRESULT setString(uint32_t handle, const char16_t* text);
  uint32_t newArray(const void* initial, uint32_t elementSize, uint32_t count);
  uint32_t duplicateArray(uint32_t handle);
  HRESULT freeArray(uint32_t handle);
  HRESULT insertElement(uint32_t handle, const void* element, uint32_t index);
  HRESULT removeElement(uint32_t handle, uint32_t index);
  uint32_t arrayCount(uint32_t handle);
  uint32_t arrayElementSize(uint32_t handle);
  void* elementData(uint32_t handle, uint32_t index);
  HRESULT readElement(uint32_t handle, uint32_t index, void* destination);
  HRESULT writeElement(uint32_t handle, uint32_t index, const void* source);
  void readLock(bool acquire) { rw_.readLock(acquire); }
  void writeLock(bool acquire) { rw_.writeLock(acquire); }
  HRESULT findEntry(const GUID* id, HEAPENTRY* entry);
  // Reads the first length bytes of an entry when the directory maps its GUID to its block and
  // the block holds them: FindEntry, EntrySize and ReadEntry in one step.
  bool readMappedEntry(const HEAPENTRY& entry, uint32_t length, void* destination);
  HRESULT renameEntry(HEAPENTRY* entry, const GUID* newId);

  // Helpers for the parts built on the heap and for tests.
  bool isOpen() const { return fd_ >= 0; }
  uint32_t heapSize();
  uint32_t granularity() const { return granularity_; }
  // Whether the last open found the file not closed cleanly.
  bool lastOpenWasUnclean() const { return lastOpenUnclean_; }
  bool isAllocated(uint32_t handle);
  bool entryValid(const HEAPENTRY& entry);
  // Pointer to the data of an allocated block, null otherwise (lock held by the caller or not).
  // For reading: stores through it are not journaled.
  uint8_t* dataPtr(uint32_t handle);
  // Pointer to bytes [offset, offset + length) of an allocated block's data for the caller to
  // overwrite at once, under the lock: what they hold is journaled first. Null when the block is
  // not allocated or the range passes its end.
  uint8_t* writable(uint32_t handle, uint32_t offset, uint32_t length);
  // Pointer to bytes [offset, offset + length) of an allocated block's data that a client may
  // store through (HandleData and the like). When the caller held the lock before asking, the
  // range is journaled at once, so that its stores through the pointer, made under the lock,
  // belong to its change; stores made without the lock are not journaled. Null as writable.
  uint8_t* lend(uint32_t handle, uint32_t offset, uint32_t length, bool callerHoldsLock);
  bool lockHeldByCaller() const { return cs_.ownedByCaller(); }
  // The number of entries in the directory.
  uint32_t entryCount();
  // The elements block of an array (kNone when it has none or the handle names no array).
  uint32_t arrayElements(uint32_t handle);

  // Change watches, for caches kept over heap blocks (the structured storage's child index). A
  // watch names a byte range of a block and a tag. A change made through this class that may
  // touch the range marks the tag changed: a write over it, an array operation on the block (as
  // the array or as its elements), and the allocation of a block at the watched handle (a freed
  // block keeps its watches until then, so that nothing new appears at a watched place unseen).
  // Opening or closing the file drops every watch. Writes through the raw pointers this class
  // hands out are not seen: callers check what they take from a cache.
  void watch(uint32_t tag, uint32_t handle, uint32_t offset, uint32_t length);
  // True while the tag has watches and no change has marked it since its last rearm.
  bool watchIntact(uint32_t tag);
  // Clears the tag's changed mark, keeping its watches: for a change the caller made and has
  // brought into its cache itself.
  void rearmWatch(uint32_t tag);
  // Drops the tag's watches and its mark.
  void unwatch(uint32_t tag);
  // Drops the tag's watches on one block.
  void unwatch(uint32_t tag, uint32_t handle);
  // Changes whenever a file is opened or closed (ReadImage, WriteImage and Reopen included).
  uint64_t openGeneration();

 private:
  struct PendingSplit {
    uint32_t at = kNone, freeLink = 0, prev = 0, next = 0;
  };
  using Guard = std::lock_guard<OwnedRecursiveLock>;

  HRESULT openLocked(const std::string& path, uint32_t disposition, bool* isNew, uint32_t keepHeapSize);
  void closeLocked(bool clean);
  HRESULT mapFile(uint64_t fileSize);
  HRESULT remapShared();
  HRESULT extendFile(uint32_t newHeapSize);
  HRESULT recoverLocked();
  void linkUnfinishedGrowth();
  HRESULT buildNewHeap();
  HRESULT writeBack(std::vector<std::pair<uint32_t, uint32_t>>& ranges);
  bool blockAt(uint32_t h) const;
  bool queueTail(uint32_t* tail);

  // ---- the journal (heapjournal.cpp) ----
  // Before every store into the mapping: keeps what bytes [fileOffset, fileOffset + length) of
  // the file hold. block names the allocated block whose data the range lies in, header the
  // block whose header it lies in (kNone otherwise): what lay in free space when the running
  // change began needs no undo.
  void keep(uint32_t fileOffset, uint32_t length, uint32_t block = kNone, uint32_t header = kNone);
  void beginChange();
  void endChange();
  static void finalRelease(void* self) { static_cast<HeapFile*>(self)->endChange(); }
  HRESULT startSession();
  void endSession();
  HRESULT syncLocked();
  HRESULT newSyncPeriod();
  void markLivePages();
  bool imagePages(uint32_t page);
  bool appendRecord(uint32_t kind, uint32_t fileOffset, const uint8_t* data, uint32_t length);
  // Appends undo records for the bytes of the range the running change has not kept yet.
  bool keepUndo(uint32_t fileOffset, uint32_t length);
  bool reserveJournal(uint64_t bytes);
  void breakJournal(const std::string& why);
  void dropJournalMapping();
  HRESULT applyJournal(bool* applied);
  void noteAllocated(uint32_t block);
  void noteFreed(uint32_t block, uint32_t end, bool intoPrevious, uint32_t absorbedNext);
  void noteNewHeader(uint32_t block);
  void hold(uint32_t from, uint32_t to);
  bool held(uint32_t from, uint32_t to) const;
  static bool marked(const std::vector<uint64_t>& bits, uint32_t h) {
    return h / 4 / 64 < bits.size() && (bits[h / 4 / 64] >> (h / 4 % 64)) & 1;
  }
  void mark(std::vector<uint64_t>& bits, uint32_t h);
  void clearMarks();

  uint8_t* heap() const { return base_ + kHeaderSize; }
  uint32_t field(uint32_t h, uint32_t off) const;
  void setField(uint32_t h, uint32_t off, uint32_t v);
  uint32_t freeLink(uint32_t h) const { return field(h, 0); }
  uint32_t prevOf(uint32_t h) const { return field(h, 4); }
  uint32_t nextOf(uint32_t h) const { return field(h, 8); }
  uint32_t usable(uint32_t h) const;
  bool allocatedLocked(uint32_t h) const;
  bool allocatedBit(uint32_t h) const;
  void setAllocatedBit(uint32_t h, bool on);
  uint32_t headerWord(uint32_t off) const;
  void setHeaderWord(uint32_t off, uint32_t v);

  uint32_t roundSize(uint32_t s) const;
  uint32_t allocLocked(uint32_t size, PendingSplit* deferred);
  bool findFit(uint32_t s, uint32_t* block, uint32_t* queuePrev);
  bool grow(uint32_t need);
  void detachFree(uint32_t b);
  void insertFree(uint32_t b);
  HRESULT freeLocked(uint32_t h);
  bool directoryBlock(uint32_t h) const;
  // The array h (descriptor or elements) is the directory's: logged, and no client may change it.
  bool directoryArray(uint32_t h);
  // freeLocked for a block a client names: never one of the directory's.
  HRESULT clientFree(uint32_t h);
  uint32_t reallocLocked(uint32_t size, uint32_t h);
  void writeSplit(const PendingSplit& p);
  // Counts the bytes allocated; once they come to kReleaseResidentAfter, the mapped pages of the
  // file and its journal leave the process's memory (a long run of allocations, such as an
  // import, kept every page it wrote resident: a heap of 80 MB in the process's memory).
  void releaseResidentAfter(uint32_t end);
  // Drops the mapped pages wholly inside heap bytes [from, to) from the process's memory.
  void releaseResident(uint32_t from, uint32_t to);
  bool canAllocate(uint32_t s, uint32_t h);

  bool arrayInfo(uint32_t h, uint32_t* count, uint32_t* elemSize, uint32_t* elems);
  bool stringInfo(uint32_t h, uint32_t* byteLen, uint32_t* textHandle);
  uint32_t newStringLocked(const char16_t* text, size_t units);
  HRESULT insertElementLocked(uint32_t h, const void* element, uint32_t index);
  HRESULT removeElementLocked(uint32_t h, uint32_t index);
  // Marks the tags watching bytes [offset, offset + length) of block h.
  void noteChange(uint32_t h, uint32_t offset = 0, uint32_t length = kNone) {
    if (!watches_.empty()) noteWatched(h, offset, length);
  }
  void noteWatched(uint32_t h, uint32_t offset, uint32_t length);
  HEAPENTRY readDirElement(uint32_t elems, uint32_t i) const;
  uint32_t dirElementHandle(uint32_t elems, uint32_t i) const;
  void writeDirElement(uint32_t elems, uint32_t i, const HEAPENTRY& e);
  void rebuildDirIndex();

  // Guards everything below that describes the open file and the heap's structure.
  OwnedRecursiveLock cs_;
  HeapRWLock rw_;
  std::string path_;
  int fd_ = -1;
  uint8_t* base_ = nullptr;  // start of the reserved range; the file is mapped from here
  size_t reserved_ = 0;
  size_t mapped_ = 0;  // page-rounded length mapped from the file
  uint32_t heapSize_ = 0;
  uint64_t fileSize_ = 0;   // of the file, as this object last set or found it
  bool shared_ = true;      // the mapping is shared (false while an open repairs in private memory)
  uint32_t granularity_ = kDefaultGranularity;
  uint32_t growStep_ = kDefaultGrowStep;
  uint64_t allocatedSinceRelease_ = 0;
  uint32_t highWater_ = 0;
  bool lastOpenUnclean_ = false;
  // One bit per 4-byte unit of the heap area: set at the start of every allocated block.
  std::vector<uint64_t> allocBits_;
  // Directory index: GUID -> handle of the first directory element with that GUID.
  std::unordered_map<GUID, uint32_t> dirIndex_;
  // The directory holds a GUID more than once (a damaged file): renames build the index again.
  bool dirDuplicates_ = false;
  struct Watch {
    uint32_t tag, offset, length;
  };
  struct WatchTag {
    bool changed = false;
    std::vector<uint32_t> handles;  // may repeat and name handles whose watches are gone
  };
  std::unordered_multimap<uint32_t, Watch> watches_;  // by block handle
  std::unordered_map<uint32_t, WatchTag> watchTags_;
  uint64_t openGeneration_ = 0;

  // The journal, while the file is open (guarded by cs_ like the rest). Its header and records
  // are mapped shared, so that a killed process leaves them in the system's page cache.
  int jfd_ = -1;
  uint8_t* jbase_ = nullptr;  // reserved range; the journal file is mapped from here
  size_t jreserved_ = 0;
  size_t jmapped_ = 0;        // bytes of the journal file mapped (its size)
  uint32_t jend_ = 0;         // offset of the next record
  bool journalBroken_ = false;
  uint32_t tag_ = 0;          // this open's mark, also in the journal's header
  uint32_t salt_ = 0;         // of the sync period
  uint64_t periodFileSize_ = 0;  // size of the file at the last sync
  uint32_t periodPages_ = 0;     // its pages
  std::vector<uint64_t> livePages_;    // pages that held anything at the last sync
  std::vector<uint64_t> imagedPages_;  // pages kept as they were since
  // The running change: where its records start, whether it kept a page, the blocks it
  // allocated, the block headers it wrote where there was free space, and the ranges of the heap
  // (start to end) that held something when it began and have become free space since (freed
  // data, headers merged into a neighbour). In a block the change allocated only bytes of such
  // ranges need keeping, and a header it wrote in free space none: anything else there was free
  // space. Marks are bits per 4-byte unit of the heap; marked_ lists the units to clear, unless
  // marksWhole_ (the change marked too many to list: its end clears the bits whole).
  bool changeOpen_ = false;
  uint32_t changeStart_ = 0;
  bool changeImaged_ = false;
  std::vector<uint64_t> freshBits_;
  std::vector<uint64_t> newHeaderBits_;
  std::vector<uint32_t> marked_;
  bool marksWhole_ = false;
  std::map<uint32_t, uint32_t> heldRanges_;
  // The ranges of the file (start to end) the running change has kept in undo records.
  std::map<uint32_t, uint32_t> keptRanges_;
  // While an open brings a file back in private memory: the ranges it changed there.
  std::vector<std::pair<uint32_t, uint32_t>>* repairs_ = nullptr;
};

}  // namespace qx::heap
