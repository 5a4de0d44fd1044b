// Object references of container objects: the reference collection that a container object
// aggregates (persistent references to other objects of its container, found again by paths
// relative to the owner), its data-event variant that follows the data of every target, and the
// local event interfaces through which an event-following object receives and gives data events
// in the same process. Method order is the vtable order.
#pragma once

#include "qx/comobject.h"
#include "qx/storage.h"
#include "qx/unknown.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxcontsup/qxcontsup.h"

// ---- Classes ----
DEFINE_GUID(CLSID_ObjectRefCollection, 0xF38264A1, 0x3FFD, 0x11D3, 0xAD, 0x12, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
DEFINE_GUID(CLSID_DataEventHandler, 0xF38264A2, 0x3FFD, 0x11D3, 0xAD, 0x12, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// ---- Reference flags ----
inline constexpr DWORD F_OBJREF_EVENTS = 0x01;      // "E": forward the target's data events
inline constexpr DWORD F_OBJREF_DATA = 0x02;        // "D": keep the target's current data
inline constexpr DWORD F_OBJREF_ADVISE2 = 0x04;     // "A": advise in mode 2 instead of 1
inline constexpr DWORD F_OBJREF_PARENT = 0x08;      // "P": the target is the owner's parent
inline constexpr DWORD F_OBJREF_RELATIVE = 0x10;    // "O": the target is found relative to the owner
inline constexpr DWORD F_OBJREF_EXTRA = 0x20;       // "X": kept and shown only
inline constexpr DWORD F_OBJREF_PERSISTENT = 0x40;  // "S": persistent advise filtered by the owner

// Event-source advise modes chosen by a reference; F_ADVISE_FILTERED asks a persistent advise
// whose subscriber is the object-identity scalar given with it.
inline constexpr DWORD F_ADVISE_MODE1 = 1;
inline constexpr DWORD F_ADVISE_MODE2 = 2;
inline constexpr DWORD F_ADVISE_FILTERED = 0x20;

// The data-event sink of the owner of a data-event handler (an event-following container
// object): the methods of IEventHandler, answered by a part of the owner.
struct ILocalEventHandler : IUnknown {
  STDMETHOD(EvDataChanged)(QX_IN IUnknown* pSender, QX_IN DWORD dwValue, QX_IN QX_UNIQUE IUnknown* pData) PURE;
  STDMETHOD(EvSourceTerminated)(QX_IN IUnknown* pSender) PURE;

 protected:
  ~ILocalEventHandler() = default;
};
QX_DECLARE_IID(ILocalEventHandler, 0x81D9A262, 0x3D9E, 0x11D3, 0xAD, 0x0F, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// Direct advising of an event-following object by objects of the same process.
struct ILocalEventSource : IUnknown {
  // The two last arguments are not used.
  STDMETHOD(Advise)(QX_IN IEventHandler* pSink, QX_OUT DWORD* pdwCookie, QX_IN DWORD dwReserved1,
                    QX_IN DWORD dwReserved2) PURE;  // method 1
  STDMETHOD(Unadvise)(QX_IN DWORD dwCookie) PURE;
  // Not used; S_OK.
  STDMETHOD(SetParam)(QX_IN DWORD dw1, QX_IN DWORD dw2, QX_IN DWORD dw3, QX_IN DWORD dw4) PURE;  // method 3

 protected:
  ~ILocalEventSource() = default;
};
QX_DECLARE_IID(ILocalEventSource, 0x81D9A261, 0x3D9E, 0x11D3, 0xAD, 0x0F, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

struct IObjectRefCollection;

// Told after the references of a collection were replaced as a whole (SetData, text import).
// Kept by the collection without a reference; in-process only.
struct IObjectRefCollectionChangeNotifyHandler {
  virtual HRESULT OnObjectRefCollectionChanged() = 0;

 protected:
  ~IObjectRefCollectionChangeNotifyHandler() = default;
};

// Binding of a reference collection to its owner; its first three methods are IAgregateInit's:
// Init binds the collection to container, storage and owner identity and loads the stream named
// by the collection name (the last argument) followed by "cfg" (owner and open mode are not
// used); Detach forgets container and storage; DeleteData clears the collection.
struct IObjectRefCollectionInit : IAgregateInit {
  // The references in bulk; the receiver frees the arrays.
  STDMETHOD(GetData)(QX_OUT OBJREF_COLLECTION_DATA_tag* pData) PURE;  // method 4
  // Replaces the references (targets, or names and texts when aObjectId is null); the result of
  // saving.
  STDMETHOD(SetData)(QX_IN const OBJREF_COLLECTION_DATA_tag* pData) PURE;
  STDMETHOD(SetChangeNotify)(QX_IN QX_UNIQUE IObjectRefCollectionChangeNotifyHandler* pHandler) PURE;  // method 6

 protected:
  ~IObjectRefCollectionInit() = default;
};
QX_DECLARE_IID(IObjectRefCollectionInit, 0x81D9A263, 0x3D9E, 0x11D3, 0xAD, 0x0F, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
QX_INTERFACE_BASES(IObjectRefCollectionInit, IAgregateInit);

// The references of a collection, by index (indexes below Count; E_INVALIDARG, 0, -1 or null
// beyond). The pointers that Text and Name return stay valid while the caller holds Lock.
struct IObjectRefCollection : IUnknown {
  STDMETHOD(Lock)(QX_IN BOOL bLock) PURE;  // method 1
  STDMETHOD_(DWORD, Count)() PURE;
  STDMETHOD(GetCount)(QX_OUT DWORD* pdwCount) PURE;
  // The reference's resolve status when it is a failure, else the container's OpenObject of the
  // target with these arguments.
  STDMETHOD(OpenObject)(QX_IN DWORD nIndex, QX_IN QX_UNIQUE IUnknown* pOuter, QX_IN REFIID riid,
                        QX_OUT QX_IID_IS(riid) void** ppv, QX_IN DWORD dwMode) PURE;
  // The target's path; returns the resolve status.
  STDMETHOD(GetText)(QX_IN DWORD nIndex, QX_OUT WSTRING_tag* pText) PURE;  // method 5
  STDMETHOD(GetName)(QX_IN DWORD nIndex, QX_OUT WSTRING_tag* pName) PURE;
  STDMETHOD(GetObjid)(QX_IN DWORD nIndex, QX_OUT OBJID* pObjid) PURE;
  STDMETHOD(GetFlags)(QX_IN DWORD nIndex, QX_OUT DWORD* pdwFlags) PURE;
  STDMETHOD(GetUserData)(QX_IN DWORD nIndex, QX_OUT DWORD* pdwData) PURE;
  STDMETHOD(SetUserData)(QX_IN DWORD nIndex, QX_IN DWORD dwData) PURE;  // method 10
  STDMETHOD_(LPCWSTR, Text)(QX_IN DWORD nIndex) PURE;
  STDMETHOD_(LPCWSTR, Name)(QX_IN DWORD nIndex) PURE;
  STDMETHOD_(OBJID, Objid)(QX_IN DWORD nIndex) PURE;
  STDMETHOD_(DWORD, Flags)(QX_IN DWORD nIndex) PURE;
  STDMETHOD_(DWORD, UserData)(QX_IN DWORD nIndex) PURE;  // method 15
  // The first reference whose name equals the text exactly; -1 when none or the text is null.
  STDMETHOD_(LONG, FindByName)(QX_IN QX_UNIQUE LPCWSTR pszName) PURE;
  STDMETHOD(Remove)(QX_IN DWORD nIndex) PURE;
  STDMETHOD(Add)(QX_IN QX_UNIQUE LPCWSTR pszName, QX_IN QX_UNIQUE LPCWSTR pszText, QX_IN DWORD dwFlags,
                 QX_IN DWORD dwUserData) PURE;
  STDMETHOD(Clear)() PURE;
  // The container's GetObjectsInfo of all targets in order.
  STDMETHOD(GetObjectsInfo)(QX_IN DWORD dwMask, QX_OUT OBJINFO_tag* pInfo) PURE;  // method 20

 protected:
  ~IObjectRefCollection() = default;
};
QX_DECLARE_IID(IObjectRefCollection, 0xC5FF63FE, 0x3372, 0x11D3, 0xAD, 0x06, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// A reference collection that advises the targets and forwards their data events.
struct IDataEventHandler : IObjectRefCollection {
  // Counted: only the first call advises (S_FALSE for the others).
  STDMETHOD(AdviseAll)(QX_IN QX_UNIQUE ILocalEventHandler* pSink, QX_IN BOOL bWantData) PURE;  // method 21
  // Only the call that brings the count back to 0 unadvises (S_FALSE for the others).
  STDMETHOD(UnadviseAll)() PURE;
  // S_FALSE while advised; otherwise every reference fetches its target's current data.
  STDMETHOD(RefreshData)() PURE;
  // E_FAIL when the reference holds no current data.
  STDMETHOD(QueryCurrentData)(QX_IN DWORD nIndex, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  STDMETHOD_(DWORD, IsDataChanged)(QX_IN DWORD nIndex) PURE;
  STDMETHOD(ResetDataChanged)(QX_IN DWORD nIndex) PURE;  // method 26

 protected:
  ~IDataEventHandler() = default;
};
QX_DECLARE_IID(IDataEventHandler, 0xC5FF63FF, 0x3372, 0x11D3, 0xAD, 0x06, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
QX_INTERFACE_BASES(IDataEventHandler, IObjectRefCollection);
