// The CSV and workbook exports over a Bode picture of real track graphs: the bytes of one and two
// measures, a split, names without an extension, the comment forms, comma decimals and rpm; the
// text rule; a cancel; the workbook's cells and styles read back, one sheet with the active graph
// only.
#include "export.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QXmlStreamReader>

#include <filesystem>
#include <fstream>
#include <map>

#include "pictfixture.h"
#include "qx/datefmt.h"
#include "qx/testing.h"
#include "qx/zip.h"
#include "uioptions.h"

namespace {

using namespace tvo;
using namespace tvotest;
namespace fs = std::filesystem;
using qx::test::fileBytes;

std::vector<TrackRecord_tag> ramp(int n) {
  std::vector<TrackRecord_tag> r;
  for (int i = 0; i < n; ++i) r.push_back({0.5f + 0.25f * float(i % 4), float(i % 360), 10.0f + 0.5f * float(i)});
  return r;
}

class Exports : public PictFixture {
 protected:
  void SetUp() override {
    // The locale outlives a single test, so it is set here and again in TearDown; a test that
    // changes it does not affect the next one.
    qx::setUserDefaultLocale(1033);
    // The process id keeps parallel runs apart. The folder is emptied before use because several
    // tests count the files in it.
    dir_ = fs::temp_directory_path() / ("tvo_export_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    options_.SetLanguage(1033);
    options_.SetDiagramType(1);
    options_.parameterText = "Vibration";
    // Only the address is stored, so a test may go on changing options_ up to the export.
    params_.options = &options_;
  }
  void TearDown() override {
    qx::setUserDefaultLocale(0x007F);
    fs::remove_all(dir_);
  }
  void add(std::vector<TrackRecord_tag> records, DATE date) {
    // The number passed is the count before the new track, so the first one is 0. The next line
    // relies on addTrack having appended to tracks_.
    addTrack(pict_, std::move(records), static_cast<int>(tracks_.size()));
    tracks_.back()->start = date;
  }
  // The expected date goes through StartDateText, so the tests fix where it stands in the output,
  // not how it is worded.
  std::string date(int track) const { return StartDateText(tracks_[size_t(track)]->start).toStdString(); }
  // The header block for an empty comment, which is written as two bare separators and not as a
  // quoted empty field. Each text line ends in a separator, and two blank lines part the block
  // from the column names.
  std::string head(int track, const std::string& s) const {
    return "\"Comment:\"" + s + s + "\r\n\"Parameter name:\"" + s + "\"Vibration\"" + s +
           "\r\n\"Date/Time of measurement:\"" + s + "\"" + date(track) + "\"" + s + "\r\n\r\n\r\n";
  }
  HRESULT csv(const std::string& name) {
    CTV_ExportCSV e;
    EXPECT_EQ(e.Init(&params_, &pict_), S_OK);
    return e.Export(nullptr, (dir_ / name).string());
  }

  fs::path dir_;
  CTV_UIOptions options_;
  CTV_ExportParams params_;
  CBodePict pict_{&pane_, &axes_};
};

TEST_F(Exports, OneMeasureByteForByte) {
  add({{0.83f, 145.0f, 12.5f}, {1.25f, 30.5f, 20.0f}}, 45000.5);
  ASSERT_EQ(csv("one.csv"), S_OK);
  // The columns come out as frequency, amplitude and phase, unlike the order inside a record, and
  // each row starts with two empty fields.
  EXPECT_EQ(fileBytes(dir_ / "one.csv"), head(0, ",") +
                                           ",,\"\u2116\",\"N, Hz\",\"A, mm/s\",\"Phase, [']\",\r\n"
                                           ",,1,12.500000,0.830000,145.000000,\r\n"
                                           ",,2,20.000000,1.250000,30.500000,\r\n");
  // The folder holds the result alone, so no working file may stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Exports, CommaDecimalsRpmAndCommentLines) {
  qx::setUserDefaultLocale(1049);
  // The field separator and the decimal sign follow the locale just set, while the captions follow
  // this language and stay English.
  options_.SetLanguage(1033);
  options_.SetFreqUnit(1);
  params_.comment = "first\r\nsecond; \"quoted\"\r\n=SUM(A1)";
  add({{0.83f, 145.0f, 12.5f}}, 45000.5);
  ASSERT_EQ(csv("rpm.csv"), S_OK);
  const std::string s = ";";
  // Further comment lines start with an empty field, which keeps their text in the second column.
  // Inner quotes are doubled, and the line beginning with = gets an apostrophe so that a
  // spreadsheet takes it as text. The frequency is 12.5 * 60 = 750 rpm.
  EXPECT_EQ(fileBytes(dir_ / "rpm.csv"), "\"Comment:\";\"first\";\r\n;\"second; \"\"quoted\"\"\";\r\n;\"'=SUM(A1)\";\r\n"
                                       "\"Parameter name:\";\"Vibration\";\r\n\"Date/Time of measurement:\";\"" +
                                           date(0) +
                                           "\";\r\n\r\n\r\n"
                                           ";;\"\u2116\";\"N, rpm\";\"A, mm/s\";\"Phase, [']\";\r\n"
                                           ";;1;750,000000;0,830000;145,000000;\r\n");
}

TEST_F(Exports, TextFieldsByTheCsvRule) {
  struct Case {
    std::string in, out;
  } cases[] = {{"plain", "\"plain\""},         {"a,b", "\"a,b\""},     {"say \"hi\"", "\"say \"\"hi\"\"\""},
               {"=1+2", "\"'=1+2\""},          {"+49", "\"'+49\""},    {"-5", "\"'-5\""},
               {"@cmd", "\"'@cmd\""},          {"x=1", "\"x=1\""}};
  add({{1.0f, 2.0f, 3.0f}}, 45000.5);
  // The first character decides: a leading =, +, - or @ gets the apostrophe, while x=1 passes
  // unchanged. Commas and quotes are dealt with by the quoting alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    options_.parameterText = c.in;
    ASSERT_EQ(csv("t.csv"), S_OK);
    const std::string text = fileBytes(dir_ / "t.csv");
    EXPECT_NE(text.find("\"Parameter name:\"," + c.out + ",\r\n"), std::string::npos) << text;
  }
}

TEST_F(Exports, TwoMeasuresNumberedAndNamesWithoutExtension) {
  add({{1.0f, 10.0f, 5.0f}}, 45000.5);
  add({{2.0f, 20.0f, 6.0f}, {3.0f, 30.0f, 7.0f}}, 45001.5);
  ASSERT_EQ(csv("two.csv"), S_OK);
  EXPECT_FALSE(fs::exists(dir_ / "two.csv"));
  const std::string a = fileBytes(dir_ / "two(1).csv"), b = fileBytes(dir_ / "two(2).csv");
  EXPECT_EQ(a.substr(0, head(0, ",").size()), head(0, ","));
  EXPECT_EQ(b.substr(0, head(1, ",").size()), head(1, ","));
  EXPECT_NE(b.find(",,1,6.000000,2.000000,20.000000,\r\n,,2,7.000000,3.000000,30.000000,\r\n"), std::string::npos);
  // The active graph alone: one file under the given name.
  params_.activeOnly = true;
  // The first measure is the active one here; 5, 1 and 10 are its frequency, amplitude and phase.
  ASSERT_EQ(csv("active.csv"), S_OK);
  EXPECT_NE(fileBytes(dir_ / "active.csv").find(",,1,5.000000,1.000000,10.000000,"), std::string::npos);
  // Numbers go before the last point of the file name only.
  EXPECT_EQ(CTV_ExportCSV::MakeNumberedName("/d.x/name", 0), "/d.x/name(1)");
  // The index counts from 0, so 2 gives (3). In the case before, the only point belongs to the
  // folder name, so the number goes to the very end.
  EXPECT_EQ(CTV_ExportCSV::MakeNumberedName("/d/a.b.csv", 2), "/d/a.b(3).csv");
  params_.activeOnly = false;
  ASSERT_EQ(csv("plain"), S_OK);
  EXPECT_TRUE(fs::exists(dir_ / "plain(1)"));
  EXPECT_TRUE(fs::exists(dir_ / "plain(2)"));
}

TEST_F(Exports, SplitAtTheRowLimitAndProgress) {
  // One row more than a single file takes when splitting, so the second file gets a full header
  // and just the last row, whose number goes on from the first file.
  add(ramp(65488), 45000.5);
  struct Sink : CTV_ExportProgress {
    void OnProgress(int p) override { seen.push_back(p); }
    std::vector<int> seen;
  } sink;
  CTV_ExportCSV e;
  ASSERT_EQ(e.Init(&params_, &pict_), S_OK);
  EXPECT_TRUE(e.ExceedsRowLimit());
  // Without splitting one file holds all.
  EXPECT_EQ(e.FileNames((dir_ / "big.csv").string()), std::vector<std::string>{(dir_ / "big.csv").string()});
  // The exporter reads params_ through the pointer given to Init, so this change reaches it
  // without a second Init.
  params_.splitFiles = true;
  EXPECT_EQ(e.FileNames((dir_ / "big.csv").string()),
            (std::vector<std::string>{(dir_ / "big(1).csv").string(), (dir_ / "big(2).csv").string()}));
  ASSERT_EQ(e.Export(&sink, (dir_ / "big.csv").string()), S_OK);
  const std::string second = fileBytes(dir_ / "big(2).csv");
  EXPECT_EQ(second, head(0, ",") + ",,\"\u2116\",\"N, Hz\",\"A, mm/s\",\"Phase, [']\",\r\n" +
                        ",,65488,32753.500000,1.250000,327.000000,\r\n");
  // Each whole percent once, in order.
  ASSERT_EQ(sink.seen.size(), 100u);
  // About 655 rows share each percent, so a report is made only when the percent changes; the
  // first one is 1, not 0.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(sink.seen[size_t(i)], i + 1);
}

TEST_F(Exports, NoHeaderBlockWithoutAMeasureAndBadArguments) {
  add({{1.0f, 2.0f, 3.0f}}, 45000.5);
  CTV_ExportCSV e;
  EXPECT_EQ(e.Init(nullptr, &pict_), E_INVALIDARG);
  EXPECT_EQ(e.Init(&params_, nullptr), E_INVALIDARG);
  // The two failed Init calls leave the exporter without its inputs, so Export has to refuse even
  // a good path.
  EXPECT_EQ(e.Export(nullptr, (dir_ / "x.csv").string()), E_INVALIDARG);
  ASSERT_EQ(e.Init(&params_, &pict_), S_OK);
  EXPECT_EQ(e.Export(nullptr, ""), E_INVALIDARG);
  // The graph keeps its points when its measure is taken away: the rows still come out, while the
  // header block goes entirely, its two blank lines included.
  pict_.GetGraph(0)->SetTrackRecord(nullptr);
  ASSERT_EQ(e.Export(nullptr, (dir_ / "bare.csv").string()), S_OK);
  EXPECT_EQ(fileBytes(dir_ / "bare.csv"),
            ",,\"\u2116\",\"N, Hz\",\"A, mm/s\",\"Phase, [']\",\r\n,,1,3.000000,1.000000,2.000000,\r\n");
  // An unwritable place stops the export with the system's text.
  CTV_ExportCSV f;
  ASSERT_EQ(f.Init(&params_, &pict_), S_OK);
  // The folder does not exist, and the exporter reports that instead of creating it.
  EXPECT_TRUE(FAILED(f.Export(nullptr, (dir_ / "missing" / "x.csv").string())));
  EXPECT_FALSE(f.ErrorText().empty());
}

TEST_F(Exports, CancelKeepsTheFilesWrittenAndSaysSo) {
  add(ramp(300), 45000.5);
  add(ramp(300), 45001.5);
  add(ramp(300), 45002.5);
  struct Canceller : CTV_ExportProgress {
    CTV_ExportBase* e = nullptr;
    void OnProgress(int p) override {
      // The cancel comes from inside the running Export. Ten percent is row 90 of all 900, well
      // within the first measure, so the second file is never begun.
      if (p == 10) e->Cancel();
    }
  } sink;
  CTV_ExportCSV e;
  sink.e = &e;
  ASSERT_EQ(e.Init(&params_, &pict_), S_OK);
  // A cancel is not a failure: the result is S_OK, and only IsCancelled tells it from a finished
  // export.
  EXPECT_EQ(e.Export(&sink, (dir_ / "c.csv").string()), S_OK);
  EXPECT_TRUE(e.IsCancelled());
  EXPECT_TRUE(fs::exists(dir_ / "c(1).csv"));
  EXPECT_FALSE(fs::exists(dir_ / "c(2).csv"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Hundreds of measures under a descriptor limit far below their number: each file is closed
// before the next is begun, and all take their names.
TEST_F(Exports, HundredsOfMeasuresUnderALowDescriptorLimit) {
  constexpr int kMeasures = 300;
  for (int i = 0; i < kMeasures; ++i) add({{1.0f, 2.0f, float(i)}}, 45000.5 + i);
  // The count includes the descriptor that the listing itself holds open.
  const auto open = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // Only the soft limit is lowered, because a process may raise that again up to the hard limit
  // without special rights.
  low.rlim_cur = static_cast<rlim_t>(open + 16);
  // The test means something only if the limit is too low for one open file per measure.
  ASSERT_LT(low.rlim_cur, rlim_t{kMeasures});
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const HRESULT hr = csv("many.csv");
  // The limit is put back before hr is checked: a failing ASSERT leaves the test at once, and
  // later tests would then run under the low limit.
  setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), kMeasures);
  EXPECT_NE(fileBytes(dir_ / "many(300).csv").find(",,1,299.000000,1.000000,2.000000,\r\n"), std::string::npos);
}

// ---- The workbook ----

struct Cell {
  // The type is the cell's t attribute: empty for a number, s for an index into the shared
  // strings, inlineStr for text held in the cell itself.
  std::string type, value;
  int style = 0;
};

// The members of the archive, reopened through the platform's zip reader (minizip).
std::map<std::string, std::string> members(const std::string& file) {
  std::map<std::string, std::string> out;
  qx::zip::Reader z;
  if (z.open(file) != S_OK) return out;
  std::vector<qx::zip::Entry> entries;
  qx::zip::Entry e;
  while (z.next(e) == S_OK) entries.push_back(e);
  for (const qx::zip::Entry& m : entries) {
    std::vector<uint8_t> bytes;
    // A member that cannot be extracted is left out of the map, so it looks the same as one that
    // is absent.
    if (z.extractTo(m, bytes) == S_OK) out[m.name] = std::string(bytes.begin(), bytes.end());
  }
  return out;
}

// A name that is not in the archive gives empty text, since the map's operator[] adds it. The text
// is copied out before the temporary map is destroyed.
std::string entry(const std::string& file, const std::string& name) { return members(file)[name]; }

// The cells of sheet n ("A1" -> type, value, style) with shared strings resolved.
std::map<std::string, Cell> sheetCells(const std::string& file, int sheet) {
  std::map<std::string, Cell> cells;
  auto all = members(file);
  std::vector<std::string> strings;
  {
    // Strings are numbered by the order of their t elements, which matches the shared index as
    // long as each entry has a single t.
    QXmlStreamReader x(QByteArray::fromStdString(all["xl/sharedStrings.xml"]));
    while (!x.atEnd())
      if (x.readNext() == QXmlStreamReader::StartElement && x.name() == u"t")
        strings.push_back(x.readElementText().toStdString());
  }
  QXmlStreamReader x(QByteArray::fromStdString(all["xl/worksheets/sheet" + std::to_string(sheet) + ".xml"]));
  // Kept across loop turns: the c element sets it, and the v or t inside that cell arrives in a
  // later turn and needs it.
  std::string ref;
  while (!x.atEnd()) {
    if (x.readNext() != QXmlStreamReader::StartElement) continue;
    if (x.name() == u"c") {
      ref = x.attributes().value("r").toString().toStdString();
      cells[ref].type = x.attributes().value("t").toString().toStdString();
      cells[ref].style = x.attributes().value("s").toInt();
    } else if (x.name() == u"v" || (x.name() == u"t" && cells[ref].type == "inlineStr")) {
      Cell& c = cells[ref];
      c.value = x.readElementText().toStdString();
      // For type s the value read is an index, replaced here by its text. An index out of range
      // throws, which fails the test.
      if (c.type == "s") c.value = strings.at(std::stoul(c.value));
    }
  }
  return cells;
}

TEST_F(Exports, WorkbookCellsStylesAndBlocks) {
  params_.comment = "=HYPERLINK()";
  add({{0.83f, 145.0f, 12.5f}, {1.0f, 10.0f, 13.0f}, {2.0f, 20.0f, 14.0f}}, 45000.5);
  add({{5.0f, 50.0f, 20.0f}}, 45001.5);
  params_.rowLimit = 2;  // two blocks side by side for the first measure
  const std::string file = (dir_ / "book.xlsx").string();
  CTV_ExportXLS e;
  ASSERT_EQ(e.Init(&params_, &pict_), S_OK);
  ASSERT_EQ(e.Export(nullptr, file), S_OK);
  auto cells = sheetCells(file, 1);
  ASSERT_FALSE(cells.empty());
  // The header block as strings, the formula text never a formula.
  EXPECT_EQ(cells["A1"].value, "Comment:");
  // No apostrophe here, unlike in the CSV: a string cell is not evaluated, so the text can stay as
  // it was typed.
  EXPECT_EQ(cells["B1"].value, "=HYPERLINK()");
  EXPECT_EQ(cells["B1"].type, "inlineStr");
  EXPECT_EQ(cells["A2"].value, "Parameter name:");
  EXPECT_EQ(cells["B2"].value, "Vibration");
  EXPECT_EQ(cells["A3"].value, "Date/Time of measurement:");
  EXPECT_EQ(cells["B3"].value, date(0));
  EXPECT_EQ(entry(file, "xl/worksheets/sheet1.xml").find("<f>"), std::string::npos);
  // Column headers at row 3 + 3, blocks in C..F and H..K.
  for (const char* c : {"C6", "H6"}) EXPECT_EQ(cells[c].value, "\u2116");
  EXPECT_EQ(cells["D6"].value, "N, Hz");
  EXPECT_EQ(cells["E6"].value, "A, mm/s");
  EXPECT_EQ(cells["F6"].value, "Phase, [']");
  EXPECT_EQ(cells["C7"].value, "1");
  EXPECT_EQ(cells["C7"].type, "");
  EXPECT_EQ(cells["D7"].value, "12.5");
  // The expected value is the float widened to double, about 0.82999998 and not 0.83, so the sheet
  // must carry enough digits to give it back.
  EXPECT_DOUBLE_EQ(std::stod(cells["E7"].value), 0.83f);
  EXPECT_EQ(cells["F7"].value, "145");
  EXPECT_EQ(cells["C8"].value, "2");
  EXPECT_EQ(cells["H7"].value, "3");
  EXPECT_EQ(cells["I7"].value, "14");
  // Column G is the gap between the two blocks. With two rows to a block the third record stands
  // alone in the second one, so H8 does not exist.
  EXPECT_EQ(cells.count("G7"), 0u);
  EXPECT_EQ(cells.count("H8"), 0u);
  // The header style: bold blue on grey, boxed, on the names and the column headers.
  const int style = cells["A1"].style;
  EXPECT_GT(style, 0);
  EXPECT_EQ(cells["C6"].style, style);
  EXPECT_EQ(cells["B1"].style, 0);
  const std::string styles = entry(file, "xl/styles.xml");
  EXPECT_NE(styles.find("<b/>"), std::string::npos);
  // Colours are written as alpha, red, green, blue: opaque blue for the text, and in the next
  // check an opaque grey.
  EXPECT_NE(styles.find("FF0000FF"), std::string::npos);
  EXPECT_NE(styles.find("FFC0C0C0"), std::string::npos);
  EXPECT_NE(styles.find("thin"), std::string::npos);
  // Widths: the longest name + 1, at least 10.
  const std::string sheet = entry(file, "xl/worksheets/sheet1.xml");
  // The longest name, "Date/Time of measurement:", has 25 characters, which gives 26.
  EXPECT_NE(sheet.find("width=\"26."), std::string::npos) << sheet.substr(0, 600);
  // The second measure on its own sheet.
  auto second = sheetCells(file, 2);
  // Row numbers start at 1 again on each measure's sheet.
  EXPECT_EQ(second["C7"].value, "1");
  EXPECT_EQ(second["D7"].value, "20");
  const std::string book = entry(file, "xl/workbook.xml");
  EXPECT_NE(book.find("name=\"Sheet 1\""), std::string::npos);
  EXPECT_NE(book.find("name=\"Sheet 2\""), std::string::npos);
  // The name with the added ending must be gone once the export has succeeded, leaving only the
  // finished workbook.
  EXPECT_FALSE(fs::exists(dir_ / "book.xlsx.~xlsx"));
}

TEST_F(Exports, WorkbookOfTheActiveGraphHasOneSheetAndRpm) {
  add({{1.0f, 10.0f, 5.0f}}, 45000.5);
  add({{2.0f, 20.0f, 6.0f}}, 45001.5);
  params_.activeOnly = true;
  options_.SetFreqUnit(1);
  const std::string file = (dir_ / "one.xlsx").string();
  CTV_ExportXLS e;
  ASSERT_EQ(e.Init(&params_, &pict_), S_OK);
  ASSERT_EQ(e.Export(nullptr, file), S_OK);
  const std::string book = entry(file, "xl/workbook.xml");
  EXPECT_NE(book.find("name=\"Sheet 1\""), std::string::npos);
  EXPECT_EQ(book.find("name=\"Sheet 2\""), std::string::npos);
  auto cells = sheetCells(file, 1);
  EXPECT_EQ(cells["D6"].value, "N, rpm");
  // 5 Hz * 60 = 300 rpm, so the unit changes the values as well as the caption.
  EXPECT_EQ(cells["D7"].value, "300");
  // An unwritable place: the failure and the system's text.
  CTV_ExportXLS f;
  ASSERT_EQ(f.Init(&params_, &pict_), S_OK);
  EXPECT_TRUE(FAILED(f.Export(nullptr, (dir_ / "missing" / "x.xlsx").string())));
  EXPECT_FALSE(f.ErrorText().empty());
}

}  // namespace
