// Folders of the installation and of the data. Everything the system loads or keeps is found
// from these, never through a search path or the current directory.
#pragma once

#include <filesystem>

namespace qx {

// The data folder (registry, containers, logs, run-time locks): $QX_HOME, else
// $XDG_DATA_HOME/qx, else ~/.local/share/qx. Created when missing (a failure to create it shows
// later, when a file in it is opened).
std::filesystem::path dataDir();
// dataDir()/run: lock files and local sockets of running programs; created (mode 0700) on
// demand. Empty when it cannot be created, or when it is not this account's own (another
// account owns it, or it stays open to the group or others).
std::filesystem::path runDir();
// The installation root: the folder above the one that holds libqxplatform.so (the build tree
// when running from it). Empty if it cannot be found.
std::filesystem::path installDir();
// installDir()/share/qx/resources: the compiled resource libraries (<Name>.qxres).
std::filesystem::path resourceDir();
// The file a path names once its symbolic links are followed (at most 40 of them; the path itself
// when it is no link): what a writer that replaces a file replaces.
std::filesystem::path followLinks(const std::filesystem::path& path);

}  // namespace qx
