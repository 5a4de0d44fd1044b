// SurveyGatherOb: the ParamsED converters and the class table of the library.
#pragma once

#include <span>

#include "drv41x.h"

namespace surveygatherob {

// The ParamsED object's values from a block of current status values (at least 100 bytes).
struct ParamsEDValues {
  FILETIME time{0, 0};  // local time
  LONG machineMode = -1;
  LONG protection = -1;
  ULONG inoperative = 0;
};
// E_INVALIDARG for a short block; the Windows error of a date or time that is none.
HRESULT decodeParamsED(std::span<const BYTE> block, ParamsEDValues* values);

std::span<const tagFactoryData> classTable();

}  // namespace surveygatherob
