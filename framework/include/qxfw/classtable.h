// Self-registration from the library's class table: the CLSID key with its server and threading
// model, ProgIDs, localized name, icon, component categories and the DefaultViewer keys under the
// object classes a viewer serves.
#pragma once

#include <iterator>

#include "qxfw/unknown.h"

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, in a buffer of the calling thread that its
// next call overwrites.
const char16_t* GuidToString(REFGUID guid);

// Writes the class's registry entries; the server is the library file pszModuleFile. S_OK, E_FAIL
// when the file name is empty, or the first failed registry write as an HRESULT (the entries
// written before it stay).
HRESULT RegisterCoClass(const char* pszModuleFile, const tagFactoryData* pEntry);
// Removes the class's entries (in-process server); fails only when HKCR\CLSID cannot be opened.
HRESULT UnregisterCoClass(REFCLSID clsid, const char16_t* pszVIProgId, const char16_t* pszProgId);
// Through the standard component categories manager.
HRESULT RegisterClassCategory(REFCLSID clsid, REFCATID catid);
HRESULT UnregisterClassCategory(REFCLSID clsid, REFCATID catid);
// HKCR\CLSID\{object class}\DefaultViewer\{viewer} with ViewerGroupNumber and ViewerPriority.
HRESULT RegisterDefaultViewer(REFCLSID objectClass, REFCLSID viewer, DWORD group, DWORD priority);
HRESULT UnregisterDefaultViewer(REFCLSID objectClass, REFCLSID viewer);

// Bodies of DllRegisterServer and DllUnregisterServer. Registration goes on after a failed entry
// and returns the last failure (of a class, a category or a viewer key), else S_OK.
HRESULT RegisterClassTable(const tagFactoryData* table, size_t count);
HRESULT UnregisterClassTable(const tagFactoryData* table, size_t count);

// Defines the four entry points of a component library over its class table (an array of
// tagFactoryData). Use once, in one source file of the library.
#define QX_FRAMEWORK_CLASS_TABLE(table)                                                        \
  extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {   \
    return ::qx::fw::GetClassObject(table, std::size(table), rclsid, riid, ppv);              \
  }                                                                                            \
  extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return ::qx::fw::CanUnloadNow(); }          \
  extern "C" QX_EXPORT HRESULT DllRegisterServer() { return ::RegisterClassTable(table, std::size(table)); } \
  extern "C" QX_EXPORT HRESULT DllUnregisterServer() { return ::UnregisterClassTable(table, std::size(table)); }
