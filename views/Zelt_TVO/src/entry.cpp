// Zelt_TVO: the in-process server's entry points.
#include "module.h"

QX_SERVER_MODULE_ENTRY_POINTS(tvo::serverClasses(), tvo::serverInfo())
