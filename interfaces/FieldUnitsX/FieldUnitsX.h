// The portable collector control of FieldUnitsX (QXPL_PortDev_X): the page through which a user
// connects to one portable collector, loads and deletes its routes and reads its measurements into
// the database, all through the portable device adapter (FieldUnits/adapter.h) that the host
// hands it. Its default interface is the dual IQXPL_PortDev_XMgr; it raises no events.
#pragma once

#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/guid.h"
#include "qx/oleauto.h"
#include "qx/unknown.h"

// The type library QXPL_PortDev_XLib 1.0, the library's application id ("QXPLPortDevX") and the
// control ("QXPL.PortDev.X.1").
DEFINE_GUID(LIBID_QXPL_PortDev_XLib, 0xB130D23D, 0xCBFC, 0x44A7, 0xB9, 0xC2, 0x06, 0x98, 0x15, 0xC2, 0x7E, 0xBF);
DEFINE_GUID(APPID_QXPL_PortDev_X, 0x7001B5C4, 0xD230, 0x4613, 0xBF, 0xA0, 0x32, 0x06, 0x46, 0xE6, 0x64, 0x06);
DEFINE_GUID(CLSID_QXPL_PortDev_X, 0x9B0187DE, 0x2441, 0x4C6A, 0x87, 0x49, 0x12, 0xB4, 0x83, 0x0F, 0x14, 0x98);

inline constexpr DISPID DISPID_PORTDEVX_INITIALIZE = 0x60020000;
inline constexpr DISPID DISPID_PORTDEVX_FINALIZE = 0x60020001;

struct IQXPL_PortDev_XMgr : IDispatch {
  // The collector's device data (IQXPLPortableDevData), the system routes (an object array of
  // container object references), the machines for out-of-route points (passed on), the
  // adapter (IQXPL_PortDev_Adapter) and the language of the texts (low 16 bits: 1049, 1033).
  // Always S_OK; the page stays disabled unless the device data, routes and adapter answer.
  STDMETHOD(Initialize)
  (QX_IN IUnknown* pDevInfo, QX_IN IUnknown* pRouteInfo, QX_IN IUnknown* pMachines, QX_IN IUnknown* pAdapter,
   QX_IN ULONG dwLanguageID) PURE;  // 0x60020000
  // Drops the device's routes and disconnects the adapter (also before any connect); S_OK.
  STDMETHOD(Finalize)() PURE;  // 0x60020001

 protected:
  ~IQXPL_PortDev_XMgr() = default;
};
QX_DECLARE_IID(IQXPL_PortDev_XMgr, 0xE3C92B6A, 0x9347, 0x4635, 0xA2, 0xAF, 0x4F, 0x73, 0x8D, 0x10, 0x2D, 0xC5);
QX_INTERFACE_BASES(IQXPL_PortDev_XMgr, IDispatch);
