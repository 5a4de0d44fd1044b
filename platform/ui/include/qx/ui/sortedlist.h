// Sorted combo boxes: items in the user's alphabetical order, as QString::localeAwareCompare
// gives it (the order in which list and tree views sort by text). Ordered by code unit, lower-case
// names would follow every capital and "Ё" would stand apart from "Е".
#pragma once

#include <QString>
#include <QVariant>

class QComboBox;

namespace qx::ui {

// Inserts an item after every item that does not sort after it (equal texts keep the order in
// which they came); answers its index.
int addSorted(QComboBox* box, const QString& text, const QVariant& data = QVariant());

}  // namespace qx::ui
