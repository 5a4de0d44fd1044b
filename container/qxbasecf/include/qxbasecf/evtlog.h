// Settings of the container objects' event logs.
#pragma once

#include "qx/types.h"
#include "qx/unknown.h"

// How long a log route that could not be resolved stays silent before the next event tries it
// again (milliseconds, for every object of the process; 30000 by default). Events written in the
// meantime are dropped without asking the container.
QX_EXPORT void SetEventLogRetryDelay(DWORD dwMilliseconds);
QX_EXPORT DWORD GetEventLogRetryDelay();
