// The container object contract and the class factories of the container object classes: what
// the container, the class libraries and the clients of container objects share.
#pragma once

#include "qx/storage.h"
#include "qx/unknown.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxbasecf/parts.h"

// Every container object. Methods return the container's HRESULT unchanged where they ask it.
struct IUnknownContainerObject : IUnknown {
  // The container's GetObjectsInfo for this one object.
  STDMETHOD(GetObjectInfo)(QX_IN DWORD dwMask, QX_OUT OBJINFO_tag* pInfo) PURE;  // method 1
  // CLSID_ObjectContainer: the object's container; CLSID_EventLog: the object's default event log;
  // any other class E_INVALIDARG.
  STDMETHOD(QueryObject)(QX_IN REFCLSID clsid, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  STDMETHOD(GetObjectStatusCode)(QX_OUT DWORD* pdwCode) PURE;
  STDMETHOD(SetObjectStatusCode)(QX_IN DWORD dwCode) PURE;
  STDMETHOD(ChildSetStatusCode)(QX_IN const OBJID* pChild, QX_IN DWORD dwCode) PURE;
  // The object's properties changed (also called by the container after creating the object).
  STDMETHOD(UpdateProp)() PURE;
  // The event log of that name (null or empty: the object's default log).
  STDMETHOD(QueryEventLog)(QX_IN QX_UNIQUE LPCSTR pszName, QX_IN REFIID riid,
                           QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 7

 protected:
  ~IUnknownContainerObject() = default;
};
QX_DECLARE_IID(IUnknownContainerObject, 0x558F89F1, 0x39B2, 0x11D3, 0xAD, 0x0C, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// A copied object that needs the whole copied tree: the heap copies a tree top-down in list
// order, so the copies of objects listed after this one do not exist yet when it is opened as a
// copy. Once CopyObject has copied the whole tree, it calls CopyCompleted on each copy that
// answers this interface (in the order they were made); a failed copy calls none.
struct ICopyCompletion : IUnknown {
  STDMETHOD(CopyCompleted)() PURE;

 protected:
  ~ICopyCompletion() = default;
};
QX_DECLARE_IID(ICopyCompletion, 0xFB35D024, 0xEFF8, 0x4EE0, 0x80, 0xE5, 0x20, 0x59, 0xF7, 0x47, 0x7E, 0x7B);

// The container is closed while objects of it are open. Close calls ContainerClosing on every
// class factory it took objects from, before it stops its running objects and takes the heap
// lock; a factory that answers this interface passes the call on to each of its open objects of
// that container that answers it too. An object lets go there of what it keeps only for the
// container's sake and that holds the object in turn (helpers that hold their owner), so that
// the object ends once its users let go of it. The object stays usable as the object of a closed
// container. The call may come more than once; the result is not looked at.
struct IContainerClosing : IUnknown {
  STDMETHOD(ContainerClosing)(QX_IN IObjectContainer* pContainer) PURE;

 protected:
  ~IContainerClosing() = default;
};
QX_DECLARE_IID(IContainerClosing, 0x28247089, 0xB6B1, 0x4560, 0xB6, 0x1B, 0xE6, 0x91, 0xB1, 0xEF, 0x75, 0x42);

// The class factory of a container object class, got with CoGetClassObject. It keeps the open
// objects of its class, so that one OBJID of one container has at most one live object.
struct IClassObjectFactory : IClassFactory {
  // Opens (CREATEDATA_tag::dwMode F_OPEN_NORMAL), creates (F_OPEN_CREATE) or re-creates after a
  // restore (F_OPEN_COPY) the object; F_OPEN_IF_OPEN answers S_FALSE and creates nothing unless
  // the object is open.
  STDMETHOD(CreateObject)(QX_IN REFIID riid, QX_IN const CREATEDATA_tag* pData,
                          QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 3
  // The container deleted the object: it drops the data it keeps (opened just for that if closed).
  STDMETHOD(ObjectDeleted)(QX_IN const CREATEDATA_tag* pData) PURE;
  // The container renamed or moved the object.
  STDMETHOD(RenameObject)(QX_IN const CREATEDATA_tag* pData, QX_IN QX_UNIQUE LPCWSTR pszNewName) PURE;  // method 5

 protected:
  ~IClassObjectFactory() = default;
};
QX_DECLARE_IID(IClassObjectFactory, 0xC5FF6400, 0x3372, 0x11D3, 0xAD, 0x06, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// One open object as IClassObjectFactory2::GetOpenObjects reports it.
struct OPENOBJECT_tag {
  OBJID objid;
  IObjectContainer* pContainer;  // counted: the receiver releases it
  ULONG nRefCount;               // the object's reference count when it was listed
};

// The factory as the objects of its class and the debug spy see it: in-process only, reached by
// pointer, never through QueryInterface (it has no IID).
struct IClassObjectFactory2 : IClassObjectFactory {
  // TRUE enters, FALSE leaves the lock of the open-object list (recursive); S_OK.
  STDMETHOD(LockObjectList)(QX_IN BOOL bLock) PURE;  // method 6
  // Takes the object off the open-object list (its last reference is going); S_OK, S_FALSE when
  // it was not listed.
  STDMETHOD(RemoveObject)(QX_IN const CREATEDATA_tag* pData) PURE;
  // Copies up to nCapacity records of open objects and returns how many objects are open.
  STDMETHOD_(DWORD, GetOpenObjects)(QX_OUT QX_SIZE_IS(nCapacity) OPENOBJECT_tag* aObjects,
                                    QX_IN DWORD nCapacity) PURE;  // method 8

 protected:
  ~IClassObjectFactory2() = default;
};
