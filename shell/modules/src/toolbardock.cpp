// The panel tool bar with its own button layout and the dock containers of the tool bar module.
#include "toolbardock.h"

#include <QAction>
#include <QActionEvent>
#include <QChildEvent>
#include <QLayout>
#include <QMainWindow>
#include <QPainter>
#include <QWidgetAction>
#include <algorithm>
#include <qdrawutil.h>

namespace qx::shell {

// ---- PanelBar ----

PanelBar::PanelBar() {
  // The bar's buttons are placed by layoutButtons; QToolBar's layout keeps its items (so that
  // widgetForAction answers) but places nothing.
  layout()->setEnabled(false);
  // The user cannot drag or float the bar through QToolBar's own means; DockContainer sets its
  // place.
  setMovable(false);
  setFloatable(false);
}

// A marked button ends its row, so the next one starts a new row. An unchanged mark returns early
// and causes no new layout.
void PanelBar::SetWrap(QWidget* button, bool on) {
  if (!button || Wraps(button) == on) return;
  if (on) wraps_.insert(button);
  else wraps_.erase(button);
  Invalidate();
}

void PanelBar::SetWrapable(bool on) {
  if (wrapable_ == on) return;
  wrapable_ = on;
  Invalidate();
}

void PanelBar::SetWrapAll(bool on) {
  // Marks only the buttons on the bar now; one added later does not wrap until it is marked
  // itself.
  wraps_.clear();
  if (on)
    for (QAction* a : actions())
      if (QWidget* w = widgetOf(a)) wraps_.insert(w);
  Invalidate();
}

void PanelBar::SetBandHeight(int height) {
  // 0 means no fixed height, so the bar grows with its rows; negative values count as 0.
  bandHeight_ = std::max(0, height);
  Invalidate();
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
  // The edge strip is added to the right margin only, which keeps buttons off the line paintEvent
  // draws there.
  setContentsMargins(border_, border_, border_ + (edge_ ? kEdgeWidth : 0), border_);
  Invalidate();
}

QWidget* PanelBar::widgetOf(QAction* action) const {
  // A widget put on the bar is held by a widget action: asking it avoids the bar's search.
  if (auto* holder = qobject_cast<QWidgetAction*>(action))
    if (QWidget* w = holder->defaultWidget(); w && w->parentWidget() == this) return w;
  return widgetForAction(action);
}

// Lists visible actions in their order on the bar; arrange keeps that order, so places[i] belongs
// to shown[i]. The maximum is applied last and wins: a hint of 20 with minimum 24 and maximum 22
// gives 22.
std::vector<PanelBar::Item> PanelBar::items() const {
  std::vector<Item> out;
  for (QAction* a : actions())
    if (QWidget* w = widgetOf(a); w && a->isVisible())
      out.push_back({w, w->sizeHint().expandedTo(w->minimumSize()).boundedTo(w->maximumSize())});
  return out;
}

QList<QWidget*> PanelBar::Buttons() const {
  QList<QWidget*> out;
  for (const Item& item : items()) out.push_back(item.widget);
  return out;
}

// The width a row may fill, or -1 for no limit. It is at least the widest button: a 60-pixel bar
// with margins of 2 leaves 56, but a button of 80 raises the limit to 80.
int PanelBar::rowLimit(const std::vector<Item>& items) const {
  if (!wrapable_) return -1;
  int widest = 0;
  for (const Item& item : items) widest = std::max(widest, item.size.width());
  const QMargins m = contentsMargins();
  return std::max(width() - m.left() - m.right(), widest);
}

// Fills rows from left to right and returns their total size. The places start at 0,0 inside the
// margins; layoutButtons shifts them. With a limit of 100 and a gap of 2, three buttons 40 wide
// stand at 0 and 42, and the third, which would end at 124, starts a new row.
QSize PanelBar::arrange(const std::vector<Item>& items, int limit, std::vector<QRect>* out) const {
  int x = 0, y = 0, rowHeight = 0, width = 0, bottom = 0;
  size_t rowStart = 0;
  bool first = true;
  // Held at a band's height, the buttons take the band's height inside the border.
  const QMargins m = contentsMargins();
  const int bandRow = bandHeight_ > 0 ? std::max(0, bandHeight_ - m.top() - m.bottom()) : 0;
  out->clear();
  out->reserve(items.size());
  // Heights are set when a row ends, since its highest button is not known before then.
  auto endRow = [&] {
    // The buttons of a row are as high as its highest.
    if (bandRow > 0) rowHeight = bandRow;
    for (size_t i = rowStart; i < out->size(); ++i) (*out)[i].setHeight(rowHeight);
    if (!first) {
      bottom = y + rowHeight;
      y = bottom + kButtonGap;
    }
    x = 0;
    rowHeight = 0;
    first = true;
    rowStart = out->size();
  };
  for (const Item& item : items) {
    const QSize s = item.size;
    // The first button of a row is placed even when it is too wide; otherwise empty rows would be
    // ended.
    if (!first && limit >= 0 && x + kButtonGap + s.width() > limit) endRow();
    if (!first) x += kButtonGap;
    out->push_back(QRect(QPoint(x, y), s));
    x += s.width();
    width = std::max(width, x);
    rowHeight = std::max(rowHeight, s.height());
    first = false;
    if (Wraps(item.widget)) endRow();
  }
  // After a wrap on the last button this call finds an empty row and changes nothing, so bottom
  // carries no trailing gap.
  endRow();
  return QSize(width, bottom);
}

QSize PanelBar::fitted(const std::vector<Item>& items) const {
  // An empty bar keeps its present size here, while sizeHint reports just its margins or band
  // height.
  if (items.empty()) return size();
  const QMargins m = contentsMargins();
  std::vector<QRect> places;
  const int limit = rowLimit(items);
  const QSize rows = arrange(items, limit, &places);
  return QSize((limit >= 0 ? limit : rows.width()) + m.left() + m.right(),
               bandHeight_ > 0 ? bandHeight_ : rows.height() + m.top() + m.bottom());
}

QSize PanelBar::FittedSize() const { return fitted(items()); }

QSize PanelBar::sizeHint() const {
  const std::vector<Item> shown = items();
  if (shown.empty()) {
    const QMargins m = contentsMargins();
    return QSize(m.left() + m.right(), bandHeight_ > 0 ? bandHeight_ : m.top() + m.bottom());
  }
  return fitted(shown);
}

QSize PanelBar::minimumSizeHint() const { return QSize(0, 0); }

void PanelBar::Refit() { layoutButtons(); }

void PanelBar::Invalidate() {
  // A hidden bar is not laid out now; its Show event does that. Refit skips this check, so
  // DockContainer can measure panels while it is hidden itself.
  if (isVisible()) layoutButtons();
}

void PanelBar::layoutButtons() {
  // The resize and setVisible calls below can raise events that lead back here through Invalidate;
  // the flag ends that recursion.
  if (laying_) return;
  laying_ = true;
  const std::vector<Item> shown = items();
  // The size comes first, because rowLimit reads the bar's width for the places computed next.
  if (const QSize fit = fitted(shown); fit != size()) resize(fit);
  const QMargins m = contentsMargins();
  std::vector<QRect> places;
  arrange(shown, rowLimit(shown), &places);
  for (QAction* a : actions())
    if (QWidget* w = widgetOf(a)) w->setVisible(a->isVisible());
  for (size_t i = 0; i < shown.size(); ++i) shown[i].widget->setGeometry(places[i].translated(m.left(), m.top()));
  laying_ = false;
}

void PanelBar::actionEvent(QActionEvent* e) {
  // Erased before the base call, while the action's widget can still be looked up.
  if (e->type() == QEvent::ActionRemoved) wraps_.erase(widgetOf(e->action()));
  QToolBar::actionEvent(e);
  Invalidate();
}

bool PanelBar::event(QEvent* e) {
  // The child may already be partly destroyed, so only its address is used. Left in the set, that
  // address could mark a later button created in the same memory.
  if (e->type() == QEvent::ChildRemoved) wraps_.erase(static_cast<QChildEvent*>(e)->child());
  const bool handled = QToolBar::event(e);
  switch (e->type()) {
    case QEvent::Show:
      layoutButtons();
      break;
    case QEvent::Resize:
    case QEvent::LayoutRequest:
    case QEvent::ContentsRectChange:
    case QEvent::StyleChange:
    case QEvent::FontChange:
      Invalidate();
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
  // Other containers only store the flag; place shows them according to their visible panels.
  if (IsTopRow()) setVisible(on);
}

QList<PanelBar*> DockContainer::Panels() const {
  QList<PanelBar*> out;
  for (QObject* child : children())
    if (auto* panel = dynamic_cast<PanelBar*>(child)) out.push_back(panel);
  return out;
}

// Takes the panel in at the point at, which place then uses for order and position. The top row
// packs its panels, so there x decides only the order; the other edges also keep a free offset
// along their length.
void DockContainer::Dock(PanelBar* panel, QPoint at) {
  if (!panel) return;
  // Read before setParent, which hides the widget; a panel that was shown is shown again below.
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
  if (laying_) {
    again_ = true;  // a panel changed while the container placed them: once more after this
    return;
  }
  laying_ = true;
  // Placing settles at once (a panel keeps the size it fits); the bound only guards the loop.
  for (int round = 0; round < 4; ++round) {
    again_ = false;
    place();
    if (!again_) break;
  }
  laying_ = false;
}

void DockContainer::place() {
  QList<PanelBar*> shown;
  // isHidden looks at the panel's own state, so panels are still found while the container is
  // hidden and can make it show again.
  for (PanelBar* p : Panels())
    if (!p->isHidden()) {
      p->Refit();  // its size as its buttons make it, also while the container is hidden
      shown.push_back(p);
    }
  QSize extent(0, 0);
  if (IsTopRow()) {
    std::stable_sort(shown.begin(), shown.end(), [](PanelBar* a, PanelBar* b) { return a->x() < b->x(); });
    int x = kTopBevel;
    for (PanelBar* p : shown) {
      p->setGeometry(x, kTopBandTop, p->width(), kTopBandHeight);
      x += p->width();
    }
    // Panels of 100 and 60 give 160 plus a bevel at each end.
    extent = QSize(x + kTopBevel, kTopRowHeight);
  } else {
    const bool side = IsSide();
    auto across = [side](const PanelBar* p) { return side ? p->x() : p->y(); };
    auto along = [side](const PanelBar* p) { return side ? p->y() : p->x(); };
    // Earlier rows come first, then the position along the row, so the panel nearer the start
    // keeps its place and a later one gives way.
    std::stable_sort(shown.begin(), shown.end(), [&](PanelBar* a, PanelBar* b) {
      return across(a) != across(b) ? across(a) < across(b) : along(a) < along(b);
    });
    std::vector<QRect> placed;
    for (PanelBar* p : shown) {
      QRect r(QPoint(std::max(0, p->x()), std::max(0, p->y())), p->size());
      // Repeats until no placed panel overlaps, since stepping past one may run into another; each
      // step moves forward only, so it ends. QRect's right is the last pixel inside: with a
      // 100-wide panel at 0, one dropped at 60 on the same row moves to 99 + 1 = 100.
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
  // The form's layout is asked again only when the extent really changed, so unchanged rounds
  // cause no more layout work.
  if (extent != extent_) {
    extent_ = extent;
    updateGeometry();
  }
}

QSize DockContainer::sizeHint() const { return IsTopRow() ? QSize(extent_.width(), kTopRowHeight) : extent_; }

// The container may shrink to nothing along its edge but keeps its full thickness.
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
      // The filter stays installed when a panel moves to another parent, so the parent check
      // ignores panels that have left.
      if (watched->parent() == this && dynamic_cast<PanelBar*>(watched)) Relayout();
      break;
    default:
      break;
  }
  return false;
}

bool DockContainer::event(QEvent* e) {
  const bool handled = QToolBar::event(e);
  // The child has already left the list of children, so the remaining panels are placed without
  // it.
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
