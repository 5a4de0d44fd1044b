// The machine grid's controls: the refused characters of its edit cells, the
// drop-down pop-ups of the unit and list cells, the filter sub-grids of the
// filter rows, the frozen header with its redraw, and the drop target.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

#include <cstring>

#include "gridcells.h"
#include "gridfilter.h"
#include "gridrules.h"
#include "langstrings.h"
#include "machinegrid.h"
#include "qx/commalocale.h"
#include "qx/qt_app.h"
#include "qx/ui/messagebox.h"

namespace {

using namespace rigeditor;

struct ControlsHost : MachineGridHost {
  CGridTypeLists lists;
  std::vector<std::pair<ULONG, IDispatch*>> notified;
  int commandUpdates = 0;
  std::string hint;
  CGridTypeLists& typeLists() override { return lists; }
  LANGID language() const override { return 1033; }
  void notify(ULONG state, IDispatch* object) override { notified.emplace_back(state, object); }
  void updateCommands() override { ++commandUpdates; }
  void setHint(const std::string& text) override { hint = text; }
};

// Everything may be edited; the units offered are the test's.
struct OfferingRules : CMachineGridRules {
  std::vector<ULONG> units;
  int filterChanges = 0;
  bool CanOfferUnits(int, int, std::vector<ULONG>& out) override {
    out = units;
    return !units.empty();
  }
  void FilterChanged(CPoint&) override { ++filterChanges; }
};

qx::ComPtr<CPoint> envelopePoint(ULONG channels, ULONG type, size_t parameters = 0) {
  qx::ComPtr<CPoint> p = CPoint::create();
  p->record().channels = channels;
  p->signal().signalType = type;
  p->signal().highFrequency = 400;
  p->signal().samples = 1024;
  p->signal().lines = 400;
  p->signal().unitType = 1;
  for (size_t i = 0; i < parameters; ++i) {
    qx::ComPtr<CParameter> q = CParameter::create();
    q->record().bandParam = EN_BP_BAND;
    q->record().rangeType = E_BAND_RANGES_ABSOLUTE_HZ;
    p->parameters()->append(q);
  }
  return p;
}

class GridControls : public ::testing::Test {
 protected:
  void SetUp() override {
    CLangStrings::instance().SetLanguage(1033);
    qx::ui::setMessageBoxAutoAnswer([](const qx::ui::MessageBoxOptions&) { return IDOK; });
    elements = CElementArray::create();
    elements->append(CElement::create());
    CNameIDArray* units = host.lists.list(kUnitTypes);
    const char* names[] = {"mm/s", "m/s2", "um", "g", "mV", "V", "A", "rpm"};
    for (ULONG id = 1; id <= 8; ++id) units->addItem(id, names[id - 1], "");
    units->addGroup(21, "Velocity");
    units->addGroup(22, "Acceleration");
    units->addGroup(23, "Electric");
    units->addGroup(24, "Speed");
    for (ULONG id : {1u, 3u}) units->GrpInsert(id, 21);
    for (ULONG id : {2u, 4u}) units->GrpInsert(id, 22);
    for (ULONG id : {5u, 6u, 7u}) units->GrpInsert(id, 23);
    units->GrpInsert(8, 24);
    CNameIDArray* dirs = host.lists.list(kDirectionTypes);
    dirs->addItem(1, "V", "");
    dirs->addItem(2, "H", "");
    CNameIDArray* filters = host.lists.list(kFilterTypes);
    filters->addItem(EN_FILTER_OCTAVE, "Octave", "");
    filters->addItem(EN_FILTER_OCTAVE3, "1/3 Octave", "");
    host.lists.machineTemplate();
    host.lists.fillOwnLists();
    grid.resize(1600, 500);
  }
  void TearDown() override { qx::ui::setMessageBoxAutoAnswer({}); }
  CPoint* add(qx::ComPtr<CPoint> p) {
    elements->at(0)->appendPoint(p);
    return p.get();
  }
  void attach() {
    auto r = std::make_unique<OfferingRules>();
    rules = r.get();
    grid.SetRules(std::move(r));
    grid.Attach(elements.get(), &host);
    grid.SetRegime(EN_REGIME_EDIT, true);
    grid.show();
  }
  CDropTreeStatic& drop(int id) { return *dynamic_cast<CDropTreeStatic*>(grid.controlRef(id)); }
  // Opens the drop-down of a cell of the machine grid.
  CDropTreeStatic& open(int row, int column, int id) {
    grid.setCurrentCell(row, column);
    drop(id).ShowDropDown(true);
    return drop(id);
  }
  static void click(QAbstractItemView* view, const QRect& item) {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
  }
  CFilterCellWrapper* filters() { return dynamic_cast<CFilterCellWrapper*>(grid.controlRef(kCellFilter)); }
  // The sub-grid on a filter row.
  CFilterGridWnd* subGrid(int row) {
    EXPECT_EQ(grid.grid().style(row, COL_MEASURE).control, kCellFilter);
    return filters()->gridAt(row);
  }

  ControlsHost host;
  OfferingRules* rules = nullptr;
  qx::ComPtr<CElementArray> elements;
  CMachineGridWnd grid;
};

TEST_F(GridControls, EditCellsRefuseNineCharacters) {
  const CBitmapBtnEdit plain(-1, -1, false);
  for (const char* bad : {"a/b", "a\\b", "a:b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a*b"})
    EXPECT_FALSE(plain.acceptsText(QString::fromLatin1(bad))) << bad;
  for (const char* good : {"", "Point 1", "-1.5e3", "a.b,c;d"})
    EXPECT_TRUE(plain.acceptsText(QString::fromLatin1(good))) << good;
  add(envelopePoint(1, EN_SIGNAL_WAVE));
  attach();
  // A point name (a picture cell) and a serial number (the kit's edit cell).
  for (int column : {COL_POINT, COL_SENSOR_3}) {
    grid.setCurrentCell(1, column);
    ASSERT_TRUE(grid.startEdit(1, column)) << column;
    auto* e = qobject_cast<QLineEdit*>(grid.editor());
    ASSERT_NE(e, nullptr);
    e->clear();
    QTest::keyClicks(e, "P:1*");
    EXPECT_EQ(e->text(), "P1") << column;
    e->insert("x\\y");  // a paste holding a backslash is refused whole
    EXPECT_EQ(e->text(), "P1") << column;
    grid.Commit();
  }
  EXPECT_EQ(grid.grid().value(1, COL_POINT), "P1");
}

TEST_F(GridControls, EscapeEndsTheEditAndShowsTheDataAgain) {
  CPoint* p = add(envelopePoint(1, EN_SIGNAL_WAVE));
  std::strcpy(p->record().label, "ab");
  attach();
  const QString code = grid.grid().value(1, COL_POINT_3);
  grid.setCurrentCell(1, COL_POINT_3);
  ASSERT_TRUE(grid.startEdit(1, COL_POINT_3));
  EXPECT_EQ(grid.grid().value(1, COL_POINT_3), "ab");  // the label alone while editing
  EXPECT_TRUE(grid.editingCell());
  // The grid's commands are off while a cell is edited, and a command sent anyway does nothing.
  for (int command : {ID_ME_ADD_POINT1, ID_ME_COPY, ID_ME_DELETE, ID_ME_UNDO, ID_ME_MOVE_DOWN})
    EXPECT_FALSE(grid.CommandEnabled(command)) << command;
  grid.RunCommand(ID_ME_ADD_POINT1);
  EXPECT_TRUE(grid.editingCell());
  QTest::keyClick(grid.editor(), Qt::Key_Escape);
  EXPECT_FALSE(grid.isEditing());
  EXPECT_FALSE(grid.editingCell());  // the tool bar is on again
  EXPECT_EQ(grid.grid().value(1, COL_POINT_3), code);
  EXPECT_FALSE(grid.CanUndo());
}

TEST_F(GridControls, UnitTreeFlatOrGroupedByTheAllowedUnits) {
  CPoint* p = add(envelopePoint(1, EN_SIGNAL_WAVE));
  attach();
  rules->units = {8, 1, 2, 3, 4, 5};  // six: flat, in list order
  CDropTreeStatic& d = open(1, COL_MEASURE_1, kCellDropTree);
  auto* tree = qobject_cast<QTreeWidget*>(d.GetDropDownWindow());
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->topLevelItemCount(), 6);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "mm/s");
  EXPECT_EQ(tree->topLevelItem(5)->text(0), "rpm");
  EXPECT_EQ(tree->topLevelItem(0)->childCount(), 0);
  EXPECT_TRUE(grid.editingCell());  // the cell is active while the pop-up is open
  const int updates = host.commandUpdates;
  d.ShowDropDown(false);
  EXPECT_FALSE(d.IsDropDownShown());
  EXPECT_GT(host.commandUpdates, updates);  // closing refreshes the tool-bar state
  EXPECT_FALSE(grid.editingCell());  // closed without a value: the edit is cancelled
  EXPECT_EQ(p->signal().unitType, 1u);
  // Seven: grouped; the speed group has no allowed unit and is left out.
  rules->units = {1, 2, 3, 4, 5, 6, 7};
  uint32_t now = 1000;
  d.tick = [&now] { return now; };
  now += 500;
  d.ShowDropDown(true);
  tree = qobject_cast<QTreeWidget*>(d.GetDropDownWindow());
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->topLevelItemCount(), 3);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "Velocity");
  EXPECT_EQ(tree->topLevelItem(0)->child(1)->text(0), "um");
  EXPECT_EQ(tree->topLevelItem(2)->text(0), "Electric");
  EXPECT_EQ(tree->topLevelItem(2)->childCount(), 3);
  // A group's name opens or closes it and keeps the pop-up; a unit is chosen.
  QTreeWidgetItem* velocity = tree->topLevelItem(0);
  click(tree, tree->visualItemRect(velocity));
  EXPECT_TRUE(d.IsDropDownShown());
  EXPECT_TRUE(velocity->isExpanded());
  click(tree, tree->visualItemRect(velocity->child(1)));
  EXPECT_FALSE(d.IsDropDownShown());
  EXPECT_EQ(p->signal().unitType, 3u);
  EXPECT_EQ(grid.grid().value(1, COL_MEASURE_1), "um");
  EXPECT_FALSE(grid.editingCell());
  // No allowed list: nothing opens and the cell is not left active.
  rules->units.clear();
  now += 500;
  d.ShowDropDown(true);
  EXPECT_FALSE(d.IsDropDownShown());
  EXPECT_FALSE(grid.editingCell());
}

TEST_F(GridControls, ArrowTogglesAndAClosedPopupWaitsBeforeReopening) {
  add(envelopePoint(1, EN_SIGNAL_WAVE));
  attach();
  rules->units = {1, 2};
  uint32_t now = 5000;
  CDropTreeStatic& d = drop(kCellDropTree);
  d.tick = [&now] { return now; };
  grid.setCurrentCell(1, COL_MEASURE_1);
  const QRect cell = grid.visualRect(grid.grid().index(1, COL_MEASURE_1));
  const QRect arrow = d.arrowRect(cell, grid.grid().composedStyle(1, COL_MEASURE_1));
  ASSERT_FALSE(arrow.isEmpty());
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, arrow.center());
  ASSERT_TRUE(d.IsDropDownShown());
  // Keys do nothing while it is open.
  QTest::keyClick(&grid, Qt::Key_Down);
  QTest::keyClick(&grid, Qt::Key_Right);
  EXPECT_EQ(grid.currentRow(), 1);
  EXPECT_EQ(grid.currentColumn(), COL_MEASURE_1);
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, arrow.center());
  EXPECT_FALSE(d.IsDropDownShown());
  // The click that closed it (through the focus change) does not reopen it.
  now += 150;
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, arrow.center());
  EXPECT_FALSE(d.IsDropDownShown());
  now += 100;
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, arrow.center());
  EXPECT_TRUE(d.IsDropDownShown());
  d.ShowDropDown(false);
  // Keys work again.
  QTest::keyClick(&grid, Qt::Key_Right);
  EXPECT_EQ(grid.currentColumn(), COL_MEASURE_2);
}

TEST_F(GridControls, ListPopupTakesTheChoiceLines) {
  CPoint* p = add(envelopePoint(2, EN_SIGNAL_WAVE));
  attach();
  grid.grid().styleRef(1, COL_POINT_2)->choiceList = "V\nH";  // as the rule sets give it
  CDropTreeStatic& d = open(1, COL_POINT_2, kCellDropList);
  auto* list = qobject_cast<QListWidget*>(d.GetDropDownWindow());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(1)->text(), "H");
  // Opened below the cell, 150 pixels wide (the frame one more to the left).
  const QRect popup = d.popup()->geometry();
  const QPoint cell = grid.viewport()->mapToGlobal(grid.visualRect(grid.grid().index(1, COL_POINT_2)).topLeft());
  EXPECT_EQ(popup.width(), 151);
  EXPECT_GT(popup.top(), cell.y());
  EXPECT_EQ(popup.height(), d.GetDropDownContentHeight());
  click(list, list->visualItemRect(list->item(1)));
  EXPECT_FALSE(d.IsDropDownShown());
  EXPECT_EQ(p->record().direction[0], 2u);
  // A single line shows no arrow and opens nothing.
  grid.grid().styleRef(3, COL_POINT_2)->choiceList = "V";
  grid.setCurrentCell(3, COL_POINT_2);
  d.tick = [] { return 100000u; };
  d.ShowDropDown(true);
  EXPECT_FALSE(d.IsDropDownShown());
}

TEST_F(GridControls, ListWiderThanThePopupGrowsBy10) {
  add(envelopePoint(1, EN_SIGNAL_WAVE));
  attach();
  grid.grid().styleRef(1, COL_POINT_2)->choiceList = "V\nH\n" + QString(60, 'W');
  CDropTreeStatic& d = open(1, COL_POINT_2, kCellDropList);
  ASSERT_TRUE(d.IsDropDownShown());
  EXPECT_EQ(d.popup()->height(), d.GetDropDownContentHeight() + 10);
}

TEST_F(GridControls, PopupOpensUpwardsNearTheBottom) {
  add(envelopePoint(2, EN_SIGNAL_WAVE));
  attach();
  grid.grid().styleRef(3, COL_POINT_2)->choiceList = "V\nH";
  // The grid ends a little below the cell: less room below than above.
  const QRect cell = grid.visualRect(grid.grid().index(3, COL_POINT_2));
  grid.resize(1600, grid.viewport()->mapTo(&grid, cell.bottomLeft()).y() + 30);
  CDropTreeStatic& d = open(3, COL_POINT_2, kCellDropList);
  ASSERT_TRUE(d.IsDropDownShown());
  const QRect arrow = d.arrowRect(cell, grid.grid().composedStyle(3, COL_POINT_2));
  EXPECT_EQ(d.popup()->geometry().bottom() + 1, grid.viewport()->mapToGlobal(arrow.topLeft()).y());
  d.ShowDropDown(false);
}

TEST(DropPopupRect, BelowWhenThereIsRoomElseAbove) {
  const struct {
    QRect arrow;
    int client, content;
    QRect expected;
  } cases[] = {
      {QRect(100, 40, 15, 18), 400, 90, QRect(20, 58, 150, 90)},    // below
      {QRect(100, 300, 15, 18), 400, 90, QRect(20, 210, 150, 90)},  // above
      {QRect(100, 191, 15, 18), 400, 0, QRect(20, 209, 150, 200)},  // equal room: below; no content height
      {QRect(100, 40, 15, 18), 400, 300, QRect(20, 58, 150, 200)},  // content above the greatest height
  };
  for (const auto& c : cases) EXPECT_EQ(dropPopupRect(20, c.arrow, c.client, 200, c.content), c.expected);
}

TEST_F(GridControls, FilterRowsHostTheirSubGrids) {
  CPoint* e1 = add(envelopePoint(1, EN_SIGNAL_ESPECTRUM));
  add(envelopePoint(1, EN_SIGNAL_WAVE));
  CPoint* e2 = add(envelopePoint(2, EN_SIGNAL_ESPECTRUM));
  e1->filter().type = EN_FILTER_OCTAVE;
  e1->filter().centralFrequency = 7500;
  attach();
  const int f1 = e1->rows().filter, f2 = e2->rows().filter;
  ASSERT_GT(f1, 0);
  ASSERT_GT(f2, f1);
  EXPECT_EQ(grid.filterGridCount(), 2);
  CFilterGridWnd* g1 = subGrid(f1);
  ASSERT_NE(g1, nullptr);
  EXPECT_EQ(g1->hostRow, e1->rows().first);
  EXPECT_EQ(g1->boundPoint(), e1);
  EXPECT_EQ(filters()->gridOf(e2), subGrid(f2));
  EXPECT_EQ(g1->parentWidget(), grid.viewport());
  // The values of the point's filter.
  const qx::grid::GridModel& fm = g1->grid();
  EXPECT_EQ(fm.value(0, FCOL_TYPE), "Filter Type");
  EXPECT_EQ(fm.composedStyle(1, FCOL_TYPE).value, "Octave");
  EXPECT_EQ(fm.composedStyle(1, FCOL_TYPE).choiceList, "Octave\n1/3 Octave");
  EXPECT_EQ(fm.composedStyle(1, FCOL_CENTRAL).value, "7500");
  EXPECT_EQ(fm.composedStyle(1, FCOL_CENTRAL).choiceList, "7500\n15000");
  EXPECT_EQ(fm.composedStyle(1, FCOL_RANGE).value, "From 5000 to 10000 Hz");
  EXPECT_EQ(fm.composedStyle(1, FCOL_BAND).value, "400 Hz");
  EXPECT_EQ(fm.style(1, FCOL_TYPE).control, kCellDropList);
  EXPECT_EQ(fm.columnWidth(FCOL_TYPE), 110);
  EXPECT_EQ(fm.columnWidth(FCOL_RANGE), 150);
  // A hidden filter row shows no window; an open one shows it on the row.
  EXPECT_EQ(grid.grid().rowHeight(f1), 36);
  EXPECT_TRUE(g1->isVisible());
  EXPECT_EQ(g1->geometry(), grid.visualRect(grid.grid().index(f1, COL_MEASURE)));
  grid.grid().hooks()->buttonClicked(e1->rows().first, COL_MEASURE, false);
  EXPECT_EQ(grid.grid().rowHeight(f1), 0);
  EXPECT_FALSE(g1->isVisible());
  // A new fill reuses the windows; a block refilled alone keeps its own.
  grid.Refill();
  EXPECT_EQ(subGrid(f1), g1);
  CFilterGridWnd* g2 = subGrid(f2);
  grid.fillPointBlock(*e2, *elements->at(0), false);
  EXPECT_EQ(subGrid(f2), g2);
  // With one envelope point left, the second sub-grid shows nowhere.
  e2->signal().signalType = EN_SIGNAL_SPECTRUM;
  grid.Refill();
  EXPECT_EQ(grid.filterGridCount(), 1);
  EXPECT_FALSE(g2->isVisible());
  EXPECT_EQ(subGrid(e1->rows().filter), g1);
}

TEST_F(GridControls, FilterGridEditsTypeAndCentralFrequency) {
  // Under a decimal-comma desktop locale too: the frequency shown as "15000,00" was not found
  // among the offered ones and a change of type replaced it.
  const qx::test::CommaLocale comma;
  CPoint* p = add(envelopePoint(1, EN_SIGNAL_ESPECTRUM));
  p->filter().type = EN_FILTER_OCTAVE;
  p->filter().centralFrequency = 7500;
  attach();
  CFilterGridWnd* g = subGrid(p->rows().filter);
  ASSERT_NE(g, nullptr);
  qx::grid::GridHooks* h = g->grid().hooks();
  auto choose = [&](int column, const QString& text) {
    if (!h->startEditing(1, column)) return false;
    h->endEditing(1, column, text);
    return true;
  };
  // Octave to third-octave: 7500 is not offered there, 1000 is taken.
  p->record().changed = 0;
  ASSERT_TRUE(choose(FCOL_TYPE, "1/3 Octave"));
  EXPECT_EQ(p->filter().type, EN_FILTER_OCTAVE3);
  EXPECT_EQ(p->filter().centralFrequency, 1000.0f);
  EXPECT_EQ(rules->filterChanges, 1);
  EXPECT_EQ(p->record().changed, EN_CB_FILTER_TYPE | EN_CB_FILTER_CFREQ);
  ASSERT_EQ(host.notified.size(), 1u);
  EXPECT_EQ(host.notified[0].first, E_MV_STATE_POINTCHANGED);
  EXPECT_TRUE(grid.CanUndo());
  EXPECT_EQ(g->grid().composedStyle(1, FCOL_CENTRAL).choiceList.split('\n').size(), 13);
  // 1260 from the list: stored, and the band follows.
  ASSERT_TRUE(choose(FCOL_CENTRAL, "1260"));
  EXPECT_EQ(p->filter().centralFrequency, 1260.0f);
  EXPECT_EQ(rules->filterChanges, 2);
  double low = 0, high = 0;
  p->filterBand(&low, &high);
  EXPECT_EQ(g->grid().composedStyle(1, FCOL_RANGE).value,
            QString("From %1 to %2 Hz").arg(QString::fromStdString(FormatTrimmed(low)),
                                            QString::fromStdString(FormatTrimmed(high))));
  // 15000 is kept when the type becomes octave, and FilterChanged is not called.
  p->filter().centralFrequency = 15000;
  p->record().changed = 0;
  ASSERT_TRUE(choose(FCOL_TYPE, "Octave"));
  EXPECT_EQ(p->filter().centralFrequency, 15000.0f);
  EXPECT_EQ(rules->filterChanges, 2);
  EXPECT_EQ(p->record().changed, EN_CB_FILTER_TYPE);
  // The value the cell already shows changes nothing.
  const size_t undo = grid.undoStack().undo.size(), notes = host.notified.size();
  p->record().changed = 0;
  ASSERT_TRUE(choose(FCOL_TYPE, "Octave"));
  EXPECT_EQ(p->record().changed, 0u);
  EXPECT_EQ(grid.undoStack().undo.size(), undo);
  EXPECT_EQ(host.notified.size(), notes);
  // Undo restores the filter.
  grid.Undo();
  EXPECT_EQ(p->filter().type, EN_FILTER_OCTAVE3);
  // Columns 3 and 4 never edit; one edit at a time.
  EXPECT_FALSE(h->startEditing(1, FCOL_RANGE));
  EXPECT_FALSE(h->startEditing(1, FCOL_BAND));
  EXPECT_FALSE(h->startEditing(0, FCOL_TYPE));
  EXPECT_TRUE(h->startEditing(1, FCOL_TYPE));
  EXPECT_FALSE(h->startEditing(1, FCOL_CENTRAL));
  h->cancelEditing(1, FCOL_TYPE);
  EXPECT_EQ(g->editingColumn(), -1);
}

// A choice in the filter row: the new central frequency, whether the rules hear of the change,
// the changed mask, and whether anything was recorded and told.
TEST_F(GridControls, FilterChoicesTable) {
  CPoint* p = add(envelopePoint(1, EN_SIGNAL_ESPECTRUM));
  attach();
  CFilterGridWnd* g = subGrid(p->rows().filter);
  ASSERT_NE(g, nullptr);
  qx::grid::GridHooks* h = g->grid().hooks();
  const struct {
    ULONG type;
    float centre;
    int column;
    const char* choice;
    ULONG typeAfter;
    float centreAfter;
    bool filterChanged;
    ULONG mask;
  } cases[] = {
      {EN_FILTER_OCTAVE, 7500, FCOL_TYPE, "1/3 Octave", EN_FILTER_OCTAVE3, 1000, true,
       EN_CB_FILTER_TYPE | EN_CB_FILTER_CFREQ},
      {EN_FILTER_OCTAVE3, 1000, FCOL_TYPE, "Octave", EN_FILTER_OCTAVE, 7500, true,
       EN_CB_FILTER_TYPE | EN_CB_FILTER_CFREQ},
      {EN_FILTER_OCTAVE3, 15000, FCOL_TYPE, "Octave", EN_FILTER_OCTAVE, 15000, false, EN_CB_FILTER_TYPE},
      {EN_FILTER_OCTAVE, 15000, FCOL_TYPE, "Octave", EN_FILTER_OCTAVE, 15000, false, 0},
      {EN_FILTER_OCTAVE3, 2000, FCOL_CENTRAL, "2000", EN_FILTER_OCTAVE3, 2000, false, 0},
      {EN_FILTER_OCTAVE3, 1000, FCOL_CENTRAL, "1260", EN_FILTER_OCTAVE3, 1260, true, EN_CB_FILTER_CFREQ},
      {EN_FILTER_OCTAVE, 7500, FCOL_TYPE, "Bessel", EN_FILTER_OCTAVE, 7500, false, 0},  // not listed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    p->filter().type = c.type;
    p->filter().centralFrequency = c.centre;
    p->record().changed = 0;
    grid.Refill();
    g = subGrid(p->rows().filter);
    h = g->grid().hooks();
    const int changes = rules->filterChanges;
    const size_t undo = grid.undoStack().undo.size(), told = host.notified.size();
    ASSERT_TRUE(h->startEditing(1, c.column));
    h->endEditing(1, c.column, c.choice);
    EXPECT_EQ(p->filter().type, c.typeAfter);
    EXPECT_EQ(p->filter().centralFrequency, c.centreAfter);
    EXPECT_EQ(rules->filterChanges - changes, c.filterChanged ? 1 : 0);
    EXPECT_EQ(p->record().changed, c.mask);
    const bool recorded = c.mask != 0;
    EXPECT_EQ(grid.undoStack().undo.size(), undo + (recorded ? 1 : 0));
    EXPECT_EQ(host.notified.size(), told + (recorded ? 1 : 0));
    EXPECT_EQ(g->grid().composedStyle(1, FCOL_CENTRAL).value,
              QString::fromStdString(FormatTrimmed(c.centreAfter)));
    EXPECT_EQ(g->editingColumn(), -1);
  }
}

// However many fills came before, each filter row shows and edits its own point's filter.
TEST_F(GridControls, FilterRowsKeepTheirPointsAcrossManyRefills) {
  add(envelopePoint(1, EN_SIGNAL_WAVE));
  CPoint* a = add(envelopePoint(1, EN_SIGNAL_ESPECTRUM));
  CPoint* b = add(envelopePoint(2, EN_SIGNAL_ESPECTRUM));
  a->filter().type = EN_FILTER_OCTAVE;
  a->filter().centralFrequency = 15000;
  b->filter().type = EN_FILTER_OCTAVE3;
  b->filter().centralFrequency = 2520;
  attach();
  CFilterGridWnd* ga = subGrid(a->rows().filter);
  CFilterGridWnd* gb = subGrid(b->rows().filter);
  ASSERT_NE(ga, nullptr);
  ASSERT_NE(ga, gb);
  for (int i = 0; i < 1500; ++i) {
    if (i % 100 == 0) grid.Refill();
    grid.fillPointBlock(*a, *elements->at(0), false);
    grid.fillPointBlock(*b, *elements->at(0), false);
  }
  EXPECT_EQ(subGrid(a->rows().filter), ga);
  EXPECT_EQ(subGrid(b->rows().filter), gb);
  EXPECT_EQ(ga->grid().composedStyle(1, FCOL_CENTRAL).value, "15000");
  EXPECT_EQ(gb->grid().composedStyle(1, FCOL_CENTRAL).value, "2520");
  EXPECT_TRUE(ga->isVisible());
  EXPECT_TRUE(gb->isVisible());
  EXPECT_EQ(gb->geometry(), grid.visualRect(grid.grid().index(b->rows().filter, COL_MEASURE)));
  // Editing the second row changes the second point only.
  qx::grid::GridHooks* h = gb->grid().hooks();
  ASSERT_TRUE(h->startEditing(1, FCOL_CENTRAL));
  h->endEditing(1, FCOL_CENTRAL, "1260");
  EXPECT_EQ(b->filter().centralFrequency, 1260.0f);
  EXPECT_EQ(a->filter().centralFrequency, 15000.0f);
  EXPECT_EQ(subGrid(b->rows().filter)->grid().composedStyle(1, FCOL_CENTRAL).value, "1260");
  // The point in front goes, moving both rows up; each grid follows its point.
  const int before = a->rows().filter;
  ASSERT_EQ(elements->at(0)->points()->DeleteAt(0), S_OK);
  grid.Refill();
  ASSERT_LT(a->rows().filter, before);
  EXPECT_EQ(subGrid(a->rows().filter), ga);
  EXPECT_EQ(ga->grid().composedStyle(1, FCOL_CENTRAL).value, "15000");
  EXPECT_EQ(subGrid(b->rows().filter)->grid().composedStyle(1, FCOL_CENTRAL).value, "1260");
  // A filter grid whose row holds another point shows plain cells.
  ga->bind(b, a->rows().first);
  EXPECT_EQ(ga->hostPoint(), nullptr);
  EXPECT_EQ(ga->grid().composedStyle(1, FCOL_CENTRAL).value, "");
}

TEST_F(GridControls, FilterGridFontByLanguage) {
  CPoint* p = add(envelopePoint(1, EN_SIGNAL_ESPECTRUM));
  attach();
  const qx::grid::GridModel& english = subGrid(p->rows().filter)->grid();
  EXPECT_FALSE(english.style(1, FCOL_TYPE).font.has_value());
  CLangStrings::instance().SetLanguage(1049);
  CMachineGridWnd russianGrid;
  russianGrid.Attach(elements.get(), &host);
  auto* w = dynamic_cast<CFilterCellWrapper*>(russianGrid.controlRef(kCellFilter));
  CLangStrings::instance().SetLanguage(1033);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->gridOf(p), nullptr);
  const qx::grid::GridModel& russian = w->gridOf(p)->grid();
  ASSERT_TRUE(russian.style(1, FCOL_TYPE).font.has_value());
  EXPECT_EQ(russian.style(1, FCOL_TYPE).font->family(), "Arial");
  EXPECT_EQ(russian.value(0, FCOL_TYPE), QString::fromUtf8("Тип фильтра"));
}

TEST_F(GridControls, FilterGridHints) {
  CPoint* p = add(envelopePoint(1, EN_SIGNAL_ESPECTRUM));
  p->filter().type = EN_FILTER_OCTAVE3;
  attach();
  CFilterGridWnd* g = subGrid(p->rows().filter);
  const struct {
    int row, column;
    const char* hint;
  } cases[] = {{1, FCOL_TYPE, "The 1/3 Octave filter is set"},
               {1, FCOL_CENTRAL, "Filter central frequency, Hz"},
               {1, FCOL_RANGE, "Filter frequency range, Hz"},
               {1, FCOL_BAND, "Spectrum frequency band, Hz"},
               {0, FCOL_TYPE, ""}};
  for (const auto& c : cases) {
    host.hint = "?";
    g->setCurrentCell(c.row, c.column);
    EXPECT_EQ(host.hint, c.hint) << c.column;
  }
  // The list popup of the filter type chooses through the filter grid.
  g->setCurrentCell(1, FCOL_TYPE);
  auto& d = *dynamic_cast<CDropTreeStatic*>(g->controlRef(kCellDropList));
  d.ShowDropDown(true);
  auto* list = qobject_cast<QListWidget*>(d.GetDropDownWindow());
  ASSERT_NE(list, nullptr);
  click(list, list->visualItemRect(list->item(0)));
  EXPECT_EQ(p->filter().type, EN_FILTER_OCTAVE);
  EXPECT_EQ(p->filter().centralFrequency, 7500.0f);
}

TEST_F(GridControls, HeaderStaysAndTheTopRowRedrawsOnce) {
  for (int i = 0; i < 40; ++i) add(envelopePoint(2, EN_SIGNAL_WAVE));
  attach();
  grid.resize(1600, 300);
  QApplication::processEvents();
  EXPECT_EQ(grid.rowViewportPosition(1), 0);
  const int before = grid.grid().redrawCount();
  grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->value() + 10);
  EXPECT_GT(grid.topRow(), 1);
  EXPECT_EQ(grid.grid().redrawCount(), before + 1);
  // The header row is still drawn above the cells.
  EXPECT_TRUE(grid.headerRow()->isVisible());
  const QImage head = grid.renderHeader();
  const QRect element = grid.visualRect(grid.grid().index(0, COL_ELEMENT));
  EXPECT_LT(element.bottom(), 0);
  bool text = false;
  for (int x = element.left(); x < element.right(); ++x)
    for (int y = 2; y < 18; ++y) text |= QColor(head.pixel(x, y)) == QColor(Qt::black);
  EXPECT_TRUE(text);
  // A head button is clicked in the strip.
  const QRect b = grid.control(kCellHeadButton)
                      ->buttons(grid.visualRect(grid.grid().index(0, COL_SENSOR)),
                                grid.grid().composedStyle(0, COL_SENSOR))
                      .at(0);
  ASSERT_FALSE(b.isEmpty());
  QTest::mouseClick(grid.headerRow(), Qt::LeftButton, {}, b.center() + QPoint(0, grid.headerRow()->height()));
  EXPECT_TRUE(grid.isHeadCollapsed(COL_SENSOR));
}

TEST_F(GridControls, DropsOnlyOfTheGridsOwnRowDrags) {
  add(envelopePoint(1, EN_SIGNAL_WAVE));
  EXPECT_FALSE(grid.viewport()->acceptDrops());
  attach();
  EXPECT_TRUE(grid.viewport()->acceptDrops());
  const QPoint at = grid.visualRect(grid.grid().index(1, COL_NUMBER)).center();
  auto enter = [&](const QMimeData& data) {
    QDragEnterEvent e(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(grid.viewport(), &e);
    return e.isAccepted();
  };
  auto move = [&](const QMimeData& data) {
    QDragMoveEvent e(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(grid.viewport(), &e);
    return e.isAccepted();
  };
  QMimeData rows, other;
  rows.setData(kGridClipboardFormat, QByteArray(100, 0));
  other.setText("x");
  // Not this grid's drag (no drag source in the process): refused, even with
  // a drag state that a drop would act on.
  grid.drag.kind = 1;
  EXPECT_FALSE(enter(rows));
  EXPECT_FALSE(move(rows));
  EXPECT_FALSE(enter(other));
  QDropEvent drop(at, Qt::CopyAction, &rows, Qt::LeftButton, {});
  QApplication::sendEvent(grid.viewport(), &drop);
  EXPECT_FALSE(drop.isAccepted());
  EXPECT_EQ(grid.drag.kind, 1);
}

}  // namespace
