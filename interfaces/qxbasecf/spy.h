// The debug spy of the container library: which containers of the process have objects open,
// which objects are open in one of them with their reference counts, and two counters.
#pragma once

#include "qx/unknown.h"
#include "qxcont/records.h"

DEFINE_GUID(CLSID_MonitorDebugSpy, 0x81D9A264, 0x3D9E, 0x11D3, 0xAD, 0x0F, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// Lists are multi-strings in a WSTRING_tag: the texts one after another, each ended by a zero,
// then one more zero; nLength counts every character including that last zero.
struct IMonitorDebugSpy : IUnknown {
  // The names of the containers that have open objects, and their number.
  STDMETHOD(GetContainers)(QX_OUT WSTRING_tag* pNames, QX_OUT DWORD* pdwCount) PURE;  // method 1
  // The open objects of the named container (names compared without case): the container's
  // object information with that mask, their number and their reference counts (task memory,
  // freed by the caller). Nothing is touched when no open container has that name.
  STDMETHOD(GetContainerObjects)(QX_IN LPCWSTR pszContainer, QX_IN DWORD dwMask, QX_OUT OBJINFO_tag* pInfo,
                                 QX_OUT DWORD* pdwCount, QX_OUT DWORD** paRefCounts) PURE;
  // "AllocCount" and "ObjectCount", number 2.
  STDMETHOD(GetCounterNames)(QX_OUT WSTRING_tag* pNames, QX_OUT DWORD* pdwCount) PURE;
  // The values of the counters named (case-sensitive) into the caller's array of n; 0 for an
  // unknown name.
  STDMETHOD(GetCounterValues)(QX_IN DWORD n, QX_IN QX_SIZE_IS(n) const LPCWSTR* aNames,
                              QX_OUT QX_SIZE_IS(n) DWORD* aValues) PURE;
  // Not served: E_NOINTERFACE.
  STDMETHOD(Reserved)() PURE;  // method 5

 protected:
  ~IMonitorDebugSpy() = default;
};
QX_DECLARE_IID(IMonitorDebugSpy, 0xC5FF6401, 0x3372, 0x11D3, 0xAD, 0x06, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
