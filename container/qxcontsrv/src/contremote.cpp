// The proxies and stubs of the container's interfaces, generated at build time from their
// annotated headers (qx_remote_proxies in CMakeLists.txt); the records that hold task memory
// travel through the wire forms of contwire.cpp. Loading the library registers them.
#include "qxcontsrv/contremote.h"

#include "ValueObjects/ValueObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qxdatcls/refdata.h"

void registerContainerStubs();

namespace {

[[maybe_unused]] const bool kContainerRemotingRegistered = [] {
  registerContainerStubs();
  return true;
}();

}  // namespace

void qx::remote::registerContainerRemoting() {
  registerContainerStubs();
  // A value object arrives as a copy made by its own library, which puts its classes on the
  // value-object allow-list when it loads. A workstation whose container is in another process
  // has not loaded them by itself (the container's code runs in the server), so the reference
  // tables, templates and value objects the container hands out would be refused: their
  // libraries are loaded here, one class of each. A library not installed is left out.
  qx::loadValueObjectLibraries({&CLSID_ODRefDataDesc, &CLSID_IntArray, &CLSID_QXPL_ValueObjects_OBJID});
}
