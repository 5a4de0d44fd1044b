// The machine and sub-machine templates (tables tmachines and tsub_machines). Both carry a serial
// number after the common fields; the two number their bits differently.
#pragma once

#include "qxdatcls/templates.h"

// ---- Machine ----

DEFINE_GUID(CLSID_MachineTemplate, 0xADCC2113, 0xB3C7, 0x11D3, 0xB4, 0xE7, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);

struct MACHINEREC_tag {
  LONG machine_id;      // 0: GetId
  LONG segment_id;      // 4: GetParentId
  LONG model_id;        // 8
  LONG state_group_id;  // 12
  LONG state_id;        // 16
};
inline constexpr ULONG CH_MACHINE_model_id = 0x1;
inline constexpr ULONG CH_MACHINE_serial_number = 0x2;
inline constexpr ULONG CH_MACHINE_state_group_id = 0x4;
inline constexpr ULONG CH_MACHINE_state_id = 0x8;

struct IMachineTemplate : IStructTemplate {
  STDMETHOD_(MACHINEREC_tag*, GetPtr)() PURE;                     // method 15
  STDMETHOD_(LPCWSTR, GetSerialNumber)() PURE;                    // never null
  STDMETHOD(SetSerialNumber)(QX_IN QX_UNIQUE LPCWSTR text) PURE;  // sets CH_MACHINE_serial_number

 protected:
  ~IMachineTemplate() = default;
};
QX_DECLARE_IID(IMachineTemplate, 0xEFDEA165, 0xB387, 0x11D3, 0xAD, 0x93, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// ---- Sub-machine (an element of a machine) ----

DEFINE_GUID(CLSID_SubMachineTemplate, 0x3287DED2, 0xB6B7, 0x11D3, 0xB4, 0xE9, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);

// The machine the element belongs to is not its parent identifier: GetParentId answers -1.
struct SUBMACHINEREC_tag {
  LONG sub_machine_id;  // 0: GetId
  LONG machine_id;      // 4
  LONG sub_model_id;    // 8
  LONG state_group_id;  // 12
  LONG state_id;        // 16
};
inline constexpr ULONG CH_SUBMACHINE_machine_id = 0x1;
inline constexpr ULONG CH_SUBMACHINE_sub_model_id = 0x2;
inline constexpr ULONG CH_SUBMACHINE_serial_number = 0x4;
inline constexpr ULONG CH_SUBMACHINE_state_group_id = 0x8;
inline constexpr ULONG CH_SUBMACHINE_state_id = 0x10;

struct ISubMachineTemplate : IStructTemplate {
  STDMETHOD_(SUBMACHINEREC_tag*, GetPtr)() PURE;                  // method 15
  STDMETHOD_(LPCWSTR, GetSerialNumber)() PURE;                    // never null
  STDMETHOD(SetSerialNumber)(QX_IN QX_UNIQUE LPCWSTR text) PURE;  // sets CH_SUBMACHINE_serial_number

 protected:
  ~ISubMachineTemplate() = default;
};
QX_DECLARE_IID(ISubMachineTemplate, 0xB8480091, 0xEBA0, 0x11D4, 0x80, 0x04, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);
