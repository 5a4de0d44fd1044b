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
