/*
 * Fills the view's popup menus from constant tables, sets their check marks and enabled states
 * from the controller, and shows them. Init creates the QMenu objects for all ids before Build
 * fills any, because a popup entry finds its submenu by using its command as a menu id. Filling
 * replaces the actions but keeps the QMenu objects, so submenus can be shared between menus. Show
 * refreshes the states, then pops the menu up; a chosen entry goes as WM_COMMAND to the parent
 * given to the latest successful Show.
 */
#include "menus.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QWidget>

#include <algorithm>
#include <iterator>

#include "Zelt_TVO/Zelt_TVO.h"
#include "module.h"
#include "qx/ui/window.h"
#include "qxchart/toolfit.h"
#include "uicontroller.h"

namespace tvo {

namespace {

// Shorthand for the tables. A row holds flags, command or submenu id, text id, icon index (-1 for
// none), image list (2 for the tool images, otherwise the menu images) and the tool bar command
// whose permission the overflow menu checks.
constexpr uint32_t S = TV_MF_STRING;
constexpr uint32_t C = TV_MF_CHECKED;
constexpr uint32_t P = TV_MF_POPUP;
constexpr uint32_t O = TV_MF_OWNERDRAW;
constexpr TV_MenuItem kSep{TV_MF_SEPARATOR, 0, 0, -1, 0, 0};

// Two either/or pairs followed by two independent switches. The check flags are starting values
// that updateLabels replaces before the menu is shown.
constexpr TV_MenuItem kLabelView[] = {{C, 32819, 1093, -1, 0, 0}, {S, 32820, 1094, -1, 0, 0}, kSep,
                                      {C, 32821, 1095, -1, 0, 0}, {S, 32822, 1096, -1, 0, 0}, kSep,
                                      {C, 32823, 1097, -1, 0, 0}, {C, 32824, 1098, -1, 0, 0}};
constexpr TV_MenuItem kCursorTypeBode[] = {{C, 32812, 1085, -1, 0, 0}, {S, 32813, 1086, -1, 0, 0}};
constexpr TV_MenuItem kCursorTypeNyquist[] = {{C, 32812, 1087, -1, 0, 0}, {S, 32813, 1083, -1, 0, 0}};
constexpr TV_MenuItem kXAxisNyquist[] = {
    {O, 32794, 1056, 0, 2, 0}, {O, 32795, 1057, 1, 2, 0}, {O, 32796, 1058, 2, 2, 0}, kSep, {O, 32797, 1059, 3, 2, 0}};
constexpr TV_MenuItem kXAxisBode[] = {{O, 32794, 1065, 0, 2, 0}, {O, 32795, 1066, 1, 2, 0},
                                      {O, 32796, 1067, 2, 2, 0}, kSep,
                                      {O, 32797, 1059, 3, 2, 0}, kSep,
                                      {C, 32805, 2066, -1, 0, 0}, {S, 32806, 1068, -1, 0, 0}};
constexpr TV_MenuItem kYAxis[] = {{O, 32800, 1060, 4, 2, 0}, {O, 32801, 1061, 5, 2, 0}, {O, 32802, 1062, 6, 2, 0},
                                  {O, 32803, 1063, 7, 2, 0}, kSep,
                                  {O, 32804, 1064, 3, 2, 0}, kSep,
                                  {S, 32797, 1069, -1, 0, 0}, kSep,
                                  {C, 32805, 2066, -1, 0, 0}, {S, 32806, 1068, -1, 0, 0}};
// The Bode form ends after 32804, dropping the separator behind it, 32797 and the unit pair. This
// count and the two further down depend on the order of their tables, so an entry inserted before
// the cut shifts it.
constexpr size_t kYAxisBodeCount = 6;
constexpr TV_MenuItem kYAxisHints[] = {{O, 32800, 1070, 4, 2, 0}, {O, 32801, 1071, 5, 2, 0}, {O, 32802, 1072, 6, 2, 0},
                                       {O, 32803, 1073, 7, 2, 0}, kSep, {O, 32804, 1064, 3, 2, 0}};
constexpr TV_MenuItem kCursor[] = {{C, 32808, 1080, -1, 0, 0}, kSep, {S, 32810, 1081, -1, 0, 0},
                                   {C, 32809, 1082, -1, 0, 0}, kSep, {P, 32839, 1084, -1, 0, 0}};
// Stops after 32809, which leaves out the separator and the cursor type submenu 32839.
constexpr size_t kCursorNyquistCount = 4;
constexpr TV_MenuItem kLabels[] = {{S, 32814, 1088, -1, 0, 0}, {S, 32815, 1089, -1, 0, 0}, {S, 32816, 1090, -1, 0, 0},
                                   kSep, {P, 32818, 1092, -1, 0, 0}};
constexpr TV_MenuItem kView[] = {{C, 32825, 1040, -1, 0, 0}, {S, 32826, 1041, -1, 0, 0}, kSep,
                                 {O, 32827, 1100, 8, 1, 0},  kSep,
                                 {O, 32836, 1101, -1, 0, 0}, {O, 32837, 1102, -1, 0, 0},
                                 kSep,
                                 {O, 32828, 1103, 9, 1, 0},  {O, 32829, 1104, 10, 1, 0}};
constexpr TV_MenuItem kPrint[] = {{S, 32830, 1120, -1, 0, 0}, {S, 32831, 1121, -1, 0, 0}, {S, 32832, 1122, -1, 0, 0}};
constexpr TV_MenuItem kSave[] = {{S, 32833, 1136, -1, 0, 0}, {S, 32834, 1137, -1, 0, 0}, {S, 32835, 1138, -1, 0, 0}};
constexpr TV_MenuItem kPlotArea[] = {{O, 32778, 1044, 4, 2, 0}, kSep,
                                     {C, 32825, 1040, -1, 0, 0}, {S, 32826, 1041, -1, 0, 0},
                                     kSep,
                                     {P, 32781, 1139, -1, 0, 0}, {P, 32782, 1140, -1, 0, 0},
                                     {O, 32827, 1105, 8, 1, 0},  {P, 32784, 1038, -1, 0, 0},
                                     {P, 32785, 1039, -1, 0, 0}, kSep,
                                     {S, 32836, 1101, -1, 0, 0}, {S, 32837, 1102, -1, 0, 0}};
// Stops after 32785, which leaves out the last separator and the commands 32836 and 32837.
constexpr size_t kPlotAreaVariantCount = 10;
constexpr TV_MenuItem kList[] = {{S, 32836, 1101, -1, 0, 0}, {S, 32837, 1102, -1, 0, 0}};
// The overflow menu: one entry per tool bar position (the separators take theirs).
constexpr TV_MenuItem kOverflow[] = {{C, 32773, 1040, -1, 0, 32773},    {S, 32774, 1041, -1, 0, 32774},
                                     kSep,
                                     {C, 32776, 2066, -1, 0, 32776},    {S, 32777, 1141, -1, 0, 32777},
                                     kSep,
                                     {O, 32778, 1044, 4, 2, 32778},     {P, 32779, 1030, -1, 0, 32779},
                                     {P, 32780, 1031, -1, 0, 32780},    kSep,
                                     {P, 32781, 1139, -1, 0, 32781},    {P, 32782, 1140, -1, 0, 32782},
                                     {P, 32783, 1037, -1, 0, 32783},    {P, 32784, 1038, -1, 0, 32784},
                                     {P, 32785, 1039, -1, 0, 32785}};

// The allowed action a tool bar command needs.
ULONG actionOf(int command) {
  switch (command) {
    case 32773: case 32774: return AK_SWITCH_BODE_NYQUIST;
    case 32776: case 32777: return AK_SWITCH_UNIT;
    case 32778: return AK_SCALE_AUTO;
    case 32779: return AK_SCALE_X;
    case 32780: return AK_SCALE_Y;
    case 32781: return AK_CURSOR;
    case 32782: return AK_LABELS;
    case 32783: return AK_VIEW;
    case 32784: return AK_PRINT;
    case 32785: return AK_SAVE;
    // A zero mask passes the allowed test, so a command without an action of its own is not held
    // back.
    default: return 0;
  }
}

// The place of a tool bar command in the overflow table; -1 for none.
int overflowStart(int command) {
  for (size_t i = 0; i < std::size(kOverflow); ++i)
    if (!(kOverflow[i].flags & TV_MF_SEPARATOR) && kOverflow[i].command == command) return static_cast<int>(i);
  return -1;
}

bool isCheckable(int command) {
  // Commands that append makes checkable, whether or not their row carries the check flag. Popup
  // rows never get this far, as append handles them first.
  return command == 32773 || command == 32774 || command == 32776 || command == 32777 || command == 32805 ||
         command == 32806 || (command >= 32808 && command <= 32813) || (command >= 32819 && command <= 32826);
}

int menuIndex(int menuId) {
  // The position in kTvMenuIds is also the index into menus_, so the two must keep the same order
  // and length.
  const auto* it = std::find(kTvMenuIds.begin(), kTvMenuIds.end(), menuId);
  return it == kTvMenuIds.end() ? -1 : static_cast<int>(it - kTvMenuIds.begin());
}

int commandOf(const QAction* a) { return a->data().toInt(); }

void clear(QMenu* menu) {
  // actions() returns a copy of the list, so removing entries inside the loop is fine. Deleting an
  // action does not delete the submenu it opens, which belongs to menus_.
  for (QAction* a : menu->actions()) {
    menu->removeAction(a);
    if (a->parent() == menu) delete a;
  }
}

}  // namespace

CTVMenuManager::CTVMenuManager() = default;

CTVMenuManager::~CTVMenuManager() {
  // Two passes, because menus refer to each other as submenus: all entries go first, so no action
  // still points to a menu that is being deleted.
  for (QMenu*& m : menus_) {
    if (m) clear(m);
  }
  for (QMenu*& m : menus_) {
    delete m;
    m = nullptr;
  }
}

QMenu* CTVMenuManager::Menu(int menuId) const {
  const int i = menuIndex(menuId);
  // Null for an unknown id, and for a known one before Init has created the menus.
  return i < 0 ? nullptr : menus_[static_cast<size_t>(i)];
}

QAction* CTVMenuManager::FindItem(int menuId, int command) const {
  QMenu* m = Menu(menuId);
  if (!m) return nullptr;
  for (QAction* a : m->actions())
    if (!a->isSeparator() && commandOf(a) == command) return a;
  return nullptr;
}

bool CTVMenuManager::Init(CTV_UIController* owner) {
  // Refused before owner_ is set, so a failed check leaves the manager as it was.
  if (!owner || owner->Options().MenuImages().empty() || owner->Options().FixedImages().empty()) return false;
  owner_ = owner;
  // Existing menus are kept on a repeated Init and just filled again by BuildAll.
  for (size_t i = 0; i < menus_.size(); ++i)
    if (!menus_[i]) {
      menus_[i] = new QMenu;
      menus_[i]->menuAction()->setData(kTvMenuIds[i]);
    }
  return BuildAll();
}

bool CTVMenuManager::BuildAll() {
  if (!owner_ || !owner_->Language()) return false;
  for (int id : kTvMenuIds)
    if (!Build(id)) return false;
  return true;
}

QAction* CTVMenuManager::append(QMenu* menu, const TV_MenuItem& item) {
  if (item.flags & TV_MF_SEPARATOR) return menu->addSeparator();
  auto* a = new QAction(menu);
  a->setText(tvoText(owner_->Language(), static_cast<UINT>(item.stringId)));
  a->setData(item.command);
  if (item.flags & TV_MF_POPUP) {
    QMenu* sub = Menu(item.command);
    // A menu cannot be its own submenu. The action is not in the menu yet, so it is deleted here,
    // and the null result makes fill fail.
    if (!sub || sub == menu) {
      delete a;
      return nullptr;
    }
    a->setMenu(sub);
  } else if (isCheckable(item.command)) {
    a->setCheckable(true);
    a->setChecked((item.flags & TV_MF_CHECKED) != 0);
  }
  if ((item.flags & TV_MF_OWNERDRAW) && item.icon >= 0) {
    const TV_ImageList& images = item.iconList == 2 ? owner_->Options().ToolImages() : owner_->Options().MenuImages();
    // An icon index beyond the list leaves the entry with its text alone.
    if (item.icon < images.count()) {
      a->setIcon(QIcon(images.images[static_cast<size_t>(item.icon)]));
      a->setIconVisibleInMenu(true);
    }
  }
  // Popup entries open their submenu and send nothing. The lambda reads parent_ when the entry is
  // chosen, not when it is built, so a shared menu reports to the window it was last shown for.
  if (!(item.flags & TV_MF_POPUP)) {
    const int command = item.command;
    QObject::connect(a, &QAction::triggered, a, [this, command] {
      if (parent_) SendMessageW(parent_, WM_COMMAND, static_cast<WPARAM>(command), 0);
    });
  }
  menu->addAction(a);
  return a;
}

bool CTVMenuManager::fill(int menuId, const TV_MenuItem* items, size_t count) {
  QMenu* m = Menu(menuId);
  if (!m) return false;
  // The old entries go before the language is checked, so a failure leaves the menu empty or
  // partly filled. A count of 0 just empties it, and items may then be null.
  clear(m);
  if (!owner_ || !owner_->Language()) return false;
  for (size_t i = 0; i < count; ++i)
    if (!append(m, items[i])) return false;
  return true;
}

bool CTVMenuManager::Build(int menuId) {
  if (!owner_ || !owner_->Language()) return false;
  // The diagram type picks texts and table lengths here, so a change of type needs a new build.
  // The marks set below are starting values; UpdateStates replaces them from the current options.
  const bool bode = owner_->DiagramType() == DVT_BODE;
  bool ok = false;
  switch (menuId) {
    case 32818: return fill(menuId, kLabelView, std::size(kLabelView));
    case 32839:
      return bode ? fill(menuId, kCursorTypeBode, std::size(kCursorTypeBode))
                  : fill(menuId, kCursorTypeNyquist, std::size(kCursorTypeNyquist));
    case 32779: return fill(menuId, kXAxisNyquist, std::size(kXAxisNyquist));
    case 32780:
      ok = fill(menuId, kYAxis, bode ? kYAxisBodeCount : std::size(kYAxis));
      if (ok && !bode) radio(32780, 32805, 32806, 32806);
      return ok;
    case 32781:
      ok = fill(menuId, kCursor, bode ? std::size(kCursor) : kCursorNyquistCount);
      if (ok) radio(32781, 32809, 32810, 32809);
      return ok;
    case 32782: return fill(menuId, kLabels, std::size(kLabels));
    case 32783:
      ok = fill(menuId, kView, std::size(kView));
      if (ok) radio(32783, 32825, 32826, bode ? 32825 : 32826);
      return ok;
    case 32784: return fill(menuId, kPrint, std::size(kPrint));
    case 32785: return fill(menuId, kSave, std::size(kSave));
    case 32786: return fill(menuId, nullptr, 0);
    case 32840:
      ok = fill(menuId, kXAxisBode, std::size(kXAxisBode));
      if (ok) radio(32840, 32805, 32806, 32806);
      return ok;
    case 32841: return fill(menuId, kYAxisHints, std::size(kYAxisHints));
    case 32842: return fill(menuId, kPlotArea, std::size(kPlotArea));
    case 32843:
      ok = fill(menuId, kPlotArea, kPlotAreaVariantCount);
      // The shorter variant shares its table with 32842 but shows text 1100 here, as the view menu
      // does, in place of 1105.
      if (QAction* a = ok ? FindItem(32843, 32827) : nullptr) a->setText(tvoText(owner_->Language(), 1100));
      return ok;
    case 32844: return fill(menuId, kList, std::size(kList));
    default: return false;
  }
}

bool CTVMenuManager::BuildOverflow(int firstHidden) {
  if (!fill(32786, nullptr, 0)) return false;
  // Entries run from the first hidden tool bar position to the table's end. With 32780 the menu
  // gets 32780, a separator and 32781 to 32785, less those not permitted; separators are added
  // without a permission check. An unknown command gives an empty menu and still succeeds.
  const int start = overflowStart(firstHidden);
  if (start < 0) return true;
  for (size_t i = static_cast<size_t>(start); i < std::size(kOverflow); ++i) {
    const TV_MenuItem& item = kOverflow[i];
    if (!(item.flags & TV_MF_SEPARATOR) && !allowed(actionOf(item.permit))) continue;
    if (!append(Menu(32786), item)) return false;
  }
  return true;
}

bool CTVMenuManager::allowed(ULONG action) const {
  // All bits of the action must be granted, not just one of them.
  return owner_ && (owner_->Options().GetActions() & action) == action;
}

void CTVMenuManager::radio(int menuId, int first, int last, int checked) {
  QMenu* m = Menu(menuId);
  if (!m) return;
  for (QAction* a : m->actions()) {
    const int c = commandOf(a);
    // Checks one command of the range and clears the others; separators and submenu entries are
    // left alone. No QActionGroup ties the entries together, so Qt does not keep them exclusive on
    // a click; the marks are right again once UpdateStates has run.
    if (a->isSeparator() || a->menu() || c < first || c > last) continue;
    a->setCheckable(true);
    a->setChecked(c == checked);
  }
}

void CTVMenuManager::check(int menuId, int command, bool on) {
  if (QAction* a = FindItem(menuId, command)) {
    a->setCheckable(true);
    a->setChecked(on);
  }
}

void CTVMenuManager::EnableItem(int menuId, int command, bool enabled) {
  QMenu* m = Menu(menuId);
  if (!m) return;
  // Sets all entries with the command, where FindItem stops at the first.
  for (QAction* a : m->actions())
    if (!a->isSeparator() && commandOf(a) == command) a->setEnabled(enabled);
}

bool CTVMenuManager::ApplyAllowedActions() {
  if (!owner_) return false;
  // Building creates new actions, which start enabled, so this has to be applied again after a
  // build.
  EnableItem(32783, 32827, allowed(AK_DATA_VIEW_PROP));
  EnableItem(32783, 32828, allowed(AK_VIEW_PROP));
  EnableItem(32783, 32829, allowed(AK_VIEW_PROP));
  for (int id : {32842, 32843}) EnableItem(id, 32827, allowed(AK_DATA_VIEW_PROP));
  for (int id : {32783, 32842, 32843}) {
    EnableItem(id, 32825, allowed(AK_SWITCH_BODE_NYQUIST));
    EnableItem(id, 32826, allowed(AK_SWITCH_BODE_NYQUIST));
  }
  return true;
}

void CTVMenuManager::updateCursor() {
  const bool bode = owner_->DiagramType() == DVT_BODE;
  const CTV_UserAttr& user = owner_->Options().User();
  // Bode and Nyquist keep separate cursor settings. A nonzero fixed marks 32809 and a nonzero type
  // marks 32813. The caller has already checked owner_.
  const TV_CursorState& cursor = bode ? user.bodeCursor : user.nyquistCursor;
  check(32781, 32808, cursor.shown != 0);
  radio(32781, 32809, 32810, cursor.fixed ? 32809 : 32810);
  if (QAction* second = FindItem(32839, 32813)) second->setText(tvoText(owner_->Language(), bode ? 1086 : 1083));
  radio(32839, 32812, 32813, cursor.type ? 32813 : 32812);
}

void CTVMenuManager::updateLabels() {
  const CTV_UserAttr& user = owner_->Options().User();
  const TV_LabelOptions& labels = owner_->DiagramType() == DVT_BODE ? user.bodeLabels : user.nyquistLabels;
  // The pairs run in opposite directions: orientation 1 marks the first entry, 32821, while kind 1
  // marks the second, 32820. Any other value marks the partner.
  radio(32818, 32821, 32822, labels.options.orientation == 1 ? 32821 : 32822);
  radio(32818, 32819, 32820, labels.kind == 1 ? 32820 : 32819);
  check(32818, 32823, labels.options.showValue != 0);
  check(32818, 32824, labels.options.showArgument != 0);
}

void CTVMenuManager::updateView(int menuId, bool plotArea) {
  const bool bode = owner_->DiagramType() == DVT_BODE;
  const bool dynamic = owner_->WorkMode() != kWorkModeStatic;
  // In static mode the plot area menus mark 32826 even when the diagram type is Bode, while the
  // view menu follows the type alone.
  const bool bodeShown = plotArea ? bode && dynamic : bode;
  radio(menuId, 32825, 32826, bodeShown ? 32825 : 32826);
  EnableItem(menuId, 32825, dynamic && (owner_->ViewTypes() & DVT_BODE) != 0);
  EnableItem(menuId, 32826, (owner_->ViewTypes() & DVT_NYQUIST) != 0);
}

void CTVMenuManager::UpdateStates(int menuId) {
  if (!owner_ || !Menu(menuId)) return;
  const bool bode = owner_->DiagramType() == DVT_BODE;
  // Unit index 1 marks 32806, any other index 32805.
  const int unitItem = owner_->FreqUnitIndex() == 1 ? 32806 : 32805;
  switch (menuId) {
    case 32780:
      // The Bode form of this menu is cut before the unit pair, so there is nothing to mark.
      if (!bode) radio(32780, 32805, 32806, unitItem);
      break;
    case 32840:
      if (bode) radio(32840, 32805, 32806, unitItem);
      break;
    case 32781: updateCursor(); break;
    case 32782: updateLabels(); break;
    case 32783: updateView(32783, false); break;
    case 32842:
    case 32843:
      // These menus open 32781 and 32782 as submenus, which are not passed through Show
      // themselves, so their states are refreshed along with the parent's.
      updateView(menuId, true);
      updateCursor();
      updateLabels();
      break;
    case 32786:
      updateCursor();
      updateLabels();
      updateView(32783, false);
      break;
    default: break;
  }
}

int CTVMenuManager::Show(int menuId, QPoint screenPoint, bool leftAligned, QWidget* parent) {
  QMenu* m = Menu(menuId);
  if (!parent || !m || !owner_) return 0;
  // A second call in a row for the same menu is taken as closing it: it shows nothing, returns 0
  // and forgets the id, so a third call shows the menu again.
  if (lastShown_ == menuId) {
    lastShown_ = -1;
    return 0;
  }
  UpdateStates(menuId);
  lastShown_ = menuId;
  // Must be set before the menu appears, since a chosen entry sends its command there.
  parent_ = parent;
  qx::chart::ShowPopupMenu(m, screenPoint, leftAligned);
  return 1;
}

int CTVMenuManager::ShowContext(int menuId, QPoint screenPoint, bool leftAligned, QWidget* parent) {
  // Forgetting the last menu keeps a repeated request from being swallowed by the toggle in Show.
  lastShown_ = -1;
  return Show(menuId, screenPoint, leftAligned, parent);
}

int CTVMenuManager::ShowOverflow(int firstHidden, QPoint screenPoint, bool leftAligned, QWidget* parent) {
  if (!parent || !owner_ || !BuildOverflow(firstHidden)) return 0;
  lastShown_ = -1;
  return Show(32786, screenPoint, leftAligned, parent);
}

int CTVMenuManager::GetCommandState(int command) {
  // Asking for a command's state also resets the toggle, so the next Show of the same menu opens
  // it.
  lastShown_ = -1;
  const QAction* item = nullptr;
  for (QMenu* m : menus_) {
    if (!m) continue;
    for (QAction* a : m->actions())
      if (!a->isSeparator() && !a->menu() && commandOf(a) == command) {
        item = a;
        break;
      }
    if (item) break;
  }
  if (!item) return 0;
  // These three are independent switches and give the opposite of their mark: 0 when checked, 1
  // when not.
  if (command == 32808 || command == 32823 || command == 32824) return item->isChecked() ? 0 : 1;
  // Of the rest, the either/or choices give 1 and plain commands 0: 32809 passes both tests and
  // gives 1, 32801 falls in the excluded range and 32827 lies above the limit, so both give 0.
  if (command < 32798 || command > 32826) return 0;
  if ((command >= 32800 && command <= 32804) || command == 32807 || command == 32811 ||
      (command >= 32814 && command <= 32818))
    return 0;
  return 1;
}

}  // namespace tvo
