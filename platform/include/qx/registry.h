// The Win32 registry calls, kept in one SQLite database (registry.db in the data folder, see
// qx/paths.h) that several processes and threads share. Narrow (...A) forms take and give UTF-8:
// names, and the data of REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ values, whose sizes are then
// counted in bytes of the UTF-8 form. Wide forms store and return the caller's bytes as given.
// Names are case-insensitive and case-preserving; subkeys enumerate in case-insensitive name
// order, values in the order they were created (an overwrite keeps the place). Each call is one
// transaction.
//
// Behaviour worth knowing:
// - Reads are served from a per-process cache that any write, by any process, invalidates.
// - A name buffer too small for an enumerated name gives ERROR_MORE_DATA with the size needed,
//   terminator included, in *lpcchName.
// - Setting or deleting values needs KEY_SET_VALUE in the handle's access; other access bits
//   are not checked. Keys have no class (an empty one is returned); REG_OPTION_VOLATILE keys are
//   stored like any other.
// - A handle whose key was deleted gives ERROR_KEY_DELETED. A handle opened before QX_HOME named
//   another data folder gives ERROR_INVALID_HANDLE (RegCloseKey still frees it).
// - A registry.db that is not a registry database gives ERROR_REGISTRY_CORRUPT and is left as
//   it is; a locked one ERROR_BUSY after a few seconds; others ERROR_CANTOPEN, ERROR_CANTREAD,
//   ERROR_CANTWRITE. Each such problem is written once to stderr.
#pragma once

#include "qx/types.h"
#include "qx/hresult.h"

#include <string_view>

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

#define QX_PREDEFINED_HKEY(v) (reinterpret_cast<HKEY>(static_cast<uintptr_t>(v)))
#define HKEY_CLASSES_ROOT QX_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER QX_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE QX_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS QX_PREDEFINED_HKEY(0x80000003u)

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = 0x20019;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

struct SECURITY_ATTRIBUTES;

// All calls return ERROR_SUCCESS or a Win32 error number (never throw).
LSTATUS RegCreateKeyExW(HKEY hKey, const char16_t* lpSubKey, DWORD Reserved, char16_t* lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegCreateKeyExA(HKEY hKey, const char* lpSubKey, DWORD Reserved, char* lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegCreateKeyW(HKEY hKey, const char16_t* lpSubKey, PHKEY phkResult);
LSTATUS RegCreateKeyA(HKEY hKey, const char* lpSubKey, PHKEY phkResult);
LSTATUS RegOpenKeyExW(HKEY hKey, const char16_t* lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegOpenKeyW(HKEY hKey, const char16_t* lpSubKey, PHKEY phkResult);
LSTATUS RegOpenKeyA(HKEY hKey, const char* lpSubKey, PHKEY phkResult);
LSTATUS RegCloseKey(HKEY hKey);
LSTATUS RegSetValueExW(HKEY hKey, const char16_t* lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
LSTATUS RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
// Sets the default value of a subkey (created if missing) to a REG_SZ text.
LSTATUS RegSetValueW(HKEY hKey, const char16_t* lpSubKey, DWORD dwType, const char16_t* lpData, DWORD cbData);
LSTATUS RegSetValueA(HKEY hKey, const char* lpSubKey, DWORD dwType, const char* lpData, DWORD cbData);
LSTATUS RegQueryValueExW(HKEY hKey, const char16_t* lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegQueryValueExA(HKEY hKey, const char* lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegQueryValueW(HKEY hKey, const char16_t* lpSubKey, char16_t* lpData, LONG* lpcbData);
LSTATUS RegQueryValueA(HKEY hKey, const char* lpSubKey, char* lpData, LONG* lpcbData);
LSTATUS RegDeleteValueW(HKEY hKey, const char16_t* lpValueName);
LSTATUS RegDeleteValueA(HKEY hKey, const char* lpValueName);
// Fails with ERROR_ACCESS_DENIED on a key that has subkeys, as on Windows.
LSTATUS RegDeleteKeyW(HKEY hKey, const char16_t* lpSubKey);
LSTATUS RegDeleteKeyA(HKEY hKey, const char* lpSubKey);
// Deletes a key with all its subkeys and values (lpSubKey null or empty: the key's contents).
LSTATUS RegDeleteTreeW(HKEY hKey, const char16_t* lpSubKey);
LSTATUS RegDeleteTreeA(HKEY hKey, const char* lpSubKey);
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, char16_t* lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      char16_t* lpClass, LPDWORD lpcchClass, FILETIME* lpftLastWriteTime);
LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, char* lpName, LPDWORD lpcchName, LPDWORD lpReserved, char* lpClass,
                      LPDWORD lpcchClass, FILETIME* lpftLastWriteTime);
LSTATUS RegEnumKeyW(HKEY hKey, DWORD dwIndex, char16_t* lpName, DWORD cchName);
LSTATUS RegEnumKeyA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD cchName);
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, char16_t* lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, char* lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LSTATUS RegQueryInfoKeyW(HKEY hKey, char16_t* lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime);
LSTATUS RegQueryInfoKeyA(HKEY hKey, char* lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime);
LSTATUS RegFlushKey(HKEY hKey);

namespace qx {
// Imports a registry-editor text file ("Windows Registry Editor Version 5.00" or "REGEDIT4").
// Keys whose path does not start with one of allowedPrefixes (case-insensitive, e.g.
// u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora") are refused when the list is not empty, and so
// is the deletion ([-KEY]) of a prefix itself: an import deletes only keys below one.
// Returns ERROR_SUCCESS, ERROR_BADDB for a malformed file (with the line in *errorLine), or
// ERROR_ACCESS_DENIED for a key outside the allowed prefixes, the deletion of a prefix, or
// [-ROOT]; nothing is written on
// failure, and the whole file is applied in one transaction. A file is UTF-16LE when it starts
// with a byte-order mark, UTF-8 otherwise. Roots may be written in full or short (HKLM, HKCU,
// HKCR, HKU), in the file and in the prefixes. In REGEDIT4 files the hex(1)/hex(2)/hex(7) bytes
// are single-byte text and are stored as UTF-16 like every other string.
// A file larger than kMaxRegFileBytes is refused from its size with ERROR_FILE_TOO_LARGE before
// a byte is read (line 0); a value whose data would pass kMaxRegValueBytes is refused with
// ERROR_FILE_TOO_LARGE and the line of the value.
inline constexpr size_t kMaxRegFileBytes = size_t{16} << 20;
inline constexpr size_t kMaxRegValueBytes = size_t{1} << 20;
LSTATUS importRegFile(const char* path, const char16_t* const* allowedPrefixes, size_t prefixCount,
                      int* errorLine = nullptr);
LSTATUS importRegText(std::u16string_view text, const char16_t* const* allowedPrefixes, size_t prefixCount,
                      int* errorLine = nullptr);
// A batch of registry calls made by one thread (a registration tool): the writes of the calls
// between the two go to the database in one transaction, which keeps other processes' writers
// (and processes opening the registry) waiting until the end, for at most the busy time-out. Each call stays atomic on its own: a call that fails leaves nothing of
// its own writes. The end commits everything (keep) or drops it. Batches nest; the outermost end
// decides.
void beginRegistryBatch();
LSTATUS endRegistryBatch(bool keep);
// A counter that changes whenever any process writes the registry (and when the process moves
// to another data folder); caches of registry data compare it. Cheap (well under a microsecond).
uint64_t registryGeneration();
// The same after noticing a move of the process to another data folder, as any registry call
// does (registryGeneration alone notices it only at the next call): for a cache about to be read.
uint64_t registryGenerationNow();
}  // namespace qx
