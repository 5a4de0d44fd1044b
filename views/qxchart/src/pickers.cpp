/*
 * Paints small picker buttons and implements a numeric line edit kept within limits. The button
 * setters store a choice and request a repaint; paintEvent then hands a ChartDC to PaintButton,
 * and the pen and text buttons lay their sample over the colour fill. The edit filters typed
 * characters, reads its text through parseDecimal and writes it through formatFixed. On focus loss
 * it clamps and rewrites the text before it notifies its listener.
 */
#include "qxchart/pickers.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qx::chart {

CColorButton::CColorButton(QWidget* parent) : QPushButton(parent) {}

void CColorButton::SetColor(COLORREF c) {
  colour_ = c;
  update();
}

void CColorButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  ChartDC dc(&p);
  PaintButton(dc, RECT{0, 0, width(), height()});
}

void CColorButton::PaintButton(ChartDC& dc, const RECT& r) { dc.FillSolidRect(r, colour_); }

void CLineButton::SetPen(const CGrPen& pen) {
  pen_ = pen;
  update();
}

void CLineButton::PaintButton(ChartDC& dc, const RECT& r) {
  CColorButton::PaintButton(dc, r);
  const int y = (r.top + r.bottom) / 2;
  dc.SelectObject(pen_);
  dc.MoveTo(r.left + 6, y);
  dc.LineTo(r.right - 6, y);
}

void CTextViewButton::SetFont(const CGrFont& font) {
  font_ = font;
  update();
}

void CTextViewButton::SetSampleText(const QString& text) {
  text_ = text;
  update();
}

void CTextViewButton::PaintButton(ChartDC& dc, const RECT& r) {
  CColorButton::PaintButton(dc, r);
  const int saved = dc.SaveDC();
  dc.SelectObject(font_);
  dc.SetTextColor(font_.GetColor());
  dc.SetBkMode(bkMode_);
  RECT box = r;
  dc.DrawText(text_, &box, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  dc.RestoreDC(saved);
}

// --- range edit ------------------------------------------------------------------------------

QChar userDecimalSign() {
  const QString d = QLocale().decimalPoint();
  return d.isEmpty() ? QChar(u'.') : d.at(0);
}

// Accepts a point as well as the user's decimal sign, so with a comma locale "1,5" and "1.5" both
// give 1.5. Trailing text is ignored ("12abc" gives 12), and empty or unparsable text gives 0.
double parseDecimal(const QString& text) {
  QString t = text.trimmed();
  const QChar sign = userDecimalSign();
  if (sign != u'.') t.replace(sign, u'.');
  const QByteArray b = t.toLatin1();
  const char* first = b.constData();
  const char* last = first + b.size();
  // std::from_chars rejects a leading plus sign.
  if (first != last && *first == '+') ++first;
  double v = 0;
  const auto r = std::from_chars(first, last, v, std::chars_format::general);
  // from_chars also reads "inf" and "nan", hence the finite check.
  if (r.ec != std::errc() || !std::isfinite(v)) return 0.0;
  return v;
}

QString formatFixed(double value, int precision) {
  // The largest double has 309 integer digits; with a sign, a point and 30 decimals that makes 341
  // characters.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, std::clamp(precision, 0, 30));
  if (r.ec != std::errc()) return QString();
  return QString::fromLatin1(buf, static_cast<qsizetype>(r.ptr - buf));
}

CRangeEdit::CRangeEdit(QWidget* parent) : QLineEdit(parent) {}

void CRangeEdit::SetLimits(double lower, double upper) {
  lower_ = lower;
  upper_ = upper;
}

// "%8.3f" gives width 8 and precision 3, "%.2f" width 0 and precision 2. A format that does not
// match leaves both at 0.
void CRangeEdit::SetFormat(const std::string& format) {
  format_ = format;
  precision_ = 0;
  width_ = 0;
  // "%<width>.<precision>f", the width optional.
  if (format.size() < 4 || format.front() != '%' || format.back() != 'f') return;
  const char* p = format.data() + 1;
  const char* end = format.data() + format.size() - 1;
  int w = 0;
  if (const auto r = std::from_chars(p, end, w); r.ec == std::errc()) p = r.ptr;
  if (p == end || *p != '.' || w < 0) return;
  int n = 0;
  const auto r = std::from_chars(p + 1, end, n);
  if (r.ec != std::errc() || r.ptr != end || n < 0) return;
  precision_ = std::min(n, 30);
  width_ = std::min(w, 64);
}

double CRangeEdit::GetValue() const { return parseDecimal(text()); }

// A linked field overrides the stored limit with its current text, so a minimum and maximum pair
// bound one another as they are edited.
double CRangeEdit::LowerLimit() const { return minField_ ? minField_->GetValue() : lower_; }

double CRangeEdit::UpperLimit() const { return maxField_ ? maxField_->GetValue() : upper_; }

void CRangeEdit::limits(double& lower, double& upper) const {
  lower = LowerLimit();
  upper = UpperLimit();
}

bool CRangeEdit::IsInRange(double* value) const {
  const double v = GetValue();
  if (value) *value = v;
  double lo = 0, hi = 0;
  limits(lo, hi);
  return !(v > hi) && !(v < lo);
}

// Clamps the caller's value in place and returns whether it was inside beforehand: with limits 0
// to 10, 12 becomes 10 and the result is false. If the limits cross, the lower one wins.
bool CRangeEdit::SetValue(double& value) {
  double lo = 0, hi = 0;
  limits(lo, hi);
  const bool inside = value >= lo && value <= hi;
  if (!inside) {
    if (std::min(hi, value) <= lo) value = lo;
    else if (value > hi) value = hi;
  }
  const QString text = formatFixed(value, precision_);
  // The padding spaces are trimmed again by parseDecimal.
  setText(text.size() < width_ ? QString(width_ - text.size(), u' ') + text : text);
  return inside;
}

void CRangeEdit::Validate() {
  double v = GetValue();
  SetValue(v);
}

void CRangeEdit::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    setFocus(Qt::MouseFocusReason);
    event->accept();  // the click is the field's, not the editor's
    return;
  }
  QLineEdit::mousePressEvent(event);
}

void CRangeEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // QLineEdit selects the text on keyboard focus, so this must follow the base call.
  deselect();
}

void CRangeEdit::focusOutEvent(QFocusEvent* event) {
  // Validation comes first so that the listener reads the clamped value.
  Validate();
  deselect();
  QLineEdit::focusOutEvent(event);
  if (notify_) notify_->OnEditKillFocus(this);
}

bool CRangeEdit::AcceptsChar(QChar c, QChar decimalSign) {
  return (c >= u'0' && c <= u'9') || c == u'-' || c == u'\b' || c == u'.' || c == decimalSign;
}

void CRangeEdit::keyPressEvent(QKeyEvent* event) {
  const QString t = event->text();
  const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  // Backspace and control shortcuts are not filtered here. Pasted text therefore bypasses
  // AcceptsChar and is dealt with when it is parsed.
  if (!t.isEmpty() && !shortcut && t.at(0).isPrint()) {
    const QChar c = t.at(0);
    const bool ok = AcceptsChar(c, userDecimalSign());
    if (!ok || t.size() > 1) {
      event->accept();  // never reaches the field
      return;
    }
  }
  QLineEdit::keyPressEvent(event);
}

}  // namespace qx::chart
