// The class library of the collector objects: its four entry points forward to the class-library
// object made over the class table.
#include "qxbasecf/classdll.h"
#include "qxcollectors.h"

QX_BASE_CLASS_DLL(qxcollectors::g_classTable)
