// Reference-counted strings: record forms, capacity growth, copy on write and the conversions.
#include <gtest/gtest.h>

#include <memory>

#include "qxfw/strings.h"

using wstrclass::wstring;

namespace {

// A null source gives a string without an array (capacity 0), while an empty text still allocates
// one unit for its terminator. Code that needs a readable pointer must therefore use c_str(),
// which yields an empty text in both cases, because data() may be null.
TEST(FrameworkWString, NullAndEmptyReadAlikeButOnlyEmptyHasAnArray) {
  wstring fromNull(static_cast<const char16_t*>(nullptr));
  wstring fromEmpty(u"");
  EXPECT_EQ(fromNull.data(), nullptr);
  EXPECT_EQ(fromNull.capacity(), 0u);
  EXPECT_NE(fromEmpty.data(), nullptr);
  EXPECT_EQ(fromEmpty.capacity(), 1u);
  EXPECT_TRUE(fromNull.empty());
  EXPECT_TRUE(fromEmpty.empty());
  EXPECT_EQ(fromNull, fromEmpty);
  EXPECT_EQ(fromNull.length(), 0u);
  EXPECT_EQ(std::u16string(fromNull.c_str()), u"");
  EXPECT_EQ(wstring(static_cast<const char*>(nullptr)).data(), nullptr);
}

TEST(FrameworkWString, RecordForms) {
  using sptr = wstring::sptr;
  struct Case {
    const char* what;
    sptr* record;
    const char16_t* text;  // null: no array
    // Counted in units with the terminator included, so "abcd" asked for with capacity 2 is raised
    // to 4 + 1 = 5. The short concatenations get 256 whatever their length, and a substring gets
    // an exact fit: 100 characters asked from position 4 of "abcdef" clip to 2, giving capacity 3.
    ULONG capacity;
  } cases[] = {
      {"capacity 0", sptr::WithCapacity(0, u"abc"), nullptr, 0},
      {"capacity above the text", sptr::WithCapacity(10, u"abc"), u"abc", 10},
      {"capacity below the text", sptr::WithCapacity(2, u"abcd"), u"abcd", 5},
      {"capacity, no text", sptr::WithCapacity(4, nullptr), u"", 4},
      {"concatenation", sptr::Concat(u"ab", u"cd"), u"abcd", 256},
      {"concatenation with null", sptr::Concat(nullptr, u"cd"), u"cd", 256},
      {"concatenation of empties", sptr::Concat(u"", nullptr), nullptr, 0},
      {"substring", sptr::Substring(u"abcdef", 2, 3), u"cde", 4},
      {"substring clipped", sptr::Substring(u"abcdef", 4, 100), u"ef", 3},
      {"substring at the end", sptr::Substring(u"abc", 3, 1), nullptr, 0},
      {"substring beyond the end", sptr::Substring(u"abc", 9, 1), nullptr, 0},
  };
  for (auto& c : cases) {
    // Takes over the record for this iteration, so it is deleted even when the ASSERT below leaves
    // the test early.
    std::unique_ptr<sptr> r(c.record);
    EXPECT_EQ(r->refs, 1) << c.what;
    EXPECT_EQ(r->capacity, c.capacity) << c.what;
    if (!c.text) {
      EXPECT_EQ(r->text, nullptr) << c.what;
    } else {
      // Must stop the test here, since the next line builds a string from the pointer and a null
      // one would be undefined behaviour.
      ASSERT_NE(r->text, nullptr) << c.what;
      EXPECT_EQ(std::u16string(r->text), c.text) << c.what;
    }
  }
  // 300 + 1 characters and the terminator need 302 units, more than the 256 the short
  // concatenations get.
  std::unique_ptr<sptr> big(sptr::Concat(std::u16string(300, u'x').c_str(), u"y"));
  EXPECT_EQ(big->capacity, 302u);
  // Copying a record duplicates its array at the same capacity, so either record can be destroyed
  // without leaving the other a dangling pointer.
  sptr copy(*big);
  EXPECT_EQ(copy.capacity, 302u);
  EXPECT_NE(copy.text, big->text);
}

TEST(FrameworkWString, AppendingGrowsByTheStepOnlyWhenNeeded) {
  wstring s;
  s += u"abcde";
  // Five characters, the terminator and the growth step of 256 make 262 units.
  EXPECT_EQ(s.capacity(), 5u + 1 + 256);
  EXPECT_EQ(std::u16string(s.c_str()), u"abcde");

  // A string of capacity 300 holding 5 characters takes 10 more in place.
  wstring big = wstring(std::u16string(299, u'z').c_str());
  big = u"12345";  // shorter than the capacity: copied into the own array
  EXPECT_EQ(big.capacity(), 300u);
  const char16_t* before = big.data();
  big += u"0123456789";
  // 5 + 10 characters and the terminator take 16 of the 300 units, so the array must not move.
  EXPECT_EQ(big.data(), before);
  EXPECT_EQ(big.capacity(), 300u);
  EXPECT_EQ(std::u16string(big.c_str()), u"123450123456789");

  big += static_cast<const char16_t*>(nullptr);
  EXPECT_EQ(big.length(), 15u);
  // Appending the string to itself survives the reallocation.
  wstring self(u"ab");
  self += self;
  EXPECT_EQ(std::u16string(self.c_str()), u"abab");
  // The source points into the string's own array. Its length has to be taken before copying,
  // because the first appended character may overwrite the terminator that ends the source.
  self += self.c_str() + 1;
  EXPECT_EQ(std::u16string(self.c_str()), u"abab" u"bab");
}

TEST(FrameworkWString, AssignmentCopiesDeeplyAndSurvivesSelf) {
  wstring a(u"hello");
  wstring b(a);
  EXPECT_NE(a.data(), b.data());
  b = a;
  EXPECT_NE(a.data(), b.data());
  // Copies and assignments fit exactly, 5 + 1 here, with no growth step added.
  EXPECT_EQ(b.capacity(), 6u);
  const wstring& alias = a;
  a = alias;
  EXPECT_EQ(std::u16string(a.c_str()), u"hello");
  // The source is the string's own array, so releasing that array before reading it would lose the
  // text.
  a = a.c_str();
  EXPECT_EQ(std::u16string(a.c_str()), u"hello");
  a = a.c_str() + 2;  // overlapping move inside the own array
  EXPECT_EQ(std::u16string(a.c_str()), u"llo");
  // A shorter text keeps the room already there: "llo" needs 4 units but the capacity remains 6.
  EXPECT_EQ(a.capacity(), 6u);
  a = u"a longer text";  // does not fit: a new record
  EXPECT_EQ(a.capacity(), 14u);
  // Assigning null drops the array altogether, unlike a shorter text, which reuses it.
  a = static_cast<const char16_t*>(nullptr);
  EXPECT_EQ(a.data(), nullptr);
  a = "Привет";  // ANSI is UTF-8
  EXPECT_EQ(std::u16string(a.c_str()), u"Привет");
  EXPECT_EQ(std::u16string((wstring(u"ab") + wstring(u"cd")).c_str()), u"abcd");
  EXPECT_EQ(std::u16string(wstring(u"abcdef").Substr(1, 2).c_str()), u"bc");
}

TEST(FrameworkWString, ConversionsKeepEveryCharacter) {
  // Cyrillic takes two bytes of UTF-8 and CJK three: more than twice the wide length.
  const char16_t* wide = u"Датчик 振動 ok";
  strclass::string s(wide);
  EXPECT_EQ(std::string(s.c_str()), "Датчик 振動 ok");
  EXPECT_EQ(strclass::WStringToString(wstring(wide)).view(), "Датчик 振動 ok");
  // Null input and a wide string without an array both convert to a readable empty text.
  EXPECT_EQ(std::string(strclass::WideToString(nullptr).c_str()), "");
  EXPECT_EQ(std::string(strclass::string(wstring()).c_str()), "");
  EXPECT_EQ(wstrclass::WStringToAnsiString(wstring(wide)), "Датчик 振動 ok");
  EXPECT_EQ(wstrclass::WStringToAnsiString(wstring()), "");
  std::string target = "old";
  // The target's earlier content is replaced, not appended to.
  wstrclass::AssignWStringToAnsiString(target, wstring(u"new"));
  EXPECT_EQ(target, "new");
  EXPECT_EQ(std::u16string(wstrclass::AnsiToWString("振動").c_str()), u"振動");
  strclass::string copy(s);
  const strclass::string& self = copy;  // assignment to itself keeps the text
  copy = self;
  EXPECT_EQ(copy, s);
  EXPECT_NE(copy.c_str(), s.c_str());
}

}  // namespace
