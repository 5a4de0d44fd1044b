// What the signal view's data access objects use of their neighbours: the container classes
// they look for around a signal, and the inspection recalculation service of a machine.
#pragma once

#include "qx/guid.h"
#include "qx/oleauto.h"
#include "qx/unknown.h"
#include "qxclass/classids.h"  // the container classes looked for around a signal
#include "qxdao/polarview.h"
// The inspection recalculation service of a machine (CLSID_SurveyDataRecalcDAO), reached through
// the machine's IObjectInterface::GetObjectInterface.
#include "SurveyDataRecalcDAO/SurveyDataRecalcDAO.h"

struct IIntArray;

// ---- The signal view's data access objects (served by WaveScopeDAO; created by CLSID only and
// bound through IObjectInterfaceInit: SetContainer, then SetObject) ----
// "QXPL_SgnView_PointInspSignalDAO": one signal of a point, one machine event per request.
DEFINE_GUID(CLSID_QXPL_SgnView_PointInspSignalDAO, 0xBB78C8AE, 0x5B2B, 0x4A73, 0x99, 0x1A, 0x10, 0x91, 0x1F, 0x14,
            0x66, 0xA3);
// "QXPL_SgnView_PointInspSignalListDAO": the signal list of a point.
DEFINE_GUID(CLSID_QXPL_SgnView_PointInspSignalListDAO, 0xD6968B98, 0x3D03, 0x4F02, 0xB5, 0xC9, 0x00, 0xA0, 0xBC, 0xF6,
            0x95, 0xC0);
// "QXPL_OrbitSgnView_PointInspDAO": the orbit of a two-channel point.
DEFINE_GUID(CLSID_QXPL_OrbitSgnView_PointInspDAO, 0x7463D853, 0x7798, 0x4BAF, 0x90, 0xEC, 0x1F, 0x4A, 0xCE, 0x66, 0x48,
            0x9E);

// The signal list of a point: descriptions, measurements, signal data per machine event.
struct IQXPL_SgnView_PointInspSignalListDAO : IUnknown {
  // The machine (ISvo_Machine), the element (IZeltDict_MachineElementProp), the point's settings
  // (IZeltDict_PointProp), the signal's settings (as IDispatch), the rotation-speed descriptions
  // and the bands (object-reference arrays) and the measurements in the time window (an
  // object-reference array of IZeltDict_DataAttributes, newest first), each queried for its IID.
  STDMETHOD(GetPointData)(QX_IN REFIID riidMachine, QX_OUT QX_IID_IS(riidMachine) void** ppMachine,
                          QX_IN REFIID riidElement, QX_OUT QX_IID_IS(riidElement) void** ppElement,
                          QX_IN REFIID riidPoint, QX_OUT QX_IID_IS(riidPoint) void** ppPointSettings,
                          QX_OUT IDispatch** ppSignalSettings, QX_IN REFIID riidRunSpeeds,
                          QX_OUT QX_IID_IS(riidRunSpeeds) void** ppRunSpeedProps, QX_IN REFIID riidBands,
                          QX_OUT QX_IID_IS(riidBands) void** ppBands, QX_IN REFIID riidList,
                          QX_OUT QX_IID_IS(riidList) void** ppMeasurements) PURE;  // slot 3
  // One ISgnView_SignalData per machine event of the keys, in an object-reference array.
  STDMETHOD(GetSignals)(QX_IN IIntArray* pEventKeys, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppSignals) PURE;
  STDMETHOD(GetSignalState)(QX_OUT LONG* pState) PURE;  // slot 5
  // Stores the rotation frequency (Hz) of the tachometer point of that number at the event.
  STDMETHOD(SetRunSpeed)(QX_IN LONG eventKey, QX_IN LONG pointNumber, QX_IN float value) PURE;  // slot 6

 protected:
  ~IQXPL_SgnView_PointInspSignalListDAO() = default;
};
QX_DECLARE_IID(IQXPL_SgnView_PointInspSignalListDAO, 0xB4C30C06, 0xCC99, 0x4C69, 0xA0, 0xF8, 0xB7, 0xE6, 0x6F, 0x41,
               0x2B, 0xAC);

// One signal of a point: its icon name, its measurements and one domain signal per request.
struct IQXPL_SgnView_PointInspSignalDAO : IUnknown {
  STDMETHOD(GetMeasurements)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppMeasurements) PURE;  // slot 3
  STDMETHOD(GetSignalIcon)(QX_OUT BSTR* pIconName) PURE;                                             // slot 4
  // The machine and element descriptions (the same objects every call) and a new Wave or
  // Spectrum object of the event (IZeltDict_Wave2 / IZeltDict_Spectrum2).
  STDMETHOD(GetSignal)(QX_IN LONG eventKey, QX_IN REFIID riidMachine, QX_OUT QX_IID_IS(riidMachine) void** ppMachine,
                       QX_IN REFIID riidElement, QX_OUT QX_IID_IS(riidElement) void** ppElement,
                       QX_OUT IUnknown** ppSignal) PURE;  // slot 5

 protected:
  ~IQXPL_SgnView_PointInspSignalDAO() = default;
};
QX_DECLARE_IID(IQXPL_SgnView_PointInspSignalDAO, 0x8FBB36AB, 0x4F5B, 0x4A87, 0x97, 0x3C, 0x8A, 0x69, 0xE7, 0x05, 0xBE,
               0x91);

// The orbit of a two-channel point: the events both channels measured and one orbit per event.
struct IQXPL_OrbitSgnView_PointInspDAO : IUnknown {
  STDMETHOD(GetMeasurements)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppMeasurements) PURE;  // slot 3
  STDMETHOD(GetSignalState)(QX_OUT LONG* pState) PURE;                                               // slot 4
  // An orbit object (IZeltDict_Orbit2) of the event queried for riid.
  STDMETHOD(GetOrbit)(QX_IN LONG eventKey, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppOrbit) PURE;  // slot 5

 protected:
  ~IQXPL_OrbitSgnView_PointInspDAO() = default;
};
QX_DECLARE_IID(IQXPL_OrbitSgnView_PointInspDAO, 0x457387AD, 0xDAA0, 0x4786, 0xA8, 0x83, 0x65, 0x29, 0xD8, 0x29, 0xF5,
               0xC1);
