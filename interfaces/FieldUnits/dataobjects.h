// The data objects of the portable collectors besides the template (FieldUnitsDO): the check
// results of a route read from a device, an out-of-route point and a device route. Each crosses
// apartments and processes by value. Method order is the vtable order.
#pragma once

#include "ValueObjects/ValueObjects.h"
#include "qx/comobject.h"
#include "qx/guid.h"
#include "qx/types.h"
#include "qx/unknown.h"

// One check record: the route point it concerns and what was found.
struct QXPL_PORTABLE_CHECK_RECORD {
  LONG nNumberInRoute;
  BSTR bstrPointName;
  BSTR bstrMachineName;
  ULONG nCode1;
  ULONG nCode2;
  BSTR bstrMessage;
};

// The check records of one route read, in the order they were added; in-process only.
struct IQXPLPortableCheckResults : IUnknown {
  // Appends a copy (strings copied). Null: E_POINTER.
  STDMETHOD(AddRecord)(const QXPL_PORTABLE_CHECK_RECORD* pRecord) PURE;
  // Fills the caller's record with a copy of record `index` (0-based); the caller frees the
  // three strings. An index at or past the count: E_INVALIDARG; null: E_POINTER.
  STDMETHOD(GetRecord)(ULONG index, QXPL_PORTABLE_CHECK_RECORD* pRecord) PURE;
  STDMETHOD(GetCount)(ULONG* pCount) PURE;  // null: E_POINTER
  STDMETHOD(Clear)() PURE;

 protected:
  ~IQXPLPortableCheckResults() = default;
};
QX_DECLARE_IID(IQXPLPortableCheckResults, 0xF339D9E6, 0x3BB0, 0x4EB6, 0x92, 0x1C, 0x53, 0x3C, 0xDC, 0x35, 0x88, 0x60);

// An out-of-route measurement point of a device and the container point the user gives it.
struct IQXPLPortableDevOutRoutePoint : IUnknown {
  STDMETHOD(GetNumber)(QX_OUT ULONG* pNumber) PURE;  // null: E_INVALIDARG
  STDMETHOD(SetNumber)(QX_IN ULONG number) PURE;
  // A copy (null when none); null out pointer: E_INVALIDARG.
  STDMETHOD(GetText)(QX_OUT BSTR* pText) PURE;
  // Keeps a copy of the same byte length; null clears.
  STDMETHOD(SetText)(QX_IN BSTR text) PURE;
  STDMETHOD(GetPointName)(QX_OUT BSTR* pName) PURE;
  STDMETHOD(SetPointName)(QX_IN BSTR name) PURE;
  // A new reference; null out pointer: E_INVALIDARG; none held: E_POINTER.
  STDMETHOD(GetContainerPoint)(QX_OUT IUnknown** ppPoint) PURE;
  // Keeps the new object and releases the old one; null clears.
  STDMETHOD(SetContainerPoint)(QX_IN IUnknown* pPoint) PURE;

 protected:
  ~IQXPLPortableDevOutRoutePoint() = default;
};
QX_DECLARE_IID(IQXPLPortableDevOutRoutePoint, 0x1448D4B9, 0x3E43, 0x4F8F, 0xB9, 0xDF, 0xC4, 0xAD, 0x76, 0x78, 0x59,
               0x0E);

// A route reference: the object, two texts (the base's methods) and two numbers.
struct IQXPLPortableDeviceRoute : IQXPL_ValueObjects_ContainerObjectID {
  STDMETHOD(SetNumber1)(QX_IN ULONG number) PURE;  // method 7
  STDMETHOD(GetNumber1)(QX_OUT ULONG* pNumber) PURE;  // null: E_INVALIDARG
  STDMETHOD(SetNumber2)(QX_IN ULONG number) PURE;
  STDMETHOD(GetNumber2)(QX_OUT ULONG* pNumber) PURE;

 protected:
  ~IQXPLPortableDeviceRoute() = default;
};
QX_DECLARE_IID(IQXPLPortableDeviceRoute, 0xD641A4E4, 0x3F00, 0x4288, 0x85, 0x19, 0x1C, 0x99, 0x64, 0x88, 0x30, 0xDA);
QX_INTERFACE_BASES(IQXPLPortableDeviceRoute, IQXPL_ValueObjects_ContainerObjectID);

DEFINE_GUID(CLSID_QXPLPortableCheckResults, 0x9133E858, 0xC621, 0x425A, 0xA9, 0x8B, 0x51, 0xFD, 0x03, 0x5A, 0x98, 0x4C);
DEFINE_GUID(CLSID_QXPLPortableDevOutRoutePoint, 0xF6B03FD4, 0xD905, 0x469B, 0xA4, 0xDF, 0x60, 0x1C, 0x86, 0xC4, 0x59,
            0xAB);
DEFINE_GUID(CLSID_QXPLPortableDeviceRoute, 0x7D59BEAE, 0xF70D, 0x4055, 0xB5, 0x7E, 0x0A, 0xD6, 0x2F, 0xCF, 0x86, 0x65);
