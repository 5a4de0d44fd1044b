// FormulaObjectsX: the in-process server's entry points.
#include "control.h"

QX_SERVER_MODULE_ENTRY_POINTS(formulas::serverClasses(), formulas::serverInfo())
