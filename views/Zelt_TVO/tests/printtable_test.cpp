// The print table on a recording painter: the header block, the column header, the rows in either
// order with their numbers, records outside the frequency view skipped, the cell texts in Hz and
// rpm, a zero amplitude, the grid, the pages and the five-column table of the static mode.
#include "printtable.h"

#include <gtest/gtest.h>

#include <QPaintEngine>
#include <QPaintDevice>
#include <QPainter>

#include "pictfixture.h"
#include "qx/datefmt.h"
#include "uioptions.h"

namespace {

using namespace tvo;
using namespace tvotest;

// Records what a painter draws: the texts with their device positions and the lines.
class TableRecorder final : public QPaintEngine {
 public:
  TableRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawTextItem(const QPointF& p, const QTextItem& item) override {
    texts.push_back({item.text().trimmed().toStdString(), p.toPoint()});
  }
  void drawLines(const QLine* lines, int n) override {
    for (int i = 0; i < n; ++i) this->lines.push_back(lines[i]);
  }
  void drawLines(const QLineF* lines, int n) override {
    for (int i = 0; i < n; ++i) this->lines.push_back(lines[i].toLine());
  }
  void drawRects(const QRectF*, int) override {}
  void drawRects(const QRect*, int) override {}
  Type type() const override { return QPaintEngine::User; }

  struct Text {
    std::string text;
    QPoint at;
  };
  std::vector<Text> texts;
  std::vector<QLine> lines;
};

class RecordingPage final : public QPaintDevice {
 public:
  QPaintEngine* paintEngine() const override { return &engine; }
  mutable TableRecorder engine;

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth: return 2000;
      case PdmHeight: return 3000;
      case PdmWidthMM: return 200;
      case PdmHeightMM: return 300;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return 96;
      case PdmDepth: return 32;
      case PdmNumColors: return 1 << 24;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
      default: return 0;
    }
  }
};

class PrintTable : public PictFixture {
 protected:
  PrintTable() {
    qx::setUserDefaultLocale(1033);
    options_.SetLanguage(1033);
    options_.SetDiagramType(1);
    options_.parameterText = "Vibration";
    params_.options = &options_;
    params_.activeOnly = true;
    params_.comment = "not printed";
    setView(0, 1000);
  }
  ~PrintTable() override { qx::setUserDefaultLocale(0x007F); }
  void setView(double lo, double hi) {
    for (qx::chart::RangeRecord* g : {&options_.Bode().Group(kGroupFreq), &options_.Nyquist().Group(kGroupFreq)}) {
      g->viewMin = lo;
      g->viewMax = hi;
    }
  }
  void add(std::vector<TrackRecord_tag> records, DATE date) {
    addTrack(pict_, std::move(records), static_cast<int>(tracks_.size()));
    tracks_.back()->start = date;
  }
  // Page a of a job in a rectangle 100 units below the top, of the given height.
  bool print(int page, int height = 2000, TV_TablePages* pages = nullptr) {
    RecordingPage device;
    bool more = false;
    {
      QPainter painter(&device);
      ChartDC dc(&painter);
      CTV_PrintTable table;
      EXPECT_EQ(table.Init(&params_, &pict_), S_OK);
      more = table.PrintPage(&dc, page, font_, 0xFFFFFF, RECT{50, 100, 1950, 100 + height}, POINT{0, 0}, pages);
    }
    texts_ = device.engine.texts;
    lines_ = device.engine.lines;
    return more;
  }
  // The texts in rows (by their height), each row left to right.
  std::vector<std::vector<std::string>> rows() const {
    std::map<int, std::vector<TableRecorder::Text>> byY;
    for (const auto& t : texts_) byY[t.at.y()].push_back(t);
    std::vector<std::vector<std::string>> out;
    for (auto& [y, r] : byY) {
      std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.at.x() < b.at.x(); });
      std::vector<std::string> row;
      for (const auto& t : r) row.push_back(t.text);
      out.push_back(row);
    }
    return out;
  }
  using Row = std::vector<std::string>;

  CTV_UIOptions options_;
  CTV_ExportParams params_;
  CBodePict pict_{&pane_, &axes_};
  qx::chart::CGrFont font_{"Arial", 10};
  std::vector<TableRecorder::Text> texts_;
  std::vector<QLine> lines_;
};

TEST_F(PrintTable, PageOneIsEmptyPageTwoHoldsTheBlockHeaderAndRows) {
  add({{0.83f, 145.0f, 12.6f}, {0.0f, 30.0f, 20.0f}, {2.5f, -10.0f, 0.0f}}, 45000.5);
  EXPECT_FALSE(print(1));
  EXPECT_TRUE(texts_.empty());
  EXPECT_FALSE(print(2));
  const std::string date = StartDateText(45000.5).toStdString();
  const auto r = rows();
  ASSERT_EQ(r.size(), 6u);
  // The block from its second pair, one line below the top; no comment.
  EXPECT_EQ(r[0], Row{"Parameter name:  Vibration"});
  EXPECT_EQ(r[1], Row{"Date/Time of measurement:  " + date});
  EXPECT_EQ(r[2], (Row{"\u2116", "N, Hz", "A, mm/s", "Phase, [']"}));
  // Descending (the default): the last record first, numbered 1; "0" for no frequency or amplitude,
  // the phase then "0" too.
  EXPECT_EQ(r[3], (Row{"1", "0", "2.500", "-10.0"}));
  EXPECT_EQ(r[4], (Row{"2", "20", "0", "0"}));
  EXPECT_EQ(r[5], (Row{"3", "13", "0.830", "145.0"}));
  // Row height: "1" (10 units high in the fixed metrics) + 16 / 2; the block starts a line down.
  std::map<int, int> tops;
  for (const auto& t : texts_) tops[t.at.y()] = 0;
  std::vector<int> ys;
  for (const auto& [y, n] : tops) ys.push_back(y);
  for (size_t i = 1; i < ys.size(); ++i) EXPECT_EQ(ys[i] - ys[i - 1], 18) << i;
  // The grid: the header row 7 lines (its top too), each of the three data rows 6 (bottom, left,
  // four column edges), all 4 units above the row edges.
  EXPECT_EQ(lines_.size(), 7u + 3u * 6u);
  const int headerTop = 100 + 3 * 18;
  EXPECT_EQ(lines_[0].y1(), headerTop + 18 - 4);
  EXPECT_EQ(lines_[1].y1(), headerTop - 4);
}

TEST_F(PrintTable, AscendingRpmAndRecordsOutsideTheView) {
  add({{1.0f, 10.0f, 5.0f}, {2.0f, 20.0f, 10.0f}, {3.0f, 30.0f, 15.0f}, {4.0f, 40.0f, 20.0f}}, 45000.5);
  params_.ascending = true;
  options_.SetFreqUnit(1);
  setView(8, 16);  // only 10 and 15 Hz
  EXPECT_FALSE(print(2));
  const auto r = rows();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[2][1], "N, rpm");
  EXPECT_EQ(r[3], (Row{"1", "600.00", "2.000", "20.0"}));
  EXPECT_EQ(r[4], (Row{"2", "900.00", "3.000", "30.0"}));
  // Descending: the skipped records before a printed one do not count.
  params_.ascending = false;
  setView(0, 12);
  print(2);
  const auto d = rows();
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[3], (Row{"1", "600.00", "2.000", "20.0"}));
  EXPECT_EQ(d[4], (Row{"2", "300.00", "1.000", "10.0"}));
}

TEST_F(PrintTable, PagesContinueAndTheJobsLayoutGivesTheSamePages) {
  std::vector<TrackRecord_tag> records;
  for (int i = 1; i <= 25; ++i) records.push_back({1.0f, 1.0f, float(i)});
  add(records, 45000.5);
  // A line, two block lines and the header (72 units) and 5 rows of 18.
  const int height = 4 * 18 + 5 * 18 + 5;
  std::vector<std::vector<Row>> alone;
  for (int page = 2; page <= 6; ++page) {
    EXPECT_EQ(print(page, height), page < 6) << page;
    alone.push_back(rows());
  }
  EXPECT_EQ(alone[0][3], (Row{"1", "25", "1.000", "1.0"}));
  EXPECT_EQ(alone[1][3], (Row{"6", "20", "1.000", "1.0"}));
  EXPECT_EQ(alone[4].back(), (Row{"25", "1", "1.000", "1.0"}));
  // Every page carries the block and the column header.
  for (const auto& p : alone) EXPECT_EQ(p[2][0], "\u2116");
  EXPECT_FALSE(print(7, height));
  EXPECT_TRUE(texts_.empty());
  TV_TablePages job;
  for (int page = 2; page <= 6; ++page) {
    print(page, height, &job);
    EXPECT_EQ(rows(), alone[size_t(page - 2)]) << page;
  }
  EXPECT_EQ(job.PageCount(), 5);
}

TEST_F(PrintTable, StaticModeTableOfAllMeasuresWithDates) {
  options_.SetWorkMode(kWorkModeStatic);
  add({{1.0f, 10.0f, 5.0f}, {2.0f, 20.0f, 50.0f}}, 45000.5);
  add({{3.0f, 30.0f, 7.0f}}, 45001.5);
  setView(0, 20);
  EXPECT_FALSE(print(2));
  const auto r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], (Row{"\u2116", "Date/Time", "N, Hz", "A, mm/s", "Phase, [']"}));
  // No block; one counter over all graphs; the record outside the view skipped.
  EXPECT_EQ(r[1], (Row{"1", StartDateText(45000.5).toStdString(), "5", "1.000", "10.0"}));
  EXPECT_EQ(r[2], (Row{"2", StartDateText(45001.5).toStdString(), "7", "3.000", "30.0"}));
  EXPECT_EQ(texts_.front().at.y() >= 100, true);
}

TEST_F(PrintTable, NothingWithoutMeasuresOrParameters) {
  EXPECT_FALSE(print(2));
  EXPECT_TRUE(texts_.empty());
  CTV_PrintTable table;
  EXPECT_EQ(table.Init(nullptr, &pict_), E_INVALIDARG);
  EXPECT_EQ(table.Export(nullptr, "x"), E_NOTIMPL);
}

}  // namespace
