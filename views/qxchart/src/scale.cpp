/*
 * Keeps the data, manual and visible ranges of a chart axis in step within one RangeRecord. Mode 1
 * makes the base range follow the data and the view follow the base; otherwise the stored manual
 * and view values count. New ranges are checked and widened to a minimum width, and views are
 * clamped to the base. Without a record the getters here give 0 and range changes are ignored. The
 * derived scales adjust their input around zero before calling the base class.
 */
#include "qxchart/scale.h"

#include <algorithm>
#include <cmath>

namespace qx::chart {

namespace {
double clampInto(double a, double b, double v) { return std::min(b, std::max(a, v)); }
}  // namespace

bool CAxeScale::IsValidRange(double min, double max) { return std::isfinite(min) && std::isfinite(max) && min <= max; }

// The lower end stays and the upper one moves: with a minimum width of 1, 3..3 becomes 3..4.
void CAxeScale::Widen(double& min, double& max) const {
  if (max - min >= minWidth_) return;
  const double lo = (min + max - minWidth_) / 2;
  min = lo > min ? lo : min;
  max = min + minWidth_;
}

double CAxeScale::GetBaseMin() const {
  if (!range_) return 0.0;
  return range_->rangeMode == 1 ? range_->dataMin : range_->manualMin;
}

double CAxeScale::GetBaseMax() const {
  if (!range_) return 0.0;
  return range_->rangeMode == 1 ? range_->dataMax : range_->manualMax;
}

double CAxeScale::GetViewMin() const {
  if (!range_) return 0.0;
  return range_->viewMode == 1 ? GetBaseMin() : range_->viewMin;
}

double CAxeScale::GetViewMax() const {
  if (!range_) return 0.0;
  return range_->viewMode == 1 ? GetBaseMax() : range_->viewMax;
}

// With rangeMode 1, viewMode 2 and a view of 2..8, new data 4..20 leaves the view at 4..8; in
// viewMode 1 it becomes 4..20.
void CAxeScale::SetDataRange(double min, double max) {
  if (!range_ || !IsValidRange(min, max)) return;
  Widen(min, max);
  RangeRecord& r = *range_;
  r.dataMin = min;
  r.dataMax = max;
  if (r.rangeMode == 1) {
    r.manualMin = min;
    r.manualMax = max;
    if (r.viewMode == 1) {
      r.viewMin = min;
      r.viewMax = max;
    } else {
      r.viewMin = clampInto(min, max, r.viewMin);
      r.viewMax = clampInto(min, max, r.viewMax);
    }
  } else {
    r.viewMin = clampInto(r.manualMin, r.manualMax, r.viewMin);
    r.viewMax = clampInto(r.manualMin, r.manualMax, r.viewMax);
  }
  Widen(r.viewMin, r.viewMax);
}

void CAxeScale::SetManualRange(double min, double max) {
  if (!range_ || !IsValidRange(min, max)) return;
  Widen(min, max);
  range_->manualMin = min;
  range_->manualMax = max;
  range_->rangeMode = 2;
}

void CAxeScale::SetViewRange(double min, double max) {
  if (!range_ || !IsValidRange(min, max)) return;
  const double a = GetBaseMin(), b = GetBaseMax();
  range_->viewMin = clampInto(a, b, min);
  range_->viewMax = clampInto(a, b, max);
  Widen(range_->viewMin, range_->viewMax);
}

void CAxeScale::SetRangeMode(int mode) {
  if (range_ && mode != 1) range_->rangeMode = 2;
}

void CAxeScale::SetMinWidth(double width) {
  minWidth_ = std::isfinite(width) ? std::max(width, kMinScaleWidth) : kMinScaleWidth;
}

void CAxeScale::SetViewMode(int mode) {
  if (!range_) return;
  range_->viewMode = mode;
  if (mode == 1) SetViewRange(GetBaseMin(), GetBaseMax());
}

// SetMinWidth leaves stored ranges as they are; this applies the width to them.
void CAxeScale::EnforceMinWidth() {
  if (!range_) return;
  Widen(range_->dataMin, range_->dataMax);
  Widen(range_->manualMin, range_->manualMax);
  Widen(range_->viewMin, range_->viewMax);
}

// Kind 1 halves the width, 2 doubles it; x becomes the lower end, centre or upper end for anchors
// 1, 2 and 3. A view of 0..8 halved about 6 becomes 4..8, if the base range allows it.
void CAxeScale::Zoom(int kind, int anchor, double x) {
  if (!range_ || !std::isfinite(x)) return;
  const double w = GetViewMax() - GetViewMin();
  double bmin = GetBaseMin(), bmax = GetBaseMax();
  Widen(bmin, bmax);
  double nw = 0;
  if (kind == 1) nw = w / 2;
  else if (kind == 2) nw = w * 2;
  else return;
  double lo = 0, hi = 0;
  switch (anchor) {
    case 1: lo = x, hi = x + nw; break;
    case 2:
      lo = kind == 1 ? x - w / 4 : x - w;
      hi = kind == 1 ? x + w / 4 : x + w;
      break;
    case 3: lo = x - nw, hi = x; break;
    default: return;
  }
  SetViewRange(clampInto(bmin, bmax, lo), clampInto(bmin, bmax, hi));
  range_->viewMode = 2;
}

void CSymScale::SetDataRange(double min, double max) {
  if (!IsValidRange(min, max)) return;
  // Without this, 0..0 would give e = 0, and the base class would then widen only upward and lose
  // the symmetry.
  if (max - min < kMinScaleWidth) max = min + kMinScaleWidth;
  const double e = std::max(std::fabs(min), std::fabs(max));
  CAxeScale::SetDataRange(-e, e);
}

void CSymScale::SetManualRange(double min, double max) {
  if (!IsValidRange(min, max)) return;
  if (max - min < kMinScaleWidth) max = min + kMinScaleWidth;
  const double e = std::max(std::fabs(min), std::fabs(max));
  CAxeScale::SetManualRange(-e, e);
}

// -5..10 becomes 0..10, while -5..-2 becomes 0..-2, fails the check and leaves the record alone.
void CZeroBasedScale::SetDataRange(double min, double max) {
  if (std::isnan(min) || min < 0) min = 0;
  if (!IsValidRange(min, max)) return;
  CAxeScale::SetDataRange(min, max);
}

void CZeroBasedScale::SetManualRange(double min, double max) {
  if (!range_ || !std::isfinite(min) || !std::isfinite(max)) return;
  // With data 0..50, a request for -10..80 is cut to 0..50 and one for 60..80 is dropped.
  min = std::max(min, GetDataMin());
  max = std::min(max, GetDataMax());
  if (min > max) return;
  CAxeScale::SetManualRange(min, max);
}

}  // namespace qx::chart
