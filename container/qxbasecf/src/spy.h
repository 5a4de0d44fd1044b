// The debug spy's entry of the library's class table ("MonitorDebugSpy").
#pragma once

#include "qxfw/unknown.h"

extern const tagFactoryData g_monitorDebugSpyClassEntry;
