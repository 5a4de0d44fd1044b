// The settings the portable collector drivers read from Setup under the work key
// (HKEY_LOCAL_MACHINE), at each call.
#pragma once

#include <cstdint>

#include "qxframework.h"

namespace qx::portdev {

// A USB id: the DWORD `name` of Setup, `fallback` when it is not set, 0 or above 0xFFFF.
inline uint16_t setupUsbId(const char16_t* name, uint16_t fallback) {
  tovik_win32::TRegKey work(HKEY_LOCAL_MACHINE, qx::fw::WorkKeyName().c_str(), KEY_READ, false);
  DWORD v = 0;
  if (work.IsOpen()) {
    tovik_win32::TRegKey setup(work.Handle(), u"Setup", KEY_READ, false);
    if (setup.IsOpen() && setup.GetDword(name, v) && v && v <= 0xFFFF) return static_cast<uint16_t>(v);
  }
  return fallback;
}

}  // namespace qx::portdev
