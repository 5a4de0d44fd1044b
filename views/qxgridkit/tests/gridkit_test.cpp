// The grid kit: cell store, joined ranges, geometry, the update lock, the hooks and the drawing.
#include <gtest/gtest.h>

#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "qx/qt_app.h"
#include "qxgridkit/gridkit.h"

namespace {

using namespace qx::grid;

// A span is row, column, rows, columns: {1, 1, 4, 1} takes rows 1 to 4 of column 1, and {1, 2, 2,
// 3} takes rows 1 to 2 of columns 2 to 4. So (3, 1) and (2, 4) answer with their span's anchor and
// size, while (3, 2) lies below the second span and answers with nothing.
TEST(GridKitModel, SpansReplaceWhatTheyOverlap) {
  GridModel m;
  m.setRowCount(10);
  m.setColumnCount(6);
  m.setSpan(1, 1, 4, 1);
  m.setSpan(1, 2, 2, 3);
  EXPECT_EQ(m.spanAt(3, 1), (Span{1, 1, 4, 1}));
  EXPECT_EQ(m.spanAt(2, 4), (Span{1, 2, 2, 3}));
  EXPECT_FALSE(m.spanAt(3, 2).has_value());
  // Covers (2, 1) and (2, 2), one cell of each older span. Both go whole rather than being
  // trimmed, so one span is left.
  m.setSpan(2, 1, 1, 2);  // overlaps both
  EXPECT_EQ(m.spans().size(), 1u);
  EXPECT_EQ(m.spanAt(2, 2), (Span{2, 1, 1, 2}));
  m.setSpan(2, 1, 1, 1);  // one cell: removes
  EXPECT_TRUE(m.spans().empty());
  // Rows 8, 9 and 10 are asked for, but ten rows end at index 9. The span is dropped, not
  // shortened to fit.
  m.setSpan(8, 0, 3, 1);  // beyond the rows: refused
  EXPECT_TRUE(m.spans().empty());
  m.setSpan(5, 1, 3, 1);
  m.setSpan(6, 3, 2, 1);
  // The span at row 5 stays although it reaches down to row 7, because its anchor is outside 6 to
  // 9. The one anchored at row 6 goes.
  m.clearSpans(6, 9);  // by anchor row
  EXPECT_EQ(m.spans().size(), 1u);
  // Six rows end at index 5, so the remaining span over rows 5 to 7 no longer fits and is removed
  // whole.
  m.setRowCount(6);  // a range reaching past the end goes
  EXPECT_TRUE(m.spans().empty());
}

TEST(GridKitModel, StylesGeometryAndDefaults) {
  GridModel m;
  m.setRowCount(4);
  m.setColumnCount(3);
  m.setValue(1, 1, "a");
  m.styleRef(1, 1)->setAttribute(kAttrExpandState, 2);
  // Setting the same attribute again overwrites it: one entry with the value 1, not two entries.
  m.styleRef(1, 1)->setAttribute(kAttrExpandState, 1);
  EXPECT_EQ(m.style(1, 1).attributes.size(), 1u);
  EXPECT_EQ(m.style(1, 1).attribute(kAttrExpandState).toInt(), 1);
  // Outside the grid a read gives an empty text, but styleRef gives a null pointer, so a caller
  // that is unsure of the cell has to test it before writing.
  EXPECT_EQ(m.value(9, 9), "");
  EXPECT_EQ(m.styleRef(9, 9), nullptr);
  m.setColumnCount(5);  // styles kept across a resize
  EXPECT_EQ(m.value(1, 1), "a");
  m.clearRows(1, 3);
  EXPECT_EQ(m.value(1, 1), "");
  m.setDefaultColumnWidth(70);
  m.setColumnWidth(2, 120);
  // A negative width is stored as 0, which differs from unset: column 3 reads 0, while column 1,
  // which was not touched, reads the default of 70.
  m.setColumnWidth(3, -5);
  EXPECT_EQ(m.columnWidth(1), 70);
  EXPECT_EQ(m.columnWidth(2), 120);
  EXPECT_EQ(m.columnWidth(3), 0);
  // A height of 0 is a real height as well and does not fall back to the default.
  m.setRowHeight(2, 0);
  EXPECT_EQ(m.rowHeight(2), 0);
  EXPECT_EQ(m.rowHeight(1), m.defaultRowHeight());
}

TEST(GridKitView, LockNestsAndRedrawsOnceAtTheOutermostUnlock) {
  GridView v;
  GridModel& m = v.grid();
  m.setColumnCount(5);
  m.setRowCount(30);
  // The count is taken after the grid has its size, so redraws caused by the set-up do not enter
  // the sums below.
  const int before = m.redrawCount();
  // lockUpdate() locks and returns the state before the call. Handing that value back restores it,
  // which is what makes locks nest: inner is true, so giving it back keeps the grid locked, and
  // only outer, which is false, unlocks it.
  const bool outer = m.lockUpdate();
  EXPECT_FALSE(outer);
  const bool inner = m.lockUpdate();
  EXPECT_TRUE(inner);
  for (int r = 1; r < 30; ++r) {
    m.setValue(r, 1, QString::number(r));
    // Every third row gets height 0, which the view later shows as a hidden row: row 3 is hidden,
    // row 4 is 10 high.
    m.setRowHeight(r, r % 3 == 0 ? 0 : 10);
  }
  m.setSpan(1, 2, 4, 2);
  m.setColumnHidden(4, true);
  m.lockUpdate(inner);
  EXPECT_EQ(m.redrawCount(), before);
  EXPECT_EQ(v.rowSpan(1, 2), 1);  // not yet handed to the view
  // Sixty changes were made under the lock (29 values, 29 heights, a span and a hidden column).
  // They reach the view together here, for one redraw.
  m.lockUpdate(outer);
  EXPECT_EQ(m.redrawCount(), before + 1);
  EXPECT_EQ(v.rowSpan(1, 2), 4);
  EXPECT_EQ(v.columnSpan(1, 2), 2);
  EXPECT_TRUE(v.isRowHidden(3));
  EXPECT_FALSE(v.isRowHidden(4));
  EXPECT_EQ(v.rowHeight(4), 10);
  EXPECT_TRUE(v.isColumnHidden(4));
  m.setSpan(1, 2, 1, 1);  // unlocked: at once
  EXPECT_EQ(v.rowSpan(1, 2), 1);
  EXPECT_EQ(m.redrawCount(), before + 2);
}

// Hooks that log what the view asks and answer in ways a test can tell apart from the defaults.
// The counter is mutable because composeStyle is const.
struct RecordingHooks : GridHooks {
  mutable int composed = 0;
  bool allowMove = true;
  std::vector<std::string> log;
  void composeStyle(int row, int column, CellStyle& s) const override {
    ++composed;
    if (row == 2 && column == 2) s.interior = QColor(Qt::green);
  }
  bool currentCellChanging(int, int, int r, int c) override {
    // Logged before the answer is given, so a refused move leaves a "changing" entry with no
    // "changed" after it.
    log.push_back("changing " + std::to_string(r) + "," + std::to_string(c));
    return allowMove;
  }
  void currentCellChanged(int, int, int r, int c) override {
    log.push_back("changed " + std::to_string(r) + "," + std::to_string(c));
  }
  bool keyPressed(int key, Qt::KeyboardModifiers mods, const QString&) override {
    // True means the hook has taken the key. The modifiers must be exactly Ctrl; other keys, such
    // as Down, are left to the view.
    return key == Qt::Key_C && mods == Qt::ControlModifier;
  }
  // Names the column that a drag on this column's border resizes: the border of column 2 resizes
  // column 1, and -1 for column 3 refuses the drag.
  int resizeColumnAt(int column) override { return column == 2 ? 1 : column == 3 ? -1 : column; }
  bool endEditing(int, int, const QString& text) override { return text != "bad"; }
};

TEST(GridKitView, HooksVetoTheCurrentCellTakeKeysAndEndEdits) {
  GridView v;
  RecordingHooks hooks;
  v.grid().setHooks(&hooks);
  v.grid().setColumnCount(4);
  v.grid().setRowCount(5);
  EXPECT_TRUE(v.setCurrentCell(1, 1));
  hooks.allowMove = false;
  EXPECT_FALSE(v.setCurrentCell(2, 2));
  EXPECT_EQ(v.currentRow(), 1);
  // A move by the keyboard is put back as well.
  QTest::keyClick(&v, Qt::Key_Down);
  EXPECT_EQ(v.currentRow(), 1);
  // Only the first move was allowed, so it alone has both entries. The Down key asked for (2, 1),
  // the cell below the current one, and was refused like the call for (2, 2).
  EXPECT_EQ(hooks.log, (std::vector<std::string>{"changing 1,1", "changed 1,1", "changing 2,2", "changing 2,1"}));
  EXPECT_EQ(v.grid().composedStyle(2, 2).interior, QColor(Qt::green));
  EXPECT_GT(hooks.composed, 0);
  // Edits go through the end-editing hook.
  hooks.allowMove = true;
  // The cell needs a control that can be edited before startEdit opens anything. Cell (2, 1) below
  // is left without one and is refused.
  v.grid().styleRef(1, 1)->control = kControlEdit;
  v.show();
  v.setCurrentCell(1, 1);
  v.startEdit(1, 1);
  ASSERT_TRUE(v.isEditing());
  QTest::keyClicks(v.editor(), "bad");
  // The hook returns false for "bad": the editor still closes, but the text is not stored and the
  // cell stays empty.
  v.endEdit();
  EXPECT_FALSE(v.isEditing());
  EXPECT_EQ(v.grid().value(1, 1), "");
  v.startEdit(1, 1);
  QTest::keyClicks(v.editor(), "12");
  v.endEdit();
  EXPECT_EQ(v.grid().value(1, 1), "12");
  // A static or read-only cell takes no editor.
  EXPECT_FALSE(v.startEdit(2, 1));
  v.grid().styleRef(1, 1)->readOnly = true;
  EXPECT_FALSE(v.startEdit(1, 1));
}

TEST(GridKitView, ColumnResizeTakesTheHooksColumn) {
  GridView v;
  RecordingHooks hooks;
  v.grid().setHooks(&hooks);
  v.grid().setColumnCount(5);
  v.grid().setRowCount(3);
  v.grid().setDefaultColumnWidth(50);
  v.resize(400, 200);
  v.show();
  const int border2 = v.columnViewportPosition(2) + v.columnWidth(2);
  // One pixel past the border still counts as the border of column 2, so the mouse need not hit it
  // exactly.
  EXPECT_EQ(v.columnBorderAt(border2 + 1), 2);
  QTest::mousePress(v.headerRow(), Qt::LeftButton, {}, QPoint(border2, 5));
  QTest::mouseMove(v.headerRow(), QPoint(border2 + 30, 5));
  QTest::mouseRelease(v.headerRow(), Qt::LeftButton, {}, QPoint(border2 + 30, 5));
  // The drag was 30 pixels, so 50 + 30 = 80, applied to the hook's column and not to the one under
  // the mouse.
  EXPECT_EQ(v.grid().columnWidth(1), 80);  // the hook named column 1
  EXPECT_EQ(v.grid().columnWidth(2), 50);
  // Measured only now, because widening column 1 has moved column 3 to the right.
  const int border3 = v.columnViewportPosition(3) + v.columnWidth(3);
  QTest::mousePress(v.headerRow(), Qt::LeftButton, {}, QPoint(border3, 5));
  QTest::mouseMove(v.headerRow(), QPoint(border3 + 30, 5));
  QTest::mouseRelease(v.headerRow(), Qt::LeftButton, {}, QPoint(border3 + 30, 5));
  EXPECT_EQ(v.grid().columnWidth(3), 50);  // refused
}

TEST(GridKitView, DrawsJoinedCellsBordersAndSelection) {
  GridView v;
  GridModel& m = v.grid();
  m.setColumnCount(4);
  m.setRowCount(6);
  m.setDefaultColumnWidth(60);
  for (int r = 1; r < 6; ++r) m.setRowHeight(r, 20);
  m.setRowHeight(0, 20);
  m.setColumnWidth(0, 0);
  m.setSpan(1, 1, 3, 1);
  m.styleRef(1, 1)->border[kBottom] = QColor(Qt::black);
  m.styleRef(1, 1)->interior = QColor(Qt::yellow);
  // Without grid lines, the pixels probed on cell edges can show only the fill or the cell's own
  // border.
  v.setShowGrid(false);
  v.resize(300, 200);
  v.show();
  QImage img = v.render();
  const int x = v.columnViewportPosition(1) + 30;
  const int top = v.rowViewportPosition(1);
  // One yellow cell over three rows, a black line at its bottom only.
  EXPECT_EQ(QColor(img.pixel(x, top + 10)), QColor(Qt::yellow));
  EXPECT_EQ(QColor(img.pixel(x, top + 30)), QColor(Qt::yellow));
  // The joined cell is 3 x 20 = 60 high, so its last pixel row is top + 59 and carries the line.
  // The check at top + 19 is the bottom of row 1, where a line would show if the border were drawn
  // for the anchor row alone.
  EXPECT_EQ(QColor(img.pixel(x, top + 59)), QColor(Qt::black));
  EXPECT_EQ(QColor(img.pixel(x, top + 19)), QColor(Qt::yellow));
  // A selection of more than one cell takes the selection colour; a single cell does not.
  v.selectRange(4, 2, 5, 3);
  img = v.render();
  // Probes (5, 3), the corner of the selection opposite to its start, so the colour must reach the
  // whole range.
  EXPECT_EQ(QColor(img.pixel(v.columnViewportPosition(3) + 5, v.rowViewportPosition(5) + 5)), v.selectionColour);
  v.selectRange(4, 2, 4, 2);
  img = v.render();
  EXPECT_EQ(QColor(img.pixel(v.columnViewportPosition(2) + 5, v.rowViewportPosition(4) + 5)), v.windowColour);
}

TEST(GridKitView, ButtonClickTogglesTheStateFirst) {
  struct Hooks : GridHooks {
    int clicked = 0, state = 0;
    GridModel* m = nullptr;
    void buttonClicked(int r, int c, bool second) override {
      ++clicked;
      EXPECT_FALSE(second);
      // Reads the state from the model during the call, which is how the test sees that the toggle
      // from 2 to 1 came before the hook.
      state = m->style(r, c).attribute(kAttrExpandState).toInt();
    }
    bool keyPressed(int key, Qt::KeyboardModifiers mods, const QString&) override {
      return key == Qt::Key_C && mods == Qt::ControlModifier;
    }
  } hooks;
  GridView v;
  hooks.m = &v.grid();
  v.grid().setHooks(&hooks);
  v.grid().setColumnCount(3);
  v.grid().setRowCount(3);
  v.grid().styleRef(1, 1)->setAttribute(kAttrExpandState, 2);
  v.resize(300, 200);
  v.show();
  const QRect cell = v.visualRect(v.grid().index(1, 1));
  QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, buttonRect(cell).center());
  EXPECT_EQ(hooks.clicked, 1);
  EXPECT_EQ(hooks.state, 1);
  // Sent by hand rather than with keyClick, so that the event can be asked afterwards whether it
  // was accepted.
  QKeyEvent ctrlC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "c");
  QApplication::sendEvent(&v, &ctrlC);
  EXPECT_TRUE(ctrlC.isAccepted());
}

TEST(GridKitView, ControlButtonsReportTheirSlot) {
  // A control with a plus/minus box in slot 0 and an icon in slot 1.
  struct TwoButtons : CellControl {
    std::vector<QRect> buttons(const QRect& r, const CellStyle& s) const override {
      const int state = s.attribute(kAttrExpandState).toInt();
      // The position in the list is the slot. Without a box an empty rectangle holds slot 0, so
      // the icon remains in slot 1 and is still reported as the second button.
      return {state == 1 || state == 2 ? QRect(r.left() + 3, r.top() + 2, 11, 11) : QRect(),
              QRect(r.left() + 17, r.top() + 2, 15, 15)};
    }
  };
  struct Hooks : GridHooks {
    std::vector<std::pair<bool, int>> clicks;  // second, the state seen
    GridModel* m = nullptr;
    void buttonClicked(int r, int c, bool second) override {
      clicks.emplace_back(second, m->style(r, c).attribute(kAttrExpandState).toInt());
    }
  } hooks;
  GridView v;
  hooks.m = &v.grid();
  v.grid().setHooks(&hooks);
  v.registerControl(7000, std::make_unique<TwoButtons>());
  v.grid().setColumnCount(3);
  v.grid().setRowCount(3);
  v.grid().setColumnWidth(1, 120);
  v.grid().styleRef(1, 1)->control = 7000;
  v.grid().styleRef(1, 1)->setAttribute(kAttrExpandState, 1);
  v.grid().styleRef(2, 1)->control = 7000;
  v.grid().styleRef(2, 1)->setAttribute(kAttrExpandState, 3);
  v.resize(300, 200);
  v.show();
  const QRect c1 = v.visualRect(v.grid().index(1, 1)), c2 = v.visualRect(v.grid().index(2, 1));
  QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, c1.topLeft() + QPoint(24, 8));  // the icon
  QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, c1.topLeft() + QPoint(8, 7));   // the box
  // State 3 shows no box: a click where it would be toggles nothing and reports nothing.
  QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, c2.topLeft() + QPoint(8, 7));
  // The icon click reports second and leaves the state at 1. The box click toggles 1 to 2 first
  // and then reports, so the hook sees 2.
  const std::vector<std::pair<bool, int>> expected{{true, 1}, {false, 2}};
  EXPECT_EQ(hooks.clicks, expected);
  EXPECT_EQ(v.grid().style(2, 1).attribute(kAttrExpandState).toInt(), 3);
  // A click beside the buttons is an ordinary click on the cell.
  QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, c1.topLeft() + QPoint(80, 8));
  EXPECT_EQ(hooks.clicks.size(), 2u);
  EXPECT_EQ(v.currentRow(), 1);
}

TEST(GridKitView, HeaderRowStaysWhileTheCellsScroll) {
  struct Hooks : GridHooks {
    std::vector<int> tops;
    void topRowChanged(int row) override { tops.push_back(row); }
  } hooks;
  GridView v;
  GridModel& m = v.grid();
  m.setHooks(&hooks);
  m.setColumnCount(3);
  m.setRowCount(60);
  m.setDefaultColumnWidth(80);
  m.setValue(0, 1, "Head");
  m.styleRef(0, 1)->interior = QColor(Qt::yellow);
  m.setSpan(0, 1, 1, 2);
  m.setRowHeight(0, 24);
  v.resize(300, 200);
  v.show();
  // The data rows start at the viewport's top, the header above it.
  EXPECT_EQ(v.rowViewportPosition(1), 0);
  EXPECT_EQ(v.headerRow()->height(), 24);
  const QRect head = v.visualRect(m.index(0, 2));  // the joined cell
  // Header cells have negative y in the view's coordinates: 24 high from -24, and 2 x 80 = 160
  // wide. Asking for column 2 gives the whole joined cell, and a hit there gives its anchor, (0,
  // 1). At y = -30 the point is above the header and no cell is found.
  EXPECT_EQ(head, QRect(v.columnViewportPosition(1), -24, 160, 24));
  EXPECT_EQ(v.indexAt(QPoint(v.columnViewportPosition(2) + 5, -5)), m.index(0, 1));
  EXPECT_FALSE(v.indexAt(QPoint(5, -30)).isValid());
  v.verticalScrollBar()->setValue(20);
  EXPECT_GT(v.topRow(), 1);
  // One scroll gives one call, carrying the new top row. It is compared with topRow(), so the test
  // does not depend on how scroll values map to rows.
  EXPECT_EQ(hooks.tops, std::vector<int>{v.topRow()});
  v.verticalScrollBar()->setValue(20);  // no move, no call
  EXPECT_EQ(hooks.tops.size(), 1u);
  // The strip still draws row 0, over both joined columns.
  const QImage img = v.renderHeader();
  EXPECT_EQ(QColor(img.pixel(v.columnViewportPosition(1) + 50, 12)), QColor(Qt::yellow));
  EXPECT_EQ(QColor(img.pixel(v.columnViewportPosition(2) + 70, 12)), QColor(Qt::yellow));
  // A header of height 0 is not shown.
  m.setRowHeight(0, 0);
  EXPECT_FALSE(v.headerRow()->isVisible());
}

TEST(GridKitView, EditorsTakeOnlyTextsTheControlAccepts) {
  struct NoDigits : EditControl {
    // Judges the whole text the editor would hold, not the single character typed.
    bool acceptsText(const QString& t) const override {
      return !std::any_of(t.begin(), t.end(), [](QChar c) { return c.isDigit(); });
    }
  };
  struct Hooks : GridHooks {
    std::vector<std::pair<int, int>> cancelled;
    std::vector<QString> ended;
    bool endEditing(int, int, const QString& text) override {
      ended.push_back(text);
      return true;
    }
    void cancelEditing(int r, int c) override { cancelled.emplace_back(r, c); }
  } hooks;
  GridView v;
  v.grid().setHooks(&hooks);
  v.registerControl(7001, std::make_unique<NoDigits>());
  v.grid().setColumnCount(3);
  v.grid().setRowCount(3);
  v.grid().styleRef(1, 1)->control = 7001;
  v.resize(300, 200);
  v.show();
  ASSERT_TRUE(v.startEdit(1, 1));
  auto* e = qobject_cast<QLineEdit*>(v.editor());
  ASSERT_NE(e, nullptr);
  // "a" passes, "a1" is refused, and then "ab" passes, so the digit is dropped and typing goes on.
  QTest::keyClicks(e, "a1b");
  EXPECT_EQ(e->text(), "ab");
  e->insert("x2y");  // as a paste: refused whole
  EXPECT_EQ(e->text(), "ab");
  v.endEdit();
  EXPECT_EQ(hooks.ended, std::vector<QString>{"ab"});
  EXPECT_TRUE(hooks.cancelled.empty());
  // Escape ends the edit without a text.
  ASSERT_TRUE(v.startEdit(1, 1));
  // The editor is fetched again, since e belongs to the edit that has ended.
  QTest::keyClick(v.editor(), Qt::Key_Escape);
  EXPECT_FALSE(v.isEditing());
  EXPECT_EQ(hooks.cancelled, (std::vector<std::pair<int, int>>{{1, 1}}));
  EXPECT_EQ(hooks.ended.size(), 1u);
}

// Every edit the hooks are told of ends: the view asks to edit at each click and at other triggers
// that open no editor, and an edit begun for those was never ended (its owner kept refusing
// commands as if a cell were being edited).
TEST(GridKitView, AnEditThatOpensNoEditorIsNoEdit) {
  struct Hooks : GridHooks {
    int started = 0, ended = 0, cancelled = 0;
    bool startEditing(int, int) override {
      ++started;
      return true;
    }
    bool endEditing(int, int, const QString&) override {
      ++ended;
      return true;
    }
    void cancelEditing(int, int) override { ++cancelled; }
  } hooks;
  GridView v;
  v.grid().setHooks(&hooks);
  v.grid().setColumnCount(3);
  v.grid().setRowCount(3);
  v.grid().styleRef(1, 1)->control = kControlEdit;
  v.grid().styleRef(2, 1)->control = kControlEdit;
  v.resize(300, 200);
  v.show();
  const struct {
    const char* what;
    int row;
    int clicks;
  } cases[] = {
      {"a click on another cell", 1, 1},
      {"a click on the current, selected cell", 1, 2},
      {"a click on a cell of the same column below", 2, 1},
  };
  // The cases share one view and run in order: the first leaves (1, 1) current, which the second
  // case relies on.
  for (const auto& c : cases) {
    const QPoint at = v.visualRect(v.grid().index(c.row, 1)).center();
    for (int i = 0; i < c.clicks; ++i) QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, at);
    EXPECT_FALSE(v.isEditing()) << c.what;
    // Compares the balance and not fixed numbers, because how often the view asks to edit is its
    // own affair. Each start must have been matched by an end or a cancel.
    EXPECT_EQ(hooks.started, hooks.ended + hooks.cancelled) << c.what;
  }
  // A typed key opens the editor of the current cell, and Escape ends it.
  v.setCurrentCell(1, 1);
  QTest::keyClick(&v, Qt::Key_7);
  ASSERT_TRUE(v.isEditing());
  QTest::keyClick(v.editor(), Qt::Key_Escape);
  EXPECT_FALSE(v.isEditing());
  EXPECT_EQ(hooks.started, hooks.ended + hooks.cancelled);
  // Keeps the balance above from passing as 0 = 0 with no edit begun at all.
  EXPECT_GE(hooks.started, 1);
}

TEST(GridKitView, WindowCellsFollowTheirCell) {
  struct Host : WindowCell {
    int scrolls = 0;
    void scrolled() override { ++scrolls; }
  };
  GridView v;
  GridModel& m = v.grid();
  m.setColumnCount(4);
  m.setRowCount(40);
  m.setDefaultColumnWidth(60);
  QWidget window;
  auto host = std::make_unique<Host>();
  // The view takes ownership of the control below, so the plain pointer is kept to reach it
  // afterwards. It is good only while the view holds the control.
  Host* h = host.get();
  h->setWindow(&window);
  h->setCell(3, 1);
  v.registerControl(3000, std::move(host));
  m.styleRef(3, 1)->control = 3000;
  m.setSpan(3, 1, 1, 3);
  m.setRowHeight(3, 36);
  v.resize(300, 200);
  v.show();
  EXPECT_EQ(window.parentWidget(), v.viewport());
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.geometry(), v.visualRect(m.index(3, 1)));
  // 3 x 60 = 180, less one pixel for the grid line.
  EXPECT_EQ(window.width(), 179);  // the three columns less the grid line
  m.setRowHeight(3, 0);  // a hidden row shows no window
  EXPECT_FALSE(window.isVisible());
  m.setRowHeight(3, 36);
  EXPECT_TRUE(window.isVisible());
  v.verticalScrollBar()->setValue(10);  // scrolled out of the viewport
  EXPECT_GE(h->scrolls, 1);
  EXPECT_FALSE(window.isVisible());
  v.verticalScrollBar()->setValue(0);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.y(), v.rowViewportPosition(3));
  // The new cell is set on the control alone; placeWindows then applies it and hides the window.
  h->setCell(-1, -1);  // no cell: nowhere
  v.placeWindows();
  EXPECT_FALSE(window.isVisible());
  // The window is a local variable, while a Qt parent deletes its children. Taking it out of the
  // viewport ends that ownership before the locals are destroyed.
  window.setParent(nullptr);
}

}  // namespace
