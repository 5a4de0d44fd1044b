// The settings and variables of calculated parameters (formula objects), as the database objects
// of calculated parameters use them.
#pragma once

#include "qxcont/records.h"
#include "qxdatcls/templates.h"

// The numeric block of a calculated parameter's settings.
struct FORMULA_SETTINGS_BLOCK_tag {
  LONG reserved;      // 0 for a new parameter
  LONG setting_id;    // the database id of the parameter's settings row
  LONG point_setting_id;
  LONG unit_type_id;
};

// A variable of a formula: what it reads and how.
struct IFormulaObject_Variable : IUnknown {
  STDMETHOD(SetName)(QX_IN LPCWSTR pszName) PURE;  // method 3; null gives E_INVALIDARG
  STDMETHOD(GetName)(QX_OUT LPWSTR* ppszName) PURE;  // a CoTaskMemAlloc copy
  STDMETHOD(SetComment)(QX_IN LPCWSTR pszComment) PURE;
  STDMETHOD(GetComment)(QX_OUT LPWSTR* ppszComment) PURE;
  STDMETHOD(SetType)(QX_IN LONG nType) PURE;  // method 7: the data type code
  STDMETHOD(GetType)(QX_OUT LONG* pType) PURE;
  STDMETHOD(SetDimension)(QX_IN LONG nDimension) PURE;  // the parameter type code
  STDMETHOD(GetDimension)(QX_OUT LONG* pDimension) PURE;
  STDMETHOD(SetSourceId)(QX_IN const OBJID* pId) PURE;  // method 11: the object read
  STDMETHOD(GetSourceId)(QX_OUT OBJID* pId) PURE;       // INVALID_OBJID when none
  STDMETHOD(SetSourceKey)(QX_IN const LONG* pKey) PURE;  // that object's setting row
  STDMETHOD(GetSourceKey)(QX_OUT LONG* pKey) PURE;
  STDMETHOD(SetSourceClass)(QX_IN const GUID* pClass) PURE;  // that object's class
  STDMETHOD(GetSourceClass)(QX_OUT GUID* pClass) PURE;       // method 16

 protected:
  ~IFormulaObject_Variable() = default;
};
QX_DECLARE_IID(IFormulaObject_Variable, 0x1D4368E0, 0xD9CB, 0x46B7, 0x8A, 0xE0, 0xDA, 0x6D, 0x42, 0x86, 0x18, 0xBF);

// A calculated parameter's settings: the structure-template operations (name, comment, flags),
// then its numeric block, its formula and its variables (an IZeltCommon_ObjectRefArray of
// IFormulaObject_Variable).
struct IFormulaObject_Settings : IStructTemplate {
  STDMETHOD_(FORMULA_SETTINGS_BLOCK_tag*, GetBlock)() PURE;  // method 15
  STDMETHOD(SetFormula)(QX_IN LPCWSTR pszFormula) PURE;
  STDMETHOD_(LPCWSTR, GetFormula)() PURE;
  STDMETHOD(SetVariables)(QX_IN IUnknown* pVariables) PURE;
  // E_INVALIDARG for a null out; E_FAIL when no list is held.
  STDMETHOD(GetVariables)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 19

 protected:
  ~IFormulaObject_Settings() = default;
};
QX_DECLARE_IID(IFormulaObject_Settings, 0xA7BF9989, 0xC19D, 0x4F5F, 0x9E, 0x5C, 0xE0, 0x70, 0xBF, 0xD9, 0x59, 0x31);
