// Object drag and drop: TDragOBJID, a list of object identities with their classes, and
// TEditObjectDragDrop, the slot that holds the object being dragged. Every slot object of a
// library shares one module-wide slot, so whichever page or panel asks sees what another one
// parked there.
#pragma once

#include <deque>

#include "qxeditctl/qxeditctl.h"
#include "qxfw/unknown.h"

struct TDragOBJIDInterfaces : IDragOBJID, IDragOBJIDInit {};

class TDragOBJID : public TUnknownT<TUnknown, TDragOBJIDInterfaces> {
 public:
  struct tagData {
    OBJID objid;
    GUID clsid;
  };
  static_assert(sizeof(tagData) == 36, "an item is the 20-byte OBJID followed by the 16-byte class");

  explicit TDragOBJID(IUnknown* pUnkOuter = nullptr) : TUnknownT(pUnkOuter) {}
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // ---- IDragOBJID ----
  LONG GetCount() override;
  const OBJID* GetObjid(LONG nIndex) override;
  const GUID* GetClass(LONG nIndex) override;
  // ---- IDragOBJIDInit ----
  HRESULT SetInitInfo(const OBJID* pObjid, const GUID* pClass) override;
  HRESULT Clear() override;

 private:
  // A deque, not a growing array: the item pointers handed out by GetObjid and GetClass stay
  // valid while further items are appended.
  std::deque<tagData> m_items;
};

class TEditObjectDragDrop : public TUnknownT<TUnknown, IEditObjectDragDrop> {
 public:
  explicit TEditObjectDragDrop(IUnknown* pUnkOuter = nullptr) : TUnknownT(pUnkOuter) {}
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT SetData(IUnknown* pObject) override;
  HRESULT QueryData(REFIID riid, void** ppv) override;
  HRESULT SetObjid(const OBJID* pObjid, const GUID* pClass) override;
};

namespace qx::fwui {
// Empties the library's drag-and-drop slot (releasing what it holds): what the library's unload
// does, and what a test calls to start clean.
void ClearDragDropSlot();
}  // namespace qx::fwui
