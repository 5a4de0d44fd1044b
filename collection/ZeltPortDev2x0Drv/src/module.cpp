// ZeltPortDev2x0Drv: the in-process server of the DRK-210 and DRK-220 drivers and their three
// data classes (registered by class id alone, threading model "Both"). Its string table is the
// resource library ZeltPortDev2x0Drv.qxres. The data classes go on the process's list of classes
// read by value as soon as the library is loaded.
#include "drk2x0drv.h"

namespace {
const bool g_valueClassesListed = [] {
  drk2x0drv::registerValueClasses();
  return true;
}();
}  // namespace

QX_SERVER_MODULE_ENTRY_POINTS(drk2x0drv::serverClasses(), drk2x0drv::serverInfo())
