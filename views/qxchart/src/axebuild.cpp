// The linear axis builders: plain, more labels, decibels, time and the value multiplier.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "qxchart/axes.h"
#include "qxchart/drawing.h"
#include "qxchart/scale.h"
#include "qxchart/strings.h"
#include "qxchart/utils.h"
#include "axeutil.h"

namespace qx::chart {

using axeutil::clampPos;
using axeutil::pow10;
using axeutil::powerBelow;

namespace {

// A length clamped into 32 bits (a degenerate range gives an infinite one).
int clampLength(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(v, -2147483647.0, 2147483647.0));
}

}  // namespace

// --- CAxeBuild -----------------------------------------------------------------------------

bool CAxeBuild::ResetBuild(ChartDC* dc) {
  if (!IsValid() || !dc || !ScaleRangeUsable()) return false;
  if (state_ < kStateBuilt) {
    exponent_ = extraExponent_ = decimals_ = 0;
    tickCount_ = labelCount_ = 0;
    lowIndex_ = highIndex_ = 0;
    firstTick_ = lastTick_ = 0.0;
  }
  return true;
}

QString CAxeBuild::GetLabelFormat() const { return QStringLiteral("%8.%1f").arg(decimals_); }

// Finds the decimals needed to write a grid step. x is the step in label units: step 25 with
// extraExponent_ 0 is 2.5, 4 * y is then 10, a power of ten, and one decimal is added; step 10 is
// 1 and gets none.
void CAxeBuild::ComputeDecimals(int step) {
  const double x = step * pow10(extraExponent_ - 1);
  int d = 0;
  double y = x;
  if (y > 0 && y < 1)
    while (y < 1) {
      y *= 10;
      ++d;
    }
  const int64_t q = static_cast<int64_t>(4 * y);
  if (q >= 1) {
    const int64_t p = powerBelow(q);
    if ((q == p || q == 3 * p) && y < 8) ++d;
  }
  const int64_t r = static_cast<int64_t>(8 * y);
  if (r >= 1) {
    const int64_t p = powerBelow(r);
    if (r == p || r == 3 * p || r == 5 * p || r == 7 * p) {
      if (x < 10) d += 2;
      else if (x < 100) d += 1;
    }
  }
  decimals_ = d;
}

// Negative labels need no ticks: -1 is the low end, -2 the high end, others the middle.
// GetLabelWidth relies on this before BuildTicks has run.
double CAxeBuild::LabelGridIndex(int label) const {
  if (label >= 0) return static_cast<double>(lowIndex_) + GetTickValueIndex(label);
  if (label == -1) return lowIndex_;
  if (label == -2) return highIndex_;
  return (lowIndex_ + highIndex_) / 2;
}

QString CAxeBuild::GridLabelText(double gridIndex) const {
  // printf's "%8.<decimals>f" in the C locale, blanks trimmed.
  const double v = gridIndex * pow10(extraExponent_ - 1);
  if (!std::isfinite(v)) return QString();
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, std::clamp(decimals_, 0, 340));
  if (r.ec != std::errc()) return QString();
  return QString::fromLatin1(buf, static_cast<int>(r.ptr - buf));
}

QString CAxeBuild::GetLabel(int label) const { return GridLabelText(LabelGridIndex(label)); }

uint16_t CAxeBuild::GetTitleWidth(ChartDC* dc) const {
  QString text;
  if (exponent_ != 0) text = QStringLiteral("10") + QString::number(exponent_);
  text += GetTitle();
  return Measure(*this, dc).Width(text);
}

uint16_t CAxeBuild::GetLabelWidth(ChartDC* dc, int mode) const {
  const Measure m(*this, dc);
  // The pitch may be asked for while no ticks exist, so the wider end label is used then. mode
  // counts only for a built axis: 1 gives the widest label, other values the mean.
  if (state_ == kStateRangeBuilt) return std::max(m.Width(GetLabel(-1)), m.Width(GetLabel(-2)));
  if (state_ < kStateRangeBuilt) return static_cast<uint16_t>(8 * m.DigitWidth());
  const int n = GetTickCount();
  unsigned widest = 0, sum = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned w = m.Width(GetLabel(i));
    widest = std::max(widest, w);
    sum += w;
  }
  if (mode == 1) return static_cast<uint16_t>(widest);
  return n > 0 ? static_cast<uint16_t>(sum / static_cast<unsigned>(n)) : 0;
}

// --- CParLineAxe ---------------------------------------------------------------------------

bool CParLineAxe::BuildScale(ChartDC* dc, int) {
  if (!ResetBuild(dc)) return false;
  if (state_ >= kStateBuilt) return true;
  step_ = tickSpacing_ = labelSpacing_ = 0;
  double min = GetMin(), max = GetMax();
  if (!std::isfinite(min) || !std::isfinite(max) || max < min) return false;
  int e = 0;
  double m = std::max(std::fabs(min), std::fabs(max));
  // Counts the tens taken out into e, the exponent drawn with the title: 0 to 250000 becomes 0 to
  // 25000 with e = 1.
  while (m >= 100000) {
    m *= 0.1, min *= 0.1, max *= 0.1;
    ++e;
  }
  // A range at zero would leave m at 0, and the next loop would multiply it by ten for ever.
  if (max - min < 0.000001 && m < 0.000001) {
    max += 0.0000005;
    min -= 0.0000005;
    m = std::max(std::fabs(min), std::fabs(max));
  }
  while (m <= 0.0001) {
    m *= 10, min *= 10, max *= 10;
    --e;
  }
  int x = 0;
  // Stretches a narrow range to 4 grid units or more; x goes into the labels, not the title: 0 to
  // 0.5 becomes 0 to 5 with x = -1. The stop at 10000000 ends the loop for a constant and keeps
  // the indices below inside an int.
  while (max - min < 4) {
    if (m >= 10000000) break;
    m *= 10, min *= 10, max *= 10;
    --x;
  }
  int high = static_cast<int>(std::ceil(max));
  int low = static_cast<int>(std::floor(min));
  if (high == low) ++high, --low;
  exponent_ = e;
  extraExponent_ = x;
  firstTick_ = low * pow10(e + x);
  lastTick_ = high * pow10(e + x);
  // Indices count tenths of a grid unit so that steps like 2.5 stay whole numbers; hence the - 1
  // in the exponent wherever an index becomes a value.
  lowIndex_ = low * 10;
  highIndex_ = high * 10;
  state_ = kStateRangeBuilt;
  return true;
}

bool CParLineAxe::BuildTicks(ChartDC* dc, int length) {
  if (!IsValid() || !dc || !ScaleRangeUsable()) return false;
  if (state_ > kStateRangeBuilt) return true;
  if (state_ < kStateRangeBuilt) return false;
  int l = length;
  // MaxLabels may lengthen its argument, so it works on the copy l; the spacing below uses the
  // true length.
  const int c = MaxLabels(dc, l);
  if (c < 2) return false;
  ChooseStep(std::min(c - 1, 4), c - 1);
  const double f = pow10(exponent_ + extraExponent_ - 1);
  firstTick_ = lowIndex_ * f;
  lastTick_ = highIndex_ * f;
  // A range of no width (a constant signal on a scale without a minimum width) shows the grid
  // over the whole length.
  const double width = GetMax() - GetMin();
  // Positions covered by the grid, which may reach past the view: 0 to 7.5 over 240 positions with
  // a grid from 0 to 8 gives 256, and five ticks stand 64 apart.
  const int u = width > 0 ? clampLength((lastTick_ - firstTick_) / (width / length)) : length;
  labelCount_ = tickCount_;
  tickSpacing_ = labelSpacing_ = tickCount_ > 1 ? u / (tickCount_ - 1) : 0;
  ComputeDecimals(step_);
  LayoutLabels(dc, length);
  state_ = kStateBuilt;
  return true;
}

uint8_t CParLineAxe::MaxLabels(ChartDC* dc, int& length) const {
  if (length <= 0) return 1;
  const int p = std::max<int>(1, GetLabelPitch(dc));
  const int n = length / p + 1;
  if (n < 3) {
    length = 2 * p;
    return 3;
  }
  return static_cast<uint8_t>(std::min(n, 17));
}

uint8_t CBuildTitleAxeY::MaxLabels(ChartDC* dc, int& length) const {
  if (length <= 0) return 1;
  return MaxLabelsWithTitle(GetLabelPitch(dc), length);
}

uint8_t CBuildTitleAxeY::MaxLabelsWithTitle(int pitch, int& length) {
  if (length <= 0) return 1;
  const int p = std::max(1, pitch);
  const int n = length / p + 3;
  length = p * (n - 1);
  return static_cast<uint8_t>(std::min(n, 17));
}

// Tries each interval count and keeps the grid that widens the range least; a tie keeps the
// earlier count. Outside zoom state 1, distance from the preferred count also weighs: for indices
// 0 to 80, 4 and 8 intervals both fit exactly, and if 8 is preferred the factor 4 / 8 lets it win.
void CParLineAxe::ChooseStep(int first, int last) {
  if (lowIndex_ == highIndex_) return;
  const int low0 = lowIndex_, high0 = highIndex_;
  tickCount_ = first + 1;
  double best = 2.0;
  const double r0 = 1.0 / (high0 - low0);
  const int preferred = GetPreferredIntervals();
  for (int n = first; n <= last; ++n) {
    int step = 1, low = low0, high = high0;
    FitRange(n, step, low, high);
    const double ratio = (high - low) * r0;
    double score = ratio / best;
    if (GetZoomState() != 1)
      score *= static_cast<double>(std::abs(n - preferred) + 4) / (std::abs((tickCount_ - 1) - preferred) + 4);
    if (n == first || score < 1.0) {
      best = ratio;
      tickCount_ = n + 1;
      lowIndex_ = low;
      highIndex_ = high;
      step_ = step;
    }
  }
}

// Finds a rounded step and a low end that is a multiple of it, so that n steps cover the range.
// For -30 to 50 and n = 4, step 20 starts at -40 and reaches only 40, so the search restarts from
// -30 with 21, rounded to 25, and gets -50 to 50.
void CParLineAxe::FitRange(int n, int& step, int& low, int& high) const {
  if (n < 1) return;
  const int d = high - low;
  if (d == n) {
    step = 1;
    return;
  }
  step = std::max(1, (d + n - 1) / n);
  RoundStepUp(step);
  const int given = low;
  for (;;) {
    // Adding step before the second % keeps rem from going negative when low is.
    const int rem = ((low % step) + step) % step;
    low -= rem;
    if (static_cast<int64_t>(low) + static_cast<int64_t>(n) * step >= high) break;
    low = given;
    ++step;
    RoundStepUp(step);
  }
  high = low + n * step;
}

bool CParLineAxe::RoundStepUp(int& step) const {
  if (step < 1) return false;
  // Rounds up to 1, 2, 2.5, 4, 5 or 10 times the power of ten below: 13 becomes 20 and 26 becomes
  // 40.
  const double b = static_cast<double>(powerBelow(step));
  for (double k : {1.0, 2.0, 2.5, 4.0, 5.0, 10.0}) {
    if (b * k >= step) {
      step = static_cast<int>(b * k);
      return true;
    }
  }
  return true;
}

// Positions count from the first tick, not from the view's minimum. pos is written for values
// outside the view too; only the result tells them apart. With ticks from 0 to 8 and a span of
// 256, 1.0 gives 32.
bool CParLineAxe::LinearValueToPos(double v, int* pos) const {
  int n = static_cast<uint16_t>(GetTickSpan());
  if (n < 2) n = 1;
  const int p = clampPos(std::floor((v - firstTick_) / ((lastTick_ - firstTick_) / n)));
  if (pos) *pos = p;
  return GetMin() <= v && v <= GetMax();
}

double CParLineAxe::LinearPosToValue(int pos) const {
  int n = static_cast<uint16_t>(GetTickSpan());
  if (n < 2) n = 1;
  return firstTick_ + (lastTick_ - firstTick_) / n * pos;
}

bool CParLineAxe::ValueToPos(double value, int* pos) const { return LinearValueToPos(value, pos); }

// Packs the arithmetic of LinearValueToPos into rule. The probes, one positive and one negative,
// must match exactly, and rule stays untouched on failure.
bool CParLineAxe::MakeLinearPosRule(LinearPosRule::Kind kind, double factor, bool viaToAxeValue,
                                    LinearPosRule* rule) const {
  if (!rule) return false;
  int n = static_cast<uint16_t>(GetTickSpan());
  if (n < 2) n = 1;
  LinearPosRule r;
  r.kind = kind;
  r.factor = factor;
  r.origin = firstTick_;
  r.width = (lastTick_ - firstTick_) / n;
  // A class further down with a ToAxeValue of its own keeps to ValueToPos.
  if (viaToAxeValue)
    for (double probe : {0.3183098861837907, -2718.2818284590453})
      if (!(ToAxeValue(probe) == r.AxeValue(probe))) return false;
  *rule = r;
  return true;
}

bool CParLineAxe::GetLinearPosRule(LinearPosRule* rule) const {
  return MakeLinearPosRule(LinearPosRule::kPlain, 1.0, false, rule);
}
double CParLineAxe::PosToValue(int pos) const { return LinearPosToValue(pos); }

// Negative when the grid starts before the view: 0.5 to 8 over 240 positions with the first tick
// at 0 gives -16.
int CParLineAxe::FirstTickOffset(int length) const {
  const double width = GetMax() - GetMin();
  if (!(width > 0)) return 0;
  return clampLength((firstTick_ - GetMin()) / (width / length));
}

// --- CDbAxe --------------------------------------------------------------------------------

double CDbAxe::ToAxeValue(double v) const { return LinearToDb(factor_, reference_, 1e-24, v); }
double CDbAxe::FromAxeValue(double v) const { return DbToLinear(factor_, reference_, v); }
// Both ends stop at -5; when both lie below it the range has no width, the case BuildScale and
// BuildTicks provide for.
double CDbAxe::GetMin() const {
  const double v = ToAxeValue(CAxe::GetMin());
  return v < -5.0 ? -5.0 : v;
}
double CDbAxe::GetMax() const {
  const double v = ToAxeValue(CAxe::GetMax());
  return v < -5.0 ? -5.0 : v;
}
bool CDbAxe::ValueToPos(double value, int* pos) const { return LinearValueToPos(ToAxeValue(value), pos); }
double CDbAxe::PosToValue(int pos) const { return FromAxeValue(LinearPosToValue(pos)); }

void CDbAxe::SetTitle(const QString& unit) {
  QString db;
  LoadResString(ids::kDecibel, db);
  CAxe::SetTitle(db + QLatin1Char('(') + unit + QLatin1Char(')'));
}

// --- CSecLineAxe ---------------------------------------------------------------------------

bool CSecLineAxe::UseMilliseconds() const {
  // Reads the base range because GetMin and GetMax of this class call back here through
  // ToAxeValue. A view from 0 to 2 qualifies and reads 0 to 2000.
  const double a = CAxe::GetMin(), b = CAxe::GetMax();
  return b - a < 4 && std::fabs(a) < 4 && std::fabs(b) < 4;
}
double CSecLineAxe::ToAxeValue(double v) const { return UseMilliseconds() ? v * 1000 : v; }
double CSecLineAxe::FromAxeValue(double v) const { return UseMilliseconds() ? v * 0.001 : v; }
double CSecLineAxe::GetMin() const { return ToAxeValue(CAxe::GetMin()); }
double CSecLineAxe::GetMax() const { return ToAxeValue(CAxe::GetMax()); }
bool CSecLineAxe::ValueToPos(double value, int* pos) const { return LinearValueToPos(ToAxeValue(value), pos); }
bool CSecLineAxe::GetLinearPosRule(LinearPosRule* rule) const {
  return MakeLinearPosRule(UseMilliseconds() ? LinearPosRule::kMultiply : LinearPosRule::kPlain, 1000, true, rule);
}
double CSecLineAxe::PosToValue(int pos) const { return FromAxeValue(LinearPosToValue(pos)); }

bool CSecLineAxe::BuildScale(ChartDC* dc, int length) {
  if (!IsValid() || !dc || !ScaleRangeUsable()) return false;
  if (state_ < kStateBuilt) {
    const bool ms = UseMilliseconds();
    // A changed view can flip the unit, so the title follows it here; a title set elsewhere stays
    // until the next flip.
    if (ms != milliseconds_ || GetTitle().isEmpty()) {
      milliseconds_ = ms;
      QString unit;
      LoadResString(ms ? ids::kMilliseconds : ids::kSeconds, unit);
      SetTitle(unit);
    }
  }
  return CParLineAxe::BuildScale(dc, length);
}

// --- the multiplier ------------------------------------------------------------------------

double CParLineAxeWithScaleMult::GetViewMin() const { return enabled_ ? GetMin() * multiplier_ : GetMin(); }
double CParLineAxeWithScaleMult::GetViewMax() const { return enabled_ ? GetMax() * multiplier_ : GetMax(); }
double CParLineAxeWithScaleMult::ToAxeValue(double v) const { return enabled_ ? v / multiplier_ : v; }
double CParLineAxeWithScaleMult::FromAxeValue(double v) const { return enabled_ ? v * multiplier_ : v; }
bool CParLineAxeWithScaleMult::ValueToPos(double value, int* pos) const {
  return LinearValueToPos(ToAxeValue(value), pos);
}
bool CParLineAxeWithScaleMult::GetLinearPosRule(LinearPosRule* rule) const {
  return MakeLinearPosRule(enabled_ ? LinearPosRule::kDivide : LinearPosRule::kPlain, multiplier_, true, rule);
}

}  // namespace qx::chart
