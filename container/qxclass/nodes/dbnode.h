// The bases of the plant tree nodes that keep a row in the container's database: a container base
// class joined with the structure part (TDbStructBase), which is also the node's IDataStorage.
// The bases hold no logic of their own; each operation hands over to the part in a fixed order:
//
//   NondelegatingQueryInterface  the part first, then the container base
//   InitObject                   the container base (a failure ends the opening), then the part
//   ReleaseContainer             the part, then the container base (whose result is answered)
//   FinalRelease                 the part, then the container base
//   RenameObject                 the container base; on success the part
//   GetTextProperty              the part's keys, then the container base's
//   SetTextProperty              the part first; on success the container base
//   UpdateProp                   the part's Db_UpdateRecord; on success the container base
//
// TDBNodeBase is built on TUnknownContainerObject, TEventDBNodeBase on TEventContainerObject (for
// nodes that follow data events of other objects). A derived node calls the base's version of
// each operation it replaces: its own interfaces before the base's, its own initialisation after
// the base's InitObject, its own releases before the base's FinalRelease.
#pragma once

#include "nodes/dbstruct.h"
#include "qxbasecf/evtobj.h"

namespace qxclass {

template <class Base>
class TDBNodeBaseT : public Base, public TDbStructBase {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (SUCCEEDED(Db_QueryInterface(riid, ppv))) return S_OK;
    return Base::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT InitObject(DWORD dwMode) override {
    // A node without its private parts must not open.
    const HRESULT hr = Base::InitObject(dwMode);
    if (FAILED(hr)) return hr;
    return Db_InitObject(dwMode);
  }
  HRESULT ReleaseContainer() override {
    Db_ReleaseContainer();
    return Base::ReleaseContainer();
  }
  void FinalRelease() override {
    Db_FinalRelease();
    Base::FinalRelease();
  }
  HRESULT RenameObject(LPCWSTR pszNewName) override {
    const HRESULT hr = Base::RenameObject(pszNewName);
    if (FAILED(hr)) return hr;
    return Db_RenameObject(pszNewName);
  }
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override {
    Db_GetTextProperty(pEncoder);
    return Base::GetTextProperty(pEncoder);
  }
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override {
    const HRESULT hr = Db_SetTextProperty(pDecoder);
    if (FAILED(hr)) return hr;
    return Base::SetTextProperty(pDecoder);
  }
  HRESULT UpdateProp() override {
    const HRESULT hr = Db_UpdateRecord();
    if (FAILED(hr)) return hr;
    return Base::UpdateProp();
  }

  // The IUnknown of the part's interface is the node's.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return this->NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return this->NondelegatingAddRef(); }
  ULONG Release() override { return this->NondelegatingRelease(); }

 protected:
  TDBNodeBaseT() : Base(), TDbStructBase(this) {}
};

using TDBNodeBase = TDBNodeBaseT<TUnknownContainerObject>;
using TEventDBNodeBase = TDBNodeBaseT<TEventContainerObject>;

}  // namespace qxclass
