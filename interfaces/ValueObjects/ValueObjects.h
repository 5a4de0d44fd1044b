// Object identity value objects: the identity of a container object (OBJID) and a named
// reference to one, both copied by value across apartments, processes and computers.
#pragma once

#include "ZeltValueObjects/IMarshaledObject.h"
#include "qx/oleauto.h"
#include "qx/unknown.h"
#include "qxcont/records.h"

DEFINE_GUID(CLSID_QXPL_ValueObjects_OBJID, 0x87918534, 0xF072, 0x4C97, 0xA3, 0xF2, 0x88, 0xE2, 0xB7, 0x30, 0x68, 0xC1);
DEFINE_GUID(CLSID_QXPL_ValueObjects_ContainerObjectID, 0x162FE796, 0x6AE3, 0x44DD, 0xBC, 0xEA, 0x01, 0xC0, 0xA3, 0x77,
            0x34, 0x8B);

// One OBJID, all zero when created. Stream form: the 20 bytes of the OBJID (GUID in its binary
// layout, then the 32-bit value, little-endian).
struct IQXPL_ValueObjects_OBJID : IUnknown {
  // The held OBJID, valid as long as the object lives.
  STDMETHOD_(const OBJID*, Get)() PURE;   // method 1
  STDMETHOD(Set)(QX_IN OBJID objid) PURE;  // method 2

 protected:
  ~IQXPL_ValueObjects_OBJID() = default;
};
QX_DECLARE_IID(IQXPL_ValueObjects_OBJID, 0xC648F4CD, 0x4467, 0x4AAB, 0xB9, 0xEE, 0x33, 0x77, 0xB1, 0xD3, 0x01, 0x0F);

// A referenced object (in practice an identity object) with two texts: the name under which the
// container object is shown in lists, and a second text free for the creator.
// Stream form: name, info (each a u32 byte count, 0 for no text, else 2 x characters + 2, then
// the UTF-16 characters and a zero character), then a u32 presence word (0: no object) followed,
// when not 0, by the object's marshalling packet for IUnknown.
struct IQXPL_ValueObjects_ContainerObjectID : IUnknown {
  // E_INVALIDARG for a null pointer, E_POINTER when no object is held; else a new reference.
  STDMETHOD(GetObject)(QX_OUT IUnknown** ppObject) PURE;  // method 1
  // E_INVALIDARG for null; the old object is released.
  STDMETHOD(SetObject)(QX_IN IUnknown* pObject) PURE;  // method 2
  // A copy of the name (null when none); E_INVALIDARG for a null pointer.
  STDMETHOD(GetName)(QX_OUT BSTR* pName) PURE;  // method 3
  // Keeps a copy with the same byte length; null clears the name.
  STDMETHOD(SetName)(QX_IN BSTR name) PURE;   // method 4
  STDMETHOD(GetInfo)(QX_OUT BSTR* pInfo) PURE;  // method 5
  STDMETHOD(SetInfo)(QX_IN BSTR info) PURE;     // method 6

 protected:
  ~IQXPL_ValueObjects_ContainerObjectID() = default;
};
QX_DECLARE_IID(IQXPL_ValueObjects_ContainerObjectID, 0x9A597A6B, 0x078B, 0x4668, 0x84, 0xF4, 0x57, 0xDD, 0x6A, 0xEB,
               0x9B, 0x0F);
