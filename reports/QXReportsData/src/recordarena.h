// Storage for the records of the lists read from one big stream: one mapping carved in order, so
// that a report of thousands of lists is faulted in 2 MiB pages (where the system gives
// transparent huge pages on request) rather than 4 KiB at a time through the heap. Every list
// whose records live in it holds a reference; the mapping goes when the last one lets go, its
// pages kept for the next big read (which writes every record before it is read).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qxreportsdata {

class RecordArena {
 public:
  // Streams holding less than this are read into the heap.
  static constexpr uint64_t kMinStreamBytes = uint64_t{4} << 20;

  // An arena for the records read from a stream of which `streamBytes` remain (reference count
  // 1, the reader's); null for a small stream or when no mapping can be made.
  static RecordArena* forStream(uint64_t streamBytes);

  // `bytes` of storage aligned to 64, with a reference taken for it; null when the arena is full.
  void* take(size_t bytes);
  // Gives back what the reading did not use (the arena is not carved after its read).
  void trim();

  void hold() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  RecordArena(const RecordArena&) = delete;
  RecordArena& operator=(const RecordArena&) = delete;

 private:
  RecordArena(char* base, size_t size) : base_(base), size_(size) {}
  ~RecordArena();

  std::atomic<uint32_t> refs_{1};
  char* base_;
  size_t size_;  // mapped
  size_t used_ = 0;
};

}  // namespace qxreportsdata
