/*
 * Loads the string library once, with a failed load not tried again, and reads texts from it by
 * switching the shared resource language around a single LoadStringW call and then putting the
 * earlier language back.
 */
#include "texts.h"

#include <mutex>

#include "qx/resource.h"

namespace formulas {

HMODULE controlResources() {
  static std::once_flag once;
  static HMODULE module = nullptr;
  std::call_once(once, [] { module = LoadLibraryExW(u"FormulaObjectsX.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE); });
  return module;
}

QString editorText(UINT id, LANGID language) {
  HMODULE module = controlResources();
  if (!module) return {};
  const LANGID saved = qx::resourceLanguage();
  qx::setResourceLanguage(language);
  char16_t buffer[1024];
  const int n = LoadStringW(module, id, buffer, 1024);
  qx::setResourceLanguage(saved);
  return n > 0 ? QString::fromUtf16(buffer, n) : QString();
}

}  // namespace formulas
