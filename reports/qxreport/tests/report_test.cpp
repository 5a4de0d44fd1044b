// The layout: band order over master and detail, page breaks, suppressed and disabled bands,
// header and footer options, bottom-aligned children, cut bands, empty reports, frame widths
// for preview and printer, PDF output.
#include <gtest/gtest.h>

#include "qx/filelimit.h"
#include "qx/pdffile.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qxreport/report.h"

#include <QFile>
#include <QPrinter>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qx::report {
namespace {

using Records = std::vector<std::string>;

// Records every band's print as "name[:item]@page", a suppressed one as "-name[:item]".
void recordBand(Band& b, Records& out, const StringsBand* itemOf = nullptr) {
  b.afterPrint = [&out, itemOf](Band& band, bool printed) {
    std::string s = printed ? "" : "-";
    s += band.name().toStdString();
    if (itemOf) s += ":" + itemOf->currentText().toStdString();
    if (printed) s += "@" + std::to_string(band.report().pageNumber());
    if (band.name() == QLatin1String("Summary") || band.name() == QLatin1String("BottomChild"))
      s += " left " + std::to_string(band.report().spaceLeft());
    out.push_back(s);
  };
}

// A4 landscape, 10 mm margins: the content runs from y 38 for 718 pixels; the footer of 22
// leaves bands down to 734.
struct MasterDetailReport {
  Report report;
  Records seq;
  StringsBand* master = nullptr;
  StringsBand* detail = nullptr;
  Band* footer = nullptr;

  MasterDetailReport() {
    report.orientation = QPageLayout::Landscape;
    report.printFirstPageHeader = false;
    Band& header = report.addBand(BandKind::PageHeader, QStringLiteral("Header"));
    header.height = 20;
    recordBand(header, seq);
    Band& title = report.addBand(BandKind::Title, QStringLiteral("Title"));
    title.height = 30;
    recordBand(title, seq);
    Band& titleChild = title.child(QStringLiteral("TitleChild"));
    titleChild.height = 40;
    recordBand(titleChild, seq);
    Band& off = titleChild.child(QStringLiteral("Off"));
    off.height = 500;
    off.enabled = false;
    recordBand(off, seq);

    master = &report.addStringsBand(QStringLiteral("Master"));
    master->height = 30;
    master->items = {{QStringLiteral("M1"), 3}, {QStringLiteral("M2"), 0}};
    recordBand(*master, seq, master);
    Band& masterChild = master->child(QStringLiteral("MasterChild"));
    masterChild.height = 20;
    recordBand(masterChild, seq, master);
    // The master's handler fills the detail items of its current item.
    master->beforePrint = [this](Band&, bool&) {
      detail->items.clear();
      const int n = master->currentItem()->object.toInt();
      for (int i = 1; i <= n; ++i) detail->items.push_back({QStringLiteral("D%1").arg(i), {}});
    };

    detail = &report.addStringsBand(QStringLiteral("Detail"), master);
    detail->height = 200;
    recordBand(*detail, seq, detail);
    Band& detailChild = detail->child(QStringLiteral("DetailChild"));
    detailChild.height = 10;
    detailChild.beforePrint = [this](Band&, bool& print) { print = detail->currentText() != QLatin1String("D2"); };
    recordBand(detailChild, seq, detail);

    Band& summary = report.addBand(BandKind::Summary, QStringLiteral("Summary"));
    summary.height = 15;
    recordBand(summary, seq);
    Band& bottom = summary.child(QStringLiteral("BottomChild"));
    bottom.height = 50;
    bottom.alignToBottom = true;
    bottom.frame.sides = Frame::All;
    recordBand(bottom, seq);

    footer = &report.addBand(BandKind::PageFooter, QStringLiteral("Footer"));
    footer->height = 22;
    recordBand(*footer, seq);
  }
};

TEST(ReportLayout, MasterDetailBandOrderWithPageBreak) {
  MasterDetailReport r;
  ASSERT_TRUE(r.report.prepare());
  const Records expected = {
      "Title@1", "TitleChild@1",
      "Master:M1@1", "MasterChild:M1@1",
      "Detail:D1@1", "DetailChild:D1@1",
      "Detail:D2@1", "-DetailChild:D2",
      // D3 (200) does not fit below 568: the page ends with its footer; the header is left out
      // of the first page only.
      "Footer@1", "Header@2",
      "Detail:D3@2", "DetailChild:D3@2",
      "Master:M2@2", "MasterChild:M2@2",
      // Summary ends at 333: 794 − 38 − 333 left; its child sits on the footer (734 − 50).
      "Summary@2 left 423", "BottomChild@2 left 22",
      "Footer@2"};
  EXPECT_EQ(r.seq, expected);
  EXPECT_EQ(r.report.printer().pageCount(), 2);
  EXPECT_EQ(r.detail->currentIndex(), -1);

  // The bottom-aligned child's frame is drawn from 684 to 733 on the last page.
  const QImage page = r.report.printer().pageImage(1);
  const int x = 38 + 500;
  EXPECT_EQ(page.pixel(x, 684), qRgb(0, 0, 0));
  EXPECT_EQ(page.pixel(x, 733), qRgb(0, 0, 0));
  EXPECT_EQ(page.pixel(x, 683), qRgb(255, 255, 255));
  EXPECT_EQ(page.pixel(x, 734), qRgb(255, 255, 255));
}

TEST(ReportLayout, LastPageFooterOptionAndDisabledMaster) {
  MasterDetailReport r;
  r.report.printLastPageFooter = false;
  r.master->enabled = false;  // no master items, hence no details either
  ASSERT_TRUE(r.report.prepare());
  const Records expected = {"Title@1", "TitleChild@1", "Summary@1 left 633", "BottomChild@1 left 22"};
  EXPECT_EQ(r.seq, expected);
}

TEST(ReportLayout, BandWidthAndPagePixels) {
  Report r;
  r.orientation = QPageLayout::Landscape;
  EXPECT_EQ(r.bandWidth(), 1047);
  EXPECT_EQ(r.pageSizePixels(), QSize(1123, 794));
  r.orientation = QPageLayout::Portrait;
  EXPECT_EQ(r.pageSizePixels(), QSize(794, 1123));
  EXPECT_EQ(r.contentRect(), QRect(38, 38, 718, 1047));
}

TEST(ReportLayout, MasterChainsNestFiveLevels) {
  Report r;
  Records seq;
  StringsBand* m = nullptr;
  for (int level = 1; level <= StringsBand::kMaxLevels; ++level) {
    m = &r.addStringsBand(QStringLiteral("L%1").arg(level), m);
    m->height = 10;
    m->items = {{QStringLiteral("a"), {}}, {QStringLiteral("b"), {}}};
    recordBand(*m, seq, m);
  }
  EXPECT_EQ(m->level(), 5);
  EXPECT_THROW(r.addStringsBand(QStringLiteral("L6"), m), std::invalid_argument);
  ASSERT_TRUE(r.prepare());
  // Every level runs over both its items for each item of its master: 2 + 4 + … + 32.
  EXPECT_EQ(seq.size(), 62u);
  EXPECT_EQ(seq[0], "L1:a@1");
  EXPECT_EQ(seq[4], "L5:a@1");
  EXPECT_EQ(seq[5], "L5:b@1");
  EXPECT_EQ(seq[6], "L4:b@1");
}

TEST(ReportLayout, NewColumnStartsTheNextBandOnANewPage) {
  Report r;
  Records seq;
  StringsBand& s = r.addStringsBand(QStringLiteral("Rows"));
  s.height = 100;
  s.items = {{QStringLiteral("a"), {}}, {QStringLiteral("b"), {}}, {QStringLiteral("c"), {}}};
  // Like a group header that must not stand alone at a page end: the handler asks for the
  // space left and breaks the page itself, suppressing the band.
  int asked = 0;
  s.beforePrint = [&](Band&, bool& print) {
    if (s.currentText() == QLatin1String("b")) {
      asked = r.spaceLeft();
      r.newColumn();
      EXPECT_EQ(r.spaceLeft(), 1123 - 38 - 38);  // the coming page
      print = false;
    }
  };
  recordBand(s, seq, &s);
  ASSERT_TRUE(r.prepare());
  EXPECT_EQ(asked, 1123 - 38 - 138);
  EXPECT_EQ(seq, (Records{"Rows:a@1", "-Rows:b", "Rows:c@2"}));
}

TEST(ReportLayout, PrintedHeightOfABand) {
  // After it is placed a band tells the height it took; suppressed or disabled it took none.
  Report r;
  StringsBand& s = r.addStringsBand(QStringLiteral("Rows"));
  s.height = 40;
  s.items = {{QStringLiteral("a"), {}}, {QStringLiteral("b"), {}}, {QStringLiteral("c"), {}}};
  Band& c = s.child(QStringLiteral("Child"));
  c.height = 7;
  std::vector<int> seen;
  s.beforePrint = [&](Band&, bool& print) { print = s.currentText() != QLatin1String("b"); };
  s.afterPrint = [&](Band& b, bool) {
    seen.push_back(b.printedHeight());
    c.enabled = s.currentText() != QLatin1String("c");
  };
  c.afterPrint = [&](Band& b, bool) { seen.push_back(b.printedHeight()); };
  ASSERT_TRUE(r.prepare());
  EXPECT_EQ(seen, (std::vector<int>{40, 7, 0, 7, 40}));
  EXPECT_EQ(c.printedHeight(), 0);  // disabled at its last turn
}

// A strings band of 24 with a wrapping label 120 wide, a vertical line and its frame; a label
// that stretches makes the band as tall as its text.
struct StretchReport {
  Report report;
  StringsBand* rows = nullptr;
  Label* text = nullptr;
  std::vector<std::pair<int, int>> placed;  // page and printed height of each row

  explicit StretchReport(bool stretch, int titleHeight = 0) {
    if (titleHeight > 0) report.addBand(BandKind::Title, QStringLiteral("Title")).height = titleHeight;
    rows = &report.addStringsBand(QStringLiteral("Rows"));
    rows->height = 24;
    rows->frame.sides = Frame::All;
    auto& cell = rows->add<Expression>();
    cell.kind = Expression::Kind::CurrentItem;
    cell.source = rows;
    cell.geometry = QRect(100, 2, 120, 20);
    cell.wordWrap = true;
    cell.autoStretch = stretch;
    cell.labelFont = QFont(QStringLiteral("Arial"), 10);
    text = &cell;
    auto& rule = rows->add<Shape>();
    rule.kind = Shape::Kind::VerticalLine;
    rule.geometry = QRect(299, 0, 3, 24);
    rows->afterPrint = [this](Band& b, bool) { placed.emplace_back(b.report().pageNumber(), b.printedHeight()); };
  }
};

const QString kLongRow = QStringLiteral("Check the shaft alignment, the foundation bolts and the bearings; repeat in 500 h");

bool inkIn(const QImage& img, const QRect& r) {
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (qGray(img.pixel(x, y)) < 128) return true;
  return false;
}

TEST(ReportLayout, StretchingLabelMakesItsBandAsTallAsItsText) {
  StretchReport r(true);
  r.rows->items = {{QStringLiteral("short"), {}}, {kLongRow, {}}, {QStringLiteral("short"), {}}};
  ASSERT_TRUE(r.report.prepare());
  ASSERT_EQ(r.placed.size(), 3u);
  EXPECT_EQ(r.placed[0].second, 24);
  const int tall = r.placed[1].second;
  EXPECT_GE(tall, 24 + 3 * 15);  // four lines or more of 10 pt in 120 pixels
  EXPECT_EQ(r.placed[2].second, 24);
  const QImage page = r.report.printer().pageImage(0);
  const int x0 = 38, top = 38 + 24, bottom = top + tall - 1;  // the tall row
  // The frame and the line run down the whole row; the next row's top edge follows it.
  for (int y = top; y <= bottom; ++y) {
    ASSERT_EQ(page.pixel(x0, y), qRgb(0, 0, 0)) << y;
    ASSERT_EQ(page.pixel(x0 + 300, y), qRgb(0, 0, 0)) << y;
  }
  EXPECT_EQ(page.pixel(x0 + 50, bottom), qRgb(0, 0, 0));
  EXPECT_EQ(page.pixel(x0 + 50, bottom + 2), qRgb(255, 255, 255));
  // The text's last line stands in the added height, inside the label's column.
  EXPECT_TRUE(inkIn(page, QRect(x0 + 100, top + 24, 120, tall - 26)));
  EXPECT_FALSE(inkIn(page, QRect(x0 + 221, top + 2, 70, tall - 4)));
}

TEST(ReportLayout, WhetherAStretchedBandFitsIsJudgedByItsHeightAsPlaced) {
  // 30 pixels are left below the title: a row of 24 fits, the long row stretched does not, and
  // without stretching it keeps its 24 and is cut.
  const int title = 1047 - 30;
  struct Case {
    const char* name;
    bool stretch;
    QString text;
    int page, height;
  } cases[] = {{"short", true, QStringLiteral("short"), 1, 24},
               {"long, stretching", true, kLongRow, 2, -1},
               {"long, not stretching", false, kLongRow, 1, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StretchReport r(c.stretch, title);
    r.rows->items = {{c.text, {}}};
    ASSERT_TRUE(r.report.prepare());
    ASSERT_EQ(r.placed.size(), 1u);
    EXPECT_EQ(r.placed[0].first, c.page);
    if (c.height > 0) {
      EXPECT_EQ(r.placed[0].second, c.height);
    } else {
      EXPECT_GT(r.placed[0].second, 30);
    }
  }
}

TEST(ReportLayout, BandTallerThanAPageIsCutAndTheReportGoesOn) {
  Report r;
  r.orientation = QPageLayout::Landscape;
  Records seq;
  StringsBand& s = r.addStringsBand(QStringLiteral("Tall"));
  s.height = 1000;
  s.frame.sides = Frame::All;
  s.items = {{QStringLiteral("a"), {}}, {QStringLiteral("b"), {}}};
  recordBand(s, seq, &s);
  Band& sum = r.addBand(BandKind::Summary, QStringLiteral("End"));
  sum.height = 10;
  recordBand(sum, seq);
  ASSERT_TRUE(r.prepare());
  EXPECT_EQ(seq, (Records{"Tall:a@1", "Tall:b@2", "End@3"}));
  const QImage page = r.printer().pageImage(0);
  // The sides run to the content's end (755); the bottom edge (at 1037) is cut off.
  EXPECT_EQ(page.pixel(38, 755), qRgb(0, 0, 0));
  EXPECT_EQ(page.pixel(38, 756), qRgb(255, 255, 255));
  EXPECT_EQ(page.pixel(500, 755), qRgb(255, 255, 255));
}

TEST(ReportLayout, ReportWithoutData) {
  // The report's handler refuses: no page, no failure beyond the answer.
  Report refused;
  refused.addBand(BandKind::Title, QStringLiteral("T")).height = 10;
  refused.beforePrint = [](Report&) { return false; };
  EXPECT_FALSE(refused.prepare());
  EXPECT_EQ(refused.printer().pageCount(), 0);
  EXPECT_TRUE(refused.printer().finished());
  EXPECT_FALSE(refused.printer().busy());

  // Empty items: printed only with print-when-empty.
  for (bool printIfEmpty : {true, false}) {
    Report r;
    Records seq;
    r.printIfEmpty = printIfEmpty;
    Band& t = r.addBand(BandKind::Title, QStringLiteral("T"));
    t.height = 10;
    recordBand(t, seq);
    r.addStringsBand(QStringLiteral("Rows")).height = 10;
    ASSERT_TRUE(r.prepare());
    EXPECT_EQ(r.printer().pageCount(), printIfEmpty ? 1 : 0) << printIfEmpty;
    EXPECT_EQ(seq, printIfEmpty ? Records{"T@1"} : Records{}) << printIfEmpty;
  }
}

// A report whose rows have frames as wide as its handler makes them: 2 for the preview, 1 for
// the printer.
struct FramedReport {
  Report report;
  FramedReport(int rows) {
    report.orientation = QPageLayout::Landscape;
    StringsBand& s = report.addStringsBand(QStringLiteral("Rows"));
    s.height = 100;
    s.frame.sides = Frame::All;
    for (int i = 0; i < rows; ++i) s.items.push_back({QStringLiteral("row %1").arg(i), {}});
    s.addLabel({}, QRect(10, 10, 300, 20));
    report.beforePrint = [&s](Report& r) {
      s.frame.width = r.isPreview() ? 2 : 1;
      return true;
    };
    Band& f = report.addBand(BandKind::PageFooter, QStringLiteral("Footer"));
    f.height = 18;
    auto& n = f.add<Expression>();
    n.geometry = QRect(0, 0, 200, 18);
  }
};

// Rows of black pixels from y downwards at column x.
int blackRun(const QImage& img, int x, int y) {
  int n = 0;
  while (y + n < img.height() && img.pixel(x, y + n) == qRgb(0, 0, 0)) ++n;
  return n;
}

TEST(ReportOutput, FramesTwoWideInPreviewOneOnThePrinter) {
  FramedReport r(3);
  ASSERT_TRUE(r.report.prepare());
  const QImage preview = r.report.printer().pageImage(0);
  EXPECT_EQ(blackRun(preview, 600, 38), 2);
  EXPECT_EQ(blackRun(preview, 600, 138), 2);  // the next row's top edge; the bottom edge joins it
  std::vector<QPicture> printed;
  ASSERT_TRUE(r.report.render(Target::Printer, printed));
  ASSERT_EQ(printed.size(), 1u);
  QImage img(preview.size(), QImage::Format_RGB32);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    p.drawPicture(0, 0, printed[0]);
  }
  EXPECT_EQ(blackRun(img, 600, 38), 1);
  EXPECT_EQ(r.report.target(), Target::Preview);  // back after the run
}

TEST(ReportOutput, PdfPagesOfAKnownReport) {
  // 7 rows of 100 fit a page of 700 (718 less the footer's 18): 15 rows make 3 pages.
  FramedReport r(15);
  const QString path = QString::fromStdString((qx::test::makeTempDir("pdf") / "r.pdf").string());
  {
    QPdfWriter pdf(path);
    pdf.setResolution(300);
    ASSERT_TRUE(r.report.printTo(pdf));
  }
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF"));
  const auto pages = QString::fromLatin1(bytes).count(QRegularExpression(QStringLiteral("/Type\\s*/Page\\b(?!s)")));
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(bytes.count("/MediaBox [0 0 842.000000 595.000000]"), 3);  // A4 landscape in points

  std::vector<QPicture> printed;
  ASSERT_TRUE(r.report.render(Target::Printer, printed));
  ASSERT_EQ(printed.size(), 3u);
  // The last page holds 1 row: its bottom edge at 137, nothing below until the footer.
  QImage last(r.report.pageSizePixels(), QImage::Format_RGB32);
  last.fill(Qt::white);
  {
    QPainter p(&last);
    p.drawPicture(0, 0, printed[2]);
  }
  EXPECT_EQ(last.pixel(600, 137), qRgb(0, 0, 0));
  EXPECT_EQ(blackRun(last, 600, 138), 0);
  EXPECT_EQ(blackRun(last, 600, 500), 0);
}

TEST(ReportOutput, EmptyReportPrintsNothing) {
  Report r;
  r.beforePrint = [](Report&) { return false; };
  const QString path = QString::fromStdString((qx::test::makeTempDir("pdf") / "empty.pdf").string());
  QPdfWriter pdf(path);
  EXPECT_FALSE(r.printTo(pdf));
  EXPECT_FALSE(r.printer().busy());
}

TEST(ReportOutput, PrintablesOnThePage) {
  Report r;
  Band& t = r.addBand(BandKind::Title, QStringLiteral("T"));
  t.height = 200;
  t.background = QColor(0xF0, 0xF0, 0xF0);
  auto& box = t.add<Shape>();
  box.geometry = QRect(10, 10, 50, 40);
  box.penColor = Qt::red;
  box.penWidth = 3;
  box.brushColor = Qt::blue;
  auto& line = t.add<Shape>();
  line.kind = Shape::Kind::VerticalLine;
  line.geometry = QRect(100, 0, 9, 60);
  QImage src(2, 2, QImage::Format_RGB32);
  src.fill(Qt::green);
  auto& img = t.add<Image>();
  img.image = src;
  img.geometry = QRect(200, 10, 40, 30);
  auto& hidden = t.add<Shape>();
  hidden.geometry = QRect(300, 10, 20, 20);
  hidden.brushColor = Qt::black;
  hidden.enabled = false;
  Label& auto_ = t.addLabel(QStringLiteral("Wide text"), QRect(0, 100, 1, 20));
  auto_.autoSize = true;
  EXPECT_GT(auto_.textWidth(), 20);
  ASSERT_TRUE(r.prepare());
  const QImage page = r.printer().pageImage(0);
  const int x0 = 38, y0 = 38;
  EXPECT_EQ(page.pixel(x0 + 10, y0 + 10), qRgb(255, 0, 0));      // the pen, 3 wide, inside
  EXPECT_EQ(page.pixel(x0 + 12, y0 + 12), qRgb(255, 0, 0));
  EXPECT_EQ(page.pixel(x0 + 13, y0 + 13), qRgb(0, 0, 255));      // the brush
  EXPECT_EQ(page.pixel(x0 + 104, y0 + 30), qRgb(0, 0, 0));       // the line in the middle of its box
  EXPECT_EQ(page.pixel(x0 + 103, y0 + 30), qRgb(0xF0, 0xF0, 0xF0));
  EXPECT_EQ(page.pixel(x0 + 239, y0 + 39), qRgb(0, 255, 0));     // stretched to 40 × 30
  EXPECT_EQ(page.pixel(x0 + 240, y0 + 40), qRgb(0xF0, 0xF0, 0xF0));
  EXPECT_EQ(page.pixel(x0 + 310, y0 + 20), qRgb(0xF0, 0xF0, 0xF0));  // disabled: not drawn
  // The auto-sized label draws beyond its designed width of 1.
  bool inked = false;
  for (int x = x0 + 2; x < x0 + auto_.textWidth(); ++x)
    for (int y = y0 + 100; y < y0 + 120; ++y) inked = inked || qGray(page.pixel(x, y)) < 128;
  EXPECT_TRUE(inked);
}

TEST(ReportPrinters, DefaultPrinterFunctionIsInjectable) {
  Report r;
  setDefaultPrinterFunction([] { return QString(); });
  EXPECT_FALSE(hasDefaultPrinter());
  EXPECT_EQ(r.printer().printerIndex(), -1);
  EXPECT_TRUE(r.printer().printerName().isEmpty());
  // No printer: the PDF printer stands in, into the data folder's file named after the document.
  r.documentName = QStringLiteral("Stand-in/test");
  const QString pdf = pdfOutputFile(r.documentName);
  EXPECT_TRUE(pdf.endsWith(QStringLiteral("/printed/Stand-in_test.pdf"))) << pdf.toStdString();
  QFile::remove(pdf);
  EXPECT_TRUE(canPrint());
  EXPECT_TRUE(r.print());
  EXPECT_GE(qx::test::pdfPages(pdf), 1);
  setDefaultPrinterFunction([] { return QStringLiteral("Office"); });
  EXPECT_TRUE(hasDefaultPrinter());
  EXPECT_EQ(r.printer().printerName(), QStringLiteral("Office"));
  EXPECT_GE(r.printer().printerIndex(), 0);
  EXPECT_EQ(r.printer().printerNames().at(r.printer().printerIndex()), QStringLiteral("Office"));
  setDefaultPrinterFunction(nullptr);
}

// A stand-in print that cannot be written whole (here: files may not grow beyond 1 KiB, as on a
// full disk) fails, and the PDF printed before stays as it was.
TEST(ReportPrinters, StandInPrintThatFailsKeepsTheLastFile) {
  Report r;
  r.documentName = QStringLiteral("Kept");
  Band& title = r.addBand(BandKind::Title, QStringLiteral("T"));
  title.height = 40;
  title.addLabel(QStringLiteral("Отчёт"), QRect(0, 0, 200, 20));
  setDefaultPrinterFunction([] { return QString(); });
  const QString pdf = pdfOutputFile(r.documentName);
  QFile::remove(pdf);
  ASSERT_TRUE(r.print());
  QFile f(pdf);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray before = f.readAll();
  f.close();
  ASSERT_GT(before.size(), 1024);
  bool printed = true;
  {
    qx::test::FileSizeLimit limit(1024);
    printed = r.print();
  }
  EXPECT_FALSE(printed);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll() == before);
  f.close();
  // A report without pages prints nothing and leaves it too.
  Report empty;
  empty.documentName = r.documentName;
  empty.printIfEmpty = false;
  empty.addStringsBand(QStringLiteral("S")).height = 20;
  EXPECT_TRUE(empty.print());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll() == before);
  f.close();
  QFile::remove(pdf);
  setDefaultPrinterFunction(nullptr);
}

TEST(DefaultPrinterTest, PdfPrinterStandsInWhenTheSystemHasNone) {
  setDefaultPrinterFunction([] { return QString(); });
  const QString file = QString::fromStdString((std::filesystem::path(std::getenv("QX_HOME")) / "out.pdf").string());
  std::unique_ptr<QPrinter> p = makeDefaultPrinter(file);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->outputFormat(), QPrinter::PdfFormat);
  EXPECT_EQ(p->outputFileName(), file);
  EXPECT_TRUE(p->fullPage());
  EXPECT_EQ(makeDefaultPrinter(QString()), nullptr);  // no printer and nowhere to write
  setDefaultPrinterFunction(nullptr);
}

}  // namespace
}  // namespace qx::report
