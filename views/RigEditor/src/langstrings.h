// CLangStrings: the string loader of the machine editor library. Every user-visible text is
// loaded by number from the library's resource library "RigEditor" in the language last given to
// SetLanguage (the string-table block of that exact language, no fallback); before the first
// SetLanguage the thread's resource language chooses. Texts are UTF-8.
#pragma once

#include <mutex>
#include <string>

#include "qx/module.h"
#include "qx/types.h"

namespace rigeditor {

class CLangStrings {
 public:
  // The one loader of the process.
  static CLangStrings& instance();

  // The text of a string id; empty when it is missing.
  std::string Load(UINT id);
  // Texts loaded from now on come in this language from the library's own strings.
  void SetLanguage(LANGID lang);
  LANGID language() const;
  // The library's resource library (its strings and pictures); null when missing.
  HMODULE resources();

  ~CLangStrings();

 private:
  CLangStrings() = default;
  HMODULE libraryModule();  // the library's resource library, opened once; null when missing

  mutable std::mutex lock_;  // controls of several apartments share the loader
  LANGID lang_ = 0;
  HMODULE module_ = nullptr;  // the module searched once a language is set
  bool owned_ = false;        // module_ is freed by the loader
  HMODULE library_ = nullptr;
};

}  // namespace rigeditor
