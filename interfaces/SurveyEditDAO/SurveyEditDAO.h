// SurveyEditDAO: the data access of the inspections editor. A machine object hands it out through
// IObjectInterface::GetObjectInterface (bound with IObjectInterfaceInit: the container, then the
// machine); it lists the machine's inspections, reads and writes the values of the machine's
// parameters in one inspection and sets an inspection's comment.
#pragma once

#include "qx/guid.h"
#include "qx/oleauto.h"
#include "qx/unknown.h"

// "QXPL_SurveyEdit_MachineInspectionsDAO"
DEFINE_GUID(CLSID_QXPL_SurveyEdit_MachineInspectionsDAO, 0x39909BF5, 0x6774, 0x4D54, 0xAA, 0xEF, 0x96, 0x5A, 0x47,
            0x30, 0x8F, 0x3B);

struct IQXPL_SurveyEdit_MachineInspectionsDAO : IUnknown {
  // An object-reference array of IZeltDict_DataAttributes, one per inspection of the machine in
  // its time window, newest first: DataTime, EventId, and as UserData an IIntEnum whose
  // description is the inspection's comment.
  STDMETHOD(GetInspections)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppInspections) PURE;  // slot 3
  // Two object-reference arrays of IZeltDict_Parameter: the parameters of the machine's points
  // whose unit belongs to the first unit list, then the others; each carries its value in the
  // inspection, or none.
  STDMETHOD(GetInspectionParams)(QX_IN LONG inspectionId, QX_IN REFIID riid1, QX_OUT QX_IID_IS(riid1) void** ppParams1,
                                 QX_IN REFIID riid2, QX_OUT QX_IID_IS(riid2) void** ppParams2) PURE;  // slot 4
  // Stores the value of every parameter of both arrays that carries one, then recalculates the
  // inspection; the recalculation's failure is answered after the values were stored.
  STDMETHOD(SetInspectionParams)(QX_IN LONG inspectionId, QX_IN IUnknown* pParams1,
                                 QX_IN IUnknown* pParams2) PURE;  // slot 5
  STDMETHOD(SetInspectionComment)(QX_IN LONG inspectionId, QX_IN BSTR comment) PURE;  // slot 6

 protected:
  ~IQXPL_SurveyEdit_MachineInspectionsDAO() = default;
};
QX_DECLARE_IID(IQXPL_SurveyEdit_MachineInspectionsDAO, 0x567C9E4D, 0x3565, 0x4262, 0xBB, 0x80, 0xC8, 0x8D, 0x2A, 0x4C,
               0x2A, 0x14);
