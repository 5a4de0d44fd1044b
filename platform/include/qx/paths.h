// The installation's data folder (registry, containers, logs, run-time locks).
#pragma once

#include <filesystem>

namespace qx {

// $QX_HOME, else $XDG_DATA_HOME/qx, else ~/.local/share/qx. The folder is created when missing
// (a failure to create it shows later, when a file in it is opened).
std::filesystem::path dataDir();
// dataDir()/"run": lock files and other run-time state, created when missing.
std::filesystem::path runDir();

}  // namespace qx
