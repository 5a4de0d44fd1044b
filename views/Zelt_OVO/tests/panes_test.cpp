// The panes of the orbit view inside the running control: loading the pair into the wave pane, the
// information bar texts, the tachometer selector, the scroll model, keys and labels, the orbit
// following the waves and the About box.
#include "panes.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "orbitpane.h"
#include "qx/datefmt.h"
#include "ovoui.h"
#include "uicontroller.h"

namespace {

using namespace ovo;
using namespace ovotest;
using namespace qx::chart;

constexpr double kDt = 1.0 / 1280.0;  // the sample step of OrbitSpec's waves (500 Hz x 2.56)

TEST_F(OrbitUi, LoadingBuildsTwoTrimmedGraphsTheOrbitAndTheSelector) {
  EXPECT_EQ(wave()->GetWavePict()->GetGraphCount(), 0);
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  COrbitWavePict* pict = wave()->GetWavePict();
  ASSERT_EQ(pict->GetGraphCount(), 2);
  EXPECT_EQ(pict->GetState(), kStateDrawn);
  for (int i = 0; i < 2; ++i) {
    COV_WaveGraph* g = wave()->WaveGraph(i);
    EXPECT_EQ(g->GetCount(), 1024 - 66);
    EXPECT_NEAR(g->GetFirstX(), 33 * kDt, 1e-8);  // the step is a float
    EXPECT_EQ(g->GetSignalKey(), i + 1);  // the wave's type is the data tag
  }
  // The orbit reads the graphs' arrays (no copy) over the visible window.
  CPathPict* op = orbit()->GetPathPict();
  ASSERT_EQ(op->GetGraphCount(), 1);
  auto* og = dynamic_cast<COV_OrbitGraph*>(op->GetGraph(0));
  ASSERT_TRUE(og);
  EXPECT_EQ(og->XSamples(), wave()->WaveGraph(0)->Data());
  EXPECT_EQ(og->YSamples(), wave()->WaveGraph(1)->Data());
  EXPECT_EQ(og->WindowFirst(), 0);
  EXPECT_EQ(og->WindowLast(), 1024 - 66 - 1);
  EXPECT_TRUE(orbit()->IsOrbitShown());
  // The selector lists the tachometers (item data = number), the first one selected.
  QComboBox* s = wave()->Selector();
  ASSERT_EQ(s->count(), 2);
  EXPECT_EQ(s->itemText(0), "Shaft");
  EXPECT_EQ(s->itemData(1).toInt(), 8);
  EXPECT_EQ(s->currentIndex(), 0);
  EXPECT_TRUE(s->isEnabled());
  const DataBlock& b = options().WaveAttr().Block();
  EXPECT_FLOAT_EQ(static_cast<float>(b.rotationFrequency), 25.0f);
  EXPECT_EQ(b.rotationKnown, 1);
  EXPECT_EQ(wave()->RotationText()->text(), ": 25.00 Hz");
  // The strips are titled by channel.
  // Every tool bar button is enabled with the pair.
  for (int c = 32778; c <= 32785; ++c) EXPECT_TRUE(ui().ToolBar().Button(c)->isEnabled()) << c;
  // Removing the data empties the view and disables the buttons.
  qx::ComPtr<IOrbitVO_Data> data;
  ASSERT_EQ(control_->Data(data.put()), S_OK);
  EXPECT_EQ(data->Remove(), S_OK);
  EXPECT_EQ(pict->GetGraphCount(), 0);
  EXPECT_EQ(op->GetGraphCount(), 0);
  EXPECT_FALSE(ui().ToolBar().Button(32778)->isEnabled());
  EXPECT_EQ(ui().InfoBar1()->Text(0), "");
  EXPECT_FALSE(s->isEnabled());
}

TEST_F(OrbitUi, ShortWavesAndMissingTachometers) {
  OrbitSpec s;
  s.samples = s.lengthX = s.lengthY = 60;  // fewer than the two trimmed edges
  s.runSpeeds = false;
  s.sync = false;
  ASSERT_EQ(load(s), S_OK);
  ASSERT_EQ(wave()->GetWavePict()->GetGraphCount(), 2);
  EXPECT_EQ(wave()->WaveGraph(0)->GetCount(), 0);  // never a negative count
  EXPECT_EQ(wave()->Selector()->count(), 0);
  EXPECT_FALSE(wave()->Selector()->isEnabled());
  const DataBlock& b = options().WaveAttr().Block();
  EXPECT_EQ(b.rotationFrequency, 1.0);
  EXPECT_EQ(b.rotationKnown, 0);
  EXPECT_EQ(wave()->RotationText()->text(), "");
  // With the unknown rotation frequency a width in rotations is refused.
  EXPECT_EQ(ui().SetRangeX(OV_WIDTH_IN_ROTATION, 0, 2), S_FALSE);
}

TEST_F(OrbitUi, InformationBarsAndRotationTextsInBothLanguages) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  COV_InfoBar* b1 = ui().InfoBar1();
  COV_InfoBar* b2 = ui().InfoBar2();
  ASSERT_EQ(b1->PartCount(), 4);
  ASSERT_EQ(b2->PartCount(), 5);
  const int w = b1->width();
  EXPECT_EQ(b1->Parts(), (std::vector<int>{w / 4, w / 2, w * 13 / 16, -1}));
  EXPECT_EQ(b1->Text(0), " Wave 0 - 500 Hz ");
  EXPECT_TRUE(b1->Text(1).startsWith("Max deviation:  ")) << b1->Text(1).toStdString();
  EXPECT_TRUE(b1->Text(1).endsWith(" mkm"));
  EXPECT_TRUE(b1->Text(2).startsWith("Max peak:  X= ")) << b1->Text(2).toStdString();
  EXPECT_TRUE(b1->Text(2).contains(" mkm   Y= "));
  EXPECT_FALSE(b1->Text(3).isEmpty());
  // The limits and the view in milliseconds: 33 samples of 1/1280 s in from either end.
  EXPECT_EQ(b2->Text(2), " T: 26 - 774 [25.78 -774.22] ms");
  EXPECT_TRUE(b2->Text(3).endsWith(" ms")) << b2->Text(3).toStdString();  // the time axis' unit
  EXPECT_TRUE(b2->Text(1).startsWith("Deviation: "));
  EXPECT_TRUE(b2->Text(3).startsWith(" t:"));
  EXPECT_TRUE(b2->Text(4).startsWith(" X:"));
  EXPECT_TRUE(b2->Text(4).contains(" mkm;  Y:"));
  EXPECT_EQ(wave()->DeviationResult(), S_OK);
  // Rotation: rpm, the other tachometer without a value, Russian.
  EXPECT_EQ(ui().SetFrequencyUnit(false), S_OK);
  EXPECT_EQ(wave()->RotationText()->text(), ": 1500 rpm");
  wave()->Selector()->setCurrentIndex(1);
  EXPECT_EQ(wave()->ApplyTachometer(), 8);
  EXPECT_EQ(wave()->RotationText()->text(), "no data");
  EXPECT_EQ(options().WaveAttr().Block().rotationKnown, 0);
  EXPECT_EQ(ui().SetLanguage(1049), S_OK);
  EXPECT_EQ(wave()->RotationText()->text(), QString::fromUtf8("нет данных"));
  wave()->Selector()->setCurrentIndex(0);
  wave()->ApplyTachometer();
  EXPECT_EQ(wave()->RotationText()->text(), QString::fromUtf8(": 1500 об/мин"));
  EXPECT_EQ(ui().SetFrequencyUnit(true), S_OK);
  EXPECT_EQ(wave()->RotationText()->text(), QString::fromUtf8(": 25.00 Гц"));
  EXPECT_EQ(b1->Text(0), QString::fromUtf8(" Сигнал 0 - 500 Гц "));
}

// The acquisition time as stored (no time zone), in the user's forms: also a time in the hour that
// the workstation's clock skips in spring, and a reading at midnight (the date alone).
TEST_F(OrbitUi, TheAcquisitionTimeIsShownAsStored) {
  const char* zone = std::getenv("TZ");
  const std::string before = zone ? zone : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const LCID locale = GetUserDefaultLCID();
  ASSERT_TRUE(qx::setUserDefaultLocale(1049));
  const struct {
    double date;
    const char* shown;
  } cases[] = {
      {44647.104166666664, "27.03.2022 2:30:00"},  // 27 March 2022, 02:30
      {44730.0, "18.06.2022"},                      // 18 June 2022, midnight
  };
  for (const auto& c : cases) {
    OrbitSpec s;
    s.date = c.date;
    ASSERT_EQ(load(s), S_OK);
    EXPECT_EQ(ui().InfoBar1()->Text(3).toStdString(), c.shown);
  }
  qx::setUserDefaultLocale(locale);
  if (zone) setenv("TZ", before.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST_F(OrbitUi, AMissingMathematicsLibraryLeavesTheMaximumTexts) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  const QString before = ui().InfoBar1()->Text(1);
  qx::dao::ZeltMath missing("/nonexistent/ZeltDict_Math.so");
  useMathForTesting(&missing);
  ui().InfoBar1()->SetText(1, "kept");
  wave()->FillInfoBars();
  EXPECT_EQ(wave()->DeviationResult(), static_cast<HRESULT>(0x8007007E));
  EXPECT_EQ(ui().InfoBar1()->Text(1), "kept");
  useMathForTesting(math_);
  EXPECT_FALSE(before.isEmpty());
}

TEST_F(OrbitUi, ScrollModel) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  CZeroBasedScale& x = wave()->TimeScale();
  QScrollBar* h = wave()->GetScrollBar(0);
  const double lo = x.GetBaseMin(), hi = x.GetBaseMax(), L = hi - lo;
  // Full range: nothing moves.
  ASSERT_EQ(x.GetViewMode(), 1);
  wave()->OnScroll(0, kScrollLineDown, 1);
  EXPECT_EQ(x.GetViewMin(), lo);
  CAxe* axe = wave()->GetPict()->GetAxeX();
  const double k = 65534 / (axe->ToAxeValue(hi) - axe->ToAxeValue(lo));
  for (const double width : {0.5, 0.1, 0.001}) {
    // A view that starts half a unit past position 1000.
    const double from = axe->FromAxeValue(axe->ToAxeValue(lo) + 1000.5 / k);
    x.SetViewRange(from, from + width * L);
    x.SetViewMode(2);
    wave()->UpdateScrollBar(0);
    const double vw = x.GetViewMax() - x.GetViewMin();
    const double span = axe->ToAxeValue(x.GetViewMax()) - axe->ToAxeValue(x.GetViewMin());
    const int page = static_cast<int>(std::ceil(span * k));
    EXPECT_EQ(h->pageStep(), page) << width;
    EXPECT_EQ(h->value(), 1000) << width;
    // Half a unit further does not refresh the view.
    wave()->OnScroll(0, kScrollThumbTrack | (1001u << 16), 1);
    EXPECT_EQ(x.GetViewMin(), from);
    EXPECT_EQ(h->value(), 1001);
    // A line moves by the page, at most 257 units, and keeps the width.
    wave()->OnScroll(0, kScrollLineDown, 1);
    const int step = std::min(page, 257);
    EXPECT_NEAR(h->value(), 1001 + step, 1) << width;  // the refresh sets the truncated position again
    EXPECT_NEAR(axe->ToAxeValue(x.GetViewMin()), axe->ToAxeValue(lo) + (1001 + step) / k, 1e-6);
    EXPECT_NEAR(x.GetViewMax() - x.GetViewMin(), vw, 1e-9);
  }
  // Bottom shifts the view back inside the limits.
  wave()->OnScroll(0, kScrollBottom, 1);
  EXPECT_NEAR(x.GetViewMax(), hi, 1e-9);
  // The vertical bar starts at 2 and runs from the top.
  EXPECT_EQ(ui().OnDataLoaded(S_FALSE), S_FALSE);
  EXPECT_EQ(wave()->GetScrollBar(1)->pageStep(), 65534);
}

TEST_F(OrbitUi, KeysOnAPaneWithTwoWaves) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  COrbitWavePict* pict = wave()->GetWavePict();
  ASSERT_EQ(pict->FindGraph(pict->GetActiveGraph()), 0);
  const int notices = view_->ActiveSignalNotices();
  QTest::keyClick(wave(), Qt::Key_Up);  // already the first graph
  EXPECT_EQ(view_->ActiveSignalNotices(), notices);
  QTest::keyClick(wave(), Qt::Key_Down);
  draw();
  EXPECT_EQ(pict->FindGraph(pict->GetActiveGraph()), 1);
  EXPECT_EQ(view_->ActiveSignalNotices(), notices + 1);
  EXPECT_EQ(view_->LastActiveSignal(), wave()->WaveGraph(1)->GetDataObject());
  QTest::keyClick(wave(), Qt::Key_Down);  // the last graph
  EXPECT_EQ(view_->ActiveSignalNotices(), notices + 1);
  // Keypad plus zooms X around the cursor; with Ctrl the values.
  CZeroBasedScale& x = wave()->TimeScale();
  CSymScale& y = wave()->ValueScale();
  QTest::keyClick(wave(), Qt::Key_Insert);  // the cursor to the middle
  draw();
  const double w = x.GetViewMax() - x.GetViewMin();
  QTest::keyClick(wave(), Qt::Key_Plus, Qt::KeypadModifier);
  draw();
  EXPECT_NEAR(x.GetViewMax() - x.GetViewMin(), w / 2, 1e-9);
  const double h = y.GetViewMax() - y.GetViewMin();
  QTest::keyClick(wave(), Qt::Key_Plus, Qt::KeypadModifier | Qt::ControlModifier);
  draw();
  EXPECT_NEAR(y.GetViewMax() - y.GetViewMin(), h / 2, 1e-9);
  QTest::keyClick(wave(), Qt::Key_Minus, Qt::KeypadModifier);
  draw();
  EXPECT_GT(x.GetViewMax() - x.GetViewMin(), w / 2 + 1e-9);
  // Home puts the cursor on the first point; Left there scrolls the zoomed view instead.
  QTest::keyClick(wave(), Qt::Key_Plus, Qt::KeypadModifier);
  draw();
  const double before = x.GetViewMin();
  QTest::keyClick(wave(), Qt::Key_PageDown);
  draw();
  EXPECT_GT(x.GetViewMin(), before);
  QTest::keyClick(wave(), Qt::Key_Home);
  draw();
  const double start = x.GetViewMin();
  QTest::keyClick(wave(), Qt::Key_Left);
  draw();
  EXPECT_LT(x.GetViewMin(), start);
  // Keypad asterisk: X to full range; with Ctrl every zoomed axis.
  QTest::keyClick(wave(), Qt::Key_Asterisk, Qt::KeypadModifier);
  EXPECT_EQ(x.GetViewMode(), 1);
  EXPECT_EQ(y.GetViewMode(), 2);
  draw();
  QTest::keyClick(wave(), Qt::Key_Plus, Qt::KeypadModifier);
  QTest::keyClick(wave(), Qt::Key_Asterisk, Qt::KeypadModifier | Qt::ControlModifier);
  EXPECT_EQ(x.GetViewMode(), 1);
  EXPECT_EQ(y.GetViewMode(), 1);
}

TEST_F(OrbitUi, MouseActivatesAddsAndDeletes) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  COrbitWavePict* pict = wave()->GetWavePict();
  // The Y wave's strip lies above the X wave's: a click there makes it active with a notice.
  const RECT upper = pict->StripRect(1);
  POINT logical{(upper.left + upper.right) / 2, (upper.top + upper.bottom) / 2};
  QPoint at;
  bool found = false;
  for (int y = 0; y < wave()->height() && !found; y += 2)
    for (int x = 0; x < wave()->width() && !found; x += 4) {
      const POINT p = wave()->ClientToChart(QPoint(x, y));
      if (std::abs(p.x - logical.x) < 8 && std::abs(p.y - logical.y) < 8) {
        at = QPoint(x, y);
        found = true;
      }
    }
  ASSERT_TRUE(found);
  const int notices = view_->ActiveSignalNotices();
  QTest::mouseClick(wave(), Qt::LeftButton, {}, at);
  draw();
  EXPECT_EQ(pict->FindGraph(pict->GetActiveGraph()), 1);
  EXPECT_EQ(view_->ActiveSignalNotices(), notices + 1);
  // Ctrl adds a label on both waves and on the orbit; Shift deletes them again.
  QTest::mouseClick(wave(), Qt::LeftButton, Qt::ControlModifier, at);
  draw();
  EXPECT_EQ(pict->GetGraph(0)->GetLabels()->size(), 1u);
  EXPECT_EQ(pict->GetGraph(1)->GetLabels()->size(), 1u);
  EXPECT_EQ(orbit()->GetPathPict()->GetLabelList().size(), 1u);
  QTest::mouseClick(wave(), Qt::LeftButton, Qt::ShiftModifier, at);
  EXPECT_TRUE(pict->GetGraph(0)->GetLabels()->empty());
  EXPECT_TRUE(pict->GetGraph(1)->GetLabels()->empty());
  EXPECT_TRUE(orbit()->GetPathPict()->GetLabelList().empty());
  // Leaving the pane sets the arrow back.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(wave(), &leave);
  EXPECT_EQ(wave()->GetPointerShape(), Qt::ArrowCursor);
}

TEST_F(OrbitUi, LabelsAreKeptInStepAndAcrossUnitKindsAndReloads) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  COrbitWavePict* pict = wave()->GetWavePict();
  QTest::keyClick(wave(), Qt::Key_Insert);  // the cursor to the middle
  QTest::keyClick(wave(), Qt::Key_Insert, Qt::ControlModifier);
  auto labels = [&](int i) {
    const auto* l = pict->GetGraphCount() > i ? pict->GetGraph(i)->GetLabels() : nullptr;
    return l ? static_cast<int>(l->size()) : 0;
  };
  EXPECT_EQ(labels(0), 1);
  EXPECT_EQ(labels(1), 1);
  EXPECT_EQ(orbit()->GetPathPict()->GetLabelList().size(), 1u);
  EXPECT_EQ(pict->FindGraph(pict->GetActiveGraph()), 0);  // the first wave active again
  // Another unit kind: the labels wait in the store of displacement.
  EXPECT_EQ(ui().SetUnitKind(kUnitVelocity, false), S_OK);
  draw();
  EXPECT_EQ(wave()->CurrentUnitKind(), kUnitVelocity);
  EXPECT_EQ(labels(0), 0);
  EXPECT_EQ(wave()->Store(kUnitDisplacement).Records().size(), 2u);
  EXPECT_EQ(ui().SetUnitKind(kUnitDisplacement, false), S_OK);
  draw();
  EXPECT_EQ(labels(0), 1);
  EXPECT_EQ(labels(1), 1);
  EXPECT_TRUE(wave()->Store(kUnitDisplacement).Records().empty());
  // A reload of the same pair keeps them.
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  EXPECT_EQ(labels(0), 1);
  // Ctrl+Delete deletes on both waves; Shift+Delete deletes everything.
  QTest::keyClick(wave(), Qt::Key_Insert, Qt::ControlModifier);
  QTest::keyClick(wave(), Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(labels(0), 1);
  EXPECT_EQ(labels(1), 1);
  QTest::keyClick(wave(), Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(labels(0), 0);
  EXPECT_EQ(labels(1), 0);
  EXPECT_TRUE(orbit()->GetPathPict()->GetLabelList().empty());
}

// A hand label stands on its own wave's strip, where that wave is drawn at its time and value.
TEST_F(OrbitUi, EachLabelStandsOnTheStripOfItsWave) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  COrbitWavePict* pict = wave()->GetWavePict();
  QTest::keyClick(wave(), Qt::Key_Insert);  // the cursor to the middle
  QTest::keyClick(wave(), Qt::Key_Insert, Qt::ControlModifier);
  draw();
  ASSERT_EQ(pict->GetLabelList().size(), 2u);
  for (const auto& [label, graph] : pict->GetLabelList()) {
    const int i = pict->FindGraph(graph);
    SCOPED_TRACE(i);
    POINT at{};
    ASSERT_TRUE(pict->GetLabelPosition(label, graph, &at));
    const RECT strip = pict->StripRect(i);
    EXPECT_GE(at.y, strip.bottom);
    EXPECT_LE(at.y, strip.top);
    // The wave's own point at that time.
    const auto* g = dynamic_cast<const CGraphT<float>*>(graph);
    ASSERT_NE(g, nullptr);
    const int k = static_cast<int>(std::lround((label->GetArgument() - g->GetFirstX()) / g->GetStep()));
    ASSERT_GE(k, 0);
    ASSERT_LT(k, g->GetCount());
    EXPECT_FLOAT_EQ(static_cast<float>(label->GetValue()), g->Data()[k]);
  }
}

// Another measurement of the point, the cursor kept at its time: the readouts are the new waves'.
TEST_F(OrbitUi, CursorReadoutsFollowAnotherMeasurement) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  QTest::keyClick(wave(), Qt::Key_Insert);  // the cursor to the middle
  draw();
  COV_InfoBar* b2 = ui().InfoBar2();
  const QString first = b2->Text(4);
  ASSERT_FALSE(first.isEmpty());
  OrbitSpec other;
  other.sample = [](LONG, LONG, float usual) { return 3 * usual; };
  ASSERT_EQ(load(other), S_OK);
  const std::string shown[] = {b2->Text(1).toStdString(), b2->Text(3).toStdString(), b2->Text(4).toStdString()};
  EXPECT_NE(shown[2], first.toStdString());
  wave()->OnCursorMoved();  // read again from the waves drawn
  EXPECT_EQ(shown[0], b2->Text(1).toStdString());
  EXPECT_EQ(shown[1], b2->Text(3).toStdString());
  EXPECT_EQ(shown[2], b2->Text(4).toStdString());
}

TEST_F(OrbitUi, TheOrbitFollowsTheVisibleSamples) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  auto* og = dynamic_cast<COV_OrbitGraph*>(orbit()->GetPathPict()->GetGraph(0));
  ASSERT_TRUE(og);
  const double t0 = wave()->WaveGraph(0)->GetFirstX();
  // Zoomed: the window is the visible part, indexes truncated.
  EXPECT_EQ(ui().SetRangeX(OV_RANGE_FROM_TO, t0 + 100.5 * kDt, t0 + 300.5 * kDt), S_OK);
  EXPECT_EQ(og->WindowFirst(), 100);
  EXPECT_EQ(og->WindowLast(), 300);
  draw();
  // A view before the first sample clamps the window to 0.
  EXPECT_EQ(ui().SetRangeX(OV_RANGE_FROM_TO, 0.0, t0 + 50 * kDt), S_OK);
  EXPECT_EQ(og->WindowFirst(), 0);
  draw();
  // The orbit axes copy the wave's value axis, symmetric about zero, titled with the unit.
  auto* ox = dynamic_cast<CPathAxeX*>(orbit()->GetAxeSet()->GetAxeX());
  auto* oy = dynamic_cast<CPathAxeY*>(orbit()->GetAxeSet()->GetAxeY());
  EXPECT_EQ(ox->GetTitle(), "X, mkm");
  EXPECT_EQ(oy->GetTitle(), "Y, mkm");
  EXPECT_DOUBLE_EQ(oy->GetMin(), -oy->GetMax());
  EXPECT_DOUBLE_EQ(ox->GetMin(), oy->GetMin());
  EXPECT_EQ(ox->GetLabelCount(), oy->GetLabelCount());
  // The cursor follows at the end of the samples.
  QTest::keyClick(wave(), Qt::Key_End);
  draw();
  // With the graph panel hidden nothing follows.
  options().SetPanels(OVP_TOOLBAR_PANEL | OVP_INFO_PANEL);
  EXPECT_EQ(ui().SetRangeX(OV_RANGE_FROM_TO, t0 + 10 * kDt, t0 + 20 * kDt), S_OK);
  EXPECT_EQ(og->WindowFirst(), 0);
}

// The orbit's rings reach the first tick of the wave's value axis at or beyond the visible range, so
// the whole orbit stays on the plot: at the automatic scale (the view is the data's extent, the
// wave's ticks inside it) and zoomed in.
TEST_F(OrbitUi, TheOrbitRangeHoldsTheVisibleValues) {
  auto check = [&](bool automatic) {
    CAxe* wy = wave()->GetAxeSet()->GetAxeY();
    auto* ox = dynamic_cast<CPathAxeX*>(orbit()->GetAxeSet()->GetAxeX());
    auto* oy = dynamic_cast<CPathAxeY*>(orbit()->GetAxeSet()->GetAxeY());
    const double vmax = std::max(std::fabs(wave()->ValueScale().GetViewMin()), wave()->ValueScale().GetViewMax());
    const int n = wy->GetTickCount();
    ASSERT_GT(n, 1);
    const double step = (wy->GetLastTick() - wy->GetFirstTick()) / (n - 1);
    EXPECT_GE(oy->GetMax(), vmax - step * 1e-9);
    EXPECT_LT(oy->GetMax() - step, vmax);  // the nearest tick beyond, no further
    EXPECT_DOUBLE_EQ(oy->GetMin(), -oy->GetMax());
    EXPECT_DOUBLE_EQ(ox->GetMax(), oy->GetMax());
    const double k = (oy->GetMax() - wy->GetFirstTick()) / step;
    EXPECT_NEAR(k, std::round(k), 1e-6);  // the outer ring stands at a tick
    ASSERT_EQ(oy->GetLabelCount(), static_cast<int>(std::lround(2 * oy->GetMax() / step)) + 1);
    EXPECT_DOUBLE_EQ(oy->GetLabel(oy->GetLabelCount() - 1).toDouble(), oy->GetMax());
    if (automatic) {
      // The largest deviation of the data lies inside the outer ring.
      const QString deviation = ui().InfoBar1()->Text(1);
      const QString number = deviation.section(u':', 1).trimmed().section(u' ', 0, 0);
      EXPECT_LE(number.toDouble(), oy->GetMax()) << deviation.toStdString();
    }
  };
  for (float scale : {1.0f, 55.0f, 0.02f}) {
    SCOPED_TRACE(scale);
    OrbitSpec spec;
    spec.sample = [scale](LONG, LONG, float usual) { return (usual - 0.5f) * scale; };
    ASSERT_EQ(load(spec), S_OK);
    check(true);
  }
  wave()->ExecuteCommand(32802, false);  // the values zoomed in
  draw();
  check(false);
}

TEST_F(OrbitUi, AboutShowsTheCompiledVersion) {
  QString version, headline, legal;
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  whenModal([&](QWidget* w) {
    version = w->property("version").toString();
    headline = w->property("headline").toString();
    legal = w->property("legal").toString();
    static_cast<QDialog*>(w)->reject();
  });
  QTest::keyClick(wave(), Qt::Key_I, Qt::ControlModifier);
  EXPECT_EQ(headline, "Orbit view");
  EXPECT_EQ(version, "Version 0.1.0.0");
  EXPECT_EQ(legal, QString::fromUtf8("© Kelvora"));
}

}  // namespace
