// The inspection report page: the report of a plant, station, segment or machine. It keeps the
// report settings with the plant, asks the report builder for a new report (its notifications
// arrive on the builder's thread and are handled on the user-interface thread), shows, prints
// and saves the report, and stores the last report with the object it was made for.
#pragma once

#include <QPointer>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "inspparams.h"
#include "pages.h"

class QAction;
class QEventLoop;
class QLabel;
class QMenu;
struct IEventHandler;
struct IInspRep_ReqPrms;

namespace pageviewers {

class TInspReport;

inline constexpr GUID CLSID_InspReportViewer = {0x54FFE89C, 0x9EF3, 0x41E5, {0xB9, 0x7E, 0x41, 0xBD, 0x75, 0xF5, 0xE7, 0x80}};

// Texts of the page.
inline constexpr UINT IDS_INSP_PRINT_IMPOSSIBLE = 16003;
inline constexpr UINT IDS_INSP_NO_PRINTER = 16004;
inline constexpr UINT IDS_INSP_MENU_VIEWER = 16030;
inline constexpr UINT IDS_INSP_MENU_PRINT = 16031;
inline constexpr UINT IDS_INSP_MENU_CREATE = 16032;
inline constexpr UINT IDS_INSP_NOT_READY = 16033;
inline constexpr UINT IDS_INSP_CANNOT_VIEW = 16034;
inline constexpr UINT IDS_INSP_LOADING = 17069;
inline constexpr UINT IDS_INSP_CREATE_FAILED = 17608;
inline constexpr UINT IDS_INSP_NO_ANSWER = 17609;
inline constexpr UINT IDS_INSP_SETTINGS_CHANGED = 12160;

// Notification types of the report builder.
inline constexpr DWORD kInspNotifyResult = 2;
inline constexpr DWORD kInspNotifyProgress = 3;

// The stored settings word: bit 0 alarm-only, bits 4-7 the contents, bits 8-15 the kind.
uint64_t PackInspSettings(LONG kind, DWORD contents, bool alarmOnly);
void UnpackInspSettings(uint64_t word, LONG* kind, DWORD* contents, bool* alarmOnly);

// The interval of a request: kind 3 the page's interval; other kinds the global view interval
// (`global` as GetGlobalInterval answers it: 1 all data, which gives 0 ... 0xFFFFFFFFFFFFFFFF).
void InspRequestInterval(LONG kind, const FILETIME& pageStart, const FILETIME& pageEnd, int global,
                         const FILETIME& globalStart, const FILETIME& globalEnd, FILETIME* start, FILETIME* end);

// The default printer's name: true when copied. A buffer too small (or none) sets *size to the
// name's length + 1 and gives false; no printer gives false with *size unchanged.
bool GetDefaultPrinterName(char16_t* name, DWORD* size);

// A state text as the page's labels show it (line breaks as the label breaks them).
QString InspLabelText(UINT id);

// The page form.
class TTInspReportViewer_frm : public TBaseViewerForm {
 public:
  explicit TTInspReportViewer_frm(QWidget* owner = nullptr, bool scale = false);
  QLabel* lblNotReportReady;
  QLabel* lblErrorMessage;
  QLabel* lblErrorCode;
  QMenu* pmReports;
  QAction* CREATE_REPORT;
  QAction* SAVE_REPORT;
  QAction* PRINT_REPORT;
  QAction* VIEWER;
};

class TInspReportViewer : public TPageBase, public TInspGlobalIntervalSource {
 public:
  explicit TInspReportViewer(IUnknown* outer = nullptr);
  ~TInspReportViewer() override;

  void FinalRelease() override;
  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;
  void PushActions() override;
  void PopActions() override;
  HRESULT LoadData() override;
  HRESULT SaveData() override;
  HRESULT OnEvent(IUnknown* pSender, LONG type_event, LONG data) override;
  void OnViewerAction() override;
  int GetGlobalInterval(FILETIME* start, FILETIME* end) override;

  void CreateReport();
  void PrintReport();
  // kind 0 hides the labels; 1 a failure (code, description) or no report; 2 no printer at
  // loading; 3 no printer at creation.
  void ShowReportState(int kind, HRESULT code, const QString* text);
  void UpdateReportActions();
  HRESULT LoadStoredReport();
  HRESULT StoreReport(IUnknown* data);
  // The settings of a plant that has none stored: those of a new page, over the last day.
  void DefaultReportSettings();
  void LoadReportSettings();
  void SaveReportSettings();
  bool CheckDefaultPrinter();

  // The page's notification sink (the relay's target). Safe from any thread: it marks the first
  // notice and queues the notification to the user-interface thread.
  IEventHandler* NotifySink() const;
  // Handles one notification on the user-interface thread.
  HRESULT HandleNotification(DWORD type, IUnknown* data);

  // ---- state for the tests ----
  TTInspReportViewer_frm* ReportForm() const { return m_pReportForm.data(); }
  TInspReport* Report() const { return m_pReport.get(); }
  IInspRep_ReqPrms* Request() const { return m_pRequest.get(); }
  bool ReportReady() const { return m_bReportReady; }
  bool PrinterPresent() const { return m_bPrinterPresent; }
  bool Waiting() const { return m_pWaitLoop != nullptr; }
  bool MainWindowHeld() const;
  const OBJID& PlantObjid() const { return m_plantObjid; }
  const OBJID& ReportTarget() const { return m_targetObjid; }
  int NotificationsHandled() const { return m_nHandled; }
  LONG m_nCreateCookie = -1;
  LONG m_nPrintCookie = -1;
  FILETIME m_ftBegin{};
  FILETIME m_ftEnd{};
  bool m_bAlarmOnly = false;
  LONG m_nIntervalKind = 1;
  DWORD m_nContents = 0;
  // How long the page waits for the builder's first notification.
  int m_nFirstNoticeTimeoutMs = 10000;
  // Runs the parameters dialog (its exec() unless a test sets it).
  std::function<int(TInspParamsForm&)> RunParamsDialog;
  // Makes the report object (a test can make it fail).
  std::function<std::unique_ptr<TInspReport>()> MakeReport;

 private:
  class Sink;
  class WindowHold;
  void GiveBackMainWindow();
  void HoldMainWindow();
  void SetProgress(LONG position);
  void SetStatusText(const QString& text);

  // Queues a notification and handles the queue unless a handler runs already (showing a report
  // turns the event loop, and the next notification waits for the one before).
  void OnNotice(DWORD type, qx::ComPtr<IUnknown> data);

  QPointer<TTInspReportViewer_frm> m_pReportForm;
  std::unique_ptr<TInspReport> m_pReport;
  std::deque<std::pair<DWORD, qx::ComPtr<IUnknown>>> m_pending;
  bool m_bHandling = false;
  qx::ComPtr<IInspRep_ReqPrms> m_pRequest;
  bool m_bReportReady = false;
  bool m_bPrinterPresent = false;
  bool m_bCreating = false;
  OBJID m_plantObjid;
  OBJID m_targetObjid;
  std::atomic<bool> m_bFirstNotice{false};
  std::atomic<uint32_t> m_nRequest{0};  // counts requests: a notification belongs to the one it came under
  QEventLoop* m_pWaitLoop = nullptr;
  qx::ComPtr<Sink> m_pSink;
  std::unique_ptr<WindowHold> m_pHold;
  uint32_t m_nBinding = 0;  // counts bindings: a wait that outlives its binding touches nothing
  int m_nHandled = 0;
};

}  // namespace pageviewers
