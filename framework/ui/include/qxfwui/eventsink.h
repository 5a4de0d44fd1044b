// The viewers' sink of a hosted control's events: IDispatch by hand, each Invoke turned into one
// call of the handler with the event's DISPID and its arguments in declaration order (the
// control's DISPPARAMS lists them last first).
//
//   class TMeterEventHandler final : public qx::fwui::TEventDispatcher<TMeterEventHandler> {
//    public:
//     TMeterEventHandler() : TEventDispatcher(DIID__IMeterEvents) {}
//     HRESULT HandleEvent(DISPID id, VARIANT* args, UINT count);   // args null when count is 0
//   };
//   auto sink = TMeterEventHandler::make();   // the owner's reference
//   sink->Connect(control);  ...  sink->Disconnect(control);  sink = nullptr;
//
// The sink is counted: the owner holds one reference and the control's connection point one per
// connection, so a sink whose Disconnect failed lives on until the control lets it go. Runs on
// the GUI thread of the control.
#pragma once

#include <new>

#include "qx/comptr.h"
#include "qx/connpt.h"
#include "qx/hresult.h"
#include "qx/oleauto.h"

namespace qx::fwui {

// The IDispatch face of a sink: answers IDispatch, the events' dispinterface and IUnknown with
// itself; type information is not offered.
template <class Dispatcher>
class TDispatchDelegate : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == dispatcher().EventsIid()) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override {
    const ULONG left = --count_;
    if (left == 0) delete &dispatcher();
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    const UINT n = params ? params->cArgs : 0;
    if (n > 0 && !params->rgvarg) return E_INVALIDARG;
    VARIANT* args = nullptr;
    if (n > 0) {
      args = new (std::nothrow) VARIANT[n];
      if (!args) return E_OUTOFMEMORY;
      for (UINT i = 0; i < n; ++i) VariantInit(&args[i]);
      for (UINT i = 0; i < n; ++i) VariantCopy(&args[n - 1 - i], &params->rgvarg[i]);
    }
    // The handler may drop the owner's reference: the call keeps the sink alive until it ends.
    AddRef();
    const HRESULT hr = dispatcher().HandleEvent(id, args, n);
    for (UINT i = 0; i < n; ++i) VariantClear(&args[i]);
    delete[] args;
    Release();
    return hr;
  }

 protected:
  TDispatchDelegate() = default;
  virtual ~TDispatchDelegate() = default;

 private:
  Dispatcher& dispatcher() { return static_cast<Dispatcher&>(*this); }
  ULONG count_ = 0;
};

template <class Handler>
class TEventDispatcher : public TDispatchDelegate<Handler> {
 public:
  // A new sink with the owner's one reference.
  template <class... A>
  static qx::ComPtr<Handler> make(A&&... args) {
    Handler* h = new (std::nothrow) Handler(std::forward<A>(args)...);
    if (!h) return {};
    h->AddRef();
    return qx::ComPtr<Handler>::attach(h);
  }

  REFIID EventsIid() const { return diid_; }
  DWORD Cookie() const { return cookie_; }

  // Advises the face on the control's connection point of the events' dispinterface.
  HRESULT Connect(IUnknown* control) {
    qx::ComPtr<IConnectionPoint> cp;
    HRESULT hr = findPoint(control, cp);
    if (FAILED(hr)) return hr;
    DWORD cookie = 0;
    hr = cp->Advise(static_cast<IDispatch*>(this), &cookie);
    if (SUCCEEDED(hr)) cookie_ = cookie;
    return hr;
  }
  // Unadvises the connection made by Connect; CONNECT_E_NOCONNECTION when there is none.
  HRESULT Disconnect(IUnknown* control) {
    if (cookie_ == 0) return CONNECT_E_NOCONNECTION;
    qx::ComPtr<IConnectionPoint> cp;
    HRESULT hr = findPoint(control, cp);
    if (FAILED(hr)) return hr;
    hr = cp->Unadvise(cookie_);
    if (SUCCEEDED(hr)) cookie_ = 0;
    return hr;
  }

 protected:
  explicit TEventDispatcher(REFIID diid) : diid_(diid) {}

 private:
  // The control's connection point of the events' dispinterface.
  HRESULT findPoint(IUnknown* control, qx::ComPtr<IConnectionPoint>& cp) const {
    if (!control) return E_POINTER;
    qx::ComPtr<IConnectionPointContainer> cpc;
    if (FAILED(control->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()))) return E_NOINTERFACE;
    return cpc->FindConnectionPoint(diid_, cp.put());
  }

  GUID diid_;
  DWORD cookie_ = 0;
};

}  // namespace qx::fwui
