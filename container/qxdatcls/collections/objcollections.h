// The object set (one record whose fields are member objects) and the object array (a table of
// such records sharing one schema).
#pragma once

#include "qxfw/unknown.h"

namespace qxdatcls {

HRESULT createObjectSet(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createObjectArray(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace qxdatcls
