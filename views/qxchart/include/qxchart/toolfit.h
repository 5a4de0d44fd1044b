// Fitting a tool bar into its width with an overflow button, and showing popup menus, for the
// chart controls' tool bars and context menus (the signal view and the orbit view build theirs
// from the same sources).
#pragma once

#include <QPoint>
#include <QToolButton>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QMouseEvent;
class QToolBar;
class QWidget;

namespace qx::chart {

// A tool bar button of a command whose drop-down part (or, for a whole drop-down button, the
// whole button) reports a drop-down (triggered with no action) in place of opening a menu.
class CommandToolButton : public QToolButton {
 public:
  // dropDown: 0 none, 1 the arrow part, 2 the whole button.
  CommandToolButton(QWidget* parent, int command, int dropDown);
  int command() const { return command_; }
  int dropDown() const { return dropDown_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int command_;
  int dropDown_;
};

// A command button on the bar with the action as its default action (auto-raised); a drop-down
// button's action gets an empty menu (kept in stubMenus) for its arrow. The caller places it.
CommandToolButton* MakeCommandToolButton(QToolBar* bar, QAction* action, int command, int dropDown,
                                         std::vector<QMenu*>& stubMenus);
// Empties a bar of command buttons before it is built again: the buttons' own actions, every item
// on the bar (the buttons with it) and the stub menus go, and the three lists are cleared.
void ClearCommandToolBar(QToolBar* bar, std::vector<CommandToolButton*>& buttons, std::vector<QAction*>& placed,
                         std::vector<QMenu*>& stubMenus);

// One item of a tool bar, left to right: its width, whether it is a separator and whether its
// command is permitted (separators always are).
struct ToolFitItem {
  int width = 0;
  bool separator = false;
  bool permitted = true;
};

struct ToolFit {
  std::vector<bool> visible;  // per item
  bool overflow = false;      // the overflow button is needed
};

// The items laid out from start with gap pixels after each shown one (every permitted item and
// every separator). Non-permitted items are hidden. From the last item to the first, a permitted
// button stays visible while its right edge is left of the limit (the width); at the first one
// that does not fit the overflow button is needed and the limit shrinks by its width for all
// earlier buttons.
ToolFit FitToolItems(const std::vector<ToolFitItem>& items, int start, int gap, int width, int overflowWidth);

// The tool bar's actions fitted into its width (their size hints, the layout's margin and
// spacing); the overflow button is placed at the right end, overflowHeight pixels high at the
// bottom, and shown when it is needed, else hidden. Answers whether it is needed.
bool FitToolBar(QToolBar* bar, const std::function<bool(QAction*)>& permitted, QWidget* overflow,
                int overflowWidth = 16, int overflowHeight = 22);

// The popup at the screen point: its left edge there, or with leftAligned false its right edge.
// Answers the chosen action (already triggered), null when none was chosen.
QAction* ShowPopupMenu(QMenu* menu, QPoint screenPoint, bool leftAligned);
// The top-left corner ShowPopupMenu shows the popup at.
QPoint PopupMenuOrigin(QMenu* menu, QPoint screenPoint, bool leftAligned);
// Tests answer the menus in place of the user: the hook gets the menu and its top-left corner and
// answers the action to choose (or null); an empty hook shows the menus again.
void setPopupMenuHook(std::function<QAction*(QMenu* menu, QPoint origin)> hook);

}  // namespace qx::chart
