// The window of the container tree control (widgets; included by the control and its tests).
#pragma once

#include <QTreeWidget>

#include "containertree.h"
#include "qxfwui/forms.h"

class QAction;
class QMenu;
class TSimpleContainerTreeForm;

// The tree view: drags carry the node's object through the drag-and-drop slot, drops go to the
// tree control. Its presses and releases go to the form's mouse handlers.
class TContainerTreeView : public QTreeWidget {
 public:
  TContainerTreeView(TSimpleContainerTree* tree, TSimpleContainerTreeForm* form);

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event = nullptr) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void startDrag(Qt::DropActions actions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  TSimpleContainerTree* owner_;
  TSimpleContainerTreeForm* form_;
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

  // A press makes its own node current first, as the tree view does; then the node under the
  // mouse is the context node and the mouse-down flag holds the selection until the release.
  void TreeViewMouseDown(const QPoint& at);
  void TreeViewMouseUp();
  // The selection changes to the node: it becomes the context node; the change is allowed only
  // while no mouse button is down (a refused one puts the node left back at once).
  bool TreeViewChanging(QTreeWidgetItem* node);

  TSimpleContainerTree* owner;  // not counted
  // Set by a press; cleared by the release, and at the end of a drag and when the context menu
  // opens (the release then goes to the drag or the menu, not to the tree).
  bool mouseDown = false;
  QTreeWidgetItem* contextNode = nullptr;
  QTreeWidgetItem* lastNode = nullptr;
  bool reverting = false;  // a refused change is being put back
  int removing = 0;        // nodes are being deleted

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
