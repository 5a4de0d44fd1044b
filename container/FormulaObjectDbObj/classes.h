// The classes of the library and the statement texts of the values.
#pragma once

#include <cstddef>

#include "qxdbobj/formuladbobj.h"
#include "qxfw/unknown.h"
#include "values/datavalue.h"

namespace formuladb {

HRESULT CreateCalculatedSetting(IUnknown* outer, TUnknown** obj);
HRESULT CreateCalculatedValue(IUnknown* outer, TUnknown** obj);

const qxdbobj::TValueTexts& CalculatedValueTexts();

extern const tagFactoryData kClassTable[];
extern const size_t kClassTableSize;

}  // namespace formuladb
