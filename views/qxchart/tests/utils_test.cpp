// Chart utilities: texts by language, number formats, decibels, clipping, greys, ranges,
// defaults and the item-list helpers.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "qx/paths.h"
#include "qx/resource.h"
#include "qx/text.h"
#include "qxchart/strings.h"
#include "qxchart/utils.h"

namespace qx::chart {
namespace {

// Checks the chart helpers mostly by tables of inputs with expected results worked out by hand,
// and fixed readouts against std::to_chars. For the language strings, the fixture encodes a small
// resource file, writes it to the data directory and loads it as a data module, which each test
// reads through module_ and TearDown frees. The other tests share no state. Many start from values
// that differ from the expected ones, so a call that does nothing is noticed.
class LangStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResourceData d;
    // Strings are stored in blocks of 16 ids, so 17 and 18 share a block and 33 lies in the next
    // one. Id 33 exists only in language 1033, and the 300 characters of id 18 exceed what
    // LoadLangString returns.
    d.strings[{1033, 17}] = u"Seventeen";
    d.strings[{1049, 17}] = u"Семнадцать";
    d.strings[{1033, 18}] = std::u16string(300, u'x');
    d.strings[{1033, 33}] = u"Block three";
    const std::vector<uint8_t> bytes = encodeResourceFile(d);
    const auto file = qx::dataDir() / "strings_test.qxres";
    // The stream is a temporary, closed and flushed at the end of this statement. The file must be
    // complete before it is loaded.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    module_ = LoadLibraryExW(toUtf16(file.string()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // A failure here skips the test body, so no test runs with a null module_ by accident.
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }
  static std::u16string toUtf16(const std::string& s) { return qx::toUtf16(s); }
  HMODULE module_ = nullptr;
};

TEST_F(LangStringTest, ResLangFindsTheBlockEntryInTheLanguage) {
  char16_t buf[64];
  // The count leaves out the terminator, hence 63 for a buffer of 64.
  EXPECT_EQ(LoadStringResLang(module_, 1033, 17, buf, 63), 0u);
  EXPECT_EQ(std::u16string(buf), u"Seventeen");
  EXPECT_EQ(LoadStringResLang(module_, 1049, 17, buf, 4), 0u);
  EXPECT_EQ(std::u16string(buf), u"Семн");  // cut to the count, terminated
  EXPECT_EQ(LoadStringResLang(nullptr, 1033, 17, buf, 63), 0xFFFFu);
  EXPECT_EQ(LoadStringResLang(module_, 1049, 33, buf, 63), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
  // No block holds id 1000 in either language, unlike id 33, whose block exists but not in 1049.
  EXPECT_NE(LoadStringResLang(module_, 1033, 1000, buf, 63), 0u);
}

TEST_F(LangStringTest, LangStringIsUtf8AndFalseWhenMissing) {
  std::string s = "old";
  EXPECT_TRUE(LoadLangString(module_, 1049, 17, s));
  EXPECT_EQ(s, "Семнадцать");
  EXPECT_TRUE(LoadLangString(module_, 1033, 18, s));
  // Longer texts are cut: 254 of the 300 characters remain, and the call still answers true.
  EXPECT_EQ(s.size(), 254u);
  struct Missing {
    HMODULE module;
    LANGID language;
    UINT id;
  };
  // In turn: a block without this language, an empty entry in an existing block (19 beside 17 and
  // 18), id 0, no module, and an id with no block. Each must also clear the old text.
  for (const Missing& m : {Missing{module_, 1049, 33}, Missing{module_, 1033, 19}, Missing{module_, 1033, 0},
                           Missing{nullptr, 1033, 17}, Missing{module_, 1033, 4000}}) {
    s = "old";
    EXPECT_FALSE(LoadLangString(m.module, m.language, m.id, s)) << m.id;
    EXPECT_TRUE(s.empty());
  }
}

TEST(ChartTextTest, LibraryTextsExistInBothLanguages) {
  ASSERT_NE(chartModule(), nullptr);
  EXPECT_EQ(chartText(1033, ids::kNoPrinter), "You need to install a printer");
  EXPECT_EQ(chartText(1049, ids::kNoPrinter), QString::fromUtf8("Ни один принтер не установлен"));
  EXPECT_EQ(chartText(1033, ids::kPrintCaption), "Print ");
}

// Width and precision go in and are replaced by the ones used, so each row holds both pairs.
struct FormatCase {
  double value;
  int width, precision, mode;
  const char* text;
  int outWidth, outPrecision;
};

TEST(NumberFormatTest, ReadoutTable) {
  const double inf = std::numeric_limits<double>::infinity();
  // Mode 0 takes the width as the number of digits: 3.14159 with 4 has one before the point,
  // leaving precision 3. 12345.6 with 3 needs five, so the width grows to 5 with precision 0. Mode
  // 1 keeps the precision and derives the width. Values not below zero get a leading blank.
  // Unusable input, such as mode 2, precision -1, infinity or NaN, gives an empty text and zeros.
  const FormatCase cases[] = {
      {3.14159, 4, 0, 0, " 3.142", 4, 3},  {-0.5, 3, 0, 0, "-0.500", 4, 3},    {12345.6, 3, 0, 0, " 12346", 5, 0},
      {0.25, 2, 0, 0, " 0.25", 3, 2},      {0, 3, 0, 0, " 0.000", 4, 3},       {250.0, 3, 0, 0, " 250", 3, 0},
      {3.14159, 0, 2, 1, " 3.14", 3, 2},   {0.5, 0, 1, 1, " 0.5", 2, 1},       {-42.25, 0, 1, 1, "-42.2", 3, 1},
      {1.0, 0, -1, 1, "", 0, 0},           {1.0, 0, 3, 1, " 1.000", 3, 3},     {5, 0, 0, 0, "", 0, 0},
      {5, 3, 3, 2, "", 0, 0},              {inf, 3, 0, 0, "", 0, 0},           {std::nan(""), 0, 2, 1, "", 0, 0},
  };
  for (const FormatCase& c : cases) {
    int w = c.width, p = c.precision;
    std::string text = "old";
    FormatReadoutValue(text, w, p, c.value, c.mode);
    EXPECT_EQ(text, c.text) << c.value << " mode " << c.mode;
    EXPECT_EQ(w, c.outWidth) << c.value;
    EXPECT_EQ(p, c.outPrecision) << c.value;
  }
  std::string fmt;
  int w = 4, p = 0;
  MakeNumberFormat(fmt, w, p, 3.14159, 0);
  // The format is built from the updated numbers: width 4 and the derived precision 3.
  EXPECT_EQ(fmt, "%4.3f");
}

// Fixed readouts are to_chars's digits (the exact value rounded half to even) over magnitudes,
// signs, exact ties and negative values rounding to zero, with the blank and width rules; also
// appended to a text.
TEST(NumberFormatTest, FixedReadoutsAreTheExactDigits) {
  // Includes values on both sides of 2^64, about 1.845e19, and the largest double below it, 2^64 -
  // 2048, where digits no longer fit a 64-bit integer.
  std::vector<double> values = {0.0, -0.0, 0.125, -0.125, 2.5, 3.5, 0.375, 1e-300, -1e-300, 4.9e-324, -0.001,
                                0.0049999999999999, 0.005, 1234.565, 9.9999999999, 1e15, 1.8e19, 1.9e19, 1e22,
                                123456789.987654321, std::ldexp(1.0, 63), std::ldexp(1.0, 64) - 2048};
  // A fixed seed makes the sequence the same in every run, so a failure can be repeated.
  uint64_t seed = 88172645463325252ull;
  for (int i = 0; i < 4000; ++i) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    const double m = static_cast<double>(seed % 1000000007) / 1000000007.0;
    const int e = static_cast<int>((seed >> 40) % 60) - 30;
    values.push_back((seed & 1 ? -1 : 1) * m * std::pow(10.0, e));
    // A whole number plus 0.5 is an exact tie at precision 0, and halving it moves the tie one
    // decimal on: 2.5 / 2 = 1.25 is a tie at precision 1.
    values.push_back(std::ldexp(static_cast<double>((seed >> 20) % 4096) + 0.5, -static_cast<int>((seed >> 8) % 12)));
  }
  for (int precision : {0, 1, 2, 3, 6, 9, 10, 12})
    for (double v : values) {
      char digits[400];
      const auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, precision);
      ASSERT_EQ(r.ec, std::errc());
      const double a = std::fabs(v);
      // The width leaves out the decimal point: 1234.565 at precision 2 gives ceil(3.09) + 2 = 6,
      // less than the 7 characters printed, so nothing is padded.
      const size_t width = static_cast<size_t>(a < 1 ? precision + 1 : std::ceil(std::log10(a)) + precision);
      // Negative zero compares equal to zero, so it gets the blank as well as the minus sign that
      // to_chars prints.
      std::string want = v >= 0 ? " " : "";
      const size_t n = static_cast<size_t>(r.ptr - digits);
      for (size_t k = n; k < width; ++k) want += ' ';
      want.append(digits, n);
      EXPECT_EQ(ReadoutText(v, 1, precision).toStdString(), want) << v << " with " << precision;
      QString text = QStringLiteral("T:");
      AppendReadoutText(text, v, 1, precision);
      EXPECT_EQ(text.toStdString(), "T:" + want);
      // Written to a room: exactly the characters when they fit, nothing when one is missing.
      const auto need = static_cast<qsizetype>(want.size());
      char16_t room[400];
      std::fill(std::begin(room), std::end(room), u'#');
      ASSERT_EQ(WriteReadoutText(room, need, v, 1, precision), need) << v << " with " << precision;
      EXPECT_EQ(QString::fromUtf16(room, need).toStdString(), want);
      // The marker behind the text survives: no terminator is written.
      EXPECT_EQ(room[need], u'#');
      std::fill(std::begin(room), std::end(room), u'#');
      EXPECT_EQ(WriteReadoutText(room, need - 1, v, 1, precision), -1) << v << " with " << precision;
      // A refused call must not leave a partial text, not even its first character.
      EXPECT_EQ(room[0], u'#');
    }
}

TEST(DecibelTest, ConversionsAndFloor) {
  // With both amounts zero the result stays finite: -480 is 20 * log10(1e-24).
  EXPECT_DOUBLE_EQ(LinearToDb(20, 1, 0, 0), -480);
  EXPECT_DOUBLE_EQ(LinearToDb(20, 1, 1e-3, 0), -60);
  // 10 * log10(10 / 0.1) = 20; the DbToLinear call with 10, 0.1 and 20 goes back to 10.
  EXPECT_DOUBLE_EQ(LinearToDb(10, 0.1, 0, 10), 20);
  EXPECT_NEAR(DbToLinear(20, 1, 40), 100, 1e-9);
  EXPECT_NEAR(DbToLinear(10, 0.1, 20), 10, 1e-9);
}

TEST(ClipTest, SegmentsAgainstTheBand) {
  struct Case {
    int x1, x2;
    double slope, intercept;
    bool ok;
    int cx1, cx2, cy1, cy2;
  };
  // The line is y = slope * x + intercept and the band is 0..200. For slope 1 and intercept -50, y
  // reaches 0 at x = 50 and 200 at x = 250, so both ends move. The zeros in refused rows are not
  // compared.
  const Case cases[] = {
      {0, 100, 0, 50, true, 0, 100, 50, 50},        // flat inside: unchanged
      {0, 100, 0, 250, false, 0, 0, 0, 0},          // flat above
      {0, 100, 0, -5, false, 0, 0, 0, 0},           // flat below
      {0, 100, 1, 0, true, 0, 100, 0, 100},         // rising inside
      {0, 300, 1, -50, true, 50, 250, 0, 200},      // rising through both bounds
      {0, 300, -1, 250, true, 50, 250, 200, 0},     // falling through both bounds
      {0, 100, 5, 500, false, 0, 0, 0, 0},          // entirely above
  };
  for (const Case& c : cases) {
    int x1 = -1, x2 = -1, y1 = -1, y2 = -1;
    const bool ok = ClipLineToBand(c.x1, 200, c.x2, 0, c.slope, c.intercept, &x1, &x2, &y1, &y2);
    ASSERT_EQ(ok, c.ok) << c.slope << " " << c.intercept;
    if (!ok) continue;
    EXPECT_EQ(x1, c.cx1);
    EXPECT_EQ(x2, c.cx2);
    EXPECT_EQ(y1, c.cy1);
    EXPECT_EQ(y2, c.cy2);
  }
}

TEST(GreyTest, ContrastGreyOfBackgrounds) {
  // The answer does not follow brightness in one step: means 0, 96 and 180 give 7F7F7F, while 119,
  // 208 and 255 give C0C0C0.
  EXPECT_EQ(GetContrastGrey(0xFFFFFF), 0xC0C0C0u);
  EXPECT_EQ(GetContrastGrey(0x000000), 0x7F7F7Fu);
  EXPECT_EQ(GetContrastGrey(0xB4B4B4), 0x7F7F7Fu);  // mean 180
  EXPECT_EQ(GetContrastGrey(0x777777), 0xC0C0C0u);  // 119
  EXPECT_EQ(GetContrastGrey(0x606060), 0x7F7F7Fu);  // 96
  EXPECT_EQ(GetContrastGrey(0xD0D0D0), 0xC0C0C0u);  // 208
}

TEST(RangeTest, ClampAndMinimumWidth) {
  EXPECT_EQ(ClampValue(0, 10, -1), 0);
  EXPECT_EQ(ClampValue(0, 10, 11), 10);
  EXPECT_EQ(ClampValue(0, 10, 5), 5);
  double lo = 4, hi = 6;
  EnsureMinRange(lo, hi, 1, 0);  // wide enough
  EXPECT_EQ(lo, 4);
  EXPECT_EQ(hi, 6);
  lo = 5, hi = 5;
  // The missing width is added evenly around the middle: 5 with width 4 gives 3..7.
  EnsureMinRange(lo, hi, 4, 0);
  EXPECT_EQ(lo, 3);
  EXPECT_EQ(hi, 7);
  lo = 1, hi = 1;
  // Centring would give -1..3; the whole range moves up to start at 0 and keeps its width of 4.
  EnsureMinRange(lo, hi, 4, 0);  // raised to the floor
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 4);
  RECT r{10, 20, 5, 2};
  // Swaps the ends that are in reverse order, here both left with right and top with bottom.
  NormalizeRect(r);
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.right, 10);
  EXPECT_EQ(r.top, 2);
  EXPECT_EQ(r.bottom, 20);
  // Subtracts the offsets, so a rectangle at 5, 2 moves to the origin.
  OffsetRectBack(r, 5, 2);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
}

TEST(DefaultsTest, OptionRecordsAndItemLists) {
  // These records start with values other than the expected defaults, so each field checked below
  // must really be set.
  LabelOptions l{1, 0, 0};
  InitLabelOptions(l);
  EXPECT_EQ(l.orientation, 0);
  EXPECT_EQ(l.showValue, 1);
  EXPECT_EQ(l.showArgument, 1);
  ExtremumOptions e{0, 0, 3, 0};
  InitExtremumOptions(e);
  EXPECT_EQ(e.maximums, 1);
  EXPECT_EQ(e.activeGraphOnly, 1);
  EXPECT_EQ(e.count, 10);
  EXPECT_EQ(e.selectedRange, 1);
  PageParams p{1, 1, 5, 5, 5, 5};
  InitPageParams(p);
  EXPECT_EQ(p.orientation, 2);
  EXPECT_EQ(p.paperSize, 9);
  EXPECT_EQ(p.left + p.top + p.right + p.bottom, 0);

  ItemList list(3);
  for (size_t i = 0; i < 3; ++i) {
    list[i].guid.Data1 = static_cast<uint32_t>(i + 1);
    list[i].changed = true;
  }
  list[1].shown = list[2].shown = true;
  // Two entries now share a guid, and comparing addresses shows which one was returned.
  list[2].guid = list[1].guid;  // the first equal one is found
  EXPECT_EQ(FindItemByGuid(&list, list[1].guid), &list[1]);
  EXPECT_EQ(FindItemByGuid(&list, GUID{9, 0, 0, {}}), nullptr);
  EXPECT_EQ(FindItemByGuid(nullptr, list[0].guid), nullptr);
  // Counts the entries marked shown, here the second and third; a null list counts as empty.
  EXPECT_EQ(CountEnabledItems(&list), 2);
  EXPECT_EQ(CountEnabledItems(nullptr), 0);
  ClearItemMarks(&list);
  for (const ItemDef& d : list) EXPECT_FALSE(d.changed);
  // A null list is accepted and nothing happens.
  ClearItemMarks(nullptr);
}

}  // namespace
}  // namespace qx::chart
