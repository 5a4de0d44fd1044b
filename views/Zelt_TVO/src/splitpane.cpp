/*
 * Keeps the bar of a two-part splitter within the limits of the controller's options and the list
 * at a steady extent. Drags, resizes and SetListExtent end in SetSplitterPos, where clamp corrects
 * the position, pos_ and listExtent_ are stored together and Rearrange turns the position into
 * widget sizes. While the pane is too small for both minima, SetSplitterPos stores nothing, and
 * the next resizeEvent tries again with the remembered extent.
 */
#include "splitpane.h"

#include <QList>
#include <QResizeEvent>

#include <algorithm>

#include "uicontroller.h"

namespace tvo {

CTVSplitter::CTVSplitter(Qt::Orientation orientation, CTV_UIController* owner, QWidget* parent)
    : QSplitter(orientation, parent), owner_(owner) {
  setChildrenCollapsible(false);
  setOpaqueResize(true);
  // A drag of the bar keeps the limits, and the list its new extent.
  connect(this, &QSplitter::splitterMoved, this, [this](int pos, int) {
    SetSplitterPos(pos);
  });
}

int CTVSplitter::GetChartMinSize() const {
  return owner_ ? static_cast<int>(const_cast<CTV_UIController*>(owner_)->Options().GetMinGraphHeight()) : 0;
}

int CTVSplitter::GetListMinSize() const {
  return owner_ ? static_cast<int>(const_cast<CTV_UIController*>(owner_)->Options().GetMinListHeight()) : 0;
}

int CTVSplitter::Extent() const { return orientation() == Qt::Horizontal ? width() : height(); }

// With 300 in all, a bar of 4 and minima of 100 and 80, upper is 216: -1 gives 148, 250 gives 216
// and 40 gives 100. On false, *pos is left as it was.
bool CTVSplitter::clamp(int* pos) const {
  const int total = Extent();
  const int first = ListFirst() ? GetListMinSize() : GetChartMinSize();
  const int second = ListFirst() ? GetChartMinSize() : GetListMinSize();
  if (total < first + second) return false;
  int p = *pos;
  if (p == -1) p = (total - BarWidth()) / 2;
  const int upper = total - BarWidth() - kEdge - second;
  if (p > upper) p = upper;
  if (p < first + kEdge) p = first;
  *pos = p;
  return true;
}

bool CTVSplitter::SetSplitterPos(int pos) {
  if (!clamp(&pos)) return false;
  pos_ = pos;
  listExtent_ = ListFirst() ? pos_ : Extent() - BarWidth() - pos_;
  // setSizes does not emit splitterMoved, so this does not call back into the constructor's
  // lambda.
  Rearrange();
  return true;
}

// On success listExtent_ holds the extent the limits allowed, not the one asked for. With the list
// below, a pane 400 high, a bar of 4 and an extent of 100 put the bar at 296.
bool CTVSplitter::SetListExtent(int extent) {
  listExtent_ = extent;
  const int pos = ListFirst() ? extent : Extent() - BarWidth() - extent;
  if (SetSplitterPos(pos)) return true;
  listExtent_ = extent;  // applied once the window is large enough
  return false;
}

int CTVSplitter::ListExtent() const {
  if (!list_) return 0;
  return orientation() == Qt::Horizontal ? list_->width() : list_->height();
}

void CTVSplitter::PlaceList(QWidget* list) {
  list_ = list;
  if (!list) return;
  // The limits are the controller's, not the widgets' own size hints.
  list->setMinimumSize(1, 1);
  insertWidget(ListFirst() ? 0 : count(), list);
}

void CTVSplitter::PlaceChart(QWidget* view) {
  if (!view) return;
  view->setMinimumSize(1, 1);
  insertWidget(ListFirst() ? count() : 0, view);
}

void CTVSplitter::Rearrange() {
  const int n = count();
  if (n == 0) return;
  // isHidden, unlike a test of isVisible, also counts a part as shown while the pane itself is not
  // yet visible.
  const bool listShown = list_ && !list_->isHidden();
  bool chartShown = false;
  for (int i = 0; i < n; ++i)
    if (widget(i) != list_ && !widget(i)->isHidden()) chartShown = true;
  // The bar stands only before a shown part that follows another shown part (the splitter itself
  // catches up with shown and hidden parts only later).
  bool first = true;
  for (int i = 0; i < n; ++i) {
    handle(i)->setHidden(first || widget(i)->isHidden());
    if (!widget(i)->isHidden()) first = false;
  }
  QList<int> sizes;
  const int total = Extent();
  // A lone part gets the whole extent. With both shown, 604 across and a bar of 4 at 400, the list
  // gets 400 on the left or 200 below.
  const int listSize = !chartShown ? total : !listShown ? 0 : std::max(0, ListFirst() ? pos_ : total - BarWidth() - pos_);
  const int chartSize = !listShown ? total : std::max(0, total - BarWidth() - listSize);
  for (int i = 0; i < n; ++i) sizes.push_back(widget(i) == list_ ? listSize : chartSize);
  setSizes(sizes);
}

void CTVSplitter::resizeEvent(QResizeEvent* event) {
  QSplitter::resizeEvent(event);
  // Until a first placing succeeds or an extent is set, both members are -1 and the bar goes to
  // the middle; after that the list's extent leads and the chart takes up the change.
  const bool placed = listExtent_ >= 0 ? SetListExtent(listExtent_) : SetSplitterPos(pos_);
  if (!placed) Rearrange();
}

}  // namespace tvo
