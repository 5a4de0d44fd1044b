// The change sink that graph controls of a page connect to their viewer, and through which the
// viewer tells a connected graph that the user changed the page (event 0x500).
#pragma once

#include "qx/unknown.h"

// Event code of IGraphEvent::OnGraphEvent: the page's data were changed by the user.
inline constexpr DWORD GRAPH_EVENT_PAGE_CHANGED = 0x500;

struct IGraphEvent : IUnknown {
  // sender (may be null), event code, two event values and an optional data object.
  STDMETHOD(OnGraphEvent)(QX_IN QX_UNIQUE IUnknown* pSender, QX_IN DWORD dwEvent, QX_IN LONG nValue1,
                          QX_IN LONG nValue2, QX_IN QX_UNIQUE IUnknown* pData) PURE;  // method 1

 protected:
  ~IGraphEvent() = default;
};
QX_DECLARE_IID(IGraphEvent, 0x6903C7B1, 0xEC68, 0x11D3, 0xAE, 0xF8, 0x00, 0x80, 0x48, 0xDD, 0xAB, 0x98);
