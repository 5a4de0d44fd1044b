// FormulaObjectsSup: the formula selector tree and the recalculation composites on the framework
// (class table, TUnknown).
#pragma once

#include <span>

#include "FormulaObjectsSup/formulaobjectssup.h"
#include "qxframework.h"

namespace fosup {

// The library's class table (5 rows, in registration order).
std::span<const tagFactoryData> classTable();

HRESULT createMachineComposite(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createElementComposite(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createPointComposite(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createFormulasDAO(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createFormulasTreeDAO(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace fosup
