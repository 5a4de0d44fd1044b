// The menus and the tool bar of the signal view.
//
// CSVMenuManager owns sixteen popup menus built from fixed item tables in the UI language; the
// submenus are joined per manager (the tables are never written), items with images carry the
// menu or tool bar image of the current size, and check marks and enabled states are brought up to
// date each time a popup is shown. CSVToolBar is the tool bar with fifteen buttons, three
// separators, texts and tooltips in the UI language, three text styles and an overflow button
// shown when the buttons do not fit. Commands go to the options' control window.
#pragma once

#include "qxchart/toolfit.h"

#include <QPointer>
#include <QToolBar>
#include <QToolButton>

#include <array>
#include <cstdint>
#include <vector>

#include "uioptions.h"

class QAction;
class QActionGroup;
class QMenu;

namespace svo {

class CSV_DOSignal;

// Item kinds (the flags of AppendMenu).
inline constexpr uint32_t SV_MF_STRING = 0;
inline constexpr uint32_t SV_MF_CHECKED = 8;
inline constexpr uint32_t SV_MF_POPUP = 0x10;
inline constexpr uint32_t SV_MF_OWNERDRAW = 0x100;
inline constexpr uint32_t SV_MF_SEPARATOR = 0x800;

// One menu item: for a submenu entry the command is the submenu's popup id.
struct SV_MenuItem {
  uint32_t flags = 0;
  int command = 0;
  int stringId = 0;
  int image = -1;
  int imageKind = 0;  // 0 none, 1 menu images, 2 tool bar images
  int group = 0;
};

inline constexpr int kPopupCount = 16;
// The popup ids in table order.
inline constexpr std::array<int, kPopupCount> kPopupIds = {32817, 32843, 32773, 32827, 32779, 32780, 32781, 32782,
                                                           32783, 32784, 32785, 32786, 32844, 32845, 32846, 32847};
inline constexpr int kFilterCommandBase = 32000;

class CSVMenuManager {
 public:
  CSVMenuManager();
  ~CSVMenuManager();
  CSVMenuManager(const CSVMenuManager&) = delete;
  CSVMenuManager& operator=(const CSVMenuManager&) = delete;

  bool Init(CSV_UIOptions* options);
  bool BuildAllPopups();
  bool BuildPopup(int popupId);
  bool FillPopup(QMenu* popup, const SV_MenuItem* items, size_t count);
  bool BuildFilterMenu();
  bool RebuildFilterMenu() { return BuildFilterMenu(); }
  // Brings the popup up to date; context is the signal of the active graph (plot-area menus).
  void UpdatePopup(int popupId, CSV_DOSignal* context);
  // Shown left-aligned at the point or right-aligned; nothing without an owner or popup.
  void TrackPopupMenu(int popupId, QPoint screenPoint, bool leftAligned, QWidget* owner, CSV_DOSignal* context);
  void ShowOverflowMenu(int firstHidden, QPoint screenPoint, QWidget* owner);
  bool BuildOverflowMenu(int firstHidden);
  uint8_t GetCommandValue(int command) const;
  bool EnableByActions();

  QMenu* Popup(int popupId) const;
  // The first action of the command in the popup (a submenu entry by its submenu's id), or null.
  QAction* FindItem(int popupId, int command) const;
  CSV_UIOptions* options() const { return options_; }

 private:
  void updateCursor();
  void updateLabels();
  void updateView(int popupId);
  void updateFilters();
  void updateRotation();
  void updateXAxis();
  void updateYAxis();
  void updatePermissions(QMenu* popup);
  void updateOverflow();
  void radio(int popupId, int first, int last, int checked);
  void enable(int popupId, int command, bool on);
  QAction* append(QMenu* popup, const SV_MenuItem& item);

  std::array<QMenu*, kPopupCount> popups_{};
  CSV_UIOptions* options_ = nullptr;
};

// A tool bar button whose drop-down part (or, for a whole drop-down button, the whole button)
// reports a drop-down in place of opening a menu.
using SV_ToolButton = qx::chart::CommandToolButton;

class CSVToolBar {
 public:
  CSVToolBar() = default;
  ~CSVToolBar();
  CSVToolBar(const CSVToolBar&) = delete;
  CSVToolBar& operator=(const CSVToolBar&) = delete;

  bool Create(QWidget* parent, CSV_UIOptions* options);
  bool Rebuild();
  bool SetButtonTexts();
  bool EnableByActions();
  void CheckSignalType(int type);
  void CheckUnit(int unit);
  void UpdateUnitButtons();
  void UpdateFilterTip();
  void SetButtonImage(int command, int subCommand);
  int GetButtonParam(int command) const;
  bool FitButtonsToWidth();
  int FindHiddenButton() const;
  void DestroyToolBar();

  QToolBar* window() const { return bar_; }
  QToolButton* overflowButton() const { return overflow_; }
  // The button of a command, or null.
  SV_ToolButton* Button(int command) const;
  QAction* Action(int command) const;
  // Whether the button is shown (fitting and permissions).
  bool IsButtonVisible(int command) const;

 private:
  void applyStyle();
  bool unitsEnabled() const;

  QPointer<QToolBar> bar_;
  QToolButton* overflow_ = nullptr;
  CSV_UIOptions* options_ = nullptr;
  QWidget* parent_ = nullptr;
  std::vector<QAction*> actions_;  // the widget actions of the fifteen buttons, in button order
  std::vector<SV_ToolButton*> buttons_;
  std::vector<QMenu*> stubMenus_;  // give the drop-down buttons their arrow
  QActionGroup* types_ = nullptr;
  QActionGroup* units_ = nullptr;
  int xParam_ = 32794;
  int yParam_ = 32801;
};

}  // namespace svo
