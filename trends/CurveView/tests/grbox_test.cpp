// The graph box offscreen, driven by mouse and key events: drags along the axes, the cursor, the
// key table, the events and the exclusive-or feedback on its screen image.
#include "qx/screenshot.h"
#include "grbox.h"

#include <QDialog>
#include <QMenu>
#include <QTest>

#include "enginefixture.h"
#include "qtapp.h"

namespace curveview::test {
namespace {

using qx::ComPtr;

// Two trends on two units with a point in every column.
ComPtr<ITrendSets> denseFamily() {
  auto fam = makeFamily(1, kTrendArgValue);
  auto units = create<IUnitHeaderArray>(ts::createUnitHeaderArray);
  for (uint32_t id : {1u, 2u}) {
    tUnitHeader u{};
    u.fUnitID = id;
    u.fUnitMin = 0;
    u.fUnitMax = 100;
    u.fields = 3;
    units->add(&u);
  }
  EXPECT_EQ(fam->setUnitArray(QX_UUIDOF(IUnitHeaderArray), units.get()), S_OK);
  for (uint32_t i = 0; i < 2; ++i) {
    std::vector<tData1_2> r;
    // Each point is a value followed by its argument. The first trend cycles through 20 to 29 and
    // the second through 60 to 69, so both stay inside the 0 to 100 unit range and never meet; the
    // arguments run from 0 to 999.
    for (int k = 0; k < 1000; ++k) r.push_back({static_cast<float>(20 + 40 * i + (k % 10)), static_cast<float>(k)});
    EXPECT_EQ(fam->AddTrend(IID_ITrend, trend12(tagOf(i + 1, i + 1), r).get()), S_OK);
  }
  return fam;
}

// Each test starts from a box of its own that is loaded and already drawn, because the tests read
// geometry and axis positions that come from that first render. The two callbacks write their
// events into vectors, which lets a test compare the exact sequence.
class GraphBox : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::chart::setTextMetrics(&metrics_);
    family = denseFamily();
    box = std::make_unique<TgrBox>();
    box->resize(800, 600);
    box->show();
    ASSERT_EQ(box->Picture().LoadFamily(family.get(), nullptr), S_OK);
    box->OnDataChange = [this](TgrBox*, int flag, double, double) { flags.push_back(flag); };
    box->OnScroll = [this](TgrBox*, int code, int count) { scrolls.push_back({code, count}); };
    box->Render();
    ASSERT_EQ(pict().State(), kStateDrawn);
    // Notifications sent while loading and rendering are dropped, so a test sees only those it
    // causes itself. The scroll list is not cleared here.
    flags.clear();
  }
  // The box goes first, while the text metrics are still installed. The global pointer must then
  // be reset because it refers to a member that dies with the fixture.
  void TearDown() override {
    box.reset();
    qx::chart::setTextMetrics(nullptr);
  }
  Tpict& pict() { return box->Picture(); }
  const std::array<int, kGeometryCount>& g() { return pict().geometry; }
  // The device position of a page point.
  QPoint dev(int x, int y) {
    // Repeats the box's mapping on a separate device context, so the 800 by 600 size here has to
    // match the resize in SetUp.
    qx::chart::ChartDC dc(QSize(800, 600), 96, 96);
    Tpict::SetMapping(dc, RECT{0, 0, 800, 600});
    const POINT p = dc.toDevice(x, y);
    return {p.x, p.y};
  }
  // A page point whose device position maps back onto it.
  QPoint at(int x, int y) {
    const QPoint d = dev(x, y);
    // Integer mapping can round, so a page point may come back as its neighbour. The drag
    // thresholds are tested to a single unit, and a shift of one would test the wrong length.
    const POINT back = box->ToLogical(d);
    EXPECT_EQ(back.x, x);
    EXPECT_EQ(back.y, y);
    return d;
  }
  void drag(QPoint from, QPoint to) {
    QTest::mousePress(box.get(), Qt::LeftButton, {}, from);
    QTest::mouseMove(box.get(), to);
    QTest::mouseRelease(box.get(), Qt::LeftButton, {}, to);
  }
  void key(int k, Qt::KeyboardModifiers m = {}, bool repeat = false) {
    // The event goes straight to the box, so no keyboard focus is needed and the effect is
    // complete on return. The last argument marks an auto-repeat, which KeyTable uses for the
    // larger step.
    QKeyEvent e(QEvent::KeyPress, k, m, QString(), repeat);
    QApplication::sendEvent(box.get(), &e);
  }

  qx::chart::FixedTextMetrics metrics_;
  ComPtr<ITrendSets> family;
  std::unique_ptr<TgrBox> box;
  std::vector<int> flags;
  std::vector<std::pair<int, int>> scrolls;
};

TEST_F(GraphBox, WholePictureOnTheScreenImage) {
  const QImage& img = box->ScreenImage();
  ASSERT_EQ(img.size(), QSize(800, 600));
  // Colours are compared with red in the low byte, so 0x0000FF is pure red.
  auto page = [&](int x, int y) { return static_cast<TColor>(qx::chart::toColorRef(img.pixelColor(dev(x, y)))); };
  const int zb = g()[kZoneBottom], zh = g()[kZoneHeight], mid = zb + zh / 2 + 1;
  const int c = pict().cursor.column;
  int red = 0;
  for (int y = zb + 2; y < zb + zh - 2; ++y) red += page(c, y) == 0x0000FF;
  EXPECT_GT(red, zh / 2);
  // The first graph is active after loading, and its axis takes the configured pen colour while
  // the other graph's axis is gray.
  EXPECT_EQ(page(pict().ValueAxis(0)->position, mid), pict().screenAttr.axis.pen.Color);
  EXPECT_EQ(page(pict().ValueAxis(1)->position, mid), clGray);
  // A paint without an invalidation only shows the screen image: the cursor moved by a key stays.
  key(Qt::Key_Right);
  // A deep copy is needed: redIn later reads the newly rendered picture through img, so img
  // follows the box's own image.
  const QImage moved = img.copy();
  box->repaint();
  EXPECT_EQ(box->ScreenImage(), moved);
  // An invalidation renders again, the cursor on its new column.
  pict().InvalidateOwner();
  box->Render();
  auto redIn = [&](int x) {
    int n = 0;
    for (int y = zb + 2; y < zb + zh - 2; ++y) n += page(x, y) == 0x0000FF;
    return n;
  };
  EXPECT_GT(redIn(c + 1), zh / 2);
  EXPECT_LT(redIn(c), 3);
  qx::test::saveScreenshot(img, QStringLiteral("CurveView_graphbox"));
}

TEST_F(GraphBox, ArgumentDragZoomsFromTenUnits) {
  TgrAxe* arg = pict().ArgumentAxis();
  const int L = g()[kZoneLeft], y = g()[kArgAxisY] - 4;
  // Nine units is one short of the threshold, so the axis stays in mode 0.
  drag(at(L + 100, y), at(L + 109, y));
  EXPECT_EQ(arg->mode, 0);
  EXPECT_FALSE(box->argDrag);
  // The expected limits are read before the second drag, since the zoom changes the scale that
  // PosToValue works with.
  const double lo = arg->PosToValue(L + 100), hi = arg->PosToValue(L + 110);
  drag(at(L + 100, y), at(L + 110, y));
  EXPECT_EQ(arg->mode, 1);
  EXPECT_DOUBLE_EQ(arg->viewMin, lo);
  EXPECT_DOUBLE_EQ(arg->viewMax, hi);
  EXPECT_FALSE(box->argMarkerShown);
  EXPECT_TRUE(box->NeedsPaint());
}

TEST_F(GraphBox, ValueDragZoomsFromElevenUnits) {
  TgrAxe* v = pict().ValueAxis(0);
  // Only the active graph's axis can be dragged, so the rest of the test depends on this.
  ASSERT_EQ(pict().ActiveGraph()->Axis(), v);
  const int x = v->position - 3, y = g()[kZoneBottom] + 100;
  // Ten units, enough on the argument axis, is still too short here; eleven is the first length
  // that zooms.
  drag(at(x, y), at(x, y + 10));
  EXPECT_EQ(v->mode, 0);
  EXPECT_EQ(box->valueDragAxis, -1);
  const double lo = v->PosToValue(y), hi = v->PosToValue(y + 11);
  drag(at(x, y), at(x, y + 11));
  EXPECT_EQ(v->mode, 1);
  EXPECT_DOUBLE_EQ(v->viewMin, lo);
  EXPECT_DOUBLE_EQ(v->viewMax, hi);
  // The axis of a graph that is not active has no band.
  EXPECT_EQ(box->InValueBand(box->ToLogical(at(pict().ValueAxis(1)->position + 3, y)), 0, 18), -1);
}

TEST_F(GraphBox, LeavingCancelsAndLeavesTheImageAsItWas) {
  const int L = g()[kZoneLeft], y = g()[kArgAxisY] - 4;
  // The pointer outside every band: nothing of the feedback is drawn.
  QTest::mouseMove(box.get(), at(L + 50, g()[kArgAxisY] - 80));
  // The reference for the exact comparison below. Exclusive-or drawing removes itself when
  // repeated: 0x0000FF with 0xFFFFFF gives 0xFFFF00, and the same mask again gives 0x0000FF. One
  // missing or extra pass would leave pixels that differ.
  const QImage clean = box->ScreenImage().copy();
  QTest::mousePress(box.get(), Qt::LeftButton, {}, at(L + 100, y));
  QTest::mouseMove(box.get(), at(L + 200, y));
  EXPECT_TRUE(box->argDrag);
  EXPECT_TRUE(box->argMarkerShown);
  EXPECT_EQ(box->PointerShape(), Qt::SizeHorCursor);
  EXPECT_NE(box->ScreenImage(), clean);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(box.get(), &leave);
  EXPECT_FALSE(box->argDrag);
  EXPECT_FALSE(box->argMarkerShown);
  EXPECT_EQ(box->PointerShape(), Qt::ArrowCursor);
  // The drag covered 100 units, well over the threshold, so only the cancellation keeps this
  // release from zooming.
  QTest::mouseRelease(box.get(), Qt::LeftButton, {}, at(L + 200, y));
  EXPECT_EQ(pict().ArgumentAxis()->mode, 0);
  EXPECT_EQ(box->ScreenImage(), clean);
  // Leaving the wide band while dragging cancels as well.
  QTest::mousePress(box.get(), Qt::LeftButton, {}, at(L + 100, y));
  QTest::mouseMove(box.get(), at(L + 150, y));
  QTest::mouseMove(box.get(), at(L + 150, g()[kArgAxisY] + 121));
  EXPECT_FALSE(box->argDrag);
  // Coming back into the band before the release does not revive the cancelled drag.
  QTest::mouseRelease(box.get(), Qt::LeftButton, {}, at(L + 150, y));
  EXPECT_EQ(pict().ArgumentAxis()->mode, 0);
}

TEST_F(GraphBox, FixedCursorFollowsClicksOnly) {
  const int L = g()[kZoneLeft], y = g()[kZoneBottom] + 50;
  QTest::mouseMove(box.get(), at(L + 100, y));
  EXPECT_EQ(pict().cursor.column, L + 100);
  EXPECT_EQ(flags, std::vector<int>{1});
  pict().params.fixedCursor = true;
  QTest::mouseMove(box.get(), at(L + 200, y));
  EXPECT_EQ(pict().cursor.column, L + 100);
  flags.clear();
  QTest::mouseClick(box.get(), Qt::LeftButton, {}, at(L + 200, y));
  EXPECT_EQ(pict().cursor.column, L + 200);
  // A click reports 0 and then 1, whereas the plain move above reported only 1.
  EXPECT_EQ(flags, (std::vector<int>{0, 1}));
  // Ctrl+click places a hand label at the cursor; Shift+click deletes the nearest one.
  QTest::mouseClick(box.get(), Qt::LeftButton, Qt::ControlModifier, at(L + 200, y));
  EXPECT_EQ(pict().ActiveGraph()->LabelCount(), 1);
  QTest::mouseClick(box.get(), Qt::LeftButton, Qt::ShiftModifier, at(L + 200, y));
  EXPECT_EQ(pict().ActiveGraph()->LabelCount(), 0);
}

// The steps build on each other: every key starts from the column, active graph and labels left by
// the keys before it.
TEST_F(GraphBox, KeyTable) {
  T_cursor& c = pict().cursor;
  const int home = c.column;
  key(Qt::Key_Right);
  EXPECT_EQ(c.column, home + 1);
  key(Qt::Key_Right, {}, true);
  // An auto-repeated key moves three columns instead of one: home + 1 + 3 is home + 4, and the
  // repeated Left returns to home + 1.
  EXPECT_EQ(c.column, home + 4);
  key(Qt::Key_Left, {}, true);
  EXPECT_EQ(c.column, home + 1);
  // One notification per key press, not per column passed.
  EXPECT_EQ(flags, (std::vector<int>{1, 1, 1}));
  key(Qt::Key_Home);
  key(Qt::Key_Left);
  key(Qt::Key_End);
  const int end = c.column;
  key(Qt::Key_Right, {}, true);
  EXPECT_EQ(c.column, end);
  key(Qt::Key_PageUp);
  key(Qt::Key_PageDown, Qt::ControlModifier);
  // The whole list is compared and was never cleared, so the earlier moves inside the zone must
  // not have asked for scrolling.
  EXPECT_EQ(scrolls, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 1}, {3, 1}}));
  // Up and Down without wrap-around.
  flags.clear();
  key(Qt::Key_Up);
  EXPECT_EQ(pict().ActiveGraph(), pict().Graph(0));
  EXPECT_TRUE(flags.empty());
  key(Qt::Key_Down);
  EXPECT_EQ(pict().ActiveGraph(), pict().Graph(1));
  // Changing the active graph reports 0 alone, without the 1 of a cursor move.
  EXPECT_EQ(flags, std::vector<int>{0});
  key(Qt::Key_Down);
  EXPECT_EQ(pict().ActiveGraph(), pict().Graph(1));
  // After switching the active graph the cursor stays on its column.
  EXPECT_EQ(c.column, end);
  // Insert: the centre; Ctrl+Insert a label; Ctrl+Delete the nearest; Shift+Delete all.
  key(Qt::Key_Insert);
  EXPECT_NEAR(c.column, g()[kZoneLeft] + g()[kZoneWidth] / 2, 2);
  key(Qt::Key_Insert, Qt::ControlModifier);
  // A second label at the same column is kept as a separate one, so Ctrl+Delete afterwards removes
  // one and leaves one.
  key(Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_EQ(pict().Graph(1)->LabelCount(), 2);
  key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(pict().Graph(1)->LabelCount(), 1);
  key(Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(pict().Graph(1)->LabelCount(), 0);
  // Ctrl+P and Ctrl+I; a plain P is nothing.
  int print = 0, info = 0;
  box->OnPrintKey = [&](TgrBox*) { ++print; };
  box->OnInfoKey = [&](TgrBox*) { ++info; };
  key(Qt::Key_P);
  key(Qt::Key_P, Qt::ControlModifier);
  key(Qt::Key_I, Qt::ControlModifier);
  EXPECT_EQ(print, 1);
  EXPECT_EQ(info, 1);
  // Keypad zoom on the argument axis and back to automatic.
  key(Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_EQ(pict().ArgumentAxis()->mode, 1);
  // The picture is drawn again with the zoomed axis before the next key is sent.
  box->Render();
  key(Qt::Key_Asterisk, Qt::KeypadModifier);
  EXPECT_EQ(pict().ArgumentAxis()->mode, 0);
}

TEST_F(GraphBox, CursorCommands) {
  EXPECT_EQ(box->CursorCommand(6), 0);
  // Cell indexes are page columns, so they compare directly with the cursor column.
  EXPECT_EQ(pict().cursor.column, pict().ActiveGraph()->Cells().LastIndex());
  EXPECT_EQ(box->CursorCommand(2), 0);
  EXPECT_EQ(pict().cursor.column, pict().ActiveGraph()->Cells().FirstIndex());
  EXPECT_EQ(box->CursorCommand(4), 1);
  // Takes the picture back from the drawn state; the command that follows returns 1 instead of 0.
  pict().Invalidate(kStateComputed);
  EXPECT_EQ(box->CursorCommand(5), 1);
}

TEST_F(GraphBox, ContextMenus) {
  std::vector<QMenu*> shown;
  // The hook records the menu instead of opening it, so no popup waits for input during the test.
  box->PopupMenu = [&](QMenu* m, QPoint) { shown.push_back(m); };
  QMenu zone, argument;
  box->zoneMenu = &zone;
  box->argumentMenu = &argument;
  QAction* a = argument.addAction(QStringLiteral("x"));
  // A menu whose only action is hidden is not offered. The zone menu, which has no actions at all,
  // still is.
  a->setVisible(false);
  const int L = g()[kZoneLeft];
  QTest::mouseClick(box.get(), Qt::RightButton, {}, at(L + 10, g()[kArgAxisY] - 3));
  EXPECT_TRUE(shown.empty());
  a->setVisible(true);
  QTest::mouseClick(box.get(), Qt::RightButton, {}, at(L + 10, g()[kArgAxisY] - 3));
  QTest::mouseClick(box.get(), Qt::RightButton, {}, at(L + 10, g()[kZoneBottom] + 40));
  EXPECT_EQ(shown, (std::vector<QMenu*>{&argument, &zone}));
}

TEST_F(GraphBox, ArrowKeysStayInsideAHostDialog) {
  QDialog dialog;
  box->setParent(&dialog);
  // Changing the parent hides a widget, which is why the box is sized and shown again.
  box->resize(800, 600);
  dialog.resize(800, 600);
  dialog.show();
  box->show();
  box->setFocus();
  QApplication::setActiveWindow(&dialog);
  QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Right, Qt::NoModifier);
  // Key events start out accepted, so this is cleared first; acceptance can then only come from
  // the box. Accepting the override makes Qt deliver the arrow as an ordinary key press instead of
  // a shortcut.
  override.ignore();
  QApplication::sendEvent(box.get(), &override);
  EXPECT_TRUE(override.isAccepted());
  // Escape is not the box's: the dialog gets it and closes.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(box.get(), &escape);
  EXPECT_FALSE(dialog.isVisible());
  dialog.show();
  box->Render();
  const int before = pict().cursor.column;
  key(Qt::Key_Right);
  EXPECT_EQ(pict().cursor.column, before + 1);
  // The fixture's unique_ptr owns the box, but a dialog deletes its children. Without detaching it
  // here the box would be deleted twice.
  box->setParent(nullptr);
}

}  // namespace
}  // namespace curveview::test
