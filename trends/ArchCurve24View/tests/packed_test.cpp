// The reader of packed sample values: bit order from bit 560, widths and their extension, signs,
// running sums, item counts and buffers that end too soon.
#include <gtest/gtest.h>

#include "acmfdecoder.h"
#include "acmfwriter.h"

namespace ac24::test {
namespace {

// 70 bytes of stream header (block count at 4) and the bits from bit 560 on.
Bytes packed(uint16_t blocks, const Bytes& bits) {
  Bytes b(70, 0);
  b[4] = static_cast<uint8_t>(blocks);
  b[5] = static_cast<uint8_t>(blocks >> 8);
  append(b, bits);
  return b;
}

TEST(PackedValues, TheFileExamplesBitForBit) {
  // Header 0x001 (one item, width code 0), extension 5 (21 bits), item 0x1FFFFF:
  // 0000 0000 0001 | 0000 0101 | 1 1111 1111 1111 1111 1111 -> 00 10 5F FF FF 80.
  const Bytes minusOne = packed(1, {0x00, 0x10, 0x5F, 0xFF, 0xFF, 0x80});
  EXPECT_EQ(packBlocks({{21, {-1}}}), minusOne);
  std::vector<int64_t> v;
  ASSERT_EQ(unpackValues(minusOne, 1, v), 0u);
  EXPECT_EQ(v, (std::vector<int64_t>{-1}));

  // Header 0x403 (three items of 4 bits), deltas 5, 3, -2: 0100 0000 0011 0101 0011 1110.
  const Bytes three = packed(1, {0x40, 0x35, 0x3E});
  EXPECT_EQ(packBlocks({{4, {5, 3, -2}}}), three);
  ASSERT_EQ(unpackValues(three, 3, v), 0u);
  EXPECT_EQ(v, (std::vector<int64_t>{5, 8, 6}));
}

TEST(PackedValues, DecodingTable) {
  Bytes noisyHead = packBlocks({{4, {5, 3, -2}}});
  for (size_t i = 6; i < 70; ++i) noisyHead[i] = 0xFF;  // bits before 560 are not read
  Bytes extended = packBlocks({{21, {-1}}});
  extended[71] = 0x1F;  // extension 0xFD: only its low three bits count (21 bits again)
  extended[72] = 0xDF;
  const struct {
    const char* what;
    Bytes buffer;
    uint32_t n;
    std::vector<int64_t> values;
  } cases[] = {
      {"bit 560 start", noisyHead, 3, {5, 8, 6}},
      {"sums run on across blocks",
       packBlocks({{2, {1, 1}}, {23, {-4000000}}, {15, {16383}}}),
       4,
       {1, 2, -3999998, -3983615}},
      {"width 1", packBlocks({{1, {-1, 0, -1}}}), 3, {-1, -1, -2}},
      {"width 16 by extension 0", packBlocks({{16, {-32768, 32767}}}), 2, {-32768, -1}},
      {"extension high bits ignored", extended, 1, {-1}},
      {"entries not filled stay 0", packBlocks({{4, {7}}}), 4, {7, 0, 0, 0}},
      {"items past N are dropped", packBlocks({{4, {1, 1, 1, 1}}}), 2, {1, 2}},
      {"no blocks", packBlocks({}), 0, {}},
      {"255 items", packValues(std::vector<int64_t>(255, 9)), 255, std::vector<int64_t>(255, 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int64_t> v;
    ASSERT_EQ(unpackValues(c.buffer, c.n, v), 0u);
    EXPECT_EQ(v, c.values);
  }
}

// Every width, blocks of every length ending anywhere in the buffer's last bytes: the timed values
// appended to a list are the values at i x step, the same as the values alone.
TEST(PackedValues, TimedValuesOfEveryWidth) {
  std::vector<PackedBlock> blocks;
  std::vector<int64_t> expected;
  int64_t sum = 0;
  for (unsigned width = 1; width <= 23; ++width) {
    PackedBlock b{width, {}};
    const int64_t lo = -(int64_t{1} << (width - 1)), hi = (int64_t{1} << (width - 1)) - 1;
    for (uint32_t k = 0; k < 20 + width * 9; ++k) b.deltas.push_back(k % 3 == 0 ? lo : k % 3 == 1 ? hi : int64_t(k) % (hi + 1));
    for (int64_t d : b.deltas) expected.push_back(sum += d);
    blocks.push_back(std::move(b));
  }
  for (size_t keep = blocks.size() - 3; keep <= blocks.size(); ++keep) {
    const std::vector<PackedBlock> some(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(keep));
    const Bytes buffer = packBlocks(some);
    uint32_t n = 0;
    for (const PackedBlock& b : some) n += static_cast<uint32_t>(b.deltas.size());
    for (uint32_t take : {n, n - 1, n + 1}) {
      SCOPED_TRACE(testing::Message() << keep << " blocks, N " << take);
      std::vector<int64_t> values;
      ASSERT_EQ(unpackValues(buffer, take, values), 0u);
      ASSERT_EQ(values.size(), take);
      std::vector<uint64_t> list{timedValue(1, 2)};
      list.reserve(1 + take);
      ASSERT_EQ(unpackTimedValues(buffer, take, 250, list), 0u);
      ASSERT_EQ(list.size(), 1 + take);
      EXPECT_EQ(list[0], timedValue(1, 2));
      for (uint32_t i = 0; i < take; ++i) {
        EXPECT_EQ(values[i], i < n ? expected[i] : 0) << i;
        EXPECT_EQ(list[1 + i], timedValue(i * 250, static_cast<uint32_t>(values[i]))) << i;
      }
    }
  }
}

TEST(PackedValues, BuffersThatEndTooSoonAndCountsTooLarge) {
  Bytes cut = packBlocks({{8, {1, 2, 3, 4}}});
  cut.pop_back();  // the last item loses its bits
  Bytes twoBlocks = packBlocks({{8, {1}}});
  twoBlocks[4] = 2;  // a second block past the end
  const struct {
    const char* what;
    Bytes buffer;
    uint32_t n;
    DWORD error;
  } cases[] = {
      {"item past the end", cut, 4, AC24_E_PACKED_PAST_END},
      {"block past the end", twoBlocks, 2, AC24_E_PACKED_PAST_END},
      {"shorter than the stream header", Bytes(5, 0), 0, AC24_E_PACKED_PAST_END},
      {"N above the bits after 560", packBlocks({}), 1, AC24_E_PACKED_COUNT},
      {"N of 2^32 - 1", packBlocks({{1, {0}}}), 0xFFFFFFFFu, AC24_E_PACKED_COUNT},
      {"N above the absolute cap", Bytes(70 + kAcmfMaxPackedItems / 8 + 8, 0), kAcmfMaxPackedItems + 1,
       AC24_E_PACKED_COUNT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int64_t> v{1};
    EXPECT_EQ(unpackValues(c.buffer, c.n, v), c.error);
    EXPECT_TRUE(v.empty());
    std::vector<uint64_t> list{timedValue(1, 2)};  // as it was
    EXPECT_EQ(unpackTimedValues(c.buffer, c.n, 1000, list), c.error);
    EXPECT_EQ(list, std::vector<uint64_t>{timedValue(1, 2)});
  }
}

}  // namespace
}  // namespace ac24::test
