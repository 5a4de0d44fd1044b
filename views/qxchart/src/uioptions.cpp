/*
 * Runs the print, page setup, font and colour dialogs, creates printers, and converts page sizes
 * and margins between millimetres and device pixels. CUIOptions treats its PageParams as the
 * master copy: they are written into the printer and page setup records before a dialog or printer
 * uses them, and read back only after the user accepts. The dialogs and the printer source can be
 * replaced through two global tables, each copied under its own mutex. Margins are held in
 * hundredths of a millimetre.
 */
#include "qxchart/uioptions.h"

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFontDialog>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>

#include "qx/paths.h"
#include "qx/textfit.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/text.h"
#include "qxchart/strings.h"
#include "qxreport/report.h"

namespace qx::chart {

namespace {

std::mutex g_dialogsMutex;  // guards g_dialogs
ChartDialogs g_dialogs;

struct PaperCode {
  int16_t id;
  QPageSize::PageSizeId size;
};
// Lookups run in both directions over this table, so each id and each size may appear once. A
// paper missing here becomes A4 in pageSizeOf and 9 in paperOf, and printerPapers leaves it out.
constexpr PaperCode kPaperCodes[] = {{9, QPageSize::A4},     {1, QPageSize::Letter},    {5, QPageSize::Legal},
                                     {8, QPageSize::A3},     {11, QPageSize::A5},       {7, QPageSize::Executive},
                                     {3, QPageSize::Tabloid}};

QPageSize pageSizeOf(int16_t paper) {
  for (const PaperCode& c : kPaperCodes)
    if (c.id == paper) return QPageSize(c.size);
  return QPageSize(QPageSize::A4);
}

int16_t paperOf(const QPageSize& size) {
  for (const PaperCode& c : kPaperCodes)
    if (c.size == size.id()) return c.id;
  return 9;
}

std::mutex g_catalogMutex;  // guards g_catalog
PrinterCatalog g_catalog;

// Returns a copy, so the catalog's functions run without the mutex held and may themselves call
// setPrinterCatalog.
PrinterCatalog catalog() {
  std::lock_guard lock(g_catalogMutex);
  return g_catalog;
}

// Only 1 means portrait; every other value gives landscape.
QPageLayout::Orientation orientationOf(int16_t o) { return o == 1 ? QPageLayout::Portrait : QPageLayout::Landscape; }

}  // namespace

void setChartDialogs(ChartDialogs dialogs) {
  std::lock_guard lock(g_dialogsMutex);
  g_dialogs = std::move(dialogs);
}

// Each function that was not set falls back to the built-in one, so a caller can replace a single
// dialog. The lock covers just the copy, because a modal dialog may run for a long time.
ChartDialogs chartDialogs() {
  ChartDialogs d;
  {
    std::lock_guard lock(g_dialogsMutex);
    d = g_dialogs;
  }
  if (!d.printDialog) d.printDialog = runPrintDialog;
  if (!d.pageSetupDialog) d.pageSetupDialog = runPageSetupDialog;
  if (!d.fontDialog) d.fontDialog = runFontDialog;
  if (!d.colorDialog) d.colorDialog = runColorDialog;
  if (!d.filterDialog) d.filterDialog = runFilterDialog;
  if (!d.fourierDialog) d.fourierDialog = runFourierDialog;
  if (!d.makePrinter) d.makePrinter = makeSetupPrinter;
  return d;
}

void setPrinterCatalog(PrinterCatalog c) {
  std::lock_guard lock(g_catalogMutex);
  g_catalog = std::move(c);
}

QString pdfStandInName() { return QStringLiteral("PDF"); }

QPageSize paperPageSize(int paper) { return pageSizeOf(static_cast<int16_t>(paper)); }
int paperIdOf(const QPageSize& size) { return paperOf(size); }

// A catalog that returns no value passes through as no value, which differs from an empty list:
// the empty list becomes the single PDF entry.
std::optional<QStringList> availablePrinterNames() {
  const PrinterCatalog c = catalog();
  std::optional<QStringList> names =
      c.names ? c.names() : std::optional<QStringList>(QPrinterInfo::availablePrinterNames());
  if (names && names->isEmpty()) names = QStringList{pdfStandInName()};
  return names;
}

namespace {
bool isStandIn(const QString& printer) {
  const std::optional<QStringList> names = availablePrinterNames();
  return printer == pdfStandInName() && names && names->size() == 1 && names->front() == printer;
}
}  // namespace

std::vector<PrinterPaper> printerPapers(const QString& printer) {
  const PrinterCatalog c = catalog();
  std::vector<PrinterPaper> out;
  if (isStandIn(printer)) {
    for (const PaperCode& p : kPaperCodes) out.push_back({p.id, QPageSize::name(p.size)});
  } else if (c.papers) {
    out = c.papers(printer);
  } else {
    for (const QPageSize& size : QPrinterInfo::printerInfo(printer).supportedPageSizes())
      for (const PaperCode& p : kPaperCodes)
        if (p.size == size.id()) out.push_back({p.id, size.name()});
  }
  for (PrinterPaper& p : out) p.name.truncate(kPaperNameChars);
  return out;
}

bool printerPaperMetrics(const QString& printer, int paper, int orientation, PaperMetrics& m) {
  const PrinterCatalog c = catalog();
  if (!isStandIn(printer) && c.metrics) return c.metrics(printer, paper, orientation, m);
  QSizeF size = pageSizeOf(static_cast<int16_t>(paper)).size(QPageSize::Millimeter);
  if (orientation == 2) size.transpose();
  QRectF printable(QPointF(0, 0), size);
  if (!isStandIn(printer)) {
    if (QPrinterInfo::printerInfo(printer).isNull()) return false;
    QPrinter p(QPrinterInfo::printerInfo(printer), QPrinter::HighResolution);
    p.setPageLayout(QPageLayout(pageSizeOf(static_cast<int16_t>(paper)),
                                orientationOf(static_cast<int16_t>(orientation)), QMarginsF()));
    if (!p.isValid()) return false;
    size = p.paperRect(QPrinter::Millimeter).size();
    printable = p.pageLayout().paintRect(QPageLayout::Millimeter);
  }
  m.widthMm = size.width();
  m.heightMm = size.height();
  m.printableWidthMm = printable.width();
  m.printableHeightMm = printable.height();
  // Offsets lose their fraction here, 4.23 mm becoming 4, while the sizes keep theirs.
  m.offsetXMm = static_cast<int>(printable.left());
  m.offsetYMm = static_cast<int>(printable.top());
  return size.width() > 0 && size.height() > 0;
}

// Returns null when the catalog makes no printer or the printer is not valid. The layout and
// document name are set after the three branches join, so they also apply to a printer made by the
// catalog.
std::unique_ptr<QPrinter> makeNamedPrinter(const QString& printer, int paper, int orientation,
                                           const QString& documentName) {
  const PrinterCatalog c = catalog();
  std::unique_ptr<QPrinter> p;
  if (isStandIn(printer)) {
    p = std::make_unique<QPrinter>(QPrinter::HighResolution);
    p->setOutputFormat(QPrinter::PdfFormat);
    p->setOutputFileName(pdfOutputFile(documentName));
  } else if (c.make) {
    p = c.make(printer, paper, orientation);
  } else {
    p = std::make_unique<QPrinter>(QPrinter::HighResolution);
    p->setPrinterName(printer);
  }
  if (!p || !p->isValid()) return nullptr;
  p->setFullPage(true);
  p->setPageLayout(QPageLayout(pageSizeOf(static_cast<int16_t>(paper)),
                               orientationOf(static_cast<int16_t>(orientation)), QMarginsF()));
  p->setDocName(documentName);
  return p;
}

// Needs hasDevice to be set, otherwise the result is null. The pdf flag decides before the name
// does, so printerName is ignored for PDF output.
std::unique_ptr<QPrinter> makeSetupPrinter(const PrinterSetup& setup) {
  if (!setup.hasDevice) return nullptr;
  std::unique_ptr<QPrinter> p;
  if (setup.pdf) {
    p = std::make_unique<QPrinter>(QPrinter::HighResolution);
    p->setOutputFormat(QPrinter::PdfFormat);
    p->setOutputFileName(pdfOutputFile(QStringLiteral("chart")));
    p->setFullPage(true);
  } else {
    p = std::make_unique<QPrinter>(QPrinter::HighResolution);
    p->setPrinterName(setup.printerName);
    p->setFullPage(true);
  }
  if (!p->isValid()) return nullptr;
  p->setPageLayout(QPageLayout(pageSizeOf(setup.paperSize), orientationOf(setup.orientation), QMarginsF()));
  return p;
}

// The dialog edits a temporary printer built from setup. Cancelling, or having no printer, returns
// false and leaves setup as it was.
bool runPrintDialog(PrinterSetup& setup, QWidget* owner) {
  std::unique_ptr<QPrinter> p = makeSetupPrinter(setup);
  if (!p) return false;
  QPrintDialog dlg(p.get(), owner);
  dlg.setOption(QAbstractPrintDialog::PrintSelection, false);
  dlg.setOption(QAbstractPrintDialog::PrintPageRange, false);
  dlg.setOption(QAbstractPrintDialog::PrintToFile, false);
  if (dlg.exec() != QDialog::Accepted) return false;
  setup.pdf = p->outputFormat() == QPrinter::PdfFormat;
  // PDF output goes with an empty name, the same pairing that fetchPrinterDefaults sets up.
  setup.printerName = setup.pdf ? QString() : p->printerName();
  setup.orientation = p->pageLayout().orientation() == QPageLayout::Portrait ? 1 : 2;
  setup.paperSize = paperOf(p->pageLayout().pageSize());
  return true;
}

// Margins travel as hundredths of a millimetre in setup and as millimetres in the layout, so 1500
// is shown as 15 mm. The printer here only carries the layout to the dialog and back; setup
// changes on acceptance alone.
bool runPageSetupDialog(PageSetup& setup, QWidget* owner) {
  QPrinter p(QPrinter::HighResolution);
  const QMarginsF mm(setup.margins.left / 100.0, setup.margins.top / 100.0, setup.margins.right / 100.0,
                     setup.margins.bottom / 100.0);
  p.setPageLayout(QPageLayout(pageSizeOf(setup.paperSize), orientationOf(setup.orientation), mm,
                              QPageLayout::Millimeter));
  QPageSetupDialog dlg(&p, owner);
  if (dlg.exec() != QDialog::Accepted) return false;
  const QPageLayout l = p.pageLayout();
  const QMarginsF m = l.margins(QPageLayout::Millimeter);
  setup.orientation = l.orientation() == QPageLayout::Portrait ? 1 : 2;
  setup.paperSize = paperOf(l.pageSize());
  // Rounded: 2.01 mm comes back as 200.99999... hundredths, which must stay 201.
  const auto hundredths = [](double mm) { return static_cast<int32_t>(std::lround(mm * 100)); };
  setup.margins = {hundredths(m.left()), hundredths(m.top()), hundredths(m.right()), hundredths(m.bottom())};
  return true;
}

bool runFontDialog(LOGFONTA& lf, COLORREF& colour, QWidget* owner) {
  (void)colour;
  bool ok = false;
  // lfHeight may be negative in a LOGFONT, so its magnitude is used, and at least 1 because a font
  // needs a positive pixel size.
  QFont initial = makeQFont(lf, std::max<LONG>(1, std::abs(lf.lfHeight)));
  const QFont f = QFontDialog::getFont(&ok, initial, owner);
  if (!ok) return false;
  const QByteArray face = f.family().toUtf8();
  // Clearing the whole field first supplies the terminating zero, since at most LF_FACESIZE - 1
  // bytes are copied over it.
  std::memset(lf.lfFaceName, 0, sizeof lf.lfFaceName);
  std::memcpy(lf.lfFaceName, face.constData(),
              qx::utf8FittingLength(std::string_view(face.constData(), static_cast<size_t>(face.size())),
                                    LF_FACESIZE - 1));
  // A font chosen in points reports a pixel size of -1, so its height is worked out from the
  // screen resolution: 12 points at 96 dpi give 16 pixels.
  if (f.pixelSize() > 0) lf.lfHeight = f.pixelSize();
  else lf.lfHeight = static_cast<LONG>(f.pointSizeF() * screenDpi() / 72.0);
  lf.lfWeight = f.bold() ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = f.italic() ? 1 : 0;
  lf.lfUnderline = f.underline() ? 1 : 0;
  lf.lfStrikeOut = f.strikeOut() ? 1 : 0;
  return true;
}

bool runColorDialog(COLORREF& colour, QWidget* owner) {
  const QColor c = QColorDialog::getColor(toQColor(colour), owner);
  // An invalid colour is how the dialog reports a cancel.
  if (!c.isValid()) return false;
  colour = toColorRef(c);
  return true;
}

// --- options ---------------------------------------------------------------------------------

CUIOptions::CUIOptions() = default;
CUIOptions::~CUIOptions() = default;

// Returns 1 when the language was already set and 0 when it changed; SetOwnerWindow follows the
// same convention.
int CUIOptions::SetLanguage(LANGID language) {
  if (language == language_) return 1;
  language_ = language;
  return 0;
}

int CUIOptions::SetOwnerWindow(QWidget* owner) {
  if (owner == owner_) return 1;
  owner_ = owner;
  return 0;
}

QWidget* CUIOptions::activeOwner() const {
  if (owner_) return owner_;
  // Active windows exist only under a QApplication. With a plain QCoreApplication, or no
  // application object, the dialogs get no parent.
  return qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::activeWindow() : nullptr;
}

// Runs once per object, so a printer picked later in the print dialog is not replaced by the
// system default again.
void CUIOptions::fetchPrinterDefaults() {
  if (fetched_) return;
  fetched_ = true;
  // The default printer, or the PDF stand-in when the system has none.
  printer_.printerName = qx::report::defaultPrinterName();
  printer_.pdf = printer_.printerName.isEmpty();
  printer_.hasDevice = true;
  printer_.fields = DM_ORIENTATION | DM_PAPERSIZE;
  printer_.orientation = 1;
  printer_.paperSize = 9;
}

// The printer belongs to this object, and the returned pointer dies at the next call, including
// the one ShowPageSetup makes. Null means the dialog was cancelled or no printer could be created.
QPrinter* CUIOptions::GetPrinterDC(bool ask) {
  fetchPrinterDefaults();
  printerDC_.reset();
  if (ask) {
    if (!ShowPrintDialog()) return nullptr;
  } else if (!printer_.hasDevice) {
    return nullptr;
  }
  ApplyPageParamsToDevMode(*GetPageParams(), printer_);
  printerDC_ = chartDialogs().makePrinter(printer_);
  return printerDC_.get();
}

bool CUIOptions::ShowPrintDialog() {
  fetchPrinterDefaults();
  PageParams* params = GetPageParams();
  ApplyPageParamsToDevMode(*params, printer_);
  if (!chartDialogs().printDialog(printer_, activeOwner())) return false;
  // The print dialog changes orientation and paper only, so the margins in params survive. The
  // next line copies the result on, so that page setup opens with the same paper.
  ReadPageParamsFromDevMode(*params, printer_);
  ApplyPageParamsToPageSetup(*params, pageSetup_);
  return true;
}

bool CUIOptions::ShowPageSetup() {
  // Used as a test that a printer can be made, without asking the user; failure shows a message
  // instead of the dialog.
  if (!GetPrinterDC(false)) {
    ShowChartMessage(GetLanguage(), ids::kNoPrinter, ids::kPageSetupCaption, activeOwner());
    return false;
  }
  PageParams* params = GetPageParams();
  ApplyPageParamsToPageSetup(*params, pageSetup_);
  if (!chartDialogs().pageSetupDialog(pageSetup_, activeOwner())) return false;
  ReadPageSetup(*params, pageSetup_);
  ApplyPageParamsToDevMode(*params, printer_);
  return true;
}

void CUIOptions::ApplyPageParams() {
  ApplyPageParamsToDevMode(*GetPageParams(), printer_);
  ApplyPageParamsToPageSetup(*GetPageParams(), pageSetup_);
}

// Holds output mode 1 and screen output off for its lifetime. The destructor sets mode 0 instead
// of the earlier value, so these guards must not be nested, and options must outlive them.
CDoPrint::CDoPrint(CUIOptions* options) : options_(options) {
  if (options_) options_->SetOutputMode(1);
  SetScreenOutput(false);
}

CDoPrint::~CDoPrint() {
  if (options_) options_->SetOutputMode(0);
  SetScreenOutput(true);
}

CDoBMP::CDoBMP(CUIOptions* options, int mode) : options_(options) {
  if (options_) options_->SetOutputMode(mode);
}

CDoBMP::~CDoBMP() {
  if (options_) options_->SetOutputMode(0);
}

// --- page parameters -----------------------------------------------------------------------

void ApplyPageParamsToDevMode(const PageParams& params, PrinterSetup& printer) {
  printer.fields = DM_ORIENTATION | DM_PAPERSIZE;
  printer.orientation = params.orientation;
  printer.paperSize = params.paperSize;
}

void ReadPageParamsFromDevMode(PageParams& params, const PrinterSetup& printer) {
  params.orientation = printer.orientation;
  params.paperSize = printer.paperSize;
}

void ReadPageSetup(PageParams& params, const PageSetup& setup) {
  params.orientation = setup.orientation;
  params.paperSize = setup.paperSize;
  params.left = setup.margins.left;
  params.top = setup.margins.top;
  params.right = setup.margins.right;
  params.bottom = setup.margins.bottom;
}

void ApplyPageParamsToPageSetup(const PageParams& params, PageSetup& setup) {
  if (!setup.hasDevMode) setup.hasDevMode = true;  // the defaults: A4 landscape
  setup.fields = DM_ORIENTATION | DM_PAPERSIZE;
  setup.orientation = params.orientation;
  setup.paperSize = params.paperSize;
  setup.flags |= PSD_MARGINS | PSD_INHUNDREDTHSOFMILLIMETERS;
  setup.margins = {params.left, params.top, params.right, params.bottom};
}

DeviceCaps deviceCaps(const QPrinter& printer) {
  DeviceCaps c;
  // At least 1, because the millimetre conversions divide by the resolution.
  c.dpiX = c.dpiY = std::max(1, printer.resolution());
  const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
  const QRectF page = printer.pageRect(QPrinter::DevicePixel);
  const QRectF pageMm = printer.pageRect(QPrinter::Millimeter);
  c.physWidth = static_cast<int>(paper.width());
  c.physHeight = static_cast<int>(paper.height());
  c.horzRes = static_cast<int>(page.width());
  c.vertRes = static_cast<int>(page.height());
  c.horzSize = static_cast<int>(pageMm.width());
  c.vertSize = static_cast<int>(pageMm.height());
  c.offsetX = static_cast<int>(page.left() - paper.left());
  c.offsetY = static_cast<int>(page.top() - paper.top());
  return c;
}

DeviceCaps deviceCaps(const QPaintDevice& d) {
  DeviceCaps c;
  c.dpiX = std::max(1, d.logicalDpiX());
  c.dpiY = std::max(1, d.logicalDpiY());
  // A general paint device has no border outside its drawing area, so physical and usable sizes
  // are the same.
  c.horzRes = c.physWidth = d.width();
  c.vertRes = c.physHeight = d.height();
  c.horzSize = d.widthMM();
  c.vertSize = d.heightMM();
  return c;
}

// Converts in place and truncates toward zero: 10 mm at 600 dpi is 236.2, stored as 236.
void MmToPixels(const DeviceCaps& caps, POINT* points, int count) {
  for (int i = 0; i < count; ++i) {
    points[i].x = static_cast<int32_t>(points[i].x / (25.4 / caps.dpiX));
    points[i].y = static_cast<int32_t>(points[i].y / (25.4 / caps.dpiY));
  }
}

PageMetrics GetPageMetricsPx(const DeviceCaps& c) {
  return PageMetrics{{c.horzRes, c.vertRes}, {c.physWidth, c.physHeight}, {c.offsetX, c.offsetY}};
}

// Usable sizes come from the device in millimetres, the others are converted from pixels and
// truncated: 4960 pixels at 600 dpi are 209.97 mm and give 209.
PageMetrics GetPageMetricsMm(const DeviceCaps& c) {
  const auto mmX = [&](int px) { return static_cast<int32_t>(px * 25.4 / c.dpiX); };
  const auto mmY = [&](int px) { return static_cast<int32_t>(px * 25.4 / c.dpiY); };
  return PageMetrics{
      {c.horzSize, c.vertSize}, {mmX(c.physWidth), mmY(c.physHeight)}, {mmX(c.offsetX), mmY(c.offsetY)}};
}

PageMetrics GetPrinterPageMetrics(const PageParams& p, const DeviceCaps& caps, RECT* margins) {
  // The integer division drops fractions of a millimetre before the pixel conversion, so a margin
  // of 1550 counts as 15 mm, or 354 pixels at 600 dpi.
  POINT pts[2] = {{p.left / 100, p.top / 100}, {p.right / 100, p.bottom / 100}};
  MmToPixels(caps, pts, 2);
  if (margins) *margins = {pts[0].x, pts[0].y, pts[1].x, pts[1].y};
  return GetPageMetricsPx(caps);
}

PageMetrics GetPrinterPageMetricsMm(const PageParams& p, const DeviceCaps& caps, RECT* margins) {
  if (margins) *margins = {p.left / 100, p.top / 100, p.right / 100, p.bottom / 100};
  return GetPageMetricsMm(caps);
}

// Margins are measured from the edges of the physical paper and the offsets are not applied. For
// 4960 by 7016 pixels at 600 dpi with 10 mm margins the result is 236, 236, 4724, 6780.
RECT PrintPageRect(const PageParams& params, const DeviceCaps& caps) {
  RECT m{};
  const PageMetrics pm = GetPrinterPageMetrics(params, caps, &m);
  return RECT{m.left, m.top, pm.physical.cx - m.right, pm.physical.cy - m.bottom};
}

// Draws wrapped text in band and moves the top of rest to just below it. Both rectangles are in
// device units, while drawing happens in logical units that map window onto the width of rest and
// the combined height of band and rest.
void DrawTextBlock(ChartDC& dc, CGrFont& font, COLORREF background, const QString& text, const RECT& band,
                   RECT* rest, SIZE window) {
  if (!rest) return;
  const int saved = dc.SaveDC();
  dc.SetMapMode(MM_ANISOTROPIC);
  dc.SetWindowExt(window.cx, window.cy);
  dc.SetViewportExt(rest->right - rest->left, (band.bottom - band.top) + (rest->bottom - rest->top));
  POINT c[2] = {{band.left, band.top}, {band.right, band.bottom}};
  // The extents must be set before this conversion, since it uses the current mapping.
  dc.DPtoLP(c, 2);
  GetFontForDC(&dc, font);
  dc.SelectObject(font);
  dc.SetTextColor(font.GetColor());
  dc.SetBkColor(background);
  RECT r{c[0].x, c[0].y, c[1].x, c[1].y};
  // DT_CALCRECT changes the rectangle it is given, so the measuring works on a copy and the
  // drawing keeps the full band.
  RECT calc = r;
  const int h = dc.DrawText(text, &calc, DT_WORDBREAK | DT_CALCRECT);
  dc.DrawText(text, &r, DT_WORDBREAK);
  POINT bottom{c[0].x, c[0].y + h};
  // This must come before RestoreDC, which drops the mapping. With 1000 logical units over 500
  // pixels and no origin shift, a band at 20 starts at logical 40; text 60 high ends at 100, so
  // rest starts at 50.
  dc.LPtoDP(&bottom, 1);
  rest->top = bottom.y;
  dc.RestoreDC(saved);
}

void PrintWindowToDC(QWidget* window, ChartDC* dc, const RECT& rect) {
  if (!window || !dc || !dc->painter() || !dc->painter()->isActive()) return;
  // An empty window would make the scale below divide by zero.
  if (window->width() <= 0 || window->height() <= 0) return;
  QPainter* p = dc->painter();
  p->save();
  // Translating before scaling keeps the offset in the painter's own units. A window 400 wide
  // drawn into a rectangle 1600 wide is then enlarged four times from that corner.
  p->translate(rect.left, rect.top);
  p->scale(static_cast<double>(rect.right - rect.left) / window->width(),
           static_cast<double>(rect.bottom - rect.top) / window->height());
  window->render(p, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  p->restore();
}

// Text and caption are looked up by id in the given language; an id without a string yields an
// empty text, and the box still appears.
void ShowChartMessage(LANGID language, unsigned textId, unsigned captionId, QWidget* owner) {
  qx::ui::MessageBoxOptions o;
  o.caption = fromQString(chartText(language, captionId));
  o.text = fromQString(chartText(language, textId));
  o.icon = qx::ui::MessageBoxIcon::Warning;
  o.buttons = qx::ui::MessageBoxButtons::OK;
  qx::ui::showMessageBox(o, owner);
}

}  // namespace qx::chart
