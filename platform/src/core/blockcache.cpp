// The thread's lists of free blocks, one a size of 16 bytes. The lists themselves are plain
// thread-local data (there is nothing to destroy, so a block given back while the thread's
// objects are destroyed still finds them); the thread's drain, made with the first block kept,
// gives the blocks back to the heap when the thread ends and closes the lists.
#include "qx/blockcache.h"

#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_BLOCKS_POISONED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QX_BLOCKS_POISONED 1
#endif
#ifdef QX_BLOCKS_POISONED
#include <sanitizer/asan_interface.h>
#endif

namespace qx {

namespace {

constexpr size_t kGrain = 16;
constexpr size_t kSizes = kCachedBlockMost / kGrain;
constexpr size_t kKeptBytes = size_t{16} << 20;  // kept by one thread at most

struct FreeBlock {
  FreeBlock* next;
};

struct Lists {
  FreeBlock* head[kSizes];
  size_t keptBytes;
  bool armed;   // the drain is made
  bool closed;  // the thread is ending: blocks go to the heap
};
// In the static thread storage (the platform library is loaded with the program): reached
// without a call into the dynamic loader on each take and give-back.
__attribute__((tls_model("initial-exec"))) thread_local Lists lists;  // zero at the thread's start

// A kept block's memory may not be touched but for its link (a stale pointer to the object it
// held is caught as it would be on freed memory).
void poison(FreeBlock* b, size_t size) {
#ifdef QX_BLOCKS_POISONED
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(b) + sizeof(FreeBlock), size - sizeof(FreeBlock));
#else
  (void)b;
  (void)size;
#endif
}
void unpoison(FreeBlock* b, size_t size) {
#ifdef QX_BLOCKS_POISONED
  ASAN_UNPOISON_MEMORY_REGION(b, size);
#else
  (void)b;
  (void)size;
#endif
}

// Asks for the lines of the block the next allocation of its size hands out. Blocks come back by
// the thousand and are taken again long after, out of the cache: without it each new object
// waits for its own lines when it is first written (its reference count's locked increment
// waits for every store before it).
inline void prefetchForWrite(const FreeBlock* b, size_t size) {
  if (!b) return;
  const char* p = reinterpret_cast<const char*>(b);
  for (size_t at = 0; at < size; at += 64) __builtin_prefetch(p + at, 1);
}

struct Drain {
  ~Drain() {
    lists.closed = true;
    for (size_t k = 0; k < kSizes; ++k) {
      while (FreeBlock* b = lists.head[k]) {
        unpoison(b, (k + 1) * kGrain);
        lists.head[k] = b->next;
        ::operator delete(b);
      }
    }
    lists.keptBytes = 0;
  }
};

// Made when control first passes here on a thread; destroyed when the thread ends.
void armDrain() {
  thread_local Drain drain;
  (void)drain;
}

}  // namespace

void* AllocateCachedBlock(size_t bytes) noexcept {
  if (bytes == 0) bytes = 1;
  if (bytes > kCachedBlockMost) return ::operator new(bytes, std::nothrow);
  const size_t k = (bytes - 1) / kGrain;
  const size_t size = (k + 1) * kGrain;
  if (FreeBlock* b = lists.head[k]) {
    FreeBlock* next = b->next;
    lists.head[k] = next;
    lists.keptBytes -= size;
    unpoison(b, size);
    prefetchForWrite(next, size);
    return b;
  }
  return ::operator new(size, std::nothrow);
}

void ReleaseCachedBlock(void* block, size_t bytes) noexcept {
  if (!block) return;
  if (bytes == 0) bytes = 1;
  const size_t k = (bytes - 1) / kGrain;
  const size_t size = (k + 1) * kGrain;
  if (bytes > kCachedBlockMost || lists.closed || lists.keptBytes + size > kKeptBytes) {
    ::operator delete(block);
    return;
  }
  if (!lists.armed) {
    lists.armed = true;
    armDrain();
  }
  auto* b = static_cast<FreeBlock*>(block);
  b->next = lists.head[k];
  lists.head[k] = b;
  lists.keptBytes += size;
  poison(b, size);
}

}  // namespace qx
