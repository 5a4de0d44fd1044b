// The module base's buffer of 16-bit units: layout, reads past the end, skipping and growth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qxfwui/basemodule.h"

namespace {

// Copies the whole content from the first unit on. The read position plays no part, so the layout
// can be checked before anything is read.
std::vector<char16_t> bufferUnits(const TBinaryBuffer& b) {
  std::vector<char16_t> out(b.GetSize());
  b.CopyTo(out.data());
  return out;
}

TEST(BinaryBuffer, WritesValuesLowHalfFirstAndTextsAsLengthThenUnits) {
  TBinaryBuffer b;
  // WriteUInt32 returns the index of the last unit written, here 1 for two units, while the text
  // and unit writers return 0 on success.
  EXPECT_EQ(b.WriteUInt32(0x12345678u), 1);
  b.WriteInt32(-2);
  EXPECT_EQ(b.WriteString(u"AB"), 0);
  EXPECT_EQ(b.WriteString(u""), 0);
  // The cast picks the pointer overload. A null text is stored like an empty one, as a length of
  // zero.
  EXPECT_EQ(b.WriteString(static_cast<const char16_t*>(nullptr)), 0);
  EXPECT_EQ(b.AppendUnits(u"xy", 2), 0);
  // 0x12345678 becomes 0x5678, 0x1234 and -2 becomes 0xFFFE, 0xFFFF. "AB" is the length 2 in two
  // units and then its letters; the empty and the null text are two zero units each. AppendUnits
  // adds "xy" without a length.
  const std::vector<char16_t> expected = {0x5678, 0x1234, 0xFFFE, 0xFFFF, 2, 0, u'A', u'B', 0, 0, 0, 0, u'x', u'y'};
  EXPECT_EQ(bufferUnits(b), expected);
  EXPECT_EQ(b.WriteUInt32(7), 15);  // the index of the last unit

  uint32_t u = 0;
  int32_t i = 0;
  std::u16string s;
  wstrclass::wstring w(u"old");
  EXPECT_EQ(b.ReadUInt32(&u), 0);
  EXPECT_EQ(u, 0x12345678u);
  EXPECT_EQ(b.ReadInt32(&i), 0);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(b.ReadString(s), 0);
  EXPECT_EQ(s, u"AB");
  EXPECT_EQ(b.ReadString(w), 0);
  EXPECT_TRUE(w.empty());
  // Two values of 2 units, "AB" with 4 and one empty text with 2 make 10; the null text and "xy"
  // remain unread.
  EXPECT_EQ(b.GetPosition(), 10u);

  b.Clear();
  EXPECT_EQ(b.GetSize(), 0u);
  EXPECT_EQ(b.GetPosition(), 0u);
  EXPECT_EQ(b.ReadUInt32(&u), 1);
}

// Each case starts from a buffer holding the given units, read position 0, then runs its steps.
TEST(BinaryBuffer, EdgeCases) {
  enum class Op { ReadU32, ReadString, Skip };
  struct Step {
    Op op;
    int32_t arg;        // Skip: the count
    int result;
    uint32_t position;  // after the step
  };
  // The steps of a case share one buffer, so the position left by a failed step is where the next
  // one starts.
  struct Case {
    const char* name;
    std::vector<char16_t> units;
    std::vector<Step> steps;
  };
  // A failed read still moves the position by what it asked for: length 5 after its two units
  // gives 7, although only 3 units exist. The sum stops at 0xFFFFFFFF: length 0xFFFFFFFE plus 2
  // would wrap to 0 and make the next read succeed. A refused Skip leaves the position alone, and
  // even Skip(0) is refused once it lies past the end.
  const Case cases[] = {
      {"one value reads back once, a second read fails two units past the end",
       {1, 0},
       {{Op::ReadU32, 0, 0, 2}, {Op::ReadU32, 0, 1, 4}}},
      {"a value cut short", {1}, {{Op::ReadU32, 0, 1, 2}}},
      {"empty text", {0, 0}, {{Op::ReadString, 0, 0, 2}}},
      {"stored length past the end: fails and advances by it", {5, 0, u'a'}, {{Op::ReadString, 0, 1, 7}}},
      {"huge stored length never wraps the position",
       {0xFFFF, 0xFFFF, u'a'},
       {{Op::ReadString, 0, 1, 0xFFFFFFFFu}, {Op::ReadU32, 0, 1, 0xFFFFFFFFu}, {Op::ReadString, 0, 1, 0xFFFFFFFFu}}},
      {"length near the top of 32 bits", {0xFFFE, 0xFFFF}, {{Op::ReadString, 0, 1, 0xFFFFFFFFu}}},
      {"skip back before the start is refused", {1, 0}, {{Op::Skip, -2, 1, 0}}},
      {"peek and step back", {1, 0}, {{Op::ReadU32, 0, 0, 2}, {Op::Skip, -2, 0, 0}, {Op::ReadU32, 0, 0, 2}}},
      {"skip to the end, not past it", {1, 2, 3}, {{Op::Skip, 3, 0, 3}, {Op::Skip, 1, 1, 3}}},
      {"skip past the end from a failed read is refused", {1}, {{Op::ReadU32, 0, 1, 2}, {Op::Skip, 0, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBinaryBuffer b;
    ASSERT_EQ(b.AppendUnits(c.units.data(), static_cast<uint32_t>(c.units.size())), 0);
    for (const Step& s : c.steps) {
      // Start values that no case stores, so a failed read that wrote to its output would be
      // noticed.
      uint32_t value = 0xABCDu;
      std::u16string text = u"untouched";
      int r = 0;
      switch (s.op) {
        case Op::ReadU32:
          r = b.ReadUInt32(&value);
          if (r) {
            EXPECT_EQ(value, 0xABCDu);
          }
          break;
        case Op::ReadString:
          r = b.ReadString(text);
          if (r) {
            EXPECT_EQ(text, u"untouched");
          }
          break;
        case Op::Skip: r = b.Skip(s.arg); break;
      }
      EXPECT_EQ(r, s.result);
      EXPECT_EQ(b.GetPosition(), s.position);
    }
  }
}

TEST(BinaryBuffer, GrowthStepZeroRefusesWhenFull) {
  TBinaryBuffer b(0);  // room for the one unit it is born with
  // A value needs two units and there is room for one. Failure is -1 here because 0 and above are
  // indexes.
  EXPECT_EQ(b.WriteUInt32(1), -1);
  // "a" needs three units, two for the length and one for the letter, and is refused as a whole.
  EXPECT_EQ(b.WriteString(u"a"), 1);
  EXPECT_EQ(b.GetSize(), 0u);  // a refused text leaves no length behind
  EXPECT_EQ(b.AppendUnits(u"a", 1), 0);
  EXPECT_EQ(b.AppendUnits(u"b", 1), 1);
  EXPECT_EQ(b.AppendUnits(nullptr, 1), 1);
  EXPECT_EQ(b.ReadUInt32(nullptr), 1);
  EXPECT_EQ(b.GetSize(), 1u);
}

TEST(BinaryBuffer, GrowsAcrossManyWrites) {
  TBinaryBuffer b;
  // Value i takes units 2i and 2i + 1, so the last write, i = 4999, returns 9999. Reading starts
  // only after all writes, which shows that growing kept the earlier content.
  for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(b.WriteUInt32(i), static_cast<long>(2 * i + 1));
  uint32_t v = 0;
  for (uint32_t i = 0; i < 5000; ++i) {
    ASSERT_EQ(b.ReadUInt32(&v), 0);
    ASSERT_EQ(v, i);
  }
}

}  // namespace
