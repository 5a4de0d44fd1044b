// The value objects in which routes, route points and device descriptions of the portable
// collectors travel (ZeltDict_FieldUnits): plain property holders, each marshalled by value, so
// that the receiver of one holds a copy of it and never calls back. Method order is the vtable
// order.
//
// Getters given a null out pointer answer E_INVALIDARG. BSTR getters hand out a new copy (null
// when unset), BSTR setters keep a copy (null allowed). Object getters take an interface id and
// answer E_POINTER while no object is held; object setters refuse null (E_INVALIDARG) and keep
// the object held before.
#pragma once

#include "ZeltDict_DomainObjects/routepoint.h"
#include "qx/comobject.h"
#include "qx/guid.h"
#include "qx/types.h"
#include "qx/unknown.h"

// The device description of a route list: model, versions, clock and memory.
struct IZeltDict_PortableDeviceInfo : IUnknown {
  STDMETHOD(GetDeviceModel)(QX_OUT BSTR* pModel) PURE;
  STDMETHOD(SetDeviceModel)(QX_IN BSTR model) PURE;
  STDMETHOD(GetDeviceVersion)(QX_OUT ULONG* pVersion) PURE;
  STDMETHOD(SetDeviceVersion)(QX_IN ULONG version) PURE;
  STDMETHOD(GetDeviceNumber)(QX_OUT ULONG* pNumber) PURE;
  STDMETHOD(SetDeviceNumber)(QX_IN ULONG number) PURE;
  STDMETHOD(GetProgramVersion)(QX_OUT ULONG* pVersion) PURE;
  STDMETHOD(SetProgramVersion)(QX_IN ULONG version) PURE;
  STDMETHOD(GetTime)(QX_OUT FILETIME* pTime) PURE;
  STDMETHOD(SetTime)(QX_IN FILETIME time) PURE;
  STDMETHOD(GetMemTotal)(QX_OUT ULONG* pBytes) PURE;
  STDMETHOD(SetMemTotal)(QX_IN ULONG bytes) PURE;
  STDMETHOD(GetMemFree)(QX_OUT ULONG* pBytes) PURE;
  STDMETHOD(SetMemFree)(QX_IN ULONG bytes) PURE;
  STDMETHOD(GetMaxRouteCnt)(QX_OUT ULONG* pCount) PURE;
  STDMETHOD(SetMaxRouteCnt)(QX_IN ULONG count) PURE;

 protected:
  ~IZeltDict_PortableDeviceInfo() = default;
};
QX_DECLARE_IID(IZeltDict_PortableDeviceInfo, 0x864AC600, 0x2606, 0x435A, 0x9D, 0xD6, 0xC1, 0x48, 0x53, 0x2A, 0x14,
               0x2E);

// Bytes of a route's device block (GetRouteData / SetRouteData copy exactly this many).
inline constexpr ULONG kZeltDictRouteDataSize = 128;

// A route header. Its getters answer E_POINTER (and write nothing) until a setter of this
// interface has run once; every setter marks the route defined.
struct IZeltDict_PortableDeviceRoute : IUnknown {
  STDMETHOD(GetRouteName)(QX_OUT BSTR* pName) PURE;
  STDMETHOD(SetRouteName)(QX_IN BSTR name) PURE;
  STDMETHOD(GetRouteNumber)(QX_OUT ULONG* pNumber) PURE;
  STDMETHOD(SetRouteNumber)(QX_IN ULONG number) PURE;
  STDMETHOD(GetRouteKnown)(QX_OUT LONG* pKnown) PURE;
  STDMETHOD(SetRouteKnown)(QX_IN LONG known) PURE;
  STDMETHOD(GetKnownLabel)(QX_OUT BSTR* pLabel) PURE;
  STDMETHOD(SetKnownLabel)(QX_IN BSTR label) PURE;
  STDMETHOD(GetID)(QX_OUT GUID* pId) PURE;
  STDMETHOD(SetID)(QX_IN REFGUID id) PURE;
  STDMETHOD(GetIntID)(QX_OUT ULONG* pId) PURE;
  STDMETHOD(SetIntID)(QX_IN ULONG id) PURE;
  // The caller's buffer holds kZeltDictRouteDataSize bytes.
  STDMETHOD(GetRouteData)(QX_OUT BYTE* pData) PURE;
  STDMETHOD(SetRouteData)(QX_IN const BYTE* pData) PURE;
  STDMETHOD(GetPointsCnt)(QX_OUT ULONG* pCount) PURE;
  STDMETHOD(SetPointsCnt)(QX_IN ULONG count) PURE;
  STDMETHOD(GetMeasureCnt)(QX_OUT ULONG* pCount) PURE;
  STDMETHOD(SetMeasureCnt)(QX_IN ULONG count) PURE;

 protected:
  ~IZeltDict_PortableDeviceRoute() = default;
};
QX_DECLARE_IID(IZeltDict_PortableDeviceRoute, 0x1EC58D2A, 0x798F, 0x4080, 0x93, 0x4E, 0x23, 0xD3, 0x4B, 0xA5, 0x41,
               0x61);

// The route's rotation and regime entry modes; these accessors neither test nor mark the route
// defined.
struct IZeltDict_PortableDeviceRoute2 : IZeltDict_PortableDeviceRoute {
  STDMETHOD(SetCustomRotationFrequency)(QX_IN LONG value) PURE;
  STDMETHOD(GetCustomRotationFrequency)(QX_OUT LONG* pValue) PURE;
  STDMETHOD(SetCustomRegimeParameters)(QX_IN LONG value) PURE;
  STDMETHOD(GetCustomRegimeParameters)(QX_OUT LONG* pValue) PURE;

 protected:
  ~IZeltDict_PortableDeviceRoute2() = default;
};
QX_DECLARE_IID(IZeltDict_PortableDeviceRoute2, 0x954D196F, 0x71E8, 0x43F1, 0xA9, 0x6C, 0x28, 0x25, 0x40, 0x81, 0x81,
               0x42);
QX_INTERFACE_BASES(IZeltDict_PortableDeviceRoute2, IZeltDict_PortableDeviceRoute);

// The parameter measured at a route point: its band property (IZeltDict_BandProp of the domain
// dictionary) and its value.
struct IZeltDict_RoutePointParameter : IUnknown {
  STDMETHOD(GetParamProp)(QX_IN REFIID riid, QX_OUT void** ppv) PURE;
  // Keeps the object as IZeltDict_BandProp; an object without it is refused with the query's result.
  STDMETHOD(SetParamProp)(QX_IN IUnknown* pProp) PURE;
  STDMETHOD(GetParamValue)(QX_OUT FLOAT* pValue) PURE;
  STDMETHOD(SetParamValue)(QX_IN FLOAT value) PURE;

 protected:
  ~IZeltDict_RoutePointParameter() = default;
};
QX_DECLARE_IID(IZeltDict_RoutePointParameter, 0xB5F05600, 0x879A, 0x4351, 0xAB, 0x43, 0xB8, 0x93, 0xF3, 0x81, 0x12,
               0xEF);

// The shaft speed measured with a route point: the tacho point's identities and the speed.
struct IZeltDict_RoutePointShaftSpeed : IUnknown {
  STDMETHOD(GetID)(QX_OUT GUID* pId) PURE;
  STDMETHOD(SetID)(QX_IN REFGUID id) PURE;
  STDMETHOD(GetIntID)(QX_OUT ULONG* pId) PURE;
  STDMETHOD(SetIntID)(QX_IN ULONG id) PURE;
  STDMETHOD(GetShaftSpeed)(QX_OUT FLOAT* pSpeed) PURE;
  STDMETHOD(SetShaftSpeed)(QX_IN FLOAT speed) PURE;

 protected:
  ~IZeltDict_RoutePointShaftSpeed() = default;
};
QX_DECLARE_IID(IZeltDict_RoutePointShaftSpeed, 0x6732AEE2, 0x08CE, 0x41D5, 0xAC, 0xDD, 0x23, 0x7C, 0xC3, 0x9F, 0x94,
               0x57);

// ---- Classes of ZeltDict_FieldUnits ----
// The device with its routes (IZeltDict_PortableDeviceInfo, IZeltCommon_ObjectRefArray of routes).
DEFINE_GUID(CLSID_ZeltDict_PortableDeviceRouteList, 0x925C8286, 0x9D18, 0x4B60, 0x8C, 0x7A, 0x7B, 0x4F, 0x11, 0xB5,
            0x11, 0xA8);
DEFINE_GUID(CLSID_ZeltDict_PortableDeviceRoute, 0x924940FD, 0xFAEE, 0x4ACC, 0x8C, 0x8C, 0x7B, 0xB0, 0x0C, 0x05, 0x10,
            0x0C);
DEFINE_GUID(CLSID_ZeltDict_RoutePoint, 0xEE471577, 0xC751, 0x4C80, 0x86, 0xC2, 0x63, 0x87, 0xBE, 0x44, 0x89, 0x26);
// A route header with its points (IZeltDict_PortableDeviceRoute, IZeltCommon_ObjectRefArray of
// route points).
DEFINE_GUID(CLSID_ZeltDict_PortableDeviceRouteData, 0x3ABDA626, 0xA7E9, 0x4BB6, 0xAA, 0xF7, 0xE5, 0x91, 0xE3, 0xE7,
            0x08, 0x0B);
DEFINE_GUID(CLSID_ZeltDict_RoutePointParameter, 0xD92498FC, 0xD055, 0x4EF4, 0x85, 0x26, 0x46, 0xB2, 0xB2, 0xC9, 0x2F,
            0x6A);
DEFINE_GUID(CLSID_ZeltDict_RoutePointShaftSpeed, 0x16597E5C, 0x6B8B, 0x4128, 0x86, 0x61, 0x17, 0x60, 0xFD, 0x72, 0x12,
            0xA6);
DEFINE_GUID(LIBID_ZeltDict_DeviceInterfacesLib, 0xCAC6B258, 0x54CB, 0x4AB6, 0x89, 0x2F, 0x5F, 0x56, 0x58, 0xD6, 0x93,
            0xD2);
DEFINE_GUID(APPID_ZeltDict_FieldUnits, 0x6E0B3C51, 0x2D74, 0x4F8A, 0x9B, 0x1E, 0x5C, 0x83, 0xA2, 0x47, 0xD9, 0x16);
