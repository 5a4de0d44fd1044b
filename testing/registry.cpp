// Reading what a registration wrote below HKEY_CLASSES_ROOT of the test's installation.
#include <gtest/gtest.h>

#include <algorithm>

#include "qx/testing.h"
#include "qx/text.h"
#include "qxplatform.h"

namespace qx::test {

// Gives "<missing>" when the key can't be opened, the value is absent or its type is not REG_SZ,
// so a stored empty string stays distinct from no string at all. A null name reads the key's
// default value.
std::u16string readClassesString(const std::u16string& key, const char16_t* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != 0) return u"<missing>";
  DWORD type = 0, cb = 0;
  std::u16string out = u"<missing>";
  // The first query passes no buffer and learns only type and size; the second fills a buffer of
  // that size.
  if (RegQueryValueExW(k, name, nullptr, &type, nullptr, &cb) == 0 && type == REG_SZ) {
    std::vector<BYTE> b(cb);
    if (RegQueryValueExW(k, name, nullptr, &type, b.data(), &cb) == 0) {
      out.clear();
      // Joins two bytes to a unit, low byte first, and then strips the stored terminators: 41 00
      // 00 00 becomes "A". The bound i + 1 < cb drops an odd last byte and copes with cb of 0.
      for (DWORD i = 0; i + 1 < cb; i += 2) out.push_back(static_cast<char16_t>(b[i] | b[i + 1] << 8));
      while (!out.empty() && out.back() == 0) out.pop_back();
    }
  }
  RegCloseKey(k);
  return out;
}

bool hasClassesKey(const std::u16string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != 0) return false;
  RegCloseKey(k);
  return true;
}

bool registerComponents(std::initializer_list<const char*> names) {
  // One run for all of them, in their order (a run costs a few tenths of a CPU-second under the
  // sanitizers, and only a fresh home's first run comes from the kept registrations); qxregsvr
  // goes on past a failing library and names it on its error output.
  std::vector<std::string> args{"-s"};
  std::string list;
  for (const char* c : names) {
    args.push_back(componentPath(c).string());
    list += std::string(list.empty() ? "" : " ") + c;
  }
  const int rc = runRegsvr(args);
  // A failed run is recorded as a test failure here, with the component names, as well as
  // returned.
  EXPECT_EQ(rc, 0) << list;
  return rc == 0;
}

// An empty result means either no such key or a key without subkeys. Sorting frees callers from
// the enumeration order.
std::vector<std::string> classesSubkeys(const std::u16string& key) {
  std::vector<std::string> out;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != 0) return out;
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    // The call overwrites cch with the length of the name, so the capacity must be set again on
    // each turn.
    DWORD cch = 256;
    if (RegEnumKeyExW(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != 0) break;
    out.push_back(qx::toUtf8(std::u16string(name, cch)));
  }
  RegCloseKey(h);
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

std::string hexOf(const BYTE* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// The one format for dumped and expected values, so both compare as plain strings: path "A", name
// "N", type 1 and bytes 41 00 00 00 give "A | N | 1 | 41000000".
std::string valueLine(const std::string& path, const std::string& name, DWORD type, const BYTE* data, size_t n) {
  return path + " | " + name + " | " + std::to_string(type) + " | " + hexOf(data, n);
}

// Walks depth first: the key's own line, its values, then each subkey with everything below it.
// The line ending in "/" makes a key without values visible too; the root's is just "/".
void dumpKey(HKEY key, const std::u16string& path, std::vector<std::string>& out) {
  out.push_back(qx::toUtf8(path) + "/");
  char16_t name[512];
  BYTE data[4096];
  for (DWORD i = 0;; ++i) {
    DWORD cch = 512, cb = sizeof(data), type = 0;
    if (RegEnumValueW(key, i, name, &cch, nullptr, &type, data, &cb) != 0) break;
    out.push_back(valueLine(qx::toUtf8(path), qx::toUtf8(std::u16string(name, cch)), type, data, cb));
  }
  for (DWORD i = 0;; ++i) {
    DWORD cch = 512;
    if (RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != 0) break;
    std::u16string sub(name, cch);
    HKEY h = nullptr;
    const LONG opened = RegOpenKeyExW(key, sub.c_str(), 0, KEY_READ, &h);
    EXPECT_EQ(opened, 0) << qx::toUtf8(sub);
    // An unopenable subkey fails the test, but its siblings are still listed.
    if (opened != 0) continue;
    dumpKey(h, path.empty() ? sub : path + u"\\" + sub, out);
    RegCloseKey(h);
  }
}

}  // namespace

std::vector<std::string> classesRootLines() {
  std::vector<std::string> lines;
  dumpKey(HKEY_CLASSES_ROOT, u"", lines);
  return lines;
}

// Builds the line dumpKey would give for this string. The terminator is part of the stored data
// and so is added: "ab" becomes 610062000000.
std::string classesSzLine(const std::string& path, const std::string& name, const std::u16string& text) {
  std::vector<BYTE> bytes;
  for (char16_t c : text + u'\0') {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return valueLine(path, name, REG_SZ, bytes.data(), bytes.size());
}

std::string classesDwordLine(const std::string& path, const std::string& name, uint32_t value) {
  // Lowest byte first, as REG_DWORD is stored: 0x12345678 is listed as 78563412.
  const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                         static_cast<BYTE>(value >> 24)};
  return valueLine(path, name, REG_DWORD, bytes, sizeof bytes);
}

uint32_t readClassesDword(const std::u16string& key, const char16_t* name) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != 0) return 0xFFFFFFFFu;
  DWORD v = 0xFFFFFFFFu, cb = sizeof v, type = 0;
  // A value of another type may already have put its bytes into v, hence the reset to the marker
  // for a missing value.
  if (RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) != 0 || type != REG_DWORD)
    v = 0xFFFFFFFFu;
  RegCloseKey(h);
  return v;
}

}  // namespace qx::test
