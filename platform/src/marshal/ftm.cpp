// The free-threaded marshaler: aggregated into an object, it makes every in-process marshalling
// of that object hand out the object's own pointer (a token of it), never a proxy or a copy.
// Other destination contexts go to the standard marshaller.
#include <atomic>

#include "marshal/marshal_internal.h"

namespace qx::marshal {
namespace {

class FreeThreadedMarshaler final : public IMarshal {
 public:
  explicit FreeThreadedMarshaler(IUnknown* outer) : outer_(outer ? outer : &inner_) { inner_.self = this; }

  // IMarshal's IUnknown delegates to the controlling object.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return outer_->AddRef(); }
  ULONG Release() override { return outer_->Release(); }

  HRESULT GetUnmarshalClass(REFIID riid, void* pv, DWORD ctx, void* pvDest, DWORD flags, CLSID* pCid) override {
    return standardGetUnmarshalClass(riid, target(pv), ctx, pvDest, flags, pCid);
  }
  HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD ctx, void* pvDest, DWORD flags, DWORD* pSize) override {
    return standardGetMarshalSizeMax(riid, target(pv), ctx, pvDest, flags, pSize);
  }
  HRESULT MarshalInterface(IStream* stm, REFIID riid, void* pv, DWORD ctx, void* pvDest, DWORD flags) override {
    return standardMarshal(stm, riid, target(pv), ctx, pvDest, flags);
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    return standardUnmarshal(stm, riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream* stm) override { return standardReleaseMarshalData(stm); }
  HRESULT DisconnectObject(DWORD) override {
    standardDisconnect(outer_);
    return S_OK;
  }

  IUnknown* inner() { return &inner_; }

 private:
  // The non-delegating IUnknown that the controlling object holds.
  struct Inner final : IUnknown {
    FreeThreadedMarshaler* self = nullptr;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (riid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(this);
      } else if (riid == IID_IMarshal) {
        *ppv = static_cast<IMarshal*>(self);
      } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      static_cast<IUnknown*>(*ppv)->AddRef();
      return S_OK;
    }
    ULONG AddRef() override { return ++self->refs_; }
    ULONG Release() override {
      ULONG r = --self->refs_;
      if (r == 0) delete self;
      return r;
    }
  };

  ~FreeThreadedMarshaler() = default;
  IUnknown* target(void* pv) const { return pv ? static_cast<IUnknown*>(pv) : outer_; }

  Inner inner_;
  std::atomic<ULONG> refs_{1};
  IUnknown* outer_;  // the controlling object; not owned (it owns us)
};

}  // namespace
}  // namespace qx::marshal

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* punkOuter, IUnknown** ppunkMarshal) {
  if (!ppunkMarshal) return E_INVALIDARG;
  auto* ftm = new qx::marshal::FreeThreadedMarshaler(punkOuter);
  *ppunkMarshal = ftm->inner();
  return S_OK;
}
