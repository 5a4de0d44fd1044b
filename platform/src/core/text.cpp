/*
 * Converts text between UTF-8, UTF-16 and three single-byte code pages, and maps, compares and
 * hashes it without locale data. The qx functions do the core work; the Win32-style calls after
 * them add argument checks, -1 lengths and error codes. Malformed input becomes U+FFFD in the UTF
 * conversions instead of failing, and validation is built on that. Case mapping turns one UTF-16
 * unit into exactly one unit, so the in-place wide calls keep a string's length. The code page
 * tables are built at first use and only read afterwards.
 */
#include "qx/text.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "qx/hresult.h"
#include "qx/sync.h"

namespace qx {

// Decodes strictly: a bad sequence yields one U+FFFD for its first byte and decoding resumes at
// the very next byte. E2 82 41 therefore becomes U+FFFD, U+FFFD, 'A', and the valid byte after the
// damage is kept.
std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  const size_t n = s.size();
  // Plain ASCII, the usual case, widens without the per-character checks below.
  size_t ascii = 0;
  while (ascii < n && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
  out.resize(ascii);
  for (size_t k = 0; k < ascii; ++k) out[k] = static_cast<char16_t>(static_cast<unsigned char>(s[k]));
  if (ascii == n) return out;
  // No byte produces more than one unit (four bytes give at most two), so n is enough for the
  // whole result.
  out.reserve(n);
  size_t i = ascii;
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      // A stray continuation byte or a byte from F8 up cannot start a sequence.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // A sequence cut off by the end of the input fails here, before the loop could read past it.
    bool ok = i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
               (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
      ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here: the high ten bits, 0x3D, give D83D and the low ten, 0x200,
      // give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

// The output is always well-formed UTF-8: pairs are joined into one four-byte character and a
// surrogate without its partner becomes U+FFFD (EF BF BD).
std::string toUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Undoes the split made in toUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

bool isValidUtf8(std::string_view s) {
  // Each rejected byte comes back as the three bytes of U+FFFD, so malformed input returns longer
  // than it was and differs. A U+FFFD properly encoded in the input survives the round trip and
  // counts as valid.
  return toUtf8(toUtf16(s)) == s;
}

size_t strlen16(const char16_t* s) noexcept {
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Simple case mapping for the scripts the system's texts use: Basic Latin, Latin-1, Latin
// Extended-A, Greek and Cyrillic (with its supplement). Other code units map to themselves.
char16_t toUpper(char16_t c) noexcept {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c < 0x100) {
    // U+00F7 is the division sign, which sits among the letters but has no case. U+00DF (ß) lies
    // below the range and stays as it is, since its capital form would need two units.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
    // The capitals of ÿ and of the micro sign lie outside Latin-1, at U+0178 and Greek U+039C.
    if (c == 0xFF) return 0x178;
    if (c == 0xB5) return 0x39C;
    return c;
  }
  if (c < 0x180) {
    if (c == 0x131) return u'I';
    if (c == 0x17F) return u'S';
    // Here capitals are even and the small letter follows: U+0101 maps to U+0100. The dotted and
    // dotless i (U+0130, U+0131) break the pairing and are kept out of the ranges.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
      return (c & 1) ? static_cast<char16_t>(c - 1) : c;
    // In these ranges the parity is reversed, with capitals odd: U+013A maps to U+0139.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<char16_t>(c - 1);
    return c;
  }
  if (c >= 0x370 && c < 0x400) {
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
    // Final sigma shares the capital of the ordinary sigma; subtracting 32 would give the
    // unassigned U+03A2.
    if (c == 0x3C2) return 0x3A3;
    if (c == 0x3AC) return 0x386;
    // The accented vowels do not keep the distance of 32: U+03AD - 37 is U+0388, and below U+03CD
    // - 63 is U+038E.
    if (c >= 0x3AD && c <= 0x3AF) return static_cast<char16_t>(c - 37);
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return static_cast<char16_t>(c - 63);
    if (c == 0x3CA || c == 0x3CB) return static_cast<char16_t>(c - 32);
    return c;
  }
  if (c >= 0x400 && c < 0x530) {
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
    // U+0450 to U+045F have their capitals 80 lower, at U+0400 to U+040F, before the main
    // alphabet.
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
      return (c & 1) ? static_cast<char16_t>(c - 1) : c;
    // Capitals are odd in this run, and U+04CF pairs with U+04C0 at the other end of it, so it
    // needs its own case.
    if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? c : static_cast<char16_t>(c - 1);
    if (c == 0x4CF) return 0x4C0;
    return c;
  }
  return c;
}

// Mirrors the ranges of toUpper, so both must change together. It is not a full inverse: several
// small letters share a capital, so ς goes up to Σ and comes back as σ, and ı comes back as i.
char16_t toLower(char16_t c) noexcept {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  if (c < 0x100) return (c >= 0xC0 && c <= 0xDE && c != 0xD7) ? static_cast<char16_t>(c + 32) : c;
  if (c < 0x180) {
    if (c == 0x130) return u'i';
    if (c == 0x178) return 0xFF;
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
      return (c & 1) ? c : static_cast<char16_t>(c + 1);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    return c;
  }
  if (c >= 0x370 && c < 0x400) {
    // U+03A2 is unassigned; adding 32 to it would produce a final sigma.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 32);
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return static_cast<char16_t>(c + 37);
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return static_cast<char16_t>(c + 63);
    return c;
  }
  if (c >= 0x400 && c < 0x530) {
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
      return (c & 1) ? c : static_cast<char16_t>(c + 1);
    if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    if (c == 0x4C0) return 0x4CF;
    return c;
  }
  return c;
}

std::u16string toUpper(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r) c = toUpper(c);
  return r;
}

std::u16string toLower(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r) c = toLower(c);
  return r;
}

std::string toUpperUtf8(std::string_view s) { return toUtf8(toUpper(toUtf16(s))); }

// Orders by upper-cased code unit, not by any language's alphabet. Folding upwards makes σ and ς
// equal. When one text is a prefix of the other the shorter comes first: "ab" against "ABC" gives
// -1.
int compareNoCase(std::u16string_view a, std::u16string_view b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = toUpper(a[i]), y = toUpper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int compareNoCaseUtf8(std::string_view a, std::string_view b) { return compareNoCase(toUtf16(a), toUtf16(b)); }

// 64-bit FNV-1a over the low and then the high byte of each unit, so the result does not depend on
// the machine's byte order. Case counts: a caller that wants names to match regardless of case
// must fold them first.
uint64_t nameHash(std::u16string_view name) noexcept {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (char16_t c : name) {
    hash = (hash ^ (c & 0xFF)) * 0x100000001b3ull;
    hash = (hash ^ (c >> 8)) * 0x100000001b3ull;
  }
  return hash;
}

}  // namespace qx

namespace {

// The single-byte code pages that devices and files fix (Cyrillic 1251 and its DOS sibling 866,
// Western 1252). Their tables are taken once from iconv, the platform's converter for foreign
// encodings: a byte iconv does not define (0x98 in 1251; 0x81, 0x8D, 0x8F, 0x90, 0x9D in 1252) has no character.
class SingleByteCodePage {
 public:
  static constexpr char16_t kUndefined = 0xFFFF;

  // Asks iconv about each of the 256 bytes separately and fills both directions from the answers.
  // If the converter cannot be opened, ok_ stays false and the page is not offered.
  explicit SingleByteCodePage(const char* name) {
    toWide_.fill(kUndefined);
    toByte_.assign(0x10000, 0);
    iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      unsigned char out[4] = {};
      char* pin = &in;
      char* pout = reinterpret_cast<char*>(out);
      size_t nin = 1, nout = sizeof out;
      // Returns the converter to its initial state, so that a byte that failed cannot affect the
      // next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // Only bytes that give exactly one UTF-16 unit are taken; the others keep kUndefined.
      if (iconv(cd, &pin, &nin, &pout, &nout) == static_cast<size_t>(-1) || sizeof out - nout != 2) continue;
      const auto c = static_cast<char16_t>(out[0] | (out[1] << 8));
      if (c == kUndefined) continue;
      toWide_[b] = c;
      // When two bytes give the same character, the lower one is used for the way back.
      if (b == 0 || !toByte_[c]) toByte_[c] = static_cast<uint8_t>(b);
    }
    iconv_close(cd);
    // A last check that the converter really delivered an ASCII-based table in the expected byte
    // order.
    ok_ = toWide_[u'A'] == u'A';
  }
  bool ok() const { return ok_; }
  char16_t wide(uint8_t b) const { return toWide_[b]; }
  // The byte of a character, or -1 when the code page has none.
  int byte(char16_t c) const { return c == 0 ? 0 : (toByte_[c] ? toByte_[c] : -1); }

 private:
  std::array<char16_t, 256> toWide_{};
  // Indexed by UTF-16 unit. 0 means "no byte", which is why byte() answers U+0000 before looking
  // here.
  std::vector<uint8_t> toByte_;
  bool ok_ = false;
};

// Each table is built once, on the first request for its page, and lives until the program ends.
// Null means an unsupported page or one iconv could not supply; both callers then reject the
// number unless it is one of the UTF-8 pages.
const SingleByteCodePage* singleByteCodePage(UINT cp) {
  if (cp == 1251) {
    static const SingleByteCodePage page("CP1251");
    return page.ok() ? &page : nullptr;
  }
  if (cp == 1252) {
    static const SingleByteCodePage page("CP1252");
    return page.ok() ? &page : nullptr;
  }
  if (cp == 866) {
    static const SingleByteCodePage page("CP866");
    return page.ok() ? &page : nullptr;
  }
  return nullptr;
}

// The ANSI and OEM defaults are UTF-8 here, like CP_UTF8 itself.
bool utf8CodePage(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_UTF8; }

int failWith(DWORD error) {
  SetLastError(error);
  return 0;
}

// Either the size needed (dstSize 0) or the converted text copied out, as both
// calls answer.
template <class C>
int deliver(const std::basic_string<C>& text, C* dst, int dstSize) {
  if (dstSize == 0) return static_cast<int>(text.size());
  // Nothing is copied when the text does not fit; there is no partial result.
  if (text.size() > static_cast<size_t>(dstSize)) return failWith(ERROR_INSUFFICIENT_BUFFER);
  std::copy(text.begin(), text.end(), dst);
  return static_cast<int>(text.size());
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int cbSrc, char16_t* dst, int cchDst) {
  const SingleByteCodePage* page = singleByteCodePage(codePage);
  if ((!page && !utf8CodePage(codePage)) || !src || cbSrc == 0 || cbSrc < -1 || cchDst < 0 || (cchDst > 0 && !dst))
    return failWith(ERROR_INVALID_PARAMETER);
  // With -1 the terminator is converted and counted too: "ab" answers 3. With an explicit length
  // no terminator is added.
  size_t len = cbSrc == -1 ? std::strlen(src) + 1 : static_cast<size_t>(cbSrc);
  const std::string_view bytes(src, len);
  std::u16string w;
  if (page) {
    w.resize(len);
    for (size_t i = 0; i < len; ++i) {
      const char16_t c = page->wide(static_cast<uint8_t>(bytes[i]));
      if (c == SingleByteCodePage::kUndefined && (flags & MB_ERR_INVALID_CHARS))
        return failWith(ERROR_NO_UNICODE_TRANSLATION);
      w[i] = c == SingleByteCodePage::kUndefined ? u'\xFFFD' : c;
    }
  } else {
    // Without the flag malformed bytes pass as U+FFFD, so strict callers need this separate check
    // first.
    if ((flags & MB_ERR_INVALID_CHARS) && !qx::isValidUtf8(bytes)) return failWith(ERROR_NO_UNICODE_TRANSLATION);
    w = qx::toUtf16(bytes);
  }
  return deliver(w, dst, cchDst);
}

int WideCharToMultiByte(UINT codePage, DWORD, const char16_t* src, int cchSrc, char* dst, int cbDst,
                        const char* defaultChar, BOOL* usedDefaultChar) {
  // Cleared before any check, so it is defined on failure as well. The UTF-8 branch leaves it
  // FALSE.
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  const SingleByteCodePage* page = singleByteCodePage(codePage);
  if ((!page && !utf8CodePage(codePage)) || !src || cchSrc == 0 || cchSrc < -1 || cbDst < 0 || (cbDst > 0 && !dst))
    return failWith(ERROR_INVALID_PARAMETER);
  size_t len = cchSrc == -1 ? qx::strlen16(src) + 1 : static_cast<size_t>(cchSrc);
  std::string s;
  if (page) {
    // A character the code page lacks becomes the default character ('?' unless given); a
    // surrogate pair is one character. At most one byte per UTF-16 unit: a buffer with room for
    // them all is written directly, without a copy made first.
    const char fallback = defaultChar ? *defaultChar : '?';
    // len is at least 1 here, so a size query (cbDst 0) never takes the direct path and cannot
    // write through a null dst.
    const bool direct = static_cast<size_t>(cbDst) >= len;
    if (!direct) s.resize(len);
    char* to = direct ? dst : s.data();
    size_t out = 0;
    for (size_t i = 0; i < len; ++i) {
      const char16_t c = src[i];
      const int b = page->byte(c);
      if (b >= 0) {
        to[out++] = static_cast<char>(b);
        continue;
      }
      // Skips the low half, so that a pair gives one default character instead of two.
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < len && src[i + 1] >= 0xDC00 && src[i + 1] < 0xE000) ++i;
      to[out++] = fallback;
      if (usedDefaultChar) *usedDefaultChar = TRUE;
    }
    if (direct) return static_cast<int>(out);
    // Pairs may have made the result shorter than len: three units holding one pair need two bytes
    // and still fit a buffer of two, which deliver checks.
    s.resize(out);
  } else {
    s = qx::toUtf8(std::u16string_view(src, len));
  }
  return deliver(s, dst, cbDst);
}

char16_t* CharUpperW(char16_t* s) {
  if (s)
    for (char16_t* p = s; *p; ++p) *p = qx::toUpper(*p);
  return s;
}
char16_t* CharLowerW(char16_t* s) {
  if (s)
    for (char16_t* p = s; *p; ++p) *p = qx::toLower(*p);
  return s;
}
// Maps exactly cch units and, unlike CharUpperW, does not stop at a zero unit.
DWORD CharUpperBuffW(char16_t* s, DWORD cch) {
  if (!s) return 0;
  for (DWORD i = 0; i < cch; ++i) s[i] = qx::toUpper(s[i]);
  return cch;
}
DWORD CharLowerBuffW(char16_t* s, DWORD cch) {
  if (!s) return 0;
  for (DWORD i = 0; i < cch; ++i) s[i] = qx::toLower(s[i]);
  return cch;
}
char* CharUpperA(char* s) {
  if (!s) return s;
  std::string u = qx::toUpperUtf8(s);
  // Simple case mapping within these scripts keeps the UTF-8 length of every character
  // except a few Latin ones (ı, ſ, ÿ, µ); copy only when it fits.
  if (u.size() == std::strlen(s)) std::memcpy(s, u.data(), u.size());
  return s;
}
int lstrlenW(const char16_t* s) { return static_cast<int>(qx::strlen16(s)); }
int lstrcmpW(const char16_t* a, const char16_t* b) {
  // Null compares as an empty string. The order is by plain code unit, so all ASCII capitals
  // precede the small letters.
  std::u16string_view x(a ? a : u""), y(b ? b : u"");
  int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
int lstrcmpiW(const char16_t* a, const char16_t* b) { return qx::compareNoCase(a ? a : u"", b ? b : u""); }
int lstrcmpiA(const char* a, const char* b) { return qx::compareNoCaseUtf8(a ? a : "", b ? b : ""); }

// Answers 1, 2 or 3 for less, equal or greater, which leaves 0 free for bad arguments. Subtracting
// 2 gives the usual sign. The locale has no influence.
int CompareStringW(LCID, DWORD flags, const char16_t* a, int cchA, const char16_t* b, int cchB) {
  if (!a || !b || cchA < -1 || cchB < -1) return 0;
  std::u16string_view x(a, cchA == -1 ? qx::strlen16(a) : static_cast<size_t>(cchA));
  std::u16string_view y(b, cchB == -1 ? qx::strlen16(b) : static_cast<size_t>(cchB));
  int c;
  if (flags & NORM_IGNORECASE) {
    c = qx::compareNoCase(x, y);
  } else {
    int r = x.compare(y);
    c = r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  return c + 2;
}

int CompareStringA(LCID locale, DWORD flags, const char* a, int cchA, const char* b, int cchB) {
  if (!a || !b || cchA < -1 || cchB < -1) return 0;
  std::u16string x = qx::toUtf16(std::string_view(a, cchA == -1 ? std::strlen(a) : static_cast<size_t>(cchA)));
  std::u16string y = qx::toUtf16(std::string_view(b, cchB == -1 ? std::strlen(b) : static_cast<size_t>(cchB)));
  // The converted lengths are passed on explicitly, so zero characters inside the texts take part
  // in the comparison.
  return CompareStringW(locale, flags, x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()));
}
