// The container objects of the portable collectors of the newer family (library FieldUnitsClass:
// DRK-210, DRK-220, DRK-740, classes in qxcollectors/collectors.h). Besides the container object
// interfaces an object answers IDataStorage (the portable device template, by copy) and
// ICollectorDRKX. Method order is the vtable order.
#pragma once

#include "qx/unknown.h"

// What the collector's pages and the collector control need of the plant around the collector.
struct ICollectorDRKX : IUnknown {
  // A new object array (IZeltCommon_ObjectRefArray) of the route nodes directly below the
  // collector: one container object reference (IQXPL_ValueObjects_ContainerObjectID) each, its
  // object an identity value object (IQXPL_ValueObjects_OBJID), its name the node's name.
  STDMETHOD(GetRouteList)(QX_OUT IUnknown** ppList) PURE;  // method 1
  // The same of the machines below the nearest segment above the collector, else below the
  // plants root above it; empty when there is neither.
  STDMETHOD(GetMachineList)(QX_OUT IUnknown** ppList) PURE;
  // A new converter (IQXPLPortableDev_Converter) of the collector's device family, bound to the
  // container and the collector.
  STDMETHOD(GetConverter)(QX_OUT IUnknown** ppConverter) PURE;  // method 3

 protected:
  ~ICollectorDRKX() = default;
};
QX_DECLARE_IID(ICollectorDRKX, 0xA681C5D5, 0xB4F9, 0x4D12, 0xA0, 0xCE, 0x73, 0x80, 0x94, 0x33, 0x32, 0x53);
