// The pictures of the amplitude-phase view.
#include "pict.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "qxchart/scale.h"
#include "qxchart/utils.h"

namespace tvo {

using qx::chart::kStateBuilt;
using qx::chart::kStateDrawn;
using qx::chart::kStateReset;

namespace {

// Rounds toward zero on both sides of 0, so -2.7 gives -2 and not -3. Offsets to the left and to
// the right lose their fraction alike.
int trunc(double v) { return static_cast<int>(std::trunc(v)); }

// Takes the corners in either order, because the pictures' rectangles have their top above their
// bottom in value (y grows upwards). All four edges count as inside.
bool contains(const RECT& r, POINT p) {
  const int l = std::min(r.left, r.right), rt = std::max(r.left, r.right);
  const int b = std::min(r.top, r.bottom), t = std::max(r.top, r.bottom);
  return l <= p.x && p.x <= rt && b <= p.y && p.y <= t;
}

// An absent axis gives 0, so a rectangle built from it collapses onto the origin instead of
// failing.
int posOf(const qx::chart::CAxe* axis, double value) {
  int p = 0;
  if (axis) axis->ValueToPos(value, &p);
  return p;
}

// Builds a stage of an axis that may be absent (true then).
template <class F>
bool stage(CAxisBuild* axis, F f) {
  // An absent axis counts as a stage that succeeded, and f is not called for it; f may therefore
  // use its argument unchecked.
  return !axis || f(axis);
}

}  // namespace

// ---- CPict ----

CPict::CPict(ITV_Pane* pane) : pane_(pane) {}

// The graphs belong to the picture and go with it. The call is qualified because no derived
// override can run from a base destructor.
CPict::~CPict() { CPict::Clear(); }

// Deletes the graphs, the last added first. The label pairs are only dropped from the list, not
// deleted here. The active and previous pointers refer to graphs of the list, so they must be
// cleared with it.
void CPict::Clear() {
  for (auto it = graphs_.rbegin(); it != graphs_.rend(); ++it) delete *it;
  graphs_.clear();
  labels_.clear();
  active_ = previous_ = nullptr;
  state_ = kStateReset;
}

// From here on the picture owns the graph and Clear deletes it, so a graph may be added only once.
// The first graph becomes the active one; later ones leave the activity alone. The build state is
// not touched, so the caller has to see to a rebuild.
void CPict::AddGraph(CGraph* graph) {
  if (!graph) return;
  graphs_.push_back(graph);
  if (graphs_.size() == 1) {
    active_ = graph;
    previous_ = nullptr;
  }
}

CGraph* CPict::GetGraph(int index) const {
  return index >= 0 && index < GetGraphCount() ? graphs_[static_cast<size_t>(index)] : nullptr;
}

// The first match in list order wins. The two graphs of a Bode pair have the same key, so this
// finds the one with the lower index.
CGraph* CPict::FindGraphByKey(int32_t key) const {
  for (CGraph* g : graphs_)
    if (g->GetTrackKey() == key) return g;
  return nullptr;
}

// Compares addresses only; a null track finds the first graph that has no track record.
CGraph* CPict::FindGraphByTrack(const ITV_TrackRecord* track) const {
  for (CGraph* g : graphs_)
    if (g->GetTrackRecord() == track) return g;
  return nullptr;
}

// Gives -1 for null and for a graph that is not in this picture. Callers use that as the
// membership test.
int CPict::IndexOfGraph(const CGraph* graph) const {
  const auto it = std::find(graphs_.begin(), graphs_.end(), graph);
  return graph && it != graphs_.end() ? static_cast<int>(it - graphs_.begin()) : -1;
}

// More than a getter: it takes over the graph the pane asked to activate. The request is cleared
// before it is checked, so it works once, and a graph that is not in this picture is dropped while
// the activity stays as it was.
CGraph* CPict::GetActiveGraph() {
  if (pane_) {
    if (CGraph* marked = pane_->GetGraphToActivate()) {
      pane_->SetGraphToActivate(nullptr);
      if (IndexOfGraph(marked) >= 0) active_ = previous_ = marked;
    }
  }
  return active_;
}

// Answers only once the picture is drawn, and passes over a base graph that is not itself in the
// drawn state, so a caller never gets one whose curve is not on the output.
CGraph* CPict::FindBaseGraph() const {
  if (state_ < kStateDrawn) return nullptr;
  for (CGraph* g : graphs_)
    if (g->GetState() == kStateDrawn && g->IsBase()) return g;
  return nullptr;
}

// Sends every graph back to the start and gives it the picture's axes again. All get the Y axis
// here; CBodePict::ResetGraphs then hands the phase graphs their own.
void CPict::ResetGraphs() {
  for (CGraph* g : graphs_) {
    g->SetState(kStateReset);
    g->SetAxeX(GetXAxis());
    g->SetAxeY(GetYAxis());
  }
  state_ = kStateReset;
}

// Only ever lowers a state: drawn becomes built, while reset stays reset. The computed points
// remain valid and the next Draw paints without a new layout.
void CPict::InvalidateDrawing() {
  for (CGraph* g : graphs_) g->SetState(std::min(g->GetState(), kStateBuilt));
  state_ = std::min(state_, kStateBuilt);
}

// Does nothing when the picture is already built; a change of size or data needs ResetGraphs
// first. A picture without graphs stays reset.
void CPict::Build(ChartDC* dc, const RECT& deviceRect) {
  if (!IsValid() || !dc || state_ >= kStateBuilt) return;
  if (graphs_.empty()) {
    state_ = kStateReset;
    return;
  }
  tvo::SetChartMapMode(*dc, deviceRect);
  // The order matters, and the first failing step ends the chain. LayoutY sets the length the Y
  // scales are built over, the horizontal layout needs the widths of the finished Y labels, and
  // the graphs come last because their points are computed from the final origin.
  const bool ok = LayoutY(dc) && BuildYTicks(dc) && BuildXTicks(dc) && FinishYTicks(dc) && AdjustY(dc) &&
                  BuildStep(dc) && LayoutX(dc) && AdjustX(dc) && BuildGraphs();
  state_ = ok ? kStateBuilt : kStateReset;
}

// A picture already drawn is not painted again; for a repaint InvalidateDrawing has to lower the
// state first. Build returns at once when the layout is still valid.
void CPict::Draw(ChartDC* dc, const RECT& deviceRect) {
  if (!IsValid() || !dc || state_ == kStateDrawn) return;
  tvo::SetChartMapMode(*dc, deviceRect);
  Build(dc, deviceRect);
  DrawBackground(dc);
  // After a failed build, or without graphs, the output shows the bare background only.
  if (state_ <= 1) return;
  DrawFrames(dc);
  DrawXAxis(dc);
  DrawYAxis(dc);
  DrawGrid(dc);
  DrawGraphs(dc);
  // Set before the labels are drawn, as FindBaseGraph finds nothing below this state.
  state_ = kStateDrawn;
  for (const TV_LabelPair& l : labels_)
    if (l.first) l.first->ForgetFrame();
  DrawLabels(dc, true);
}

// Moves whole tracks, never single graphs. In a Bode picture the index decides the tile (even
// amplitude, odd phase), so tearing a pair apart would put curves into the wrong tile.
void CPict::SortByDate(bool descending) {
  const size_t per = static_cast<size_t>(std::max(1, GetGraphsPerTrack()));
  std::vector<std::vector<CGraph*>> tracks;
  // Cuts the list into runs of per graphs: with 2 per track, six graphs make three runs. A short
  // rest becomes a run of its own. The lower bound of 1 on per keeps this loop advancing.
  for (size_t i = 0; i < graphs_.size(); i += per)
    tracks.emplace_back(graphs_.begin() + static_cast<std::ptrdiff_t>(i),
                        graphs_.begin() + static_cast<std::ptrdiff_t>(std::min(graphs_.size(), i + per)));
  // A track is dated by its first graph; without a record it has date 0, which then goes through
  // the validity test like any other date.
  const auto dateOf = [](const std::vector<CGraph*>& t) {
    const ITV_TrackRecord* r = t.front() ? t.front()->GetTrackRecord() : nullptr;
    return r ? r->GetStartTime() : DATE{0};
  };
  // Stable, so tracks that compare equal keep their present order.
  std::stable_sort(tracks.begin(), tracks.end(), [&](const auto& a, const auto& b) {
    const DATE da = dateOf(a), db = dateOf(b);
    return CompareMeasureDates(da, IsValidMeasureDate(da), db, IsValidMeasureDate(db), !descending) < 0;
  });
  graphs_.clear();
  for (const auto& t : tracks) graphs_.insert(graphs_.end(), t.begin(), t.end());
  ResetGraphs();
}

// Paints the full logical square, not just the plot, and covers whatever was there; it therefore
// has to come before the frames, axes and graphs.
void CPict::DrawBackground(ChartDC* dc) {
  if (!IsValid() || !dc || state_ >= 3) return;
  TV_PictAttr* a = pane_->GetPictAttr();
  if (!a) return;
  CKeepDC keep(dc);
  dc->SelectObject(a->panePen);
  dc->SelectObject(a->paneBrush);
  dc->Rectangle(0, kViewSize, kViewSize, 0);
}

// Marks the graph as built whatever its state was, so its points must have been computed before.
// The position is the axis origin plus the graph's offset, which in a Bode picture moves it into
// its tile.
void CPict::DrawGraph(ChartDC* dc, CGraph* graph, bool active) {
  if (!dc || !graph) return;
  graph->SetState(kStateBuilt);
  const POINT o = GetAxisOrigin(graph), off = GetGraphOffset(graph);
  graph->Draw(dc, GetPlotRect(graph), o.x + off.x, o.y + off.y, true, active);
}

// Moves the activity on a drawn picture by repainting only the two graphs concerned and the
// labels, not the axes or the grid.
void CPict::SetActiveGraph(ChartDC* dc, CGraph* graph) {
  if (graphs_.empty()) return;
  // Before the picture is drawn nothing is painted and graph is not taken over; the present active
  // graph is remembered as the previous one.
  if (state_ < kStateDrawn) {
    previous_ = active_;
    active_ = nullptr;
    return;
  }
  if (graph == active_) return;
  // The labels must go while active_ still names the old graph, because DrawLabels picks each
  // label's active look by it. They also lie over the curves, so they come off before a curve is
  // repainted.
  DrawLabels(dc, false);
  if (active_) DrawGraph(dc, active_, false);
  active_ = nullptr;
  // With null no graph is active afterwards, while previous_ keeps the last one that was.
  if (graph) {
    DrawGraph(dc, graph, highlight_);
    active_ = previous_ = graph;
  }
  // The labels are drawn again in both cases: those of the graph that lost the activity stay.
  DrawLabels(dc, true);
}

// The strip under the plot, from just above the lower border of the picture to dy above the plot's
// bottom, widened by dx at both ends. With the bottom at 500 and dy 10, heights 1 to 510 hit.
bool CPict::HitXBand(POINT p, int dx, int dy) const {
  if (graphs_.empty()) return false;
  const RECT r = GetPlotRect();
  const int bottom = std::min(r.top, r.bottom);
  const int left = std::min(r.left, r.right), right = std::max(r.left, r.right);
  return 0 < p.y && p.y <= bottom + dy && left - dx <= p.x && p.x <= right + dx;
}

// Merges the ranges of the graphs that have values between f1 and f2. The first of them seeds the
// result, otherwise the initial 0 would be taken for a value: 3 to 5 and 4 to 9 give 3 to 9.
// Without a value it returns false and leaves min and max untouched.
bool CPict::GetAmplitudeRange(double f1, double f2, double* min, double* max) const {
  bool any = false;
  double lo = 0, hi = 0;
  for (const CGraph* g : graphs_) {
    double a = 0, b = 0;
    if (!g->GetAmplitudeRange(f1, f2, &a, &b)) continue;
    if (!any || a < lo) lo = a;
    if (!any || b > hi) hi = b;
    any = true;
  }
  if (any && min) *min = lo;
  if (any && max) *max = hi;
  return any;
}

// Merges like the amplitude range. Phases are compared as plain numbers without wrapping, so 350
// to 355 and 5 to 10 give 5 to 355.
bool CPict::GetPhaseRange(double f1, double f2, double* min, double* max) const {
  bool any = false;
  double lo = 0, hi = 0;
  for (const CGraph* g : graphs_) {
    double a = 0, b = 0;
    if (!g->GetPhaseRange(f1, f2, &a, &b)) continue;
    if (!any || a < lo) lo = a;
    if (!any || b > hi) hi = b;
    any = true;
  }
  if (any && min) *min = lo;
  if (any && max) *max = hi;
  return any;
}

// The upper bound is raised to the lower one when the plot is empty, because std::clamp requires
// ordered bounds; every x then becomes the plot's left corner.
int CPict::ClampX(int x) const {
  const int lo = GetPlotCorner().x;
  const RECT r = GetPlotRect();
  return std::clamp(x, lo, std::max<int>(lo, std::max(r.left, r.right)));
}

int CPict::ClampY(int y) const {
  const int lo = GetPlotCorner().y;
  const RECT r = GetPlotRect();
  return std::clamp(y, lo, std::max<int>(lo, std::max(r.top, r.bottom)));
}

// The axes give positions relative to their origin, so the origin and the graph's offset are
// added. Returns false when either value cannot be placed on its axis; p is then left unchanged.
bool CPict::GetLabelAnchor(ChartDC*, const CGraph* graph, const CLabel* label, POINT* p) const {
  CAxisBuild* ax = GetXAxis();
  CAxisBuild* ay = GetYAxis();
  if (!label || !ax || !ay) return false;
  int px = 0, py = 0;
  if (!ax->ValueToPos(label->GetFrequency(), &px) || !ay->ValueToPos(label->GetValue(), &py)) return false;
  const POINT o = GetAxisOrigin(graph), off = GetGraphOffset(graph);
  if (p) *p = {o.x + off.x + px, o.y + off.y + py};
  return true;
}

// A pair holds the label and its graph, and the graph may be null. A label whose point cannot be
// placed on the axes is not drawn.
void CPict::DrawLabel(ChartDC* dc, const TV_LabelPair& pair, bool active) {
  CLabel* label = pair.first;
  if (!dc || !label) return;
  POINT anchor{};
  if (!GetLabelAnchor(dc, pair.second, label, &anchor)) return;
  label->Draw(dc, &anchor, GetLabelValueText(label), GetLabelFrequencyText(pair.second, label), true, active);
}

// Drawing goes through the inactive labels first and the active ones last, so these lie on top.
// Taking off runs in the exact reverse order, so the label drawn last is removed first. It does
// not ask for visibility, so labels of a graph hidden in the meantime come off too.
void CPict::DrawLabels(ChartDC* dc, bool draw) {
  if (!dc) return;
  const auto shown = [](const CGraph* g) { return !g || g->IsVisible(); };
  if (draw) {
    for (const TV_LabelPair& l : labels_)
      if (!IsActive(l.second) && shown(l.second)) DrawLabel(dc, l, false);
    for (const TV_LabelPair& l : labels_)
      if (IsActive(l.second) && shown(l.second)) DrawLabel(dc, l, true);
    return;
  }
  for (auto it = labels_.rbegin(); it != labels_.rend(); ++it)
    if (IsActive(it->second)) it->first->Draw(dc, nullptr, {}, {}, false, true);
  for (auto it = labels_.rbegin(); it != labels_.rend(); ++it)
    if (!IsActive(it->second)) it->first->Draw(dc, nullptr, {}, {}, false, false);
}

void CPict::RedrawLabels(ChartDC* dc) {
  DrawLabels(dc, false);
  DrawLabels(dc, true);
}

// All labels come off the output first, while the list still holds them, and the remaining ones
// are drawn again at the end. A null graph removes the pairs that belong to no graph.
void CPict::RemoveLabel(ChartDC* dc, CGraph* graph) {
  DrawLabels(dc, false);
  // Runs backwards so that erasing an entry does not shift those still to be visited.
  for (size_t i = labels_.size(); i-- > 0;) {
    if (labels_[i].second != graph) continue;
    CLabel* l = labels_[i].first;
    // The pair leaves the list before the graph gives up the label, so the list never keeps a
    // pointer the graph has already dropped.
    labels_.erase(labels_.begin() + static_cast<std::ptrdiff_t>(i));
    if (graph) graph->RemoveLabel(nullptr, l);
  }
  DrawLabels(dc, true);
}

// Labels of kind 0 belong to the first set, every other kind to the second, as with the label
// attributes. With neither set asked for, nothing is repainted.
void CPict::RemoveLabels(ChartDC* dc, bool first, bool second) {
  if (!first && !second) return;
  DrawLabels(dc, false);
  for (size_t i = labels_.size(); i-- > 0;) {
    // Copies the pair; a reference into the vector would no longer be valid after the erase below.
    auto [l, g] = labels_[i];
    if (!(l->GetKind() == 0 ? first : second)) continue;
    labels_.erase(labels_.begin() + static_cast<std::ptrdiff_t>(i));
    if (g) g->RemoveLabel(nullptr, l);
  }
  DrawLabels(dc, true);
}

// ---- CPictAPF ----

bool CPictAPF::BuildYTicks(ChartDC* dc) {
  // Needs yLength_ from LayoutY. The Y axis is required, the phase axis may be missing.
  CAxisBuild* y = GetYAxis();
  return y && y->BuildScale(dc, yLength_) &&
         stage(GetPhaseAxis(), [&](CAxisBuild* a) { return a->BuildScale(dc, yLength_); });
}

bool CPictAPF::BuildXTicks(ChartDC* dc) {
  // The width of the plot is not known yet, as it depends on the Y labels, so the scale is built
  // over the whole view. AdjustX builds the ticks over the real width.
  CAxisBuild* x = GetXAxis();
  return x && x->BuildScale(dc, kViewSize);
}

bool CPictAPF::FinishYTicks(ChartDC* dc) {
  // The second stage over yLength_. CNyquistPict::AdjustX runs it again when the radius of the
  // plane has changed.
  CAxisBuild* y = GetYAxis();
  return y && y->BuildTicks(dc, yLength_) &&
         stage(GetPhaseAxis(), [&](CAxisBuild* a) { return a->BuildTicks(dc, yLength_); });
}

void CPictAPF::ResetGraphs() {
  CPict::ResetGraphs();
  if (axes_) axes_->Reset();
}

// The axes carry a state of their own and must be lowered with the graphs. A step that is not yet
// built stays where it is.
void CPictAPF::InvalidateDrawing() {
  CPict::InvalidateDrawing();
  for (CAxisBuild* a : {GetXAxis(), GetYAxis(), GetPhaseAxis()})
    if (a) a->SetState(std::min(a->GetState(), kStateBuilt));
}

// Returns the number of the value axis that was hit, here 0 for the only one, or -1. The band runs
// from the left border of the view to dx inside the plot.
int CPictAPF::HitYBand(POINT p, int dx, int dy) const {
  const RECT r = GetPlotRect();
  const int top = std::max(r.top, r.bottom);
  const int originY = GetAxisOrigin(nullptr).y;
  if (originY - dy <= p.y && p.y <= top + dy && 0 <= p.x && p.x <= GetPlotCorner().x + dx) return 0;
  return -1;
}

// Without a phase axis a phase graph falls back to the Y axis; CBodePict overrides this without
// the fallback.
CAxisBuild* CPictAPF::ValueAxisOf(const CGraph* graph) const {
  if (dynamic_cast<const CGraphBodePhase*>(graph) && GetPhaseAxis()) return GetPhaseAxis();
  return GetYAxis();
}

// Differs from the base version only in the vertical axis: a label of a phase graph is placed by
// the phase axis.
bool CPictAPF::GetLabelAnchor(ChartDC*, const CGraph* graph, const CLabel* label, POINT* p) const {
  CAxisBuild* ax = GetXAxis();
  CAxisBuild* ay = ValueAxisOf(graph);
  if (!label || !ax || !ay) return false;
  int px = 0, py = 0;
  if (!ax->ValueToPos(label->GetFrequency(), &px) || !ay->ValueToPos(label->GetValue(), &py)) return false;
  const POINT o = GetAxisOrigin(graph), off = GetGraphOffset(graph);
  if (p) *p = {o.x + off.x + px, o.y + off.y + py};
  return true;
}

// ---- CSimplePict ----

CSimplePict::TextSizes CSimplePict::Measure(ChartDC* dc) const {
  // Without an axis or a device all sizes stay as initialised, and the layout gets no measured
  // text.
  TextSizes t;
  const qx::chart::CAxe* a = GetYAxis() ? static_cast<qx::chart::CAxe*>(GetYAxis()) : GetXAxis();
  if (!a || !dc) return t;
  const qx::chart::CAxe::Measure m(*a, dc);
  t.h6 = m.Height(QStringLiteral("6"));
  t.hK = m.Height(QStringLiteral("K"));
  t.wK = m.Width(QStringLiteral("K"));
  return t;
}

// With both text heights at 20 the bottom margin is 50, and kViewSize - 35 - 50 remains as the
// first height of the plot. The Y scale is built over this estimate.
bool CSimplePict::LayoutY(ChartDC* dc) {
  const TextSizes t = Measure(dc);
  bottomMargin_ = trunc(2.5 * std::max(t.h6, t.hK));
  yFirstTick_ = 0;
  plotHeight0_ = trunc(kViewSize - 1.75 * t.hK - bottomMargin_);
  yLength_ = plotHeight0_;
  return plotHeight0_ > 0;
}

int CSimplePict::GetYBandWidth(ChartDC* dc) const {
  CAxisBuild* y = GetYAxis();
  return y ? std::max<int>(y->GetTitleWidth(dc), y->GetLabelExtent(dc, 1)) : 0;
}

// Has to run after the Y ticks are built, as the left margin must hold their labels. With a K
// width of 10, an X title of 60, an overhang of 40, centred labels and a Y band of 50, leftExtra_
// is 60, leftMargin_ is 70 and the ticks get kViewSize - 130.
bool CSimplePict::LayoutX(ChartDC* dc) {
  CAxisBuild* x = GetXAxis();
  if (!x || !GetYAxis()) return false;
  const TextSizes t = Measure(dc);
  xFirstTick_ = 0;
  const int labelWidth = x->GetTitleWidth(dc);
  const int overhang = x->GetLabelExtent(dc, 2);
  leftExtra_ = std::max(2 * t.wK, labelWidth + 2 * t.wK - overhang / 2);
  leftMargin_ = std::max(x->AreLabelsCentred() ? overhang / 2 + 2 * t.wK : 0, GetYBandWidth(dc) + 2 * t.wK);
  plotWidth0_ = kViewSize - xFirstTick_ - leftMargin_ - leftExtra_;
  return plotWidth0_ > 0;
}

// The ticks span plotWidth0_, but the axis line runs on to rightEdge_. In the example of LayoutX
// that is kViewSize - 20, so plotWidth_ is kViewSize - 90, 40 more than the ticks use.
bool CSimplePict::AdjustX(ChartDC* dc) {
  CAxisBuild* x = GetXAxis();
  if (!x || !x->BuildTicks(dc, plotWidth0_)) return false;
  xFirstTick_ = x->GetFirstTickOffset(plotWidth0_);
  rightEdge_ = kViewSize - 2 * Measure(dc).wK;
  plotWidth_ = rightEdge_ - leftMargin_;
  return true;
}

bool CSimplePict::AdjustY(ChartDC* dc) {
  CAxisBuild* y = GetYAxis();
  if (!y) return false;
  yFirstTick_ = y->GetFirstTickOffset(plotHeight0_);
  // The ticks need at least one unit between neighbours: 11 ticks do not fit into fewer than 10
  // units, and the build fails.
  if (plotHeight0_ < y->GetGridTickCount() - 1) return false;
  const TextSizes t = Measure(dc);
  topEdge_ = kViewSize - t.hK / 4;
  plotHeight_ = topEdge_ - t.hK / 4 - bottomMargin_;
  return true;
}

// A graph refused by AcceptGraph is left out and does no harm, but one that is not built after
// ComputePoints makes the whole build fail.
bool CSimplePict::BuildGraphs() {
  for (CGraph* g : graphs_) {
    if (g->GetState() >= kStateBuilt || !AcceptGraph(g)) continue;
    const POINT o = GetAxisOrigin(g);
    g->ComputePoints(o.x, o.y);
    if (g->GetState() < kStateBuilt) {
      state_ = kStateReset;
      return false;
    }
  }
  // GetActiveGraph also takes over a graph the pane wants activated, so the change is in place
  // before anything is drawn.
  if (CGraph* a = GetActiveGraph()) AcceptGraph(a);
  return true;
}

// Spans the view ranges of both axes, measured from the common origin. The top is the larger
// value, as y grows upwards.
RECT CSimplePict::GetPlotRect(const CGraph*) const {
  CAxisBuild* ax = GetXAxis();
  CAxisBuild* ay = GetYAxis();
  const POINT o = GetAxisOrigin(nullptr);
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  if (ax) x0 = posOf(ax, ax->GetViewMin()), x1 = posOf(ax, ax->GetViewMax());
  if (ay) y0 = posOf(ay, ay->GetViewMin()), y1 = posOf(ay, ay->GetViewMax());
  return RECT{o.x + x0, o.y + y1, o.x + x1, o.y + y0};
}

void CSimplePict::DrawXAxis(ChartDC* dc) {
  if (CAxisBuild* a = GetXAxis()) a->Draw(dc, GetPlotCorner(), plotWidth_, xFirstTick_, rightEdge_);
}

void CSimplePict::DrawYAxis(ChartDC* dc) {
  if (CAxisBuild* a = GetYAxis()) a->Draw(dc, GetPlotCorner(), plotHeight_, yFirstTick_, topEdge_);
}

void CSimplePict::DrawGrid(ChartDC* dc) {
  TV_PictAttr* attr = pane_ ? pane_->GetPictAttr() : nullptr;
  if (!attr || !attr->grid) return;
  const POINT c = GetPlotCorner();
  if (CAxisBuild* a = GetXAxis()) a->DrawGrid(dc, c, xFirstTick_, plotHeight_, plotWidth_);
  if (CAxisBuild* a = GetYAxis()) a->DrawGrid(dc, c, yFirstTick_, plotWidth_, plotHeight_);
}

// The active graph is drawn last and so lies over the others. As long as it is not built, none of
// the others is drawn either.
void CSimplePict::DrawGraphs(ChartDC* dc) {
  CGraph* active = GetActiveGraph();
  const POINT o = GetAxisOrigin(nullptr);
  if (!active || active->GetState() >= kStateBuilt) {
    for (CGraph* g : graphs_)
      if (g != active && g->GetState() < kStateDrawn) g->Draw(dc, GetPlotRect(g), o.x, o.y, true, false);
  }
  if (active && (active->GetState() == kStateBuilt || active->GetState() == 3))
    active->Draw(dc, GetPlotRect(active), o.x, o.y, true, highlight_);
}

// Compares only the vertical distance in the given column; graphs without a value there are
// skipped. The graph's position is relative to the origin, y is not, hence the added oy. On a tie
// the earlier graph stays. The 64-bit difference cannot overflow.
CGraph* CSimplePict::FindNearestGraph(int column, int y) const {
  const int oy = GetAxisOrigin(nullptr).y;
  CGraph* best = nullptr;
  int64_t bestDistance = 0;
  for (CGraph* g : graphs_) {
    int gy = 0;
    if (!g->GetValueAtColumn(column, &gy)) continue;
    const int64_t d = std::llabs(static_cast<int64_t>(y) - (static_cast<int64_t>(gy) + oy));
    if (!best || d < bestDistance) best = g, bestDistance = d;
  }
  return best;
}

bool CSimplePict::HitPlot(POINT p) const { return contains(GetPlotRect(), p); }

// ---- CBodePict ----

bool CBodePict::IsPhaseGraph(const CGraph* graph) { return dynamic_cast<const CGraphBodePhase*>(graph) != nullptr; }

// The unit must be chosen before the scale is built, since the ticks are laid out from it. An axis
// of another class makes the build fail.
bool CBodePict::BuildXTicks(ChartDC* dc) {
  auto* x = dynamic_cast<CFreqLineAxis*>(GetXAxis());
  if (!x) return false;
  x->SetShownInHz(!(pane_ && pane_->IsRpm()));
  return CSimplePict::BuildXTicks(dc);
}

// Shares the height between two equal tiles. With both text heights at 20, kViewSize - 40 - 25 -
// 50 is left for both, and each gets half, rounded down. Both value axes are built over this one
// length.
bool CBodePict::LayoutY(ChartDC* dc) {
  const TextSizes t = Measure(dc);
  bottomMargin_ = trunc(2.5 * std::max(t.h6, t.hK));
  gap_ = t.h6;
  yFirstTick_ = phaseFirstTick_ = 0;
  const int free = kViewSize - 2 * t.h6 - trunc(1.25 * t.hK) - bottomMargin_;
  plotHeight0_ = static_cast<int>(std::floor(free / 2.0));
  yLength_ = plotHeight0_;
  return plotHeight0_ >= 1;
}

// Unlike the simple picture, both axes are required. topEdge_ is counted up from the bottom:
// margin 50, gap 20, tile height 300 and text height 20 give 50 + 40 + 600 + 20 = 710.
bool CBodePict::AdjustY(ChartDC* dc) {
  CAxisBuild* y = GetYAxis();
  CAxisBuild* ph = GetPhaseAxis();
  if (!y || !ph) return false;
  const TextSizes t = Measure(dc);
  yFirstTick_ = y->GetFirstTickOffset(plotHeight0_);
  phaseFirstTick_ = ph->GetFirstTickOffset(plotHeight0_);
  if (plotHeight0_ < y->GetGridTickCount() - 1) return false;
  plotHeight_ = plotHeight0_;
  topEdge_ = bottomMargin_ + 2 * gap_ + 2 * plotHeight_ + t.hK;
  return true;
}

bool CBodePict::BuildGraphs() {
  const int x0 = GetAxisOrigin(nullptr).x;
  for (bool phase : {true, false}) {
    // These heights must equal GetAxisOrigin plus GetGraphOffset, by which DrawTile places the
    // same graphs; FindNearestGraph uses them as well. A change to one of them has to be made in
    // all.
    const int y0 = phase ? bottomMargin_ + phaseFirstTick_ + gap_ : GetAxisOrigin(nullptr).y + plotHeight_ + 2 * gap_;
    for (int i = GetGraphCount() - 1; i >= 0; --i) {
      // The index decides the tile: even graphs are amplitudes, odd ones phases. The graphs must
      // therefore be added in pairs, amplitude first.
      if ((i % 2 == 1) != phase) continue;
      CGraph* g = graphs_[static_cast<size_t>(i)];
      if (g->GetState() >= kStateBuilt || !AcceptGraph(g)) continue;
      g->ComputePoints(x0, y0);
      if (g->GetState() < kStateBuilt) {
        state_ = kStateReset;
        return false;
      }
    }
  }
  if (CGraph* a = GetActiveGraph()) AcceptGraph(a);
  return true;
}

// Tile 0 is the upper one (amplitude), tile 1 the lower one (phase). With bottom margin 50, gap 20
// and height 300, tile 1 reaches from 70 to 369 and tile 0 from 390 to 689.
RECT CBodePict::GetTileRect(int tile) const {
  const int right = GetAxisOrigin(nullptr).x + (GetXAxis() ? posOf(GetXAxis(), GetXAxis()->GetViewMax()) : 0);
  const int bottom = bottomMargin_ + gap_ + (tile == 0 ? gap_ + plotHeight_ : 0);
  return RECT{leftMargin_, bottom + plotHeight_ - 1, right, bottom};
}

void CBodePict::DrawFrames(ChartDC* dc) {
  TV_PictAttr* a = pane_ ? pane_->GetPictAttr() : nullptr;
  if (!dc || !a) return;
  CKeepDC keep(dc);
  dc->SelectObject(a->panePen);
  for (int tile : {1, 0}) {
    const RECT r = GetTileRect(tile);
    // Four points leave the left side open; DrawYAxis draws the axis line there.
    const POINT line[4] = {{leftMargin_, r.bottom},
                           {leftMargin_ + plotWidth_, r.bottom},
                           {leftMargin_ + plotWidth_, r.top},
                           {leftMargin_, r.top}};
    dc->Polyline(line, 4);
  }
}

void CBodePict::DrawXAxis(ChartDC* dc) {
  CAxisBuild* x = GetXAxis();
  if (!x) return;
  x->Draw(dc, GetPlotCorner(), plotWidth_, xFirstTick_, rightEdge_);
  int zero = 0;
  CAxisBuild* y = GetYAxis();
  if (!y) return;
  y->ValueToPos(0.0, &zero);
  // The zero line is drawn only when 0 lies strictly inside the tile, otherwise it would cover the
  // border. The Y axis gives the height for both tiles: at 150 with the sizes of the GetTileRect
  // example, the lines lie at 220 and 540.
  const int at = yFirstTick_ + zero;
  if (0 < at && at < plotHeight_) {
    const int lower = bottomMargin_ + gap_ + at;
    x->DrawAxisLine(dc, {leftMargin_, lower}, plotWidth_);
    x->DrawAxisLine(dc, {leftMargin_, lower + gap_ + plotHeight_}, plotWidth_);
  }
}

// Draws the parts of each axis one by one, since each tile has its own corner and first tick. The
// title of the phase axis gets the top edge lowered by one tile and one gap.
void CBodePict::DrawYAxis(ChartDC* dc) {
  CAxisBuild* ph = GetPhaseAxis();
  CAxisBuild* am = GetYAxis();
  const int h = plotHeight_;
  if (ph) {
    const POINT o{leftMargin_, bottomMargin_ + gap_};
    ph->DrawAxisLine(dc, o, h);
    ph->DrawTickMarks(dc, o, phaseFirstTick_, o.y + h);
    ph->DrawLabels(dc, o, phaseFirstTick_, o.y + h);
    ph->DrawTitle(dc, o, topEdge_ - gap_ - h);
  }
  if (am) {
    const POINT o{leftMargin_, bottomMargin_ + 2 * gap_ + h};
    am->DrawAxisLine(dc, o, h);
    am->DrawTickMarks(dc, o, yFirstTick_, o.y + h);
    am->DrawLabels(dc, o, yFirstTick_, o.y + h);
    am->DrawTitle(dc, o, topEdge_);
  }
}

// Draws the background graphs from the last to the first, so the lower index lies on top, and the
// active pair's graph over them all. If the active graph is not built, the tile stays empty.
void CBodePict::DrawTile(ChartDC* dc, bool phase) {
  CGraph* active = active_;
  const bool activeBuilt = !active || active->GetState() >= kStateBuilt;
  const int parity = phase ? 1 : 0;
  for (int i = GetGraphCount() - 1; i >= 0; --i) {
    if (i % 2 != parity) continue;
    CGraph* g = graphs_[static_cast<size_t>(i)];
    if (!activeBuilt || IsActive(g) || g->GetState() >= kStateDrawn) continue;
    const POINT o = GetAxisOrigin(g), off = GetGraphOffset(i);
    g->Draw(dc, GetPlotRect(g), o.x + off.x, o.y + off.y, true, false);
  }
  CGraph* top = FirstActive(phase);
  if (top && activeBuilt && active && top->GetState() <= 3 && top->IsVisible()) {
    const POINT o = GetAxisOrigin(top), off = GetGraphOffset(top);
    top->Draw(dc, GetPlotRect(top), o.x + off.x, o.y + off.y, true, highlight_);
  }
}

void CBodePict::DrawGraphs(ChartDC* dc) {
  if (!IsValid() || graphs_.empty() || state_ >= kStateDrawn) return;
  // Called for its effect: DrawTile reads active_ directly, so a graph the pane wants active must
  // have been taken over by now.
  GetActiveGraph();
  DrawTile(dc, true);
  DrawTile(dc, false);
}

// A track's amplitude and phase change their look together, so the partner with the same record
// and key is drawn too. The base version is called for it, as calling this one would recurse
// between the two.
void CBodePict::DrawGraph(ChartDC* dc, CGraph* graph, bool active) {
  if (!dc || !graph || !graph->IsVisible()) return;
  CPict::DrawGraph(dc, graph, active);
  for (CGraph* g : graphs_)
    if (g != graph && g->GetTrackRecord() == graph->GetTrackRecord() && g->GetTrackKey() == graph->GetTrackKey())
      CPict::DrawGraph(dc, g, active);
}

void CBodePict::DrawGrid(ChartDC* dc) {
  TV_PictAttr* attr = pane_ ? pane_->GetPictAttr() : nullptr;
  if (!attr || !attr->grid) return;
  CAxisBuild* x = GetXAxis();
  for (int tile : {1, 0}) {
    CAxisBuild* y = tile == 1 ? GetPhaseAxis() : GetYAxis();
    const POINT c{leftMargin_, GetTileRect(tile).bottom};
    if (x) x->DrawGrid(dc, c, xFirstTick_, plotHeight_, plotWidth_);
    if (y) y->DrawGrid(dc, c, tile == 1 ? phaseFirstTick_ : yFirstTick_, plotWidth_, plotHeight_);
  }
  // The frame round the active graph's tile lies one unit outside the tile and needs the fifth
  // point to close. It is reached only when the grid is shown. Without line attributes it is red
  // (0x0000FF as a COLORREF).
  if (!active_ || !dc) return;
  TV_LineAttr* lines = pane_->GetLineAttr(active_);
  const RECT r = GetPlotRect(active_);
  CKeepDC keep(dc);
  dc->SelectPen(qx::chart::LOGPEN{qx::chart::PS_SOLID, {1, 0}, lines ? lines->activeChart : 0x0000FF});
  const POINT frame[5] = {{r.left - 1, r.bottom - 1},
                          {r.right + 1, r.bottom - 1},
                          {r.right + 1, r.top + 1},
                          {r.left - 1, r.top + 1},
                          {r.left - 1, r.bottom - 1}};
  dc->Polyline(frame, 5);
}

// True for both graphs of the active pair, not only for the one active_ points to; hence the
// amplitude and the phase are highlighted together.
bool CBodePict::IsActive(const CGraph* graph) const {
  if (!graph || !active_) return false;
  if (graph == active_) return true;
  // Called per graph in every paint and cursor step: a comparison, no search of the graph list
  // (the callers hand this picture's own graphs).
  return graph->GetTrackRecord() == active_->GetTrackRecord() && graph->GetTrackKey() == active_->GetTrackKey();
}

// The phase graphs have their own first tick offset. The shift into the tile is not included;
// GetGraphOffset adds it.
POINT CBodePict::GetAxisOrigin(const CGraph* graph) const {
  if (IsPhaseGraph(graph)) return {leftMargin_ + xFirstTick_, bottomMargin_ + phaseFirstTick_};
  return CSimplePict::GetAxisOrigin(graph);
}

// Null asks for the area of both tiles with the gaps: with margin 50, gap 20 and height 300 it
// reaches from 50 to 690. A graph that is not in this picture gets an empty rectangle.
RECT CBodePict::GetPlotRect(const CGraph* graph) const {
  const int right = GetAxisOrigin(nullptr).x + (GetXAxis() ? posOf(GetXAxis(), GetXAxis()->GetViewMax()) : 0);
  if (!graph) return RECT{leftMargin_, bottomMargin_ + 2 * (plotHeight_ + gap_), right, bottomMargin_};
  if (IndexOfGraph(graph) < 0) return RECT{0, 0, 0, 0};
  return GetTileRect(IsPhaseGraph(graph) ? 1 : 0);
}

// Lifts a graph from the axis origin into its tile: with gap 20 and height 300, odd graphs go up
// by 20 and even ones by 340. An unknown graph (-1) is not moved.
POINT CBodePict::GetGraphOffset(int index) const {
  if (index < 0) return {0, 0};
  return index % 2 == 1 ? POINT{0, gap_} : POINT{0, plotHeight_ + 2 * gap_};
}

POINT CBodePict::GetGraphOffset(const CGraph* graph) const {
  return graph ? GetGraphOffset(IndexOfGraph(graph)) : POINT{0, 0};
}

// The base class has just given every graph the Y axis; the phase graphs must get theirs before
// the next build computes points.
void CBodePict::ResetGraphs() {
  CSimplePict::ResetGraphs();
  for (CGraph* g : graphs_)
    if (IsPhaseGraph(g)) g->SetAxeY(GetPhaseAxis());
}

// The height of the cursor first selects the tile, then only that tile's graphs are compared. With
// margin 50, gap 20, height 300 and no tick offset, heights 71 to 389 select the phase graphs.
// Outside both bands there is no answer.
CGraph* CBodePict::FindNearestGraph(int column, int y) const {
  if (!IsValid() || graphs_.empty()) return nullptr;
  const int d = bottomMargin_ + phaseFirstTick_ + gap_;
  const int a = GetAxisOrigin(nullptr).y + plotHeight_ + 2 * gap_;
  int base = 0, parity = 0;
  if (d < y && y < d + gap_ + plotHeight_) {
    base = d, parity = 1;
  } else if (a < y && y < a + gap_ + plotHeight_) {
    base = a, parity = 0;
  } else {
    return nullptr;
  }
  CGraph* best = nullptr;
  int64_t bestDistance = 0;
  for (int i = 0; i < GetGraphCount(); ++i) {
    if (i % 2 != parity) continue;
    CGraph* g = graphs_[static_cast<size_t>(i)];
    int gy = 0;
    if (!g->GetValueAtColumn(column, &gy)) continue;
    const int64_t dist = std::llabs(static_cast<int64_t>(y) - (static_cast<int64_t>(gy) + base));
    if (!best || dist <= bestDistance) best = g, bestDistance = dist;  // the later pair on a tie
  }
  return best;
}

bool CBodePict::HitPlot(POINT p) const { return contains(GetTileRect(0), p) || contains(GetTileRect(1), p); }

// Includes the gaps between and around the tiles, which HitPlot leaves out.
bool CBodePict::HitPlotForward(POINT p) const { return contains(GetPlotRect(nullptr), p); }

// Returns 1 for the phase axis and 0 for the amplitude axis. The two bands overlap and the lower
// one is asked first: with margin 50, gap 20, height 300 and dy 5 they are 45 to 395 and 365 to
// 715, so 365 to 395 counts as phase.
int CBodePict::HitYBand(POINT p, int dx, int dy) const {
  if (graphs_.empty() || p.x < 0 || p.x > GetPlotCorner().x + dx) return -1;
  const int lo = bottomMargin_ - dy, hi = bottomMargin_ + dy + plotHeight_ + 2 * gap_;
  if (lo <= p.y && p.y <= hi) return 1;
  const int up = plotHeight_ + gap_;
  if (lo + up <= p.y && p.y <= hi + up) return 0;
  return -1;
}

QString CBodePict::GetLabelValueText(const CLabel* label) const {
  if (!label) return {};
  CAxisBuild* y = GetYAxis();
  const double v = y ? y->ToAxisUnit(label->GetValue()) : label->GetValue();
  return qx::chart::ReadoutText(v, 1, 3);
}

QString CBodePict::GetLabelFrequencyText(const CGraph*, const CLabel* label) const {
  if (!label) return {};
  return qx::chart::ReadoutText(label->GetFrequency(), 1, pane_ && pane_->IsRpm() ? 0 : 1);
}

// Both tiles share one left margin, so it has to hold the wider of the two axes' texts.
int CBodePict::GetYBandWidth(ChartDC* dc) const {
  int w = CSimplePict::GetYBandWidth(dc);
  if (CAxisBuild* ph = GetPhaseAxis())
    w = std::max({w, static_cast<int>(ph->GetTitleWidth(dc)), ph->GetLabelExtent(dc, 1)});
  return w;
}

// Without a phase axis this is null for a phase graph, and GetLabelAnchor then places no label.
CAxisBuild* CBodePict::ValueAxisOf(const CGraph* graph) const {
  return IsPhaseGraph(graph) ? GetPhaseAxis() : GetYAxis();
}

// Chooses by the graph's class and may return active_ itself when that is already of the wanted
// kind.
CGraph* CBodePict::PartnerOf(bool phase) const {
  if (!active_) return nullptr;
  for (CGraph* g : graphs_)
    if (IsPhaseGraph(g) == phase && g->GetTrackKey() == active_->GetTrackKey() &&
        g->GetTrackRecord() == active_->GetTrackRecord())
      return g;
  return nullptr;
}

// Chooses by the index, as the tiles do, where PartnerOf goes by class.
CGraph* CBodePict::FirstActive(bool phase) const {
  for (int i = 0; i < GetGraphCount(); ++i) {
    CGraph* g = graphs_[static_cast<size_t>(i)];
    if ((i % 2 == 1) == phase && IsActive(g)) return g;
  }
  return nullptr;
}

}  // namespace tvo

// ---- CNyquistPict ----

namespace tvo {

namespace {

// The axis value of v (the axis' transform).
double axisValue(const CAxisBuild* a, double v) { return a ? a->ToAxisUnit(v) : v; }

// The view of a Nyquist axis within [-M, M] (the scale's view range; the axis' range without one).
void viewOf(const CAxisBuild* a, double* lo, double* hi) {
  // The cast gives null for a scale without a view range of its own; the limits then come from the
  // axis. Both are converted to the axis' unit.
  const auto* s = dynamic_cast<const qx::chart::IScale*>(a->GetScale());
  *lo = axisValue(a, s ? s->GetViewRangeMin() : a->GetViewMin());
  *hi = axisValue(a, s ? s->GetViewRangeMax() : a->GetViewMax());
}

// Where the axis shows 0 from the plot's centre, for the radius: the view's middle in its units.
int zeroOffset(const CAxisBuild* a, int radius) {
  // A view of 0 to 10 on an axis up to 10 with radius 200 gives 5 / 10 * 200 = 100, and a
  // symmetrical view gives 0.
  double lo = 0, hi = 0;
  viewOf(a, &lo, &hi);
  const double m = axisValue(a, a->GetMax());
  // Written as a negation so that a NaN maximum ends here as well.
  if (!(m > 0)) return 0;
  // The clamp keeps the value in the range of int; converting a larger double would be undefined.
  return static_cast<int>(std::trunc(std::clamp((lo + hi) / 2 / m * radius, -1e6, 1e6)));
}

}  // namespace

SIZE CNyquistPict::MeasureK(ChartDC* dc) const {
  const qx::chart::CAxe* a = GetXAxis() ? static_cast<qx::chart::CAxe*>(GetXAxis()) : GetYAxis();
  if (!a || !dc) return {0, 0};
  const qx::chart::CAxe::Measure m(*a, dc);
  return {m.Width(QStringLiteral("K")), m.Height(QStringLiteral("K"))};
}

// Takes the ratio of height to width only while the picture is not built, so it always matches the
// radii computed from it. A device of 800 by 400 gives 0.5, and BuildStep makes the horizontal
// radius half the vertical one.
void CNyquistPict::Build(ChartDC* dc, const RECT& deviceRect) {
  const int w = std::abs(deviceRect.right - deviceRect.left);
  const int h = std::abs(deviceRect.bottom - deviceRect.top);
  if (state_ < kStateBuilt) aspect_ = w == 0 ? 1.0 : static_cast<double>(h) / w;
  CPictAPF::Build(dc, deviceRect);
}

// Only a first estimate of the radius, for building the Y scale: a text height of 20 gives
// (kViewSize - 90) / 2. BuildStep replaces it once the view of the X axis is known.
bool CNyquistPict::LayoutY(ChartDC* dc) {
  const SIZE k = MeasureK(dc);
  topMargin_ = trunc(1.5 * k.cy);
  vertRadius_ = trunc((kViewSize - 3.0 * k.cy - 1.5 * k.cy) / 2);
  yLength_ = vertRadius_;
  return vertRadius_ > 0;
}

bool CNyquistPict::AdjustY(ChartDC* dc) {
  CAxisBuild* y = GetYAxis();
  if (!y) return false;
  const SIZE k = MeasureK(dc);
  yOffset_ = zeroOffset(y, vertRadius_);
  if (vertRadius_ < y->GetGridTickCount() - 1) return false;
  plotHeight_ = trunc(kViewSize - k.cy / 2.0 - topMargin_ - k.cy);
  return plotHeight_ > 0;
}

// Finds the final radii from the zoom of the X axis, so it must follow AdjustY, which sets
// plotHeight_.
bool CNyquistPict::BuildStep(ChartDC* dc) {
  CAxisBuild* x = GetXAxis();
  CAxisBuild* y = GetYAxis();
  if (!x || !y) return false;
  const SIZE k = MeasureK(dc);
  const int labels = x->AreLabelsCentred() ? trunc(MeasureK(dc).cy / 2.0 + 2 * k.cx) : 0;
  leftMargin_ = std::max(labels, static_cast<int>(std::max<int>(y->GetTitleWidth(dc), y->GetLabelExtent(dc, 1))) +
                                     2 * static_cast<int>(k.cx));
  double lo = 0, hi = 0;
  viewOf(x, &lo, &hi);
  double width = hi - lo;
  if (width == 0) width = 1e-24;
  // An empty view makes the plane as large as the drawing can hold.
  const double diameter = std::clamp(2 * axisValue(x, x->GetMax()) / width * plotHeight_, -1e6, 1e6);
  // A view from -10 to 10 of an axis up to 10 makes the circle as high as the plot; a view from 0
  // to 10 makes it twice as high, so part of the plane lies outside.
  vertRadius_ = trunc(diameter / 2);
  horzRadius_ = trunc(aspect_ * vertRadius_);
  return horzRadius_ > 0;
}

bool CNyquistPict::AdjustX(ChartDC* dc) {
  CAxisBuild* x = GetXAxis();
  CAxisBuild* y = GetYAxis();
  if (!x || !y || !x->BuildTicks(dc, horzRadius_)) return false;
  // The Y axis was built over the first estimate of the vertical radius; it maps the amplitudes
  // over the radius the plane got, or a phase of 90 degrees would not reach the amplitude's ring.
  if (yLength_ != vertRadius_ && y->GetState() > qx::chart::kStateRangeBuilt) {
    yLength_ = vertRadius_;
    // Lowered just far enough for the tick stage to run again over the new length while the range
    // stays as it is.
    y->SetState(qx::chart::kStateRangeBuilt);
    if (!FinishYTicks(dc)) return false;
  }
  xOffset_ = zeroOffset(x, horzRadius_);
  plotWidth_ = kViewSize - 2 * static_cast<int>(MeasureK(dc).cx) - leftMargin_;
  // The value from AdjustY belonged to the first radius and has to be computed again for the final
  // one.
  yOffset_ = zeroOffset(y, vertRadius_);
  return plotWidth_ > 0;
}

bool CNyquistPict::BuildGraphs() {
  const POINT c = GetCentre();
  for (CGraph* g : graphs_) {
    if (g->GetState() >= kStateBuilt || !AcceptGraph(g)) continue;
    g->ComputePoints(c.x, c.y);
    if (g->GetState() < kStateBuilt) {
      state_ = kStateReset;
      return false;
    }
    // Reached only for graphs whose points were computed in this build. The labels stay with their
    // graphs, and only the pairs in the picture's list are added anew.
    if (options_.staticMode && options_.showLabels)
      if (auto* track = dynamic_cast<CGraphTrackRecord*>(g)) {
        // A rebuild takes the graph's point label again instead of adding another one.
        CLabel* label = nullptr;
        if (const std::vector<CLabel*>* own = g->GetHandLabels())
          for (CLabel* l : *own)
            if (dynamic_cast<CLabelNyquist*>(l) && l->GetKind() == kLabelStart) label = l;
        if (!label) label = track->AddStartLabel();
        if (label) AddLabel(label, g);
      }
  }
  // Called for its effect, the take-over of a graph the pane wants active.
  GetActiveGraph();
  return true;
}

void CNyquistPict::ResetGraphs() {
  // The point labels are collected again at the next build.
  labels_.erase(std::remove_if(labels_.begin(), labels_.end(),
                               [](const TV_LabelPair& l) { return l.first && l.first->GetKind() == kLabelStart; }),
                labels_.end());
  CPictAPF::ResetGraphs();
}

// The middle of the plot moved against the view's offset, so the middle of the view falls on the
// middle of the plot: width 600, margin 100 and offset 150 put the centre at 250.
POINT CNyquistPict::GetCentre() const {
  return {plotWidth_ / 2 + leftMargin_ - xOffset_, topMargin_ + plotHeight_ / 2 - yOffset_};
}

// The box round the whole circle. With a zoomed view it is larger than the plot and may reach
// outside the picture.
RECT CNyquistPict::GetPlotRect(const CGraph*) const {
  const POINT c = GetCentre();
  return RECT{c.x - horzRadius_, c.y + vertRadius_, c.x + horzRadius_, c.y - vertRadius_};
}

// phi is in degrees and turns counter-clockwise, as y grows upwards. The radius is mapped by each
// axis separately because the circle is an ellipse in logical units. With rx 100, centre (250,
// 300) and no graph offset, phi 0 gives (350, 300).
bool CNyquistPict::PolarToLogical(const CGraph* graph, double r, double phi, POINT* p) const {
  CAxisBuild* x = GetXAxis();
  CAxisBuild* y = GetYAxis();
  int rx = 0, ry = 0;
  if (!x || !y || !x->ValueToPos(r, &rx) || !y->ValueToPos(r, &ry)) return false;
  const double a = phi * 0.017453292519944444;
  const POINT c = GetCentre(), off = GetGraphOffset(graph);
  if (p)
    *p = {trunc(std::cos(a) * rx + off.x + c.x), trunc(std::sin(a) * ry + off.y + c.y)};
  return true;
}

void CNyquistPict::DrawFrames(ChartDC* dc) {
  TV_PictAttr* attr = pane_ ? pane_->GetPictAttr() : nullptr;
  if (!dc || !attr) return;
  RECT r = GetPlotRect();
  {
    CKeepDC keep(dc);
    dc->SelectObject(attr->panePen);
    dc->SelectObject(attr->paneBrush);
    dc->Ellipse(r.left, r.top, r.right, r.bottom);
  }
  CAxisBuild* x = GetXAxis();
  if (!x) return;
  const int half = x->GetTitleWidth(dc) / 2;
  const int text = static_cast<int>(MeasureK(dc).cy);
  const int dy = trunc(half / (aspect_ > 0 ? aspect_ : 1.0));
  r.left -= half;
  r.right += half;
  r.top -= dy;
  r.bottom += dy;
  const int cy = GetCentre().y;
  // The arrow right of the circle points downwards. With the centre at 300 and a text height of 30
  // it runs from 270 to 225, and its head starts at 235.
  const int top = cy - text, bottom = top - trunc(1.5 * text), back = bottom + text / 3;
  CKeepDC keep(dc);
  dc->SelectObject(attr->panePen);
  dc->MoveTo(r.right, top);
  dc->LineTo(r.right, bottom);
  dc->MoveTo(r.right - 2, back);
  dc->LineTo(r.right, bottom);
  dc->LineTo(r.right + 2, back);
}

void CNyquistPict::DrawXAxis(ChartDC* dc) {
  if (CAxisBuild* a = GetXAxis()) {
    const POINT c = GetCentre();
    a->Draw(dc, c, horzRadius_, 0, c.x + horzRadius_);
  }
}

// Draws the cross at the centre and the angle spokes with the attributes of the X axis, so the
// whole plane has one look.
void CNyquistPict::DrawYAxis(ChartDC* dc) {
  CAxisBuild* x = GetXAxis();
  ITV_AxisAttr* attr = x ? x->GetAttr() : nullptr;
  if (!dc || !attr) return;
  const POINT c = GetCentre();
  const int hr = horzRadius_, vr = vertRadius_;
  const int dx = trunc(hr * 0.7071067811865476), dyy = trunc(vr * 0.7071067811865476);
  CKeepDC keep(dc);
  if (qx::chart::CGrPen* pen = attr->GetAxePen()) dc->SelectObject(*pen);
  if (qx::chart::CGrFont* font = attr->GetFont()) dc->SelectObject(*font);
  dc->SetTextColor(attr->GetTextColor());
  dc->SetBkMode(qx::chart::TRANSPARENT);
  dc->MoveTo(c.x - 2, c.y - 2);
  dc->LineTo(c.x + 3, c.y + 3);
  dc->MoveTo(c.x - 2, c.y + 2);
  dc->LineTo(c.x + 3, c.y - 3);
  struct Spoke {
    int x0, y0, x1, y1;
    const char* first;
    const char* second;
  };
  // The first text stands at the start of a spoke, the second at its end. The one at 0 degrees is
  // left out, because the X axis runs there.
  const Spoke spokes[] = {{c.x, c.y + vr, c.x, c.y - vr, "90", "270"},
                          {c.x + hr, c.y, c.x - hr, c.y, nullptr, "180"},
                          {c.x - dx, c.y + dyy, c.x + dx, c.y - dyy, "135", "315"},
                          {c.x - dx, c.y - dyy, c.x + dx, c.y + dyy, "225", "45"}};
  for (const Spoke& s : spokes) {
    dc->MoveTo(s.x0, s.y0);
    dc->LineTo(s.x1, s.y1);
    if (s.first) dc->TextOut(s.x0, s.y0, QString::fromLatin1(s.first));
    if (s.second) dc->TextOut(s.x1, s.y1, QString::fromLatin1(s.second));
  }
}

void CNyquistPict::DrawCircle(ChartDC* dc, double level, const CGrPen& pen) {
  int rx = 0, ry = 0;
  CAxisBuild* x = GetXAxis();
  CAxisBuild* y = GetYAxis();
  if (!x || !y) return;
  x->ValueToPos(level, &rx);
  y->ValueToPos(level, &ry);
  const POINT c = GetCentre();
  CKeepDC keep(dc);
  dc->SelectObject(pen);
  // The empty brush keeps the inside of the circle; a filled one would cover the rings and axes
  // already drawn.
  dc->SelectBrush(qx::chart::LOGBRUSH{qx::chart::BS_NULL, 0, 0});
  dc->Ellipse(c.x - rx, c.y + ry, c.x + rx, c.y - ry);
}

void CNyquistPict::DrawGrid(ChartDC* dc) {
  if (!dc) return;
  TV_PictAttr* attr = pane_ ? pane_->GetPictAttr() : nullptr;
  // The rings' radius is a horizontal distance: the ticks of the horizontal axis (both axes carry
  // the same amplitudes), the vertical radius scaled from it.
  if (attr && attr->grid)
    if (auto* rings = dynamic_cast<CNyqAxisX*>(GetXAxis()))
      rings->DrawGridCircles(dc, GetCentre(), 0, horzRadius_, vertRadius_);
  // The check levels do not depend on the grid setting. A level of 0 or less draws no circle.
  if (!options_.staticMode || !options_.showCheckLevels) return;
  if (options_.warningLevel > 0) DrawCircle(dc, options_.warningLevel, options_.warningPen);
  if (options_.alarmLevel > 0) DrawCircle(dc, options_.alarmLevel, options_.alarmPen);
}

void CNyquistPict::DrawGraphs(ChartDC* dc) {
  if (state_ <= 1) return;
  CGraph* active = GetActiveGraph();
  // As in the simple picture, nothing is drawn until the active graph is built.
  if (active && active->GetState() < kStateBuilt) return;
  const POINT c = GetCentre();
  const RECT clip = GetPlotRect();
  for (CGraph* g : graphs_)
    if (g != active && g->GetState() < kStateDrawn) g->Draw(dc, clip, c.x, c.y, true, false);
  if (active && (active->GetState() == kStateBuilt || active->GetState() == 3))
    active->Draw(dc, clip, c.x, c.y, true, highlight_);
}

void CNyquistPict::DrawLabel(ChartDC* dc, const TV_LabelPair& pair, bool active) {
  auto* label = dynamic_cast<CLabelNyquist*>(pair.first);
  // Every label but the start label goes the usual way through the anchor and the value and
  // frequency texts.
  if (!label || label->GetKind() != kLabelStart) {
    CPictAPF::DrawLabel(dc, pair, active);
    return;
  }
  if (!dc || !options_.showLabels) return;
  const QString text = PointLabelText(pair);
  POINT at{};
  // The label keeps the amplitude as its value and the phase as its argument.
  if (!PolarToLogical(pair.second, label->GetValue(), label->GetFrequency(), &at)) return;
  label->DrawText(dc, &at, text, true, active);
}

QString CNyquistPict::PointLabelText(const TV_LabelPair& pair) const {
  const auto* label = dynamic_cast<const CLabelNyquist*>(pair.first);
  if (!label) return {};
  if (options_.labelDates) {
    const ITV_TrackRecord* track = pair.second ? pair.second->GetTrackRecord() : nullptr;
    return track ? StartDateText(track->GetStartTime()) : QString();
  }
  // The label's own argument is the phase; the rotation frequency is the measure's.
  const double factor = pane_ && pane_->IsRpm() ? 60.0 : 1.0;
  // A rotation frequency of 25 Hz reads "25.00", or "1500.00" when revolutions per minute are
  // shown.
  return QString::asprintf("%.2f", factor * label->GetMeasureFrequency());
}

// Works on a drawn picture only. x counts from the centre and is moved to picture coordinates, y
// already is one. All points of every graph are compared by their squared distance, which needs no
// root; on a tie the earlier graph stays.
CGraph* CNyquistPict::FindNearestGraph(int x, int y) const {
  if (state_ != kStateDrawn || graphs_.empty()) return nullptr;
  x += GetCentre().x;
  CGraph* best = nullptr;
  double bestDistance = 0;
  for (CGraph* g : graphs_) {
    for (const qx::chart::PointRec& p : g->Points()) {
      const double dx = static_cast<double>(p.x) - x, dy = static_cast<double>(p.ymin) - y;
      const double d = dx * dx + dy * dy;
      if (!best || d < bestDistance) best = g, bestDistance = d;
    }
  }
  return best;
}

bool CNyquistPict::HitPlot(POINT p) const { return contains(GetPlotRect(), p); }

// The X axis runs from the centre to the right rim only, so the band covers that half and dy on
// both sides of it.
bool CNyquistPict::HitXBand(POINT p, int dx, int dy) const {
  if (graphs_.empty()) return false;
  const POINT c = GetCentre();
  return c.y - dy <= p.y && p.y <= c.y + dy && c.x - dx <= p.x && p.x <= c.x + horzRadius_ + dx;
}

// Ignores both tolerances and takes everything from the left border on, including the band of the
// X axis. A caller that tells the two axes apart has to ask HitXBand first.
int CNyquistPict::HitYBand(POINT p, int, int) const { return !graphs_.empty() && p.x >= 0 ? 1 : -1; }

QString CNyquistPict::GetLabelValueText(const CLabel* label) const {
  if (!label) return {};
  return qx::chart::ReadoutText(axisValue(GetYAxis(), label->GetValue()), 1, 3);
}

QString CNyquistPict::GetLabelFrequencyText(const CGraph*, const CLabel* label) const {
  // The label's own argument is the phase here, so the frequency must come from the measure; a
  // label of another class has none and gets an empty text.
  const auto* nyq = dynamic_cast<const CLabelNyquist*>(label);
  if (!nyq) return {};
  const bool rpm = pane_ && pane_->IsRpm();
  return qx::chart::ReadoutText(nyq->GetMeasureFrequency() * (rpm ? 60.0 : 1.0), 1, rpm ? 0 : 1);
}

}  // namespace tvo
