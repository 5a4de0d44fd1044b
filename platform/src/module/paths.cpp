/*
 * Works out the platform's directories: the user's data from environment variables, the installed
 * files from this library's own location. runDir, installDir and resourceDir answer an empty path
 * on failure, which callers must test for.
 */
#include "qx/paths.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

namespace qx {

namespace {
// A variable set to nothing counts as unset, so dataDir() moves on to its next choice.
std::filesystem::path envPath(const char* name) {
  const char* v = std::getenv(name);
  if (v && *v) return v;
  return {};
}
}  // namespace

std::filesystem::path dataDir() {
  if (auto home = envPath("QX_HOME"); !home.empty()) return home;
  if (auto xdg = envPath("XDG_DATA_HOME"); !xdg.empty()) return xdg / "qx";
  if (auto home = envPath("HOME"); !home.empty()) return home / ".local" / "share" / "qx";
  return std::filesystem::path("/tmp") / "qx";
}

std::filesystem::path runDir() {
  std::filesystem::path dir = dataDir() / "run";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) return {};
  ::chmod(dir.c_str(), 0700);  // locks and sockets are private to the user
  return dir;
}

std::filesystem::path installDir() {
  // The address of one of our own functions names the file of this library.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&installDir), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  std::filesystem::path lib = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) return {};
  // /opt/qx/lib/libqx.so gives /opt/qx: the first step drops the file name, the second its
  // directory.
  return lib.parent_path().parent_path();
}

std::filesystem::path resourceDir() {
  std::filesystem::path root = installDir();
  if (root.empty()) return {};
  return root / "share" / "qx" / "resources";
}

}  // namespace qx
