// The storage of a file's timed values. A daily file holds tens of megabytes of them, written once
// by the decoder into memory the process does not have yet: in pages of 4 KiB the page faults
// cost several times the writing. The decoder therefore puts the large lists of one file into an
// arena of its own, whose chunks are 2 MiB-aligned anonymous memory advised for huge pages (one
// fault per 2 MiB where the kernel has them, the ordinary pages where it has not), and gives the
// chunks back when the last list of the file goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace ac24 {

class TimedValueArena {
 public:
  TimedValueArena() = default;
  TimedValueArena(const TimedValueArena&) = delete;
  TimedValueArena& operator=(const TimedValueArena&) = delete;
  ~TimedValueArena();

  // Room for `bytes` bytes, 64-byte aligned; freed with the arena. Throws std::bad_alloc.
  void* allocate(size_t bytes);

  // Lists of fewer bytes than this stay on the ordinary heap.
  static constexpr size_t kSmallest = size_t{64} << 10;

 private:
  struct Chunk {
    void* base;
    size_t size;
  };
  std::mutex mutex_;
  std::vector<Chunk> chunks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t nextChunk_ = size_t{8} << 20;  // doubles up to 64 MiB
};

// The allocator of the timed value lists: with an arena, lists of kSmallest bytes and more go into
// it; without one (and for copies) the ordinary heap. Growing a list leaves its new elements
// uninitialized (they are written next), unlike std::allocator which zeroes them first.
template <class T>
class TimedValueAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  TimedValueAllocator() noexcept = default;
  explicit TimedValueAllocator(std::shared_ptr<TimedValueArena> arena) noexcept : arena_(std::move(arena)) {}
  template <class U>
  TimedValueAllocator(const TimedValueAllocator<U>& other) noexcept : arena_(other.arena_) {}

  T* allocate(size_t n) {
    if (arena_ && n >= TimedValueArena::kSmallest / sizeof(T)) {
      if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
      return static_cast<T*>(arena_->allocate(n * sizeof(T)));
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (!(arena_ && n >= TimedValueArena::kSmallest / sizeof(T))) std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  TimedValueAllocator select_on_container_copy_construction() const noexcept { return {}; }

  template <class U>
  bool operator==(const TimedValueAllocator<U>& other) const noexcept {
    return arena_ == other.arena_;
  }

 private:
  template <class U>
  friend class TimedValueAllocator;
  std::shared_ptr<TimedValueArena> arena_;
};

// A tag's timed values.
using TimedValues = std::vector<uint64_t, TimedValueAllocator<uint64_t>>;

}  // namespace ac24
