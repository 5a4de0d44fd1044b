// Create functions of the event and measured-value classes, and the statement texts of the
// value classes.
#pragma once

#include "datavalue.h"
#include "qxfw/unknown.h"

namespace qxdbobj {

HRESULT CreateDBPointEvent(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBMachineEvent(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBEventLink(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBParamValue(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBPhaseValue(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBParamRegionValue(IUnknown* outer, TUnknown** obj);

const TValueTexts& ParamValueTexts();
const TValueTexts& PhaseValueTexts();
const TValueTexts& ParamRegionValueTexts();

}  // namespace qxdbobj
