// The library entry of the calculated objects: its four entry points are those of the class-library
// object that the container library makes over the class table.
#include "classtable.h"

QX_BASE_CLASS_DLL(formulaobjects::g_classTable)
