// The axes of the Bode and Nyquist charts: step rounding and the phase step, the phase and
// large-range grids, Hz and rpm with their default titles, label texts and extents by state,
// positions, the minor marks and the Nyquist first tick, and the axes that cannot build. The
// fixed text metrics make every character 6 x 10 units in the 10-point axis font.
#include <gtest/gtest.h>

#include <QColor>

#include <string>

#include "apfakes.h"
#include "axis.h"

namespace {

using namespace tvo;
using namespace tvotest;

class Axes : public ChartFixture {
 protected:
  static std::string labels(const CAxisBuild& a) {
    std::string s;
    for (int i = 0; i < a.GetGridTickCount(); ++i) s += (i ? " " : "") + a.GetLabelText(i).toStdString();
    return s;
  }
  template <class A>
  bool build(A& axis, int length) {
    return axis.BuildScale(dc_.get(), length) && axis.BuildTicks(dc_.get(), length);
  }
  FakeAxisAttr attr_;
};

TEST_F(Axes, StepRounding) {
  TV_RangeRecord r = range(0, 1);
  CAxisScale scale;
  scale.SetRange(&r);
  CParLineAxis linear(&scale, &attr_);
  CTileParLinePhaseAxisY phase(&scale, &attr_);
  struct Case {
    int step, linear, phase;
  };
  for (const Case& c : {Case{1, 1, 1}, Case{3, 4, 4}, Case{7, 10, 10}, Case{26, 40, 40}, Case{299, 400, 400},
                        Case{300, 400, 450}, Case{451, 500, 900}}) {
    int a = c.step, b = c.step;
    EXPECT_TRUE(linear.RoundStepUp(a));
    EXPECT_TRUE(phase.RoundStepUp(b));
    EXPECT_EQ(a, c.linear) << c.step;
    EXPECT_EQ(b, c.phase) << c.step;
  }
  int zero = 0;
  EXPECT_FALSE(linear.RoundStepUp(zero));
  EXPECT_EQ(zero, 0);
}

TEST_F(Axes, PhaseAxisShowsQuarterTurns) {
  for (int automatic : {1, 2}) {
    TV_RangeRecord r = automatic == 1 ? range(0, 360) : viewRange(0, 360, 0, 360);
    CAxisScale scale;
    scale.SetRange(&r);
    CTileParLinePhaseAxisY axis(&scale, &attr_);
    ASSERT_TRUE(build(axis, 200));
    EXPECT_EQ(axis.GetLowIndex(), 0);
    EXPECT_EQ(axis.GetStep() % 450, 0);
    EXPECT_EQ(labels(axis), "0 90 180 270 360") << automatic;
    EXPECT_EQ(axis.GetPreferredTickCount(), 4);
  }
}

TEST_F(Axes, LargeRangeHasExponentBesideTheTitle) {
  TV_RangeRecord r = range(0, 500000);
  CAxisScale scale;
  scale.SetRange(&r);
  CFreqLineAxisX axis(&scale, &attr_);
  ASSERT_TRUE(build(axis, 700));
  EXPECT_EQ(axis.GetExponent(), 1);
  EXPECT_EQ(axis.GetLabelText(axis.GetGridTickCount() - 1), "50000");
  EXPECT_EQ(axis.GetLabelText(-1), "0");  // "%8.0f" trimmed
  EXPECT_EQ(axis.GetLabelText(-2), "50000");
  EXPECT_EQ(axis.GetTitle(), "Hz");
  EXPECT_EQ(axis.GetTitleWidth(dc_.get()), 6 * 5);  // "10", "1", "Hz"
  // The exponent and "10" are drawn left of the title at the axis end.
  axis.Draw(dc_.get(), POINT{50, 400}, 700, 0, 750);
  auto inked = [&](int x0, int x1) {
    for (int x = x0; x < x1; ++x)
      for (int y = 360; y < 400; ++y)
        if (pixel(x, y) != 0xFFFFFF) return true;
    return false;
  };
  EXPECT_TRUE(inked(750 - 30, 750 - 12));  // "10" and "1"
  EXPECT_TRUE(inked(750 - 12, 750));       // "Hz"
}

TEST_F(Axes, FrequencyUnitsAndTitles) {
  TV_RangeRecord r = range(10, 50);
  CAxisScale scale;
  scale.SetRange(&r);
  CFreqLineAxisX rpm(&scale, &attr_);
  rpm.SetShownInHz(false);
  ASSERT_TRUE(build(rpm, 700));
  EXPECT_EQ(rpm.GetTitle(), "rpm");
  EXPECT_DOUBLE_EQ(rpm.GetMin(), 600);
  EXPECT_DOUBLE_EQ(rpm.GetMax(), 3000);
  EXPECT_DOUBLE_EQ(rpm.ToAxisUnit(2), 120);
  EXPECT_DOUBLE_EQ(rpm.FromAxisUnit(120), 2);
  EXPECT_DOUBLE_EQ(rpm.PosToValue(0), rpm.GetFirstTickValue() / 60);
  int pos = 0;
  EXPECT_TRUE(rpm.ValueToPos(rpm.GetFirstTickValue(), &pos));
  EXPECT_EQ(pos, 0);
  // A title the owner set is kept; a second build does nothing until a reset.
  CFreqLineAxisX hz(&scale, &attr_);
  hz.SetTitle("f");
  ASSERT_TRUE(build(hz, 700));
  EXPECT_EQ(hz.GetTitle(), "f");
  hz.SetTitle(QString());
  EXPECT_TRUE(hz.BuildScale(dc_.get(), 700));
  EXPECT_EQ(hz.GetTitle(), "");
  hz.SetState(0);
  EXPECT_TRUE(hz.BuildScale(dc_.get(), 700));
  EXPECT_EQ(hz.GetTitle(), "Hz");
}

TEST_F(Axes, PositionsAndLabelExtents) {
  TV_RangeRecord r = range(0, 100);
  CAxisScale scale;
  scale.SetRange(&r);
  CFreqLineAxisX axis(&scale, &attr_);
  EXPECT_EQ(axis.GetLabelExtent(dc_.get(), 1), 8 * 6);  // not built: 8 x "6"
  ASSERT_TRUE(axis.BuildScale(dc_.get(), 700));
  EXPECT_EQ(axis.GetLabelExtent(dc_.get(), 0), 3 * 6);  // the wider of "0" and "100"
  ASSERT_TRUE(axis.BuildTicks(dc_.get(), 700));
  ASSERT_EQ(labels(axis), "0 25 50 75 100");
  EXPECT_EQ(axis.GetLabelExtent(dc_.get(), 0), 6);
  EXPECT_EQ(axis.GetLabelExtent(dc_.get(), 1), 18);
  EXPECT_EQ(axis.GetLabelExtent(dc_.get(), 2), (6 + 3 * 12 + 18) / 5);
  const int length = axis.GetTicksLength();
  int pos = 0;
  EXPECT_TRUE(axis.ValueToPos(50, &pos));
  EXPECT_EQ(pos, length / 2);
  EXPECT_TRUE(axis.ValueToPos(100, &pos));
  EXPECT_FALSE(axis.ValueToPos(100.5, &pos));
  EXPECT_FALSE(axis.ValueToPos(-0.01, &pos));
  EXPECT_EQ(pos, -1);  // floor
  EXPECT_FALSE(axis.ValueToPos(1e300, &pos));
  EXPECT_EQ(pos, 2147483646);
  EXPECT_FALSE(axis.ValueToPos(-1e300, &pos));
  EXPECT_EQ(pos, -2147483647);
}

TEST_F(Axes, HighlightedLabelInTheHighlightColour) {
  TV_RangeRecord r = range(0, 100);
  CAxisScale scale;
  scale.SetRange(&r);
  CFreqLineAxisX axis(&scale, &attr_);
  ASSERT_TRUE(build(axis, 700));
  EXPECT_EQ(axis.GetActiveLabel(), -1);
  axis.SetActiveLabel(2);
  EXPECT_EQ(axis.GetLabelColor(2, 0), attr_.highlight);
  EXPECT_EQ(axis.GetLabelColor(3, 0), 0u);
  axis.DrawLabels(dc_.get(), POINT{50, 400}, 0, 750);
  bool red = false;
  const int x = 50 + axis.GetLabelPos(2);
  for (int dx = -8; dx < 8; ++dx)
    for (int y = 370; y < 400; ++y) red |= pixel(x + dx, y) == 0xFF0000;  // COLORREF 0x0000FF is red
  EXPECT_TRUE(red);
}

// The rows of the column where a vertical axis's marks start: major marks 5 pixels long, minor
// marks of half that length.
int runsInColumn(const QImage& image, int x, int y0, int y1) {
  int runs = 0;
  bool in = false;
  for (int y = y0; y <= y1; ++y) {
    const bool ink = (image.pixel(x, 800 - y) & 0xFFFFFF) != 0xFFFFFF;
    if (ink && !in) ++runs;
    in = ink;
  }
  return runs;
}

TEST_F(Axes, MinorMarksPerStep) {
  EXPECT_EQ(CAxisY::MinorMarksPerStep(100), 5);
  EXPECT_EQ(CAxisY::MinorMarksPerStep(95), 2);  // 95 / 5 = 19 < 20
  struct Case {
    double max;
    int length, marksPerStep;
  };
  for (const Case& c : {Case{10, 500, 5}, Case{10, 190, 2}}) {
    image_.fill(Qt::white);
    TV_RangeRecord r = range(0, c.max);
    CAxisScale scale;
    scale.SetRange(&r);
    CParLineAxis builder(&scale, &attr_);
    CTileParLineAxisY axis(&scale, &attr_);
    ASSERT_TRUE(build(axis, c.length));
    const int spacing = axis.GetTickPos(1);
    ASSERT_EQ(CAxisY::MinorMarksPerStep(spacing), c.marksPerStep) << spacing;
    axis.DrawTickMarks(dc_.get(), POINT{100, 100}, 0, 100 + axis.GetTicksLength() + 1);
    const int steps = axis.GetGridTickCount() - 1;
    // Majors reach 5 pixels left, minors 2: only the majors inside the span at x = 96.
    EXPECT_EQ(runsInColumn(image_, 96, 101, 100 + axis.GetTicksLength()), steps) << c.length;
    // The tiled marks: after each major, marksPerStep - 1 minor ones.
    EXPECT_EQ(runsInColumn(image_, 99, 101, 100 + axis.GetTicksLength()), steps * c.marksPerStep) << c.length;
  }
}

TEST_F(Axes, NyquistFirstTickIndex) {
  struct Case {
    double fullMax, viewMin, viewMax;
    int k, x, y;
  };
  const Case cases[] = {
      {10, -10, 10, 4, 0, 0},  // the view spans 2m: 0 horizontally
      {10, 0, 10, 4, 2, 2},    // centre 5 over 2.5; (0 + 10) over 5
      {10, -5, 5, 0, 0, 0},    // k 0: steps m and 2m
      {0, 0, 0, 4, 0, 0},      // m 0
      {1e-30, 1e-20, 2e-20, 1, 15000, 10000},  // steps below 1e-24: times 1e24
  };
  for (const Case& c : cases) {
    TV_RangeRecord r = viewRange(-c.fullMax, c.fullMax, c.viewMin, c.viewMax);
    CAxisScale scale;
    scale.SetRange(&r);
    CNyquistAxisX x(&scale, &attr_);
    CNyquistAxisY y(&scale, &attr_);
    // (one off where the quotient of the tiny values rounds below the whole number)
    EXPECT_NEAR(x.FirstTickIndex(c.k), c.x, c.x > 1000 ? 1 : 0) << c.fullMax << " " << c.viewMin;
    EXPECT_NEAR(y.FirstTickIndex(c.k), c.y, c.y > 1000 ? 1 : 0) << c.fullMax << " " << c.viewMin;
  }
}

TEST_F(Axes, NyquistGridCircles) {
  TV_RangeRecord r = range(0, 4);
  CAxisScale scale;
  scale.SetRange(&r);
  CNyquistAxisX axis(&scale, &attr_);
  ASSERT_TRUE(build(axis, 300));
  axis.DrawGridCircles(dc_.get(), POINT{400, 400}, 0, axis.GetTicksLength(), axis.GetTicksLength() / 2);
  // Every tick but the first (radius 0) and the last makes a circle: crossings right of the centre.
  int crossings = 0;
  bool in = false;
  for (int x = 401; x < 400 + axis.GetTicksLength() + 5; ++x) {
    const bool ink = pixel(x, 400) != 0xFFFFFF;
    if (ink && !in) ++crossings;
    in = ink;
  }
  EXPECT_EQ(crossings, axis.GetGridTickCount() - 2);
  EXPECT_EQ(pixel(400, 400 + axis.GetTickPos(1) + 3), 0xFFFFFFu);  // flattened vertically
}

TEST_F(Axes, AxesThatCannotBuild) {
  TV_RangeRecord reversed = range(0, 1);
  reversed.dataMin = 5;
  reversed.dataMax = 1;
  TV_RangeRecord fine = range(0, 1);
  CAxisScale bad, good;
  bad.SetRange(&reversed);
  good.SetRange(&fine);
  CFreqLineAxisX noScale(nullptr, &attr_);
  CFreqLineAxisX noAttr(&good, nullptr);
  CFreqLineAxisX backwards(&bad, &attr_);
  CFreqLineAxisX zeroLength(&good, &attr_);
  EXPECT_FALSE(noScale.IsValid());
  EXPECT_FALSE(noAttr.IsValid());
  EXPECT_FALSE(build(noScale, 500));
  EXPECT_FALSE(build(noAttr, 500));
  EXPECT_FALSE(build(backwards, 500));
  EXPECT_FALSE(build(zeroLength, 0));
  EXPECT_FALSE(zeroLength.BuildScale(nullptr, 500));
  // Nothing is drawn without attributes or a context.
  noAttr.Draw(dc_.get(), POINT{50, 400}, 700, 0, 750);
  zeroLength.Draw(nullptr, POINT{50, 400}, 700, 0, 750);
  QImage white(800, 800, QImage::Format_RGB32);
  white.fill(Qt::white);
  EXPECT_EQ(image_, white);
}

}  // namespace
