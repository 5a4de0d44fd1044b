// The output of the trend chart control: margin texts, the printer functions over a fake printer list, the page
// geometry, the page sample, the preview layouts, printing into PDF, two controls in one process, the graph options
// dialog, the extra lines and the .bmp file.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPicture>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>


#include <memory>
#include <string>
#include <vector>

#include "controlfixture.h"
#include "dialogs.h"
#include "fixture.h"
#include "output.h"
#include "qx/fakes/objects.h"
#include "qx/filelimit.h"
#include "qx/paths.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/messagebox.h"
#include "qxchart/drawing.h"

namespace curveview::test {
namespace {

std::vector<QString> g_outputBoxes;
int g_outputBoxAnswer = IDOK;
int OutputRecordBox(QWidget*, const QString&, const QString& text, UINT) {
  g_outputBoxes.push_back(text);
  return g_outputBoxAnswer;
}

// Two printers with 64-character names, A4 and Letter, printable areas with offsets; the second gives no metrics.
qx::chart::PrinterCatalog FakePrinters(std::vector<QString>* madeFiles, const QString& folder) {
  qx::chart::PrinterCatalog c;
  const QString first = QString(64, u'A'), second = QString(64, u'B');
  c.names = [=] { return std::optional<QStringList>(QStringList{first, second}); };
  c.papers = [=](const QString& p) {
    std::vector<qx::chart::PrinterPaper> papers;
    if (p == first) papers = {{1, QStringLiteral("Letter")}, {9, QString(70, u'x')}};
    return papers;
  };
  c.metrics = [=](const QString& p, int paper, int orientation, qx::chart::PaperMetrics& m) {
    if (p != first) return false;
    m.widthMm = paper == 9 ? 210 : 216;
    m.heightMm = paper == 9 ? 297 : 279;
    if (orientation == 2) std::swap(m.widthMm, m.heightMm);
    m.offsetXMm = 5;
    m.offsetYMm = 6;
    m.printableWidthMm = m.widthMm - 10;
    m.printableHeightMm = m.heightMm - 12;
    return true;
  };
  c.make = [=](const QString& p, int, int) {
    auto printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    const QString file = folder + u'/' + QString::number(madeFiles->size()) + QStringLiteral(".pdf");
    printer->setOutputFileName(file);
    madeFiles->push_back(file);
    (void)p;
    return printer;
  };
  return c;
}

TEST(CurveViewOutputText, MarginsParseAndShow) {
  const QString cm = QStringLiteral("см"), mm = QStringLiteral("мм");
  struct Case {
    const char* text;
    int mm;
  } cases[] = {{"25 мм", 25}, {"2,57", 25}, {"2.57 см", 25}, {"-5", -40}, {"−0,5", -5}, {"abc", 0},
               {"", 0},       {"300", 200}, {"1,99 мм", 2}, {"-1,99 мм", -2}, {"0", 0}};
  for (const Case& c : cases) EXPECT_EQ(ParseMargin(QString::fromUtf8(c.text), cm, mm), c.mm) << c.text;
  QString t = MarginText(25, cm);
  t.replace(QLocale().decimalPoint(), QStringLiteral(","));
  EXPECT_EQ(t, QStringLiteral("2,5 см"));
}

TEST(CurveViewOutputText, MmToDeviceTruncates) {
  qx::chart::DeviceCaps caps;
  caps.dpiX = 600;
  caps.dpiY = 300;
  int xs[2] = {10, 25}, ys[2] = {10, -3};
  ASSERT_TRUE(MmToDevice(&caps, xs, ys, 2, 2));
  EXPECT_EQ(xs[0], 236);  // 10 / (25.4 / 600) = 236.2
  EXPECT_EQ(xs[1], 590);
  EXPECT_EQ(ys[0], 118);
  EXPECT_EQ(ys[1], -35);
  EXPECT_FALSE(MmToDevice(nullptr, xs, ys, 2, 2));
  EXPECT_FALSE(MmToDevice(&caps, xs, nullptr, 2, 2));
}

// The page splits by the box-to-list ratio, and a page wider than the screen's proportions is centred.
TEST(CurveViewOutputGeometry, SplitAndFit) {
  TViewSizes below{400, 300, 400, 100, true};
  RECT picture{}, legend{};
  SplitPrintedPage(below, RECT{0, 0, 800, 1100}, 100, &picture, &legend);
  EXPECT_EQ(picture.top, 100);
  EXPECT_EQ(picture.bottom, 850);  // 3/4 of 1000
  EXPECT_EQ(legend.top, 850);
  EXPECT_EQ(legend.bottom, 1100);
  TViewSizes beside{300, 300, 100, 300, false};
  SplitPrintedPage(beside, RECT{0, 0, 800, 600}, 50, &picture, &legend);
  EXPECT_EQ(picture.left, 200);  // 3/4 of the width on the right
  EXPECT_EQ(legend.right, 200);
  EXPECT_EQ(legend.left, 1);
  TViewSizes noList{400, 300, 400, 0, true};
  SplitPrintedPage(noList, RECT{0, 0, 800, 1100}, 100, &picture, &legend);
  EXPECT_EQ(picture.bottom, 1100);

  // Screen 400 x 400 (k = 1); a page of 2000 x 1000 with a band of 100 becomes 900 wide, centred.
  TViewSizes square{400, 300, 400, 100, true};
  RECT page{0, 0, 2000, 1000}, band{0, 0, 2000, 100};
  FitToScreenAspect(square, page, band);
  EXPECT_EQ(page.left, 550);
  EXPECT_EQ(page.right, 1450);
  EXPECT_EQ(page.bottom, 1000);
  EXPECT_EQ(band.left, 550);
  EXPECT_EQ(band.right, 1450);

  RECT bitmapPage{}, p2{}, l2{};
  SplitBitmapPage(below, 40, &bitmapPage, &p2, &l2);
  EXPECT_EQ(bitmapPage.bottom, 440);
  EXPECT_EQ(p2.bottom, 340);
  EXPECT_EQ(l2.top, 340);
  SplitBitmapPage(beside, 40, &bitmapPage, &p2, &l2);
  EXPECT_EQ(bitmapPage.right, 400);
  EXPECT_EQ(p2.left, 99);
}

TEST(CurveViewOutputGeometry, TextLinesPackAndShrink) {
  qx::chart::FixedTextMetrics fixed;
  qx::chart::setTextMetrics(&fixed);
  QImage image(800, 600, QImage::Format_RGB32);
  {
    qx::chart::ChartDC dc(&image);
    TCanvas canvas(dc);
    canvas.Font.Name = "Arial";
    canvas.Font.Height = -10;  // 6 units a character
    QStringList lines{QStringLiteral("  A : 1;"), QStringLiteral("  B : 2;"), QStringLiteral("  C : 3;")};
    PackTextLines(lines, canvas, 100);  // 8 characters = 48 each: two share a line
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("  A : 1;  B : 2;"));

    // A thousand comment lines in a band of 100: the font shrinks to 7 points and no lower.
    QStringList comment;
    for (int i = 0; i < 1000; ++i) comment.push_back(QStringLiteral("line"));
    QStringList family;
    canvas.Font.SetSize(12);
    RECT band{0, 0, 800, 100};
    DrawTextBlock(comment, family, canvas, 7, band);
    EXPECT_EQ(canvas.Font.Size(), 7);
    EXPECT_GT(band.bottom, 100);
    // A short one stays at its size and the band ends below its lines.
    canvas.Font.SetSize(12);
    RECT small{0, 0, 800, 200};
    QStringList one{QStringLiteral("x")};
    DrawTextBlock(one, family, canvas, 7, small);
    EXPECT_EQ(canvas.Font.Size(), 12);
    EXPECT_EQ(small.bottom, static_cast<int>(canvas.TextHeight(QStringLiteral("V")) * 1.2));
  }
  qx::chart::setTextMetrics(nullptr);
}

TEST(CurveViewOutputGeometry, PageSampleFits) {
  TPageSample m;
  m.metricsValid = true;
  m.paperWidth = 210;
  m.paperHeight = 297;
  m.printableWidth = 200;
  m.printableHeight = 285;
  m.offsetX = 5;
  m.offsetY = 6;
  struct Case {
    int left, right, top, bottom;
    bool fits;
  } cases[] = {{10, 10, 10, 10, true}, {-5, 10, 10, 10, false}, {10, 10, -6, 10, false},
               {0, 0, 0, 0, true},     {120, 100, 10, 10, false}};
  for (const Case& c : cases) {
    m.left = c.left, m.right = c.right, m.top = c.top, m.bottom = c.bottom;
    int rendered = 0;
    RECT content{};
    const bool fits = DrawPageSample(QSize(220, 300), 0xC0C0C0, m,
                                     [&](TCanvas&, const RECT&, bool) { ++rendered; }, nullptr, &content);
    EXPECT_EQ(fits, c.fits) << c.left << " " << c.top;
    EXPECT_EQ(rendered, c.fits ? 1 : 0);
  }
  // Without a callback the content is a grey rectangle; without metrics only the box.
  m.left = m.right = m.top = m.bottom = 10;
  QImage image(220, 300, QImage::Format_RGB32);
  {
    QPainter painter(&image);
    EXPECT_TRUE(DrawPageSample(QSize(220, 300), 0xC0C0C0, m, nullptr, &painter));
  }
  EXPECT_EQ(image.pixel(110, 150) & 0xFFFFFF, 0x808080u);
  m.metricsValid = false;
  EXPECT_FALSE(DrawPageSample(QSize(220, 300), 0xC0C0C0, m, nullptr, nullptr));
  EXPECT_FALSE(DrawPageSample(QSize(0, 0), 0xC0C0C0, m, nullptr, nullptr));
}

// Output parameters: a font and a colour chosen change only the working values; OK takes them, Cancel drops them.
TEST(CurveViewOutputDialogs, OutputParamsTakenOnOkOnly) {
  TfmOutputParams o;
  EXPECT_EQ(o.commentFont.Name, "Arial");
  EXPECT_EQ(o.commentFont.Size(), 9);
  qx::chart::ChartDialogs dialogs;
  dialogs.fontDialog = [](qx::chart::LOGFONTA& lf, COLORREF& colour, QWidget*) {
    lf.lfHeight = -20;
    lf.lfWeight = 700;
    colour = 0x0000FF;
    return true;
  };
  qx::chart::setChartDialogs(dialogs);
  o.Prepare();
  EXPECT_EQ(o.cbBkColor->currentIndex(), 15);  // white
  o.ChooseFont();
  o.ChooseColour(11);
  o.reject();
  EXPECT_NE(o.commentFont.Height, -20);
  EXPECT_EQ(o.commentBackColor, 0xFFFFFF);
  o.Prepare();
  o.ChooseFont();
  o.ChooseColour(11);
  o.Ok();
  EXPECT_EQ(o.commentFont.Height, -20);
  EXPECT_EQ(o.commentFont.Style, fsBold);
  EXPECT_EQ(o.commentFont.Color, 0x0000FF);
  EXPECT_EQ(o.commentBackColor, 0x00FFFF);
  o.meComment->setPlainText(QStringLiteral("a\nb"));
  EXPECT_EQ(o.Comment(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  qx::chart::setChartDialogs({});
}

// The date/time dialog: 23 items each, the sample of 1980-01-01 00:05:30.133; the last date item shows the time alone.
TEST(CurveViewOutputDialogs, DateTimeSample) {
  TfmDateTimeFmt d;
  EXPECT_EQ(d.cbDateFmt->count(), kPatternCount);
  EXPECT_EQ(d.cbTimeFmt->count(), kPatternCount);
  EXPECT_EQ(d.cbDateSeparator->count(), kSeparatorCount);
  d.SetIndexes(0, 2, 0, 4, true);
  EXPECT_EQ(d.pnPattern->text(), FormatArgumentDateTime(EncodeDate(1980, 1, 1) + 330.133 / 86400,
                                                        DateFormatPattern(0, 2), TimeFormatPattern(0, 4), true));
  EXPECT_TRUE(d.pnPattern->text().startsWith(QStringLiteral("01/01/1980")));
  d.SetIndexes(kNoPattern, 0, 0, 0, false);
  EXPECT_EQ(d.pnPattern->text(), FormatArgumentDateTime(EncodeDate(1980, 1, 1) + 330.133 / 86400, QString(),
                                                        TimeFormatPattern(0, 0), false));
  EXPECT_FALSE(d.pnPattern->text().contains(QStringLiteral("1980")));
}

// ---- With controls ----

qx::ComPtr<ITrendSets> levelFamily(float level, const std::u16string& plant) {
  auto fam = makeFamily(1, kTrendArgValue);
  auto units = create<IUnitHeaderArray>(ts::createUnitHeaderArray);
  tUnitHeader u{};
  u.fUnitID = 1;
  units->add(&u);
  EXPECT_EQ(fam->setUnitArray(QX_UUIDOF(IUnitHeaderArray), units.get()), S_OK);
  for (ULONG id = 1; id <= 2; ++id) {
    std::vector<tData1_2> r;
    for (int k = 0; k < 50; ++k) r.push_back({static_cast<float>(10 * id + k % 7), static_cast<float>(k)});
    tTagHeader h = tagOf(id);
    h.fWarningLevelHigh = level;
    h.fields = 1;
    EXPECT_EQ(fam->AddTrend(IID_ITrend, trend12(h, r).get()), S_OK);
  }
  qx::ComPtr<IFamilyHeader> header;
  EXPECT_EQ(fam->getHeader(IID_IFamilyHeader, header.put_void()), S_OK);
  const std::u16string name = u"Насос";
  std::copy(name.begin(), name.end(), header->getDataPtr()->fFamilyName);
  std::copy(plant.begin(), plant.end(), header->getDataPtr()->fPlantName);
  return fam;
}

class CurveViewOutput : public CurveViewControl {
 protected:
  void SetUp() override {
    curvetest::RegisterServers();
    CurveViewControl::SetUp();
    activate();
    form_ = impl_->Form();
    form_->pnPict->show();
    host_->show();
    form_->resize(800, 600);
    form_->splitInfo->setSizes({400, 100});
    QApplication::processEvents();
    ASSERT_TRUE(folder_.isValid());
    qx::chart::setPrinterCatalog(FakePrinters(&pdfs_, folder_.path()));
    SetMessageBoxFn(&OutputRecordBox);
    g_outputBoxes.clear();
    g_outputBoxAnswer = IDOK;
  }
  void TearDown() override {
    SetMessageBoxFn(nullptr);
    SetDialogExecFn(nullptr);
    qx::ui::setFileDialogAutoAnswer(nullptr);
    qx::chart::setPrinterCatalog({});
    qx::chart::setChartDialogs({});
    CurveViewControl::TearDown();
  }
  void load(ITrendSets* fam) {
    ASSERT_EQ(control_.query<ITrendsFamily>()->loadFamily(fam), S_OK);
    draw();
  }
  void draw() {
    pict().InvalidateOwner();
    form_->GraphBox()->Render();
    ASSERT_EQ(pict().State(), kStateDrawn);
  }
  Tpict& pict() { return *impl_->Picture(); }
  // The screen's back colour changed behind the picture's back: whether a redraw has shown it since.
  void markScreen() { pict().screenAttr.backColor = 0x0000FF; }
  bool redrawn() { return (form_->GraphBox()->ScreenImage().pixel(5, 5) & 0xFFFFFF) == 0xFF0000u; }
  // Every dialog answered: the output parameters and others by their result, recording their titles.
  void answer(int result, std::vector<QString>* titles = nullptr) {
    SetDialogExecFn([result, titles](QDialog* d) {
      if (titles) titles->push_back(d->windowTitle());
      return result;
    });
  }

  TCurveViewX* form_ = nullptr;
  QTemporaryDir folder_;
  std::vector<QString> pdfs_;
};

TEST_F(CurveViewOutput, FamilyLinesAndGuard) {
  load(levelFamily(100, u"").get());
  QStringList lines;
  ASSERT_TRUE(BuildFamilyLines(*form_, lines));
  ASSERT_EQ(lines.size(), 6);
  EXPECT_EQ(lines[0], QStringLiteral("  ") + res(1157) + QStringLiteral(" : Насос;"));
  EXPECT_EQ(lines[2], QStringLiteral("  ") + res(1159) + QStringLiteral(" : ") + res(1156) + u';');
  {
    // Names that fill their fields (a family header from a stream carries no terminator): each ends at its
    // field's end, not in the identifier and the next name behind it.
    auto full = levelFamily(100, u"");
    qx::ComPtr<IFamilyHeader> header;
    ASSERT_EQ(full->getHeader(IID_IFamilyHeader, header.put_void()), S_OK);
    tFamilyHeader& h = *header->getDataPtr();
    std::fill(std::begin(h.fFamilyName), std::end(h.fFamilyName), u'x');
    h.fFamilyID = 0x00430043;  // "CC" read as text
    const std::u16string company = u"Org";
    std::copy(company.begin(), company.end(), h.fCompanyName);
    std::fill(std::begin(h.fMachineName), std::end(h.fMachineName), u'm');
    h.fMachineID = 0x004D004D;
    load(full.get());
    QStringList filled;
    ASSERT_TRUE(BuildFamilyLines(*form_, filled));
    ASSERT_EQ(filled.size(), 6);
    const auto line = [](UINT label, const QString& value) {
      return (QStringLiteral("  ") + res(label) + QStringLiteral(" : ") + value + u';').toStdString();
    };
    EXPECT_EQ(filled[0].toStdString(), line(1157, QString(kTrendNameLength, u'x')));
    EXPECT_EQ(filled[1].toStdString(), line(1158, QStringLiteral("Org")));
    EXPECT_EQ(filled[5].toStdString(), line(1162, QString(kTrendNameLength, u'm')));
    load(levelFamily(100, u"").get());
  }
  // A picture not drawn: printing does nothing.
  pict().Invalidate(kStateNone);
  answer(QDialog::Accepted);
  qx::ComPtr<ITndPrint> print = control_.query<ITndPrint>();
  EXPECT_EQ(print->print(VARIANT_FALSE), S_OK);
  EXPECT_TRUE(pdfs_.empty());
}

// Printing: the output parameters forced to the printer set, one PDF page, the state and the list restored. A list
// that cannot be read shows message 1111; an empty one prints into the PDF printer standing in.
TEST_F(CurveViewOutput, PrintsIntoPdf) {
  load(levelFamily(100, u"Завод").get());
  std::vector<QString> titles;
  answer(QDialog::Accepted, &titles);
  qx::ComPtr<ITndPrint> print = control_.query<ITndPrint>();
  ASSERT_EQ(print->print(VARIANT_FALSE), S_OK);
  ASSERT_EQ(pdfs_.size(), 1u);
  QFile pdf(pdfs_[0]);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  EXPECT_TRUE(pdf.read(4) == "%PDF");
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0], res(58));
  EXPECT_TRUE(ModuleOutputParams(form_)->rbPrinter->isChecked());
  EXPECT_FALSE(ModuleOutputParams(form_)->rgGraphParams->isEnabled());
  EXPECT_TRUE(form_->isEnabled());
  EXPECT_EQ(pict().current, &pict().screenAttr);

  // Cancel in the output parameters: nothing printed.
  answer(QDialog::Rejected);
  print->print(VARIANT_FALSE);
  EXPECT_EQ(pdfs_.size(), 1u);

  // The print dialog's cancel ends the command too.
  qx::chart::ChartDialogs dialogs;
  dialogs.printDialog = [](qx::chart::PrinterSetup&, QWidget*) { return false; };
  qx::chart::setChartDialogs(dialogs);
  answer(QDialog::Accepted);
  print->print(VARIANT_TRUE);
  EXPECT_EQ(pdfs_.size(), 1u);

  // A list that cannot be read: the message, nothing printed.
  qx::chart::PrinterCatalog broken;
  broken.names = [] { return std::optional<QStringList>(); };
  qx::chart::setPrinterCatalog(broken);
  print->print(VARIANT_FALSE);
  ASSERT_EQ(g_outputBoxes.size(), 1u);
  EXPECT_EQ(g_outputBoxes[0], res(1111));

  // No printer at all: the PDF printer stands in.
  qx::chart::PrinterCatalog none;
  none.names = [] { return std::optional<QStringList>(QStringList{}); };
  qx::chart::setPrinterCatalog(none);
  const QString standIn = qx::chart::pdfOutputFile(QString::fromUtf8(kPrintDocumentName));
  QFile::remove(standIn);
  ASSERT_EQ(print->print(VARIANT_FALSE), S_OK);
  EXPECT_TRUE(QFile::exists(standIn));
  EXPECT_EQ(Printer()->Printers(), QStringList{qx::chart::pdfStandInName()});
  // A stand-in print that cannot be written whole (a full disk) fails with the save error and
  // keeps the last PDF.
  QFile printed(standIn);
  ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
  const QByteArray before = printed.readAll();
  printed.close();
  g_outputBoxes.clear();
  HRESULT hr = S_OK;
  {
    qx::test::FileSizeLimit limit(static_cast<rlim_t>(before.size() / 2));
    hr = print->print(VARIANT_FALSE);
  }
  EXPECT_EQ(hr, E_FAIL);
  ASSERT_EQ(g_outputBoxes.size(), 1u);
  EXPECT_EQ(g_outputBoxes[0], SaveErrorMessage(standIn));
  ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
  EXPECT_TRUE(printed.readAll() == before);
}

// On a device without exclusive-or (a picture, like a printer) the level lines come in their own colour.
TEST_F(CurveViewOutput, PrintedLevelLinesInTheirColour) {
  load(levelFamily(14, u"").get());
  pict().params.showLevelLines = true;
  pict().printerAttr.levelPen = TPen{0x00FF00, 0, 2};
  ModuleOutputParams(form_);
  QPicture recorded;
  {
    qx::chart::ChartDC dc(&recorded);
    TCanvas canvas(dc);
    RenderPage(*form_, canvas, RECT{0, 0, 1000, 1400}, true);
  }
  pict().current = &pict().screenAttr;
  QImage image(1000, 1400, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    recorded.play(&painter);
  }
  int green = 0, xored = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y) & 0xFFFFFF;
      green += c == 0x00FF00;
      xored += c == 0xC03FC0;  // green exclusive-or the grey background
    }
  EXPECT_GT(green, 100);
  EXPECT_EQ(xored, 0);
}

// The preview: fit width on A4 portrait, 200 % scrolling by 50, the same zoom twice laid out once, "Печать" only with a
// print callback.
TEST_F(CurveViewOutput, PreviewLayouts) {
  load(levelFamily(100, u"").get());
  TfmPreview* preview = nullptr;
  SetDialogExecFn([&](QDialog* d) {
    preview = dynamic_cast<TfmPreview*>(d);
    return QDialog::Rejected;
  });
  Printer()->Refresh();
  SetPrinterPaper(0, 9, 1);
  control_.query<ITndPrint>()->preview();
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(preview->btPrint->isEnabled());
  EXPECT_EQ(preview->windowTitle(), res(61));
  preview->show();
  QApplication::processEvents();
  preview->SetZoom(1);
  const QSize box = preview->pageBox->size();
  EXPECT_NEAR(static_cast<double>(box.height() - 8) / (box.width() - 8), 297.0 / 210.0, 0.02);
  preview->resize(700, 500);
  QApplication::processEvents();
  EXPECT_NE(preview->pageBox->width(), box.width());
  const int layouts = preview->Layouts();
  preview->SetZoom(2);
  EXPECT_EQ(preview->Layouts(), layouts + 1);
  preview->SetZoom(2);
  EXPECT_EQ(preview->Layouts(), layouts + 1);
  EXPECT_GT(preview->pageBox->height(), preview->sbView->viewport()->height());
  EXPECT_EQ(preview->sbView->verticalScrollBar()->singleStep(), 50);
  preview->printAction = nullptr;
  preview->Showing();
  EXPECT_FALSE(preview->btPrint->isEnabled());
  preview->hide();
}

// Two controls in one process: each preview and each page setup draws its own control's picture.
TEST_F(CurveViewOutput, TwoControlsPreviewTheirOwnPictures) {
  load(levelFamily(100, u"").get());
  QWidget otherHost;
  otherHost.resize(800, 600);
  qx::ComPtr<ICurveViewX> other;
  ASSERT_EQ(TCurveViewXImpl::create(nullptr, IID_ICurveViewX, other.put_void()), S_OK);
  auto* otherImpl = static_cast<TCurveViewXImpl*>(other.get());
  auto site = qx::makeObject<HostSite>(&otherHost);
  ASSERT_EQ(otherImpl->SetClientSite(site.get()), S_OK);
  ASSERT_EQ(otherImpl->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
  otherImpl->Form()->pnPict->show();
  otherHost.show();
  QApplication::processEvents();
  otherImpl->Picture()->screenAttr.backColor = otherImpl->Picture()->printerAttr.backColor = 0x00FFFF;
  ASSERT_EQ(other.query<ITrendsFamily>()->loadFamily(levelFamily(50, u"").get()), S_OK);
  otherImpl->Picture()->InvalidateOwner();
  otherImpl->Form()->GraphBox()->Render();

  auto renderOf = [](TfmPreview* p) {
    QImage image(300, 400, QImage::Format_RGB32);
    image.fill(Qt::white);
    qx::chart::ChartDC dc(&image);
    TCanvas canvas(dc);
    p->renderPage(canvas, RECT{0, 0, 300, 400}, true);
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) red += (image.pixel(x, y) & 0xFFFFFF) == 0xFFFF00u;
    return red;
  };
  std::vector<int> centres;
  SetDialogExecFn([&](QDialog* d) {
    if (auto* p = dynamic_cast<TfmPreview*>(d)) centres.push_back(renderOf(p));
    return QDialog::Rejected;
  });
  control_.query<ITndPrint>()->preview();
  other.query<ITndPrint>()->preview();
  ASSERT_EQ(centres.size(), 2u);
  EXPECT_EQ(centres[0], 0);
  EXPECT_GT(centres[1], 1000);  // the second control's yellow back colour
  otherImpl->Close(OLECLOSE_NOSAVE);
  otherImpl->SetClientSite(nullptr);
}

// Page setup: margins, printers with the current one, its papers; taken on OK only when the sample fits.
TEST_F(CurveViewOutput, PageSetupTakesValuesThatFit) {
  load(levelFamily(100, u"").get());
  TfmPageSetup* setup = nullptr;
  std::function<void(TfmPageSetup*)> edit;
  int result = QDialog::Accepted;
  SetDialogExecFn([&](QDialog* d) {
    setup = dynamic_cast<TfmPageSetup*>(d);
    if (setup && edit) edit(setup);
    return result;
  });
  Printer()->Refresh();
  Printer()->SetPrinterIndex(0);
  qx::ComPtr<ITndPrint> print = control_.query<ITndPrint>();
  markScreen();
  edit = [](TfmPageSetup* s) {
    EXPECT_EQ(s->cbPrinters->count(), 2);
    EXPECT_EQ(s->cbPaper->count(), 2);
    EXPECT_EQ(s->cbPaper->itemText(1).size(), 64);
    s->sampleBox->resize(160, 200);
    s->edits[2]->setText(QStringLiteral("25 мм"));
    s->ParseEdit(2);
    s->cbPaper->setCurrentIndex(0);  // Letter
    s->rbLandscape->setChecked(true);
    // The sample shows the picture with the printer's attributes inside the paper.
    QImage sample(160, 200, QImage::Format_RGB32);
    {
      QPainter painter(&sample);
      s->DrawSample(&painter);
    }
    EXPECT_TRUE(s->fits);
    int back = 0;
    for (int y = 0; y < sample.height(); ++y)
      for (int x = 0; x < sample.width(); ++x) back += (sample.pixel(x, y) & 0xFFFFFF) == 0xC0C0C0u;
    EXPECT_GT(back, 500);
  };
  ASSERT_EQ(print->pageSetup(), S_OK);
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->edits[2]->text().replace(QLocale().decimalPoint(), QStringLiteral(",")), QStringLiteral("2,5 см"));
  EXPECT_EQ(pict().printParams.marginLeft, 25);
  int paper = 0, orientation = 0;
  ASSERT_TRUE(GetPrinterPaper(0, &paper, &orientation));
  EXPECT_EQ(paper, 1);
  EXPECT_EQ(orientation, 2);
  EXPECT_TRUE(redrawn());

  // A printer without metrics: the sample does not fit, OK asks; Cancel closes and nothing is taken.
  edit = [](TfmPageSetup* s) {
    s->cbPrinters->setCurrentIndex(1);
    s->PrinterChoice();
    EXPECT_EQ(s->cbPaper->count(), 0);
    s->edits[2]->setText(QStringLiteral("abc"));
    s->ParseEdit(2);
    g_outputBoxAnswer = IDCANCEL;
    s->Ok();
  };
  draw();
  print->pageSetup();
  EXPECT_EQ(g_outputBoxes.size(), 1u);
  EXPECT_EQ(pict().printParams.marginLeft, 25);
  EXPECT_EQ(Printer()->PrinterIndex(), 0);
}

// The graph options: the picture items, the font size sign, the target switch, and Cancel after changes and a load.
TEST_F(CurveViewOutput, GraphOptions) {
  load(levelFamily(100, u"").get());
  auto storage = memoryStorage();
  form_->displayStorage = storage;
  pict().printerAttr.graphs[1].pen.Color = 0x00FF00;
  pict().screenAttr.handLabels.font.Height = 12;  // a positive height: a negative size
  std::function<int(TfmGrOptions*)> run;
  SetDialogExecFn([&](QDialog* d) {
    if (auto* t = dynamic_cast<TfmDateTimeFmt*>(d)) {
      t->SetIndexes(7, 2, 11, 4, true);
      return static_cast<int>(QDialog::Accepted);
    }
    auto* o = dynamic_cast<TfmGrOptions*>(d);
    return o && run ? run(o) : static_cast<int>(QDialog::Rejected);
  });
  run = [&](TfmGrOptions* o) {
    EXPECT_TRUE(o->btSave->isEnabled());
    o->activeGraph = -1;
    o->PictItem(2);
    EXPECT_EQ(o->editedPen, &o->screenCopy.approxPen);
    EXPECT_EQ(o->screenCopy.approxPen.Color, 0xFF0000);
    EXPECT_FALSE(o->cbPictColor->isEnabled());
    o->PictItem(4);
    EXPECT_EQ(o->udPictLineWidth->minimum(), 2);
    EXPECT_TRUE(o->cbPictColor->isEnabled());
    o->PictItem(5);
    EXPECT_EQ(o->editedInt, &o->screenCopy.trendWidth);
    EXPECT_EQ(o->udPictLineWidth->minimum(), 1);
    o->PictItem(0);
    o->ColourChosen(9);
    EXPECT_EQ(o->screenCopy.backColor, 0x0000FF);
    // The target switched on the graphs page shows the printer's pen of the same position.
    o->optPages->setCurrentIndex(2);
    o->lbGraphs->setCurrentRow(1);
    o->SetTarget(1);
    EXPECT_EQ(o->editedPen, &o->printerCopy.graphs[1].pen);
    EXPECT_EQ(o->editedPen->Color, 0x00FF00);
    o->SetTarget(0);
    // A label font of negative size is shown positive and written back negative.
    o->optPages->setCurrentIndex(3);
    o->LabelType(0);
    o->LabelItem(1);
    EXPECT_GT(o->udLabelFontSize->value(), 0);
    o->UpDown(o->udLabelFontSize->value());
    EXPECT_GT(o->screenCopy.handLabels.font.Height, 0);
    // The date/time button takes back the four indexes and the milliseconds and rebuilds both formats.
    o->LabelItem(4);
    EXPECT_TRUE(o->btLabelDateTimeFormat->isEnabled());
    o->DateTimeFormat();
    EXPECT_EQ(o->screenCopy.handLabels.dateFormatIndex, 7);
    EXPECT_EQ(o->screenCopy.handLabels.dateFormat, DateFormatPattern(7, 2).toStdString());
    EXPECT_EQ(o->screenCopy.handLabels.timeFormat, TimeFormatPattern(11, 4).toStdString());
    EXPECT_TRUE(o->screenCopy.handLabels.showMs);
    g_outputBoxes.clear();
    o->Save();
    o->screenCopy.backColor = 0x123456;
    o->Load();
    EXPECT_EQ(o->screenCopy.backColor, 0x0000FF);
    EXPECT_TRUE(g_outputBoxes.empty());
    // A storage that refuses the settings: the save is told as failed.
    auto refusing = qx::fakes::RefusingStorage::create();
    refusing->refuse = true;
    o->storage = qx::ComPtr<IStorage>(refusing.get());
    o->Save();
    EXPECT_EQ(g_outputBoxes.size(), 1u);
    if (!g_outputBoxes.empty()) {  // the code's text
      EXPECT_TRUE(g_outputBoxes[0].startsWith(QStringLiteral("0x8"))) << g_outputBoxes[0].toStdString();
    }
    return static_cast<int>(QDialog::Rejected);
  };
  ASSERT_EQ(control_.query<IViewProp>()->editProp(nullptr), S_OK);
  EXPECT_EQ(pict().screenAttr.backColor, 0xC0C0C0);  // Cancel: the picture as it was
  // Without a storage there is no save and load.
  form_->displayStorage = nullptr;
  run = [](TfmGrOptions* o) {
    EXPECT_FALSE(o->btSave->isEnabled());
    EXPECT_FALSE(o->btLoad->isEnabled());
    o->PictItem(0);
    o->ColourChosen(12);
    return static_cast<int>(QDialog::Accepted);
  };
  form_->Item("itViewProp")->trigger();
  EXPECT_EQ(pict().screenAttr.backColor, 0xFF0000);
  EXPECT_EQ(form_->GraphBox()->ScreenImage().pixel(5, 5) & 0xFFFFFF, 0x0000FFu);
}

// The list's colour sample opens the graph options on the graphs page, the name does not; a language without the
// texts keeps the built-in captions and reports once per construction.
TEST_F(CurveViewOutput, ColourSampleAndMissingTexts) {
  load(levelFamily(100, u"").get());
  form_->lbTrends->viewport()->repaint();
  QApplication::processEvents();
  int opened = 0, page = -1;
  SetDialogExecFn([&](QDialog* d) {
    if (auto* o = dynamic_cast<TfmGrOptions*>(d)) {
      ++opened;
      page = o->optPages->currentIndex();
    }
    return static_cast<int>(QDialog::Rejected);
  });
  const RECT c = form_->items[0]->colorRect;
  ASSERT_LT(c.left, c.right);
  form_->ListDoubleClick(QPoint((c.left + c.right) / 2, (c.top + c.bottom) / 2));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(page, 2);
  const RECT n = form_->items[0]->nameRect;
  form_->ListDoubleClick(QPoint((n.left + n.right) / 2, (n.top + n.bottom) / 2));
  EXPECT_EQ(opened, 1);

  int reports = 0;
  form_->OnDetailedError = [&](int, UINT operation, const GUID&, bool, UINT message, HRESULT hr) {
    reports += operation == 1083 && message == 1084 && hr == CURVEVIEW_E_NOTEXT;
    return hr;
  };
  DestroyModuleDialogs();
  SetControlLangId(1031);
  TfmGrOptions* o = ModuleGrOptions(form_);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(o->windowTitle(), QStringLiteral("Настройка картинки"));
  EXPECT_EQ(o->lbGraphs->item(0)->text(), QStringLiteral("тренд 1"));
  ModuleGrOptions(form_);
  EXPECT_EQ(reports, 1);
  SetControlLangId(1049);
  DestroyModuleDialogs();
}

// Prognosis on widens the argument range by half and sets both axes full size; level lines off drop a level beyond
// the data from the value range.
TEST_F(CurveViewOutput, LineOptions) {
  load(levelFamily(200, u"").get());
  TgrAxe* x = pict().ArgumentAxis();
  const double width = x->fullMax - x->fullMin;
  x->SetViewRange(10, 20);
  x->SetMode(1);
  qx::ComPtr<ITndLines> lines = control_.query<ITndLines>();
  ASSERT_EQ(lines->showPrognosisLine(VARIANT_TRUE), S_OK);
  EXPECT_TRUE(form_->Item("itPrognosisLine")->isChecked());
  EXPECT_TRUE(pict().params.showPrognosis);
  EXPECT_NEAR(x->fullMax - x->fullMin, width * 1.5, 1e-9);
  EXPECT_EQ(x->mode, 0);
  draw();
  ASSERT_EQ(lines->showLevelLines(VARIANT_TRUE), S_OK);
  EXPECT_GE(pict().ValueAxis(0)->fullMax, 200);
  draw();
  ASSERT_EQ(lines->showLevelLines(VARIANT_FALSE), S_OK);
  EXPECT_LT(pict().ValueAxis(0)->fullMax, 200);
}

// The .bmp: another extension replaced, the size from the list placement; a cancelled output dialog shows no file
// dialog; a cancelled file dialog still redraws.
TEST_F(CurveViewOutput, SavesBitmap) {
  load(levelFamily(100, u"").get());
  int fileDialogs = 0;
  std::optional<std::u16string> name = (folder_.path() + QStringLiteral("/chart.txt")).toStdU16String();
  qx::ui::setFileDialogAutoAnswer([&](const qx::ui::FileDialogOptions& o) {
    ++fileDialogs;
    EXPECT_EQ(QString::fromStdU16String(o.title), res(1154));
    return name;
  });
  answer(QDialog::Accepted);
  qx::ComPtr<ITndSave> save = control_.query<ITndSave>();
  ASSERT_EQ(save->saveToBMP(), S_OK);
  const QString bmp = folder_.path() + QStringLiteral("/chart.bmp");
  QImage image(bmp);
  ASSERT_FALSE(image.isNull());
  const TViewSizes s = ViewSizesOf(*form_);
  EXPECT_EQ(image.width(), s.boxWidth);
  EXPECT_GT(image.height(), s.boxHeight + s.listHeight);
  EXPECT_LT(image.height(), 2 * (s.boxHeight + s.listHeight));
  // The picture's background and, in the legend's rows, the list's lines.
  EXPECT_EQ(image.pixel(s.boxWidth / 2, image.height() - s.listHeight - 20) & 0xFFFFFF, 0xC0C0C0u);
  int inked = 0;
  for (int y = image.height() - s.listHeight + 2; y < image.height() - 2; ++y)
    for (int x = 2; x < image.width() - 2; ++x) inked += (image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFFu;
  EXPECT_GT(inked, 100);
  ASSERT_EQ(g_outputBoxes.size(), 1u);
  EXPECT_EQ(g_outputBoxes[0], SavedMessage(bmp));
  EXPECT_FALSE(QFile::exists(folder_.path() + QStringLiteral("/chart.txt")));

  // The list beside: wider than the box.
  ASSERT_EQ(form_->SetListBottom(false), S_OK);
  QApplication::processEvents();
  draw();
  ASSERT_EQ(save->saveToBMP(), S_OK);
  const TViewSizes beside = ViewSizesOf(*form_);
  EXPECT_EQ(QImage(bmp).width(), beside.boxWidth + beside.listWidth);

  answer(QDialog::Rejected);
  draw();
  markScreen();
  save->saveToBMP();
  EXPECT_EQ(fileDialogs, 2);
  EXPECT_FALSE(redrawn());  // untouched

  answer(QDialog::Accepted);
  name.reset();
  save->saveToBMP();
  EXPECT_EQ(fileDialogs, 3);
  EXPECT_TRUE(redrawn());

  // An unwritable folder: the error message, nothing written.
  draw();
  name = QStringLiteral("/proc/no-such-folder/x").toStdU16String();
  g_outputBoxes.clear();
  save->saveToBMP();
  ASSERT_EQ(g_outputBoxes.size(), 1u);
  EXPECT_EQ(g_outputBoxes[0], SaveErrorMessage(QStringLiteral("/proc/no-such-folder/x.bmp")));
  EXPECT_TRUE(form_->isEnabled());

  // A save that fails keeps the file that was there; no temporary file stays.
  {
    QFile old(bmp);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old.write("old");
  }
  name = bmp.toStdU16String();
  g_outputBoxes.clear();
  {
    qx::test::FileSizeLimit limit(2000);
    save->saveToBMP();
  }
  ASSERT_EQ(g_outputBoxes.size(), 1u);
  EXPECT_EQ(g_outputBoxes[0], SaveErrorMessage(bmp));
  QFile kept(bmp);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("old"));
  EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("chart.bmp")});
}

}  // namespace
}  // namespace curveview::test
