// Cached blocks: each as large as asked for, one of a size given back taken again for any size of
// its 16 bytes, large ones straight from the heap, and a thread's kept blocks given back to the
// heap when it ends (the leak check of the sanitized build sees any that are not).
#include "qx/blockcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(BlockCache, BlocksAreWholeAndReusedWithinTheirSize) {
  for (size_t bytes : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{100}, qx::kCachedBlockMost,
                       qx::kCachedBlockMost + 1, size_t{4096}}) {
    for (int round = 0; round < 2; ++round) {  // a fresh block, then a kept one
      void* p = qx::AllocateCachedBlock(bytes);
      ASSERT_NE(p, nullptr) << bytes;
      std::memset(p, 0xA5, bytes);
      qx::ReleaseCachedBlock(p, bytes);
    }
  }
  void* a = qx::AllocateCachedBlock(40);
  qx::ReleaseCachedBlock(a, 40);
  void* b = qx::AllocateCachedBlock(48);  // the same 16 bytes: 33 to 48
  EXPECT_EQ(b, a);
  std::memset(b, 0, 48);
  void* c = qx::AllocateCachedBlock(49);
  EXPECT_NE(c, b);
  qx::ReleaseCachedBlock(b, 48);
  qx::ReleaseCachedBlock(c, 49);
  qx::ReleaseCachedBlock(nullptr, 16);
}

// Up to the largest cached size, a block given back is the next one of its 16 bytes handed out
// (the one taken after it was asked for ahead).
TEST(BlockCache, LargerBlocksAreKeptAndTakenAgain) {
  for (size_t bytes : {size_t{608}, size_t{1200}, qx::kCachedBlockMost}) {
    void* first = qx::AllocateCachedBlock(bytes);
    void* second = qx::AllocateCachedBlock(bytes);
    ASSERT_TRUE(first && second) << bytes;
    qx::ReleaseCachedBlock(first, bytes);
    qx::ReleaseCachedBlock(second, bytes);
    void* again = qx::AllocateCachedBlock(bytes - 15);
    void* next = qx::AllocateCachedBlock(bytes);
    EXPECT_EQ(again, second) << bytes;
    EXPECT_EQ(next, first) << bytes;
    std::memset(again, 0x5A, bytes - 15);
    std::memset(next, 0x5A, bytes);
    qx::ReleaseCachedBlock(again, bytes - 15);
    qx::ReleaseCachedBlock(next, bytes);
  }
}

TEST(BlockCache, BlocksMoveBetweenThreadsAndAThreadsKeptBlocksGoWithIt) {
  std::vector<void*> made(2000);
  std::thread maker([&] {
    for (void*& p : made) p = qx::AllocateCachedBlock(200);
  });
  maker.join();
  std::thread user([&] {
    for (void* p : made) qx::ReleaseCachedBlock(p, 200);  // kept by this thread
    for (int i = 0; i < 100; ++i) {
      void* p = qx::AllocateCachedBlock(192);
      std::memset(p, 1, 192);
      qx::ReleaseCachedBlock(p, 192);
    }
  });
  user.join();  // its kept blocks went back to the heap
  SUCCEED();
}

// Objects of a class that lives in cached blocks, also a larger derived one deleted through its
// base: each comes back whole.
struct Base {
  QX_CACHED_BLOCKS();
  virtual ~Base() = default;
  char bytes[24] = {};
};
struct Larger final : Base {
  char more[300] = {};
};

TEST(BlockCache, ObjectsOfAClassAndItsDerivedClasses) {
  for (int round = 0; round < 3; ++round) {
    std::vector<Base*> objects;
    for (int i = 0; i < 100; ++i) objects.push_back(i % 2 ? new Larger : new (std::nothrow) Base);
    for (Base* o : objects) {
      if (auto* l = dynamic_cast<Larger*>(o)) std::memset(l->more, round, sizeof l->more);
      delete o;
    }
  }
  SUCCEED();
}

}  // namespace
