// The Bode and Nyquist views over real measures: the graphs in pairs and the folded ranges, the
// information bars and readouts (Hz, rpm, signs, the base within and beyond the hysteresis, a
// frequency of 0), commands and keys on empty and drawn pictures, the Y drag threshold, the "Pair"
// labels, the unit message, the scroll table of the symmetric plane, the option dialog in rpm, the
// About box and screenshots of both views.
#include "views.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>
#include <vector>

#include "data.h"
#include "menus.h"
#include "module.h"
#include "nyquistoptdlg.h"
#include "qx/screenshot.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/window.h"
#include "qxchart/dialogs.h"
#include "qxchart/toolfit.h"
#include "signallist.h"
#include "tvohost.h"
#include "uicontroller.h"

namespace {

using namespace tvo;
using namespace tvotest;
using Records = std::vector<TrackRecord_tag>;

class ViewSink final : public qx::ui::MessageTarget {
 public:
  explicit ViewSink(QWidget* w) : MessageTarget(w) {}
  LRESULT onWindowMessage(UINT msg, WPARAM w, LPARAM l, bool&) override {
    if (msg == tvoMessages().unitTypeChanged) units.push_back({w, l});
    return 0;
  }
  std::vector<std::pair<WPARAM, LPARAM>> units;
};

class Views : public TrackView {
 protected:
  void TearDown() override {
    qx::chart::setPopupMenuHook({});
    TrackView::TearDown();
  }
  // The tracks (ids 11, 12, ...; positions 0, 1, ...), dated a day apart, and both views on them.
  void loadTracks(const std::vector<Records>& tracks) {
    ASSERT_NO_FATAL_FAILURE(loadRecords(tracks));
    measures_ = &view_->DataController()->Measures();
    for (size_t i = 0; i < measures_->size(); ++i) measures_->at(i)->dataTime = 45000.5 + double(i);
    ASSERT_EQ(ui_.Attach(&window_, measures_, &bode_, &nyquist_), S_OK);
    ui_.SetLanguage(1);
    ui_.SetLanguage(1033);
    ui_.SetChartTitle(u"Vibration");
    ASSERT_TRUE(menus_.Init(&ui_));
    parent_.resize(900, 700);
    for (CTVInfoBar*& b : {std::ref(bar1_), std::ref(bar2_), std::ref(nbar1_), std::ref(nbar2_)}) {
      b = new CTVInfoBar(&parent_);
      b->resize(500, 24);
    }
    ui_.Options().EnableDragDropDelete(false);
    ASSERT_TRUE(list_.Create(&parent_, &ui_, &menus_, measures_));
    list_.setGeometry(610, 0, 280, 400);
    ASSERT_TRUE(bode_.Init(&parent_, bar1_, bar2_, &list_, &ui_, &menus_, measures_));
    ASSERT_TRUE(nyquist_.Init(&parent_, nbar1_, nbar2_, &list_, &ui_, &menus_, measures_));
    bode_.setGeometry(0, 0, 600, 600);
    nyquist_.setGeometry(0, 0, 600, 600);
    parent_.show();
  }
  // Both views built and drawn (the cursor on the first record).
  void build() {
    bode_.OnDataChanged(0);
    nyquist_.OnDataChanged(0);
    draw();
  }
  void draw() {
    bode_.grab();
    nyquist_.grab();
  }
  // A logical point of a view's picture on which the predicate holds.
  template <class F>
  static POINT find(F f) {
    for (int y = 1; y < 800; ++y)
      for (int x = 1; x < 800; ++x)
        if (f(POINT{x, y})) return {x, y};
    return {-1, -1};
  }
  QImage dcImage_{600, 600, QImage::Format_RGB32};
  std::unique_ptr<ChartDC> dc() {
    auto d = std::make_unique<ChartDC>(&dcImage_);
    tvo::SetChartMapMode(*d, RECT{0, 0, 600, 600});
    return d;
  }

  QWidget window_;
  ViewSink sink_{&window_};
  CTV_UIController ui_;
  CTVMenuManager menus_;
  QWidget parent_;
  CTVInfoBar* bar1_ = nullptr;
  CTVInfoBar* bar2_ = nullptr;
  CTVInfoBar* nbar1_ = nullptr;
  CTVInfoBar* nbar2_ = nullptr;
  CTVSignalList list_;
  CBodeView bode_;
  CPolarView nyquist_;
  CTV_SignalArray* measures_ = nullptr;
};

const std::vector<Records> kThree = {{{1.5f, 45, 10}, {2.0f, 90, 20}, {2.5f, 120, 30}},
                                     {},
                                     {{0.5f, 30, 9}, {4.0f, 60, 40}}};

TEST(TvoNumberFormat, WidthDecimalsAndTheBlank) {
  struct Row {
    double value;
    int decimals;
    const char* text;
  };
  const Row rows[] = {{1.5, 3, " 1.500"},   {-1.5, 3, "-1.500"}, {0.25, 3, " 0.250"}, {0, 0, " 0"},
                      {123.456, 1, " 123.5"}, {1234.6, 0, " 1235"}, {360, 1, " 360.0"}, {-0.5, 1, "-0.5"}};
  for (const Row& r : rows) EXPECT_EQ(TvNumberText(r.value, r.decimals).toStdString(), r.text) << r.value;
}

TEST_F(Views, GraphsInPairsFoldedRangesAndLabelsKeptAcrossARebuild) {
  loadTracks(kThree);
  build();
  CBodePict* p = bode_.Pict();
  ASSERT_EQ(p->GetGraphCount(), 4);  // the measure without records has none
  EXPECT_EQ(p->GetGraph(0)->GetTrackKey(), 0);
  EXPECT_EQ(p->GetGraph(3)->GetTrackKey(), 2);
  EXPECT_FALSE(CBodePict::IsPhaseGraph(p->GetGraph(2)));
  EXPECT_TRUE(CBodePict::IsPhaseGraph(p->GetGraph(3)));
  EXPECT_DOUBLE_EQ(bode_.AmplitudeScale().GetDataMax(), 4.0);
  EXPECT_DOUBLE_EQ(bode_.FrequencyScale().GetDataMin(), 0.0);
  EXPECT_DOUBLE_EQ(bode_.FrequencyScale().GetDataMax(), 40.0);
  EXPECT_DOUBLE_EQ(ui_.Options().Bode().Group(kGroupAmpl).viewMin, 0.0);
  EXPECT_DOUBLE_EQ(bode_.PhaseScale().GetDataMax(), 360.0);
  EXPECT_EQ(p->GetState(), 4);

  ASSERT_EQ(nyquist_.Pict()->GetGraphCount(), 2);
  EXPECT_DOUBLE_EQ(nyquist_.XScale().GetDataMax(), 4.0);
  EXPECT_DOUBLE_EQ(nyquist_.XScale().GetViewRangeMin(), -4.0);
  EXPECT_DOUBLE_EQ(nyquist_.YScale().GetViewRangeMax(), 4.0);
  EXPECT_DOUBLE_EQ(nyquist_.FrequencyScale().GetDataMin(), 9.0);
  EXPECT_DOUBLE_EQ(nyquist_.FrequencyScale().GetDataMax(), 40.0);
  const TV_RangeRecord& phase = ui_.Options().Nyquist().Group(kGroupPhase);
  EXPECT_EQ(phase.dataMax, 360.0);
  EXPECT_EQ(phase.viewMax, 360.0);

  // Built once per data load; a rebuild keeps the labels of the same measure.
  ui_.Options().User().bodeLabels.kind = 1;
  ASSERT_TRUE(bode_.SetActiveGraph(p->GetGraph(2), false));
  bode_.grab();
  ASSERT_NE(bode_.AddLabelAtCursor(), nullptr);
  bode_.OnDataChanged(0);
  EXPECT_EQ(p->GetGraphCount(), 4);
  bode_.ClearGraphsBuilt();
  bode_.OnDataChanged(0);
  ASSERT_EQ(p->GetGraphCount(), 4);
  ASSERT_NE(p->GetGraph(2)->GetHandLabels(), nullptr);
  EXPECT_EQ(p->GetGraph(2)->GetHandLabels()->size(), 1u);
  EXPECT_EQ(p->GetLabels().size(), 1u);
}

TEST_F(Views, CursorFirstAtTheFirstRecordThenAtItsRecordAfterALayoutChange) {
  loadTracks(kThree);
  // Without the second bar or the list the view is not set up.
  CBodeView other;
  EXPECT_FALSE(other.Init(&parent_, bar1_, nullptr, &list_, &ui_, &menus_, measures_));
  EXPECT_FALSE(other.Init(&parent_, bar1_, bar2_, nullptr, &ui_, &menus_, measures_));
  EXPECT_EQ(other.GetPicture(), nullptr);
  build();
  CCursor* c = bode_.GetCursor();
  ASSERT_NE(c->GetPosition(), -1);  // placed at the first record
  EXPECT_DOUBLE_EQ(c->GetStoredFrequency(), 10.0);
  ASSERT_TRUE(bode_.MoveCursor(CCursor::kForward, 1));
  const double f = c->GetStoredFrequency();
  const int column = c->GetPosition();
  bode_.grab();  // a plain repaint: the same column
  EXPECT_EQ(c->GetPosition(), column);
  // A layout change (another frequency view): the cursor finds its record again.
  bode_.FrequencyScale().SetViewRange(15, 40);
  bode_.FrequencyScale().SetViewMode(2);
  bode_.RelayoutPicture(true);
  EXPECT_TRUE(bode_.CursorRelocate());
  bode_.grab();
  EXPECT_FALSE(bode_.CursorRelocate());
  EXPECT_DOUBLE_EQ(c->GetStoredFrequency(), f);
  EXPECT_NE(c->GetPosition(), column);
  // The cursor follows the mouse over the plot (a free cursor of the Bode view).
  bode_.grab();
  const QRect r = bode_.PlotArea();
  const RECT plot = bode_.Pict()->GetPlotRect();
  const RECT tile = bode_.Pict()->GetTileRect(0);
  const int x = (plot.left * 3 + plot.right) / 4, y = (tile.top + tile.bottom) / 2;
  QTest::mouseMove(&bode_, QPoint(x * r.width() / 800, (800 - y) * r.height() / 800));
  bode_.grab();
  EXPECT_NE(c->GetPosition(), column);
  EXPECT_NEAR(c->GetPosition(), x, 40);
  // A fixed cursor stays while the mouse moves; a right click in the plot moves it there (and opens
  // the plot menu).
  ui_.Options().User().bodeCursor.fixed = 1;
  const int fixedAt = c->GetPosition();
  const int x2 = (plot.left + plot.right * 3) / 4;
  const QPoint device2(x2 * r.width() / 800, (800 - y) * r.height() / 800);
  QTest::mouseMove(&bode_, device2);
  EXPECT_EQ(c->GetPosition(), fixedAt);
  QMenu* shown = nullptr;
  qx::chart::setPopupMenuHook([&](QMenu* m, QPoint) {
    shown = m;
    return nullptr;
  });
  QTest::mouseClick(&bode_, Qt::RightButton, {}, device2);
  EXPECT_EQ(shown, menus_.Menu(32842));
  EXPECT_GT(c->GetPosition(), fixedAt);  // the filled column nearest to the click (the last record)
}

TEST_F(Views, NoMeasureGivesRadiusZeroAndFullBars) {
  loadTracks({});
  build();
  EXPECT_EQ(bode_.Pict()->GetGraphCount(), 0);
  EXPECT_EQ(nyquist_.Pict()->GetGraphCount(), 0);
  EXPECT_EQ(nyquist_.XScale().GetViewMode(), 1);
  EXPECT_EQ(nyquist_.YScale().GetViewMode(), 1);
  EXPECT_NEAR(nyquist_.XScale().GetDataMax(), 0.0, 1e-6);  // the minimum span
  EXPECT_EQ(nyquist_.ScrollBar(0)->pageStep(), 131070);
  EXPECT_EQ(nyquist_.ScrollBar(1)->value(), 0);
  // Input on the empty views does nothing, except the commands that run without data.
  QTest::keyClick(&bode_, Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_TRUE(bode_.OnCommand(32795));
  EXPECT_TRUE(bode_.OnCommand(32813));
  EXPECT_EQ(ui_.Options().User().bodeCursor.type, 1);
  EXPECT_TRUE(bode_.OnCommand(32812));
  EXPECT_EQ(ui_.Options().User().bodeCursor.type, 0);
  TV_RangeRecord& f = ui_.Options().Nyquist().Group(kGroupFreq);
  f.viewMode = 2;
  EXPECT_TRUE(nyquist_.OnCommand(32794));
  EXPECT_EQ(f.viewMode, 1);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(bar1_->Text(i).isEmpty() && nbar1_->Text(i).isEmpty());
}

TEST_F(Views, BodeBarsAndReadoutInHzAndRpm) {
  loadTracks({{{1.5f, 45, 10}, {2.0f, 90, 20}, {0.0f, 0, 30}}, {{-1.25f, 200, 10}, {0.5f, 400, 20}}});
  build();
  EXPECT_EQ(bar1_->Parts(), (std::vector<int>{200, 300, 400, -1}));
  EXPECT_EQ(bar2_->Parts(), (std::vector<int>{100, 150, 350, -1}));
  EXPECT_EQ(bar1_->Text(1).toStdString(), "0 - 30.0 [0 - 30.0] Hz");
  EXPECT_EQ(bar1_->Text(2).toStdString(), "0 - 2.000 [0 - 2.000] Vibration");
  EXPECT_EQ(bar1_->Text(3).toStdString(), "0 - 360.0 [0 - 360.0] [']");
  EXPECT_EQ(bar2_->Text(2).toStdString(), "  1.500 Vibration @  45 ['] ");
  EXPECT_EQ(bar2_->Text(1).toStdString(), " 10 Hz");
  EXPECT_EQ(bar2_->Text(0), StartDateText(45000.5));
  // The base in parentheses, its phase capped at 360.
  EXPECT_FALSE(bode_.SetBaseMeasure(1));
  bode_.grab();
  EXPECT_EQ(bar2_->Text(2).toStdString(), "  1.500 Vibration @  45 ['] (-1.250 Vibration @  200 ['] )");
  EXPECT_EQ(bar2_->Text(0), StartDateText(45001.5));
  ASSERT_TRUE(bode_.MoveCursor(CCursor::kForward, 1));
  EXPECT_EQ(bar2_->Text(2).toStdString(), "  2.000 Vibration @  90 ['] ( 0.500 Vibration @  360 ['] )");
  // An exact zero is written "0"; a negative amplitude has no blank of its own.
  ASSERT_TRUE(bode_.MoveCursor(CCursor::kLast, 0));
  EXPECT_TRUE(bar2_->Text(2).startsWith(QStringLiteral(" 0 Vibration @ 0 [']"))) << bar2_->Text(2).toStdString();
  EXPECT_TRUE(bode_.SetBaseMeasure(-1));
  bode_.grab();
  ASSERT_TRUE(bode_.SetActiveGraph(bode_.Pict()->GetGraph(2), false));
  bode_.grab();
  ASSERT_TRUE(bode_.MoveCursor(CCursor::kFirst, 0));
  EXPECT_EQ(bar2_->Text(2).toStdString(), "-1.250 Vibration @  200 ['] ");

  // rpm: no decimals in the ranges, two for the cursor; the message to the control window.
  EXPECT_EQ(bode_.GetCursor()->GetUnitSelector(), 1);
  bode_.SetFrequencyUnit(1);
  EXPECT_EQ(ui_.Options().Bode().xUnit, 1);
  EXPECT_EQ(bode_.GetCursor()->GetUnitSelector(), 2);
  EXPECT_EQ(bode_.LabelStoreIndex(), 1);
  ASSERT_EQ(sink_.units.size(), 1u);
  EXPECT_EQ(sink_.units[0], (std::pair<WPARAM, LPARAM>{0, 1}));
  bode_.SetFrequencyUnit(1);
  EXPECT_EQ(sink_.units.size(), 1u);
  bode_.grab();
  EXPECT_EQ(bar1_->Text(1).toStdString(), "0 - 1800 [0 - 1800] rpm");
  EXPECT_EQ(bar2_->Text(1).toStdString(), " 600.00 rpm");
  EXPECT_DOUBLE_EQ(ui_.Options().Bode().Group(kGroupFreq).dataMax, 30.0);  // the settings stay in Hz
  // Set up again with the stored rpm: the cursor's selector 2 from the start.
  ASSERT_TRUE(bode_.Init(&parent_, bar1_, bar2_, &list_, &ui_, &menus_, measures_));
  EXPECT_EQ(bode_.GetFrequencyUnit(), 1);
  EXPECT_EQ(bode_.GetCursor()->GetUnitSelector(), 2);
}

TEST_F(Views, NyquistReadoutWithTheBaseWithinAndBeyondTheHysteresis) {
  loadTracks({{{1.5f, 45, 10}, {2.0f, 90, 20}}, {{0.5f, 30, 9}, {0.7f, 400, 20}}, {}});
  build();
  EXPECT_EQ(nbar1_->Text(1).toStdString(), " 9.0 - 20.0 [ 9.0 -  20.0] Hz");
  EXPECT_EQ(nbar1_->Text(2).toStdString(), "[0 - 2.000] Vibration");
  EXPECT_EQ(nbar1_->Text(3).toStdString(), "[0 - 360.0] [']");
  EXPECT_EQ(nbar2_->Text(2).toStdString(), "  1.500 Vibration @  45 [']");
  EXPECT_EQ(nbar2_->Text(1).toStdString(), " 10 Hz");
  CTV_NyquistAttr& n = ui_.Options().Nyquist();
  struct Row {
    double hysteresis;
    LONG base;
    const char* text;
  };
  // 9 Hz stands for 10 Hz within 10 %, not within 5 %; a base without records is not read.
  const Row rows[] = {{10, 1, "  1.500 Vibration @  45 [']( 0.500 Vibration @  30 ['] )"},
                      {5, 1, "  1.500 Vibration @  45 [']"},
                      {10, 2, "  1.500 Vibration @  45 [']"}};
  for (const Row& r : rows) {
    n.hysteresis = r.hysteresis;
    nyquist_.SetBaseMeasure(r.base);
    nyquist_.UpdateCursorReadout();
    EXPECT_EQ(nbar2_->Text(2).toStdString(), r.text) << r.hysteresis << " " << r.base;
  }
  EXPECT_TRUE(nbar2_->Text(0).isEmpty());  // the base has no graph: no date is read
  nyquist_.SetBaseMeasure(-1);
  nyquist_.UpdateCursorReadout();
  EXPECT_EQ(nbar2_->Text(0), StartDateText(45000.5));
  // rpm: the frequency times 60 with two decimals; the list gets it as shown.
  nyquist_.SetFrequencyUnit(1);
  nyquist_.grab();
  EXPECT_EQ(nbar2_->Text(1).toStdString(), " 600.00 rpm");
  EXPECT_EQ(nbar1_->Text(1).toStdString(), " 540 - 1200 [ 540 -  1200] rpm");
}

TEST_F(Views, NyquistClickPutsTheCursorOnTheNearestPoint) {
  loadTracks({{{1.0f, 0, 10}, {2.0f, 90, 20}, {3.0f, 180, 30}}});
  build();
  CNyquistPict* p = nyquist_.Pict();
  POINT second{};
  ASSERT_TRUE(p->PolarToLogical(p->GetGraph(0), 2.0, 90, &second));
  const QRect r = nyquist_.PlotArea();
  const QPoint device(second.x * r.width() / 800, (800 - second.y) * r.height() / 800);
  QTest::mouseClick(&nyquist_, Qt::LeftButton, {}, device);
  EXPECT_EQ(nyquist_.GetCursor()->GetPosition(), 1);
  EXPECT_EQ(nbar2_->Text(1).toStdString(), " 20 Hz");
  // A hand label at the cursor, drawn with the picture; Shift+Delete takes it away.
  nyquist_.grab();
  QTest::keyClick(&nyquist_, Qt::Key_Insert, Qt::ControlModifier);
  ASSERT_EQ(p->GetLabels().size(), 1u);
  EXPECT_EQ(p->GetLabels()[0].first->GetValue(), 2.0);
  EXPECT_EQ(p->GetLabels()[0].first->GetFrequency(), 20.0);
  EXPECT_TRUE(qx::test::hasContent(nyquist_.grab().toImage()));
  QTest::keyClick(&nyquist_, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_TRUE(p->GetLabels().empty());
}

// Inspections give one record a measure: a click on another measure's point makes it active with
// the cursor on the same index, and the list's selected row must show that measure's values.
TEST_F(Views, NyquistClickOnAMeasureOfOneRecordShowsItsValues) {
  loadTracks({{{2.0f, 20, 10}}, {{3.0f, 40, 16}}});
  build();
  CNyquistPict* p = nyquist_.Pict();
  ASSERT_EQ(p->GetGraphCount(), 2);
  ASSERT_EQ(nyquist_.GetCursor()->GetPosition(), 0);
  POINT second{};
  ASSERT_TRUE(p->PolarToLogical(p->GetGraph(1), 3.0, 40, &second));
  const QRect r = nyquist_.PlotArea();
  QTest::mouseClick(&nyquist_, Qt::LeftButton, {}, QPoint(second.x * r.width() / 800, (800 - second.y) * r.height() / 800));
  ASSERT_EQ(p->GetCurrentActive(), p->GetGraph(1));
  list_.SelectMeasure(measures_->at(1));
  nyquist_.grab();
  EXPECT_EQ(nyquist_.GetCursor()->GetPosition(), 0);
  EXPECT_EQ(list_.ValueText(list_.Model().RowOf(measures_->at(1))).toStdString(), "    3.000 Vibration @  40.0 [']");
  // Made active from the list: the same.
  ASSERT_TRUE(nyquist_.SetActiveGraph(p->GetGraph(0), false));
  list_.SelectMeasure(measures_->at(0));
  nyquist_.grab();
  EXPECT_EQ(list_.ValueText(list_.Model().RowOf(measures_->at(0))).toStdString(), "    2.000 Vibration @  20.0 [']");
}

// On a pane that is not square the plane stays round: an amplitude lies as far from the centre at
// every phase, on the ring of its amplitude.
TEST_F(Views, NyquistPlaneIsRoundOnAPaneThatIsNotSquare) {
  loadTracks({{{4.0f, 90, 20}}, {{2.0f, 0, 10}}});
  nyquist_.setGeometry(0, 0, 600, 380);
  build();
  const QImage rings = nyquist_.grab().toImage();
  ui_.Options().Screen().pane.v.grid = false;
  nyquist_.Redraw();
  const QImage bare = nyquist_.grab().toImage();
  CNyquistPict* p = nyquist_.Pict();
  CAxisBuild* y = p->GetYAxis();
  ASSERT_GE(y->GetGridTickCount(), 4);
  const QRect r = nyquist_.PlotArea();
  const auto device = [&](POINT at) { return QPointF(at.x * r.width() / 800.0, (800 - at.y) * r.height() / 800.0); };
  const QPointF centre = device(p->GetCentre());
  // Whether a ring is drawn within a pixel of the device point.
  const auto ringNear = [&](QPointF at) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const QPoint q = at.toPoint() + QPoint(dx, dy);
        if (rings.rect().contains(q) && rings.pixel(q) != bare.pixel(q)) return true;
      }
    return false;
  };
  for (int i = 1; i + 1 < y->GetGridTickCount(); ++i) {
    const double v = y->GetFirstTickValue() + i * (y->GetLastTickValue() - y->GetFirstTickValue()) /
                                                  (y->GetGridTickCount() - 1);
    POINT east{};
    ASSERT_TRUE(p->PolarToLogical(nullptr, v, 0, &east));
    const double radius = std::hypot(device(east).x() - centre.x(), device(east).y() - centre.y());
    // Away from the diameters and diagonals, which are drawn without the grid as well.
    for (double phi : {30.0, 60.0, 90.0, 120.0, 200.0}) {
      SCOPED_TRACE(testing::Message() << "amplitude " << v << " at " << phi << " degrees");
      POINT at{};
      ASSERT_TRUE(p->PolarToLogical(nullptr, v, phi, &at));
      const QPointF d = device(at);
      EXPECT_NEAR(std::hypot(d.x() - centre.x(), d.y() - centre.y()), radius, 1.5);
      if (phi != 90.0) {
        EXPECT_TRUE(ringNear(d));
      }
    }
  }
}

TEST_F(Views, NyquistCursorVectorFollowsTheCurrentVectorSwitch) {
  loadTracks({{{1.0f, 0, 10}, {2.0f, 90, 20}, {3.0f, 180, 30}}});
  CTV_NyquistAttr& n = ui_.Options().Nyquist();
  ASSERT_EQ(n.showCurrentVector, 1);
  ui_.Options().User().nyquistCursor.shown = 1;  // hidden by default
  build();
  ASSERT_EQ(nyquist_.GetCursor()->GetPosition(), 0);
  EXPECT_TRUE(nyquist_.GetNyquistOptions()->radius);
  const QImage on = nyquist_.grab().toImage();
  n.showCurrentVector = 0;
  nyquist_.Redraw();
  const QImage off = nyquist_.grab().toImage();
  EXPECT_FALSE(nyquist_.GetNyquistOptions()->radius);
  EXPECT_EQ(nyquist_.GetCursor()->GetPosition(), 0);
  EXPECT_NE(on, off);  // the vector from the centre to the point is gone
  n.showCurrentVector = 1;
  nyquist_.Redraw();
  EXPECT_EQ(nyquist_.grab().toImage(), on);
}

TEST_F(Views, NyquistReadoutAtZeroFrequencyUsesTheZeroRule) {
  loadTracks({{{1.0f, 45, 0}, {2.0f, 90, 20}}, {{0.5f, 30, 0.04f}, {0.7f, 60, 20}}});
  ui_.Options().Nyquist().hysteresis = 10;
  build();
  nyquist_.SetBaseMeasure(1);
  nyquist_.UpdateCursorReadout();
  EXPECT_EQ(nbar2_->Text(2).toStdString(), "  1.000 Vibration @  45 [']");  // FindRecord(0) lies below the base
  EXPECT_EQ(nbar2_->Text(1).toStdString(), " 0 Hz");
}

TEST_F(Views, BodeCommandsAndKeysOnADrawnPicture) {
  loadTracks(kThree);
  build();
  CZeroBasedScale& f = bode_.FrequencyScale();
  const double width = f.GetViewMax() - f.GetViewMin();
  EXPECT_TRUE(bode_.OnCommand(32795));
  EXPECT_EQ(f.GetViewMode(), 2);
  EXPECT_NEAR(f.GetViewRangeMax() - f.GetViewRangeMin(), width / 2, 1e-9);
  int page = -1;
  bode_.SetOptionDialogHook([&](int p) {
    page = p;
    return -1;
  });
  bode_.grab();  // a zoom lays the picture out again: input waits for the drawing
  QTest::keyClick(&bode_, Qt::Key_Asterisk, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(page, 1);
  QTest::keyClick(&bode_, Qt::Key_Asterisk, Qt::KeypadModifier);
  EXPECT_EQ(page, 2);
  EXPECT_EQ(ui_.Options().dataOptionsPage, 2u);

  // Autoscaling puts a zoomed phase scale back to 0..360.
  CPhaseScaleY& ph = bode_.PhaseScale();
  ph.SetViewRange(90, 180);
  ph.SetViewMode(2);
  EXPECT_TRUE(bode_.OnCommandState(32778));
  EXPECT_EQ(ph.GetViewMode(), 1);
  EXPECT_DOUBLE_EQ(ph.GetViewRangeMax(), 360.0);
  EXPECT_EQ(f.GetViewMode(), 1);
  // Fit into: the amplitude view to the data in the shown frequencies.
  bode_.grab();
  EXPECT_TRUE(bode_.OnCommand(32803));
  EXPECT_EQ(bode_.AmplitudeScale().GetViewMode(), 2);
  EXPECT_DOUBLE_EQ(bode_.AmplitudeScale().GetViewRangeMax(), 2.5);  // records below 40 Hz
  // Ctrl+numpad + expands both Y scales.
  bode_.grab();
  ph.SetViewMode(1);
  QTest::keyClick(&bode_, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(ph.GetViewMode(), 2);
  EXPECT_NEAR(ph.GetViewRangeMax() - ph.GetViewRangeMin(), 185.0, 1e-6);  // half of 0..370 (head-room)
  // Set and cancel base by the active graph.
  EXPECT_TRUE(bode_.OnCommand(32836));
  EXPECT_TRUE(measures_->at(0)->base);
  EXPECT_TRUE(bode_.OnCommand(32837));
  EXPECT_FALSE(measures_->at(0)->base);
}

// "Show" of the cursor menu: the cursor is drawn exactly while its state says shown (the Bode
// cursor starts shown, the Nyquist cursor hidden), also when it moves while hidden.
TEST_F(Views, CursorShowCommandDrawsOrHidesTheCursor) {
  loadTracks(kThree);
  build();
  CTV_UserAttr& user = ui_.Options().User();
  menus_.UpdateStates(32781);
  EXPECT_TRUE(menus_.FindItem(32781, 32808)->isChecked());  // the Bode diagram is shown
  const struct {
    const char* name;
    CTVPane* view;
    TV_CursorState* state;
    bool initially;
  } rows[] = {{"Bode", &bode_, &user.bodeCursor, true}, {"Nyquist", &nyquist_, &user.nyquistCursor, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(r.state->shown != 0, r.initially);
    const QImage initial = r.view->grab().toImage();
    ASSERT_NE(r.view->GetCursor()->GetPosition(), -1);  // placed, drawn or not
    EXPECT_EQ(r.view->GetCursor()->IsShown(), r.initially);
    // The menu item checked as the state is; the command toggles it.
    menus_.FindItem(32781, 32808)->setChecked(r.initially);
    ASSERT_TRUE(r.view->OnCommand(32808));
    EXPECT_EQ(r.state->shown != 0, !r.initially);
    const QImage toggled = r.view->grab().toImage();
    EXPECT_EQ(r.view->GetCursor()->IsShown(), !r.initially);
    EXPECT_TRUE(toggled != initial);
    const QImage& hidden = r.initially ? toggled : initial;
    // A hidden cursor moves with the keys but draws nothing.
    if (!r.initially) {
      menus_.FindItem(32781, 32808)->setChecked(true);
      ASSERT_TRUE(r.view->OnCommand(32808));
      EXPECT_TRUE(r.view->grab().toImage() == hidden);
    }
    const int at = r.view->GetCursor()->GetPosition();
    EXPECT_TRUE(r.view->MoveCursor(CCursor::kForward, 1));
    EXPECT_NE(r.view->GetCursor()->GetPosition(), at);
    EXPECT_TRUE(r.view->grab().toImage() == hidden);
    r.view->Redraw();
    EXPECT_TRUE(r.view->grab().toImage() == hidden);
    // Shown again: drawn at its new place.
    menus_.FindItem(32781, 32808)->setChecked(false);
    ASSERT_TRUE(r.view->OnCommand(32808));
    EXPECT_TRUE(r.view->grab().toImage() != hidden);
    EXPECT_TRUE(r.view->GetCursor()->IsShown());
  }
}

TEST_F(Views, YDragOfTenUnitsZoomsNineDoNot) {
  loadTracks(kThree);
  build();
  CBodePict* p = bode_.Pict();
  for (int tile : {0, 1}) {
    // Half way up the tile's band.
    const RECT r = p->GetTileRect(tile);
    const int middle = (r.top + r.bottom) / 2;
    const POINT at = find([&](POINT q) { return q.y == middle && p->HitYBand(q, 0, 0) == tile; });
    ASSERT_GE(at.x, 0);
    for (int distance : {9, 10}) {
      CZeroBasedScaleY& s = tile == 0 ? static_cast<CZeroBasedScaleY&>(bode_.AmplitudeScale())
                                      : static_cast<CZeroBasedScaleY&>(bode_.PhaseScale());
      s.SetViewMode(1);
      bode_.grab();
      auto d = dc();
      // The marker of the other tile goes first; the next move shows this tile's.
      bode_.YDragHover(d.get(), at, false);
      bode_.YDragHover(d.get(), at, false);
      ASSERT_TRUE(bode_.IsYDragShown()) << tile;
      bode_.YDragBegin(at);
      ASSERT_TRUE(bode_.IsYDragging());
      // The tile's graph of the active measure is the active one.
      EXPECT_EQ(CBodePict::IsPhaseGraph(p->GetCurrentActive()), tile == 1);
      bode_.YDragHover(d.get(), POINT{at.x, at.y + distance}, true);
      bode_.YDragEnd(d.get());
      EXPECT_FALSE(bode_.IsYDragging());
      EXPECT_EQ(s.GetViewMode(), distance == 10 ? 2 : 1) << tile << " " << distance;
    }
  }
}

TEST_F(Views, PairLabelsOnBothTilesSingleOnOne) {
  loadTracks(kThree);
  build();
  CBodePict* p = bode_.Pict();
  ui_.Options().User().bodeLabels.kind = 0;
  QTest::keyClick(&bode_, Qt::Key_Insert, Qt::ControlModifier);
  ASSERT_NE(p->GetGraph(0)->GetHandLabels(), nullptr);
  ASSERT_NE(p->GetGraph(1)->GetHandLabels(), nullptr);
  EXPECT_EQ(p->GetGraph(0)->GetHandLabels()->front()->GetValue(), 1.5);
  EXPECT_EQ(p->GetGraph(1)->GetHandLabels()->front()->GetValue(), 45.0);
  EXPECT_EQ(p->GetLabels().size(), 2u);
  ui_.Options().User().bodeLabels.kind = 1;
  bode_.grab();  // a new label lays the picture out again: input waits for the drawing
  ASSERT_TRUE(bode_.MoveCursor(CCursor::kForward, 1));
  QTest::keyClick(&bode_, Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_EQ(p->GetLabels().size(), 3u);
  bode_.grab();
  // Ctrl+Delete deletes the one label at the cursor; Shift+Delete all.
  QTest::keyClick(&bode_, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(p->GetLabels().size(), 2u);
  bode_.grab();
  QTest::keyClick(&bode_, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_TRUE(p->GetLabels().empty());
}

TEST_F(Views, NyquistScrollTable) {
  loadTracks({{{1.0f, 45, 10}, {2.0f, 90, 20}}});
  build();
  CNyquistScale& x = nyquist_.XScale();
  EXPECT_EQ(nyquist_.ScrollBar(0)->pageStep(), 131070);  // the full plane
  x.SetViewRange(-1, 1);
  x.SetViewMode(2);
  nyquist_.UpdateScrollBar(0);
  QScrollBar* b = nyquist_.ScrollBar(0);
  EXPECT_EQ(b->pageStep(), 32767);
  EXPECT_EQ(b->value(), 16383);
  // A line is at most 257 units; below one unit of the view nothing is applied.
  nyquist_.OnScroll(0, kTvLineDown, 1);
  EXPECT_EQ(b->value(), 16383 + 257);
  EXPECT_NEAR(x.GetViewRangeMin(), -2 + (16383 + 257) / 16383.5, 1e-9);
  const double before = x.GetViewRangeMin();
  nyquist_.OnScroll(0, kTvThumbPosition, 1, b->value() + 1);
  EXPECT_DOUBLE_EQ(x.GetViewRangeMin(), before);
  // Bottom: the high end, the width kept.
  nyquist_.OnScroll(0, kTvBottom, 1);
  EXPECT_DOUBLE_EQ(x.GetViewRangeMax(), 2.0);
  EXPECT_DOUBLE_EQ(x.GetViewRangeMin(), 0.0);
  nyquist_.OnScroll(0, kTvTop, 1);
  EXPECT_DOUBLE_EQ(x.GetViewRangeMin(), -2.0);
  // Vertical: up is larger.
  CNyquistScale& y = nyquist_.YScale();
  y.SetViewRange(0, 2);
  y.SetViewMode(2);
  nyquist_.UpdateScrollBar(1);
  EXPECT_EQ(nyquist_.ScrollBar(1)->value(), 0);
  // Full range: nothing moves.
  x.SetViewMode(1);
  const int v = b->value();
  nyquist_.OnScroll(0, kTvLineDown, 1);
  EXPECT_EQ(b->value(), v);
}

TEST_F(Views, NyquistCommandsKeepThePlaneSquare) {
  loadTracks({{{1.0f, 45, 10}, {2.0f, 90, 20}, {3.0f, 120, 30}}});
  build();
  CNyquistScale& x = nyquist_.XScale();
  CNyquistScale& y = nyquist_.YScale();
  // Y expand: X halved about its centre, Y as wide and ending at the data maximum at most.
  y.SetViewRange(1, 3);
  y.SetViewMode(2);
  EXPECT_TRUE(nyquist_.OnCommand(32801));
  EXPECT_NEAR(x.GetViewRangeMax() - x.GetViewRangeMin(), 3.0, 1e-9);
  EXPECT_DOUBLE_EQ(y.GetViewRangeMax(), 3.0);
  EXPECT_DOUBLE_EQ(y.GetViewRangeMin(), 0.0);
  // Fit into: symmetric about 0 at the greatest amplitude of the frequency window.
  nyquist_.grab();
  ui_.Options().Nyquist().Group(kGroupFreq).viewMode = 2;
  ui_.Options().Nyquist().Group(kGroupFreq).viewMin = 5;
  ui_.Options().Nyquist().Group(kGroupFreq).viewMax = 25;
  EXPECT_TRUE(nyquist_.OnCommand(32803));
  EXPECT_DOUBLE_EQ(x.GetViewRangeMin(), -2.0);
  EXPECT_DOUBLE_EQ(y.GetViewRangeMax(), 2.0);
  // Autoscaling: both planes and the frequency window full.
  EXPECT_TRUE(nyquist_.OnCommandState(32778));
  EXPECT_EQ(x.GetViewMode(), 1);
  EXPECT_DOUBLE_EQ(x.GetViewRangeMin(), -3.0);
  EXPECT_DOUBLE_EQ(y.GetViewRangeMin(), -3.0);
  EXPECT_EQ(ui_.Options().Nyquist().Group(kGroupFreq).viewMode, 1);
  // The X drag: Y follows with half the new width about 0.
  nyquist_.grab();
  CNyquistPict* p = nyquist_.Pict();
  const POINT at = find([&](POINT q) { return p->HitXBand(q, 24, 0); });
  ASSERT_GE(at.x, 0);
  CDragScale* drag = nyquist_.GetDragX();
  auto d = dc();
  drag->OnMouseMove(d.get(), at, false);  // the pointer comes to the band, then presses
  ASSERT_TRUE(drag->BeginDrag(at));
  drag->OnMouseMove(d.get(), POINT{at.x + 60, at.y}, true);
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::NoButton,
                 Qt::NoModifier);
  QApplication::sendEvent(&nyquist_, &up);
  EXPECT_EQ(x.GetViewMode(), 2);
  EXPECT_NEAR(y.GetViewRangeMax() - y.GetViewRangeMin(), x.GetViewRangeMax() - x.GetViewRangeMin(), 1e-9);
  EXPECT_NEAR(y.GetViewRangeMax(), -y.GetViewRangeMin(), 1e-9);
  // The dragged values count from the centre of the plane.
  x.SetViewMode(1);
  x.SetViewRange(-3, 3);
  nyquist_.grab();
  const POINT c = p->GetCentre();
  drag->OnMouseMove(d.get(), POINT{c.x + 20, c.y}, false);
  ASSERT_TRUE(drag->BeginDrag(POINT{c.x + 20, c.y}));
  drag->OnMouseMove(d.get(), POINT{c.x + 80, c.y}, true);
  QApplication::sendEvent(&nyquist_, &up);
  EXPECT_NEAR(x.GetViewRangeMin(), p->GetXAxis()->PosToValue(20), 1e-9);
  EXPECT_NEAR(x.GetViewRangeMax(), p->GetXAxis()->PosToValue(80), 1e-9);
  EXPECT_GT(x.GetViewRangeMin(), 0.0);
}

TEST_F(Views, StaticReferenceLevelWidensThePlane) {
  loadTracks({{{1.0f, 45, 10}, {2.0f, 90, 20}}});
  static uint32_t words[6] = {};
  const float level = 5.0f;
  words[2] = 1;
  std::memcpy(&words[3], &level, sizeof level);
  ui_.SetParameterBlock(words);
  ui_.SetWorkMode(2);
  nyquist_.OnDataChanged(0);
  EXPECT_DOUBLE_EQ(nyquist_.XScale().GetDataMax(), 5.0);
  EXPECT_DOUBLE_EQ(nyquist_.YScale().GetViewRangeMin(), -5.0);
  ui_.SetWorkMode(1);
  nyquist_.ClearGraphsBuilt();
  nyquist_.OnDataChanged(0);
  EXPECT_DOUBLE_EQ(nyquist_.XScale().GetDataMax(), 2.0);
  EXPECT_TRUE(nyquist_.SectorMode());  // dynamic with the labels on
}

TEST_F(Views, NyquistDialogInRpmEditsOnlyItsWorkingCopy) {
  loadTracks({{{1.0f, 45, 10}, {2.0f, 90, 20}}});
  build();
  nyquist_.SetFrequencyUnit(1);
  nyquist_.grab();
  CTV_NyquistAttr& live = ui_.Options().Nyquist();
  const TV_RangeRecord before = live.Group(kGroupFreq);
  double shown = 0, liveWhileOpen = 0;
  whenModal([&](QWidget* w) {
    auto* d = static_cast<CTV_NyquistOptDlg*>(w);
    shown = d->WorkingCopy()->Group(kGroupFreq).dataMax;
    liveWhileOpen = live.Group(kGroupFreq).dataMax;
    d->WorkingCopy()->Group(kGroupFreq).viewMax = 900;
    qx::chart::DlgItem<QPushButton>(w, IDCANCEL)->click();
  });
  EXPECT_TRUE(nyquist_.OnCommand(32797));
  EXPECT_DOUBLE_EQ(shown, before.dataMax * 60);
  EXPECT_DOUBLE_EQ(liveWhileOpen, before.dataMax);
  EXPECT_EQ(std::memcmp(&live.Group(kGroupFreq), &before, sizeof before), 0);  // Hz to the bit
  nyquist_.grab();
  whenModal([&](QWidget* w) {
    auto* d = static_cast<CTV_NyquistOptDlg*>(w);
    EXPECT_EQ(d->Sheet()->currentIndex(), 2);
    auto* x = static_cast<CTV_RangePageWindow*>(d->Pages()[2]);
    for (auto [id, text] : {std::pair{kIdTo, "900"}, {kIdFrom, "600"}}) {
      x->Edit(id)->selectAll();
      QTest::keyClicks(x->Edit(id), text);
    }
    qx::chart::DlgItem<QPushButton>(w, IDOK)->click();
  });
  EXPECT_TRUE(nyquist_.OnCommand(32797));
  EXPECT_DOUBLE_EQ(live.Group(kGroupFreq).viewMin, 10.0);
  EXPECT_DOUBLE_EQ(live.Group(kGroupFreq).viewMax, 15.0);
  EXPECT_DOUBLE_EQ(live.Group(kGroupFreq).dataMax, before.dataMax);
  EXPECT_EQ(ui_.Options().dataOptionsPage, 2u);
}

TEST_F(Views, AboutShowsTitleVersionAndMaker) {
  loadTracks({});
  QString headline, version, legal;
  whenModal([&](QWidget* w) {
    headline = w->property("headline").toString();
    version = w->property("version").toString();
    legal = w->property("legal").toString();
    static_cast<QDialog*>(w)->reject();
  });
  bode_.ShowAbout();
  EXPECT_EQ(headline, tvoText(1033, 5028));
  EXPECT_TRUE(version.startsWith(QStringLiteral("Version "))) << version.toStdString();
  EXPECT_EQ(legal, tvoText(1033, 5030));
}

class ScreenshotTvoViews : public Views {};

TEST_F(ScreenshotTvoViews, BothViewsWithTwoMeasures) {
  loadTracks({{{1.0f, 20, 10}, {2.0f, 60, 20}, {3.0f, 120, 30}, {2.5f, 200, 40}},
              {{0.5f, 40, 10}, {1.5f, 90, 20}, {2.0f, 160, 30}, {1.0f, 260, 40}}});
  build();
  // Each view over its two information bars.
  for (CTVInfoBar* b : {bar1_, nbar1_}) b->setGeometry(0, 610, 600, 24);
  for (CTVInfoBar* b : {bar2_, nbar2_}) b->setGeometry(0, 640, 600, 24);
  nyquist_.hide();
  nbar1_->hide();
  nbar2_->hide();
  bode_.LayoutStatusLines();
  bode_.grab();
  const QImage bode = qx::test::screenshot(&parent_, QStringLiteral("TVO_BodeView"));
  EXPECT_FALSE(bar1_->Text(1).isEmpty());
  EXPECT_TRUE(bar1_->isVisible());
  EXPECT_TRUE(qx::test::hasContent(bar1_->grab().toImage())) << bar1_->geometry().y() << " " << bar1_->height();
  EXPECT_TRUE(qx::test::hasContent(bode));
  EXPECT_EQ(bode_.Pict()->GetGraphCount(), 4);
  bode_.hide();
  bar1_->hide();
  bar2_->hide();
  nyquist_.show();
  nbar1_->show();
  nbar2_->show();
  nyquist_.LayoutStatusLines();
  nyquist_.grab();
  EXPECT_FALSE(nbar2_->Text(2).isEmpty());
  const QImage nyquist = qx::test::screenshot(&parent_, QStringLiteral("TVO_NyquistView"));
  EXPECT_TRUE(qx::test::hasContent(nyquist));
  EXPECT_NE(bode, nyquist);
}

}  // namespace
