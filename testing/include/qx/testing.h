// Helpers for tests: the temporary QX_HOME of the running test process and paths of the build.
#pragma once

#include <filesystem>
#include <string>

namespace qx::test {

// The fresh data folder made for this test process (also in the QX_HOME variable).
const std::filesystem::path& home();

// The build tree (where bin/, lib/ and lib/qx/ are) and the folder of the test's sources.
std::filesystem::path buildDir();
std::filesystem::path componentPath(const std::string& name);  // tests/components/ or lib/qx/<name>.so
std::filesystem::path programPath(const std::string& name);    // bin/<name>

// A fresh empty folder below home(), for tests that need several.
std::filesystem::path makeTempDir(const std::string& prefix = "t");

}  // namespace qx::test
