/*
 * Loads interface texts from a resource library by two routes: LoadStringW before a language is
 * set, and a direct read of the string-table block afterwards. The switch between them is module_,
 * which stays null until SetLanguage stores a loaded library there. Load, SetLanguage, language
 * and resources take lock_ themselves, while libraryModule takes no lock and relies on its caller
 * holding it.
 */
#include "langstrings.h"

#include "qx/bytes.h"
#include "qx/resource.h"
#include "qx/text.h"

namespace rigeditor {

namespace {

constexpr const char16_t* kResourceLibrary = u"RigEditor.dll";

// String number id % 16 of a string-table block (16 entries of a 16-bit length and its units).
std::u16string blockString(const uint8_t* data, size_t size, UINT index) {
  size_t pos = 0;
  for (UINT i = 0; i < 16; ++i) {
    if (size - pos < 2) return {};
    const size_t n = qx::getU16(data + pos);
    pos += 2;
    if (n > (size - pos) / 2) return {};
    if (i == index) {
      std::u16string s(n, u'\0');
      for (size_t k = 0; k < n; ++k) s[k] = static_cast<char16_t>(qx::getU16(data + pos + 2 * k));
      return s;
    }
    pos += 2 * n;
  }
  return {};
}

}  // namespace

CLangStrings& CLangStrings::instance() {
  static CLangStrings loader;
  return loader;
}

CLangStrings::~CLangStrings() {
  if (owned_ && module_) FreeLibrary(module_);
  if (library_) FreeLibrary(library_);
}

HMODULE CLangStrings::libraryModule() {
  if (!library_) library_ = LoadLibraryExW(kResourceLibrary, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  return library_;
}

HMODULE CLangStrings::resources() {
  std::lock_guard<std::mutex> g(lock_);
  return libraryModule();
}

void CLangStrings::SetLanguage(LANGID lang) {
  std::lock_guard<std::mutex> g(lock_);
  if (owned_ && module_) FreeLibrary(module_);
  lang_ = lang;
  module_ = libraryModule();
  owned_ = false;
}

LANGID CLangStrings::language() const {
  std::lock_guard<std::mutex> g(lock_);
  return lang_;
}

std::string CLangStrings::Load(UINT id) {
  std::lock_guard<std::mutex> g(lock_);
  if (!module_) {
    HMODULE h = libraryModule();
    if (!h) return {};
    const WCHAR* text = nullptr;
    // A buffer size of 0 makes LoadStringW store a read-only pointer to the resource text. That
    // text need not end in a zero, so the returned length bounds it.
    const int n = LoadStringW(h, id, reinterpret_cast<LPWSTR>(&text), 0);
    return n > 0 && text ? qx::toUtf8(std::u16string_view(text, static_cast<size_t>(n))) : std::string();
  }
  // Blocks are numbered from 1: id 100 is entry 100 % 16 = 4 of block 100 / 16 + 1 = 7.
  HRSRC block = FindResourceExW(module_, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), lang_);
  if (!block) return {};
  HGLOBAL res = LoadResource(module_, block);
  const auto* data = static_cast<const uint8_t*>(LockResource(res));
  if (!data) return {};
  return qx::toUtf8(blockString(data, SizeofResource(module_, block), id % 16));
}

}  // namespace rigeditor
