// The installation paths of the trend components: the folders of the installation and of its
// data, read from the registry key HKEY_LOCAL_MACHINE\Software\Kelvora\BREM2\ and composed with
// fixed sub-folder names, the trend server computer, and the substitution of path macros in
// configuration texts.
//
// The paths are names in the trend components' own form (backslashes, "\\server\" shares), not
// places this process opens. Narrow texts are UTF-8 (the system's ANSI code page); every call
// that gives or takes a text has a wide twin. Every call answers true on success and false on
// failure, with its outputs then unchanged; nothing is traced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qx/registry.h"

namespace curvesrv {

// The kinds of path; kind 21 (the shared data folder of the trend components) has no name.
enum InstallPathKind : uint32_t {
  PathRoot = 0,
  PathRootBin,
  PathRootCfg,
  PathRootSchemas,
  PathRootTemplates,
  PathRootMail,
  PathData,
  PathDataLogs,
  PathDataTemp,
  PathDataTrends,
  PathDataOutbox,
  PathDataReports,
  PathDataShiftReports,
  PathDataDiagnostReports,
  PathDataInspections,
  PathDataBlackBox,
  NetPathCOMServer,
  NetPathServer,
  NetPathReports,
  NetPathShiftReports,
  NetPathBlackBoxes,
  PathCommonData,
};

// The key below HKEY_LOCAL_MACHINE.
inline constexpr char kInstallKey[] = "Software\\Kelvora\\BREM2\\";

// The installation version: the four numbers of "BREM2Version", that text (at most 63 bytes and
// the terminator) and the key's default value (at most 255 bytes and the terminator), cut at a
// whole character.
struct InstallVersion {
  int32_t number[4];
  char version[64];
  char description[256];
};

bool GetInstallPath(uint32_t kind, std::string* path);
bool GetInstallPath(uint32_t kind, std::u16string* path);
// Name ("PathRoot") and macro ("%PathRoot%") of kinds 0-20.
bool GetInstallPathName(uint32_t kind, std::string* name, std::string* macro);
bool GetInstallPathName(uint32_t kind, std::u16string* name, std::u16string* macro);
// 21: the named kinds.
uint32_t GetInstallPathKindCount();
// text with the macro of every kind 0-20 whose path is known replaced by that path.
bool ExpandInstallPathMacros(std::string_view text, std::string* result);
bool ExpandInstallPathMacros(std::u16string_view text, std::u16string* result);
// The trend server: "BREM2ServerNetPath" (mode 0) or the name the program set (mode 1); with
// resolveLocalhost a "localhost" in any letter case becomes this computer's name.
bool GetTrendServerName(std::string* name, bool resolveLocalhost = false);
bool GetTrendServerName(std::u16string* name, bool resolveLocalhost = false);
// Mode 0 or 1 (others false, nothing changed), for the whole process.
bool SetTrendServerName(uint32_t mode, std::string_view name);
bool SetTrendServerName(uint32_t mode, std::u16string_view name);
// Kinds 17-20 composed for server; kind 16 succeeds with an empty path.
bool GetServerNetPath(uint32_t kind, std::string_view server, std::string* path);
bool GetServerNetPath(uint32_t kind, std::u16string_view server, std::u16string* path);
// Opens the key for reading; the caller closes it.
bool OpenInstallKey(HKEY* key);
// One non-empty REG_SZ value of the key (null or "" name: the default value).
bool ReadInstallValue(const char* valueName, std::string* text);
bool ReadInstallValue(const char16_t* valueName, std::u16string* text);
bool ReadInstallVersion(InstallVersion* record);
// Every occurrence of pattern (case-sensitive, left to right, the replacement not scanned again);
// false for an empty pattern.
bool ReplaceAllText(std::string* text, std::string_view pattern, std::string_view replacement);
bool ReplaceAllText(std::u16string* text, std::u16string_view pattern, std::u16string_view replacement);

}  // namespace curvesrv
