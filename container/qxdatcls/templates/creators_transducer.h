// Create functions of the transducer templates, for the class table.
#pragma once

#include "qxfw/unknown.h"

namespace qxdatcls {

HRESULT CreateTransducerModelTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT CreateTransducerTemplate(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace qxdatcls
