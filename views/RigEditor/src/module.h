// The library module: its class table and server information for qx::ServerModule.
#pragma once

#include <span>

#include "qx/server.h"

namespace rigeditor {

// The three controls (src/control/classes.cpp); the data objects have no class of their own (the
// grid hands them out).
std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();

}  // namespace rigeditor
