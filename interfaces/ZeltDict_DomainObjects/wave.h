// Waveform settings and band-pass filter property classes of ZeltDict_DomainObjects.
// Method order is the vtable order; DISPIDs beside each accessor.
#pragma once

#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

// ---- WaveProp: waveform (time signal) settings ----
struct IZeltDict_WaveProp : IZeltDict_SignalProp {
  virtual HRESULT get_Samples(QX_OUT QX_RETVAL LONG* pVal) = 0;  // 0xFD3
  virtual HRESULT put_Samples(QX_IN LONG newVal) = 0;
  virtual HRESULT get_HighFrequency(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFD4, Hz
  virtual HRESULT put_HighFrequency(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_Averaging(QX_OUT QX_RETVAL IZeltDict_Averaging** pVal) = 0;  // 0xFD5
  virtual HRESULT put_Averaging(QX_IN IZeltDict_Averaging* newVal) = 0;
  // Sampling interval in seconds, 1 / (2.56 * HighFrequency); S_FALSE and 0 without a frequency.
  virtual HRESULT Dt(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFD6
  // Length of the record in seconds, Samples * Dt.
  virtual HRESULT T(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFD7
  // Time of sample n in seconds, n * Dt; n must be below Samples.
  virtual HRESULT tn(QX_IN LONG n, QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFD8

 protected:
  ~IZeltDict_WaveProp() = default;
};
QX_DECLARE_IID(IZeltDict_WaveProp, 0xA7B16847, 0x8EF1, 0x4034, 0xA0, 0x67, 0x77, 0x73, 0x2A, 0xAB, 0x47, 0x9C);
QX_INTERFACE_BASES(IZeltDict_WaveProp, IZeltDict_SignalProp, IZeltDict_StructProp);

struct IZeltDict_WaveProp2 : IZeltDict_WaveProp {
  virtual HRESULT get_LowFrequency(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFD9, Hz
  virtual HRESULT put_LowFrequency(QX_IN FLOAT newVal) = 0;

 protected:
  ~IZeltDict_WaveProp2() = default;
};
QX_DECLARE_IID(IZeltDict_WaveProp2, 0xDE8695DE, 0xB3E5, 0x4457, 0x9F, 0xD3, 0x9A, 0x9C, 0x7F, 0x77, 0xF6, 0xB3);
QX_INTERFACE_BASES(IZeltDict_WaveProp2, IZeltDict_WaveProp, IZeltDict_SignalProp, IZeltDict_StructProp);

struct IZeltDict_WaveProp_ModFlags : IZeltDict_SignalProp_ModFlags {
  virtual HRESULT get_Samples_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x39
  virtual HRESULT put_Samples_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_HighFrequency_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x3A
  virtual HRESULT put_HighFrequency_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Averaging_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x3B
  virtual HRESULT put_Averaging_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_WaveProp_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_WaveProp_ModFlags, 0x91A3D457, 0xDD72, 0x4C99, 0x8B, 0xE2, 0x17, 0xB9, 0xAC, 0xE5, 0xD2, 0xBA);
QX_INTERFACE_BASES(IZeltDict_WaveProp_ModFlags, IZeltDict_SignalProp_ModFlags, IZeltDict_StructProp_ModFlags,
                   IZeltDict_ModFlags);

struct IZeltDict_WaveProp2_ModFlags : IZeltDict_WaveProp_ModFlags {
  virtual HRESULT get_LowFrequency_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x3C
  virtual HRESULT put_LowFrequency_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_WaveProp2_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_WaveProp2_ModFlags, 0xE27BD431, 0xB1F3, 0x41F5, 0xAD, 0xA2, 0xEE, 0xDF, 0xFC, 0xFD, 0xAE, 0x00);
QX_INTERFACE_BASES(IZeltDict_WaveProp2_ModFlags, IZeltDict_WaveProp_ModFlags, IZeltDict_SignalProp_ModFlags,
                   IZeltDict_StructProp_ModFlags, IZeltDict_ModFlags);
DEFINE_GUID(CLSID_WaveProp, 0x634C9AA3, 0x0C5C, 0x429A, 0xA4, 0x72, 0x0F, 0x10, 0x00, 0x97, 0x1A, 0x1F);

// ---- Filter: a band-pass filter ----
// Setup types of PassBandSetupType (IEN_BANDSETUP_TYPE values): 1 centre and bandwidth,
// 2 octave, 3 third-octave, 4 explicit cut-off frequencies.
inline constexpr LONG kFilterSetupCentreBand = 1;
inline constexpr LONG kFilterSetupOctave = 2;
inline constexpr LONG kFilterSetupThirdOctave = 3;
inline constexpr LONG kFilterSetupCutoffs = 4;

struct IZeltDict_Filter : IZeltDict_StructProp {
  virtual HRESULT get_PassBandSetupType(QX_OUT QX_RETVAL IEN_BANDSETUP_TYPE** pVal) = 0;  // 0xFB5
  virtual HRESULT put_PassBandSetupType(QX_IN IEN_BANDSETUP_TYPE* newVal) = 0;
  virtual HRESULT get_CentralFreq(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFB6, Hz
  virtual HRESULT put_CentralFreq(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_PassBand(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFB7, Hz
  virtual HRESULT put_PassBand(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_LowerCutoffFreq(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFB8, Hz
  virtual HRESULT put_LowerCutoffFreq(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_UpperCutoffFreq(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFB9, Hz
  virtual HRESULT put_UpperCutoffFreq(QX_IN FLOAT newVal) = 0;
  // Nominal octave (11) and third-octave (33) centre frequencies in Hz; shared, read-only.
  virtual HRESULT get_OctaveCentralFreqArray1(QX_OUT QX_RETVAL IOLEFloatArray** pVal) = 0;    // 0xFBA
  virtual HRESULT get_OctaveCentralFreqArray1_3(QX_OUT QX_RETVAL IOLEFloatArray** pVal) = 0;  // 0xFBB
  virtual HRESULT get_UserData(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFBC
  virtual HRESULT put_UserData(QX_IN IDispatch* newVal) = 0;
  // Early-bound only (no DISPID): the flags of UserData (1) and PassBandSetupType (2).
  virtual HRESULT get_UserData_changed(QX_OUT VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_UserData_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_PassBandSetupType_changed(QX_OUT VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_PassBandSetupType_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_Filter() = default;
};
QX_DECLARE_IID(IZeltDict_Filter, 0x87790873, 0x141C, 0x46CA, 0xA8, 0xF4, 0x63, 0xED, 0x4B, 0x50, 0x0A, 0x50);
QX_INTERFACE_BASES(IZeltDict_Filter, IZeltDict_StructProp);

struct IZeltDict_Filter_ModFlags : IZeltDict_StructProp_ModFlags {
  virtual HRESULT get_CentralFreq_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1B
  virtual HRESULT put_CentralFreq_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_PassBand_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1C
  virtual HRESULT put_PassBand_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_LowerCutoffFreq_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1D
  virtual HRESULT put_LowerCutoffFreq_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_UpperCutoffFreq_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1E
  virtual HRESULT put_UpperCutoffFreq_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_Filter_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_Filter_ModFlags, 0x0D3B3CE4, 0x570F, 0x4E9D, 0xBB, 0x57, 0x19, 0x28, 0xA3, 0x30, 0xE7, 0xD1);
QX_INTERFACE_BASES(IZeltDict_Filter_ModFlags, IZeltDict_StructProp_ModFlags, IZeltDict_ModFlags);
DEFINE_GUID(CLSID_Filter, 0xE435F5C7, 0x5F42, 0x480C, 0x9F, 0x3B, 0x5B, 0xAC, 0xFE, 0xCD, 0x0B, 0x7E);
