// ZeltDict_AutomationObjects: the class table and creation functions of the typed automation
// parameters.
#pragma once

#include <span>

#include "ZeltDict_AutomationObjects/ZeltDict_AutomationObjects.h"
#include "qx/server.h"

namespace zao {

// Objects of the library alive now (DllCanUnloadNow).
LONG liveObjectCount();

// The class table in registration order, and the server's registration data.
std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();

}  // namespace zao
