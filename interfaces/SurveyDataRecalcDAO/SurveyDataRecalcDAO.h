// SurveyDataRecalcDAO: the recalculation of the calculated values of stored inspections. A
// container object hands it out through IObjectInterface::GetObjectInterface (the container first,
// then the object itself, through IAgregateableObjectConfig); that object is the attached object.
//
// For every machine at or below the attached object, each inspection of the run is read back into
// the machine's objects, its band sets, computed bands and monitoring formulas recompute, and the
// results are saved; then the alarm states are recomputed from the machine's latest inspection.
// A run works only on a container in analysis mode (IContainerMode F_MODE_ANALYSIS).
//
// Each recalculation call runs in a worker thread while the calling thread waits; progress goes to
// the one registered IEventHandler (IEventSource of the object) on the worker thread:
// EvDataChanged(null, percent, an IObjidScalar of the machine) with 0, 1, the steps, 100 per
// machine. The calls answer S_OK whatever the outcome; GetStatus gives it.
#pragma once

#include "qx/comobject.h"  // QX_INTERFACE_BASES
#include "qx/guid.h"
#include "qx/oleauto.h"
#include "qx/unknown.h"

DEFINE_GUID(CLSID_SurveyDataRecalcDAO, 0x524EEE35, 0x6ABE, 0x46FD, 0x97, 0xAF, 0x22, 0xAB, 0xDB, 0x34, 0xC1, 0xD6);

struct IQXPL_InspectionDataRecalculating : IUnknown {
  // Every inspection whose EVENT_TIME lies in the closed interval; a null bound leaves that side
  // open (both null: every inspection).
  STDMETHOD(Recalculate_TimeInterval)(QX_IN QX_UNIQUE const FILETIME* start,
                                      QX_IN QX_UNIQUE const FILETIME* end) PURE;  // slot 3
  // The inspections whose MACHINE_EVENT_ID values the IIntArray holds, in its order; each machine
  // takes those of its own. Null: E_INVALIDARG.
  STDMETHOD(Recalculate_MachineEvents)(QX_IN IUnknown* events) PURE;  // slot 4
  // E_NOTIMPL.
  STDMETHOD(Reserved)(QX_IN QX_UNIQUE IUnknown* reserved) PURE;  // slot 5
  // The outcome of the last run: *succeeded, its HRESULT (E_UNEXPECTED until a run succeeded) and
  // an IIntEnum (value: percent, description: "init", "done", or "" before any run) asked for iid.
  STDMETHOD(GetStatus)(QX_OUT BOOL* succeeded, QX_OUT HRESULT* result, QX_IN REFIID iid,
                       QX_OUT QX_IID_IS(iid) void** status) PURE;  // slot 6

 protected:
  ~IQXPL_InspectionDataRecalculating() = default;
};
QX_DECLARE_IID(IQXPL_InspectionDataRecalculating, 0x6606C9F2, 0xD1C3, 0x4651, 0xAA, 0x5D, 0xA8, 0x1E, 0x6F, 0x74,
               0x88, 0x09);

// The regions-only runs: the database recomputes the region values of every inspection of the run,
// then the alarm states are recomputed; no value is loaded or computed.
struct IQXPL_InspectionDataRecalculating2 : IQXPL_InspectionDataRecalculating {
  STDMETHOD(RecalculateRegions_TimeInterval)(QX_IN QX_UNIQUE const FILETIME* start,
                                             QX_IN QX_UNIQUE const FILETIME* end) PURE;  // slot 7
  STDMETHOD(RecalculateRegions_MachineEvents)(QX_IN IUnknown* events) PURE;              // slot 8

 protected:
  ~IQXPL_InspectionDataRecalculating2() = default;
};
QX_DECLARE_IID(IQXPL_InspectionDataRecalculating2, 0x9A758DE1, 0x84B2, 0x44C4, 0xBE, 0xE8, 0x70, 0x6F, 0x32, 0x76,
               0x30, 0x4E);
QX_INTERFACE_BASES(IQXPL_InspectionDataRecalculating2, IQXPL_InspectionDataRecalculating);
