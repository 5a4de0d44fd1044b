#pragma once
// Little-endian words and whole writes of the class library's own state streams, shared by the
// storages and the calculated objects.
#include "qx/com.h"

namespace qxclass_bytes {

// Writes all n bytes; a short write is STG_E_WRITEFAULT.
inline HRESULT writeAll(IStream* s, const void* p, ULONG n) {
  ULONG done = 0;
  HRESULT hr = s->Write(p, n, &done);
  if (SUCCEEDED(hr) && done != n) hr = STG_E_WRITEFAULT;
  return hr;
}

inline void putU32(BYTE* b, DWORD v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<BYTE>(v >> (8 * i));
}

inline DWORD getU32(const BYTE* b) {
  return static_cast<DWORD>(b[0]) | static_cast<DWORD>(b[1]) << 8 | static_cast<DWORD>(b[2]) << 16 |
         static_cast<DWORD>(b[3]) << 24;
}

}  // namespace qxclass_bytes
