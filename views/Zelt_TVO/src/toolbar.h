// The tool bar of the amplitude-phase control (CTVToolBar): twelve buttons in four groups (the
// diagram, the unit, the scales, then cursor, labels, view, print and save), check groups for
// the diagram and the unit, split buttons whose main part repeats the command last chosen from
// their menu, whole drop-down buttons, tooltips in the control's language, the buttons of
// disallowed actions left out, and a chevron at the right end for the buttons that do not fit.
#pragma once

#include "qxchart/toolfit.h"

#include <QPointer>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <vector>

#include "qx/types.h"

class QAction;
class QActionGroup;
class QMenu;

namespace tvo {

class CTV_UIController;

// The text styles of the buttons.
inline constexpr ULONG TV_BTS_NONE = 0;
inline constexpr ULONG TV_BTS_RIGHT = 1;
inline constexpr ULONG TV_BTS_BOTTOM = 2;
inline constexpr int kTvToolButtonCount = 12;

using TV_ToolButton = qx::chart::CommandToolButton;

class CTVToolBar {
 public:
  // A button's command (the main part), a drop-down (the arrow part or a whole drop-down button)
  // and the chevron.
  struct Sinks {
    std::function<void(int command)> command;
    std::function<void(int command)> dropDown;
    std::function<void()> chevron;
  };

  CTVToolBar() = default;
  ~CTVToolBar();
  CTVToolBar(const CTVToolBar&) = delete;
  CTVToolBar& operator=(const CTVToolBar&) = delete;

  // False without a controller or its tool bar and chevron images. A tool bar that exists is
  // rebuilt in place: every button deleted and made again in the current text style and size.
  bool Create(QWidget* parent, CTV_UIController* owner);
  void Destroy();
  // The texts (none with BTS_NONE) and the tooltips in the controller's language.
  bool SetTexts();
  // Enabled and checked states from the controller, then the buttons fitted into the width.
  void UpdateStates();
  void OnDiagramKind(ULONG kind);
  void OnUnit(UINT unit);
  // The split button's default command and, when the command has one, its image.
  void SetButtonImage(int button, int command);
  int DefaultCommand(int button) const;
  // The image of a scaling command (-1 none).
  static int ImageOfCommand(int command);
  // Whether the actions allow the button: 32773-32777 always, 32778-32785 by bit 4 << (id - 32778).
  static bool ButtonAllowed(ULONG actions, int command);
  // Hides the buttons of disallowed actions and those beyond the width; the chevron shows when one
  // does not fit. False without a tool bar.
  bool Relayout();
  // The first allowed button that does not fit (0 none).
  int FirstHiddenCommand() const;
  bool IsButtonVisible(int command) const;
  // The height of the buttons.
  int ButtonHeight() const;
  void SetSinks(Sinks sinks) { sinks_ = std::move(sinks); }

  QToolBar* Window() const { return bar_.data(); }
  QToolButton* Chevron() const { return chevron_; }
  TV_ToolButton* Button(int command) const;
  QAction* Action(int command) const;

 private:
  QIcon icon(int image) const;

  QPointer<QToolBar> bar_;
  QToolButton* chevron_ = nullptr;
  CTV_UIController* owner_ = nullptr;
  std::vector<QAction*> actions_;  // the widget actions of the buttons, in button order
  std::vector<TV_ToolButton*> buttons_;
  std::vector<QMenu*> stubMenus_;  // give the drop-down buttons their arrow
  QActionGroup* diagrams_ = nullptr;
  QActionGroup* units_ = nullptr;
  int xCommand_ = 32794;
  int yCommand_ = 32800;
  Sinks sinks_;
};

}  // namespace tvo
