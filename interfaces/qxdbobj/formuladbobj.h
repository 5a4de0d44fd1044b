// The database objects of calculated parameters (library FormulaObjectDbObj): the settings class
// (IDBStructObject with an IFormulaObject_Settings template) and the values class (IDBDataValue).
#pragma once

#include "qxdbobj/qxdbobj.h"

DEFINE_GUID(CLSID_CCalculatedObjects_DBSetting_Impl, 0x8085B969, 0xF77D, 0x47FA, 0x88, 0x04, 0xA5, 0xD5, 0x01, 0x9A,
            0x34, 0xA3);
DEFINE_GUID(CLSID_CCalculatedObjects_DBValue_Impl, 0x62BB00B9, 0xD3D1, 0x453A, 0x99, 0x26, 0xF2, 0x8D, 0x81, 0x08,
            0xD7, 0x1F);
