#include "qx/hugepages.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>

namespace qx {

namespace {

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// The block kept by KeepPagesForReuse. Never destroyed: blocks may be given back from static
// destructors.
struct KeptBlock {
  std::mutex mutex;  // guards at and bytes
  void* at = nullptr;
  size_t bytes = 0;
};
KeptBlock& keptBlock() {
  static auto* k = new KeptBlock;
  return *k;
}

// Puts a block (or none) in the kept block's place and gives the one that was kept.
void* swapKept(void* at, size_t bytes, size_t* keptBytes) {
  KeptBlock& k = keptBlock();
  std::lock_guard lock(k.mutex);
  void* kept = k.at;
  *keptBytes = k.bytes;
  k.at = at;
  k.bytes = bytes;
  return kept;
}

}  // namespace

void* MapHugePages(size_t bytes, bool addressSpaceOnly) {
  if (bytes == 0 || bytes > SIZE_MAX - 2 * kHugePageSize) return nullptr;
  const size_t size = roundUp(bytes, kHugePageSize);
  // Mapped one huge page longer, the misaligned ends given back.
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (addressSpaceOnly ? MAP_NORESERVE : 0);
  void* raw = ::mmap(nullptr, size + kHugePageSize, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  char* const at = reinterpret_cast<char*>(roundUp(reinterpret_cast<uintptr_t>(raw), kHugePageSize));
  if (const size_t head = static_cast<size_t>(at - static_cast<char*>(raw))) ::munmap(raw, head);
  if (const size_t tail = kHugePageSize - static_cast<size_t>(at - static_cast<char*>(raw))) ::munmap(at + size, tail);
  ::madvise(at, size, MADV_HUGEPAGE);  // advice only: without huge pages the ordinary ones serve
  return at;
}

void UnmapPages(void* at, size_t bytes) {
  if (at && bytes) ::munmap(at, bytes);
}

void KeepPagesForReuse(void* at, size_t bytes) {
  if (!at || bytes == 0) return;
  bytes = roundUp(bytes, kHugePageSize);
  if (bytes > kMaxKeptPageBytes) return UnmapPages(at, bytes);
  size_t beforeBytes = 0;
  void* before = swapKept(at, bytes, &beforeBytes);
  UnmapPages(before, beforeBytes);
}

void* MapReusedHugePages(size_t bytes, bool addressSpaceOnly, size_t* size) {
  *size = 0;
  if (bytes == 0 || bytes > SIZE_MAX - 2 * kHugePageSize) return nullptr;
  const size_t want = roundUp(bytes, kHugePageSize);
  size_t have = 0;
  void* at = swapKept(nullptr, 0, &have);
  if (at && have < want) {
    // Grown where it lies, else moved whole with its pages to where the grown block fits (the
    // system places it, aligned to 2 MiB as it places big mappings).
    void* to = ::mremap(at, have, want, MREMAP_MAYMOVE);
    if (to != MAP_FAILED) {
      at = to;
      have = want;
    } else {
      UnmapPages(at, have);
      at = nullptr;
    }
  }
  if (!at) {
    at = MapHugePages(want, addressSpaceOnly);
    have = at ? want : 0;
  }
  *size = have;
  return at;
}

}  // namespace qx
