/*
 * Runs two modal dialogs of the chart: one edits the view range and limits of the Y units and of
 * the X argument, the other picks which extremums to mark and how many. The range dialog works on
 * its own copies: Initialise clears them, so it has to come before LoadArgument and SetUnits, and
 * ShowFirstPage then selects a unit. Typed values reach those copies through ValidateArgument and
 * ValidateUnit, which run on OK and, for units, also when another unit is chosen. The selecting_
 * flag marks changes made by the code itself, so that widget signals don't start that validation
 * or recalculation. Both dialogs are created on first use and kept until DestroyModuleDialogs.
 */
#include "dialogs.h"
#include "output.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

#include "control.h"
#include "init_var.h"
#include "qx/decimals.h"
#include "qx/ui/messagebox.h"

namespace curveview {

namespace {

// Margin for the order checks: a lower bound of 5 with an upper bound of 5 is refused, not just a
// reversed pair.
constexpr double kEpsilon = 1e-12;
// A view bound is kept unless it moved this much (a time argument counts in days: one millisecond).
constexpr double kNumericKeep = 0.001;
constexpr double kTimeKeep = 1.0 / 86400000.0;

std::unique_ptr<TfmRanges> g_ranges;
std::unique_ptr<TfmExtremums> g_extremums;
// When set, it runs dialogs in place of QDialog::exec.
DialogExecFn g_exec;

QString Fixed3(double v) { return FormatFixed(v, 8, 3); }
// View bounds are rounded inwards, 1.2345 to 1.235 here and 9.8765 to 9.876 in UpperBound, so the
// shown range doesn't stick out of the real one and fail the limit check by a rounding error.
QString LowerBound(double v) { return Fixed3(qx::ceilThousandths(v)); }
QString UpperBound(double v) { return Fixed3(qx::floorThousandths(v)); }

// A typed number with the user's or the C decimal separator.
bool ReadNumber(const QLineEdit* edit, double* v) {
  QString t = edit->text().trimmed();
  t.replace(QLocale::system().decimalPoint(), QStringLiteral("."));
  t.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  *v = t.toDouble(&ok);
  return ok && std::isfinite(*v);
}

QDate DateOf(double oleDate) {
  const DateTimeParts p = DecodeDateTime(oleDate);
  return QDate(p.year, p.month, p.day);
}
QTime TimeOf(double oleDate) {
  const DateTimeParts p = DecodeDateTime(oleDate);
  return QTime(p.hour, p.minute, p.second, p.ms);
}
// The time is added as a fraction of a day: 1900-01-01 06:00 is 2 + 21600000 / 86400000 = 2.25.
double OleOf(const QDate& d, const QTime& t) {
  return EncodeDate(d.year(), d.month(), d.day()) + t.msecsSinceStartOfDay() / 86400000.0;
}

QLineEdit* NumberEdit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  return e;
}

// A line2 of 0 means a message with a single line.
void Warn(UINT caption, UINT line1, UINT line2, QWidget* owner) {
  if (line2)
    ResMessageBox2(caption, line1, line2, owner, MB_ICONWARNING);
  else
    ResMessageBox(caption, line1, owner, MB_ICONWARNING);
}

// Texts of a dialog: a missing text keeps the built-in one; true when one was missing.
bool SetText(const std::function<void(const QString&)>& set, UINT id) {
  QString t;
  if (!LoadResText(id, t)) return true;
  set(t);
  return false;
}

}  // namespace

// Lets a temporary axis work out the full range, so the dialog follows the same rule as
// TgrAxe::AutoRange. Only fullMin and fullMax are written back, which lets callers pass either a
// stored unit or a scratch copy.
void AutoRangeOptions(tUnitOptions& o, bool includeLevels, bool margins) {
  TgrAxe a(nullptr, 1);
  a.unitMin = o.unitMin;
  a.unitMax = o.unitMax;
  a.dataMin = o.dataMin;
  a.dataMax = o.dataMax;
  a.hasLowerLevel = o.hasLowerLevel;
  a.hasUpperLevel = o.hasUpperLevel;
  a.lowestLowerLevel = o.lowestLowerLevel;
  a.highestUpperLevel = o.highestUpperLevel;
  a.unitFields = o.unitFields;
  a.mode = 1;
  a.AutoRange(includeLevels, margins);
  o.fullMin = a.fullMin;
  o.fullMax = a.fullMax;
}

// ---- TfmRanges ----

QLabel* TfmRanges::Label(QWidget* parent, const char* text, UINT id) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  // Registers the label so that ApplyTexts can replace its built-in text. Labels that show units
  // or values are created directly, or a resource text would overwrite them.
  labelTexts_.emplace_back(label, id);
  return label;
}

TfmRanges::TfmRanges(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmRanges"));
  setWindowTitle(QStringLiteral("Представление данных"));
  resize(414, 351);
  auto* layout = new QVBoxLayout(this);
  pgRanges = new QTabWidget(this);
  pgRanges->setObjectName(QStringLiteral("pgRanges"));
  layout->addWidget(pgRanges, 1);

  // Page "Ось Y".
  shAxeY = new QWidget(pgRanges);
  auto* y = new QGridLayout(shAxeY);
  y->addWidget(Label(shAxeY, "Для единицы измерения:", 156), 0, 0);
  cbYUnits = new QComboBox(shAxeY);
  cbYUnits->setObjectName(QStringLiteral("cbYUnits"));
  cbYUnits->setToolTip(QStringLiteral("выбрать единицу измерения"));
  y->addWidget(cbYUnits, 0, 1, 1, 3);
  y->addWidget(Label(shAxeY, "Интервал просмотра", 159), 1, 0);
  y->addWidget(Label(shAxeY, "Интервал от", 157), 2, 0);
  edYRangesFrom = NumberEdit(shAxeY, "edYRangesFrom");
  y->addWidget(edYRangesFrom, 2, 1);
  y->addWidget(Label(shAxeY, "до", 158), 2, 2);
  edYRangesTo = NumberEdit(shAxeY, "edYRangesTo");
  y->addWidget(edYRangesTo, 2, 3);
  stYRangeUnit = new QLabel(shAxeY);
  stYRangeUnit->setTextFormat(Qt::PlainText);  // unit names as the family names them
  y->addWidget(stYRangeUnit, 2, 4);
  y->addWidget(Label(shAxeY, "Предел отображения", 160), 3, 0);
  // Builds one limit row and fills the widget members passed by reference. Each row has its own
  // parent panel because Qt makes radio buttons exclusive within a parent; sharing one would tie
  // the lower and upper choices together.
  auto limitPanel = [this, y](const char* name, const char* caption, QRadioButton*& byData, QRadioButton*& byUnits,
                              QLineEdit*& edit, QLabel*& unit, int row, bool lower) {
    auto* panel = new QWidget(shAxeY);
    panel->setObjectName(QString::fromLatin1(name));
    auto* h = new QHBoxLayout(panel);
    h->addWidget(Label(panel, caption, lower ? 154 : 155));
    byData = new QRadioButton(QStringLiteral("По данным"), panel);
    byData->setProperty("Tag", 0);
    byData->setChecked(true);
    byUnits = new QRadioButton(QStringLiteral("Вручную"), panel);
    byUnits->setProperty("Tag", 1);
    edit = new QLineEdit(panel);
    edit->setEnabled(false);
    unit = new QLabel(panel);
    unit->setTextFormat(Qt::PlainText);
    h->addWidget(byData);
    h->addWidget(byUnits);
    h->addWidget(edit);
    h->addWidget(unit);
    y->addWidget(panel, row, 0, 1, 5);
    // One connection is enough: the two buttons exclude each other, so choosing "by data" toggles
    // this one off and reports manual = false.
    connect(byUnits, &QRadioButton::toggled, this, [this, lower](bool on) { LimitRadio(lower, on); });
    return panel;
  };
  pnlYLimitsFrom = limitPanel("pnlYLimitsFrom", "Предел от:", rbYLimitsFromByData, rbYLimitsFromByUnits, edYLimitsFrom,
                              stYLimitsFromUnit, 4, true);
  pnlYLimitsTo = limitPanel("pnlYLimitsTo", "Предел до:", rbYLimitsToByData, rbYLimitsToByUnits, edYLimitsTo,
                            stYLimitsToUnit, 5, false);
  edYLimitsFrom->setObjectName(QStringLiteral("edYLimitsFrom"));
  edYLimitsTo->setObjectName(QStringLiteral("edYLimitsTo"));
  // The tab order matters: ApplyTexts and ShowFirstPage address this page as 0 and the X page as
  // 1.
  pgRanges->addTab(shAxeY, QStringLiteral("Ось Y"));

  // Page "Ось X".
  shAxeX = new QWidget(pgRanges);
  auto* x = new QVBoxLayout(shAxeX);
  auto* unitRow = new QHBoxLayout;
  unitRow->addWidget(Label(shAxeX, "Для единицы измерения:", 156));
  lbXUnitName = new QLabel(shAxeX);
  lbXUnitName->setTextFormat(Qt::PlainText);
  unitRow->addWidget(lbXUnitName);
  x->addLayout(unitRow);
  x->addWidget(Label(shAxeX, "Интервал просмотра", 159));
  // The X page holds a numeric and a date/time version of its panels; Initialise shows the one
  // that fits the argument.
  pnlXRangesData = new QWidget(shAxeX);
  auto* rd = new QHBoxLayout(pnlXRangesData);
  rd->addWidget(Label(pnlXRangesData, "Интервал от", 157));
  edXDataRangesFrom = NumberEdit(pnlXRangesData, "edXDataRangesFrom");
  rd->addWidget(edXDataRangesFrom);
  rd->addWidget(Label(pnlXRangesData, "до", 158));
  edXDataRangesTo = NumberEdit(pnlXRangesData, "edXDataRangesTo");
  rd->addWidget(edXDataRangesTo);
  x->addWidget(pnlXRangesData);
  pnlXRangesTime = new QWidget(shAxeX);
  auto* rt = new QGridLayout(pnlXRangesTime);
  rt->addWidget(Label(pnlXRangesTime, "Интервал от", 157), 0, 0);
  dtXTimeRangesDateFrom = new QDateEdit(pnlXRangesTime);
  dtXTimeRangesTimeFrom = new QTimeEdit(pnlXRangesTime);
  rt->addWidget(dtXTimeRangesDateFrom, 0, 1);
  rt->addWidget(dtXTimeRangesTimeFrom, 0, 2);
  rt->addWidget(Label(pnlXRangesTime, "до", 158), 1, 0);
  dtXTimeRangesDateTo = new QDateEdit(pnlXRangesTime);
  dtXTimeRangesTimeTo = new QTimeEdit(pnlXRangesTime);
  rt->addWidget(dtXTimeRangesDateTo, 1, 1);
  rt->addWidget(dtXTimeRangesTimeTo, 1, 2);
  // Milliseconds are shown because ValidateArgument stores time changes down to about one
  // millisecond.
  for (QTimeEdit* t : {dtXTimeRangesTimeFrom, dtXTimeRangesTimeTo}) t->setDisplayFormat(QStringLiteral("HH:mm:ss.zzz"));
  x->addWidget(pnlXRangesTime);
  x->addWidget(Label(shAxeX, "Предел отображения", 160));
  pnlXLimitsData = new QWidget(shAxeX);
  auto* ld = new QHBoxLayout(pnlXLimitsData);
  ld->addWidget(Label(pnlXLimitsData, "Предел от", 154));
  stXDataLimitsFrom = new QLabel(pnlXLimitsData);
  ld->addWidget(stXDataLimitsFrom);
  ld->addWidget(Label(pnlXLimitsData, "до", 158));
  stXDataLimitsTo = new QLabel(pnlXLimitsData);
  for (QLabel* l : {stXDataLimitsFrom, stXDataLimitsTo}) l->setTextFormat(Qt::PlainText);  // a value and its unit
  ld->addWidget(stXDataLimitsTo);
  x->addWidget(pnlXLimitsData);
  pnlXLimitsTime = new QWidget(shAxeX);
  auto* lt = new QHBoxLayout(pnlXLimitsTime);
  lt->addWidget(Label(pnlXLimitsTime, "Предел от", 154));
  stXTimeLimitsDateFrom = new QLabel(pnlXLimitsTime);
  stXTimeLimitsTimeFrom = new QLabel(pnlXLimitsTime);
  lt->addWidget(stXTimeLimitsDateFrom);
  lt->addWidget(stXTimeLimitsTimeFrom);
  lt->addWidget(Label(pnlXLimitsTime, "до", 158));
  stXTimeLimitsDateTo = new QLabel(pnlXLimitsTime);
  stXTimeLimitsTimeTo = new QLabel(pnlXLimitsTime);
  lt->addWidget(stXTimeLimitsDateTo);
  lt->addWidget(stXTimeLimitsTimeTo);
  x->addWidget(pnlXLimitsTime);
  x->addStretch(1);
  pgRanges->addTab(shAxeX, QStringLiteral("Ось X"));

  auto* buttons = new QHBoxLayout;
  btDefault = new QPushButton(QStringLiteral("По умолчанию"), this);
  btOK = new QPushButton(QStringLiteral("OK"), this);
  btOK->setDefault(true);
  btCancel = new QPushButton(QStringLiteral("Cancel"), this);
  buttons->addWidget(btDefault);
  buttons->addStretch(1);
  buttons->addWidget(btOK);
  buttons->addWidget(btCancel);
  layout->addLayout(buttons);
  // OK goes through Ok() and not straight to accept(), so a failed check can keep the dialog open.
  connect(btOK, &QPushButton::clicked, this, [this] { Ok(); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btDefault, &QPushButton::clicked, this, [this] { Default(); });
  connect(cbYUnits, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!selecting_) SelectUnit(i);
  });
  for (QLineEdit* e : {edYRangesFrom, edYRangesTo, edYLimitsFrom, edYLimitsTo, edXDataRangesFrom, edXDataRangesTo})
    e->installEventFilter(this);
}

// Returning true swallows the key. Digits, minus and the system decimal separator get through, as
// do keys without text such as the arrows. Text pasted with the mouse doesn't pass here, so
// ReadNumber still has to check the whole string.
bool TfmRanges::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && qobject_cast<QLineEdit*>(watched)) {
    auto* k = static_cast<QKeyEvent*>(event);
    const QString t = k->text();
    if (k->key() == Qt::Key_Backspace || t.isEmpty()) return false;
    const QChar c = t.at(0);
    const bool allowed = c.isDigit() || c == QLatin1Char('-') || c == QLocale::system().decimalPoint().at(0);
    return !allowed;
  }
  return QDialog::eventFilter(watched, event);
}

// Without unit headers the dialog still works but hides the Default button. If the interface can't
// be obtained, the dialog stays cleared and keeps its earlier flags and texts, because the error
// is returned before those are set.
HRESULT TfmRanges::Initialise(IUnknown* unitHeaders, LANGID language, bool limitsEditable, bool includeLevels,
                              bool margins, bool timeArgument) {
  auto clear = [this] { Clear(); };
  clear();
  if (unitHeaders) {
    const HRESULT hr = unitHeaders->QueryInterface(IID_IUnitHeaderArray, unitHeaders_.put_void());
    if (FAILED(hr) || !unitHeaders_) {
      clear();
      // A query that succeeds but yields no pointer is also reported as a failure.
      return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    btDefault->show();
  } else {
    btDefault->hide();
  }
  language_ = language;
  limitsEditable_ = limitsEditable;
  includeLevels_ = includeLevels;
  margins_ = margins;
  timeArgument_ = timeArgument;
  ApplyTexts();
  // This disables the radio buttons and edits together. ShowLimits still fills them and
  // ValidateUnit still reads them, so limits that can't be edited still bound the view range.
  pnlYLimitsFrom->setEnabled(limitsEditable);
  pnlYLimitsTo->setEnabled(limitsEditable);
  pnlXRangesTime->setVisible(timeArgument);
  pnlXLimitsTime->setVisible(timeArgument);
  pnlXRangesData->setVisible(!timeArgument);
  pnlXLimitsData->setVisible(!timeArgument);
  return S_OK;
}

void TfmRanges::Clear() {
  unitHeaders_ = nullptr;
  argument_ = tUnitOptions{};
  currentIndex_ = -1;
  // Clearing the list changes the combo box index, and without the guard that signal would call
  // SelectUnit while units_ still holds the old entries.
  selecting_ = true;
  cbYUnits->clear();
  selecting_ = false;
  units_.clear();
}

void TfmRanges::ApplyTexts() {
  // The |= operator evaluates its right side even when missing is already true, so one absent text
  // doesn't stop the others from loading, and the sink gets a single report for them all.
  bool missing = false;
  missing |= SetText([this](const QString& t) { setWindowTitle(t); }, 162);
  missing |= SetText([this](const QString& t) { cbYUnits->setToolTip(t); }, 144);
  missing |= SetText([this](const QString& t) { pgRanges->setTabText(0, t); }, 151);
  missing |= SetText([this](const QString& t) { pgRanges->setTabText(1, t); }, 152);
  for (QRadioButton* b : {rbYLimitsFromByData, rbYLimitsToByData})
    missing |= SetText([b](const QString& t) { b->setText(t); }, 163);
  for (QRadioButton* b : {rbYLimitsFromByUnits, rbYLimitsToByUnits})
    missing |= SetText([b](const QString& t) { b->setText(t); }, 164);
  for (const auto& [label, id] : labelTexts_)
    missing |= SetText([l = label](const QString& t) { l->setText(t); }, id);
  missing |= SetText([this](const QString& t) { btDefault->setText(t); }, 1223);
  missing |= SetText([this](const QString& t) { btDefault->setToolTip(t); }, 146);
  missing |= SetText([this](const QString& t) { btOK->setText(t); }, 147);
  missing |= SetText([this](const QString& t) { btOK->setToolTip(t); }, 148);
  missing |= SetText([this](const QString& t) { btCancel->setText(t); }, 149);
  missing |= SetText([this](const QString& t) { btCancel->setToolTip(t); }, 150);
  if (missing && errorSink) errorSink(TRENDVIEW_ERROR_USUAL, 1083, GUID_NULL, true, 1084, CURVEVIEW_E_NOTEXT);
}

void TfmRanges::LoadArgument(const tUnitOptions& argument) {
  argument_ = argument;
  ShowArgument();
}

void TfmRanges::StoreArgument(tUnitOptions& argument) const { argument = argument_; }

void TfmRanges::ShowArgument() {
  const QString unit = QString::fromStdString(argument_.name);
  lbXUnitName->setText(unit);
  if (timeArgument_) {
    // In this pattern "/" becomes the system date separator, and "mm" is the month because no hour
    // comes before it. The time pattern uses "nn" for minutes.
    stXTimeLimitsDateFrom->setText(FormatDateTime(QStringLiteral("dd/mm/yyyy"), argument_.fullMin));
    stXTimeLimitsTimeFrom->setText(FormatDateTime(QStringLiteral("hh:nn:ss"), argument_.fullMin));
    stXTimeLimitsDateTo->setText(FormatDateTime(QStringLiteral("dd/mm/yyyy"), argument_.fullMax));
    stXTimeLimitsTimeTo->setText(FormatDateTime(QStringLiteral("hh:nn:ss"), argument_.fullMax));
    // The range has to be set before the dates, since QDateEdit holds a date inside its current
    // range and one left from an earlier argument could change the new value. It reaches a day
    // past each limit; ValidateArgument does the exact check.
    for (QDateEdit* d : {dtXTimeRangesDateFrom, dtXTimeRangesDateTo})
      d->setDateRange(DateOf(argument_.fullMin - 1), DateOf(argument_.fullMax + 1));
    dtXTimeRangesDateFrom->setDate(DateOf(argument_.viewMin));
    dtXTimeRangesTimeFrom->setTime(TimeOf(argument_.viewMin));
    dtXTimeRangesDateTo->setDate(DateOf(argument_.viewMax));
    dtXTimeRangesTimeTo->setTime(TimeOf(argument_.viewMax));
  } else {
    stXDataLimitsFrom->setText(FormatFixed(argument_.fullMin, 15, 5) + QLatin1Char(' ') + unit);
    stXDataLimitsTo->setText(FormatFixed(argument_.fullMax, 15, 5) + QLatin1Char(' ') + unit);
    edXDataRangesFrom->setText(LowerBound(argument_.viewMin));
    edXDataRangesTo->setText(UpperBound(argument_.viewMax));
  }
}

void TfmRanges::SetUnits(const std::vector<tUnitOptions>& units) {
  // Adding the first item to an empty combo box selects it and emits a signal. The guard keeps
  // SelectUnit out, and the index is then set back to -1, so no unit is active until
  // ShowFirstPage.
  selecting_ = true;
  cbYUnits->clear();
  units_ = units;
  for (const tUnitOptions& u : units_) cbYUnits->addItem(QString::fromStdString(u.name));
  currentIndex_ = -1;
  cbYUnits->setCurrentIndex(-1);
  selecting_ = false;
}

void TfmRanges::ShowFirstPage() {
  pgRanges->setCurrentIndex(0);
  // A unit that is already selected is kept.
  if (currentIndex_ < 0 && !units_.empty()) SelectUnit(0);
}

bool TfmRanges::SelectUnit(int index) {
  // The unit being left must pass its checks first. If it fails, the combo box goes back to that
  // unit, under the guard so that this doesn't start another selection. With no current unit
  // ValidateUnit returns true, so the first selection goes through.
  if (!ValidateUnit()) {
    selecting_ = true;
    cbYUnits->setCurrentIndex(currentIndex_);
    selecting_ = false;
    return false;
  }
  // An index outside the list means no unit, and ShowUnit then empties and disables the fields.
  currentIndex_ = index >= 0 && index < static_cast<int>(units_.size()) ? index : -1;
  selecting_ = true;
  cbYUnits->setCurrentIndex(currentIndex_);
  selecting_ = false;
  ShowUnit();
  return true;
}

void TfmRanges::ShowViewRange() {
  const tUnitOptions* u = Current();
  for (QLineEdit* e : {edYRangesFrom, edYRangesTo}) {
    e->setEnabled(u != nullptr);
    if (!u) e->clear();
  }
  if (u) {
    edYRangesFrom->setText(LowerBound(u->viewMin));
    edYRangesTo->setText(UpperBound(u->viewMax));
  }
}

void TfmRanges::ShowLimits() {
  tUnitOptions* u = Current();
  // The old flag is restored at the end rather than cleared, so a call from inside a guarded
  // section doesn't lift the guard. It is needed here because setChecked would otherwise trigger
  // LimitRadio.
  const bool was = selecting_;
  selecting_ = true;
  if (!u) {
    rbYLimitsFromByData->setChecked(true);
    rbYLimitsToByData->setChecked(true);
    for (QLineEdit* e : {edYLimitsFrom, edYLimitsTo}) {
      e->setEnabled(false);
      e->clear();
    }
  } else {
    // Updates fullMin and fullMax in the stored unit, not just on the screen.
    AutoRangeOptions(*u, includeLevels_, margins_);
    edYLimitsFrom->setText(Fixed3(u->fullMin));
    edYLimitsTo->setText(Fixed3(u->fullMax));
    const bool low = (u->unitFields & E_UNITHEADER_FIELD_UNIT_MIN) != 0;
    const bool high = (u->unitFields & E_UNITHEADER_FIELD_UNIT_MAX) != 0;
    (low ? rbYLimitsFromByUnits : rbYLimitsFromByData)->setChecked(true);
    (high ? rbYLimitsToByUnits : rbYLimitsToByData)->setChecked(true);
    edYLimitsFrom->setEnabled(low);
    edYLimitsTo->setEnabled(high);
  }
  selecting_ = was;
}

void TfmRanges::ShowUnit() {
  ShowViewRange();
  ShowLimits();
  const QString unit = Current() ? QString::fromStdString(Current()->name) : QString();
  for (QLabel* l : {stYRangeUnit, stYLimitsFromUnit, stYLimitsToUnit}) l->setText(unit);
}

void TfmRanges::LimitRadio(bool lower, bool manual) {
  if (selecting_) return;
  QLineEdit* edit = lower ? edYLimitsFrom : edYLimitsTo;
  edit->setEnabled(manual);
  tUnitOptions* u = Current();
  if (!u) return;
  // Works on a copy: switching between data and manual just previews the limit the axis would
  // give. The stored unit gets the new choice in ValidateUnit. Any number typed in this edit is
  // replaced.
  tUnitOptions scratch = *u;
  const uint16_t bit = lower ? E_UNITHEADER_FIELD_UNIT_MIN : E_UNITHEADER_FIELD_UNIT_MAX;
  scratch.unitFields = manual ? (scratch.unitFields | bit) : (scratch.unitFields & ~bit);
  AutoRangeOptions(scratch, includeLevels_, margins_);
  edit->setText(Fixed3(lower ? scratch.fullMin : scratch.fullMax));
}

// Checks the limits first, then the view range against them, and stores the typed values only once
// all checks have passed. A refusal shows the stored values again for the group that failed. No
// current unit counts as valid.
bool TfmRanges::ValidateUnit() {
  tUnitOptions* u = Current();
  if (!u) return true;
  // 2. The limits from the data.
  tUnitOptions data = *u;
  data.unitFields &= ~(E_UNITHEADER_FIELD_UNIT_MIN | E_UNITHEADER_FIELD_UNIT_MAX);
  AutoRangeOptions(data, includeLevels_, margins_);
  // These are the defaults for sides that aren't manual. If the data gives 0 to 100 and only the
  // lower limit is typed, as 20, the view is checked against 20 to 100.
  double lo = data.fullMin, hi = data.fullMax;
  // 3. Typed limits.
  const bool manualLow = !rbYLimitsFromByData->isChecked();
  const bool manualHigh = !rbYLimitsToByData->isChecked();
  if ((manualLow && !ReadNumber(edYLimitsFrom, &lo)) || (manualHigh && !ReadNumber(edYLimitsTo, &hi))) {
    Warn(1126, 1123, 1124, this);
    ShowLimits();
    return false;
  }
  // 4.
  if (lo + kEpsilon > hi) {
    Warn(1126, 1120, 1124, this);
    ShowLimits();
    return false;
  }
  // 5. The view range.
  double from = 0, to = 0;
  if (!ReadNumber(edYRangesFrom, &from) || !ReadNumber(edYRangesTo, &to)) {
    Warn(1125, 1123, 1124, this);
    ShowViewRange();
    return false;
  }
  // 6. Corrections.
  if (from < lo || from > hi) {
    // An outlying bound is replaced and checking goes on. The lower bound goes to the lower limit
    // even when it was too high: with limits 0 to 100, both -5 and 150 become 0.
    from = lo;
    Warn(1125, 1121, 0, this);
  }
  if (to < lo || to > hi) {
    to = hi;
    Warn(1125, 1122, 0, this);
  }
  // 7.
  if (from + kEpsilon > to) {
    // A correction can lead here too: with limits 0 to 100, a view of -5 to 0 becomes 0 to 0 and
    // is refused.
    Warn(1125, 1120, 1124, this);
    ShowLimits();
    ShowViewRange();
    return false;
  }
  // 8. Store.
  if (manualLow) {
    u->unitMin = lo;
    u->unitFields |= E_UNITHEADER_FIELD_UNIT_MIN;
  } else {
    // Only the flag is cleared; the earlier unitMin value stays in the unit.
    u->unitFields &= ~E_UNITHEADER_FIELD_UNIT_MIN;
  }
  if (manualHigh) {
    u->unitMax = hi;
    u->unitFields |= E_UNITHEADER_FIELD_UNIT_MAX;
  } else {
    u->unitFields &= ~E_UNITHEADER_FIELD_UNIT_MAX;
  }
  u->fullMin = lo;
  u->fullMax = hi;
  // The edits show three decimals, so an untouched field can differ slightly from the stored
  // bound. For 1.2345 the field holds 1.235, a difference of 0.0005, and the exact value is kept.
  // Without this, pressing OK unchanged would shift the view.
  if (std::fabs(from - u->viewMin) >= kNumericKeep) u->viewMin = from;
  if (std::fabs(to - u->viewMax) >= kNumericKeep) u->viewMax = to;
  return true;
}

// Stricter than ValidateUnit: a bound outside the limits is refused, not corrected, because the
// limits of the argument can't be edited here.
bool TfmRanges::ValidateArgument() {
  double from = 0, to = 0;
  if (timeArgument_) {
    from = OleOf(dtXTimeRangesDateFrom->date(), dtXTimeRangesTimeFrom->time());
    to = OleOf(dtXTimeRangesDateTo->date(), dtXTimeRangesTimeTo->time());
  } else if (!ReadNumber(edXDataRangesFrom, &from) || !ReadNumber(edXDataRangesTo, &to)) {
    Warn(1127, 1123, 1124, this);
    ShowArgument();
    return false;
  }
  if (from + kEpsilon > to) {
    Warn(1127, 1120, 1124, this);
    return false;
  }
  // The date and time fields carry whole milliseconds, so a view that starts exactly at the limit
  // may come back a fraction of a millisecond outside it. 1e-6 of a day, about 86 ms, absorbs
  // that.
  const double widen = timeArgument_ ? 1e-6 : 0.0;
  const double lo = argument_.fullMin - widen, hi = argument_.fullMax + widen;
  if (from < lo || from > hi) {
    Warn(1127, 1121, 1124, this);
    ShowArgument();
    return false;
  }
  if (to < lo || to > hi) {
    Warn(1127, 1122, 1124, this);
    ShowArgument();
    return false;
  }
  const double keep = timeArgument_ ? kTimeKeep : kNumericKeep;
  if (std::fabs(from - argument_.viewMin) >= keep) argument_.viewMin = from;
  if (std::fabs(to - argument_.viewMax) >= keep) argument_.viewMax = to;
  return true;
}

void TfmRanges::Ok() {
  // The argument is checked first, and the unit check is skipped when it fails, so the user isn't
  // warned about both at once. If only the unit fails, argument_ may already hold the new range.
  const bool argumentValid = ValidateArgument();
  const bool unitValid = argumentValid && ValidateUnit();
  if (argumentValid && unitValid) {
    accept();
    return;
  }
  // Choosing OK in this question returns to the open dialog for another try; any other answer
  // closes it as cancelled.
  if (ResMessageBox(1129, 1128, this, MB_OKCANCEL | MB_ICONQUESTION) == IDOK) return;
  reject();
}

// Copies limits and flags from the headers into units with the same id; units without a header
// keep theirs, and view ranges are left alone. Should an id occur twice in the headers, the later
// entry wins.
void TfmRanges::Default() {
  if (!unitHeaders_) return;
  const ULONG n = unitHeaders_->GetCount();
  const tUnitHeader* h = unitHeaders_->first();
  for (ULONG i = 0; h && i < n; ++i)
    for (tUnitOptions& u : units_)
      if (u.unitId == h[i].fUnitID) {
        u.unitMin = h[i].fUnitMin;
        u.unitMax = h[i].fUnitMax;
        u.unitFields = h[i].fields;
      }
  // Recalculates the full range of the current unit only. The others get theirs when they are
  // selected.
  ShowLimits();
}

// ---- TfmExtremums ----

TfmExtremums::TfmExtremums(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmExtremums"));
  setWindowTitle(QStringLiteral("Экстремумы"));
  resize(319, 235);
  auto* layout = new QVBoxLayout(this);
  // Builds one pair of options in its own group box, which keeps the pairs independent of each
  // other, and checks the first option.
  auto group = [this, layout](const char* name, const char* a, const char* b, QRadioButton*& ra, QRadioButton*& rb) {
    auto* g = new QGroupBox(this);
    g->setObjectName(QString::fromLatin1(name));
    auto* h = new QHBoxLayout(g);
    ra = new QRadioButton(QString::fromUtf8(a), g);
    rb = new QRadioButton(QString::fromUtf8(b), g);
    ra->setChecked(true);
    h->addWidget(ra);
    h->addWidget(rb);
    layout->addWidget(g);
    return g;
  };
  group("rgExtremumType", "Максимумы", "Минимумы", rbMaxima, rbMinima);
  group("rgTrendGroup", "Активный график", "Все графики", rbActive, rbAll);
  QGroupBox* search = rgSearchRange = group("rgSearchRange", "По выделенному", "Полный", rbBySelection, rbFull);
  search->setTitle(QStringLiteral(" Диапазон поиска "));
  // The user sees this choice but can't change it; it is set through SetOptions.
  search->setEnabled(false);
  auto* count = new QHBoxLayout;
  lbExtremumsCnt = new QLabel(QStringLiteral("Количество меток : "), this);
  count->addWidget(lbExtremumsCnt);
  edExtremumsCnt = new QLineEdit(QStringLiteral("10"), this);
  edExtremumsCnt->setObjectName(QStringLiteral("edExtremumsCnt"));
  udExtremumsCnt = new QSpinBox(this);
  udExtremumsCnt->setRange(1, 50);
  udExtremumsCnt->setValue(10);
  // Narrow because it serves just as the arrows: the number is read in the edit beside it, while
  // the spin box holds the value that Count() returns.
  udExtremumsCnt->setFixedWidth(18);
  count->addWidget(edExtremumsCnt);
  count->addWidget(udExtremumsCnt);
  layout->addLayout(count);
  auto* buttons = new QHBoxLayout;
  btOK = new QPushButton(QStringLiteral("OK"), this);
  btOK->setDefault(true);
  btCancel = new QPushButton(QStringLiteral("Cancel"), this);
  buttons->addStretch(1);
  buttons->addWidget(btOK);
  buttons->addWidget(btCancel);
  layout->addLayout(buttons);
  connect(btOK, &QPushButton::clicked, this, [this] {
    // The typed number is taken over here because Enter can press the default button while the
    // edit still has the focus.
    CountEditLeft();
    accept();
  });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(edExtremumsCnt, &QLineEdit::editingFinished, this, [this] { CountEditLeft(); });
  connect(udExtremumsCnt, &QSpinBox::valueChanged, this,
          [this](int v) { edExtremumsCnt->setText(QString::number(v)); });
  edExtremumsCnt->installEventFilter(this);
}

// Lets digits through but no minus sign, as the count is at least 1.
bool TfmExtremums::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edExtremumsCnt && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    if (k->key() == Qt::Key_Backspace || k->text().isEmpty()) return false;
    return !k->text().at(0).isDigit();
  }
  return QDialog::eventFilter(watched, event);
}

void TfmExtremums::ApplyTexts() {
  bool missing = false;
  missing |= SetText([this](const QString& t) { setWindowTitle(t); }, 1146);
  const std::pair<QRadioButton*, UINT> items[] = {{rbMaxima, 1137}, {rbMinima, 1136}, {rbActive, 1138},
                                                  {rbAll, 1139},    {rbBySelection, 1141}, {rbFull, 1142}};
  for (const auto& [button, id] : items)
    missing |= SetText([b = button](const QString& t) { b->setText(t); }, id);
  missing |= SetText([this](const QString& t) { rgSearchRange->setTitle(t); }, 1140);
  missing |= SetText([this](const QString& t) { lbExtremumsCnt->setText(t); }, 1143);
  missing |= SetText([this](const QString& t) { btOK->setText(t); }, 1144);
  missing |= SetText([this](const QString& t) { btCancel->setText(t); }, 1145);
  if (missing && errorSink) errorSink(TRENDVIEW_ERROR_USUAL, 1083, GUID_NULL, true, 1084, CURVEVIEW_E_NOTEXT);
}

// Type and trend take 0 for the first option and anything else for the second. For search it is 1
// that selects the full range, and other values mean the selection. TypeIndex, TrendIndex and
// SearchIndex return the same codes.
void TfmExtremums::SetOptions(int type, int trend, int search, int count) {
  (type == 0 ? rbMaxima : rbMinima)->setChecked(true);
  (trend == 0 ? rbActive : rbAll)->setChecked(true);
  (search == 1 ? rbFull : rbBySelection)->setChecked(true);
  udExtremumsCnt->setValue(std::clamp(count, 1, 50));
  edExtremumsCnt->setText(QString::number(udExtremumsCnt->value()));
}

int TfmExtremums::TypeIndex() const { return rbMaxima->isChecked() ? 0 : 1; }
int TfmExtremums::TrendIndex() const { return rbActive->isChecked() ? 0 : 1; }
int TfmExtremums::SearchIndex() const { return rbFull->isChecked() ? 1 : 0; }
int TfmExtremums::Count() const { return udExtremumsCnt->value(); }

void TfmExtremums::CountEditLeft() {
  bool ok = false;
  const qlonglong v = edExtremumsCnt->text().toLongLong(&ok);
  // Out-of-range numbers are clamped, so 0 becomes 1 and 200 becomes 50. Text that isn't a number,
  // including an empty field, leaves the last value in place.
  if (ok) udExtremumsCnt->setValue(static_cast<int>(std::clamp<qlonglong>(v, 1, 50)));
  // Written explicitly because the spin box signals only real changes: with 50 already set, typing
  // 99 gives 50 again, no signal comes, and the edit would go on showing 99.
  edExtremumsCnt->setText(QString::number(udExtremumsCnt->value()));
}

// ---- The module's instances ----

TfmRanges* ModuleRangesDialog(TCurveViewX* form) {
  if (!g_ranges) {
    g_ranges = std::make_unique<TfmRanges>();
    // Set before any texts are loaded, since Initialise reports missing ones through this sink. A
    // later call returns the existing dialog and doesn't look at its form.
    if (form) g_ranges->errorSink = form->OnDetailedError;
  }
  return g_ranges.get();
}

TfmExtremums* ModuleExtremumsDialog(TCurveViewX* form) {
  if (!g_extremums) {
    g_extremums = std::make_unique<TfmExtremums>();
    if (form) g_extremums->errorSink = form->OnDetailedError;
    // These texts are loaded once, at creation, whereas the range dialog reloads its own on each
    // successful Initialise.
    g_extremums->ApplyTexts();
  }
  return g_extremums.get();
}

// Pointers handed out earlier by the two functions above become invalid here; the next call to
// either creates a new dialog.
void DestroyModuleDialogs() {
  g_ranges.reset();
  g_extremums.reset();
  DestroyOutputDialogs();
}

// Passing an empty function brings back the normal QDialog::exec.
void SetDialogExecFn(DialogExecFn fn) { g_exec = std::move(fn); }

int ExecDialog(QDialog* dialog) { return g_exec ? g_exec(dialog) : dialog->exec(); }

}  // namespace curveview
