// The library entry of the container object classes: its four entry points are those of the
// class-library object that the container library makes over the class table.
#include "table/classtable.h"

QX_BASE_CLASS_DLL(qxclass::g_classTable)
