// Measurement objects of ZeltDict_DomainObjects: one waveform, spectrum, band value, parameter
// value or orbit together with what is needed to read it (point, settings, alarm region,
// synchronisation records, run speeds). They hold the objects they are given by reference and
// compute nothing; across apartments and processes they travel by value.
// Method order is the vtable order; DISPIDs beside each accessor.
#pragma once

#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

// ---- Wave ----
// Wave, Spectrum, Band and Parameter have one dual interface each, which is also their
// IDispatch. Object getters hand out the held object's IDispatch; puts check the interface the
// member holds (IZeltDict_PointProp, IZeltDict_WaveProp, IZeltDict_DataArray,
// IZeltDict_SynhroWave_Data). SyncData is indexed 1 to 3.
struct IZeltDict_Wave : IDispatch {
  virtual HRESULT get_Point(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA1
  virtual HRESULT put_Point(QX_IN IDispatch* newVal) = 0;
  virtual HRESULT get_WaveProperties(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA2
  virtual HRESULT put_WaveProperties(QX_IN IDispatch* newVal) = 0;
  virtual HRESULT get_WaveData(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA3
  virtual HRESULT put_WaveData(QX_IN IDispatch* newVal) = 0;
  virtual HRESULT get_SyncData(QX_IN LONG lNdx, QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA4
  virtual HRESULT put_SyncData(QX_IN LONG lNdx, QX_IN IDispatch* newVal) = 0;

 protected:
  ~IZeltDict_Wave() = default;
};
QX_DECLARE_IID(IZeltDict_Wave, 0x990C105A, 0x2BFD, 0x4489, 0xB5, 0x95, 0xFF, 0x0A, 0x51, 0x98, 0x88, 0xC0);
QX_INTERFACE_BASES(IZeltDict_Wave, IDispatch);

// RunSpeedsData: an IZeltCommon_ObjectRefArray whose first element (when any) is a Parameter.
struct IZeltDict_Wave2 : IZeltDict_Wave {
  virtual HRESULT get_RunSpeedsData(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA5
  virtual HRESULT put_RunSpeedsData(QX_IN IDispatch* newVal) = 0;

 protected:
  ~IZeltDict_Wave2() = default;
};
QX_DECLARE_IID(IZeltDict_Wave2, 0x63E83DC4, 0x003E, 0x4469, 0xB7, 0xF4, 0x37, 0x6D, 0xE0, 0x92, 0x72, 0xF7);
QX_INTERFACE_BASES(IZeltDict_Wave2, IZeltDict_Wave, IDispatch);
DEFINE_GUID(CLSID_Wave, 0x0FADC655, 0x9552, 0x4489, 0xB3, 0x96, 0xD8, 0xAA, 0x61, 0xA3, 0x75, 0xEA);

// ---- Spectrum ----
struct IZeltDict_Spectrum : IDispatch {
  virtual HRESULT get_Point(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA1
  virtual HRESULT put_Point(QX_IN IDispatch* newVal) = 0;
  virtual HRESULT get_SpectrumProperties(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA2
  virtual HRESULT put_SpectrumProperties(QX_IN IDispatch* newVal) = 0;
  virtual HRESULT get_SpectrumData(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA3
  virtual HRESULT put_SpectrumData(QX_IN IDispatch* newVal) = 0;
  virtual HRESULT get_SyncData(QX_IN LONG lNdx, QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA4
  virtual HRESULT put_SyncData(QX_IN LONG lNdx, QX_IN IDispatch* newVal) = 0;

 protected:
  ~IZeltDict_Spectrum() = default;
};
QX_DECLARE_IID(IZeltDict_Spectrum, 0x0E2FB99D, 0x63D0, 0x45B6, 0xAC, 0x56, 0x0E, 0xA6, 0xFF, 0xFE, 0x5A, 0xC5);
QX_INTERFACE_BASES(IZeltDict_Spectrum, IDispatch);

struct IZeltDict_Spectrum2 : IZeltDict_Spectrum {
  virtual HRESULT get_RunSpeedsData(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA5
  virtual HRESULT put_RunSpeedsData(QX_IN IDispatch* newVal) = 0;

 protected:
  ~IZeltDict_Spectrum2() = default;
};
QX_DECLARE_IID(IZeltDict_Spectrum2, 0x2C314A0E, 0xC118, 0x42F3, 0x98, 0xDE, 0x88, 0xEF, 0x66, 0x99, 0x9D, 0xAD);
QX_INTERFACE_BASES(IZeltDict_Spectrum2, IZeltDict_Spectrum, IDispatch);
DEFINE_GUID(CLSID_Spectrum, 0xD97DA6B2, 0x761D, 0x42F8, 0x98, 0x66, 0x9E, 0xC4, 0x34, 0x43, 0xC1, 0xEF);

// ---- Band: one band value with an optional phase ----
struct IZeltDict_Band : IDispatch {
  virtual HRESULT get_Point(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA1
  virtual HRESULT put_Point(QX_IN IDispatch* newVal) = 0;
  virtual HRESULT get_BandProperties(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA2
  virtual HRESULT put_BandProperties(QX_IN IDispatch* newVal) = 0;
  virtual HRESULT get_RegionProperties(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA3
  virtual HRESULT put_RegionProperties(QX_IN IDispatch* newVal) = 0;
  virtual HRESULT get_BandData(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFA4
  virtual HRESULT put_BandData(QX_IN FLOAT newVal) = 0;
  // E_INVALIDARG until a phase has been put.
  virtual HRESULT get_PhaseData(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFA5
  virtual HRESULT put_PhaseData(QX_IN FLOAT newVal) = 0;

 protected:
  ~IZeltDict_Band() = default;
};
QX_DECLARE_IID(IZeltDict_Band, 0x3A04748D, 0xC54A, 0x4BAE, 0xB1, 0x5E, 0xA7, 0xFE, 0x4C, 0x8D, 0xA8, 0x23);
QX_INTERFACE_BASES(IZeltDict_Band, IDispatch);
DEFINE_GUID(CLSID_Band, 0x50EEE7CD, 0x4872, 0x4703, 0xB9, 0x6C, 0x6D, 0x47, 0xA0, 0x4F, 0x4E, 0xB9);

// ---- Parameter: one parameter value, which may be absent ----
struct IZeltDict_Parameter : IDispatch {
  virtual HRESULT get_Point(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA1
  virtual HRESULT put_Point(QX_IN IDispatch* newVal) = 0;
  virtual HRESULT get_ParamProperties(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA2
  virtual HRESULT put_ParamProperties(QX_IN IDispatch* newVal) = 0;
  virtual HRESULT get_RegionProperties(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA3
  virtual HRESULT put_RegionProperties(QX_IN IDispatch* newVal) = 0;
  // S_FALSE with 0.0 when no value is present.
  virtual HRESULT get_ParamData(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFA4
  virtual HRESULT put_ParamData(QX_IN FLOAT newVal) = 0;
  virtual HRESULT ClearData() = 0;  // 0xFA5

 protected:
  ~IZeltDict_Parameter() = default;
};
QX_DECLARE_IID(IZeltDict_Parameter, 0x2D8821FD, 0x88E4, 0x4713, 0xB6, 0xA5, 0xA6, 0x7F, 0x98, 0x17, 0x9E, 0x12);
QX_INTERFACE_BASES(IZeltDict_Parameter, IDispatch);
DEFINE_GUID(CLSID_Parameter, 0x55B3B094, 0x9E75, 0x4146, 0xAA, 0x1B, 0x1E, 0xC1, 0x55, 0x39, 0xD3, 0x32);

// ---- Orbit: two waveforms of one point (a property class with modification flags) ----
// WaveData is indexed 1 to 2 and SyncData 1 to 3; a put past the end extends the list with
// empty entries.
struct IZeltDict_Orbit : IDispatch {
  virtual HRESULT get_Point(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA1
  virtual HRESULT put_Point(QX_IN IDispatch* newVal) = 0;
  virtual HRESULT get_WaveProperties(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA2
  virtual HRESULT put_WaveProperties(QX_IN IDispatch* newVal) = 0;
  virtual HRESULT get_WaveData(QX_IN LONG lNdx, QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA3
  virtual HRESULT put_WaveData(QX_IN LONG lNdx, QX_IN IDispatch* newVal) = 0;
  virtual HRESULT get_SyncData(QX_IN LONG lNdx, QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA4
  virtual HRESULT put_SyncData(QX_IN LONG lNdx, QX_IN IDispatch* newVal) = 0;

 protected:
  ~IZeltDict_Orbit() = default;
};
QX_DECLARE_IID(IZeltDict_Orbit, 0x3DD888DF, 0x2878, 0x4E59, 0x96, 0xC1, 0xA6, 0xC1, 0x0D, 0x4C, 0x1B, 0xFE);

struct IZeltDict_Orbit2 : IZeltDict_Orbit {
  virtual HRESULT get_RunSpeedsData(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFA5
  virtual HRESULT put_RunSpeedsData(QX_IN IDispatch* newVal) = 0;

 protected:
  ~IZeltDict_Orbit2() = default;
};
QX_DECLARE_IID(IZeltDict_Orbit2, 0x94D3380D, 0x4708, 0x4921, 0xBC, 0x65, 0x95, 0xCC, 0xE0, 0x4E, 0x71, 0xA4);
QX_INTERFACE_BASES(IZeltDict_Orbit2, IZeltDict_Orbit);

struct IZeltDict_Orbit_ModFlags : IZeltDict_ModFlags {
  virtual HRESULT get_Point_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 7
  virtual HRESULT put_Point_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_WaveProperties_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 8
  virtual HRESULT put_WaveProperties_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_WaveData_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 9
  virtual HRESULT put_WaveData_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_SyncData_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0xA
  virtual HRESULT put_SyncData_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_Orbit_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_Orbit_ModFlags, 0x7B994CCB, 0x8CA1, 0x442D, 0xB5, 0x32, 0x6D, 0x15, 0x51, 0x53, 0xCC, 0xE7);
QX_INTERFACE_BASES(IZeltDict_Orbit_ModFlags, IZeltDict_ModFlags);

struct IZeltDict_Orbit2_ModFlags : IZeltDict_Orbit_ModFlags {
  virtual HRESULT get_RunSpeedsData_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0xB
  virtual HRESULT put_RunSpeedsData_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_Orbit2_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_Orbit2_ModFlags, 0x88C47038, 0x60C0, 0x4F0C, 0x9B, 0x6F, 0x83, 0x19, 0x37, 0x50, 0xBF, 0x57);
QX_INTERFACE_BASES(IZeltDict_Orbit2_ModFlags, IZeltDict_Orbit_ModFlags, IZeltDict_ModFlags);
DEFINE_GUID(CLSID_Orbit, 0xE1EDD725, 0xEFB7, 0x4BCB, 0x94, 0xCB, 0xF6, 0xCC, 0x15, 0x7D, 0x12, 0x94);
