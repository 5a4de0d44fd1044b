// Signal, band, spectrum, spectrum-mask, region and synchronous-waveform property classes of
// ZeltDict_DomainObjects: how a measurement is defined and judged.
//
// Every property interface has a `_ModFlags` twin with one modification flag per property
// (`<Property>_changed`); the classes implement their whole interface chain themselves, each
// with its own flag numbering (BandProp numbers its bits differently from ParamProp).
// Method order is the vtable order of the early-bound interfaces; the DISPIDs are given beside
// each accessor.
#pragma once

#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/states.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

// ---- Signal base ----
struct IZeltDict_SignalProp : IZeltDict_StructProp {
  // A constant of the class (EN_SIGNAL_TYPES): 4 parameters and bands, 2 spectra, 1 waveforms.
  virtual HRESULT get_SignalType(QX_OUT QX_RETVAL LONG* pVal) = 0;          // 0xFB5
  // SignalType above has a getter only, so UnitType is the first writable property of this
  // interface and the first one with a modification flag.
  virtual HRESULT get_UnitType(QX_OUT QX_RETVAL IEN_UNIT_TYPES** pVal) = 0;  // 0xFB6
  virtual HRESULT put_UnitType(QX_IN IEN_UNIT_TYPES* newVal) = 0;
  // UserData can be any object that offers IDispatch. To use a more specific interface, the caller
  // has to ask for it with QueryInterface, and it releases the returned reference when done.
  virtual HRESULT get_UserData(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // 0xFB7
  virtual HRESULT put_UserData(QX_IN IDispatch* newVal) = 0;

 protected:
  // Release, not delete, ends the use of an object held through this pointer. The parameter, band
  // and spectrum interfaces all derive from this one, so a virtual function added here would move
  // the slots of all three.
  ~IZeltDict_SignalProp() = default;
};
QX_DECLARE_IID(IZeltDict_SignalProp, 0xFA35D5E1, 0xA35D, 0x467A, 0x90, 0x00, 0x09, 0x33, 0xA9, 0x82, 0x46, 0xF2);
QX_INTERFACE_BASES(IZeltDict_SignalProp, IZeltDict_StructProp);

// The read-only SignalType has no flag, so the numbers here lie 0xF9B below the property numbers,
// not 0xF9A as for ValueType: UnitType 0xFB6 gives 0x1B and UserData 0xFB7 gives 0x1C. Do not
// derive flag numbers from one fixed offset.
struct IZeltDict_SignalProp_ModFlags : IZeltDict_StructProp_ModFlags {
  virtual HRESULT get_UnitType_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1B
  virtual HRESULT put_UnitType_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_UserData_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1C
  virtual HRESULT put_UserData_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_SignalProp_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_SignalProp_ModFlags, 0xAF894C55, 0x3332, 0x4C9B, 0x9D, 0x6F, 0x0D, 0xA6, 0x9D, 0x32, 0xB0, 0x6A);
// The ancestors are named from the nearest to the farthest, down to IZeltDict_ModFlags. The list
// has to match the inheritance, so a change of base interface means a change here and in the lists
// of the derived flag interfaces.
QX_INTERFACE_BASES(IZeltDict_SignalProp_ModFlags, IZeltDict_StructProp_ModFlags, IZeltDict_ModFlags);

// ---- ParamProp: a scalar parameter ----
struct IZeltDict_ParamProp : IZeltDict_SignalProp {
  // Bands inherit this property and its number 0xFD3. Spectra do not: their interface declares a
  // ValueType of its own at 0xFD4, so code that handles both must pick the accessor by interface.
  virtual HRESULT get_ValueType(QX_OUT QX_RETVAL IEN_VALUE_TYPE** pVal) = 0;  // 0xFD3
  virtual HRESULT put_ValueType(QX_IN IEN_VALUE_TYPE* newVal) = 0;

 protected:
  ~IZeltDict_ParamProp() = default;
};
QX_DECLARE_IID(IZeltDict_ParamProp, 0x12D1D20C, 0xD19A, 0x43BA, 0xAF, 0x2A, 0xDE, 0x5D, 0xE5, 0x09, 0x95, 0xF4);
QX_INTERFACE_BASES(IZeltDict_ParamProp, IZeltDict_SignalProp, IZeltDict_StructProp);

// This adds a single flag after the two inherited ones. ValueType 0xFD3 maps to 0x39, which is
// 0xF9A lower, and band flags inherit the same number.
struct IZeltDict_ParamProp_ModFlags : IZeltDict_SignalProp_ModFlags {
  virtual HRESULT get_ValueType_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x39
  virtual HRESULT put_ValueType_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_ParamProp_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_ParamProp_ModFlags, 0x8AFB3971, 0x85CF, 0x46D6, 0xB4, 0x96, 0x86, 0x50, 0x51, 0x91, 0x0A, 0xD7);
QX_INTERFACE_BASES(IZeltDict_ParamProp_ModFlags, IZeltDict_SignalProp_ModFlags, IZeltDict_StructProp_ModFlags,
                   IZeltDict_ModFlags);
// The class id selects what to create and the IIDs select how to talk to it. The property
// interface and its flag twin share this one id.
DEFINE_GUID(CLSID_ParamProp, 0x2018F58A, 0x29AB, 0x4D76, 0xB8, 0x42, 0x41, 0xAB, 0x56, 0xF9, 0xB4, 0x03);

// ---- BandProp: a frequency band ----
struct IZeltDict_BandProp : IZeltDict_ParamProp {
  // Band properties start at 0xFD5. The number 0xFD3 is already taken by the inherited ValueType,
  // and a DISPID must not be reused within one inheritance chain, or Invoke could not tell the two
  // members apart.
  virtual HRESULT get_BandType(QX_OUT QX_RETVAL IEN_BAND_TYPES** pVal) = 0;  // 0xFD5
  virtual HRESULT put_BandType(QX_IN IEN_BAND_TYPES* newVal) = 0;
  virtual HRESULT get_CentralFreqType(QX_OUT QX_RETVAL IEN_CENTRAL_FREQ_TYPES** pVal) = 0;  // 0xFD6
  virtual HRESULT put_CentralFreqType(QX_IN IEN_CENTRAL_FREQ_TYPES* newVal) = 0;
  // The number and the formula are two separate properties, a FLOAT and a BSTR, with flags 0x3D
  // and 0x3E. Writing one is not a write of the other, so a caller that switches between them has
  // to deal with both and with CentralFreqType.
  virtual HRESULT get_CentralFreqValue(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFD7
  virtual HRESULT put_CentralFreqValue(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_CentralFreqFormula(QX_OUT QX_RETVAL BSTR* pVal) = 0;  // 0xFD8
  virtual HRESULT put_CentralFreqFormula(QX_IN BSTR newVal) = 0;
  virtual HRESULT get_OrderNumber(QX_OUT QX_RETVAL LONG* pVal) = 0;  // 0xFD9
  virtual HRESULT put_OrderNumber(QX_IN LONG newVal) = 0;
  virtual HRESULT get_TachoPointId(QX_OUT QX_RETVAL LONG* pVal) = 0;  // 0xFDA
  virtual HRESULT put_TachoPointId(QX_IN LONG newVal) = 0;
  // The two limits are set by separate calls, so a band passes through a mixed state. Moving 10 to
  // 100 up to 200 to 1000 with the low limit first gives 200 to 100 for a moment; finish both
  // calls before the band is used.
  virtual HRESULT get_LowBandRange(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFDB
  virtual HRESULT put_LowBandRange(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_HighBandRange(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFDC
  virtual HRESULT put_HighBandRange(QX_IN FLOAT newVal) = 0;

 protected:
  ~IZeltDict_BandProp() = default;
};
QX_DECLARE_IID(IZeltDict_BandProp, 0x7AE4FADC, 0x7D8A, 0x4DBA, 0x95, 0xB4, 0x4C, 0xEC, 0x56, 0x96, 0xF5, 0x11);
// Three ancestors are listed, because a band can also be handled as a parameter, as a signal and
// as a plain structure property.
QX_INTERFACE_BASES(IZeltDict_BandProp, IZeltDict_ParamProp, IZeltDict_SignalProp, IZeltDict_StructProp);

// Eight flags follow the inherited ones, numbered in the order of the properties: BandType 0xFD5
// gives 0x3B and HighBandRange 0xFDC gives 0x42. A new band property would continue after 0x42
// instead of renumbering the existing ones.
struct IZeltDict_BandProp_ModFlags : IZeltDict_ParamProp_ModFlags {
  virtual HRESULT get_BandType_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x3B
  virtual HRESULT put_BandType_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_CentralFreqType_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x3C
  virtual HRESULT put_CentralFreqType_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_CentralFreqValue_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x3D
  virtual HRESULT put_CentralFreqValue_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_CentralFreqFormula_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x3E
  virtual HRESULT put_CentralFreqFormula_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_OrderNumber_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x3F
  virtual HRESULT put_OrderNumber_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_TachoPointId_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x40
  virtual HRESULT put_TachoPointId_changed(QX_IN VARIANT_BOOL newVal) = 0;
  // The limits are flagged one by one, so a move of the whole band concerns two flags, 0x41 and
  // 0x42. Code that looks for a changed range has to check both.
  virtual HRESULT get_LowBandRange_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x41
  virtual HRESULT put_LowBandRange_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_HighBandRange_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x42
  virtual HRESULT put_HighBandRange_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_BandProp_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_BandProp_ModFlags, 0x75B40FC0, 0xB535, 0x4522, 0x94, 0x0C, 0x2A, 0x8A, 0x73, 0x02, 0x41, 0xE1);
QX_INTERFACE_BASES(IZeltDict_BandProp_ModFlags, IZeltDict_ParamProp_ModFlags, IZeltDict_SignalProp_ModFlags,
                   IZeltDict_StructProp_ModFlags, IZeltDict_ModFlags);
DEFINE_GUID(CLSID_BandProp, 0x1F4A7020, 0xA518, 0x4D0F, 0x95, 0x41, 0x09, 0x51, 0xA9, 0xF4, 0xDA, 0x90);

// ---- SpectrumProp: spectrum settings ----
struct IZeltDict_SpectrumProp : IZeltDict_SignalProp {
  // Declared again here because this interface derives from the signal base and not from the
  // parameter interface. A spectrum therefore cannot be passed where an IZeltDict_ParamProp
  // pointer is expected, although both offer a ValueType.
  virtual HRESULT get_ValueType(QX_OUT QX_RETVAL IEN_VALUE_TYPE** pVal) = 0;  // 0xFD4
  virtual HRESULT put_ValueType(QX_IN IEN_VALUE_TYPE* newVal) = 0;
  virtual HRESULT get_Lines(QX_OUT QX_RETVAL LONG* pVal) = 0;  // 0xFD5
  virtual HRESULT put_Lines(QX_IN LONG newVal) = 0;
  // The high limit comes before the low one, in the vtable as well as in the numbering, while
  // bands have the low limit first. Both are FLOAT, so the compiler does not notice swapped
  // values.
  virtual HRESULT get_HighFrequency(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFD6
  virtual HRESULT put_HighFrequency(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_LowFrequency(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFD7
  virtual HRESULT put_LowFrequency(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_WindowType(QX_OUT QX_RETVAL IEN_WINDOW_TYPE** pVal) = 0;  // 0xFD8
  virtual HRESULT put_WindowType(QX_IN IEN_WINDOW_TYPE* newVal) = 0;
  // The averaging settings are an object of their own, declared in states.h. By the COM rules the
  // returned reference belongs to the caller, and one object may be referenced from several
  // places, so a change made through it can be seen by its other holders.
  virtual HRESULT get_Averaging(QX_OUT QX_RETVAL IZeltDict_Averaging** pVal) = 0;  // 0xFD9
  virtual HRESULT put_Averaging(QX_IN IZeltDict_Averaging* newVal) = 0;

 protected:
  ~IZeltDict_SpectrumProp() = default;
};
QX_DECLARE_IID(IZeltDict_SpectrumProp, 0x031EDFBC, 0xD40C, 0x425C, 0x88, 0xDC, 0x30, 0x8A, 0xDA, 0x5B, 0xD3, 0x0B);
QX_INTERFACE_BASES(IZeltDict_SpectrumProp, IZeltDict_SignalProp, IZeltDict_StructProp);

// ValueType 0xFD4 maps to 0x3A and Averaging 0xFD9 to 0x3F. These numbers overlap the band flags:
// 0x3B is Lines here but BandType there, so a bare flag number means nothing without its
// interface.
struct IZeltDict_SpectrumProp_ModFlags : IZeltDict_SignalProp_ModFlags {
  virtual HRESULT get_ValueType_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x3A
  virtual HRESULT put_ValueType_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Lines_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x3B
  virtual HRESULT put_Lines_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_HighFrequency_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x3C
  virtual HRESULT put_HighFrequency_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_LowFrequency_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x3D
  virtual HRESULT put_LowFrequency_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_WindowType_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x3E
  virtual HRESULT put_WindowType_changed(QX_IN VARIANT_BOOL newVal) = 0;
  // This flag belongs to the Averaging property as a whole. The settings inside the object have
  // flags of their own, 7 to 0xB, on IZeltDict_Averaging_ModFlags.
  virtual HRESULT get_Averaging_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x3F
  virtual HRESULT put_Averaging_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_SpectrumProp_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_SpectrumProp_ModFlags, 0x2FE6AE94, 0x3F59, 0x43F0, 0xA5, 0xA9, 0x49, 0xF7, 0x75, 0x04, 0xA5, 0xB0);
QX_INTERFACE_BASES(IZeltDict_SpectrumProp_ModFlags, IZeltDict_SignalProp_ModFlags, IZeltDict_StructProp_ModFlags,
                   IZeltDict_ModFlags);
DEFINE_GUID(CLSID_SpectrumProp, 0x80DE866E, 0xD333, 0x44E4, 0x85, 0x49, 0x88, 0x5A, 0x11, 0xF0, 0xD5, 0xE0);

// ---- SpectrumMask: frequency and level pairs ----
struct IZeltDict_SpectrumMask : IDispatch {
  // A mask derives straight from IDispatch and not from the structure property chain, so its
  // numbering starts at 0xFA1 and it has no list of base interfaces after its IID.
  virtual HRESULT get_Description(QX_OUT QX_RETVAL IZeltDict_Description** pVal) = 0;  // 0xFA1
  virtual HRESULT put_Description(QX_IN IZeltDict_Description* newVal) = 0;
  virtual HRESULT get_LevelUnitType(QX_OUT QX_RETVAL IEN_UNIT_TYPES** pVal) = 0;  // 0xFA2
  virtual HRESULT put_LevelUnitType(QX_IN IEN_UNIT_TYPES* newVal) = 0;
  // Frequencies and levels are two parallel arrays matched by position: {10, 100} with {1, 2}
  // stands for the pairs (10, 1) and (100, 2). They are replaced by separate calls, so between the
  // two calls their lengths can differ. Keep both the same length and in the same order.
  virtual HRESULT get_MaskFreq(QX_OUT QX_RETVAL IOLEFloatArray** pVal) = 0;  // 0xFA3
  virtual HRESULT put_MaskFreq(QX_IN IOLEFloatArray* newVal) = 0;
  virtual HRESULT get_MaskVal(QX_OUT QX_RETVAL IOLEFloatArray** pVal) = 0;  // 0xFA4
  virtual HRESULT put_MaskVal(QX_IN IOLEFloatArray* newVal) = 0;

 protected:
  ~IZeltDict_SpectrumMask() = default;
};
QX_DECLARE_IID(IZeltDict_SpectrumMask, 0x21A3CFCE, 0xA54C, 0x4031, 0xB5, 0x08, 0x16, 0x3A, 0xDF, 0xAA, 0x60, 0x14);

// The flags start at 7 here, since the only base is IZeltDict_ModFlags: Description 0xFA1 gives 7
// and MaskVal 0xFA4 gives 0xA. An edit of the pairs can concern both array flags, 9 and 0xA.
struct IZeltDict_SpectrumMask_ModFlags : IZeltDict_ModFlags {
  virtual HRESULT get_Description_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 7
  virtual HRESULT put_Description_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_LevelUnitType_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 8
  virtual HRESULT put_LevelUnitType_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_MaskFreq_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 9
  virtual HRESULT put_MaskFreq_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_MaskVal_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0xA
  virtual HRESULT put_MaskVal_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_SpectrumMask_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_SpectrumMask_ModFlags, 0xB951EB1E, 0x8508, 0x425D, 0x99, 0x48, 0x36, 0x1D, 0xEA, 0x37, 0xA1, 0x21);
QX_INTERFACE_BASES(IZeltDict_SpectrumMask_ModFlags, IZeltDict_ModFlags);
DEFINE_GUID(CLSID_SpectrumMask, 0x65861C62, 0x498E, 0x4666, 0xB2, 0x50, 0xE8, 0x90, 0x7F, 0x17, 0x8B, 0x1E);

// ---- RegionProp: an alarm region of a parameter ----
// EN_PARAM_REGION_TYPES_tag and EN_ABS_LEVEL_TYPES_tag are plain 32-bit values: any value is
// stored, combinations of the level bits included.
struct IZeltDict_RegionProp : IZeltDict_StructProp {
  // Region type and level set are passed by value as enums, unlike the unit types, which are
  // objects. There is no reference to release, and the getter needs the address of a variable of
  // the enum type.
  virtual HRESULT get_RegionType(QX_OUT QX_RETVAL EN_PARAM_REGION_TYPES_tag* pVal) = 0;  // 0xFB5
  virtual HRESULT put_RegionType(QX_IN EN_PARAM_REGION_TYPES_tag newVal) = 0;
  // The slot order leaves the number order here: SetupLevels is declared second but has number
  // 0xFBB, after LowAlarmLevel 0xFB9. Do not sort these lines by DISPID, as early-bound callers
  // depend on the slots.
  virtual HRESULT get_SetupLevels(QX_OUT QX_RETVAL EN_ABS_LEVEL_TYPES_tag* pVal) = 0;  // 0xFBB
  virtual HRESULT put_SetupLevels(QX_IN EN_ABS_LEVEL_TYPES_tag newVal) = 0;
  // The four limits are independent FLOAT properties, each written by its own call. Nothing in the
  // signatures ties them together, so their relative order is up to the caller, and a set of
  // limits is complete only after the last write.
  virtual HRESULT get_HighWarningLevel(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFB6
  virtual HRESULT put_HighWarningLevel(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_HighAlarmLevel(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFB7
  virtual HRESULT put_HighAlarmLevel(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_LowWarningLevel(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFB8
  virtual HRESULT put_LowWarningLevel(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_LowAlarmLevel(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFB9
  virtual HRESULT put_LowAlarmLevel(QX_IN FLOAT newVal) = 0;
  // LevelID is a FLOAT, as LevelIS is, so do not treat it as an integer key or compare it for
  // exact equality: 0.1 stored as FLOAT and widened to double is no longer equal to 0.1.
  virtual HRESULT get_LevelID(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFBC
  virtual HRESULT put_LevelID(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_LevelIS(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFBD
  virtual HRESULT put_LevelIS(QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_TimeInterval(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // 0xFBE
  virtual HRESULT put_TimeInterval(QX_IN FLOAT newVal) = 0;
  // The unit is kept apart from the number in TimeInterval and is an object. Changing it is a
  // second call with a flag of its own, so write both when the interval moves to another unit.
  virtual HRESULT get_TimeIntervalEngUnit(QX_OUT QX_RETVAL IEN_UNIT_TYPES** pVal) = 0;  // 0xFBF
  virtual HRESULT put_TimeIntervalEngUnit(QX_IN IEN_UNIT_TYPES* newVal) = 0;

 protected:
  ~IZeltDict_RegionProp() = default;
};
QX_DECLARE_IID(IZeltDict_RegionProp, 0x77507EE1, 0xE68A, 0x4850, 0xA9, 0x09, 0xE9, 0x03, 0x63, 0x76, 0x2B, 0x45);
QX_INTERFACE_BASES(IZeltDict_RegionProp, IZeltDict_StructProp);

// Accessors in DISPID order (SetupLevels_changed after LowAlarmLevel_changed).
struct IZeltDict_RegionProp_ModFlags : IZeltDict_StructProp_ModFlags {
  // Slots do not line up with the property interface: get_HighWarningLevel is the fifth method
  // added there, but its flag getter is the third one here. Never carry a slot position over from
  // one to the other.
  virtual HRESULT get_RegionType_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1B
  virtual HRESULT put_RegionType_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_HighWarningLevel_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1C
  virtual HRESULT put_HighWarningLevel_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_HighAlarmLevel_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1D
  virtual HRESULT put_HighAlarmLevel_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_LowWarningLevel_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1E
  virtual HRESULT put_LowWarningLevel_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_LowAlarmLevel_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x1F
  virtual HRESULT put_LowAlarmLevel_changed(QX_IN VARIANT_BOOL newVal) = 0;
  // Property number 0xFBA is not used, but the flags have no gap. Up to LowAlarmLevel the offset
  // is 0xF9A (0xFB9 gives 0x1F), and from SetupLevels on it is 0xF9B (0xFBB gives 0x20, 0xFBF
  // gives 0x24).
  virtual HRESULT get_SetupLevels_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x20
  virtual HRESULT put_SetupLevels_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_LevelID_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x21
  virtual HRESULT put_LevelID_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_LevelIS_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x22
  virtual HRESULT put_LevelIS_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_TimeInterval_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x23
  virtual HRESULT put_TimeInterval_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_TimeIntervalEngUnit_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 0x24
  virtual HRESULT put_TimeIntervalEngUnit_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_RegionProp_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_RegionProp_ModFlags, 0xE9E67A60, 0x85FB, 0x4C5C, 0x8A, 0xD7, 0x0C, 0x41, 0x27, 0x76, 0x78, 0xC8);
QX_INTERFACE_BASES(IZeltDict_RegionProp_ModFlags, IZeltDict_StructProp_ModFlags, IZeltDict_ModFlags);
DEFINE_GUID(CLSID_RegionProp, 0x391A325F, 0xD7E6, 0x4108, 0xBF, 0x03, 0xD5, 0xC9, 0xDD, 0xA4, 0x65, 0x6B);

// ---- SyncroWave_Data: tacho pulses of a synchronous waveform ----
struct IZeltDict_SynhroWave_Data : IDispatch {
  virtual HRESULT get_TachoNum(QX_OUT QX_RETVAL LONG* pVal) = 0;  // 0xFA1
  virtual HRESULT put_TachoNum(QX_IN LONG newVal) = 0;
  virtual HRESULT get_Resolution(QX_OUT QX_RETVAL LONG* pVal) = 0;  // 0xFA2
  virtual HRESULT put_Resolution(QX_IN LONG newVal) = 0;
  // The values are exchanged as one array object, so there is no accessor for a single element.
  // The caller releases the array it gets back.
  virtual HRESULT get_Val(QX_OUT QX_RETVAL IOLEIntArray** pVal) = 0;  // 0xFA3
  virtual HRESULT put_Val(QX_IN IOLEIntArray* newVal) = 0;

 protected:
  ~IZeltDict_SynhroWave_Data() = default;
};
QX_DECLARE_IID(IZeltDict_SynhroWave_Data, 0x2938DB1B, 0x4C00, 0x4851, 0x8F, 0x70, 0xB9, 0xFD, 0xE5, 0x19, 0xF3, 0xB4);

// Three flags, 7 to 9, mirror the properties 0xFA1 to 0xFA3. The one for Val covers the whole
// array and does not show which element differs.
struct IZeltDict_SynhroWave_Data_ModFlags : IZeltDict_ModFlags {
  virtual HRESULT get_TachoNum_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 7
  virtual HRESULT put_TachoNum_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Resolution_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 8
  virtual HRESULT put_Resolution_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Val_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // 9
  virtual HRESULT put_Val_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_SynhroWave_Data_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_SynhroWave_Data_ModFlags, 0x5EEE0B82, 0x61DD, 0x4088, 0x81, 0xFE, 0xFF, 0x57, 0x38, 0xC9, 0x71, 0xD0);
QX_INTERFACE_BASES(IZeltDict_SynhroWave_Data_ModFlags, IZeltDict_ModFlags);
// The class id is spelled Syncro and the interfaces Synhro. Both spellings are identifiers in use,
// so a search for one does not find the other.
DEFINE_GUID(CLSID_SyncroWave_Data, 0x8C13C5E6, 0x8679, 0x4E1B, 0x87, 0x4C, 0xF2, 0x23, 0xA3, 0xFA, 0xBF, 0x94);
