// Helpers of the text settings engine shared by its source files.
#pragma once

#include <functional>

#include "textset.h"

namespace qx::textset {

inline bool isBlank(char16_t c) noexcept { return c == u' ' || c == u'\t'; }

// Number and GUID text, independent of the process locale.
uint32_t parseHex(std::u16string_view s) noexcept;
int32_t parseDecimal(std::u16string_view s) noexcept;
float parseFloat(std::u16string_view s) noexcept;
bool parseGuidText(std::u16string_view s, GUID& g) noexcept;  // GUID_NULL when malformed
void appendGuidText(std::u16string& out, const GUID& g);

// Splits a text into lines at CR and LF outside braces; a double quote toggles quoting (inside
// which braces do not count) and a line whose first non-blank character is "#" is a comment
// that changes neither. The sink gets [start, end) of every non-empty line and returns false
// to stop. The remainder after the last line end is a line only when the braces are closed.
using LineSink = std::function<bool(size_t start, size_t end)>;
struct ScanResult {
  int64_t depth;
  int64_t minDepth;
  bool quote;
  bool endsInComment;
  bool stopped;
};
ScanResult scanLines(std::u16string_view text, size_t from, const LineSink& sink);

}  // namespace qx::textset
