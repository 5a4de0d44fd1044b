// The installation paths of the trend components (see installpaths.h).
#include "installpaths.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "qx/paths.h"
#include "qx/text.h"
#include "qx/textfit.h"

namespace curvesrv {
namespace {

// Composes installation, data and server paths as text from a base and a fixed sub-folder, with
// the kind number as index into kKinds. GetInstallPath picks the base: a registry value, the trend
// server's share or the shared data directory. The server name comes from the registry unless
// SetTrendServerName has set a process-wide override, which g_serverLock guards. Macro expansion
// builds on these calls and asks for every named path anew. Wide overloads convert and run the
// narrow ones, except ReplaceAllText, which works on UTF-16 directly.
struct Kind {
  const char* name;
  const char* sub;  // appended to the base (kinds 1-5 the root, 7-15 the data, 18-20 the server)
};
// The row position is the kind, so the order must be that of InstallPathKind. Each non-empty
// sub-folder ends in a backslash, since nothing is added after it.
const Kind kKinds[] = {
    {"PathRoot", ""},
    {"PathRootBin", "BIN\\"},
    {"PathRootCfg", "CFG\\"},
    {"PathRootSchemas", "CFG.SCHEMAS\\"},
    {"PathRootTemplates", "Templates\\"},
    {"PathRootMail", "Mail\\"},
    {"PathData", ""},
    {"PathDataLogs", "Logs\\"},
    {"PathDataTemp", "Temp\\"},
    {"PathDataTrends", "Trends\\"},
    {"PathDataOutbox", "Outbox\\"},
    {"PathDataReports", "Reports\\"},
    {"PathDataShiftReports", "Reports\\Shift\\"},
    {"PathDataDiagnostReports", "Reports\\Diagnost\\"},
    {"PathDataInspections", "Inspections\\"},
    {"PathDataBlackBox", "BlackBox\\"},
    {"NetPathCOMServer", ""},
    {"NetPathServer", ""},
    {"NetPathReports", "ZELT-2_Reports\\"},
    {"NetPathShiftReports", "ZELT-2_Reports\\Shift\\"},
    {"NetPathBlackBoxes", "ZELT-2_BB\\"},
};
constexpr uint32_t kNamedKinds = sizeof kKinds / sizeof kKinds[0];
// Catches a row added or lost, but not two rows exchanged.
static_assert(kNamedKinds == 21);

// The server override of the process.
std::mutex g_serverLock;
// Mode 0 takes the server from the registry, mode 1 takes g_serverName, even when that is empty.
// Both variables are read and written only under g_serverLock.
uint32_t g_serverMode = 0;
std::string g_serverName;

bool endsWithSeparator(std::string_view s) { return !s.empty() && (s.back() == '\\' || s.back() == '/'); }

void withSeparator(std::string* s) {
  if (!endsWithSeparator(*s)) s->push_back('\\');
}

// This computer's name, at most 260 characters.
bool computerName(std::string* name) {
  // The zeroed buffer and the length one short of it keep a terminator in place, even if
  // gethostname cuts the name without writing one.
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return false;
  name->assign(host, strnlen(host, 260));
  return true;
}

// Turns "SRV1" into "\\SRV1\". A "localhost" in any letter case is first replaced by the
// computer's name, so the share path is also usable from other machines.
bool serverBase(std::string server, std::string* base) {
  if (qx::compareNoCaseUtf8(server, "localhost") == 0 && !computerName(&server)) return false;
  std::string b = "\\\\" + server;
  withSeparator(&b);
  *base = std::move(b);
  return true;
}

// "%d.%d.%d.%d" as the C library reads it: numbers that are not there stay 0; a number beyond
// 32 bits ends the reading.
void readVersionNumbers(std::string_view s, int32_t number[4]) {
  // "4.2" gives 4, 2, 0, 0. Blanks are skipped before a number but not before a dot, so "4 .2"
  // stops after the 4.
  size_t i = 0;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      if (i >= s.size() || s[i] != '.') return;
      ++i;
    }
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return;
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      v = v * 10 + (s[i] - '0');
      // Checking after each digit keeps v far from overflowing 64 bits. One more than INT32_MAX
      // passes here because it is the magnitude of INT32_MIN; the test after the sign is applied
      // refuses it when positive.
      if (v > int64_t{INT32_MAX} + 1) return;
    }
    v = negative ? -v : v;
    if (v > INT32_MAX || v < INT32_MIN) return;
    number[k] = static_cast<int32_t>(v);
  }
}

// Runs a narrow call into a local string and converts it only on success, which leaves the wide
// output unchanged on failure.
template <class F>
bool narrowed(std::u16string* out, F&& call) {
  std::string s;
  if (!call(&s)) return false;
  *out = qx::toUtf16(s);
  return true;
}

}  // namespace

bool OpenInstallKey(HKEY* key) {
  if (!key) return false;
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
  *key = k;
  return true;
}

bool ReadInstallValue(const char* valueName, std::string* text) {
  if (!text) return false;
  HKEY key = nullptr;
  if (!OpenInstallKey(&key)) return false;
  DWORD type = 0, size = 0;
  // The first query asks only for type and size. The second checks the type again, because the
  // value can change between the two.
  bool ok = RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
            size > 0;
  std::string buffer;
  if (ok) {
    buffer.resize(size);
    ok = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
             ERROR_SUCCESS &&
         type == REG_SZ;
    // A registry text may be stored with or without its terminator, so the length is the first
    // zero byte or, failing that, the size returned.
    buffer.resize(ok ? strnlen(buffer.data(), std::min<size_t>(size, buffer.size())) : 0);
  }
  RegCloseKey(key);
  if (!ok || buffer.empty()) return false;
  *text = std::move(buffer);
  return true;
}

bool ReadInstallValue(const char16_t* valueName, std::u16string* text) {
  if (!text) return false;
  // A null name is passed on as null, so that it still selects the default value of the key.
  const std::string name = valueName ? qx::toUtf8(valueName) : std::string();
  return narrowed(text, [&](std::string* s) { return ReadInstallValue(valueName ? name.c_str() : nullptr, s); });
}

bool GetTrendServerName(std::string* name, bool resolveLocalhost) {
  if (!name) return false;
  std::string server;
  bool given = false;
  {
    // The lock covers only the copy of the override; the registry and the host name are read after
    // its release.
    std::lock_guard hold(g_serverLock);
    if ((given = g_serverMode == 1)) server = g_serverName;
  }
  // The registry is asked only in mode 0. An empty override therefore fails below instead of
  // falling back to the registry value.
  if (!given && !ReadInstallValue("BREM2ServerNetPath", &server)) return false;
  if (server.empty()) return false;
  if (resolveLocalhost && qx::compareNoCaseUtf8(server, "localhost") == 0 && !computerName(&server)) return false;
  *name = std::move(server);
  return true;
}

bool GetTrendServerName(std::u16string* name, bool resolveLocalhost) {
  if (!name) return false;
  return narrowed(name, [&](std::string* s) { return GetTrendServerName(s, resolveLocalhost); });
}

bool SetTrendServerName(uint32_t mode, std::string_view name) {
  if (mode > 1) return false;
  std::lock_guard hold(g_serverLock);
  // The name is stored in mode 0 too, but has no effect there.
  g_serverMode = mode;
  g_serverName.assign(name);
  return true;
}

bool SetTrendServerName(uint32_t mode, std::u16string_view name) { return SetTrendServerName(mode, qx::toUtf8(name)); }

bool GetServerNetPath(uint32_t kind, std::string_view server, std::string* path) {
  if (!path || kind < NetPathCOMServer || kind > NetPathBlackBoxes) return false;
  // Answered before the server is looked at, so this kind succeeds even if the computer's name
  // cannot be found.
  if (kind == NetPathCOMServer) {
    path->clear();
    return true;
  }
  std::string base;
  if (!serverBase(std::string(server), &base)) return false;
  *path = base + kKinds[kind].sub;
  return true;
}

bool GetServerNetPath(uint32_t kind, std::u16string_view server, std::u16string* path) {
  if (!path) return false;
  return narrowed(path, [&](std::string* s) { return GetServerNetPath(kind, qx::toUtf8(server), s); });
}

bool GetInstallPath(uint32_t kind, std::string* path) {
  if (!path || kind > PathCommonData) return false;
  if (kind <= PathDataBlackBox) {
    std::string base;
    // Kinds below PathData use the root, the rest up to 15 the data folder. A root of "D:\TR"
    // gives "D:\TR\BIN\" for kind 1.
    if (!ReadInstallValue(kind < PathData ? "BREM2RootPath" : "BREM2DataPath", &base)) return false;
    withSeparator(&base);
    *path = base + kKinds[kind].sub;
    return true;
  }
  // Here kind 16 is the bare server name, with "localhost" left as it is, whereas GetServerNetPath
  // gives an empty path for it.
  if (kind == NetPathCOMServer) return GetTrendServerName(path);
  if (kind <= NetPathBlackBoxes) {
    std::string server;
    return GetTrendServerName(&server) && GetServerNetPath(kind, server, path);
  }
  const std::string shared = qx::dataDir().string();
  if (shared.empty()) return false;
  std::string p = shared;
  withSeparator(&p);
  *path = p + "Kelvora\\VE-RADUV\\TOLVSE\\";
  return true;
}

bool GetInstallPath(uint32_t kind, std::u16string* path) {
  if (!path) return false;
  return narrowed(path, [&](std::string* s) { return GetInstallPath(kind, s); });
}

bool GetInstallPathName(uint32_t kind, std::string* name, std::string* macro) {
  if (kind >= kNamedKinds || !name || !macro) return false;
  *name = kKinds[kind].name;
  *macro = std::string("%") + kKinds[kind].name + "%";
  return true;
}

bool GetInstallPathName(uint32_t kind, std::u16string* name, std::u16string* macro) {
  std::string n, m;
  if (!name || !macro || !GetInstallPathName(kind, &n, &m)) return false;
  *name = qx::toUtf16(n);
  *macro = qx::toUtf16(m);
  return true;
}

uint32_t GetInstallPathKindCount() { return kNamedKinds; }

// The result grows in a separate string, so replaced text is not searched again: "aaa" with "aa"
// replaced by "b" becomes "ba". The text is overwritten last, so pattern and replacement may be
// views into it.
bool ReplaceAllText(std::string* text, std::string_view pattern, std::string_view replacement) {
  if (!text || pattern.empty()) return false;
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text->find(pattern, from)) != std::string::npos; from = at + pattern.size()) {
    out.append(*text, from, at - from);
    out.append(replacement);
  }
  out.append(*text, from, std::string::npos);
  *text = std::move(out);
  return true;
}

bool ReplaceAllText(std::u16string* text, std::u16string_view pattern, std::u16string_view replacement) {
  if (!text || pattern.empty()) return false;
  std::u16string out;
  size_t from = 0;
  for (size_t at; (at = text->find(pattern, from)) != std::u16string::npos; from = at + pattern.size()) {
    out.append(*text, from, at - from);
    out.append(replacement);
  }
  out.append(*text, from, std::u16string::npos);
  *text = std::move(out);
  return true;
}

bool ExpandInstallPathMacros(std::string_view text, std::string* result) {
  if (!result) return false;
  std::string out(text);
  // Kinds run in ascending order over the same text, so a path that itself contains the macro of a
  // later kind has that expanded too. A macro whose path cannot be read stays as written. The
  // closing percent sign keeps "%PathRoot%" from matching inside "%PathRootBin%".
  for (uint32_t kind = 0; kind < kNamedKinds; ++kind) {
    std::string path, name, macro;
    if (GetInstallPath(kind, &path) && GetInstallPathName(kind, &name, &macro)) ReplaceAllText(&out, macro, path);
  }
  *result = std::move(out);
  return true;
}

bool ExpandInstallPathMacros(std::u16string_view text, std::u16string* result) {
  if (!result) return false;
  return narrowed(result, [&](std::string* s) { return ExpandInstallPathMacros(qx::toUtf8(text), s); });
}

bool ReadInstallVersion(InstallVersion* record) {
  if (!record) return false;
  std::string version, description;
  // A typed null pointer selects the narrow overload; a plain nullptr would be ambiguous between
  // the two.
  const char* const defaultValue = nullptr;
  if (!ReadInstallValue("BREM2Version", &version) || !ReadInstallValue(defaultValue, &description)) return false;
  // Zeroing supplies the numbers missing from the version text and the terminators, since the
  // copies below leave at least the last byte of each array untouched.
  InstallVersion r{};
  readVersionNumbers(version, r.number);
  std::memcpy(r.version, version.data(), qx::utf8FittingLength(version, sizeof r.version - 1));
  std::memcpy(r.description, description.data(), qx::utf8FittingLength(description, sizeof r.description - 1));
  *record = r;
  return true;
}

}  // namespace curvesrv
