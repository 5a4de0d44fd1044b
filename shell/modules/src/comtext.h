// What the modules' COM methods share: reading a caller's wide text and handing a text or a
// value back through the caller's out pointer.
#pragma once

#include <QString>
#include <string_view>

#include "qxfwui/basemodule.h"

namespace qx::shell {

// A caller's wide text; a null pointer reads as the empty text.
inline QString TextOf(LPCWSTR p) { return p ? QString::fromUtf16(p) : QString(); }

// Hands a copy of `text` to the caller; E_POINTER without a place to put it.
inline HRESULT HandOutText(const QString& text, WSTRING_tag* pOut) {
  if (!pOut) return E_POINTER;
  return MakeWStringTag(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size()), pOut);
}

// A menu entry captioned "-" is a separator line: the menus' separators are actions of that caption.
inline bool IsSeparatorCaption(const QString& caption) { return caption == u"-"; }

// Hands `value` to the caller; E_POINTER without a place to put it.
template <class T, class V>
HRESULT HandOutValue(const V& value, T* pOut) {
  if (!pOut) return E_POINTER;
  *pOut = value;
  return S_OK;
}

}  // namespace qx::shell
