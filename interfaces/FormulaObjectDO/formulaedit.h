// The editable calculated-object data objects (served by FormulaObjectDO) that
// the formula editor edits in place: parameters, their variables and region
// objects, the edit state every one of them keeps, and the unit type groups the
// host fills. Every property keeps its own "modified" flag; every put sets it
// and turns edit state 3 (unchanged) into 1 (modified); every call on an object
// in edit state 2 (deleted) fails with E_ABORT; a null pointer gives
// E_INVALIDARG. Texts go in as wide strings and come out as CoTaskMemAlloc
// copies.
#pragma once

#include "qx/guid.h"
#include "qx/unknown.h"
#include "qxcont/records.h"

DEFINE_GUID(CLSID_CFormulaObject_EditParam_Impl, 0xA996CBA5, 0x8FB5, 0x4D73,
            0xA6, 0x64, 0x32, 0x16, 0x3D, 0x84, 0x83, 0x0C);
DEFINE_GUID(CLSID_CFormulaObject_EditVariable_Impl, 0xD759962D, 0x2AEC, 0x4118,
            0xAB, 0xA3, 0x74, 0xA7, 0xEE, 0xEE, 0x55, 0x12);
DEFINE_GUID(CLSID_CFormulaObject_AbsLevelRegion_Impl, 0x3D91AB33, 0x5292,
            0x4B19, 0x98, 0x43, 0x6F, 0x48, 0xAF, 0x5D, 0xCA, 0xCC);
DEFINE_GUID(CLSID_CFormulaObject_AbsDiffRegion_Impl, 0x1ADA26F2, 0x054B, 0x4202,
            0x88, 0x06, 0x88, 0x22, 0x74, 0x05, 0x76, 0xBB);
DEFINE_GUID(CLSID_CFormulaObject_RelDiffRegion_Impl, 0x34E4CB01, 0x635B, 0x476E,
            0xA9, 0x25, 0x48, 0xE9, 0x40, 0x0D, 0x79, 0xE5);
DEFINE_GUID(CLSID_CFormulaObject_Settings_DO_Impl, 0x8DAF4C02, 0x9A95, 0x4825,
            0x9B, 0x1C, 0x33, 0x6A, 0x5A, 0xF3, 0x22, 0x40);
DEFINE_GUID(CLSID_CFormulaObject_Variable_DO_Impl, 0x8B1839FD, 0x2D94, 0x4DBA,
            0xB6, 0xF9, 0x50, 0xFE, 0x9F, 0x87, 0x87, 0x42);
DEFINE_GUID(CLSID_CFormulaObject_UnitTypeGroups_Impl, 0xE9A3B577, 0xD91E,
            0x4285, 0x85, 0x1E, 0xBE, 0x02, 0x5B, 0x56, 0xC4, 0xD9);

// Edit states (EN_EDIT_OBJECT_STATE), kept by every editable object as a 32-bit integer.
enum EN_EDIT_OBJECT_STATE : LONG {
  EDIT_STATE_NEW = 0,       // not in the container yet: create, then write
  EDIT_STATE_MODIFIED = 1,  // write the values into the existing container object
  EDIT_STATE_DELETED = 2,   // delete the container object; every change fails with E_ABORT
  EDIT_STATE_UNCHANGED = 3, // nothing to do; a new object starts here
};

// The identity and edit state of an editable object: for a parameter its own
// container identity, for a variable the identity of its data source;
// INVALID_OBJID for none.
struct IFormulaObjectsEdit_Object : IUnknown {
  STDMETHOD(GetObjectId)(QX_OUT OBJID *pId) PURE; // slot 3
  STDMETHOD(SetObjectId)(QX_IN OBJID id) PURE; // the 20 bytes by value
  STDMETHOD(GetState)(QX_OUT LONG *pState) PURE;
  STDMETHOD(SetState)(QX_IN LONG nState) PURE; // slot 6

protected:
  ~IFormulaObjectsEdit_Object() = default;
};
QX_DECLARE_IID(IFormulaObjectsEdit_Object, 0xA8F3E800, 0xE7B9, 0x44AA, 0xB7, 0xAA,
               0x1E, 0x15, 0xA3, 0xD7, 0xEF, 0xEB);

// An editable calculated parameter. The region objects and the variables array
// (an IZeltCommon_ObjectRefArray of IFormulaObjectsEdit_Variable) are optional:
// their getters answer E_POINTER when absent.
struct IFormulaObjectsEdit_Param : IUnknown {
  STDMETHOD(SetName)(QX_IN LPCWSTR pszName) PURE; // slot 3
  STDMETHOD(GetName)(QX_OUT LPWSTR *ppszName) PURE;
  STDMETHOD(GetNameModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetNameModified)() PURE;
  STDMETHOD(GetUnit)(QX_OUT LONG *pUnit) PURE; // slot 7: an EN_UNIT_TYPES code
  STDMETHOD(SetUnit)(QX_IN LONG nUnit) PURE;
  STDMETHOD(GetUnitModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetUnitModified)() PURE;
  STDMETHOD(SetFormula)(QX_IN LPCWSTR pszFormula) PURE; // slot 11
  STDMETHOD(GetFormula)(QX_OUT LPWSTR *ppszFormula) PURE;
  STDMETHOD(GetFormulaModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetFormulaModified)() PURE;
  STDMETHOD(GetAbsLevelRegion)
  (QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void **ppv) PURE; // slot 15
  STDMETHOD(SetAbsLevelRegion)(QX_IN IUnknown *pRegion) PURE;
  STDMETHOD(GetAbsLevelRegionModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetAbsLevelRegionModified)() PURE;
  STDMETHOD(GetAbsDiffRegion)
  (QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void **ppv) PURE; // slot 19
  STDMETHOD(SetAbsDiffRegion)(QX_IN IUnknown *pRegion) PURE;
  STDMETHOD(GetAbsDiffRegionModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetAbsDiffRegionModified)() PURE;
  STDMETHOD(GetRelDiffRegion)
  (QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void **ppv) PURE; // slot 23
  STDMETHOD(SetRelDiffRegion)(QX_IN IUnknown *pRegion) PURE;
  STDMETHOD(GetRelDiffRegionModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetRelDiffRegionModified)() PURE;
  STDMETHOD(GetVariables)
  (QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void **ppv) PURE; // slot 27
  STDMETHOD(SetVariables)(QX_IN IUnknown *pVariables) PURE;
  STDMETHOD(GetVariablesModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetVariablesModified)() PURE;
  STDMETHOD(SetComment)(QX_IN LPCWSTR pszComment) PURE; // slot 31
  STDMETHOD(GetComment)(QX_OUT LPWSTR *ppszComment) PURE;
  STDMETHOD(GetCommentModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetCommentModified)() PURE;
  STDMETHOD(SetDisplayName)(QX_IN LPCWSTR pszName) PURE; // slot 35
  STDMETHOD(GetDisplayName)(QX_OUT LPWSTR *ppszName) PURE;
  STDMETHOD(GetDisplayNameModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetDisplayNameModified)() PURE; // slot 38

protected:
  ~IFormulaObjectsEdit_Param() = default;
};
QX_DECLARE_IID(IFormulaObjectsEdit_Param, 0x8C3293CE, 0x06C4, 0x434B, 0xBD, 0xB6,
               0xFA, 0xA7, 0x9D, 0x90, 0x87, 0x64);

// An editable formula variable. Type: 0 integer, 1 real, 2 boolean; dimension:
// 0 scalar, 1 array. The whole-object modified flag is set when the identity
// (IFormulaObjectsEdit_Object) changes.
struct IFormulaObjectsEdit_Variable : IUnknown {
  STDMETHOD(GetObjectModified)(QX_OUT LONG *pModified) PURE; // slot 3
  STDMETHOD(ResetObjectModified)() PURE;
  STDMETHOD(SetName)(QX_IN LPCWSTR pszName) PURE; // slot 5
  STDMETHOD(GetName)(QX_OUT LPWSTR *ppszName) PURE;
  STDMETHOD(GetNameModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetNameModified)() PURE;
  STDMETHOD(GetNumber)(QX_OUT LONG *pValue) PURE; // slot 9
  STDMETHOD(SetNumber)(QX_IN LONG nValue) PURE;
  STDMETHOD(GetNumberModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetNumberModified)() PURE;
  STDMETHOD(SetComment)(QX_IN LPCWSTR pszComment) PURE; // slot 13
  STDMETHOD(GetComment)(QX_OUT LPWSTR *ppszComment) PURE;
  STDMETHOD(GetCommentModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetCommentModified)() PURE;
  STDMETHOD(SetType)(QX_IN LONG nType) PURE; // slot 17
  STDMETHOD(GetType)(QX_OUT LONG *pType) PURE;
  STDMETHOD(GetTypeModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetTypeModified)() PURE;
  STDMETHOD(SetDimension)(QX_IN LONG nDimension) PURE; // slot 21
  STDMETHOD(GetDimension)(QX_OUT LONG *pDimension) PURE;
  STDMETHOD(GetDimensionModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetDimensionModified)() PURE;
  STDMETHOD(SetSourcePath)(QX_IN LPCWSTR pszPath) PURE; // slot 25
  STDMETHOD(GetSourcePath)(QX_OUT LPWSTR *ppszPath) PURE;
  STDMETHOD(GetSourcePathModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetSourcePathModified)() PURE;
  STDMETHOD(SetSourceName)(QX_IN LPCWSTR pszName) PURE; // slot 29
  STDMETHOD(GetSourceName)(QX_OUT LPWSTR *ppszName) PURE;
  STDMETHOD(GetSourceNameModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetSourceNameModified)() PURE; // slot 32

protected:
  ~IFormulaObjectsEdit_Variable() = default;
};
QX_DECLARE_IID(IFormulaObjectsEdit_Variable, 0xDCD8F1FB, 0x8D5F, 0x4C82, 0xA9,
               0x54, 0xD1, 0xFA, 0xAD, 0x86, 0x48, 0x0B);

// Absolute levels: four optional values. Get answers E_POINTER when the value
// is not set; Put sets it and its modified flag; Clear unsets it and sets the
// modified flag.
struct IFormulaObjectsEdit_AbsLevelRegion : IUnknown {
  STDMETHOD(GetHighAlarmLevel)(QX_OUT FLOAT *pValue) PURE; // slot 3: A+
  STDMETHOD(SetHighAlarmLevel)(QX_IN FLOAT value) PURE;
  STDMETHOD(GetHighAlarmLevelModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetHighAlarmLevelModified)() PURE;
  STDMETHOD(ClearHighAlarmLevel)() PURE;
  STDMETHOD(GetLowAlarmLevel)(QX_OUT FLOAT *pValue) PURE; // slot 8: A-
  STDMETHOD(SetLowAlarmLevel)(QX_IN FLOAT value) PURE;
  STDMETHOD(GetLowAlarmLevelModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetLowAlarmLevelModified)() PURE;
  STDMETHOD(ClearLowAlarmLevel)() PURE;
  STDMETHOD(GetHighWarningLevel)(QX_OUT FLOAT *pValue) PURE; // slot 13: W+
  STDMETHOD(SetHighWarningLevel)(QX_IN FLOAT value) PURE;
  STDMETHOD(GetHighWarningLevelModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetHighWarningLevelModified)() PURE;
  STDMETHOD(ClearHighWarningLevel)() PURE;
  STDMETHOD(GetLowWarningLevel)(QX_OUT FLOAT *pValue) PURE; // slot 18: W-
  STDMETHOD(SetLowWarningLevel)(QX_IN FLOAT value) PURE;
  STDMETHOD(GetLowWarningLevelModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetLowWarningLevelModified)() PURE;
  STDMETHOD(ClearLowWarningLevel)() PURE; // slot 22

protected:
  ~IFormulaObjectsEdit_AbsLevelRegion() = default;
};
QX_DECLARE_IID(IFormulaObjectsEdit_AbsLevelRegion, 0x1B8A92D2, 0x0C01, 0x40B2, 0xB9,
               0x39, 0x97, 0xD2, 0xAA, 0xF3, 0xE7, 0x52);

// A change region: an optional level (absolute in the parameter's unit, or
// relative in percent) and an optional number of days, with the same five
// operations each.
struct IFormulaObjectsEdit_DiffRegion : IUnknown {
  STDMETHOD(GetChangeLevel)(QX_OUT FLOAT *pValue) PURE; // slot 3
  STDMETHOD(SetChangeLevel)(QX_IN FLOAT value) PURE;
  STDMETHOD(GetChangeLevelModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetChangeLevelModified)() PURE;
  STDMETHOD(ClearChangeLevel)() PURE;
  STDMETHOD(GetDays)(QX_OUT LONG *pDays) PURE; // slot 8
  STDMETHOD(SetDays)(QX_IN LONG days) PURE;
  STDMETHOD(GetDaysModified)(QX_OUT LONG *pModified) PURE;
  STDMETHOD(ResetDaysModified)() PURE;
  STDMETHOD(ClearDays)() PURE; // slot 12

protected:
  ~IFormulaObjectsEdit_DiffRegion() = default;
};

struct IFormulaObjectsEdit_AbsDiffRegion : IFormulaObjectsEdit_DiffRegion {
protected:
  ~IFormulaObjectsEdit_AbsDiffRegion() = default;
};
QX_DECLARE_IID(IFormulaObjectsEdit_AbsDiffRegion, 0xDC08E841, 0xE9FA, 0x449A, 0x9C,
               0x24, 0xD1, 0x51, 0xA2, 0xCA, 0x82, 0x63);

struct IFormulaObjectsEdit_RelDiffRegion : IFormulaObjectsEdit_DiffRegion {
protected:
  ~IFormulaObjectsEdit_RelDiffRegion() = default;
};
QX_DECLARE_IID(IFormulaObjectsEdit_RelDiffRegion, 0x47ADDFBF, 0x2525, 0x4040, 0xBC,
               0x79, 0x59, 0xF7, 0xF1, 0xE4, 0xDA, 0x00);

// The measurement units the host knows, by groups.
struct IFormulaObjectsEdit_UnitTypeGroups : IUnknown {
  // E_INVALIDARG when the group exists; the name may be null.
  STDMETHOD(AddGroup)(QX_IN LONG groupId, QX_IN LPCWSTR pszName) PURE; // slot 3
  // E_INVALIDARG when the unit type is known under another name; E_FAIL for an unknown group.
  STDMETHOD(AddUnitType)
  (QX_IN LONG groupId, QX_IN LONG unitTypeId, QX_IN LPCWSTR pszName) PURE;
  STDMETHOD(GetGroupCount)(QX_OUT LONG *pCount) PURE;
  // The group at a 0-based index: id, name, and its unit types as two parallel
  // arrays; the name, every unit type name and both arrays are CoTaskMemAlloc
  // blocks the caller frees.
  STDMETHOD(GetGroup)
  (QX_IN LONG index, QX_OUT LONG *pGroupId, QX_OUT LPWSTR *ppszName,
   QX_OUT LONG *pCount, QX_OUT LONG **ppUnitTypeIds,
   QX_OUT LPWSTR **ppUnitTypeNames) PURE;
  // E_FAIL for an unknown unit type.
  STDMETHOD(GetUnitTypeName)(QX_IN LONG unitTypeId, QX_OUT LPWSTR *ppszName) PURE; // slot 7

protected:
  ~IFormulaObjectsEdit_UnitTypeGroups() = default;
};
QX_DECLARE_IID(IFormulaObjectsEdit_UnitTypeGroups, 0x812E6DE0, 0x36CC, 0x4A80,
               0x9B, 0xA5, 0x99, 0x3F, 0x76, 0x05, 0x94, 0x6D);
