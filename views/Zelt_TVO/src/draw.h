// The drawing helpers of the amplitude-phase view over the chart framework's drawing context: the
// square logical space of 800 x 800 units (y up), point markers, integer segment clipping and the
// exclusive-or marks. Fonts, pens, brushes, text extents, the bitmap and the text block are the
// framework's (pens with the view's wide dashes: tvo::CGrPen in pane.h).
#pragma once

#include "pane.h"
#include <QString>

#include "qxchart/drawing.h"

namespace tvo {

using qx::chart::ChartDC;

inline constexpr int kViewSize = 800;

// Marker kinds.
inline constexpr int kMarkerNone = 0;
inline constexpr int kMarkerCircle = 1;
inline constexpr int kMarkerSquare = 2;
inline constexpr int kMarkerTriangle = 3;
inline constexpr int kMarkerCross = 4;

// The mapping of the view (called qualified: the framework has one of the same name for its
// 800 x 600 space): window 800 x 800, viewport origin the rectangle's (left, bottom),
// extent its width x (top - bottom).
void SetChartMapMode(ChartDC& dc, const RECT& deviceRect);

// The marker kind in the box (left, top, right, bottom, logical) with the current pen and brush:
// 1 circle, 2 square, 3 triangle (left-bottom, middle-top, right-bottom), 4 cross (diagonals);
// 0 and other kinds draw nothing.
void DrawMarker(ChartDC* dc, int kind, int left, int top, int right, int bottom);

// Outcodes of ClipSegment.
inline constexpr int kClipLeft = 1;
inline constexpr int kClipRight = 2;
inline constexpr int kClipBottom = 4;
inline constexpr int kClipTop = 8;

// Cohen-Sutherland clipping of the segment a-b to the rectangle in integer arithmetic (the
// bounds are ordered first): the end outside is moved to the edge it crosses, edges tried left,
// bottom, right, top, until both ends are inside (0) or both lie beyond one edge (that outcode).
int ClipSegment(int left, int bottom, int right, int top, POINT& a, POINT& b);

// The word-wrapped comment block of a printout over the view's 800 x 800 space (the framework's
// text block): page's top moves to the bottom of the text in device units.
void DrawTextBlock(ChartDC& dc, CGrFont& font, COLORREF background, const QString& text, const RECT& area,
                   RECT* page);

// x * numerator / denominator rounded to the nearest integer, in 64 bits (0 for a denominator of 0).
int MulDiv(int x, int numerator, int denominator);

// The logical size of n device pixels in x and in y (both at least 0).
SIZE LogicalPixels(const ChartDC& dc, int n);

// The context's state (mapping, objects, colours, modes) given back when this ends.
class CKeepDC {
 public:
  explicit CKeepDC(ChartDC* dc) : dc_(dc), level_(dc->SaveDC()) {}
  ~CKeepDC() { dc_->RestoreDC(level_); }
  CKeepDC(const CKeepDC&) = delete;
  CKeepDC& operator=(const CKeepDC&) = delete;

 private:
  ChartDC* dc_;
  int level_;
};

// An exclusive-or pen in the colour background XOR wanted while it lives; copy mode and the
// previous pen afterwards.
class CXorPen {
 public:
  CXorPen(ChartDC* dc, COLORREF background, COLORREF wanted, int width = 1);
  ~CXorPen();
  CXorPen(const CXorPen&) = delete;
  CXorPen& operator=(const CXorPen&) = delete;

 private:
  ChartDC* dc_;
  qx::chart::LOGPEN old_;
  int oldRop_;
};

}  // namespace tvo
