// ZeltDict_HandBooks: the handbooks object, the device handbook and the server's class table.
#pragma once

#include <span>

#include "ZeltDict_HandBooks/ZeltDict_HandBooks.h"
#include "qx/server.h"

namespace zhb {

// Device type code -> string id of the library's string table.
struct DeviceModel {
  LONG code;
  UINT stringId;
};
// The device handbook in the order of its reference list.
std::span<const DeviceModel> deviceModels();

// The library's own resource file, resolved in the installation's resource folder.
inline constexpr const char* kOwnResourceFile = "ZeltDict_HandBooks.dll";

// The module-wide language of the texts; 0 until Init.
LANGID moduleLanguage();

// Objects of the library alive now (DllCanUnloadNow).
LONG liveObjectCount();

HRESULT createHandBooks(IUnknown* outer, REFIID riid, void** ppv);
std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();

}  // namespace zhb
