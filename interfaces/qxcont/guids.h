// Classes, categories and fixed values of the object container and its manager.
#pragma once

#include "qx/guid.h"
#include "qx/types.h"

// The all-objects category: every container object class implements it ("ARV_ContainerObject").
DEFINE_GUID(CATID_ARV_ContainerObject, 0x10D23840, 0x48D6, 0x11D3, 0xAD, 0x1E, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
// The object container class of qxcont (the identity of its system objects' owner as well:
// IUnknownContainerObject::QueryObject with this class asks the container that holds an object).
DEFINE_GUID(CLSID_ObjectContainer, 0xC5FF6408, 0x3372, 0x11D3, 0xAD, 0x06, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
// The container manager, in-process in qxcont; the container server creates it aggregated under
// its class factory.
DEFINE_GUID(CLSID_ContainerManager, 0xCF5108F2, 0xBAD9, 0x49D0, 0x83, 0x24, 0x1A, 0x85, 0xE4, 0x4C, 0xDD, 0x98);
// The class and AppID under which the container server serves the manager.
DEFINE_GUID(CLSID_ContainerServer, 0xC5FF6406, 0x3372, 0x11D3, 0xAD, 0x06, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
// The class enumerator of qxcont.
DEFINE_GUID(CLSID_ClassEnumerator, 0xC5FF6407, 0x3372, 0x11D3, 0xAD, 0x06, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// Global object (IObjectContainerGlobals) of the archive database node: the connection source of
// the database objects.
DEFINE_GUID(CLSID_ArchiveDbNode, 0xA78B64D4, 0x4A3C, 0x11D3, 0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

namespace qx {

// Kinds of IContainerSystemObjects::GetSystemObject beside the event-log class (CLSID_EventLog).
DEFINE_GUID(kSystemObjectRunningObjects, 0x40F74E31, 0x40C4, 0x11D3, 0xAD, 0x13, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
DEFINE_GUID(kSystemObjectTrendFile, 0x40F74E32, 0x40C4, 0x11D3, 0xAD, 0x13, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// Modes of IPrivateContainer::InitContainer.
inline constexpr DWORD kContainerCreate = 1;
inline constexpr DWORD kContainerOpenExisting = 3;

// Container event codes (one per batch entry) and the information bits that ride in the same
// Advise mask.
inline constexpr DWORD kContainerEventCreated = 0x1000;       // appeared (created or undeleted)
inline constexpr DWORD kContainerEventDeleted = 0x2000;       // disappeared
inline constexpr DWORD kContainerEventRenamed = 0x4000;       // renamed; a watched object changed
inline constexpr DWORD kContainerEventDataChanged = 0x8000;   // raised by objects (IClientNotify)
inline constexpr DWORD kContainerEventUnlinked = 0x20000;
inline constexpr DWORD kContainerEventPosition = 0x40000;
inline constexpr DWORD kContainerEventNote = 0x80000;
inline constexpr DWORD kContainerEventStatusCode = 0x100000;  // raised by objects (FireObjectEvent)
inline constexpr DWORD kContainerEventState = 0x200000;
// The viewers' subscription: created, deleted, renamed, with names.
inline constexpr DWORD kViewerContainerEventMask = 0x7004;

}  // namespace qx
