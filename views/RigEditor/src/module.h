// The library module: its class table and server information for qx::ServerModule.
#pragma once

#include <span>

#include "qx/server.h"

namespace rigeditor {

std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();

}  // namespace rigeditor
