// The signal panes: the unit caption, the extremum distribution, the waveform pane over real waves
// and the mathematics library, its menus, commands, labels and status bar, the splitter and the
// waterfall picture's captions and order.
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "menus.h"
#include "module.h"
#include "panes.h"
#include "qxchart/toolfit.h"
#include "qxdao/mathlib.h"
#include "signalarray.h"
#include "svoui.h"
#include "qx/qt_app.h"

namespace {

using namespace svo;
using namespace svotest;
using qx::chart::CGraph;
using qx::chart::CLabel;

// ---- Unit caption and extremum distribution ----

TEST(UnitAxisCaption, Table) {
  // The index picks the quantity and so the unit: 0 gives mkm or mils, 1 a velocity, 2 an
  // acceleration, 3 mV. The code and the system choose within it; 1033 is English and 1049
  // Russian.
  struct Case {
    int index, code, system;
    LANGID language;
    const char16_t* caption;
  };
  // Code 104 gives mV even at index 0. The two empty captions are the cases with nothing to name:
  // code 105 at index 2, and index 4, which lies past the quantities.
  const Case cases[] = {
      {0, 101, 1, 1033, u"mkm"},  {1, 101, 1, 1033, u"mm/s"}, {2, 101, 1, 1033, u"m/s2"}, {3, 101, 1, 1033, u"mV"},
      {0, 111, 2, 1033, u"mils"}, {1, 111, 2, 1033, u"in/s"}, {2, 111, 2, 1033, u"g"},    {2, 0, 1, 1049, u"м/с2"},
      {1, 102, 1, 1049, u"мм/с"}, {0, 104, 1, 1033, u"mV"},   {2, 105, 1, 1033, u""},     {4, 101, 1, 1033, u""},
  };
  for (const Case& c : cases) {
    // It starts as true, so the expectation below fails if the call leaves the flag untouched when
    // it has no caption.
    bool found = true;
    const QString caption = GetUnitAxisCaption(c.language, c.index, c.code, c.system, &found);
    EXPECT_EQ(caption, QString::fromUtf16(c.caption)) << c.index << " " << c.code;
    EXPECT_EQ(found, !caption.isEmpty());
  }
}

TEST(ExtremumDistribution, NeverMoreThanAsked) {
  struct Case {
    int requested, graphs, active;
    std::vector<int> counts;
  };
  // Each graph first gets the whole quotient, then the remainder goes out one by one, the active
  // graph first and the others from the left. For 7 over 3 graphs with graph 2 active: 2 each, and
  // the one left over goes to graph 2, giving 2, 2, 3. For 2 over 3 with graph 2 active the
  // quotient is 0, so graph 2 takes one and graph 0 the other.
  const Case cases[] = {
      {7, 3, 2, {2, 2, 3}}, {7, 3, 0, {3, 2, 2}}, {2, 3, 1, {1, 1, 0}}, {2, 3, 2, {1, 0, 1}},
      {1, 3, 2, {0, 0, 1}}, {3, 3, 0, {1, 1, 1}}, {0, 3, 0, {0, 0, 0}}, {5, 1, 0, {5}},
  };
  for (const Case& c : cases) EXPECT_EQ(DistributeExtremumLabels(c.requested, c.graphs, c.active), c.counts);
}

// ---- The waveform pane ----

using qx::test::whenModal;

// Fixture for one waveform pane over waves made in a host tree. A test adds its waves to tree_
// first, then calls show(), which builds the signals and creates the pane. Tests that need a step
// between these two, or a failing Create, write the sequence out themselves.
class WavePane : public SignalUi {
 protected:
  void SetUp() override {
    SignalUi::SetUp();
    tree_ = std::make_unique<HostTree>();
    options_->SetOwnerWindow(&parent_);
    ASSERT_TRUE(menus_.Init(options_.get()));
    ASSERT_TRUE(menus_.BuildAllPopups());
    // Created with parent_ as its parent, so the fixture keeps a bare pointer and does not delete
    // the bar.
    bar_ = new CSVStatusBar(&parent_);
    bar_->resize(800, 20);
  }
  void TearDown() override {
    // The hooks set by the tests may capture locals of the test body, which are gone by now, so
    // the hook is removed before anything else is torn down.
    qx::chart::setPopupMenuHook({});
    // The pane goes before the tree because it shows signals that come from it.
    pane_.reset();
    tree_.reset();
    SignalUi::TearDown();
  }
  // The pane over the tree's signals, showing waves in the unit, drawn.
  void show(int type = 0, int unit = 2, bool drawn = true) {
    // The signals must be built before ShowSignals, which makes the graphs from array_. Pass drawn
    // as false when no graph is expected, since draw() requires the picture to end in the drawn
    // state.
    build(*tree_);
    pane_ = std::make_unique<CWaveView>();
    ASSERT_TRUE(pane_->Create(&parent_, bar_, options_.get(), &menus_, &array_));
    pane_->ShowSignals(type, unit, options_->SortKey());
    if (drawn) draw();
  }
  void draw() {
    pane_->resize(820, 620);
    // Painting is called directly, so the state can be checked at once without waiting for the
    // event loop. Tests repeat draw() after a zoom or a new ShowSignals for the same reason.
    ASSERT_EQ(pane_->OnPaint(), 0);
    ASSERT_EQ(pane_->GetPict()->GetState(), qx::chart::kStateDrawn);
  }
  // The options' range record of the time axis: the data limits are read from it, and the manual
  // limits can be set through it.
  qx::chart::RangeRecord& xRange() { return options_->WaveAttr().Range(0); }

  QWidget parent_;
  CSVStatusBar* bar_ = nullptr;
  CSVMenuManager menus_;
  std::unique_ptr<HostTree> tree_;
  std::unique_ptr<CWaveView> pane_;
};

TEST_F(WavePane, ShortWavesAddNoGraphAndEdgesAreLeftOut) {
  // 33 samples are left out at each end. 66 samples leave none and so no graph, 67 leave exactly
  // one, and 8192 leave 8126.
  tree_->addWave(1, 101, 66);
  tree_->addWave(2, 101, 67);
  tree_->addWave(3, 101, 8192);
  show();
  // The sampling rate is 2.56 times the upper frequency, here 1000 Hz, so one interval is 1/2560
  // s.
  const double dt = 1.0 / 2560.0;
  CWavePict* pict = pane_->GetWavePict();
  ASSERT_EQ(pict->GetGraphCount(), 2);
  EXPECT_EQ(pict->GetGraph(0)->GetCount(), 1);
  EXPECT_EQ(pict->GetGraph(1)->GetCount(), 8192 - 66);
  EXPECT_NEAR(pict->GetGraph(0)->GetFirstX(), 33 * dt, 1e-9);
  // The ranges come from the two drawn records only: from 33 dt to the long wave's end less 33 dt.
  EXPECT_NEAR(xRange().dataMin, 33 * dt, 1e-9);
  // This is 8159 dt, about 3.187 s: one interval past the last kept sample, which has index 8158.
  // The tolerance is far below dt, so a limit off by one sample would fail.
  EXPECT_NEAR(xRange().dataMax, (8192 - 33) * dt, 1e-6);
  EXPECT_EQ(pane_->GetAxeSet()->GetAxeY()->GetTitle(), "m/s2");
  ASSERT_TRUE(pane_->SetXCaption());
  EXPECT_EQ(pane_->GetAxeSet()->GetAxeX()->GetTitle(), "ms");
  EXPECT_FALSE(pict->GetGrid());
}

TEST_F(WavePane, NoSamplesNoGraph) {
  tree_->addWave(1, 101, 0);
  // Not drawn on purpose: without a graph the drawn state that draw() asserts is not to be
  // expected. The status bar and the command below must still cope with the empty picture.
  show(0, 2, false);
  EXPECT_EQ(pane_->GetPict()->GetGraphCount(), 0);
  pane_->UpdateStatusBar();
  pane_->ExecuteCommand(32795, &menus_);  // not drawn: nothing
}

TEST_F(WavePane, MinimumSpanIsTheSmallerIntervalAndAtLeastATenthMillisecond) {
  struct Case {
    float high1, high2;
    double span;
  };
  // The upper frequencies 1000 and 500 give intervals of 1/2560 and 1/1280 s, and the smaller one
  // is the span. With 20000 the smaller interval is 1/51200 s, about 0.02 ms, so the floor of 0.1
  // ms applies instead.
  for (const Case& c : {Case{1000.0f, 500.0f, 1.0 / 2560.0}, Case{1000.0f, 20000.0f, 0.0001}}) {
    tree_ = std::make_unique<HostTree>();
    array_.Clear();
    tree_->addWave(1, 101, 1024, c.high1);
    tree_->addWave(2, 101, 1024, c.high2);
    show();
    EXPECT_NEAR(pane_->TimeScale().GetMinWidth(), c.span, 1e-9);
  }
}

TEST_F(WavePane, EqualSignalsKeepTheirOrder) {
  for (LONG id : {1, 2, 3}) tree_->addWave(id, 101, 1024);  // one date, no run speed: all equal
  show();
  CWavePict* pict = pane_->GetWavePict();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(static_cast<CSV_DOSignal*>(pict->GetGraph(i)->GetDataObject())->dataId(), i + 1);
}

TEST_F(WavePane, ContextMenusOnlyWithPopupMenus) {
  tree_->addWave(1, 101, 1024);
  show();
  std::vector<QMenu*> shown;
  // The hook receives the menu in place of a real popup, which would wait for the user, and
  // returns nullptr as the choice.
  qx::chart::setPopupMenuHook([&](QMenu* m, QPoint) {
    shown.push_back(m);
    return nullptr;
  });
  options_->SetPopupMenus(false);
  pane_->ShowAxisXMenu(10, 10);
  pane_->ShowAxisYMenu(10, 10);
  pane_->ShowGraphMenu(10, 10);
  EXPECT_TRUE(shown.empty());
  options_->SetPopupMenus(true);
  pane_->ShowAxisXMenu(10, 10);
  EXPECT_EQ(pane_->LastPopup(), 32779);
  pane_->ShowAxisYMenu(10, 10);
  EXPECT_EQ(pane_->LastPopup(), 32845);
  pane_->ShowGraphMenu(10, 10);
  EXPECT_EQ(pane_->LastPopup(), 32847);
  // The graph menu also selects which set of cursor flags its entries work on: the wave flags
  // here, the spectrum flags once the signal type is a spectrum.
  EXPECT_EQ(options_->menuCursorFlags, &options_->UserAttr().waveCursor);
  EXPECT_EQ(shown, (std::vector<QMenu*>{menus_.Popup(32779), menus_.Popup(32845), menus_.Popup(32847)}));
}

TEST_F(WavePane, SpectrumTypesShowTheFrequencyAxisMenu) {
  tree_->addWave(1, 101, 1024);
  show();
  qx::chart::setPopupMenuHook([](QMenu*, QPoint) { return nullptr; });
  // Only the option changes and the pane is not shown again, so the menus must be chosen from the
  // option's signal type at the moment they open.
  options_->setSignalType(1);
  pane_->ShowAxisXMenu(10, 10);
  EXPECT_EQ(pane_->LastPopup(), 32844);
  pane_->ShowGraphMenu(10, 10);
  EXPECT_EQ(pane_->LastPopup(), 32846);
  EXPECT_EQ(options_->menuCursorFlags, &options_->UserAttr().spectrumCursor);
}

TEST_F(WavePane, CepstraWithGridAndDecibelCaption) {
  tree_->addWave(1, 101, 8192);
  // show() is not used here because the spectrum parameters have to be applied after the signals
  // are built and before the pane shows them.
  build(*tree_);
  ASSERT_TRUE(array_.ApplySpectrumParameters());
  pane_ = std::make_unique<CWaveView>();
  ASSERT_TRUE(pane_->Create(&parent_, bar_, options_.get(), &menus_, &array_));
  pane_->ShowSignals(3, 2, options_->SortKey());
  ASSERT_EQ(pane_->GetPict()->GetGraphCount(), 1);
  EXPECT_TRUE(pane_->GetPict()->GetGrid());
  EXPECT_EQ(pane_->GetAxeSet()->GetAxeY()->GetTitle(), "dB(Pk-Pk)");
  draw();
  // Checked after draw(), while the amplitude caption above is already there after ShowSignals.
  EXPECT_EQ(pane_->GetAxeSet()->GetAxeX()->GetTitle(), "Quefrency(ms)");
  ASSERT_TRUE(pane_->LayoutStatusBar());
  pane_->UpdateStatusBar();
  EXPECT_TRUE(bar_->Text(0).startsWith("Cepstrum 2-1000 Hz  T:")) << bar_->Text(0).toStdString();
  EXPECT_TRUE(bar_->Text(0).endsWith(" ms  ")) << bar_->Text(0).toStdString();  // no parameter
}

TEST_F(WavePane, ViewPropChangeKinds) {
  tree_->addWave(1, 101, 1024);
  show();
  // Kind 4 leaves the picture as drawn, kind 2 makes a new drawing necessary, and kind 0 resets
  // the picture entirely.
  pane_->ApplyViewPropChange(4);
  EXPECT_EQ(pane_->GetPict()->GetState(), qx::chart::kStateDrawn);
  pane_->ApplyViewPropChange(2);
  EXPECT_NE(pane_->GetPict()->GetState(), qx::chart::kStateDrawn);
  // Drawn again so that kind 0 starts from the drawn state and the reset seen below is its own
  // doing.
  draw();
  pane_->ApplyViewPropChange(0);
  EXPECT_EQ(pane_->GetPict()->GetState(), qx::chart::kStateReset);
}

TEST_F(WavePane, AutoDoesNothingWhenFullAndDrawn) {
  tree_->addWave(1, 101, 1024);
  show();
  // View mode 1 is the full range and 2 a zoomed one. At full range and already drawn, the command
  // must not cost a redraw.
  pane_->OnCommand(kCmdAuto);
  EXPECT_EQ(pane_->GetPict()->GetState(), qx::chart::kStateDrawn);
  pane_->ExecuteCommand(32795, &menus_);  // X expand: the view is zoomed
  EXPECT_EQ(pane_->TimeScale().GetViewMode(), 2);
  // Without this draw the last check would prove nothing, because the expand command could have
  // cleared the drawn state itself.
  draw();
  pane_->OnCommand(kCmdAuto);
  EXPECT_EQ(pane_->TimeScale().GetViewMode(), 1);
  EXPECT_NE(pane_->GetPict()->GetState(), qx::chart::kStateDrawn);
}

TEST_F(WavePane, KeypadZoomsTimeOrWithCtrlAmplitude) {
  tree_->addWave(1, 101, 1024);
  show();
  const double width = pane_->TimeScale().GetViewMax() - pane_->TimeScale().GetViewMin();
  QTest::keyClick(pane_.get(), Qt::Key_Plus, Qt::KeypadModifier);
  // One step at least halves the visible time. The comparison is an upper bound, so a step that
  // zooms further also passes.
  EXPECT_LE(pane_->TimeScale().GetViewMax() - pane_->TimeScale().GetViewMin(), width / 2 + 1e-9);
  EXPECT_EQ(pane_->TimeScale().GetViewMode(), 2);
  EXPECT_EQ(pane_->AmplitudeScale().GetViewMode(), 1);
  draw();
  QTest::keyClick(pane_.get(), Qt::Key_Plus, Qt::KeypadModifier | Qt::ControlModifier);
  EXPECT_EQ(pane_->AmplitudeScale().GetViewMode(), 2);
}

TEST_F(WavePane, LabelsKeptPerUnit) {
  tree_->addWave(1, 101, 1024);
  show(0, 2);
  CGraph* g = pane_->GetPict()->GetActiveGraph();
  // The value comes before the argument: this label is at time 0.1 s with value 0.5, and the time
  // is what tells the two units' labels apart below.
  ASSERT_NE(pane_->AddLabel(g, 0.5, 0.1, 0), nullptr);
  pane_->ShowSignals(0, 1, options_->SortKey());
  draw();
  // The graph is asked for again after each ShowSignals, since a pointer taken earlier need not
  // belong to the picture's present graphs.
  g = pane_->GetPict()->GetActiveGraph();
  EXPECT_TRUE(!g->GetLabels() || g->GetLabels()->empty());
  ASSERT_NE(pane_->AddLabel(g, 0.25, 0.2, 0), nullptr);
  pane_->ShowSignals(0, 2, options_->SortKey());
  draw();
  g = pane_->GetPict()->GetActiveGraph();
  ASSERT_TRUE(g->GetLabels());
  ASSERT_EQ(g->GetLabels()->size(), 1u);
  EXPECT_DOUBLE_EQ(g->GetLabels()->front()->GetArgument(), 0.1);
  pane_->ShowSignals(0, 1, options_->SortKey());
  // No draw() this time: the labels of a unit must be back on the graph as soon as ShowSignals
  // returns.
  g = pane_->GetPict()->GetActiveGraph();
  ASSERT_TRUE(g->GetLabels());
  EXPECT_DOUBLE_EQ(g->GetLabels()->front()->GetArgument(), 0.2);
}

TEST_F(WavePane, UnitChangeInTheDialogGoesToTheControl) {
  tree_->addWave(1, 101, 1024);
  show(0, 2);
  int pages = -1;
  // Takes the place of the options dialog: it records the requested page, changes the unit and
  // returns 1. The pane must pass the new unit to the control and leave its own unit as it was.
  pane_->SetOptionsDialog([&](CSV_UIOptions& o, int page, QWidget*) {
    pages = page;
    o.setUnitIndex(1);
    return 1;
  });
  pane_->ExecuteCommand(32797, &menus_);
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(control_.unitChanges, std::vector<int>{1});
  EXPECT_EQ(pane_->PaneUnitIndex(), 2);  // the control rebuilds
}

TEST_F(WavePane, StatusBarInBothLanguages) {
  tree_->addWave(1, 101, 8192);
  show();
  ASSERT_TRUE(pane_->LayoutStatusBar());
  ASSERT_EQ(bar_->PartCount(), 4);
  CSV_DOSignal* s = array_.at(0);
  const DataRecord* r = nullptr;
  ASSERT_TRUE(s->GetData(1, 2, &r, GUID{}));
  // The interval ends at the record's end or at the manual limit, whichever comes first. The
  // expected text is composed from the same library call and the same formatter, so the test does
  // not fix a numeric RMS.
  const double t1 = std::min(s->GetDuration(), pane_->TimeScale().GetManualMax());
  qx::ComPtr<IFloatScalar> rms;
  ASSERT_EQ(svoMath().CalculateWaveRMS(r->data.get(), s->waveSettings(), 0.0f, static_cast<float>(t1), rms.put()),
            S_OK);
  std::string value;
  int w = 0, p = 3;
  qx::chart::FormatReadoutValue(value, w, p, rms->GetValue(), 1);
  std::string t0Text, t1Text;
  int w2 = 0, p2 = 2;
  // The calculation above is asked from 0, but the text shows the first drawn time: 33/2560 s is
  // 12.890625 ms, shown with two decimals.
  qx::chart::FormatReadoutValue(t0Text, w2, p2, (33.0 / 2560.0) * 1000.0, 1);
  // The precision is set back before the second call, so both times are formatted from the same
  // request of two decimals.
  p2 = 2;
  qx::chart::FormatReadoutValue(t1Text, w2, p2, t1 * 1000.0, 1);
  pane_->UpdateStatusBar();
  const QString interval = QString(" T:%1-%2 ms  ").arg(QString::fromStdString(t0Text), QString::fromStdString(t1Text));
  EXPECT_EQ(bar_->Text(0), " Wave 2-1000 Hz " + interval + "RMS" + QString::fromStdString(value) + " m/s2");
  EXPECT_TRUE(bar_->Text(1).startsWith(" T:"));
  EXPECT_TRUE(bar_->Text(2).startsWith(" t:"));

  options_->SetLanguage(1049);
  // Neither the language nor the parameter goes through the pane. The next UpdateStatusBar has to
  // read both from the options.
  options_->WaveAttr().Block().characteristic = 1;
  pane_->UpdateStatusBar();
  EXPECT_TRUE(bar_->Text(0).startsWith(" Волна 2-1000 Гц  T:")) << bar_->Text(0).toStdString();
  EXPECT_TRUE(bar_->Text(0).contains("Пк-Пк")) << bar_->Text(0).toStdString();
  EXPECT_TRUE(bar_->Text(0).endsWith(" м/с2")) << bar_->Text(0).toStdString();
}

// Another record drawn under a cursor that stays in its column: the readout gives that record's
// value there, not the one before it.
TEST_F(WavePane, CursorReadoutFollowsTheNextRecord) {
  tree_->addWave(1, 101, 8192, 1000.0f, 2.0f, 100.0);
  show();
  ASSERT_TRUE(pane_->LayoutStatusBar());
  pane_->Refresh();
  draw();  // laid out again at its size: the cursor's column is the one it keeps
  const QString first = bar_->Text(3);
  ASSERT_TRUE(first.startsWith(" Y:")) << first.toStdString();
  auto next = std::make_unique<HostTree>();
  // Differs from the first record in the last argument, so the value under an unmoved cursor must
  // differ too.
  next->addWave(2, 101, 8192, 1000.0f, 2.0f, 37.0);
  // As the control takes a rebuilt tree: no graph keeps a freed signal, the graphs are made anew.
  pane_->ClearBuilt();
  for (int i = 0; i < pane_->GetPict()->GetGraphCount(); ++i) pane_->GetPict()->GetGraph(i)->SetDataObject(nullptr);
  build(*next);
  pane_->ShowSignals(0, 2, options_->SortKey());
  pane_->UpdateStatusBar();
  draw();
  // Taken before the explicit update below. That update must not change it, which shows that
  // drawing alone has already refreshed the readout.
  const QString shown = bar_->Text(3);
  pane_->UpdateCursorReadout();
  EXPECT_NE(bar_->Text(3), first);
  EXPECT_EQ(shown, bar_->Text(3));
  // The second tree is a local and dies at the end of this body, before TearDown would release the
  // pane.
  pane_.reset();  // before the tree its signals come from
}

// Zooming a 12.8 s record around its cursor until the time axis turns to milliseconds: the cursor
// keeps its time (its place read in the new unit was 1 ms, the record's first column).
TEST_F(WavePane, CursorKeepsItsTimeWhenTheAxisTurnsToMilliseconds) {
  tree_->addWave(1, 101, 32768, 1000.0f, 2.0f, 100.0);
  show();
  int x = 0;
  // At most 820 columns cover about 12.8 s, so one column is more than 15 ms wide and the cursor
  // cannot stand exactly at 1.0 s. The time it really took is read back and used as the reference.
  ASSERT_TRUE(pane_->Cursor().ValueToX(1.0, &x));
  pane_->MoveCursor(qx::chart::CCursor::kMoveTo, x);
  const double t = pane_->Cursor().GetX();
  ASSERT_NEAR(t, 1.0, 0.01);
  // Each step at least halves the view, so after three steps at most about 1.6 s of the 12.8 s
  // remain, short enough for an axis in milliseconds.
  for (int zoom = 0; zoom < 3; ++zoom) {
    QTest::keyClick(pane_.get(), Qt::Key_Plus, Qt::KeypadModifier);
    draw();
    EXPECT_NEAR(pane_->Cursor().GetX(), t, 0.005) << zoom;
  }
  EXPECT_LT(pane_->TimeScale().GetViewMax() - pane_->TimeScale().GetViewMin(), 4.0);  // in milliseconds
}

// Part 1 is made anew at each zoom step in the bar's own text: a copy taken before keeps its
// text, and over the whole record part 1 is the end of part 0.
TEST_F(WavePane, VisibleWindowTextFollowsTheZoomSteps) {
  tree_->addWave(1, 101, 8192);
  show();
  ASSERT_TRUE(pane_->LayoutStatusBar());
  pane_->UpdateStatusBar();
  const QString whole = bar_->Text(1);
  ASSERT_TRUE(whole.startsWith(" T:")) << whole.toStdString();
  EXPECT_TRUE(bar_->Text(0).endsWith(whole)) << bar_->Text(0).toStdString();
  QTest::keyClick(pane_.get(), Qt::Key_Plus, Qt::KeypadModifier);
  draw();
  pane_->UpdateStatusBar();
  const QString zoomed = bar_->Text(1);
  // A separate copy of the characters. Should the bar rewrite its buffer in place, the QString
  // sharing it would change as well, and the comparison with this copy further down would show it.
  const std::u16string zoomedChars = zoomed.toStdU16String();
  EXPECT_NE(zoomed, whole);
  EXPECT_TRUE(zoomed.startsWith(" T:")) << zoomed.toStdString();
  // Part 0 describes the whole interval and so must not follow the zoom, while part 1 does.
  EXPECT_TRUE(bar_->Text(0).endsWith(whole));
  QTest::keyClick(pane_.get(), Qt::Key_Minus, Qt::KeypadModifier);
  draw();
  pane_->UpdateStatusBar();
  EXPECT_NE(bar_->Text(1), zoomed);
  EXPECT_TRUE(bar_->Text(1).startsWith(" T:")) << bar_->Text(1).toStdString();
  EXPECT_EQ(zoomed.toStdU16String(), zoomedChars);
  // A marked part takes the next text unmarked; another part is left alone.
  bar_->SetMarkedText(1, whole);
  bar_->SetTextInPlace(1, whole);
  EXPECT_FALSE(bar_->IsMarked(1));
  // The bar has four parts, so index 7 does not exist and the call must be ignored.
  bar_->SetTextInPlace(7, whole);
  EXPECT_EQ(bar_->Text(1), whole);
}

// A part longer than the room it is composed in (times of 35 and 37 digits, a value of 31) is
// whole.
TEST_F(WavePane, LongVisibleWindowTextIsWhole) {
  // An upper frequency of 1e-30 Hz makes the interval about 3.9e29 s. In milliseconds the first
  // drawn time is then about 1.3e34, with 35 digits, and the end about 3.2e36, with 37.
  qx::ComPtr<ISvo_Wave> w = tree_->addWave(1, 101, 8192, 1e-30f, 0.0f);
  qx::ComPtr<ISvo_Signal> s;
  ASSERT_EQ(w->QueryInterface(IID_ISvo_Signal, s.put_void()), S_OK);
  qx::ComPtr<IFloatArray> raw = rawOf(s.get());
  // Scaled in the signal's own array before show(), so the RMS computed later has 31 digits yet
  // still fits a float.
  for (ULONG i = 0; i < raw->GetCount(); ++i) raw->Ary()[i] *= 1e30f;
  show();
  ASSERT_TRUE(pane_->LayoutStatusBar());
  pane_->UpdateStatusBar();
  const QString part = bar_->Text(1);
  // The three numbers have 103 digits before their decimal points; with decimals, captions and
  // units the part passes 120 characters.
  EXPECT_GT(part.size(), 120) << part.toStdString();
  EXPECT_TRUE(part.contains(QStringLiteral("RMS "))) << part.toStdString();
  EXPECT_TRUE(part.startsWith(" T:")) << part.toStdString();
  EXPECT_TRUE(bar_->Text(0).endsWith(part)) << bar_->Text(0).toStdString() << " / " << part.toStdString();
}

TEST_F(WavePane, FailingParameterKeepsItsName) {
  tree_->addWave(1, 101, 8192);
  show();
  ASSERT_TRUE(pane_->LayoutStatusBar());
  // The record is 3.2 s long, so an interval from 5 to 6 s contains no samples. The bar then shows
  // the parameter's name without a value, not an old or made-up number.
  xRange().manualMin = 5.0;  // beyond the record: the call fails
  xRange().manualMax = 6.0;
  pane_->UpdateStatusBar();
  EXPECT_TRUE(bar_->Text(0).endsWith(" ms  RMS")) << bar_->Text(0).toStdString();
  options_->WaveAttr().Block().characteristic = 7;  // no such parameter: no name, no value
  pane_->UpdateStatusBar();
  EXPECT_TRUE(bar_->Text(0).endsWith(" ms  ")) << bar_->Text(0).toStdString();
}

TEST_F(WavePane, ArgumentTextsInMillisecondsAndSeconds) {
  tree_->addWave(1, 101, 1024);
  show();
  // Value 0.25 at 0.0015 s. The axis is in milliseconds for this 0.4 s record, so the argument
  // reads 1.500 while the value is not scaled.
  CLabel label(0.25, 0.0015, 0, options_.get());
  CWavePict* pict = pane_->GetWavePict();
  ASSERT_TRUE(dynamic_cast<qx::chart::CSecLineAxe*>(pict->GetAxeX())->UseMilliseconds());
  EXPECT_EQ(pict->GetArgumentText(&label), " 1.500");
  EXPECT_EQ(pict->GetValueText(&label), " 0.250");
  EXPECT_EQ(pict->GetArgumentText(nullptr), "");
}

// The time axis is captioned in the unit it is drawn in: a record of 12.8 s in seconds (its
// caption, made while the axis had no data, named milliseconds), one of 0.4 s in milliseconds.
TEST_F(WavePane, TimeCaptionInTheUnitDrawn) {
  for (LONG samples : {32768, 1024}) {
    tree_ = std::make_unique<HostTree>();
    tree_->addWave(1, 101, samples);
    show();
    const auto* axe = dynamic_cast<qx::chart::CSecLineAxe*>(pane_->GetWavePict()->GetAxeX());
    ASSERT_TRUE(axe);
    EXPECT_EQ(axe->UseMilliseconds(), samples == 1024) << samples;
    EXPECT_EQ(axe->GetTitle().toStdString(), qx::chart::chartText(1033, samples == 1024 ? 2065 : 2064).toStdString())
        << samples;
    // The pane is released before the array is cleared and the next pass replaces the tree, so it
    // does not outlive the signals it shows.
    pane_.reset();
    array_.Clear();
  }
}

TEST_F(WavePane, ExtremumsOverThreeGraphs) {
  for (LONG id : {1, 2, 3}) tree_->addWave(id, 101, 2048);
  show();
  qx::chart::ExtremumOptions& e = *options_->GetExtremumOptions();
  e.count = 7;
  e.activeGraphOnly = 0;
  e.maximums = 1;
  CWavePict* pict = pane_->GetWavePict();
  // The third graph is made active so that it takes the remainder: 7 labels over 3 graphs become
  // 2, 2 and 3.
  pict->SetActiveGraph(nullptr, pict->GetGraph(2));
  ASSERT_NE(pane_->AddLabel(pict->GetGraph(0), 0.5, 0.1, 0), nullptr);  // a hand label stays
  // Arranged before the call because ShowExtremums opens a modal dialog and returns only once that
  // is closed.
  whenModal([](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
  pane_->ShowExtremums();
  auto automatic = [&](int i) {
    int n = 0;
    // Kind 1 marks an automatic label, while the hand label was added with kind 0. The list may be
    // null on a graph without labels.
    if (const auto* l = pict->GetGraph(i)->GetLabels())
      for (const CLabel* x : *l) n += x->GetKind() == 1;
    return n;
  };
  EXPECT_EQ(automatic(0), 2);
  EXPECT_EQ(automatic(1), 2);
  EXPECT_EQ(automatic(2), 3);
  // Two automatic labels and the one set by hand.
  EXPECT_EQ(pict->GetGraph(0)->GetLabels()->size(), 3u);
}

TEST_F(WavePane, AboutShowsTheCompiledVersion) {
  tree_->addWave(1, 101, 1024);
  show();
  QString version, headline;
  // The properties are read while the dialog is open; it is then rejected so that ShowAbout can
  // return.
  whenModal([&](QWidget* w) {
    version = w->property("version").toString();
    headline = w->property("headline").toString();
    static_cast<QDialog*>(w)->reject();
  });
  pane_->ShowAbout();
  EXPECT_EQ(headline, "Signal view");
  EXPECT_EQ(version, "Version 0.1.0.0");
}

TEST_F(WavePane, PaneWindowScrollBars) {
  tree_->addWave(1, 101, 1024);
  build(*tree_);
  pane_ = std::make_unique<CWaveView>();
  // Create refuses to work without a status bar, and the same pane can still be created
  // afterwards.
  EXPECT_FALSE(pane_->Create(&parent_, nullptr, options_.get(), &menus_, &array_));
  ASSERT_TRUE(pane_->Create(&parent_, bar_, options_.get(), &menus_, &array_));
  for (int bar : {0, 1}) {
    QScrollBar* b = pane_->GetScrollBar(bar);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->pageStep(), 65534);
    // The range ends at 65535 with a page of 65534, which leaves a maximum position of 2. Bar 0
    // starts at 0, bar 1 at its far end.
    EXPECT_EQ(b->maximum() + b->pageStep() - 1, 65535);
    EXPECT_EQ(b->value(), bar == 0 ? 0 : 2);
  }
  EXPECT_EQ(pane_->LabelFont().family(), "Arial");
  EXPECT_EQ(pane_->LabelFont().pixelSize(), 14);
}

// ---- The splitter ----

class SplitPane : public SignalUi {
 protected:
  void SetUp() override {
    SignalUi::SetUp();
    // With the bar of 4 pixels the two minimums need 300 + 4 + 40 = 344 pixels. The tests below
    // choose heights on either side of this sum.
    options_->SetGraphMinHeight(300);
    options_->SetListMinHeight(40);
    ASSERT_TRUE(split_.Create(&parent_, QRect(0, 0, 400, 500), options_.get()));
    split_.SetPanes(&top_, &bottom_);
    // A hidden Qt widget gets its resize event only when it is shown, so the parent must be
    // visible for each resize() in the tests to lay out the panes at once.
    parent_.show();
  }
  // Declared first and so destroyed last. The splitter is a member and also a child of parent_; it
  // must be gone before its parent, which would otherwise delete it as a child.
  QWidget parent_;
  CSVSplitPane split_;
  QWidget top_, bottom_;
};

TEST_F(SplitPane, PositionLimits) {
  EXPECT_EQ(split_.GetMinPaneSize(), 40);
  EXPECT_FALSE(split_.IsFullDrag());
  struct Case {
    int height, asked, position;
  };
  // Above the sum of the minimums the position stays between them; below it nothing moves.
  for (const Case& c : {Case{500, 100, 300}, Case{500, 480, 500 - 4 - 40}, Case{500, 400, 400},
                        Case{320, 200, 400}}) {
    // The cases build on each other. 100 is raised to 300, 480 is cut to 456, and 400 is taken as
    // it is. At height 320, less than 344, the request for 200 is ignored and the 400 of the case
    // before remains, so that case must come last.
    split_.resize(400, c.height);
    split_.SetSplitterPosLimited(c.asked, true);
    EXPECT_EQ(split_.GetSplitterPos(), c.position) << c.height << " " << c.asked;
  }
}

TEST_F(SplitPane, ListKeepsItsHeightAndDoubleClickDoesNothing) {
  split_.SetSignalListHeight(100);
  // The second call with the same height must change nothing.
  split_.SetSignalListHeight(100);
  EXPECT_EQ(split_.GetSplitterPos(), 500 - 4 - 100);
  EXPECT_EQ(bottom_.height(), 100);
  split_.resize(400, 700);
  EXPECT_EQ(bottom_.height(), 100);
  EXPECT_EQ(split_.GetSplitterPos(), 700 - 4 - 100);
  const int pos = split_.GetSplitterPos();
  QTest::mouseDClick(&split_, Qt::LeftButton, {}, QPoint(50, pos + 1));
  EXPECT_EQ(split_.GetSplitterPos(), pos);
  // Dragging shows a ghost bar; the panes follow on release.
  QTest::mousePress(&split_, Qt::LeftButton, {}, QPoint(50, pos + 1));
  // Built by hand so that the event carries the held left button, which tells a drag from a plain
  // move.
  QMouseEvent move(QEvent::MouseMove, QPointF(50, pos - 49), QPointF(50, pos - 49), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&split_, &move);
  // The press was one pixel inside the bar and the pointer went up by 50, so the ghost keeps that
  // one-pixel offset and stands at pos - 50.
  EXPECT_EQ(split_.GhostBar(), pos - 50);
  EXPECT_EQ(split_.GetSplitterPos(), pos);
  QTest::mouseRelease(&split_, Qt::LeftButton, {}, QPoint(50, pos - 49));
  EXPECT_EQ(split_.GetSplitterPos(), pos - 50);
  EXPECT_EQ(split_.GhostBar(), -1);
}

// A splitter too low for both minimums from its start (the waterfall's container under a short
// graph panel) still lays out both panes, one below the other; grown past them, it takes its place.
TEST_F(SplitPane, TooLowFromTheStartStillLaysBothPanesOut) {
  CSVSplitPane low;
  QWidget top, bottom;
  // 310 is below the 344 that both minimums need, so no valid position exists from the start.
  ASSERT_TRUE(low.Create(&parent_, QRect(0, 0, 400, 310), options_.get()));
  low.SetPanes(&top, &bottom);
  low.SetSignalListHeight(120);
  // Going to one pane and back makes the splitter lay out both panes again while it still has no
  // position.
  low.SetSinglePaneMode(CSVSplitPane::kTop);
  low.SetSinglePaneMode(CSVSplitPane::kBoth);
  // -1 means that no position has been taken. The panes are laid out from the list height alone:
  // 186 pixels above, the bar, then 120 below.
  EXPECT_EQ(low.GetSplitterPos(), -1);
  EXPECT_EQ(top.geometry(), QRect(0, 0, 400, 310 - 4 - 120));
  EXPECT_EQ(bottom.geometry(), QRect(0, 310 - 120, 400, 120));
  // Of 200 pixels 196 remain beside the bar, and half of that, 98, is less than the 120 asked for.
  low.resize(400, 200);  // half the room at most for the bottom
  EXPECT_EQ(bottom.geometry(), QRect(0, 200 - 98, 400, 98));
  // QRect::bottom() is the last row inside the rectangle, hence the 1 added before the bar's
  // width.
  EXPECT_EQ(top.geometry().bottom() + 1 + CSVSplitPane::kBarWidth, bottom.y());
  low.resize(400, 600);
  // The first position taken is the top pane's minimum of 300, not the 476 that a list of 120
  // pixels would give.
  EXPECT_EQ(low.GetSplitterPos(), 300);
  EXPECT_EQ(top.height(), 300);
  EXPECT_EQ(bottom.y(), 304);
}

// ---- The waterfall picture ----

class Waterfall : public SignalUi {
 protected:
  // A spectrum of a machine (prefix M, its code) with a date and a run speed of source 100.
  void addSpectrum(HostTree& tree, LONG dataId, ULONG machineCode, double day, float hz) {
    // The code and prefix belong to the tree's machine, not to the spectrum, so all spectra of one
    // tree share the values set last. A second machine needs a second HostTree.
    tree.machine->put_MachineCode(machineCode);
    qx::Bstr prefix(u"M");
    tree.machine->put_MachinePrefix(prefix.get());
    auto s = tree.addSpectrum(dataId);
    setDate(s.get(), day);
    HostTree::addRunSpeed(s.get(), 100, hz);
  }
  void fill(CSpectrum3DPict& pict) {
    for (CSV_DOSignal* s : array_.objects()) {
      auto* g = new CGraph(nullptr, nullptr, options_.get());
      g->SetDataObject(s);
      pict.AddGraph(g);
    }
    // Called once all graphs are in, before the tests ask for captions or order.
    pict.ResetLayout();
  }
  std::vector<LONG> order(CSpectrum3DPict& pict) {
    std::vector<LONG> ids;
    for (int i = 0; i < pict.GetGraphCount(); ++i)
      ids.push_back(static_cast<CSV_DOSignal*>(pict.GetGraph(i)->GetDataObject())->dataId());
    return ids;
  }
};

TEST_F(Waterfall, CaptionsOfOnePointAtTwoTimes) {
  HostTree tree;
  addSpectrum(tree, 1, 3, 46001.25, 25.0f);
  addSpectrum(tree, 2, 3, 46002.5, 20.0f);
  build(tree);
  // Must be the source that addSpectrum gives the run speeds; a different one would find no speed
  // for these signals.
  array_.SetActiveRunSpeed(100);
  CSpectrum3DPict pict(options_.get(), nullptr);
  fill(pict);
  // Both spectra come from the same point, so every part of the caption is shared and nothing is
  // left to tell them apart.
  EXPECT_EQ(pict.GetGraphCaption(pict.GetGraph(0)), "");
  EXPECT_EQ(pict.GetGraphCaption(pict.GetGraph(1)), "");
  // The subcaption follows the sort key: the run speed when sorting by it, otherwise the date and
  // time. Day 46001.25 is 10.12.25 at 06:00, the fraction being a quarter of a day.
  options_->SortKey().byRunSpeed = true;
  EXPECT_EQ(pict.GetGraphSubCaption(pict.GetGraph(0)), "25.00 Hz");
  options_->SortKey().byRunSpeed = false;
  EXPECT_EQ(pict.GetGraphSubCaption(pict.GetGraph(0)), "10.12.25 06:00:00");
  EXPECT_EQ(pict.GetGraphSubCaption(pict.GetGraph(1)), "11.12.25 12:00:00");
  EXPECT_EQ(pict.GetGraphCaption(nullptr), "");
}

TEST_F(Waterfall, CaptionsOfTwoMachinesAndSortOrders) {
  HostTree tree;
  addSpectrum(tree, 1, 3, 46001.0, 25.0f);
  // Adds its machine to the first tree's collection, so building the first tree yields all three
  // spectra.
  HostTree second(tree.machines.get());
  addSpectrum(second, 2, 4, 46002.0, 15.0f);
  addSpectrum(second, 3, 4, 46003.0, 20.0f);
  build(tree);
  array_.SetActiveRunSpeed(100);
  CSpectrum3DPict pict(options_.get(), nullptr);
  fill(pict);
  // Only the fourth part differs between the graphs, the machine, so the captions reduce to the
  // prefix and code.
  EXPECT_EQ(pict.SharedParts(), (std::array<bool, 5>{true, true, true, false, true}));
  EXPECT_EQ(pict.GetGraphCaption(pict.GetGraph(0)), "M3");
  EXPECT_EQ(pict.GetGraphCaption(pict.GetGraph(1)), "M4");
  SV_SortKey key;
  key.byRunSpeed = false;
  key.dateAscending = true;
  pict.SortBySignals(key);  // by date: the waterfall is in the reverse order
  EXPECT_EQ(order(pict), (std::vector<LONG>{3, 2, 1}));
  key.byRunSpeed = true;
  key.runSpeedAscending = true;
  key.runSpeedId = 100;
  // By run speed the order is not reversed: 15, 20 and 25 Hz ascending are the signals 2, 3 and 1.
  pict.SortBySignals(key);
  EXPECT_EQ(order(pict), (std::vector<LONG>{2, 3, 1}));
  EXPECT_EQ(pict.GetState(), qx::chart::kStateReset);
}

TEST_F(Waterfall, LabelOnABackgroundSpectrumStaysAtItsOrder) {
  HostTree tree;
  addSpectrum(tree, 1, 3, 46001.0, 25.0f);
  addSpectrum(tree, 2, 3, 46002.0, 20.0f);
  build(tree);
  array_.SetActiveRunSpeed(100);
  // The scales are declared before the axes and the axes before the picture, since each is passed
  // by address to the next and has to outlive it.
  qx::chart::CAxeScale sx, sy;
  using Set = qx::chart::CAxeXYSet<qx::chart::CParLineAxeXWithScaleMult, qx::chart::CParLineAxeY,
                                   qx::chart::CParLineAxeXWithScaleMult, qx::chart::CParLineAxeY>;
  Set axes(options_.get(), &sx, &sy, false, false);
  CSpectrum3DPict pict(options_.get(), &axes);
  fill(pict);
  options_->setSignalType(1);
  // With both hz and rpm off, frequencies are shown in orders, that is divided by the run speed.
  options_->SpectrumAttr().Block().hz = 0;
  options_->SpectrumAttr().Block().rpm = 0;
  auto* mult = dynamic_cast<qx::chart::CScaleMult*>(pict.GetAxeX());
  mult->EnableMultiplier(1);
  ASSERT_TRUE(pict.AcceptGraph(pict.GetGraph(0)));  // the active graph's 25 Hz in place
  CLabel* label = pict.GetGraph(1)->AddLabel(1.0, 40.0, 0);
  pict.AppendLabel(label, pict.GetGraph(1));
  // The label's own graph counts, not the active one: 40 / 20 is 2.000, while the active graph's
  // 25 Hz would give 1.600. The axis multiplier must still be 25 afterwards, or the active graph
  // would be drawn on a wrong scale.
  EXPECT_EQ(pict.GetArgumentText(label), " 2.000");  // 40 Hz at 20 Hz
  EXPECT_DOUBLE_EQ(mult->GetMultiplier(), 25.0);
  options_->SpectrumAttr().Block().hz = 1;
  mult->EnableMultiplier(0);
  EXPECT_EQ(pict.GetArgumentText(label), " 40.00");
}

TEST_F(Waterfall, OrdersRefuseSpectraWithoutRunSpeed) {
  HostTree tree;
  addSpectrum(tree, 1, 3, 46001.0, 25.0f);
  // Added directly to the tree, so this spectrum gets no run speed.
  tree.addSpectrum(2);
  build(tree);
  array_.SetActiveRunSpeed(100);
  qx::chart::CAxeScale sx, sy;
  using Set = qx::chart::CAxeXYSet<qx::chart::CParLineAxeXWithScaleMult, qx::chart::CParLineAxeY,
                                   qx::chart::CParLineAxeXWithScaleMult, qx::chart::CParLineAxeY>;
  Set axes(options_.get(), &sx, &sy, false, false);
  CSpectrum3DPict pict(options_.get(), &axes);
  fill(pict);
  options_->setSignalType(1);
  options_->SpectrumAttr().Block().hz = 0;
  options_->SpectrumAttr().Block().rpm = 0;
  EXPECT_TRUE(pict.AcceptGraph(pict.GetGraph(0)));
  EXPECT_DOUBLE_EQ(dynamic_cast<qx::chart::CScaleMult*>(pict.GetAxeX())->GetMultiplier(), 25.0);
  // Without a run speed there is nothing to divide the frequencies by, so the spectrum is refused
  // in orders; shown in Hz it needs none and is accepted.
  EXPECT_FALSE(pict.AcceptGraph(pict.GetGraph(1)));
  options_->SpectrumAttr().Block().hz = 1;
  EXPECT_TRUE(pict.AcceptGraph(pict.GetGraph(1)));
}

}  // namespace
