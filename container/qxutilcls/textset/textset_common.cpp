// Pieces shared by the reader and the writer: checksums, wildcards, numbers in the C locale,
// GUID text and the line scanner.
#include "textset_internal.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qx/cnumber.h"
#include "qx/com.h"
#include "qxfw/registry.h"

namespace qx::textset {

namespace {
int hexDigit(char16_t c) noexcept {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool isCSpace(char16_t c) noexcept {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}
}  // namespace

uint32_t nameChecksum(std::u16string_view name) noexcept { return tovik_win32::Crc32Utf16(name); }

bool matchWildcard(std::u16string_view p, std::u16string_view s) noexcept {
  // Greedy match that returns to the last "*" on a mismatch: O(|p| * |s|) at worst.
  size_t pi = 0, si = 0, starP = std::u16string_view::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == u'*') {
      starP = pi++;
      starS = si;
    } else if (pi < p.size() && (p[pi] == u'?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (starP != std::u16string_view::npos) {
      pi = starP + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  return pi == p.size();
}

uint32_t parseHex(std::u16string_view s) noexcept {
  // Unsigned hexadecimal as the C library reads it for a 32-bit unsigned long: white space,
  // a sign, an optional 0x or 0X, digits; overflow gives 0xFFFFFFFF, a minus sign negates.
  size_t i = 0;
  while (i < s.size() && isCSpace(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) neg = s[i++] == u'-';
  if (i + 2 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X') && hexDigit(s[i + 2]) >= 0)
    i += 2;
  uint64_t v = 0;
  bool overflow = false;
  for (; i < s.size(); ++i) {
    int d = hexDigit(s[i]);
    if (d < 0) break;
    v = v * 16 + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) {
      overflow = true;
      v = 0xFFFFFFFFull;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  uint32_t r = static_cast<uint32_t>(v);
  return neg ? 0u - r : r;
}

int32_t parseDecimal(std::u16string_view s) noexcept {
  // Signed decimal; the value is held to the 32-bit range.
  size_t i = 0;
  while (i < s.size() && isCSpace(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) neg = s[i++] == u'-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    v = v * 10 + (s[i] - u'0');
    if (v > 0x80000000ll) v = 0x80000000ll;
  }
  if (neg) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int32_t>(v);
}

float parseFloat(std::u16string_view s) noexcept {
  // Decimal text in the C locale (a point, never a comma), whatever the process locale is.
  char buf[128];
  size_t i = 0;
  while (i < s.size() && isCSpace(s[i])) ++i;
  size_t n = 0;
  for (; i < s.size() && n + 1 < sizeof buf; ++i) {
    char16_t c = s[i];
    if (c >= 0x80 || c == 0) break;
    buf[n++] = static_cast<char>(c);
  }
  buf[n] = 0;
  const double d = qx::strtodC(buf, nullptr);
  return static_cast<float>(d);
}

// The system's GUID text without its braces.
constexpr size_t kGuidTextChars = 36;

bool parseGuidText(std::u16string_view s, GUID& g) noexcept {
  g = GUID_NULL;
  if (s.size() != kGuidTextChars) return false;
  char16_t braced[kGuidTextChars + 2];
  braced[0] = u'{';
  std::memcpy(braced + 1, s.data(), kGuidTextChars * sizeof(char16_t));
  braced[kGuidTextChars + 1] = u'}';
  return qx::guidFromString(std::u16string_view(braced, kGuidTextChars + 2), &g);
}

void appendGuidText(std::u16string& out, const GUID& g) {
  char16_t braced[kGuidTextChars + 3];
  StringFromGUID2(g, braced, kGuidTextChars + 3);
  out.append(braced + 1, kGuidTextChars);
}

namespace {
// Characters that change the state of the line scan; everything else is skipped in bulk.
struct ScanSpecials {
  bool is[128] = {};
  constexpr ScanSpecials() {
    is[static_cast<unsigned>(u'\r')] = is[static_cast<unsigned>(u'\n')] = true;
    is[static_cast<unsigned>(u'"')] = is[static_cast<unsigned>(u'{')] = is[static_cast<unsigned>(u'}')] = true;
  }
};
constexpr ScanSpecials kScanSpecials;
inline bool isScanSpecial(char16_t c) noexcept { return c < 128 && kScanSpecials.is[c]; }

// Position of the first character at or after i that changes the scan state, or n.
inline size_t skipOrdinary(const char16_t* p, size_t i, size_t n) noexcept {
#if defined(__SSE2__)
  // Eight characters at a time: most runs between quotes and line ends are short, but the
  // indentation and the values make enough of them longer than a few characters.
  const __m128i cr = _mm_set1_epi16(u'\r'), lf = _mm_set1_epi16(u'\n'), quote = _mm_set1_epi16(u'"');
  const __m128i open = _mm_set1_epi16(u'{'), close = _mm_set1_epi16(u'}');
  while (i + 8 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(v, lf)),
                                     _mm_or_si128(_mm_cmpeq_epi16(v, quote),
                                                  _mm_or_si128(_mm_cmpeq_epi16(v, open), _mm_cmpeq_epi16(v, close))));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask) return i + (static_cast<unsigned>(__builtin_ctz(mask)) >> 1);
    i += 8;
  }
#endif
  while (i < n && !isScanSpecial(p[i])) ++i;
  return i;
}
}  // namespace

ScanResult scanLines(std::u16string_view t, size_t from, const LineSink& sink) {
  int64_t depth = 0, minDepth = 0;
  bool quote = false, lineStart = true, inComment = false;
  size_t start = from;
  const size_t n = t.size();
  size_t i = from;
  while (i < n) {
    if (lineStart && !quote) {
      lineStart = false;
      // A comment line is opaque: its quotes and braces change nothing, so a comment can hold
      // any text without swallowing the lines after it.
      size_t j = i;
      while (j < n && (t[j] == u' ' || t[j] == u'\t')) ++j;
      if (j < n && t[j] == u'#') {
        while (j < n && t[j] != u'\r' && t[j] != u'\n') ++j;
        i = j;
        inComment = true;
        continue;
      }
    }
    // Ordinary characters change nothing: skip the run up to the next one that does.
    i = skipOrdinary(t.data(), i, n);
    if (i == n) break;
    char16_t c = t[i];
    switch (c) {
      case u'\r':
      case u'\n':
        lineStart = true;
        inComment = false;
        if (depth == 0) {
          if (i > start && !sink(start, i)) return {depth, minDepth, quote, inComment, true};
          start = i + 1;
        }
        break;
      case u'"':
        quote = !quote;
        break;
      case u'{':
        if (!quote) ++depth;
        break;
      case u'}':
        if (!quote && --depth < minDepth) minDepth = depth;
        break;
      default:
        break;
    }
    ++i;
  }
  if (depth == 0 && start < n) sink(start, n);
  return {depth, minDepth, quote, inComment, false};
}

bool isBalancedBlock(std::u16string_view text) noexcept {
  ScanResult r = scanLines(text, 0, [](size_t, size_t) { return true; });
  return r.depth == 0 && r.minDepth == 0 && !r.quote && !r.endsInComment;
}

bool isValidFloatConversion(std::u16string_view c) noexcept {
  if (c.empty() || c.size() > 29) return false;
  size_t i = 0;
  while (i < c.size() && (c[i] == u'-' || c[i] == u'+' || c[i] == u' ' || c[i] == u'#' || c[i] == u'0')) ++i;
  while (i < c.size() && c[i] >= u'0' && c[i] <= u'9') ++i;
  if (i < c.size() && c[i] == u'.') {
    ++i;
    while (i < c.size() && c[i] >= u'0' && c[i] <= u'9') ++i;
  }
  if (i + 1 != c.size()) return false;
  switch (c[i]) {
    case u'e': case u'E': case u'f': case u'F': case u'g': case u'G':
      return true;
    default:
      return false;
  }
}

}  // namespace qx::textset
