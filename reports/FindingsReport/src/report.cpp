// The report object: the request to the data access object, the event forwarder, the generation
// with its preview inside the caller's control, printing and freeing.
#include "FindingsReport/FindingsReport.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "qx/com.h"
#include "qxclass/qxclass.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"

namespace findingsreport {

// ---- events ----

void TReportEventForwarder::SetTarget(IEventHandler* target, QObject* context) {
  std::lock_guard lk(mutex_);
  target_ = target;
  context_ = context;
  ++generation_;
}

IEventHandler* TReportEventForwarder::Target() const {
  std::lock_guard lk(mutex_);
  return target_;
}

HRESULT TReportEventForwarder::EvDataChanged(IUnknown*, DWORD dwType, IUnknown* pData) {
  if (!pData) return E_INVALIDARG;
  if (dwType != 2 && dwType != 3) return E_FAIL;
  std::lock_guard lk(mutex_);
  if (!target_ || !context_) return S_OK;
  // Posted under the lock: the context cannot go before the event is queued, and it drops the
  // events still queued when it goes.
  qx::ComPtr<TReportEventForwarder> self(this);
  qx::ComPtr<IUnknown> data(pData);
  const uint64_t generation = generation_;
  QMetaObject::invokeMethod(
      context_, [self, generation, dwType, data] { self->Deliver(generation, dwType, data.get()); },
      Qt::QueuedConnection);
  return S_OK;
}

void TReportEventForwarder::Deliver(uint64_t generation, DWORD type, IUnknown* data) {
  IEventHandler* target = nullptr;
  {
    std::lock_guard lk(mutex_);
    if (generation != generation_) return;
    target = target_;
  }
  // On the context's thread, which is also the only one that clears the target.
  if (target) target->EvDataChanged(nullptr, type, data);
}

// ---- preview ----

qx::report::PreviewTexts PreviewTextsOf() {
  qx::report::PreviewTexts t;
  t.page = arText(IDS_PREVIEW_PAGE);
  t.of = arText(IDS_PREVIEW_OF);
  for (size_t i = 0; i < t.hints.size(); ++i) t.hints[i] = arText(IDS_PREVIEW_FIRST_HINT + static_cast<UINT>(i));
  return t;
}

namespace {
void*& contextSlot() {
  static void* context = nullptr;
  return context;
}
}  // namespace

qx::report::PreviewHost& TQRCustomPreviewInterface::host() {
  static qx::report::PreviewHost h;
  return h;
}

void* TQRCustomPreviewInterface::previewContext() { return contextSlot(); }

TQRCustomPreviewInterface::TQRCustomPreviewInterface(QObject* owner, void* previewContext) {
  host().setParent(owner);
  host().setTexts(PreviewTextsOf());
  contextSlot() = previewContext;
  host().deleteCurrent();
}

QWidget* TQRCustomPreviewInterface::Show(qx::report::ReportPrinter& printer) {
  QWidget* w = host().show(printer);
  if (auto* pw = host().currentWindow()) pw->updatePageStatus();
  return w;
}

qx::report::PreviewFactory TQRCustomPreviewInterface::factory() const {
  return [](qx::report::ReportPrinter& p) -> QWidget* {
    QWidget* w = host().show(p);
    if (auto* pw = host().currentWindow()) pw->updatePageStatus();
    return w;
  };
}

namespace {

// Watches the application for a quit while a report is generated: the generation is cancelled
// and the quit goes on to the event loop that waits for it.
class QuitWatch final : public QObject {
 public:
  explicit QuitWatch(qx::report::Report& r) : report_(r) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  }
  ~QuitWatch() override {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  }
  bool quit = false;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Quit && o == QCoreApplication::instance()) {
      quit = true;
      report_.cancel();
    }
    return false;
  }

 private:
  qx::report::Report& report_;
};

}  // namespace

}  // namespace findingsreport

using namespace findingsreport;

// ---- the report object ----

TDiagnostReportImpl::TDiagnostReportImpl()
    : context_(std::make_unique<QObject>()), forwarder_(qx::makeObject<TReportEventForwarder>()) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  SystemTimeToFileTime(&now, &from_);
  to_ = from_;
}

TDiagnostReportImpl::~TDiagnostReportImpl() {
  FinalRelease();
  FreeReport();
  data_.reset();
  forwarder_->SetTarget(nullptr, nullptr);
}

HRESULT TDiagnostReportImpl::Init() { return S_OK; }

HRESULT TDiagnostReportImpl::FinalRelease() { return CancelAndUnadvise(); }

HRESULT TDiagnostReportImpl::GetReportData(void* owner, IObjectContainer* container, const GADDRESS_tag* root,
                                           const GADDRESS_tag* target, IEventHandler* sink, FILETIME from,
                                           FILETIME to, int onlyAlarmed) {
  if (!owner || !sink || !container || !target || !root || !qx::isValidObjid(*target) || !qx::isValidObjid(*root))
    return E_INVALIDARG;
  char16_t name[256] = {};
  DWORD len = 0;
  if (SUCCEEDED(container->GetObjectName(root, 256, reinterpret_cast<LPWSTR>(name), &len))) {
    name[255] = 0;
    rootName_ = QString::fromUtf16(name);
  }
  qx::ComPtr<IObjectInterface> object;
  HRESULT hr = container->OpenObject(target, nullptr, IID_IObjectInterface, object.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!object) return E_NOINTERFACE;
  if (source_) {
    forwarder_->SetTarget(nullptr, nullptr);
    source_->Unadvise(cookie_);
    cookie_ = 0;
    source_.reset();
  }
  hr = object->GetObjectInterface(CLSID_FindingsRep_DAO, IID_IFindingsRep_DAO, source_.put_void());
  if (FAILED(hr) || !source_) {
    source_.reset();
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  // A report database of another computer sends the report tree, the progress and an error object
  // by value: the data access's proxy/stub library (FindingsRepPS), loaded for source_, loads the
  // libraries of their classes with it.
  qx::ComPtr<IFindingsRep_ReqPrms> request;
  hr = CoCreateInstance(CLSID_FindingsRep_ReqPrms, nullptr, CLSCTX_INPROC_SERVER, IID_IFindingsRep_ReqPrms,
                        request.put_void());
  if (FAILED(hr)) return hr;
  if (!request) return E_NOINTERFACE;
  hr = request->SetAlarmFilter(onlyAlarmed ? 3 : 0);
  if (FAILED(hr)) return hr;
  hr = request->SetInterval(&from, &to);
  if (FAILED(hr)) return hr;
  forwarder_->SetTarget(sink, context_.get());
  DWORD cookie = 0;
  hr = source_->Advise(forwarder_.get(), 1000, &cookie, nullptr);
  if (hr != S_OK) {
    // Nothing of a request that was not advised stays open or points at the sink.
    forwarder_->SetTarget(nullptr, nullptr);
    source_.reset();
    return hr;
  }
  cookie_ = cookie;
  hr = source_->Start(cookie_, request.get());
  if (hr != S_OK) return hr;
  from_ = from;
  to_ = to;
  onlyAlarmed_ = onlyAlarmed != 0;
  return S_OK;
}

HRESULT TDiagnostReportImpl::PrepareData(IUnknown* reportData) {
  if (generating_) return QX_E_REPORT_BUSY;
  // The form is laid out over the model: the report shown so far (form and window) goes before
  // the model is replaced, also when the new one cannot be made.
  FreeReport();
  FILETIME from = from_, to = to_;
  const HRESULT hr = BuildCommonReportData(reportData, rootName_, onlyAlarmed_, from, to, data_);
  // The period stays widened by the points read so far, as the model's shops are.
  from_ = from;
  to_ = to;
  return hr;
}

HRESULT TDiagnostReportImpl::MakeReport(IUnknown* reportData, void* parentControl, void* previewContext) {
  if (!reportData || !parentControl || !previewContext) return E_INVALIDARG;
  if (generating_) return QX_E_REPORT_BUSY;
  HRESULT hr;
  try {
    hr = PrepareData(reportData);
  } catch (...) {
    hr = E_FAIL;
  }
  if (FAILED(hr)) return hr;
  // A second report has replaced the first (PrepareData let its form and window go).
  auto* parent = static_cast<QWidget*>(parentControl);
  TQRCustomPreviewInterface preview(parent, previewContext);
  form_ = std::make_unique<TFindingsReportForm>(data_.get(), true);
  qx::report::Report& report = form_->QuickRep1();
  // Measuring pass: the shop blocks' heights, without preview.
  {
    std::vector<QPicture> pages;
    report.render(qx::report::Target::Preview, pages);
  }
  form_->setMeasuring(false);
  // The final pass renders with the event loop turning; a quit meanwhile cancels it and is kept.
  generating_ = true;
  qx::report::setPreviewFactory(preview.factory());
  bool ok;
  bool quit;
  {
    QuitWatch watch(report);
    ok = report.prepare(true);
    quit = watch.quit;
  }
  qx::report::setPreviewFactory(nullptr);
  shown_ = TQRCustomPreviewInterface::host().current();
  generating_ = false;
  if (freeAfterGeneration_) {  // freed while it rendered
    freeAfterGeneration_ = false;
    form_.reset();
    return E_FAIL;
  }
  report.printer().setShowingPreview(false);
  form_->setPageCount(report.printer().pageCount());
  return ok && !quit ? S_OK : E_FAIL;
}

HRESULT TDiagnostReportImpl::PrintReport() {
  if (!form_) return S_OK;
  qx::report::Report& report = form_->QuickRep1();
  TResLoader loader(kResourceLibrary);
  std::u16string question(loader.w(IDS_PRINT_QUESTION).view());
  if (report.printer().printerIndex() >= 0)
    question += u"\"" + report.printer().printerName().toStdU16String() + u"\"?";
  const std::u16string caption(loader.w(IDS_PRINT_CAPTION).view());
  if (LangMessageBox(QApplication::activeWindow(), question.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION, 0,
                     nullptr, nullptr, loader.Language()) != IDYES)
    return S_OK;
  report.documentName = QStringLiteral("Diagnostic report");  // the PDF stand-in's file
  // A print that did not come about (the printer or the stand-in's file could not be opened) is
  // told to the caller, which says so.
  bool printed = false;
  try {
    printed = report.print();
  } catch (...) {
  }
  return printed ? S_OK : E_FAIL;
}

HRESULT TDiagnostReportImpl::FreeReport() {
  if (!form_) return S_OK;
  forwarder_->SetTarget(nullptr, nullptr);
  qx::report::Report& report = form_->QuickRep1();
  // Called from inside this object's own rendering (an event it turned), the rendering cannot end
  // before this returns: it is cancelled, and MakeReport lets the form go when it comes back.
  if (!generating_) report.printer().waitUntilIdle(10000);
  report.cancel();
  // One preview at a time in the library: another report object's window is not this one's.
  if (QWidget* w = TQRCustomPreviewInterface::host().current(); w && (w == shown_ || generating_))
    TQRCustomPreviewInterface::host().deleteCurrent();
  shown_.clear();
  report.printer().closePreview();
  if (generating_) {
    freeAfterGeneration_ = true;
    return S_OK;
  }
  form_.reset();
  return S_OK;
}

HRESULT TDiagnostReportImpl::CancelAndUnadvise() {
  forwarder_->SetTarget(nullptr, nullptr);
  HRESULT hr = S_OK;
  if (source_ && cookie_) {
    hr = source_->Unadvise(cookie_);
    cookie_ = 0;
  }
  source_.reset();
  return hr;
}

TDiagnostReportImpl* CreateDiagnostReport() {
  try {
    auto* r = new TDiagnostReportImpl();
    r->Init();
    return r;
  } catch (...) {
    return nullptr;
  }
}

void ReleaseDiagnostReport(TDiagnostReportImpl* report) { delete report; }
