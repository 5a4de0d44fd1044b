// Object drag and drop between the object tree, the pages and the panels of the host: a list of
// object identities with their classes, and the shared slot that holds the object being dragged.
// Both classes are registered by the editing-controls library; the frame creates one slot object
// and serves it to its edit objects under the service id CLSID_EditObjectDragDrop.
#pragma once

#include "qx/unknown.h"
#include "qxcont/records.h"

DEFINE_GUID(CLSID_DragOBJID, 0xB8D37BA2, 0x592F, 0x11D3, 0xAD, 0x2E, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
DEFINE_GUID(CLSID_EditObjectDragDrop, 0x82275BF4, 0x4321, 0x11D3, 0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// A list of objects: each item an OBJID and its class.
struct IDragOBJID : IUnknown {
  STDMETHOD_(LONG, GetCount)() PURE;  // method 1
  // The item's OBJID and class, owned by the object and valid until it is cleared or destroyed;
  // null for an index outside 0 .. count - 1.
  STDMETHOD_(const OBJID*, GetObjid)(QX_IN LONG nIndex) PURE;
  STDMETHOD_(const GUID*, GetClass)(QX_IN LONG nIndex) PURE;  // method 3

 protected:
  ~IDragOBJID() = default;
};
QX_DECLARE_IID(IDragOBJID, 0x82275BF1, 0x4321, 0x11D3, 0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

struct IDragOBJIDInit : IUnknown {
  // Appends one item; a part given as null is stored as zeros.
  STDMETHOD(SetInitInfo)(QX_IN QX_UNIQUE const OBJID* pObjid, QX_IN QX_UNIQUE const GUID* pClass) PURE;  // method 1
  STDMETHOD(Clear)() PURE;

 protected:
  ~IDragOBJIDInit() = default;
};
QX_DECLARE_IID(IDragOBJIDInit, 0xB8D37BA1, 0x592F, 0x11D3, 0xAD, 0x2E, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// The drag-and-drop slot. Every slot object of one library shares one slot.
struct IEditObjectDragDrop : IUnknown {
  // Puts the object (null: nothing) into the slot, releasing the one there.
  STDMETHOD(SetData)(QX_IN QX_UNIQUE IUnknown* pObject) PURE;  // method 1
  // QueryInterface of the object in the slot; E_FAIL when the slot is empty.
  STDMETHOD(QueryData)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  // Puts a new one-item IDragOBJID with that OBJID and class into the slot.
  STDMETHOD(SetObjid)(QX_IN const OBJID* pObjid, QX_IN const GUID* pClass) PURE;  // method 3

 protected:
  ~IEditObjectDragDrop() = default;
};
QX_DECLARE_IID(IEditObjectDragDrop, 0x82275BF2, 0x4321, 0x11D3, 0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
