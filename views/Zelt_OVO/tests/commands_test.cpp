// The orbit view's commands and output: the tool-bar and command dispatchers
// without data, the view drawn into an image with and without header and
// information bars, the BMP picture, the CSV and workbook saves with their
// outcome boxes, printing and preview on the PDF stand-in.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "qx/pdffile.h"
#include "ovoui.h"
#include "panes.h"
#include "qx/datefmt.h"
#include "qx/ui/filedialog.h"
#include "qxchart/dialogs.h"
#include "qxchart/uioptions.h"
#include "qxreport/report.h"
#include "uicontroller.h"
#include "uioptions.h"

namespace {

using namespace ovo;
using namespace ovotest;
namespace fs = std::filesystem;

// Presses OK on every modal dialog that shows while it lives.
class AcceptDialogs {
 public:
  AcceptDialogs() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (QWidget *w = QApplication::activeModalWidget()) {
        if (auto *ok = qx::chart::DlgItem<QPushButton>(w, IDOK)) {
          ok->click();
          ++accepted;
        }
      }
    });
    timer_.start();
  }
  int accepted = 0;

 private:
  QTimer timer_;
};

class OrbitCommands : public OrbitUi {
 protected:
  void SetUp() override {
    OrbitUi::SetUp();
    qx::setUserDefaultLocale(1033);
    dir_ = fs::temp_directory_path() / ("ovo_commands_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    qx::ui::setFileDialogAutoAnswer([this](const qx::ui::FileDialogOptions &o) -> std::optional<std::u16string> {
      filters_.push_back(o.filter + u"|" + o.defaultSuffix);
      if (answer_.empty()) return std::nullopt;
      return answer_.u16string();
    });
  }
  void TearDown() override {
    qx::ui::setFileDialogAutoAnswer({});
    qx::setUserDefaultLocale(0x007F);
    fs::remove_all(dir_);
    OrbitUi::TearDown();
  }
  fs::path dir_;
  fs::path answer_;
  std::vector<std::u16string> filters_;
};

TEST_F(OrbitCommands, NothingWithoutData) {
  // No dialog may show: the test would hang on one.
  ui().OnToolButton(0x8010);
  for (int c : {0x803D, 0x803E, 0x803F, 0x8040, 0x8041, 0x801E, 0x8022}) EXPECT_FALSE(ui().OnCommand(c)) << c;
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(filters_.empty());
  // Data loaded but the graph panel hidden: still not ready, and Print refuses.
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  EXPECT_TRUE(ui().DataReady());
  options().SetPanels(OVP_TOOLBAR_PANEL | OVP_INFO_PANEL);
  ASSERT_GE(ui().ApplyConfiguration(), 0);
  EXPECT_FALSE(ui().DataReady());
  EXPECT_FALSE(ui().Print(false));
  EXPECT_FALSE(ui().OnCommand(0x8041));
  EXPECT_TRUE(filters_.empty());
}

// Rows of the image that hold a dark pixel in the column.
int firstDarkRow(const QImage &img, int x) {
  for (int y = 0; y < img.height(); ++y)
    if (qGray(img.pixel(x, y)) < 128) return y;
  return -1;
}

TEST_F(OrbitCommands, DrawToDCBands) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  const RECT page{0, 0, 1000, 800};
  auto render = [&](bool hide) {
    QImage img(1000, 800, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
      qx::chart::ChartDC dc(&img);
      EXPECT_TRUE(ui().DrawToDC(&dc, page, true, hide));
    }
    return img;
  };
  // Without header and comment the content uses the whole height: it is centred
  // in it.
  options().GetOutputParams().comment.clear();
  const QImage plain = render(false);
  const int ww = ui().Container()->width();
  const int wh = ui().Container()->height() + ui().InfoBar1()->height() + ui().InfoBar2()->height();
  const double scale = std::min(1000.0 / ww, 800.0 / wh);
  const int top = (800 - static_cast<int>(wh * scale)) / 2;
  EXPECT_NEAR(firstDarkRow(plain, 500), top, 1);
  // With a comment the header band is the top tenth; the content starts below
  // it.
  options().GetOutputParams().comment = "  Header line  ";
  const QImage headed = render(true);
  int frame = -1;
  for (int y = 81; y < 800 && frame < 0; ++y)
    if (qGray(headed.pixel(999 / 2, y)) < 128 && qGray(headed.pixel(999 / 2 + 1, y)) < 128) frame = y;
  EXPECT_GE(frame, 81);
  bool text = false;
  for (int y = 0; y < 80 && !text; ++y)
    for (int x = 0; x < 1000 && !text; ++x) text = qGray(headed.pixel(x, y)) < 128;
  EXPECT_TRUE(text);
  EXPECT_TRUE(wave()->GetWavePict()->GetWarningsEnabled());  // set again after the drawing
  // Without the information panel the graphs start right under the content's
  // top.
  options().GetOutputParams().comment.clear();
  options().SetPanels(OVP_TOOLBAR_PANEL | OVP_GRAPH_PANEL);
  ASSERT_GE(ui().ApplyConfiguration(), 0);
  draw();
  const QImage bare = render(false);
  EXPECT_NE(bare, plain);
  EXPECT_FALSE(ui().DrawToDC(nullptr, page, true, false));
}

TEST(OrbitHeaderBand, TheTrimmedHeaderALineBreakAndTheComment) {
  const struct {
    const char* header;
    const char* comment;
    const char* text;
  } cases[] = {
      {"", "", ""},
      {"   ", "", ""},                                  // a blank header is none
      {"  Pump 3, run-up  ", "", "Pump 3, run-up\r\n"},  // trimmed, the line break follows
      {"", "  note ", "  note "},                       // the comment as it stands
      {" Title ", "line 1\r\nline 2", "Title\r\nline 1\r\nline 2"},
  };
  for (const auto& c : cases) {
    qx::chart::OutputParams out;
    out.header = c.header;
    out.comment = c.comment;
    EXPECT_EQ(COV_UIController::HeaderBandText(out).toStdString(), c.text) << c.header << "|" << c.comment;
  }
}

// The rows of the image band [top, bottom) that hold a dark pixel, as runs: one per text line.
int darkRuns(const QImage &img, int top, int bottom) {
  int runs = 0;
  bool inRun = false;
  for (int y = top; y < bottom; ++y) {
    bool dark = false;
    for (int x = 0; x < img.width() && !dark; ++x) dark = qGray(img.pixel(x, y)) < 128;
    if (dark && !inRun) ++runs;
    inRun = dark;
  }
  return runs;
}

TEST_F(OrbitCommands, TheHeaderOfThePrintParametersHeadsThePage) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  const RECT page{0, 0, 1000, 800};
  auto render = [&] {
    QImage img(1000, 800, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
      qx::chart::ChartDC dc(&img);
      EXPECT_TRUE(ui().DrawToDC(&dc, page, true, false));
    }
    return img;
  };
  qx::chart::OutputParams &out = options().GetOutputParams();
  out.comment.clear();
  const QImage plain = render();
  // The orbit view's print parameters dialog edits the header above the comment.
  ASSERT_TRUE(options().HasPrintHeader());
  out.print = 1;
  {
    qx::chart::CPrintParamsDlg dlg(&out, 1033, nullptr, options().HasPrintHeader());
    auto *edit = qx::chart::DlgItem<QLineEdit>(&dlg, 426);
    ASSERT_TRUE(edit);
    EXPECT_EQ(qx::chart::DlgItem<QLabel>(&dlg, 425)->text(), "Header");
    EXPECT_TRUE(edit->text().isEmpty());
    edit->setText(QStringLiteral("  Pump 3, run-up  "));
    dlg.accept();
  }
  EXPECT_EQ(out.header, "  Pump 3, run-up  ");
  EXPECT_TRUE(out.comment.empty());
  // A header alone makes the band: one line of text in the top tenth, the content below it.
  const QImage headed = render();
  EXPECT_EQ(darkRuns(headed, 0, 80), 1);
  EXPECT_EQ(darkRuns(plain, 0, 80), 0);
  int frame = -1;
  for (int y = 81; y < 800 && frame < 0; ++y)
    if (qGray(headed.pixel(500, y)) < 128 && qGray(headed.pixel(501, y)) < 128) frame = y;
  EXPECT_GE(frame, 81);
  // Header and comment: the header's line, then the comment's two.
  out.comment = "first\r\nsecond";
  EXPECT_EQ(darkRuns(render(), 0, 80), 3);
  // Neither: no band, the page as without parameters.
  out.header = "   ";
  out.comment.clear();
  EXPECT_EQ(render(), plain);
}

TEST_F(OrbitCommands, BitmapPicture) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  answer_ = dir_ / "picture.bmp";
  {
    AcceptDialogs ok;
    EXPECT_TRUE(ui().OnCommand(0x803F));
    EXPECT_EQ(ok.accepted, 1);
  }
  ASSERT_EQ(filters_.size(), 1u);
  EXPECT_EQ(filters_[0], u"BMP files|*.bmp|bmp");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], u"Saving to BMP file|Data export completed successfully");
  EXPECT_EQ(options().LastBitmapFile(), answer_.u16string());
  std::ifstream in(answer_, std::ios::binary);
  char head[26] = {};
  in.read(head, sizeof head);
  EXPECT_EQ(std::string(head, 2), "BM");
  QImage img(QString::fromStdString(answer_.string()));
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(1280, 1024));
  for (QPoint p : {QPoint(0, 0), QPoint(1279, 0), QPoint(0, 1023), QPoint(1279, 1023)})
    EXPECT_EQ(img.pixel(p) & 0xFFFFFF, 0xFFFFFFu);
  // An unwritable place: "Saving to file error".
  answer_ = dir_ / "missing" / "picture.bmp";
  draw();  // the panes paint again after the drawing
  {
    AcceptDialogs ok;
    EXPECT_FALSE(ui().OnCommand(0x803F));
    EXPECT_EQ(ok.accepted, 1);
  }
  EXPECT_EQ(filters_.size(), 2u);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1], u"Saving to BMP file|Saving to file error");
}

TEST_F(OrbitCommands, CsvAndWorkbookSaves) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  options().GetOutputParams().comment = "note";
  answer_ = dir_ / "data.csv";
  {
    AcceptDialogs ok;
    EXPECT_TRUE(ui().OnCommand(0x8041));
  }
  EXPECT_EQ(filters_.back(), u"CSV files|*.csv|csv");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], u"Saving to CSV file|Data export completed successfully");
  std::ifstream in(answer_, std::ios::binary);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "\"Comment:\",\"note\",\r");
  answer_ = dir_ / "data.xlsx";
  draw();
  {
    AcceptDialogs ok;
    EXPECT_TRUE(ui().OnCommand(0x8040));
  }
  EXPECT_EQ(filters_.back(), u"Excel files .xls|*.xlsx|xlsx");
  EXPECT_EQ(boxes_.back(), u"Saving to XLS file|Data export completed successfully");
  EXPECT_TRUE(fs::exists(answer_));
  EXPECT_EQ(options().LastXlsFile(), answer_.u16string());
  EXPECT_EQ(options().LastCsvFile(), (dir_ / "data.csv").u16string());
  // A failed save: the box carries the system's message after a line break.
  answer_ = dir_ / "missing" / "data.csv";
  draw();
  {
    AcceptDialogs ok;
    EXPECT_FALSE(ui().OnCommand(0x8041));
  }
  const std::u16string failed = boxes_.back();
  EXPECT_EQ(failed.rfind(u"Saving to CSV file|Saving to file error\n", 0), 0u);
  EXPECT_GT(failed.size(), std::u16string(u"Saving to CSV file|Saving to file error\n").size());
  // Cancelled file dialog: nothing saved, no box.
  answer_.clear();
  const size_t before = boxes_.size();
  {
    AcceptDialogs ok;
    EXPECT_FALSE(ui().OnCommand(0x8040));
  }
  EXPECT_EQ(boxes_.size(), before);
}

using qx::test::pdfPages;

TEST_F(OrbitCommands, PrintingOnThePdfStandIn) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  qx::report::setDefaultPrinterFunction([] { return QString(); });  // no default printer: the PDF stand-in
  const QString pdf = qx::chart::pdfOutputFile(QStringLiteral("OVO. Print"));
  QFile::remove(pdf);
  {
    AcceptDialogs ok;
    ui().OnToolButton(0x8010);  // without the printer dialog
    EXPECT_EQ(ok.accepted, 1);
  }
  qx::report::setDefaultPrinterFunction({});
  EXPECT_EQ(pdfPages(pdf), 1);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(options().GetOutputParams().print, 0);
}

TEST_F(OrbitCommands, NoPrinterAtAll) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  qx::chart::ChartDialogs d;
  d.makePrinter = [](const qx::chart::PrinterSetup &) { return std::unique_ptr<QPrinter>(); };
  qx::chart::setChartDialogs(d);
  EXPECT_FALSE(ui().OnCommand(0x803D));
  EXPECT_FALSE(ui().OnCommand(0x803E));
  qx::chart::setChartDialogs({});
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0], u"Print Preview|You need to install a printer");
  EXPECT_EQ(boxes_[1].substr(boxes_[1].find(u'|')), u"|You need to install a printer");
}

}  // namespace
