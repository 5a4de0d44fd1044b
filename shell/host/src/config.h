// Where the shell's configuration file is and how it is read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qx::shell {

inline constexpr const char* kConfigFileName = "Properties.cfg";
inline constexpr const char* kConfigOption = "/CFG:";
// Larger files are refused as files that cannot be opened.
inline constexpr size_t kMaxConfigBytes = 16u << 20;

// The configuration path: programDir (ending in '/') + "Properties.cfg", unless a parameter
// (the program's name not counted) starts with "/CFG:" in any letter case: the first one counts.
// Its value, as given, is a file name in programDir when it has no folder in it, else the path
// as given; an empty value keeps the default.
std::string ConfigPathFromArgs(const std::string& programDir, const std::vector<std::string>& params);

}  // namespace qx::shell

// The whole file as 8-bit text; false when it cannot be opened or read, or is larger than
// kMaxConfigBytes.
bool ReadConfigText(const std::string& path, std::string& text);
