// The data templates of the plant model: the common interface IStructTemplate (identifier, parent
// identifier, name, text code, comment and the modification bits `Changed`) and the templates of
// the upper levels of the plant tree. Each template's own interface is IStructTemplate followed
// by GetPtr, the template's fixed record, read and written in place (writes through it set no
// bit; the client ORs the field's bit into `Changed` itself).
//
// Records are kept in memory exactly as they are stored: fields of 32 bits at the offsets given
// beside them, little-endian, so the record is written to a stream as it stands.
#pragma once

#include "qx/types.h"
#include "qx/unknown.h"

// Modification bits of the common fields; each template numbers its own fields from 0x00000001.
inline constexpr ULONG CH_STRUCT_id = 0x01000000;
inline constexpr ULONG CH_STRUCT_parent_id = 0x02000000;
inline constexpr ULONG CH_STRUCT_name = 0x04000000;
inline constexpr ULONG CH_STRUCT_comment = 0x08000000;
inline constexpr ULONG CH_STRUCT_text_code = 0x10000000;

// String getters return the template's own text, valid until the field is next set; never null
// (an empty field gives an empty text). A setter given null makes the field empty and sets its
// bit even when the text is unchanged.
struct IStructTemplate : IUnknown {
  STDMETHOD_(LONG, GetId)() PURE;                               // method 3
  STDMETHOD(SetId)(QX_IN LONG id) PURE;                         // sets CH_STRUCT_id
  STDMETHOD_(LONG, GetParentId)() PURE;                         // -1 in templates without a parent
  STDMETHOD(SetParentId)(QX_IN LONG id) PURE;                   // E_NOTIMPL without a parent
  STDMETHOD_(LPCWSTR, GetName)() PURE;                          // method 7
  STDMETHOD(SetName)(QX_IN QX_UNIQUE LPCWSTR text) PURE;
  STDMETHOD_(LPCWSTR, GetTextCode)() PURE;
  STDMETHOD(SetTextCode)(QX_IN QX_UNIQUE LPCWSTR text) PURE;
  STDMETHOD_(LPCWSTR, GetComment)() PURE;                       // method 11
  STDMETHOD(SetComment)(QX_IN QX_UNIQUE LPCWSTR text) PURE;
  STDMETHOD_(ULONG, GetChanged)() PURE;
  STDMETHOD(SetChanged)(QX_IN ULONG bits) PURE;                 // replaces the whole word

 protected:
  ~IStructTemplate() = default;
};
QX_DECLARE_IID(IStructTemplate, 0x9B55DB91, 0xB2BF, 0x11D3, 0xAD, 0x92, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// ---- Plant (table tplants) ----

DEFINE_GUID(CLSID_PlantTemplate, 0xADCC2111, 0xB3C7, 0x11D3, 0xB4, 0xE7, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);

struct PLANTREC_tag {
  LONG plant_id;        // 0: GetId
  LONG state_group_id;  // 4
  LONG state_id;        // 8
};
inline constexpr ULONG CH_PLANT_state_group_id = 0x1;
inline constexpr ULONG CH_PLANT_state_id = 0x2;

struct IPlantTemplate : IStructTemplate {
  STDMETHOD_(PLANTREC_tag*, GetPtr)() PURE;  // method 15

 protected:
  ~IPlantTemplate() = default;
};
QX_DECLARE_IID(IPlantTemplate, 0xEFDEA163, 0xB387, 0x11D3, 0xAD, 0x93, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// ---- Segment (table tsegments) ----

DEFINE_GUID(CLSID_SegmentTemplate, 0xADCC2112, 0xB3C7, 0x11D3, 0xB4, 0xE7, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);

struct SEGMENTREC_tag {
  LONG segment_id;         // 0: GetId
  LONG plant_id;           // 4: GetParentId
  LONG parent_segment_id;  // 8
  LONG segment_type_id;    // 12 (a row of vsegment_types)
  LONG state_group_id;     // 16
  LONG state_id;           // 20
};
inline constexpr ULONG CH_SEGMENT_parent_segment_id = 0x1;
inline constexpr ULONG CH_SEGMENT_segment_type_id = 0x2;
inline constexpr ULONG CH_SEGMENT_state_group_id = 0x4;
inline constexpr ULONG CH_SEGMENT_state_id = 0x8;

struct ISegmentTemplate : IStructTemplate {
  STDMETHOD_(SEGMENTREC_tag*, GetPtr)() PURE;

 protected:
  ~ISegmentTemplate() = default;
};
QX_DECLARE_IID(ISegmentTemplate, 0xEFDEA164, 0xB387, 0x11D3, 0xAD, 0x93, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// ---- Station (kept by its container object only) ----

DEFINE_GUID(CLSID_StationTemplate, 0x313D0E8D, 0xADAC, 0x46B6, 0x9E, 0x45, 0x72, 0x33, 0x92, 0xEA, 0x66, 0xAD);

struct STATIONREC_tag {
  ULONG number;  // 0: GetId; the node's numeric code
};
inline constexpr ULONG CH_STATION_number = 0x1;

struct IStationTemplate : IStructTemplate {
  STDMETHOD_(STATIONREC_tag*, GetPtr)() PURE;

 protected:
  ~IStationTemplate() = default;
};
QX_DECLARE_IID(IStationTemplate, 0x1A857957, 0x4353, 0x4DEE, 0xB5, 0x9F, 0xD1, 0xEA, 0x4D, 0xD0, 0x8E, 0xA2);
