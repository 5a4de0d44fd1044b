// Memory in huge pages: aligned to 2 MiB, whole pages, zero-filled and writable; a tail given back.
#include <gtest/gtest.h>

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
