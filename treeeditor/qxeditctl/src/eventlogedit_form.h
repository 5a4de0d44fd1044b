// The window of the event-log configuration editor (widgets; included by the editor and its
// tests only).
#pragma once

#include <QLineEdit>

#include <array>
#include <functional>

#include "eventlogedit.h"
#include "qxfwui/forms.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QMenu;
class QRadioButton;
class QSpinBox;
class QSplitter;
class QTreeWidget;

// The path field: takes drops of the drag-and-drop slot's objects.
class TEventLogPathEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  std::function<bool()> onDragEnter;
  std::function<void(QPoint)> onDrop;

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  bool accepted_ = false;
};

class TEventLogEditForm : public TWS_CHILD_Form {
 public:
  explicit TEventLogEditForm(QWidget* parent = nullptr);

  // The selected kind (0-4), -1 for none.
  int kind() const;
  void setKind(int kind);
  std::array<bool, 5> filters() const;
  void setFilters(const std::array<bool, 5>& checked);

  QTreeWidget* ListView;
  QSplitter* Splitter;
  QWidget* Panel;
  QGroupBox* rgEventLogType;
  QButtonGroup* kindButtons;
  std::array<QRadioButton*, 5> kindItems;
  TEventLogPathEdit* edtObjectPath;
  QGroupBox* Filters;
  QCheckBox* FilterSystem;
  QCheckBox* FilterUser;
  QCheckBox* FilterInfo;
  QCheckBox* FilterWarning;
  QCheckBox* FilterError;
  QLabel* LabelLogSize;
  QSpinBox* edtRecordCount;  // the field and its up-down
  QMenu* PopupMenu;
  QAction* miAdd;
  QAction* miDelete;
  int panelTag = -1;  // the row the settings panel shows
};
