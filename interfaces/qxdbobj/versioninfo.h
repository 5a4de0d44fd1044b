// The database version and size classes of the database objects (IDBVersionInfo and IDBSizeInfo
// with IDBConnectableObject; the interfaces are in qxcont/objcont.h). The container's archive
// database node creates them per call, connected to itself.
#pragma once

#include "qx/unknown.h"

DEFINE_GUID(CLSID_DBVersionInfo, 0x4FD201E3, 0xF324, 0x453C, 0xB3, 0x3A, 0x1A, 0x17, 0xEA, 0x3E, 0x7D, 0xA4);
DEFINE_GUID(CLSID_DBSizeInfo, 0x53E16CED, 0xA299, 0x45D8, 0xB8, 0x67, 0x17, 0x8D, 0xE6, 0xB4, 0x55, 0x8D);
