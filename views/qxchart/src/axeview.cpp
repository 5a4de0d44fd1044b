// The common axis base and the axis views.
#include <cmath>

#include "qxchart/attrs.h"
#include "qxchart/axe.h"
#include "qxchart/axes.h"
#include "qxchart/drawing.h"
#include "qxchart/scale.h"
#include "qxchart/uioptions.h"

namespace qx::chart {

// --- the base ------------------------------------------------------------------------------

uint16_t CAxe::GetLabelPitch(ChartDC*) const { return 0; }
int CAxe::GetTickPos(int) const { return 0; }
int CAxe::GetTickValueIndex(int) const { return 0; }
int CAxe::GetZoomState() const { return scale_ ? scale_->GetViewMode() : 0; }
double CAxe::GetMin() const { return scale_ ? scale_->GetViewMin() : 0.0; }
double CAxe::GetMax() const { return scale_ ? scale_->GetViewMax() : 0.0; }
uint16_t CAxe::GetTitleWidth(ChartDC*) const { return 0; }
uint16_t CAxe::GetLabelWidth(ChartDC*, int) const { return 0; }
int CAxe::GetLabelPos(int) const { return 0; }
QString CAxe::GetLabel(int) const { return QString(); }
bool CAxe::ValueToPos(double, int* pos) const {
  if (pos) *pos = kPosMin;
  return false;
}
double CAxe::PosToValue(int) const { return 0.0; }
int CAxe::FirstTickOffset(int) const { return 0; }
bool CAxe::BuildScale(ChartDC*, int) { return false; }
bool CAxe::BuildTicks(ChartDC*, int) { return false; }
void CAxe::LayoutLabels(ChartDC*, int) {}
void CAxe::DrawAxisLine(ChartDC*, POINT, int) {}
void CAxe::DrawTickMarks(ChartDC*, POINT, int, int) {}
void CAxe::DrawLabels(ChartDC*, POINT, int, int) {}
void CAxe::DrawTitle(ChartDC*, POINT, int) {}
void CAxe::DrawGrid(ChartDC*, POINT, int, int, int) {}
void CAxe::Draw(ChartDC*, POINT, int, int, int) {}

// An attribute of the axis's own wins over the one of the picture. Null is a normal answer, and
// canDraw then stops the drawing.
IAxeAttr* CAxe::GetTextAttr() const {
  if (ownAttr_) return ownAttr_;
  IPictAttr* p = options_ ? options_->GetPictAttr() : nullptr;
  return p ? p->GetAxeAttr() : nullptr;
}

IGrLineAttr* CAxe::GetLineAttr() const {
  IPictAttr* p = options_ ? options_->GetPictAttr() : nullptr;
  return p ? p->GetLineAttr() : nullptr;
}

// -1 means that no label is current. The highlight also needs a line attribute; without one the
// current label stays plain.
COLORREF CAxe::GetLabelColor(int label, COLORREF plain) const {
  const int current = GetCurrentLabel();
  if (current == -1 || label != current) return plain;
  IGrLineAttr* line = GetLineAttr();
  return line ? line->GetActiveSignalColor() : plain;
}

// Equal ends pass, since the builders can lay out a constant; infinities, NaN and reversed ends do
// not.
bool CAxe::ScaleRangeUsable() const {
  if (!scale_) return false;
  const double min = scale_->GetViewMin();
  const double max = scale_->GetViewMax();
  return std::isfinite(min) && std::isfinite(max) && min <= max;
}

// Measures with the axis font and leaves the context as it was: the font is selected only to read
// it back as currentQFont, then the saved state returns. Later calls hand font_ over explicitly.
// Without a context or a font ok_ is not set here, and Width and Height answer 0 while it is
// false.
CAxe::Measure::Measure(const CAxe& axe, ChartDC* dc) : dc_(dc) {
  IAxeAttr* attr = axe.GetTextAttr();
  CGrFont* font = attr ? attr->GetFont() : nullptr;
  if (!dc || !font) return;
  CGrFont& scaled = GetFontForDC(dc, *font);
  const int level = dc->SaveDC();
  dc->SelectObject(scaled);
  font_ = dc->currentQFont();
  dc->RestoreDC(level);
  ok_ = true;
  const SIZE six = dc->GetTextExtent(font_, QStringLiteral("6"));
  digitW_ = static_cast<uint16_t>(six.cx);
  digitH_ = static_cast<uint16_t>(six.cy);
}

uint16_t CAxe::Measure::Width(const QString& text) const {
  return ok_ ? static_cast<uint16_t>(dc_->GetTextExtent(font_, text).cx) : 0;
}

uint16_t CAxe::Measure::Height(const QString& text) const {
  return ok_ ? static_cast<uint16_t>(dc_->GetTextExtent(font_, text).cy) : 0;
}

// --- the views -----------------------------------------------------------------------------

namespace {

// The context's objects, colours and modes, given back when the operation returns.
class KeepDC {
 public:
  // The saved level is restored exactly once, on every way out of a draw method; a copy would
  // restore it twice, hence no copying.
  explicit KeepDC(ChartDC* dc) : dc_(dc), level_(dc->SaveDC()) {}
  ~KeepDC() { dc_->RestoreDC(level_); }
  KeepDC(const KeepDC&) = delete;
  KeepDC& operator=(const KeepDC&) = delete;

 private:
  ChartDC* dc_;
  int level_;
};

// selectPen, selectFont and the draw methods use the attribute unchecked, so this test has to come
// first.
bool canDraw(const CAxe& axe, ChartDC* dc) { return dc && axe.IsValid() && axe.GetTextAttr(); }

void selectPen(ChartDC* dc, IAxeAttr* attr) {
  if (CGrPen* pen = attr->GetAxePen()) dc->SelectObject(*pen);
}

void selectFont(ChartDC* dc, IAxeAttr* attr) {
  if (CGrFont* font = attr->GetFont()) dc->SelectObject(GetFontForDC(dc, *font));
}

// A point moved by device pixels, or by one logical unit the same way when that rounds to
// nothing.
POINT offsetAtLeastOne(const ChartDC* dc, POINT p, SIZE px) {
  POINT q = OffsetPointLogical(*dc, p, px);
  // Logical y is taken to grow upwards and device y downwards, which is why the signs differ: {0,
  // 6} that rounds to nothing gives p.y - 1, and {-7, 0} gives p.x - 1.
  if (px.cy != 0 && q.y == p.y) q.y = p.y + (px.cy > 0 ? -1 : 1);
  if (px.cx != 0 && q.x == p.x) q.x = p.x + (px.cx > 0 ? 1 : -1);
  return q;
}

COLORREF labelColour(const CAxe& axe, int tick, COLORREF plain) { return axe.GetLabelColor(tick, plain); }

QString exponentText(int e) { return QString::number(e); }

}  // namespace

// farEnd is an absolute coordinate, whereas length and firstTickOffset count from origin. The grid
// is not part of this call; DrawGrid has to be called for itself.
void CAxeView::Draw(ChartDC* dc, POINT origin, int length, int firstTickOffset, int farEnd) {
  if (!dc || !IsValid()) return;
  DrawAxisLine(dc, origin, length);
  DrawTickMarks(dc, origin, firstTickOffset, farEnd);
  DrawLabels(dc, origin, firstTickOffset, farEnd);
  DrawTitle(dc, origin, farEnd);
  state_ = kStateDrawn;
}

// Mean label width plus a gap of two digits. On an axis whose range is built but not its ticks,
// CAxeBuild ignores the 2 and gives the wider end label.
uint16_t CAxeX::GetLabelPitch(ChartDC* dc) const {
  const Measure m(*this, dc);
  return static_cast<uint16_t>(GetLabelWidth(dc, 2) + 2 * m.DigitWidth());
}

void CAxeX::DrawAxisLine(ChartDC* dc, POINT origin, int length) {
  if (!canDraw(*this, dc)) return;
  KeepDC keep(dc);
  selectPen(dc, GetTextAttr());
  dc->MoveTo(origin.x, origin.y);
  dc->LineTo(origin.x + length, origin.y);
}

void CAxeX::DrawTickMarks(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) {
  if (!canDraw(*this, dc)) return;
  KeepDC keep(dc);
  selectPen(dc, GetTextAttr());
  const int bottom = OffsetPointLogical(*dc, origin, SIZE{0, 5}).y;
  for (int i = 0, n = GetLabelCount(); i < n; ++i) {
    const int x = origin.x + firstTickOffset + GetTickPos(i);
    // Both limits are strict, so no mark lands on the corner or the far end. firstTickOffset can
    // be negative, and ticks before origin drop out here.
    if (!(origin.x < x && x < farEnd)) continue;
    dc->MoveTo(x, origin.y);
    dc->LineTo(x, bottom);
  }
}

void CAxeX::DrawGrid(ChartDC* dc, POINT origin, int firstTickOffset, int lineLength, int span) {
  if (!canDraw(*this, dc)) return;
  KeepDC keep(dc);
  selectPen(dc, GetTextAttr());
  for (int i = 0, n = GetLabelCount(); i < n; ++i) {
    const int x = origin.x + firstTickOffset + GetTickPos(i);
    // Unlike the marks, a grid line may stand on the far edge; one on the axis itself is left out.
    if (!(origin.x < x && x <= origin.x + span)) continue;
    dc->MoveTo(x, origin.y);
    dc->LineTo(x, origin.y + lineLength);
  }
}

void CAxeX::DrawLabels(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) {
  if (!canDraw(*this, dc)) return;
  IAxeAttr* attr = GetTextAttr();
  const Measure m(*this, dc);
  // The title shares the row at the far end, so labels stop short of it. With farEnd 500, a title
  // 40 wide, a label 30 wide and digits 8 wide, x + 15 + 8 must stay below 460, so 436 is the last
  // centre drawn.
  const int right = farEnd - GetTitleWidth(dc);
  KeepDC keep(dc);
  selectFont(dc, attr);
  dc->SetTextAlign(TA_LEFT | TA_TOP);
  dc->SetBkMode(TRANSPARENT);
  const int y = offsetAtLeastOne(dc, origin, SIZE{0, 6}).y;
  for (int i = 0, n = GetTickCount(); i < n; ++i) {
    const QString text = GetLabel(i).trimmed();
    if (text.isEmpty()) continue;
    const int x = origin.x + firstTickOffset + GetLabelPos(i);
    const int half = m.Width(text) / 2;
    if (!(x >= origin.x && x + half + m.DigitWidth() < right)) continue;
    dc->SetTextColor(labelColour(*this, i, attr->GetTextColor()));
    dc->TextOut(x - half, y, text);
  }
}

void CAxeX::DrawTitle(ChartDC* dc, POINT origin, int farEnd) {
  if (!canDraw(*this, dc)) return;
  IAxeAttr* attr = GetTextAttr();
  const Measure m(*this, dc);
  // A fifth of a digit height, rounded up: 12 gives 3. The title and the 10 sit this much lower
  // than the exponent, which makes it a superscript.
  const int rise = static_cast<int>(std::ceil(0.2 * m.DigitHeight()));
  const QString title = GetTitle();
  KeepDC keep(dc);
  selectFont(dc, attr);
  dc->SetTextAlign(TA_RIGHT | TA_TOP);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(attr->GetTextColor());
  const int y = offsetAtLeastOne(dc, origin, SIZE{0, 5}).y - rise;
  dc->TextOut(farEnd, y, title);
  // Right-aligned text is placed from right to left: the title ends at farEnd, the exponent ends
  // where the title starts, and the 10 ends where the exponent starts.
  if (const int e = GetExponent(); e != 0) {
    const QString et = exponentText(e);
    const int etRight = farEnd - m.Width(title);
    dc->TextOut(etRight, y + rise, et);
    dc->TextOut(etRight - m.Width(et), y, QStringLiteral("10"));
  }
}

uint16_t CAxeY::GetLabelPitch(ChartDC* dc) const {
  const Measure m(*this, dc);
  return static_cast<uint16_t>(1.3 * m.DigitHeight());
}

void CAxeY::DrawAxisLine(ChartDC* dc, POINT origin, int length) {
  if (!canDraw(*this, dc)) return;
  KeepDC keep(dc);
  selectPen(dc, GetTextAttr());
  dc->MoveTo(origin.x, origin.y);
  dc->LineTo(origin.x, origin.y + length);
}

void CAxeY::DrawTickMarks(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) {
  if (!canDraw(*this, dc)) return;
  const Measure m(*this, dc);
  KeepDC keep(dc);
  selectPen(dc, GetTextAttr());
  const int left = OffsetPointLogical(*dc, origin, SIZE{-5, 0}).x;
  for (int i = 0, n = GetLabelCount(); i < n; ++i) {
    const int y = origin.y + firstTickOffset + GetTickPos(i);
    // The top digit height is left free for the title, which DrawTitle writes at farEnd.
    if (!(origin.y < y && y < farEnd - m.DigitHeight())) continue;
    dc->MoveTo(left, y);
    dc->LineTo(origin.x, y);
  }
}

void CAxeY::DrawGrid(ChartDC* dc, POINT origin, int firstTickOffset, int lineLength, int span) {
  if (!canDraw(*this, dc)) return;
  KeepDC keep(dc);
  selectPen(dc, GetTextAttr());
  for (int i = 0, n = GetLabelCount(); i < n; ++i) {
    const int y = origin.y + firstTickOffset + GetTickPos(i);
    // Here both ends count, so a line on the axis corner is drawn too, unlike on the X axis.
    if (!(origin.y <= y && y <= origin.y + span)) continue;
    dc->MoveTo(origin.x + lineLength, y);
    dc->LineTo(origin.x, y);
  }
}

void CAxeY::DrawLabels(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) {
  if (!canDraw(*this, dc)) return;
  IAxeAttr* attr = GetTextAttr();
  const Measure m(*this, dc);
  // The title's row is kept free, and the label is centred on its tick by putting its bottom edge
  // half a digit height lower: for a height of 12 and a tick at 100, the edge is at 94.
  const int upper = farEnd - m.DigitHeight();
  const int half6 = m.DigitHeight() / 2;
  KeepDC keep(dc);
  selectFont(dc, attr);
  dc->SetTextAlign(TA_RIGHT | TA_BOTTOM);
  dc->SetBkMode(TRANSPARENT);
  const int x = offsetAtLeastOne(dc, origin, SIZE{-7, 0}).x;
  for (int i = 0, n = GetTickCount(); i < n; ++i) {
    const QString text = GetLabel(i).trimmed();
    if (text.isEmpty()) continue;
    const int y = origin.y + firstTickOffset + GetLabelPos(i);
    if (!(y >= origin.y && y + m.Height(text) / 2 < upper)) continue;
    dc->SetTextColor(labelColour(*this, i, attr->GetTextColor()));
    dc->TextOut(x, y - half6, text);
  }
}

void CAxeY::DrawTitle(ChartDC* dc, POINT origin, int farEnd) {
  if (!canDraw(*this, dc)) return;
  IAxeAttr* attr = GetTextAttr();
  const Measure m(*this, dc);
  const int rise = static_cast<int>(std::ceil(0.2 * m.DigitHeight()));
  const QString title = GetTitle();
  // GetTitleWidth includes the 10 and the exponent, so the whole title ends 2 pixels left of the
  // axis. Text is then written left to right, x moving on by each width; this counts on the
  // context's alignment being left, as it is not set here.
  int x = OffsetPointLogical(*dc, origin, SIZE{-2, 0}).x - GetTitleWidth(dc);
  KeepDC keep(dc);
  selectFont(dc, attr);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(attr->GetTextColor());
  if (const int e = GetExponent(); e != 0) {
    const QString ten = QStringLiteral("10");
    const QString et = exponentText(e);
    dc->TextOut(x, farEnd, ten);
    x += m.Width(ten);
    dc->TextOut(x, farEnd + rise, et);
    x += m.Width(et);
  }
  dc->TextOut(x, farEnd, title);
}

// Marks run right up to farEnd, without the digit height that CAxeY keeps free for the title.
void CTileAxeY::DrawTickMarks(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) {
  if (!canDraw(*this, dc)) return;
  KeepDC keep(dc);
  selectPen(dc, GetTextAttr());
  const int left = OffsetPointLogical(*dc, origin, SIZE{-5, 0}).x;
  for (int i = 0, n = GetLabelCount(); i < n; ++i) {
    const int y = origin.y + firstTickOffset + GetTickPos(i);
    if (!(origin.y < y && y < farEnd)) continue;
    dc->MoveTo(left, y);
    dc->LineTo(origin.x, y);
  }
}

void CTileAxeY::DrawLabels(ChartDC* dc, POINT origin, int firstTickOffset, int farEnd) {
  if (!canDraw(*this, dc)) return;
  IAxeAttr* attr = GetTextAttr();
  const Measure m(*this, dc);
  const int half6 = m.DigitHeight() / 2;
  KeepDC keep(dc);
  selectFont(dc, attr);
  dc->SetTextAlign(TA_RIGHT | TA_TOP);
  dc->SetBkMode(TRANSPARENT);
  // One colour serves all labels: the current label is not highlighted here, unlike on CAxeY.
  dc->SetTextColor(attr->GetTextColor());
  const int x = offsetAtLeastOne(dc, origin, SIZE{-7, 0}).x;
  for (int i = 0, n = GetTickCount(); i < n; ++i) {
    const QString text = GetLabel(i).trimmed();
    if (text.isEmpty()) continue;
    const int y = origin.y + firstTickOffset + GetLabelPos(i);
    // The full digit height must fit between origin and farEnd: with a height of 12, origin 0 and
    // farEnd 100, centres from 6 to 94 are drawn.
    if (!(y - half6 >= origin.y && y + half6 <= farEnd)) continue;
    dc->TextOut(x, y + half6, text);
  }
}

}  // namespace qx::chart
