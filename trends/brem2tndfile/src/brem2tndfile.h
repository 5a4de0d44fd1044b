// brem2tndfile: the trend file objects on the framework (class table, TUnknown) and the engines
// that write and read the plain trend file.
#pragma once

#include <cstdint>
#include <span>

#include "brem2tndfile/brem2tndfile.h"
#include "qx/comptr.h"
#include "qxframework.h"

namespace tndfile {

// The library's class table (15 rows, in registration order).
std::span<const tagFactoryData> classTable();
// Puts the info objects on the platform's list of value-object classes.
void registerValueObjectClasses();

inline constexpr DWORD kInprocContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

// A new object of a class created by CLSID, as interface I.
template <class I>
HRESULT createObject(REFCLSID clsid, qx::ComPtr<I>& out) {
  out.reset();
  return CoCreateInstance(clsid, nullptr, kInprocContext, QX_UUIDOF(I), out.put_void());
}

HRESULT createTagMInfo(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createTagDataMInfo(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createMachineInfo(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createTndFileTagMInfo(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createBandTagMInfo(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createFamilyParamsArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createCommonInfo(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createWordParamArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createDataRecordArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createAccessor(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createTagMInfoArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createBandTagMInfoArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createData3TagArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createProgress(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createError(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace tndfile
