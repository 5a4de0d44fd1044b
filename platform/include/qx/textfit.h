// Fitting a text into a field of a fixed size: UTF-16 in code units, UTF-8 in bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace qx {

// How many leading units of s a field keeps that holds at most max units: all of s when it fits,
// else max, or max - 1 when the cut would fall between the two halves of a surrogate pair (the
// pair is dropped whole, never left as a lone high surrogate).
constexpr std::size_t fittingLength(std::u16string_view s, std::size_t max) noexcept {
  if (s.size() <= max) return s.size();
  std::size_t n = max;
  if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] < 0xDC00 && s[n] >= 0xDC00 && s[n] < 0xE000) --n;
  return n;
}

// How many leading bytes of the UTF-8 text s a field keeps that holds at most max bytes: all of
// s when it fits, else max less the bytes of the character the cut would split.
constexpr std::size_t utf8FittingLength(std::string_view s, std::size_t max) noexcept {
  if (s.size() <= max) return s.size();
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace qx
