// The Bode data dialog driven by key clicks and focus changes: the opening (no options, the unit
// rpm, the remembered page), the pages' texts, typing into the range fields (limits, links,
// letters, the 1e-6 rule, clamping on leaving), the unit radios, OK, Apply and Cancel with their
// results, reopening after an apply and the "BodeAttr" stream written by Apply.
#include "optdlg.h"

#include <gtest/gtest.h>

#include <QFocusEvent>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <cstring>

#include "module.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/window.h"
#include "qxchart/dialogs.h"
#include "qxchart/stgparams.h"
#include "settings.h"
#include "tvotest.h"
#include "uioptions.h"

namespace {

using namespace tvo;
using namespace tvotest;
using qx::chart::DlgItem;

// The messages the dialog receives.
class Notes final : public qx::ui::MessageTarget {
 public:
  explicit Notes(QWidget* w) : MessageTarget(w) {}
  // Leaves handled false for every message, so the listener only records and the dialog's own
  // handling goes on. The message number is looked up at run time through tvoMessages().
  LRESULT onWindowMessage(UINT msg, WPARAM wParam, LPARAM, bool& handled) override {
    handled = false;
    if (msg == tvoMessages().bodeParamsModified) states.push_back(static_cast<int>(wParam));
    return 0;
  }
  std::vector<int> states;
};

// A dialog whose Apply button is shown, to drive Apply.
class ApplyDlg final : public CTV_BodeOptDlg {
 public:
  // The flag is set in the constructor, so it is in place before InitDialog runs. Without it
  // button 207 stays hidden, as the opening test checks.
  explicit ApplyDlg(CTV_UIOptions* owner) : CTV_BodeOptDlg(owner) { applyEnabled_ = true; }
};

// Sends the event straight to the field, so the validation on leaving runs at once and does not
// depend on the window being active on the desktop.
void loseFocus(QWidget* w) {
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(w, &out);
}

// Selecting everything first makes the keys replace the old text. Each key is a change of its own:
// "3600" passes through 3, 36 and 360, and every step goes through the field's checks.
void type(CRangeEdit* e, const QString& text) {
  e->selectAll();
  QTest::keyClicks(e, text);
}

// The "BodeAttr" stream: the header, the version and the body, unpacked.
struct Stored {
  // Stays false for a missing or empty stream and for one of the wrong size; the other members
  // then keep their defaults.
  bool present = false;
  std::string header;
  uint32_t version = 0;
  TV_RangeRecord groups[4] = {};
  int32_t unit = -1;
};
Stored readBack(IStorage* stg) {
  const Bytes b = streamBytes(stg, kBodeAttr);
  Stored s;
  if (b.empty()) return s;
  // EXPECT does not end the function, and ASSERT cannot be used in one that returns a value. The
  // plain size test that follows therefore protects the fixed offsets below.
  EXPECT_EQ(b.size(), 24u + 228u);
  if (b.size() != 252) return s;
  s.present = true;
  s.header.assign(reinterpret_cast<const char*>(b.data()), 20);
  std::memcpy(&s.version, b.data() + 20, 4);
  // The layout is 20 bytes of header, 4 of version, four records of 56 bytes (224) and 4 of unit:
  // 252 in all, with the unit at 24 + 224 = 248.
  std::memcpy(s.groups, b.data() + 24, 224);
  std::memcpy(&s.unit, b.data() + 248, 4);
  return s;
}

class BodeDialog : public ::testing::Test {
 protected:
  BodeDialog() {
    // The C locale fixes the decimal point for the expected texts, whatever the machine's
    // settings.
    QLocale::setDefault(QLocale::c());
    opts.SetLanguage(1033);
    opts.InitStorage(storage.get(), nullptr);
    TV_RangeRecord& f = opts.Bode().Group(0);
    // The numbers are the data, manual and view limits, each as a minimum and maximum, then two
    // modes. The view here is 10 to 50.
    f = {0, 100, 0, 100, 10, 50, 1, 2};  // Hz
    opts.Bode().Group(1) = {0, 20, 0, 20, 2, 8, 1, 2};
    opts.Bode().Group(2) = {0, 360, 0, 360, 0, 360, 1, 1};
    // Only the display unit changes; the groups stay in Hz, so the X page must show them
    // multiplied by 60.
    opts.Bode().xUnit = 1;  // shown in rpm
  }
  // The default locale is global to the process, and one test switches it to German, so the
  // earlier one is put back.
  ~BodeDialog() override { QLocale::setDefault(saved_); }

  template <class Dlg = CTV_BodeOptDlg>
  std::unique_ptr<Dlg> open() {
    auto d = std::make_unique<Dlg>(&opts);
    EXPECT_EQ(d->InitDialog(), 0);
    // Showing the dialog gives the visibility check on the Apply button its meaning: a child of a
    // hidden window is never visible.
    d->show();
    return d;
  }
  // Index 0 is the Y page and 1 the X page. The tab is selected first, so the fields driven next
  // are on the current page. The index must lie within Pages().
  CTV_RangePageWindow* page(CTV_OptDlg& d, int index) {
    d.Sheet()->setCurrentIndex(index);
    return d.Pages()[index] == nullptr ? nullptr : static_cast<CTV_RangePageWindow*>(d.Pages()[index]);
  }
  // Returns the dialog's result after the click: 0 if something was applied, 4 if nothing was. The
  // button must exist under that id.
  static int click(CTV_OptDlg& d, int id) {
    DlgItem<QPushButton>(&d, id)->click();
    return d.result();
  }

  // Initialised before the constructor body runs, so it holds the default locale from before the
  // change to C.
  QLocale saved_;
  // Declared before the options, which receive its raw pointer, so the storage is released after
  // them.
  qx::ComPtr<IStorage> storage = memoryStorage();
  CTV_UIOptions opts;
};

TEST_F(BodeDialog, WithoutOwnerOrSettingsNothingOpens) {
  CTV_BodeOptDlg none(nullptr);
  EXPECT_EQ(none.InitDialog(), -1);
  EXPECT_EQ(none.DoModal(), -1);
  EXPECT_EQ(none.Sheet(), nullptr);
  // Even after the refused opening both buttons can be clicked, and they end with the answer for
  // nothing applied.
  EXPECT_EQ(click(none, IDOK), 4);
  EXPECT_EQ(click(none, IDCANCEL), 4);
}

TEST_F(BodeDialog, OpeningShowsTheRpmValuesOnTheRememberedPage) {
  opts.dataOptionsPage = 2;
  auto d = open();
  EXPECT_EQ(d->objectName(), "237");
  EXPECT_EQ(d->windowTitle(), "Bode data parameters");
  ASSERT_EQ(d->Sheet()->count(), 2);
  EXPECT_EQ(d->Sheet()->tabText(0), "Y-Axis");
  EXPECT_EQ(d->Sheet()->tabText(1), "X-Axis");
  EXPECT_EQ(d->Sheet()->currentIndex(), 1);
  EXPECT_EQ(DlgItem<QPushButton>(d.get(), IDOK)->text(), "OK");
  EXPECT_EQ(DlgItem<QPushButton>(d.get(), IDCANCEL)->text(), "Cancel");
  EXPECT_FALSE(DlgItem<QPushButton>(d.get(), 207)->isVisible());
  CTV_RangePageWindow* x = page(*d, 1);
  EXPECT_EQ(x->objectName(), "229");
  // 10 Hz and 50 Hz times 60, shown with two decimals in rpm.
  EXPECT_EQ(x->Edit(306)->text(), "600.00");
  EXPECT_EQ(x->Edit(307)->text(), "3000.00");
  EXPECT_EQ(DlgItem<QLabel>(x, 313)->text(), "rpm");
  EXPECT_EQ(DlgItem<QLabel>(x, 409)->text(), "Unit");
  EXPECT_EQ(DlgItem<QLabel>(x, 405)->text(), "View range");
  EXPECT_EQ(DlgItem<QLabel>(x, 304)->text(), "from");
  EXPECT_EQ(DlgItem<QLabel>(x, 305)->text(), "to");
  EXPECT_TRUE(DlgItem<QRadioButton>(x, 416)->isChecked());
  EXPECT_EQ(DlgItem<QRadioButton>(x, 416)->text(), "rpm");
  EXPECT_EQ(DlgItem<QRadioButton>(x, 277)->text(), "Hz");
  // The owner's values stay in Hz while the copy shows rpm.
  EXPECT_EQ(opts.Bode().Group(0).viewMax, 50);
  EXPECT_EQ(d->WorkingCopy()->Group(0).dataMax, 6000);
  CTV_RangePageWindow* y = page(*d, 0);
  EXPECT_EQ(y->objectName(), "230");
  // The amplitude range shows three decimals, the phase range below it none.
  EXPECT_EQ(y->Edit(306)->text(), "2.000");
  EXPECT_EQ(y->Edit(307)->text(), "8.000");
  EXPECT_EQ(y->Edit(203)->text(), "0");
  EXPECT_EQ(y->Edit(202)->text(), "360");
  EXPECT_EQ(DlgItem<QLabel>(y, 313)->text(), "");
  for (int id : {304, 296}) EXPECT_EQ(DlgItem<QLabel>(y, id)->text(), "from");
  for (int id : {305, 297}) EXPECT_EQ(DlgItem<QLabel>(y, id)->text(), "to");
  // In Hz the values show without decimals.
  opts.Bode().xUnit = 0;
  // The assignment destroys the previous dialog with its pages, so the page pointer has to be
  // fetched again before use.
  d = open();
  x = page(*d, 1);
  EXPECT_EQ(x->Edit(306)->text(), "10");
  EXPECT_EQ(DlgItem<QLabel>(x, 313)->text(), "Hz");
  EXPECT_TRUE(DlgItem<QRadioButton>(x, 277)->isChecked());
}

TEST_F(BodeDialog, TheRememberedPageIsOneBased) {
  // Page 1 is index 0 and page 2 is index 1; 0, 5 and -3 name no page and fall back to the first.
  for (const auto& [stored, shown] : {std::pair{0, 0}, {1, 0}, {2, 1}, {5, 0}, {-3, 0}}) {
    opts.dataOptionsPage = stored;
    auto d = open();
    EXPECT_EQ(d->Sheet()->currentIndex(), shown) << stored;
  }
}

TEST_F(BodeDialog, TypedRpmAndOkStoreHz) {
  auto d = open();
  Notes notes(d.get());
  CTV_RangePageWindow* x = page(*d, 1);
  type(x->Edit(307), "3600");
  EXPECT_TRUE(x->IsModified());
  // Four keys were typed but only one message arrived: it is sent when the page becomes modified,
  // not for each change.
  EXPECT_EQ(notes.states, std::vector<int>{1});
  loseFocus(x->Edit(307));
  EXPECT_EQ(click(*d, IDOK), 0);
  EXPECT_DOUBLE_EQ(opts.Bode().Group(0).viewMin, 10);
  // 3600 / 60 = 60. The untouched data limit went to 6000 in the copy and must come back as 100.
  EXPECT_DOUBLE_EQ(opts.Bode().Group(0).viewMax, 60);
  EXPECT_DOUBLE_EQ(opts.Bode().Group(0).dataMax, 100);
  EXPECT_EQ(opts.Bode().xUnit, 1);
  const Stored s = readBack(storage.get());
  ASSERT_TRUE(s.present);
  EXPECT_EQ(s.header, "TrackViewObject(KTR)");
  EXPECT_EQ(s.version, 1u);
  EXPECT_DOUBLE_EQ(s.groups[0].viewMin, 10);
  EXPECT_DOUBLE_EQ(s.groups[0].viewMax, 60);
  EXPECT_EQ(s.groups[0].viewMode, 2);
  EXPECT_DOUBLE_EQ(s.groups[1].viewMax, 8);
  EXPECT_EQ(s.unit, 1);
}

TEST_F(BodeDialog, NothingChangedEndsWithFourAndStoresNothing) {
  auto d = open();
  page(*d, 1);
  // Opening converted the copy to rpm, which must not count as a change.
  EXPECT_EQ(click(*d, IDOK), 4);
  EXPECT_FALSE(readBack(storage.get()).present);
  EXPECT_EQ(opts.Bode().Group(0).viewMax, 50);
  // Cancel after a change discards the copy.
  d = open();
  type(page(*d, 1)->Edit(307), "3600");
  EXPECT_EQ(click(*d, IDCANCEL), 4);
  EXPECT_EQ(opts.Bode().Group(0).viewMax, 50);
  EXPECT_FALSE(readBack(storage.get()).present);
}

TEST_F(BodeDialog, ApplyThenOkStoreTheSameHzAndReopeningStartsAfresh) {
  auto d = open<ApplyDlg>();
  auto* apply = DlgItem<QPushButton>(d.get(), 207);
  EXPECT_EQ(apply->text(), "Apply");
  EXPECT_FALSE(apply->isEnabled());
  // Typing comes before the click because a disabled button ignores it; the change is what enables
  // Apply.
  type(page(*d, 1)->Edit(307), "3600");
  apply->click();
  EXPECT_TRUE(d->Applied());
  EXPECT_FALSE(d->AnyModified());
  EXPECT_DOUBLE_EQ(readBack(storage.get()).groups[0].viewMax, 60);
  EXPECT_EQ(d->WorkingCopy()->Group(0).viewMax, 3600);  // the copy stays in rpm
  // OK with nothing new still applies, and stores the same Hz values.
  putStream(storage.get(), kBodeAttr, {});
  EXPECT_EQ(click(*d, IDOK), 0);
  // The copy must not be converted twice: 3600 divided by 60 once more would leave 1.
  EXPECT_DOUBLE_EQ(readBack(storage.get()).groups[0].viewMax, 60);
  EXPECT_DOUBLE_EQ(opts.Bode().Group(0).viewMax, 60);
  // Cancel after an apply answers 0.
  d = open<ApplyDlg>();
  type(page(*d, 1)->Edit(306), "1200");
  DlgItem<QPushButton>(d.get(), 207)->click();
  // Cancel does not take back what Apply stored: 1200 rpm stays in the owner as 20 Hz.
  EXPECT_EQ(click(*d, IDCANCEL), 0);
  EXPECT_DOUBLE_EQ(opts.Bode().Group(0).viewMin, 20);
  // The same object opened again starts with nothing applied.
  EXPECT_EQ(d->InitDialog(), 0);
  EXPECT_FALSE(d->Applied());
  EXPECT_EQ(click(*d, IDOK), 4);
  EXPECT_EQ(click(*d, IDCANCEL), 4);
}

TEST_F(BodeDialog, UnitRadiosConvertTheSixValuesBackAndForth) {
  const TV_RangeRecord before = {0.5, 97.3, 1.25, 88.1, 10.7, 50.3, 1, 2};
  opts.Bode().Group(0) = before;
  opts.Bode().xUnit = 0;
  auto d = open();
  Notes notes(d.get());
  CTV_RangePageWindow* x = page(*d, 1);
  EXPECT_EQ(x->Edit(306)->text(), "11");
  DlgItem<QRadioButton>(x, 416)->click();
  const TV_RangeRecord& w = d->WorkingCopy()->Group(0);
  EXPECT_EQ(d->WorkingCopy()->xUnit, 1);
  EXPECT_DOUBLE_EQ(w.manualMax, 88.1 * 60);
  // The page converts the stored 10.7, not the rounded "11" on display: 10.7 * 60 = 642, where 11
  // would give 660.
  EXPECT_EQ(x->Edit(306)->text(), "642.00");
  EXPECT_EQ(DlgItem<QLabel>(x, 313)->text(), "rpm");
  EXPECT_TRUE(x->IsModified());
  DlgItem<QRadioButton>(x, 277)->click();
  EXPECT_EQ(d->WorkingCopy()->xUnit, 0);
  for (auto [got, want] : {std::pair{w.dataMin, before.dataMin}, {w.dataMax, before.dataMax},
                           {w.manualMin, before.manualMin}, {w.manualMax, before.manualMax},
                           {w.viewMin, before.viewMin}, {w.viewMax, before.viewMax}})
    EXPECT_DOUBLE_EQ(got, want);
  // Returning to the old values does not clear the modified state, so no second message is sent
  // either.
  EXPECT_TRUE(x->IsModified());
  EXPECT_EQ(notes.states, std::vector<int>{1});
  EXPECT_EQ(x->Edit(306)->text(), "11");
}

TEST_F(BodeDialog, TypedValuesKeepTheLimitsAndTheOrder) {
  opts.Bode().xUnit = 0;
  opts.Bode().Group(0) = {0, 100, 0, 100, 2, 8, 1, 1};
  auto d = open();
  CTV_RangePageWindow* x = page(*d, 1);
  TV_RangeRecord& w = d->WorkingCopy()->Group(0);
  // Letters are swallowed.
  QTest::keyClicks(x->Edit(306), "ab");
  EXPECT_EQ(x->Edit(306)->text(), "2");
  // A "from" above "to" is not stored; leaving the field clamps it to "to".
  type(x->Edit(306), "9");
  EXPECT_EQ(w.viewMin, 2);
  EXPECT_FALSE(x->IsModified());
  loseFocus(x->Edit(306));
  // 9 exceeds the upper field's 8 and is pulled down to it; equal ends are accepted. Only now is
  // the value stored and the mode switched from 1 to 2.
  EXPECT_EQ(x->Edit(306)->text(), "8");
  EXPECT_EQ(w.viewMin, 8);
  EXPECT_EQ(w.viewMode, 2);
  EXPECT_TRUE(x->IsModified());
  // Beyond the limits (a pasted text): not stored until the field is left.
  x->Edit(307)->setText("250");
  // 250 is above the limit of 100, so the copy keeps 8 until the field is left, which then stores
  // 100.
  EXPECT_EQ(w.viewMax, 8);
  loseFocus(x->Edit(307));
  EXPECT_EQ(x->Edit(307)->text(), "100");
  EXPECT_EQ(w.viewMax, 100);
}

TEST_F(BodeDialog, TheYPageEditsBothRanges) {
  opts.Bode().Group(1) = {0, 20, 0, 20, 2, 30, 1, 1};  // the view beyond the limits
  auto d = open();
  CTV_RangePageWindow* y = page(*d, 0);
  // These refer into the working copy, which goes when the dialog ends; after OK the owner's
  // groups are read instead.
  TV_RangeRecord& a = d->WorkingCopy()->Group(1);
  TV_RangeRecord& p = d->WorkingCopy()->Group(2);
  EXPECT_EQ(y->Edit(307)->text(), "20.000");
  EXPECT_EQ(a.viewMax, 20);  // written back into the copy
  // The correction from 30 to 20 on opening is not an edit by the user.
  EXPECT_FALSE(y->IsModified());
  // A change below 1e-6 is no change.
  type(y->Edit(306), "2.0000001");
  // The difference is 1e-7, and the shorter texts on the way, such as "2." and "2.0", also read as
  // 2.
  EXPECT_EQ(a.viewMin, 2);
  EXPECT_FALSE(y->IsModified());
  type(y->Edit(306), "2.5");
  EXPECT_EQ(a.viewMin, 2.5);
  EXPECT_TRUE(y->IsModified());
  // The phase pair: "from" linked to "to", the field that lost the focus validated again.
  y->Edit(203)->setText("400");
  EXPECT_EQ(p.viewMin, 0);
  loseFocus(y->Edit(203));
  EXPECT_EQ(y->Edit(203)->text(), "360");
  EXPECT_EQ(p.viewMin, 360);
  EXPECT_EQ(p.viewMode, 2);
  type(y->Edit(202), "90");  // below "from"
  // Both "9" and "90" lie below the "from" of 360, so neither is stored.
  EXPECT_EQ(p.viewMax, 360);
  // The comma of the user's locale reads as the decimal sign.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  type(y->Edit(307), "7,25");
  EXPECT_EQ(a.viewMax, 7.25);
  EXPECT_EQ(click(*d, IDOK), 0);
  EXPECT_EQ(opts.Bode().Group(1).viewMin, 2.5);
  EXPECT_EQ(opts.Bode().Group(1).viewMax, 7.25);
  EXPECT_EQ(opts.Bode().Group(2).viewMin, 360);
}

TEST_F(BodeDialog, AnUpDownEndWritesItsPositionIntoTheBuddy) {
  auto d = open();
  CTV_RangePageWindow* y = page(*d, 0);
  // One step from position 2 gives 3. The text set in the field takes the same way as typed text,
  // so the copy and the modified state follow.
  QScrollBar* upDown = y->AddUpDown(501, 306, QRect(130, 30, 16, 22), 0, 20, 2);
  upDown->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(y->Edit(306)->text(), "3");
  EXPECT_EQ(d->WorkingCopy()->Group(1).viewMin, 3);
  EXPECT_TRUE(y->IsModified());
}

TEST_F(BodeDialog, WithoutStorageApplyOnlyUpdatesTheOwner) {
  opts.InitStorage(nullptr, nullptr);
  auto d = open();
  EXPECT_EQ(d->Storage(), nullptr);
  type(page(*d, 1)->Edit(307), "3600");
  EXPECT_EQ(click(*d, IDOK), 0);
  EXPECT_DOUBLE_EQ(opts.Bode().Group(0).viewMax, 60);
}

TEST_F(BodeDialog, PagesAndSheetGoWithTheEndOfTheDialog) {
  auto d = open();
  // The guarded pointers are taken before the end and turn null once their widgets are deleted. No
  // event loop runs in between, so the deletion must happen within DestroyDialog.
  QPointer<QTabWidget> sheet = d->Sheet();
  QPointer<QWidget> first = d->Pages()[0];
  d->DestroyDialog();
  EXPECT_TRUE(sheet.isNull());
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(d->WorkingCopy(), nullptr);
  EXPECT_TRUE(d->Pages().empty());
}

}  // namespace
