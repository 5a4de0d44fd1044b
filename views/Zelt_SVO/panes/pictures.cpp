// The waveform picture and the spectrum waterfall of the signal panes.
#include <cmath>

#include "module.h"
#include "panes.h"
#include "qxchart/utils.h"
#include "signalarray.h"

namespace svo {

using namespace qx::chart;

namespace {

// The cast is unchecked, so a graph of these pictures has to carry a CSV_DOSignal or nothing; a
// null graph gives null.
CSV_DOSignal* signalOf(const CGraph* g) { return g ? static_cast<CSV_DOSignal*>(g->GetDataObject()) : nullptr; }

// What the comparator reads of a graph's signal.
class SortedGraph final : public ISV_SortableSignal {
 public:
  // Date and run speed are copied once here, so the comparator does not go back to the signal. A
  // graph without a signal sorts with date 0 and no run speed.
  SortedGraph(CGraph* g, int32_t ident) : graph(g) {
    if (const CSV_DOSignal* s = signalOf(g)) {
      date_ = s->dateTime();
      if (const SignalRunSpeed* r = s->FindRunSpeed(ident)) {
        speed_.ident = ident;
        speed_.rpm = r->rpm;
        has_ = true;
      }
    }
  }
  DATE GetDateTime() const override { return date_; }
  const SV_RunSpeed* FindRunSpeed(int32_t ident) const override {
    return has_ && ident == speed_.ident ? &speed_ : nullptr;
  }
  CGraph* graph;

 private:
  DATE date_ = 0.0;
  SV_RunSpeed speed_;
  bool has_ = false;
};

// The graphs in the comparator's order (stable: equal signals keep their order).
void sortGraphs(std::vector<CGraph*>& graphs, const SV_SortKey& key, bool reverse) {
  std::vector<SortedGraph> rows;
  rows.reserve(graphs.size());
  for (CGraph* g : graphs) rows.emplace_back(g, key.runSpeedId);
  // These pointers are taken after the last emplace_back; growing rows later would leave them
  // dangling.
  std::vector<SortedGraph*> order;
  for (SortedGraph& r : rows) order.push_back(&r);
  SortSignals(order, key);
  // Each row holds its graph pointer, so graphs can be overwritten in place. With three graphs and
  // reverse set, order[0] lands at index 2 and order[2] at index 0.
  for (size_t i = 0; i < order.size(); ++i) graphs[reverse ? order.size() - 1 - i : i] = order[i]->graph;
}

QString readout(double value, int mode, int digits) { return ReadoutText(value, mode, digits); }

}  // namespace

// ---- CWavePict ----

void CWavePict::SortBySignals(const SV_SortKey& key) {
  sortGraphs(graphs_, key, false);
  // Whatever was worked out for the old order no longer holds, so the graphs and the picture
  // itself go back to the reset state.
  for (CGraph* g : graphs_) g->SetState(kStateReset);
  state_ = kStateReset;
}

QString CWavePict::GetValueText(const CLabel* label) const {
  if (!label) return {};
  CAxe* y = GetAxeY();
  const double v = y ? y->ToAxeValue(label->GetValue()) : label->GetValue();
  return readout(v, 1, 3);
}

QString CWavePict::GetArgumentText(const CLabel* label) const {
  if (!label) return {};
  const auto* axe = dynamic_cast<const CSecLineAxe*>(GetAxeX());
  // Arguments are in seconds: 0.0125 becomes 12.5 on a millisecond axis. Three decimals of a
  // millisecond and six of a second both resolve one microsecond.
  if (axe && axe->UseMilliseconds()) return readout(label->GetArgument() * 1000.0, 1, 3);
  return readout(label->GetArgument(), 1, 6);
}

// ---- CSpectrum3DPict ----

CSV_UIOptions* CSpectrum3DPict::GetViewOptions() const { return dynamic_cast<CSV_UIOptions*>(options_); }

void CSpectrum3DPict::SortBySignals(const SV_SortKey& key) {
  // Reversed unless the key is by run speed: in date order, index 0 holds the comparator's last
  // signal.
  sortGraphs(graphs_, key, !key.byRunSpeed);
  for (CGraph* g : graphs_) g->SetState(kStateReset);
  state_ = kStateReset;
}

void CSpectrum3DPict::ResetLayout() {
  C3DPict::ResetLayout();
  // Elements 0 to 3 stand for the four prefix and code pairs, element 4 for the label. Each starts
  // true and falls to false once a signal differs from the first one; with a single signal they
  // stay true and GetGraphCaption returns an empty text.
  shared_ = {true, true, true, true, true};
  const CSV_DOSignal* ref = nullptr;
  CSV_UIOptions* o = GetViewOptions();
  const LANGID language = o ? o->GetLanguage() : 0;
  QString refPoint;
  for (CGraph* g : graphs_) {
    const CSV_DOSignal* s = signalOf(g);
    if (!s) continue;
    if (!ref) {
      ref = s;
      refPoint = s->GetLabel(language);
      continue;
    }
    for (int i = 0; i < 4; ++i)
      if (s->prefix(i) != ref->prefix(i) || s->code(i) != ref->code(i)) shared_[static_cast<size_t>(i)] = false;
    if (s->GetLabel(language) != refPoint) shared_[4] = false;
  }
}

QString CSpectrum3DPict::GetGraphCaption(const CGraph* graph) const {
  const CSV_DOSignal* s = signalOf(graph);
  if (!s) return {};
  QString caption;
  // Only the parts in which the signals differ are written. If pairs 0 and 2 differ and read A1
  // and C3, and the labels differ too, the result is "A1-C3: " followed by the label.
  for (int i = 0; i < 4; ++i) {
    if (shared_[static_cast<size_t>(i)]) continue;
    if (!caption.isEmpty()) caption += u'-';
    caption += QString::fromStdU16String(s->prefix(i)) + QString::asprintf("%d", static_cast<int>(s->code(i)));
  }
  if (!shared_[4]) {
    CSV_UIOptions* o = GetViewOptions();
    if (!caption.isEmpty()) caption += QStringLiteral(": ");
    caption += s->GetLabel(o ? o->GetLanguage() : 0);
  }
  return caption;
}

QString CSpectrum3DPict::GetGraphSubCaption(const CGraph* graph) const {
  const CSV_DOSignal* s = signalOf(graph);
  CSV_UIOptions* o = GetViewOptions();
  if (!s || !o) return {};
  if (o->SortKey().byRunSpeed) {
    const LANGID language = o->GetLanguage();
    if (!language) return {};
    const CSV_DOSignalArray* array = o->GetSignalArray();
    const SignalRunSpeed* r = array ? s->FindRunSpeed(array->activeRunSpeed()) : nullptr;
    if (!r) return svoText(language, 1158);
    return QString::asprintf("%.2f", r->rpm / 60.0) + u' ' + svoText(language, 2066);
  }
  SYSTEMTIME st{};
  if (!std::isfinite(s->dateTime()) || VariantTimeToSystemTime(s->dateTime(), &st) == 0) return {};
  return QString::asprintf("%02d.%02d.%02d %02d:%02d:%02d", st.wDay, st.wMonth, st.wYear % 100, st.wHour, st.wMinute,
                           st.wSecond);
}

// Without options this is true and showsOrders is false, so the two agree; with the rpm flag alone
// set, both are false.
bool CSpectrum3DPict::showsHz() const {
  CSV_UIOptions* o = GetViewOptions();
  return !o || (o->signalType() == 2 ? o->EnvSpectrumAttr() : o->SpectrumAttr()).Block().hz != 0;
}

bool CSpectrum3DPict::showsOrders() const {
  CSV_UIOptions* o = GetViewOptions();
  if (!o) return false;
  CSV_SpectrumAttr& a = o->signalType() == 2 ? o->EnvSpectrumAttr() : o->SpectrumAttr();
  return !a.Block().hz && !a.Block().rpm;
}

// Changes the shared x axis although the method is const, so a caller that switches to another
// graph has to switch back. A run speed of 1500 rpm sets 25, the hertz of order 1. False means
// that no run speed was found and the axis kept its multiplier.
bool CSpectrum3DPict::applyMultiplier(const CGraph* graph) const {
  CSV_UIOptions* o = GetViewOptions();
  const CSV_DOSignal* s = signalOf(graph);
  const CSV_DOSignalArray* array = o ? o->GetSignalArray() : nullptr;
  const SignalRunSpeed* r = s && array ? s->FindRunSpeed(array->activeRunSpeed()) : nullptr;
  if (!r) return false;
  if (auto* m = dynamic_cast<CScaleMult*>(GetAxeX())) m->SetMultiplier(r->rpm / 60.0);
  return true;
}

// In orders a graph without the active run speed cannot be placed and is refused. Accepting one
// leaves its multiplier on the axis.
bool CSpectrum3DPict::AcceptGraph(CGraph* graph) {
  if (!graph || !showsOrders()) return true;
  if (!applyMultiplier(graph)) {
    graph->SetState(kStateReset);
    return false;
  }
  return true;
}

bool CSpectrum3DPict::GetLabelPosition(const CLabel* label, const CGraph* graph, POINT* p) const {
  const CGraph* active = active_;
  const bool swap = !showsHz() && graph && graph != active && showsOrders();
  // The label belongs to a graph with its own run speed, so the axis takes that multiplier for the
  // calculation and gets the active graph's back afterwards.
  if (swap) applyMultiplier(graph);
  const bool ok = C3DPict::GetLabelPosition(label, graph, p);
  if (swap && active) applyMultiplier(active);
  return ok;
}

const CGraph* CSpectrum3DPict::graphOf(const CLabel* label) const {
  for (const auto& [l, g] : labels_)
    if (l == label) return g;
  return nullptr;
}

QString CSpectrum3DPict::GetValueText(const CLabel* label) const {
  if (!label) return {};
  CAxe* y = GetAxeY();
  return readout(y ? y->ToAxeValue(label->GetValue()) : label->GetValue(), 0, 3);
}

QString CSpectrum3DPict::GetArgumentText(const CLabel* label) const {
  if (!label) return {};
  CAxe* x = GetAxeX();
  if (showsHz()) return readout(x ? x->ToAxeValue(label->GetArgument()) : label->GetArgument(), 1, 2);
  const CGraph* graph = graphOf(label);
  const bool swap = graph && graph != active_ && showsOrders();
  if (swap) applyMultiplier(graph);
  const QString text = readout(x ? x->ToAxeValue(label->GetArgument()) : label->GetArgument(), 1, 3);
  if (swap && active_) applyMultiplier(active_);
  return text;
}

bool CSpectrum3DPict::FindCaptionAt(POINT* p, QString* text) const {
  if (Is3D()) return C3DPict::FindCaptionAt(p, text);
  // Flat: the caption of the band of the active spectrum under the point.
  const auto* g = dynamic_cast<const CSpectrumGraph*>(active_);
  if (!g || !p) return false;
  // DrawBand of the spectrum graph fills these captions, so none match before a drawing. Logical y
  // grows upwards, hence bottom is the lower bound; points on an edge count as inside, and the
  // first match wins where bands overlap.
  for (const SV_BandCaption& c : g->Captions()) {
    if (c.text.isEmpty() || p->x < c.rect.left || p->x > c.rect.right || p->y < c.rect.bottom || p->y > c.rect.top)
      continue;
    if (text) *text = c.text;
    return true;
  }
  return false;
}

}  // namespace svo
