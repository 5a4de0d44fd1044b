// Output of the views: scopes, the printer state fetched once, no printer at all, page metrics,
// the print parameters dialog, print jobs of one page, the preview's placement and rendering, and
// the bitmap export with its result boxes.
#include <gtest/gtest.h>


#include <QAction>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QToolButton>

#include <filesystem>
#include <fstream>

#include "qx/filelimit.h"
#include "qx/pdffile.h"
#include "fakeview.h"
#include "qx/paths.h"
#include "qx/qt_app.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/text.h"
#include "qxchart/dialogs.h"
#include "qxchart/preview.h"
#include "qxreport/report.h"

namespace qx::chart {
namespace {

using test::FakeController;
using test::FakeOptions;
using test::whenModal;

// One message box as the code asked for it, kept for the checks on caption and text.
struct Box {
  std::u16string caption, text;
};

// Every test: no system printer (the PDF stand-in), boxes and file dialogs answered.
class OutputTest : public ::testing::Test {
 protected:
  // Both hooks capture the fixture, so TearDown has to clear them before it is destroyed. An empty
  // printer name stands for no default printer, and the counter shows how often the system was
  // asked.
  void SetUp() override {
    qx::report::setDefaultPrinterFunction([this] {
      ++printerAsks;
      return QString();
    });
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back({o.caption, o.text});
      // Answers every box with OK at once; a real modal box would block the test.
      return IDOK;
    });
  }
  // These settings are global to the process. Clearing them here also covers a test that ended
  // early on a failed ASSERT, so the next test starts with screen output and no hooks.
  void TearDown() override {
    qx::report::setDefaultPrinterFunction({});
    qx::ui::setMessageBoxAutoAnswer({});
    qx::ui::setFileDialogAutoAnswer({});
    setChartDialogs({});
    SetScreenOutput(true);
  }
  static void noPrinterAtAll() {
    ChartDialogs d;
    d.makePrinter = [](const PrinterSetup&) { return std::unique_ptr<QPrinter>(); };
    setChartDialogs(d);
  }
  int printerAsks = 0;
  std::vector<Box> boxes;
  // Declared before the controller, which keeps a pointer to it: members are built in order and
  // destroyed in reverse, so the options outlive the controller.
  FakeOptions options;
  FakeController controller{&options};
};

// The output mode and the screen flag are separate. CDoPrint changes both and CDoBMP only the
// mode; each puts back what it changed when its scope ends.
TEST_F(OutputTest, ScopesSwitchAndRestore) {
  {
    CDoPrint p(&options);
    EXPECT_EQ(options.GetOutputMode(), 1);
    EXPECT_FALSE(IsScreenOutput());
  }
  EXPECT_EQ(options.GetOutputMode(), 0);
  EXPECT_TRUE(IsScreenOutput());
  {
    CDoBMP b(&options, 1);
    EXPECT_EQ(options.GetOutputMode(), 1);
    EXPECT_TRUE(IsScreenOutput());  // the bitmap keeps screen fonts
  }
  EXPECT_EQ(options.GetOutputMode(), 0);
  EXPECT_EQ(options.SetLanguage(1033), 1);
  EXPECT_EQ(options.SetLanguage(1049), 0);
  EXPECT_EQ(options.GetLanguage(), 1049);
  QWidget w;
  // The setters return 0 when the value changes and 1 when it is already held, as the second call
  // with the same window shows.
  EXPECT_EQ(options.SetOwnerWindow(&w), 0);
  EXPECT_EQ(options.SetOwnerWindow(&w), 1);
  // The options belong to the fixture and outlive the local widget, so the pointer is taken back
  // before the widget is destroyed.
  options.SetOwnerWindow(nullptr);
}

// Constructing the options asks nothing; the first GetPrinterDC does. The second call and the page
// setup reuse that state, so the count ends at 1.
TEST_F(OutputTest, PrinterDefaultsAreFetchedOnceAndLazily) {
  EXPECT_FALSE(options.PrinterDefaultsFetched());
  EXPECT_EQ(printerAsks, 0);
  QPrinter* p = options.GetPrinterDC(false);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->outputFormat(), QPrinter::PdfFormat);  // no system printer: the PDF stand-in
  EXPECT_TRUE(options.PrinterDefaultsFetched());
  options.GetPrinterDC(false);
  ChartDialogs d;
  // The hook stands in for the dialog: it edits the setup in place and returns true for OK.
  // Margins are in hundredths of a millimetre.
  d.pageSetupDialog = [](PageSetup& s, QWidget*) {
    s.margins = {1000, 1000, 1000, 1000};  // 10 mm each
    s.orientation = 1;
    return true;
  };
  setChartDialogs(d);
  EXPECT_TRUE(options.ShowPageSetup());
  EXPECT_EQ(printerAsks, 1);
  EXPECT_EQ(options.page.left, 1000);
  EXPECT_EQ(options.page.bottom, 1000);
  EXPECT_EQ(options.page.orientation, 1);
  EXPECT_EQ(options.GetPrinterSetup().orientation, 1);  // written into the printer's device mode
  EXPECT_TRUE(boxes.empty());
}

// The data goes both ways: the page parameters fill the printer setup before the dialog, and its
// choice returns to them, the page setup and the QPrinter. Orientation 2 is landscape and 1
// portrait; paper size 8 is A3.
TEST_F(OutputTest, PrintDialogChoiceGoesIntoThePageParameters) {
  ChartDialogs d;
  d.printDialog = [](PrinterSetup& s, QWidget*) {
    EXPECT_EQ(s.orientation, 2);  // the page parameters were written in first
    s.orientation = 1;
    s.paperSize = 8;
    return true;
  };
  setChartDialogs(d);
  QPrinter* p = options.GetPrinterDC(true);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->pageLayout().orientation(), QPageLayout::Portrait);
  EXPECT_EQ(p->pageLayout().pageSize().id(), QPageSize::A3);
  EXPECT_EQ(options.page.orientation, 1);
  EXPECT_EQ(options.page.paperSize, 8);
  EXPECT_EQ(options.GetPageSetup().orientation, 1);
  EXPECT_TRUE(options.GetPageSetup().flags & PSD_MARGINS);
}

// Both hooks change the setup they are given and then return false. The changes must be lost, so
// the page parameters may be written only after a dialog reports OK.
TEST_F(OutputTest, CancelledDialogsLeaveThePageParameters) {
  ChartDialogs d;
  d.pageSetupDialog = [](PageSetup& s, QWidget*) {
    s.margins = {5, 5, 5, 5};
    return false;
  };
  d.printDialog = [](PrinterSetup& s, QWidget*) {
    s.orientation = 1;
    return false;
  };
  setChartDialogs(d);
  options.page.left = 700;
  EXPECT_FALSE(options.ShowPageSetup());
  EXPECT_FALSE(options.ShowPrintDialog());
  EXPECT_EQ(options.GetPrinterDC(true), nullptr);
  EXPECT_EQ(options.page.left, 700);
  EXPECT_EQ(options.page.orientation, 2);
}

// The page setup dialog itself, confirmed unchanged: the margins come back as they went in.
TEST_F(OutputTest, PageSetupConfirmedUnchangedKeepsTheMargins) {
  // Values that a coarser unit would spoil: rounding to tenths of a millimetre would turn 29 into
  // 30 and 1057 into 1060. 2540 is exactly one inch.
  for (int32_t m : {29, 201, 1000, 1057, 2540}) {
    options.page.left = options.page.top = options.page.right = options.page.bottom = m;
    // Set up before the call, because ShowPageSetup does not return until its dialog is closed.
    test::whenModal([](QWidget* w) {
      if (auto* d = qobject_cast<QDialog*>(w)) d->accept();
    });
    ASSERT_TRUE(options.ShowPageSetup()) << m;
    EXPECT_EQ(options.page.left, m);
    EXPECT_EQ(options.page.top, m);
    EXPECT_EQ(options.page.right, m);
    EXPECT_EQ(options.page.bottom, m);
  }
}

TEST_F(OutputTest, WithoutEvenThePdfPrinterOnlyTheBoxShows) {
  noPrinterAtAll();
  EXPECT_EQ(options.GetPrinterDC(false), nullptr);
  EXPECT_FALSE(options.ShowPageSetup());
  EXPECT_FALSE(RunPrintJob(controller, false, "Chart. Print"));
  EXPECT_EQ(RunPreview(controller, nullptr), IDCANCEL);
  // Four calls but three boxes: GetPrinterDC without a dialog only returns null, while page setup,
  // print and preview each report the missing printer under their own caption.
  ASSERT_EQ(boxes.size(), 3u);
  for (const Box& b : boxes) EXPECT_EQ(b.text, u"You need to install a printer");
  EXPECT_EQ(boxes[0].caption, u"Page Setup...");
  EXPECT_EQ(boxes[1].caption, u"Print ");
  EXPECT_EQ(boxes[2].caption, u"Print Preview");
  EXPECT_EQ(controller.draws, 0);
  options.SetLanguage(1049);
  options.ShowPageSetup();
  EXPECT_EQ(boxes.back().text, u"Ни один принтер не установлен");
  EXPECT_EQ(boxes.back().caption, u"Параметры страницы...");
}

// Each conversion drops its fraction. 297 mm at 600 dpi is 7015.7 pixels and gives 7015, where
// rounding would give 7016.
TEST_F(OutputTest, PageMetricsAreTruncated) {
  DeviceCaps caps;
  caps.dpiX = caps.dpiY = 600;
  caps.physWidth = 7016, caps.physHeight = 4960;
  caps.horzRes = 6800, caps.vertRes = 4760;
  caps.horzSize = 287, caps.vertSize = 201;
  caps.offsetX = 108, caps.offsetY = 100;
  POINT pts[] = {{10, 10}, {1, 2}, {297, 210}};
  MmToPixels(caps, pts, 3);
  EXPECT_EQ(pts[0].x, 236);  // 10 / (25.4 / 600) = 236.2
  EXPECT_EQ(pts[1].y, 47);   // 47.2
  EXPECT_EQ(pts[2].x, 7015);
  PageParams p;
  p.left = 1000, p.top = 1050, p.right = 2000, p.bottom = 0;
  RECT m{};
  const PageMetrics px = GetPrinterPageMetrics(p, caps, &m);
  EXPECT_EQ(m.left, 236);
  EXPECT_EQ(m.top, 236);  // 1050 / 100 = 10 mm
  // 2000 is 20 mm, and 20 x 600 / 25.4 = 472.4.
  EXPECT_EQ(m.right, 472);
  EXPECT_EQ(px.physical.cx, 7016);
  EXPECT_EQ(px.offset.x, 108);
  const PageMetrics mm = GetPrinterPageMetricsMm(p, caps, &m);
  EXPECT_EQ(m.left, 10);
  EXPECT_EQ(mm.physical.cx, 297);  // 7016 x 25.4 / 600 = 297.0
  EXPECT_EQ(mm.physical.cy, 209);  // 209.97
  // 108 x 25.4 / 600 = 4.57, cut to 4.
  EXPECT_EQ(mm.offset.x, 4);
  EXPECT_EQ(mm.printable.cx, 287);
  // The margins are taken from the physical sheet, not from the printable area: the right edge is
  // 7016 - 472 = 6544, and a bottom margin of 0 leaves the full height of 4960.
  const RECT page = PrintPageRect(p, caps);
  EXPECT_EQ(page.left, 236);
  EXPECT_EQ(page.right, 7016 - 472);
  EXPECT_EQ(page.bottom, 4960);
}

TEST_F(OutputTest, PrintParametersForPrintingAndForSaving) {
  OutputParams out;
  out.print = 1;
  out.background = 0x123456;
  out.useScreenAttrs = 1;
  out.comment = "old";
  {
    // For printing, the constructor itself sets a white background and printer attributes in the
    // record, without waiting for OK, and disables the controls that would change them.
    CPrintParamsDlg dlg(&out, 1033);
    EXPECT_EQ(dlg.windowTitle(), "Print Parameters");
    for (int id : {431, 432, 433, 435, 436}) EXPECT_FALSE(DlgItem(&dlg, id)->isEnabled()) << id;
    EXPECT_TRUE(DlgItem<QRadioButton>(&dlg, 432)->isChecked());
    EXPECT_FALSE(DlgItem<QRadioButton>(&dlg, 433)->isChecked());
    EXPECT_EQ(out.background, 0xFFFFFFu);  // white and "printer" already
    EXPECT_EQ(out.useScreenAttrs, 0);
    DlgItem<QPlainTextEdit>(&dlg, 427)->setPlainText(QString(1200, u'ж'));
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  }
  // The limit counts characters, not bytes: 999 Cyrillic letters take 1998 bytes in the stored
  // UTF-8.
  EXPECT_EQ(QString::fromStdString(out.comment).size(), 999);
  {
    // A cut that falls between the halves of a surrogate pair drops the pair (it was kept as a
    // lone half, written as U+FFFD).
    CPrintParamsDlg dlg(&out, 1033);
    // 998 letters, two UTF-16 units for the emoji and one for the b make 1001 units. A cut at 999
    // would keep the first half of the pair, so 998 letters remain.
    DlgItem<QPlainTextEdit>(&dlg, 427)->setPlainText(QString(998, u'a') + QString::fromUtf8("\U0001F600b"));
    dlg.accept();
  }
  EXPECT_EQ(out.comment, std::string(998, 'a'));
  EXPECT_EQ(out.useScreenAttrs, 0);
  EXPECT_EQ(out.background, 0xFFFFFFu);

  // For saving to a file the same record keeps its own colour and attributes, and all the controls
  // can be used.
  out.print = 0;
  out.background = 0x808080;
  out.useScreenAttrs = 1;
  {
    CPrintParamsDlg dlg(&out, 1049);
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("Параметры сохранения в .bmp файл"));
    EXPECT_EQ(DlgItem<QGroupBox>(&dlg, 431)->title(), QString::fromUtf8("Параметры отображения"));
    for (int id : {431, 432, 433, 435, 436}) EXPECT_TRUE(DlgItem(&dlg, id)->isEnabled()) << id;
    EXPECT_TRUE(DlgItem<QRadioButton>(&dlg, 433)->isChecked());
    EXPECT_EQ(dlg.ColorButton()->GetColor(), 0x808080u);
    ChartDialogs d;
    d.colorDialog = [](COLORREF& c, QWidget*) {
      c = 0x00FF00;
      return true;
    };
    d.fontDialog = [](LOGFONTA& lf, COLORREF& c, QWidget*) {
      std::strcpy(lf.lfFaceName, "Courier New");
      c = 0x0000FF;
      return true;
    };
    setChartDialogs(d);
    dlg.OnColor();
    dlg.OnFont();
    // Radio 432 stands for printer attributes and 433 for the screen's. The record began with the
    // screen's, so the 0 found after OK comes from this click.
    DlgItem<QRadioButton>(&dlg, 432)->click();
    dlg.accept();
  }
  EXPECT_EQ(out.background, 0x00FF00u);
  EXPECT_EQ(out.useScreenAttrs, 0);
  EXPECT_STREQ(out.commentFont.GetLogFont().lfFaceName, "Courier New");
  EXPECT_EQ(out.commentFont.GetColor(), 0x0000FFu);

  // Without a header (the signal view's parameters) the dialog has no header edit and leaves the
  // header alone; with one it shows the stored header and OK stores it, cut to 999 characters.
  out.header = "kept";
  {
    CPrintParamsDlg dlg(&out, 1033);
    EXPECT_EQ(DlgItem(&dlg, 426), nullptr);
    EXPECT_EQ(DlgItem<QPlainTextEdit>(&dlg, 427)->geometry().top(), 32);
    dlg.accept();
  }
  EXPECT_EQ(out.header, "kept");
  {
    // The last argument adds the header edit, and the comment field moves down to make room for
    // it.
    CPrintParamsDlg dlg(&out, 1049, nullptr, true);
    EXPECT_EQ(DlgItem<QLabel>(&dlg, 425)->text(), QString::fromUtf8("Заголовок"));
    auto* header = DlgItem<QLineEdit>(&dlg, 426);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->text(), "kept");
    EXPECT_GT(DlgItem<QPlainTextEdit>(&dlg, 427)->geometry().top(), header->geometry().bottom());
    header->setText(QString(1200, u'ж'));
    dlg.accept();
  }
  EXPECT_EQ(QString::fromStdString(out.header), QString(999, u'ж'));

  CPrintParamsDlg none(nullptr, 1033);
  none.accept();
  EXPECT_EQ(none.result(), QDialog::Rejected);  // without a record OK ends as Cancel
}

using qx::test::pdfPages;

TEST_F(OutputTest, PrintJobEmitsOnePageInPrinterOutput) {
  options.page.left = options.page.top = options.page.right = options.page.bottom = 1000;
  // The print job opens the parameters dialog first and waits in it, so the click on OK has to be
  // prepared beforehand.
  whenModal([](QWidget* w) { DlgItem<QPushButton>(w, IDOK)->click(); });
  ASSERT_TRUE(RunPrintJob(controller, false, "Chart. Print"));
  EXPECT_EQ(controller.draws, 1);
  EXPECT_EQ(controller.modeWhileDrawing, 1);
  EXPECT_FALSE(controller.screenWhileDrawing);
  EXPECT_TRUE(controller.lastFit);
  // The printer mode holds only while the job runs; afterwards the views are back in screen
  // output.
  EXPECT_EQ(options.GetOutputMode(), 0);
  EXPECT_TRUE(IsScreenOutput());
  EXPECT_EQ(options.GetOutputParams().print, 1);
  // The physical page less 10 mm margins, in the printer's pixels.
  const int margin = static_cast<int>(10 / (25.4 / 1200));
  // 10 mm at 1200 dpi is 472.4 pixels, cut to 472.
  EXPECT_EQ(controller.lastPage.left, margin);
  EXPECT_EQ(controller.lastPage.top, margin);
  EXPECT_EQ(pdfPages(pdfOutputFile("Chart. Print")), 1);
}

// A print on the PDF stand-in that cannot be written whole (a full disk) fails and leaves the
// PDF printed before, with no temporary file beside it.
TEST_F(OutputTest, PrintJobThatCannotBeWrittenKeepsTheLastPdf) {
  whenModal([](QWidget* w) { DlgItem<QPushButton>(w, IDOK)->click(); });
  ASSERT_TRUE(RunPrintJob(controller, false, "Chart. Kept"));
  const QString pdf = pdfOutputFile("Chart. Kept");
  auto bytes = [&pdf] {
    QFile f(pdf);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  const QByteArray before = bytes();
  // An unreadable file gives an empty array. Then the limit below would be 0 and the comparison
  // would match nothing with nothing, so the test stops here instead.
  ASSERT_GT(before.size(), 200);
  EXPECT_TRUE(before.contains("/MediaBox [0 0 842.000000 595.000000]"));  // the printer's A4 landscape
  const auto folder = std::filesystem::path(pdf.toStdString()).parent_path();
  const auto files = std::distance(std::filesystem::directory_iterator(folder), {});
  whenModal([](QWidget* w) { DlgItem<QPushButton>(w, IDOK)->click(); });
  // Declared outside the limit's scope so that the checks run once files can again be written in
  // full.
  bool printed = true;
  {
    // Half the size of the first PDF is too little for the same page, so the second print must
    // fail partway through writing.
    qx::test::FileSizeLimit limit(static_cast<rlim_t>(before.size() / 2));
    printed = RunPrintJob(controller, false, "Chart. Kept");
  }
  EXPECT_FALSE(printed);
  EXPECT_TRUE(bytes() == before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), files);
  QFile::remove(pdf);
}

// The page is given in screen pixels, 1122 x 793 with margins of 37; each case names a zoom and a
// client size and expects the page, its printable part and the scroll size.
TEST(PreviewPlacementTest, PlacementTable) {
  const PreviewPage a4{{37, 37, 37, 37}, {1122, 793}};
  struct Case {
    int zoom, cw, ch;
    RECT page, printable;
    SIZE scroll;
  };
  // Fit width at 800: 800 less two gaps of 40 and a bar of 17 leaves 703, and 703 x 793 / 1122
  // gives a height of 496. Fixed zooms use a gap of 6: at 2050, which is 200%, the page is 2244
  // wide and the scroll width 2244 + 12 = 2256. At 2055, 25%, half pixels are dropped: 280.5
  // becomes 280.
  const Case cases[] = {
      {kZoomFitWidth, 800, 600, {40, 6, 743, 502}, {63, 29, 719, 478}, {817, 617}},
      {kZoomFitPage, 600, 900, {40, 264, 543, 619}, {56, 280, 526, 602}, {617, 917}},     // tall: centred vertically
      {kZoomFitPage, 1600, 600, {436, 40, 1147, 543}, {459, 63, 1123, 519}, {1617, 617}},  // wide: horizontally
      {2052, 800, 600, {6, 6, 1128, 799}, {43, 43, 1091, 762}, {1134, 805}},
      {2050, 800, 600, {6, 6, 2250, 1592}, {80, 80, 2176, 1518}, {2256, 1598}},
      {2055, 800, 600, {6, 6, 286, 204}, {15, 15, 276, 194}, {817, 617}},
  };
  for (const Case& c : cases) {
    // Both 17s are the scroll bar sizes. When the page is smaller than the client area, the scroll
    // size is the client size plus the bar, as 800 + 17 = 817.
    const PreviewPlacement p = PlacePreviewPage(c.zoom, c.cw, c.ch, 17, 17, a4);
    const auto same = [](const RECT& a, const RECT& b) {
      return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    EXPECT_TRUE(same(p.page, c.page)) << c.zoom << " " << c.cw << ": " << p.page.left << "," << p.page.top << ","
                                      << p.page.right << "," << p.page.bottom;
    EXPECT_TRUE(same(p.printable, c.printable))
        << c.zoom << " " << c.cw << ": " << p.printable.left << "," << p.printable.top << "," << p.printable.right
        << "," << p.printable.bottom;
    EXPECT_EQ(p.scroll.cx, c.scroll.cx) << c.zoom;
    EXPECT_EQ(p.scroll.cy, c.scroll.cy) << c.zoom;
  }
}

// A preview without a controller or with language 0 does not start: Init returns false, or DoModal
// ends at once with Cancel.
TEST_F(OutputTest, PreviewStartsAtFitWidthAndRendersOncePerZoom) {
  CPreviewDlg none(nullptr);
  EXPECT_FALSE(none.Init());
  FakeOptions noLanguage;
  noLanguage.SetLanguage(0);
  FakeController c0(&noLanguage);
  CPreviewDlg dlg0(&c0);
  EXPECT_EQ(dlg0.DoModal(), IDCANCEL);

  options.page.left = options.page.top = options.page.right = options.page.bottom = 1000;
  CPreviewDlg dlg(&controller);
  ASSERT_TRUE(dlg.Init());
  // 10 mm at the screen's 96 dpi.
  EXPECT_EQ(dlg.Page().margins.left, 37);
  dlg.show();
  EXPECT_EQ(dlg.windowTitle(), "Print Preview");
  EXPECT_EQ(dlg.Zoom(), kZoomFitWidth);
  EXPECT_EQ(dlg.ScaleButton()->text(), "Fit Width");
  CPreviewWnd* wnd = dlg.PageWindow();
  // Guards the index just below, which reaches back to the last but one entry.
  ASSERT_GE(wnd->ScrollSizesSet().size(), 2u);
  // Before the real size is set, the scroll size goes to 20 x 20.
  const SIZE first = wnd->ScrollSizesSet()[wnd->ScrollSizesSet().size() - 2];
  EXPECT_EQ(first.cx, 20);
  EXPECT_EQ(first.cy, 20);
  dlg.OnCommand(2050);
  EXPECT_EQ(dlg.ScaleButton()->text(), "200%");
  // Taken after the zoom command but before any painting: the page is drawn when the window first
  // paints it.
  const int before = controller.draws;
  for (int step = 0; step < 5; ++step) {
    wnd->verticalScrollBar()->setValue(step * 40);
    // Scrolling and grabbing the viewport forces five paints at different offsets. They all have
    // to come from the kept image, so the controller draws only once.
    wnd->horizontalScrollBar()->setValue(step * 30);
    (void)wnd->viewport()->grab();
  }
  EXPECT_EQ(controller.draws, before + 1);  // rendered once at this zoom
  EXPECT_TRUE(controller.lastSuppress);
  EXPECT_EQ(controller.modeWhileDrawing, 1);
  // The page is white, the printable rectangle holds the controller's red.
  const QImage& img = wnd->PageImage();
  const RECT pr = wnd->Placement().printable;
  // The mask drops the alpha byte, leaving only the colour to compare.
  EXPECT_EQ(img.pixel(pr.left + 5, pr.top + 5) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(img.pixel(wnd->Placement().page.left + 1, wnd->Placement().page.top + 1) & 0xFFFFFF, 0xFFFFFFu);
  // At this zoom the page starts 6 pixels in, so (1, 1) lies on the grey around it.
  EXPECT_EQ(img.pixel(1, 1) & 0xFFFFFF, 0x808080u);
  dlg.OnCommand(2050);  // the same zoom: nothing
  EXPECT_EQ(controller.draws, before + 1);
  // The preview hands printing over to the controller and tells it not to ask.
  dlg.OnCommand(kCmdPrint);
  EXPECT_EQ(controller.prints, 1);
  EXPECT_FALSE(controller.lastAsk);
  dlg.OnCommand(kCmdClose);
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

class BitmapFlowTest : public OutputTest {
 protected:
  void SetUp() override {
    // The base sets the box and printer hooks first; its TearDown also clears the file dialog hook
    // set here.
    OutputTest::SetUp();
    dir = qx::dataDir() / "pictures";
    std::filesystem::create_directories(dir);
    file = dir / "view.bmp";
    // Keeps the request for the checks and returns the prepared answer. An answer without a value
    // plays a cancelled file dialog.
    qx::ui::setFileDialogAutoAnswer([this](const qx::ui::FileDialogOptions& o) -> std::optional<std::u16string> {
      asked = o;
      ++fileDialogs;
      return answer;
    });
    answer = qx::fromQString(QString::fromStdString(file.string()));
  }
  static void choosePrinterAttrs(QWidget* w) {
    DlgItem<QRadioButton>(w, 432)->click();
    DlgItem<QPushButton>(w, IDOK)->click();
  }
  std::filesystem::path dir, file;
  std::optional<std::u16string> answer;
  qx::ui::FileDialogOptions asked;
  int fileDialogs = 0;
};

// The order is parameters dialog, file dialog, drawing, writing and a result box. The last file
// name is offered to the file dialog and then replaced by the chosen one.
TEST_F(BitmapFlowTest, SavesThePageDrawnWithTheChosenAttributes) {
  options.LastBitmapFile() = u"last.bmp";
  // The controller then leaves part of the page unpainted, so the white fill below it can be seen
  // at (10, 10).
  controller.fillAll = false;
  whenModal(choosePrinterAttrs);
  ASSERT_TRUE(SaveBitmapFlow(controller, nullptr));
  EXPECT_EQ(asked.filter, u"BMP files|*.bmp");
  EXPECT_EQ(qx::ui::fileDialogQtFilter(asked.filter), u"BMP files (*.bmp)");
  EXPECT_EQ(asked.defaultSuffix, u"bmp");
  EXPECT_EQ(asked.fileName, u"last.bmp");
  EXPECT_TRUE(asked.save);
  EXPECT_EQ(options.LastBitmapFile(), *answer);
  EXPECT_EQ(options.GetOutputParams().print, 0);
  EXPECT_EQ(controller.modeWhileDrawing, 1);  // printer attributes while drawing
  EXPECT_TRUE(controller.screenWhileDrawing);
  EXPECT_TRUE(controller.lastFit);
  EXPECT_FALSE(controller.lastSuppress);
  EXPECT_EQ(controller.lastPage.right, 800);
  EXPECT_EQ(controller.lastPage.bottom, 600);
  EXPECT_EQ(options.GetOutputMode(), 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Saving to BMP file");
  EXPECT_EQ(boxes[0].text, u"Data export completed successfully");
  // 800 x 600 pixels of 4 bytes are 1,920,000, plus 54 bytes of BMP headers.
  EXPECT_EQ(std::filesystem::file_size(file), 1920054u);
  QImage back(QString::fromStdString(file.string()));
  EXPECT_EQ(back.pixel(400, 300) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(back.pixel(10, 10) & 0xFFFFFF, 0xFFFFFFu);  // the white fill under the page
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left
}

TEST_F(BitmapFlowTest, FailedWriteKeepsTheOlderFile) {
  // The temporary stream closes at the end of the statement, so the old content is on disk before
  // the export starts.
  std::ofstream(file) << "older picture";
  whenModal([](QWidget* w) { DlgItem<QPushButton>(w, IDOK)->click(); });
  bool ok = false;
  {
    // The picture needs 1,920,054 bytes, so the limit stops the write in the middle. The old file
    // can survive this only if the new one is written elsewhere and put in its place when
    // complete.
    qx::test::FileSizeLimit limit(100000);  // the file system takes 100 kB at most
    ok = SaveBitmapFlow(controller, nullptr);
  }
  EXPECT_FALSE(ok);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Saving to file error");
  std::ifstream in(file);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "older picture");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

// Tells an error from a cancel: a blank name and a failed drawing show the error box, while
// cancelling either dialog ends quietly with false.
TEST_F(BitmapFlowTest, BlankNameAndCancelledDialogs) {
  answer = u"   ";
  whenModal([](QWidget* w) { DlgItem<QPushButton>(w, IDOK)->click(); });
  EXPECT_FALSE(SaveBitmapFlow(controller, nullptr));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Saving to file error");
  EXPECT_EQ(controller.draws, 0);
  answer.reset();  // the file dialog cancelled: no box
  whenModal([](QWidget* w) { DlgItem<QPushButton>(w, IDOK)->click(); });
  EXPECT_FALSE(SaveBitmapFlow(controller, nullptr));
  EXPECT_EQ(boxes.size(), 1u);
  whenModal([](QWidget* w) { DlgItem<QPushButton>(w, IDCANCEL)->click(); });
  // Counted before the run, because the earlier steps have already opened the file dialog.
  const int dialogs = fileDialogs;
  EXPECT_FALSE(SaveBitmapFlow(controller, nullptr));
  EXPECT_EQ(fileDialogs, dialogs);  // the parameters cancelled: no file dialog
  controller.drawResult = false;  // a drawing failure is an error too
  answer = qx::fromQString(QString::fromStdString(file.string()));
  whenModal([](QWidget* w) { DlgItem<QPushButton>(w, IDOK)->click(); });
  EXPECT_FALSE(SaveBitmapFlow(controller, nullptr));
  EXPECT_EQ(boxes.back().text, u"Saving to file error");
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The export kind selects the title, and a kind without one, such as 7, leaves it empty. Radio 419
// stores 1 in activeGraphOnly and 420 stands for 0.
TEST_F(OutputTest, SaveDialogs) {
  OutputParams out;
  out.exportKind = 1;
  out.activeGraphOnly = 0;
  {
    CSaveParamsDlg dlg(&out, 1033);
    EXPECT_EQ(dlg.windowTitle(), "Saving to XLS file options");
    EXPECT_TRUE(DlgItem<QRadioButton>(&dlg, 420)->isChecked());
    // The title is narrowed to its text and its line starts right after it.
    QWidget* title = DlgItem(&dlg, 430);
    QWidget* line = DlgItem(&dlg, 441);
    // right() is the last pixel inside the rectangle, so one more is the first pixel after the
    // title.
    EXPECT_EQ(line->x(), title->geometry().right() + 1);
    EXPECT_EQ(line->height(), 2);
    EXPECT_EQ(line->geometry().right(), 409);
    // One character over the limit, so exactly one is dropped.
    DlgItem<QPlainTextEdit>(&dlg, 427)->setPlainText(QString(1000, u'c'));
    DlgItem<QRadioButton>(&dlg, 419)->click();
    dlg.accept();
  }
  EXPECT_EQ(out.comment.size(), 999u);
  EXPECT_EQ(out.activeGraphOnly, 1);
  out.exportKind = 7;
  EXPECT_TRUE(CSaveParamsDlg(&out, 1033).windowTitle().isEmpty());
  // This dialog writes into a plain bool: radio 303 stands for false and 440 for true. Without a
  // target it ends as Cancel.
  bool several = false;
  {
    CSaveFileParamsDlg dlg(&several, 1033);
    EXPECT_TRUE(DlgItem<QRadioButton>(&dlg, 303)->isChecked());
    DlgItem<QRadioButton>(&dlg, 440)->click();
    dlg.accept();
  }
  EXPECT_TRUE(several);
  CSaveFileParamsDlg none(nullptr, 1033);
  EXPECT_EQ(none.DoModal(), IDCANCEL);
}

}  // namespace
}  // namespace qx::chart
