// The popup menus and the tool bar of the orbit view.
//
// COVMenuManager owns the thirteen popup menus, built from fixed item tables in the UI language:
// the pane context menus, the drop-down menus of the tool bar buttons and the tool bar's overflow
// menu. Items with an image show it from the command or the button image list of the current size;
// check marks, radio marks and grey states are brought up to date from the options before a menu
// is shown. A chosen item sends its command (WM_COMMAND) to the control window; the command
// handler asks GetCommandValue which state a check or radio command sets.
//
// COVToolBar is the tool bar with eight buttons (a separator before the fourth), texts and tooltips
// in the UI language, three text styles, two image sizes, split buttons that take over the command
// chosen from their menu, and an overflow button shown when the buttons do not fit.
#pragma once

#include "qxchart/toolfit.h"

#include <QPointer>
#include <QToolBar>
#include <QToolButton>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class QAction;
class QMenu;

namespace ovo {

class COV_UIOptions;

// Item flags (those of AppendMenu).
inline constexpr uint32_t OV_MF_STRING = 0;
inline constexpr uint32_t OV_MF_CHECKED = 0x8;
inline constexpr uint32_t OV_MF_POPUP = 0x10;
inline constexpr uint32_t OV_MF_OWNERDRAW = 0x100;
inline constexpr uint32_t OV_MF_SEPARATOR = 0x800;

// One menu entry: for a popup entry the command is the sub-menu's menu command.
struct OV_MenuItem {
  uint32_t flags = 0;
  uint16_t command = 0;
  uint16_t textId = 0;
  int32_t image = -1;
  int32_t imageList = 0;  // 0 none, 1 the command list, 2 the button list
  int32_t owner = 0;      // the menu the entry belongs to; in the tool bar table its permission
};

inline constexpr int kMenuCount = 13;
// The menu commands in registry order, with the first and last command of their items.
struct OV_MenuRange {
  int command;
  int first;
  int last;
};
inline constexpr std::array<OV_MenuRange, kMenuCount> kMenuRegistry = {{{32816, 32817, 32820},
                                                                         {32843, 32834, 32835},
                                                                         {32825, 32836, 32837},
                                                                         {32779, 32797, 32800},
                                                                         {32780, 32801, 32805},
                                                                         {32781, 32809, 32812},
                                                                         {32782, 32813, 32816},
                                                                         {32783, 32821, 32827},
                                                                         {32784, 32828, 32830},
                                                                         {32785, 32831, 32833},
                                                                         {32786, 32786, 32786},
                                                                         {32844, 32801, 32808},
                                                                         {32845, 32845, 32845}}};

class COVMenuManager {
 public:
  COVMenuManager();
  ~COVMenuManager();
  COVMenuManager(const COVMenuManager&) = delete;
  COVMenuManager& operator=(const COVMenuManager&) = delete;

  // False without options; creates the thirteen menus and fills them all.
  bool Init(COV_UIOptions* options);
  // Fills the menu of the command; false without options or language, or for a command that has
  // no menu.
  bool FillMenu(int command);
  bool FillAll();
  // Menu 10 from the tool bar table, from the button's entry to the end, allowed entries only; 0
  // empties it.
  bool FillOverflowMenu(int buttonCommand);
  // Checks, radio marks, greys and texts of the menu from the options; main: the menu whose view
  // entries get the same states (none: the view menu only).
  void UpdateMenu(int command, QMenu* main = nullptr);
  // Greys the data view options (bit 8) and the screen and printer options (bit 9).
  bool UpdatePermissions();
  // The state a check or radio command sets: radio true, toggle the opposite of its check, others
  // false.
  bool GetCommandValue(int command) const;
  // Brought up to date and shown at the screen point (its left edge there, else its right edge).
  void ShowMenu(int command, QPoint screenPoint, bool leftAligned, QWidget* owner);
  void ShowOverflowMenu(int buttonCommand, QPoint screenPoint, QWidget* owner);
  // The cursor's shown flag the pane hands over before its context menu (none: the cursor menu
  // keeps its marks).
  void SetCursorFlag(const uint8_t* shown) { cursorFlag_ = shown; }

  QMenu* Menu(int command) const;
  // The entry of the command in the menu (a popup entry by its sub-menu's command), or null.
  QAction* FindItem(int menuCommand, int command) const;
  COV_UIOptions* Options() const { return options_; }

 private:
  bool fill(QMenu* menu, const OV_MenuItem* items, size_t count);
  QAction* append(QMenu* menu, const OV_MenuItem& item);
  void radio(int menu, int first, int last, int checked);
  void check(int menu, int command, bool on);
  void enable(int menu, int command, bool on);
  void updateCursor();
  void updateLabels();
  void updateView(QMenu* main);
  void updateRotation();
  void updateYType();

  std::array<QMenu*, kMenuCount> menus_{};
  COV_UIOptions* options_ = nullptr;
  const uint8_t* cursorFlag_ = nullptr;
};

// A tool bar button: a click on its drop-down part (or anywhere on a whole drop-down button)
// reports a drop-down.
using OV_ToolButton = qx::chart::CommandToolButton;

class COVToolBar {
 public:
  // The receiver of the bar's notifications: a button's command, a drop-down of a button, the
  // overflow button.
  struct Sinks {
    std::function<void(int command)> command;
    std::function<void(int command)> dropDown;
    std::function<void()> overflow;
  };

  COVToolBar() = default;
  ~COVToolBar();
  COVToolBar(const COVToolBar&) = delete;
  COVToolBar& operator=(const COVToolBar&) = delete;

  // False without language or images; rebuilds the bar in place when it exists.
  bool Create(QWidget* parent, COV_UIOptions* options);
  bool SetTexts();
  // Every button enabled or disabled; the number of buttons.
  int EnableAll(bool enable);
  // False without options; hides the buttons that are not allowed and fits the rest.
  bool Relayout();
  // The first button, in button order, that is allowed and hidden (0 none).
  int FirstHiddenCommand() const;
  // The image of a split command (-1 none).
  static int ImageOfCommand(int command);
  // A split button (32779, 32780) takes over the command chosen from its menu when it has an
  // image; the button's current command.
  void SetSplitCommand(int button, int command);
  int SplitCommand(int button) const;
  void Destroy();
  void SetSinks(Sinks sinks) { sinks_ = std::move(sinks); }

  QToolBar* Window() const { return bar_; }
  QToolButton* OverflowButton() const { return overflow_; }
  OV_ToolButton* Button(int command) const;
  bool IsButtonVisible(int command) const;
  // The height of a button plus 3: the bar's height in the layout.
  int Height() const;

 private:
  QPointer<QToolBar> bar_;
  QToolButton* overflow_ = nullptr;
  COV_UIOptions* options_ = nullptr;
  std::vector<QAction*> actions_;  // the widget actions of the eight buttons
  std::vector<OV_ToolButton*> buttons_;
  std::vector<QMenu*> stubMenus_;  // give the drop-down buttons their arrow
  int xCommand_ = 32797;
  int yCommand_ = 32801;
  Sinks sinks_;
};

}  // namespace ovo
