// The cursors of the Bode and Nyquist charts.
#include "cursor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "qxchart/utils.h"

namespace tvo {

using qx::chart::ColumnCell;
using qx::chart::CSampleColumns;
using qx::chart::kStateDrawn;
using qx::chart::LOGBRUSH;
using qx::chart::LOGPEN;

namespace {

LOGPEN solid(COLORREF colour, int width = 1, UINT style = qx::chart::PS_SOLID) {
  return LOGPEN{style, {std::max(width, 1), 0}, colour};
}

// An exclusive-or pen of the colour (already combined with the background) while it lives.
class XorScope {
 public:
  // The state is saved before mode and pen change, so level_ names the state to go back to. A
  // pixel p under pen c becomes p ^ c, and the same stroke drawn again turns it back into p; the
  // marks are erased this way.
  XorScope(ChartDC* dc, const LOGPEN& pen) : dc_(dc), level_(dc->SaveDC()) {
    dc_->SetROP2(qx::chart::R2_XORPEN);
    dc_->SelectPen(pen);
  }
  ~XorScope() {
    dc_->RestoreDC(level_);
    dc_->SetROP2(qx::chart::R2_COPYPEN);
  }
  XorScope(const XorScope&) = delete;
  XorScope& operator=(const XorScope&) = delete;

 private:
  ChartDC* dc_;
  int level_;
};

void line(ChartDC* dc, POINT a, POINT b) {
  dc->MoveTo(a.x, a.y);
  dc->LineTo(b.x, b.y);
}

// Heights grow upward here, so the lower edge is the smaller number, whichever way round the
// rectangle holds them.
int plotBottom(const RECT& r) { return std::min(r.top, r.bottom); }
int plotTop(const RECT& r) { return std::max(r.top, r.bottom); }

// A readout box at (x, y): right of x or (leftSide) left of it; its top at y, or (upward) its
// bottom at y; the pixels under it saved, then the text centred on the background.
void readoutBox(ChartDC* dc, SavedBox& box, const QString& text, int x, int y, bool leftSide, bool upward,
                COLORREF background) {
  // With a padding of 5 by 5 and a text of 30 by 15, w is 35 and h is 20. At (100, 200) the box
  // spans 101 to 136 on the right or 64 to 99 on the left, and 200 down to 180 or, upward, 220
  // down to 200.
  const SIZE pad = LogicalPixels(*dc, 5);
  const int w = pad.cx + qx::chart::GetTextWidth(*dc, text), h = pad.cy + qx::chart::GetTextHeight(*dc, text);
  const int left = leftSide ? x - 1 - w : x + 1;
  const RECT r = upward ? RECT{left, y + h, left + w, y} : RECT{left, y, left + w, y - h};
  box.Save(dc, r);
  dc->FillSolidRect(r, background);
  dc->SetBkColor(background);
  RECT t = r;
  dc->DrawText(text, &t, qx::chart::DT_CENTER | qx::chart::DT_VCENTER | qx::chart::DT_SINGLELINE);
}

}  // namespace

// ---- CCursor ----

bool CCursor::IsValid() const {
  return pict_ && pict_->GetPane() && Active() && pict_->GetXAxis() && pict_->GetYAxis();
}

bool CCursor::ActiveShown() const {
  CGraph* g = Active();
  return g && g->IsVisible() && (!g->GetTrackRecord() || g->GetTrackRecord()->IsShown());
}

// Draw reads shown_ as the state before the change: false means draw, true means take away. The
// flag is therefore set only after Draw, and asking for the state already held does nothing, since
// a second exclusive-or drawing would undo the first. Without a DC only the flag changes.
void CCursor::Show(ChartDC* dc, bool show) {
  if (!IsValid() || shown_ == show) return;
  if (enabled_ && dc) Draw(dc);
  shown_ = show && enabled_;
}

bool CCursor::PositionOf(double value, int* position) const {
  if (!IsValid()) return false;
  int p = 0;
  const bool in = pict_->GetXAxis()->ValueToPos(value, &p);
  if (position) *position = p + pict_->GetAxisOrigin(Active()).x + pict_->GetGraphOffset(Active()).x;
  return in;
}

// Reads the column cursor kept in the active graph's columns, not position_; Move brings the two
// together.
const ColumnCell* CCursor::GetCurrentCell() const {
  if (!IsValid()) return nullptr;
  const CSampleColumns& c = Active()->Columns();
  return c.Cell(c.GetCursor());
}

double CCursor::GetFrequency() const {
  const ColumnCell* c = GetCurrentCell();
  return c ? c->mean : 0.0;
}

double CCursor::GetFrequencyInHz() const {
  const ColumnCell* c = GetCurrentCell();
  return c ? pict_->GetXAxis()->FromAxisUnit(c->mean) : 0.0;
}

double CCursor::GetMaxValue() const {
  const ColumnCell* c = GetCurrentCell();
  return c ? c->max : 0.0;
}

double CCursor::GetFrequencyAtMax() const {
  const ColumnCell* c = GetCurrentCell();
  return c ? c->maxX : 0.0;
}

bool CCursor::ValueY(int column, int* y, const CGraph* graph) const {
  if (!IsValid() || column == -1) return false;
  const CGraph* g = graph ? graph : Active();
  int gy = 0;
  if (!g->GetValueAtColumn(column, &gy)) return false;
  if (y) *y = gy + pict_->GetAxisOrigin(g).y + pict_->GetGraphOffset(g).y;
  return true;
}

void CCursor::MarkSizes(ChartDC* dc, int* reach, int* tick) const {
  const TV_CursorAttr* a = Attr();
  if (a && a->textSizedMarks) {
    const int h6 = qx::chart::CAxe::Measure(*pict_->GetYAxis(), dc).DigitHeight();
    *reach = h6 / 2;
    *tick = h6 / 4;
    return;
  }
  *reach = LogicalPixels(*dc, 6).cx;
  *tick = LogicalPixels(*dc, 3).cx;
}

void CCursor::StrokeOnYAxis(ChartDC* dc, int y, int reach) const {
  const int xa = pict_->GetPlotCorner().x;
  line(dc, {xa, y}, {xa + reach, y});
}

// A call flips the mark, so drawing and erasing share this code. Both passes need the same
// position, cell value, sizes and colours; if one changes in between, strokes stay behind.
// position_ serves both as the column index for ValueY and as the x of the strokes.
void CCursor::Draw(ChartDC* dc) {
  if (!dc || !IsValid() || position_ == -1 || !ActiveShown()) return;
  int y = 0;
  if (!ValueY(position_, &y)) return;
  int reach = 0, tick = 0;
  MarkSizes(dc, &reach, &tick);
  const COLORREF back = Back();
  const TV_CursorAttr* a = Attr();
  const int x = position_;
  {
    XorScope pen(dc, solid(back ^ 0x0000FF));
    line(dc, {x - tick, y}, {x + tick, y});
  }
  {
    XorScope pen(dc, solid(back ^ (a ? a->axisMark : 0)));
    StrokeOnYAxis(dc, y, reach);
  }
  XorScope pen(dc, solid(back ^ (a ? a->columnMark : 0)));
  const int bottom = plotBottom(pict_->GetPlotRect());
  line(dc, {x, bottom}, {x, bottom - reach});
}

// Works on the column store's own cursor only; position_ keeps the old place until Move copies the
// result.
void CCursor::MoveColumns(int command, int step) {
  CSampleColumns& c = Active()->Columns();
  const int current = position_;
  const auto nearestOfValue = [&](double value) {
    int x = 0;
    PositionOf(value, &x);
    c.NearestFilled(x);
  };
  switch (command) {
    case kRefresh:
      // The column of a frequency changes with the scale, so the stored Hz value is turned into
      // axis units and looked up again.
      if (current >= 0)
        nearestOfValue(pict_->GetXAxis()->ToAxisUnit(frequency_));
      else
        c.NearestFilled(c.First());
      break;
    case kToColumn:
      c.NearestFilled(step);
      break;
    case kFirst:
      c.NearestFilled(c.First());
      break;
    case kBack:
      // A step whose nearest filled column is the current one again would leave the cursor stuck
      // at a wide gap. With filled columns 20 and 50, current 50 and step 10, the target 40 is
      // nearest to 50, so the cursor goes on to the previous filled column, 20.
      if (current < 0) {
        c.NearestFilled(c.First());
      } else if (step == 1 || c.NearestFilled(std::max(current - step, 0)) == current) {
        c.SetCursor(current);
        c.PrevFilled();
      }
      break;
    case kMiddle: {
      // The middle of the shown range: (displayed minimum + displayed maximum) / 2.
      CAxisBuild* ax = pict_->GetXAxis();
      nearestOfValue((ax->GetViewMin() + ax->GetViewMax()) / 2);
      break;
    }
    case kForward:
      if (current < 0) {
        c.NearestFilled(c.First());
      } else if (step == 1 || c.NearestFilled(std::min(current + step, qx::chart::kColumnCount - 1)) == current) {
        c.SetCursor(current);
        c.NextFilled();
      }
      break;
    case kLast:
      c.NearestFilled(c.Last());
      break;
    default:
      break;
  }
  if (c.GetCursor() >= 0 && !c.Cell(c.GetCursor())) c.NearestFilled(c.GetCursor());
}

bool CCursor::Move(ChartDC* dc, int command, int step) {
  if (!IsValid()) return false;
  // The old cursor must go while position_ and the column cursor still name the old place, because
  // erasing repeats the same strokes.
  Show(dc, false);
  MoveColumns(command, step);
  const int old = position_;
  const CSampleColumns& c = Active()->Columns();
  position_ = c.Cell(c.GetCursor()) ? c.GetCursor() : -1;
  if (position_ != -1) frequency_ = GetFrequencyInHz();
  Show(dc, true);
  return position_ != old;
}

// ---- CLineCursor ----

void CLineCursor::Draw(ChartDC* dc) {
  if (!dc || !IsValid() || position_ == -1) return;
  // Hiding runs in reverse. The mark is drawn a second time because its strokes can lie outside
  // the strip, then the saved pixels cover the line. Restoring the strip first would make that
  // second drawing put the tick back.
  if (shown_) {
    CCursor::Draw(dc);
    strip_.Restore(dc);
    return;
  }
  strip_.Free();
  const TV_CursorAttr* a = Attr();
  const int w = a ? std::max(a->width, 1) : 1;
  const RECT plot = pict_->GetPlotRect();
  const int bottom = plotBottom(plot), top = plotTop(plot);
  // For a width of 1 at one unit per pixel dx is 5, so the strip runs from position_ - 2 to
  // position_ + 3, and from 3 above the plot top to its bottom.
  const int dx = LogicalPixels(*dc, w + 4).cx, dy = LogicalPixels(*dc, 6).cy;
  const int left = position_ - dx / 2;
  strip_.Save(dc, RECT{left, top + dy / 2, left + dx, bottom});
  {
    CKeepDC keep(dc);
    dc->SelectPen(solid(a ? a->colour : 0, w, a ? a->style : qx::chart::PS_SOLID));
    line(dc, {position_, bottom}, {position_, top});
  }
  CCursor::Draw(dc);
}

// ---- CTileLineCursor ----

void CTileLineCursor::ReleaseSaved() {
  CLineCursor::ReleaseSaved();
  boxes_.clear();
}

// Leaves the active graph out: CCursor::Draw marks that one, and a second exclusive-or stroke
// would erase it. The heights are gathered first so that one pen serves all graphs.
void CTileLineCursor::DrawValueMarks(ChartDC* dc) {
  int reach = 0, tick = 0;
  MarkSizes(dc, &reach, &tick);
  const COLORREF back = Back();
  const TV_CursorAttr* a = Attr();
  CGraph* active = Active();
  std::vector<std::pair<const CGraph*, int>> ys;
  for (int i = 0, n = pict_->GetGraphCount(); i < n; ++i) {
    const CGraph* g = pict_->GetGraph(i);
    int y = 0;
    if (g != active && ValueY(position_, &y, g)) ys.emplace_back(g, y);
  }
  {
    XorScope pen(dc, solid(back ^ 0x0000FF));
    for (const auto& [g, y] : ys) line(dc, {position_ - tick, y}, {position_ + tick, y});
  }
  XorScope pen(dc, solid(back ^ (a ? a->axisMark : 0)));
  for (const auto& [g, y] : ys)
    if (MarksOnAxis(g)) StrokeOnYAxis(dc, y, reach);
}

// Boxes may overlap, and a later box has then saved pixels of an earlier one. Putting them back
// last to first ends with the picture as it was before the first box.
void CTileLineCursor::RestoreReadouts(ChartDC* dc) {
  for (auto it = boxes_.rbegin(); it != boxes_.rend(); ++it) it->Restore(dc);
  boxes_.clear();
}

// shown_ is still false while the cursor is being drawn, so a hiding call adds no boxes.
void CTileLineCursor::DrawReadouts(ChartDC* dc) {
  TV_LabelAttr* labels = pict_->GetPane()->GetLabelAttr();
  if (!readouts_ || shown_ || !labels) return;
  CGrFont font(labels->first.font);
  qx::chart::GetFontForDC(dc, font);
  font.SetEscapement(0);
  CKeepDC keep(dc);
  dc->SelectObject(font);
  dc->SetTextColor(labels->first.text);
  const RECT plot = pict_->GetPlotRect();
  // Past the middle of the plot the boxes go to the left of the line: for a plot from 100 to 500
  // this starts at 301.
  const bool leftSide = position_ > (std::min(plot.left, plot.right) + std::max(plot.left, plot.right)) / 2;
  CGraph* active = Active();
  for (int i = 0, n = pict_->GetGraphCount(); i < n; ++i) {
    CGraph* g = pict_->GetGraph(i);
    int y = 0;
    double v = 0;
    if (!ValueY(position_, &y, g) || !g->Columns().GetValue(position_, &v, true)) continue;
    boxes_.emplace_back();
    readoutBox(dc, boxes_.back(), qx::chart::ReadoutText(v, 1, valuePrecision_), position_, y, leftSide, false,
               pict_->IsActive(g) && g == active ? labels->first.activeBack : labels->first.back);
  }
  // The frequency box stands on the lower edge of the plot and grows upward into it.
  boxes_.emplace_back();
  readoutBox(dc, boxes_.back(), qx::chart::ReadoutText(GetFrequency(), 1, frequencyPrecision_), position_,
             plotBottom(plot), leftSide, true, labels->first.back);
}

void CTileLineCursor::Draw(ChartDC* dc) {
  if (!dc || !IsValid() || position_ == -1) return;
  // The boxes were drawn last, so they come off first; marks and line follow in the reverse of
  // their drawing order.
  RestoreReadouts(dc);
  if (shown_) {
    DrawValueMarks(dc);
    CLineCursor::Draw(dc);
  } else {
    CLineCursor::Draw(dc);
    DrawValueMarks(dc);
    DrawReadouts(dc);
  }
}

// ---- CBodeCursor ----

bool CBodeCursor::MarksOnAxis(const CGraph* graph) const { return graph != Active() && pict_->IsActive(graph); }

// Follows the same condition as CCursor::Draw, so a hidden active track leaves no marks on the
// other graphs either.
void CBodeCursor::DrawValueMarks(ChartDC* dc) {
  if (ActiveShown()) CTileLineCursor::DrawValueMarks(dc);
}

// ---- CNyquistCursor ----

bool CNyquistCursor::WithinTolerance(double f, double fbase, double tolerancePercent) {
  // The relative difference would divide by 0, so fbase itself is compared: 1 percent allows up to
  // 0.01.
  if (f == 0.0) return fbase <= tolerancePercent * 0.01;
  // Relative to f: 100 against 102 is 2 percent and passes with a tolerance of 2.
  return std::fabs(f - fbase) / std::fabs(f) * 100.0 <= tolerancePercent;
}

bool CNyquistCursor::PositionOf(double value, int* position) const {
  if (!IsValid()) return false;
  CSampleColumns& c = Active()->Columns();
  const int keep = c.GetCursor();
  int n = 0;
  // Positions here count filled cells, not columns: with means 10, 20 and 30 a value of 15 gives
  // 1. If no cell reaches the value, *position is left alone.
  for (int i = std::max(c.First(), 0); i <= c.Last() && i < c.Size(); ++i) {
    const ColumnCell* cell = c.Cell(i);
    if (!cell) continue;
    if (cell->mean >= value) {
      if (position) *position = n;
      return true;
    }
    ++n;
  }
  c.SetCursor(keep);
  return false;
}

void CNyquistCursor::ReleaseSaved() {
  CLineCursor::ReleaseSaved();
  frequencyBox_.Free();
}

void CNyquistCursor::RestoreFrequencyBox(ChartDC* dc) { frequencyBox_.Restore(dc); }

// x is the step for back and forward but a point's coordinate for kToColumn. position_ numbers the
// filled cells from 0, unlike the column index of the other cursors.
bool CNyquistCursor::Move(ChartDC* dc, int command, int x, int y) {
  if (!IsValid()) return false;
  CGraph* g = Active();
  Show(dc, false);
  const int n = g->GetFilledCount();
  const int old = position_;
  int p = position_;
  const int step = std::max(x, 1);
  const int last = std::min(n - 1, qx::chart::kColumnCount - 1);
  switch (command) {
    case kRefresh:
      p = std::max(p, 0);
      break;
    case kToColumn: {
      if (g->GetState() != kStateDrawn) break;
      int64_t best = -1;
      const auto& pts = g->Points();
      for (size_t i = 0; i < pts.size(); ++i) {
        const int64_t dx = pts[i].x - x, dy = pts[i].ymin - y;
        const int64_t d = dx * dx + dy * dy;
        if (best < 0 || d < best) best = d, p = static_cast<int>(i);
      }
      break;
    }
    case kFirst:
      p = 0;
      break;
    case kBack:
      p = std::max(p - step, 0);
      break;
    case kMiddle:
      p = n / 2;
      break;
    case kForward:
      p = std::min(p + step, last);
      break;
    case kLast:
      p = n - 1;
      break;
    default:
      break;
  }
  // The range is enforced here, so the commands above may overshoot: with n cells the result lies
  // between 0 and last, and it is -1 when there are none.
  position_ = n > 0 ? std::clamp(p, 0, std::max(last, 0)) : -1;
  Show(dc, true);
  return position_ != old;
}

// The head has two strokes, each 15 device units back along the line and 1.5 to the side. For a
// line pointing along x the offsets are -15 and, rounded, 2 or -2; at a scale of 2 they become -8
// and 1 or -1 in logical units.
void CNyquistCursor::Arrow(ChartDC* dc, POINT from, POINT to) const {
  line(dc, from, to);
  const double angle = std::atan2(static_cast<double>(to.y - from.y), static_cast<double>(to.x - from.x));
  const double sx = std::fabs(dc->scaleX()), sy = std::fabs(dc->scaleY());
  for (int side : {1, -1}) {
    const double vx = -1500.0, vy = 150.0 * side;
    // Rotated into the line's direction, scaled by 0.01, rounded half away from zero (device).
    const long dxp = std::lround((vx * std::cos(angle) - vy * std::sin(angle)) * 0.01);
    const long dyp = std::lround((vx * std::sin(angle) + vy * std::cos(angle)) * 0.01);
    const POINT end{to.x + static_cast<int>(std::lround(dxp / (sx > 0 ? sx : 1))),
                    to.y + static_cast<int>(std::lround(dyp / (sy > 0 ? sy : 1)))};
    line(dc, to, end);
  }
}

void CNyquistCursor::Draw(ChartDC* dc) {
  if (!dc || !IsValid() || position_ < 0) return;
  auto* g = dynamic_cast<CGraphTrackRecord*>(Active());
  if (!g || g->GetState() != kStateDrawn || g->GetMeasureCount() == 0) return;
  const qx::chart::PointRec* at = g->GetScreenPoint(position_);
  if (!at) return;
  const bool hiding = shown_;
  // The box was drawn over the finished strokes, so its pixels return first; the strokes drawn
  // again below then cancel the old ones.
  RestoreFrequencyBox(dc);
  ITV_Pane* pane = pict_->GetPane();
  const TV_NyquistOptions* o = pane->GetNyquistOptions();
  const bool nyquist = pane->GetChartType() == kChartTypeNyquist;
  const TV_CursorAttr* a = Attr();
  const COLORREF back = Back();
  // The vectors start at the origin of the plane (the centre of the Nyquist picture).
  const POINT origin = pict_->GetAxisOrigin(g);
  const POINT point{at->x, at->ymin};
  const LOGPEN cursorPen = solid(back ^ (a ? a->colour : 0), a ? a->width : 1, a ? a->style : qx::chart::PS_SOLID);
  if (!(nyquist && o && !o->radius)) {
    XorScope pen(dc, cursorPen);
    Arrow(dc, origin, point);
  }
  // The column cursor on the measure's cell.
  CSampleColumns& cells = g->Columns();
  // The walk skips empty cells: position 2 stops at the third filled one. Moving the column cursor
  // there lets GetCurrentCell and the frequency getters answer for this measure.
  for (int i = std::max(cells.First(), 0), k = 0; i <= cells.Last() && i < cells.Size(); ++i) {
    if (!cells.Cell(i)) continue;
    if (k++ == position_) {
      cells.SetCursor(i);
      break;
    }
  }
  // Screen points start at the first visible measure: with 5 as first visible, position 2 is
  // measure 7. The cap keeps the index within the measures.
  const int index = std::min(position_ + g->GetFirstVisibleMeasure(), g->GetMeasureCount() - 1);
  const TrackRecord_tag* m = g->GetMeasure(index);
  // The difference to the base track's measure nearest in frequency.
  auto* base = dynamic_cast<CGraphTrackRecord*>(pict_->FindBaseGraph());
  if (m && base && base != g && base->GetState() == kStateDrawn && base->GetMeasureCount() > 0) {
    const int bi = base->FindMeasureIndex(m->Freq);
    const TrackRecord_tag* bm = base->GetMeasure(bi);
    // The same shift the other way, from measure index to screen point.
    const qx::chart::PointRec* bp = base->GetScreenPoint(bi - base->GetFirstVisibleMeasure());
    // Missing options give a tolerance of 0, which only an equal frequency meets.
    if (bm && bp && WithinTolerance(m->Freq, bm->Freq, o ? o->tolerancePercent : 0.0)) {
      const POINT bpoint{bp->x, bp->ymin};
      {
        XorScope pen(dc,
                     solid(back ^ (a ? a->base.GetLogPen().lopnColor : 0), a ? a->base.GetLogPen().lopnWidth.x : 1));
        Arrow(dc, origin, bpoint);
      }
      if (o && o->difference) {
        XorScope pen(dc, solid(back ^ (a ? a->difference.GetLogPen().lopnColor : 0),
                               a ? a->difference.GetLogPen().lopnWidth.x : 1));
        Arrow(dc, bpoint, point);
      }
    }
  }
  // The tolerance circle round the base track's point.
  const double r = pane->GetToleranceRadius();
  if (nyquist && o && o->circle && r > 0 && base) {
    if (const qx::chart::PointRec* bp = base->GetScreenPoint(position_)) {
      // Subtracting the position of 0 leaves a pure length: 200 and 230 give 30. Each axis has its
      // own, so different scales turn the circle into an ellipse on screen.
      int r0 = 0, rx = 0, ry0 = 0, ry = 0;
      pict_->GetXAxis()->ValueToPos(0.0, &r0);
      pict_->GetXAxis()->ValueToPos(r, &rx);
      pict_->GetYAxis()->ValueToPos(0.0, &ry0);
      pict_->GetYAxis()->ValueToPos(r, &ry);
      const int hx = std::abs(rx - r0), hy = std::abs(ry - ry0);
      XorScope pen(dc, cursorPen);
      // An empty brush keeps the inside from being drawn over along with the outline.
      dc->SelectBrush(LOGBRUSH{qx::chart::BS_NULL, 0, 0});
      dc->Ellipse(bp->x - hx, bp->ymin + hy, bp->x + hx, bp->ymin - hy);
    }
  }
  // The frequency box, only while showing: hiding puts its pixels back above.
  if (hiding || !m) return;
  TV_LabelAttr* labels = pane->GetLabelAttr();
  if (!labels) return;
  CGrFont font(labels->first.font);
  qx::chart::GetFontForDC(dc, font);
  font.SetEscapement(0);
  CKeepDC keep(dc);
  dc->SelectObject(font);
  dc->SetTextColor(labels->first.text);
  const RECT plot = pict_->GetPlotRect();
  const bool leftHalf = point.x < (std::min(plot.left, plot.right) + std::max(plot.left, plot.right)) / 2;
  // The measure's frequency is in Hz: 50 reads 3000 in rpm.
  const double f = m->Freq * (pane->IsRpm() ? 60.0 : 1.0);
  readoutBox(dc, frequencyBox_, qx::chart::ReadoutText(f, 1, frequencyPrecision_), point.x, point.y, !leftHalf, false,
             pict_->IsActive(g) ? labels->first.activeBack : labels->first.back);
}

}  // namespace tvo
