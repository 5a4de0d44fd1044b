// QXScriptEngine: the in-process server's entry points.
#include "engine.h"

QX_SERVER_MODULE_ENTRY_POINTS(qxse::serverClasses(), qxse::serverInfo())
