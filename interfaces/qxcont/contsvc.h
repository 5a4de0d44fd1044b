// Container-wide services of the object container: file and database statistics, the client-set
// mode word, the check of its files, its versions and the token that serialises long operations.
#pragma once

#include "qx/guid.h"
#include "qx/oleauto.h"
#include "qx/unknown.h"

// File and database sizes in bytes.
struct IContStatistics : IUnknown {
  STDMETHOD(GetTrendFileSize)(QX_OUT ULONGLONG* pSize) PURE;
  STDMETHOD(GetObjectFileSize)(QX_OUT ULONGLONG* pSize) PURE;
  STDMETHOD(GetDatabaseDataSize)(QX_OUT ULONGLONG* pSize) PURE;
  STDMETHOD(GetDatabaseLogSize)(QX_OUT ULONGLONG* pSize) PURE;
  // Ten slots without a meaning: E_NOTIMPL.
  STDMETHOD(Reserved1)(void*) PURE;
  STDMETHOD(Reserved2)(void*) PURE;
  STDMETHOD(Reserved3)(void*) PURE;
  STDMETHOD(Reserved4)(void*) PURE;
  STDMETHOD(Reserved5)(void*) PURE;
  STDMETHOD(Reserved6)(void*) PURE;
  STDMETHOD(Reserved7)(void*) PURE;
  STDMETHOD(Reserved8)(void*) PURE;
  STDMETHOD(Reserved9)(void*) PURE;
  STDMETHOD(Reserved10)(void*) PURE;

 protected:
  ~IContStatistics() = default;
};
QX_DECLARE_IID(IContStatistics, 0x4847735E, 0x593A, 0x4C3A, 0x8F, 0x03, 0x72, 0x01, 0x84, 0xCD, 0x7A, 0x4B);

// The mode word: F_MODE_ANALYSIS and 0x2 never together. Not stored in the container's files.
inline constexpr DWORD F_MODE_ANALYSIS = 0x1;
struct IContainerMode : IUnknown {
  STDMETHOD(setMode)(QX_IN DWORD dwMode) PURE;
  STDMETHOD(getMode)(QX_OUT DWORD* pdwMode) PURE;

 protected:
  ~IContainerMode() = default;
};
QX_DECLARE_IID(IContainerMode, 0xE32B4A71, 0x75FA, 0x11D5, 0x8B, 0xB6, 0x00, 0x80, 0x48, 0xB5, 0x32, 0x3E);

// Checks the free-block structure of the object file, then of the trend file.
struct ICheckContainer : IUnknown {
  STDMETHOD(CheckContainer)() PURE;

 protected:
  ~ICheckContainer() = default;
};
QX_DECLARE_IID(ICheckContainer, 0x27F59D01, 0xA598, 0x415E, 0x9A, 0x0C, 0x33, 0x6F, 0xAC, 0x91, 0x35, 0x51);

// The format and database versions of the container's root record.
struct IObjectContainerVersionInfo : IUnknown {
  STDMETHOD(GetContainerVersion)(QX_OUT DWORD* pFormat /*3*/, QX_OUT DWORD* pDatabase /*3*/) PURE;

 protected:
  ~IObjectContainerVersionInfo() = default;
};
QX_DECLARE_IID(IObjectContainerVersionInfo, 0x3DB57AEF, 0x6AED, 0x4B0A, 0xB6, 0x8D, 0x64, 0xA7, 0xE9, 0xAD, 0x3E,
               0x0B);

// One long client operation at a time (advisory). Kind 1 only.
struct IObjectContainerOpMgr : IUnknown {
  // E_PENDING with the running operation's name (a new BSTR) when the token is held.
  STDMETHOD(BeginOperation)(QX_IN BSTR bstrName, QX_IN DWORD dwKind, QX_OUT QX_UNIQUE BSTR* pbstrCurrent)
      QX_OUT_ON(E_PENDING) PURE;
  STDMETHOD(EndOperation)(QX_IN DWORD dwKind) PURE;

 protected:
  ~IObjectContainerOpMgr() = default;
};
QX_DECLARE_IID(IObjectContainerOpMgr, 0x677B3143, 0x4939, 0x4908, 0x9A, 0x71, 0x23, 0xC1, 0x7A, 0x31, 0x39, 0x76);

// Raw access to the container's two heap files, in-process only (never part of a remote proxy
// set): selector 1 the object file, 2 the trend file; any other E_INVALIDARG, a file that is not
// open E_FAIL. A written image replaces the file through a temporary file renamed over it.
struct HEAPIMAGE_tag;
struct IPrivateContainerFiles : IUnknown {
  STDMETHOD(ReopenFile)(QX_IN DWORD dwFile) PURE;
  STDMETHOD(CloseFile)(QX_IN DWORD dwFile) PURE;
  // The whole file in task memory (the caller frees data with CoTaskMemFree).
  STDMETHOD(ReadFile)(QX_IN DWORD dwFile, QX_OUT HEAPIMAGE_tag* pImage) PURE;
  STDMETHOD(WriteFile)(QX_IN DWORD dwFile, QX_IN const HEAPIMAGE_tag* pImage) PURE;
  STDMETHOD(Reserved)(void*) PURE;

 protected:
  ~IPrivateContainerFiles() = default;
};
QX_DECLARE_IID(IPrivateContainerFiles, 0x4375C6C7, 0xD6DE, 0x49EF, 0x8A, 0x29, 0x01, 0xDA, 0x8F, 0xD4, 0xB7, 0x10);

// Brings an older container to the current format and database versions.
struct IQXUpdateContainer : IUnknown {
  STDMETHOD(UpdateContainer)() PURE;

 protected:
  ~IQXUpdateContainer() = default;
};
QX_DECLARE_IID(IQXUpdateContainer, 0x7739FF74, 0x187B, 0x43F2, 0x8D, 0xC6, 0x10, 0x14, 0xAF, 0x6A, 0xC0, 0x77);

// The container updater of the data access objects, made through the root object's
// IObjectInterface: its one method brings the container's database up to date.
DEFINE_GUID(CLSID_ContainerUpdater, 0xA7495917, 0x63E3, 0x4A71, 0xAC, 0x76, 0xF8, 0xEA, 0x41, 0x83, 0xA6, 0xD8);
struct IDataAccessObjects_UpdateContainer_DAO : IUnknown {
  STDMETHOD(UpdateContainer)() PURE;

 protected:
  ~IDataAccessObjects_UpdateContainer_DAO() = default;
};
QX_DECLARE_IID(IDataAccessObjects_UpdateContainer_DAO, 0xF7975C7D, 0x1786, 0x47B0, 0x8E, 0x83, 0x60, 0x23, 0xDA, 0xA6,
               0xEB, 0xE5);

// The archive preparation object of the data access objects, made through the root object's
// IObjectInterface: its one method prepares the container's database before a backup.
DEFINE_GUID(CLSID_PrepareForArch, 0xFEF2EFC5, 0xF68A, 0x407C, 0x93, 0x83, 0xA6, 0xE2, 0x53, 0x5B, 0x6D, 0x1F);
struct IDataAccessObjects_PrepareForArch_DAO : IUnknown {
  STDMETHOD(PrepareForArch)() PURE;

 protected:
  ~IDataAccessObjects_PrepareForArch_DAO() = default;
};
QX_DECLARE_IID(IDataAccessObjects_PrepareForArch_DAO, 0xFE5A9DAB, 0x2982, 0x4754, 0xB5, 0xDE, 0x8E, 0x86, 0x5E, 0xD1,
               0xCA, 0x2A);
