// The class library of the trend family class: its four entry points forward to the
// class-library object made over the class table.
#include "qxbasecf/classdll.h"
#include "trendsfamily.h"

QX_BASE_CLASS_DLL(curveclass::g_classTable)
