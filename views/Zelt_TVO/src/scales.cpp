/*
 * Maintains the data, manual and view ranges of an axis in the record behind range_, and computes
 * zooms on them. With rangeMode 1 the data range limits the view, otherwise the manual range does;
 * with viewMode 1 the getters report that full range instead of the view fields. The public
 * setters reject a missing record or unordered limits before calling the Plain and Clamped
 * helpers, which use range_ unchecked. The derived scales start at zero, add head room at the top,
 * or span zero symmetrically.
 */
#include "scales.h"

#include <algorithm>

namespace tvo {

namespace {

// If lo exceeds hi the result is hi, a case std::clamp does not allow.
double clampTo(double lo, double hi, double v) { return std::min(hi, std::max(v, lo)); }
bool ordered(double a, double b) { return a <= b; }  // false for a > b and for NaN

// A range narrower than the span keeps its minimum (never below the floor) and grows upwards.
void spanGuard(double& min, double& max, double span, double floor) {
  if (max - min < span) {
    min = std::max((max + min - span) / 2, floor);
    max = min + span;
  }
}

}  // namespace

// Keeps a and moves b up: with a minimum span of 2, 5 to 5.5 becomes 5 to 7. Equal limits pass the
// ordered test and are opened here.
void CAxisScale::Widen(double& a, double& b) const {
  if (b - a < minSpan_) {
    const double c = (a + b - minSpan_) / 2;
    if (a < c) {
      a = c;
      b = minSpan_ + a;
    } else {
      b = a + minSpan_;
    }
  }
}

double CAxisScale::GetCurrentMin() const {
  if (!range_) return 0.0;
  if (range_->viewMode != 1) return range_->viewMin;
  return range_->rangeMode == 1 ? range_->dataMin : range_->manualMin;
}

// Kept apart from GetCurrentMax because CZeroBasedScaleY adds its head room to this plain value.
double CAxisScale::PlainCurrentMax() const {
  if (!range_) return 0.0;
  if (range_->viewMode != 1) return range_->viewMax;
  return range_->rangeMode == 1 ? range_->dataMax : range_->manualMax;
}

double CAxisScale::GetCurrentMax() const { return PlainCurrentMax(); }

double CAxisScale::GetZoomOrFullMin() const {
  if (!range_) return 0.0;
  return range_->rangeMode == 1 ? range_->dataMin : range_->manualMin;
}

double CAxisScale::PlainZoomOrFullMax() const {
  if (!range_) return 0.0;
  return range_->rangeMode == 1 ? range_->dataMax : range_->manualMax;
}

double CAxisScale::GetZoomOrFullMax() const { return PlainZoomOrFullMax(); }

void CAxisScale::SetFullRange(double a, double b) {
  if (!range_ || !ordered(a, b)) return;
  SetFullRangePlain(a, b);
}

// In rangeMode 1 the manual range follows the data. A view that is not automatic is cut to the new
// limits: 20 to 80 becomes 20 to 50 when the data shrinks to 0 to 50.
void CAxisScale::SetFullRangePlain(double a, double b) {
  Widen(a, b);
  TV_RangeRecord& r = *range_;
  r.dataMin = a;
  r.dataMax = b;
  if (r.rangeMode == 1) {
    r.manualMin = a;
    r.manualMax = b;
    if (r.viewMode == 1) {
      r.viewMin = a;
      r.viewMax = b;
    } else {
      r.viewMin = clampTo(a, b, r.viewMin);
      r.viewMax = clampTo(a, b, r.viewMax);
    }
  } else {
    r.viewMin = clampTo(r.manualMin, r.manualMax, r.viewMin);
    r.viewMax = clampTo(r.manualMin, r.manualMax, r.viewMax);
  }
  spanGuard(r.viewMin, r.viewMax, minSpan_, r.viewMin);
}

void CAxisScale::SetZoomRange(double a, double b) {
  if (!range_ || !ordered(a, b)) return;
  SetZoomRangePlain(a, b);
}

// The view fields stay as they are until SetViewRange or SetAutoFlag(1) fits them to the new
// limits.
void CAxisScale::SetZoomRangePlain(double a, double b) {
  Widen(a, b);
  range_->rangeMode = 2;
  range_->manualMin = a;
  range_->manualMax = b;
}

void CAxisScale::SetViewClamped(double a, double b, double lo, double hi) {
  TV_RangeRecord& r = *range_;
  r.viewMin = clampTo(lo, hi, a);
  r.viewMax = clampTo(lo, hi, b);
  // Runs after the clamping, which can collapse the view to a single point. The floor is passed by
  // value, so it still holds the old minimum while viewMin is written.
  spanGuard(r.viewMin, r.viewMax, minSpan_, r.viewMin);
}

void CAxisScale::SetViewRange(double a, double b) {
  if (!range_ || !ordered(a, b)) return;
  if (range_->rangeMode == 1) SetViewClamped(a, b, range_->dataMin, range_->dataMax);
  else SetViewClamped(a, b, range_->manualMin, range_->manualMax);
}

void CAxisScale::SetRangeMode(int mode) {
  if (range_ && mode != 1) range_->rangeMode = 2;
}

void CAxisScale::SetAutoFlag(int value) {
  if (!range_) return;
  range_->viewMode = value;
  if (value == 1) SetViewRange(GetZoomOrFullMin(), GetZoomOrFullMax());
}

void CAxisScale::EnforceMinSpan() {
  if (!range_) return;
  TV_RangeRecord& r = *range_;
  spanGuard(r.dataMin, r.dataMax, minSpan_, r.dataMin);
  spanGuard(r.manualMin, r.manualMax, minSpan_, r.manualMin);
  spanGuard(r.viewMin, r.viewMax, minSpan_, r.viewMin);
}

// Type 1 halves the visible width and type 2 doubles it; kind puts x at the left edge, centre or
// right edge. With width 100 and x = 40, type 1 gives 40 to 90, 15 to 65 or -10 to 40 before
// clamping. A kind outside 1 to 3 returns kind - 3, which is never 0.
int CAxisScale::ZoomBy(int type, int kind, double x) {
  if (type != 1 && type != 2) return type;
  if (kind < 1 || kind > 3) return kind - 3;
  if (!range_) return 0;
  const double w = GetCurrentMax() - GetCurrentMin();
  double lo = GetZoomOrFullMin();
  double hi = GetZoomOrFullMax();
  Widen(lo, hi);
  const double nw = type == 1 ? w / 2 : 2 * w;
  double a = x;
  double b = x + nw;
  if (kind == 2) {
    const double half = type == 1 ? w / 4 : w;
    a = x - half;
    b = x + half;
  } else if (kind == 3) {
    a = x - nw;
    b = x;
  }
  SetViewRange(clampTo(lo, hi, a), clampTo(lo, hi, b));
  // Leaves automatic mode, since the getters would otherwise go on reporting the full range
  // instead of the zoomed view.
  SetAutoFlag(2);
  return 0;
}

// ---- CZeroBasedScale ----

void CZeroBasedScale::SetFullRange(double a, double b) {
  if (!range_ || !ordered(a, b) || b < 0) return;
  SetFullRangePlain(0.0, b);
}

void CZeroBasedScale::SetZoomRange(double a, double b) {
  if (!range_ || !ordered(a, b) || b < 0) return;
  b = std::min(b, range_->dataMax);
  a = std::max(a, 0.0);
  // Cutting to the data can reverse the limits: 60 to 80 with a data maximum of 50 becomes 60 to
  // 50 and is dropped.
  if (!ordered(a, b)) return;
  SetZoomRangePlain(a, b);
}

// ---- CZeroBasedScaleY ----

double CZeroBasedScaleY::HeadRoom() const { return std::min(0.05 * (GetFullMax() - GetFullMin()), 10.0); }

// Head room appears just when the view reaches the full maximum: for data 0 to 100, a maximum of
// 100 reports 105, while 80 stays 80.
double CZeroBasedScaleY::GetCurrentMax() const {
  const double m = PlainCurrentMax();
  const double f = GetFullMax();
  const double h = HeadRoom();
  return m >= f && m - f < h ? f + h : m;
}

double CZeroBasedScaleY::GetZoomOrFullMax() const {
  const double m = PlainZoomOrFullMax();
  const double f = GetFullMax();
  const double h = HeadRoom();
  return m - f < h ? f + h : m;
}

// ---- CPhaseScaleY ----

void CPhaseScaleY::EnforceMinSpan() {
  // Comes first because it may widen the view, and the mode below is derived from the final
  // limits: exactly 0 to 360 counts as the full view.
  CAxisScale::EnforceMinSpan();
  if (!range_) return;
  range_->viewMode = range_->viewMin == 0.0 && range_->viewMax == 360.0 ? 1 : 2;
}

// ---- CNyquistScale ----

void CNyquistScale::SetViewRange(double a, double b) {
  if (!range_ || !ordered(a, b)) return;
  if (range_->rangeMode == 1) SetViewClamped(a, b, -range_->dataMax, range_->dataMax);
  else SetViewClamped(a, b, range_->manualMin, range_->manualMax);
}

int CNyquistScale::ZoomBy(int type, int kind, double x) {
  if (type != 1 && type != 2) return type;
  if (kind < 1 || kind > 3) return kind - 3;
  if (!range_) return 0;
  // The width comes from the view fields in viewMode 2, otherwise from the symmetric range. For a
  // view of -40 to 40, b is 80, and type 1, kind 2 at x = 10 gives -10 to 30.
  const double b = range_->viewMode == 2 ? range_->viewMax - range_->viewMin : 2 * GetCurrentMax();
  const double m = GetZoomOrFullMax();
  double lo = -m;
  double hi = m;
  Widen(lo, hi);
  double from = x;
  double to = x;
  if (type == 1) {
    if (kind == 1) to = x + b / 2;
    else if (kind == 2) from = x - b / 4, to = x + b / 4;
    else from = x - b / 2;
  } else {
    if (kind == 1) to = x + 2 * b;
    else if (kind == 2) from = x - 2 * b, to = x + 2 * b;
    else from = x - 2 * b;
  }
  SetViewRange(clampTo(lo, hi, from), clampTo(lo, hi, to));
  SetAutoFlag(2);
  return 0;
}

}  // namespace tvo
