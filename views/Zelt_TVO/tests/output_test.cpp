// The print and save commands of the hosted control: the picture page's geometry, printing on the
// PDF stand-in and on a default printer with the page count, the preview's page, the bitmap file,
// the CSV and workbook exports with their boxes, the question about numbered files that exist, the
// one-or-several-files question and a cancelled export.
#include "qx/filelimit.h"
#include "qx/pdffile.h"
#include "output.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QCheckBox>
#include <QImage>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

#include <filesystem>
#include <fstream>

#include "export.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/messagebox.h"
#include "qxchart/preview.h"
#include "qxreport/report.h"
#include "signallist.h"
#include "splitpane.h"
#include "tvohost.h"
#include "uicontroller.h"
#include "views.h"

namespace {

using namespace tvo;
using namespace tvotest;
namespace fs = std::filesystem;
using OutRecords = std::vector<TrackRecord_tag>;

// One message box as the auto-answer hook received it, kept so that a test can compare both its
// title and its wording.
struct OutBox {
  std::u16string caption, text;
};

// Fixture that hosts the control and replaces message boxes, file dialogs, option dialogs and the
// default printer with hooks. The hooks capture this and read the answer members when they are
// called, so a test may change answer_, dialogAnswer_ or onDialog_ between two commands without
// installing anything again.
class OutputControl : public TrackView {
 protected:
  void SetUp() override {
    TrackView::SetUp();
    // The process id keeps test programs that run at the same time out of each other's directory.
    // Removing the directory first clears what an interrupted run with the same id may have left,
    // so the tests on missing files start from an empty place.
    dir_ = fs::temp_directory_path() / ("tvo_output_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes_.push_back({o.caption, o.text});
      return answer_;
    });
    // The order matters: the name is recorded, then onDialog_ works on the controls, and
    // dialogAnswer_ is read last. So onDialog_ can also choose the answer for the very dialog it
    // was given. accept() is called for OK because that is where a dialog stores its controls into
    // the options.
    SetOutputDialogHook([this](QDialog& d) {
      dialogs_.push_back(d.objectName().toStdString());
      if (onDialog_) onDialog_(d);
      if (dialogAnswer_ == IDOK) d.accept();
      return dialogAnswer_;
    });
    qx::report::setDefaultPrinterFunction([] { return QString(); });  // the PDF stand-in
  }
  void TearDown() override {
    // These hooks are global and hold a pointer to the fixture, so they must be cleared before it
    // is destroyed; otherwise the next test could call into a dead object.
    qx::ui::setMessageBoxAutoAnswer({});
    qx::ui::setFileDialogAutoAnswer({});
    SetOutputDialogHook({});
    qx::report::setDefaultPrinterFunction({});
    qx::chart::setChartDialogs({});
    fs::remove_all(dir_);
    TrackView::TearDown();
  }
  // Hosted in the dynamic mode (Bode), 900 x 600, with two measures drawn.
  void host(std::vector<OutRecords> tracks = {{{1.0f, 20, 10}, {2.0f, 60, 20}, {3.0f, 120, 30}},
                                              {{0.5f, 40, 10}, {1.5f, 90, 20}}},
            bool staticMode = false) {
    // Brings the control to the state the commands need. Mode and language are set between Init
    // and Show, the size is fixed before the records are loaded, and drawing comes last.
    activate();
    host_->show();
    qx::ComPtr<IZadudAR_Init> init;
    ASSERT_EQ(control_->Init(init.put()), S_OK);
    if (staticMode) {
      ASSERT_EQ(init->setMode(WM_STATIC), S_OK);  // as the Nyquist point page sets it
    }
    ASSERT_EQ(init->setLanguage(1033), S_OK);
    ASSERT_EQ(control_->Show(), S_OK);
    view_->ControlWidget()->setGeometry(0, 0, 900, 600);
    // A fatal assertion inside loadRecords leaves only that function; the wrapper makes host stop
    // as well instead of going on without data.
    ASSERT_NO_FATAL_FAILURE(loadRecords(tracks));
    // grab() paints the view at once, without waiting for the event loop. The check below relies
    // on that drawing having happened.
    ui().ActiveView()->grab();
    ASSERT_TRUE(ui().ChartCanAct());
  }
  // Answers file dialogs with the given path and keeps the options they were opened with. The path
  // is captured by value, so a temporary may be passed, and a later call replaces the earlier
  // answer.
  void answerFiles(const fs::path& file) {
    qx::ui::setFileDialogAutoAnswer([this, file](const qx::ui::FileDialogOptions& o) {
      fileDialogs_.push_back(o);
      return std::optional<std::u16string>(file.u16string());
    });
  }
  // True if no pixel in the area differs from white; the mask drops the alpha byte. The bounds are
  // inclusive, as QRect defines right() and bottom(), and an empty area counts as white.
  static bool white(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) return false;
    return true;
  }

  fs::path dir_;
  std::vector<OutBox> boxes_;
  int answer_ = IDOK;
  std::vector<std::string> dialogs_;
  std::function<void(QDialog&)> onDialog_;
  int dialogAnswer_ = IDOK;
  std::vector<qx::ui::FileDialogOptions> fileDialogs_;
};

TEST(TvoPrintForm, TheBoxesEnableTheirChoicesAndOkStoresTheForm) {
  qx::chart::OutputParams out;
  TV_PrintForm form;
  form.parameterList = false;
  CTV_PrintParamsDlg dlg(&out, &form, 1033);
  auto* charts = dlg.findChild<QCheckBox*>(QStringLiteral("215"));
  auto* list = dlg.findChild<QCheckBox*>(QStringLiteral("216"));
  auto* table = dlg.findChild<QCheckBox*>(QStringLiteral("217"));
  auto* increase = dlg.findChild<QRadioButton*>(QStringLiteral("218"));
  auto* decrease = dlg.findChild<QRadioButton*>(QStringLiteral("219"));
  ASSERT_TRUE(charts && list && table && increase && decrease);
  EXPECT_EQ(charts->text(), QStringLiteral("Charts"));
  EXPECT_EQ(list->text(), QStringLiteral("Parameters List"));
  EXPECT_TRUE(charts->isChecked());
  EXPECT_FALSE(list->isChecked());
  EXPECT_TRUE(list->isEnabled());
  // The sort order belongs to the table, which is not chosen at first, so its buttons are disabled
  // although one of them is already checked.
  EXPECT_FALSE(increase->isEnabled());
  EXPECT_TRUE(decrease->isChecked());
  // The parameter list depends on the charts box and the sort order on the table box, so each
  // change must reach its own dependants and leave the others alone.
  charts->setChecked(false);
  EXPECT_FALSE(list->isEnabled());
  table->setChecked(true);
  EXPECT_TRUE(increase->isEnabled());
  EXPECT_TRUE(decrease->isEnabled());
  increase->setChecked(true);
  // OK and Cancel stay below the form.
  auto* ok = dlg.findChild<QPushButton*>(QString::number(IDOK));
  ASSERT_NE(ok, nullptr);
  EXPECT_GT(ok->y(), dlg.findChild<QWidget*>(QStringLiteral("214"))->geometry().bottom());
  dlg.accept();
  EXPECT_FALSE(form.charts);
  EXPECT_TRUE(form.table);
  EXPECT_TRUE(form.ascending);
  // Saving a picture: no print form.
  out.print = 0;
  CTV_PrintParamsDlg saving(&out, &form, 1033);
  EXPECT_EQ(saving.findChild<QCheckBox*>(QStringLiteral("215")), nullptr);
}

TEST_F(OutputControl, PicturePageGeometry) {
  host();
  CTV_UIController& c = ui();
  // The expected geometry is computed from the sizes of the live widgets, not from constants, so
  // the test holds for other fonts and styles.
  const int h1 = c.InfoBar(0)->height(), h2 = c.InfoBar(1)->height(), w1 = c.InfoBar(0)->width();
  const int ph = static_cast<QWidget*>(c.VisiblePane())->height();
  const double ratio = double(ph + h1 + h2) / w1;
  const int viewH = c.ActiveView()->height();
  const QWidget* list = c.List();
  struct Case {
    int width, height;
    std::string comment;
    bool charts, list;
  } cases[] = {{1800, 600, "", true, true}, {900, 3000, "", true, true}, {900, 3000, "x", true, false},
               {1800, 600, "note", false, false}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.width);
    c.Options().GetOutputParams().comment = t.comment;
    c.Options().printForm.charts = t.charts;
    c.Options().printForm.parameterList = t.list;
    QImage image(t.width, t.height, QImage::Format_RGB32);
    image.fill(Qt::white);
    RECT r{0, 0, t.width, t.height};
    {
      // The inner block destroys the DC before the pixels of the image are read below.
      ChartDC dc(&image);
      ASSERT_TRUE(c.DrawPicture(&dc, &r));
    }
    // A comment takes a tenth of the page height plus one row from the top: 61 of 600 rows, or 301
    // of 3000. The picture gets the rest.
    const int top = t.comment.empty() ? 0 : t.height / 10 + 1;
    const int areaH = t.height - top;
    int left = 0, width = t.width;
    // When the full width would need more height than there is, the height decides and the picture
    // is centred. With a ratio of 0.6 a page of 1800 x 600 would need 1080 rows, so the width
    // becomes 600 / 0.6 = 1000 and the left margin 400. A page of 900 x 3000 needs 540 and keeps
    // its full width.
    if (ratio * t.width > areaH) {
      width = int(areaH / ratio);
      left = (t.width - width) / 2;
    }
    const double k = width / 1280.0;
    // Each bar height is rounded by itself before adding, and the sum can differ from rounding
    // once: with k = 0.3 and two bars of 24, each gives 14.4 and so 14, together 28, while 28.8
    // would round to 29.
    const int chartTop = top + int(std::lround(2 * k * h1)) + int(std::lround(2 * k * h2));
    const int chartBottom = chartTop + int(std::lround(k * viewH));
    int bottom = chartTop;
    // The list is scaled to the picture's width with its own proportions and cut to whole rows.
    // Without charts the picture ends right below the bars.
    if (t.charts) bottom = t.list ? chartBottom + int(double(list->height()) * width / list->width()) : chartBottom;
    // DrawPicture gets the page in the rectangle and returns the end of what it drew in bottom, so
    // the rectangle must be set afresh for each case.
    EXPECT_EQ(r.bottom, bottom);
    // Centred: nothing left or right of the area, something in it.
    if (left > 1) {
      // One column on either side of the picture is left unchecked to allow for rounding. With a
      // margin of 400 and a width of 1000 the checks cover columns 0 to 398 and 1401 to 1799. The
      // guard above keeps the left area from being empty.
      EXPECT_TRUE(white(image, QRect(0, 0, left - 1, t.height)));
      EXPECT_TRUE(white(image, QRect(left + width + 1, 0, t.width - left - width - 1, t.height)));
    }
    EXPECT_FALSE(white(image, QRect(left, 0, width, t.height)));
    if (!t.charts) {
      EXPECT_TRUE(white(image, QRect(0, chartTop, t.width, t.height - chartTop)));
    }
  }
  // The screen picture is drawn again afterwards.
  c.Bode()->grab();
  EXPECT_TRUE(c.ChartCanAct());
}

TEST_F(OutputControl, BitmapFileOfTheWholePictureAndItsFailureBox) {
  host();
  const fs::path file = dir_ / "picture.bmp";
  answerFiles(file);
  onDialog_ = [](QDialog& d) {
    if (auto* t = d.findChild<QPlainTextEdit*>(QStringLiteral("427"))) t->setPlainText(QStringLiteral("Bitmap"));
  };
  // The command returns 0 here and also for the failed save below, so the result has to be judged
  // by the file and the boxes.
  EXPECT_EQ(ui().MenuCommand(32833), 0);
  EXPECT_EQ(dialogs_, std::vector<std::string>{"240"});
  ASSERT_EQ(fileDialogs_.size(), 1u);
  EXPECT_EQ(fileDialogs_[0].defaultSuffix, u"bmp");
  EXPECT_EQ(fileDialogs_[0].filter, u"BMP files|*.bmp");
  QImage image(QString::fromStdString(file.string()));
  // The bitmap has its own size and does not follow the control, which is 900 x 600 here.
  ASSERT_EQ(image.size(), QSize(800, 800));
  for (QPoint p : {QPoint(0, 0), QPoint(799, 0), QPoint(0, 799), QPoint(799, 799)})
    EXPECT_EQ(image.pixel(p) & 0xFFFFFF, 0xFFFFFFu) << p.x() << "," << p.y();
  EXPECT_FALSE(white(image, QRect(0, 100, 800, 400)));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(ui().Options().LastBitmapFile(), file.u16string());
  // An unwritable place: the box, and the name is still remembered.
  answerFiles(dir_ / "missing" / "picture.bmp");
  EXPECT_TRUE(ui().ChartCanAct());
  EXPECT_EQ(ui().MenuCommand(32833), 0);
  EXPECT_FALSE(fs::exists(dir_ / "missing" / "picture.bmp"));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, u"Saving to BMP file");
  EXPECT_EQ(boxes_[0].text, u"Saving to file error");
  EXPECT_EQ(ui().Options().LastBitmapFile(), (dir_ / "missing" / "picture.bmp").u16string());
}

TEST_F(OutputControl, PrintingOnThePdfStandIn) {
  host();
  CTV_UIController& c = ui();
  const QString pdf = qx::chart::pdfOutputFile(QStringLiteral("TVO. Print"));
  // The picture and then the table on its own page.
  onDialog_ = [](QDialog& d) {
    if (auto* table = d.findChild<QCheckBox*>(QStringLiteral("217"))) table->setChecked(true);
  };
  QFile::remove(pdf);
  c.ViewCommand(32784);
  EXPECT_EQ(dialogs_, std::vector<std::string>{"240"});
  EXPECT_TRUE(c.Options().printForm.table);
  EXPECT_EQ(qx::test::pdfPages(pdf), 2);
  // The table alone follows the header on the first sheet.
  onDialog_ = [](QDialog& d) {
    if (auto* charts = d.findChild<QCheckBox*>(QStringLiteral("215"))) charts->setChecked(false);
  };
  QFile::remove(pdf);
  // The table box is still checked from the print before, because accepting the dialog stored the
  // form. The hook therefore only has to switch the charts off.
  EXPECT_TRUE(c.Print(false));
  EXPECT_EQ(qx::test::pdfPages(pdf), 1);
  // A print that cannot be written whole (a full disk) fails and keeps the last PDF.
  {
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    bool printed = true;
    {
      // Half the size of the same document is too little for it, so writing must fail midway. The
      // result is kept outside the block so that the checks run after the limit has been lifted.
      qx::test::FileSizeLimit limit(static_cast<rlim_t>(before.size() / 2));
      printed = c.Print(false);
    }
    EXPECT_FALSE(printed);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == before);
  }
  // Without the graph panel nothing is printed and no dialog is shown.
  dialogs_.clear();
  ASSERT_EQ(c.SetPanels(VP_ALL_PANELS & ~VP_GRAPH_PANEL), S_OK);
  EXPECT_FALSE(c.Print(false));
  EXPECT_TRUE(dialogs_.empty());
  // A cancelled print dialog prints nothing.
  ASSERT_EQ(c.SetPanels(VP_ALL_PANELS), S_OK);
  dialogAnswer_ = IDCANCEL;
  EXPECT_FALSE(c.Print(false));
}

TEST_F(OutputControl, TheNyquistPageOfStaticMeasuresExportsAndPrintsAllOfThem) {
  host({{{1.0f, 20, 10}}, {{0.5f, 40, 12}}}, true);
  ASSERT_EQ(ui().ActiveView(), ui().Nyquist());
  answerFiles(dir_ / "static.csv");
  onDialog_ = [](QDialog& d) {
    // The same hook serves the export dialog and the print dialog. Each has only some of these
    // controls, hence the null checks.
    if (auto* all = d.findChild<QRadioButton*>(QStringLiteral("420"))) all->setChecked(true);
    if (auto* table = d.findChild<QCheckBox*>(QStringLiteral("217"))) table->setChecked(true);
  };
  EXPECT_EQ(ui().MenuCommand(32835), 0);
  std::ifstream second(dir_ / "static(2).csv", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(second)), std::istreambuf_iterator<char>());
  // Records are given as amplitude, phase, frequency, but the row puts the frequency first: {0.5,
  // 40, 12} becomes 12, 0.5, 40 after the measure's number.
  EXPECT_NE(text.find(",,1,12.000000,0.500000,40.000000,\r\n"), std::string::npos) << text;
  // The five-column table of both measures on its own page after the picture.
  const QString pdf = qx::chart::pdfOutputFile(QStringLiteral("TVO. Print"));
  QFile::remove(pdf);
  EXPECT_TRUE(ui().Print(false));
  EXPECT_EQ(qx::test::pdfPages(pdf), 2);
}

TEST_F(OutputControl, PrintingOnTheDefaultPrinter) {
  qx::report::setDefaultPrinterFunction([] { return QStringLiteral("Desk"); });
  host();
  // The default printer (here one that prints into a file of its own).
  const QString desk = QString::fromStdString((dir_ / "desk.pdf").string());
  qx::chart::ChartDialogs d;
  QString asked;
  // The factory refers to local variables of this test, so it may run only while the test body
  // does; TearDown removes it.
  d.makePrinter = [&](const qx::chart::PrinterSetup& s) {
    asked = s.printerName;
    auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
    p->setOutputFormat(QPrinter::PdfFormat);
    p->setOutputFileName(desk);
    return p;
  };
  qx::chart::setChartDialogs(d);
  EXPECT_TRUE(ui().Print(false));
  EXPECT_EQ(asked, QStringLiteral("Desk"));
  EXPECT_EQ(qx::test::pdfPages(desk), 1);
}

TEST_F(OutputControl, PreviewDrawsThePicturePage) {
  host();
  CTV_OutputController controller(&ui());
  qx::chart::CPreviewDlg dlg(&controller);
  ASSERT_TRUE(dlg.Init());
  const QImage& page = dlg.PageWindow()->PageImage();
  // Init alone must render the page, and exactly once; asking for the image does not render it
  // again.
  EXPECT_EQ(dlg.PageWindow()->Renders(), 1);
  const RECT& p = dlg.PageWindow()->Placement().printable;
  EXPECT_FALSE(white(page, QRect(p.left, p.top, p.right - p.left, (p.bottom - p.top) / 2)));
}

TEST_F(OutputControl, CsvAndWorkbookExportsWithTheirBoxes) {
  host();
  const fs::path csv = dir_ / "data.csv";
  answerFiles(csv);
  EXPECT_EQ(ui().MenuCommand(32835), 0);
  EXPECT_EQ(dialogs_, std::vector<std::string>{"245"});
  EXPECT_EQ(fileDialogs_.back().filter, u"CSV files|*.csv");
  EXPECT_EQ(fileDialogs_.back().defaultSuffix, u"csv");
  ASSERT_TRUE(fs::exists(csv));  // the active graph only: one file
  std::ifstream in(csv, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // rfind with position 0 tests whether the text starts with this header. The file is opened in
  // binary mode so that the CR LF line ends are compared as written.
  EXPECT_EQ(text.rfind("\"Comment:\",,\r\n\"Parameter name:\",\"Vibration\",\r\n", 0), 0u) << text;
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, u"Saving to CSV file");
  EXPECT_EQ(boxes_[0].text, u"Data export completed successfully");
  const fs::path book = dir_ / "data.xlsx";
  answerFiles(book);
  EXPECT_EQ(ui().MenuCommand(32834), 0);
  EXPECT_EQ(fileDialogs_.back().filter, u"Excel files .xlsx|*.xlsx");
  EXPECT_EQ(fileDialogs_.back().defaultSuffix, u"xlsx");
  EXPECT_TRUE(fs::exists(book));
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].caption, u"Saving to XLS file");
  EXPECT_EQ(boxes_[1].text, u"Data export completed successfully");
  // A failure names the system's error on a second line.
  answerFiles(dir_ / "missing" / "data.csv");
  EXPECT_EQ(ui().MenuCommand(32835), 0);
  ASSERT_EQ(boxes_.size(), 3u);
  EXPECT_EQ(boxes_[2].text.rfind(u"Saving to file error\n", 0), 0u);
  // The system's wording differs between machines, so the test only asks that something follows
  // the first line.
  EXPECT_GT(boxes_[2].text.size(), std::u16string(u"Saving to file error\n").size());
}

TEST_F(OutputControl, ExistingNumberedFilesAreReplacedOnlyWhenTheUserAgrees) {
  host();
  const fs::path csv = dir_ / "all.csv";
  answerFiles(csv);
  onDialog_ = [](QDialog& d) {
    if (auto* all = d.findChild<QRadioButton*>(QStringLiteral("420"))) all->setChecked(true);
  };
  // Two tracks give the files (1) and (2), and only the second exists beforehand, so the question
  // must name that one alone. Its four bytes show later whether it was touched.
  std::ofstream(dir_ / "all(2).csv") << "keep";
  answer_ = IDNO;
  EXPECT_EQ(ui().MenuCommand(32835), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, u"Saving to CSV file");
  EXPECT_EQ(boxes_[0].text, u"These files exist and will be replaced:\n" + (dir_ / "all(2).csv").u16string());
  // The first file was free to write, yet it is missing too: the question comes before any
  // writing, so a refusal leaves no half of the set behind.
  EXPECT_FALSE(fs::exists(dir_ / "all(1).csv"));
  EXPECT_EQ(fs::file_size(dir_ / "all(2).csv"), 4u);
  answer_ = IDYES;
  EXPECT_EQ(ui().MenuCommand(32835), 0);
  // One box from the refused run, then the question again and the completion message: three in
  // all.
  ASSERT_EQ(boxes_.size(), 3u);
  EXPECT_EQ(boxes_[2].text, u"Data export completed successfully");
  EXPECT_TRUE(fs::exists(dir_ / "all(1).csv"));
  EXPECT_GT(fs::file_size(dir_ / "all(2).csv"), 4u);
}

// The point pages name the language by its primary identifier (25 Russian, 9 English): the
// framework's dialogs show their texts in it.
TEST_F(OutputControl, FrameworkDialogsHaveTheirTextsInTheHostsLanguage) {
  host();
  qx::ComPtr<IZadudAR_Init> init;
  ASSERT_EQ(control_->Init(init.put()), S_OK);
  struct Case {
    LONG language;
    const char* title;
    const char* all;
  };
  for (const Case& c : {Case{25, "Параметры сохранения в .csv файл", "Все графики"},
                        Case{9, "Saving to CSV file options", "All graphs"}}) {
    SCOPED_TRACE(c.language);
    // The host set 1033, a full identifier whose low ten bits are 9; here the primary identifier
    // is passed by itself and must be accepted as well.
    ASSERT_EQ(init->setLanguage(c.language), S_OK);
    QString title, all;
    onDialog_ = [&](QDialog& d) {
      title = d.windowTitle();
      if (auto* r = d.findChild<QRadioButton*>(QStringLiteral("420"))) all = r->text();
    };
    // Cancelling ends the command once the hook has read the texts, so no file name is asked for
    // and nothing is written.
    dialogAnswer_ = IDCANCEL;
    EXPECT_FALSE(ui().SaveData(false));
    EXPECT_EQ(title.toStdString(), c.title);
    EXPECT_EQ(all.toStdString(), c.all);
  }
  dialogAnswer_ = IDOK;
  // The hook refers to strings that live for one turn of the loop, so it must not stay installed
  // after it.
  onDialog_ = {};
}

TEST_F(OutputControl, ACancelledExportIsNotReportedAsCompleted) {
  host();
  answerFiles(dir_ / "c.csv");
  onDialog_ = [](QDialog& d) {
    if (auto* all = d.findChild<QRadioButton*>(QStringLiteral("420"))) all->setChecked(true);
  };
  // The cancel request is made as the export starts, yet it takes effect between files: the first
  // one is finished and the second never begun.
  ui().exportStarting = [](CTV_ExportBase& e) { e.Cancel(); };
  EXPECT_FALSE(ui().SaveData(false));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(fs::exists(dir_ / "c(1).csv"));  // what was written stays
  EXPECT_FALSE(fs::exists(dir_ / "c(2).csv"));
  ui().exportStarting = {};
}

TEST_F(OutputControl, MoreRowsThanASpreadsheetOpensAsksForOneOrSeveralFiles) {
  OutRecords big;
  // One long track whose frequencies rise by 0.01 from 1 to about 655.87, so no two neighbouring
  // rows are meant to be the same measure.
  for (int i = 0; i < 65488; ++i) big.push_back({1.0f, 10.0f, 1.0f + float(i) * 0.01f});
  host({big});
  answerFiles(dir_ / "big.csv");
  dialogAnswer_ = IDOK;
  int asked = 0;
  onDialog_ = [&](QDialog& d) {
    // The options dialog comes first and passes with OK. Only the question about the files
    // switches the answer to Cancel, which works because the fixture reads the answer after this
    // hook.
    if (d.objectName() != QStringLiteral("439")) return;
    ++asked;
    dialogAnswer_ = IDCANCEL;
  };
  EXPECT_EQ(ui().MenuCommand(32835), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(fs::is_empty(dir_));
  // Several files: the question answered, two files.
  dialogAnswer_ = IDOK;
  onDialog_ = [](QDialog& d) {
    if (auto* many = d.findChild<QRadioButton*>(QStringLiteral("440"))) many->setChecked(true);
  };
  EXPECT_EQ(ui().MenuCommand(32835), 0);
  EXPECT_TRUE(fs::exists(dir_ / "big(1).csv"));
  EXPECT_TRUE(fs::exists(dir_ / "big(2).csv"));
  // A single box shows that the cancelled run before added none and that two files are still
  // reported once.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, u"Data export completed successfully");
}

}  // namespace
