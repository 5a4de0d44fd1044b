// The report preview window and the inspection report's preview class.
#include "custprev.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QVBoxLayout>

#include "pages.h"
#include "qxreport/report.h"

namespace pageviewers {

qx::report::PreviewTexts previewTexts() {
  qx::report::PreviewTexts t;
  t.page = resText(IDS_PREVIEW_PAGE);
  t.of = resText(IDS_PREVIEW_OF);
  for (size_t i = 0; i < t.hints.size(); ++i) t.hints[i] = resText(IDS_PREVIEW_FIRST_HINT + static_cast<UINT>(i));
  return t;
}

TCustPreview::TCustPreview(QWidget* owner, IObjectContainer* container, qx::report::ReportPrinter* printer,
                           qx::report::PreviewHost& host)
    : TBaseViewerForm(owner, container != nullptr),
      panel_(new qx::report::PreviewPanel(printer, previewTexts(), scrollContent())),
      host_(host) {
  setObjectName(QStringLiteral("CustPreview"));
  setWindowTitle(QStringLiteral("Предварительный просмотр отчета"));
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(scrollContent());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel_);
  panel_->onEscape = [this] { close(); };
  // The window fills its parent control (maximised); without a parent it is a maximised window.
  if (QWidget* p = parentWidget()) {
    watched_ = p;
    p->installEventFilter(this);
    fillParent();
  } else {
    setWindowState(Qt::WindowMaximized);
  }
}

TCustPreview::~TCustPreview() {
  if (watched_) watched_->removeEventFilter(this);
}

void TCustPreview::fillParent() {
  // The parent's client area, where the form's own client alignment puts it too (a group box's
  // frame and title stay outside).
  if (QWidget* p = parentWidget()) setGeometry(p->contentsRect());
}

bool TCustPreview::eventFilter(QObject* o, QEvent* e) {
  if (o == watched_.data() && e->type() == QEvent::Resize) fillParent();
  return TBaseViewerForm::eventFilter(o, e);
}

void TCustPreview::keyPressEvent(QKeyEvent* e) {
  if (!panel_->handleKey(e)) TBaseViewerForm::keyPressEvent(e);
}

void TCustPreview::closeEvent(QCloseEvent* e) {
  if (!closed_) {
    closed_ = true;
    if (qx::report::ReportPrinter* p = QRPreview1()->printer()) p->closePreview(this);
    // The module forgets its window at once, so that no later show deletes it again.
    host_.forget(this);
  }
  e->accept();
}

namespace {

// Deletes the window `host` shows now and shows a TCustPreview for printer in the host's parent
// (a parent that is not a widget gives a window without parent).
QWidget* showCustPreview(qx::report::PreviewHost& host, IObjectContainer* container,
                         qx::report::ReportPrinter& printer) {
  host.setWindowMaker([container, &host](qx::report::ReportPrinter& p, const qx::report::PreviewTexts&, QWidget* parent) {
    auto* w = new TCustPreview(parent, container, &p, host);
    w->UpdatePageStatus();
    return w;
  });
  return host.show(printer);
}

}  // namespace

TPreviewInterface::TPreviewInterface(qx::report::PreviewHost& host, QObject* owner, IObjectContainer* container)
    : host_(&host), container_(container) {
  host.setParent(owner);
}

QWidget* TPreviewInterface::Show(qx::report::ReportPrinter& printer) {
  return showCustPreview(*host_, container_, printer);
}

QWidget* TPreviewInterface::ShowModal(qx::report::ReportPrinter& printer) {
  QPointer<TCustPreview> w = static_cast<TCustPreview*>(showCustPreview(*host_, container_, printer));
  if (!w) return nullptr;
  if (w->isWindow()) {  // modality takes effect when the window is shown again
    w->hide();
    w->setWindowModality(Qt::ApplicationModal);
    w->show();
  }
  QEventLoop loop;
  QObject::connect(w.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
  struct HideWatch : QObject {
    QEventLoop* loop;
    explicit HideWatch(QEventLoop* l) : loop(l) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Hide) loop->quit();
      return false;
    }
  } watch(&loop);
  w->installEventFilter(&watch);
  if (w->isVisible()) loop.exec();
  if (!w || w->isClosed()) return nullptr;
  w->removeEventFilter(&watch);
  return w.data();
}

qx::report::PreviewFactory TPreviewInterface::factory() const {
  return [host = host_, container = container_](qx::report::ReportPrinter& p) -> QWidget* {
    return showCustPreview(*host, container, p);
  };
}

TQRCustomPreviewInterface::TQRCustomPreviewInterface(QObject* owner, IObjectContainer* container)
    : TPreviewInterface(host(), owner, container) {
  host().deleteCurrent();
}

qx::report::PreviewHost& TQRCustomPreviewInterface::host() {
  static qx::report::PreviewHost h;
  return h;
}

}  // namespace pageviewers
