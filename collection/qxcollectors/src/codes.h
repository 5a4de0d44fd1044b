// String ids of the default resource library that the collectors' event records use: categories
// and codes; and the comparison of object identities.
#pragma once

#include <cstring>

#include "qxcont/records.h"

namespace qxcollectors {

inline constexpr DWORD kCatContainer = 300, kNotFound = 302, kOpenFailed = 303, kFunctionFailed = 601;
inline constexpr DWORD kCatCom = 500, kCreateFailed = 501, kQueryFailed = 502;
inline constexpr DWORD kCatObject = 600;
// Record kinds of the event log.
inline constexpr DWORD kInfo = 0x2100, kWarning = 0x2200, kError = 0x2400;

inline bool sameId(const OBJID& a, const OBJID& b) { return std::memcmp(&a, &b, sizeof(OBJID)) == 0; }

inline FILETIME fileTimeOf(LONGLONG t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(t));
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(t) >> 32);
  return ft;
}

}  // namespace qxcollectors
