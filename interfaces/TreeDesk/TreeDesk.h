// The contract between the object tree editor's host frame and the edit objects it places in its
// panels (every viewer and editor page, every panel object): the edit-object interface, its
// command codes and data-event types, and the frame's own interface with its service ids.
//
// An edit object's control is a widget: it crosses these interfaces as a QWidget pointer, since
// the frame and its pages share one Qt runtime in one process. Edit objects and the frame are
// used on the GUI thread only.
#pragma once

#include <vector>

#include "qx/unknown.h"
#include "qxcont/records.h"
#include "qxeditctl/qxeditctl.h"  // IClassesInfo, the slot

class QWidget;
struct IObjectContainer;
struct IPanelControlData;
struct IEditObjectFrame;

// ---- Command codes of IEditObject::Command ----
inline constexpr DWORD F_EO_OK = 1;
inline constexpr DWORD F_EO_CANCEL = 2;
inline constexpr DWORD F_EO_APPLY = 3;
inline constexpr DWORD F_EO_UPDATE = 4;
inline constexpr DWORD F_EO_SHOW = 5;
inline constexpr DWORD F_EO_HIDE = 6;
inline constexpr DWORD F_EO_APPLYCONTROL = 7;
inline constexpr DWORD F_EO_UPDATECONTROL = 8;
inline constexpr DWORD F_EO_SETNOEDITNOPANEL = 9;
inline constexpr DWORD F_EO_ACTIVEOBJECTUPDATE = 10;
inline constexpr DWORD F_EO_ENTERCONTROL = 11;
inline constexpr DWORD F_EO_EXITCONTROL = 12;
inline constexpr DWORD F_EO_CLOSE = 13;
inline constexpr DWORD F_EO_SETFOCUS = 14;

// ---- Data-event types that edit objects and the frame exchange (IEventHandler::EvDataChanged) ----
namespace qx {
inline constexpr DWORD kEoEventCurrentObject = 1;  // the frame's current object changed (data: IDragOBJID)
inline constexpr DWORD kEoEventDataChanged = 3;    // the user changed the page's data
inline constexpr DWORD kEoEventLeftClick = 4;      // left button pressed on the control in layout mode
inline constexpr DWORD kEoEventMoved = 6;          // the control was moved or resized in layout mode
inline constexpr DWORD kEoEventRightClick = 8;     // right button pressed on the control in layout mode
inline constexpr DWORD kEoEventUpdate = 9;         // the page must update itself
}  // namespace qx

// ---- Frame services (IEditObjectFrame::QueryObject) ----
// The frame's class-information service, answered as IClassesInfo (the class id of "ClassesInfo").
DEFINE_GUID(SID_ClassesInfo, 0x39161853, 0x56E1, 0x11D3, 0xAD, 0x2D, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
// The shell's module interaction, answered as IUserModuleInteraction.
DEFINE_GUID(SID_UserModuleInteraction, 0x349D6954, 0xB9DF, 0x11D3, 0xAD, 0x99, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
// The drag-and-drop slot is served under its class id, CLSID_EditObjectDragDrop (qxeditctl).

// An edit object: a page or panel object that owns a control, is placed by the frame and is
// bound to one container object.
struct IEditObject : IUnknown {
  STDMETHOD(BindToObject)(QX_IN IObjectContainer* pContainer, QX_IN const OBJID* pObjid,
                          QX_IN DWORD dwReserved) PURE;  // method 1
  STDMETHOD(UnbindFromObject)() PURE;
  STDMETHOD(Command)(QX_IN DWORD dwCode) PURE;  // method 3
  // The object's control; the flag is passed through from the frame.
  STDMETHOD(GetControl)(QX_OUT QWidget** ppControl, QX_IN DWORD dwFlag) PURE;
  // S_OK when the user changed the page's data, else S_FALSE.
  STDMETHOD(IsModified)() PURE;  // method 5
  // The host frame (or null to detach) and whether it is in its layout mode.
  STDMETHOD(SetFrame)(QX_IN QX_UNIQUE IEditObjectFrame* pFrame, QX_IN BOOL bLayoutMode) PURE;
  // The placement record, kept without a reference of its own: the frame owns it.
  STDMETHOD(SetPanelControlData)(QX_IN IPanelControlData* pData) PURE;  // method 7
  STDMETHOD(GetPanelControlData)(QX_OUT IPanelControlData** ppData) PURE;
  STDMETHOD(Reserved)(QX_IN DWORD dwArgument) PURE;  // method 9

 protected:
  ~IEditObject() = default;
};
QX_DECLARE_IID(IEditObject, 0x82275BF3, 0x4321, 0x11D3, 0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// The host frame of edit objects. It also answers IEventHandler and receives the events of the
// types 3, 4, 6 and 8 from its edit objects.
struct IEditObjectFrame : IUnknown {
  // A frame service by its id.
  STDMETHOD(QueryObject)(QX_IN REFGUID service, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 1
  // The panel object of that name.
  STDMETHOD(FindPanelObject)(QX_IN LPCWSTR pszName, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  // The control of the panel object of that name; the flag is passed on to its GetControl.
  STDMETHOD(FindPanelControl)(QX_IN LPCWSTR pszName, QX_OUT QWidget** ppControl, QX_IN DWORD dwFlag) PURE;  // method 3

 protected:
  ~IEditObjectFrame() = default;
};
QX_DECLARE_IID(IEditObjectFrame, 0x82275BEF, 0x4321, 0x11D3, 0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// ---- Object creation rules of the editor's tree variants ----

// The rule of one object class: the classes that may be created under an object of the class,
// and the classes that may not be created under a parent that already has a child of the class.
struct tagCreateStructElem {
  GUID clsid;
  std::vector<GUID> children;
  std::vector<GUID> exceptions;
};
// The rules of one tree variant, in the order of the structures file.
using TCreateStructList = std::vector<tagCreateStructElem>;

// The creation rules, served by the editor's frame. In-process only.
struct IUserPropertiesExchange : IUnknown {
  // The rules of the tree class: S_OK and the structures object's own list, valid until the
  // file is read again; S_FALSE, the out pointer untouched, when the file has none for it.
  STDMETHOD(GetClassStruct)(QX_IN const GUID* pTreeClass, QX_IN DWORD dwReserved,
                            QX_OUT const TCreateStructList** ppList) PURE;  // method 1

 protected:
  ~IUserPropertiesExchange() = default;
};
QX_DECLARE_IID(IUserPropertiesExchange, 0x6E1AD131, 0xCC28, 0x11D4, 0xBF, 0xC9, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);

// ---- The editor's panes ----

// A counted list of 32-bit values (viewer groups, priorities): the filler allocates aValues with
// CoTaskMemAlloc, the receiver frees it with CoTaskMemFree; aValues is null when nCount is 0.
struct DWORD_BUFFER_tag {
  DWORD nCount;
  DWORD* aValues;
};

// Pane classes: the object pages (also the container tree pane) and the object view.
DEFINE_GUID(CLSID_TreoPages, 0x911CF4E1, 0x760E, 0x452E, 0x82, 0xCF, 0x72, 0xF5, 0x19, 0xF0, 0x96, 0xD3);
DEFINE_GUID(CLSID_TreoSimpleView, 0x9EA0B0F1, 0xD16D, 0x47ED, 0xB4, 0x56, 0x40, 0x1B, 0x01, 0x61, 0x99, 0xC1);
// The tree pane's analysis tree page.
DEFINE_GUID(CLSID_TreoTreeAnalysis, 0x1C7D658A, 0x421C, 0x4946, 0x87, 0x68, 0xBB, 0x24, 0x78, 0x08, 0x9B, 0x2A);
// The frame's service of the module's user properties, answered as IUserPropertiesExchange.
DEFINE_GUID(SID_UserProperties, 0x6E1AD133, 0xCC28, 0x11D4, 0xBF, 0xC9, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);
// The pane classes also serve as service ids: TreoPages1.0 answers the object pages pane,
// TreoSimpleView1.0 the object view. The shell host is SID_UserModuleInteraction.

// Frame event codes: the low 12 bits are the type; the flags ride on it.
inline constexpr DWORD F_FRAME_TO_PANE = 0x4000;     // forward to a pane instead of handling it
inline constexpr DWORD F_FRAME_TO_TREE = 0x2000;     // with F_FRAME_TO_PANE: the tree pane
inline constexpr DWORD F_FRAME_ALL_PAGES = 0x1000;   // deliver to every page of the pane
inline constexpr DWORD F_FRAME_FLAGS = 0xF000;

// The frame-side interface of a pane.
struct IObjectPages : IUnknown {
  // The viewer classes with their groups and priorities (same counts): S_FALSE for an empty list.
  STDMETHOD(SetListCLSID)(QX_IN const GUID_BUFFER_tag* pClasses, QX_IN const DWORD_BUFFER_tag* pGroups,
                          QX_IN const DWORD_BUFFER_tag* pPriorities) PURE;  // method 1
  // 0 when the viewer was made, 1 when not.
  STDMETHOD_(LONG, CreateViewer)(QX_IN GUID clsid, QX_IN GUID iid, QX_OUT void** ppv) PURE;
  STDMETHOD(SetPageParam)(QX_IN DWORD dwValue) PURE;  // method 3
  // An event of the frame for this pane (the data object is not kept with a reference).
  STDMETHOD(OnFrameEvent)(QX_IN QX_UNIQUE IUnknown* pData, QX_IN DWORD dwCode) PURE;
  // A command for the pane's viewer of that class.
  STDMETHOD(ChildCommand)(QX_IN REFCLSID clsid, QX_IN DWORD dwCode) PURE;  // method 5

 protected:
  ~IObjectPages() = default;
};
QX_DECLARE_IID(IObjectPages, 0xBC44B6A1, 0xA32F, 0x11D4, 0xBF, 0x90, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);

// A command for a pane's viewer of that class (the object view answers it).
struct IChildEditObject : IUnknown {
  STDMETHOD(ChildCommand)(QX_IN REFCLSID clsid, QX_IN DWORD dwCode) PURE;  // method 1

 protected:
  ~IChildEditObject() = default;
};
QX_DECLARE_IID(IChildEditObject, 0xAD49AFC1, 0x8D7B, 0x11D6, 0x9C, 0xCB, 0x00, 0xC0, 0xDF, 0x0B, 0x85, 0x84);

// The frame's selection requests through IUserEventHandler::OnEvent. The event's data is a
// 32-bit value and cannot carry an object, so objects travel as the sender argument:
//  - request: OnEvent(requester, type 16 or 32, 0): the frame answers
//    requester->OnEvent(current selection holder, type, 0);
//  - hand-over: OnEvent(requester, 16, 1): the frame answers requester->OnEvent(deposited array or
//    null, 16, 0) and the array's reference passes to the requester;
//  - deposit: OnEvent(array, 16 or 32, kFrameDeposit): the array replaces the deposited one.
inline constexpr LONG kFrameDeposit = 2;

// ---- The real-time viewer: an outside library (lib/qx/QXRTViewer.so of the installation) whose
// export "GetRtForm" makes its form. The editor fills the form and shows it modally. ----
using TRtCallback = void (*)(void* context);
struct IRtForm {
  virtual void SetContainer(IObjectContainer* container) = 0;
  virtual void SetClassesInfo(IClassesInfo* info) = 0;
  // The selected object, INVALID_OBJID when there is none.
  virtual void SetSelectedObject(const OBJID* objid) = 0;
  // Show the editor's event log; print the editor's window.
  virtual void SetEventLogCallback(TRtCallback callback, void* context) = 0;
  virtual void SetPrintCallback(TRtCallback callback, void* context) = 0;
  // Returns when the user closed the form.
  virtual int ShowModal() = 0;
  // Destroys the form.
  virtual void Destroy() = 0;

 protected:
  ~IRtForm() = default;
};
extern "C" {
using GetRtFormProc = IRtForm* (*)();
}
inline constexpr const char* kRtViewerLibrary = "QXRTViewer.so";
