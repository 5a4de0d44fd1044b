#include "qxchart/utils.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "qx/hresult.h"
#include "qx/resource.h"
#include "qx/sync.h"
#include "qx/text.h"

namespace qx::chart {

namespace {

// One string-table block of a module in a language, as UTF-8 texts (cut to 254 units).
struct Block {
  bool present = false;
  std::array<std::string, 16> texts;
};

struct BlockKey {
  HMODULE module;
  LANGID language;
  UINT block;
  bool operator==(const BlockKey&) const = default;
};

struct BlockKeyHash {
  size_t operator()(const BlockKey& k) const noexcept {
    return std::hash<const void*>()(k.module) ^ (static_cast<size_t>(k.language) << 20) ^
           (static_cast<size_t>(k.block) * 0x9E3779B97F4A7C15ULL);
  }
};

// The blocks read so far; the mutex guards the map (views of several threads share it).
std::mutex g_blocksMutex;
std::unordered_map<BlockKey, Block, BlockKeyHash> g_blocks;

// The raw block of a module, or null with the lookup's error.
const uint8_t* findBlock(HMODULE module, LANGID language, UINT block, DWORD* size, DWORD* error) {
  HRSRC r = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(block), language);
  if (!r) {
    *error = GetLastError();
    if (*error == 0) *error = ERROR_RESOURCE_NAME_NOT_FOUND;
    return nullptr;
  }
  HGLOBAL g = LoadResource(module, r);
  const auto* p = static_cast<const uint8_t*>(LockResource(g));
  *size = SizeofResource(module, r);
  if (!p) *error = ERROR_RESOURCE_DATA_NOT_FOUND;
  return p;
}

// Walks the block to its entry: a 16-bit length and that many UTF-16 units per entry.
std::u16string blockEntry(const uint8_t* p, DWORD size, UINT entry) {
  DWORD at = 0;
  for (UINT i = 0; at + 2 <= size; ++i) {
    const uint16_t len = static_cast<uint16_t>(p[at] | p[at + 1] << 8);
    at += 2;
    if (at + 2u * len > size) break;
    if (i == entry) {
      std::u16string s(len, u'\0');
      for (uint16_t k = 0; k < len; ++k) s[k] = static_cast<char16_t>(p[at + 2 * k] | p[at + 2 * k + 1] << 8);
      return s;
    }
    at += 2u * len;
  }
  return {};
}

std::atomic<HMODULE> g_chartModule{nullptr};

}  // namespace

DWORD LoadStringResLang(HMODULE module, LANGID language, UINT id, char16_t* buffer, int maxCount) {
  if (!module) return 0xFFFF;
  if (!buffer || maxCount < 0) return ERROR_INVALID_PARAMETER;
  DWORD size = 0, error = 0;
  const uint8_t* p = findBlock(module, language, id / 16 + 1, &size, &error);
  if (!p) return error;
  const std::u16string s = blockEntry(p, size, id % 16);
  const size_t n = std::min(s.size(), static_cast<size_t>(maxCount));
  std::copy_n(s.data(), n, buffer);
  buffer[n] = u'\0';
  return 0;
}

bool LoadLangString(HMODULE module, LANGID language, UINT id, std::string& text) {
  text.clear();
  if (!module || id == 0) return false;
  const BlockKey key{module, language, id / 16 + 1};
  std::lock_guard lock(g_blocksMutex);
  auto it = g_blocks.find(key);
  if (it == g_blocks.end()) {
    Block b;
    DWORD size = 0, error = 0;
    if (const uint8_t* p = findBlock(module, language, key.block, &size, &error)) {
      b.present = true;
      for (UINT e = 0; e < 16; ++e) {
        std::u16string s = blockEntry(p, size, e);
        if (s.size() > 254) s.resize(254);
        b.texts[e] = toUtf8(s);
      }
    }
    it = g_blocks.emplace(key, std::move(b)).first;
  }
  if (!it->second.present) return false;
  text = it->second.texts[id % 16];
  return !text.empty();
}

QString LoadLangQString(HMODULE module, LANGID language, UINT id) {
  std::string s;
  if (!LoadLangString(module, language, id, s)) return QString();
  return QString::fromStdString(s);
}

namespace {

// Width and precision of a value's readout; false where the value has no format.
bool NumberFormatWidths(int& width, int& precision, double value, int mode) {
  const auto none = [&] {
    width = 0;
    precision = 0;
    return false;
  };
  if (!std::isfinite(value)) return none();
  const double a = std::fabs(value);
  if (mode == 1) {
    if (precision < 0) return none();
    width = a < 1 ? precision + 1 : static_cast<int>(std::ceil(std::log10(a))) + precision;
  } else if (mode == 0) {
    if (width < 1) return none();
    if (a < 1) {
      precision = width;
      width = width + 1;
    } else {
      const int e = static_cast<int>(std::ceil(std::log10(a)));
      precision = width - e;
      if (precision < 0) {
        width = width - precision;
        precision = 0;
      }
    }
  } else {
    return none();
  }
  return true;
}

// The digits of "%.Pf" of a finite value as to_chars writes them (the exact binary value rounded
// half to even), for readouts: with at most 9 decimals and a result below 2^64 they come from the
// value's integer mantissa times 10^P, shifted by its exponent (in 64 bits where the product fits,
// else in 128), without the tables of the general conversion (cold after a picture's paint).
// The digits of the rounded value times 10^P, lowest first, at least P + 1 of them; false when
// the value is outside those limits.
struct FixedDigits {
  char d[24];
  int count = 0;
  bool negative = false;
};
bool MakeFixedDigits(double value, int precision, FixedDigits& out) {
  static constexpr uint64_t kScale[10] = {1,          10,          100,          1000,          10000,
                                          100000,     1000000,     10000000,     100000000,     1000000000};
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const int field = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  const uint64_t mantissa = field ? fraction | (uint64_t{1} << 52) : fraction;
  const int exponent = (field ? field : 1) - 1075;
  if (precision < 0 || precision > 9 || exponent > 10) return false;
  const uint64_t scale = kScale[precision];
  uint64_t q = 0;
  if (exponent >= 0) {
    unsigned __int128 n = static_cast<unsigned __int128>(mantissa) * scale;
    n <<= exponent;
    if ((n >> 64) != 0) return false;
    q = static_cast<uint64_t>(n);
  } else if (const int s = -exponent; s < 64 && mantissa < (uint64_t{1} << 53) && scale < (uint64_t{1} << 11)) {
    // At most three decimals: the product has at most 64 bits.
    const uint64_t n = mantissa * scale, whole = n >> s, rest = n - (whole << s), half = uint64_t{1} << (s - 1);
    q = whole;
    if (rest > half || (rest == half && (q & 1))) ++q;
  } else if (s < 128) {
    const unsigned __int128 n = static_cast<unsigned __int128>(mantissa) * scale;
    const unsigned __int128 whole = n >> s, rest = n - (whole << s), half = static_cast<unsigned __int128>(1) << (s - 1);
    if ((whole >> 64) != 0) return false;
    q = static_cast<uint64_t>(whole);
    if (rest > half || (rest == half && (q & 1))) ++q;
  }
  // The zeros up to the decimal point first (two stores, where a padding loop would call memset).
  std::memcpy(out.d, "0000000000", 10);
  int k = 0;
  do {
    out.d[k++] = static_cast<char>('0' + q % 10);
    q /= 10;
  } while (q);
  out.count = std::max(k, precision + 1);
  out.negative = (bits >> 63) != 0;
  return true;
}

// The characters of the digits with the sign and the decimal point; their number.
template <class Char>
size_t PutFixedDigits(Char* p, const FixedDigits& f, int precision) {
  Char* const first = p;
  if (f.negative) *p++ = '-';
  for (int i = f.count - 1; i >= precision; --i) *p++ = static_cast<unsigned char>(f.d[i]);
  if (precision > 0) {
    *p++ = '.';
    for (int i = precision - 1; i >= 0; --i) *p++ = static_cast<unsigned char>(f.d[i]);
  }
  return static_cast<size_t>(p - first);
}
size_t FixedLength(const FixedDigits& f, int precision) {
  return (f.negative ? 1u : 0u) + static_cast<size_t>(f.count) + (precision > 0 ? 1u : 0u);
}

// "%.Pf" of a finite value into [first, last) as to_chars writes it. The end written, or null
// when it does not fit.
char* FormatFixed(char* first, char* last, double value, int precision) {
  FixedDigits f;
  if (MakeFixedDigits(value, precision, f)) {
    if (static_cast<size_t>(last - first) < FixedLength(f, precision)) return nullptr;
    return first + PutFixedDigits(first, f, precision);
  }
  const auto r = std::to_chars(first, last, value, std::chars_format::fixed, precision);
  return r.ec == std::errc() ? r.ptr : nullptr;
}

// The readout into buf (at least kReadoutBuffer bytes): printf's "%W.Pf" in the C locale,
// whatever the process locale is, a blank before values of 0 or more. Its length; 0 for none.
constexpr size_t kReadoutBuffer = 402;
size_t FormatReadout(char* buf, int& width, int& precision, double value, int mode) {
  if (!NumberFormatWidths(width, precision, value, mode)) return 0;
  char digits[kReadoutBuffer - 2];
  char* end = FormatFixed(digits, digits + sizeof digits, value, std::min(precision, 340));
  if (!end) return 0;
  const auto n = static_cast<size_t>(end - digits);
  size_t at = 0;
  if (value >= 0) buf[at++] = ' ';
  const size_t w = std::min(static_cast<size_t>(std::max(width, 0)), sizeof digits);
  for (size_t i = n; i < w; ++i) buf[at++] = ' ';
  std::memcpy(buf + at, digits, n);
  return at + n;
}

}  // namespace

void MakeNumberFormat(std::string& format, int& width, int& precision, double value, int mode) {
  format.clear();
  if (NumberFormatWidths(width, precision, value, mode))
    format = "%" + std::to_string(width) + "." + std::to_string(precision) + "f";
}

void FormatReadoutValue(std::string& text, int& width, int& precision, double value, int mode) {
  char buf[kReadoutBuffer];
  text.assign(buf, FormatReadout(buf, width, precision, value, mode));
}

QString ReadoutText(double value, int mode, int digits) {
  int width = mode == 0 ? digits : 0;
  int precision = mode == 1 ? digits : 0;
  char buf[kReadoutBuffer];
  const size_t n = FormatReadout(buf, width, precision, value, mode);
  return QString::fromLatin1(buf, static_cast<qsizetype>(n));
}

qsizetype WriteReadoutText(char16_t* out, qsizetype room, double value, int mode, int digits) {
  // The usual readout goes straight into out.
  if (FixedDigits f; mode == 1 && std::isfinite(value) && MakeFixedDigits(value, digits, f)) {
    const size_t blank = value >= 0 ? 1 : 0;
    if (static_cast<qsizetype>(blank + FixedLength(f, digits)) > room) return -1;
    if (blank) out[0] = u' ';
    return static_cast<qsizetype>(blank + PutFixedDigits(out + blank, f, digits));
  }
  char buf[kReadoutBuffer];
  size_t n = 0;
  if (mode == 1) {
    // With a fixed number of decimals the digits are never shorter than the width (the integer
    // digits are at least ceil(log10 |v|)): no width to find.
    if (!std::isfinite(value) || digits < 0) return 0;
    if (value >= 0) buf[n++] = ' ';
    char* end = FormatFixed(buf + n, buf + sizeof buf, value, std::min(digits, 340));
    if (!end) return 0;
    n = static_cast<size_t>(end - buf);
  } else {
    int width = mode == 0 ? digits : 0, precision = 0;
    n = FormatReadout(buf, width, precision, value, mode);
  }
  if (static_cast<qsizetype>(n) > room) return -1;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(buf[i]);
  return static_cast<qsizetype>(n);
}

void AppendReadoutText(QString& text, double value, int mode, int digits) {
  char16_t buf[kReadoutBuffer];
  const qsizetype n = WriteReadoutText(buf, static_cast<qsizetype>(kReadoutBuffer), value, mode, digits);
  if (n > 0) text.append(reinterpret_cast<const QChar*>(buf), n);
}

double DbToLinear(double factor, double reference, double decibels) {
  return reference * std::pow(10.0, decibels / factor);
}

double LinearToDb(double factor, double reference, double floor, double value) {
  return factor * std::log10(std::max(value, std::max(std::fabs(floor), 1e-24)) / reference);
}

bool ClipLineToBand(int x1, int upper, int x2, int lower, double slope, double intercept, int* outX1, int* outX2,
                    int* outY1, int* outY2) {
  // Truncated, held to the int range (a steep line is far beyond the band at the ends).
  auto truncated = [](double v) {
    return v >= INT_MAX ? INT_MAX : v <= INT_MIN ? INT_MIN : static_cast<int>(v);
  };
  if (std::isnan(slope * x1 + intercept) || std::isnan(slope * x2 + intercept)) return false;
  int y1 = truncated(slope * x1 + intercept);
  int y2 = truncated(slope * x2 + intercept);
  if ((y1 < lower && y2 < lower) || (y1 > upper && y2 > upper)) return false;
  const bool flat = std::fabs(slope) <= 1e-12;
  if (y1 < lower || y1 > upper) {
    if (flat) return false;
    y1 = slope > 0 ? lower : upper;
    x1 = truncated((y1 - intercept) / slope);
  }
  if (y2 < lower || y2 > upper) {
    if (flat) return false;
    y2 = slope > 0 ? upper : lower;
    x2 = truncated((y2 - intercept) / slope);
  }
  if (outX1) *outX1 = x1;
  if (outX2) *outX2 = x2;
  if (outY1) *outY1 = y1;
  if (outY2) *outY2 = y2;
  return true;
}

COLORREF GetContrastGrey(COLORREF c) {
  const int b =
      (static_cast<int>(c & 0xFF) + static_cast<int>((c >> 8) & 0xFF) + static_cast<int>((c >> 16) & 0xFF)) / 3;
  return (b <= 96 || (b >= 176 && b < 208)) ? 0x7F7F7F : 0xC0C0C0;
}

double ClampValue(double low, double high, double value) { return std::min(high, std::max(low, value)); }

void EnsureMinRange(double& low, double& high, double width, double floor) {
  if (high - low >= width) return;
  double l = (high + low - width) / 2;
  if (l <= floor) l = floor;
  low = l;
  high = l + width;
}

void NormalizeRect(RECT& r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
}

void OffsetRectBack(RECT& r, int dx, int dy) {
  r.left -= dx;
  r.right -= dx;
  r.top -= dy;
  r.bottom -= dy;
}

void InitLabelOptions(LabelOptions& o) { o = LabelOptions{0, 1, 1}; }
void InitExtremumOptions(ExtremumOptions& o) { o = ExtremumOptions{1, 1, 10, 1}; }
void InitPageParams(PageParams& p) { p = PageParams{2, 9, 0, 0, 0, 0}; }

ItemDef* FindItemByGuid(ItemList* list, const GUID& id) {
  if (!list) return nullptr;
  for (ItemDef& d : *list)
    if (std::memcmp(&d.guid, &id, sizeof(GUID)) == 0) return &d;
  return nullptr;
}

int CountEnabledItems(const ItemList* list) {
  if (!list) return 0;
  return static_cast<int>(std::count_if(list->begin(), list->end(), [](const ItemDef& d) { return d.shown; }));
}

void ClearItemMarks(ItemList* list) {
  if (!list) return;
  for (ItemDef& d : *list) d.changed = false;
}

HMODULE chartModule() {
  HMODULE m = g_chartModule.load(std::memory_order_acquire);
  if (m) return m;
  static std::once_flag once;
  static HMODULE loaded = nullptr;
  std::call_once(once, [] { loaded = LoadLibraryExW(u"qxchart.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE); });
  m = g_chartModule.load(std::memory_order_acquire);
  return m ? m : loaded;
}

void setChartModule(HMODULE module) { g_chartModule.store(module, std::memory_order_release); }

QString chartText(LANGID language, UINT id) {
  // A control whose host names the language by its primary identifier alone (25 Russian, 9
  // English) passes it on: the table's default sublanguage then.
  if (language != 0 && language < 0x400) language = static_cast<LANGID>((1u << 10) | language);
  return LoadLangQString(chartModule(), language, id);
}

namespace {
std::atomic<LANGID> g_textLanguage{25};
}

LANGID GetTextLanguage() { return g_textLanguage.load(std::memory_order_relaxed); }
void SetTextLanguage(LANGID language) {
  g_textLanguage.store(static_cast<LANGID>(language & 0x3FF), std::memory_order_relaxed);
}

bool LoadResString(UINT id, QString& text) {
  text = LoadLangQString(chartModule(), static_cast<LANGID>(GetTextLanguage() | 0x400), id);
  return !text.isEmpty();
}

}  // namespace qx::chart
