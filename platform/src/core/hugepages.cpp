#include "qx/hugepages.h"

#include <sys/mman.h>

#include <cstdint>

namespace qx {

namespace {

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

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

}  // namespace qx
