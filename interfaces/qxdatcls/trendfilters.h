// Filters and lists of the trend and event readers: the time trend filter (the span of time a
// trend query keeps) and the event-log event list handed to the event log's readers.
#pragma once

#include <cstdint>

#include "qx/unknown.h"

// ---- Time trend filter ----

DEFINE_GUID(CLSID_TimeTrendFilter, 0x1DA0E696, 0x7AF5, 0x11D3, 0xAD, 0x57, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// Either end of the span may be set; a reader adds a condition only for an end that is set
// (records at or after the begin time, at or before the end time). The getters write the stored
// value whether set or not and answer S_OK when set, else S_FALSE.
struct ITimeTrendFilter : IUnknown {
  STDMETHOD(Clear)() PURE;  // method 3: both ends unset; the stored times and value stay
  STDMETHOD(GetEndTime)(QX_OUT FILETIME* pTime) PURE;
  STDMETHOD(SetEndTime)(QX_IN DWORD dwLow, QX_IN DWORD dwHigh) PURE;
  STDMETHOD(GetBeginTime)(QX_OUT FILETIME* pTime) PURE;
  STDMETHOD(SetBeginTime)(QX_IN DWORD dwLow, QX_IN DWORD dwHigh) PURE;
  // S_OK when the value is not 0 (0 means not given).
  STDMETHOD(GetFilterValue)(QX_OUT LONG* pValue) PURE;
  STDMETHOD(SetFilterValue)(QX_IN LONG value) PURE;  // method 9

 protected:
  ~ITimeTrendFilter() = default;
};
QX_DECLARE_IID(ITimeTrendFilter, 0x31DEA191, 0x4F2A, 0x11D3, 0xAD, 0x25, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// ---- Event-log event list ----

DEFINE_GUID(CLSID_EventLog_EnumEvents, 0x6C3A7D67, 0x5F6C, 0x11D3, 0xAD, 0x34, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// The events by index. An index at or beyond the count gives 0 from the number getters and an
// empty text from the text getters. Text pointers stay valid while the list holds the event.
struct IEventLog_EnumEvents : IUnknown {
  STDMETHOD_(DWORD, GetCount)() PURE;                    // method 3
  STDMETHOD_(uint64_t, GetTime)(QX_IN DWORD nIndex) PURE;
  STDMETHOD_(LONG, GetType)(QX_IN DWORD nIndex) PURE;
  STDMETHOD_(LONG, GetValue2)(QX_IN DWORD nIndex) PURE;
  STDMETHOD_(LPCWSTR, GetSource)(QX_IN DWORD nIndex) PURE;  // method 7
  STDMETHOD_(LONG, GetValue3)(QX_IN DWORD nIndex) PURE;
  STDMETHOD_(LONG, GetValue4)(QX_IN DWORD nIndex) PURE;
  STDMETHOD_(LPCWSTR, GetText1)(QX_IN DWORD nIndex) PURE;
  STDMETHOD_(LPCWSTR, GetText3)(QX_IN DWORD nIndex) PURE;
  STDMETHOD_(LONG, GetValue5)(QX_IN DWORD nIndex) PURE;
  STDMETHOD_(LPCWSTR, GetText4)(QX_IN DWORD nIndex) PURE;  // method 13

 protected:
  ~IEventLog_EnumEvents() = default;
};
QX_DECLARE_IID(IEventLog_EnumEvents, 0xE70477C2, 0x3A7B, 0x11D3, 0xAD, 0x0D, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// How the event log fills a list. Null texts are stored as empty ones.
struct IEventLog_EnumEventsInit : IUnknown {
  STDMETHOD(AddEvent)(QX_IN DWORD dwTimeLow, QX_IN DWORD dwTimeHigh, QX_IN LONG type, QX_IN LONG value2,
                      QX_IN LONG value3, QX_IN LONG value4, QX_IN QX_UNIQUE LPCWSTR pszText1,
                      QX_IN QX_UNIQUE LPCWSTR pszSource, QX_IN QX_UNIQUE LPCWSTR pszText3, QX_IN LONG value5,
                      QX_IN QX_UNIQUE LPCWSTR pszText4) PURE;  // method 3
  STDMETHOD(Clear)() PURE;

 protected:
  ~IEventLog_EnumEventsInit() = default;
};
QX_DECLARE_IID(IEventLog_EnumEventsInit, 0x6C3A7D66, 0x5F6C, 0x11D3, 0xAD, 0x34, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
