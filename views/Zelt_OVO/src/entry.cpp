// Zelt_OVO: the in-process server's entry points.
#include "module.h"

QX_SERVER_MODULE_ENTRY_POINTS(ovo::serverClasses(), ovo::serverInfo())
