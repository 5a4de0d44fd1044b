#include "qx/registry.h"

namespace qx {
LSTATUS importRegFile(const char*, const char16_t* const*, size_t, int*) { return ERROR_NOT_SUPPORTED; }
LSTATUS importRegText(std::u16string_view, const char16_t* const*, size_t, int*) { return ERROR_NOT_SUPPORTED; }
}  // namespace qx
