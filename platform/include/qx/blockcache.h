// Small blocks kept for reuse by the thread that gives them back, for objects made and released by
// the thousand (the value objects a listing hands out): a block comes from the thread's own list
// of its size, not from the heap, whose caches hold only a few of each size. A thread's lists go
// back to the heap when it ends; at most 16 MiB are kept per thread. Blocks of up to
// kCachedBlockMost bytes are kept, in sizes of 16 bytes; larger ones go to the heap directly.
// Taking a block asks for the lines of the one its size hands out next, so that objects made one
// after the other do not each wait for their memory.
#pragma once

#include <cstddef>
#include <new>

namespace qx {

inline constexpr size_t kCachedBlockMost = 2048;

// A block of at least `bytes` bytes aligned for any object (null when there is no memory).
void* AllocateCachedBlock(size_t bytes) noexcept;
// Gives back a block of AllocateCachedBlock with the same `bytes`.
void ReleaseCachedBlock(void* block, size_t bytes) noexcept;

}  // namespace qx

// The allocation functions of a class whose objects live in cached blocks (also those of its
// derived classes, whose size the sized delete passes on).
#define QX_CACHED_BLOCKS()                                                                       \
  static void* operator new(size_t n) {                                                          \
    void* p = ::qx::AllocateCachedBlock(n);                                                      \
    if (!p) throw std::bad_alloc();                                                              \
    return p;                                                                                    \
  }                                                                                              \
  static void* operator new(size_t n, const std::nothrow_t&) noexcept {                          \
    return ::qx::AllocateCachedBlock(n);                                                         \
  }                                                                                              \
  static void operator delete(void* p, size_t n) noexcept { ::qx::ReleaseCachedBlock(p, n); }    \
  static void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); } \
  static_assert(true)
