// The journal of a heap file (layout in docs/heap-format.md).
//
// The heap is mapped shared, so every store reaches the system's page cache at once and
// survives a killed process; what the journal adds is the order that keeps the heap whole:
// - Against a killed process: before a store, the bytes it overwrites are appended to the
//   journal, which is mapped shared too. A change (the work done while the object-wide lock is
//   held) ends when the lock is left for good, with one store into the journal's header. The
//   next open undoes a change that did not end. Nothing is synced for this: the page cache is
//   what the next open reads.
// - Against a power loss: the disk may hold any mix of the pages written since the last sync
//   (Flush or close). Before the first store of a sync period to a page that held anything at
//   the last sync, that page is appended as it was and synced to disk, so every page that can
//   reach the disk changed has its old self on disk first. An open after the system was
//   restarted puts those pages back and cuts the file to its size at the last sync: the heap is
//   then as it was then. Pages that lay inside free blocks at the last sync need no copy: once
//   the structure is back they are free space again.
// Which of the two an open does is told by the system's boot identity, kept in the journal:
// the same boot means the page cache outlived the process.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>

#include "heap/heapengine.h"
#include "qx/bytes.h"

namespace qx::heap {

namespace {

constexpr uint32_t kMagic = 0x4A485851;  // "QXHJ"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kJournalHeader = 4096;
constexpr uint32_t kPage = 4096;       // the unit kept against a power loss
constexpr uint32_t kCluster = 16;      // pages kept together, with one sync
constexpr uint32_t kRecordHeader = 20;
constexpr uint32_t kUndo = 1, kImage = 2;
constexpr uint64_t kFirstSize = 1u << 20;   // of a new journal file
constexpr uint64_t kShrinkAbove = 16u << 20;
constexpr uint64_t kSyncAbove = 256u << 20;  // a sync period ends early when the journal is this big
constexpr uint64_t kLargest = 0xFFFF0000u;   // record offsets are 32-bit

// Header fields.
constexpr uint32_t kHMagic = 0, kHVersion = 4, kHTag = 8, kHSalt = 12, kHBoot = 16, kHPeriodSize = 32, kHCrc = 36,
                   kHEnd = 40, kHChange = 44, kHChangeSize = 48;

// Orders the stores of this thread as the code has them: a killed process leaves in the page
// cache exactly the stores made before it died, in the order they were made.
void storeOrder() { std::atomic_signal_fence(std::memory_order_seq_cst); }

// A word of the journal's header that tells an open where a change begins or the records end,
// stored as one 32-bit store: a process killed at any point leaves the old value or the new one,
// never a mix of their bytes (which would name a place inside or before the records).
void putWord(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p)).store(v, std::memory_order_relaxed);
}

uint32_t pad4(uint32_t n) { return (n + 3) & ~3u; }

uint32_t crcOf(const uint8_t* p, size_t n, uint32_t crc = 0) {
  return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

uint32_t randomWord(uint32_t differentFrom) {
  static std::mutex m;
  static std::random_device rd;
  std::lock_guard g(m);
  uint32_t v = 0;
  do {
    v = rd();
  } while (v <= 1 || v == differentFrom);
  return v;
}

bool testBit(const std::vector<uint64_t>& v, uint64_t i) { return (v[i / 64] >> (i % 64)) & 1; }
void setBit(std::vector<uint64_t>& v, uint64_t i) { v[i / 64] |= uint64_t{1} << (i % 64); }
void clearBit(std::vector<uint64_t>& v, uint64_t i) { v[i / 64] &= ~(uint64_t{1} << (i % 64)); }

bool readAllAt(int fd, uint8_t* p, size_t n, uint64_t at) {
  while (n) {
    ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    at += static_cast<uint64_t>(r);
    n -= static_cast<size_t>(r);
  }
  return true;
}

HRESULT hrOf(int e) {
  switch (e) {
    case ENOSPC:
    case EDQUOT: return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case EACCES:
    case EPERM:
    case EROFS: return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    default: return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
  }
}

}  // namespace

const std::array<uint8_t, 16>& bootIdentity() {
  static const std::array<uint8_t, 16> id = [] {
    std::array<uint8_t, 16> a{};
    std::ifstream f("/proc/sys/kernel/random/boot_id");
    std::string s;
    std::getline(f, s);
    size_t n = 0;
    for (char c : s) {
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0 || n >= 32) continue;
      a[n / 2] = static_cast<uint8_t>(a[n / 2] | (n % 2 ? v : v << 4));
      ++n;
    }
    return a;
  }();
  return id;
}

// ---- the running session ----

HRESULT HeapFile::startSession() {
  // The open is a sync: what a killed process left in the page cache reaches the disk before the
  // journal that could have brought the file back is replaced.
  if (::fdatasync(fd_) != 0) return hrOf(errno);
  const std::string jpath = path_ + kJournalSuffix;
  // Whatever journal lay here was brought into the file (and synced) or does not belong to it.
  int fd = ::open(jpath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int e = errno;
    heapLog(path_ + ": cannot create the journal: " + std::strerror(e));
    return hrOf(e);
  }
  int r = systemFileSpace(fd, kFirstSize);
  void* reserved = MAP_FAILED;
  if (r == 0) {
    reserved = ::mmap(nullptr, kLargest, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) r = errno;
  }
  if (r == 0 && ::mmap(reserved, kFirstSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED)
    r = errno;
  jfd_ = fd;
  if (reserved != MAP_FAILED) {
    jbase_ = static_cast<uint8_t*>(reserved);
    jreserved_ = kLargest;
  }
  // A journal that could not be made goes again: nothing in it, and no mark names it yet.
  if (r != 0) {
    heapLog(path_ + ": cannot create the journal: " + std::strerror(r));
    dropJournalMapping();
    ::unlink(jpath.c_str());
    return hrOf(r);
  }
  jmapped_ = kFirstSize;
  tag_ = randomWord(headerWord(24));
  HRESULT hr = newSyncPeriod();
  if (FAILED(hr)) {
    dropJournalMapping();
    ::unlink(jpath.c_str());
    return hr;
  }
  // The mark names this open's journal. It goes to disk after the journal's header, so that a
  // mark found on disk always has its journal there.
  putU32(base_ + 24, tag_);
  if (::msync(base_, kPage, MS_SYNC) != 0) {
    const int e = errno;
    dropJournalMapping();
    return hrOf(e);
  }
  return S_OK;
}

// A clean close: the file reaches the disk, the mark is cleared after it, and the journal goes.
void HeapFile::endSession() {
  endChange();
  bool ok = ::msync(base_, mapped_, MS_SYNC) == 0 && ::fsync(fd_) == 0;
  if (ok) {
    putU32(base_ + 24, 0);
    ok = ::msync(base_, kPage, MS_SYNC) == 0;
  }
  const std::string jpath = path_ + kJournalSuffix;
  dropJournalMapping();
  // A journal whose file could not be synced stays: the next open checks the file with it.
  if (ok) ::unlink(jpath.c_str());
}

void HeapFile::dropJournalMapping() {
  if (jbase_) ::munmap(jbase_, jreserved_);
  if (jfd_ >= 0) ::close(jfd_);
  jbase_ = nullptr;
  jfd_ = -1;
  jreserved_ = jmapped_ = 0;
  jend_ = 0;
  journalBroken_ = false;
  changeOpen_ = false;
  livePages_.clear();
  imagedPages_.clear();
  clearMarks();
}

HRESULT HeapFile::syncLocked() {
  endChange();
  if (::msync(base_, mapped_, MS_SYNC) != 0 || ::fdatasync(fd_) != 0) return hrOf(errno);
  return jbase_ ? newSyncPeriod() : S_OK;
}

// Begins a sync period on a file just synced: a new salt (the pages kept in the last period no
// longer count), the heap's size, and the pages that hold anything now.
HRESULT HeapFile::newSyncPeriod() {
  uint8_t* h = jbase_;
  putWord(h + kHCrc, 0);  // an open that finds the header half written ignores the journal
  storeOrder();
  putU32(h + kHMagic, kMagic);
  putU32(h + kHVersion, kVersion);
  putU32(h + kHTag, tag_);
  salt_ = randomWord(salt_);
  putU32(h + kHSalt, salt_);
  std::memcpy(h + kHBoot, bootIdentity().data(), 16);
  putU32(h + kHPeriodSize, heapSize_);
  putWord(h + kHEnd, kJournalHeader);
  putWord(h + kHChange, 0);
  putWord(h + kHChangeSize, 0);
  storeOrder();
  putWord(h + kHCrc, crcOf(h, kHCrc));
  jend_ = kJournalHeader;
  changeOpen_ = false;
  clearMarks();
  if (jmapped_ > kShrinkAbove) {
    // A large change made the journal big: it goes back to its first size.
    if (::mmap(jbase_ + kFirstSize, jmapped_ - kFirstSize, PROT_NONE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) != MAP_FAILED &&
        ::ftruncate(jfd_, static_cast<off_t>(kFirstSize)) == 0)
      jmapped_ = kFirstSize;
  }
  if (::msync(h, kJournalHeader, MS_SYNC) != 0 || ::fdatasync(jfd_) != 0) {
    const int e = errno;
    breakJournal(std::strerror(e));
    return hrOf(e);
  }
  journalBroken_ = false;
  periodFileSize_ = uint64_t{kHeaderSize} + heapSize_;
  periodPages_ = static_cast<uint32_t>((periodFileSize_ + kPage - 1) / kPage);
  markLivePages();
  imagedPages_.assign((periodPages_ + 63) / 64, 0);
  return S_OK;
}

// Every page of the file holds something unless it lies wholly inside the data of a free block.
void HeapFile::markLivePages() {
  livePages_.assign((periodPages_ + 63) / 64, ~uint64_t{0});
  uint32_t b = kBlockHeader, walked = 0;
  for (uint32_t steps = 0; b != heapSize_ && steps <= heapSize_ / kBlockHeader && blockAt(b); ++steps) {
    // The walk reads a header on nearly every page of the file: the pages it has passed go from
    // the process's memory as it goes (a sync of a large file made it resident whole).
    if (b - walked >= kReleaseResidentAfter) {
      releaseResident(walked, b);
      walked = b;
    }
    const uint32_t n = nextOf(b);
    if (n < b + kBlockHeader || n > heapSize_) break;
    if (freeLink(b) != 0) {
      const uint64_t lo = uint64_t{kHeaderSize} + b + kBlockHeader, hi = uint64_t{kHeaderSize} + n;
      for (uint64_t p = (lo + kPage - 1) / kPage; (p + 1) * kPage <= hi; ++p) clearBit(livePages_, p);
    }
    b = n;
  }
}

// ---- changes ----

void HeapFile::keep(uint32_t fileOffset, uint32_t length, uint32_t block, uint32_t header) {
  if (!length) return;
  if (repairs_) {
    repairs_->emplace_back(fileOffset, length);
    return;
  }
  if (!jbase_ || journalBroken_) return;
  beginChange();
  const uint64_t end = uint64_t{fileOffset} + length;
  for (uint64_t p = fileOffset / kPage; p * kPage < end && p < periodPages_; ++p)
    if (testBit(livePages_, p) && !testBit(imagedPages_, p) && !imagePages(static_cast<uint32_t>(p))) return;
  // A header this change wrote in free space, and in a block it allocated all but what held
  // something when it began, was free space then and is free space again once it is undone.
  if (header != kNone && marked(newHeaderBits_, header)) return;
  if (block != kNone && marked(freshBits_, block)) {
    const uint32_t from = fileOffset - kHeaderSize, to = from + length;
    auto it = heldRanges_.upper_bound(from);
    if (it != heldRanges_.begin()) --it;
    for (; it != heldRanges_.end() && it->first < to; ++it) {
      const uint32_t lo = std::max(from, it->first), hi = std::min(to, it->second);
      if (lo < hi && !keepUndo(kHeaderSize + lo, hi - lo)) return;
    }
    return;
  }
  keepUndo(fileOffset, length);
}

// Undoing applies the records last first, so a byte's first record in the change is what it
// gets back: bytes the change kept already are not kept again (a change that shifts a long
// array over and over would otherwise keep the array's tail every time).
bool HeapFile::keepUndo(uint32_t fileOffset, uint32_t length) {
  uint32_t from = fileOffset;
  const uint32_t to = fileOffset + length;
  auto it = keptRanges_.upper_bound(from);
  if (it != keptRanges_.begin() && std::prev(it)->second >= from) --it;
  // Appends the parts of [from, to) between the kept ranges, merging them all into one.
  uint32_t lo = from, hi = to;
  while (it != keptRanges_.end() && it->first <= to) {
    if (from < it->first && !appendRecord(kUndo, from, base_ + from, it->first - from)) return false;
    from = std::max(from, it->second);
    lo = std::min(lo, it->first);
    hi = std::max(hi, it->second);
    it = keptRanges_.erase(it);
  }
  if (from < to && !appendRecord(kUndo, from, base_ + from, to - from)) return false;
  keptRanges_.emplace(lo, hi);
  return true;
}

void HeapFile::beginChange() {
  if (changeOpen_ || !jbase_ || journalBroken_) return;
  putWord(jbase_ + kHChangeSize, heapSize_);
  storeOrder();
  putWord(jbase_ + kHChange, jend_);
  storeOrder();
  changeOpen_ = true;
  changeStart_ = jend_;
  changeImaged_ = false;
}

void HeapFile::endChange() {
  if (!changeOpen_) return;
  storeOrder();
  putWord(jbase_ + kHChange, 0);
  storeOrder();
  changeOpen_ = false;
  // A change that kept no page leaves nothing the period needs: its records' space is reused.
  if (!changeImaged_) {
    jend_ = changeStart_;
    putWord(jbase_ + kHEnd, jend_);
  }
  clearMarks();
  if (jend_ > kSyncAbove) syncLocked();
}

void HeapFile::noteAllocated(uint32_t block) {
  if (changeOpen_) mark(freshBits_, block);
}

// A block header about to be written inside a free block (a split's remainder, new space): it
// lies in free space unless that space held something when the change began.
void HeapFile::noteNewHeader(uint32_t block) {
  if (changeOpen_ && !held(block, block + kBlockHeader)) mark(newHeaderBits_, block);
}

// A unit marked already is listed already. A change that marks more units than the bits have
// words (a long import allocates blocks for every object, again as its streams grow) stops
// listing them and lets the list go: its end clears the bits whole, which costs no more than
// clearing that many units one by one, and the list never grows past the bits' word count
// (it grew with every allocation of the change: 2.6 million entries for an import of 25,000
// objects).
void HeapFile::mark(std::vector<uint64_t>& bits, uint32_t h) {
  const size_t word = h / 4 / 64;
  if (word >= bits.size()) bits.resize(std::max<size_t>(word + 1, (heapSize_ / 4 + 63) / 64), 0);
  const uint64_t bit = uint64_t{1} << (h / 4 % 64);
  if (bits[word] & bit) return;
  bits[word] |= bit;
  if (marksWhole_) return;
  if (marked_.size() >= std::max(freshBits_.size(), newHeaderBits_.size())) {
    marksWhole_ = true;
    std::vector<uint32_t>().swap(marked_);
    return;
  }
  marked_.push_back(h);
}

void HeapFile::clearMarks() {
  if (marksWhole_) {
    // A change that marked too many units to list was as large as the heap (an import): its
    // marks' room goes (two bitmaps of the heap's size, 5 MiB for a heap of 80 MB, kept after the
    // change for nothing); the next change's first mark makes them again, zeroed.
    std::vector<uint64_t>().swap(freshBits_);
    std::vector<uint64_t>().swap(newHeaderBits_);
    marksWhole_ = false;
  }
  for (uint32_t h : marked_) {
    const uint64_t m = ~(uint64_t{1} << (h / 4 % 64));
    if (h / 4 / 64 < freshBits_.size()) freshBits_[h / 4 / 64] &= m;
    if (h / 4 / 64 < newHeaderBits_.size()) newHeaderBits_[h / 4 / 64] &= m;
  }
  marked_.clear();
  heldRanges_.clear();
  keptRanges_.clear();
}

bool HeapFile::held(uint32_t from, uint32_t to) const {
  auto it = heldRanges_.upper_bound(from);
  if (it != heldRanges_.begin() && std::prev(it)->second > from) return true;
  return it != heldRanges_.end() && it->first < to;
}

// A block freed by the change: its data up to end held something when the change began unless
// the change allocated it; a header merged into the block before it, or the header of the block
// after it merged into it, lies in free space now.
void HeapFile::noteFreed(uint32_t block, uint32_t end, bool intoPrevious, uint32_t absorbedNext) {
  if (!changeOpen_) return;
  if (marked(freshBits_, block)) {
    freshBits_[block / 4 / 64] &= ~(uint64_t{1} << (block / 4 % 64));
  } else {
    hold(block + kBlockHeader, end);
  }
  if (intoPrevious && !marked(newHeaderBits_, block)) hold(block, block + kBlockHeader);
  if (absorbedNext != kNone && !marked(newHeaderBits_, absorbedNext)) hold(absorbedNext, absorbedNext + kBlockHeader);
}

void HeapFile::hold(uint32_t from, uint32_t to) {
  if (from >= to) return;
  auto it = heldRanges_.upper_bound(from);
  if (it != heldRanges_.begin() && std::prev(it)->second >= from) {
    --it;
    from = it->first;
    to = std::max(to, it->second);
    it = heldRanges_.erase(it);
  }
  while (it != heldRanges_.end() && it->first <= to) {
    to = std::max(to, it->second);
    it = heldRanges_.erase(it);
  }
  heldRanges_.emplace(from, to);
}

// Keeps the pages of the page's cluster that held anything at the last sync and were not kept
// yet, as they are (no store of this period has reached them), and waits for the disk.
bool HeapFile::imagePages(uint32_t page) {
  const uint32_t first = page / kCluster * kCluster, last = std::min(first + kCluster, periodPages_);
  for (uint32_t q = first; q < last; ++q) {
    if (!testBit(livePages_, q) || testBit(imagedPages_, q)) continue;
    const uint64_t at = uint64_t{q} * kPage;
    const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(kPage, periodFileSize_ - at));
    if (!appendRecord(kImage, static_cast<uint32_t>(at), base_ + at, len)) return false;
    setBit(imagedPages_, q);
  }
  changeImaged_ = true;
  if (::fdatasync(jfd_) != 0) {
    breakJournal(std::strerror(errno));
    return false;
  }
  return true;
}

bool HeapFile::appendRecord(uint32_t kind, uint32_t fileOffset, const uint8_t* data, uint32_t length) {
  const uint64_t size = kRecordHeader + uint64_t{pad4(length)};
  if (!reserveJournal(jend_ + size)) return false;
  uint8_t* r = jbase_ + jend_;
  putU32(r, kind);
  putU32(r + 4, fileOffset);
  putU32(r + 8, length);
  putU32(r + 12, salt_);
  std::memcpy(r + kRecordHeader, data, length);
  putU32(r + 16, kind == kImage ? crcOf(data, length, crcOf(r + 4, 12)) : 0);
  storeOrder();
  jend_ = static_cast<uint32_t>(jend_ + size);
  putWord(jbase_ + kHEnd, jend_);
  storeOrder();
  return true;
}

bool HeapFile::reserveJournal(uint64_t bytes) {
  if (bytes <= jmapped_) return true;
  if (bytes > kLargest) {
    breakJournal("a change larger than the journal can hold");
    return false;
  }
  const uint64_t want = std::min<uint64_t>(kLargest, std::max<uint64_t>(jmapped_ * 2, (bytes + kPage - 1) / kPage * kPage));
  // Space is allocated, not only promised: a store through the mapping into a file the disk has
  // no room for would kill the process.
  int r = systemFileSpace(jfd_, want);
  if (r == 0 && ::mmap(jbase_ + jmapped_, want - jmapped_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, jfd_,
                       static_cast<off_t>(jmapped_)) == MAP_FAILED)
    r = errno;
  if (r != 0) {
    breakJournal(std::strerror(r));
    return false;
  }
  jmapped_ = want;
  return true;
}

// The journal can no longer keep what the stores overwrite: it is marked invalid on disk (an
// open then checks the file as it finds it) and stores go on unprotected until the next sync.
void HeapFile::breakJournal(const std::string& why) {
  if (journalBroken_) return;
  heapLog(path_ + ": the journal cannot keep changes (" + why + "); changes are unprotected until the next sync");
  journalBroken_ = true;
  putWord(jbase_ + kHMagic, 0);
  ::msync(jbase_, kJournalHeader, MS_SYNC);
  ::fdatasync(jfd_);
}

// ---- bringing a file back ----

// Reads the journal beside the file (the mapping is private at this point) and applies it:
// undoes a change cut short, or puts back the pages of the last sync period. applied tells
// whether the journal was this file's; a journal that is but cannot be read as written is
// kHeapCorrupt.
HRESULT HeapFile::applyJournal(bool* applied) {
  *applied = false;
  const std::string jpath = path_ + kJournalSuffix;
  int fd = ::open(jpath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return S_OK;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  uint8_t h[kHChangeSize + 4];
  if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < kJournalHeader || !readAllAt(fd, h, sizeof h, 0))
    return S_OK;
  const uint64_t jsize = static_cast<uint64_t>(st.st_size);
  if (getU32(h + kHMagic) != kMagic || getU32(h + kHVersion) != kVersion || getU32(h + kHCrc) != crcOf(h, kHCrc) ||
      getU32(h + kHTag) != headerWord(24)) {
    heapLog(path_ + ": the journal beside it is not this file's; not used");
    return S_OK;
  }
  *applied = true;
  const uint32_t fileHeap = heapSize_;
  auto damaged = [&](const std::string& why) {
    heapLog(path_ + ": its journal is damaged: " + why);
    return kHeapCorrupt;
  };
  auto sizeOk = [&](uint32_t s) { return s >= 2 * kBlockHeader && s % 4 == 0 && s <= fileHeap; };
  if (std::memcmp(h + kHBoot, bootIdentity().data(), 16) == 0) {
    const uint32_t start = getU32(h + kHChange), end = getU32(h + kHEnd), size = getU32(h + kHChangeSize);
    if (start == 0) return S_OK;
    if (start < kJournalHeader || end < start || end > jsize || !sizeOk(size)) return damaged("bad change bounds");
    // The records of the change, undone last first.
    std::vector<std::pair<uint64_t, uint32_t>> undo;  // where each record's data lies, and its length
    for (uint64_t pos = start; pos < end;) {
      uint8_t r[kRecordHeader];
      if (end - pos < kRecordHeader || !readAllAt(fd, r, sizeof r, pos)) return damaged("a record passes its end");
      const uint32_t kind = getU32(r), off = getU32(r + 4), len = getU32(r + 8);
      const uint64_t next = pos + kRecordHeader + pad4(len);
      if ((kind != kUndo && kind != kImage) || next > end || uint64_t{off} + len > kHeaderSize + uint64_t{fileHeap})
        return damaged("a record out of bounds");
      if (kind == kUndo && len) undo.emplace_back(pos + kRecordHeader, len);  // an empty one undoes nothing
      pos = next;
    }
    std::vector<uint8_t> buf;
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
      uint8_t r[kRecordHeader];
      readAllAt(fd, r, sizeof r, it->first - kRecordHeader);
      const uint32_t off = getU32(r + 4);
      buf.resize(it->second);
      if (!readAllAt(fd, buf.data(), buf.size(), it->first)) return damaged("a record cannot be read");
      std::memcpy(base_ + off, buf.data(), buf.size());
      repairs_->emplace_back(off, it->second);
    }
    heapSize_ = size;
    heapLog(path_ + ": a change cut short when its process ended was undone (" + std::to_string(undo.size()) +
            " stores)");
    return S_OK;
  }
  // The system was started again since: only what was synced is known to be on disk.
  const uint32_t size = getU32(h + kHPeriodSize), salt = getU32(h + kHSalt);
  if (!sizeOk(size)) return damaged("bad size at the last sync");
  std::vector<uint64_t> restored((fileHeap / kPage + 2) / 64 + 1, 0);
  std::vector<uint8_t> page(kPage);
  uint32_t pages = 0;
  for (uint64_t pos = kJournalHeader; jsize - pos >= kRecordHeader;) {
    uint8_t r[kRecordHeader];
    if (!readAllAt(fd, r, sizeof r, pos)) break;
    const uint32_t kind = getU32(r), off = getU32(r + 4), len = getU32(r + 8);
    if ((kind != kUndo && kind != kImage) || len > jsize - pos - kRecordHeader) break;
    const uint64_t next = pos + kRecordHeader + pad4(len);
    if (kind == kImage) {
      // A page written after the last sync that completed is not relied on: the walk ends at the
      // first that is not whole.
      if (getU32(r + 12) != salt) break;
      if (len > kPage || off % kPage || uint64_t{off} + len > kHeaderSize + uint64_t{size}) break;
      if (!readAllAt(fd, page.data(), len, pos + kRecordHeader)) break;
      if (crcOf(page.data(), len, crcOf(r + 4, 12)) != getU32(r + 16)) break;
      // The first copy of a page is the one from the last sync.
      if (!testBit(restored, off / kPage)) {
        setBit(restored, off / kPage);
        std::memcpy(base_ + off, page.data(), len);
        repairs_->emplace_back(off, len);
        ++pages;
      }
    }
    pos = next;
  }
  heapSize_ = size;
  heapLog(path_ + ": the system was started again since the file was last synced; it goes back to that sync (" +
          std::to_string(pages) + " pages)");
  return S_OK;
}

}  // namespace qx::heap
