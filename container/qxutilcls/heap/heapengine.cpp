#include "heap/heapengine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/fileapi.h"
#include "qx/sync.h"
#include "qx/text.h"

namespace qx::heap {

namespace {

std::mutex gLogMutex;
HeapLogSink gLogSink;

std::atomic<FileSpaceAllocator> gFileSpace{systemFileSpace};

uint32_t win32FromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_GEN_FAILURE;
  }
}
HRESULT hrFromErrno(int e) { return HRESULT_FROM_WIN32(win32FromErrno(e)); }

size_t pageSize() {
  static const size_t p = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return p;
}
size_t roundUpPage(uint64_t n) { return static_cast<size_t>((n + pageSize() - 1) / pageSize() * pageSize()); }

// The address range reserved per open: the header and the largest heap, page-rounded.
size_t reservationSize() { return roundUpPage(uint64_t{kHeaderSize} + kMaxHeapSize); }

bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool writeAllAt(int fd, const uint8_t* p, size_t n, uint64_t at) {
  while (n) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    at += static_cast<uint64_t>(w);
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Where a growth cut short by a killed process left the block chain: the chain, followed from
// 16, ends before the end of the file at a block header that was never written (16 zero bytes)
// right after the block the head names as the last. Answers that place (the heap size before
// the growth), or 0 when the file does not look so. Reads stay inside [heap, heap + fileHeap).
uint32_t unfinishedGrowth(const uint8_t* heap, uint32_t fileHeap) {
  auto f = [&](uint32_t h, uint32_t off) { return getU32(heap + h + off); };
  uint32_t b = kBlockHeader, last = 0;
  for (uint32_t steps = 0; b != fileHeap && steps <= fileHeap / kBlockHeader; ++steps) {
    if (b % 4 || b > fileHeap - kBlockHeader) return 0;
    uint32_t n = f(b, 8);
    if (n == 0 && f(b, 4) == 0 && f(b, 0) == 0 && f(b, 12) == 0) break;  // unwritten
    if (n % 4 || n < b + kBlockHeader || n > fileHeap) return 0;
    last = b;
    b = n;
  }
  if (b == fileHeap || last == 0 || f(0, 4) != last) return 0;
  return b;
}

// Walks a heap image and verifies its structure. On success fills the allocated-block starts.
// Reads stay inside [heap, heap + heapSize).
struct ImageChecker {
  const uint8_t* heap;
  uint32_t heapSize;
  std::vector<uint64_t>* allocBits;  // may be null
  std::string problem;

  uint32_t f(uint32_t h, uint32_t off) const { return getU32(heap + h + off); }
  bool fail(std::string why) {
    problem = std::move(why);
    return false;
  }
  bool check(uint32_t rootHandle, uint32_t dirHandle) {
    if (heapSize < 2 * kBlockHeader || heapSize % 4 || heapSize > kMaxHeapSize)
      return fail("heap size " + std::to_string(heapSize) + " is not a valid heap size");
    std::vector<uint64_t> freeBits((heapSize / 4 + 63) / 64, 0), alloc((heapSize / 4 + 63) / 64, 0);
    auto bit = [](std::vector<uint64_t>& v, uint32_t h) -> std::pair<uint64_t&, uint64_t> {
      return {v[h / 4 / 64], uint64_t{1} << (h / 4 % 64)};
    };
    if (f(0, 8) != kBlockHeader) return fail("head block: next is not 16");
    uint32_t expectedPrev = 0, last = 0, freeCount = 0;
    for (uint32_t b = kBlockHeader; b != heapSize;) {
      if (b % 4 || b > heapSize - kBlockHeader) return fail("block " + std::to_string(b) + " out of bounds");
      uint32_t n = f(b, 8), p = f(b, 4), link = f(b, 0);
      if (n % 4 || n < b + kBlockHeader || n > heapSize)
        return fail("CheckFree(): blk->Next > szHeap at block " + std::to_string(b));
      if (p != expectedPrev) return fail("CheckBlocks(): next->Prev != this_addr at block " + std::to_string(b));
      if (link == 0) {
        auto [w, m] = bit(alloc, b);
        w |= m;
      } else {
        if (link != kNone && (link % 4 || link >= heapSize))
          return fail("CheckFree(): blk->Free > szHeap at block " + std::to_string(b));
        auto [w, m] = bit(freeBits, b);
        w |= m;
        ++freeCount;
      }
      expectedPrev = b;
      last = b;
      b = n;
    }
    if (f(0, 4) != last) return fail("CheckFree(): blk->Next == szHeap && blk != QueueEnd");
    // The free queue: every link names a free block, no block twice, every free block queued.
    uint32_t visited = 0;
    for (uint32_t q = f(0, 0); q != kNone; q = f(q, 0)) {
      if (q % 4 || q < kBlockHeader || q >= heapSize) return fail("free queue: link out of bounds");
      auto [w, m] = bit(freeBits, q);
      if (!(w & m)) return fail("free queue: link to a block that is not free, or a loop");
      w &= ~m;
      ++visited;
    }
    if (visited != freeCount) return fail("free queue: free blocks missing from the queue");
    auto allocated = [&](uint32_t h) {
      if (h % 4 || h < kBlockHeader || h > heapSize - kBlockHeader) return false;
      auto [w, m] = bit(alloc, h);
      return (w & m) != 0;
    };
    auto size = [&](uint32_t h) { return f(h, 8) - h - kBlockHeader; };
    if (rootHandle != kNone && !allocated(rootHandle)) return fail("root handle names no allocated block");
    if (!allocated(dirHandle) || size(dirHandle) < kArrayDescSize) return fail("directory handle is invalid");
    uint32_t count = f(dirHandle + kBlockHeader, 0), esz = f(dirHandle + kBlockHeader, 4),
             elems = f(dirHandle + kBlockHeader, 8);
    if (esz != kEntrySize) return fail("directory element size is not 20");
    if (count && (!allocated(elems) || uint64_t{count} * esz > size(elems)))
      return fail("directory elements exceed their block");
    if (allocBits) *allocBits = std::move(alloc);
    return true;
  }
};

}  // namespace

int systemFileSpace(int fd, uint64_t size) {
  int r = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  if (r == EOPNOTSUPP || r == EINVAL) r = ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
  return r;
}

void setFileSpaceAllocator(FileSpaceAllocator allocator) { gFileSpace = allocator ? allocator : systemFileSpace; }

void setHeapLogSink(HeapLogSink sink) {
  std::lock_guard g(gLogMutex);
  gLogSink = std::move(sink);
}

void heapLog(const std::string& line) {
  std::lock_guard g(gLogMutex);
  if (gLogSink) {
    gLogSink(line);
  } else {
    std::fprintf(stderr, "Monitor Allocator: %s\n", line.c_str());
  }
}

CheckResult checkImage(std::span<const uint8_t> image) {
  CheckResult r;
  if (image.size() < kHeaderSize + 2 * kBlockHeader || image.size() - kHeaderSize > kMaxHeapSize) {
    r.hr = kHeapCorrupt;
    r.problem = "file size " + std::to_string(image.size()) + " cannot hold a heap";
    return r;
  }
  const uint8_t* p = image.data();
  r.uncleanMark = getU32(p + 24) != 0;
  if (getU32(p) != kHeaderSize) {
    r.hr = kHeapCorrupt;
    r.problem = "header size is not 32";
    return r;
  }
  ImageChecker c{p + kHeaderSize, static_cast<uint32_t>(image.size() - kHeaderSize), nullptr, {}};
  if (!c.check(getU32(p + 20), getU32(p + 28))) {
    r.hr = kHeapCorrupt;
    r.problem = c.problem;
  }
  return r;
}

CheckResult checkFile(const std::string& path) {
  CheckResult r;
  r.hr = kHeapCorrupt;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.hr = hrFromErrno(errno);
    r.problem = "cannot be opened";
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > uint64_t{kHeaderSize} + kMaxHeapSize) {
    ::close(fd);
    r.problem = "file size cannot hold a heap";
    return r;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* m = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (m == MAP_FAILED) {
    r.problem = size ? "cannot be mapped" : "the file is empty";
    return r;
  }
  std::span<const uint8_t> image(static_cast<const uint8_t*>(m), size);
  r = checkImage(image);
  // As the open does: an unclean file whose last growth was cut short is whole once the heap
  // before the growth is.
  if (FAILED(r.hr) && r.uncleanMark && getU32(image.data()) == kHeaderSize) {
    const uint8_t* heap = image.data() + kHeaderSize;
    const uint32_t b = unfinishedGrowth(heap, static_cast<uint32_t>(size - kHeaderSize));
    ImageChecker c{heap, b, nullptr, {}};
    if (b && c.check(getU32(image.data() + 20), getU32(image.data() + 28))) {
      r.hr = S_OK;
      r.problem.clear();
    }
  }
  ::munmap(m, size);
  return r;
}

// ---- locks ----

void OwnedRecursiveLock::lock() {
  const auto me = std::this_thread::get_id();
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
    return;
  }
  std::unique_lock l(m_);
  ++waiting_;
  cv_.wait(l, [&] { return !held_; });
  --waiting_;
  held_ = true;
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
}

bool OwnedRecursiveLock::tryLock() {
  const auto me = std::this_thread::get_id();
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
    return true;
  }
  std::lock_guard l(m_);
  if (held_) return false;
  held_ = true;
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

void OwnedRecursiveLock::unlock() {
  if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  // The hook may take and leave the lock again: that nests inside this last hold.
  if (depth_ == 1 && hook_) hook_(hookContext_);
  if (--depth_) return;
  owner_.store(std::thread::id{}, std::memory_order_relaxed);
  std::unique_lock l(m_);
  held_ = false;
  if (waiting_) {
    l.unlock();
    cv_.notify_one();
  }
}

bool OwnedRecursiveLock::ownedByCaller() const {
  return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void HeapRWLock::readLock(bool acquire) {
  std::unique_lock l(m_);
  auto me = std::this_thread::get_id();
  if (writerDepth_ && writer_ == me) return;  // the writer reads freely
  if (acquire) {
    cv_.wait(l, [&] { return writerDepth_ == 0; });
    ++readers_;
  } else if (readers_) {
    if (--readers_ == 0) cv_.notify_all();
  }
}

void HeapRWLock::writeLock(bool acquire) {
  std::unique_lock l(m_);
  auto me = std::this_thread::get_id();
  if (acquire) {
    if (!(writerDepth_ && writer_ == me)) {
      cv_.wait(l, [&] { return writerDepth_ == 0 && readers_ == 0; });
      writer_ = me;
    }
    ++writerDepth_;
  } else if (writerDepth_ && writer_ == me) {
    if (--writerDepth_ == 0) {
      writer_ = {};
      cv_.notify_all();
    }
  }
}

// ---- raw fields ----

uint32_t HeapFile::field(uint32_t h, uint32_t off) const { return getU32(heap() + h + off); }
void HeapFile::setField(uint32_t h, uint32_t off, uint32_t v) {
  // Offsets from 16 on are the block's data (string and array descriptors).
  if (off < kBlockHeader) {
    keep(kHeaderSize + h + off, 4, kNone, h);
  } else {
    keep(kHeaderSize + h + off, 4, h);
  }
  putU32(heap() + h + off, v);
}
uint32_t HeapFile::headerWord(uint32_t off) const { return getU32(base_ + off); }
void HeapFile::setHeaderWord(uint32_t off, uint32_t v) {
  keep(off, 4);
  putU32(base_ + off, v);
}

bool HeapFile::allocatedBit(uint32_t h) const {
  return (allocBits_[h / 4 / 64] >> (h / 4 % 64)) & 1;
}
void HeapFile::setAllocatedBit(uint32_t h, bool on) {
  uint64_t m = uint64_t{1} << (h / 4 % 64);
  if (on) {
    allocBits_[h / 4 / 64] |= m;
  } else {
    allocBits_[h / 4 / 64] &= ~m;
  }
}

// Usable size of a block; 0 when its "next" field is out of bounds (a client wrote over the
// header through a raw pointer), so no access can pass the heap's end.
uint32_t HeapFile::usable(uint32_t h) const {
  uint32_t n = nextOf(h);
  if (n > heapSize_ || n < h + kBlockHeader) return 0;
  return n - h - kBlockHeader;
}

bool HeapFile::allocatedLocked(uint32_t h) const {
  if (fd_ < 0 || h % 4 || h < kBlockHeader || h > heapSize_ - kBlockHeader) return false;
  return allocatedBit(h);
}

bool HeapFile::isAllocated(uint32_t h) {
  Guard g(cs_);
  return allocatedLocked(h);
}

uint8_t* HeapFile::dataPtr(uint32_t h) { return isAllocated(h) ? heap() + h + kBlockHeader : nullptr; }

uint8_t* HeapFile::lend(uint32_t h, uint32_t offset, uint32_t length, bool callerHoldsLock) {
  Guard g(cs_);
  if (!allocatedLocked(h) || uint64_t{offset} + length > usable(h)) return nullptr;
  if (callerHoldsLock) keep(kHeaderSize + h + kBlockHeader + offset, length, h);
  return heap() + h + kBlockHeader + offset;
}

uint8_t* HeapFile::writable(uint32_t h, uint32_t offset, uint32_t length) {
  Guard g(cs_);
  if (!allocatedLocked(h) || uint64_t{offset} + length > usable(h)) return nullptr;
  noteChange(h, offset, length);
  keep(kHeaderSize + h + kBlockHeader + offset, length, h);
  return heap() + h + kBlockHeader + offset;
}

uint32_t HeapFile::heapSize() {
  Guard g(cs_);
  return heapSize_;
}

// ---- life cycle ----

HeapFile::HeapFile() { cs_.setFinalRelease(&HeapFile::finalRelease, this); }

HeapFile::~HeapFile() {
  Guard g(cs_);
  closeLocked(true);
}

HRESULT HeapFile::open(const std::u16string& fileName, uint32_t disposition, bool* isNew) {
  Guard g(cs_);
  closeLocked(true);
  if (isNew) *isNew = false;
  return openLocked(qx::toUtf8(fileName), disposition, isNew, 0);
}

HRESULT HeapFile::openLocked(const std::string& path, uint32_t disposition, bool* isNew, uint32_t keepHeapSize) {
  highWater_ = 0;
  allocatedSinceRelease_ = 0;
  int flags = O_RDWR | O_CLOEXEC;
  switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
  }
  if (path.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  // The lock is taken before truncation so that a file another process has open is never
  // truncated under it.
  int fd = ::open(path.c_str(), flags & ~O_TRUNC, 0644);
  if (fd < 0) return hrFromErrno(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    return e == EWOULDBLOCK ? HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) : hrFromErrno(e);
  }
  if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    return hrFromErrno(e);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return hrFromErrno(e);
  }
  fd_ = fd;
  path_ = path;
  ++openGeneration_;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  fileSize_ = size;
  HRESULT hr = S_OK;
  lastOpenUnclean_ = false;
  if (size == 0) {
    if (isNew) *isNew = true;
    shared_ = true;
    hr = buildNewHeap();
  } else if (size < kHeaderSize + 2 * kBlockHeader || size - kHeaderSize > kMaxHeapSize) {
    heapLog(path + ": file size " + std::to_string(size) + " cannot hold a heap");
    hr = kHeapCorrupt;
  } else {
    // The file is brought back and checked in private memory: a file that fails is left exactly
    // as it was, and a repair reaches it only once the result has passed the check.
    shared_ = false;
    hr = mapFile(size);
    if (SUCCEEDED(hr)) {
      heapSize_ = static_cast<uint32_t>(size - kHeaderSize);
      std::vector<std::pair<uint32_t, uint32_t>> repaired;
      repairs_ = &repaired;
      hr = recoverLocked();
      repairs_ = nullptr;
      if (SUCCEEDED(hr)) hr = writeBack(repaired);
      if (SUCCEEDED(hr)) hr = remapShared();
    }
  }
  if (SUCCEEDED(hr)) hr = startSession();
  if (FAILED(hr)) {
    closeLocked(false);
    return hr;
  }
  // Reopening with the size kept grows the file as one change.
  if (keepHeapSize > heapSize_) {
    hr = extendFile(keepHeapSize & ~3u);
    endChange();
    if (FAILED(hr)) {
      closeLocked(true);
      return hr;
    }
  }
  return S_OK;
}

HRESULT HeapFile::mapFile(uint64_t fileSize) {
  if (!base_) {
    void* r = ::mmap(nullptr, reservationSize(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (r == MAP_FAILED) return hrFromErrno(errno);
    base_ = static_cast<uint8_t*>(r);
    reserved_ = reservationSize();
    mapped_ = 0;
  }
  size_t want = roundUpPage(fileSize);
  if (want > mapped_) {
    // Only the new tail is mapped: the pages already mapped keep their addresses and contents.
    void* p = ::mmap(base_ + mapped_, want - mapped_, PROT_READ | PROT_WRITE, (shared_ ? MAP_SHARED : MAP_PRIVATE) | MAP_FIXED,
                     fd_, static_cast<off_t>(mapped_));
    if (p == MAP_FAILED) return hrFromErrno(errno);
    mapped_ = want;
  }
  return S_OK;
}

// Replaces the private mapping of an open by the shared one over the same addresses, after the
// file has been brought to what the private pages hold.
HRESULT HeapFile::remapShared() {
  const size_t want = roundUpPage(fileSize_);
  if (want < mapped_) {
    void* p = ::mmap(base_ + want, mapped_ - want, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) return hrFromErrno(errno);
    mapped_ = want;
  }
  void* p = ::mmap(base_, mapped_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_, 0);
  if (p == MAP_FAILED) return hrFromErrno(errno);
  shared_ = true;
  return S_OK;
}

// Writes what an open repaired in private memory to the file, cuts the file to the heap's size
// and waits for the disk, before the journal that the repair came from is replaced.
HRESULT HeapFile::writeBack(std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  const uint64_t end = uint64_t{kHeaderSize} + heapSize_;
  if (ranges.empty() && fileSize_ == end) return S_OK;
  std::sort(ranges.begin(), ranges.end());
  uint64_t from = 0, to = 0;
  auto put = [&]() -> bool {
    to = std::min(to, end);
    return from >= to || writeAllAt(fd_, base_ + from, static_cast<size_t>(to - from), from);
  };
  for (auto [off, len] : ranges) {
    if (off <= to && to != 0) {
      to = std::max<uint64_t>(to, uint64_t{off} + len);
      continue;
    }
    if (!put()) return hrFromErrno(errno);
    from = off;
    to = uint64_t{off} + len;
  }
  if (!put()) return hrFromErrno(errno);
  if (fileSize_ > end) {
    if (::ftruncate(fd_, static_cast<off_t>(end)) != 0) return hrFromErrno(errno);
    fileSize_ = end;
  }
  if (::fdatasync(fd_) != 0) return hrFromErrno(errno);
  return S_OK;
}

// Brings an existing file back to its last whole state and checks it (all in private memory):
// - closed cleanly (mark 0): as it is;
// - marked open, with this open's journal beside it, written in this run of the system: the
//   killed process's page cache survived, so only a change cut short is undone;
// - the same, written before the system was last started: the pages kept since the last sync
//   are put back, and the file is cut to its size then;
// - marked open without a journal (a file of an earlier version, or a copy): a growth that the
//   process had begun is finished.
HRESULT HeapFile::recoverLocked() {
  const uint32_t mark = headerWord(24);
  lastOpenUnclean_ = mark != 0;
  if (headerWord(0) != kHeaderSize) {
    heapLog(path_ + ": header size is not 32");
    return kHeapCorrupt;
  }
  if (lastOpenUnclean_) {
    heapLog(path_ + ": the heap file was not closed cleanly; checking it");
    bool applied = false;
    HRESULT hr = applyJournal(&applied);
    if (FAILED(hr)) return hr;
    if (!applied) linkUnfinishedGrowth();
  }
  ImageChecker c{heap(), heapSize_, &allocBits_, {}};
  if (!c.check(headerWord(20), headerWord(28))) {
    heapLog(path_ + ": " + c.problem);
    return kHeapCorrupt;
  }
  rebuildDirIndex();
  if (lastOpenUnclean_) heapLog(path_ + ": check passed");
  return S_OK;
}

// Growth extends the file first and then links the new space into the block chain. A process
// killed between the two leaves a file whose chain ends, at the last block the head names,
// before the end of the file, at a block header never written (zeros): the tail from there
// becomes free space, as the growth would have made it, once the heap before it has passed the
// check. Anything else is left to the check.
void HeapFile::linkUnfinishedGrowth() {
  const uint32_t fileHeap = heapSize_;
  const uint32_t b = unfinishedGrowth(heap(), fileHeap);
  if (b == 0) return;
  ImageChecker c{heap(), b, nullptr, {}};
  if (!c.check(headerWord(20), headerWord(28))) return;
  heapLog(path_ + ": a growth of the file from " + std::to_string(b) + " to " + std::to_string(fileHeap) +
          " bytes was not finished; the new space becomes free space");
  heapSize_ = b;
  allocBits_.assign((heapSize_ / 4 + 63) / 64, 0);
  if (FAILED(extendFile(fileHeap))) heapSize_ = fileHeap;
}

HRESULT HeapFile::buildNewHeap() {
  uint64_t size = kHeaderSize + kNewHeapSize;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return hrFromErrno(errno);
  fileSize_ = size;
  HRESULT hr = mapFile(size);
  if (FAILED(hr)) return hr;
  heapSize_ = kNewHeapSize;
  allocBits_.assign((heapSize_ / 4 + 63) / 64, 0);
  std::memset(base_, 0, size);
  setHeaderWord(0, kHeaderSize);
  setHeaderWord(20, kNone);
  setHeaderWord(28, kNone);
  // Head: free link to the one free block, which is also the last block.
  setField(0, 0, kBlockHeader);
  setField(0, 4, kBlockHeader);
  setField(0, 8, kBlockHeader);
  setField(kBlockHeader, 0, kNone);
  setField(kBlockHeader, 4, 0);
  setField(kBlockHeader, 8, heapSize_);
  uint32_t root = allocLocked(0, nullptr);
  uint32_t dir = newArray(nullptr, kEntrySize, 0);
  if (root == kNone || dir == kNone) return kHeapCorrupt;
  setHeaderWord(20, root);
  setHeaderWord(28, dir);
  dirIndex_.clear();
  dirDuplicates_ = false;
  if (::msync(base_, mapped_, MS_SYNC) != 0 || ::fdatasync(fd_) != 0) return hrFromErrno(errno);
  return S_OK;
}

void HeapFile::closeLocked(bool clean) {
  if (clean && jbase_) endSession();
  dropJournalMapping();
  if (base_) ::munmap(base_, reserved_);
  base_ = nullptr;
  reserved_ = mapped_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  heapSize_ = 0;
  fileSize_ = 0;
  shared_ = true;
  allocBits_.clear();
  dirIndex_.clear();
  dirDuplicates_ = false;
  watches_.clear();
  watchTags_.clear();
  ++openGeneration_;
}

HRESULT HeapFile::close() {
  Guard g(cs_);
  closeLocked(true);
  return S_OK;
}

HRESULT HeapFile::reopen(bool keepSize) {
  Guard g(cs_);
  if (path_.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  uint32_t keep = keepSize ? heapSize_ : 0;
  std::string path = path_;
  closeLocked(true);
  return openLocked(path, OPEN_EXISTING, nullptr, keep);
}

HRESULT HeapFile::flush() {
  if (!cs_.tryLock()) return S_FALSE;
  std::lock_guard g(cs_, std::adopt_lock);
  if (fd_ < 0) return kHeapNotOpen;
  return syncLocked();
}

HRESULT HeapFile::readImage(std::vector<uint8_t>& out) {
  Guard g(cs_);
  if (path_.empty()) return kHeapNotOpen;
  std::string path = path_;
  closeLocked(true);
  HRESULT result = S_OK;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return hrFromErrno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size > 0xFFFFFFFFll) {
    result = S_FALSE;
  } else {
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
      ssize_t r = ::read(fd, out.data() + got, out.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    if (got != out.size()) result = S_FALSE;
  }
  ::close(fd);
  HRESULT hr = openLocked(path, OPEN_EXISTING, nullptr, 0);
  return FAILED(hr) ? hr : result;
}

HRESULT HeapFile::writeImage(std::span<const uint8_t> image) {
  Guard g(cs_);
  if (path_.empty()) return kHeapNotOpen;
  // The image is checked before anything is replaced: a bad image leaves the file as it was.
  CheckResult c = checkImage(image);
  if (FAILED(c.hr)) {
    heapLog(path_ + ": image refused: " + c.problem);
    return c.hr;
  }
  std::string path = path_;
  closeLocked(true);
  // Written beside the file and renamed over it, so a failure leaves the old file whole.
  std::string tmp = path + ".tmp";
  HRESULT result = S_OK;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    result = S_FALSE;
  } else {
    std::vector<uint8_t> copy(image.begin(), image.end());
    putU32(copy.data() + 24, 0);  // written closed; opening sets the mark again
    bool ok = writeAll(fd, copy.data(), copy.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
      ::unlink(tmp.c_str());
      result = S_FALSE;
    } else {
      // The new name reaches the disk too: after a power loss the file is the new one or the old.
      const std::string folder = std::filesystem::path(path).parent_path().string();
      int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
      }
    }
  }
  // The heap size follows the written image.
  HRESULT hr = openLocked(path, OPEN_EXISTING, nullptr, 0);
  return FAILED(hr) ? hr : result;
}

// ---- settings ----

HRESULT HeapFile::setGranularity(uint32_t bytes) {
  Guard g(cs_);
  // Multiples of 4 keep every handle 4-aligned; the container uses 4.
  bytes = std::clamp<uint32_t>(bytes, 4, 1u << 20);
  granularity_ = (bytes + 3) & ~3u;
  return S_OK;
}

HRESULT HeapFile::setGrowStep(uint32_t bytes) {
  Guard g(cs_);
  bytes = std::clamp<uint32_t>(bytes, 16, 1u << 30);
  growStep_ = (bytes + 15) & ~15u;
  return S_OK;
}

HRESULT HeapFile::setHeapId(const GUID& id) {
  Guard g(cs_);
  if (fd_ < 0) return kHeapNotOpen;
  keep(4, 16);
  putGuid(base_ + 4, id);
  return S_OK;
}

HRESULT HeapFile::getHeapId(GUID* id) {
  Guard g(cs_);
  if (!id) return E_POINTER;
  if (fd_ < 0) return kHeapNotOpen;
  *id = getGuid(base_ + 4);
  return S_OK;
}

HRESULT HeapFile::checkFreeQueue() {
  Guard g(cs_);
  if (fd_ < 0) return kHeapNotOpen;
  ImageChecker c{heap(), heapSize_, nullptr, {}};
  if (!c.check(headerWord(20), headerWord(28))) {
    heapLog(path_ + ": " + c.problem);
    return E_FAIL;
  }
  return S_OK;
}

// ---- allocation ----

uint32_t HeapFile::roundSize(uint32_t s) const {
  if (s == 0) return granularity_;
  uint64_t r = (uint64_t{s} + granularity_ - 1) / granularity_ * granularity_;
  return r > kMaxHeapSize ? kNone : static_cast<uint32_t>(r);
}

bool HeapFile::findFit(uint32_t s, uint32_t* block, uint32_t* queuePrev) {
  uint32_t prev = 0, steps = 0, limit = heapSize_ / kBlockHeader + 1;
  for (uint32_t b = freeLink(0); b != kNone; prev = b, b = freeLink(b)) {
    if (++steps > limit || b % 4 || b < kBlockHeader || b > heapSize_ - kBlockHeader) {
      heapLog(path_ + ": free queue damaged");
      return false;
    }
    if (usable(b) >= s) {
      *block = b;
      *queuePrev = prev;
      return true;
    }
  }
  return false;
}

// Grows the file so that a block of s usable bytes fits at its end. Growth is geometric (half the
// heap at least) so that a big heap is remapped a few times, not once per grow step.
bool HeapFile::grow(uint32_t s) {
  uint64_t need = uint64_t{s} + kBlockHeader;
  uint64_t amount = std::max<uint64_t>({need, growStep_, heapSize_ / 2});
  amount = (amount + 15) & ~uint64_t{15};
  if (heapSize_ + amount > kMaxHeapSize) amount = kMaxHeapSize - heapSize_;
  if (amount < need) {
    heapLog(path_ + ": heap full: a block of " + std::to_string(s) + " bytes does not fit");
    return false;
  }
  return SUCCEEDED(extendFile(static_cast<uint32_t>(heapSize_ + amount)));
}

// A block header may stand at h: inside the heap with room for its 16 bytes, 4-aligned.
bool HeapFile::blockAt(uint32_t h) const { return h % 4 == 0 && h >= kBlockHeader && h <= heapSize_ - kBlockHeader; }

// The last block of the free queue (the head when the queue is empty); false when a link leaves
// the heap or the queue does not end.
bool HeapFile::queueTail(uint32_t* tail) {
  uint32_t q = 0;
  for (uint32_t steps = 0; steps <= heapSize_ / kBlockHeader; ++steps) {
    const uint32_t l = freeLink(q);
    if (l == kNone) {
      *tail = q;
      return true;
    }
    if (!blockAt(l)) break;
    q = l;
  }
  heapLog(path_ + ": free queue damaged");
  return false;
}

// Extends the file and the heap area to newHeapSize, covering the new space with free space.
HRESULT HeapFile::extendFile(uint32_t newHeapSize) {
  // The change that grows the file began at the old size: undoing it cuts the file back.
  beginChange();
  const uint32_t oldSize = heapSize_;
  const uint32_t last = prevOf(0);
  if (last != 0 && (!blockAt(last) || nextOf(last) != oldSize)) {
    heapLog(path_ + ": the head names " + std::to_string(last) + " as the last block, which it is not");
    return kHeapCorrupt;
  }
  const uint64_t fileSize = uint64_t{kHeaderSize} + newHeapSize;
  if (fileSize > fileSize_) {
    const int r = gFileSpace.load()(fd_, fileSize);
    if (r != 0) {
      heapLog(path_ + ": cannot grow the file: " + std::strerror(r));
      // A full disk can leave the file longer than before: the space it did get is given back,
      // since a file longer than its heap is refused by the next open.
      if (::ftruncate(fd_, static_cast<off_t>(fileSize_)) != 0)
        heapLog(path_ + ": cannot cut the file back after a failed growth: " + std::strerror(errno));
      return hrFromErrno(r);
    }
    fileSize_ = fileSize;
  }
  HRESULT hr = mapFile(fileSize);
  if (FAILED(hr)) return hr;
  heapSize_ = newHeapSize;
  allocBits_.resize((heapSize_ / 4 + 63) / 64, 0);
  uint32_t q = 0;
  if (last != 0 && freeLink(last) != 0) {
    // The last block is free: it now reaches the new end, and moves to the queue's end as the
    // largest free block.
    detachFree(last);
    if (!queueTail(&q)) {
      heapSize_ = oldSize;
      return kHeapCorrupt;
    }
    setField(last, 8, heapSize_);
    setField(last, 0, kNone);
    setField(q, 0, last);
  } else {
    if (!queueTail(&q)) {
      heapSize_ = oldSize;
      return kHeapCorrupt;
    }
    const uint32_t nb = oldSize;
    noteNewHeader(nb);
    setField(nb, 0, kNone);
    setField(nb, 4, last);
    setField(nb, 8, heapSize_);
    setField(nb, 12, 0);
    setField(q, 0, nb);
    setField(0, 4, nb);
  }
  return S_OK;
}

void HeapFile::detachFree(uint32_t b) {
  uint32_t q = 0, limit = heapSize_ / kBlockHeader + 1;
  for (uint32_t steps = 0; steps <= limit; ++steps) {
    uint32_t l = freeLink(q);
    if (l == kNone || !blockAt(l)) break;
    if (l == b) {
      setField(q, 0, freeLink(b));
      return;
    }
    q = l;
  }
  heapLog(path_ + ": DetachFreeBlock(): blk not found (" + std::to_string(b) + ")");
}

void HeapFile::insertFree(uint32_t b) {
  uint32_t size = usable(b), q = 0, limit = heapSize_ / kBlockHeader + 1;
  for (uint32_t steps = 0; steps <= limit; ++steps) {
    uint32_t l = freeLink(q);
    if (l == kNone || !blockAt(l) || usable(l) >= size) break;
    q = l;
  }
  uint32_t l = freeLink(q);
  setField(b, 0, l == 0 ? kNone : l);
  setField(q, 0, b);
}

uint32_t HeapFile::allocLocked(uint32_t size, PendingSplit* deferred) {
  if (fd_ < 0) return kNone;
  uint32_t s = roundSize(size);
  if (s == kNone) return kNone;
  uint32_t b = kNone, qprev = 0;
  while (!findFit(s, &b, &qprev)) {
    if (!grow(s)) return kNone;
  }
  uint32_t r = usable(b) - s;
  const uint32_t next = nextOf(b);
  if (next != heapSize_ && !blockAt(next)) {
    heapLog(path_ + ": block " + std::to_string(b) + " has a damaged header");
    return kNone;
  }
  if (r > granularity_ + kBlockHeader) {
    PendingSplit p;
    p.at = b + kBlockHeader + s;
    p.freeLink = freeLink(b);
    p.prev = b;
    p.next = next;
    setField(qprev, 0, p.at);
    if (p.next == heapSize_) {
      setField(0, 4, p.at);
    } else {
      setField(p.next, 4, p.at);
    }
    setField(b, 8, p.at);
    if (deferred) {
      *deferred = p;
    } else {
      writeSplit(p);
    }
  } else {
    setField(qprev, 0, freeLink(b));
  }
  releaseResidentAfter(b + kBlockHeader + s);
  noteAllocated(b);
  setField(b, 0, 0);
  setField(b, 12, 0);
  setAllocatedBit(b, true);
  noteChange(b);
  return b;
}

// The pages of a shared mapping are the file's pages in the system's cache: dropped from the
// process (written ones too, which the system writes back as it would have), they come back from
// the cache at the next access, at the same addresses. A private mapping (an open's repair) holds
// the only copy of what it changed: it keeps its pages.
void HeapFile::releaseResident(uint32_t from, uint32_t to) {
  if (!shared_ || !base_) return;
  const size_t lo = roundUpPage(uint64_t{kHeaderSize} + from);
  const size_t hi = std::min(mapped_, (size_t{kHeaderSize} + to) / pageSize() * pageSize());
  if (lo < hi) ::madvise(base_ + lo, hi - lo, MADV_DONTNEED);
}

HRESULT HeapFile::releaseResident() {
  Guard g(cs_);
  if (fd_ < 0 || !shared_ || !base_) return S_FALSE;
  allocatedSinceRelease_ = 0;
  if (mapped_) ::madvise(base_, mapped_, MADV_DONTNEED);
  if (jbase_ && jmapped_) ::madvise(jbase_, jmapped_, MADV_DONTNEED);
  return S_OK;
}

// New space written since the last release counts (a block reused below the highest end
// allocated lies on pages the heap has had already).
void HeapFile::releaseResidentAfter(uint32_t end) {
  if (end <= highWater_) return;
  allocatedSinceRelease_ += end - highWater_;
  highWater_ = end;
  if (allocatedSinceRelease_ >= kReleaseResidentAfter) releaseResident();
}

void HeapFile::writeSplit(const PendingSplit& p) {
  if (p.at == kNone) return;
  noteNewHeader(p.at);
  setField(p.at, 0, p.freeLink);
  setField(p.at, 4, p.prev);
  setField(p.at, 8, p.next);
  setField(p.at, 12, 0);
}

HRESULT HeapFile::freeLocked(uint32_t h) {
  if (fd_ < 0 || !blockAt(h) || !allocatedBit(h)) return E_HANDLE;
  // Every neighbour is checked before anything is written: a header damaged through a raw
  // pointer stops the free with the heap unchanged.
  const uint32_t p = prevOf(h), n = nextOf(h);
  const bool nOk = n == heapSize_ || (blockAt(n) && n >= h + kBlockHeader && prevOf(n) == h);
  const bool pOk = p == 0 || (blockAt(p) && p < h && nextOf(p) == h);
  const bool pFree = pOk && p != 0 && freeLink(p) != 0;
  const bool nFree = nOk && n != heapSize_ && freeLink(n) != 0;
  const uint32_t nn = nFree ? nextOf(n) : 0;
  if (!nOk || !pOk || (nFree && nn != heapSize_ && (!blockAt(nn) || nn < n + kBlockHeader))) {
    heapLog(path_ + ": block " + std::to_string(h) + " has a damaged header");
    return kHeapCorrupt;
  }
  uint32_t blk = h;
  setAllocatedBit(h, false);
  if (pFree && nFree) {
    detachFree(p);
    detachFree(n);
    setField(p, 8, nn);
    blk = p;
  } else if (pFree) {
    detachFree(p);
    setField(p, 8, n);
    blk = p;
  } else if (nFree) {
    detachFree(n);
    setField(h, 8, nn);
  }
  const uint32_t after = nextOf(blk);
  if (after == heapSize_) {
    setField(0, 4, blk);
  } else {
    setField(after, 4, blk);
  }
  setField(blk, 0, kNone);  // not 0: marks the block free until it is linked
  insertFree(blk);
  noteFreed(h, n, pFree, nFree ? n : kNone);
  return S_OK;
}

// Whether a block of s bytes is sure to be had once block h is freed: a free block fits, or h
// merged with its free neighbours does; otherwise the heap grows now, while h still holds its
// data, since a growth can fail (a full disk, a file size limit).
bool HeapFile::canAllocate(uint32_t s, uint32_t h) {
  uint32_t b, q;
  if (findFit(s, &b, &q)) return true;
  const uint32_t p = prevOf(h), n = nextOf(h);
  const uint32_t start = p != 0 && blockAt(p) && p < h && freeLink(p) != 0 ? p : h;
  uint32_t end = n;
  if (n != heapSize_ && blockAt(n) && n > h && freeLink(n) != 0) end = nextOf(n);
  if (end <= heapSize_ && end >= start + kBlockHeader && end - start - kBlockHeader >= s) return true;
  return grow(s);
}

uint32_t HeapFile::reallocLocked(uint32_t size, uint32_t h) {
  bool valid = allocatedLocked(h);
  uint32_t c = valid ? usable(h) : 0;
  uint32_t s = roundSize(size);
  if (s == kNone) return kNone;
  if (valid && c >= size && c - granularity_ <= size) return h;
  if (!valid) return allocLocked(size, nullptr);
  // Nothing is freed unless the new block is sure to be had, so a failure loses no data.
  if (!canAllocate(s, h)) return kNone;
  uint32_t keepBytes = std::min(c, s);
  uint32_t from = h + kBlockHeader;
  if (FAILED(freeLocked(h))) return kNone;
  PendingSplit split;
  uint32_t nb = allocLocked(size, &split);
  if (nb == kNone) return kNone;
  // The new block may overlap the old data; the split remainder's header is written only after
  // the move, since it may lie inside the old data.
  if (nb + kBlockHeader != from) {
    keep(kHeaderSize + nb + kBlockHeader, keepBytes, nb);
    std::memmove(heap() + nb + kBlockHeader, heap() + from, keepBytes);
  }
  writeSplit(split);
  return nb;
}

uint32_t HeapFile::alloc(uint32_t size) {
  Guard g(cs_);
  return allocLocked(size, nullptr);
}

// The directory's descriptor and element block are the heap's own. A client's handle that names
// one of them (a handle cross-linked in a damaged file) frees nothing there: the directory lost
// would lose every entry of the file.
bool HeapFile::directoryBlock(uint32_t h) const {
  const uint32_t dir = headerWord(28);
  if (h == dir) return true;
  return blockAt(dir) && usable(dir) >= kArrayDescSize && field(dir, kBlockHeader) != 0 &&
         h == field(dir, kBlockHeader + 8);
}

// A client's array whose descriptor or elements are the directory's own.
bool HeapFile::directoryArray(uint32_t h) {
  uint32_t c, es, eh;
  if (fd_ < 0) return false;
  if (directoryBlock(h) || (arrayInfo(h, &c, &es, &eh) && c && directoryBlock(eh))) {
    heapLog(path_ + ": array " + std::to_string(h) + " is the directory's and is not changed");
    return true;
  }
  return false;
}

HRESULT HeapFile::clientFree(uint32_t h) {
  if (fd_ >= 0 && directoryBlock(h)) {
    heapLog(path_ + ": block " + std::to_string(h) + " is the directory's and is not freed");
    return kHeapCorrupt;
  }
  return freeLocked(h);
}

uint32_t HeapFile::realloc(uint32_t size, uint32_t handle) {
  Guard g(cs_);
  if (fd_ < 0) return kNone;
  if (directoryBlock(handle)) {
    heapLog(path_ + ": block " + std::to_string(handle) + " is the directory's and is not moved");
    return kNone;
  }
  return reallocLocked(size, handle);
}

uint32_t HeapFile::duplicate(uint32_t h) {
  Guard g(cs_);
  if (!allocatedLocked(h)) return kNone;
  uint32_t size = usable(h);
  uint32_t nb = allocLocked(size, nullptr);
  if (nb == kNone) return kNone;
  keep(kHeaderSize + nb + kBlockHeader, size, nb);
  std::memcpy(heap() + nb + kBlockHeader, heap() + h + kBlockHeader, size);
  return nb;
}

HRESULT HeapFile::free(uint32_t h) {
  Guard g(cs_);
  return clientFree(h);
}

uint32_t HeapFile::getRoot() {
  Guard g(cs_);
  return fd_ < 0 ? kNone : headerWord(20);
}

uint32_t HeapFile::resizeRoot(uint32_t size) {
  Guard g(cs_);
  if (fd_ < 0) return kNone;
  uint32_t nb = reallocLocked(size, headerWord(20));
  if (nb != kNone) setHeaderWord(20, nb);
  return nb;
}

void* HeapFile::handleData(uint32_t h) {
  const bool held = cs_.ownedByCaller();
  Guard g(cs_);
  return allocatedLocked(h) ? lend(h, 0, usable(h), held) : nullptr;
}

uint32_t HeapFile::handleSize(uint32_t h) {
  Guard g(cs_);
  return allocatedLocked(h) ? usable(h) : 0;
}

void HeapFile::lock(bool acquire) {
  if (acquire) {
    cs_.lock();
  } else {
    cs_.unlock();
  }
}

HRESULT HeapFile::read(uint32_t h, uint32_t offset, uint32_t length, void* destination) {
  Guard g(cs_);
  if (!allocatedLocked(h)) return E_HANDLE;
  if (uint64_t{offset} + length > usable(h)) return E_ACCESSDENIED;
  if (!length) return S_OK;
  if (!destination) return E_POINTER;
  std::memcpy(destination, heap() + h + kBlockHeader + offset, length);
  return S_OK;
}

HRESULT HeapFile::write(uint32_t h, uint32_t offset, uint32_t length, const void* source) {
  Guard g(cs_);
  if (!allocatedLocked(h)) return E_HANDLE;
  if (directoryBlock(h)) {
    heapLog(path_ + ": block " + std::to_string(h) + " is the directory's and is not written");
    return E_HANDLE;
  }
  if (uint64_t{offset} + length > usable(h)) return E_ACCESSDENIED;
  if (!length) return S_OK;
  if (!source) return E_POINTER;
  noteChange(h, offset, length);
  keep(kHeaderSize + h + kBlockHeader + offset, length, h);
  std::memmove(heap() + h + kBlockHeader + offset, source, length);
  return S_OK;
}

// ---- entries ----

static bool guidAllFF(const GUID& g) {
  return g == HEAP_INVALID_ENTRY.guid;
}

bool HeapFile::entryValid(const HEAPENTRY& e) {
  return e.handle != kNone && !guidAllFF(e.guid) && isAllocated(e.handle);
}

HEAPENTRY HeapFile::readDirElement(uint32_t elems, uint32_t i) const {
  const uint8_t* p = heap() + elems + kBlockHeader + uint64_t{i} * kEntrySize;
  return HEAPENTRY{getGuid(p), getU32(p + 16)};
}

uint32_t HeapFile::dirElementHandle(uint32_t elems, uint32_t i) const {
  return getU32(heap() + elems + kBlockHeader + uint64_t{i} * kEntrySize + 16);
}

void HeapFile::writeDirElement(uint32_t elems, uint32_t i, const HEAPENTRY& e) {
  const uint64_t at = elems + kBlockHeader + uint64_t{i} * kEntrySize;
  keep(static_cast<uint32_t>(kHeaderSize + at), kEntrySize, elems);
  uint8_t* p = heap() + at;
  putGuid(p, e.guid);
  putU32(p + 16, e.handle);
}

void HeapFile::rebuildDirIndex() {
  dirIndex_.clear();
  dirDuplicates_ = false;
  uint32_t count, esz, elems;
  if (!arrayInfo(headerWord(28), &count, &esz, &elems) || esz != kEntrySize) return;
  for (uint32_t i = 0; i < count; ++i) {
    HEAPENTRY e = readDirElement(elems, i);
    if (!dirIndex_.try_emplace(e.guid, e.handle).second) dirDuplicates_ = true;
  }
}

uint32_t HeapFile::entryCount() { return arrayCount(headerWord(28)); }

uint32_t HeapFile::arrayElements(uint32_t h) {
  Guard g(cs_);
  uint32_t c, es, eh;
  return arrayInfo(h, &c, &es, &eh) ? eh : kNone;
}

// ---- change watches ----

void HeapFile::noteWatched(uint32_t h, uint32_t offset, uint32_t length) {
  auto [from, to] = watches_.equal_range(h);
  const uint64_t end = uint64_t{offset} + length;
  for (auto it = from; it != to; ++it) {
    const Watch& w = it->second;
    if (offset < uint64_t{w.offset} + w.length && uint64_t{w.offset} < end) watchTags_[w.tag].changed = true;
  }
}

void HeapFile::watch(uint32_t tag, uint32_t handle, uint32_t offset, uint32_t length) {
  Guard g(cs_);
  if (fd_ < 0) return;
  watches_.emplace(handle, Watch{tag, offset, length});
  watchTags_[tag].handles.push_back(handle);
}

bool HeapFile::watchIntact(uint32_t tag) {
  Guard g(cs_);
  auto it = watchTags_.find(tag);
  return it != watchTags_.end() && !it->second.changed;
}

void HeapFile::rearmWatch(uint32_t tag) {
  Guard g(cs_);
  auto it = watchTags_.find(tag);
  if (it != watchTags_.end()) it->second.changed = false;
}

void HeapFile::unwatch(uint32_t tag) {
  Guard g(cs_);
  auto t = watchTags_.find(tag);
  if (t == watchTags_.end()) return;
  for (uint32_t h : t->second.handles) {
    auto [from, to] = watches_.equal_range(h);
    for (auto it = from; it != to;) it = it->second.tag == tag ? watches_.erase(it) : std::next(it);
  }
  watchTags_.erase(t);
}

void HeapFile::unwatch(uint32_t tag, uint32_t handle) {
  Guard g(cs_);
  auto [from, to] = watches_.equal_range(handle);
  for (auto it = from; it != to;) it = it->second.tag == tag ? watches_.erase(it) : std::next(it);
}

uint64_t HeapFile::openGeneration() {
  Guard g(cs_);
  return openGeneration_;
}

HEAPENTRY HeapFile::newEntry(uint32_t size) {
  Guard g(cs_);
  if (fd_ < 0) return HEAP_INVALID_ENTRY;
  GUID id;
  if (FAILED(CoCreateGuid(&id))) return HEAP_INVALID_ENTRY;
  uint32_t h = allocLocked(size, nullptr);
  if (h == kNone) return HEAP_INVALID_ENTRY;
  HEAPENTRY e{id, h};
  uint8_t raw[kEntrySize];
  putGuid(raw, e.guid);
  putU32(raw + 16, e.handle);
  if (FAILED(insertElementLocked(headerWord(28), raw, kNone))) {
    freeLocked(h);
    return HEAP_INVALID_ENTRY;
  }
  dirIndex_.try_emplace(id, h);
  return e;
}

HEAPENTRY HeapFile::resizeEntry(uint32_t size, const HEAPENTRY& entry) {
  Guard g(cs_);
  if (!entryValid(entry)) return HEAP_INVALID_ENTRY;
  uint32_t nb = reallocLocked(size, entry.handle);
  if (nb == kNone) return HEAP_INVALID_ENTRY;
  uint32_t count, esz, elems;
  if (arrayInfo(headerWord(28), &count, &esz, &elems) && esz == kEntrySize) {
    for (uint32_t i = 0; i < count; ++i) {
      HEAPENTRY e = readDirElement(elems, i);
      if (e.guid == entry.guid) {
        e.handle = nb;
        writeDirElement(elems, i, e);
        break;
      }
    }
  }
  auto it = dirIndex_.find(entry.guid);
  if (it != dirIndex_.end()) it->second = nb;
  return HEAPENTRY{entry.guid, nb};
}

HEAPENTRY HeapFile::copyEntry(const HEAPENTRY& entry) {
  Guard g(cs_);
  if (!entryValid(entry)) return HEAP_INVALID_ENTRY;
  uint32_t size = usable(entry.handle);
  HEAPENTRY e = newEntry(size);
  if (e.handle == kNone) return e;
  keep(kHeaderSize + e.handle + kBlockHeader, size, e.handle);
  std::memcpy(heap() + e.handle + kBlockHeader, heap() + entry.handle + kBlockHeader, size);
  return e;
}

HRESULT HeapFile::deleteEntry(const HEAPENTRY& entry) {
  Guard g(cs_);
  if (!allocatedLocked(entry.handle)) return E_HANDLE;
  HRESULT hr = clientFree(entry.handle);
  if (FAILED(hr)) return hr;
  uint32_t dir = headerWord(28), count, esz, elems;
  if (arrayInfo(dir, &count, &esz, &elems) && esz == kEntrySize) {
    // Entries are appended as they are made, and the one deleted is most often one made a moment
    // ago (a stream replaced by one of the same name): the search starts from the end.
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t i = count - 1 - k;
      if (dirElementHandle(elems, i) != entry.handle) continue;  // the GUID read for the one found only
      const GUID id = readDirElement(elems, i).guid;
      removeElementLocked(dir, i);
      // Without duplicate GUIDs the element was its GUID's only one: its index entry goes. With
      // them a later element of the same GUID may take its place, so the index is built again.
      auto it = dirIndex_.find(id);
      if (it != dirIndex_.end() && it->second == entry.handle) {
        if (dirDuplicates_)
          rebuildDirIndex();
        else
          dirIndex_.erase(it);
      }
      break;
    }
  }
  return S_OK;
}

void* HeapFile::entryData(const HEAPENTRY* entry) {
  const bool held = cs_.ownedByCaller();
  Guard g(cs_);
  if (!entry || !entryValid(*entry)) return nullptr;
  return lend(entry->handle, 0, usable(entry->handle), held);
}

uint32_t HeapFile::entrySize(const HEAPENTRY* entry) {
  Guard g(cs_);
  if (!entry || !entryValid(*entry)) return 0;
  return usable(entry->handle);
}

void* HeapFile::entryPointer(const HEAPENTRY* entry) { return entry ? handleData(entry->handle) : nullptr; }

HRESULT HeapFile::readEntry(const HEAPENTRY* entry, uint32_t offset, uint32_t length, void* destination) {
  if (!entry) return E_POINTER;
  return read(entry->handle, offset, length, destination);
}

HRESULT HeapFile::writeEntry(const HEAPENTRY* entry, uint32_t offset, uint32_t length, const void* source) {
  if (!entry) return E_POINTER;
  return write(entry->handle, offset, length, source);
}

HRESULT HeapFile::findEntry(const GUID* id, HEAPENTRY* entry) {
  if (!id || !entry) return E_INVALIDARG;
  Guard g(cs_);
  auto it = dirIndex_.find(*id);
  if (it == dirIndex_.end() || !allocatedLocked(it->second)) return E_INVALIDARG;
  *entry = HEAPENTRY{*id, it->second};
  return S_OK;
}

bool HeapFile::readMappedEntry(const HEAPENTRY& entry, uint32_t length, void* destination) {
  Guard g(cs_);
  auto it = dirIndex_.find(entry.guid);
  if (it == dirIndex_.end() || it->second != entry.handle || !allocatedLocked(entry.handle)) return false;
  if (usable(entry.handle) < length) return false;
  std::memcpy(destination, heap() + entry.handle + kBlockHeader, length);
  return true;
}

HRESULT HeapFile::renameEntry(HEAPENTRY* entry, const GUID* newId) {
  if (!entry || !newId) return E_INVALIDARG;
  Guard g(cs_);
  if (!entryValid(*entry) || guidAllFF(*newId) || dirIndex_.count(*newId)) return E_HANDLE;
  uint32_t count, esz, elems;
  if (!arrayInfo(headerWord(28), &count, &esz, &elems) || esz != kEntrySize) return E_HANDLE;
  // Entries are appended as they are made, so the one just made (the usual case: a new object
  // taking its identity) is found from the end at once. With duplicate GUIDs in the directory
  // the first matching element is the one renamed, and the index is built again.
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t i = dirDuplicates_ ? k : count - 1 - k;
    HEAPENTRY e = readDirElement(elems, i);
    if (e.guid == entry->guid && e.handle == entry->handle) {
      e.guid = *newId;
      writeDirElement(elems, i, e);
      if (dirDuplicates_) {
        rebuildDirIndex();
      } else {
        dirIndex_.erase(entry->guid);
        dirIndex_.try_emplace(*newId, entry->handle);
      }
      entry->guid = *newId;
      return S_OK;
    }
  }
  return E_HANDLE;
}

// ---- strings ----

bool HeapFile::stringInfo(uint32_t h, uint32_t* byteLen, uint32_t* textHandle) {
  if (!allocatedLocked(h) || usable(h) < kStringDescSize) return false;
  uint32_t len = field(h, kBlockHeader), th = field(h, kBlockHeader + 4);
  if (len == 0) {
    *byteLen = 0;
    *textHandle = kNone;
    return true;
  }
  // A text must be whole UTF-16 units, fit its block and end with its terminator.
  if (len % 2 || !allocatedLocked(th) || len > usable(th)) return false;
  if (getU16(heap() + th + kBlockHeader + len - 2) != 0) return false;
  *byteLen = len;
  *textHandle = th;
  return true;
}

uint32_t HeapFile::newStringLocked(const char16_t* text, size_t units) {
  if (units >= (kMaxHeapSize / 2) - 1) return kNone;
  uint32_t d = allocLocked(kStringDescSize, nullptr);
  if (d == kNone) return kNone;
  uint32_t len = units ? static_cast<uint32_t>((units + 1) * 2) : 0, th = kNone;
  if (units) {
    th = allocLocked(len, nullptr);
    if (th == kNone) {
      freeLocked(d);
      return kNone;
    }
    keep(kHeaderSize + th + kBlockHeader, len, th);
    uint8_t* p = heap() + th + kBlockHeader;
    for (size_t i = 0; i < units; ++i) putU16(p + 2 * i, text[i]);
    putU16(p + 2 * units, 0);
  }
  setField(d, kBlockHeader, len);
  setField(d, kBlockHeader + 4, th);
  return d;
}

static size_t u16len(const char16_t* t) {
  size_t n = 0;
  if (t)
    while (t[n]) ++n;
  return n;
}

uint32_t HeapFile::newString(const char16_t* text) {
  Guard g(cs_);
  if (fd_ < 0) return kNone;
  return newStringLocked(text, u16len(text));
}

uint32_t HeapFile::duplicateString(uint32_t h) {
  Guard g(cs_);
  uint32_t len, th;
  if (!stringInfo(h, &len, &th)) {
    SetLastError(static_cast<DWORD>(E_HANDLE));
    return kNone;
  }
  if (!len) return newStringLocked(nullptr, 0);
  std::u16string copy(len / 2 - 1, u'\0');
  const uint8_t* p = heap() + th + kBlockHeader;
  for (size_t i = 0; i < copy.size(); ++i) copy[i] = getU16(p + 2 * i);
  return newStringLocked(copy.data(), copy.size());
}

HRESULT HeapFile::freeString(uint32_t h) {
  Guard g(cs_);
  uint32_t len, th;
  if (!allocatedLocked(h)) return E_HANDLE;
  if (stringInfo(h, &len, &th) && len) clientFree(th);
  return clientFree(h);
}

const char16_t* HeapFile::stringData(uint32_t h) {
  static const char16_t kEmpty[1] = {0};
  Guard g(cs_);
  uint32_t len, th;
  if (!stringInfo(h, &len, &th) || !len) return kEmpty;
  return reinterpret_cast<const char16_t*>(heap() + th + kBlockHeader);
}

const char16_t* HeapFile::stringCopy(uint32_t h) {
  thread_local std::u16string buffer;
  Guard g(cs_);
  uint32_t len, th;
  buffer.clear();
  if (stringInfo(h, &len, &th) && len) {
    buffer.resize(len / 2 - 1);
    const uint8_t* p = heap() + th + kBlockHeader;
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = getU16(p + 2 * i);
  }
  return buffer.c_str();
}

bool HeapFile::stringEquals(uint32_t h, std::u16string_view text) {
  Guard g(cs_);
  uint32_t len, th;
  if (!stringInfo(h, &len, &th)) return false;
  const size_t units = len ? len / 2 - 1 : 0;  // the terminator is not text
  if (text.size() > units) return false;
  const uint8_t* p = heap() + th + kBlockHeader;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = getU16(p + 2 * i);
    if (c == 0 || c != text[i]) return false;
  }
  return text.size() == units || getU16(p + 2 * text.size()) == 0;
}

HRESULT HeapFile::setString(uint32_t h, const char16_t* text) {
  Guard g(cs_);
  if (!allocatedLocked(h) || usable(h) < kStringDescSize || directoryBlock(h)) return E_HANDLE;
  uint32_t len, th;
  bool old = stringInfo(h, &len, &th);
  size_t units = u16len(text);
  uint32_t tmp = newStringLocked(text, units);
  if (tmp == kNone) return E_OUTOFMEMORY;
  if (old && len) clientFree(th);
  noteChange(h, 0, kStringDescSize);
  setField(h, kBlockHeader, field(tmp, kBlockHeader));
  setField(h, kBlockHeader + 4, field(tmp, kBlockHeader + 4));
  freeLocked(tmp);
  return S_OK;
}

// ---- arrays ----

bool HeapFile::arrayInfo(uint32_t h, uint32_t* count, uint32_t* elemSize, uint32_t* elems) {
  if (!allocatedLocked(h) || usable(h) < kArrayDescSize) return false;
  uint32_t c = field(h, kBlockHeader), es = field(h, kBlockHeader + 4), eh = field(h, kBlockHeader + 8);
  if (es == 0) return false;
  if (c && (!allocatedLocked(eh) || uint64_t{c} * es > usable(eh))) return false;
  *count = c;
  *elemSize = es;
  *elems = c ? eh : kNone;
  return true;
}

uint32_t HeapFile::newArray(const void* initial, uint32_t elementSize, uint32_t count) {
  Guard g(cs_);
  if (fd_ < 0 || elementSize == 0 || uint64_t{elementSize} * count > kMaxHeapSize) return kNone;
  uint32_t d = allocLocked(kArrayDescSize, nullptr);
  if (d == kNone) return kNone;
  uint32_t eh = kNone;
  if (count) {
    eh = allocLocked(elementSize * count, nullptr);
    if (eh == kNone) {
      freeLocked(d);
      return kNone;
    }
    keep(kHeaderSize + eh + kBlockHeader, elementSize * count, eh);
    uint8_t* p = heap() + eh + kBlockHeader;
    if (initial) {
      std::memcpy(p, initial, size_t{elementSize} * count);
    } else {
      std::memset(p, 0, size_t{elementSize} * count);
    }
  }
  setField(d, kBlockHeader, count);
  setField(d, kBlockHeader + 4, elementSize);
  setField(d, kBlockHeader + 8, eh);
  return d;
}

uint32_t HeapFile::duplicateArray(uint32_t h) {
  Guard g(cs_);
  uint32_t c, es, eh;
  if (!arrayInfo(h, &c, &es, &eh)) return kNone;
  std::vector<uint8_t> copy(size_t{c} * es);
  if (c) std::memcpy(copy.data(), heap() + eh + kBlockHeader, copy.size());
  return newArray(c ? copy.data() : nullptr, es, c);
}

HRESULT HeapFile::freeArray(uint32_t h) {
  Guard g(cs_);
  uint32_t c, es, eh;
  if (!allocatedLocked(h)) return E_HANDLE;
  if (arrayInfo(h, &c, &es, &eh) && c) clientFree(eh);
  return clientFree(h);
}

HRESULT HeapFile::insertElementLocked(uint32_t h, const void* element, uint32_t index) {
  uint32_t c, es, eh;
  if (!arrayInfo(h, &c, &es, &eh)) return E_HANDLE;
  if (!element) return E_POINTER;
  if (uint64_t{c + 1ull} * es > kMaxHeapSize) return E_OUTOFMEMORY;
  // The element may live inside the heap (a caller's pointer from ElementData): copy it first.
  std::vector<uint8_t> item(static_cast<const uint8_t*>(element), static_cast<const uint8_t*>(element) + es);
  uint32_t nb = c ? reallocLocked((c + 1) * es, eh) : allocLocked(es, nullptr);
  if (nb == kNone) return E_OUTOFMEMORY;
  noteChange(h);
  noteChange(nb);
  if (index > c) index = c;
  keep(kHeaderSize + nb + kBlockHeader + index * es, (c + 1 - index) * es, nb);
  uint8_t* p = heap() + nb + kBlockHeader;
  std::memmove(p + size_t{index + 1} * es, p + size_t{index} * es, size_t{c - index} * es);
  std::memcpy(p + size_t{index} * es, item.data(), es);
  setField(h, kBlockHeader, c + 1);
  setField(h, kBlockHeader + 8, nb);
  return S_OK;
}

HRESULT HeapFile::insertElement(uint32_t h, const void* element, uint32_t index) {
  Guard g(cs_);
  if (directoryArray(h)) return E_HANDLE;
  return insertElementLocked(h, element, index);
}

HRESULT HeapFile::removeElementLocked(uint32_t h, uint32_t index) {
  uint32_t c, es, eh;
  if (!arrayInfo(h, &c, &es, &eh)) return E_HANDLE;
  if (index >= c) return E_ACCESSDENIED;
  noteChange(h);
  noteChange(eh);
  keep(kHeaderSize + eh + kBlockHeader + index * es, (c - index - 1) * es, eh);
  uint8_t* p = heap() + eh + kBlockHeader;
  std::memmove(p + size_t{index} * es, p + size_t{index + 1} * es, size_t{c - index - 1} * es);
  if (c == 1) {
    freeLocked(eh);
    eh = kNone;
  } else {
    uint32_t nb = reallocLocked((c - 1) * es, eh);
    if (nb != kNone) eh = nb;  // a shrink that cannot move keeps the bigger block
  }
  setField(h, kBlockHeader, c - 1);
  setField(h, kBlockHeader + 8, eh);
  return S_OK;
}

HRESULT HeapFile::removeElement(uint32_t h, uint32_t index) {
  Guard g(cs_);
  if (directoryArray(h)) return E_HANDLE;
  return removeElementLocked(h, index);
}

uint32_t HeapFile::arrayCount(uint32_t h) {
  Guard g(cs_);
  uint32_t c, es, eh;
  return arrayInfo(h, &c, &es, &eh) ? c : 0;
}

uint32_t HeapFile::arrayElementSize(uint32_t h) {
  Guard g(cs_);
  uint32_t c, es, eh;
  return arrayInfo(h, &c, &es, &eh) ? es : 0;
}

void* HeapFile::elementData(uint32_t h, uint32_t index) {
  const bool held = cs_.ownedByCaller();
  Guard g(cs_);
  uint32_t c, es, eh;
  if (!arrayInfo(h, &c, &es, &eh) || index >= c) {
    SetLastError(static_cast<DWORD>(E_ACCESSDENIED));
    return nullptr;
  }
  return lend(eh, index * es, es, held);
}

HRESULT HeapFile::readElement(uint32_t h, uint32_t index, void* destination) {
  Guard g(cs_);
  uint32_t c, es, eh;
  if (!arrayInfo(h, &c, &es, &eh)) return E_HANDLE;
  if (index >= c) return E_ACCESSDENIED;
  if (!destination) return E_POINTER;
  std::memcpy(destination, heap() + eh + kBlockHeader + size_t{index} * es, es);
  return S_OK;
}

HRESULT HeapFile::writeElement(uint32_t h, uint32_t index, const void* source) {
  Guard g(cs_);
  if (directoryArray(h)) return E_HANDLE;
  uint32_t c, es, eh;
  if (!arrayInfo(h, &c, &es, &eh)) return E_HANDLE;
  if (index >= c) return E_ACCESSDENIED;
  if (!source) return E_POINTER;
  noteChange(h);
  noteChange(eh, index * es, es);
  keep(kHeaderSize + eh + kBlockHeader + index * es, es, eh);
  std::memmove(heap() + eh + kBlockHeader + size_t{index} * es, source, es);
  return S_OK;
}

}  // namespace qx::heap
