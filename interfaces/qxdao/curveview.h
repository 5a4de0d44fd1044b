// The trend views' data access objects (served by CurveViewDAO): the trend family finder, the
// trends tree, the trend sources of a point and of a formulas folder, and the trend set
// preparation; with the container classes they look for, the selector tree they fill and the
// trend family data objects they build. Every object is created by CLSID and bound through
// IObjectInterfaceInit (SetContainer, then SetObject) before any other call.
#pragma once

#include "FormulaObjects/formulaclasses.h"  // the calculated objects the trend views look for
#include "StoreObjectPickerDO/selectortree.h"  // the selector tree the trends tree fills
#include "TrendSets/TrendSets.h"  // the trend family objects the preparation builds
#include "qx/guid.h"
#include "qx/oleauto.h"
#include "qx/unknown.h"
#include "qxclass/classids.h"  // the container classes the trend views look for
#include "qxcont/records.h"
#include "qxdao/polarview.h"

struct IZeltCommon_ObjectRefArray;
struct IQXPL_ValueObjects_OBJID;
struct IIntArray;

// ---- Further classes the trend views look for (the container's own are in qxclass/classids.h) ----
DEFINE_GUID(CLSID_TrendsFamily, 0xB845BB0D, 0x1AB8, 0x4152, 0x92, 0x4D, 0x57, 0xB0, 0xB5, 0x42, 0xBB, 0x51);

// ---- Classes of CurveViewDAO ----
DEFINE_GUID(CLSID_TrendsSourceDAO, 0xC0140F8A, 0xE848, 0x4812, 0xBB, 0xBF, 0xB8, 0x5A, 0x60, 0x5A, 0xA5, 0x9E);
DEFINE_GUID(CLSID_FamilyDAO, 0x0704BDA1, 0x4869, 0x449A, 0xA1, 0x90, 0xA6, 0xEC, 0xAE, 0x5E, 0x6D, 0x17);
DEFINE_GUID(CLSID_FamilyFinder, 0x1A7DB56D, 0x8227, 0x4756, 0xB1, 0xE2, 0xBE, 0x36, 0x52, 0xCB, 0x03, 0xCD);
DEFINE_GUID(CLSID_TrendsTree, 0xAC0EFE02, 0x26E1, 0x49B3, 0xA3, 0xFC, 0x8B, 0xA0, 0x56, 0x6F, 0xA2, 0x39);
DEFINE_GUID(CLSID_ChildrenTrendsSourceDAO, 0x99B6195E, 0xE474, 0x41C6, 0xAD, 0x30, 0x66, 0xD0, 0x94, 0xF1, 0xA8, 0x1A);

// Families of the machine model a finder is bound to.
struct IQXPL_RazAdid_FamilyFinder : IUnknown {
  // [in] node (null: the bound object); [out] the IZeltCommon_ObjectRefArray of named items, one
  // per family (a reference object holding the family's OBJID, and its name). The array is
  // handed out whatever the result; S_FALSE without families folder or family.
  STDMETHOD(FindFamilies)(QX_IN QX_UNIQUE const OBJID* pNode, QX_OUT IUnknown** ppFamilies) PURE;  // slot 3
  // [in] the family; the container's result.
  STDMETHOD(DeleteFamily)(QX_IN OBJID family) PURE;  // slot 4
  // [in] name; [out] the new family (the families folder "FamilyNode" is created first when the
  // object has none).
  STDMETHOD(CreateFamily)(QX_IN BSTR name, QX_OUT OBJID* pFamily) PURE;  // slot 5

 protected:
  ~IQXPL_RazAdid_FamilyFinder() = default;
};
QX_DECLARE_IID(IQXPL_RazAdid_FamilyFinder, 0xB94D6006, 0xB3A6, 0x4BA8, 0x97, 0xA1, 0x26, 0x74, 0x52, 0x79, 0x09, 0x57);

// Everything below the bound machine model that may be picked as a trend source.
struct IQXPL_RazAdid_TrendsTree : IUnknown {
  // [in] not read (the tree is always that of the bound object); [out] the selector root node.
  STDMETHOD(GetTree)(QX_IN QX_UNIQUE const OBJID* pNode, QX_OUT IUnknown** ppRoot) PURE;  // slot 3

 protected:
  ~IQXPL_RazAdid_TrendsTree() = default;
};
QX_DECLARE_IID(IQXPL_RazAdid_TrendsTree, 0x98C593FF, 0xE6F4, 0x46FC, 0x83, 0x0B, 0x80, 0x19, 0xBD, 0x3D, 0x68, 0xE7);

// The trend sources of one point that hold trend data: bands, phases with stored values, and the
// frequency parameters of its machine model.
struct IQXPL_RazAdid_PointTrendsSource : IUnknown {
  // [in] the point; [out] an array of reference objects (IQXPL_ValueObjects_OBJID).
  STDMETHOD(GetPointTrends)(QX_IN IQXPL_ValueObjects_OBJID* pPoint, QX_OUT IZeltCommon_ObjectRefArray** ppTrends) PURE;

 protected:
  ~IQXPL_RazAdid_PointTrendsSource() = default;
};
QX_DECLARE_IID(IQXPL_RazAdid_PointTrendsSource, 0x1199DA95, 0xF735, 0x4CD6, 0x80, 0x3F, 0xF3, 0x7D, 0x24, 0xF2, 0xDA,
               0xA5);

// The trend sources below a point or a formulas folder, with names and icons.
struct IQXPL_RazAdid_ChildrenTrendsSource : IUnknown {
  // [in] the node; [out] an array of named items whose objects are tag objects (QX_TagObjid:
  // the source's OBJID and database key).
  STDMETHOD(GetChildrenTrends)(QX_IN IQXPL_ValueObjects_OBJID* pNode,
                               QX_OUT IZeltCommon_ObjectRefArray** ppTrends) PURE;

 protected:
  ~IQXPL_RazAdid_ChildrenTrendsSource() = default;
};
QX_DECLARE_IID(IQXPL_RazAdid_ChildrenTrendsSource, 0xA16AAAA1, 0x2A03, 0x4275, 0x84, 0xF3, 0x63, 0x11, 0xC2, 0x7A, 0x1E,
               0x41);

// ---- Trend set preparation (the family objects are those of TrendSets/TrendSets.h) ----
// More than four measurement units in one family.
inline constexpr HRESULT TRENDSETS_E_TOOMANYUNITS = static_cast<HRESULT>(0x80041005u);

// Turns a family (a name, an id and its trend sources) into a TrendSets object.
struct IQXPL_RazAdid_TrendSetsPreparation : IUnknown {
  // [in] family id and name; [in] the sources (IQXPL_ValueObjects_OBJID items, display order);
  // [out] the database keys of the bands among them; [in] riid, [out] the family. S_FALSE when
  // no source has a sample (no family handed out); TRENDSETS_E_TOOMANYUNITS for a fifth unit.
  STDMETHOD(PrepareTrendSets)(QX_IN LONG familyId, QX_IN LPCWSTR name, QX_IN IZeltCommon_ObjectRefArray* trends,
                              QX_OUT IIntArray** ppBands, QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;

 protected:
  ~IQXPL_RazAdid_TrendSetsPreparation() = default;
};
QX_DECLARE_IID(IQXPL_RazAdid_TrendSetsPreparation, 0x9C50F93D, 0x1C10, 0x40B7, 0x85, 0xDB, 0x95, 0x2A, 0x81, 0x0A,
               0x16, 0x3A);
