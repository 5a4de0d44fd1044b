// The picture: its page mapping, states, axes and graphs, the tick room of the axis font, the
// shared arguments of a format-3 family and the active unit's range in view.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "tpict.h"

namespace curveview {

Tpict::Tpict() = default;
Tpict::~Tpict() = default;

void Tpict::SetMapping(qx::chart::ChartDC& dc, const RECT& rect) { qx::chart::SetChartMapMode(dc, rect); }

// Gives the picture and its parts one common state, whichever value is passed.
void Tpict::Invalidate(int8_t value) {
  state = value;
  if (argAxis_) argAxis_->state = value;
  for (auto& a : axes_) a->state = value;
  for (auto& g : graphs_) g->state = value;
}

// The least advanced part decides: a newly added axis or graph with a lower state pulls the whole
// picture back to it.
int8_t Tpict::State() const {
  int8_t s = state;
  if (argAxis_) s = std::min(s, argAxis_->state);
  for (const auto& a : axes_) s = std::min(s, a->state);
  for (const auto& g : graphs_) s = std::min(s, g->state);
  return s;
}

// The handler's return value replaces hr, so callers pass on whatever it decides.
HRESULT Tpict::ReportError(UINT operation, HRESULT hr, UINT message) const {
  return OnError ? OnError(0, operation, message, hr) : hr;
}

// Destroys an earlier argument axis, so pointers to that one become invalid. The picture owns the
// new axis.
TgrAxe* Tpict::CreateArgumentAxis(uint32_t unitId) {
  argAxis_ = std::make_unique<TgrAxe>(this, 0);
  argAxis_->unitId = unitId;
  return argAxis_.get();
}

TgrAxe* Tpict::AddValueAxis(uint32_t unitId) {
  if (axes_.size() >= kMaxValueAxes) return nullptr;
  auto axis = std::make_unique<TgrAxe>(this, 1);
  axis->unitId = unitId;
  // The index is the position in the list, and its parity decides the side on which the cursor
  // marks the axis.
  axis->index = static_cast<int>(axes_.size());
  axes_.push_back(std::move(axis));
  return axes_.back().get();
}

// The graph joins the list after Init() has succeeded; on failure it is destroyed and null is
// returned. hr may be null, otherwise it receives the reason.
TgrGraph* Tpict::BindGraph(ITrend* trend, TgrAxe* axis, HRESULT* hr) {
  HRESULT result = TRENDSETS_E_CANNOTADD;
  TgrGraph* made = nullptr;
  if (graphs_.size() < kMaxGraphs) {
    auto g = std::make_unique<TgrGraph>();
    result = g->Init(trend, axis, this);
    if (SUCCEEDED(result)) {
      graphs_.push_back(std::move(g));
      made = graphs_.back().get();
    }
  }
  if (hr) *hr = result;
  return made;
}

TgrAxe* Tpict::AxisByUnit(uint32_t unitId) const {
  for (const auto& a : axes_)
    if (a->unitId == unitId) return a.get();
  return nullptr;
}

TgrGraph* Tpict::GraphByTag(ULONG tagId) const {
  for (const auto& g : graphs_) {
    const tTagHeader* h = g->Trend() ? g->Trend()->getTagHeaderPtr() : nullptr;
    if (!h) continue;
    ULONG id = 0;
    // Copied as bytes, so the header need not be aligned for a ULONG.
    std::memcpy(&id, reinterpret_cast<const uint8_t*>(h) + offsetof(tTagHeader, fTagID), sizeof id);
    if (id == tagId) return g.get();
  }
  return nullptr;
}

int Tpict::IndexOf(const TgrGraph* graph) const {
  for (size_t i = 0; i < graphs_.size(); ++i)
    if (graphs_[i].get() == graph) return static_cast<int>(i);
  return -1;
}

bool Tpict::ValueTicksComputed() const {
  return std::any_of(axes_.begin(), axes_.end(), [](const auto& a) { return a->state > kStateRange; });
}

// Height kept free below the value zone, in page units. Leaves the axis font selected on the
// canvas.
int Tpict::BottomReserve(TCanvas& canvas) {
  canvas.Font = current->axis.font;
  const int hK = canvas.TextHeight(QStringLiteral("K"));
  const int line = TruncToPos(2.5 * std::max(canvas.TextHeight(QStringLiteral("6")), hK));
  int bottom = qx::chart::OffsetPointLogical(canvas.dc(), POINT{0, line}, SIZE{0, -2}).y;
  // Guarantees at least one unit of gap. With text heights of 20, line is 50, so the result is at
  // least 51 + 40 + 15 = 106.
  if (bottom <= line) bottom = line + 1;
  return bottom + 2 * hK + 3 * hK / 4;
}

// Returns how many ticks fit, from 3 to 17, or 1 when there is no room. Kind 0 measures the width
// for the argument axis, other kinds the height for value axes.
int Tpict::MaxTicks(TCanvas& canvas, int kind) {
  int available = 0, step = 0;
  if (kind != 0) {
    available = kPageHeight - BottomReserve(canvas);
    canvas.Font = current->axis.font;
    step = TruncToPos(1.3 * canvas.TextHeight(QStringLiteral("6")));
    if (step > available) return 1;
  } else {
    if (!argAxis_) return 1;
    const int text = argAxis_->TickTextWidth(canvas);
    // Set after TickTextWidth(), which works on the same canvas, so that the digit is measured in
    // the axis font.
    canvas.Font = current->axis.font;
    step = 2 * canvas.TextWidth(QStringLiteral("6")) + text;
    available = zoneWidthAvailable;
    if (available <= 0) return 1;
  }
  step = std::max(step, 1);
  // Ticks are one more than the gaps: 1000 units at a step of 120 give 8 gaps and 9 ticks.
  const int n = std::max(available / step + 1, 3);
  return std::min(n, 17);
}

// Needs the displayed range of the argument axis, so that must be computed first; positions go
// stale when it changes.
HRESULT Tpict::ComputeSharedArguments() {
  if (dataFormat != 3) return ReportError(1036, TRENDSETS_E_NOTFORMAT3, 1076);
  qx::ComPtr<IArg3_Array> args;
  if (!family || family->getArg3Tag(IID_IArg3_Array, args.put_void()) != S_OK || !args)
    return ReportError(1036, TRENDSETS_E_NOTARGS, 1078);
  const ULONG n = args->GetCount();
  const auto* a = reinterpret_cast<const uint8_t*>(args->first());
  if (n && !a) return ReportError(1036, TRENDSETS_E_NOTARGS, 1078);
  try {
    sharedArgs.resize(n);
  } catch (const std::bad_alloc&) {
    // Table and count are emptied together, so that the count never exceeds the entries.
    sharedArgs.clear();
    sharedArgCount = 0;
    return ReportError(1035, E_OUTOFMEMORY, 1024);
  }
  sharedArgCount = static_cast<int>(n);
  if (!argAxis_) return E_UNEXPECTED;
  const double lo = argAxis_->displayedMin, hi = argAxis_->displayedMax;
  for (ULONG i = 0; i < n; ++i) {
    uint32_t raw = 0;
    std::memcpy(&raw, a + static_cast<size_t>(i) * sizeof(tArg3), sizeof raw);
    TSharedArgument& s = sharedArgs[i];
    s.argument = RawArgument(raw);
    // Preset in case ValueToPos() gives no position; its result is not tested, and inside tells
    // whether the argument lies in the displayed range, ends included.
    s.x = 0;
    argAxis_->ValueToPos(s.argument, &s.x);
    s.inside = lo <= s.argument && s.argument <= hi;
  }
  return S_OK;
}

// Joins the ranges of the graphs that share the active graph's axis: 2 to 5 and 4 to 9 give 2 to
// 9. When it returns false, min and max are left untouched.
bool Tpict::ActiveUnitViewRange(double* min, double* max) const {
  if (!family || graphs_.empty() || !activeGraph_) return false;
  bool any = false;
  for (const auto& g : graphs_) {
    if (g->Axis() != activeGraph_->Axis()) continue;
    double lo = 0.0, hi = 0.0;
    if (!g->ViewRange(&lo, &hi)) continue;
    if (!any) *min = lo, *max = hi, any = true;
    else *min = std::min(*min, lo), *max = std::max(*max, hi);
  }
  return any;
}

}  // namespace curveview
