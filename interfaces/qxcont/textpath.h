// The path of an object as the header line of its text section. An object name may hold braces
// but never a double quote, so a brace is written between double quotes: the line then opens no
// block for the text reader, and the reader drops the quotes again. Paths without braces are
// written as they are.
#pragma once

#include <string>
#include <string_view>

namespace qx {

inline std::u16string sectionPathText(std::u16string_view path) {
  std::u16string out;
  out.reserve(path.size() + 2);
  out.push_back(u'[');
  for (char16_t c : path) {
    if (c == u'{' || c == u'}') {
      out.push_back(u'"');
      out.push_back(c);
      out.push_back(u'"');
    } else {
      out.push_back(c);
    }
  }
  out.push_back(u']');
  return out;
}

// The path of a header line's name (the text between its brackets).
inline std::u16string sectionPathOf(std::u16string_view name) {
  std::u16string out;
  out.reserve(name.size());
  for (char16_t c : name)
    if (c != u'"') out.push_back(c);
  return out;
}

}  // namespace qx
