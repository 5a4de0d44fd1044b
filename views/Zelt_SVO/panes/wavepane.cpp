// The waveform pane: waves and cepstra, one tile a graph, with the status bar of the active wave.
#include <QFontMetrics>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>
#include <optional>

#include "module.h"
#include "optdlgs.h"
#include "panes.h"
#include "qxchart/utils.h"
#include "qxdao/mathlib.h"
#include "signalarray.h"

namespace svo {

using namespace qx::chart;

namespace {

// The first and the last samples of a wave that a filter's transients spoil.
constexpr int kEdgeSamples = 33;
// Floor applied to the x step that AddWaveGraphs and AddCepstrumGraph hand back. A record sampled
// every 0.00002 s would report that value, and it is raised to 0.0001; a step of 0.001 passes
// unchanged.
constexpr double kMinTimeSpan = 0.0001;

QString readout(double value, int digits) { return ReadoutText(value, 1, digits); }
void appendReadout(QString& text, double value, int digits) { AppendReadoutText(text, value, 1, digits); }

// A status part composed in place: the characters stay in the object's own room and move to a
// text only when they outgrow it.
class PartText {
 public:
  // While spilled_ is false the text is the first n_ characters of room_; after the spill it is
  // text_ alone and n_ no longer counts. An exact fit stays in place: with n_ at 90, six more
  // characters fit and seven spill.
  PartText& operator+=(QStringView s) {
    if (!spilled_ && n_ + s.size() <= kRoom) {
      // Names and units are a few characters: copied one by one.
      const char16_t* from = s.utf16();
      for (qsizetype i = 0; i < s.size(); ++i) room_[n_ + i] = from[i];
      n_ += s.size();
    } else {
      spill().append(s);
    }
    return *this;
  }
  PartText& operator+=(QLatin1String s) {
    if (!spilled_ && n_ + s.size() <= kRoom) {
      // The cast keeps Latin-1 codes above 127 positive where char is signed: 0xB0 becomes 0x00B0
      // and not 0xFFB0.
      for (const char c : s) room_[n_++] = static_cast<unsigned char>(c);
    } else {
      spill().append(s);
    }
    return *this;
  }
  // The view points at the parameter, which is enough because the characters are copied before the
  // call returns.
  PartText& operator+=(char16_t c) { return *this += QStringView(&c, 1); }
  void AppendReadout(double value, int digits) {
    if (!spilled_) {
      // A negative result means the number was not placed. n_ moves only on success, so whatever
      // lies past it is ignored and the number is appended to the spilled text instead.
      const qsizetype n = WriteReadoutText(room_ + n_, kRoom - n_, value, 1, digits);
      if (n >= 0) {
        n_ += n;
        return;
      }
    }
    appendReadout(spill(), value, digits);
  }
  // Points into this object's own storage, so the view must be used before the next append and
  // before the object goes.
  QStringView View() const { return spilled_ ? QStringView(text_) : QStringView(room_, n_); }

 private:
  static constexpr qsizetype kRoom = 96;
  QString& spill() {
    // Runs once: the n_ characters gathered so far are copied before the flag turns, and later
    // calls return text_ with its content kept.
    if (!spilled_) text_ = QString(reinterpret_cast<const QChar*>(room_), n_), spilled_ = true;
    return text_;
  }
  // Left uninitialised on purpose of cost; only the first n_ characters may be read.
  char16_t room_[kRoom];
  qsizetype n_ = 0;
  bool spilled_ = false;
  QString text_;
};

// Gives PartText the same call form as QString, so the generic lambdas in UpdateStatusBar work on
// both.
void appendReadout(PartText& text, double value, int digits) { text.AppendReadout(value, digits); }

// An all-zero id stands for the signal's unfiltered wave in UpdateStatusBar, and AddCepstrumGraph
// gives it to cepstra.
bool isNullId(const GUID& id) { return id == GUID{}; }

}  // namespace

// The scales exist from construction, while the axes and the picture appear only in Create. That
// is why other methods test axes_ and pict_ but use time_ and amplitude_ directly.
CWaveView::CWaveView(QWidget* parent)
    : CSVPane(parent),
      time_(std::make_unique<CZeroBasedScale>(kMinScaleWidth)),
      amplitude_(std::make_unique<CSymScale>(kMinScaleWidth)),
      dialog_(RunWaveOptionsDialog) {}

CWaveView::~CWaveView() {
  // The drag helpers were built on the picture and the scales, so they go before either.
  dragX_.reset();
  dragY_.reset();
  // The labels belong to the graphs: the stores and the picture's list go before the picture.
  for (CLabelStore& s : stores_) s.Clear();
  // The picture was given a raw pointer to the axes and must go first. The axes in turn point to
  // the scales, which are members and outlive this body.
  pict_.reset();
  axes_.reset();
}

bool CWaveView::Create(QWidget* parent, CSVStatusBar* statusBar, CSV_UIOptions* options, CSVMenuManager* menus,
                       CSV_DOSignalArray* array) {
  // The base must succeed first: options_ is used without a test from here on.
  if (!CSVPane::Create(parent, statusBar, options, menus, array)) return false;
  CSV_WaveAttr& attr = options_->WaveAttr();
  time_->SetRange(&attr.Range(0));
  // Range 0 is the time range and ranges 1 to 4 belong to units 0 to 3. A unit index of 7 is
  // clamped to 3 and selects range 4. The scales get addresses inside the options' attributes, so
  // both look at the same records.
  amplitude_->SetRange(&attr.Range(1 + std::clamp(options_->unitIndex(), 0, 3)));
  // Order matters: axes need the scales, the picture needs the axes, and the drag helpers need
  // both. The tests for null let a repeated Create keep the objects already built.
  if (!axes_) axes_ = std::make_unique<AxeSet>(options_, time_.get(), amplitude_.get(), false, false);
  if (!pict_) pict_ = std::make_unique<CWavePict>(options_, axes_.get());
  cursor_.SetPict(pict_.get());
  SetFocusWindow(this);
  if (!dragX_) dragX_ = std::make_unique<CDragScaleX>(pict_.get(), axes_->GetScaleX());
  if (!dragY_) dragY_ = std::make_unique<CTileDragScaleY>(pict_.get(), axes_->GetScaleY());
  return UpdateCaptions();
}

bool CWaveView::UpdateCaptions() {
  // Both results are stored before they are combined, so a failed x caption does not stop the y
  // caption from being set.
  const bool x = SetXCaption();
  const bool y = SetUnitCaption(options_ ? options_->unitIndex() : 3);
  return x && y;
}

bool CWaveView::UsesMilliseconds() const {
  // Without axes, or with an x axis of another class, the answer is false and callers treat the
  // time as seconds.
  const auto* axe = axes_ ? dynamic_cast<const CSecLineAxe*>(axes_->GetFirstAxeX()) : nullptr;
  return axe && axe->UseMilliseconds();
}

bool CWaveView::SetXCaption() {
  if (!options_ || !options_->GetLanguage() || !axes_) return false;
  const LANGID language = options_->GetLanguage();
  // Remembers which unit the caption names; OnPaint compares it with the axis to notice that the
  // unit has flipped.
  captionMs_ = UsesMilliseconds();
  const QString unit = chartText(language, captionMs_ ? 2065 : 2064);
  // For type 3 the unit goes in brackets after a name; for other types the unit alone is the
  // caption.
  const QString caption = GetSignalType() == 3 ? svoText(language, 2092) + u'(' + unit + u')' : unit;
  axes_->SetTitleX(caption);
  return true;
}

bool CWaveView::SetUnitCaption(int unitType) {
  // Only type 0 has a y caption that depends on the unit. The other types get a fixed one below,
  // and unitType is ignored.
  if (GetSignalType() == 0) return CSVPane::SetUnitCaption(unitType);
  if (!options_ || !axes_) return false;
  const LANGID language = options_->GetLanguage();
  axes_->SetTitleY(chartText(language, 2085) + u'(' + svoText(language, 2091) + u')');
  return true;
}

void CWaveView::ShowSignals(int type, int unitIndex, const SV_SortKey& key) {
  if (pict_) pict_->SetGrid(type == 3);
  BuildGraphs(pict_.get(), axes_.get(), type, unitIndex, key);
  // Keeps the options in step with the unit shown. RunOptionsDialog later compares the two to find
  // out whether the dialog chose another unit.
  if (options_) options_->setUnitIndex(unitIndex);
}

// Type 0 takes only signals of kind 1, while type 3 asks each signal for a cepstrum whatever its
// kind. Other types add no graph and still return true. The caller must set xStep beforehand,
// because the helpers read it even when no record qualifies.
bool CWaveView::CreateGraphs(int unitIndex, double* yMin, double* yMax, double* xMin, double* xMax, double* xStep) {
  if (!signals_ || !pict_) return false;
  const int type = GetSignalType();
  for (CSV_DOSignal* s : signals_->objects()) {
    if (type == 0 && s->signalKind() == 1)
      AddWaveGraphs(s, unitIndex, yMin, yMax, xMin, xMax, xStep);
    else if (type == 3)
      AddCepstrumGraph(s, unitIndex, yMin, yMax, xMin, xMax, xStep);
  }
  return true;
}

void CWaveView::AddGraph(CSV_DOSignal* signal, const float* data, int count, double x0, double dx, const GUID& id,
                         double* yMin, double* yMax, double* xMin, double* xMax, double* xStep) {
  // The graph receives the raw sample pointer and the count, so callers check first that the array
  // really holds that many samples.
  auto* g = new CSimpleDataGraphT<float, double>(axes_->GetAxeX(), axes_->GetAxeY(), data, count, x0, dx, options_);
  g->SetSignalKey(signal->dataId());
  // UpdateStatusBar reads this id back to find the record and to choose the heading of part 0.
  g->SetWaveId(id);
  g->ComputeRange();
  // The end lies one step past the last sample: 1000 samples from 0 at 0.001 s end at 1.0,
  // although the last one sits at 0.999.
  const double last = x0 + count * dx;
  // The first graph sets the bounds and later ones widen them, so the incoming values of the
  // bounds do not matter. This test needs the count without the new graph, hence AddGraph comes
  // last.
  if (pict_->GetGraphCount() > 0) {
    *yMin = std::min(*yMin, g->GetMinY());
    *yMax = std::max(*yMax, g->GetMaxY());
    *xMin = std::min(*xMin, x0);
    *xMax = std::max(*xMax, last);
    *xStep = std::min(*xStep, dx);
  } else {
    *yMin = g->GetMinY();
    *yMax = g->GetMaxY();
    *xMin = x0;
    *xMax = last;
    *xStep = dx;
  }
  // UpdateStatusBar casts this pointer back to CSV_DOSignal without a check, so no other type may
  // be stored here.
  g->SetDataObject(signal);
  pict_->AddGraph(g);
}

void CWaveView::AddWaveGraphs(CSV_DOSignal* signal, int unitIndex, double* yMin, double* yMax, double* xMin,
                              double* xMax, double* xStep) {
  std::vector<const DataRecord*> records;
  signal->CollectWaves(unitIndex, records);
  for (const DataRecord* r : records) {
    // A record needs more samples than the two edges it loses to draw anything.
    if (!r || !r->data || r->count <= 2 * kEdgeSamples || !(r->dx > 0)) continue;
    const float* samples = r->data->Ary();
    // The record's count is accepted only when the array is at least that long; otherwise the
    // graph would read past its end.
    if (!samples || static_cast<int64_t>(r->data->GetCount()) < r->count) continue;
    // An unchecked cast: CollectWaves has to supply records that are IdRecord objects.
    const auto* idRecord = static_cast<const IdRecord*>(r);
    // Pointer, count and origin must shift together or the curve slides in time. With 1024 samples
    // from 0 at 0.001 s, 958 remain and the first is drawn at 0.033 s.
    AddGraph(signal, samples + kEdgeSamples, r->count - 2 * kEdgeSamples, r->x0 + kEdgeSamples * r->dx, r->dx,
             idRecord->id, yMin, yMax, xMin, xMax, xStep);
  }
  *xStep = std::max(*xStep, kMinTimeSpan);
}

void CWaveView::AddCepstrumGraph(CSV_DOSignal* signal, int unitIndex, double* yMin, double* yMax, double* xMin,
                                 double* xMax, double* xStep) {
  const DataRecord* r = nullptr;
  // The tests run left to right, so the record and its data are known to exist before they are
  // read. Unlike a wave, a cepstrum is drawn whole, with no edges cut.
  if (signal->GetCepstrum(unitIndex, &r) && r && r->data && r->count > 0 && r->dx > 0 && r->data->Ary() &&
      static_cast<int64_t>(r->data->GetCount()) >= r->count)
    AddGraph(signal, r->data->Ary(), r->count, r->x0, r->dx, GUID{}, yMin, yMax, xMin, xMax, xStep);
  *xStep = std::max(*xStep, kMinTimeSpan);
}

// ---- Status bar ----

bool CWaveView::LayoutStatusBar() {
  if (!statusBar_) return false;
  const QFontMetrics fm(statusBar_->font());
  const QString xTitle = axes_ && axes_->GetAxeX() ? axes_->GetAxeX()->GetTitle() : QString();
  const QString yTitle = axes_ && axes_->GetAxeY() ? axes_->GetAxeY()->GetTitle() : QString();
  // Sample texts with long numbers reserve room for the cursor's time and value, so the parts need
  // not change width as the cursor moves.
  const int d = fm.horizontalAdvance(QStringLiteral(" t:") + (UsesMilliseconds() ? "1000.000" : "10000.000") + u' ' +
                                     xTitle);
  const int u = fm.horizontalAdvance(QStringLiteral(" Y:-1000.000 ") + yTitle);
  const QRect client = statusBar_->rect();
  // What the two cursor parts leave over is split three to two between parts 0 and 1. For a width
  // of 1000 with d = 120 and u = 180, v is 700 and the edges are 420, 700 and 820.
  const int v = client.width() - u - d - client.left();
  statusBar_->SetParts({v * 3 / 5, v, v + d, -1});
  ClearStatusBar();
  return true;
}

// Blanking the parts also makes the HasText tests in UpdateCursorReadout fail, so the cursor texts
// are written again even if the cursor stayed put.
void CWaveView::ClearStatusBar() {
  if (!statusBar_) return;
  for (int i = 0; i < statusBar_->PartCount(); ++i) statusBar_->SetText(i, QString());
}

bool CWaveView::Parameter(CSV_DOSignal* signal, const DataRecord* record, int kind, double t0, double t1,
                          double* value) {
  // The record must not be null. On any failure the method returns false and leaves the value as
  // it was.
  IZeltDict_WaveProp* settings = signal->waveSettings();
  if (!record->data || !settings) return false;
  qx::ComPtr<IFloatScalar> result;
  HRESULT hr = E_FAIL;
  qx::dao::ZeltMath& math = svoMath();
  // The library call takes the interval in single precision, so both ends are narrowed here.
  const auto a = static_cast<float>(t0), b = static_cast<float>(t1);
  switch (kind) {
    case 0:
      hr = math.CalculateWaveRMS(record->data.get(), settings, a, b, result.put());
      break;
    case 1:
      hr = math.CalculateWavePk_Pk(record->data.get(), settings, a, b, result.put());
      break;
    case 2:
      hr = math.CalculateWavePeak(record->data.get(), settings, a, b, result.put());
      break;
    default:
      return false;
  }
  // Both are tested because a success code with no object would still leave nothing to read.
  if (FAILED(hr) || !result) return false;
  *value = result->GetValue();
  return true;
}

void CWaveView::UpdateStatusBar() {
  if (!statusBar_ || !pict_ || !options_) return;
  CGraph* active = pict_->GetActiveGraph();
  CSV_DOSignal* signal = active ? static_cast<CSV_DOSignal*>(active->GetDataObject()) : nullptr;
  // With no active graph the texts already in the bar stay.
  if (!signal) return;
  const int type = GetSignalType();
  const bool cepstrum = type == 3;
  const DataRecord* record = nullptr;
  // A cepstrum is found by unit alone; a wave also needs the active graph's id, since one signal
  // can have several waves for a unit.
  const bool found = cepstrum ? signal->GetCepstrum(unitIndex_, &record)
                              : signal->GetData(1, unitIndex_, &record, active->GetWaveId());
  if (!found || !record) {
    ClearStatusBar();
    // The kept texts are recognised by the address of the data, so they are dropped here rather
    // than matched later by another record at the same address.
    whole_ = {};
    return;
  }
  const LANGID language = options_->GetLanguage();
  CSV_WaveAttr& attr = options_->WaveAttr();
  const int kind = attr.Block().characteristic;
  const bool hasWave = signal->signalKind() == 1;
  double t0 = time_->GetManualMin(), t1 = time_->GetManualMax();
  // Limits the manual range to the time the signal covers: 0 to 5 s over a 2 s signal becomes 0 to
  // 2. A cepstrum whose signal is not of kind 1 keeps the range as set.
  if (!cepstrum || hasWave) {
    t0 = std::max(0.0, t0);
    t1 = std::min(signal->GetDuration(), t1);
  }
  // A zoom step makes part 1 anew: one text, grown in place.
  auto interval = [this](auto& text, double a, double b) {
    text += QLatin1String(" T:");
    // Times are held in seconds and shown in milliseconds, so 0.25 is passed on as 250. The unit
    // text comes from whole_, which must be filled before this lambda runs.
    appendReadout(text, a * 1000.0, 2);
    text += u'-';
    appendReadout(text, b * 1000.0, 2);
    text += u' ';
    text += whole_.ms;
    text += QLatin1String("  ");
  };
  auto parameter = [&](auto& text, double a, double b) {
    // Cepstra and envelopes show no parameter. For others the name is added before the
    // calculation, so a failed one leaves the name without a number.
    if (whole_.envelope || cepstrum) return;
    double v = 0.0;
    text += whole_.name;
    if (Parameter(signal, record, kind, a, b, &v)) {
      appendReadout(text, v, 3);
      text += u' ';
      text += whole_.unit;
    }
  };
  // Part 0 and the texts are kept until the record, its unit, the range, the parameter, the
  // type or the language change; a zoom step only computes the visible window's parameter.
  const void* key = record->data.get();
  if (whole_.record != key || whole_.unitIndex != unitIndex_ || whole_.t0 != t0 || whole_.t1 != t1 ||
      whole_.kind != kind || whole_.type != type || whole_.language != language || whole_.text.isEmpty()) {
    // A full reset also clears the envelope flag, which would otherwise suppress the parameter
    // after a switch from an envelope to a wave.
    whole_ = {};
    whole_.record = key;
    whole_.unitIndex = unitIndex_;
    whole_.t0 = t0;
    whole_.t1 = t1;
    whole_.kind = kind;
    whole_.type = type;
    whole_.language = language;
    // Kinds 0 to 2 are the ones Parameter can calculate, and they map to texts 5077 to 5079. Any
    // other kind gets an empty name and no number.
    whole_.name = kind >= 0 && kind <= 2 ? svoText(language, static_cast<UINT>(5077 + kind)) : QString();
    bool unitFound = false;
    whole_.unit = cepstrum ? chartText(language, 2085)
                           : GetUnitAxisCaption(language, unitIndex_, signal->unitCode(),
                                                options_->GetSystemOfUnits(), &unitFound);
    whole_.ms = chartText(language, 2065);
    QString head;
    double low = signal->GetLowFrequency(), high = signal->GetHighFrequency();
    const GUID& id = active->GetWaveId();
    // Picks the heading and the frequency band. The signal's own band is the default, and a
    // matching filter or envelope replaces it. An id found in neither list keeps the signal's band
    // and gets no heading.
    if (cepstrum) {
      head = svoText(language, 1028) + u' ';
    } else if (isNullId(id)) {
      head = svoText(language, 2082);
    } else if (const ItemDef* f = FindItemByGuid(&attr.Filters(), id)) {
      head = svoText(language, 2081);
      low = f->low, high = f->high;
    } else if (const ItemDef* e = FindItemByGuid(&attr.Envelopes(), id)) {
      head = svoText(language, 2090);
      low = e->low, high = e->high;
      // Must be set before parameter() is called for the head, which tests it.
      whole_.envelope = true;
    }
    head += QString::asprintf("%.0f", low) + u'-' + QString::asprintf("%.0f", high) + u' ' +
            svoText(language, 2066) + u' ';
    interval(head, t0, t1);
    parameter(head, t0, t1);
    whole_.text = std::move(head);
  }
  statusBar_->SetText(0, whole_.text);
  // Part 1: the visible window.
  CAxe* x = axes_->GetAxeX();
  // Without an axis the window is 0 to 0.
  double v0 = x ? x->GetViewMin() : 0.0, v1 = x ? x->GetViewMax() : 0.0;
  if (!cepstrum || hasWave) {
    v0 = std::max(0.0, v0);
    v1 = std::min(signal->GetDuration(), v1);
  }
  PartText visible;
  interval(visible, v0, v1);
  parameter(visible, v0, v1);
  // The view refers to the local text, which must live until this call returns.
  statusBar_->SetTextInPlace(1, visible.View());
  UpdateCursorReadout();
}

void CWaveView::UpdateCursorReadout() {
  // Axis conversion is used only on a drawn picture; in any other state the old texts remain.
  if (!statusBar_ || !pict_ || pict_->GetState() != kStateDrawn || !axes_) return;
  CAxe* x = axes_->GetAxeX();
  CAxe* y = axes_->GetAxeY();
  if (!x || !y) return;
  // The vertical position has to be converted through the axis, whereas GetX is used as the time
  // directly.
  const double value = y->ToAxeValue(cursor_.GetY());
  const bool ms = UsesMilliseconds();
  const double t = cursor_.GetX();
  // The texts are made again only when the cursor, its unit or a title changed.
  Readout now{value, t, ms, x->GetTitle(), y->GetTitle(), {}, {}};
  // Equal values are not enough to skip the work: the bar must also still hold both texts, as
  // ClearStatusBar may have emptied it.
  if (readout_ && readout_->value == now.value && readout_->time == now.time && readout_->ms == now.ms &&
      readout_->xTitle == now.xTitle && readout_->yTitle == now.yTitle && statusBar_->HasText(2, readout_->tText) &&
      statusBar_->HasText(3, readout_->yText))
    return;
  now.yText = QStringLiteral(" Y:") + readout(value, 3) + u' ' + now.yTitle;
  // In milliseconds 0.0125 s is given as 12.5 with three digits; in seconds the same time is given
  // with six.
  now.tText = QStringLiteral(" t:") + (ms ? readout(t * 1000.0, 3) : readout(t, 6)) + u' ' + now.xTitle;
  statusBar_->SetText(3, now.yText);
  statusBar_->SetText(2, now.tText);
  readout_ = std::move(now);
}

int CWaveView::OnPaint() {
  if (!pict_) return -1;
  int r = GraphBox::OnPaint();
  // The time axis titles itself with its unit when the unit flips; a cepstrum's caption names the
  // quefrency, and a caption made before the data were laid out (the axis then in milliseconds
  // over its empty range) names the unit of that range: either is put back in the unit drawn and
  // the picture laid out again with it.
  if (r >= 0 && axes_ && axes_->GetAxeX() && (GetSignalType() == 3 || UsesMilliseconds() != captionMs_)) {
    // The second layout runs only if the restored caption differs from the drawn one. Without this
    // comparison each cepstrum would be painted twice.
    const QString drawn = axes_->GetAxeX()->GetTitle();
    SetXCaption();
    if (axes_->GetAxeX()->GetTitle() != drawn) {
      ResetPicture();
      r = GraphBox::OnPaint();
    }
  }
  // A cursor left in its column over other samples (another record, unit or filter drawn) is not
  // moved, yet its value changed: the readout is made from the drawn picture (its texts are kept
  // when nothing changed).
  if (r >= 0) UpdateCursorReadout();
  // Negative codes pass through, and any other result becomes 0.
  return r < 0 ? r : 0;
}

// ---- Commands ----

double CWaveView::CursorCentre() {
  // Zooms keep to the cursor when it stands on a column, otherwise to the middle of the view: 2.0
  // for a view from 1 to 3.
  if (cursor_.IsValid() && cursor_.GetColumn() >= 0) return cursor_.GetX();
  return (time_->GetViewMin() + time_->GetViewMax()) / 2.0;
}

void CWaveView::RunOptionsDialog(int page) {
  if (!options_ || !dialog_) return;
  // A negative result ends the command with no further work here.
  if (dialog_(*options_, page, this) < 0) return;
  // The dialog can edit the ranges that the scales share with the options, so the minimum widths
  // are enforced again before anything is drawn.
  time_->EnforceMinWidth();
  amplitude_->EnforceMinWidth();
  CSV_WaveAttr& attr = options_->WaveAttr();
  // Read before the changes are applied, so the later test uses the state the dialog left.
  const bool filters = attr.Block().filtersChanged != 0;
  if (filters && signals_) signals_->ApplyWaveFilterChanges();
  if (options_->unitIndex() != unitIndex_) {
    // A new unit is passed to the control window, and this pane does not rebuild itself here.
    if (CSV_ControlWindow* control = options_->GetControlWindow()) control->OnChangeYUnit(options_->unitIndex());
    return;
  }
  // With neither filters nor view changed, the existing graphs are enough and a redraw will do.
  if (!filters && !attr.Block().viewChanged) {
    Refresh();
    return;
  }
  // Cleared because ShowSignals is about to be asked for the type and unit already on display.
  built_ = false;
  ShowSignals(GetSignalType(), unitIndex_, options_->SortKey());
  attr.Block().viewChanged = 0;
}

void CWaveView::ExecuteCommand(int command, CSVMenuManager* menus) {
  const bool drawn = IsReady();
  switch (command) {
    case 32795:
    case 32796:
      if (!drawn) return;
      // Zoom kind 1 goes with the first command of each pair and kind 2 with the second, the same
      // kinds OnZoomKey uses for plus and minus.
      time_->Zoom(command == 32795 ? 1 : 2, 2, CursorCentre());
      Refresh();
      return;
    case 32802:
    case 32803:
      if (!drawn) return;
      amplitude_->Zoom(command == 32802 ? 1 : 2, 2, (amplitude_->GetViewMin() + amplitude_->GetViewMax()) / 2.0);
      Refresh();
      return;
    case 32797:
    case 32805:
    case 32826:
      // The three commands open the same dialog on page 2, 1 or 0.
      if (drawn) RunOptionsDialog(command == 32797 ? 2 : command == 32805 ? 1 : 0);
      return;
    case 32836:
    case 32837: {
      const bool on = command == 32837;
      if (cursor_.GetHarmonics() == on) return;
      ScreenDC dc(this);
      const bool shown = cursor_.IsShown();
      // The cursor is taken off under the old setting, so what was drawn with it is removed, and
      // only then shown under the new one.
      if (shown) cursor_.Show(dc.get(), false);
      cursor_.SetHarmonics(on);
      if (shown) cursor_.Show(dc.get(), true);
      return;
    }
    default:
      CSVPane::ExecuteCommand(command, menus);
  }
}

bool CWaveView::OnZoomKey(int key, Qt::KeyboardModifiers modifiers) {
  // Only the keypad's plus and minus count; the same keys on the main block go on to the base
  // class. Ctrl selects the amplitude scale, otherwise time is zoomed.
  if (!IsReady() || !(modifiers & Qt::KeypadModifier) || (key != Qt::Key_Plus && key != Qt::Key_Minus)) return false;
  const int kind = key == Qt::Key_Plus ? 1 : 2;
  if (modifiers & Qt::ControlModifier)
    amplitude_->Zoom(kind, 2, (amplitude_->GetViewMin() + amplitude_->GetViewMax()) / 2.0);
  else
    time_->Zoom(kind, 2, CursorCentre());
  Refresh();
  // Paints at once instead of waiting for the event loop.
  repaint();
  return true;
}

void CWaveView::keyPressEvent(QKeyEvent* e) {
  if (OnZoomKey(e->key(), e->modifiers())) {
    e->accept();
    return;
  }
  CSVPane::keyPressEvent(e);
}

}  // namespace svo
