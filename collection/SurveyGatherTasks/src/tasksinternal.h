// What the library's sources share: the process's global interface table and the error
// reporter over the library's message modules.
#pragma once

#include "ZeltErrorInfo/ErrorReporter.h"
#include "qx/marshal.h"

namespace surveygathertasks {

IGlobalInterfaceTable* git();
// Formats the codes from the drivers' message library, then the collector control library's.
zerr::ErrorReporter& reporter();

}  // namespace surveygathertasks
