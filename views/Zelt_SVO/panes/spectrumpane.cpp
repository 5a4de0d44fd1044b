// The spectrum pane: spectra and envelope spectra in hertz, rpm or orders of a run speed, flat or
// as a waterfall with its profile; the status bar of the active spectrum with the run-speed
// source list, peak correction and the editing of run speeds; the run-speed dialog.
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include "module.h"
#include "optdlgs.h"
#include "panes.h"
#include "qx/ui/messagebox.h"
#include "qxchart/dialogs.h"
#include "qxdao/mathlib.h"
#include "signalarray.h"

namespace svo {

using namespace qx::chart;

namespace {

constexpr int kCmdHz = 32798;
constexpr int kCmdRpm = 32799;
constexpr int kCmdOrders = 32800;

// ReadoutText mode 1 takes n as the number of decimals, mode 0 as the number of significant
// digits.
QString decimals(double value, int n) { return ReadoutText(value, 1, n); }
QString significant(double value, int n) { return ReadoutText(value, 0, n); }

bool isPlainId(const GUID& id) { return id == GUID{}; }

// "%d.%m.%y %H:%M" with the seconds when asked; empty for a date that is not valid.
QString dateText(DATE date, bool seconds) {
  // A NaN or infinite date is refused before the conversion. The year is cut to two digits, so
  // 2009 reads 09.
  SYSTEMTIME st{};
  if (!std::isfinite(date) || VariantTimeToSystemTime(date, &st) == 0) return {};
  QString text = QString::asprintf("%02d.%02d.%02d %02d:%02d", st.wDay, st.wMonth, st.wYear % 100, st.wHour,
                                   st.wMinute);
  if (seconds) text += QString::asprintf(":%02d", st.wSecond);
  return text;
}

// An axis that is not a CScaleMult is left alone. With setValue false the old multiplier stays: in
// orders it belongs to the graph being drawn and is set elsewhere.
void setMultiplier(CAxe* axe, bool on, double multiplier, bool setValue) {
  if (auto* m = dynamic_cast<CScaleMult*>(axe)) {
    m->EnableMultiplier(on ? 1 : 0);
    if (setValue) m->SetMultiplier(multiplier);
  }
}

// Dialog units of the template's font (8 points) in pixels.
QRect dlu(int x, int y, int w, int h) { return {x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8}; }

template <class T>
T* control(QWidget* parent, int id, const QRect& geometry) {
  // The parent owns the widget. Its object name is the decimal control id, which gives each
  // control a name that follows from its number.
  T* w = new T(parent);
  w->setObjectName(QString::number(id));
  w->setGeometry(geometry);
  return w;
}

}  // namespace

// One record for the whole process, returned by reference, so a change made through it is seen by
// each pane that reads it afterwards.
SV_DbParams& DbParams() {
  static SV_DbParams params;
  return params;
}

// Sets the first three references and the factor. Panes already open take the new values over at
// their next ShowSignals.
void SetTransParamsToDb(double displacement, double velocity, double acceleration, double factor) {
  SV_DbParams& p = DbParams();
  p.references[0] = displacement;
  p.references[1] = velocity;
  p.references[2] = acceleration;
  p.factor = factor;
}

// ---- The run-speed dialog ----

CSV_RunSpeedDlg::CSV_RunSpeedDlg(QWidget* parent) : QDialog(parent) {}

void CSV_RunSpeedDlg::Build() {
  // edit_ doubles as the mark that the controls exist: the dialog is opened many times, and a
  // second pass would create and connect them twice.
  if (edit_) return;
  setObjectName(QStringLiteral("238"));
  // dlu turns 184 by 120 dialog units into 276 by 195 pixels (184 * 3 / 2 and 120 * 13 / 8).
  setFixedSize(dlu(0, 0, 184, 120).size());
  control<QLabel>(this, 409, dlu(7, 7, 99, 8));
  control<QLabel>(this, 410, dlu(7, 17, 99, 8));
  shaft_ = control<QLabel>(this, 411, dlu(106, 7, 75, 8));
  shaft_->setTextFormat(Qt::PlainText);  // the run speed source as named, never read as markup
  date_ = control<QLabel>(this, 412, dlu(106, 17, 75, 8));
  control<QGroupBox>(this, 413, dlu(7, 35, 171, 39));
  edit_ = control<CRangeEdit>(this, 414, dlu(16, 49, 74, 14));
  hz_ = control<QRadioButton>(this, 277, dlu(98, 46, 24, 10));
  rpm_ = control<QRadioButton>(this, 416, dlu(98, 57, 40, 10));
  save_ = control<QCheckBox>(this, 443, dlu(7, 81, 89, 10));
  auto* line = control<QFrame>(this, 415, dlu(7, 97, 171, 8));
  line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  auto* ok = control<QPushButton>(this, IDOK, dlu(75, 101, 50, 14));
  ok->setText(QStringLiteral("OK"));
  ok->setDefault(true);
  auto* cancel = control<QPushButton>(this, IDCANCEL, dlu(128, 101, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(hz_, &QRadioButton::clicked, this, [this] { OnUnitClicked(277); });
  connect(rpm_, &QRadioButton::clicked, this, [this] { OnUnitClicked(416); });
}

// Runs at each opening, not just the first, so the language, the unit, the source name and the
// value come fresh from the options.
void CSV_RunSpeedDlg::OnInitDialog() {
  Build();
  if (!options_) return;
  const LANGID language = options_->GetLanguage();
  font_.Create("Microsoft Sans Serif", 13, 0, true);
  const QFont bold = makeQFont(font_.GetLogFont(), 13);
  const bool hz = options_->runSpeedDialogHz;
  rpm_->setText(svoText(language, 1162));
  hz_->setText(svoText(language, 2066));
  hz_->setChecked(hz);
  rpm_->setChecked(!hz);
  setWindowTitle(svoText(language, 1251));
  DlgItem<QLabel>(this, 409)->setText(svoText(language, 1248));
  DlgItem<QLabel>(this, 410)->setText(svoText(language, 1249));
  DlgItem<QGroupBox>(this, 413)->setTitle(svoText(language, 1250));
  DlgItem<QPushButton>(this, IDCANCEL)->setText(svoText(language, 2056));
  edit_->SetLimits(0.0, 1e12);
  edit_->SetNotifyWindow(this);
  // runSpeedDialogValue is kept in hertz whatever the unit shown; 25 appears as 1500 when the
  // dialog is in rpm.
  double v = hz ? options_->runSpeedDialogValue : options_->runSpeedDialogValue * 60.0;
  edit_->SetFormat("%.2f");
  edit_->SetValue(v);
  // Replaces the text set by SetValue with one padded to at least six characters, as OnUnitClicked
  // writes it for rpm.
  if (!hz) edit_->setText(QString::asprintf("%6.2f", v));
  QString shaft;
  // The name stays empty when the active source is not in the table.
  if (const CSV_DOSignalArray* array = options_->GetSignalArray())
    for (const RunSpeedTableEntry& e : array->runSpeedTable())
      if (e.ident == array->activeRunSpeed()) shaft = QString::fromStdU16String(e.name);
  shaft_->setText(shaft);
  shaft_->setFont(bold);
  date_->setText(options_->runSpeedObject ? dateText(options_->runSpeedObject->dateTime(), false) : QString());
  date_->setFont(bold);
  save_->setText(svoText(language, 1257));
  save_->setChecked(options_->runSpeedDialogSave);
  MakeDlgSeparator(this, 415);
}

void CSV_RunSpeedDlg::OnUnitClicked(int id) {
  if ((id != 277 && id != 416) || !options_ || !edit_) return;
  const bool hz = id == 277;
  // A click on the button already chosen must not convert again: 1500 rpm becomes 25 Hz once, and
  // a second division would make it 0.42.
  if (hz == options_->runSpeedDialogHz) return;
  options_->runSpeedDialogHz = hz;
  // Just the number in the field is converted. The value in the options waits for accept, while
  // the choice of unit is stored at once and so outlasts a cancelled dialog.
  double v = edit_->GetValue();
  v = hz ? v / 60.0 : v * 60.0;
  edit_->SetFormat("%.2f");
  edit_->setText(hz ? QString::asprintf("%.2f", v) : QString::asprintf("%6.2f", v));
  hz_->setChecked(hz);
  rpm_->setChecked(!hz);
}

void CSV_RunSpeedDlg::accept() {
  if (options_ && edit_) {
    const double v = edit_->GetValue();
    // Back to hertz, the unit EditRunSpeed expects. This has to happen before the base class
    // closes the dialog and DoModal returns.
    options_->runSpeedDialogValue = options_->runSpeedDialogHz ? v : v / 60.0;
    options_->runSpeedDialogSave = save_->isChecked();
  }
  QDialog::accept();
}

int CSV_RunSpeedDlg::DoModal(QWidget* owner) {
  // Without options the call counts as cancelled, so the caller changes nothing.
  if (!options_) return IDCANCEL;
  // setParent would turn the dialog into an embedded child without the window flag, so Qt::Dialog
  // is passed again.
  if (owner && parentWidget() != owner) setParent(owner, Qt::Dialog);
  OnInitDialog();
  // Centred over the owner if that is on screen; the centre of a hidden or minimised owner would
  // be no useful place.
  if (QWidget* o = parentWidget(); o && o->isVisible() && !o->isMinimized())
    move(o->mapToGlobal(o->rect().center()) - rect().center());
  return RunModal(*this);
}

// ---- The pane ----

CSpectrumView::CSpectrumView(QWidget* parent)
    : CSVPane(parent), frequency_(std::make_unique<CAxeScale>()), amplitude_(std::make_unique<CAxeScale>()) {
  // The reference values are read when the dialog opens, not when the pane is built, so a later
  // SetTransParamsToDb takes effect here.
  dialog_ = [](CSV_UIOptions& options, int page, QWidget* owner) {
    const SV_DbParams& db = DbParams();
    return RunSpectrumOptionsDialog(options, page, owner, OptDecibels{db.references, db.factor});
  };
}

CSpectrumView::~CSpectrumView() {
  // The drag helpers were given raw pointers to the picture and the scales, and the picture one to
  // the axes, so they go in that order: helpers, picture, axes.
  dragX_.reset();
  dragY_.reset();
  dragRotate_.reset();
  for (CLabelStore& s : stores_) s.Clear();
  pict_.reset();
  axes_.reset();
  // The list is a child of the owner window and the label one of the status bar, so neither goes
  // away with the pane's own children.
  delete shafts_.data();
  delete runSpeedText_.data();
}

CSV_SpectrumAttr* CSpectrumView::Attr() const { return options_ ? &options_->CurrentSpectrumAttr() : nullptr; }

int CSpectrumView::FrequencyMode() const {
  // Without attributes the answer is hertz. The hz flag wins over rpm, and orders is the case with
  // neither flag set.
  const CSV_SpectrumAttr* a = Attr();
  if (!a || a->Block().hz) return kHertz;
  return a->Block().rpm ? kRpm : kOrders;
}

// Without signals 1.0 is returned, so that the callers' divisions by the run speed have a divisor.
double CSpectrumView::LargestRunSpeed() const { return signals_ ? signals_->GetMaxRunSpeed() : 1.0; }

CSV_DOSignal* CSpectrumView::ActiveSignal() const {
  CGraph* g = pict_ ? pict_->GetActiveGraph() : nullptr;
  return g ? static_cast<CSV_DOSignal*>(g->GetDataObject()) : nullptr;
}

const DataRecord* CSpectrumView::ActiveRecord(IFloatArray** array) const {
  CGraph* g = pict_ ? pict_->GetActiveGraph() : nullptr;
  CSV_DOSignal* s = ActiveSignal();
  const DataRecord* r = nullptr;
  // Leaves *array untouched when it returns null, so callers start with a null pointer.
  if (!s || !s->GetData(0, unitIndex_, &r, g->GetWaveId()) || !r || !r->data) return nullptr;
  // A waveform's plain spectrum offers the full array when it has one; otherwise, as for an
  // envelope spectrum, it is the record's drawn data. The pointer is borrowed from the record.
  if (array) *array = s->signalKind() == 1 && isPlainId(g->GetWaveId()) && r->full ? r->full.get() : r->data.get();
  return r;
}

bool CSpectrumView::Create(QWidget* parent, CSVStatusBar* statusBar, CSV_UIOptions* options, CSVMenuManager* menus,
                           CSV_DOSignalArray* array, CProfileView* profile) {
  // May be called again on the same pane: the parts below are created only where they are missing,
  // while attributes and captions are applied anew each time.
  if (!profile || !CSVPane::Create(parent, statusBar, options, menus, array)) return false;
  profile_ = profile;
  if (!axes_) axes_ = std::make_unique<AxeSet>(options_, frequency_.get(), amplitude_.get(), true, true);
  ApplyAxisAttr();
  // The unit index selects one of the four references, so it is clamped to 0 to 3 first.
  const int unit = std::clamp(options_->unitIndex(), 0, 3);
  if (auto* db = dynamic_cast<CDbAxeY*>(axes_->GetSecondAxeY())) {
    db->SetFactor(10.0);
    db->SetReference(DbParams().references[static_cast<size_t>(unit)]);
  }
  if (!pict_) pict_ = std::make_unique<CSpectrum3DPict>(options_, axes_.get());
  cursor_.SetPict(pict_.get());
  SetFocusWindow(this);
  if (!dragX_) dragX_ = std::make_unique<C3DDragScaleX>(pict_.get(), frequency_.get());
  if (!dragY_) dragY_ = std::make_unique<CDragScaleY>(pict_.get(), amplitude_.get());
  if (!dragRotate_) dragRotate_ = std::make_unique<CDragRotate>(pict_.get());
  runSpeedDlg_.SetOptions(options_);
  if (!shafts_) {
    // The list belongs to the owner window rather than to the status bar, which is why
    // LayoutStatusBar has to convert its position and Deactivate has to hide it explicitly.
    QWidget* owner = options_->GetOwnerWindow() ? options_->GetOwnerWindow() : parent;
    shafts_ = new QComboBox(owner);
    shafts_->setObjectName(QStringLiteral("shafts"));
    shafts_->setFont(statusBar_->font());
    QObject::connect(shafts_.data(), &QComboBox::activated, this, [this](int) { OnShaftChanged(); });
    runSpeedText_ = new QLabel(statusBar_);
    runSpeedText_->setFont(statusBar_->font());
    runSpeedText_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  const int inner = statusBar_->height() - 2 * CSVStatusBar::kBorder;
  const int listHeight = shafts_->sizeHint().height();
  // The bar grows when the list would not fit between its borders: a list of 24 pixels needs 24
  // plus twice the border.
  if (inner < listHeight) statusBar_->resize(statusBar_->width(), 2 * CSVStatusBar::kBorder + listHeight);
  runSpeedText_->resize(100, statusBar_->height() - 2 * CSVStatusBar::kBorder);
  SetToolTipEnabled(true);
  return UpdateCaptions();
}

void CSpectrumView::DestroyBox() {
  // Both are removed before the base class takes the box down; Create makes new ones when it finds
  // none.
  delete shafts_.data();
  delete runSpeedText_.data();
  CSVPane::DestroyBox();
}

// The list is no child of the pane, yet while the user works in it the pane still counts as
// focused.
bool CSpectrumView::HasFocus() { return CSVPane::HasFocus() || (shafts_ && shafts_->hasFocus()); }

// Null while the picture is flat, as there is nothing to rotate.
CDragRotate* CSpectrumView::GetDragRotate() { return pict_ && pict_->Is3D() ? dragRotate_.get() : nullptr; }

bool CSpectrumView::Deactivate() {
  if (shafts_) shafts_->hide();
  if (runSpeedText_) runSpeedText_->hide();
  return true;
}

bool CSpectrumView::UpdateCaptions() {
  UpdateRunSpeedLabel();
  // Both captions are set before the results are combined; a direct && would skip the unit caption
  // whenever the first one failed.
  const bool x = SetXCaption();
  const bool y = SetUnitCaption(options_ ? options_->unitIndex() : 3);
  return x && y;
}

bool CSpectrumView::SetXCaption() {
  if (!options_ || !options_->GetLanguage() || !axes_) return false;
  // Indexed by FrequencyMode(), so the order has to follow kHertz, kRpm, kOrders.
  static constexpr UINT kTitles[] = {2066, 1165, 2088};
  axes_->SetTitleX(svoText(options_->GetLanguage(), kTitles[FrequencyMode()]));
  return true;
}

void CSpectrumView::ApplyAxisAttr() {
  CSV_SpectrumAttr* attr = Attr();
  if (!attr || !axes_) return;
  const int unit = std::clamp(options_->unitIndex(), 0, 3);
  // Range 0 is the frequency range, ranges 1 to 4 belong to the four amplitude units.
  amplitude_->SetRange(&attr->Range(1 + unit));
  // The data is in hertz and the axis divides by its multiplier, so 1/60 shows 50 Hz as 3000 rpm.
  // In orders the multiplier is switched on but its value left, as it differs from signal to
  // signal.
  const int mode = FrequencyMode();
  for (CAxe* x : {axes_->GetFirstAxeX(), axes_->GetSecondAxeX()})
    setMultiplier(x, mode != kHertz, 1.0 / 60.0, mode == kRpm);
  // Hertz and rpm share range 0, while orders have a record of their own; the scale therefore has
  // to be bound again after each change of unit.
  frequency_->SetRange(mode == kOrders ? &attr->Block().orders : &attr->Range(0));
  SetUnitCaption(unit);
  SetXCaption();
}

void CSpectrumView::SetAxisRanges(double yMin, double yMax, double xMin, double xMax, double xStep) {
  CSV_SpectrumAttr* attr = Attr();
  if (!attr) return;
  const int mode = FrequencyMode();
  amplitude_->SetDataRange(yMin, yMax);
  // Range 0 stays in hertz while orders are shown. The scale is bound to it just for storing the
  // data range, and back to the order range below.
  if (mode == kOrders) frequency_->SetRange(&attr->Range(0));
  const double k = mode == kRpm ? 60.0 : 1.0;
  frequency_->SetDataRange(xMin * k, xMax * k);
  // The least width the view may take is one line spacing. With 0.5 Hz and a largest run speed of
  // 1500 rpm that is 30 in rpm, or 0.5 / 25 = 0.02 in orders.
  const double span = mode == kHertz ? xStep : mode == kRpm ? 60.0 * xStep : xStep / (LargestRunSpeed() / 60.0);
  frequency_->SetMinWidth(span);
  if (mode == kOrders) frequency_->SetRange(&attr->Block().orders);
}

void CSpectrumView::UpdateFrequencyRange() {
  CSV_SpectrumAttr* attr = Attr();
  if (!attr || !pict_) return;
  const int mode = FrequencyMode();
  if (mode == kOrders) frequency_->SetRange(&attr->Range(0));
  const double k = mode == kRpm ? 60.0 : 1.0;
  // Compared in hertz, the unit of the signals' limits, and converted back below. The old range is
  // part of the comparison, so it can grow here but not shrink.
  double lo = frequency_->GetDataMin() / k, hi = frequency_->GetDataMax() / k;
  for (int i = 0; i < pict_->GetGraphCount(); ++i)
    if (const auto* s = static_cast<const CSV_DOSignal*>(pict_->GetGraph(i)->GetDataObject())) {
      lo = std::min(lo, s->GetLowFrequency());
      hi = std::max(hi, s->GetHighFrequency());
    }
  frequency_->SetDataRange(lo * k, hi * k);
  if (mode == kOrders) frequency_->SetRange(&attr->Block().orders);
}

void CSpectrumView::SetFrequencyUnit(int command, bool redraw) {
  CSV_SpectrumAttr* attr = Attr();
  if (!attr || (command != kCmdHz && command != kCmdRpm && command != kCmdOrders)) return;
  // Orders need every signal's run speed (of 1 rpm at least) from the selected source: without
  // them the pane shows hertz, as when the source is selected.
  if (command == kCmdOrders && signals_ && signals_->size() > 0 &&
      !signals_->AllHaveRunSpeed(signals_->activeRunSpeed()))
    command = kCmdHz;
  const int from = FrequencyMode();
  const int to = command == kCmdHz ? kHertz : command == kCmdRpm ? kRpm : kOrders;
  if (from == to) return;
  // The cursor stays on the line it reads (the frequency of its column's largest value).
  if (cursor_.GetColumn() >= 0 && cursor_.GetCurrentCell()) cursor_.SetPlace(cursor_.GetXAtMax());
  // Hertz and rpm share this record, so its numbers are converted in place: 50 Hz becomes 3000 and
  // later 50 again. Between hertz and orders it is left alone, since it stays in hertz then.
  RangeRecord& r = attr->Range(0);
  auto scaleRecord = [&r](double g, bool divide) {
    for (double* v : {&r.dataMin, &r.dataMax, &r.manualMin, &r.manualMax, &r.viewMin, &r.viewMax})
      *v = divide ? *v / g : *v * g;
  };
  if (to == kRpm) scaleRecord(60.0, false);
  if (from == kRpm) scaleRecord(60.0, true);
  const double R = LargestRunSpeed();
  // Converts the least view width from the old unit to the new one. With R = 3000 rpm, going from
  // hertz to orders gives 60 / 3000 = 0.02, so 0.5 Hz becomes 0.01 orders.
  double o = 1.0;
  if (from == kHertz) o = to == kRpm ? 60.0 : 60.0 / R;
  if (from == kRpm) o = to == kHertz ? 1.0 / 60.0 : 1.0 / R;
  if (from == kOrders) o = to == kHertz ? R / 60.0 : R;
  frequency_->SetMinWidth(frequency_->GetMinWidth() * o);
  attr->Block().hz = command == kCmdHz;
  attr->Block().rpm = command == kCmdRpm;
  // Bands with fixed limits in hertz have no common place on an axis of orders, so they are
  // switched off.
  if (to == kOrders) attr->Block().absoluteBands = 0;
  // Has to follow the flags, because ApplyAxisAttr reads the new mode from them.
  ApplyAxisAttr();
  if (redraw && IsDrawn()) {
    Refresh();
    update();
  }
}

void CSpectrumView::ShowSignals(int type, int unitIndex, const SV_SortKey& key) {
  const int unit = std::clamp(unitIndex, 0, 3);
  if (axes_)
    if (auto* db = dynamic_cast<CDbAxeY*>(axes_->GetSecondAxeY())) {
      db->SetFactor(DbParams().factor);
      db->SetReference(DbParams().references[static_cast<size_t>(unit)]);
    }
  if (shafts_ && signals_) {
    // Clearing and refilling the list changes its current index; with its signals blocked that
    // goes unnoticed by any slot.
    const QSignalBlocker block(shafts_.data());
    shafts_->clear();
    // Stays -1 when the active source is not in the table, which leaves the list without a
    // selection; ApplyRunSpeedSelection then takes the first entry.
    int selected = -1;
    for (const RunSpeedTableEntry& e : signals_->runSpeedTable()) {
      if (e.ident == signals_->activeRunSpeed()) selected = shafts_->count();
      shafts_->addItem(QString::fromStdU16String(e.name), QVariant::fromValue(static_cast<int>(e.ident)));
    }
    shafts_->setCurrentIndex(selected);
  }
  if (options_) {
    // Envelope spectra with neither flag set would be in orders; they are put back to hertz before
    // the picture is built.
    if (type == 2 && !options_->EnvSpectrumAttr().Block().hz && !options_->EnvSpectrumAttr().Block().rpm)
      options_->EnvSpectrumAttr().Block().hz = 1;
    options_->setUnitIndex(unitIndex);
    const CSV_SpectrumAttr& a = type == 2 ? options_->EnvSpectrumAttr() : options_->SpectrumAttr();
    if (pict_) pict_->Set3D(a.Block().twoD ? 0 : 1);
  }
  BuildGraphs(pict_.get(), axes_.get(), type, unitIndex, key);
  // Comes after BuildGraphs, since the list is usable only with at least one graph and one run
  // speed.
  if (shafts_)
    shafts_->setEnabled(signals_ && !signals_->runSpeedTable().empty() && pict_ && pict_->GetGraphCount() > 0);
}

bool CSpectrumView::CreateGraphs(int unitIndex, double* yMin, double* yMax, double* xMin, double* xMax,
                                 double* xStep) {
  if (!signals_ || !pict_ || !axes_) return false;
  const int type = GetSignalType();
  for (CSV_DOSignal* s : signals_->objects()) CreateSignalGraphs(s, unitIndex, type, yMin, yMax, xMin, xMax, xStep);
  return true;
}

void CSpectrumView::CreateSignalGraphs(CSV_DOSignal* signal, int unitIndex, int type, double* yMin, double* yMax,
                                       double* xMin, double* xMax, double* xStep) {
  const GUID id = type == 2 && options_ ? options_->GetSelectedEnvelope() : GUID{};
  // Envelope spectra are found by the id of the selected envelope; without a selection there is
  // nothing to collect.
  if (type == 2 && isPlainId(id)) return;
  std::vector<const DataRecord*> records;
  signal->CollectSpectra(unitIndex, type, records, id);
  for (const DataRecord* r : records) {
    // A record needs a positive line spacing and an array at least as long as its count, or the
    // graph would read past the end of the data.
    if (!r || !r->data || r->count <= 0 || !(r->dx > 0) || !r->data->Ary() ||
        static_cast<int64_t>(r->data->GetCount()) < r->count)
      continue;
    auto* g = new CSpectrumGraph(axes_->GetAxeX(), axes_->GetAxeY(), r->data->Ary(), r->count, r->x0, r->dx, options_);
    g->SetSignalKey(signal->dataId());
    g->SetWaveId(id);
    g->SetDataObject(signal);
    // The range starts at the signal's lower band edge or at the first line, whichever is lower,
    // and ends at the last line: 401 lines from 0 at 0.5 Hz end at 200 Hz.
    double x0 = std::min(signal->GetLowFrequency(), r->x0);
    double x1 = r->x0 + (r->count - 1) * r->dx;
    double y0 = g->GetMinY(), y1 = g->GetMaxY();
    g->GetExtents(unitIndex, &y0, &y1, &x0, &x1);
    // The first graph sets the extents and later ones widen them, with the smallest line spacing
    // kept. The test works because the graph is added to the picture only afterwards.
    if (pict_->GetGraphCount() > 0) {
      *yMin = std::min(*yMin, y0);
      *yMax = std::max(*yMax, y1);
      *xMin = std::min(*xMin, x0);
      *xMax = std::max(*xMax, x1);
      *xStep = std::min(*xStep, r->dx);
    } else {
      *yMin = y0, *yMax = y1, *xMin = x0, *xMax = x1, *xStep = r->dx;
    }
    pict_->AddGraph(g);
  }
}

void CSpectrumView::ProfileAfter() {
  // The profile copies its order, labels and scale from the waterfall, so the callers below run
  // this after the base class has changed the picture.
  if (IsProfileShown()) UpdateProfile(true, true, true, true);
}

void CSpectrumView::Refresh() {
  CSVPane::Refresh();
  ProfileAfter();
}

void CSpectrumView::OnRotateEnd() { ProfileAfter(); }

void CSpectrumView::SortGraphs(const SV_SortKey& key) {
  CSVPane::SortGraphs(key);
  ProfileAfter();
}

void CSpectrumView::ApplyViewPropChange(int kind) {
  CSVPane::ApplyViewPropChange(kind);
  ProfileAfter();
}

// ---- Commands ----

double CSpectrumView::CursorCentre() {
  // The centre is in axis units: the cursor's place when it has a valid column, else the middle of
  // the view.
  CAxe* x = axes_ ? axes_->GetAxeX() : nullptr;
  if (x && cursor_.IsEnabled() && cursor_.IsValid() && cursor_.GetColumn() >= 0) return x->ToAxeValue(cursor_.GetX());
  return (frequency_->GetViewMin() + frequency_->GetViewMax()) / 2.0;
}

void CSpectrumView::ExecuteCommand(int command, CSVMenuManager* menus) {
  const bool drawn = IsDrawn();
  switch (command) {
    case 32795:
    case 32796:
      if (!drawn) return;
      frequency_->Zoom(command == 32795 ? 1 : 2, 2, CursorCentre());
      Refresh();
      return;
    case 32797:
    case 32805:
    case 32826:
      if (drawn) RunOptionsDialog(command == 32797 ? 2 : command == 32805 ? 1 : 0);
      return;
    case kCmdHz:
    case kCmdRpm:
    case kCmdOrders:
      SetFrequencyUnit(command, true);
      return;
    case 32804: {
      CAxe* x = axes_ ? axes_->GetAxeX() : nullptr;
      double lo = 0.0, hi = 0.0;
      // Fits the amplitude view to the values within the visible frequencies, not to those of the
      // whole spectrum.
      if (!drawn || !x || !pict_->GetValueRange(0, x->GetViewMin(), x->GetViewMax(), &lo, &hi)) return;
      amplitude_->SetViewRange(lo, hi);
      amplitude_->SetViewMode(2);
      Refresh();
      return;
    }
    case 32836:
    case 32837:
      SetCursorSpecial(command == 32837);
      return;
    case 32838:
      CorrectPeak();
      return;
    case 32839:
    case 32840:
      // The first command assigns a run speed from the cursor, the second edits the one the signal
      // has.
      if (signals_ && !signals_->runSpeedTable().empty()) EditRunSpeed(command == 32839);
      return;
    default:
      CSVPane::ExecuteCommand(command, menus);
  }
}

void CSpectrumView::OnCommand(int command) {
  if (command == kCmdAuto && pict_ && pict_->Is3D()) {
    // Auto also puts the waterfall's proportions back to these values; the base class then handles
    // the command as for a flat picture.
    pict_->SetFractions(2.0 / 3.0, 0.45);
    pict_->ResetLayout();
  }
  CSVPane::OnCommand(command);
}

bool CSpectrumView::OnKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  if (key != Qt::Key_A || !(modifiers & Qt::ControlModifier)) return false;
  CorrectPeak();
  return true;
}

void CSpectrumView::keyPressEvent(QKeyEvent* e) {
  // The base class sees the key first; Ctrl+A is then checked in addition, whatever the base class
  // did with it.
  CSVPane::keyPressEvent(e);
  OnKeyDown(e->key(), e->modifiers());
}

void CSpectrumView::RunOptionsDialog(int page) {
  CSV_SpectrumAttr* attr = Attr();
  if (!options_ || !attr) return;
  options_->optionsStartPage = page;
  // Orders are small numbers, so they get three decimals against two for hertz and rpm, as in the
  // status bar.
  options_->frequencyDecimals = FrequencyMode() == kOrders ? 3 : 2;
  // A negative result ends the method before anything is applied to the axes or the signals.
  if (!dialog_ || dialog_(*options_, page, this) < 0) return;
  const bool reload = attr->Block().fourier.modified != 0;
  ApplyAxisAttr();
  frequency_->EnforceMinWidth();
  amplitude_->EnforceMinWidth();
  axes_->SetUseSecondX(attr->Block().xLinear ? 0 : 1);
  axes_->SetUseSecondY(attr->Block().yLinear ? 0 : 1);
  // The signals have to take the new parameters over before ShowSignals collects their spectra
  // again.
  if (reload && signals_) signals_->ApplySpectrumParameters();
  pict_->Set3D(attr->Block().twoD ? 0 : 1);
  // A new unit is passed to the control window, and nothing is rebuilt directly here. The other
  // branches deal with new data in the same unit and with mere changes of appearance.
  if (options_->unitIndex() != unitIndex_) {
    if (CSV_ControlWindow* control = options_->GetControlWindow()) control->OnChangeYUnit(options_->unitIndex());
  } else if (reload) {
    built_ = false;
    ShowSignals(GetSignalType(), unitIndex_, options_->SortKey());
  } else {
    Refresh();
  }
  update();
  ProfileAfter();
}

// ---- Status bar ----

bool CSpectrumView::LayoutStatusBar() {
  if (!statusBar_) return false;
  const QFontMetrics fm(statusBar_->font());
  const QString xTitle = axes_ && axes_->GetAxeX() ? axes_->GetAxeX()->GetTitle() : QString();
  const QString yTitle = axes_ && axes_->GetAxeY() ? axes_->GetAxeY()->GetTitle() : QString();
  // The sample texts reserve room for the widest readings expected, so the two cursor parts do not
  // change width while the cursor moves.
  const int wf = fm.horizontalAdvance(QStringLiteral(" F:10000.00 ") + xTitle);
  const int wa = fm.horizontalAdvance(QStringLiteral(" A:000.000 ") + yTitle);
  const int w = statusBar_->rect().width() - wf - wa;
  // The values are right edges, and -1 takes the rest. A bar of 1000 pixels with wf = 120 and wa =
  // 130 leaves w = 750 and edges at 300, 525, 750 and 870.
  statusBar_->SetParts({static_cast<int>(w * 0.4), static_cast<int>(w * 0.7), w, w + wf, -1});
  ClearStatusTexts();
  const int part = static_cast<int>(w * 0.4);
  if (part > 0 && shafts_ && runSpeedText_) {
    const int b = CSVStatusBar::kBorder;
    const int inner = statusBar_->height() - 2 * b;
    const int half = part / 2;
    QWidget* owner = shafts_->parentWidget();
    const int lh = std::min(shafts_->sizeHint().height(), inner);
    // The list has another parent than the bar, so its place goes through screen coordinates into
    // the owner's.
    const QPoint at = statusBar_->mapToGlobal(QPoint(b, (statusBar_->height() - lh) / 2));
    shafts_->setGeometry(QRect(owner ? owner->mapFromGlobal(at) : at, QSize(std::max(half - b, 0), lh)));
    shafts_->setMaxVisibleItems(std::max(1, 4 * inner / std::max(lh, 1)));
    runSpeedText_->setGeometry(half, b, std::max(part - half - b, 0), inner);
    shafts_->show();
    shafts_->raise();
    runSpeedText_->show();
    UpdateRunSpeedLabel();
  } else {
    // Too narrow a bar leaves no room for the first part, so its two controls are hidden instead
    // of squeezed.
    if (shafts_) shafts_->hide();
    if (runSpeedText_) runSpeedText_->hide();
  }
  return true;
}

void CSpectrumView::ClearStatusTexts() {
  if (!statusBar_) return;
  for (int i = 0; i < 5; ++i) statusBar_->SetText(i, QString());
}

QString CSpectrumView::BandText(CSV_DOSignal* signal, const DataRecord* record, bool filtered, double low,
                                double high) {
  const LANGID language = options_->GetLanguage();
  const QString hz = svoText(language, 2066);
  // A filtered signal shows its limits alone; no RMS value is calculated for it.
  if (filtered) return decimals(low, 2) + u'-' + decimals(high, 2) + u' ' + hz;
  QString text = QStringLiteral(" RMS") + decimals(low, 2) + u'-' + decimals(high, 2) + u' ' + hz + u':';
  IFloatArray* array = nullptr;
  ActiveRecord(&array);
  // Falls back to the record's drawn data when the active graph offers no array.
  if (!array) array = record->data.get();
  qx::ComPtr<IFloatScalar> value;
  const HRESULT hr = svoMath().CalculateSpectrumBand(array, signal->spectrumSettings(), static_cast<float>(high),
                                                     static_cast<float>(low), value.put());
  // S_FALSE still delivers a value and is accepted. After a failure the text ends with the limits
  // and the colon.
  if ((hr == S_OK || hr == S_FALSE) && value) {
    bool found = false;
    text += significant(value->GetValue(), 3) + u' ' +
            GetUnitAxisCaption(language, unitIndex_, signal->unitCode(), options_->GetSystemOfUnits(), &found);
  }
  return text;
}

void CSpectrumView::UpdateStatusBar() {
  CGraph* active = pict_ ? pict_->GetActiveGraph() : nullptr;
  CSV_DOSignal* signal = ActiveSignal();
  const DataRecord* record = nullptr;
  CSV_SpectrumAttr* attr = Attr();
  // A signal implies an active graph, so active can be used here without a test of its own.
  if (!statusBar_ || !signal || !attr || !signal->GetData(0, unitIndex_, &record, active->GetWaveId()) ||
      !record || !record->data) {
    ClearStatusTexts();
    return;
  }
  const bool filtered = signal->signalKind() == 1 && !isPlainId(active->GetWaveId());
  const int mode = FrequencyMode();
  CAxe* x = axes_->GetAxeX();
  // The axis is shared by the graphs and may hold another one's multiplier; the readouts below
  // need the active signal's.
  if (mode == kOrders && signals_)
    if (const SignalRunSpeed* r = signal->FindRunSpeed(signals_->activeRunSpeed()))
      if (auto* m = dynamic_cast<CScaleMult*>(x)) m->SetMultiplier(r->rpm / 60.0);
  double f0 = signal->GetLowFrequency(), f1 = signal->GetHighFrequency();
  // The limits of a filtered signal come from its spectrum settings, not from the signal itself.
  if (filtered && signal->spectrumSettings()) {
    FLOAT lo = 0, hi = 0;
    signal->spectrumSettings()->get_LowFrequency(&lo);
    signal->spectrumSettings()->get_HighFrequency(&hi);
    f0 = lo, f1 = hi;
  }
  // A temporary scale reads range 0 without disturbing the pane's own, which may be bound to the
  // order range. Division by k brings rpm back to hertz: a base of 0 to 3000 rpm is 0 to 50 Hz,
  // and a signal from 2 to 40 Hz cuts that to 2 to 40.
  CAxeScale base;
  base.SetRange(&attr->Range(0));
  const double k = mode == kRpm ? 60.0 : 1.0;
  auto clip = [&](double a, double b) { return std::pair{std::max(a, f0), std::min(b, f1)}; };
  const auto [b0, b1] = clip(base.GetBaseMin() / k, base.GetBaseMax() / k);
  statusBar_->SetText(1, BandText(signal, record, filtered, b0, b1));
  // The axis gives its view limits in hertz whatever the unit, so these are clipped without a
  // division.
  const auto [v0, v1] = clip(x ? x->GetViewMin() : 0.0, x ? x->GetViewMax() : 0.0);
  statusBar_->SetText(2, BandText(signal, record, filtered, v0, v1));
  UpdateRunSpeedLabel();
  if (IsProfileShown()) UpdateProfile(false, true, false, false);
  OnCursorMoved();
}

// A readout asked for while the picture was not drawn (the status bar of a record just shown) is
// made once it is: a cursor that keeps its column over the new record does not move.
int CSpectrumView::OnPaint() {
  const int r = GraphBox::OnPaint();
  if (r >= 0 && readoutPending_ && pict_ && pict_->GetState() == kStateDrawn) OnCursorMoved();
  return r;
}

void CSpectrumView::OnCursorMoved() {
  // The readout needs a drawn picture. Until then the request is noted, and OnPaint makes up for
  // it.
  if (pict_ && pict_->GetState() != kStateDrawn) readoutPending_ = true;
  if (!statusBar_ || !pict_ || pict_->GetState() != kStateDrawn || !axes_) return;
  readoutPending_ = false;
  CAxe* x = axes_->GetAxeX();
  CAxe* y = axes_->GetAxeY();
  if (!x || !y) return;
  // The ordinary readout replaces the marked one of a corrected peak.
  peakShown_ = false;
  statusBar_->SetText(4, QStringLiteral(" A:") + significant(y->ToAxeValue(cursor_.GetY()), 3) + u' ' + y->GetTitle());
  statusBar_->SetText(3, u' ' + frequencyReadout());
  if (IsProfileShown()) {
    // The profile shows the levels at the cursor's column, so it is rebuilt with each move.
    UpdateProfileGraph();
    if (profile_) {
      profile_->Invalidate();
      profile_->update();
    }
  }
}

QString CSpectrumView::frequencyReadout() const {
  CAxe* x = axes_ ? axes_->GetAxeX() : nullptr;
  if (!x) return {};
  return QStringLiteral("F:") + decimals(x->ToAxeValue(cursor_.GetX()), FrequencyMode() == kOrders ? 3 : 2) + u' ' +
         x->GetTitle();
}

void CSpectrumView::UpdateRunSpeedLabel() {
  if (!runSpeedText_) return;
  // Cleared first, so that the early return below leaves no value of an earlier signal.
  runSpeedText_->setText(QString());
  CSV_DOSignal* signal = ActiveSignal();
  if (!signal || !options_ || !signals_) return;
  const LANGID language = options_->GetLanguage();
  const SignalRunSpeed* r = signal->FindRunSpeed(signals_->activeRunSpeed());
  if (!r) {
    runSpeedText_->setText(svoText(language, 1158));
  } else if (options_->IsRunSpeedInHz()) {
    runSpeedText_->setText(QStringLiteral(": ") + QString::asprintf("%.2f", r->rpm / 60.0) + u' ' +
                           svoText(language, 2066));
  } else {
    runSpeedText_->setText(QStringLiteral(": ") + QString::asprintf("%6.2f", static_cast<double>(r->rpm)) + u' ' +
                           svoText(language, 1162));
  }
}

LONG CSpectrumView::ApplyRunSpeedSelection() {
  bool has = false;
  LONG id = -1;
  if (shafts_ && shafts_->count() > 0) {
    // Without a selection the first entry counts as chosen.
    const int i = shafts_->currentIndex() >= 0 ? shafts_->currentIndex() : 0;
    id = shafts_->itemData(i).toInt();
    has = true;
  }
  // The new source has to be active before the test for missing run speeds and the label, which
  // both ask for it.
  if (has && signals_) signals_->SetActiveRunSpeed(id);
  UpdateRunSpeedLabel();
  CSV_SpectrumAttr* attr = Attr();
  if (!signals_ || !attr) return has ? id : -1;
  // A source that not every signal has leaves no orders to show: back to hertz as a unit change,
  // so that the minimum span is in hertz again.
  if (signals_->size() > 0 && FrequencyMode() == kOrders && !signals_->AllHaveRunSpeed(signals_->activeRunSpeed()))
    SetFrequencyUnit(kCmdHz, false);
  if (!has) return -1;
  if (options_) {
    options_->UserAttr().runSpeedId = id;
    options_->SortKey().runSpeedId = id;
  }
  // Without a signal that has this run speed there is nothing to divide by: the order range
  // keeps its data range (the array's smallest run speed would be a placeholder of 1e12).
  const bool any = std::any_of(signals_->objects().begin(), signals_->objects().end(),
                               [id](const CSV_DOSignal* s) { return s->FindRunSpeed(id) != nullptr; });
  if (any) {
    // The slowest run speed gives the widest range of orders. With 0 to 1000 Hz and 1500 rpm, d is
    // 25 and the range ends at order 40; in rpm, 60000 / 1500 gives the same.
    const double r = signals_->MinRunSpeed(id);
    const int mode = FrequencyMode();
    const RangeRecord& f = attr->Range(0);
    const double d = mode == kRpm ? r : r / 60.0;
    frequency_->SetRange(&attr->Block().orders);
    frequency_->SetDataRange(f.dataMin / d, f.dataMax / d);
    // The scale was bound to the order range just to store its data range, so any other mode gets
    // range 0 back.
    if (mode != kOrders) frequency_->SetRange(&attr->Range(0));
  }
  return id;
}

LONG CSpectrumView::OnShaftChanged() {
  // Sorting comes last, as it uses the sort key in which this call stores the new source.
  const LONG id = ApplyRunSpeedSelection();
  if (pict_) pict_->ResetLayout();
  if (options_) SortGraphs(options_->SortKey());
  return id;
}

HRESULT CSpectrumView::RefinePeakAtCursor(double& amplitude, double& frequency) {
  CSV_DOSignal* signal = ActiveSignal();
  IFloatArray* array = nullptr;
  // The value 1 means that there is no spectrum to refine; CorrectPeak tells it apart from a
  // failed calculation. The outputs are written only with S_OK.
  if (!signal || !ActiveRecord(&array) || !array) return 1;
  qx::ComPtr<IFloatScalar> f, a;
  const HRESULT hr = svoMath().RefinePeak(array, signal->spectrumSettings(), static_cast<float>(cursor_.GetX()), 3,
                                          f.put(), a.put());
  if (hr != S_OK) return hr;
  if (!f || !a) return E_POINTER;
  frequency = f->GetValue();
  amplitude = a->GetValue();
  return S_OK;
}

void CSpectrumView::DrawPeakReadout(double amplitude, double frequency) {
  CAxe* x = axes_ ? axes_->GetAxeX() : nullptr;
  CAxe* y = axes_ ? axes_->GetAxeY() : nullptr;
  if (!x || !y) return;
  // Marked text sets the refined values apart from the plain reading. The cursor itself stays
  // where it is, and the next OnCursorMoved writes the ordinary readout again.
  statusBar_->SetMarkedText(4,
                            QStringLiteral(" A:") + significant(y->ToAxeValue(amplitude), 3) + u' ' + y->GetTitle());
  statusBar_->SetMarkedText(3, QStringLiteral(" F:") + decimals(x->ToAxeValue(frequency), 2) + u' ' + x->GetTitle());
  peakShown_ = true;
}

void CSpectrumView::CorrectPeak() {
  if (!statusBar_ || !options_) return;
  double amplitude = 0.0, frequency = 0.0;
  const HRESULT hr = RefinePeakAtCursor(amplitude, frequency);
  if (hr != S_OK) {
    const LANGID language = options_->GetLanguage();
    qx::ui::MessageBoxOptions box;
    box.caption = svoText(language, 1242).toStdU16String();
    // Two messages: one for no spectrum under the cursor, the other for a calculation that failed.
    box.text = svoText(language, hr == 1 ? 1243 : 1244).toStdU16String();
    qx::ui::showMessageBox(box, this);
    return;
  }
  DrawPeakReadout(amplitude, frequency);
  // Tells EditRunSpeed that the cursor still stands on the corrected peak, so it may take the
  // refined frequency.
  mouseMoved_ = false;
  QWidget* focus = focus_ ? focus_ : this;
  focus->setFocus();
  QCursor::setPos(focus->mapToGlobal(focus->rect().center()));
}

void CSpectrumView::EditRunSpeed(bool assign) {
  if (!signals_ || signals_->runSpeedTable().empty() || !options_) return;
  CSV_DOSignal* signal = ActiveSignal();
  if (!signal) return;
  const LONG source = signals_->activeRunSpeed();
  const SignalRunSpeed* entry = signal->FindRunSpeed(source);
  // Editing needs a value the signal already has; assigning works with or without one.
  if (!assign && !entry) return;
  double hz = 0.0;
  if (!assign) {
    hz = entry->rpm / 60.0;
  } else if (mouseMoved_) {
    // Once the mouse has moved, the plain cursor frequency is what the user sees. Otherwise the
    // peak is refined again, with the cursor's frequency as fallback.
    hz = cursor_.GetX();
  } else {
    double amplitude = 0.0, frequency = 0.0;
    hz = RefinePeakAtCursor(amplitude, frequency) == S_OK ? frequency : cursor_.GetX();
  }
  // Saving is proposed when the signal has no value from this source yet, but not when an existing
  // one is changed.
  options_->runSpeedDialogSave = entry == nullptr;
  options_->runSpeedDialogValue = hz;
  options_->runSpeedObject = signal;
  if (runSpeedDlg_.DoModal(this) != IDOK) return;
  hz = options_->runSpeedDialogValue;
  const auto rpm = static_cast<float>(hz * 60.0);
  // The host keeps run speeds in revolutions per second, the signal in rpm.
  qx::ComPtr<ISvo_RunSpeedArray> speeds;
  // Without a host signal speeds stays null, and only the pane's own copy is changed.
  if (ISvo_Signal* host = signal->hostSignal()) host->get_RunSpeeds(speeds.put());
  if (entry) {
    ULONG n = 0;
    if (speeds) speeds->get_Count(&n);
    // The value is written to each host entry with this source; an entry that cannot be read is
    // passed over.
    for (ULONG i = 0; i < n; ++i) {
      qx::ComPtr<ISvo_RunSpeed> r;
      LONG ident = 0;
      if (SUCCEEDED(speeds->GetAt(i, r.put())) && r && SUCCEEDED(r->get_Ident(&ident)) && ident == source)
        r->put_RunSpeed(static_cast<float>(hz));
    }
    for (SignalRunSpeed& r : signal->runSpeeds())
      if (r.ident == source) r.rpm = rpm;
  } else {
    qx::ComPtr<ISvo_RunSpeed> r;
    if (speeds && SUCCEEDED(speeds->Add(r.put())) && r) {
      r->put_Ident(source);
      r->put_RunSpeed(static_cast<float>(hz));
    }
    signal->runSpeeds().push_back({source, signals_->activeRunSpeedName(), rpm});
  }
  if (options_->runSpeedDialogSave) {
    // Other values of the dialog are not needed there: the control window gets the signal's id,
    // the source and the new rpm.
    if (CSV_ControlWindow* control = options_->GetControlWindow())
      control->OnRunSpeedValueChanged(signal->dataId(), source, rpm);
  } else {
    UpdateRunSpeedLabel();
  }
  // Bands tied to the run speed move with it, so they are recalculated once the new value is in
  // the signal and before anything is drawn.
  signal->UpdateOrderBands(source);
  // The slowest run speed may have changed, and with it the range of orders.
  ApplyRunSpeedSelection();
  if (pict_) pict_->ResetLayout();
  Invalidate();
  update();
}

// ---- Waterfall and profile ----

bool CSpectrumView::IsProfileShown() const {
  // True implies that the picture and the attributes exist, which the profile methods rely on
  // after this test.
  const CSV_SpectrumAttr* a = Attr();
  return pict_ && a && pict_->Is3D() && a->Block().profile;
}

void CSpectrumView::UpdateProfile(bool labels, bool count, bool valueAxis, bool graph) {
  if (!IsProfileShown() || !profile_) return;
  if (labels) UpdateProfileLabels();
  if (count) UpdateProfileCount();
  // The value axis comes before the graph, which places its points on that axis.
  if (valueAxis) UpdateProfileValueAxis();
  if (graph) UpdateProfileGraph();
  profile_->Invalidate();
  profile_->update();
}

// A spectrum's label on the profile: its run speed in Hz when the waterfall is sorted by it, else
// its date and time.
QString CSpectrumView::profileLabel(const CSV_DOSignal* s) const {
  if (!s) return {};
  if (!options_->SortKey().byRunSpeed) return dateText(s->dateTime(), true);
  const SignalRunSpeed* r = signals_ ? s->FindRunSpeed(signals_->activeRunSpeed()) : nullptr;
  return r ? QString::asprintf("%6.2f", r->rpm / 60.0) : svoText(options_->GetLanguage(), 1158);
}

void CSpectrumView::UpdateProfileLabels() {
  if (!IsProfileShown() || !profile_ || !profile_->GetAxeSet()) return;
  auto* axe = dynamic_cast<CFixedAxeBuild*>(profile_->GetAxeSet()->GetAxeX());
  if (!axe) return;
  axe->ClearLabels();
  const LANGID language = options_->GetLanguage();
  const bool bySpeed = options_->SortKey().byRunSpeed;
  // From the last graph to the first: UpdateProfileGraph fills its values in the same direction,
  // so label k belongs to value k.
  for (int i = pict_->GetGraphCount() - 1; i >= 0; --i)
    axe->AddLabel(profileLabel(static_cast<const CSV_DOSignal*>(pict_->GetGraph(i)->GetDataObject())));
  profile_->GetAxeSet()->GetAxeX()->SetTitle(svoText(language, bySpeed ? 2066 : 1152));
  profile_->GetAxeSet()->GetAxeX()->SetState(kStateReset);
}

void CSpectrumView::UpdateProfileCount() {
  if (!IsProfileShown() || !profile_ || !profile_->GetAxeSet()) return;
  CAxe* axe = profile_->GetAxeSet()->GetAxeX();
  CGraph* active = pict_->GetActiveGraph();
  const int index = active ? pict_->FindGraph(active) : -1;
  // The profile runs opposite to the picture: of five graphs, the one at index 0 has label 4.
  // Without an active graph the index is -1 and the result lies one past the last label.
  axe->SetCurrentLabel(pict_->GetGraphCount() - 1 - index);
  axe->SetState(kStateReset);
}

void CSpectrumView::UpdateProfileValueAxis() {
  if (!IsProfileShown() || !profile_ || !profile_->GetAxeSet()) return;
  auto* axe = dynamic_cast<CFixedAxeBuild*>(profile_->GetAxeSet()->GetAxeY());
  CAxe* amplitude = axes_->GetAxeY();
  if (!axe || !amplitude) return;
  axe->ClearLabels();
  // The label texts are taken over as they are, so both axes read alike at any scale.
  for (int i = 0; i < amplitude->GetLabelCount(); ++i) axe->AddLabel(amplitude->GetLabel(i));
  axe->SetTitle(amplitude->GetTitle());
  axe->SetState(kStateReset);
}

void CSpectrumView::UpdateProfileGraph() {
  if (!IsProfileShown() || !profile_ || !profile_->GetPict() || !profile_->GetAxeSet()) return;
  CPict* target = profile_->GetPict();
  // The old graph goes first, so a picture that is not built yet leaves an empty profile instead
  // of outdated levels.
  target->Clear();
  CAxe* px = profile_->GetAxeSet()->GetAxeX();
  CAxe* py = profile_->GetAxeSet()->GetAxeY();
  CAxe* ax = axes_->GetAxeX();
  CAxe* ay = axes_->GetAxeY();
  if (pict_->GetState() < kStateBuilt || !px || !py || !ax || !ay) {
    // An empty profile reads no values (nor the ones it showed before).
    profile_->setAccessibleDescription(QString());
    return;
  }
  const int span = ay->GetTickSpan();
  // Ratio of the two axes' lengths: with 400 pixels on the pane and 200 on the profile, position
  // 100 becomes 50. A span of 0 gives 0 and avoids the division.
  const double ratio = span != 0 ? static_cast<double>(py->GetTickSpan()) / span : 0.0;
  int column = 0;
  // The cursor's frequency becomes a pixel column, counted from the picture's reference point.
  // Each graph's own offset is added in the loop, since the waterfall shifts its graphs sideways.
  ax->ValueToPos(cursor_.GetX(), &column);
  column += pict_->GetReferencePoint().x;
  const int n = pict_->GetGraphCount();
  const int band = Attr()->Block().profileBand;
  // At least one element, so the array exists even without graphs.
  auto values = std::make_unique<float[]>(static_cast<size_t>(std::max(n, 1)));
  QStringList readouts;
  for (int k = 0; k < n; ++k) {
    const int i = n - 1 - k;
    CGraph* g = pict_->GetGraph(i);
    auto* s = static_cast<CSV_DOSignal*>(g->GetDataObject());
    float v = 0.0f;
    QString readout = profileLabel(s).trimmed() + u':';
    const ColumnCell* cell = g->Columns().Cell(column + pict_->GetGraphOffsetByIndex(i).x);
    const DataRecord* r = nullptr;
    if (cell && s && s->GetData(0, unitIndex_, &r, g->GetWaveId()) && r && r->data && r->dx > 0) {
      const bool whole = s->signalKind() == 1 && isPlainId(g->GetWaveId()) && r->full;
      IFloatArray* array = whole ? r->full.get() : r->data.get();
      // The line the column shows (its highest, where the cursor reads), counted from the array's
      // first value: value 0 of a waveform's whole spectrum is line 1, at one line spacing; the
      // drawn lines start at the record's own first frequency (not the signal's lower band edge,
      // which lies lines below).
      const double first = whole ? r->dx : r->x0;
      // With a spacing of 0.5 Hz and a maximum at 50 Hz, a whole spectrum gives (50 - 0.5) / 0.5 =
      // 99, and a drawn record starting at 10 Hz gives 80. Rounding absorbs small errors of the
      // division.
      const double at = std::round((cell->maxX - first) / r->dx);
      const LONG line = at >= 0 && at <= static_cast<double>(array->GetCount()) ? static_cast<LONG>(at) : -1;
      qx::ComPtr<IFloatScalar> level;
      if (svoMath().defineSpectrumBand(array, line, band, level.put()) == S_OK && level) {
        int pos = 0;
        // The level goes through pixel positions rather than values, so the point stands at the
        // same relative height as on the pane's axis, whatever scale that uses.
        ay->ValueToPos(level->GetValue(), &pos);
        v = static_cast<float>(py->PosToValue(static_cast<int>(pos * ratio)));
        readout += u' ' + significant(ay->ToAxeValue(level->GetValue()), 3) + u' ' + ay->GetTitle();
      }
    }
    // A graph without a cell at this column, or without a level, still gets its place with the
    // value 0, so the values stay in step with the labels.
    values[static_cast<size_t>(k)] = v;
    readouts << readout;
  }
  // The drawn levels are offered as text too: the name holds the cursor's frequency, the
  // description one reading for each spectrum.
  profile_->setAccessibleName(frequencyReadout());
  profile_->setAccessibleDescription(readouts.join(QStringLiteral("; ")));
  auto* graph = new CSimpleDataGraphT<float, int>(px, py, values.release(), n, 0, 1, options_);
  // The array was released to the graph, which now has to free it; without this call nobody would.
  graph->SetOwnsData(true);
  target->AddGraph(graph);
  py->SetState(kStateReset);
  target->SetState(kStateReset);
}

}  // namespace svo
