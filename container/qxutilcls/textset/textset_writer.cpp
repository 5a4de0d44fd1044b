// Writer of the text settings language: one line per call, numbers in the C locale.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "qx/cnumber.h"
#include "textset_internal.h"

namespace qx::textset {

namespace {
// Lines reserved by a new writer; the vector grows geometrically beyond it.
constexpr size_t kWriterInitialRoom = 16;
constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// A name or string between double quotes. A double quote is doubled; CR and LF leave the quotes
// and are written as \r and \n right after the closing quote, so that no line end ever stands
// inside a value. Everything else, backslashes included, is written as it is.
void appendQuoted(std::u16string& out, std::u16string_view s) {
  out.push_back(u'"');
  bool open = true;
  for (char16_t c : s) {
    if (c == u'\r' || c == u'\n') {
      if (open) out.push_back(u'"');
      open = false;
      out.push_back(u'\\');
      out.push_back(c == u'\r' ? u'r' : u'n');
      continue;
    }
    if (!open) {
      out.push_back(u'"');
      open = true;
    }
    if (c == u'"') out.push_back(u'"');
    out.push_back(c);
  }
  if (open) out.push_back(u'"');
}

void appendAscii(std::u16string& out, const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(s[i]));
}

size_t boundedLength(const char16_t* s, size_t maxChars) noexcept {
  size_t n = 0;
  if (!s) return 0;
  while (n < maxChars && s[n] != 0) ++n;
  return n;
}

// The characters of a string or block datum: up to the first zero, at most size / 2. The data
// may be unaligned, so the characters are read byte by byte.
std::u16string dataChars(const void* data, size_t size) {
  std::u16string s;
  const auto* b = static_cast<const uint8_t*>(data);
  if (!b) return s;
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

uint32_t readU32(const void* data) noexcept {
  const auto* b = static_cast<const uint8_t*>(data);
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

// Formats " %<conversion>" for a double in the C locale. False when the conversion is not a
// plain floating-point conversion or the number needs more than 31 characters.
bool formatFloat(std::u16string& out, double v, std::u16string_view conversion) {
  if (!isValidFloatConversion(conversion)) return false;
  char fmt[40] = " %";
  size_t k = 2;
  for (char16_t c : conversion) fmt[k++] = static_cast<char>(c);
  fmt[k] = 0;
  char buf[64];
  const int n = qx::snprintfC(buf, sizeof buf, fmt, v);  // fmt was checked above
  if (n < 0 || n > 32) return false;  // the blank and at most 31 characters of number
  appendAscii(out, buf, static_cast<size_t>(n));
  return true;
}

bool isSafeHeaderName(std::u16string_view s) noexcept {
  for (char16_t c : s)
    if (c == u'\r' || c == u'\n' || c == u'"' || c == u'{' || c == u'}') return false;
  return true;
}
}  // namespace

Writer::Writer() { lines_.reserve(kWriterInitialRoom); }

HRESULT Writer::addValue(uint32_t kind, const char16_t* name, size_t dataSize, const void* data,
                         const char16_t* floatConversion) {
  if (!data) dataSize = 0;
  std::u16string_view nm = name ? std::u16string_view(name) : std::u16string_view();
  std::u16string line;

  if (kind & kSectionBit) {
    // A header name has no quoting; one that would end the line or open a block is refused.
    if (!isSafeHeaderName(nm)) return E_INVALIDARG;
    line.reserve(nm.size() + 2);
    line.push_back(u'[');
    line.append(nm);
    line.push_back(u']');
  } else if (kind & kCommentBit) {
    // A comment with line breaks becomes one comment line per piece.
    line.push_back(u'#');
    for (size_t i = 0; i < nm.size(); ++i) {
      char16_t c = nm[i];
      if (c == u'\r' || c == u'\n') {
        if (c == u'\r' && i + 1 < nm.size() && nm[i + 1] == u'\n') ++i;
        line.append(u"\r\n#");
      } else {
        line.push_back(c);
      }
    }
  } else if (kind & kValueBit) {
    line.reserve(nm.size() + 24);
    appendQuoted(line, nm);
    line.push_back(u'=');
    char num[16];
    if (kind & kStringBit) {
      appendQuoted(line, dataChars(data, dataSize));
    } else if (kind & kDwordBit) {
      if (dataSize < 4) return E_INVALIDARG;
      line.append(u"dword: 0x");
      auto r = std::to_chars(num, num + sizeof num, readU32(data), 16);
      for (char* p = num; p < r.ptr; ++p) line.push_back(static_cast<char16_t>(*p >= 'a' ? *p - 'a' + 'A' : *p));
    } else if (kind & kIntBit) {
      if (dataSize < 4) return E_INVALIDARG;
      line.append(u"int: ");
      auto r = std::to_chars(num, num + sizeof num, static_cast<int32_t>(readU32(data)));
      appendAscii(line, num, static_cast<size_t>(r.ptr - num));
    } else if (kind & kFloatBit) {
      if (dataSize < 4) return E_INVALIDARG;
      uint32_t bits = readU32(data);
      float f;
      std::memcpy(&f, &bits, 4);
      line.append(u"float:");
      std::u16string_view conv = floatConversion ? std::u16string_view(floatConversion, boundedLength(floatConversion, 30))
                                                 : std::u16string_view(u"g");
      if (!formatFloat(line, static_cast<double>(f), conv)) return E_INVALIDARG;
    } else if (kind & kHexBit) {
      line.append(u"hex:");
      const auto* b = static_cast<const uint8_t*>(data);
      line.reserve(line.size() + dataSize * 3);
      for (size_t i = 0; i < dataSize; ++i) {
        line.push_back(u' ');
        line.push_back(kHexDigits[b[i] >> 4]);
        line.push_back(kHexDigits[b[i] & 0xF]);
      }
    } else if (kind & kGuidBit) {
      if (dataSize < 16) return E_INVALIDARG;
      const auto* b = static_cast<const uint8_t*>(data);
      GUID g;
      g.Data1 = readU32(b);
      g.Data2 = static_cast<uint16_t>(b[4] | (b[5] << 8));
      g.Data3 = static_cast<uint16_t>(b[6] | (b[7] << 8));
      for (int k = 0; k < 8; ++k) g.Data4[k] = b[8 + k];
      line.append(u"guid:");
      appendGuidText(line, g);
    } else if (kind & kBlockBit) {
      std::u16string inner = dataChars(data, dataSize);
      // Unbalanced braces or quotes would let the block swallow or split the lines after it.
      if (!isBalancedBlock(inner)) return E_INVALIDARG;
      line.append(u"{\r\n");
      line.append(inner);
      line.push_back(u'}');
    }
  }
  lines_.push_back(std::move(line));
  return S_OK;
}

HRESULT Writer::addBlockText(const char16_t* name, std::u16string_view text) {
  std::u16string data;
  data.reserve(text.size() + text.size() / 8 + 8);
  size_t i = 0;
  while (i < text.size()) {
    size_t e = i;
    while (e < text.size() && text[e] != u'\r' && text[e] != u'\n') ++e;
    bool content = false;
    for (size_t k = i; k < e && !content; ++k) content = !isBlank(text[k]);
    if (content) {
      data.append(u"   ");
      data.append(text.substr(i, e - i));
      data.append(u"\r\n");
    }
    i = e + 1;
  }
  return addValue(kKindBlock, name, (data.size() + 1) * 2, data.c_str(), nullptr);
}

std::u16string Writer::text() const {
  size_t total = 0;
  for (const auto& l : lines_) total += l.size() + 2;
  std::u16string out;
  out.reserve(total);
  for (const auto& l : lines_) {
    out.append(l);
    out.append(u"\r\n");
  }
  return out;
}

}  // namespace qx::textset
