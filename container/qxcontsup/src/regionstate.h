// The region state: recomputes the state words of the objects between a child whose state word
// changed and the tree node that owns this object, each parent taking the greatest word of its
// children (model variables never raise their parent).
#pragma once

#include "qxbasecf/qxbasecf.h"
#include "qxcont/objcont.h"
#include "qxfw/unknown.h"

namespace qxcontsup {

// Holds the container and the owner, both without a reference; the third method is not
// implemented here.
class TRegionStateBase : public TUnknownT<TUnknown, IAgregateableObjectConfig> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT SetContainer(IObjectContainer* pContainer) override;
  HRESULT SetObject(IUnknownContainerObject* pObject) override;
  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }

 protected:
  IObjectContainer* container_ = nullptr;
  IUnknown* owner_ = nullptr;
};

class TRegionState final : public TRegionStateBase {
 public:
  using TRegionStateBase::TRegionStateBase;
  // UpdateParentStates(child): child answers IObjidScalar.
  HRESULT SetReserved(IUnknown* pChild) override;
};

}  // namespace qxcontsup
