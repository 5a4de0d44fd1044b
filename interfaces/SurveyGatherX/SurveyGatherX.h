// The collector controls of SurveyGatherX: the collector control (a device page places it to
// collect one inspection by hand) and the real-time collector control (connect, orbit and trend
// reads on the host's request). Both answer ISurveyGatherX_Mgr (the default dual interface) and
// ISurveyGatherX_Control, and raise their events to IDispatch sinks of their event
// dispinterface.
#pragma once

#include "ZeltCommon_HelperCls/toolbarbuttons.h"
#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/guid.h"
#include "qx/oleauto.h"
#include "qx/unknown.h"

// The type library SurveyGatherXLib 1.0 and the library's application id.
DEFINE_GUID(LIBID_SurveyGatherXLib, 0xD8BB8205, 0x92BF, 0x41A8, 0x89, 0x35, 0x3A, 0xB8, 0xF5, 0x17, 0x49, 0x24);
DEFINE_GUID(APPID_SurveyGatherX, 0x5B0D8C31, 0x7E4A, 0x4C55, 0x9F, 0x21, 0x6A, 0x3D, 0x0E, 0x8B, 0x71, 0xC4);
DEFINE_GUID(CLSID_SurveyGatherX, 0x738F61E6, 0xB59D, 0x43FB, 0xA0, 0x13, 0xCE, 0x94, 0xD4, 0x78, 0xD3, 0x2C);
DEFINE_GUID(CLSID_RTCollectorX, 0xEB1FB491, 0x335E, 0x42FD, 0xA2, 0x25, 0x3A, 0x86, 0x87, 0xFB, 0x71, 0x54);
DEFINE_GUID(DIID__ISurveyGatherXEvents, 0xE779B8AA, 0x40E0, 0x4847, 0xB6, 0x8C, 0x11, 0x64, 0x3A, 0x8A, 0x80, 0x21);
DEFINE_GUID(DIID__IRTCollectorXEvents, 0xB6E2367A, 0xCD44, 0x4FD3, 0x9C, 0x89, 0xF3, 0x6A, 0x23, 0xB2, 0xE9, 0x9D);

// The task processor's states.
enum SurveyGatherXState : LONG {
  SurveyGatherXState_NotInitialized = 0,
  SurveyGatherXState_Initialized = 1,
  SurveyGatherXState_Connecting = 2,
  SurveyGatherXState_Connected = 3,
  SurveyGatherXState_SyncTime = 4,
  SurveyGatherXState_Inspect = 5,
  SurveyGatherXState_GettingOrbit = 6,
  SurveyGatherXState_GettingTrend = 7,
};

// Events of the collector control: OnState(state), OnStateProgress(BSTR message, unsigned char
// percent), OnCanceled(), OnError(long hr, BSTR message).
inline constexpr DISPID DISPID_STATE = 1;
inline constexpr DISPID DISPID_STATE_PROGRESS = 2;
inline constexpr DISPID DISPID_CANCELED = 3;
inline constexpr DISPID DISPID_ERROR = 4;
// Events of the real-time collector control: OnData(unsigned long type, IUnknown* data),
// OnConnectionSucces(the four configuration masks), OnConnectionError(long hr, BSTR message),
// OnConnectionBreak(), OnDisconnect().
inline constexpr DISPID DISPID_RT_DATA = 1;
inline constexpr DISPID DISPID_RT_CONNECT_SUCCES = 2;
inline constexpr DISPID DISPID_RT_CONNECT_ERROR = 3;
inline constexpr DISPID DISPID_RT_CONNECT_BREAK = 4;
inline constexpr DISPID DISPID_RT_DISCONNECT = 5;

struct ISurveyGatherX_Mgr : IZeltCommon_UI_ToolBarButtonsProp {
  // The collector manager, the units-difference object, the unit types and the device's system
  // configuration (all four required), the connection text and the language of the texts.
  STDMETHOD(Initialize)
  (QX_IN IUnknown* pSurveyGatherUnk, QX_IN IUnknown* pUnitsDiff, QX_IN IUnknown* pUnitTypes, QX_IN IUnknown* pDevSysCfg,
   QX_IN LPWSTR wszConnectionString,
   QX_IN ULONG dwLanguageID) PURE;  // 0x60030000
  STDMETHOD(Finalize)() PURE;       // 0x60030001

 protected:
  ~ISurveyGatherX_Mgr() = default;
};
QX_DECLARE_IID(ISurveyGatherX_Mgr, 0xE0CEE943, 0x241F, 0x48C0, 0x88, 0x1B, 0x96, 0xA9, 0xEA, 0x0D, 0x32, 0x1E);
QX_INTERFACE_BASES(ISurveyGatherX_Mgr, IZeltCommon_UI_ToolBarButtonsProp, IDispatch);

struct ISurveyGatherX_Control : IUnknown {
  STDMETHOD(Disconnect)() PURE;
  // Reads an orbit of the channels or the trends and returns when the status dialog closes.
  STDMETHOD(GetOrbit)(QX_IN IUnknown* pChannelsUnk) PURE;
  STDMETHOD(GetTrend)(QX_IN IUnknown* pTrendNumUnk) PURE;

 protected:
  ~ISurveyGatherX_Control() = default;
};
QX_DECLARE_IID(ISurveyGatherX_Control, 0xCDE5A3F6, 0xDFAE, 0x4D2B, 0xAE, 0x13, 0x83, 0x2B, 0x51, 0xEE, 0x0A, 0xA7);
