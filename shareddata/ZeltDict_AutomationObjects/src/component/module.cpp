// ZeltDict_AutomationObjects: the in-process server's entry points.
#include "params.h"

QX_SERVER_MODULE_ENTRY_POINTS(zao::serverClasses(), zao::serverInfo())
