// The trend data export: the exported range and the argument search, parts and their file names,
// the CSV bytes in two locales, the workbook's sheet XML, a failed save, the dialogs and the
// driver with its worker thread and progress window, on real families.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cmath>
#include <fstream>
#include <chrono>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

#include "controlfixture.h"
#include "dialogs.h"
#include "export.h"
#include "fixture.h"
#include "qx/commalocale.h"
#include "qx/datefmt.h"
#include "qx/filelimit.h"
#include "qx/syserror.h"
#include "qx/ui/filedialog.h"
#include "qx/zip.h"

namespace curveview::test {
namespace {

// Checks the export of trend families from the inside out: which samples a range selects, how the
// readers convert each record format, how rows split into parts, the CSV bytes, the workbook read
// back from its file, the dialogs, and last the whole run started from a live control. The
// builders make small families with arguments such as 0, 1, 2, so expected indices can be worked
// out by hand. Message boxes go to RecordExportBox, which logs them and returns g_boxAnswer, and a
// hook answers the dialogs. These hooks are shared by the process, so the fixtures remove them in
// TearDown.
std::vector<std::pair<QString, QString>> g_boxes;  // caption, text
// What a recorded box returns: 1 goes on, 2 cancels. The fixtures set it back to 1 before each
// test.
int g_boxAnswer = 1;
int RecordExportBox(QWidget*, const QString& caption, const QString& text, UINT) {
  g_boxes.emplace_back(caption, text);
  return g_boxAnswer;
}

// Zeroing the field first matters for tags from tagOf, which already hold a name, and it ends the
// text. The text must have at most N - 1 characters, as its length is not checked here.
template <size_t N>
void setText(char16_t (&field)[N], std::u16string_view text) {
  std::fill(field, field + N, u'\0');
  std::copy(text.begin(), text.end(), field);
}

tTagHeader tagNamed(ULONG id, ULONG unit, std::u16string_view name, std::u16string_view unitName) {
  tTagHeader t = tagOf(id, unit);
  setText(t.fTagName, name);
  setText(t.fUnitName, unitName);
  return t;
}

// A value family (format 1/2) with the argument unit "s" and the family name "Насос".
qx::ComPtr<ITrendSets> valueFamily() {
  auto fam = makeFamily(1, kTrendArgValue);
  qx::ComPtr<IFamilyHeader> h;
  EXPECT_EQ(fam->getHeader(IID_IFamilyHeader, h.put_void()), S_OK);
  setText(h->getDataPtr()->fFamilyName, u"Насос");
  setText(h->getTrendSetsHeaderPtr()->fArgTag.fUnitName, u"s");
  auto units = create<IUnitHeaderArray>(ts::createUnitHeaderArray);
  // The ids the trends below refer to: 1 for the ramp, 3 and 7 for the mixed family.
  for (ULONG id : {1u, 3u, 7u}) {
    tUnitHeader u{};
    u.fUnitID = id;
    u.fUnitMax = 100;
    u.fields = 3;
    units->add(&u);
  }
  EXPECT_EQ(fam->setUnitArray(QX_UUIDOF(IUnitHeaderArray), units.get()), S_OK);
  return fam;
}

// Callers write (argument, value), but the record holds the value first, so the pair is swapped:
// {1, 2.5} is stored as {2.5, 1}.
std::vector<tData1_2> samples(std::initializer_list<std::pair<float, float>> argValue) {
  std::vector<tData1_2> r;
  for (auto [a, v] : argValue) r.push_back({v, a});
  return r;
}

// Units 7, 3, 7 in family order; the unit-3 trend is shorter; the last one holds NaN and infinity.
qx::ComPtr<ITrendSets> mixedFamily() {
  auto fam = valueFamily();
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  fam->AddTrend(IID_ITrend,
                trend12(tagNamed(1, 7, u"=SUM(A1)", u"mm"), samples({{0, 1.5f}, {1, 2.5f}, {2, 3.5f}})).get());
  fam->AddTrend(IID_ITrend, trend12(tagNamed(2, 3, u"a\"b", u"g"), samples({{0, -1}, {1, -2}})).get());
  fam->AddTrend(IID_ITrend, trend12(tagNamed(3, 7, u"C", u"mm"), samples({{0, 0.25f}, {1, nan}, {2, inf}})).get());
  return fam;
}

// One trend with arguments 0, 1, ... n - 1.
qx::ComPtr<ITrendSets> rampFamily(int n) {
  auto fam = valueFamily();
  std::vector<tData1_2> r;
  // The value is ten times the argument, so swapped columns would show: sample 6 reads 6 and 60.
  for (int i = 0; i < n; ++i) r.push_back({static_cast<float>(i) * 10, static_cast<float>(i)});
  fam->AddTrend(IID_ITrend, trend12(tagNamed(1, 1, u"R", u"mm"), r).get());
  return fam;
}

// Binary mode keeps the carriage returns for the byte comparisons. A file that cannot be opened
// reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // library_ is set only when this fixture loads the library itself, so TearDown does not free
    // one that was already in use.
    if (!ResLibrary()) {
      library_ = LoadLibraryW(u"CurveViewRes.dll");
      SetResLibrary(library_);
    }
    ASSERT_TRUE(dir_.isValid());
    SetMessageBoxFn(&RecordExportBox);
    g_boxes.clear();
    g_boxAnswer = 1;
  }
  void TearDown() override {
    SetMessageBoxFn(nullptr);
    qx::setUserDefaultLocale(1049);
    SetControlLangId(1049);
    if (library_) {
      // The pointer is withdrawn before the library goes, so no later text lookup uses a freed
      // handle.
      SetResLibrary(nullptr);
      FreeLibrary(library_);
    }
  }
  std::string path(const char* name) const { return (dir_.path() + u'/' + QLatin1String(name)).toStdString(); }
  std::string utf8(UINT id) { return res(id).toStdString(); }

  HMODULE library_ = nullptr;
  QTemporaryDir dir_;
};

// ---- Range and argument search ----

TEST_F(ExportTest, SelectsExactlyTheSamplesWithinTheRange) {
  auto fam = rampFamily(11);  // arguments 0 .. 10
  // first is the index of the first sample at or above from, end is one past the last at or below
  // to. The range 2.5 to 7.5 takes samples 3 to 7, so 3 and 8, which makes five rows. An empty
  // selection has first equal to end, but its place still depends on the range: 0 before the data,
  // 11 beyond it, 5 between arguments 4 and 5.
  struct Case {
    double from, to;
    uint32_t first, end;
  } cases[] = {
      {2.5, 7.5, 3, 8},    // 3 .. 7
      {2, 7, 2, 8},        // ends on samples
      {5, 10, 5, 11},      // ending on the last argument
      {-5, -1, 0, 0},      // before the first
      {11, 20, 11, 11},    // beyond the last
      {-1, 100, 0, 11},    // around everything
      {4.2, 4.8, 5, 5},    // between two samples
  };
  for (const Case& c : cases) {
    CCurveViewExportCSV e;
    // Mode 3 is the one that uses the limits; mode 1, tried at the end, ignores the same limits
    // and exports all 11 rows.
    ASSERT_EQ(e.Prepare(tExportParams{3, c.from, c.to}, fam.get()), S_OK);
    const CTndDataExportAccessor& a = *e.Accessors()[0];
    EXPECT_EQ(a.firstSample, c.first) << c.from << ".." << c.to;
    EXPECT_EQ(a.endSample, c.end) << c.from << ".." << c.to;
    EXPECT_EQ(e.GetMaxRowCount(), c.end - c.first);
  }
  // Samples that share an argument (two in one second of a time trend) are all in or all out.
  auto repeated = valueFamily();
  // Samples 2, 3 and 4 share the argument 2. A search that stopped at whichever of them it met
  // first, say 3, would lose sample 2 from the start of a range or sample 4 from its end.
  repeated->AddTrend(IID_ITrend, trend12(tagNamed(1, 1, u"R", u"mm"),
                                         samples({{0, 0}, {1, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 5}})).get());
  const Case onRepeats[] = {
      {2, 3, 2, 6},    // the range starts on the repeated argument
      {1, 2, 1, 5},    // and ends on it
      {2, 2, 2, 5},    // is only it
      {1.5, 2.5, 2, 5},
  };
  for (const Case& c : onRepeats) {
    CCurveViewExportCSV e;
    ASSERT_EQ(e.Prepare(tExportParams{3, c.from, c.to}, repeated.get()), S_OK);
    const CTndDataExportAccessor& a = *e.Accessors()[0];
    EXPECT_EQ(a.firstSample, c.first) << c.from << ".." << c.to;
    EXPECT_EQ(a.endSample, c.end) << c.from << ".." << c.to;
  }
  // Other modes export everything.
  CCurveViewExportCSV all;
  ASSERT_EQ(all.Prepare(tExportParams{1, 2.5, 7.5}, fam.get()), S_OK);
  EXPECT_EQ(all.GetMaxRowCount(), 11u);
}

TEST_F(ExportTest, FindArgumentFindsTheLastSampleNotAbove) {
  CCurveViewExportCSV e;
  // The family's temporary pointer is gone after this statement, so the reader used below relies
  // on what the exporter keeps alive.
  ASSERT_EQ(e.Prepare({}, rampFamily(11).get()), S_OK);
  const CITndDataAccessor& r = *e.Accessors()[0]->reader;
  // Between samples the lower one is found, 9.99 giving 9. Outside 0 to 10 the search fails
  // instead of moving to the nearest end, and NaN fails too.
  const struct {
    double x;
    bool found;
    uint32_t index;
  } cases[] = {{0, true, 0},    {10, true, 10},   {9.99, true, 9}, {4.5, true, 4}, {5, true, 5},
               {-0.1, false, 0}, {10.1, false, 0}, {std::nan(""), false, 0}};
  for (const auto& c : cases) {
    // 777 is no index of this family, so a search that claims success without setting the index is
    // noticed.
    uint32_t i = 777;
    EXPECT_EQ(r.FindArgument(c.x, &i), c.found) << c.x;
    if (c.found) {
      EXPECT_EQ(i, c.index) << c.x;
    }
  }
  // A read past the end must fail and leave the output as it was, hence the -1 before and after.
  double v = -1;
  EXPECT_FALSE(r.GetValue(11, &v));
  EXPECT_EQ(v, -1);
  CCurveViewExportCSV empty;
  ASSERT_EQ(empty.Prepare(tExportParams{3, 0, 1}, rampFamily(0).get()), S_OK);
  uint32_t i = 0;
  // With no samples there is nothing at or below any argument, so even 0 is not found.
  EXPECT_FALSE(empty.Accessors()[0]->reader->FindArgument(0, &i));
  EXPECT_EQ(empty.GetMaxRowCount(), 0u);
}

// The readers of the integer formats: values by the tag, time arguments after the base time,
// value arguments by the argument tag; the FILETIME format in whole seconds.
TEST_F(ExportTest, ReadersConvertEveryFormat) {
  // 2020-01-02 03:04:05.6 as FILETIME; OLE date 43832 + (3*3600 + 4*60 + 5) / 86400 for whole seconds.
  const uint64_t t = (uint64_t{43832} + 109205) * 864000000000ull + (3 * 3600 + 4 * 60 + 5) * 10000000ull + 6000000;
  // The 6000000 ticks (0.6 s) in t are left out here on purpose: a reader that kept or rounded the
  // fraction would miss this value.
  const double day = 43832 + (3 * 3600 + 4 * 60 + 5) / 86400.0;
  {
    auto fam = makeFamily(1, kTrendArgTime);
    fam->AddTrend(IID_ITrend, trend11(tagOf(1), {{2.5f, fileTimeOf(t)}}).get());
    CCurveViewExportCSV e;
    ASSERT_EQ(e.Prepare({}, fam.get()), S_OK);
    double a = 0, v = 0;
    ASSERT_TRUE(e.Accessors()[0]->reader->GetArgument(0, &a));
    EXPECT_DOUBLE_EQ(a, day);
    ASSERT_TRUE(e.Accessors()[0]->reader->GetValue(0, &v));
    EXPECT_EQ(v, 2.5);
  }
  {
    // The base time is t without its 0.6 s, so it falls on a whole second and the result needs no
    // rounding.
    auto fam = makeFamily(2, kTrendArgTime, fileTimeOf(t - 6000000));
    tTagHeader tag = tagOf(1);
    tag.fIntMin = 1000, tag.fIntMax = 2000, tag.fFloatMin = -5, tag.fFloatMax = 5;  // 1500 -> 0
    // The raw value is scaled linearly by the tag: 1500 lies halfway between 1000 and 2000 and
    // becomes 0, halfway between -5 and 5, while 2000 becomes 5.
    fam->AddTrend(IID_ITrend, trend2(tag, {{1500, 8640000}, {2000, 0}}).get());
    CCurveViewExportCSV e;
    ASSERT_EQ(e.Prepare({}, fam.get()), S_OK);
    const CITndDataAccessor& r = *e.Accessors()[0]->reader;
    double a = 0, v = 0;
    r.GetArgument(0, &a), r.GetValue(0, &v);
    EXPECT_NEAR(a, day + 1, 1e-9);  // one day of hundredths
    EXPECT_DOUBLE_EQ(v, 0);
    r.GetValue(1, &v);
    EXPECT_DOUBLE_EQ(v, 5);
  }
  {
    // In this format the arguments are stored once for the whole family and the trends hold values
    // only, so a reader has to pair the two arrays by index.
    auto fam = makeFamily(3, kTrendArgValue);
    qx::ComPtr<IFamilyHeader> h;
    fam->getHeader(IID_IFamilyHeader, h.put_void());
    tTagHeader& arg = h->getTrendSetsHeaderPtr()->fArgTag;
    // The argument tag maps 0..100 to 0..1000, so the raw argument 2 is read as 20.
    arg.fIntMin = 0, arg.fIntMax = 100, arg.fFloatMin = 0, arg.fFloatMax = 1000;  // x10
    auto args = create<IArg3_Array>(ts::createArg3Array);
    for (ULONG k : {1u, 2u}) {
      tArg3 r{k, 1};
      args->add(&r);
    }
    ASSERT_EQ(fam->setArg3Tag(IID_IArg3_Array, args.get()), S_OK);
    // Three values but two arguments: the value without argument is left out.
    fam->AddTrend(IID_ITrend, trend3(tagOf(1), {{0, 1}, {65535, 1}, {7, 1}}).get());
    CCurveViewExportCSV e;
    ASSERT_EQ(e.Prepare({}, fam.get()), S_OK);
    const CITndDataAccessor& r = *e.Accessors()[0]->reader;
    EXPECT_EQ(r.GetCount(), 2u);
    double a = 0, v = 0;
    r.GetArgument(1, &a), r.GetValue(1, &v);
    EXPECT_DOUBLE_EQ(a, 20);
    // The second raw value is 65535, the top of the integer range in tagOf, and so becomes the top
    // of its float range, 100.
    EXPECT_DOUBLE_EQ(v, 100);
  }
}

// ---- Parts ----

TEST_F(ExportTest, PartsAndTheirFileNames) {
  // The count is rounded up and is at least 1, so an export without rows still makes one file;
  // 65001 rows at 65000 a part need two. Zero rows a part means no splitting.
  const struct {
    uint32_t rows, perPart, parts;
  } counts[] = {{0, 65000, 1},      {1, 65000, 1},      {65000, 65000, 1}, {65001, 65000, 2},
                {130000, 65000, 2}, {130001, 65000, 3}, {200000, 0, 1}};
  for (const auto& c : counts) EXPECT_EQ(CCurveViewExportBase::PartCount(c.rows, c.perPart), c.parts) << c.rows;
  // The number goes before the extension of the last path component, so the dot in the folder a.b
  // does not count. A name that starts with its only dot has no extension and gets the number at
  // the end. Part 0 keeps the name as given.
  const struct {
    const char *name, *part1, *part2;
  } names[] = {{"/x/a.b/out.csv", "/x/a.b/out1.csv", "/x/a.b/out2.csv"},
               {"/x/a.b/out", "/x/a.b/out1", "/x/a.b/out2"},
               {"data.CSV", "data1.CSV", "data2.CSV"},
               {"/x/.csv", "/x/.csv1", "/x/.csv2"}};
  for (const auto& n : names) {
    EXPECT_EQ(CCurveViewExportBase::PartFileName(n.name, 0), n.name);
    EXPECT_EQ(CCurveViewExportBase::PartFileName(n.name, 1), n.part1);
    EXPECT_EQ(CCurveViewExportBase::PartFileName(n.name, 2), n.part2);
  }
}

// ---- CSV ----

TEST_F(ExportTest, CsvBytesInBothLocales) {
  auto fam = mixedFamily();
  CCurveViewExportCSV e;
  ASSERT_EQ(e.Prepare({}, fam.get()), S_OK);
  ASSERT_EQ(e.Accessors().size(), 3u);
  // The accessors are sorted by unit id and trends of one unit keep their family order, so tag 1
  // stays ahead of tag 3.
  EXPECT_EQ(e.Accessors()[0]->Tag().fTagID, 2u);  // 7, 3, 7 -> 3, 7, 7
  EXPECT_EQ(e.Accessors()[1]->Tag().fTagID, 1u);
  EXPECT_EQ(e.Accessors()[2]->Tag().fTagID, 3u);
  // Builds the expected lines above the data for the separator s. The first six labels each have a
  // line for their value below them, and only the first of these, the family name, is filled here.
  const auto header = [this](const std::string& s) {
    const std::string q = "\"";
    std::string h;
    for (UINT id : {1157u, 1158u, 1159u, 1160u, 1161u, 1162u})
      h += q + utf8(id) + q + "\r\n" + (id == 1157 ? "\"Насос\"" : "") + "\r\n";
    h += q + utf8(1163) + q + "\r\n\"s\"\r\n" + q + utf8(1165) + q + "\r\n" + q + utf8(1167) + ": 3\"\r\n\r\n";
    // Each trend takes two columns, argument and value, with its name over the first, and an empty
    // column parts the unit groups. That gives three separators after the unit-3 trend but two
    // between those of unit 7. A quote inside a name is doubled, and a name starting with "=" gets
    // an apostrophe in front, so that a spreadsheet reads it as text.
    h += "\"a\"\"b\"" + s + s + s + "\"'=SUM(A1)\"" + s + s + "\"C\"" + s + s + "\r\n";
    h += "\"s\"" + s + "\"g\"" + s + s + "\"s\"" + s + "\"mm\"" + s + "\"s\"" + s + "\"mm\"" + s + "\r\n";
    return h;
  };
  {
    // This locale has a decimal comma, so the fields are parted by semicolons; the second block
    // repeats the export with a decimal point and commas.
    ASSERT_TRUE(qx::setUserDefaultLocale(1049));
    const std::string file = path("ru.csv");
    ASSERT_EQ(e.Export(nullptr, file, kExportRowsPerPart), S_OK);
    // The unit-3 trend has two samples, so in the third row its two fields and the gap column are
    // empty, which gives the three leading separators. NaN and infinity are written as words.
    EXPECT_EQ(readFile(file), header(";") +
                                  "0,000000;-1,000000;;0,000000;1,500000;0,000000;0,250000;\r\n"
                                  "1,000000;-2,000000;;1,000000;2,500000;1,000000;nan;\r\n"
                                  ";;;2,000000;3,500000;2,000000;inf;\r\n");
  }
  {
    ASSERT_TRUE(qx::setUserDefaultLocale(1033));
    const std::string file = path("en.csv");
    ASSERT_EQ(e.Export(nullptr, file, 0), S_OK);
    EXPECT_EQ(readFile(file), header(",") +
                                  "0.000000,-1.000000,,0.000000,1.500000,0.000000,0.250000,\r\n"
                                  "1.000000,-2.000000,,1.000000,2.500000,1.000000,nan,\r\n"
                                  ",,,2.000000,3.500000,2.000000,inf,\r\n");
  }
}

// Parts: each full but the last, the row counter running on; no file with the header only.
TEST_F(ExportTest, CsvPartsSplitTheRows) {
  CCurveViewExportCSV e;
  ASSERT_EQ(e.Prepare({}, rampFamily(7).get()), S_OK);
  const std::string file = path("p.csv");
  // Seven rows at three a file go to p.csv, p1.csv and p2.csv as 3, 3 and 1.
  ASSERT_EQ(e.Export(nullptr, file, 3), S_OK);
  const auto dataLines = [](const std::string& text) {
    std::vector<std::string> lines;
    // Looks for the units row in either locale's form, as the data begin right after it. Both
    // forms are 11 characters long with their line end, which is the step used below.
    size_t at = text.find("\"s\",\"mm\",\r\n");
    if (at == std::string::npos) at = text.find("\"s\";\"mm\";\r\n");
    std::istringstream in(text.substr(at + 11));
    // getline cuts at the line feed only, so the carriage return stays at the end of each line, as
    // in the row expected below.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  };
  const auto one = dataLines(readFile(file)), two = dataLines(readFile(path("p1.csv"))),
             three = dataLines(readFile(path("p2.csv")));
  ASSERT_EQ(one.size(), 3u);
  ASSERT_EQ(two.size(), 3u);
  ASSERT_EQ(three.size(), 1u);
  // The argument 6 shows that the row counter runs on across the files instead of starting again
  // in each.
  EXPECT_EQ(three[0], "6,000000;60,000000;\r");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path("p3.csv"))));
  // A family without samples: one file with the header lines.
  CCurveViewExportCSV none;
  ASSERT_EQ(none.Prepare({}, rampFamily(0).get()), S_OK);
  ASSERT_EQ(none.Export(nullptr, path("n.csv"), kExportRowsPerPart), S_OK);
  EXPECT_TRUE(dataLines(readFile(path("n.csv"))).empty());
}

TEST_F(ExportTest, UnwritableFolderGivesTheSystemError) {
  CCurveViewExportCSV e;
  ASSERT_EQ(e.Prepare({}, rampFamily(3).get()), S_OK);
  // Folders cannot be created under /proc, whatever rights the test runs with, so the error is the
  // same everywhere.
  const HRESULT hr = e.Export(nullptr, "/proc/no-such-folder/x.csv", 0);
  EXPECT_EQ(hr, qx::hresultFromErrno(ENOENT));
  EXPECT_EQ(e.Export(nullptr, "", 0), E_INVALIDARG);
  EXPECT_EQ(e.Prepare({}, nullptr), E_INVALIDARG);
  CCurveViewExportExcel x;
  ASSERT_EQ(x.Prepare({}, rampFamily(3).get()), S_OK);
  EXPECT_EQ(x.Export(nullptr, "/proc/no-such-folder/x.xlsx", 0), qx::hresultFromErrno(ENOENT));
  EXPECT_EQ(ExportErrorText(CURVEVIEW_E_NOWORKBOOK), res(1168));
  // A code the system knows gives its message; an unknown one falls back to its eight hex digits.
  EXPECT_FALSE(ExportErrorText(hr).startsWith(QStringLiteral("0x")));
  EXPECT_EQ(ExportErrorText(static_cast<HRESULT>(0x8123ABCDu)), QStringLiteral("0x8123ABCD"));
  ShowExportError(nullptr, CURVEVIEW_E_NOWORKBOOK);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].first, res(1112));
}

// ---- The workbook ----

struct Book {
  // The contents of a saved workbook as read back from the file, with names[i] belonging to
  // sheets[i].
  std::vector<std::string> names;
  struct Sheet {
    std::map<std::string, std::pair<std::string, std::string>> cells;  // ref -> type, value
    std::map<std::string, int> styles;
    // Keyed by the first column of the range, counted from 1, so key 3 is column C.
    std::map<int, double> widths;
    std::map<int, std::string> widthTexts;  // as the file holds them
    std::vector<std::string> merges;
  };
  std::vector<Sheet> sheets;
  std::string styles;
};

// A missing entry gives empty bytes. The XML reader then finds no elements, and the test fails on
// its own checks.
QByteArray member(const qx::zip::Reader& z, const std::map<std::string, qx::zip::Entry>& entries,
                  const std::string& name) {
  auto it = entries.find(name);
  if (it == entries.end()) return {};
  std::vector<uint8_t> bytes;
  EXPECT_EQ(z.extractTo(it->second, bytes), S_OK);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Lists the zip entries by name, takes the sheet names from workbook.xml and expects the n-th
// sheet in sheet<n>.xml. It does not follow the relationship files, so it suits workbooks numbered
// in order, not any xlsx file.
Book readBook(const std::string& file) {
  Book b;
  qx::zip::Reader z;
  EXPECT_EQ(z.open(file), S_OK);
  std::map<std::string, qx::zip::Entry> entries;
  qx::zip::Entry e;
  while (z.next(e) == S_OK) entries[e.name] = e;
  b.styles = member(z, entries, "xl/styles.xml").toStdString();
  auto attr = [](const QXmlStreamReader& x, const char* n) {
    return x.attributes().value(QString::fromLatin1(n)).toString().toStdString();
  };
  QXmlStreamReader x(member(z, entries, "xl/workbook.xml"));
  while (!x.atEnd())
    if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("sheet"))
      b.names.push_back(attr(x, "name"));
  for (size_t i = 0; i < b.names.size(); ++i) {
    Book::Sheet& s = b.sheets.emplace_back();
    QXmlStreamReader y(member(z, entries, "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"));
    std::string ref;
    while (!y.atEnd()) {
      if (y.readNext() != QXmlStreamReader::StartElement) continue;
      if (y.name() == QLatin1String("col")) {
        s.widths[std::stoi(attr(y, "min"))] = std::stod(attr(y, "width"));
        s.widthTexts[std::stoi(attr(y, "min"))] = attr(y, "width");
      } else if (y.name() == QLatin1String("c")) {
        // The text of a cell comes in a child element that follows, so the reference is kept until
        // a "v" or "t" is met. Strings are expected inside the cell; a shared string would show
        // here as its index.
        ref = attr(y, "r");
        s.cells[ref].first = attr(y, "t");
        const std::string st = attr(y, "s");
        // A cell without a style attribute has the default style, 0.
        s.styles[ref] = st.empty() ? 0 : std::stoi(st);
      } else if (y.name() == QLatin1String("v") || y.name() == QLatin1String("t")) {
        s.cells[ref].second = y.readElementText().toStdString();
      } else if (y.name() == QLatin1String("mergeCell")) {
        s.merges.push_back(attr(y, "ref"));
      }
    }
  }
  return b;
}

TEST_F(ExportTest, WorkbookLayout) {
  CCurveViewExportExcel e;
  ASSERT_EQ(e.Prepare({}, mixedFamily().get()), S_OK);
  const std::string file = path("book.xlsx");
  ASSERT_EQ(e.Export(nullptr, file, kExportRowsPerPart), S_OK);
  const Book b = readBook(file);
  ASSERT_EQ(b.names, std::vector<std::string>{"Sheet 1"});
  const Book::Sheet& s = b.sheets[0];
  EXPECT_EQ(s.merges, (std::vector<std::string>{"A1:B1", "A3:B3", "A5:B5", "A7:B7", "A9:B9", "A11:B11", "A13:B13",
                                                 "A15:B15"}));
  // Labels stand on the odd rows 1 to 15 with their values below them, and row 16 holds the trend
  // count. The names are in row 18, the units in row 19, and the samples start in row 20, so
  // sample k is in row 20 + k.
  EXPECT_EQ(s.cells.at("A1").second, utf8(1157));
  EXPECT_EQ(s.cells.at("A15").second, utf8(1165));
  EXPECT_EQ(s.cells.at("A2").second, "Насос");
  EXPECT_EQ(s.cells.at("A14").second, "s");
  EXPECT_EQ(s.cells.at("A16").second, utf8(1167) + ": 3");
  // Columns: unit 3 in A:B, a gap in C, the unit-7 pairs in D:E and F:G.
  EXPECT_EQ(s.cells.at("A18").second, "a\"b");
  EXPECT_EQ(s.cells.at("D18").second, "=SUM(A1)");
  EXPECT_NE(s.cells.at("D18").first, "");  // a string cell, never a formula
  EXPECT_EQ(s.cells.at("F18").second, "C");
  EXPECT_EQ(s.cells.at("B19").second, "g");
  EXPECT_EQ(s.cells.at("E19").second, "mm");
  // The labels of the header block and the trend names share one style, and it is not the default.
  EXPECT_EQ(s.styles.at("A1"), s.styles.at("A18"));
  EXPECT_NE(s.styles.at("A1"), 0);
  EXPECT_EQ(s.cells.at("A20").second, "0");
  EXPECT_EQ(s.cells.at("B21").second, "-2");
  EXPECT_EQ(s.cells.count("A22"), 0u);  // past the shorter trend's end
  EXPECT_EQ(s.cells.at("G20").second, "0.25");
  // Accepts both a cell that is left out and one without a value, as a spreadsheet shows the two
  // alike.
  EXPECT_EQ(s.cells.count("G21") ? s.cells.at("G21").second : "", "");  // NaN: an empty cell
  EXPECT_EQ(s.cells.count("G22") ? s.cells.at("G22").second : "", "");
  EXPECT_EQ(s.cells.at("F22").second, "2");
  // Rounding down ignores a fractional margin added to the width in characters.
  EXPECT_EQ(std::floor(s.widths.at(3)), 1);   // the gap
  EXPECT_EQ(std::floor(s.widths.at(1)), 10);  // the minimum
  // The label style: bold blue on grey in a box.
  EXPECT_NE(b.styles.find("FF0000FF"), std::string::npos);
  EXPECT_NE(b.styles.find("FFC0C0C0"), std::string::npos);
  EXPECT_NE(b.styles.find("<b/>"), std::string::npos);
  EXPECT_NE(b.styles.find("thin"), std::string::npos);
}

// A desktop with a decimal comma writes the same workbook: the values and the column widths
// keep their point.
TEST_F(ExportTest, WorkbookNumbersKeepTheirPointUnderADecimalCommaLocale) {
  // The locale must stay in force through the save, as that is where the numbers are turned into
  // text.
  const qx::test::CommaLocale comma;
  if (!comma.active()) GTEST_LOG_(INFO) << "no decimal-comma locale here: the C locale alone is checked";
  CCurveViewExportExcel e;
  ASSERT_EQ(e.Prepare({}, mixedFamily().get()), S_OK);
  const std::string file = path("comma.xlsx");
  ASSERT_EQ(e.Export(nullptr, file, kExportRowsPerPart), S_OK);
  const Book b = readBook(file);
  ASSERT_EQ(b.sheets.size(), 1u);
  const Book::Sheet& s = b.sheets[0];
  EXPECT_EQ(s.cells.at("G20").second, "0.25");
  EXPECT_EQ(s.cells.at("E20").second, "1.5");
  // A cell without a type holds a number. Typed cells are passed over, because a text may rightly
  // contain a comma.
  for (const auto& [ref, cell] : s.cells)
    if (cell.first.empty()) {
      EXPECT_EQ(cell.second.find(','), std::string::npos) << ref << " " << cell.second;
    }
  // The raw texts are checked rather than the parsed widths, because std::stod follows the C
  // locale and may accept a comma as the decimal sign.
  ASSERT_FALSE(s.widthTexts.empty());
  for (const auto& [column, width] : s.widthTexts) EXPECT_EQ(width.find(','), std::string::npos) << column << " " << width;
}

// Time arguments as date serials in the language's date format; the rows split over sheets.
TEST_F(ExportTest, WorkbookDatesAndSheets) {
  const uint64_t t = (uint64_t{43832} + 109205) * 864000000000ull;  // 2020-01-02 00:00
  auto fam = makeFamily(1, kTrendArgTime);
  std::vector<tData1_1> r;
  // The samples are one hour apart, 36000000000 ticks, so they run from 0:00 to 6:00 on that day.
  for (uint64_t k = 0; k < 7; ++k) r.push_back({static_cast<float>(k % 10), fileTimeOf(t + k * 36000000000ull)});
  tTagHeader long_ = tagNamed(1, 1, u"A rather long trend name", u"mm");
  fam->AddTrend(IID_ITrend, trend11(long_, r).get());
  for (LANGID lang : {1049, 1033}) {
    SetControlLangId(lang);
    CCurveViewExportExcel e;
    ASSERT_EQ(e.Prepare({}, fam.get()), S_OK);
    const std::string file = path("dates.xlsx");
    // For a workbook the parts are sheets of one file. Seven rows at three a sheet make three
    // sheets whose first samples lie 0, 3 and 6 hours after midnight.
    ASSERT_EQ(e.Export(nullptr, file, 3), S_OK);
    const Book b = readBook(file);
    ASSERT_EQ(b.names, (std::vector<std::string>{"Sheet 1", "Sheet 2", "Sheet 3"}));
    EXPECT_EQ(b.sheets[0].cells.at("A20").second, "43832");
    EXPECT_NEAR(std::stod(b.sheets[0].cells.at("A21").second), 43832 + 1.0 / 24, 1e-9);
    // Three rows fill rows 20 to 22, so row 23 must be missing.
    EXPECT_EQ(b.sheets[0].cells.count("A23"), 0u);
    EXPECT_EQ(b.sheets[0].cells.count("A22"), 1u);
    EXPECT_NEAR(std::stod(b.sheets[1].cells.at("A20").second), 43832 + 3.0 / 24, 1e-9);
    EXPECT_NEAR(std::stod(b.sheets[2].cells.at("A20").second), 43832 + 6.0 / 24, 1e-9);
    EXPECT_EQ(b.sheets[2].cells.count("A21"), 0u);
    EXPECT_EQ(b.sheets[2].cells.at("A1").second, utf8(1157));  // every sheet has its header block
    EXPECT_NE(b.sheets[0].styles.at("A20"), 0);
    // Only the display format follows the control's language; the serial numbers checked above are
    // the same in both passes.
    const std::string format = lang == 1049 ? "dd.mm.yy h:mm" : "mm/dd/yy h:mm AM/PM";
    EXPECT_NE(b.styles.find("formatCode=\"" + format + "\""), std::string::npos) << b.styles;
    EXPECT_EQ(std::floor(b.sheets[0].widths.at(1)), 24);  // the name's length
  }
}

// A save that fails keeps the workbook or CSV file that was there; no temporary file stays.
TEST_F(ExportTest, FailedSaveKeepsTheOldFile) {
  CCurveViewExportExcel book;
  CCurveViewExportCSV csv;
  struct Case {
    const char* name;
    CCurveViewExportBase* exporter;
  } cases[] = {{"old.xlsx", &book}, {"old.csv", &csv}};
  for (const auto& c : cases) {
    const std::string file = path(c.name);
    { std::ofstream(file, std::ios::binary) << "old"; }
    // 2000 rows need far more than the 2000 bytes allowed below, so the save fails while writing
    // and not when opening the file.
    ASSERT_EQ(c.exporter->Prepare({}, rampFamily(2000).get()), S_OK);
    HRESULT hr = S_OK;
    {
      // The braces end the limit before the folder is checked and the second save runs.
      qx::test::FileSizeLimit limit(2000);
      hr = c.exporter->Export(nullptr, file, 0);
    }
    EXPECT_LT(hr, 0) << c.name;
    EXPECT_EQ(readFile(file), "old") << c.name;
    // Hidden files are listed too, as a temporary file may start with a dot. The list must hold
    // just this one name, so each pass removes its file at the end.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QString::fromUtf8(c.name)});
    // Then a save that works replaces it.
    ASSERT_EQ(c.exporter->Export(nullptr, file, 0), S_OK) << c.name;
    // Passing the earlier limit shows that the complete file took the place of the old one.
    EXPECT_GT(readFile(file).size(), 2000u) << c.name;
    if (c.exporter == &book) {
      EXPECT_EQ(readBook(file).names.size(), 1u);
    }
    QFile::remove(QString::fromStdString(file));
  }
}

// ---- The dialogs ----

TEST_F(ExportTest, ExportDialogEnablingAndCompletion) {
  TFormExport d;
  // Kind 1 is CSV and kind 0 the workbook. Without a range to offer, the choice of the selected
  // range is disabled and everything is exported.
  d.Prepare(1, false, QString());
  d.ApplyTexts(1049);
  EXPECT_FALSE(d.ExportSelected->isEnabled());
  EXPECT_TRUE(d.ExportAll->isChecked());
  EXPECT_FALSE(d.ExportBtn->isEnabled());
  EXPECT_EQ(d.windowTitle(), res(1403));
  d.FileNameEdit->setText(QStringLiteral("x"));
  // The export button follows the file name: it works while there is one and is disabled again
  // once the field is cleared.
  EXPECT_TRUE(d.ExportBtn->isEnabled());
  d.FileNameEdit->clear();
  EXPECT_FALSE(d.ExportBtn->isEnabled());
  qx::ui::FileDialogOptions seen;
  // Stands in for the system's file dialog and keeps the options it was opened with, so the filter
  // and the suffix can be checked.
  qx::ui::setFileDialogAutoAnswer([&](const qx::ui::FileDialogOptions& o) {
    seen = o;
    return std::optional<std::u16string>(u"/tmp/chosen.csv");
  });
  d.SelectFile();
  qx::ui::setFileDialogAutoAnswer(nullptr);
  EXPECT_EQ(QString::fromStdU16String(seen.filter), res(1408) + QStringLiteral(" (*.csv)|*.csv"));
  EXPECT_EQ(seen.defaultSuffix, u"csv");
  EXPECT_TRUE(d.ExportBtn->isEnabled());
  EXPECT_EQ(d.FileNameEdit->text(), QStringLiteral("/tmp/chosen.csv"));
  d.ExportBtn->click();
  EXPECT_EQ(d.result(), 1);
  EXPECT_EQ(d.selectedRange, 0);

  const struct {
    // The extension is compared without regard to case, another one is kept and the right one
    // added, and a dot in a folder name does not count. With size 10, "abc" is completed to 7
    // characters, "abcde" would reach 9 and stays as it is, and a longer name is cut to 9.
    int kind;
    const char* name;
    int size;
    const char* completed;
  } names[] = {{0, "a.XLSX", 260, "a.XLSX"},     {0, "a.xls", 260, "a.xls.xlsx"},
               {0, "a", 260, "a.xlsx"},          {0, "/x/a.b/out", 260, "/x/a.b/out.xlsx"},
               {1, "b.CSV", 260, "b.CSV"},       {1, "abc", 10, "abc.csv"},
               {1, "abcde", 10, "abcde"},        {1, "abcdefghijkl", 10, "abcdefghi"}};
  for (const auto& n : names) {
    TFormExport f;
    f.kind = n.kind;
    f.fileName = QString::fromLatin1(n.name);
    EXPECT_EQ(f.CompletedFileName(n.size), QString::fromLatin1(n.completed)) << n.name;
  }

  TFormExport withRange;
  withRange.Prepare(0, true, QStringLiteral("1 - 2 s"));
  // When a range is offered it is chosen from the start, and its field only displays it.
  EXPECT_TRUE(withRange.ExportSelected->isChecked());
  EXPECT_EQ(withRange.ExportRangeEdit->text(), QStringLiteral("1 - 2 s"));
  EXPECT_FALSE(withRange.ExportRangeEdit->isEnabled());
  withRange.FileNameEdit->setText(QStringLiteral("y"));
  withRange.ExportBtn->click();
  EXPECT_EQ(withRange.selectedRange, 1);

  TExportCSVForm split;
  split.SetFileCount(2);
  split.ApplyTexts(1049);
  // The text holds a %d that the number of files replaces.
  EXPECT_EQ(split.CSVMultiFiles->text(), res(1413).replace(QStringLiteral("%d"), QStringLiteral("2")));
  EXPECT_EQ(split.windowTitle(), res(1409));
  split.CSVMultiFiles->setChecked(true);
  split.buttonOK->click();
  // Choosing several files gives 0 here, the opposite of what the check box itself says.
  EXPECT_EQ(split.singleFile, 0);
}

TEST_F(ExportTest, RangeTexts) {
  ASSERT_TRUE(qx::setUserDefaultLocale(1033));  // "/" is the locale's date separator
  // Numbers have five decimals. In the dates below the day comes before the month even in this
  // locale, and an empty unit still leaves the space before it.
  EXPECT_EQ(ExportRangeText(false, 2.5, 7.25, QStringLiteral("s")), QStringLiteral("2.50000 - 7.25000 s"));
  EXPECT_EQ(ExportRangeText(true, 43832.5, 43833, QString()),
            QStringLiteral("02/01/2020 12:00:00 - 03/01/2020 00:00:00 "));
}

TEST_F(ExportTest, CenterWindowOnWorkArea) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget window;
  window.resize(200, 100);
  CenterWindowOnWorkArea(&window, nullptr);
  EXPECT_EQ(window.frameGeometry().center(), area.center()) << area.width() << "x" << area.height();
  QWidget reference;
  reference.setGeometry(area.left() + 10, area.top() + 20, 400, 300);
  CenterWindowOnWorkArea(&window, &reference);
  // The window is centred on the reference: (400 - 200) / 2 and (300 - 100) / 2 add 100 each to
  // its offsets of 10 and 20.
  EXPECT_EQ(window.pos(), QPoint(area.left() + 110, area.top() + 120));
  EXPECT_EQ(window.size(), QSize(200, 100));
  // Sticking out: moved back inside, left and top first.
  reference.setGeometry(area.right() - 20, area.bottom() - 20, 40, 40);
  CenterWindowOnWorkArea(&window, &reference);
  EXPECT_EQ(window.frameGeometry().bottomRight(), area.bottomRight());
  reference.setGeometry(area.left() - 300, area.top() - 300, 40, 40);
  CenterWindowOnWorkArea(&window, &reference);
  EXPECT_EQ(window.pos(), area.topLeft());
  QWidget huge;
  huge.resize(area.width() + 100, area.height() + 100);
  CenterWindowOnWorkArea(&huge, nullptr);
  // A window larger than the area ends flush with the right and bottom edges, so its left and top
  // stick out by 100. QRect's right() is left + width - 1, hence the + 1.
  EXPECT_EQ(huge.pos(), QPoint(area.right() + 1 - huge.width(), area.bottom() + 1 - huge.height()));
}

// ---- The driver in the control ----

class ExportControl : public CurveViewControl {
 protected:
  // The servers are registered before the control is created. The form is then shown, sized and
  // given its pending events, so load() has a laid-out window to render into.
  void SetUp() override {
    curvetest::RegisterServers();
    CurveViewControl::SetUp();
    activate();
    form_ = impl_->Form();
    host_->show();
    form_->resize(800, 600);
    QApplication::processEvents();
    ASSERT_TRUE(dir_.isValid());
    SetMessageBoxFn(&RecordExportBox);
    g_boxes.clear();
    g_boxAnswer = 1;
  }
  void TearDown() override {
    SetMessageBoxFn(nullptr);
    // The dialog hook captures this fixture, so it must be gone before the fixture is.
    SetDialogExecFn(nullptr);
    CurveViewControl::TearDown();
  }
  // Rendering at once brings the picture to its drawn state, without which the export entries do
  // nothing.
  void load(ITrendSets* fam) {
    ASSERT_EQ(control_.query<ITrendsFamily>()->loadFamily(fam), S_OK);
    impl_->Picture()->InvalidateOwner();
    form_->GraphBox()->Render();
  }
  // The export dialog answered with a file name (empty: cancelled), the split dialog with a choice.
  void answer(const QString& name, bool range = false, int split = 1, bool several = false) {
    // Called in place of running a dialog and serves both forms. The arguments are captured by
    // copy, because the hook runs after answer() has returned. Its result is the dialog's: 1 for
    // OK, 2 for cancel.
    SetDialogExecFn([=, this](QDialog* d) {
      if (auto* f = dynamic_cast<TFormExport*>(d)) {
        offered_ = f->ExportSelected->isEnabled();
        rangeText_ = f->ExportRangeEdit->text();
        if (name.isEmpty()) return 2;
        f->FileNameEdit->setText(name);
        // An offered range is already chosen when the dialog opens, so exporting everything has to
        // be asked for here.
        if (!range) f->ExportAll->setChecked(true);
        f->ExportBtn->click();
        return f->result();
      }
      if (auto* s = dynamic_cast<TExportCSVForm*>(d)) {
        splitText_ = s->CSVMultiFiles->text();
        (several ? s->CSVMultiFiles : s->CSVSingleFile)->setChecked(true);
        if (split == 1) s->buttonOK->click();
        return split;
      }
      return 2;
    });
  }
  QString file(const char* name) const { return dir_.path() + u'/' + QLatin1String(name); }

  TCurveViewX* form_ = nullptr;
  QTemporaryDir dir_;
  bool offered_ = false;
  QString rangeText_, splitText_;
};

TEST_F(ExportControl, CsvEntryWritesThroughTheWorker) {
  load(rampFamily(11).get());
  answer(file("a"));
  // The name was given as "a", so finding a.csv shows that the extension was added on the way.
  form_->Item("itSaveCSV")->trigger();
  EXPECT_TRUE(QFile::exists(file("a.csv")));
  EXPECT_EQ(LastExportProgress(), 100);
  EXPECT_EQ(ExportProgressWindow(), nullptr);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], std::make_pair(res(1405), res(1421)));
  EXPECT_FALSE(offered_);  // the axis is automatic

  // The argument axis in user mode: the range offered and exported.
  TgrAxe* x = impl_->Picture()->ArgumentAxis();
  // The range alone does not make the axis a user one; the mode set next does, and then the dialog
  // offers the range.
  x->SetViewRange(2.5, 7.5);
  x->SetMode(1);
  answer(file("r.csv"), true);
  CCurveViewExportCSV e;
  EXPECT_EQ(RunTrendExport(*form_, 1, &e), S_OK);
  EXPECT_TRUE(offered_);
  // The dialog shows the axis's effective limits, which need not be the ones asked for above.
  EXPECT_EQ(rangeText_, ExportRangeText(false, x->effectiveMin, x->effectiveMax, QStringLiteral("s")));
  // Arguments 3 to 7 lie within 2.5 to 7.5.
  EXPECT_EQ(e.GetMaxRowCount(), 5u);

  // Cancel.
  answer(QString());
  CCurveViewExportCSV c;
  // A cancelled export returns 1, which is S_FALSE and so a success code; a caller has to compare
  // for it, as FAILED() does not see it.
  EXPECT_EQ(RunTrendExport(*form_, 1, &c), 1);
}

// An exporter that asks the interface thread for the progress window while it runs: the answer
// comes only when that thread keeps handling its events (and painting) during the export.
class ProbeExport final : public CCurveViewExportBase {
 public:
  HRESULT Export(CICurveViewCallback* callback, const std::string&, uint16_t) override {
    // Shared with the queued call, which may still run after the wait below has given up and this
    // function has returned.
    auto seen = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = seen->get_future();
    // Queued on the application object, the call runs in the interface thread once that thread
    // handles its events.
    QMetaObject::invokeMethod(
        qApp,
        [seen] {
          QWidget* w = ExportProgressWindow();
          seen->set_value(w && w->isVisible() && w->isModal());
        },
        Qt::QueuedConnection);
    // If the interface thread were blocked waiting for the worker, both would stand still; the
    // limit turns that into a failed test after ten seconds.
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return E_FAIL;
    windowShown = answer.get();
    // 42 instead of 100 shows that the last percentage is the one reported here and not a fixed
    // final value.
    callback->SetProgress(42);
    return S_OK;
  }
  bool windowShown = false;
};

TEST_F(ExportControl, InterfaceThreadRunsWhileTheWorkerWrites) {
  load(rampFamily(11).get());
  answer(file("probe.csv"));
  ProbeExport e;
  EXPECT_EQ(RunTrendExport(*form_, 1, &e), S_OK);
  EXPECT_TRUE(e.windowShown);
  EXPECT_EQ(LastExportProgress(), 42);  // the worker's last percentage, shown before the window went
  EXPECT_EQ(ExportProgressWindow(), nullptr);
}

TEST_F(ExportControl, SplitQuestionsAndCancels) {
  // One row more than 65000, so the export has to ask and makes two files.
  load(rampFamily(65001).get());
  answer(file("big.csv"), false, 1, true);
  CCurveViewExportCSV e;
  EXPECT_EQ(RunTrendExport(*form_, 1, &e), S_OK);
  EXPECT_EQ(splitText_, res(1413).replace(QStringLiteral("%d"), QStringLiteral("2")));
  EXPECT_TRUE(QFile::exists(file("big.csv")));
  EXPECT_TRUE(QFile::exists(file("big1.csv")));
  EXPECT_FALSE(QFile::exists(file("big2.csv")));
  // This time the file dialog is confirmed and the split question cancelled. big.csv is still
  // there from the first run, so the result code is what tells.
  answer(file("big.csv"), false, 2);
  CCurveViewExportCSV c;
  EXPECT_EQ(RunTrendExport(*form_, 1, &c), 1);
  // The workbook's question: cancelled.
  answer(file("big.xlsx"));
  // A workbook asks with a message box instead of the split dialog, so the cancel comes from
  // g_boxAnswer.
  g_boxAnswer = 2;
  g_boxes.clear();
  CCurveViewExportExcel x;
  EXPECT_EQ(RunTrendExport(*form_, 0, &x), 1);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], std::make_pair(res(1417), res(1416)));
  EXPECT_FALSE(QFile::exists(file("big.xlsx")));
}

TEST_F(ExportControl, SpreadsheetEntryNeedsADrawnPicture) {
  answer(file("w"));
  form_->Item("itSaveExcel")->trigger();  // no family
  auto fam = rampFamily(3);
  impl_->SetFamily(fam.get());
  ASSERT_EQ(impl_->Picture()->LoadFamily(fam.get(), nullptr), S_OK);  // loaded, not drawn
  form_->Item("itSaveExcel")->trigger();
  // Both attempts above would have used this name, so one check covers the missing family and the
  // picture that is loaded but not drawn.
  EXPECT_FALSE(QFile::exists(file("w.xlsx")));
  load(fam.get());
  // The same export through the control's interface instead of the menu entry.
  ASSERT_EQ(control_.query<ITndSave>()->saveToExcel(), S_OK);
  EXPECT_TRUE(QFile::exists(file("w.xlsx")));
  // An unwritable folder: the error box.
  answer(QStringLiteral("/proc/no-such-folder/x"));
  g_boxes.clear();
  form_->Item("itSaveCSV")->trigger();
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].first, res(1112));
  // The system error from the writing thread reaches the user as the text ExportErrorText makes of
  // it.
  EXPECT_EQ(g_boxes[0].second, ExportErrorText(qx::hresultFromErrno(ENOENT)));
}

}  // namespace
}  // namespace curveview::test
