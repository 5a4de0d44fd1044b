/*
 * Inserts an item in locale order after its equals and returns its index; the box must already be
 * sorted.
 */
#include "qx/ui/sortedlist.h"

#include <QComboBox>

namespace qx::ui {

int addSorted(QComboBox* box, const QString& text, const QVariant& data) {
  int i = 0;
  while (i < box->count() && QString::localeAwareCompare(text, box->itemText(i)) >= 0) ++i;
  box->insertItem(i, text, data);
  return i;
}

}  // namespace qx::ui
