// The logarithmic axis builder (at most four decades) and the builder over fixed labels.
#include <algorithm>
#include <cmath>

#include "qxchart/axes.h"
#include "qxchart/drawing.h"
#include "axeutil.h"

namespace qx::chart {

using axeutil::clampPos;
using axeutil::digitsBelow;
using axeutil::pow10;

// --- CParLogAxe ----------------------------------------------------------------------------

double CParLogAxe::GetMin() const { return std::max(CAxe::GetMin(), GetMax() / 10000); }

// Scales the range by powers of ten until max lies around 10000 to 100000, then rounds outward to
// a whole-number grid. For 0.5 to 200, max grows to 20000 and min to 50 with x at -2, so
// firstTick_ is 50 * 0.01 = 0.5 and lastTick_ is 200. Bad ranges (not finite, negative, or max
// below min) return false before any of these members are written.
bool CParLogAxe::BuildScale(ChartDC* dc, int) {
  if (!ResetBuild(dc)) return false;
  if (state_ >= kStateBuilt) return true;
  double min = GetMin(), max = GetMax();
  if (!std::isfinite(min) || !std::isfinite(max) || min < 0 || max <= 0 || max < min) return false;
  int e = 0;
  while (max >= 100000) {
    max *= 0.1, min *= 0.1;
    ++e;
  }
  // An almost empty range is widened to both sides so that the axis keeps some extent. This may
  // push min below zero; the clamp of low to 1 further down absorbs that.
  if (max - min < 0.000001) {
    min -= 0.0000005;
    max += 0.0000005;
  }
  while (max <= 0.0001) {
    max *= 10, min *= 10;
    --e;
  }
  int x = 0;
  while (max < 10000) {
    max *= 10, min *= 10;
    --x;
  }
  const int high0 = static_cast<int>(std::ceil(max));
  // The grid starts at 1 at the lowest, because the tick code takes logarithms of grid values and
  // zero has none.
  const int low = std::max(1, static_cast<int>(std::floor(min)));
  // Keeps at least one grid unit between the ends, so a range that rounds to a single number still
  // has a positive length.
  const int high = std::max(high0, low + 1);
  exponent_ = e;
  extraExponent_ = x;
  firstTick_ = low * pow10(e + x);
  lastTick_ = high * pow10(e + x);
  // The indexes count tenths of a grid unit, which leaves room to subdivide steps in integers.
  // BuildTicks makes up for it with the extra -1 in its power of ten.
  lowIndex_ = low * 10;
  highIndex_ = high * 10;
  state_ = kStateRangeBuilt;
  return true;
}

// Limits the decades to four and copies the matching row into table_, whose entry k tells
// BuildDecades how densely to fill the k-th decade counted from the top. With three or four
// decades the lower ones get 5 instead of 10, so fewer ticks crowd the axis. Ends below 1 or in
// the wrong order give 0, which makes BuildTicks fail.
int CParLogAxe::CountDecades(int low, int high) {
  if (low < 1 || high < 1 || high < low) return 0;
  const int d = std::min(4, digitsBelow(high) - digitsBelow(low) + 1);
  static constexpr int kTables[3][4] = {{10, 10, 10, 5}, {10, 10, 5, 5}, {10, 5, 5, 5}};
  const int* t = kTables[d == 3 ? 1 : d == 4 ? 2 : 0];
  std::copy(t, t + 4, table_);
  return d;
}

// Second stage of the build: it needs the range left by BuildScale and fails if that has not run.
// It lays out whole decades, trims them to the range, refines until the preferred number of ticks
// is reached, and then moves lowIndex_ and highIndex_ out to the ticks kept.
bool CParLogAxe::BuildTicks(ChartDC* dc, int length) {
  if (!IsValid() || !dc || !ScaleRangeUsable()) return false;
  if (state_ > kStateRangeBuilt) return true;
  if (state_ < kStateRangeBuilt || length <= 0) return false;
  ticks_.clear();
  // The seed is one tick at 0 whose step is the first power of ten not below highIndex_, for
  // example 1000000 for 200000. BuildDecades splits it from the top down.
  int64_t top = 1;
  while (top < highIndex_) top *= 10;
  ticks_.push_back(TickRec{0, static_cast<int32_t>(top), 0, 0, 0, 0});
  const int d = CountDecades(lowIndex_, highIndex_);
  if (d < 1) return false;
  BuildDecades(d);
  TrimLow();
  const int wanted = GetPreferredIntervals();
  // Each refinement adds ticks; a bounded number of rounds keeps a range that cannot be
  // subdivided further from looping.
  for (int round = 0; round < 32 && static_cast<int>(ticks_.size()) < wanted; ++round) {
    if (!Refine(wanted)) break;
    TrimLow();
    TrimHigh();
  }
  if (ticks_.empty() || ticks_.front().value <= 0) return false;
  // The bounds change here and not earlier, since TrimLow and TrimHigh compare against the range
  // bounds during refinement. The upper end becomes the end of the last tick's step, so a last
  // tick of 200000 with step 100000 ends the axis at 300000.
  lowIndex_ = ticks_.front().value;
  highIndex_ = ticks_.back().value + ticks_.back().step;
  const double f = pow10(exponent_ + extraExponent_ - 1);
  firstTick_ = lowIndex_ * f;
  lastTick_ = highIndex_ * f;
  const double range = std::log10(GetMax() / GetMin());
  // The given length belongs to GetMin through GetMax, while the ticks may reach beyond both, so
  // their span is lengthened in proportion. With 0.5 to 200 on 400 pixels and ticks from 0.4 to
  // 300, it is 2.875 * 400 / 2.602, cut to 441.
  const double span = range > 0 ? std::log10(lastTick_ / firstTick_) * length / range : length;
  // The clamp comes before the cast because converting a double outside the int32_t range is
  // undefined.
  tickSpan_ = static_cast<int32_t>(std::clamp(span, 0.0, 2147483647.0));
  // Must be set before LayoutLabels, which asks GetTickPos for positions and would get 0 for each
  // tick without it.
  decadesPerPixel_ = tickSpan_ > 0 ? std::log10(static_cast<double>(highIndex_) / lowIndex_) / tickSpan_ : 0.0;
  ComputeDecimals(ticks_.front().step);
  LayoutLabels(dc, tickSpan_);
  state_ = kStateBuilt;
  return true;
}

// Each round splits the front tick, which stands at 0, into a new front of a tenth of its step, a
// major tick at that tenth, and the ticks up to the old step. From a step of 100000 with t of 5
// come 0, 10000 (major), 20000, 40000, 60000 and 80000. Inserting behind the front keeps the list
// ascending, and the next round works one decade lower.
void CParLogAxe::BuildDecades(int decades) {
  for (int k = 0; k < decades && k < 4 && !ticks_.empty(); ++k) {
    const int t = table_[k];
    const TickRec front = ticks_.front();
    const int32_t v = front.value, s = front.step;
    const int32_t s10 = s / 10;
    if (v > highIndex_) return;
    ticks_.front() = TickRec{0, s10, v, 0, 0, 0};
    // Nothing of this decade lies within the range, yet the front has already shrunk, so the next
    // call would start lower.
    if (v + s10 > highIndex_) return;
    ticks_.insert(ticks_.begin() + 1, TickRec{1, s10, v + s10, 0, 0, 0});
    const int32_t sub = s / t;
    // With t of 5 the ticks go up in twos, which leaves four after the major one (positions 2 to
    // 5); with 10 there are eight (positions 2 to 9).
    const int end = t == 5 ? 6 : t;
    int32_t value = v + 2 * s10;
    for (int pos = 2; pos < end && value <= highIndex_; ++pos, value += sub)
      ticks_.insert(ticks_.begin() + pos, TickRec{0, sub, value, 0, 0, 0});
  }
}

// Drops the ticks whose whole step ends at or below lowIndex_, so the first one kept starts the
// step that contains the lower bound. For a bound of 500, tick 400 with step 200 stays because it
// reaches 600. The tick at 0 is passed over, having no logarithm.
void CParLogAxe::TrimLow() {
  for (size_t i = 0; i < ticks_.size(); ++i)
    if (ticks_[i].value > 0 && static_cast<int64_t>(ticks_[i].value) + ticks_[i].step > lowIndex_) {
      ticks_.erase(ticks_.begin(), ticks_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

// Starts at the second tick so the list never becomes empty here. A tick exactly on highIndex_
// stays.
void CParLogAxe::TrimHigh() {
  for (size_t i = 1; i < ticks_.size(); ++i)
    if (ticks_[i].value > highIndex_) {
      ticks_.erase(ticks_.begin() + static_cast<std::ptrdiff_t>(i), ticks_.end());
      return;
    }
}

// Shares the wanted count between the ticks before the first later major tick and those from it
// on, weighted by their steps; the two shares add up to wanted before truncation. With i = 2, n =
// 4, b = 100, c = 1000 and wanted = 8, x is 3.33 and the shares are 1 and 6. Returns false when no
// tick was gained, which ends the loop in BuildTicks.
bool CParLogAxe::Refine(int wanted) {
  const int n = static_cast<int>(ticks_.size());
  if (wanted <= n || n == 0) return false;
  int i = 1;
  while (i < n && !ticks_[static_cast<size_t>(i)].major) ++i;
  if (i >= n) return SubdivideRange(0, n - 1, wanted) > 0 && static_cast<int>(ticks_.size()) > n;
  const double b = ticks_.front().step;
  const double c = ticks_[static_cast<size_t>(i)].step;
  const double x = c * wanted / ((n - i) * c + 2 * i * b);
  const int k = SubdivideRange(0, i - 1, static_cast<int>(2 * b * x / c * i));
  SubdivideRange(k, static_cast<int>(ticks_.size()) - 1, static_cast<int>(x * (n - i)));
  return static_cast<int>(ticks_.size()) > n;
}

// Replaces ticks a through b by finer ones and returns the index just behind them, where Refine
// begins its second run. The smallest factor that reaches wanted is used, else 10: three ticks of
// step 100 with 10 wanted fail with 2 and pass with 5, giving fifteen ticks of step 20. A return
// value of a means nothing was changed.
int CParLogAxe::SubdivideRange(int a, int b, int wanted) {
  if (b < a || a < 0 || b >= static_cast<int>(ticks_.size())) return a;
  const int32_t step = ticks_[static_cast<size_t>(a)].step;
  // Reduces the step to its leading digit, except that powers of ten from 10 up end as 10: 200
  // gives 2 and 100 gives 10.
  int32_t e = step;
  while (e > 10) e /= 10;
  double factors[3] = {2, 5, 10};
  // Quarters keep a step of 20 on round values (5), where five parts would give 4.
  if (e == 2) factors[1] = 4;
  if (e == 5) factors[0] = 2.5;
  const int f = b - a + 1;
  int parts = 10;
  for (double k : factors)
    if (k * f >= wanted) {
      parts = static_cast<int>(k);
      break;
    }
  const int32_t newStep = step / parts;
  if (newStep < 1) return a;  // the grid cannot be divided further
  std::vector<TickRec> made;
  made.reserve(static_cast<size_t>(f * parts));
  int32_t value = ticks_[static_cast<size_t>(a)].value;
  // Places where an old tick stood become major, except when the run starts at the front of the
  // list.
  for (int r = 0; r < f; ++r)
    for (int j = 0; j < parts; ++j, value += newStep)
      made.push_back(TickRec{static_cast<uint8_t>(j == 0 && a > 0), newStep, value, 0, 0, 0});
  ticks_.erase(ticks_.begin() + a, ticks_.begin() + b + 1);
  ticks_.insert(ticks_.begin() + a, made.begin(), made.end());
  return a + static_cast<int>(made.size());
}

// Pixels from the first tick, not from GetMin; FirstTickOffset gives the shift between the two.
int CParLogAxe::GetTickPos(int tick) const {
  if (tick < 0 || tick >= static_cast<int>(ticks_.size()) || decadesPerPixel_ <= 0 || lowIndex_ <= 0) return 0;
  return clampPos(std::log10(static_cast<double>(ticks_[static_cast<size_t>(tick)].value) / lowIndex_) /
                  decadesPerPixel_);
}

int CParLogAxe::GetTickValueIndex(int tick) const {
  if (tick < 0 || tick >= static_cast<int>(ticks_.size())) return 0;
  return ticks_[static_cast<size_t>(tick)].value - lowIndex_;
}

// Ticks whose label found no room in LayoutLabels yield an empty string, while negative numbers
// are passed on to the base class.
QString CParLogAxe::GetLabel(int label) const {
  if (label >= static_cast<int>(ticks_.size())) return QString();
  if (label >= 0 && !ticks_[static_cast<size_t>(label)].shown) return QString();
  return CAxeBuild::GetLabel(label);
}

// Inverse of LogValueToPos: position 0 is the first tick, and each pixel multiplies the value by
// the same factor.
double CParLogAxe::PosToValue(int pos) const { return firstTick_ * std::pow(10.0, pos * decadesPerPixel_); }

// Values below the first tick are placed on it, and the result tells whether the value is in view,
// so a position can be set although false is returned. The negated comparisons also catch NaN. A
// null pos is allowed when just the answer is wanted.
bool CParLogAxe::LogValueToPos(double value, int* pos) const {
  if (!(value > 0) || !(firstTick_ > 0) || !(decadesPerPixel_ > 0)) {
    if (pos) *pos = kPosMin;
    return false;
  }
  const double v = std::max(value, firstTick_);
  if (pos) *pos = clampPos(std::floor(std::log10(v / firstTick_) / decadesPerPixel_));
  // In view in axis units, whatever the multiplier makes of the view range.
  return CParLogAxe::GetViewMin() <= value && value <= CParLogAxe::GetViewMax();
}

bool CParLogAxe::ValueToPos(double value, int* pos) const { return LogValueToPos(value, pos); }

int CParLogAxe::FirstTickOffset(int) const {
  int pos = 0;
  LogValueToPos(GetMin(), &pos);
  return pos == kPosMin ? 0 : -pos;
}

// Chooses labels in two passes so that major ticks get their room first and the others fill the
// gaps. Each label claims its width plus one digit width on both sides: 20 wide with digits of 6
// at position 100 claims 84 to 116.
void CParLogAxe::LayoutLabels(ChartDC* dc, int span) {
  const Measure m(*this, dc);
  const int g = m.DigitWidth();
  const int n = static_cast<int>(ticks_.size());
  std::vector<int> half(static_cast<size_t>(n)), x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    TickRec& t = ticks_[static_cast<size_t>(i)];
    t.shown = 0;
    half[static_cast<size_t>(i)] = m.Width(GridLabelText(t.value)) / 2;
    x[static_cast<size_t>(i)] = GetTickPos(i);
  }
  int right = -10000;
  for (int i = 0; i < n; ++i) {
    TickRec& t = ticks_[static_cast<size_t>(i)];
    if (!t.major) continue;
    const int xi = x[static_cast<size_t>(i)], w2 = half[static_cast<size_t>(i)];
    const int left = xi - g - w2;
    if (left > right && xi + w2 + g < span) {
      t.shown = 1;
      t.left = left;
      t.right = right = xi + w2 + g;
    }
  }
  right = -10000;
  for (int i = 0; i < n; ++i) {
    TickRec& t = ticks_[static_cast<size_t>(i)];
    if (t.shown) {
      right = t.right;
      continue;
    }
    // The space ends at the next label already shown, which after the first pass is a major one,
    // or at the end of the span.
    int limit = span;
    for (int j = i + 1; j < n; ++j)
      if (ticks_[static_cast<size_t>(j)].shown) {
        limit = ticks_[static_cast<size_t>(j)].left;
        break;
      }
    const int xi = x[static_cast<size_t>(i)], w2 = half[static_cast<size_t>(i)];
    if (right < xi - w2 - g && xi + w2 + g < limit) {
      t.shown = 1;
      t.left = xi - w2 - g;
      t.right = right = xi + w2 + g;
    }
  }
}

// View values are axis values times the multiplier while enabled_ is set, and equal to them
// otherwise. The scale itself stays in axis units, so ValueToPos has to divide before looking up a
// position.
double CParLogAxeWithScaleMult::GetViewMin() const { return enabled_ ? GetMin() * multiplier_ : GetMin(); }
double CParLogAxeWithScaleMult::GetViewMax() const { return enabled_ ? GetMax() * multiplier_ : GetMax(); }
double CParLogAxeWithScaleMult::ToAxeValue(double v) const { return enabled_ ? v / multiplier_ : v; }
double CParLogAxeWithScaleMult::FromAxeValue(double v) const { return enabled_ ? v * multiplier_ : v; }
bool CParLogAxeWithScaleMult::ValueToPos(double value, int* pos) const {
  return LogValueToPos(ToAxeValue(value), pos);
}

// --- CFixedAxeBuild ------------------------------------------------------------------------

bool CFixedAxeBuild::IsValid() const { return GetTextAttr() != nullptr; }

// A label's index serves as its value on this axis. It starts hidden until BuildScale runs.
void CFixedAxeBuild::AddLabel(const QString& text) { labels_.push_back(Label{text, 0}); }

bool CFixedAxeBuild::IsLabelShown(int label) const {
  return label >= 0 && label < static_cast<int>(labels_.size()) && labels_[static_cast<size_t>(label)].shown;
}

QString CFixedAxeBuild::GetLabel(int label) const { return IsLabelShown(label) ? labels_[label].text : QString(); }

uint16_t CFixedAxeBuild::GetTitleWidth(ChartDC* dc) const { return Measure(*this, dc).Width(GetTitle()); }

// Mode 1 gives the widest label, other modes the average. Texts come through GetLabel, so a hidden
// label is measured as an empty string but still counts in the divisor.
uint16_t CFixedAxeBuild::GetLabelWidth(ChartDC* dc, int mode) const {
  const Measure m(*this, dc);
  const int n = static_cast<int>(labels_.size());
  unsigned widest = 0, sum = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned w = m.Width(GetLabel(i));
    widest = std::max(widest, w);
    sum += w;
  }
  if (mode == 1) return static_cast<uint16_t>(widest);
  return n > 0 ? static_cast<uint16_t>(sum / static_cast<unsigned>(n)) : 0;
}

// With a spacing of 100 and an offset of 10, label 2 lies at 210. The position is set for values
// outside 0 to GetMax too, and just the result tells them apart.
bool CFixedAxeBuild::ValueToPos(double value, int* pos) const {
  if (pos) *pos = clampPos(std::floor(labelSpacing_ * value) + offset_);
  return 0 <= value && value <= GetMax();
}

double CFixedAxeBuild::PosToValue(int pos) const {
  return labelSpacing_ != 0 ? static_cast<double>(pos - offset_) / labelSpacing_ : 0.0;
}

bool CFixedAxeBuild::BuildScale(ChartDC* dc, int) {
  if (!IsValid() || !dc) return false;
  if (state_ >= kStateRangeBuilt) return true;
  // Until LayoutLabels makes its choice all labels count as shown, so GetLabelWidth measures their
  // full texts in between.
  for (Label& l : labels_) l.shown = 1;
  // The spacing is divided by the number of gaps, n - 1, so a single label cannot form an axis.
  if (labels_.size() < 2) return false;
  state_ = kStateRangeBuilt;
  return true;
}

bool CFixedAxeBuild::BuildTicks(ChartDC* dc, int length) {
  if (!IsValid() || !dc) return false;
  if (state_ > kStateRangeBuilt) return true;
  if (state_ < kStateRangeBuilt || labels_.size() < 2 || length <= 0) return false;
  const Measure m(*this, dc);
  const int n = static_cast<int>(labels_.size());
  offset_ = 0;
  int usable = length;
  if (IsVertical() == 0) {
    // Leaves room at the right for half the title and the last label, and shifts the first label
    // in by half its width. With usable at 410, an offset of 10 and five labels, the spacing is
    // 400 / 4 = 100.
    usable = length - GetTitleWidth(dc) / 2 - m.Width(labels_.back().text);
    offset_ = m.Width(labels_.front().text) / 2;
  } else {
    usable = length - static_cast<int>(-0.5 * m.DigitHeight());
  }
  indexStep_ = 1;
  tickSpacing_ = labelSpacing_ = (usable - offset_) / (n - 1);
  LayoutLabels(dc, length);
  state_ = kStateBuilt;
  return true;
}

// Shows label i if it fits between the two limits, then moves the limit on the side it came from
// to its far edge. A label that does not fit leaves the limits alone, so the next one gets its
// chance.
void CFixedAxeBuild::PlaceLabel(int i, int direction, const Measure& m, int* leftLimit, int* rightLimit) {
  Label& l = labels_[static_cast<size_t>(i)];
  const int pos = GetLabelPos(i);
  const int ext = m.Width(l.text) / 2 + m.DigitWidth();
  const int left = pos - ext, right = pos + ext;
  if (left < *leftLimit || right > *rightLimit) return;
  l.shown = 1;
  if (direction > 0) *leftLimit = right;
  else *rightLimit = left;
}

// The current label is shown first without a test, and the others are placed outward from it so
// that none displaces it. Without a current label the walk goes from first to last.
void CFixedAxeBuild::LayoutLabels(ChartDC* dc, int length) {
  const Measure m(*this, dc);
  const int n = static_cast<int>(labels_.size());
  for (Label& l : labels_) l.shown = 0;
  const int c = GetCurrentLabel();
  const bool hasCurrent = c >= 0 && c < n;
  if (IsVertical() == 0) {
    const int farRight = length - GetTitleWidth(dc);
    if (hasCurrent) {
      labels_[static_cast<size_t>(c)].shown = 1;
      const int ext = m.Width(labels_[static_cast<size_t>(c)].text) / 2 + m.DigitWidth();
      int left = GetLabelPos(c) + ext, right = farRight;
      for (int i = c + 1; i < n; ++i) PlaceLabel(i, 1, m, &left, &right);
      left = -1000;
      right = GetLabelPos(c) - ext;
      for (int i = c - 1; i >= 0; --i) PlaceLabel(i, -1, m, &left, &right);
    } else {
      int left = -1000, right = farRight;
      for (int i = 0; i < n; ++i) PlaceLabel(i, 1, m, &left, &right);
    }
    return;
  }
  const int h = m.DigitHeight();
  // A label reserves three quarters of the digit height above and below its centre. With a height
  // of 12 that is 9, so two neighbours need 18 pixels between centres; below the current label,
  // where the start is a full height, they need 21.
  const int u = static_cast<int>(0.75 * h);
  auto show = [&](int i) { labels_[static_cast<size_t>(i)].shown = 1; };
  if (hasCurrent) {
    show(c);
    const int bottom = length - static_cast<int>(-0.5 * h);
    int running = GetLabelPos(c) + h;
    for (int i = c + 1; i < n; ++i) {
      const int p = GetLabelPos(i);
      if (p - u >= running && p + u <= bottom) {
        show(i);
        running = p + u;
      }
    }
    int upper = GetLabelPos(c) - u;
    for (int i = c - 1; i >= 0; --i) {
      const int p = GetLabelPos(i);
      if (p - u >= -1000 && p + u <= upper) {
        show(i);
        upper = p - u;
      }
    }
  } else {
    const int bottom = length - static_cast<int>(-0.75 * h);
    int running = -1000;
    for (int i = 0; i < n; ++i) {
      const int p = GetLabelPos(i);
      if (p - u >= running && p + u <= bottom) {
        show(i);
        running = p + u;
      }
    }
  }
}

}  // namespace qx::chart
