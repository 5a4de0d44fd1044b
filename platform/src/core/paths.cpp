#include "qx/paths.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace qx {

namespace {
const char* nonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}
}  // namespace

std::filesystem::path dataDir() {
  std::filesystem::path dir;
  if (const char* home = nonEmptyEnv("QX_HOME")) {
    dir = home;
  } else if (const char* xdg = nonEmptyEnv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    // The XDG rules ignore a relative XDG_DATA_HOME.
    dir = std::filesystem::path(xdg) / "qx";
  } else {
    const char* userHome = nonEmptyEnv("HOME");
    if (!userHome) {
      if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) userHome = pw->pw_dir;
    }
    dir = std::filesystem::path(userHome ? userHome : "/tmp") / ".local" / "share" / "qx";
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

std::filesystem::path runDir() {
  std::filesystem::path dir = dataDir() / "run";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) return {};
  // Locks and sockets are private to the account: a folder that another account owns, or that
  // its group or others may still enter, would let them replace a server's socket or lock.
  ::chmod(dir.c_str(), 0700);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return {};
  return dir;
}

std::filesystem::path installDir() {
  // The address of one of our own functions names the file of this library.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&installDir), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  std::filesystem::path lib = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) return {};
  return lib.parent_path().parent_path();
}

std::filesystem::path resourceDir() {
  std::filesystem::path root = installDir();
  if (root.empty()) return {};
  return root / "share" / "qx" / "resources";
}

std::filesystem::path followLinks(const std::filesystem::path& path) {
  std::filesystem::path target(path);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(target, ec)) break;
    const std::filesystem::path to = std::filesystem::read_symlink(target, ec);
    if (ec) break;
    target = to.is_absolute() ? to : target.parent_path() / to;
  }
  return target;
}

}  // namespace qx
