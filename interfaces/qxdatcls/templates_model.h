// The machine-model templates: model (with manufacturer and the picture of its scheme),
// sub-model (a model used as an element of another), model variable and the link to a model
// variable.
#pragma once

#include "qxdatcls/bytebuffer.h"
#include "qxdatcls/templates.h"

// ---- Model ----

DEFINE_GUID(CLSID_ModelTemplate, 0xADCC2114, 0xB3C7, 0x11D3, 0xB4, 0xE7, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);

struct MODELREC_tag {
  LONG model_id;     // 0: GetId
  LONG data_source;  // 4: kind of device supplying the data; below zero = none
};
inline constexpr ULONG CH_MODEL_model_picture = 0x1;
inline constexpr ULONG CH_MODEL_picture_type = 0x2;
inline constexpr ULONG CH_MODEL_manufacturer = 0x4;
inline constexpr ULONG CH_MODEL_data_source = 0x8;

struct IModelTemplate : IStructTemplate {
  STDMETHOD_(MODELREC_tag*, GetPtr)() PURE;  // method 15
  // Copies the type and the bytes; sets CH_MODEL_picture_type and CH_MODEL_model_picture.
  // E_INVALIDARG without a record or with bytes missing; nothing changes then.
  STDMETHOD(SetPicture)(QX_IN QX_UNIQUE LPCWSTR type, QX_IN const BYTE_BUFFER_tag* picture) PURE;
  STDMETHOD_(LPCWSTR, GetPictureType)() PURE;  // never null
  // Fills the record with the count and a task-memory copy of the bytes (the caller frees it;
  // what the record held is not freed). E_POINTER without a record.
  STDMETHOD(GetPicture)(QX_OUT BYTE_BUFFER_tag* picture) PURE;
  STDMETHOD(SetManufacturer)(QX_IN QX_UNIQUE LPCWSTR text) PURE;  // sets CH_MODEL_manufacturer
  STDMETHOD_(LPCWSTR, GetManufacturer)() PURE;                    // never null

 protected:
  ~IModelTemplate() = default;
};
QX_DECLARE_IID(IModelTemplate, 0xEFDEA166, 0xB387, 0x11D3, 0xAD, 0x93, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// ---- Sub-model ----

DEFINE_GUID(CLSID_SubModelTemplate, 0xADCC2115, 0xB3C7, 0x11D3, 0xB4, 0xE7, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);

struct SUBMODELREC_tag {
  LONG sub_model_id;     // 0: GetId
  LONG parent_model_id;  // 4: GetParentId, the model containing the element
  LONG child_model_id;   // 8: the model used as the element
  LONG reserved;         // 12: carried with the record only
};
inline constexpr ULONG CH_SUBMODEL_child_model_id = 0x1;

struct ISubModelTemplate : IStructTemplate {
  STDMETHOD_(SUBMODELREC_tag*, GetPtr)() PURE;

 protected:
  ~ISubModelTemplate() = default;
};
QX_DECLARE_IID(ISubModelTemplate, 0xEFDEA167, 0xB387, 0x11D3, 0xAD, 0x93, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// ---- Model variable ----

DEFINE_GUID(CLSID_ModelVariableTemplate, 0xE1A2CEB2, 0xED1F, 0x11D4, 0x80, 0x06, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);

struct MODELVARIABLEREC_tag {
  LONG model_variable_id;  // 0: GetId
  LONG model_id;           // 4: GetParentId; the database writes it for CH_MODELVARIABLE_model_id
};
inline constexpr ULONG CH_MODELVARIABLE_model_id = 0x1;

struct IModelVariableTemplate : IStructTemplate {
  STDMETHOD_(MODELVARIABLEREC_tag*, GetPtr)() PURE;

 protected:
  ~IModelVariableTemplate() = default;
};
QX_DECLARE_IID(IModelVariableTemplate, 0xE1A2CEB1, 0xED1F, 0x11D4, 0x80, 0x06, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);

// ---- Link to a model variable ----

DEFINE_GUID(CLSID_ModelVarLinkTemplate, 0xD6587522, 0x33ED, 0x11D5, 0xB4, 0x0D, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);

struct MODELVARLINKREC_tag {
  LONG id;                 // 0: GetId
  float default_value;     // 4
  LONG use_default_value;  // 8
  LONG reserved;           // 12: carried with the record only (a new link sets it to -1)
};
inline constexpr ULONG CH_MODELVARLINK_default_value = 0x2;
inline constexpr ULONG CH_MODELVARLINK_use_default_value = 0x4;

struct IModelVarLinkTemplate : IStructTemplate {
  STDMETHOD_(MODELVARLINKREC_tag*, GetPtr)() PURE;

 protected:
  ~IModelVarLinkTemplate() = default;
};
QX_DECLARE_IID(IModelVarLinkTemplate, 0xD6587521, 0x33ED, 0x11D5, 0xB4, 0x0D, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17);
