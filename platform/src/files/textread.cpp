#include "qx/textread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qx/syserror.h"

namespace qx {

namespace {

constexpr size_t kPiece = 64 * 1024;

// Bytes a sequence with this lead byte has (0 for a byte that cannot start one).
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

void BoundedUtf8Reader::reserve(uint64_t bytes) {
  if (bytes <= max_) text_.reserve(static_cast<size_t>(bytes));
}

// The conversion of toUtf16 for text that isValidUtf8 accepts, in one pass: a sequence that
// toUtf16 would replace (a stray or missing continuation byte, an overlong form, a surrogate, a
// value past U+10FFFF) fails instead, and so does a zero byte, which no text holds.
HRESULT BoundedUtf8Reader::convert(std::string_view whole) {
  const size_t n = whole.size();
  const auto* s = reinterpret_cast<const unsigned char*>(whole.data());
  size_t at = text_.size();
  text_.resize(at + n);  // never more code units than bytes
  char16_t* out = text_.data();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      if (c == 0) break;
      out[at++] = c;
      ++i;
      continue;
    }
    const size_t len = sequenceLength(c);
    if (len == 0 || i + len > n) break;
    char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    size_t k = 1;
    for (; k < len && (s[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    if (k < len || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) ||
        cp > 0x10FFFF)
      break;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[at++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[at++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[at++] = static_cast<char16_t>(cp);
    }
    i += len;
  }
  text_.resize(at);
  return i == n ? S_OK : (status_ = kTextNotUtf8);
}

HRESULT BoundedUtf8Reader::add(std::string_view piece) {
  if (FAILED(status_)) return status_;
  if (piece.size() > max_ - bytes_) return status_ = kTextTooLarge;
  bytes_ += piece.size();
  std::string joined;
  if (!carry_.empty()) {
    joined = carry_ + std::string(piece);
    carry_.clear();
    piece = joined;
  }
  // Keep back a last sequence whose lead byte asks for more bytes than the piece still has.
  size_t cut = piece.size();
  for (size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
    const unsigned char c = static_cast<unsigned char>(piece[piece.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    if (sequenceLength(c) > back) cut = piece.size() - back;
    break;
  }
  carry_.assign(piece.substr(cut));
  return convert(piece.substr(0, cut));
}

HRESULT BoundedUtf8Reader::finish() {
  if (FAILED(status_)) return status_;
  if (!carry_.empty()) return status_ = kTextNotUtf8;
  return S_OK;
}

HRESULT readBoundedUtf8File(const std::filesystem::path& path, uint64_t maxBytes, std::u16string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return hresultFromErrno(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  BoundedUtf8Reader reader(maxBytes);
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return kTextTooLarge;
    reader.reserve(static_cast<uint64_t>(st.st_size));
  }
  std::string buf(kPiece, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return hresultFromErrno(errno);
    if (n == 0) break;
    const HRESULT hr = reader.add(std::string_view(buf.data(), static_cast<size_t>(n)));
    if (FAILED(hr)) return hr;
  }
  const HRESULT hr = reader.finish();
  if (FAILED(hr)) return hr;
  text = std::move(reader.text());
  return S_OK;
}

}  // namespace qx
