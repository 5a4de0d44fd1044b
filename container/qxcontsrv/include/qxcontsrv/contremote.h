// The container manager across processes: the proxies and stubs of the manager's interfaces
// (IContainerManager, IContainerManager2, IContManagerVersionInfo) and of the object container
// as far as a client of the manager needs it (its identity for CloseContainer, its root object).
// Loading the library (libqxcontremote.so, which loads the remoting layer) registers them.
#pragma once

namespace qx::remote {

// Registers the proxies and stubs (again harmless); a client calls it so that the library is
// surely loaded before it asks another process for a container manager.
void registerContainerRemoting();

}  // namespace qx::remote
