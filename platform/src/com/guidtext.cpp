// GUID text forms, CoCreateGuid and the ProgID lookups.
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "com/regutil.h"
#include "qx/com.h"
#include "qx/text.h"

namespace {

// Uppercase digits, so the text written for a GUID is uppercase even if it was parsed from
// lowercase, which hexValue also accepts.
constexpr char16_t kHex[] = u"0123456789ABCDEF";
constexpr int kGuidChars = 38;  // "{8-4-4-4-12}" without the terminator

// Writes exactly the given number of digits, high nibble first, keeping leading zeros: 0x1A with 4
// digits gives 001A. The pointer is taken by reference and left after the last digit, so calls can
// be chained; no terminator is added.
void writeHex(char16_t*& p, uint64_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) *p++ = kHex[(v >> (4 * i)) & 0xF];
}

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Does no bounds check: the caller must make sure that pos + digits lies within s. On a bad digit,
// out is left untouched.
bool readHex(std::u16string_view s, size_t pos, int digits, uint64_t* out) {
  uint64_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int h = hexValue(s[pos + i]);
    if (h < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(h);
  }
  *out = v;
  return true;
}

// The copy comes from CoTaskMemAlloc, so whoever receives it releases it with CoTaskMemFree. On
// failure out is not written, which is why the callers set it to null first.
HRESULT dupToTaskMem(std::u16string_view s, LPOLESTR* out) {
  auto* p = static_cast<char16_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(char16_t)));
  if (!p) return E_OUTOFMEMORY;
  std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
  p[s.size()] = u'\0';
  *out = p;
  return S_OK;
}

}  // namespace

namespace qx {

std::u16string guidToString(const GUID& g) {
  char16_t buf[kGuidChars + 1];
  // The buffer is exactly the 39 characters StringFromGUID2 asks for, so its result needs no
  // check.
  StringFromGUID2(g, buf, kGuidChars + 1);
  return std::u16string(buf, kGuidChars);
}

std::string guidToStringUtf8(const GUID& g) { return toUtf8(guidToString(g)); }

bool guidFromString(std::u16string_view s, GUID* out) {
  // The length is tested first because the fixed indexes here and in readHex rely on it. With
  // dashes at 9, 14, 19 and 24 the digit groups start at 1, 10, 15, 20 and 25.
  if (s.size() != kGuidChars || s[0] != u'{' || s[37] != u'}' || s[9] != u'-' || s[14] != u'-' || s[19] != u'-' ||
      s[24] != u'-')
    return false;
  uint64_t d1, d2, d3, d4a, d4b;
  if (!readHex(s, 1, 8, &d1) || !readHex(s, 10, 4, &d2) || !readHex(s, 15, 4, &d3) || !readHex(s, 20, 4, &d4a) ||
      !readHex(s, 25, 12, &d4b))
    return false;
  // Built in a local so that out changes only after the whole text has parsed. A null out makes
  // this a pure syntax check.
  GUID g;
  g.Data1 = static_cast<uint32_t>(d1);
  g.Data2 = static_cast<uint16_t>(d2);
  g.Data3 = static_cast<uint16_t>(d3);
  g.Data4[0] = static_cast<uint8_t>(d4a >> 8);
  g.Data4[1] = static_cast<uint8_t>(d4a);
  // The twelve digits go in as written, high byte first: i = 0 shifts by 40 and i = 5 by 0.
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(d4b >> (8 * (5 - i)));
  if (out) *out = g;
  return true;
}

}  // namespace qx

int StringFromGUID2(REFGUID g, LPOLESTR lpsz, int cchMax) {
  if (!lpsz || cchMax < kGuidChars + 1) return 0;
  char16_t* p = lpsz;
  *p++ = u'{';
  writeHex(p, g.Data1, 8);
  *p++ = u'-';
  writeHex(p, g.Data2, 4);
  *p++ = u'-';
  writeHex(p, g.Data3, 4);
  *p++ = u'-';
  writeHex(p, g.Data4[0], 2);
  writeHex(p, g.Data4[1], 2);
  *p++ = u'-';
  for (int i = 2; i < 8; ++i) writeHex(p, g.Data4[i], 2);
  *p++ = u'}';
  *p = u'\0';
  return kGuidChars + 1;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  if (!lplpsz) return E_INVALIDARG;
  *lplpsz = nullptr;
  return dupToTaskMem(qx::guidToString(rclsid), lplpsz);
}

HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) { return StringFromCLSID(riid, lplpsz); }

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (!pclsid) return E_INVALIDARG;
  *pclsid = CLSID_NULL;
  if (!lpsz) return S_OK;  // a null text stands for CLSID_NULL
  std::u16string_view s(lpsz, qx::strlen16(lpsz));
  // A leading brace settles the form: malformed GUID text is refused and not tried as a ProgID.
  // Empty text goes on to CLSIDFromProgID, which refuses it.
  if (!s.empty() && s[0] == u'{') return qx::guidFromString(s, pclsid) ? S_OK : CO_E_CLASSSTRING;
  HRESULT hr = CLSIDFromProgID(lpsz, pclsid);
  return SUCCEEDED(hr) ? hr : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
  if (!lpiid) return E_INVALIDARG;
  *lpiid = IID_NULL;
  if (!lpsz) return S_OK;
  // There is no ProgID fallback here, and malformed text gives E_INVALIDARG where CLSIDFromString
  // gives CO_E_CLASSSTRING. The output then stays IID_NULL.
  return qx::guidFromString(std::u16string_view(lpsz, qx::strlen16(lpsz)), lpiid) ? S_OK : E_INVALIDARG;
}

HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  uint8_t b[16];
  size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop runs until all 16
  // are in. The caller's GUID is written only after that.
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return HRESULT_FROM_WIN32(static_cast<uint32_t>(ERROR_GEN_FAILURE));
    }
    got += static_cast<size_t>(n);
  }
  pguid->Data1 = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
                 static_cast<uint32_t>(b[3]) << 24;
  pguid->Data2 = static_cast<uint16_t>(b[4] | b[5] << 8);
  // Version 4 (random) in the top nibble of Data3, RFC 4122 variant (10xx) in Data4[0].
  pguid->Data3 = static_cast<uint16_t>(((b[6] | b[7] << 8) & 0x0FFF) | 0x4000);
  std::memcpy(pguid->Data4, b + 8, 8);
  // Keeps the low six bits and forces the top two to 10: 0xFF becomes 0xBF and 0x00 becomes 0x80.
  pguid->Data4[0] = static_cast<uint8_t>((pguid->Data4[0] & 0x3F) | 0x80);
  return S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  *lpclsid = CLSID_NULL;
  std::u16string progId(lpszProgID);
  if (progId.empty()) return CO_E_CLASSSTRING;
  // A version-independent ProgID may carry only CurVer; follow a short chain of them (a loop of
  // CurVer keys in bad data must not hang).
  for (int hop = 0; hop < 8; ++hop) {
    if (auto text = qx::com::readDefault(HKEY_CLASSES_ROOT, progId + u"\\CLSID")) {
      // A CLSID default value ends the search even if its text is malformed; CurVer is followed
      // only when there is none to read.
      return qx::guidFromString(*text, lpclsid) ? S_OK : CO_E_CLASSSTRING;
    }
    auto curVer = qx::com::readDefault(HKEY_CLASSES_ROOT, progId + u"\\CurVer");
    if (!curVer || curVer->empty() || qx::equalNoCase(*curVer, progId)) break;
    progId = *curVer;
  }
  return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (!lplpszProgID) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  std::u16string key = u"CLSID\\" + qx::guidToString(clsid);
  qx::com::RegKey k = qx::com::RegKey::open(HKEY_CLASSES_ROOT, key);
  // An unregistered class and a registered one without a ProgID get different error codes.
  if (!k) return REGDB_E_CLASSNOTREG;
  auto progId = qx::com::readDefault(k.get(), u"ProgID");
  if (!progId || progId->empty()) return REGDB_E_KEYMISSING;
  return dupToTaskMem(*progId, lplpszProgID);
}
