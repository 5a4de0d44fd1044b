// Reading a text of bounded size in pieces: the bytes are UTF-8 (the system's code page), checked
// and converted piece by piece, so memory never holds more than the bound allows, whatever the
// source holds (a huge file, a binary file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "qx/hresult.h"

namespace qx {

// A text past the reader's bound.
inline constexpr HRESULT kTextTooLarge = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
// Bytes that are not UTF-8 text: an invalid sequence, or a zero byte (a binary file).
inline constexpr HRESULT kTextNotUtf8 = HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);

class BoundedUtf8Reader {
 public:
  explicit BoundedUtf8Reader(uint64_t maxBytes) : max_(maxBytes) {}

  // The next bytes, in any pieces (a sequence may be cut between two). The first failure stays:
  // later pieces are ignored and every call answers it.
  HRESULT add(std::string_view piece);
  // The end of the bytes: a sequence cut short there is a failure.
  HRESULT finish();
  // Room for a text of this many bytes, when the size is known beforehand.
  void reserve(uint64_t bytes);

  std::u16string& text() { return text_; }
  uint64_t bytes() const { return bytes_; }
  HRESULT status() const { return status_; }

 private:
  HRESULT convert(std::string_view whole);

  uint64_t max_;
  uint64_t bytes_ = 0;
  HRESULT status_ = S_OK;
  std::string carry_;  // the start of a sequence that the last piece cut
  std::u16string text_;
};

// The whole file through a BoundedUtf8Reader, read in pieces. A regular file larger than maxBytes
// is refused from its size before a byte is read. A file that cannot be opened or read gives the
// system error as an HRESULT.
HRESULT readBoundedUtf8File(const std::filesystem::path& path, uint64_t maxBytes, std::u16string& text);

}  // namespace qx
