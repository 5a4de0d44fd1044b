// The data template of a portable collector of the newer family (DRK-210, DRK-220, DRK-740),
// handed out by the collector object's IDataStorage::GetDataTemplate. The three template
// interfaces share one method table: the IStructTemplate methods, then the record getters and the
// inspection-file settings, whose values are returned directly. Method order is the vtable order.
#pragma once

#include "qx/comobject.h"
#include "qx/guid.h"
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
