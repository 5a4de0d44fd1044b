/*
 * Builds tool-bar buttons that stand for commands, hides the ones that do not fit the bar's width,
 * and opens popup menus at a given screen point. FitToolBar measures the bar's actions and hands
 * plain numbers to FitToolItems, then applies the result to the actions and the overflow widget.
 * Buttons, actions and stub menus live in vectors kept by the caller, which ClearCommandToolBar
 * empties.
 */
#include "qxchart/toolfit.h"

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QToolBar>

#include <utility>

namespace qx::chart {

CommandToolButton::CommandToolButton(QWidget* parent, int command, int dropDown)
    : QToolButton(parent), command_(command), dropDown_(dropDown) {
  if (dropDown_ != 0) setPopupMode(dropDown_ == 1 ? QToolButton::MenuButtonPopup : QToolButton::InstantPopup);
}

// With dropDown_ 2 the whole button opens the drop-down, with any other nonzero value only the
// arrow rectangle does. Such a press never reaches QToolButton, so the stub menu does not open.
void CommandToolButton::mousePressEvent(QMouseEvent* event) {
  if (dropDown_ != 0 && event->button() == Qt::LeftButton) {
    bool part = dropDown_ == 2;
    if (!part) {
      QStyleOptionToolButton option;
      initStyleOption(&option);
      const QRect arrow = style()->subControlRect(QStyle::CC_ToolButton, &option, QStyle::SC_ToolButtonMenu, this);
      part = arrow.contains(event->position().toPoint());
    }
    if (part) {
      if (isEnabled()) emit triggered(nullptr);  // reported as a drop-down by the tool bar
      event->accept();
      return;
    }
  }
  QToolButton::mousePressEvent(event);
}

CommandToolButton* MakeCommandToolButton(QToolBar* bar, QAction* action, int command, int dropDown,
                                         std::vector<QMenu*>& stubMenus) {
  auto* button = new CommandToolButton(bar, command, dropDown);
  button->setDefaultAction(action);
  button->setAutoRaise(true);
  if (dropDown != 0) {
    auto* stub = new QMenu(bar);
    stubMenus.push_back(stub);
    action->setMenu(stub);
  }
  return button;
}

void ClearCommandToolBar(QToolBar* bar, std::vector<CommandToolButton*>& buttons, std::vector<QAction*>& placed,
                         std::vector<QMenu*>& stubMenus) {
  // The default actions go first, while the button pointers are still good: deleting a widget
  // action in the next loop also destroys its widget.
  for (CommandToolButton* b : buttons) delete b->defaultAction();
  for (QAction* a : bar->actions()) {
    bar->removeAction(a);
    delete a;
  }
  for (QMenu* m : stubMenus) delete m;
  stubMenus.clear();
  placed.clear();
  buttons.clear();
}

namespace {

std::function<QAction*(QMenu*, QPoint)>& menuHook() {
  static std::function<QAction*(QMenu*, QPoint)> hook;
  return hook;
}

}  // namespace

// Lays out the shown items from the left, then hides permitted ones from the right until the rest
// end before the limit. With start 0, gap 2, four items of 30, width 100 and overflowWidth 20, the
// right edges are 30, 62, 94 and 126; 126 fails against 100, the limit drops to 80, 94 fails too,
// and two items stay.
ToolFit FitToolItems(const std::vector<ToolFitItem>& items, int start, int gap, int width, int overflowWidth) {
  ToolFit fit;
  fit.visible.assign(items.size(), false);
  std::vector<int> right(items.size(), 0);
  int x = start;
  for (size_t i = 0; i < items.size(); ++i) {
    const bool shown = items[i].separator || items[i].permitted;
    fit.visible[i] = shown;
    if (!shown) continue;
    right[i] = x + items[i].width;
    x = right[i] + gap;
  }
  int limit = width;
  for (size_t i = items.size(); i-- > 0;) {
    if (items[i].separator || !items[i].permitted) continue;
    if (right[i] < limit) continue;
    fit.visible[i] = false;
    if (!fit.overflow) {
      fit.overflow = true;
      // Room for the overflow widget is taken once, at the first item hidden for lack of space.
      limit -= overflowWidth;
    }
  }
  return fit;
}

bool FitToolBar(QToolBar* bar, const std::function<bool(QAction*)>& permitted, QWidget* overflow, int overflowWidth,
                int overflowHeight) {
  if (!bar) return false;
  const QList<QAction*> actions = bar->actions();
  std::vector<ToolFitItem> items;
  items.reserve(static_cast<size_t>(actions.size()));
  for (QAction* a : actions) {
    ToolFitItem item;
    item.separator = a->isSeparator();
    // An empty permitted function allows every action.
    item.permitted = item.separator || !permitted || permitted(a);
    if (QWidget* w = bar->widgetForAction(a)) item.width = w->sizeHint().width();
    items.push_back(item);
  }
  QLayout* layout = bar->layout();
  const int start = layout ? layout->contentsMargins().left() : 0;
  const int gap = layout ? layout->spacing() : 0;
  const ToolFit fit = FitToolItems(items, start, gap, bar->width(), overflowWidth);
  for (qsizetype i = 0; i < actions.size(); ++i) actions[i]->setVisible(fit.visible[static_cast<size_t>(i)]);
  if (overflow) {
    if (fit.overflow) {
      overflow->setGeometry(bar->width() - overflowWidth, bar->height() - overflowHeight, overflowWidth,
                            overflowHeight);
      overflow->show();
      overflow->raise();
    } else {
      overflow->hide();
    }
  }
  return fit.overflow;
}

QPoint PopupMenuOrigin(QMenu* menu, QPoint screenPoint, bool leftAligned) {
  if (!menu || leftAligned) return screenPoint;
  // The menu's right edge lands on the point: x 500 with a menu 120 wide gives 380.
  return QPoint(screenPoint.x() - menu->sizeHint().width(), screenPoint.y());
}

QAction* ShowPopupMenu(QMenu* menu, QPoint screenPoint, bool leftAligned) {
  if (!menu) return nullptr;
  const QPoint origin = PopupMenuOrigin(menu, screenPoint, leftAligned);
  if (menuHook()) {
    QAction* chosen = menuHook()(menu, origin);
    // QMenu::exec triggers the chosen action itself, while the hook only picks one, so it is
    // triggered here.
    if (chosen) chosen->trigger();
    return chosen;
  }
  return menu->exec(origin);
}

void setPopupMenuHook(std::function<QAction*(QMenu*, QPoint)> hook) { menuHook() = std::move(hook); }

}  // namespace qx::chart
