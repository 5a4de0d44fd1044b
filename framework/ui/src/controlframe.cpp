/*
 * Stands between an OLE container and a Qt widget: the container calls the OLE interfaces, and the
 * calls become geometry, visibility and lifetime changes of one widget. The widget is made late,
 * when a showing verb in DoVerb reaches ensureWidget, so an extent set earlier is stored and
 * applied then. Hiding and in-place deactivation keep the widget; Close destroys it through
 * DestroyControlWidget, after which a showing verb makes a new one. When no parent window is
 * given, the client site is asked for one and so must be set by then.
 */
#include "qxfwui/controlframe.h"

#include "qx/com.h"
#include "qx/oleauto.h"

namespace qx::fwui {

TControlFrame::TControlFrame(const CLSID& clsid, const IID& eventsIid, SIZEL naturalExtent, DWORD miscStatus)
    : clsid_(clsid), eventsIid_(eventsIid), extent_(naturalExtent), miscStatus_(miscStatus) {
  events_ = &addConnectionPoint(eventsIid);
}

TControlFrame::~TControlFrame() {
  // The derived class has gone: a widget still there is deleted without telling it.
  delete widget_.data();
  events_->unadviseAll();
}

// Returns a bare pointer and takes no reference; a caller handing it out must add one. Each cast
// picks the exact base before the pointer becomes void*, because with several bases their
// addresses differ. A shared base such as IPersist or IOleWindow has to be reached through one
// chosen derived interface, since a direct cast would be ambiguous.
void* TControlFrame::QueryFrame(REFIID riid) {
  if (riid == IID_IOleObject) return static_cast<IOleObject*>(this);
  if (riid == IID_IOleControl) return static_cast<IOleControl*>(this);
  if (riid == IID_IOleWindow || riid == IID_IOleInPlaceObject) return static_cast<IOleInPlaceObject*>(this);
  if (riid == IID_IOleInPlaceActiveObject) return static_cast<IOleInPlaceActiveObject*>(this);
  if (riid == IID_IObjectWithSite) return static_cast<IObjectWithSite*>(this);
  if (riid == IID_IPersist || riid == IID_IPersistStreamInit) return static_cast<IPersistStreamInit*>(this);
  if (riid == IID_IPersistStorage) return static_cast<IPersistStorage*>(this);
  if (riid == IID_ISpecifyPropertyPages) return static_cast<ISpecifyPropertyPages*>(this);
  if (riid == IID_IProvideClassInfo || riid == IID_IProvideClassInfo2) return static_cast<IProvideClassInfo2*>(this);
  if (riid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer*>(this);
  return nullptr;
}

// ---- IOleObject ----

HRESULT TControlFrame::SetClientSite(IOleClientSite* pClientSite) {
  site_ = qx::ComPtr<IOleClientSite>(pClientSite);
  return S_OK;
}

HRESULT TControlFrame::GetClientSite(IOleClientSite** ppClientSite) {
  if (!ppClientSite) return E_POINTER;
  *ppClientSite = site_.get();
  if (*ppClientSite) (*ppClientSite)->AddRef();
  return S_OK;
}

HRESULT TControlFrame::Close(DWORD) {
  DestroyControlWidget();
  return S_OK;
}

HRESULT TControlFrame::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
  if (!ppmk) return E_POINTER;
  *ppmk = nullptr;
  return E_NOTIMPL;
}

HRESULT TControlFrame::GetClipboardData(DWORD, IDataObject** ppDataObject) {
  if (!ppDataObject) return E_POINTER;
  *ppDataObject = nullptr;
  return E_NOTIMPL;
}

// OLE extents are in units of 0.01 mm, 2540 to the inch, so 2540 at 96 dpi stands for 96 pixels.
// Without a widget 96 dpi is assumed.
QSize TControlFrame::extentPixels() const {
  int dpiX = 96, dpiY = 96;
  if (widget_) {
    dpiX = widget_->logicalDpiX();
    dpiY = widget_->logicalDpiY();
  }
  return {himetricToPixels(extent_.cx, dpiX), himetricToPixels(extent_.cy, dpiY)};
}

// Does nothing when a widget exists, so hwndParent matters just at creation. A given parent wins;
// otherwise the client site is asked through IQxControlSite, and with neither the call fails with
// E_UNEXPECTED.
HRESULT TControlFrame::ensureWidget(HWND hwndParent) {
  if (widget_) return S_OK;
  QWidget* parent = hwndParent;
  if (!parent && site_) {
    qx::ComPtr<IQxControlSite> host;
    if (SUCCEEDED(site_->QueryInterface(IID_IQxControlSite, host.put_void())) && host) {
      HWND p = nullptr;
      if (SUCCEEDED(host->GetParentWidget(&p))) parent = p;
    }
  }
  if (!parent) return E_UNEXPECTED;
  QWidget* w = nullptr;
  const HRESULT hr = CreateWidget(parent, &w);
  if (FAILED(hr)) {
    // A failed CreateWidget may still have filled w, and widget_ does not hold it yet.
    delete w;
    return hr;
  }
  if (!w) return E_FAIL;
  // Stored before the resize because extentPixels reads the dpi from widget_.
  widget_ = w;
  widget_->resize(extentPixels());
  return S_OK;
}

HRESULT TControlFrame::DoVerb(LONG iVerb, LPMSG, IOleClientSite* pActiveSite, LONG, HWND hwndParent,
                              LPCRECT lprcPosRect) {
  // A site passed with the verb fills an empty slot and does not replace one set by SetClientSite.
  if (pActiveSite && !site_) site_ = qx::ComPtr<IOleClientSite>(pActiveSite);
  switch (iVerb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_UIACTIVATE:
    case OLEIVERB_INPLACEACTIVATE: {
      const HRESULT hr = ensureWidget(hwndParent);
      if (FAILED(hr)) return hr;
      // RECT's right and bottom are exclusive: left 10 and right 110 give a width of 100. Without
      // a rectangle the size from the extent or the last placement stays.
      if (lprcPosRect)
        widget_->setGeometry(lprcPosRect->left, lprcPosRect->top, lprcPosRect->right - lprcPosRect->left,
                             lprcPosRect->bottom - lprcPosRect->top);
      widget_->show();
      if (iVerb == OLEIVERB_UIACTIVATE) widget_->setFocus();
      return S_OK;
    }
    case OLEIVERB_HIDE:
      if (widget_) widget_->hide();
      return S_OK;
    default:
      // Negative verbs are the ones OLE predefines and fail when unhandled; for others
      // OLEOBJ_S_INVALIDVERB is a success code, so SUCCEEDED passes on it.
      return iVerb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
  }
}

HRESULT TControlFrame::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) {
  if (!ppEnumOleVerb) return E_POINTER;
  *ppEnumOleVerb = nullptr;
  return OLEOBJ_E_NOVERBS;
}

HRESULT TControlFrame::GetUserClassID(CLSID* pClsid) {
  if (!pClsid) return E_POINTER;
  *pClsid = clsid_;
  return S_OK;
}

HRESULT TControlFrame::GetUserType(DWORD, LPOLESTR* pszUserType) {
  if (!pszUserType) return E_POINTER;
  *pszUserType = nullptr;
  return E_NOTIMPL;
}

HRESULT TControlFrame::SetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!psizel || psizel->cx < 0 || psizel->cy < 0) return E_INVALIDARG;
  extent_ = *psizel;
  // A widget not created yet gets the stored size later, in ensureWidget.
  if (widget_) widget_->resize(extentPixels());
  return S_OK;
}

HRESULT TControlFrame::GetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  if (!psizel) return E_POINTER;
  if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *psizel = extent_;
  return S_OK;
}

HRESULT TControlFrame::Advise(IAdviseSink*, DWORD* pdwConnection) {
  if (pdwConnection) *pdwConnection = 0;
  return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT TControlFrame::EnumAdvise(IEnumSTATDATA** ppenumAdvise) {
  if (!ppenumAdvise) return E_POINTER;
  *ppenumAdvise = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT TControlFrame::GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) {
  if (!pdwStatus) return E_POINTER;
  *pdwStatus = dwAspect == DVASPECT_CONTENT ? miscStatus_ : 0;
  return S_OK;
}

// ---- In place ----

HRESULT TControlFrame::GetWindow(HWND* phwnd) {
  if (!phwnd) return E_POINTER;
  *phwnd = widget_.data();
  return *phwnd ? S_OK : E_FAIL;
}

HRESULT TControlFrame::InPlaceDeactivate() {
  if (widget_) widget_->hide();
  return S_OK;
}

HRESULT TControlFrame::SetObjectRects(LPCRECT lprcPosRect, LPCRECT) {
  if (!lprcPosRect) return E_POINTER;
  if (!widget_) return OLE_E_NOTRUNNING;
  // Moving the widget here leaves extent_ as it was, so GetExtent does not follow this size.
  widget_->setGeometry(lprcPosRect->left, lprcPosRect->top, lprcPosRect->right - lprcPosRect->left,
                       lprcPosRect->bottom - lprcPosRect->top);
  return S_OK;
}

// ---- IObjectWithSite ----

HRESULT TControlFrame::SetSite(IUnknown* pUnkSite) {
  objectSite_ = qx::ComPtr<IUnknown>(pUnkSite);
  return S_OK;
}

HRESULT TControlFrame::GetSite(REFIID riid, void** ppvSite) {
  if (!ppvSite) return E_POINTER;
  *ppvSite = nullptr;
  if (!objectSite_) return E_FAIL;
  return objectSite_->QueryInterface(riid, ppvSite);
}

// ---- Persistence, pages, class information ----

HRESULT TControlFrame::GetClassID(CLSID* pClassID) {
  if (!pClassID) return E_POINTER;
  *pClassID = clsid_;
  return S_OK;
}

HRESULT TControlFrame::GetSizeMax(ULARGE_INTEGER* pCbSize) {
  if (!pCbSize) return E_POINTER;
  pCbSize->QuadPart = 0;
  return S_OK;
}

HRESULT TControlFrame::GetPages(CAUUID* pPages) {
  if (!pPages) return E_POINTER;
  // An empty list has no array for the caller to free.
  pPages->cElems = 0;
  pPages->pElems = nullptr;
  return S_OK;
}

HRESULT TControlFrame::GetClassInfo(ITypeInfo** ppTI) {
  if (!ppTI) return E_POINTER;
  *ppTI = nullptr;
  return E_NOTIMPL;
}

HRESULT TControlFrame::GetGUID(DWORD dwGuidKind, GUID* pGUID) {
  if (!pGUID) return E_POINTER;
  if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
  *pGUID = eventsIid_;
  return S_OK;
}

void TControlFrame::DestroyControlWidget() {
  if (!widget_) return;
  // The derived class is told while the widget still exists, so it can still use it in the call.
  WidgetDestroying();
  delete widget_.data();
  widget_.clear();
}

}  // namespace qx::fwui
