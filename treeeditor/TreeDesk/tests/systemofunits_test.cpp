// The default system of units: read and written through the client helper library loaded from
// the installation, its failures, and the dialog that ends only with OK or Abort.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <string>
#include <vector>

#include "QXClientHelper/QXClientHelper.h"
#include "qx/qt_app.h"
#include "qx/screenshot.h"
#include "qx/testing.h"
#include "qxfw/registry.h"
#include "systemofunits.h"

namespace {

using treedesk::TSystemOfUnitsConfig;

void setUnitsLanguage(DWORD lang) {
  const std::u16string path = qx::fw::WorkKeyName() + u"\\Setup";
  tovik_win32::TRegKey key(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, true);
  key.SetDword(u"LangID", lang);
  qx::fw::InitResourceDllSettings();
}

TEST(TreoSystemOfUnits, ReadAndWriteThroughTheHelper) {
  const std::u16string work = qx::fw::WorkKeyName();
  {
    TSystemOfUnitsConfig units;
    EXPECT_TRUE(FAILED(units.Read())) << "nothing stored is no answer";
    EXPECT_FALSE(tovik_win32::TRegKey(HKEY_CURRENT_USER, work.c_str(), KEY_READ, false).IsOpen())
        << "reading makes no key";
    units.SetValue(2);
    ASSERT_EQ(units.Write(), S_OK);
    units.SetValue(7);
    EXPECT_EQ(units.Write(), E_INVALIDARG);
  }
  TSystemOfUnitsConfig units;
  ASSERT_EQ(units.Read(), S_OK);
  EXPECT_EQ(units.Value(), 2u);

  // Another stored value: E_PENDING, and the value becomes metric.
  tovik_win32::TRegKey(HKEY_CURRENT_USER, work.c_str(), KEY_ALL_ACCESS, false).SetDword(kSystemOfUnitsValue, 5);
  TSystemOfUnitsConfig odd;
  EXPECT_EQ(odd.Read(), E_PENDING);
  EXPECT_EQ(odd.Value(), 1u);

  // A missing helper or export is a failure, never success without a value.
  TSystemOfUnitsConfig missing;
  missing.SetLibraryPath((qx::test::home() / "none" / "QXClientHelper.so").string());
  missing.SetValue(2);
  EXPECT_TRUE(FAILED(missing.Read()));
  EXPECT_EQ(missing.Value(), 2u);
  EXPECT_TRUE(FAILED(missing.Write()));
}

TEST(TreoSystemOfUnits, DialogShowsTheReferencesAndClosesOnlyWithOkOrAbort) {
  setUnitsLanguage(1033);
  TSystemOfUnitsConfig units;
  treedesk::TDefaultSystemOfUnitsForm* form = units.CreateDialog(nullptr);
  units.SetValue(2);
  units.Show();
  EXPECT_TRUE(form->RadioButton2->isChecked());
  EXPECT_EQ(form->LabelRefV1->text(), "Ref: 0 VdB = 3.9 x 10");
  EXPECT_EQ(form->LabelRefV2->text(), "-8");
  EXPECT_EQ(form->LabelRefA3->text(), "g");
  form->RadioButton1->click();
  EXPECT_EQ(form->LabelRefA1->text(), "Ref: 0 AdB = 1.0 x 10");
  EXPECT_EQ(form->LabelRefA2->text(), "-6");
  EXPECT_EQ(form->LabelRefV3->text(), "mm/s");
  units.TakeFromForm();
  EXPECT_EQ(units.Value(), 1u);
  units.SetValue(9);  // any other value leaves the choice as it is
  units.Show();
  EXPECT_TRUE(form->RadioButton1->isChecked());

  // The window's close and other results do not end it; Escape does only with cancel enabled.
  form->show();
  form->close();
  EXPECT_TRUE(form->isVisible());
  form->done(0);
  EXPECT_TRUE(form->isVisible());
  form->SetCancelEnabled(false);
  form->reject();
  EXPECT_TRUE(form->isVisible());
  form->SetCancelEnabled(true);
  form->reject();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), treedesk::kResultAbort);
  form->show();
  form->btnOK->click();
  EXPECT_EQ(form->result(), treedesk::kResultOK);
}

using ScreenshotTreoSystemOfUnits = ::testing::Test;

TEST_F(ScreenshotTreoSystemOfUnits, Dialog) {
  setUnitsLanguage(1033);
  TSystemOfUnitsConfig units;
  units.CreateDialog(nullptr);
  units.SetValue(2);
  units.Show();
  treedesk::TDefaultSystemOfUnitsForm* form = units.Form();
  form->show();
  const QImage image = qx::test::screenshot(form, "treedesk_system_of_units");
  EXPECT_EQ(form->windowTitle().toStdString(), "Vibration Unit Systems");
  // The two systems, each with its units below it, the stored one checked; the reference lines of
  // the checked one; OK and Cancel at the bottom.
  EXPECT_EQ(qx::test::shownTexts(form),
            (std::vector<std::string>{"System of Units: ", "Metric (International System of Units)",
                                      "(m/s2, mm/s, mkm)", "Imperial (Foot-Pound-Second)", "(g, in/s, mils)",
                                      "dB Reference (ISO 1683) ", "Ref: 0 AdB = 1.0 x 10", "-7", "g",
                                      "Ref: 0 VdB = 3.9 x 10", "-8", "in/s", "OK", "Cancel"}));
  EXPECT_FALSE(form->RadioButton1->isChecked());
  EXPECT_TRUE(form->RadioButton2->isChecked());
  // The unit lists and the reference lines are greyed; the buttons can be pressed, OK by Enter.
  for (const char* text : {"(m/s2, mm/s, mkm)", "(g, in/s, mils)"}) {
    QLabel* label = qx::test::findShown<QLabel>(form, text);
    ASSERT_NE(label, nullptr) << text;
    EXPECT_FALSE(label->isEnabled()) << text;
  }
  for (QLabel* l : {form->LabelRefA1, form->LabelRefA2, form->LabelRefA3, form->LabelRefV1, form->LabelRefV2,
                    form->LabelRefV3})
    EXPECT_FALSE(l->isEnabled()) << l->text().toStdString();
  EXPECT_TRUE(form->btnOK->isEnabled());
  EXPECT_TRUE(form->btnCancel->isEnabled());
  EXPECT_TRUE(form->btnOK->isDefault());
  // Each exponent 2 pixels right of its text and drawn raised above the text's line, the unit 3
  // pixels further.
  const struct {
    QLabel *text, *exponent, *unit;
  } lines[] = {{form->LabelRefA1, form->LabelRefA2, form->LabelRefA3},
               {form->LabelRefV1, form->LabelRefV2, form->LabelRefV3}};
  for (const auto& l : lines) {
    SCOPED_TRACE(l.text->text().toStdString());
    const QRect text = qx::test::rectIn(form, l.text), exponent = qx::test::rectIn(form, l.exponent),
                unit = qx::test::rectIn(form, l.unit);
    EXPECT_EQ(exponent.left() - text.right() - 1, 2);
    EXPECT_EQ(unit.left() - exponent.right() - 1, 3);
    const QRect textInk = qx::test::inkRect(image, text), exponentInk = qx::test::inkRect(image, exponent),
                unitInk = qx::test::inkRect(image, unit);
    ASSERT_FALSE(textInk.isEmpty());
    ASSERT_FALSE(exponentInk.isEmpty());
    ASSERT_FALSE(unitInk.isEmpty());
    EXPECT_LT(exponentInk.top(), textInk.top());
    EXPECT_LT(exponentInk.bottom(), textInk.bottom());
    EXPECT_LT(exponentInk.height(), textInk.height());
  }
  form->hide();
}

}  // namespace
