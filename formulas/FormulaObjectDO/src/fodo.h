// FormulaObjectDO: the data objects of calculated objects on the framework (class table,
// TUnknown): the settings and variable objects marshalled by value through TMarshaledObject,
// the editable objects and the unit type groups through their field tables.
#pragma once

#include <span>

#include "FormulaObjectDO/formulaedit.h"
#include "FormulaObjects/formulaobjects.h"
#include "qxframework.h"

namespace fodo {

// The library's class table (8 rows, in registration order).
std::span<const tagFactoryData> classTable();
// Puts the eight classes, the default object marshaler that reads the packets of the settings
// and variables, and the object reference array a parameter's packet carries its variables in, on
// the process's value-object list.
void registerValueObjectClasses();

HRESULT createSettings(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createVariable(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createUnitTypeGroups(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createEditParam(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createAbsLevelRegion(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createAbsDiffRegion(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createRelDiffRegion(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createEditVariable(IUnknown* pUnkOuter, TUnknown** ppObj);

// Largest number of variables a settings stream may announce.
inline constexpr uint32_t kMaxVariables = 1u << 20;

}  // namespace fodo
