// The machine event router of the class table (entry 68).
#pragma once

#include "qxfw/unknown.h"

namespace qxdatcls {

TCreateFunction machineEventRouterCreateFunction();

}  // namespace qxdatcls
