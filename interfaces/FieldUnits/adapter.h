// The portable device adapter (library FieldUnitsAdapter): the one object through which the
// portable collector control drives a collector. It owns the driver of the connected model and
// borrows the collector's converter (FieldUnits/converters.h). Method order is the vtable order.
#pragma once

#include "qx/guid.h"
#include "qx/unknown.h"

struct IQXPL_PortDev_Adapter : IUnknown {
  // pDevInfo: the collector's IQXPLPortableDevData; pConverter: its IQXPLPortableDev_Converter.
  // Creates the driver of the description record's device type (9, 10, 11).
  STDMETHOD(Initialize)(QX_IN IUnknown* pDevInfo, QX_IN IUnknown* pConverter) PURE;  // method 1
  STDMETHOD(Finalize)() PURE;
  // Connects to the device; the converted device description in ppvObject. S_FALSE: the
  // connected device is not the expected one.
  STDMETHOD(Connect)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppvObject) PURE;
  // Loads the route that pRoute identifies; the device description after the load.
  STDMETHOD(LoadRoute)(QX_IN IUnknown* pRoute, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppvObject) PURE;
  // Deletes route wRouteNumber (1-based); the device description after the deletion.
  STDMETHOD(DeleteRoute)(QX_IN USHORT wRouteNumber, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppvObject) PURE;
  // Reads route wRouteNumber (0: the measurements outside routes) and prepares it for storing:
  // the check results, rotation frequencies and parameters of a known route, or the list of
  // out-of-route points (then the last two out pointers are not written). pParams (optional):
  // an IIntScalar with the driver's read mode.
  STDMETHOD(GetRouteData)(QX_IN USHORT wRouteNumber, QX_IN QX_UNIQUE IUnknown* pParams, QX_IN REFIID riid,
                          QX_OUT QX_IID_IS(riid) void** ppvObject, QX_IN REFIID riidRotationFreq,
                          QX_OUT QX_IID_IS(riidRotationFreq) void** ppvRotationFreq, QX_IN REFIID riidParams,
                          QX_OUT QX_IID_IS(riidParams) void** ppvParams) PURE;
  // Stores (fSave not 0) or discards the route read last; the data control is released.
  STDMETHOD(WriteRouteData)(QX_IN LONG fSave, QX_IN QX_UNIQUE IUnknown* pRotationFreq,
                            QX_IN QX_UNIQUE IUnknown* pParams) PURE;
  // Stores (fSave not 0) or discards the out-of-route points read last, as the user assigned them.
  STDMETHOD(WriteOutRouteData)(QX_IN LONG fSave, QX_IN IUnknown* pOutRoute) PURE;
  STDMETHOD(Disconnect)() PURE;  // method 9

 protected:
  ~IQXPL_PortDev_Adapter() = default;
};
QX_DECLARE_IID(IQXPL_PortDev_Adapter, 0x49CDC52B, 0x185F, 0x4A3F, 0x8B, 0x83, 0x05, 0xD9, 0x62, 0x84, 0x89, 0x21);

// "QXPL.PortDev.Adapter.1"
DEFINE_GUID(CLSID_QXPL_PortDev_Adapter, 0x44493956, 0x4933, 0x4782, 0x96, 0x2B, 0x3F, 0x3E, 0x34, 0x0A, 0xAC, 0x20);
// QXPL_PortDev_AdapterLib
DEFINE_GUID(LIBID_QXPL_PortDev_AdapterLib, 0xDA791FAF, 0x6DA0, 0x4640, 0x83, 0x24, 0x72, 0x90, 0x0E, 0xD8, 0x50,
            0x15);
// The library's application id (named "Adapter").
DEFINE_GUID(APPID_QXPL_PortDev_Adapter, 0x9C24D266, 0x9582, 0x4E17, 0x95, 0xCD, 0x8C, 0xAA, 0x82, 0x44, 0xF7, 0xD9);
