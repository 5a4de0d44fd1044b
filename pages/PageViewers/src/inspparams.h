// The report parameters dialog of the inspection report: which data the report uses (the latest
// inspection, the latest data, or the latest data within a date interval), what it contains and
// whether it shows only the points with alarms or warnings. The report viewer hands it its
// parameter record; the dialog writes the record only when OK is accepted.
#pragma once

#include <QDialog>

#include "qx/types.h"

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace pageviewers {

inline constexpr UINT IDS_INSP_PARAMS_CAPTION = 16080;
inline constexpr UINT IDS_INSP_PARAMS_OUT_OF_RANGE = 16090;

// Kinds of data of the report.
inline constexpr LONG kInspDataLastInspection = 1, kInspDataLatest = 2, kInspDataInterval = 3;
// Contents of the report.
inline constexpr DWORD kInspContentsModeParams = 1, kInspContentsVibration = 2, kInspContentsFormulas = 4;

// The report viewer's parameter record. Dates are local calendar times as entered.
struct TInspParamsRecord {
  FILETIME start{};
  FILETIME end{};
  bool alarmsOnly = false;
  DWORD contents = 0;
  LONG dataType = 0;
};

// What the dialog asks of the report viewer: the global view interval of the machine's data.
// 1 when the view-interval profile has no fixed interval, 2 when it has one, its start and end
// then written to the outputs given.
class TInspGlobalIntervalSource {
 public:
  virtual int GetGlobalInterval(FILETIME* start, FILETIME* end) = 0;

 protected:
  ~TInspGlobalIntervalSource() = default;
};

class TInspParamsForm : public QDialog {
 public:
  // Neither pointer needs to be given; without a record the dialog shows its design state and
  // changes nothing.
  TInspParamsForm(QWidget* owner, TInspGlobalIntervalSource* viewer, TInspParamsRecord* record);

  // The start picker's date at 00:00:00.000 and the end picker's at 23:59:59.999; nothing when
  // either output is null.
  void GetChosenInterval(FILETIME* start, FILETIME* end) const;

  // The update handlers of the interval controls and of OK, and what OK does: true when the
  // dialog may close (after storing the record), false when the user keeps it open.
  void IntervalActionUpdate();
  void OKActionUpdate();
  bool OKActionExecute();

  QGroupBox* grbNameDataType;
  QRadioButton* rbDataType1;
  QRadioButton* rbDataType2;
  QRadioButton* rbDataType3;
  QLabel* lblIntervalFrom;
  QDateEdit* StartDatePick;
  QLabel* lblIntervalTo;
  QDateEdit* EndDatePick;
  QGroupBox* grbDataStructure;
  QCheckBox* cbVibro;
  QCheckBox* cbRegimePar;
  QCheckBox* cbMonFormulas;
  QGroupBox* rgbLimits;
  QRadioButton* rbAlarmPoints;
  QRadioButton* rbAllPoints;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 private:
  void FormCreate();
  void rbDataType2Click();

  TInspGlobalIntervalSource* m_pViewer;
  TInspParamsRecord* m_pRecord;
};

}  // namespace pageviewers
