// IMarshaledObject: stream form and by-value copying of a data object. Other objects embed a data
// object in their own streams through it, and copy one into another (Clone, Assign).
#pragma once

#include "qx/storage.h"
#include "qx/unknown.h"

struct IMarshaledObject : IUnknown {
  // The class's CLSID (static storage).
  virtual const CLSID* GetClassId() = 0;                                      // method 3
  // The most bytes WriteStream writes for the object as it is now.
  virtual ULONG GetStreamMaxSize() = 0;                                       // method 4
  // Replaces the object's values by those read; on failure the object keeps its values.
  virtual HRESULT ReadStream(QX_IN IStream* pstream) = 0;                      // method 5
  virtual HRESULT WriteStream(QX_IN IStream* pstream) = 0;                     // method 6
  // A new object of the same class holding a copy of the values, queried for iid.
  virtual HRESULT Clone(QX_IN REFIID iid, QX_OUT QX_IID_IS(iid) void** ppobj) = 0;  // method 7
  // Copies the values of another object of the same class.
  virtual HRESULT Assign(QX_IN IUnknown* pobj) = 0;                            // method 8

 protected:
  ~IMarshaledObject() = default;
};
QX_DECLARE_IID(IMarshaledObject, 0x6C3A7D65, 0x5F6C, 0x11D3, 0xAD, 0x34, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
