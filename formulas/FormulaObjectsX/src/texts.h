// The control's own resource library ("FormulaObjectsX": strings, images) and its texts in the
// editor's language.
#pragma once

#include <QString>

#include "qx/module.h"

namespace formulas {

// The library, loaded on first use; null when it cannot be found.
HMODULE controlResources();
// The string in exactly that language; empty when the table has none.
QString editorText(UINT id, LANGID language);

}  // namespace formulas
