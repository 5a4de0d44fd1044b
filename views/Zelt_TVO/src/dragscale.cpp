// The drag scales of the amplitude-phase view.
#include "dragscale.h"

#include <algorithm>

#include "qxchart/utils.h"

namespace tvo {

namespace {

// Drawing the same line a second time restores the pixels, so callers erase by repeating the call
// with unchanged values. The context leaves in copy mode whatever mode it came with, because that
// is set after the restore.
void xorLine(ChartDC* dc, POINT a, POINT b, COLORREF colour, int width) {
  const int level = dc->SaveDC();
  dc->SetROP2(qx::chart::R2_XORPEN);
  dc->SelectPen(qx::chart::LOGPEN{qx::chart::PS_SOLID, {width, 0}, colour});
  dc->MoveTo(a.x, a.y);
  dc->LineTo(b.x, b.y);
  dc->RestoreDC(level);
  dc->SetROP2(qx::chart::R2_COPYPEN);
}

}  // namespace

// ---- CDragScale ----

COLORREF CDragScale::Back() const {
  return picture_ && picture_->GetPane() ? picture_->GetPane()->BackgroundColor() : 0xFFFFFF;
}

// The pen is background XOR fill, so over the bare background the band shows the fill colour:
// 0xFFFFFF ^ 0x0000FF gives the pen 0xFFFF00, and that over white gives 0x0000FF. Without an axis
// or its attributes the fill counts as 0, black.
void CDragScale::DrawBandAt(ChartDC* dc, bool horizontal, int across) const {
  const CAxisBuild* axis = horizontal ? picture_->GetXAxis() : picture_->GetYAxis();
  const COLORREF band = axis && axis->GetAttr() ? axis->GetAttr()->GetFillColor() : 0;
  const COLORREF colour = Back() ^ band;
  if (horizontal)
    xorLine(dc, {start_, across}, {current_, across}, colour, 6);
  else
    xorLine(dc, {across, start_}, {across, current_}, colour, 6);
}

// ---- CDragScaleX ----

bool CDragScaleX::Begin(POINT p) {
  // A press during a running drag is refused, so it cannot move the start of that drag.
  if (!IsValid() || active_ || !picture_->HitXBand(p, 24, 0)) return false;
  SetActive(true);
  // Start and current begin equal, and DrawBand draws nothing until they differ.
  start_ = current_ = ClampPos(p.x);
  return true;
}

void CDragScaleX::DrawHoverMark(ChartDC* dc) {
  if (!dc || !IsValid()) return;
  const RECT r = picture_->GetPlotRect();
  xorLine(dc, {hover_, std::min(r.top, r.bottom)}, {hover_, std::max(r.top, r.bottom)},
          qx::chart::GetContrastGrey(Back()), 1);
}

// The two strokes of the position line cancel each other under exclusive-or, so the call toggles
// the band and leaves the line as it was.
void CDragScaleX::DrawBand(ChartDC* dc, bool) {
  if (!dc || !IsValid() || !active_ || start_ == current_) return;
  DrawHoverMark(dc);
  DrawBandAt(dc, true, picture_->GetAxisOrigin(nullptr).y);
  DrawHoverMark(dc);
}

int CDragScaleX::OnMouseMove(ChartDC* dc, POINT p, bool buttonDown) {
  if (!IsValid() || !dc) return kNone;
  // The idle test is the one Begin makes, so the tool reacts where a press would start a drag.
  // During a drag the limits widen to 160 units, so that a slightly unsteady hand does not end it.
  const bool in = active_ ? picture_->HitXBand(p, 160, 160) : picture_->HitXBand(p, 24, 0);
  return in ? Inside(dc, p.x, buttonDown) : Outside(dc);
}

// The axis counts from its origin, so the position is made relative to it first. Without an X axis
// the value is 0.
double CDragScaleX::PosToValue(int position) const {
  const CAxisBuild* x = picture_->GetXAxis();
  return x ? x->PosToValue(position - picture_->GetAxisOrigin(nullptr).x) : 0.0;
}

double CDragScaleNyq::PosToValue(int position) const {
  const CAxisBuild* x = picture_->GetXAxis();
  // The X axis of the plane counts from its origin, the centre.
  return x ? x->PosToValue(position - picture_->GetAxisOrigin(nullptr).x) : 0.0;
}

// ---- CDragScaleY ----

bool CDragScaleY::Begin(POINT p) {
  if (!IsValid() || active_ || picture_->HitYBand(p, 0, 0) == -1) return false;
  SetActive(true);
  start_ = current_ = ClampPos(p.y);
  return true;
}

void CDragScaleY::DrawBand(ChartDC* dc, bool) {
  if (!dc || !IsValid() || !active_ || start_ == current_) return;
  DrawBandAt(dc, false, picture_->GetPlotCorner().x);
}

// While idle, a point that also lies in the X band is left to the X scale. During a drag the X
// band no longer matters, and only the widened Y band is tested.
int CDragScaleY::OnMouseMove(ChartDC* dc, POINT p, bool buttonDown) {
  if (!IsValid() || !dc) return kNone;
  bool in = false;
  if (active_)
    in = picture_->HitYBand(p, 160, 160) != -1;
  else
    in = !picture_->HitXBand(p, 24, 0) && picture_->HitYBand(p, 0, 0) != -1;
  return in ? Inside(dc, p.y, buttonDown) : Outside(dc);
}

double CDragScaleY::PosToValue(int position) const {
  const CAxisBuild* y = picture_->GetYAxis();
  return y ? y->PosToValue(position - picture_->GetAxisOrigin(nullptr).y) : 0.0;
}

// ---- CBodeDragScaleY ----

CGraph* CBodeDragScaleY::GetZoomedGraph() const {
  // The graph of the last press counts only while the picture still lists it; after that the
  // current active graph takes its place.
  if (graph_ && bode_->IndexOfGraph(graph_) >= 0) return graph_;
  return bode_->GetCurrentActive();
}

// Graphs alternate between amplitude and phase, so the index modulo 2 is the tile: graph 5 gives
// 1, phase. A graph that is not found counts as amplitude.
int CBodeDragScaleY::ZoomedPane() const {
  const int i = bode_->IndexOfGraph(GetZoomedGraph());
  return i < 0 ? 0 : i % 2;
}

CAxisBuild* CBodeDragScaleY::GetZoomedAxis() const {
  return ZoomedPane() == 1 ? bode_->GetPhaseAxis() : bode_->GetYAxis();
}

// Top and bottom are ordered first, because std::clamp needs its lower bound not to exceed the
// upper.
int CBodeDragScaleY::ClampPos(int position) const {
  const RECT r = bode_->GetTileRect(ZoomedPane() == 1 ? 1 : 0);
  return std::clamp(position, std::min<int>(r.top, r.bottom), std::max<int>(r.top, r.bottom));
}

bool CBodeDragScaleY::Begin(POINT p) {
  if (!IsValid() || active_) return false;
  const int pane = bode_->HitYBand(p, 0, 0);
  if (pane == -1) return false;
  // The tile's graph of the active track, else its first graph.
  CGraph* g = pane == 1 ? bode_->GetActivePhaseGraph() : bode_->GetActiveAmplitudeGraph();
  if (!g) g = bode_->GetGraph(pane);
  if (!g) return false;
  // The graph must be set before ClampPos is called, since ClampPos finds the tile through it. The
  // controller is switched along with it, so the drag sets the scale of the tile that was pressed.
  graph_ = g;
  controller_ = pane == 1 ? phase_ : amplitude_;
  if (!controller_) return false;
  SetActive(true);
  start_ = current_ = ClampPos(p.y);
  return true;
}

int CBodeDragScaleY::OnMouseMove(ChartDC* dc, POINT p, bool buttonDown) {
  if (!IsValid() || !dc) return kNone;
  int pane = -1;
  // While dragging 160 units of slack across the band, none along it: leaving the tile ends the
  // drag (with slack along it as well the phase band would take in the amplitude tile).
  if (active_)
    pane = bode_->HitYBand(p, 160, 0);
  else if (!bode_->HitXBand(p, 24, 0))
    pane = bode_->HitYBand(p, 0, 0);
  // Being in some tile's band is not enough: a pointer in the other tile's band counts as outside.
  return pane != -1 && pane == ZoomedPane() ? Inside(dc, p.y, buttonDown) : Outside(dc);
}

double CBodeDragScaleY::PosToValue(int position) const {
  const CGraph* g = GetZoomedGraph();
  const CAxisBuild* y = GetZoomedAxis();
  if (!y) return 0.0;
  // Both the axis origin and the graph's own offset are taken off: position 500 with origin 400
  // and offset 30 asks the axis for 70.
  return y->PosToValue(position - bode_->GetAxisOrigin(g).y - bode_->GetGraphOffset(g).y);
}

}  // namespace tvo
