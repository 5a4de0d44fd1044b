// The client helper library: keeps the default system of vibration units (1 metric, 2 imperial)
// that new containers get, as a DWORD under the product's key of the current user. Callers load
// it by absolute path from the installation (lib/qx/QXClientHelper.so) and bind its two C
// exports through the pointer types below.
#pragma once

#include "qx/types.h"

inline constexpr const char* kClientHelperLibrary = "QXClientHelper.so";
inline constexpr const char* kReadSystemOfUnitsExport = "ReadSystemOfUnits";
inline constexpr const char* kWriteSystemOfUnitsExport = "WriteSystemOfUnits";
// The value's name under the product's key of the current user.
inline constexpr const char16_t* kSystemOfUnitsValue = u"DefaultSystemOfUnits";

inline constexpr DWORD kSystemOfUnitsMetric = 1;
inline constexpr DWORD kSystemOfUnitsImperial = 2;

// S_OK and the stored value (as stored: the caller checks its range); a failure and the out
// value untouched when nothing is stored or it cannot be read. E_POINTER for a null pointer.
using PFN_ReadSystemOfUnits = HRESULT (*)(DWORD* pValue);
// Stores 1 or 2 (E_INVALIDARG for any other value); the registry's failure as an HRESULT.
using PFN_WriteSystemOfUnits = HRESULT (*)(DWORD value);
