// The script host of monitoring formulas: one class, CQXScriptEngine_Impl, that runs a formula
// text over named automation parameters with a time limit. A caller initialises it with the type
// library of the parameter classes, adds named parameters, and executes a text; the formula
// reads and writes the parameters' `value` properties, and the caller reads the results from the
// same objects afterwards. Failures leave the library's message texts on the thread's error
// object (0xEE000001 ... 0xEE000010, below).
#pragma once

#include "qx/oleauto.h"
#include "qx/unknown.h"

struct IQXScriptEngineMgr : IUnknown {
  virtual HRESULT Initialize(QX_IN REFGUID libid, QX_IN WORD wMajorVer, QX_IN WORD wMinorVer, QX_IN LCID lcid) = 0;
  virtual HRESULT Finalize() = 0;

 protected:
  ~IQXScriptEngineMgr() = default;
};
QX_DECLARE_IID(IQXScriptEngineMgr, 0x1A96C60E, 0x2F25, 0x47AF, 0x99, 0xEF, 0xA6, 0x95, 0xA4, 0xDE, 0x38, 0xA3);

struct IQXScriptEngineControl : IUnknown {
  // dwTimeLimit in milliseconds; 0xFFFFFFFF: no limit of the caller's (the installation's ceiling
  // still applies).
  virtual HRESULT Execute(QX_IN BSTR bstrScript, QX_IN DWORD dwTimeLimit) = 0;
  virtual HRESULT Cancel() = 0;

 protected:
  ~IQXScriptEngineControl() = default;
};
QX_DECLARE_IID(IQXScriptEngineControl, 0xE38DAAA5, 0x109B, 0x4EED, 0x89, 0xB2, 0x30, 0xD3, 0x17, 0xE3, 0x0D, 0xF3);

struct IQXScriptSiteMgr : IUnknown {
  virtual HRESULT ClearParams() = 0;
  virtual HRESULT AddParam(QX_IN BSTR bstrName, QX_IN REFGUID typeGuid, QX_IN IUnknown* pParam) = 0;

 protected:
  ~IQXScriptSiteMgr() = default;
};
QX_DECLARE_IID(IQXScriptSiteMgr, 0x138FCC1A, 0x5EBD, 0x44F4, 0xA1, 0x5C, 0x9F, 0xE3, 0xF0, 0x0C, 0xB1, 0x87);

DEFINE_GUID(CLSID_QXScriptEngine, 0xA5A674D8, 0xB749, 0x488F, 0x92, 0xD9, 0xEB, 0x22, 0xA9, 0xFC, 0xA4, 0x17);

// Message codes of the library (texts in its resource library QXScriptEngine).
inline constexpr HRESULT QXSE_E_USAGE = static_cast<HRESULT>(0xEE000001u);
inline constexpr HRESULT QXSE_E_ENGINE_TEXT = static_cast<HRESULT>(0xEE000002u);
inline constexpr HRESULT QXSE_E_ENGINE = static_cast<HRESULT>(0xEE000003u);
inline constexpr HRESULT QXSE_E_ADDPARAM_TEXT = static_cast<HRESULT>(0xEE000004u);
inline constexpr HRESULT QXSE_E_ADDPARAM = static_cast<HRESULT>(0xEE000005u);
inline constexpr HRESULT QXSE_E_PARAM_TWICE = static_cast<HRESULT>(0xEE000006u);
inline constexpr HRESULT QXSE_E_TYPELIB = static_cast<HRESULT>(0xEE000007u);
inline constexpr HRESULT QXSE_E_CREATE_ENGINE = static_cast<HRESULT>(0xEE000008u);
inline constexpr HRESULT QXSE_E_INIT_ENGINE = static_cast<HRESULT>(0xEE000009u);
inline constexpr HRESULT QXSE_E_NAMED_ITEM = static_cast<HRESULT>(0xEE00000Au);
inline constexpr HRESULT QXSE_E_SYNTAX_AT = static_cast<HRESULT>(0xEE00000Bu);
inline constexpr HRESULT QXSE_E_SYNTAX = static_cast<HRESULT>(0xEE00000Cu);
inline constexpr HRESULT QXSE_E_RUNTIME_AT = static_cast<HRESULT>(0xEE00000Du);
inline constexpr HRESULT QXSE_E_RUNTIME = static_cast<HRESULT>(0xEE00000Eu);
inline constexpr HRESULT QXSE_E_TIMEOUT = static_cast<HRESULT>(0xEE00000Fu);
inline constexpr HRESULT QXSE_E_CANCELLED = static_cast<HRESULT>(0xEE000010u);
