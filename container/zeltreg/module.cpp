// zeltreg's entry points. The library has no classes: registering it installs the product's
// registry settings from the registration file beside it and registers the system's registry
// class on their base key; unregistering removes the registry class and keeps the settings.
#include "qx/com.h"
#include "regfile.h"

extern "C" QX_EXPORT HRESULT DllRegisterServer() {
  // The file is found beside this library, never through the current folder.
  const std::string self = qx::moduleFilePath(reinterpret_cast<const void*>(&DllRegisterServer));
  return zeltreg::registerFromFile(zeltreg::registrationFilePath(self));
}

extern "C" QX_EXPORT HRESULT DllUnregisterServer() { return zeltreg::unregisterRegistryClass(); }
