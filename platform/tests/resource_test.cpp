/*
 * Exercises the resource library format and the Windows-style calls that read it: string blocks,
 * images, message formatting and the loading of library files. The fixture encodes a
 * qx::ResourceData into a temporary file and loads it as a data module, whose handle its tests
 * then query. Several answers depend on the resource language of the calling thread, which the
 * fixture puts back to 1049 after each test. Where a failure's reason matters, GetLastError is
 * read right after the failed call, before another call can replace it. Further tests damage
 * encoded bytes or limit the size of the compiler's output and expect a refusal.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "qx/filelimit.h"
#include "qx/syserror.h"
#include "qx/testing.h"
#include "qxplatform.h"

namespace {

// Encodes d into a file in a temporary folder and returns its path. The stream is a temporary
// object, so it is flushed and closed at the end of its statement, and the file is complete before
// a caller loads it.
std::filesystem::path writeLibrary(const qx::ResourceData& d, const std::string& name = "Test.qxres") {
  std::filesystem::path p = qx::test::makeTempDir() / name;
  auto bytes = qx::encodeResourceFile(d);
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return p;
}

// Ids 5 and 20 in Russian, only id 5 in English: block 2 (ids 16-31) is missing in English.
struct ResourceFixture : ::testing::Test {
  // Stays null when SetUp fails; gtest still runs TearDown in that case, so the handle is checked
  // there before it is freed.
  HMODULE h = nullptr;
  void SetUp() override {
    qx::ResourceData d;
    d.strings[{1049, 5}] = u"Пять";
    // A string id lives in block id / 16 + 1 at position id % 16: id 20 is entry 4 of block 2, and
    // id 5 is entry 5 of block 1.
    d.strings[{1049, 20}] = u"Двадцать";
    d.strings[{1033, 5}] = u"Five";
    // A stored but empty string in the last place of block 1; reading it must look the same as
    // reading an id that was not stored, such as 6.
    d.strings[{1033, 15}] = u"";
    d.messages[{1033, 0x100}] = u"File %1!ls! not found (code %2!lx!).%n";
    d.messages[{1049, 0x100}] = u"Файл %1!ls! не найден (код %2!lx!).%n";
    d.messages[{1049, 0x200}] = u"Только по-русски";
    d.images["ICON_CONTSRV"] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    h = LoadLibraryExW(qx::toUtf16(writeLibrary(d).string()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // A failed fatal assertion in SetUp keeps gtest from running the test body, so the tests can
    // use h without checking it.
    ASSERT_NE(h, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (h) FreeLibrary(h);
    // Tests switch the language of the thread that gtest runs them on. Without this reset the next
    // test would start in the wrong language, since the tests count on 1049 at the start.
    qx::setResourceLanguage(1049);
  }
  // Reads a string in the thread's current language. LoadStringW returns the length without the
  // terminator and 0 for a missing string, so a missing string comes back as an empty one.
  std::u16string load(UINT id) {
    char16_t buf[64];
    int n = LoadStringW(h, id, buf, 64);
    return std::u16string(buf, n);
  }
  // The entries of a string block, walked the way callers walk it.
  std::vector<std::u16string> block(WORD number, LANGID lang) {
    // The lookup names one exact language. A block absent in that language gives an empty vector,
    // which differs from sixteen empty strings.
    HRSRC r = FindResourceExA(h, RT_STRING, MAKEINTRESOURCE(number), lang);
    if (!r) return {};
    auto* p = static_cast<const char16_t*>(LockResource(LoadResource(h, r)));
    // SizeofResource counts bytes while the walk goes in two-byte units, hence the division.
    const char16_t* end = p + SizeofResource(h, r) / 2;
    std::vector<std::u16string> out;
    for (int i = 0; i < 16 && p < end; ++i) {
      // An entry is one unit holding the length, then that many units without a terminator; an
      // unused id is a single 0. Russian block 1 is thus fifteen zeros and 1 + 4 units for "Пять",
      // 20 units in total.
      out.emplace_back(p + 1, *p);
      p += 1 + *p;
    }
    // Sixteen entries must use up the resource exactly; a wrong length or trailing padding shows
    // up here.
    EXPECT_EQ(p, end);
    return out;
  }
};

}  // namespace

TEST_F(ResourceFixture, StringBlocksFollowTheSixteenIdRuleWithoutFallback) {
  auto ru1 = block(1, 1049);
  ASSERT_EQ(ru1.size(), 16u);
  EXPECT_EQ(ru1[5], u"Пять");
  EXPECT_EQ(ru1[0], u"");
  EXPECT_EQ(block(2, 1049)[4], u"Двадцать");
  // The two failures differ: block 2 exists in Russian, so just the language is missing, while
  // block 9 exists in no language, so the name itself is not found.
  EXPECT_EQ(FindResourceExW(h, RT_STRING, MAKEINTRESOURCE(2), 1033), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
  EXPECT_EQ(FindResourceExW(h, RT_STRING, MAKEINTRESOURCE(9), 1049), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);

  EXPECT_EQ(load(5), u"Пять");  // default thread language 1049
  EXPECT_EQ(load(20), u"Двадцать");
  qx::setResourceLanguage(1033);
  EXPECT_EQ(load(5), u"Five");
  EXPECT_EQ(load(20), u"");  // block 2 is missing in English: empty, no Russian fallback
  EXPECT_EQ(load(15), u"");
  EXPECT_EQ(load(6), u"");
  // The new thread starts at 1049 although this one has switched to 1033. The join makes sure that
  // the string is written before it is compared.
  std::u16string other;
  std::thread([&] { other = load(5); }).join();  // the language is per thread
  EXPECT_EQ(other, u"Пять");
}

// A text that doesn't fit is cut so that the terminator still has room, and the result counts what
// was copied without the terminator. Room for 4 units gives "Два" and 3; room for 1 holds just the
// terminator and gives 0.
TEST_F(ResourceFixture, LoadStringSizesAndTruncation) {
  char16_t buf[8];
  EXPECT_EQ(LoadStringW(h, 20, buf, 4), 3);
  EXPECT_EQ(std::u16string(buf), u"Два");
  EXPECT_EQ(LoadStringW(h, 20, buf, 1), 0);
  EXPECT_EQ(buf[0], 0);
  // With a size of 0 the buffer argument is taken as the address of a pointer, which receives the
  // place of the string inside the resource. That text has no terminator, so the returned length
  // of 8 is needed to read it.
  const char16_t* ptr = nullptr;
  EXPECT_EQ(LoadStringW(h, 20, reinterpret_cast<LPWSTR>(&ptr), 0), 8);
  EXPECT_EQ(std::u16string(ptr, 8), u"Двадцать");
  char a[6];
  EXPECT_EQ(LoadStringA(h, 5, a, 6), 4);  // "Пя" is 4 bytes; "Пят" would need 7
  EXPECT_EQ(std::string(a), "Пя");
  char big[32];
  EXPECT_EQ(LoadStringA(h, 5, big, 32), 8);
  EXPECT_EQ(std::string(big), "Пять");
  EXPECT_EQ(LoadStringW(nullptr, 5, buf, 8), 0);  // the program has no resources
  // The address of a local variable is not a loaded module, and the call has to report that
  // instead of reading it as one.
  int bogus = 0;
  EXPECT_EQ(LoadStringW(reinterpret_cast<HMODULE>(&bogus), 5, buf, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The image was stored as "ICON_CONTSRV" and is asked for in lower case. The same bytes are also
// reachable as an RT_RCDATA resource with language 0, with a size of 4 signature bytes plus 3
// more, 7.
TEST_F(ResourceFixture, ImagesByNameWithoutCase) {
  std::vector<uint8_t> png = qx::loadResourceImage(h, u"icon_contsrv");
  EXPECT_EQ(png, (std::vector<uint8_t>{0x89, 'P', 'N', 'G', 1, 2, 3}));
  HRSRC r = FindResourceExA(h, RT_RCDATA, "ICON_CONTSRV", 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(SizeofResource(h, r), 7u);
  EXPECT_TRUE(qx::loadResourceImage(h, u"missing").empty());
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(SizeofResource(h, reinterpret_cast<HRSRC>(&png)), 0u);  // not one of ours
}

TEST_F(ResourceFixture, MessagesFromModuleByLanguage) {
  const char16_t* file = u"a.cfg";
  // FORMAT_MESSAGE_ARGUMENT_ARRAY makes the call read pointer-sized slots instead of a va_list:
  // slot 1 is the string's address, slot 2 the number 0x1F, which !lx! prints as 1f.
  DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(file), 0x1F};
  char16_t buf[128];
  auto fmt = [&](DWORD id, DWORD lang) {
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, h, id, lang, buf, 128,
                             reinterpret_cast<va_list*>(args));
    // A failure is turned into text such as "<1815>", so one comparison covers both the formatted
    // message and the error code.
    return n ? std::u16string(buf, n) : std::u16string(u"<") + qx::toUtf16(std::to_string(GetLastError())) + u">";
  };
  EXPECT_EQ(fmt(0x100, 1033), u"File a.cfg not found (code 1f).\r\n");
  EXPECT_EQ(fmt(0x100, 0), u"Файл a.cfg не найден (код 1f).\r\n");
  // Message 0x200 exists only in Russian. Language 0 tries the thread's language and then English,
  // and an explicit language is tried alone, so both English requests fail with 1815, while 0x300,
  // which exists in no language, gives 317.
  qx::setResourceLanguage(1033);
  EXPECT_EQ(fmt(0x200, 0), u"<1815>");   // thread language, then English: neither has it
  EXPECT_EQ(fmt(0x200, 1033), u"<1815>");
  EXPECT_EQ(fmt(0x200, 1049), u"Только по-русски");
  EXPECT_EQ(fmt(0x300, 1049), u"<317>");
  qx::setResourceLanguage(1031);
  EXPECT_EQ(fmt(0x100, 0), u"File a.cfg not found (code 1f).\r\n");  // English after the thread's
  // A null module stands for the program itself, which carries no message resources, so the
  // missing type is reported rather than a missing id.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, nullptr, 0x100, 0, buf, 128, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  // Module first, then the system.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM, h, 5, 1033, buf, 128, nullptr);
  // The module has no message 5, so the search goes on to the system table, where 5 is
  // ERROR_ACCESS_DENIED.
  EXPECT_EQ(std::u16string(buf, n), u"Access is denied.\r\n");
}

// Formats literal patterns, so the insert syntax is tested apart from any resource. Inserts go by
// number and may repeat or come out of order. In the wide call a plain insert, !s! and !ls! take
// UTF-16, while !hs! and !S! take narrow UTF-8 text.
TEST(Resource, FormatMessageInserts) {
  const char16_t* w = u"Станция";
  const char* a = "узел";
  // Some rows guard a particular trap. DWORD_PTR(uint32_t(-5)) has zero upper bits, so !li! must
  // read 32 signed bits to print -5, while !I64d! reads all 64. "%1!6.2ls!" keeps two characters
  // and pads to six. "%10" is the tenth insert, not the first followed by a 0, "%0" ends the text,
  // and a lone "%" at the end stays.
  struct Case {
    const char16_t* pattern;
    std::vector<DWORD_PTR> args;
    const char16_t* expected;
  } cases[] = {
      {u"%1 and %2", {DWORD_PTR(w), DWORD_PTR(w)}, u"Станция and Станция"},
      {u"%1!ls!", {DWORD_PTR(w)}, u"Станция"},
      {u"%1!hs!/%1!S!", {DWORD_PTR(a)}, u"узел/узел"},
      {u"%2!lx! %2!08lX! %1!li! %3!lu!", {DWORD_PTR(uint32_t(-5)), 0xBEEF, 4000000000u}, u"beef 0000BEEF -5 4000000000"},
      {u"%1!d!|%1!5d!|%1!-5d!|", {42}, u"42|   42|42   |"},
      {u"%1!I64d! %1!llx!", {DWORD_PTR(-2)}, u"-2 fffffffffffffffe"},
      {u"%1!.3s!|%1!6.2ls!", {DWORD_PTR(w)}, u"Ста|    Ст"},
      {u"%1!c!%2!hc!", {u'Ж', 'z'}, u"Жz"},
      {u"a%nb%rc%td%%e%.f%!g%bh", {}, u"a\r\nb\rc\td%e.f!g h"},
      {u"stop%0 here", {}, u"stop"},
      {u"line1\r\nline2", {}, u"line1\r\nline2"},
      {u"%10", {1, 2, 3, 4, 5, 6, 7, 8, 9, DWORD_PTR(u"ten")}, u"ten"},
      {u"100%", {}, u"100%"},
  };
  for (const Case& c : cases) {
    char16_t buf[128];
    // Rows without inserts pass a null argument pointer, which the call has to accept as long as
    // the pattern asks for no argument. The const_cast only fits the parameter type.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, c.pattern, 0, 0, buf, 128,
                             c.args.empty() ? nullptr : reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(c.args.data())));
    EXPECT_EQ(std::u16string(buf, n), c.expected) << qx::toUtf8(c.pattern) << " error " << GetLastError();
  }
  // Narrow call: "s" is narrow text, the result is UTF-8.
  DWORD_PTR args[] = {DWORD_PTR(a), DWORD_PTR(w)};
  char out[64];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1 / %2!ls!", 0, 0, out, 64,
                           reinterpret_cast<va_list*>(args));
  EXPECT_EQ(std::string(out, n), "узел / Станция");
  // Inserts left alone, escapes still applied; the text's line breaks joined with a width.
  char16_t buf[64];
  // With inserts ignored, "%1!ls!" is copied as it stands while "%n" still becomes CR LF.
  n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, u"%1!ls! x%n%2", 0, 0, buf, 64, nullptr);
  EXPECT_EQ(std::u16string(buf, n), u"%1!ls! x\r\n%2");
  // The width mask turns the CR LF written in the source into a space but keeps the hard break
  // asked for by "%n", so "a\r\nb%nc" becomes "a b\r\nc".
  n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_MAX_WIDTH_MASK, u"a\r\nb%nc", 0, 0, buf, 64, nullptr);
  EXPECT_EQ(std::u16string(buf, n), u"a b\r\nc");
  // Errors: inserts without arguments, a va_list, a bad format, a small buffer.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"%1", 0, 0, buf, 64, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The same array that works with FORMAT_MESSAGE_ARGUMENT_ARRAY is refused without that flag,
  // because the pointer would then mean a real va_list.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"%1", 0, 0, buf, 64, reinterpret_cast<va_list*>(args)), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // In turn: a width taken from an argument, an unknown conversion letter, a format without its
  // closing "!", and a width of five digits.
  for (const char16_t* bad : {u"%1!*s!", u"%1!q!", u"%1!ls", u"%1!99999d!"}) {
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, bad, 0, 0, buf, 64,
                             reinterpret_cast<va_list*>(args)),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // Five characters need six units with the terminator. Unlike LoadString, this call fails on a
  // short buffer instead of cutting the text.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"12345", 0, 0, buf, 5, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"12345", 0, 0, buf, 6, nullptr), 5u);
}

// Reads the built-in message table by plain Win32 code and by HRESULT; ERROR_INVALID_PARAMETER and
// E_INVALIDARG must give the same text. Inserts are ignored, so the "%1" in the text of
// STG_E_FILENOTFOUND comes back untouched.
TEST(Resource, SystemMessages) {
  struct Case {
    DWORD id;
    LANGID lang;
    const char* text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, 1033, "The system cannot find the file specified.\r\n"},
      {ERROR_FILE_NOT_FOUND, 1049, "Не удается найти указанный файл.\r\n"},
      {ERROR_INVALID_PARAMETER, 1033, "The parameter is incorrect.\r\n"},
      {DWORD(E_INVALIDARG), 1033, "The parameter is incorrect.\r\n"},
      {DWORD(E_ACCESSDENIED), 1049, "Отказано в доступе.\r\n"},
      {DWORD(E_FAIL), 1033, "Unspecified error\r\n"},
      {DWORD(E_UNEXPECTED), 1049, "Разрушительный сбой\r\n"},
      {DWORD(REGDB_E_CLASSNOTREG), 1033, "Class not registered\r\n"},
      {DWORD(CLASS_E_NOAGGREGATION), 1033, "Class does not support aggregation (or class object is remote)\r\n"},
      {DWORD(STG_E_FILENOTFOUND), 1033, "%1 could not be found.\r\n"},
      // What a workstation without remoting settings answers when another computer is named.
      {DWORD(CO_E_CANT_REMOTE), 1049, "Требовалась удаленная активация, но она не была разрешена.\r\n"},
      {DWORD(DISP_E_TYPEMISMATCH), 1049, "Несоответствие типа.\r\n"},
      {ERROR_RESOURCE_LANG_NOT_FOUND, 1033, "The specified resource language ID cannot be found in the image file.\r\n"},
  };
  for (const Case& c : cases) {
    char* p = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call allocate the text and store its address in p,
    // which is why &p is passed as the buffer. The caller owns the text and releases it with
    // LocalFree, which returns null on success.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, c.id, c.lang, reinterpret_cast<LPSTR>(&p), 0, nullptr);
    // A fatal check, because building a std::string from a null p would crash.
    ASSERT_NE(p, nullptr) << std::hex << c.id;
    EXPECT_EQ(std::string(p, n), c.text);
    EXPECT_EQ(LocalFree(p), nullptr);
  }
  char16_t buf[256];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, DWORD(E_NOTIMPL), 0, buf, 256, nullptr);
  EXPECT_EQ(std::u16string(buf, n), u"Не реализовано\r\n");  // thread language
  // Language 0 found the Russian text above, but an explicit 1031 gets no fallback. A code the
  // table doesn't hold in any language gives a different error, ERROR_MR_MID_NOT_FOUND.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, DWORD(E_NOTIMPL), 1031, buf, 256, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x8123ABCD, 0, buf, 256, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  // The CR LF that ends the text becomes a space under the width mask, which explains the trailing
  // blank.
  n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr, 2, 1033, buf, 256, nullptr);
  EXPECT_EQ(std::u16string(buf, n), u"The system cannot find the file specified. ");
}

// A file call's failure reaches the user as the text of its code (a backup's box, an import's
// report): every code a failed call maps to, and those the container and the exchange files
// answer with, read in both languages, never as "description not available".
TEST(Resource, EveryCodeOfAFailedFileCallHasItsText) {
  std::vector<DWORD> codes;
  // Walks errno values 1 to 133 through the same mapping that failed file calls use, so a mapped
  // code without a text fails here.
  for (int e = 1; e < 134; ++e) codes.push_back(DWORD(qx::hresultFromErrno(e)));
  for (DWORD w : {29u, 111u, 1113u, 1392u}) codes.push_back(DWORD(HRESULT_FROM_WIN32(w)));
  for (DWORD code : codes)
    for (LANGID lang : {LANGID(1033), LANGID(1049)}) {
      char16_t buf[256];
      // A missing text returns 0, and one holding nothing but its CR LF would return 2, so more
      // than 2 proves there are words in it.
      EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, lang, buf,
                               256, nullptr),
                2u)
          << std::hex << code << " in " << std::dec << lang;
    }
  char* p = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                                 DWORD(qx::hresultFromErrno(ENOSPC)), 1049, reinterpret_cast<LPSTR>(&p), 0, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, n), "Недостаточно места на диске.\r\n");
  LocalFree(p);
}

// Starts from a round trip to show that the bytes are good, then damages them. The first group is
// caught with the stored checksum left as it was; the second recomputes the checksum, so the
// decoder has to check the fields themselves.
TEST(Resource, DamagedFilesAreRefused) {
  qx::ResourceData d;
  d.strings[{1049, 1}] = u"Текст";
  d.messages[{1033, 7}] = u"msg";
  d.images["a"] = {1, 2, 3};
  const std::vector<uint8_t> good = qx::encodeResourceFile(d);
  qx::ResourceData back;
  ASSERT_TRUE(qx::decodeResourceFile(good, back));
  EXPECT_EQ(back.strings, d.strings);
  EXPECT_EQ(back.images, d.images);

  // Every truncation and every single flipped byte is refused.
  std::string why;
  // Starts at length 0, so an empty file is covered as well.
  for (size_t len = 0; len < good.size(); ++len)
    EXPECT_FALSE(qx::decodeResourceFile(std::span(good.data(), len), back)) << len;
  for (size_t i = 0; i < good.size(); ++i) {
    auto bad = good;
    bad[i] ^= 0x40;
    EXPECT_FALSE(qx::decodeResourceFile(bad, back, &why)) << i;
  }
  auto extra = good;
  extra.push_back(0);
  EXPECT_FALSE(qx::decodeResourceFile(extra, back));
  // With the checksum made right again, damaged fields are still caught by the field checks
  // (run under the address sanitizer, this also shows no read goes out of bounds).
  auto crc32 = [](const uint8_t* p, size_t n) {
    // The usual reflected CRC-32, bit by bit: start from all ones, and invert the result at the
    // end. It must match what the decoder computes, or the field checks below would never be
    // reached.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
      c ^= p[i];
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
  };
  int refused = 0;
  // The checksum covers the bytes from offset 20 to the end and is stored at offsets 16 to 19,
  // lowest byte first. It is therefore rebuilt after each flip and written back below the changed
  // area.
  for (size_t i = 20; i < good.size(); ++i) {
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      auto bad = good;
      bad[i] ^= flip;
      uint32_t c = crc32(bad.data() + 20, bad.size() - 20);
      for (int k = 0; k < 4; ++k) bad[16 + k] = static_cast<uint8_t>(c >> (8 * k));
      refused += qx::decodeResourceFile(bad, back) ? 0 : 1;
    }
  }
  // Not each flip has to be refused: one that changes a letter or an image byte can still leave a
  // well-formed file. The loop mainly shows that decoding such data ends normally.
  EXPECT_GT(refused, 0);
  auto lying = good;  // the first record's name length claims more than the file holds
  // Sets the lowest and highest byte of the length at offset 28, making it at least 0x7F0000FF,
  // far beyond this small file. The checksum is then put right, so the reason given is the
  // record's length.
  lying[20 + 8] = 0xFF;
  lying[20 + 11] = 0x7F;
  uint32_t c = crc32(lying.data() + 20, lying.size() - 20);
  for (int k = 0; k < 4; ++k) lying[16 + k] = static_cast<uint8_t>(c >> (8 * k));
  EXPECT_FALSE(qx::decodeResourceFile(lying, back, &why));
  EXPECT_EQ(why, "record runs past the end");

  // Through LoadLibraryEx: refused with ERROR_BAD_FORMAT, never a crash.
  auto p = writeLibrary(d);
  std::vector<uint8_t> bytes = good;
  // Offset 30 lies in the checksummed part and the checksum is left stale, so the loader has to
  // refuse the file.
  bytes[30] ^= 1;
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  EXPECT_EQ(LoadLibraryExA(p.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
  std::ofstream(p, std::ios::binary | std::ios::trunc) << "MZ not a resource library";
  EXPECT_EQ(LoadLibraryExA(p.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
}

// The resource compiler fails, leaving no library, when its output cannot be written whole (a
// full disk: the limit is inherited by the program started).
TEST(Resource, CompilerOutputThatCannotBeWrittenWholeFails) {
  const auto dir = qx::test::makeTempDir("qxrc");
  std::ofstream(dir / "r.txt") << "string 1033 100 \"" << std::string(100, 'x') << "\"\n";
  const std::string out = (dir / "r.qxres").string();
  // A first run without a limit shows that the input is valid and gives the exact size of the
  // output. The file is removed so that the later check can't see this one.
  ASSERT_EQ(qx::test::runProgram("qxrc", {"-o", out, (dir / "r.txt").string()}), 0);
  const auto size = std::filesystem::file_size(out);
  std::filesystem::remove(out);
  int rc = 0;
  {
    // One byte less than needed makes just the end of the output fail. The inner block keeps the
    // limit object to this single run.
    qx::test::FileSizeLimit limit(size - 1);
    rc = qx::test::runProgram("qxrc", {"-o", out, (dir / "r.txt").string()});
  }
  EXPECT_NE(rc, 0);
  EXPECT_FALSE(std::filesystem::exists(out));
  // The one entry left must be r.txt, so a partly written temporary file would also fail the test.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

// A ".dll" name leads to the ".qxres" file in the resource folder. Loading it again gives the same
// handle, and each load is paired with its own FreeLibrary; h has to stay usable after the extra
// ones are released.
TEST(Resource, DefaultLibraryByNameInTheResourceFolderOnly) {
  HMODULE h = LoadLibraryExW(u"ZeltRsrc.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(h, nullptr) << GetLastError() << " in " << qx::resourceDir();
  HMODULE again = LoadLibraryW(u"ZeltRsrc.dll");
  EXPECT_EQ(again, h);
  FreeLibrary(again);
  again = LoadLibraryA("zeltrsrc.DLL");  // names of resource libraries ignore case
  EXPECT_EQ(again, h);
  FreeLibrary(again);
  char16_t buf[32];
  struct Caption {
    UINT id;
    const char16_t* ru;
    const char16_t* en;
  } captions[] = {{1, u"Ошибка", u"Error"},       {2, u"Предупреждение", u"Warning"}, {3, u"Информация", u"Information"},
                  {4, u"Вопрос", u"Question"},    {5, u"Да", u"Yes"},                 {6, u"Нет", u"No"},
                  {7, u"OK", u"OK"},              {8, u"Отмена", u"Cancel"}};
  for (const Caption& c : captions) {
    qx::setResourceLanguage(1049);
    // LoadStringW runs while the constructor's arguments are evaluated, so buf is filled before
    // the string copies from it.
    EXPECT_EQ(std::u16string(buf, LoadStringW(h, c.id, buf, 32)), c.ru);
    qx::setResourceLanguage(1033);
    EXPECT_EQ(std::u16string(buf, LoadStringW(h, c.id, buf, 32)), c.en);
  }
  char path[512];
  DWORD n = GetModuleFileNameA(h, path, sizeof path);
  EXPECT_EQ(std::filesystem::path(std::string(path, n)), std::filesystem::canonical(qx::resourceDir() / "ZeltRsrc.qxres"));
  EXPECT_EQ(GetModuleHandleW(u"ZeltRsrc.dll"), h);
  EXPECT_EQ(GetProcAddress(h, "DllGetClassObject"), nullptr);  // data only
  EXPECT_TRUE(FreeLibrary(h));

  // A copy elsewhere is not found by name, and a path in the name is refused.
  std::filesystem::path dir = qx::test::makeTempDir();
  std::filesystem::copy_file(qx::resourceDir() / "ZeltRsrc.qxres", dir / "Other.qxres");
  // Makes the copy's folder the current one, so "Other.dll" would load if the search looked there.
  // A name with "/" is reported as not found, one with a backslash as an invalid name.
  std::filesystem::current_path(dir);
  for (const char16_t* name : {u"Other.dll", u"./ZeltRsrc.dll", u"../resources/ZeltRsrc.dll"}) {
    EXPECT_EQ(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  }
  EXPECT_EQ(LoadLibraryExW(u"..\\ZeltRsrc.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  // By absolute path it loads.
  HMODULE other = LoadLibraryExA((dir / "Other.qxres").c_str(), nullptr, 0);
  ASSERT_NE(other, nullptr);
  FreeLibrary(other);
}
