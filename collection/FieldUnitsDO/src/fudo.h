// FieldUnitsDO: the data objects of the portable collectors on the framework (class table,
// TUnknown): the collector template (marshalled by value through TMarshaledObject), the check
// results, the out-of-route point and the device route (each marshalled by value).
#pragma once

#include <span>

#include "FieldUnits/dataobjects.h"
#include "qxcollectors/portabledev.h"
#include "qxframework.h"

namespace fudo {

// The library's class table (4 rows, in registration order).
std::span<const tagFactoryData> classTable();
// Puts the four classes, and the default object marshaler that reads the template's packets, on
// the process's value-object list.
void registerValueObjectClasses();

HRESULT createTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createCheckResults(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createOutRoutePoint(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createDeviceRoute(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace fudo
