// The arena of a file's timed values: 2 MiB-aligned chunks of anonymous memory advised for huge
// pages, handed out in turn.
#include "timedvalues.h"

#include <algorithm>
#include <cstdint>

#include "qx/hugepages.h"

namespace ac24 {

namespace {

constexpr size_t kLargestStep = size_t{64} << 20;

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

TimedValueArena::~TimedValueArena() {
  for (const Chunk& c : chunks_) qx::UnmapPages(c.base, c.size);
}

void* TimedValueArena::allocate(size_t bytes) {
  bytes = roundUp(std::max<size_t>(bytes, 1), 64);
  std::lock_guard lock(mutex_);
  if (static_cast<size_t>(end_ - next_) < bytes) {
    const size_t size = std::max(roundUp(bytes, qx::kHugePageSize), nextChunk_);
    chunks_.reserve(chunks_.size() + 1);
    auto* at = static_cast<char*>(qx::MapHugePages(size));
    if (!at) throw std::bad_alloc();
    chunks_.push_back({at, size});
    next_ = at;
    end_ = at + size;
    nextChunk_ = std::min(nextChunk_ * 2, kLargestStep);
  }
  void* p = next_;
  next_ += bytes;
  return p;
}

}  // namespace ac24
