// The archive database template: the settings of an archive database node. Not a structure
// template: no identifiers, no record and no modification bits.
//
// The template holds no secret. Where the account's password used to be it holds the name of a
// credential (for example "archive-db") that only the process connecting to the database
// resolves from its own secret store; the name travels and is stored in the password's old place
// in the stream, so stored streams keep their framing.
#pragma once

#include "qx/types.h"
#include "qx/unknown.h"

DEFINE_GUID(CLSID_ArchTemplate, 0xF1093E72, 0xED1F, 0x11D4, 0x80, 0x06, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);

// String getters return the template's own text, valid until the field is next set, never null;
// a setter given null makes the field empty. No method fails.
struct IArchTemplate : IUnknown {
  STDMETHOD_(LPCWSTR, GetDatabaseName)() PURE;  // method 3
  STDMETHOD(SetDatabaseName)(QX_IN QX_UNIQUE LPCWSTR text) PURE;
  STDMETHOD_(LPCWSTR, GetUserName)() PURE;
  STDMETHOD(SetUserName)(QX_IN QX_UNIQUE LPCWSTR text) PURE;
  STDMETHOD_(LPCWSTR, GetRoleName)() PURE;  // method 7
  STDMETHOD(SetRoleName)(QX_IN QX_UNIQUE LPCWSTR text) PURE;
  STDMETHOD_(LPCWSTR, GetCredentialName)() PURE;  // method 9: the name, never the secret
  STDMETHOD(SetCredentialName)(QX_IN QX_UNIQUE LPCWSTR name) PURE;
  STDMETHOD_(LONG, GetPageSize)() PURE;  // method 11
  STDMETHOD(SetPageSize)(QX_IN LONG size) PURE;
  STDMETHOD_(LPCWSTR, GetMetadata)() PURE;  // method 13: path of the metadata script
  STDMETHOD(SetMetadata)(QX_IN QX_UNIQUE LPCWSTR text) PURE;
  STDMETHOD_(LPCWSTR, GetRefdata)() PURE;
  STDMETHOD(SetRefdata)(QX_IN QX_UNIQUE LPCWSTR text) PURE;
  STDMETHOD_(LPCWSTR, GetDbBinTemplate)() PURE;  // method 17
  STDMETHOD(SetDbBinTemplate)(QX_IN QX_UNIQUE LPCWSTR text) PURE;

 protected:
  ~IArchTemplate() = default;
};
QX_DECLARE_IID(IArchTemplate, 0xF1093E71, 0xED1F, 0x11D4, 0x80, 0x06, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);

// PageSize of a new template: the database layer's default page size.
inline constexpr LONG kArchDefaultPageSize = 4096;
