// The reference data's table of measuring directions, as IQueryRefData hands it out for its
// interface id: rows of (direction id, description, short description) in the dictionary's
// order. Texts are owned by the table and stay valid while it lives. The table is the one
// reference-data row class of the id, description, short name and symbol columns, so the
// interface table follows that class's.
#pragma once

#include "qxclass/qxclass.h"

struct IODTDirectionTypes : IUnknown {
  STDMETHOD_(LONG, GetCount)() PURE;              // method 3: number of rows
  STDMETHOD_(LONG, GetId)(QX_IN LONG nRow) PURE;  // direction id; -1 out of range
  STDMETHOD_(LONG, IndexOf)(QX_IN LONG nId) PURE;  // row of a direction id; -1 absent
  STDMETHOD_(LPCWSTR, GetDesc)(QX_IN LONG nRow) PURE;  // method 6; empty out of range
  STDMETHOD(SetDesc)(QX_IN LONG nRow, QX_IN QX_UNIQUE LPCWSTR pszText) PURE;
  STDMETHOD_(LPCWSTR, GetShortDesc)(QX_IN LONG nRow) PURE;  // method 8; empty out of range

 protected:
  ~IODTDirectionTypes() = default;
};
QX_DECLARE_IID(IODTDirectionTypes, 0xEEDDB2C6, 0x8BF7, 0x11D5, 0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);
