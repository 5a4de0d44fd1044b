// The tool bar setup page: the form on which the user places actions as tool-bar buttons,
// drop-down entries and main-menu entries, and the viewer of the action configuration file.
// Both trees carry the action's name in kActionNameRole and its picture's image index in
// kActionImageIndexRole.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "actionlist.h"

class UserActionConfig;
class TActionProperties;

namespace qx::shell {

// The drag data of the setup page's trees: the tree the drag started from.
class SetupDragData final : public QMimeData {
 public:
  explicit SetupDragData(QTreeWidget* source) : source_(source) {}
  QTreeWidget* Source() const { return source_; }
  static constexpr const char* kFormat = "application/x-qx-setup-action";

 private:
  QPointer<QTreeWidget> source_;
};

// A tree of the setup page: its drags carry SetupDragData and its drops go to the form.
class SetupTree final : public QTreeWidget {
 public:
  explicit SetupTree(QWidget* parent);
  // Whether a drag from the source may be dropped here, and the drop at a point of the viewport.
  std::function<bool(QObject* source)> onDragOver;
  std::function<void(QObject* source, QPoint at)> onDrop;
  std::function<void()> onStartDrag;

  // The tree a drop came from: the drag's source, else the one the drag data names.
  static QObject* DropSource(const QDropEvent* e);

 protected:
  QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
  QStringList mimeTypes() const override;
  void startDrag(Qt::DropActions actions) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
};

// A panel that reports a double click.
class DeveloperPanel final : public QLabel {
 public:
  explicit DeveloperPanel(QWidget* parent) : QLabel(parent) {}
  std::function<void()> onDoubleClick;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* e) override;
};

}  // namespace qx::shell

class TToolBarSetupForm final : public QWidget, public ActionSetupPage {
 public:
  explicit TToolBarSetupForm(QWidget* owner);
  ~TToolBarSetupForm() override;

  // ActionSetupPage: a placed action (its button, drop-down entry or menu entry is made too)
  // and a listed one.
  QTreeWidgetItem* AddEnableAction(const std::string& name, const QString& caption, QTreeWidgetItem* parent,
                                   int position, const std::string& picture) override;
  void AddDisableAction(const std::string& name, const QString& caption, const std::string& picture) override;
  // The list of all actions is filled when the form is first shown (a form that is never shown
  // lists nothing); from then on each action inserted is listed as it comes.
  bool ListsActions() const override { return listing_; }
  // The button, drop-down entry (PageMode 0) or menu entry (PageMode 1) of an action the set-up
  // places, without a node.
  int32_t PlaceAction(const std::string& name, const std::string& parent, int position,
                      const std::string& picture) override;

  // The pages: one per tool-bar panel (named as the panel) and "MAINMENU".
  QWidget* AddPanelPage(const QString& name, const QString& caption);
  QWidget* AddMenuPage(const QString& caption);
  void PanelPageShow(QObject* sender);
  void MenuPageShow(QObject* sender);

  // Drags and drops (source: the tree the drag came from; at: a point of ActiveAction's viewport).
  bool ActiveActionDragOver(QObject* source);
  void ActiveActionDragDrop(QObject* source, QPoint at);
  bool DisActionListDragOver(QObject* source);
  void DisActionListDragDrop(QObject* source);
  void ActiveActionClick();
  void DisActionListClick();
  void ActiveActionStartDrag();
  void DisActionListStartDrag();
  void UpButClick();
  void DownButClick();
  void DeveloperPanelDblClick();
  void FormCreate();
  void FormShow();
  // Makes the buttons and drop-down entries of the panel again in the order of the tree.
  void RebuildPanelItems(QTreeWidgetItem* node);

  // What LRBut does at its next click, and its picture.
  enum class MoveAction { None, ToAvailable, ToPlaced };
  MoveAction LRAction() const { return lrAction_; }
  const QString& LRPicture() const { return lrPicture_; }
  // The tree picture of image index 0 (the module's default).
  void SetDefaultPicture(const QIcon& icon);
  QIcon ImageAt(int index) const;

  QTreeWidget* ActiveAction() const { return activeAction_; }
  QTreeWidget* DisActionList() const { return disActionList_; }
  QTabWidget* Panels() const { return panels_; }
  QToolButton* DownBut() const { return downBut_; }
  QToolButton* UpBut() const { return upBut_; }
  QToolButton* LRBut() const { return lrBut_; }
  QGroupBox* ActionList() const { return actionList_; }
  QLabel* DeveloperPanelWidget() const { return developerPanel_; }

  UserActionConfig* ConfigModule = nullptr;
  uint32_t PageMode = 0;  // 0 a tool-bar panel, 1 the main menu
  TActionProperties* PropertiesForm = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TListsConfig* List() const;
  StructList* CurrentList() const;
  int LoadPicture(const std::string& picture);
  void SetNodePicture(QTreeWidgetItem* node, int image);
  void SetLRPicture(const QString& name);
  void SetLRAction(MoveAction action);
  void PageShown(int index);
  // Takes every node off ActiveAction; the actions forget their nodes first.
  void ClearActiveAction();
  // The actions of a subtree that leaves ActiveAction forget their nodes (and, below the
  // removed node, their drop-down or sub-menu entries).
  void ForgetSubtree(QTreeWidgetItem* node, bool withItems);
  static std::string NameOf(const QTreeWidgetItem* node);
  std::string ParentNameOf(const QTreeWidgetItem* node) const;
  void MoveMenuNode(QTreeWidgetItem* node, bool up);

  qx::shell::SetupTree* activeAction_;
  qx::shell::SetupTree* disActionList_;
  QTabWidget* panels_;
  QGroupBox* actionList_;
  QWidget* controlPanel_;
  QToolButton *downBut_, *upBut_, *lrBut_;
  qx::shell::DeveloperPanel* developerPanel_;
  std::vector<QIcon> images_;
  std::map<std::string, int> pictureIndex_;  // "library,picture" -> its image, made once
  // Fills the list of all actions from the action list, once, sorted once.
  void ListAllActions();
  // A node of the list of all actions, not yet in the list; the action has no placed node.
  QTreeWidgetItem* ListedNode(const std::string& name, const QString& caption, const std::string& picture);
  // The button or drop-down entry (PageMode 0) or the menu entry (PageMode 1) of an action placed
  // below the named parent (empty: the top level); a menu entry made from a node brings the
  // node's children along.
  void CreateControls(TListsConfig& list, const std::string& name, const std::string& parent, int position,
                      QTreeWidgetItem* node);

  bool listing_ = false;
  MoveAction lrAction_ = MoveAction::None;
  QString lrPicture_;
  [[maybe_unused]] bool building_ = false;
};

// The viewer of the action configuration file; Save writes it back while the module allows it.
class TActionProperties final : public QDialog {
 public:
  explicit TActionProperties(QWidget* owner);
  void FormShow();
  void SaveBtnClick();

  QPlainTextEdit* FileEdit() const { return fileEdit_; }
  QPushButton* SaveBtn() const { return saveBtn_; }
  QPushButton* CloseBtn() const { return closeBtn_; }

  std::string ConfigFileName;
  UserActionConfig* ConfigModule = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  std::string loaded_;  // the file as shown, byte for byte
  QPlainTextEdit* fileEdit_;
  QPushButton* saveBtn_;
  QPushButton* closeBtn_;
};
