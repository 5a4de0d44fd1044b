// The CSV export: file bytes (quoting, separators and decimal signs of the user's locale), the
// split of long graphs into numbered files with an index running on, numbered names, and a
// failed export that keeps the old files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "export.h"
#include "uioptions.h"
#include "qx/datefmt.h"
#include "qxchart/graph.h"

namespace {

using namespace svo;
using qx::chart::CSimpleDataGraphT;
namespace fs = std::filesystem;

// Information rows and titles from the test, as the signal data would give them.
class TestCSV : public CSV_ExportCSV {
 public:
  bool GetColumnTitles(std::string* i, std::string* x, std::string* y) const override {
    if (!titles) return false;
    *i = "#";
    *x = "t: s";
    *y = "A: mm/s";
    return true;
  }
  bool CollectInfo(const CGraph* g, std::vector<CSV_ExportColumnText>* rows) const override {
    rows->clear();
    if (!info || !g) return false;
    AppendCommentRows("Comment:", rows);
    rows->push_back({"Shop:", shop});
    rows->push_back({"Fhigh (Hz):", "1000", false});
    return true;
  }
  bool titles = true, info = true;
  std::string shop = "S";
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("svo_export_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    qx::setUserDefaultLocale(1033);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    qx::setUserDefaultLocale(0x007F);
  }
  CGraph* Graph(std::vector<float> d, double start = 0.0, double step = 0.5) {
    data_.push_back(std::make_unique<std::vector<float>>(std::move(d)));
    graphs_.push_back(std::make_unique<CSimpleDataGraphT<float, double>>(
        nullptr, nullptr, data_.back()->data(), static_cast<int>(data_.back()->size()), start, step, nullptr));
    return graphs_.back().get();
  }
  std::vector<CGraph*> All() {
    std::vector<CGraph*> v;
    for (auto& g : graphs_) v.push_back(g.get());
    return v;
  }
  fs::path dir_;
  std::vector<std::unique_ptr<std::vector<float>>> data_;
  std::vector<std::unique_ptr<CGraph>> graphs_;
};

TEST_F(ExportTest, FileBytesInBothLocales) {
  struct Case {
    LCID lcid;
    std::string comment, shop;
    bool info, titles;
    std::string expected;
  } cases[] = {
      {1033, "one", "S", true, true,
       "\"Comment:\",\"one\",\r\n\"Shop:\",\"S\",\r\n\"Fhigh (Hz):\",1000,\r\n\r\n\r\n"
       ",,\"#\",\"t: s\",\"A: mm/s\",\r\n,,1,0.000000,0.500000,\r\n,,2,0.500000,-1.250000,\r\n"},
      {1049, "one", "S", true, true,
       "\"Comment:\";\"one\";\r\n\"Shop:\";\"S\";\r\n\"Fhigh (Hz):\";1000;\r\n\r\n\r\n"
       ";;\"#\";\"t: s\";\"A: mm/s\";\r\n;;1;0,000000;0,500000;\r\n;;2;0,500000;-1,250000;\r\n"},
      // Comment split at CR LF, a shop name that would be a formula with quotes and a separator.
      {1049, "a\r\nb", "=1+1;\"x\"", true, true,
       "\"Comment:\";\"a\";\r\n\"\";\"b\";\r\n\"Shop:\";\"'=1+1;\"\"x\"\"\";\r\n\"Fhigh (Hz):\";1000;\r\n\r\n\r\n"
       ";;\"#\";\"t: s\";\"A: mm/s\";\r\n;;1;0,000000;0,500000;\r\n;;2;0,500000;-1,250000;\r\n"},
      {1033, "", "-x", true, true,
       "\"Comment:\",\"\",\r\n\"Shop:\",\"'-x\",\r\n\"Fhigh (Hz):\",1000,\r\n\r\n\r\n"
       ",,\"#\",\"t: s\",\"A: mm/s\",\r\n,,1,0.000000,0.500000,\r\n,,2,0.500000,-1.250000,\r\n"},
      // No information: no rows and no empty lines; no options: no title line, data all the same.
      {1033, "", "S", false, true,
       ",,\"#\",\"t: s\",\"A: mm/s\",\r\n,,1,0.000000,0.500000,\r\n,,2,0.500000,-1.250000,\r\n"},
      {1033, "", "S", false, false, ",,1,0.000000,0.500000,\r\n,,2,0.500000,-1.250000,\r\n"},
  };
  CGraph* g = Graph({0.5f, -1.25f});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ASSERT_TRUE(qx::setUserDefaultLocale(c.lcid));
    CSV_ExportParams params;
    params.comment = c.comment;
    TestCSV e;
    e.shop = c.shop;
    e.info = c.info;
    e.titles = c.titles;
    ASSERT_EQ(e.Init(&params, All(), g), S_OK);
    fs::path file = dir_ / "sig.csv";
    ASSERT_EQ(e.Export(nullptr, file.string()), S_OK);
    EXPECT_EQ(ReadAll(file), c.expected);
  }
  EXPECT_EQ(fs::directory_iterator(dir_)->path().filename(), "sig.csv");  // no temporary file left
}

TEST_F(ExportTest, SplitsRunTheIndexOnAndNumberTheFiles) {
  std::vector<float> d(10);
  for (int i = 0; i < 10; ++i) d[static_cast<size_t>(i)] = static_cast<float>(i);
  CGraph* g = Graph(d, 1.0, 0.25);
  CSV_ExportParams params;
  params.maximumRows = 4;
  params.activeOnly = true;
  EXPECT_TRUE(CSV_ExportCSV::ExceedsRowLimit(&params, All(), g));
  TestCSV e;
  e.info = false;
  e.titles = false;

  params.severalFiles = true;
  ASSERT_EQ(e.Init(&params, All(), g), S_OK);
  EXPECT_EQ(e.Export(nullptr, (dir_ / "sig.csv").string()), S_OK);
  EXPECT_EQ(ReadAll(dir_ / "sig(1).csv"),
            ",,1,1.000000,0.000000,\r\n,,2,1.250000,1.000000,\r\n,,3,1.500000,2.000000,\r\n"
            ",,4,1.750000,3.000000,\r\n");
  EXPECT_EQ(ReadAll(dir_ / "sig(3).csv"), ",,9,3.000000,8.000000,\r\n,,10,3.250000,9.000000,\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "sig(4).csv"));

  params.severalFiles = false;  // one file with every line
  ASSERT_EQ(e.Init(&params, All(), g), S_OK);
  EXPECT_EQ(e.Export(nullptr, (dir_ / "one.csv").string()), S_OK);
  std::string one = ReadAll(dir_ / "one.csv");
  EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 10);
  EXPECT_EQ(e.GetTotalRows(), 10);
}

TEST_F(ExportTest, TwoGraphsGiveNumberedFilesAndProgressInWholePercent) {
  Graph({1, 2, 3});
  CGraph* g2 = Graph({4});
  CSV_ExportParams params;
  TestCSV e;
  e.info = false;
  struct P : CSV_ExportProgress {
    void OnProgress(int p) override { seen.push_back(p); }
    std::vector<int> seen;
  } progress;
  ASSERT_EQ(e.Init(&params, All(), g2), S_OK);
  ASSERT_EQ(e.Export(&progress, (dir_ / "sig.csv").string()), S_OK);
  EXPECT_TRUE(fs::exists(dir_ / "sig(1).csv"));
  EXPECT_EQ(ReadAll(dir_ / "sig(2).csv"), ",,\"#\",\"t: s\",\"A: mm/s\",\r\n,,1,0.000000,4.000000,\r\n");
  EXPECT_EQ(progress.seen, (std::vector<int>{25, 50, 75, 100}));
}

TEST(ExportNames, NumberedNamesChangeOnlyTheFileName) {
  struct Case {
    const char* name;
    int index;
    const char* expected;
  } cases[] = {{"/d/sig.csv", 0, "/d/sig(1).csv"}, {"/d/sig", 1, "/d/sig(2)"}, {"/a.b/sig", 0, "/a.b/sig(1)"},
               {"a.b.csv", 2, "a.b(3).csv"}, {"sig", 0, "sig(1)"}};
  for (const Case& c : cases) EXPECT_EQ(CSV_ExportCSV::MakeNumberedName(c.name, c.index), c.expected) << c.name;
  EXPECT_EQ(CSV_ExportCSV::QuoteText("@a"), "\"'@a\"");
  EXPECT_EQ(CSV_ExportCSV::QuoteText("+"), "\"'+\"");
  EXPECT_EQ(CSV_ExportCSV::QuoteText("a\"b"), "\"a\"\"b\"");
}

TEST_F(ExportTest, MissingArgumentsAndAFailedExportKeepOldFiles) {
  CGraph* g = Graph({1, 2});
  CSV_ExportParams params;
  TestCSV e;
  EXPECT_EQ(e.Init(nullptr, All(), g), E_INVALIDARG);
  EXPECT_EQ(e.Export(nullptr, (dir_ / "x.csv").string()), E_INVALIDARG);
  EXPECT_EQ(e.Init(&params, static_cast<CPict*>(nullptr)), E_INVALIDARG);
  EXPECT_EQ(e.GetTotalRows(), 0);
  ASSERT_EQ(e.Init(&params, All(), g), S_OK);
  EXPECT_EQ(e.Export(nullptr, ""), E_INVALIDARG);

  // Two graphs: the first file is written, the second cannot be (a folder has its name).
  Graph({3});
  { std::ofstream(dir_ / "sig(1).csv", std::ios::binary) << "old"; }
  fs::create_directories(dir_ / "sig(2).csv.part");
  ASSERT_EQ(e.Init(&params, All(), g), S_OK);
  HRESULT hr = e.Export(nullptr, (dir_ / "sig.csv").string());
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(e.GetErrorText().empty());
  EXPECT_EQ(ReadAll(dir_ / "sig(1).csv"), "old");
  EXPECT_FALSE(fs::exists(dir_ / "sig(1).csv.part"));

  // An unwritable folder.
  ASSERT_EQ(e.Init(&params, All(), g), S_OK);
  EXPECT_TRUE(FAILED(e.Export(nullptr, (dir_ / "no" / "sig.csv").string())));
}

TEST_F(ExportTest, CancelEndsAfterTheCurrentFileWithSuccess) {
  Graph({1});
  CGraph* g = Graph({2});
  CSV_ExportParams params;
  TestCSV e;
  ASSERT_EQ(e.Init(&params, All(), g), S_OK);
  e.Cancel();
  EXPECT_EQ(e.Export(nullptr, (dir_ / "sig.csv").string()), S_OK);
  EXPECT_TRUE(fs::exists(dir_ / "sig(1).csv"));
  EXPECT_FALSE(fs::exists(dir_ / "sig(2).csv"));
}

}  // namespace

namespace {

// The column titles from the options: kind of signal, unit, language.
TEST(ExportTitles, FromTheOptions) {
  struct Case {
    LANGID language;
    int type, unit;
    const char* index;
    const char* x;
    const char* y;
  } cases[] = {{1033, 0, 1, "#", "t: s", "A: mm/s"},
               {1033, 1, 2, "#", "F: Hz", "A: m/s2"},
               {1033, 3, 1, "#", "Quefrency(s)", "A: Pk-Pk(dB)"},
               {1049, 3, 1, "\xE2\x84\x96",
                "\xD0\x9A\xD0\xB2\xD0\xB5\xD1\x84\xD1\x80\xD0\xB5\xD0\xBD\xD1\x86\xD0\xB8\xD1\x8F(\xD1\x81)",
                "A: \xD0\xA0\xD0\xB0\xD0\xB7\xD0\xBC\xD0\xB0\xD1\x85(\xD0\x94\xD0\xB1)"}};
  for (const Case& c : cases) {
    CSV_UIOptions options;
    options.SetLanguage(c.language);
    options.SetSystemOfUnits(1);
    options.setSignalType(c.type);
    options.setUnitIndex(c.unit);
    CSV_ExportParams params;
    params.options = &options;
    CSV_ExportCSV e;
    std::string i, x, y;
    EXPECT_FALSE(e.GetColumnTitles(&i, &x, &y));  // no parameters yet
    ASSERT_EQ(e.Init(&params, std::vector<CGraph*>{}, nullptr), S_OK);
    ASSERT_TRUE(e.GetColumnTitles(&i, &x, &y));
    EXPECT_EQ(i, c.index);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

}  // namespace
