/*
 * Builds the popup menus and the tool bar of the orbit view from constant tables and keeps their
 * marks, texts and enabled states in step with the options. COVMenuManager::Init creates all
 * menus, then fills them; a chosen item goes as WM_COMMAND to the owner window, which can ask
 * GetCommandValue for the state to set. The marks change only through the update methods, which
 * read the options again before a menu is shown. COVToolBar rebuilds its buttons on each
 * successful Create and reports clicks through its sinks. The first hidden button it finds is the
 * starting point that the overflow menu takes.
 */
#include "menus.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionToolButton>

#include <algorithm>

#include "data.h"
#include "module.h"
#include "orbitpath.h"
#include "qx/ui/window.h"
#include "qxchart/toolfit.h"
#include "uioptions.h"

namespace ovo {

namespace {

constexpr uint32_t S = OV_MF_STRING;
constexpr uint32_t C = OV_MF_CHECKED;
constexpr uint32_t P = OV_MF_POPUP;
constexpr uint32_t O = OV_MF_OWNERDRAW;
constexpr uint32_t SEP = OV_MF_SEPARATOR;

// The fields are flags, command, text id, image index, image list (1 menu images, 2 tool images, 0
// none) and owner command. C is the mark an item has right after filling; the update methods
// replace it later.
constexpr OV_MenuItem kLabelView[] = {{C, 32817, 1093, -1, 0, 32816}, {S, 32818, 1094, -1, 0, 32816},
                                      {SEP, 0, 0, -1, 0, 32816},      {C, 32819, 1095, -1, 0, 32816},
                                      {C, 32820, 1096, -1, 0, 32816}};
constexpr OV_MenuItem kCursorKind[] = {{C, 32834, 1164, -1, 0, 32843}, {S, 32835, 1162, -1, 0, 32843}};
constexpr OV_MenuItem kRotation[] = {{C, 32836, 1292, -1, 0, 32825}, {S, 32837, 1293, -1, 0, 32825}};
constexpr OV_MenuItem kXAxis[] = {{O, 32797, 1056, 0, 1, 32779}, {O, 32798, 1057, 1, 1, 32779},
                                  {O, 32799, 1058, 2, 1, 32779}, {SEP, 0, 0, -1, 0, 32779},
                                  {O, 32800, 1059, 3, 1, 32779}};
constexpr OV_MenuItem kYAxis[] = {{O, 32801, 1060, 4, 1, 32780}, {O, 32802, 1061, 5, 1, 32780},
                                  {O, 32803, 1062, 6, 1, 32780}, {O, 32804, 1063, 7, 1, 32780},
                                  {SEP, 0, 0, -1, 0, 32780},     {O, 32805, 1064, 3, 1, 32780}};
// The first six entries repeat kYAxis under another owner; the radio group 32806 to 32808 follows
// them.
constexpr OV_MenuItem kYType[] = {{O, 32801, 1060, 4, 1, 32844}, {O, 32802, 1061, 5, 1, 32844},
                                  {O, 32803, 1062, 6, 1, 32844}, {O, 32804, 1063, 7, 1, 32844},
                                  {SEP, 0, 0, -1, 0, 32844},     {O, 32805, 1064, 3, 1, 32844},
                                  {SEP, 0, 0, -1, 0, 32844},     {C, 32806, 2067, -1, 0, 32844},
                                  {S, 32807, 2066, -1, 0, 32844}, {S, 32808, 2065, -1, 0, 32844}};
constexpr OV_MenuItem kCursor[] = {{C, 32809, 1072, -1, 0, 32781}, {SEP, 0, 0, -1, 0, 32781},
                                   {C, 32810, 1073, -1, 0, 32781}, {S, 32811, 1074, -1, 0, 32781},
                                   {SEP, 0, 0, -1, 0, 32781},      {P, 32843, 1075, -1, 0, 32781}};
constexpr OV_MenuItem kLabels[] = {{S, 32813, 1088, -1, 0, 32782}, {S, 32814, 1089, -1, 0, 32782},
                                   {S, 32815, 1090, -1, 0, 32782}, {SEP, 0, 0, -1, 0, 32782},
                                   {P, 32816, 1092, -1, 0, 32782}};
constexpr OV_MenuItem kView[] = {{C, 32821, 2076, -1, 0, 32783}, {C, 32822, 2077, -1, 0, 32783},
                                 {C, 32823, 2078, -1, 0, 32783}, {SEP, 0, 0, -1, 0, 32783},
                                 {O, 32824, 1106, 8, 1, 32783},  {SEP, 0, 0, -1, 0, 32783},
                                 {P, 32825, 1291, -1, 0, 32783}, {SEP, 0, 0, -1, 0, 32783},
                                 {O, 32826, 1107, 9, 1, 32783},  {O, 32827, 1108, 10, 1, 32783}};
constexpr OV_MenuItem kPrint[] = {{S, 32828, 1120, -1, 0, 32784}, {S, 32829, 1121, -1, 0, 32784},
                                  {S, 32830, 1122, -1, 0, 32784}};
constexpr OV_MenuItem kSave[] = {{S, 32831, 1136, -1, 0, 32785}, {S, 32832, 1137, -1, 0, 32785},
                                 {S, 32833, 1138, -1, 0, 32785}};
// The P entries open the same QMenu objects as the tool bar's menus, so refilling or updating one
// of those shows here as well.
constexpr OV_MenuItem kPane[] = {{O, 32778, 2068, 0, 2, 32845},     {SEP, 0, 0, -1, 0, 32845},
                                 {C, 32821, 2076, -1, 0, 32845},    {C, 32822, 2077, -1, 0, 32845},
                                 {C, 32823, 2078, -1, 0, 32845},    {SEP, 0, 0, -1, 0, 32845},
                                 {P | O, 32781, 2071, 3, 2, 32845}, {P | O, 32782, 2072, 4, 2, 32845},
                                 {O, 32824, 1106, 8, 1, 32845},     {P | O, 32784, 2074, 6, 2, 32845},
                                 {P | O, 32785, 2075, 7, 2, 32845}, {SEP, 0, 0, -1, 0, 32845},
                                 {P, 32825, 1291, -1, 0, 32845}};
// The tool bar table: the source of the overflow menu; owner = the command whose permission counts.
constexpr OV_MenuItem kToolBar[] = {{O, 32778, 2068, 0, 2, 32778},     {P | O, 32779, 2069, 1, 2, 32779},
                                    {P | O, 32780, 2070, 2, 2, 32780}, {SEP, 0, 0, -1, 0, 0},
                                    {P | O, 32781, 2071, 3, 2, 32781}, {P | O, 32782, 2072, 4, 2, 32782},
                                    {P | O, 32783, 2073, 5, 2, 32783}, {P | O, 32784, 2074, 6, 2, 32784},
                                    {P | O, 32785, 2075, 7, 2, 32785}};

// Separators carry no data and give 0, which is no command in the tables.
int commandOf(const QAction* a) { return a->data().toInt(); }

// Radio commands always ask for "on", toggles for the opposite of their mark; append makes both
// kinds checkable. A new checkable command must be added to one of these two tests, or it gets no
// mark and GetCommandValue answers false for it.
bool isRadio(int c) {
  return (c >= 32806 && c <= 32808) || c == 32810 || c == 32811 || c == 32817 || c == 32818 ||
         (c >= 32834 && c <= 32837);
}
bool isToggle(int c) { return c == 32809 || (c >= 32819 && c <= 32823); }

// The index is also the place in menus_, which runs parallel to kMenuRegistry.
int menuIndex(int command) {
  for (size_t i = 0; i < kMenuRegistry.size(); ++i)
    if (kMenuRegistry[i].command == command) return static_cast<int>(i);
  return -1;
}

}  // namespace

COVMenuManager::COVMenuManager() = default;

COVMenuManager::~COVMenuManager() {
  // The menus are created without a parent, so the manager has to delete them; their actions are
  // children of the menus and go with them.
  for (QMenu*& m : menus_) {
    delete m;
    m = nullptr;
  }
}

QMenu* COVMenuManager::Menu(int command) const {
  const int i = menuIndex(command);
  return i < 0 ? nullptr : menus_[static_cast<size_t>(i)];
}

// Searches only the menu's own items, not its submenus. Null when the menu or the item does not
// exist.
QAction* COVMenuManager::FindItem(int menuCommand, int command) const {
  QMenu* m = Menu(menuCommand);
  if (!m) return nullptr;
  for (QAction* a : m->actions())
    if (!a->isSeparator() && commandOf(a) == command) return a;
  return nullptr;
}

bool COVMenuManager::Init(COV_UIOptions* options) {
  if (!options) return false;
  options_ = options;
  // All menus must exist before the first is filled, because append looks up the submenu of a
  // popup item and fails without it. A second Init keeps the QMenu objects and only refills them.
  for (size_t i = 0; i < menus_.size(); ++i)
    if (!menus_[i]) {
      menus_[i] = new QMenu;
      menus_[i]->menuAction()->setData(kMenuRegistry[i].command);
    }
  return FillAll();
}

bool COVMenuManager::FillAll() {
  // Stops at the first menu that cannot be filled, leaving the later ones as they were.
  for (int c : {32816, 32843, 32825, 32779, 32780, 32781, 32782, 32783, 32784, 32785, 32786, 32844, 32845})
    if (!FillMenu(c)) return false;
  return true;
}

// Adds one table entry to the end of the menu. Null is returned only for a popup entry whose
// submenu does not exist; fill and FillOverflowMenu then give up.
QAction* COVMenuManager::append(QMenu* menu, const OV_MenuItem& item) {
  if (item.flags & OV_MF_SEPARATOR) return menu->addSeparator();
  auto* a = new QAction(menu);
  a->setText(ovoText(options_->GetLanguage(), item.textId));
  a->setData(static_cast<int>(item.command));
  if (item.flags & OV_MF_POPUP) {
    QMenu* sub = Menu(item.command);
    if (!sub) {
      // The action already belongs to the menu as a child but is not yet shown in it, so it is
      // deleted here instead of lingering until the menu dies.
      delete a;
      return nullptr;
    }
    a->setMenu(sub);
  } else if (isRadio(item.command) || isToggle(item.command)) {
    a->setCheckable(true);
    a->setChecked((item.flags & OV_MF_CHECKED) != 0);
  }
  if ((item.flags & OV_MF_OWNERDRAW) && item.image >= 0 && item.imageList != 0) {
    const OV_ImageList& images = item.imageList == 2 ? options_->ToolImages() : options_->MenuImages();
    // An index past the end of the list leaves the item without a picture rather than failing. {O,
    // 32798, 1057, 1, 1, 32779}, for example, takes picture 1 of the menu images.
    if (item.image < images.count()) {
      a->setIcon(QIcon(images.images[static_cast<size_t>(item.image)]));
      a->setIconVisibleInMenu(true);
    }
  }
  // Popup items only open their submenu and send no command.
  if (!(item.flags & OV_MF_POPUP)) {
    const int command = item.command;
    QObject::connect(a, &QAction::triggered, a, [this, a, command](bool checked) {
      // The mark stays as shown until the command asks for the state it sets.
      if (a->isCheckable()) a->setChecked(!checked);
      if (QWidget* owner = options_ ? options_->GetOwnerWindow() : nullptr)
        SendMessageW(owner, WM_COMMAND, static_cast<WPARAM>(command), 0);
    });
  }
  menu->addAction(a);
  return a;
}

// Replaces the whole content of the menu. The old items go first, so a failure leaves the menu
// empty or partly filled. Null items are allowed with count 0, which just clears it.
bool COVMenuManager::fill(QMenu* menu, const OV_MenuItem* items, size_t count) {
  if (!menu) return false;
  const QList<QAction*> old = menu->actions();
  for (auto it = old.rbegin(); it != old.rend(); ++it) {
    menu->removeAction(*it);
    // Only actions created for this menu are deleted; one with another parent is merely removed.
    if ((*it)->parent() == menu) delete *it;
  }
  if (!options_ || !options_->GetLanguage()) return false;
  for (size_t i = 0; i < count; ++i)
    if (!append(menu, items[i])) return false;
  return true;
}

// Refills one menu from its table, which makes new actions: marks and enabled states set earlier
// are lost and have to be applied again. Fails for a command that has no table, and without
// options or language.
bool COVMenuManager::FillMenu(int command) {
  if (!options_ || !options_->GetLanguage()) return false;
  QMenu* m = Menu(command);
  if (!m) return false;
  bool ok = false;
  switch (command) {
    case 32816: ok = fill(m, kLabelView, std::size(kLabelView)); break;
    case 32843: ok = fill(m, kCursorKind, std::size(kCursorKind)); break;
    case 32825: ok = fill(m, kRotation, std::size(kRotation)); break;
    case 32779: ok = fill(m, kXAxis, std::size(kXAxis)); break;
    case 32780: ok = fill(m, kYAxis, std::size(kYAxis)); break;
    case 32781: ok = fill(m, kCursor, std::size(kCursor)); break;
    case 32782: ok = fill(m, kLabels, std::size(kLabels)); break;
    case 32783: ok = fill(m, kView, std::size(kView)); break;
    case 32784: ok = fill(m, kPrint, std::size(kPrint)); break;
    case 32785: ok = fill(m, kSave, std::size(kSave)); break;
    // The overflow menu has no fixed table; it stays empty until FillOverflowMenu knows the first
    // hidden button.
    case 32786: ok = fill(m, nullptr, 0); break;
    case 32844: ok = fill(m, kYType, std::size(kYType)); break;
    case 32845: ok = fill(m, kPane, std::size(kPane)); break;
    default: return false;
  }
  if (!ok) return false;
  // The radio groups start from their first choice.
  switch (command) {
    case 32781: radio(32781, 32810, 32811, 32810); break;
    case 32816: radio(32816, 32817, 32818, 32817); break;
    case 32843: radio(32843, 32834, 32835, 32834); break;
    case 32825: radio(32825, 32836, 32837, 32836); break;
    default: break;
  }
  return true;
}

// Fills the overflow menu with the tool bar entries from buttonCommand to the end. For 32783, at
// index 6, these are 32783, 32784 and 32785, each if permitted. With 0 or an unknown command the
// menu stays empty and the call still succeeds.
bool COVMenuManager::FillOverflowMenu(int buttonCommand) {
  QMenu* m = Menu(32786);
  // Besides clearing, fill returns false without options, so options_ can be used below.
  if (!m || !fill(m, nullptr, 0)) return false;
  if (buttonCommand == 0) return true;
  size_t start = std::size(kToolBar);
  for (size_t i = 0; i < std::size(kToolBar); ++i)
    if (!(kToolBar[i].flags & OV_MF_SEPARATOR) && kToolBar[i].command == buttonCommand) start = i;
  for (size_t i = start; i < std::size(kToolBar); ++i) {
    const OV_MenuItem& item = kToolBar[i];
    if (!options_->IsCommandAllowed(static_cast<UINT>(item.owner))) continue;
    if (!append(m, item)) return false;
  }
  return true;
}

// Marks one item of the command range first to last and clears the others in it. No QActionGroup
// is involved, so the group is exclusive only because this sets every member. A value outside the
// range clears them all.
void COVMenuManager::radio(int menu, int first, int last, int checked) {
  QMenu* m = Menu(menu);
  if (!m) return;
  for (QAction* a : m->actions()) {
    const int c = commandOf(a);
    // Popup items are skipped too, so a submenu entry never gets a mark.
    if (a->isSeparator() || a->menu() || c < first || c > last) continue;
    a->setCheckable(true);
    a->setChecked(c == checked);
  }
}

void COVMenuManager::check(int menu, int command, bool on) {
  if (QAction* a = FindItem(menu, command)) {
    a->setCheckable(true);
    a->setChecked(on);
  }
}

// Unlike check, which stops at the first match, this treats every item with the command.
void COVMenuManager::enable(int menu, int command, bool on) {
  QMenu* m = Menu(menu);
  if (!m) return;
  for (QAction* a : m->actions())
    if (!a->isSeparator() && commandOf(a) == command) a->setEnabled(on);
}

void COVMenuManager::updateCursor() {
  // Until a cursor flag has been set, the marks from the table stay.
  if (!cursorFlag_) return;
  const COV_UserAttr& u = options_->UserAttr();
  check(32781, 32809, *cursorFlag_ != 0);
  radio(32781, 32810, 32811, u.flags[1] ? 32810 : 32811);
  // The table gives this item text 1162; from the first update on it reads 1163.
  if (QAction* a = FindItem(32843, 32835)) a->setText(ovoText(options_->GetLanguage(), 1163));
  radio(32843, 32834, 32835, u.flags[2] == 1 ? 32835 : 32834);
}

void COVMenuManager::updateLabels() {
  // Any non-zero orientation selects 32817, zero selects 32818.
  const qx::chart::LabelOptions& l = options_->UserAttr().labelView;
  radio(32816, 32817, 32818, l.orientation != 0 ? 32817 : 32818);
  check(32816, 32819, l.showValue != 0);
  check(32816, 32820, l.showArgument != 0);
}

// Updates the view menu and, when given, a second menu holding the same commands, so that both
// show the same marks.
void COVMenuManager::updateView(QMenu* main) {
  WaveFlags& f = options_->WaveAttr().Flags();
  // Works on the options' own flags through f, not on a copy, and must come before the marks are
  // derived from them.
  NormalizeOrbitFlags(&f.showMarks, &f.connectMarks, &f.showOrbitPath);
  auto apply = [&](QMenu* m) {
    if (!m) return;
    for (QAction* a : m->actions()) {
      switch (commandOf(a)) {
        case 32821:
          a->setChecked(f.showMarks != 0);
          a->setEnabled(f.connectMarks == 0);
          break;
        case 32822: a->setChecked(f.connectMarks != 0); break;
        // The mark is inverted: it is set when the orbit path is not shown. With showMarks 1,
        // connectMarks 0 and showOrbitPath 1 the item is enabled and unmarked. With neither marks
        // nor connections it is disabled.
        case 32823:
          a->setChecked(f.showOrbitPath == 0);
          a->setEnabled(f.showMarks != 0 || f.connectMarks != 0);
          break;
        default: break;
      }
    }
  };
  apply(Menu(32783));
  if (main && main != Menu(32783)) apply(main);
  updateRotation();
}

void COVMenuManager::updateRotation() { radio(32825, 32836, 32837, options_->FrequencyInHz() ? 32836 : 32837); }

void COVMenuManager::updateYType() {
  const int unit = options_->OrbitUnit();
  // Units and commands run in opposite order: unit 0 marks 32808, 1 marks 32807 and 2 marks 32806.
  // Any other unit leaves the marks alone.
  if (unit >= 0 && unit <= 2) radio(32844, 32806, 32808, unit == 0 ? 32808 : unit == 1 ? 32807 : 32806);
  const bool vibration = options_->DataUnit() == 0;
  // The three choices can be picked only while the data unit is 0.
  for (int c = 32806; c <= 32808; ++c) enable(32844, c, vibration);
}

// Brings the marks of a menu, and of the submenus it opens, in line with the options. Commands
// without a case have no marks to update.
void COVMenuManager::UpdateMenu(int command, QMenu* main) {
  if (!options_) return;
  switch (command) {
    case 32781: updateCursor(); break;
    case 32782: updateLabels(); break;
    case 32783: updateView(main); break;
    case 32825: updateRotation(); break;
    case 32844: updateYType(); break;
    case 32845:
      updateCursor();
      updateLabels();
      // The pane menu has the view commands among its own items, so it is passed as the second
      // menu.
      updateView(Menu(32845));
      updateRotation();
      break;
    case 32786:
      updateCursor();
      // The overflow menu itself holds no view commands; only the submenu it opens needs the
      // update.
      updateView(nullptr);
      updateLabels();
      break;
    default: break;
  }
}

// Greys the property commands the user may not use. Refilling a menu creates enabled actions, so
// this has to run again after each refill.
bool COVMenuManager::UpdatePermissions() {
  // Without the first menu Init has not run, and there is nothing to set.
  if (!options_ || !menus_[0]) return false;
  const ULONG actions = options_->AllowedActions();
  const bool data = (actions & OV_AK_DATA_VIEW_PROP) != 0, view = (actions & OV_AK_VIEW_PROP) != 0;
  // 32824 appears in both the view and the pane menu; 32826 and 32827 only in the view menu.
  enable(32783, 32824, data);
  enable(32845, 32824, data);
  enable(32783, 32826, view);
  enable(32783, 32827, view);
  return true;
}

// The state a chosen command should set: true for a radio item, the opposite of the shown mark for
// a toggle. If 32819 is marked, the answer is false. The mark is read from the menu whose range
// holds the command, not from the one clicked, so that menu's marks have to be current.
bool COVMenuManager::GetCommandValue(int command) const {
  for (size_t i = 0; i < kMenuRegistry.size(); ++i) {
    const OV_MenuRange& r = kMenuRegistry[i];
    if (command < r.first || command > r.last) continue;
    if (isRadio(command)) return true;
    if (isToggle(command)) {
      const QAction* a = FindItem(r.command, command);
      return a ? !a->isChecked() : false;
    }
    return false;
  }
  return false;
}

void COVMenuManager::ShowMenu(int command, QPoint screenPoint, bool leftAligned, QWidget* owner) {
  QMenu* m = Menu(command);
  if (!owner || !m) return;
  UpdateMenu(command, nullptr);
  qx::chart::ShowPopupMenu(m, screenPoint, leftAligned);
}

// The content depends on which buttons are hidden at the moment, so the menu is filled anew each
// time before ShowMenu sets its marks.
void COVMenuManager::ShowOverflowMenu(int buttonCommand, QPoint screenPoint, QWidget* owner) {
  if (!owner || !options_ || !FillOverflowMenu(buttonCommand)) return;
  ShowMenu(32786, screenPoint, false, owner);
}

// ---- The tool bar ----

namespace {

struct ButtonDef {
  int command;
  int image;
  int dropDown;  // 0 none, 1 the arrow part, 2 whole
};
// SetTexts takes the text ids from the position in this table, and Create puts the separator
// before the fourth entry, so reordering it affects both.
constexpr ButtonDef kButtons[] = {{32778, 0, 0}, {32779, 1, 1}, {32780, 2, 1}, {32781, 3, 2},
                                  {32782, 4, 2}, {32783, 5, 2}, {32784, 6, 1}, {32785, 7, 2}};

QIcon buttonIcon(const COV_UIOptions* options, int image) {
  const OV_ImageList& normal = options->ToolImages();
  const OV_ImageList& hot = options->ToolHotImages();
  QIcon icon;
  if (image >= 0 && image < normal.count()) icon.addPixmap(normal.images[static_cast<size_t>(image)]);
  // The hot picture is used in the Active mode, when the pointer is over the button. A picture
  // missing from either list is left out.
  if (image >= 0 && image < hot.count()) icon.addPixmap(hot.images[static_cast<size_t>(image)], QIcon::Active);
  return icon;
}

}  // namespace

COVToolBar::~COVToolBar() { Destroy(); }

void COVToolBar::Destroy() {
  // The overflow button, the actions and the tool buttons belong to the bar and go with it, so the
  // pointers to them are cleared right after.
  delete bar_.data();
  bar_ = nullptr;
  overflow_ = nullptr;
  actions_.clear();
  buttons_.clear();
  stubMenus_.clear();
}

OV_ToolButton* COVToolBar::Button(int command) const {
  for (OV_ToolButton* b : buttons_)
    if (b->command() == command) return b;
  return nullptr;
}

// Asks the action that addWidget returned, not the button, because a tool bar shows and hides its
// widgets through their actions. actions_ and buttons_ have the same order.
bool COVToolBar::IsButtonVisible(int command) const {
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i]->command() == command) return actions_[i]->isVisible();
  return false;
}

// The tallest button's size hint plus 3; just 3 without buttons.
int COVToolBar::Height() const {
  int h = 0;
  for (OV_ToolButton* b : buttons_) h = std::max(h, b->sizeHint().height());
  return h + 3;
}

// The picture a split button shows for its last choice. 32800 and 32805 have none, so
// SetSplitCommand ignores them.
int COVToolBar::ImageOfCommand(int command) {
  switch (command) {
    case 32797: return 1;
    case 32798: return 8;
    case 32799: return 9;
    case 32801: return 2;
    case 32802: return 10;
    case 32803: return 11;
    case 32804: return 12;
    default: return -1;
  }
}

// Creates the bar on the first call and rebuilds only the buttons on later ones, so parent is
// needed just once. Missing options, language or images are refused before anything changes.
bool COVToolBar::Create(QWidget* parent, COV_UIOptions* options) {
  if (!options || !options->GetLanguage() || options->ToolImages().empty() || options->ToolHotImages().empty() ||
      options->OverflowImages().empty())
    return false;
  options_ = options;
  if (!bar_) {
    if (!parent) return false;
    bar_ = new QToolBar(parent);
    bar_->setMovable(false);
    bar_->setFloatable(false);
    overflow_ = new QToolButton(bar_);
    overflow_->setAutoRaise(true);
    const OV_ImageList& images = options_->OverflowImages();
    QIcon icon(images.images.at(0));
    // The first picture serves for all modes unless the list has at least four.
    if (images.count() > 3) {
      icon.addPixmap(images.images[1], QIcon::Selected);
      icon.addPixmap(images.images[2], QIcon::Active);
      icon.addPixmap(images.images[3], QIcon::Disabled);
    }
    overflow_->setIcon(icon);
    overflow_->setIconSize(QSize(images.size, images.size));
    overflow_->setFixedSize(16, 22);
    overflow_->setAutoRepeat(true);
    overflow_->hide();
    // The sinks are looked up at the click, so they may be set after Create.
    QObject::connect(overflow_, &QToolButton::clicked, bar_, [this] {
      if (sinks_.overflow) sinks_.overflow();
    });
  }
  // Removes the buttons of an earlier call; otherwise a second Create would add a further set.
  qx::chart::ClearCommandToolBar(bar_, buttons_, actions_, stubMenus_);
  const ULONG style = options_->ButtonTextStyle();
  const bool large = options_->LargeImages();
  const int image = options_->ToolImages().size;
  bar_->setIconSize(QSize(image, image));
  for (const ButtonDef& def : kButtons) {
    auto* action = new QAction(bar_);
    action->setData(def.command);
    action->setIcon(buttonIcon(options_, def.image));
    OV_ToolButton* button = qx::chart::MakeCommandToolButton(bar_, action, def.command, def.dropDown, stubMenus_);
    if (style == OV_BTS_NONE) {
      button->setToolButtonStyle(Qt::ToolButtonIconOnly);
      button->setFixedSize(large ? QSize(56, 36) : QSize(36, 22));
    } else {
      button->setToolButtonStyle(style == OV_BTS_BOTTOM ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextBesideIcon);
    }
    const int command = def.command, drop = def.dropDown;
    QObject::connect(button, &QToolButton::triggered, bar_, [this, command, drop](QAction* a) {
      // A button that drops down as a whole (2) opens its menu, as does a null action. The others
      // run their command: 32781 calls dropDown, while 32779 with an action calls command.
      if (!a || drop == 2) {
        if (sinks_.dropDown) sinks_.dropDown(command);
      } else if (sinks_.command) {
        sinks_.command(command);
      }
    });
    actions_.push_back(bar_->addWidget(button));
    buttons_.push_back(button);
  }
  // Puts the separator before 32781, where kToolBar has it too.
  bar_->insertSeparator(actions_[3]);
  // The new buttons carry pictures 1 and 2 again, those of 32797 and 32801, so the remembered
  // choices go back to these.
  xCommand_ = 32797;
  yCommand_ = 32801;
  if (!SetTexts()) return false;
  COV_DOControllerBase* data = options_->DataController();
  // The bar is usable only when both waves have data; without a controller it starts disabled.
  EnableAll(data && data->Pair().WavesWithData() == 2);
  return true;
}

bool COVToolBar::SetTexts() {
  if (!bar_ || !options_ || !options_->GetLanguage()) return false;
  const LANGID language = options_->GetLanguage();
  const bool none = options_->ButtonTextStyle() == OV_BTS_NONE;
  for (int i = 0; i < static_cast<int>(buttons_.size()); ++i) {
    QAction* a = buttons_[static_cast<size_t>(i)]->defaultAction();
    // Text and tip ids run in button order: the button at index 3 (32781) gets text 2071 and tip
    // 2083. In the style without text only the tip is set.
    a->setText(none ? QString() : ovoText(language, static_cast<UINT>(2068 + i)));
    a->setToolTip(ovoText(language, static_cast<UINT>(2080 + i)));
  }
  return true;
}

// Returns how many actions the bar holds, separators included, and 0 without a bar.
int COVToolBar::EnableAll(bool enable) {
  if (!bar_) return 0;
  for (QAction* a : bar_->actions()) a->setEnabled(enable);
  for (OV_ToolButton* b : buttons_) {
    b->setEnabled(enable);
    b->defaultAction()->setEnabled(enable);
  }
  return static_cast<int>(bar_->actions().size());
}

bool COVToolBar::Relayout() {
  if (!bar_ || !options_) return false;
  qx::chart::FitToolBar(
      bar_,
      [this](QAction* a) {
        auto* button = dynamic_cast<OV_ToolButton*>(bar_->widgetForAction(a));
        // Anything that is not a command button, such as the separator, counts as allowed.
        return !button || options_->IsCommandAllowed(static_cast<UINT>(button->command()));
      },
      overflow_, 16, 22);
  return true;
}

// The first button that is permitted but not visible, or 0 when there is none. Forbidden buttons
// are passed over, since they are hidden for another reason than lack of room.
int COVToolBar::FirstHiddenCommand() const {
  if (!options_) return 0;
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (options_->IsCommandAllowed(static_cast<UINT>(buttons_[i]->command())) && !actions_[i]->isVisible())
      return buttons_[i]->command();
  return 0;
}

// Makes a choice from the menu the new face of a split button: 32798 on 32779 shows picture 8. The
// choice is remembered only when it has a picture and the button exists, so face and SplitCommand
// stay in step.
void COVToolBar::SetSplitCommand(int button, int command) {
  if (button != 32779 && button != 32780) return;
  const int image = ImageOfCommand(command);
  OV_ToolButton* b = Button(button);
  if (image < 0 || !b || !options_) return;
  b->defaultAction()->setIcon(buttonIcon(options_, image));
  (button == 32779 ? xCommand_ : yCommand_) = command;
}

// Gives 0 for a button that keeps no choice.
int COVToolBar::SplitCommand(int button) const {
  if (button == 32779) return xCommand_;
  if (button == 32780) return yCommand_;
  return 0;
}

}  // namespace ovo
