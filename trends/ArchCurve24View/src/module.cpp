// ArchCurve24View: the in-process server's entry points.
#include "control.h"

QX_SERVER_MODULE_ENTRY_POINTS(ac24::serverClasses(), ac24::serverInfo())
