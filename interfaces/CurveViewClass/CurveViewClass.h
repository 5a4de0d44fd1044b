// The trend family container class (served by CurveViewClass): a named set of trend sources of a
// machine model, kept as references in the container, that builds its trend family on request.
#pragma once

#include "qx/guid.h"
#include "qx/unknown.h"
#include "qxdao/curveview.h"  // CLSID_TrendsFamily, TRENDSETS_E_TOOMANYUNITS

// The trend family of the object's references.
struct IQXPL_CurveView_Family : IUnknown {
  // [out] a new trend family (IUnknown; query ITrendSets). TRENDSETS_E_TOOMANYUNITS for a fifth
  // measurement unit (nothing handed out); the data access object's failure otherwise.
  STDMETHOD(GetTrendSets)(QX_OUT IUnknown** ppFamily) PURE;  // slot 3

 protected:
  ~IQXPL_CurveView_Family() = default;
};
QX_DECLARE_IID(IQXPL_CurveView_Family, 0x5AAEF60D, 0x4E7B, 0x4F34, 0x82, 0x09, 0x40, 0xB8, 0xCD, 0x94, 0xE6, 0x0E);
