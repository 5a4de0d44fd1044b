#include "recordarena.h"

#include <algorithm>
#include <new>

#include "qx/hugepages.h"

namespace qxreportsdata {
namespace {

// Address space only (nothing is committed before it is written): a list read takes one record
// more than the stream carries, so twice what remains is room for every list of one record.
constexpr uint64_t kMaxReserve = uint64_t{4} << 30;

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

RecordArena* RecordArena::forStream(uint64_t streamBytes) {
  if (streamBytes < kMinStreamBytes) return nullptr;
  const size_t size = roundUp(static_cast<size_t>(std::min(2 * streamBytes + qx::kHugePageSize, kMaxReserve)),
                              qx::kHugePageSize);
  // Every record carved is filled before it is read, so the pages of the last released arena
  // serve as they are.
  size_t mapped = 0;
  auto* base = static_cast<char*>(qx::MapReusedHugePages(size, true, &mapped));
  if (!base) return nullptr;
  auto* arena = new (std::nothrow) RecordArena(base, mapped);
  if (!arena) qx::KeepPagesForReuse(base, mapped);
  return arena;
}

// Kept for the next big read (nothing when nothing was taken before the trim).
RecordArena::~RecordArena() { qx::KeepPagesForReuse(base_, size_); }

void* RecordArena::take(size_t bytes) {
  const size_t at = roundUp(used_, 64);
  if (bytes > size_ || at > size_ - bytes) return nullptr;
  used_ = at + bytes;
  hold();
  return base_ + at;
}

void RecordArena::trim() {
  const size_t keep = roundUp(used_, qx::kHugePageSize);
  if (keep < size_) {
    qx::UnmapPages(base_ + keep, size_ - keep);
    size_ = keep;
  }
}

}  // namespace qxreportsdata
