// The class library of the portable collector objects: its four entry points forward to the
// class-library object made over the class table.
#include "collector.h"
#include "qxbasecf/classdll.h"

QX_BASE_CLASS_DLL(fuclass::g_classTable)
