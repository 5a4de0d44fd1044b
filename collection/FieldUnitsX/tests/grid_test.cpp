// The grid offscreen: keys on empty, short and long grids, the mouse, refusals of the listener,
// the order of its callbacks, conversions, the typing drop-down, cell texts, column sizing and
// one rendering.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <cmath>
#include <string>
#include <vector>

#include "cellgrid.h"
#include "qx/commalocale.h"
#include "qx/qt_app.h"
#include "qx/testing.h"

namespace fieldunitsx {
namespace {

// Records every callback; refusals and colours are set by the test.
struct Recorder : IGridListener {
  bool CanSelectRow(int, int row) override {
    // Logged before the answer is given, so a refused selection appears in the log too.
    log.push_back("CanSelectRow " + std::to_string(row));
    return allowSelect;
  }
  void OnRowSelected(int, int row) override { log.push_back("OnRowSelected " + std::to_string(row)); }
  void OnEditStarted(int, int row) override { log.push_back("OnEditStarted " + std::to_string(row)); }
  bool CanDeleteRow(int, int row) override {
    log.push_back("CanDeleteRow " + std::to_string(row));
    return true;
  }
  void OnRowAdded(int, int row) override { log.push_back("OnRowAdded " + std::to_string(row)); }
  void OnCellChanged(int, const QString& column, VARIANT value) override {
    CVariant v;
    *v.ptr() = value;
    // The type is appended for anything but a string. An empty string thus reads "B=" while an
    // empty variant would read "B= vt0".
    log.push_back("OnCellChanged " + column.toStdString() + "=" + v.text().toStdString() +
                  (v.vt() == VT_BSTR ? "" : " vt" + std::to_string(v.vt())));
  }
  void OnBeginEdit(int, int row) override { log.push_back("OnBeginEdit " + std::to_string(row)); }
  COLORREF GetCellColor(int, int row, const QString& column) override {
    // Answers with the test's colour for one cell, row 1 of column B, so a rendering can tell it
    // from its neighbours.
    return row == 1 && column == "B" ? colour : kDefaultCellColor;
  }
  bool CanEndEdit(int) override {
    log.push_back("CanEndEdit");
    return allowEnd;
  }
  // Returns the entries and leaves the log empty, so the next check sees only what happened since.
  std::vector<std::string> take() { return std::exchange(log, {}); }
  std::vector<std::string> log;
  bool allowSelect = true, allowEnd = true;
  COLORREF colour = kDefaultCellColor;
};

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.resize(400, 300);
    // The host owns the grid as its Qt parent and deletes it; the fixture must not.
    grid = new CCellGrid(&host);
    grid->Create(&host, QRect(0, 0, 400, 300), 7);
    grid->SetListener(&rec);
    // Column 0 has no editor and column 1 a text box, so an edit of a row shows up in column 1.
    grid->AddColumn("A", 100, kEditNone, kAlignLeft, VT_BSTR);
    grid->AddColumn("B", 100, kEditText, kAlignLeft, VT_BSTR);
    host.show();
  }
  // Texts carry the row index, "a0" and "b0" for row 0. The tests of callback order rely on AddRow
  // and SetCell reporting nothing to the listener when called from code.
  void rows(int n) {
    for (int i = 0; i < n; ++i) {
      const int r = grid->AddRow();
      grid->SetCell(r, 0, CVariant::String(QString("a%1").arg(r)).get());
      grid->SetCell(r, 1, CVariant::String(QString("b%1").arg(r)).get());
    }
  }
  QString cell(int r, int c) {
    CVariant v;
    grid->GetCell(r, c, v.ptr());
    return v.text();
  }
  QWidget host;
  CCellGrid* grid = nullptr;
  Recorder rec;
};

// Traces the current row key by key, with -1 for none. On five rows Up from no selection goes to
// the last row, 4, then to 3; Home goes to 0, and a further Up stays there instead of wrapping
// round.
TEST_F(GridTest, BodyKeysOnZeroOneAndFiveRows) {
  struct Step {
    Qt::Key key;
    int expect;
  };
  struct Case {
    int rows;
    std::vector<Step> steps;
  } const cases[] = {
      {0, {{Qt::Key_Up, -1}, {Qt::Key_Down, -1}, {Qt::Key_Home, -1}, {Qt::Key_End, -1}}},
      {1, {{Qt::Key_Down, 0}, {Qt::Key_Down, 0}, {Qt::Key_Up, 0}, {Qt::Key_End, 0}}},
      {5, {{Qt::Key_Up, 4}, {Qt::Key_Up, 3}, {Qt::Key_Home, 0}, {Qt::Key_Up, 0}, {Qt::Key_End, 4}, {Qt::Key_Down, 4}}},
  };
  for (const Case& c : cases) {
    // Also drops the selection left by the previous case; the first expected step of each case
    // starts from no current row.
    grid->DeleteAllRows();
    rows(c.rows);
    for (const Step& s : c.steps) {
      QTest::keyClick(grid, s.key);
      EXPECT_EQ(grid->GetSelectedRow(), s.expect) << c.rows << " rows, key " << s.key;
    }
  }
  // Down with no current row selects the first.
  grid->SelectRow(-1);
  QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(grid->GetSelectedRow(), 0);
}

// With 12 visible rows, for instance: Page Down puts row 12 on top and selects it, End selects 39
// with row 28 on top, and Page Up goes back 12 rows from there to 16. The last formula holds while
// at most 20 rows fit the view, otherwise it turns negative.
TEST_F(GridTest, PagesSelectTheRowAtTheTopOfTheView) {
  rows(40);
  const int page = grid->VisibleRows();
  ASSERT_GT(page, 2);
  QTest::keyClick(grid, Qt::Key_PageDown);
  EXPECT_EQ(grid->TopRow(), page);
  EXPECT_EQ(grid->GetSelectedRow(), page);
  QTest::keyClick(grid, Qt::Key_End);
  EXPECT_EQ(grid->GetSelectedRow(), 39);
  EXPECT_EQ(grid->TopRow(), 40 - page);
  QTest::keyClick(grid, Qt::Key_PageUp);
  EXPECT_EQ(grid->GetSelectedRow(), 40 - 2 * page);
}

TEST_F(GridTest, ClicksSelectByRowHeightAndBelowTheLastRowSelectNone) {
  rows(3);
  const int h = grid->RowHeight();
  // Body coordinates start at row 0 without the header, so one and a half row heights is the
  // middle of row 1.
  QTest::mouseClick(grid->Body(), Qt::LeftButton, {}, QPoint(50, h + h / 2));
  EXPECT_EQ(grid->GetSelectedRow(), 1);
  // Three rows end at 3 * h, so two pixels further down lies below them all.
  QTest::mouseClick(grid->Body(), Qt::LeftButton, {}, QPoint(50, 3 * h + 2));
  EXPECT_EQ(grid->GetSelectedRow(), -1);
  // A double click edits that row with the editor of the column under the pointer.
  QTest::mouseDClick(grid->Body(), Qt::LeftButton, {}, QPoint(150, 2 * h + 2));
  EXPECT_EQ(grid->GetSelectedRow(), 2);
  EXPECT_TRUE(grid->Editing());
  EXPECT_TRUE(grid->Column(1).editor->Window()->isVisible());
}

// A change of row can be refused in two ways: the listener rejects the new row, or it rejects the
// end of the running edit. Both must leave the selection and the open editor as they were.
TEST_F(GridTest, RefusalsKeepTheRowAndTheEditors) {
  rows(3);
  // With this style selecting a row opens its editors at once, which is why Editing is already
  // true after SelectRow.
  grid->SetStyle(kGridEditOnSelect);
  ASSERT_TRUE(grid->SelectRow(0));
  ASSERT_TRUE(grid->Editing());
  rec.allowSelect = false;
  EXPECT_FALSE(grid->SelectRow(2));
  EXPECT_EQ(grid->GetSelectedRow(), 0);
  EXPECT_TRUE(grid->Editing());
  rec.allowSelect = true;
  // Selection is allowed again, so from here the refusal can come only from CanEndEdit.
  rec.allowEnd = false;
  QTest::mouseClick(grid->Body(), Qt::LeftButton, {}, QPoint(50, 2 * grid->RowHeight() + 2));
  EXPECT_EQ(grid->GetSelectedRow(), 0);
  EXPECT_TRUE(grid->Editing());
  EXPECT_TRUE(grid->Column(1).editor->Window()->isVisible());
}

TEST_F(GridTest, ListenerOrderForEditCommitAndCancel) {
  rows(2);
  grid->SetStyle(kGridEditOnSelect);
  grid->SelectRow(1);
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"CanSelectRow 1", "OnRowSelected 1", "OnBeginEdit 1",
                                                  "OnEditStarted 1"}));
  // The editor belongs to the column and is reused for later edits, so this pointer stays good
  // through the whole test.
  QLineEdit* edit = grid->Column(1).editor->Edit();
  edit->setText("new");
  // Return inside the editor commits: the listener is asked once, then the text is stored and the
  // row marked modified.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"CanEndEdit"}));
  EXPECT_FALSE(grid->Editing());
  EXPECT_EQ(cell(1, 1), "new");
  EXPECT_TRUE(grid->Row(1).modified);
  EXPECT_FALSE(grid->Row(0).modified);

  // Sent to the grid instead of the editor, Return opens the current row again; no selection
  // callbacks come, as the row does not change.
  QTest::keyClick(grid, Qt::Key_Return);
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"OnBeginEdit 1", "OnEditStarted 1"}));
  edit->setText("dropped");
  // Escape drops the text without asking CanEndEdit, so a listener cannot hold back a cancel.
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_TRUE(rec.take().empty());
  EXPECT_EQ(cell(1, 1), "new");

  // Committing an unchanged value leaves the row as it was; a cleared box commits empty.
  grid->SelectRow(0);
  rec.take();
  // Passing false commits. The text is still "b0", equal to the stored value, so the row does not
  // count as modified.
  grid->EndEdit(false);
  EXPECT_FALSE(grid->Row(0).modified);
  grid->BeginEdit(0, 1);
  edit->clear();
  grid->EndEdit(false);
  CVariant v;
  grid->GetCell(0, 1, v.ptr());
  // A cleared box is stored as no value, not as a string of length zero.
  EXPECT_TRUE(v.isEmptyOrNull());
  EXPECT_TRUE(grid->Row(0).modified);
}

// The report differs from the stored form: a cleared box is stored as an empty value but reaches
// the listener as an empty string. The missing "vt" suffix in the log is what proves the string
// type.
TEST_F(GridTest, ChangedValuesAreReportedEmptyAsEmptyString) {
  rows(1);
  grid->BeginEdit(0, 1);
  rec.take();
  grid->Column(1).editor->Edit()->clear();
  grid->EditorChanged(1, CVariant());
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"OnCellChanged B="}));
}

// Spaces around the number are accepted, blank text gives S_FALSE, and anything left over after
// the number fails as a whole. Results are held within 1e10 either way, so "1e12" succeeds with
// 1e10. Hexadecimal, "inf" and a decimal comma are refused.
TEST_F(GridTest, TextToNumberRule) {
  const qx::test::CommaLocale comma;  // a point whatever the desktop's locale is
  struct {
    const char* text;
    HRESULT hr;
    double value;
  } const cases[] = {
      {" 12.5 ", S_OK, 12.5}, {"", S_FALSE, 0},   {"   ", S_FALSE, 0},   {"12a", E_FAIL, 0},
      {"1e12", S_OK, 1e10},   {"-3", S_OK, -3},   {"abc", E_FAIL, 0},   {"-1e30", S_OK, -1e10},
      {"+.5", S_OK, 0.5},     {"0x10", E_FAIL, 0}, {"inf", E_FAIL, 0},  {"1,5", E_FAIL, 0},
  };
  for (const auto& c : cases) {
    double d = 0;
    EXPECT_EQ(CCellGrid::TextToNumber(CVariant::String(c.text).get(), &d), c.hr) << c.text;
    // The output is checked on success alone; the zeros in the other cases are fillers.
    if (c.hr == S_OK) {
      EXPECT_DOUBLE_EQ(d, c.value) << c.text;
    }
  }
}

TEST_F(GridTest, ConversionsOfCellsAndEditors) {
  const int num = grid->AddColumn("N", 80, kEditText, kAlignRight, VT_R8);
  const int r = grid->AddRow();
  // Stored converted; a value that cannot be converted takes the start value (empty here).
  grid->SetCell(r, num, CVariant::String("2.5").get());
  CVariant v;
  grid->GetCell(r, num, v.ptr());
  EXPECT_EQ(v.vt(), VT_R8);
  EXPECT_EQ(v.get().dblVal, 2.5);
  // The cell held 2.5 until now and ends up empty, so a failed conversion in SetCell does not keep
  // the former value. A failed edit further down does keep it.
  grid->SetCell(r, num, CVariant::String("x").get());
  grid->GetCell(r, num, v.ptr());
  EXPECT_TRUE(v.isEmptyOrNull());
  // A cleared cell is null, a cell never set is empty.
  grid->SetCell(r, num, CVariant().get());
  grid->GetCell(r, num, v.ptr());
  EXPECT_EQ(v.vt(), VT_NULL);
  grid->GetCell(r, 1, v.ptr());
  EXPECT_EQ(v.vt(), VT_EMPTY);
  // An edit that fails to convert keeps the start value.
  grid->SetCell(r, num, CVariant::Double(4).get());
  grid->BeginEdit(r, num);
  grid->Column(num).editor->Edit()->setText("four");
  grid->EndEdit(false);
  grid->GetCell(r, num, v.ptr());
  EXPECT_EQ(v.get().dblVal, 4);
  // Since "four" fell back to the start value 4, nothing changed and the row stays unmodified.
  EXPECT_FALSE(grid->Row(r).modified);
  // Bad indices.
  EXPECT_EQ(grid->SetCell(5, 0, v.get()), E_INVALIDARG);
  // The grid has one row and three columns here, so column 9 is out of range while row 0 is valid.
  EXPECT_EQ(grid->GetCell(0, 9, v.ptr()), E_INVALIDARG);
  EXPECT_EQ(grid->AddListItem(-1, v.get(), v.get()), E_INVALIDARG);
  EXPECT_EQ(grid->DeleteRow(3), E_INVALIDARG);
}

TEST_F(GridTest, ListTextsBracketsAndFindColumn) {
  const int c = grid->AddColumn("List", 80, kEditDropList, kAlignLeft, VT_BSTR, "Choice");
  grid->AddListItem(c, CVariant::Int(1).get(), CVariant::String("one").get());
  grid->AddListItem(c, CVariant::Int(2).get(), CVariant::String("two").get());
  // Value 1 is added a second time on purpose: the later text, "uno", is the one shown.
  grid->AddListItem(c, CVariant::Int(1).get(), CVariant::String("uno").get());
  // The string "1" finds the item whose value is the integer 1, so items are matched across types.
  EXPECT_EQ(grid->Column(c).TextOf(CVariant::String("1").get()), "uno");
  // A value missing from the list is shown in brackets, which keeps it visible; an empty value
  // gives no text and no brackets.
  EXPECT_EQ(grid->Column(c).TextOf(CVariant::String("7").get()), "[7]");
  EXPECT_EQ(grid->Column(c).TextOf(CVariant().get()), "");
  // The search goes by the separate column name, "Choice", without regard to case. The heading
  // "List" is not found once such a name is given.
  EXPECT_EQ(grid->FindColumn("CHOICE"), c);
  EXPECT_EQ(grid->FindColumn("list"), -1);
  // From the last column: a later column of the same name wins.
  const int d = grid->AddColumn("B2", 10, kEditNone, kAlignLeft, VT_BSTR, "b");
  // The new column is headed "B2" but named "b", and so hides the fixture's column B at index 1.
  EXPECT_EQ(grid->FindColumn("B"), d);
}

TEST_F(GridTest, TypingDropDownCompletesFromTheFirstMatchTriedLast) {
  const int c = grid->AddColumn("Combo", 120, kEditDropDown, kAlignLeft, VT_BSTR);
  for (const char* s : {"Alpha", "beta", "Alps", "Gamma"})
    grid->AddListItem(c, CVariant::String(s).get(), CVariant::String(s).get());
  grid->AddRow();
  grid->BeginEdit(0, c);
  QComboBox* combo = grid->Column(c).editor->Combo();
  QLineEdit* line = combo->lineEdit();
  line->setText("al");
  // Completion runs on the release of a key. A release alone inserts nothing, so the text stays
  // the "al" set above.
  QTest::keyRelease(line, Qt::Key_L);
  EXPECT_EQ(combo->currentIndex(), 2);  // "Alps" before "Alpha", which is tried last
  // The typed letters keep their case and only the rest comes from the item: "al" plus "ps". That
  // rest is selected, so typing on replaces it.
  EXPECT_EQ(line->text(), "alps");
  EXPECT_EQ(line->selectedText(), "ps");
  line->setText("B");
  QTest::keyRelease(line, Qt::Key_B);
  // The item is "beta", but the typed capital stays.
  EXPECT_EQ(line->text(), "Beta");
  line->setText("zz");
  QTest::keyRelease(line, Qt::Key_Z);
  EXPECT_EQ(line->text(), "zz");
  line->setText("g");
  // Releasing Backspace must not complete, although "g" would match "Gamma"; otherwise the erased
  // letters would come straight back.
  QTest::keyRelease(line, Qt::Key_Backspace);
  EXPECT_EQ(line->text(), "g");
  grid->EndEdit(false);
  // The box reads "g", yet the commit stores the item that the last successful completion
  // selected.
  EXPECT_EQ(cell(0, c), "beta");
}

// The editors follow a resize and a scroll of the grid: each drop-down keeps the item (or the typed
// text) it shows, and the commit stores the chosen item, not an empty cell.
TEST_F(GridTest, DropDownsKeepTheirChoiceThroughResizeAndScroll) {
  const int list = grid->AddColumn("List", 80, kEditDropList, kAlignLeft, VT_BSTR);
  const int typed = grid->AddColumn("Typed", 80, kEditDropDown, kAlignLeft, VT_BSTR);
  for (int c : {list, typed})
    for (const char* s : {"x", "y", "z"}) grid->AddListItem(c, CVariant::String(s).get(), CVariant::String(s).get());
  // Forty rows give the vertical scroll bar a range, so that it can move to 1 further down.
  rows(40);
  grid->SetCell(0, list, CVariant::String("x").get());
  // Editing a row opens the editors of its other columns too, which is why the second drop-down
  // can be used without a BeginEdit of its own.
  grid->BeginEdit(0, list);
  QComboBox* a = grid->Column(list).editor->Combo();
  QComboBox* b = grid->Column(typed).editor->Combo();
  EXPECT_EQ(a->currentIndex(), 0);
  // Differs from the stored "x", so an editor reloaded from its cell during the resize or scroll
  // would show up as index 0.
  a->setCurrentIndex(2);
  b->lineEdit()->setText("free");
  grid->resize(380, 280);
  grid->verticalScrollBar()->setValue(1);
  EXPECT_EQ(a->currentIndex(), 2);
  EXPECT_EQ(b->currentText(), "free");
  grid->EndEdit(false);
  EXPECT_EQ(cell(0, list), "z");
}

TEST_F(GridTest, DateAndTimePickersWithTheNoValueBox) {
  const int date = grid->AddColumn("D", 100, kEditDate, kAlignLeft, VT_BSTR);
  const int time = grid->AddColumn("T", 80, kEditTime, kAlignLeft, VT_BSTR);
  // The column was added as a string column; a date editor overrides the requested type.
  EXPECT_EQ(grid->Column(date).type, VT_DATE);
  const int r = grid->AddRow();
  CVariant day;
  day.ptr()->vt = VT_DATE;
  day.ptr()->date = 45000.75;  // 2023-03-15 18:00
  grid->SetCell(r, date, day.get());
  EXPECT_EQ(grid->Column(date).TextOf(day.get()),
            QLocale::system().toString(QDate(2023, 3, 15), QLocale::ShortFormat));
  // The same value shows its other half here: .75 of a day is 18:00, and the time column leaves
  // out the date.
  EXPECT_EQ(grid->Column(time).TextOf(day.get()), QLocale::system().toString(QTime(18, 0), QLocale::ShortFormat));
  grid->BeginEdit(r, date);
  CGridEditor& d = *grid->Column(date).editor;
  CGridEditor& t = *grid->Column(time).editor;
  EXPECT_TRUE(d.ValueBox()->isChecked());
  EXPECT_FALSE(t.ValueBox()->isChecked());  // the time cell is empty
  EXPECT_EQ(d.GetValue().get().date, 45000.0);  // the time of day cleared
  // The box has to be ticked for the picker's time to count as a value; an empty cell starts
  // unticked.
  t.ValueBox()->setChecked(true);
  t.Picker()->setTime(QTime(6, 0));
  d.ValueBox()->setChecked(false);
  rec.take();
  grid->EndEdit(false);
  CVariant v;
  grid->GetCell(r, date, v.ptr());
  EXPECT_TRUE(v.isEmptyOrNull());
  grid->GetCell(r, time, v.ptr());
  EXPECT_EQ(v.vt(), VT_DATE);
  // 06:00 is 6 / 24 = 0.25 of a day, with no date part added.
  EXPECT_DOUBLE_EQ(v.get().date, 0.25);
}

// A stored date and time (no time zone) reach the pickers as they stand, also at a time that the
// workstation's clock skips: the picker kept its former value and that went back into the cell.
TEST_F(GridTest, PickersTakeTimesTheLocalClockSkips) {
  const int date = grid->AddColumn("D", 100, kEditDate, kAlignLeft, VT_BSTR);
  const int time = grid->AddColumn("T", 80, kEditTime, kAlignLeft, VT_BSTR);
  const struct {
    const char* zone;
    double value;
    QDate day;
    QTime at;
  } cases[] = {
      {"Europe/Berlin", 44647.0 + 2.5 / 24, QDate(2022, 3, 27), QTime(2, 30)},  // spring forward at 02:00
      {"America/Sao_Paulo", 43408.0 + 0.5 / 24, QDate(2018, 11, 4), QTime(0, 30)},  // at midnight
  };
  for (const auto& c : cases) {
    // Lasts for one pass of the loop and is in force before the editors are filled.
    qx::test::ScopedTimeZone zone(c.zone);
    const int r = grid->AddRow();
    CVariant v;
    v.ptr()->vt = VT_DATE;
    v.ptr()->date = c.value;
    // Both columns receive the full date and time; each picker then shows its own half and commits
    // that half alone.
    grid->SetCell(r, date, v.get());
    grid->SetCell(r, time, v.get());
    grid->BeginEdit(r, date);
    EXPECT_EQ(grid->Column(date).editor->Picker()->date(), c.day) << c.zone;
    EXPECT_EQ(grid->Column(time).editor->Picker()->time(), c.at) << c.zone;
    grid->EndEdit(false);
    grid->GetCell(r, date, v.ptr());
    // The date cell loses its time of day: 44647.104... becomes 44647.
    EXPECT_DOUBLE_EQ(v.get().date, std::floor(c.value)) << c.zone;
    grid->GetCell(r, time, v.ptr());
    // Taking the whole days off a large number costs digits, so a tolerance is needed; 1e-9 of a
    // day is less than a tenth of a millisecond.
    EXPECT_NEAR(v.get().date, c.value - std::floor(c.value), 1e-9) << c.zone;
  }
}

TEST_F(GridTest, RowMenuAndItsKeys) {
  grid->SetStyle(kGridRowMenu);
  auto menu = grid->CreateRowMenu();
  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), "Add Row\tIns");
  EXPECT_EQ(actions[0]->data().toInt(), 0x9F01);
  EXPECT_EQ(actions[1]->text(), "Delete Row\tDel");
  // The command numbers do not follow the menu order: Delete is second but carries 0x9F03, and
  // Edit is last with 0x9F02.
  EXPECT_EQ(actions[1]->data().toInt(), 0x9F03);
  EXPECT_EQ(actions[2]->text(), "Edit Row\tEnter");
  EXPECT_EQ(actions[2]->data().toInt(), 0x9F02);
  // With no row present there is nothing to delete or edit, so just Add is enabled.
  EXPECT_FALSE(actions[1]->isEnabled());
  EXPECT_FALSE(actions[2]->isEnabled());
  // Without a current row the keyboard menu opens at a fixed point near the grid's corner.
  EXPECT_EQ(grid->MenuKeyPoint(), grid->mapToGlobal(QPoint(10, 10)));

  // Insert does three things in turn: it adds a row, selects it and starts editing it. The log
  // below fixes that order, with the addition reported before the selection is asked for.
  QTest::keyClick(grid, Qt::Key_Insert);
  EXPECT_EQ(grid->RowCount(), 1);
  EXPECT_EQ(grid->GetSelectedRow(), 0);
  EXPECT_TRUE(grid->Editing());
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"OnRowAdded 0", "CanSelectRow 0", "OnRowSelected 0",
                                                  "OnBeginEdit 0", "OnEditStarted 0"}));
  EXPECT_TRUE(grid->CreateRowMenu()->actions()[1]->isEnabled());
  // Ends the edit first, so that the Delete key which follows is handled as a row command.
  grid->EndEdit(true);
  QTest::keyClick(grid, Qt::Key_Delete);
  EXPECT_EQ(grid->RowCount(), 0);
  EXPECT_EQ(grid->GetSelectedRow(), -1);
  // Without the flag the keys do nothing.
  grid->SetStyle(0);
  QTest::keyClick(grid, Qt::Key_Insert);
  EXPECT_EQ(grid->RowCount(), 0);
}

TEST_F(GridTest, ColumnSizingStopsAtTwentyPixels) {
  rows(1);
  // Opens the editor so that its window can be checked against the new width.
  grid->BeginEdit(0, 1);
  QWidget* header = grid->Header();
  const int border = grid->ColumnLeft(1) + 100;
  // The grip covers the pixel just left of the border but no longer the one at three pixels.
  EXPECT_EQ(grid->SizingColumnAt(border - 1), 1);
  EXPECT_EQ(grid->SizingColumnAt(border - 3), -1);
  QTest::mousePress(header, Qt::LeftButton, {}, QPoint(border - 1, 5));
  QTest::mouseMove(header, QPoint(border - 150, 5));
  // The pointer is 50 pixels left of the column's own start, and the line stops at the minimum of
  // 20. During the drag this line moves; the width is checked after the release.
  EXPECT_EQ(grid->SizingLine(), grid->ColumnLeft(1) + 20);
  QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(border - 150, 5));
  EXPECT_EQ(grid->Column(1).width, 20);
  EXPECT_EQ(grid->Column(1).editor->Window()->width(), 20);
  // The column is now 20 wide, so this point is its new border. Letting go at 75 from the left
  // edge gives a width of 75.
  QTest::mousePress(header, Qt::LeftButton, {}, QPoint(grid->ColumnLeft(1) + 20, 5));
  QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(grid->ColumnLeft(1) + 75, 5));
  EXPECT_EQ(grid->Column(1).width, 75);
}

TEST_F(GridTest, CutTextKeepsThreeCharacters) {
  const QFontMetrics fm(grid->GridFont());
  EXPECT_EQ(CCellGrid::CutText(fm, "short", 500), "short");
  const QString cut = CCellGrid::CutText(fm, "a rather long text for a cell", 60);
  EXPECT_TRUE(cut.endsWith("...")) << cut.toStdString();
  EXPECT_LE(fm.horizontalAdvance(cut), 60);
  // One pixel cannot hold even the dots, so three characters and the dots remain although they
  // overflow the cell.
  EXPECT_EQ(CCellGrid::CutText(fm, "abcdefgh", 1), "abc...");
}

TEST_F(GridTest, RenderingShowsSelectionLinesNumbersColoursAndCutText) {
  // The row numbers take 32 pixels on the left, so A covers x 32 to 131 and B 132 to 231 in the
  // checks below.
  grid->SetStyle(kGridRowNumbers | kGridVLines | kGridHLines);
  rows(3);
  grid->SetCell(2, 0, CVariant::String("a text far too long for its hundred pixels").get());
  rec.colour = 0x0000FF;  // red, in Windows' byte order
  grid->SelectRow(0);
  // Taken from the body without the header, so row r starts at y = r * h.
  const QImage img = grid->Body()->grab().toImage();
  const int h = grid->RowHeight();
  const QPalette& pal = grid->palette();
  // Selection fill on row 0 (away from the text), the listener's red cell on row 1.
  EXPECT_EQ(img.pixel(32 + 95, h / 2 + 3), pal.color(QPalette::Highlight).rgb());
  EXPECT_EQ(img.pixel(132 + 95, h + h / 2 + 3), qRgb(255, 0, 0));
  // Grid lines after each column and under each row.
  EXPECT_EQ(img.pixel(32 + 99, 2 * h + 2), pal.color(QPalette::Dark).rgb());
  // The horizontal line is the last pixel row of row 1, y = 2 * h - 1, and belongs to the row
  // above the boundary.
  EXPECT_EQ(img.pixel(132 + 50, 2 * h - 1), pal.color(QPalette::Dark).rgb());
  EXPECT_EQ(img.pixel(300, 3 * h + 5), pal.color(QPalette::Base).rgb());  // below the rows
  // Row numbers in the 32-pixel boxes: some ink in row 2's box, and the long text was cut
  // (nothing drawn in its cell's last pixels but the background).
  bool ink = false;
  for (int x = 2; x < 30; ++x)
    for (int y = 2 * h + 2; y < 3 * h - 2; ++y) ink |= qGray(img.pixel(x, y)) < 100;
  EXPECT_TRUE(ink);
  // x = 129 lies just before the vertical line at 131; base colour there means that the long text
  // ended earlier.
  for (int y = 2 * h + 1; y < 3 * h - 2; ++y) EXPECT_EQ(img.pixel(32 + 97, y), pal.color(QPalette::Base).rgb()) << y;
  // Cutting affects the drawing alone; the cell keeps its full text.
  EXPECT_EQ(grid->Column(0).TextOf(grid->Row(2).cells[0].get()), "a text far too long for its hundred pixels");
}

}  // namespace
}  // namespace fieldunitsx
