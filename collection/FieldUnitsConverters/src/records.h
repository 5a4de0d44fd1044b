// What the records of both collector families share: little-endian fields read and written byte
// by byte, UTF-16 and 8-bit text fields bounded by their width, and the route label with its
// marker and flags.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "qx/types.h"

namespace fuconv::records {

inline constexpr char kRouteMarker[] = "@QX#";
inline constexpr size_t kTextField = 40;  // 8-bit text fields of 40 bytes; UTF-16 fields of 40 characters

inline void PutU16(BYTE* p, size_t at, uint16_t v) {
  p[at] = static_cast<BYTE>(v);
  p[at + 1] = static_cast<BYTE>(v >> 8);
}
inline void PutU32(BYTE* p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<BYTE>(v >> (8 * i));
}
inline void PutU64(BYTE* p, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[at + i] = static_cast<BYTE>(v >> (8 * i));
}
inline void PutF32(BYTE* p, size_t at, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  PutU32(p, at, u);
}
inline uint16_t GetU16(const BYTE* p, size_t at) { return static_cast<uint16_t>(p[at] | (p[at + 1] << 8)); }
inline uint32_t GetU32(const BYTE* p, size_t at) {
  return static_cast<uint32_t>(p[at]) | (static_cast<uint32_t>(p[at + 1]) << 8) |
         (static_cast<uint32_t>(p[at + 2]) << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
}
inline uint64_t GetU64(const BYTE* p, size_t at) {
  return static_cast<uint64_t>(GetU32(p, at)) | (static_cast<uint64_t>(GetU32(p, at + 4)) << 32);
}
inline float GetF32(const BYTE* p, size_t at) {
  const uint32_t u = GetU32(p, at);
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}
// Copies at most the field's width; the rest of the field is left as it is (zero).
inline void PutText(BYTE* p, size_t at, std::string_view bytes, size_t width = kTextField) {
  std::memcpy(p + at, bytes.data(), bytes.size() < width ? bytes.size() : width);
}
// A UTF-16 text field of `chars` characters: it ends at its first zero character or at its end.
inline std::u16string GetUtf16(const BYTE* p, size_t at, size_t chars) {
  std::u16string out;
  for (size_t i = 0; i < chars; ++i) {
    const char16_t c = static_cast<char16_t>(GetU16(p, at + 2 * i));
    if (!c) break;
    out.push_back(c);
  }
  return out;
}
// Writes at most `chars` characters, without terminator; the rest of the field is left as it is.
inline void PutUtf16(BYTE* p, size_t at, std::u16string_view text, size_t chars) {
  for (size_t i = 0; i < text.size() && i < chars; ++i) PutU16(p, at + 2 * i, text[i]);
}

// What a route label held by a collector tells: known (it starts with the marker), a custom
// rotation frequency ("H" after the marker) and custom regime parameters ("R" after the marker
// or after its "H").
struct LabelFlags {
  bool known = false;
  bool customRotation = false;
  bool customRegime = false;
};
inline LabelFlags ReadLabel(const BYTE* label) {
  LabelFlags f;
  f.known = std::memcmp(label, kRouteMarker, 4) == 0;
  if (f.known) {
    f.customRotation = label[4] == 'H';
    f.customRegime = label[4] == 'R' || (label[4] == 'H' && label[5] == 'R');
  }
  return f;
}

// The route label: the marker, "H", "R", then the GUID text (36 characters), in the device code
// page; at most 40 bytes.
std::string RouteLabel(bool customRotation, bool customRegime, std::u16string_view guidText);

}  // namespace fuconv::records
