// TBaseEditObject: the base of every page the object tree editor shows for a container object
// and of every panel object of its host frame. It implements IEditObject and the data-event sink
// IEventHandler: binding to one object, the placement commands, keeping the control and its
// placement record (IPanelControlData) in step, a hook on the control that lets the user move
// and resize it in the frame's layout mode, and data events posted to other panel objects.
//
// Everything runs on the GUI thread of the frame.
#pragma once

#include <QPointer>
#include <QRect>

#include "TreeDesk/TreeDesk.h"
#include "qx/ui/window.h"
#include "qxcont/qxcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/qxdatcls.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/unknown.h"

class QObject;

// The window message that carries a data event posted from one edit object to another: wParam is
// the signature below, lParam the address of a tagPostEvent. The record holds a reference to the
// sender and to the data until it is handled (or dropped with its undelivered message).
inline constexpr UINT WM_EDITOBJECT_POSTEVENT = 0x533;
inline constexpr WPARAM kPostEventSignature = 0xFA0E125B;
struct tagPostEvent {
  IEventHandler* pSender;
  DWORD dwType;
  IUnknown* pData;
};

// Hit-test results of the layout mode.
inline constexpr int HTCAPTION = 2;
inline constexpr int HTBOTTOMRIGHT = 17;

// The name of an F_EO_ command code ("F_EO_OK" ...), the empty text for any other code.
const char16_t* EditObjectCommandName(DWORD dwCode);

namespace qx::fwui {
// Where a press at client point (x, y) of a control of that size grabs it in layout mode: its
// bottom-right 10 x 10 pixels resize it, any other point moves it.
int layoutHitTest(int x, int y, int width, int height);
}  // namespace qx::fwui

struct TBaseEditObjectInterfaces : IEditObject, IEventHandler {};

class TBaseEditObject : public TUnknownT<TUnknown, TBaseEditObjectInterfaces> {
 public:
  explicit TBaseEditObject(IUnknown* pUnkOuter = nullptr);
  ~TBaseEditObject() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  // Makes the control follow its placement record (F_EO_UPDATECONTROL).
  virtual HRESULT UpdateControl();
  // Writes the control's left, top, width, height, align, visible and enabled into the placement
  // record (F_EO_APPLYCONTROL).
  virtual HRESULT ApplyControl();
  // Deletes the control; pages supply it.
  virtual void DestroyControl() = 0;
  // Posts a data event to the named panel object of the frame: delivered to its control as
  // WM_EDITOBJECT_POSTEVENT once control returns to the event loop, never before this returns.
  virtual HRESULT PostEvent(LPCWSTR pszPanelName, IUnknown* pData, DWORD dwType);
  // Whether the object (null: the object in the drag-and-drop slot) is a placement record.
  virtual HRESULT QueryPanelData(IUnknown* pObject);
  // Reports the event to the frame with the object (null: the one in the drag-and-drop slot);
  // a placement record gets x and y as its left and top first.
  virtual HRESULT NotifyFrameAt(int x, int y, IUnknown* pObject, DWORD dwType);
  // Reports the event to the frame with the data (null: this object's placement record). E_FAIL
  // without the frame's event handler or while notifications are off.
  virtual HRESULT NotifyFrame(IUnknown* pData, DWORD dwType);
  // The object the page shows: the bound object, or the object at the record's object path
  // relative to it.
  HRESULT GetTargetObjid(OBJID* pObjid);

  // ---- IEditObject ----
  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;
  HRESULT Command(DWORD dwCode) override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;
  HRESULT IsModified() override;
  HRESULT SetFrame(IEditObjectFrame* pFrame, BOOL bLayoutMode) override;
  HRESULT SetPanelControlData(IPanelControlData* pData) override;
  HRESULT GetPanelControlData(IPanelControlData** ppData) override;
  HRESULT Reserved(DWORD dwArgument) override;

  // ---- IEventHandler ----
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;
  HRESULT EvSourceTerminated(IUnknown* pSender) override;

 protected:
  class ControlHook;
  friend class ControlHook;

  BYTE m_bPanelDataOwned = 0;
  DWORD m_dwIfaceFlags = 3;  // bit 0: IEventHandler is answered
  IEventHandler* m_pFrameEventHandler = nullptr;
  IClassesInfo* m_pClassesInfo = nullptr;
  IEditObjectDragDrop* m_pDragDrop = nullptr;
  OBJID m_objid = INVALID_OBJID;
  // The hook on the control (the counterpart of a saved window procedure); null until
  // UpdateControl installs it. It is a child of the control and dies with it.
  QPointer<QObject> m_hook;
  IEditObjectFrame* m_pFrame = nullptr;
  IObjectContainer* m_pContainer = nullptr;
  IPanelControlData* m_pPanelData = nullptr;
  BYTE m_bModified = 0;
  BYTE m_bNotify = 1;
  BYTE m_bLayoutMode = 0;

 private:
  void removeHook();
  void releaseFrame();
  // The control's geometry as last written to or read from the placement record: a move or
  // resize event that finds it unchanged (one Qt delivers late for a hidden widget) is not the
  // user's and is not reported.
  QRect m_knownGeometry;
};
