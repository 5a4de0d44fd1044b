// Reading what a registration wrote below HKEY_CLASSES_ROOT of the test's installation.
#include "qx/testing.h"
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

}  // namespace qx::test
