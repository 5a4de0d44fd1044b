// SurveyDataShuttle: the reader and the writer of inspection values that the recalculation of
// stored inspections uses. Both work on a database connection of their own, which they take
// from the archive's IARV_ADODB_Factory given to setConnection.
//
// The reader keeps lists of the settings whose stored values are wanted (waves, spectra,
// parameters, alarm regions, each in a temporary table of its connection), reads one
// inspection's values of all listed settings at once and hands out one setting's value at a
// time as a value object. The writer hands computed values, registrations and save requests to
// the database's usp_recalc_* procedures.
//
// Classes that select a list: waves CLSID_RetentionWave; spectra CLSID_RetentionSpectrum;
// parameters CLSID_CalcPhase, CLSID_CalcBand, CLSID_RetentionParam; regions
// CLSID_ParamRegionAbsVal, CLSID_ParamRegionAbsDiff, CLSID_ParamRegionRelDiff. Any other class,
// or a null one, is refused with E_INVALIDARG wherever a list is chosen.
#pragma once

#include "qx/unknown.h"

DEFINE_GUID(CLSID_QXPL_InspectionDataReader, 0x5622332E, 0x5D01, 0x4873, 0xA0, 0xF8, 0x5A, 0xC1, 0x35, 0x88, 0x94,
            0x67);
DEFINE_GUID(CLSID_QXPL_InspectionDataWriter, 0x52F0B9A2, 0xFCDD, 0x49BB, 0x92, 0xEB, 0x0E, 0x75, 0x08, 0x13, 0xAB,
            0x8B);

// What reader and writer share; both interface ids of a class lead to one table of operations.
struct IQXPL_InspectionDataLink : IUnknown {
  // source must answer IARV_ADODB_Factory (null: E_INVALIDARG). The object is reset first, then
  // gets its connection and prepares its statements; a failure leaves it reset.
  STDMETHOD(setConnection)(QX_IN IUnknown* source) PURE;
  // Reader: empties its four lists and drops the values read. Writer: empties the work set.
  STDMETHOD(clearInspData)() PURE;

 protected:
  ~IQXPL_InspectionDataLink() = default;
};
QX_DECLARE_IID(IQXPL_InspectionDataLink, 0x767C99A7, 0x1EB2, 0x448B, 0x96, 0x53, 0xFB, 0x57, 0x8B, 0xDE, 0xCE, 0x91);

struct IQXPL_InspectionDataReader : IQXPL_InspectionDataLink {
  // Lists a setting (a second time: the database's primary-key failure).
  STDMETHOD(RegisterDbObject)(QX_IN const CLSID* cls, QX_IN LONG settingsId) PURE;
  STDMETHOD(UnregisterDbObject)(QX_IN const CLSID* cls, QX_IN LONG settingsId) PURE;
  // Reads the values of every listed setting in one inspection (a MACHINE_EVENT_ID).
  STDMETHOD(ReadFromDb)(QX_IN LONG machineEventId) PURE;
  // The value of one setting in the inspection read last: IFloatArray (waves, spectra),
  // IFloatScalar (parameters) or IIntScalar (regions). E_POINTER when the inspection has none
  // (*value untouched); HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for a float blob whose length is
  // not a multiple of 4.
  STDMETHOD(getData)(QX_IN const CLSID* cls, QX_IN LONG settingsId, QX_OUT IUnknown** value) PURE;

 protected:
  ~IQXPL_InspectionDataReader() = default;
};
QX_DECLARE_IID(IQXPL_InspectionDataReader, 0xDDA77809, 0x687E, 0x46F2, 0xA9, 0x75, 0xFC, 0xB1, 0x72, 0x34, 0x8F, 0x4F);

// The reader as the recalculation of a machine with copies of one element model uses it: the
// copies' values share their setting and are told apart by the sub-machine of their point events.
struct IQXPL_InspectionDataReader2 : IQXPL_InspectionDataReader {
  // The value of one setting at the point events of one sub-machine in the inspection read last,
  // as getData gives it; E_POINTER when that sub-machine has none.
  STDMETHOD(getSubMachineData)(QX_IN const CLSID* cls, QX_IN LONG settingsId, QX_IN LONG subMachineId,
                               QX_OUT IUnknown** value) PURE;

 protected:
  ~IQXPL_InspectionDataReader2() = default;
};
QX_DECLARE_IID(IQXPL_InspectionDataReader2, 0x3B8E6F52, 0x91C4, 0x4D2A, 0xB7, 0x1E, 0x6C, 0x05, 0xD9, 0x42, 0xA8, 0x13);

// Every operation but UnregisterDbObject answers E_ABORT before a successful setConnection
// (clearInspData E_INVALIDARG).
struct IQXPL_InspectionDataWriter : IQXPL_InspectionDataLink {
  // Registers a computed setting whose stored values a save replaces (cls and pointId unused).
  STDMETHOD(RegisterDbObject)(QX_IN const CLSID* cls, QX_IN LONG settingsId, QX_IN LONG pointId) PURE;
  // Does nothing: S_OK.
  STDMETHOD(UnregisterDbObject)(QX_IN const CLSID* cls, QX_IN LONG settingsId, QX_IN LONG pointId) PURE;
  // Writes the work set for the inspection.
  STDMETHOD(WriteToDb)(QX_IN LONG machineEventId) PURE;
  // Recomputes the inspection's alarm-region states.
  STDMETHOD(RecalcRegions)(QX_IN LONG machineEventId) PURE;
  // Adds a computed value (an IFloatScalar) of a setting whose owner is pointId (a measurement
  // point, or the monitoring-formulas object of a calculated parameter).
  STDMETHOD(setData)(QX_IN const CLSID* cls, QX_IN LONG settingsId, QX_IN LONG pointId, QX_IN IUnknown* value) PURE;

 protected:
  ~IQXPL_InspectionDataWriter() = default;
};
QX_DECLARE_IID(IQXPL_InspectionDataWriter, 0x904139DD, 0xCAD6, 0x47E6, 0x9B, 0xA0, 0x72, 0x0F, 0x76, 0x45, 0xCE, 0x36);
