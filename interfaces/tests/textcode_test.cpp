// The number of a text code: the one rule every reader of plant, station, shop and machine codes
// applies.
#include <gtest/gtest.h>

#include <string>

#include "qx/text.h"
#include "qxdatcls/textcode.h"

namespace {

TEST(TextCodeNumber, Table) {
  constexpr ULONG kUntouched = 77;
  struct Row {
    const char16_t* text;
    HRESULT result;
    ULONG number;
  };
  const Row rows[] = {
      {u"12", S_OK, 12},
      {u"0", S_OK, 0},
      {u"007", S_OK, 7},
      {u"  12", S_OK, 12},
      {u"12  ", S_OK, 12},
      {u"\t12\r\n", S_OK, 12},
      {u"+12", S_OK, 12},
      {u" +12 ", S_OK, 12},
      {u"4294967295", S_OK, 4294967295u},
      {u"00000000000004294967295", S_OK, 4294967295u},
      // Past 32 bits: refused, neither wrapped nor cut.
      {u"4294967296", qx::kTextCodeTooLarge, kUntouched},
      {u"18446744073709551617", qx::kTextCodeTooLarge, kUntouched},
      {u"99999999999999999999999999", qx::kTextCodeTooLarge, kUntouched},
      // Signs: a minus is no number of a plant object (" %u" read "-1" as 4294967295).
      {u"-1", qx::kTextCodeNotANumber, kUntouched},
      {u"-0", qx::kTextCodeNotANumber, kUntouched},
      {u"+", qx::kTextCodeNotANumber, kUntouched},
      {u"++1", qx::kTextCodeNotANumber, kUntouched},
      {u"+ 1", qx::kTextCodeNotANumber, kUntouched},
      // Letters anywhere, and more than one number.
      {u"abc", qx::kTextCodeNotANumber, kUntouched},
      {u"12A", qx::kTextCodeNotANumber, kUntouched},
      {u"A12", qx::kTextCodeNotANumber, kUntouched},
      {u" 5x", qx::kTextCodeNotANumber, kUntouched},
      {u"1 2", qx::kTextCodeNotANumber, kUntouched},
      {u"1.5", qx::kTextCodeNotANumber, kUntouched},
      {u"0x10", qx::kTextCodeNotANumber, kUntouched},
      {u"\u0661\u0662", qx::kTextCodeNotANumber, kUntouched},  // digits of another script
      {u"\uFF11", qx::kTextCodeNotANumber, kUntouched},        // a full-width digit
      {u"99999999999x", qx::kTextCodeNotANumber, kUntouched},  // not a number before too large
      // Empty and blank.
      {u"", qx::kTextCodeNotANumber, kUntouched},
      {u"   ", qx::kTextCodeNotANumber, kUntouched},
      {nullptr, qx::kTextCodeNotANumber, kUntouched},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text ? "\"" + qx::toUtf8(std::u16string(r.text)) + "\"" : std::string("null"));
    ULONG n = kUntouched;
    EXPECT_EQ(qx::textCodeNumber(r.text, &n), r.result);
    EXPECT_EQ(n, r.number);
  }
  // A text with its length: a NUL inside is a character like any other.
  ULONG n = kUntouched;
  EXPECT_EQ(qx::textCodeNumber(std::u16string_view(u"12\0" u"3", 4), &n), qx::kTextCodeNotANumber);
  EXPECT_EQ(qx::textCodeNumber(std::u16string_view(u"123456", 2), &n), S_OK);
  EXPECT_EQ(n, 12u);
  EXPECT_EQ(qx::textCodeNumber(u"1", nullptr), E_POINTER);
}

}  // namespace
