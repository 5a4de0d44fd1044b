// Templates of transducers: the transducer model (type, measured unit, sensitivity unit,
// manufacturer) and the transducer (a row of ttransducers: its model, sensitivity and offset).
#pragma once

#include "qxdatcls/templates.h"

// ---- Transducer model (text export table TTRANSDUCER_MODELS) ----

DEFINE_GUID(CLSID_TransducerModelTemplate, 0xCDEEFFA3, 0x0899, 0x11D5, 0x80, 0x1F, 0x00, 0x80, 0x48, 0xB7, 0x57,
            0x7C);

struct TRANSDUCERMODELREC_tag {
  LONG transducer_model_id;  // 0: GetId; below zero none
  LONG transducer_type_id;   // 4: a row of vtransducer_types
  LONG unit_type_id;         // 8: EN_UNIT_TYPES code of the measured quantity
  LONG sence_unit_type_id;   // 12: EN_UNIT_TYPES code of the sensitivity
};
// Not in record order: the manufacturer text holds 0x2.
inline constexpr ULONG CH_TRANSDUCER_MODEL_transducer_type_id = 0x1;
inline constexpr ULONG CH_TRANSDUCER_MODEL_model_manufacturer = 0x2;
inline constexpr ULONG CH_TRANSDUCER_MODEL_unit_type_id = 0x4;
inline constexpr ULONG CH_TRANSDUCER_MODEL_sence_unit_type_id = 0x8;

// No parent: GetParentId gives -1 and SetParentId E_NOTIMPL.
struct ITransducerModelTemplate : IStructTemplate {
  STDMETHOD_(TRANSDUCERMODELREC_tag*, GetPtr)() PURE;  // method 15
  STDMETHOD_(LPCWSTR, GetManufacturer)() PURE;         // never null
  STDMETHOD(SetManufacturer)(QX_IN QX_UNIQUE LPCWSTR text) PURE;  // null empties; sets 0x2

 protected:
  ~ITransducerModelTemplate() = default;
};
QX_DECLARE_IID(ITransducerModelTemplate, 0xCDEEFFA1, 0x0899, 0x11D5, 0x80, 0x1F, 0x00, 0x80, 0x48, 0xB7, 0x57,
               0x7C);

// ---- Transducer (table ttransducers; TextCode is serial_number) ----

DEFINE_GUID(CLSID_TransducerTemplate, 0xCDEEFFA4, 0x0899, 0x11D5, 0x80, 0x1F, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);

struct TRANSDUCERREC_tag {
  LONG transducer_id;        // 0: GetId
  LONG transducer_model_id;  // 4: GetParentId
  FLOAT sence;               // 8: below zero not given
  FLOAT offset;              // 12: below zero not given
};
// The database maps the model column to 0x1 only, not to CH_STRUCT_parent_id.
inline constexpr ULONG CH_TRANSDUCER_transducer_model_id = 0x1;
inline constexpr ULONG CH_TRANSDUCER_sence = 0x2;
inline constexpr ULONG CH_TRANSDUCER_offset = 0x4;

struct ITransducerTemplate : IStructTemplate {
  STDMETHOD_(TRANSDUCERREC_tag*, GetPtr)() PURE;  // method 15

 protected:
  ~ITransducerTemplate() = default;
};
QX_DECLARE_IID(ITransducerTemplate, 0xCDEEFFA2, 0x0899, 0x11D5, 0x80, 0x1F, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);
