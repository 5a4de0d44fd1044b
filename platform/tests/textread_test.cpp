// The bounded reader decodes exactly as a whole-text toUtf16/isValidUtf8 would, wherever the
// pieces cut the bytes, refuses zero bytes and anything past its bound, and a file past the bound
// is refused from its size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "qx/testing.h"
#include "qx/text.h"
#include "qx/textread.h"

namespace {

HRESULT readInTwo(const std::string& bytes, size_t cut, uint64_t max, std::u16string& text) {
  qx::BoundedUtf8Reader r(max);
  r.add(std::string_view(bytes).substr(0, cut));
  r.add(std::string_view(bytes).substr(cut));
  const HRESULT hr = r.finish();
  text = r.text();
  return hr;
}

TEST(BoundedUtf8Reader, DecodesAsTheWholeTextWhereverThePiecesCut) {
  const std::string texts[] = {
      "[HEADER]\r\n\"NAME\"=\"\xD0\x9D\xD0\xB0\xD1\x81\xD0\xBE\xD1\x81 \xE2\x84\x96" "1\xF0\x9F\x98\x80\xEF\xBF\xBD\"",
      "a\xC0\xAF" "b",          // overlong '/'
      "\xED\xA0\x80x",          // a surrogate
      "\xF4\x90\x80\x80",       // past U+10FFFF
      "ab\x80" "c",             // a stray continuation byte
      "ab\xE2\x84",             // cut short at the end
      "\xD0\xB0\xD0",           // cut short after a whole one
      "\xE0\x9F\xBF",           // overlong three-byte form
      "\xF0\x8F\xBF\xBF",       // overlong four-byte form
      "\xF8\x88\x80\x80\x80",   // no such lead byte
      "\xCF\xF0\xE8\xE2\xE5\xF2",  // 8-bit Cyrillic of another code page
  };
  for (const std::string& t : texts) {
    const bool valid = qx::isValidUtf8(t);
    for (size_t cut = 0; cut <= t.size(); ++cut) {
      SCOPED_TRACE(::testing::Message() << "text " << ::testing::PrintToString(t) << " cut at " << cut);
      std::u16string text;
      const HRESULT hr = readInTwo(t, cut, 1 << 20, text);
      EXPECT_EQ(hr, valid ? S_OK : qx::kTextNotUtf8);
      if (valid) {
        EXPECT_EQ(text, qx::toUtf16(t));
      }
    }
  }
}

TEST(BoundedUtf8Reader, ZeroBytesAndTheBoundAreRefusedAndTheFailureStays) {
  std::u16string text;
  EXPECT_EQ(readInTwo(std::string("ab\0cd", 5), 4, 100, text), qx::kTextNotUtf8);
  EXPECT_EQ(readInTwo("abcdef", 3, 6, text), S_OK);
  EXPECT_EQ(text, u"abcdef");
  EXPECT_EQ(readInTwo("abcdefg", 3, 6, text), qx::kTextTooLarge);
  qx::BoundedUtf8Reader r(4);
  EXPECT_EQ(r.add("abcde"), qx::kTextTooLarge);
  EXPECT_EQ(r.add("a"), qx::kTextTooLarge);
  EXPECT_EQ(r.finish(), qx::kTextTooLarge);
}

TEST(BoundedUtf8Reader, FilesAreRefusedFromTheirSizeOrTheirBytes) {
  const auto dir = qx::test::makeTempDir("textread");
  auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  std::u16string text = u"kept";
  EXPECT_EQ(qx::readBoundedUtf8File(write("ok.txt", "\xD0\xAF" "1"), 16, text), S_OK);
  EXPECT_EQ(text, u"Я1");
  const auto huge = write("huge.txt", "x");
  ASSERT_EQ(truncate(huge.c_str(), 200ll << 20), 0);  // sparse
  text = u"kept";
  EXPECT_EQ(qx::readBoundedUtf8File(huge, 64 << 20, text), qx::kTextTooLarge);
  EXPECT_EQ(qx::readBoundedUtf8File(write("bin.txt", std::string("\x7F" "ELF\0\x01", 6)), 64, text), qx::kTextNotUtf8);
  EXPECT_EQ(text, u"kept");
  EXPECT_EQ(qx::readBoundedUtf8File(dir / "missing.txt", 64, text), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  std::filesystem::remove(huge);
}

}  // namespace
