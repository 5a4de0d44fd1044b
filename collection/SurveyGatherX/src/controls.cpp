// The two controls: the task processor's callbacks carried to the GUI thread, the panels and the
// events.
#include "controls.h"

#include <new>

#include "qx/oleauto.h"

namespace surveygatherx {

namespace {

// Raised by CCollectorControlBase's constructor and lowered by its destructor. Atomic, so
// liveObjects() may be asked on another thread than the one making or releasing a control.
std::atomic<LONG> g_live{0};

// The var helpers each build one event argument. The result owns what it holds, and fire() clears
// it after the event.
VARIANT varI4(LONG v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}
VARIANT varUI4(ULONG v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_UI4;
  r.ulVal = v;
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
  // The length is passed, so a null character inside the text survives and an empty text still
  // becomes an allocated, empty BSTR.
  r.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return r;
}
// The object as it came (a reference of the variant's own).
VARIANT varUnknown(IUnknown* p) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_UNKNOWN;
  r.punkVal = p;
  if (p) p->AddRef();
  return r;
}

// A new control starts with one reference of its own. QueryInterface adds the caller's, and the
// Release after it gives up the first. If the interface is refused, that Release deletes the
// object and the caller gets the failure with a null pointer.
template <class New>
HRESULT createControl(IUnknown* outer, REFIID riid, void** ppv, New make) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = make();
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

}  // namespace

LONG liveObjects() { return g_live.load(); }

// ---- ControlProcessor ----

void ControlProcessor::post(std::function<void(ControlCallbacks*)> f) {
  // The owner is copied out so that the queued lambda holds nothing of this ControlProcessor,
  // which Shutdown destroys before the relay.
  ControlCallbacks* owner = owner_;
  // The relay as context decides the thread and ties the call's life to the relay. Being queued,
  // even a callback raised on the GUI thread waits for the event loop instead of running inside
  // the call that raised it.
  QMetaObject::invokeMethod(
      relay_, [owner, f = std::move(f)] { f(owner); }, Qt::QueuedConnection);
}

void ControlProcessor::OnStateChanged(LONG state) {
  post([state](ControlCallbacks* c) { c->StateChanged(state); });
}
void ControlProcessor::OnConfigurationRead() {
  post([](ControlCallbacks* c) { c->ConfigurationRead(); });
}
void ControlProcessor::OnTaskCanceled() {
  post([](ControlCallbacks* c) { c->TaskCanceled(); });
}
void ControlProcessor::OnConnectAvailable() {
  post([](ControlCallbacks* c) { c->ConnectAvailable(); });
}
void ControlProcessor::OnCommandsAvailable() {
  post([](ControlCallbacks* c) { c->CommandsAvailable(); });
}
void ControlProcessor::OnConnected() {
  post([](ControlCallbacks* c) { c->Connected(); });
}
void ControlProcessor::OnDisconnected() {
  post([](ControlCallbacks* c) { c->Disconnected(); });
}
void ControlProcessor::OnDataReceived(LONG type, IUnknown* data) {
  // The smart pointer is captured by value, so it travels with the queued call and goes when that
  // call has run or is dropped.
  qx::ComPtr<IUnknown> held(data);
  post([type, held](ControlCallbacks* c) { c->DataReceived(type, held.get()); });
}
void ControlProcessor::OnDeviceState(const DeviceState& state) {
  // Captured as a copy: the reference belongs to the caller, and the call runs after the caller
  // has moved on.
  post([state](ControlCallbacks* c) { c->DeviceStateRead(state); });
}
void ControlProcessor::OnStatus(const TaskStatus& status) {
  post([status](ControlCallbacks* c) { c->Status(status); });
}
void ControlProcessor::OnProgress(LONG percent) {
  post([percent](ControlCallbacks* c) { c->Progress(percent); });
}
void ControlProcessor::OnConnectError(const std::u16string& text) {
  post([text](ControlCallbacks* c) { c->ConnectError(text); });
}
void ControlProcessor::OnTaskError(const std::u16string& text) {
  post([text](ControlCallbacks* c) { c->TaskError(text); });
}
void ControlProcessor::OnFinalized() {
  post([](ControlCallbacks* c) { c->Finalized(); });
}

// ---- CCollectorControlBase ----

CCollectorControlBase::CCollectorControlBase(const CLSID& clsid, const IID& events, SIZEL extent, ICollectorView* view)
    : TControlFrame(clsid, events, extent, kCollectorMiscStatus),
      view_(view),
      relay_(std::make_unique<QObject>()),
      processor_(std::make_unique<ControlProcessor>(this, relay_.get())) {
  // The relay was made just before, on the constructing thread, which is why the queued callbacks
  // run there.
  g_live.fetch_add(1);
}

CCollectorControlBase::~CCollectorControlBase() { g_live.fetch_sub(1); }

void CCollectorControlBase::Shutdown() {
  // ControlProcessor's destructor calls Finalize, whose callbacks still post through relay_. The
  // relay must therefore go second, or post() would use a deleted object.
  processor_.reset();  // stops the worker; its last callbacks are queued on the relay ...
  relay_.reset();      // ... and dropped with it
  DestroyControlWidget();
}

HRESULT CCollectorControlBase::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* p = nullptr;
  // The interfaces have different addresses inside the object, hence the casts. IUnknown is
  // answered with the same pointer each time, as COM identity requires.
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

ULONG CCollectorControlBase::Release() {
  // The acquire and release order lets the thread that deletes see what the others wrote before
  // their Release. The count is kept in a local because the object may be gone by the return.
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

using D = qx::DispBuilder<CCollectorControlBase>;
// The put and get of a property share one DISPID. VT_BOOL is spelled out because VARIANT_BOOL is
// just a short to the compiler. Initialize by name goes to dInitialize, which takes a BSTR.
constexpr auto kControlDispTable = qx::makeDispTable<CCollectorControlBase>(
    D::put<&CCollectorControlBase::put_BtnTextStyle>(u"BtnTextStyle", 0x60020000),
    D::get<&CCollectorControlBase::get_BtnTextStyle>(u"BtnTextStyle", 0x60020000),
    D::put<&CCollectorControlBase::put_BtnImageSize>(u"BtnImageSize", 0x60020002).args(qx::arg(VT_BOOL)),
    D::get<&CCollectorControlBase::get_BtnImageSize>(u"BtnImageSize", 0x60020002).returns(VT_BOOL),
    D::method<&CCollectorControlBase::dInitialize>(u"Initialize", 0x60030000),
    D::method<&CCollectorControlBase::Finalize>(u"Finalize", 0x60030001));

qx::DispTable<CCollectorControlBase> CCollectorControlBase::dispTable() { return kControlDispTable; }

HRESULT CCollectorControlBase::Initialize(IUnknown* manager, IUnknown* unitsDiff, IUnknown* unitTypes, IUnknown* config,
                                          LPWSTR connection, ULONG language) {
  const HRESULT hr = processor_->Initialize(manager, unitsDiff, unitTypes, config);
  if (FAILED(hr)) return hr;
  // A null connection becomes an empty string. The language keeps its low 16 bits, so 0x10409
  // would become 0x0409.
  view_->InitializeView(connection ? QString::fromUtf16(connection) : QString(), static_cast<LANGID>(language));
  return S_OK;
}

HRESULT CCollectorControlBase::dInitialize(IUnknown* manager, IUnknown* unitsDiff, IUnknown* unitTypes,
                                           IUnknown* config, BSTR connection, ULONG language) {
  return Initialize(manager, unitsDiff, unitTypes, config, connection, language);
}

HRESULT CCollectorControlBase::Finalize() {
  processor_->Finalize();
  return S_OK;
}

// Takes over the arguments: they are cleared whether or not the call succeeded, so callers build
// them in place and free nothing. The cast is needed because an initializer_list gives const
// access.
HRESULT CCollectorControlBase::fire(DISPID id, std::initializer_list<VARIANT> args) {
  const HRESULT hr = Events().fireDispatch(id, args);
  for (const VARIANT& v : args) VariantClear(const_cast<VARIANT*>(&v));
  return hr;
}

// ---- CSurveyGatherXCtl ----

CSurveyGatherXCtl::CSurveyGatherXCtl()
    : CCollectorControlBase(CLSID_SurveyGatherX, DIID__ISurveyGatherXEvents, kCollectorExtent, &panel_) {
  // The base was given &panel_ before the panel was constructed and merely stored it. Here both
  // exist, so the panel can be handed the processor.
  panel_.SetTaskProcessor(&Processor());
}

HRESULT CSurveyGatherXCtl::create(IUnknown* outer, REFIID riid, void** ppv) {
  // The constructor is private; the lambda may use it because it stands inside a member. A failed
  // allocation gives null, which createControl turns into E_OUTOFMEMORY.
  return createControl(outer, riid, ppv, [] { return new (std::nothrow) CSurveyGatherXCtl; });
}

HRESULT CSurveyGatherXCtl::Disconnect() {
  // S_OK says that the command was given to the panel, not that the device has disconnected.
  panel_.Command(CCollectorPanel::kDisconnect);
  return S_OK;
}

HRESULT CSurveyGatherXCtl::CreateWidget(QWidget* parent, QWidget** widget) {
  QWidget* w = panel_.Create(parent);
  if (!w) return E_OUTOFMEMORY;
  *widget = w;
  return S_OK;
}

void CSurveyGatherXCtl::StateChanged(LONG state) { fire(DISPID_STATE, {varI4(state)}); }

void CSurveyGatherXCtl::TaskCanceled() { fire(DISPID_CANCELED, {}); }

void CSurveyGatherXCtl::Progress(LONG percent) {
  panel_.SetProgress(percent);
  // The event carries the percentage as one unsigned byte: 100 arrives as 100, while 300 would
  // wrap to 44.
  fire(DISPID_STATE_PROGRESS, {varBstr(u""), varUI1(static_cast<BYTE>(percent))});
}

void CSurveyGatherXCtl::TaskError(const std::u16string& text) { fire(DISPID_ERROR, {varI4(E_FAIL), varBstr(text)}); }

// ---- CRTCollectorXCtl ----

CRTCollectorXCtl::CRTCollectorXCtl()
    : CCollectorControlBase(CLSID_RTCollectorX, DIID__IRTCollectorXEvents, kRealTimeExtent, &panel_) {
  panel_.SetTaskProcessor(&Processor());
}

HRESULT CRTCollectorXCtl::create(IUnknown* outer, REFIID riid, void** ppv) {
  return createControl(outer, riid, ppv, [] { return new (std::nothrow) CRTCollectorXCtl; });
}

HRESULT CRTCollectorXCtl::CreateWidget(QWidget* parent, QWidget** widget) {
  QWidget* w = panel_.Create(parent);
  if (!w) return E_OUTOFMEMORY;
  *widget = w;
  return S_OK;
}

HRESULT CRTCollectorXCtl::Disconnect() {
  panel_.Command(CRealTimePanel::kDisconnect);
  return S_OK;
}

HRESULT CRTCollectorXCtl::GetOrbit(IUnknown* channels) {
  if (!channels) return E_INVALIDARG;
  return panel_.Read(&CTaskProcessor::ReadOrbit, channels);
}

HRESULT CRTCollectorXCtl::GetTrend(IUnknown* trends) {
  // Null is tested before the configuration, so a null argument gives E_INVALIDARG even when the
  // channels do not match.
  if (!trends) return E_INVALIDARG;
  // Trends of a device whose channels differ from the program's would land in the wrong points.
  if (!panel_.ConfigurationMatches()) return E_ABORT;
  return panel_.Read(&CTaskProcessor::ReadTrend, trends);
}

void CRTCollectorXCtl::ConfigurationRead() {
  // The panel is brought up to date before the event, so a host that calls back from its handler
  // finds the new state. Disconnected and ConnectError keep the same order.
  panel_.ShowDeviceInfo();
  const surveygathertasks::ConfigMasks m = panel_.ComparisonDialog().Masks();
  fire(DISPID_RT_CONNECT_SUCCES,
       {varUI4(m.vibrationConfigured), varUI4(m.vibrationValid), varUI4(m.tachoConfigured), varUI4(m.tachoValid)});
}

void CRTCollectorXCtl::Disconnected() {
  panel_.ShowDisconnected();
  fire(DISPID_RT_DISCONNECT, {});
}

void CRTCollectorXCtl::DataReceived(LONG type, IUnknown* data) {
  // The variant takes its own reference on the data and fire() drops it; a sink that keeps the
  // object needs a reference of its own.
  fire(DISPID_RT_DATA, {varUI4(static_cast<ULONG>(type)), varUnknown(data)});
}

void CRTCollectorXCtl::ConnectError(const std::u16string& text) {
  panel_.DisableShowConfiguration();
  fire(DISPID_RT_CONNECT_ERROR, {varI4(E_FAIL), varBstr(text)});
}

}  // namespace surveygatherx
