// The collector control: creation, its interfaces, Initialize and Finalize, the device commands
// and the read command.
#include <QMessageBox>
#include <QResizeEvent>
#include <new>

#include "FieldUnits/adapter.h"
#include "FieldUnits/dataobjects.h"
#include "FieldUnits/routes.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "control.h"
#include "qx/com.h"
#include "qxcollectors/portabledev.h"

namespace fieldunitsx {

namespace {

// Counts the controls constructed and not yet destroyed, in step with the constructor and
// destructor; liveObjects() hands it out.
std::atomic<LONG> g_live{0};
// One language for the whole library, not one per control: with two controls on screen, the later
// Initialize decides the texts of both.
std::atomic<LANGID> g_language{0};

// The control's window: the page fills it at every size change but minimising.
class CControlWindow final : public QWidget {
 public:
  CControlWindow(QWidget* parent, CConnectionPage* page) : QWidget(parent), page_(page) {}

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    // Window() is null until CreateWidget has built the page, and a resize can arrive before that.
    // While minimised the page keeps its last size instead of being squeezed to the icon size.
    if (QWidget* w = page_->Window(); w && !isMinimized()) w->setGeometry(rect());
  }

 private:
  CConnectionPage* page_;
};

}  // namespace

LONG liveObjects() { return g_live.load(); }

LANGID CQXPL_PortDev_X::Language() { return g_language.load(); }

CQXPL_PortDev_X::CQXPL_PortDev_X(IUnknown* outer)
    : TControlFrame(CLSID_QXPL_PortDev_X, GUID_NULL, kControlExtent, kControlMiscStatus), Aggregatable(outer) {
  g_live.fetch_add(1);
}

CQXPL_PortDev_X::~CQXPL_PortDev_X() {
  // CControlWindow holds a plain pointer to page_, a member of this object, so the window has to
  // go before the members are destroyed.
  DestroyControlWidget();
  g_live.fetch_sub(1);
}

HRESULT CQXPL_PortDev_X::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) CQXPL_PortDev_X(outer);
  if (!object) return E_OUTOFMEMORY;
  // The query takes the caller's reference and the Release drops the one held since creation. If
  // the query fails, that Release is the last one and the object goes away, so no failure path
  // leaks it.
  const HRESULT hr = object->innerUnknown()->QueryInterface(riid, ppv);
  object->innerUnknown()->Release();
  return hr;
}

void* CQXPL_PortDev_X::findInterface(REFIID riid) {
  // Both identifiers lead to the same dual interface pointer. Other interfaces are left to the
  // control frame, which the cast could not reach unambiguously.
  if (riid == IID_IDispatch || riid == IID_IQXPL_PortDev_XMgr) return static_cast<IQXPL_PortDev_XMgr*>(this);
  return QueryFrame(riid);
}

using D = qx::DispBuilder<CQXPL_PortDev_X>;
// Automation callers reach just these two methods; the device commands stay C++ calls made by the
// page through IPortDevXCommands.
constexpr auto kDispTable = qx::makeDispTable<CQXPL_PortDev_X>(
    D::method<&CQXPL_PortDev_X::Initialize>(u"Initialize", DISPID_PORTDEVX_INITIALIZE),
    D::method<&CQXPL_PortDev_X::Finalize>(u"Finalize", DISPID_PORTDEVX_FINALIZE));

qx::DispTable<CQXPL_PortDev_X> CQXPL_PortDev_X::dispTable() { return kDispTable; }

HRESULT CQXPL_PortDev_X::CreateWidget(QWidget* parent, QWidget** widget) {
  auto* w = new CControlWindow(parent, &page_);
  // The page is built as a child first because its natural size then sets the size of the window.
  // From there on the window's resizeEvent drives the page.
  QWidget* page = page_.Create(w);
  w->resize(page->size());
  *widget = w;
  return S_OK;
}

HRESULT CQXPL_PortDev_X::Initialize(IUnknown* pDevInfo, IUnknown* pRouteInfo, IUnknown* pMachines, IUnknown* pAdapter,
                                    ULONG dwLanguageID) {
  // The language is the low word of the argument: 0x00010409 gives 0x0409.
  const LANGID language = static_cast<LANGID>(dwLanguageID & 0xFFFF);
  g_language = language;
  // Readiness starts true and each missing or unsuitable object clears it. The caller still gets
  // S_OK, so a control without its objects shows up through Ready(), not through the return value.
  // The machines do not count towards it.
  ready_ = 1;
  // Initialize may be called again. Releasing the old pointers first means a failed query leaves
  // null, not an object from the previous call.
  devData_.reset();
  systemRoutes_.reset();
  adapter_.reset();
  if (!pDevInfo || FAILED(pDevInfo->QueryInterface(IID_IQXPLPortableDevData, devData_.put_void()))) ready_ = 0;
  if (!pRouteInfo || FAILED(pRouteInfo->QueryInterface(IID_IZeltCommon_ObjectRefArray, systemRoutes_.put_void())))
    ready_ = 0;
  if (!pAdapter || FAILED(pAdapter->QueryInterface(IID_IQXPL_PortDev_Adapter, adapter_.put_void()))) ready_ = 0;
  page_.Init(this, language, pDevInfo, pRouteInfo, pMachines);
  return S_OK;
}

HRESULT CQXPL_PortDev_X::Finalize() {
  // Unlike Disconnect, this does not tell the page. The adapter pointer is kept, so a later
  // Connect can still use it.
  deviceRoutes_.reset();
  if (adapter_) adapter_->Disconnect();
  return S_OK;
}

// ---- Device commands ----

HRESULT CQXPL_PortDev_X::Connect() {
  deviceRoutes_.reset();
  // The page hears of the outcome in either case; after a failure without a route list it gets
  // null, since the old list was released above.
  const HRESULT hr = adapter_ ? adapter_->Connect(IID_IZeltDict_PortableDeviceInfo, deviceRoutes_.put_void())
                              : E_UNEXPECTED;
  page_.OnConnected(hr, deviceRoutes_.get());
  return hr;
}

HRESULT CQXPL_PortDev_X::Disconnect() {
  deviceRoutes_.reset();
  if (adapter_) adapter_->Disconnect();
  page_.OnDisconnected();
  return S_OK;
}

HRESULT CQXPL_PortDev_X::LoadRoute(LONG systemRoute) {
  qx::ComPtr<IQXPL_ValueObjects_ContainerObjectID> entry;
  qx::ComPtr<IUnknown> object;
  // A selection of -1 means no route and is refused here, before the cast to ULONG would turn it
  // into a huge index.
  HRESULT hr = !systemRoutes_ || !adapter_ ? E_UNEXPECTED : systemRoute < 0 ? E_INVALIDARG : S_OK;
  if (SUCCEEDED(hr))
    hr = systemRoutes_->getAt(ULONG(systemRoute), IID_IQXPL_ValueObjects_ContainerObjectID, entry.put_void());
  if (SUCCEEDED(hr)) hr = entry->GetObject(object.put());
  if (FAILED(hr)) return page_.ShowError(hr);
  // Up to here a failure leaves the displayed device routes untouched. From here the old list is
  // given up for the one the adapter returns after loading.
  deviceRoutes_.reset();
  hr = adapter_->LoadRoute(object.get(), IID_IZeltDict_PortableDeviceInfo, deviceRoutes_.put_void());
  page_.OnRoutesChanged(hr, deviceRoutes_.get());
  return hr;
}

HRESULT CQXPL_PortDev_X::DeleteRoute(LONG deviceRoute) {
  qx::ComPtr<IZeltCommon_ObjectRefArray> routes;
  qx::ComPtr<IZeltDict_PortableDeviceRoute> route;
  ULONG number = 0;
  HRESULT hr = !deviceRoutes_ || !adapter_ ? E_UNEXPECTED : deviceRoute < 0 ? E_INVALIDARG : S_OK;
  if (SUCCEEDED(hr)) hr = deviceRoutes_->QueryInterface(IID_IZeltCommon_ObjectRefArray, routes.put_void());
  if (SUCCEEDED(hr)) hr = routes->getAt(ULONG(deviceRoute), IID_IZeltDict_PortableDeviceRoute, route.put_void());
  // The argument is a position in the list while the adapter wants the device's own number: row 0
  // may hold route 7, and then 7 is what gets deleted.
  if (SUCCEEDED(hr)) hr = route->GetRouteNumber(&number);
  if (FAILED(hr)) return page_.ShowError(hr);
  deviceRoutes_.reset();
  hr = adapter_->DeleteRoute(static_cast<USHORT>(number), IID_IZeltDict_PortableDeviceInfo, deviceRoutes_.put_void());
  page_.OnRoutesChanged(hr, deviceRoutes_.get());
  return hr;
}

// ---- The read command ----

HRESULT CQXPL_PortDev_X::ReadData(LONG deviceRoute) {
  qx::ComPtr<IIntScalar> mode;
  // The mode object is created before the question, so that a failure here does not come after the
  // user has already chosen.
  HRESULT hr = CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_ALL, IID_IIntScalar, mode.put_void());
  if (FAILED(hr)) return page_.ShowError(hr);
  const HRESULT asked = page_.AskReadMode();
  if (asked == E_ABORT) return S_FALSE;
  if (asked != S_OK && asked != S_FALSE) return page_.ShowError(E_UNEXPECTED);
  // The dialog's answer becomes the adapter's mode: S_OK (all points) gives 0 and S_FALSE (without
  // overloaded channels) gives 1.
  if (FAILED(hr = mode->SetValue(asked == S_OK ? 0 : 1))) return page_.ShowError(hr);

  qx::ComPtr<IZeltCommon_ObjectRefArray> routes;
  qx::ComPtr<IZeltDict_PortableDeviceRoute> route;
  ULONG number = 0;
  LONG known = 0;
  hr = !deviceRoutes_ || !adapter_ ? E_UNEXPECTED : deviceRoute < 0 ? E_INVALIDARG : S_OK;
  if (SUCCEEDED(hr)) hr = deviceRoutes_->QueryInterface(IID_IZeltCommon_ObjectRefArray, routes.put_void());
  if (SUCCEEDED(hr)) hr = routes->getAt(ULONG(deviceRoute), IID_IZeltDict_PortableDeviceRoute, route.put_void());
  if (SUCCEEDED(hr)) hr = route->GetRouteNumber(&number);
  if (SUCCEEDED(hr)) hr = route->GetRouteKnown(&known);
  if (FAILED(hr)) return page_.ShowError(hr);

  qx::ComPtr<IUnknown> first, rotations, params;
  hr = adapter_->GetRouteData(static_cast<USHORT>(number), mode.get(), IID_IUnknown, first.put_void(), IID_IUnknown,
                              rotations.put_void(), IID_IUnknown, params.put_void());
  if (FAILED(hr)) {
    page_.OnReadFailed(hr);
    return hr;
  }
  // A route the system knows brings check results to confirm and perhaps parameters to enter. An
  // unknown one has its points matched to machines by hand, so rotations and parameters are not
  // passed on.
  return known ? readKnown(route.get(), first.get(), rotations.get(), params.get())
               : readUnknown(route.get(), first.get());
}

HRESULT CQXPL_PortDev_X::readKnown(IZeltDict_PortableDeviceRoute* route, IUnknown* first, IUnknown* rotations,
                                   IUnknown* params) {
  qx::ComPtr<IQXPLPortableCheckResults> results;
  HRESULT hr = first ? first->QueryInterface(IID_IQXPLPortableCheckResults, results.put_void()) : E_POINTER;
  if (FAILED(hr)) return hr;
  const HRESULT shown = page_.ShowResults(results.get());
  if (FAILED(shown)) return page_.ShowError(shown);
  // ShowResults gives 0 for save, also when there was nothing to confirm, and 1 for discard. Since
  // 1 is a success code, the FAILED test above lets it through.
  const LONG save = shown == 0 ? TRUE : FALSE;
  LONG customRotations = 0, customRegime = 0;
  qx::ComPtr<IZeltDict_PortableDeviceRoute2> route2;
  // The second interface is optional: a route without it keeps both flags at 0 and skips the
  // parameter dialog.
  if (SUCCEEDED(route->QueryInterface(IID_IZeltDict_PortableDeviceRoute2, route2.put_void()))) {
    route2->GetCustomRotationFrequency(&customRotations);
    route2->GetCustomRegimeParameters(&customRegime);
  }
  if (customRotations || customRegime) {
    qx::Bstr name;
    if (FAILED(hr = route->GetRouteName(name.put()))) return hr;
    // A null list means that kind is not asked for. Skipping the dialog returns 1, which is no
    // failure, so the data are still written.
    hr = page_.EnterParameters(name.get(), customRotations ? rotations : nullptr, customRegime ? params : nullptr);
    if (FAILED(hr)) return hr;
  }
  hr = adapter_->WriteRouteData(save, rotations, params);
  // Measurements the database did not take are reported (with the adapter's error information).
  if (FAILED(hr)) return page_.ShowError(hr);
  // Discarded data were not written: the adapter only let its data go, so no result is shown.
  if (save)
    page_.MessageBox(LoadText(Language(), hr == S_OK ? 162 : 163), LoadText(Language(), 164), false);
  // With S_OK this shows no error and merely closes the busy window.
  page_.ShowError(S_OK);
  return S_OK;
}

HRESULT CQXPL_PortDev_X::readUnknown(IZeltDict_PortableDeviceRoute* route, IUnknown* first) {
  qx::Bstr name;
  qx::ComPtr<IUnknown> matched;
  // Starts as a failure so that a route whose name cannot be read skips the dialog and ends in the
  // call below with FALSE.
  HRESULT matching = E_FAIL;
  if (SUCCEEDED(route->GetRouteName(name.put()))) {
    matching = page_.MatchOutOfRoute(name.get(), first, matched.put());
    if (FAILED(matching)) return matching;
  }
  // Just 0 (save) writes. The adapter is called on cancel (1) as well, with FALSE, although the
  // dialog may have handed out a matched list by then.
  const HRESULT hr = adapter_->WriteOutRouteData(matching == 0 ? TRUE : FALSE, matched.get());
  page_.ShowError(hr);
  return S_OK;
}

}  // namespace fieldunitsx
