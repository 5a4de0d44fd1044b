// Page composition: the comment block and windows printed into a page; a chart window's marks
// drawn between paints onto its screen image.
#include <gtest/gtest.h>

#include <QLabel>

#include "qx/qt_app.h"
#include "qxchart/chartwindow.h"
#include "qxchart/uioptions.h"

namespace qx::chart {
namespace {

// The printer list: the PDF printer stands in for an empty one, with the standard papers and no border; a list
// that cannot be read stays unread; the catalog's own papers are cut at 64 characters.
TEST(PrinterCatalogTest, StandInAndPapers) {
  PrinterCatalog none;
  none.names = [] { return std::optional<QStringList>(QStringList{}); };
  setPrinterCatalog(none);
  ASSERT_EQ(availablePrinterNames(), std::optional<QStringList>(QStringList{pdfStandInName()}));
  const std::vector<PrinterPaper> papers = printerPapers(pdfStandInName());
  ASSERT_FALSE(papers.empty());
  EXPECT_EQ(papers.front().id, 9);
  PaperMetrics m;
  ASSERT_TRUE(printerPaperMetrics(pdfStandInName(), 9, 2, m));
  EXPECT_NEAR(m.widthMm, 297, 0.5);
  EXPECT_NEAR(m.heightMm, 210, 0.5);
  EXPECT_DOUBLE_EQ(m.printableWidthMm, m.widthMm);
  EXPECT_EQ(m.offsetXMm, 0);
  std::unique_ptr<QPrinter> p = makeNamedPrinter(pdfStandInName(), 1, 1, QStringLiteral("catalog test"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->outputFormat(), QPrinter::PdfFormat);
  EXPECT_EQ(p->pageLayout().pageSize().id(), QPageSize::Letter);
  EXPECT_EQ(paperIdOf(paperPageSize(8)), 8);
  EXPECT_EQ(paperIdOf(paperPageSize(12345)), 9);

  PrinterCatalog broken;
  broken.names = [] { return std::optional<QStringList>(); };
  setPrinterCatalog(broken);
  EXPECT_FALSE(availablePrinterNames().has_value());

  PrinterCatalog own;
  own.names = [] { return std::optional<QStringList>(QStringList{QStringLiteral("Office")}); };
  own.papers = [](const QString&) { return std::vector<PrinterPaper>{{9, QString(100, u'a')}}; };
  setPrinterCatalog(own);
  ASSERT_EQ(printerPapers(QStringLiteral("Office")).size(), 1u);
  EXPECT_EQ(printerPapers(QStringLiteral("Office"))[0].name.size(), kPaperNameChars);
  setPrinterCatalog({});
}

TEST(PageFunctionsTest, TextBlockWrapsInTheBandAndMovesTheRest) {
  FixedTextMetrics fixed;
  setTextMetrics(&fixed);
  QImage img(400, 600, QImage::Format_RGB32);
  img.fill(Qt::white);
  RECT rest{0, 200, 400, 600};
  {
    ChartDC dc(&img);
    CGrFont font("Arial", 10, 0);
    // 20 words of 4 letters, 6 pixels each: 13 words a line in 400 pixels, so two lines.
    QStringList words;
    for (int i = 0; i < 20; ++i) words << "wxzx";
    DrawTextBlock(dc, font, 0xFFFFFF, words.join(u' '), RECT{0, 0, 400, 200}, &rest);
    EXPECT_EQ(dc.GetMapMode(), MM_TEXT);  // the context as it was
    EXPECT_EQ(dc.scaleY(), 1.0);
  }
  setTextMetrics(nullptr);
  EXPECT_EQ(rest.top, 20);
  EXPECT_EQ(rest.bottom, 600);
  bool inked = false, below = false;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 128) (y < 24 ? inked : below) = true;  // glyphs may reach a little lower
  EXPECT_TRUE(inked);
  EXPECT_FALSE(below);
}

TEST(PageFunctionsTest, WindowPrintsItselfIntoTheRectangle) {
  QLabel window;
  window.resize(200, 100);
  window.setAutoFillBackground(true);
  QPalette pal = window.palette();
  pal.setColor(QPalette::Window, Qt::red);
  window.setPalette(pal);
  QImage img(400, 400, QImage::Format_RGB32);
  img.fill(Qt::white);
  {
    ChartDC dc(&img);
    PrintWindowToDC(&window, &dc, RECT{100, 100, 300, 300});  // 200 x 100 stretched to 200 x 200
    PrintWindowToDC(nullptr, &dc, RECT{0, 0, 50, 50});
    PrintWindowToDC(&window, nullptr, RECT{0, 0, 50, 50});
  }
  EXPECT_EQ(img.pixel(150, 280) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(img.pixel(50, 50) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(img.pixel(350, 350) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(ChartWindowTest, MarksGoOntoTheScreenImageAndLeaveTheBackBuffer) {
  ChartWindow w;
  w.resize(160, 120);
  {
    auto dc = w.backDC();
    dc->FillSolidRect(RECT{0, 0, 160, 120}, RGB(0, 0, 128));
  }
  w.resetScreen();
  const QImage before = w.screenImage().copy();
  const auto mark = [&] {
    auto dc = w.screenDC();
    SetChartMapMode(*dc, RECT{0, 0, 160, 120});
    dc->SelectObject(CGrPen(1, RGB(255, 255, 0)));
    dc->SetROP2(R2_XORPEN);
    dc->MoveTo(400, 0);
    dc->LineTo(400, 600);
  };
  mark();
  EXPECT_NE(w.screenImage(), before);
  EXPECT_EQ(w.grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(80, 60) & 0xFFFFFF,
            w.screenImage().pixel(80, 60) & 0xFFFFFF);  // the paint shows the screen image
  mark();  // drawn again: gone, pixel for pixel
  EXPECT_EQ(w.screenImage(), before);
  EXPECT_EQ(w.backBuffer(), before);
}

}  // namespace
}  // namespace qx::chart
