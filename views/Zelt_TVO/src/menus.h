// The pop-up menus of the amplitude-phase view: the drop-down menus of the tool bar buttons, the
// overflow menu of the chevron, the context menus of the axes, the plot area and the measure list.
//
// CTVMenuManager builds its fifteen menus once from fixed item tables in the controller's
// language (owner-drawn items become actions with the icon of the menu or tool bar image list),
// brings their check and enable states up to date from the controller just before one is shown,
// and sends the chosen command to the parent window as WM_COMMAND.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstddef>
#include <cstdint>

#include "qx/types.h"

class QAction;
class QMenu;

namespace tvo {

class CTV_UIController;

// Item kinds (the flags of AppendMenu).
inline constexpr uint32_t TV_MF_STRING = 0;
inline constexpr uint32_t TV_MF_CHECKED = 8;
inline constexpr uint32_t TV_MF_POPUP = 0x10;
inline constexpr uint32_t TV_MF_OWNERDRAW = 0x100;
inline constexpr uint32_t TV_MF_SEPARATOR = 0x800;

// One item: for a submenu entry the command is the submenu's menu id; the icon list is 1 (the menu
// images) or 2 (the tool bar images); permit is the command whose permission keeps the item in
// the overflow menu.
struct TV_MenuItem {
  uint32_t flags = 0;
  int command = 0;
  int stringId = 0;
  int icon = -1;
  int iconList = 0;
  int permit = 0;
};

inline constexpr int kTvMenuCount = 15;
// The menu ids in table order.
inline constexpr std::array<int, kTvMenuCount> kTvMenuIds = {32818, 32839, 32779, 32780, 32781, 32782, 32783, 32784,
                                                             32785, 32786, 32840, 32841, 32842, 32843, 32844};

class CTVMenuManager {
 public:
  CTVMenuManager();
  ~CTVMenuManager();
  CTVMenuManager(const CTVMenuManager&) = delete;
  CTVMenuManager& operator=(const CTVMenuManager&) = delete;

  // False without a controller or without its menu or chevron images; then every menu is built.
  bool Init(CTV_UIController* owner);
  // Every menu in table order; false at the first that fails (or without a language).
  bool BuildAll();
  bool Build(int menuId);
  // Updated and shown at the point (its left edge there, or its right edge with leftAligned
  // false). 0 without a parent window, and 0 (the menu forgotten) when it is the menu shown last:
  // a second click on the same drop-down button closes the menu instead of opening it again.
  int Show(int menuId, QPoint screenPoint, bool leftAligned, QWidget* parent);
  // A context menu: shown at every click (the last shown menu is forgotten first).
  int ShowContext(int menuId, QPoint screenPoint, bool leftAligned, QWidget* parent);
  // The overflow menu from the first hidden tool bar command on.
  int ShowOverflow(int firstHidden, QPoint screenPoint, bool leftAligned, QWidget* parent);
  bool BuildOverflow(int firstHidden);
  // Forgets the menu shown last. 1 for the commands whose item toggles (32808, 32823, 32824: the
  // state after toggling, that is 1 when unchecked) or that select one of several, else 0.
  int GetCommandState(int command);
  void EnableItem(int menuId, int command, bool enabled);
  bool ApplyAllowedActions();
  void UpdateStates(int menuId);

  QMenu* Menu(int menuId) const;
  // The item of the command in the menu (a submenu entry by its submenu's id); null for none.
  QAction* FindItem(int menuId, int command) const;
  int LastShownMenu() const { return lastShown_; }

 private:
  bool fill(int menuId, const TV_MenuItem* items, size_t count);
  QAction* append(QMenu* menu, const TV_MenuItem& item);
  void radio(int menuId, int first, int last, int checked);
  void check(int menuId, int command, bool on);
  void updateCursor();
  void updateLabels();
  void updateView(int menuId, bool plotArea);
  bool allowed(ULONG action) const;

  std::array<QMenu*, kTvMenuCount> menus_{};
  CTV_UIController* owner_ = nullptr;
  QPointer<QWidget> parent_;
  int lastShown_ = -1;
};

}  // namespace tvo
