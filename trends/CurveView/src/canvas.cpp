// The canvas over the chart framework's drawing context.
#include "canvas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace curveview {

// Multiplies in 64 bits, so the product of two ints can't overflow, and returns -1 for a zero
// denominator or a result outside int. MulDiv(-11, 72, 96): -792 - 48 = -840, divided by 96 and
// truncated gives -8.
int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  const int64_t p = static_cast<int64_t>(number) * numerator;
  // Rounded half away from zero, as the system's MulDiv does.
  const int64_t half = std::llabs(static_cast<int64_t>(denominator)) / 2;
  const int64_t q = ((p < 0) != (denominator < 0) ? p - (denominator < 0 ? -half : half)
                                                  : p + (denominator < 0 ? -half : half)) /
                    denominator;
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int>(q);
}

int TFont::Size() const { return -MulDiv(Height, 72, qx::chart::screenDpi()); }

// The minus sign makes it a character height rather than a cell height. Ten points at 96 dpi is
// 13.33, so Height becomes -13.
void TFont::SetSize(int points) { Height = -MulDiv(points, qx::chart::screenDpi(), 72); }

qx::chart::LOGFONTA TFont::LogFont() const {
  qx::chart::LOGFONTA lf;
  lf.lfHeight = Height;
  lf.lfWeight = (Style & fsBold) ? qx::chart::FW_BOLD : qx::chart::FW_NORMAL;
  lf.lfItalic = (Style & fsItalic) ? 1 : 0;
  lf.lfUnderline = (Style & fsUnderline) ? 1 : 0;
  lf.lfStrikeOut = (Style & fsStrikeOut) ? 1 : 0;
  lf.lfEscapement = lf.lfOrientation = Escapement;
  lf.lfCharSet = qx::chart::RUSSIAN_CHARSET;
  // Longer names are cut so that the terminator still fits in the fixed array.
  const size_t n = std::min(Name.size(), static_cast<size_t>(qx::chart::LF_FACESIZE - 1));
  std::memcpy(lf.lfFaceName, Name.data(), n);
  lf.lfFaceName[n] = '\0';
  return lf;
}

// Run before each line or frame, because text and fill calls leave the raster operation at plain
// copy. A style outside 0 to 5 is clamped and a negative width becomes 0; the mask drops the top
// byte of the colour.
void TCanvas::selectPen() {
  qx::chart::LOGPEN lp;
  lp.lopnStyle = static_cast<UINT>(std::clamp(Pen.Style, 0, 5));
  lp.lopnWidth = {std::max(0, Pen.Width), 0};
  lp.lopnColor = static_cast<COLORREF>(Pen.Color) & 0xFFFFFF;
  dc_.SelectPen(lp);
  // On printers and PDF the context draws an exclusive-or pen in its plain colour.
  dc_.SetROP2(Pen.Mode == pmXor ? qx::chart::R2_XORPEN : qx::chart::R2_COPYPEN);
}

// With Clear set the null brush is chosen and the colour has no effect.
void TCanvas::selectBrush() {
  qx::chart::LOGBRUSH lb;
  lb.lbStyle = Brush.Clear ? qx::chart::BS_NULL : qx::chart::BS_SOLID;
  lb.lbColor = static_cast<COLORREF>(Brush.Color) & 0xFFFFFF;
  dc_.SelectBrush(lb);
}

void TCanvas::selectFont() {
  dc_.SelectFont(Font.LogFont());
  dc_.SetTextColor(static_cast<COLORREF>(Font.Color) & 0xFFFFFF);
}

// Selects nothing, since moving the position draws nothing.
void TCanvas::MoveTo(int x, int y) { dc_.MoveTo(x, y); }

void TCanvas::LineTo(int x, int y) {
  selectPen();
  dc_.LineTo(x, y);
}

void TCanvas::Polyline(const POINT* points, int count) {
  selectPen();
  dc_.Polyline(points, count);
}

void TCanvas::Rectangle(int left, int top, int right, int bottom) {
  selectPen();
  selectBrush();
  dc_.Rectangle(left, top, right, bottom);
}

void TCanvas::FillRect(const RECT& r) {
  selectBrush();
  // No pen is selected here, so an exclusive-or mode left by an earlier line would otherwise apply
  // to the fill.
  dc_.SetROP2(qx::chart::R2_COPYPEN);
  dc_.FillRect(r, dc_.GetBrush());
}

void TCanvas::TextOut(int x, int y, const QString& text) {
  selectFont();
  dc_.SetROP2(qx::chart::R2_COPYPEN);
  dc_.TextOut(x, y, text);
}

// The font is selected before measuring, so the width belongs to the present Font and not to the
// one used last.
int TCanvas::TextWidth(const QString& text) {
  selectFont();
  return dc_.GetTextExtent(text).cx;
}

int TCanvas::TextHeight(const QString& text) {
  selectFont();
  return dc_.GetTextExtent(text).cy;
}

int TCanvas::DrawText(const QString& text, RECT* rect, UINT format) {
  selectFont();
  dc_.SetROP2(qx::chart::R2_COPYPEN);
  return dc_.DrawText(text, rect, format);
}

}  // namespace curveview
