// Create functions of the machine and sub-machine templates, for the class table.
#pragma once

#include "qxfw/unknown.h"

namespace qxdatcls {

HRESULT CreateMachineTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreateSubMachineTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace qxdatcls
