// The view-interval form and the device form offscreen: record to form and back, the count
// edit, the clamped dates, and the device list.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include <string>
#include <vector>

#include "qx/qt_app.h"
#include "qx/screenshot.h"
#include "qxfw/registry.h"
#include "settings.h"
#include "settingsforms.h"
#include "textlanguage.h"
#include "treofakes.h"

namespace {

using treedesk::TIntervConfigForm;

tagIntervProfile intervRecord(DWORD mode, DWORD unit, LONG count) {
  tagIntervProfile r;
  SetDefaultIntervProfile(&r);
  r.mode = mode;
  r.unit = unit;
  r.count = count;
  r.from = tovik_interval::FromCivil(2020, 3, 4, 0);
  r.to = tovik_interval::FromCivil(2021, 5, 6, tovik_interval::kTicksPerDay - tovik_interval::kTicksPerSecond);
  return r;
}

TEST(TreoIntervForm, RecordRoundTripsThroughTheForm) {
  const treotest::TextLanguage english(1033);
  TIntervConfigForm form;
  EXPECT_EQ(form.cbbRecent->count(), 3);  // day, month, year
  EXPECT_EQ(form.cbbRecent->itemText(0), "days");
  EXPECT_EQ(form.cbbCurBegin->count(), 2);  // month, year
  EXPECT_EQ(form.cbbPrevFull->itemText(1), "year");
  const struct {
    DWORD mode;
    DWORD unit;
    LONG count;
    DWORD wantUnit;
  } cases[] = {{1, 0, 1, 0}, {2, 0, 1, 0}, {4, 2048, 12, 2048}, {4, 64, 99, 64}, {8, 512, 1, 512}, {16, 2048, 1, 2048},
               {4, 8, 3, 64},   // a unit the list lacks: the first item
               {4, 64, 500, 64}, {4, 64, 0, 64}};  // a count beyond the spin box kept while untouched
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.unit));
    const tagIntervProfile in = intervRecord(c.mode, c.unit, c.count);
    form.Show(in);
    tagIntervProfile out;
    SetDefaultIntervProfile(&out);
    form.Take(out);
    EXPECT_EQ(out.mode, c.mode);
    EXPECT_EQ(out.unit, c.wantUnit);
    EXPECT_EQ(out.count, c.mode == 4 ? c.count : 1);
    EXPECT_EQ(out.from.dwLowDateTime, in.from.dwLowDateTime);
    EXPECT_EQ(out.to.dwHighDateTime, in.to.dwHighDateTime);
    EXPECT_EQ(out.to.dwLowDateTime, in.to.dwLowDateTime);
    // Enabling follows the mode: the dates only for a span, the count only for "the last".
    EXPECT_EQ(form.dpkFrom->isEnabled(), c.mode == 2);
    EXPECT_EQ(form.udcRecent->isEnabled(), c.mode == 4);
    EXPECT_EQ(form.cbbPrevFull->isEnabled(), c.mode == 16);
    EXPECT_TRUE(form.rbAll->isEnabled());
  }
}

TEST(TreoIntervForm, CountEditAndDatesAreKeptSound) {
  TIntervConfigForm form;
  std::vector<tagIntervProfile> changes;
  form.Show(intervRecord(4, 64, 7));
  form.onChange = [&](const tagIntervProfile& r) { changes.push_back(r); };
  for (const char* text : {"0", "ab", ""}) {
    SCOPED_TRACE(text);
    form.edtRecent->setText(text);
    form.edtRecentChange();
    EXPECT_EQ(form.edtRecent->text(), "7");
    EXPECT_EQ(form.udcRecent->value(), 7);
  }
  form.edtRecent->setText("42");
  form.edtRecentChange();
  EXPECT_EQ(form.udcRecent->value(), 42);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().count, 42);
  EXPECT_EQ(changes.back().mode, 4u);
  // A stored count the spin box cannot hold stays through a change of unit; a count set is taken.
  form.Show(intervRecord(4, 64, 500));
  EXPECT_EQ(form.udcRecent->value(), 99);
  form.cbbRecent->setCurrentIndex(1);
  emit form.cbbRecent->activated(1);
  EXPECT_EQ(changes.back().unit, 512u);
  EXPECT_EQ(changes.back().count, 500);
  form.udcRecent->setValue(98);
  EXPECT_EQ(changes.back().count, 98);

  // from <= to: a from after to becomes to, a to before from becomes from.
  form.Show(intervRecord(2, 0, 1));
  form.dpkFrom->setDate(QDate(2022, 1, 1));
  EXPECT_EQ(form.dpkFrom->date(), QDate(2021, 5, 6));
  form.dpkTo->setDate(QDate(2019, 1, 1));
  EXPECT_EQ(form.dpkTo->date(), QDate(2021, 5, 6));
  form.dpkFrom->setDate(QDate(2020, 1, 1));
  EXPECT_EQ(form.dpkFrom->date(), QDate(2020, 1, 1));
}

TEST(TreoIntervForm, PageFollowsTheFormAndMarksItChanged) {
  auto pages = qx::makeObject<treotest::Pages>();
  auto page = qx::makeObject<treotest::PageItem>(u"Interv");
  treedesk::TIntervConfigPro interv;
  interv.Attach(pages.get());
  ASSERT_EQ(interv.MakePage(page.get()), S_OK);
  interv.Record() = intervRecord(1, 0, 1);
  interv.Show();
  pages->log.clear();
  interv.Form()->rbUpToNow->click();
  interv.Form()->rbRecent->click();
  EXPECT_EQ(interv.Record().mode, 4u);
  EXPECT_EQ(interv.Record().unit, 64u);
  EXPECT_FALSE(pages->log.empty());
  EXPECT_EQ(pages->log.back(), "state 1 1");
}

using ScreenshotTreoIntervPage = ::testing::Test;

TEST_F(ScreenshotTreoIntervPage, IntervPage) {
  const treotest::TextLanguage english(1033);
  TIntervConfigForm form;
  form.Show(intervRecord(4, 512, 3));
  form.resize(340, 265);
  form.show();
  const QImage image = qx::test::screenshot(&form, "treedesk_interval_page");
  EXPECT_EQ(form.windowTitle().toStdString(), "Choosing Data Interval");
  // Row by row: the three choices of the upper group, the span's dates on the row below the
  // second, and the three choices bound to the current date, each followed by its fields.
  const auto date = [&](int y, int m, int d) {
    return form.dpkFrom->locale().toString(QDate(y, m, d), form.dpkFrom->displayFormat()).toStdString();
  };
  EXPECT_EQ(qx::test::shownTexts(&form),
            (std::vector<std::string>{" Display/analyze: ", "All available data", "Within a time span:", "from ",
                                      date(2020, 3, 4), "to ", date(2021, 5, 6), "With a binding to current date:",
                                      "for the last", "3", "3", "months", "within the current", "month",
                                      "for the previous", "month"}));
  // The record's choice is checked; only its own fields can be edited.
  for (QRadioButton* b :
       {form.rbAll, form.rbInterval, form.rbUpToNow, form.rbRecent, form.rbCurBegin, form.rbPrevFull}) {
    EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    EXPECT_EQ(b->isChecked(), b == form.rbUpToNow || b == form.rbRecent) << b->text().toStdString();
  }
  for (QWidget* w : std::initializer_list<QWidget*>{form.dpkFrom, form.dpkTo, form.edtRecent, form.udcRecent,
                                                    form.cbbRecent, form.cbbCurBegin, form.cbbPrevFull}) {
    const bool own = w == form.edtRecent || w == form.udcRecent || w == form.cbbRecent;
    EXPECT_EQ(w->isEnabled(), own) << w->metaObject()->className() << " " << qx::test::shownText(w);
  }
  // The lower choices lie indented below "With a binding to current date:".
  const QRect upToNow = qx::test::rectIn(&form, form.rbUpToNow);
  for (QRadioButton* b : {form.rbRecent, form.rbCurBegin, form.rbPrevFull}) {
    EXPECT_GT(qx::test::rectIn(&form, b).top(), upToNow.bottom()) << b->text().toStdString();
    EXPECT_GE(qx::test::rectIn(&form, b).left(), upToNow.left()) << b->text().toStdString();
  }
  EXPECT_TRUE(qx::test::hasContent(image));
}

TEST(TreoDeviceForm, ListShowsTheKindsAndTheStoredChoice) {
  const treotest::TextLanguage english(1033);
  const std::u16string path = qx::fw::WorkKeyName() + u"\\Devices";
  tovik_win32::TRegKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, true).SetDword(u"DefaultDevice", 7);
  auto pages = qx::makeObject<treotest::Pages>();
  auto page = qx::makeObject<treotest::PageItem>(u"Device");
  treedesk::TDefDeviceConfig device(true);
  device.Attach(pages.get());
  ASSERT_EQ(device.MakePage(page.get()), S_OK);
  EXPECT_FALSE(device.MustAsk());
  device.Show();
  EXPECT_EQ(device.Form()->CB1->count(), 7);
  EXPECT_EQ(device.Form()->CB1->currentIndex(), 4);  // 9, 10, 11, 8, 7
  EXPECT_FALSE(device.Form()->btnOK->isVisibleTo(device.Form()));
  device.Form()->CB1->setCurrentIndex(0);
  device.TakeFromForm();
  ASSERT_EQ(device.Store(), S_OK);
  DWORD code = 0;
  tovik_win32::TRegKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ, false).GetDword(u"DefaultDevice", code);
  EXPECT_EQ(code, 9u);

  // The start-up dialog: an unknown stored code asks, the first entry is offered; only OK ends it.
  tovik_win32::TRegKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, false).SetDword(u"DefaultDevice", 42);
  treedesk::TDefDeviceConfig startup(false);
  EXPECT_TRUE(startup.MustAsk());
  treedesk::TDialogDevicesForm* dialog = startup.CreateDialog(nullptr);
  startup.Show();
  EXPECT_EQ(dialog->CB1->currentIndex(), 0);
  EXPECT_EQ(dialog->windowTitle(), "Select data collection device");
  dialog->show();
  dialog->reject();
  EXPECT_TRUE(dialog->isVisible());
  dialog->done(QDialog::Accepted);
  EXPECT_FALSE(dialog->isVisible());
}

}  // namespace
