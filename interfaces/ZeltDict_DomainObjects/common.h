// ZeltDict_DomainObjects: identifiers, the flags interface every property class shares, the
// enumerations and their wrapper classes, and the property interfaces that the other groups of
// the dictionary build on (Description, DataAttributes, StructProp).
//
// Every interface is dual: its IDispatch part answers for that interface alone. Method order is
// the vtable order; DISPIDs are given beside each property. A property is a get followed by a put.
//
// Property classes answer, in one identity: every interface of their property chain with the
// most derived property interface, every interface of the flags chain (IZeltDict_ModFlags
// included) with the most derived _ModFlags twin, IMarshal (by-value copy), and IDispatch with a
// combined dispatcher that reaches the members of both twins. QX_INTERFACE_BASES of a property
// or flags interface lists its whole chain but never IDispatch.
#pragma once

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/dispatch.h"
#include "qx/oleauto.h"

DEFINE_GUID(LIBID_ZeltDict_DomainObjectsLib, 0x4024A874, 0xB4C3, 0x4B68, 0xA0, 0xAB, 0xB0, 0xFB, 0xF4, 0xC7, 0x1C, 0xDB);
DEFINE_GUID(APPID_ZeltDict_DomainObjects, 0x7C9622FE, 0x042B, 0x4826, 0x93, 0x52, 0xC6, 0x71, 0x93, 0x44, 0x77, 0x64);

// ---- Modification flags ----
// Changed (DISPID 1): get is VARIANT_TRUE when any flag of the object is set; put sets all of
// them (non-zero) or clears all (zero). Per-property <Property>_changed accessors start at 7.
struct IZeltDict_ModFlags : IDispatch {
  virtual HRESULT get_Changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 1
  virtual HRESULT put_Changed(QX_IN VARIANT_BOOL newVal) = 0;            // DISPID 1

 protected:
  ~IZeltDict_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_ModFlags, 0xB3DB6202, 0x2E22, 0x4BA4, 0x96, 0x07, 0x6C, 0xE4, 0x26, 0x75, 0xD5, 0x70);

// ---- Enumerations ----
enum EN_SIGNAL_TYPES : int32_t {
  EN_SIGNAL_TYPE_Undefined = -1,
  EN_SIGNAL_TYPE_Wave = 1,
  EN_SIGNAL_TYPE_Spectrum = 2,
  EN_SIGNAL_TYPE_EnSpectrum = 3,
  EN_SIGNAL_TYPE_Parameter = 4,
};
enum EN_WINDOW_TYPES : int32_t {
  EN_WINDOW_TYPE_Rect = 1,
  EN_WINDOW_TYPE_Cos2 = 2,
  EN_WINDOW_TYPE_Hamming = 3,
};
enum EN_CENTRAL_FREQ_TYPES_tag : int32_t {
  EN_CENTRAL_FREQ_TYPE_Notused = 1,
  EN_CENTRAL_FREQ_TYPE_Hz = 2,
  EN_CENTRAL_FREQ_Order = 3,
  EN_CENTRAL_FREQ_Formula = 4,
};
enum EN_BAND_TYPES_tag : int32_t {
  EN_BAND_TYPE_Absolute = 1,
  EN_BAND_TYPE_Relative = 2,
  EN_BAND_TYPE_Relative_Percent = 3,
  EN_BAND_TYPE_Average = 4,
  EN_BAND_TYPE_Peak_Peak = 5,
  EN_BAND_TYPE_Peak = 6,
  EN_BAND_TYPE_Remainder = 7,
};
enum EN_DIRECTION_TYPES_tag : int32_t {
  EN_DIRECTION_TYPE_RadH = 1,
  EN_DIRECTION_TYPE_RadV = 2,
  EN_DIRECTION_TYPE_RadR = 3,
  EN_DIRECTION_TYPE_RadL = 4,
  EN_DIRECTION_TYPE_TangH = 5,
  EN_DIRECTION_TYPE_TangV = 6,
  EN_DIRECTION_TYPE_TangR = 7,
  EN_DIRECTION_TYPE_TangL = 8,
  EN_DIRECTION_TYPE_Hor = 9,
  EN_DIRECTION_TYPE_Vert = 10,
  EN_DIRECTION_TYPE_Axial = 11,
  EN_DIRECTION_TYPE_None = 12,
  EN_DIRECTION_TYPE_Tang = 13,
  EN_DIRECTION_TYPE_Rad = 14,
  EN_DIRECTION_TYPE_RadX = 15,
  EN_DIRECTION_TYPE_RadY = 16,
};
enum EN_PARAM_REGION_TYPES_tag : int32_t {
  EN_PARAM_REGION_TYPE_AbsVal = 1,
  EN_PARAM_REGION_TYPE_AbsDiff = 2,
  EN_PARAM_REGION_TYPE_RelDiff = 3,
  EN_PARAM_REGION_TYPE_LifeRem = 4,
};
// Bit flags that combine; a plain value (no wrapper class).
enum EN_ABS_LEVEL_TYPES_tag : int32_t {
  EN_ABS_LEVEL_TYPE_HighWarning = 1,
  EN_ABS_LEVEL_TYPE_HighAlarm = 2,
  EN_ABS_LEVEL_TYPE_LowWarning = 4,
  EN_ABS_LEVEL_TYPE_LowAlarm = 8,
};
enum EN_VALIDITY_DATA_TYPES_tag : int32_t {
  EN_VALIDITY_DATA_TYPE_Undefined = -1,
  EN_VALIDITY_DATA_TYPE_Good = 0,
  EN_VALIDITY_DATA_TYPE_Handmade = 1,
  EN_VALIDITY_DATA_TYPE_Outdated = 2,
  EN_VALIDITY_DATA_TYPE_Doubtful = 3,
  EN_VALIDITY_DATA_TYPE_Error = 4,
  EN_VALIDITY_DATA_TYPE_Nodata = 5,
};
enum EN_EVENT_STATUS_TYPES_tag : int32_t {
  EN_EVENT_STATUS_TYPE_Invalid = 1,
  EN_EVENT_STATUS_TYPE_Passive = 2,
  EN_EVENT_STATUS_TYPE_LowWarning = 3,
  EN_EVENT_STATUS_TYPE_HighWarning = 4,
  EN_EVENT_STATUS_TYPE_LowAlarm = 5,
  EN_EVENT_STATUS_TYPE_HighAlarm = 6,
};

// ---- Enumeration wrappers ----
// One class per enumeration: an IntEnum value object (value and description) behind a typed
// interface with no methods of its own. The wrapper answers IEN_<NAME> and IDispatch with the
// typed interface, IMarshal with its own (the packet is the IntEnum's), and hands every other
// IID (IOLEIntEnum, IOLEIntScalar, the native IntEnum interfaces) to the aggregated IntEnum.
// CLSID_<class> names the class; the class and interface names differ for EN_SIGNAL_TYPE
// (IEN_SIGNAL_TYPES) and EN_VALIDITY_DATAE_TYPES (IEN_VALIDITY_DATA_TYPES).
struct IEN_WINDOW_TYPE : IOLEIntEnum {
 protected:
  ~IEN_WINDOW_TYPE() = default;
};
QX_DECLARE_IID(IEN_WINDOW_TYPE, 0x5F8F9C92, 0x1A29, 0x4E24, 0xB7, 0x31, 0xD0, 0x86, 0x83, 0xE4, 0x5B, 0xEF);
DEFINE_GUID(CLSID_EN_WINDOW_TYPE, 0x1E65C389, 0x2A8E, 0x451B, 0xBF, 0x42, 0x78, 0x34, 0x59, 0x65, 0x5D, 0x62);

struct IEN_BANDSETUP_TYPE : IOLEIntEnum {
 protected:
  ~IEN_BANDSETUP_TYPE() = default;
};
QX_DECLARE_IID(IEN_BANDSETUP_TYPE, 0x31BC5C51, 0xB440, 0x4707, 0xBA, 0xC8, 0x22, 0x03, 0x79, 0x9D, 0x71, 0x22);
DEFINE_GUID(CLSID_EN_BANDSETUP_TYPE, 0x770FC813, 0xF1ED, 0x46DD, 0xB9, 0x43, 0x59, 0xD8, 0x62, 0xFE, 0x7D, 0x5F);

struct IEN_AVERAGE_TYPE : IOLEIntEnum {
 protected:
  ~IEN_AVERAGE_TYPE() = default;
};
QX_DECLARE_IID(IEN_AVERAGE_TYPE, 0x896C9130, 0xECE2, 0x4CBA, 0xA1, 0xED, 0x1B, 0xF3, 0x46, 0x00, 0xDA, 0x1F);
DEFINE_GUID(CLSID_EN_AVERAGE_TYPE, 0xEBA89D91, 0x70C5, 0x435E, 0xAA, 0xAF, 0xB7, 0xDF, 0xB2, 0x44, 0x3A, 0xCB);

struct IEN_SYNC_TYPE : IOLEIntEnum {
 protected:
  ~IEN_SYNC_TYPE() = default;
};
QX_DECLARE_IID(IEN_SYNC_TYPE, 0xC607DDDA, 0x6373, 0x4ACD, 0x81, 0xFB, 0x35, 0xA2, 0xC2, 0x13, 0xCB, 0x33);
DEFINE_GUID(CLSID_EN_SYNC_TYPE, 0x02DAAB20, 0xE9C4, 0x4D32, 0x9D, 0xF9, 0x58, 0x8F, 0x59, 0x70, 0xAF, 0xFA);

struct IEN_SIGNAL_TYPES : IOLEIntEnum {
 protected:
  ~IEN_SIGNAL_TYPES() = default;
};
QX_DECLARE_IID(IEN_SIGNAL_TYPES, 0x515F70FA, 0xC311, 0x4983, 0xAD, 0x8C, 0x28, 0xEE, 0xFC, 0xEC, 0x3F, 0xF6);
DEFINE_GUID(CLSID_EN_SIGNAL_TYPE, 0xCA7C1DEF, 0x57A4, 0x45CC, 0x93, 0x1C, 0xEB, 0xD6, 0xD5, 0x80, 0x99, 0x75);

struct IEN_VALUE_TYPE : IOLEIntEnum {
 protected:
  ~IEN_VALUE_TYPE() = default;
};
QX_DECLARE_IID(IEN_VALUE_TYPE, 0xD136EAA6, 0xE00C, 0x4AA1, 0x88, 0x7D, 0xFC, 0x0E, 0x3C, 0xE0, 0xC1, 0xE7);
DEFINE_GUID(CLSID_EN_VALUE_TYPE, 0xC18A3C0A, 0x198D, 0x493B, 0x9F, 0xA9, 0xA8, 0x98, 0x35, 0xFB, 0x17, 0xD6);

struct IEN_CENTRAL_FREQ_TYPES : IOLEIntEnum {
 protected:
  ~IEN_CENTRAL_FREQ_TYPES() = default;
};
QX_DECLARE_IID(IEN_CENTRAL_FREQ_TYPES, 0x59437D21, 0x6012, 0x4A31, 0xAF, 0x21, 0x9B, 0x6B, 0xB9, 0x10, 0x99, 0xF7);
DEFINE_GUID(CLSID_EN_CENTRAL_FREQ_TYPES, 0x9EA81C19, 0x2A7C, 0x47A3, 0xBA, 0x09, 0xD1, 0x7D, 0x23, 0x2E, 0x0A, 0x2D);

struct IEN_BAND_TYPES : IOLEIntEnum {
 protected:
  ~IEN_BAND_TYPES() = default;
};
QX_DECLARE_IID(IEN_BAND_TYPES, 0x58DD7B81, 0xE780, 0x4C62, 0x93, 0x7C, 0x47, 0x47, 0xEC, 0xE3, 0x22, 0x49);
DEFINE_GUID(CLSID_EN_BAND_TYPES, 0x28E31E40, 0x38BF, 0x421F, 0x96, 0x7F, 0x9F, 0x07, 0xFD, 0x6E, 0x28, 0x2D);

struct IEN_DIRECTION_TYPES : IOLEIntEnum {
 protected:
  ~IEN_DIRECTION_TYPES() = default;
};
QX_DECLARE_IID(IEN_DIRECTION_TYPES, 0x98B5C53C, 0xA3BA, 0x4FD7, 0xB9, 0xFF, 0xFE, 0xA0, 0x2D, 0x71, 0x03, 0x0F);
DEFINE_GUID(CLSID_EN_DIRECTION_TYPES, 0x3102D5BA, 0x093B, 0x4013, 0xA0, 0x93, 0xF3, 0x9F, 0x54, 0x0E, 0x0D, 0x96);

struct IEN_UNIT_GROUPS : IOLEIntEnum {
 protected:
  ~IEN_UNIT_GROUPS() = default;
};
QX_DECLARE_IID(IEN_UNIT_GROUPS, 0x81A090D3, 0x4326, 0x4238, 0xA4, 0x77, 0xAB, 0xA8, 0x8F, 0xD9, 0x4E, 0x29);
DEFINE_GUID(CLSID_EN_UNIT_GROUPS, 0x0810FDBE, 0x369E, 0x4C0D, 0x96, 0xF8, 0xAF, 0x96, 0xA3, 0x48, 0x8B, 0x9B);

struct IEN_CALC_NOTATIONS : IOLEIntEnum {
 protected:
  ~IEN_CALC_NOTATIONS() = default;
};
QX_DECLARE_IID(IEN_CALC_NOTATIONS, 0x635FC889, 0xFA33, 0x4B50, 0xBE, 0xD0, 0x67, 0x44, 0x84, 0x6D, 0x89, 0x76);
DEFINE_GUID(CLSID_EN_CALC_NOTATIONS, 0xED70C35A, 0x983C, 0x4BB2, 0x9F, 0x69, 0x18, 0x42, 0x09, 0x31, 0xC1, 0xB3);

struct IEN_UNIT_TYPES : IOLEIntEnum {
 protected:
  ~IEN_UNIT_TYPES() = default;
};
QX_DECLARE_IID(IEN_UNIT_TYPES, 0x8818F39F, 0x5586, 0x4FFB, 0x80, 0x08, 0x81, 0x32, 0xD3, 0xB5, 0xF0, 0x46);
DEFINE_GUID(CLSID_EN_UNIT_TYPES, 0x09E2A235, 0xC6A1, 0x4C79, 0xBA, 0xE5, 0x3E, 0x4D, 0x7E, 0x25, 0xB1, 0xFD);

struct IEN_PARAM_REGION_TYPES : IOLEIntEnum {
 protected:
  ~IEN_PARAM_REGION_TYPES() = default;
};
QX_DECLARE_IID(IEN_PARAM_REGION_TYPES, 0xDE1730B2, 0xDAF5, 0x4BDA, 0xAA, 0xF1, 0xC4, 0x9A, 0x24, 0x2C, 0xCE, 0xCC);
DEFINE_GUID(CLSID_EN_PARAM_REGION_TYPES, 0x11964719, 0x87F8, 0x4E3B, 0xAF, 0x20, 0x10, 0xDB, 0x30, 0x90, 0x63, 0x51);

struct IEN_EVENT_STATUS_TYPES : IOLEIntEnum {
 protected:
  ~IEN_EVENT_STATUS_TYPES() = default;
};
QX_DECLARE_IID(IEN_EVENT_STATUS_TYPES, 0x5BEC080A, 0xA67D, 0x4C21, 0x8D, 0x16, 0x57, 0x33, 0xFA, 0x92, 0x23, 0x9F);
DEFINE_GUID(CLSID_EN_EVENT_STATUS_TYPES, 0xCE7E5D38, 0x0525, 0x4CC3, 0xB0, 0xAB, 0xF2, 0x9A, 0xF9, 0xB9, 0x28, 0x01);

struct IEN_SEGMENT_TYPES : IOLEIntEnum {
 protected:
  ~IEN_SEGMENT_TYPES() = default;
};
QX_DECLARE_IID(IEN_SEGMENT_TYPES, 0xFAA67624, 0x095D, 0x47FF, 0xA5, 0xD8, 0x57, 0xC4, 0x22, 0xA9, 0x54, 0x6C);
DEFINE_GUID(CLSID_EN_SEGMENT_TYPES, 0x245013BA, 0x56AC, 0x4DDF, 0x86, 0x38, 0x25, 0x46, 0xAB, 0x28, 0x18, 0x00);

struct IEN_LINK_TYPES : IOLEIntEnum {
 protected:
  ~IEN_LINK_TYPES() = default;
};
QX_DECLARE_IID(IEN_LINK_TYPES, 0x2722F169, 0xADB8, 0x4B4A, 0x9C, 0x58, 0x20, 0xBC, 0xA4, 0xDF, 0x67, 0xC5);
DEFINE_GUID(CLSID_EN_LINK_TYPES, 0x64D3A85D, 0x5AD6, 0x4E86, 0x86, 0x2D, 0xD5, 0xDF, 0xA3, 0x43, 0x3D, 0xF6);

struct IEN_ENUM_GROUP_TYPES : IOLEIntEnum {
 protected:
  ~IEN_ENUM_GROUP_TYPES() = default;
};
QX_DECLARE_IID(IEN_ENUM_GROUP_TYPES, 0x96721BA4, 0xD0C6, 0x474E, 0x9D, 0x4D, 0x31, 0x30, 0x67, 0x89, 0x75, 0xE1);
DEFINE_GUID(CLSID_EN_ENUM_GROUP_TYPES, 0x735AD98F, 0x1220, 0x4A56, 0x89, 0x0D, 0xE9, 0x00, 0xE1, 0xCD, 0xCE, 0x81);

struct IEN_MACHINE_STATE_TYPES : IOLEIntEnum {
 protected:
  ~IEN_MACHINE_STATE_TYPES() = default;
};
QX_DECLARE_IID(IEN_MACHINE_STATE_TYPES, 0xD798AA5A, 0x711B, 0x4667, 0x8C, 0x7C, 0xFA, 0x8B, 0xB1, 0x6D, 0x65, 0xD9);
DEFINE_GUID(CLSID_EN_MACHINE_STATE_TYPES, 0x9B8ED015, 0x0901, 0x45F4, 0x81, 0x7E, 0xE0, 0xF9, 0x0F, 0xCA, 0x66, 0xCD);

struct IEN_MACHINE_REGIME_TYPES : IOLEIntEnum {
 protected:
  ~IEN_MACHINE_REGIME_TYPES() = default;
};
QX_DECLARE_IID(IEN_MACHINE_REGIME_TYPES, 0x8F98FAA0, 0x4CBF, 0x4B4F, 0xAF, 0x08, 0xD8, 0x75, 0x66, 0x1B, 0xCC, 0xD4);
DEFINE_GUID(CLSID_EN_MACHINE_REGIME_TYPES, 0xABC0C025, 0xF3DB, 0x4166, 0x86, 0x72, 0x8D, 0x40, 0xC9, 0x1D, 0xF6, 0xFB);

struct IEN_ZELT_STATE_TYPES : IOLEIntEnum {
 protected:
  ~IEN_ZELT_STATE_TYPES() = default;
};
QX_DECLARE_IID(IEN_ZELT_STATE_TYPES, 0x94B6FBDF, 0x1AF4, 0x43AC, 0xAE, 0xE4, 0x60, 0xCE, 0x92, 0xCF, 0x3D, 0xF0);
DEFINE_GUID(CLSID_EN_ZELT_STATE_TYPES, 0xBB772A49, 0xB764, 0x49DB, 0x81, 0xAB, 0xA9, 0x72, 0x21, 0x2C, 0x8C, 0xEF);

struct IEN_VALIDITY_DATA_TYPES : IOLEIntEnum {
 protected:
  ~IEN_VALIDITY_DATA_TYPES() = default;
};
QX_DECLARE_IID(IEN_VALIDITY_DATA_TYPES, 0x37E56415, 0x85BD, 0x4FC7, 0xB5, 0xDA, 0xFD, 0x64, 0x9C, 0xA8, 0x89, 0xF1);
DEFINE_GUID(CLSID_EN_VALIDITY_DATAE_TYPES, 0xCA0D85F3, 0x6A7D, 0x47A3, 0x8C, 0xCC, 0xA3, 0x67, 0xE4, 0x6C, 0xE5, 0x63);

struct IEN_DATA_SOURCES : IOLEIntEnum {
 protected:
  ~IEN_DATA_SOURCES() = default;
};
QX_DECLARE_IID(IEN_DATA_SOURCES, 0x110C0A33, 0x8A65, 0x49CA, 0xAA, 0xB5, 0x97, 0x3F, 0xC4, 0x5F, 0x57, 0xBD);
DEFINE_GUID(CLSID_EN_DATA_SOURCES, 0xFDED4137, 0xA547, 0x440A, 0xA7, 0x37, 0x35, 0x2C, 0x57, 0x54, 0x7F, 0x64);

struct IEN_TRANSDUCER_TYPES : IOLEIntEnum {
 protected:
  ~IEN_TRANSDUCER_TYPES() = default;
};
QX_DECLARE_IID(IEN_TRANSDUCER_TYPES, 0xBD720F70, 0xCC54, 0x4986, 0xBC, 0x9E, 0x11, 0x34, 0x3B, 0xC1, 0xF6, 0x1B);
DEFINE_GUID(CLSID_EN_TRANSDUCER_TYPES, 0xC6891840, 0xC348, 0x46DC, 0xAB, 0x6E, 0x0D, 0xBB, 0x57, 0x83, 0xCB, 0x97);

struct IEN_DEVICE_CONNECTION_STATUS : IOLEIntEnum {
 protected:
  ~IEN_DEVICE_CONNECTION_STATUS() = default;
};
QX_DECLARE_IID(IEN_DEVICE_CONNECTION_STATUS, 0x5AFED135, 0x809E, 0x45F3, 0x86, 0x83, 0xEF, 0xCE, 0x79, 0xE6, 0x21, 0xD7);
DEFINE_GUID(CLSID_EN_DEVICE_CONNECTION_STATUS, 0x511478CD, 0x4FA0, 0x4DF4, 0xA2, 0xE0, 0x86, 0x91, 0x39, 0x45, 0x74, 0xB4);

// Every wrapper class with its typed interface: X(class, interface).
#define ZELTDICT_ENUM_WRAPPERS(X) \
  X(EN_WINDOW_TYPE, IEN_WINDOW_TYPE) \
  X(EN_BANDSETUP_TYPE, IEN_BANDSETUP_TYPE) \
  X(EN_AVERAGE_TYPE, IEN_AVERAGE_TYPE) \
  X(EN_SYNC_TYPE, IEN_SYNC_TYPE) \
  X(EN_SIGNAL_TYPE, IEN_SIGNAL_TYPES) \
  X(EN_VALUE_TYPE, IEN_VALUE_TYPE) \
  X(EN_CENTRAL_FREQ_TYPES, IEN_CENTRAL_FREQ_TYPES) \
  X(EN_BAND_TYPES, IEN_BAND_TYPES) \
  X(EN_DIRECTION_TYPES, IEN_DIRECTION_TYPES) \
  X(EN_UNIT_GROUPS, IEN_UNIT_GROUPS) \
  X(EN_CALC_NOTATIONS, IEN_CALC_NOTATIONS) \
  X(EN_UNIT_TYPES, IEN_UNIT_TYPES) \
  X(EN_PARAM_REGION_TYPES, IEN_PARAM_REGION_TYPES) \
  X(EN_EVENT_STATUS_TYPES, IEN_EVENT_STATUS_TYPES) \
  X(EN_SEGMENT_TYPES, IEN_SEGMENT_TYPES) \
  X(EN_LINK_TYPES, IEN_LINK_TYPES) \
  X(EN_ENUM_GROUP_TYPES, IEN_ENUM_GROUP_TYPES) \
  X(EN_MACHINE_STATE_TYPES, IEN_MACHINE_STATE_TYPES) \
  X(EN_MACHINE_REGIME_TYPES, IEN_MACHINE_REGIME_TYPES) \
  X(EN_ZELT_STATE_TYPES, IEN_ZELT_STATE_TYPES) \
  X(EN_VALIDITY_DATAE_TYPES, IEN_VALIDITY_DATA_TYPES) \
  X(EN_DATA_SOURCES, IEN_DATA_SOURCES) \
  X(EN_TRANSDUCER_TYPES, IEN_TRANSDUCER_TYPES) \
  X(EN_DEVICE_CONNECTION_STATUS, IEN_DEVICE_CONNECTION_STATUS)

// ---- Description: the name block of every structure object ----
struct IZeltDict_Description : IDispatch {
  virtual HRESULT get_Name(QX_OUT QX_RETVAL BSTR* pVal) = 0;         // DISPID 0xFA1
  virtual HRESULT put_Name(QX_IN BSTR newVal) = 0;
  virtual HRESULT get_VisibleName(QX_OUT QX_RETVAL BSTR* pVal) = 0;  // DISPID 0xFA2
  virtual HRESULT put_VisibleName(QX_IN BSTR newVal) = 0;
  virtual HRESULT get_Description(QX_OUT QX_RETVAL BSTR* pVal) = 0;  // DISPID 0xFA3
  virtual HRESULT put_Description(QX_IN BSTR newVal) = 0;
  virtual HRESULT get_Ident(QX_OUT QX_RETVAL LONG* pVal) = 0;        // DISPID 0xFA4
  virtual HRESULT put_Ident(QX_IN LONG newVal) = 0;
  virtual HRESULT get_TextCode(QX_OUT QX_RETVAL BSTR* pVal) = 0;     // DISPID 0xFA5
  virtual HRESULT put_TextCode(QX_IN BSTR newVal) = 0;

 protected:
  ~IZeltDict_Description() = default;
};
QX_DECLARE_IID(IZeltDict_Description, 0xF94B46D4, 0x2D40, 0x4BE4, 0xAA, 0x9D, 0xF9, 0x4E, 0xFA, 0xC9, 0xAD, 0x5A);

// VisibleName has a flag but no accessor of its own (Changed covers it).
struct IZeltDict_Description_ModFlags : IZeltDict_ModFlags {
  virtual HRESULT get_Name_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;         // DISPID 7
  virtual HRESULT put_Name_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Description_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 8
  virtual HRESULT put_Description_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Ident_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;        // DISPID 9
  virtual HRESULT put_Ident_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_TextCode_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;     // DISPID 0xA
  virtual HRESULT put_TextCode_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_Description_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_Description_ModFlags, 0x9595DF90, 0xB6CB, 0x4AE5, 0x9E, 0x74, 0x48, 0x50, 0xCA, 0x86, 0x25,
               0xD8);
QX_INTERFACE_BASES(IZeltDict_Description_ModFlags, IZeltDict_ModFlags);
DEFINE_GUID(CLSID_Description, 0x791CACF2, 0x8AE5, 0x4F42, 0xBA, 0x71, 0xF9, 0xBF, 0x23, 0xF9, 0x10, 0xD9);

// ---- DataAttributes: when a datum was taken, its validity and the identifiers of its source ----
struct IZeltDict_DataAttributes : IDispatch {
  virtual HRESULT get_DataTime(QX_OUT QX_RETVAL DATE* pVal) = 0;                        // DISPID 0xFA1
  virtual HRESULT put_DataTime(QX_IN DATE newVal) = 0;
  virtual HRESULT get_LocaleId(QX_OUT QX_RETVAL LONG* pVal) = 0;                        // DISPID 0xFA3
  virtual HRESULT put_LocaleId(QX_IN LONG newVal) = 0;
  virtual HRESULT get_Validity(QX_OUT QX_RETVAL IEN_VALIDITY_DATA_TYPES** pVal) = 0;    // DISPID 0xFA2
  virtual HRESULT put_Validity(QX_IN IEN_VALIDITY_DATA_TYPES* newVal) = 0;
  virtual HRESULT get_DataId(QX_OUT QX_RETVAL LONG* pVal) = 0;                          // DISPID 0xFA4
  virtual HRESULT put_DataId(QX_IN LONG newVal) = 0;
  virtual HRESULT get_EventId(QX_OUT QX_RETVAL LONG* pVal) = 0;                         // DISPID 0xFA5
  virtual HRESULT put_EventId(QX_IN LONG newVal) = 0;
  virtual HRESULT get_ContextId(QX_OUT QX_RETVAL LONG* pVal) = 0;                       // DISPID 0xFA6
  virtual HRESULT put_ContextId(QX_IN LONG newVal) = 0;
  virtual HRESULT get_UserData(QX_OUT QX_RETVAL IDispatch** pVal) = 0;                  // DISPID 0xFA7
  virtual HRESULT put_UserData(QX_IN IDispatch* newVal) = 0;

 protected:
  ~IZeltDict_DataAttributes() = default;
};
QX_DECLARE_IID(IZeltDict_DataAttributes, 0xE2C66221, 0x91FB, 0x4857, 0x97, 0x89, 0x8D, 0x60, 0x42, 0x45, 0xBE, 0x77);

struct IZeltDict_DataAttributes_ModFlags : IZeltDict_ModFlags {
  virtual HRESULT get_DataTime_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;   // DISPID 7
  virtual HRESULT put_DataTime_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_LocaleId_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;   // DISPID 9
  virtual HRESULT put_LocaleId_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Validity_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;   // DISPID 8
  virtual HRESULT put_Validity_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_DataId_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;     // DISPID 0xA
  virtual HRESULT put_DataId_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_EventId_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;    // DISPID 0xB
  virtual HRESULT put_EventId_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_ContextId_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 0xC
  virtual HRESULT put_ContextId_changed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_UserData_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;   // DISPID 0xD
  virtual HRESULT put_UserData_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_DataAttributes_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_DataAttributes_ModFlags, 0x14F3E767, 0x1D1C, 0x4DB3, 0x81, 0xAA, 0x87, 0x73, 0xE5, 0x71, 0x74,
               0xF4);
QX_INTERFACE_BASES(IZeltDict_DataAttributes_ModFlags, IZeltDict_ModFlags);
DEFINE_GUID(CLSID_DataAttributes, 0x330330B3, 0xE92F, 0x44FF, 0xAD, 0xE0, 0x60, 0x64, 0xF1, 0xEE, 0x2F, 0xFE);

// ---- StructProp: base of every structure property interface ----
// Interfaces derived from it number their own properties from DISPID 0xFB5 and their flag
// accessors from 0x1B.
struct IZeltDict_StructProp : IDispatch {
  virtual HRESULT get_Description(QX_OUT QX_RETVAL IZeltDict_Description** pVal) = 0;  // DISPID 0xFA1
  virtual HRESULT put_Description(QX_IN IZeltDict_Description* newVal) = 0;

 protected:
  ~IZeltDict_StructProp() = default;
};
QX_DECLARE_IID(IZeltDict_StructProp, 0xE6785258, 0xC2F9, 0x46C2, 0x9C, 0x23, 0x97, 0x72, 0xCF, 0x41, 0x3C, 0x23);

struct IZeltDict_StructProp_ModFlags : IZeltDict_ModFlags {
  virtual HRESULT get_Description_changed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 7
  virtual HRESULT put_Description_changed(QX_IN VARIANT_BOOL newVal) = 0;

 protected:
  ~IZeltDict_StructProp_ModFlags() = default;
};
QX_DECLARE_IID(IZeltDict_StructProp_ModFlags, 0x7F4749C3, 0x472D, 0x436C, 0x8B, 0xEB, 0xF6, 0x60, 0x69, 0x01, 0x84,
               0x35);
QX_INTERFACE_BASES(IZeltDict_StructProp_ModFlags, IZeltDict_ModFlags);
