/*
 * Lets the user drag along a chart axis to pick a new view range, or drag a handle to rotate the
 * picture, with the feedback drawn in exclusive-or. Begin arms a tool and fixes its start point,
 * OnMouseMove turns moves into hovering and Track calls, and for the axis tools Apply hands the
 * picked range to the controller. A band or line is removed by drawing it again, so the positions
 * it was drawn from must not change in between. The drawing methods return early once active_ is
 * false, hence erasing comes before SetActive(false).
 */
#include "qxchart/dragtools.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "qxchart/utils.h"

namespace qx::chart {

namespace {

LOGPEN solidPen(COLORREF colour, int width) {
  LOGPEN p;
  p.lopnStyle = PS_SOLID;
  p.lopnWidth = {width, 0};
  p.lopnColor = colour;
  return p;
}

COLORREF paneBack(const CPict* pict) {
  IPaneAttr* pane = pict ? pict->GetPaneAttr() : nullptr;
  return pane ? pane->GetBackColor() : 0xFFFFFF;
}

COLORREF axeFill(const CPict* pict) {
  IPictAttr* a = pict ? pict->GetPictAttr() : nullptr;
  IAxeAttr* axe = a ? a->GetAxeAttr() : nullptr;
  return axe ? axe->GetFillColor() : 0;
}

// One exclusive-or line on the context, the raster operation back to copying afterwards.
void xorLine(ChartDC* dc, POINT a, POINT b, COLORREF colour, int width) {
  // The saved state includes the pen and the current position, so the caller's own MoveTo point
  // survives the line.
  const int level = dc->SaveDC();
  // ChartDC honours this mode when it paints on a QImage, which is what lets a second identical
  // call restore the pixels.
  dc->SetROP2(R2_XORPEN);
  dc->SelectPen(solidPen(colour, width));
  dc->MoveTo(a.x, a.y);
  dc->LineTo(b.x, b.y);
  dc->RestoreDC(level);
  dc->SetROP2(R2_COPYPEN);
}

}  // namespace

// --- CDragScale ----------------------------------------------------------------------------

void CDragScale::SetHoverPos(ChartDC* dc, int position) {
  if (!dc) return;
  hover_ = position;
  DrawHoverMark(dc);
}

void CDragScale::MoveHover(ChartDC* dc, int position) {
  if (!dc) return;
  // Drawn while hover_ still holds the old position, this takes the old mark off; storing the new
  // position first would leave it behind.
  DrawHoverMark(dc);
  SetHoverPos(dc, position);
}

// A move without the button held means the release was missed, so the drag is dropped and no range
// is applied.
void CDragScale::Track(ChartDC* dc, int position, bool buttonDown) {
  if (!IsValid() || !active_ || !dc) return;
  if (!buttonDown) {
    Cancel(dc);
    return;
  }
  // Both DrawBand calls paint the same way: the first erases at the old current_, the second draws
  // at the new one. Right after Begin the first does nothing, as start_ equals current_.
  DrawBand(dc, false);
  SetCurrent(position);
  DrawBand(dc, true);
}

// The values come in drag order, not sorted, and either pointer may be null.
bool CDragScale::GetRange(double* value1, double* value2) const {
  if (!IsValid() || !active_) return false;
  if (value1) *value1 = PosToValue(start_);
  if (value2) *value2 = PosToValue(current_);
  return true;
}

bool CDragScale::Apply(ChartDC* dc) {
  if (!IsValid() || !active_ || !dc) return false;
  // A drag of 9 pixels or less counts as a click: from 100 to 109 it is cancelled, from 100 to 110
  // it is applied.
  if (std::abs(current_ - start_) <= 9) {
    Cancel(dc);
    return false;
  }
  double a = 0, b = 0;
  // Must run before Cancel, because GetRange fails once the tool is inactive.
  GetRange(&a, &b);
  if (a > b) std::swap(a, b);
  controller_->SetViewRange(a, b);
  controller_->SetViewMode(2);
  Cancel(dc);
  return true;
}

void CDragScale::Cancel(ChartDC* dc) {
  if (!IsValid() || !active_ || !dc) return;
  DrawBand(dc, false);
  SetActive(false);
}

bool CDragScale::BeginHover(ChartDC* dc, int position) {
  if (!IsValid() || hovering_ || !dc) return false;
  hovering_ = true;
  SetHoverPos(dc, ClampPos(position));
  OnHover(dc, true);
  return true;
}

void CDragScale::EndHover(ChartDC* dc) {
  if (!IsValid() || !hovering_ || !dc) return;
  DrawHoverMark(dc);
  OnHover(dc, false);
  hovering_ = false;
}

void CDragScale::DrawBandLine(ChartDC* dc, bool horizontal, POINT shift) {
  const POINT o = pict_->GetPlotOrigin();
  // Exclusive-or with the background cancels out, leaving the fill colour: on a 0xFFFFFF pane with
  // fill 0x0000FF the pen is 0xFFFF00, and 0xFFFFFF ^ 0xFFFF00 gives 0x0000FF.
  const COLORREF colour = paneBack(pict_) ^ axeFill(pict_);
  if (horizontal)
    xorLine(dc, {start_ + shift.x, o.y + shift.y}, {current_ + shift.x, o.y + shift.y}, colour, 6);
  else
    xorLine(dc, {o.x + shift.x, start_ + shift.y}, {o.x + shift.x, current_ + shift.y}, colour, 6);
}

// The move that begins the hover does nothing else; even with a drag running, the band follows
// from the next move on.
int CDragScale::Inside(ChartDC* dc, int position, bool buttonDown) {
  if (!hovering_) {
    BeginHover(dc, position);
    return kHoverBegan;
  }
  const int clamped = ClampPos(position);
  MoveHover(dc, clamped);
  if (active_) Track(dc, clamped, buttonDown);
  return kInside;
}

// Reports kHoverEnded once, on the move that leaves, and kOutside after that.
int CDragScale::Outside(ChartDC* dc) {
  if (active_) Cancel(dc);
  if (hovering_) {
    EndHover(dc);
    return kHoverEnded;
  }
  return kOutside;
}

// --- X tools -------------------------------------------------------------------------------

double CDragScaleX::PosToValue(int position) const {
  CAxe* ax = pict_->GetAxeX();
  return ax ? ax->PosToValue(position - pict_->GetReferencePoint().x) : 0.0;
}

bool CDragScaleX::Begin(POINT p) {
  if (!IsValid() || active_ || !pict_->HitXAxisBand(p, 24, 0)) return false;
  SetActive(true);
  start_ = current_ = ClampPos(p.x);
  return true;
}

// The hover mark is toggled off before the band and on again after it, so the two calls must stay
// paired.
void CDragScaleX::DrawBand(ChartDC* dc, bool) {
  if (!IsValid() || !active_ || start_ == current_ || !dc) return;
  DrawHoverMark(dc);
  DrawBandLine(dc, true, {0, 0});
  DrawGuide(dc);
  DrawHoverMark(dc);
}

void CDragScaleX::DrawGuide(ChartDC* dc) {
  if (!dc || !pict_->Is3D()) return;
  const POINT o = pict_->GetPlotOrigin();
  const POINT d = pict_->GetGraphOffsetByIndex(0);
  xorLine(dc, {current_, o.y}, {current_ + d.x, o.y + d.y}, GetContrastGrey(paneBack(pict_)), 1);
}

int CDragScaleX::OnMouseMove(ChartDC* dc, POINT p, bool buttonDown) {
  if (!IsValid() || !dc) return kNone;
  // A running drag is tested with larger limits than an idle pointer, so straying a little from
  // the axis does not cancel it.
  const bool in = active_ ? pict_->HitXAxisBand(p, 160, 120) : pict_->HitXAxisBand(p, 24, 0);
  return in ? Inside(dc, p.x, buttonDown) : Outside(dc);
}

void C3DDragScaleX::DrawBand(ChartDC* dc, bool on) {
  CDragScaleX::DrawBand(dc, on);
  if (!IsValid() || !active_ || start_ == current_ || !dc || !pict_->Is3D()) return;
  CGraph* active = pict_->GetActiveGraph();
  // The last graph gets no second band: of three graphs, indexes 0 and 1 have one. The active
  // graph must stay the same between drawing and erasing, or the offset differs and the old line
  // remains.
  if (!active || pict_->FindGraph(active) == pict_->GetGraphCount() - 1) return;
  DrawBandLine(dc, true, pict_->GetGraphOffset(active));
}

// --- Y tools -------------------------------------------------------------------------------

double CDragScaleY::PosToValue(int position) const {
  CAxe* ay = pict_->GetAxeY();
  return ay ? ay->PosToValue(position - pict_->GetReferencePoint().y) : 0.0;
}

bool CDragScaleY::Begin(POINT p) {
  if (!IsValid() || active_ || pict_->HitYAxisBand(p, 0, 18) == -1) return false;
  SetActive(true);
  start_ = current_ = ClampPos(p.y);
  return true;
}

void CDragScaleY::DrawBand(ChartDC* dc, bool) {
  if (!IsValid() || !active_ || start_ == current_ || !dc) return;
  DrawHoverMark(dc);
  DrawBandLine(dc, false, {0, 0});
  DrawHoverMark(dc);
}

int CDragScaleY::OnMouseMove(ChartDC* dc, POINT p, bool buttonDown) {
  if (!IsValid() || !dc) return kNone;
  bool in = false;
  if (active_)
    in = pict_->HitYAxisBand(p, 160, 120) != -1;
  else
    in = !pict_->HitXAxisBand(p, 24, 0) && pict_->HitYAxisBand(p, 0, 18) != -1;
  return in ? Inside(dc, p.y, buttonDown) : Outside(dc);
}

int CTileDragScaleY::ActiveIndex() const {
  CGraph* g = pict_->GetActiveGraph();
  return g ? pict_->FindGraph(g) : -1;
}

int CTileDragScaleY::ClampPos(int position) const {
  CGraph* g = pict_->GetActiveGraph();
  if (!g) return position;
  const RECT r = pict_->GetGraphRect(g);
  // The rectangle may have top below bottom, and std::clamp needs its limits in order. With top
  // 300 and bottom 200, position 350 becomes 300.
  return std::clamp(position, std::min<int>(r.top, r.bottom), std::max<int>(r.top, r.bottom));
}

double CTileDragScaleY::PosToValue(int position) const {
  CAxe* ay = pict_->GetAxeY();
  CGraph* g = pict_->GetActiveGraph();
  const int tile = g ? pict_->GetGraphOffset(g).y : 0;
  // The tile's own offset is removed as well: position 230, offset -150 and reference 400 give 230
  // + 150 - 400 = -20.
  return ay ? ay->PosToValue(position - tile - pict_->GetReferencePoint().y) : 0.0;
}

bool CTileDragScaleY::Begin(POINT p) {
  if (!IsValid() || active_) return false;
  const int index = ActiveIndex();
  // A drag can start on the active graph's axis only, not on a neighbour's.
  if (index < 0 || pict_->HitYAxisBand(p, 0, 0) != index) return false;
  SetActive(true);
  start_ = current_ = ClampPos(p.y);
  return true;
}

int CTileDragScaleY::OnMouseMove(ChartDC* dc, POINT p, bool buttonDown) {
  if (!IsValid() || !dc) return kNone;
  const int index = ActiveIndex();
  if (index < 0) return kNone;
  int hit = -1;
  if (active_)
    hit = pict_->HitYAxisBand(p, 160, 0);
  else if (!pict_->HitXAxisBand(p, 24, 0))
    hit = pict_->HitYAxisBand(p, 0, 0);
  if (hit == index) return Inside(dc, p.y, buttonDown);
  // A neighbouring tile keeps a drag alive, clamped into the active tile.
  if (active_ && hit != -1 && std::abs(hit - index) == 1) {
    if (!hovering_) BeginHover(dc, p.y);
    const int clamped = ClampPos(p.y);
    MoveHover(dc, clamped);
    Track(dc, clamped, buttonDown);
    return kInside;
  }
  return Outside(dc);
}

// --- CDragRotate ---------------------------------------------------------------------------

void CDragRotate::DrawLine(ChartDC* dc, POINT to, COLORREF colour) {
  xorLine(dc, pict_->GetPlotOrigin(), to, paneBack(pict_) ^ colour, 2);
}

void CDragRotate::DrawStartLine(ChartDC* dc, bool) {
  if (!IsValid() || !active_ || !dc) return;
  DrawLine(dc, start_, RGB(0, 0, 255));
}

void CDragRotate::DrawCurrentLine(ChartDC* dc, bool) {
  // While both points coincide the second line would overlay the first in exclusive-or, so it is
  // skipped.
  if (!IsValid() || !active_ || !dc || (current_.x == start_.x && current_.y == start_.y)) return;
  DrawLine(dc, current_, RGB(255, 0, 0));
}

void CDragRotate::Track(ChartDC* dc, int x, int y, bool buttonDown) {
  if (!IsValid() || !active_ || !dc) return;
  if (!buttonDown) {
    End(dc);
    return;
  }
  // Each step turns the picture from the point of the previous move.
  POINT previous = current_;
  // Rotate gets a copy of the old point, and the new one is stored afterwards. For moves to B and
  // then C after a start at A, the calls receive A and then B.
  pict_->Rotate(&previous);
  SetCurrent(x, y);
}

bool CDragRotate::ResetPictLayout(bool flag) {
  if (active_ && flag && pict_) pict_->ResetLayout();
  return true;
}

bool CDragRotate::Begin(ChartDC* dc, int x, int y) {
  if (!IsValid() || active_) return false;
  POINT p{x, y};
  if (!pict_->HitRotationHandle(&p, 8)) return false;
  SetActive(true);
  pict_->BeginRotation(p);
  // The hit test takes p by address, so the start is read from p after the test rather than from x
  // and y.
  start_ = current_ = p;
  DrawStartLine(dc, true);
  return true;
}

// Both lines are erased while active_ is still true. With a null context nothing is drawn, but the
// drag still ends.
void CDragRotate::End(ChartDC* dc) {
  DrawCurrentLine(dc, false);
  DrawStartLine(dc, false);
  SetActive(false);
}

bool CDragRotate::BeginHover(bool) {
  if (hovering_) return false;
  hovering_ = true;
  return true;
}

void CDragRotate::EndHover(bool) { hovering_ = false; }

// Meant for a freshly painted picture: on pixels that already show the lines, it would erase them.
void CDragRotate::Redraw(ChartDC* dc) {
  DrawStartLine(dc, true);
  DrawCurrentLine(dc, true);
}

int CDragRotate::OnMouseMove(ChartDC* dc, int x, int y, bool buttonDown) {
  if (!IsValid() || !dc) return CDragScale::kNone;
  POINT p{x, y};
  // During a drag the handle is not tested, so the pointer may go anywhere without ending the
  // rotation.
  if (active_ || pict_->HitRotationHandle(&p, 8)) {
    if (!hovering_) {
      BeginHover(true);
      return CDragScale::kHoverBegan;
    }
    if (active_) Track(dc, x, y, buttonDown);
    return CDragScale::kInside;
  }
  if (hovering_) {
    EndHover(true);
    return CDragScale::kHoverEnded;
  }
  return CDragScale::kOutside;
}

}  // namespace qx::chart
