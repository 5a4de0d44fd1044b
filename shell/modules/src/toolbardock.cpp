// The panel tool bar with its own button layout and the dock containers of the tool bar module.
#include "toolbardock.h"

#include <QAction>
#include <QActionEvent>
#include <QLayout>
#include <QMainWindow>
#include <QPainter>
#include <QVariant>
#include <algorithm>
#include <qdrawutil.h>

namespace qx::shell {

namespace {
constexpr const char* kPropWrap = "qxWrap";
}  // namespace

// ---- PanelBar ----

PanelBar::PanelBar() {
  // The bar's buttons are placed by layoutButtons; QToolBar's layout keeps its items (so that
  // widgetForAction answers) but places nothing.
  layout()->setEnabled(false);
  setMovable(false);
  setFloatable(false);
}

bool PanelBar::Wraps(const QWidget* button) { return button && button->property(kPropWrap).toBool(); }

void PanelBar::SetWrap(QWidget* button, bool on) {
  if (button) button->setProperty(kPropWrap, on);
}

void PanelBar::SetWrapable(bool on) {
  if (wrapable_ == on) return;
  wrapable_ = on;
  Refit();
}

void PanelBar::SetWrapAll(bool on) {
  for (QAction* a : actions()) SetWrap(widgetForAction(a), on);
  Refit();
}

void PanelBar::SetBandHeight(int height) {
  bandHeight_ = std::max(0, height);
  Refit();
}

void PanelBar::SetRightEdge(bool on) {
  edge_ = on;
  applyMargins();
}

void PanelBar::SetBorderWidth(int width) {
  border_ = std::max(0, width);
  applyMargins();
}

void PanelBar::applyMargins() {
  setContentsMargins(border_, border_, border_ + (edge_ ? kEdgeWidth : 0), border_);
  Refit();
}

QList<QWidget*> PanelBar::Buttons() const {
  QList<QWidget*> out;
  for (QAction* a : actions())
    if (QWidget* w = widgetForAction(a); w && a->isVisible()) out.push_back(w);
  return out;
}

int PanelBar::widestButton() const {
  int widest = 0;
  for (QWidget* w : Buttons())
    widest = std::max(widest, w->sizeHint().expandedTo(w->minimumSize()).boundedTo(w->maximumSize()).width());
  return widest;
}

QSize PanelBar::arrange(int limit, std::vector<Placed>* out) const {
  int x = 0, y = 0, rowHeight = 0, width = 0, bottom = 0;
  size_t rowStart = out->size();
  bool first = true;
  // Held at a band's height, the buttons take the band's height inside the border.
  const QMargins m = contentsMargins();
  const int bandRow = bandHeight_ > 0 ? std::max(0, bandHeight_ - m.top() - m.bottom()) : 0;
  auto endRow = [&] {
    // The buttons of a row are as high as its highest.
    if (bandRow > 0) rowHeight = bandRow;
    for (size_t i = rowStart; i < out->size(); ++i) (*out)[i].rect.setHeight(rowHeight);
    if (!first) {
      bottom = y + rowHeight;
      y = bottom + kButtonGap;
    }
    x = 0;
    rowHeight = 0;
    first = true;
    rowStart = out->size();
  };
  for (QWidget* w : Buttons()) {
    const QSize s = w->sizeHint().expandedTo(w->minimumSize()).boundedTo(w->maximumSize());
    if (!first && wrapable_ && limit >= 0 && x + kButtonGap + s.width() > limit) endRow();
    if (!first) x += kButtonGap;
    out->push_back({w, QRect(QPoint(x, y), s)});
    x += s.width();
    width = std::max(width, x);
    rowHeight = std::max(rowHeight, s.height());
    first = false;
    if (Wraps(w)) endRow();
  }
  endRow();
  return QSize(width, bottom);
}

QSize PanelBar::FittedSize() const {
  const QMargins m = contentsMargins();
  const int mw = m.left() + m.right(), mh = m.top() + m.bottom();
  std::vector<Placed> placed;
  const int limit = wrapable_ ? std::max(width() - mw, widestButton()) : -1;
  const QSize rows = arrange(limit, &placed);
  if (placed.empty()) return size();
  return QSize((wrapable_ ? limit : rows.width()) + mw, bandHeight_ > 0 ? bandHeight_ : rows.height() + mh);
}

QSize PanelBar::sizeHint() const {
  if (Buttons().isEmpty()) {
    const QMargins m = contentsMargins();
    return QSize(m.left() + m.right(), bandHeight_ > 0 ? bandHeight_ : m.top() + m.bottom());
  }
  return FittedSize();
}

QSize PanelBar::minimumSizeHint() const { return QSize(0, 0); }

void PanelBar::Refit() { layoutButtons(); }

void PanelBar::layoutButtons() {
  if (laying_) return;
  laying_ = true;
  const QSize fitted = FittedSize();
  if (fitted != size()) resize(fitted);
  const QMargins m = contentsMargins();
  std::vector<Placed> placed;
  arrange(wrapable_ ? std::max(width() - m.left() - m.right(), widestButton()) : -1, &placed);
  for (QAction* a : actions())
    if (QWidget* w = widgetForAction(a)) w->setVisible(a->isVisible());
  for (const Placed& p : placed) p.widget->setGeometry(p.rect.translated(m.left(), m.top()));
  laying_ = false;
}

void PanelBar::actionEvent(QActionEvent* e) {
  QToolBar::actionEvent(e);
  layoutButtons();
}

bool PanelBar::event(QEvent* e) {
  const bool handled = QToolBar::event(e);
  switch (e->type()) {
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::LayoutRequest:
    case QEvent::ContentsRectChange:
    case QEvent::StyleChange:
    case QEvent::FontChange:
      layoutButtons();
      break;
    default:
      break;
  }
  return handled;
}

void PanelBar::paintEvent(QPaintEvent* e) {
  QToolBar::paintEvent(e);
  if (!edge_ || width() < kEdgeWidth) return;
  // A lowered outer and a raised inner edge along the right side.
  QPainter p(this);
  qDrawShadeLine(&p, width() - kEdgeWidth, 0, width() - kEdgeWidth, height() - 1, palette(), true, 1, 0);
}

// ---- DockContainer ----

DockContainer::DockContainer(Qt::ToolBarArea area, const QString& name, QMainWindow* form)
    : QToolBar(form), area_(area) {
  setObjectName(name);
  setWindowTitle(name);
  setMovable(false);
  setFloatable(false);
  setAllowedAreas(area);
  setContentsMargins(0, 0, 0, 0);
  layout()->setEnabled(false);  // the panels are placed by Relayout
  toggleViewAction()->setVisible(false);
  if (!IsTopRow()) hide();  // a control bar shows while it holds a visible panel
}

void DockContainer::SetShown(bool on) {
  shown_ = on;
  if (IsTopRow()) setVisible(on);
}

QList<PanelBar*> DockContainer::Panels() const {
  QList<PanelBar*> out;
  for (QObject* child : children())
    if (auto* panel = dynamic_cast<PanelBar*>(child)) out.push_back(panel);
  return out;
}

void DockContainer::Dock(PanelBar* panel, QPoint at) {
  if (!panel) return;
  const bool shown = !panel->isHidden();
  if (panel->parentWidget() != this || panel->isWindow()) panel->setParent(this, Qt::Widget);
  panel->installEventFilter(this);
  panel->setOrientation(IsSide() ? Qt::Vertical : Qt::Horizontal);
  if (IsTopRow()) {
    panel->move(at.x(), kTopBandTop);
    panel->resize(panel->width(), kTopBandHeight);
  } else if (IsSide()) {
    panel->move(0, std::max(0, at.y()));
  } else {
    panel->move(std::max(0, at.x()), 0);
  }
  panel->SetBandHeight(IsTopRow() ? kTopBandHeight : 0);
  if (shown) panel->show();
  Relayout();
}

void DockContainer::Relayout() {
  if (laying_) return;
  laying_ = true;
  QList<PanelBar*> shown;
  for (PanelBar* p : Panels())
    if (!p->isHidden()) shown.push_back(p);
  QSize extent(0, 0);
  if (IsTopRow()) {
    std::stable_sort(shown.begin(), shown.end(), [](PanelBar* a, PanelBar* b) { return a->x() < b->x(); });
    int x = kTopBevel;
    for (PanelBar* p : shown) {
      p->setGeometry(x, kTopBandTop, p->width(), kTopBandHeight);
      x += p->width();
    }
    extent = QSize(x + kTopBevel, kTopRowHeight);
  } else {
    const bool side = IsSide();
    auto across = [side](const PanelBar* p) { return side ? p->x() : p->y(); };
    auto along = [side](const PanelBar* p) { return side ? p->y() : p->x(); };
    std::stable_sort(shown.begin(), shown.end(), [&](PanelBar* a, PanelBar* b) {
      return across(a) != across(b) ? across(a) < across(b) : along(a) < along(b);
    });
    std::vector<QRect> placed;
    for (PanelBar* p : shown) {
      QRect r(QPoint(std::max(0, p->x()), std::max(0, p->y())), p->size());
      for (bool moved = true; moved;) {
        moved = false;
        for (const QRect& q : placed)
          if (r.intersects(q)) {
            if (side) r.moveTop(q.bottom() + 1);
            else r.moveLeft(q.right() + 1);
            moved = true;
          }
      }
      p->setGeometry(r);
      placed.push_back(r);
      extent = extent.expandedTo(QSize(r.right() + 1, r.bottom() + 1));
    }
    setVisible(!placed.empty());
  }
  laying_ = false;
  if (extent != extent_) {
    extent_ = extent;
    updateGeometry();
  }
}

QSize DockContainer::sizeHint() const { return IsTopRow() ? QSize(extent_.width(), kTopRowHeight) : extent_; }

QSize DockContainer::minimumSizeHint() const {
  if (IsTopRow()) return QSize(0, kTopRowHeight);
  return IsSide() ? QSize(extent_.width(), 0) : QSize(0, extent_.height());
}

bool DockContainer::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::Move:
    case QEvent::Resize:
      if (watched->parent() == this && dynamic_cast<PanelBar*>(watched)) Relayout();
      break;
    default:
      break;
  }
  return false;
}

bool DockContainer::event(QEvent* e) {
  const bool handled = QToolBar::event(e);
  if (e->type() == QEvent::ChildRemoved) Relayout();
  return handled;
}

void DockContainer::paintEvent(QPaintEvent* e) {
  QToolBar::paintEvent(e);
  if (!IsTopRow()) return;
  QPainter p(this);
  qDrawShadePanel(&p, rect(), palette(), false, kTopBevel);  // the raised inner bevel
}

}  // namespace qx::shell
