// The device template of a portable collector of the newer family (the records its IDataStorage
// hands out by copy): the fields' byte offsets in the records and the readers and writers of the
// fields, one set for the collector objects and their pages.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "qx/textfit.h"
#include "qx/types.h"

namespace fieldunits {

namespace layout {
// The shared record.
inline constexpr size_t kVersion = 0, kSerial = 4, kSoftVer = 8, kComment = 24, kSens1 = 2072, kSens2 = 2076,
                        kUnitSens = 2080;
inline constexpr size_t kCommentChars = 1024;
// The device type record.
inline constexpr size_t kId = 0, kType = 4, kTypeName = 8, kPicture = 264, kConverter = 776, kAdapter = 792,
                        kChannels = 808, kChannelsConf = 812, kChannelsTrsConf = 816;
inline constexpr size_t kTypeNameBytes = 256, kPictureBytes = 512, kDefaultTypeNameBytes = 128;
inline constexpr size_t kTypeNameChars = kTypeNameBytes / 2, kPictureChars = kPictureBytes / 2;
// The transducers' record.
inline constexpr size_t kPnP = 0, kModel1 = 4, kModel2 = 260, kSerNum1 = 516, kSerNum2 = 772;
inline constexpr size_t kTrsTextChars = 128;
}  // namespace layout

inline LONG getLong(const BYTE* block, size_t offset) {
  LONG v = 0;
  std::memcpy(&v, block + offset, sizeof v);
  return v;
}
inline void setLong(BYTE* block, size_t offset, LONG v) { std::memcpy(block + offset, &v, sizeof v); }
inline float getFloat(const BYTE* block, size_t offset) {
  float v = 0;
  std::memcpy(&v, block + offset, sizeof v);
  return v;
}
inline void setFloat(BYTE* block, size_t offset, float v) { std::memcpy(block + offset, &v, sizeof v); }

// The text of a field of `chars` UTF-16 units, up to its terminating zero (or the field's end).
inline std::u16string getText(const BYTE* block, size_t offset, size_t chars) {
  std::u16string s;
  for (size_t i = 0; i < chars; ++i) {
    char16_t c;
    std::memcpy(&c, block + offset + 2 * i, 2);
    if (!c) break;
    s.push_back(c);
  }
  return s;
}
// Zero-fills the field, then copies at most chars - 1 units, so that the zero stays inside.
inline void setText(BYTE* block, size_t offset, size_t chars, std::u16string_view text) {
  std::memset(block + offset, 0, 2 * chars);
  const size_t n = qx::fittingLength(text, chars - 1);  // a surrogate pair that does not fit goes whole
  std::memcpy(block + offset, text.data(), 2 * n);
}

}  // namespace fieldunits
