// The library's class table, in registration order.
#pragma once

#include <cstddef>

#include "qxfw/unknown.h"

namespace qxdbobj {

extern const tagFactoryData kClassTable[];
extern const size_t kClassTableSize;

HRESULT CreateDBConnector(IUnknown* outer, TUnknown** obj);

}  // namespace qxdbobj
