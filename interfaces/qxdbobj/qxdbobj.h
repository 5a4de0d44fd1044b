// What the trend storages use of the database objects: connecting a database object to its
// connection source, the archive value-access objects, point events and event links.
#pragma once

#include "qx/unknown.h"

struct IARVConnection;

// Every database object: connected to a connection source (the archive database node).
struct IDBConnectableObject : IUnknown {
  STDMETHOD(SetSource)(QX_IN IUnknown* pSource) PURE;
  // The object's connection, with a reference for the caller.
  STDMETHOD(GetConnection)(QX_OUT IARVConnection** ppConnection) PURE;
  STDMETHOD(SetConnection)(QX_IN QX_UNIQUE IARVConnection* pConnection) PURE;

 protected:
  ~IDBConnectableObject() = default;
};
QX_DECLARE_IID(IDBConnectableObject, 0xE5DD8E50, 0xB1FE, 0x11D3, 0xAD, 0x91, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// Archive value-access objects (the value classes of the database objects, created by a CLSID
// that the trend archive is configured with).
struct IDBDataValue : IUnknown {
  STDMETHOD(GetSettingId)(QX_OUT LONG* pId) PURE;
  STDMETHOD(SetSettingId)(QX_IN LONG nId) PURE;
  STDMETHOD(GetPointSettingId)(QX_OUT LONG* pId) PURE;
  STDMETHOD(SetPointSettingId)(QX_IN LONG nId) PURE;
  STDMETHOD(GetMachineId)(QX_OUT LONG* pId) PURE;
  STDMETHOD(SetMachineId)(QX_IN LONG nId) PURE;
  STDMETHOD(GetSubMachineId)(QX_OUT LONG* pId) PURE;
  STDMETHOD(SetSubMachineId)(QX_IN LONG nId) PURE;
  // Writes a new value; pValueId may be null for the classes that accept it.
  STDMETHOD(Insert)(QX_IN LONG nPointEventId, QX_IN IUnknown* pData, QX_IN QX_UNIQUE LPCWSTR pszComment,
                    QX_OUT QX_UNIQUE LONG* pValueId) PURE;  // method 9
  STDMETHOD(InsertValue)(QX_IN LONG nPointEventId, QX_IN IUnknown* pData, QX_IN LONG nClassValue,
                         QX_IN QX_UNIQUE LPCWSTR pszComment) PURE;
  STDMETHOD(OpenIterator)(QX_IN QX_UNIQUE IUnknown* pFilter, QX_IN LONG nKind, QX_IN REFIID riid,
                          QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 11
  STDMETHOD(Update)(QX_IN QX_UNIQUE IUnknown* pData, QX_IN LONG nUnused, QX_IN LONG nValueId,
                    QX_IN QX_UNIQUE LPCWSTR pszComment) PURE;  // method 12

 protected:
  ~IDBDataValue() = default;
};
QX_DECLARE_IID(IDBDataValue, 0x9CD76452, 0xAED2, 0x11D3, 0xAD, 0x8F, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

DEFINE_GUID(CLSID_DBPointEvent, 0x9B55DB93, 0xB2BF, 0x11D3, 0xAD, 0x92, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

struct IDBPointEvent : IUnknown {
  STDMETHOD(SetEventPoint)(QX_IN LONG nPointSettingId, QX_IN LONG nMachineId, QX_IN LONG nSubMachineId) PURE;
  // The event time is a 64-bit FILETIME value.
  STDMETHOD(InsertEvent)(QX_IN LONGLONG time, QX_IN LONG nGroupIndex, QX_IN LONG nSyncIndex,
                         QX_IN QX_UNIQUE LPCWSTR pszComment, QX_OUT QX_UNIQUE LONG* pEventId) PURE;

 protected:
  ~IDBPointEvent() = default;
};
QX_DECLARE_IID(IDBPointEvent, 0x1E9F4902, 0xB228, 0x11D3, 0xAD, 0x91, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

DEFINE_GUID(CLSID_DBEventLink, 0xAD3090A6, 0xDADC, 0x11D3, 0xAD, 0xB7, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// Each method stores -1 through pLinkId when it is given.
struct IDBEventLink : IUnknown {
  STDMETHOD(LinkMachineEvents)(QX_IN LONG nCause, QX_IN LONG nConsequence, QX_IN LONG nLinkType,
                               QX_IN QX_UNIQUE LPCWSTR pszComment, QX_OUT QX_UNIQUE LONG* pLinkId) PURE;
  STDMETHOD(LinkPointEvents)(QX_IN LONG nCause, QX_IN LONG nConsequence, QX_IN LONG nLinkType,
                             QX_IN QX_UNIQUE LPCWSTR pszComment, QX_OUT QX_UNIQUE LONG* pLinkId) PURE;
  STDMETHOD(LinkMachinePointEvents)(QX_IN LONG nPointEvent, QX_IN LONG nMachineEvent, QX_IN LONG nLinkType,
                                    QX_IN QX_UNIQUE LPCWSTR pszComment, QX_OUT QX_UNIQUE LONG* pLinkId) PURE;

 protected:
  ~IDBEventLink() = default;
};
QX_DECLARE_IID(IDBEventLink, 0xAD3090A5, 0xDADC, 0x11D3, 0xAD, 0xB7, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

DEFINE_GUID(CLSID_DBMachineEvent, 0xAD3090A4, 0xDADC, 0x11D3, 0xAD, 0xB7, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

struct IDBMachineEvent : IUnknown {
  STDMETHOD(SetEventMachine)(QX_IN LONG nMachineId) PURE;
  // The event time is a 64-bit FILETIME value; negative group, value and agent are stored as NULL.
  STDMETHOD(InsertEvent)(QX_IN LONGLONG time, QX_IN QX_UNIQUE LPCWSTR pszComment, QX_IN LONG nEnumGroup,
                         QX_IN LONG nEnumId, QX_IN LONG nAgent, QX_OUT QX_UNIQUE LONG* pEventId) PURE;

 protected:
  ~IDBMachineEvent() = default;
};
QX_DECLARE_IID(IDBMachineEvent, 0xAD3090A3, 0xDADC, 0x11D3, 0xAD, 0xB7, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// Measured-value classes (IDBConnectableObject, IDBDataValue).
DEFINE_GUID(CLSID_DBParamValue, 0x5D1C1E01, 0xCD7A, 0x11D3, 0xAD, 0xA8, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(CLSID_DBPhaseValue, 0x5309A18D, 0x7197, 0x4A53, 0x88, 0xB4, 0x40, 0x6C, 0x0F, 0x00, 0xBE, 0x65);
DEFINE_GUID(CLSID_DBParamRegionValue, 0xAD3090A2, 0xDADC, 0x11D3, 0xAD, 0xB7, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// Keys of the columns of a trend row (an object array) and of the members of value data objects
// (IID_IDbComment: qxdatcls/qxdatcls.h). Not interfaces of their own.
DEFINE_GUID(IID_IDbEventId, 0x41218265, 0xFDC8, 0x48A5, 0xAE, 0x19, 0xE2, 0xAD, 0x4A, 0x47, 0x17, 0x4B);
DEFINE_GUID(IID_IDbTime, 0x9F9CC9C1, 0xC98A, 0x11D3, 0xAD, 0xA4, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(IID_IDbDataId, 0x99744102, 0xC8D2, 0x11D3, 0xAD, 0xA3, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(IID_IDbInspectionTime, 0x234158C0, 0xBEEC, 0x11D5, 0x81, 0x20, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);
DEFINE_GUID(IID_IDbInspectionId, 0x721367A6, 0x263E, 0x4E78, 0x99, 0x5D, 0x4F, 0x57, 0xC2, 0x9B, 0x2F, 0x49);
DEFINE_GUID(IID_IDbParamData, 0x08600D11, 0xCCC0, 0x11D3, 0xAD, 0xA7, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(IID_IDbParamRegionId, 0x44EFDCFD, 0xA70D, 0x4E7F, 0xB5, 0x3E, 0xD7, 0xC7, 0xF1, 0xD0, 0x3A, 0xD4);
DEFINE_GUID(IID_IDbAlarmId, 0x78ADDADA, 0x3D3F, 0x4BBE, 0x8F, 0x68, 0xF9, 0xF5, 0x13, 0x11, 0xBD, 0x01);

// Member keys of a trend filter set: the join mode is the set's IIntScalar member (2 values only,
// 1 values with an inspection, 0 both and inspections without values), the time span its
// ITimeTrendFilter member; these two carry the order (an integer scalar: 0 none, 1 ascending,
// else descending) and the value identities of a read by identity (an integer array).
DEFINE_GUID(IID_IOrderTrendFilter, 0xAB666A0A, 0xBB44, 0x4E63, 0xA6, 0x8F, 0xA3, 0xA6, 0x8A, 0x0D, 0xF0, 0x66);
DEFINE_GUID(IID_IIdentTrendFilter, 0xD2C3E664, 0xC7F6, 0x11D3, 0xAD, 0xA1, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
// A look-up: an integer scalar n > 0 asks a read of kind 1 or 6 for its first n rows only, in the
// filter's order. With a time span and an inspection join the statement then walks the point's
// events in time order instead of testing every stored row, and gives the same rows as the read
// without it (the first n of them).
// {947D07DC-3D18-4BC5-B670-E202FB2EC87E}
DEFINE_GUID(IID_ILookupTrendFilter, 0x947D07DC, 0x3D18, 0x4BC5, 0xB6, 0x70, 0xE2, 0x02, 0xFB, 0x2E, 0xC8, 0x7E);

// ---- Machine events ----

// Forward cursor over the rows of an open query, handed out in blocks as object arrays.
struct ITrendDataIterator : IUnknown {
  // The next rows, at most nCount, as one array of data objects (riid: its interface).
  STDMETHOD(Next)(QX_IN LONG nCount, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 1
  STDMETHOD(Skip)(QX_IN LONG nCount) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(QX_OUT ITrendDataIterator** ppClone) PURE;
  // Whether the result holds a row.
  STDMETHOD(GetResultState)(QX_OUT LONG* pState) PURE;  // method 5

 protected:
  ~ITrendDataIterator() = default;
};
QX_DECLARE_IID(ITrendDataIterator, 0x70D5FCE1, 0xC734, 0x11D3, 0xAD, 0xA0, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// The machine-event reader and writer of one machine (also IDBConnectableObject).
DEFINE_GUID(CLSID_DBMachineValue, 0xF1397435, 0x387C, 0x11D5, 0x80, 0x75, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

struct IDBMachineValue : IUnknown {
  STDMETHOD(GetMachineId)(QX_OUT LONG* pId) PURE;  // method 1
  STDMETHOD(SetMachineId)(QX_IN LONG nId) PURE;
  // Writes a machine event; *pEventId is set to -1 first.
  STDMETHOD(Insert)(QX_IN IUnknown* pData, QX_IN QX_UNIQUE LPCWSTR pszComment, QX_OUT LONG* pEventId) PURE;
  // Kind 6: the event list; kind 7: the inspection summary; other kinds E_NOTIMPL. The filter is
  // an object set whose members (by key) carry the conditions.
  STDMETHOD(OpenIterator)(QX_IN QX_UNIQUE IUnknown* pFilter, QX_IN LONG nKind, QX_IN REFIID riid,
                          QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 4
  STDMETHOD(Update)(QX_IN LONG nUnused, QX_IN LONG nEventId, QX_IN QX_UNIQUE LPCWSTR pszComment) PURE;

 protected:
  ~IDBMachineValue() = default;
};
QX_DECLARE_IID(IDBMachineValue, 0xF1397431, 0x387C, 0x11D5, 0x80, 0x75, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

// Member keys of a machine-event filter set (not interfaces of their own).
// The event group: an integer scalar, used when not 0.
DEFINE_GUID(IID_IGroupIdTrendFilter, 0x9A2E78C0, 0xBC8D, 0x11D5, 0x81, 0x1D, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);
