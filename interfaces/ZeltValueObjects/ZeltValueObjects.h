// Interfaces, classes and identifiers of ZeltValueObjects: typed arrays, scalars, enumeration
// values, enumeration arrays and object-reference arrays, each with a native interface and a
// dual automation twin (IOLE*). Every class is marshalled by value (IMarshal) and offers
// IMarshaledObject (ZeltValueObjects/IMarshaledObject.h).
//
// Native methods that return a value directly (GetCount, Ary, GetValue, Desc, ...) have no
// HRESULT. Automation twins take signed LONG counts and indexes and check them.
#pragma once

#include "ZeltValueObjects/IMarshaledObject.h"
#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/oleauto.h"

// ---- Arrays ----
struct IBaseArray : IUnknown {
  virtual HRESULT Alloc(QX_IN ULONG dwCount) = 0;              // method 3
  virtual HRESULT Expand(QX_IN ULONG dwDelta) = 0;             // method 4
  virtual HRESULT Detach(QX_IN ULONG dwIndex) = 0;             // method 5
  virtual ULONG GetCount() = 0;                                // method 6
  virtual HRESULT SetAutoExpandDelta(QX_IN ULONG dwDelta) = 0;  // method 7
  virtual HRESULT SetCountToTransmit(QX_IN ULONG dwCount) = 0;  // method 8

 protected:
  ~IBaseArray() = default;
};
QX_DECLARE_IID(IBaseArray, 0xEC48F76B, 0x5D2A, 0x408D, 0xB5, 0x70, 0x24, 0x2A, 0x41, 0xCF, 0xCF, 0x04);

struct IOLEBaseArray : IDispatch {
  virtual HRESULT OLE_Alloc(QX_IN LONG lCount) = 0;               // DISPID 1
  virtual HRESULT OLE_Expand(QX_IN LONG lDelta) = 0;              // DISPID 2
  virtual HRESULT OLE_Detach(QX_IN LONG lIndex) = 0;              // DISPID 3
  virtual HRESULT OLE_GetCount(QX_OUT QX_RETVAL LONG* plCount) = 0;  // DISPID 4
  virtual HRESULT OLE_SetAutoExpandDelta(QX_IN LONG lDelta) = 0;  // DISPID 5
  virtual HRESULT OLE_SetCountToTransmit(QX_IN LONG lCount) = 0;  // DISPID 6

 protected:
  ~IOLEBaseArray() = default;
};
QX_DECLARE_IID(IOLEBaseArray, 0xF2792AD4, 0x25F4, 0x43F9, 0xAD, 0xD8, 0x03, 0x0D, 0xEA, 0x01, 0xD3, 0xC2);
QX_INTERFACE_BASES(IOLEBaseArray, IDispatch);

// IntArray: 32-bit unsigned.
struct IIntArray : IBaseArray {
  // The first element; owned by the array, valid until the next call that may reallocate.
  virtual ULONG* Ary() = 0;                      // method 9
  virtual HRESULT Add(QX_IN ULONG value) = 0;    // method 10

 protected:
  ~IIntArray() = default;
};
QX_DECLARE_IID(IIntArray, 0xCDE57FD6, 0x4BC5, 0x4AA7, 0xA7, 0xA0, 0x86, 0x5E, 0x30, 0x67, 0x4D, 0x10);
QX_INTERFACE_BASES(IIntArray, IBaseArray);

struct IOLEIntArray : IOLEBaseArray {
  virtual HRESULT OLE_Add(QX_IN ULONG value) = 0;                                 // DISPID 7
  virtual HRESULT OLE_GetAt(QX_IN LONG Index, QX_OUT QX_RETVAL ULONG* value) = 0;  // DISPID 8

 protected:
  ~IOLEIntArray() = default;
};
QX_DECLARE_IID(IOLEIntArray, 0x09FF1930, 0x62F2, 0x44DD, 0x87, 0x7E, 0x9F, 0x8A, 0x63, 0xD8, 0xE3, 0x2A);
QX_INTERFACE_BASES(IOLEIntArray, IOLEBaseArray, IDispatch);
DEFINE_GUID(CLSID_IntArray, 0xC77C6B49, 0x9692, 0x4828, 0xAD, 0x09, 0x7F, 0x15, 0x23, 0x33, 0xB9, 0x0C);

// WordArray: 16-bit unsigned; the twin takes 0..65535 and answers the zero-extended value.
struct IWordArray : IBaseArray {
  // The first element; owned by the array, valid until the next call that may reallocate.
  virtual USHORT* Ary() = 0;                      // method 9
  virtual HRESULT Add(QX_IN USHORT value) = 0;    // method 10

 protected:
  ~IWordArray() = default;
};
QX_DECLARE_IID(IWordArray, 0xCF9CEFDA, 0x746C, 0x426E, 0x83, 0xA5, 0x46, 0xB1, 0x9C, 0x90, 0xCA, 0x4B);
QX_INTERFACE_BASES(IWordArray, IBaseArray);

struct IOLEWordArray : IOLEBaseArray {
  virtual HRESULT OLE_Add(QX_IN LONG value) = 0;                                 // DISPID 7
  virtual HRESULT OLE_GetAt(QX_IN LONG Index, QX_OUT QX_RETVAL LONG* value) = 0;  // DISPID 8

 protected:
  ~IOLEWordArray() = default;
};
QX_DECLARE_IID(IOLEWordArray, 0xC0472B1A, 0x4E47, 0x4033, 0xAB, 0x24, 0xFD, 0x38, 0x24, 0xC2, 0x3A, 0x2C);
QX_INTERFACE_BASES(IOLEWordArray, IOLEBaseArray, IDispatch);
DEFINE_GUID(CLSID_WordArray, 0x842DDAA5, 0x26A1, 0x4CB4, 0xAC, 0x28, 0xB5, 0x61, 0xE3, 0xEA, 0x88, 0xC8);

// ByteArray: 8-bit unsigned.
struct IByteArray : IBaseArray {
  // The first element; owned by the array, valid until the next call that may reallocate.
  virtual BYTE* Ary() = 0;                      // method 9
  virtual HRESULT Add(QX_IN BYTE value) = 0;    // method 10

 protected:
  ~IByteArray() = default;
};
QX_DECLARE_IID(IByteArray, 0xD47E3034, 0x81E4, 0x4B47, 0xB3, 0x22, 0x8B, 0x99, 0x86, 0x14, 0x37, 0x15);
QX_INTERFACE_BASES(IByteArray, IBaseArray);

struct IOLEByteArray : IOLEBaseArray {
  virtual HRESULT OLE_Add(QX_IN BYTE value) = 0;                                 // DISPID 7
  virtual HRESULT OLE_GetAt(QX_IN LONG Index, QX_OUT QX_RETVAL BYTE* value) = 0;  // DISPID 8

 protected:
  ~IOLEByteArray() = default;
};
QX_DECLARE_IID(IOLEByteArray, 0xE0BC3CFA, 0xC26D, 0x4337, 0xB5, 0x2C, 0xD8, 0xEC, 0xC1, 0xF1, 0xAB, 0x8B);
QX_INTERFACE_BASES(IOLEByteArray, IOLEBaseArray, IDispatch);
DEFINE_GUID(CLSID_ByteArray, 0x1B57F384, 0x9BD1, 0x4D38, 0xB1, 0x4E, 0xB8, 0xEC, 0x91, 0x34, 0xD4, 0xF7);

// FloatArray: 32-bit IEEE float; the twin refuses NaN.
struct IFloatArray : IBaseArray {
  // The first element; owned by the array, valid until the next call that may reallocate.
  virtual FLOAT* Ary() = 0;                      // method 9
  virtual HRESULT Add(QX_IN FLOAT value) = 0;    // method 10

 protected:
  ~IFloatArray() = default;
};
QX_DECLARE_IID(IFloatArray, 0x4D76567C, 0x4673, 0x4A44, 0x86, 0x41, 0x74, 0x03, 0xF7, 0xB5, 0x05, 0xF2);
QX_INTERFACE_BASES(IFloatArray, IBaseArray);

struct IOLEFloatArray : IOLEBaseArray {
  virtual HRESULT OLE_Add(QX_IN FLOAT value) = 0;                                 // DISPID 7
  virtual HRESULT OLE_GetAt(QX_IN LONG Index, QX_OUT QX_RETVAL FLOAT* value) = 0;  // DISPID 8

 protected:
  ~IOLEFloatArray() = default;
};
QX_DECLARE_IID(IOLEFloatArray, 0xFA743FB5, 0xE235, 0x4CCA, 0xB0, 0x33, 0xB6, 0xD5, 0x29, 0x6A, 0x80, 0x99);
QX_INTERFACE_BASES(IOLEFloatArray, IOLEBaseArray, IDispatch);
DEFINE_GUID(CLSID_FloatArray, 0xAC2F622B, 0x1EAC, 0x4511, 0x93, 0x61, 0x37, 0xBC, 0xDA, 0x89, 0xCE, 0x11);

// BSTRArray: owned wide strings, reached only through its automation interface.
struct IOLEBSTRArray : IOLEBaseArray {
  virtual HRESULT OLE_Add(QX_IN BSTR value) = 0;                                 // DISPID 7
  virtual HRESULT OLE_GetAt(QX_IN LONG Index, QX_OUT QX_RETVAL BSTR* value) = 0;  // DISPID 8

 protected:
  ~IOLEBSTRArray() = default;
};
QX_DECLARE_IID(IOLEBSTRArray, 0x51F7C043, 0x6CE0, 0x4125, 0xB0, 0x67, 0xEF, 0x5A, 0xEE, 0x7B, 0xCB, 0x05);
QX_INTERFACE_BASES(IOLEBSTRArray, IOLEBaseArray, IDispatch);
DEFINE_GUID(CLSID_BSTRArray, 0xBE6FCEE9, 0xDDD7, 0x47A5, 0xBD, 0x6F, 0x34, 0xAE, 0xAB, 0x4A, 0xDF, 0x60);

// ---- Scalars ----

struct IIntScalar : IUnknown {
  virtual ULONG GetValue() = 0;                      // method 3
  virtual HRESULT SetValue(QX_IN ULONG value) = 0;   // method 4

 protected:
  ~IIntScalar() = default;
};
QX_DECLARE_IID(IIntScalar, 0xD8BA8D7D, 0x2494, 0x49E4, 0x9D, 0x02, 0x49, 0xDC, 0x14, 0x44, 0x5D, 0xFC);

struct IOLEIntScalar : IDispatch {
  virtual HRESULT OLE_SetValue(QX_IN ULONG value) = 0;                 // DISPID 1
  virtual HRESULT OLE_GetValue(QX_OUT QX_RETVAL ULONG* value) = 0;     // DISPID 2

 protected:
  ~IOLEIntScalar() = default;
};
QX_DECLARE_IID(IOLEIntScalar, 0x055DF31F, 0xD284, 0x42CA, 0x8D, 0x3A, 0x34, 0x85, 0x8A, 0xE1, 0x47, 0xA7);
QX_INTERFACE_BASES(IOLEIntScalar, IDispatch);
DEFINE_GUID(CLSID_IntScalar, 0x1DFF8FA3, 0x65A4, 0x48E2, 0xB5, 0xC7, 0xC5, 0xC6, 0x60, 0xF1, 0xE0, 0x42);

struct IWordScalar : IUnknown {
  virtual USHORT GetValue() = 0;                      // method 3
  virtual HRESULT SetValue(QX_IN USHORT value) = 0;   // method 4

 protected:
  ~IWordScalar() = default;
};
QX_DECLARE_IID(IWordScalar, 0x8BA9EE98, 0xC7B9, 0x459B, 0x87, 0x24, 0xFE, 0x45, 0x77, 0xE3, 0xEA, 0xE0);

struct IOLEWordScalar : IDispatch {
  virtual HRESULT OLE_SetValue(QX_IN LONG value) = 0;                 // DISPID 1
  virtual HRESULT OLE_GetValue(QX_OUT QX_RETVAL LONG* value) = 0;     // DISPID 2

 protected:
  ~IOLEWordScalar() = default;
};
QX_DECLARE_IID(IOLEWordScalar, 0x805CD0EF, 0x5C00, 0x48C9, 0x90, 0x24, 0x68, 0xAD, 0xE2, 0x6B, 0x12, 0x2D);
QX_INTERFACE_BASES(IOLEWordScalar, IDispatch);
DEFINE_GUID(CLSID_WordScalar, 0xFFF9C1E5, 0x8906, 0x4EBB, 0x8E, 0x63, 0x6E, 0x99, 0x37, 0x9E, 0xD1, 0x6D);

struct IByteScalar : IUnknown {
  virtual BYTE GetValue() = 0;                      // method 3
  virtual HRESULT SetValue(QX_IN BYTE value) = 0;   // method 4

 protected:
  ~IByteScalar() = default;
};
QX_DECLARE_IID(IByteScalar, 0xF7C647FF, 0x1BA6, 0x44AE, 0x9F, 0xE1, 0xDA, 0x93, 0xCB, 0xE7, 0x00, 0x41);

struct IOLEByteScalar : IDispatch {
  virtual HRESULT OLE_SetValue(QX_IN BYTE value) = 0;                 // DISPID 1
  virtual HRESULT OLE_GetValue(QX_OUT QX_RETVAL BYTE* value) = 0;     // DISPID 2

 protected:
  ~IOLEByteScalar() = default;
};
QX_DECLARE_IID(IOLEByteScalar, 0x486BCC99, 0x6CD0, 0x49D7, 0xAA, 0xB0, 0xFD, 0x43, 0x7E, 0x2F, 0xC3, 0x73);
QX_INTERFACE_BASES(IOLEByteScalar, IDispatch);
DEFINE_GUID(CLSID_ByteScalar, 0x8A45E0BD, 0xCB72, 0x4B2C, 0x90, 0xD4, 0xD9, 0xD8, 0xD6, 0xF4, 0x54, 0x41);

struct IFloatScalar : IUnknown {
  virtual FLOAT GetValue() = 0;                      // method 3
  virtual HRESULT SetValue(QX_IN FLOAT value) = 0;   // method 4

 protected:
  ~IFloatScalar() = default;
};
QX_DECLARE_IID(IFloatScalar, 0x7AC33071, 0x9AA8, 0x47EF, 0x98, 0x56, 0x15, 0x79, 0xBC, 0xD6, 0x81, 0xE7);

struct IOLEFloatScalar : IDispatch {
  virtual HRESULT OLE_SetValue(QX_IN FLOAT value) = 0;                 // DISPID 1
  virtual HRESULT OLE_GetValue(QX_OUT QX_RETVAL FLOAT* value) = 0;     // DISPID 2

 protected:
  ~IOLEFloatScalar() = default;
};
QX_DECLARE_IID(IOLEFloatScalar, 0x98274E49, 0xA08C, 0x40F5, 0xA8, 0xCE, 0x9D, 0x69, 0x1D, 0xA4, 0x9A, 0xA2);
QX_INTERFACE_BASES(IOLEFloatScalar, IDispatch);
DEFINE_GUID(CLSID_FloatScalar, 0xDCB0401F, 0x36BE, 0x4834, 0xAA, 0xED, 0x3A, 0xBF, 0x15, 0x32, 0xF3, 0xF9);

// ---- Enumeration value: a 32-bit value with a description ----
struct IIntEnum : IIntScalar {
  // The object's own description characters (never null); not to be freed.
  virtual LPWSTR GetDescription() = 0;                 // method 5
  // A copy of the text; null sets the empty string.
  virtual HRESULT SetDescription(QX_IN LPWSTR value) = 0;  // method 6

 protected:
  ~IIntEnum() = default;
};
QX_DECLARE_IID(IIntEnum, 0xF98760F3, 0x81EE, 0x452E, 0xAF, 0xD6, 0xA9, 0x0E, 0x17, 0x2C, 0xDD, 0xE2);
QX_INTERFACE_BASES(IIntEnum, IIntScalar);

struct IOLEIntEnum : IOLEIntScalar {
  virtual HRESULT OLE_GetDescription(QX_OUT QX_RETVAL BSTR* value) = 0;  // DISPID 3
  virtual HRESULT OLE_SetDescription(QX_IN BSTR value) = 0;              // DISPID 4

 protected:
  ~IOLEIntEnum() = default;
};
QX_DECLARE_IID(IOLEIntEnum, 0x37696080, 0xBC60, 0x428D, 0xB5, 0x5A, 0xCB, 0x07, 0x57, 0x68, 0x92, 0x0F);
QX_INTERFACE_BASES(IOLEIntEnum, IOLEIntScalar, IDispatch);
DEFINE_GUID(CLSID_IntEnum, 0xD1A983F4, 0x67A5, 0x47E6, 0xA3, 0x00, 0xA9, 0x66, 0x0E, 0x36, 0xA9, 0xBF);

// ---- Enumeration array: identifiers with descriptions ----
struct IEnumArray : IBaseArray {
  virtual ULONG* Ary() = 0;                                              // method 9
  // Description Index (owned, not to be freed); null for a bad index or an entry without one.
  virtual LPWSTR Desc(QX_IN ULONG Index) = 0;                            // method 10
  virtual HRESULT SetDesc(QX_IN ULONG Index, QX_IN LPWSTR Desc) = 0;     // method 11
  virtual HRESULT Add(QX_IN ULONG Id, QX_IN LPWSTR Desc) = 0;            // method 12

 protected:
  ~IEnumArray() = default;
};
QX_DECLARE_IID(IEnumArray, 0x128CB5B6, 0x24AD, 0x4057, 0xA5, 0xE2, 0xE5, 0x45, 0x33, 0xA2, 0xEE, 0xA0);
QX_INTERFACE_BASES(IEnumArray, IBaseArray);

struct IOLEEnumArray : IOLEBaseArray {
  virtual HRESULT OLE_GetAt(QX_IN LONG Index, QX_OUT QX_RETVAL ULONG* value) = 0;  // DISPID 7
  virtual HRESULT OLE_Desc(QX_IN LONG Index, QX_OUT QX_RETVAL BSTR* value) = 0;    // DISPID 8
  virtual HRESULT OLE_SetDesc(QX_IN LONG Index, QX_IN BSTR value) = 0;             // DISPID 9
  virtual HRESULT OLE_Add(QX_IN ULONG Id, QX_IN BSTR Desc) = 0;                    // DISPID 10

 protected:
  ~IOLEEnumArray() = default;
};
QX_DECLARE_IID(IOLEEnumArray, 0x5F05CF65, 0xA2B9, 0x4535, 0xB5, 0xA6, 0xE4, 0xEE, 0x25, 0x09, 0xFF, 0x14);
QX_INTERFACE_BASES(IOLEEnumArray, IOLEBaseArray, IDispatch);
DEFINE_GUID(CLSID_EnumArray, 0xAC85DC22, 0x7BA8, 0x4103, 0xBB, 0x56, 0x23, 0x60, 0x4C, 0xEB, 0xE8, 0x4B);

// ---- Object-reference array ----
struct IZeltCommon_ObjectRefArray : IBaseArray {
  virtual HRESULT getAt(QX_IN ULONG dwNdx, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppvObject) = 0;  // 9
  virtual HRESULT Add(QX_IN IUnknown* pobj) = 0;            // method 10
  virtual HRESULT removeAt(QX_IN ULONG dwNdx) = 0;          // method 11
  virtual HRESULT removeAll() = 0;                          // method 12
  virtual HRESULT setObjectTypeIID(QX_IN REFIID riid) = 0;  // method 13

 protected:
  ~IZeltCommon_ObjectRefArray() = default;
};
QX_DECLARE_IID(IZeltCommon_ObjectRefArray, 0x9F3F6ED7, 0x12D3, 0x4D53, 0xB5, 0x90, 0x79, 0x7C, 0x7E, 0x3A, 0xF8, 0x1A);
QX_INTERFACE_BASES(IZeltCommon_ObjectRefArray, IBaseArray);

struct IZeltCommon_ObjectRefArray2 : IZeltCommon_ObjectRefArray {
  virtual HRESULT insertAt(QX_IN ULONG dwNdx, QX_IN IUnknown* pobj) = 0;  // method 14

 protected:
  ~IZeltCommon_ObjectRefArray2() = default;
};
QX_DECLARE_IID(IZeltCommon_ObjectRefArray2, 0x55C4C83C, 0x2B62, 0x48A5, 0x97, 0x14, 0x44, 0xB0, 0xE3, 0x03, 0xD6, 0x04);
QX_INTERFACE_BASES(IZeltCommon_ObjectRefArray2, IZeltCommon_ObjectRefArray, IBaseArray);

// On an object reference array: appending an object with the caller's reference, for lists filled
// by the thousand (no reference taken for the array and given back by the caller each time).
struct IZeltCommon_ObjectRefArrayTake : IUnknown {
  // As Add; the caller's reference to pobj becomes the array's, and when the call fails the array
  // gives it back.
  virtual HRESULT AddTaken(QX_IN IUnknown* pobj) = 0;  // method 3

 protected:
  ~IZeltCommon_ObjectRefArrayTake() = default;
};
QX_DECLARE_IID(IZeltCommon_ObjectRefArrayTake, 0x20DD4883, 0x70B6, 0x4F2D, 0x91, 0xA1, 0x0C, 0x31, 0x62, 0x8C, 0x22,
               0x54);

struct IZeltCommon_OLEObjectRefArray : IOLEBaseArray {
  virtual HRESULT OLE_GetAt(QX_IN LONG dwNdx, QX_OUT QX_RETVAL IDispatch** ppvObject) = 0;  // DISPID 0x60030000
  virtual HRESULT OLE_Add(QX_IN IDispatch* pobj) = 0;                                     // DISPID 0x60030001
  virtual HRESULT OLE_removeAt(QX_IN LONG lNdx) = 0;                                      // DISPID 0x60030002
  virtual HRESULT OLE_removeAll() = 0;                                                    // DISPID 0x60030003

 protected:
  ~IZeltCommon_OLEObjectRefArray() = default;
};
QX_DECLARE_IID(IZeltCommon_OLEObjectRefArray, 0x150255D4, 0x0777, 0x4F28, 0x89, 0x51, 0xCA, 0x99, 0xF7, 0x1E, 0x4E, 0x83);
QX_INTERFACE_BASES(IZeltCommon_OLEObjectRefArray, IOLEBaseArray, IDispatch);

struct IZeltCommon_OLEObjectRefArray2 : IZeltCommon_OLEObjectRefArray {
  // Reached through the function table only (no DISPID).
  virtual HRESULT OLE_insertAt(QX_IN LONG lNdx, QX_IN IDispatch* pobj) = 0;

 protected:
  ~IZeltCommon_OLEObjectRefArray2() = default;
};
QX_DECLARE_IID(IZeltCommon_OLEObjectRefArray2, 0x24418D23, 0x8F5F, 0x4112, 0x8D, 0x1E, 0x64, 0xA4, 0xBC, 0x44, 0xD7, 0x9B);
QX_INTERFACE_BASES(IZeltCommon_OLEObjectRefArray2, IZeltCommon_OLEObjectRefArray, IOLEBaseArray, IDispatch);
DEFINE_GUID(CLSID_ObjectRefArray, 0x7D8FFC91, 0x33DC, 0x4E50, 0xB8, 0xFA, 0x39, 0x2F, 0x25, 0xC5, 0xCB, 0x48);

// ---- Server ----
DEFINE_GUID(LIBID_ZeltValueObjectsLib, 0x9F66F3C0, 0x39E6, 0x4C92, 0x97, 0x7B, 0x07, 0xF2, 0x31, 0xA3, 0x30, 0x32);
DEFINE_GUID(APPID_ZeltValueObjects, 0xF373D914, 0xE845, 0x4D41, 0x86, 0xBC, 0x71, 0x6F, 0x1E, 0x7F, 0x13, 0x1C);
