// Memory in huge pages: aligned to 2 MiB, whole pages, zero-filled and writable; a tail given back.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "qx/hugepages.h"

TEST(HugePages, AlignedZeroFilledWholePagesAndTailsGivenBack) {
  EXPECT_EQ(qx::MapHugePages(0), nullptr);
  EXPECT_EQ(qx::MapHugePages(SIZE_MAX), nullptr);
  for (bool addressSpaceOnly : {false, true}) {
    const size_t asked = qx::kHugePageSize + 1;  // rounded up to two pages
    auto* p = static_cast<unsigned char*>(qx::MapHugePages(asked, addressSpaceOnly));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % qx::kHugePageSize, 0u);
    const size_t whole = 2 * qx::kHugePageSize;
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[whole - 1], 0);
    std::memset(p, 0x5A, whole);  // every byte of both pages is ours
    qx::UnmapPages(p + qx::kHugePageSize, qx::kHugePageSize);
    EXPECT_EQ(p[qx::kHugePageSize - 1], 0x5A) << "the first page stays";
    qx::UnmapPages(p, qx::kHugePageSize);
  }
}

// A block given back for reuse is handed out again as it was left, grown in place when more is
// asked for; a block kept before it, and one too big to keep, go back to the system.
TEST(HugePages, KeptBlockHandedOutAgainAsLeftAndGrownInPlace) {
  const size_t page = qx::kHugePageSize;
  size_t size = 0;
  auto* first = static_cast<unsigned char*>(qx::MapReusedHugePages(page, true, &size));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(size, page);
  std::memset(first, 0x11, page);
  auto* second = static_cast<unsigned char*>(qx::MapHugePages(2 * page));
  ASSERT_NE(second, nullptr);
  std::memset(second, 0x22, 2 * page);
  qx::KeepPagesForReuse(first, page);
  qx::KeepPagesForReuse(second, 2 * page);  // the first goes back

  auto* again = static_cast<unsigned char*>(qx::MapReusedHugePages(page + 1, true, &size));
  ASSERT_EQ(again, second);
  EXPECT_EQ(size, 2 * page) << "the whole kept block";
  EXPECT_EQ(again[2 * page - 1], 0x22);
  qx::KeepPagesForReuse(again, size);
  // Asked for more: the block grows (where it lies, or moved), its bytes kept, also when the
  // space after it is taken.
  void* taken = ::mmap(again + 2 * page, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  auto* grown = static_cast<unsigned char*>(qx::MapReusedHugePages(3 * page, true, &size));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(size, 3 * page);
  EXPECT_EQ(grown[0], 0x22);
  EXPECT_EQ(grown[2 * page - 1], 0x22);
  grown[3 * page - 1] = 0x33;  // every byte is ours
  qx::UnmapPages(grown, size);
  if (taken != MAP_FAILED) ::munmap(taken, page);

  // Nothing kept now: new memory, zero-filled.
  auto* fresh = static_cast<unsigned char*>(qx::MapReusedHugePages(page, false, &size));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh[0], 0);
  qx::UnmapPages(fresh, size);

  // Too big to keep: given back at once.
  auto* big = static_cast<unsigned char*>(qx::MapHugePages(qx::kMaxKeptPageBytes + page, true));
  ASSERT_NE(big, nullptr);
  big[0] = 0x44;
  qx::KeepPagesForReuse(big, qx::kMaxKeptPageBytes + page);
  auto* after = static_cast<unsigned char*>(qx::MapReusedHugePages(page, true, &size));
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after[0], 0);
  qx::UnmapPages(after, size);
  EXPECT_EQ(qx::MapReusedHugePages(0, true, &size), nullptr);
  EXPECT_EQ(size, 0u);
}
