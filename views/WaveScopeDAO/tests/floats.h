// Test-only. Samples as the database stores them and as the data objects hand them out.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ZeltDict_DomainObjects/dataarray.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/comptr.h"

namespace wavescope_test {

// The bytes of a stored blob of floats.
inline std::vector<uint8_t> FloatBytes(const std::vector<float>& v) {
  std::vector<uint8_t> b(v.size() * 4);
  if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// The values of a float array, or of a data array (its values as floats).
inline std::vector<float> FloatsOf(IUnknown* d) {
  std::vector<float> out;
  qx::ComPtr<IZeltDict_DataArray> dataArray;
  if (d && SUCCEEDED(d->QueryInterface(IID_IZeltDict_DataArray, dataArray.put_void()))) {
    qx::ComPtr<IDispatch> floats;
    if (FAILED(dataArray->get_AsFloat(VARIANT_FALSE, floats.put())) || !floats) return out;
    return FloatsOf(floats.get());
  }
  qx::ComPtr<IOLEFloatArray> a;
  if (!d || FAILED(d->QueryInterface(IID_IOLEFloatArray, a.put_void()))) return out;
  LONG n = 0;
  a->OLE_GetCount(&n);
  for (LONG i = 0; i < n; ++i) {
    float f = 0;
    a->OLE_GetAt(i, &f);
    out.push_back(f);
  }
  return out;
}

}  // namespace wavescope_test
