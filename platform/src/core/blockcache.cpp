// The thread's lists of free blocks, one a size of 16 bytes, in a block made with the first block
// kept and reached through the platform's thread slot (qx/threadslots.h); the thread's drain,
// made with them, gives the blocks back to the heap when the thread ends and closes the lists: the
// slot then points at lists that stay closed (a block given back while the thread's later
// objects are destroyed goes to the heap).
#include "qx/blockcache.h"

#include <cstdint>
#include <new>

#include "qx/threadslots.h"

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

}  // namespace

namespace detail {

struct FreeBlock {
  FreeBlock* next;
};

struct BlockLists {
  FreeBlock* head[kSizes];
  size_t keptBytes;
  bool closed;  // the thread has ended: blocks go to the heap
};

}  // namespace detail

namespace {

using detail::BlockLists;
using detail::FreeBlock;
using detail::t_blockLists;

// The lists of every thread that has ended; only read.
constinit BlockLists g_closedLists{{}, 0, true};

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
    BlockLists* lists = t_blockLists;
    if (!lists || lists == &g_closedLists) return;
    t_blockLists = &g_closedLists;
    for (size_t k = 0; k < kSizes; ++k) {
      while (FreeBlock* b = lists->head[k]) {
        unpoison(b, (k + 1) * kGrain);
        lists->head[k] = b->next;
        ::operator delete(b);
      }
    }
    delete lists;
  }
};

// The thread's lists, made with its first block kept (null without memory for them), with the
// drain that gives them back when the thread ends.
BlockLists* makeLists() {
  auto* lists = new (std::nothrow) BlockLists{};
  if (!lists) return nullptr;
  t_blockLists = lists;
  thread_local Drain drain;
  (void)drain;
  return lists;
}

}  // namespace

void* AllocateCachedBlock(size_t bytes) noexcept {
  if (bytes == 0) bytes = 1;
  if (bytes > kCachedBlockMost) return ::operator new(bytes, std::nothrow);
  const size_t k = (bytes - 1) / kGrain;
  const size_t size = (k + 1) * kGrain;
  BlockLists* lists = t_blockLists;
  if (FreeBlock* b = lists ? lists->head[k] : nullptr) {
    FreeBlock* next = b->next;
    lists->head[k] = next;
    lists->keptBytes -= size;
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
  BlockLists* lists = bytes > kCachedBlockMost ? nullptr : t_blockLists;
  if (!lists && bytes <= kCachedBlockMost) lists = makeLists();
  if (!lists || lists->closed || lists->keptBytes + size > kKeptBytes) {
    ::operator delete(block);
    return;
  }
  auto* b = static_cast<FreeBlock*>(block);
  b->next = lists->head[k];
  lists->head[k] = b;
  lists->keptBytes += size;
  poison(b, size);
}

}  // namespace qx
