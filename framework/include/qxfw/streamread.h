// Reading the stream forms of the value objects: exact reads, little-endian counts and what is
// left, so a decoder can refuse a count the stream cannot hold before allocating for it.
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

// Bytes left in the stream, when it can tell (false: it cannot seek or report its size).
inline bool remaining(IStream* stm, uint64_t* left) {
  ULARGE_INTEGER pos{};
  if (FAILED(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos))) return false;
  STATSTG st{};
  if (FAILED(stm->Stat(&st, STATFLAG_NONAME))) return false;
  *left = st.cbSize.QuadPart > pos.QuadPart ? st.cbSize.QuadPart - pos.QuadPart : 0;
  return true;
}

}  // namespace qx::fw
