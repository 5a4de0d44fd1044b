// The viewer configuration profiles: small value objects that each hold one settings record of
// the viewers, kept as user properties of container objects (one stream per profile, named after
// the profile's class identifier) and copied by value across apartments and processes.
//
// Fixed-size profiles: the record behind GetPtr is its stored form, byte for byte (32-bit
// little-endian words), and the stream of the profile is exactly those bytes. A new record holds
// the class's defaults where it has any and zeros otherwise. The view interval profile
// (IIntervConfigProfile, 32 bytes) is declared in qxdatcls.h; its record layout is that of
// tagIntervProfile (qxfw/intervprofile.h).
//
// The band filter set and the trend groups profile hold lists. Their records in memory hold
// native pointers and differ from their stored forms (see the records below).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qx/types.h"
#include "qx/unknown.h"
#include "qxdatcls/qxdatcls.h"

// ---- Class identifiers ----

DEFINE_GUID(CLSID_ColorConfigProfile, 0x0ECF75DC, 0x615F, 0x11D5, 0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);
DEFINE_GUID(CLSID_SpectrumConfigProfile, 0x16451264, 0x6626, 0x11D5, 0x8D, 0xE2, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);
DEFINE_GUID(CLSID_WaveConfigProfile, 0x16451265, 0x6626, 0x11D5, 0x8D, 0xE2, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);
DEFINE_GUID(CLSID_ParamConfigProfile, 0x16451266, 0x6626, 0x11D5, 0x8D, 0xE2, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);
DEFINE_GUID(CLSID_GeneralViewSetupProfile, 0x0ECF75DF, 0x615F, 0x11D5, 0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5,
            0x17);
DEFINE_GUID(CLSID_SpectrumViewSetupProfile, 0x0ECF75E0, 0x615F, 0x11D5, 0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5,
            0x17);
DEFINE_GUID(CLSID_WaveViewSetupProfile, 0x0ECF75E1, 0x615F, 0x11D5, 0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);
DEFINE_GUID(CLSID_SpectrumCursorSetupProfile, 0x0ECF75E2, 0x615F, 0x11D5, 0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5,
            0x17);
DEFINE_GUID(CLSID_WaveCursorSetupProfile, 0x0ECF75E3, 0x615F, 0x11D5, 0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5,
            0x17);
DEFINE_GUID(CLSID_ParamCursorSetupProfile, 0x0ECF75E4, 0x615F, 0x11D5, 0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5,
            0x17);
DEFINE_GUID(CLSID_LabelsSetupProfile, 0x0ECF75E6, 0x615F, 0x11D5, 0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);
DEFINE_GUID(CLSID_SizeConfigProfile, 0x3FFF27C2, 0x6A06, 0x11D5, 0x8D, 0xE5, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);
DEFINE_GUID(CLSID_TrendCalcSetupProfile, 0xB69AA2E2, 0xD2D4, 0x11D5, 0x8E, 0xA0, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);
DEFINE_GUID(CLSID_ParamTrendShowConfigProfile, 0xA6454612, 0xD9C9, 0x11D5, 0x8E, 0xAB, 0x00, 0x80, 0x48, 0xB5, 0x4F,
            0xFA);
DEFINE_GUID(CLSID_BandsTrendShowConfigProfile, 0xA6454613, 0xD9C9, 0x11D5, 0x8E, 0xAB, 0x00, 0x80, 0x48, 0xB5, 0x4F,
            0xFA);
DEFINE_GUID(CLSID_GroupTrendShowConfigProfile, 0xA6454614, 0xD9C9, 0x11D5, 0x8E, 0xAB, 0x00, 0x80, 0x48, 0xB5, 0x4F,
            0xFA);
DEFINE_GUID(CLSID_TrendGroupsProfile, 0x59D8E0F2, 0x71D9, 0x11D5, 0x8D, 0xF5, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);
DEFINE_GUID(CLSID_BandFilterSet, 0xD78F15E2, 0xE376, 0x11D7, 0x83, 0xED, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);
// A second identifier of the same class: a set created under it is a BandFilterSet in every
// respect, and reports CLSID_BandFilterSet as its class.
DEFINE_GUID(CLSID_OrbitBandFilterSet, 0x381991D1, 0xE435, 0x11D7, 0x83, 0xEF, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);

// ---- Record sizes of the fixed-size profiles (bytes) ----

inline constexpr ULONG kColorProfileSize = 132;
inline constexpr ULONG kSpectrumConfigProfileSize = 44;
inline constexpr ULONG kWaveConfigProfileSize = 4;
inline constexpr ULONG kParamConfigProfileSize = 12;
inline constexpr ULONG kGeneralViewProfileSize = 8;
inline constexpr ULONG kSpectrumViewProfileSize = 48;
inline constexpr ULONG kWaveViewProfileSize = 40;
inline constexpr ULONG kSpectrumCursorProfileSize = 36;
inline constexpr ULONG kWaveCursorProfileSize = 24;
inline constexpr ULONG kParamCursorProfileSize = 24;
inline constexpr ULONG kLabelsProfileSize = 12;
inline constexpr ULONG kSizeProfileSize = 32;
inline constexpr ULONG kIntervProfileRecordSize = 32;
inline constexpr ULONG kTrendCalcProfileSize = 40;
inline constexpr ULONG kTrendShowProfileSize = 12;

// ---- Own interfaces of the fixed-size profiles ----
//
// GetPtr: the address of the object's record, read and written in place; never null, valid for
// as long as the caller holds a reference. The record is aligned for 32-bit and 64-bit fields.

struct IColorConfigProfile : IUnknown {
  STDMETHOD_(void*, GetPtr)() PURE;

 protected:
  ~IColorConfigProfile() = default;
};
QX_DECLARE_IID(IColorConfigProfile, 0x0ECF75D0, 0x615F, 0x11D5, 0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

struct ISpectrumConfigProfile : IUnknown {
  STDMETHOD_(void*, GetPtr)() PURE;

 protected:
  ~ISpectrumConfigProfile() = default;
};
QX_DECLARE_IID(ISpectrumConfigProfile, 0x16451261, 0x6626, 0x11D5, 0x8D, 0xE2, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);

struct IWaveConfigProfile : IUnknown {
  STDMETHOD_(void*, GetPtr)() PURE;

 protected:
  ~IWaveConfigProfile() = default;
};
QX_DECLARE_IID(IWaveConfigProfile, 0x16451262, 0x6626, 0x11D5, 0x8D, 0xE2, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);

struct IParamConfigProfile : IUnknown {
  STDMETHOD_(void*, GetPtr)() PURE;

 protected:
  ~IParamConfigProfile() = default;
};
QX_DECLARE_IID(IParamConfigProfile, 0x16451263, 0x6626, 0x11D5, 0x8D, 0xE2, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);

struct IGeneralViewSetupProfile : IUnknown {
  STDMETHOD_(void*, GetPtr)() PURE;

 protected:
  ~IGeneralViewSetupProfile() = default;
};
QX_DECLARE_IID(IGeneralViewSetupProfile, 0x0ECF75D4, 0x615F, 0x11D5, 0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

struct ISpectrumViewSetupProfile : IUnknown {
  STDMETHOD_(void*, GetPtr)() PURE;

 protected:
  ~ISpectrumViewSetupProfile() = default;
};
QX_DECLARE_IID(ISpectrumViewSetupProfile, 0x0ECF75D5, 0x615F, 0x11D5, 0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

struct IWaveViewSetupProfile : IUnknown {
  STDMETHOD_(void*, GetPtr)() PURE;

 protected:
  ~IWaveViewSetupProfile() = default;
};
QX_DECLARE_IID(IWaveViewSetupProfile, 0x0ECF75D6, 0x615F, 0x11D5, 0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

struct ISpectrumCursorSetupProfile : IUnknown {
  STDMETHOD_(void*, GetPtr)() PURE;

 protected:
  ~ISpectrumCursorSetupProfile() = default;
};
QX_DECLARE_IID(ISpectrumCursorSetupProfile, 0x0ECF75D8, 0x615F, 0x11D5, 0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5,
               0x17);

struct IWaveCursorSetupProfile : IUnknown {
  STDMETHOD_(void*, GetPtr)() PURE;

 protected:
  ~IWaveCursorSetupProfile() = default;
};
QX_DECLARE_IID(IWaveCursorSetupProfile, 0x0ECF75D7, 0x615F, 0x11D5, 0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

struct IParamCursorSetupProfile : IUnknown {
  STDMETHOD_(void*, GetPtr)() PURE;

 protected:
  ~IParamCursorSetupProfile() = default;
};
QX_DECLARE_IID(IParamCursorSetupProfile, 0x0ECF75D9, 0x615F, 0x11D5, 0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

struct ILabelsSetupProfile : IUnknown {
  STDMETHOD_(void*, GetPtr)() PURE;

 protected:
  ~ILabelsSetupProfile() = default;
};
QX_DECLARE_IID(ILabelsSetupProfile, 0x0ECF75DA, 0x615F, 0x11D5, 0x80, 0xA4, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

struct ISizeConfigProfile : IUnknown {
  STDMETHOD_(void*, GetPtr)() PURE;

 protected:
  ~ISizeConfigProfile() = default;
};
QX_DECLARE_IID(ISizeConfigProfile, 0x3FFF27C1, 0x6A06, 0x11D5, 0x8D, 0xE5, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);

// Trend calculation record: ten 32-bit words, word 5 and word 9 are 32-bit floats. A new record
// holds 16, 1, 6, 157766400, 3, 0.85f, 6, 157766400, 3, 0.95f.
struct ITrendCalcSetupProfile : IUnknown {
  STDMETHOD_(void*, GetPtr)() PURE;

 protected:
  ~ITrendCalcSetupProfile() = default;
};
QX_DECLARE_IID(ITrendCalcSetupProfile, 0xB69AA2E1, 0xD2D4, 0x11D5, 0x8E, 0xA0, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);

// The three trend-show profiles (parameter, bands, group) share this interface: three 32-bit
// words, new records 1, 1, 1 (parameter) and 1, 1, 0 (bands, group). Only the class identifier
// tells them apart, and any of them can be assigned from any other.
struct ITrendShowConfigProfile : IUnknown {
  STDMETHOD_(void*, GetPtr)() PURE;

 protected:
  ~ITrendShowConfigProfile() = default;
};
QX_DECLARE_IID(ITrendShowConfigProfile, 0xA6454611, 0xD9C9, 0x11D5, 0x8E, 0xAB, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);

// ---- Band filter set ----
//
// In memory (what GetPtr gives): a BANDFILTERSET_tag. Stored form: the 12-byte head
// {value, band count, 0} written twice, then the bands, 16 bytes each (four 32-bit words). The
// third head word is a placeholder where a 32-bit address once stood; it is written as 0 and
// never read as an address.
//
// Ownership: the set owns `bands`, an array of `count` bands allocated with CoTaskMemAlloc (null
// when count is 0). A client that installs another array through GetPtr allocates it with
// CoTaskMemAlloc, frees the array it replaces with CoTaskMemFree (or keeps it, as its owner now),
// and keeps `count` equal to the number of bands the new array holds. The set frees its array
// with CoTaskMemFree when it is destroyed and before ReadStream or Assign install another.
struct BANDFILTER_tag {
  DWORD words[4];
};
struct BANDFILTERSET_tag {
  DWORD value;  // carried, streamed and copied unchanged
  DWORD count;  // bands in `bands`
  BANDFILTER_tag* bands;
};

inline constexpr ULONG kBandFilterHeadSize = 12;  // one stored head
inline constexpr ULONG kBandFilterSize = 16;      // one stored band

struct IBandFilterSet : IUnknown {
  // The set's BANDFILTERSET_tag, read and written in place; never null.
  STDMETHOD_(BANDFILTERSET_tag*, GetPtr)() PURE;

 protected:
  ~IBandFilterSet() = default;
};
QX_DECLARE_IID(IBandFilterSet, 0xD78F15E1, 0xE376, 0x11D7, 0x83, 0xED, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);

// ---- Trend groups profile ----
//
// In memory (what GetPtr gives): a TRENDGROUPSPROFILE_tag holding groups, each with a name, two
// values, a list of 12-byte entries and a list of named items.
//
// Stored form (little-endian):
//   head {value, group count, 0}, twice                               24 bytes
//   per group: {name length, 0, value1, value2, item count, 0, entry count, 0}   32 bytes
//              name: length L (units with the terminating zero), then L UTF-16 units
//              the entries, 12 bytes each
//              per item: {name length, 0, data[0..4]}                  28 bytes
//                        name as above
// The zero words are placeholders where 32-bit addresses once stood; they are never read as
// addresses. A name is written with L = its characters up to the first zero + 1, whatever the
// record's name length says; a null name is written as the empty string (L = 1).
//
// Ownership: the profile owns the group array, every group's name, item array and entry array,
// and every item's name, all allocated with CoTaskMemAlloc (arrays null when their count is 0;
// names zero-terminated). A client that installs an array or a name through GetPtr allocates it
// with CoTaskMemAlloc, frees with CoTaskMemFree what it replaces, and keeps every count equal to
// the number of elements its array holds. The profile frees everything with CoTaskMemFree when it
// is destroyed and before ReadStream or Assign install new content.
struct TRENDGROUPENTRY_tag {
  DWORD words[3];
};
struct TRENDGROUPITEM_tag {
  DWORD nameLength;  // characters of name with its terminating zero
  LPWSTR name;
  DWORD data[5];
};
struct TRENDGROUP_tag {
  DWORD nameLength;  // characters of name with its terminating zero
  LPWSTR name;
  DWORD value1;
  DWORD value2;
  DWORD itemCount;
  TRENDGROUPITEM_tag* items;
  DWORD entryCount;
  TRENDGROUPENTRY_tag* entries;
};
struct TRENDGROUPSPROFILE_tag {
  DWORD value;  // carried, streamed and copied unchanged
  DWORD groupCount;
  TRENDGROUP_tag* groups;
};

inline constexpr ULONG kTrendGroupsHeadSize = 12;       // one stored head
inline constexpr ULONG kTrendGroupRecordSize = 32;      // one stored group record
inline constexpr ULONG kTrendGroupEntrySize = 12;       // one stored entry
inline constexpr ULONG kTrendGroupItemRecordSize = 28;  // one stored item record

struct ITrendGroupsProfile : IUnknown {
  // The profile's TRENDGROUPSPROFILE_tag, read and written in place; never null.
  STDMETHOD_(TRENDGROUPSPROFILE_tag*, GetPtr)() PURE;

 protected:
  ~ITrendGroupsProfile() = default;
};
QX_DECLARE_IID(ITrendGroupsProfile, 0x59D8E0F1, 0x71D9, 0x11D5, 0x8D, 0xF5, 0x00, 0x80, 0x48, 0xB5, 0x4F, 0xFA);
