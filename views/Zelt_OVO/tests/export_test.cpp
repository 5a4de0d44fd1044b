// The data exports of the orbit view over a loaded control: the CSV bytes in both locales, the
// texts quoted, the split into numbered files, the workbook read back, failed saves keeping the
// old file.
#include "export.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include <filesystem>
#include <fstream>
#include <map>

#include "ovoui.h"
#include "panes.h"
#include "qx/cnumber.h"
#include "qx/commalocale.h"
#include "qx/datefmt.h"
#include "qx/filelimit.h"
#include "qx/testing.h"
#include "qx/zip.h"
#include "uioptions.h"

namespace {

using namespace ovo;
using namespace ovotest;
namespace fs = std::filesystem;
using qx::test::fileBytes;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    out.push_back(text.substr(start, end - start));
  out.push_back(text.substr(start));
  return out;
}

class OrbitExport : public OrbitUi {
 protected:
  void SetUp() override {
    OrbitUi::SetUp();
    qx::setUserDefaultLocale(1033);
    dir_ = fs::temp_directory_path() / ("ovo_export_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    params_.options = &options();
  }
  void TearDown() override {
    qx::setUserDefaultLocale(0x007F);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
    OrbitUi::TearDown();
  }
  void loadSamples(LONG samples) {
    OrbitSpec s;
    s.samples = samples;
    s.lengthX = s.lengthY = samples;
    ASSERT_EQ(load(s), S_OK);
    ASSERT_EQ(wave()->GetWavePict()->GetGraphCount(), 2);
  }
  qx::chart::CPict* pict() { return wave()->GetWavePict(); }

  fs::path dir_;
  COV_ExportParams params_;
};

TEST_F(OrbitExport, CsvBytesInBothLocales) {
  loadSamples(100);
  params_.comment = "first\r\nsecond; \"quoted\"\r\n=SUM(A1)";
  struct Case {
    LCID locale;
    std::string s, point;
  };
  // Under a decimal-comma desktop locale too: with the point the file's locale asks for, the
  // numbers came out with a comma, which is that file's separator.
  const qx::test::CommaLocale comma;
  for (const Case& c : {Case{1033, ",", "."}, Case{1049, ";", ","}}) {
    SCOPED_TRACE(c.locale);
    qx::setUserDefaultLocale(c.locale);
    COV_ExportCSV e;
    ASSERT_EQ(e.Prepare(&params_, pict()), S_OK);
    const fs::path file = dir_ / "pair.csv";
    ASSERT_EQ(e.Save(nullptr, file.string()), S_OK);
    const std::string text = fileBytes(file);
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
    const auto l = lines(text);
    const std::string& s = c.s;
    ASSERT_GT(l.size(), 20u);
    // Three comment lines, the further ones without label; the quote doubled, the formula neutralised.
    EXPECT_EQ(l[0], "\"Comment:\"" + s + "\"first\"" + s);
    EXPECT_EQ(l[1], s + "\"second; \"\"quoted\"\"\"" + s);
    EXPECT_EQ(l[2], s + "\"'=SUM(A1)\"" + s);
    EXPECT_EQ(l[3], "\"Point:\"" + s + "\"P1\"" + s);
    EXPECT_EQ(l[4], "\"X-Point code:\"" + s + "\"12 Rv a\"" + s);
    EXPECT_EQ(l[5], "\"Y-Point code:\"" + s + "\"12 Rh a\"" + s);
    EXPECT_EQ(l[6], "\"Unit:\"" + s + "\"mkm\"" + s);
    EXPECT_EQ(l[7], "\"Signal type:\"" + s + "\"Wave 0-500 Hz\"" + s);
    EXPECT_EQ(l[8], "\"Fhigh (Hz):\"" + s + "500" + s);
    EXPECT_EQ(l[9], "\"Flow (Hz):\"" + s + "0" + s);
    EXPECT_EQ(l[10], "\"Samples:\"" + s + "100" + s);
    // The information ends with the run speeds, then two empty lines and the header.
    size_t h = 0;
    while (h < l.size() && l[h].rfind(s + s + s + "\"t, s\"", 0) != 0) ++h;
    ASSERT_LT(h, l.size());
    EXPECT_EQ(l[h - 1], "");
    EXPECT_EQ(l[h - 2], "");
    // The fan's speed has no value: the text the wave pane shows for it, not the -1 it is kept as.
    EXPECT_EQ(l[h - 3], "\"Fan (Hz):\"" + s + "\"no data\"" + s);
    EXPECT_EQ(l[h - 4], "\"Shaft (Hz):\"" + s + "25" + c.point + "00" + s);
    EXPECT_EQ(l[h], s + s + s + "\"t, s\"" + s + "\"X, mkm\"" + s + "\"Y, mkm\"" + s);
    // Data: 100 - 66 rows.
    const qx::chart::CGraph* gx = pict()->GetGraph(0);
    ASSERT_EQ(gx->GetCount(), 34);
    const auto* fx = dynamic_cast<const qx::chart::CGraphT<float>*>(gx);
    const auto* fy = dynamic_cast<const qx::chart::CGraphT<float>*>(pict()->GetGraph(1));
    char expect[256];
    qx::snprintfC(expect, sizeof expect, "%s%s1%s%f%s%f%s%f%s", s.c_str(), s.c_str(), s.c_str(), gx->GetFirstX(),
                  s.c_str(), double(fx->Data()[0]), s.c_str(), double(fy->Data()[0]), s.c_str());
    std::string first = expect;
    if (c.point == ",") {
      // The decimal point of every number becomes the locale's.
      std::string fixed;
      for (char ch : first) fixed += ch == '.' ? ',' : ch;
      first = fixed;
    }
    EXPECT_EQ(l[h + 1], first);
    EXPECT_EQ(l.size(), h + 1 + 34 + 1);
    EXPECT_EQ(l.back(), "");
    EXPECT_EQ(l[h + 34].substr(0, 2 * s.size() + 2), s + s + "34");
  }
}

TEST_F(OrbitExport, SplitFilesAndNames) {
  loadSamples(100066);
  ASSERT_EQ(pict()->GetGraph(0)->GetCount(), 100000);
  params_.splitFiles = true;
  COV_ExportCSV e;
  ASSERT_EQ(e.Prepare(&params_, pict()), S_OK);
  ASSERT_EQ(e.Save(nullptr, (dir_ / "big.csv").string()), S_OK);
  EXPECT_FALSE(fs::exists(dir_ / "big.csv"));
  const auto a = lines(fileBytes(dir_ / "big(1).csv"));
  const auto b = lines(fileBytes(dir_ / "big(65488).csv"));
  auto rowOf = [](const std::string& line) { return line.substr(2, line.find(',', 2) - 2); };
  EXPECT_EQ(rowOf(a[a.size() - 2]), "65487");
  EXPECT_EQ(rowOf(b[b.size() - 2]), "100000");
  const size_t head = a.size() - 65487 - 1;
  EXPECT_EQ(rowOf(b[head]), "65488");

  EXPECT_EQ(COV_ExportCSV::PartName("/a.b/name", 7), "/a.b/name(7)");
  EXPECT_EQ(COV_ExportCSV::PartName("/a/x.y.csv", 65488), "/a/x.y(65488).csv");
  EXPECT_EQ(COV_ExportCSV::PartName("plain", 1), "plain(1)");
}

TEST_F(OrbitExport, ShortWavesAndBadInput) {
  loadSamples(66);
  COV_ExportCSV e;
  EXPECT_EQ(e.Save(nullptr, (dir_ / "x.csv").string()), E_INVALIDARG);
  EXPECT_EQ(e.Prepare(nullptr, pict()), E_INVALIDARG);
  EXPECT_EQ(e.Prepare(&params_, nullptr), E_INVALIDARG);
  ASSERT_EQ(e.Prepare(&params_, pict()), S_OK);
  EXPECT_EQ(e.Save(nullptr, ""), E_INVALIDARG);
  EXPECT_EQ(e.RowCount(), 0);
  ASSERT_EQ(e.Save(nullptr, (dir_ / "short.csv").string()), S_OK);
  const auto l = lines(fileBytes(dir_ / "short.csv"));
  EXPECT_EQ(l[l.size() - 2].substr(0, 5), ",,,\"t");  // the header is the last line
  // A long point name and an unwritable folder: an error text, no file, the old file intact.
  { std::ofstream(dir_ / "old.csv", std::ios::binary) << "old"; }
  fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::remove);
  if (::access(dir_.c_str(), W_OK) != 0) {  // not as root
    for (COV_ExportBase* x : std::initializer_list<COV_ExportBase*>{new COV_ExportCSV, new COV_ExportXLS}) {
      std::unique_ptr<COV_ExportBase> owned(x);
      ASSERT_EQ(x->Prepare(&params_, pict()), S_OK);
      EXPECT_TRUE(FAILED(x->Save(nullptr, (dir_ / "old.csv").string())));
      EXPECT_FALSE(dynamic_cast<CExportBase*>(x)->ErrorText().empty());
    }
    EXPECT_EQ(fileBytes(dir_ / "old.csv"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
  }
  fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
  COV_ExportCSV f;
  ASSERT_EQ(f.Prepare(&params_, pict()), S_OK);
  EXPECT_TRUE(FAILED(f.Save(nullptr, (dir_ / "missing" / "x.csv").string())));
  EXPECT_FALSE(f.ErrorText().empty());
}

// An export that cannot be written whole (a full disk, here the file may not take its last byte)
// fails and keeps the old file, with no temporary file beside it. (A wave too short for rows: the
// workbook's temporary parts stay below the limit.)
TEST_F(OrbitExport, FullDiskKeepsTheOldFile) {
  loadSamples(66);
  for (COV_ExportBase* x : std::initializer_list<COV_ExportBase*>{new COV_ExportCSV, new COV_ExportXLS}) {
    std::unique_ptr<COV_ExportBase> owned(x);
    ASSERT_EQ(x->Prepare(&params_, pict()), S_OK);
    ASSERT_EQ(x->Save(nullptr, (dir_ / "whole").string()), S_OK);
    const auto size = fs::file_size(dir_ / "whole");
    fs::remove(dir_ / "whole");
    { std::ofstream(dir_ / "old", std::ios::binary) << "old"; }
    HRESULT hr = S_OK;
    {
      qx::test::FileSizeLimit limit(size - 1);
      hr = x->Save(nullptr, (dir_ / "old").string());
    }
    EXPECT_TRUE(FAILED(hr));
    EXPECT_TRUE(fileBytes(dir_ / "old") == "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

// ---- The workbook ----

struct Cell {
  std::string type, value;
  int style = 0;
};
struct Book {
  std::vector<std::string> sheets;
  std::map<std::string, Cell> cells;
  std::map<int, double> widths;
  std::string styles;
};

Book readBook(const fs::path& path) {
  Book b;
  qx::zip::Reader z;
  EXPECT_EQ(z.open(path), S_OK);
  std::map<std::string, qx::zip::Entry> entries;
  qx::zip::Entry e;
  while (z.next(e) == S_OK) entries[e.name] = e;
  auto member = [&](const std::string& name) {
    std::vector<uint8_t> bytes;
    if (entries.count(name)) {
      EXPECT_EQ(z.extractTo(entries[name], bytes), S_OK);
    }
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  };
  auto attr = [](const QXmlStreamReader& x, const char* n) {
    return x.attributes().value(QString::fromLatin1(n)).toString().toStdString();
  };
  b.styles = member("xl/styles.xml").toStdString();
  QXmlStreamReader x(member("xl/workbook.xml"));
  while (!x.atEnd())
    if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("sheet"))
      b.sheets.push_back(attr(x, "name"));
  x.clear();
  x.addData(member("xl/worksheets/sheet1.xml"));
  std::string ref;
  while (!x.atEnd()) {
    if (x.readNext() != QXmlStreamReader::StartElement) continue;
    if (x.name() == QLatin1String("col")) {
      b.widths[std::stoi(attr(x, "min"))] = std::stod(attr(x, "width"));
    } else if (x.name() == QLatin1String("c")) {
      ref = attr(x, "r");
      Cell& c = b.cells[ref];
      c.type = attr(x, "t");
      const std::string s = attr(x, "s");
      c.style = s.empty() ? 0 : std::stoi(s);
    } else if (x.name() == QLatin1String("v") || x.name() == QLatin1String("t")) {
      b.cells[ref].value = x.readElementText().toStdString();
    } else if (x.name() == QLatin1String("f")) {
      b.cells[ref].type = "formula";
    }
  }
  return b;
}

TEST_F(OrbitExport, WorkbookCellsAndParts) {
  loadSamples(166);
  params_.rowsPerPart = 40;
  params_.comment = "=1+1\r\nsecond";
  COV_ExportXLS e;
  ASSERT_EQ(e.Prepare(&params_, pict()), S_OK);
  const fs::path file = dir_ / "book.xlsx";
  { std::ofstream(file, std::ios::binary) << "old"; }
  ASSERT_EQ(e.Save(nullptr, file.string()), S_OK);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  const Book b = readBook(file);
  ASSERT_EQ(b.sheets, std::vector<std::string>{"Sheet 1"});
  const auto pairs = e.InfoPairs();
  const auto P = static_cast<int>(pairs.size());
  // Labels and values are text cells, the formula-like comment among them.
  EXPECT_EQ(b.cells.at("A1").value, "Comment:");
  EXPECT_EQ(b.cells.at("B1").value, "=1+1");
  EXPECT_EQ(b.cells.at("B2").value, "second");
  for (const char* ref : {"A1", "B1", "A3", "B3"}) EXPECT_TRUE(b.cells.at(ref).type == "inlineStr" ||
                                                               b.cells.at(ref).type == "s" ||
                                                               b.cells.at(ref).type == "str") << ref;
  EXPECT_GT(b.cells.at("A1").style, 0);
  EXPECT_EQ(b.cells.at("B1").style, 0);
  EXPECT_NE(b.styles.find("FF0000FF"), std::string::npos);  // blue font
  EXPECT_NE(b.styles.find("FFC0C0C0"), std::string::npos);  // grey interior
  EXPECT_NE(b.styles.find("<b/>"), std::string::npos);
  size_t longest = 0;
  for (const auto& p : pairs) longest = std::max(longest, p.label.size());
  // The workbook stores the width with its padding of under one character.
  EXPECT_NEAR(b.widths.at(1), static_cast<double>(std::max<size_t>(10, longest + 1)) + 0.5, 0.5);
  // Part 0 in C..F, part 1 in H..K, headers at P + 3, numbers from P + 4.
  const std::string hr = std::to_string(P + 3), dr = std::to_string(P + 4);
  EXPECT_EQ(b.cells.at("D" + hr).value, "t, s");
  EXPECT_EQ(b.cells.at("K" + hr).value, "Y, mkm");
  EXPECT_GT(b.cells.at("C" + hr).style, 0);
  EXPECT_EQ(b.cells.at("C" + dr).value, "1");
  EXPECT_EQ(b.cells.at("C" + dr).type, "");
  EXPECT_EQ(b.cells.at("H" + dr).value, "41");
  EXPECT_EQ(b.cells.at("M" + dr).value, "81");
  EXPECT_EQ(b.cells.at("M" + std::to_string(P + 4 + 19)).value, "100");
  EXPECT_EQ(b.cells.count("M" + std::to_string(P + 4 + 20)), 0u);
  EXPECT_EQ(b.cells.at("C" + std::to_string(P + 4 + 39)).value, "40");
  EXPECT_EQ(b.cells.count("C" + std::to_string(P + 4 + 40)), 0u);
  EXPECT_EQ(b.cells.count("R" + hr), 0u);
  EXPECT_EQ(b.cells.count("G" + dr), 0u);
}

}  // namespace
