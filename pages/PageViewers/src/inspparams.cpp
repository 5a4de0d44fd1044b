/*
 * Lays out the dialog in code, fills its controls from the caller's record and writes the choices
 * back when OK is accepted. The constructor creates the controls, sets their texts, fits the date
 * row, loads the record through FormCreate and only then connects the signals. From there each
 * change of data type or date recomputes which controls show and whether OK is enabled, reading
 * the widgets and keeping no separate state. The record is written only at the end of
 * OKActionExecute, so cancelling or declining the range question leaves it as it was.
 */
#include "inspparams.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "qx/oleauto.h"
#include "qx/ui/messagebox.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"

namespace pageviewers {

namespace {

// Both limits are inclusive. They serve as the filter in inspPickerDate and as the pickers' range
// in FormCreate, so a date that passes the filter is never clamped by the range.
const QDate kInspFirstDate(1900, 1, 1);
const QDate kInspLastDate(2099, 12, 31);

QString inspText(const TResLoader& loader, UINT id) {
  return QString::fromStdU16String(std::u16string(loader.w(id).view()));
}

// The date part of a record's time; today when it is no calendar date the pickers can show.
QDate inspPickerDate(const FILETIME& time) {
  SYSTEMTIME st{};
  // No time zone conversion takes place here or in inspFileTime, so a stored day comes back as the
  // same day. A zero FILETIME converts to 1 January 1601, which lies before the first allowed
  // date, so an unset record shows today.
  if (FileTimeToSystemTime(&time, &st)) {
    const QDate date(st.wYear, st.wMonth, st.wDay);
    if (date.isValid() && date >= kInspFirstDate && date <= kInspLastDate) return date;
  }
  return QDate::currentDate();
}

FILETIME inspFileTime(const QDate& date, WORD hour, WORD minute, WORD second, WORD ms) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(date.year());
  st.wMonth = static_cast<WORD>(date.month());
  st.wDay = static_cast<WORD>(date.day());
  // Qt numbers Monday 1 to Sunday 7 while SYSTEMTIME wants Sunday as 0; the remainder turns 7 into
  // 0 and keeps the other days.
  st.wDayOfWeek = static_cast<WORD>(date.dayOfWeek() % 7);
  st.wHour = hour;
  st.wMinute = minute;
  st.wSecond = second;
  st.wMilliseconds = ms;
  FILETIME ft{};
  SystemTimeToFileTime(&st, &ft);
  return ft;
}

// Joins the two halves into one number so that times compare with plain operators. The cast must
// come before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5 give
// 4294967301.
ULONGLONG inspTicks(const FILETIME& ft) {
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

QDateEdit* inspDatePicker(QWidget* parent, int x, int y) {
  auto* pick = new QDateEdit(parent);
  pick->setGeometry(x, y, 104, 24);
  pick->setCalendarPopup(true);
  pick->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
  return pick;
}

// The width a date picker needs to show each date of its format whole: its own size hint, which
// measures the range's last date, widened by what the widest month name takes beyond that.
int inspDatePickerWidth(const QDateEdit* pick) {
  const QFontMetrics fm(pick->font());
  const auto width = [&](const QDate& d) {
    return fm.horizontalAdvance(pick->locale().toString(d, pick->displayFormat()));
  };
  int widest = 0;
  // Day 28 exists in every month, so each of the twelve dates is valid, and only the month name
  // changes the width between them.
  for (int month = 1; month <= 12; ++month) widest = std::max(widest, width(QDate(2088, month, 28)));
  // The subtraction uses the same maximum date that the size hint measured, so only the excess is
  // added; a numeric format usually adds little or nothing.
  return pick->sizeHint().width() + std::max(0, widest - width(pick->maximumDate()));
}

}  // namespace

TInspParamsForm::TInspParamsForm(QWidget* owner, TInspGlobalIntervalSource* viewer, TInspParamsRecord* record)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_pViewer(viewer),
      m_pRecord(record) {
  setObjectName(QStringLiteral("InspParamsForm"));
  // The children sit at fixed coordinates, so the dialog must not be resizable.
  setFixedSize(423, 414);
  QFont f = font();
  f.setPixelSize(14);
  setFont(f);

  grbNameDataType = new QGroupBox(this);
  grbNameDataType->setGeometry(8, 8, 409, 161);
  rbDataType1 = new QRadioButton(grbNameDataType);
  rbDataType1->move(18, 30);
  rbDataType2 = new QRadioButton(grbNameDataType);
  rbDataType2->move(18, 62);
  rbDataType3 = new QRadioButton(grbNameDataType);
  rbDataType3->move(18, 94);
  // One data type is checked from the start, so a missing record or an unknown type still leaves a
  // valid choice.
  rbDataType1->setChecked(true);
  lblIntervalFrom = new QLabel(grbNameDataType);
  lblIntervalFrom->move(36, 126);
  StartDatePick = inspDatePicker(grbNameDataType, 146, 122);
  lblIntervalTo = new QLabel(grbNameDataType);
  lblIntervalTo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblIntervalTo->setGeometry(252, 126, 30, 17);
  EndDatePick = inspDatePicker(grbNameDataType, 287, 122);

  grbDataStructure = new QGroupBox(this);
  grbDataStructure->setGeometry(8, 176, 409, 105);
  cbVibro = new QCheckBox(grbDataStructure);
  cbVibro->move(16, 24);
  cbVibro->setChecked(true);
  // The user can't clear this box and FormCreate doesn't touch it, so an accepted record has the
  // vibration bit set even if it came in without it.
  cbVibro->setEnabled(false);
  cbRegimePar = new QCheckBox(grbDataStructure);
  cbRegimePar->move(16, 48);
  cbRegimePar->setChecked(true);
  cbMonFormulas = new QCheckBox(grbDataStructure);
  cbMonFormulas->move(16, 72);
  cbMonFormulas->setChecked(true);

  rgbLimits = new QGroupBox(this);
  rgbLimits->setGeometry(8, 284, 409, 85);
  rbAlarmPoints = new QRadioButton(rgbLimits);
  rbAlarmPoints->move(16, 27);
  rbAllPoints = new QRadioButton(rgbLimits);
  rbAllPoints->move(16, 51);

  btnOK = new QPushButton(this);
  btnOK->setGeometry(218, 376, 92, 29);
  btnOK->setDefault(true);
  btnCancel = new QPushButton(this);
  btnCancel->setGeometry(322, 376, 92, 29);

  const TResLoader loader;
  setWindowTitle(inspText(loader, IDS_INSP_PARAMS_CAPTION));
  grbNameDataType->setTitle(inspText(loader, 17601));
  rbDataType1->setText(inspText(loader, 16082));
  rbDataType2->setText(inspText(loader, 16083));
  rbDataType3->setText(inspText(loader, 16084));
  lblIntervalFrom->setText(inspText(loader, 16085));
  lblIntervalTo->setText(inspText(loader, 16086));
  grbDataStructure->setTitle(inspText(loader, 17602));
  cbVibro->setText(inspText(loader, 17603));
  cbMonFormulas->setText(inspText(loader, 17604));
  rgbLimits->setTitle(inspText(loader, 16087));
  rbAlarmPoints->setText(inspText(loader, 16088));
  rbAllPoints->setText(inspText(loader, 16089));
  cbRegimePar->setText(inspText(loader, 16091));
  btnOK->setText(inspText(loader, 10001));
  btnCancel->setText(inspText(loader, 10002));
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{rbDataType1, rbDataType2, rbDataType3, cbVibro,
                                                                     cbRegimePar, cbMonFormulas, rbAlarmPoints,
                                                                     rbAllPoints})
    b->adjustSize();
  lblIntervalFrom->adjustSize();
  // The interval row keeps its designed places while the dates fit them. Wider dates widen both
  // pickers, and the row gives way from its right end: each control moves left only as far as
  // the one after it needs, so the row stays inside its group.
  const int pickWidth =
      std::max({StartDatePick->width(), inspDatePickerWidth(StartDatePick), inspDatePickerWidth(EndDatePick)});
  // With pickers 120 wide and a "to" label 20 wide, the row ends at 409 - 8 = 401. The end picker
  // moves from 287 to 281, its label goes to 281 - 5 - 20 = 256, and the start picker moves from
  // 146 to 256 - 2 - 120 = 134. A "from" label 60 wide stays at 36, because it would fit as far
  // right as 73.
  if (pickWidth > StartDatePick->width()) {
    lblIntervalTo->adjustSize();
    const int rowEnd = grbNameDataType->width() - 8;
    const int endX = std::min(EndDatePick->x(), rowEnd - pickWidth);
    const int toX = endX - 5 - lblIntervalTo->width();
    const int startX = std::min(StartDatePick->x(), toX - 2 - pickWidth);
    lblIntervalFrom->move(std::max(8, std::min(lblIntervalFrom->x(), startX - 1 - lblIntervalFrom->width())),
                          lblIntervalFrom->y());
    StartDatePick->setGeometry(startX, StartDatePick->y(), pickWidth, StartDatePick->height());
    lblIntervalTo->move(toX, lblIntervalTo->y());
    EndDatePick->setGeometry(endX, EndDatePick->y(), pickWidth, EndDatePick->height());
  }

  // Runs before the signals are connected, so loading the record doesn't trigger the handlers; the
  // two explicit update calls further down set the first state instead.
  FormCreate();

  // A change of choice toggles two buttons, the one losing the check and the one gaining it, so
  // the handler runs twice. It only recomputes from the current state, so the repeat changes
  // nothing.
  for (QRadioButton* rb : {rbDataType1, rbDataType2, rbDataType3})
    connect(rb, &QRadioButton::toggled, this, [this] { rbDataType2Click(); });
  connect(StartDatePick, &QDateEdit::dateChanged, this, [this] { OKActionUpdate(); });
  connect(EndDatePick, &QDateEdit::dateChanged, this, [this] { OKActionUpdate(); });
  connect(btnOK, &QPushButton::clicked, this, [this] {
    if (OKActionExecute()) accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  IntervalActionUpdate();
  OKActionUpdate();
  btnOK->setFocus();
}

void TInspParamsForm::FormCreate() {
  if (!m_pRecord) return;
  StartDatePick->setDate(inspPickerDate(m_pRecord->start));
  StartDatePick->setDateRange(kInspFirstDate, kInspLastDate);
  EndDatePick->setDate(inspPickerDate(m_pRecord->end));
  EndDatePick->setDateRange(kInspFirstDate, kInspLastDate);
  switch (m_pRecord->dataType) {
    case kInspDataLastInspection: rbDataType1->setChecked(true); break;
    case kInspDataLatest: rbDataType2->setChecked(true); break;
    case kInspDataInterval: rbDataType3->setChecked(true); break;
    // A type outside 1 to 3, such as the record's default 0, keeps the first button checked, and
    // accepting then stores 1.
    default: break;
  }
  // Boxes are only cleared here, relying on the constructor having checked them. Contents 6 (2 +
  // 4) clears the mode parameters box and leaves the formulas box checked.
  if (!(m_pRecord->contents & kInspContentsModeParams)) cbRegimePar->setChecked(false);
  if (!(m_pRecord->contents & kInspContentsFormulas)) cbMonFormulas->setChecked(false);
  if (m_pRecord->alarmsOnly)
    rbAlarmPoints->setChecked(true);
  else
    rbAllPoints->setChecked(true);
}

void TInspParamsForm::GetChosenInterval(FILETIME* start, FILETIME* end) const {
  if (!start || !end) return;
  *start = inspFileTime(StartDatePick->date(), 0, 0, 0, 0);
  *end = inspFileTime(EndDatePick->date(), 23, 59, 59, 999);
}

void TInspParamsForm::rbDataType2Click() {
  IntervalActionUpdate();
  OKActionUpdate();
}

void TInspParamsForm::IntervalActionUpdate() {
  const bool interval = rbDataType3->isChecked() && !rbDataType2->isChecked() && !rbDataType1->isChecked();
  // isVisibleTo is asked instead of isVisible because the first call comes before the dialog is
  // shown, when isVisible is false for every child.
  for (QWidget* w : std::initializer_list<QWidget*>{lblIntervalFrom, lblIntervalTo, StartDatePick, EndDatePick})
    if (w->isVisibleTo(this) != interval) w->setVisible(interval);
  for (QWidget* w : std::initializer_list<QWidget*>{StartDatePick, EndDatePick})
    if (w->isEnabled() != interval) w->setEnabled(interval);
}

void TInspParamsForm::OKActionUpdate() {
  bool enabled = true;
  if (rbDataType3->isChecked()) {
    FILETIME start{}, end{};
    GetChosenInterval(&start, &end);
    // The end runs to the last millisecond of its day, so the same day in both pickers is a valid
    // interval; a start one day after the end disables OK.
    enabled = inspTicks(start) < inspTicks(end);
  }
  btnOK->setEnabled(enabled);
}

bool TInspParamsForm::OKActionExecute() {
  if (!m_pRecord) return true;
  const LONG dataType = rbDataType1->isChecked()   ? kInspDataLastInspection
                        : rbDataType2->isChecked() ? kInspDataLatest
                                                   : kInspDataInterval;
  const bool alarmsOnly = rbAlarmPoints->isChecked();
  const DWORD contents = (cbRegimePar->isChecked() ? kInspContentsModeParams : 0) |
                         (cbVibro->isChecked() ? kInspContentsVibration : 0) |
                         (cbMonFormulas->isChecked() ? kInspContentsFormulas : 0);
  FILETIME globalStart{}, globalEnd{};
  // Only answer 2 comes with a fixed interval. For any other answer, or without a viewer, the
  // range question is skipped.
  const bool hasGlobal = m_pViewer && m_pViewer->GetGlobalInterval(&globalStart, &globalEnd) == 2;
  FILETIME start{}, end{};
  GetChosenInterval(&start, &end);
  // Whole days are compared with exact times: if the global interval starts at 12:00 on a day,
  // choosing that day as the start means 00:00, which is earlier, and the question appears.
  if (dataType == kInspDataInterval && hasGlobal &&
      (inspTicks(start) < inspTicks(globalStart) || inspTicks(end) > inspTicks(globalEnd))) {
    if (ResMessageBox(this, IDS_INSP_PARAMS_OUT_OF_RANGE, IDS_INSP_PARAMS_CAPTION, 0, nullptr, MB_YESNO) != IDYES)
      return false;
  }
  // The dates are stored for every data type, even while the pickers are hidden, so they are there
  // again when the interval is chosen later.
  m_pRecord->start = start;
  m_pRecord->end = end;
  m_pRecord->alarmsOnly = alarmsOnly;
  m_pRecord->dataType = dataType;
  m_pRecord->contents = contents;
  return true;
}

}  // namespace pageviewers
