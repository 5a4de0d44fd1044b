// The library module: its class table and server information for qx::ServerModule, and the
// library's own texts.
#pragma once

#include <QString>
#include <span>

#include "qx/module.h"
#include "qx/server.h"

namespace svo {

std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();

// The library's string table (the resource library "Zelt_SVO", Russian 1049 and English 1033),
// loaded on first use; null when it cannot be found.
HMODULE svoResourceModule();
// A text of the table in the language; empty when it is missing.
QString svoText(LANGID language, UINT id);

}  // namespace svo
