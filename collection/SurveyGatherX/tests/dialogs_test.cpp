// The shared dialogs offscreen: texts by language, the status dialog's kinds and its button, the
// comparison dialog's lists with their cells, colours and widths.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

#include "sgx_fixture.h"

namespace surveygatherx::test {
namespace {

using namespace surveygathertasks;

TEST(TextsTest, EachLanguageHasItsOwnTextsAndNoFallback) {
  // Texts are compared exactly, down to the two spaces in 104. Language 1031 has none, and 155 is
  // an id without a text: both give an empty string rather than the English one or an error.
  struct {
    UINT id;
    LANGID language;
    const char16_t* text;
  } const cases[] = {
      {101, 1033, u"No data"},
      {101, 1049, u"Информация отсутствует"},
      {104, 1049, u"Установить  соединение..."},
      {128, 1033, u"Undefined"},
      {131, 1033, u"Configuration comparison"},
      {154, 1033, u"Device/System configuration mismatch"},
      {257, 1033, u"Disconnecting"},
      {257, 1049, u"Разрыв соединения"},
      {101, 1031, u""},
      {257, 1031, u""},
      {155, 1033, u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LoadText(c.language, c.id).toStdU16String(), c.text) << c.id << " in " << c.language;
  // An icon that failed to load would not have this size, so the size stands for the loading too.
  for (UINT icon : {233u, 234u, 235u, 236u, 237u}) EXPECT_EQ(LoadIcon(icon).size(), QSize(24, 24)) << icon;
  EXPECT_EQ(LoadBitmap(256).size(), QSize(128, 32));
  EXPECT_EQ(LoadBitmap(102).size(), QSize(16, 16));  // the tool box picture the registration names
}

TEST(StatusDialogTest, KindsGiveTheirIconAndButton) {
  // The code of a status event is not the kind itself but is mapped to it. Codes outside 0 to 3,
  // negative ones included, become kStatusOther.
  EXPECT_EQ(KindOfStatusCode(0), kStatusDone);
  EXPECT_EQ(KindOfStatusCode(1), kStatusFatal);
  EXPECT_EQ(KindOfStatusCode(2), kStatusFailed);
  EXPECT_EQ(KindOfStatusCode(3), kStatusRunning);
  EXPECT_EQ(KindOfStatusCode(7), kStatusOther);
  EXPECT_EQ(KindOfStatusCode(-1), kStatusOther);

  // Exclamation and finished are independent: 3 is finished without the sign, 1 is neither. The
  // unknown kind 9 behaves like 1, so its button offers to cancel.
  struct {
    ULONG kind;
    bool exclamation, finished;
  } const kinds[] = {{0, true, true},  {1, false, false}, {2, true, true},
                     {3, false, true}, {4, true, true},   {9, false, false}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    CStatusDialog d;
    // All of this is set before there is a window. The dialog has to keep the values and apply
    // them in Create, which the checks after it confirm.
    d.SetLanguage(1049);
    d.SetTitle(QStringLiteral("Title"));
    d.SetMessage(QStringLiteral("before"));
    d.ShowProgressBar(true);
    d.SetStatusKind(k.kind);
    EXPECT_EQ(d.Finished(), k.finished);
    QDialog* w = d.Create(nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Title"));
    EXPECT_EQ(child<QLabel>(w, 235)->text(), QStringLiteral("before"));
    // isHidden and not isVisible: the window has not been shown, so none of its children is
    // visible, but only one hidden on purpose reports itself hidden.
    EXPECT_FALSE(child<QProgressBar>(w, 234)->isHidden());
    EXPECT_EQ(child<QLabel>(w, 239)->property("exclamation").toBool(), k.exclamation);
    EXPECT_EQ(child<QPushButton>(w, 2)->text().toStdU16String(), k.finished ? u"OK" : u"Отмена");
    // What arrives while the window is open shows at once.
    d.SetMessage(QStringLiteral("after <B>"));  // the device's text as written, never markup
    d.SetProgressPos(40);
    // QLabel::text() returns the string as set, whatever the format. The accessible name leaves
    // out what the label takes for markup, so a "<B>" that survives here proves plain text.
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(child<QLabel>(w, 235));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(QAccessible::Name), QStringLiteral("after <B>"));
    EXPECT_EQ(child<QProgressBar>(w, 234)->value(), 40);
    // The window has no parent and belongs to the test. Its deletion has to be noticed by the
    // dialog object, which outlives it and goes back to kind 0 and closed.
    delete w;
    EXPECT_FALSE(d.IsOpen());
    EXPECT_EQ(d.Kind(), 0u) << "the window gone, the dialog is reset";
    EXPECT_TRUE(d.Finished());
  }
}

TEST(StatusDialogTest, TheButtonCancelsOnlyARunningTaskAndCloses) {
  // Declared before the dialog, which keeps its address, and so destroyed after it.
  CancelProbe processor;
  CStatusDialog d;
  d.SetTaskProcessor(&processor);
  d.SetLanguage(1033);
  // Each kind gets a fresh window, and the kind is set anew because deleting the last window reset
  // it. Of the three clicks only the one on the running kind may reach the processor, hence the
  // count of 1 after the loop.
  for (ULONG kind : {kStatusRunning, kStatusDone, kStatusFatal}) {
    SCOPED_TRACE(kind);
    d.SetStatusKind(kind);
    QDialog* w = d.Create(nullptr);
    w->show();
    child<QPushButton>(w, 2)->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->result(), 0);
    delete w;
  }
  EXPECT_EQ(processor.cancels(), 1);

  // Escape (reject) presses the button too; the program closes with a result of its own.
  d.SetStatusKind(kStatusRunning);
  QDialog* w = d.Create(nullptr);
  w->show();
  w->reject();
  // The second cancel comes from reject(); a dialog that merely closed on Escape would leave the
  // task running and the count at 1.
  EXPECT_EQ(processor.cancels(), 2);
  delete w;
  d.SetStatusKind(kStatusRunning);
  w = d.Create(nullptr);
  w->show();
  d.EndDialog(1);
  EXPECT_EQ(w->result(), 1);
  // Still 2: EndDialog closes the window with the given result and does not go through the button,
  // even with the kind at running.
  EXPECT_EQ(processor.cancels(), 2);
  delete w;
}

TEST(ComparisonDialogTest, TheListsShowTheRowsWithTheirColours) {
  SetCfg cfg;
  cfg.set.unitNames.add(101, u"mm/s");
  cfg.set.unitNames.add(201, u"rpm");
  // Channel n lands in row n - 1. Channel 1 differs only in its upper frequency, 1000.5 against
  // 1000, so its other cells must stay unmarked.
  cfg.set.programVibration.add(1, {101, 1000.0f, 1024, u"P1", u"Bearing"});
  cfg.set.deviceVibration.add(1, {101, 1000.5f, 1024});
  cfg.set.programVibration.add(2, {101, 1000.0f, 1024, u"P2", u"Fan"});  // program only
  cfg.set.deviceVibration.add(3, {999, 1000.0f, 512});                   // device only, no unit name
  cfg.set.programTacho.add(1, {201, u"T1", u"Shaft"});
  // The device has unit 101 where the program has 201, so the tacho row differs in its unit.
  cfg.set.deviceTacho.add(1, 101);
  CConfigComparisonDialog d;
  d.SetLanguage(1033);
  // Compared before the window exists; Create then fills the lists from the stored result.
  ASSERT_EQ(d.CompareConfigurations(&cfg), S_OK);
  QDialog* w = d.Create(nullptr);
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Configuration comparison"));
  EXPECT_FALSE(w->findChild<QPushButton*>(QStringLiteral("233"))->isEnabled());
  EXPECT_FALSE(w->findChild<QPushButton*>(QStringLiteral("234"))->isEnabled());
  EXPECT_EQ(child<QLabel>(w, 247)->text(), QStringLiteral("Device"));
  EXPECT_EQ(child<QLabel>(w, 248)->text(), QStringLiteral("Program"));
  auto* vibration = child<QTableView>(w, CConfigComparisonDialog::kVibrationListId);
  auto* tacho = child<QTableView>(w, CConfigComparisonDialog::kTachoListId);
  ASSERT_TRUE(vibration && tacho);
  QAbstractItemModel* vm = vibration->model();
  // The lists have a row for each possible channel, 16 and 3, however few are configured.
  ASSERT_EQ(vm->rowCount(), 16);
  ASSERT_EQ(vm->columnCount(), 9);
  ASSERT_EQ(tacho->model()->rowCount(), 3);
  ASSERT_EQ(tacho->model()->columnCount(), 5);
  // After the number come three columns of the device, three of the program and the program's two
  // names for the point. This is why one difference marks two cells three columns apart.
  const QStringList heads = {"#",         "Unit",    "Fhigh, Hz",  "Samples",   "Unit",
                             "Fhigh, Hz", "Samples", "Point Code", "Point Name"};
  for (int c = 0; c < 9; ++c) {
    EXPECT_EQ(vm->headerData(c, Qt::Horizontal), heads[c]);
    EXPECT_EQ(vibration->horizontalHeader()->sectionSize(c), CConfigComparisonDialog::kVibrationWidths[c]);
  }
  const QStringList row0 = {"1", "mm/s", "1000.5", "1024", "mm/s", "1000", "1024", "P1", "Bearing"};
  for (int c = 0; c < 9; ++c) EXPECT_EQ(vm->index(0, c).data(), row0[c]) << c;
  // Unit 999 is not among the names added above, so the cell shows the number itself.
  EXPECT_EQ(vm->index(2, 1).data(), QStringLiteral("?(999)"));
  EXPECT_FALSE(vm->index(0, 0).data(Qt::DecorationRole).isNull()) << "a row with flags has the exclamation";
  // Index 3 is channel 4, which neither side has: nothing to compare, so no sign.
  EXPECT_TRUE(vm->index(3, 0).data(Qt::DecorationRole).isNull());

  // Dragged widths are put back.
  vibration->horizontalHeader()->resizeSection(1, 200);
  // The 50 is the width in kVibrationWidths[1], checked in the loop above.
  EXPECT_EQ(vibration->horizontalHeader()->sectionSize(1), 50);

  // The colours as drawn: Fhigh cells of row 1 red, the program-only row 2 grey, the unit cell
  // of row 3 red, the tacho unit cells red, the rest on the window colour.
  w->show();
  // The window has to be shown and laid out before cells can be grabbed and their rectangles asked
  // for.
  QApplication::processEvents();
  // Reads one pixel three in from the right edge at half height, to meet the background of the
  // cell and not its text.
  auto colourAt = [](QTableView* list, int row, int col) {
    const QImage shot = list->viewport()->grab().toImage();
    const QRect r = list->visualRect(list->model()->index(row, col));
    return QColor(shot.pixel(r.right() - 3, r.center().y()));
  };
  // Taken from the palette, so that the test does not depend on the desktop's colours.
  const QColor base = QApplication::palette().color(QPalette::Base);
  EXPECT_EQ(colourAt(vibration, 0, 2), kMismatchColour);
  EXPECT_EQ(colourAt(vibration, 0, 5), kMismatchColour);
  EXPECT_EQ(colourAt(vibration, 0, 1), base);
  EXPECT_EQ(colourAt(vibration, 0, 3), base);
  // A channel only the program has is grey across the whole row, not red in the cells where the
  // device has nothing.
  for (int c = 0; c < 9; ++c) EXPECT_EQ(colourAt(vibration, 1, c), kProgramOnlyColour) << c;
  // Row 2 is channel 3, which only the device has; its unit cells are red and the row is not grey,
  // so the two one-sided cases differ.
  EXPECT_EQ(colourAt(vibration, 2, 1), kMismatchColour);
  EXPECT_EQ(colourAt(vibration, 2, 4), kMismatchColour) << "both unit cells of a row with 0x2";
  EXPECT_EQ(colourAt(vibration, 5, 1), base) << "a channel of neither side";
  // In the tacho list the two unit cells are neighbours, columns 1 and 2.
  EXPECT_EQ(colourAt(tacho, 0, 1), kMismatchColour);
  EXPECT_EQ(colourAt(tacho, 0, 2), kMismatchColour);
  EXPECT_EQ(colourAt(tacho, 0, 3), base);
  delete w;
}

TEST(ComparisonDialogTest, ResizingGrowsTheListsAndMovesTheButtons) {
  CConfigComparisonDialog d;
  d.SetLanguage(1033);
  QDialog* w = d.Create(nullptr);
  w->show();
  QApplication::processEvents();
  EXPECT_EQ(w->minimumSize(), w->size()) << "the starting size is the least";
  auto* vibration = child<QTableView>(w, CConfigComparisonDialog::kVibrationListId);
  auto* tacho = child<QTableView>(w, CConfigComparisonDialog::kTachoListId);
  auto* ok = w->findChild<QPushButton*>(QStringLiteral("1"));
  // Measured after the events were processed, so these are the final starting positions and the
  // differences below come from the resize alone.
  const QRect v0 = vibration->geometry(), t0 = tacho->geometry(), ok0 = ok->geometry();
  w->resize(w->width() + 100, w->height() + 80);
  QApplication::processEvents();
  EXPECT_EQ(vibration->width(), v0.width() + 100);
  // The upper list takes all of the extra 80 in height. The lower one keeps its height and moves
  // down by the same 80, so the gap between them stays.
  EXPECT_EQ(vibration->height(), v0.height() + 80);
  EXPECT_EQ(tacho->width(), t0.width() + 100);
  EXPECT_EQ(tacho->height(), t0.height());
  EXPECT_EQ(tacho->y(), t0.y() + 80);
  EXPECT_EQ(ok->geometry().topLeft(), ok0.topLeft() + QPoint(100, 80));
  delete w;
}

TEST(ComparisonDialogTest, BeforeTheFirstComparisonTheListsAreEmpty) {
  CConfigComparisonDialog d;
  d.SetLanguage(1031);
  QDialog* w = d.Create(nullptr);
  EXPECT_TRUE(w->windowTitle().isEmpty()) << "no texts in a language without them";
  auto* vibration = child<QTableView>(w, CConfigComparisonDialog::kVibrationListId);
  // Empty means rows without content: the 16 rows are there from the start, and a cell gives a
  // null value rather than an empty text.
  EXPECT_EQ(vibration->model()->rowCount(), 16);
  EXPECT_TRUE(vibration->model()->index(0, 0).data().isNull());
  delete w;
}

}  // namespace
}  // namespace surveygatherx::test
