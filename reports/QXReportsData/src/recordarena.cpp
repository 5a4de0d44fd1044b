#include "recordarena.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace qxreportsdata {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Address space only (nothing is committed before it is written): a list read takes one record
// more than the stream carries, so twice what remains is room for every list of one record.
constexpr uint64_t kMaxReserve = uint64_t{4} << 30;

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

RecordArena* RecordArena::forStream(uint64_t streamBytes) {
  if (streamBytes < kMinStreamBytes) return nullptr;
  const size_t size = roundUp(static_cast<size_t>(std::min(2 * streamBytes + kHugePage, kMaxReserve)), kHugePage);
  // Mapped one huge page larger, then cut to a 2 MiB boundary at both ends.
  void* m = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  if (m == MAP_FAILED) return nullptr;
  char* raw = static_cast<char*>(m);
  char* base = reinterpret_cast<char*>(roundUp(reinterpret_cast<uintptr_t>(raw), kHugePage));
  if (base > raw) ::munmap(raw, static_cast<size_t>(base - raw));
  if (const size_t tail = static_cast<size_t>(raw + size + kHugePage - (base + size)); tail)
    ::munmap(base + size, tail);
  ::madvise(base, size, MADV_HUGEPAGE);  // a request only: without huge pages it stays 4 KiB pages
  auto* arena = new (std::nothrow) RecordArena(base, size);
  if (!arena) ::munmap(base, size);
  return arena;
}

RecordArena::~RecordArena() {
  if (size_) ::munmap(base_, size_);  // 0 when nothing was taken before the trim
}

void* RecordArena::take(size_t bytes) {
  const size_t at = roundUp(used_, 64);
  if (bytes > size_ || at > size_ - bytes) return nullptr;
  used_ = at + bytes;
  hold();
  return base_ + at;
}

void RecordArena::trim() {
  const size_t keep = roundUp(used_, kHugePage);
  if (keep < size_) {
    ::munmap(base_ + keep, size_ - keep);
    size_ = keep;
  }
}

}  // namespace qxreportsdata
