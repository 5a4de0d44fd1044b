// Sorted combo boxes filled item by item: the user's alphabetical order, Cyrillic as Latin, the
// same order as a list view sorted by text; each item keeps its data.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>
#include <QLocale>
#include <QStringList>

#include "qx/qt_app.h"
#include "qx/ui/sortedlist.h"

namespace {

TEST(SortedCombo, TheUsersAlphabeticalOrder) {
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  const struct {
    QStringList given;
    const char* sorted;
  } cases[] = {
      {{"pump", "Fan", "Pump 2", "fan 1", "Motor"}, "Fan|fan 1|Motor|pump|Pump 2"},
      {{"Насос", "вентилятор", "НАСОС 2", "ёмкость", "Двигатель", "Жёлоб", "Емкость 2"},
       "вентилятор|Двигатель|ёмкость|Емкость 2|Жёлоб|Насос|НАСОС 2"},
  };
  for (const auto& c : cases) {
    QComboBox box;
    QListWidget list;
    list.setSortingEnabled(true);
    for (int i = 0; i < c.given.size(); ++i) {
      qx::ui::addSorted(&box, c.given[i], i);
      list.addItem(c.given[i]);
    }
    QStringList inBox, inList;
    for (int i = 0; i < box.count(); ++i) {
      inBox << box.itemText(i);
      EXPECT_EQ(c.given[box.itemData(i).toInt()], box.itemText(i));
    }
    for (int i = 0; i < list.count(); ++i) inList << list.item(i)->text();
    EXPECT_EQ(inBox.join(u'|').toStdString(), c.sorted);
    EXPECT_EQ(inList.join(u'|').toStdString(), c.sorted);
  }
  QLocale::setDefault(saved);
}

}  // namespace
