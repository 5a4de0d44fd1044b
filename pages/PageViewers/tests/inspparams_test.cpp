// The report parameters dialog: the record shown, the interval controls, OK's state, the
// out-of-range question and what OK stores.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <optional>
#include <string>
#include <vector>

#include "inspparams.h"
#include "pagefixture.h"
#include "qx/widgetcheck.h"
#include "qx/screenshot.h"
#include "qx/ui/messagebox.h"

namespace inspparamstest {

using pageviewers::TInspParamsForm;
using pageviewers::TInspParamsRecord;
namespace look = qx::test::look;

// Splits a 64-bit tick count into the two DWORD halves of a FILETIME, low word first. Together
// with ticksOf it lets the tests do date arithmetic on plain integers and convert only where the
// form needs a FILETIME.
FILETIME fileTime(ULONGLONG ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}
// The high word is widened before the shift, because shifting a 32-bit DWORD by 32 would be
// undefined. It undoes fileTime exactly, so the comparisons below are exact to one tick.
ULONGLONG ticksOf(const FILETIME& ft) { return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// One day in FILETIME ticks of 100 ns: 24 * 3600 * 10,000,000. Adding it moves a date while
// keeping its time of day.
constexpr ULONGLONG kDay = 864000000000ull;
constexpr ULONGLONG k20240305 = 0x1da6e9010f9c000ull;         // 2024-03-05 00:00:00.000
// Midnight plus kDay less 10,000 ticks, so one millisecond before the next midnight. This is the
// end the form is expected to give for a chosen day, not the last tick of that day.
constexpr ULONGLONG k20240305Last = 0x1da6f593b6358f0ull;     // 2024-03-05 23:59:59.999
constexpr ULONGLONG k20240305At10 = 0x1da6ee3e2a5d000ull;     // 2024-03-05 10:00:00

// The report viewer's global interval: none, or [start, end].
class GlobalInterval final : public pageviewers::TInspGlobalIntervalSource {
 public:
  // Returns 1 with the outputs left alone when there is no interval, and 2 when the bounds were
  // written. Either pointer may be null.
  int GetGlobalInterval(FILETIME* start, FILETIME* end) override {
    // Counted before the early return, so a call that finds no interval is counted too. A count of
    // 0 therefore proves that the form never asked.
    ++asked;
    if (!interval) return 1;
    if (start) *start = fileTime(interval->first);
    if (end) *end = fileTime(interval->second);
    return 2;
  }
  std::optional<std::pair<ULONGLONG, ULONGLONG>> interval;
  int asked = 0;
};

// Each test gets a fresh fixture, so questions, answer and viewer start from their defaults. A
// test that opens several forms shares them between those forms and has to reset what it counts
// itself.
class InspParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pvtest::setLanguage(1033);
    // Replaces the modal box with a handler that records the options and returns the current value
    // of answer. Since it reads the member at call time, a test can change the answer between two
    // forms.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      questions.push_back(o);
      return answer;
    });
  }
  // The handler captures this, so it must be removed before the fixture is destroyed, or a later
  // message box would call into a dead object.
  void TearDown() override { qx::ui::setMessageBoxAutoAnswer({}); }
  // Contents of 7 sets all three content bits and alarmsOnly is off, so a test changes only the
  // fields it is about. The times are stored as given, including values that are no usable date.
  TInspParamsRecord record(LONG type, ULONGLONG start, ULONGLONG end) {
    TInspParamsRecord r;
    r.start = fileTime(start);
    r.end = fileTime(end);
    r.alarmsOnly = false;
    r.contents = 7;
    r.dataType = type;
    return r;
  }
  std::vector<qx::ui::MessageBoxOptions> questions;
  int answer = IDYES;
  GlobalInterval viewer;
};

TEST_F(InspParamsTest, TheRecordIsShownAndADateThatCannotBeSetIsToday) {
  // The start has a time of day, 10:00, while the picker is compared by date only. The end is two
  // days after the 5th, hence the 7th.
  TInspParamsRecord r = record(3, k20240305At10, k20240305 + 2 * kDay);
  r.alarmsOnly = true;
  r.contents = 2;
  TInspParamsForm form(nullptr, &viewer, &r);
  EXPECT_EQ(form.StartDatePick->date(), QDate(2024, 3, 5));
  EXPECT_EQ(form.EndDatePick->date(), QDate(2024, 3, 7));
  EXPECT_EQ(form.StartDatePick->minimumDate(), QDate(1900, 1, 1));
  EXPECT_EQ(form.EndDatePick->maximumDate(), QDate(2099, 12, 31));
  EXPECT_TRUE(form.rbDataType3->isChecked());
  // Contents of 2 is the vibration bit alone, so the boxes for bits 1 and 4 are cleared. The
  // vibration box is checked but disabled, so the user cannot take it out of the report.
  EXPECT_FALSE(form.cbRegimePar->isChecked());
  EXPECT_FALSE(form.cbMonFormulas->isChecked());
  EXPECT_TRUE(form.cbVibro->isChecked());
  EXPECT_FALSE(form.cbVibro->isEnabled());
  EXPECT_TRUE(form.rbAlarmPoints->isChecked());
  // The form is never shown here, so isVisible would be false for every child. isVisibleTo tells
  // whether the control would appear once the form does.
  EXPECT_TRUE(form.StartDatePick->isVisibleTo(&form));

  // Dates before 1900, after 2099 or no date at all give today.
  for (ULONGLONG bad : {ULONGLONG{0}, ~ULONGLONG{0}, k20240305 + 40000 * kDay}) {
    // Zero ticks is the year 1601, 40,000 days after March 2024 falls in 2133, and all bits set is
    // beyond what Windows converts to a date. The same bad value goes into both ends, so each
    // picker has to fall back by itself.
    TInspParamsRecord b = record(7, bad, bad);
    TInspParamsForm f(nullptr, &viewer, &b);
    EXPECT_EQ(f.StartDatePick->date(), QDate::currentDate());
    EXPECT_EQ(f.EndDatePick->date(), QDate::currentDate());
    EXPECT_TRUE(f.rbDataType1->isChecked()) << "a type other than 1 to 3 keeps the design state";
    // The alarm choice is still taken from the record although its dates and type are unusable:
    // alarmsOnly is false, which selects all points.
    EXPECT_TRUE(f.rbAllPoints->isChecked());
  }
}

TEST_F(InspParamsTest, IntervalControlsAndOkStateByDataTypeAndDates) {
  struct Case {
    LONG type;
    int endDayOffset;  // end date relative to the start date
    bool intervalShown;
    bool okEnabled;
  };
  // An end before the start disables OK only for type 3; types 1 and 2 hide the interval and
  // ignore its order. Equal dates are accepted for type 3 because the interval covers whole days,
  // so one date is still a full day.
  const Case cases[] = {
      {1, -1, false, true}, {2, -1, false, true}, {3, -1, true, false},
      {3, 0, true, true},   {3, 1, true, true},   {1, 1, false, true},
  };
  for (const Case& c : cases) {
    // Gives each case its own number in a failure message, for example 3 * 10 - 1 = 29 for type 3
    // with the end a day early.
    SCOPED_TRACE(c.type * 10 + c.endDayOffset);
    // The offset is converted to unsigned for the product, so -1 wraps around, and the sum wraps
    // back to exactly one day before the start.
    TInspParamsRecord r = record(c.type, k20240305, k20240305 + static_cast<LONGLONG>(c.endDayOffset) * kDay);
    TInspParamsForm form(nullptr, &viewer, &r);
    EXPECT_EQ(form.StartDatePick->isVisibleTo(&form), c.intervalShown);
    EXPECT_EQ(form.lblIntervalTo->isVisibleTo(&form), c.intervalShown);
    EXPECT_EQ(form.EndDatePick->isEnabled(), c.intervalShown);
    EXPECT_EQ(form.btnOK->isEnabled(), c.okEnabled);
  }
  // Choosing the interval type shows the controls and re-checks OK at once.
  TInspParamsRecord r = record(1, k20240305 + kDay, k20240305);
  // Type 1 is opened with its end on the 5th and its start on the 6th. Selecting type 3 must
  // disable OK without any date being edited, and moving the end to the 6th makes the dates equal,
  // which enables it again.
  TInspParamsForm form(nullptr, &viewer, &r);
  form.rbDataType3->setChecked(true);
  EXPECT_TRUE(form.StartDatePick->isVisibleTo(&form));
  EXPECT_FALSE(form.btnOK->isEnabled());
  form.EndDatePick->setDate(QDate(2024, 3, 6));
  EXPECT_TRUE(form.btnOK->isEnabled());
}

TEST_F(InspParamsTest, ChosenIntervalCoversWholeDaysWithoutConversion) {
  TInspParamsRecord r = record(3, k20240305At10, k20240305At10);
  TInspParamsForm form(nullptr, &viewer, &r);
  FILETIME start{}, end{};
  // Both pickers hold the 5th, loaded from 10:00. The time of day is dropped: the start becomes
  // 00:00:00.000 and the end 23:59:59.999 of that date, with no shift between local time and UTC.
  form.GetChosenInterval(&start, &end);
  EXPECT_EQ(ticksOf(start), k20240305);
  EXPECT_EQ(ticksOf(end), k20240305Last);
  FILETIME untouched = fileTime(5);
  // With either output missing nothing is to be written; here the end is null, and the start must
  // keep its 5 ticks.
  form.GetChosenInterval(&untouched, nullptr);
  EXPECT_EQ(ticksOf(untouched), 5u);
}

TEST_F(InspParamsTest, GlobalIntervalQuestionAndStoredRecord) {
  // The global bounds lie a whole day outside the chosen day on each side: the start of the 4th
  // and the last millisecond of the 6th.
  const ULONGLONG dayBefore = k20240305 - kDay, dayAfter = k20240305Last + kDay;
  struct Case {
    const char* name;
    LONG type;
    std::optional<std::pair<ULONGLONG, ULONGLONG>> global;
    int answer;
    bool asked;
    bool stored;
  };
  // The global bounds are inclusive, so an equal interval raises no question, while a single tick
  // is enough to raise one: a global start at midnight + 1, or a global end at the last
  // millisecond - 1. Types 1 and 2 never ask, even when the global interval is a single instant on
  // the next day. Cases that expect no question answer No, so an unexpected question would also
  // block the store.
  const Case cases[] = {
      {"inside", 3, std::make_pair(dayBefore, dayAfter), IDNO, false, true},
      {"equal", 3, std::make_pair(k20240305, k20240305Last), IDNO, false, true},
      {"starts before, yes", 3, std::make_pair(k20240305 + 1, dayAfter), IDYES, true, true},
      {"ends after, no", 3, std::make_pair(dayBefore, k20240305Last - 1), IDNO, true, false},
      {"no global interval", 3, std::nullopt, IDNO, false, true},
      {"type 2 outside", 2, std::make_pair(dayAfter, dayAfter), IDNO, false, true},
      {"type 1 outside", 1, std::make_pair(dayAfter, dayAfter), IDNO, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all the cases, so the questions of the previous one must go before
    // this one is counted.
    questions.clear();
    answer = c.answer;
    viewer.interval = c.global;
    TInspParamsRecord r = record(c.type, k20240305At10, k20240305At10);
    // The record starts with values opposite to the ones chosen in the form, so both a store and a
    // refused store can be seen in every field checked below.
    r.contents = 0;
    r.alarmsOnly = true;
    TInspParamsForm form(nullptr, &viewer, &r);
    form.rbAllPoints->setChecked(true);
    form.cbMonFormulas->setChecked(true);
    EXPECT_EQ(form.OKActionExecute(), c.stored);
    // Must be an ASSERT, since questions[0] is read next and would be out of range if the question
    // had not come.
    ASSERT_EQ(questions.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(questions[0].caption, u"Report parameters");
      EXPECT_EQ(questions[0].text,
                u"The chosen time interval is out of global data range\r\n(see the \"Setings\\Data\" settings).\r\n\r\n"
                u"Proceed?");
      EXPECT_EQ(questions[0].customButtons, (std::vector<int>{IDYES, IDNO}));
    }
    // On a store the hidden dates are written for types 1 and 2 as well, widened from 10:00 to the
    // whole day. Contents becomes 2 for vibration plus 4 for formulas, which is 6. After a No the
    // record must be exactly as it was, with no field written before the question.
    if (c.stored) {
      EXPECT_EQ(r.dataType, c.type);
      EXPECT_EQ(ticksOf(r.start), k20240305) << "stored for every type";
      EXPECT_EQ(ticksOf(r.end), k20240305Last);
      EXPECT_FALSE(r.alarmsOnly);
      EXPECT_EQ(r.contents, 6u) << "vibration always, formulas as ticked";
    } else {
      EXPECT_EQ(ticksOf(r.start), k20240305At10);
      EXPECT_TRUE(r.alarmsOnly);
      EXPECT_EQ(r.contents, 0u);
    }
  }
}

TEST_F(InspParamsTest, WithoutARecordTheDesignStateStaysAndOkChangesNothing) {
  // An interval that ended in 1601 would raise the question for any date the pickers can hold.
  // With no record the form must return true before it even asks the viewer, although type 3 is
  // selected.
  viewer.interval = std::make_pair(ULONGLONG{0}, ULONGLONG{1});
  TInspParamsForm form(nullptr, &viewer, nullptr);
  EXPECT_TRUE(form.rbDataType1->isChecked());
  EXPECT_TRUE(form.cbRegimePar->isChecked());
  EXPECT_TRUE(form.cbMonFormulas->isChecked());
  // Neither point filter is selected in the design state, unlike with a record, where alarmsOnly
  // always picks one of the two.
  EXPECT_FALSE(form.rbAlarmPoints->isChecked());
  EXPECT_FALSE(form.rbAllPoints->isChecked());
  EXPECT_FALSE(form.StartDatePick->isVisibleTo(&form));
  form.rbDataType3->setChecked(true);
  EXPECT_TRUE(form.OKActionExecute());
  EXPECT_EQ(viewer.asked, 0);
  EXPECT_TRUE(questions.empty());
}

TEST_F(InspParamsTest, TextsInBothLanguages) {
  struct Case {
    DWORD lang;
    const char16_t* caption;
    const char16_t* interval;
    const char16_t* from;
    const char16_t* cancel;
  };
  const Case cases[] = {
      {1033, u"Report parameters", u"Data within the following interval", u" from ", u"Cancel"},
      {1049, u"Параметры отчета", u"Последние данные в интервале ", u"Интервал: от ", u"Отмена"},
  };
  for (const Case& c : cases) {
    // Set before the form is built, so that its constructor already sees the language. The next
    // test's SetUp puts 1033 back.
    pvtest::setLanguage(c.lang);
    TInspParamsForm form(nullptr, nullptr, nullptr);
    EXPECT_EQ(form.windowTitle().toStdU16String(), c.caption);
    EXPECT_EQ(form.rbDataType3->text().toStdU16String(), c.interval);
    EXPECT_EQ(form.lblIntervalFrom->text().toStdU16String(), c.from);
    EXPECT_EQ(form.btnCancel->text().toStdU16String(), c.cancel);
    EXPECT_EQ(form.btnOK->text(), QStringLiteral("OK"));
  }
}

// Each date picker shows its whole date in either language, for the widest dates of the range,
// and the interval row keeps its order inside its group.
TEST_F(InspParamsTest, DatePickersShowTheirWholeDate) {
  for (DWORD lang : {1033u, 1049u}) {
    SCOPED_TRACE(lang);
    setLanguage(lang);
    TInspParamsRecord r = record(3, k20240305, k20240305);
    TInspParamsForm form(nullptr, &viewer, &r);
    // The layout gives the child widgets their real sizes only when the form is shown, and the
    // widths are measured below.
    form.show();
    for (QDate date : {QDate(2026, 12, 20), QDate(2028, 9, 28), QDate(2099, 5, 30), QDate(1900, 1, 1)})
      for (QDateEdit* d : {form.StartDatePick, form.EndDatePick}) {
        d->setDate(date);
        // The text is drawn by the line edit inside the picker, which is narrower than the picker
        // because of its frame and button. Measuring that inner edit is what reveals a cut-off
        // date.
        const QLineEdit* edit = d->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()) + 4, edit->width())
            << edit->text().toStdString();
      }
    EXPECT_TRUE(look::leftOf(form.lblIntervalFrom, form.StartDatePick, &form));
    EXPECT_TRUE(look::leftOf(form.StartDatePick, form.lblIntervalTo, &form));
    EXPECT_TRUE(look::leftOf(form.lblIntervalTo, form.EndDatePick, &form));
    EXPECT_TRUE(look::wholly(form.grbNameDataType, form.EndDatePick));
  }
  setLanguage(1033);
}

using ScreenshotInspParams = InspParamsTest;

// The dialog with an interval chosen: the three groups top down with their fields in order, the
// interval kind checked and its dates shown and open in one row below it, the vibration box
// checked but closed, and OK (the default) left of Cancel at the bottom right; nothing cut off.
TEST_F(ScreenshotInspParams, IntervalChosen) {
  // Thirty days after 5 March is 4 April, so the two pickers show different months. Contents of 7
  // ticks all three boxes, and alarmsOnly off selects all points.
  TInspParamsRecord r = record(3, k20240305, k20240305 + 30 * kDay);
  TInspParamsForm form(nullptr, &viewer, &r);
  form.show();
  const QImage image = qx::test::screenshot(&form, "inspparams_interval");
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Report parameters"));
  // The texts are compared as one joined string, so order, leading spaces and any extra or missing
  // text all count. The dates are not in the list and are checked separately below.
  EXPECT_EQ(look::joined(look::shownTexts(&form)),
            look::joined({"Data time span", "Data from the latest machine inspection", "The latest data on machine",
                          "Data within the following interval", " from ", "to", "Data contents", "Vibration parameters",
                          "Operating mode parameters", "Monitoring formulas", " Alarm level ",
                          "Show only points with alarms or warnings", "Show all measurement points", "OK", "Cancel"}));
  for (QWidget* w : look::shown<QWidget>(&form)) EXPECT_TRUE(look::wholly(&form, w)) << w->objectName().toStdString();
  // The groups one below the other, each field inside its group.
  EXPECT_TRUE(look::above(form.grbNameDataType, form.grbDataStructure, &form));
  EXPECT_TRUE(look::above(form.grbDataStructure, form.rgbLimits, &form));
  EXPECT_TRUE(look::above(form.rgbLimits, form.btnOK, &form));
  // Radio buttons exclude each other among the children of one parent. The data types and the
  // point filters must therefore have different parents, or choosing one would clear the other.
  for (QRadioButton* b : {form.rbDataType1, form.rbDataType2, form.rbDataType3})
    EXPECT_EQ(b->parentWidget(), form.grbNameDataType);
  for (QCheckBox* b : {form.cbVibro, form.cbRegimePar, form.cbMonFormulas})
    EXPECT_EQ(b->parentWidget(), form.grbDataStructure);
  for (QRadioButton* b : {form.rbAlarmPoints, form.rbAllPoints}) EXPECT_EQ(b->parentWidget(), form.rgbLimits);
  // The kind and its interval: from, start, to, end in a row under the third kind, dates open.
  EXPECT_FALSE(form.rbDataType1->isChecked());
  EXPECT_FALSE(form.rbDataType2->isChecked());
  EXPECT_TRUE(form.rbDataType3->isChecked());
  EXPECT_TRUE(look::above(form.rbDataType3, form.StartDatePick, &form));
  EXPECT_TRUE(look::leftOf(form.lblIntervalFrom, form.StartDatePick, &form));
  EXPECT_TRUE(look::leftOf(form.StartDatePick, form.lblIntervalTo, &form));
  EXPECT_TRUE(look::leftOf(form.lblIntervalTo, form.EndDatePick, &form));
  // Neither picker is above the other, which together with the left-to-right checks places them in
  // the same row.
  EXPECT_FALSE(look::above(form.StartDatePick, form.EndDatePick, &form) ||
               look::above(form.EndDatePick, form.StartDatePick, &form));
  for (QDateEdit* d : {form.StartDatePick, form.EndDatePick}) {
    EXPECT_TRUE(look::shows(&form, d));
    EXPECT_TRUE(d->isEnabled());
  }
  EXPECT_EQ(form.StartDatePick->date(), QDate(2024, 3, 5));
  EXPECT_EQ(form.EndDatePick->date(), QDate(2024, 4, 4));
  // Contents: all three checked; only the vibration box closed.
  for (QCheckBox* b : {form.cbVibro, form.cbRegimePar, form.cbMonFormulas}) EXPECT_TRUE(b->isChecked());
  EXPECT_FALSE(form.cbVibro->isEnabled());
  EXPECT_TRUE(form.cbRegimePar->isEnabled());
  EXPECT_TRUE(form.cbMonFormulas->isEnabled());
  EXPECT_FALSE(form.rbAlarmPoints->isChecked());
  EXPECT_TRUE(form.rbAllPoints->isChecked());
  // OK and Cancel at the bottom right.
  EXPECT_TRUE(form.btnOK->isEnabled());
  EXPECT_TRUE(form.btnOK->isDefault());
  EXPECT_TRUE(look::leftOf(form.btnOK, form.btnCancel, &form));
  // A loose bound for the right-hand side: the left edge of OK must lie past the first third of
  // the form, whatever the font widths.
  EXPECT_GT(look::rectIn(form.btnOK, &form).left(), form.width() / 3);
  EXPECT_FALSE(image.isNull());
}

}  // namespace inspparamstest
