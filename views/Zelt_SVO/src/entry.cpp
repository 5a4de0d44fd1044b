// Zelt_SVO: the in-process server's entry points.
#include "module.h"

QX_SERVER_MODULE_ENTRY_POINTS(svo::serverClasses(), svo::serverInfo())
