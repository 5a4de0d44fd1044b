// The inspection report page: settings, requests to the report builder and its notifications,
// the stored last report, the actions and the page form.
#include "insppage.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QTimer>

#include "InspRep/InspRep.h"
#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "inspreport.h"
#include "qx/com.h"
#include "qx/marshal.h"
#include "qx/oleauto.h"
#include "qx/text.h"
#include "qx/ui/text.h"
#include "qxbasecf/userprop.h"
#include "qxclass/classids.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/scalars.h"
#include "qxfw/intervprofile.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "qxreport/report.h"

namespace pageviewers {
namespace {

constexpr const char16_t* kInspActionCreateReport = u"CREATE_REPORT";
constexpr const char16_t* kInspActionPrintReport = u"PRINT_REPORT";
constexpr const char16_t* kInspPanelReport = u"REPORT";
constexpr uint64_t kInspPageOneDay = 864000000000ull;  // 100 ns ticks

// Joins the two halves into one 64-bit count of 100 ns ticks, so times can be subtracted and
// compared as plain integers. High 1 and low 5 give 0x100000005.
uint64_t inspPageTicks(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
// The inverse of inspPageTicks: the cast to DWORD keeps the low 32 bits and the shift brings down
// the high ones, so a value survives the trip there and back unchanged.
FILETIME inspPageFileTime(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

// The event-log record of a report the page gave up on: error, "Error while creating the report",
// category "Generating inspection report", the reason and the code, in the log of the object
// the report was asked for. The page's text sends the user there.
constexpr DWORD kInspEventError = 0x2400;
constexpr UINT kInspEventReportFailed = 3521;
constexpr UINT kInspEventReportTitle = 3520;
constexpr HRESULT kInspNoAnswer = static_cast<HRESULT>(0x800705B4u);  // the wait timed out

// Makes a best effort: with no container, an invalid target or an object without an event log it
// returns silently, so the caller can go on to show its message either way.
void inspLogFailure(IObjectContainer* container, const OBJID& target, HRESULT code, const char16_t* reason) {
  if (!container || !qx::isValidObjid(target)) return;
  qx::ComPtr<IUnknownContainerObject> object;
  qx::ComPtr<IWriteEventLog> log;
  if (FAILED(container->OpenObject(&target, nullptr, IID_IUnknownContainerObject, object.put_void(), 0)) || !object ||
      FAILED(object->QueryEventLog(nullptr, IID_IWriteEventLog, log.put_void())) || !log)
    return;
  const std::u16string text = std::u16string(u"\r\n") + reason;
  log->Write(kInspEventError, kInspEventReportFailed, kInspEventReportTitle, text.c_str(), u"InspReportViewer", nullptr,
             code, 0, nullptr);
}

// The local wall-clock time as a FILETIME, without time-zone conversion.
FILETIME inspPageLocalNow(bool wholeMinute) {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  // Dropping seconds and milliseconds gives default interval ends on a full minute; the report's
  // time stamp passes false and keeps them.
  if (wholeMinute) st.wSecond = st.wMilliseconds = 0;
  FILETIME ft{};
  SystemTimeToFileTime(&st, &ft);
  return ft;
}

bool inspPageSameTime(const FILETIME& a, const FILETIME& b) { return inspPageTicks(a) == inspPageTicks(b); }

}  // namespace

// ---- settings word, interval, printer ----

uint64_t PackInspSettings(LONG kind, DWORD contents, bool alarmOnly) {
  // Bits 8 to 15 hold the kind, bits 4 to 7 the contents and bit 0 the alarm flag. Kind 1,
  // contents 2 and alarms only give 0x100 + 0x20 + 1 = 0x121. The masks cut values that are too
  // large, so they can't spill into a neighbouring field; contents 0x12 would be stored as 2.
  return ((static_cast<uint64_t>(static_cast<uint32_t>(kind)) * 256) & 0xFF00) + ((uint64_t{contents} * 16) & 0xF0) +
         (alarmOnly ? 1 : 0);
}

// Reverses PackInspSettings: 0x121 gives kind 1, contents 2 and alarms only. Bits outside the
// three fields are ignored, and a null output pointer means the caller does not want that value.
void UnpackInspSettings(uint64_t word, LONG* kind, DWORD* contents, bool* alarmOnly) {
  if (alarmOnly) *alarmOnly = (word & 1) != 0;
  if (contents) *contents = static_cast<DWORD>((word >> 4) & 0xF);
  if (kind) *kind = static_cast<LONG>((word >> 8) & 0xFF);
}

// Picks one of three sources: the page's own interval when the kind asks for it, the whole
// representable time range when global is 1, and otherwise the global start and end. The value of
// global is what GetGlobalInterval returns.
void InspRequestInterval(LONG kind, const FILETIME& pageStart, const FILETIME& pageEnd, int global,
                         const FILETIME& globalStart, const FILETIME& globalEnd, FILETIME* start, FILETIME* end) {
  FILETIME s{}, e{};
  if (kind == kInspDataInterval) {
    s = pageStart;
    e = pageEnd;
  } else if (global == 1) {
    s = inspPageFileTime(0);
    e = inspPageFileTime(~uint64_t{0});
  } else {
    s = globalStart;
    e = globalEnd;
  }
  if (start) *start = s;
  if (end) *end = e;
}

// The size counts characters including the terminating zero, both in and out. Without a default
// printer the function returns false and leaves the size untouched, which tells that case apart
// from a buffer that is too small.
bool GetDefaultPrinterName(char16_t* name, DWORD* size) {
  if (!size) return false;
  const QString printer = qx::report::defaultPrinterName();
  if (printer.isEmpty()) return false;
  const auto length = static_cast<DWORD>(printer.size());
  // The comparison includes equality because the terminator needs a place too: a name of 5
  // characters with a size of 5 fails and reports 6. A null name works as a query for the needed
  // size.
  if (!name || length >= *size) {
    *size = length + 1;
    return false;
  }
  std::copy(printer.utf16(), printer.utf16() + length, name);
  name[length] = 0;
  *size = length + 1;
  return true;
}

QString InspLabelText(UINT id) { return resText(id).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

// ---- relay and report requests ----

void TInspNotifyRelay::SetTarget(IEventHandler* target) {
  // EvDataChanged keeps this same lock while it forwards, so a change of target waits for a
  // forward running on another thread. Once SetTarget(nullptr) has returned, the old target gets
  // no further calls through the relay.
  std::lock_guard lk(mutex_);
  target_ = target;
}

IEventHandler* TInspNotifyRelay::Target() const {
  std::lock_guard lk(mutex_);
  return target_;
}

HRESULT TInspNotifyRelay::EvDataChanged(IUnknown*, DWORD dwType, IUnknown* pData) {
  if (!pData) return E_INVALIDARG;
  if (dwType != kInspNotifyResult && dwType != kInspNotifyProgress) return E_FAIL;
  std::lock_guard lk(mutex_);
  // With no target set a late notification is accepted and dropped, so the builder does not see an
  // error just because the page has stopped listening.
  if (!target_) return S_OK;
  // The caller is on the other side of a COM interface, which C++ exceptions must not cross; they
  // are turned into a failure code here.
  try {
    return target_->EvDataChanged(nullptr, dwType, pData);
  } catch (...) {
    return E_FAIL;
  }
}

// Opens the target, ends the previous build, gets the builder from the target object, connects the
// relay and only then starts the build. The builder talks to the relay and not to the sink itself,
// so StopBuild can cut the sink off at once.
HRESULT TInspReport::StartBuild(IObjectContainer* container, const OBJID* target, IEventHandler* sink,
                                IInspRep_ReqPrms* request) {
  if (!sink || !container || !target || !qx::isValidObjid(*target)) return E_INVALIDARG;
  qx::ComPtr<IObjectInterface> object;
  HRESULT hr = container->OpenObject(target, nullptr, IID_IObjectInterface, object.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!object) return E_NOINTERFACE;
  // The old build is stopped only after the new target has been opened, so a target that can't be
  // opened leaves the running build alone.
  hr = StopBuild();
  if (FAILED(hr)) return hr;
  hr = object->GetObjectInterface(CLSID_InspRep_DAO, IID_IInspRep_DAO, builder_.put_void());
  if (FAILED(hr) || !builder_) {
    builder_.reset();
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  // The target is set before Advise because notifications may arrive as soon as the connection
  // exists; set later, the first ones would be dropped by the relay.
  relay_->SetTarget(sink);
  DWORD cookie = 0;
  hr = builder_->Advise(relay_.get(), 1000, &cookie, nullptr);
  // Success codes other than S_OK count as not connected too. The code is handed on as it is, so
  // the caller must compare with S_OK and not rely on FAILED alone.
  if (hr != S_OK) {
    // Nothing of a request that did not start points at the sink.
    relay_->SetTarget(nullptr);
    builder_.reset();
    return hr;
  }
  cookie_ = cookie;
  // The connection and its cookie are kept whatever Start returns; StopBuild is what undoes them,
  // also after a failed start.
  return builder_->Start(cookie_, request);
}

// Cuts off the sink first, so nothing gets through while Unadvise is still running. The builder is
// released even when Unadvise fails, and that failure is returned. A second call finds no builder
// and returns S_OK, so calling it repeatedly does no harm.
HRESULT TInspReport::StopBuild() {
  relay_->SetTarget(nullptr);
  if (!builder_) return S_OK;
  const HRESULT hr = builder_->Unadvise(cookie_);
  cookie_ = 0;
  builder_.reset();
  return hr;
}

// ---- the page's notification sink ----

class TInspReportViewer::Sink final : public qx::ComObject<Sink, IEventHandler> {
 public:
  // The page is held as a plain pointer without a reference, so the page must call Detach before
  // it goes away.
  explicit Sink(TInspReportViewer* page) : page_(page) {}
  // Waits for a notification that is being passed on and then clears the page, after which later
  // ones are answered with S_OK and dropped. The mutex is not recursive, so nothing that runs
  // under it may call Detach.
  void Detach() {
    std::lock_guard lk(mutex_);
    page_ = nullptr;
  }
  HRESULT EvDataChanged(IUnknown*, DWORD dwType, IUnknown* pData) override {
    std::lock_guard lk(mutex_);
    if (!page_) return S_OK;
    // Marked on the caller's thread: the wait for the first notice ends with any notification.
    page_->m_bFirstNotice = true;
    if (dwType != 0 && dwType != kInspNotifyResult && dwType != kInspNotifyProgress) return E_FAIL;
    TInspReportViewer* page = page_;
    // The number of the current request travels with the notice and is compared again on the GUI
    // thread. A notice posted under request 4 is dropped there if CreateReport has meanwhile
    // raised the number to 5.
    const uint32_t request = page->m_nRequest;
    // The payload is used after this call has returned, so the posted lambda carries its own
    // ComPtr to it.
    qx::ComPtr<IUnknown> data(pData);
    return page->PostToGui([page, request, dwType, data]() mutable {
      if (request == page->m_nRequest) page->OnNotice(dwType, std::move(data));
    })
               ? S_OK
               : E_FAIL;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }

 private:
  std::mutex mutex_;
  TInspReportViewer* page_;
};

// The application's main window held during a request: disabled, its close refused, the
// hourglass shown. Given back when the hold goes.
class TInspReportViewer::WindowHold final : public QObject {
 public:
  // Without a window only the cursor changes. Override cursors are stacked in Qt, so this one
  // needs exactly one restore, which the destructor does.
  explicit WindowHold(QWidget* window) : window_(window) {
    if (window_) {
      window_->setEnabled(false);
      window_->installEventFilter(this);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  // The filter is removed and the window enabled only if the window still exists; the cursor is
  // restored in either case, since it was set in either case.
  ~WindowHold() override {
    if (window_) {
      window_->removeEventFilter(this);
      window_->setEnabled(true);
    }
    QApplication::restoreOverrideCursor();
  }
  // Disabling a widget blocks input but not a close request from elsewhere, so Close events of the
  // held window are swallowed here. Other events pass through.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == window_ && e->type() == QEvent::Close) {
      e->ignore();
      return true;
    }
    return false;
  }

 private:
  // A QPointer becomes null when the window is destroyed during the hold, which keeps the
  // destructor from touching a dead widget.
  QPointer<QWidget> window_;
};

// ---- form ----

TTInspReportViewer_frm::TTInspReportViewer_frm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  setObjectName(QStringLiteral("TInspReportViewer_frm"));
  QWidget* box = scrollContent();
  QFont font(QStringLiteral("Courier New"));
  font.setPixelSize(12);
  // The labels start hidden and have no layout: each is placed by its fixed position and appears
  // when ShowReportState or CreateReport has something to tell.
  auto label = [&](const char* name, int y) {
    auto* l = new QLabel(box);
    l->setObjectName(QString::fromLatin1(name));
    l->move(33, y);
    l->setFont(font);
    l->hide();
    return l;
  };
  lblNotReportReady = label("lblNotReportReady", 46);
  lblErrorMessage = label("lblErrorMessage", 94);
  lblErrorMessage->setTextFormat(Qt::PlainText);  // the builder's description as written
  lblErrorCode = label("lblErrorCode", 142);
  lblNotReportReady->setText(InspLabelText(IDS_INSP_NOT_READY));

  pmReports = new QMenu(this);
  pmReports->setObjectName(QStringLiteral("pmReports"));
  auto item = [&](const char* name, UINT id) {
    QAction* a = pmReports->addAction(resText(id));
    a->setObjectName(QString::fromLatin1(name));
    return a;
  };
  CREATE_REPORT = item("CREATE_REPORT", IDS_INSP_MENU_CREATE);
  SAVE_REPORT = item("SAVE_REPORT", IDS_INSP_SAVE_TITLE);
  PRINT_REPORT = item("PRINT_REPORT", IDS_INSP_MENU_PRINT);
  pmReports->addSeparator();
  VIEWER = item("VIEWER", IDS_INSP_MENU_VIEWER);
  QScrollArea* area = scrollBox();
  area->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position arrives in the scroll area's coordinates while a popup menu needs global ones.
  // popup() returns at once, without a nested event loop.
  connect(area, &QWidget::customContextMenuRequested, this,
          [this, area](const QPoint& p) { pmReports->popup(area->mapToGlobal(p)); });
}

// ---- page ----

TInspReportViewer::TInspReportViewer(IUnknown* outer)
    : TPageBase(outer, CLSID_PlantNode, CLSID_InspReportViewer),
      m_plantObjid(INVALID_OBJID),
      m_targetObjid(INVALID_OBJID) {
  DefaultReportSettings();
  // The sink is a COM object of its own with its own lifetime: a caller still holding it after the
  // page is gone finds a detached sink instead of a dead page.
  m_pSink = qx::makeObject<Sink>(this);
}

TInspReportViewer::~TInspReportViewer() {
  m_pReport.reset();  // clears the relay's target before the sink goes
  if (m_pSink) m_pSink->Detach();
}

IEventHandler* TInspReportViewer::NotifySink() const { return m_pSink.get(); }

bool TInspReportViewer::MainWindowHeld() const { return m_pHold != nullptr; }

// Repeated calls keep the existing hold, so a single GiveBackMainWindow is enough to end it,
// however many times it was requested.
void TInspReportViewer::HoldMainWindow() {
  if (!m_pHold) m_pHold = std::make_unique<WindowHold>(m_pContForm ? m_pContForm->window() : nullptr);
}

void TInspReportViewer::GiveBackMainWindow() { m_pHold.reset(); }

void TInspReportViewer::SetProgress(LONG position) {
  if (m_pProgress) m_pProgress->SetPosition(position);
}

void TInspReportViewer::SetStatusText(const QString& text) {
  if (m_pStatusText) m_pStatusText->SetCaption(qx::fromQString(text).c_str());
}

void TInspReportViewer::FinalRelease() {
  // Detaching comes first, so nothing that arrives while the report is torn down can be posted to
  // a page in its final release.
  m_pSink->Detach();
  m_pReport.reset();
  m_pRequest.reset();
  m_pending.clear();
  GiveBackMainWindow();
  TPageBase::FinalRelease();
}

HRESULT TInspReportViewer::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  TPageBase::BindToObject(pContainer, pObjid, dwReserved);
  // Counts bindings and unbindings. Code that may run a nested event loop remembers the number and
  // compares it afterwards to learn whether the page was unbound or rebound meanwhile.
  ++m_nBinding;
  HRESULT hr = S_OK;
  try {
    // An exception while the old report is destroyed is reported as E_FAIL, but a new report is
    // made all the same, so the page remains usable.
    m_pReport.reset();
  } catch (...) {
    hr = E_FAIL;
  }
  // MakeReport is an optional factory that replaces the standard report object; if it returns
  // null, binding ends with E_UNEXPECTED.
  m_pReport = MakeReport ? MakeReport() : std::make_unique<TInspReport>();
  return m_pReport ? hr : E_UNEXPECTED;
}

HRESULT TInspReportViewer::UnbindFromObject() {
  m_bReportReady = false;
  // Saving must come before the base class unbinds and before the plant's id is cleared, because
  // it needs both the container and the id.
  SaveReportSettings();
  // The settings were the plant's: the next binding starts from the defaults (a plant without
  // settings of its own must not get these, shown and stored when it is left).
  DefaultReportSettings();
  m_pReport.reset();  // its build is stopped first: nothing more reaches this page from it
  m_pRequest.reset();
  m_pending.clear();
  GiveBackMainWindow();
  // The new number makes a waiting CreateReport and a running OnNotice loop stop when control
  // returns to them; quitting the wait loop lets CreateReport return now instead of at its
  // timeout.
  ++m_nBinding;
  if (m_pWaitLoop) m_pWaitLoop->quit();
  TPageBase::UnbindFromObject();
  // A null form is also LoadData's sign that the page has to be set up again for the next binding.
  m_pReportForm = nullptr;
  m_plantObjid = m_targetObjid = INVALID_OBJID;
  return S_OK;
}

HRESULT TInspReportViewer::LoadData() {
  // The form pointer is set once per binding, so a second call neither connects the actions twice
  // nor reads the stored report again.
  if (m_pReportForm) return S_OK;
  TTInspReportViewer_frm* form = nullptr;
  EnsureForm(form);
  m_pReportForm = form;
  // The form is the context object of these connections, so Qt removes them when the form is
  // destroyed.
  QObject::connect(form->VIEWER, &QAction::triggered, form, [this] { OnViewerAction(); });
  QObject::connect(form->PRINT_REPORT, &QAction::triggered, form, [this] { PrintReport(); });
  QObject::connect(form->CREATE_REPORT, &QAction::triggered, form, [this] { CreateReport(); });
  QObject::connect(form->SAVE_REPORT, &QAction::triggered, form, [this] { SaveData(); });

  m_targetObjid = m_TargetObjid;
  // From here on an unsuitable target is no error: the page keeps its empty form and returns S_OK.
  // The plant id then stays invalid, which also makes CreateReport and the settings functions do
  // nothing.
  if (!m_pBoundContainer || !qx::isValidObjid(m_targetObjid)) return S_OK;
  GUID cls{};
  if (FAILED(m_pBoundContainer->GetObjectClass(&m_targetObjid, &cls))) return S_OK;
  if (cls != CLSID_PlantNode && cls != CLSID_SegmentNode && cls != CLSID_MachineNode && cls != CLSID_StationNode)
    return S_OK;
  // Settings belong to the plant, the report to the target itself. For a segment, machine or
  // station the plant is looked up among its parents, so nodes of one plant share the settings but
  // have their own stored reports.
  if (cls == CLSID_PlantNode) {
    m_plantObjid = m_targetObjid;
  } else {
    OBJID plant = INVALID_OBJID;
    if (m_pBoundContainer->FindSubParent(&m_targetObjid, &CLSID_PlantNode, nullptr, &plant) != S_OK ||
        !qx::isValidObjid(plant))
      return S_OK;
    m_plantObjid = plant;
  }
  LoadReportSettings();
  CheckDefaultPrinter();
  UpdateReportActions();
  ShowReportState(m_bPrinterPresent ? 0 : 2, S_OK, nullptr);
  if (m_bPrinterPresent) LoadStoredReport();
  return S_OK;
}

// S_FALSE tells that there was no report object to export, without making it an error.
HRESULT TInspReportViewer::SaveData() { return m_pReport ? m_pReport->ExportRtf() : S_FALSE; }

void TInspReportViewer::PushActions() {
  TPageBase::PushActions();
  if (m_pViewerHandler && m_pActions) {
    m_pActions->EnableAction(qx::kActionViewer);
    m_pActions->ShowPanel(kInspPanelReport);
    for (auto [name, cookie] : {std::pair{kInspActionCreateReport, &m_nCreateCookie},
                                std::pair{kInspActionPrintReport, &m_nPrintCookie}}) {
      // A cookie of -1 means not registered. Skipping the others keeps a repeated PushActions from
      // registering an action twice.
      if (*cookie != -1) continue;
      LONG id = -1;
      // The cookie is stored only on success, so a failed registration stays at -1 and is tried
      // again at the next call.
      if (SUCCEEDED(m_pActions->PushAction(name, u"", m_pViewerHandler.get(), &id))) *cookie = id;
    }
  }
  UpdateReportActions();
}

void TInspReportViewer::PopActions() {
  if (m_pActions) {
    m_pActions->DisableAction(qx::kActionViewer);
    m_pActions->HidePanel(kInspPanelReport);
    for (auto [name, cookie] : {std::pair{kInspActionCreateReport, &m_nCreateCookie},
                                std::pair{kInspActionPrintReport, &m_nPrintCookie}}) {
      if (*cookie < 0) continue;
      m_pActions->DisableAction(name);
      m_pActions->PopAction(name, *cookie);
    }
  }
  // Both cookies go back to the unregistered mark, so that the next PushActions registers the
  // actions again.
  m_nCreateCookie = m_nPrintCookie = -1;
  TPageBase::PopActions();
}

void TInspReportViewer::UpdateReportActions() {
  // Printing and saving need both a printer and a finished report; creating and the settings
  // dialog are enabled regardless. The same rule is applied to the context menu and to the
  // application's actions, so the two agree.
  const bool printable = m_bPrinterPresent && m_bReportReady;
  if (m_pReportForm) {
    m_pReportForm->CREATE_REPORT->setEnabled(true);
    m_pReportForm->PRINT_REPORT->setEnabled(printable);
    m_pReportForm->SAVE_REPORT->setEnabled(printable);
  }
  if (m_pActions) {
    m_pActions->EnableAction(kInspActionCreateReport);
    m_pActions->EnableAction(qx::kActionViewer);
    for (const char16_t* name : {kInspActionPrintReport, qx::kActionSaveData}) {
      if (printable)
        m_pActions->EnableAction(name);
      else
        m_pActions->DisableAction(name);
    }
  }
}

HRESULT TInspReportViewer::OnEvent(IUnknown* pSender, LONG type_event, LONG data) {
  UpdateReportActions();
  if (pSender) {
    qx::ComPtr<IUserButton> button;
    qx::ComPtr<IUserMenuItem> item;
    // A failed query resets its pointer, so the test below can rely on non-null meaning a usable
    // interface. The menu item is queried only when the sender is not a button.
    if (FAILED(pSender->QueryInterface(IID_IUserButton, button.put_void()))) button.reset();
    if (!button && FAILED(pSender->QueryInterface(IID_IUserMenuItem, item.put_void()))) item.reset();
    qx::WStringHolder name;
    if ((button || item) && SUCCEEDED(button ? button->GetName(name.get()) : item->GetName(name.get()))) {
      const std::u16string action = name.text();
      if (action == kInspActionCreateReport)
        CreateReport();
      else if (action == kInspActionPrintReport)
        PrintReport();
      else if (action == qx::kActionSaveData)
        SaveData();
      else if (action == qx::kActionViewer)
        OnViewerAction();
    }
  }
  // The base class gets the event in each case, also when one of the page's own actions has just
  // handled it.
  TPageBase::OnEvent(pSender, type_event, data);
  return S_OK;
}

// Kind 0 clears the messages, 1 tells of a missing or failed report, 2 that a report can't be
// viewed for lack of a printer, and 3 that none was made for the same reason. Without a form the
// call does nothing.
void TInspReportViewer::ShowReportState(int kind, HRESULT code, const QString* text) {
  if (!m_pReportForm) return;
  TTInspReportViewer_frm* f = m_pReportForm;
  // The labels are not in a layout, so each must be resized to its new text by hand; otherwise a
  // longer message would be cut off at the old size.
  auto show = [](QLabel* l, const QString& t) {
    l->setText(t);
    QFont font = l->font();
    font.setPointSize(12);
    l->setFont(font);
    l->adjustSize();
    l->show();
  };
  switch (kind) {
    case 0:
      f->lblNotReportReady->hide();
      f->lblErrorCode->hide();
      f->lblErrorMessage->hide();
      break;
    case 1:
      // A code of 0 means that there is simply no report yet, any other that creating one failed.
      // Callers with a failure must therefore not pass 0.
      show(f->lblNotReportReady, InspLabelText(code != 0 ? IDS_INSP_CREATE_FAILED : IDS_INSP_NOT_READY));
      if (code == 0) f->lblErrorCode->hide();
      if (text && !text->isEmpty())
        show(f->lblErrorMessage, *text);
      else
        f->lblErrorMessage->hide();
      break;
    case 2:
    case 3:
      show(f->lblNotReportReady, InspLabelText(kind == 2 ? IDS_INSP_CANNOT_VIEW : IDS_INSP_NOT_READY));
      show(f->lblErrorCode, InspLabelText(IDS_INSP_NO_PRINTER));
      f->lblErrorMessage->hide();
      break;
    default: break;
  }
}

// ---- settings ----

void TInspReportViewer::DefaultReportSettings() {
  m_nIntervalKind = 1;
  m_nContents = 0;
  m_bAlarmOnly = false;
  // The default interval is the last 24 hours up to the current full minute: at 14:37:25 it runs
  // from 14:37:00 yesterday to 14:37:00 today, in local time.
  m_ftEnd = inspPageLocalNow(true);
  m_ftBegin = inspPageFileTime(inspPageTicks(m_ftEnd) - kInspPageOneDay);
}

void TInspReportViewer::LoadReportSettings() {
  if (!m_pBoundContainer || !qx::isValidObjid(m_plantObjid)) return;
  qx::ComPtr<IUserPropStorage> props;
  if (FAILED(m_pBoundContainer->OpenObject(&m_plantObjid, nullptr, IID_IUserPropStorage, props.put_void(), 0)) ||
      !props)
    return;
  qx::ComPtr<ITimeArray> values;
  if (FAILED(props->GetUserProp(0, 0, CLSID_TimeArray, IID_ITimeArray, values.put_void())) || !values) return;
  // An array without the three values is not a settings record: the settings stay as they are.
  const int64_t* v = values->GetCount() >= 3 ? values->Ary() : nullptr;
  if (!v) return;
  // The order is fixed by SaveReportSettings: the packed word, then the begin, then the end.
  // Changing it in one place alone would make stored settings unreadable.
  UnpackInspSettings(static_cast<uint64_t>(v[0]), &m_nIntervalKind, &m_nContents, &m_bAlarmOnly);
  m_ftBegin = inspPageFileTime(static_cast<uint64_t>(v[1]));
  m_ftEnd = inspPageFileTime(static_cast<uint64_t>(v[2]));
}

// Writes the three settings as one array to the plant's properties. If the storage or the array
// can't be had, it returns silently and the settings live on only in the page.
void TInspReportViewer::SaveReportSettings() {
  if (!m_pBoundContainer || !qx::isValidObjid(m_plantObjid)) return;
  qx::ComPtr<IUserPropStorage> props;
  if (FAILED(m_pBoundContainer->OpenObject(&m_plantObjid, nullptr, IID_IUserPropStorage, props.put_void(), 0)) ||
      !props)
    return;
  qx::ComPtr<ITimeArray> values;
  if (FAILED(CoCreateInstance(CLSID_TimeArray, nullptr, CLSCTX_INPROC_SERVER, IID_ITimeArray, values.put_void())) ||
      !values)
    return;
  values->Add(static_cast<int64_t>(PackInspSettings(m_nIntervalKind, m_nContents, m_bAlarmOnly)));
  values->Add(static_cast<int64_t>(inspPageTicks(m_ftBegin)));
  values->Add(static_cast<int64_t>(inspPageTicks(m_ftEnd)));
  props->SetUserProp(0, 0, CLSID_TimeArray, values.get());
}

// Returns 1 for unlimited time, leaving both outputs untouched, and 2 when they hold a start and
// an end.
int TInspReportViewer::GetGlobalInterval(FILETIME* start, FILETIME* end) {
  tagIntervProfile profile{};
  // The defaults go in first, so the profile has meaningful values even when there is no container
  // to read it from.
  SetDefaultIntervProfile(&profile);
  if (m_pBoundContainer) ReadIntervProfile(&profile, m_pBoundContainer);
  if (profile.mode == kIntervModeAll) return 1;
  if (start) *start = profile.from;
  if (end) *end = profile.to;
  return 2;
}

bool TInspReportViewer::CheckDefaultPrinter() {
  // Without a default printer the PDF printer stands in.
  m_bPrinterPresent = qx::report::canPrint();
  return m_bPrinterPresent;
}

void TInspReportViewer::OnViewerAction() {
  // The dialog works on a copy of the settings, so cancelling it leaves the page's values as they
  // were.
  TInspParamsRecord record;
  record.start = m_ftBegin;
  record.end = m_ftEnd;
  record.alarmsOnly = m_bAlarmOnly;
  record.contents = m_nContents;
  record.dataType = m_nIntervalKind;
  TInspParamsForm dialog(nullptr, this, &record);
  // RunParamsDialog, when set, answers in place of the modal dialog.
  const int answer = RunParamsDialog ? RunParamsDialog(dialog) : dialog.exec();
  if (answer != QDialog::Accepted) return;
  // Accepting the dialog without a change neither writes the settings nor asks about a new report.
  const bool changed = !inspPageSameTime(record.start, m_ftBegin) || !inspPageSameTime(record.end, m_ftEnd) ||
                       record.alarmsOnly != m_bAlarmOnly || record.contents != m_nContents ||
                       record.dataType != m_nIntervalKind;
  if (!changed) return;
  m_ftBegin = record.start;
  m_ftEnd = record.end;
  m_bAlarmOnly = record.alarmsOnly;
  m_nContents = record.contents;
  m_nIntervalKind = record.dataType;
  SaveReportSettings();
  // The question is put only while a finished report is on display, since that one no longer
  // matches the settings. Otherwise the new values are simply used by the next request.
  if (m_bReportReady &&
      ResMessageBox(m_pReportForm, IDS_INSP_SETTINGS_CHANGED, IDS_MESSAGE, 0, nullptr, MB_YESNO | MB_ICONQUESTION) ==
          IDYES)
    CreateReport();
}

// ---- creating a report ----

void TInspReportViewer::CreateReport() {
  if (m_bCreating) return;  // a request waits for its first notice already
  qx::ComPtr<IUnknown> keep(GetControllingUnknown());  // the page outlives the wait
  SetStatusText(resText(IDS_INSP_LOADING));
  // Clears the status text on each way out of the function. It is declared after keep and so
  // destroyed before it, which means the page still exists when the destructor runs.
  struct StatusEnd {
    TInspReportViewer* page;
    ~StatusEnd() { page->SetStatusText(QString()); }
  } statusEnd{this};
  if (!qx::isValidObjid(m_plantObjid) || !qx::isValidObjid(m_targetObjid)) return;

  m_bReportReady = false;
  // Must be cleared before the build starts: the sink sets it on the notifying thread, possibly
  // before StartBuild has returned.
  m_bFirstNotice = false;
  CheckDefaultPrinter();
  UpdateReportActions();
  if (m_pReport) m_pReport->Close();
  if (!m_bPrinterPresent) {
    ShowReportState(3, S_OK, nullptr);
    return;
  }
  ShowReportState(0, S_OK, nullptr);
  FILETIME globalStart{}, globalEnd{}, start{}, end{};
  // With the page's own interval the global profile is not needed; 2 merely fills the argument,
  // which InspRequestInterval does not look at in that case.
  const int global = m_nIntervalKind == kInspDataInterval ? 2 : GetGlobalInterval(&globalStart, &globalEnd);
  InspRequestInterval(m_nIntervalKind, m_ftBegin, m_ftEnd, global, globalStart, globalEnd, &start, &end);

  // The hold usually outlasts this function: after a good start it ends in HandleNotification with
  // the result or an error. The branches below give the window back themselves when the start
  // failed or no notice came.
  HoldMainWindow();
  HRESULT started = S_OK;
  if (m_pReport) {
    // Notifications of an earlier request that are still queued are not this request's.
    m_pReport->StopBuild();
    // Raised after the old build has stopped and before the new one starts, so that notices
    // already queued carry the old number and are dropped.
    ++m_nRequest;
    try {
      m_pRequest.reset();
      started = CoCreateInstance(CLSID_InspRep_ReqPrms, nullptr, CLSCTX_INPROC_SERVER, IID_IInspRep_ReqPrms,
                                 m_pRequest.put_void());
      if (SUCCEEDED(started) && !m_pRequest) started = E_NOINTERFACE;
      if (SUCCEEDED(started)) {
        m_pRequest->SetAlarmFilter(m_bAlarmOnly ? 1 : 2);
        m_pRequest->SetComposition(static_cast<LONG>(m_nContents));
        m_pRequest->SetInterval(&start, &end);
        m_pRequest->SetDataType(m_nIntervalKind);
        started = m_pReport->StartBuild(m_pBoundContainer, &m_targetObjid, NotifySink(), m_pRequest.get());
      }
    } catch (...) {
      started = E_FAIL;
    }
  }
  // A class that could not be made tells why in words: the library that does not load and the
  // loader's reason, or the class that is not registered.
  std::u16string why;
  if (started == CO_E_DLLNOTFOUND || started == CO_E_ERRORINDLL || started == REGDB_E_CLASSNOTREG)
    why = qx::toUtf16(qx::lastActivationError());
  SetProgress(0);

  // Waits for the first notice while the user interface keeps running; the notifications are
  // handled as they come.
  const uint32_t binding = m_nBinding;
  bool signalled = m_bFirstNotice;
  if (!signalled) {
    // This loop ends in one of three ways: the timeout, OnNotice with a notice of this request, or
    // UnbindFromObject. It is skipped when a notice has already arrived during the start.
    QEventLoop loop;
    QTimer::singleShot(m_nFirstNoticeTimeoutMs, &loop, &QEventLoop::quit);
    m_pWaitLoop = &loop;
    // The nested loop still delivers user actions, so this flag turns away a second CreateReport
    // until the wait is over.
    m_bCreating = true;
    loop.exec();
    m_pWaitLoop = nullptr;
    m_bCreating = false;
    // The flag is read again because the loop's end does not tell its cause; after a timeout it is
    // still false.
    signalled = m_bFirstNotice;
  }
  if (binding != m_nBinding || !m_pReportForm) return;  // unbound meanwhile: nothing to show
  if (signalled) {
    // After a good start there is nothing to do here: progress and result are shown by
    // HandleNotification as they arrive.
    if (started != 0) {
      m_bReportReady = false;
      ShowReportState(1, started, nullptr);
      GiveBackMainWindow();
    }
  } else {
    // The text sends the user to the event log: the reason is written there.
    if (started != S_OK)
      inspLogFailure(m_pBoundContainer, m_targetObjid, FAILED(started) ? started : E_FAIL,
                     (u"The report builder could not be started." + (why.empty() ? why : u"\r\n" + why)).c_str());
    else
      inspLogFailure(m_pBoundContainer, m_targetObjid, kInspNoAnswer, u"The report builder did not answer.");
    m_pReportForm->lblNotReportReady->setText(InspLabelText(IDS_INSP_NO_ANSWER));
    m_pReportForm->lblNotReportReady->adjustSize();
    m_pReportForm->lblNotReportReady->show();
    m_pReportForm->lblErrorCode->hide();
    m_pReportForm->lblErrorMessage->hide();
    GiveBackMainWindow();
  }
  UpdateReportActions();
}

void TInspReportViewer::OnNotice(DWORD type, qx::ComPtr<IUnknown> data) {
  if (m_pWaitLoop) m_pWaitLoop->quit();
  // Handling a notice may let further events run, so another notice can arrive in the middle of
  // it. That inner call only adds to the queue and returns; the outer loop then takes the entries
  // in order, one at a time.
  m_pending.emplace_back(type, std::move(data));
  if (m_bHandling) return;
  m_bHandling = true;
  const uint32_t binding = m_nBinding;
  while (!m_pending.empty() && binding == m_nBinding) {
    // The entry is moved out and removed before it is handled, because the handler may lead to
    // UnbindFromObject, which empties the queue.
    auto [t, d] = std::move(m_pending.front());
    m_pending.pop_front();
    HandleNotification(t, d.get());
  }
  m_bHandling = false;
}

HRESULT TInspReportViewer::HandleNotification(DWORD type, IUnknown* data) {
  ++m_nHandled;
  HRESULT hr = S_OK;
  switch (type) {
    // Both types are handled alike: the payload decides whether this is an error or a progress
    // value.
    case 0:
    case kInspNotifyProgress: {
      m_bReportReady = false;
      if (!data) {
        hr = E_FAIL;
        break;
      }
      qx::ComPtr<IARVGetErrorInfo> error;
      // A payload that offers error information means the build has failed, so this is asked
      // before it is read as a number.
      if (SUCCEEDED(data->QueryInterface(IID_IARVGetErrorInfo, error.put_void())) && error) {
        // E_FAIL stands in case GetHR leaves the variable unwritten.
        HRESULT code = E_FAIL;
        error->GetHR(&code);
        OLECHAR* text = nullptr;
        QString description;
        if (SUCCEEDED(error->GetDescription(&text)) && text)
          description = QString::fromUtf16(reinterpret_cast<const char16_t*>(text));
        CoTaskMemFree(text);
        SetProgress(0);
        // A code of 0 is replaced because ShowReportState would read it as no report yet and not
        // as a failure.
        ShowReportState(1, code != 0 ? code : E_FAIL, &description);
        GiveBackMainWindow();
        hr = code;
        break;
      }
      qx::ComPtr<IIntScalar> progress;
      // The number goes to the progress bar; the main window stays held, since the result is still
      // to come.
      hr = data->QueryInterface(IID_IIntScalar, progress.put_void());
      if (SUCCEEDED(hr) && progress) SetProgress(static_cast<LONG>(progress->GetValue()));
      break;
    }
    case kInspNotifyResult: {
      m_bReportReady = false;
      // This stays the outcome when there is no payload, or no report object or form to show it
      // in.
      hr = E_INVALIDARG;
      if (data) {
        SetProgress(100);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (m_pReport && m_pReportForm && m_pReportForm->scrollBox()) {
          try {
            qx::ComPtr<IInspRep_Header> header;
            if (SUCCEEDED(data->QueryInterface(IID_IInspRep_Header, header.put_void())) && header) {
              // The time is stamped before the report is shown and stored, so the display and the
              // stored copy carry the same one.
              const FILETIME now = inspPageLocalNow(false);
              header->SetReportTime(&now);
            }
            hr = m_pReport->Show(m_pBoundContainer, &m_plantObjid, data, m_pRequest.get(), m_pReportForm->scrollBox());
            // Only a report that could be shown is stored. If storing fails, the failure replaces
            // the result, and the report does not count as ready.
            if (SUCCEEDED(hr)) hr = StoreReport(data);
          } catch (...) {
            hr = E_FAIL;
          }
          UpdateReportActions();
        }
        QApplication::restoreOverrideCursor();
        // Set only after rendering and storing have both ended well. The UpdateReportActions call
        // at the end of the function then enables printing and saving.
        m_bReportReady = SUCCEEDED(hr);
      }
      // E_ABORT: the display was closed while it rendered (a new request, the page unbound);
      // whoever closed it tells the state.
      if (!m_bReportReady && hr != E_ABORT) {
        ShowReportState(1, hr, nullptr);
        SetProgress(0);
      }
      GiveBackMainWindow();
      break;
    }
    default: hr = E_FAIL; break;
  }
  UpdateReportActions();
  return hr;
}

// ---- stored report ----

HRESULT TInspReportViewer::StoreReport(IUnknown* data) {
  // Having no place to store the report is not a failure; S_OK lets the displayed report count as
  // ready.
  if (!m_pBoundContainer || !qx::isValidObjid(m_targetObjid) || !data) return S_OK;
  qx::ComPtr<IUserPropStorage> props;
  if (FAILED(m_pBoundContainer->OpenObject(&m_targetObjid, nullptr, IID_IUserPropStorage, props.put_void(), 0)) ||
      !props)
    return S_OK;
  // The interface is queried only as a check: LoadStoredReport asks for this same interface, so a
  // payload without it could not be read back.
  qx::ComPtr<IInspRep_Machines> machines;
  HRESULT hr = data->QueryInterface(IID_IInspRep_Machines, machines.put_void());
  if (FAILED(hr) || !machines) return FAILED(hr) ? hr : E_NOINTERFACE;
  if (!m_pRequest) return E_UNEXPECTED;
  // Report and request share the property numbers 0, 0 and are told apart by their class id. Both
  // must be written, because LoadStoredReport treats one without the other as no report.
  hr = props->SetUserProp(0, 0, CLSID_InspRep, data);
  if (FAILED(hr)) return hr;
  return props->SetUserProp(0, 0, CLSID_InspRep_ReqPrms, m_pRequest.get());
}

HRESULT TInspReportViewer::LoadStoredReport() {
  m_bReportReady = false;
  HRESULT hr = E_FAIL;
  if (m_pBoundContainer && qx::isValidObjid(m_targetObjid)) {
    qx::ComPtr<IUserPropStorage> props;
    hr = m_pBoundContainer->OpenObject(&m_targetObjid, nullptr, IID_IUserPropStorage, props.put_void(), 0);
    if (SUCCEEDED(hr) && props) {
      // A container served by another process sends the stored report and request by value:
      // this process reads them only with the report classes' library loaded (it puts them on the
      // value-object list as it loads).
      qx::loadValueObjectLibraries({&CLSID_InspRep});
      qx::ComPtr<IInspRep_Machines> data;
      const HRESULT readData = props->GetUserProp(0, 0, CLSID_InspRep, IID_IInspRep_Machines, data.put_void());
      // The stored request replaces the page's current one, since Show needs the request that
      // belongs to the report.
      m_pRequest.reset();
      const HRESULT readRequest =
          props->GetUserProp(0, 0, CLSID_InspRep_ReqPrms, IID_IInspRep_ReqPrms, m_pRequest.put_void());
      // A missing half is the normal state of a target that never had a report: the page says that
      // none is ready and the call returns S_OK.
      if (FAILED(readData) || !data || FAILED(readRequest) || !m_pRequest) {
        m_pRequest.reset();
        ShowReportState(1, S_OK, nullptr);
        UpdateReportActions();
        return S_OK;
      }
      QApplication::setOverrideCursor(Qt::WaitCursor);
      hr = E_INVALIDARG;
      if (m_pReport && m_pReportForm && m_pReportForm->scrollBox()) {
        try {
          hr = m_pReport->Show(m_pBoundContainer, &m_plantObjid, static_cast<IInspRep_Machines*>(data.get()),
                               m_pRequest.get(), m_pReportForm->scrollBox());
        } catch (...) {
          hr = E_FAIL;
        }
      }
      m_bReportReady = SUCCEEDED(hr);
      QApplication::restoreOverrideCursor();
    }
  }
  UpdateReportActions();
  // When the storage was opened without an error but is null, hr is still a success code, and the
  // text is then the one for a report that is not ready.
  if (!m_bReportReady && hr != E_ABORT) ShowReportState(1, hr, nullptr);
  return hr;
}

// ---- printing ----

void TInspReportViewer::PrintReport() {
  // The printer is checked again at each attempt, because it may have been added or removed since
  // the page was loaded.
  CheckDefaultPrinter();
  UpdateReportActions();
  if (!m_bPrinterPresent) {
    TResLoader loader;
    const std::u16string text =
        std::u16string(loader.w(IDS_INSP_NO_PRINTER).view()) + u"\r\n" +
        std::u16string(loader.w(IDS_INSP_PRINT_IMPOSSIBLE).view());
    const std::u16string caption(loader.w(IDS_INSP_PRINT_CAPTION).view());
    LangMessageBox(m_pReportForm, text.c_str(), caption.c_str(), MB_OK, 0, nullptr, nullptr, loader.Language());
    return;
  }
  // Without a finished report the call ends silently; the print action is disabled in that state
  // anyway.
  if (m_bReportReady && m_pReport) {
    HRESULT hr = S_OK;
    // An exception from printing is turned into E_FAIL, so it leads to the same message as a
    // returned error and does not escape into the event loop.
    try {
      hr = m_pReport->Print();
    } catch (...) {
      hr = E_FAIL;
    }
    if (FAILED(hr)) {
      TResLoader loader;
      const std::u16string text(loader.w(IDS_INSP_PRINT_IMPOSSIBLE).view());
      const std::u16string caption(loader.w(IDS_INSP_PRINT_CAPTION).view());
      LangMessageBox(m_pReportForm, text.c_str(), caption.c_str(), MB_OK, 0, nullptr, nullptr, loader.Language());
    }
  }
}

}  // namespace pageviewers
