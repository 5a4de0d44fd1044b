// Paths that a partner names inside a folder the local side chose.
#pragma once

#include <string>

#include "qx/hresult.h"

namespace zft {

// When path names an existing folder: its canonical form (links resolved) in
// *pFolder, S_OK. S_FALSE when it names anything else or nothing.
HRESULT canonicalFolder(const std::string &path, std::string *pFolder);

// Resolves a path given by a partner against the canonical folder: a relative
// path is taken inside it, an absolute one must lie inside it. Refused with
// E_ACCESSDENIED: a ".." component, a path outside the folder, a folder on the
// way that leads out of it through a link, and a link as the last component (a
// link inside the folder may point anywhere). E_INVALIDARG for an empty path or
// one naming the folder itself. *pResolved is the canonical folder of the file
// joined with its name.
HRESULT resolveInside(const std::string &folder, const std::string &path,
                      std::string *pResolved);

} // namespace zft
