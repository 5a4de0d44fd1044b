// A text shown in a tool tip as it is written. Tool tips read a text that looks like markup (a
// name such as "Pump <B>") as rich text and drop what reads as tags; such a text is handed on
// converted, any other unchanged.
#pragma once

#include <QString>

namespace qx::ui {

QString plainToolTip(const QString& text);

}  // namespace qx::ui
