// The pieces of the data exports: numbered names, the number format, comment lines, the CSV
// information block, column widths of the workbook's information block in characters, and the
// file set: names taken all together or not at all, files of the temporary names' old form never
// touched.
#include "qxchart/exports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "qx/filelimit.h"
#include "qx/testing.h"
#include "qx/zip.h"
#include "qxchart/xlsx.h"

namespace {

using namespace qx::chart;
namespace fs = std::filesystem;
using qx::test::fileBytes;

void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

size_t entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ExportTexts, NumberedNamesNumbersAndCommentLines) {
  struct Name {
    const char* name;
    int64_t number;
    const char* expected;
  } names[] = {{"/d/sig.csv", 1, "/d/sig(1).csv"},          {"/d/sig.csv", 2, "/d/sig(2).csv"},
               {"/d.x/name", 1, "/d.x/name(1)"},            {"/d/a.b.csv", 3, "/d/a.b(3).csv"},
               {"plain", 65488, "plain(65488)"},            {"x.y/z.csv", 12, "x.y/z(12).csv"}};
  for (const Name& n : names) EXPECT_EQ(NumberedFileName(n.name, n.number), n.expected) << n.name;

  struct Number {
    double value;
    const char* format;  // null: "%f" through AppendFixed
    const char* decimal;
    const char* expected;
  } numbers[] = {{0.5, nullptr, ",", "0,500000"},
                 {-1.25, nullptr, ".", "-1.250000"},
                 {1e20, nullptr, ",", "100000000000000000000,000000"},
                 {0.00000051, nullptr, ".", "0.000001"},
                 {std::numeric_limits<double>::infinity(), nullptr, ",", "inf"},
                 {std::nan(""), nullptr, ",", "nan"},
                 {999.5, "%.0f", ",", "1000"},
                 {2.5, "%.2f", ",", "2,50"},
                 {-3.0, "%.2f", "::", "-3::00"},
                 {12.125, "%.3f", ".", "12.125"}};
  for (const Number& n : numbers) {
    std::string text;
    if (n.format)
      text = ExportNumber(n.format, n.value, n.decimal);
    else
      AppendFixed(&text, n.value, n.decimal);
    EXPECT_EQ(text, n.expected);
  }

  const std::string longLine(5000, 'x');
  struct Comment {
    std::string comment;
    std::vector<std::string> lines;
  } comments[] = {{"", {""}},
                  {"a", {"a"}},
                  {"a\r\nb", {"a", "b"}},
                  {"a\r\n\r\nc", {"a", "", "c"}},
                  {"a\r\n", {"a", ""}},
                  {"a\nb\rc", {"a\nb\rc"}},
                  {longLine + "\r\n" + longLine, {longLine, longLine}}};
  for (const Comment& c : comments) EXPECT_EQ(CommentLines(c.comment), c.lines) << c.comment.substr(0, 20);

  std::vector<ExportInfoRow> rows;
  AppendCommentRows("Comment:", "a\r\nb", &rows);
  rows.push_back({"Shop:", "=1;\"x\""});
  rows.push_back({"Fhigh (Hz):", "1000", false});
  rows.push_back({"", ""});
  EXPECT_EQ(CsvInfoBlock(rows, ";"),
            "\"Comment:\";\"a\";\r\n;\"b\";\r\n\"Shop:\";\"'=1;\"\"x\"\"\";\r\n\"Fhigh (Hz):\";1000;\r\n;;\r\n\r\n\r\n");
}

class ExportFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = qx::test::makeTempDir("exports"); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// The column widths of the information block count characters: a Russian label of 12 letters is
// 24 bytes of UTF-8 and takes 13 characters.
TEST_F(ExportFiles, InformationBlockWidthsInCharacters) {
  struct Case {
    std::string label, value;
    int labelWidth, valueWidth;
  } cases[] = {{"\xD0\x9A\xD0\xBE\xD0\xBC\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD0\xB0\xD1\x80\xD0\xB8\xD0\xB9:", "a", 13, 10},
               {"Fhigh (Hz):", "\xD0\x90\xD0\xB3\xD1\x80\xD0\xB5\xD0\xB3\xD0\xB0\xD1\x82 \xE2\x84\x96 12345678", 12, 19},
               {"", "", 10, 10}};
  for (const Case& c : cases) {
    CXlsxBook book;
    const std::string file = at("info.xlsx");
    ASSERT_EQ(book.Create(file), S_OK);
    ASSERT_TRUE(book.AddSheet("Sheet 1"));
    WriteInfoBlock(book, {{c.label, c.value}}, AddExportLabelStyle(book));
    ASSERT_EQ(book.Close(), S_OK);
    qx::zip::Reader z;
    ASSERT_EQ(z.open(file), S_OK);
    std::string sheet;
    qx::zip::Entry e;
    while (z.next(e) == S_OK)
      if (e.name == "xl/worksheets/sheet1.xml") {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(z.extractTo(e, bytes), S_OK);
        sheet.assign(bytes.begin(), bytes.end());
      }
    // <col min="1" max="1" width="13.7109375" ...>: the width set and the spreadsheet's padding.
    std::vector<int> widths;
    for (size_t p = sheet.find("width=\""); p != std::string::npos; p = sheet.find("width=\"", p + 1))
      widths.push_back(std::stoi(sheet.substr(p + 7)));
    EXPECT_EQ(widths, (std::vector<int>{c.labelWidth, c.valueWidth})) << sheet.substr(0, 400);
  }
}

// Files once named like the temporary files (<name>.part), a file and a link, are left as they
// are; the names are taken all at once and nothing else stays in the folder. A name that is a
// link stays one, the file it names replaced.
TEST_F(ExportFiles, NamesTakenTogetherBesideFilesOfOtherNames) {
  writeFile(dir_ / "a.csv.part", "mine");
  writeFile(dir_ / "elsewhere", "target");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "b.csv.part");
  writeFile(dir_ / "a.csv", "old");
  writeFile(dir_ / "linked", "old");
  fs::create_symlink("linked", dir_ / "b.csv");
  {
    CExportFiles files;
    ASSERT_TRUE(files.Open(at("a.csv")));
    ASSERT_TRUE(files.Write("first"));
    ASSERT_TRUE(files.Open(at("b.csv")));  // closes the one before
    ASSERT_TRUE(files.Write(std::string(200000, 'b')));
    EXPECT_EQ(fileBytes(dir_ / "a.csv"), "old");  // nothing named before Commit
    EXPECT_EQ(fileBytes(dir_ / "b.csv"), "old");
    ASSERT_TRUE(files.Commit());
    EXPECT_EQ(files.Count(), 0u);
  }
  EXPECT_EQ(fileBytes(dir_ / "a.csv"), "first");
  EXPECT_EQ(fileBytes(dir_ / "b.csv"), std::string(200000, 'b'));
  EXPECT_EQ(fileBytes(dir_ / "a.csv.part"), "mine");
  EXPECT_TRUE(fs::is_symlink(dir_ / "b.csv.part"));
  EXPECT_EQ(fileBytes(dir_ / "elsewhere"), "target");
  EXPECT_TRUE(fs::is_symlink(dir_ / "b.csv"));
  EXPECT_EQ(fileBytes(dir_ / "linked"), std::string(200000, 'b'));
  EXPECT_EQ(entries(dir_), 6u);
}

// A failure at any step leaves no file of the set: the names keep what they had (an old file, a
// link, nothing) and no temporary file stays.
TEST_F(ExportFiles, AFailurePartWayLeavesNoFileOfTheSet) {
  enum Step { kWrite, kName, kUncommitted };
  for (Step step : {kWrite, kName, kUncommitted}) {
    SCOPED_TRACE(step);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "c.csv" / "inside");  // a folder holds the last name
    writeFile(dir_ / "a.csv", "old");
    writeFile(dir_ / "target", "t");
    fs::create_symlink(dir_ / "target", dir_ / "b.csv");
    {
      CExportFiles files;
      ASSERT_TRUE(files.Open(at("a.csv")));
      ASSERT_TRUE(files.Write("new a"));
      ASSERT_TRUE(files.Open(at("b.csv")));
      ASSERT_TRUE(files.Write("new b"));
      if (step == kWrite) {
        const qx::test::FileSizeLimit full(1000);
        EXPECT_FALSE(files.Write(std::string(100000, 'x')));
        EXPECT_NE(files.Error(), 0);
      } else if (step == kName) {
        ASSERT_TRUE(files.Open(at("c.csv")));
        ASSERT_TRUE(files.Write("new c"));
        EXPECT_FALSE(files.Commit());
        EXPECT_NE(files.Error(), 0);
      }
    }
    EXPECT_EQ(fileBytes(dir_ / "a.csv"), "old");
    EXPECT_TRUE(fs::is_symlink(dir_ / "b.csv"));
    EXPECT_EQ(fileBytes(dir_ / "target"), "t");
    EXPECT_TRUE(fs::is_directory(dir_ / "c.csv" / "inside"));
    EXPECT_EQ(entries(dir_), 4u);
  }
}

// A writer of its own (the workbook) gets a reserved temporary name that takes the name at Commit;
// a missing folder fails at once.
TEST_F(ExportFiles, ReservedNamesAndAMissingFolder) {
  writeFile(dir_ / "book.xlsx", "old");
  {
    CExportFiles files;
    const std::string temp = files.Reserve(at("book.xlsx"));
    ASSERT_FALSE(temp.empty());
    EXPECT_NE(temp, at("book.xlsx"));
    writeFile(temp, "new");
    ASSERT_TRUE(files.Commit());
  }
  EXPECT_EQ(fileBytes(dir_ / "book.xlsx"), "new");
  EXPECT_EQ(entries(dir_), 1u);
  CExportFiles files;
  EXPECT_TRUE(files.Reserve(at("no/book.xlsx")).empty());
  EXPECT_EQ(files.Error(), ENOENT);
  EXPECT_FALSE(files.Open(at("no/x.csv")));
  EXPECT_FALSE(files.Write("x"));
}

}  // namespace
