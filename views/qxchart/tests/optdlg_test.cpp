// The option dialogs' common parts: the dialog's OK, Apply and Cancel results, the pages'
// modified flag and up-down controls, and the range pages driven by typing and leaving fields.
#include <gtest/gtest.h>

#include <QFocusEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include "axefakes.h"
#include "qx/qt_app.h"
#include "qxchart/optdlg.h"

namespace qx::chart {
namespace {

using test::AxeOptions;

// The page under test for horizontal ranges. The record belongs to the test, and the page writes
// straight into it, so a test reads its own RangeRecord after each edit. Options and record must
// both outlive the page, which keeps only the pointer to the record.
class XPage : public CSV_ParamsPageT<229, CSV_RangePageWindow> {
 public:
  XPage(CUIOptions* o, RangeRecord* r) : CSV_ParamsPageT(o, ParamsKind::Spectrum), range(r) {}
  RangeRecord* GetRange() override { return range; }
  QString GetUnitText() override { return QStringLiteral("Hz"); }
  // Every value the page writes into a field goes through this format, which is why the tests
  // expect texts such as "10.00" and "5.00".
  std::string GetNumberFormat() override { return "%.2f"; }
  RangeRecord* range;
};

// A page with unit radios over one range per unit kind. Choosing another unit changes kind, and
// GetRange then hands out another record, so the fields have to be loaded again after a switch.
class YPage : public CSV_ParamsPageT<230, CSV_RangeYPageWindow> {
 public:
  explicit YPage(CUIOptions* o) : CSV_ParamsPageT(o, ParamsKind::Wave) {}
  // The kind is the index into four records, so it must stay within 0 to 3; nothing here checks
  // it.
  RangeRecord* GetRange() override { return &ranges[static_cast<size_t>(kind)]; }
  int GetUnitKind() override { return kind; }
  void SetUnitKind(int k) override { kind = k; }
  int GetSystemOfUnits() override { return 1; }
  int GetArrayUnit() override { return arrayUnit; }
  // Returning the id itself as the text lets a test read from a label which string the page asked
  // for, for instance "5064", without depending on a translation.
  QString Text(unsigned id) const override { return QString::number(id); }
  std::array<RangeRecord, 4> ranges{};
  int kind = 0;
  int arrayUnit = 0;
};

// Sends the focus-out event directly, so the page's work on leaving a field runs before this
// returns and does not depend on the window being active. The event can live on the stack because
// sendEvent delivers it synchronously.
void leave(CRangeEdit* e) {
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(e, &out);
}

// One edit of a case: the control id of the field and the keys typed into it, in place of its
// whole old text.
struct Step {
  int edit;
  const char* text;
};

// The start record lists the data limits, the manual limits, the shown interval, then the range
// mode and the view mode. {0, 1, 0, 10, 2, 8, 2, 2} is data 0 to 1, manual limits 0 to 10,
// interval 2 to 8, limits by hand and the interval's own mode. The upper manual limit and the
// range mode are not compared.
struct RangeCase {
  const char* name;
  RangeRecord start;
  std::vector<Step> steps;
  double viewMin, viewMax, manualMin;
  int viewMode;
  bool modified;
};

// Edits 298 and 299 are the limits, 306 and 307 the interval. With view mode 1 the interval
// follows the limits: 1.5 and 7 typed as limits give the interval 1.5 to 7. Typing 3 as the
// interval's start sets mode 2, so a later limit of 1 leaves that 3 in place.
TEST(RangePageTest, TypingAndLeavingTheFields) {
  const std::vector<RangeCase> cases = {
      {"interval below the limit is clamped on leaving",
       {0, 1, 0, 10, 2, 8, 2, 2}, {{306, "-5"}}, 0, 8, 0, 2, true},
      {"interval edit sets interval mode 2, later limits leave it",
       {0, 1, 0, 10, 0, 10, 2, 1}, {{306, "3"}, {298, "1"}}, 3, 10, 1, 2, true},
      {"limit followed by the interval in interval mode 1",
       {0, 1, 0, 10, 0, 10, 2, 1}, {{298, "1.5"}, {299, "7"}}, 1.5, 7, 1.5, 1, true},
      {"a change below 1e-6 is no change", {0, 1, 0, 10, 2, 8, 2, 2}, {{306, "2.0000001"}}, 2, 8, 0, 2, false},
      {"the same value retyped", {0, 1, 0, 10, 2, 8, 2, 2}, {{307, "8.00"}}, 2, 8, 0, 2, false},
      {"letters store nothing", {0, 1, 0, 10, 2, 8, 2, 2}, {{306, "abc"}}, 2, 8, 0, 2, false},
  };
  AxeOptions options;
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    RangeRecord r = c.start;
    XPage page(&options, &r);
    page.show();
    // Loading the fields must not count as a change; otherwise the cases expecting an unmodified
    // page could not tell an edit from the load.
    EXPECT_FALSE(page.IsModified());
    for (const Step& s : c.steps) {
      CRangeEdit* e = page.Edit(s.edit);
      // The old text is selected so that the first key replaces it. Without this the keys would be
      // added to the formatted value already in the field.
      e->selectAll();
      QTest::keyClicks(e, QString::fromLatin1(s.text));
      leave(e);
    }
    EXPECT_DOUBLE_EQ(r.viewMin, c.viewMin);
    EXPECT_DOUBLE_EQ(r.viewMax, c.viewMax);
    EXPECT_DOUBLE_EQ(r.manualMin, c.manualMin);
    EXPECT_EQ(r.viewMode, c.viewMode);
    EXPECT_EQ(page.IsModified(), c.modified);
  }
}

// The upper limit is 10 and the interval ends at 8. Setting 12 leaves 8 in the record while the
// field is being edited; only leaving it stores the clamped 10 and rewrites the text.
TEST(RangePageTest, ValuesOutsideTheLimitsAreNotStoredWhileTyped) {
  AxeOptions options;
  RangeRecord r{0, 1, 0, 10, 2, 8, 2, 2};
  XPage page(&options, &r);
  page.show();
  page.Edit(kIdIntervalTo)->setText("12");
  EXPECT_DOUBLE_EQ(r.viewMax, 8);
  leave(page.Edit(kIdIntervalTo));
  EXPECT_DOUBLE_EQ(r.viewMax, 10);
  EXPECT_EQ(page.Edit(kIdIntervalTo)->text(), "10.00");
}

// Limits by data use the pair 0 to 5 with their fields disabled, limits by hand the pair 1 to 9.
// View mode is 1, so the interval moves with the limits to 1 to 9.
TEST(RangePageTest, LimitsModeRadiosSwitchThePairs) {
  AxeOptions options;
  RangeRecord r{0, 5, 1, 9, 0, 5, 1, 1};
  XPage page(&options, &r);
  page.show();
  auto* byData = DlgItem<QRadioButton>(&page, kIdLimitsByData);
  auto* byHand = DlgItem<QRadioButton>(&page, kIdLimitsByHand);
  EXPECT_TRUE(byData->isChecked());
  EXPECT_FALSE(page.Edit(kIdLimitFrom)->isEnabled());
  EXPECT_EQ(page.Edit(kIdLimitTo)->text(), "5.00");
  EXPECT_EQ(DlgItem<QLabel>(&page, kIdLimitsUnit)->text(), "Hz");
  EXPECT_EQ(DlgItem<QLabel>(&page, 407)->text(), "Display limits");

  QTest::mouseClick(byHand, Qt::LeftButton);
  EXPECT_EQ(r.rangeMode, 2);
  EXPECT_TRUE(page.Edit(kIdLimitFrom)->isEnabled());
  EXPECT_EQ(page.Edit(kIdLimitFrom)->text(), "1.00");
  EXPECT_EQ(page.Edit(kIdIntervalTo)->text(), "9.00");
  EXPECT_DOUBLE_EQ(r.viewMin, 1);
  EXPECT_DOUBLE_EQ(r.viewMax, 9);
  EXPECT_TRUE(page.IsModified());

  // Back to the data: the manual pair stays as it was.
  page.SetModified(false);
  // The flag was cleared just before, so the modified state checked below can come only from this
  // second switch.
  QTest::mouseClick(byData, Qt::LeftButton);
  EXPECT_EQ(r.rangeMode, 1);
  EXPECT_DOUBLE_EQ(r.manualMin, 1);
  EXPECT_DOUBLE_EQ(r.manualMax, 9);
  EXPECT_EQ(page.Edit(kIdLimitTo)->text(), "5.00");
  EXPECT_TRUE(page.IsModified());
}

// The limits by hand are 0 to 10, so a stored interval of -3 to 20 becomes 0 to 10. The record
// itself is corrected on loading, not only the texts, with no field edited.
TEST(RangePageTest, LoadingClampsAndWritesTheValueBack) {
  AxeOptions options;
  RangeRecord r{0, 1, 0, 10, -3, 20, 2, 2};
  XPage page(&options, &r);
  page.show();
  EXPECT_DOUBLE_EQ(r.viewMin, 0);
  EXPECT_DOUBLE_EQ(r.viewMax, 10);
  EXPECT_EQ(page.Edit(kIdIntervalFrom)->text(), "0.00");
}

// Kinds 0 and 2 get different upper limits, 5 and 2, so the limit field shows which record is
// loaded. This page keeps the default number format, hence three decimals.
TEST(RangePageTest, UnitRadios) {
  AxeOptions options;
  YPage page(&options);
  page.ranges[0] = {0, 1, 0, 5, 0, 5, 2, 1};
  page.ranges[2] = {0, 1, 0, 2, 0, 2, 2, 1};
  page.show();
  auto* displacement = DlgItem<QRadioButton>(&page, kIdUnitDisplacement);
  EXPECT_TRUE(displacement->isChecked());
  EXPECT_EQ(DlgItem<QLabel>(&page, kIdLimitsUnit)->text(), "5064");
  EXPECT_EQ(page.Edit(kIdLimitTo)->text(), "5.000");

  QTest::mouseClick(displacement, Qt::LeftButton);  // already checked: nothing
  EXPECT_FALSE(page.IsModified());
  QTest::mouseClick(DlgItem<QRadioButton>(&page, kIdUnitAcceleration), Qt::LeftButton);
  EXPECT_EQ(page.kind, 2);
  EXPECT_EQ(page.Edit(kIdLimitTo)->text(), "2.000");
  EXPECT_EQ(DlgItem<QLabel>(&page, kIdIntervalUnit)->text(), "5066");
  EXPECT_TRUE(page.IsModified());
}

// Array unit 104 takes the choice of unit away: the radio is disabled and the label asks for text
// 5070, where array unit 0 gave 5064 for the same kind and system.
TEST(RangePageTest, UnitRadiosDisabledForAnotherArrayUnit) {
  AxeOptions options;
  YPage page(&options);
  page.arrayUnit = 104;
  page.show();
  EXPECT_FALSE(DlgItem<QRadioButton>(&page, kIdUnitVelocity)->isEnabled());
  EXPECT_EQ(DlgItem<QLabel>(&page, kIdLimitsUnit)->text(), "5070");
}

// 1033 is US English and 1049 Russian. The labels have fixed widths, so a longer translation would
// be cut; comparing the size hint with the real width catches this. A child's object name is its
// control id in decimal.
TEST(RangePageTest, FieldLabelsShowWholeInBothLanguages) {
  for (LANGID language : {LANGID(1033), LANGID(1049)}) {
    SCOPED_TRACE(language);
    AxeOptions options;
    options.SetLanguage(language);
    RangeRecord r{0, 1, 0, 10, 2, 8, 2, 2};
    XPage page(&options, &r);
    page.show();
    for (int id : {296, 297, 304, 305}) {
      const auto* label = page.findChild<QLabel*>(QString::number(id));
      ASSERT_NE(label, nullptr) << id;
      EXPECT_FALSE(label->text().isEmpty()) << id;
      EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
    }
  }
}

// The result depends on all three arguments: kind 0 gives 5064 in system 1 with array unit 0, but
// 5069 in system 2 with array unit 101. An id of 0 is also a possible result, as for kind 1 with
// array unit 105.
TEST(RangePageTest, UnitTextIds) {
  struct Case {
    int kind, system, arrayUnit;
    unsigned id;
  };
  for (const Case& c : std::vector<Case>{{0, 1, 0, 5064}, {0, 2, 101, 5069}, {1, 1, 112, 5065}, {1, 0, 0, 5068},
                                         {2, 1, 0, 5066}, {2, 2, 113, 5067}, {3, 1, 0, 5070}, {0, 1, 104, 5070},
                                         {1, 1, 105, 0}, {2, 1, 100, 0}})
    EXPECT_EQ(YUnitTextId(c.kind, c.system, c.arrayUnit), c.id) << c.kind << " " << c.system << " " << c.arrayUnit;
}

// --- dialog and page base ----------------------------------------------------------------------

class CountPage : public CSV_ParamsPageT<231> {
 public:
  explicit CountPage(CUIOptions* o) : CSV_ParamsPageT(o, ParamsKind::Spectrum, QStringLiteral("Count")) {
    edit = new QLineEdit(this);
    edit->setObjectName("500");
    // The up-down 501 is tied to the edit 500 and runs from 0 to 10, starting at 3. The edit is
    // created and named first, so the id given as the buddy already belongs to a child.
    AddUpDown(501, 500, QRect(0, 0, 16, 22), 0, 10, 3);
  }
  // Receives the id of the up-down, not that of its edit: one step up from 3 records {501, 4}.
  void SetIntValue(int id, int value) override { set.push_back({id, value}); }
  QLineEdit* edit;
  std::vector<std::pair<int, int>> set;
};

// Counts Apply calls and records the notifications of the pages, so the tests see what the dialog
// does without real parameters. The page pointer is set in CreatePages and is valid only after
// Initialize ran with options.
class TestDlg : public CSV_OptDlg {
 public:
  using CSV_OptDlg::CSV_OptDlg;
  void CreatePages() override {
    page = new CountPage(options_);
    AddPage(page);
  }
  void Apply() override { ++applied; }
  void OnParamsModified(ParamsKind kind, CSV_ParamsPageWindow*, bool m) override { told.push_back({kind, m}); }
  CountPage* page = nullptr;
  int applied = 0;
  std::vector<std::pair<ParamsKind, bool>> told;
};

// Apply runs only when OK meets a modified page, and the result then becomes kOptApplied. Cancel
// drops the change without calling Apply.
TEST(OptDlgTest, OkAndCancelResults) {
  AxeOptions options;
  struct Case {
    const char* name;
    bool modify;
    int button;
    int result, applied;
  };
  for (const Case& c : std::vector<Case>{{"OK unchanged", false, IDOK, kOptNothing, 0},
                                         {"OK modified", true, IDOK, kOptApplied, 1},
                                         {"Cancel modified", true, IDCANCEL, kOptNothing, 0}}) {
    SCOPED_TRACE(c.name);
    TestDlg dlg(&options, nullptr);
    dlg.Initialize();
    ASSERT_NE(dlg.Sheet(), nullptr);
    EXPECT_EQ(dlg.Sheet()->count(), 1);
    EXPECT_TRUE(DlgItem<QPushButton>(&dlg, kIdOptApply)->isHidden());
    if (c.modify) dlg.page->SetModified(true);
    QTest::mouseClick(DlgItem<QPushButton>(&dlg, c.button), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), c.result);
    EXPECT_EQ(dlg.applied, c.applied);
  }
}

// The sheet is as large as its largest page: every control of every page shows whole, the
// buttons below the sheet.
class TwoPageDlg : public CSV_OptDlg {
 public:
  using CSV_OptDlg::CSV_OptDlg;
  void CreatePages() override {
    AddPage(new CountPage(options_));
    AddPage(new YPage(options_));
  }
  void Apply() override {}
};

TEST(OptDlgTest, EveryPageShowsAllItsControls) {
  AxeOptions options;
  TwoPageDlg dlg(&options, nullptr);
  dlg.Initialize();
  dlg.show();
  ASSERT_EQ(dlg.Sheet()->count(), 2);
  for (int i = 0; i < dlg.Sheet()->count(); ++i) {
    dlg.Sheet()->setCurrentIndex(i);
    QWidget* page = dlg.Sheet()->widget(i);
    // Lets the sheet finish showing the newly chosen page before the positions are read.
    QApplication::processEvents();
    SCOPED_TRACE(i);
    // What of the page the sheet shows: the page clipped by the sheet's page area.
    const QRect area = QRect(page->parentWidget()->mapTo(&dlg, QPoint(0, 0)), page->parentWidget()->size())
                           .intersected(dlg.Sheet()->geometry());
    // Only the page's direct children are checked; the inner widgets of a composite control are
    // covered by their parent's rectangle.
    for (QWidget* c : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      EXPECT_TRUE(area.contains(QRect(c->mapTo(&dlg, QPoint(0, 0)), c->size())))
          << c->objectName().toStdString() << " at " << c->geometry().bottom() << ", area " << area.height();
  }
  for (int id : {IDOK, IDCANCEL}) {
    auto* b = DlgItem<QPushButton>(&dlg, id);
    EXPECT_GT(b->geometry().top(), dlg.Sheet()->geometry().bottom());
    EXPECT_TRUE(dlg.rect().contains(b->geometry()));
  }
}

// Without options Initialize makes neither sheet nor pages, so dlg.page stays null and must not be
// used here. OK still has to end the dialog cleanly, with nothing applied.
TEST(OptDlgTest, WithoutOptionsTheDialogIsEmpty) {
  TestDlg dlg(nullptr, nullptr);
  dlg.Initialize();
  EXPECT_EQ(dlg.Sheet(), nullptr);
  EXPECT_TRUE(dlg.Pages().empty());
  dlg.OnOK();
  EXPECT_EQ(dlg.result(), kOptNothing);
  EXPECT_EQ(dlg.applied, 0);
}

// Four calls give two notifications: clearing a clear flag and setting a set one are silent.
TEST(OptDlgTest, ModifiedFlagToldOnlyOnChange) {
  AxeOptions options;
  TestDlg dlg(&options, nullptr);
  dlg.Initialize();
  dlg.page->SetModified(false);
  dlg.page->SetModified(true);
  dlg.page->SetModified(true);
  dlg.page->SetModified(false);
  const std::vector<std::pair<ParamsKind, bool>> want = {{ParamsKind::Spectrum, true}, {ParamsKind::Spectrum, false}};
  EXPECT_EQ(dlg.told, want);
}

TEST(OptDlgTest, UpDownWritesItsBuddyAndStores) {
  AxeOptions options;
  CountPage page(&options);
  auto* upDown = DlgItem<QScrollBar>(&page, 501);
  // A step as the user makes it: 3 becomes 4, is written to the edit and reaches SetIntValue once.
  // The page has no dialog around it here.
  upDown->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(page.edit->text(), "4");
  const std::vector<std::pair<int, int>> want = {{501, 4}};
  EXPECT_EQ(page.set, want);
  upDown->setValue(7);  // not a step of the user's: the last announced control still stores it
  EXPECT_EQ(page.edit->text(), "7");
}

}  // namespace
}  // namespace qx::chart
