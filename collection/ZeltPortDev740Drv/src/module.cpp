// ZeltPortDev740Drv: the in-process server of the DRK-740 driver and its three data classes
// (registered by class id alone, threading model "Both"). Its string table is the resource
// library ZeltPortDev740Drv.qxres. The data classes go on the process's list of classes read by
// value as soon as the library is loaded.
#include "drk740drv.h"

namespace {
const bool g_valueClassesListed = [] {
  drk740drv::registerValueClasses();
  return true;
}();
}  // namespace

QX_SERVER_MODULE_ENTRY_POINTS(drk740drv::serverClasses(), drk740drv::serverInfo())
