// The classes of a framework library's class table served from a fuzz program's process (the
// program links the library's classes, not its component library).
#pragma once

#include <span>

#include "qx/com.h"
#include "qxfw/unknown.h"

namespace qx::fuzz {

// Serves every class of the table from this process; a failure ends the program.
inline void serveClasses(std::span<const tagFactoryData> table) {
  for (const tagFactoryData& e : table) {
    IUnknown* factory = nullptr;
    if (FAILED(qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown,
                                      reinterpret_cast<void**>(&factory))))
      __builtin_trap();
    DWORD cookie = 0;
    CoRegisterClassObject(*e.pClsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
  }
}

}  // namespace qx::fuzz
