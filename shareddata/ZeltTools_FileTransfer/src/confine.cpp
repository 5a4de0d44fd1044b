#include "confine.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "qx/syserror.h"

namespace zft {

namespace {

bool realPath(const std::string &p, std::string *out) {
  char *r = ::realpath(p.c_str(), nullptr);
  if (!r)
    return false;
  *out = r;
  std::free(r);
  return true;
}

// Whether p is folder or lies below it (both canonical).
bool isWithin(const std::string &folder, const std::string &p) {
  if (p == folder)
    return true;
  if (folder == "/")
    return !p.empty() && p[0] == '/';
  return p.size() > folder.size() && p.compare(0, folder.size(), folder) == 0 &&
         p[folder.size()] == '/';
}

} // namespace

HRESULT canonicalFolder(const std::string &path, std::string *pFolder) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return S_FALSE;
  if (!realPath(path, pFolder))
    return qx::hresultFromErrno(errno);
  return S_OK;
}

HRESULT resolveInside(const std::string &folder, const std::string &path,
                      std::string *pResolved) {
  if (path.empty())
    return E_INVALIDARG;
  // Components, with "." and empty ones dropped; any ".." is refused outright
  // rather than resolved, so that no spelling of the path can climb out.
  bool absolute = path[0] == '/';
  std::string joined = absolute ? path : folder + "/" + path;
  std::string name, parent;
  {
    std::string norm;
    size_t i = 0;
    while (i <= joined.size()) {
      size_t j = joined.find('/', i);
      if (j == std::string::npos)
        j = joined.size();
      std::string c = joined.substr(i, j - i);
      i = j + 1;
      if (c.empty() || c == ".")
        continue;
      if (c == "..")
        return E_ACCESSDENIED;
      if (!name.empty())
        norm += "/" + name;
      name = c;
    }
    parent = norm.empty() ? "/" : norm;
  }
  if (name.empty())
    return E_INVALIDARG;
  // The folder holding the file, with every link resolved, must be the folder
  // or below it.
  std::string realParent;
  if (!realPath(parent, &realParent)) {
    // A missing folder on the way outside the confinement is refused, not
    // reported as missing.
    return isWithin(folder, parent) ? qx::hresultFromErrno(errno)
                                    : E_ACCESSDENIED;
  }
  if (!isWithin(folder, realParent))
    return E_ACCESSDENIED;
  std::string full = realParent == "/" ? "/" + name : realParent + "/" + name;
  if (full == folder)
    return E_INVALIDARG;
  struct stat st {};
  if (::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return E_ACCESSDENIED;
  *pResolved = std::move(full);
  return S_OK;
}

} // namespace zft
