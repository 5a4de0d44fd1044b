// The tool bar setup page and the viewer of the action configuration file.
#include "toolbarsetup.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPixmap>
#include <QShowEvent>
#include <QSplitter>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "actionconfig.h"
#include "qxfw/registry.h"
#include "toolbarmodule.h"

namespace {

// Stands in as the parent name for entries at the top level of the main menu: ParentNameOf returns
// it for a node without a parent, and CreateControls puts it in place of an empty parent.
constexpr const char* kSetupMainItem = "MainItem";
// Key of the dynamic property that the page builders set to "panel" or "menu"; PageShown reads it
// to choose the handler of a page.
constexpr const char* kSetupPageKind = "qxSetupPage";

// The fallback serves both a missing module and an empty resource text, so a caption is never
// blank as long as the caller passes a fallback with text.
QString SetupText(UserActionConfig* module, int32_t id, const char* fallback) {
  const std::u16string text = module ? module->ResourceText(id) : std::u16string();
  return text.empty() ? QString::fromUtf8(fallback) : QString::fromStdU16String(text);
}

// "short|long": the short hint is the tool tip, the long one the status tip.
void SetSetupHint(QWidget* w, const QString& hint) {
  // "Move up|Move one step up" has its bar at 7: left(7) gives "Move up" and mid(8) gives "Move
  // one step up". Without a bar both tips get the whole text.
  const qsizetype bar = hint.indexOf(QLatin1Char('|'));
  w->setToolTip(bar < 0 ? hint : hint.left(bar));
  w->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

// Qt gives a top-level node no parent, so its place has to be asked of the tree. A node that is in
// no tree yields -1, which UpButClick and DownButClick both treat as not movable.
int IndexAmongSiblings(const QTreeWidgetItem* node) {
  if (QTreeWidgetItem* parent = node->parent()) return parent->indexOfChild(const_cast<QTreeWidgetItem*>(node));
  return node->treeWidget() ? node->treeWidget()->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(node)) : -1;
}

int SiblingCount(const QTreeWidgetItem* node) {
  if (QTreeWidgetItem* parent = node->parent()) return parent->childCount();
  return node->treeWidget() ? node->treeWidget()->topLevelItemCount() : 0;
}

// Takes the node out of its level and puts it back at place `index` of the same level.
void ReplaceAmongSiblings(QTreeWidgetItem* node, int index) {
  // The tree and the expanded state are read first, because a node that has been taken out no
  // longer knows its view, and the view is what holds the state.
  QTreeWidget* tree = node->treeWidget();
  const bool expanded = node->isExpanded();
  if (QTreeWidgetItem* parent = node->parent()) {
    // The index counts in the level without the node, so it is the node's final place: in A B C D,
    // B put at index 2 goes into A C D and gives A C B D.
    parent->takeChild(parent->indexOfChild(node));
    parent->insertChild(index, node);
  } else if (tree) {
    tree->takeTopLevelItem(tree->indexOfTopLevelItem(node));
    tree->insertTopLevelItem(index, node);
  }
  // Expansion can only be set again once the node is back in a tree.
  node->setExpanded(expanded);
  // Taking the node out moves the current item elsewhere; making it current again lets repeated
  // clicks on the up or down button move the same node.
  if (tree) tree->setCurrentItem(node);
}

}  // namespace

namespace qx::shell {

SetupTree::SetupTree(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setIndentation(35);
  setIconSize(QSize(32, 22));
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The drop handlers work on the source tree's one current item, so a multiple selection would
  // have no meaning to them.
  setSelectionMode(QAbstractItemView::SingleSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
}

// Qt reports a source only for drags that began in this application; otherwise the drag data is
// asked. The result can be null, and the form's handlers refuse a null source.
QObject* SetupTree::DropSource(const QDropEvent* e) {
  if (QObject* source = e->source()) return source;
  if (const auto* data = dynamic_cast<const SetupDragData*>(e->mimeData())) return data->Source();
  return nullptr;
}

// The data names the tree as source and carries the first node's action name as UTF-8. The form's
// drop handlers do not read those bytes: they ask the source tree for its current item.
QMimeData* SetupTree::mimeData(const QList<QTreeWidgetItem*>& items) const {
  auto* data = new SetupDragData(const_cast<SetupTree*>(this));
  data->setData(QString::fromLatin1(SetupDragData::kFormat),
                items.isEmpty() ? QByteArray() : items.front()->data(0, kActionNameRole).toString().toUtf8());
  return data;
}

QStringList SetupTree::mimeTypes() const { return {QString::fromLatin1(SetupDragData::kFormat)}; }

void SetupTree::startDrag(Qt::DropActions actions) {
  // Called before the base class, whose startDrag returns only when the drag is over; afterwards
  // would be too late to change the button picture.
  if (onStartDrag) onStartDrag();
  QTreeWidget::startDrag(actions);
}

void SetupTree::dragEnterEvent(QDragEnterEvent* e) {
  // Without a handler every drag is refused. The handler is given the source but not the point, so
  // the answer holds for the whole tree and the place is looked up only at the drop.
  if (onDragOver && onDragOver(DropSource(e))) e->acceptProposedAction();
  else e->ignore();
}

void SetupTree::dragMoveEvent(QDragMoveEvent* e) {
  if (onDragOver && onDragOver(DropSource(e))) e->acceptProposedAction();
  else e->ignore();
}

void SetupTree::dropEvent(QDropEvent* e) {
  QObject* source = DropSource(e);
  // Asked once more at the drop, so onDrop runs only for a source that is acceptable at that
  // moment.
  if (!onDragOver || !onDragOver(source)) {
    e->ignore();
    return;
  }
  // The items are moved by the form; Qt must not remove the dragged node as well.
  e->setDropAction(Qt::CopyAction);
  // Must be accept() and not acceptProposedAction(), which would put the proposed action back in
  // place of the copy action just set.
  e->accept();
  // The point is in viewport coordinates, which is what itemAt expects in ActiveActionDragDrop.
  if (onDrop) onDrop(source, e->position().toPoint());
}

void DeveloperPanel::mouseDoubleClickEvent(QMouseEvent* e) {
  QLabel::mouseDoubleClickEvent(e);
  if (onDoubleClick) onDoubleClick();
}

}  // namespace qx::shell

// ---- TToolBarSetupForm ----

TToolBarSetupForm::TToolBarSetupForm(QWidget* owner) : QWidget(owner) {
  setObjectName(QStringLiteral("ToolBarSetupForm"));
  resize(310, 362);
  // Slot 0 has to exist before any node gets a picture: SetNodePicture falls back to it,
  // LoadPicture returns 0 on failure, and SetDefaultPicture writes to it without a check.
  images_.emplace_back();  // image 0: the default tree picture

  panels_ = new QTabWidget(this);
  panels_->setObjectName(QStringLiteral("Panels"));
  activeAction_ = new qx::shell::SetupTree(this);
  activeAction_->setObjectName(QStringLiteral("ActiveAction"));
  // One placed tree serves all pages. It stays hidden until PanelPageShow or MenuPageShow moves it
  // into the sheet being shown.
  activeAction_->hide();
  controlPanel_ = new QWidget(this);
  controlPanel_->setObjectName(QStringLiteral("ControlPanel"));
  controlPanel_->setFixedWidth(33);
  // Buttons have fixed places in the 33 pixel wide panel: 7 pixels on the left, 18 of button, 8 on
  // the right.
  auto makeButton = [this](const char* name, int top) {
    auto* b = new QToolButton(controlPanel_);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(7, top, 18, 18);
    return b;
  };
  downBut_ = makeButton("DownBut", 13);
  upBut_ = makeButton("UpBut", 39);
  lrBut_ = makeButton("LRBut", 65);
  actionList_ = new QGroupBox(this);
  actionList_->setObjectName(QStringLiteral("ActionList"));
  actionList_->setFixedWidth(173);
  disActionList_ = new qx::shell::SetupTree(this);
  disActionList_->setObjectName(QStringLiteral("DisActionList"));
  disActionList_->setRootIsDecorated(false);
  disActionList_->setSortingEnabled(true);
  disActionList_->sortByColumn(0, Qt::AscendingOrder);
  developerPanel_ = new qx::shell::DeveloperPanel(this);
  developerPanel_->setObjectName(QStringLiteral("DeveloperPanel"));
  developerPanel_->setText(QStringLiteral("Edit Config File - Only for Developer"));
  developerPanel_->setAlignment(Qt::AlignCenter);
  developerPanel_->setFixedHeight(37);
  developerPanel_->setFrameShape(QFrame::Panel);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(panels_, 1);
  row->addWidget(controlPanel_);
  row->addWidget(actionList_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addLayout(row, 1);
  column->addWidget(developerPanel_);
  FormCreate();

  activeAction_->onDragOver = [this](QObject* s) { return ActiveActionDragOver(s); };
  activeAction_->onDrop = [this](QObject* s, QPoint at) { ActiveActionDragDrop(s, at); };
  activeAction_->onStartDrag = [this] { ActiveActionStartDrag(); };
  disActionList_->onDragOver = [this](QObject* s) { return DisActionListDragOver(s); };
  disActionList_->onDrop = [this](QObject* s, QPoint) { DisActionListDragDrop(s); };
  disActionList_->onStartDrag = [this] { DisActionListStartDrag(); };
  connect(activeAction_, &QTreeWidget::itemClicked, this, [this] { ActiveActionClick(); });
  connect(disActionList_, &QTreeWidget::itemClicked, this, [this] { DisActionListClick(); });
  connect(upBut_, &QToolButton::clicked, this, [this] { UpButClick(); });
  connect(downBut_, &QToolButton::clicked, this, [this] { DownButClick(); });
  connect(lrBut_, &QToolButton::clicked, this, [this] {
    // The last click in either tree decided what this button does; with None the click has no
    // effect.
    const MoveAction action = lrAction_;
    if (action == MoveAction::ToAvailable) {
      // A click takes the same path as a drop, with the placed tree as source, so both ways of
      // removing an action keep the list, the menu and the tree in step.
      DisActionListDragDrop(activeAction_);
      SetLRPicture(QStringLiteral("STOP_BITMAP"));
    } else if (action == MoveAction::ToPlaced) {
      // Onto the first visible node, as a drop at the tree's top left; an action placed on the
      // page already stays where it is.
      if (ActiveActionDragOver(disActionList_)) ActiveActionDragDrop(disActionList_, QPoint(0, 0));
      // Reset here as well, because a refused placement never reaches the reset in
      // ActiveActionDragDrop.
      SetLRAction(MoveAction::None);
      SetLRPicture(QStringLiteral("STOP_BITMAP"));
    }
  });
  connect(panels_, &QTabWidget::currentChanged, this, [this](int index) {
    // Tab changes while the form is hidden are passed over; showEvent brings up the current page
    // later.
    if (isVisible()) PageShown(index);
  });
  developerPanel_->onDoubleClick = [this] { DeveloperPanelDblClick(); };
}

// This body runs before QWidget deletes the child widgets, so the tree can still be walked. A
// ConfigModule that is set must still be alive at this point.
TToolBarSetupForm::~TToolBarSetupForm() {
  // The actions forget the nodes that go with the form.
  if (ConfigModule) ClearActiveAction();
}

void TToolBarSetupForm::FormCreate() {
  auto* box = new QVBoxLayout(actionList_);
  box->setContentsMargins(2, 2, 2, 2);
  box->addWidget(disActionList_);
}

// Texts are fetched when the form is shown and not in the constructor, where ConfigModule is still
// null and only the fallbacks would be found.
void TToolBarSetupForm::FormShow() {
  actionList_->setTitle(SetupText(ConfigModule, 1017, "Action list"));
  SetSetupHint(downBut_, SetupText(ConfigModule, 1018, "Move down|Move one step down"));
  SetSetupHint(upBut_, SetupText(ConfigModule, 1019, "Move up|Move one step up"));
  SetSetupHint(lrBut_, SetupText(ConfigModule, 1020, "Move|Move between lists"));
}

void TToolBarSetupForm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Spontaneous show events come from the window system, for example when a minimised window is
  // restored; the page is already filled then.
  if (e->spontaneous()) return;
  // Has to come before PageShown: ListedNode clears each action's placed node, and the page
  // handler then records the nodes of the page it fills. The other order would wipe those records.
  ListAllActions();
  FormShow();
  if (panels_->count() > 0) PageShown(panels_->currentIndex());
}

void TToolBarSetupForm::DeveloperPanelDblClick() {
  if (PropertiesForm) PropertiesForm->exec();
}

// Null as long as no module is set; a non-null result therefore also means that ConfigModule can
// be used.
TListsConfig* TToolBarSetupForm::List() const { return ConfigModule ? &ConfigModule->ActionList() : nullptr; }

// The structure that the shown page edits. On a panel page it can be null, when PanelPageShow
// found no panel with the sheet's name.
StructList* TToolBarSetupForm::CurrentList() const {
  TListsConfig* list = List();
  if (!list) return nullptr;
  return PageMode == 1 ? list->MenuList.get() : list->CurrentList;
}

std::string TToolBarSetupForm::NameOf(const QTreeWidgetItem* node) {
  return node ? node->data(0, kActionNameRole).toString().toStdString() : std::string();
}

std::string TToolBarSetupForm::ParentNameOf(const QTreeWidgetItem* node) const {
  return node && node->parent() ? NameOf(node->parent()) : std::string(kSetupMainItem);
}

int TToolBarSetupForm::LoadPicture(const std::string& picture) {
  if (picture.empty() || !ConfigModule) return 0;
  // Many actions share a picture: each one is read and converted once, and its nodes share it.
  const std::string library = ConfigModule->ResDll();
  // The library is part of the key, so the same picture name in another library gets its own
  // image.
  const std::string key = library + ',' + picture;
  if (auto known = pictureIndex_.find(key); known != pictureIndex_.end()) return known->second;
  std::vector<QImage> images;
  int index = 0;
  if (qx::shell::LoadGlyphImages(QString::fromStdString(library), {QString::fromStdString(picture)}, &images) &&
      !images.empty() && !images.front().isNull()) {
    // Images are only appended, so an index stored in a node stays valid. With just the default
    // present, the first picture loaded becomes index 1.
    images_.emplace_back(QPixmap::fromImage(images.front()));
    index = static_cast<int>(images_.size() - 1);
  }
  // A failed load is remembered too, with index 0: the action shows the default picture and the
  // library is not tried again for it.
  pictureIndex_.emplace(key, index);
  return index;
}

// An index outside the image list becomes 0, and the corrected value is what the node stores, so
// later copies of the index are valid as well.
void TToolBarSetupForm::SetNodePicture(QTreeWidgetItem* node, int image) {
  if (image < 0 || static_cast<size_t>(image) >= images_.size()) image = 0;
  node->setData(0, kActionImageIndexRole, image);
  node->setIcon(0, images_[static_cast<size_t>(image)]);
}

// Nodes hold their own copy of the icon: those that already show image 0 keep the old one until
// SetNodePicture runs for them again.
void TToolBarSetupForm::SetDefaultPicture(const QIcon& icon) { images_[0] = icon; }

QIcon TToolBarSetupForm::ImageAt(int index) const {
  return index >= 0 && static_cast<size_t>(index) < images_.size() ? images_[static_cast<size_t>(index)] : QIcon();
}

void TToolBarSetupForm::SetLRPicture(const QString& name) {
  // The name is kept even when no image can be loaded, so LRPicture() tells the state of the
  // button while its icon is empty.
  lrPicture_ = name;
  std::vector<QImage> images;
  if (ConfigModule &&
      qx::shell::LoadGlyphImages(QString::fromStdString(ConfigModule->ResDll()), {name}, &images) && !images.empty() &&
      !images.front().isNull())
    lrBut_->setIcon(QIcon(QPixmap::fromImage(images.front())));
  else
    lrBut_->setIcon(QIcon());
}

void TToolBarSetupForm::SetLRAction(MoveAction action) { lrAction_ = action; }

QTreeWidgetItem* TToolBarSetupForm::AddEnableAction(const std::string& name, const QString& caption,
                                                    QTreeWidgetItem* parent, int position, const std::string& picture) {
  TListsConfig* list = List();
  // The node is filled before it joins a tree: a change of a node in a tree is told to its view.
  auto* node = new QTreeWidgetItem;
  node->setText(0, caption);
  SetNodePicture(node, LoadPicture(picture));
  node->setData(0, kActionNameRole, QString::fromStdString(name));
  if (parent) {
    parent->addChild(node);
  } else {
    QTreeWidgetItem* next = list ? list->FindNextButtonNode(position) : nullptr;
    // The node found is used only if it is at the top level of this tree, since otherwise it has
    // no index here to insert before. In the other cases the new node goes last.
    if (next && next->treeWidget() == activeAction_ && !next->parent())
      activeAction_->insertTopLevelItem(activeAction_->indexOfTopLevelItem(next), node);
    else
      activeAction_->addTopLevelItem(node);
  }
  if (!list) return node;
  list->SetTreeNode(name, node);
  // An empty parent name means the top level; CreateControls turns it into a button or into an
  // entry of the main menu, depending on PageMode.
  CreateControls(*list, name, parent ? NameOf(parent) : std::string(), position, node);
  return node;
}

// Returns the image index of the picture, 0 for the default, since there is no node here to store
// it in.
int32_t TToolBarSetupForm::PlaceAction(const std::string& name, const std::string& parent, int position,
                                       const std::string& picture) {
  const int image = LoadPicture(picture);
  if (TListsConfig* list = List()) CreateControls(*list, name, parent, position, nullptr);
  return image;
}

void TToolBarSetupForm::CreateControls(TListsConfig& list, const std::string& name, const std::string& parent,
                                       int position, QTreeWidgetItem* node) {
  if (PageMode == 0) {
    if (!parent.empty()) list.CreateDownMenuItem(name, position, parent);
    else list.CreateButtonFromAction(name, position);
    return;
  }
  // Menu entries need a named parent, while on a panel page the empty name itself selects a button
  // rather than a drop-down entry.
  const std::string under = parent.empty() ? std::string(kSetupMainItem) : parent;
  if (node) list.CreateItemFromAction(node, position, under);
  else list.CreateMenuItem(name, position, under);
}

// The caller owns the node until it adds it to a tree. As a side effect the action's placed node
// is cleared, so a page that shows the action has to be filled after this.
QTreeWidgetItem* TToolBarSetupForm::ListedNode(const std::string& name, const QString& caption,
                                               const std::string& picture) {
  auto* node = new QTreeWidgetItem;
  node->setText(0, caption);
  SetNodePicture(node, LoadPicture(picture));
  node->setData(0, kActionNameRole, QString::fromStdString(name));
  if (TListsConfig* list = List()) list->SetTreeNode(name, nullptr);
  return node;
}

void TToolBarSetupForm::AddDisableAction(const std::string& name, const QString& caption, const std::string& picture) {
  disActionList_->addTopLevelItem(ListedNode(name, caption, picture));
  disActionList_->sortItems(0, Qt::AscendingOrder);
}

void TToolBarSetupForm::ListAllActions() {
  // The flag also answers ListsActions(), so setting it switches callers from relying on this one
  // pass to listing each new action themselves.
  if (listing_) return;
  listing_ = true;
  TListsConfig* list = List();
  if (!list) return;
  const TResLoader loader;
  QList<QTreeWidgetItem*> nodes;
  for (ListItemConfig* e = list->First; e; e = e->Next)
    nodes.push_back(ListedNode(e->name, TListsConfig::ListedCaption(*e, loader), PictureNameOf(e->ListItem.BtnGlyph)));
  // Added in one call and sorted after it, where AddDisableAction sorts again for each single
  // action.
  disActionList_->addTopLevelItems(nodes);
  disActionList_->sortItems(0, Qt::AscendingOrder);
}

QWidget* TToolBarSetupForm::AddPanelPage(const QString& name, const QString& caption) {
  auto* sheet = new QWidget;
  // The object name is the link to the panel: PanelPageShow looks up the panel by it and passes it
  // to the tool bar. The caption is only what the tab shows.
  sheet->setObjectName(name);
  sheet->setProperty(kSetupPageKind, QStringLiteral("panel"));
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  const QSignalBlocker quiet(panels_);  // a page is shown when the user brings it up, not when it is added
  panels_->addTab(sheet, caption.isEmpty() ? name : caption);
  return sheet;
}

QWidget* TToolBarSetupForm::AddMenuPage(const QString& caption) {
  auto* sheet = new QWidget;
  sheet->setObjectName(QStringLiteral("MAINMENU"));
  // This property, not the name or the caption, makes PageShown treat the sheet as the menu page.
  sheet->setProperty(kSetupPageKind, QStringLiteral("menu"));
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  // Adding the first tab would otherwise emit currentChanged and fill the page at once.
  const QSignalBlocker quiet(panels_);
  panels_->addTab(sheet, caption.isEmpty() ? QStringLiteral("MAINMENU") : caption);
  return sheet;
}

void TToolBarSetupForm::PageShown(int index) {
  QWidget* sheet = panels_->widget(index);
  // With no pages the current index is -1 and there is no sheet to show.
  if (!sheet) return;
  if (sheet->property(kSetupPageKind).toString() == QLatin1String("menu")) MenuPageShow(sheet);
  else PanelPageShow(sheet);
}

void TToolBarSetupForm::ClearActiveAction() {
  if (TListsConfig* list = List()) {
    for (QTreeWidgetItemIterator it(activeAction_); *it; ++it) {
      ListItemConfig entry;
      const std::string name = NameOf(*it);
      // An action is made to forget its node only if it still points to this very one; a record of
      // another node stays.
      if (list->GetListItem(name, entry) && entry.TreeNode == *it) list->SetTreeNode(name, nullptr);
    }
  }
  // Deletes the nodes, so it comes after the loop that compares the pointers and clears them.
  activeAction_->clear();
}

void TToolBarSetupForm::ForgetSubtree(QTreeWidgetItem* node, bool withItems) {
  TListsConfig* list = List();
  if (!list || !node) return;
  for (int i = 0; i < node->childCount(); ++i) {
    QTreeWidgetItem* child = node->child(i);
    // Deepest nodes first: an entry's own children are dealt with before the entry is deleted. The
    // node passed in is left to the caller; only what lies below it is handled.
    ForgetSubtree(child, withItems);
    const std::string name = NameOf(child);
    ListItemConfig entry;
    if (!list->GetListItem(name, entry)) continue;
    if (entry.TreeNode == child) list->SetTreeNode(name, nullptr);
    if (!withItems) continue;
    if (PageMode == 0) {
      if (entry.DropItem) list->DeleteButtonFormAction(name);
    } else if (entry.MenuItem) {
      // Its entry went with the removed sub-menu.
      if (list->GetListItem(name, entry)) {
        // The entry has just been read again because the earlier copy still holds the node pointer
        // that SetTreeNode cleared, and writing that copy back would restore it.
        entry.MenuItem = nullptr;
        list->SetListItem(name, entry);
      }
    }
  }
}

void TToolBarSetupForm::PanelPageShow(QObject* sender) {
  auto* sheet = qobject_cast<QWidget*>(sender);
  TListsConfig* list = List();
  if (!sheet || !list) return;
  const QString name = sheet->objectName();
  // Null if no panel bears this name; the tree then stays empty and drops are turned away, because
  // CurrentList() is null.
  list->CurrentList = list->Panels ? list->Panels->Find(name.toStdU16String()) : nullptr;
  if (IUserToolBar* bar = ConfigModule->ToolBar()) bar->SetCurrentPanel(name.toStdU16String().c_str());
  ClearActiveAction();
  // Adding the tree to this layout takes it out of the sheet it was on before.
  if (sheet->layout()) sheet->layout()->addWidget(activeAction_);
  activeAction_->show();
  PageMode = 0;
  if (list->CurrentList) list->CurrentList->FillTree(activeAction_, nullptr, activeAction_);
  for (QTreeWidgetItemIterator it(activeAction_); *it; ++it) {
    // FillTree leaves the image index in the node's data; this turns it into an icon and corrects
    // an index that is out of range.
    SetNodePicture(*it, (*it)->data(0, kActionImageIndexRole).toInt());
    list->SetTreeNode(NameOf(*it), *it);
  }
  activeAction_->expandAll();
}

void TToolBarSetupForm::MenuPageShow(QObject* sender) {
  auto* sheet = qobject_cast<QWidget*>(sender);
  TListsConfig* list = List();
  if (!sheet || !list) return;
  // The steps are those of PanelPageShow, but the list's CurrentList and the tool bar's current
  // panel stay as they are; PageMode 1 is what directs edits to MenuList.
  ClearActiveAction();
  if (sheet->layout()) sheet->layout()->addWidget(activeAction_);
  activeAction_->show();
  PageMode = 1;
  if (list->MenuList) list->MenuList->FillTree(activeAction_, nullptr, activeAction_);
  for (QTreeWidgetItemIterator it(activeAction_); *it; ++it) {
    SetNodePicture(*it, (*it)->data(0, kActionImageIndexRole).toInt());
    list->SetTreeNode(NameOf(*it), *it);
  }
  activeAction_->expandAll();
}

bool TToolBarSetupForm::ActiveActionDragOver(QObject* source) {
  auto* tree = qobject_cast<QTreeWidget*>(source);
  TListsConfig* list = List();
  // A drag within the placed tree is refused: order is changed with the up and down buttons, which
  // also update the structure and the controls.
  if (!tree || tree == activeAction_ || !list) return false;
  QTreeWidgetItem* selected = tree->currentItem();
  const std::string name = NameOf(selected);
  ListItemConfig entry;
  if (name.empty() || !list->GetListItem(name, entry)) return false;
  // The walk covers all levels, so an action already placed as a child is found too. An action may
  // appear only once on a page.
  for (QTreeWidgetItemIterator it(activeAction_); *it; ++it)
    if (NameOf(*it) == name) return false;
  return true;
}

void TToolBarSetupForm::ActiveActionDragDrop(QObject* source, QPoint at) {
  auto* tree = qobject_cast<QTreeWidget*>(source);
  QTreeWidgetItem* selected = tree ? tree->currentItem() : nullptr;
  TListsConfig* list = List();
  StructList* structure = CurrentList();
  if (!selected || !list || !structure) return;
  // Null where no node lies under the point, for example below the last one; the action then goes
  // to the top level.
  QTreeWidgetItem* target = activeAction_->itemAt(at);
  // Drop-down entries have no entries of their own.
  if (PageMode == 0 && target && target->parent()) return;
  const std::string name = NameOf(selected);
  // A new node is made and the dragged one stays where it is, since the list of actions also shows
  // those that are placed.
  auto* node = new QTreeWidgetItem;
  node->setText(0, selected->text(0));
  node->setData(0, kActionNameRole, QString::fromStdString(name));
  // The index can be copied as it is, because both trees take their pictures from images_.
  SetNodePicture(node, selected->data(0, kActionImageIndexRole).toInt());
  if (target) {
    target->addChild(node);
    target->setExpanded(true);
  } else {
    activeAction_->addTopLevelItem(node);
  }
  activeAction_->setFocus();
  list->SetActive(name, true);
  SetLRAction(MoveAction::None);
  list->SetTreeNode(name, node);
  // The node was appended, so this is the last place of its level: 2 if there were two siblings
  // before it.
  const int index = IndexAmongSiblings(node);
  structure->Add(name, target ? structure->Find(NameOf(target)) : nullptr, static_cast<uint32_t>(index),
                 node->data(0, kActionImageIndexRole).toInt());
  // A panel has its controls made again from the tree, while in the menu only the new entry is
  // created.
  if (PageMode == 0) RebuildPanelItems(node);
  else list->CreateItemFromAction(node, index, target ? NameOf(target) : std::string(kSetupMainItem));
}

bool TToolBarSetupForm::DisActionListDragOver(QObject* source) {
  // Only the placed tree of this page gives actions back.
  return source == activeAction_ && activeAction_->currentItem() != nullptr;
}

void TToolBarSetupForm::DisActionListDragDrop(QObject* source) {
  TListsConfig* list = List();
  QTreeWidgetItem* selected = source == activeAction_ ? activeAction_->currentItem() : nullptr;
  if (!list || !selected) return;
  const std::string name = NameOf(selected);
  disActionList_->setFocus();
  // Runs while the nodes still exist, and before the action's own button or menu entry goes, so
  // that entries below it are removed first.
  ForgetSubtree(selected, true);
  if (PageMode == 0) {
    list->DeleteButtonFormAction(name);
    if (list->CurrentList) list->CurrentList->Del(name, list->CurrentList->First, false);
  } else {
    ListItemConfig entry;
    // The parent's name is read from the tree, so this must come before the node is deleted.
    if (list->GetListItem(name, entry) && entry.MenuItem) list->DeleteItemFromAction(name, ParentNameOf(selected));
    if (list->MenuList) list->MenuList->Del(name, list->MenuList->First, false);
  }
  // Deleting the node takes it out of the tree together with its children. Nothing is added to the
  // list of actions, which still holds its own node for this one.
  delete selected;
  list->SetActive(name, false);
  SetLRAction(MoveAction::None);
  disActionList_->sortItems(0, Qt::AscendingOrder);
  list->SetTreeNode(name, nullptr);
}

void TToolBarSetupForm::ActiveActionClick() {
  SetLRAction(MoveAction::ToAvailable);
  SetLRPicture(QStringLiteral("RIGHT_BITMAP"));
}

void TToolBarSetupForm::DisActionListClick() {
  SetLRAction(MoveAction::ToPlaced);
  SetLRPicture(QStringLiteral("LEFT_BITMAP"));
}

void TToolBarSetupForm::ActiveActionStartDrag() { SetLRPicture(QStringLiteral("STOP_BITMAP")); }

void TToolBarSetupForm::DisActionListStartDrag() { SetLRPicture(QStringLiteral("STOP_BITMAP")); }

// All checks come before the first change, so a move that cannot be done leaves tree, menu and
// structure as they were.
void TToolBarSetupForm::MoveMenuNode(QTreeWidgetItem* node, bool up) {
  TListsConfig* list = List();
  if (!list || !list->MenuList) return;
  const std::string name = NameOf(node);
  // The entry's place in its menu; an action without a main-menu entry is not moved.
  ListItemConfig entry;
  if (!list->GetListItem(name, entry) || !entry.MenuItem) return;
  qx::ComPtr<IUserMenuItem> parentItem;
  if (entry.MenuItem->GetParentItem(parentItem.put()) != S_OK || !parentItem) return;
  qx::ComPtr<IUserItemsParent> parent;
  if (parentItem->QueryInterface(IID_IUserItemsParent, parent.put_void()) != S_OK || !parent) return;
  LONG p = 0;
  // The place is asked of the menu itself rather than taken from the tree; the new entry is
  // counted from p, the node from its index in the tree.
  if (parent->GetIndex(WideOf(name).c_str(), &p) != S_OK) return;
  const std::string parentName = ParentNameOf(node);
  const int index = IndexAmongSiblings(node);
  ReplaceAmongSiblings(node, up ? index - 1 : index + 1);
  // The entry is not shifted but removed and made again: one found at p = 2 is created at 1 for a
  // move up and at 3 for a move down.
  list->DeleteItemFromAction(name, parentName);
  if (up) list->MenuList->MoveUp(name);
  else list->MenuList->MoveDown(name);
  list->CreateItemFromAction(node, up ? p - 1 : p + 1, parentName);
}

void TToolBarSetupForm::UpButClick() {
  QTreeWidgetItem* node = activeAction_->currentItem();
  // Covers the first node of a level, index 0, as well as a node without a place, index -1.
  if (!node || IndexAmongSiblings(node) <= 0) return;
  if (PageMode == 1) {
    MoveMenuNode(node, true);
    return;
  }
  ReplaceAmongSiblings(node, IndexAmongSiblings(node) - 1);
  // Tree and structure each move by one step, so they keep the same order; RebuildPanelItems then
  // reads that order from the tree.
  if (StructList* structure = CurrentList()) structure->MoveUp(NameOf(node));
  RebuildPanelItems(node);
}

void TToolBarSetupForm::DownButClick() {
  QTreeWidgetItem* node = activeAction_->currentItem();
  if (!node) return;
  const int index = IndexAmongSiblings(node);
  // The last node cannot go further down: with 3 siblings and index 2, 2 + 1 >= 3 ends the call.
  if (index < 0 || index + 1 >= SiblingCount(node)) return;
  if (PageMode == 1) {
    MoveMenuNode(node, false);
    return;
  }
  ReplaceAmongSiblings(node, index + 1);
  if (StructList* structure = CurrentList()) structure->MoveDown(NameOf(node));
  RebuildPanelItems(node);
}

void TToolBarSetupForm::RebuildPanelItems(QTreeWidgetItem* node) {
  TListsConfig* list = List();
  if (!list || !node) return;
  if (QTreeWidgetItem* parent = node->parent()) {
    const std::string parentName = NameOf(parent);
    // All entries of this button go before the first is made again, so the new positions count up
    // from 0 without old entries in between. Other buttons are not touched.
    for (int i = 0; i < parent->childCount(); ++i) list->DeleteButtonFormAction(NameOf(parent->child(i)));
    for (int i = 0; i < parent->childCount(); ++i) list->CreateDownMenuItem(NameOf(parent->child(i)), i, parentName);
    return;
  }
  // The walk lists each button before its entries, for example A, A1, A2, B. Read backwards, the
  // deletion meets A2 and A1 before A.
  std::vector<QTreeWidgetItem*> nodes;
  for (QTreeWidgetItemIterator it(activeAction_); *it; ++it) nodes.push_back(*it);
  // Drop-down entries go before their button: the entries of a button that is gone cannot be
  // taken off its menu any more.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) list->DeleteButtonFormAction(NameOf(*it));
  // Forward order now, so a button exists again before the drop-down entries that name it as their
  // parent are made.
  for (QTreeWidgetItem* n : nodes) {
    if (QTreeWidgetItem* parent = n->parent()) list->CreateDownMenuItem(NameOf(n), parent->indexOfChild(n), NameOf(parent));
    else list->CreateButtonFromAction(NameOf(n), activeAction_->indexOfTopLevelItem(n));
  }
}

// ---- TActionProperties ----

TActionProperties::TActionProperties(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("ActionProperties"));
  resize(436, 425);
  fileEdit_ = new QPlainTextEdit(this);
  fileEdit_->setObjectName(QStringLiteral("FileEdit"));
  fileEdit_->setReadOnly(true);
  // Each line of the file stays one line in the view, and long ones are scrolled.
  fileEdit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("DeveloperPanel"));
  panel->setFixedHeight(54);
  saveBtn_ = new QPushButton(QStringLiteral("Save"), panel);
  saveBtn_->setObjectName(QStringLiteral("SaveBtn"));
  saveBtn_->setGeometry(254, 13, 85, 27);
  closeBtn_ = new QPushButton(QStringLiteral("Close"), panel);
  closeBtn_->setObjectName(QStringLiteral("CloseBtn"));
  closeBtn_->setGeometry(98, 13, 85, 27);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(fileEdit_, 1);
  column->addWidget(panel);
  connect(saveBtn_, &QPushButton::clicked, this, [this] { SaveBtnClick(); });
  connect(closeBtn_, &QPushButton::clicked, this, [this] { reject(); });
}

void TActionProperties::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The file is read again each time the dialog is opened, but not when the window system merely
  // restores it.
  if (!e->spontaneous()) FormShow();
}

void TActionProperties::FormShow() {
  // Despite its name, this call returns the text of the file. The bytes are kept apart from the
  // view, since decoding them for display can replace invalid UTF-8 and the editor does not keep
  // line ends as they were.
  loaded_ = TListsConfig::LoadActionStructToFile(ConfigFileName);
  fileEdit_->setPlainText(QString::fromUtf8(loaded_.data(), static_cast<qsizetype>(loaded_.size())));
}

void TActionProperties::SaveBtnClick() {
  if (!ConfigModule) return;
  // The text cannot be edited: what is written is the file as it was read.
  ConfigModule->ActionList().SaveActionStructToFile(loaded_, ConfigFileName);
}
