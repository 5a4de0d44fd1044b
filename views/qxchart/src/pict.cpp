/*
 * Lays out, draws and hit-tests charts on a logical canvas 800 wide and 600 high, with y growing
 * upwards. The base class owns the graphs and runs the sequence of steps; the derived classes
 * supply the geometry for overlaid graphs, stacked tiles and planes receding in depth. Layout
 * stores origins, sizes and offsets that drawing and hit testing both read, so hits are meaningful
 * after a successful layout. A state value decides how much work is repeated: ResetLayout forces a
 * new layout, while InvalidateDrawing keeps the layout and allows a repaint.
 */
#include "qxchart/pict.h"

#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "qxchart/strings.h"

namespace qx::chart {

namespace {

// Truncates towards zero and hides the global trunc of <cmath>, so margins become whole units:
// 1.75 * 15 gives 26.
int trunc(double v) { return static_cast<int>(v); }

// Takes the corners in either order, because rectangles here have top above bottom in an upward y
// axis. The edges count as inside.
bool contains(const RECT& r, POINT p) {
  return std::min(r.left, r.right) <= p.x && p.x <= std::max(r.left, r.right) &&
         std::min(r.top, r.bottom) <= p.y && p.y <= std::max(r.top, r.bottom);
}

}  // namespace

void CDeferredWarningSink::Flush(QWidget* owner) {
  if (!pending_) return;
  // Cleared before the message is shown, so a Flush reached during that call returns at once.
  pending_ = false;
  ShowChartMessage(language_, ids::kTooSmallText, ids::kTooSmallCaption, owner);
}

// --- CPict ---------------------------------------------------------------------------------

CPict::CPict(CUIOptions* options) : options_(options) {}

CPict::~CPict() { CPict::Clear(); }

// Deletes the graphs, newest first, as the picture owns them. The labels are merely dropped from
// the list, and both active pointers are cleared because they would otherwise dangle.
void CPict::Clear() {
  for (auto it = graphs_.rbegin(); it != graphs_.rend(); ++it) delete *it;
  graphs_.clear();
  labels_.clear();
  active_ = nullptr;
  lastActive_ = nullptr;
  state_ = kStateReset;
}

// Takes ownership of the graph, so the same pointer must not be added twice: Clear would delete it
// twice. The first graph becomes the active one. The state is left alone, so a picture already
// laid out needs ResetLayout before the new graph gets its place.
void CPict::AddGraph(CGraph* graph) {
  if (!graph) return;
  graphs_.push_back(graph);
  if (graphs_.size() == 1) {
    active_ = graph;
    lastActive_ = nullptr;
  }
}

CGraph* CPict::GetGraph(int index) const {
  return index >= 0 && index < GraphCount() ? graphs_[static_cast<size_t>(index)] : nullptr;
}

// Returns -1 for null or an unknown graph. The GetGraphRect overrides for tiles and 3D rely on
// this to answer a null graph with the rectangle of the whole plot.
int CPict::FindGraph(const CGraph* graph) const {
  if (!IsValid() || !graph) return -1;
  for (int i = 0, n = GraphCount(); i < n; ++i)
    if (graphs_[static_cast<size_t>(i)] == graph) return i;
  return -1;
}

CGraph* CPict::FindGraphByData(const void* data) const {
  if (!IsValid()) return nullptr;
  for (int i = 0, n = GraphCount(); i < n; ++i)
    if (graphs_[static_cast<size_t>(i)]->GetDataObject() == data) return graphs_[static_cast<size_t>(i)];
  return nullptr;
}

// An activation request in the options is consumed once: it is cleared even if no graph carries
// that data object, in which case the active graph stays as it was.
CGraph* CPict::GetActiveGraph() {
  if (options_ && options_->GetActivateObject()) {
    if (CGraph* g = FindGraphByData(options_->GetActivateObject())) active_ = g;
    options_->SetActivateObject(nullptr);
  }
  return active_;
}

IPictAttr* CPict::GetPictAttr() const { return options_ ? options_->GetPictAttr() : nullptr; }

IPaneAttr* CPict::GetPaneAttr() const {
  IPictAttr* p = GetPictAttr();
  return p ? p->GetPaneAttr() : nullptr;
}

// Sends the picture and its graphs back to the start and hands the graphs the current axes again,
// so the next Layout rebuilds everything.
void CPict::ResetLayout() {
  for (int i = 0, n = GraphCount(); i < n; ++i) {
    CGraph* g = graphs_[static_cast<size_t>(i)];
    g->SetState(kStateReset);
    g->SetAxeX(GetAxeX());
    g->SetAxeY(GetAxeY());
  }
  state_ = kStateReset;
}

void CPict::InvalidateDrawing() {
  for (int i = 0, n = GraphCount(); i < n; ++i) {
    CGraph* g = graphs_[static_cast<size_t>(i)];
    // The minimum can lower a state but not raise it, so a graph that has not been built is not
    // mistaken for a built one.
    g->SetState(std::min(g->GetState(), kStateBuilt));
  }
  state_ = std::min(state_, kStateBuilt);
}

// Reports once, however many layouts fail in a row; a completed Draw clears the flag again. The
// flag is set even while warnings are off.
void CPict::WarnTooSmall() {
  if (warned_) return;
  warned_ = true;
  if (warnings_ && sink_) sink_->ReportTooSmall(options_ ? options_->GetLanguage() : 0);
}

void CPict::Layout(ChartDC* dc, const RECT& deviceRect) {
  if (!IsValid() || !dc || state_ >= kStateBuilt) return;
  if (GraphCount() == 0) {
    state_ = kStateReset;
    return;
  }
  SetChartMapMode(*dc, deviceRect);
  // The order matters. LayoutY sets the height that the y scale and ticks are built for, and the
  // tick count is checked in FinishLayoutY. The y axis label width then feeds the left margin in
  // LayoutX, whose resulting plot width BuildTicksX needs. PlaceGraphs comes last because it uses
  // the finished origins and offsets. The first step to fail stops the chain and resets the state,
  // so the next call starts afresh.
  const bool ok = LayoutY(dc) && BuildScaleY(dc) && BuildScaleX(dc) && BuildTicksY(dc) && FinishLayoutY(dc) &&
                  LayoutX(dc) && BuildTicksX(dc) && FinishLayoutX(dc) && PlaceGraphs(dc);
  state_ = ok ? kStateBuilt : kStateReset;
}

void CPict::Draw(ChartDC* dc, const RECT& deviceRect) {
  if (!IsValid() || !dc || state_ == kStateDrawn) return;
  SetChartMapMode(*dc, deviceRect);
  Layout(dc, deviceRect);
  DrawBackground(dc);
  // After a failed layout, or with no graphs, the picture ends as a bare background.
  if (state_ <= kStateRangeBuilt) return;
  DrawFrames(dc);
  DrawAxisX(dc);
  DrawAxisY(dc);
  DrawGrid(dc);
  DrawGraphs(dc);
  state_ = kStateDrawn;
  DrawLabels(dc, true);
  // Reached after a complete drawing, so a later layout that fails may warn again.
  warned_ = false;
}

void CPict::DrawBackground(ChartDC* dc) {
  // A picture that is already drawn keeps its background. Callers that want it repainted must
  // lower the state first, as SetActiveGraph does.
  if (state_ >= 3 || !dc) return;
  IPaneAttr* pane = GetPaneAttr();
  if (!pane) return;
  const int level = dc->SaveDC();
  if (pane->GetFramePen()) dc->SelectObject(*pane->GetFramePen());
  if (pane->GetBackBrush()) dc->SelectObject(*pane->GetBackBrush());
  dc->Rectangle(0, 600, 800, 0);
  dc->RestoreDC(level);
}

CGraph* CPict::SetActiveGraph(ChartDC* dc, CGraph* graph) {
  if (!IsValid() || GraphCount() == 0) return nullptr;
  CGraph* old = active_;
  if (state_ < kStateDrawn) {
    lastActive_ = active_;
    active_ = nullptr;
    return old;
  }
  if (graph == active_) return active_;
  if (graph) AcceptGraph(graph);
  // The graphs are opaque strokes over each other, so the plot is drawn again with the new
  // active graph; the labels are erased first so that their saved backgrounds stay true.
  DrawLabels(dc, false);
  if (active_) {
    // In 3D the marker is drawn by XOR, so a second drawing takes it off. This has to happen while
    // active_ still names the old graph, since the marker's place is derived from it.
    DrawActiveMarker(dc);
    lastActive_ = active_;
    active_ = nullptr;
  }
  if (graph) {
    active_ = graph;
    lastActive_ = graph;
  }
  if (dc) {
    // Lowers the state from drawn to built, without which DrawBackground would return early. The
    // layout is kept, so the calls below repaint with the same geometry.
    InvalidateDrawing();
    DrawBackground(dc);
    DrawFrames(dc);
    DrawAxisX(dc);
    DrawAxisY(dc);
    DrawGrid(dc);
    DrawGraphs(dc);
    state_ = kStateDrawn;
    if (graph) DrawLabels(dc, true);
  }
  return active_;
}

// Covers the strip from just above the canvas edge up to the bottom of the plot. With the plot
// bottom at 40 and a y tolerance of 5, y from 1 to 45 hits and 0 does not.
bool CPict::HitXAxisBand(POINT p, int xTolerance, int yTolerance) const {
  if (GraphCount() == 0) return false;
  const RECT r = GetGraphRect(nullptr);
  const int bottom = std::min(r.top, r.bottom);
  return 0 < p.y && p.y <= bottom + yTolerance && r.left - xTolerance <= p.x && p.x <= r.right + xTolerance;
}

// Merges the y ranges of the graphs that have values between from and to: 5..8 and 3..6 give 3..8.
// If none has values the result is false and the outputs are left untouched. The first parameter
// is ignored.
bool CPict::GetValueRange(int, double from, double to, double* min, double* max) const {
  bool any = false;
  double lo = 0, hi = 0;
  for (int i = 0, n = GraphCount(); i < n; ++i) {
    double a = 0, b = 0;
    if (!graphs_[static_cast<size_t>(i)]->GetYRange(from, to, &a, &b)) continue;
    if (!any || a < lo) lo = a;
    if (!any || b > hi) hi = b;
    any = true;
  }
  if (any) {
    if (min) *min = lo;
    if (max) *max = hi;
  }
  return any;
}

int CPict::ClampToPlotX(int x) const {
  const RECT r = GetPlotRect();
  // std::clamp requires its lower bound not to exceed the upper one. The inner maximum guarantees
  // that even if the plot rectangle has no width yet.
  return std::clamp(x, static_cast<int>(GetPlotOrigin().x), std::max<int>(GetPlotOrigin().x, r.right));
}

int CPict::ClampToPlotY(int y) const {
  const RECT r = GetPlotRect();
  const int top = std::max(r.top, r.bottom);
  return std::clamp(y, static_cast<int>(GetPlotOrigin().y), std::max<int>(GetPlotOrigin().y, top));
}

// Adds the axis positions to the reference point and the graph's own offset. Labels outside the
// visible range of either axis have no position; the ends of the range are still visible.
bool CPict::GetLabelPosition(const CLabel* label, const CGraph* graph, POINT* p) const {
  CAxe* ax = GetAxeX();
  CAxe* ay = GetAxeY();
  if (!label || !ax || !ay) return false;
  const double arg = label->GetArgument(), value = label->GetValue();
  if (!(ax->GetViewMin() <= arg && arg <= ax->GetViewMax())) return false;
  if (!(ay->GetViewMin() <= value && value <= ay->GetViewMax())) return false;
  int px = 0, py = 0;
  ax->ValueToPos(arg, &px);
  ay->ValueToPos(value, &py);
  const POINT off = GetGraphOffset(graph), ref = GetReferencePoint();
  if (p) *p = {off.x + ref.x + px, off.y + ref.y + py};
  return true;
}

void CPict::DrawLabel(ChartDC* dc, CLabel* label, CGraph* graph, bool draw) {
  if (!dc || !label) return;
  if (!draw) {
    label->Draw(dc, nullptr, QString(), QString(), false, graph == active_);
    return;
  }
  POINT p{};
  if (!GetLabelPosition(label, graph, &p)) {
    // The label is not drawn this time, so a background saved earlier no longer belongs to what is
    // on screen.
    label->FreeBackground();
    return;
  }
  label->Draw(dc, &p, GetValueText(label), GetArgumentText(label), true, graph == active_);
}

// Draws the active graph's labels last so that they lie on top, and erases in exactly the reverse
// order because a label's saved background may contain the labels beneath it. With A, B and C,
// where B is active, drawing goes A, C, B and erasing B, C, A. The active graph must therefore not
// change between a drawing and its erasure.
void CPict::DrawLabels(ChartDC* dc, bool draw) {
  if (!dc) return;
  if (draw) {
    for (auto& [l, g] : labels_)
      if (g != active_) DrawLabel(dc, l, g, true);
    for (auto& [l, g] : labels_)
      if (g == active_) DrawLabel(dc, l, g, true);
  } else {
    for (auto it = labels_.rbegin(); it != labels_.rend(); ++it)
      if (it->second == active_) DrawLabel(dc, it->first, it->second, false);
    for (auto it = labels_.rbegin(); it != labels_.rend(); ++it)
      if (it->second != active_) DrawLabel(dc, it->first, it->second, false);
  }
}

void CPict::RedrawLabels(ChartDC* dc) {
  DrawLabels(dc, false);
  DrawLabels(dc, true);
}

void CPict::RemoveLabel(ChartDC* dc, CLabel* label) {
  // The labels are erased while the list is still complete; otherwise the removed label would stay
  // on screen and later be baked into other saved backgrounds.
  DrawLabels(dc, false);
  for (auto it = labels_.rbegin(); it != labels_.rend(); ++it) {
    if (it->first != label) continue;
    if (it->second) it->second->RemoveLabel(nullptr, label);
    // Converts the reverse iterator into a forward one for the same element, as erase requires.
    labels_.erase(std::next(it).base());
    break;
  }
  DrawLabels(dc, true);
}

void CPict::RemoveLabels(ChartDC* dc, bool hand, bool automatic) {
  if (!hand && !automatic) return;
  DrawLabels(dc, false);
  // Counting down keeps the remaining indexes valid after an erase, and the loop body is skipped
  // for an empty list.
  for (size_t i = labels_.size(); i-- > 0;) {
    auto [l, g] = labels_[i];
    // Kind 1 counts as automatic, any other kind as placed by hand.
    const bool asked = l->GetKind() == 1 ? automatic : hand;
    if (!asked) continue;
    if (g) g->RemoveLabel(nullptr, l);
    labels_.erase(labels_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  DrawLabels(dc, true);
}

// --- CPictXY -------------------------------------------------------------------------------

CPictXY::CPictXY(CUIOptions* options, IPictAxeSetXY* axes) : CPict(options), axes_(axes) {}

// In this and the next three steps a missing axis counts as failure, which makes Layout stop and
// reset.
bool CPictXY::BuildScaleY(ChartDC* dc) {
  CAxe* a = GetAxeY();
  return a && a->BuildScale(dc, plotHeight_);
}
bool CPictXY::BuildScaleX(ChartDC* dc) {
  CAxe* a = GetAxeX();
  return a && a->BuildScale(dc, plotWidth_);
}
bool CPictXY::BuildTicksY(ChartDC* dc) {
  CAxe* a = GetAxeY();
  return a && a->BuildTicks(dc, plotHeight_);
}
bool CPictXY::BuildTicksX(ChartDC* dc) {
  CAxe* a = GetAxeX();
  return a && a->BuildTicks(dc, plotWidth_);
}

void CPictXY::ResetLayout() {
  CPict::ResetLayout();
  if (axes_) axes_->ResetAxes();
}

void CPictXY::InvalidateDrawing() {
  CPict::InvalidateDrawing();
  // The axes hold states of their own and have to be lowered together with the graphs to be drawn
  // again.
  for (CAxe* a : {GetAxeX(), GetAxeY()})
    if (a) a->SetState(std::min(a->GetState(), kStateBuilt));
}

// --- CSimplePict ---------------------------------------------------------------------------

CSimplePict::TextSizes CSimplePict::Measure(ChartDC* dc) const {
  TextSizes t;
  // The y axis font sets the margins, with the x axis as a fallback. Without axes the default
  // sizes are returned.
  CAxe* a = GetAxeY() ? GetAxeY() : GetAxeX();
  if (!a) return t;
  const CAxe::Measure m(*a, dc);
  t.h6 = m.Height(QStringLiteral("6"));
  t.hK = m.Height(QStringLiteral("K"));
  t.wK = m.Width(QStringLiteral("K"));
  return t;
}

// Reserves margins in multiples of the text height. With both heights at 16 the bottom margin is
// 40 and the top one 28, which leaves a plot height of 600 - 28 - 40 = 532.
bool CSimplePict::LayoutY(ChartDC* dc) {
  const TextSizes t = Measure(dc);
  const int bottom = trunc(2.5 * std::max(t.h6, t.hK));
  originY_ = bottom;
  plotHeight_ = 600 - trunc(1.75 * t.hK) - bottom;
  firstTickY_ = 0;
  if (plotHeight_ <= 0) {
    WarnTooSmall();
    return false;
  }
  return true;
}

// Requires at least one unit between neighbouring ticks: a length of 10 holds 11 ticks but not 12.
// It also stores the offset of the first tick, which the drawing of axis and grid uses.
bool CSimplePict::TickCountFits(int length) {
  CAxe* a = GetAxeY();
  if (!a) return false;
  firstTickY_ = a->FirstTickOffset(length);
  if (length < a->GetTickCount() - 1) {
    WarnTooSmall();
    return false;
  }
  return true;
}

// The grid reaches higher than the plot. With a text height of 16 and the origin at 40, the axis
// ends at 596 and the grid height is 596 - 4 - 40 = 552, against a plot height of 532.
bool CSimplePict::FinishLayoutY(ChartDC* dc) {
  if (!TickCountFits(plotHeight_)) return false;
  const TextSizes t = Measure(dc);
  topY_ = 600 - trunc(0.25 * t.hK);
  gridHeight_ = topY_ - t.hK / 4 - originY_;
  return true;
}

bool CSimplePict::LayoutX2D(ChartDC* dc) {
  CAxe* ax = GetAxeX();
  CAxe* ay = GetAxeY();
  if (!ax || !ay) return false;
  const TextSizes t = Measure(dc);
  firstTickX_ = 0;
  const int labelX = ax->GetLabelWidth(dc, 2);
  // The right margin holds the axis title, less the half label that may already stick out beyond
  // the plot.
  const int right = std::max(2 * t.wK, ax->GetTitleWidth(dc) + 2 * t.wK - labelX / 2);
  const int leftNeed = ax->IsStartLabelCentred() ? labelX / 2 + 2 * t.wK : 0;
  // The left margin must hold the y labels or title, and also half of the first x label if that is
  // centred. With K 10 wide, y labels 45, a y title of 30 and x labels 40, the origin is max(45 +
  // 20, 20 + 20) = 65. An x title of 50 takes 50 on the right, so the plot width is 685.
  originX_ = std::max(std::max<int>(ay->GetLabelWidth(dc, 1), ay->GetTitleWidth(dc)) + 2 * t.wK, leftNeed);
  plotWidth_ = 800 - originX_ - right;
  if (plotWidth_ <= 0) {
    WarnTooSmall();
    return false;
  }
  return true;
}

bool CSimplePict::LayoutX(ChartDC* dc) { return LayoutX2D(dc); }

bool CSimplePict::FinishLayoutX(ChartDC* dc) {
  CAxe* ax = GetAxeX();
  if (!ax) return false;
  firstTickX_ = ax->FirstTickOffset(plotWidth_);
  // The axis runs on to two K widths from the canvas edge, so the grid is usually wider than
  // plotWidth_.
  rightX_ = 800 - 2 * Measure(dc).wK;
  gridWidth_ = rightX_ - originX_;
  return true;
}

bool CSimplePict::PlaceGraphs(ChartDC*) {
  const POINT ref = GetReferencePoint();
  for (int i = 0, n = GraphCount(); i < n; ++i) {
    CGraph* g = graphs_[static_cast<size_t>(i)];
    // Graphs that are already built are skipped, so a repeated layout does the missing ones. A
    // graph that AcceptGraph refuses is passed over without failing the layout.
    if (g->GetState() >= kStateBuilt || !AcceptGraph(g)) continue;
    g->BuildPoints(ref.x, ref.y);
    // BuildPoints reports failure through the graph's state.
    if (g->GetState() < kStateBuilt) {
      state_ = kStateReset;
      return false;
    }
  }
  // The loop accepted graphs one after another, so the active one is accepted again to be the
  // last.
  if (active_) AcceptGraph(active_);
  return true;
}

// The view maximum of y gives the top edge, since y grows upwards. A missing axis contributes
// position 0.
RECT CSimplePict::ViewRect(POINT offset) const {
  CAxe* ax = GetAxeX();
  CAxe* ay = GetAxeY();
  const POINT ref = GetReferencePoint();
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  if (ax) ax->ValueToPos(ax->GetViewMin(), &x0), ax->ValueToPos(ax->GetViewMax(), &x1);
  if (ay) ay->ValueToPos(ay->GetViewMin(), &y0), ay->ValueToPos(ay->GetViewMax(), &y1);
  return RECT{ref.x + offset.x + x0, ref.y + offset.y + y1, ref.x + offset.x + x1, ref.y + offset.y + y0};
}

RECT CSimplePict::GetGraphRect(const CGraph*) const { return ViewRect({0, 0}); }

void CSimplePict::DrawAxisX(ChartDC* dc) {
  if (CAxe* a = GetAxeX()) a->Draw(dc, {originX_, originY_}, gridWidth_, firstTickX_, rightX_);
}

void CSimplePict::DrawAxisY(ChartDC* dc) {
  if (CAxe* a = GetAxeY()) a->Draw(dc, {originX_, originY_}, gridHeight_, firstTickY_, topY_);
}

void CSimplePict::DrawGrid(ChartDC* dc) {
  IPaneAttr* pane = GetPaneAttr();
  if (!grid_ || !pane || !pane->IsGrid()) return;
  if (CAxe* a = GetAxeX()) a->DrawGrid(dc, {originX_, originY_}, firstTickX_, gridHeight_, gridWidth_);
  if (CAxe* a = GetAxeY()) a->DrawGrid(dc, {originX_, originY_}, firstTickY_, gridWidth_, gridHeight_);
}

void CSimplePict::DrawGraphs(ChartDC* dc) {
  for (int i = 0, n = GraphCount(); i < n; ++i) {
    CGraph* g = graphs_[static_cast<size_t>(i)];
    if (g == active_ || (g->GetState() != 2 && g->GetState() != 3)) continue;
    g->Draw(dc, GetGraphRect(g), gridWidth_, gridHeight_, true, false);
  }
  // The active graph comes last because the graphs share one area and later strokes cover earlier
  // ones.
  if (active_ && (active_->GetState() == 2 || active_->GetState() == 3))
    active_->Draw(dc, GetGraphRect(active_), gridWidth_, gridHeight_, true, highlight_);
}

// Picks the graph whose curve is nearest in vertical distance at column x, however far away it is.
// For y = 100 and curves at 90 and 105 the second one wins; on a tie the earlier graph is kept.
// Graphs without a value in that column do not take part.
CGraph* CSimplePict::FindGraphAt(int x, int y) const {
  const POINT ref = GetReferencePoint();
  CGraph* best = nullptr;
  int64_t bestDistance = 0;
  for (int i = 0, n = GraphCount(); i < n; ++i) {
    CGraph* g = graphs_[static_cast<size_t>(i)];
    int gy = 0;
    if (!g->GetColumnY(x, &gy)) continue;
    // Widened to 64 bits so that the difference cannot overflow.
    const int64_t d = std::llabs(static_cast<int64_t>(y) - (static_cast<int64_t>(gy) + ref.y));
    if (!best || d < bestDistance) best = g, bestDistance = d;
  }
  return best;
}

bool CSimplePict::HitPlot(POINT p) const { return contains(GetPlotRect(), p); }

// The graphs share one y axis here, so a hit is reported as index 0 and a miss as -1.
int CSimplePict::HitYAxisBand(POINT p, int xTolerance, int yTolerance) const {
  const RECT r = GetPlotRect();
  const int top = std::max(r.top, r.bottom);
  const int refY = GetReferencePoint().y;
  if (0 <= p.x && p.x <= originX_ + xTolerance && refY - yTolerance <= p.y && p.y <= top + yTolerance) return 0;
  return -1;
}

// --- CTilePict -----------------------------------------------------------------------------

bool CTilePict::LayoutY(ChartDC* dc) {
  const int n = GraphCount();
  // Guards the division by n below.
  if (n == 0) return false;
  const TextSizes t = Measure(dc);
  const int bottom = trunc(2.5 * std::max(t.h6, t.hK));
  originY_ = bottom;
  gap_ = trunc(0.25 * t.h6);
  firstTickY_ = 0;
  // With three graphs and text heights of 16, the bottom margin is 40 and the gap 4, so a tile
  // gets (600 - 20 - 12 - 40) / 3 = 176. The remainder of the integer division stays unused at the
  // top.
  plotHeight_ = (600 - trunc(1.25 * t.hK) - n * gap_ - bottom) / n;
  if (plotHeight_ < 1) {
    WarnTooSmall();
    return false;
  }
  return true;
}

bool CTilePict::FinishLayoutY(ChartDC* dc) {
  if (!TickCountFits(plotHeight_)) return false;
  const TextSizes t = Measure(dc);
  gridHeight_ = plotHeight_;
  topY_ = originY_ + GraphCount() * (plotHeight_ + gap_) + t.hK;
  return true;
}

// Graph 0 lies at the top and the last graph at the bottom. With three tiles of 176 and a gap of
// 4, index 0 is moved up by 4 + 2 * 180 = 364 and index 2 by 4.
POINT CTilePict::GetGraphOffsetByIndex(int index) const {
  const int n = GraphCount();
  if (index < 0 || index >= n) return {0, 0};
  return {0, gap_ + (n - index - 1) * (gap_ + plotHeight_)};
}

RECT CTilePict::GetGraphRect(const CGraph* graph) const {
  CAxe* ax = GetAxeX();
  int x1 = 0;
  if (ax) ax->ValueToPos(ax->GetViewMax(), &x1);
  const int right = GetReferencePoint().x + x1;
  const int i = FindGraph(graph);
  // Null or a foreign graph gets the rectangle around the whole stack, which HitPicture and
  // HitXAxisBand use.
  if (i < 0) return RECT{originX_, originY_ + GraphCount() * (plotHeight_ + gap_), right, originY_};
  const int base = originY_ + GetGraphOffsetByIndex(i).y;
  return RECT{originX_, base + plotHeight_ - 1, right, base};
}

bool CTilePict::PlaceGraphs(ChartDC*) {
  const POINT ref = GetReferencePoint();
  for (int i = GraphCount() - 1; i >= 0; --i) {
    CGraph* g = graphs_[static_cast<size_t>(i)];
    if (g->GetState() >= kStateBuilt || !AcceptGraph(g)) continue;
    // The points are built at the tile's own height, so they have to be rebuilt when the tile
    // layout changes.
    g->BuildPoints(ref.x, ref.y + GetGraphOffsetByIndex(i).y);
    if (g->GetState() < kStateBuilt) {
      state_ = kStateReset;
      return false;
    }
  }
  if (active_) AcceptGraph(active_);
  return true;
}

void CTilePict::DrawFrames(ChartDC* dc) {
  IPaneAttr* pane = GetPaneAttr();
  if (!dc || !pane || !pane->GetFramePen()) return;
  const int level = dc->SaveDC();
  dc->SelectObject(*pane->GetFramePen());
  for (int k = 0, n = GraphCount(); k < n; ++k) {
    const int base = TileBase(k);
    // Four points draw the bottom, right and top edges; the left edge is drawn by DrawAxisY.
    const POINT pts[4] = {{originX_, base},
                          {originX_ + gridWidth_, base},
                          {originX_ + gridWidth_, base + plotHeight_},
                          {originX_, base + plotHeight_}};
    dc->Polyline(pts, 4);
  }
  dc->RestoreDC(level);
}

void CTilePict::DrawAxisX(ChartDC* dc) {
  CAxe* ax = GetAxeX();
  CAxe* ay = GetAxeY();
  if (!ax) return;
  ax->Draw(dc, {originX_, originY_}, gridWidth_, firstTickX_, rightX_);
  // A zero line is added in each tile if zero lies strictly inside the visible y range.
  if (!ay || !(ay->GetViewMin() < 0 && 0 < ay->GetViewMax())) return;
  int zero = 0;
  ay->ValueToPos(0.0, &zero);
  // The tiles have equal height and one y scale, so testing the lowest tile answers for the
  // others.
  const int base = TileBase(0);
  const int y = base + firstTickY_ + zero;
  if (!(base < y && y < base + plotHeight_)) return;
  for (int k = 0, n = GraphCount(); k < n; ++k)
    ax->DrawAxisLine(dc, {originX_, TileBase(k) + firstTickY_ + zero}, gridWidth_);
}

// Line, ticks and labels are repeated for each tile, whereas the title appears once above the
// stack.
void CTilePict::DrawAxisY(ChartDC* dc) {
  CAxe* ay = GetAxeY();
  if (!ay) return;
  for (int k = 0, n = GraphCount(); k < n; ++k) {
    const POINT origin{originX_, TileBase(k)};
    ay->DrawAxisLine(dc, origin, plotHeight_);
    ay->DrawTickMarks(dc, origin, firstTickY_, origin.y + plotHeight_);
    ay->DrawLabels(dc, origin, firstTickY_, origin.y + plotHeight_);
  }
  ay->DrawTitle(dc, {originX_, originY_}, topY_);
}

void CTilePict::DrawGrid(ChartDC* dc) {
  IPaneAttr* pane = GetPaneAttr();
  if (!grid_ || !pane || !pane->IsGrid()) return;
  for (int k = 0, n = GraphCount(); k < n; ++k) {
    const POINT origin{originX_, TileBase(k)};
    if (CAxe* a = GetAxeX()) a->DrawGrid(dc, origin, firstTickX_, plotHeight_, gridWidth_);
    if (CAxe* a = GetAxeY()) a->DrawGrid(dc, origin, firstTickY_, gridWidth_, plotHeight_);
  }
}

void CTilePict::DrawGraphs(ChartDC* dc) {
  // Tiles do not overlap, so the active graph needs no special turn.
  for (int i = GraphCount() - 1; i >= 0; --i) {
    CGraph* g = graphs_[static_cast<size_t>(i)];
    if (g->GetState() != 2 && g->GetState() != 3) continue;
    g->Draw(dc, GetGraphRect(g), gridWidth_, gridHeight_, true, g == active_ && highlight_);
  }
}

CGraph* CTilePict::FindGraphAt(int x, int y) const {
  if (x < originX_ || x > originX_ + gridWidth_) return nullptr;
  const int n = GraphCount();
  for (int k = 0; k < n; ++k) {
    const int base = TileBase(k);
    // k counts tiles from the bottom while graphs are stored from the top, hence n - 1 - k. A
    // point in the gap between tiles belongs to no graph.
    if (base <= y && y <= base + plotHeight_) return graphs_[static_cast<size_t>(n - 1 - k)];
  }
  return nullptr;
}

bool CTilePict::HitPlot(POINT p) const {
  for (int i = 0, n = GraphCount(); i < n; ++i)
    if (contains(GetGraphRect(graphs_[static_cast<size_t>(i)]), p)) return true;
  return false;
}

bool CTilePict::HitPicture(POINT p) const { return contains(GetGraphRect(nullptr), p); }

// Returns the index of the graph whose part of the axis was hit, or -1. The bands include the gaps
// and the tolerance and so overlap; in the overlap the lower tile wins because it is tested first.
int CTilePict::HitYAxisBand(POINT p, int xTolerance, int yTolerance) const {
  const int n = GraphCount();
  if (n == 0 || p.x < 0 || p.x > originX_ + xTolerance) return -1;
  for (int k = 0; k < n; ++k) {
    const int base = TileBase(k);
    if (base - gap_ - yTolerance <= p.y && p.y <= base + plotHeight_ + gap_ + yTolerance) return n - 1 - k;
  }
  return -1;
}

// --- C3DPict -------------------------------------------------------------------------------

namespace {

// Even-odd point in polygon, points on the outline inside.
bool inPolygon(const POINT* v, int n, POINT p) {
  bool inside = false;
  for (int i = 0, j = n - 1; i < n; j = i++) {
    const POINT a = v[i], b = v[j];
    // A zero cross product means that p lies on the line through a and b; the bounds check then
    // restricts it to the edge itself.
    const int64_t cross = static_cast<int64_t>(b.x - a.x) * (p.y - a.y) - static_cast<int64_t>(b.y - a.y) * (p.x - a.x);
    if (cross == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
        p.y <= std::max(a.y, b.y))
      return true;
    // Counts an edge if its ends lie on different sides of p's height. A vertex is thus not
    // counted twice, and horizontal edges are skipped, so the division below has no zero divisor.
    if ((a.y > p.y) != (b.y > p.y)) {
      const double x = a.x + static_cast<double>(p.y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (p.x < x) inside = !inside;
    }
  }
  return inside;
}

// A polygon filled with the brush and outlined with the pen of the context.
void drawPolygon(ChartDC* dc, const POINT* v, int n, const LOGBRUSH& brush) {
  QPainter* painter = dc->painter();
  if (!painter || !painter->isActive()) return;
  QPolygon poly;
  for (int i = 0; i < n; ++i) {
    // The fill goes directly through QPainter and needs device coordinates, whereas the Polyline
    // call below takes logical ones.
    const POINT d = dc->toDevice(v[i].x, v[i].y);
    poly << QPoint(d.x, d.y);
  }
  painter->save();
  painter->setPen(Qt::NoPen);
  painter->setBrush(toQColor(brush.lbColor));
  painter->drawPolygon(poly);
  painter->restore();
  std::vector<POINT> closed(v, v + n);
  // Polyline does not close the figure, so the first point is repeated.
  closed.push_back(v[0]);
  dc->Polyline(closed.data(), n + 1);
}

}  // namespace

bool C3DPict::LayoutY(ChartDC* dc) {
  if (!Is3D()) return CSimplePict::LayoutY(dc);
  // The branch below divides by n - 1 and so depends on Is3D() holding for two or more graphs
  // only.
  const int n = GraphCount();
  const TextSizes t = Measure(dc);
  const int bottom = trunc(2.5 * std::max(t.h6, t.hK));
  originY_ = bottom;
  firstTickY_ = 0;
  const int a = bottom + trunc(0.25 * t.hK);
  // The front plane gets the share vFraction_ of the free height, and the rest is divided into
  // equal steps between the planes. With text heights of 16, a share of 0.5 and four graphs, a is
  // 44, the front height 278, the plot height 254 and the step (600 - 278 - 44) / 3 = 92.
  frontHeight_ = trunc(vFraction_ * (600 - a));
  plotHeight_ = frontHeight_ - trunc(1.5 * t.hK);
  dy_ = (600 - frontHeight_ - a) / (n - 1);
  if (plotHeight_ < 1) {
    WarnTooSmall();
    return false;
  }
  return true;
}

bool C3DPict::FinishLayoutY(ChartDC* dc) {
  if (!Is3D()) return CSimplePict::FinishLayoutY(dc);
  if (!TickCountFits(plotHeight_)) return false;
  gridHeight_ = frontHeight_;
  topY_ = originY_ + Measure(dc).hK / 2 + frontHeight_;
  return true;
}

bool C3DPict::LayoutX(ChartDC* dc) {
  if (!Is3D()) return CSimplePict::LayoutX(dc);
  CAxe* ax = GetAxeX();
  CAxe* ay = GetAxeY();
  if (!ax || !ay) return false;
  const int n = GraphCount();
  const TextSizes t = Measure(dc);
  firstTickX_ = 0;
  int captionWidth = 0;
  IPictAttr* pa = GetPictAttr();
  ILabelAttr* la = pa ? pa->GetHandLabelAttr() : nullptr;
  if (la && la->GetFont() && dc) {
    const int level = dc->SaveDC();
    dc->SelectObject(GetFontForDC(dc, *la->GetFont()));
    // Graph 0 is the rearmost plane and so lies furthest to the right. Its caption is the one that
    // needs room at the canvas edge.
    const CGraph* first = graphs_.front();
    captionWidth = std::max(GetTextWidth(*dc, GetGraphCaption(first)), GetTextWidth(*dc, GetGraphSubCaption(first)));
    dc->RestoreDC(level);
  }
  const int labelX = ax->GetLabelWidth(dc, 2);
  originX_ = std::max(labelX / 2 + 2 * t.wK, std::max<int>(ay->GetLabelWidth(dc, 1), ay->GetTitleWidth(dc)) + 2 * t.wK);
  const int h = captionWidth + originX_ + 2 * t.wK;
  // The same division as in LayoutY, for the width. With a caption of 90, the origin at 70 and K
  // 10 wide, h is 180; a share of 0.5 gives a front width of 310 and, for four graphs, a step of
  // (800 - 310 - 180) / 3 = 103.
  frontWidth_ = trunc(hFraction_ * (800 - h));
  dx_ = (800 - frontWidth_ - h) / (n - 1);
  plotWidth_ = frontWidth_ + labelX / 2 - ax->GetTitleWidth(dc);
  if (plotWidth_ <= 0 || dx_ <= 0) {
    WarnTooSmall();
    return false;
  }
  return true;
}

bool C3DPict::FinishLayoutX(ChartDC* dc) {
  if (!Is3D()) return CSimplePict::FinishLayoutX(dc);
  CAxe* ax = GetAxeX();
  if (!ax) return false;
  firstTickX_ = ax->FirstTickOffset(plotWidth_);
  gridWidth_ = frontWidth_;
  rightX_ = frontWidth_ + originX_;
  return true;
}

// The last graph stands in front with no offset. With four graphs and steps of 103 and 92, graph 0
// is moved by (309, 276).
POINT C3DPict::GetGraphOffsetByIndex(int index) const {
  const int n = GraphCount();
  if (!Is3D() || index < 0 || index >= n) return {0, 0};
  return {(n - index - 1) * dx_, (n - index - 1) * dy_};
}

bool C3DPict::PlaceGraphs(ChartDC* dc) {
  if (!Is3D()) return CSimplePict::PlaceGraphs(dc);
  const POINT ref = GetReferencePoint();
  for (int i = GraphCount() - 1; i >= 0; --i) {
    CGraph* g = graphs_[static_cast<size_t>(i)];
    if (g->GetState() >= kStateBuilt || !AcceptGraph(g)) continue;
    const POINT off = GetGraphOffsetByIndex(i);
    g->BuildPoints(ref.x + off.x, ref.y + off.y);
    if (g->GetState() < kStateBuilt) {
      state_ = kStateReset;
      return false;
    }
  }
  if (active_) AcceptGraph(active_);
  return true;
}

RECT C3DPict::GetGraphRect(const CGraph* graph) const {
  if (!Is3D()) return CSimplePict::GetGraphRect(graph);
  const int n = GraphCount();
  const int i = FindGraph(graph);
  // Without a graph, the rectangle encloses the front and back planes together.
  if (i < 0)
    return RECT{originX_, originY_ + frontHeight_ + (n - 1) * dy_, GetReferencePoint().x + frontWidth_ + (n - 1) * dx_,
                originY_};
  const POINT off = GetGraphOffsetByIndex(i);
  return RECT{originX_ + off.x, originY_ + plotHeight_ + off.y, originX_ + plotWidth_ + off.x, originY_ + off.y};
}

void C3DPict::DrawFrames(ChartDC* dc) {
  if (!Is3D() || !dc) return;
  IPaneAttr* pane = GetPaneAttr();
  if (!pane) return;
  const int n = GraphCount();
  const int bx = originX_ + (n - 1) * dx_, by = originY_ + (n - 1) * dy_;
  const int level = dc->SaveDC();
  if (pane->GetWallFramePen()) dc->SelectObject(*pane->GetWallFramePen());
  const LOGBRUSH wall = pane->GetWallBackBrush() ? pane->GetWallBackBrush()->GetLogBrush() : LOGBRUSH{};
  // The left wall slants from the front origin to the back plane. It and the back wall are filled,
  // while the floor is outlined with its left edge left out, as the wall has already drawn that.
  const POINT left[4] = {{originX_, originY_}, {bx, by}, {bx, by + frontHeight_}, {originX_, originY_ + frontHeight_}};
  drawPolygon(dc, left, 4, wall);
  const POINT back[4] = {{bx, by}, {bx + gridWidth_, by}, {bx + gridWidth_, by + frontHeight_}, {bx, by + frontHeight_}};
  drawPolygon(dc, back, 4, wall);
  const POINT floor[4] = {{bx, by}, {bx + gridWidth_, by}, {originX_ + gridWidth_, originY_}, {originX_, originY_}};
  dc->Polyline(floor, 4);
  dc->RestoreDC(level);
}

void C3DPict::DrawGrid(ChartDC* dc) {
  if (!Is3D()) return CSimplePict::DrawGrid(dc);
  IPaneAttr* pane = GetPaneAttr();
  IPictAttr* pa = GetPictAttr();
  IAxeAttr* aa = pa ? pa->GetAxeAttr() : nullptr;
  CAxe* ax = GetAxeX();
  CAxe* ay = GetAxeY();
  if (!dc || !grid_ || !pane || !pane->IsGrid() || !ax || !ay) return;
  const int n = GraphCount();
  const int sx = (n - 1) * dx_, sy = (n - 1) * dy_;
  const int level = dc->SaveDC();
  LOGPEN pen;
  pen.lopnStyle = PS_DOT;
  pen.lopnWidth = {1, 0};
  pen.lopnColor = aa && aa->GetAxePen() ? aa->GetAxePen()->GetLogPen().lopnColor : 0;
  dc->SelectPen(pen);
  dc->SetBkMode(TRANSPARENT);
  // Each line for an x tick runs back along the floor and then up the back wall. The lines for y
  // ticks run back along the left wall and then across the back wall. Index 0 is left out, and so
  // are lines that would fall on the origin edge.
  for (int i = 1, m = ax->GetTickCount(); i < m; ++i) {
    const int x = originX_ + firstTickX_ + ax->GetLabelPos(i);
    if (!(originX_ < x && x <= originX_ + gridWidth_)) continue;
    const POINT pts[3] = {{x, originY_}, {x + sx, originY_ + sy}, {x + sx, originY_ + sy + frontHeight_}};
    dc->Polyline(pts, 3);
  }
  for (int i = 1, m = ay->GetTickCount(); i < m; ++i) {
    const int y = originY_ + firstTickY_ + ay->GetLabelPos(i);
    if (!(originY_ < y && y <= originY_ + gridHeight_)) continue;
    const POINT pts[3] = {{originX_, y}, {originX_ + sx, y + sy}, {originX_ + sx + gridWidth_, y + sy}};
    dc->Polyline(pts, 3);
  }
  dc->RestoreDC(level);
}

void C3DPict::DrawActiveMarker(ChartDC* dc) {
  if (!Is3D() || !dc || !active_) return;
  const int n = GraphCount();
  // k counts planes from the front. The front and rearmost planes get no marker, as their lines
  // coincide with edges already drawn. An active graph that is not in the list gives k = n and is
  // excluded too.
  const int k = n - 1 - FindGraph(active_);
  if (k <= 0 || k >= n - 1) return;
  IPictAttr* pa = GetPictAttr();
  IAxeAttr* aa = pa ? pa->GetAxeAttr() : nullptr;
  IPaneAttr* pane = GetPaneAttr();
  if (!aa || !aa->GetAxePen() || !pane) return;
  const LOGPEN axis = aa->GetAxePen()->GetLogPen();
  const int x = originX_ + k * dx_, y = originY_ + k * dy_;
  const int level = dc->SaveDC();
  dc->SetROP2(R2_XORPEN);
  LOGPEN pen = axis;
  // XOR with the background yields the axis colour, and a second XOR brings the background back: b
  // ^ (a ^ b) = a, then a ^ (a ^ b) = b. The floor and wall lines need separate pens because their
  // backgrounds differ.
  pen.lopnColor = axis.lopnColor ^ pane->GetBackColor();
  dc->SelectPen(pen);
  dc->MoveTo(x + gridWidth_, y);
  dc->LineTo(x, y);
  pen.lopnColor = axis.lopnColor ^ pane->GetWallBackColor();
  dc->SelectPen(pen);
  dc->MoveTo(x, y);
  dc->LineTo(x, y + gridHeight_);
  dc->RestoreDC(level);
}

void C3DPict::DrawGraphs(ChartDC* dc) {
  if (!Is3D()) return CSimplePict::DrawGraphs(dc);
  captions_.clear();
  const double ratio = dx_ > 0 ? static_cast<double>(dy_) / dx_ : 1.0;
  // Runs from the rearmost plane to the front so that nearer graphs cover those behind. The list
  // of clipped captions is rebuilt on each pass.
  for (int i = 0, n = GraphCount(); i < n; ++i) {
    CGraph* g = graphs_[static_cast<size_t>(i)];
    const RECT r = GetGraphRect(g);
    if (g == active_) DrawActiveMarker(dc);
    if (g->GetState() == 2 || g->GetState() == 3)
      g->Draw(dc, r, gridWidth_, gridHeight_, true, g == active_ && highlight_);
    DrawGraphCaptions(dc, g, {r.left + gridWidth_, std::min(r.top, r.bottom)}, 800, ratio);
  }
}

// Sets the subcaption and the caption as two rows that climb along the slanted depth edge, with
// the caption one step further right and higher.
void C3DPict::DrawGraphCaptions(ChartDC* dc, const CGraph* graph, POINT at, int limit, double ratio) {
  const QString caption = GetGraphCaption(graph), sub = GetGraphSubCaption(graph);
  if (!dc || (caption.isEmpty() && sub.isEmpty()) || !(ratio > 0)) return;
  IPictAttr* pa = GetPictAttr();
  ILabelAttr* la = pa ? pa->GetHandLabelAttr() : nullptr;
  IAxeAttr* aa = pa ? pa->GetAxeAttr() : nullptr;
  IPaneAttr* pane = GetPaneAttr();
  if (!la || !la->GetFont()) return;
  const int level = dc->SaveDC();
  dc->SelectObject(GetFontForDC(dc, *la->GetFont()));
  if (aa && aa->GetFont()) dc->SetTextColor(aa->GetFont()->GetColor());
  if (pane) dc->SetBkColor(pane->GetBackColor());
  const QString& first = caption.isEmpty() ? sub : caption;
  const int L = GetTextHeight(*dc, first);
  const int q = Measure(dc).wK / 4;
  int A = 6 * L / 7;
  const int l = GetTextWidth(*dc, first) + q;
  // m is the horizontal step that matches the rise A on the slope. For a text height of 14 the
  // rise is 12, and a ratio of 0.5 gives m = 24. If the text with its margin is just 18 wide, m
  // becomes 18 and the rise 9, which stays on the slope.
  int m = trunc(A / ratio);
  if (l < m) {
    m = l;
    A = trunc(ratio * l);
  }
  const int u = trunc((q + m) * ratio) - 3;
  RECT r{at.x + q + m, at.y + u, limit - q, at.y + u - L};
  const int room = limit - q - (at.x + q + m);
  bool fits = true;
  if (!sub.isEmpty()) {
    dc->DrawText(sub, &r, DT_LEFT | DT_SINGLELINE);
    fits = fits && GetTextWidth(*dc, sub) <= room;
  }
  r.left += m;
  r.right += 2 * m;
  r.top += A;
  r.bottom += A;
  if (!caption.isEmpty()) {
    dc->DrawText(caption, &r, DT_LEFT | DT_SINGLELINE);
    fits = fits && GetTextWidth(*dc, caption) <= room;
  }
  // Captions that are cut off are remembered with their full text, so that FindCaptionAt can
  // supply it for a point over them.
  if (!fits) {
    const int y0 = at.y + L, y1 = std::min(r.top, r.bottom);
    captions_.push_back({RECT{r.left, std::max(y0, y1), r.right, std::min(y0, y1)}, sub + QLatin1Char('\n') + caption});
  }
  dc->RestoreDC(level);
}

// On a hit, p is changed to the lower left corner of the caption's rectangle; on a miss it stays
// as it was.
bool C3DPict::FindCaptionAt(POINT* p, QString* text) const {
  if (!Is3D() || !p) return false;
  for (const Caption& c : captions_) {
    if (!contains(c.rect, *p)) continue;
    if (text) *text = c.text;
    *p = {c.rect.left, std::min(c.rect.top, c.rect.bottom)};
    return true;
  }
  return false;
}

CGraph* C3DPict::FindGraphAt(int x, int y) const {
  if (!Is3D()) return CSimplePict::FindGraphAt(x, y);
  const POINT p{x, y};
  for (int i = GraphCount() - 1; i >= 0; --i) {
    CGraph* g = graphs_[static_cast<size_t>(i)];
    const RECT r = GetGraphRect(g);
    // The rearmost plane has nothing behind it and so takes its whole rectangle.
    if (i == 0) return contains(r, p) ? g : nullptr;
    const RECT b = GetGraphRect(graphs_[static_cast<size_t>(i - 1)]);
    // The band is the L-shaped strip of left wall and floor between this plane and the one behind.
    // The search runs from the front, so a point on a shared edge goes to the nearer graph.
    const POINT band[6] = {{r.left, r.top},     {r.left, r.bottom}, {r.right, r.bottom},
                           {b.right, b.bottom}, {b.left, b.bottom}, {b.left, b.top}};
    if (inPolygon(band, 6, p)) return g;
  }
  return nullptr;
}

bool C3DPict::HitPlot(POINT p) const {
  if (!Is3D()) return CSimplePict::HitPlot(p);
  for (int i = 0, n = GraphCount(); i < n; ++i)
    if (contains(GetGraphRect(graphs_[static_cast<size_t>(i)]), p)) return true;
  return false;
}

bool C3DPict::HitRotationHandle(POINT* p, int tolerance) const {
  if (!Is3D() || !p || dy_ <= 0) return false;
  const int e = p->y - originY_;
  // The x of the slanted floor edge at height e. With steps of 103 and 92 and e = 46 it lies 51 to
  // the right of the origin.
  const int edge = originX_ + dx_ * e / dy_;
  // The 8 units at either end of the edge do not count as the handle.
  if (std::abs(p->x - edge) <= tolerance && e > 8 && e < dy_ * (GraphCount() - 1) - 8) {
    p->x = edge + 2;
    return true;
  }
  return false;
}

int C3DPict::ClampToPlotX(int x) const {
  if (!Is3D()) return CSimplePict::ClampToPlotX(x);
  const int index = active_ ? FindGraph(active_) : -1;
  const int k = index < 0 ? 0 : GraphCount() - 1 - index;
  // Removes the active plane's offset, so the result is expressed in front plane coordinates: on
  // the second plane from the front, with a step of 103, x = 250 becomes 147 before clamping.
  return std::clamp(x - k * dx_, originX_, originX_ + std::max(plotWidth_, 0));
}

// Chooses both factors so that Rotate, called with this same point, returns the current fractions.
// It must therefore run before the first Rotate of a drag. For fractions of 0.5 and a point 30
// right of and 40 above the origin, k1_ is 1 / 50 = 0.02 and k2_ is 0.75.
void C3DPict::BeginRotation(POINT p) {
  anchor_ = p;
  const double d = std::max(p.x - originX_, 1), e = std::max(p.y - originY_, 1);
  startH_ = hFraction_;
  startV_ = vFraction_;
  k1_ = (2 - hFraction_ - vFraction_) / std::sqrt(d * d + e * e);
  k2_ = (d / e) * (1 - vFraction_) / (1 - hFraction_);
}

// The distance from the origin sets the sum s of the fractions, and the direction sets the ratio r
// of their remainders. Continuing that example, a drag to (36, 48) has distance 60, so s = 0.8 and
// r = 1, and both fractions become 0.4. The sizes follow with the next layout.
bool C3DPict::Rotate(POINT* p) {
  if (!p) return false;
  const int di = std::max<int>(p->x - originX_, 1), ei = std::max<int>(p->y - originY_, 1);
  const double d = di, e = ei;
  const double s = 2 - std::sqrt(d * d + e * e) * k1_;
  const double r = e * k2_ / d;
  // The upper bound keeps 1 - hFraction_ above zero, by which BeginRotation divides.
  hFraction_ = std::clamp((s + r - 1) / (r + 1), 0.2, 0.9);
  vFraction_ = std::clamp(s - hFraction_, 0.2, 0.9);
  *p = {originX_ + di, originY_ + ei};
  // Compares with the previous position, after p has been held at least one unit right of and
  // above the origin. A result of false means that nothing needs redrawing.
  const bool moved = p->x != anchor_.x || p->y != anchor_.y;
  anchor_ = *p;
  return moved;
}

}  // namespace qx::chart
