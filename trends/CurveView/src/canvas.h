// The canvas the trend engine draws with: VCL-like pen, brush and font objects over the chart
// framework's drawing context (its mapping, conversions, raster operation and text metrics).
// Colours are 0x00BBGGRR; pen styles 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot. Every
// drawing call selects the canvas's current pen, brush and font into the context first.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include "qxchart/drawing.h"

namespace curveview {

using TColor = int32_t;

int MulDiv(int number, int numerator, int denominator);

enum TPenMode : int { pmCopy = 0, pmXor = 1 };

struct TPen {
  TColor Color = 0;
  int Style = 0;  // 0..4
  int Width = 1;
  TPenMode Mode = pmCopy;
  void Assign(const TPen& other) { *this = other; }
  bool operator==(const TPen&) const = default;
};

struct TBrush {
  TColor Color = 0xFFFFFF;
  bool Clear = false;  // no fill
  bool operator==(const TBrush&) const = default;
};

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// A font with the GDI height: positive the cell height, negative the character height, in
// logical units of the context it is drawn on. Size is in points of the screen (screenDpi()):
// -MulDiv(Height, 72, PPI); setting it sets Height = -MulDiv(Size, PPI, 72).
struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = -11;
  uint8_t Style = 0;  // TFontStyle bits
  TColor Color = 0;
  int Escapement = 0;  // tenths of a degree, counter-clockwise
  int Size() const;
  void SetSize(int points);
  void Assign(const TFont& other) { *this = other; }
  qx::chart::LOGFONTA LogFont() const;
  bool operator==(const TFont&) const = default;
};

class TCanvas {
 public:
  explicit TCanvas(qx::chart::ChartDC& dc) : dc_(dc) {}
  qx::chart::ChartDC& dc() { return dc_; }

  TPen Pen;
  TBrush Brush;
  TFont Font;

  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  // Joined lines through the points with the pen (the position is not moved).
  void Polyline(const POINT* points, int count);
  // Filled with the brush, framed with the pen.
  void Rectangle(int left, int top, int right, int bottom);
  void Rectangle(const RECT& r) { Rectangle(r.left, r.top, r.right, r.bottom); }
  // Filled with the brush, no frame.
  void FillRect(const RECT& r);
  void TextOut(int x, int y, const QString& text);
  int TextWidth(const QString& text);
  int TextHeight(const QString& text);
  // DT_* flags of the chart framework; DT_CALCRECT only measures.
  int DrawText(const QString& text, RECT* rect, UINT format);
  UINT SetTextAlign(UINT align) { return dc_.SetTextAlign(align); }
  int SetBkMode(int mode) { return dc_.SetBkMode(mode); }
  TColor SetBkColor(TColor c) { return static_cast<TColor>(dc_.SetBkColor(static_cast<COLORREF>(c))); }

 private:
  void selectPen();
  void selectBrush();
  void selectFont();
  qx::chart::ChartDC& dc_;
};

}  // namespace curveview
