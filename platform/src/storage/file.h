// Files of file storages: reading a whole image and replacing a file atomically.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "storage/tree.h"

namespace qx::storage {

// Maps an errno value to a storage HRESULT; fallback for the unexpected ones.
HRESULT storageErrorFromErrno(int err, HRESULT fallback);

// Loads the image of a file storage (STG_E_FILENOTFOUND when there is no such file).
HRESULT loadFileImage(const std::string& path, std::shared_ptr<Node>& root);
// S_OK, S_FALSE or an error, as StgIsStorageFile.
HRESULT fileHasStorageHeader(const std::string& path);
// S_OK unless the file (its links followed) exists and may not be written, or its folder may not
// take the file that replaces it (STG_E_ACCESSDENIED, or the system's error).
HRESULT fileWritable(const std::string& path);
// Writes bytes to a temporary file in the target's folder, syncs it (unless noSync) and renames
// it over the target; with exclusive the target must not exist (STG_E_FILEALREADYEXISTS).
// Otherwise a symbolic link is followed to the file it names, and a file that may not be written
// is refused (STG_E_ACCESSDENIED).
HRESULT replaceFile(const std::string& path, std::span<const uint8_t> bytes, bool noSync, bool exclusive);
// A new unique file name in the temporary folder.
std::string tempStorageName();

}  // namespace qx::storage
