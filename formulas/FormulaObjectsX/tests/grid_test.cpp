// The formula grid inside the control: blocks, texts, images, groups, colours; commits with their
// number rules and the error display; edits, commands, keys, menu, hints; the cell types and the
// formula dialog.
#include "fixture.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <optional>

#include "parts.h"
#include "qx/commalocale.h"

namespace formulas::test {
namespace {

// leadingNumber reads the number at the start of the text and ignores what follows it: "12.5abc"
// gives 12.5, and "1e" gives 1 because the exponent has no digits. A digit has to come before the
// point, so ".5" has no number while "3." is 3. The empty optional keeps "no number" apart from a
// real 0, which the commit rules below depend on.
TEST(FormulaNumbers, LevelAndDaysRules) {
  struct Case {
    const char* text;
    std::optional<double> number;
  } cases[] = {{"abc", std::nullopt}, {".5", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt},
               {"  +7", 7.0},         {"12.5abc", 12.5},    {"5e20", 5e20},      {"-12.34567", -12.34567},
               {"1e", 1.0},           {"3.", 3.0}};
  for (const Case& c : cases) {
    const auto n = leadingNumber(QString::fromLatin1(c.text));
    // Both optionals must agree on having a value before either is read; this has to be an ASSERT
    // because the next lines dereference them.
    ASSERT_EQ(n.has_value(), c.number.has_value()) << c.text;
    if (n) {
      EXPECT_DOUBLE_EQ(*n, *c.number) << c.text;
    }
  }
  // levelOf cuts to three decimals downwards, not towards zero: 12.34567 gives 12.345 but
  // -12.34567 gives -12.346. Values beyond 1e10 in either direction are held at that limit.
  EXPECT_DOUBLE_EQ(levelOf(12.34567), 12.345);
  EXPECT_DOUBLE_EQ(levelOf(-12.34567), -12.346);
  EXPECT_DOUBLE_EQ(levelOf(5e20), 1e10);
  EXPECT_DOUBLE_EQ(levelOf(-5e20), -1e10);
  // A level typed with three decimals keeps them, though its product with 1000 may fall a hair
  // below the whole number (1.005 * 1000 is 1004.9999999999999).
  for (int k = -3000; k <= 3000; ++k) {
    // The sign is written on its own because the whole part loses it for small values: k = -5 has
    // a whole part of 0, and the text must still be "-0.005".
    const QString typed = QString::asprintf("%s%d.%03d", k < 0 ? "-" : "", std::abs(k) / 1000, std::abs(k) % 1000);
    const double x = *leadingNumber(typed);
    // The comparison is exact, not EXPECT_DOUBLE_EQ, since cutting a level that already has three
    // decimals must give back the very same double. A plain floor(x * 1000) / 1000 would turn
    // 1.005 into 1.004.
    EXPECT_EQ(levelOf(x), x) << typed.toStdString();
  }
  // daysOf drops the fraction and gives 0 for negative numbers and for parts of a day. The result
  // is unsigned, so a negative number has to be caught before it is converted.
  EXPECT_EQ(daysOf(2.9), 2u);
  EXPECT_EQ(daysOf(-3), 0u);
  EXPECT_EQ(daysOf(0.05), 0u);
  // Error codes and grid columns do not run in the same order, and several codes can share a
  // column: 9 and 12 both lead to 2, 14 and 15 to 4, 16 and 19 to 14. Codes 1 and 23 belong to no
  // cell and give 0, the column the grid keeps hidden.
  const std::pair<LONG, int> codes[] = {{2, 7},   {3, 9},   {4, 6},   {5, 8},   {6, 10}, {7, 11}, {8, 12}, {9, 2},
                                        {12, 2},  {13, 3},  {14, 4},  {15, 4},  {16, 14}, {19, 14}, {20, 15},
                                        {21, 16}, {22, 17}, {1, 0},   {23, 0}};
  for (auto [code, column] : codes) EXPECT_EQ(columnOfError(code), column) << code;
}

// Tests store their parameters first and then call open(), because the rows are filled when the
// control is initialised. Data changed in the fakes after that reaches the cells when the grid is
// filled again. Rows are counted with the header as row 0, so the first parameter starts at row 1.
class Grid : public ControlTest {
 protected:
  // The control is activated before it is initialised, and the grid is fetched last. A failed
  // ASSERT in here returns from this helper and not from the test that called it.
  void open(LONG mode = EN_FORMULA_OBJECTS_X_MODE_EDITING, LONG language = 1033) {
    activate();
    ASSERT_EQ(init(mode, language), S_OK);
    g = grid();
    ASSERT_NE(g, nullptr);
  }
  // Edits the cell and commits the text (by moving the current cell away).
  void type(int row, int column, const QString& text) {
    // While another cell holds a refused text the current cell cannot move, so a test has to
    // correct that text before it calls type() for a different cell.
    ASSERT_TRUE(g->setCurrentCell(row, column));
    ASSERT_TRUE(g->startEdit(row, column)) << row << "," << column;
    auto* e = qobject_cast<QLineEdit*>(g->editor());
    ASSERT_NE(e, nullptr);
    e->setText(text);
    // endEdit tries to commit the text. When the value is refused the editor stays open, so type()
    // itself does not fail and the caller looks at isEditing() to learn the outcome.
    g->endEdit();
    QApplication::processEvents();
  }
  // The marker text tells a missing editor from an open editor whose text is empty; both would
  // otherwise read as "".
  QString editorText() const {
    auto* e = qobject_cast<QLineEdit*>(g->editor());
    return e ? e->text() : QStringLiteral("<none>");
  }
  int rows() const { return g->grid().rows(); }
  // Collapsed rows stay in the grid with a height of 0, so rows() still counts them and row
  // numbers do not shift when a group is opened or closed.
  bool hidden(int row) const { return g->grid().rowHeight(row) == 0; }
  std::optional<qx::grid::Span> span(int row, int column) const { return g->grid().spanAt(row, column); }
  // Null until open() has run.
  CFormulaGrid* g = nullptr;
};

TEST_F(Grid, NoParametersGiveTheHeaderRowOnly) {
  open();
  EXPECT_EQ(rows(), 1);
  EXPECT_TRUE(g->grid().isColumnHidden(0));
  // The new parameter takes a row of its own although it has no variables, and the current cell
  // moves to its name, ready for typing.
  g->OnCommand(ID_ADD_FORMULA_OBJECT);
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(cell(1, kColNumber), QStringLiteral("1"));
  EXPECT_EQ(g->currentRow(), 1);
  EXPECT_EQ(g->currentColumn(), kColName);
}

TEST_F(Grid, BlocksTextsAndImages) {
  addStored(u"Alpha");
  // The variables array runs through the variables of the stored parameters in order. Alpha has
  // none, so entries 0 to 2 are Beta's and entry 3 is Gamma's.
  auto* beta = addStored(u"Beta", 3);
  addStored(u"Gamma", 1);
  beta->formula.value = u"v0+v1";
  variables[0]->path.value = u"Plant/Point 0";
  variables[0]->icon.value = u"ICON_POINT";
  variables[1]->dimension.value = 1;
  variables[2]->path.value = u"Plant";
  variables[2]->icon.value = u"ICON_MACHINE";
  open();
  // The header, one row for Alpha, three for Beta and one for Gamma make 6 rows. A parameter takes
  // a row for each variable, and one row when it has none.
  ASSERT_EQ(rows(), 1 + 1 + 3 + 1);
  // Parameter 1 (no variables): one row, empty variable cells without image.
  EXPECT_EQ(cell(1, kColNumber), QStringLiteral("1"));
  EXPECT_EQ(cell(1, kColName), QStringLiteral("Alpha"));
  EXPECT_EQ(cell(1, kColUnit), QStringLiteral("mm/s"));
  EXPECT_EQ(cell(1, kColLevels), QStringLiteral("[0]"));
  // A level or day count that is not set shows "-", which is also what a user types to clear it.
  for (int c = kColWarningHigh; c <= kColDays; ++c) EXPECT_EQ(cell(1, c), QStringLiteral("-")) << c;
  EXPECT_EQ(cell(1, kColVariables), QStringLiteral("[0]"));
  for (int c = kColVarName; c <= kColSource; ++c) {
    EXPECT_EQ(cell(1, c), QString()) << c;
    EXPECT_FALSE(g->grid().style(1, c).hasAttribute(kAttrImage)) << c;
  }
  EXPECT_FALSE(span(1, kColName).has_value());
  // "ICON_" becomes "BITMAP_" in the icon names.
  EXPECT_EQ(g->grid().style(1, kColName).attribute(kAttrImage).toString(), QStringLiteral("BITMAP_CALCULATED_PARAM"));
  // Parameter 2: three rows, columns 1-13 joined over them, the variables one a row.
  for (int c = kColNumber; c <= kColVariables; ++c) {
    ASSERT_TRUE(span(3, c).has_value()) << c;
    // The span reads top row, column, row count, column count. Asking from row 3, inside the
    // block, gives the whole block that starts at row 2, so spanAt need not be asked at the top
    // cell.
    EXPECT_EQ(*span(3, c), (qx::grid::Span{2, c, 3, 1})) << c;
  }
  EXPECT_FALSE(span(3, kColVarName).has_value());
  EXPECT_EQ(cell(2, kColNumber), QStringLiteral("2"));
  EXPECT_EQ(cell(2, kColFormula), QStringLiteral("v0+v1"));
  EXPECT_EQ(cell(2, kColVariables), QStringLiteral("[3]"));
  EXPECT_EQ(cell(2, kColVarName), QStringLiteral("v0"));
  EXPECT_EQ(cell(3, kColVarName), QStringLiteral("v1"));
  EXPECT_EQ(cell(4, kColVarName), QStringLiteral("v2"));
  EXPECT_EQ(cell(2, kColVarType), QStringLiteral("Real"));
  EXPECT_EQ(cell(2, kColVarDimension), QStringLiteral("Scalar"));
  EXPECT_EQ(cell(3, kColVarDimension), QStringLiteral("Array"));
  EXPECT_EQ(cell(2, kColSource), QStringLiteral("Plant/Point 0"));
  EXPECT_EQ(g->grid().style(2, kColVarName).attribute(kAttrImage).toString(), QStringLiteral("VARIABLE"));
  // v1 was given no source path, and its name cell carries the image VARIABLEW in place of
  // VARIABLE. Once a source is bound the plain image is used, as DataSourceDialog checks below.
  EXPECT_EQ(g->grid().style(3, kColVarName).attribute(kAttrImage).toString(), QStringLiteral("VARIABLEW"));
  EXPECT_EQ(g->grid().style(2, kColSource).attribute(kAttrImage).toString(), QStringLiteral("BITMAP_POINT"));
  // A library that keeps the image under the icon's name only.
  EXPECT_EQ(g->grid().style(4, kColSource).attribute(kAttrImage).toString(), QStringLiteral("ICON_MACHINE"));
  EXPECT_EQ(g->grid().style(2, kColLevels).attribute(kAttrImage).toString(), QStringLiteral("REGION"));
  EXPECT_EQ(g->grid().style(2, kColVariables).attribute(kAttrImage).toString(), QStringLiteral("VARIABLES"));
  EXPECT_EQ(g->dimensionChoices(), QStringLiteral("Array\nScalar"));
  // Parameter 3 follows without a gap.
  EXPECT_EQ(cell(5, kColNumber), QStringLiteral("3"));
  // RowAt turns a grid row into model indexes: param and variable count from 0, while top and
  // bottom are grid rows. Row 4 is the third row of the block 2 to 4, so it gives parameter 1 and
  // variable 2.
  const RowInfo info = g->RowAt(4);
  EXPECT_EQ(info.param, 1);
  EXPECT_EQ(info.variable, 2);
  EXPECT_EQ(info.top, 2);
  EXPECT_EQ(info.bottom, 4);
  // Both groups collapsed: levels and variable columns hidden, variable rows but the first hidden.
  EXPECT_TRUE(g->GroupCollapsed(0));
  EXPECT_TRUE(g->GroupCollapsed(1));
  // The header image shows the state of the group: "1" while it is collapsed, "2" once it is open.
  EXPECT_EQ(g->grid().style(0, kColLevels).attribute(kAttrImage).toString(), QStringLiteral("1"));
  for (int c = kColWarningHigh; c <= kColDays; ++c) EXPECT_TRUE(g->grid().isColumnHidden(c)) << c;
  for (int c = kColVarName; c <= kColSource; ++c) EXPECT_TRUE(g->grid().isColumnHidden(c)) << c;
  EXPECT_FALSE(hidden(2));
  EXPECT_TRUE(hidden(3));
  EXPECT_TRUE(hidden(4));
  EXPECT_FALSE(hidden(5));
  // Group 0 holds the level columns and group 1 the variable columns. Opening group 1 has to bring
  // back both its columns and the block rows below the first.
  g->SetGroupCollapsed(1, false);
  EXPECT_FALSE(hidden(3));
  EXPECT_FALSE(hidden(4));
  EXPECT_FALSE(g->grid().isColumnHidden(kColSource));
  EXPECT_EQ(g->grid().style(0, kColVariables).attribute(kAttrImage).toString(), QStringLiteral("2"));
  // Headers in the editor's language.
  EXPECT_EQ(cell(0, kColNumber), QStringLiteral("#"));
  EXPECT_EQ(cell(0, kColSource), QStringLiteral("Data source"));
}

TEST_F(Grid, RussianHeadersAndDimensionOrder) {
  addStored(u"Alpha", 1);
  open(EN_FORMULA_OBJECTS_X_MODE_EDITING, 1049);
  EXPECT_EQ(cell(0, kColNumber), QStringLiteral("№"));
  EXPECT_EQ(cell(0, kColName), QStringLiteral("Название параметра"));
  // Scalar comes first here, while the English list starts with Array. The place of an entry in
  // the list is therefore not the value stored for it, and a choice has to be matched by its text.
  EXPECT_EQ(g->dimensionChoices(), QStringLiteral("Скаляр\nМассив"));
  EXPECT_EQ(cell(1, kColVarType), QStringLiteral("Число"));
}

TEST_F(Grid, AVariableOfAnUnknownTypeFailsTheFillKeepingEarlierRows) {
  addStored(u"Alpha");
  addStored(u"Beta", 2);
  open();
  // The type is spoiled after open(), when the model has already accepted the data, so that the
  // fill of the grid is what meets it. Done before open(), the model would refuse it first, as the
  // end of this test shows.
  variables[1]->type.value = 3;
  // The fill stops at Beta's second variable. What was written before it stays: Alpha, Beta's name
  // and v0 are shown, and row 3 has no variable name.
  EXPECT_EQ(g->Initialize(static_cast<IFormulaObjectsEdit_UnitTypeGroups*>(units.get()), true, iconModule()), E_FAIL);
  EXPECT_EQ(cell(1, kColName), QStringLiteral("Alpha"));
  EXPECT_EQ(cell(2, kColName), QStringLiteral("Beta"));
  EXPECT_EQ(cell(2, kColVarName), QStringLiteral("v0"));
  EXPECT_EQ(cell(3, kColVarName), QString());
  // The failure message with the HRESULT, in the control's error display.
  EXPECT_TRUE(control->ErrorShown());
  // 0x80004005 is E_FAIL, the value Initialize returned, written on a line of its own after the
  // message.
  EXPECT_NE(control->ErrorText()->text().indexOf(QStringLiteral("\n0x80004005 - ")), -1)
      << control->ErrorText()->text().toStdString();
  // An icon the module lacks under both names fails the fill too.
  variables[1]->type.value = 1;
  // The type is valid again at this point, so the icon is the one thing left that can fail the
  // fill.
  variables[1]->path.value = u"Plant";
  variables[1]->icon.value = u"ICON_NOWHERE";
  EXPECT_EQ(g->Initialize(static_cast<IFormulaObjectsEdit_UnitTypeGroups*>(units.get()), true, iconModule()), E_FAIL);
  EXPECT_EQ(cell(2, kColVarName), QStringLiteral("v0"));
  variables[1]->type.value = 3;
  // The model itself refuses such stored data at Initialize: the control stays reset.
  mgr->Finalize();
  // Finalize comes first so that init() loads the stored data anew. This time the refusal comes
  // from the model with E_INVALIDARG, not from the fill with E_FAIL.
  EXPECT_EQ(init(), E_INVALIDARG);
  EXPECT_EQ(control->State(), 0);
}

TEST_F(Grid, LevelAndDaysCommits) {
  addStored(u"Alpha");
  open();
  // The level columns are collapsed after open(), so their group is opened before cells in it are
  // edited.
  g->SetGroupCollapsed(0, false);
  // The cases run in order on the same parameter, so later ones meet the levels left by earlier
  // ones. W+ is cleared before A+ is tried, and at the end W- is the one level still set.
  struct Case {
    int column;
    const char* text;
    const char* shown;  // null: refused
  } cases[] = {
      {kColWarningHigh, "12.34567", "12.345"}, {kColWarningLow, "-12.34567", "-12.346"},
      {kColAbsChange, "5e20", "10000000000.000"}, {kColAbsChange, "12.5abc", "12.500"},
      {kColAbsChange, "-", "-"},               {kColWarningHigh, "", "-"},
      {kColDays, "2.9", "2"},                   {kColDays, "-", "-"},
      // Levels are kept as floats: the cell shows the level kept, as it shows it when filled again.
      {kColAlarmHigh, "100000.123", "100000.125"}, {kColAlarmHigh, "16777217", "16777216.000"},
      {kColAlarmHigh, "-", "-"},
  };
  // Two steps shape the shown text: the cut to three decimals and the storage as float. Near
  // 100000 floats lie 1/128 apart, so 100000.123 becomes 100000.125; 16777217 is 2^24 + 1, which a
  // float cannot hold, and becomes 16777216.
  for (const Case& k : cases) {
    type(1, k.column, QString::fromLatin1(k.text));
    EXPECT_FALSE(g->isEditing()) << k.text;
    EXPECT_EQ(cell(1, k.column), QString::fromLatin1(k.shown)) << k.text;
  }
  type(1, kColWarningHigh, QStringLiteral("1.5"));
  // W- is left over from the table and W+ was just set, which makes two.
  EXPECT_EQ(cell(1, kColLevels), QStringLiteral("[2]"));  // W- and W+
  // Text without a number that is not "" or "-": refused with the column's code, the level kept.
  boxes.clear();
  for (const char* bad : {"abc", ".5"}) {
    type(1, kColWarningHigh, QString::fromLatin1(bad));
    EXPECT_TRUE(g->isEditing()) << bad;
    EXPECT_EQ(editorText(), QString::fromLatin1(bad));
    EXPECT_TRUE(g->ErrorMarked());
    EXPECT_EQ(g->ErrorColumn(), kColWarningHigh);
    EXPECT_EQ(cell(1, kColWarningHigh), QStringLiteral("1.500"));
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, "Invalid value in column W+");
    // The refused text is replaced with a valid one so that the edit can end. Otherwise the next
    // round could not move the current cell and start its own edit.
    qobject_cast<QLineEdit*>(g->editor())->setText(QStringLiteral("1.5"));
    g->endEdit();
    QApplication::processEvents();
    EXPECT_FALSE(g->ErrorMarked());
  }
  // Days of 0 or below: refused with code 8.
  type(1, kColDays, QStringLiteral("-3"));
  EXPECT_TRUE(g->isEditing());
  EXPECT_EQ(g->ErrorColumn(), kColDays);
  EXPECT_EQ(cell(1, kColDays), QStringLiteral("-"));
}

TEST_F(Grid, AStoredLevelTheCellCannotShowStaysWhileItsCellIsUntouched) {
  // Levels of more than three decimals: passing through their cells while editing another one
  // saved them as shown (0.0004 became 0, 2.0006 became 2.001).
  qx::fakes::FakeEditParam* p = addStored(u"Alpha");
  qx::ComPtr<IFormulaObjectsEdit_AbsLevelRegion> r;
  ASSERT_EQ(CoCreateInstance(CLSID_CFormulaObject_AbsLevelRegion_Impl, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IFormulaObjectsEdit_AbsLevelRegion, r.put_void()),
            S_OK);
  // Neither value survives three decimals, so any save that goes through the shown text would
  // change it. The test keeps r to read back what the grid has stored in this same region object.
  ASSERT_EQ(r->SetHighWarningLevel(0.0004f), S_OK);
  ASSERT_EQ(r->SetHighAlarmLevel(2.0006f), S_OK);
  p->absLevels.value = qx::ComPtr<IUnknown>(r.get());
  open();
  g->SetGroupCollapsed(0, false);
  EXPECT_EQ(cell(1, kColWarningHigh), QStringLiteral("0.000"));
  // The editor gets exactly the text the cell shows, as if the user had passed through without
  // typing. The commit must notice that the text is unchanged and leave the stored level alone.
  for (const int column : {kColWarningHigh, kColAlarmHigh}) type(1, column, cell(1, column));
  // A real change in a third cell makes sure that the levels are saved, so the two untouched ones
  // are put to the test during an actual write.
  type(1, kColWarningLow, QStringLiteral("-1"));
  EXPECT_TRUE(g->FinishEditing());
  float warning = 0, alarm = 0, low = 0;
  ASSERT_EQ(r->GetHighWarningLevel(&warning), S_OK);
  ASSERT_EQ(r->GetHighAlarmLevel(&alarm), S_OK);
  ASSERT_EQ(r->GetLowWarningLevel(&low), S_OK);
  // The floats are compared exactly because the stored value has to be kept as it was, not rebuilt
  // from its text.
  EXPECT_EQ(warning, 0.0004f);
  EXPECT_EQ(alarm, 2.0006f);
  EXPECT_EQ(low, -1.0f);
  // A changed cell still takes what it shows.
  type(1, kColWarningHigh, QStringLiteral("0.0009"));
  EXPECT_TRUE(g->FinishEditing());
  ASSERT_EQ(r->GetHighWarningLevel(&warning), S_OK);
  EXPECT_EQ(warning, 0.0f);
}

TEST_F(Grid, LevelsAreReadAndShownWithAPointUnderADecimalCommaLocale) {
  // The desktop's locale reaches the C library (the Qt application sets it): with a decimal
  // comma, "1.5" was read as 1 and shown as "1,000", and a shown "2,250" read back as 2.
  std::optional<qx::test::CommaLocale> comma(std::in_place);
  addStored(u"Alpha");
  addStored(u"Beta");
  open();
  g->SetGroupCollapsed(0, false);
  type(1, kColWarningHigh, QStringLiteral("1.5"));
  type(1, kColAlarmHigh, QStringLiteral("2,25"));  // a comma typed as the decimal sign
  // These texts must be taken before FinishEditing, which fills the cells again; the second pair
  // then shows whether the stored levels are read and written with a point too.
  const QString shownHigh = cell(1, kColWarningHigh), shownAlarm = cell(1, kColAlarmHigh);
  const bool finished = g->FinishEditing();  // the cells are filled again from the model
  const QString storedHigh = cell(1, kColWarningHigh), storedAlarm = cell(1, kColAlarmHigh);
  // The former locale is put back before anything is compared, so the checks and their messages
  // run under the usual settings. That is why the results are gathered in locals first.
  comma.reset();
  EXPECT_EQ(shownHigh, QStringLiteral("1.500"));
  EXPECT_EQ(shownAlarm, QStringLiteral("2.250"));
  EXPECT_TRUE(finished);
  EXPECT_EQ(storedHigh, QStringLiteral("1.500"));
  EXPECT_EQ(storedAlarm, QStringLiteral("2.250"));
}

TEST_F(Grid, ARefusedLevelMarksItsCellAndStaysEditing) {
  addStored(u"Alpha");
  open();
  g->SetGroupCollapsed(0, false);
  type(1, kColWarningHigh, QStringLiteral("10"));
  boxes.clear();
  // 5 is a valid number and passes the number rules; it is refused because W+ already holds 10 and
  // A+ may not lie below it.
  type(1, kColAlarmHigh, QStringLiteral("5"));  // A+ below W+
  EXPECT_TRUE(g->isEditing());
  EXPECT_EQ(editorText(), QStringLiteral("5"));
  EXPECT_EQ(g->currentColumn(), kColAlarmHigh);
  EXPECT_TRUE(g->ErrorMarked());
  EXPECT_EQ(g->ErrorColumn(), kColAlarmHigh);
  // The size is checked as well as the content, since a refusal has to be reported once and not
  // again when focus or the current cell changes.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, qx::ui::MessageBoxIcon::Warning);
  EXPECT_EQ(g->grid().composedStyle(1, kColAlarmHigh).interior, QColor(Qt::yellow));
  // Moving away is refused while the cell is refused.
  EXPECT_FALSE(g->setCurrentCell(1, kColName));
  EXPECT_EQ(g->currentColumn(), kColAlarmHigh);
}

TEST_F(Grid, EscapeKeepsTheTypedText) {
  addStored(u"Alpha", 1);
  open();
  g->SetGroupCollapsed(1, false);
  ASSERT_TRUE(g->setCurrentCell(1, kColVarName));
  ASSERT_TRUE(g->startEdit(1, kColVarName));
  // End places the cursor behind "v0", so the keys add to the name and cannot replace a selected
  // text.
  QTest::keyClick(g->editor(), Qt::Key_End);
  QTest::keyClicks(g->editor(), QStringLiteral("xy"));
  QTest::keyClick(g->editor(), Qt::Key_Escape);
  ASSERT_TRUE(g->isEditing());
  EXPECT_EQ(editorText(), QStringLiteral("v0xy"));
  // Moving to another cell commits it.
  g->setCurrentCell(1, kColName);
  QApplication::processEvents();
  EXPECT_FALSE(g->isEditing());
  EXPECT_EQ(variables[0]->name.value, u"v0xy");
}

TEST_F(Grid, ImageAndEditCellsRefuseFileNameCharacters) {
  addStored(u"Alpha");
  open();
  ASSERT_TRUE(g->setCurrentCell(1, kColName));
  ASSERT_TRUE(g->startEdit(1, kColName));
  auto* e = qobject_cast<QLineEdit*>(g->editor());
  e->clear();
  // Real key presses are needed here: setText, which type() uses, sends no key events. The slash
  // is dropped as it is typed and the other letters stay.
  QTest::keyClicks(e, QStringLiteral("a/b"));
  EXPECT_EQ(e->text(), QStringLiteral("ab"));
}

TEST_F(Grid, EditingAnotherParameterClosesTheFirstsEdit) {
  addStored(u"Alpha");
  addStored(u"Beta");
  open();
  ASSERT_TRUE(g->setCurrentCell(1, kColName));
  ASSERT_TRUE(g->startEdit(1, kColName));
  // Ending the cell's editor does not end the edit of the parameter in the model. That one stays
  // open, so several cells of a parameter can be changed in a row, until an edit starts in another
  // parameter.
  g->endEdit();
  EXPECT_TRUE(control->Model().paramEditOpen());
  EXPECT_EQ(control->Model().editedParam(), 0);
  // Moving the current cell opens or ends nothing.
  ASSERT_TRUE(g->setCurrentCell(2, kColName));
  EXPECT_EQ(control->Model().editedParam(), 0);
  ASSERT_TRUE(g->startEdit(2, kColName));
  EXPECT_EQ(control->Model().editedParam(), 1);
  EXPECT_TRUE(g->ParamEditOpen());
  EXPECT_EQ(g->ParamEditIndex(), 1);
  g->endEdit();
  // Editing refused on columns 5, 13, 17.
  for (int c : {kColLevels, kColVariables, kColSource}) EXPECT_FALSE(g->startEdit(2, c)) << c;
}

TEST_F(Grid, DeletingVariablesAndParameters) {
  addStored(u"Alpha", 1);
  addStored(u"Beta", 2);
  addStored(u"Gamma");
  open();
  g->SetGroupCollapsed(1, false);
  // The only variable: one row with empty 14-17 and "[0]".
  ASSERT_TRUE(g->setCurrentCell(1, kColVarName));
  // Select takes a row and a kind, the same kinds SelectionKind returns: 0 nothing, 1 a parameter,
  // 2 a variable, 3 all variables of a parameter.
  g->Select(1, 2);
  g->OnCommand(ID_DELETE);
  // The row count does not change, because a parameter without variables still keeps one row.
  EXPECT_EQ(rows(), 1 + 1 + 2 + 1);
  EXPECT_EQ(cell(1, kColVariables), QStringLiteral("[0]"));
  for (int c = kColVarName; c <= kColSource; ++c) EXPECT_EQ(cell(1, c), QString()) << c;
  EXPECT_EQ(g->SelectionKind(), 0);
  // The first of two variables: the block keeps its first row with the second's cells.
  ASSERT_TRUE(g->setCurrentCell(2, kColVarName));
  g->Select(2, 2);
  g->OnCommand(ID_DELETE);
  EXPECT_EQ(rows(), 1 + 1 + 1 + 1);
  EXPECT_EQ(cell(2, kColVarName), QStringLiteral("v1"));
  EXPECT_EQ(cell(2, kColVariables), QStringLiteral("[1]"));
  EXPECT_EQ(cell(3, kColNumber), QStringLiteral("3"));
  // With one variable left the block is a single row, so its cells must no longer be joined.
  EXPECT_FALSE(span(2, kColNumber).has_value());
  // The selection stays on a variable because another one has moved into the deleted one's row. In
  // the case before, none was left and the selection was dropped.
  EXPECT_EQ(g->SelectionKind(), 2);
  // The last parameter: the one above becomes current and selected.
  ASSERT_TRUE(g->setCurrentCell(3, kColName));
  g->Select(3, 1);
  g->OnCommand(ID_DELETE);
  EXPECT_EQ(rows(), 3);
  EXPECT_EQ(g->currentRow(), 2);
  EXPECT_EQ(g->SelectionKind(), 1);
  EXPECT_EQ(control->Model().GetParamCount(), 2);
  // The first: the parameter below moves up and is renumbered.
  ASSERT_TRUE(g->setCurrentCell(1, kColName));
  g->Select(1, 1);
  g->OnCommand(ID_DELETE);
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(cell(1, kColNumber), QStringLiteral("1"));
  EXPECT_EQ(cell(1, kColName), QStringLiteral("Beta"));
  // The only one: the selection goes.
  g->Select(1, 1);
  g->OnCommand(ID_DELETE);
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(g->SelectionKind(), 0);
  EXPECT_EQ(mgr->IsDirty(), S_OK);
}

TEST_F(Grid, AddVariableAndDuplicate) {
  addStored(u"Alpha", 1);
  addStored(u"Beta");
  open();
  g->SetGroupCollapsed(1, false);
  ASSERT_TRUE(g->setCurrentCell(1, kColVarName));
  g->OnCommand(ID_ADD_VARIABLE);
  EXPECT_EQ(rows(), 1 + 2 + 1);
  EXPECT_EQ(cell(1, kColVariables), QStringLiteral("[2]"));
  // The block has grown to rows 1 and 2, so the join has to grow with it; Beta moves down to row 3
  // and keeps its number 2.
  EXPECT_EQ(*span(2, kColNumber), (qx::grid::Span{1, kColNumber, 2, 1}));
  EXPECT_EQ(g->currentRow(), 2);
  EXPECT_EQ(g->currentColumn(), kColVarName);
  EXPECT_EQ(cell(3, kColNumber), QStringLiteral("2"));
  // Duplicate the first parameter: the copy at the end, the current cell stays.
  ASSERT_TRUE(g->setCurrentCell(1, kColName));
  g->Select(1, 1);
  g->OnCommand(ID_DUPLICATE_FORMULA_OBJECT);
  EXPECT_EQ(control->Model().GetParamCount(), 3);
  // The copy brings both variables with it and adds two rows: 1 + 2 + 1 + 2 is 6, and the copy
  // starts at row 4.
  EXPECT_EQ(rows(), 1 + 2 + 1 + 2);
  EXPECT_EQ(cell(4, kColNumber), QStringLiteral("3"));
  EXPECT_EQ(g->currentRow(), 1);
}

TEST_F(Grid, KeysAndModifiers) {
  addStored(u"Alpha");
  open();
  g->setFocus();
  ASSERT_TRUE(g->setCurrentCell(1, kColName));
  // The shortcut is Ctrl+P alone. With Shift or Alt held as well the count must stay at 1.
  QTest::keyClick(g, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(control->Model().GetParamCount(), 1);
  QTest::keyClick(g, Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(control->Model().GetParamCount(), 1);
  QTest::keyClick(g, Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(control->Model().GetParamCount(), 2);
  EXPECT_EQ(g->currentRow(), 2);
  // Ctrl+Space toggles the parameter's selection.
  QTest::keyClick(g, Qt::Key_Space, Qt::ControlModifier);
  EXPECT_EQ(g->SelectionKind(), 1);
  QTest::keyClick(g, Qt::Key_Space, Qt::ControlModifier);
  EXPECT_EQ(g->SelectionKind(), 0);
  // Delete on a name starts an edit with an empty text.
  QTest::keyClick(g, Qt::Key_Delete);
  ASSERT_TRUE(g->isEditing());
  EXPECT_EQ(editorText(), QString());
}

TEST_F(Grid, TogglesAndTheGroupButtons) {
  addStored(u"Alpha", 2);
  open();
  // Toggles by column: 2 a parameter, 13 its variables, 14 a variable; again: nothing.
  const std::pair<int, int> toggles[] = {{kColName, 1}, {kColVariables, 3}, {kColVarName, 2}};
  for (auto [column, kind] : toggles) {
    // The second call on the same cell has to undo the first, which also leaves each round
    // starting with nothing selected.
    g->Toggle(1, column);
    EXPECT_EQ(g->SelectionKind(), kind) << column;
    g->Toggle(1, column);
    EXPECT_EQ(g->SelectionKind(), 0) << column;
  }
  g->Toggle(1, kColUnit);
  EXPECT_EQ(g->SelectionKind(), 0);
  // A click on the image of the name cell toggles too.
  QApplication::processEvents();
  const QRect name = g->visualRect(g->grid().index(1, kColName));
  // The point lies near the left edge of the cell, where its image is drawn. The events are run
  // beforehand so that visualRect gives the final layout.
  QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, QPoint(name.left() + 5, name.top() + 8));
  EXPECT_EQ(g->SelectionKind(), 1);
  // The header's plus/minus button flips 209 and opens the variable group.
  const QRect header = g->visualRect(g->grid().index(0, kColVariables));
  const QRect box = CPlusMinusCell::boxRect(header);
  auto* cellType = static_cast<CPlusMinusCell*>(g->controlRef(kCellPlusMinus));
  // The cell type is called directly with the header's rectangle, and the point comes from
  // boxRect, the cell's own idea of where its button is.
  ASSERT_TRUE(cellType->mousePressed(*g, 0, kColVariables, header, box.center()));
  EXPECT_FALSE(g->GroupCollapsed(1));
  // The click on the name had left the parameter selected; pressing the group button drops that
  // selection.
  EXPECT_EQ(g->SelectionKind(), 0);
  EXPECT_FALSE(hidden(2));
  ASSERT_TRUE(cellType->mousePressed(*g, 0, kColVariables, header, box.center()));
  EXPECT_TRUE(g->GroupCollapsed(1));
  EXPECT_TRUE(hidden(2));
}

TEST_F(Grid, ConsumedKeysAndCharacters) {
  addStored(u"Alpha");
  open();
  g->setFocus();
  ASSERT_TRUE(g->setCurrentCell(1, kColName));
  for (int key : {int(Qt::Key_Insert), int(Qt::Key_C), int(Qt::Key_V)})
    EXPECT_TRUE(g->keyPressed(key, Qt::ControlModifier, QString())) << key;
  EXPECT_TRUE(g->keyPressed(Qt::Key_Insert, Qt::ShiftModifier, QString()));
  // A result of true means the grid has used up the key, so the kit does not pass the control
  // character on as the start of an edit.
  for (ushort c : {3, 9, 13, 18, 22, 24, 26, 127})
    EXPECT_TRUE(g->keyPressed(Qt::Key_unknown, {}, QString(QChar(c)))) << c;
  // A typed letter is not consumed: the kit takes it (as the start of an edit).
  EXPECT_FALSE(g->keyPressed(Qt::Key_C, {}, QStringLiteral("c")));
  EXPECT_FALSE(g->isEditing());
  // Delete on a column without a text edit does nothing.
  ASSERT_TRUE(g->setCurrentCell(1, kColLevels));
  EXPECT_TRUE(g->keyPressed(Qt::Key_Delete, {}, QString()));
  EXPECT_FALSE(g->isEditing());
}

TEST_F(Grid, BadInputAndCommandsWithoutAParameter) {
  open();
  EXPECT_EQ(g->Initialize(nullptr, true, iconModule()), E_INVALIDARG);
  ASSERT_EQ(g->Initialize(static_cast<IFormulaObjectsEdit_UnitTypeGroups*>(units.get()), true, iconModule()), S_OK);
  for (int command : {ID_DUPLICATE_FORMULA_OBJECT, ID_EDIT_FORMULA, ID_ADD_VARIABLE, ID_SELECT_SOURCE, ID_DELETE,
                      ID_COPY, ID_PASTE, ID_CHECK, ID_MOVE_ROW_UP, ID_MOVE_ROW_DOWN}) {
    // Being disabled in the menu is not enough: a command sent anyway must do nothing, so each one
    // is also run and the parameters, rows and error display are checked afterwards.
    EXPECT_FALSE(g->CommandEnabled(command)) << command;
    g->OnCommand(command);
  }
  EXPECT_EQ(control->Model().GetParamCount(), 0);
  EXPECT_EQ(rows(), 1);
  EXPECT_TRUE(g->CommandEnabled(ID_ADD_FORMULA_OBJECT));
  EXPECT_FALSE(control->ErrorShown());
  // A selector that cannot be made: the error display, the dialog not run.
  CDataSourceDlg dialog(control->Window(), &control->Site(), nullptr, iconModule(), 1033);
  EXPECT_FALSE(dialog.Open());
  EXPECT_TRUE(control->ErrorShown());
}

TEST_F(Grid, MenuAndHintsFollowTheSelection) {
  addStored(u"Alpha", 1);
  open();
  ASSERT_TRUE(g->setCurrentCell(1, kColName));
  EXPECT_EQ(control->HintPanel() ? static_cast<CFormulaHintPanel*>(control->HintPanel())->Text() : QString(),
            QStringLiteral("Parameter name: Alpha"));
  // The caller owns the menu it gets, hence the unique_ptr.
  std::unique_ptr<QMenu> menu(g->BuildContextMenu());
  QStringList texts;
  std::vector<bool> enabled;
  for (QAction* a : menu->actions()) {
    texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    enabled.push_back(a->isEnabled());
  }
  EXPECT_EQ(texts, (QStringList{"Add parameter", "Duplicate parameter", "Edit formula", "-", "Add variable",
                                "Set Data source", "-", "Copy", "-", "Paste", "Delete", "-", "Move up", "Move Down"}));
  EXPECT_TRUE(enabled[0]);
  // Indexes count the separators too: 1 is "Duplicate parameter" and 10 is "Delete". A current
  // cell alone does not enable them, a selection does.
  EXPECT_FALSE(enabled[1]);  // nothing selected
  EXPECT_FALSE(enabled[10]);
  g->Select(1, 1);
  // The states are set while the menu is built, so a new one is needed to see the effect of the
  // selection.
  menu.reset(g->BuildContextMenu());
  EXPECT_TRUE(menu->actions()[1]->isEnabled());
  EXPECT_TRUE(menu->actions()[10]->isEnabled());
  for (int i : {7, 9, 12, 13}) EXPECT_FALSE(menu->actions()[i]->isEnabled()) << i;
  ASSERT_TRUE(g->setCurrentCell(1, kColFormula));
  EXPECT_EQ(static_cast<CFormulaHintPanel*>(control->HintPanel())->Text(), QStringLiteral("Parameter evaluation formula"));
  EXPECT_TRUE(g->CommandEnabled(ID_EDIT_FORMULA));
  ASSERT_TRUE(g->setCurrentCell(1, kColNumber));
  EXPECT_EQ(static_cast<CFormulaHintPanel*>(control->HintPanel())->Text(), QString());
}

// A source path that reads as markup ("<B>" is a tag: an object's name) is shown as written in
// the hint.
TEST_F(Grid, TheHintShowsASourcePathAsWritten) {
  addStored(u"Alpha", 1);
  variables[0]->path.value = u"Plant <B>/Point 0";
  variables[0]->icon.value = u"ICON_POINT";
  open();
  ASSERT_TRUE(g->setCurrentCell(1, kColSource));
  ASSERT_NE(control->HintPanel(), nullptr);
  auto* text = control->HintPanel()->findChild<QLabel*>(QStringLiteral("HintText"));
  ASSERT_NE(text, nullptr);
  QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(text);
  ASSERT_NE(shown, nullptr);
  // The accessible name carries the text that is presented to the user. Had "<B>" been taken as a
  // tag, it would be missing here.
  EXPECT_EQ(shown->text(QAccessible::Name), QStringLiteral("Path to source data: Plant <B>/Point 0"));
}

TEST_F(Grid, ColoursOfSelectionErrorAndReadOnly) {
  addStored(u"Alpha", 2);
  open();
  g->SetGroupCollapsed(1, false);
  g->setCurrentCell(1, kColName);
  g->Select(1, 1);
  // The window is made large enough for the opened variable columns to lie inside the rendered
  // image.
  host->resize(1200, 500);
  control->Window()->resize(1200, 500);
  QApplication::processEvents();
  const QImage image = g->render();
  const QRect typeCell = g->visualRect(g->grid().index(1, kColVarType));
  const QPoint at(typeCell.right() - 3, typeCell.center().y());
  // The whole parameter is selected, and the colour is looked for in a variable column to show
  // that it reaches across the block.
  EXPECT_EQ(image.pixelColor(at), QColor::fromRgb(kSelectionInterior));
  // The error mark on the open edit's cell.
  g->Select(1, 0);
  g->SetGroupCollapsed(0, false);
  type(1, kColWarningHigh, QStringLiteral("10"));
  type(1, kColAlarmHigh, QStringLiteral("5"));
  ASSERT_TRUE(g->ErrorMarked());
  QApplication::processEvents();
  const QImage marked = g->render();
  const QRect a = g->visualRect(g->grid().index(1, kColAlarmHigh));
  // (The cell's editor covers it but for its 2-pixel margins.)
  EXPECT_EQ(marked.pixelColor(a.left() + 1, a.center().y()), QColor(Qt::yellow));
  const QRect w = g->visualRect(g->grid().index(1, kColWarningHigh));
  // The neighbour in the same row stays white, so the mark belongs to the refused cell and not to
  // its row.
  EXPECT_EQ(marked.pixelColor(w.left() + 1, w.center().y()), QColor(Qt::white));
}

TEST_F(Grid, ReadOnlyInterior) {
  addStored(u"Alpha");
  open(EN_FORMULA_OBJECTS_X_MODE_READONLY);
  QApplication::processEvents();
  const QImage image = g->render();
  const QRect r = g->visualRect(g->grid().index(1, kColFormula));
  EXPECT_EQ(image.pixelColor(r.right() - 3, r.top() + 2), QColor::fromRgb(kReadOnlyInterior));
  // There is nothing to edit in this mode, and no tool bar is made.
  EXPECT_EQ(control->ToolBar(), nullptr);
}

TEST_F(Grid, ColumnGroupsCollapseWhenDraggedToNothing) {
  addStored(u"Alpha");
  open();
  g->SetGroupCollapsed(0, false);
  EXPECT_EQ(g->resizeColumnAt(kColDays), kColDays);
  for (int c = kColWarningHigh; c <= kColDays; ++c) {
    // Setting the width does not report a drag, so columnResized is called by hand after it. The
    // group counts as collapsed once its columns are down to nothing.
    g->grid().setColumnWidth(c, 0);
    g->columnResized(c);
  }
  EXPECT_TRUE(g->GroupCollapsed(0));
  // Before, the column was resized itself. Now that the group is collapsed, a drag at its place
  // goes to the visible column that heads it; the variable group, collapsed since open(), behaves
  // the same.
  EXPECT_EQ(g->resizeColumnAt(kColDays), kColLevels);
  EXPECT_EQ(g->resizeColumnAt(kColSource), kColVariables);
}

TEST_F(Grid, DropDownsChooseAndDoNotReopenAtOnce) {
  addStored(u"Alpha", 1);
  open();
  auto* list = static_cast<CDropDownCell*>(g->controlRef(kCellComboBox));
  auto* tree = static_cast<CDropDownCell*>(g->controlRef(kCellUnitTree));
  // The cell type reads the time through the lambda, which refers to this variable, so the test
  // moves the clock by changing it and needs no waiting.
  auto now = std::chrono::steady_clock::now();
  tree->setClock([&now] { return now; });
  g->SetGroupCollapsed(1, false);
  ASSERT_TRUE(tree->Open(1, kColUnit));
  tree->Close();
  now += std::chrono::milliseconds(100);
  // 100 ms after closing, the list refuses to open; at 250 ms it opens. This keeps the click that
  // closed the list from opening it again at once.
  EXPECT_FALSE(tree->Open(1, kColUnit));
  now += std::chrono::milliseconds(150);
  ASSERT_TRUE(tree->Open(1, kColUnit));
  EXPECT_TRUE(tree->Choose(QStringLiteral("%")));
  EXPECT_EQ(cell(1, kColUnit), QStringLiteral("%"));
  EXPECT_EQ(stored[0]->unit.value, 326);
  ASSERT_TRUE(list->Open(1, kColVarDimension));
  EXPECT_TRUE(list->Choose(QStringLiteral("Array")));
  // Array is stored as 1 although it is the first entry of the English list.
  EXPECT_EQ(variables[0]->dimension.value, 1);
  EXPECT_EQ(cell(1, kColVarDimension), QStringLiteral("Array"));
  // A list of one entry opens nothing.
  g->grid().styleRef(1, kColVarDimension)->choiceList = QStringLiteral("Scalar");
  now += std::chrono::seconds(1);
  EXPECT_FALSE(list->Open(1, kColVarDimension));
}

TEST_F(Grid, FormulaDialog) {
  addStored(u"Alpha");
  open();
  ASSERT_TRUE(g->setCurrentCell(1, kColFormula));
  // A formula too long is refused: the dialog stays open with the text.
  bool sawOpenAfterRefusal = false;
  // OnCommand returns once the dialog is closed, so the work inside it has to be queued before the
  // call; the timer fires in the dialog's own event loop.
  QTimer::singleShot(0, g, [&] {
    CFormulaTextDialog* d = openFormulaDialog();
    if (!d) {
      ADD_FAILURE() << "no dialog";
      // Whatever window is open instead is closed, because OnCommand would otherwise not return
      // and the test would hang.
      if (QWidget* m = QApplication::activeModalWidget()) m->close();
      return;
    }
    EXPECT_TRUE(d->Cancel()->isVisibleTo(d));
    // Two characters and 6799 more make 6801, one above the limit. The leading quote keeps the
    // length as the thing in question.
    d->Edit()->setPlainText(QStringLiteral("' ") + QString(6799, QLatin1Char('x')));
    d->Ok()->click();
    // The state is recorded here and checked after OnCommand, which also proves that this function
    // ran to this point.
    sawOpenAfterRefusal = d->isVisible();
    EXPECT_TRUE(!boxes.empty() && boxes.back().text == "Formula cannot contain more than 6800 characters");
    d->Edit()->setPlainText(QStringLiteral("Result = 1 + 2"));
    d->Ok()->click();
  });
  g->OnCommand(ID_EDIT_FORMULA);
  EXPECT_TRUE(sawOpenAfterRefusal);
  EXPECT_EQ(stored[0]->formula.value, u"Result = 1 + 2");
  EXPECT_EQ(cell(1, kColFormula), QStringLiteral("Result = 1 + 2"));
}

TEST_F(Grid, FormulaDialogReadOnly) {
  auto* p = addStored(u"Alpha");
  p->formula.value = u"a+b";
  open(EN_FORMULA_OBJECTS_X_MODE_READONLY);
  ASSERT_TRUE(g->setCurrentCell(1, kColFormula));
  QTimer::singleShot(0, [&] {
    CFormulaTextDialog* d = openFormulaDialog();
    if (!d) {
      ADD_FAILURE() << "no dialog";
      if (QWidget* m = QApplication::activeModalWidget()) m->close();
      return;
    }
    EXPECT_FALSE(d->Cancel()->isVisibleTo(d));
    EXPECT_TRUE(d->Edit()->isReadOnly());
    EXPECT_EQ(d->Edit()->palette().color(QPalette::Base), QColor(0xFF, 0xFB, 0xEF));
    // QRect::right() is the last pixel inside the rectangle, so width - 11 leaves a margin of 10
    // pixels. With Cancel hidden, OK takes the place at the right edge.
    EXPECT_EQ(d->Ok()->geometry().right(), d->width() - 11);
    d->Ok()->click();
  });
  g->OnCommand(ID_EDIT_FORMULA);
  EXPECT_EQ(p->formula.value, u"a+b");
}

TEST_F(Grid, DataSourceDialog) {
  addStored(u"Alpha", 1);
  for (auto* p : points) p->allow = 1;  // the points may be chosen
  open();
  g->SetGroupCollapsed(1, false);
  ASSERT_TRUE(g->setCurrentCell(1, kColSource));
  ASSERT_TRUE(g->CommandEnabled(ID_SELECT_SOURCE));
  // One pass through the dialog: the inner function is queued first, then the command opens the
  // dialog and returns after it has closed. An empty name means that nothing is picked before OK.
  auto run = [&](const QString& choose) {
    QTimer::singleShot(0, g, [&, choose] {
      CDataSourceDlg* d = openDataSourceDialog();
      if (!d) {
        ADD_FAILURE() << "no dialog";
        if (QWidget* m = QApplication::activeModalWidget()) m->close();
        return;
      }
      EXPECT_EQ(d->windowTitle(), QStringLiteral("Data source"));
      EXPECT_EQ(d->Host()->geometry().topLeft(), QPoint(10, 10));
      auto* tree = d->findChild<QTreeWidget*>(QStringLiteral("StoreObjectPickerX"));
      if (tree && !choose.isEmpty()) {
        const auto items = tree->findItems(choose, Qt::MatchExactly | Qt::MatchRecursive);
        if (!items.isEmpty()) {
          tree->setCurrentItem(items.front());
          items.front()->setSelected(true);
        }
      }
      d->Ok()->click();
      // If OK left the dialog open it is rejected, so that the command returns and the checks
      // after it can report what went wrong.
      if (d->isVisible()) d->reject();
    });
    g->OnCommand(ID_SELECT_SOURCE);
  };
  // Nothing chosen: the dialog closes and nothing changes.
  run(QString());
  EXPECT_FALSE(control->ErrorShown()) << control->ErrorText()->text().toStdString();
  EXPECT_EQ(variables[0]->path.value, u"");
  EXPECT_EQ(cell(1, kColSource), QString());
  // A point chosen: bound, shown with its icon, the variable's warning gone.
  run(QStringLiteral("Point 1"));
  EXPECT_FALSE(variables[0]->path.value.empty());
  // The cell has to show the path exactly as it was stored for the variable, so the two are
  // compared with each other and not with a fixed text.
  EXPECT_EQ(cell(1, kColSource), QString::fromStdU16String(variables[0]->path.value));
  EXPECT_EQ(g->grid().style(1, kColVarName).attribute(kAttrImage).toString(), QStringLiteral("VARIABLE"));
  EXPECT_EQ(g->grid().style(1, kColSource).attribute(kAttrImage).toString(), QStringLiteral("BITMAP_POINT"));
  EXPECT_FALSE(control->ErrorShown());
}

}  // namespace
}  // namespace formulas::test
