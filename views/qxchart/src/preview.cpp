/*
 * Lays out, shows and prints one chart page. RunPreview opens a modal dialog whose Init converts
 * the printer's page and margins to screen pixels; after that a resize or a new zoom runs
 * PlacePreviewPage, a pure calculation, and hands the result to the page window. That window
 * renders the page into an image and scrolls by repainting parts of it. RunPrintJob sends the page
 * to the printer through the same DrawPage of the controller, so screen and paper share the
 * drawing code and options.
 */
#include "qxchart/preview.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

#include "qx/ui/messagebox.h"
#include "qxchart/dialogs.h"
#include "qxchart/strings.h"
#include "qxreport/printdevice.h"

namespace qx::chart {

namespace {

// The ids are those Init attaches to the percentage menu items. PlacePreviewPage branches off the
// two fit modes before it asks for a factor.
double zoomFactor(int zoom) {
  switch (zoom) {
    case 2050: return 2.0;
    case 2051: return 1.5;
    case 2052: return 1.0;
    case 2053: return 0.75;
    case 2054: return 0.5;
    case 2055: return 0.25;
    default: return 1.0;
  }
}

constexpr QRgb kGreyBrush = 0xFF808080;  // the grey stock brush

}  // namespace

// Margins are distances from the page edges, not corners, so right and bottom are subtracted from
// the page size. A page without area gives back the default placement, which also guards the
// divisions by cx and cy.
PreviewPlacement PlacePreviewPage(int zoom, int cw, int ch, int sv, int sh, const PreviewPage& p) {
  PreviewPlacement r;
  if (p.physical.cx <= 0 || p.physical.cy <= 0) return r;
  const double g = static_cast<double>(p.physical.cy) / p.physical.cx;
  const int W = cw - 5 * sv - 12;
  const int H = ch - 5 * sh - 12;
  int width = 0, height = 0, left = 6, top = 6;
  // Tries the full width first, then falls back to the full height. With cw 900, ch 660, bars of
  // 17 and a page of 800 x 1100, W is 803 and H 563; the height 1104 exceeds 563, so the page
  // becomes 409 x 563 at left 237, top 40.
  if (zoom == kZoomFitPage) {
    width = W;
    height = static_cast<int>(g * W);
    if (height > H) {
      height = H;
      width = static_cast<int>(H / g);
    }
    // Larger than the client area by one bar on each axis, so both bars keep a non-zero range
    // although the page fits. The centring below leaves their space out.
    r.scroll = {cw + sv, ch + sh};
    left = (cw - sv - width) / 2;
    top = (ch - sh - height) / 2;
  } else if (zoom == kZoomFitWidth) {
    width = W;
    height = static_cast<int>(g * W);
    r.scroll = {cw + sv, std::max(height + 12, ch + sh)};
    left = (cw - sv - width) / 2;
    top = 6;
  } else {
    const double f = zoomFactor(zoom);
    width = static_cast<int>(f * p.physical.cx);
    height = static_cast<int>(f * p.physical.cy);
    r.scroll = {std::max(cw + sv, width + 12), std::max(ch + sh, height + 12)};
  }
  r.page = {left, top, left + width, top + height};
  // The printable rectangle by the print job's rule: the physical page less the margins, scaled
  // from the physical page to the page rectangle.
  const double sx = static_cast<double>(width) / p.physical.cx;
  const double sy = static_cast<double>(height) / p.physical.cy;
  r.printable = {left + static_cast<int>(p.margins.left * sx), top + static_cast<int>(p.margins.top * sy),
                 left + static_cast<int>((p.physical.cx - p.margins.right) * sx),
                 top + static_cast<int>((p.physical.cy - p.margins.bottom) * sy)};
  return r;
}

// --- page window ----------------------------------------------------------------------------

CPreviewWnd::CPreviewWnd(CUIController* controller, QWidget* parent)
    : QAbstractScrollArea(parent), controller_(controller) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  // Qt no longer erases the viewport before painting, so paintEvent has to cover every pixel
  // itself.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
  connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

void CPreviewWnd::setScrollSize(SIZE s) {
  scrollSizes_.push_back(s);
  scroll_ = s;
  updateBars();
}

// A range ends where the far edge of the content meets the edge of the viewport: content 917 wide
// in a viewport of 884 gives 0 to 33. Content that fits gives 0 to 0.
void CPreviewWnd::updateBars() {
  const QSize v = viewport()->size();
  horizontalScrollBar()->setRange(0, std::max(0, scroll_.cx - v.width()));
  horizontalScrollBar()->setPageStep(std::max(1, v.width()));
  horizontalScrollBar()->setSingleStep(20);
  verticalScrollBar()->setRange(0, std::max(0, scroll_.cy - v.height()));
  verticalScrollBar()->setPageStep(std::max(1, v.height()));
  verticalScrollBar()->setSingleStep(20);
}

void CPreviewWnd::SetPlacement(const PreviewPlacement& placement) {
  placement_ = placement;
  pageValid_ = false;
  // In a viewport larger than this the ranges become empty, which drops the old scroll position
  // before the new size is set.
  setScrollSize({20, 20});  // back to the origin
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
  setScrollSize(placement.scroll);
  viewport()->update();
}

// Renders on the first call after SetPlacement has cleared pageValid_; scrolling reuses the image.
// It spans the whole scroll area and is at least 1 x 1, because a QImage without area cannot be
// painted on.
const QImage& CPreviewWnd::PageImage() {
  if (pageValid_) return page_;
  page_ = QImage(std::max(1, scroll_.cx), std::max(1, scroll_.cy), QImage::Format_RGB32);
  page_.fill(kGreyBrush);
  {
    ChartDC dc(&page_);
    const RECT& pr = placement_.page;
    dc.FillSolidRect(pr, 0xFFFFFF);
    if (controller_) {
      CDoPrint scope(controller_->GetOptions());
      const int saved = dc.SaveDC();
      controller_->DrawPage(&dc, placement_.printable, false, true);
      dc.RestoreDC(saved);
    }
  }
  ++renders_;
  pageValid_ = true;
  return page_;
}

void CPreviewWnd::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const QImage& img = PageImage();
  const QRect visible(horizontalScrollBar()->value(), verticalScrollBar()->value(), viewport()->width(),
                      viewport()->height());
  // Covers what the image does not reach, for example when the window has grown and no new
  // placement has arrived yet.
  p.fillRect(viewport()->rect(), QColor(kGreyBrush));
  p.drawImage(QPoint(0, 0), img, visible);
}

void CPreviewWnd::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateBars();
}

// --- dialog ----------------------------------------------------------------------------------

CPreviewDlg::CPreviewDlg(CUIController* controller, QWidget* parent) : QDialog(parent), controller_(controller) {
  setObjectName(QStringLiteral("244"));
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  setSizeGripEnabled(true);
  resize(900, 700);
}

bool CPreviewDlg::Init() {
  options_ = controller_ ? controller_->GetOptions() : nullptr;
  if (!options_ || options_->GetLanguage() == 0) return false;
  QPrinter* printer = options_->GetPrinterDC(false);
  if (!printer) return false;
  const LANGID lang = options_->GetLanguage();
  setWindowTitle(chartText(lang, ids::kPreviewCaption));

  bar_ = new CPreviewToolBar(this);
  bar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar_->setMovable(false);
  const std::vector<QIcon>& images = options_->ImageList();
  const auto icon = [&](size_t i) { return i < images.size() ? images[i] : QIcon(); };
  menu_ = new QMenu(this);
  const struct {
    int id;
    QString text;
  } items[] = {{2048, chartText(lang, ids::kFitPage)}, {2049, chartText(lang, ids::kFitWidth)},
               {2050, QStringLiteral("200%")},         {2051, QStringLiteral("150%")},
               {2052, QStringLiteral("100%")},         {2053, QStringLiteral("75%")},
               {2054, QStringLiteral("50%")},          {2055, QStringLiteral("25%")}};
  for (const auto& it : items) {
    QAction* a = menu_->addAction(it.text);
    a->setData(it.id);
    const int id = it.id;
    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
  }
  scaleButton_ = new QToolButton(bar_);
  scaleButton_->setObjectName(QString::number(kCmdScale));
  scaleButton_->setIcon(icon(0));
  scaleButton_->setToolTip(chartText(lang, ids::kScaleTip));
  scaleButton_->setMenu(menu_);
  scaleButton_->setPopupMode(QToolButton::InstantPopup);
  scaleButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar_->addWidget(scaleButton_);
  QAction* print = bar_->addAction(icon(1), chartText(lang, ids::kPrint), this, [this] { OnCommand(kCmdPrint); });
  print->setToolTip(chartText(lang, ids::kPrintTip));
  print->setObjectName(QString::number(kCmdPrint));
  QAction* close = bar_->addAction(icon(2), chartText(lang, ids::kClose), this, [this] { OnCommand(kCmdClose); });
  close->setToolTip(chartText(lang, ids::kCloseTip));
  close->setObjectName(QString::number(kCmdClose));

  wnd_ = new CPreviewWnd(controller_, this);

  // Margins and physical page in millimetres, then in screen pixels.
  RECT mm{};
  const PageMetrics m = GetPrinterPageMetricsMm(*options_->GetPageParams(), deviceCaps(*printer), &mm);
  DeviceCaps screen;
  screen.dpiX = screen.dpiY = screenDpi();
  POINT pts[3] = {{mm.left, mm.top}, {mm.right, mm.bottom}, {m.physical.cx, m.physical.cy}};
  MmToPixels(screen, pts, 3);
  page_.margins = {pts[0].x, pts[0].y, pts[1].x, pts[1].y};
  page_.physical = {pts[2].x, pts[2].y};
  // From here on resizeEvent may arrange the children; earlier events would come before the page
  // size is known.
  layoutDone_ = true;
  Layout();
  return true;
}

int CPreviewDlg::DoModal() {
  if (!Init()) return IDCANCEL;
  return RunModal(*this);
}

// The children are positioned by hand. The page window gets the height the bar leaves, but not
// less than 0.
void CPreviewDlg::Layout() {
  if (!bar_ || !wnd_) return;
  const int barHeight = scaleButton_->sizeHint().height() + 3;
  bar_->setGeometry(0, 0, width(), barHeight);
  wnd_->setGeometry(0, barHeight, width(), std::max(0, height() - barHeight));
  placePage();
}

void CPreviewDlg::placePage() {
  const int fw = wnd_->frameWidth();
  // Measured from the outer size, not the viewport, because the viewport shrinks when bars appear
  // and the placement already reserves room for them.
  const int cw = wnd_->width() - 2 * fw;
  const int ch = wnd_->height() - 2 * fw;
  const int sv = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 1;
  wnd_->SetPlacement(PlacePreviewPage(zoom_, cw, ch, sv, sv, page_));
  for (QAction* a : menu_->actions())
    if (a->data().toInt() == zoom_) scaleButton_->setText(a->text());
}

// Picking the current zoom again keeps the scroll position, which placePage would reset to the
// origin. The range test relies on the zoom ids being consecutive. Printing leaves the preview
// open.
void CPreviewDlg::OnCommand(int id) {
  if (id >= kZoomFitPage && id <= kZoom25) {
    if (id == zoom_) return;
    zoom_ = id;
    placePage();
  } else if (id == kCmdPrint) {
    if (controller_) controller_->Print(false);
  } else if (id == kCmdClose) {
    done(QDialog::Rejected);
  }
}

void CPreviewDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (layoutDone_) Layout();
}

int RunPreview(CUIController& controller, QWidget* owner) {
  CUIOptions* options = controller.GetOptions();
  if (!options) return IDCANCEL;
  // Init would also fail without a printer, but silently; testing here first lets the user see a
  // message.
  if (!options->GetPrinterDC(false)) {
    ShowChartMessage(options->GetLanguage(), ids::kNoPrinter, ids::kPreviewCaption, owner);
    return IDCANCEL;
  }
  CPreviewDlg dlg(&controller, owner);
  return dlg.DoModal();
}

// --- print job --------------------------------------------------------------------------------

bool RunPrintJob(CUIController& controller, bool askPrinter, const QString& documentName) {
  CUIOptions* options = controller.GetOptions();
  if (!options) return false;
  const LANGID lang = options->GetLanguage();
  QWidget* owner = options->GetOwnerWindow();
  if (!options->GetPrinterDC(false)) {
    ShowChartMessage(lang, ids::kNoPrinter, ids::kPrintCaption, owner);
    return false;
  }
  OutputParams& out = options->GetOutputParams();
  // out refers to the options' own record, so the flag stays set there even when the dialog is
  // cancelled.
  out.print = 1;
  {
    CPrintParamsDlg dlg(&out, lang, owner, options->HasPrintHeader());
    if (dlg.DoModal() != IDOK) return false;
  }
  // Fetched again with askPrinter, so the result may be another printer or none. The name, file
  // and page rectangle below depend on it and must be settled before painting begins.
  QPrinter* printer = options->GetPrinterDC(askPrinter);
  if (!printer) return false;
  printer->setDocName(documentName);
  if (printer->outputFormat() == QPrinter::PdfFormat) printer->setOutputFileName(pdfOutputFile(documentName));
  const RECT page = PrintPageRect(*options->GetPageParams(), deviceCaps(*printer));
  // The stand-in's file is replaced only by a PDF written whole.
  qx::report::PrintDevice device(*printer);
  QPainter painter;
  if (!painter.begin(&device.get())) return false;
  bool ok = false;
  {
    // One page: the painter's document ends with the page it began with.
    ChartDC dc(&painter);
    CDoPrint scope(options);
    ok = controller.DrawPage(&dc, page, true, false);
  }
  // The painter is ended even after a failed drawing, once the print scope and device context are
  // gone. finish runs only if both drawing and ending succeeded.
  const bool ended = painter.end();
  return ended && ok && device.finish();
}

}  // namespace qx::chart
