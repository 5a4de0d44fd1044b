// The container manager: named containers (list, create, open, close, delete), its version, the
// backup and restore service, and the container's processing mode.
#pragma once

#include "qx/guid.h"
#include "qx/types.h"
#include "qx/unknown.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"

struct IEventHandler;

// A version triple: major, minor, release.
struct VERSIONINFO_tag {
  DWORD major;
  DWORD minor;
  DWORD release;
};

// Codes of the container manager.
inline constexpr HRESULT QX_E_CONTAINER_EXISTS = static_cast<HRESULT>(0x80040050u);   // open, or its .cfg exists
inline constexpr HRESULT QX_E_CONTAINER_MISSING = static_cast<HRESULT>(0x80040002u);  // no .cfg; malformed list
inline constexpr HRESULT QX_E_CONTAINER_OPEN = static_cast<HRESULT>(0x80040402u);     // delete or back up an open one
inline constexpr HRESULT QX_E_DATABASE_EXISTS = static_cast<HRESULT>(0x80040403u);
inline constexpr HRESULT QX_E_DATABASE_FILE_EXISTS = static_cast<HRESULT>(0x80040404u);
inline constexpr HRESULT QX_E_CONTAINER_NAME = static_cast<HRESULT>(0x8004007Bu);     // not a valid container name
// Codes of backup and restore.
inline constexpr HRESULT QX_E_SAFEKEEP_NOTHREAD = static_cast<HRESULT>(0x80040808u);  // worker not started
inline constexpr HRESULT QX_E_SAFEKEEP_STOPPED = static_cast<HRESULT>(0x80040809u);   // Revoke or the manager's end
inline constexpr HRESULT QX_E_ARCHIVE_CRC = static_cast<HRESULT>(0x8004080Au);        // an entry failed its CRC
inline constexpr HRESULT QX_E_ARCHIVE_READ = static_cast<HRESULT>(0x8004080Bu);       // unreadable, too large
inline constexpr HRESULT QX_E_ARCHIVE_WRITE = static_cast<HRESULT>(0x8004080Cu);      // could not be written
inline constexpr HRESULT QX_E_ARCHIVE_CONTENT = static_cast<HRESULT>(0x8004080Du);    // wrong entries or names

struct IContainerManager : IUnknown {
  // The new container, opened; *ppContainer is null on failure.
  STDMETHOD(CreateContainer)(QX_IN LPCWSTR pszName, QX_OUT IObjectContainer** ppContainer) PURE;  // 1
  // Removes the container's files, its database and its list entry.
  STDMETHOD(DeleteContainer)(QX_IN LPCWSTR pszName) PURE;  // 2
  // The list text ("Name\r\n" per container, caller frees) and the number of names; S_FALSE for
  // an empty list.
  STDMETHOD(EnumContainers)(QX_OUT DWORD* pdwCount, QX_OUT WSTRING_tag* pNames) PURE;  // 3
  STDMETHOD(Reserved1)() PURE;  // 4: S_OK
  STDMETHOD(Reserved2)() PURE;  // 5: S_OK

 protected:
  ~IContainerManager() = default;
};
QX_DECLARE_IID(IContainerManager, 0xC5FF6404, 0x3372, 0x11D3, 0xAD, 0x06, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

struct IContainerManager2 : IUnknown {
  STDMETHOD(OpenContainer)(QX_IN LPCWSTR pszName, QX_OUT IObjectContainer** ppContainer) PURE;  // 1
  // Gives back a container this client opened (others are ignored); S_OK. The caller still
  // releases its own pointer.
  STDMETHOD(CloseContainer)(QX_IN IObjectContainer* pContainer) PURE;  // 2

 protected:
  ~IContainerManager2() = default;
};
QX_DECLARE_IID(IContainerManager2, 0x7E1682A1, 0xD808, 0x4258, 0x95, 0x4C, 0xC8, 0x62, 0xDD, 0xFA, 0xF3, 0xA4);

// Backup and restore of containers through zip archives.
struct ISafeKeepContainer : IUnknown {
  STDMETHOD(BackupContainer)(QX_IN LPCWSTR pszName, QX_IN IUnknown* pTarget, QX_IN IEventHandler* pHandler,
                             QX_OUT DWORD* pdwCookie) PURE;  // 1
  STDMETHOD(RestoreContainer)(QX_IN IUnknown* pSource, QX_IN LPCWSTR pszName, QX_IN IEventHandler* pHandler,
                              QX_OUT DWORD* pdwCookie) PURE;  // 2
  STDMETHOD(Revoke)(QX_IN DWORD dwCookie) PURE;               // 3

 protected:
  ~ISafeKeepContainer() = default;
};
QX_DECLARE_IID(ISafeKeepContainer, 0x1384C3BA, 0xAD5D, 0x47F4, 0xA2, 0xDE, 0x30, 0x07, 0xEF, 0xD4, 0x31, 0x0E);

struct IContManagerVersionInfo : IUnknown {
  STDMETHOD(GetVersion)(QX_OUT VERSIONINFO_tag* pVersion) PURE;          // 1
  STDMETHOD(GetProtocolVersion)(QX_OUT VERSIONINFO_tag* pVersion) PURE;  // 2

 protected:
  ~IContManagerVersionInfo() = default;
};
QX_DECLARE_IID(IContManagerVersionInfo, 0xCE062011, 0x4A47, 0x465A, 0xB5, 0xA5, 0x16, 0x32, 0xDF, 0xBC, 0xEA, 0xCC);

// IContainerMode is declared with the container's services (qxcont/contsvc.h).

// Lexicographic order of version triples: 1, 0 or -1.
inline int CompareVersions(const VERSIONINFO_tag& a, const VERSIONINFO_tag& b) {
  if (a.major != b.major) return a.major > b.major ? 1 : -1;
  if (a.minor != b.minor) return a.minor > b.minor ? 1 : -1;
  if (a.release != b.release) return a.release > b.release ? 1 : -1;
  return 0;
}
