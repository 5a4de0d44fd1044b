// The point setting template (a row of tpoint_settings) and the point link template (a row of
// tpoints: a point setting placed on a model, machine or model element). Neither has a parent
// identifier. The point link's bits do not follow its record order.
#pragma once

#include "qxdatcls/templates.h"

// ---- Point setting ----

DEFINE_GUID(CLSID_PointTemplate, 0xADCC2116, 0xB3C7, 0x11D3, 0xB4, 0xE7, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);

struct POINTREC_tag {
  LONG point_setting_id;     // 0: GetId
  LONG direction_type_id;    // 4: a value of EN_DIRECTION_TYPES
  LONG point_group_index;    // 8: below zero = none
  LONG transducer_model_id;  // 12: below zero = none
  LONG is_change;            // 16
};
inline constexpr ULONG CH_POINT_direction_type_id = 0x1;
inline constexpr ULONG CH_POINT_point_group_index = 0x2;
inline constexpr ULONG CH_POINT_transducer_model_id = 0x4;
inline constexpr ULONG CH_POINT_is_change = 0x8;

struct IPointTemplate : IStructTemplate {
  STDMETHOD_(POINTREC_tag*, GetPtr)() PURE;  // method 15

 protected:
  ~IPointTemplate() = default;
};
QX_DECLARE_IID(IPointTemplate, 0xEFDEA169, 0xB387, 0x11D3, 0xAD, 0x93, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// ---- Point link ----

DEFINE_GUID(CLSID_PtLinkTemplate, 0xADCC2117, 0xB3C7, 0x11D3, 0xB4, 0xE7, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);

// Identifiers below zero stand for none; the two measures below zero for not given.
struct PTLINKREC_tag {
  LONG point_id;             // 0: GetId
  LONG machine_id;           // 4
  LONG model_id;             // 8
  LONG sub_model_id;         // 12
  LONG point_setting_id;     // 16
  LONG point_number;         // 20
  LONG transducer_model_id;  // 24
  float transducer_sence;    // 28: sensitivity
  float transducer_offset;   // 32
  LONG state_group_id;       // 36
  LONG state_id;             // 40
};
inline constexpr ULONG CH_PTLINK_machine_id = 0x1;
inline constexpr ULONG CH_PTLINK_model_id = 0x2;
inline constexpr ULONG CH_PTLINK_sub_model_id = 0x4;
inline constexpr ULONG CH_PTLINK_point_setting_id = 0x8;
inline constexpr ULONG CH_PTLINK_point_number = 0x10;
inline constexpr ULONG CH_PTLINK_transducer_model_id = 0x20;
inline constexpr ULONG CH_PTLINK_state_group_id = 0x40;
inline constexpr ULONG CH_PTLINK_state_id = 0x80;
inline constexpr ULONG CH_PTLINK_transducer_sence = 0x100;
inline constexpr ULONG CH_PTLINK_transducer_offset = 0x200;
inline constexpr ULONG CH_PTLINK_transducer_serial_number = 0x400;

struct IPtLinkTemplate : IStructTemplate {
  STDMETHOD_(PTLINKREC_tag*, GetPtr)() PURE;                                // method 15
  STDMETHOD_(LPCWSTR, GetTransducerSerialNumber)() PURE;                    // never null
  STDMETHOD(SetTransducerSerialNumber)(QX_IN QX_UNIQUE LPCWSTR text) PURE;  // sets 0x400

 protected:
  ~IPtLinkTemplate() = default;
};
QX_DECLARE_IID(IPtLinkTemplate, 0xEFDEA168, 0xB387, 0x11D3, 0xAD, 0x93, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
