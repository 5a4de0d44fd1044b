// The recommendation template: the container's list of recommendations (numeric identifier and
// text pairs) held in an enumeration array of the shared value objects, with the modification
// bits `Changed`.
//
// It answers IStructTemplate like every template, but has no record and no common fields: the
// identifiers read -1, the texts read empty, and the setters of both answer E_NOTIMPL.
#pragma once

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qxdatcls/templates.h"

DEFINE_GUID(CLSID_RecomTemplate, 0x649FF587, 0x0EDE, 0x48F5, 0xAD, 0xD7, 0x72, 0x07, 0xC2, 0xDB, 0x5E, 0xA3);

inline constexpr ULONG CH_RECOM_list = 0x1;

// When the template could not make its list (the enumeration array class is not available),
// GetRecomList, SetRecomList and the stream, Clone and Assign operations answer E_NOINTERFACE.
struct IRecomTemplate : IStructTemplate {
  // An independent copy of the list, owned by the caller.
  STDMETHOD(GetRecomList)(QX_OUT IEnumArray** list) PURE;  // method 15
  // Replaces every pair by those of the given enumeration array; sets CH_RECOM_list on success.
  STDMETHOD(SetRecomList)(QX_IN IUnknown* list) PURE;      // method 16

 protected:
  ~IRecomTemplate() = default;
};
QX_DECLARE_IID(IRecomTemplate, 0xF7109401, 0xFA07, 0x4564, 0xBA, 0x85, 0xBA, 0x57, 0x95, 0x38, 0xDF, 0xD0);
