// The class library of the online monitor objects: its four entry points forward to the
// class-library object made over the class table.
#include "devices.h"
#include "qxbasecf/classdll.h"

QX_BASE_CLASS_DLL(surveygatherclass::g_classTable)
