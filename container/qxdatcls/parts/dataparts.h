// The attached data parts of value objects: data attributes (also the class DataAttr), inspection
// data and archive id. Each is a small value object of its own that an owner aggregates and
// streams in front of its own fields, in the order data attributes, inspection data, archive id.
#pragma once

#include "qxfw/unknown.h"

namespace qxdatcls {

// Create function of the class DataAttr (a standalone data-attributes object).
HRESULT createDataAttr(IUnknown* pUnkOuter, TUnknown** ppObj);

// Installs the creators of the three parts (setPartCreator), so that classes asking for parts
// can be initialised. The component calls it when it loads; code that links the library's core
// (tests, benchmarks) calls it before creating such classes. Calling it again does no harm.
void installPartCreators();

}  // namespace qxdatcls
