// The collector control: the task processor's callbacks carried to the GUI thread, the panel and
// the events.
#include "controls.h"

#include <new>

#include "qx/oleauto.h"

namespace surveygatherx {

namespace {

std::atomic<LONG> g_live{0};

VARIANT varI4(LONG v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}
VARIANT varUI1(BYTE v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_UI1;
  r.bVal = v;
  return r;
}
VARIANT varBstr(const std::u16string& s) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_BSTR;
  r.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return r;
}

}  // namespace

LONG liveObjects() { return g_live.load(); }

// ---- ControlProcessor ----

void ControlProcessor::post(std::function<void(CSurveyGatherXCtl*)> f) {
  CSurveyGatherXCtl* owner = owner_;
  QMetaObject::invokeMethod(
      relay_, [owner, f = std::move(f)] { f(owner); }, Qt::QueuedConnection);
}

void ControlProcessor::OnStateChanged(LONG state) {
  post([state](CSurveyGatherXCtl* c) { c->StateChanged(state); });
}
void ControlProcessor::OnConfigurationRead() {
  post([](CSurveyGatherXCtl* c) { c->ConfigurationRead(); });
}
void ControlProcessor::OnTaskCanceled() {
  post([](CSurveyGatherXCtl* c) { c->TaskCanceled(); });
}
void ControlProcessor::OnConnectAvailable() {
  post([](CSurveyGatherXCtl* c) { c->ConnectAvailable(); });
}
void ControlProcessor::OnCommandsAvailable() {
  post([](CSurveyGatherXCtl* c) { c->CommandsAvailable(); });
}
void ControlProcessor::OnConnected() {
  post([](CSurveyGatherXCtl* c) { c->Connected(); });
}
void ControlProcessor::OnDisconnected() {
  post([](CSurveyGatherXCtl* c) { c->Disconnected(); });
}
void ControlProcessor::OnDataReceived(LONG, IUnknown*) {}
void ControlProcessor::OnDeviceState(const DeviceState& state) {
  post([state](CSurveyGatherXCtl* c) { c->DeviceStateRead(state); });
}
void ControlProcessor::OnStatus(const TaskStatus& status) {
  post([status](CSurveyGatherXCtl* c) { c->Status(status); });
}
void ControlProcessor::OnProgress(LONG percent) {
  post([percent](CSurveyGatherXCtl* c) { c->Progress(percent); });
}
void ControlProcessor::OnConnectError(const std::u16string&) {
  post([](CSurveyGatherXCtl* c) { c->ConnectError(); });
}
void ControlProcessor::OnTaskError(const std::u16string& text) {
  post([text](CSurveyGatherXCtl* c) { c->TaskError(text); });
}
void ControlProcessor::OnFinalized() {
  post([](CSurveyGatherXCtl* c) { c->Finalized(); });
}

// ---- CSurveyGatherXCtl ----

CSurveyGatherXCtl::CSurveyGatherXCtl()
    : TControlFrame(CLSID_SurveyGatherX, DIID__ISurveyGatherXEvents, kCollectorExtent, kCollectorMiscStatus),
      relay_(std::make_unique<QObject>()),
      processor_(std::make_unique<ControlProcessor>(this, relay_.get())) {
  panel_.SetTaskProcessor(processor_.get());
  g_live.fetch_add(1);
}

CSurveyGatherXCtl::~CSurveyGatherXCtl() {
  processor_.reset();  // stops the worker; its last callbacks are queued on the relay ...
  relay_.reset();      // ... and dropped with it
  DestroyControlWidget();
  g_live.fetch_sub(1);
}

HRESULT CSurveyGatherXCtl::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) CSurveyGatherXCtl;
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

HRESULT CSurveyGatherXCtl::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* p = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ISurveyGatherX_Mgr ||
      riid == IID_IZeltCommon_UI_ToolBarButtonsProp)
    p = static_cast<ISurveyGatherX_Mgr*>(this);
  else if (riid == IID_ISurveyGatherX_Control)
    p = static_cast<ISurveyGatherX_Control*>(this);
  else
    p = QueryFrame(riid);
  *ppv = p;
  if (!p) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CSurveyGatherXCtl::Release() {
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

using D = qx::DispBuilder<CSurveyGatherXCtl>;
constexpr auto kCollectorDispTable = qx::makeDispTable<CSurveyGatherXCtl>(
    D::put<&CSurveyGatherXCtl::put_BtnTextStyle>(u"BtnTextStyle", 0x60020000),
    D::get<&CSurveyGatherXCtl::get_BtnTextStyle>(u"BtnTextStyle", 0x60020000),
    D::put<&CSurveyGatherXCtl::put_BtnImageSize>(u"BtnImageSize", 0x60020002).args(qx::arg(VT_BOOL)),
    D::get<&CSurveyGatherXCtl::get_BtnImageSize>(u"BtnImageSize", 0x60020002).returns(VT_BOOL),
    D::method<&CSurveyGatherXCtl::dInitialize>(u"Initialize", 0x60030000),
    D::method<&CSurveyGatherXCtl::Finalize>(u"Finalize", 0x60030001));

qx::DispTable<CSurveyGatherXCtl> CSurveyGatherXCtl::dispTable() { return kCollectorDispTable; }

HRESULT CSurveyGatherXCtl::Initialize(IUnknown* manager, IUnknown* unitsDiff, IUnknown* unitTypes, IUnknown* config,
                                      LPWSTR connection, ULONG language) {
  const HRESULT hr = processor_->Initialize(manager, unitsDiff, unitTypes, config);
  if (FAILED(hr)) return hr;
  panel_.InitializeView(connection ? QString::fromUtf16(connection) : QString(), static_cast<LANGID>(language));
  return S_OK;
}

HRESULT CSurveyGatherXCtl::dInitialize(IUnknown* manager, IUnknown* unitsDiff, IUnknown* unitTypes, IUnknown* config,
                                       BSTR connection, ULONG language) {
  return Initialize(manager, unitsDiff, unitTypes, config, connection, language);
}

HRESULT CSurveyGatherXCtl::Finalize() {
  processor_->Finalize();
  return S_OK;
}

HRESULT CSurveyGatherXCtl::Disconnect() {
  panel_.Command(CCollectorPanel::kDisconnect);
  return S_OK;
}

HRESULT CSurveyGatherXCtl::CreateWidget(QWidget* parent, QWidget** widget) {
  QWidget* w = panel_.Create(parent);
  if (!w) return E_OUTOFMEMORY;
  *widget = w;
  return S_OK;
}

HRESULT CSurveyGatherXCtl::fire(DISPID id, std::initializer_list<VARIANT> args) {
  const HRESULT hr = Events().fireDispatch(id, args);
  for (const VARIANT& v : args) VariantClear(const_cast<VARIANT*>(&v));
  return hr;
}

void CSurveyGatherXCtl::StateChanged(LONG state) { fire(DISPID_STATE, {varI4(state)}); }

void CSurveyGatherXCtl::TaskCanceled() { fire(DISPID_CANCELED, {}); }

void CSurveyGatherXCtl::Progress(LONG percent) {
  panel_.SetProgress(percent);
  fire(DISPID_STATE_PROGRESS, {varBstr(u""), varUI1(static_cast<BYTE>(percent))});
}

void CSurveyGatherXCtl::TaskError(const std::u16string& text) { fire(DISPID_ERROR, {varI4(E_FAIL), varBstr(text)}); }

}  // namespace surveygatherx
