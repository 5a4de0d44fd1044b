/*
 * Lets the user edit how a spectrum is drawn, through three pages that share one attribute record
 * and, for the Y page, a unit index, both owned by the dialog. Initialize fills the record before
 * CreatePages hands out pointers to it; a click then goes through OnCommand into the record and
 * marks the page modified. The X unit chosen on one page decides whether absolute bands are
 * possible on another, so the view page checks again when activated and once more in Apply. Y
 * ranges stay linear in the record and become decibels only for display, whereas a change of X
 * unit rewrites the stored X ranges.
 */
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QButtonGroup>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>

#include <cmath>

#include "optdlgs.h"
#include "qxchart/dialogs.h"
#include "signalarray.h"

namespace svo {

using qx::chart::CRangeEdit;
using qx::chart::DlgItem;
using qx::chart::ParamsKind;
using qx::chart::RangeRecord;

namespace {

// The line sits 7 pixels below the caption's top, about the middle of its 16 pixel height. The
// label starts without text because SetGroupCaption gets both ids together with the text, so the
// two controls must exist before that call.
void groupCaption(QWidget* page, int caption, int line, const QRect& g, const QString& text) {
  OptControl<QLabel>(page, caption, QRect(g.x(), g.y(), 150, 16));
  auto* f = OptControl<QFrame>(page, line, QRect(g.x(), g.y() + 7, g.width(), 2));
  f->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  qx::chart::SetGroupCaption(page, caption, line, text);
}

// Radio buttons with the same parent exclude one another by default, so a page with two sets needs
// a group for each; otherwise a click on a scale button would clear the chosen unit. The page owns
// the group as its Qt parent.
QButtonGroup* group(QWidget* page, std::initializer_list<QRadioButton*> buttons) {
  auto* g = new QButtonGroup(page);
  for (QRadioButton* b : buttons) g->addButton(b);
  return g;
}

// Data, manual and view limits are scaled together so that the record never mixes two units.
void scaleRange(RangeRecord& r, double f) {
  r.dataMin *= f;
  r.dataMax *= f;
  r.manualMin *= f;
  r.manualMax *= f;
  r.viewMin *= f;
  r.viewMax *= f;
}

// These ids double as object names. The linear and logarithmic ids occur on both axis pages, so a
// lookup has to start from the page concerned.
constexpr int kIdWaterfall = 315, kIdTwoD = 321, kIdProfile = 316, kIdBandEdit = 318, kIdBandUpDown = 319;
constexpr int kIdMask = 322, kIdAbsolute = 323, kIdRelative = 324, kIdFourierChange = 336;
constexpr int kIdLinear = 293, kIdLogarithmic = 327;
constexpr int kIdHertz = 277, kIdOrders = 356, kIdRpm = 416;

}  // namespace

// ---- logic ----

XUnit XUnitOf(const SpectrumBlock& block) {
  // Orders have no flag of their own: they are what remains when hz and rpm are both zero. If both
  // were set, hertz would win.
  return block.hz ? XUnit::Hertz : block.rpm ? XUnit::Rpm : XUnit::Orders;
}

// While orders are shown, Range(0) stays in hertz and the orders record holds the shown limits; in
// hertz or rpm, Range(0) itself is in the shown unit. With a run speed of 25 Hz, a view limit of
// 100 Hz becomes 4 orders, and 4 orders become 60 * 25 * 4 = 6000 rpm.
void ConvertXUnit(CSV_SpectrumAttr& attr, XUnit to, double runSpeedHz) {
  SpectrumBlock& b = attr.Block();
  const XUnit from = XUnitOf(b);
  // Without this return, hertz to hertz would reach the last branch and be divided by 60.
  if (from == to) return;
  RangeRecord& x = attr.Range(0);
  RangeRecord& orders = b.orders;
  // Manual and view limits come from the orders record, which may have been edited since the
  // switch to orders. The data limits are still in hertz in Range(0), so they need only the factor
  // 60, and only for rpm.
  if (from == XUnit::Orders) {
    const double f = to == XUnit::Rpm ? 60.0 * runSpeedHz : runSpeedHz;
    x.manualMin = f * orders.manualMin;
    x.manualMax = f * orders.manualMax;
    x.viewMin = f * orders.viewMin;
    x.viewMax = f * orders.viewMax;
    if (to == XUnit::Rpm) {
      x.dataMin *= 60.0;
      x.dataMax *= 60.0;
    }
  } else if (to == XUnit::Orders) {
    // Range(0) goes back to hertz before it is copied, because the orders branch above relies on
    // finding hertz there. The division is left out for a run speed of zero.
    if (from == XUnit::Rpm) scaleRange(x, 1.0 / 60.0);
    orders = x;
    if (runSpeedHz > 0) scaleRange(orders, 1.0 / runSpeedHz);
  } else {
    scaleRange(x, to == XUnit::Rpm ? 60.0 : 1.0 / 60.0);
  }
  b.hz = to == XUnit::Hertz;
  b.rpm = to == XUnit::Rpm;
}

// The floor of 1e-10 keeps the logarithm defined for zero and negative values. With reference 1e-6
// and factor 10, a value of 1e-3 gives 30 dB, and zero gives -40 dB instead of minus infinity.
double ToDecibels(double value, double reference, double factor) {
  return factor * std::log10(std::max(value, 1e-10) / reference);
}

// Inverse of ToDecibels above its floor: 30 dB with reference 1e-6 and factor 10 gives 10^3 * 1e-6
// = 1e-3. A value that was raised to the floor comes back as 1e-10.
double FromDecibels(double shown, double reference, double factor) { return std::pow(10.0, shown / factor) * reference; }

// ---- view page ----

CSV_SpectrumParamsPage::CSV_SpectrumParamsPage(CSV_UIOptions* options, CSV_SpectrumAttr* attr)
    : CSV_ParamsPageT(options, ParamsKind::Spectrum, OptText(options, 1109)), attr_(attr) {
  groupCaption(this, 407, 408, QRect(7, 7, 400, 16), Text(1218));
  waterfall_ = OptControl<QRadioButton>(this, kIdWaterfall, QRect(14, 28, 150, 20), Text(1219));
  profile_ = OptControl<QCheckBox>(this, kIdProfile, QRect(30, 50, 200, 20), Text(1220));
  OptControl<QLabel>(this, 317, QRect(30, 74, 120, 20), Text(1222));
  band_ = OptControl<CRangeEdit>(this, kIdBandEdit, QRect(150, 74, 40, 22));
  band_->SetLimits(0, 20);
  band_->SetFormat("%.0f");
  AddUpDown(kIdBandUpDown, kIdBandEdit, QRect(190, 74, 16, 22), 0, 20, 0);
  OptControl<QLabel>(this, 320, QRect(210, 74, 120, 20), Text(1223));
  twoD_ = OptControl<QRadioButton>(this, kIdTwoD, QRect(14, 100, 150, 20), Text(1221));
  mask_ = OptControl<QCheckBox>(this, kIdMask, QRect(30, 122, 250, 20), Text(1224));
  absolute_ = OptControl<QCheckBox>(this, kIdAbsolute, QRect(30, 144, 250, 20), Text(1225));
  relative_ = OptControl<QCheckBox>(this, kIdRelative, QRect(30, 166, 250, 20), Text(1226));
  group(this, {waterfall_, twoD_});
  groupCaption(this, 409, 410, QRect(7, 194, 400, 16), Text(1227));
  OptControl<QLabel>(this, 328, QRect(14, 214, 300, 20), Text(1228));
  OptControl<QLabel>(this, 329, QRect(320, 214, 60, 20));
  // Each row holds the caption's id, the value label's id and the caption text. The value ids must
  // match those that showFourier fills.
  const int labels[][3] = {{330, 331, 1229}, {332, 333, 1230}, {334, 335, 1231}};
  int y = 236;
  for (const auto& l : labels) {
    OptControl<QLabel>(this, l[0], QRect(14, y, 300, 20), Text(static_cast<unsigned>(l[2])));
    OptControl<QLabel>(this, l[1], QRect(320, y, 60, 20));
    y += 22;
  }
  DlgItem<QLabel>(this, 332)->setToolTip(Text(1258));
  auto* change = OptControl<QPushButton>(this, kIdFourierChange, QRect(300, y + 4, 100, 24), Text(2070));
  setMinimumSize(415, y + 34);
  // The clicked signal comes from user action and not from setChecked, so LoadValues can set the
  // buttons without running OnCommand.
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{waterfall_, twoD_, profile_, mask_, absolute_,
                                                                    relative_, change}) {
    const int id = b->objectName().toInt();
    connect(b, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
  }
  connect(band_, &QLineEdit::textChanged, this, [this] {
    double v = 0;
    // Text set by LoadValues is no edit, and text outside 0..20 is passed over, so the record
    // keeps the last valid width: typing 25 leaves the earlier number stored.
    if (loading_ || !band_->IsInRange(&v)) return;
    const auto width = static_cast<int32_t>(v);
    if (width == attr_->Block().profileBand) return;
    attr_->Block().profileBand = width;
    auto* upDown = DlgItem<QScrollBar>(this, kIdBandUpDown);
    // The edit is the source of this change, so the up-down is moved silently and does not report
    // the same value back.
    const QSignalBlocker quiet(upDown);
    upDown->setValue(width);
    SetModified(true);
  });
  // Comes last because it looks up and fills controls created above.
  LoadValues();
}

void CSV_SpectrumParamsPage::showFourier() {
  const qx::chart::FourierParams& f = attr_->Block().fourier;
  const std::pair<int, int> values[] = {{329, f.samples}, {331, f.lines}, {333, f.averages}, {335, f.overlap}};
  for (auto [id, v] : values) DlgItem<QLabel>(this, id)->setText(QString::asprintf("%d", v));
}

void CSV_SpectrumParamsPage::LoadValues() {
  const SpectrumBlock& b = attr_->Block();
  // Keeps the band edit's textChanged handler from taking the loaded value for a user's change.
  // The absolute bands box is not set here but by CheckAbsoluteBands, through enableRule.
  loading_ = true;
  (b.twoD ? twoD_ : waterfall_)->setChecked(true);
  profile_->setChecked(b.profile);
  mask_->setChecked(b.mask);
  relative_->setChecked(b.relativeBands);
  double band = b.profileBand;
  band_->SetValue(band);
  DlgItem<QScrollBar>(this, kIdBandUpDown)->setValue(static_cast<int>(band));
  loading_ = false;
  enableRule();
  showFourier();
}

// The profile and its band belong to the waterfall; the mask and the band marks belong to the 2-D
// view. Disabled options keep their stored values, so they return when the view is switched back,
// except absolute bands, which CheckAbsoluteBands clears.
void CSV_SpectrumParamsPage::enableRule() {
  const bool twoD = attr_->Block().twoD != 0;
  band_->setEnabled(!twoD);
  DlgItem<QWidget>(this, kIdBandUpDown)->setEnabled(!twoD);
  profile_->setEnabled(!twoD);
  mask_->setEnabled(twoD);
  relative_->setEnabled(twoD);
  CheckAbsoluteBands();
}

// Both view type and X unit count: 2-D in hertz or rpm enables the box, while 2-D in orders or any
// waterfall disables it and explains why in the tooltip.
void CSV_SpectrumParamsPage::CheckAbsoluteBands() {
  SpectrumBlock& b = attr_->Block();
  const bool possible = b.twoD && XUnitOf(b) != XUnit::Orders;
  absolute_->setEnabled(possible);
  if (possible) {
    absolute_->setChecked(b.absoluteBands);
    absolute_->setToolTip({});
    return;
  }
  absolute_->setChecked(false);
  absolute_->setToolTip(Text(1252) + Text(1253));
  // The stored flag is cleared as well as the box, so returning to hertz later does not bring
  // absolute bands back by itself. The page is marked modified only if a set flag was really
  // dropped.
  if (b.absoluteBands) {
    b.absoluteBands = 0;
    SetModified(true);
  }
}

// The X unit may have changed on the X page while this page was hidden.
int CSV_SpectrumParamsPage::OnSetActive() {
  CheckAbsoluteBands();
  return 0;
}

void CSV_SpectrumParamsPage::SetIntValue(int upDownId, int value) {
  // An unchanged value is ignored, so setting the up-down from the record while loading does not
  // mark the page modified.
  if (upDownId != kIdBandUpDown || value == attr_->Block().profileBand) return;
  attr_->Block().profileBand = value;
  SetModified(true);
}

void CSV_SpectrumParamsPage::OnCommand(int id) {
  SpectrumBlock& b = attr_->Block();
  // Stores a flag only if its truth value differs, and returns whether it did, so a click on the
  // already selected button neither marks the page modified nor repeats the enabling.
  auto store = [this](uint8_t& flag, bool on) {
    if ((flag != 0) == on) return false;
    flag = on;
    SetModified(true);
    return true;
  };
  switch (id) {
    // Both buttons lead here, and the state is read from the 2-D button, so one flag describes the
    // pair.
    case kIdWaterfall:
    case kIdTwoD:
      if (store(b.twoD, twoD_->isChecked())) enableRule();
      break;
    case kIdProfile: store(b.profile, profile_->isChecked()); break;
    case kIdMask: store(b.mask, mask_->isChecked()); break;
    case kIdAbsolute: store(b.absoluteBands, absolute_->isChecked()); break;
    case kIdRelative: store(b.relativeBands, relative_->isChecked()); break;
    case kIdFourierChange: {
      // The dialog edits a local copy, so a cancelled run leaves the block's parameters as they
      // were.
      qx::chart::FourierParams f = b.fourier;
      if (!qx::chart::chartDialogs().fourierDialog(f, options_->GetLanguage(), this)) break;
      b.fourier = f;
      showFourier();
      SetModified(true);
      break;
    }
    default: break;
  }
}

// ---- Y page ----

CSV_Spectrum_Y_ParamsPage::CSV_Spectrum_Y_ParamsPage(CSV_UIOptions* options, CSV_SpectrumAttr* attr,
                                                     int32_t* unitIndex, OptDecibels decibels)
    : CSV_ParamsPageT(options, ParamsKind::Spectrum, OptText(options, 1034)),
      attr_(attr),
      unitIndex_(unitIndex),
      db_(decibels) {
  OptControl<QLabel>(this, 411, QRect(7, 200, 150, 16));
  OptControl<QFrame>(this, 412, QRect(7, 207, 300, 2))->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  auto* linear = OptControl<QRadioButton>(this, kIdLinear, QRect(14, 222, 120, 20));
  auto* log = OptControl<QRadioButton>(this, kIdLogarithmic, QRect(140, 222, 180, 20));
  group(this, {linear, log});
  for (QRadioButton* b : {linear, log}) {
    const int id = b->objectName().toInt();
    connect(b, &QRadioButton::clicked, this, [this, id] { OnCommand(id); });
  }
  setMinimumSize(320, 250);
}

void CSV_Spectrum_Y_ParamsPage::OnInitDialog() {
  qx::chart::SetGroupCaption(this, 411, 412, Text(2074));
  DlgItem<QRadioButton>(this, kIdLinear)->setText(Text(2075));
  DlgItem<QRadioButton>(this, kIdLogarithmic)->setText(Text(1217));
  CSV_RangeYPageWindow::OnInitDialog();
}

void CSV_Spectrum_Y_ParamsPage::LoadValues() {
  // The base class loads the edits afterwards; their values pass through ToDisplay, which depends
  // on the same yLinear flag.
  DlgItem<QRadioButton>(this, attr_->Block().yLinear ? kIdLinear : kIdLogarithmic)->setChecked(true);
  CSV_RangeYPageWindow::LoadValues();
}

void CSV_Spectrum_Y_ParamsPage::OnCommand(int id) {
  if (id == kIdLinear || id == kIdLogarithmic) {
    const uint8_t linear = id == kIdLinear;
    if (linear != attr_->Block().yLinear) {
      // The flag must change before Reload, because ToDisplay, FromDisplay and GetUnitText read
      // it. The stored range itself is not converted, only shown on the other scale.
      attr_->Block().yLinear = linear;
      Reload();
      SetModified(true);
    }
  }
  // The base class also gets the ids handled above, since it has commands of its own.
  CSV_RangeYPageWindow::OnCommand(id);
}

// Range 0 is the X axis, and ranges 1 to 4 belong to unit indexes 0 to 3. Index 2 gives range 3,
// and an index of 7 is clamped to 3 and gives range 4.
RangeRecord* CSV_Spectrum_Y_ParamsPage::GetRange() { return &attr_->Range(1 + std::clamp(*unitIndex_, 0, 3)); }

int CSV_Spectrum_Y_ParamsPage::GetSystemOfUnits() {
  return static_cast<CSV_UIOptions*>(options_)->GetSystemOfUnits();
}

int CSV_Spectrum_Y_ParamsPage::GetArrayUnit() {
  const CSV_DOSignalArray* a = static_cast<CSV_UIOptions*>(options_)->GetSignalArray();
  // Without a signal array the unit is reported as 0.
  return a ? a->arrayUnit() : 0;
}

QString CSV_Spectrum_Y_ParamsPage::GetUnitText() {
  return attr_->Block().yLinear ? CSV_RangeYPageWindow::GetUnitText() : Text(2085);
}

double CSV_Spectrum_Y_ParamsPage::ToDisplay(double value) {
  if (attr_->Block().yLinear) return value;
  // The index is clamped as in GetRange, so the reference always belongs to the range being edited
  // and stays inside the array of four.
  return ToDecibels(value, db_.references[static_cast<size_t>(std::clamp(*unitIndex_, 0, 3))], db_.factor);
}

double CSV_Spectrum_Y_ParamsPage::FromDisplay(double value) {
  if (attr_->Block().yLinear) return value;
  return FromDecibels(value, db_.references[static_cast<size_t>(std::clamp(*unitIndex_, 0, 3))], db_.factor);
}

void CSV_Spectrum_Y_ParamsPage::LinkEdits(bool on) {
  CSV_RangeYPageWindow::LinkEdits(on);
  // A linear amplitude cannot start below zero, but a level under the reference is negative in
  // decibels, so the lower bound depends on the scale. It is set after the base call so that this
  // bound is the one that stands.
  Edit(qx::chart::kIdLimitFrom)->SetLimits(attr_->Block().yLinear ? 0.0 : -5.0, 1e12);
}

// ---- X page ----

CSV_Spectrum_X_ParamsPage::CSV_Spectrum_X_ParamsPage(CSV_UIOptions* options, CSV_SpectrumAttr* attr, bool envelope)
    : CSV_ParamsPageT(options, ParamsKind::Spectrum, OptText(options, 1033)), attr_(attr), envelope_(envelope) {
  OptControl<QLabel>(this, 409, QRect(7, 146, 150, 16));
  OptControl<QFrame>(this, 410, QRect(7, 153, 300, 2))->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  auto* hz = OptControl<QRadioButton>(this, kIdHertz, QRect(14, 168, 90, 20));
  auto* orders = OptControl<QRadioButton>(this, kIdOrders, QRect(110, 168, 100, 20));
  auto* rpm = OptControl<QRadioButton>(this, kIdRpm, QRect(216, 168, 90, 20));
  OptControl<QLabel>(this, 411, QRect(7, 200, 150, 16));
  OptControl<QFrame>(this, 412, QRect(7, 207, 300, 2))->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  auto* linear = OptControl<QRadioButton>(this, kIdLinear, QRect(14, 222, 120, 20));
  auto* log = OptControl<QRadioButton>(this, kIdLogarithmic, QRect(140, 222, 150, 20));
  group(this, {hz, orders, rpm});
  group(this, {linear, log});
  for (QRadioButton* b : {hz, orders, rpm, linear, log}) {
    const int id = b->objectName().toInt();
    connect(b, &QRadioButton::clicked, this, [this, id] { OnCommand(id); });
  }
  setMinimumSize(320, 250);
  // Orders need a selected run-speed source every signal has (none below 1 rpm).
  const CSV_DOSignalArray* array = options->GetSignalArray();
  // Envelope spectra never offer orders, and a negative active index means that no source is
  // selected.
  if (array && !envelope_ && array->activeRunSpeed() >= 0 && array->AllHaveRunSpeed(array->activeRunSpeed())) {
    runSpeed_ = true;
    // The array gives revolutions per minute, while ConvertXUnit expects hertz: 1500 rpm becomes
    // 25 Hz. The lowest speed among the signals is used for the whole axis.
    runSpeedHz_ = array->MinRunSpeed(array->activeRunSpeed()) / 60.0;
  }
  orders->setEnabled(runSpeed_);
  // A record saved in orders cannot be shown without a run speed. Switching the flags is enough
  // here, because ConvertXUnit leaves Range(0) in hertz while orders are active.
  if (!runSpeed_ && XUnitOf(attr_->Block()) == XUnit::Orders) {
    attr_->Block().hz = 1;
    attr_->Block().rpm = 0;
    SetModified(true);
  }
}

void CSV_Spectrum_X_ParamsPage::OnInitDialog() {
  qx::chart::SetGroupCaption(this, 409, 410, Text(1267));
  DlgItem<QRadioButton>(this, kIdHertz)->setText(Text(2066));
  DlgItem<QRadioButton>(this, kIdOrders)->setText(Text(1216));
  DlgItem<QRadioButton>(this, kIdRpm)->setText(Text(1165));
  qx::chart::SetGroupCaption(this, 411, 412, Text(2074));
  DlgItem<QRadioButton>(this, kIdLinear)->setText(Text(2075));
  DlgItem<QRadioButton>(this, kIdLogarithmic)->setText(Text(2076));
  CSV_RangePageWindow::OnInitDialog();
  Edit(qx::chart::kIdLimitFrom)->SetLimits(0.0, 1e12);
}

void CSV_Spectrum_X_ParamsPage::LoadValues() {
  const SpectrumBlock& b = attr_->Block();
  const XUnit unit = XUnitOf(b);
  DlgItem<QRadioButton>(this, unit == XUnit::Hertz ? kIdHertz : unit == XUnit::Rpm ? kIdRpm : kIdOrders)
      ->setChecked(true);
  DlgItem<QRadioButton>(this, b.xLinear ? kIdLinear : kIdLogarithmic)->setChecked(true);
  CSV_RangePageWindow::LoadValues();
}

void CSV_Spectrum_X_ParamsPage::OnCommand(int id) {
  SpectrumBlock& b = attr_->Block();
  if (id == kIdLinear || id == kIdLogarithmic) {
    const uint8_t linear = id == kIdLinear;
    if (linear != b.xLinear) {
      // No Reload here, unlike on the Y page: the X limits read the same on both scales.
      b.xLinear = linear;
      SetModified(true);
    }
  } else if (id == kIdHertz || id == kIdOrders || id == kIdRpm) {
    const XUnit to = id == kIdHertz ? XUnit::Hertz : id == kIdRpm ? XUnit::Rpm : XUnit::Orders;
    // Orders are refused without a run speed, which also keeps a zero speed away from the
    // conversion. Reload has to follow the conversion because GetRange may now return a different
    // record.
    if (to != XUnitOf(b) && (to != XUnit::Orders || runSpeed_)) {
      ConvertXUnit(*attr_, to, runSpeedHz_);
      Reload();
      SetModified(true);
    }
  }
  CSV_RangePageWindow::OnCommand(id);
}

// The result changes with the unit, so a pointer obtained before a unit change must not be kept.
RangeRecord* CSV_Spectrum_X_ParamsPage::GetRange() {
  return XUnitOf(attr_->Block()) == XUnit::Orders ? &attr_->Block().orders : &attr_->Range(0);
}

QString CSV_Spectrum_X_ParamsPage::GetUnitText() {
  const XUnit unit = XUnitOf(attr_->Block());
  return Text(unit == XUnit::Hertz ? 2066 : unit == XUnit::Rpm ? 1165 : 2088);
}

std::string CSV_Spectrum_X_ParamsPage::GetNumberFormat() {
  // Orders have three decimals; hertz and rpm follow the options' setting, held to 0..9 so that
  // the format keeps a single digit. A setting of 2 gives "%.2f", and 12 gives "%.9f".
  const int decimals = XUnitOf(attr_->Block()) == XUnit::Orders
                           ? 3
                           : std::clamp(static_cast<CSV_UIOptions*>(options_)->frequencyDecimals, 0, 9);
  return "%." + std::to_string(decimals) + "f";
}

// ---- dialog ----

CSV_SpectrumOptDlg::CSV_SpectrumOptDlg(CSV_UIOptions* options, int startPage, QWidget* parent, OptDecibels decibels)
    : CSV_OptDlg(options, options ? options->GetUserStorage() : nullptr, parent),
      svoOptions_(options),
      startPage_(startPage),
      db_(decibels) {}

void CSV_SpectrumOptDlg::Initialize() {
  // The copy is made only once, since a second call would replace the record the pages point to
  // and lose the edits. It must be in place before the pages are created.
  if (svoOptions_ && !initialized_) {
    // Signal type 2 selects the envelope spectrum, which has its own record, name and title. Apply
    // uses the same flag, so the copy returns to the record it came from.
    envelope_ = svoOptions_->signalType() == 2;
    unitIndex_ = svoOptions_->unitIndex();
    copy_ = envelope_ ? std::make_unique<CSV_SpectrumAttr>(u"EnvSpectAttr", kTitleEnvSpectAttr)
                      : std::make_unique<CSV_SpectrumAttr>(u"SpectrumAttr", kTitleSpectrumAttr);
    copy_->Assign(envelope_ ? svoOptions_->EnvSpectrumAttr() : svoOptions_->SpectrumAttr());
    setWindowTitle(OptText(svoOptions_, envelope_ ? 1181 : 1174));
  }
  CSV_OptDlg::Initialize();
  if (svoOptions_) SetStartPage(startPage_);
}

// The pages keep plain pointers to the copy and the unit index, so both must outlive them; the
// dialog's destructor destroys the pages before its members go.
void CSV_SpectrumOptDlg::CreatePages() {
  viewPage_ = new CSV_SpectrumParamsPage(svoOptions_, copy_.get());
  AddPage(viewPage_);
  AddPage(new CSV_Spectrum_Y_ParamsPage(svoOptions_, copy_.get(), &unitIndex_, db_));
  AddPage(new CSV_Spectrum_X_ParamsPage(svoOptions_, copy_.get(), envelope_));
}

void CSV_SpectrumOptDlg::Apply() {
  // Confirming straight from the X page skips the view page's activation, so absolute bands that
  // became impossible are cleared here, before the copy is assigned and saved.
  if (viewPage_) viewPage_->CheckAbsoluteBands();
  (envelope_ ? svoOptions_->EnvSpectrumAttr() : svoOptions_->SpectrumAttr()).Assign(*copy_);
  SaveSettings(*copy_);
  // The unit chosen on the Y page is the options' only once the dialog is confirmed.
  svoOptions_->setUnitIndex(unitIndex_);
}

// The dialog and its copy live only for this call, so edits that were not applied vanish with
// them.
int RunSpectrumOptionsDialog(CSV_UIOptions& options, int startPage, QWidget* owner, OptDecibels decibels) {
  CSV_SpectrumOptDlg dlg(&options, startPage, owner, decibels);
  return dlg.DoModal();
}

}  // namespace svo
