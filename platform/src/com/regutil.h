// Small registry helpers shared by the COM runtime sources.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qx/registry.h"

namespace qx::com {

// Owns an open registry key.
class RegKey {
 public:
  RegKey() = default;
  explicit RegKey(HKEY k) : k_(k) {}
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  RegKey(RegKey&& o) noexcept : k_(o.k_) { o.k_ = nullptr; }
  ~RegKey() {
    if (k_) RegCloseKey(k_);
  }
  HKEY get() const { return k_; }
  explicit operator bool() const { return k_ != nullptr; }

  static RegKey open(HKEY parent, const std::u16string& sub, REGSAM sam = KEY_READ) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(parent, sub.c_str(), 0, sam, &k) != static_cast<LSTATUS>(ERROR_SUCCESS)) return RegKey();
    return RegKey(k);
  }
  static RegKey create(HKEY parent, const std::u16string& sub, LSTATUS* status = nullptr) {
    HKEY k = nullptr;
    LSTATUS s = RegCreateKeyExW(parent, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    if (status) *status = s;
    if (s != static_cast<LSTATUS>(ERROR_SUCCESS)) return RegKey();
    return RegKey(k);
  }

 private:
  HKEY k_ = nullptr;
};

// A REG_SZ / REG_EXPAND_SZ value (name null or empty: the default value) without its terminator.
std::optional<std::u16string> readString(HKEY key, const char16_t* valueName);
// The default value of parent\sub.
std::optional<std::u16string> readDefault(HKEY parent, const std::u16string& sub);
// Names of the subkeys of a key, in enumeration order.
std::vector<std::u16string> subkeyNames(HKEY key);
// Values of a key: name and REG_SZ text (other types are skipped).
std::vector<std::pair<std::u16string, std::u16string>> stringValues(HKEY key);

}  // namespace qx::com
