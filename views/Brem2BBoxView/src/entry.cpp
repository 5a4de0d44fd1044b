// Brem2BBoxView: the in-process server's entry points.
#include "bboxcontrol.h"

QX_SERVER_MODULE_ENTRY_POINTS(bbox::serverClasses(), bbox::serverInfo())
