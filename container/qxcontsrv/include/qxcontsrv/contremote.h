// The container across processes: the proxies and stubs of the container manager's interfaces
// (IContainerManager, IContainerManager2, IContManagerVersionInfo), of the container and its
// services (IObjectContainer, its events, globals, system objects, states, identities, the
// class enumerator) and of the object interfaces the tree reaches through the container.
// Loading the library (libqxcontremote.so, which loads the remoting layer) registers them.
#pragma once

namespace qx::remote {

// Registers the proxies and stubs (again harmless) and loads the libraries of the value objects
// the container hands out by value (the reference tables, templates, value objects), which put
// their classes on the value-object allow-list; a client calls it so that both are surely loaded
// before it asks another process for a container manager.
void registerContainerRemoting();

}  // namespace qx::remote
