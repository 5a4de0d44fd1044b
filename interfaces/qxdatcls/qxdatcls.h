// What the framework and the container runtime use of the data classes and templates: the
// placement record of edit objects, the view interval profile, the object array and object set,
// and the attached parts of data objects (data attributes, inspection data, archive id).
#pragma once

#include "qx/bytes.h"
#include "qx/storage.h"
#include "qx/unknown.h"
#include "qxcont/records.h"

struct ITextDecoder;
struct ITextEncoder;

// ---- Panel control data: the placement record of an edit object ----

// Name indexes (0-8).
inline constexpr DWORD F_PCD_S_CONTROLNAME = 0;
inline constexpr DWORD F_PCD_S_PARENTNAME = 1;
inline constexpr DWORD F_PCD_S_DATA = 2;
inline constexpr DWORD F_PCD_S_OBJECT = 3;
inline constexpr DWORD F_PCD_S_EVENTSRC = 4;
inline constexpr DWORD F_PCD_S_CAPTION = 5;
inline constexpr DWORD F_PCD_S_FONTNAME = 7;
inline constexpr DWORD F_PCD_S_COUNT = 9;
// Value indexes (0-23).
inline constexpr DWORD F_PCD_D_LEFT = 1;
inline constexpr DWORD F_PCD_D_TOP = 2;
inline constexpr DWORD F_PCD_D_WIDTH = 3;
inline constexpr DWORD F_PCD_D_HEIGHT = 4;
inline constexpr DWORD F_PCD_D_ALIGN = 5;
inline constexpr DWORD F_PCD_D_VISIBLE = 6;
inline constexpr DWORD F_PCD_D_ENABLE = 7;
inline constexpr DWORD F_PCD_D_ACCEPTCHILD = 8;
inline constexpr DWORD F_PCD_D_FONTCHARSET = 11;
inline constexpr DWORD F_PCD_D_FONTCOLOR = 12;
inline constexpr DWORD F_PCD_D_FONTPITCH = 13;
inline constexpr DWORD F_PCD_D_FONTSIZE = 14;
inline constexpr DWORD F_PCD_D_FONTSTYLE = 15;  // 1 bold, 2 italic, 4 underline, 8 strike-out
inline constexpr DWORD F_PCD_D_BEVELINNER = 16;
inline constexpr DWORD F_PCD_D_BEVELOUTER = 17;
inline constexpr DWORD F_PCD_D_BEVELWIDTH = 18;
inline constexpr DWORD F_PCD_D_BORDERSTYLE = 19;
inline constexpr DWORD F_PCD_D_BORDERWIDTH = 20;
inline constexpr DWORD F_PCD_D_ANCHORS = 21;  // 1 left, 2 top, 4 right, 8 bottom
inline constexpr DWORD F_PCD_D_COUNT = 24;

DEFINE_GUID(CLSID_PanelControlData, 0x6C3A7D6D, 0x5F6C, 0x11D3, 0xAD, 0x34, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// Out-of-range indexes (names 9 and above, values 24 and above): getters give null / 0 / FALSE,
// setters E_FAIL.
struct IPanelControlData : IUnknown {
  STDMETHOD_(const CLSID*, GetControlClass)() PURE;
  STDMETHOD(SetControlClass)(QX_IN const CLSID* pClass) PURE;
  // The text (empty when never given), owned by the record until the name next changes.
  STDMETHOD_(LPCWSTR, GetName)(QX_IN DWORD nIndex) PURE;  // method 3
  STDMETHOD(SetName)(QX_IN LPCWSTR pszText, QX_IN DWORD nIndex) PURE;
  STDMETHOD_(DWORD, GetNameHash)(QX_IN DWORD nIndex) PURE;
  STDMETHOD_(LONG, GetValue)(QX_IN DWORD nIndex) PURE;  // method 6
  STDMETHOD(SetValue)(QX_IN LONG nValue, QX_IN DWORD nIndex) PURE;
  STDMETHOD(SetObject)(QX_IN QX_UNIQUE IUnknown* pObject) PURE;
  STDMETHOD(QueryObject)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  STDMETHOD_(BOOL, IsValueSet)(QX_IN DWORD nIndex) PURE;  // method 10
  STDMETHOD_(BOOL, IsNameSet)(QX_IN DWORD nIndex) PURE;
  STDMETHOD(SetValueFlag)(QX_IN DWORD nIndex, QX_IN BOOL bSet) PURE;
  STDMETHOD(SetNameFlag)(QX_IN DWORD nIndex, QX_IN BOOL bSet) PURE;
  // A new decoder over the F_PCD_S_DATA text, owned by the caller; null when none was made.
  STDMETHOD_(ITextDecoder*, GetDataDecoder)() PURE;
  STDMETHOD_(ITextEncoder*, CreateDataEncoder)() PURE;
  STDMETHOD(SetDataFromEncoder)(QX_IN ITextEncoder* pEncoder) PURE;

 protected:
  ~IPanelControlData() = default;
};
QX_DECLARE_IID(IPanelControlData, 0x6C3A7D64, 0x5F6C, 0x11D3, 0xAD, 0x34, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// ---- View interval profile (a user property of the plants-root object) ----

DEFINE_GUID(CLSID_IntervConfigProfile, 0xFCD51101, 0xAD07, 0x11D5, 0x8E, 0x43, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);

struct IIntervConfigProfile : IUnknown {
  // The address of the object's 32-byte view interval record, read and written in place; never
  // null.
  STDMETHOD_(void*, GetPtr)() PURE;

 protected:
  ~IIntervConfigProfile() = default;
};
QX_DECLARE_IID(IIntervConfigProfile, 0x8A0F2E01, 0xACD8, 0x11D5, 0x8E, 0x43, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);

// ---- Object set and object array ----

DEFINE_GUID(CLSID_ObjectSet, 0x70D5FCE7, 0xC734, 0x11D3, 0xAD, 0xA0, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(CLSID_ObjectArray, 0xD2C3E66B, 0xC7F6, 0x11D3, 0xAD, 0xA1, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// One record whose fields are member objects, each made by a class, seen through an interface
// and found by an optional key. Unknown field ids answer E_NOTIMPL.
struct IObjectSet : IUnknown {
  STDMETHOD(AddSchema)(QX_IN const CLSID* pClass, QX_IN const IID* pInterface, QX_IN QX_UNIQUE const GUID* pKey) PURE;
  STDMETHOD(AssignTo)(QX_IN const GUID* pId, QX_IN IUnknown* pSource) PURE;
  STDMETHOD(GetCopy)(QX_IN const GUID* pId, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  STDMETHOD(GetMember)(QX_IN const GUID* pId, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  STDMETHOD_(DWORD, GetMembersStreamSize)() PURE;  // method 5
  STDMETHOD(ReadMembers)(QX_IN IStream* pStream) PURE;
  STDMETHOD(WriteMembers)(QX_IN IStream* pStream) PURE;

 protected:
  ~IObjectSet() = default;
};
QX_DECLARE_IID(IObjectSet, 0xD2C3E668, 0xC7F6, 0x11D3, 0xAD, 0xA1, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// A table: one schema of fields shared by all rows. Methods 1-6 are those of the typed arrays'
// base interface.
struct IObjectArray : IUnknown {
  STDMETHOD(Alloc)(QX_IN DWORD nCount) PURE;  // method 1: releases every row, then appends nCount
  STDMETHOD(Expand)(QX_IN DWORD nCount) PURE;
  STDMETHOD(Detach)(QX_IN DWORD nIndex) PURE;
  STDMETHOD_(DWORD, GetCount)() PURE;  // method 4
  STDMETHOD(SetAutoExpandDelta)(QX_IN DWORD nDelta) PURE;
  STDMETHOD(SetCountToTransmit)(QX_IN DWORD nCount) PURE;
  // E_ACCESSDENIED while the array has rows.
  STDMETHOD(AddSchema)(QX_IN const CLSID* pClass, QX_IN const IID* pInterface, QX_IN QX_UNIQUE const GUID* pKey) PURE;
  // The row's interface for the id (a field key or interface), counted; null when absent.
  STDMETHOD_(IUnknown*, GetItem)(QX_IN DWORD nIndex, QX_IN REFIID riid) PURE;  // method 8
  STDMETHOD_(IUnknown*, AddItem)(QX_IN QX_UNIQUE const IID* pIid) PURE;       // method 9
  STDMETHOD(AssignTo)(QX_IN DWORD nIndex, QX_IN const GUID* pId, QX_IN IUnknown* pSource) PURE;
  STDMETHOD(GetCopy)(QX_IN DWORD nIndex, QX_IN const GUID* pId, QX_IN REFIID riid,
                     QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  STDMETHOD(GetMember)(QX_IN DWORD nIndex, QX_IN const GUID* pId, QX_IN REFIID riid,
                       QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  STDMETHOD_(DWORD, GetItemsStreamSize)() PURE;
  STDMETHOD(ReadItems)(QX_IN IStream* pStream) PURE;   // method 14
  STDMETHOD(WriteItems)(QX_IN IStream* pStream) PURE;  // method 15

 protected:
  ~IObjectArray() = default;
};
QX_DECLARE_IID(IObjectArray, 0xD2C3E66A, 0xC7F6, 0x11D3, 0xAD, 0xA1, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// ---- Attached parts of data objects ----

// Data attributes (32 bytes): the time of the data and six words whose meaning belongs to the
// subsystems that fill them. The trend storages use value2 as the archived value id, value3 as
// the point event id (both -1 for none) and value4 as the data handle.
struct DATAATTR_tag {
  FILETIME time;
  DWORD value0;
  DWORD value1;
  LONG value2;
  LONG value3;
  LONG value4;
  DWORD value5;
};
// Inspection data (16 bytes): a time and two words (four 32-bit words in all).
struct INSPDATA_tag {
  FILETIME time;
  LONG value0;
  DWORD value1;
};

DEFINE_GUID(CLSID_DataAttr, 0xD2C3E669, 0xC7F6, 0x11D3, 0xAD, 0xA1, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

struct IDataAttr : IUnknown {
  // S_OK when the record was set, S_FALSE when it holds the defaults.
  STDMETHOD(GetAttr)(QX_OUT DATAATTR_tag* pAttr) PURE;
  // Null returns the record to the defaults.
  STDMETHOD(SetAttr)(QX_IN QX_UNIQUE const DATAATTR_tag* pAttr) PURE;

 protected:
  ~IDataAttr() = default;
};
QX_DECLARE_IID(IDataAttr, 0x9CD76451, 0xAED2, 0x11D3, 0xAD, 0x8F, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

struct IInspData : IUnknown {
  STDMETHOD(SetInspData)(QX_IN const INSPDATA_tag* pData) PURE;
  STDMETHOD(GetInspData)(QX_OUT INSPDATA_tag* pData) PURE;

 protected:
  ~IInspData() = default;
};
QX_DECLARE_IID(IInspData, 0xD9A195E7, 0xE063, 0x4A49, 0x8C, 0x48, 0xD1, 0x52, 0x28, 0xE7, 0x11, 0x18);

struct IArchId : IUnknown {
  // The archive id text, owned by the part until its next change; never null.
  STDMETHOD_(LPCWSTR, GetArchId)() PURE;
  STDMETHOD(SetArchId)(QX_IN LPCWSTR pszText) PURE;

 protected:
  ~IArchId() = default;
};
QX_DECLARE_IID(IArchId, 0x5DF76BA0, 0x6F16, 0x4E08, 0x96, 0x77, 0x93, 0x23, 0x6B, 0x98, 0x7C, 0x4E);

// The optional comment part of a data object (an integer enumeration; its description text goes
// to the archive as the record's text). A member key, not an interface of its own here.
DEFINE_GUID(IID_IDbComment, 0x99744103, 0xC8D2, 0x11D3, 0xAD, 0xA3, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// ---- Object-identity scalar ----

DEFINE_GUID(CLSID_ObjidScalar, 0xC3DADB0D, 0x5633, 0x466E, 0x87, 0x10, 0xF2, 0x77, 0xBE, 0x2E, 0x41, 0x0F);

struct IObjidScalar : IUnknown {
  STDMETHOD_(OBJID*, GetValue)() PURE;  // owned by the object
  STDMETHOD(SetValue)(QX_IN const OBJID* pValue) PURE;

 protected:
  ~IObjidScalar() = default;
};
QX_DECLARE_IID(IObjidScalar, 0x629ECE24, 0x2453, 0x4B1F, 0xA5, 0x60, 0xA5, 0x30, 0xB9, 0x8D, 0x67, 0x55);

// ---- Stored forms ----
namespace qx {

inline constexpr size_t kDataAttrSize = 32;
inline constexpr size_t kInspDataSize = 16;

inline void writeDataAttr(ByteWriter& w, const DATAATTR_tag& a) {
  w.u32(a.time.dwLowDateTime);
  w.u32(a.time.dwHighDateTime);
  w.u32(a.value0);
  w.u32(a.value1);
  w.i32(a.value2);
  w.i32(a.value3);
  w.i32(a.value4);
  w.u32(a.value5);
}
inline bool readDataAttr(ByteReader& r, DATAATTR_tag& a) {
  if (r.remaining() < kDataAttrSize) return false;
  DATAATTR_tag t{};
  r.u32(t.time.dwLowDateTime);
  r.u32(t.time.dwHighDateTime);
  r.u32(t.value0);
  r.u32(t.value1);
  r.i32(t.value2);
  r.i32(t.value3);
  r.i32(t.value4);
  r.u32(t.value5);
  a = t;
  return true;
}
// The defaults of a fresh record: no time, identifiers -1.
constexpr DATAATTR_tag defaultDataAttr() { return DATAATTR_tag{{0, 0}, 0, 0, -1, -1, -1, 0}; }

inline void writeInspData(ByteWriter& w, const INSPDATA_tag& d) {
  w.u32(d.time.dwLowDateTime);
  w.u32(d.time.dwHighDateTime);
  w.i32(d.value0);
  w.u32(d.value1);
}
inline bool readInspData(ByteReader& r, INSPDATA_tag& d) {
  if (r.remaining() < kInspDataSize) return false;
  INSPDATA_tag t{};
  r.u32(t.time.dwLowDateTime);
  r.u32(t.time.dwHighDateTime);
  r.i32(t.value0);
  r.u32(t.value1);
  d = t;
  return true;
}
constexpr INSPDATA_tag defaultInspData() { return INSPDATA_tag{{0, 0}, -1, 0}; }

}  // namespace qx
