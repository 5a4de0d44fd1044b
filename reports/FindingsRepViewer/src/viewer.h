// The diagnostic report viewer: the page of a plant or segment that requests the report through
// the report object of FindingsReport, shows progress on the shell's status bar, embeds the
// preview in its scroll box and prints on demand.
#pragma once

#include <QDialog>
#include <QPointer>

#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <span>
#include <utility>

#include "FindingsReport/FindingsReport.h"
#include "qxcont/manager.h"
#include "qxfwui/forms.h"
#include "qxfwui/viewer.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QEventLoop;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QTimeEdit;

DEFINE_GUID(CLSID_DiagnostConfigEditor, 0xA547DA70, 0x252B, 0x11D9, 0x9F, 0xD2, 0x20, 0x4C, 0x4F, 0x4F, 0x50, 0x20);
DEFINE_GUID(CLSID_DiagnostReportViewer, 0xC1B66590, 0x981A, 0x11D8, 0x9E, 0xEF, 0x20, 0x4C, 0x4F, 0x4F, 0x50, 0x20);

namespace findingsrepviewer {

std::span<const tagFactoryData> classTable();

// Texts of QxArchRes and of the default resource library.
inline constexpr UINT IDS_VIEWER_NAME = 13550;
inline constexpr UINT IDS_MENU_VIEWER = 13620;
inline constexpr UINT IDS_MENU_PRINT = 13621;
inline constexpr UINT IDS_MENU_CREATE = 13622;
inline constexpr UINT IDS_NOT_READY = 13624;
inline constexpr UINT IDS_PRINT_CAPTION = 13662;
inline constexpr UINT IDS_NO_PRINTER = 13664;
inline constexpr UINT IDS_CANNOT_VIEW = 13665;
inline constexpr UINT IDS_CANNOT_PRINT = 13666;
inline constexpr UINT IDS_ERROR_CODE = 13667;
inline constexpr UINT IDS_UNSUITABLE_DB = 13668;
inline constexpr UINT IDS_OPEN_SUITABLE_DB = 13669;
inline constexpr UINT IDS_UNKNOWN_ERROR = 13670;
inline constexpr UINT IDS_NOT_INSTALLED = 13672;
inline constexpr UINT IDS_LOADING = 17069;  // default resource library: "Loading data..."
inline constexpr UINT IDS_SETTINGS_CHANGED = 12180;  // default resource library: the two-line question
inline constexpr UINT IDS_MESSAGE = 12170;           // default resource library: "Message"

inline constexpr const char16_t* kActionCreateReport = u"CREATE_REPORT";
inline constexpr const char16_t* kActionPrintReport = u"PRINT_REPORT";
inline constexpr const char16_t* kGroupReport = u"REPORT";

// The last 24 hours before now (local time, seconds and milliseconds zero).
void LastDayPeriod(FILETIME* from, FILETIME* to);
// "<error code: >" + decimal code + "(0x" + 8 hex digits + ")".
QString ErrorCodeText(HRESULT hr);

// The settings of a report: the period, only units with a triggered level, and whether the
// period is used (interval mode) or the last 24 hours.
struct TReportParams {
  FILETIME from{}, to{};
  bool onlyAlarmed = false;
  bool intervalMode = false;
  bool operator==(const TReportParams& o) const {
    return from.dwLowDateTime == o.from.dwLowDateTime && from.dwHighDateTime == o.from.dwHighDateTime &&
           to.dwLowDateTime == o.to.dwLowDateTime && to.dwHighDateTime == o.to.dwHighDateTime &&
           onlyAlarmed == o.onlyAlarmed && intervalMode == o.intervalMode;
  }
};

// The report period dialog: last data or an interval (dates 1900-2099 with times), and the
// limitation to units with a triggered level. The interval controls are enabled only for the
// interval; OK only for last data or a start before the end.
class TReportParamsForm : public QDialog {
 public:
  explicit TReportParamsForm(QWidget* parent = nullptr);
  void SetParams(const TReportParams& p);
  // The controls' settings (times composed with zero milliseconds).
  TReportParams Params() const;
  void UpdateControls();

  QGroupBox* grpTime;
  QRadioButton* rbDataType1;
  QRadioButton* rbDataType2;
  QGroupBox* grpInterval;
  QDateEdit* dtFromDate;
  QTimeEdit* dtFromTime;
  QDateEdit* dtToDate;
  QTimeEdit* dtToTime;
  QGroupBox* grpLimits;
  QCheckBox* chbAssetsOnly;
  QPushButton* btnOK;
  QPushButton* btnCancel;
};

class TDiagnostReportViewerForm : public TBaseViewerForm {
 public:
  explicit TDiagnostReportViewerForm(QWidget* owner = nullptr, bool scale = false);
  QLabel* lblNotReportReady;
  QLabel* lblErrorCode;
  QLabel* lblErrorMessage;
  QMenu* pmReports;
  QAction* CREATE_REPORT;
  QAction* SAVE_REPORT;
  QAction* PRINT_REPORT;
  QAction* VIEWER;
};

// The stored report source of a plant: computer, database and "1"/"0" (locally), each line ended
// by CR LF; nothing for any other count of lines.
std::optional<std::array<std::u16string, 3>> ParseSourceText(const std::u16string& text);
// A computer name that may be asked for: a host name (letters, digits, "-" and "." , at most 253
// characters) or an IPv6 address.
bool IsHostName(const std::u16string& name);
inline constexpr UINT IDS_INCOMPATIBLE_DB = 13671;
inline constexpr UINT IDS_LOCAL_MODE = 13673;
inline constexpr UINT IDS_ERROR_CAPTION = 13685;
inline constexpr UINT IDS_CANNOT_OPEN_DB = 13686;
inline constexpr UINT IDS_OPEN_DB_ERROR = 13688;
inline constexpr UINT IDS_CANNOT_LOG_ON = 13687;

// The manager of a computer (empty: this one), as the logon makes it.
using ManagerMaker = std::function<HRESULT(const std::u16string&, IContainerManager**)>;
ManagerMaker DefaultManagerMaker();
// The text of a database that could not be opened: 13686 for a missing one (0x80040002), else
// 13688 + "'" + name + "':" + line feed + the system's text of the code.
QString OpenFailureText(HRESULT hr, const QString& name);

// Where the report data of the bound object live: the working container, or a report database
// configured for its plant.
struct TReportSource {
  bool opened = false;
  bool error = false;
  OBJID target = INVALID_OBJID;
  OBJID mappedPlant = INVALID_OBJID;
  qx::ComPtr<IObjectContainer> database;
  qx::ComPtr<IContainerManager2> manager;
  std::u16string computer, databaseName;
  std::set<std::u16string> segments;  // segment names of the report database under the plant
};

class TDiagnostReportViewer : public TBaseViewer {
 public:
  enum State { Loaded = 0, Starting = 1, Started = 2, DataArrived = 3, Making = 4, Making2 = 5, Made = 6,
               Unbinding = 100 };

  explicit TDiagnostReportViewer(IUnknown* outer = nullptr);
  ~TDiagnostReportViewer() override;

  void FinalRelease() override;
  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;
  HRESULT LoadData() override;
  void End_MainProgInterraction() override;
  void PushActions() override;
  void PopActions() override;
  HRESULT OnEvent(IUnknown* pSender, LONG type_event, LONG data) override;
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  // The period dialog; after OK with a change the new settings are kept and, on Yes to the
  // question, a report is requested.
  void OnViewerAction() override;

  void RequestReport();
  void Print();
  void UpdateCommands();
  // 0 hides the labels; 1 a failure with its code and description; 2 no printer; 3 the report
  // database does not match the working plant.
  void ShowError(int kind, HRESULT code, const QString& description = {});

  // ---- state for the tests ----
  TDiagnostReportViewerForm* Form() const { return form_.data(); }
  TDiagnostReportImpl* Report() const { return report_; }
  int State() const { return state_; }
  bool Requesting() const { return requesting_; }
  bool Shown() const { return shown_; }
  bool PrinterAvailable() const { return printer_; }
  const OBJID& Plant() const { return plant_; }
  const TReportSource& Source() const { return source_; }
  // Makes the container manager of a computer (empty: this one); the logon's by default.
  std::function<HRESULT(const std::u16string&, IContainerManager**)> CreateManager;
  // Finds the report source of the bound object and its plant anew (at every LoadData).
  void ResolveSource(const OBJID& plant, const OBJID& bound);
  FILETIME From() const { return from_; }
  FILETIME To() const { return to_; }
  // How long LoadData waits for the first data event.
  int m_nDataWaitMs = 30000;
  LONG m_nCreateCookie = -1;
  LONG m_nPrintCookie = -1;
  bool m_bIntervalMode = false;
  bool m_bOnlyAlarmed = false;
  // Runs the period dialog (its exec() unless a test sets it).
  std::function<int(TReportParamsForm&)> RunParamsDialog;

 private:
  class WindowHold;
  HRESULT HandleData(DWORD type, IUnknown* data);
  void SetStatusText(const QString& text);
  void SetProgress(LONG position);
  void HoldMainWindow();
  void GiveBackMainWindow();
  void EndRequest();
  bool WaitFor(const std::function<bool()>& done, int ms);

  QPointer<TDiagnostReportViewerForm> form_;
  TDiagnostReportImpl* report_ = nullptr;
  // A report object let go while it was making its report (the page unbound from inside the
  // generation): released when MakeReport has returned.
  TDiagnostReportImpl* released_ = nullptr;
  int state_ = Loaded;
  bool requesting_ = false;
  bool shown_ = false;
  bool printer_ = false;
  bool generationIdle_ = true;
  bool requestIdle_ = true;
  bool dataArrived_ = false;
  bool handling_ = false;
  std::deque<std::pair<DWORD, qx::ComPtr<IUnknown>>> pending_;
  OBJID plant_ = INVALID_OBJID;
  OBJID bound_ = INVALID_OBJID;
  FILETIME from_{}, to_{};
  TReportSource source_;
  std::unique_ptr<WindowHold> hold_;
};

}  // namespace findingsrepviewer

namespace findingsrepviewer {

class TDiagnostConfigEditorForm : public TBaseViewerForm {
 public:
  explicit TDiagnostConfigEditorForm(QWidget* owner = nullptr, bool scale = false);
  QGroupBox* grpSource;
  QLabel* lblComputerName;
  QComboBox* cbComputerName;
  QCheckBox* chbLocally;
  QLabel* lblDataBaseName;
  QComboBox* cbDataBase;
};

// The page of a plant that chooses the database its diagnostic reports are built from: a computer
// (or this one) and a container on it, stored as the plant's user property (0, 0).
class TDiagnostConfigEditor : public TBaseViewer {
 public:
  explicit TDiagnostConfigEditor(IUnknown* outer = nullptr);

  HRESULT LoadData() override;
  // Checks the connection and stores the three lines; the failure's code (the check's, or E_FAIL)
  // otherwise, so that the framework keeps the user's entries.
  HRESULT SaveData() override;
  void ShowSaveError(HRESULT) override {}  // the check has said why

  void LocallyChanged();
  void Normalise();
  void FillDatabaseList();
  // Reaches the computer's manager, opens the database when named (and closes it again), and
  // lists the containers there; the failures with their messages.
  HRESULT CheckConnection(const std::u16string& computer, const std::u16string& database, QStringList* list);

  TDiagnostConfigEditorForm* Form() const { return form_.data(); }
  bool Modified() const { return m_bModified != 0; }
  ManagerMaker CreateManager = DefaultManagerMaker();

 private:
  QPointer<TDiagnostConfigEditorForm> form_;
  OBJID plant_ = INVALID_OBJID;
  bool loading_ = false;
};

}  // namespace findingsrepviewer
