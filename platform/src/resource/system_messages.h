#pragma once

#include <string>

#include "qx/types.h"

namespace qx::detail {
// Whether the system table knows the id in some language.
bool systemMessageExists(uint32_t id);
// The text in `lang` (1033 or 1049), ending with "\r\n".
bool systemMessage(uint32_t id, LANGID lang, std::u16string& text);
}  // namespace qx::detail
