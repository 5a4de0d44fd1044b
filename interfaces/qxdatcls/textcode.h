// The number of a plant's, station's, machine shop's or machine's text code (IStructTemplate's
// text code), as the exchange files, the collectors, the reports and the views read it. One
// rule for every reader (docs/decisions.md, "The number of a text code"):
//   - white space (blank, tab, line breaks) before and after the number is ignored;
//   - the number is one or more decimal digits, with at most one leading '+';
//   - its value is at most 4294967295 (the 32 bits of the records that carry it).
// Anything else is no number: no text, an empty or blank text, a '-' sign, a letter, a second
// number or any other character before, inside or after the digits.
#pragma once

#include <cstdint>
#include <string_view>

#include "qx/hresult.h"
#include "qx/types.h"

namespace qx {

// The text code is no number (also an empty or blank one, or none at all).
inline constexpr HRESULT kTextCodeNotANumber = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
// The text code is a number beyond 32 bits.
inline constexpr HRESULT kTextCodeTooLarge = DISP_E_OVERFLOW;

// S_OK and the number; kTextCodeNotANumber or kTextCodeTooLarge with *pNumber unchanged.
inline HRESULT textCodeNumber(std::u16string_view code, ULONG* pNumber) {
  if (!pNumber) return E_POINTER;
  auto blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  size_t i = 0, end = code.size();
  while (i < end && blank(code[i])) ++i;
  while (end > i && blank(code[end - 1])) --end;
  if (i < end && code[i] == u'+') ++i;
  if (i == end) return kTextCodeNotANumber;
  uint64_t value = 0;
  bool tooLarge = false;
  for (; i < end; ++i) {
    const char16_t c = code[i];
    if (c < u'0' || c > u'9') return kTextCodeNotANumber;
    if (!tooLarge) {
      value = value * 10 + static_cast<uint64_t>(c - u'0');
      tooLarge = value > UINT32_MAX;
    }
  }
  if (tooLarge) return kTextCodeTooLarge;
  *pNumber = static_cast<ULONG>(value);
  return S_OK;
}

// The same for a text that ends at its terminator; no text is no number.
inline HRESULT textCodeNumber(LPCWSTR code, ULONG* pNumber) {
  if (!code) return pNumber ? kTextCodeNotANumber : E_POINTER;
  return textCodeNumber(std::u16string_view(code), pNumber);
}

}  // namespace qx
