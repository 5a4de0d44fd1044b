/*
 * Builds popup menus from constant item tables and a tool bar from a button table, and passes what
 * the user picks to the control window held by a shared options object. Init must run before the
 * menus are used and Create before the bar is; both keep the options pointer, so the options must
 * outlive them. The tables fix only the initial look: update methods later read signal type, unit,
 * cursor, labels and permissions from the options and write them into the actions. The bar can
 * name its first hidden button by command, and the overflow menu is built from such a command
 * onwards.
 */
#include "menus.h"

#include <QAction>
#include <QActionGroup>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QToolBar>

#include <algorithm>
#include <cstdio>

#include "module.h"
#include "qxchart/toolfit.h"
#include "signalarray.h"
#include "signaldata.h"

namespace svo {

namespace {

constexpr uint32_t S = SV_MF_STRING;
constexpr uint32_t C = SV_MF_CHECKED;
constexpr uint32_t P = SV_MF_POPUP;
constexpr uint32_t O = SV_MF_OWNERDRAW;
// The separator flag is tested before the other fields are read, so the zeros and the -1 here have
// no effect.
constexpr SV_MenuItem kSep{SV_MF_SEPARATOR, 0, 0, -1, 0, 0};

// In these tables SV_MF_CHECKED gives only the state right after a build; the update methods
// overwrite it where they cover the command. The group field is filled only in kMain, because only
// BuildOverflowMenu reads it.
constexpr SV_MenuItem kXAxis[] = {
    {O, 32794, 1056, 0, 1, 0}, {O, 32795, 1057, 1, 1, 0}, {O, 32796, 1058, 2, 1, 0}, kSep, {O, 32797, 1059, 3, 1, 0}};
// Repeats the kXAxis entries and adds the radio range 32798 to 32800, which updateXAxis looks up
// in popup 32844 only.
constexpr SV_MenuItem kXAxisSpectra[] = {{O, 32794, 1056, 0, 1, 0}, {O, 32795, 1057, 1, 1, 0},
                                         {O, 32796, 1058, 2, 1, 0}, kSep,
                                         {O, 32797, 1059, 3, 1, 0}, kSep,
                                         {C, 32798, 2066, -1, 0, 0}, {S, 32799, 1165, -1, 0, 0},
                                         {S, 32800, 1216, -1, 0, 0}};
constexpr SV_MenuItem kYAxis[] = {{O, 32801, 1060, 4, 1, 0}, {O, 32802, 1061, 5, 1, 0}, {O, 32803, 1062, 6, 1, 0},
                                  {O, 32804, 1063, 7, 1, 0}, kSep, {O, 32805, 1064, 3, 1, 0}};
// The last three entries form the radio range that updateYAxis marks in popup 32845. They run
// against the unit index: unit 0 is 32808 and unit 2 is 32806.
constexpr SV_MenuItem kYAxisUnits[] = {{O, 32801, 1060, 4, 1, 0}, {O, 32802, 1061, 5, 1, 0},
                                       {O, 32803, 1062, 6, 1, 0}, {O, 32804, 1063, 7, 1, 0},
                                       kSep,
                                       {O, 32805, 1064, 3, 1, 0}, kSep,
                                       {C, 32806, 1031, -1, 0, 0}, {S, 32807, 1030, -1, 0, 0},
                                       {S, 32808, 1029, -1, 0, 0}};
// The text of the second entry is provisional: updateCursor replaces it according to the signal
// type.
constexpr SV_MenuItem kCursorType[] = {{C, 32836, 2057, -1, 0, 0}, {S, 32837, 2058, -1, 0, 0}};
constexpr SV_MenuItem kLabelView[] = {
    {C, 32818, 1093, -1, 0, 0}, {S, 32819, 1094, -1, 0, 0}, kSep, {C, 32820, 1095, -1, 0, 0},
    {C, 32821, 1096, -1, 0, 0}};
constexpr SV_MenuItem kRotation[] = {{C, 32841, 5072, -1, 0, 0}, {S, 32842, 5073, -1, 0, 0}};
constexpr SV_MenuItem kCursor[] = {
    {C, 32809, 1072, -1, 0, 0}, kSep, {C, 32810, 1073, -1, 0, 0}, {S, 32811, 1074, -1, 0, 0}, kSep,
    {P, 32843, 1075, -1, 0, 0}};
constexpr SV_MenuItem kLabels[] = {{S, 32813, 1088, -1, 0, 0}, {S, 32814, 1089, -1, 0, 0}, {S, 32815, 1090, -1, 0, 0},
                                   kSep, {S, 32816, 1091, -1, 0, 0}, kSep, {P, 32817, 1092, -1, 0, 0}};
// The first four entries stand for signal types 0 to 3 in order. The third is a submenu with its
// popup id 32773 as command, so radio treats it as 32824 to keep the range 32822 to 32825
// unbroken.
constexpr SV_MenuItem kView[] = {{S, 32822, 1105, -1, 0, 0},
                                 {C, 32823, 1104, -1, 0, 0},
                                 {P, 32773, 1027, -1, 0, 0},
                                 {S, 32825, 1028, -1, 0, 0},
                                 kSep,
                                 {O, 32826, 1106, 8, 1, 0},
                                 kSep,
                                 {P, 32827, 5071, -1, 0, 0},
                                 kSep,
                                 {O, 32828, 1107, 9, 1, 0},
                                 {O, 32829, 1108, 10, 1, 0}};
constexpr SV_MenuItem kPrint[] = {{S, 32830, 1120, -1, 0, 0}, {S, 32831, 1121, -1, 0, 0}, {S, 32832, 1122, -1, 0, 0}};
constexpr SV_MenuItem kSave[] = {{S, 32833, 1136, -1, 0, 0}, {S, 32834, 1137, -1, 0, 0}, {S, 32835, 1138, -1, 0, 0}};
// Serves two popups: 32846 takes the whole table and 32847 only its beginning, so entries meant
// for 32846 alone must stay at the end.
constexpr SV_MenuItem kPlotArea[] = {{O, 32778, 1032, 7, 2, 0},
                                     kSep,
                                     {S, 32822, 1025, -1, 0, 0},
                                     {C, 32823, 1026, -1, 0, 0},
                                     {P, 32773, 1027, -1, 0, 0},
                                     {S, 32825, 1028, -1, 0, 0},
                                     kSep,
                                     {O | P, 32781, 1035, 10, 2, 0},
                                     {O | P, 32782, 1036, 11, 2, 0},
                                     {O, 32826, 1106, 8, 1, 0},
                                     {O | P, 32784, 1038, 13, 2, 0},
                                     {O | P, 32785, 1039, 14, 2, 0},
                                     kSep,
                                     {P, 32827, 5071, -1, 0, 0},
                                     kSep,
                                     {S, 32838, 1254, -1, 0, 0},
                                     kSep,
                                     {S, 32839, 1255, -1, 0, 0},
                                     {S, 32840, 1256, -1, 0, 0}};
// Cuts kPlotArea right after the 32827 submenu, leaving out the separator that follows and the
// commands 32838 to 32840. Adding or removing an entry before that point means changing this
// count.
constexpr size_t kPlotAreaWavesCount = 14;
// Follows the button order of the tool bar, with separators at indices 4, 8 and 12;
// BuildOverflowMenu computes its start index from exactly this layout. The last field is the
// button command used for the permission test, which can differ from the command sent: the fourth
// entry sends 32825 but is tested as 32774.
constexpr SV_MenuItem kMain[] = {{S, 32771, 1025, -1, 0, 32771},
                                 {C, 32772, 1026, -1, 0, 32772},
                                 {P, 32773, 1027, -1, 0, 32773},
                                 {S, 32825, 1028, -1, 0, 32774},
                                 kSep,
                                 {C, 32775, 1029, -1, 0, 32775},
                                 {S, 32776, 1030, -1, 0, 32776},
                                 {S, 32777, 1031, -1, 0, 32777},
                                 kSep,
                                 {O, 32778, 1032, 7, 2, 32778},
                                 {O | P, 32779, 1033, 8, 2, 32779},
                                 {O | P, 32780, 1034, 9, 2, 32780},
                                 kSep,
                                 {O | P, 32781, 1035, 10, 2, 32781},
                                 {O | P, 32782, 1036, 11, 2, 32782},
                                 {O | P, 32783, 1037, 12, 2, 32783},
                                 {O | P, 32784, 1038, 13, 2, 32784},
                                 {O | P, 32785, 1039, 14, 2, 32785}};

// Commands that carry a check mark (radio or check items).
bool isCheckable(int command) {
  // Submenu entries don't get here from append, so 32773 becomes checkable only later, when radio,
  // or updateOverflow for the overflow menu, sets it.
  return (command >= 32771 && command <= 32777) || (command >= 32798 && command <= 32800) ||
         (command >= 32806 && command <= 32811) || (command >= 32818 && command <= 32825) ||
         command == 32836 || command == 32837 || command == 32841 || command == 32842 ||
         (command >= kFilterCommandBase && command < kFilterCommandBase + 1000);
}

// The position in kPopupIds is also the slot in popups_, so both must keep the same order. An
// unknown id gives -1.
int popupIndex(int popupId) {
  const auto* it = std::find(kPopupIds.begin(), kPopupIds.end(), popupId);
  return it == kPopupIds.end() ? -1 : static_cast<int>(it - kPopupIds.begin());
}

// An action without data, such as a separator, yields 0, which matches no command in the tables.
int commandOf(const QAction* a) { return a->data().toInt(); }

// The command a submenu entry stands for when the view menus check it by the signal type.
constexpr int kEnvelopeTypeCommand = 32824;

}  // namespace

CSVMenuManager::CSVMenuManager() = default;

CSVMenuManager::~CSVMenuManager() {
  // The popups are created without a Qt parent, so nothing else deletes them; their actions are
  // children of the popup and go with it.
  for (QMenu*& m : popups_) {
    delete m;
    m = nullptr;
  }
}

// Returns null both for an unknown id and for a known one before Init has created the menus.
QMenu* CSVMenuManager::Popup(int popupId) const {
  const int i = popupIndex(popupId);
  return i < 0 ? nullptr : popups_[static_cast<size_t>(i)];
}

QAction* CSVMenuManager::FindItem(int popupId, int command) const {
  QMenu* m = Popup(popupId);
  if (!m) return nullptr;
  for (QAction* a : m->actions())
    if (!a->isSeparator() && commandOf(a) == command) return a;
  return nullptr;
}

// Refuses options without a language, menu images or overflow images and then leaves the manager
// unchanged. A second call keeps the existing QMenu objects and only refills them, so pointers to
// the popups stay valid.
bool CSVMenuManager::Init(CSV_UIOptions* options) {
  if (!options || !options->GetLanguage() || options->GetMenuImages().empty() ||
      options->GetOverflowImages().empty())
    return false;
  options_ = options;
  // All popups must exist before the first is filled, because append links a submenu entry to its
  // popup by id and fails when that popup is null.
  for (size_t i = 0; i < popups_.size(); ++i)
    if (!popups_[i]) {
      popups_[i] = new QMenu;
      popups_[i]->menuAction()->setData(kPopupIds[i]);
    }
  return BuildAllPopups();
}

// Stops at the first failure, leaving the later popups as they were.
bool CSVMenuManager::BuildAllPopups() {
  for (int id : kPopupIds)
    if (!BuildPopup(id)) return false;
  return true;
}

// Turns one table row into an action at the end of the popup. Null means that a submenu entry
// names a popup that doesn't exist; the half-made action is deleted and the caller gives up its
// build.
QAction* CSVMenuManager::append(QMenu* popup, const SV_MenuItem& item) {
  if (item.flags & SV_MF_SEPARATOR) return popup->addSeparator();
  auto* a = new QAction(popup);
  a->setText(svoText(options_->GetLanguage(), static_cast<UINT>(item.stringId)));
  // FindItem, radio and enable identify actions by this number alone, so it must be set on submenu
  // entries too.
  a->setData(item.command);
  if (item.flags & SV_MF_POPUP) {
    QMenu* sub = Popup(item.command);
    if (!sub) {
      delete a;
      return nullptr;
    }
    a->setMenu(sub);
  } else if (isCheckable(item.command)) {
    a->setCheckable(true);
    a->setChecked((item.flags & SV_MF_CHECKED) != 0);
  }
  if ((item.flags & SV_MF_OWNERDRAW) && item.image >= 0) {
    // Kind 2 reads the tool bar images, any other kind the menu images. The icon is taken when the
    // action is built, so a change of image size shows only after a rebuild.
    const SV_ImageList& images = item.imageKind == 2 ? options_->GetToolImages() : options_->GetMenuImages();
    a->setIcon(QIcon(images.at(item.image)));
    a->setIconVisibleInMenu(true);
  }
  const int command = item.command;
  const bool submenu = (item.flags & SV_MF_POPUP) != 0;
  // Submenu entries only open their menu and send no command. The action itself is the
  // connection's context, so the connection ends when FillPopup deletes the action, and the
  // control window is looked up at the time of the click.
  if (!submenu)
    QObject::connect(a, &QAction::triggered, a, [this, command] {
      if (options_ && options_->GetControlWindow()) options_->GetControlWindow()->OnCommand(command);
    });
  popup->addAction(a);
  return a;
}

// Empties the popup and then appends the rows. A null table with count 0 just clears it, as
// BuildPopup does for 32786. If a row fails, the rows before it remain in the popup.
bool CSVMenuManager::FillPopup(QMenu* popup, const SV_MenuItem* items, size_t count) {
  if (!popup) return false;
  // actions() returns a copy of the list, so removing entries inside the loop is allowed. Only
  // actions parented to this popup are deleted; others are merely detached.
  for (QAction* a : popup->actions()) {
    popup->removeAction(a);
    if (a->parent() == popup) delete a;
  }
  if (!options_ || !options_->GetLanguage()) return false;
  for (size_t i = 0; i < count; ++i)
    if (!append(popup, items[i])) return false;
  return true;
}

bool CSVMenuManager::BuildPopup(int popupId) {
  if (!options_ || !options_->GetLanguage()) return false;
  QMenu* m = Popup(popupId);
  if (!m) return false;
  switch (popupId) {
    case 32817: return FillPopup(m, kLabelView, std::size(kLabelView));
    case 32843: return FillPopup(m, kCursorType, std::size(kCursorType));
    // The result is dropped on purpose of the contract: BuildFilterMenu answers false for an empty
    // envelope list, and passing that on would make Init fail for options without envelopes.
    case 32773: BuildFilterMenu(); return true;
    case 32827: return FillPopup(m, kRotation, std::size(kRotation));
    case 32779: return FillPopup(m, kXAxis, std::size(kXAxis));
    case 32780: return FillPopup(m, kYAxis, std::size(kYAxis));
    case 32781: return FillPopup(m, kCursor, std::size(kCursor));
    case 32782: return FillPopup(m, kLabels, std::size(kLabels));
    case 32783: return FillPopup(m, kView, std::size(kView));
    case 32784: return FillPopup(m, kPrint, std::size(kPrint));
    case 32785: return FillPopup(m, kSave, std::size(kSave));
    case 32786: return FillPopup(m, nullptr, 0);
    case 32844: return FillPopup(m, kXAxisSpectra, std::size(kXAxisSpectra));
    case 32845: return FillPopup(m, kYAxisUnits, std::size(kYAxisUnits));
    case 32846: return FillPopup(m, kPlotArea, std::size(kPlotArea));
    case 32847: return FillPopup(m, kPlotArea, kPlotAreaWavesCount);
    default: return false;
  }
}

// Makes one entry per envelope, in list order and without separators, so that an entry's position
// equals its envelope index; updateFilters relies on that. Returns false when there are no
// envelopes, although the menu has then been cleared correctly.
bool CSVMenuManager::BuildFilterMenu() {
  QMenu* m = Popup(32773);
  if (!m || !options_) return false;
  for (QAction* a : m->actions()) {
    m->removeAction(a);
    if (a->parent() == m) delete a;
  }
  const QString hz = svoText(options_->GetLanguage(), 2066);
  const qx::chart::ItemList& envelopes = options_->WaveAttr().Envelopes();
  for (size_t i = 0; i < envelopes.size(); ++i) {
    char edges[96];
    // Edges of 500 and 10000 give "500-10000 ", followed by string 2066. The entry at index 3 gets
    // command 32003.
    std::snprintf(edges, sizeof edges, "%.0f-%.0f ", envelopes[i].low, envelopes[i].high);
    SV_MenuItem item{S, kFilterCommandBase + static_cast<int>(i), 0, -1, 0, 0};
    QAction* a = append(m, item);
    // Replaces the text that append looked up, since the row carries no string id of its own.
    if (a) a->setText(QString::fromLatin1(edges) + hz);
  }
  return !envelopes.empty();
}

// Checks one command of an inclusive range and unchecks the rest; entries outside the range keep
// their state. If the wanted command isn't in the range, the whole range ends up unchecked.
void CSVMenuManager::radio(int popupId, int first, int last, int checked) {
  QMenu* m = Popup(popupId);
  if (!m) return;
  for (QAction* a : m->actions()) {
    int c = commandOf(a);
    if (a->menu() && c == kCmdEnvelope) c = kEnvelopeTypeCommand;
    if (a->isSeparator() || c < first || c > last) continue;
    // Needed for the submenu entry, which append leaves uncheckable.
    a->setCheckable(true);
    a->setChecked(c == checked);
  }
}

void CSVMenuManager::enable(int popupId, int command, bool on) {
  QMenu* m = Popup(popupId);
  if (!m) return;
  for (QAction* a : m->actions())
    if (!a->isSeparator() && commandOf(a) == command) a->setEnabled(on);
}

// Compares positions, not commands. A negative index returns early and leaves the existing marks
// alone. Like the other update methods it uses options_ unchecked, so it must be reached through
// UpdatePopup, which tests it.
void CSVMenuManager::updateFilters() {
  QMenu* m = Popup(32773);
  const int32_t selected = options_->GetEnvelopeIndex();
  if (!m || selected < 0) return;
  const QList<QAction*> items = m->actions();
  for (qsizetype i = 0; i < items.size(); ++i) {
    items[i]->setCheckable(true);
    items[i]->setChecked(i == selected);
  }
}

// Works on the popups 32781 and 32843 themselves, so the marks are right wherever these open as
// submenus. Without cursor flags both stay as they are.
void CSVMenuManager::updateCursor() {
  const CursorFlags* flags = options_->menuCursorFlags;
  if (!flags) return;
  if (QAction* show = FindItem(32781, 32809)) show->setChecked(flags->shown != 0);
  radio(32781, 32810, 32811, flags->fixed ? 32810 : 32811);
  const int type = options_->signalType();
  if (QAction* second = FindItem(32843, 32837))
    second->setText(svoText(options_->GetLanguage(), type == 1 || type == 2 ? 2058 : 2059));
  radio(32843, 32836, 32837, flags->extra ? 32837 : 32836);
}

void CSVMenuManager::updateLabels() {
  const qx::chart::LabelOptions* labels = options_->GetLabelOptions();
  radio(32817, 32818, 32819, labels->orientation == 1 ? 32818 : 32819);
  if (QAction* v = FindItem(32817, 32820)) v->setChecked(labels->showValue != 0);
  if (QAction* a = FindItem(32817, 32821)) a->setChecked(labels->showArgument != 0);
}

// The popup id varies because 32783, 32846 and 32847 all hold the entries 32822 to 32825. The
// filter and rotation popups are refreshed as well, since they open from these menus.
void CSVMenuManager::updateView(int popupId) {
  const CSV_DOSignalArray* array = options_->GetSignalArray();
  // The size test keeps an empty array, where both counts would be 0, from passing as all spectra
  // and disabling 32822.
  const bool allSpectra = array && array->size() > 0 && array->CountSpectra() == static_cast<int>(array->size());
  const bool switching = options_->HasAction(AK_SWITCH_WAVE_SPECTRUM);
  enable(popupId, 32822, switching && !allSpectra);
  enable(popupId, 32823, switching);
  // Type 0 checks 32822, type 1 checks 32823, type 2 the envelope submenu and type 3 checks 32825.
  radio(popupId, 32822, 32825, 32822 + options_->signalType());
  updateFilters();
  updateRotation();
}

void CSVMenuManager::updateRotation() { radio(32827, 32841, 32842, options_->IsRunSpeedInHz() ? 32841 : 32842); }

// Only signal types 1 and 2 are handled; for others the popup keeps its last state. The hz flag
// wins over rpm, and 32800 is marked when neither is set.
void CSVMenuManager::updateXAxis() {
  const int type = options_->signalType();
  if (type != 1 && type != 2) return;
  const SpectrumBlock& block = options_->CurrentSpectrumAttr().Block();
  radio(32844, 32798, 32800, block.hz ? 32798 : block.rpm ? 32799 : 32800);
  const CSV_DOSignalArray* array = options_->GetSignalArray();
  // Entry 32800 is enabled only for type 1, and only if AllHaveRunSpeed accepts the array's active
  // run speed.
  const bool runSpeed = type != 2 && array && array->AllHaveRunSpeed(array->activeRunSpeed());
  enable(32844, 32798, true);
  enable(32844, 32799, true);
  enable(32844, 32800, runSpeed);
}

void CSVMenuManager::updateYAxis() {
  const int unit = options_->unitIndex();
  // The entries run opposite to the unit index: unit 0 gives 32808, unit 1 gives 32807 and unit 2
  // gives 32806. Any other index leaves the marks untouched.
  if (unit >= 0 && unit <= 2) radio(32845, 32806, 32808, 32808 - unit);
  const bool vibration = options_->GetNonVibrationUnit() == 0;
  for (int c = 32806; c <= 32808; ++c) enable(32845, c, vibration);
}

// Print and save entries follow their permissions in every menu.
void CSVMenuManager::updatePermissions(QMenu* popup) {
  if (!popup) return;
  for (QAction* a : popup->actions()) {
    const int c = commandOf(a);
    // Covers both the entry that opens the print popup and the commands inside it; the next line
    // does the same for saving.
    if (c == kCmdPrint || (c >= 32830 && c <= 32832)) a->setEnabled(options_->HasAction(AK_PRINT));
    if (c == kCmdSave || (c >= 32833 && c <= 32835)) a->setEnabled(options_->HasAction(AK_SAVE));
  }
}

void CSVMenuManager::updateOverflow() {
  QMenu* m = Popup(32786);
  if (!m) return;
  const int type = options_->signalType();
  const int unit = options_->unitIndex();
  const bool switching = options_->HasAction(AK_SWITCH_WAVE_SPECTRUM);
  const bool units = options_->HasAction(AK_SWITCH_UNIT) && options_->GetNonVibrationUnit() == 0;
  // The index in this array is the signal type, so the order matters. Unlike the view menus, the
  // overflow menu uses the commands of kMain, which is why radio with its consecutive range
  // doesn't fit here.
  static constexpr int kTypeCommands[] = {32771, 32772, 32773, 32825};
  for (QAction* a : m->actions()) {
    if (a->isSeparator()) continue;
    const int c = commandOf(a);
    for (int t = 0; t < 4; ++t)
      if (c == kTypeCommands[t]) {
        a->setCheckable(true);
        a->setChecked(t == type);
        a->setEnabled(switching);
      }
    if (c >= kCmdDisplacement && c <= kCmdAcceleration) {
      // Here the commands run in the same direction as the unit index, the reverse of updateYAxis.
      a->setChecked(c - kCmdDisplacement == unit);
      a->setEnabled(units);
    }
  }
}

// Does nothing before Init. The context signal is read only for popup 32846 and may be null; its
// run speed entries are then disabled.
void CSVMenuManager::UpdatePopup(int popupId, CSV_DOSignal* context) {
  if (!options_ || !Popup(popupId)) return;
  switch (popupId) {
    case 32773: updateFilters(); break;
    case 32781: updateCursor(); break;
    case 32782: updateLabels(); break;
    case 32783: updateView(32783); break;
    // The overflow menu can open the cursor, view and label popups as submenus, so those are
    // brought up to date along with its own entries.
    case 32786:
      updateCursor();
      updateView(32783);
      updateLabels();
      updateOverflow();
      break;
    case 32827: updateRotation(); break;
    case 32844: updateXAxis(); break;
    case 32845: updateYAxis(); break;
    case 32846:
    case 32847: {
      updateView(popupId);
      updateCursor();
      updateLabels();
      if (popupId == 32846) {
        const CSV_DOSignalArray* array = options_->GetSignalArray();
        const bool runSpeeds = context && array && !array->runSpeedTable().empty();
        enable(32846, 32839, runSpeeds);
        // runSpeeds is true only if context and array are both set, so the short circuit guards
        // the two dereferences.
        enable(32846, 32840, runSpeeds && context->FindRunSpeed(array->activeRunSpeed()) != nullptr);
      }
      break;
    }
    default: break;
  }
  // Runs last and for every popup id, including those without a case above. It reaches the popup
  // and its direct submenus, not deeper levels.
  updatePermissions(Popup(popupId));
  for (QAction* a : Popup(popupId)->actions())
    if (a->menu()) updatePermissions(a->menu());
}

// The update comes before showing, so the user sees current marks and states. The owner is only
// tested for null and isn't passed on.
void CSVMenuManager::TrackPopupMenu(int popupId, QPoint screenPoint, bool leftAligned, QWidget* owner,
                                    CSV_DOSignal* context) {
  QMenu* m = Popup(popupId);
  if (!owner || !m) return;
  UpdatePopup(popupId, context);
  qx::chart::ShowPopupMenu(m, screenPoint, leftAligned);
}

// Fills popup 32786 with the rows of kMain from the given button command to the end, skipping
// commands that aren't allowed. The value 0 means that nothing is hidden and leaves the menu
// empty, which still counts as success.
bool CSVMenuManager::BuildOverflowMenu(int firstHidden) {
  QMenu* m = Popup(32786);
  if (!m || !FillPopup(m, nullptr, 0)) return false;
  if (firstHidden == 0) return true;
  int start = firstHidden - kCmdWave;
  // Adds one for each separator that precedes the button in kMain. With kCmdWave at 32771, the
  // button 32779 gives 8 + 2 = 10, which is its row in the table.
  start += (firstHidden > 32774) + (firstHidden > 32777) + (firstHidden > 32780);
  if (start < 0) return true;
  for (size_t i = static_cast<size_t>(start); i < std::size(kMain); ++i) {
    const SV_MenuItem& item = kMain[i];
    if (!(item.flags & SV_MF_SEPARATOR) && !options_->IsCommandAllowed(item.group)) continue;
    if (!append(m, item)) return false;
  }
  return true;
}

void CSVMenuManager::ShowOverflowMenu(int firstHidden, QPoint screenPoint, QWidget* owner) {
  if (!owner || !options_) return;
  BuildOverflowMenu(firstHidden);
  // Must follow the build, which creates new actions that carry only the table's initial marks. A
  // null context is enough, as 32786 doesn't read it.
  UpdatePopup(32786, nullptr);
  qx::chart::ShowPopupMenu(Popup(32786), screenPoint, false);
}

uint8_t CSVMenuManager::GetCommandValue(int command) const {
  switch (command) {
    case 32798: case 32800: case 32806: case 32807: case 32808: case 32810: case 32811: case 32818:
    case 32819: case 32822: case 32823: case 32824: case 32825: case 32836: case 32837: case 32841:
    case 32842:
      return 1;
    case 32809:
    case 32820:
    case 32821:
      // The toggle commands answer the opposite of the check mark found on the first popup that
      // holds them: checked gives 0, unchecked gives 1. If no popup holds the command, the answer
      // is 0.
      for (QMenu* m : popups_) {
        if (!m) continue;
        for (QAction* a : m->actions())
          if (!a->isSeparator() && commandOf(a) == command) return a->isChecked() ? 0 : 1;
      }
      return 0;
    default:
      return 0;
  }
}

// Applies permissions to the popups without showing them. It doesn't look at the signals, so 32822
// may be enabled here and disabled again by updateView for an array of spectra only.
bool CSVMenuManager::EnableByActions() {
  if (!options_) return false;
  for (int popup : {32783, 32846, 32847}) {
    enable(popup, 32826, options_->HasAction(AK_DATA_VIEW_PROP));
    enable(popup, 32822, options_->HasAction(AK_SWITCH_WAVE_SPECTRUM));
    enable(popup, 32823, options_->HasAction(AK_SWITCH_WAVE_SPECTRUM));
  }
  enable(32783, 32828, options_->HasAction(AK_VIEW_PROP));
  enable(32783, 32829, options_->HasAction(AK_VIEW_PROP));
  for (QMenu* m : popups_) updatePermissions(m);
  return true;
}

// ---- The tool bar ----

namespace {

struct ButtonDef {
  int command;
  // Used only together with checkGroup; gives the button that is down right after Create.
  bool checked;
  bool checkGroup;
  int dropDown;  // 0 none, 1 drop-down part, 2 whole
  // Matters only for text styles other than BTS_NONE and BTS_BOTTOM, where false leaves the button
  // with its icon alone.
  bool showText;
};

// The position in this table selects the button's images, its text 1025 + i, its tooltip 1040 + i
// and the places of the separators. Inserting or moving a row shifts all of these, and
// kButtonCount must match the number of rows.
constexpr ButtonDef kButtons[] = {
    {32771, false, true, 0, false}, {32772, true, true, 0, false},  {32773, false, true, 1, false},
    {32774, false, true, 0, false}, {32775, true, true, 0, false},  {32776, false, true, 0, false},
    {32777, false, true, 0, false}, {32778, false, false, 0, true}, {32779, false, false, 1, true},
    {32780, false, false, 1, true}, {32781, false, false, 2, true}, {32782, false, false, 2, true},
    {32783, false, false, 2, true}, {32784, false, false, 1, true}, {32785, false, false, 2, true}};
constexpr int kButtonCount = 15;

// Gives the index into the tool images for an axis command. Indices 8 and 9 are the images the two
// axis buttons start with, by their table position. For -1 the caller keeps the current image.
int subCommandImage(int sub) {
  switch (sub) {
    case 32794: return 8;
    case 32795: return 15;
    case 32796: return 16;
    case 32801: return 9;
    case 32802: return 17;
    case 32803: return 18;
    case 32804: return 19;
    default: return -1;
  }
}

}  // namespace

CSVToolBar::~CSVToolBar() { DestroyToolBar(); }

// bar_ is a QPointer and is null if a Qt parent has already deleted the bar, so the delete is then
// harmless. The overflow button and the action groups are children of the bar, so their pointers
// are only reset.
void CSVToolBar::DestroyToolBar() {
  delete bar_.data();
  bar_ = nullptr;
  overflow_ = nullptr;
  types_ = nullptr;
  units_ = nullptr;
  actions_.clear();
  buttons_.clear();
  stubMenus_.clear();
}

SV_ToolButton* CSVToolBar::Button(int command) const {
  for (SV_ToolButton* b : buttons_)
    if (b->command() == command) return b;
  return nullptr;
}

// Returns the button's default action, which carries icon, text, check mark and enabled state.
// Visibility belongs to the separate widget action in actions_.
QAction* CSVToolBar::Action(int command) const {
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i]->command() == command) return buttons_[i]->defaultAction();
  return nullptr;
}

bool CSVToolBar::IsButtonVisible(int command) const {
  // actions_ and buttons_ run in parallel, so one index addresses both.
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i]->command() == command) return actions_[i]->isVisible();
  return false;
}

void CSVToolBar::applyStyle() {
  const uint32_t style = options_->GetBtnTextStyle();
  const bool large = options_->IsLargeImages();
  const int image = large ? 24 : 16;
  bar_->setIconSize(QSize(image, image));
  for (size_t i = 0; i < buttons_.size(); ++i) {
    SV_ToolButton* b = buttons_[i];
    if (style == BTS_NONE) {
      b->setToolButtonStyle(Qt::ToolButtonIconOnly);
      b->setFixedSize(large ? QSize(56, 36) : QSize(36, 22));
    } else {
      // The icon-only style fixes the size, which sets both minimum and maximum. Both must be
      // lifted here, or a button would keep its small size after a switch to a style with text.
      b->setMinimumSize(0, 0);
      b->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      if (style == BTS_BOTTOM)
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
      else
        b->setToolButtonStyle(kButtons[i].showText ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    }
  }
}

// Also serves as the rebuild: the bar and overflow button are made once and kept, while the
// buttons, their actions and the groups are made anew. New buttons carry the table's check marks
// and default axis images, so signal type, unit and enabled states have to be applied again
// afterwards.
bool CSVToolBar::Create(QWidget* parent, CSV_UIOptions* options) {
  if (!options || !options->GetLanguage() || options->GetToolImages().empty() ||
      options->GetToolHotImages().empty() || options->GetOverflowImages().empty())
    return false;
  options_ = options;
  parent_ = parent;
  if (!bar_) {
    bar_ = new QToolBar(parent);
    bar_->setMovable(false);
    bar_->setFloatable(false);
    overflow_ = new QToolButton(bar_);
    overflow_->setAutoRaise(true);
    const SV_ImageList& images = options_->GetOverflowImages();
    QIcon icon(images.at(0));
    icon.addPixmap(images.at(1), QIcon::Selected);
    icon.addPixmap(images.at(2), QIcon::Active);
    icon.addPixmap(images.at(3), QIcon::Disabled);
    overflow_->setIcon(icon);
    overflow_->setIconSize(QSize(12, 20));
    overflow_->setFixedSize(16, 22);
    overflow_->hide();
    QObject::connect(overflow_, &QToolButton::clicked, bar_, [this] {
      // Command 0 belongs to no button and tells the control window that the overflow button was
      // clicked.
      if (options_->GetControlWindow()) options_->GetControlWindow()->OnDropDown(0);
    });
  }
  // The buttons' own actions, then the buttons with their places on the bar.
  qx::chart::ClearCommandToolBar(bar_, buttons_, actions_, stubMenus_);
  // Set back to the defaults because the new axis buttons start with the matching images.
  xParam_ = 32794;
  yParam_ = 32801;
  const SV_ImageList& normal = options_->GetToolImages();
  const SV_ImageList& hot = options_->GetToolHotImages();
  delete types_;
  delete units_;
  auto* types = types_ = new QActionGroup(bar_);
  auto* units = units_ = new QActionGroup(bar_);
  for (int i = 0; i < kButtonCount; ++i) {
    const ButtonDef& def = kButtons[i];
    auto* action = new QAction(bar_);
    action->setData(def.command);
    QIcon icon(normal.at(i));
    icon.addPixmap(hot.at(i), QIcon::Active);
    action->setIcon(icon);
    // Commands up to kCmdCepstrum join the type group and the other check buttons the unit group.
    // A QActionGroup is exclusive by default, so each group has its own single pressed button.
    if (def.checkGroup) {
      action->setCheckable(true);
      action->setChecked(def.checked);
      (def.command <= kCmdCepstrum ? types : units)->addAction(action);
    }
    SV_ToolButton* button = qx::chart::MakeCommandToolButton(bar_, action, def.command, def.dropDown, stubMenus_);
    const int command = def.command;
    QObject::connect(button, &QToolButton::triggered, bar_, [this, command, def](QAction* a) {
      CSV_ControlWindow* control = options_->GetControlWindow();
      if (!control) return;
      // A whole drop-down button reports a drop-down for any trigger; the others do so only when
      // no action is passed and otherwise send their command.
      if (!a || def.dropDown == 2)
        control->OnDropDown(command);
      else
        control->OnCommand(command);
    });
    actions_.push_back(bar_->addWidget(button));
    buttons_.push_back(button);
  }
  // The separators before the buttons at positions 4, 8 and 12 (counting the separators).
  bar_->insertSeparator(actions_[4]);
  // The indices count buttons only, as inserting separators doesn't change actions_. The
  // separators stand before 32775, 32778 and 32781, the same breaks as in kMain.
  bar_->insertSeparator(actions_[7]);
  bar_->insertSeparator(actions_[10]);
  applyStyle();
  SetButtonImage(32779, xParam_);
  SetButtonImage(32780, yParam_);
  return SetButtonTexts();
}

bool CSVToolBar::Rebuild() {
  if (!options_) return false;
  return Create(parent_, options_);
}

bool CSVToolBar::SetButtonTexts() {
  if (!bar_ || !options_ || !options_->GetLanguage()) return false;
  const LANGID language = options_->GetLanguage();
  const bool none = options_->GetBtnTextStyle() == BTS_NONE;
  for (int i = 0; i < static_cast<int>(buttons_.size()); ++i) {
    QAction* a = buttons_[static_cast<size_t>(i)]->defaultAction();
    // Without text style the label is emptied, but the tooltip is still set.
    a->setText(none ? QString() : svoText(language, static_cast<UINT>(1025 + i)));
    a->setToolTip(svoText(language, static_cast<UINT>(1040 + i)));
  }
  // Must come after the loop, which has just given the envelope button the plain tooltip 1042.
  UpdateFilterTip();
  return true;
}

bool CSVToolBar::unitsEnabled() const {
  return options_->HasAction(AK_SWITCH_UNIT) && options_->GetNonVibrationUnit() == 0;
}

// The envelope button needs both the permission and at least one envelope. The fit comes at the
// end because it also depends on which commands are allowed.
bool CSVToolBar::EnableByActions() {
  if (!bar_) return false;
  const bool types = options_->HasAction(AK_SWITCH_WAVE_SPECTRUM);
  const bool envelopes = !options_->WaveAttr().Envelopes().empty();
  for (int c = kCmdWave; c <= kCmdCepstrum; ++c)
    if (QAction* a = Action(c)) a->setEnabled(types && (c != kCmdEnvelope || envelopes));
  UpdateUnitButtons();
  FitButtonsToWidth();
  return true;
}

void CSVToolBar::CheckSignalType(int type) {
  for (int c = kCmdWave; c <= kCmdCepstrum; ++c)
    if (QAction* a = Action(c)) a->setChecked(c - kCmdWave == type);
}

void CSVToolBar::CheckUnit(int unit) {
  for (int c = kCmdDisplacement; c <= kCmdAcceleration; ++c)
    if (QAction* a = Action(c)) a->setChecked(c - kCmdDisplacement == unit);
}

void CSVToolBar::UpdateUnitButtons() {
  if (!options_) return;
  const bool on = unitsEnabled();
  for (int c = kCmdDisplacement; c <= kCmdAcceleration; ++c)
    if (QAction* a = Action(c)) a->setEnabled(on);
}

// Appends the selected band to the base tooltip: edges 500 and 10000 add " 500-10000 " and string
// 2066. A negative index leaves the base text; any other must lie within the envelope list.
void CSVToolBar::UpdateFilterTip() {
  QAction* a = Action(kCmdEnvelope);
  if (!a || !options_) return;
  const LANGID language = options_->GetLanguage();
  QString tip = svoText(language, 1042);
  const int32_t index = options_->GetEnvelopeIndex();
  if (index >= 0) {
    const qx::chart::ItemDef& d = options_->WaveAttr().Envelopes()[static_cast<size_t>(index)];
    char edges[96];
    std::snprintf(edges, sizeof edges, " %.0f-%.0f ", d.low, d.high);
    tip += QString::fromLatin1(edges) + svoText(language, 2066);
  }
  a->setToolTip(tip);
}

// Accepts only the two axis buttons. Image and remembered sub-command change together: 32795 on
// button 32779 selects image 15 and is stored in xParam_. A sub-command without an image changes
// neither.
void CSVToolBar::SetButtonImage(int command, int subCommand) {
  if (command != 32779 && command != 32780) return;
  const int image = subCommandImage(subCommand);
  if (image < 0) return;
  QAction* a = Action(command);
  if (!a) return;
  QIcon icon(options_->GetToolImages().at(image));
  icon.addPixmap(options_->GetToolHotImages().at(image), QIcon::Active);
  a->setIcon(icon);
  (command == 32779 ? xParam_ : yParam_) = subCommand;
}

int CSVToolBar::GetButtonParam(int command) const {
  if (command == 32779) return xParam_;
  if (command == 32780) return yParam_;
  return 0;
}

bool CSVToolBar::FitButtonsToWidth() {
  if (!bar_ || !options_) return false;
  return qx::chart::FitToolBar(
      bar_,
      [this](QAction* a) {
        // Separators aren't SV_ToolButtons, so the cast gives null and they count as permitted.
        auto* button = dynamic_cast<SV_ToolButton*>(bar_->widgetForAction(a));
        return !button || options_->IsCommandAllowed(button->command());
      },
      overflow_, 16, 22);
}

// Relies on the visibility left by the last FitButtonsToWidth. Buttons that aren't allowed are
// skipped, since they aren't hidden for lack of width; 0 means that every allowed button is
// visible, which BuildOverflowMenu takes as nothing to show.
int CSVToolBar::FindHiddenButton() const {
  if (!options_) return 0;
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (options_->IsCommandAllowed(buttons_[i]->command()) && !actions_[i]->isVisible())
      return buttons_[i]->command();
  return 0;
}

}  // namespace svo
