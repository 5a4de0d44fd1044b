// The class table of FormulaObjectsClass: two rows in registration order, ended by a null row.
#pragma once

#include "qxbasecf/classdll.h"

namespace formulaobjects {

inline constexpr size_t kClassCount = 2;
extern CLASSDLL_ENTRY_tag g_classTable[kClassCount + 1];

}  // namespace formulaobjects
