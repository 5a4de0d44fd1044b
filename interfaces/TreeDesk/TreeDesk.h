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
