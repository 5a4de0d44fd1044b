// Data events between container objects and what the container runtime uses of the container
// support classes: the data-event sink and source, the multi-event source that container objects
// aggregate, and the initialisation contract of aggregated parts.
#pragma once

#include "qx/storage.h"
#include "qx/unknown.h"
#include "qxclass/classids.h"  // CLSID_ModelVariableNode
#include "qxcont/records.h"

// The data-event sink.
struct IEventHandler : IUnknown {
  // A data event of the sender: event type and data object (either may mean nothing for a type).
  STDMETHOD(EvDataChanged)(QX_IN IUnknown* pSender, QX_IN DWORD dwType, QX_IN QX_UNIQUE IUnknown* pData) PURE;
  STDMETHOD(EvSourceTerminated)(QX_IN IUnknown* pSender) PURE;

 protected:
  ~IEventHandler() = default;
};
QX_DECLARE_IID(IEventHandler, 0xB6ABABAF, 0x7770, 0x4DC1, 0x86, 0xEE, 0x43, 0x60, 0xEE, 0xD1, 0x21, 0xC2);

// Parameters of IEventSource::SetHandlerParam.
DEFINE_GUID(GUID_EventHandlerFlags, 0x76112441, 0x457C, 0x11D3, 0xAD, 0x1C, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
DEFINE_GUID(GUID_EventHandlerInterval, 0x76112442, 0x457C, 0x11D3, 0xAD, 0x1C, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// A source of data events.
struct IEventSource : IUnknown {
  // *pdwCookie is in and out. pSubscriber names a persistent subscriber (an object-identity
  // scalar) for the flags that ask for one.
  STDMETHOD(Advise)(QX_IN QX_UNIQUE IEventHandler* pHandler, QX_INOUT DWORD* pdwCookie, QX_IN DWORD dwFlags,
                    QX_IN QX_UNIQUE IUnknown* pSubscriber) PURE;
  STDMETHOD(Unadvise)(QX_IN DWORD dwCookie) PURE;
  STDMETHOD(SetHandlerParam)(QX_IN DWORD dwCookie, QX_IN REFGUID param, QX_IN DWORD dwValue,
                             QX_IN DWORD dwReserved) PURE;

 protected:
  ~IEventSource() = default;
};
QX_DECLARE_IID(IEventSource, 0x3CF92C39, 0xE7C2, 0x43F2, 0x9D, 0xFA, 0x5C, 0x82, 0x79, 0x70, 0x59, 0x72);

struct IEventSourceInfo : IUnknown {
  STDMETHOD(GetHandlerCount)(QX_OUT DWORD* pdwCount) PURE;
  STDMETHOD(GetPersistentCount)(QX_OUT DWORD* pdwCount) PURE;

 protected:
  ~IEventSourceInfo() = default;
};
QX_DECLARE_IID(IEventSourceInfo, 0xF1EEB171, 0xA487, 0x477E, 0x97, 0x7E, 0x5C, 0x34, 0x9D, 0xC9, 0x42, 0xA4);

// The contract of a part that a container object aggregates.
struct IAgregateInit : IUnknown {
  // owner, its container, the object's storage, the object's identity, the open mode and the
  // name (or prefix) of the part's streams.
  STDMETHOD(Init)(QX_IN IUnknown* pOwner, QX_IN IUnknown* pContainer, QX_IN QX_UNIQUE IStorage* pStorage,
                  QX_IN QX_UNIQUE const OBJID* pObject, QX_IN DWORD dwMode, QX_IN QX_UNIQUE LPCWSTR pszStream) PURE;
  // Forgets owner and container (the owner is going away).
  STDMETHOD(Detach)() PURE;
  // Removes the part's stored data (the object is being deleted).
  STDMETHOD(DeleteData)() PURE;

 protected:
  ~IAgregateInit() = default;
};
QX_DECLARE_IID(IAgregateInit, 0x2E347124, 0x53B4, 0x11D3, 0xAD, 0x29, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// The multi-event source: in-process, aggregatable; answers IEventSource, IEventSourceInfo and
// IAgregateInit. Its handlers are kept under the stream prefix kMultiEventSourcePrefix.
DEFINE_GUID(CLSID_MultiEventSource, 0x5547BFC1, 0x4040, 0x11D3, 0xAD, 0x12, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
namespace qx {
inline constexpr const char16_t* kMultiEventSourcePrefix = u"MSG_HANDLERS_";
// The stream of the owner's storage that holds the persistent subscribers: a 32-bit count, then
// per subscriber its OBJID (20 bytes), flags and cookie (32-bit each), little-endian.
inline constexpr const char16_t* kMultiEventSourceStream = u"MultiEventSourceStream";
}

// Flags of a multi-event source subscription (IEventSource::Advise, GUID_EventHandlerFlags).
inline constexpr DWORD F_EVH_ASYNC_TERMINATE = 0x02;  // source-termination notices go through the thread pool
inline constexpr DWORD F_EVH_SUSPENDED = 0x04;        // no data events; not counted as active
inline constexpr DWORD F_EVH_RESUME = 0x08;           // with GUID_EventHandlerFlags: resume a suspended one
inline constexpr DWORD F_EVH_THROTTLED = 0x10;        // events closer than the minimum interval are dropped
inline constexpr DWORD F_EVH_PERSISTENT = 0x20;       // the subscriber is a container object, kept by OBJID

// The other classes of the container support classes library.
DEFINE_GUID(CLSID_RegionState, 0x86330C8F, 0x415E, 0x4CB0, 0xA2, 0x25, 0x50, 0x51, 0x10, 0x7E, 0x3D, 0xD9);
DEFINE_GUID(CLSID_CollectorRoutePoints, 0xCC829832, 0x8DD7, 0x46DC, 0xBD, 0x66, 0x56, 0xAA, 0x23, 0x0E, 0x12, 0xA6);
DEFINE_GUID(CLSID_RecalcBand, 0x9605DB4F, 0xBD3A, 0x461A, 0xB7, 0xE5, 0xF2, 0x99, 0xFC, 0x05, 0x52, 0xD5);
DEFINE_GUID(CLSID_QXMinimizeContainer, 0x83139C1A, 0x9D9A, 0x47C1, 0xBC, 0xCF, 0xC1, 0xCA, 0x5B, 0xCB, 0xC5, 0xC4);
DEFINE_GUID(CLSID_ImpTxtStruct, 0x4CBF103E, 0x9CA2, 0x42C5, 0x8D, 0xC8, 0x75, 0x30, 0x5A, 0x8D, 0x20, 0x0B);
DEFINE_GUID(CLSID_ExpTxtStruct, 0x16FE7496, 0x4588, 0x4774, 0xBD, 0xF7, 0x0B, 0xD0, 0xB5, 0x26, 0x6F, 0x17);
DEFINE_GUID(CLSID_RouteNodeRefCollection, 0x7EE446D5, 0x3CF2, 0x46E8, 0x98, 0xE6, 0xE6, 0x33, 0x0D, 0x3B, 0x31, 0x17);

// The region state (CLSID_RegionState) answers IAgregateableObjectConfig (qxcont/objcont.h):
// SetContainer, SetObject (the owning tree node), then SetReserved(child) recomputes the state
// words from the child's parent up to the owner; child answers IObjidScalar.
// Children of the model-variable class (CLSID_ModelVariableNode) never raise their parent's
// state word.
