// The axis scales: the full, zoom and view ranges with their widening, clamping and span guard,
// the range mode and the automatic flag, the amplitude head-room, the phase scale's automatic
// rule, zooming, the symmetric Nyquist scale, and a scale without a range record.
#include "scales.h"

#include <gtest/gtest.h>

namespace {

using namespace tvo;

struct View {
  double min, max;
};

template <class S>
struct Bound {
  explicit Bound(double span = 1.0) : scale(span) { scale.SetRange(&range); }
  TV_RangeRecord range;
  S scale;
  View view() const { return {scale.GetCurrentMin(), scale.GetCurrentMax()}; }
};

#define EXPECT_VIEW(v, lo, hi) \
  do {                         \
    const View got = (v);      \
    EXPECT_DOUBLE_EQ(got.min, lo); \
    EXPECT_DOUBLE_EQ(got.max, hi); \
  } while (0)

TEST(TvoScale, FullRangeIsWidenedToTheMinimumSpan) {
  Bound<CAxisScale> b(1.0);
  b.scale.SetFullRange(5, 5);
  EXPECT_DOUBLE_EQ(b.scale.GetFullMin(), 5);
  EXPECT_DOUBLE_EQ(b.scale.GetFullMax(), 6);
  EXPECT_DOUBLE_EQ(b.scale.GetZoomMin(), 5);  // range mode 1: the zoom follows
  EXPECT_VIEW(b.view(), 5, 6);
  b.scale.SetFullRange(9, 3);  // reversed: ignored
  EXPECT_DOUBLE_EQ(b.scale.GetFullMax(), 6);
}

TEST(TvoScale, FullRangeClampsAManualViewAndAZoomKeepsItsOwn) {
  Bound<CAxisScale> b(1.0);
  b.scale.SetFullRange(0, 100);
  b.scale.SetViewRange(20, 80);
  b.scale.SetAutoFlag(2);
  b.scale.SetFullRange(50, 200);  // the manual view is clamped into the new full range
  EXPECT_DOUBLE_EQ(b.range.viewMin, 50);
  EXPECT_DOUBLE_EQ(b.range.viewMax, 80);
  b.scale.SetZoomRange(60, 70);
  EXPECT_EQ(b.scale.GetRangeMode(), 2);
  b.scale.SetFullRange(0, 1000);  // range mode 2: the view stays inside the zoom range
  EXPECT_DOUBLE_EQ(b.range.viewMin, 60);
  EXPECT_DOUBLE_EQ(b.range.viewMax, 70);
  EXPECT_DOUBLE_EQ(b.scale.GetZoomOrFullMin(), 60);
  b.scale.SetAutoFlag(1);  // automatic again: the view is the zoom range
  EXPECT_VIEW(b.view(), 60, 70);
  EXPECT_DOUBLE_EQ(b.range.viewMax, 70);
}

TEST(TvoScale, RangeModeOnlyEverBecomesTwo) {
  Bound<CAxisScale> b;
  b.scale.SetRangeMode(7);
  EXPECT_EQ(b.range.rangeMode, 2);
  b.scale.SetRangeMode(1);  // changes nothing
  EXPECT_EQ(b.range.rangeMode, 2);
}

TEST(TvoScale, ViewRangeIsClampedAndKeptAtTheMinimumSpan) {
  Bound<CAxisScale> b(10.0);
  b.scale.SetFullRange(0, 100);
  b.scale.SetViewRange(-50, 40);
  EXPECT_DOUBLE_EQ(b.range.viewMin, 0);
  EXPECT_DOUBLE_EQ(b.range.viewMax, 40);
  b.scale.SetViewRange(95, 99);  // narrower than the span: the maximum moves up
  EXPECT_DOUBLE_EQ(b.range.viewMin, 95);
  EXPECT_DOUBLE_EQ(b.range.viewMax, 105);
}

TEST(TvoScale, ZoomAboutAPoint) {
  struct Case {
    int type, kind;
    double lo, hi;
    int answer;
  };
  const Case cases[] = {
      {1, 2, 25, 75, 0},  {2, 2, 0, 100, 0},  // out: [-50, 150] clamped into the bounds
      {1, 1, 50, 100, 0}, {1, 3, 0, 50, 0},   {3, 2, 0, 100, 3},  // unknown type: answered, no change
      {1, 4, 0, 100, 1},  {1, 0, 0, 100, -3},                     // unknown kind: kind - 3
  };
  for (const Case& c : cases) {
    Bound<CAxisScale> b(1.0);
    b.scale.SetFullRange(0, 100);
    EXPECT_EQ(b.scale.ZoomBy(c.type, c.kind, 50), c.answer) << c.type << "/" << c.kind;
    EXPECT_VIEW(b.view(), c.lo, c.hi);
    EXPECT_EQ(b.scale.GetAutoFlag(), c.answer == 0 ? 2 : 1);
  }
}

TEST(TvoScale, ZeroBasedScaleStartsAtZero) {
  Bound<CZeroBasedScale> b(1.0);
  b.scale.SetFullRange(-5, 20);
  EXPECT_DOUBLE_EQ(b.scale.GetFullMin(), 0);
  EXPECT_DOUBLE_EQ(b.scale.GetFullMax(), 20);
  b.scale.SetFullRange(-9, -1);  // a negative maximum: ignored
  EXPECT_DOUBLE_EQ(b.scale.GetFullMax(), 20);
  b.scale.SetZoomRange(-3, 50);  // cut to [0, full maximum]
  EXPECT_DOUBLE_EQ(b.scale.GetZoomMin(), 0);
  EXPECT_DOUBLE_EQ(b.scale.GetZoomMax(), 20);
}

TEST(TvoScale, AmplitudeHeadRoom) {
  struct Case {
    double full, shown;
  };
  for (const Case c : {Case{1000, 1010}, Case{20, 21}}) {
    Bound<CZeroBasedScaleY> b(1.0);
    b.scale.SetFullRange(0, c.full);
    EXPECT_DOUBLE_EQ(b.scale.GetCurrentMax(), c.shown) << c.full;
    EXPECT_DOUBLE_EQ(b.scale.GetZoomOrFullMax(), c.shown);
  }
  Bound<CZeroBasedScaleY> b(1.0);
  b.scale.SetFullRange(0, 1000);
  b.scale.SetViewRange(0, 500);
  b.scale.SetAutoFlag(2);
  EXPECT_DOUBLE_EQ(b.scale.GetCurrentMax(), 500);  // below the full maximum: no head-room
}

TEST(TvoScale, PhaseScaleIsAutomaticExactlyAtFullCircle) {
  Bound<CPhaseScaleY> b(1.0);
  b.scale.SetFullRange(0, 360);
  b.scale.SetAutoFlag(2);
  b.scale.EnforceMinSpan();
  EXPECT_EQ(b.scale.GetAutoFlag(), 1);
  b.scale.SetViewRange(0, 180);
  b.scale.EnforceMinSpan();
  EXPECT_EQ(b.scale.GetAutoFlag(), 2);
}

TEST(TvoScale, NyquistScaleIsSymmetric) {
  Bound<CNyquistScale> b(0.1);
  b.scale.SetFullRange(0, 10);
  EXPECT_VIEW(b.view(), 0, 10);
  b.scale.SetViewRange(-4, 4);  // range mode 1: clamped into [-10, 10]
  b.scale.SetAutoFlag(2);
  EXPECT_EQ(b.scale.ZoomBy(1, 2, 0), 0);
  EXPECT_DOUBLE_EQ(b.range.viewMin, -2);
  EXPECT_DOUBLE_EQ(b.range.viewMax, 2);
  b.scale.SetViewRange(-40, 40);
  EXPECT_DOUBLE_EQ(b.range.viewMin, -10);
  EXPECT_DOUBLE_EQ(b.range.viewMax, 10);
}

TEST(TvoScale, WithoutARangeRecordNothingHappens) {
  CPhaseScaleY scale(1.0);
  scale.SetFullRange(0, 10);
  scale.SetZoomRange(1, 2);
  scale.SetViewRange(1, 2);
  scale.SetAutoFlag(1);
  scale.EnforceMinSpan();
  EXPECT_EQ(scale.ZoomBy(1, 2, 5), 0);
  EXPECT_EQ(scale.GetCurrentMin(), 0);
  EXPECT_EQ(scale.GetCurrentMax(), 0);
  EXPECT_EQ(scale.GetAutoFlag(), 0);
  EXPECT_EQ(scale.GetRangeMode(), 0);
  // Through the framework's interface the same scale reads the same.
  qx::chart::IScale& framework = scale;
  EXPECT_EQ(framework.GetViewMax(), 0);
}

}  // namespace
