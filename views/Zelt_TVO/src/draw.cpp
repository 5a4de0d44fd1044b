// The drawing helpers and the number formatter of the view.
#include "draw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "qxchart/uioptions.h"

namespace tvo {

using namespace qx::chart;

void SetChartMapMode(ChartDC& dc, const RECT& deviceRect) {
  SetChartMapModeExt(dc, deviceRect, SIZE{kViewSize, kViewSize});
}

void DrawMarker(ChartDC* dc, int kind, int left, int top, int right, int bottom) {
  if (!dc) return;
  switch (kind) {
    case kMarkerCircle: dc->Ellipse(left, top, right, bottom); break;
    case kMarkerSquare: dc->Rectangle(left, top, right, bottom); break;
    case kMarkerTriangle: {
      const POINT v[3] = {{left, bottom}, {(left + right) / 2, top}, {right, bottom}};
      dc->Polygon(v, 3);
      break;
    }
    case kMarkerCross:
      dc->MoveTo(left, bottom);
      dc->LineTo(right, top);
      dc->MoveTo(left, top);
      dc->LineTo(right, bottom);
      break;
    default: break;
  }
}

void DrawTextBlock(ChartDC& dc, CGrFont& font, COLORREF background, const QString& text, const RECT& area,
                   RECT* page) {
  qx::chart::DrawTextBlock(dc, font, background, text, area, page, SIZE{kViewSize, kViewSize});
}

// The product is formed in double, so it cannot overflow an int, and the result is clamped to the
// int range before the cast. Halves round away from zero: 5 * 1 / 2 gives 3 and -5 * 1 / 2 gives
// -3.
int MulDiv(int x, int numerator, int denominator) {
  if (denominator == 0) return 0;
  const double q = std::round(static_cast<double>(x) * numerator / denominator);
  return static_cast<int>(std::clamp(q, -2147483648.0, 2147483647.0));
}

namespace {

// Points on an edge count as inside. At most one horizontal and one vertical bit are set.
int outcode(int l, int b, int r, int t, POINT p) {
  int c = 0;
  if (p.x < l) c |= kClipLeft;
  else if (p.x > r) c |= kClipRight;
  if (p.y < b) c |= kClipBottom;
  else if (p.y > t) c |= kClipTop;
  return c;
}

}  // namespace

// The ends are changed in place, even when the segment turns out to lie outside after a move. In
// the rectangle 0 to 100, a (-50, 20) and b (50, 120) become (0, 70) and then (30, 100), and the
// result is 0.
int ClipSegment(int left, int bottom, int right, int top, POINT& a, POINT& b) {
  if (left > right) std::swap(left, right);
  if (bottom > top) std::swap(bottom, top);
  int ca = outcode(left, bottom, right, top, a);
  int cb = outcode(left, bottom, right, top, b);
  // The fixed number of rounds makes sure the loop ends even if rounding keeps an end outside.
  for (int guard = 0; guard < 8; ++guard) {
    if ((ca | cb) == 0) return 0;
    if (ca & cb) return ca & cb;
    // The end outside; its edge in the order left, bottom, right, top.
    const bool first = ca != 0;
    POINT& p = first ? a : b;
    const POINT q = first ? b : a;
    const int c = first ? ca : cb;
    // In double, as MulDiv rounds: ends far outside lie near the ends of the int range.
    const double dx = static_cast<double>(q.x) - p.x, dy = static_cast<double>(q.y) - p.y;
    const auto moved = [](int from, double by) {
      if (!std::isfinite(by)) return from;
      return static_cast<int>(std::clamp(from + std::round(by), -2147483648.0, 2147483647.0));
    };
    // The two codes share no bit here, so the other end is not beyond this edge and the divisor,
    // dx or dy, is not zero.
    if (c & kClipLeft) {
      p.y = moved(p.y, dy * (left - static_cast<double>(p.x)) / dx);
      p.x = left;
    } else if (c & kClipBottom) {
      p.x = moved(p.x, dx * (bottom - static_cast<double>(p.y)) / dy);
      p.y = bottom;
    } else if (c & kClipRight) {
      p.y = moved(p.y, dy * (right - static_cast<double>(p.x)) / dx);
      p.x = right;
    } else {
      p.x = moved(p.x, dx * (top - static_cast<double>(p.y)) / dy);
      p.y = top;
    }
    (first ? ca : cb) = outcode(left, bottom, right, top, p);
  }
  // If the rounds run out, the result is 0 only when both ends are inside; otherwise it is the
  // shared bits, or all bits when none are shared.
  return (ca | cb) == 0 ? 0 : (ca & cb ? ca & cb : ca | cb);
}

// Taking the difference of two mapped points removes the origin, and the absolute value removes
// the sign of an axis that runs upwards.
SIZE LogicalPixels(const ChartDC& dc, int n) {
  POINT p[2] = {{0, 0}, {n, n}};
  dc.DPtoLP(p, 2);
  return {std::abs(p[1].x - p[0].x), std::abs(p[1].y - p[0].y)};
}

// Over the background the pen shows the wanted colour, since background ^ (background ^ wanted) is
// wanted. A null context makes the whole object do nothing.
CXorPen::CXorPen(ChartDC* dc, COLORREF background, COLORREF wanted, int width) : dc_(dc), old_(), oldRop_(R2_COPYPEN) {
  if (!dc_) return;
  old_ = dc_->SelectPen(LOGPEN{PS_SOLID, {width, 0}, (background ^ wanted) & 0xFFFFFF});
  oldRop_ = dc_->SetROP2(R2_XORPEN);
}

CXorPen::~CXorPen() {
  if (!dc_) return;
  // An exclusive-or mode found at the start is not put back; copy mode is set instead. An inner
  // CXorPen on the same context therefore ends the exclusive-or mode of an outer one.
  dc_->SetROP2(oldRop_ == R2_XORPEN ? R2_COPYPEN : oldRop_);
  dc_->SelectPen(old_);
}

// ---- The number formatter ----

namespace {

// One printf conversion of a double with flags, width and precision, nothing around it but text
// without "%"; the width and precision at most 2 digits.
bool isDoubleFormat(const QByteArray& f) {
  int conversions = 0;
  for (int i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    // A doubled percent sign prints one percent sign and takes no argument, so it is not counted.
    if (i + 1 < f.size() && f[i + 1] == '%') {
      ++i;
      continue;
    }
    ++i;
    while (i < f.size() && std::strchr("-+ #0", f[i])) ++i;
    int digits = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i, ++digits;
    // With a precision of at most 99, the longest double in %f form takes 410 characters (sign,
    // 309 digits, point, 99 decimals), which fits the 512-byte buffer of FormatNumber.
    if (digits > 2) return false;
    if (i < f.size() && f[i] == '.') {
      ++i;
      digits = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i, ++digits;
      if (digits > 2) return false;
    }
    // The format is later given exactly one double, so %d, %s, %*f or a length modifier must be
    // refused: they would read the argument wrongly. "%6.2f" passes.
    if (i >= f.size() || !std::strchr("fFeEgG", f[i])) return false;
    ++conversions;
  }
  return conversions == 1;
}

}  // namespace

QString FormatNumber(const ITV_UnitFormat* unit, int precisionCode, double value) {
  if (!unit) return {};
  const QByteArray format = unit->GetFormat(precisionCode).toLatin1();
  if (format.isEmpty() || !isDoubleFormat(format)) return {};
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, format.constData(), value);
  if (n < 0) return {};
  // snprintf returns the length the full text would have had, so it is cut to the 511 characters
  // the buffer can hold.
  QString text = QString::fromLatin1(buf, std::min<int>(n, sizeof buf - 1));
  // The space stands where a negative number has its minus, so " 3.5" and "-3.5" are equally wide.
  // The negated test gives NaN a space too.
  if (!(value < 0)) text.prepend(u' ');
  return text;
}

}  // namespace tvo
