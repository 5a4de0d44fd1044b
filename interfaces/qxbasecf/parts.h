// The standard parts of every container object: its properties as one text, its user property
// storage, its event-log configuration, and the two plain helper classes through which code of
// the class libraries writes events and journals changes for rollback.
// Method order is the vtable order.
#pragma once

#include "qxbasecf/userprop.h"
#include "qx/storage.h"
#include "qx/unknown.h"
#include "qxcont/records.h"

// The object's properties in the text settings format.
struct ITextProperty : IUnknown {
  // The whole text; the caller frees it (WSTRING_tag).
  STDMETHOD(GetTextProperty)(QX_OUT WSTRING_tag* pText) PURE;  // method 1
  STDMETHOD(SetTextProperty)(QX_IN QX_UNIQUE LPCWSTR pszText) PURE;

 protected:
  ~ITextProperty() = default;
};
QX_DECLARE_IID(ITextProperty, 0xC5FF63F1, 0x3372, 0x11D3, 0xAD, 0x06, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// The event-log routes of a container object: an object array (IObjectArray) with two fields per
// record, both integer enumerations, found by the two field ids below.
struct IEventLogConfig : IUnknown {
  // The configuration array itself, queried for riid.
  STDMETHOD(GetConfig)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 1
  // Copies another configuration array by value and stores it.
  STDMETHOD(SetConfig)(QX_IN IUnknown* pSource) PURE;

 protected:
  ~IEventLogConfig() = default;
};
QX_DECLARE_IID(IEventLogConfig, 0x8EC2F1D2, 0x813D, 0x11D3, 0xAD, 0x60, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// Field ids of a route record: the name field (value: the event type filter; description: the
// log's name, empty for the default log) and the route field (value: the route type;
// description: the object text).
DEFINE_GUID(IID_IEventLogNameData, 0x4457AA11, 0xE38C, 0x11D3, 0xAD, 0xC0, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(IID_IEventLogConfigData, 0x4457AA12, 0xE38C, 0x11D3, 0xAD, 0xC0, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// Route types.
inline constexpr DWORD F_EVTLOG_ROUTE_NONE = 0;
inline constexpr DWORD F_EVTLOG_ROUTE_GLOBAL = 2;  // the container's event log
inline constexpr DWORD F_EVTLOG_ROUTE_CHILD = 3;   // the first child that is an event log
inline constexpr DWORD F_EVTLOG_ROUTE_PATH = 4;    // the object at the path of the object text
// The filter of the default route: every type bit above the low byte.
inline constexpr DWORD F_EVTLOG_DEFAULT_FILTER = 0xFFFFFF00;

// Event type words: a kind bit plus a group bit.
inline constexpr DWORD F_EVT_INFO = 0x100;
inline constexpr DWORD F_EVT_WARNING = 0x200;
inline constexpr DWORD F_EVT_ERROR = 0x400;
inline constexpr DWORD F_EVT_OTHER = 0x800;
inline constexpr DWORD F_EVT_GROUP1 = 0x1000;
inline constexpr DWORD F_EVT_GROUP2 = 0x2000;

// The writer of one named event log of a container object (TUnknownContainerObject::Evt). A
// plain class without IUnknown: it belongs to the object and lives as long as the object.
// Every operation returns the HRESULT it was given, so that a caller can write and return a
// failure in one statement. An event whose log cannot be reached is dropped.
struct IEventLogHelper {
  virtual HRESULT Info(DWORD dwMessageId, HRESULT hr, DWORD dwCategoryId, LPCWSTR pszText, DWORD dwValue1,
                       DWORD dwValue2, DWORD dwValue3) = 0;  // 1
  virtual HRESULT InfoG1(DWORD dwMessageId, HRESULT hr, DWORD dwCategoryId, LPCWSTR pszText, DWORD dwValue1,
                         DWORD dwValue2, DWORD dwValue3) = 0;
  virtual HRESULT Warning(DWORD dwMessageId, HRESULT hr, DWORD dwCategoryId, LPCWSTR pszText, DWORD dwValue1,
                          BYTE bFlag, DWORD dwValue2, DWORD dwValue3) = 0;
  virtual HRESULT WarningG1(DWORD dwMessageId, HRESULT hr, DWORD dwCategoryId, LPCWSTR pszText, DWORD dwValue1,
                            BYTE bFlag, DWORD dwValue2, DWORD dwValue3) = 0;
  virtual HRESULT Error(DWORD dwMessageId, HRESULT hr, DWORD dwCategoryId, LPCWSTR pszText, DWORD dwValue1,
                        BYTE bFlag, DWORD dwValue2, DWORD dwValue3) = 0;  // 5
  virtual HRESULT ErrorG1(DWORD dwMessageId, HRESULT hr, DWORD dwCategoryId, LPCWSTR pszText, DWORD dwValue1,
                          BYTE bFlag, DWORD dwValue2, DWORD dwValue3) = 0;
  virtual HRESULT Other(DWORD dwMessageId, HRESULT hr, DWORD dwCategoryId, LPCWSTR pszText, DWORD dwValue1,
                        BYTE bFlag, DWORD dwValue2, DWORD dwValue3) = 0;
  virtual HRESULT OtherG1(DWORD dwMessageId, HRESULT hr, DWORD dwCategoryId, LPCWSTR pszText, DWORD dwValue1,
                          BYTE bFlag, DWORD dwValue2, DWORD dwValue3) = 0;
  virtual HRESULT Write(DWORD dwType, DWORD dwMessageId, HRESULT hr, DWORD dwCategoryId, LPCWSTR pszText,
                        DWORD dwValue1, BYTE bFlag, DWORD dwValue2, DWORD dwValue3) = 0;  // 9

 protected:
  ~IEventLogHelper() = default;
};

// The container's rollback journal as a container object's own code uses it
// (TUnknownContainerObject::Rollback). Each operation returns the journal's result; E_FAIL when
// the container gave the object no journal.
struct IRollbackHelper {
  // A new data record opened for writing; *pRecord its address.
  virtual HRESULT AllocRollbackData(IStream** ppStream, OBJID* pRecord) = 0;
  virtual HRESULT FreeRollbackData(const OBJID* pRecord) = 0;
  // Appends {head, record} to the journal outside any rollback group (GUID_NULL).
  virtual HRESULT AddRollbackRecord(const ROLLBACKDATA_tag* pHead, const OBJID* pRecord) = 0;

 protected:
  ~IRollbackHelper() = default;
};
