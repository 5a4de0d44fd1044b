/*
 * Ties each class identifier to the function that creates its objects and tells which classes
 * count as value objects. The position of a row in kClasses is the key: createFunctionOf switches
 * on the same number, and tables() joins both into factory rows on first use. One build yields two
 * views, the full table in kClasses order and a packed one with just the rows that have a create
 * function. listValueObjectClasses walks the packed view and registers the classes flagged in
 * kClasses. The arrays are not changed after the build, so callers share them by pointer.
 */
#include "table/classtable.h"

#include <array>

#include "arrays/arrays.h"
#include "collections/objcollections.h"
#include "mbv/marshaled.h"
#include "panel/paneldata.h"
#include "parts/dataparts.h"
#include "qx/marshal.h"
#include "refdata/refdata.h"
#include "scalars/scalars.h"
#include "templates/creators.h"
#include "templates/creators_arch.h"
#include "templates/creators_devices.h"
#include "templates/creators_machine.h"
#include "templates/creators_model.h"
#include "templates/creators_point.h"
#include "templates/creators_settings.h"
#include "templates/creators_transducer.h"
#include "trendfilters/trendfilters.h"
#include "profiles/profiles.h"
#include "qx/marshal.h"
#include "router/router.h"

namespace qxdatcls {

// Row order is part of the contract. The trailing number of each row is its index, and
// createFunctionOf and kMachineEventRouterEntry rely on it, so inserting or moving a row without
// changing them would pair an identifier with another class's create function. The last column is
// the valueObject flag read by listValueObjectClasses; it is false for rows 0 and 68. The text is
// the published description and need not match the class name: row 32 says "MachineEvent" for
// TMachineEventTemplate.
const ClassInfo kClasses[kClassCount] = {
    {{0x76112445, 0x457C, 0x11D3, {0xAD, 0x1C, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}}, u"DefaultObjectMarshaler", false},  // 0 TDefaultObjectMarshaler
    {{0x70D5FCE7, 0xC734, 0x11D3, {0xAD, 0xA0, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48}}, u"ObjectSet", true},  // 1 TObjectSet
    {{0xD2C3E669, 0xC7F6, 0x11D3, {0xAD, 0xA1, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48}}, u"DataAttr", true},  // 2 TDataAttr
    {{0x076F9544, 0xD487, 0x11D3, {0xAD, 0xAF, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48}}, u"GuidScalar", true},  // 3 TGuidScalar
    {{0xC3DADB0D, 0x5633, 0x466E, {0x87, 0x10, 0xF2, 0x77, 0xBE, 0x2E, 0x41, 0x0F}}, u"ObjidScalar", true},  // 4 TObjidScalar
    {{0xF8D1DB94, 0xA17D, 0x11D3, {0xAD, 0x7D, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48}}, u"TimeScalar", true},  // 5 TTimeScalar
    {{0x076F9543, 0xD487, 0x11D3, {0xAD, 0xAF, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48}}, u"GuidArray", true},  // 6 TGuidArray
    {{0x775B3FDD, 0xE072, 0x4C69, {0x84, 0xCC, 0x88, 0xFB, 0x4C, 0x44, 0x39, 0x0B}}, u"ObjidArray", true},  // 7 TObjidArray
    {{0x9E6B3BF1, 0x5A2F, 0x4DF0, {0xA8, 0x44, 0x80, 0x43, 0x10, 0x39, 0x4F, 0xE8}}, u"SyncArray", true},  // 8 TSyncArray
    {{0xF8D1DB98, 0xA17D, 0x11D3, {0xAD, 0x7D, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48}}, u"TimeArray", true},  // 9 TTimeArray
    {{0xF8D1DB99, 0xA17D, 0x11D3, {0xAD, 0x7D, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48}}, u"FloatTrend", true},  // 10 TFloatTrend
    {{0xD2C3E66B, 0xC7F6, 0x11D3, {0xAD, 0xA1, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48}}, u"ObjectArray", true},  // 11 TObjectArray
    {{0xE54009C2, 0xCFDA, 0x11D3, {0xAD, 0xAB, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48}}, u"ArrayMapping", true},  // 12 TArrayMapping
    {{0xF1093E72, 0xED1F, 0x11D4, {0x80, 0x06, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}}, u"ArchTemplate", true},  // 13 TArchTemplate
    {{0xADCC2111, 0xB3C7, 0x11D3, {0xB4, 0xE7, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54}}, u"PlantTemplate", true},  // 14 TPlantTemplate
    {{0xADCC2112, 0xB3C7, 0x11D3, {0xB4, 0xE7, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54}}, u"SegmentTemplate", true},  // 15 TSegmentTemplate
    {{0x313D0E8D, 0xADAC, 0x46B6, {0x9E, 0x45, 0x72, 0x33, 0x92, 0xEA, 0x66, 0xAD}}, u"StationTemplate", true},  // 16 TStationTemplate
    {{0xADCC2113, 0xB3C7, 0x11D3, {0xB4, 0xE7, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54}}, u"MachineTemplate", true},  // 17 TMachineTemplate
    {{0x3287DED2, 0xB6B7, 0x11D3, {0xB4, 0xE9, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54}}, u"SubMachineTemplate", true},  // 18 TSubMachineTemplate
    {{0xADCC2114, 0xB3C7, 0x11D3, {0xB4, 0xE7, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54}}, u"ModelTemplate", true},  // 19 TModelTemplate
    {{0xADCC2115, 0xB3C7, 0x11D3, {0xB4, 0xE7, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54}}, u"SubModelTemplate", true},  // 20 TSubModelTemplate
    {{0xE1A2CEB2, 0xED1F, 0x11D4, {0x80, 0x06, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}}, u"ModelVariableTemplate", true},  // 21 TModelVariableTemplate
    {{0xD6587522, 0x33ED, 0x11D5, {0xB4, 0x0D, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}, u"ModelVarLinkTemplate", true},  // 22 TModelVarLinkTemplate
    {{0xADCC2116, 0xB3C7, 0x11D3, {0xB4, 0xE7, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54}}, u"PointTemplate", true},  // 23 TPointTemplate
    {{0xADCC2117, 0xB3C7, 0x11D3, {0xB4, 0xE7, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54}}, u"PtLinkTemplate", true},  // 24 TPtLinkTemplate
    {{0xCDEEFFA3, 0x0899, 0x11D5, {0x80, 0x1F, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}}, u"TransducerModelTemplate", true},  // 25 TTransducerModelTemplate
    {{0xCDEEFFA4, 0x0899, 0x11D5, {0x80, 0x1F, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}}, u"TransducerTemplate", true},  // 26 TTransducerTemplate
    {{0x322B63D2, 0xBD16, 0x11D3, {0xB4, 0xF1, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54}}, u"WaveTemplate", true},  // 27 TWaveTemplate
    {{0x16B9A392, 0xA97B, 0x11D3, {0xAD, 0x88, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48}}, u"SpectrumTemplate", true},  // 28 TSpectrumTemplate
    {{0x9B55DB95, 0xB2BF, 0x11D3, {0xAD, 0x92, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48}}, u"ParamTemplate", true},  // 29 TParamTemplate
    {{0x71E853AE, 0xA811, 0x407F, {0x9A, 0xC9, 0x3A, 0xAF, 0x37, 0xB6, 0x55, 0x7B}}, u"PhaseTemplate", true},  // 30 TPhaseTemplate
    {{0xF9225BD3, 0x22AD, 0x11D5, {0x80, 0x4C, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C}}, u"ParamRegionTemplate", true},  // 31 TParamRegionTemplate
    {{0xD9368462, 0xF00B, 0x11D3, {0xAD, 0xCB, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48}}, u"MachineEvent", true},  // 32 TMachineEventTemplate
    {{0xDB8E00F3, 0x24D6, 0x11D5, {0x82, 0x6F, 0x00, 0x80, 0x48, 0xB5, 0x53, 0x05}}, u"PCX45StatusTemplate", true},  // 33 TPCX45StatusTemplate
    {{0xDB8E00F4, 0x24D6, 0x11D5, {0x82, 0x6F, 0x00, 0x80, 0x48, 0xB5, 0x53, 0x05}}, u"PCX45RouteTemplate", true},  // 34 TPCX45RouteTemplate
    {{0xABA32681, 0x3A41, 0x11D5, {0x80, 0x79, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}, u"PCX45Template", true},  // 35 TPCX45Template
    {{0x8E8644B2, 0x03E2, 0x4585, {0x89, 0x62, 0x58, 0x31, 0x7E, 0xA8, 0x07, 0xBD}}, u"PCX25StatusTemplate", true},  // 36 TPCX25StatusTemplate
    {{0x1108A4CA, 0xE954, 0x4FDB, {0x82, 0xCA, 0xF8, 0xE0, 0x8A, 0x09, 0xA5, 0xCE}}, u"PCX25Template", true},  // 37 TPCX25Template
    {{0xAD8FFC44, 0xA326, 0x410F, {0x91, 0xBA, 0x0F, 0xBC, 0x6D, 0x91, 0xF5, 0x55}}, u"StatDeviceTemplate", true},  // 38 TStatDeviceTemplate
    {{0x649FF587, 0x0EDE, 0x48F5, {0xAD, 0xD7, 0x72, 0x07, 0xC2, 0xDB, 0x5E, 0xA3}}, u"RecomTemplate", true},  // 39 TRecomTemplate
    {{0x1DA0E696, 0x7AF5, 0x11D3, {0xAD, 0x57, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}}, u"TimeTrendFilter", true},  // 40 TTimeTrendFilter
    {{0x6C3A7D67, 0x5F6C, 0x11D3, {0xAD, 0x34, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}}, u"EventLog_EnumEvents", true},  // 41 TEventLog_EnumEvents
    {{0x6C3A7D6D, 0x5F6C, 0x11D3, {0xAD, 0x34, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}}, u"PanelControlData", true},  // 42 TPanelControlData
    {{0x6C3A7D6A, 0x5F6C, 0x11D3, {0xAD, 0x34, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}}, u"EnumPanelControlData", true},  // 43 TEnumPanelControlData
    {{0x0ECF75DC, 0x615F, 0x11D5, {0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}, u"ColorConfigProfile", true},  // 44 TColorConfigProfile
    {{0x16451264, 0x6626, 0x11D5, {0x8D, 0xE2, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA}}, u"SpectrumConfigProfile", true},  // 45 TSpectrumConfigProfile
    {{0x16451265, 0x6626, 0x11D5, {0x8D, 0xE2, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA}}, u"WaveConfigProfile", true},  // 46 TWaveConfigProfile
    {{0x16451266, 0x6626, 0x11D5, {0x8D, 0xE2, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA}}, u"ParamConfigProfile", true},  // 47 TParamConfigProfile
    {{0x0ECF75DF, 0x615F, 0x11D5, {0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}, u"GeneralViewSetupProfile", true},  // 48 TGeneralViewSetupProfile
    {{0x0ECF75E0, 0x615F, 0x11D5, {0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}, u"SpectrumViewSetupProfile", true},  // 49 TSpectrumViewSetupProfile
    {{0x0ECF75E1, 0x615F, 0x11D5, {0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}, u"WaveViewSetupProfile", true},  // 50 TWaveViewSetupProfile
    {{0x0ECF75E2, 0x615F, 0x11D5, {0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}, u"SpectrumCursorSetupProfile", true},  // 51 TSpectrumCursorSetupProfile
    {{0x0ECF75E3, 0x615F, 0x11D5, {0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}, u"WaveCursorSetupProfile", true},  // 52 TWaveCursorSetupProfile
    {{0x0ECF75E4, 0x615F, 0x11D5, {0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}, u"ParamCursorSetupProfile", true},  // 53 TParamCursorSetupProfile
    {{0x0ECF75E6, 0x615F, 0x11D5, {0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}, u"LabelsSetupProfile", true},  // 54 TLabelsSetupProfile
    {{0x3FFF27C2, 0x6A06, 0x11D5, {0x8D, 0xE5, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA}}, u"SizeConfigProfile", true},  // 55 TSizeConfigProfile
    {{0xFCD51101, 0xAD07, 0x11D5, {0x8E, 0x43, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA}}, u"IntervConfigProfile", true},  // 56 TIntervConfigProfile
    {{0xB69AA2E2, 0xD2D4, 0x11D5, {0x8E, 0xA0, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA}}, u"TrendCalcSetupProfile", true},  // 57 TTrendCalcSetupProfile
    {{0xA6454612, 0xD9C9, 0x11D5, {0x8E, 0xAB, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA}}, u"ParamTrendShowConfigProfile", true},  // 58 TParamTrendShowConfigProfile
    {{0xA6454613, 0xD9C9, 0x11D5, {0x8E, 0xAB, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA}}, u"BandsTrendShowConfigProfile", true},  // 59 TBandsTrendShowConfigProfile
    {{0xA6454614, 0xD9C9, 0x11D5, {0x8E, 0xAB, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA}}, u"GroupTrendShowConfigProfile", true},  // 60 TGroupTrendShowConfigProfile
    {{0x59D8E0F2, 0x71D9, 0x11D5, {0x8D, 0xF5, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA}}, u"TrendGroupsProfile", true},  // 61 TTrendGroupsProfile
    {{0xD78F15E2, 0xE376, 0x11D7, {0x83, 0xED, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA}}, u"BandFilterSet", true},  // 62 TBandFilterSet
    {{0x381991D1, 0xE435, 0x11D7, {0x83, 0xEF, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA}}, u"OrbitBandFilterSet", true},  // 63 TBandFilterSet
    {{0xE3D24E12, 0x8A64, 0x11D5, {0x80, 0xE4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}, u"ODRefDataDesc", true},  // 64 TODRefDataDesc
    {{0xE3D24E13, 0x8A64, 0x11D5, {0x80, 0xE4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}, u"ODRefDataDescShort", true},  // 65 TODRefDataDescShort
    {{0xE3D24E15, 0x8A64, 0x11D5, {0x80, 0xE4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}, u"ODRefDataDescShortSymbol", true},  // 66 TODRefDataDescShortSymbol
    {{0xE3D24E14, 0x8A64, 0x11D5, {0x80, 0xE4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}, u"ODRefDataDescGroup", true},  // 67 TODRefDataDescGroup
    {{0x9867E101, 0xB0E0, 0x11D5, {0x81, 0x12, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}, u"MachineEventRouter", false},  // 68 TMachineEventRouter
    {{0x12C0379C, 0x5A4E, 0x47A6, {0x87, 0xE2, 0x2B, 0xE5, 0x6D, 0x7A, 0x44, 0x98}}, u"HUBX2ProxyTemplate", true},  // 69 THUBX2ProxyTemplate
};

namespace {

// The closing null marks the end, because tables() passes on only the address of the array and no
// count. The array has static storage, since the factory rows keep pointing to it.
const CATID* const kRouterCategories[] = {&kMachineEventRouterCategory, nullptr};

// The create function of each class, by table index; a class's unit adds its entry here when it
// is built.
TCreateFunction createFunctionOf(size_t index) {
  // Adding a class takes a row in kClasses, a matching kClassCount and a case here. A forgotten
  // case still compiles: the default answers null, and the class then appears in the full table
  // but not among the served ones. As an example, index 5 is the TimeScalar row, and case 5
  // returns the creator of TTimeScalar.
  switch (index) {
    case 0:
      // The template gives a separate function for each class, so its address alone is enough to
      // say which class to create.
      return &CreateFrameworkObject<TDefaultObjectMarshaler>;
    // ObjectSet, DataAttr (case 2) and ObjectArray (case 11) are made by named functions instead
    // of the template. The switch needs only the common function type, so both kinds can stand
    // side by side.
    case 1:
      return &createObjectSet;
    case 2:
      return &createDataAttr;
    case 3:
      return &CreateFrameworkObject<TGuidScalar>;
    case 4:
      return &CreateFrameworkObject<TObjidScalar>;
    case 5:
      return &CreateFrameworkObject<TTimeScalar>;
    case 6:
      return &CreateFrameworkObject<TGuidArray>;
    case 7:
      return &CreateFrameworkObject<TObjidArray>;
    case 8:
      return &CreateFrameworkObject<TSyncArray>;
    case 9:
      return &CreateFrameworkObject<TTimeArray>;
    case 10:
      return &CreateFrameworkObject<TFloatTrend>;
    case 11:
      return &createObjectArray;
    case 12:
      return &CreateFrameworkObject<TArrayMapping>;
    // From here to case 39 the creators are named functions, so this switch names none of the
    // template classes themselves; HUBX2ProxyTemplate, at case 69, follows the same pattern.
    case 13:
      return &CreateArchTemplate;
    case 14:
      return &CreatePlantTemplate;
    case 15:
      return &CreateSegmentTemplate;
    case 16:
      return &CreateStationTemplate;
    case 17:
      return &CreateMachineTemplate;
    case 18:
      return &CreateSubMachineTemplate;
    case 19:
      return &CreateModelTemplate;
    case 20:
      return &CreateSubModelTemplate;
    case 21:
      return &CreateModelVariableTemplate;
    case 22:
      return &CreateModelVarLinkTemplate;
    case 23:
      return &CreatePointTemplate;
    case 24:
      return &CreatePtLinkTemplate;
    case 25:
      return &CreateTransducerModelTemplate;
    case 26:
      return &CreateTransducerTemplate;
    case 27:
      return &CreateWaveTemplate;
    case 28:
      return &CreateSpectrumTemplate;
    case 29:
      return &CreateParamTemplate;
    case 30:
      return &CreatePhaseTemplate;
    case 31:
      return &CreateParamRegionTemplate;
    case 32:
      return &CreateMachineEventTemplate;
    case 33:
      return &CreatePCX45StatusTemplate;
    case 34:
      return &CreatePCX45RouteTemplate;
    case 35:
      return &CreatePCX45Template;
    case 36:
      return &CreatePCX25StatusTemplate;
    case 37:
      return &CreatePCX25Template;
    case 38:
      return &CreateStatDeviceTemplate;
    case 39:
      return &CreateRecomTemplate;
    case 40:
      return &CreateFrameworkObject<TTimeTrendFilter>;
    case 41:
      return &CreateFrameworkObject<TEventLog_EnumEvents>;
    case 42:
      return &CreateFrameworkObject<TPanelControlData>;
    case 43:
      return &CreateFrameworkObject<TEnumPanelControlData>;
    // The numbering jumps from 43 to 64, as 44 to 63 are grouped further down; the order of the
    // cases has no effect, only their numbers do. Take care with 66 and 67: their rows are not in
    // identifier order, as row 66 has 0xE3D24E15 and row 67 has 0xE3D24E14, so sorting the rows by
    // identifier would swap the symbol and the group dictionaries.
    case 64:
      return &CreateFrameworkObject<TODRefDataDesc>;
    case 65:
      return &CreateFrameworkObject<TODRefDataDescShort>;
    case 66:
      return &CreateFrameworkObject<TODRefDataDescShortSymbol>;
    case 67:
      return &CreateFrameworkObject<TODRefDataDescGroup>;
    case 69:
      return &CreateHUBX2ProxyTemplate;
    // These twenty indexes, 44 to 63, share one branch, which hands the table index on unchanged.
    // The choice of the class is made by profileCreateFunction, so that function depends on the
    // row numbers of kClasses too and has to follow when they move.
    case 44: case 45: case 46: case 47: case 48: case 49: case 50: case 51: case 52:  // fixed-size profiles
    case 53: case 54: case 55: case 56: case 57: case 58: case 59: case 60:
    case 61:  // TTrendGroupsProfile
    case 62:  // TBandFilterSet
    case 63:  // TBandFilterSet under its second identifier
      return profileCreateFunction(index);
    // The router class is local to its own source file, so its creator can be reached only through
    // this accessor.
    case 68:  // TMachineEventRouter
      return machineEventRouterCreateFunction();
    // Null is a valid answer meaning that the class cannot be created; tables() tests for it
    // before serving a row.
    default:
      return nullptr;
  }
}

// Both arrays have room for every class, so the packed one cannot overflow. An index into one is
// not an index into the other: if row 5 had no creator, row 6 would be all[6] but served[5].
// Entries of served from servedCount on are empty and must not be used.
struct Tables {
  std::array<tagFactoryData, kClassCount> all{};
  std::array<tagFactoryData, kClassCount> served{};
  size_t servedCount = 0;
};

// InitClassTable: built once, before any entry point can use it (the module's static
// initialiser calls classTable() while the library loads).
const Tables& tables() {
  // A static inside the function is built on the first call, so a static initialiser in another
  // source file can call in without depending on the order in which files are initialised. The
  // language also makes other threads wait until the first build is complete.
  static const Tables t = [] {
    Tables r;
    for (size_t i = 0; i < kClassCount; ++i) {
      tagFactoryData& d = r.all[i];
      // The row points into kClasses and copies neither the identifier nor the name; that works
      // because kClasses lives as long as the module.
      d.pClsid = &kClasses[i].clsid;
      d.pfnCreate = createFunctionOf(i);
      d.pszDescription = kClasses[i].name;
      d.pszThreadingModel = u"Both";
      // The router is the one row with categories and a locale name id. In the other rows both
      // fields keep the empty state they got when the array was initialised.
      if (i == kMachineEventRouterEntry) {
        d.ppCategories = kRouterCategories;
        d.dwLocaleNameId = kMachineEventRouterNameId;
      }
      // This must stay the last step for a row: served receives a copy of d, so a field set after
      // this line would reach the full table only. Going through the rows in ascending order keeps
      // served in table order.
      if (d.pfnCreate) r.served[r.servedCount++] = d;
    }
    // The result can be returned by value because served holds copies and not pointers into all.
    return r;
  }();
  return t;
}

}  // namespace

// Returns kClassCount rows, indexed like kClasses, with no count and no end mark. A row whose
// pfnCreate is null is included, so a caller that creates objects has to test for it or use
// servedClassTable.
const tagFactoryData* classTable() { return tables().all.data(); }

// The count is written without a test, so it must not be null. Rows of the returned array are
// valid below that count, and the array lasts as long as the module.
const tagFactoryData* servedClassTable(size_t* count) {
  *count = tables().servedCount;
  return tables().served.data();
}

// Works from the served view, so a class that cannot be created is not registered by the loop,
// whatever its flag says. The first call also builds the tables if nothing has used them yet.
void listValueObjectClasses() {
  // Registered by hand because its row has the valueObject flag false and the loop would pass over
  // it.
  qx::registerValueObjectClass(CLSID_DefaultObjectMarshaler);
  size_t n = 0;
  const tagFactoryData* served = servedClassTable(&n);
  // A factory row does not carry the valueObject flag, so each served row is matched back to
  // kClasses by its identifier, not by position, as the two arrays may be numbered differently.
  // The inner loop does not stop at a match; a class is registered once because the identifiers in
  // kClasses are all different. The router is served but has the flag false, so it is left out
  // here.
  for (size_t i = 0; i < n; ++i)
    for (const ClassInfo& c : kClasses)
      if (c.valueObject && c.clsid == *served[i].pClsid) qx::registerValueObjectClass(c.clsid);
}

}  // namespace qxdatcls
