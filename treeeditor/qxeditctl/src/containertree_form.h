// The window of the container tree control (widgets; included by the control and its tests).
#pragma once

#include <QTreeWidget>

#include "containertree.h"
#include "qxfwui/forms.h"

class QAction;
class QMenu;

// The tree view: drags carry the node's object through the drag-and-drop slot, drops go to the
// tree control.
class TContainerTreeView : public QTreeWidget {
 public:
  TContainerTreeView(TSimpleContainerTree* tree, QWidget* parent);

 protected:
  void startDrag(Qt::DropActions actions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  TSimpleContainerTree* owner_;
};

class TSimpleContainerTreeForm : public TWS_CHILD_Form {
 public:
  explicit TSimpleContainerTreeForm(TSimpleContainerTree* tree, QWidget* parent = nullptr);
  ~TSimpleContainerTreeForm() override;

  QTreeWidget* TreeView;
  QMenu* pmContainer;
  QMenu* miCreateObject;
  QAction* miDeleteObject;
  QAction* miFindObjects;
  QAction* miReorderUp;
  QAction* miReorderDown;

  TSimpleContainerTree* owner;  // not counted
  bool mouseDown = false;
  QTreeWidgetItem* contextNode = nullptr;
  QTreeWidgetItem* lastNode = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
