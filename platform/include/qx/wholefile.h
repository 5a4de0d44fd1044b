// A file replaced whole: its bytes written to a temporary file in its folder, synced and renamed
// over it. A write that fails (a full disk, a folder that takes no file) answers the system error
// and leaves the file as it was, or no file, and no temporary file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "qx/hresult.h"

namespace qx {

// S_OK, or a storage error (STG_E_MEDIUMFULL, STG_E_ACCESSDENIED, STG_E_WRITEFAULT, ...). An
// existing file keeps its mode; one that may not be written is left (STG_E_ACCESSDENIED). A path
// that is a symbolic link keeps the link: the file it names is replaced.
HRESULT replaceFileWhole(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace qx
