// The interfaces of the shell interface modules (qxmodules) and the action configuration module:
// the shell event sink, the item interfaces (declared whole), the logon parameters, the visual
// part of a module, the module classes, the shared visual objects (status-bar progress and text
// items) and the actions pushed by name.
//
// Of the action module only the methods pages call are named. Where a caller uses method N of a
// longer interface, the slots before it are declared as ReservedN so that the vtable numbering
// holds; pages never call them.
#pragma once

#include "qx/unknown.h"
#include "qxcont/records.h"
#include "qxshell/qxshell.h"

// ---- Shell events ----

// Event types of IUserEventHandler::OnEvent (type_event), with the data they carry.
inline constexpr LONG USER_EVENT_LOGON = 0;           // data 386: the logon module's parameters are set
inline constexpr LONG USER_EVENT_LOGON_DATA = 386;
inline constexpr LONG USER_EVENT_CLICK = 1;           // data 0: an item was clicked; 1, 2, 4: OK, Cancel, Apply of a page
inline constexpr LONG USER_EVENT_DBLCLICK = 4;        // data 0: double click on a status text item
inline constexpr LONG USER_EVENT_SCALE_CHANGED = 8;   // data: the interface font size in points, or 0
inline constexpr LONG USER_EVENT_PAGE_SHOWN = 16;     // data 0: the property pages show this page in front
inline constexpr LONG USER_EVENT_PAGE_OK = 1;
inline constexpr LONG USER_EVENT_PAGE_CANCEL = 2;
inline constexpr LONG USER_EVENT_PAGE_APPLY = 4;

// The event sink of items and notifying modules. Senders keep the handler without a reference:
// whoever sets it keeps it alive while it is set. S_OK: acted on the event; S_FALSE: ignored it
// (every unknown event); a failure code: failed.
struct IUserEventHandler : IUnknown {
  // pSender: the item or object that raises the event (its item interface), or null.
  STDMETHOD(OnEvent)(QX_IN QX_UNIQUE IUnknown* pSender, QX_IN LONG type_event, QX_IN LONG data) PURE;  // method 1

 protected:
  ~IUserEventHandler() = default;
};
QX_DECLARE_IID(IUserEventHandler, 0x349D6952, 0xB9DF, 0x11D3, 0xAD, 0x99, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// ---- Shell items ----

// Item flags of IUserControlCreator::SetFlags common to every item kind; further bits belong to
// the kind.
inline constexpr LONG USER_ITEM_VISIBLE = 0x1;
inline constexpr LONG USER_ITEM_ENABLED = 0x2;

// Item kinds, the kind argument of IUserItemsParent::Insert (no registered classes).
DEFINE_GUID(CLSID_UserButton, 0x80E67081, 0xD23B, 0x11D3, 0xBD, 0x65, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
DEFINE_GUID(CLSID_UserMenuItem, 0x80E67082, 0xD23B, 0x11D3, 0xBD, 0x65, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
DEFINE_GUID(CLSID_UserPropPageItem, 0x80E67089, 0xD23B, 0x11D3, 0xBD, 0x65, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

// The common first part of every item interface (buttons, menu items, status bar items). Setters
// only store their values until CreateControl makes the platform control.
struct IUserControlCreator : IUnknown {
  STDMETHOD(GetName)(QX_OUT WSTRING_tag* pName) PURE;           // method 1: for action items the action name
  STDMETHOD(GetCaption)(QX_OUT WSTRING_tag* pCaption) PURE;     // method 2
  STDMETHOD(SetCaption)(QX_IN LPCWSTR pszCaption) PURE;         // method 3
  STDMETHOD(GetHint)(QX_OUT WSTRING_tag* pHint) PURE;           // method 4
  STDMETHOD(SetHint)(QX_IN LPCWSTR pszHint) PURE;               // method 5
  STDMETHOD(GetFlags)(QX_OUT LONG* pFlags) PURE;                // method 6
  STDMETHOD(SetFlags)(QX_IN LONG nFlags) PURE;                  // method 7
  // The handler without a reference added (null when none).
  STDMETHOD(GetEventHandler)(QX_OUT IUserEventHandler** ppHandler) PURE;  // method 8
  // Stored without a reference; replaces the previous one.
  STDMETHOD(SetEventHandler)(QX_IN QX_UNIQUE IUserEventHandler* pHandler) PURE;  // method 9
  // Makes the platform control on the item's parent: S_OK, or S_FALSE when it exists already.
  STDMETHOD(CreateControl)() PURE;  // method 10

 protected:
  ~IUserControlCreator() = default;
};
QX_DECLARE_IID(IUserControlCreator, 0x349D6955, 0xB9DF, 0x11D3, 0xAD, 0x99, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// Anything that holds named child items: a tool-bar panel, a menu item with a sub-menu, the main
// menu, the status bar, the property pages.
struct IUserItemsParent : IUnknown {
  STDMETHOD(GetCount)(QX_OUT LONG* pCount) PURE;  // method 1
  STDMETHOD(GetByName)(QX_IN LPCWSTR pszName, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppItem) PURE;  // method 2
  STDMETHOD(GetIndex)(QX_IN LPCWSTR pszName, QX_OUT LONG* pIndex) PURE;  // method 3
  STDMETHOD(GetName)(QX_IN LONG nIndex, QX_OUT WSTRING_tag* pName) PURE;  // method 4
  // A new child (S_OK) or one more use of the existing one of that name (S_FALSE).
  STDMETHOD(Insert)(QX_IN LONG nOrder, QX_IN LPCWSTR pszName, QX_IN REFGUID kind, QX_IN REFIID riid,
                    QX_OUT QX_IID_IS(riid) void** ppItem) PURE;  // method 5
  // Drops one use of the named child.
  STDMETHOD(Delete)(QX_IN LPCWSTR pszName) PURE;  // method 6
  STDMETHOD(SetState)(QX_IN LONG nType, QX_IN LONG nValue) PURE;  // method 7

 protected:
  ~IUserItemsParent() = default;
};
QX_DECLARE_IID(IUserItemsParent, 0x43350481, 0xCFD3, 0x11D3, 0xBD, 0x64, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

struct IUserMenuItem;

// A tool-bar button. Button flags beyond visible and enabled belong to the tool bar.
struct IUserButton : IUserControlCreator {
  // 1: click (as the user would); 2: drop its menu down. S_FALSE without a control.
  STDMETHOD(DoEvent)(QX_IN LONG nType) PURE;  // method 11
  // Library, normal, disabled and hot picture joined by commas.
  STDMETHOD(GetGlyph)(QX_OUT WSTRING_tag* pGlyph) PURE;  // method 12
  STDMETHOD(SetGlyph)(QX_IN LPCWSTR pszGlyph) PURE;      // method 13
  // The root item of the button's drop-down menu: S_OK when made now, S_FALSE when it existed.
  STDMETHOD(CreatePopupMenu)(QX_OUT IUserMenuItem** ppRoot) PURE;  // method 14
  // The owner module's IUserToolBar; S_FALSE when the owner does not give it.
  STDMETHOD(GetToolBar)(QX_OUT IUnknown** ppToolBar) PURE;  // method 15

 protected:
  ~IUserButton() = default;
};
QX_DECLARE_IID(IUserButton, 0x349D6951, 0xB9DF, 0x11D3, 0xAD, 0x99, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// A menu item (of the main menu or of a button's drop-down menu).
struct IUserMenuItem : IUserControlCreator {
  STDMETHOD(DoEvent)(QX_IN LONG nType) PURE;                  // method 11: 1 clicks the item
  STDMETHOD(GetShortCut)(QX_OUT WSTRING_tag* pText) PURE;     // method 12
  STDMETHOD(SetShortCut)(QX_IN LPCWSTR pszText) PURE;         // method 13
  STDMETHOD(GetGroupIndex)(QX_OUT LONG* pIndex) PURE;         // method 14
  STDMETHOD(SetGroupIndex)(QX_IN LONG nIndex) PURE;           // method 15
  STDMETHOD(GetGlyph)(QX_OUT WSTRING_tag* pGlyph) PURE;       // method 16
  STDMETHOD(SetGlyph)(QX_IN LPCWSTR pszGlyph) PURE;           // method 17
  STDMETHOD(GetParentItem)(QX_OUT IUserMenuItem** ppParent) PURE;  // method 18
  // Copies the entries of a platform menu (a QMenu*) under this item.
  STDMETHOD(CopySubMenu)(QX_IN void* pSource) PURE;  // method 19

 protected:
  ~IUserMenuItem() = default;
};
QX_DECLARE_IID(IUserMenuItem, 0xD3516BE2, 0xCE5D, 0x11D3, 0xBD, 0x61, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

// The tool bar module ("TOOLBAR"): its item methods act on the buttons of the current panel.
struct IUserToolBar : IUserItemsParent {
  // Makes the named panel current (its tool bar, button list and orientation together); S_OK.
  STDMETHOD(SetCurrentPanel)(QX_IN LPCWSTR pszName) PURE;  // method 8
  // The name given to the last SetCurrentPanel (empty when none); S_OK.
  STDMETHOD(GetCurrentPanel)(QX_OUT WSTRING_tag* pName) PURE;  // method 9

 protected:
  ~IUserToolBar() = default;
};
QX_DECLARE_IID(IUserToolBar, 0x349D6953, 0xB9DF, 0x11D3, 0xAD, 0x99, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// The named tool bars (panels) of the tool bar module. Names compare exactly, case-sensitively.
// Alignment texts: "alTop", "alBottom", "alLeft", "alRight", "alClient", "alNone".
struct IUserPanels : IUnknown {
  STDMETHOD(CreatePanel)(QX_IN LPCWSTR pszName, QX_IN LPCWSTR pszAlign) PURE;  // method 1: S_FALSE when the name exists
  STDMETHOD(DeletePanel)(QX_IN LPCWSTR pszName) PURE;                          // method 2: S_FALSE when unknown
  STDMETHOD(ShowPanel)(QX_IN QX_UNIQUE LPCWSTR pszName) PURE;                  // method 3: null: the top container
  STDMETHOD(HidePanel)(QX_IN QX_UNIQUE LPCWSTR pszName) PURE;                  // method 4: null: the top container
  STDMETHOD(SetCaptionsBelow)(QX_IN LPCWSTR pszName) PURE;                     // method 5
  STDMETHOD(SetCaptionsRight)(QX_IN LPCWSTR pszName) PURE;                     // method 6
  STDMETHOD(IsCaptionsRight)(QX_IN LPCWSTR pszName) PURE;                      // method 7: S_OK true, S_FALSE false
  STDMETHOD(HideCaptions)(QX_IN LPCWSTR pszName) PURE;                         // method 8
  STDMETHOD(ShowCaptions)(QX_IN LPCWSTR pszName) PURE;                         // method 9
  STDMETHOD(IsShowCaptions)(QX_IN LPCWSTR pszName) PURE;                       // method 10: S_OK true, S_FALSE false
  STDMETHOD(GetBorderWidth)(QX_IN LPCWSTR pszName, QX_OUT LONG* pWidth) PURE;  // method 11
  STDMETHOD(SetBorderWidth)(QX_IN LPCWSTR pszName, QX_IN LONG nWidth) PURE;    // method 12
  STDMETHOD(GetPanelAlign)(QX_IN LPCWSTR pszName, QX_OUT WSTRING_tag* pAlign) PURE;  // method 13
  STDMETHOD(SetPanelAlign)(QX_IN LPCWSTR pszName, QX_IN LPCWSTR pszAlign) PURE;      // method 14: the text only

 protected:
  ~IUserPanels() = default;
};
QX_DECLARE_IID(IUserPanels, 0x83252941, 0x4BF9, 0x11D4, 0xBF, 0x20, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

struct IUserAction;

// Binds a menu item to an action of the action configuration module.
struct IActionConfig : IUnknown {
  STDMETHOD(SetUserAction)(QX_IN IUserAction* pAction) PURE;  // method 1: takes one reference
  STDMETHOD(SetActionName)(QX_IN LPCWSTR pszName) PURE;       // method 2

 protected:
  ~IActionConfig() = default;
};
QX_DECLARE_IID(IActionConfig, 0x866F3141, 0x9885, 0x11D6, 0x9C, 0xDE, 0x00, 0xC0, 0xDF, 0x0B, 0x85, 0x84);

// Help data of an item.
struct IUserContextHelpSupport : IUnknown {
  STDMETHOD(SetHelpContext)(QX_IN LONG nContext) PURE;       // method 1
  STDMETHOD(GetHelpContext)(QX_OUT LONG* pContext) PURE;     // method 2
  STDMETHOD(SetHelpString)(QX_IN LPCWSTR pszText) PURE;      // method 3
  STDMETHOD(GetHelpString)(QX_OUT WSTRING_tag* pText) PURE;  // method 4
  STDMETHOD(Reserved)(QX_IN void* pFirst, QX_IN void* pSecond) PURE;  // method 5: no function

 protected:
  ~IUserContextHelpSupport() = default;
};
QX_DECLARE_IID(IUserContextHelpSupport, 0xF244BFC1, 0xF5AB, 0x11D3, 0xBE, 0xBD, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

// How a module builds its visual part on the shell's main form; called by the module itself
// from AfterCreate.
struct IUserCreateVCLComponent : IUnknown {
  // pForm: the main form (a QWidget*, as given to AfterCreate). ppOut: where a module may store
  // its main control (a QWidget*), or null.
  STDMETHOD(Create)(QX_IN void* pForm, QX_OUT QX_UNIQUE void** ppOut) PURE;  // method 1

 protected:
  ~IUserCreateVCLComponent() = default;
};
QX_DECLARE_IID(IUserCreateVCLComponent, 0xD3516BE3, 0xCE5D, 0x11D3, 0xBD, 0x61, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

// The logon module ("LOGON") hands the chosen computer and container to the module that opens it.
namespace qx {
inline constexpr const char16_t* kModuleLogon = u"LOGON";
inline constexpr const char16_t* kLogonParamComputer = u"Computer";
inline constexpr const char16_t* kLogonParamContainer = u"Container";
}  // namespace qx
struct IUserLoadParams : IUnknown {
  // "Computer" (empty: the local computer) or "Container", compared exactly: S_OK and the text;
  // any other name: S_FALSE, the record untouched.
  STDMETHOD(GetParamAsString)(QX_IN LPCWSTR pszName, QX_OUT WSTRING_tag* pValue) PURE;  // method 1
  // S_FALSE: no other parameter kind is offered.
  STDMETHOD(GetParamReserved)(QX_IN LPCWSTR pszName, QX_OUT void* pValue) PURE;  // method 2
  // Stored without a reference, replacing the previous one; told (0, 386) after every logon.
  STDMETHOD(SetHandler)(QX_IN QX_UNIQUE IUserEventHandler* pHandler) PURE;  // method 3

 protected:
  ~IUserLoadParams() = default;
};
QX_DECLARE_IID(IUserLoadParams, 0x5AB7B391, 0xFFCF, 0x11D3, 0xBE, 0xC7, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

// ---- The module classes of the qxmodules library ----

DEFINE_GUID(CLSID_UserLogOn, 0xD46456C1, 0xFE32, 0x11D3, 0xBE, 0xC5, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
DEFINE_GUID(CLSID_UserCommonVisualObjects, 0x049ACF80, 0x0B90, 0x11D4, 0xBE, 0xD6, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
DEFINE_GUID(CLSID_UserActionConfig, 0x493B4CC2, 0x1508, 0x11D4, 0xBE, 0xE4, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
DEFINE_GUID(CLSID_UserPropPages, 0x80E67088, 0xD23B, 0x11D3, 0xBD, 0x65, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
DEFINE_GUID(CLSID_UserMainMenu, 0x002B23E2, 0xCDA1, 0x11D3, 0xBD, 0x5F, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
DEFINE_GUID(CLSID_UserStatusBar, 0xD3516BE1, 0xCE5D, 0x11D3, 0xBD, 0x61, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
DEFINE_GUID(CLSID_UserToolBar, 0xD3516BE4, 0xCE5D, 0x11D3, 0xBD, 0x61, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

// The property pages ("PROPPAGES"): their pages.
struct IUserPropPageItem : IUnknown {
  STDMETHOD(GetName)(QX_OUT WSTRING_tag* pName) PURE;           // method 1
  STDMETHOD(GetControl)(QX_OUT void** ppControl) PURE;          // method 2: the page's QWidget*
  STDMETHOD(Perform)(QX_IN LONG nType) PURE;                    // method 3: 1 OK, 2 Cancel, 4 Apply
  STDMETHOD(GetHandler)(QX_OUT IUserEventHandler** ppHandler) PURE;  // method 4: no reference added
  STDMETHOD(SetHandler)(QX_IN QX_UNIQUE IUserEventHandler* pHandler) PURE;  // method 5: kept without one

 protected:
  ~IUserPropPageItem() = default;
};
QX_DECLARE_IID(IUserPropPageItem, 0x80E67086, 0xD23B, 0x11D3, 0xBD, 0x65, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

// The property pages module ("PROPPAGES"): its named pages (kind CLSID_UserPropPageItem).
// SetState: type 1 enables (value != 0) or disables the Apply button, type 2 the OK button.
struct IUserPropPages : IUserItemsParent {
 protected:
  ~IUserPropPages() = default;
};
QX_DECLARE_IID(IUserPropPages, 0x80E67085, 0xD23B, 0x11D3, 0xBD, 0x65, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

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
  // S_OK when an object of that name is there, E_INVALIDARG when not.
  STDMETHOD(IsCommonObject)(QX_IN LPCWSTR pszName) PURE;  // method 2
  // The kind of the object of that name; E_INVALIDARG when there is none.
  STDMETHOD(GetCommonObjectKind)(QX_IN LPCWSTR pszName, QX_OUT GUID* pKind) PURE;  // method 3

 protected:
  ~IUserCommonVisualObjects() = default;
};
QX_DECLARE_IID(IUserCommonVisualObjects, 0xA00E61D0, 0x503D, 0x11D5, 0x80, 0x93, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

// Kinds of status bar items, the kind argument of IUserStatusBar::Insert (no registered classes).
inline constexpr const GUID& CLSID_UserStatusBarTextItem = GUID_StatusBarTextItem;
inline constexpr const GUID& CLSID_UserStatusBarProgressItem = GUID_StatusBarProgressItem;

// Alignment codes of status bar items (SetParam type 1).
inline constexpr LONG USER_ALIGN_NONE = 0;
inline constexpr LONG USER_ALIGN_TOP = 1;
inline constexpr LONG USER_ALIGN_BOTTOM = 2;
inline constexpr LONG USER_ALIGN_LEFT = 3;
inline constexpr LONG USER_ALIGN_RIGHT = 4;
inline constexpr LONG USER_ALIGN_CLIENT = 5;

// The status-bar progress bar. Step, position, minimum and maximum set before CreateControl
// are kept and applied when the control is made.
struct IUserStatusBarProgressItem : IUserControlCreator {
  STDMETHOD(DoEvent)(QX_IN LONG nType) PURE;            // method 11: E_NOTIMPL
  STDMETHOD(SetStep)(QX_IN LONG nStep) PURE;            // method 12
  STDMETHOD(GetStep)(QX_OUT LONG* pStep) PURE;          // method 13
  STDMETHOD(StepIt)(QX_IN LONG nCount) PURE;            // method 14: count steps; nothing for count <= 0
  STDMETHOD(SetPosition)(QX_IN LONG nPosition) PURE;    // method 15
  STDMETHOD(GetPosition)(QX_OUT LONG* pPosition) PURE;  // method 16
  STDMETHOD(GetMin)(QX_OUT LONG* pMin) PURE;            // method 17
  STDMETHOD(SetMin)(QX_IN LONG nMin) PURE;              // method 18
  STDMETHOD(GetMax)(QX_OUT LONG* pMax) PURE;            // method 19
  STDMETHOD(SetMax)(QX_IN LONG nMax) PURE;              // method 20
  STDMETHOD(SetWidth)(QX_IN LONG nWidth) PURE;          // method 21
  STDMETHOD(GetWidth)(QX_OUT LONG* pWidth) PURE;        // method 22
  // Type 1: the alignment code; other types do nothing.
  STDMETHOD(SetParam)(QX_IN LONG nType, QX_IN LONG nValue) PURE;   // method 23
  STDMETHOD(GetParam)(QX_IN LONG nType, QX_OUT LONG* pValue) PURE;  // method 24

 protected:
  ~IUserStatusBarProgressItem() = default;
};
QX_DECLARE_IID(IUserStatusBarProgressItem, 0x002B23E4, 0xCDA1, 0x11D3, 0xBD, 0x5F, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

// A text item of the status bar: a caption with an optional picture on its left. The caption is
// IUserControlCreator's (SetCaption, method 3).
struct IUserStatusBarTextItem : IUserControlCreator {
  STDMETHOD(DoEvent)(QX_IN LONG nType) PURE;         // method 11: E_NOTIMPL
  // Library and picture joined by a comma ("," when neither is set).
  STDMETHOD(GetGlyph)(QX_OUT WSTRING_tag* pGlyph) PURE;  // method 12
  STDMETHOD(SetGlyph)(QX_IN LPCWSTR pszGlyph) PURE;      // method 13
  STDMETHOD(SetWidth)(QX_IN LONG nWidth) PURE;           // method 14
  STDMETHOD(GetWidth)(QX_OUT LONG* pWidth) PURE;         // method 15
  // Type 1: the alignment code; type 2: hides (0) or shows the whole status bar; others nothing.
  STDMETHOD(SetParam)(QX_IN LONG nType, QX_IN LONG nValue) PURE;   // method 16
  STDMETHOD(GetParam)(QX_IN LONG nType, QX_OUT LONG* pValue) PURE;  // method 17

 protected:
  ~IUserStatusBarTextItem() = default;
};
QX_DECLARE_IID(IUserStatusBarTextItem, 0x3EFFD621, 0xCF0A, 0x11D3, 0xBD, 0x62, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

// The status bar module ("STATUSBAR"): its named text and progress items.
struct IUserStatusBar : IUserItemsParent {
 protected:
  ~IUserStatusBar() = default;
};
QX_DECLARE_IID(IUserStatusBar, 0x002B23E3, 0xCDA1, 0x11D3, 0xBD, 0x5F, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

// The main menu module ("MAINMENU").
struct IUserMenu : IUnknown {
  // The root entry ("MainItem", no control of its own) with one reference added.
  STDMETHOD(GetMainItem)(QX_OUT IUserMenuItem** ppItem) PURE;  // method 1

 protected:
  ~IUserMenu() = default;
};
QX_DECLARE_IID(IUserMenu, 0x002B23E1, 0xCDA1, 0x11D3, 0xBD, 0x5F, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

// ---- Actions of the action configuration module ("CONFIG_ACTION") ----

namespace qx {
inline constexpr const char16_t* kActionViewer = u"VIEWER";
inline constexpr const char16_t* kActionSaveData = u"SAVE_DATA";
inline constexpr const char16_t* kActionUndoPageData = u"UNDO_PAGE_DATA";
}  // namespace qx

struct IUserAction : IUnknown {
  // Makes sure the action configuration file has a record for the action.
  STDMETHOD(AddAction)(QX_IN LPCWSTR pszName) PURE;  // method 1
  // Registers the handler for the named action: its buttons and menu items then call the
  // handler's OnEvent with themselves as sender. *pnId identifies the registration.
  STDMETHOD(PushAction)(QX_IN LPCWSTR pszName, QX_IN LPCWSTR pszCaption, QX_IN IUserEventHandler* pHandler,
                        QX_OUT LONG* pnId) PURE;                          // method 2
  STDMETHOD(PopAction)(QX_IN LPCWSTR pszName, QX_IN LONG nId) PURE;     // method 3
  STDMETHOD(EnableAction)(QX_IN LPCWSTR pszName) PURE;                  // method 4
  STDMETHOD(DisableAction)(QX_IN LPCWSTR pszName) PURE;                 // method 5
  STDMETHOD(ShowAction)(QX_IN LPCWSTR pszName) PURE;                    // method 6
  STDMETHOD(HideAction)(QX_IN LPCWSTR pszName) PURE;                    // method 7
  STDMETHOD(ShowPanel)(QX_IN LPCWSTR pszPanel) PURE;                    // method 8
  STDMETHOD(HidePanel)(QX_IN LPCWSTR pszPanel) PURE;                    // method 9
  // One item of the action: kind 1 main-menu entry, 2 drop-down entry, 3 button.
  STDMETHOD(GetActionItem)(QX_IN LPCWSTR pszName, QX_IN REFIID riid, QX_IN LONG nKind,
                           QX_OUT QX_IID_IS(riid) void** ppItem) PURE;  // method 10
  // Copies a menu (a QMenu*, null clears) into the action's main-menu entry, drop-down entry
  // and the drop-down menu of its button.
  STDMETHOD(SetActionDropDown)(QX_IN LPCWSTR pszName, QX_IN QX_UNIQUE void* pMenu) PURE;  // method 11
  // Clicks the action's item of that kind (as in GetActionItem) when it is visible and enabled.
  STDMETHOD(ClickAction)(QX_IN LPCWSTR pszName, QX_IN LONG nKind) PURE;  // method 12
  // The buttons of the target action take the glyph of the source action's button (or of its
  // configuration); a drop-down entry bound to the target (IActionConfig) calls it before its
  // click event with its own action as source. Callers ignore the answer.
  STDMETHOD(CopyActionGlyph)(QX_IN LPCWSTR pszTarget, QX_IN LPCWSTR pszSource) PURE;  // method 13

 protected:
  ~IUserAction() = default;
};
QX_DECLARE_IID(IUserAction, 0x493B4CC1, 0x1508, 0x11D4, 0xBE, 0xE4, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
