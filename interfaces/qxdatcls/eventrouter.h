// The machine event router: a helper object that a machine's container object hands out
// (GetObjectInterface, configured through IAgregateableObjectConfig) so that the machine's
// events can be read as a trend of the machine through ITrendStorage. It reads through the
// database's machine-event reader (CLSID_DBMachineValue) with the caller's filter set plus the
// event group 8; the caller's set is not changed. Writing (ITrendWriteData) gives E_NOTIMPL.
#pragma once

#include "qxcont/objcont.h"

DEFINE_GUID(CLSID_MachineEventRouter, 0x9867E101, 0xB0E0, 0x11D5, 0x81, 0x12, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

// The event group the router reads.
inline constexpr ULONG kMachineEventRouterGroup = 8;
