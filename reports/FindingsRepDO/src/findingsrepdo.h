// FindingsRepDO: the data objects of the diagnostic report on the framework (class table,
// TUnknown): the report with its segment records, the machines of a segment, a series of samples
// and a list of series, each marshalled by value in its own stream form (FindingsRep/FindingsRep.h).
#pragma once

#include <span>

#include "FindingsRep/FindingsRep.h"
#include "qxframework.h"

namespace frdo {

// The library's class table (4 rows, in registration order).
std::span<const tagFactoryData> classTable();
// Puts the four classes on the process's value-object list.
void registerValueObjectClasses();

HRESULT createReport(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createMachines(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createTndItems(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createTndItemsArray(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace frdo
