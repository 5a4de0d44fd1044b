/*
 * Converts texts between BSTR and UTF-8 and fits them into fixed-size fields.
 */
#include "metext.h"

#include <cstring>

#include "qx/text.h"
#include "qx/textfit.h"

namespace rigeditor {

std::string_view cutUtf8(std::string_view s, size_t maxBytes) noexcept {
  return s.substr(0, qx::utf8FittingLength(s, maxBytes));
}

std::string fromBstr(BSTR s) {
  if (!s) return {};
  // The length comes from the BSTR itself, so embedded NULs survive.
  return qx::toUtf8(std::u16string_view(s, SysStringLen(s)));
}

HRESULT toBstr(std::string_view text, BSTR* out) {
  if (!out) return E_INVALIDARG;
  const std::u16string w = qx::toUtf16(text);
  BSTR b = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
  if (!b) return E_OUTOFMEMORY;
  *out = b;
  return S_OK;
}

void setField(char* field, size_t size, std::string_view text) noexcept {
  // One byte stays back for the terminator; size must be at least 1.
  const std::string_view kept = cutUtf8(text, size - 1);
  // Clearing comes before the copy, so text must not point into field.
  std::memset(field, 0, size);
  std::memcpy(field, kept.data(), kept.size());
}

std::string_view fieldText(const char* field, size_t size) noexcept {
  const void* end = std::memchr(field, 0, size);
  return std::string_view(field, end ? static_cast<size_t>(static_cast<const char*>(end) - field) : size);
}

}  // namespace rigeditor
