// What the resource calls need from module records.
#pragma once

#include <memory>

#include "qx/module.h"
#include "resource/table.h"

namespace qx::detail {

// The resource table of a live module. nullptr with err = ERROR_INVALID_HANDLE for a bad handle
// or ERROR_RESOURCE_DATA_NOT_FOUND (1812) for a module without resources. hModule nullptr is
// the program, which has none.
std::shared_ptr<const ResourceTable> moduleResources(HMODULE hModule, DWORD& err);

}  // namespace qx::detail
