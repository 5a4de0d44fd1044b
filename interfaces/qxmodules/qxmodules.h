// What pages use of the shell interface modules and the action configuration module: the shell
// event sink, tool-bar buttons and menu items, module reference locks, the shared visual objects
// (status-bar progress and text items) and the actions pushed by name.
//
// Only the methods pages call are named. Where a caller uses method N of a longer interface, the
// slots before it are declared as ReservedN so that the vtable numbering holds; pages never call
// them.
#pragma once

#include "qx/unknown.h"
#include "qxcont/records.h"
#include "qxshell/qxshell.h"

// ---- Shell events ----

// Event type of IUserEventHandler::OnEvent: the user-interface scale changed.
inline constexpr DWORD USER_EVENT_SCALE_CHANGED = 8;

struct IUserEventHandler : IUnknown {
  // sender: the button, menu item or other shell object that raised the event.
  STDMETHOD(OnEvent)(QX_IN IUnknown* pSender, QX_IN DWORD dwType, QX_IN QX_UNIQUE IUnknown* pData) PURE;  // method 1

 protected:
  ~IUserEventHandler() = default;
};
QX_DECLARE_IID(IUserEventHandler, 0x349D6952, 0xB9DF, 0x11D3, 0xAD, 0x99, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// The tool-bar button and the menu item objects of the shell. They have no interface id of their
// own: a handler recognises them by a dynamic cast of the sender object.
struct IUserButton : IUnknown {
  // The name of the action the button belongs to; the caller frees the text (CoTaskMemFree).
  STDMETHOD(GetActionName)(QX_OUT WSTRING_tag* pName) PURE;  // method 1

 protected:
  ~IUserButton() = default;
};
struct IUserMenuItem : IUnknown {
  STDMETHOD(GetActionName)(QX_OUT WSTRING_tag* pName) PURE;  // method 1

 protected:
  ~IUserMenuItem() = default;
};

// ---- Module reference locks: IUserModuleReferenses (qxshell/qxshell.h) ----

// ---- Shared visual objects ----

namespace qx {
inline constexpr const char16_t* kStatusProgressBarName = u"STATUS_PBAR";
inline constexpr const char16_t* kStatusTextName = u"STATUS_TEXT";
}  // namespace qx
// Kinds of shared visual objects.
DEFINE_GUID(GUID_StatusBarProgressItem, 0x80E67083, 0xD23B, 0x11D3, 0xBD, 0x65, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
DEFINE_GUID(GUID_StatusBarTextItem, 0x80E67084, 0xD23B, 0x11D3, 0xBD, 0x65, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

struct IUserCommonVisualObjects : IUnknown {
  // A shared visual object by name and kind.
  STDMETHOD(GetCommonObjectIface)(QX_IN LPCWSTR pszName, QX_IN REFGUID kind, QX_IN REFIID riid,
                                  QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 1

 protected:
  ~IUserCommonVisualObjects() = default;
};
QX_DECLARE_IID(IUserCommonVisualObjects, 0xA00E61D0, 0x503D, 0x11D5, 0x80, 0x93, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

// The status-bar progress bar.
struct IUserStatusBarProgressItem : IUnknown {
  STDMETHOD(Reserved1)() PURE;
  STDMETHOD(Reserved2)() PURE;
  STDMETHOD(Reserved3)() PURE;
  STDMETHOD(Reserved4)() PURE;
  STDMETHOD(Reserved5)() PURE;
  STDMETHOD(Reserved6)() PURE;
  STDMETHOD(Reserved7)() PURE;
  STDMETHOD(Reserved8)() PURE;
  STDMETHOD(Reserved9)() PURE;
  STDMETHOD(Reserved10)() PURE;
  STDMETHOD(Reserved11)() PURE;
  STDMETHOD(SetStep)(QX_IN LONG nStep) PURE;  // method 12
  STDMETHOD(Reserved13)() PURE;
  STDMETHOD(Reserved14)() PURE;
  STDMETHOD(SetPosition)(QX_IN LONG nPosition) PURE;  // method 15
  STDMETHOD(Reserved16)() PURE;
  STDMETHOD(Reserved17)() PURE;
  STDMETHOD(SetMin)(QX_IN LONG nMin) PURE;  // method 18
  STDMETHOD(Reserved19)() PURE;
  STDMETHOD(SetMax)(QX_IN LONG nMax) PURE;  // method 20

 protected:
  ~IUserStatusBarProgressItem() = default;
};
QX_DECLARE_IID(IUserStatusBarProgressItem, 0x002B23E4, 0xCDA1, 0x11D3, 0xBD, 0x5F, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

// A text item of the status bar.
struct IUserStatusBarTextItem : IUnknown {
  STDMETHOD(Reserved1)() PURE;
  STDMETHOD(Reserved2)() PURE;
  STDMETHOD(SetText)(QX_IN LPCWSTR pszText) PURE;  // method 3

 protected:
  ~IUserStatusBarTextItem() = default;
};
QX_DECLARE_IID(IUserStatusBarTextItem, 0x3EFFD621, 0xCF0A, 0x11D3, 0xBD, 0x62, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

// ---- Actions of the action configuration module ("CONFIG_ACTION") ----

namespace qx {
inline constexpr const char16_t* kActionViewer = u"VIEWER";
inline constexpr const char16_t* kActionSaveData = u"SAVE_DATA";
inline constexpr const char16_t* kActionUndoPageData = u"UNDO_PAGE_DATA";
}  // namespace qx

struct IUserAction : IUnknown {
  STDMETHOD(Reserved1)() PURE;
  // Registers the handler for the named action: its buttons and menu items then call the
  // handler's OnEvent with themselves as sender. *pnId identifies the registration.
  STDMETHOD(PushAction)(QX_IN LPCWSTR pszName, QX_IN LPCWSTR pszCaption, QX_IN IUserEventHandler* pHandler,
                        QX_OUT LONG* pnId) PURE;                          // method 2
  STDMETHOD(PopAction)(QX_IN LPCWSTR pszName, QX_IN LONG nId) PURE;     // method 3
  STDMETHOD(EnableAction)(QX_IN LPCWSTR pszName) PURE;                  // method 4
  STDMETHOD(DisableAction)(QX_IN LPCWSTR pszName) PURE;                 // method 5

 protected:
  ~IUserAction() = default;
};
QX_DECLARE_IID(IUserAction, 0x493B4CC1, 0x1508, 0x11D4, 0xBE, 0xE4, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
