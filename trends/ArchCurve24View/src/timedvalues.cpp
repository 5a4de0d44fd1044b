// The arena of a file's timed values: 2 MiB-aligned chunks of anonymous memory advised for huge
// pages, handed out in turn.
#include "timedvalues.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace ac24 {

namespace {

constexpr size_t kHuge = size_t{2} << 20;
constexpr size_t kLargestStep = size_t{64} << 20;

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

TimedValueArena::~TimedValueArena() {
  for (const Chunk& c : chunks_) munmap(c.base, c.size);
}

void* TimedValueArena::allocate(size_t bytes) {
  bytes = roundUp(std::max<size_t>(bytes, 1), 64);
  std::lock_guard lock(mutex_);
  if (static_cast<size_t>(end_ - next_) < bytes) {
    if (bytes > SIZE_MAX - 2 * kHuge) throw std::bad_alloc();
    const size_t size = std::max(roundUp(bytes, kHuge), nextChunk_);
    chunks_.reserve(chunks_.size() + 1);
    // Mapped one huge page longer, the misaligned ends given back.
    void* raw = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    char* const at = reinterpret_cast<char*>(roundUp(reinterpret_cast<uintptr_t>(raw), kHuge));
    if (const size_t head = static_cast<size_t>(at - static_cast<char*>(raw))) munmap(raw, head);
    if (const size_t tail = kHuge - static_cast<size_t>(at - static_cast<char*>(raw))) munmap(at + size, tail);
    madvise(at, size, MADV_HUGEPAGE);  // advice only: without huge pages the ordinary ones serve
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
