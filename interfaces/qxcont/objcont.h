// Interfaces of the object container: the tree of typed objects addressed by OBJID, its events,
// global and system objects, private initialisation, rollback journal and identity services.
// Method order is the vtable order; every method returns HRESULT.
#pragma once

#include "qx/storage.h"
#include "qx/unknown.h"
#include "qxcont/guids.h"
#include "qxcont/records.h"

struct IUnknownContainerObject;

// The object container. Unknown objects answer E_HANDLE; a closed container E_FAIL.
struct IObjectContainer : IUnknown {
  // ---- navigation and information ----
  STDMETHOD(GetRootObject)(QX_OUT OBJID* pRoot) PURE;  // method 1
  STDMETHOD(EnumChildren)(QX_IN const OBJID* pParent, QX_IN DWORD dwMask, QX_OUT OBJINFO_tag* pInfo) PURE;
  STDMETHOD(GetParent)(QX_IN const OBJID* pObject, QX_OUT OBJID* pParent) PURE;
  STDMETHOD(FindCommonParent)(QX_IN const OBJID* pA, QX_IN const OBJID* pB, QX_OUT OBJID* pCommon) PURE;
  // Nearest strict ancestor of that class (null: any) whose name matches the pattern (null: any);
  // S_FALSE when none.
  STDMETHOD(FindSubParent)(QX_IN const OBJID* pStart, QX_IN QX_UNIQUE const GUID* pClass,
                           QX_IN QX_UNIQUE LPCWSTR pszName, QX_OUT OBJID* pFound) PURE;  // method 5
  STDMETHOD(FindSubChildren)(QX_IN const OBJID* pStart, QX_IN QX_UNIQUE const GUID* pClass,
                             QX_IN QX_UNIQUE LPCWSTR pszName, QX_IN DWORD dwFlagsMask, QX_IN DWORD dwMask,
                             QX_OUT OBJINFO_tag* pInfo) PURE;
  STDMETHOD(IsParentOf)(QX_IN const OBJID* pAncestor, QX_IN const OBJID* pObject) PURE;
  // Opens the object through its class factory. Mode 0 means F_OPEN_NORMAL; F_OPEN_NO_SHORTCUT
  // opens a shortcut itself. S_FALSE is a success (opened without making a new instance).
  STDMETHOD(OpenObject)(QX_IN const OBJID* pObject, QX_IN QX_UNIQUE IUnknown* pOuter, QX_IN REFIID riid,
                        QX_OUT QX_IID_IS(riid) void** ppv, QX_IN DWORD dwMode) PURE;  // method 8
  // Copies at most cchBuffer characters of the name; *pcchName receives the name's length + 1.
  STDMETHOD(GetObjectName)(QX_IN const OBJID* pObject, QX_IN DWORD cchBuffer,
                           QX_OUT QX_SIZE_IS(cchBuffer) LPWSTR pszBuffer, QX_INOUT QX_UNIQUE DWORD* pcchName) PURE;
  STDMETHOD(GetObjectClass)(QX_IN const OBJID* pObject, QX_OUT GUID* pClass) PURE;  // method 10
  STDMETHOD(GetObjectsInfo)(QX_IN QX_SIZE_IS(nCount) const OBJID* aObjects, QX_IN DWORD nCount,
                            QX_IN DWORD dwMask, QX_OUT OBJINFO_tag* pInfo) PURE;
  STDMETHOD(EnumLinks)(QX_IN const OBJID* pSource, QX_IN DWORD dwMask, QX_OUT OBJINFO_tag* pInfo) PURE;
  STDMETHOD(GetLinkSource)(QX_IN const OBJID* pObject, QX_OUT OBJID* pSource, QX_IN DWORD dwOneStep) PURE;
  // Unknown object: *pdwFlags 0 and S_FALSE.
  STDMETHOD(GetObjectFlags)(QX_IN const OBJID* pObject, QX_OUT DWORD* pdwFlags) PURE;  // method 14
  STDMETHOD(CheckObject)(QX_IN const OBJID* pObject) PURE;
  // Full path ("\" separated) or, with a class or name filter, the relative path from the
  // nearest matching ancestor. The caller frees the text.
  STDMETHOD(GetPathToSubParent)(QX_IN const OBJID* pObject, QX_IN QX_UNIQUE const GUID* pClass,
                                QX_IN QX_UNIQUE LPCWSTR pszName, QX_OUT WSTRING_tag* pPath) PURE;  // method 16
  STDMETHOD(EnumParents)(QX_IN const OBJID* pObject, QX_IN DWORD dwMask, QX_OUT OBJINFO_tag* pInfo) PURE;
  STDMETHOD(GetRelativePath)(QX_IN const OBJID* pBase, QX_IN const OBJID* pObject, QX_IN DWORD dwFlags,
                             QX_OUT WSTRING_tag* pPath) PURE;  // method 18
  STDMETHOD(FindByPath)(QX_IN LPCWSTR pszPath, QX_IN QX_UNIQUE const OBJID* pStart, QX_OUT OBJID* pFound,
                        QX_INOUT QX_UNIQUE WSTRING_tag* pCorrected) PURE;  // method 19
  STDMETHOD(FindAllByPath)(QX_IN LPCWSTR pszPath, QX_IN QX_UNIQUE const OBJID* pStart, QX_IN DWORD dwMask,
                           QX_OUT OBJINFO_tag* pInfo, QX_INOUT QX_UNIQUE WSTRING_tag* pCorrected) PURE;
  // ---- creation ----
  // The rollback group is passed by value; INVALID_GUID records no rollback entry.
  STDMETHOD(CreateObject)(QX_IN const OBJID* pParent, QX_IN LPCWSTR pszName, QX_IN QX_UNIQUE const GUID* pClass,
                          QX_IN GUID group, QX_OUT QX_UNIQUE OBJID* pNew) PURE;  // method 21
  STDMETHOD(CreateShortcut)(QX_IN const OBJID* pParent, QX_IN LPCWSTR pszName, QX_IN const OBJID* pTarget,
                            QX_IN DWORD dwReserved, QX_OUT QX_UNIQUE OBJID* pNew) PURE;
  STDMETHOD(CreateLink)(QX_IN const OBJID* pParent, QX_IN QX_UNIQUE LPCWSTR pszName, QX_IN const OBJID* pSource,
                        QX_IN GUID group, QX_OUT QX_UNIQUE OBJID* pNew) PURE;
  STDMETHOD(UnlinkObject)(QX_IN const OBJID* pObject) PURE;
  // ---- changes ----
  STDMETHOD(RenameObject)(QX_IN const OBJID* pObject, QX_IN LPCWSTR pszName, QX_IN GUID group) PURE;  // method 25
  STDMETHOD(Reserved)(QX_IN const OBJID* pObject) PURE;
  STDMETHOD(DeleteObject)(QX_IN const OBJID* pObject) PURE;
  STDMETHOD(DeleteTree)(QX_IN const OBJID* pObject, QX_IN GUID group) PURE;
  STDMETHOD(CopyObject)(QX_IN const OBJID* pSource, QX_IN QX_UNIQUE LPCWSTR pszName, QX_IN const OBJID* pNewParent,
                        QX_IN DWORD dwMode, QX_IN GUID group, QX_OUT QX_UNIQUE OBJID* pCopy) PURE;
  STDMETHOD(MoveObject)(QX_IN const OBJID* pSource, QX_IN QX_UNIQUE LPCWSTR pszName, QX_IN const OBJID* pNewParent,
                        QX_IN DWORD dwMode, QX_IN GUID group, QX_OUT QX_UNIQUE OBJID* pMoved) PURE;  // method 30
  STDMETHOD(MoveObjectPosition)(QX_IN const OBJID* pObject, QX_IN LONG nDelta, QX_IN GUID group) PURE;
  STDMETHOD(SetObjectNote)(QX_IN const OBJID* pObject, QX_IN QX_UNIQUE LPCWSTR pszNote) PURE;
  // Raises a container event for the object (0x100000: its status code changed).
  STDMETHOD(FireObjectEvent)(QX_IN const OBJID* pObject, QX_IN DWORD dwEvent) PURE;  // method 33

 protected:
  ~IObjectContainer() = default;
};
QX_DECLARE_IID(IObjectContainer, 0xAD3338E1, 0x3431, 0x11D3, 0xAD, 0x07, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// The sink of container events: a batch of `count` events; entry i is codes[i] for the object
// described by row i of the information (filled with the information bits of the mask given to
// Advise). The information belongs to the caller.
struct IObjectContainerEventHandler : IUnknown {
  STDMETHOD(OnContainerNotify)(QX_IN const OBJINFO_tag* pInfo, QX_IN DWORD count,
                               QX_IN QX_SIZE_IS(count) const DWORD* aCodes) PURE;

 protected:
  ~IObjectContainerEventHandler() = default;
};
QX_DECLARE_IID(IObjectContainerEventHandler, 0xAD3338E2, 0x3431, 0x11D3, 0xAD, 0x07, 0x00, 0x40, 0x95, 0xE1, 0xFB,
               0x18);

// Subscription to container events. The mask combines wanted event codes with OBJINFO_tag
// information bits; the filter object (may be null) restricts events to that object or, with
// bSubtree, its subtree; a non-zero flags mask keeps only descendants sharing a flag bit.
struct IObjectContainerEventSource : IUnknown {
  STDMETHOD(Advise)(QX_IN IObjectContainerEventHandler* pHandler, QX_IN DWORD dwMask,
                    QX_IN QX_UNIQUE const OBJID* pFilter, QX_IN BOOL bSubtree, QX_IN DWORD dwFlagsMask,
                    QX_OUT DWORD* pdwCookie) PURE;
  // S_FALSE when no subscription has that cookie.
  STDMETHOD(Unadvise)(QX_IN DWORD dwCookie) PURE;

 protected:
  ~IObjectContainerEventSource() = default;
};
QX_DECLARE_IID(IObjectContainerEventSource, 0xAD3338E3, 0x3431, 0x11D3, 0xAD, 0x07, 0x00, 0x40, 0x95, 0xE1, 0xFB,
               0x18);

// Container-wide global objects, one registered object per class. 0x80040002 when the class has
// no registered object.
struct IObjectContainerGlobals : IUnknown {
  STDMETHOD(RegisterGlobalObject)(QX_IN REFCLSID clsid, QX_IN const OBJID* pObject, QX_IN BOOL bReplace) PURE;
  STDMETHOD(UnregisterGlobalObject)(QX_IN REFCLSID clsid, QX_IN const OBJID* pObject) PURE;
  STDMETHOD(GetGlobalObjectInfo)(QX_IN REFCLSID clsid, QX_IN DWORD dwMask, QX_OUT OBJINFO_tag* pInfo) PURE;
  STDMETHOD(OpenGlobalObject)(QX_IN REFCLSID clsid, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;

 protected:
  ~IObjectContainerGlobals() = default;
};
QX_DECLARE_IID(IObjectContainerGlobals, 0x70A6EEA1, 0xA7C4, 0x11D3, 0xAD, 0x84, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// Initialisation and private services of a container (not remoted).
struct IPrivateContainer : IUnknown {
  // dwMode: qx::kContainerCreate or qx::kContainerOpenExisting.
  STDMETHOD(InitContainer)(QX_IN IUnknown* pManager, QX_IN LPCWSTR pszBasePath, QX_IN DWORD dwMode,
                           QX_IN LPCWSTR pszName) PURE;
  // dwFlags: F_OBJ_SHARED_STORAGE (the shared storage) or F_OBJ_PRIVATE_STORAGE (the object's
  // own); opened, or created when missing. Neither: E_INVALIDARG.
  STDMETHOD(OpenObjectStorage)(QX_IN DWORD dwFlags, QX_IN const OBJID* pObject, QX_OUT IStorage** ppStorage) PURE;
  STDMETHOD(Flush)() PURE;
  // Truncated to cch - 1 characters and terminated; S_FALSE when it did not fit.
  STDMETHOD(GetContainerName)(QX_IN DWORD cch, QX_OUT QX_SIZE_IS(cch) LPWSTR pszBuffer) PURE;
  STDMETHOD(GetContainerPath)(QX_IN DWORD cch, QX_OUT QX_SIZE_IS(cch) LPWSTR pszBuffer) PURE;

 protected:
  ~IPrivateContainer() = default;
};
QX_DECLARE_IID(IPrivateContainer, 0xC5FF6403, 0x3372, 0x11D3, 0xAD, 0x06, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// The container's system objects by kind: CLSID_EventLog (its event log),
// qx::kSystemObjectRunningObjects, qx::kSystemObjectTrendFile (the trend heap file as ITrendDatabase);
// any other kind creates a new object of that class.
struct IContainerSystemObjects : IUnknown {
  STDMETHOD(GetSystemObject)(QX_IN REFGUID kind, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;

 protected:
  ~IContainerSystemObjects() = default;
};
QX_DECLARE_IID(IContainerSystemObjects, 0xC5FF6409, 0x3372, 0x11D3, 0xAD, 0x06, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// Whether an object of a data-holding class has measured data.
struct IObjectDataDefined : IUnknown {
  // S_OK: has data; S_FALSE: has none.
  STDMETHOD(IsDataDefined)(QX_IN const OBJID* pObject) PURE;
  // S_FALSE and nothing changed for a class that holds no data.
  STDMETHOD(SetDataDefined)(QX_IN const OBJID* pObject, QX_IN BOOL bDefined) PURE;

 protected:
  ~IObjectDataDefined() = default;
};
QX_DECLARE_IID(IObjectDataDefined, 0xDE17D1B7, 0x5D06, 0x44CD, 0xB6, 0x56, 0xA7, 0x6A, 0x87, 0x1A, 0xBA, 0x14);

// Object identities by their GUID part.
struct IObjectIdFeatures : IUnknown {
  // Looks the object up by the GUID part of *pGiven (the 32-bit part is not trusted) and returns
  // its full identity; E_FAIL when it or an ancestor is missing or deleted, E_INVALIDARG for an
  // unknown GUID. pGiven and pResolved may point at the same record.
  STDMETHOD(ResolveObjectId)(QX_IN const OBJID* pGiven, QX_OUT OBJID* pResolved) PURE;
  STDMETHOD(ChangeObjectGuid)(QX_INOUT OBJID* pObject, QX_IN const OBJID* pNewId) PURE;

 protected:
  ~IObjectIdFeatures() = default;
};
QX_DECLARE_IID(IObjectIdFeatures, 0x117FFC64, 0x8755, 0x4A4A, 0x8E, 0x20, 0xBB, 0x9A, 0x9F, 0xD4, 0xA5, 0x0D);

// The container's rollback journal. Every method answers E_FAIL on a closed container.
struct IRollbackServer : IUnknown {
  // A new data record opened for writing; *pRecord its address.
  STDMETHOD(CreateRollbackData)(QX_OUT IStream** ppStream, QX_OUT OBJID* pRecord) PURE;
  STDMETHOD(DeleteRollbackData)(QX_IN const OBJID* pRecord) PURE;
  // Appends {head, group, record} at the end of the journal.
  STDMETHOD(AddRollbackEntry)(QX_IN const ROLLBACKDATA_tag* pHead, QX_IN const OBJID* pRecord,
                              QX_IN const GUID* pGroup) PURE;
  STDMETHOD(GetLastRollbackEntry)(QX_IN const GUID* pGroup, QX_OUT ROLLBACKDATA_tag* pHead,
                                  QX_OUT QX_UNIQUE OBJID* pObject) PURE;
  STDMETHOD(Rollback)(QX_IN DWORD dwCount, QX_IN const GUID* pGroup) PURE;
  STDMETHOD(Reserved1)(QX_IN DWORD dw1, QX_IN DWORD dw2) PURE;  // E_NOTIMPL
  STDMETHOD(Reserved2)(QX_IN DWORD dw1, QX_IN DWORD dw2) PURE;  // E_NOTIMPL
  STDMETHOD(GetRollbackCount)(QX_OUT DWORD* pdwCount, QX_OUT DWORD* pdwReserved) PURE;
  STDMETHOD(FlushRollback)(QX_IN DWORD dwReserved, QX_IN const GUID* pGroup) PURE;

 protected:
  ~IRollbackServer() = default;
};
QX_DECLARE_IID(IRollbackServer, 0xEBA0F372, 0x9CC4, 0x11D3, 0xAD, 0x79, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// Implemented by container objects that journal changes of their own data.
struct IRollbackClient : IUnknown {
  STDMETHOD(DoRollback)(QX_IN const ROLLBACKDATA_tag* pHead, QX_IN IStream* pData) PURE;
  STDMETHOD(FlushRollbackData)(QX_IN const ROLLBACKDATA_tag* pHead, QX_IN IStream* pData) PURE;

 protected:
  ~IRollbackClient() = default;
};
QX_DECLARE_IID(IRollbackClient, 0xEBA0F373, 0x9CC4, 0x11D3, 0xAD, 0x79, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// Helper objects that a container object creates for a caller through GetObjectInterface.
struct IObjectInterfaceInit : IUnknown {
  STDMETHOD(SetContainer)(QX_IN IObjectContainer* pContainer) PURE;
  STDMETHOD(SetObject)(QX_IN IUnknownContainerObject* pObject) PURE;
  // Reserved: the helpers answer E_NOTIMPL.
  STDMETHOD(SetReserved)(QX_IN QX_UNIQUE IUnknown* pReserved) PURE;  // method 3

 protected:
  ~IObjectInterfaceInit() = default;
};
QX_DECLARE_IID(IObjectInterfaceInit, 0x130D8F20, 0xB1B6, 0x11D5, 0x81, 0x13, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);
// The name the helper classes know the interface by.
using IAgregateableObjectConfig = IObjectInterfaceInit;
inline constexpr const IID& IID_IAgregateableObjectConfig = IID_IObjectInterfaceInit;

// The state word of every object (the third 32-bit value of its record): the alarm state that
// the tree carries upwards. A missing object: E_HANDLE.
struct IObjectState : IUnknown {
  STDMETHOD(GetState)(QX_IN const OBJID* pObject, QX_OUT DWORD* pdwState) PURE;  // method 1
  // S_OK without change when the value is the stored one; else writes it and raises the container
  // event 0x200000 for the object.
  STDMETHOD(SetState)(QX_IN const OBJID* pObject, QX_IN DWORD dwState) PURE;  // method 2

 protected:
  ~IObjectState() = default;
};
QX_DECLARE_IID(IObjectState, 0xB2CD0429, 0x6524, 0x48B9, 0xB0, 0xE6, 0xBD, 0xFC, 0x6A, 0x83, 0xC9, 0xE9);

// Closing a container (the container manager, when the last user gives it back).
struct IObjectContainer2 : IUnknown {
  // Tells the open objects that the container closes (IContainerClosing), stops the running
  // objects and releases the files; later calls answer E_FAIL.
  STDMETHOD(Close)() PURE;

 protected:
  ~IObjectContainer2() = default;
};
QX_DECLARE_IID(IObjectContainer2, 0xDBAF116A, 0xC80A, 0x418E, 0x98, 0x79, 0x68, 0x8E, 0x60, 0xD6, 0x50, 0x87);

// Events that container objects raise themselves (0x8000: the object's data changed).
struct IClientNotify : IUnknown {
  // Raises the event as given, without checking the object or whether the container is open.
  STDMETHOD(Notify)(QX_IN DWORD dwCode, QX_IN const OBJID* pObject) PURE;

 protected:
  ~IClientNotify() = default;
};
QX_DECLARE_IID(IClientNotify, 0xCC45033A, 0x022D, 0x4BF2, 0x93, 0x8B, 0xCC, 0xA0, 0x6D, 0xC0, 0x5B, 0x9D);

// The table of open containers that the container managers of a process share.
struct IPrivateContainerManager : IUnknown {
  STDMETHOD(Lock)(QX_IN BOOL bLock) PURE;
  // S_OK when an entry of that name (compared without case) was removed, S_FALSE when none.
  STDMETHOD(RemoveContainer)(QX_IN LPCWSTR pszName) PURE;

 protected:
  ~IPrivateContainerManager() = default;
};
QX_DECLARE_IID(IPrivateContainerManager, 0xC5FF6405, 0x3372, 0x11D3, 0xAD, 0x06, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// The database version of a container, answered by its archive database node. Triples are
// major, minor, release.
struct IDBVersionInfo : IUnknown {
  // S_FALSE: the database keeps no version.
  STDMETHOD(ReadVersion)(QX_OUT QX_UNIQUE DWORD* pCurrent, QX_OUT QX_UNIQUE DWORD* pCompatible) PURE;
  STDMETHOD(WriteVersion)(QX_IN const DWORD* pCurrent, QX_IN const DWORD* pCompatible) PURE;

 protected:
  ~IDBVersionInfo() = default;
};
QX_DECLARE_IID(IDBVersionInfo, 0xE4E5B8DE, 0x1E0B, 0x4D5E, 0xB5, 0xB6, 0xCF, 0x3A, 0x0A, 0xB0, 0x1B, 0xA1);

// The sizes of the container's database, in bytes (answered by the archive global object).
struct IDBSizeInfo : IUnknown {
  STDMETHOD(GetDataSize)(QX_OUT ULONGLONG* pSize) PURE;
  STDMETHOD(GetLogSize)(QX_OUT ULONGLONG* pSize) PURE;

 protected:
  ~IDBSizeInfo() = default;
};
QX_DECLARE_IID(IDBSizeInfo, 0xCBC5C8A5, 0x13A3, 0x4600, 0x8B, 0xBA, 0x76, 0xB7, 0x3E, 0x1C, 0xDC, 0xE9);

// One class, viewer or category as IClassEnumerator::GetClassInfo reports it. Lengths count
// the terminating zero; the texts are task memory freed by the caller.
struct CLASSINFO_tag {
  DWORD nNameLength;
  DWORD nIconLength;
  DWORD nLocaleDllLength;
  DWORD dwLocaleNameId;
  LPWSTR pszName;
  LPWSTR pszIcon;
  LPWSTR pszLocaleDll;
};

// Mask bits of the class enumerator's answers.
inline constexpr DWORD F_ENUMCLASS_CLSID = 0x1;
inline constexpr DWORD F_ENUMCLASS_NAME = 0x2;
inline constexpr DWORD F_ENUMCLASS_ICON = 0x4;
inline constexpr DWORD F_ENUMCLASS_LOCALE = 0x8;

// The installed container object classes, their categories and their viewers.
struct IClassEnumerator : IUnknown {
  STDMETHOD(EnumClasses)(QX_IN DWORD dwMask, QX_OUT ENUMCLASSDATA_tag* pData) PURE;
  STDMETHOD(EnumCategories)(QX_IN DWORD dwMask, QX_OUT ENUMCLASSDATA_tag* pData) PURE;
  STDMETHOD(EnumClassesOfCategory)(QX_IN REFGUID catid, QX_IN DWORD dwMask, QX_OUT ENUMCLASSDATA_tag* pData) PURE;
  // nCount 0: every viewer; else the viewers that implement one of the categories.
  STDMETHOD(EnumViewers)(QX_IN DWORD nCount, QX_IN QX_UNIQUE QX_SIZE_IS(nCount) const GUID* aCategories,
                         QX_IN DWORD dwMask, QX_OUT ENUMCLASSDATA_tag* pData) PURE;
  STDMETHOD(SetClassViewers)(QX_IN REFCLSID clsid, QX_IN QX_SIZE_IS(nCount) const GUID* aViewers,
                             QX_IN DWORD nCount) PURE;
  STDMETHOD(GetClassInfo)(QX_IN REFGUID id, QX_IN DWORD dwMask, QX_OUT CLASSINFO_tag* pInfo) PURE;
  STDMETHOD(EnumViewersOfClass)(QX_IN REFCLSID clsid, QX_IN DWORD nCount,
                                QX_IN QX_UNIQUE QX_SIZE_IS(nCount) const GUID* aCategories, QX_IN DWORD dwMask,
                                QX_OUT ENUMCLASSDATA_tag* pData) PURE;
  STDMETHOD(GetClassByName)(QX_IN LPCWSTR pszName, QX_OUT GUID* pClsid) PURE;

 protected:
  ~IClassEnumerator() = default;
};
QX_DECLARE_IID(IClassEnumerator, 0xC5FF640B, 0x3372, 0x11D3, 0xAD, 0x06, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// The category in which viewers register.
DEFINE_GUID(CATID_ARV_Viewer, 0xF4B2053E, 0xC386, 0x4B7F, 0x97, 0x14, 0xD4, 0xF9, 0x00, 0x0E, 0x6C, 0x01);
