#include <gtest/gtest.h>

#include "qxplatform.h"

TEST(Text, Utf8RoundTripIncludingSurrogatePairsAndCyrillic) {
  const std::string s = "abc \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xF0\x9F\x98\x80";
  std::u16string w = qx::toUtf16(s);
  EXPECT_EQ(w, u"abc Привет \U0001F600");
  EXPECT_EQ(qx::toUtf8(w), s);
}

TEST(Text, InvalidInputBecomesReplacementCharacter) {
  EXPECT_EQ(qx::toUtf16("a\xC0\xAF" "b"), u"a\uFFFD\uFFFDb");  // overlong '/'
  EXPECT_EQ(qx::toUtf16("\xE0\x80"), u"\uFFFD\uFFFD");         // truncated
  EXPECT_EQ(qx::toUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_FALSE(qx::isValidUtf8("\xFF"));
  EXPECT_TRUE(qx::isValidUtf8("\xD0\xAF"));
}

TEST(Text, CaseMappingCoversLatinGreekCyrillic) {
  EXPECT_EQ(qx::toUpper(u"abcxyz éàÿ ёжщъя ѣ ґ αβγς ω"), u"ABCXYZ ÉÀŸ ЁЖЩЪЯ Ѣ Ґ ΑΒΓΣ Ω");
  EXPECT_EQ(qx::toLower(u"ABC ЁЖЩЪЯ ÉŸ ΑΣ"), u"abc ёжщъя éÿ ασ");
  EXPECT_EQ(qx::toUpper(u"123-_{}"), u"123-_{}");
}

TEST(Text, CompareNoCaseOrdersByUpperCase) {
  EXPECT_EQ(qx::compareNoCase(u"Станция", u"СТАНЦИЯ"), 0);
  EXPECT_LT(qx::compareNoCase(u"abc", u"ABD"), 0);
  EXPECT_GT(qx::compareNoCase(u"b", u"A"), 0);
  EXPECT_LT(qx::compareNoCase(u"ab", u"ABC"), 0);
  // '_' (0x5F) sorts after upper-case letters, as with upper-casing comparisons on Windows.
  EXPECT_GT(qx::compareNoCase(u"_", u"z"), 0);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"Key", -1, u"KEY", -1), CSTR_EQUAL);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"Key", -1, u"KEY", -1), CSTR_GREATER_THAN);
}

TEST(Text, CodePageConversionsProbeAndFill) {
  const char* src = "Точка";
  int need = MultiByteToWideChar(CP_ACP, 0, src, -1, nullptr, 0);
  ASSERT_EQ(need, 6);  // five letters and the terminator
  char16_t buf[6];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, src, -1, buf, 6), 6);
  EXPECT_EQ(std::u16string(buf), u"Точка");
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, src, -1, buf, 3), 0);  // too small
  char out[16];
  int n = WideCharToMultiByte(CP_UTF8, 0, buf, -1, out, sizeof out, nullptr, nullptr);
  EXPECT_EQ(n, 11);
  EXPECT_STREQ(out, src);
}
