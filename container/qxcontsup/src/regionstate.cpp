/*
 * Carries a changed state word up the object tree. SetContainer and SetObject must both have
 * succeeded before SetReserved is called with the changed child. The walk then goes from parent to
 * parent, derives each word from the children as the container lists them, and ends at the owner
 * or at the first parent whose word stays the same.
 */
#include "regionstate.h"

#include "qx/comptr.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/qxdatcls.h"

namespace qxcontsup {

HRESULT TRegionStateBase::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAgregateableObjectConfig)
    return ReturnInterface(static_cast<IAgregateableObjectConfig*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TRegionStateBase::SetContainer(IObjectContainer* pContainer) {
  if (!pContainer) return E_INVALIDARG;
  container_ = pContainer;
  return S_OK;
}

HRESULT TRegionStateBase::SetObject(IUnknownContainerObject* pObject) {
  if (!pObject) return E_INVALIDARG;
  owner_ = pObject;
  return S_OK;
}

HRESULT TRegionState::SetReserved(IUnknown* pChild) {
  if (!container_ || !owner_) return E_ACCESSDENIED;
  if (!pChild) return E_INVALIDARG;

  qx::ComPtr<IObjidScalar> scalar;
  if (FAILED(pChild->QueryInterface(IID_IObjidScalar, scalar.put_void())) || !scalar) return E_INVALIDARG;
  const OBJID* childId = scalar->GetValue();
  if (!childId) return E_INVALIDARG;
  // Copied, so the walk does not depend on memory behind the scalar's pointer.
  const OBJID child = *childId;

  qx::ComPtr<IUnknownContainerObject> ownerObject;
  HRESULT hr = owner_->QueryInterface(IID_IUnknownContainerObject, ownerObject.put_void());
  if (FAILED(hr)) return hr;
  OBJID owner = INVALID_OBJID;
  {
    qx::ObjInfoHolder info;
    if (FAILED(ownerObject->GetObjectInfo(F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get())) || info->nCount < 1 ||
        !info->aObjectId)
      return E_INVALIDARG;
    owner = info->aObjectId[0];
  }

  hr = container_->IsParentOf(&owner, &child);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IObjectState> states;
  hr = container_->QueryInterface(IID_IObjectState, states.put_void());
  if (FAILED(hr)) return hr;

  OBJID current = child;
  for (;;) {
    OBJID parent = INVALID_OBJID;
    hr = container_->GetParent(&current, &parent);
    if (FAILED(hr)) return hr;
    qx::ObjInfoHolder children;
    hr = container_->EnumChildren(&parent, F_OBJINFO_CLSID | F_OBJINFO_STATE, children.get());
    if (FAILED(hr)) return hr;
    DWORD word = 0;
    hr = states->GetState(&parent, &word);
    if (FAILED(hr)) return hr;

    // The greatest word of the children; a model variable never raises its parent, wherever it
    // is listed. A parent whose children are all model variables keeps its word.
    bool counted = false;
    DWORD newWord = 0;
    for (DWORD i = 0; i < children->nCount && children->aState; ++i) {
      if (children->aClassId && children->aClassId[i] == CLSID_ModelVariableNode) continue;
      // The first counted child is taken whatever its word, so a word of 0 can also lower the
      // parent. Words 1, 3 and 2 give 3.
      if (!counted || children->aState[i] > newWord) newWord = children->aState[i];
      counted = true;
    }
    if (!counted) newWord = word;
    if (newWord != word) {
      hr = states->SetState(&parent, newWord);
      if (FAILED(hr)) return hr;
    }
    // An unchanged parent gives its own parent nothing new to compute, so the climb may end early.
    // The owner itself is still updated before the walk stops.
    if (parent == owner || newWord == word) return S_OK;
    current = parent;
  }
}

}  // namespace qxcontsup
