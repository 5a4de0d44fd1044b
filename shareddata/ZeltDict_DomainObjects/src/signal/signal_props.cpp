// Signal, band, spectrum, spectrum-mask, region and synchronous-waveform property classes.
//
// Each class numbers its own flag bits (BandProp's differ from ParamProp's although its
// interface derives from ParamProp's) and has its own marshal order:
//   ParamProp     Description, UnitType, UserData, ValueType
//   BandProp      Description, UnitType, ValueType, BandType, CentralFreqType, CentralFreqValue,
//                 CentralFreqFormula, OrderNumber, TachoPointId, LowBandRange, HighBandRange,
//                 UserData (UserData is bit 11 and comes last)
//   SpectrumProp  Description, UnitType, UserData, ValueType, Lines, HighFrequency,
//                 LowFrequency, WindowType, Averaging
//   SpectrumMask  Description, LevelUnitType, MaskFreq, MaskVal
//   RegionProp    bit order: Description, RegionType, the four levels, SetupLevels, LevelID,
//                 LevelIS, TimeInterval, TimeIntervalEngUnit
//   SyncroWave_Data  TachoNum, Resolution, Val
// SignalType is a constant of the class, neither stored nor flagged.
#include "signal/signal_common.h"

namespace zdo {
namespace {

using P = qx::DispBuilder<PropertyObject>;

// ---- ParamProp ----
constexpr FieldDef kParamFields[] = {
    objectField(IID_IZeltDict_Description, &CLSID_Description),  // 0 Description
    objectField(IID_IEN_UNIT_TYPES, &CLSID_EN_UNIT_TYPES),       // 1 UnitType
    objectField(IID_IDispatch, nullptr),                         // 2 UserData
    objectField(IID_IEN_VALUE_TYPE, &CLSID_EN_VALUE_TYPE),       // 3 ValueType
};
// Marshal order, given as bit numbers and not as DISPIDs. Here it equals the bit order, so
// UserData goes third and ValueType fourth. Both ends of a marshalled ParamProp must agree on it,
// so a reordering changes the exchanged data and not just this class.
constexpr uint8_t kParamOrder[] = {0, 1, 2, 3};
// The second argument of an entry is its DISPID and the third its bit, an index into kParamFields;
// the two are independent. SignalType takes a value in place of a bit because it reads no field.
// Clients that bind by DISPID have these numbers compiled in, so existing ones must stay as they
// are.
constexpr auto kParamTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_OBJECT(Description, 0xFA1, 0), ZDO_DISP_SIGNAL_TYPE(EN_SIGNAL_TYPE_Parameter),
    ZDO_DISP_OBJECT(UnitType, 0xFB6, 1), ZDO_DISP_OBJECT(UserData, 0xFB7, 2), ZDO_DISP_OBJECT(ValueType, 0xFD3, 3));
// The ModFlags interface numbers its members separately: Description is 0xFA1 as a property and 7
// as a flag, and both lead to bit 0. SignalType has no entry, since a constant cannot be modified.
// ZDO_DISP_CHANGED takes no bit because it is not tied to one field.
constexpr auto kParamFlagsTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Description, 7, 0), ZDO_DISP_FLAG(UnitType, 0x1B, 1),
    ZDO_DISP_FLAG(UserData, 0x1C, 2), ZDO_DISP_FLAG(ValueType, 0x39, 3));

// One object reached through two interfaces, one for the values and one for the modification
// flags. The macros in the body only bind names to bits; the kind of each field comes from
// kParamFields by way of classDef. A bit is therefore written down in the field array (as its
// position), the order, both dispatch tables and the accessor macros, and these must change
// together.
class ParamProp final : public PropertyClass<ParamProp, IZeltDict_ParamProp, IZeltDict_ParamProp_ModFlags> {
 public:
  using PropertyClass::PropertyClass;
  // Builds the class description on the first call and returns the same object on later calls. A
  // function-local static is initialised once even when several threads make the first call
  // together, and callers may keep the reference.
  static const ClassDef& classDef() {
    // Identity first, then layout, then the property view and the flags view. Each dispView pairs
    // a table with the IID and name of the interface whose DISPIDs it holds, so the three
    // arguments of one view must be changed as a set.
    static const ClassDef def{&CLSID_ParamProp, kParamFields, kParamOrder,
                              dispView(kParamTable, IID_IZeltDict_ParamProp, u"IZeltDict_ParamProp"),
                              dispView(kParamFlagsTable, IID_IZeltDict_ParamProp_ModFlags,
                                       u"IZeltDict_ParamProp_ModFlags")};
    return def;
  }
  // The interface named here must match the IID at the same bit of kParamFields: bit 1 is
  // IID_IEN_UNIT_TYPES there and IEN_UNIT_TYPES here. UserData is plain IDispatch, and its field
  // entry passes a null class, so no concrete class is fixed for it.
  ZDO_OBJECT_PROPERTY(Description, 0, IZeltDict_Description)
  ZDO_SIGNAL_TYPE(EN_SIGNAL_TYPE_Parameter)
  ZDO_OBJECT_PROPERTY(UnitType, 1, IEN_UNIT_TYPES)
  ZDO_OBJECT_PROPERTY(UserData, 2, IDispatch)
  ZDO_OBJECT_PROPERTY(ValueType, 3, IEN_VALUE_TYPE)
  ZDO_FLAG_ACCESSOR(Description, 0)
  ZDO_FLAG_ACCESSOR(UnitType, 1)
  ZDO_FLAG_ACCESSOR(UserData, 2)
  ZDO_FLAG_ACCESSOR(ValueType, 3)
};

// ---- BandProp ----
constexpr FieldDef kBandFields[] = {
    objectField(IID_IZeltDict_Description, &CLSID_Description),             // 0 Description
    objectField(IID_IEN_UNIT_TYPES, &CLSID_EN_UNIT_TYPES),                  // 1 UnitType
    objectField(IID_IEN_VALUE_TYPE, &CLSID_EN_VALUE_TYPE),                  // 2 ValueType
    objectField(IID_IEN_BAND_TYPES, &CLSID_EN_BAND_TYPES),                  // 3 BandType
    objectField(IID_IEN_CENTRAL_FREQ_TYPES, &CLSID_EN_CENTRAL_FREQ_TYPES),  // 4 CentralFreqType
    realField(),                                                            // 5 CentralFreqValue, Hz
    textField(),                                                            // 6 CentralFreqFormula
    integerField(),                                                         // 7 OrderNumber
    integerField(),                                                         // 8 TachoPointId
    realField(),                                                            // 9 LowBandRange
    realField(),                                                            // 10 HighBandRange
    objectField(IID_IDispatch, nullptr),                                    // 11 UserData
};
// A BandProp stream does not begin like a ParamProp stream: after Description and UnitType comes
// ValueType here, but UserData there. No special case moves UserData to the end; its bit number 11
// does.
constexpr uint8_t kBandOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The members inherited from the ParamProp interface keep their DISPIDs but not their bits.
// UserData is 0xFB7 in both, on bit 11 here and bit 2 there; ValueType is 0xFD3 in both, on bit 2
// here and bit 3 there. A UserData row copied from kParamTable would reach ValueType.
constexpr auto kBandTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_OBJECT(Description, 0xFA1, 0), ZDO_DISP_SIGNAL_TYPE(EN_SIGNAL_TYPE_Parameter),
    ZDO_DISP_OBJECT(UnitType, 0xFB6, 1), ZDO_DISP_OBJECT(UserData, 0xFB7, 11), ZDO_DISP_OBJECT(ValueType, 0xFD3, 2),
    ZDO_DISP_OBJECT(BandType, 0xFD5, 3), ZDO_DISP_OBJECT(CentralFreqType, 0xFD6, 4),
    ZDO_DISP_REAL(CentralFreqValue, 0xFD7, 5), ZDO_DISP_TEXT(CentralFreqFormula, 0xFD8, 6),
    ZDO_DISP_LONG(OrderNumber, 0xFD9, 7), ZDO_DISP_LONG(TachoPointId, 0xFDA, 8),
    ZDO_DISP_REAL(LowBandRange, 0xFDB, 9), ZDO_DISP_REAL(HighBandRange, 0xFDC, 10));
// The inherited flag ids are also shared with ParamProp while the bits differ: 0x1C is UserData in
// both, but bit 11 (mask 0x800) here and bit 2 (mask 0x4) there. From BandType on, the bit is the
// id minus 0x38, so 0x3B gives 3 and 0x42 gives 10.
constexpr auto kBandFlagsTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Description, 7, 0), ZDO_DISP_FLAG(UnitType, 0x1B, 1),
    ZDO_DISP_FLAG(UserData, 0x1C, 11), ZDO_DISP_FLAG(ValueType, 0x39, 2), ZDO_DISP_FLAG(BandType, 0x3B, 3),
    ZDO_DISP_FLAG(CentralFreqType, 0x3C, 4), ZDO_DISP_FLAG(CentralFreqValue, 0x3D, 5),
    ZDO_DISP_FLAG(CentralFreqFormula, 0x3E, 6), ZDO_DISP_FLAG(OrderNumber, 0x3F, 7),
    ZDO_DISP_FLAG(TachoPointId, 0x40, 8), ZDO_DISP_FLAG(LowBandRange, 0x41, 9),
    ZDO_DISP_FLAG(HighBandRange, 0x42, 10));

// ParamProp's implementation cannot serve as a base although the interfaces derive: that class is
// final and its macros fix its own bit numbers. The inherited properties are therefore declared
// again here with the BandProp bits.
class BandProp final : public PropertyClass<BandProp, IZeltDict_BandProp, IZeltDict_BandProp_ModFlags> {
 public:
  using PropertyClass::PropertyClass;
  static const ClassDef& classDef() {
    // The property view is registered under IID_IZeltDict_BandProp alone, so kBandTable has to
    // list the members inherited from the ParamProp interface as well as the new ones.
    static const ClassDef def{&CLSID_BandProp, kBandFields, kBandOrder,
                              dispView(kBandTable, IID_IZeltDict_BandProp, u"IZeltDict_BandProp"),
                              dispView(kBandFlagsTable, IID_IZeltDict_BandProp_ModFlags, u"IZeltDict_BandProp_ModFlags")};
    return def;
  }
  // The SignalType value is written twice, here for direct calls through the interface and in
  // kBandTable for dispatch calls. The two must be equal, or a client would get a different answer
  // depending on how it binds. A band reports EN_SIGNAL_TYPE_Parameter, the same value as
  // ParamProp, so SignalType does not tell the two apart.
  ZDO_OBJECT_PROPERTY(Description, 0, IZeltDict_Description)
  ZDO_SIGNAL_TYPE(EN_SIGNAL_TYPE_Parameter)
  ZDO_OBJECT_PROPERTY(UnitType, 1, IEN_UNIT_TYPES)
  ZDO_OBJECT_PROPERTY(UserData, 11, IDispatch)
  ZDO_OBJECT_PROPERTY(ValueType, 2, IEN_VALUE_TYPE)
  ZDO_OBJECT_PROPERTY(BandType, 3, IEN_BAND_TYPES)
  ZDO_OBJECT_PROPERTY(CentralFreqType, 4, IEN_CENTRAL_FREQ_TYPES)
  ZDO_REAL_PROPERTY(CentralFreqValue, 5)
  ZDO_TEXT_PROPERTY(CentralFreqFormula, 6)
  ZDO_LONG_PROPERTY(OrderNumber, 7)
  ZDO_LONG_PROPERTY(TachoPointId, 8)
  ZDO_REAL_PROPERTY(LowBandRange, 9)
  ZDO_REAL_PROPERTY(HighBandRange, 10)
  ZDO_FLAG_ACCESSOR(Description, 0)
  ZDO_FLAG_ACCESSOR(UnitType, 1)
  ZDO_FLAG_ACCESSOR(UserData, 11)
  ZDO_FLAG_ACCESSOR(ValueType, 2)
  ZDO_FLAG_ACCESSOR(BandType, 3)
  ZDO_FLAG_ACCESSOR(CentralFreqType, 4)
  ZDO_FLAG_ACCESSOR(CentralFreqValue, 5)
  ZDO_FLAG_ACCESSOR(CentralFreqFormula, 6)
  ZDO_FLAG_ACCESSOR(OrderNumber, 7)
  ZDO_FLAG_ACCESSOR(TachoPointId, 8)
  ZDO_FLAG_ACCESSOR(LowBandRange, 9)
  ZDO_FLAG_ACCESSOR(HighBandRange, 10)
};

// ---- SpectrumProp ----
constexpr FieldDef kSpectrumFields[] = {
    objectField(IID_IZeltDict_Description, &CLSID_Description),  // 0 Description
    objectField(IID_IEN_UNIT_TYPES, &CLSID_EN_UNIT_TYPES),       // 1 UnitType
    objectField(IID_IDispatch, nullptr),                         // 2 UserData
    objectField(IID_IEN_VALUE_TYPE, &CLSID_EN_VALUE_TYPE),       // 3 ValueType
    integerField(),                                              // 4 Lines
    realField(),                                                 // 5 HighFrequency, Hz
    realField(),                                                 // 6 LowFrequency, Hz
    objectField(IID_IEN_WINDOW_TYPE, &CLSID_EN_WINDOW_TYPE),     // 7 WindowType
    objectField(IID_IZeltDict_Averaging, &CLSID_Averaging),      // 8 Averaging
};
// HighFrequency (bit 5) goes before LowFrequency (bit 6). Both are plain reals, so a reader that
// took them the other way round would get swapped limits and no type error.
constexpr uint8_t kSpectrumOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
// ValueType is 0xFD4 here but 0xFD3 in ParamProp and BandProp, and the ids after it are reused
// with other meanings: 0xFD5 is Lines here and BandType in BandProp. A DISPID has a meaning only
// together with its interface.
constexpr auto kSpectrumPropsTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_OBJECT(Description, 0xFA1, 0), ZDO_DISP_SIGNAL_TYPE(EN_SIGNAL_TYPE_Spectrum),
    ZDO_DISP_OBJECT(UnitType, 0xFB6, 1), ZDO_DISP_OBJECT(UserData, 0xFB7, 2), ZDO_DISP_OBJECT(ValueType, 0xFD4, 3),
    ZDO_DISP_LONG(Lines, 0xFD5, 4), ZDO_DISP_REAL(HighFrequency, 0xFD6, 5), ZDO_DISP_REAL(LowFrequency, 0xFD7, 6),
    ZDO_DISP_OBJECT(WindowType, 0xFD8, 7), ZDO_DISP_OBJECT(Averaging, 0xFD9, 8));
// The flag ids move up by one along with ValueType, which is 0x3A here and 0x39 in ParamProp. From
// there to the end the bit is the id minus 0x37: 0x3A gives 3 and 0x3F gives 8.
constexpr auto kSpectrumFlagsTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Description, 7, 0), ZDO_DISP_FLAG(UnitType, 0x1B, 1),
    ZDO_DISP_FLAG(UserData, 0x1C, 2), ZDO_DISP_FLAG(ValueType, 0x3A, 3), ZDO_DISP_FLAG(Lines, 0x3B, 4),
    ZDO_DISP_FLAG(HighFrequency, 0x3C, 5), ZDO_DISP_FLAG(LowFrequency, 0x3D, 6),
    ZDO_DISP_FLAG(WindowType, 0x3E, 7), ZDO_DISP_FLAG(Averaging, 0x3F, 8));

// Averaging is a nested property object, of the class registered under CLSID_Averaging, with
// fields and flags of its own. Bit 8 stands for this class's Averaging field as a whole and not
// for one of the values inside it.
class SpectrumProp final
    : public PropertyClass<SpectrumProp, IZeltDict_SpectrumProp, IZeltDict_SpectrumProp_ModFlags> {
 public:
  using PropertyClass::PropertyClass;
  static const ClassDef& classDef() {
    static const ClassDef def{&CLSID_SpectrumProp, kSpectrumFields, kSpectrumOrder,
                              dispView(kSpectrumPropsTable, IID_IZeltDict_SpectrumProp, u"IZeltDict_SpectrumProp"),
                              dispView(kSpectrumFlagsTable, IID_IZeltDict_SpectrumProp_ModFlags,
                                       u"IZeltDict_SpectrumProp_ModFlags")};
    return def;
  }
  ZDO_OBJECT_PROPERTY(Description, 0, IZeltDict_Description)
  ZDO_SIGNAL_TYPE(EN_SIGNAL_TYPE_Spectrum)
  ZDO_OBJECT_PROPERTY(UnitType, 1, IEN_UNIT_TYPES)
  ZDO_OBJECT_PROPERTY(UserData, 2, IDispatch)
  ZDO_OBJECT_PROPERTY(ValueType, 3, IEN_VALUE_TYPE)
  ZDO_LONG_PROPERTY(Lines, 4)
  ZDO_REAL_PROPERTY(HighFrequency, 5)
  ZDO_REAL_PROPERTY(LowFrequency, 6)
  ZDO_OBJECT_PROPERTY(WindowType, 7, IEN_WINDOW_TYPE)
  ZDO_OBJECT_PROPERTY(Averaging, 8, IZeltDict_Averaging)
  ZDO_FLAG_ACCESSOR(Description, 0)
  ZDO_FLAG_ACCESSOR(UnitType, 1)
  ZDO_FLAG_ACCESSOR(UserData, 2)
  ZDO_FLAG_ACCESSOR(ValueType, 3)
  ZDO_FLAG_ACCESSOR(Lines, 4)
  ZDO_FLAG_ACCESSOR(HighFrequency, 5)
  ZDO_FLAG_ACCESSOR(LowFrequency, 6)
  ZDO_FLAG_ACCESSOR(WindowType, 7)
  ZDO_FLAG_ACCESSOR(Averaging, 8)
};


// ---- SpectrumMask ----
constexpr FieldDef kMaskFields[] = {
    objectField(IID_IZeltDict_Description, &CLSID_Description),  // 0 Description
    objectField(IID_IEN_UNIT_TYPES, &CLSID_EN_UNIT_TYPES),       // 1 LevelUnitType
    objectField(IID_IOLEFloatArray, &CLSID_FloatArray),          // 2 MaskFreq, Hz
    objectField(IID_IOLEFloatArray, &CLSID_FloatArray),          // 3 MaskVal, in LevelUnitType
};
// MaskFreq and MaskVal have the same interface and class, so only their position tells them apart.
// Exchanging 2 and 3 would deliver frequencies as levels without a type mismatch.
constexpr uint8_t kMaskOrder[] = {0, 1, 2, 3};
// This interface has no SignalType, and its ids run on directly from Description, so the bit is
// the DISPID minus 0xFA1: MaskVal, 0xFA4, is bit 3. That shortcut does not hold for the signal
// classes above.
constexpr auto kMaskTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_OBJECT(Description, 0xFA1, 0), ZDO_DISP_OBJECT(LevelUnitType, 0xFA2, 1),
    ZDO_DISP_OBJECT(MaskFreq, 0xFA3, 2), ZDO_DISP_OBJECT(MaskVal, 0xFA4, 3));
constexpr auto kMaskFlagsTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Description, 7, 0), ZDO_DISP_FLAG(LevelUnitType, 8, 1),
    ZDO_DISP_FLAG(MaskFreq, 9, 2), ZDO_DISP_FLAG(MaskVal, 0xA, 3));

// The mask is kept as two array objects, frequencies in bit 2 and levels in bit 3, each with its
// own property and flag. The unit of the levels is a third field, so code that reads MaskVal needs
// LevelUnitType to interpret the numbers.
class SpectrumMask final
    : public PropertyClass<SpectrumMask, IZeltDict_SpectrumMask, IZeltDict_SpectrumMask_ModFlags> {
 public:
  using PropertyClass::PropertyClass;
  static const ClassDef& classDef() {
    static const ClassDef def{&CLSID_SpectrumMask, kMaskFields, kMaskOrder,
                              dispView(kMaskTable, IID_IZeltDict_SpectrumMask, u"IZeltDict_SpectrumMask"),
                              dispView(kMaskFlagsTable, IID_IZeltDict_SpectrumMask_ModFlags,
                                       u"IZeltDict_SpectrumMask_ModFlags")};
    return def;
  }
  ZDO_OBJECT_PROPERTY(Description, 0, IZeltDict_Description)
  ZDO_OBJECT_PROPERTY(LevelUnitType, 1, IEN_UNIT_TYPES)
  ZDO_OBJECT_PROPERTY(MaskFreq, 2, IOLEFloatArray)
  ZDO_OBJECT_PROPERTY(MaskVal, 3, IOLEFloatArray)
  ZDO_FLAG_ACCESSOR(Description, 0)
  ZDO_FLAG_ACCESSOR(LevelUnitType, 1)
  ZDO_FLAG_ACCESSOR(MaskFreq, 2)
  ZDO_FLAG_ACCESSOR(MaskVal, 3)
};

// ---- RegionProp ----
constexpr FieldDef kRegionFields[] = {
    objectField(IID_IZeltDict_Description, &CLSID_Description),  // 0 Description
    enumField(),                                                 // 1 RegionType (EN_PARAM_REGION_TYPES)
    realField(),                                                 // 2 HighWarningLevel
    realField(),                                                 // 3 HighAlarmLevel
    realField(),                                                 // 4 LowWarningLevel
    realField(),                                                 // 5 LowAlarmLevel
    enumField(),                                                 // 6 SetupLevels (EN_ABS_LEVEL_TYPES bits)
    realField(),                                                 // 7 LevelID
    realField(),                                                 // 8 LevelIS
    realField(),                                                 // 9 TimeInterval
    objectField(IID_IEN_UNIT_TYPES, &CLSID_EN_UNIT_TYPES),       // 10 TimeIntervalEngUnit
};
// This follows the bits and not the DISPIDs or the rows of kRegionTable: SetupLevels is the third
// row there but is marshalled seventh, after the four levels, because it is bit 6.
constexpr uint8_t kRegionOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
// The row position has no bearing on the bit. The ids skip 0xFBA, so no single offset maps them:
// LowAlarmLevel is 0xFB9 for bit 5, while SetupLevels is 0xFBB for bit 6. Note that 0xFB5 is
// RegionType here, not the SignalType of the signal classes.
constexpr auto kRegionTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_OBJECT(Description, 0xFA1, 0), ZDO_DISP_ENUM(RegionType, 0xFB5, 1),
    ZDO_DISP_ENUM(SetupLevels, 0xFBB, 6), ZDO_DISP_REAL(HighWarningLevel, 0xFB6, 2),
    ZDO_DISP_REAL(HighAlarmLevel, 0xFB7, 3), ZDO_DISP_REAL(LowWarningLevel, 0xFB8, 4),
    ZDO_DISP_REAL(LowAlarmLevel, 0xFB9, 5), ZDO_DISP_REAL(LevelID, 0xFBC, 7), ZDO_DISP_REAL(LevelIS, 0xFBD, 8),
    ZDO_DISP_REAL(TimeInterval, 0xFBE, 9), ZDO_DISP_OBJECT(TimeIntervalEngUnit, 0xFBF, 10));
// Unlike the property ids, the flag ids have no gap before SetupLevels. From RegionType on, the
// bit is the id minus 0x1A: 0x1B gives 1, 0x20 gives 6 and 0x24 gives 10.
constexpr auto kRegionFlagsTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Description, 7, 0), ZDO_DISP_FLAG(RegionType, 0x1B, 1),
    ZDO_DISP_FLAG(HighWarningLevel, 0x1C, 2), ZDO_DISP_FLAG(HighAlarmLevel, 0x1D, 3),
    ZDO_DISP_FLAG(LowWarningLevel, 0x1E, 4), ZDO_DISP_FLAG(LowAlarmLevel, 0x1F, 5),
    ZDO_DISP_FLAG(SetupLevels, 0x20, 6), ZDO_DISP_FLAG(LevelID, 0x21, 7), ZDO_DISP_FLAG(LevelIS, 0x22, 8),
    ZDO_DISP_FLAG(TimeInterval, 0x23, 9), ZDO_DISP_FLAG(TimeIntervalEngUnit, 0x24, 10));

// The enum fields are declared in kRegionFields without a type; the accessor macros below supply
// it. SetupLevels holds a set of EN_ABS_LEVEL_TYPES bits as its value, which must not be confused
// with bit 6, the flag that belongs to the SetupLevels field itself.
class RegionProp final : public PropertyClass<RegionProp, IZeltDict_RegionProp, IZeltDict_RegionProp_ModFlags> {
 public:
  using PropertyClass::PropertyClass;
  static const ClassDef& classDef() {
    static const ClassDef def{&CLSID_RegionProp, kRegionFields, kRegionOrder,
                              dispView(kRegionTable, IID_IZeltDict_RegionProp, u"IZeltDict_RegionProp"),
                              dispView(kRegionFlagsTable, IID_IZeltDict_RegionProp_ModFlags,
                                       u"IZeltDict_RegionProp_ModFlags")};
    return def;
  }
  ZDO_OBJECT_PROPERTY(Description, 0, IZeltDict_Description)
  ZDO_ENUM_PROPERTY(RegionType, 1, EN_PARAM_REGION_TYPES_tag)
  ZDO_ENUM_PROPERTY(SetupLevels, 6, EN_ABS_LEVEL_TYPES_tag)
  ZDO_REAL_PROPERTY(HighWarningLevel, 2)
  ZDO_REAL_PROPERTY(HighAlarmLevel, 3)
  ZDO_REAL_PROPERTY(LowWarningLevel, 4)
  ZDO_REAL_PROPERTY(LowAlarmLevel, 5)
  ZDO_REAL_PROPERTY(LevelID, 7)
  ZDO_REAL_PROPERTY(LevelIS, 8)
  ZDO_REAL_PROPERTY(TimeInterval, 9)
  ZDO_OBJECT_PROPERTY(TimeIntervalEngUnit, 10, IEN_UNIT_TYPES)
  ZDO_FLAG_ACCESSOR(Description, 0)
  ZDO_FLAG_ACCESSOR(RegionType, 1)
  ZDO_FLAG_ACCESSOR(HighWarningLevel, 2)
  ZDO_FLAG_ACCESSOR(HighAlarmLevel, 3)
  ZDO_FLAG_ACCESSOR(LowWarningLevel, 4)
  ZDO_FLAG_ACCESSOR(LowAlarmLevel, 5)
  ZDO_FLAG_ACCESSOR(SetupLevels, 6)
  ZDO_FLAG_ACCESSOR(LevelID, 7)
  ZDO_FLAG_ACCESSOR(LevelIS, 8)
  ZDO_FLAG_ACCESSOR(TimeInterval, 9)
  ZDO_FLAG_ACCESSOR(TimeIntervalEngUnit, 10)
};

// ---- SyncroWave_Data ----
constexpr FieldDef kSyncFields[] = {
    integerField(),                                     // 0 TachoNum
    integerField(),                                     // 1 Resolution
    objectField(IID_IOLEIntArray, &CLSID_IntArray),     // 2 Val: the tacho pulses
};
// This class has no Description object, so bit 0 is TachoNum. Code that relies on bit 0 being the
// Description, as in the other classes of this file, does not apply here.
constexpr uint8_t kSyncOrder[] = {0, 1, 2};
constexpr auto kSyncTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_LONG(TachoNum, 0xFA1, 0), ZDO_DISP_LONG(Resolution, 0xFA2, 1), ZDO_DISP_OBJECT(Val, 0xFA3, 2));
constexpr auto kSyncFlagsTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(TachoNum, 7, 0), ZDO_DISP_FLAG(Resolution, 8, 1), ZDO_DISP_FLAG(Val, 9, 2));

// The class name and its interfaces are spelled differently, SyncroWave and SynhroWave. They are
// separate identifiers, and the interface spelling is also the text passed to dispView, so neither
// can be adjusted to the other in one place only.
class SyncroWave_Data final
    : public PropertyClass<SyncroWave_Data, IZeltDict_SynhroWave_Data, IZeltDict_SynhroWave_Data_ModFlags> {
 public:
  using PropertyClass::PropertyClass;
  static const ClassDef& classDef() {
    static const ClassDef def{&CLSID_SyncroWave_Data, kSyncFields, kSyncOrder,
                              dispView(kSyncTable, IID_IZeltDict_SynhroWave_Data, u"IZeltDict_SynhroWave_Data"),
                              dispView(kSyncFlagsTable, IID_IZeltDict_SynhroWave_Data_ModFlags,
                                       u"IZeltDict_SynhroWave_Data_ModFlags")};
    return def;
  }
  ZDO_LONG_PROPERTY(TachoNum, 0)
  ZDO_LONG_PROPERTY(Resolution, 1)
  ZDO_OBJECT_PROPERTY(Val, 2, IOLEIntArray)
  ZDO_FLAG_ACCESSOR(TachoNum, 0)
  ZDO_FLAG_ACCESSOR(Resolution, 1)
  ZDO_FLAG_ACCESSOR(Val, 2)
};

}  // namespace
}  // namespace zdo

// The registrations stand outside the namespace, hence the zdo:: qualifiers. The classes live in
// an unnamed namespace and can be named only within this translation unit, so their registrations
// have to stay in the same source file.
ZDO_REGISTER_CLASS(ParamProp, CLSID_ParamProp, &zdo::createPropertyObject<zdo::ParamProp>)
ZDO_REGISTER_CLASS(BandProp, CLSID_BandProp, &zdo::createPropertyObject<zdo::BandProp>)
ZDO_REGISTER_CLASS(SpectrumProp, CLSID_SpectrumProp, &zdo::createPropertyObject<zdo::SpectrumProp>)
ZDO_REGISTER_CLASS(SpectrumMask, CLSID_SpectrumMask, &zdo::createPropertyObject<zdo::SpectrumMask>)
ZDO_REGISTER_CLASS(RegionProp, CLSID_RegionProp, &zdo::createPropertyObject<zdo::RegionProp>)
ZDO_REGISTER_CLASS(SyncroWave_Data, CLSID_SyncroWave_Data, &zdo::createPropertyObject<zdo::SyncroWave_Data>)
