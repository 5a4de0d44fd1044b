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
#include "qx/commalocale.h"
#include "qx/datefmt.h"
#include "qx/filelimit.h"
#include "qx/testing.h"
#include <QXmlStreamReader>
#include <map>

#include "qx/zip.h"
#include "qxchart/graph.h"
#include "svodata.h"

namespace {

using namespace svo;
using qx::chart::CSimpleDataGraphT;
namespace fs = std::filesystem;
using qx::test::fileBytes;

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
       "\"Comment:\";\"a\";\r\n;\"b\";\r\n\"Shop:\";\"'=1+1;\"\"x\"\"\";\r\n\"Fhigh (Hz):\";1000;\r\n\r\n\r\n"
       ";;\"#\";\"t: s\";\"A: mm/s\";\r\n;;1;0,000000;0,500000;\r\n;;2;0,500000;-1,250000;\r\n"},
      {1033, "", "-x", true, true,
       "\"Comment:\",,\r\n\"Shop:\",\"'-x\",\r\n\"Fhigh (Hz):\",1000,\r\n\r\n\r\n"
       ",,\"#\",\"t: s\",\"A: mm/s\",\r\n,,1,0.000000,0.500000,\r\n,,2,0.500000,-1.250000,\r\n"},
      // No information: no rows and no empty lines; no options: no title line, data all the same.
      {1033, "", "S", false, true,
       ",,\"#\",\"t: s\",\"A: mm/s\",\r\n,,1,0.000000,0.500000,\r\n,,2,0.500000,-1.250000,\r\n"},
      {1033, "", "S", false, false, ",,1,0.000000,0.500000,\r\n,,2,0.500000,-1.250000,\r\n"},
  };
  CGraph* g = Graph({0.5f, -1.25f});
  // Under a decimal-comma desktop locale too: with the point the file's locale asks for, the
  // numbers came out with a comma, which is that file's separator.
  const qx::test::CommaLocale comma;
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
    EXPECT_EQ(fileBytes(file), c.expected);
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
  EXPECT_EQ(fileBytes(dir_ / "sig(1).csv"),
            ",,1,1.000000,0.000000,\r\n,,2,1.250000,1.000000,\r\n,,3,1.500000,2.000000,\r\n"
            ",,4,1.750000,3.000000,\r\n");
  EXPECT_EQ(fileBytes(dir_ / "sig(3).csv"), ",,9,3.000000,8.000000,\r\n,,10,3.250000,9.000000,\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "sig(4).csv"));

  // All graphs of a picture of one: the names are numbered whichever graph is active (none gave
  // sig.csv, then sig(2).csv).
  params.activeOnly = false;
  for (CGraph* active : {g, static_cast<CGraph*>(nullptr)}) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(e.Init(&params, All(), active), S_OK);
    EXPECT_EQ(e.Export(nullptr, (dir_ / "sig.csv").string()), S_OK);
    for (const char* name : {"sig(1).csv", "sig(2).csv", "sig(3).csv"}) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
  }
  params.activeOnly = true;

  params.severalFiles = false;  // one file with every line
  ASSERT_EQ(e.Init(&params, All(), g), S_OK);
  EXPECT_EQ(e.Export(nullptr, (dir_ / "one.csv").string()), S_OK);
  std::string one = fileBytes(dir_ / "one.csv");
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
  EXPECT_EQ(fileBytes(dir_ / "sig(2).csv"), ",,\"#\",\"t: s\",\"A: mm/s\",\r\n,,1,0.000000,4.000000,\r\n");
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

  // Two graphs: every file is written but the second cannot take its name (a folder holds it).
  // The failure is answered and no file of the set is left: the old first file is back, and a
  // file of the name the temporary files once had is not touched.
  Graph({3});
  { std::ofstream(dir_ / "sig(1).csv", std::ios::binary) << "old"; }
  { std::ofstream(dir_ / "sig(1).csv.part", std::ios::binary) << "mine"; }
  fs::create_directories(dir_ / "sig(2).csv" / "inside");
  ASSERT_EQ(e.Init(&params, All(), g), S_OK);
  EXPECT_TRUE(FAILED(e.Export(nullptr, (dir_ / "sig.csv").string())));
  EXPECT_FALSE(e.GetErrorText().empty());
  EXPECT_EQ(fileBytes(dir_ / "sig(1).csv"), "old");
  EXPECT_EQ(fileBytes(dir_ / "sig(1).csv.part"), "mine");
  EXPECT_TRUE(fs::is_directory(dir_ / "sig(2).csv" / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);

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

namespace {

using namespace svo;
using qx::chart::CSimpleDataGraphT;
using svotest::HostTree;
namespace fs = std::filesystem;

const std::vector<ElementRunSpeed> kExportSpeeds = {{100, u"Shaft"}, {101, u"Fan"}};

std::string FileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The information rows over real signal data objects and the built mathematics library.
class ExportInfo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    classes_ = new svotest::DictionaryClasses;
    math_ = new svotest::ForwardedMath;
  }
  static void TearDownTestSuite() {
    delete math_;
    delete classes_;
  }
  void SetUp() override {
    math_->reset();
    dir_ = fs::temp_directory_path() / ("svo_info_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    tree_ = std::make_unique<HostTree>();
    options_.SetSystemOfUnits(1);
  }
  void TearDown() override {
    graphs_.clear();
    signals_.clear();
    arrays_.clear();
    tree_.reset();
    fs::remove_all(dir_);
    qx::setUserDefaultLocale(0x007F);
  }
  // A wave of 1024 samples (2..1000 Hz, a 100 Hz sine) with exponential averaging of 8.
  CSV_DOSignal* Wave() {
    qx::ComPtr<ISvo_Wave> w = tree_->addWave(1, 101, 1024, 1000.0f, 2.0f, 100.0, NewArray());
    qx::ComPtr<IZeltDict_WaveProp2> ws;
    EXPECT_EQ(w->get_settings(ws.put()), S_OK);
    qx::ComPtr<IZeltDict_Averaging> a;
    EXPECT_EQ(ws->get_Averaging(a.put()), S_OK);
    if (a) {
      a->put_AverageCount(8);
      svotest::setEnum<IEN_AVERAGE_TYPE>([&](IEN_AVERAGE_TYPE** p) { return a->get_AverageType(p); }, 2);
    }
    auto o = std::make_unique<CSV_DOWave>();
    EXPECT_EQ(o->Init(w.get(), tree_->machine.get(), &kExportSpeeds, tree_->elementDescription().get(),
                      tree_->pointSettings().get(), 0),
              S_OK);
    o->setWaveAttr(&options_.WaveAttr());
    o->setSpectrumParams(&fourier_);
    EXPECT_TRUE(o->ApplySpectrumParameters());
    signals_.push_back(std::move(o));
    return signals_.back().get();
  }
  // A measured spectrum of 400 lines (2.5..1000 Hz) with run speeds of 1500 and 3000 rpm.
  CSV_DOSignal* Spectrum() {
    qx::ComPtr<ISvo_Spectrum> sp = tree_->addSpectrum(2, 102, 400, 1000.0f, 2.5f, NewArray());
    qx::ComPtr<ISvo_Signal> s;
    EXPECT_EQ(sp->QueryInterface(IID_ISvo_Signal, s.put_void()), S_OK);
    HostTree::addRunSpeed(s.get(), 100, 25.0f);  // the host's run speeds are in Hz
    HostTree::addRunSpeed(s.get(), 101, 50.0f);
    auto o = std::make_unique<CSV_DOSpectrum>();
    EXPECT_EQ(o->Init(sp.get(), tree_->machine.get(), &kExportSpeeds, tree_->elementDescription().get(),
                      tree_->pointSettings().get(), 0),
              S_OK);
    signals_.push_back(std::move(o));
    return signals_.back().get();
  }
  // A channel of its own for each signal (a channel holds one kind of signal).
  ISvo_SignalArray* NewArray() {
    arrays_.push_back(qx::ComPtr<ISvo_SignalArray>::attach(CSvo_SignalArray::create()));
    return arrays_.back().get();
  }
  // The graph the pane would show of the signal's record for the options' type and unit.
  CGraph* GraphOf(CSV_DOSignal* s, const GUID& id = GUID{}) {
    const DataRecord* r = nullptr;
    const int type = options_.signalType(), unit = options_.unitIndex();
    const bool ok = type == 3 ? s->GetCepstrum(unit, &r) : s->GetData(type == 0 ? 1 : 0, unit, &r, id);
    EXPECT_TRUE(ok && r && r->data);
    if (!ok || !r || !r->data) return nullptr;
    graphs_.push_back(std::make_unique<CSimpleDataGraphT<float, double>>(nullptr, nullptr, r->data->Ary(), r->count,
                                                                         r->x0, r->dx, nullptr));
    graphs_.back()->SetDataObject(s);
    graphs_.back()->SetWaveId(id);
    return graphs_.back().get();
  }
  std::vector<CSV_ExportColumnText> Rows(CGraph* g, const char* comment = "") {
    params_.options = &options_;
    params_.comment = comment;
    CSV_ExportCSV e;
    EXPECT_EQ(e.Init(&params_, std::vector<CGraph*>{g}, g), S_OK);
    std::vector<CSV_ExportColumnText> rows;
    EXPECT_TRUE(e.CollectInfo(g, &rows));
    return rows;
  }
  static std::string Value(const std::vector<CSV_ExportColumnText>& rows, const std::string& label) {
    for (const auto& r : rows)
      if (r.label == label) return r.value;
    return "<none>";
  }

  static svotest::DictionaryClasses* classes_;
  static svotest::ForwardedMath* math_;
  fs::path dir_;
  std::unique_ptr<HostTree> tree_;
  std::vector<qx::ComPtr<ISvo_SignalArray>> arrays_;
  std::vector<std::unique_ptr<CSV_DOSignal>> signals_;
  std::vector<std::unique_ptr<CGraph>> graphs_;
  CSV_UIOptions options_;
  CSV_ExportParams params_;
  qx::chart::FourierParams fourier_;  // lines chosen by the library
};
svotest::DictionaryClasses* ExportInfo::classes_ = nullptr;
svotest::ForwardedMath* ExportInfo::math_ = nullptr;

// A waveform with a one-line comment: 15 rows, two empty lines, the titles on line 18 and the
// data from line 19, in both languages.
TEST_F(ExportInfo, WaveFileBytesInBothLanguages) {
  struct Case {
    LANGID language;
    std::string head;
  } cases[] = {
      {1033,
       "\"Comment:\",\"one\",\r\n\"Shop:\",\"Shop 3\",\r\n\"Machine:\",\"M1\",\r\n\"Point:\",\"P1\",\r\n"
       "\"Point code\",\"7 H a\",\r\n\"Unit:\",\"m/s2\",\r\n\"Signal type:\",\"Wave 2-1000 Hz\",\r\n"
       "\"Fhigh (Hz):\",1000,\r\n\"Flow (Hz):\",2,\r\n\"Samples:\",1024,\r\n\"Acquisition duration (s):\",0.40,\r\n"
       "\"Averaging type:\",\"Exponential\",\r\n\"Averaging count:\",8,\r\n"
       "\"Acquisition date/time:\",09.12.25 12:00,\r\n\"RMS:\", 0.707,\r\n\r\n\r\n"
       ",,\"#\",\"t: s\",\"A: m/s2\",\r\n,,1,0.000000,"},
      {1049,
       "\"\xD0\x9A\xD0\xBE\xD0\xBC\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD0\xB0\xD1\x80\xD0\xB8\xD0\xB9:\";\"one\";\r\n"
       "\"\xD0\xA6\xD0\xB5\xD1\x85:\";\"Shop 3\";\r\n"
       "\"\xD0\x90\xD0\xB3\xD1\x80\xD0\xB5\xD0\xB3\xD0\xB0\xD1\x82:\";\"M1\";\r\n"
       "\"\xD0\xA2\xD0\xBE\xD1\x87\xD0\xBA\xD0\xB0:\";\"P1\";\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    options_.SetLanguage(c.language);
    options_.setSignalType(0);
    options_.setUnitIndex(2);
    ASSERT_TRUE(qx::setUserDefaultLocale(c.language));
    CGraph* g = GraphOf(Wave());
    ASSERT_TRUE(g);
    params_.options = &options_;
    params_.comment = "one";
    CSV_ExportCSV e;
    ASSERT_EQ(e.Init(&params_, std::vector<CGraph*>{g}, g), S_OK);
    const fs::path file = dir_ / "wave.csv";
    ASSERT_EQ(e.Export(nullptr, file.string()), S_OK);
    const std::string text = FileText(file);
    EXPECT_EQ(text.substr(0, c.head.size()), c.head);
    // Line 18 is the title line, line 19 the first data line.
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(text.substr(at, end - at));
    ASSERT_GE(lines.size(), 19u);
    EXPECT_EQ(lines[15], "");
    EXPECT_EQ(lines[16], "");
    const std::string title = c.language == 1033 ? ",,\"#\"," : ";;\"\xE2\x84\x96\";";
    const std::string data = c.language == 1033 ? ",,1,0.000000," : ";;1;0,000000;";
    EXPECT_EQ(lines[17].substr(0, title.size()), title);
    EXPECT_EQ(lines[18].substr(0, data.size()), data);
    EXPECT_EQ(lines[19].substr(0, data.size()), c.language == 1033 ? ",,2,0.000391," : ";;2;0,000391;");
    if (c.language == 1049) {
      EXPECT_EQ(lines[10], "\"\xD0\x92\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F \xD1\x81\xD0\xB1\xD0\xBE\xD1\x80\xD0\xB0 "
                           "(\xD1\x81):\";0,40;");
      EXPECT_EQ(lines[14], "\"\xD0\xA1\xD0\x9A\xD0\x97:\"; 0,707;");
    }
  }
}

// The rows that depend on the kind of signal: spectra with their run speeds, the cepstrum's count,
// a band-pass filtered wave, and the value "-" for a failed RMS and for no averaging.
TEST_F(ExportInfo, RowsByKindOfSignal) {
  options_.SetLanguage(1033);
  qx::setUserDefaultLocale(1033);

  options_.setSignalType(1);
  options_.setUnitIndex(1);
  std::vector<CSV_ExportColumnText> rows = Rows(GraphOf(Spectrum()));
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows[6].value, "Spectrum 2-1000 Hz");
  EXPECT_EQ(Value(rows, "Lines:"), "400");
  EXPECT_EQ(Value(rows, "Samples:"), "<none>");
  EXPECT_EQ(Value(rows, "Acquisition date/time:"), "10.12.25 00:00");
  EXPECT_EQ(rows[14].label, "Shaft (Hz)");
  EXPECT_EQ(rows[14].value, "25.00");
  EXPECT_EQ(rows[15].label, "Fan (Hz)");
  EXPECT_EQ(rows[15].value, "50.00");
  EXPECT_FALSE(rows[15].valueIsText);

  // A cepstrum of the wave: its count as samples, the wave's averaging, 3 significant digits.
  options_.setSignalType(3);
  options_.setUnitIndex(2);
  CSV_DOSignal* wave = Wave();
  CGraph* cepstrum = GraphOf(wave);
  rows = Rows(cepstrum);
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_EQ(rows[6].value, "Cepstrum 2-1000 Hz");
  EXPECT_EQ(Value(rows, "Samples:"), std::to_string(cepstrum->GetCount()));
  EXPECT_EQ(Value(rows, "Averaging type:"), "Exponential");
  EXPECT_NE(Value(rows, "RMS:"), "-");

  // A band-pass filtered wave shows the filter's band; a failed RMS gives "-".
  options_.setSignalType(0);
  const GUID filter{0x1234, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  qx::chart::ItemDef def;
  def.guid = filter;
  def.shown = true;
  def.low = 10;
  def.high = 200;
  options_.WaveAttr().Filters().push_back(def);
  ASSERT_TRUE(wave->SyncFilters());
  math_->force("CalculateWaveRMS", E_INVALIDARG);
  rows = Rows(GraphOf(wave, filter));
  EXPECT_EQ(rows[6].value, "BPF 10-200 Hz");
  EXPECT_EQ(Value(rows, "Fhigh (Hz):"), "200");
  EXPECT_EQ(Value(rows, "Flow (Hz):"), "10");
  EXPECT_EQ(Value(rows, "RMS:"), "-");

  // A graph without data object or without options: no information.
  graphs_.push_back(std::make_unique<CSimpleDataGraphT<float, double>>(nullptr, nullptr, nullptr, 0, 0.0, 1.0,
                                                                       nullptr));
  CSV_ExportCSV e;
  params_.options = &options_;
  ASSERT_EQ(e.Init(&params_, std::vector<CGraph*>{graphs_.back().get()}, nullptr), S_OK);
  std::vector<CSV_ExportColumnText> none{{"x", "y"}};
  EXPECT_FALSE(e.CollectInfo(graphs_.back().get(), &none));
  EXPECT_TRUE(none.empty());
  params_.options = nullptr;
  EXPECT_FALSE(e.CollectInfo(cepstrum, &none));
}

}  // namespace

namespace {

using namespace svo;
namespace fs = std::filesystem;

// A workbook read back: sheet names, and per sheet the cells by reference ("B10") with their
// text (the number's text or the string), whether it is a string and its style index, and the
// column widths.
struct BookCell {
  std::string value;
  bool text = false;
  int style = 0;
};
struct ReadBook {
  std::vector<std::string> names;
  std::vector<std::map<std::string, BookCell>> sheets;
  std::vector<std::map<int, double>> widths;
  std::string styles;
  std::string at(size_t sheet, const std::string& ref) const {
    auto c = sheets.at(sheet).find(ref);
    return c == sheets.at(sheet).end() ? "<none>" : c->second.value;
  }
};

QByteArray BookMember(const qx::zip::Reader& z, const std::map<std::string, qx::zip::Entry>& entries,
                      const std::string& name) {
  auto it = entries.find(name);
  if (it == entries.end()) return {};
  std::vector<uint8_t> bytes;
  EXPECT_EQ(z.extractTo(it->second, bytes), S_OK);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

std::string BookAttr(const QXmlStreamReader& x, const char* name) {
  return x.attributes().value(QString::fromLatin1(name)).toString().toStdString();
}

ReadBook ReadWorkbook(const fs::path& path) {
  ReadBook b;
  qx::zip::Reader z;
  EXPECT_EQ(z.open(path), S_OK);
  std::map<std::string, qx::zip::Entry> entries;
  qx::zip::Entry e;
  while (z.next(e) == S_OK) entries[e.name] = e;
  b.styles = BookMember(z, entries, "xl/styles.xml").toStdString();
  QXmlStreamReader x(BookMember(z, entries, "xl/workbook.xml"));
  while (!x.atEnd())
    if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("sheet"))
      b.names.push_back(BookAttr(x, "name"));
  for (size_t i = 0; i < b.names.size(); ++i) {
    auto& cells = b.sheets.emplace_back();
    auto& widths = b.widths.emplace_back();
    x.clear();
    x.addData(BookMember(z, entries, "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"));
    std::string ref;
    while (!x.atEnd()) {
      if (x.readNext() != QXmlStreamReader::StartElement) continue;
      if (x.name() == QLatin1String("col")) {
        widths[std::stoi(BookAttr(x, "min"))] = std::stod(BookAttr(x, "width"));
      } else if (x.name() == QLatin1String("c")) {
        ref = BookAttr(x, "r");
        BookCell& c = cells[ref];
        c.text = BookAttr(x, "t") == "inlineStr" || BookAttr(x, "t") == "str";
        const std::string st = BookAttr(x, "s");
        c.style = st.empty() ? 0 : std::stoi(st);
      } else if (x.name() == QLatin1String("v") || x.name() == QLatin1String("t")) {
        cells[ref].value = x.readElementText().toStdString();
      }
    }
  }
  return b;
}

class WorkbookExport : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("svo_xlsx_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    qx::setUserDefaultLocale(1033);
    options_.SetLanguage(1033);
    options_.SetSystemOfUnits(1);
    options_.setSignalType(0);
    options_.setUnitIndex(1);
    params_.options = &options_;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    qx::setUserDefaultLocale(0x007F);
  }
  CGraph* Graph(std::vector<float> d, double start = 0.0, double step = 0.5) {
    data_.push_back(std::make_unique<std::vector<float>>(std::move(d)));
    graphs_.push_back(std::make_unique<qx::chart::CSimpleDataGraphT<float, double>>(
        nullptr, nullptr, data_.back()->data(), static_cast<int>(data_.back()->size()), start, step, nullptr));
    return graphs_.back().get();
  }
  std::vector<CGraph*> All() {
    std::vector<CGraph*> v;
    for (auto& g : graphs_) v.push_back(g.get());
    return v;
  }
  fs::path dir_;
  CSV_UIOptions options_;
  CSV_ExportParams params_;
  std::vector<std::unique_ptr<std::vector<float>>> data_;
  std::vector<std::unique_ptr<CGraph>> graphs_;
};

// Information rows from a stand-in, as the CSV tests use them.
class InfoXLS : public CSV_ExportXLS {
 public:
  bool CollectInfo(const CGraph* g, std::vector<CSV_ExportColumnText>* rows) const override {
    rows->clear();
    if (!g || g->GetCount() == 3) return false;  // the graph of three samples has no data object
    AppendCommentRows("Comment:", rows);
    rows->push_back({"Shop:", "=1+1 a rather long shop name"});
    rows->push_back({"Fhigh (Hz):", "1000", false});
    return true;
  }
};

TEST_F(WorkbookExport, InformationTitlesAndBlocks) {
  std::vector<float> d(10);
  for (int i = 0; i < 10; ++i) d[static_cast<size_t>(i)] = static_cast<float>(i) / 4;
  CGraph* g = Graph(d, 1.0, 0.25);
  params_.maximumRows = 4;
  params_.comment = "a\r\nb";
  InfoXLS e;
  ASSERT_EQ(e.Init(&params_, All(), g), S_OK);
  const fs::path file = dir_ / "book.xlsx";
  ASSERT_EQ(e.Export(nullptr, file.string()), S_OK);
  EXPECT_FALSE(fs::exists(dir_ / "book.xlsx.part"));
  const ReadBook b = ReadWorkbook(file);
  ASSERT_EQ(b.names, std::vector<std::string>{"Sheet 1"});
  // Four rows of information, labels styled, values as text cells (a formula stays text).
  EXPECT_EQ(b.at(0, "A1"), "Comment:");
  EXPECT_EQ(b.at(0, "B1"), "a");
  EXPECT_EQ(b.at(0, "A2"), "");
  EXPECT_EQ(b.at(0, "B2"), "b");
  EXPECT_EQ(b.at(0, "B3"), "=1+1 a rather long shop name");
  EXPECT_TRUE(b.sheets[0].at("B3").text);
  EXPECT_EQ(b.at(0, "B4"), "1000");
  EXPECT_TRUE(b.sheets[0].at("B4").text);
  EXPECT_NE(b.sheets[0].at("A1").style, 0);
  EXPECT_EQ(b.sheets[0].at("B1").style, 0);
  // The file keeps each width with the cell padding of 0.71.
  EXPECT_NEAR(b.widths[0].at(1), 12.71, 0.01);  // "Fhigh (Hz):" + 1
  EXPECT_NEAR(b.widths[0].at(2), 29.71, 0.01);  // the shop name + 1
  EXPECT_NE(b.styles.find("FF0000FF"), std::string::npos);           // blue font
  EXPECT_NE(b.styles.find("FFC0C0C0"), std::string::npos);           // grey interior
  EXPECT_NE(b.styles.find("<b/>"), std::string::npos);               // bold
  EXPECT_NE(b.styles.find("<left style=\"thin\">"), std::string::npos);  // boxed
  // r = 6: titles in row 7 over each block, data from row 8; blocks C-E, G-I, K-M.
  for (const char* ref : {"C7", "G7", "K7"}) EXPECT_EQ(b.at(0, ref), "#") << ref;
  EXPECT_EQ(b.at(0, "D7"), "t: s");
  EXPECT_EQ(b.at(0, "E7"), "A: mm/s");
  EXPECT_NE(b.sheets[0].at("C7").style, 0);
  struct Cell {
    const char* ref;
    double value;
  } cells[] = {{"C8", 1},  {"D8", 1.0},   {"E8", 0.0},  {"C11", 4},  {"G8", 5},  {"H8", 2.0},
               {"I8", 1.0}, {"G11", 8},   {"K8", 9},    {"L9", 3.25}, {"M9", 2.25}};
  for (const Cell& c : cells) {
    ASSERT_NE(b.at(0, c.ref), "<none>") << c.ref;
    EXPECT_FALSE(b.sheets[0].at(c.ref).text) << c.ref;
    EXPECT_DOUBLE_EQ(std::stod(b.at(0, c.ref)), c.value) << c.ref;
  }
  EXPECT_EQ(b.at(0, "C12"), "<none>");
  EXPECT_EQ(b.at(0, "K10"), "<none>");
  EXPECT_EQ(b.at(0, "O8"), "<none>");
}

TEST_F(WorkbookExport, SheetsPerGraphWithoutInformationOrSamples) {
  Graph({7, 8, 9});  // no information: titles in row 1, data from row 2
  Graph({});         // no samples: the information alone
  CGraph* third = Graph({1, 2});
  InfoXLS e;
  struct P : CSV_ExportProgress {
    void OnProgress(int p) override { seen.push_back(p); }
    std::vector<int> seen;
  } progress;
  ASSERT_EQ(e.Init(&params_, All(), third), S_OK);
  ASSERT_EQ(e.Export(&progress, (dir_ / "three.xlsx").string()), S_OK);
  ReadBook b = ReadWorkbook(dir_ / "three.xlsx");
  EXPECT_EQ(b.names, (std::vector<std::string>{"Sheet 1", "Sheet 2", "Sheet 3"}));
  EXPECT_EQ(b.at(0, "A1"), "<none>");
  EXPECT_EQ(b.at(0, "C1"), "#");
  EXPECT_EQ(b.at(0, "E4"), "9");
  EXPECT_EQ(b.at(1, "A1"), "Comment:");
  EXPECT_EQ(b.at(1, "C5"), "<none>");  // no titles without a block
  EXPECT_EQ(b.at(2, "C6"), "#");  // three rows of information
  EXPECT_EQ(b.at(2, "C7"), "1");
  EXPECT_EQ(progress.seen, (std::vector<int>{60, 100}));

  params_.activeOnly = true;
  ASSERT_EQ(e.Init(&params_, All(), third), S_OK);
  ASSERT_EQ(e.Export(nullptr, (dir_ / "one.xlsx").string()), S_OK);
  b = ReadWorkbook(dir_ / "one.xlsx");
  EXPECT_EQ(b.names, std::vector<std::string>{"Sheet 1"});
  EXPECT_EQ(b.at(0, "E8"), "2");

  // A cancel stops after the block with what was written, and saves it.
  params_.activeOnly = false;
  ASSERT_EQ(e.Init(&params_, All(), third), S_OK);
  e.Cancel();
  ASSERT_EQ(e.Export(nullptr, (dir_ / "cut.xlsx").string()), S_OK);
  b = ReadWorkbook(dir_ / "cut.xlsx");
  EXPECT_EQ(b.at(0, "E4"), "9");
  EXPECT_EQ(b.names.size(), 3u);
  EXPECT_EQ(b.at(2, "C7"), "<none>");
}

TEST_F(WorkbookExport, MissingArgumentsAndAFailedExportKeepTheOldFile) {
  CGraph* g = Graph({1});
  CSV_ExportXLS e;
  EXPECT_EQ(e.Export(nullptr, (dir_ / "x.xlsx").string()), E_INVALIDARG);
  ASSERT_EQ(e.Init(&params_, All(), g), S_OK);
  EXPECT_EQ(e.Export(nullptr, ""), E_INVALIDARG);
  // A full disk: the workbook is not written whole, the old file stays and nothing else is left.
  { std::ofstream(dir_ / "old.xlsx", std::ios::binary) << "old"; }
  {
    const qx::test::FileSizeLimit full(100);
    EXPECT_TRUE(FAILED(e.Export(nullptr, (dir_ / "old.xlsx").string())));
  }
  EXPECT_FALSE(e.GetErrorText().empty());
  std::ifstream in(dir_ / "old.xlsx", std::ios::binary);
  std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(old, "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_TRUE(FAILED(e.Export(nullptr, (dir_ / "no" / "x.xlsx").string())));
}

}  // namespace
