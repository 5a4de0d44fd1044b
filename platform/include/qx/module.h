// Libraries and modules. A module handle (HMODULE/HINSTANCE) is an opaque pointer to a module
// record that every call validates; it may carry a loaded shared library, a resource table, or
// both. Libraries are loaded by absolute path only: no search path, no current directory. A
// plain file name is accepted only for a resource library (see LoadLibraryExW).
#pragma once

#include <string_view>

#include "qx/hresult.h"
#include "qx/sync.h"
#include "qx/types.h"

struct HINSTANCE__;  // never defined: handles are opaque
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using FARPROC = INT_PTR (*)();

inline constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x1;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x2;
inline constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x20;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE = 0x40;

inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

// Name rules:
// - An absolute path: a shared library is loaded with dlopen (its resource library
//   resourceDir()/<stem>.qxres, if present, is attached to the same handle); a file ending in
//   .qxres, or any file with one of the data-file flags, is loaded as a resource library.
// - A plain file name ending in ".dll" (or ".qxres", or any plain name with a data-file flag)
//   names the resource library resourceDir()/<name without extension>.qxres (the file name is
//   compared without case).
// - A relative path (with '/') fails with ERROR_MOD_NOT_FOUND; a name with '\', "." or "..",
//   control characters or longer than 260 characters fails with ERROR_INVALID_NAME.
// Loading the same file again returns the same handle with one more reference.
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
BOOL FreeLibrary(HMODULE hModule);
// Exported C symbols only (an ordinal gives ERROR_PROC_NOT_FOUND).
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// nullptr: the running program (/proc/self/exe). Truncation as on Windows: the result is cut to
// nSize - 1 characters, nSize is returned and the error is ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// nullptr: the running program. Otherwise a module already loaded by LoadLibrary, named as for
// LoadLibrary; no reference is added.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS the name is an address inside a loaded library
// (how a component finds its own file). A reference is added unless UNCHANGED_REFCOUNT is given.
BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);

namespace qx {

// Whether a resource library name that outside data gives (an event, a glyph text, a class
// record) is a plain file name of the resource folder, so that LoadLibraryEx can only find it
// there: not empty, not "." or "..", with no path separator ('/' or '\') and no control
// character. UTF-16 or UTF-8.
bool isPlainResourceName(std::u16string_view name);
bool isPlainResourceName(std::string_view utf8);

}  // namespace qx
