// Create functions of the model, sub-model, model variable and model-variable link templates,
// for the class table.
#pragma once

#include "qxfw/unknown.h"

namespace qxdatcls {

HRESULT CreateModelTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreateSubModelTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreateModelVariableTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreateModelVarLinkTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace qxdatcls
