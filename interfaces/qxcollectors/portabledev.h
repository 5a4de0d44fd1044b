// The data template of a portable collector of the newer family (DRK-210, DRK-220, DRK-740),
// handed out by the collector object's IDataStorage::GetDataTemplate. The three template
// interfaces share one method table: the IStructTemplate methods, then the record getters and the
// inspection-file settings, whose values are returned directly. Method order is the vtable order.
//
// The same template answers the device data interfaces (IQXPLPortableDevData, 2 and 3: the
// records by out pointer, for the adapter) and the tables of its stream parts, which the
// collector class keeps in streams of its own; written one after another in the order of
// IMarshaledObject::WriteStream they are the template's stream:
//   B1  the base's attached parts, format word (u32), settings record, modification flags (u32),
//       name, comment and text code (texts: u32 n = characters + 1, then n UTF-16 units with
//       the terminating zero)
//   A1  format word again (read, not kept), description record
//   B2  transducer record
//   A2  TrsUnitSensConf (u32)
//   A3  IsInspToFile (u32), inspection folder (text); a stream that ends before A3 leaves the
//       defaults (0 and an empty folder)
// Reading a part that fails leaves the template as it was; a failed write is returned.
#pragma once

#include "qx/comobject.h"
#include "qx/guid.h"
#include "qx/storage.h"
#include "qx/unknown.h"
#include "qxdatcls/templates.h"

namespace qx::portable {
// Sizes of the records whose addresses the template hands out; callers read and change them in place.
inline constexpr size_t kSettingsSize = 2088;
inline constexpr size_t kDescriptionSize = 820;
inline constexpr size_t kTransducersSize = 1028;
}  // namespace qx::portable

struct IQXPLPortableDevTemplate3 : IStructTemplate {
  STDMETHOD_(BYTE*, GetSettings)() PURE;       // method 13: the settings record
  STDMETHOD_(BYTE*, GetDescription)() PURE;    // the description record
  STDMETHOD_(BYTE*, GetTransducers)() PURE;    // the transducer record
  STDMETHOD_(ULONG*, GetUnitSensConf)() PURE;  // TrsUnitSensConf
  // The folder of inspection files; an empty text (never null) when none.
  STDMETHOD_(LPCWSTR, GetInspFilePath)() PURE;  // method 17
  STDMETHOD(SetInspFilePath)(QX_IN QX_UNIQUE LPCWSTR text) PURE;  // copies the text; null empties
  // Not 0: the device's route data are also kept as inspection files in the folder.
  STDMETHOD_(ULONG, GetIsInspToFile)() PURE;  // method 19
  STDMETHOD(SetIsInspToFile)(QX_IN ULONG value) PURE;

 protected:
  ~IQXPLPortableDevTemplate3() = default;
};
QX_DECLARE_IID(IQXPLPortableDevTemplate3, 0x7978EB77, 0xF566, 0x4C55, 0xA5, 0xFF, 0x6D, 0x4C, 0xDA, 0x9A, 0x81, 0xAC);
QX_INTERFACE_BASES(IQXPLPortableDevTemplate3, IStructTemplate);

// The first two template interfaces are answered with the same table as the third.
DEFINE_GUID(IID_IQXPLPortableDevTemplate, 0x3004457E, 0x2ED0, 0x4288, 0x98, 0x84, 0x33, 0x33, 0xED, 0x8E, 0x38, 0xD1);
DEFINE_GUID(IID_IQXPLPortableDevTemplate2, 0xA9AD39B6, 0xC6C0, 0x47B1, 0xB3, 0xF7, 0x90, 0xC9, 0x5E, 0x9C, 0x48, 0x2F);
using IQXPLPortableDevTemplate = IQXPLPortableDevTemplate3;
using IQXPLPortableDevTemplate2 = IQXPLPortableDevTemplate3;

// The portable collector template (FieldUnitsDO).
DEFINE_GUID(CLSID_QXPortableDevTemplate, 0xAFE28870, 0x487F, 0x47F0, 0x97, 0x4D, 0x0F, 0x3E, 0x65, 0x47, 0x70, 0x7A);

// The device data of a collector as the adapter reads it: the records by address (null out
// pointer: E_INVALIDARG). Across apartments a record getter delivers a copy of the record.
struct IQXPLPortableDevData : IUnknown {
  STDMETHOD(GetSettings)(QX_OUT BYTE** ppSettings) PURE;
  STDMETHOD(GetDescription)(QX_OUT BYTE** ppDescription) PURE;

 protected:
  ~IQXPLPortableDevData() = default;
};
QX_DECLARE_IID(IQXPLPortableDevData, 0xF043A88D, 0x8C20, 0x4AAC, 0x98, 0x2B, 0xAC, 0x40, 0x17, 0x3F, 0x3F, 0x61);

struct IQXPLPortableDevData2 : IQXPLPortableDevData {
  STDMETHOD(GetTransducers)(QX_OUT BYTE** ppTransducers) PURE;
  STDMETHOD(GetUnitSensConf)(QX_OUT ULONG** ppUnitSensConf) PURE;

 protected:
  ~IQXPLPortableDevData2() = default;
};
QX_DECLARE_IID(IQXPLPortableDevData2, 0x5C987A2D, 0x2CF0, 0x4038, 0xBA, 0x46, 0x88, 0x7F, 0x28, 0x9B, 0xC8, 0x4C);
QX_INTERFACE_BASES(IQXPLPortableDevData2, IQXPLPortableDevData);

struct IQXPLPortableDevData3 : IQXPLPortableDevData2 {
  STDMETHOD_(LPCWSTR, GetInspFilePath)() PURE;  // as the template's method 17
  STDMETHOD(SetInspFilePath)(QX_IN QX_UNIQUE LPCWSTR text) PURE;
  STDMETHOD_(ULONG, GetIsInspToFile)() PURE;
  STDMETHOD(SetIsInspToFile)(QX_IN ULONG value) PURE;

 protected:
  ~IQXPLPortableDevData3() = default;
};
QX_DECLARE_IID(IQXPLPortableDevData3, 0xFD0D548B, 0xE4E3, 0x4A3D, 0xB9, 0x50, 0x35, 0xD2, 0x13, 0x22, 0x9E, 0xB9);
QX_INTERFACE_BASES(IQXPLPortableDevData3, IQXPLPortableDevData2, IQXPLPortableDevData);

// Stream parts A of the template: description (A1), TrsUnitSensConf (A2), inspection settings
// (A3); each as size, read, write. A null stream: E_INVALIDARG.
struct ITemplateStreamPartsA : IUnknown {
  STDMETHOD_(ULONG, GetDescriptionPartSize)() PURE;
  STDMETHOD(ReadDescriptionPart)(IStream* pStream) PURE;
  STDMETHOD(WriteDescriptionPart)(IStream* pStream) PURE;
  STDMETHOD_(ULONG, GetUnitSensConfPartSize)() PURE;
  STDMETHOD(ReadUnitSensConfPart)(IStream* pStream) PURE;
  STDMETHOD(WriteUnitSensConfPart)(IStream* pStream) PURE;
  STDMETHOD_(ULONG, GetInspSettingsPartSize)() PURE;
  STDMETHOD(ReadInspSettingsPart)(IStream* pStream) PURE;
  STDMETHOD(WriteInspSettingsPart)(IStream* pStream) PURE;

 protected:
  ~ITemplateStreamPartsA() = default;
};
QX_DECLARE_IID(ITemplateStreamPartsA, 0xA5BCCA7B, 0x6324, 0x48D5, 0xA6, 0x48, 0x7D, 0x48, 0x02, 0x9B, 0xD7, 0x32);
// Earlier identifiers of the same table.
DEFINE_GUID(IID_ITemplateStreamPartsA_1, 0x163C02DF, 0x73D5, 0x4C42, 0x94, 0xD3, 0x1B, 0xF9, 0xD8, 0x3C, 0xB8, 0x0A);
DEFINE_GUID(IID_ITemplateStreamPartsA_2, 0xA8C76FD8, 0x8E47, 0x46E1, 0x85, 0xD9, 0x01, 0x98, 0x0C, 0x7A, 0xB5, 0xAF);

// Stream parts B: base and settings (B1), transducer record (B2).
struct ITemplateStreamPartsB : IUnknown {
  STDMETHOD_(ULONG, GetBasePartSize)() PURE;
  STDMETHOD(ReadBasePart)(IStream* pStream) PURE;
  STDMETHOD(WriteBasePart)(IStream* pStream) PURE;
  STDMETHOD_(ULONG, GetTransducersPartSize)() PURE;
  STDMETHOD(ReadTransducersPart)(IStream* pStream) PURE;
  STDMETHOD(WriteTransducersPart)(IStream* pStream) PURE;

 protected:
  ~ITemplateStreamPartsB() = default;
};
QX_DECLARE_IID(ITemplateStreamPartsB, 0xB054EC15, 0x96EE, 0x41C9, 0x9F, 0x05, 0x2D, 0xEB, 0x50, 0x7A, 0x78, 0xE4);
DEFINE_GUID(IID_ITemplateStreamPartsB_1, 0x8186D184, 0x0382, 0x4D54, 0x8D, 0xF6, 0x62, 0xC2, 0x8B, 0xD3, 0x47, 0x6B);
