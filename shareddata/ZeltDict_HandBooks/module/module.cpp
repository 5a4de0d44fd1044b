// ZeltDict_HandBooks: the in-process server's entry points.
#include "handbooks.h"

QX_SERVER_MODULE_ENTRY_POINTS(zhb::serverClasses(), zhb::serverInfo())
