// The two exports of the client helper library.
#include "QXClientHelper/QXClientHelper.h"
#include <type_traits>

#include "qx/module.h"
#include "qx/unknown.h"
#include "qxfw/registry.h"

// Reads and writes one setting of the current user, the system of units, as a DWORD in the
// registry key that WorkKeyName names. Each call asks for the path and opens the key anew, so the
// two share no state but the registry and need no order.
extern "C" QX_EXPORT HRESULT ReadSystemOfUnits(DWORD* pValue);
extern "C" QX_EXPORT HRESULT WriteSystemOfUnits(DWORD value);

// Both exports have the declared pointer types.
static_assert(std::is_same_v<decltype(&ReadSystemOfUnits), PFN_ReadSystemOfUnits>);
static_assert(std::is_same_v<decltype(&WriteSystemOfUnits), PFN_WriteSystemOfUnits>);

extern "C" QX_EXPORT HRESULT ReadSystemOfUnits(DWORD* pValue) {
  if (!pValue) return E_POINTER;
  const std::u16string path = qx::fw::WorkKeyName();
  // Only read: a missing key is not made.
  tovik_win32::TRegKey key(HKEY_CURRENT_USER, path.c_str(), KEY_READ, false);
  // E_FAIL stands in when the key isn't open though its result is no failure, so the caller never
  // sees success without a value.
  if (!key.IsOpen()) return FAILED(key.ResultAsHResult()) ? key.ResultAsHResult() : E_FAIL;
  DWORD value = 0;
  if (!key.GetDword(kSystemOfUnitsValue, value))
    return FAILED(key.ResultAsHResult()) ? key.ResultAsHResult() : E_FAIL;
  *pValue = value;
  return S_OK;
}

extern "C" QX_EXPORT HRESULT WriteSystemOfUnits(DWORD value) {
  // Tested before the key is opened, so a refused value leaves the registry untouched.
  if (value != kSystemOfUnitsMetric && value != kSystemOfUnitsImperial) return E_INVALIDARG;
  const std::u16string path = qx::fw::WorkKeyName();
  tovik_win32::TRegKey key(HKEY_CURRENT_USER, path.c_str(), KEY_WRITE, true);
  if (!key.IsOpen()) return FAILED(key.ResultAsHResult()) ? key.ResultAsHResult() : E_FAIL;
  if (!key.SetDword(kSystemOfUnitsValue, value)) return FAILED(key.ResultAsHResult()) ? key.ResultAsHResult() : E_FAIL;
  return S_OK;
}
