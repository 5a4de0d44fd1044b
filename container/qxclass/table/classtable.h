// The class table of the container object classes: 41 rows in registration order, ended by a
// null row. The class-library object of the container library owns the factories it stores.
#pragma once

#include "qxbasecf/classdll.h"

namespace qxclass {

inline constexpr size_t kClassCount = 41;
// kClassCount rows and the terminating null row.
extern CLASSDLL_ENTRY_tag g_classTable[kClassCount + 1];

}  // namespace qxclass
