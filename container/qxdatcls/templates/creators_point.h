// Create functions of the point setting and point link templates, for the class table.
#pragma once

#include "qxfw/unknown.h"

namespace qxdatcls {

HRESULT CreatePointTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreatePtLinkTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace qxdatcls
