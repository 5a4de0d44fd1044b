// The measure list: the date order (valid before invalid, equal dates keeping their order both
// ways), the rows and icons, keys, icon clicks (twice on the same icon, hiding the selected
// measure), Ctrl+Delete on the last row, the base menu, the values at the cursor and the item
// height, over real measures and a window that records the registered messages.
#include "signallist.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QHelpEvent>
#include <QMenu>
#include <QTest>
#include <QToolTip>

#include <vector>

#include "data.h"
#include "menus.h"
#include "module.h"
#include "qx/ui/window.h"
#include "qxchart/toolfit.h"
#include "tvohost.h"
#include "uicontroller.h"

namespace {

using namespace tvo;
using namespace tvotest;

TEST(MeasureDates, TotalOrder) {
  struct Row {
    DATE a;
    bool aValid;
    DATE b;
    bool bValid;
    int ascending, descending;
  };
  const Row rows[] = {
      {1.0, true, 2.0, true, -1, 1},
      {2.0, true, 1.0, true, 1, -1},
      {1.0, true, 1.0 + 3e-9, true, 0, 0},     // the same 1e-8 day
      {1.0, true, 1.0 + 2e-8, true, -1, 1},
      {1.0, false, 2.0, true, 1, 1},           // invalid after valid both ways
      {1.0, true, 2.0, false, -1, -1},
      {1.0, false, 5.0, false, 0, 0},
      {-1.25, true, -1.5, true, -1, 1},        // before 1899-12-30 the fraction counts forward
  };
  for (const Row& r : rows) {
    EXPECT_EQ(CompareMeasureDates(r.a, r.aValid, r.b, r.bValid, true), r.ascending) << r.a << " " << r.b;
    EXPECT_EQ(CompareMeasureDates(r.a, r.aValid, r.b, r.bValid, false), r.descending) << r.a << " " << r.b;
  }
  EXPECT_TRUE(IsValidMeasureDate(45000.5));
  EXPECT_FALSE(IsValidMeasureDate(1e300));
}

TEST(MeasureDates, StableSortKeepsEqualDatesInOrderBothWays) {
  std::vector<CTV_Measure> m(5);
  const DATE dates[] = {45000.0, 1e300, 45000.0 + 3e-9, 44000.0, 45000.0};
  for (size_t i = 0; i < m.size(); ++i) m[i].dataTime = dates[i];
  std::vector<CTV_Measure*> p;
  for (CTV_Measure& x : m) p.push_back(&x);
  SortMeasuresByDate(p, true);
  EXPECT_EQ(p, (std::vector<CTV_Measure*>{&m[3], &m[0], &m[2], &m[4], &m[1]}));
  SortMeasuresByDate(p, false);
  EXPECT_EQ(p, (std::vector<CTV_Measure*>{&m[0], &m[2], &m[4], &m[3], &m[1]}));
  EXPECT_EQ(MeasureIconIndex(m[0]), 0);
  m[0].base = true;
  m[0].shown = false;
  EXPECT_EQ(MeasureIconIndex(m[0]), 3);
}

// The registered messages the controller's window receives.
class ListSink final : public qx::ui::MessageTarget {
 public:
  explicit ListSink(QWidget* w) : MessageTarget(w) {}
  struct Note {
    UINT msg;
    WPARAM w;
    LPARAM l;
  };
  LRESULT onWindowMessage(UINT msg, WPARAM w, LPARAM l, bool&) override {
    notes.push_back({msg, w, l});
    return 0;
  }
  std::vector<Note> notes;
};

class SignalList : public TrackView {
 protected:
  void SetUp() override {
    TrackView::SetUp();
    ASSERT_NO_FATAL_FAILURE(loadRecords({{{1, 10, 10}, {2, 20, 20}, {3, 30, 30}}, {{4, 40, 50}}, {{5, 50, 10}, {6, 60, 20}}}));
    measures_ = &view_->DataController()->Measures();
    ASSERT_EQ(measures_->size(), 3u);
    // Dates: track 12 the oldest, then 13, then 11.
    const DATE dates[] = {45003.0, 45001.0, 45002.0};
    for (size_t i = 0; i < 3; ++i) measures_->at(i)->dataTime = dates[i];
    ASSERT_EQ(ui_.Attach(&window_, measures_, &bode_, &nyquist_), S_OK);
    ui_.SetLanguage(1);
    ui_.SetLanguage(1033);
    ASSERT_TRUE(menus_.Init(&ui_));
    parent_.resize(400, 200);
    // Clicks select without a drag loop; the drag test turns dragging on with its hook.
    ui_.Options().EnableDragDropDelete(false);
    ASSERT_TRUE(list_.Create(&parent_, &ui_, &menus_, measures_));
    list_.resize(400, 200);
    parent_.show();
    sink_.notes.clear();
  }
  void TearDown() override {
    qx::chart::setPopupMenuHook({});
    TrackView::TearDown();
  }
  std::vector<LONG> order() {
    std::vector<LONG> ids;
    for (CTV_Measure* m : list_.Model().Measures()) {
      LONG id = 0;
      m->Track()->get_ID(&id);
      ids.push_back(id);
    }
    return ids;
  }
  QPoint rowPoint(int row, int x) {
    return QPoint(x, list_.visualRect(list_.Model().index(row)).center().y());
  }
  void click(int row, int x) { QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, rowPoint(row, x)); }
  // The measures reported active, in order.
  std::vector<CTV_Measure*> reported() const {
    std::vector<CTV_Measure*> out;
    for (const auto& n : sink_.notes)
      if (n.msg == tvoMessages().setActiveMeasure) out.push_back(reinterpret_cast<CTV_Measure*>(n.l));
    return out;
  }
  int refreshes() const {
    int k = 0;
    for (const auto& n : sink_.notes) k += n.msg == tvoMessages().refreshView && n.w == 3;
    return k;
  }

  QWidget window_;
  ListSink sink_{&window_};
  CBodeView bode_;
  CPolarView nyquist_;
  CTV_UIController ui_;
  CTVMenuManager menus_;
  QWidget parent_;
  CTVSignalList list_;
  CTV_SignalArray* measures_ = nullptr;
};

TEST_F(SignalList, FillSortsByDateAndKeysMoveTheSelection) {
  EXPECT_EQ(order(), (std::vector<LONG>{11, 13, 12}));  // descending by default
  ASSERT_EQ(ui_.SortByDate(true), S_OK);
  list_.Sort();
  EXPECT_EQ(order(), (std::vector<LONG>{12, 13, 11}));
  const std::vector<CTV_Measure*>& rows = list_.Model().Measures();

  struct Step {
    Qt::Key key;
    int row;
  };
  // No selection: the first row; Up on the first stays; Down on the last stays.
  const Step steps[] = {{Qt::Key_Up, 0},  {Qt::Key_Down, 1}, {Qt::Key_End, 2},
                        {Qt::Key_Down, 2}, {Qt::Key_Home, 0}, {Qt::Key_Up, 0}};
  for (const Step& s : steps) {
    sink_.notes.clear();
    QTest::keyClick(&list_, s.key);
    EXPECT_EQ(list_.SelectedRow(), s.row) << s.key;
    ASSERT_EQ(reported().size(), 1u);
    EXPECT_EQ(reported()[0], rows[size_t(s.row)]);
    EXPECT_EQ(sink_.notes[0].w, reinterpret_cast<WPARAM>(static_cast<QWidget*>(&list_)));
  }
}

TEST_F(SignalList, IconClicksToggleEveryTimeAndHidingTheSelectedMovesIt) {
  const std::vector<CTV_Measure*> rows = list_.Model().Measures();
  click(1, 100);  // on the text: selected and reported
  EXPECT_EQ(list_.SelectedRow(), 1);
  EXPECT_EQ(reported(), std::vector<CTV_Measure*>{rows[1]});
  sink_.notes.clear();
  // The icon of the selected row: the last row becomes the active one, then the row is hidden.
  click(1, 5);
  EXPECT_FALSE(rows[1]->shown);
  EXPECT_EQ(list_.SelectedRow(), 2);
  EXPECT_EQ(reported(), std::vector<CTV_Measure*>{rows[2]});
  EXPECT_EQ(refreshes(), 1);
  EXPECT_EQ(list_.Model().data(list_.Model().index(1), Qt::DecorationRole).toInt(), 1);
  // The same icon again at the same place: shown again.
  click(1, 5);
  EXPECT_TRUE(rows[1]->shown);
  EXPECT_EQ(refreshes(), 2);
  // Below the rows: the last row.
  sink_.notes.clear();
  list_.SelectMeasure(rows[0]);
  QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, QPoint(100, 190));
  EXPECT_EQ(reported(), std::vector<CTV_Measure*>{rows[2]});
}

TEST_F(SignalList, CtrlDeleteOnTheLastRowReportsTheNewLast) {
  const std::vector<CTV_Measure*> rows = list_.Model().Measures();
  QTest::keyClick(&list_, Qt::Key_End);
  sink_.notes.clear();
  QTest::keyClick(&list_, Qt::Key_Delete, Qt::ControlModifier);
  // The Ctrl key itself keeps (and reports) the current row; then the deletion.
  ASSERT_EQ(sink_.notes.size(), 3u);
  EXPECT_EQ(sink_.notes[1].msg, tvoMessages().deleteMeasure);
  EXPECT_EQ(sink_.notes[1].w, 0u);
  EXPECT_EQ(sink_.notes[1].l, 12);  // the track's ID
  EXPECT_EQ(sink_.notes[2].msg, tvoMessages().setActiveMeasure);
  EXPECT_EQ(list_.Model().rowCount(), 2);
  EXPECT_EQ(list_.SelectedRow(), 1);
  EXPECT_EQ(reported().back(), rows[1]);
  // In the middle: the row now at the deleted place.
  QTest::keyClick(&list_, Qt::Key_Home);
  sink_.notes.clear();
  QTest::keyClick(&list_, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(sink_.notes[1].l, 11);
  EXPECT_EQ(reported().back(), rows[1]);
}

TEST_F(SignalList, RightClickOffersSetOrCancelBase) {
  const std::vector<CTV_Measure*> rows = list_.Model().Measures();
  rows[2]->base = true;
  std::vector<QMenu*> shown;
  qx::chart::setPopupMenuHook([&](QMenu* m, QPoint) {
    shown.push_back(m);
    return nullptr;
  });
  for (int row : {0, 2, 2}) {
    QTest::mouseClick(list_.viewport(), Qt::RightButton, {}, rowPoint(row, 100));
    EXPECT_EQ(menus_.FindItem(32844, 32836)->isEnabled(), row != 2);
    EXPECT_EQ(menus_.FindItem(32844, 32837)->isEnabled(), row == 2);
  }
  EXPECT_EQ(shown, (std::vector<QMenu*>(3, menus_.Menu(32844))));  // a context menu opens every time
  EXPECT_EQ(reported().back(), rows[2]);
}

TEST_F(SignalList, ValuesAtTheCursor) {
  // Rows: 11 (10, 20, 30 Hz), 13 (10, 20 Hz), 12 (50 Hz).
  list_.SelectMeasure(list_.Model().At(0));
  EXPECT_EQ(list_.ValueText(1), QString());  // no cursor: the date only
  list_.SetCursorValues(20, 2, 20, -1, -1, "mm/s", "deg");
  EXPECT_EQ(list_.ValueText(0), "    2.000 mm/s @  20.0 deg");  // the active measure's
  EXPECT_EQ(list_.ValueText(1), "    6.000 mm/s @  60.0 deg");  // its point at the cursor
  EXPECT_EQ(list_.ValueText(2), QString());                      // 20 Hz lies below its records
  // A record added to a row's measure is read at the same cursor.
  list_.SetCursorValues(25, 2, 20, -1, -1, "mm/s", "deg");
  EXPECT_EQ(list_.ValueText(1), QString());  // 25 Hz lies above its records
  const TrackRecord_tag added{7, 70, 25};
  ASSERT_EQ(list_.Model().At(1)->Records()->Add(&added), S_OK);
  EXPECT_EQ(list_.ValueText(1), "    7.000 mm/s @  70.0 deg");
  list_.SetCursorValues(-1, 2, 20, -1, -1, "mm/s", "deg");
  EXPECT_TRUE(list_.TipText(1).indexOf(" @ ") < 0);
  // The Nyquist list in rpm: the cursor at 3000 rpm is 50 Hz.
  ui_.SetFreqUnitIndex(1, true);
  list_.SetDiagramKind(DVT_NYQUIST);
  list_.SetCursorValues(3000, -2.5, -7, -1, -1, "mm/s", "deg");
  EXPECT_EQ(list_.ValueText(2), "    4.000 mm/s @  40.0 deg");
  EXPECT_EQ(list_.ValueText(0), "   -2.500 mm/s @ -7.0 deg");
  // 1500 rpm: the 20 Hz point below 25 Hz lies 20 % away, beyond the 10 % hysteresis.
  list_.SelectMeasure(list_.Model().At(2));
  list_.SetCursorValues(1500, -2.5, -7, -1, -1, "mm/s", "deg");
  EXPECT_EQ(list_.ValueText(0), QString());
  ui_.Options().Nyquist().hysteresis = 25;
  EXPECT_EQ(list_.ValueText(0), "    2.000 mm/s @  20.0 deg");
  // The static mode: every measure its first point, the base only within the hysteresis.
  ui_.SetWorkMode(2);
  ui_.SetFreqUnitIndex(0, true);
  ui_.Options().Nyquist().hysteresis = 10;
  list_.SetCursorValues(10, 0, 0, 9, 9, "mm/s", "deg");
  EXPECT_EQ(list_.ValueText(1), "    5.000 mm/s @  50.0 deg");
  list_.Model().At(1)->base = true;
  EXPECT_EQ(list_.ValueText(1), "    5.000 mm/s @  50.0 deg");
  list_.SetCursorValues(0, 0, 0, 9, 9, "mm/s", "deg");  // a cursor at 0: the zero rule
  EXPECT_EQ(list_.ValueText(1), QString());
  EXPECT_EQ(list_.ValueText(0), QString());  // 10 Hz is not below 10 % x 0.01
  EXPECT_EQ(list_.ValueText(2), "    0.000 mm/s @  0.0 deg");
}

TEST_F(SignalList, TooltipShowsTheRowsDateAndTheActiveValues) {
  list_.SelectMeasure(list_.Model().At(0));
  const auto tipAt = [this](int row) {
    const QPoint at = rowPoint(row, 100);
    QHelpEvent help(QEvent::ToolTip, at, list_.viewport()->mapToGlobal(at));
    QApplication::sendEvent(list_.viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  // No cursor: the date only.
  EXPECT_EQ(tipAt(1), StartDateText(list_.Model().At(1)->dataTime));
  // With a cursor the values of the active measure, whichever row the mouse is on.
  list_.SetCursorValues(20, 2, 20, -1, -1, "mm/s", "deg");
  EXPECT_EQ(tipAt(1), StartDateText(list_.Model().At(1)->dataTime) + "    2.000 mm/s @  20.0 deg");
  EXPECT_EQ(tipAt(2), StartDateText(list_.Model().At(2)->dataTime) + "    2.000 mm/s @  20.0 deg");
  QToolTip::hideText();
}

TEST_F(SignalList, ItemHeightFollowsTheFontsAndTheIcon) {
  ui_.Options().SetListLocation(LIST_LOC_BOTTOM);
  const int small = QFontMetrics(list_.ItemFont()).boundingRect(QStringLiteral("rpm")).height();
  EXPECT_EQ(list_.ItemHeight(), static_cast<int>(1.2 * std::max(list_.IconHeight(), small)));
  QFont big(QStringLiteral("Arial"));
  big.setPixelSize(30);
  list_.SetItemFont(big);
  const int h = QFontMetrics(big).boundingRect(QStringLiteral("rpm")).height();
  ui_.Options().SetListLocation(LIST_LOC_BOTTOM);
  EXPECT_EQ(list_.ItemHeight(), static_cast<int>(1.2 * h));
  ui_.Options().SetListLocation(LIST_LOC_LEFT);  // two lines: the value font's height is added
  EXPECT_EQ(list_.ItemHeight(),
            static_cast<int>(1.2 * (h + QFontMetrics(list_.ValueFont()).boundingRect(QStringLiteral("rpm")).height())));
}

}  // namespace

namespace {

TEST_F(SignalList, RenderedRows) {
  list_.SelectMeasure(list_.Model().At(0));
  list_.Model().At(2)->base = true;
  list_.Model().At(2)->shown = false;
  const QImage img = list_.viewport()->grab().toImage();
  const QPalette& pal = list_.palette();
  const QRect first = list_.visualRect(list_.Model().index(0));
  const QRect last = list_.visualRect(list_.Model().index(2));
  // The selected row on the highlight, the others on the button face; the icon at x = 3.
  EXPECT_EQ(img.pixelColor(first.right() - 2, first.top() + 1), pal.color(QPalette::Highlight));
  EXPECT_EQ(img.pixelColor(last.right() - 2, last.top() + 1), pal.color(QPalette::Button));
  const TV_ImageList* icons = ui_.Options().ImageListOf(206);
  ASSERT_TRUE(icons && icons->count() == 4);
  const QImage icon3 = icons->images[3].toImage();
  const int top = last.top() + (last.height() - icon3.height()) / 2;
  int same = 0, opaque = 0;
  for (int x = 0; x < icon3.width(); ++x)
    for (int y = 0; y < icon3.height(); ++y) {
      const QRgb p = icon3.pixel(x, y);
      if (qAlpha(p) != 255) continue;
      ++opaque;
      same += (img.pixel(last.left() + 3 + x, top + y) & 0xFFFFFF) == (p & 0xFFFFFF);
    }
  ASSERT_GT(opaque, 0);
  EXPECT_GT(same, opaque * 9 / 10);  // the hidden base icon
  EXPECT_EQ(list_.Model().data(list_.Model().index(2), Qt::DecorationRole).toInt(), 3);
}

}  // namespace

namespace {

TEST_F(SignalList, DragOutDeletesOnlyAtAMatchingTarget) {
  EXPECT_EQ(TvDragPayload(1), QByteArray("\x01\x00\x00\x00", 4));
  ui_.Options().EnableDragDropDelete(true);
  const std::vector<CTV_Measure*> rows = list_.Model().Measures();
  struct Row {
    const char* name;
    bool reads;
    Qt::DropAction action;
    bool deleted;
  };
  const Row cases[] = {{"foreign target: a move without reading", false, Qt::MoveAction, false},
                       {"cancelled", false, Qt::IgnoreAction, false},
                       {"a reader refusing the type", true, Qt::IgnoreAction, false},
                       {"matching target", true, Qt::MoveAction, true}};
  for (const Row& r : cases) {
    SCOPED_TRACE(r.name);
    sink_.notes.clear();
    QByteArray seen;
    setSignalListDragHook([&](QDrag* drag) {
      if (r.reads) seen = drag->mimeData()->data(QString::fromLatin1(kTvDragFormat));
      return r.action;
    });
    click(0, 100);
    setSignalListDragHook({});
    int deletes = 0;
    for (const auto& n : sink_.notes) deletes += n.msg == tvoMessages().deleteMeasure;
    EXPECT_EQ(deletes, r.deleted ? 1 : 0);
    if (r.reads) {
      EXPECT_EQ(seen, TvDragPayload(OPER_DELETE_MEASURE));
    }
    if (!r.deleted) {
      EXPECT_EQ(list_.Model().rowCount(), 3);
      EXPECT_EQ(list_.SelectedRow(), 0);  // the dragged row stays selected and reported
      EXPECT_EQ(reported().back(), rows[0]);
    }
  }
  EXPECT_EQ(list_.Model().rowCount(), 2);
  EXPECT_EQ(list_.Model().RowOf(rows[0]), -1);
  EXPECT_EQ(reported().back(), list_.Model().At(1));  // the new selection is reported
}

}  // namespace
