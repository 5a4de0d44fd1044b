/*
 * Builds two settings forms, one for a time interval and one for choosing a device. The interval
 * form keeps no record of its own: Show spreads one over the controls and Take puts one together
 * from them, with the times of day held apart because the date boxes edit dates alone. User edits
 * end in SmthChange, which recomputes the interval, writes the bounds back and passes the result
 * to onChange. m_bUpdating is set while code changes the controls, since some Qt signals fire then
 * too. The device form serves as a dialog or as part of a page, and its texts and list are filled
 * from outside.
 */
#include "settingsforms.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "qxfw/registry.h"
#include "settings.h"
#include "qxfwui/viewerreport.h"

namespace treedesk {

namespace {

// Name of the property that holds a control's mode mask. UpdateEnabling enables a tagged control
// when its mask shares a bit with the current mode.
constexpr const char* kTag = "intervTag";

QDate toDate(FILETIME t) {
  const auto c = tovik_interval::ToCivil(t);
  return QDate(static_cast<int>(c.year), c.month, c.day);
}

int64_t timeOfDay(FILETIME t) { return tovik_interval::ToCivil(t).timeOfDay; }

// Joins a date from a box with a time of day kept beside it; toDate and timeOfDay make the
// opposite split.
FILETIME fromDate(const QDate& d, int64_t time) { return tovik_interval::FromCivil(d.year(), d.month(), d.day(), time); }

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
uint64_t ticks(FILETIME t) { return t.dwLowDateTime | (uint64_t{t.dwHighDateTime} << 32); }

}  // namespace

TIntervConfigForm::TIntervConfigForm(QWidget* parent) : QWidget(parent) {
  resize(340, 265);
  setWindowTitle(ResString(14300));
  auto* outer = new QVBoxLayout(this);
  auto* group = new QGroupBox(ResString(14301), this);
  // A disabled group box would disable everything inside it, so its mask covers all 16 low bits.
  // The three top buttons get the same mask and stay selectable.
  group->setProperty(kTag, 0xFFFF);
  outer->addWidget(group);
  auto* grid = new QGridLayout(group);
  rbAll = new QRadioButton(ResString(14302), group);
  rbInterval = new QRadioButton(ResString(14303), group);
  rbUpToNow = new QRadioButton(ResString(14306), group);
  // All six radio buttons share one parent, and Qt would treat them as a single exclusive set. Two
  // groups let a lower button stay checked while the top choice changes.
  auto* top = new QButtonGroup(this);
  for (QRadioButton* b : {rbAll, rbInterval, rbUpToNow}) {
    top->addButton(b);
    b->setProperty(kTag, 0xFFFF);
  }
  rbAll->setChecked(true);
  auto* lblFrom = new QLabel(ResString(14304), group);
  auto* lblTo = new QLabel(ResString(14305), group);
  dpkFrom = new QDateEdit(group);
  dpkTo = new QDateEdit(group);
  for (QDateEdit* d : {dpkFrom, dpkTo}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    d->setProperty(kTag, 2);
  }
  rbRecent = new QRadioButton(ResString(14307), group);
  rbCurBegin = new QRadioButton(ResString(14308), group);
  rbPrevFull = new QRadioButton(ResString(14309), group);
  auto* lower = new QButtonGroup(this);
  for (QRadioButton* b : {rbRecent, rbCurBegin, rbPrevFull}) {
    lower->addButton(b);
    // 0x1C is 4 + 8 + 0x10, the masks of the three rows below, so the lower buttons are enabled
    // together whenever one of those rows is.
    b->setProperty(kTag, 0x1C);
  }
  rbRecent->setChecked(true);
  edtRecent = new QLineEdit(QStringLiteral("1"), group);
  // Two characters are enough for the spin box range of 1 to 99.
  edtRecent->setMaxLength(2);
  edtRecent->setProperty(kTag, 4);
  udcRecent = new QSpinBox(group);
  udcRecent->setRange(1, 99);
  udcRecent->setWrapping(false);
  udcRecent->setProperty(kTag, 4);
  cbbRecent = new QComboBox(group);
  cbbRecent->setProperty(kTag, 4);
  cbbCurBegin = new QComboBox(group);
  cbbCurBegin->setProperty(kTag, 8);
  cbbPrevFull = new QComboBox(group);
  cbbPrevFull->setProperty(kTag, 0x10);

  grid->addWidget(rbAll, 0, 0, 1, 4);
  grid->addWidget(rbInterval, 1, 0, 1, 4);
  grid->addWidget(lblFrom, 2, 0);
  grid->addWidget(dpkFrom, 2, 1);
  grid->addWidget(lblTo, 2, 2);
  grid->addWidget(dpkTo, 2, 3);
  grid->addWidget(rbUpToNow, 3, 0, 1, 4);
  grid->addWidget(rbRecent, 4, 0);
  grid->addWidget(edtRecent, 4, 1);
  grid->addWidget(udcRecent, 4, 2);
  grid->addWidget(cbbRecent, 4, 3);
  grid->addWidget(rbCurBegin, 5, 0);
  grid->addWidget(cbbCurBegin, 5, 1, 1, 3);
  grid->addWidget(rbPrevFull, 6, 0);
  grid->addWidget(cbbPrevFull, 6, 1, 1, 3);
  outer->addStretch();

  // The clicked, activated and textEdited signals come from the user alone. The valueChanged and
  // dateChanged signals also follow changes made by code, so their handlers depend on m_bUpdating.
  for (QRadioButton* b : {rbAll, rbInterval, rbUpToNow, rbRecent, rbCurBegin, rbPrevFull})
    connect(b, &QRadioButton::clicked, this, [this] { SmthChange(); });
  for (QComboBox* c : {cbbRecent, cbbCurBegin, cbbPrevFull})
    connect(c, &QComboBox::activated, this, [this] { SmthChange(); });
  connect(edtRecent, &QLineEdit::textEdited, this, [this] { edtRecentChange(); });
  connect(udcRecent, &QSpinBox::valueChanged, this, [this](int v) {
    if (m_bUpdating) return;
    edtRecent->setText(QString::number(v));
    SmthChange();
  });
  connect(dpkFrom, &QDateEdit::dateChanged, this, [this] { dpkFromChanged(); });
  connect(dpkTo, &QDateEdit::dateChanged, this, [this] { dpkToChanged(); });
  FillUnits(cbbRecent, kIntervModeLast);
  FillUnits(cbbCurBegin, kIntervModeCurrent);
  FillUnits(cbbPrevFull, kIntervModePrevious);
  UpdateEnabling();
}

// Bit k of the mask becomes a row with text first + k and the bit itself as data, which Take reads
// back as the unit. For the last mode, bits 6, 9 and 11 give strings 14249, 14252 and 14254. A
// mask of 0 leaves the box empty.
void TIntervConfigForm::FillUnits(QComboBox* box, DWORD mode) {
  box->clear();
  const DWORD mask = IntervUnitMask(mode);
  const UINT first = IntervUnitFirstString(mode);
  for (int k = 0; k < 14; ++k)
    if (mask & (1u << k)) box->addItem(ResString(first + static_cast<UINT>(k)), QVariant::fromValue(1u << k));
}

void TIntervConfigForm::SelectUnit(QComboBox* box, DWORD unit) {
  const int i = box->findData(QVariant::fromValue(unit));
  // A unit the box does not offer keeps the current row. Show selects row 0 beforehand, so such a
  // record shows the first unit.
  if (i >= 0) box->setCurrentIndex(i);
}

// The top buttons must be tested first, because a lower button stays checked under rbAll and
// rbInterval too. When rbUpToNow is checked, the lower group decides.
DWORD TIntervConfigForm::Mode() const {
  if (rbAll->isChecked()) return kIntervModeAll;
  if (rbInterval->isChecked()) return kIntervModeFixed;
  if (rbRecent->isChecked()) return kIntervModeLast;
  if (rbCurBegin->isChecked()) return kIntervModeCurrent;
  if (rbPrevFull->isChecked()) return kIntervModePrevious;
  return kIntervModeAll;
}

void TIntervConfigForm::UpdateEnabling() {
  // The lower radio buttons count only under rbUpToNow.
  DWORD mode = Mode();
  if (!rbUpToNow->isChecked() && (mode & 0x1C)) mode = rbAll->isChecked() ? kIntervModeAll : kIntervModeFixed;
  // The search also returns the inner parts of composite widgets. They carry no tag and are
  // skipped, so they follow the widget they belong to.
  for (QWidget* w : findChildren<QWidget*>()) {
    const QVariant tag = w->property(kTag);
    if (tag.isValid()) w->setEnabled((tag.toUInt() & mode) != 0);
  }
  // The times are in units of 100 nanoseconds, and dividing by 10000 gives milliseconds: noon is
  // 432000000000, or 43200000 ms. The tooltip shows what the date box cannot.
  dpkFrom->setToolTip(QTime::fromMSecsSinceStartOfDay(static_cast<int>(m_FromTime / 10000)).toString());
  dpkTo->setToolTip(QTime::fromMSecsSinceStartOfDay(static_cast<int>(m_ToTime / 10000)).toString());
}

void TIntervConfigForm::Show(const tagIntervProfile& r) {
  // Setting the dates and the spin box below fires their signals; without the flag, a half-filled
  // form would be taken as a user edit.
  m_bUpdating = true;
  FillUnits(cbbRecent, kIntervModeLast);
  FillUnits(cbbCurBegin, kIntervModeCurrent);
  FillUnits(cbbPrevFull, kIntervModePrevious);
  switch (r.mode) {
    case kIntervModeFixed: rbInterval->setChecked(true); break;
    case kIntervModeLast: rbUpToNow->setChecked(true), rbRecent->setChecked(true); break;
    case kIntervModeCurrent: rbUpToNow->setChecked(true), rbCurBegin->setChecked(true); break;
    case kIntervModePrevious: rbUpToNow->setChecked(true), rbPrevFull->setChecked(true); break;
    default: rbAll->setChecked(true); break;
  }
  m_FromTime = timeOfDay(r.from);
  m_ToTime = timeOfDay(r.to);
  dpkFrom->setDate(toDate(r.from));
  dpkTo->setDate(toDate(r.to));
  // The boxes and the count go back to their first values, so nothing from an earlier record
  // remains where the new one has no value to show.
  cbbRecent->setCurrentIndex(0);
  udcRecent->setValue(udcRecent->minimum());
  m_nShownCount = udcRecent->minimum();
  if (r.mode == kIntervModeLast) {
    // Kept unclamped so that Take can return it. A count of 120 shows as 99, and while the box
    // stays at 99 Take still gives 120; after a change to 50 it gives 50.
    m_nShownCount = r.count;
    udcRecent->setValue(r.count);
    SelectUnit(cbbRecent, r.unit);
  }
  edtRecent->setText(QString::number(udcRecent->value()));
  cbbCurBegin->setCurrentIndex(0);
  cbbPrevFull->setCurrentIndex(0);
  if (r.mode == kIntervModeCurrent) SelectUnit(cbbCurBegin, r.unit);
  if (r.mode == kIntervModePrevious) SelectUnit(cbbPrevFull, r.unit);
  UpdateEnabling();
  m_bUpdating = false;
}

void TIntervConfigForm::Take(tagIntervProfile& r) const {
  r.mode = Mode();
  r.from = fromDate(dpkFrom->date(), m_FromTime);
  r.to = fromDate(dpkTo->date(), m_ToTime);
  // The spin box clamps what it is given: while it shows the count it was loaded with, the stored
  // count stays.
  r.count = udcRecent->value() == std::clamp<LONG>(m_nShownCount, udcRecent->minimum(), udcRecent->maximum())
                ? m_nShownCount
                : udcRecent->value();
  // The unit comes from the box of the active mode. Modes without units, or a box with no row
  // selected, give 0.
  const QComboBox* box = r.mode == kIntervModeLast      ? cbbRecent
                         : r.mode == kIntervModeCurrent  ? cbbCurBegin
                         : r.mode == kIntervModePrevious ? cbbPrevFull
                                                         : nullptr;
  r.unit = box && box->currentIndex() >= 0 ? box->currentData().toUInt() : 0;
}

void TIntervConfigForm::SmthChange() {
  if (m_bUpdating) return;
  tagIntervProfile r;
  // Take sets five fields, so the defaults are put in first for the rest of the record.
  SetDefaultIntervProfile(&r);
  Take(r);
  RecomputeInterval(&r, true);
  // The recomputed bounds go back into the controls under the flag; otherwise each setDate would
  // start this method again.
  m_bUpdating = true;
  m_FromTime = timeOfDay(r.from);
  m_ToTime = timeOfDay(r.to);
  dpkFrom->setDate(toDate(r.from));
  dpkTo->setDate(toDate(r.to));
  UpdateEnabling();
  m_bUpdating = false;
  // Called last, when the controls already agree with r. The handler may be empty, as it is while
  // TIntervConfigPro loads the form.
  if (onChange) onChange(r);
}

void TIntervConfigForm::edtRecentChange() {
  if (m_bUpdating) return;
  // The edit shows the up-down's position: 0, letters or an empty text take it back.
  bool ok = false;
  const int v = edtRecent->text().toInt(&ok);
  // The flag keeps the spin box from reporting the new value itself, so one keystroke leads to a
  // single SmthChange. Typing 7 sets the spin box to 7; clearing the text brings the old number
  // back.
  m_bUpdating = true;
  if (ok && v >= udcRecent->minimum() && v <= udcRecent->maximum()) udcRecent->setValue(v);
  edtRecent->setText(QString::number(udcRecent->value()));
  m_bUpdating = false;
  SmthChange();
}

void TIntervConfigForm::dpkFromChanged() {
  if (m_bUpdating) return;
  const FILETIME from = fromDate(dpkFrom->date(), m_FromTime);
  const FILETIME to = fromDate(dpkTo->date(), m_ToTime);
  // Keeps from at or before to. With to at 8 May 10:00, picking 10 May for a from time of 15:00
  // gives 8 May 10:00, while a from time of 09:00 stays and gives 8 May 09:00.
  if (ticks(from) > ticks(to)) {
    // The date follows to; the time of day only when it is still later.
    m_bUpdating = true;
    dpkFrom->setDate(dpkTo->date());
    if (m_FromTime > m_ToTime) m_FromTime = m_ToTime;
    m_bUpdating = false;
  }
  SmthChange();
}

void TIntervConfigForm::dpkToChanged() {
  if (m_bUpdating) return;
  const FILETIME from = fromDate(dpkFrom->date(), m_FromTime);
  const FILETIME to = fromDate(dpkTo->date(), m_ToTime);
  // The mirror case raises to instead. With from at 10 May 15:00, picking 8 May for a to time of
  // 10:00 gives 10 May 15:00, while a to time of 18:00 stays 18:00.
  if (ticks(to) < ticks(from)) {
    m_bUpdating = true;
    dpkTo->setDate(dpkFrom->date());
    if (m_ToTime < m_FromTime) m_ToTime = m_FromTime;
    m_bUpdating = false;
  }
  SmthChange();
}

// ---- Device ----

TDialogDevicesForm::TDialogDevicesForm(QWidget* owner, bool child) : QDialog(owner) {
  // A QDialog is a window of its own by default; the Widget flag lets it sit inside a page. The
  // dialog form has a title bar but asks for no close button.
  if (child) {
    setWindowFlags(Qt::Widget);
  } else {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(410, 160);
  }
  auto* layout = new QVBoxLayout(this);
  Label1 = new QLabel(this);
  Label1->setWordWrap(true);
  Label2 = new QLabel(this);
  CB1 = new QComboBox(this);
  CB1->setMaxVisibleItems(10);
  auto* ok = new QPushButton(this);
  ok->setDefault(true);
  btnOK = ok;
  connect(ok, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
  layout->addWidget(Label1);
  layout->addWidget(Label2);
  layout->addWidget(CB1);
  layout->addWidget(ok, 0, Qt::AlignRight);
  layout->addStretch();
  if (child) {
    // On a page there is no dialog to close, so the button is hidden, but it still exists and
    // btnOK stays valid for the code that sets its text.
    ok->hide();
    Label1->setFixedWidth(280);
    Label2->setFixedWidth(310);
    CB1->setFixedWidth(310);
  }
}

// Escape and closing the window arrive here as Rejected and are ignored, so the dialog stays open
// until OK is pressed.
void TDialogDevicesForm::done(int result) {
  if (result == QDialog::Accepted) QDialog::done(result);
}

}  // namespace treedesk
