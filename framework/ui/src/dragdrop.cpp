#include "qxfwui/dragdrop.h"

#include <mutex>

namespace {

// The library's one drag-and-drop slot. The lock guards only the pointer: an object taken out
// by QueryData is used outside it.
std::recursive_mutex& slotLock() {
  static std::recursive_mutex m;
  return m;
}
IUnknown*& slot() {
  static IUnknown* p = nullptr;
  return p;
}

}  // namespace

// ---- TDragOBJID ----

HRESULT TDragOBJID::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IDragOBJID) return ReturnInterface(static_cast<IDragOBJID*>(this), ppv);
  if (riid == IID_IDragOBJIDInit) return ReturnInterface(static_cast<IDragOBJIDInit*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

LONG TDragOBJID::GetCount() { return static_cast<LONG>(m_items.size()); }

const OBJID* TDragOBJID::GetObjid(LONG nIndex) {
  if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_items.size()) return nullptr;
  return &m_items[static_cast<size_t>(nIndex)].objid;
}

const GUID* TDragOBJID::GetClass(LONG nIndex) {
  if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_items.size()) return nullptr;
  return &m_items[static_cast<size_t>(nIndex)].clsid;
}

HRESULT TDragOBJID::SetInitInfo(const OBJID* pObjid, const GUID* pClass) {
  tagData d{};
  if (pObjid) d.objid = *pObjid;
  if (pClass) d.clsid = *pClass;
  try {
    m_items.push_back(d);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT TDragOBJID::Clear() {
  m_items.clear();
  return S_OK;
}

// ---- TEditObjectDragDrop ----

HRESULT TEditObjectDragDrop::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEditObjectDragDrop) return ReturnInterface(static_cast<IEditObjectDragDrop*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TEditObjectDragDrop::SetData(IUnknown* pObject) {
  IUnknown* old = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(slotLock());
    // The new object is referenced before the old one is let go, so putting back the object
    // already in the slot keeps it alive even when the slot held its only reference.
    if (pObject) pObject->AddRef();
    old = slot();
    slot() = pObject;
  }
  // Released outside the lock: the last release of the old object may run code that asks the
  // slot again.
  if (old) old->Release();
  return S_OK;
}

HRESULT TEditObjectDragDrop::QueryData(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(slotLock());
  if (!slot()) return E_FAIL;  // an empty slot leaves the caller's pointer as it was
  return slot()->QueryInterface(riid, ppv);
}

HRESULT TEditObjectDragDrop::SetObjid(const OBJID* pObjid, const GUID* pClass) {
  auto* obj = new (std::nothrow) TDragOBJID();
  if (!obj) return E_OUTOFMEMORY;
  obj->SetInitInfo(pObjid, pClass);
  HRESULT hr = SetData(static_cast<IDragOBJID*>(obj));
  // The creation reference is dropped: the slot holds the only one.
  obj->NondelegatingRelease();
  return hr;
}

namespace qx::fwui {
void ClearDragDropSlot() {
  IUnknown* old = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(slotLock());
    old = slot();
    slot() = nullptr;
  }
  if (old) old->Release();
}
}  // namespace qx::fwui
