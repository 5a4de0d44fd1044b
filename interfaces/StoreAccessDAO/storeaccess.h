// The data access objects of StoreAccessDAO that work on a container as a whole. The container
// database update (CLSID_ContainerUpdater) and the archive preparation (CLSID_PrepareForArch)
// are declared with the container's services (qxcont/contsvc.h); the out-of-route data writer
// is here.
#pragma once

#include "qxcont/contsvc.h"
#include "qxcont/records.h"

// The out-of-route data writer: created directly by the collector converter, initialised
// through IObjectInterfaceInit with the container and the collector's container object.
DEFINE_GUID(CLSID_OutOfRouteData, 0x97B9BBB6, 0x65F4, 0x4FBF, 0xB6, 0x7E, 0xA5, 0x6C, 0x7C, 0x47, 0x07, 0x76);
struct IDataAccessObjects_OutOfRouteData_DAO : IUnknown {
  // Collects one route point (IZeltDict_RoutePoint) under a container object; 4130 when the
  // object is no route point (nothing is added).
  STDMETHOD(AddPointData)(QX_IN OBJID object, QX_IN IUnknown* pRoutePoint) PURE;  // 3
  // Stores what was collected and not yet written; S_OK when all of it was stored.
  STDMETHOD(Write)() PURE;  // 4
  STDMETHOD(Reserved)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // 5: E_NOTIMPL

 protected:
  ~IDataAccessObjects_OutOfRouteData_DAO() = default;
};
QX_DECLARE_IID(IDataAccessObjects_OutOfRouteData_DAO, 0x1F2661C7, 0xB879, 0x4558, 0xA0, 0xB4, 0x7B, 0xEA, 0xD1, 0xC7,
               0x10, 0x53);
