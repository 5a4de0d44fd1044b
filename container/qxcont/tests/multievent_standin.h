// A stand-in for the multi-event source that the container aggregates (CLSID_MultiEventSource),
// registered in the process for tests and benchmarks that measure the container alone: it
// accepts every call and counts its initialisations.
#pragma once

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qxcontsup/qxcontsup.h"
#include "qxfw/unknown.h"

namespace qxtest {

// Only ever raised in this header, never reset, so a test that counts initialisations compares
// with the value it read beforehand.
inline int g_multiEventInits = 0;

struct MultiEventStandInParts : IAgregateInit, IEventSource {};

class TMultiEventStandIn final : public TUnknownT<TUnknown, MultiEventStandInParts> {
 public:
  using TUnknownT::TUnknownT;
  using TUnknown::Init;
  // Each cast picks the base whose vtable the caller will use. A null ppv or any other interface
  // id falls through to the base class, which decides the answer.
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IAgregateInit) return ReturnInterface(static_cast<IAgregateInit*>(this), ppv);
    if (ppv && riid == IID_IEventSource) return ReturnInterface(static_cast<IEventSource*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT Init(IUnknown*, IUnknown*, IStorage*, const OBJID*, DWORD, LPCWSTR) override {
    ++g_multiEventInits;
    return S_OK;
  }
  HRESULT Detach() override { return S_OK; }
  HRESULT DeleteData() override { return S_OK; }
  // The cookie behind the DWORD pointer is left unwritten despite S_OK, so a caller must not rely
  // on its value.
  HRESULT Advise(IEventHandler*, DWORD*, DWORD, IUnknown*) override { return S_OK; }
  HRESULT Unadvise(DWORD) override { return S_OK; }
  HRESULT SetHandlerParam(DWORD, REFGUID, DWORD, DWORD) override { return S_OK; }
};

class TMultiEventStandInFactory final : public qx::ComObject<TMultiEventStandInFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An outer object has to ask for IUnknown, because that is how it obtains the inner object's
    // own, nondelegating identity.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* o = new TMultiEventStandIn(outer);
    // The nondelegating calls act on this object even when an outer exists. The release drops the
    // creation reference: after a successful query the caller's reference remains, after a failed
    // one the object goes away.
    HRESULT hr = o->NondelegatingQueryInterface(riid, ppv);
    o->NondelegatingRelease();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Registers the stand-in for this process.
inline HRESULT registerMultiEventStandIn() {
  auto f = qx::ComPtr<TMultiEventStandInFactory>::attach(new TMultiEventStandInFactory);
  DWORD cookie = 0;
  // COM must be initialised before this call. The class table takes its own reference, so f may go
  // out of scope on return.
  return CoRegisterClassObject(CLSID_MultiEventSource, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
}

}  // namespace qxtest
