// Create function of the archive database template, for the class table.
#pragma once

#include "qxfw/unknown.h"

namespace qxdatcls {

HRESULT CreateArchTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace qxdatcls
