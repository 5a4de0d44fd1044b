// The class library of the collector objects: the listener of data senders, the PCX-45 analyzer and the PCX-25
// collector.
#pragma once

#include "qxbasecf/classdll.h"

namespace qxcollectors {

extern CLASSDLL_ENTRY_tag g_classTable[];

}  // namespace qxcollectors
