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
DEFINE_GUID(CLSID_CFormulaObject_UnitTypeGroups_Impl, 0xE9A3B577, 0xD91E,
            0x4285, 0x85, 0x1E, 0xBE, 0x02, 0x5B, 0x56, 0xC4, 0xD9);

// Edit states.
inline constexpr LONG FORMULA_EDIT_STATE_NEW = 0; // never stored
inline constexpr LONG FORMULA_EDIT_STATE_MODIFIED = 1;
inline constexpr LONG FORMULA_EDIT_STATE_DELETED =
    2; // every other call fails with E_ABORT
inline constexpr LONG FORMULA_EDIT_STATE_UNCHANGED =
    3; // as loaded; a new object starts here

// The identity and edit state of an editable object: for a parameter its own
// container identity, for a variable the identity of its data source;
// INVALID_OBJID for none.
struct IFormulaObject_EditState : IUnknown {
  STDMETHOD(GetObjectId)(QX_OUT OBJID *pId) PURE; // slot 3
  STDMETHOD(SetObjectId)(QX_IN const OBJID *pId) PURE;
  STDMETHOD(GetEditState)(QX_OUT LONG *pState) PURE;
  STDMETHOD(SetEditState)(QX_IN LONG nState) PURE; // slot 6

protected:
  ~IFormulaObject_EditState() = default;
};
QX_DECLARE_IID(IFormulaObject_EditState, 0xA8F3E800, 0xE7B9, 0x44AA, 0xB7, 0xAA,
               0x1E, 0x15, 0xA3, 0xD7, 0xEF, 0xEB);

// An editable calculated parameter. The region objects and the variables array
// (an IZeltCommon_ObjectRefArray of IFormulaObject_EditVariable) are optional:
// their getters answer E_POINTER when absent.
struct IFormulaObject_EditParam : IUnknown {
  STDMETHOD(PutName)(QX_IN LPCWSTR pszName) PURE; // slot 3
  STDMETHOD(GetName)(QX_OUT LPWSTR *ppszName) PURE;
  STDMETHOD(GetNameModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetNameModified)() PURE;
  STDMETHOD(GetUnit)(QX_OUT LONG *pUnit) PURE; // slot 7: an EN_UNIT_TYPES code
  STDMETHOD(PutUnit)(QX_IN LONG nUnit) PURE;
  STDMETHOD(GetUnitModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetUnitModified)() PURE;
  STDMETHOD(PutFormula)(QX_IN LPCWSTR pszFormula) PURE; // slot 11
  STDMETHOD(GetFormula)(QX_OUT LPWSTR *ppszFormula) PURE;
  STDMETHOD(GetFormulaModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetFormulaModified)() PURE;
  STDMETHOD(GetAbsLevels)
  (QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void **ppv) PURE; // slot 15
  STDMETHOD(PutAbsLevels)(QX_IN IUnknown *pRegion) PURE;
  STDMETHOD(GetAbsLevelsModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetAbsLevelsModified)() PURE;
  STDMETHOD(GetAbsChange)
  (QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void **ppv) PURE; // slot 19
  STDMETHOD(PutAbsChange)(QX_IN IUnknown *pRegion) PURE;
  STDMETHOD(GetAbsChangeModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetAbsChangeModified)() PURE;
  STDMETHOD(GetRelChange)
  (QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void **ppv) PURE; // slot 23
  STDMETHOD(PutRelChange)(QX_IN IUnknown *pRegion) PURE;
  STDMETHOD(GetRelChangeModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetRelChangeModified)() PURE;
  STDMETHOD(GetVariables)
  (QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void **ppv) PURE; // slot 27
  STDMETHOD(PutVariables)(QX_IN IUnknown *pVariables) PURE;
  STDMETHOD(GetVariablesModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetVariablesModified)() PURE;
  STDMETHOD(PutComment)(QX_IN LPCWSTR pszComment) PURE; // slot 31
  STDMETHOD(GetComment)(QX_OUT LPWSTR *ppszComment) PURE;
  STDMETHOD(GetCommentModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetCommentModified)() PURE;
  STDMETHOD(PutIconName)(QX_IN LPCWSTR pszIcon) PURE; // slot 35
  STDMETHOD(GetIconName)(QX_OUT LPWSTR *ppszIcon) PURE;
  STDMETHOD(GetIconNameModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetIconNameModified)() PURE; // slot 38

protected:
  ~IFormulaObject_EditParam() = default;
};
QX_DECLARE_IID(IFormulaObject_EditParam, 0x8C3293CE, 0x06C4, 0x434B, 0xBD, 0xB6,
               0xFA, 0xA7, 0x9D, 0x90, 0x87, 0x64);

// An editable formula variable. Type: 0 integer, 1 real, 2 boolean; dimension:
// 0 scalar, 1 array. The "source changed" flag is set when the identity
// (IFormulaObject_EditState) changes.
struct IFormulaObject_EditVariable : IUnknown {
  STDMETHOD(GetSourceChanged)(QX_OUT BOOL *pChanged) PURE; // slot 3
  STDMETHOD(ResetSourceChanged)() PURE;
  STDMETHOD(PutName)(QX_IN LPCWSTR pszName) PURE; // slot 5
  STDMETHOD(GetName)(QX_OUT LPWSTR *ppszName) PURE;
  STDMETHOD(GetNameModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetNameModified)() PURE;
  STDMETHOD(GetAttribute)(QX_OUT LONG *pValue) PURE; // slot 9
  STDMETHOD(PutAttribute)(QX_IN LONG nValue) PURE;
  STDMETHOD(GetAttributeModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetAttributeModified)() PURE;
  STDMETHOD(PutComment)(QX_IN LPCWSTR pszComment) PURE; // slot 13
  STDMETHOD(GetComment)(QX_OUT LPWSTR *ppszComment) PURE;
  STDMETHOD(GetCommentModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetCommentModified)() PURE;
  STDMETHOD(PutType)(QX_IN LONG nType) PURE; // slot 17
  STDMETHOD(GetType)(QX_OUT LONG *pType) PURE;
  STDMETHOD(GetTypeModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetTypeModified)() PURE;
  STDMETHOD(PutDimension)(QX_IN LONG nDimension) PURE; // slot 21
  STDMETHOD(GetDimension)(QX_OUT LONG *pDimension) PURE;
  STDMETHOD(GetDimensionModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetDimensionModified)() PURE;
  STDMETHOD(PutSourcePath)(QX_IN LPCWSTR pszPath) PURE; // slot 25
  STDMETHOD(GetSourcePath)(QX_OUT LPWSTR *ppszPath) PURE;
  STDMETHOD(GetSourcePathModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetSourcePathModified)() PURE;
  STDMETHOD(PutSourceIconName)(QX_IN LPCWSTR pszIcon) PURE; // slot 29
  STDMETHOD(GetSourceIconName)(QX_OUT LPWSTR *ppszIcon) PURE;
  STDMETHOD(GetSourceIconNameModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetSourceIconNameModified)() PURE; // slot 32

protected:
  ~IFormulaObject_EditVariable() = default;
};
QX_DECLARE_IID(IFormulaObject_EditVariable, 0xDCD8F1FB, 0x8D5F, 0x4C82, 0xA9,
               0x54, 0xD1, 0xFA, 0xAD, 0x86, 0x48, 0x0B);

// Absolute levels: four optional values. Get answers E_POINTER when the value
// is not set; Put sets it and its modified flag; Clear unsets it and sets the
// modified flag.
struct IFormulaObject_AbsLevelRegion : IUnknown {
  STDMETHOD(GetAlarmHigh)(QX_OUT FLOAT *pValue) PURE; // slot 3: A+
  STDMETHOD(PutAlarmHigh)(QX_IN FLOAT value) PURE;
  STDMETHOD(GetAlarmHighModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetAlarmHighModified)() PURE;
  STDMETHOD(ClearAlarmHigh)() PURE;
  STDMETHOD(GetAlarmLow)(QX_OUT FLOAT *pValue) PURE; // slot 8: A-
  STDMETHOD(PutAlarmLow)(QX_IN FLOAT value) PURE;
  STDMETHOD(GetAlarmLowModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetAlarmLowModified)() PURE;
  STDMETHOD(ClearAlarmLow)() PURE;
  STDMETHOD(GetWarningHigh)(QX_OUT FLOAT *pValue) PURE; // slot 13: W+
  STDMETHOD(PutWarningHigh)(QX_IN FLOAT value) PURE;
  STDMETHOD(GetWarningHighModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetWarningHighModified)() PURE;
  STDMETHOD(ClearWarningHigh)() PURE;
  STDMETHOD(GetWarningLow)(QX_OUT FLOAT *pValue) PURE; // slot 18: W-
  STDMETHOD(PutWarningLow)(QX_IN FLOAT value) PURE;
  STDMETHOD(GetWarningLowModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetWarningLowModified)() PURE;
  STDMETHOD(ClearWarningLow)() PURE; // slot 22

protected:
  ~IFormulaObject_AbsLevelRegion() = default;
};
QX_DECLARE_IID(IFormulaObject_AbsLevelRegion, 0x1B8A92D2, 0x0C01, 0x40B2, 0xB9,
               0x39, 0x97, 0xD2, 0xAA, 0xF3, 0xE7, 0x52);

// A change region: an optional level (absolute in the parameter's unit, or
// relative in percent) and an optional number of days, with the same five
// operations each.
struct IFormulaObject_DiffRegion : IUnknown {
  STDMETHOD(GetLevel)(QX_OUT FLOAT *pValue) PURE; // slot 3
  STDMETHOD(PutLevel)(QX_IN FLOAT value) PURE;
  STDMETHOD(GetLevelModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetLevelModified)() PURE;
  STDMETHOD(ClearLevel)() PURE;
  STDMETHOD(GetDays)(QX_OUT ULONG *pDays) PURE; // slot 8
  STDMETHOD(PutDays)(QX_IN ULONG days) PURE;
  STDMETHOD(GetDaysModified)(QX_OUT BOOL *pModified) PURE;
  STDMETHOD(ResetDaysModified)() PURE;
  STDMETHOD(ClearDays)() PURE; // slot 12

protected:
  ~IFormulaObject_DiffRegion() = default;
};

struct IFormulaObject_AbsDiffRegion : IFormulaObject_DiffRegion {
protected:
  ~IFormulaObject_AbsDiffRegion() = default;
};
QX_DECLARE_IID(IFormulaObject_AbsDiffRegion, 0xDC08E841, 0xE9FA, 0x449A, 0x9C,
               0x24, 0xD1, 0x51, 0xA2, 0xCA, 0x82, 0x63);

struct IFormulaObject_RelDiffRegion : IFormulaObject_DiffRegion {
protected:
  ~IFormulaObject_RelDiffRegion() = default;
};
QX_DECLARE_IID(IFormulaObject_RelDiffRegion, 0x47ADDFBF, 0x2525, 0x4040, 0xBC,
               0x79, 0x59, 0xF7, 0xF1, 0xE4, 0xDA, 0x00);

// The measurement units the host knows, by groups.
struct IFormulaObjectsEdit_UnitTypeGroups : IUnknown {
  STDMETHOD(GetGroupCount)(QX_OUT ULONG *pCount) PURE; // slot 3
  // The group at a 0-based index: code, name, and its units as two parallel
  // arrays; the name, every unit name and both arrays are CoTaskMemAlloc blocks
  // the caller frees.
  STDMETHOD(GetGroup)
  (QX_IN ULONG index, QX_OUT LONG *pCode, QX_OUT LPWSTR *ppszName,
   QX_OUT ULONG *pUnitCount, QX_OUT LONG **ppUnitIds,
   QX_OUT LPWSTR **ppUnitNames) PURE;
  // S_OK only for a known unit code; E_FAIL when no group holds it.
  STDMETHOD(GetUnitName)(QX_IN LONG unit, QX_OUT LPWSTR *ppszName) PURE;
  // Filling by the host.
  STDMETHOD(AddGroup)(QX_IN LONG code, QX_IN LPCWSTR pszName) PURE;
  STDMETHOD(AddUnit)
  (QX_IN LONG group, QX_IN LONG unit, QX_IN LPCWSTR pszName) PURE; // slot 7

protected:
  ~IFormulaObjectsEdit_UnitTypeGroups() = default;
};
QX_DECLARE_IID(IFormulaObjectsEdit_UnitTypeGroups, 0x812E6DE0, 0x36CC, 0x4A80,
               0x9B, 0xA5, 0x99, 0x3F, 0x76, 0x05, 0x94, 0x6D);
