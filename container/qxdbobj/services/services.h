// Create functions of the classes that serve the container's database as a whole: version and
// size, system of units, reference data, time ranges and base values, deleting measured data.
#pragma once

#include <string>

#include "frame/dbframe.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/unknown.h"

namespace qxdbobj {

HRESULT CreateDBVersionInfo(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBSizeInfo(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBSystemOfUnits(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBRefDataDesc(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBRefDataDescShort(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBRefDataDescGroup(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBRefDataDescShortSymbol(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBInspTimeRange(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBCalcBaseParam(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBDeleteMachineInspection(IUnknown* outer, TUnknown** obj);

// A text column of the current row; a column that cannot be read (or NULL) gives "".
std::u16string ReadTextColumn(IARVDataSet* ds, const char16_t* column);

}  // namespace qxdbobj
