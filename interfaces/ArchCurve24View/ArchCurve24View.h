// Interfaces of the daily trend archive control ArchCurve24View: the host drives it through
// IAC24ViewerControl and IAC24ViewProp and hears its errors through the connection point of
// _IAC24V_ErrorsReceiver; _DArchCurve24View is its dispatch interface.
#pragma once

#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/oleauto.h"

DEFINE_GUID(LIBID_ArchCurve24ViewLib, 0xAA54C431, 0xA2AE, 0x433C, 0x8D, 0xA7, 0xB8, 0x55, 0x9A, 0x69, 0xCD, 0x20);
DEFINE_GUID(CLSID_ArchCurve24View, 0x628CB2E8, 0x4635, 0x4F18, 0xA9, 0x11, 0xA8, 0x18, 0xEC, 0x83, 0xD2, 0x7D);
DEFINE_GUID(DIID__DArchCurve24View, 0xAAF81EA5, 0x094E, 0x41FB, 0xB9, 0x5E, 0x0E, 0xB4, 0x5B, 0xF9, 0x7F, 0x2D);
// Declares no events.
DEFINE_GUID(DIID__DArchCurve24ViewEvents, 0xF8FE4D33, 0x80C6, 0x42B9, 0x8C, 0xBD, 0xEB, 0xD8, 0xEA, 0x00, 0xEC, 0xE8);

// The control's management interface; its methods give the host no result.
struct IAC24ViewerControl : IUnknown {
  // Stores the machine id, reloads the machine's list of archived trends and arms the refresh.
  virtual void SetMachineId(QX_IN int iMachineId) = 0;  // method 3
  // Store the archive server (empty: this computer) and the data source; nothing is reloaded
  // until SetMachineId follows.
  virtual void SetServerName(QX_IN BSTR bsServerName) = 0;  // method 4
  virtual void SetDataSource(QX_IN BSTR bsDataSource) = 0;  // method 5
  // Kept; no further effect.
  virtual void SetEnvDef(QX_IN BSTR bsEnvDef) = 0;  // method 6
  // Re-shows the current family (the arguments are ignored).
  virtual void Refresh(QX_IN ULONG dwFlags, QX_IN BSTR bsRefreshData) = 0;  // method 7
  // Takes the user-settings storage (IStorage or null), loads the control's settings from it and
  // initialises the chart. The locale argument is not used.
  virtual void Initialize(QX_IN ULONG lcid, QX_IN IUnknown* pUserPropStorage) = 0;  // method 8

 protected:
  ~IAC24ViewerControl() = default;
};
QX_DECLARE_IID(IAC24ViewerControl, 0x3F9DDB61, 0x6A6F, 0x48F4, 0xAE, 0x77, 0xA8, 0x97, 0xFB, 0x1D, 0x75, 0x2D);

// The chart's display settings, saved into and loaded from a storage (IStorage).
struct IAC24ViewProp : IUnknown {
  virtual HRESULT SaveProp(QX_IN IUnknown* pViewPropStorage) = 0;  // method 3
  virtual HRESULT LoadProp(QX_IN IUnknown* pViewPropStorage) = 0;  // method 4

 protected:
  ~IAC24ViewProp() = default;
};
QX_DECLARE_IID(IAC24ViewProp, 0x3DF65552, 0xE4A8, 0x4923, 0x83, 0x79, 0xAB, 0x30, 0xC4, 0x3D, 0x3A, 0x61);

// Outgoing: every error of the control's data side, "Error: %08x. Details: %s" and its code.
struct _IAC24V_ErrorsReceiver : IUnknown {
  virtual LONG OnRegisterError(QX_IN BSTR bsError, QX_IN int iErrorCode) = 0;  // method 3

 protected:
  ~_IAC24V_ErrorsReceiver() = default;
};
QX_DECLARE_IID(_IAC24V_ErrorsReceiver, 0x7F63CDD0, 0x7B7F, 0x4489, 0x89, 0x36, 0x81, 0xDE, 0x96, 0x58, 0x8D, 0x9F);

// The dispatch interface: AboutBox (-552), ChangeMachineId (0x6F), ChangeServerName (0x70),
// ChangeDataSource (0x71), ChangeEnvDef (0x72), ChangeImage (0x73, as Refresh) and Initialize
// (0x74), each with the effect of the IAC24ViewerControl method of the same stem.
struct _DArchCurve24View : IDispatch {
 protected:
  ~_DArchCurve24View() = default;
};
inline constexpr IID IID__DArchCurve24View = DIID__DArchCurve24View;
QX_INTERFACE_BASES(_DArchCurve24View, IDispatch);
