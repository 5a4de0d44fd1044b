/*
 * Builds the button strip from one constant table and keeps its icons, texts, checks and
 * visibility in step with the user-interface controller. Create makes the bar once, refills it
 * from the table on each later call, then runs SetTexts and UpdateStates, which ends in Relayout.
 * Clicks leave through the sinks, so no command is carried out here. The lists of buttons and of
 * widget actions run parallel to the table, and SetTexts, IsButtonVisible and FirstHiddenCommand
 * depend on that shared index.
 */
#include "toolbar.h"

#include <QAction>
#include <QActionGroup>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QToolBar>

#include <algorithm>

#include "module.h"
#include "qxchart/toolfit.h"
#include "uicontroller.h"

namespace tvo {

namespace {

// 1 check group of the diagram, 2 check group of the unit.
struct ButtonDef {
  int command;
  // Index into both tool image lists, the normal and the hot one.
  int image;
  int group;
  int dropDown;  // 0 none, 1 the arrow part, 2 the whole button
  UINT text;
  UINT tip;
};

// Row order is button order: SetTexts reads row i for button i, so buttons must be created in this
// sequence without skipping any.
constexpr ButtonDef kButtons[kTvToolButtonCount] = {
    {32773, 0, 1, 0, 1025, 1040},  {32774, 1, 1, 0, 1026, 1041},  {32776, 2, 2, 0, 1027, 1042},
    {32777, 3, 2, 0, 1028, 1043},  {32778, 4, 0, 0, 1029, 1044},  {32779, 5, 0, 1, 1030, 1045},
    {32780, 6, 0, 1, 1031, 1046},  {32781, 7, 0, 2, 1032, 1047},  {32782, 8, 0, 2, 1033, 1048},
    {32783, 9, 0, 2, 1034, 1049},  {32784, 10, 0, 1, 1035, 1050}, {32785, 11, 0, 2, 1036, 1051},
};
// The separators' places in the growing list of buttons.
constexpr int kSeparators[] = {2, 5, 9, 11, 13, 15, 17};

}  // namespace

CTVToolBar::~CTVToolBar() { Destroy(); }

// Deleting the bar also deletes its child widgets and action groups, so the raw pointers are only
// cleared. The QPointer is already null if a parent widget deleted the bar first, and deleting
// null does nothing.
void CTVToolBar::Destroy() {
  delete bar_.data();
  bar_ = nullptr;
  chevron_ = nullptr;
  diagrams_ = nullptr;
  units_ = nullptr;
  actions_.clear();
  buttons_.clear();
  stubMenus_.clear();
}

TV_ToolButton* CTVToolBar::Button(int command) const {
  for (TV_ToolButton* b : buttons_)
    if (b->command() == command) return b;
  return nullptr;
}

// This is the action that carries icon, text and check state. The button's place in the bar is a
// second action, kept in actions_.
QAction* CTVToolBar::Action(int command) const {
  TV_ToolButton* b = Button(command);
  return b ? b->defaultAction() : nullptr;
}

// Asks the widget action, because QToolBar shows or hides an embedded widget through that action
// and not through the button's default action.
bool CTVToolBar::IsButtonVisible(int command) const {
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i]->command() == command) return actions_[i]->isVisible();
  return false;
}

int CTVToolBar::ButtonHeight() const {
  int h = 0;
  for (TV_ToolButton* b : buttons_) h = std::max(h, b->sizeHint().height());
  return h;
}

// The first X and Y entries, 32794 and 32800, give images 5 and 6, the same ones the table gives
// buttons 32779 and 32780. A fresh bar therefore matches its default commands.
int CTVToolBar::ImageOfCommand(int command) {
  switch (command) {
    case 32794: return 5;
    case 32795: return 12;
    case 32796: return 13;
    case 32800: return 6;
    case 32801: return 14;
    case 32802: return 15;
    case 32803: return 16;
    default: return -1;
  }
}

// For example, 32778 tests bit 4, 32779 tests 8 and 32785 tests 4 << 7 = 512.
bool CTVToolBar::ButtonAllowed(ULONG actions, int command) {
  if (command >= 32773 && command <= 32777) return true;
  if (command < 32778 || command > 32785) return false;
  return (actions & (ULONG{4} << (command - 32778))) != 0;
}

// An index outside a list adds nothing from that list, so a bad index gives an empty icon. Needs
// owner_ to be set.
QIcon CTVToolBar::icon(int image) const {
  const TV_ImageList& normal = owner_->Options().ToolImages();
  const TV_ImageList& hot = owner_->Options().ToolImages2();
  QIcon out;
  if (image >= 0 && image < normal.count()) out.addPixmap(normal.images[size_t(image)]);
  if (image >= 0 && image < hot.count()) out.addPixmap(hot.images[size_t(image)], QIcon::Active);
  return out;
}

bool CTVToolBar::Create(QWidget* parent, CTV_UIController* owner) {
  if (!owner) return false;
  CTV_UIOptions& o = owner->Options();
  // Checked before anything is changed, so a refused call leaves an existing bar as it was.
  if (o.ToolImages().empty() || o.ToolImages2().empty() || o.FixedImages().empty()) return false;
  owner_ = owner;
  if (!bar_) {
    if (!parent) return false;
    bar_ = new QToolBar(parent);
    bar_->setMovable(false);
    bar_->setFloatable(false);
    chevron_ = new QToolButton(bar_);
    chevron_->setAutoRaise(true);
    const TV_ImageList& images = o.FixedImages();
    QIcon chevronIcon(images.images.at(0));
    // The three state images are used only when the list holds at least four; otherwise image 0
    // serves every state.
    if (images.count() > 3) {
      chevronIcon.addPixmap(images.images[1], QIcon::Selected);
      chevronIcon.addPixmap(images.images[2], QIcon::Active);
      chevronIcon.addPixmap(images.images[3], QIcon::Disabled);
    }
    chevron_->setIcon(chevronIcon);
    chevron_->setIconSize(QSize(images.width, images.width));
    chevron_->setFixedSize(16, 22);
    chevron_->hide();
    // With the bar as context object, the connection ends when the bar is deleted.
    QObject::connect(chevron_, &QToolButton::clicked, bar_, [this] {
      if (sinks_.chevron) sinks_.chevron();
    });
  }
  // Rebuilt from nothing: the buttons, their actions, the groups and the stub menus go.
  qx::chart::ClearCommandToolBar(bar_, buttons_, actions_, stubMenus_);
  // The groups go after their actions have been cleared; on the first call both are null.
  delete diagrams_;
  delete units_;
  diagrams_ = new QActionGroup(bar_);
  units_ = new QActionGroup(bar_);
  const ULONG style = o.GetBtnTextStyle();
  const bool large = o.LargeImages();
  const int image = o.ToolImages().width;
  bar_->setIconSize(QSize(image, image));
  for (const ButtonDef& def : kButtons) {
    auto* action = new QAction(bar_);
    action->setData(def.command);
    action->setIcon(icon(def.image));
    if (def.group != 0) {
      action->setCheckable(true);
      (def.group == 1 ? diagrams_ : units_)->addAction(action);
    }
    TV_ToolButton* button = qx::chart::MakeCommandToolButton(bar_, action, def.command, def.dropDown, stubMenus_);
    // Only buttons without text get a fixed size; those with text follow their size hint, which
    // depends on the language.
    if (style == TV_BTS_NONE) {
      button->setToolButtonStyle(Qt::ToolButtonIconOnly);
      button->setFixedSize(large ? QSize(56, 36) : QSize(36, 22));
    } else {
      button->setToolButtonStyle(style == TV_BTS_BOTTOM ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextBesideIcon);
    }
    const int command = def.command, drop = def.dropDown;
    // A null action goes to the drop-down sink whatever the button. Otherwise 32779 (dropDown 1)
    // reports a command, while 32781 (dropDown 2) reports a drop-down.
    QObject::connect(button, &QToolButton::triggered, bar_, [this, command, drop](QAction* a) {
      if (!a || drop == 2) {
        if (sinks_.dropDown) sinks_.dropDown(command);
      } else if (sinks_.command) {
        sinks_.command(command);
      }
    });
    actions_.push_back(bar_->addWidget(button));
    buttons_.push_back(button);
  }
  // The separators at their places in the growing list (before the button found there).
  for (int at : kSeparators) {
    // Read again on each pass, since every insertion shifts what follows: the first separator
    // lands at index 2 before 32776, which moves 32778 from index 4 to 5, where the next one goes.
    const QList<QAction*> all = bar_->actions();
    if (at < all.size()) bar_->insertSeparator(all[at]);
  }
  Action(32773)->setChecked(true);
  Action(32776)->setChecked(true);
  // A rebuild forgets the last chosen scaling commands, in line with the table images just set.
  xCommand_ = 32794;
  yCommand_ = 32800;
  if (!SetTexts()) return false;
  UpdateStates();
  return true;
}

bool CTVToolBar::SetTexts() {
  if (!bar_ || !owner_ || !owner_->Language()) return false;
  const LANGID language = owner_->Language();
  // Without button texts the tooltips are still set.
  const bool none = owner_->Options().GetBtnTextStyle() == TV_BTS_NONE;
  for (size_t i = 0; i < buttons_.size(); ++i) {
    QAction* a = buttons_[i]->defaultAction();
    a->setText(none ? QString() : tvoText(language, kButtons[i].text));
    a->setToolTip(tvoText(language, kButtons[i].tip));
  }
  return true;
}

// Must run after the buttons exist, because the looked-up actions are used without a null test.
void CTVToolBar::UpdateStates() {
  if (!bar_ || !owner_) return;
  const ULONG actions = owner_->Options().GetActions();
  const bool switching = (actions & AK_SWITCH_BODE_NYQUIST) != 0;
  const ULONG types = owner_->ViewTypes();
  Action(32773)->setEnabled(switching && owner_->WorkMode() != kWorkModeStatic && (types & DVT_BODE));
  Action(32774)->setEnabled(switching && (types & DVT_NYQUIST));
  const bool units = (actions & AK_SWITCH_UNIT) != 0;
  Action(32776)->setEnabled(units);
  Action(32777)->setEnabled(units);
  OnDiagramKind(owner_->DiagramType());
  OnUnit(owner_->FreqUnitIndex());
  Relayout();
}

// A kind that is neither Bode nor Nyquist changes only the enabled states and leaves the checked
// button alone. Checking one button clears the other through the exclusive group.
void CTVToolBar::OnDiagramKind(ULONG kind) {
  if (!bar_ || !owner_) return;
  const ULONG actions = owner_->Options().GetActions();
  const bool switching = (actions & AK_SWITCH_BODE_NYQUIST) != 0;
  if (owner_->WorkMode() == kWorkModeStatic) {
    // Static data: Nyquist alone.
    Action(32773)->setEnabled(false);
    Action(32774)->setChecked(true);
  } else {
    Action(32773)->setEnabled(switching && (owner_->ViewTypes() & DVT_BODE));
    if (kind == DVT_BODE) Action(32773)->setChecked(true);
    if (kind == DVT_NYQUIST) Action(32774)->setChecked(true);
  }
  Action(32774)->setEnabled(switching && (owner_->ViewTypes() & DVT_NYQUIST));
}

void CTVToolBar::OnUnit(UINT unit) {
  if (!bar_) return;
  Action(unit == 1 ? 32777 : 32776)->setChecked(true);
}

// The command is remembered even when it has no image; the old icon then stays.
void CTVToolBar::SetButtonImage(int button, int command) {
  if (button != 32779 && button != 32780) return;
  (button == 32779 ? xCommand_ : yCommand_) = command;
  const int image = ImageOfCommand(command);
  if (QAction* a = Action(button); a && image >= 0 && owner_) a->setIcon(icon(image));
  if (bar_) bar_->update();
}

int CTVToolBar::DefaultCommand(int button) const {
  if (button == 32779) return xCommand_;
  if (button == 32780) return yCommand_;
  return 0;
}

bool CTVToolBar::Relayout() {
  if (!bar_ || !owner_) return false;
  const ULONG actions = owner_->Options().GetActions();
  qx::chart::FitToolBar(
      bar_,
      [this, actions](QAction* a) {
        // A separator's widget is no command button, so the cast gives null and the separator
        // counts as allowed.
        auto* button = dynamic_cast<TV_ToolButton*>(bar_->widgetForAction(a));
        return !button || ButtonAllowed(actions, button->command());
      },
      chevron_, 16, 22);
  return true;
}

int CTVToolBar::FirstHiddenCommand() const {
  if (!owner_) return 0;
  const ULONG actions = owner_->Options().GetActions();
  // Disallowed buttons are hidden too, so both tests are needed to single out one that lacks room.
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (ButtonAllowed(actions, buttons_[i]->command()) && !actions_[i]->isVisible()) return buttons_[i]->command();
  return 0;
}

}  // namespace tvo
