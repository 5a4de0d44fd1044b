// Create functions of the template classes, for the class table.
#pragma once

#include "qxfw/unknown.h"

namespace qxdatcls {

HRESULT CreatePlantTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreateSegmentTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreateStationTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace qxdatcls
