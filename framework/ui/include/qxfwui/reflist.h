#pragma once
// A tree list whose items each hold one counted reference to an object, given back when the item
// goes: when the list is cleared through Clear or destroyed.

#include <QTreeWidget>
#include <QVariant>

namespace qx::fwui {

template <class I>
class TRefItemList : public QTreeWidget {
 public:
  static constexpr int kObjectRole = Qt::UserRole + 1;

  explicit TRefItemList(QWidget* parent = nullptr) : QTreeWidget(parent) {}
  ~TRefItemList() override { Clear(this); }

  static I* ObjectOf(const QTreeWidgetItem* item) {
    return item ? reinterpret_cast<I*>(item->data(0, kObjectRole).value<quintptr>()) : nullptr;
  }
  // The item takes over one reference.
  static void SetObject(QTreeWidgetItem* item, I* object) {
    item->setData(0, kObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(object)));
  }
  // Gives back the reference of every top-level item of a list filled through SetObject, then
  // empties the list.
  static void Clear(QTreeWidget* list) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = list->topLevelItem(i);
      if (I* object = ObjectOf(item)) object->Release();
      SetObject(item, nullptr);
    }
    list->clear();
  }
  void Clear() { Clear(this); }
};

}  // namespace qx::fwui
