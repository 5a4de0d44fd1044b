// The text settings engine: written forms byte for byte, reading, round trips, section-wise
// loading, and the cases where a naive writer and reader lose or corrupt data.
#include <gtest/gtest.h>

#include <optional>
#include <cstring>

#include "qx/commalocale.h"
#include "qx/text.h"
#include "textset/textset.h"

using namespace qx::textset;

namespace {
std::u16string u(std::string_view s) { return qx::toUtf16(s); }
std::string a(std::u16string_view s) { return qx::toUtf8(s); }

// Uses a new Writer for each call, so the result is the text of exactly one item. The size is in
// bytes, and for strings the callers include the terminating null.
std::string written(uint32_t kind, const char* name, const void* data, size_t size, const char16_t* conv = nullptr) {
  Writer w;
  std::u16string n = name ? u(name) : std::u16string();
  EXPECT_EQ(w.addValue(kind, name ? n.c_str() : nullptr, size, data, conv), S_OK);
  return a(w.text());
}

// The item keeps a float as its 32 raw bits. memcpy turns them back without breaking the aliasing
// rules.
float itemFloat(const Item& it) {
  uint32_t bits = it.dword();
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Parses a text that should hold one item. The reference points into the reader and must not be
// used after the next setText on it. If nothing was parsed, an empty static item is returned, so
// the caller's checks fail instead of reading out of range.
const Item& only(Reader& r, std::string_view text) {
  r.setText(u(text));
  EXPECT_EQ(r.count(), 1u) << text;
  static Item empty;
  return r.count() ? r.item(0) : empty;
}
}  // namespace

TEST(TextSetWriter, WrittenFormsByteForByte) {
  uint32_t dw = 0x1A, neg = static_cast<uint32_t>(-5), zero = 0;
  float f = 1.5f;
  uint8_t bytes[] = {0x0A, 0x0B, 0xFF};
  GUID g = {0x8753BFD4, 0x3057, 0x11D3, {0xAD, 0x04, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};
  std::u16string s = u"hello world";
  EXPECT_EQ(written(kKindSection, "Main", nullptr, 0), "[Main]\r\n");
  EXPECT_EQ(written(kKindComment, " note", nullptr, 0), "# note\r\n");
  EXPECT_EQ(written(kKindString, "Name", s.c_str(), (s.size() + 1) * 2), "\"Name\"=\"hello world\"\r\n");
  EXPECT_EQ(written(kKindDword, "D", &dw, 4), "\"D\"=dword: 0x1A\r\n");
  EXPECT_EQ(written(kKindDword, "D", &zero, 4), "\"D\"=dword: 0x0\r\n");
  // The same four bytes give 0xFFFFFFFB as a dword and -5 as an int; only the kind decides.
  EXPECT_EQ(written(kKindDword, "D", &neg, 4), "\"D\"=dword: 0xFFFFFFFB\r\n");
  EXPECT_EQ(written(kKindInt, "I", &neg, 4), "\"I\"=int: -5\r\n");
  EXPECT_EQ(written(kKindFloat, "F", &f, 4), "\"F\"=float: 1.5\r\n");
  // The conversion text is given without a percent sign: ".3f" gives three decimals.
  EXPECT_EQ(written(kKindFloat, "F", &f, 4, u".3f"), "\"F\"=float: 1.500\r\n");
  EXPECT_EQ(written(kKindHex, "H", bytes, 3), "\"H\"=hex: 0A 0B FF\r\n");
  // With no bytes there is no blank after the colon either.
  EXPECT_EQ(written(kKindHex, "H", bytes, 0), "\"H\"=hex:\r\n");
  EXPECT_EQ(written(kKindGuid, "G", &g, 16), "\"G\"=guid:8753BFD4-3057-11D3-AD04-004095E1FB18\r\n");
  // Kind 0 drops the name and writes an empty line, while the value bit alone keeps the name and
  // leaves the value empty.
  EXPECT_EQ(written(0, "x", nullptr, 0), "\r\n");
  EXPECT_EQ(written(kValueBit, "x", nullptr, 0), "\"x\"=\r\n");
  // Type bits are tested in the order string, dword, int, float, hex, guid, block.
  EXPECT_EQ(written(kValueBit | kDwordBit | kIntBit, "x", &dw, 4), "\"x\"=dword: 0x1A\r\n");
}

TEST(TextSetWriter, NestedBlockAndEmptyText) {
  Writer inner;
  // The literal holds the int 1 as four little-endian bytes.
  ASSERT_EQ(inner.addValue(kKindInt, u"A", 4, "\x01\0\0\0", nullptr), S_OK);
  // The blank line leaves no trace in the finished block, as the expected text below shows.
  inner.addLine(u"  ");
  ASSERT_EQ(inner.addValue(kKindSection, u"S", 0, nullptr, nullptr), S_OK);
  Writer w;
  ASSERT_EQ(w.addBlockText(u"Blk", inner.text()), S_OK);
  EXPECT_EQ(a(w.text()), "\"Blk\"={\r\n   \"A\"=int: 1\r\n   [S]\r\n}\r\n");
  EXPECT_EQ(Writer().text(), u"");
}

TEST(TextSetReader, ParsesEveryKind) {
  Reader r;
  // Mixes CRLF, LF and a lone CR as line ends; each of them ends an item. The line inside the
  // braces belongs to the block and is not counted, which makes 12 items.
  r.setText(u("[Sec]\r\n#c\n\"s\"=\"v w\"\r\"d\"=dword: 0x1A\n\"i\"=int: -5\n\"l\"=long: 7\n\"f\"=float: 2.5\n"
              "\"t\"=flt: 1e3\n\"h\"=hex: 0a 1B 102\n\"g\"=guid:8753bfd4-3057-11D3-AD04-004095E1FB18\n"
              "\"b\"={\n  \"x\"=int: 1\n}\nlonely\n"));
  ASSERT_EQ(r.count(), 12u);
  EXPECT_EQ(r.item(0).kind, kKindSection);
  EXPECT_EQ(r.item(0).name, u"Sec");
  EXPECT_EQ(r.item(1).kind, kKindComment);
  EXPECT_EQ(r.item(1).name, u"c");
  EXPECT_EQ(r.item(2).kind, kKindString);
  EXPECT_EQ(r.item(2).text, u"v w");
  // Data length counts bytes with the terminator: (3 + 1) * 2 = 8.
  EXPECT_EQ(r.item(2).dataLength(), 8u);
  EXPECT_EQ(r.item(3).kind, kKindDword);
  EXPECT_EQ(r.item(3).dword(), 0x1Au);
  EXPECT_EQ(r.item(4).kind, kKindInt);
  EXPECT_EQ(static_cast<int32_t>(r.item(4).dword()), -5);
  // "long" is another spelling of int, and "flt" further down another spelling of float. The
  // reader reports the same kind for both.
  EXPECT_EQ(r.item(5).kind, kKindInt);
  EXPECT_EQ(itemFloat(r.item(6)), 2.5f);
  EXPECT_EQ(itemFloat(r.item(7)), 1000.0f);
  // A token of more than two hex digits keeps its low byte, so 102 reads as 0x02.
  EXPECT_EQ(r.item(8).bytes.toVector(), (std::vector<uint8_t>{0x0A, 0x1B, 0x02}));
  EXPECT_EQ(r.item(9).kind, kKindGuid);
  EXPECT_EQ(r.item(9).guid().Data1, 0x8753BFD4u);
  EXPECT_EQ(r.item(10).kind, kKindBlock);
  // The text of a block is everything between the braces, line ends and indentation included,
  // ready to be given to another reader.
  EXPECT_EQ(r.item(10).text, u"\n  \"x\"=int: 1\n");
  EXPECT_EQ(r.item(11).kind, kKindNone);
  EXPECT_EQ(r.item(11).name, u"lonely");
  EXPECT_EQ(r.item(11).dataLength(), 0u);
  EXPECT_EQ(r.itemText(10), u"\"b\"={\n  \"x\"=int: 1\n}");
  // CRC-32 of the UTF-16LE bytes: "123456789" as UTF-16LE is a known vector.
  EXPECT_EQ(nameChecksum(u"123456789"), 0xA290E877u);
  EXPECT_EQ(nameChecksum(u""), 0u);
}

// Numbers out of range stop at the limit: 99999999999 as an int reads as 0x7FFFFFFF and nine hex F
// digits as 0xFFFFFFFF. A negative dword wraps instead, so -0x1 is also 0xFFFFFFFF.
TEST(TextSetReader, NumbersAndOddValues) {
  struct Case {
    const char* line;
    uint32_t kind;
    uint32_t value;
  } cases[] = {
      {"\"a\"=int:", kKindInt, 0},                   // nothing after int:
      {"\"a\"=dword: 1A", kKindDword, 1},            // no 0x: decimal, stops at A
      {"\"a\"=dword: 0X1A", kKindDword, 0x1A},       // upper-case X reads like 0x
      {"\"a\"=dword: 0xFFFFFFFFF", kKindDword, 0xFFFFFFFF},
      {"\"a\"=int: 99999999999", kKindInt, 0x7FFFFFFF},
      {"\"a\"=int: -99999999999", kKindInt, 0x80000000},
      {"\"a\"=int: abc", kKindInt, 0},
      {"\"a\"=dword: -0x1", kKindDword, 0xFFFFFFFF},
      {"a=word", kKindString, 0},
  };
  Reader r;
  for (const Case& c : cases) {
    const Item& it = only(r, c.line);
    EXPECT_EQ(it.kind, c.kind) << c.line;
    // The bare word is read as a string and the 0 in its row is only a filler, so just its kind is
    // compared.
    if (c.kind != kKindString) {
      EXPECT_EQ(it.dword(), c.value) << c.line;
    }
  }
  // A bare value of several words keeps the first; a guid that does not parse is the null GUID.
  EXPECT_EQ(only(r, "name = first second").text, u"first");
  EXPECT_EQ(only(r, "\"g\"=guid:not-a-guid").guid(), GUID_NULL);
  // Hex digits of either case; a text of the right length with a dash out of place or a
  // non-hex digit is no GUID.
  const GUID lower = {0x8753BFD4, 0x3057, 0x11D3, {0xAD, 0x04, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};
  EXPECT_EQ(only(r, "\"g\"=guid:8753bfd4-3057-11d3-ad04-004095e1fb18").guid(), lower);
  EXPECT_EQ(only(r, "\"g\"=guid:8753BFD43-057-11D3-AD04-004095E1FB18").guid(), GUID_NULL);
  EXPECT_EQ(only(r, "\"g\"=guid:8753BFD4-3057-11D3-AD04-004095E1FB1G").guid(), GUID_NULL);
  // The word after the equals sign sets the kind even if no value follows.
  EXPECT_EQ(only(r, "\"g\"=guid:").kind, kKindGuid);
  // A block without its closing brace at the end of the text is dropped; a one-line block is not.
  r.setText(u"\"b\"={ x");
  EXPECT_EQ(r.count(), 0u);
  const Item& blk = only(r, "\"b\"={\"x\"=int: 1}");
  EXPECT_EQ(blk.kind, kKindBlock);
  EXPECT_EQ(blk.text, u"\"x\"=int: 1");
}

TEST(TextSetReader, LinesTrimmingAndContinuation) {
  Reader r;
  // Empty lines and lines of blanks make no item. A backslash at the end of a line joins the next
  // line to it, so seven physical lines give three items.
  r.setText(u("  \"a\"=\"x\"   \r\n\r\n \t \n\"b\"=int: \\\n  12\n\"c\"=\"p\\\\\n\"d\"=int: 3\n"));
  ASSERT_EQ(r.count(), 3u);
  // Blanks at the end of a line are dropped, those at its start are kept.
  EXPECT_EQ(r.itemText(0), u"  \"a\"=\"x\"");
  // Of the three blanks around the break two remain.
  EXPECT_EQ(r.itemText(1), u"\"b\"=int:  12");
  EXPECT_EQ(r.item(1).dword(), 12u);
  // Two backslashes: one stays, the line still continues.
  EXPECT_EQ(r.itemText(2), u"\"c\"=\"p\\\"d\"=int: 3");
  // A "}" without "{" keeps line ends from splitting until the depth is back at 0.
  r.setText(u"a}\nb\nc{\nd");
  ASSERT_EQ(r.count(), 2u);
  EXPECT_EQ(r.itemText(0), u"a}\nb\nc{");
  EXPECT_EQ(r.itemText(1), u"d");
  // Items are joined with CRLF whatever line end the text had, and an end index past the last item
  // is cut back to it.
  EXPECT_EQ(r.itemsText(0, 5), u"a}\nb\nc{\r\nd");
  EXPECT_EQ(r.itemsText(2, 5), u"");
}

TEST(TextSetReader, FirstItemOfANameWins) {
  Reader r;
  // Indexes are 0 and 1 for x, 2 for the comment y, 3 for the value y and 4 for z.
  r.setText(u"\"x\"=int: 1\n\"x\"=int: 2\n#y\n\"y\"=int: 3\nz\n");
  EXPECT_EQ(r.find(u"x"), 0u);
  EXPECT_EQ(r.find(u"y"), 2u);  // the comment of that name comes first
  EXPECT_EQ(r.find(u"z"), 4u);  // an unclassified line is named by its whole text
  // Names are compared with regard to case.
  EXPECT_EQ(r.find(u"X"), kNotFound);
  EXPECT_EQ(r.find(u""), kNotFound);
}

TEST(TextSetReader, Wildcards) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool match;
  } cases[] = {
      {u"*", u"", true},         {u"a*", u"abc", true},   {u"a?c", u"abc", true},     {u"a?c", u"ac", false},
      {u"*b*", u"abc", true},    {u"A*", u"abc", false},  {u"*c", u"abcc", true},     {u"a*b*c", u"axbxxc", true},
      {u"abc", u"abcd", false},  {u"?", u"", false},      {u"**x", u"x", true},       {u"a*d", u"abcde", false},
  };
  // The pattern has to cover the whole name: "a*d" fails on "abcde" because an e is left over. For
  // "*c" on "abcc" the star must go on past the first c, so stopping at the first fit would be
  // wrong.
  for (const Case& c : cases) EXPECT_EQ(matchWildcard(c.pattern, c.name), c.match) << a(c.pattern) << " " << a(c.name);
}

TEST(TextSetReader, SectionWiseLoading) {
  std::u16string t = u("\"pre\"=int: 1\r\n[One]\r\n\"a\"=int: 2\r\n  [Two]  \r\n\"b\"={\r\n[NotHeader]\r\n}\r\n"
                       "\"c\"=int: 3 \\\r\n   4\r\n[Three]\r\n\"d\"=int: 5");
  Reader r;
  // Items before the first header are loaded together with the first section, which gives pre, One
  // and a.
  size_t pos = r.setTextSections(t, 1, 0);
  ASSERT_EQ(r.count(), 3u);
  EXPECT_EQ(r.item(0).name, u"pre");
  EXPECT_EQ(r.item(1).kind, kKindSection);
  // The returned position is that of the bracket itself, behind the two blanks that indent the
  // header.
  EXPECT_EQ(t.substr(pos, 5), u"[Two]");
  pos = r.setTextSections(t, 1, pos);
  // The bracketed line inside the braces does not start a section; otherwise the piece would have
  // ended there and c would be missing.
  ASSERT_EQ(r.count(), 3u);
  EXPECT_EQ(r.item(0).name, u"Two");  // indented headers count here
  EXPECT_EQ(r.item(1).kind, kKindBlock);
  EXPECT_EQ(r.itemText(2), u"\"c\"=int: 34");  // continued without its leading blanks
  EXPECT_EQ(t.substr(pos, 7), u"[Three]");
  pos = r.setTextSections(t, 1, pos);
  // Zero means that nothing is left. It is also the position of the start, so a loop has to stop
  // on it instead of passing it back in.
  EXPECT_EQ(pos, 0u);
  ASSERT_EQ(r.count(), 2u);
  EXPECT_EQ(r.item(1).dword(), 5u);
  // Asking for more sections than there are loads them all: 3 + 3 + 2 = 8 items.
  EXPECT_EQ(r.setTextSections(t, 5, 0), 0u);
  EXPECT_EQ(r.count(), 8u);
  EXPECT_EQ(r.setTextSections(t, 1, t.size() + 10), 0u);
  EXPECT_EQ(r.count(), 0u);
}

// Every kind written by the writer reads back with the same kind and data, including the texts
// that a writer without escapes corrupts.
TEST(TextSetRoundTrip, ValuesReadBackUnchanged) {
  // Type words, braces, quotes, line breaks and trailing backslashes all mean something in the
  // written form, so each of them has to survive as plain data.
  const char* strings[] = {"", "plain", "two words", "int", "dword", "long", "float", "flt", "hex", "guid",
                           "{", "{block}", "}", "a\"b", "\"", "\"\"", "line1\r\nline2", "\r", "\n\n",
                           "C:\\Program Files\\new\\", "back\\", "\\\"", "x\"\\r\"y", "#not comment",
                           "[x]", "tab\there", "=;:,", "кириллица", "  lead and trail  "};
  for (const char* s8 : strings) {
    std::u16string s = u(s8);
    // Each text is tried as a value under a plain name, then as value and name at once.
    for (const char* n8 : {"name", s8}) {
      std::u16string n = u(n8);
      Writer w;
      ASSERT_EQ(w.addValue(kKindString, n.c_str(), (s.size() + 1) * 2, s.c_str(), nullptr), S_OK);
      // A second item shows that the string ended where it should. If a quote, brace or backslash
      // leaked out, this line would be swallowed and the count would not be 2.
      ASSERT_EQ(w.addValue(kKindInt, u"after", 4, "\x07\0\0\0", nullptr), S_OK);
      Reader r;
      r.setText(w.text());
      ASSERT_EQ(r.count(), 2u) << s8;
      EXPECT_EQ(r.item(0).kind, kKindString) << s8;
      EXPECT_EQ(r.item(0).name, n) << n8;
      EXPECT_EQ(r.item(0).text, s) << s8;
      EXPECT_EQ(r.find(n), 0u) << n8;
      EXPECT_EQ(r.item(1).dword(), 7u) << s8;
    }
  }
}

TEST(TextSetRoundTrip, NumbersGuidsBytesAndBlocks) {
  const float floats[] = {0.0f, 1.5f, -2.25f, 1e-5f, 123456.0f, 3.40282e+38f};
  const uint32_t ints[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x1A};
  Writer w;
  for (float f : floats) ASSERT_EQ(w.addValue(kKindFloat, u"f", 4, &f, nullptr), S_OK);
  for (uint32_t v : ints) {
    ASSERT_EQ(w.addValue(kKindDword, u"d", 4, &v, nullptr), S_OK);
    ASSERT_EQ(w.addValue(kKindInt, u"i", 4, &v, nullptr), S_OK);
  }
  GUID g = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 0xFE}};
  ASSERT_EQ(w.addValue(kKindGuid, u"g", 16, &g, nullptr), S_OK);
  std::vector<uint8_t> bytes(300);
  // Since 7 and 256 have no common factor, the first 256 bytes take every value once.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(w.addValue(kKindHex, u"h", bytes.size(), bytes.data(), nullptr), S_OK);

  Writer inner;
  // The open brace in the comment and the closing one in the string below must not count towards
  // the depth of the block that encloses them.
  ASSERT_EQ(inner.addValue(kKindComment, u" say \"hi\" {", 0, nullptr, nullptr), S_OK);
  ASSERT_EQ(inner.addValue(kKindSection, u"Inner", 0, nullptr, nullptr), S_OK);
  std::u16string s = u"multi\r\nline \"}\"";
  ASSERT_EQ(inner.addValue(kKindString, u"s", (s.size() + 1) * 2, s.c_str(), nullptr), S_OK);
  ASSERT_EQ(w.addBlockText(u"blk", inner.text()), S_OK);
  ASSERT_EQ(w.addValue(kKindInt, u"last", 4, "\x09\0\0\0", nullptr), S_OK);

  Reader r;
  r.setText(w.text());
  // Walks the items in the order they were written: one for each float, then a dword and an int
  // for each number.
  size_t k = 0;
  for (float f : floats) {
    ASSERT_EQ(r.item(k).kind, kKindFloat);
    EXPECT_EQ(itemFloat(r.item(k++)), f);
  }
  for (uint32_t v : ints) {
    EXPECT_EQ(r.item(k).kind, kKindDword);
    EXPECT_EQ(r.item(k++).dword(), v);
    EXPECT_EQ(r.item(k).kind, kKindInt);
    EXPECT_EQ(r.item(k++).dword(), v);
  }
  EXPECT_EQ(r.item(k++).guid(), g);
  EXPECT_EQ(r.item(k++).bytes.toVector(), bytes);
  const Item& blk = r.item(k++);
  ASSERT_EQ(blk.kind, kKindBlock);
  EXPECT_EQ(r.item(k).dword(), 9u);
  // k still stands on the last item, because the line above reads it without stepping on.
  EXPECT_EQ(k + 1, r.count());

  Reader sub;
  sub.setText(blk.text);
  ASSERT_EQ(sub.count(), 3u);
  EXPECT_EQ(sub.item(0).kind, kKindComment);
  EXPECT_EQ(sub.item(0).name, u" say \"hi\" {");
  EXPECT_EQ(sub.item(1).kind, kKindSection);
  EXPECT_EQ(sub.item(1).name, u"Inner");
  EXPECT_EQ(sub.item(2).text, s);
}

TEST(TextSetMends, CommentsDoNotChangeTheLinesAfterThem) {
  Reader r;
  // A quote or brace in a comment, and a comment ending in a backslash.
  r.setText(u("#it's \"quoted\n\"b\"={\n\"x\"=int: 1\n}\n# open { \n\"c\"=int: 2\n#C:\\dir\\\n\"d\"=int: 3\n"));
  ASSERT_EQ(r.count(), 6u);
  EXPECT_EQ(r.item(1).kind, kKindBlock);
  // The blank after the brace is trimmed and the one before "open" is kept.
  EXPECT_EQ(r.item(2).name, u" open {");
  EXPECT_EQ(r.item(3).dword(), 2u);
  EXPECT_EQ(r.item(4).name, u"C:\\dir\\");
  EXPECT_EQ(r.item(5).dword(), 3u);
  // A comment with line breaks is written as several comment lines.
  Writer w;
  ASSERT_EQ(w.addValue(kKindComment, u"one\r\ntwo\nthree", 0, nullptr, nullptr), S_OK);
  EXPECT_EQ(a(w.text()), "#one\r\n#two\r\n#three\r\n");
}

TEST(TextSetMends, NumbersUseTheCLocale) {
  // A locale with a decimal comma, when the system has one; the C library is switched globally.
  std::optional<qx::test::CommaLocale> comma(std::in_place);
  float f = 1.5f;
  // With a decimal comma in force, plain C library calls would write 1,500000e+00 and stop reading
  // 2.75 at the point.
  std::string line = written(kKindFloat, "F", &f, 4, u"e");
  Reader r;
  float back = itemFloat(only(r, "\"F\"=float: 2.75"));
  // Restores the global locale before the comparisons, so that it does not affect anything after
  // the two conversions.
  comma.reset();
  EXPECT_EQ(line, "\"F\"=float: 1.500000e+00\r\n");
  EXPECT_EQ(back, 2.75f);
}

TEST(TextSetMends, CallerFormatTextIsChecked) {
  float f = 1.0f;
  // Refused are conversions that do not suit a float, a star or length modifier, stray characters
  // before or after, an empty text, and width or precision that is too large. The hexadecimal form
  // "a" is refused as well.
  const char16_t* bad[] = {u"s", u"n", u"g%s", u"%g", u"*g", u"ld", u"", u"10.3gx", u"a",
                           u"000000000000000000000000000001g", u"100f", u"1.40f"};
  for (const char16_t* c : bad) {
    Writer w;
    EXPECT_EQ(w.addValue(kKindFloat, u"F", 4, &f, c), E_INVALIDARG) << a(c);
    // A refused value must leave no partial line behind.
    EXPECT_EQ(w.lineCount(), 0u);
  }
  // Flags, a width and a precision are allowed, also a point without digits after it.
  const char16_t* good[] = {u"g", u".9g", u"-+ #010.3e", u"F", u"G", u"5.f"};
  for (const char16_t* c : good) {
    Writer w;
    EXPECT_EQ(w.addValue(kKindFloat, u"F", 4, &f, c), S_OK) << a(c);
  }
}

TEST(TextSetMends, StructureBreakingInputIsRefused) {
  Writer w;
  // A line break, quote or brace in a section name would make the reader see other items or shift
  // the depth for the lines that follow.
  for (const char16_t* name : {u"a\r\n[b]", u"a\"b", u"a{b", u"}"})
    EXPECT_EQ(w.addValue(kKindSection, name, 0, nullptr, nullptr), E_INVALIDARG) << a(name);
  // Equal numbers of braces are not enough: "}{" would close the surrounding block before it opens
  // another.
  for (const char16_t* block : {u"{", u"}{", u"\""})
    EXPECT_EQ(w.addBlockText(u"b", block), E_INVALIDARG) << a(block);
  // A raw block whose last line is a comment would hide the closing brace.
  std::u16string c = u"#c";
  EXPECT_EQ(w.addValue(kKindBlock, u"b", (c.size() + 1) * 2, c.c_str(), nullptr), E_INVALIDARG);
  EXPECT_EQ(w.lineCount(), 0u);
  EXPECT_EQ(w.addBlockText(u"b", c), S_OK);
  EXPECT_EQ(a(w.text()), "\"b\"={\r\n   #c\r\n}\r\n");
}

TEST(TextSetMends, ShortDataIsRefused) {
  Writer w;
  uint8_t three[3] = {1, 2, 3};
  // Three bytes are too few for any of these kinds, which need 4 bytes or, for a GUID, 16.
  for (uint32_t kind : {kKindDword, kKindInt, kKindFloat, kKindGuid})
    EXPECT_EQ(w.addValue(kind, u"x", 3, three, nullptr), E_INVALIDARG);
  EXPECT_EQ(w.addValue(kKindDword, u"x", 4, nullptr, nullptr), E_INVALIDARG);
  // An odd string size uses the whole characters only.
  EXPECT_EQ(w.addValue(kKindString, u"x", 3, u"ab", nullptr), S_OK);
  EXPECT_EQ(a(w.text()), "\"x\"=\"a\"\r\n");
}
