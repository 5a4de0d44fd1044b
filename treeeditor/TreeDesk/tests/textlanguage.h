// The language of the resource texts that the forms load, for a test that reads them in English:
// set while the object lives, the usual Russian again afterwards (the configured language outlives
// the test's home).
#pragma once

#include <string>

#include "qxfw/registry.h"

namespace treotest {

class TextLanguage {
 public:
  explicit TextLanguage(DWORD lang) { set(lang); }
  ~TextLanguage() { set(1049); }
  TextLanguage(const TextLanguage&) = delete;
  TextLanguage& operator=(const TextLanguage&) = delete;

  static void set(DWORD lang) {
    const std::u16string path = qx::fw::WorkKeyName() + u"\\Setup";
    tovik_win32::TRegKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, true).SetDword(u"LangID", lang);
    qx::fw::InitResourceDllSettings();
  }
};

}  // namespace treotest
