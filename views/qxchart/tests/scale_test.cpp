// Scales over their range records and an axis set over fake axes.
#include <gtest/gtest.h>

#include <limits>

#include "qxchart/axeset.h"
#include "qxchart/scale.h"

namespace qx::chart {
namespace {

// Checks how scales store data, manual and view ranges in a RangeRecord that the test owns, and
// how an axis set builds its axes over two scales. A scale works through the record last given to
// SetRange, so tests read results from the record or the getters, and several scales can share one
// record. The base range is the data range in range mode 1 and the manual range in mode 2, and the
// view is clamped into it. The axis set tests use fake axes and count on options and scales
// outliving the set.
struct Bound {
  RangeRecord range;
  CAxeScale plain;
  CSymScale sym;
  CZeroBasedScale zero;
};

TEST(ScaleTest, DataRangeIsWidenedAndFollowedByTheView) {
  RangeRecord r;
  CAxeScale s;
  s.SetRange(&r);
  s.SetDataRange(5, 5);
  EXPECT_EQ(r.dataMin, 5);
  EXPECT_DOUBLE_EQ(r.dataMax, 5.000001);
  EXPECT_EQ(r.manualMin, 5);  // range mode 1 copies the data range
  s.SetDataRange(0, 100);
  EXPECT_EQ(s.GetViewMin(), 0);
  EXPECT_EQ(s.GetViewMax(), 100);
  s.SetDataRange(-10, 50);  // view mode 1: the view follows every new data range
  EXPECT_EQ(s.GetViewMin(), -10);
  EXPECT_EQ(s.GetViewMax(), 50);
}

TEST(ScaleTest, SymmetricAndZeroBasedRanges) {
  RangeRecord a, b, c;
  CSymScale sym;
  CZeroBasedScale zero;
  sym.SetRange(&a);
  zero.SetRange(&b);
  // The larger magnitude sets both ends: max(3, 2) = 3 gives -3..3.
  sym.SetDataRange(-3, 2);
  EXPECT_EQ(a.dataMin, -3);
  EXPECT_EQ(a.dataMax, 3);
  zero.SetDataRange(-3, 2);
  EXPECT_EQ(b.dataMin, 0);
  EXPECT_EQ(b.dataMax, 2);
  zero.SetRange(&c);
  // Marker values that no call here would produce, so finding them again shows that nothing was
  // stored.
  c.dataMin = 7, c.dataMax = 8;
  zero.SetDataRange(-3, -1);  // entirely below zero: nothing stored
  EXPECT_EQ(c.dataMin, 7);
  EXPECT_EQ(c.dataMax, 8);
  zero.SetRange(&b);
  zero.SetDataRange(0, 200);
  // Cut at zero and at the data end: -10..1000 over the data 0..200 becomes 0..200. Storing it
  // also switches to range mode 2.
  zero.SetManualRange(-10, 1000);
  EXPECT_EQ(b.manualMin, 0);
  EXPECT_EQ(b.manualMax, 200);
  EXPECT_EQ(b.rangeMode, 2);
}

TEST(ScaleTest, BadRangesAreNotStored) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  RangeRecord r;
  CAxeScale s;
  s.SetRange(&r);
  s.SetDataRange(0, 10);
  const RangeRecord before = r;
  // One reversed pair, then a NaN and an infinity at either end. A refused manual range must leave
  // the range mode alone too.
  const std::pair<double, double> bad[] = {{5, 1}, {nan, 1}, {0, nan}, {-inf, 1}, {0, inf}};
  for (auto [lo, hi] : bad) {
    s.SetDataRange(lo, hi);
    s.SetManualRange(lo, hi);
    s.SetViewRange(lo, hi);
  }
  s.Zoom(1, 2, nan);
  s.Zoom(2, 1, inf);
  CSymScale sym;
  sym.SetRange(&r);
  sym.SetDataRange(nan, 1);
  CZeroBasedScale zero;
  zero.SetRange(&r);
  zero.SetDataRange(0, nan);
  zero.SetManualRange(nan, 5);
  // Three scales wrote through the same record, so one comparison of its bytes covers every
  // refused call above.
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
  // A scale without a record answers 0 and changes nothing.
  CAxeScale unbound;
  unbound.SetDataRange(0, 1);
  unbound.Zoom(1, 2, 0.5);
  EXPECT_EQ(unbound.GetViewMax(), 0);
}

TEST(ScaleTest, ZoomAnchorsAndModes) {
  RangeRecord r;
  CAxeScale s;
  s.SetRange(&r);
  s.SetDataRange(0, 100);
  // Kind 1 halves the width and anchor 2 centres it: 100 becomes 50 around 50, so 25..75. Zooming
  // also sets view mode 2.
  s.Zoom(1, 2, 50);
  EXPECT_EQ(s.GetViewMin(), 25);
  EXPECT_EQ(s.GetViewMax(), 75);
  EXPECT_EQ(s.GetViewMode(), 2);
  s.SetDataRange(0, 100);  // zoomed: the view stays (clamped into the data)
  EXPECT_EQ(s.GetViewMin(), 25);
  s.Zoom(2, 2, 50);
  EXPECT_EQ(s.GetViewMin(), 0);
  EXPECT_EQ(s.GetViewMax(), 100);
  // Kind 2 doubles the width: 200 from 90 would reach 290, and the clamp cuts it to 90..100.
  s.Zoom(2, 1, 90);  // out, anchored at the left end, clamped into the base range
  EXPECT_EQ(s.GetViewMin(), 90);
  EXPECT_EQ(s.GetViewMax(), 100);
  s.SetViewMode(1);
  EXPECT_EQ(s.GetViewMin(), 0);
  EXPECT_EQ(s.GetViewMax(), 100);
  s.Zoom(1, 3, 40);  // in, anchored at the right end: [-10, 40] clamped
  EXPECT_EQ(s.GetViewMin(), 0);
  EXPECT_EQ(s.GetViewMax(), 40);
  // The current width is the clamped 40, not 50, so halving gives 20 from the left end 10.
  s.Zoom(1, 1, 10);
  EXPECT_EQ(s.GetViewMin(), 10);
  EXPECT_EQ(s.GetViewMax(), 30);
  const RangeRecord before = r;
  s.Zoom(3, 2, 50);  // unknown kind
  s.Zoom(1, 4, 50);  // unknown anchor
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
}

TEST(ScaleTest, RangeModeAndManualRange) {
  RangeRecord r;
  CAxeScale s;
  s.SetRange(&r);
  s.SetDataRange(0, 10);
  s.SetManualRange(2, 8);
  EXPECT_EQ(r.rangeMode, 2);
  EXPECT_EQ(s.GetBaseMin(), 2);
  s.SetRangeMode(1);  // leaves range mode 2
  EXPECT_EQ(s.GetRangeMode(), 2);
  // The clamp to 2..8 shows that the manual range is still the base after SetRangeMode(1).
  s.SetViewRange(0, 20);  // clamped into the manual range
  EXPECT_EQ(s.GetViewRangeMin(), 2);
  EXPECT_EQ(s.GetViewRangeMax(), 8);
  // Zero is raised to the smallest width, 1e-6, the same widening that 5..5 got from SetDataRange.
  s.SetMinWidth(0);
  EXPECT_EQ(s.GetMinWidth(), 1e-6);
  s.SetMinWidth(100);
  // The data 0..10 grows to 0..100, not to the -45..55 that centring on 5 would give.
  s.EnforceMinWidth();
  EXPECT_EQ(r.dataMin, 0);
  EXPECT_EQ(r.dataMax, 100);
  EXPECT_EQ(r.viewMax - r.viewMin, 100);
}

// --- axis set --------------------------------------------------------------------------------

class FakeAxe : public CAxe {
 public:
  // Starts as drawn, so that a later reset shows as a change of state.
  FakeAxe(IAxeScale* scale, CUIOptions* options) : CAxe(scale, options) { SetState(kStateDrawn); }
};
class FakeAxeX2 : public FakeAxe {
  using FakeAxe::FakeAxe;
};
class FakeAxeY2 : public FakeAxe {
  using FakeAxe::FakeAxe;
};

class NoAttrOptions : public CUIOptions {
 public:
  LabelOptions* GetLabelOptions() override { return &labels; }
  ExtremumOptions* GetExtremumOptions() override { return &extremums; }
  // A null picture attribute makes the set's attribute getters answer null while its axes still
  // exist.
  IPictAttr* GetPictAttr() override { return nullptr; }
  PageParams* GetPageParams() override { return &page; }
  LabelOptions labels;
  ExtremumOptions extremums;
  PageParams page;
};

using FakeSet = CAxeXYSet<FakeAxe, FakeAxe, FakeAxeX2, FakeAxeY2>;

TEST(AxeSetTest, AxesOnlyWithOptionsAndSecondAxesOnRequest) {
  CAxeScale sx, sy;
  // Both second axes are requested, yet without options not even the first ones are made.
  FakeSet none(nullptr, &sx, &sy, true, true);
  EXPECT_EQ(none.GetAxeX(), nullptr);
  EXPECT_EQ(none.GetFirstAxeY(), nullptr);
  EXPECT_EQ(none.GetPictAttr(), nullptr);
  none.ResetAxes();

  NoAttrOptions options;
  FakeSet one(&options, &sx, &sy, true, false);
  ASSERT_NE(one.GetFirstAxeX(), nullptr);
  ASSERT_NE(one.GetSecondAxeX(), nullptr);
  EXPECT_EQ(one.GetSecondAxeY(), nullptr);
  EXPECT_EQ(one.GetFirstAxeX()->GetScale(), &sx);
  EXPECT_EQ(one.GetSecondAxeX()->GetScale(), &sx);
  EXPECT_EQ(one.GetFirstAxeY()->GetScale(), &sy);
  EXPECT_EQ(one.GetAxeX(), one.GetFirstAxeX());  // use flags start at 0
  EXPECT_EQ(one.SetUseSecondX(1), 1);
  EXPECT_EQ(one.GetAxeX(), one.GetSecondAxeX());
  // The flag is stored and answered even though no second Y axis exists; GetAxeY then falls back
  // to the first.
  EXPECT_EQ(one.SetUseSecondY(1), 1);
  EXPECT_EQ(one.GetAxeY(), one.GetFirstAxeY());  // no second Y axis
  // The address is no graph, only a non-null pointer that the set does not know, so it must not be
  // read as one.
  EXPECT_EQ(one.GetScaleYFor(reinterpret_cast<CGraph*>(&sx)), nullptr);
  EXPECT_EQ(one.GetScaleYFor(nullptr), &sy);
  EXPECT_EQ(one.GetScaleX(), &sx);
  EXPECT_EQ(one.GetScaleCount(), 1);
  EXPECT_EQ(one.GetAxeAttr(), nullptr);
  EXPECT_EQ(one.GetLineAttr(), nullptr);
  one.SetTitleX("f, Hz");
  EXPECT_EQ(one.GetFirstAxeX()->GetTitle(), "f, Hz");
  EXPECT_EQ(one.GetSecondAxeX()->GetTitle(), "f, Hz");
  one.SetTitleY("A");
  EXPECT_EQ(one.GetFirstAxeY()->GetTitle(), "A");
  one.ResetAxes();
  EXPECT_EQ(one.GetFirstAxeX()->GetState(), kStateReset);
  EXPECT_EQ(one.GetSecondAxeX()->GetState(), kStateReset);
  EXPECT_EQ(one.GetFirstAxeY()->GetState(), kStateReset);
}

}  // namespace
}  // namespace qx::chart
