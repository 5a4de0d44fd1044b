#include <gtest/gtest.h>

#include "qx/commandline.h"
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

TEST(Text, SingleByteCodePages) {
  // Cyrillic 1251 both ways, with the letters outside the А..я block.
  const char cyr[] = "\xCD\xE0\xF1\xEE\xF1 \xB8\xA8\xB3\xB2\xBF\xAF";  // Насос ёЁіІїЇ
  char16_t w[16] = {};
  ASSERT_EQ(MultiByteToWideChar(1251, 0, cyr, -1, nullptr, 0), 13);
  ASSERT_EQ(MultiByteToWideChar(1251, 0, cyr, -1, w, 16), 13);
  EXPECT_EQ(std::u16string(w), u"Насос ёЁіІїЇ");
  char back[16] = {};
  BOOL used = TRUE;
  ASSERT_EQ(WideCharToMultiByte(1251, 0, w, -1, back, sizeof back, nullptr, &used), 13);
  EXPECT_STREQ(back, cyr);
  EXPECT_FALSE(used);

  // Cyrillic DOS 866, the pages the portable analyzers' texts travel in: the same text.
  const char dos[] = "\x8D\xA0\xE1\xAE\xE1 \xF1\xF0\xFC";  // Насос ёЁ№
  ASSERT_EQ(MultiByteToWideChar(866, 0, dos, -1, w, 16), 10);
  EXPECT_EQ(std::u16string(w), u"Насос ёЁ№");
  ASSERT_EQ(WideCharToMultiByte(866, 0, w, -1, back, sizeof back, nullptr, &used), 10);
  EXPECT_STREQ(back, dos);
  EXPECT_FALSE(used);

  // Western 1252: accented letters and the characters of 0x80..0x9F.
  const char west[] = "\xE9\xE8\xEA\xFC\xDF\xC7\xF1 \x80\x8A\x9C";
  ASSERT_EQ(MultiByteToWideChar(1252, 0, west, -1, w, 16), 12);
  EXPECT_EQ(std::u16string(w), u"éèêüßÇñ €Šœ");
  ASSERT_EQ(WideCharToMultiByte(1252, 0, w, -1, back, sizeof back, nullptr, nullptr), 12);
  EXPECT_STREQ(back, west);

  // Characters a code page lacks become the default character, a surrogate pair
  // once.
  const std::u16string mixed = u"Aé\U0001F600Ж";
  char out[8] = {};
  ASSERT_EQ(WideCharToMultiByte(1251, 0, mixed.data(), int(mixed.size()), out, sizeof out, "#", &used), 4);
  EXPECT_EQ(std::string(out, 4), "A##\xC6");
  EXPECT_TRUE(used);
  ASSERT_EQ(WideCharToMultiByte(1252, 0, mixed.data(), int(mixed.size()), out, sizeof out, nullptr, &used), 4);
  EXPECT_EQ(std::string(out, 4), "A\xE9??");
  EXPECT_TRUE(used);
}

TEST(Text, CodePageFailures) {
  // Bytes a code page does not define: U+FFFD, or a failure under
  // MB_ERR_INVALID_CHARS.
  struct Case {
    UINT cp;
    std::string bytes;
    std::u16string wide;
  };
  for (const Case& c :
       {Case{1251, "a\x98z", u"a\uFFFDz"}, Case{1252, "\x81\x8D\x8F\x90\x9D", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        Case{CP_UTF8, "a\xFFz", u"a\uFFFDz"}}) {
    char16_t w[8] = {};
    const int n = int(c.bytes.size());
    EXPECT_EQ(MultiByteToWideChar(c.cp, 0, c.bytes.data(), n, w, 8), int(c.wide.size())) << c.cp;
    EXPECT_EQ(std::u16string(w), c.wide) << c.cp;
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.cp, MB_ERR_INVALID_CHARS, c.bytes.data(), n, w, 8), 0) << c.cp;
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION) << c.cp;
  }
  char16_t w[4];
  char b[4];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(1253, 0, "a", 1, w, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(437, 0, u"a", 1, b, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(1251, 0, "\xC0\xC1\xC2\xC3\xC4", 5, w, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"abcde", 5, b, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

// A start command: the words as the reader gives them, and any word quoted so it comes back whole.
TEST(CommandLine, WordsAndQuotedWordsComeBackWhole) {
  const std::pair<const char*, std::vector<std::string>> lines[] = {
      {"\"/opt/QX Suite/bin/qxcontsrv\" \\asapp", {"/opt/QX Suite/bin/qxcontsrv", "\\asapp"}},
      {"  a\tb  ", {"a", "b"}},
      {"\"\"", {""}},
      {"a\\\"b", {"a\"b"}},            // 2n+1 backslashes: a quote of the word
      {"\"a\\\\\" b", {"a\\", "b"}},  // 2n: n backslashes, the quote closes
      {"C:\\dir\\x", {"C:\\dir\\x"}},  // not before a quote: as they are
  };
  for (const auto& [line, words] : lines) EXPECT_EQ(qx::splitCommandLine(line), words) << line;
  for (const char* word : {"/opt/q\"x/bin/qxcontsrv", "/a b/c", "", "end\\", "x\\\"y\\\\", "\"\""}) {
    const std::string command = qx::quoteCommandWord(word) + " \\asapp";
    EXPECT_EQ(qx::splitCommandLine(command), (std::vector<std::string>{word, "\\asapp"})) << command;
  }
}
