// The scale axis: mapping onto the page, modes, view ranges and zoom steps, the automatic ranges,
// the numeric tick steps with the nice division search, tick texts, caption and widths.
#include <algorithm>
#include <cmath>
#include <limits>

#include "init_var.h"
#include "tpict.h"

namespace curveview {

namespace {

double pow10(int k) { return std::pow(10.0, k); }

// The result lies in 0 to b - 1 for a positive b, where % keeps the sign of a: -7 and 5 give 3,
// not -2. So first - floorMod(first, s) is the multiple of s at or below first, below zero too.
int64_t floorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

int64_t ceilDiv(int64_t a, int64_t b) { return a / b + ((a % b != 0 && (a < 0) == (b < 0)) ? 1 : 0); }

// The width of a text as drawn (several lines: the widest).
int textExtent(TCanvas& canvas, const QString& text) {
  RECT r{0, 0, 0, 0};
  canvas.DrawText(text, &r, qx::chart::DT_CALCRECT);
  return r.right - r.left;
}

// The end of a view of at least `seconds` from lo: lo + seconds / 86400, moved up until the
// width in seconds is not below it (the sum alone may round below).
double timeWidthEnd(double lo, double seconds) {
  double hi = lo + seconds / 86400.0;
  for (int i = 0; i < 64 && (hi - lo) * 86400.0 < seconds; ++i) hi = std::nextafter(hi, HUGE_VAL);
  return hi;
}

}  // namespace

// The limit comes before the cast because casting a double outside the range of int is undefined.
// NaN gives 0, which a caller cannot tell from a real position 0.
int TruncToPos(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(std::trunc(v), -2147483647.0, 2147483646.0));
}

// ---- Nice steps ----
int NumericNiceStep(int step) {
  if (step <= 0) return step;
  int64_t b = 1;
  while (b * 10 <= step) b *= 10;
  // Rounds up to a listed multiple of b, the largest power of ten not above the step: 23 has b =
  // 10 and gives 25, 60 gives 100.
  for (double m : {1.0, 2.0, 2.5, 4.0, 5.0, 10.0})
    if (step <= static_cast<double>(b) * m) return static_cast<int>(std::trunc(static_cast<double>(b) * m));
  return step;
}

// Rounds up as NumericNiceStep does, but with tables that fit the calendar, scaled by powers of
// their base: with tuMinute a step of 20 becomes 30, and 90 has m = 60 and becomes 120.
int CalendarNiceStep(int unit, int step) {
  if (step <= 0 || unit < 1 || unit > 7) return step;
  static constexpr int decimal[] = {1, 2, 5, 10};
  static constexpr int sixty[] = {1, 2, 5, 10, 15, 30, 60};
  static constexpr int day[] = {1, 2, 3, 6, 12, 24};
  static constexpr int year[] = {1, 2, 3, 6, 12};
  const int* table = decimal;
  int count = 4, base = 10;
  if (unit == tuSecond || unit == tuMinute) table = sixty, count = 7, base = 60;
  if (unit == tuHour) table = day, count = 6, base = 24;
  if (unit == tuMonth) table = year, count = 5, base = 12;
  int64_t m = 1;
  while (m * base <= step) m *= base;
  for (int i = 0; i < count; ++i)
    if (m * table[i] >= step) return static_cast<int>(std::min<int64_t>(m * table[i], INT32_MAX));
  return step;
}

// For each count of divisions it looks for a nice step whose ticks, starting at a multiple of that
// step at or below first, reach last, and it keeps the count that widens the range least. For 30
// to 80 and three to five divisions, three need step 20 (20 to 80, ratio 1.2), four also 20 (20 to
// 100, 1.6) and five need 10 (30 to 80, 1.0), so five win.
NiceDivisions SearchNiceDivisions(int lo, int hi, int first, int last, int unit) {
  NiceDivisions best{0, 0, first, last};
  if (first >= last) return best;  // an inverted range has no ticks
  const int64_t span = static_cast<int64_t>(last) - first;
  double bestRatio = std::numeric_limits<double>::infinity();
  for (int n = std::max(lo, 1); n <= hi; ++n) {
    int64_t s = span == n ? 1 : std::max<int64_t>(ceilDiv(span, n), 1);
    int64_t candidate = first;
    for (;;) {
      s = unit == 0 ? NumericNiceStep(static_cast<int>(std::min<int64_t>(s, INT32_MAX)))
                    : CalendarNiceStep(unit, static_cast<int>(std::min<int64_t>(s, INT32_MAX)));
      candidate = first - floorMod(first, s);
      if (candidate + n * s >= last || s >= INT32_MAX) break;
      // Starting on a multiple of s can leave the last tick short. One more than a nice step makes
      // the next pass round up to a larger one: 15 to 45 with three divisions first gives 10 to
      // 40, then s = 11 becomes 20 and gives 0 to 60.
      ++s;
    }
    const int64_t candidateLast = candidate + n * s;
    const double ratio = static_cast<double>(candidateLast - candidate) / static_cast<double>(span);
    if (ratio < bestRatio) {
      bestRatio = ratio;
      best = {n, static_cast<int>(s), static_cast<int>(std::clamp<int64_t>(candidate, INT32_MIN, INT32_MAX)),
              static_cast<int>(std::clamp<int64_t>(candidateLast, INT32_MIN, INT32_MAX))};
    }
  }
  return best;
}

// ---- TgrAxe ----
TgrAxe::TgrAxe(Tpict* owner, uint8_t kind) : owner_(owner), kind_(kind) {
  if (owner) OnScaleChange = owner->scaleChangeEvent;
}

bool TgrAxe::IsTimeAxis() const { return kind_ == 0 && owner_ && owner_->argType == kTrendArgTime; }

void TgrAxe::EffectiveRangeChanged() {
  if (owner_) owner_->Invalidate(kStateNone);
  if (OnScaleChange) OnScaleChange(kind_);
}

// The position is written for values outside the displayed range too, with false as the result.
// With size zero, an empty range or a NaN, *pos keeps what the caller put there. For 0 to 100 on a
// size of 200 with origin 50, value 25 gives 100, and 120 gives 290 and false.
bool TgrAxe::ValueToPos(double v, int* pos) const {
  const int size = owner_->geometry[kind_];
  const int origin = owner_->geometry[kZoneLeft + kind_];
  if (size == 0) return false;
  const double step = (displayedMax - displayedMin) / size;
  if (step == 0.0) return false;
  const double p = std::floor((v - displayedMin) / step) + origin;
  if (std::isnan(p)) return false;
  *pos = static_cast<int>(std::clamp(p, -2147483647.0, 2147483646.0));
  return displayedMin <= v && v <= displayedMax;
}

double TgrAxe::PosToValue(int pos) const {
  const int size = owner_->geometry[kind_];
  if (size == 0) return displayedMin;
  const int origin = owner_->geometry[kZoneLeft + kind_];
  return displayedMin + (static_cast<double>(pos) - origin) * (displayedMax - displayedMin) / size;
}

// Mode 0 follows the full range, any other mode the view. The mode is stored even when the
// effective range stays the same, but then the picture is not invalidated and the listener is not
// called.
void TgrAxe::SetMode(uint8_t m) {
  const bool automatic = m == 0;
  const double lo = automatic ? fullMin : viewMin, hi = automatic ? fullMax : viewMax;
  const bool changed = effectiveMin != lo || effectiveMax != hi;
  mode = m;
  if (!changed) return;
  if (automatic) {
    viewMin = fullMin;
    viewMax = fullMax;
  }
  effectiveMin = lo;
  effectiveMax = hi;
  EffectiveRangeChanged();
}

// A view that runs over one end is shifted back with its length kept, and cut if it is longer than
// the full range: with 0 to 100, a request of -10 to 30 becomes 0 to 40, and 80 to 130 becomes 50
// to 100.
void TgrAxe::SetViewRange(double a, double b) {
  if (!std::isfinite(a) || !std::isfinite(b)) return;
  previousViewMin = viewMin;
  previousViewMax = viewMax;
  viewMin = a;
  viewMax = b;
  const double len = b - a;
  if (viewMin < fullMin) {
    viewMin = fullMin;
    viewMax = std::min(fullMin + len, fullMax);
  }
  if (viewMax > fullMax) {
    viewMax = fullMax;
    viewMin = std::max(fullMax - len, fullMin);
  }
  SetMode(1);
}

void TgrAxe::ApplyMinimumWidth(double& lo, double& hi) const {
  if (IsTimeAxis()) {
    if ((hi - lo) * 86400.0 < kMinTimeWidthSeconds) hi = timeWidthEnd(lo, kMinTimeWidthSeconds);
  } else if (lo + kMinValueWidth > hi) {
    hi = lo + kMinValueWidth;
  }
}

// Starts from the displayed range, which ComputeTicks has widened to whole ticks, not from the
// stored view. Micro halves the width and macro doubles it: 0 to 100 around its middle becomes 25
// to 75 or -50 to 150 before clipping.
void TgrAxe::Zoom(int scaleType) {
  const double d = displayedMax - displayedMin;
  const double c = kind_ == 1 ? (displayedMin + displayedMax) / 2 : owner_->cursor.argument;
  double lo = 0.0, hi = 0.0;
  switch (scaleType) {
    case estMicro:
      lo = c - d / 4;
      hi = c + d / 4;
      break;
    case estMacro:
      lo = c - d;
      hi = c + d;
      break;
    case estInsert: {
      const TgrGraph* active = owner_->ActiveGraph();
      if (kind_ != 1 || !active || active->Axis() != this || !owner_->ActiveUnitViewRange(&lo, &hi)) return;
      break;
    }
    default:
      return;
  }
  if (!std::isfinite(lo) || !std::isfinite(hi)) return;
  // Each end is clipped by itself, unlike in SetViewRange, so a zoom near an end gives a narrower
  // view rather than a shifted one.
  if (lo < fullMin) lo = fullMin;
  if (hi > fullMax) hi = fullMax;
  ApplyMinimumWidth(lo, hi);
  previousViewMin = viewMin;
  previousViewMax = viewMax;
  viewMin = lo;
  viewMax = hi;
  SetMode(1);
}

// ---- Ranges ----
void TgrAxe::CollectDataRange() {
  dataMin = 0.0;
  dataMax = kMinValueWidth;
  hasLowerLevel = hasUpperLevel = false;
  bool first = true;
  for (int i = 0; i < owner_->GraphCount(); ++i) {
    const TgrGraph* g = owner_->Graph(i);
    if (g->Axis() != this) continue;
    // Levels are gathered before the check for data, so a trend without values still contributes
    // its levels.
    if (g->warningLow || g->alarmLow) {
      lowestLowerLevel = hasLowerLevel ? std::min(lowestLowerLevel, g->lowerLevel) : g->lowerLevel;
      hasLowerLevel = true;
    }
    if (g->warningHigh || g->alarmHigh) {
      highestUpperLevel = hasUpperLevel ? std::max(highestUpperLevel, g->upperLevel) : g->upperLevel;
      hasUpperLevel = true;
    }
    // A trend without values (none in the period) has no data range to add.
    if (!g->hasData) continue;
    // The first trend replaces the default range instead of joining it: values of 50 to 60 would
    // otherwise give a range from 0.
    if (first) {
      dataMin = g->dataMin;
      dataMax = g->dataMax;
      first = false;
    } else {
      dataMin = std::min(dataMin, g->dataMin);
      dataMax = std::max(dataMax, g->dataMax);
    }
  }
  if (hasLowerLevel && hasUpperLevel && lowestLowerLevel + kMinValueWidth > highestUpperLevel)
    highestUpperLevel = lowestLowerLevel + kMinValueWidth;
  if (dataMin + kMinValueWidth > dataMax) dataMax = dataMin + kMinValueWidth;
}

// A limit given by the unit wins over data and levels at its end, and the margins leave it alone.
// A free end takes the data, then the levels if asked for, then a margin of one whole width: 10 to
// 20 with both ends free becomes 0 to 30.
void TgrAxe::AutoRange(bool includeLevels, bool margins) {
  const bool fixedLow = (unitFields & E_UNITHEADER_FIELD_UNIT_MIN) != 0;
  const bool fixedHigh = (unitFields & E_UNITHEADER_FIELD_UNIT_MAX) != 0;
  double lower = fixedLow ? unitMin : dataMin;
  if (!fixedLow && includeLevels && hasLowerLevel) lower = std::min(lower, lowestLowerLevel);
  double upper = fixedHigh ? unitMax : dataMax;
  if (!fixedHigh && includeLevels && hasUpperLevel) upper = std::max(upper, highestUpperLevel);
  if (lower + kMinValueWidth > upper) upper = lower + kMinValueWidth;
  if (margins) {
    const double w = upper - lower;
    if (!fixedLow) lower -= w;
    if (!fixedHigh) upper += w;
  }
  fullMin = lower;
  fullMax = upper;
  if (mode == 0) {
    effectiveMin = fullMin;
    effectiveMax = fullMax;
  }
}

void TgrAxe::ApplyRangeRules() {
  if (kind_ != 0) {
    AutoRange(owner_->params.showLevelLines, owner_->params.showPrognosis);
    return;
  }
  fullMin = unitMin;
  fullMax = owner_->params.showPrognosis ? unitMax + (unitMax - unitMin) * 0.5 : unitMax;
  if (mode == 0) {
    effectiveMin = fullMin;
    effectiveMax = fullMax;
  }
}

// Serves the argument axis and fails for the others. The unit limits have to be stored before
// ApplyRangeRules, which derives the full range from them.
HRESULT TgrAxe::Reset(double first, double last, bool automatic) {
  if (kind_ != 0) return E_FAIL;
  if (IsTimeAxis()) {
    if ((last - first) * 86400.0 < kMinTimeWidthSeconds) last = timeWidthEnd(first, kMinTimeWidthSeconds);
  } else if (last - first < kMinValueWidth) {
    last = first + kMinValueWidth;
  }
  unitMin = propMin = fullMin = first;
  unitMax = propMax = fullMax = last;
  colour = 255;
  ApplyRangeRules();
  if (automatic) {
    // The view of the new range is all of it: a user mode that follows (a stored view outside this
    // range, a zoom step) starts from this range, not from the view of an earlier family.
    viewMin = fullMin;
    viewMax = fullMax;
    SetMode(0);
  }
  return S_OK;
}

// ---- Numeric scale ----
int8_t TgrAxe::ComputeRange(TCanvas& canvas) {
  // Takes powers of ten out of the range until it can be rounded to whole numbers: e for large or
  // tiny values, se to give the span room for the divisions. For 0 to 0.5 on the argument axis e
  // stays 0, one pass of the last loop makes it 0 to 5 with se = -1, and the ticks run from 0 to
  // 50 in tenths of that.
  if (state >= kStateComputed) return state;
  double lo = effectiveMin, hi = effectiveMax;
  if (!std::isfinite(lo) || !std::isfinite(hi)) return state;
  double m = std::max(std::fabs(lo), std::fabs(hi));
  int e = 0;
  while (m >= 100000) {
    m *= 0.1, lo *= 0.1, hi *= 0.1;
    ++e;
  }
  if (hi - lo < 1e-32 && m < 1e-32) {
    lo -= 1e-32;
    hi += 1e-32;
    // [0, 0] has no magnitude to scale by: the widened range has.
    m = std::max(std::fabs(lo), std::fabs(hi));
  }
  while (m <= 1e-4) {
    m *= 10, lo *= 10, hi *= 10;
    --e;
  }
  int c = 3;
  if (kind_ != 0) {
    // Value axes share one tick count: once it is fixed, the next axis scales for the same number
    // of divisions, and ComputeTicks searches with that number alone.
    if (owner_->ValueTicksComputed() && owner_->valueTickCount >= 2) {
      c = owner_->valueTickCount - 1;
    } else {
      const int most = owner_->MaxTicks(canvas, 1) - 1;
      if (most <= 0) return state;
      c = std::min(3, most);
    }
  }
  int se = 0;
  // The bound on m keeps the later integers in range: m ends below 1e8, so ten times the rounded
  // ends is at most 1e9.
  while (c > hi - lo && m < 1e7) {
    m *= 10, lo *= 10, hi *= 10;
    --se;
  }
  int last = static_cast<int>(std::ceil(hi)), first = static_cast<int>(std::floor(lo));
  if (last - first < 0.01) {
    last += 1;
    first -= 1;
  }
  exponent = e;
  scaleExponent = se;
  displayedMin = first * pow10(e + se);
  displayedMax = last * pow10(e + se);
  firstTick = first * 10;
  lastTick = last * 10;
  state = kStateRange;
  if (kind_ != 0) return ComputeTicks(canvas);
  return state;
}

int8_t TgrAxe::ComputeTicks(TCanvas& canvas) {
  if (state != kStateRange) return state;
  const bool shared = kind_ != 0 && owner_->ValueTicksComputed() && owner_->valueTickCount >= 2;
  int lo = 0, hi = 0;
  if (shared) {
    lo = hi = owner_->valueTickCount - 1;
  } else {
    const int most = owner_->MaxTicks(canvas, kind_);
    if (most <= 1) return state;
    hi = most - 1;
    lo = std::min(3, hi);
  }
  const NiceDivisions r = SearchNiceDivisions(lo, hi, firstTick, lastTick, 0);
  if (r.divisions < 1) return state;
  firstTick = r.first;
  lastTick = r.last;
  tickStep = r.step;
  if (kind_ == 0) owner_->argTickCount = static_cast<uint8_t>(r.divisions + 1);
  else if (!shared) owner_->valueTickCount = static_cast<uint8_t>(r.divisions + 1);
  // Ticks count tenths of the scaled unit, hence the -1. The displayed range now ends on the outer
  // ticks and can be wider than the effective range.
  const double factor = pow10(exponent + scaleExponent - 1);
  displayedMin = firstTick * factor;
  displayedMax = lastTick * factor;
  decimals = -scaleExponent;
  const int64_t x = 4 * static_cast<int64_t>(tickStep);
  int64_t d = 1;
  while (d * 10 <= x) d *= 10;
  // A step such as 25 makes x a power of ten and needs one decimal more: with scaleExponent 0 its
  // ticks are 2.5 apart.
  if ((x == d || x == 3 * d) && tickStep * pow10(scaleExponent - 1) < 8) ++decimals;
  state = kStateComputed;
  return state;
}

// ---- Texts ----
QString TgrAxe::TickText(int i, int previous) const {
  // i counts tick units from firstTick, not ticks, so TickTextWidth passes multiples of tickStep.
  // The text leaves out the power in exponent, which TickValue includes.
  if (IsTimeAxis()) return TimeTickText(timeUnit, displayedMin, firstTick, lastTick, i, previous, scaleExponent);
  return FormatFixed((static_cast<double>(firstTick) + i) * pow10(scaleExponent - 1), 8, decimals);
}

double TgrAxe::TickValue(int i) const {
  if (IsTimeAxis()) return TimeTickTime(timeUnit, displayedMin, firstTick, i, scaleExponent);
  return (static_cast<double>(firstTick) + i) * pow10(exponent + scaleExponent - 1);
}

QString TgrAxe::Caption() const { return IsTimeAxis() ? TimeUnitWord(timeUnit) : QString::fromStdString(name); }

int TgrAxe::CaptionWidth(TCanvas& canvas) const {
  canvas.Font = owner_->current->axis.font;
  const QString caption = Caption();
  if (exponent == 0) return canvas.TextWidth(caption);
  return canvas.TextWidth(QStringLiteral("10")) + canvas.TextWidth(QString::number(exponent)) +
         canvas.TextWidth(caption);
}

int TgrAxe::TickTextWidth(TCanvas& canvas) const {
  canvas.Font = owner_->current->axis.font;
  // Before a range exists a sample text is measured, with a range but no ticks the two end texts,
  // and with ticks all of them. Then the argument axis gets the mean width and a value axis the
  // widest.
  if (state <= kStateNone) {
    if (IsTimeAxis()) return textExtent(canvas, QStringLiteral("11/11/99"));
    return 8 * canvas.TextWidth(QStringLiteral("6"));
  }
  const int span = lastTick - firstTick;
  if (state == kStateRange) return std::max(textExtent(canvas, TickText(0, -1)), textExtent(canvas, TickText(span, 0)));
  const int count = TickCount();
  if (count <= 0) return 0;
  int widest = 0;
  int64_t sum = 0;
  for (int k = 0; k < count; ++k) {
    const int w = textExtent(canvas, TickText(k * tickStep, (k - 1) * tickStep));
    widest = std::max(widest, w);
    sum += w;
  }
  return kind_ != 0 ? widest : static_cast<int>(sum / count);
}

}  // namespace curveview
