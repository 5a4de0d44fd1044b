// The common interface of the data templates: the descriptive fields every kind of plant object
// has (identifier, parent identifier, name, text code, comment) and the word of modification
// bits `Changed`, one bit per field, through which an editor tells which fields it altered.
#pragma once

#include "qx/unknown.h"

struct IStructTemplate : IUnknown {
  STDMETHOD_(LONG, GetId)() PURE;  // method 3
  STDMETHOD(SetId)(QX_IN LONG nId) PURE;
  // -1 in classes without a parent identifier.
  STDMETHOD_(LONG, GetParentId)() PURE;
  // E_NOTIMPL in classes without a parent identifier.
  STDMETHOD(SetParentId)(QX_IN LONG nId) PURE;
  // Texts owned by the template until the field next changes; never null.
  STDMETHOD_(LPCWSTR, GetName)() PURE;  // method 7
  STDMETHOD(SetName)(QX_IN QX_UNIQUE LPCWSTR pszName) PURE;
  STDMETHOD_(LPCWSTR, GetTextCode)() PURE;
  STDMETHOD(SetTextCode)(QX_IN QX_UNIQUE LPCWSTR pszTextCode) PURE;
  STDMETHOD_(LPCWSTR, GetComment)() PURE;
  STDMETHOD(SetComment)(QX_IN QX_UNIQUE LPCWSTR pszComment) PURE;
  STDMETHOD_(ULONG, GetChanged)() PURE;  // method 13
  // Replaces the whole word.
  STDMETHOD(SetChanged)(QX_IN ULONG dwChanged) PURE;  // method 14

 protected:
  ~IStructTemplate() = default;
};
QX_DECLARE_IID(IStructTemplate, 0x9B55DB91, 0xB2BF, 0x11D3, 0xAD, 0x92, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
