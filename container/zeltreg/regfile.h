// Installation of the product's registry settings from the registration file shipped beside
// zeltreg (lib/qx/zeltreg.reg): the file is imported in-process, and only keys below the
// product's base key are accepted; then the system's registry class is registered on the base
// key that the file's first key header names.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "qx/hresult.h"

namespace zeltreg {

// The product's base key; also the work key when the file names none.
inline constexpr const char16_t* kProductBaseKey = u"SOFTWARE\\Kelvora\\QX-Standard";

// The registration file of a library: the library's path with its extension replaced by ".reg"
// (".reg" is appended to a name without one). Empty for an empty module path.
std::filesystem::path registrationFilePath(const std::string& modulePath);

// The base key named by the first key header of a registry-editor text: the header's path below
// its root (below HKEY_USERS\.DEFAULT for that root). The product's base key when the text has no
// header, the header names only a root, or its path does not lie at or below the product's base
// key.
std::u16string baseKeyOfText(std::u16string_view text);

struct ImportOutcome {
  HRESULT hr = S_OK;        // a failure has written nothing
  bool imported = false;    // false when there is no registration file
  std::u16string baseKey;   // on success: the work key to register
  std::u16string message;   // on failure: what went wrong, naming the file and line
};

// Imports the registration file. A missing file is no failure: nothing is imported and the base
// key is the product's. A malformed file gives HRESULT_FROM_WIN32(ERROR_BADDB), a key outside
// the product's base key HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED); either way nothing is written.
ImportOutcome importRegistrationFile(const std::filesystem::path& file);

// The library's registration: imports the file, then registers the registry class on its base
// key. On failure the calling thread's error object (GetErrorInfo) describes the fault.
HRESULT registerFromFile(const std::filesystem::path& file);

// The library's unregistration: removes the registry class; the imported settings stay.
HRESULT unregisterRegistryClass();

}  // namespace zeltreg
