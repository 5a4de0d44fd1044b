// DataArray: the raw samples of one measured signal (waveform samples or spectrum lines) with a
// linear scale A and offset B that turn a raw sample into a physical value (sample * A + B).
//
// Sample kinds: 1 unsigned 16-bit, 2 signed 16-bit, 3 signed 32-bit, 4 unsigned 32-bit,
// 5 float (already physical: A and B are not applied); 0 while no data is stored. Only the list
// of the current kind holds samples: storing data of a new kind empties the previous one.
#pragma once

#include "ZeltDict_DomainObjects/common.h"

enum DataArraySampleKind : int32_t {
  kDataArrayNoData = 0,
  kDataArrayUInt16 = 1,
  kDataArrayInt16 = 2,
  kDataArrayInt32 = 3,
  kDataArrayUInt32 = 4,
  kDataArrayFloat = 5,
};

struct IZeltDict_DataArray : IDispatch {
  virtual HRESULT get_Attributes(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // DISPID 0xFA1
  virtual HRESULT put_Attributes(QX_IN IDispatch* newVal) = 0;
  // A new float array of the physical values (kinds 1-4: sample * A + B; kind 5 unchanged),
  // with the mean subtracted when fRemoveDcOffset is non-zero. E_POINTER while no data is stored.
  virtual HRESULT get_AsFloat(QX_IN VARIANT_BOOL fRemoveDcOffset,
                              QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // DISPID 0xFA3, argument optional
  // A new integer array of the raw samples: kind 1 a word array (IWordArray), kind 4 an integer
  // array (IIntArray); the signed kinds 2 and 3 answer E_NOINTERFACE, no data E_POINTER.
  // With fRemoveDcOffset the differences from the mean, rounded half up, are stored as two's
  // complement patterns of the array's width (read the elements as signed); the result is then
  // S_FALSE when at least one difference is negative, so that no caller takes a wrapped value
  // for an unsigned one without being told. Differences beyond the signed range of the width
  // are held at its limits. Late-bound callers (who read the arrays as unsigned and never see
  // S_FALSE) get DISP_E_OVERFLOW for such a result instead; AsFloat gives the values exactly.
  virtual HRESULT get_AsInt(QX_IN VARIANT_BOOL fRemoveDcOffset,
                            QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // DISPID 0xFA4, argument optional
  virtual HRESULT get_A(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // DISPID 0xFA5
  virtual HRESULT get_B(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // DISPID 0xFA6
  // Stores kind 1 with scale rA and offset rB. lCount <= 0 or a null pData: E_INVALIDARG.
  virtual HRESULT SetData(QX_IN FLOAT rA, QX_IN FLOAT rB, QX_IN LONG lCount,
                          QX_IN QX_SIZE_IS(lCount) const USHORT* pData) = 0;  // DISPID 0xFA2

 protected:
  ~IZeltDict_DataArray() = default;
};
QX_DECLARE_IID(IZeltDict_DataArray, 0xC1626DE0, 0x1C38, 0x4EAC, 0xB4, 0x02, 0x7B, 0x0A, 0x39, 0xE9, 0x9E, 0xAA);

// The native interface of the libraries that fill data arrays: the automation interface's slots,
// then a setter per further sample kind. Answered with the same pointer as IZeltDict_DataArray.
struct IZeltDict_DataArrayRaw : IZeltDict_DataArray {
  virtual HRESULT SetDataInt16(QX_IN FLOAT rA, QX_IN FLOAT rB, QX_IN LONG lCount,
                               QX_IN QX_SIZE_IS(lCount) const SHORT* pData) = 0;  // kind 2
  virtual HRESULT SetDataInt32(QX_IN FLOAT rA, QX_IN FLOAT rB, QX_IN LONG lCount,
                               QX_IN QX_SIZE_IS(lCount) const LONG* pData) = 0;  // kind 3
  virtual HRESULT SetDataUInt32(QX_IN FLOAT rA, QX_IN FLOAT rB, QX_IN LONG lCount,
                                QX_IN QX_SIZE_IS(lCount) const ULONG* pData) = 0;  // kind 4
  // Kind 5; A and B stay as they are.
  virtual HRESULT SetDataFloat(QX_IN LONG lCount, QX_IN QX_SIZE_IS(lCount) const FLOAT* pData) = 0;

 protected:
  ~IZeltDict_DataArrayRaw() = default;
};
QX_DECLARE_IID(IZeltDict_DataArrayRaw, 0x3A8A68BC, 0xCBA4, 0x4958, 0xBE, 0xB9, 0xE3, 0xD3, 0x94, 0x68, 0xB0, 0xB1);
QX_INTERFACE_BASES(IZeltDict_DataArrayRaw, IZeltDict_DataArray);

// Flag 0 Attributes, flag 1 Data.
struct IZeltDict_DataArray_ModFlags : IZeltDict_ModFlags {
  virtual HRESULT get_Attributes_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 7
  virtual HRESULT put_Attributes_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Data_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 8
  virtual HRESULT put_Data_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_DataArray_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_DataArray_ModFlags, 0xD4A1EC90, 0xA8BF, 0x46BA, 0xBB, 0xA8, 0x40, 0x56, 0xBC, 0x70, 0x60,
               0xEC);
QX_INTERFACE_BASES(IZeltDict_DataArray_ModFlags, IZeltDict_ModFlags);

DEFINE_GUID(CLSID_DataArray, 0x894BAC0B, 0xB6D8, 0x4B8A, 0x86, 0x23, 0xAC, 0x50, 0x72, 0xA5, 0x23, 0xE3);
