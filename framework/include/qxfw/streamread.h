// Reading the stream forms of the value objects: exact reads and little-endian counts (what is
// left of a stream, to refuse a count it cannot hold before allocating: qx/streamleft.h).
#pragma once

#include <cstdint>

#include "qx/bytes.h"
#include "qx/storage.h"

namespace qx::fw {

// Reads exactly n bytes: a failing read returns its code, a short one (S_FALSE or fewer bytes)
// E_FAIL. With consumed given, the bytes the stream did deliver are stored there.
inline HRESULT readExact(IStream* stm, void* p, ULONG n, ULONG* consumed = nullptr) {
  if (n == 0) return S_OK;
  ULONG got = 0;
  HRESULT hr = stm->Read(p, n, &got);
  if (consumed) *consumed = got;
  if (FAILED(hr)) return hr;
  return got == n ? S_OK : E_FAIL;
}

inline HRESULT readU32(IStream* stm, uint32_t* v) {
  uint8_t b[4];
  HRESULT hr = readExact(stm, b, 4);
  if (SUCCEEDED(hr)) *v = qx::getU32(b);
  return hr;
}

}  // namespace qx::fw
