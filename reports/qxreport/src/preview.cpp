#include "qxreport/preview.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qx::report {

// --- preview control --------------------------------------------------------------------------

// The page itself, at the control's zoom.
class PreviewControl::PageView : public QWidget {
 public:
  explicit PageView(PreviewControl& c) : QWidget(nullptr), c_(c) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    ReportPrinter* pr = c_.printer();
    if (!pr || c_.pageNumber() < 1 || c_.pageNumber() > pr->pageCount()) return;
    // The page is played onto an image of its own: a picture's clip commands replace the clip
    // of the painter they are played on, which on a widget loses parts of the page. Below 100 %
    // it is drawn at full size and scaled down smoothly, so that a line thinner than a pixel of
    // the zoomed page shows (grey) instead of falling between the pixels.
    const int index = c_.pageNumber() - 1;
    if (c_.zoom() < 100)
      p.drawImage(0, 0, pr->pageImage(index).scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    else
      p.drawImage(0, 0, pr->pageImage(index, c_.zoom() / 100.0));
  }

 private:
  PreviewControl& c_;
};

PreviewControl::PreviewControl(QWidget* parent) : QScrollArea(parent), view_(new PageView(*this)) {
  setWidget(view_);
  setWidgetResizable(false);
  setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  setBackgroundRole(QPalette::Dark);
  horizontalScrollBar()->setTracking(true);
  verticalScrollBar()->setTracking(true);
  relayout();
}

PreviewControl::~PreviewControl() {
  if (printer_) printer_->removeListener(listener_);
}

void PreviewControl::setPrinter(ReportPrinter* printer) {
  if (printer_) printer_->removeListener(listener_);
  printer_ = printer;
  listener_ = 0;
  if (printer_) listener_ = printer_->addPageListener([this](int n) { pageAvailable(n); });
  page_ = pageCount() > 0 ? 1 : 0;
  relayout();
}

void PreviewControl::pageAvailable(int count) {
  if (count < 0) {  // the printer object goes
    printer_ = nullptr;
    listener_ = 0;
    page_ = 0;
    relayout();
    return;
  }
  if (page_ > count) {  // the pages were laid out anew
    page_ = std::min(count, 1);
    relayout();
  } else if (page_ < 1 && count > 0) {
    page_ = 1;
    relayout();
  } else if (page_ == count) {
    view_->update();
  }
  if (onPageAvailable) onPageAvailable(count);
}

void PreviewControl::setPageNumber(int n) {
  const int count = pageCount();
  const int clamped = count < 1 ? 0 : std::clamp(n, 1, count);
  if (clamped == page_) return;
  page_ = clamped;
  view_->update();
}

void PreviewControl::setZoom(int percent) {
  mode_ = ZoomMode::Percent;
  zoom_ = std::clamp(percent, 5, 1000);
  relayout();
}

void PreviewControl::zoomToFit() {
  mode_ = ZoomMode::Fit;
  updateZoom();
}

void PreviewControl::zoomToWidth() {
  mode_ = ZoomMode::Width;
  updateZoom();
}

void PreviewControl::updateZoom() {
  const QSize page = printer_ ? printer_->pageSize() : QSize();
  if (mode_ != ZoomMode::Percent && page.width() > 0 && page.height() > 0) {
    const QSize area = maximumViewportSize() - QSize(4, 4);
    const int sb = verticalScrollBar()->sizeHint().width();
    const double byWidth = 100.0 * (area.width() - (mode_ == ZoomMode::Width ? sb : 0)) / page.width();
    const double byHeight = 100.0 * area.height() / page.height();
    const double z = mode_ == ZoomMode::Width ? byWidth : std::min(byWidth, byHeight);
    zoom_ = std::clamp(static_cast<int>(std::floor(z)), 5, 1000);
  }
  relayout();
}

void PreviewControl::relayout() {
  const QSize page = printer_ ? printer_->pageSize() : QSize(0, 0);
  view_->resize(std::max(1, page.width() * zoom_ / 100), std::max(1, page.height() * zoom_ / 100));
  view_->update();
}

void PreviewControl::resizeEvent(QResizeEvent* e) {
  QScrollArea::resizeEvent(e);
  if (mode_ != ZoomMode::Percent) updateZoom();
}

void PreviewControl::keyPressEvent(QKeyEvent* e) {
  // The page keys belong to the window around the control, not to scrolling.
  switch (e->key()) {
    case Qt::Key_Escape:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
      e->ignore();
      return;
    default:
      QScrollArea::keyPressEvent(e);
  }
}

// --- preview panel and window ---------------------------------------------------------------

PreviewPanel::PreviewPanel(ReportPrinter* printer, const PreviewTexts& texts, QWidget* parent)
    : QWidget(parent), texts_(texts) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  toolBar_ = new QToolBar(this);
  toolBar_->setObjectName(QStringLiteral("ToolBar3"));
  auto* zoomGroup = new QButtonGroup(this);
  zoomGroup->setExclusive(true);
  static const char* const kNames[7] = {"ZoomFit", "Zoom100", "ZoomToWidth", "FirstPage",
                                        "PreviousPage", "NextPage", "LastPage"};
  static const char* const kGlyphs[7] = {"[ ]", "1:1", "<->", "|<", "<", ">", ">|"};
  QToolButton* buttons[7];
  toolBar_->addSeparator();
  for (int i = 0; i < 7; ++i) {
    auto* b = new QToolButton(toolBar_);
    b->setObjectName(QLatin1String(kNames[i]));
    b->setText(QLatin1String(kGlyphs[i]));
    b->setToolTip(texts_.hints[static_cast<std::size_t>(i)]);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(true);
    if (i < 3) {
      b->setCheckable(true);
      zoomGroup->addButton(b);
    }
    toolBar_->addWidget(b);
    if (i == 2 || i == 6) toolBar_->addSeparator();
    buttons[i] = b;
  }
  layout->addWidget(toolBar_);

  control_ = new PreviewControl(this);
  control_->setObjectName(QStringLiteral("QRPreview1"));
  control_->setPrinter(printer);
  layout->addWidget(control_, 1);

  statusBar_ = new QStatusBar(this);
  statusBar_->setObjectName(QStringLiteral("StatusBar"));
  statusBar_->setSizeGripEnabled(false);
  statusBar_->setFixedHeight(24);
  panel1_ = new QLabel(statusBar_);
  panel1_->setMinimumWidth(40);
  panel1_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  panel2_ = new QLabel(statusBar_);
  panel2_->setObjectName(QStringLiteral("PageStatus"));
  panel2_->setMinimumWidth(50);
  statusBar_->addWidget(panel1_);
  statusBar_->addWidget(panel2_, 1);
  layout->addWidget(statusBar_);

  // The zoom buttons let pending events through first, so the view has its present size.
  connect(buttons[0], &QToolButton::clicked, this, [this] {
    QCoreApplication::processEvents();
    control_->zoomToFit();
  });
  connect(buttons[1], &QToolButton::clicked, this, [this] {
    QCoreApplication::processEvents();
    control_->setZoom(100);
  });
  connect(buttons[2], &QToolButton::clicked, this, [this] {
    QCoreApplication::processEvents();
    control_->zoomToWidth();
  });
  connect(buttons[3], &QToolButton::clicked, this, [this] { goToPage(1); });
  connect(buttons[4], &QToolButton::clicked, this, [this] { goToPage(control_->pageNumber() - 1); });
  connect(buttons[5], &QToolButton::clicked, this, [this] { goToPage(control_->pageNumber() + 1); });
  connect(buttons[6], &QToolButton::clicked, this, [this] { goToPage(control_->pageCount()); });
  buttons[2]->setChecked(true);
  control_->zoomToWidth();
  control_->onPageAvailable = [this](int) { updatePageStatus(); };
  updatePageStatus();
}

QToolButton* PreviewPanel::button(const QString& name) const { return toolBar_->findChild<QToolButton*>(name); }

QString PreviewPanel::pageStatus() const { return panel2_->text(); }

void PreviewPanel::updatePageStatus() {
  panel2_->setText(texts_.page + QLatin1Char(' ') + QString::number(control_->pageNumber()) + QLatin1Char(' ') +
                   texts_.of + QLatin1Char(' ') + QString::number(control_->pageCount()));
}

void PreviewPanel::goToPage(int n) {
  control_->setPageNumber(n);
  updatePageStatus();
}

bool PreviewPanel::handleKey(QKeyEvent* e) {
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  switch (e->key()) {
    case Qt::Key_Escape:
      if (onEscape) onEscape();
      break;
    case Qt::Key_PageUp: goToPage(ctrl ? 1 : control_->pageNumber() - 1); break;
    case Qt::Key_PageDown: goToPage(ctrl ? control_->pageCount() : control_->pageNumber() + 1); break;
    case Qt::Key_Home: goToPage(1); break;
    case Qt::Key_End: goToPage(control_->pageCount()); break;
    default: return false;
  }
  e->accept();
  return true;
}

void PreviewPanel::keyPressEvent(QKeyEvent* e) {
  if (!handleKey(e)) QWidget::keyPressEvent(e);
}

PreviewWindow::PreviewWindow(ReportPrinter* printer, const PreviewTexts& texts, QWidget* parent)
    : QWidget(parent), panel_(new PreviewPanel(printer, texts, this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel_);
  panel_->onEscape = [this] { close(); };
  if (parent) {
    parent->installEventFilter(this);
    fillParent();
  }
}

PreviewWindow::~PreviewWindow() {
  if (QWidget* p = parentWidget()) p->removeEventFilter(this);
}

void PreviewWindow::fillParent() {
  if (QWidget* p = parentWidget()) setGeometry(p->rect());
}

bool PreviewWindow::eventFilter(QObject* o, QEvent* e) {
  if (o == parentWidget() && e->type() == QEvent::Resize) fillParent();
  return QWidget::eventFilter(o, e);
}

void PreviewWindow::keyPressEvent(QKeyEvent* e) {
  if (!panel_->handleKey(e)) QWidget::keyPressEvent(e);
}

void PreviewWindow::closeEvent(QCloseEvent* e) {
  if (!closed_) {
    closed_ = true;
    if (ReportPrinter* p = control()->printer()) p->closePreview(this);
    if (onClosed) {
      auto f = std::move(onClosed);
      onClosed = nullptr;
      f();
    }
  }
  e->accept();
}

// --- host -------------------------------------------------------------------------------------

PreviewHost::PreviewHost(PreviewTexts texts) : texts_(std::move(texts)) {}

PreviewHost::~PreviewHost() {
  // A host that outlives the application (a module's static) leaves the window to it.
  if (QCoreApplication::instance()) deleteCurrent();
}

PreviewWindow* PreviewHost::currentWindow() const { return dynamic_cast<PreviewWindow*>(current_.data()); }

void PreviewHost::forget(const QWidget* w) {
  if (w && current_.data() == w) current_ = nullptr;
}

void PreviewHost::deleteCurrent() {
  QPointer<QWidget> w = current_;
  current_ = nullptr;
  if (!w) return;
  if (auto* pw = dynamic_cast<PreviewWindow*>(w.data())) pw->onClosed = nullptr;
  delete w.data();
}

QWidget* PreviewHost::show(ReportPrinter& printer) {
  deleteCurrent();
  auto* parentWidget = qobject_cast<QWidget*>(parent_.data());
  QWidget* w = nullptr;
  if (maker_) {
    w = maker_(printer, texts_, parentWidget);
  } else {
    auto* pw = new PreviewWindow(&printer, texts_, parentWidget);
    pw->onClosed = [this, pw] { forget(pw); };
    w = pw;
  }
  if (!w) return nullptr;
  current_ = w;
  if (w->parentWidget())
    w->show();
  else
    w->showMaximized();
  return w;
}

PreviewFactory PreviewHost::factory() {
  return [this](ReportPrinter& p) -> QWidget* { return show(p); };
}

PreviewHost& defaultPreviewHost() {
  static PreviewHost host;
  return host;
}

}  // namespace qx::report
