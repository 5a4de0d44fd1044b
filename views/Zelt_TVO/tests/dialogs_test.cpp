// The Nyquist data dialog (pages, the rpm working copy, the label options after OK, the switches,
// the hysteresis, the shifted amplitude view), the view options dialog (pages, colours through the
// injected chooser, text heights, Apply, OK and Cancel with and without a storage, the lines page
// with the line dialog), the line parameters dialog, the controller's view options commands and
// screenshots of the three dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>

#include "lineparamdlg.h"
#include "module.h"
#include "nyquistoptdlg.h"
#include "optdlg.h"
#include "qx/screenshot.h"
#include "qx/teststreams.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/oledrop.h"
#include "qx/ui/window.h"
#include "qxchart/dialogs.h"
#include "qxchart/uioptions.h"
#include "tvotest.h"
#include "uicontroller.h"
#include "uioptions.h"
#include "viewoptdlg.h"
#include "qx/qt_app.h"

namespace {
namespace dlgtest {

using namespace tvo;
using namespace tvotest;
using qx::chart::DlgItem;

// The event goes straight to the widget, so the handler runs before this returns and the test does
// not depend on which window the desktop has made active.
void loseFocus(QWidget* w) {
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(w, &out);
}

// Selecting the old text makes the first key replace it. The keys arrive one at a time, so the
// handlers also see the texts on the way: "2400" passes through "2", "24" and "240". Use setText
// where such a step would itself be accepted.
void type(QLineEdit* e, const QString& text) {
  e->selectAll();
  QTest::keyClicks(e, text);
}

// Returns the dialog's result after the click. For the option dialogs the tests expect 0 when
// something was taken or applied and 4 when nothing was; the line dialog gives the usual QDialog
// results instead.
int click(QWidget* dialog, int id) {
  DlgItem<QPushButton>(dialog, id)->click();
  return static_cast<QDialog*>(dialog)->result();
}

using qx::test::whenModal;

// The registered messages a window receives.
class Notes final : public qx::ui::MessageTarget {
 public:
  // Attaches the listener to the window w, which has to exist first; the tests declare the
  // listener after its window, so it is also destroyed before it.
  explicit Notes(QWidget* w) : MessageTarget(w) {}
  // Listens without consuming: handled stays false. The wParam of the two modified messages is
  // recorded as it comes, 1 when a page becomes modified and 0 when Apply has taken the changes.
  LRESULT onWindowMessage(UINT msg, WPARAM wParam, LPARAM, bool& handled) override {
    handled = false;
    if (msg == tvoMessages().nyquistParamsModified || msg == tvoMessages().viewParamsModified)
      states.push_back(static_cast<int>(wParam));
    if (msg == tvoMessages().refreshView) ++refreshes;
    return 0;
  }
  // The modified states in order of arrival, so a test can check the number of messages as well as
  // their values.
  std::vector<int> states;
  int refreshes = 0;
};

// Compares bits rather than values within a tolerance, so a frequency that went through * 60 and /
// 60 and came back one unit off in the last place counts as changed.
bool sameBytes(const TV_RangeRecord& a, const TV_RangeRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The colour chooser answers from a function (null: Cancel); every call is counted.
class ChooserFixture : public ::testing::Test {
 protected:
  // The chart dialogs and the default locale are process-wide, so both are kept for the destructor
  // to put back. The C locale fixes the decimal point in the number texts the tests compare and
  // type. The chooser function holds this fixture by pointer and must not stay installed after it.
  ChooserFixture() : saved_(qx::chart::chartDialogs()) {
    QLocale::setDefault(QLocale::c());
    qx::chart::ChartDialogs d = saved_;
    d.colorDialog = [this](COLORREF& c, QWidget*) {
      ++chooserCalls;
      if (!answer) return false;
      c = answer;
      return true;
    };
    qx::chart::setChartDialogs(d);
  }
  ~ChooserFixture() override {
    qx::chart::setChartDialogs(saved_);
    QLocale::setDefault(savedLocale_);
  }

  // The colour the next chooser call hands back, as a COLORREF with red in the low byte, so
  // 0x0000FF is red. Since 0 stands for Cancel, black cannot be chosen through it. The value stays
  // set until a test changes it.
  COLORREF answer = 0;
  int chooserCalls = 0;

 private:
  qx::chart::ChartDialogs saved_;
  // Default-constructed, it copies the default locale in force at that moment. Members are
  // initialised before the constructor body runs, so this is the locale from before the switch to
  // C.
  QLocale savedLocale_;
};

// ---- Nyquist data dialog ----------------------------------------------------------------------

class NyquistDialog : public ChooserFixture {
 protected:
  // The storage is attached before the values are set, because InitStorage loads the settings and
  // an empty storage gives the defaults, which would overwrite them. The copy for later comparison
  // is taken last.
  NyquistDialog() {
    opts.SetLanguage(1033);
    opts.InitStorage(storage.get(), nullptr);
    CTV_NyquistAttr& n = opts.Nyquist();
    n.Group(kGroupFreq) = {0.5, 97.3, 0.5, 97.3, 10.7, 50.3, 1, 2};  // Hz, not whole in rpm / 60
    n.Group(kGroupAmpl) = {0, 20, 0, 20, 2, 8, 1, 2};
    n.xUnit = 1;
    n.hysteresis = 10;
    opts.User().nyquistLabels.options.showValue = 1;
    opts.User().nyquistLabels.options.showArgument = 1;
    saved = n;
  }
  // Opens the dialog without a modal loop, so the test can go on working with it. It is shown
  // because several tests ask whether controls are visible.
  std::unique_ptr<CTV_NyquistOptDlg> open() {
    auto d = std::make_unique<CTV_NyquistOptDlg>(&opts);
    EXPECT_EQ(d->InitDialog(), 0);
    d->show();
    return d;
  }
  // Brings the page to the front and returns it. The cast is unchecked: the caller has to name the
  // type that really sits at that index, or QWidget if it needs no more.
  template <class Page>
  Page* page(CTV_OptDlg& d, int index) {
    d.Sheet()->setCurrentIndex(index);
    return static_cast<Page*>(d.Pages()[static_cast<size_t>(index)]);
  }
  // Compares the settings in force, not the dialog's working copy, with the values the fixture
  // stored. The groups are compared bit by bit because their frequencies must not have been
  // through a conversion.
  bool unchanged() {
    const CTV_NyquistAttr& n = opts.Nyquist();
    for (int g = 0; g < 4; ++g)
      if (!sameBytes(n.Group(g), saved.Group(g))) return false;
    return n.xUnit == saved.xUnit && n.labelKind == saved.labelKind && n.hysteresis == saved.hysteresis &&
           n.showLabels == saved.showLabels && n.showScatterCircle == saved.showScatterCircle;
  }

  // Declared before the options, so it is destroyed after them.
  qx::ComPtr<IStorage> storage = memoryStorage();
  CTV_UIOptions opts;
  CTV_NyquistAttr saved;
};

// InitDialog and DoModal both answer -1 and there are no pages, yet OK and Cancel exist and close
// with 4, the answer for nothing changed.
TEST_F(NyquistDialog, WithoutOwnerNothingOpens) {
  CTV_NyquistOptDlg none(nullptr);
  EXPECT_EQ(none.InitDialog(), -1);
  EXPECT_EQ(none.DoModal(), -1);
  EXPECT_EQ(none.Sheet(), nullptr);
  EXPECT_EQ(click(&none, IDOK), 4);
  EXPECT_EQ(click(&none, IDCANCEL), 4);
}

// The work mode selects the template of the first page: 234 with two boxes in dynamic mode, 441
// with six boxes and the two radios in static mode. The caption, the tabs and the two axis pages
// are expected to be the same in both.
TEST_F(NyquistDialog, PagesByWorkModeAndTheirTexts) {
  struct Case {
    uint16_t mode;
    const char* page;
    std::vector<std::pair<int, const char*>> boxes;
    bool radios;
  };
  const Case cases[] = {
      {kWorkModeDynamic, "234", {{337, "Show label of frequency of rotation "}, {338, "Show vector changing"}}, false},
      {kWorkModeStatic,
       "441",
       {{337, "Display label"},
        {338, "Show vector changing"},
        {342, "Show current vector to vibrations"},
        {339, "Show supporting vector"},
        {340, "Show circumference of scattering"},
        {341, "Show checking level to vibrations"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    opts.SetWorkMode(c.mode);
    auto d = open();
    EXPECT_EQ(d->windowTitle(), "Nyquist data parameters");
    ASSERT_EQ(d->Sheet()->count(), 3);
    EXPECT_EQ(d->Sheet()->tabText(0), "Data view parameters");
    EXPECT_EQ(d->Sheet()->tabText(1), "Y-Axis");
    EXPECT_EQ(d->Sheet()->tabText(2), "X-Axis");
    EXPECT_FALSE(DlgItem<QPushButton>(d.get(), 207)->isVisible());
    QWidget* view = page<QWidget>(*d, 0);
    EXPECT_EQ(view->objectName(), c.page);
    EXPECT_EQ(DlgItem<QLabel>(view, 219)->text(), "Base chart");
    EXPECT_EQ(DlgItem<QLabel>(view, 224)->text(), "Hysteresis:");
    EXPECT_EQ(DlgItem<CRangeEdit>(view, 208)->text(), "10");
    // Goes through the ids of both templates, so a box that should be missing is checked as well
    // as one that should be there. Box 337 is in both but with different texts.
    for (int id : {337, 338, 342, 339, 340, 341}) {
      const auto it = std::find_if(c.boxes.begin(), c.boxes.end(), [id](auto& b) { return b.first == id; });
      QCheckBox* box = DlgItem<QCheckBox>(view, id);
      ASSERT_EQ(box != nullptr, it != c.boxes.end()) << id;
      if (box) {
        EXPECT_EQ(box->text(), it->second);
      }
    }
    EXPECT_EQ(DlgItem<QRadioButton>(view, 222) != nullptr, c.radios);
    if (c.radios) {
      EXPECT_EQ(DlgItem<QRadioButton>(view, 222)->text(), "Date time");
      EXPECT_EQ(DlgItem<QRadioButton>(view, 223)->text(), "Frequency of rotation ");
      EXPECT_TRUE(DlgItem<QRadioButton>(view, 222)->isChecked());  // show value 1
    }
    auto* y = page<CTV_RangePageWindow>(*d, 1);
    EXPECT_EQ(y->objectName(), "232");
    EXPECT_EQ(DlgItem<QLabel>(y, 313)->text(), "mm/s");
    EXPECT_EQ(y->Edit(306)->text(), "2.000");
    for (int id : {203, 202, 312}) EXPECT_FALSE(DlgItem<QWidget>(y, id)->isEnabled()) << id;
    EXPECT_TRUE(y->Edit(306)->isEnabled());
    auto* x = page<CTV_RangePageWindow>(*d, 2);
    EXPECT_EQ(x->objectName(), "233");
    EXPECT_EQ(DlgItem<QLabel>(x, 313)->text(), "rpm");
    // The stored 10.7 Hz is shown in rpm, 10.7 * 60 = 642, with two decimals: "642.00". The
    // amplitude above has three decimals.
    EXPECT_EQ(x->Edit(306)->text(), QString::number(10.7 * 60, 'f', 2));
    EXPECT_TRUE(DlgItem<QRadioButton>(x, 416)->isChecked());
  }
}

// The sheet has three pages, so the stored index 3 is out of range and the first page is shown.
TEST_F(NyquistDialog, TheRememberedPageIsTheIndex) {
  for (const auto& [stored, shown] : {std::pair{0, 0}, {1, 1}, {2, 2}, {3, 0}}) {
    opts.dataOptionsPage = stored;
    EXPECT_EQ(open()->Sheet()->currentIndex(), shown) << stored;
  }
}

// The dialog edits a copy in rpm while the settings stay in Hz. The steps follow one another on
// the same settings: an untouched OK, a cancelled change, a change that is taken, and a switch of
// the unit.
TEST_F(NyquistDialog, RpmRoundTripsLeaveTheHzAlone) {
  // Opened, looked at and closed with OK: nothing applied, the Hz values as they were to the bit.
  auto d = open();
  EXPECT_DOUBLE_EQ(d->WorkingCopy()->Group(kGroupFreq).viewMax, 50.3 * 60);
  page<QWidget>(*d, 2);
  page<QWidget>(*d, 1);
  EXPECT_EQ(click(d.get(), IDOK), 4);
  EXPECT_TRUE(unchanged());
  EXPECT_TRUE(streamBytes(storage.get(), kNyquistAttr).empty());
  // A change cancelled.
  d = open();
  type(page<CTV_RangePageWindow>(*d, 2)->Edit(307), "2400");
  EXPECT_EQ(click(d.get(), IDCANCEL), 4);
  EXPECT_TRUE(unchanged());
  // A change taken: divided by 60 once, the other values of the group back to their Hz.
  d = open();
  type(page<CTV_RangePageWindow>(*d, 2)->Edit(307), "2400");
  EXPECT_EQ(click(d.get(), IDOK), 0);
  const TV_RangeRecord& f = opts.Nyquist().Group(kGroupFreq);
  EXPECT_DOUBLE_EQ(f.viewMax, 40);
  EXPECT_DOUBLE_EQ(f.viewMin, 10.7);
  EXPECT_DOUBLE_EQ(f.dataMax, 97.3);
  EXPECT_EQ(opts.Nyquist().xUnit, 1);
  EXPECT_EQ(d->WorkingCopy()->Group(kGroupFreq).viewMax, 2400);  // the copy stays in rpm
  // The first save of this test: an envelope of 24 bytes and the Nyquist body of 248. Before it
  // the stream was still empty, which shows that an OK without changes wrote nothing.
  EXPECT_EQ(streamBytes(storage.get(), kNyquistAttr).size(), 24u + 248u);
  // Switched to Hz on the page: the settings take Hz as they stand.
  d = open();
  // The dialog opens with the 40 Hz of the previous step shown as 2400 rpm, and the radio converts
  // it on the page. The result has been multiplied and divided by 60, hence a tolerance instead of
  // an exact comparison.
  DlgItem<QRadioButton>(page<QWidget>(*d, 2), 277)->click();
  EXPECT_EQ(click(d.get(), IDOK), 0);
  EXPECT_EQ(opts.Nyquist().xUnit, 0);
  EXPECT_NEAR(opts.Nyquist().Group(kGroupFreq).viewMax, 40, 1e-9);
}

// Adds nothing to the fixture; it gives the Bode test a suite name of its own.
class RpmRoundTrip : public NyquistDialog {};

// The same rule for the Bode dialog, whose X page has index 1. The field shows 50.3 * 60 =
// 3018.00. OK is pressed without a change and Cancel after one; both answer 4, leave the group as
// it was to the bit and write no stream.
TEST_F(RpmRoundTrip, TheBodeDialogLeavesTheHzAloneToo) {
  CTV_BodeAttr& b = opts.Bode();
  b.Group(kGroupFreq) = {0.5, 97.3, 0.5, 97.3, 10.7, 50.3, 1, 2};
  b.xUnit = 1;
  const TV_RangeRecord before = b.Group(kGroupFreq);
  for (int button : {IDOK, IDCANCEL}) {
    CTV_BodeOptDlg d(&opts);
    ASSERT_EQ(d.InitDialog(), 0);
    d.show();
    d.Sheet()->setCurrentIndex(1);
    auto* x = static_cast<CTV_RangePageWindow*>(d.Pages()[1]);
    EXPECT_EQ(x->Edit(307)->text(), QString::number(50.3 * 60, 'f', 2));
    if (button == IDCANCEL) type(x->Edit(307), "2400");
    EXPECT_EQ(click(&d, button), 4);
    EXPECT_TRUE(sameBytes(b.Group(kGroupFreq), before)) << button;
  }
  EXPECT_TRUE(streamBytes(storage.get(), kBodeAttr).empty());
}

// A storage that cannot be written: OK and Apply of the data dialogs show the failure over the
// dialog, and the values taken stay in force.
TEST_F(NyquistDialog, AFailedSaveOfTheDataDialogsIsShown) {
  qx::ComPtr<IStorage> readOnly = qx::test::readOnlyStorage();
  ASSERT_TRUE(readOnly);
  // Attaching another storage loads the settings again, so the values of the fixture have to be
  // put back after this call.
  opts.InitStorage(readOnly.get(), nullptr);
  opts.Nyquist() = saved;  // as the fixture set them, not the defaults the empty storage gave
  opts.Bode().Group(kGroupFreq) = saved.Group(kGroupFreq);
  opts.Bode().xUnit = 1;
  std::vector<std::u16string> boxes;
  // The automatic answer keeps the boxes from waiting for a user and records caption and text
  // joined by a bar. It is global and refers to the local vector, so it has to be cleared before
  // the vector goes.
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o.caption + u"|" + o.text);
    return 1;
  });
  auto nyquist = open();
  type(page<CTV_RangePageWindow>(*nyquist, 2)->Edit(307), "2400");
  // The result is 0 although the save fails: it tells that values were taken, and the box reports
  // the failure separately. The 2400 rpm are in force as 40 Hz.
  EXPECT_EQ(click(nyquist.get(), IDOK), 0);
  EXPECT_DOUBLE_EQ(opts.Nyquist().Group(kGroupFreq).viewMax, 40);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].substr(0, boxes[0].find(u'|')), nyquist->windowTitle().toStdU16String());
  EXPECT_NE(boxes[0].find(u"Saving to file error\n0x"), std::u16string::npos);
  CTV_BodeOptDlg bode(&opts);
  ASSERT_EQ(bode.InitDialog(), 0);
  bode.show();
  bode.Sheet()->setCurrentIndex(1);
  type(static_cast<CTV_RangePageWindow*>(bode.Pages()[1])->Edit(307), "2400");
  EXPECT_EQ(click(&bode, IDOK), 0);
  EXPECT_DOUBLE_EQ(opts.Bode().Group(kGroupFreq).viewMax, 40);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[1].find(u"Saving to file error"), std::u16string::npos);
  qx::ui::setMessageBoxAutoAnswer({});
}

// At opening the label kind is taken from showValue. On OK the two label options are rewritten
// only if the radio differs from that. The radios can express just (1, 0) and (0, 1), so rewriting
// them after an edit elsewhere would destroy a stored (1, 1) or (0, 0).
TEST_F(NyquistDialog, LabelOptionsFollowTheRadiosOnlyWhenTheyChanged) {
  struct Case {
    const char* what;
    uint16_t mode;
    uint8_t showValue, showArgument;
    std::function<void(CTV_NyquistOptDlg&)> edit;
    uint8_t wantValue, wantArgument;
  };
  // Changes something unrelated to the labels, so that OK really applies the working copy. Without
  // an edit it would close with 4 and the table would prove nothing about the label options.
  auto xOnly = [this](CTV_NyquistOptDlg& d) { type(page<CTV_RangePageWindow>(d, 2)->Edit(306), "700"); };
  // Makes an edit that clicks one radio. The id is captured by value because the returned function
  // is called after this one has ended.
  auto radio = [this](int id) {
    return [this, id](CTV_NyquistOptDlg& d) { DlgItem<QRadioButton>(page<QWidget>(d, 0), id)->click(); };
  };
  // Selects the frequency and then the date again. The page has been modified, but the radio ends
  // where it started, so a stored (1, 1) has to survive.
  auto there_and_back = [this](CTV_NyquistOptDlg& d) {
    for (int id : {223, 222}) DlgItem<QRadioButton>(page<QWidget>(d, 0), id)->click();
  };
  const Case cases[] = {
      {"X only, dynamic", kWorkModeDynamic, 1, 1, xOnly, 1, 1},
      {"X only, static", kWorkModeStatic, 1, 1, xOnly, 1, 1},
      {"X only, static, neither", kWorkModeStatic, 0, 0, xOnly, 0, 0},
      {"to frequency", kWorkModeStatic, 1, 1, radio(223), 0, 1},
      {"to date", kWorkModeStatic, 0, 0, radio(222), 1, 0},
      {"there and back", kWorkModeStatic, 1, 1, there_and_back, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    opts.SetWorkMode(c.mode);
    opts.User().nyquistLabels.options.showValue = c.showValue;
    opts.User().nyquistLabels.options.showArgument = c.showArgument;
    auto d = open();
    EXPECT_EQ(d->WorkingCopy()->labelKind, c.showValue);
    c.edit(*d);
    EXPECT_EQ(click(d.get(), IDOK), 0);
    EXPECT_EQ(opts.User().nyquistLabels.options.showValue, c.wantValue);
    EXPECT_EQ(opts.User().nyquistLabels.options.showArgument, c.wantArgument);
    EXPECT_EQ(opts.Nyquist().labelKind, c.wantValue);
  }
}

// The table pairs a box id with the member it edits, through a pointer to member, so one loop can
// read the same field in the settings and in the working copy.
TEST_F(NyquistDialog, SwitchesAndTheirMessages) {
  opts.SetWorkMode(kWorkModeStatic);
  struct Case {
    int id;
    uint8_t CTV_NyquistAttr::*field;
  };
  const Case cases[] = {{337, &CTV_NyquistAttr::showLabels},          {338, &CTV_NyquistAttr::showChangeVector},
                        {342, &CTV_NyquistAttr::showCurrentVector},   {339, &CTV_NyquistAttr::showReferenceVector},
                        {340, &CTV_NyquistAttr::showScatterCircle},   {341, &CTV_NyquistAttr::showCheckLevels}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const uint8_t before = opts.Nyquist().*c.field;
    auto d = open();
    // Attached after the dialog is open, so the list holds only what the clicks cause.
    Notes notes(d.get());
    QCheckBox* box = DlgItem<QCheckBox>(page<QWidget>(*d, 0), c.id);
    EXPECT_EQ(box->isChecked(), before != 0);
    // Three clicks leave the box opposite to where it began, and the field has to follow. The
    // message is expected once, for the page's change to modified, not once per click.
    box->click();
    box->click();
    box->click();
    EXPECT_EQ(d->WorkingCopy()->*c.field, before ? 0 : 1);
    EXPECT_EQ(notes.states, std::vector<int>{1});  // told once
    EXPECT_EQ(click(d.get(), IDOK), 0);
    EXPECT_EQ(opts.Nyquist().*c.field, before ? 0 : 1);
  }
  // The boxes read at once into the record.
  auto d = open();
  auto* view = page<CTV_NyquistViewPageWindow>(*d, 0);
  // Sets the boxes from code instead of clicking them; ReadChecks then takes their state into the
  // working copy. Six flags of 1 add up to 6 whatever they were before.
  for (int id : {337, 338, 342, 339, 340, 341}) DlgItem<QCheckBox>(view, id)->setChecked(true);
  view->ReadChecks();
  const CTV_NyquistAttr& w = *d->WorkingCopy();
  EXPECT_EQ(w.showLabels + w.showChangeVector + w.showCurrentVector + w.showReferenceVector + w.showScatterCircle +
                w.showCheckLevels,
            6);
}

// A text outside 0 to 100 is not taken while it is being edited; on losing the focus it is pulled
// to the nearer limit, 150 to 100, and counts as a change. A valid text such as "25" is taken at
// once.
TEST_F(NyquistDialog, HysteresisWithinZeroToHundred) {
  auto d = open();
  auto* view = page<CTV_NyquistViewPageWindow>(*d, 0);
  CRangeEdit* h = view->Hysteresis();
  h->setText("150");  // typed, "1" and "15" would be taken on the way
  EXPECT_EQ(d->WorkingCopy()->hysteresis, 10);
  EXPECT_FALSE(view->IsModified());
  loseFocus(h);
  EXPECT_EQ(h->text(), "100");
  EXPECT_EQ(d->WorkingCopy()->hysteresis, 100);
  EXPECT_TRUE(view->IsModified());
  type(h, "25");
  EXPECT_EQ(d->WorkingCopy()->hysteresis, 25);
  EXPECT_EQ(click(d.get(), IDOK), 0);
  EXPECT_EQ(opts.Nyquist().hysteresis, 25);
  // Only entering and leaving the field changes nothing.
  d = open();
  view = page<CTV_NyquistViewPageWindow>(*d, 0);
  loseFocus(view->Hysteresis());
  EXPECT_FALSE(view->IsModified());
  EXPECT_EQ(click(d.get(), IDOK), 4);
  // A stored value the whole-number field cannot show stays while the field shows it as loaded;
  // typed back after a change, the shown text is the stored value again.
  for (const double stored : {12.5, 150.0}) {
    opts.Nyquist().hysteresis = stored;
    d = open();
    view = page<CTV_NyquistViewPageWindow>(*d, 0);
    loseFocus(view->Hysteresis());
    EXPECT_EQ(d->WorkingCopy()->hysteresis, stored);
    EXPECT_FALSE(view->IsModified());
    const QString shown = view->Hysteresis()->text();
    type(view->Hysteresis(), "25");
    EXPECT_EQ(d->WorkingCopy()->hysteresis, 25);
    type(view->Hysteresis(), shown);
    EXPECT_EQ(d->WorkingCopy()->hysteresis, stored);
  }
}

// A view that starts below the range is moved up with its width kept and then cut at the top: -2
// to 6 becomes 0 to 8, while -5 to 30 moves to 0 to 35 and is cut to 0 to 20. The page does not
// count as modified, so opening the dialog alone gives OK nothing to save.
TEST_F(NyquistDialog, TheAmplitudeViewIsShiftedIntoTheRange) {
  struct Case {
    TV_RangeRecord stored;
    double from, to;
  };
  const Case cases[] = {
      {{0, 20, 0, 20, -2, 6, 1, 2}, 0, 8},     // shifted up, width kept
      {{0, 20, 0, 20, -5, 30, 1, 2}, 0, 20},   // shifted, then cut at the top
      {{0, 20, 0, 20, 2, 30, 1, 2}, 2, 20},    // cut at the top
      {{1, 20, 1, 20, 3, 6, 1, 2}, 3, 6},      // inside: as it is
  };
  for (const Case& c : cases) {
    opts.Nyquist().Group(kGroupAmpl) = c.stored;
    auto d = open();
    auto* y = page<CTV_RangePageWindow>(*d, 1);
    const TV_RangeRecord& w = d->WorkingCopy()->Group(kGroupAmpl);
    EXPECT_DOUBLE_EQ(w.viewMin, c.from) << c.stored.viewMin;
    EXPECT_DOUBLE_EQ(w.viewMax, c.to) << c.stored.viewMax;
    EXPECT_EQ(y->Edit(306)->text(), QString::number(c.from, 'f', 3));
    EXPECT_EQ(y->Edit(307)->text(), QString::number(c.to, 'f', 3));
    EXPECT_FALSE(y->IsModified());
  }
}

// ---- view options dialog ----------------------------------------------------------------------

class ViewOptions : public ChooserFixture {
 protected:
  // Only the view storage is given, as the second argument. The control window receives the
  // refresh messages that the listener counts.
  ViewOptions() {
    opts.SetLanguage(1033);
    opts.InitStorage(nullptr, view.get());
    opts.SetControlWindow(&control);
  }
  // Takes the window back from the options before the members are destroyed.
  ~ViewOptions() override { opts.SetControlWindow(nullptr); }
  // The options carry the choice of device and page, so both are set before the dialog is built.
  // They are set on each call, which keeps an earlier opening from affecting the next.
  std::unique_ptr<CTV_ViewOptDlg> open(bool printer = false, ULONG page = 0) {
    opts.printerViewOptions = printer;
    opts.viewOptionsPage = page;
    auto d = std::make_unique<CTV_ViewOptDlg>(&opts);
    EXPECT_EQ(d->InitDialog(), 0);
    d->show();
    return d;
  }
  // Like the page helper of the Nyquist fixture, but with the base class of the view pages as the
  // default, which is enough to ask whether a page is modified.
  template <class Page = CTV_ViewParamsPageWindow>
  Page* page(CTV_OptDlg& d, int index) {
    d.Sheet()->setCurrentIndex(index);
    return static_cast<Page*>(d.Pages()[static_cast<size_t>(index)]);
  }
  // Looks for a saved set by opening its sub-storage. The pointer releases it on return, so the
  // exclusive open does not stand in the way of a later save or load.
  bool saved(const char16_t* sub) {
    qx::ComPtr<IStorage> s;
    return SUCCEEDED(view->OpenStorage(sub, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, s.put()));
  }

  qx::ComPtr<IStorage> view = memoryStorage();
  QWidget control;
  // Bound to the control window, so it has to be declared after it.
  Notes notes{&control};
  CTV_UIOptions opts;
};

// The sheet has four pages, so index 3 is accepted and 9 falls back to the first. The working copy
// is of the chosen device, 0 for the screen and 1 for the printer, and starts with the values of
// that set.
TEST_F(ViewOptions, OpeningByDeviceAndPage) {
  struct Case {
    bool printer;
    ULONG page;
    const char* caption;
    int shown;
  };
  const Case cases[] = {{false, 0, "Screen view parameters", 0},
                        {true, 3, "Printer view parameters", 3},
                        {false, 2, "Screen view parameters", 2},
                        {true, 9, "Printer view parameters", 0}};
  for (const Case& c : cases) {
    auto d = open(c.printer, c.page);
    EXPECT_EQ(d->objectName(), "110");
    EXPECT_EQ(d->windowTitle(), c.caption);
    EXPECT_EQ(d->Sheet()->currentIndex(), c.shown);
    EXPECT_EQ(d->WorkingCopy()->GetDeviceKind(), c.printer ? 1 : 0);
    EXPECT_TRUE(d->WorkingCopy()->SameValues(c.printer ? opts.Printer() : opts.Screen()));
  }
  auto d = open();
  ASSERT_EQ(d->Sheet()->count(), 4);
  const char* titles[] = {"Pane", "Axes", "View", "Labels"};
  const char* templates[] = {"107", "111", "217", "218"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(d->Sheet()->tabText(i), titles[i]);
    EXPECT_EQ(d->Pages()[static_cast<size_t>(i)]->objectName(), templates[i]);
  }
  // Here Apply is visible and stays disabled until something changes; the Nyquist dialog hides the
  // same button.
  auto* apply = DlgItem<QPushButton>(d.get(), 207);
  EXPECT_TRUE(apply->isVisible());
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_EQ(apply->text(), "Apply");
  EXPECT_EQ(DlgItem<QPushButton>(d.get(), IDCANCEL)->text(), "Cancel");
  QWidget* pane = d->Pages()[0];
  EXPECT_EQ(DlgItem<QCheckBox>(pane, 214)->text(), "Grid");
  EXPECT_EQ(DlgItem<QLabel>(pane, 230)->text(), "BackGround");
  EXPECT_EQ(DlgItem<QLabel>(pane, 225)->text(), "Frame");
  EXPECT_EQ(DlgItem<QWidget>(pane, 222)->toolTip(), "Click for color selection");
  QWidget* lines = d->Pages()[2];
  for (const auto& [id, text] : {std::pair{240, "Graph lines"}, {245, "Alarm level"}, {248, "Cursor line"}})
    EXPECT_EQ(DlgItem<QLabel>(lines, id)->text(), text);
  QWidget* labels = d->Pages()[3];
  EXPECT_EQ(DlgItem<QRadioButton>(labels, 265)->text(), "Hand");
  EXPECT_TRUE(DlgItem<QRadioButton>(labels, 265)->isChecked());
  EXPECT_EQ(DlgItem<QLabel>(labels, 259)->text(), "Active graph background");
}

// The table pairs a sample button with a function reading its colour. The function takes a whole
// attribute set, so the same one reads the working copy and the set in force.
TEST_F(ViewOptions, SampleColoursTakeTheChoiceAndCancelStillCounts) {
  struct Case {
    int page, id;
    std::function<COLORREF(CTV_PictAttr&)> value;
  };
  const Case cases[] = {
      {0, 222, [](CTV_PictAttr& a) { return a.pane.v.backColor; }},
      {0, 223, [](CTV_PictAttr& a) { return a.pane.v.frameColor; }},
      {0, 226, [](CTV_PictAttr& a) { return a.pane.v.wallBackColor; }},
      {0, 227, [](CTV_PictAttr& a) { return a.pane.v.wallFrameColor; }},
      {1, 232, [](CTV_PictAttr& a) { return a.axis.v.lineColor; }},
      {1, 233, [](CTV_PictAttr& a) { return a.axis.v.fillColor; }},
      {1, 237, [](CTV_PictAttr& a) { return a.axis.v.textColor; }},
      {3, 258, [](CTV_PictAttr& a) { return a.handLabel.v.backColor; }},
      {3, 260, [](CTV_PictAttr& a) { return a.handLabel.v.activeBackColor; }},
      {3, 267, [](CTV_PictAttr& a) { return a.handLabel.v.markColor; }},
      {3, 263, [](CTV_PictAttr& a) { return a.handLabel.v.textColor; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto d = open();
    const COLORREF before = c.value(*d->WorkingCopy());
    CTV_ViewParamsPageWindow* p = page(*d, c.page);
    answer = 0;  // Cancel: the old colour, yet modified and Apply enabled
    DlgItem<QPushButton>(p, c.id)->click();
    EXPECT_EQ(c.value(*d->WorkingCopy()), before);
    EXPECT_TRUE(p->IsModified());
    EXPECT_TRUE(DlgItem<QPushButton>(d.get(), 207)->isEnabled());
    answer = 0x123456;
    DlgItem<QPushButton>(p, c.id)->click();
    EXPECT_EQ(c.value(*d->WorkingCopy()), 0x123456u);
    EXPECT_NE(c.value(opts.Screen()), 0x123456u);  // the options' set waits for Apply or OK
  }
  // Eleven samples clicked twice, once cancelled and once answered, make 22 calls; a cancelled
  // call counts too.
  EXPECT_EQ(chooserCalls, 22);
  // The sample drawn on a background shows the new background at once.
  auto d = open();
  CTV_ViewParamsPageWindow* pane = page(*d, 0);
  answer = 0x00AA00;
  DlgItem<QPushButton>(pane, 222)->click();
  EXPECT_EQ(DlgItem<qx::chart::CColorButton>(pane, 223)->GetColor(), 0x00AA00u);
  page(*d, 1);
  EXPECT_EQ(DlgItem<qx::chart::CColorButton>(d->Pages()[1], 232)->GetColor(), 0x00AA00u);
  // The grid box.
  const bool grid = d->WorkingCopy()->pane.v.grid;
  DlgItem<QCheckBox>(pane, 214)->click();
  EXPECT_EQ(d->WorkingCopy()->pane.v.grid, !grid);
}

// Values outside 9 to 36 are ignored and leave the page unmodified. With "40" the step "4" is
// refused as well, so the old height remains. With "12" the step "1" is refused and the full text
// taken, and the up-down control follows.
TEST_F(ViewOptions, TextHeightsStayWithinNineToThirtySix) {
  auto d = open();
  CTV_ViewParamsPageWindow* axes = page(*d, 1);
  auto* edit = DlgItem<CRangeEdit>(axes, 239);
  auto* upDown = DlgItem<QScrollBar>(axes, 238);
  const int32_t before = d->WorkingCopy()->axis.v.textHeight;
  EXPECT_EQ(edit->text(), QString::number(before));
  EXPECT_EQ(upDown->value(), before);
  for (const char* text : {"40", "5"}) {
    type(edit, text);
    EXPECT_EQ(d->WorkingCopy()->axis.v.textHeight, before) << text;
  }
  edit->setText("abc");
  EXPECT_EQ(d->WorkingCopy()->axis.v.textHeight, before);
  EXPECT_FALSE(axes->IsModified());
  type(edit, "12");
  EXPECT_EQ(d->WorkingCopy()->axis.v.textHeight, 12);
  EXPECT_EQ(upDown->value(), 12);
  EXPECT_TRUE(axes->IsModified());
  // The up-down control: to its end and one step further.
  upDown->triggerAction(QAbstractSlider::SliderToMaximum);
  upDown->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(edit->text(), "36");
  EXPECT_EQ(d->WorkingCopy()->axis.v.textHeight, 36);
  upDown->triggerAction(QAbstractSlider::SliderToMinimum);
  upDown->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(d->WorkingCopy()->axis.v.textHeight, 9);
  // The labels page edits the set its radios choose.
  auto* labels = page<CTV_LabelParamsPage>(*d, 3);
  auto* height = DlgItem<CRangeEdit>(labels, 255);
  // Both label sets share the controls of this page. The hand set's height is kept so the test can
  // show that typing 20 reaches the automatic set alone, and that the first radio brings the hand
  // height back into the field.
  const int32_t hand = d->WorkingCopy()->handLabel.v.textHeight;
  DlgItem<QRadioButton>(labels, 266)->click();
  EXPECT_EQ(labels->Edited(), &d->WorkingCopy()->autoLabel);
  type(height, "20");
  EXPECT_EQ(d->WorkingCopy()->autoLabel.v.textHeight, 20);
  EXPECT_EQ(d->WorkingCopy()->handLabel.v.textHeight, hand);
  DlgItem<QRadioButton>(labels, 265)->click();
  EXPECT_EQ(height->text(), QString::number(hand));
  answer = 0x0000FF;
  DlgItem<QPushButton>(labels, 258)->click();
  EXPECT_EQ(d->WorkingCopy()->handLabel.v.backColor, 0x0000FFu);
  EXPECT_NE(d->WorkingCopy()->autoLabel.v.backColor, 0x0000FFu);
}

// One sequence over the same options, in which later steps rely on earlier ones. Cancel drops what
// has not been applied but does not undo an Apply, so its result depends on whether there was one:
// 0 after an Apply, otherwise 4.
TEST_F(ViewOptions, ApplyOkAndCancelWithAndWithoutStorage) {
  // OK without changes: 4, the set untouched, nothing saved.
  CTV_PictAttr printerBefore(1);
  printerBefore.CopyFrom(opts.Printer());
  // The printer set, so that the screen set is still unsaved when the next step begins.
  auto d = open(true);
  EXPECT_EQ(click(d.get(), IDOK), 4);
  EXPECT_TRUE(opts.Printer().SameValues(printerBefore));
  EXPECT_FALSE(saved(u"PrnPictAttr"));
  // Apply, then Cancel: the applied change stays, 0, one refresh per Apply.
  d = open();
  // Listens to the dialog itself for the modified states; the fixture's listener on the control
  // window counts the refreshes.
  Notes pages(d.get());
  answer = 0x010203;
  DlgItem<QPushButton>(page(*d, 0), 222)->click();
  EXPECT_EQ(pages.states, std::vector<int>{1});
  DlgItem<QPushButton>(d.get(), 207)->click();
  EXPECT_EQ(opts.Screen().pane.v.backColor, 0x010203u);
  EXPECT_TRUE(saved(u"ScrPictAttr"));
  EXPECT_EQ(notes.refreshes, 1);
  EXPECT_FALSE(d->AnyModified());
  EXPECT_FALSE(DlgItem<QPushButton>(d.get(), 207)->isEnabled());
  EXPECT_EQ(pages.states, (std::vector<int>{1, 0}));
  // Apply is disabled again, and a click on a disabled button does nothing, so the count of
  // refreshes must stay at 1.
  DlgItem<QPushButton>(d.get(), 207)->click();  // nothing to apply
  EXPECT_EQ(notes.refreshes, 1);
  answer = 0x040506;
  // A second change after the Apply, pending when Cancel is pressed. The first colour stays in
  // force and this one is dropped without another refresh.
  DlgItem<QPushButton>(page(*d, 0), 226)->click();
  EXPECT_EQ(click(d.get(), IDCANCEL), 0);
  EXPECT_EQ(opts.Screen().pane.v.backColor, 0x010203u);
  EXPECT_NE(opts.Screen().pane.v.wallBackColor, 0x040506u);
  EXPECT_EQ(notes.refreshes, 1);
  // The saved set loads back.
  CTV_PictAttr back(0);
  EXPECT_EQ(back.Load(view.get()), S_OK);
  EXPECT_EQ(back.pane.v.backColor, 0x010203u);
  // Reopened: nothing applied yet; Cancel after a change answers 4 and keeps the set.
  d = open();
  EXPECT_FALSE(d->Applied());
  // The chooser still answers 0x040506, as set before the reopening, and does so again for the
  // dialog without a storage below.
  DlgItem<QPushButton>(page(*d, 0), 226)->click();
  EXPECT_EQ(click(d.get(), IDCANCEL), 4);
  EXPECT_NE(opts.Screen().pane.v.wallBackColor, 0x040506u);
  // Without a storage OK only copies.
  CTV_UIOptions bare;
  bare.SetLanguage(1033);
  CTV_ViewOptDlg plain(&bare);
  ASSERT_EQ(plain.InitDialog(), 0);
  EXPECT_EQ(plain.Storage(), nullptr);
  plain.Sheet()->setCurrentIndex(1);
  DlgItem<QPushButton>(plain.Pages()[1], 232)->click();
  EXPECT_EQ(click(&plain, IDOK), 0);
  EXPECT_EQ(bare.Screen().axis.v.lineColor, 0x040506u);
  // Without options nothing opens.
  CTV_ViewOptDlg none(nullptr);
  EXPECT_EQ(none.InitDialog(), -1);
  EXPECT_EQ(click(&none, IDOK), 4);
}

// A view storage that cannot be written: Apply shows the failure and the colour taken stays in
// force; the dialog goes on.
TEST_F(ViewOptions, AFailedSaveIsShown) {
  qx::ComPtr<IStorage> readOnly = qx::test::readOnlyStorage();
  ASSERT_TRUE(readOnly);
  opts.InitStorage(nullptr, readOnly.get());
  std::vector<std::u16string> boxes;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o.caption + u"|" + o.text);
    return 1;
  });
  auto d = open();
  answer = 0x010203;
  DlgItem<QPushButton>(page(*d, 0), 222)->click();
  DlgItem<QPushButton>(d.get(), 207)->click();
  EXPECT_EQ(opts.Screen().pane.v.backColor, 0x010203u);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(u"Saving to file error\n0x"), std::u16string::npos);
  EXPECT_TRUE(d->isVisible());
  // Cancel answers 0 because Apply took the colour, even though saving it failed.
  EXPECT_EQ(click(d.get(), IDCANCEL), 0);
  qx::ui::setMessageBoxAutoAnswer({});
}

// Clicking a line's button runs the line dialog modally and returns when that closes. The action
// for the dialog therefore has to be registered with whenModal before each click, or the test
// would hang in the click.
TEST_F(ViewOptions, TheLinesPageRunsTheLineDialog) {
  auto d = open();
  auto* lines = page<CTV_LineParamsPage>(*d, 2);
  // A reference into the working copy, so changes made by the line dialog can be read here without
  // fetching the line again.
  CTV_LineAttr::Line& active = d->WorkingCopy()->line.v[1];  // points flag set, marker 4
  const CTV_LineAttr::Line before = active;
  ASSERT_EQ(CTV_LineParamsPage::LineOfButton(235), 1);
  // An id that is no line button gives -1, which must not be used as an index.
  EXPECT_EQ(CTV_LineParamsPage::LineOfButton(999), -1);
  auto* button = DlgItem<CLinePointButton>(lines, 235);
  EXPECT_TRUE(button->IsPointMode());
  // Cancel after a colour was chosen: the line as it was, the page modified.
  bool markers = false;
  whenModal([&](QWidget* w) {
    auto* dlg = static_cast<CTV_DlgLineParam*>(w);
    markers = dlg->Values().markers;
    answer = 0x00FF00;
    DlgItem<QPushButton>(w, kIdLineColor)->click();
    DlgItem<QPushButton>(w, IDCANCEL)->click();
  });
  button->click();
  EXPECT_TRUE(markers);
  EXPECT_EQ(active, before);
  // The line is restored, yet the page counts as modified, as it does after a cancelled colour
  // choice on a sample button.
  EXPECT_TRUE(lines->IsModified());
  // OK: colour, style and width taken, the points flag kept.
  whenModal([&](QWidget* w) {
    answer = 0x0000FF;
    DlgItem<QPushButton>(w, kIdLineColor)->click();
    DlgItem<QComboBox>(w, kIdLineStyle)->setCurrentIndex(2);
    type(DlgItem<CRangeEdit>(w, kIdLineWidth), "3");
    DlgItem<QPushButton>(w, IDOK)->click();
  });
  button->click();
  EXPECT_EQ(active.color, 0x0000FFu);
  EXPECT_EQ(active.style, 2);
  EXPECT_EQ(active.width, 3);
  // The line dialog returns no points flag to store, so the flag has to keep its old value. For a
  // line with points the chosen style, here 2, is also the number of the marker, which the button
  // shows.
  EXPECT_EQ(active.points, before.points);
  EXPECT_EQ(d->WorkingCopy()->line.Pen(1)->GetLogPen().lopnWidth.x, 3);
  EXPECT_EQ(button->GetMarker(), 2);
  // The cursor line draws its style, never marks.
  whenModal([&](QWidget* w) {
    markers = static_cast<CTV_DlgLineParam*>(w)->Values().markers;
    DlgItem<QPushButton>(w, IDCANCEL)->click();
  });
  // Sets the points flag of the cursor line by hand, to show that its dialog opens without markers
  // even then.
  d->WorkingCopy()->line.v[6].points = 1;
  DlgItem<QPushButton>(lines, 239)->click();
  EXPECT_FALSE(markers);
  EXPECT_EQ(click(d.get(), IDOK), 0);
  EXPECT_EQ(opts.Screen().line.v[1].color, 0x0000FFu);
}

// ---- line parameters dialog -------------------------------------------------------------------

class LineDialog : public ChooserFixture {};

// The dialog edits values of its own and writes them to the caller's record on OK. Cancel leaves
// the record as it was to the byte and answers 0, the plain QDialog rejection, not the 4 of the
// option dialogs.
TEST_F(LineDialog, TextsValuesAndResults) {
  // In order: the background of the preview, the colour of the line, its style, its width, and
  // whether the style numbers are markers.
  TV_LineParams p{0x808080, 0x112233, 3, 2, false};
  const TV_LineParams given = p;
  {
    CTV_DlgLineParam d(&p, 1033);
    EXPECT_EQ(d.objectName(), "440");
    EXPECT_EQ(d.windowTitle(), "Line parameters");
    for (const auto& [id, text] : {std::pair{205, "Color"}, {206, "Style"}, {207, "Width"}})
      EXPECT_EQ(DlgItem<QLabel>(&d, id)->text(), text);
    EXPECT_EQ(DlgItem<QPushButton>(&d, IDCANCEL)->text(), "Cancel");
    EXPECT_EQ(DlgItem<QPushButton>(&d, IDOK)->text(), "OK");
    EXPECT_EQ(DlgItem<QWidget>(&d, kIdLineColor)->toolTip(), "Click for color selection");
    EXPECT_EQ(DlgItem<QComboBox>(&d, kIdLineStyle)->count(), 5);
    EXPECT_EQ(DlgItem<QComboBox>(&d, kIdLineStyle)->currentIndex(), 3);
    EXPECT_EQ(DlgItem<CRangeEdit>(&d, kIdLineWidth)->text(), "2");
    EXPECT_EQ(d.Preview()->GetColor(), 0x808080u);
    EXPECT_EQ(d.Preview()->GetPen().GetLogPen().lopnStyle, 3u);
    EXPECT_EQ(d.Preview()->GetPen().GetLogPen().lopnColor, 0x112233u);
    // A colour chosen, then Cancel: the caller's values stay.
    answer = 0x445566;
    DlgItem<QPushButton>(&d, kIdLineColor)->click();
    EXPECT_EQ(d.Preview()->GetPen().GetLogPen().lopnColor, 0x445566u);
    d.show();
    EXPECT_EQ(click(&d, IDCANCEL), 0);
  }
  EXPECT_EQ(std::memcmp(&p, &given, sizeof p), 0);
  // OK: the width truncated, the style of the list.
  CTV_DlgLineParam d(&p, 1049);
  EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Параметры линии"));
  type(DlgItem<CRangeEdit>(&d, kIdLineWidth), "2.9");
  DlgItem<QComboBox>(&d, kIdLineStyle)->setCurrentIndex(1);
  EXPECT_EQ(d.Preview()->GetPen().GetLogPen().lopnStyle, 1u);
  answer = 0x0A0B0C;
  DlgItem<QPushButton>(&d, kIdLineColor)->click();
  DlgItem<QPushButton>(&d, IDOK)->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.style, 1);
  EXPECT_EQ(p.color, 0x0A0B0Cu);
  // A stored style the list lacks (the null pen, 5) stays through an OK for a new colour; it was
  // saved as the solid line the list showed.
  p.style = 5;
  // The list has five entries, 0 to 4, so style 5 has none. As the list is not touched, OK must
  // keep the 5 and take only the new colour.
  CTV_DlgLineParam other(&p, 1033);
  answer = 0x010203;
  DlgItem<QPushButton>(&other, kIdLineColor)->click();
  DlgItem<QPushButton>(&other, IDOK)->click();
  EXPECT_EQ(p.style, 5);
  EXPECT_EQ(p.color, 0x010203u);
}

// In marker mode the style number names the marker, so the pen of the preview has to stay solid
// whatever the number is.
TEST_F(LineDialog, MarkerModeDrawsASolidLineWithMarks) {
  for (int style : {0, 1, 2, 3, 4}) {
    TV_LineParams p{0xFFFFFF, 0x0000FF, style, 1, true};
    CTV_DlgLineParam d(&p, 1033);
    EXPECT_EQ(d.Preview()->GetPen().GetLogPen().lopnStyle, qx::chart::PS_SOLID) << style;
    EXPECT_TRUE(d.Preview()->IsPointMode());
    EXPECT_EQ(d.Preview()->GetMarker(), style);
  }
  // The list items: a black line across the middle, in marker mode with three marks on it.
  auto drawn = [](int code, bool markers, bool selected) {
    QImage image(80, 12, QImage::Format_RGB32);
    ChartDC dc(&image);
    DrawStyleItem(dc, RECT{0, 0, 80, 12}, code, markers, selected, false);
    return image;
  };
  auto dark = [](const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 128; };
  QImage solid = drawn(1, true, false);  // dashed as a style, solid as a marker list's line
  for (int x = 0; x < 80; x += 3) EXPECT_TRUE(dark(solid, x, 6)) << x;
  // The first mark sits at a quarter of the width, 80 / 4 = 20, and begins 2 pixels before it, at
  // 18. Row 4 lies above the line, so a dark pixel there belongs to the mark; x = 10 in the same
  // row is outside it.
  EXPECT_TRUE(dark(solid, 18 + 2, 4));   // the first square mark, from a quarter less 2
  EXPECT_FALSE(dark(solid, 10, 4));
  QImage dashed = drawn(1, false, false);
  // The same code 1 as a style gives a dashed line. Light pixels are counted along its row, which
  // avoids depending on the exact dash pattern, and row 4 has to be free of marks.
  int gaps = 0;
  for (int x = 0; x < 80; ++x) gaps += dark(dashed, x, 6) ? 0 : 1;
  EXPECT_GT(gaps, 10);
  EXPECT_FALSE(dark(dashed, 20, 4));
  // A selected item is drawn inverted: the background is dark at row 2 and the line across row 6
  // is light.
  QImage inverted = drawn(0, false, true);
  EXPECT_TRUE(dark(inverted, 5, 2));
  EXPECT_FALSE(dark(inverted, 5, 6));
}

// ---- the controller's commands ----------------------------------------------------------------

TEST_F(ViewOptions, ControllerCommandsOpenTheDeviceDialog) {
  // A controller of its own, with its own options; those of the fixture take no part here.
  CTV_UIController ui;
  ui.SetLanguage(1033);
  struct Case {
    UINT command;
    const char* caption;
    bool refreshed;
  };
  for (const Case& c : {Case{32828, "Screen view parameters", true}, Case{32829, "Printer view parameters", false}}) {
    ui.ClearCalls();
    QString caption;
    int shown = -1;
    // Registered before the command, because MenuCommand returns only after the modal dialog has
    // closed. The caption and page are copied out while the dialog still exists.
    whenModal([&](QWidget* w) {
      caption = w->windowTitle();
      shown = static_cast<CTV_OptDlg*>(w)->Sheet()->currentIndex();
      DlgItem<QPushButton>(w, IDOK)->click();
    });
    EXPECT_EQ(ui.MenuCommand(c.command), 0);
    EXPECT_EQ(caption, c.caption);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(ui.Options().printerViewOptions, c.command == 32829);
    const auto& calls = ui.Calls();
    // The screen command refreshes the view even though OK changed nothing; the printer command
    // does not, as the view on the screen does not use that set.
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "Refresh 4") != calls.end(), c.refreshed);
  }
  // The property objects' way: the screen dialog on a page.
  int shown = -1;
  whenModal([&](QWidget* w) {
    shown = static_cast<CTV_OptDlg*>(w)->Sheet()->currentIndex();
    DlgItem<QPushButton>(w, IDCANCEL)->click();
  });
  // Opens the screen dialog on page 2 directly. Cancel without an Apply answers 4, and the call
  // passes that on.
  EXPECT_EQ(ui.ShowViewOptions(false, 2), 4);
  EXPECT_EQ(shown, 2);
}

}  // namespace dlgtest
}  // namespace

namespace {
namespace dlgtest {

// The pages as a person sees them: every control inside its page, none over another, the texts in
// reading order.
class ScreenshotTvoDialogs : public ViewOptions {
 protected:
  // Controls a person reads or clicks (group boxes and separators hold or underline them).
  static void expectLaidOut(QWidget* page) {
    // The page whole within its window.
    EXPECT_TRUE(page->window()->rect().contains(QRect(page->mapTo(page->window(), QPoint(0, 0)), page->size())))
        << page->objectName().toStdString();
    // The page has to be the current one of its sheet, since hidden controls are left out below
    // and a hidden page would yield an empty list.
    EXPECT_GE(page->width(), page->minimumWidth());
    EXPECT_GE(page->height(), page->minimumHeight());
    std::vector<QWidget*> controls;
    // Takes direct children only, so the inner parts of a combo box or an edit field are not
    // compared with their owner. QLabel derives from QFrame, hence the second cast: without it the
    // labels would be dropped along with the separators.
    for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (w->isVisible() && !qobject_cast<QGroupBox*>(w) && !(qobject_cast<QFrame*>(w) && !qobject_cast<QLabel*>(w)))
        controls.push_back(w);
    ASSERT_FALSE(controls.empty());
    // Texts shown whole.
    for (QWidget* w : controls) {
      // A control narrower than its size hint cuts off its text. Edit fields and push buttons are
      // left out of this check.
      if (qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
        EXPECT_LE(w->sizeHint().width(), w->width()) << qx::test::shownText(w);
      }
    }
    // Compares each pair once by starting at i + 1. Controls that merely touch pass, because
    // rectangles with no pixel in common do not intersect.
    for (size_t i = 0; i < controls.size(); ++i) {
      EXPECT_TRUE(page->rect().contains(controls[i]->geometry())) << controls[i]->objectName().toStdString();
      for (size_t j = i + 1; j < controls.size(); ++j)
        EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
            << controls[i]->objectName().toStdString() << " " << controls[j]->objectName().toStdString();
    }
  }
};

// Static mode is used because its first Nyquist page has the most controls. After the layout
// checks in both languages, pictures are taken of the English dialogs.
TEST_F(ScreenshotTvoDialogs, NyquistBodeViewOptionsAndLineDialogs) {
  opts.SetWorkMode(kWorkModeStatic);
  // In Russian first, whose texts are the longer ones.
  opts.SetLanguage(1049);
  for (bool nyquistDialog : {true, false}) {
    std::unique_ptr<CTV_OptDlg> d;
    if (nyquistDialog) d = std::make_unique<CTV_NyquistOptDlg>(&opts);
    else d = std::make_unique<CTV_ViewOptDlg>(&opts);
    ASSERT_EQ(d->InitDialog(), 0);
    d->show();
    // Runs from the last page to the first, so the sheet ends on page 0. For the English Nyquist
    // dialog below, that is the page in the screenshot.
    for (int i = d->Sheet()->count() - 1; i >= 0; --i) {
      d->Sheet()->setCurrentIndex(i);
      expectLaidOut(d->Pages()[static_cast<size_t>(i)]);
    }
  }
  opts.SetLanguage(1033);
  CTV_NyquistOptDlg nyquist(&opts);
  ASSERT_EQ(nyquist.InitDialog(), 0);
  nyquist.show();
  for (int i = 2; i >= 0; --i) {
    nyquist.Sheet()->setCurrentIndex(i);
    expectLaidOut(nyquist.Pages()[static_cast<size_t>(i)]);
  }
  EXPECT_TRUE(qx::test::hasContent(qx::test::screenshot(&nyquist, QStringLiteral("TVO_NyquistOptions"))));
  CTV_BodeOptDlg bode(&opts);
  ASSERT_EQ(bode.InitDialog(), 0);
  bode.show();
  for (int i = 1; i >= 0; --i) {
    bode.Sheet()->setCurrentIndex(i);
    expectLaidOut(bode.Pages()[static_cast<size_t>(i)]);
  }
  // The expected order is that of reading: the six boxes from the top, then the two radios.
  EXPECT_EQ(qx::test::shownTexts<QAbstractButton>(nyquist.Pages()[0]),
            (std::vector<std::string>{"Display label", "Show vector changing", "Show current vector to vibrations",
                                      "Show supporting vector", "Show circumference of scattering",
                                      "Show checking level to vibrations", "Date time", "Frequency of rotation "}));
  auto d = open();
  for (int i = 3; i >= 0; --i) {
    d->Sheet()->setCurrentIndex(i);
    expectLaidOut(d->Pages()[static_cast<size_t>(i)]);
  }
  // The buttons under the pages, the dialog around them.
  for (int id : {IDOK, 207, IDCANCEL}) {
    QWidget* b = DlgItem<QWidget>(d.get(), id);
    EXPECT_GT(b->y(), d->Sheet()->geometry().bottom());
    EXPECT_TRUE(d->rect().contains(b->geometry())) << id;
  }
  EXPECT_LT(DlgItem<QWidget>(d.get(), IDOK)->x(), DlgItem<QWidget>(d.get(), IDCANCEL)->x());
  d->Sheet()->setCurrentIndex(2);
  EXPECT_TRUE(qx::test::hasContent(qx::test::screenshot(d.get(), QStringLiteral("TVO_ViewOptionsLines"))));
  // Marker mode with marker 2, so the picture shows the preview and the list with marks.
  TV_LineParams p{0x808080, 0x00FFFF, 2, 2, true};
  CTV_DlgLineParam line(&p, 1033);
  line.show();
  // The dialog is its own window here, so the same checks apply to its controls directly.
  expectLaidOut(&line);
  EXPECT_TRUE(qx::test::hasContent(qx::test::screenshot(&line, QStringLiteral("TVO_LineParams"))));
}

}  // namespace dlgtest
}  // namespace
