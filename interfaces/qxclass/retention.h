// What the data storages of a measurement point offer besides IDataStorage: deleting their stored
// values, reading the latest record of a named trend, and the value of the current inspection.
// The calculated objects answer the same interfaces.
#pragma once

#include "qx/unknown.h"

struct IDeleteData : IUnknown {
  // Deleting a time range is not offered by the storages: E_NOTIMPL.
  STDMETHOD(DeleteRange)(QX_IN LONGLONG llFrom, QX_IN LONGLONG llTo) PURE;  // method 1
  // Deletes every stored value of the object (flag 0: also of its children, and marks its data as
  // not defined).
  STDMETHOD(DeleteAllData)(QX_IN DWORD dwFlags) PURE;

 protected:
  ~IDeleteData() = default;
};
QX_DECLARE_IID(IDeleteData, 0x4BA04647, 0xB0B7, 0x42AC, 0x81, 0x5B, 0x33, 0x5F, 0x6A, 0xD0, 0x54, 0xEB);

struct IRealTimeTrends : IUnknown {
  // The latest record of the trend of that name (null or empty: the unnamed real-time trend).
  STDMETHOD(GetRealTimeTrend)(QX_IN QX_UNIQUE LPCWSTR pszName, QX_IN REFIID riid,
                              QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 1

 protected:
  ~IRealTimeTrends() = default;
};
QX_DECLARE_IID(IRealTimeTrends, 0x95853301, 0xE135, 0x4B37, 0xB0, 0x88, 0xE8, 0x14, 0x68, 0x08, 0x07, 0x28);

// The object's value for the current inspection (a value object of the object's kind).
struct IQXPL_ContainerObject_InspData : IUnknown {
  // Null: E_INVALIDARG; a value of another kind: the failure of the kind's query.
  STDMETHOD(setInspData)(QX_IN IUnknown* pValue) PURE;  // method 1
  // E_POINTER when the object holds no value.
  STDMETHOD(getInspData)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  STDMETHOD(clearInspData)() PURE;
  // The held value, made empty of the object's kind when none is held.
  STDMETHOD(createInspData)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 4

 protected:
  ~IQXPL_ContainerObject_InspData() = default;
};
QX_DECLARE_IID(IQXPL_ContainerObject_InspData, 0xFBF5C6F3, 0x5492, 0x4429, 0x83, 0x25, 0x23, 0x83, 0xA2, 0x2E, 0x6F,
               0x67);

// Recalculation of the object's value for the current inspection from its source's (the
// calculated objects).
struct IQXPL_ContainerObject_CalculateInspData : IUnknown {
  // The argument is what the object's calculation needs: the formula script host of the calculated
  // parameters and their nodes; not read by the bands, spectra and regions (null when the
  // recalculation calls them). E_NOTIMPL where the object computes nothing.
  STDMETHOD(calculateInspData)(QX_IN QX_UNIQUE IUnknown* pArg) PURE;  // method 1

 protected:
  ~IQXPL_ContainerObject_CalculateInspData() = default;
};
QX_DECLARE_IID(IQXPL_ContainerObject_CalculateInspData, 0x3AA8FE6E, 0xFC1F, 0x4DEB, 0xAC, 0xEC, 0x4F, 0x2B, 0x6E, 0xF7,
               0x6D, 0x6A);
