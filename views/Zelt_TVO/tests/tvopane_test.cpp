// The chart pane over a real Bode picture: creation and the scroll bars, the
// scroll table (line step capped at 257, both ends, a move below one unit, full
// range), the up and down keys at the ends, activation with its message, the
// base measure, the context menus of the axes by diagram and the version text.
#include "tvopane.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QTest>
#include <QToolTip>
#include <list>
#include <vector>

#include "cursor.h"
#include "data.h"
#include "draw.h"
#include "menus.h"
#include "module.h"
#include "pictfixture.h"
#include "qx/ui/window.h"
#include "qxchart/toolfit.h"
#include "uicontroller.h"

namespace {

using namespace tvo;
using namespace tvotest;

// A Bode picture with a caption over the left half of the drawing.
class CaptionPict final : public CBodePict {
 public:
  using CBodePict::CBodePict;
  bool FindCaptionAt(POINT* p, QString* text) const override {
    if (p->x >= 400) return false;
    *text = caption;
    return true;
  }
  QString caption = "left half";
};

class TestPane final : public CTVPane {
 public:
  TestPane() : pict_(this, &axes) {}
  CPict* GetPicture() const override { return const_cast<CaptionPict*>(&pict_); }
  qx::chart::IScale* GetXScale() const override { return &axes.xScale; }
  qx::chart::IScale* GetVerticalScale() const override { return &axes.yScale; }
  TV_PictAttr* GetPictAttr() override { return fake.GetPictAttr(); }
  TV_LineAttr* GetLineAttr(const CGraph* g) override { return fake.GetLineAttr(g); }
  TV_LabelAttr* GetLabelAttr() override { return fake.GetLabelAttr(); }
  const TV_NyquistOptions* GetNyquistOptions() const override { return fake.GetNyquistOptions(); }
  double GetToleranceRadius() const override { return 0; }
  void OnActiveChanged() override { ++changes; }
  CCursor* GetCursor() const override { return cursor; }
  CaptionPict& pict() { return pict_; }

  mutable BodeAxes axes;
  FakePane fake;
  int changes = 0;
  CCursor* cursor = nullptr;

 private:
  CaptionPict pict_;
};

// A Bode cursor noting the type it is in at each of its drawings (each toggles it on the screen).
class RecordingCursor final : public CBodeCursor {
 public:
  using CBodeCursor::CBodeCursor;
  void Draw(ChartDC* dc) override {
    draws.push_back(IsSecondMode());
    CBodeCursor::Draw(dc);
  }
  std::vector<bool> draws;
};

class PaneSink final : public qx::ui::MessageTarget {
 public:
  explicit PaneSink(QWidget* w) : MessageTarget(w) {}
  LRESULT onWindowMessage(UINT msg, WPARAM w, LPARAM l, bool&) override {
    if (msg == tvoMessages().setActiveMeasure) active.push_back({w, l});
    return 0;
  }
  std::vector<std::pair<WPARAM, LPARAM>> active;
};

class Pane : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ui_.Attach(&window_, &measures_, &bode_, &nyquist_), S_OK);
    ui_.SetLanguage(1);
    ui_.SetLanguage(1033);
    ASSERT_TRUE(menus_.Init(&ui_));
    parent_.resize(600, 400);
    ASSERT_TRUE(pane_.Create(&parent_, &infoBar_, &ui_, &menus_, &measures_));
    pane_.resize(600, 400);
    parent_.show();
    pane_.SetCreated(true);
  }
  void TearDown() override { qx::chart::setPopupMenuHook({}); }
  // Tracks of constant amplitude and phase, keys 0, 1, 2.
  void addTracks(int n) {
    for (int k = 0; k < n; ++k) {
      records_.push_back({});
      for (int f = 10; f <= 90; f += 10) records_.back().push_back({1.0f + k, 30.0f * k, static_cast<float>(f)});
      tracks_.emplace_back();
      const auto& r = records_.back();
      auto* a = new CGraphBodeAmpl(&pane_.axes.x, &pane_.axes.y, r.data(), 9, 10, 90, &pane_);
      auto* p = new CGraphBodePhase(&pane_.axes.x, &pane_.axes.phase, r.data(), 9, 10, 90, &pane_);
      for (CGraph* g : {static_cast<CGraph*>(a), static_cast<CGraph*>(p)}) {
        g->SetTrackKey(k);
        g->SetTrackRecord(&tracks_.back());
        ASSERT_TRUE(g->ComputeRange());
        pane_.pict().AddGraph(g);
      }
    }
    pane_.grab();  // painted: the picture is ready
  }
  // The device point of a logical point of the pane's plot area.
  QPoint device(int x, int y) const {
    const QRect r = pane_.PlotArea();
    return QPoint(x * r.width() / 800, (800 - y) * r.height() / 800);
  }

  QWidget window_;
  PaneSink sink_{&window_};
  CTV_SignalArray measures_;
  CBodeView bode_;
  CPolarView nyquist_;
  CTV_UIController ui_;
  CTVMenuManager menus_;
  QWidget parent_, infoBar_;
  TestPane pane_;
  std::list<std::vector<TrackRecord_tag>> records_;
  std::list<FakeTrack> tracks_;
};

TEST_F(Pane, CreateSetsTheScrollBars) {
  TestPane other;
  CTV_UIController noLanguage;
  EXPECT_FALSE(other.Create(&parent_, nullptr, &ui_, &menus_, &measures_));
  EXPECT_FALSE(other.Create(&parent_, &infoBar_, &noLanguage, &menus_, &measures_));
  EXPECT_EQ(pane_.ScrollBar(0)->pageStep(), 65534);
  EXPECT_EQ(pane_.ScrollBar(0)->value(), 0);
  EXPECT_EQ(pane_.ScrollBar(1)->value(), 2);
  EXPECT_EQ(pane_.ScrollBar(1)->maximum(), 2);
}

TEST_F(Pane, ScrollTable) {
  addTracks(1);
  TV_RangeRecord& x = pane_.axes.xRange;
  x = {0, 100, 0, 100, 0, 10, 2, 2};
  pane_.UpdateScrollBar(0);
  QScrollBar* h = pane_.ScrollBar(0);
  EXPECT_EQ(h->pageStep(), 6554);
  EXPECT_EQ(h->value(), 0);
  struct Step {
    int code, count, thumb;
    int position;
    double lo;  // the shown range's start afterwards (width 10)
  };
  const double k = 65534.0 / 100;
  const Step steps[] = {
      {kTvLineDown, 1, 0, 257, 257 / k},  // the line step is capped at 257
      {kTvPageDown, 1, 0, 257 + 6554, (257 + 6554) / k},
      {kTvBottom, 1, 0, 65535 - 6554 + 1, 90},  // past the end: shifted back, width kept
      {kTvTop, 1, 0, 0, 0},
      {kTvThumbTrack, 1, 1, 1, 0},  // one unit: set on the bar, not applied
      {kTvLineUp, 1, 0, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.code);
    pane_.OnScroll(0, s.code, s.count, s.thumb);
    EXPECT_EQ(h->value(), s.position);
    EXPECT_NEAR(x.viewMin, s.lo, 1e-9);
    EXPECT_NEAR(x.viewMax - x.viewMin, 10, 1e-9);
  }
  // The full range does not scroll.
  x.viewMode = 1;
  pane_.OnScroll(0, kTvLineDown, 1);
  EXPECT_EQ(h->value(), 0);
  // Vertical: the bar runs from the top of the range.
  pane_.axes.yRange = {0, 10, 0, 10, 2, 4, 2, 2};
  pane_.UpdateScrollBar(1);
  EXPECT_EQ(pane_.ScrollBar(1)->pageStep(), 13107);
  EXPECT_EQ(pane_.ScrollBar(1)->value(), 39320);
  pane_.OnScroll(1, kTvTop, 1);
  EXPECT_NEAR(pane_.axes.yRange.viewMax, 10, 1e-9);
  EXPECT_NEAR(pane_.axes.yRange.viewMin, 8, 1e-9);
}

TEST_F(Pane, KeysActivateTheNeighbourTracksAndStopAtTheEnds) {
  addTracks(3);
  CBodePict& p = pane_.pict();
  ASSERT_EQ(p.GetState(), 4);
  ASSERT_EQ(p.GetCurrentActive(), p.GetGraph(0));
  QTest::keyClick(&pane_, Qt::Key_Up);  // the first: nothing
  EXPECT_TRUE(sink_.active.empty());
  QTest::keyClick(&pane_, Qt::Key_Down);
  EXPECT_EQ(p.GetCurrentActive(), p.GetGraph(2));
  ASSERT_EQ(sink_.active.size(), 1u);
  EXPECT_EQ(sink_.active[0].first, reinterpret_cast<WPARAM>(static_cast<QWidget*>(&pane_)));
  QTest::keyClick(&pane_, Qt::Key_Down);
  QTest::keyClick(&pane_, Qt::Key_Down);  // the last: nothing
  EXPECT_EQ(p.GetCurrentActive(), p.GetGraph(4));
  EXPECT_EQ(sink_.active.size(), 2u);
  EXPECT_EQ(pane_.ActivateMeasure(0), 0);
  EXPECT_EQ(p.GetCurrentActive(), p.GetGraph(0));
  EXPECT_EQ(pane_.ActivateMeasure(7), 1);
  EXPECT_TRUE(pane_.SetBaseMeasure(nullptr));  // no measure belongs: nothing marked
}

TEST_F(Pane, AxisMenusByDiagram) {
  addTracks(1);
  std::vector<QMenu*> shown;
  qx::chart::setPopupMenuHook([&](QMenu* m, QPoint) {
    shown.push_back(m);
    return nullptr;
  });
  const RECT plot = pane_.pict().GetPlotRect();
  const int below = std::min(plot.top, plot.bottom) / 2;
  const QPoint xAxis = device((plot.left + plot.right) / 2, below);
  QTest::mouseClick(&pane_, Qt::RightButton, {}, xAxis);
  QTest::mouseClick(&pane_, Qt::RightButton, {},
                    device((plot.left + plot.right) / 2, std::max(plot.top, plot.bottom) - 20));
  ui_.SwitchDiagram(DVT_NYQUIST);
  QTest::mouseClick(&pane_, Qt::RightButton, {}, xAxis);
  EXPECT_EQ(shown, (std::vector<QMenu*>{menus_.Menu(32840), menus_.Menu(32842), menus_.Menu(32779)}));
  // "Set base" for an active graph that is not the base.
  EXPECT_TRUE(menus_.FindItem(32842, 32836)->isEnabled());
  EXPECT_FALSE(menus_.FindItem(32842, 32837)->isEnabled());
}

TEST_F(Pane, VersionText) {
  QString text;
  ASSERT_EQ(pane_.GetVersionText(&text), 0);
  EXPECT_TRUE(text.startsWith("Version "));
  EXPECT_EQ(text.count('.'), 3);
  EXPECT_EQ(pane_.GetVersionText(nullptr), 1);
}

}  // namespace

namespace {

TEST_F(Pane, SortByDateKeepsPairsAndEqualDatesInOrder) {
  addTracks(4);
  const DATE dates[] = {45002.0, 1e300, 45001.0, 45002.0 + 3e-9};
  size_t i = 0;
  for (FakeTrack& t : tracks_) t.start = dates[i++];
  const auto keys = [this] {
    std::vector<int> k;
    for (int g = 0; g < pane_.pict().GetGraphCount(); ++g) k.push_back(pane_.pict().GetGraph(g)->GetTrackKey());
    return k;
  };
  pane_.SortByDate(true);
  EXPECT_EQ(keys(), (std::vector<int>{0, 0, 3, 3, 2, 2, 1, 1}));
  pane_.SortByDate(false);
  EXPECT_EQ(keys(), (std::vector<int>{2, 2, 0, 0, 3, 3, 1, 1}));
  EXPECT_TRUE(CBodePict::IsPhaseGraph(pane_.pict().GetGraph(1)));
}

}  // namespace

namespace {

TEST_F(Pane, LabelsSurviveARebuildPerUnit) {
  addTracks(2);
  CBodePict& p = pane_.pict();
  CLabel* a = p.GetGraph(0)->AddLabel(1, 20, 0);
  CLabel* b = p.GetGraph(2)->AddLabel(2, 30, 0);
  ASSERT_TRUE(a && b);
  p.AddLabel(a, p.GetGraph(0));
  p.AddLabel(b, p.GetGraph(2));
  pane_.StoreLabels();
  EXPECT_TRUE(p.GetLabels().empty());
  ASSERT_EQ(pane_.LabelStore().size(), 2u);
  // The graphs are built again: track 1 only.
  p.Clear();
  records_.pop_front();
  tracks_.pop_front();
  const auto& r = records_.back();
  auto* g = new CGraphBodeAmpl(&pane_.axes.x, &pane_.axes.y, r.data(), 9, 10, 90, &pane_);
  g->SetTrackKey(1);
  ASSERT_TRUE(g->ComputeRange());
  p.AddGraph(g);
  pane_.RestoreLabels();
  ASSERT_EQ(p.GetLabels().size(), 1u);
  EXPECT_EQ(p.GetLabels()[0].first, b);
  EXPECT_EQ(g->GetHandLabels()->size(), 1u);
  EXPECT_TRUE(pane_.LabelStore().empty());  // track 0's label deleted with the store
  // Each unit has its own store.
  pane_.StoreLabels();
  pane_.SetFrequencyUnit(1);
  EXPECT_TRUE(pane_.LabelStore().empty());
  pane_.SetFrequencyUnit(0);
  EXPECT_EQ(pane_.LabelStore().size(), 1u);
  pane_.RestoreLabels();
  EXPECT_EQ(p.GetLabels().size(), 1u);
}

TEST_F(Pane, LabelStoresSwitchWithTheCursorUnitSelector) {
  CBodeCursor c(&pane_.pict());
  pane_.cursor = &c;
  struct Detach {
    TestPane& pane;
    ~Detach() { pane.cursor = nullptr; }
  } detach{pane_};
  addTracks(1);
  CBodePict& p = pane_.pict();
  // The unit is the store; the cursor's selector follows (2 rpm, 1 Hz).
  pane_.SetFrequencyUnit(1);
  EXPECT_EQ(pane_.LabelStoreIndex(), 1);
  EXPECT_EQ(c.GetUnitSelector(), 2);
  pane_.SetFrequencyUnit(0);
  EXPECT_EQ(pane_.LabelStoreIndex(), 0);
  EXPECT_EQ(c.GetUnitSelector(), 1);
  CLabel* a = p.GetGraph(0)->AddLabel(1, 20, 0);
  ASSERT_TRUE(a);
  p.AddLabel(a, p.GetGraph(0));
  pane_.StoreLabels();
  ASSERT_EQ(pane_.LabelStore().size(), 1u);
  // Store 2: the selector 2, the picture laid out anew (drawn again before input).
  ASSERT_EQ(p.GetState(), 4);
  pane_.SetLabelStore(2);
  EXPECT_EQ(pane_.LabelStoreIndex(), 2);
  EXPECT_EQ(c.GetUnitSelector(), 2);
  EXPECT_LT(p.GetState(), 4);
  EXPECT_TRUE(pane_.LabelStore().empty());
  pane_.grab();
  pane_.SetLabelStore(0);
  EXPECT_EQ(c.GetUnitSelector(), 1);
  EXPECT_EQ(pane_.LabelStore().size(), 1u);
  pane_.RestoreLabels();
  EXPECT_EQ(p.GetLabels().size(), 1u);
  pane_.grab();
  // The current store of a set-up pane and a store outside 0..2 change nothing.
  c.SetUnitSelector(7);
  for (int index : {0, 3, -1}) {
    pane_.SetLabelStore(index);
    EXPECT_EQ(pane_.LabelStoreIndex(), 0);
    EXPECT_EQ(c.GetUnitSelector(), 7);
    EXPECT_EQ(p.GetState(), 4);
  }
  // Before the pane is set up the same store is taken again.
  pane_.SetCreated(false);
  pane_.SetLabelStore(0);
  EXPECT_EQ(c.GetUnitSelector(), 1);
}

TEST_F(Pane, TooltipFromThePictureOnMouseMoves) {
  addTracks(1);
  // No tooltip until the view turns it on.
  QTest::mouseMove(&pane_, device(150, 400));
  EXPECT_TRUE(pane_.toolTip().isEmpty());
  EXPECT_FALSE(pane_.IsToolTipActive());
  pane_.SetToolTipEnabled(true);
  QTest::mouseMove(&pane_, device(250, 400));
  EXPECT_EQ(pane_.GetToolTipText(), "left half");
  EXPECT_TRUE(pane_.IsToolTipActive());
  QHelpEvent help(QEvent::ToolTip, device(250, 400), pane_.mapToGlobal(device(250, 400)));
  QApplication::sendEvent(&pane_, &help);
  EXPECT_EQ(QToolTip::text(), "left half");
  QToolTip::hideText();
  // A changed text replaces the tool's text.
  pane_.pict().caption = "other";
  QTest::mouseMove(&pane_, device(300, 400));
  EXPECT_EQ(pane_.toolTip(), "other");
  // No text there: the tooltip is off.
  QTest::mouseMove(&pane_, device(600, 400));
  EXPECT_FALSE(pane_.IsToolTipActive());
  EXPECT_TRUE(pane_.toolTip().isEmpty());
  EXPECT_EQ(pane_.GetToolTipText(), "other");  // the last text is kept
}

}  // namespace

namespace {

TEST_F(Pane, CommandsSetTheScalesCursorAndLabelOptions) {
  addTracks(2);
  CTV_UserAttr& user = ui_.Options().User();
  user.bodeCursor = {1, 0, 0};
  // Toggles take the state after toggling from the menu item (checked: off).
  EXPECT_TRUE(pane_.OnCommand(32808));
  EXPECT_EQ(user.bodeCursor.shown, 0);
  EXPECT_TRUE(pane_.OnCommand(32809));
  EXPECT_EQ(user.bodeCursor.fixed, 1);
  EXPECT_TRUE(pane_.OnCommand(32810));
  EXPECT_EQ(user.bodeCursor.fixed, 0);
  const struct {
    int command;
    int kind, orientation, value, argument;
  } rows[] = {{32820, 1, 0, 1, 1}, {32821, 1, 1, 1, 1}, {32823, 1, 1, 0, 1},
              {32824, 1, 1, 0, 0}, {32822, 1, 0, 0, 0}, {32819, 0, 0, 0, 0}};
  user.bodeLabels = {};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.command);
    EXPECT_TRUE(pane_.OnCommand(r.command));
    EXPECT_EQ(user.bodeLabels.kind, r.kind);
    EXPECT_EQ(user.bodeLabels.options.orientation, r.orientation);
    EXPECT_EQ(user.bodeLabels.options.showValue, r.value);
    EXPECT_EQ(user.bodeLabels.options.showArgument, r.argument);
  }
  // Scales: fit into the data of the shown X range, Y and X back to the full range.
  pane_.axes.yRange = {0, 10, 0, 10, 0, 10, 2, 2};
  pane_.axes.xRange = {0, 100, 0, 100, 0, 100, 2, 2};
  EXPECT_TRUE(pane_.OnCommand(32803));
  EXPECT_EQ(pane_.axes.yRange.viewMode, 2);
  EXPECT_NEAR(pane_.axes.yRange.viewMin, 1, 1e-6);  // tracks of amplitude 1 and 2
  EXPECT_NEAR(pane_.axes.yRange.viewMax, 2, 1e-6);
  EXPECT_TRUE(pane_.OnCommand(32800));  // laid out again, not drawn yet: not ready
  EXPECT_EQ(pane_.axes.yRange.viewMode, 2);
  pane_.grab();
  EXPECT_TRUE(pane_.OnCommand(32800));
  EXPECT_EQ(pane_.axes.yRange.viewMode, 1);
  EXPECT_TRUE(pane_.OnCommand(32778));
  EXPECT_EQ(pane_.axes.xRange.viewMode, 1);
  EXPECT_FALSE(pane_.OnCommand(32836));  // the views' command
}

}  // namespace

namespace {

TEST_F(Pane, ClickActivatesTheNearestGraphCtrlClickDoesNot) {
  addTracks(2);
  CBodePict& p = pane_.pict();
  ASSERT_EQ(p.GetCurrentActive(), p.GetGraph(0));
  // The amplitude tile at the second track's curve.
  const RECT tile = p.GetTileRect(0);
  const int x = (tile.left + tile.right) / 2;
  int gy = 0;
  ASSERT_TRUE(p.GetGraph(2)->GetValueAtColumn(x - p.GetAxisOrigin(nullptr).x, &gy));
  const int y = gy + p.GetAxisOrigin(p.GetGraph(2)).y;
  QTest::mouseClick(&pane_, Qt::LeftButton, Qt::ControlModifier, device(x, y));
  EXPECT_EQ(p.GetCurrentActive(), p.GetGraph(0));
  EXPECT_TRUE(sink_.active.empty());
  QTest::mouseClick(&pane_, Qt::LeftButton, {}, device(x, y));
  EXPECT_TRUE(p.IsActive(p.GetGraph(2)));
  EXPECT_EQ(sink_.active.size(), 1u);
}

}  // namespace

namespace {

TEST_F(Pane, ACursorTypeChangeErasesTheCursorAndDrawsItAgainInPlace) {
  addTracks(2);
  RecordingCursor cursor(&pane_.pict());
  pane_.cursor = &cursor;
  struct Detach {
    TestPane& pane;
    ~Detach() { pane.cursor = nullptr; }
  } detach{pane_};
  pane_.grab();  // the picture and the cursor drawn
  ASSERT_TRUE(cursor.IsShown());
  ASSERT_NE(cursor.GetPosition(), -1);
  const QImage before = pane_.Image().copy();
  cursor.draws.clear();

  ASSERT_TRUE(pane_.SetCursorType(true));
  EXPECT_EQ(cursor.draws, (std::vector<bool>{false, true}));  // taken away in the old type, drawn in the new
  EXPECT_TRUE(cursor.IsSecondMode());
  EXPECT_TRUE(cursor.IsShown());
  EXPECT_EQ(pane_.Image(), before);
  pane_.grab();  // shown as it is: neither the picture nor the cursor drawn again
  EXPECT_EQ(cursor.draws.size(), 2u);
  EXPECT_EQ(pane_.Image(), before);

  // The same type changes nothing; without a window the type is only kept.
  EXPECT_FALSE(pane_.SetCursorType(true));
  pane_.SetCreated(false);
  EXPECT_FALSE(pane_.SetCursorType(false));
  pane_.SetCreated(true);
  EXPECT_FALSE(cursor.IsSecondMode());
  EXPECT_EQ(cursor.draws.size(), 2u);
  EXPECT_EQ(pane_.Image(), before);

  // The cursor is on that image: taken away, the picture alone is left. A hidden cursor then
  // only keeps a new type.
  QImage bare = before.copy();
  ChartDC dc(&bare);
  tvo::SetChartMapMode(dc, RECT{0, 0, bare.width(), bare.height()});
  cursor.Show(&dc, false);
  EXPECT_NE(bare, before);
  const size_t draws = cursor.draws.size();
  EXPECT_FALSE(pane_.SetCursorType(true));
  EXPECT_TRUE(cursor.IsSecondMode());
  EXPECT_EQ(cursor.draws.size(), draws);
}

}  // namespace
