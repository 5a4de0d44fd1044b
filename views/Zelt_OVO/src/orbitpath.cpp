/*
 * Turns pairs of samples into a path around the centre of an 800 by 600 logical area, with
 * elliptical grid lines, marks, labels and a cursor cross. The layout steps fix the plot's size,
 * PlaceGraphs has the graph map its sample window through both axes into points, and DrawGraphs
 * paints them. A state value guards each stage, so points are built once per reset and a drawn
 * graph is not drawn again until its state is set back. The picture works with exactly one path
 * graph. The cursor keeps its position and the pixels beneath it between calls, so it must be
 * erased on the surface it was drawn on.
 */
#include "orbitpath.h"

#include <QPainter>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>

#include "data.h"
#include "qxchart/drawing.h"
#include "settings.h"
#include "uioptions.h"

using namespace qx::chart;

namespace ovo {

namespace {

// Limits are tested before the cast, because converting a double outside the int range is
// undefined. NaN fails every comparison and is therefore sent to the lower end explicitly.
int clampOffset(double p) {
  if (std::isnan(p) || p < kPosMin) return kPosMin;
  if (p > kPosMax) return kPosMax;
  return static_cast<int>(p);
}

// The position of a value plus an offset, held to the int range (a value far outside a zoomed
// view is placed at an end of it).
int mapValue(const CAxe* axe, double value, int offset) {
  int pos = 0;
  axe->ValueToPos(value, &pos);
  // The sum is made in 64 bits, since a position already at its limit plus an offset could
  // overflow an int.
  return static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(pos) + offset, INT_MIN, INT_MAX));
}

// The logical size of n device pixels, x and y apart (both positive).
SIZE logicalPixels(const ChartDC& dc, int n) {
  // Taking the difference of two converted points cancels the origin, and the absolute value
  // removes the sign of an axis that runs upwards.
  POINT p[2] = {{0, 0}, {n, n}};
  dc.DPtoLP(p, 2);
  return {std::abs(p[1].x - p[0].x), std::abs(p[1].y - p[0].y)};
}

// A filled ellipse without outline, copy mode, in the brush's colour.
void fillEllipse(ChartDC* dc, int left, int top, int right, int bottom, COLORREF colour) {
  // Paints through the QPainter directly, so the pen and raster mode chosen on the ChartDC stay as
  // they are for the caller's next line.
  QPainter* p = dc->painter();
  if (!p || !p->isActive()) return;
  const QRect r = dc->toDeviceRect(RECT{left, top, right, bottom});
  p->save();
  p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  p->setPen(Qt::NoPen);
  p->setBrush(toQColor(colour));
  p->drawEllipse(r);
  p->restore();
  dc->Touch(r.adjusted(-1, -1, 1, 1));
}

}  // namespace

// --- CPathAxeBuild ---------------------------------------------------------------------------

bool CPathAxeBuild::ValueToPos(double value, int* pos) const {
  // The scale runs to the last tick rather than to the requested length. With a range of -100 to
  // 100 and the last tick at 400, one unit of position is 0.5, so the value 50 gives 150 / 0.5 =
  // 300. A value outside the range still gets a position; only the result tells the caller that it
  // lies outside.
  const double length = GetTickPos(GetTickCount() - 1);
  if (pos) *pos = clampOffset(std::floor((value - min_) / ((max_ - min_) / length)));
  return min_ <= value && value <= max_;
}

// Needs a finished range and at least two labels, which also keeps the division below from
// dividing by zero. An axis that is already built is left alone and reports success.
bool CPathAxeBuild::BuildTicks(ChartDC* dc, int length) {
  if (!IsValid() || !dc) return false;
  if (state_ > kStateRangeBuilt) return true;
  if (state_ < kStateRangeBuilt || labels_.size() < 2) return false;
  offset_ = 0;
  indexStep_ = 1;
  // Whole-number division drops the remainder: a length of 403 with 5 labels gives a spacing of
  // 100. The picture therefore reads its final size back from the last tick.
  tickSpacing_ = labelSpacing_ = length / (static_cast<int>(labels_.size()) - 1);
  LayoutLabels(dc, length);
  state_ = kStateBuilt;
  return true;
}

// --- CGraphPath ------------------------------------------------------------------------------

void CGraphPath::Clear() {
  CGraph::Clear();
  path_.clear();
  // Asks for the memory to be given back as well, since clear() alone keeps the capacity of a long
  // path.
  path_.shrink_to_fit();
}

// Stores the offsets and empties the path, but only while the graph is not yet built; later calls
// leave both untouched.
bool CGraphPath::Prepare(int xOffset, int yOffset) {
  if (!IsValid()) return false;
  if (state_ < kStateBuilt) {
    xOffset_ = xOffset;
    yOffset_ = yOffset;
    Clear();
    // A hidden graph counts as built without points, which makes BuildPoints stop and return
    // false. PlaceGraphs goes by the state, not by that result.
    if (!visible_) state_ = kStateBuilt;
  }
  return true;
}

bool CGraphPath::BuildPoints(int xOffset, int yOffset) {
  if (!IsValid() || !Prepare(xOffset, yOffset) || state_ >= kStateBuilt) return false;
  if (!axeX_ || !axeY_) return false;
  double x = 0, y = 0;
  // No data is not a failure: the graph becomes built with an empty path, and Draw then skips the
  // line.
  if (!FirstPair(&x, &y)) {
    state_ = kStateBuilt;
    return true;
  }
  path_.reserve(static_cast<size_t>(GetCount()));
  do {
    const POINT p = {mapValue(axeX_, x, xOffset), mapValue(axeY_, y, yOffset)};
    // Drops a point equal to the one just before it, so (10,20), (10,20), (11,20) becomes two
    // points. A later return to an earlier position is kept, because the path may cross itself.
    if (path_.empty() || path_.back().x != p.x || path_.back().y != p.y) path_.push_back(p);
  } while (NextPair(&x, &y));
  // The hook can hold the graph back from the built state, yet the result is still true, so
  // callers must check the state.
  if (OnPointsBuilt(xOffset, yOffset)) state_ = kStateBuilt;
  return true;
}

// Draws just once per build: it accepts only the built state and leaves the drawn state behind.
// With onePass the extras come after the path with after set to true; otherwise they come before
// it with false.
void CGraphPath::Draw(ChartDC* dc, const RECT& clip, int a, int b, bool onePass, bool active) {
  if (state_ != kStateBuilt || !dc) return;
  QPainter* painter = dc->painter();
  const bool clipped = painter && painter->isActive();
  if (clipped) {
    painter->save();
    // One device pixel of margin keeps lines that run exactly along the plot's edge from being
    // cut.
    painter->setClipRect(dc->toDeviceRect(clip).adjusted(-1, -1, 1, 1));
  }
  // Draw-begin.
  clip_ = clip;
  drawA_ = a;
  drawB_ = b;
  if (!visible_) {
    state_ = kStateDrawn;
  } else {
    if (!onePass && (preOverlay_ || active)) DrawExtra(dc, false);
    if (IsPathVisible() && !path_.empty()) {
      IGrLineAttr* la = GetLineAttr();
      const COLORREF colour = la ? (active ? la->GetActiveSignalColor() : la->GetSignalColor()) : 0;
      const int level = dc->SaveDC();
      dc->SetROP2(R2_COPYPEN);
      dc->SelectObject(CGrPen(1, colour));
      // A single point makes no polyline segment, so a line one unit long stands in for it.
      if (path_.size() == 1) {
        dc->MoveTo(path_[0].x, path_[0].y);
        dc->LineTo(path_[0].x + 1, path_[0].y);
      } else {
        dc->Polyline(path_.data(), static_cast<int>(path_.size()));
      }
      dc->RestoreDC(level);
    }
    // Draw-end.
    if (onePass && (preOverlay_ || active)) DrawExtra(dc, true);
    state_ = kStateDrawn;
  }
  if (clipped) painter->restore();
}

// --- CGraphPathT -----------------------------------------------------------------------------

template <class T>
CGraphPathT<T>::CGraphPathT(CAxe* axeX, CAxe* axeY, const T* xs, const T* ys, int count, double timeOrigin,
                            double timeStep, CUIOptions* options)
    : CGraphPath(axeX, axeY, options),
      count_(count),
      xs_(xs),
      ys_(ys),
      last_(count > 0 ? count - 1 : 0),
      t0_(timeOrigin),
      dt_(timeStep) {}

// Both ends are sample indexes and belong to the window, so 100 samples accept 0 to 99 at most. A
// refused window changes nothing.
template <class T>
bool CGraphPathT<T>::SetWindow(int first, int last) {
  if (first < 0 || last < first || last > count_ - 1) return false;
  cursor_ = first;
  // Only a real change resets the state and so forces the points to be rebuilt; setting the same
  // window again merely rewinds the cursor.
  if (first != first_ || last != last_) {
    first_ = first;
    last_ = last;
    state_ = kStateReset;
  }
  return true;
}

// Starts a walk at the window's first sample. An empty graph fails here, since no index is below a
// count of zero, and the outputs stay unwritten.
template <class T>
bool CGraphPathT<T>::FirstPair(double* x, double* y) {
  if (!xs_ || !ys_ || first_ < 0 || first_ >= count_) return false;
  cursor_ = first_;
  *x = static_cast<double>(xs_[cursor_]);
  *y = static_cast<double>(ys_[cursor_]);
  return true;
}

// Advances before reading, so FirstPair must come first. A window of 10 to 12 yields samples 10,
// 11 and 12; the next call returns false without moving the cursor.
template <class T>
bool CGraphPathT<T>::NextPair(double* x, double* y) {
  if (!xs_ || !ys_ || cursor_ >= last_ || cursor_ + 1 >= count_) return false;
  ++cursor_;
  *x = static_cast<double>(xs_[cursor_]);
  *y = static_cast<double>(ys_[cursor_]);
  return true;
}

template <class T>
bool CGraphPathT<T>::PrevPair(double* x, double* y) {
  if (!xs_ || !ys_ || cursor_ <= first_ || cursor_ - 1 >= count_) return false;
  --cursor_;
  *x = static_cast<double>(xs_[cursor_]);
  *y = static_cast<double>(ys_[cursor_]);
  return true;
}

// The member definitions live in this source file, so other sources can link only the element
// types instantiated here.
template class CGraphPathT<float>;

// --- COV_OrbitGraph --------------------------------------------------------------------------

COV_OrbitGraph::COV_OrbitGraph(CAxe* axeX, CAxe* axeY, const float* xs, const float* ys, int count,
                               double timeOrigin, double timeStep, COV_UIOptions* options)
    : CGraphPathT<float>(axeX, axeY, xs, ys, count, timeOrigin, timeStep, options), ovOptions_(options) {}

// Hiding the path leaves out just the line; the marks are drawn by DrawExtra under their own
// flags.
bool COV_OrbitGraph::IsPathVisible() const {
  return !ovOptions_ || ovOptions_->WaveAttr().Flags().showOrbitPath != 0;
}

// A pair set on the graph itself wins over the pair of the data controller.
COV_DOWavePair* COV_OrbitGraph::Pair() const {
  if (pair_) return pair_;
  COV_DOControllerBase* data = ovOptions_ ? ovOptions_->DataController() : nullptr;
  return data ? &data->Pair() : nullptr;
}

// Converts mark times to sample indexes. With t0_ 0, dt_ 0.5 and an interval of 0.25, mark 7 lies
// at 1.75, and 1.75 / 0.5 = 3.5 is cut to sample 3.
std::vector<int> COV_OrbitGraph::MarkIndexes() const {
  std::vector<int> out;
  const COV_DOWavePair* pair = Pair();
  const RunSpeedRecord* rs = pair ? pair->SelectedRunSpeed() : nullptr;
  if (!rs || !rs->marks || rs->markCount <= 0 || !(dt_ > 0)) return out;
  const double start = WindowStartTime(), end = WindowEndTime();
  for (LONG i = 0; i < rs->markCount; ++i) {
    const double t = static_cast<double>(rs->marks[i]) * rs->markInterval;
    if (t < start) continue;
    // Stopping here relies on the marks being in ascending order of time.
    if (t > end) break;
    const double index = std::trunc((t - t0_) / dt_);
    // A mark outside the window or the arrays is skipped.
    if (!(index >= first_ && index <= last_ && index < count_)) continue;
    out.push_back(static_cast<int>(index));
  }
  return out;
}

// Draws only in the call after the path, so the marks lie on top of it; this needs Draw to run
// with onePass, as DrawGraphs does.
void COV_OrbitGraph::DrawExtra(ChartDC* dc, bool after) {
  if (!after || !dc || !ovOptions_) return;
  const WaveFlags& f = ovOptions_->WaveAttr().Flags();
  if (!f.showMarks && !f.connectMarks) return;
  if (!axeX_ || !axeY_) return;
  const std::vector<int> marks = MarkIndexes();
  if (marks.empty()) return;
  COV_LineAttr& la = ovOptions_->CurrentPictAttr()->Line();
  // The radius is three device pixels converted per axis, so the marks keep their size on screen
  // whatever the logical scale.
  const SIZE r = logicalPixels(*dc, 3);
  const int level = dc->SaveDC();
  dc->SetROP2(R2_COPYPEN);
  dc->SelectObject(CGrPen(1, la.v.markPathColor));
  bool first = true;
  for (int index : marks) {
    const int x = mapValue(axeX_, xs_[index], xOffset_ + 1);
    const int y = mapValue(axeY_, ys_[index], yOffset_ - 1);
    if (f.showMarks) fillEllipse(dc, x - r.cx, y + r.cy, x + r.cx, y - r.cy, la.v.markColor);
    // Each connecting segment is drawn after the marks at both of its ends and so lies over them.
    // The first mark only sets the start, and a single mark gives no line.
    if (f.connectMarks) {
      if (first) dc->MoveTo(x, y);
      else dc->LineTo(x, y);
    }
    first = false;
  }
  dc->RestoreDC(level);
}

// --- CPathPict -------------------------------------------------------------------------------

CPathPict::CPathPict(COV_UIOptions* options, IPictAxeSetXY* axes) : CSimplePict(options, axes), ovOptions_(options) {}

SIZE CPathPict::LogicalPixels(ChartDC* dc, int n) const { return logicalPixels(*dc, n); }

CGraphPath* CPathPict::OnlyGraph() const {
  return GraphCount() == 1 ? dynamic_cast<CGraphPath*>(graphs_.front()) : nullptr;
}

// Chooses a plot of equal physical width and height that fits the area left beside the text. With
// hK 20 and wK 40 the room is 760 by 550. If 10 mm measure 40 by 25 logical units, the factor is
// min(19, 22) = 19 and the plot becomes 760 by 475.
bool CPathPict::LayoutY(ChartDC* dc) {
  if (!IsValid() || !dc || !GetAxeX() || !GetAxeY()) return false;
  const TextSizes t = Measure(dc);
  textH_ = t.hK;
  int h = (300 - static_cast<int>(1.25 * t.hK)) * 2;
  int w = (400 - static_cast<int>(0.5 * t.wK)) * 2;
  // 10 mm in device pixels, x and y apart, then in logical units from the viewport origin.
  const int px = static_cast<int>(10.0 / (25.4 / dc->dpiX()));
  const int py = static_cast<int>(10.0 / (25.4 / dc->dpiY()));
  const POINT org = dc->GetViewportOrg();
  POINT p[2] = {org, {org.x + px, org.y - py}};
  dc->DPtoLP(p, 2);
  const int mx = std::abs(p[1].x - p[0].x), my = std::abs(p[1].y - p[0].y);
  if (mx <= 0 || my <= 0 || w <= 0 || h <= 0) {
    WarnTooSmall();
    return false;
  }
  // The smaller factor makes both sides fit; using one factor for both keeps the physical
  // proportions.
  const double l = std::min(static_cast<double>(w) / mx, static_cast<double>(h) / my);
  plotWidth_ = static_cast<int>(mx * l);
  plotHeight_ = static_cast<int>(my * l);
  originX_ = 400 - plotWidth_ / 2;
  originY_ = 300 - plotHeight_ / 2;
  firstTickX_ = firstTickY_ = 0;
  return true;
}

// Needs the text height and plot height from LayoutY. A plot with less than one logical unit per
// tick interval is refused as too small.
bool CPathPict::FinishLayoutY(ChartDC*) {
  CAxe* ay = GetAxeY();
  if (!ay) return false;
  firstTickY_ = ay->FirstTickOffset(plotHeight_);
  if (plotHeight_ < ay->GetTickCount() - 1) {
    WarnTooSmall();
    return false;
  }
  rightX_ = (plotWidth_ + 800) / 2;
  titleY_ = topY_ = textH_ + (plotHeight_ + 600) / 2;
  return true;
}

// There is nothing left to plan here, because LayoutY has already set both sizes.
bool CPathPict::LayoutX(ChartDC* dc) { return IsValid() && dc; }

bool CPathPict::FinishLayoutX(ChartDC* dc) {
  CAxe* ax = GetAxeX();
  CAxe* ay = GetAxeY();
  if (!ax || !ay) return false;
  // The ticks have whole-unit spacing, so the last one can fall short of the plan: 760 over 7
  // intervals gives 108 each, 756 in all. Size, origin, grid and title positions are taken again
  // from the real ticks so that they agree.
  plotWidth_ = ax->GetTickPos(ax->GetTickCount() - 1);
  plotHeight_ = ay->GetTickPos(ay->GetTickCount() - 1);
  originX_ = 400 - plotWidth_ / 2;
  originY_ = 300 - plotHeight_ / 2;
  gridWidth_ = plotWidth_;
  gridHeight_ = plotHeight_;
  firstTickX_ = ax->FirstTickOffset(plotWidth_);
  rightX_ = (plotWidth_ + 800) / 2;
  titleY_ = topY_ = textH_ + (plotHeight_ + 600) / 2;
  const int yBand = std::max<int>(ay->GetLabelWidth(dc, 1), ay->GetTitleWidth(dc));
  // The y axis stands in the middle of the plot, so its labels and title must fit within half the
  // width.
  if (plotHeight_ <= 0 || 2 * ax->GetLabelPitch(dc) >= plotWidth_ || 2 * yBand >= plotWidth_) {
    WarnTooSmall();
    return false;
  }
  return true;
}

// Builds the points when needed and then judges by the state. Failure also clears the active
// graph.
bool CPathPict::PlaceGraphs(ChartDC*) {
  CGraphPath* g = OnlyGraph();
  if (!g) return false;
  if (g->GetState() < kStateBuilt) g->BuildPoints(originX_, originY_);
  if (g->GetState() > kStateRangeBuilt) return true;
  active_ = nullptr;
  return false;
}

// Logical y runs upwards, so the top is the larger value. The graph argument is not used, which
// lets ClipToPlot pass null.
RECT CPathPict::GetGraphRect(const CGraph*) const {
  const POINT o = GetPlotOrigin();
  return RECT{o.x, o.y + plotHeight_, o.x + plotWidth_, o.y};
}

// The x axis runs through the middle of the area at y 300, as the y axis does at x 400, so the two
// cross at the plot's centre.
void CPathPict::DrawAxisX(ChartDC* dc) {
  if (CAxe* a = GetAxeX()) a->Draw(dc, {(800 - plotWidth_) / 2, 300}, plotWidth_, firstTickX_, rightX_);
}

void CPathPict::DrawAxisY(ChartDC* dc) {
  if (CAxe* a = GetAxeY()) a->Draw(dc, {400, (600 - plotHeight_) / 2}, plotHeight_, firstTickY_, titleY_);
}

void CPathPict::DrawGraphs(ChartDC* dc) {
  CGraphPath* g = OnlyGraph();
  if (!g || (g->GetState() != 2 && g->GetState() != 3)) return;
  g->Draw(dc, GetGraphRect(g), plotWidth_, plotHeight_, true, true);
}

// Draws nested ellipses, each one tick further in from all four sides. A 760 by 470 plot with
// ticks every 76 and 47 units gets five: the sides meet at the centre after the fifth and the loop
// ends.
void CPathPict::DrawGrid(ChartDC* dc) {
  CAxe* ax = GetAxeX();
  CAxe* ay = GetAxeY();
  IAxeAttr* attr = ax ? ax->GetTextAttr() : nullptr;
  QPainter* p = dc ? dc->painter() : nullptr;
  if (!ay || !attr || !p || !p->isActive()) return;
  const CGrPen* pen = attr->GetAxePen();
  // Without a pen the zeroed record means a solid black line, drawn at least one pixel wide; only
  // a null-style pen suppresses the grid.
  const LOGPEN lp = pen ? pen->GetLogPen() : LOGPEN{};
  if (lp.lopnStyle == PS_NULL) return;
  p->save();
  p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  p->setPen(QPen(toQColor(lp.lopnColor), std::max<int>(1, static_cast<int>(lp.lopnWidth.x))));
  p->setBrush(Qt::NoBrush);
  const int left0 = (800 - plotWidth_) / 2, right0 = (800 + plotWidth_) / 2;
  const int bottom0 = (600 - plotHeight_) / 2, top0 = (600 + plotHeight_) / 2;
  int left = left0, right = right0, bottom = bottom0, top = top0;
  for (int i = 1;; ++i) {
    const QRect r = dc->toDeviceRect(RECT{left, top, right, bottom});
    p->drawEllipse(r.adjusted(0, 0, -1, -1));
    dc->Touch(r.adjusted(-1, -1, 1, 1));
    if (i >= ax->GetTickCount() || i >= ay->GetTickCount()) break;
    left = left0 + ax->GetTickPos(i);
    right = right0 - ax->GetTickPos(i);
    bottom = bottom0 + ay->GetTickPos(i);
    top = top0 - ay->GetTickPos(i);
    if (left >= right || bottom >= top) break;
  }
  p->restore();
}

// Keeps one time per label, found by its address; setting it again replaces the old time.
void CPathPict::SetLabelTime(const CLabel* label, double time) {
  for (auto& [l, t] : labelTimes_)
    if (l == label) {
      t = time;
      return;
    }
  labelTimes_.emplace_back(label, time);
}

// Both window ends count as inside. A label without a stored time is never inside, so its time
// must be set before it is drawn.
bool CPathPict::IsLabelInWindow(const CLabel* label) const {
  const auto* g = dynamic_cast<const CGraphPathT<float>*>(OnlyGraph());
  if (!g) return false;
  for (const auto& [l, t] : labelTimes_)
    if (l == label) return g->WindowStartTime() <= t && t <= g->WindowEndTime();
  return false;
}

void CPathPict::DrawLabels(ChartDC* dc, bool draw) {
  if (!dc) return;
  if (draw) {
    for (auto& [l, g] : labels_) DrawLabel(dc, l, g, IsLabelInWindow(l));
  } else {
    // Hiding runs in the reverse of the drawing order, so overlapping labels are undone from the
    // last one back.
    for (auto it = labels_.rbegin(); it != labels_.rend(); ++it) DrawLabel(dc, it->first, it->second, false);
  }
}

// Leaves a painter save open when the painter is active; the caller must match it with a restore
// under the same condition.
void CPathPict::ClipToPlot(ChartDC* dc) const {
  if (QPainter* p = dc->painter(); p && p->isActive()) {
    p->save();
    p->setClipRect(dc->toDeviceRect(GetGraphRect(nullptr)).adjusted(-1, -1, 1, 1));
  }
}

// In a non-zero output mode the size follows the digit height of the x axis instead of device
// pixels, so it scales with the text.
SIZE CPathPict::MarkSize(ChartDC* dc, int n) const {
  if (ovOptions_ && ovOptions_->GetOutputMode() != 0 && GetAxeX()) {
    const int half = CAxe::Measure(*GetAxeX(), dc).DigitHeight() / 2;
    return {half, half};
  }
  return LogicalPixels(dc, n);
}

// Draws in XOR mode, so a second call with the same position removes the markers.
void CPathPict::DrawAxisMarkers(ChartDC* dc, int x, int y) {
  if (!IsValid() || !dc || state_ < kStateDrawn) return;
  const SIZE len = MarkSize(dc, 5);
  COV_PictAttr* attr = ovOptions_->CurrentPictAttr();
  // XOR with the background makes the cursor colour appear on it: 0x0000FF on 0xFFFFFF gives
  // 0xFFFF00, and 0xFFFFFF XOR 0xFFFF00 is 0x0000FF again.
  const COLORREF colour = attr->Line().GetCursorColor() ^ attr->GetPaneAttr()->GetBackColor();
  const int level = dc->SaveDC();
  dc->SelectObject(CGrPen(1, colour));
  dc->SetROP2(R2_XORPEN);
  dc->MoveTo(399, y);
  dc->LineTo(399 - len.cx, y);
  dc->MoveTo(x, 299);
  dc->LineTo(x, 299 - len.cy);
  dc->SetROP2(R2_COPYPEN);
  dc->RestoreDC(level);
  cursorX_ = x;
  cursorY_ = y;
}

// Takes data values and keeps at most one cross by erasing the old one first. The markers go on
// before the pixels are saved, so the saved image may contain them; EraseCursor undoes the two
// steps in reverse.
void CPathPict::DrawCursor(ChartDC* dc, double x, double y) {
  if (!dc) return;
  EraseCursor(dc);
  if (state_ < kStateDrawn || !GetAxeX() || !GetAxeY()) return;
  const POINT o = GetPlotOrigin();
  const int px = mapValue(GetAxeX(), x, o.x), py = mapValue(GetAxeY(), y, o.y);
  // The markers stand on the axes, outside the plot's clipping.
  DrawAxisMarkers(dc, px, py);
  const SIZE d = MarkSize(dc, 5);
  const SIZE uv = LogicalPixels(dc, 5);
  ClipToPlot(dc);
  // The saved rectangle covers the cross with half the 5-pixel margin on every side.
  const RECT box = {px - d.cx - uv.cx / 2, py + d.cy + uv.cy / 2, px + d.cx + uv.cx / 2, py - d.cy - uv.cy / 2};
  // The box is cut to the surface, as a cross can lie partly or wholly outside it. If nothing
  // remains, no pixels are saved and the erase has none to put back.
  const QRect dev = dc->toDeviceRect(box).intersected(QRect(QPoint(0, 0), dc->deviceSize()));
  if (QImage* img = dc->image(); img && !dev.isEmpty()) {
    background_ = img->copy(dev);
    backgroundAt_ = dev.topLeft();
    saved_ = true;
  }
  const int level = dc->SaveDC();
  COV_LineAttr& la = ovOptions_->CurrentPictAttr()->Line();
  if (CGrPen* pen = la.GetCursorPen(); pen && pen->IsCreated()) dc->SelectObject(*pen);
  else dc->SelectObject(CGrPen(1, la.GetCursorColor()));
  dc->SetROP2(R2_COPYPEN);
  dc->MoveTo(px - d.cx, py);
  dc->LineTo(px + d.cx, py);
  dc->MoveTo(px, py + d.cy);
  dc->LineTo(px, py - d.cy);
  dc->RestoreDC(level);
  if (QPainter* p = dc->painter(); p && p->isActive()) p->restore();
}

// A coordinate of -1 means that no cursor is shown, which makes repeated calls harmless.
void CPathPict::EraseCursor(ChartDC* dc) {
  if (!dc || cursorX_ == -1 || cursorY_ == -1) return;
  QPainter* p = dc->painter();
  if (saved_ && p && p->isActive()) {
    ClipToPlot(dc);
    // Source mode replaces the pixels outright instead of blending the saved image over the cross.
    p->setCompositionMode(QPainter::CompositionMode_Source);
    p->drawImage(backgroundAt_, background_);
    dc->Touch(QRect(backgroundAt_, background_.size()));
    p->restore();
  }
  DrawAxisMarkers(dc, cursorX_, cursorY_);
  background_ = QImage();
  saved_ = false;
  // This must follow DrawAxisMarkers, which stores the position again while removing the markers.
  cursorX_ = cursorY_ = -1;
}

// Changes the flags in place so that something stays visible. Connecting marks switches the marks
// on, so 0, 1, 0 becomes 1, 1, 0; with neither set the path is switched on, so 0, 0, 0 becomes 0,
// 0, 1.
void NormalizeOrbitFlags(uint8_t* showMarks, uint8_t* connectMarks, uint8_t* showOrbitPath) {
  if (*connectMarks) *showMarks = 1;
  if (!*showMarks && !*connectMarks) *showOrbitPath = 1;
}

}  // namespace ovo
