// QxeMath: the in-process server's entry points (the plain exports are in src/exports.cpp).
#include "objects.h"

QX_SERVER_MODULE_ENTRY_POINTS(qxe::serverClasses(), qxe::serverInfo())
