/*
 * Reads string values and lists subkeys and values of registry keys for the COM code. readString
 * does the actual reading, with a size probe followed by a read; readDefault opens a subkey for
 * it, and stringValues calls it for each string value it enumerates. A missing key, a failed read
 * and a value of another type all come back as an empty optional, so callers can't tell them
 * apart.
 */
#include "com/regutil.h"

#include "qx/bytes.h"

namespace qx::com {

namespace {
constexpr LSTATUS kOk = static_cast<LSTATUS>(ERROR_SUCCESS);
constexpr LSTATUS kMoreData = static_cast<LSTATUS>(ERROR_MORE_DATA);

// cb counts bytes, so an odd last byte is left out. Stored text may carry no terminator or
// several, so all trailing nulls go: the 6 bytes of "A" and two nulls give "A".
std::u16string fromBytes(const std::vector<BYTE>& buf, DWORD cb) {
  std::u16string s;
  ByteReader(buf.data(), cb).utf16(cb / 2, s);
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  return s;
}
}  // namespace

std::optional<std::u16string> readString(HKEY key, const char16_t* valueName) {
  // The value may change between the size probe and the read (another process): retry.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0, cb = 0;
    if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &cb) != kOk) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    std::vector<BYTE> buf(cb + 2);
    DWORD got = cb;
    LSTATUS s = RegQueryValueExW(key, valueName, nullptr, &type, buf.data(), &got);
    if (s == kMoreData) continue;
    // The type is tested again because the value may have been replaced since the probe.
    if (s != kOk || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    return fromBytes(buf, got);
  }
  return std::nullopt;
}

std::optional<std::u16string> readDefault(HKEY parent, const std::u16string& sub) {
  RegKey k = RegKey::open(parent, sub);
  if (!k) return std::nullopt;
  return readString(k.get(), nullptr);
}

std::vector<std::u16string> subkeyNames(HKEY key) {
  std::vector<std::u16string> names;
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    // The call overwrites cch with the length of the name, so it is set back to the full capacity
    // each round.
    DWORD cch = 256;
    LSTATUS s = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (s == kMoreData) continue;  // key names are at most 255 characters; skip anything longer
    if (s != kOk) break;
    names.emplace_back(name, cch);
  }
  return names;
}

std::vector<std::pair<std::u16string, std::u16string>> stringValues(HKEY key) {
  std::vector<std::pair<std::u16string, std::u16string>> values;
  for (DWORD i = 0;; ++i) {
    char16_t name[16384];
    DWORD cchName = 16384, type = 0, cb = 0;
    // Asks for name, type and size only; the text is then read by name, and a value gone by that
    // time is skipped.
    LSTATUS s = RegEnumValueW(key, i, name, &cchName, nullptr, &type, nullptr, &cb);
    if (s != kOk) break;
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    std::u16string n(name, cchName);
    if (auto v = readString(key, n.c_str())) values.emplace_back(std::move(n), std::move(*v));
  }
  return values;
}

}  // namespace qx::com
