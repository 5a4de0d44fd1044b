// The axes of the Bode and Nyquist charts.
#include "axis.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "draw.h"
#include "module.h"
#include "qxchart/utils.h"

namespace tvo {

using namespace qx::chart;

namespace axisdetail {

inline constexpr UINT kTextHz = 2066;
inline constexpr UINT kTextRpm = 1162;

// Shared guard of the drawing methods. After it passes, the result of GetTextAttr() is
// dereferenced without another null check, so a new drawing method must call it before touching
// the attributes or measuring text.
bool canDraw(const CAxe& axe, ChartDC* dc) { return dc && axe.IsValid() && axe.GetTextAttr(); }

// An attribute object without a pen leaves the pen already selected in the device context in use.
void selectPen(ChartDC* dc, IAxeAttr* attr) {
  if (qx::chart::CGrPen* pen = attr->GetAxePen()) dc->SelectObject(*pen);
}

void selectFont(ChartDC* dc, IAxeAttr* attr) {
  if (qx::chart::CGrFont* font = attr->GetFont()) dc->SelectObject(GetFontForDC(dc, *font));
}

}  // namespace axisdetail

using namespace axisdetail;

// ---- CAxis ----

COLORREF CAxis::GetLabelColor(int label, COLORREF plain) const {
  // A current label of -1 means that no label is highlighted, so a caller passing -1 as label also
  // gets the plain colour.
  const int current = GetCurrentLabel();
  if (current == -1 || label != current || !attr_) return plain;
  return attr_->GetHighlightColor();
}

// ---- the build side ----

int CAxisBuild::GetLabelExtent(ChartDC* dc, int aggregation) const {
  // The framework measures every case except the narrowest label of a built axis. Aggregation 0
  // before the axis is built is passed on as 2, since there are no finished labels to compare yet.
  if (aggregation != 0 || state_ < kStateBuilt) return GetLabelWidth(dc, aggregation == 1 ? 1 : 2);
  const Measure m(*this, dc);
  int narrowest = 0;
  for (int i = 0, n = GetTickCount(); i < n; ++i) {
    const int w = m.Width(GetLabel(i));
    // The first label seeds the minimum; comparing it with the initial 0 would make the result 0
    // for any axis. Without ticks the 0 stays.
    narrowest = i == 0 ? w : std::min(narrowest, w);
  }
  return narrowest;
}

// Replaces the framework's label layout entirely: neither the device context nor the length is
// used, and the hook is the sole effect.
void CAxisBuild::LayoutLabels(ChartDC*, int) { OnBuilt(); }

uint8_t CBuildTitleAxeY::MaxLabels(ChartDC* dc, int& length) const {
  return qx::chart::CBuildTitleAxeY::MaxLabelsWithTitle(GetLabelPitch(dc), length);
}

// The stored limits are in Hz, so both limits are converted before they are used: 50 Hz reads as
// 50 or, in rpm, as 3000. PosToValue goes the opposite way, and 3000 rpm comes back as 50.
double CFreqLineAxis::GetMin() const { return ToAxeValue(CAxe::GetMin()); }
double CFreqLineAxis::GetMax() const { return ToAxeValue(CAxe::GetMax()); }
double CFreqLineAxis::PosToValue(int pos) const { return FromAxeValue(LinearPosToValue(pos)); }

bool CFreqLineAxis::BuildScale(ChartDC* dc, int length) {
  // A built axis returns before the title is looked at. A title set here is no longer empty, so a
  // later change of unit does not replace it; whoever switches the unit has to set the title too.
  if (state_ >= kStateBuilt) return true;
  if (GetTitle().isEmpty())
    SetTitle(tvoText(MAKELANGID(GetTextLanguage(), 1), showHz_ ? kTextHz : kTextRpm));
  return CParLineAxe::BuildScale(dc, length);
}

bool CTileParLinePhaseAxisY::RoundStepUp(int& step) const {
  if (step < 300) return CParLineAxe::RoundStepUp(step);
  // Rounds up to the next multiple of 450 in integers: 300 gives 749 / 450 = 1, so 450; 450 stays
  // 450; 451 gives 900.
  step = (step + 449) / 450 * 450;
  return true;
}

// ---- the views ----

uint16_t CAxisY::GetLabelPitch(ChartDC* dc) const {
  const Measure m(*this, dc);
  // The fraction is cut off: a digit height of 13 gives 22.75 and so a pitch of 22.
  return static_cast<uint16_t>(1.75 * m.DigitHeight());
}

// Draws major and minor marks for both vertical axis kinds. Positions run from origin.y to a
// larger farEnd, and the caller chooses through first and margin where the minor marks start and
// how much of the far end stays free.
void CAxisY::DrawMarks(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd, int first, int margin) {
  if (!canDraw(*this, dc)) return;
  CKeepDC keep(dc);
  selectPen(dc, GetTextAttr());
  const int left = OffsetPointLogical(*dc, origin, SIZE{-5, 0}).x;
  const int half = origin.x - (origin.x - left) / 2;
  // The distance of the first two ticks stands for all steps. With fewer than two ticks it is 0,
  // which makes minor 0 and so turns the minor marks off.
  const int spacing = GetTickCount() > 1 ? GetTickPos(1) - GetTickPos(0) : 0;
  const int perStep = MinorMarksPerStep(spacing);
  // A spacing of 100 gives 5 parts of 20 units; a spacing of 99 gives 99 / 5 = 19, hence 2 parts
  // of 49.
  const int minor = spacing / perStep;
  // Both bounds are exclusive, so a tick exactly on the origin or on the far limit gets no mark.
  auto inside = [&](int y) { return origin.y < y && y < farEnd - margin; };
  for (int i = 0, n = GetTickCount(); i < n; ++i) {
    const int y = origin.y + firstTickOffset + GetTickPos(i);
    if (inside(y)) {
      dc->MoveTo(left, y);
      dc->LineTo(origin.x, y);
    }
    // No step follows the last tick, so minor marks after it would run past the scale.
    if (minor <= 0 || i == n - 1) continue;
    for (int j = first; j < perStep; ++j) {
      const int ym = y + j * minor;
      if (!inside(ym)) continue;
      dc->MoveTo(half, ym);
      dc->LineTo(origin.x, ym);
    }
  }
}

void CAxisY::DrawTickMarks(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) {
  if (!canDraw(*this, dc)) return;
  // One digit height at the far end stays free of marks. The guard above is needed although
  // DrawMarks repeats it, because the measuring here happens first.
  DrawMarks(dc, origin, firstTickOffset, farEnd, 0, Measure(*this, dc).DigitHeight());
}

void CTileAxisY::DrawTickMarks(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) {
  // Starting at minor index 1 avoids a short mark on top of the major one, and a margin of 0 lets
  // marks come right up to the far end. DrawMarks does the validity check.
  DrawMarks(dc, origin, firstTickOffset, farEnd, 1, 0);
}

void CTileAxisY::DrawLabels(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) {
  if (!canDraw(*this, dc)) return;
  IAxeAttr* attr = GetTextAttr();
  const Measure m(*this, dc);
  const int half0 = m.Height(QStringLiteral("0")) / 2;
  CKeepDC keep(dc);
  selectFont(dc, attr);
  dc->SetTextAlign(TA_RIGHT | TA_TOP);
  dc->SetBkMode(TRANSPARENT);
  const int x = OffsetPointLogical(*dc, origin, SIZE{-7, 0}).x;
  for (int i = 0, n = GetTickCount(); i < n; ++i) {
    const QString text = GetLabel(i).trimmed();
    if (text.isEmpty()) continue;
    const int y = origin.y + firstTickOffset + GetLabelPos(i);
    // A label may overhang either end by half a digit height, so labels centred on the first and
    // last tick still appear.
    if (!(y >= origin.y - half0 && y <= farEnd + half0)) continue;
    dc->SetTextColor(GetLabelColor(i, attr->GetTextColor()));
    // Logical y grows upwards and the text hangs from its top edge, so adding half the height
    // centres it on the tick.
    dc->TextOut(x, y + m.Height(text) / 2, text);
  }
}

void CNyqAxisX::DrawTickMarks(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) {
  if (!canDraw(*this, dc)) return;
  CKeepDC keep(dc);
  selectPen(dc, GetTextAttr());
  const int top = OffsetPointLogical(*dc, origin, SIZE{0, -5}).y;
  for (int i = 0, n = GetTickCount(); i < n; ++i) {
    const int x = origin.x + firstTickOffset + GetTickPos(i);
    // Unlike the vertical marks, ticks exactly on either end are drawn.
    if (!(origin.x <= x && x <= farEnd)) continue;
    dc->MoveTo(x, origin.y);
    dc->LineTo(x, top);
  }
}

void CNyqAxisX::DrawLabels(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) {
  if (!canDraw(*this, dc)) return;
  IAxeAttr* attr = GetTextAttr();
  const Measure m(*this, dc);
  CKeepDC keep(dc);
  selectFont(dc, attr);
  dc->SetTextAlign(TA_LEFT | TA_TOP);
  dc->SetBkMode(TRANSPARENT);
  const int y = OffsetPointLogical(*dc, origin, SIZE{0, 6}).y;
  for (int i = 0, n = GetTickCount(); i < n; ++i) {
    const QString text = GetLabel(i).trimmed();
    if (text.isEmpty()) continue;
    const int x = origin.x + firstTickOffset + GetLabelPos(i);
    const int half = m.Width(text) / 2;
    // The label's centre may not lie left of the origin and its right edge may not pass farEnd.
    // With farEnd 400 and a label 40 wide, x = 380 is drawn and 381 is dropped; the left half may
    // hang over the origin.
    if (!(x >= origin.x && x + half <= farEnd)) continue;
    dc->SetTextColor(GetLabelColor(i, attr->GetTextColor()));
    dc->TextOut(x - half, y, text);
  }
}

void CNyqAxisX::DrawTitle(ChartDC* dc, POINT origin, int farEnd) {
  if (!canDraw(*this, dc)) return;
  IAxeAttr* attr = GetTextAttr();
  const Measure m(*this, dc);
  const int rise = static_cast<int>(std::ceil(0.2 * m.DigitHeight()));
  CKeepDC keep(dc);
  selectFont(dc, attr);
  dc->SetTextAlign(TA_LEFT | TA_TOP);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(attr->GetTextColor());
  int x = OffsetPointLogical(*dc, POINT{farEnd, origin.y}, SIZE{10, 0}).x;
  const int y = origin.y + m.DigitHeight() / 2;
  // The pieces are written left to right, with x advanced by each measured width. A digit height
  // of 12 raises the exponent by ceil(2.4) = 3; an exponent of 0 leaves just the title.
  if (const int e = GetExponent(); e != 0) {
    const QString ten = QStringLiteral("10");
    const QString et = QString::number(e);
    dc->TextOut(x, y, ten);
    x += m.Width(ten);
    dc->TextOut(x, y + rise, et);
    x += m.Width(et);
  }
  dc->TextOut(x, y, GetTitle());
}

void CNyqAxisX::DrawGridCircles(ChartDC* dc, POINT centre, int firstTickOffset, int hSpan, int vSpan) {
  // A span of 0 or less is refused here because hSpan is the divisor for the vertical radius.
  if (!canDraw(*this, dc) || hSpan <= 0) return;
  CKeepDC keep(dc);
  selectPen(dc, GetTextAttr());
  // The null brush keeps the ellipses hollow, so a larger circle does not paint over the smaller
  // ones drawn before it.
  dc->SelectBrush(LOGBRUSH{BS_NULL, 0, 0});
  for (int i = 0, n = GetTickCount(); i + 1 < n; ++i) {
    const int r = firstTickOffset + GetTickPos(i);
    if (r <= 0 || r > hSpan) continue;
    // The product is formed in double and truncated at the end: r = 50 with hSpan 200 and vSpan
    // 100 gives 25.
    const int ry = static_cast<int>(static_cast<double>(r) * vSpan / hSpan);
    dc->Ellipse(centre.x - r, centre.y + ry, centre.x + r, centre.y - ry);
  }
}

// ---- Nyquist ----

double CNyquistAxisX::FullMax() const {
  // A missing scale, or one without the controller interface, falls back to the axis maximum.
  const auto* s = dynamic_cast<const IScaleController*>(scale_);
  return s ? s->GetDataMax() : GetMax();
}

int CNyquistAxisX::TickIndex(double dividend, double step) {
  const double q = step < 1e-24 ? dividend * 1e24 : dividend / step;
  // An infinite or NaN quotient gives index 0, and the clamp below keeps the conversion to int
  // defined for huge quotients.
  if (!std::isfinite(q)) return 0;
  return static_cast<int>(std::clamp(std::trunc(q), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

int CNyquistAxisX::FirstTickIndex(int k) const {
  const double m = FullMax();
  const double lo = GetViewMin(), hi = GetViewMax();
  if (m == 0 || hi - lo == 2 * m) return 0;
  // With m = 10, k = 4 and a view of 2 to 8 the centre is 5 and the step 2.5, so the index is 2. A
  // k of 0 takes m itself as the step instead of dividing by zero.
  return TickIndex(lo + (hi - lo) / 2, k ? m / k : m);
}

int CNyquistAxisY::FirstTickIndex(int k) const {
  const double m = FullMax();
  if (m == 0) return 0;
  // Counts from the lower end -m rather than from zero: m = 10, k = 4 and a view minimum of -2
  // give 8 / 5, truncated to 1.
  return TickIndex(GetViewMin() + m, k ? 2 * m / k : 2 * m);
}

}  // namespace tvo
