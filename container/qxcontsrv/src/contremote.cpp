// The proxies and stubs of the container's interfaces, generated at build time from their
// annotated headers (qx_remote_proxies in CMakeLists.txt); the records that hold task memory
// travel through the wire forms of contwire.cpp. Loading the library registers them.
#include "qxcontsrv/contremote.h"

void registerContainerStubs();

namespace {

[[maybe_unused]] const bool kContainerRemotingRegistered = [] {
  registerContainerStubs();
  return true;
}();

}  // namespace

void qx::remote::registerContainerRemoting() { registerContainerStubs(); }
