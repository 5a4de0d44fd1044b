// What the signal view's data access objects use of their neighbours: the container classes
// they look for around a signal, and the inspection recalculation service of a machine.
#pragma once

#include "qx/guid.h"
#include "qx/unknown.h"
#include "qxclass/classids.h"  // the container classes looked for around a signal
#include "qxdao/polarview.h"

// The inspection recalculation service of a machine, reached through the machine's
// IObjectInterface::GetObjectInterface.
DEFINE_GUID(CLSID_SurveyDataRecalcDAO, 0x524EEE35, 0x6ABE, 0x46FD, 0x97, 0xAF, 0x22, 0xAB, 0xDB, 0x34, 0xC1, 0xD6);

struct IQXPL_InspectionDataRecalculating : IUnknown {
  STDMETHOD(Reserved3)() PURE;  // 3
  // Recomputes the calculated values of the machine events whose keys the IIntArray holds.
  STDMETHOD(RecalculateMachineEvents)(QX_IN IUnknown* pEventKeys) PURE;  // 4

 protected:
  ~IQXPL_InspectionDataRecalculating() = default;
};
QX_DECLARE_IID(IQXPL_InspectionDataRecalculating, 0x6606C9F2, 0xD1C3, 0x4651, 0xAA, 0x5D, 0xA8, 0x1E, 0x6F, 0x74,
               0x88, 0x09);
