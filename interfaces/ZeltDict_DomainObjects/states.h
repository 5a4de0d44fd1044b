// ZeltDict_DomainObjects: state classes (TechnicalState, OperationRegime) and Averaging.
#pragma once

#include "ZeltDict_DomainObjects/common.h"

// ---- TechnicalState: a machine's state stamped with data attributes ----
struct IZeltDict_TechnicalState : IDispatch {
  // IUnknown takes vtable slots 0 to 2 and IDispatch 3 to 6, so this getter is slot 7 and
  // get_State is slot 9. The attributes are an object, and its returned reference is the caller's
  // to release.
  virtual HRESULT get_Attributes(QX_OUT QX_RETVAL IZeltDict_DataAttributes** pVal) = 0;  // DISPID 0xFA1
  virtual HRESULT put_Attributes(QX_IN IZeltDict_DataAttributes* newVal) = 0;
  virtual HRESULT get_State(QX_OUT QX_RETVAL IEN_MACHINE_STATE_TYPES** pVal) = 0;  // DISPID 0xFA2
  virtual HRESULT put_State(QX_IN IEN_MACHINE_STATE_TYPES* newVal) = 0;

 protected:
  ~IZeltDict_TechnicalState() = default;
};
// The IID stands for exactly this set of slots. Callers compiled against it rely on the layout, so
// by the COM rules a changed method list needs a new interface with a new IID.
QX_DECLARE_IID(IZeltDict_TechnicalState, 0x764CB6F1, 0x5DE5, 0x420B, 0x9B, 0x71, 0x07, 0xF1, 0xC1, 0x8C, 0xE4, 0x23);

// Flag numbers are the property numbers minus 0xF9A: Attributes 0xFA1 gives 7 and State 0xFA2
// gives 8. Replacing the stamp and replacing the state are thus recorded apart.
struct IZeltDict_TechnicalState_ModFlags : IZeltDict_ModFlags {
  virtual HRESULT get_Attributes_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 7
  virtual HRESULT put_Attributes_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_State_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 8
  virtual HRESULT put_State_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_TechnicalState_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_TechnicalState_ModFlags, 0xE2C01FA4, 0x2A9E, 0x42F4, 0x8C, 0x70, 0xE8, 0x55, 0x19, 0xF2, 0x60, 0x7F);
QX_INTERFACE_BASES(IZeltDict_TechnicalState_ModFlags, IZeltDict_ModFlags);

DEFINE_GUID(CLSID_TechnicalState, 0xAFEBC591, 0x0194, 0x4091, 0x8D, 0x5C, 0x0B, 0xDC, 0x15, 0xFA, 0x82, 0x19);

// ---- OperationRegime: a machine's operating regime stamped with data attributes ----
struct IZeltDict_OperationRegime : IDispatch {
  virtual HRESULT get_Attributes(QX_OUT QX_RETVAL IZeltDict_DataAttributes** pVal) = 0;  // DISPID 0xFA1
  virtual HRESULT put_Attributes(QX_IN IZeltDict_DataAttributes* newVal) = 0;
  // The layout equals that of the technical state, with Regime at 0xFA2 where State is there. Only
  // the IID tells the two apart, so a cast in place of QueryInterface would call the wrong
  // accessor without a compile error.
  virtual HRESULT get_Regime(QX_OUT QX_RETVAL IEN_MACHINE_REGIME_TYPES** pVal) = 0;  // DISPID 0xFA2
  virtual HRESULT put_Regime(QX_IN IEN_MACHINE_REGIME_TYPES* newVal) = 0;

 protected:
  ~IZeltDict_OperationRegime() = default;
};
QX_DECLARE_IID(IZeltDict_OperationRegime, 0x5D648113, 0xE3EF, 0x4E3E, 0x9D, 0xF5, 0x4A, 0x70, 0x89, 0xE4, 0x26, 0xF0);

// Flags 7 and 8 are the same numbers as in the technical-state twin, but 8 means Regime here. Keep
// the interface with the number when flags are handled generically.
struct IZeltDict_OperationRegime_ModFlags : IZeltDict_ModFlags {
  virtual HRESULT get_Attributes_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 7
  virtual HRESULT put_Attributes_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Regime_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 8
  virtual HRESULT put_Regime_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_OperationRegime_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_OperationRegime_ModFlags, 0x6768473A, 0x9FA5, 0x4D9B, 0x9A, 0x10, 0x2E, 0xD1, 0xC5, 0x5B, 0x41, 0x7A);
QX_INTERFACE_BASES(IZeltDict_OperationRegime_ModFlags, IZeltDict_ModFlags);

DEFINE_GUID(CLSID_OperationRegime, 0xE5331521, 0xC627, 0x4F31, 0xB1, 0x6A, 0xF2, 0x02, 0x50, 0x49, 0x4F, 0xCA);

// ---- Averaging: averaging settings of a spectrum or waveform measurement ----
struct IZeltDict_Averaging : IDispatch {
  // Both the averaging type and the sync type are enum objects with references to release, while
  // the count, attenuation and overlap are plain values.
  virtual HRESULT get_AverageType(QX_OUT QX_RETVAL IEN_AVERAGE_TYPE** pVal) = 0;  // DISPID 0xFA1
  virtual HRESULT put_AverageType(QX_IN IEN_AVERAGE_TYPE* newVal) = 0;
  virtual HRESULT get_AverageCount(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 0xFA2
  virtual HRESULT put_AverageCount(QX_IN LONG newVal) = 0;
  virtual HRESULT get_Attenuation(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // DISPID 0xFA3
  virtual HRESULT put_Attenuation(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_AverageSyncType(QX_OUT QX_RETVAL IEN_SYNC_TYPE** pVal) = 0;  // DISPID 0xFA4
  virtual HRESULT put_AverageSyncType(QX_IN IEN_SYNC_TYPE* newVal) = 0;
  // The overlap is a whole number: 50 stands for half, and a fraction such as 0.5 is cut to 0 when
  // C++ converts it to LONG.
  virtual HRESULT get_OverlapPercent(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 0xFA5
  virtual HRESULT put_OverlapPercent(QX_IN LONG newVal) = 0;

 protected:
  ~IZeltDict_Averaging() = default;
};
QX_DECLARE_IID(IZeltDict_Averaging, 0xFF2005A1, 0x74D1, 0x4508, 0x8B, 0x01, 0xDE, 0x3A, 0xEA, 0xD3, 0x61, 0x90);

// Five flags mirror the five properties, from AverageType 0xFA1 at 7 to OverlapPercent 0xFA5 at
// 0xB. They describe this object only; the spectrum that refers to it has a separate flag for its
// Averaging property.
struct IZeltDict_Averaging_ModFlags : IZeltDict_ModFlags {
  virtual HRESULT get_AverageType_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 7
  virtual HRESULT put_AverageType_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_AverageCount_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 8
  virtual HRESULT put_AverageCount_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Attenuation_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 9
  virtual HRESULT put_Attenuation_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_AverageSyncType_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 0xA
  virtual HRESULT put_AverageSyncType_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_OverlapPercent_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 0xB
  virtual HRESULT put_OverlapPercent_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_Averaging_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_Averaging_ModFlags, 0xAEF92B5B, 0x8FD6, 0x4285, 0xBC, 0xE5, 0x6F, 0x46, 0x33, 0xA4, 0x86, 0xCF);
QX_INTERFACE_BASES(IZeltDict_Averaging_ModFlags, IZeltDict_ModFlags);

// Averaging has a class id of its own, so it can be created apart from a spectrum and then handed
// over through put_Averaging.
DEFINE_GUID(CLSID_Averaging, 0x38E8C7F1, 0x8782, 0x4357, 0xA9, 0x9E, 0x43, 0x5A, 0x06, 0x34, 0xED, 0x6A);
