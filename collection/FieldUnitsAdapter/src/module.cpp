// FieldUnitsAdapter: the in-process server of the portable device adapter. Its string table is
// the resource library FieldUnitsAdapter.qxres.
#include "adapter.h"

QX_SERVER_MODULE_ENTRY_POINTS(fuadapter::serverClasses(), fuadapter::serverInfo())
