// The portable collectors of the older family as container objects: the PCX-45 analyzer and the
// PCX-25 collector. A device object answers its link interfaces (below), IEventSource (progress of
// its operations), IUserPropStorage, IDataStorage (IPCX45Template / IPCX25Template) and
// ICollectorRoutePoints (the route-points service that turns out-of-route points into container
// objects).
//
// Every operation of a link leaves the device's state code for GetLastErrorCode: 0 for none, else
// the code of the device's error table (texts 12400 + code for the PCX-45, 12430 + code for the
// PCX-25 in the default resource library).
#pragma once

#include "qx/comobject.h"
#include "qx/guid.h"
#include "qx/unknown.h"
#include "qxcont/records.h"

// Container object classes ("Sockets": the listener of data senders, "PCX45", "PCX25").
DEFINE_GUID(CLSID_CollectorSockets, 0x84AD6772, 0xDD32, 0x11D3, 0xB5, 0x18, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);
DEFINE_GUID(CLSID_CollectorPCX45, 0x84AD6773, 0xDD32, 0x11D3, 0xB5, 0x18, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);
DEFINE_GUID(CLSID_CollectorPCX25, 0x84AD6774, 0xDD32, 0x11D3, 0xB5, 0x18, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);
// Container object classes of the newer portable collectors and the analyzer ("DRK-210",
// "DRK-220", "DRK-740").
DEFINE_GUID(CLSID_CollectorDRK210, 0x4929F79D, 0x9F32, 0x4D3B, 0x9E, 0x23, 0x99, 0x2F, 0xE9, 0x77, 0x00, 0xC5);
DEFINE_GUID(CLSID_CollectorDRK220, 0xCC8E2D54, 0x472E, 0x4CC0, 0x8A, 0x73, 0x5C, 0x41, 0xA0, 0x07, 0x81, 0xC0);
DEFINE_GUID(CLSID_CollectorDRK740, 0x7BE37D2C, 0x44B9, 0x4846, 0xA0, 0xB2, 0x33, 0x00, 0xBC, 0xA5, 0x61, 0x63);

// Serial link of a PCX-45 analyzer.
struct ICollectorPcx45 : IUnknown {
  // Opens the link on the port ("COM1" ...) at speed code 1..5 (4800, 9600, 19200, 57600,
  // 115200 bit/s); *ppStatus answers IPCX45StatusTemplate. Ends with a "done" event (type -1).
  STDMETHOD(Connect)(QX_IN LPCWSTR pszPort, QX_IN LONG nSpeed, QX_OUT IUnknown** ppStatus) PURE;  // method 1
  STDMETHOD(Disconnect)() PURE;
  STDMETHOD(GetLastErrorCode)(QX_OUT LONG* pCode) PURE;
  // Sets the device clock to the computer's clock (the value goes into the status word) and
  // answers the new status (IPCX45StatusTemplate).
  STDMETHOD(SetDeviceInfo)(QX_IN LONG nValue, QX_OUT IUnknown** ppStatus) PURE;  // method 4

 protected:
  ~ICollectorPcx45() = default;
};
QX_DECLARE_IID(ICollectorPcx45, 0x93F4B2D0, 0x2424, 0x11D5, 0x82, 0x6D, 0x00, 0x80, 0x48, 0xB5, 0x53, 0x05);

// Routes and data of a PCX-45 analyzer.
struct ICollectorPcx45Vibro : ICollectorPcx45 {
  // An IObjectArray of IPCX45RouteTemplate, one per route in the device; entry 0 is the
  // out-of-route storage. S_FALSE: no list.
  STDMETHOD(GetRoutes)(QX_OUT IUnknown** ppRoutes) PURE;  // method 5
  // Writes the container route (a RouteNode) into the device.
  STDMETHOD(LoadRoute)(QX_IN const OBJID* pRoute) PURE;
  // Deletes the route of that number (16 bits used; 0: every out-of-route point).
  STDMETHOD(DeleteRoute)(QX_IN LONG nRoute) PURE;
  // Reads the route's measurements into the container (0: the out-of-route points, kept in the
  // object); progress events with the percentage done as the type, -1 at the end.
  STDMETHOD(ReadRouteData)(QX_IN LONG nRoute) PURE;  // method 8

 protected:
  ~ICollectorPcx45Vibro() = default;
};
QX_DECLARE_IID(ICollectorPcx45Vibro, 0x93F4B2D1, 0x2424, 0x11D5, 0x82, 0x6D, 0x00, 0x80, 0x48, 0xB5, 0x53, 0x05);
QX_INTERFACE_BASES(ICollectorPcx45Vibro, ICollectorPcx45);

// The balancing side of a PCX-45 analyzer: three operations that answer E_NOTIMPL.
struct ICollectorPcx45Balancing : ICollectorPcx45 {
  STDMETHOD(BalancingMethod1)(QX_IN LONG nValue) PURE;  // method 5
  STDMETHOD(BalancingMethod2)(QX_IN LONG nValue) PURE;
  STDMETHOD(BalancingMethod3)(QX_IN LONG nValue) PURE;  // method 7

 protected:
  ~ICollectorPcx45Balancing() = default;
};
QX_DECLARE_IID(ICollectorPcx45Balancing, 0x93F4B2D2, 0x2424, 0x11D5, 0x82, 0x6D, 0x00, 0x80, 0x48, 0xB5, 0x53, 0x05);
QX_INTERFACE_BASES(ICollectorPcx45Balancing, ICollectorPcx45);

// The out-of-route points read last from a PCX-45 analyzer.
struct ICollectorPcx45RoutePoints : IUnknown {
  STDMETHOD(GetPointCount)(QX_OUT LONG* pCount) PURE;  // method 1
  // Point nIndex: its number, extra channels (1: a two-channel point), measurement kind (0
  // waveform, 1 spectrum, 2 envelope spectrum), time, an IObjectArray of two IIntEnum texts
  // (machine, point name) and the point templates of its channels (the second only for two
  // channels). S_FALSE for an index out of range.
  STDMETHOD(GetPointInfo)(QX_IN LONG nIndex, QX_OUT LONG* pNumber, QX_OUT LONG* pChannels, QX_OUT LONG* pKind,
                          QX_OUT LONGLONG* pTime, QX_OUT IUnknown** ppNames, QX_OUT IUnknown** ppPoint1,
                          QX_OUT IUnknown** ppPoint2) PURE;
  STDMETHOD(GetPointData)(QX_IN LONG nIndex, QX_IN LONG nChannel, QX_OUT IUnknown** ppMeasurement,
                          QX_OUT IUnknown** ppData) PURE;  // method 3

 protected:
  ~ICollectorPcx45RoutePoints() = default;
};
QX_DECLARE_IID(ICollectorPcx45RoutePoints, 0x95CE3DC2, 0xF524, 0x11D5, 0x8E, 0xDC, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);

// Serial link, route and data of a PCX-25 collector.
struct ICollectorPcx25 : IUnknown {
  // Speed code 1..5: 9600, 19200, 57600, 115200, 230400 bit/s; *ppStatus answers
  // IPCX25StatusTemplate.
  STDMETHOD(Connect)(QX_IN LPCWSTR pszPort, QX_IN LONG nSpeed, QX_OUT IUnknown** ppStatus) PURE;  // method 1
  STDMETHOD(Disconnect)() PURE;
  STDMETHOD(GetLastErrorCode)(QX_OUT LONG* pCode) PURE;
  // The status read again (IPCX25StatusTemplate).
  STDMETHOD(GetDeviceInfo)(QX_OUT IUnknown** ppStatus) PURE;
  STDMETHOD(LoadRoute)(QX_IN const OBJID* pRoute) PURE;
  // 1: reads the route's data into the container; 0: reads the out-of-route points and keeps
  // them in the object.
  STDMETHOD(ReadRouteData)(QX_IN LONG nFlag) PURE;  // method 6

 protected:
  ~ICollectorPcx25() = default;
};
QX_DECLARE_IID(ICollectorPcx25, 0xF6560982, 0xD823, 0x411E, 0xA9, 0x7A, 0x3F, 0x0C, 0xF5, 0xAF, 0x82, 0xBA);

// The out-of-route points read last from a PCX-25 collector.
struct ICollectorPcx25RoutePoints : IUnknown {
  STDMETHOD(GetPointCount)(QX_OUT LONG* pCount) PURE;  // method 1
  // The point's time and its point template (IPointTemplate, whose name is the point's name).
  STDMETHOD(GetPointInfo)(QX_IN LONG nIndex, QX_OUT LONGLONG* pTime, QX_OUT IUnknown** ppPoint) PURE;
  STDMETHOD(GetPointData)(QX_IN LONG nIndex, QX_OUT IUnknown** ppWave, QX_OUT IUnknown** ppSamples) PURE;

 protected:
  ~ICollectorPcx25RoutePoints() = default;
};
QX_DECLARE_IID(ICollectorPcx25RoutePoints, 0x27B40E89, 0x5C67, 0x45D0, 0xB3, 0xE7, 0x23, 0x05, 0x69, 0xC8, 0xAF, 0xB1);

// Route-points service of a portable collector object.
struct ICollectorRoutePoints : IUnknown {
  // Stores out-of-route point nIndex (of the last read) with its measurements as a new object
  // named pszName below pParent. QX_E_NAME_TAKEN when the parent has an object of that name.
  STDMETHOD(CreateRoutePoints)(QX_IN LONG nIndex, QX_IN const OBJID* pParent, QX_IN LPCWSTR pszName) PURE;

 protected:
  ~ICollectorRoutePoints() = default;
};
QX_DECLARE_IID(ICollectorRoutePoints, 0xFE1C18AF, 0x276B, 0x4EF6, 0xA3, 0x1F, 0x81, 0xD2, 0x3A, 0x8C, 0xDB, 0x95);

// The name is taken below that parent.
inline constexpr HRESULT QX_E_NAME_TAKEN = static_cast<HRESULT>(0x80040050u);
