#include "qx/paths.h"

#include <pwd.h>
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
  auto dir = dataDir() / "run";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace qx
