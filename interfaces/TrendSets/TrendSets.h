// The trend family objects (served by TrendSets): the records of a family, the header objects,
// the typed family arrays, the trend and the trend family, with their identifiers and codes.
//
// The records are the one place where the memory form is the stored form: clients fill them
// through raw pointers and the by-value streams carry them as they lie in memory, so they are
// packed (byte alignment 1), little-endian, and their sizes and offsets are checked below. Name
// fields are fixed arrays of UTF-16 units holding a zero-terminated text; the units after the
// terminator travel along with the record. A new object holds a record of zero bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "ZeltValueObjects/ZeltValueObjects.h"  // IBaseArray, IOLEBaseArray
#include "qx/guid.h"
#include "qx/oleauto.h"
#include "qx/unknown.h"

static_assert(std::endian::native == std::endian::little, "the family records are stored as they lie in memory");

// ---- Records ----
inline constexpr int kTrendNameLength = 255;  // names of tags, families and plant objects
inline constexpr int kTrendUnitLength = 32;   // names of units

// Bits of tTagHeader::fields: which of the four levels hold a value.
inline constexpr WORD E_TAGHEADER_FIELD_WARNING_LEVEL_HIGH = 1;
inline constexpr WORD E_TAGHEADER_FIELD_ALARM_LEVEL_HIGH = 2;
inline constexpr WORD E_TAGHEADER_FIELD_WARNING_LEVEL_LOW = 4;
inline constexpr WORD E_TAGHEADER_FIELD_ALARM_LEVEL_LOW = 8;
// Bits of tUnitHeader::fields.
inline constexpr WORD E_UNITHEADER_FIELD_UNIT_MIN = 1;
inline constexpr WORD E_UNITHEADER_FIELD_UNIT_MAX = 2;

// Argument kinds (tTrendSetsHeader::fArgTypeID).
inline constexpr ULONG kTrendArgTime = 1;
inline constexpr ULONG kTrendArgValue = 2;

#pragma pack(push, 1)
// The header of one tag (one trend), or of a family's argument.
struct tTagHeader {
  char16_t fTagName[kTrendNameLength];
  ULONG fTagID;  // unique within a family
  char16_t fUnitName[kTrendUnitLength];
  ULONG fUnitID;  // a value of EN_UNIT_TYPES
  float fWarningLevelHigh;
  float fAlarmLevelHigh;
  float fWarningLevelLow;
  float fAlarmLevelLow;
  LONG fIntMin;  // raw value standing for fFloatMin (formats 2, 3 and 4)
  LONG fIntMax;  // raw value standing for fFloatMax
  float fFloatMin;
  float fFloatMax;
  WORD fields;  // E_TAGHEADER_FIELD_* bits
};

struct tUnitHeader {
  char16_t fUnitName[kTrendUnitLength];
  ULONG fUnitID;
  float fUnitMin;
  float fUnitMax;
  WORD fields;  // E_UNITHEADER_FIELD_* bits
};

struct tUnitProp {
  tUnitHeader fUnitHeader;
  LONG fUnitColor;
};

// How the data of a family are encoded and what their argument is.
struct tTrendSetsHeader {
  ULONG fDataFormatID;
  ULONG fArgTypeID;
  FILETIME fBaseTime;  // origin of the integer time arguments
  tTagHeader fArgTag;
};

// The plant object a family belongs to, and its data header.
struct tFamilyHeader {
  char16_t fFamilyName[kTrendNameLength];
  ULONG fFamilyID;
  char16_t fCompanyName[kTrendNameLength];
  ULONG fCompanyID;
  char16_t fPlantName[kTrendNameLength];
  ULONG fPLantID;
  char16_t fShopName[kTrendNameLength];
  ULONG fShopID;
  char16_t fModelName[kTrendNameLength];
  ULONG fModelID;
  char16_t fMachineName[kTrendNameLength];
  ULONG fMachineID;
  tTrendSetsHeader fDataHeader;
};

// Samples.
struct tData1_1 {
  float fData;
  FILETIME fArg;
};
struct tData1_2 {
  float fData;
  float fArg;
};
struct tData2 {
  WORD fData;
  ULONG fArg;
};
struct tData3 {
  WORD fData;
  BYTE fOK;
};
struct tArg3 {
  ULONG fArg;
  BYTE fOK;
};
#pragma pack(pop)

static_assert(sizeof(FILETIME) == 8 && sizeof(ULONG) == 4 && sizeof(LONG) == 4 && sizeof(WORD) == 2);
static_assert(sizeof(tTagHeader) == 616 && offsetof(tTagHeader, fTagID) == 510 &&
              offsetof(tTagHeader, fUnitName) == 514 &&
              offsetof(tTagHeader, fUnitID) == 578 && offsetof(tTagHeader, fWarningLevelHigh) == 582 &&
              offsetof(tTagHeader, fAlarmLevelHigh) == 586 && offsetof(tTagHeader, fWarningLevelLow) == 590 &&
              offsetof(tTagHeader, fAlarmLevelLow) == 594 && offsetof(tTagHeader, fIntMin) == 598 &&
              offsetof(tTagHeader, fIntMax) == 602 && offsetof(tTagHeader, fFloatMin) == 606 &&
              offsetof(tTagHeader, fFloatMax) == 610 && offsetof(tTagHeader, fields) == 614);
static_assert(sizeof(tUnitHeader) == 78 && offsetof(tUnitHeader, fUnitID) == 64 &&
              offsetof(tUnitHeader, fUnitMin) == 68 &&
              offsetof(tUnitHeader, fUnitMax) == 72 && offsetof(tUnitHeader, fields) == 76);
static_assert(sizeof(tUnitProp) == 82 && offsetof(tUnitProp, fUnitColor) == 78);
static_assert(sizeof(tTrendSetsHeader) == 632 && offsetof(tTrendSetsHeader, fArgTypeID) == 4 &&
              offsetof(tTrendSetsHeader, fBaseTime) == 8 && offsetof(tTrendSetsHeader, fArgTag) == 16);
static_assert(sizeof(tFamilyHeader) == 3716 && offsetof(tFamilyHeader, fFamilyID) == 510 &&
              offsetof(tFamilyHeader, fCompanyName) == 514 && offsetof(tFamilyHeader, fCompanyID) == 1024 &&
              offsetof(tFamilyHeader, fPlantName) == 1028 && offsetof(tFamilyHeader, fPLantID) == 1538 &&
              offsetof(tFamilyHeader, fShopName) == 1542 && offsetof(tFamilyHeader, fShopID) == 2052 &&
              offsetof(tFamilyHeader, fModelName) == 2056 && offsetof(tFamilyHeader, fModelID) == 2566 &&
              offsetof(tFamilyHeader, fMachineName) == 2570 && offsetof(tFamilyHeader, fMachineID) == 3080 &&
              offsetof(tFamilyHeader, fDataHeader) == 3084);
static_assert(sizeof(tData1_1) == 12 && offsetof(tData1_1, fArg) == 4);
static_assert(sizeof(tData1_2) == 8 && offsetof(tData1_2, fArg) == 4);
static_assert(sizeof(tData2) == 6 && offsetof(tData2, fArg) == 2);
static_assert(sizeof(tData3) == 3 && offsetof(tData3, fOK) == 2);
static_assert(sizeof(tArg3) == 5 && offsetof(tArg3, fOK) == 4);

// ---- Values and arguments ----
// The scale and offset that turn a raw integer of a tag (formats 2, 3 and 4) into its engineering
// value over the tag's range, in double: k = (fFloatMax - fFloatMin) / (fIntMax - fIntMin),
// value = raw * k + fFloatMin - fIntMin * k. A tag with an empty integer range has k = 0 (every
// raw value reads as fFloatMin).
inline void trendTagScale(const tTagHeader& tag, double* scale, double* offset) {
  const double span = double(tag.fIntMax) - double(tag.fIntMin);
  *scale = span != 0.0 ? (double(tag.fFloatMax) - double(tag.fFloatMin)) / span : 0.0;
  *offset = double(tag.fFloatMin) - double(tag.fIntMin) * *scale;
}
inline double trendScaledValue(const tTagHeader& tag, double raw) {
  double k = 0, c = 0;
  trendTagScale(tag, &k, &c);
  return raw * k + c;
}
inline double trendRawValue(const tTagHeader& tag, WORD raw) { return trendScaledValue(tag, raw); }
// A FILETIME (100 ns since 1601, local wall-clock time) as an OLE date (days since 1899-12-30)
// through its whole milliseconds, without a time-zone conversion; the exports' dates are in
// whole seconds.
inline uint64_t trendFileTimeTicks(const FILETIME& ft) {
  return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}
inline double trendFileTimeDays(const FILETIME& ft) {
  return double(trendFileTimeTicks(ft) / 10000) / 86400000.0 - 109205.0;
}
inline double trendFileTimeWholeSecondDays(const FILETIME& ft) {
  return double(trendFileTimeTicks(ft) / 10000000) / 86400.0 - 109205.0;
}
// An integer time argument (hundredths of a second after the base time, in days) as an OLE date.
inline double trendArgumentDays(double baseDays, ULONG arg) { return double(arg) / 8640000.0 + baseDays; }
inline double trendArgumentDays(const tTrendSetsHeader& h, ULONG arg) {
  return trendArgumentDays(trendFileTimeDays(h.fBaseTime), arg);
}
inline double trendArgumentValue(const tTrendSetsHeader& h, ULONG arg) { return trendScaledValue(h.fArgTag, arg); }

// ---- Codes ----
inline constexpr HRESULT TRENDSETS_E_NOTFAMILY = static_cast<HRESULT>(0x80001002u);
inline constexpr HRESULT TRENDSETS_E_NOHEADER = static_cast<HRESULT>(0x80001003u);
inline constexpr HRESULT TRENDSETS_E_NOTFAMILYHEADER = static_cast<HRESULT>(0x80001004u);
inline constexpr HRESULT TRENDSETS_E_CANNOTADD = static_cast<HRESULT>(0x80001013u);
inline constexpr HRESULT TRENDSETS_E_FORMAT = static_cast<HRESULT>(0x80001014u);
inline constexpr HRESULT TRENDSETS_E_TAGID = static_cast<HRESULT>(0x80001015u);
inline constexpr HRESULT TRENDSETS_E_FAMILYFORMAT = static_cast<HRESULT>(0x80001017u);
inline constexpr HRESULT TRENDSETS_E_NOTAG = static_cast<HRESULT>(0x80001019u);
inline constexpr HRESULT TRENDSETS_E_NOTTREND = static_cast<HRESULT>(0x80001022u);
inline constexpr HRESULT TRENDSETS_E_NOTAGHEADER = static_cast<HRESULT>(0x80001023u);
inline constexpr HRESULT TRENDSETS_E_NOTTAGHEADER = static_cast<HRESULT>(0x80001024u);
inline constexpr HRESULT TRENDSETS_E_NOUNITS = static_cast<HRESULT>(0x80001031u);
inline constexpr HRESULT TRENDSETS_E_NOTUNITS = static_cast<HRESULT>(0x80001032u);
inline constexpr HRESULT TRENDSETS_E_NOTFORMAT3 = static_cast<HRESULT>(0x80001041u);
inline constexpr HRESULT TRENDSETS_E_NOARGS = static_cast<HRESULT>(0x80001042u);
inline constexpr HRESULT TRENDSETS_E_NOTARGS = static_cast<HRESULT>(0x80001043u);

// A family of another format than 4 holds at most this many trends.
inline constexpr ULONG kTrendSetsMaxTrends = 33;

// ---- Library ----
DEFINE_GUID(LIBID_TrendSetsLib, 0xFFF00EDF, 0xF8A7, 0x4618, 0x9A, 0xD4, 0xBF, 0xE4, 0x88, 0xB6, 0xD5, 0xF1);
DEFINE_GUID(APPID_TrendSets, 0x70715F13, 0xE9EF, 0x4858, 0x84, 0xED, 0x15, 0xBF, 0xAC, 0xA5, 0xBD, 0x3F);

// ---- Header objects ----
// The pointers stay valid while the caller holds the object; writing through them changes the
// record; no reference is added.
struct ITagHeader : IUnknown {
  virtual tTagHeader* getDataPtr() = 0;  // method 3

 protected:
  ~ITagHeader() = default;
};
QX_DECLARE_IID(ITagHeader, 0xF38D8936, 0xCBB9, 0x4E87, 0x8A, 0xE2, 0xFD, 0xFD, 0x2F, 0xF7, 0x3F, 0xED);

struct IUnitHeader : IUnknown {
  virtual tUnitHeader* getDataPtr() = 0;  // method 3

 protected:
  ~IUnitHeader() = default;
};
QX_DECLARE_IID(IUnitHeader, 0xD171019F, 0xA040, 0x4FF1, 0x89, 0x78, 0xB5, 0x18, 0xCD, 0x74, 0xC6, 0x0F);

struct ITrendSetsHeader : IUnknown {
  virtual tTrendSetsHeader* getDataPtr() = 0;  // method 3
  virtual tTagHeader* getArgTagPtr() = 0;      // method 4: fArgTag (offset 16)

 protected:
  ~ITrendSetsHeader() = default;
};
QX_DECLARE_IID(ITrendSetsHeader, 0xA36009CF, 0x0B8E, 0x4B84, 0x88, 0x6B, 0x01, 0x32, 0xFD, 0x13, 0xAD, 0xDA);

struct IFamilyHeader : IUnknown {
  virtual tFamilyHeader* getDataPtr() = 0;                // method 3
  virtual tTrendSetsHeader* getTrendSetsHeaderPtr() = 0;  // method 4: fDataHeader (offset 3084)

 protected:
  ~IFamilyHeader() = default;
};
QX_DECLARE_IID(IFamilyHeader, 0x56F3BB1F, 0x4992, 0x4E91, 0xBC, 0xBC, 0xB7, 0xE5, 0x1C, 0xBC, 0x29, 0x06);

// Automation twins: the records by value (DISPID 11 Data, 12 the part).
struct IOLETagHeader : IDispatch {
  virtual HRESULT get_Data(QX_OUT QX_RETVAL tTagHeader* pVal) = 0;  // DISPID 11
  virtual HRESULT put_Data(QX_IN tTagHeader newVal) = 0;

 protected:
  ~IOLETagHeader() = default;
};
QX_DECLARE_IID(IOLETagHeader, 0x4F2A7B78, 0x02FF, 0x46E8, 0x8E, 0x2F, 0xB1, 0x73, 0x3A, 0x6E, 0x69, 0xCC);
QX_INTERFACE_BASES(IOLETagHeader, IDispatch);

struct IOLEUnitHeader : IDispatch {
  virtual HRESULT get_Data(QX_OUT QX_RETVAL tUnitHeader* pVal) = 0;  // DISPID 11
  virtual HRESULT put_Data(QX_IN tUnitHeader newVal) = 0;

 protected:
  ~IOLEUnitHeader() = default;
};
QX_DECLARE_IID(IOLEUnitHeader, 0xB9B38C3E, 0x9AE2, 0x4166, 0x89, 0x5A, 0xC2, 0x5C, 0xF6, 0x72, 0xC3, 0xB4);
QX_INTERFACE_BASES(IOLEUnitHeader, IDispatch);

struct IOLETrendSetsHeader : IDispatch {
  virtual HRESULT get_Data(QX_OUT QX_RETVAL tTrendSetsHeader* pVal) = 0;  // DISPID 11
  virtual HRESULT put_Data(QX_IN tTrendSetsHeader newVal) = 0;
  virtual HRESULT get_ArgTag(QX_OUT QX_RETVAL tTagHeader* pVal) = 0;  // DISPID 12
  virtual HRESULT put_ArgTag(QX_IN tTagHeader newVal) = 0;

 protected:
  ~IOLETrendSetsHeader() = default;
};
QX_DECLARE_IID(IOLETrendSetsHeader, 0x42B7544D, 0x8E15, 0x4B33, 0x98, 0x31, 0x66, 0x0F, 0x8B, 0x4C, 0x77, 0x46);
QX_INTERFACE_BASES(IOLETrendSetsHeader, IDispatch);

struct IOLEFamilyHeader : IDispatch {
  virtual HRESULT get_Data(QX_OUT QX_RETVAL tFamilyHeader* pVal) = 0;  // DISPID 11
  virtual HRESULT put_Data(QX_IN tFamilyHeader newVal) = 0;
  virtual HRESULT get_TrendSetsHeader(QX_OUT QX_RETVAL tTrendSetsHeader* pVal) = 0;  // DISPID 12
  virtual HRESULT put_TrendSetsHeader(QX_IN tTrendSetsHeader newVal) = 0;

 protected:
  ~IOLEFamilyHeader() = default;
};
QX_DECLARE_IID(IOLEFamilyHeader, 0x05930EC2, 0x2556, 0x4F7B, 0xBD, 0xAE, 0xA7, 0xFC, 0xCF, 0x85, 0x26, 0x55);
QX_INTERFACE_BASES(IOLEFamilyHeader, IDispatch);

DEFINE_GUID(CLSID_TagHeader, 0x96FBE297, 0x4A10, 0x4F8B, 0x8A, 0xE2, 0x02, 0x93, 0x10, 0xF3, 0x28, 0x54);
DEFINE_GUID(CLSID_UnitHeader, 0x31AC0482, 0xC8E5, 0x4C99, 0xAB, 0x4D, 0x77, 0xDA, 0xAC, 0x03, 0xD0, 0xE7);
DEFINE_GUID(CLSID_FamilyHeader, 0xDC0A7567, 0x36C1, 0x4088, 0x9B, 0xA5, 0xA3, 0x32, 0xC3, 0x62, 0x82, 0x67);
DEFINE_GUID(CLSID_TrendSetsHeader, 0x9ED329A5, 0x1F7D, 0x42C8, 0x8C, 0xA7, 0x2E, 0x96, 0xA3, 0x09, 0xC7, 0x8B);

// ---- Typed family arrays ----
// IBaseArray, then the address of element 0 of the contiguous buffer (null when empty; valid
// until the array next changes) and the append of a copy (null: E_INVALIDARG).
template <class T>
struct ITrendArrayT : IBaseArray {
  using Element = T;
  virtual T* first() = 0;                     // method 9
  virtual HRESULT add(QX_IN T* pData) = 0;  // method 10

 protected:
  ~ITrendArrayT() = default;
};
// IOLEBaseArray (DISPIDs 1-6), then OLE_Add (11) and OLE_GetAt (12, propget) by value.
template <class T>
struct IOLETrendArrayT : IOLEBaseArray {
  using Element = T;
  virtual HRESULT OLE_Add(QX_IN T value) = 0;                                     // DISPID 11
  virtual HRESULT get_OLE_GetAt(QX_IN LONG Index, QX_OUT QX_RETVAL T* pValue) = 0;  // DISPID 12

 protected:
  ~IOLETrendArrayT() = default;
};

#define QX_TRENDSETS_ARRAY(Name, T, l1, w11, w12, b11, b12, b13, b14, b15, b16, b17, b18, l2, w21, w22, b21, b22, b23, \
                           b24, b25, b26, b27, b28)                                                                    \
  struct I##Name : ITrendArrayT<T> {                                                                                   \
   protected:                                                                                                          \
    ~I##Name() = default;                                                                                              \
  };                                                                                                                   \
  QX_DECLARE_IID(I##Name, l1, w11, w12, b11, b12, b13, b14, b15, b16, b17, b18);                                       \
  QX_INTERFACE_BASES(I##Name, IBaseArray);                                                                             \
  struct IOLE##Name : IOLETrendArrayT<T> {                                                                             \
   protected:                                                                                                          \
    ~IOLE##Name() = default;                                                                                           \
  };                                                                                                                   \
  QX_DECLARE_IID(IOLE##Name, l2, w21, w22, b21, b22, b23, b24, b25, b26, b27, b28);                                    \
  QX_INTERFACE_BASES(IOLE##Name, IOLEBaseArray, IDispatch)

QX_TRENDSETS_ARRAY(TagHeaderArray, tTagHeader, 0x42063397, 0x3628, 0x438F, 0x83, 0x76, 0xBB, 0x37, 0xFF, 0x61, 0x2A,
                   0xEE, 0x6EE72B77, 0x177D, 0x42EF, 0xA2, 0xED, 0x05, 0x60, 0x9D, 0x31, 0x38, 0x5E);
QX_TRENDSETS_ARRAY(UnitHeaderArray, tUnitHeader, 0x1167DB3C, 0x87D4, 0x47AD, 0xA5, 0x1F, 0x8F, 0xF0, 0x99, 0xD1, 0x7A,
                   0x11, 0x60FA3885, 0x9674, 0x43FE, 0xAB, 0x99, 0xFF, 0xAA, 0xA1, 0x27, 0x4D, 0xAA);
QX_TRENDSETS_ARRAY(UnitPropArray, tUnitProp, 0x52089AB8, 0x5D5C, 0x48EC, 0x9E, 0x16, 0x90, 0xB1, 0x2D, 0xED, 0xC1, 0xA1,
                   0x1CF90546, 0xBE05, 0x4F51, 0xB4, 0x9C, 0x4E, 0x0D, 0x15, 0x58, 0x03, 0xC5);
QX_TRENDSETS_ARRAY(TagID_Array, ULONG, 0xB347F8A6, 0x44E0, 0x4CAE, 0x81, 0xCA, 0xF1, 0x34, 0x35, 0x8C, 0x74, 0x51,
                   0xA85D2476, 0x44F4, 0x4C60, 0xB2, 0x28, 0x7B, 0x96, 0xA0, 0x9B, 0xF6, 0x03);
QX_TRENDSETS_ARRAY(Data1_1_Array, tData1_1, 0x2DC104AB, 0x6A14, 0x483C, 0xB4, 0xEC, 0x26, 0x72, 0xF4, 0x41, 0xE4, 0xA0,
                   0x575590CB, 0xE15B, 0x44B5, 0xBA, 0x37, 0x24, 0x1D, 0x18, 0xD0, 0xDF, 0x37);
QX_TRENDSETS_ARRAY(Data1_2_Array, tData1_2, 0xAE781B97, 0x685E, 0x42F6, 0x82, 0x94, 0x52, 0xD1, 0xBA, 0x31, 0x95, 0x78,
                   0xC7A8A623, 0xB414, 0x4793, 0xB9, 0x85, 0xA4, 0xF9, 0x60, 0xC9, 0xE4, 0x34);
QX_TRENDSETS_ARRAY(Data2_Array, tData2, 0x33D91C93, 0x3ADE, 0x4241, 0x95, 0x1B, 0xEC, 0x61, 0xB1, 0x74, 0x77, 0x51,
                   0x9E58B63F, 0x1A2F, 0x4B65, 0x96, 0xB2, 0x7B, 0xE1, 0x9D, 0x8E, 0xCF, 0xBE);
QX_TRENDSETS_ARRAY(Data3_Array, tData3, 0x6C797ACE, 0xC781, 0x4AC6, 0x86, 0xB9, 0x4E, 0x12, 0xF6, 0xE4, 0x7A, 0x28,
                   0x3CF639EF, 0x4318, 0x46C4, 0xA1, 0xE0, 0xB1, 0x95, 0xD4, 0xD5, 0x22, 0x75);
QX_TRENDSETS_ARRAY(Arg3_Array, tArg3, 0x4175EBB9, 0x506C, 0x4EE1, 0x93, 0x63, 0x51, 0xC3, 0xE8, 0x40, 0xB8, 0xDC,
                   0xABD2440D, 0x4868, 0x49D9, 0xBF, 0x0D, 0x9B, 0xE2, 0x3D, 0x4D, 0xCE, 0x19);
#undef QX_TRENDSETS_ARRAY

// Named by the type library for Data3_Array and Arg3_Array; the arrays do not answer it.
DEFINE_GUID(IID_IBaseArray2, 0x8D965F79, 0xA13E, 0x47C2, 0xA2, 0xB8, 0xEA, 0xF8, 0x84, 0xDC, 0x95, 0xC0);

DEFINE_GUID(CLSID_TagHeaderArray, 0xE5CD0022, 0xFA91, 0x4605, 0x9B, 0xD9, 0xA4, 0xA6, 0x0E, 0x5D, 0xDA, 0x17);
DEFINE_GUID(CLSID_UnitHeaderArray, 0xBB8515DB, 0xBA19, 0x4A3B, 0x8A, 0x14, 0xF2, 0x11, 0x47, 0xD4, 0x58, 0x81);
DEFINE_GUID(CLSID_UnitPropArray, 0x376F1094, 0x768B, 0x4530, 0x82, 0xDE, 0x4B, 0x88, 0x4C, 0xEA, 0xE1, 0xD7);
DEFINE_GUID(CLSID_TagID_Array, 0xD5F62C66, 0x45FD, 0x4C3D, 0x87, 0x5F, 0xF9, 0xE1, 0x0F, 0xB3, 0xCF, 0x5D);
DEFINE_GUID(CLSID_Data1_1_Array, 0x84D18682, 0x1E19, 0x4145, 0x9C, 0xF9, 0x87, 0x99, 0x24, 0xD8, 0xEF, 0xA7);
DEFINE_GUID(CLSID_Data1_2_Array, 0xAB6E29B6, 0xD6DB, 0x4CB1, 0x9E, 0xA5, 0xE2, 0x34, 0xB5, 0x81, 0x9E, 0xA2);
DEFINE_GUID(CLSID_Data2_Array, 0xCA03401D, 0x08F9, 0x45D9, 0xAC, 0x9C, 0xBF, 0x9F, 0xD3, 0x50, 0x75, 0x07);
DEFINE_GUID(CLSID_Data3_Array, 0xB1755A42, 0x0435, 0x40A9, 0x90, 0x20, 0x74, 0xCC, 0x6E, 0x5D, 0xCA, 0x5E);
DEFINE_GUID(CLSID_Arg3_Array, 0x420F5F6F, 0xFDD3, 0x4582, 0xB0, 0x01, 0xE9, 0x95, 0xA0, 0x79, 0x6F, 0xCC);

// ---- Trend and trend family ----
struct ITrend : IUnknown {
  // The array identifier of the first set data slot (1_1, 1_2, 2, 3); S_FALSE without data.
  virtual HRESULT getDataFormat(QX_OUT GUID* pIID) = 0;                                    // method 3
  virtual HRESULT getDataCount(QX_OUT ULONG* pCnt) = 0;                                    // method 4
  virtual tTagHeader* getTagHeaderPtr() = 0;                                               // method 5
  virtual void* getTagDataPtr() = 0;                                                       // method 6
  virtual HRESULT setData(QX_IN REFIID iid, QX_IN IUnknown* pData) = 0;                    // method 7
  virtual HRESULT setHeader(QX_IN REFIID iid, QX_IN IUnknown* pHeader) = 0;                // method 8
  virtual HRESULT getData(QX_IN REFIID iid, QX_OUT QX_IID_IS(iid) void** ppData) = 0;      // method 9
  virtual HRESULT getHeader(QX_IN REFIID iid, QX_OUT QX_IID_IS(iid) void** ppHeader) = 0;  // method 10

 protected:
  ~ITrend() = default;
};
QX_DECLARE_IID(ITrend, 0x67A0BF8C, 0x5703, 0x4773, 0x8F, 0xB6, 0x06, 0x43, 0xF8, 0x75, 0xA2, 0xC7);

struct ITrendSets : IUnknown {
  virtual HRESULT getFamilyFormat(QX_OUT GUID* pIID) = 0;                                             // method 3
  virtual HRESULT setHeader(QX_IN REFIID iid, QX_IN IUnknown* pHeader) = 0;                           // method 4
  virtual HRESULT getHeader(QX_IN REFIID iid, QX_OUT QX_IID_IS(iid) void** ppHeader) = 0;             // method 5
  virtual tTrendSetsHeader* getDataHeaderPtr() = 0;                                                   // method 6
  virtual HRESULT setUnitArray(QX_IN REFIID iid, QX_IN IUnknown* pUnits) = 0;                         // method 7
  virtual HRESULT getUnitArray(QX_IN REFIID iid, QX_OUT QX_IID_IS(iid) void** ppUnits) = 0;           // method 8
  virtual HRESULT getTagCount(QX_OUT ULONG* pCnt) = 0;                                                // method 9
  virtual HRESULT AddTrend(QX_IN REFIID iid, QX_IN IUnknown* pTrend) = 0;                             // method 10
  virtual HRESULT AddTrendFamily(QX_IN REFIID iid, QX_IN IUnknown* pFamilyTrend) = 0;                 // method 11
  virtual HRESULT delTag(QX_IN ULONG tagID) = 0;                                                      // method 12
  virtual HRESULT delTagSet(QX_IN REFIID iid, QX_IN IUnknown* pTagIDs) = 0;                           // method 13
  virtual HRESULT getTag_atIndex(QX_IN REFIID iid, QX_IN USHORT tagIndex, QX_OUT void** ppTag) = 0;   // method 14
  virtual HRESULT getTag_atID(QX_IN REFIID iid, QX_IN ULONG tagID, QX_OUT void** ppTag) = 0;          // method 15
  virtual void* getTagData_atIndex(QX_IN USHORT tagIndex) = 0;                                        // method 16
  virtual tTagHeader* getTagHeader_atIndex(QX_IN USHORT tagIndex) = 0;                                // method 17
  virtual HRESULT setArg3Tag(QX_IN REFIID iid, QX_IN IUnknown* pArg3_Data) = 0;                       // method 18
  virtual HRESULT getArg3Tag(QX_IN REFIID iid, QX_OUT QX_IID_IS(iid) void** ppAgr3_Data) = 0;         // method 19

 protected:
  ~ITrendSets() = default;
};
QX_DECLARE_IID(ITrendSets, 0xBCC85D48, 0xACA0, 0x4F8A, 0x9B, 0xD6, 0x26, 0x09, 0xB9, 0x8C, 0xDB, 0xFB);

struct IOLETrend : IDispatch {
  virtual HRESULT get_Header(QX_OUT QX_RETVAL IOLETagHeader** pVal) = 0;  // DISPID 11
  virtual HRESULT put_Header(QX_IN IOLETagHeader* newVal) = 0;
  virtual HRESULT get_DataFormat(QX_OUT QX_RETVAL GUID* pVal) = 0;  // DISPID 12
  virtual HRESULT get_Data(QX_OUT QX_RETVAL IUnknown** pVal) = 0;   // DISPID 13
  virtual HRESULT put_Data(QX_IN IUnknown* newVal) = 0;

 protected:
  ~IOLETrend() = default;
};
QX_DECLARE_IID(IOLETrend, 0x771D54A7, 0x2358, 0x474C, 0xAE, 0xFD, 0x03, 0xAC, 0xA7, 0x8B, 0x85, 0x76);
QX_INTERFACE_BASES(IOLETrend, IDispatch);

struct IOLETrendSets : IDispatch {
  virtual HRESULT get_FamilyFormat(QX_OUT QX_RETVAL GUID* pVal) = 0;  // DISPID 11
  virtual HRESULT get_Header(QX_OUT QX_RETVAL IOLEFamilyHeader** pVal) = 0;  // DISPID 12
  virtual HRESULT put_Header(QX_IN IOLEFamilyHeader* newVal) = 0;
  virtual HRESULT get_UnitArray(QX_OUT QX_RETVAL IOLEUnitHeaderArray** pVal) = 0;  // DISPID 13
  virtual HRESULT put_UnitArray(QX_IN IOLEUnitHeaderArray* newVal) = 0;
  virtual HRESULT get_TagCount(QX_OUT QX_RETVAL ULONG* pVal) = 0;                    // DISPID 14
  virtual HRESULT AddTrend(QX_IN IOLETrend* pTrend) = 0;                              // DISPID 15
  virtual HRESULT AddTrendFamily(QX_IN IOLETrendSets* pTrendSets) = 0;                // DISPID 16
  virtual HRESULT RemoveTrend(QX_IN ULONG dwTagID) = 0;                               // DISPID 17
  virtual HRESULT RemoveTrendSet(QX_IN IOLETagID_Array* pTagIDArray) = 0;             // DISPID 18
  virtual HRESULT get_TrendByIndex(QX_IN USHORT dwTrendIndex, QX_OUT QX_RETVAL IOLETrend** pVal) = 0;  // DISPID 19
  virtual HRESULT get_TrendByID(QX_IN ULONG dwTagID, QX_OUT QX_RETVAL IOLETrend** pVal) = 0;           // DISPID 20
  virtual HRESULT get_Arg3Tag(QX_OUT QX_RETVAL IOLEArg3_Array** pVal) = 0;                              // DISPID 21
  virtual HRESULT put_Arg3Tag(QX_IN IOLEArg3_Array* newVal) = 0;

 protected:
  ~IOLETrendSets() = default;
};
QX_DECLARE_IID(IOLETrendSets, 0xAD2EE73F, 0x846C, 0x4DB5, 0xAC, 0xDB, 0xD6, 0xCA, 0x07, 0xB6, 0x9A, 0x12);
QX_INTERFACE_BASES(IOLETrendSets, IDispatch);

DEFINE_GUID(CLSID_TrendSets, 0xED0D740D, 0xAC10, 0x4FA5, 0x86, 0xF8, 0xE0, 0x8C, 0x23, 0x53, 0x8E, 0x64);
DEFINE_GUID(CLSID_Trend, 0xD9A64DB7, 0x8532, 0x42DD, 0x83, 0x1C, 0x03, 0xC1, 0xF9, 0xA1, 0x8D, 0x2F);

// Name of the clipboard format under which a trend is dragged (a stream holding one marshalled
// ITrend).
inline constexpr const char16_t* kTrendClipboardFormatName = u"ITrend";
