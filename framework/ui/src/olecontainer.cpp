// The host widget of a control: creation by CLSID, the site, verbs and resizing.
#include "qxfwui/olecontainer.h"

#include <QPointer>
#include <QResizeEvent>

#include "qx/com.h"
#include "qx/comobject.h"

namespace qx::fwui {

// The control's site: the parent widget of the control's widget is the container.
class TOleContainer::Site final : public qx::ComObject<Site, IOleClientSite, IQxControlSite> {
 public:
  explicit Site(TOleContainer* owner) : owner_(owner) {}
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** ppmk) override {
    if (ppmk) *ppmk = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetContainer(IOleContainer** ppContainer) override {
    if (ppContainer) *ppContainer = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
  // Fails with a null parent once the container widget is gone.
  HRESULT GetParentWidget(HWND* phwndParent) override {
    if (!phwndParent) return E_POINTER;
    *phwndParent = owner_.data();
    return owner_ ? S_OK : E_FAIL;
  }

 private:
  // A control may hold the counted site longer than the container lives; QPointer then turns null
  // instead of dangling.
  QPointer<TOleContainer> owner_;
};

// The container is opaque: what a form places beneath it (a design-time caption) stays hidden
// where the hosted control leaves its own background unpainted.
TOleContainer::TOleContainer(QWidget* parent) : QWidget(parent) { setAutoFillBackground(true); }

TOleContainer::~TOleContainer() { DestroyObject(); }

// The earlier object is destroyed first, and the members are set only after the new one has
// accepted its site. Any failure therefore leaves the container empty, not with the old control.
HRESULT TOleContainer::CreateObject(REFCLSID clsid) {
  DestroyObject();
  qx::ComPtr<IOleObject> object;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, object.put_void());
  if (FAILED(hr)) return hr;
  if (!object) return E_NOINTERFACE;
  auto site = qx::makeObject<Site>(this);
  if (!site) return E_OUTOFMEMORY;
  hr = object->SetClientSite(static_cast<IOleClientSite*>(site.get()));
  if (FAILED(hr)) return hr;
  object_ = std::move(object);
  // Site inherits IUnknown through several interfaces, so the cast has to name the one to go
  // through.
  site_ = qx::ComPtr<IUnknown>(static_cast<IOleClientSite*>(site.get()));
  return S_OK;
}

HRESULT TOleContainer::QueryControl(REFIID riid, void** ppv) const {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!object_) return E_UNEXPECTED;
  return object_->QueryInterface(riid, ppv);
}

// The control gets the whole container as its rectangle, for example {0, 0, 300, 200} for a widget
// of 300 by 200. running_ changes only when the verb succeeds, and verbs not named below leave it
// as it was.
HRESULT TOleContainer::DoVerb(LONG verb) {
  if (!object_) return E_UNEXPECTED;
  const RECT rc{0, 0, width(), height()};
  qx::ComPtr<IOleClientSite> site;
  if (site_) site_->QueryInterface(IID_IOleClientSite, site.put_void());
  const HRESULT hr = object_->DoVerb(verb, nullptr, site.get(), 0, this, &rc);
  if (SUCCEEDED(hr)) {
    if (verb == OLEIVERB_HIDE)
      running_ = false;
    else if (verb == OLEIVERB_INPLACEACTIVATE || verb == OLEIVERB_UIACTIVATE || verb == OLEIVERB_SHOW ||
             verb == OLEIVERB_PRIMARY)
      running_ = true;
  }
  return hr;
}

bool TOleContainer::IsRunning() const { return object_ && running_; }

void TOleContainer::DestroyObject() {
  if (!object_) return;
  // Emptying object_ before Close means that a call coming back in during the close finds no
  // object: DoVerb returns E_UNEXPECTED and IsRunning is false. site_ is released last, so the
  // site is still there while the object closes and lets go of it.
  qx::ComPtr<IOleObject> object = std::move(object_);
  running_ = false;
  object->Close(OLECLOSE_NOSAVE);
  object->SetClientSite(nullptr);
  site_.reset();
}

// Position and clip rectangle are the same, the full container. An object without
// IOleInPlaceObject is left alone.
void TOleContainer::placeControl() {
  if (!object_ || !running_) return;
  qx::ComPtr<IOleInPlaceObject> inplace;
  if (FAILED(object_->QueryInterface(IID_IOleInPlaceObject, inplace.put_void())) || !inplace) return;
  const RECT rc{0, 0, width(), height()};
  inplace->SetObjectRects(&rc, &rc);
}

// A resize before the control runs needs no memory: DoVerb reads the size afresh.
void TOleContainer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeControl();
}

}  // namespace qx::fwui
