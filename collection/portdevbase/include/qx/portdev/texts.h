// The texts of a portable collector driver's string table: the language the driver's texts are
// read in (set through its SetLocaleID, process-wide for that driver; each driver keeps its own)
// and text n in it, at most kMaxText characters.
#pragma once

#include <atomic>
#include <string>

#include "qx/datefmt.h"
#include "qxframework.h"

namespace qx::portdev {

inline constexpr size_t kMaxText = 259;

class Texts {
 public:
  // `library` is the resource library's name as the framework loads it ("<Name>.dll").
  explicit constexpr Texts(const char* library) : library_(library) {}
  Texts(const Texts&) = delete;
  Texts& operator=(const Texts&) = delete;

  void setLanguage(LANGID lang) { language_.store(lang, std::memory_order_relaxed); }
  // The set language, else the user's; Russian or neutral English.
  LANGID language() const {
    LANGID lang = language_.load(std::memory_order_relaxed);
    if (!lang) lang = static_cast<LANGID>(GetUserDefaultLCID());
    return PRIMARYLANGID(lang) == PRIMARYLANGID(LANG_RUSSIAN_RUSSIA) ? LANG_RUSSIAN_RUSSIA : LANGID{1033};
  }
  // Text n in language(), the English one when that language has none; empty for n < 0.
  std::u16string text(int n) const {
    if (n < 0) return {};
    std::u16string s(TResLoader(library_, language()).w(static_cast<UINT>(n)).view());
    if (s.empty()) s = TResLoader(library_, 1033).w(static_cast<UINT>(n)).view();
    if (s.size() > kMaxText) s.resize(kMaxText);
    return s;
  }

 private:
  const char* library_;
  std::atomic<LANGID> language_{0};
};

}  // namespace qx::portdev
