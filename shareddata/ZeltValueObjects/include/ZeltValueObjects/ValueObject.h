// A framework object of one interface that is copied by value: the interface and IMarshal
// (CMarshalMBVT) on one object. For libraries that build on the framework (qxframework).
//
// Final provides what CMarshalMBVT asks of it (marshalClassId, buildMarshalMembers and, if it
// wants, marshalState and validateUnmarshaled).
#pragma once

#include "ZeltValueObjects/MarshalMBV.h"
#include "qx/com.h"
#include "qxfw/unknown.h"

template <class Final, class Itf>
class TMarshalByValueObjectT : public TUnknownT<TUnknown, Itf>, public CMarshalMBVT<Final> {
  using Base = TUnknownT<TUnknown, Itf>;

 public:
  explicit TMarshalByValueObjectT(IUnknown* outer = nullptr) : Base(outer) {}

  // Both bases are IUnknown: every call goes to the controlling unknown.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return this->m_pUnkOuter->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return this->m_pUnkOuter->AddRef(); }
  ULONG Release() override { return this->m_pUnkOuter->Release(); }

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == QX_UUIDOF(Itf)) return TUnknown::ReturnInterface(static_cast<Itf*>(this), ppv);
      if (riid == IID_IMarshal) return TUnknown::ReturnInterface(static_cast<IMarshal*>(this), ppv);
    }
    return Base::NondelegatingQueryInterface(riid, ppv);
  }
};
