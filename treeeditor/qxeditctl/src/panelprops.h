// The property text of a panel control as the inspector shows it: seven "KEY=value" lines
// (caption, object path, event sources, left, top, width, height), read back by key.
#pragma once

#include <QString>

struct IPanelControlData;

namespace qx::editctl {

// The seven lines of the record's properties, each ended by a line break. No line is cut.
QString FormatPanelProperties(IPanelControlData* pData);
// The rest of the first line whose text before its first "=" equals the key (case ignored);
// empty when there is no such line.
QString PanelPropertyValue(const QString& text, const QString& key);
// The value as an integer: 0 when missing or not a number.
long PanelPropertyNumber(const QString& text, const QString& key);
// Writes caption, object path, event sources and the four placement values from the text into
// the record; name, parent, alignment and user text are left alone.
void ApplyPanelProperties(IPanelControlData* pData, const QString& text);

}  // namespace qx::editctl
