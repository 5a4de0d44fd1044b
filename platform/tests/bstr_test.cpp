/*
 * Checks the BSTR functions against the exact bytes of the block behind the pointer, then the
 * owning qx::Bstr wrapper built over them. A block holds a 32-bit byte count, the text and a
 * two-byte terminator, and the caller's pointer addresses the text, so the tests step back over
 * the count to see it whole. A string made in a test is freed there with SysFreeString or handed
 * to a wrapper that owns it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qxplatform.h"

namespace {

// The bytes of the whole block: 4-byte prefix, text and terminator.
std::vector<uint8_t> blockBytes(BSTR s, size_t textBytes) {
  // For 6 text bytes the copy is 4 + 6 + 2 = 12 bytes long. textBytes must be the allocated
  // length, or the copy runs past the block.
  const auto* p = reinterpret_cast<const uint8_t*>(s) - 4;
  return std::vector<uint8_t>(p, p + 4 + textBytes + 2);
}

}  // namespace

TEST(Bstr, LayoutIsPrefixTextTerminator) {
  BSTR s = SysAllocString(u"Ab\u0416");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(blockBytes(s, 6),
            (std::vector<uint8_t>{6, 0, 0, 0, 'A', 0, 'b', 0, 0x16, 0x04, 0, 0}));
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  SysFreeString(s);

  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(blockBytes(empty, 0), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
  SysFreeString(empty);
}

TEST(Bstr, OddByteLengthKeepsTheOddByteAndAFullTerminator) {
  BSTR s = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(blockBytes(s, 3), (std::vector<uint8_t>{3, 0, 0, 0, 'a', 'b', 'c', 0, 0}));
  EXPECT_EQ(SysStringByteLen(s), 3u);
  // The character count is the byte count halved and rounded down, 3 / 2 = 1, so the odd byte
  // shows only in the byte length.
  EXPECT_EQ(SysStringLen(s), 1u);
  SysFreeString(s);

  // Length above 255 shows the prefix is little-endian; a null source gives zeroed text.
  BSTR big = SysAllocStringByteLen(nullptr, 0x10203);
  ASSERT_NE(big, nullptr);
  auto bytes = blockBytes(big, 0x10203);
  EXPECT_EQ(bytes[0], 0x03);
  EXPECT_EQ(bytes[1], 0x02);
  EXPECT_EQ(bytes[2], 0x01);
  EXPECT_EQ(bytes[3], 0x00);
  for (size_t i = 4; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
  SysFreeString(big);
}

TEST(Bstr, NullHandling) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);

  BSTR z = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(SysStringLen(z), 4u);
  EXPECT_EQ(blockBytes(z, 8), (std::vector<uint8_t>{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  SysFreeString(z);

  // An embedded zero is part of a counted string.
  BSTR e = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(e), 3u);
  // Both strings are built with an explicit count, because a constructor given the pointer alone
  // would stop at the zero after 'a'.
  EXPECT_EQ(std::u16string(e, 3), std::u16string(u"a\0b", 3));
  SysFreeString(e);
}

TEST(Bstr, ReAllocFromInsideTheOldString) {
  BSTR s = SysAllocString(u"hello world");
  // The source lies in the block being replaced: s + 6 skips "hello " and points at "world". The
  // text has to be taken before that block is released.
  ASSERT_TRUE(SysReAllocString(&s, s + 6));
  EXPECT_EQ(std::u16string(s), u"world");
  EXPECT_EQ(SysStringLen(s), 5u);

  ASSERT_TRUE(SysReAllocStringLen(&s, s + 1, 3));
  EXPECT_EQ(std::u16string(s), u"orl");
  EXPECT_EQ(SysStringByteLen(s), 6u);

  // Growing beyond the old text with a null source gives zeroed characters.
  ASSERT_TRUE(SysReAllocStringLen(&s, nullptr, 2));
  EXPECT_EQ(std::u16string(s, 2), std::u16string(2, u'\0'));
  SysFreeString(s);

  BSTR n = nullptr;
  ASSERT_TRUE(SysReAllocString(&n, u"x"));
  EXPECT_EQ(std::u16string(n), u"x");
  SysFreeString(n);
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

TEST(Bstr, OwningWrapperCopiesByByteLength) {
  qx::Bstr a = qx::Bstr::attach(SysAllocStringByteLen("abc", 3));
  qx::Bstr b = a;
  EXPECT_NE(a.get(), b.get());
  // A copy by character count would keep 3 / 2 = 1 character, 2 bytes, and lose the 'c'.
  EXPECT_EQ(b.byteLength(), 3u);
  qx::Bstr c(u"text");
  EXPECT_EQ(c.view(), u"text");
  c = std::move(b);
  EXPECT_EQ(c.byteLength(), 3u);
  EXPECT_FALSE(b);
  ASSERT_TRUE(SysReAllocString(c.put(), u"out"));  // put() frees first; the slot starts null
  EXPECT_EQ(c.view(), u"out");
  BSTR raw = c.detach();
  EXPECT_FALSE(c);
  SysFreeString(raw);
  EXPECT_EQ(qx::Bstr().view(), u"");
}
