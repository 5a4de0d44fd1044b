/*
 * Places a cursor on a filled column of the active graph and draws it over a finished chart so
 * that it can be taken off again without redrawing. Two ways of erasing are combined: marks in XOR
 * mode vanish when drawn a second time, while lines, crosses and value boxes are undone from
 * pixels saved beforehand. Move hides the cursor, picks the new column and shows it again, and
 * Draw reads shown_ to tell erasing from drawing. Erasing has to undo the layers in the opposite
 * order to drawing, with the column unchanged in between.
 */
#include "qxchart/cursor.h"

#include <QPainter>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qxchart/utils.h"

namespace qx::chart {

namespace {

// A device offset as a logical size (signs kept).
SIZE logicalOffset(const ChartDC& dc, SIZE device) {
  // The difference of two converted points is taken so that a shift of the origin drops out and
  // just the scale is left.
  const POINT a = OffsetPointLogical(dc, {0, 0}, {0, 0});
  const POINT b = OffsetPointLogical(dc, {0, 0}, device);
  return {b.x - a.x, b.y - a.y};
}

LOGPEN xorPen(COLORREF colour, int width = 1) {
  LOGPEN p;
  p.lopnStyle = PS_SOLID;
  p.lopnWidth = {width, 0};
  p.lopnColor = colour;
  return p;
}

}  // namespace

// The rectangle is logical, the saved pixels are in device units and clipped to the image. With no
// image, or a box wholly outside it, pixels stays null and there is nothing to put back.
void SavedBox::Save(ChartDC* dc, const RECT& r) {
  rect = r;
  pixels = QImage();
  QImage* img = dc ? dc->image() : nullptr;
  if (!img) return;
  const QRect dev = dc->toDeviceRect(r).intersected(img->rect());
  if (dev.isEmpty()) return;
  pixels = img->copy(dev);
  at = dev.topLeft();
}

void SavedBox::Restore(ChartDC* dc) {
  QPainter* p = dc ? dc->painter() : nullptr;
  if (IsSaved() && p && p->isActive()) {
    p->save();
    // Source mode replaces the pixels instead of blending them, so the old picture comes back
    // exactly.
    p->setCompositionMode(QPainter::CompositionMode_Source);
    p->drawImage(at, pixels);
    p->restore();
    dc->Touch(QRect(at, pixels.size()));
  }
  // Freed even when nothing could be painted, so a box is put back at most once and stale pixels
  // cannot return later.
  Free();
}

// --- CCursor -------------------------------------------------------------------------------

CGraph* CCursor::Active() const { return pict_ ? pict_->GetActiveGraph() : nullptr; }

bool CCursor::IsValid() const {
  return pict_ && pict_->GetOptions() && Active() && pict_->GetAxeX() && pict_->GetAxeY();
}

IGrLineAttr* CCursor::GetLineAttr() const {
  IPictAttr* p = pict_ ? pict_->GetPictAttr() : nullptr;
  return p ? p->GetLineAttr() : nullptr;
}

COLORREF CCursor::BackColor() const {
  IPaneAttr* pane = pict_ ? pict_->GetPaneAttr() : nullptr;
  return pane ? pane->GetBackColor() : 0xFFFFFF;
}

int CCursor::PenWidth() const {
  IGrLineAttr* la = GetLineAttr();
  const int w = la && la->GetCursorPen() ? la->GetCursorPen()->GetLogPen().lopnWidth.x : 1;
  return std::max(w, 1);
}

// In output mode 0 the marks have fixed sizes in device pixels, converted to logical units. In
// other modes they follow the digit height of the x axis: a height of 20 gives curveHalf 5 and 10
// for the rest. Without a dc or a picture the default sizes are returned.
CCursor::Sizes CCursor::GetSizes(ChartDC* dc) const {
  Sizes s;
  if (!dc || !pict_) return s;
  CUIOptions* o = pict_->GetOptions();
  if (o && o->GetOutputMode() == 0) {
    auto across = [&](int px) { return std::abs(static_cast<int>(logicalOffset(*dc, {px, 0}).cx)); };
    auto up = [&](int px) { return std::abs(static_cast<int>(logicalOffset(*dc, {0, px}).cy)); };
    s.curveHalf = across(3);
    s.markY = across(6);
    s.markX = up(7);
    s.crossHalfX = across(5);
    s.crossHalfY = up(5);
    s.tileMarkY = across(7);
    return s;
  }
  CAxe* ax = pict_->GetAxeX();
  const int h = ax ? CAxe::Measure(*ax, dc).DigitHeight() : 0;
  s.curveHalf = static_cast<int>(0.25 * h);
  s.markY = s.markX = s.crossHalfX = s.crossHalfY = s.tileMarkY = static_cast<int>(0.5 * h);
  return s;
}

// x is written on failure too, but then holds the reference point (cursor not valid) or the bare
// axis position (value outside the view). Just a true result means a column with the reference
// point and the active graph's offset added in.
bool CCursor::ValueToX(double value, int* x) const {
  if (!IsValid()) {
    if (x) *x = pict_ ? pict_->GetReferencePoint().x : 0;
    return false;
  }
  CAxe* ax = pict_->GetAxeX();
  int pos = 0;
  const bool in = ax->ValueToPos(value, &pos);
  if (!in || !(ax->GetViewMin() <= value && value <= ax->GetViewMax())) {
    if (x) *x = pos;
    return false;
  }
  if (x) *x = pict_->GetReferencePoint().x + pos + pict_->GetGraphOffset(Active()).x;
  return true;
}

// A null graph means the active one, and column -1 stands for no place. y is left untouched when
// the result is false.
bool CCursor::ColumnToY(int x, int* y, const CGraph* graph) const {
  if (!IsValid() || x == -1) return false;
  const CGraph* g = graph ? graph : Active();
  int gy = 0;
  if (!g->GetColumnY(x, &gy)) return false;
  // A value far beyond the axis is placed at an end of the int range: the sum is held to it.
  const int64_t sum = static_cast<int64_t>(pict_->GetReferencePoint().y) + gy + pict_->GetGraphOffset(g).y;
  if (y) *y = static_cast<int>(std::clamp<int64_t>(sum, INT_MIN, INT_MAX));
  return true;
}

const ColumnCell* CCursor::GetCurrentCell() const {
  if (!IsValid()) return nullptr;
  const CSampleColumns& c = Active()->Columns();
  return c.Cell(c.GetCursor());
}

// The column data may hold a cursor that has no cell under it; that also counts as no column,
// hence -1.
int CCursor::GetCurrentColumn() const { return GetCurrentCell() ? Active()->Columns().GetCursor() : -1; }

double CCursor::GetX() const {
  const ColumnCell* c = GetCurrentCell();
  return c ? c->mean : 0.0;
}
double CCursor::GetY() const {
  const ColumnCell* c = GetCurrentCell();
  return c ? c->max : 0.0;
}
double CCursor::GetXAtMax() const {
  const ColumnCell* c = GetCurrentCell();
  return c ? c->maxX : 0.0;
}
// Unlike GetX, which returns the cell's mean as stored, this passes it through the axis's own
// conversion.
double CCursor::GetAxeValue() const {
  const ColumnCell* c = GetCurrentCell();
  return c ? pict_->GetAxeX()->ToAxeValue(c->mean) : 0.0;
}

void CCursor::DrawYMark(ChartDC* dc, int xa, int y, int length) const {
  const bool outside = pict_->GetAxeY()->IsOutside();
  dc->MoveTo(xa, y);
  dc->LineTo(outside ? xa - length : xa + length, y);
}

// Everything here is drawn in XOR mode, so the same call with the same column and graph erases it.
// Each pen is the background colour XOR the wanted one: on white 0xFFFFFF, red 0x0000FF needs the
// pen 0xFFFF00, and 0xFFFFFF XOR 0xFFFF00 gives 0x0000FF. Over other colours the mark looks
// different but still cancels.
void CCursor::Draw(ChartDC* dc) {
  if (!dc || !IsValid() || column_ == -1) return;
  int y = 0;
  if (!ColumnToY(column_, &y)) return;
  const int x = column_;
  const Sizes s = GetSizes(dc);
  IGrLineAttr* la = GetLineAttr();
  const COLORREF back = BackColor();
  const COLORREF active = la ? la->GetActiveSignalColor() : 0;
  const COLORREF cursor = la ? la->GetCursorColor() : 0;
  const POINT o = pict_->GetPlotOrigin();
  const int level = dc->SaveDC();
  dc->SetROP2(R2_XORPEN);
  dc->SelectPen(xorPen(back ^ 0x0000FF));
  dc->MoveTo(x - s.curveHalf, y);
  dc->LineTo(x + s.curveHalf, y);

  CGraph* g = Active();
  // In a 3D picture a graph other than the last is displaced, so its marks are drawn twice: at its
  // own offset and, with the offset taken away, on the plot's axes.
  const bool shifted = pict_->Is3D() && pict_->FindGraph(g) != pict_->GetGraphCount() - 1;
  const POINT off = shifted ? pict_->GetGraphOffset(g) : POINT{0, 0};
  dc->SelectPen(xorPen(back ^ active));
  if (shifted) DrawYMark(dc, o.x + off.x, y, s.markY);
  DrawYMark(dc, o.x, y - off.y, s.markY);
  dc->SelectPen(xorPen(back ^ cursor));
  if (shifted) {
    dc->MoveTo(x, o.y + off.y);
    dc->LineTo(x, o.y + off.y - s.markX);
  }
  dc->MoveTo(x - off.x, o.y);
  dc->LineTo(x - off.x, o.y - s.markX);
  if (shifted) {
    // Links the top of the x mark to a point displaced by the first graph's offset, which leads
    // the eye along the depth of the picture.
    const POINT first = pict_->GetGraphOffsetByIndex(0);
    dc->SelectPen(xorPen(GetContrastGrey(back)));
    dc->MoveTo(x - off.x, o.y - s.markX);
    dc->LineTo(x - off.x + first.x, o.y - s.markX + first.y);
  }
  dc->RestoreDC(level);
  // The mix mode is left at R2_COPYPEN whatever it was on entry; the line and cross drawn by the
  // derived cursors do not set a mode of their own.
  dc->SetROP2(R2_COPYPEN);
}

// Drawing toggles the marks, so a call that would not change the state must return before Draw.
// shown_ is updated after Draw because the derived cursors read the old value: true means erase,
// false means draw. A disabled cursor is never marked as shown, and with a null dc the state
// changes without any drawing.
void CCursor::Show(ChartDC* dc, bool on) {
  if (!IsValid() || on == shown_) return;
  if (enabled_ && dc) Draw(dc);
  shown_ = on && enabled_;
}

// Returns whether the column changed, not whether a place was found. The cursor has to be hidden
// before anything else, because erasing needs the old column_ to find the marks.
bool CCursor::Move(ChartDC* dc, int kind, int amount) {
  if (!IsValid()) return false;
  Show(dc, false);
  CSampleColumns& c = Active()->Columns();
  CAxe* ax = pict_->GetAxeX();
  // The column data's own cursor comes first; column_ is the fallback when that is not set.
  const int current = c.GetCursor() >= 0 ? c.GetCursor() : column_;
  switch (kind) {
    case kMoveBack:
      if (column_ == -1) {
        c.NearestFilled(c.First());
      } else {
        int x = 0;
        // Goes back by the remembered x value and not by the old column, since the same value may
        // lie in another column once the view has changed.
        ValueToX(placeX_, &x);
        c.NearestFilled(x);
      }
      break;
    case kMoveTo:
      c.NearestFilled(amount);
      break;
    case kMoveFirst:
      c.NearestFilled(c.First());
      break;
    case kMoveLeft:
      if (current < 0) {
        c.NearestFilled(c.First());
      } else if (amount == 1) {
        c.SetCursor(current);
        c.PrevFilled();
      } else if (c.NearestFilled(std::max(current - amount, 0)) == current) {
        c.PrevFilled();
      }
      break;
    case kMoveMiddle: {
      // The middle of the view, (minimum + maximum) / 2.
      int x = 0;
      ValueToX((ax->GetViewMin() + ax->GetViewMax()) / 2, &x);
      c.NearestFilled(x);
      break;
    }
    case kMoveRight:
      if (current < 0) {
        c.NearestFilled(c.First());
      } else if (amount == 1) {
        c.SetCursor(current);
        c.NextFilled();
      } else if (c.NearestFilled(std::min(current + amount, kColumnCount - 1)) == current) {
        c.NextFilled();
      }
      break;
    case kMoveLast:
      c.NearestFilled(c.Last());
      break;
    default:
      break;
  }
  // A cursor left on an empty column is pulled to the nearest filled one, so that GetCurrentColumn
  // below can find a cell.
  if (!c.Cell(c.GetCursor()) && c.GetCursor() >= 0) c.NearestFilled(c.GetCursor());
  const int old = column_;
  column_ = GetCurrentColumn();
  // With no column the remembered values stay as they were.
  if (column_ != -1) {
    axeValue_ = GetAxeValue();
    placeX_ = GetX();
  }
  Show(dc, true);
  return column_ != old;
}

// --- CLineCursor ---------------------------------------------------------------------------

void CLineCursor::Draw(ChartDC* dc) {
  // Drawing saves the pixels, draws the line and then adds the base marks; erasing takes the marks
  // off first and then puts the pixels back. The other way round, the XOR marks would be drawn
  // onto pixels already restored and would stay visible.
  if (!dc || !IsValid() || column_ == -1) return;
  if (shown_) {
    CCursor::Draw(dc);
    saved_.Restore(dc);
    FreeSaved();
    return;
  }
  FreeSaved();
  const RECT plot = pict_->GetPlotRect();
  // The plot's top may be the larger or the smaller value, depending on which way the logical y
  // axis runs, so the two are sorted.
  const int bottom = std::min(plot.top, plot.bottom), top = std::max(plot.top, plot.bottom);
  const int w = PenWidth();
  const SIZE d = logicalOffset(*dc, {4, -6});
  const int dx = std::abs(static_cast<int>(d.cx)), dy = std::abs(static_cast<int>(d.cy));
  // The saved strip is wider than the pen to catch its edges after rounding. With column 100, a
  // pen width of 1 and dx of 4 it runs from 98 to 103.
  const int left = column_ - (w + dx) / 2;
  saved_.Save(dc, RECT{left, top + dy / 2, left + w + dx, bottom - dy / 2});
  IGrLineAttr* la = GetLineAttr();
  const int level = dc->SaveDC();
  // No XOR mode is set for this line: it takes the cursor colour as it is, in the dc's current
  // mode, and is removed through saved_.
  dc->SelectPen(xorPen(la ? la->GetCursorColor() : 0, w));
  dc->MoveTo(column_, bottom);
  dc->LineTo(column_, top);
  dc->RestoreDC(level);
  CCursor::Draw(dc);
}

// --- CCrossCursor --------------------------------------------------------------------------

void CCrossCursor::FreeSaved() {
  CCursor::FreeSaved();
  for (SavedBox& b : harmonicBoxes_) b.Free();
}

// The box must be saved before the first stroke, or the cross would become part of its own
// background. The padding is halved per side: at x 100 with crossHalfX 5 and a pad of 5 the box
// runs from 93 to 108, the extra 1 covering the far edge.
void CCrossCursor::DrawCross(ChartDC* dc, POINT at, const Sizes& s, SIZE pad, SavedBox* box) {
  const int px = std::abs(static_cast<int>(pad.cx)) / 2, py = std::abs(static_cast<int>(pad.cy)) / 2;
  box->Save(dc, RECT{at.x - s.crossHalfX - px, at.y + s.crossHalfY + py, at.x + s.crossHalfX + px + 1,
                     at.y - s.crossHalfY - py - 1});
  dc->MoveTo(at.x - s.crossHalfX, at.y);
  dc->LineTo(at.x + s.crossHalfX, at.y);
  dc->MoveTo(at.x, at.y - s.crossHalfY);
  dc->LineTo(at.x, at.y + s.crossHalfY);
}

void CCrossCursor::Draw(ChartDC* dc) {
  if (!dc || !IsValid() || column_ == -1) return;
  if (shown_) {
    // Boxes are put back last to first: where crosses overlap, a later box holds part of an
    // earlier cross, and the first box must have the final word.
    for (auto it = harmonicBoxes_.rbegin(); it != harmonicBoxes_.rend(); ++it) it->Restore(dc);
    saved_.Restore(dc);
  }
  // When drawing, the base marks go on before the crosses, so the saved boxes contain them. When
  // erasing, the boxes have just brought those marks back and this second XOR pass removes them.
  CCursor::Draw(dc);
  int y = 0;
  if (shown_ || !ColumnToY(column_, &y)) return;
  FreeSaved();
  const Sizes s = GetSizes(dc);
  const SIZE pad = logicalOffset(*dc, {5, -5});
  IGrLineAttr* la = GetLineAttr();
  const COLORREF colour = la ? la->GetCursorColor() : 0;
  const int w = PenWidth();
  const int level = dc->SaveDC();
  // With harmonics on, the main cross gets a pen of double width to stand out from the others.
  dc->SelectPen(xorPen(colour, harmonics_ ? 2 * w : w));
  DrawCross(dc, {column_, y}, s, pad, &saved_);
  if (harmonics_) {
    dc->SelectPen(xorPen(colour, w));
    CAxe* ax = pict_->GetAxeX();
    const double base = GetAxeValue();
    // Each factor multiplies the axis value, not the column: with a base of 50, a factor of 3
    // looks up axis value 150. A harmonic outside the view or on an empty column is left out, and
    // its box stays free.
    for (size_t i = 0; i < kFactors.size(); ++i) {
      int hx = 0, hy = 0;
      if (ValueToX(ax->FromAxeValue(kFactors[i] * base), &hx) && ColumnToY(hx, &hy))
        DrawCross(dc, {hx, hy}, s, pad, &harmonicBoxes_[i]);
    }
  }
  dc->RestoreDC(level);
}

// --- CTileLineCursor -----------------------------------------------------------------------

void CTileLineCursor::FreeSaved() {
  CLineCursor::FreeSaved();
  for (SavedBox& b : boxes_) b.Free();
}

// Marks the curves other than the active one, which the base cursor handles. It is all XOR, so a
// second call with the same column and graphs erases the marks.
void CTileLineCursor::DrawOtherMarks(ChartDC* dc, int x) {
  const Sizes s = GetSizes(dc);
  IGrLineAttr* la = GetLineAttr();
  const COLORREF back = BackColor();
  const int xa = pict_->GetPlotOrigin().x;
  CGraph* active = Active();
  // The heights are collected once, so the marks on the curves and those at the axis cover the
  // same graphs.
  std::vector<int> ys;
  for (int i = 0, n = pict_->GetGraphCount(); i < n; ++i) {
    CGraph* g = pict_->GetGraph(i);
    int y = 0;
    if (g != active && ColumnToY(x, &y, g)) ys.push_back(y);
  }
  const int level = dc->SaveDC();
  dc->SetROP2(R2_XORPEN);
  dc->SelectPen(xorPen(back ^ 0x0000FF));
  for (int y : ys) {
    dc->MoveTo(x - s.curveHalf, y);
    dc->LineTo(x + s.curveHalf, y);
  }
  dc->SelectPen(xorPen(back ^ (la ? la->GetSignalColor() : 0)));
  for (int y : ys) {
    dc->MoveTo(xa, y);
    dc->LineTo(xa - s.tileMarkY, y);
  }
  dc->RestoreDC(level);
}

void CTileLineCursor::DrawValueBoxes(ChartDC* dc, int x) {
  IPictAttr* pa = pict_->GetPictAttr();
  ILabelAttr* hand = pa ? pa->GetHandLabelAttr() : nullptr;
  if (!hand || !hand->GetFont()) return;
  const int n = pict_->GetGraphCount();
  // One slot per graph plus a last one for the x value. A graph with no value at this column
  // leaves its slot empty, and restoring that does nothing.
  boxes_.assign(static_cast<size_t>(n) + 1, SavedBox{});
  CGrFont& font = GetFontForDC(dc, *hand->GetFont());
  font.SetEscapement(0);
  const int level = dc->SaveDC();
  dc->SelectObject(font);
  dc->SetTextColor(font.GetColor());
  const SIZE pad = logicalOffset(*dc, {5, -5});
  const int px = std::abs(static_cast<int>(pad.cx)), py = std::abs(static_cast<int>(pad.cy));
  const RECT plot = pict_->GetPlotRect();
  // Boxes go to the side of the line with more room. With plot.right 1000 and a box 80 wide, x 600
  // gives a box from 519 to 599, while x 400 puts its left edge at 401.
  const bool leftSide = x > plot.right / 2;
  CGraph* active = Active();
  auto put = [&](SavedBox& box, const QString& text, int top, bool isActive, bool bottomAtZero) {
    const int w = px + GetTextWidth(*dc, text), h = py + GetTextHeight(*dc, text);
    const int left = leftSide ? x - 1 - w : x + 1;
    // Logical y grows upwards here: a graph's box hangs down from the curve's height, while the x
    // value's box stands on y 0.
    const RECT r = bottomAtZero ? RECT{left, h, left + w, 0} : RECT{left, top, left + w, top - h};
    // Saved just before this box is painted, so it may include parts of earlier boxes; Draw
    // therefore restores them in reverse.
    box.Save(dc, r);
    const COLORREF colour = isActive ? hand->GetActiveBackColor() : hand->GetBackColor();
    dc->FillSolidRect(r, colour);
    dc->SetBkColor(colour);
    RECT t = r;
    dc->DrawText(text, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  };
  auto format = [](double v, int decimals) { return ReadoutText(v, 1, decimals); };
  for (int i = 0; i < n; ++i) {
    CGraph* g = pict_->GetGraph(i);
    int y = 0;
    double v = 0;
    if (!ColumnToY(x, &y, g) || !g->Columns().GetValue(x, &v, true)) continue;
    put(boxes_[static_cast<size_t>(i)], format(v, yDecimals_), y, g == active, false);
  }
  put(boxes_.back(), format(GetAxeValue(), xDecimals_), 0, true, true);
  dc->RestoreDC(level);
}

void CTileLineCursor::Draw(ChartDC* dc) {
  if (!dc || !IsValid() || column_ == -1) return;
  // The value boxes are opaque and lie on top, so they come off first and go on last. The line and
  // the other curves' marks swap order in the same way, because the line's saved strip was taken
  // before those marks were drawn.
  const bool wasShown = shown_;
  if (wasShown && valueBoxes_)
    for (auto it = boxes_.rbegin(); it != boxes_.rend(); ++it) it->Restore(dc);
  if (wasShown) {
    DrawOtherMarks(dc, column_);
    CLineCursor::Draw(dc);
  } else {
    CLineCursor::Draw(dc);
    DrawOtherMarks(dc, column_);
  }
  if (valueBoxes_ && !wasShown) DrawValueBoxes(dc, column_);
}

}  // namespace qx::chart
