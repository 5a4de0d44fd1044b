// Texts of the machine editor's objects. They stay inside the system, so they are kept in UTF-8
// (the platform's ANSI code page); a fixed-size field holds at most its size minus one bytes, cut
// at a whole character, and is NUL-terminated and NUL-padded. A field read from outside without a
// terminator ends at its size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qx/oleauto.h"

namespace rigeditor {

// The longest prefix of s of at most maxBytes bytes that ends on a whole UTF-8 character.
std::string_view cutUtf8(std::string_view s, size_t maxBytes) noexcept;

// The UTF-8 form of a BSTR (null: empty).
std::string fromBstr(BSTR s);
// A new BSTR of the text; E_INVALIDARG for a null out-pointer, E_OUTOFMEMORY when it cannot be made.
HRESULT toBstr(std::string_view text, BSTR* out);

// Fixed-size fields.
void setField(char* field, size_t size, std::string_view text) noexcept;
std::string_view fieldText(const char* field, size_t size) noexcept;
template <size_t N>
void setField(char (&field)[N], std::string_view text) noexcept {
  setField(field, N, text);
}
template <size_t N>
std::string_view fieldText(const char (&field)[N]) noexcept {
  return fieldText(field, N);
}

}  // namespace rigeditor
