// Reading what a registration wrote below HKEY_CLASSES_ROOT of the test's installation.
#include <gtest/gtest.h>

#include <algorithm>

#include "qx/testing.h"
#include "qx/text.h"
#include "qxplatform.h"

namespace qx::test {

std::u16string readClassesString(const std::u16string& key, const char16_t* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != 0) return u"<missing>";
  DWORD type = 0, cb = 0;
  std::u16string out = u"<missing>";
  if (RegQueryValueExW(k, name, nullptr, &type, nullptr, &cb) == 0 && type == REG_SZ) {
    std::vector<BYTE> b(cb);
    if (RegQueryValueExW(k, name, nullptr, &type, b.data(), &cb) == 0) {
      out.clear();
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
  bool ok = true;
  for (const char* c : names) {
    const int rc = runRegsvr({"-s", componentPath(c).string()});
    EXPECT_EQ(rc, 0) << c;
    ok = ok && rc == 0;
  }
  return ok;
}

std::vector<std::string> classesSubkeys(const std::u16string& key) {
  std::vector<std::string> out;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != 0) return out;
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD cch = 256;
    if (RegEnumKeyExW(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != 0) break;
    out.push_back(qx::toUtf8(std::u16string(name, cch)));
  }
  RegCloseKey(h);
  std::sort(out.begin(), out.end());
  return out;
}

uint32_t readClassesDword(const std::u16string& key, const char16_t* name) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != 0) return 0xFFFFFFFFu;
  DWORD v = 0xFFFFFFFFu, cb = sizeof v, type = 0;
  if (RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) != 0 || type != REG_DWORD)
    v = 0xFFFFFFFFu;
  RegCloseKey(h);
  return v;
}

}  // namespace qx::test
