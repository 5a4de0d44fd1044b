// The menus and the tool bar: the popups with their texts, submenus and checks, the updates before
// a popup is shown, the permissions, the overflow menu, and the tool bar's buttons, styles and
// fitting, offscreen.
#include "menus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QTest>
#include <QToolBar>

#include "qxchart/toolfit.h"
#include "svoui.h"

namespace svo {
namespace {

using svotest::HostTree;

QStringList texts(QMenu* m) {
  QStringList out;
  // Separators become "-", so one list comparison checks the items, their order and their
  // grouping.
  for (QAction* a : m->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return out;
}

// Gives the first checked item, in menu order, whose command lies in first..last inclusive, or
// null when none is checked. The tests use it on groups where one item is expected to be checked.
QAction* checkedIn(QMenu* m, int first, int last) {
  for (QAction* a : m->actions()) {
    const int c = a->data().toInt();
    if (!a->isSeparator() && c >= first && c <= last && a->isChecked()) return a;
  }
  return nullptr;
}

// Gives each test a menu manager initialised from the options of the base fixture. The tests
// change those options or the loaded signals, call an update, then look at the items.
class Menus : public svotest::SignalUi {
 protected:
  void SetUp() override {
    // The base goes first because options_, which Init reads, comes from it. A failed assertion
    // here keeps the test body from running.
    SignalUi::SetUp();
    ASSERT_TRUE(menus_.Init(options_.get()));
  }
  CSVMenuManager menus_;
};

TEST_F(Menus, PopupsTextsSubmenusAndInitialChecks) {
  CSVMenuManager none;
  // No language was set on these options, and Init refuses them just as it refuses a null pointer.
  CSV_UIOptions noLanguage;
  EXPECT_FALSE(none.Init(&noLanguage));
  EXPECT_FALSE(none.Init(nullptr));

  for (int id : kPopupIds) EXPECT_NE(menus_.Popup(id), nullptr) << id;
  // An id that belongs to no popup gives null, not an empty menu.
  EXPECT_EQ(menus_.Popup(32800), nullptr);
  EXPECT_EQ(texts(menus_.Popup(32779)),
            (QStringList{"Full size", "Expand", "Compress", "-", "Precisely..."}));
  EXPECT_EQ(texts(menus_.Popup(32844)), (QStringList{"Full size", "Expand", "Compress", "-", "Precisely...", "-", "Hz",
                                                     "RPM", "Run speed"}));
  // Compared from entry 6 on, which is the part with the units; the entries before it are not
  // looked at here.
  EXPECT_EQ(texts(menus_.Popup(32845)).mid(6), (QStringList{"-", "Acceleration", "Velocity", "Displacement"}));
  EXPECT_EQ(texts(menus_.Popup(32843)), (QStringList{"Normal", "Harmonic"}));
  EXPECT_EQ(texts(menus_.Popup(32783)),
            (QStringList{"Wave", "Spectrum", "Envelope spectrum", "Cepstrum", "-", "Data view options...", "-",
                         "Rotation frequency", "-", "Screen view options...", "Printer view options..."}));
  EXPECT_EQ(menus_.Popup(32846)->actions().size(), 19);
  // The second context popup repeats the first 14 of the 19 entries of 32846, in the same order.
  EXPECT_EQ(texts(menus_.Popup(32847)), texts(menus_.Popup(32846)).mid(0, 14));
  EXPECT_TRUE(menus_.Popup(32773)->actions().isEmpty());  // no envelope filters yet
  // The overflow popup exists from the start but stays empty until BuildOverflowMenu fills it.
  EXPECT_TRUE(menus_.Popup(32786)->actions().isEmpty());

  // Submenus are this manager's popups.
  EXPECT_EQ(menus_.FindItem(32783, 32773)->menu(), menus_.Popup(32773));
  EXPECT_EQ(menus_.FindItem(32781, 32843)->menu(), menus_.Popup(32843));
  EXPECT_EQ(menus_.FindItem(32846, 32784)->menu(), menus_.Popup(32784));
  EXPECT_EQ(menus_.FindItem(32847, 32827)->menu(), menus_.Popup(32827));
  // Items with images: menu images and tool bar images.
  EXPECT_FALSE(menus_.FindItem(32779, 32794)->icon().isNull());
  EXPECT_FALSE(menus_.FindItem(32846, 32778)->icon().isNull());
  EXPECT_TRUE(menus_.FindItem(32784, 32830)->icon().isNull());

  // Each row names a popup, the command range of one exclusive group and the command checked right
  // after Init, before any update. For example {32783, 32822, 32825, 32823} expects the second
  // signal type to be checked.
  struct Check {
    int popup, first, last, checked;
  } checks[] = {{32817, 32818, 32819, 32818}, {32843, 32836, 32837, 32836}, {32827, 32841, 32842, 32841},
                {32781, 32810, 32811, 32810}, {32783, 32822, 32825, 32823}, {32844, 32798, 32800, 32798},
                {32845, 32806, 32808, 32806}};
  for (const Check& c : checks) {
    QAction* a = checkedIn(menus_.Popup(c.popup), c.first, c.last);
    // Stops the test before a null item is dereferenced on the next line.
    ASSERT_NE(a, nullptr) << c.popup;
    EXPECT_EQ(a->data().toInt(), c.checked) << c.popup;
  }
}

// Each manager has its own items: a control in Russian and one in English do not share them.
TEST_F(Menus, ItemsArePerManager) {
  CSV_UIOptions russian;
  russian.SetLanguage(1049);
  CSVMenuManager other;
  ASSERT_TRUE(other.Init(&russian));
  EXPECT_EQ(other.FindItem(32783, 32822)->text(), QString::fromUtf8("Волна"));
  EXPECT_EQ(menus_.FindItem(32783, 32822)->text(), "Wave");
  // The submenu link must lead to the popup of the same manager, so each manager is checked
  // against its own popup and the two popups must differ.
  EXPECT_EQ(other.FindItem(32783, 32773)->menu(), other.Popup(32773));
  EXPECT_NE(other.Popup(32773), menus_.Popup(32773));
  // Rebuilding the popups of one manager must leave the submenu links of the other as they were,
  // which the next line checks.
  ASSERT_TRUE(menus_.BuildAllPopups());
  EXPECT_EQ(other.FindItem(32846, 32784)->menu(), other.Popup(32784));
}

// Goes through all four signal types and checks what UpdatePopup derives from the type: the
// checked type, the name of the second cursor and the label orientation.
TEST_F(Menus, UpdateBySignalType) {
  HostTree t;
  // With spectra alone in the tree, the Wave item has to be greyed for every signal type while
  // Spectrum stays enabled.
  t.addSpectrum(1);
  t.addSpectrum(2);
  build(t);
  CursorFlags cursor{1, 0, 1};
  // The options keep a pointer to this local, so it has to live as long as the popups are being
  // updated.
  options_->menuCursorFlags = &cursor;
  // The two label records get different orientations so that the checked item tells which one was
  // read. Types 0 and 3 expect 32818, from the wave record with 1; types 1 and 2 expect 32819,
  // from the spectrum record with 0.
  options_->UserAttr().spectrumLabels.orientation = 0;
  options_->UserAttr().waveLabels.orientation = 1;
  struct Row {
    int type;
    const char* second;  // second cursor type
    int labelChecked;
  } rows[] = {{0, "Locator", 32818}, {1, "Harmonic", 32819}, {2, "Harmonic", 32819}, {3, "Locator", 32818}};
  for (const Row& r : rows) {
    options_->setSignalType(r.type);
    for (int popup : {32783, 32846, 32847}) {
      menus_.UpdatePopup(popup, nullptr);
      EXPECT_FALSE(menus_.FindItem(popup, 32822)->isEnabled()) << popup;  // only spectra loaded
      EXPECT_TRUE(menus_.FindItem(popup, 32823)->isEnabled()) << popup;
      QAction* checked = checkedIn(menus_.Popup(popup), 32822, 32825);
      // Type 2 has no checkable command of its own in 32822..32825: its item is the one that opens
      // the envelope filter submenu, 32773, and that item carries the check.
      if (r.type == 2) {
        EXPECT_TRUE(menus_.FindItem(popup, 32773)->isChecked()) << popup;
      } else {
        ASSERT_NE(checked, nullptr) << popup << " " << r.type;
        // The other types map straight to a command: 0 gives 32822, 1 gives 32823 and 3 gives
        // 32825.
        EXPECT_EQ(checked->data().toInt(), 32822 + r.type);
      }
    }
    EXPECT_EQ(menus_.FindItem(32843, 32837)->text(), r.second);
    EXPECT_TRUE(menus_.FindItem(32843, 32837)->isChecked());  // the special cursor
    EXPECT_TRUE(menus_.FindItem(32781, 32811)->isChecked());   // free
    EXPECT_EQ(checkedIn(menus_.Popup(32817), 32818, 32819)->data().toInt(), r.labelChecked);
  }
  // The initial check is on 32841, so both items are tested to see the check move and not just
  // appear.
  options_->SetRunSpeedInHz(false);
  menus_.UpdatePopup(32827, nullptr);
  EXPECT_TRUE(menus_.FindItem(32827, 32842)->isChecked());
  EXPECT_FALSE(menus_.FindItem(32827, 32841)->isChecked());
}

// The Wave item needs both a loaded wave and the permission to switch; each condition is tested in
// turn.
TEST_F(Menus, WaveEnabledWithAWave) {
  HostTree t;
  t.addSpectrum(1);
  auto second = secondChannel(t);
  t.addWave(2, 101, 8192, 1000.0f, 2.0f, 100.0, second.get());
  build(t);
  menus_.UpdatePopup(32783, nullptr);
  EXPECT_TRUE(menus_.FindItem(32783, 32822)->isEnabled());
  // Switching not allowed: greyed whatever the data.
  options_->SetActions(0xFFF & ~AK_SWITCH_WAVE_SPECTRUM);
  menus_.UpdatePopup(32783, nullptr);
  EXPECT_FALSE(menus_.FindItem(32783, 32822)->isEnabled());
}

TEST_F(Menus, RunSpeedAxisAndContextItems) {
  HostTree t;
  auto a = t.addSpectrum(1);
  auto b = t.addSpectrum(2);
  HostTree::addRunSpeed(a.get(), 100, 25.0f);
  // A single signal at 0 rpm is enough to grey the run-speed axis for the whole set, although the
  // other signal has 25.
  HostTree::addRunSpeed(b.get(), 100, 0.0f);  // 0 rpm
  build(t);
  options_->setSignalType(1);
  menus_.UpdatePopup(32844, nullptr);
  EXPECT_FALSE(menus_.FindItem(32844, 32800)->isEnabled());
  EXPECT_TRUE(menus_.FindItem(32844, 32798)->isEnabled());
  EXPECT_TRUE(menus_.FindItem(32844, 32798)->isChecked());

  // The new tree holds one signal with a nonzero run speed, so the axis becomes available.
  HostTree t2;
  auto c = t2.addSpectrum(3);
  HostTree::addRunSpeed(c.get(), 100, 25.0f);
  build(t2);
  menus_.UpdatePopup(32844, nullptr);
  EXPECT_TRUE(menus_.FindItem(32844, 32800)->isEnabled());
  // With both flags cleared the axis is neither in Hz nor in RPM, and the check moves to the run
  // speed item, 32800.
  options_->SpectrumAttr().Block().hz = 0;
  options_->SpectrumAttr().Block().rpm = 0;
  menus_.UpdatePopup(32844, nullptr);
  EXPECT_TRUE(menus_.FindItem(32844, 32800)->isChecked());
  // The flags cleared above belong to the spectrum record. Envelope spectra have a record of their
  // own that still says Hz, so 32798 is checked again.
  options_->setSignalType(2);  // envelope spectra: no run-speed axis
  menus_.UpdatePopup(32844, nullptr);
  EXPECT_FALSE(menus_.FindItem(32844, 32800)->isEnabled());
  EXPECT_TRUE(menus_.FindItem(32844, 32798)->isChecked());  // the envelope record shows Hz

  // Assign and modify run speed follow the context signal.
  menus_.UpdatePopup(32846, nullptr);
  EXPECT_FALSE(menus_.FindItem(32846, 32839)->isEnabled());
  EXPECT_FALSE(menus_.FindItem(32846, 32840)->isEnabled());
  menus_.UpdatePopup(32846, array_.at(0));
  EXPECT_TRUE(menus_.FindItem(32846, 32839)->isEnabled());
  EXPECT_TRUE(menus_.FindItem(32846, 32840)->isEnabled());
  // The signal was given a value for run speed 100 only. With 101 active, a value can still be
  // assigned, but there is none to modify.
  array_.SetActiveRunSpeed(101);  // the signal has no value of that run speed
  menus_.UpdatePopup(32846, array_.at(0));
  EXPECT_TRUE(menus_.FindItem(32846, 32839)->isEnabled());
  EXPECT_FALSE(menus_.FindItem(32846, 32840)->isEnabled());
}

// Unit items follow the unit index while vibration signals are shown, and are greyed as a group
// when the array has another unit.
TEST_F(Menus, UnitItemsByIndexAndArrayUnit) {
  HostTree t;
  t.addWave(1, 101);
  build(t);
  for (int unit : {0, 1, 2}) {
    options_->setUnitIndex(unit);
    menus_.UpdatePopup(32845, nullptr);
    // The commands run against the index: unit 0 is 32808, unit 1 is 32807 and unit 2 is 32806.
    EXPECT_EQ(checkedIn(menus_.Popup(32845), 32806, 32808)->data().toInt(), 32808 - unit);
    EXPECT_TRUE(menus_.FindItem(32845, 32806)->isEnabled());
  }
  // Index 3 matches none of the three items, so the check set by unit 2 in the last pass of the
  // loop stays on 32806.
  options_->setUnitIndex(3);  // leaves the checks
  menus_.UpdatePopup(32845, nullptr);
  EXPECT_EQ(checkedIn(menus_.Popup(32845), 32806, 32808)->data().toInt(), 32806);

  HostTree other;
  other.addWave(2, 104);  // mV
  build(other);
  // The array's unit is reported as a non-vibration one, and that is what greys all three items
  // below.
  EXPECT_EQ(options_->GetNonVibrationUnit(), 104);
  menus_.UpdatePopup(32845, nullptr);
  for (int c = 32806; c <= 32808; ++c) EXPECT_FALSE(menus_.FindItem(32845, c)->isEnabled()) << c;
}

// A missing permission has to grey the item that opens a submenu and also the items inside it,
// because the same popup can be opened from elsewhere, such as the tool bar.
TEST_F(Menus, PrintAndSaveGreyedWithoutPermission) {
  options_->SetActions(0xFFF & ~(AK_PRINT | AK_SAVE));
  ASSERT_TRUE(menus_.EnableByActions());
  for (int popup : {32846, 32847}) {
    EXPECT_FALSE(menus_.FindItem(popup, 32784)->isEnabled()) << popup;
    EXPECT_FALSE(menus_.FindItem(popup, 32785)->isEnabled()) << popup;
    // An item under another permission stays enabled, so the greying does not spread to its
    // neighbours.
    EXPECT_TRUE(menus_.FindItem(popup, 32826)->isEnabled()) << popup;
  }
  for (int c = 32830; c <= 32832; ++c) EXPECT_FALSE(menus_.FindItem(32784, c)->isEnabled());
  for (int c = 32833; c <= 32835; ++c) EXPECT_FALSE(menus_.FindItem(32785, c)->isEnabled());
  // The update before showing sets enabled states too, and it must not bring back an item that the
  // permissions grey.
  menus_.UpdatePopup(32846, nullptr);
  EXPECT_FALSE(menus_.FindItem(32846, 32784)->isEnabled());

  // Print is allowed again here, so this call also has to enable what the earlier one greyed,
  // besides greying the new set.
  options_->SetActions(0xFFF & ~(AK_DATA_VIEW_PROP | AK_VIEW_PROP | AK_SWITCH_WAVE_SPECTRUM));
  menus_.EnableByActions();
  EXPECT_TRUE(menus_.FindItem(32846, 32784)->isEnabled());
  EXPECT_FALSE(menus_.FindItem(32783, 32826)->isEnabled());
  EXPECT_FALSE(menus_.FindItem(32783, 32828)->isEnabled());
  EXPECT_FALSE(menus_.FindItem(32783, 32829)->isEnabled());
  EXPECT_FALSE(menus_.FindItem(32847, 32823)->isEnabled());
}

// The overflow menu lists the tool bar's buttons from the given command to the end, with their
// separators and submenus.
TEST_F(Menus, OverflowMenuFromTheFirstHiddenCommand) {
  ASSERT_TRUE(menus_.BuildOverflowMenu(32784));
  EXPECT_EQ(texts(menus_.Popup(32786)), (QStringList{"Print ", "Save  "}));
  EXPECT_EQ(menus_.Popup(32786)->actions()[0]->menu(), menus_.Popup(32784));
  ASSERT_TRUE(menus_.BuildOverflowMenu(32776));
  EXPECT_EQ(texts(menus_.Popup(32786)).mid(0, 3), (QStringList{"Velocity", "Acceleration", "-"}));
  // Commands 32776 to 32785 make 10 items; the separators after 32777 and 32780 bring the total to
  // 12.
  EXPECT_EQ(menus_.Popup(32786)->actions().size(), 12);
  // Command 0 means no button is hidden. The items of the previous build must be gone, not just
  // left without additions.
  ASSERT_TRUE(menus_.BuildOverflowMenu(0));
  EXPECT_TRUE(menus_.Popup(32786)->actions().isEmpty());

  // Print lies in the range from 32783 on but is left out altogether without its permission, not
  // shown greyed.
  options_->SetActions(0xFFF & ~AK_PRINT);
  ASSERT_TRUE(menus_.BuildOverflowMenu(32783));
  EXPECT_EQ(texts(menus_.Popup(32786)), (QStringList{"View  ", "Save  "}));

  // Checks of the signal type and unit are current when the menu is shown; the units follow their
  // permission.
  options_->SetActions(0xFFF & ~AK_SWITCH_UNIT);
  options_->setSignalType(0);
  options_->setUnitIndex(2);
  QMenu* shown = nullptr;
  // The hook takes the place of showing the menu, which would wait for a user. Returning null
  // stands for a menu closed without a choice.
  qx::chart::setPopupMenuHook([&](QMenu* m, QPoint) {
    shown = m;
    return nullptr;
  });
  QWidget owner;
  // Starts from the first button, so the signal types and the units are all in the menu and can be
  // checked below.
  menus_.ShowOverflowMenu(32771, QPoint(300, 40), &owner);
  // The hook captures locals by reference, so it has to be removed before they go out of scope.
  qx::chart::setPopupMenuHook({});
  ASSERT_EQ(shown, menus_.Popup(32786));
  EXPECT_TRUE(menus_.FindItem(32786, 32771)->isChecked());
  EXPECT_FALSE(menus_.FindItem(32786, 32772)->isChecked());
  // In the tool bar's commands the unit index counts upwards: 32775 + 2 is 32777. The unit popup
  // counts the other way.
  EXPECT_TRUE(menus_.FindItem(32786, 32777)->isChecked());
  EXPECT_FALSE(menus_.FindItem(32786, 32775)->isChecked());
  // Only the units lose their permission here; the signal type item stays enabled.
  EXPECT_FALSE(menus_.FindItem(32786, 32776)->isEnabled());
  EXPECT_TRUE(menus_.FindItem(32786, 32771)->isEnabled());
}

TEST_F(Menus, CommandValuesFiltersAndTracking) {
  struct Row {
    int command;
    int value;
  } rows[] = {{32798, 1}, {32799, 0}, {32800, 1}, {32806, 1}, {32810, 1}, {32825, 1}, {32842, 1},
              {32809, 0}, {32820, 0}, {32821, 0}, {32778, 0}, {12345, 0}};
  for (const Row& r : rows) EXPECT_EQ(menus_.GetCommandValue(r.command), r.value) << r.command;
  // Clearing the check changes the value of 32820 from 0 to 1: for this toggle the value is the
  // state that choosing it would set, the opposite of the current check.
  menus_.FindItem(32817, 32820)->setChecked(false);
  EXPECT_EQ(menus_.GetCommandValue(32820), 1);

  qx::chart::ItemDef a, b;
  a.low = 500;
  a.high = 5000;
  // Fractional limits show the rounding to whole Hz in the item text: 10.4 and 99.6 become "10-100
  // Hz".
  b.low = 10.4;
  b.high = 99.6;
  options_->WaveAttr().Envelopes() = {a, b};
  // Changing the list of envelopes does not change the menu by itself; the items are made anew
  // here, and UpdatePopup later sets only the check.
  ASSERT_TRUE(menus_.RebuildFilterMenu());
  EXPECT_EQ(texts(menus_.Popup(32773)), (QStringList{"500-5000 Hz", "10-100 Hz"}));
  options_->SetEnvelopeIndex(1);
  menus_.UpdatePopup(32773, nullptr);
  EXPECT_TRUE(menus_.Popup(32773)->actions()[1]->isChecked());
  EXPECT_FALSE(menus_.Popup(32773)->actions()[0]->isChecked());

  // Tracking: updated, right-aligned at the point, the chosen command to the control.
  QPoint origin;
  // Records where the menu would appear and picks its second item, so every popup that is really
  // tracked ends in a command.
  qx::chart::setPopupMenuHook([&](QMenu* m, QPoint at) {
    origin = at;
    return m->actions()[1];
  });
  QWidget owner;
  menus_.TrackPopupMenu(32773, QPoint(400, 50), false, &owner, nullptr);
  // With false the menu's right edge is at the point: its left edge is 400 less the menu's width.
  // With true, further down, the point is the left edge.
  EXPECT_EQ(origin, QPoint(400 - menus_.Popup(32773)->sizeHint().width(), 50));
  menus_.TrackPopupMenu(32784, QPoint(10, 20), true, &owner, nullptr);
  EXPECT_EQ(origin, QPoint(10, 20));
  // Reset to (0, 0) so that a call of the hook at (10, 20) by either of the next two lines would
  // be noticed.
  origin = {};
  menus_.TrackPopupMenu(32784, QPoint(10, 20), true, nullptr, nullptr);  // no owner: not shown
  menus_.TrackPopupMenu(32999, QPoint(10, 20), true, &owner, nullptr);   // unknown popup
  EXPECT_EQ(origin, QPoint());
  qx::chart::setPopupMenuHook({});
  // One command for each menu shown: 32001 for the second envelope filter and 32831 for the second
  // print item. The two calls that showed nothing sent nothing.
  EXPECT_EQ(control_.commands, (std::vector<int>{32001, 32831}));
}

// ---- The tool bar ----

class ToolBar : public Menus {
 protected:
  void SetUp() override {
    // The menus are set up as well, because the fitting test builds the overflow menu from the
    // first button the bar reports as hidden.
    Menus::SetUp();
    parent_.resize(900, 60);
    ASSERT_TRUE(bar_.Create(&parent_, options_.get()));
    parent_.show();
  }
  QWidget parent_;
  // Declared after parent_, so it is destroyed first, while the widget passed to Create still
  // exists.
  CSVToolBar bar_;
};

TEST_F(ToolBar, ButtonsSeparatorsTextsAndGroups) {
  CSVToolBar none;
  CSV_UIOptions noLanguage;
  EXPECT_FALSE(none.Create(&parent_, &noLanguage));

  const QList<QAction*> items = bar_.window()->actions();
  ASSERT_EQ(items.size(), 18);
  // 15 buttons and 3 separators make 18 actions, in groups of 4, 3, 3 and 5.
  for (int i = 0; i < 18; ++i) EXPECT_EQ(items[i]->isSeparator(), i == 4 || i == 8 || i == 12) << i;
  static const char* const kTexts[] = {"Wave",   "Spectrum", "Envelope spectrum", "Cepstrum", "Displacement",
                                       "Velocity", "Acceleration", "Auto  ", "X-Axis", "Y-Axis",
                                       "Cursor", "Labels", "View  ", "Print ", "Save  "};
  static const char* const kTips[] = {"Wave", "Spectrum", "Envelope spectrum", "Cepstrum", "Displacement",
                                      "Velocity", "Acceleration", "Autoscaling", "X-Axis scaling",
                                      "Y-Axis scaling", " Cursor type", " Labels properties", " View properties",
                                      "Print picture", "Save picture"};
  for (int i = 0; i < 15; ++i) {
    // The button commands are consecutive from 32771 in the order of the two tables. The trailing
    // spaces are part of the texts.
    QAction* a = bar_.Action(32771 + i);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(), kTexts[i]);
    EXPECT_EQ(a->toolTip(), kTips[i]);
  }
  EXPECT_TRUE(bar_.Action(32772)->isChecked());
  EXPECT_TRUE(bar_.Action(32775)->isChecked());
  // Signal types and units are two exclusive groups: checking a new button must release the one
  // checked before it, here 32772 and 32775.
  bar_.CheckSignalType(0);
  bar_.CheckUnit(2);
  EXPECT_TRUE(bar_.Action(32771)->isChecked());
  EXPECT_FALSE(bar_.Action(32772)->isChecked());
  EXPECT_TRUE(bar_.Action(32777)->isChecked());
  EXPECT_FALSE(bar_.Action(32775)->isChecked());
  EXPECT_FALSE(bar_.Action(32778)->isCheckable());
  // Kind 0 is a plain button, kind 1 has a command part and a separate arrow part, and kind 2
  // opens its menu wherever it is clicked. The clicks below try one button of each kind.
  struct Drop {
    int command, kind;
  } drops[] = {{32773, 1}, {32779, 1}, {32780, 1}, {32784, 1}, {32781, 2}, {32782, 2},
               {32783, 2}, {32785, 2}, {32771, 0}, {32778, 0}};
  for (const Drop& d : drops) EXPECT_EQ(bar_.Button(d.command)->dropDown(), d.kind) << d.command;

  // Clicks: a command, a whole drop-down, the overflow button.
  QTest::mouseClick(bar_.Button(32778), Qt::LeftButton);
  QTest::mouseClick(bar_.Button(32781), Qt::LeftButton);
  // Near the left edge this hits the command part, so 32779 is reported as a command. The click
  // near the right edge reports the same button as a drop-down.
  QTest::mouseClick(bar_.Button(32779), Qt::LeftButton, {}, QPoint(3, 3));
  SV_ToolButton* x = bar_.Button(32779);
  QTest::mouseClick(x, Qt::LeftButton, {}, QPoint(x->width() - 3, x->height() / 2));  // its arrow part
  EXPECT_EQ(control_.commands, (std::vector<int>{32778, 32779}));
  EXPECT_EQ(control_.dropDowns, (std::vector<int>{32781, 32779}));
  bar_.overflowButton()->show();
  QTest::mouseClick(bar_.overflowButton(), Qt::LeftButton);
  // The overflow button reports 0, which is the command of no button, so the receiver can tell it
  // from the others.
  EXPECT_EQ(control_.dropDowns.back(), 0);

  // In Russian.
  options_->SetLanguage(1049);
  // The texts and tips are replaced on the existing buttons, without a rebuild.
  ASSERT_TRUE(bar_.SetButtonTexts());
  EXPECT_EQ(bar_.Action(32775)->text(), QString::fromUtf8("Перемещение"));
  EXPECT_EQ(bar_.Action(32775)->toolTip(), QString::fromUtf8("Виброперемещение"));
  EXPECT_EQ(bar_.Action(32785)->text(), QString::fromUtf8("Сохранить"));
}

// Each row gives a text style and image size, then the expected button style for a signal type
// button (check) and for the View button (shown). With BTS_RIGHT the two differ: the first stays
// icon only while View has its text beside the icon.
TEST_F(ToolBar, TextStylesAndImageSizes) {
  struct Row {
    uint32_t style;
    bool large;
    Qt::ToolButtonStyle check, shown;
    QSize fixed;
    bool texts;
  } rows[] = {
      {BTS_RIGHT, false, Qt::ToolButtonIconOnly, Qt::ToolButtonTextBesideIcon, {}, true},
      {BTS_BOTTOM, true, Qt::ToolButtonTextUnderIcon, Qt::ToolButtonTextUnderIcon, {}, true},
      {BTS_NONE, false, Qt::ToolButtonIconOnly, Qt::ToolButtonIconOnly, {36, 22}, false},
      {BTS_NONE, true, Qt::ToolButtonIconOnly, Qt::ToolButtonIconOnly, {56, 36}, false},
  };
  for (const Row& r : rows) {
    options_->SetBtnTextStyle(r.style);
    options_->SetLargeImages(r.large);
    // The style and the image size take effect when the bar is rebuilt.
    ASSERT_TRUE(bar_.Rebuild());
    EXPECT_EQ(bar_.window()->iconSize(), r.large ? QSize(24, 24) : QSize(16, 16));
    EXPECT_EQ(bar_.Button(32771)->toolButtonStyle(), r.check);
    EXPECT_EQ(bar_.Button(32783)->toolButtonStyle(), r.shown);
    for (int c = 32771; c <= 32785; ++c) {
      // A default QSize is invalid, so rows with {} skip this check: buttons with text have no
      // fixed size to compare.
      if (r.fixed.isValid()) {
        EXPECT_EQ(bar_.Button(c)->minimumSize(), r.fixed) << c;
        EXPECT_EQ(bar_.Button(c)->maximumSize(), r.fixed) << c;
      }
      // BTS_NONE empties the action texts themselves. With BTS_RIGHT even the icon-only buttons
      // keep theirs.
      EXPECT_EQ(bar_.Action(c)->text().isEmpty(), !r.texts) << c;
    }
    EXPECT_EQ(bar_.Action(32779)->icon().availableSizes().value(0).width(), r.large ? 24 : 16);
  }
}

// The two axis buttons remember a command from their drop-down menu and show its image; a rebuild
// returns both to their first commands.
TEST_F(ToolBar, AxisButtonDataAndFilterTip) {
  EXPECT_EQ(bar_.GetButtonParam(32779), 32794);
  EXPECT_EQ(bar_.GetButtonParam(32780), 32801);
  const QImage before = bar_.Action(32779)->icon().pixmap(16, 16).toImage();
  bar_.SetButtonImage(32779, 32795);  // "Expand"
  bar_.SetButtonImage(32780, 32804);
  EXPECT_EQ(bar_.GetButtonParam(32779), 32795);
  EXPECT_EQ(bar_.GetButtonParam(32780), 32804);
  EXPECT_EQ(bar_.Action(32779)->icon().pixmap(16, 16).toImage(), options_->GetToolImages().at(15).toImage());
  // Compared with the image taken before the change, so a button that had shown this image all
  // along would not pass.
  EXPECT_NE(bar_.Action(32779)->icon().pixmap(16, 16).toImage(), before);
  bar_.SetButtonImage(32779, 32797);  // no image of its own: kept
  EXPECT_EQ(bar_.GetButtonParam(32779), 32795);
  // Counted before the rebuild, to show that the old buttons and separators are really deleted and
  // do not pile up under the bar.
  const qsizetype children = bar_.window()->children().size();
  ASSERT_TRUE(bar_.Rebuild());
  // Widgets released with deleteLater go away only when this event is delivered. No event loop
  // runs here, so it is sent by hand before counting.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the old separators' widgets
  EXPECT_EQ(bar_.window()->children().size(), children);  // nothing left over from the old buttons
  EXPECT_EQ(bar_.GetButtonParam(32779), 32794);
  EXPECT_EQ(bar_.GetButtonParam(32780), 32801);

  EXPECT_EQ(bar_.Action(32773)->toolTip(), "Envelope spectrum");
  qx::chart::ItemDef d;
  d.low = 500;
  d.high = 5000;
  options_->WaveAttr().Envelopes().push_back(d);
  // The tip is not tied to the list: it gains the filter's range only on this call.
  bar_.UpdateFilterTip();
  EXPECT_EQ(bar_.Action(32773)->toolTip(), "Envelope spectrum 500-5000 Hz");
}

TEST_F(ToolBar, EnablingByActionsAndUnits) {
  options_->SetActions(0xFFF & ~(AK_SWITCH_UNIT | AK_SWITCH_WAVE_SPECTRUM));
  ASSERT_TRUE(bar_.EnableByActions());
  // The two cleared permissions cover exactly the first seven buttons: four signal types and three
  // units.
  for (int c = 32771; c <= 32777; ++c) EXPECT_FALSE(bar_.Action(c)->isEnabled()) << c;
  bar_.UpdateUnitButtons();  // a data update keeps the permission
  EXPECT_FALSE(bar_.Action(32776)->isEnabled());
  options_->SetActions(0xFFF);
  bar_.EnableByActions();
  EXPECT_TRUE(bar_.Action(32776)->isEnabled());
  HostTree t;
  // Every permission is granted again at this point, so the units below are greyed by the data
  // alone, as the wave has unit 104.
  t.addWave(1, 104);
  build(t);
  bar_.UpdateUnitButtons();
  for (int c = 32775; c <= 32777; ++c) EXPECT_FALSE(bar_.Action(c)->isEnabled()) << c;
  EXPECT_TRUE(bar_.Action(32771)->isEnabled());
}

// The right edge of a button when every button is shown.
int rightEdge(CSVToolBar& bar, int command) {
  QToolBar* w = bar.window();
  // Wide enough for every button, so none is hidden while the position is measured. The bar is
  // left at this width, which the first checks of the fitting test rely on.
  w->resize(2000, 30);
  bar.FitButtonsToWidth();
  // Layouts are normally recomputed on a later event; this does it at once, so geometry() is up to
  // date.
  w->layout()->activate();
  QWidget* b = bar.Button(command);
  // QRect::right() is the last pixel inside the rectangle, so 1 is added to get the edge just past
  // it.
  return b->geometry().right() + 1;
}

// Widths are derived from measured button edges, not fixed numbers, so the test does not depend on
// the font. Each resize is followed by a call that fits the buttons before the result is read.
TEST_F(ToolBar, FittingAtSeveralWidths) {
  QToolBar* w = bar_.window();
  const int view = rightEdge(bar_, 32783);
  const int save = rightEdge(bar_, 32785);
  EXPECT_EQ(bar_.FindHiddenButton(), 0);
  EXPECT_FALSE(bar_.overflowButton()->isVisibleTo(w));

  // Everything fits.
  w->resize(save + 1, 30);
  // False means that no button had to be hidden, true that at least one was.
  EXPECT_FALSE(bar_.FitButtonsToWidth());
  EXPECT_EQ(bar_.FindHiddenButton(), 0);

  // Save and Print do not fit: both hidden, the overflow button at the right end.
  w->resize(view + 17, 30);
  EXPECT_TRUE(bar_.FitButtonsToWidth());
  EXPECT_FALSE(bar_.IsButtonVisible(32785));
  EXPECT_FALSE(bar_.IsButtonVisible(32784));
  EXPECT_TRUE(bar_.IsButtonVisible(32783));
  EXPECT_EQ(bar_.FindHiddenButton(), 32784);
  EXPECT_TRUE(bar_.overflowButton()->isVisibleTo(w));
  // Flush with the right and bottom edges: x is view + 1 and y is 30 - 22 = 8.
  EXPECT_EQ(bar_.overflowButton()->geometry(), QRect(view + 17 - 16, 30 - 22, 16, 22));
  ASSERT_TRUE(menus_.BuildOverflowMenu(bar_.FindHiddenButton()));
  EXPECT_EQ(menus_.Popup(32786)->actions()[0]->menu(), menus_.Popup(32784));

  // One pixel less: the overflow button takes View's place.
  w->resize(view + 16, 30);
  bar_.FitButtonsToWidth();
  EXPECT_EQ(bar_.FindHiddenButton(), 32783);

  // Without AK_PRINT the Print button is hidden at any width and never counted as hidden.
  options_->SetActions(0xFFF & ~AK_PRINT);
  w->resize(2000, 30);
  bar_.EnableByActions();
  EXPECT_FALSE(bar_.IsButtonVisible(32784));
  EXPECT_TRUE(bar_.IsButtonVisible(32785));
  // A button hidden for lack of permission must not count as one that did not fit, or the overflow
  // button would appear with nothing to offer.
  EXPECT_EQ(bar_.FindHiddenButton(), 0);
  EXPECT_FALSE(bar_.overflowButton()->isVisibleTo(w));
  w->resize(view + 17, 30);
  bar_.FitButtonsToWidth();
  ASSERT_TRUE(menus_.BuildOverflowMenu(bar_.FindHiddenButton()));
  // On a narrow bar the overflow menu must leave Print out too, or it would offer what the bar
  // withholds.
  for (QAction* a : menus_.Popup(32786)->actions()) EXPECT_NE(a->menu(), menus_.Popup(32784));
}

}  // namespace
}  // namespace svo
