#include "qx/commalocale.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

namespace qx::test {

namespace {

bool tryNames() {
  for (const char* name : {"ru_RU.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU", "de_DE"})
    if (std::setlocale(LC_NUMERIC, name) && *std::localeconv()->decimal_point == ',') return true;
  return false;
}

// Builds de_DE.UTF-8 under <tmp>/qx-comma-locale-<uid> (into a folder of its own first, then
// renamed, so that test processes running at once never see half a locale).
bool buildOne() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Below the temporary folder the test processes share: each one's own goes with it, and the
  // locale would be built again by every process.
  const char* shared = std::getenv("QX_TEST_SHARED_TMPDIR");
  const fs::path tmp = shared && *shared ? fs::path(shared) : fs::temp_directory_path(ec);
  const fs::path root = tmp / ("qx-comma-locale-" + std::to_string(getuid()));
  if (!fs::exists(root / "de_DE.UTF-8", ec)) {
    const fs::path part = root.string() + ".part" + std::to_string(getpid());
    fs::create_directories(part, ec);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (part / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    const int rc = std::system(command.c_str());
    if (rc == 0 || fs::exists(part / "de_DE.UTF-8" / "LC_NUMERIC", ec)) fs::rename(part, root, ec);
    fs::remove_all(part, ec);
  }
  // LOCPATH only for this one look-up: the C library leaks its copy of the path on a look-up
  // that finds nothing, and the locale stays loaded once found.
  const char* before = std::getenv("LOCPATH");
  const std::string saved = before ? before : "";
  setenv("LOCPATH", root.c_str(), 1);
  const bool found = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && *std::localeconv()->decimal_point == ',';
  if (before)
    setenv("LOCPATH", saved.c_str(), 1);
  else
    unsetenv("LOCPATH");
  return found;
}

}  // namespace

CommaLocale::CommaLocale() {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  saved_ = old ? old : "C";
  active_ = tryNames() || buildOne();
  if (!active_) {
    std::setlocale(LC_NUMERIC, saved_.c_str());
    GTEST_LOG_(INFO) << "no decimal-comma locale to be had; checked in the C locale only";
  }
}

CommaLocale::~CommaLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }

}  // namespace qx::test
