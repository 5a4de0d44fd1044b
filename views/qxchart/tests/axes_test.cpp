// The axis builders: linear steps and labels, decibels, time, the multiplier, logarithmic
// decades and fixed labels, with the fixed text metrics (every character 6 x 10 units at the
// 10-pixel label font on an 800 x 600 pane).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "axefakes.h"
#include "qxchart/axes.h"
#include "qxchart/axeset.h"
#include "qxchart/drawing.h"
#include "qxchart/utils.h"

namespace qx::chart {
namespace {

using test::AxeOptions;
using test::FakeScale;

// These tests build each kind of axis from a fake scale and compare the resulting grid, labels and
// positions with numbers worked out by hand. The scale supplies the range, BuildScale takes the
// axis from the reset state to a settled range, and BuildTicks then places ticks and labels along
// the given length. The second stage therefore depends on the first, and a built axis must be
// reset before it takes in a new range. Text metrics and text language are global, so the fixture
// sets them before each test and puts them back afterwards. Parameterised suites run the same
// steps over tables of linear, logarithmic and fixed-label cases.
class AxeTest : public ::testing::Test {
 protected:
  // The metrics go in before any axis measures text, because label widths decide how many ticks
  // fit. Language 9 selects the English unit texts that the expected titles use.
  void SetUp() override {
    setTextMetrics(&fixed_);
    SetChartMapMode(dc_, RECT{0, 0, 800, 600});
    SetTextLanguage(9);
  }
  // The global pointer refers to a member of this fixture, so it has to be cleared before the
  // fixture is destroyed or later measurements would follow a dangling pointer.
  void TearDown() override {
    setTextMetrics(nullptr);
    SetTextLanguage(25);
  }
  // Joins the labels in tick order with single spaces, so one comparison covers their text, order
  // and number. A hidden label would show up as two adjacent spaces.
  static std::string labels(const CAxe& a) {
    std::string s;
    for (int i = 0; i < a.GetTickCount(); ++i) s += (i ? " " : "") + a.GetLabel(i).toStdString();
    return s;
  }
  FixedTextMetrics fixed_;
  ChartDC dc_{QSize(800, 600), 96, 96};
  AxeOptions options_;
};

// A linear axis with its grid exposed.
class Probe : public CParLineAxeY {
 public:
  // CAxe is a virtual base, so the most derived class has to construct it itself; the arguments
  // that CParLineAxeY passes on to it are ignored here.
  Probe(IAxeScale* s, CUIOptions* o) : CAxe(s, o), CParLineAxeY(s, o) {}
  // Sets the exponent directly, so that the decimals can be tested for a chosen scale without
  // building a range that happens to produce it.
  void setExtraExponent(int x) { extraExponent_ = x; }
};

// Low, high and step are whole grid indices. The label of an index is index x 10^(x - 1), and the
// axis value has a further factor 10^e. In "big", index 250000 with e = 1 and x = 0 is labelled
// 25000 and stands for 250000; the title carries the missing power of ten.
struct LinearCase {
  const char* name;
  double min, max;
  int zoom, length;
  bool vertical;
  int e, x, low, high, ticks, step, decimals, spacing;
  const char* labels;
};

class LinearBuildTest : public AxeTest, public ::testing::WithParamInterface<LinearCase> {};

// Checks the stages separately: the exponents must be known after BuildScale, while indices, step,
// decimals and spacing are read after BuildTicks. Positions count from the first tick, so n ticks
// span n - 1 spacings.
TEST_P(LinearBuildTest, GridStepAndLabels) {
  const LinearCase c = GetParam();
  FakeScale s(c.min, c.max, c.zoom);
  std::unique_ptr<CParLineAxe> a;
  if (c.vertical) a = std::make_unique<CParLineAxeY>(&s, &options_);
  else a = std::make_unique<CParLineAxeXWithScaleMult>(&s, &options_);
  // ASSERT rather than EXPECT, since the values read below mean nothing if the stage failed.
  ASSERT_TRUE(a->BuildScale(&dc_, c.length));
  EXPECT_EQ(a->GetState(), kStateRangeBuilt);
  EXPECT_EQ(a->GetExponent(), c.e);
  EXPECT_EQ(a->GetExtraExponent(), c.x);
  ASSERT_TRUE(a->BuildTicks(&dc_, c.length));
  EXPECT_EQ(a->GetState(), kStateBuilt);
  EXPECT_EQ(a->GetLowIndex(), c.low);
  EXPECT_EQ(a->GetHighIndex(), c.high);
  EXPECT_EQ(a->GetTickCount(), c.ticks);
  EXPECT_EQ(a->GetLabelCount(), c.ticks);
  EXPECT_EQ(a->GetStep(), c.step);
  EXPECT_EQ(a->GetDecimals(), c.decimals);
  EXPECT_EQ(a->GetTickSpacing(), c.spacing);
  EXPECT_EQ(a->GetTickPos(2), 2 * c.spacing);
  EXPECT_EQ(a->GetTickSpan(), (c.ticks - 1) * c.spacing);
  EXPECT_EQ(labels(*a), c.labels);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinearBuildTest,
    ::testing::Values(
        // A constant signal: X grows until the magnitude reaches 10^7, ends pushed apart; the
        // range of no width spreads the grid over the whole length.
        LinearCase{"constant5", 5, 5, 1, 400, false, 0, -7, 499999990, 500000010, 5, 5, 8, 100,
                   "4.99999990 4.99999995 5.00000000 5.00000005 5.00000010"},
        LinearCase{"zeros", 0, 0, 1, 400, false, -3, -4, -50, 50, 5, 25, 5, 100,
                   "-0.00050 -0.00025 0.00000 0.00025 0.00050"},
        LinearCase{"big", 0, 250000, 1, 400, false, 1, 0, 0, 250000, 6, 50000, 0, 80,
                   "0 5000 10000 15000 20000 25000"},
        // 96..119 units give 5 labels of pitch 24 ("10" plus two digits): 4 intervals.
        LinearCase{"fourIntervals", 0, 10, 1, 100, false, 0, 0, 0, 100, 5, 25, 1, 25, "0.0 2.5 5.0 7.5 10.0"},
        // 4 to 16 intervals: not zoomed the first best coverage (4) stays, zoomed 8 wins.
        LinearCase{"notZoomed", -20, 0, 1, 400, true, 0, 0, -200, 0, 5, 50, 0, 100, "-20 -15 -10 -5 0"},
        LinearCase{"zoomed", -20, 0, 2, 400, true, 0, 0, -200, 0, 9, 25, 1, 50,
                   "-20.0 -17.5 -15.0 -12.5 -10.0 -7.5 -5.0 -2.5 0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AxeTest, FiveAgainstEightIntervals) {
  // -200..0 fits 5 intervals of 40 and 8 of 25 exactly; 6 and 7 cover more.
  for (int zoom : {1, 2}) {
    // Only the zoom differs between the two rounds. With 6 or 7 intervals the step also rounds up
    // to 40, giving 240 or 280 indices for a range of 200, so the choice is between the two exact
    // fits.
    FakeScale s(-20, 0, zoom);
    CParLineAxeY a(&s, &options_);
    ASSERT_TRUE(a.BuildScale(&dc_, 400));
    // Runs the choice again with the interval count limited to 5..8, replacing the grid's step
    // without going through BuildTicks.
    a.ChooseStep(5, 8);
    EXPECT_EQ(a.GetTickCount(), zoom == 1 ? 6 : 9) << zoom;  // zoomed: the score of 8 is 4/7
    EXPECT_EQ(a.GetStep(), zoom == 1 ? 40 : 25) << zoom;
  }
}

// The number of decimals follows from step x 10^(x - 1) and must be just enough to write it
// exactly: step 125 with x = -2 is 0.125 and needs three, while 1250 with x = 0 is 125 and needs
// none.
TEST_F(AxeTest, DecimalsOfSteps) {
  struct D {
    int step, x;
    int decimals;
  };
  // Steps in label units 2.5, 0.25, 1.25, 0.125, 7.5, 12.5, 125 and 1, 0.5, 2.
  for (D d : {D{25, 0, 1}, D{25, -1, 2}, D{125, -1, 2}, D{125, -2, 3}, D{75, 0, 1}, D{125, 0, 1}, D{1250, 0, 0},
              D{10, 0, 0}, D{5, 0, 1}, D{20, 0, 0}}) {
    FakeScale s;
    Probe a(&s, &options_);
    a.setExtraExponent(d.x);
    a.ComputeDecimals(d.step);
    EXPECT_EQ(a.GetDecimals(), d.decimals) << d.step << " " << d.x;
  }
}

TEST_F(AxeTest, RoundStepUpAndFitRange) {
  FakeScale s;
  CParLineAxeY a(&s, &options_);
  for (auto [in, out] : std::vector<std::pair<int, int>>{
           {1, 1}, {2, 2}, {3, 4}, {6, 10}, {11, 20}, {21, 25}, {26, 40}, {41, 50}, {51, 100}, {240, 250}}) {
    int step = in;
    EXPECT_TRUE(a.RoundStepUp(step));
    EXPECT_EQ(step, out) << in;
  }
  // A zero step has no power of ten to scale by, so it is refused and left unchanged.
  int zero = 0;
  EXPECT_FALSE(a.RoundStepUp(zero));
  EXPECT_EQ(zero, 0);
  // Step, low and high are in-out arguments. The width of 100 over 4 intervals suggests 25, but
  // low then moves down to -50 and the grid ends at 50. The next step, 40, starts at -40 and
  // reaches 120.
  int step = 0, low = -30, high = 70;
  a.FitRange(4, step, low, high);  // 25 from -50 would not reach 70: 40 from -40
  EXPECT_EQ(step, 40);
  EXPECT_EQ(low, -40);
  EXPECT_EQ(high, 120);
  // A range already on the grid is kept: five intervals of 1 lead from 3 to 8 exactly.
  step = 0, low = 3, high = 8;
  a.FitRange(5, step, low, high);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(low, 3);
  EXPECT_EQ(high, 8);
}

// The pitch is 13 units. A length of 100 holds 7 whole pitches and so 8 labels; at 400 the count
// is capped at 17 labels, or 16 intervals.
TEST_F(AxeTest, MaxLabelsByPitch) {
  FakeScale s(0, 10);
  CParLineAxeY plain(&s, &options_);  // pitch 1.3 x 10
  CTileParLineAxeY tile(&s, &options_);
  // The length is passed by reference and may be enlarged, so it is set again before a call that
  // needs a fresh value. At 20 the plain axis insists on 3 labels and stretches the length to 2 x
  // 13 = 26.
  int l = 400;
  EXPECT_EQ(plain.MaxLabels(&dc_, l), 17);
  l = 100;
  EXPECT_EQ(plain.MaxLabels(&dc_, l), 8);
  EXPECT_EQ(l, 100);
  l = 20;
  EXPECT_EQ(plain.MaxLabels(&dc_, l), 3);
  EXPECT_EQ(l, 26);
  l = 0;
  EXPECT_EQ(plain.MaxLabels(&dc_, l), 1);
  // The tiled axis asks for more labels at this length: 10 instead of 8, which needs 9 x 13 = 117
  // units.
  l = 100;
  EXPECT_EQ(tile.MaxLabels(&dc_, l), 10);
  EXPECT_EQ(l, 117);
  l = 400;
  EXPECT_EQ(tile.MaxLabels(&dc_, l), 17);
  EXPECT_EQ(plain.GetPreferredIntervals(), 8);
  EXPECT_EQ(tile.GetPreferredIntervals(), 4);
}

TEST_F(AxeTest, LabelsTitleAndWidthsByState) {
  FakeScale s(0, 250000);
  CParLineAxeXWithScaleMult a(&s, &options_);
  a.SetTitle("Hz");
  // Mode 1 gives the widest label and mode 2 the mean width. Before any range is known, the widest
  // is assumed to be eight digits of 6 units.
  EXPECT_EQ(a.GetLabelWidth(&dc_, 1), 48);  // state 0: eight digits
  ASSERT_TRUE(a.BuildScale(&dc_, 400));
  // Negative indices name labels that exist before any tick does: -1 the low end, -2 the high end
  // and -3 the middle of the range.
  EXPECT_EQ(a.GetLabel(-1), "0");
  EXPECT_EQ(a.GetLabel(-2), "25000");
  EXPECT_EQ(a.GetLabel(-3), "12500");
  EXPECT_EQ(a.GetLabelWidth(&dc_, 2), 30);  // state 1: the wider end
  EXPECT_EQ(a.GetTitleWidth(&dc_), 5 * 6);  // "101" "Hz"
  ASSERT_TRUE(a.BuildTicks(&dc_, 400));
  EXPECT_EQ(a.GetLabelWidth(&dc_, 1), 30);
  // The mean is 150 / 6 = 25 units. The label pitch checked next adds two digit widths, 12 units,
  // as the gap between neighbours.
  EXPECT_EQ(a.GetLabelWidth(&dc_, 2), (6 + 24 + 30 + 30 + 30 + 30) / 6);
  EXPECT_EQ(a.GetLabelPitch(&dc_), 25 + 12);
}

// Separates the view, 0.5..9.7, from the wider tick grid, 0..10. The return value says whether the
// data value lies in the view, while the position is measured on the grid and is written in both
// cases.
TEST_F(AxeTest, PositionsAndValues) {
  FakeScale s(0.5, 9.7);
  CParLineAxeXWithScaleMult a(&s, &options_);
  ASSERT_TRUE(a.BuildScale(&dc_, 100));
  ASSERT_TRUE(a.BuildTicks(&dc_, 100));
  // Grid 0..10 over (10 - 0) / 9.2 x 100 = 108 units, 4 intervals of 27.
  EXPECT_EQ(a.GetTickSpan(), 108);
  int pos = 0;
  EXPECT_TRUE(a.ValueToPos(2.5, &pos));
  EXPECT_EQ(pos, 27);
  // 0.2 is below the view's 0.5 but still inside the grid, so the call reports false and yet gives
  // 0.2 / 10 x 108 = 2.16, floored to 2.
  EXPECT_FALSE(a.ValueToPos(0.2, &pos));
  EXPECT_EQ(pos, 2);
  EXPECT_FALSE(a.ValueToPos(-0.05, &pos));
  EXPECT_EQ(pos, -1);  // floored
  // Positions beyond the integer limits are clamped, and NaN goes to the low limit, so the
  // conversion to int is always defined.
  EXPECT_FALSE(a.ValueToPos(1e300, &pos));
  EXPECT_EQ(pos, kPosMax);
  EXPECT_FALSE(a.ValueToPos(-1e300, &pos));
  EXPECT_EQ(pos, kPosMin);
  EXPECT_FALSE(a.ValueToPos(std::numeric_limits<double>::quiet_NaN(), &pos));
  EXPECT_EQ(pos, kPosMin);
  EXPECT_DOUBLE_EQ(a.PosToValue(54), 5.0);
  // The first tick lies half a data unit before the view's start. At 0.092 per unit of length this
  // is -5.43, truncated towards zero to -5.
  EXPECT_EQ(a.FirstTickOffset(100), static_cast<int>(-0.5 / (9.2 / 100)));
  EXPECT_DOUBLE_EQ(a.GetViewMin(), 0.5);
  EXPECT_DOUBLE_EQ(a.GetFirstTick(), 0.0);
  EXPECT_DOUBLE_EQ(a.GetLastTick(), 10.0);
}

TEST_F(AxeTest, BuildStates) {
  FakeScale s(0, 10);
  CAxeXYSet<CParLineAxeXWithScaleMult, CParLineAxeY, CSecLineAxeX, CDbAxeY> set(&options_, nullptr, nullptr, true,
                                                                                 true);
  CParLineAxeXWithScaleMult a(&s, &options_);
  EXPECT_FALSE(a.BuildTicks(&dc_, 100));  // state 0
  EXPECT_EQ(a.GetState(), kStateReset);
  ASSERT_TRUE(a.BuildScale(&dc_, 100));
  ASSERT_TRUE(a.BuildTicks(&dc_, 100));
  const std::string before = labels(a);
  for (int state : {kStateBuilt, kStateDrawn}) {
    a.SetState(state);
    // The changed maximum and the new length of 300 must both be ignored: a built or drawn axis
    // reports success and keeps its grid until its state is reset.
    s.max = 1000;  // not read again while built
    EXPECT_TRUE(a.BuildScale(&dc_, 300));
    EXPECT_TRUE(a.BuildTicks(&dc_, 300));
    EXPECT_EQ(a.GetState(), state);
    EXPECT_EQ(labels(a), before);
    EXPECT_EQ(a.GetTickSpacing(), 25);
    // Put back so that the next round starts from the range the axis was built for.
    s.max = 10;
  }
  // The missing context is refused even though the axis is already drawn, so this check comes
  // before the shortcut for built axes.
  EXPECT_FALSE(a.BuildScale(nullptr, 100));
  // The axis set takes every axis back to 0.
  for (CAxe* x : {set.GetFirstAxeX(), set.GetFirstAxeY(), set.GetSecondAxeX(), set.GetSecondAxeY()})
    x->SetState(kStateDrawn);
  set.ResetAxes();
  for (CAxe* x : {set.GetFirstAxeX(), set.GetFirstAxeY(), set.GetSecondAxeX(), set.GetSecondAxeY()})
    EXPECT_EQ(x->GetState(), kStateReset);
  // Without options (or scale) nothing builds.
  CParLineAxeY none(&s, nullptr);
  EXPECT_FALSE(none.IsValid());
  EXPECT_FALSE(none.BuildScale(&dc_, 100));
}

// Ranges that cannot be built: both stages fail, the state stays, nothing loops.
TEST_F(AxeTest, UnusableRangesFailBothStages) {
  // NaN, infinite and reversed ranges are tried on each kind of axis, since each converts the
  // range in its own way before laying its grid.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct R {
    double min, max;
  };
  for (R r : {R{nan, 1}, R{0, nan}, R{0, inf}, R{-inf, 0}, R{-inf, inf}, R{5, 4}}) {
    FakeScale s(r.min, r.max);
    CParLineAxeXWithScaleMult lin(&s, &options_);
    CDbAxeY db(&s, &options_);
    CSecLineAxeX time(&s, &options_);
    CParLogAxeXWithScaleMult log(&s, &options_);
    for (CAxe* a : std::vector<CAxe*>{&lin, &db, &time, &log}) {
      EXPECT_FALSE(a->BuildScale(&dc_, 400)) << r.min << " " << r.max;
      EXPECT_FALSE(a->BuildTicks(&dc_, 400));
      EXPECT_EQ(a->GetState(), kStateReset);
    }
    // A failed first stage must not choose a unit either, so the time axis still has no title.
    EXPECT_TRUE(time.GetTitle().isEmpty());
    // A range that turns unusable after the first stage fails the second.
    FakeScale good(0, 10);
    CParLineAxeY late(&good, &options_);
    ASSERT_TRUE(late.BuildScale(&dc_, 400));
    // BuildTicks reads the scale again instead of trusting the range seen by BuildScale. On
    // failure the axis stays at the first stage.
    good.min = r.min, good.max = r.max;
    EXPECT_FALSE(late.BuildTicks(&dc_, 400));
    EXPECT_EQ(late.GetState(), kStateRangeBuilt);
  }
  FakeScale s(0, 10);
  CParLineAxeY shortAxe(&s, &options_);
  // Length matters only to the second stage: the range can be settled for a length of 0, but ticks
  // need a positive one.
  ASSERT_TRUE(shortAxe.BuildScale(&dc_, 0));
  EXPECT_FALSE(shortAxe.BuildTicks(&dc_, 0));
  EXPECT_FALSE(shortAxe.BuildTicks(&dc_, -5));
  EXPECT_EQ(shortAxe.GetState(), kStateRangeBuilt);
}

// Levels are 10 log10(value / 0.1). The data minimum of 0 has no finite level and is raised to -5
// dB, so the view starts at 0.1 x 10^-0.5, about 0.032, instead of 0.
TEST_F(AxeTest, DecibelAxis) {
  FakeScale s(0, 10);
  CDbAxeY a(&s, &options_);
  EXPECT_DOUBLE_EQ(a.GetMin(), -5.0);  // dB(1e-24) floored
  EXPECT_DOUBLE_EQ(a.GetMax(), 20.0);  // 10 log10(10 / 0.1)
  EXPECT_DOUBLE_EQ(a.GetViewMin(), 0.1 * std::pow(10.0, -0.5));
  EXPECT_NEAR(a.GetViewMax(), 10.0, 1e-12);
  a.SetTitle("mm/s");
  EXPECT_EQ(a.GetTitle(), "dB(mm/s)");
  ASSERT_TRUE(a.BuildScale(&dc_, 250));
  ASSERT_TRUE(a.BuildTicks(&dc_, 250));
  EXPECT_EQ(labels(a), "-5 0 5 10 15 20");
  int pos = 0;
  // The grid covers 25 dB over 250 units, 10 units per dB, so 10 dB lies 15 dB above the start, at
  // 150.
  EXPECT_TRUE(a.ValueToPos(1.0, &pos));  // 10 dB
  EXPECT_EQ(pos, 150);
  EXPECT_NEAR(a.PosToValue(150), 1.0, 1e-12);
  // The floor applies to the axis range only; converting a single value may go below -5 dB.
  EXPECT_NEAR(a.ToAxeValue(0.01), -10.0, 1e-12);
  EXPECT_NEAR(a.FromAxeValue(-10.0), 0.01, 1e-15);
  SetTextLanguage(25);
  a.SetTitle("g");
  EXPECT_EQ(a.GetTitle(), QString::fromUtf8("Дб(g)"));
}

TEST_F(AxeTest, TextLanguageAndLoadResString) {
  QString text;
  // The low ten bits hold the primary language: 1033 - 1024 = 9.
  SetTextLanguage(1033);  // cut to the primary language
  EXPECT_EQ(GetTextLanguage(), 9);
  EXPECT_TRUE(LoadResString(2065, text));
  EXPECT_EQ(text, "ms");
  SetTextLanguage(25);
  EXPECT_TRUE(LoadResString(2064, text));
  EXPECT_EQ(text, QString::fromUtf8("с"));
  // An unknown identifier also clears the string, so text from the previous call cannot be taken
  // for the result.
  EXPECT_FALSE(LoadResString(9999, text));
  EXPECT_TRUE(text.isEmpty());
}

// The axis works in milliseconds while its data stay in seconds. GetMax is therefore 3900 where
// GetViewMax is 3.9, and ValueToPos and PosToValue take and return seconds.
TEST_F(AxeTest, TimeAxisUnitAndTitle) {
  FakeScale s(0, 3.9);
  CSecLineAxeX a(&s, &options_);
  ASSERT_TRUE(a.BuildScale(&dc_, 400));
  EXPECT_EQ(a.GetTitle(), "ms");
  EXPECT_TRUE(a.IsMilliseconds());
  EXPECT_DOUBLE_EQ(a.GetMax(), 3900);
  EXPECT_DOUBLE_EQ(a.GetViewMax(), 3.9);
  ASSERT_TRUE(a.BuildTicks(&dc_, 400));
  int pos = 0;
  EXPECT_TRUE(a.ValueToPos(1.95, &pos));
  // The grid is rounded out to 0..4000 ms, so the divisor is 4000 and not the range's 3900.
  // Flooring costs up to one unit, about 10 ms, which sets the tolerance below.
  EXPECT_EQ(pos, a.GetTickSpan() * 1950 / 4000);
  EXPECT_NEAR(a.PosToValue(pos), 1.95, 0.01);
  // The title set by hand stays across resets while the unit does not change.
  a.SetTitle("t");
  a.SetState(kStateReset);
  ASSERT_TRUE(a.BuildScale(&dc_, 400));
  EXPECT_EQ(a.GetTitle(), "t");
  // 4.0 is the first value tested that switches to seconds. The change of unit replaces even the
  // title set by hand, which would otherwise name the wrong unit.
  s.max = 4.0;
  a.SetState(kStateReset);
  ASSERT_TRUE(a.BuildScale(&dc_, 400));
  EXPECT_EQ(a.GetTitle(), "s");
  EXPECT_FALSE(a.IsMilliseconds());
  EXPECT_DOUBLE_EQ(a.GetMax(), 4.0);
  a.SetTitle("");
  a.SetState(kStateReset);
  ASSERT_TRUE(a.BuildScale(&dc_, 400));
  EXPECT_EQ(a.GetTitle(), "s");  // an emptied title is set again
  // The upper end of -3 and the width of 1.5 are both below 4, so it is the magnitude of the lower
  // end, 4.5, that rules out milliseconds.
  FakeScale shifted(-4.5, -3.0);
  EXPECT_FALSE(CSecLineAxeX(&shifted, &options_).UseMilliseconds());
}

// Axis value = data value / multiplier. Switching it on changes only what ValueToPos and the view
// limits accept, data instead of axis units; grid, labels, GetMax and PosToValue stay in rpm.
TEST_F(AxeTest, MultiplierInRpm) {
  FakeScale s(0, 6000);  // axis units: rpm; data: Hz
  CParLineAxeXWithScaleMult a(&s, &options_);
  a.SetMultiplier(1.0 / 60);
  ASSERT_TRUE(a.BuildScale(&dc_, 300));
  ASSERT_TRUE(a.BuildTicks(&dc_, 300));
  const std::string plain = labels(a);
  int off = 0, on = 0;
  EXPECT_TRUE(a.ValueToPos(3000, &off));
  EXPECT_DOUBLE_EQ(a.GetViewMax(), 6000);  // inert while off
  a.EnableMultiplier(0x100);               // only the low byte counts
  EXPECT_FALSE(a.IsMultiplierOn());
  a.EnableMultiplier(1);
  EXPECT_DOUBLE_EQ(a.GetViewMax(), 100);
  EXPECT_TRUE(a.ValueToPos(50, &on));  // 50 Hz is 3000 rpm
  EXPECT_EQ(on, off);
  EXPECT_DOUBLE_EQ(a.PosToValue(off), a.PosToValue(on));  // axis units
  // 150 Hz is 9000 rpm, past the end of the axis.
  EXPECT_FALSE(a.ValueToPos(150, &on));
  EXPECT_DOUBLE_EQ(a.ToAxeValue(50), 3000);
  EXPECT_DOUBLE_EQ(a.FromAxeValue(3000), 50);
  EXPECT_DOUBLE_EQ(a.GetMax(), 6000);
  EXPECT_EQ(labels(a), plain);
}

// A time axis whose axis units are its own: its ValueToPos goes through this ToAxeValue.
class OwnUnitTimeAxe : public CSecLineAxeX {
 public:
  OwnUnitTimeAxe(IAxeScale* s, CUIOptions* o) : CAxe(s, o), CSecLineAxeX(s, o) {}
  // The factor itself does not matter; it only has to differ from the base conversion, so that a
  // linear rule derived from the base class would place values wrongly.
  double ToAxeValue(double v) const override { return v * 3; }
};

// The linear rule of an axis places every value where ValueToPos does (values between, on and
// beyond the ticks, huge ones and NaN); the decibel axis and a class that changes the unit
// conversion have none.
TEST_F(AxeTest, LinearRulePlacesAsValueToPos) {
  // One range runs to both sides of zero with ends off the grid; the other is short enough to put
  // the time axis into milliseconds.
  FakeScale wide(-3.7, 1234.5), shortTime(0, 0.0125);
  CParLineAxeY y(&wide, &options_);
  CParLineAxeXWithScaleMult plain(&wide, &options_), rpm(&wide, &options_);
  rpm.SetMultiplier(1.0 / 60);
  rpm.EnableMultiplier(1);
  CSecLineAxeX ms(&shortTime, &options_), seconds(&wide, &options_);
  CDbAxeY db(&wide, &options_);
  OwnUnitTimeAxe own(&shortTime, &options_);
  struct Case {
    CParLineAxe* axe;
    bool linear;
    const char* name;
  };
  for (const Case& c : {Case{&y, true, "Y"}, Case{&plain, true, "X"}, Case{&rpm, true, "multiplier"},
                        Case{&ms, true, "milliseconds"}, Case{&seconds, true, "seconds"}, Case{&db, false, "dB"},
                        Case{&own, false, "own ToAxeValue"}}) {
    ASSERT_TRUE(c.axe->BuildScale(&dc_, 640) && c.axe->BuildTicks(&dc_, 640)) << c.name;
    LinearPosRule rule;
    ASSERT_EQ(c.axe->GetLinearPosRule(&rule), c.linear) << c.name;
    if (!c.linear) continue;
    const double lo = c.axe->GetViewMin(), hi = c.axe->GetViewMax(), span = hi - lo;
    std::vector<double> values = {lo, hi, 0.0, -1e300, 1e300, std::numeric_limits<double>::quiet_NaN()};
    for (int k = -200; k <= 1200; ++k) values.push_back(lo + span * k / 1000.0);
    // At about 640 units per span, 2.6e6 spans come to some 1.7e9 units and 5e6 to some 3.2e9,
    // more than a 32-bit int holds, so the clamping of both ways is compared as well.
    for (double far : {2.6e6, 2.7e6, 2.8e6, 5e6})  // around the ends of the range of positions
      values.push_back(lo + span * far), values.push_back(lo - span * far);
    // Values taken back from tick positions sit right on the edge where flooring could drop to the
    // unit before, so a different order of rounding would show here.
    for (int t = 0; t < c.axe->GetTickCount(); ++t) values.push_back(c.axe->FromAxeValue(c.axe->PosToValue(c.axe->GetTickPos(t))));
    for (double v : values) {
      int want = 0;
      // The in-view result is ignored, because the rule gives only a position and must agree
      // outside the view too.
      c.axe->ValueToPos(v, &want);
      EXPECT_EQ(rule.Pos(v), want) << c.name << " at " << v;
    }
  }
}

// Low, high and the tick values are whole indices, with a unit that depends on the case: in
// "fourDecades" index 10 is 0.1, so one index is 0.01. The span can exceed the 600 units of the
// view when the grid ends past the maximum.
struct LogCase {
  const char* name;
  double min, max;
  double axeMin;
  int low, high, span;
  const char* ticks;  // value@position'label', major marked M
};

class LogBuildTest : public AxeTest, public ::testing::WithParamInterface<LogCase> {};

// Writes each tick as text, so that its value, rank, position and label are compared together. An
// empty label means the tick is kept but its text is hidden.
TEST_P(LogBuildTest, DecadesTicksAndShownLabels) {
  const LogCase c = GetParam();
  FakeScale s(c.min, c.max);
  CParLogAxeXWithScaleMult a(&s, &options_);
  // The cut to four decades is already visible in GetMin before any stage has run.
  EXPECT_DOUBLE_EQ(a.GetMin(), c.axeMin);
  ASSERT_TRUE(a.BuildScale(&dc_, 600));
  ASSERT_TRUE(a.BuildTicks(&dc_, 600));
  EXPECT_EQ(a.GetLowIndex(), c.low);
  EXPECT_EQ(a.GetHighIndex(), c.high);
  EXPECT_EQ(a.GetTickSpan(), c.span);
  std::string t;
  for (int i = 0; i < a.GetTickCount(); ++i)
    t += (i ? " " : "") + std::to_string(a.Ticks()[i].value) + (a.Ticks()[i].major ? "M" : "") + "@" +
         std::to_string(a.GetTickPos(i)) + "'" + a.GetLabel(i).toStdString() + "'";
  EXPECT_EQ(t, c.ticks);
  EXPECT_EQ(a.GetLabelCount(), a.GetTickCount());
  // The value index counts from the low end of the grid, unlike the tick value itself.
  EXPECT_EQ(a.GetTickValueIndex(1), a.Ticks()[1].value - c.low);
}

// In "audio" three decades share 600 units, so a decade is 200 long and 1000, five times the
// start, is at log10(5) x 200 = 139.8, floored to 139. The grid ends one step past the maximum, at
// 300000, which gives log10(1500) x 200 = 635.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogBuildTest,
    ::testing::Values(
        // Cut to four decades (0.1 .. 1000): decades of 10, 5, 5, 5 from the top.
        LogCase{"fourDecades", 0.001, 1000, 0.1, 10, 100000, 600,
                "10M@0'0.1' 20@45'0.2' 40@90'0.4' 60@116'' 80@135'' 100M@150'1.0' 200@195'2.0' 400@240'4.0' "
                "600@266'' 800@285'' 1000M@300'10.0' 2000@345'20.0' 4000@390'40.0' 6000@416'' 8000@435'' "
                "10000M@449'100.0' 20000@495'200.0' 30000@521'' 40000@540'400.0' 50000@554'' 60000@566'' "
                "70000@576'' 80000@585'' 90000@593''"},
        LogCase{"oneDecade", 1, 10, 1, 10000, 100000, 600,
                "10000M@0'1' 20000@180'2' 30000@286'3' 40000@361'4' 50000@419'5' 60000@466'6' 70000@507'7' "
                "80000@541'8' 90000@572'9'"},
        LogCase{"audio", 20, 20000, 20, 200, 300000, 635,
                "200@0'20' 400@60'40' 600@95'60' 800@120'' 1000M@139'100' 2000@199'200' 4000@260'400' "
                "6000@295'600' 8000@320'' 10000M@339'1000' 20000@399'2000' 40000@460'4000' 60000@495'' "
                "80000@520'' 100000M@539'10000' 200000@599'20000'"},
        // Fewer than 8 ticks: refined by fives.
        LogCase{"refined", 1, 3, 1, 100000, 320000, 635,
                "100000@0'1.0' 120000@99'1.2' 140000@183'1.4' 160000@256'1.6' 180000@320'1.8' 200000@378'2.0' "
                "220000@430'2.2' 240000@477'2.4' 260000@521'2.6' 280000@562'2.8' 300000@599'3.0'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AxeTest, LogPositionsAndBadRanges) {
  FakeScale s(1, 10);
  CParLogAxeXWithScaleMult a(&s, &options_);
  ASSERT_TRUE(a.BuildScale(&dc_, 600));
  ASSERT_TRUE(a.BuildTicks(&dc_, 600));
  int pos = 0;
  EXPECT_TRUE(a.ValueToPos(std::sqrt(10.0), &pos));
  EXPECT_EQ(pos, 300);  // half the decade
  EXPECT_NEAR(a.PosToValue(300), std::sqrt(10.0), 1e-9);
  // Zero and negative values have no logarithm; they go to the low limit instead of the first
  // tick, unlike the small positive value tried below.
  for (double v : {0.0, -1.0}) {
    EXPECT_FALSE(a.ValueToPos(v, &pos));
    EXPECT_EQ(pos, kPosMin);
  }
  EXPECT_TRUE(a.ValueToPos(1.0, &pos));
  EXPECT_EQ(pos, 0);
  EXPECT_FALSE(a.ValueToPos(0.5, &pos));  // below the first tick: placed at it, out of view
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(a.FirstTickOffset(600), 0);
  // With the multiplier the in-view test stays in axis units.
  a.SetMultiplier(60);
  a.EnableMultiplier(1);
  EXPECT_DOUBLE_EQ(a.GetViewMax(), 600);
  EXPECT_TRUE(a.ValueToPos(300, &pos));  // 300 / 60 = 5 within 1..10
  EXPECT_EQ(pos, static_cast<int>(std::floor(std::log10(5.0) * 600)));
  EXPECT_FALSE(a.ValueToPos(1200, &pos));  // 20 beyond 10, though within the view's 60..600
  EXPECT_FALSE(a.ValueToPos(30, &pos));    // 0.5 below 1
  EXPECT_EQ(a.FirstTickOffset(600), 0);
  // The maximum is not positive in any of these ranges, so there is no decade to start cutting
  // from.
  for (auto [mn, mx] : std::vector<std::pair<double, double>>{{-5, 0}, {-5, -1}, {0, 0}}) {
    FakeScale bad(mn, mx);
    CParLogAxeXWithScaleMult b(&bad, &options_);
    EXPECT_FALSE(b.BuildScale(&dc_, 600)) << mn << " " << mx;
    EXPECT_EQ(b.GetState(), kStateReset);
  }
  CParLogAxeXWithScaleMult c(&s, &options_);
  ASSERT_TRUE(c.BuildScale(&dc_, 600));
  EXPECT_FALSE(c.BuildTicks(&dc_, 0));
  EXPECT_EQ(c.GetState(), kStateRangeBuilt);
}

// The spacing is the distance between neighbouring labels, hidden ones included; the shown list
// holds only those that have room for their text.
struct FixedCase {
  const char* name;
  int count, current;
  bool vertical;
  int spacing;
  const char* shown;  // position'label' of the shown labels
};

class FixedBuildTest : public AxeTest, public ::testing::WithParamInterface<FixedCase> {};

// The axis values are the label numbers 0 to count - 1, so the scale's own range plays no part.
// Labels grow from two to three characters, which makes the room they need uneven.
TEST_P(FixedBuildTest, SpacingAndLayout) {
  const FixedCase c = GetParam();
  FakeScale s;
  std::unique_ptr<CFixedAxeBuild> a;
  if (c.vertical) a = std::make_unique<CFixedAxeY>(&s, &options_);
  else a = std::make_unique<CFixedAxeX>(&s, &options_);
  for (int i = 0; i < c.count; ++i) a->AddLabel(QString("L%1").arg(i * 7));
  a->SetTitle("Title");
  // The current label is set before building because the layout starts from it; -1 means there is
  // none.
  a->SetCurrentLabel(c.current);
  EXPECT_EQ(a->GetLabel(0), "");  // hidden until built
  ASSERT_TRUE(a->BuildScale(&dc_, 120));
  ASSERT_TRUE(a->BuildTicks(&dc_, 120));
  EXPECT_EQ(a->GetLabelPos(1) - a->GetLabelPos(0), c.spacing);
  EXPECT_EQ(a->GetTickSpan(), (c.count - 1) * c.spacing);
  EXPECT_DOUBLE_EQ(a->GetMax(), c.count - 1);
  EXPECT_EQ(a->GetZoomState(), 1);
  EXPECT_EQ(a->GetExponent(), 0);
  EXPECT_FALSE(a->IsStartLabelCentred());
  std::string shown;
  for (int i = 0; i < c.count; ++i)
    if (!a->GetLabel(i).isEmpty())
      shown += (shown.empty() ? "" : " ") + std::to_string(a->GetLabelPos(i)) + "'" + a->GetLabel(i).toStdString() + "'";
  EXPECT_EQ(shown, c.shown);
}

// In "tenX" the spacing is 87 / 9, cut to 9. L0 covers 0..12; L14 at 24 would start at 15, only 3
// units on, so the next label shown is L21, covering 24..42. A current label keeps its text and
// the others are thinned out from it, and a number outside the list counts as none.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedBuildTest,
    ::testing::Values(
        // Horizontal: usable 120 - 30 / 2 - 12, from half the first label (6); the far label
        // would reach past 120 - 30.
        FixedCase{"twoX", 2, -1, false, 87, "6'L0'"},
        // Vertical: usable 120 + 5 (plus half a digit height).
        FixedCase{"twoY", 2, -1, true, 125, "0'L0'"},
        FixedCase{"tenX", 10, -1, false, 9, "6'L0' 33'L21' 69'L49'"},
        FixedCase{"tenY", 10, -1, true, 13, "0'L0' 26'L14' 52'L28' 78'L42' 104'L56'"},
        // Around the current label in both directions.
        FixedCase{"tenXCurrent", 10, 4, false, 9, "15'L7' 42'L28'"},
        FixedCase{"tenYCurrent", 10, 5, true, 13, "13'L7' 39'L21' 65'L35' 91'L49' 117'L63'"},
        FixedCase{"currentOutside", 2, 4, false, 87, "6'L0'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AxeTest, FixedAxisEdges) {
  FakeScale s;
  CFixedAxeX one(&s, &options_);
  // Spacing is the usable length divided by count - 1, so a single label gives no interval and
  // neither stage succeeds.
  one.AddLabel("only");
  EXPECT_FALSE(one.BuildScale(&dc_, 100));
  EXPECT_FALSE(one.BuildTicks(&dc_, 100));
  EXPECT_EQ(one.GetState(), kStateReset);
  CFixedAxeX a(&s, &options_);
  for (const char* t : {"a", "bb", "ccc"}) a.AddLabel(t);
  ASSERT_TRUE(a.BuildScale(&dc_, 300));
  EXPECT_EQ(a.GetLabelWidth(&dc_, 1), 18);  // shown after the first stage
  // Mean of 6, 12 and 18 units.
  EXPECT_EQ(a.GetLabelWidth(&dc_, 2), 12);
  ASSERT_TRUE(a.BuildTicks(&dc_, 300));
  int pos = 0;
  EXPECT_TRUE(a.ValueToPos(1.5, &pos));
  // The first label sits half its width, 3 units, from the start, and a value between two labels
  // falls proportionally between their positions.
  EXPECT_EQ(pos, static_cast<int>(std::floor(a.GetLabelPos(1) - a.GetLabelPos(0)) * 1.5) + 3);
  // The last of three labels is number 2, so 2.5 is past the end.
  EXPECT_FALSE(a.ValueToPos(2.5, &pos));
  EXPECT_DOUBLE_EQ(a.PosToValue(a.GetLabelPos(2)), 2.0);
  // Without axis attributes a fixed axis is not valid.
  options_.withAttrs = false;
  CFixedAxeY none(&s, &options_);
  none.AddLabel("a");
  none.AddLabel("b");
  EXPECT_FALSE(none.IsValid());
  EXPECT_FALSE(none.BuildScale(&dc_, 100));
}

}  // namespace
}  // namespace qx::chart
