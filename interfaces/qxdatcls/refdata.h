// Reference data tables: the rows of one dictionary of codes (id and one to three texts; grouped
// dictionaries add a group id and a number), filled by the database objects and read by pages.
//
// Rows are addressed by index. Getters of a row that does not exist answer -1 (numbers) or an
// empty text; setters answer E_INVALIDARG. Texts handed out are owned by the table and stay
// valid until that cell next changes or its row is deleted. FindId and FindIdInGroup search the
// rows to transmit (the first SetCountToTransmit rows), GetGroupIds every row; every row
// changing call makes all rows transmitted again.
#pragma once

#include "ZeltValueObjects/ZeltValueObjects.h"

// The common table: IBaseArray (methods 3-8) over rows, then cell access by column and row.
struct IODRefData : IBaseArray {
  // -1 when the row or column does not exist.
  STDMETHOD_(LONG, GetInt)(QX_IN ULONG nColumn, QX_IN ULONG nRow) PURE;  // method 9
  // An empty text when the cell is absent or the row or column does not exist.
  STDMETHOD_(LPCWSTR, GetString)(QX_IN ULONG nColumn, QX_IN ULONG nRow) PURE;
  // A text sets the cell (creating it); null deletes it.
  STDMETHOD(SetString)(QX_IN ULONG nColumn, QX_IN ULONG nRow, QX_IN QX_UNIQUE LPCWSTR pszText) PURE;

 protected:
  ~IODRefData() = default;
};
QX_DECLARE_IID(IODRefData, 0xFB206C6F, 0x7C3C, 0x11D5, 0x80, 0xBD, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);
QX_INTERFACE_BASES(IODRefData, IBaseArray);

DEFINE_GUID(CLSID_ODRefDataDesc, 0xE3D24E12, 0x8A64, 0x11D5, 0x80, 0xE4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);
DEFINE_GUID(CLSID_ODRefDataDescShort, 0xE3D24E13, 0x8A64, 0x11D5, 0x80, 0xE4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);
DEFINE_GUID(CLSID_ODRefDataDescShortSymbol, 0xE3D24E15, 0x8A64, 0x11D5, 0x80, 0xE4, 0x00, 0xC0, 0xDF, 0x08, 0xE5,
            0x17);
DEFINE_GUID(CLSID_ODRefDataDescGroup, 0xE3D24E14, 0x8A64, 0x11D5, 0x80, 0xE4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

// Id and description.
struct IODRefDataDesc : IUnknown {
  STDMETHOD_(ULONG, GetCount)() PURE;  // method 3
  STDMETHOD_(LONG, GetId)(QX_IN ULONG nRow) PURE;
  // The index of the first row with that id, or 0xFFFFFFFF.
  STDMETHOD_(ULONG, FindId)(QX_IN LONG nId) PURE;
  STDMETHOD_(LPCWSTR, GetDesc)(QX_IN ULONG nRow) PURE;
  STDMETHOD(SetDesc)(QX_IN ULONG nRow, QX_IN QX_UNIQUE LPCWSTR pszText) PURE;
  STDMETHOD(Add)(QX_IN LONG nId, QX_IN QX_UNIQUE LPCWSTR pszDesc) PURE;  // method 8

 protected:
  ~IODRefDataDesc() = default;
};
QX_DECLARE_IID(IODRefDataDesc, 0xFB206C70, 0x7C3C, 0x11D5, 0x80, 0xBD, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

// Id, description and short name.
struct IODRefDataDescShort : IUnknown {
  STDMETHOD_(ULONG, GetCount)() PURE;  // method 3
  STDMETHOD_(LONG, GetId)(QX_IN ULONG nRow) PURE;
  STDMETHOD_(ULONG, FindId)(QX_IN LONG nId) PURE;
  STDMETHOD_(LPCWSTR, GetDesc)(QX_IN ULONG nRow) PURE;
  STDMETHOD(SetDesc)(QX_IN ULONG nRow, QX_IN QX_UNIQUE LPCWSTR pszText) PURE;
  STDMETHOD_(LPCWSTR, GetShort)(QX_IN ULONG nRow) PURE;  // method 8
  STDMETHOD(SetShort)(QX_IN ULONG nRow, QX_IN QX_UNIQUE LPCWSTR pszText) PURE;
  STDMETHOD(Add)(QX_IN LONG nId, QX_IN QX_UNIQUE LPCWSTR pszDesc, QX_IN QX_UNIQUE LPCWSTR pszShort) PURE;

 protected:
  ~IODRefDataDescShort() = default;
};
QX_DECLARE_IID(IODRefDataDescShort, 0xFB206C71, 0x7C3C, 0x11D5, 0x80, 0xBD, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

// Id, description, short name and symbol.
struct IODRefDataDescShortSymbol : IUnknown {
  STDMETHOD_(ULONG, GetCount)() PURE;  // method 3
  STDMETHOD_(LONG, GetId)(QX_IN ULONG nRow) PURE;
  STDMETHOD_(ULONG, FindId)(QX_IN LONG nId) PURE;
  STDMETHOD_(LPCWSTR, GetDesc)(QX_IN ULONG nRow) PURE;
  STDMETHOD(SetDesc)(QX_IN ULONG nRow, QX_IN QX_UNIQUE LPCWSTR pszText) PURE;
  STDMETHOD_(LPCWSTR, GetShort)(QX_IN ULONG nRow) PURE;  // method 8
  STDMETHOD(SetShort)(QX_IN ULONG nRow, QX_IN QX_UNIQUE LPCWSTR pszText) PURE;
  STDMETHOD_(LPCWSTR, GetSymbol)(QX_IN ULONG nRow) PURE;
  STDMETHOD(SetSymbol)(QX_IN ULONG nRow, QX_IN QX_UNIQUE LPCWSTR pszText) PURE;
  STDMETHOD(Add)(QX_IN LONG nId, QX_IN QX_UNIQUE LPCWSTR pszDesc, QX_IN QX_UNIQUE LPCWSTR pszShort,
                 QX_IN QX_UNIQUE LPCWSTR pszSymbol) PURE;  // method 12

 protected:
  ~IODRefDataDescShortSymbol() = default;
};
QX_DECLARE_IID(IODRefDataDescShortSymbol, 0xFB206C73, 0x7C3C, 0x11D5, 0x80, 0xBD, 0x00, 0xC0, 0xDF, 0x08, 0xE5,
               0x17);

// Id, group id, number, description and short name.
struct IODRefDataDescGroup : IUnknown {
  STDMETHOD_(ULONG, GetCount)() PURE;  // method 3
  STDMETHOD_(LONG, GetId)(QX_IN ULONG nRow) PURE;
  STDMETHOD_(LONG, GetGroup)(QX_IN ULONG nRow) PURE;
  // A new integer array (ZeltValueObjects IntArray) of the ids of the rows of that group, in
  // row order; the caller owns it.
  STDMETHOD(GetGroupIds)(QX_IN LONG nGroup, QX_OUT IIntArray** ppIds) PURE;
  // The index of the first row with both that id and that group, or 0xFFFFFFFF.
  STDMETHOD_(ULONG, FindIdInGroup)(QX_IN LONG nId, QX_IN LONG nGroup) PURE;  // method 7
  STDMETHOD_(LPCWSTR, GetDesc)(QX_IN ULONG nRow) PURE;
  STDMETHOD(SetDesc)(QX_IN ULONG nRow, QX_IN QX_UNIQUE LPCWSTR pszText) PURE;
  STDMETHOD_(LPCWSTR, GetShort)(QX_IN ULONG nRow) PURE;  // method 10
  STDMETHOD(SetShort)(QX_IN ULONG nRow, QX_IN QX_UNIQUE LPCWSTR pszText) PURE;
  STDMETHOD_(LONG, GetNumber)(QX_IN ULONG nRow) PURE;
  STDMETHOD(SetNumber)(QX_IN ULONG nRow, QX_IN LONG nNumber) PURE;
  STDMETHOD(Add)(QX_IN LONG nId, QX_IN LONG nGroup, QX_IN QX_UNIQUE LPCWSTR pszDesc, QX_IN QX_UNIQUE LPCWSTR pszShort,
                 QX_IN LONG nNumber) PURE;  // method 14

 protected:
  ~IODRefDataDescGroup() = default;
};
QX_DECLARE_IID(IODRefDataDescGroup, 0xDFDB1F69, 0x3D4E, 0x4024, 0xAC, 0xAF, 0x29, 0x3B, 0x55, 0x5A, 0x47, 0x03);
