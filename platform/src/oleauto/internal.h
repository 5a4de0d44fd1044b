// Helpers shared by the automation sources.
#pragma once

#include "qx/oleauto.h"

namespace qx::detail {

// A copy with the same byte length (odd lengths kept); null stays null. Sets *ok to false
// only when the allocation failed.
BSTR copyBstr(BSTR s, bool* ok);

// Whether vt (with its VT_ARRAY / VT_BYREF modifiers) may be held in a VARIANT.
bool isValidVariantType(VARTYPE vt);

// Size of one value of a base type: a SAFEARRAY element, or what a VT_BYREF pointer points at
// (0 when the type has no such value).
size_t valueSize(VARTYPE base);

}  // namespace qx::detail
