// The container tree: the node model, loading, container events, selection and the container
// link. The operations it offers its form (creation, lists, history, renumbering ...) are in
// streeops.cpp.
#include "stree.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDrag>
#include <QDropEvent>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "cmdsupport.h"
#include "findframe.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/ui/messagebox.h"
#include "qxbasecf/qxbasecf.h"
#include "qxfw/registry.h"
#include "qxfwui/statusobject.h"

namespace treedesk {

namespace {

constexpr DWORD kLoadMask = 0x9C7;     // ids, classes, names, flags, parents, picture texts, states
constexpr DWORD kAdviseMask = 0x3FF9C7;  // the events handled and the information they carry
// When this flag is set, a node's image comes from its picture text and not from its class.
// AddNode and PictureChanged test it the same way, so a change of the rule belongs in both.
constexpr DWORD kTreeFlagOwnPicture = 0x2000000;

// A resource string of the default library.
std::u16string treeText(UINT id) {
  // The returned string copies the text out of the local holder, so it stays valid after the
  // holder is gone.
  const auto w = TResLoader().w(id);
  return std::u16string(w.view());
}

// The tree view of the form: a drag carries only a private marker, its objects stay in the
// drag-and-drop slot; drops that carry the marker go to the form.
class TTreeDragView final : public QTreeView {
 public:
  // The data stored under this format is empty. The drop side tests for the format alone.
  static constexpr const char* kMarker = "application/x-qx-treedesk-slot";
  TTreeDragView(TZELTSimpleContainerTreeForm* form) : QTreeView(form), m_form(form) {
    setDragDropMode(QAbstractItemView::DragDrop);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
  }

 protected:
  // The form decides first: TreeViewStartDrag runs, and without m_fOnDragDrop set there is no drag
  // and no TreeViewEndDrag call.
  void startDrag(Qt::DropActions) override {
    m_form->TreeViewStartDrag();
    if (!m_form->m_fOnDragDrop) return;
    auto* drag = new QDrag(this);
    auto* marker = new QMimeData;
    marker->setData(QString::fromLatin1(kMarker), QByteArray());
    drag->setMimeData(marker);
    // exec runs its own event loop until the drop or the cancel, so dropEvent of this same view
    // can run inside this call. TreeViewEndDrag therefore comes after the drop has been handled.
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
    m_form->TreeViewEndDrag();
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (e->mimeData() && e->mimeData()->hasFormat(QString::fromLatin1(kMarker)))
      e->acceptProposedAction();
    else
      e->ignore();
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    const bool ours = e->mimeData() && e->mimeData()->hasFormat(QString::fromLatin1(kMarker));
    // Over empty space indexAt gives an invalid index and nodeOf a null node, so the form is asked
    // about null as well.
    if (ours && m_form->TreeViewDragOver(TTreeNodeModel::nodeOf(indexAt(e->position().toPoint()))))
      e->acceptProposedAction();
    else
      e->ignore();
  }
  void dropEvent(QDropEvent* e) override {
    if (!e->mimeData() || !e->mimeData()->hasFormat(QString::fromLatin1(kMarker))) {
      e->ignore();
      return;
    }
    // The position is needed twice: in view coordinates to find the node, and in global
    // coordinates for the form.
    const QPoint at = e->position().toPoint();
    e->acceptProposedAction();
    m_form->TreeViewDragDrop(TTreeNodeModel::nodeOf(indexAt(at)), viewport()->mapToGlobal(at), false);
  }

 private:
  TZELTSimpleContainerTreeForm* m_form;
};

}  // namespace

// ---- the variants ----

const TTreeVariant& TreeVariant(TreeKind kind) {
  // These tables are static because trees keep a pointer into them (m_pVariant) and do not copy
  // the variant.
  static const std::vector<std::u16string> analysisActions = {u"PLANT", u"SEGMENT", u"MACHINE", u"UNDO"};
  static const std::vector<std::u16string> plantActions = {
      u"PLANT",    u"SEGMENT", u"MACHINE", u"CREATE_SOME", u"DELETE_SOME", u"RENAME", u"MOVE_UP",
      u"MOVE_DOWN", u"CUT",    u"COPY_TO", u"PASTE_FROM",  u"EXPORT",      u"IMPORT", u"UNDO"};
  static const std::vector<std::u16string> modelActions = {
      u"ALL_MODEL", u"SHOW_LIST", u"CREATE_SOME", u"ADD",        u"DELETE_SOME", u"RENAME", u"MOVE_UP",
      u"MOVE_DOWN", u"CUT",       u"COPY_TO",     u"PASTE_FROM", u"EXPORT",      u"IMPORT", u"UNDO"};
  static const std::vector<std::u16string> elementActions = {
      u"ALL_MODEL", u"SHOW_LIST", u"CREATE_SOME", u"DELETE_SOME", u"RENAME", u"MOVE_UP", u"MOVE_DOWN",
      u"CUT",       u"COPY_TO",   u"PASTE_FROM",  u"EXPORT",      u"IMPORT", u"UNDO"};
  // The rows are picked by the numeric value of TreeKind, so their order must follow that enum: a
  // new kind needs its row at the matching place.
  static const TTreeVariant variants[] = {
      {cls::kTreeAnalysis, cls::kPlantsRoot, cls::kMachine, cls::kMachineShop, cls::kPlant, INVALID_GUID, false, false,
       false, true, 0, 0, u"PLANT", analysisActions},
      {cls::kTreePlant, cls::kPlantsRoot, cls::kMachine, cls::kMachineShop, cls::kPlant, INVALID_GUID, false, true, true,
       false, 1039, 1049, u"PLANT", plantActions},
      {cls::kTreeModel, cls::kMachineModelsRoot, cls::kMachineModel, INVALID_GUID, INVALID_GUID,
       cls::kElementModelsRoot, true, true, true, false, 1038, 0, u"ALL_MODEL", modelActions},
      {cls::kTreeElement, cls::kElementModelsRoot, cls::kElementModel, INVALID_GUID, INVALID_GUID, INVALID_GUID, false,
       true, true, false, 1037, 0, u"ALL_MODEL", elementActions},
  };
  return variants[static_cast<int>(kind)];
}

// ---- tree nodes and their model ----

int TTreeNode::row() const {
  // A root has no parent to search and reports -1. Code that needs a root's place uses
  // TTreeNodeModel::indexOf, which searches the root list.
  if (!parent) return -1;
  const auto it = std::find(parent->children.begin(), parent->children.end(), this);
  return static_cast<int>(it - parent->children.begin());
}

TTreeNodeModel::TTreeNodeModel(TZELTSimpleContainerTree* tree) : m_tree(tree) {}

// destroy calls back into the tree through NodeDestroyed, so the model must go while the tree is
// still usable. The tree's destructor resets it explicitly for that reason.
TTreeNodeModel::~TTreeNodeModel() {
  for (TTreeNode* n : m_roots) destroy(n);
}

// The row is searched on each call and not stored in the node, so inserts and removals need no
// renumbering. The index carries the node pointer, which nodeOf reads back. A null node, or one no
// longer in its sibling list, gives an invalid index.
QModelIndex TTreeNodeModel::indexOf(TTreeNode* node) const {
  if (!node) return {};
  const std::vector<TTreeNode*>& s = node->parent ? node->parent->children : m_roots;
  const auto it = std::find(s.begin(), s.end(), node);
  if (it == s.end()) return {};
  return createIndex(static_cast<int>(it - s.begin()), 0, node);
}

// The pointer inside an index is valid only as long as its node lives. Code that runs later must
// keep object ids and look the node up again.
TTreeNode* TTreeNodeModel::nodeOf(const QModelIndex& index) {
  return index.isValid() ? static_cast<TTreeNode*>(index.internalPointer()) : nullptr;
}

// Inserts ahead of the given sibling, or at the end when it is null or not a child of this parent.
// The node has no record yet when the view hears of the new row; AddNode attaches one afterwards,
// and until then canFetchMore answers false.
TTreeNode* TTreeNodeModel::insert(TTreeNode* parent, TTreeNode* before, std::u16string text) {
  std::vector<TTreeNode*>& s = parent ? parent->children : m_roots;
  auto at = before ? std::find(s.begin(), s.end(), before) : s.end();
  // The place is kept as a number: with three siblings and the second as the mark, the row is 1,
  // and a null mark gives 3.
  const int row = static_cast<int>(at - s.begin());
  beginInsertRows(indexOf(parent), row, row);
  auto* node = new TTreeNode;
  node->parent = parent;
  node->text = std::move(text);
  s.insert(s.begin() + row, node);
  ++m_count;
  endInsertRows();
  return node;
}

// Children go first, then the tree drops its pointers and the record while the node is still
// readable, and the node is freed last. The caller must already have unhooked the node from its
// sibling list.
void TTreeNodeModel::destroy(TTreeNode* node) {
  for (TTreeNode* c : node->children) destroy(c);
  node->children.clear();
  m_tree->NodeDestroyed(node);
  --m_count;
  delete node;
}

void TTreeNodeModel::remove(TTreeNode* node) {
  std::vector<TTreeNode*>& s = siblingsOf(node);
  const auto it = std::find(s.begin(), s.end(), node);
  if (it == s.end()) return;
  const int row = static_cast<int>(it - s.begin());
  beginRemoveRows(indexOf(node->parent), row, row);
  // The node leaves the list before it is destroyed, so indexOf and rowCount cannot reach a
  // half-destroyed node when NodeDestroyed runs.
  s.erase(s.begin() + row);
  destroy(node);
  endRemoveRows();
}

void TTreeNodeModel::removeChildren(TTreeNode* node) {
  if (!node || node->children.empty()) return;
  // Qt wants the first and last row inclusive, hence the minus one. The early return above keeps
  // an empty list from giving the range 0 to -1.
  beginRemoveRows(indexOf(node), 0, static_cast<int>(node->children.size()) - 1);
  std::vector<TTreeNode*> gone;
  // The list is emptied by the swap before anything is freed, so the node already counts as
  // childless while its old children are destroyed.
  gone.swap(node->children);
  for (TTreeNode* c : gone) destroy(c);
  endRemoveRows();
}

// Uses a model reset and not row removals, so the view drops its indexes, current item and
// expanded state at once. Records without a tree node are not touched here; FreeHiddenEntries
// frees those.
void TTreeNodeModel::clear() {
  beginResetModel();
  std::vector<TTreeNode*> gone;
  gone.swap(m_roots);
  for (TTreeNode* n : gone) destroy(n);
  endResetModel();
}

void TTreeNodeModel::changed(TTreeNode* node) {
  const QModelIndex i = indexOf(node);
  if (i.isValid()) emit dataChanged(i, i);
}

QModelIndex TTreeNodeModel::index(int row, int column, const QModelIndex& parent) const {
  // The tree has a single column, and a row past the end gives an invalid index, not an error.
  if (column != 0 || row < 0) return {};
  const TTreeNode* p = nodeOf(parent);
  const std::vector<TTreeNode*>& s = p ? p->children : m_roots;
  if (static_cast<size_t>(row) >= s.size()) return {};
  return createIndex(row, 0, s[row]);
}

QModelIndex TTreeNodeModel::parent(const QModelIndex& child) const {
  const TTreeNode* n = nodeOf(child);
  return n ? indexOf(n->parent) : QModelIndex();
}

int TTreeNodeModel::rowCount(const QModelIndex& parent) const {
  const TTreeNode* p = nodeOf(parent);
  return static_cast<int>(p ? p->children.size() : m_roots.size());
}

// Answers from the children already loaded. That is enough for the expand mark because
// LoadChildren reads one level ahead of what is open.
bool TTreeNodeModel::hasChildren(const QModelIndex& parent) const {
  const TTreeNode* p = nodeOf(parent);
  return p ? !p->children.empty() : !m_roots.empty();
}

QVariant TTreeNodeModel::data(const QModelIndex& index, int role) const {
  const TTreeNode* n = nodeOf(index);
  if (!n) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return QString::fromStdU16String(n->text);
    case Qt::DecorationRole: {
      HIMAGELIST list = m_tree->ImageList();
      // A negative image number or a missing list gives no decoration. This is the case for a node
      // whose own picture could not be found.
      const QImage* img = list && n->image >= 0 ? list->Image(n->image) : nullptr;
      if (!img) return {};
      // The copy is needed because the overlay is painted into it. QImage detaches on the first
      // write, so the shared image in the list stays unmarked for the other nodes.
      QImage composed = *img;
      if (n->overlay >= 0) {
        const QImage* over = list->Image(m_tree->OverlayImage(n->overlay));
        if (over) {
          QPainter p(&composed);
          p.drawImage(0, 0, *over);
        }
      }
      return QPixmap::fromImage(composed);
    }
    case kOverlayRole:
      return n->overlay;
    case kImageRole:
      return n->image;
    default:
      return {};
  }
}

Qt::ItemFlags TTreeNodeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Editing, dragging and dropping are granted together by the variant. A read-only tree allows
  // selection alone.
  if (!m_tree->variant().readOnly) f |= Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
  return f;
}

bool TTreeNodeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  TTreeNode* n = nodeOf(index);
  TZELTSimpleContainerTreeForm* form = m_tree->form();
  if (!n || role != Qt::EditRole || !form) return false;
  // The node takes the new text from the container's rename event.
  return form->TreeViewEdited(n, value.toString().toStdU16String());
}

// A node may already show children and still answer true: loaded means that the level below its
// children was read too.
bool TTreeNodeModel::canFetchMore(const QModelIndex& parent) const {
  const TTreeNode* n = nodeOf(parent);
  return n && n->data && !n->data->loaded;
}

void TTreeNodeModel::fetchMore(const QModelIndex& parent) {
  if (TTreeNode* n = nodeOf(parent)) m_tree->FetchChildren(n);
}

// ---- the form ----

TZELTSimpleContainerTreeForm::TZELTSimpleContainerTreeForm(TZELTSimpleContainerTree* tree)
    : m_pTree(tree),
      ComboPanel(new QWidget(this)),
      ComboList(new QComboBox(ComboPanel)),
      AddComboPanel(new QWidget(this)),
      AddComboList(new QComboBox(AddComboPanel)),
      TreeView(new TTreeDragView(this)),
      PopupMenu(new QMenu(this)),
      miCreateObject(PopupMenu->addMenu(QString())),
      miAddExtern(PopupMenu->addAction(QString())) {
  setObjectName(QStringLiteral("ZELTSimpleContainerTreeForm"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The loop order is the order on screen: the additional list stands above the object list. Both
  // panels stay hidden until something shows them.
  for (auto [panel, combo] : {std::pair{AddComboPanel, AddComboList}, std::pair{ComboPanel, ComboList}}) {
    auto* l = new QVBoxLayout(panel);
    l->setContentsMargins(3, 0, 3, 0);  // the list is 6 pixels narrower than its panel
    l->addWidget(combo);
    layout->addWidget(panel);
    panel->hide();
  }
  layout->addWidget(TreeView);
  ComboPanel->setObjectName(QStringLiteral("ComboPanel"));
  ComboList->setObjectName(QStringLiteral("ComboList"));
  AddComboPanel->setObjectName(QStringLiteral("AddComboPanel"));
  AddComboList->setObjectName(QStringLiteral("AddComboList"));
  TreeView->setObjectName(QStringLiteral("TreeView"));
  TreeView->header()->hide();
  TreeView->setIndentation(19);
  TreeView->setContextMenuPolicy(Qt::CustomContextMenu);
  Timer1 = new QTimer(this);
  Timer1->setInterval(500);
  // The popup menu: each item tagged with the shell action that governs it.
  const auto item = [this](UINT caption, const char* name, const char* action) {
    // Items appear in the order of these calls, so moving a line moves the menu entry.
    QAction* a = PopupMenu->addAction(QString::fromStdU16String(treeText(caption)));
    a->setObjectName(QString::fromLatin1(name));
    // EnableGUI reads this tag back and disables the shell action of the same name. Separators
    // carry no tag and are skipped there.
    a->setData(QString::fromLatin1(action));
    return a;
  };
  // The create submenu and the add item were made in the initialiser list, so they already head
  // the menu and only get their captions and tags here.
  miCreateObject->setTitle(QString::fromStdU16String(treeText(10006)));
  // A submenu is represented in its parent menu by its menuAction, so the tag must go there for a
  // walk over the menu's actions to find it.
  miCreateObject->menuAction()->setData(QStringLiteral("CREATE_SOME"));
  miAddExtern->setText(QString::fromStdU16String(treeText(10012)));
  miAddExtern->setData(QStringLiteral("ADD"));
  miDeleteObject = item(10007, "miDeleteObject", "DELETE_SOME");
  PopupMenu->addSeparator();
  miRename = item(10011, "miRename", "RENAME");
  miReorderUp = item(10008, "miReorderUp", "MOVE_UP");
  miReorderDown = item(10009, "miReorderDown", "MOVE_DOWN");
  PopupMenu->addSeparator();
  miCut = item(10610, "miCut", "CUT");
  miCopy = item(10016, "miCopy", "COPY_TO");
  miInsert = item(10612, "miInsert", "PASTE_FROM");
  PopupMenu->addSeparator();
  miExport = item(10614, "miExport", "EXPORT");
  miImport = item(10615, "miImport", "IMPORT");
  PopupMenu->addSeparator();
  miUndo = item(1007, "miUndo", "UNDO");
  miUndo->setEnabled(false);
  miCreateObject->menuAction()->setObjectName(QStringLiteral("miCreateObject"));
  miAddExtern->setObjectName(QStringLiteral("miAddExtern"));
  // The default images: a plain object, then the three overlay marks (flags 0x40000, 0x80000,
  // both).
  const QColor colors[] = {QColor(0x70, 0x70, 0x70), QColor(0x20, 0x90, 0x20), QColor(0xE0, 0xA0, 0x00),
                           QColor(0xD0, 0x20, 0x20)};
  for (int i = 0; i < 4; ++i) {
    QImage img(16, 16, QImage::Format_ARGB32);
    // The transparent ground matters for the marks: each is painted over a class icon, and only
    // the disc in the lower right corner may cover it.
    img.fill(Qt::transparent);
    QPainter p(&img);
    if (i == 0) {
      p.fillRect(3, 3, 10, 10, colors[0]);
    } else {
      p.setBrush(colors[i]);
      p.setPen(Qt::NoPen);
      p.drawEllipse(8, 8, 7, 7);
    }
    // The order is relied on: InitImages stores the list index of the first image, and
    // OverlayImage counts on from it to reach the three marks.
    DefImages.push_back(img);
  }
}

TZELTSimpleContainerTreeForm::~TZELTSimpleContainerTreeForm() {
  m_bShownOnce = false;
  // The model belongs to the tree and can outlive the form, so the view lets go of it before it is
  // destroyed.
  TreeView->setModel(nullptr);
}

// ---- the tree object ----

TZELTSimpleContainerTree::TZELTSimpleContainerTree(IUnknown* pUnkOuter)
    : TUnknownT(pUnkOuter), m_pVariant(&TreeVariant(TreeKind::Plant)), m_model(new TTreeNodeModel(this)) {
  m_Nodes.reserve(256);
  m_History.reserve(256);
  m_pTreeHandler = new TreeHandler(this);
  // The query gives the sink its own reference. The creation reference is then given back, and
  // from there on the sink pointer keeps the handler alive until the destructor releases it.
  m_pTreeHandler->NondelegatingQueryInterface(IID_IUserEventHandler, reinterpret_cast<void**>(&m_pTreeHandlerSink));
  m_pTreeHandler->NondelegatingRelease();
  // Fills the mode and the context actions for the default variant. The factory functions call
  // SetVariant again with the kind they make.
  SetVariant(TreeKind::Plant);
}

TZELTSimpleContainerTree::~TZELTSimpleContainerTree() {
  CloseFindForm();
  if (m_pTreeHandlerSink) m_pTreeHandlerSink->Release();
  // The form goes before the model. Its guarded pointer then reads null, so the NodeDestroyed
  // calls made while the model goes skip the form.
  delete m_pForm.data();
  // Destroying the model frees the records of the shown nodes and nulls their slots. The loop
  // below then deletes what is left, the hidden entries, so the model must be reset first.
  m_model.reset();
  for (tagNode* r : m_Nodes) delete r;
  for (tagObjectList* e : m_ObjectList) delete e;
  for (tagObjectList* e : m_ShopList) delete e;
  ReleaseHeldModels();
}

// Replaces the mode and the action list completely, so it can be called again on the same tree.
void TZELTSimpleContainerTree::SetVariant(TreeKind kind) {
  m_pVariant = &TreeVariant(kind);
  m_sMode = m_pVariant->initialMode;
  m_ContextActions.clear();
  for (const auto& name : m_pVariant->contextActions) m_ContextActions.push_back({name, -1});
}

namespace {
template <TreeKind K>
HRESULT createTree(IUnknown* pUnkOuter, TUnknown** ppObj) {
  if (!ppObj) return E_POINTER;
  // The non-throwing new turns lack of memory into a null result, which is stored for the caller
  // and reported as E_OUTOFMEMORY.
  auto* t = new (std::nothrow) TZELTSimpleContainerTree(pUnkOuter);
  if (t) t->SetVariant(K);
  *ppObj = t;
  return t ? S_OK : E_OUTOFMEMORY;
}
}  // namespace

HRESULT TZELTSimpleContainerTree::CreateAnalysis(IUnknown* o, TUnknown** pp) { return createTree<TreeKind::Analysis>(o, pp); }
HRESULT TZELTSimpleContainerTree::CreatePlant(IUnknown* o, TUnknown** pp) { return createTree<TreeKind::Plant>(o, pp); }
HRESULT TZELTSimpleContainerTree::CreateModel(IUnknown* o, TUnknown** pp) { return createTree<TreeKind::Model>(o, pp); }
HRESULT TZELTSimpleContainerTree::CreateElement(IUnknown* o, TUnknown** pp) { return createTree<TreeKind::Element>(o, pp); }

HRESULT TZELTSimpleContainerTree::Init() {
  HRESULT hr = TUnknownT::Init();
  if (FAILED(hr)) return hr;
  // The selection object; the tree works without one (nothing is passed on then).
  if (FAILED(CoCreateInstance(CLSID_DragOBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IDragOBJIDInit,
                              reinterpret_cast<void**>(&m_pSelection))))
    m_pSelection = nullptr;
  return S_OK;
}

HRESULT TZELTSimpleContainerTree::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IObjectContainerEventHandler)
    return ReturnInterface(static_cast<IObjectContainerEventHandler*>(this), ppv);
  if (riid == IID_IUserEventHandler) return ReturnInterface(static_cast<IUserEventHandler*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TZELTSimpleContainerTree::FinalRelease() {
  // The event link goes first, so the container lets go of this handler before the rest of the
  // object is taken down.
  UnadviseContainer();
  if (m_pSelection) {
    m_pSelection->Release();
    m_pSelection = nullptr;
  }
  TUnknownT::FinalRelease();
}

LANGID TZELTSimpleContainerTree::Language() const {
  // The first non-zero value wins: the override, then the configured language, then the user's
  // default.
  if (m_langOverride) return m_langOverride;
  const LANGID configured = qx::fw::ConfiguredLanguage();
  return configured ? configured : qx::fw::UserDefaultLanguage();
}

HIMAGELIST TZELTSimpleContainerTree::ImageList() const {
  return m_pClassesInfo ? m_pClassesInfo->GetImageList(16) : nullptr;
}

int TZELTSimpleContainerTree::OverlayImage(int overlay) const {
  // Overlays 0 to 2 are the form's own marks, stored right after the default image: with the
  // default image at 40 they are 41, 42 and 43. Overlays 3 to 6 are the four alarm pictures. Other
  // values give -1.
  if (overlay >= 0 && overlay < 3) return overlay + 1 + static_cast<int>(m_nDefaultImage);
  if (overlay >= 3 && overlay < 7) return m_Overlays[overlay - 3];
  return -1;
}

// ---- IEditObject ----

HRESULT TZELTSimpleContainerTree::UnbindFromObject() {
  // While this is false, NodeSelected clears the selection object but passes nothing on, so
  // emptying the tree does not announce nodes that are going away.
  m_bReady = false;
  UnadviseContainer();
  m_model->clear();
  // Clearing the model frees the records of shown nodes. The entries of hidden objects have no
  // node and need this second step.
  FreeHiddenEntries();
  ClearCreateMenu();
  m_bReady = true;
  TUnknownT::UnbindFromObject();
  return S_OK;
}

HRESULT TZELTSimpleContainerTree::Command(DWORD dwCode) {
  TUnknownT::Command(dwCode);
  switch (dwCode) {
    case F_EO_CANCEL:
    case F_EO_UPDATE:
      m_bReady = false;
      Reload();
      return S_OK;
    case F_EO_APPLY:
      // A non-zero answer covers both pages that did not apply and a failed lookup of the pages;
      // each is reported as E_PENDING.
      return PagesPending() != 0 ? static_cast<HRESULT>(0x8000000Au) : S_OK;
    case F_EO_SHOW:
      Show();
      return S_OK;
    case F_EO_HIDE:
      Hide();
      return S_OK;
    case F_EO_ENTERCONTROL:
      if (m_pForm) {
        const DWORD kind = LastJournalKind();
        // Kinds 1 to 6 map to the texts 11700 to 11705, for example kind 3 to 11702. An empty
        // journal passes -1, and a kind above 6 passes 0.
        m_pForm->UpdateUndoItem(kind == 0 ? -1 : kind <= 6 ? static_cast<int>(11700 + kind - 1) : 0);
      }
      return S_OK;
    case F_EO_SETFOCUS:
      if (m_pForm && m_pForm->TreeView->isVisible() && m_pForm->TreeView->focusPolicy() != Qt::NoFocus)
        m_pForm->TreeView->setFocus();
      return S_OK;
    default:
      return S_OK;
  }
}

void TZELTSimpleContainerTree::Show() {
  m_bReady = true;
  if (m_pForm) {
    // Show may be called twice without a Hide between, so the earlier array is released before a
    // new one is made.
    ReleaseHeldModels();
    if (SUCCEEDED(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IZeltCommon_ObjectRefArray, reinterpret_cast<void**>(&m_pHeldModels))) &&
        m_pContainer) {
      qx::ObjInfoHolder info;
      // The machine models found under the root are opened and their references kept in the array
      // while the tree is shown. Hide and the destructor let them go.
      if (SUCCEEDED(m_pContainer->FindSubChildren(&m_RootObjid, &cls::kMachineModel, nullptr, 0, 1, info.get())))
        for (DWORD i = 0; i < info->nCount; ++i) {
          qx::ComPtr<IUnknown> model;
          if (SUCCEEDED(m_pContainer->OpenObject(&info->aObjectId[i], nullptr, IID_IUnknown, model.put_void(), 0)) &&
              model)
            m_pHeldModels->Add(model.get());
        }
    }
    ApplyModeActions();
    m_pForm->update();
    // Without a previous node, a refusal inside NodeSelected leads to an empty selection and not
    // back to a node from before the tree was hidden. It is set again after the selection was
    // announced.
    m_pForm->m_pPrevSelected = nullptr;
    if (m_pFrameUserHandler) m_pFrameUserHandler->OnEvent(static_cast<IUserEventHandler*>(this), 16, 0);
    if (m_pSelected) {
      NodeSelected(m_pSelected->data);
      m_pForm->m_pPrevSelected = m_pSelected;
      AppendHistory(m_pSelected);
    }
    // The actions are shared with the other trees: they still say what the one shown before
    // allowed for its selection.
    m_pForm->UpdateActions();
    if (m_pForm->TreeView->isVisible()) m_pForm->TreeView->setFocus();
  }
  ShowFindForm();
}

void TZELTSimpleContainerTree::Hide() {
  ReleaseHeldModels();
  // Must come before NodeSelected(nullptr) and any later selection change: a hidden tree passes no
  // selection on.
  m_bReady = false;
  if (m_pFrameUserHandler) m_pFrameUserHandler->OnEvent(static_cast<IUserEventHandler*>(this), 32, 0);
  NodeSelected(nullptr);
  // The Add window hides with the tree; a hidden one closes.
  if (TZELTFindFrameForm* f = m_pFindFrame ? m_pFindFrame->form() : nullptr) {
    if (f->isVisible())
      f->hide();
    else
      CloseFindForm();
  }
  // A hidden tree has no undo text of its own to offer: -1 stands for an empty journal and 0 for
  // one with entries.
  if (m_pForm) m_pForm->UpdateUndoItem(LastJournalKind() == 0 ? -1 : 0);
}

void TZELTSimpleContainerTree::ReleaseHeldModels() {
  if (m_pHeldModels) {
    m_pHeldModels->Release();
    m_pHeldModels = nullptr;
  }
}

namespace {
// A module interface of the shell with one lock, or null.
template <class I>
I* lockedModule(IUserModuleInteraction* host, const char16_t* name, REFIID iid) {
  // The result carries a reference from GetModuleInterface and, where the module supports it, a
  // lock. Give both back with unlockModule; a plain Release would leave the lock.
  if (!host) return nullptr;
  I* p = nullptr;
  if (host->GetModuleInterface(name, iid, reinterpret_cast<void**>(&p)) != S_OK || !p) return nullptr;
  qx::ComPtr<IUserModuleReferenses> refs;
  if (SUCCEEDED(p->QueryInterface(IID_IUserModuleReferenses, refs.put_void())) && refs) refs->Lock();
  return p;
}
void unlockModule(IUnknown* p) {
  if (!p) return;
  qx::ComPtr<IUserModuleReferenses> refs;
  // The lock is given back before the reference, while the pointer is still sure to be valid.
  if (SUCCEEDED(p->QueryInterface(IID_IUserModuleReferenses, refs.put_void())) && refs) refs->ReleaseReference();
  p->Release();
}
}  // namespace

HRESULT TZELTSimpleContainerTree::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  // The control is made once. Later calls return the same form until DestroyControl has run.
  if (m_pForm) {
    *ppControl = m_pForm;
    return S_OK;
  }
  *ppControl = nullptr;
  if (!m_pFrame) return E_FAIL;
  // The frame's event sinks come through its service lookup: a null service passes the pane
  // that hosts the tree and reaches the editor's frame, which routes the selection. The pane's
  // own sinks would take the selection as its own object and rebind the tree pane to it.
  IEventHandler* handler = nullptr;
  IUserEventHandler* userHandler = nullptr;
  if (FAILED(m_pFrame->QueryObject(GUID_NULL, IID_IEventHandler, reinterpret_cast<void**>(&handler))) || !handler)
    return E_FAIL;
  if (FAILED(m_pFrame->QueryObject(GUID_NULL, IID_IUserEventHandler, reinterpret_cast<void**>(&userHandler))) ||
      !userHandler) {
    // Both sinks are required. The first is released here because the members are set only when
    // both were found, and a failed call leaves them as they were.
    handler->Release();
    return E_FAIL;
  }
  m_pFrameHandler = handler;
  m_pFrameUserHandler = userHandler;
  if (FAILED(m_pFrame->QueryObject(SID_UserModuleInteraction, IID_IUserModuleInteraction,
                                   reinterpret_cast<void**>(&m_pHost))))
    m_pHost = nullptr;
  // Shell modules; any of them may be missing, and its features are then absent.
  m_pAction = lockedModule<IUserAction>(m_pHost, u"CONFIG_ACTION", IID_IUserAction);
  m_pCommonVisual = lockedModule<IUserCommonVisualObjects>(m_pHost, u"COMMON_VISUAL", IID_IUserCommonVisualObjects);
  if (m_pCommonVisual) {
    // Both status items are optional. A failed lookup sets the pointer to null, which the other
    // code tests before use.
    if (FAILED(m_pCommonVisual->GetCommonObjectIface(u"STATUS_PATH", GUID_StatusBarTextItem,
                                                     IID_IUserStatusBarTextItem,
                                                     reinterpret_cast<void**>(&m_pPathItem))))
      m_pPathItem = nullptr;
    if (SUCCEEDED(m_pCommonVisual->GetCommonObjectIface(u"STATUS_PBAR", GUID_StatusBarProgressItem,
                                                        IID_IUserStatusBarProgressItem,
                                                        reinterpret_cast<void**>(&m_pProgressItem))) &&
        m_pProgressItem) {
      m_pProgressItem->SetMin(0);
      m_pProgressItem->SetMax(100);
      m_pProgressItem->SetFlags(m_pProgressItem->GetFlags(nullptr) == S_OK ? USER_ITEM_VISIBLE : USER_ITEM_VISIBLE);
    } else {
      m_pProgressItem = nullptr;
    }
  }
  m_pMainMenu = lockedModule<IUserMenu>(m_pHost, u"MAINMENU", IID_IUserMenu);
  if (m_pMainMenu) {
    qx::ComPtr<IUserMenuItem> root;
    qx::ComPtr<IUserItemsParent> rootItems, editItems;
    qx::ComPtr<IUserMenuItem> editing;
    // The walk goes from the main item to EDITING and then to UNDO. If any step fails, the tree
    // keeps a null undo item and the menu entry is left alone.
    if (SUCCEEDED(m_pMainMenu->GetMainItem(root.put())) && root &&
        SUCCEEDED(root->QueryInterface(IID_IUserItemsParent, rootItems.put_void())) && rootItems &&
        SUCCEEDED(rootItems->GetByName(u"EDITING", IID_IUserMenuItem, editing.put_void())) && editing &&
        SUCCEEDED(editing->QueryInterface(IID_IUserItemsParent, editItems.put_void())) && editItems &&
        SUCCEEDED(editItems->GetByName(u"UNDO", IID_IUserMenuItem, reinterpret_cast<void**>(&m_pUndoItem))))
      ;
    else
      m_pUndoItem = nullptr;
  }

  m_pForm = new TZELTSimpleContainerTreeForm(this);
  // The view gets its selection model together with the data model, and Select relies on it. The
  // model must therefore be set before anything selects.
  m_pForm->TreeView->setModel(m_model.get());
  QObject::connect(m_pForm->TreeView, &QTreeView::expanded, m_pForm, [this](const QModelIndex& i) {
    // The form loads a node's children when it is expanded.
    if (TTreeNode* n = TTreeNodeModel::nodeOf(i)) {
      // The node keeps its own copy of the view's expanded state. Select, ObjectCreated and
      // ChildrenReordered read it, so both signals must keep it current.
      n->expanded = true;
      FetchChildren(n);
      // An element model opens its multi-channel points too (posted: the view is expanding).
      if (n->data && n->data->clsid == cls::kElementModel) {
        // Ids are collected and not nodes, because the posted call may run after a node was
        // removed. FindNode then gives null and the entry is skipped.
        std::vector<OBJID> multi;
        for (TTreeNode* c : n->children)
          if (c->data && c->data->clsid == cls::kMultiPoint && !c->expanded) multi.push_back(c->data->objid);
        if (!multi.empty())
          QTimer::singleShot(0, m_pForm, [this, multi] {
            for (const OBJID& id : multi)
              if (TTreeNode* c = FindNode(id)) Expand(c);
          });
      }
    }
  });
  QObject::connect(m_pForm->TreeView, &QTreeView::collapsed, m_pForm, [](const QModelIndex& i) {
    if (TTreeNode* n = TTreeNodeModel::nodeOf(i)) n->expanded = false;
  });
  m_pForm->Attach();
  const bool layout = m_bLayoutMode != 0;
  if (layout) m_pForm->TreeView->hide();
  ApplyScale();
  // In layout mode the icons and the create menu are not built; the tree view is hidden as well.
  if (!layout) InitImages();
  qx::ComPtr<IUserPropertiesExchange> props;
  if (SUCCEEDED(m_pFrame->QueryObject(SID_UserProperties, IID_IUserPropertiesExchange, props.put_void())) && props) {
    // The rules are copied out of the shell's structure, and without an S_OK answer the present
    // ones stay.
    const TCreateStructList* list = nullptr;
    if (props->GetClassStruct(&m_pVariant->classId, 0, &list) == S_OK && list) m_CreateRules = *list;
  }
  m_pForm->miAddExtern->setVisible(m_pVariant->addExternVisible);
  // The model already refuses edits through its flags. Here the view also stops offering the menu,
  // the drag and the inline editor.
  if (m_pVariant->readOnly) {
    m_pForm->TreeView->setContextMenuPolicy(Qt::NoContextMenu);
    m_pForm->TreeView->setDragEnabled(false);
    m_pForm->TreeView->setAcceptDrops(false);
    m_pForm->TreeView->viewport()->setAcceptDrops(false);
    m_pForm->TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  }
  *ppControl = m_pForm;
  return S_OK;
}

// Gives back what GetControl acquired and leaves each pointer null, so the control can be made
// again later. The model and its nodes stay.
void TZELTSimpleContainerTree::DestroyControl() {
  if (m_pFrameHandler) m_pFrameHandler->Release();
  m_pFrameHandler = nullptr;
  if (m_pFrameUserHandler) m_pFrameUserHandler->Release();
  m_pFrameUserHandler = nullptr;
  unlockModule(m_pAction);
  m_pAction = nullptr;
  // The two status items came from the common visual module, so they are released before that
  // module is unlocked.
  if (m_pPathItem) m_pPathItem->Release();
  m_pPathItem = nullptr;
  if (m_pProgressItem) m_pProgressItem->Release();
  m_pProgressItem = nullptr;
  unlockModule(m_pCommonVisual);
  m_pCommonVisual = nullptr;
  if (m_pUndoItem) {
    // The menu item belongs to the shell and outlives this tree, so it gets the plain undo caption
    // back.
    m_pUndoItem->SetCaption(treeText(1007).c_str());
    m_pUndoItem->Release();
    m_pUndoItem = nullptr;
  }
  unlockModule(m_pMainMenu);
  m_pMainMenu = nullptr;
  if (m_pHost) m_pHost->Release();
  m_pHost = nullptr;
  m_pSelected = nullptr;
  delete m_pForm.data();
  m_pForm = nullptr;
}

void TZELTSimpleContainerTree::InitImages() {
  if (!m_pClassesInfo || !m_pForm) return;
  bool first = true;
  for (const QImage& img : m_pForm->DefImages) {
    const LONG i = m_pClassesInfo->AddIcon(&img, 16);
    // Only the first index is remembered. The marks are found by counting on from it, which relies
    // on AddIcon handing out consecutive numbers.
    if (first) m_nDefaultImage = i;
    first = false;
  }
  const char16_t* alarms[] = {u",ICON_ALARM_0", u",ICON_ALARM_1", u",ICON_ALARM_SHORT_0", u",ICON_ALARM_SHORT_1"};
  // The array order fixes the overlay numbers: entry 0 is overlay 3 and entry 1 is overlay 4, the
  // two that SetNodeOverlay uses for alarm states.
  for (int i = 0; i < 4; ++i) m_Overlays[i] = m_pClassesInfo->GetLocationImageIndex(alarms[i], 16);
  m_DataSources.clear();
  GUID_BUFFER_tag buf{0, nullptr};
  if (SUCCEEDED(m_pClassesInfo->EnumCategoryClasses(cls::kCatDataSource, &buf))) {
    m_DataSources.assign(buf.aGuids, buf.aGuids + buf.nCount);
    // The GUID array was allocated for the caller, so it is freed here once its contents are
    // copied.
    CoTaskMemFree(buf.aGuids);
  }
  BuildCreateMenu();
}

void TZELTSimpleContainerTree::ClearCreateMenu() {
  if (m_pForm) m_pForm->miCreateObject->clear();
}

void TZELTSimpleContainerTree::BuildCreateMenu() {
  if (!m_pForm || !m_pClassesInfo) return;
  // The menu is rebuilt from empty, so repeated calls do not double its entries.
  ClearCreateMenu();
  for (const GUID& cat : {cls::kCatStructureNode, cls::kCatDataStorage, cls::kCatDataProcessing, cls::kCatDataSource,
                          cls::kCatSpecial}) {
    GUID_BUFFER_tag buf{0, nullptr};
    if (FAILED(m_pClassesInfo->EnumCategoryClasses(cat, &buf))) continue;
    // The classes are copied and the buffer freed first, so the loop may skip entries without
    // leaking it.
    std::vector<GUID> classes(buf.aGuids, buf.aGuids + buf.nCount);
    CoTaskMemFree(buf.aGuids);
    for (const GUID& c : classes) {
      if (!IsClassShown(c)) continue;
      LPCWSTR name = m_pClassesInfo->GetClassDisplayName(c);
      QAction* a = m_pForm->miCreateObject->addAction(QString::fromStdU16String(name ? name : u""));
      // The class id travels in the action as text, which lets a handler of the menu tell which
      // class was chosen.
      a->setData(QString::fromStdU16String(qx::guidToString(c)));
      const LONG img = ClassImageIndex(c);
      HIMAGELIST list = ImageList();
      if (list && img >= 0 && list->Image(img)) a->setIcon(QIcon(QPixmap::fromImage(*list->Image(img))));
    }
  }
}

// ---- the class filter and images ----

bool TZELTSimpleContainerTree::IsClassShown(const GUID& clsid) {
  // These two classes depend on the language and not on registered viewers: they are hidden under
  // LANGID 1033, US English. They bypass the cache, so a changed language takes effect at once.
  if (clsid == cls::kPcx25 || clsid == cls::kPcx45) return Language() != 1033;
  const auto it = m_ShownCache.find(clsid);
  if (it != m_ShownCache.end()) return it->second;
  bool shown = false;
  if (m_pClassesInfo) {
    GUID_BUFFER_tag buf{0, nullptr};
    if (SUCCEEDED(m_pClassesInfo->EnumClassViewers(clsid, 1, &CATID_PanelControl, &buf))) {
      // A class is shown when this variant's own class is among its panel viewers. The same object
      // can therefore be visible in one tree and hidden in another.
      for (DWORD i = 0; i < buf.nCount; ++i)
        if (buf.aGuids[i] == m_pVariant->classId) shown = true;
      CoTaskMemFree(buf.aGuids);
    }
  }
  // A negative answer is kept too, since this is asked for each child during loading.
  m_ShownCache[clsid] = shown;
  return shown;
}

// Returns -1 without class information. AddNode replaces that with the default image.
LONG TZELTSimpleContainerTree::ClassImageIndex(const GUID& clsid) const {
  return m_pClassesInfo ? m_pClassesInfo->GetClassImageIndex(clsid, 16) : -1;
}

void TZELTSimpleContainerTree::SetNodeOverlay(TTreeNode* node) {
  if (!node || !node->data) return;
  const tagNode* r = node->data;
  if (m_pVariant->classId == cls::kTreeAnalysis) {
    // States 3 and 4 take the first alarm picture, 5 and 6 the second, and any other state removes
    // the mark.
    node->overlay = r->state == 3 || r->state == 4 ? 3 : r->state == 5 || r->state == 6 ? 4 : -1;
  } else {
    // Two flag bits choose the mark: 0x40000 alone gives 0, 0x80000 alone gives 1, and both
    // together give 2. With flags 0xC0001 the mask leaves 0xC0000, so the mark is 2.
    const DWORD f = r->flags & 0xC0000;
    if (f == 0xC0000)
      node->overlay = 2;
    else if (f == 0x80000)
      node->overlay = 1;
    else if (f == 0x40000)
      node->overlay = 0;
  }
  m_model->changed(node);
}

// ---- the node table ----

void TZELTSimpleContainerTree::StoreRecord(tagNode* record) {
  // A slot left by a freed record is reused before the table grows.
  if (!m_FreeSlots.empty()) {
    const size_t slot = *m_FreeSlots.begin();
    m_FreeSlots.erase(m_FreeSlots.begin());
    m_Nodes[slot] = record;
  } else {
    m_Nodes.push_back(record);
  }
  // Needs record->treeNode to be set already. Since hidden entries are kept out of this map, a hit
  // in FindNode is a record that was stored with a node.
  if (record->treeNode && qx::isValidObjid(record->objid)) m_ByObject[record->objid] = record;
  // Both the hidden object's own entry and the nodes shown through it are listed under its id.
  // ObjectDeleted needs both kinds.
  if (qx::isValidObjid(record->hiddenParent)) m_ByHidden[record->hiddenParent].push_back(record);
}

void TZELTSimpleContainerTree::FreeRecord(tagNode* record) {
  const auto it = std::find(m_Nodes.begin(), m_Nodes.end(), record);
  if (it != m_Nodes.end()) {
    *it = nullptr;
    // The slot is nulled and noted as free, not erased, so loops over the table must expect null
    // entries.
    m_FreeSlots.insert(static_cast<size_t>(it - m_Nodes.begin()));
  }
  if (qx::isValidObjid(record->objid)) {
    const auto o = m_ByObject.find(record->objid);
    // The entry is erased only if it still points to this record, so another record stored for the
    // same object keeps its place.
    if (o != m_ByObject.end() && o->second == record) m_ByObject.erase(o);
  }
  if (qx::isValidObjid(record->hiddenParent)) {
    const auto h = m_ByHidden.find(record->hiddenParent);
    if (h != m_ByHidden.end()) {
      std::erase(h->second, record);
      // An empty list must not stay behind: AddNode and ObjectCreated take the mere presence of
      // the key to mean that the hidden object is known.
      if (h->second.empty()) m_ByHidden.erase(h);
    }
  }
  delete record;
}

void TZELTSimpleContainerTree::FreeHiddenEntries() {
  // Collected first and freed afterwards, so the table is not changed while it is being walked.
  std::vector<tagNode*> hidden;
  for (tagNode* r : m_Nodes)
    if (r && !r->treeNode) hidden.push_back(r);
  for (tagNode* r : hidden) FreeRecord(r);
}

// The model calls this for each node just before freeing it. Any new member that keeps a raw node
// pointer must be cleared here too, or it will dangle.
void TZELTSimpleContainerTree::NodeDestroyed(TTreeNode* node) {
  if (m_pSelected == node) m_pSelected = nullptr;
  if (m_pForm && m_pForm->m_pPrevSelected == node) m_pForm->m_pPrevSelected = nullptr;
  if (m_pForm && m_pForm->m_pShownNode == node) m_pForm->m_pShownNode = nullptr;
  ClearHistoryNode(node);
  if (node->data) {
    // The link is cut in both directions around FreeRecord, so neither side is left pointing at
    // the other.
    node->data->treeNode = nullptr;
    FreeRecord(node->data);
    node->data = nullptr;
  }
}

void TZELTSimpleContainerTree::ClearHistoryNode(TTreeNode* node) {
  const auto drop = [this](size_t i) {
    m_History.erase(m_History.begin() + static_cast<std::ptrdiff_t>(i));
    // The position moves back with the entries in front of it, so it keeps naming the same entry.
    // It does not go below zero here.
    if (static_cast<int>(i) <= m_nHistoryPos && m_nHistoryPos > 0) --m_nHistoryPos;
  };
  // Runs from the end so that an erase does not shift entries still to be visited. Example: in A B
  // A C at position 3, removing B leaves A A C, the second A goes too, and A C remains at position
  // 1, still on C.
  for (size_t i = m_History.size(); i-- > 0;)
    if (m_History[i] == node) {
      drop(i);
      // The removal may leave two equal neighbours: the later one goes too.
      if (i > 0 && i < m_History.size() && m_History[i - 1] == m_History[i]) drop(i);
    }
  // Clamps the position to the last entry, and to -1 when the history has become empty.
  if (m_nHistoryPos >= static_cast<int>(m_History.size())) m_nHistoryPos = static_cast<int>(m_History.size()) - 1;
}

TTreeNode* TZELTSimpleContainerTree::FindNode(const OBJID& object) const {
  const auto it = m_ByObject.find(object);
  return it == m_ByObject.end() ? nullptr : it->second->treeNode;
}

TTreeNode* TZELTSimpleContainerTree::FindNodeByHiddenParent(const OBJID& object) const {
  const auto it = m_ByHidden.find(object);
  if (it == m_ByHidden.end()) return nullptr;
  // The hidden entry itself has no tree node: the first node shown through the object.
  for (const tagNode* r : it->second)
    if (r->treeNode) return r->treeNode;
  return nullptr;
}

bool TZELTSimpleContainerTree::NodeClass(TTreeNode* node, GUID* pClass) const {
  // On failure the output is left untouched, so callers set a default before the call.
  if (!node || !node->data || !pClass) return false;
  *pClass = node->data->clsid;
  return true;
}

// ---- loading ----

void TZELTSimpleContainerTree::BeginUpdate() {
  // Calls nest, for example when LoadChildren calls itself inside HandleBatch. The outermost pair
  // alone switches repainting, so each early return after BeginUpdate must call EndUpdate.
  if (m_nUpdateDepth++ == 0 && m_pForm) m_pForm->TreeView->setUpdatesEnabled(false);
}

void TZELTSimpleContainerTree::EndUpdate() {
  if (--m_nUpdateDepth == 0 && m_pForm) m_pForm->TreeView->setUpdatesEnabled(true);
}

// Drops the event link, finds the target again, and rebuilds the tree from its root object. It
// works in a fixed order: link, root, children, ready flag, selection.
HRESULT TZELTSimpleContainerTree::Reload() {
  UnadviseContainer();
  OBJID target = INVALID_OBJID;
  HRESULT hr = GetTargetObjid(&target);
  if (FAILED(hr)) return hr;
  m_TargetObjid = target;
  m_bReady = false;
  // m_TargetObjid must be set by now, because the subscription is made for that object. The link
  // also stands before the children are read, so changes made after the reading are reported.
  AdviseContainer();
  if (!m_pContainer) return E_FAIL;
  m_RootObjid = INVALID_OBJID;
  {
    qx::ObjInfoHolder info;
    if (SUCCEEDED(m_pContainer->EnumChildren(&target, 0x947, info.get())))
      for (DWORD i = 0; i < info->nCount; ++i)
        if (info->aClassId && info->aClassId[i] == m_pVariant->rootClass) m_RootObjid = info->aObjectId[i];
  }
  if (!qx::isValidObjid(m_RootObjid)) {
    // A target without a root object of this variant's class gets one here, so loading can change
    // the container.
    hr = CreateChild(target, m_pVariant->rootClass, &m_RootObjid, false);
    if (FAILED(hr)) return hr;
  }
  // A null node makes LoadChildren empty the model and create the root node. Depth 1 also reads
  // the level below the root's children, which gives them their expand marks.
  LoadChildren(nullptr, m_RootObjid, 1);
  Expand(m_model->first());
  // Must be set before the selection below, because NodeSelected passes nothing on while it is
  // false.
  m_bReady = true;
  Select(m_model->first());
  return S_OK;
}

void TZELTSimpleContainerTree::FetchChildren(TTreeNode* node) {
  // The loaded flag makes repeated calls harmless: Expand, the view's expanded signal and
  // fetchMore may all ask for the same node.
  if (node && node->data && !node->data->loaded) LoadChildren(node, node->data->objid, 1);
}

void TZELTSimpleContainerTree::Expand(TTreeNode* node) {
  if (!node) return;
  FetchChildren(node);
  // The flag is set here as well as in the signal handler, so it is right even when there is no
  // form or the view already has the node open.
  node->expanded = true;
  if (m_pForm) m_pForm->TreeView->expand(m_model->indexOf(node));
}

void TZELTSimpleContainerTree::Select(TTreeNode* node) {
  m_pSelected = node;
  if (!m_pForm) return;
  if (node) {
    // Opens the closed ancestors, since a current item inside a collapsed branch would not be
    // visible.
    for (TTreeNode* p = node->parent; p; p = p->parent)
      if (!p->expanded) {
        p->expanded = true;
        m_pForm->TreeView->expand(m_model->indexOf(p));
      }
    // The view reports the change during this call, so the form may react and even select another
    // node before it returns.
    m_pForm->TreeView->setCurrentIndex(m_model->indexOf(node));
  } else {
    m_pForm->TreeView->selectionModel()->clearCurrentIndex();
    m_pForm->TreeView->selectionModel()->clearSelection();
  }
  // The form may have refused the change and kept the node it had.
  m_pSelected = TTreeNodeModel::nodeOf(m_pForm->TreeView->currentIndex());
}

// Reads the children of an object and, with depth 1, the children of those. Example: for R with
// child A and grandchild B, depth 1 adds A and then B through a depth 0 call. R counts as loaded
// and A does not, so opening A later reads the level below B.
void TZELTSimpleContainerTree::LoadChildren(TTreeNode* node, const OBJID& object, int depth) {
  if (!m_pContainer) return;
  BeginUpdate();
  qx::ObjInfoHolder own;
  HRESULT hr = m_pContainer->GetObjectsInfo(&object, 1, kLoadMask, own.get());
  // The object itself must still exist. Otherwise nothing is changed, not even by the full clear
  // below.
  if (FAILED(hr) || own->nCount != 1) {
    EndUpdate();
    return;
  }
  const qx::ObjInfoRow self = qx::objInfoRows(*own.get(), INVALID_GUID).front();
  // No node means a fresh tree: everything shown and all hidden entries go before the root node is
  // made.
  if (!node) {
    m_model->clear();
    FreeHiddenEntries();
    node = AddNode(nullptr, object, INVALID_OBJID, self.flags, self.state, self.clsid, self.name, self.note, false);
    if (!node) {
      EndUpdate();
      return;
    }
  }
  qx::ObjInfoHolder kids;
  if (FAILED(m_pContainer->EnumChildren(&object, kLoadMask, kids.get()))) {
    EndUpdate();
    return;
  }
  // Under this class the viewer filter does not apply, and children other than machine models are
  // shown even if their class is normally hidden.
  const bool outOfRoute = self.clsid == cls::kOutOfRoute;
  for (const qx::ObjInfoRow& c : qx::objInfoRows(*kids.get(), INVALID_GUID)) {
    TTreeNode* added = nullptr;
    if (IsClassShown(c.clsid) || (outOfRoute && c.clsid != cls::kMachineModel)) {
      added = AddNode(node, c.id, INVALID_OBJID, c.flags, c.state, c.clsid, c.name, c.note, true);
    } else if (c.clsid == cls::kMachineModel) {
      // A hidden machine model is transparent: its shown children stand under the node.
      AddNode(node, INVALID_OBJID, c.id, c.flags, c.state, c.clsid, c.name, c.note, false);
      // The hidden model's own entry was added just before. That order matters: AddNode refuses
      // the entry once children are registered under the model's id.
      qx::ObjInfoHolder grand;
      if (SUCCEEDED(m_pContainer->EnumChildren(&c.id, kLoadMask, grand.get())))
        for (const qx::ObjInfoRow& g : qx::objInfoRows(*grand.get(), INVALID_GUID)) {
          if (!IsClassShown(g.clsid)) continue;
          // The node hangs under the visible parent but remembers the model as its hidden parent,
          // so deleting the model can find and remove it.
          TTreeNode* n = AddNode(node, g.id, c.id, g.flags, g.state, g.clsid, g.name, g.note, true);
          if (depth > 0 && n) LoadChildren(n, g.id, depth - 1);
        }
      continue;
    }
    // For a child that already has a node AddNode returns that node, so a second read adds what is
    // missing and does not move what is there.
    if (depth > 0 && added) LoadChildren(added, c.id, depth - 1);
  }
  // Depth 0 reads the children but not the level below them, so the node stays marked as not
  // loaded and is read again when opened.
  if (node->data) node->data->loaded = depth != 0;
  EndUpdate();
}

// Gives the zero-based place of an object among its container siblings: for X, Y, Z the answer for
// Z is 2. An object not in the list, or a failed enumeration, gives -1. During a batch the list of
// a parent is read once and reused.
int TZELTSimpleContainerTree::ContainerIndex(const OBJID& parent, const OBJID& object) {
  auto cached = m_BatchPositions.find(parent);
  if (cached == m_BatchPositions.end()) {
    qx::ObjInfoHolder info;
    std::unordered_map<OBJID, int, qx::ObjidHash> positions;
    if (SUCCEEDED(m_pContainer->EnumChildren(&parent, 1, info.get())))
      for (DWORD i = 0; i < info->nCount; ++i) positions.emplace(info->aObjectId[i], static_cast<int>(i));
    // Outside a batch the positions are not kept, because no later step would discard them when
    // the order changes.
    if (!m_bInBatch) {
      const auto it = positions.find(object);
      return it == positions.end() ? -1 : it->second;
    }
    cached = m_BatchPositions.emplace(parent, std::move(positions)).first;
  }
  const auto it = cached->second.find(object);
  return it == cached->second.end() ? -1 : it->second;
}

// Creates the record and, for a valid object id, its tree node. An object already in the tree is
// returned as it is, with its old name and flags. An invalid object id makes a hidden entry
// without a node, and the result is then null. With keepOrder the node is appended, as the caller
// delivers objects in container order.
TTreeNode* TZELTSimpleContainerTree::AddNode(TTreeNode* parent, const OBJID& object, const OBJID& hiddenParent,
                                              DWORD flags, DWORD state, const GUID& clsid,
                                              const std::u16string& name, const std::u16string& picture,
                                              bool keepOrder) {
  const bool valid = qx::isValidObjid(object);
  if (valid) {
    if (TTreeNode* n = FindNode(object)) return n;
  } else if (m_ByHidden.count(hiddenParent)) {
    // The hidden object is already known (its entry or the children shown through it).
    return nullptr;
  }
  TTreeNode* tn = nullptr;
  if (valid) {
    TTreeNode* before = nullptr;
    if (parent && !keepOrder && m_pContainer) {
      // An event names the object's parent; only other callers ask the container for it.
      OBJID containerParent = m_EventParent;
      if (qx::isValidObjid(containerParent) || SUCCEEDED(m_pContainer->GetParent(&object, &containerParent))) {
        const int idx = ContainerIndex(containerParent, object);
        // Most events add after the last loaded sibling: look there first.
        const auto indexOfNode = [&](TTreeNode* c) {
          return c->data && qx::isValidObjid(c->data->objid) ? ContainerIndex(containerParent, c->data->objid) : -1;
        };
        if (!parent->children.empty()) {
          // If the last sibling stands before the new object, the mark stays null and insert
          // appends, which spares a look at each of the others.
          const int last = indexOfNode(parent->children.back());
          if (!(last >= 0 && last < idx))
            for (TTreeNode* c : parent->children) {
              const int ci = indexOfNode(c);
              // Example: the container holds A B C D, the tree shows A C D, and B arrives at
              // position 1. D is at 3, so the siblings are searched; A at 0 is passed and C at 2
              // becomes the mark. Siblings with another container parent give -1 and are skipped.
              if (ci >= 0 && ci > idx) {
                before = c;
                break;
              }
            }
        }
      }
    }
    tn = m_model->insert(parent, before, name);
  }
  auto* record = new tagNode;
  record->objid = object;
  record->hiddenParent = hiddenParent;
  record->flags = flags;
  record->state = state;
  record->clsid = clsid;
  record->treeNode = tn;
  if (tn) {
    tn->data = record;
    // Without filter classes each node counts as marked, and the container is not asked.
    record->dataMark = m_FilterClasses.empty() || ComputeDataMark(object);
    LONG image = -1;
    if (flags & kTreeFlagOwnPicture) {
      // A picture that cannot be resolved leaves -1 and so no icon. The default image replaces a
      // missing class image only.
      image = m_pClassesInfo ? m_pClassesInfo->GetLocationImageIndex(picture.c_str(), 16) : -1;
    } else {
      image = ClassImageIndex(clsid);
      if (image == -1) image = m_nDefaultImage;
    }
    tn->image = tn->selectedImage = static_cast<int>(image);
  }
  // Comes after treeNode was set, because StoreRecord enters only records with a node into the
  // lookup by object.
  StoreRecord(record);
  // Beside setting the mark this tells the view that the node changed. It is needed since the
  // image was assigned after the row had been inserted.
  if (tn) SetNodeOverlay(tn);
  return tn;
}

bool TZELTSimpleContainerTree::ComputeDataMark(const OBJID& object) {
  if (m_FilterClasses.empty()) return true;
  if (!m_pContainer) return false;
  bool has = false;
  // One match is enough, so the search stops at the first filter class that has an object under
  // this one.
  for (const GUID& c : m_FilterClasses) {
    qx::ObjInfoHolder info;
    if (SUCCEEDED(m_pContainer->FindSubChildren(&object, &c, nullptr, 0, 1, info.get())) && info->nCount > 0) {
      has = true;
      break;
    }
  }
  if (!has) return false;
  qx::ComPtr<IObjectDataDefined> defined;
  if (FAILED(m_pContainer->QueryInterface(IID_IObjectDataDefined, defined.put_void())) || !defined) return false;
  // A match alone does not mark the node: the container must also report with S_OK that data is
  // defined for the object.
  return defined->IsDataDefined(&object) == S_OK;
}

void TZELTSimpleContainerTree::ShowObject(const OBJID& object) {
  if (!m_pContainer) return;
  TWaitCursor wait;
  OBJID lastAncestor = INVALID_OBJID;
  // Climbs from the object to the nearest ancestor with a node, loads below it and tries again.
  // Example: with only R shown in the chain R P M O, the first pass adds P and, through Expand, M.
  // The second starts at M and adds O.
  while (!FindNode(object)) {
    OBJID a = object;
    TTreeNode* found = nullptr;
    bool failed = false;
    while (!found) {
      OBJID up;
      if (FAILED(m_pContainer->GetParent(&a, &up)) || !qx::isValidObjid(up)) {
        failed = true;
        break;
      }
      a = up;
      found = FindNode(a);
    }
    // Meeting the same ancestor twice means that loading brought no new node on the way, for
    // example because a class is hidden. Without this test the loop would not end.
    if (failed || a == lastAncestor) break;
    lastAncestor = a;
    LoadChildren(found, a, 0);
    Expand(found);
  }
  if (TTreeNode* n = FindNode(object)) Select(n);
}

// ---- container events ----

HRESULT TZELTSimpleContainerTree::OnContainerNotify(const OBJINFO_tag* pInfo, DWORD count, const DWORD* aCodes) {
  if (!pInfo || !aCodes) return S_OK;
  // The rows and codes are copied out of the caller's buffers, since handling may be queued until
  // after this call has returned.
  std::vector<qx::ObjInfoRow> rows = qx::objInfoRows(*pInfo, INVALID_GUID);
  // Limits the codes to the smaller of the two counts, so neither array is read past its end.
  std::vector<DWORD> codes(aCodes, aCodes + std::min<DWORD>(count, pInfo->nCount));
  QObject* form = m_pForm.data();
  // Without a form the events are dropped, as nothing is shown.
  if (!form) return S_OK;
  if (QThread::currentThread() != form->thread()) {
    // A container that calls from its own threads: the batch is handled on the tree's thread,
    // the tree kept alive until then.
    qx::ComPtr<IUnknown> keep(GetControllingUnknown());
    // The form is the context object of the queued call, so a waiting batch is discarded if the
    // form is destroyed first.
    QMetaObject::invokeMethod(
        form,
        [this, keep, rows = std::move(rows), codes = std::move(codes)] { HandleBatch(rows, codes); },
        Qt::QueuedConnection);
    return S_OK;
  }
  HandleBatch(rows, codes);
  return S_OK;
}

void TZELTSimpleContainerTree::HandleBatch(const std::vector<qx::ObjInfoRow>& rows, const std::vector<DWORD>& codes) {
  if (!m_pForm) return;
  const size_t count = std::min(rows.size(), codes.size());
  const DWORD* aCodes = codes.data();
  BeginUpdate();
  // Lets ContainerIndex keep the positions it reads, so many creations under one parent need a
  // single enumeration.
  m_bInBatch = true;
  for (size_t i = 0; i < count; ++i) {
    const qx::ObjInfoRow& r = rows[i];
    switch (aCodes[i]) {
      case 0x1000:
        ObjectCreated(r.id, INVALID_OBJID, r.parent, r.clsid, r.name, r.note, r.flags, r.state);
        break;
      case 0x2000:
        ObjectDeleted(r.id);
        break;
      case 0x4000:
        ObjectChanged(r.id, r.name);
        break;
      case 0x20000:
        FlagsChanged(r.id, r.flags);
        break;
      case 0x40000:
        // The order changed: positions read earlier in this batch are stale.
        m_BatchPositions.erase(r.parent);
        ChildrenReordered(r.id, r.parent);
        m_BatchPositions.erase(r.parent);
        break;
      case 0x80000:
        PictureChanged(r.id, r.note, r.flags);
        break;
      case 0x200000:
        StateChanged(r.id, r.flags, r.state);
        break;
      default:
        break;
    }
  }
  m_bInBatch = false;
  // The positions hold for this batch alone; the next one must read them afresh.
  m_BatchPositions.clear();
  EndUpdate();
}

void TZELTSimpleContainerTree::ObjectCreated(const OBJID& object, const OBJID& other, const OBJID& parent,
                                             const GUID& clsid, const std::u16string& name,
                                             const std::u16string& picture, DWORD flags, DWORD state) {
  // The mark for a creation started from this tree serves one event. It is consumed even if the
  // function returns early, so a later foreign event does not take the selection.
  const bool direct = std::exchange(m_bIsDirectCreate, false);
  TTreeNode* parentNode = FindNode(parent);
  OBJID hidden = other;
  bool throughModel = false;
  const bool shown = IsClassShown(clsid);
  if (!parentNode && shown && m_ByHidden.count(parent) && m_pContainer) {
    OBJID machine;
    // The parent is a hidden object, so the machine above it is the node under which the new
    // object appears, with the hidden object noted as its route.
    if (m_pContainer->FindSubParent(&parent, &cls::kMachine, nullptr, &machine) == S_OK) {
      parentNode = FindNode(machine);
      hidden = parent;
      throughModel = parentNode != nullptr;
    }
  }
  // The parent is not in the tree, so there is nowhere to show the object. It will be read when
  // its branch is loaded.
  if (!parentNode) return;
  // Model and element trees open both nodes. The other trees open them only where a plant, a
  // machine shop or a machine is involved, as the node or as the new object.
  const auto expandRule = [&](TTreeNode* n, const GUID& c) {
    GUID nc = INVALID_GUID;
    NodeClass(n, &nc);
    return m_pVariant->classId == cls::kTreeModel || m_pVariant->classId == cls::kTreeElement || c == cls::kPlant ||
           c == cls::kMachineShop || c == cls::kMachine || nc == cls::kPlant || nc == cls::kMachineShop ||
           nc == cls::kMachine;
  };
  if (shown || throughModel) {
    // Spares AddNode the question for the parent. It is reset right after the call, so that other
    // callers do not get the parent of this event.
    m_EventParent = parent;
    TTreeNode* node = AddNode(parentNode, object, hidden, flags, state, clsid, name, picture, false);
    m_EventParent = INVALID_OBJID;
    if (expandRule(parentNode, clsid)) Expand(parentNode);
    // A node that is already open has its children, so neither loading nor selecting is repeated.
    if (!node || node->expanded) return;
    LoadChildren(node, object, 1);
    if (expandRule(node, clsid)) Expand(node);
    // Objects made by others do not move the selection. Nor do new points, and a new element model
    // does so only in the element tree.
    if (direct && m_pForm && m_pForm->TreeView->isVisible() && clsid != cls::kPoint && clsid != cls::kMultiPoint &&
        (clsid != cls::kElementModel || m_pVariant->classId == cls::kTreeElement))
      Select(node);
    return;
  }
  // A hidden class: the parent's children are read again, and the object's own children are
  // shown through it.
  LoadChildren(parentNode, parent, 1);
  if (!m_pContainer) return;
  qx::ObjInfoHolder kids;
  if (FAILED(m_pContainer->EnumChildren(&object, kLoadMask, kids.get()))) return;
  const OBJID through = qx::isValidObjid(other) ? other : object;
  for (const qx::ObjInfoRow& c : qx::objInfoRows(*kids.get(), INVALID_GUID)) {
    if (!IsClassShown(c.clsid))
      ObjectCreated(c.id, through, object, c.clsid, c.name, c.note, c.flags, c.state);
    else {
      // If the reload above has already added the child, AddNode returns the existing node and
      // nothing is doubled.
      m_EventParent = object;
      AddNode(parentNode, c.id, through, c.flags, c.state, c.clsid, c.name, c.note, false);
      m_EventParent = INVALID_OBJID;
    }
  }
}

// Must run before the node is removed, because it walks up from the current node by parent
// pointers. It acts only if the current node is the deleted one or lies below it.
void TZELTSimpleContainerTree::LeaveDeletedNode(TTreeNode* node) {
  if (!m_pForm) return;
  TTreeNode* current = TTreeNodeModel::nodeOf(m_pForm->TreeView->currentIndex());
  TTreeNode* n = current;
  while (n && n != node) n = n->parent;
  if (!n) return;
  // The view would leave the selection nowhere when the node was an only child or held it further
  // down, and pages that keep edits of the deleted object (which have nowhere to go now) would
  // refuse the change: the pages would go on showing the deleted object.
  m_pForm->m_pPrevSelected = nullptr;
  m_pForm->m_bLeavingDeleted = true;
  // The parent takes the selection. For a root it is null, which clears the selection.
  Select(node->parent);
  m_pForm->m_bLeavingDeleted = false;
}

void TZELTSimpleContainerTree::ObjectDeleted(const OBJID& object) {
  if (TTreeNode* node = FindNode(object)) {
    LeaveDeletedNode(node);
    m_model->remove(node);
    // The entry goes with the object. When it was the one shown, the list's change handler shows
    // the entry that takes its place (it ignores a choice of the entry it shows already); a
    // deletion never chooses the "new" entry, which would make an object.
    const auto drop = [](std::vector<tagObjectList*>& list, QComboBox* combo, int& shown, int removed) {
      delete list[static_cast<size_t>(removed)];
      list.erase(list.begin() + removed);
      // An entry removed in front of the shown one shifts its number: with entry 2 shown and entry
      // 0 removed, the shown number becomes 1. If the shown entry itself goes, -1 makes the next
      // choice count as a change.
      const bool wasShown = shown == removed;
      if (wasShown)
        shown = -1;
      else if (shown > removed)
        --shown;
      combo->removeItem(removed);
      if (combo->currentIndex() < 0 && combo->count() > 0) combo->setCurrentIndex(0);
      const int now = combo->currentIndex();
      // An entry without a valid object id is the one that stands for a new object. The choice
      // steps back to the entry before it, if there is one.
      if (wasShown && now >= 0 && static_cast<size_t>(now) < list.size() &&
          !qx::isValidObjid(list[static_cast<size_t>(now)]->objid)) {
        if (now > 0)
          combo->setCurrentIndex(now - 1);
        else
          shown = now;  // nothing left to show
      }
    };
    const int oi = m_bObjectListShown ? ObjectListIndex(object) : -1;
    if (oi >= 0) {
      if (m_pForm) {
        drop(m_ObjectList, m_pForm->ComboList, m_pForm->m_nObjectListIndex, oi);
        m_pForm->ObjectListChanged();
      } else {
        delete m_ObjectList[static_cast<size_t>(oi)];
        m_ObjectList.erase(m_ObjectList.begin() + oi);
      }
      // An object found in the object list is not looked up in the shop list.
      return;
    }
    const int si = m_bShopListShown ? ShopListIndex(object) : -1;
    if (si >= 0) {
      if (m_pForm) {
        drop(m_ShopList, m_pForm->AddComboList, m_pForm->m_nShopListIndex, si);
        m_pForm->ShopListChanged();
      } else {
        delete m_ShopList[static_cast<size_t>(si)];
        m_ShopList.erase(m_ShopList.begin() + si);
      }
    }
    return;
  }
  // A hidden object: its entries go, and so do the nodes shown through it.
  const auto it = m_ByHidden.find(object);
  if (it == m_ByHidden.end()) return;
  // Works on a copy, since FreeRecord edits the list in the map and erases it once it is empty.
  std::vector<tagNode*> records = it->second;
  for (tagNode* r : records)
    if (!r->treeNode) FreeRecord(r);
  // Each removal also frees the node's record and takes it off the hidden list, so the search
  // finds one node fewer every time and ends with null.
  while (TTreeNode* n = FindNodeByHiddenParent(object)) {
    LeaveDeletedNode(n);
    m_model->remove(n);
  }
}

void TZELTSimpleContainerTree::ObjectChanged(const OBJID& object, const std::u16string& name) {
  if (TTreeNode* node = FindNode(object)) {
    node->text = name;
    m_model->changed(node);
  }
  UpdatePathText();
  const auto rename = [&](std::vector<tagObjectList*>& list, QComboBox* combo, int i) {
    list[i]->name = name;
    if (!combo) return;
    // Signals are blocked so that the new text, or setting a missing current entry, is not taken
    // for a choice by the user.
    combo->blockSignals(true);
    combo->setItemText(i, QString::fromStdU16String(name));
    if (combo->currentIndex() < 0) combo->setCurrentIndex(i);
    combo->blockSignals(false);
  };
  if (m_bObjectListShown) {
    const int i = ObjectListIndex(object);
    if (i >= 0) {
      rename(m_ObjectList, m_pForm ? m_pForm->ComboList : nullptr, i);
      return;
    }
  }
  if (m_bShopListShown) {
    const int i = ShopListIndex(object);
    if (i >= 0) rename(m_ShopList, m_pForm ? m_pForm->AddComboList : nullptr, i);
  }
}

void TZELTSimpleContainerTree::FlagsChanged(const OBJID& object, DWORD flags) {
  if (TTreeNode* node = FindNode(object)) {
    // The record of a node found by FindNode can be used without a test, because AddNode links the
    // two before the object is registered.
    node->data->flags = flags;
    SetNodeOverlay(node);
  }
}

void TZELTSimpleContainerTree::PictureChanged(const OBJID& object, const std::u16string& picture, DWORD flags) {
  TTreeNode* node = FindNode(object);
  if (!node) return;
  node->data->flags = flags;
  LONG image = -1;
  // When the flag is gone, the node returns to the image of its class.
  if (flags & kTreeFlagOwnPicture)
    image = m_pClassesInfo ? m_pClassesInfo->GetLocationImageIndex(picture.c_str(), 16) : -1;
  else
    image = ClassImageIndex(node->data->clsid);
  node->image = node->selectedImage = static_cast<int>(image);
  m_model->changed(node);
}

void TZELTSimpleContainerTree::StateChanged(const OBJID& object, DWORD flags, DWORD state) {
  if (TTreeNode* node = FindNode(object)) {
    node->data->flags = flags;
    node->data->state = state;
    SetNodeOverlay(node);
  }
}

void TZELTSimpleContainerTree::ChildrenReordered(const OBJID& object, const OBJID& parent) {
  TTreeNode* node = FindNode(object);
  TTreeNode* parentNode = FindNode(parent);
  // The container parent may be a hidden model without a node. The children then stand under the
  // node's visible parent, and that one is read again.
  if (!parentNode && node) parentNode = node->parent;
  if (!node || !parentNode || !parentNode->data) return;
  // The id is kept and not the node, because the selected node may be among those destroyed below.
  const OBJID selected = m_pSelected && m_pSelected->data ? m_pSelected->data->objid : INVALID_OBJID;
  Select(nullptr);
  if (m_pForm) m_pForm->m_pPrevSelected = nullptr;
  const bool wasExpanded = parentNode->expanded;
  // LoadChildren does not move existing nodes, so a new order needs the children removed and read
  // again.
  m_model->removeChildren(parentNode);
  LoadChildren(parentNode, parentNode->data->objid, 1);
  if (wasExpanded) Expand(parentNode);
  // The former selection returns only if its node came back with this reload. A node from a deeper
  // level may not be there yet, and then nothing is selected.
  if (TTreeNode* again = qx::isValidObjid(selected) ? FindNode(selected) : nullptr) Select(again);
}

// ---- selection ----

HRESULT TZELTSimpleContainerTree::NodeSelected(tagNode* record) {
  // Cleared before any test, so that a null record or a tree that is not ready leaves no old
  // object in the selection.
  if (m_pSelection) m_pSelection->Clear();
  if (!m_bReady || !record || !m_pSelection) return S_OK;
  m_pSelection->SetInitInfo(&record->objid, &record->clsid);
  if (m_pContainer) {
    // Adds the hidden objects below the selected one, since they have no node of their own to be
    // selected by. It descends through hidden objects only: a shown child ends the path.
    const std::function<void(const OBJID&)> addHidden = [&](const OBJID& o) {
      qx::ObjInfoHolder info;
      if (FAILED(m_pContainer->EnumChildren(&o, 3, info.get()))) return;
      for (DWORD i = 0; i < info->nCount; ++i)
        if (!IsClassShown(info->aClassId[i])) {
          m_pSelection->SetInitInfo(&info->aObjectId[i], &info->aClassId[i]);
          addHidden(info->aObjectId[i]);
        }
    };
    addHidden(record->objid);
  }
  if (!EnableGUI(true, false)) return E_FAIL;
  if (m_pFrameHandler) {
    qx::ComPtr<IUnknown> data;
    m_pSelection->QueryInterface(IID_IUnknown, data.put_void());
    const HRESULT hr = m_pFrameHandler->EvDataChanged(nullptr, 1, data.get());
    if (FAILED(hr)) {
      // The frame refused the new object, so the tree returns to the node selected before, or to
      // none, and the caller gets the frame's error.
      Select(m_pForm ? m_pForm->m_pPrevSelected : nullptr);
      return hr;
    }
  }
  HRESULT hr = S_OK;
  if (m_pFrameUserHandler) hr = m_pFrameUserHandler->OnEvent(static_cast<IUserEventHandler*>(this), 32, 0);
  UpdatePathText();
  return hr;
}

bool TZELTSimpleContainerTree::EnableGUI(bool enable, bool dragging) {
  if (!m_pFrame) return false;
  QWidget* right = nullptr;
  // During a drag the right panel stays enabled although the actions are switched off below.
  if (SUCCEEDED(m_pFrame->FindPanelControl(u"RightPanel", &right, 0)) && right) right->setEnabled(enable || dragging);
  if (m_pHost) {
    qx::ComPtr<IUserToolBar> toolbar;
    if (m_pHost->GetModuleInterface(u"TOOLBAR", IID_IUserToolBar, toolbar.put_void()) == S_OK && toolbar)
      toolbar->SetState(1, enable ? 1 : 0);
  }
  if (!enable || dragging) {
    if (m_pAction) {
      m_pAction->DisableAction(u"EDITING");
      m_pAction->DisableAction(u"REGIME");
      if (m_pForm)
        for (QAction* a : m_pForm->PopupMenu->actions()) {
          const QString tag = a->data().toString();
          // The tag is a local string, so its UTF-16 buffer stays valid for the length of this
          // call.
          if (!tag.isEmpty()) m_pAction->DisableAction(reinterpret_cast<LPCWSTR>(tag.utf16()));
        }
    }
    if (m_pForm) m_pForm->TreeView->setContextMenuPolicy(Qt::NoContextMenu);
  } else {
    // A variant without editing keeps the context menu and the EDITING action as they are; REGIME
    // is enabled for all variants.
    if (m_pVariant->editingAllowed) {
      if (m_pAction) m_pAction->EnableAction(u"EDITING");
      if (m_pForm) m_pForm->TreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    }
    if (m_pAction) m_pAction->EnableAction(u"REGIME");
  }
  return true;
}

HRESULT TZELTSimpleContainerTree::PagesPending() {
  // Without a previously selected node the pages have nothing to apply, so zero, meaning nothing
  // pending, is returned.
  if (!m_pForm || !m_pForm->m_pPrevSelected || !m_pFrame) return 0;
  qx::ComPtr<IEditObject> pages;
  const HRESULT hr = m_pFrame->QueryObject(CLSID_TreoPages, IID_IEditObject, pages.put_void());
  // A lookup that succeeds but gives no object is turned into E_FAIL, so callers testing for
  // non-zero treat it as pending.
  if (FAILED(hr) || !pages) return FAILED(hr) ? hr : E_FAIL;
  return pages->Command(F_EO_APPLY) == S_OK ? 0 : 1;
}

// ---- the container link ----

HRESULT TZELTSimpleContainerTree::AdviseContainer() {
  if (!m_pContainer) return E_FAIL;
  // The undo journal is the container's in its own process only: a container served by another
  // process has none, and the tree follows its events all the same (without undo).
  if (!m_pJournal &&
      FAILED(m_pContainer->QueryInterface(IID_IRollbackServer, reinterpret_cast<void**>(&m_pJournal))))
    m_pJournal = nullptr;
  // A non-null event source means that the subscription stands. A second call changes nothing
  // there and says so with S_FALSE.
  if (m_pEventSource) return S_FALSE;
  HRESULT hr =
      m_pContainer->QueryInterface(IID_IObjectContainerEventSource, reinterpret_cast<void**>(&m_pEventSource));
  if (FAILED(hr)) {
    m_pEventSource = nullptr;
    return hr;
  }
  hr = m_pEventSource->Advise(static_cast<IObjectContainerEventHandler*>(this), kAdviseMask, &m_TargetObjid, TRUE, 0,
                              &m_dwCookie);
  if (FAILED(hr)) {
    // The source is released and nulled after a failed Advise, so the next call tries again and
    // UnadviseContainer does not use a cookie that was never given.
    m_pEventSource->Release();
    m_pEventSource = nullptr;
  }
  return hr;
}

HRESULT TZELTSimpleContainerTree::UnadviseContainer() {
  if (!m_pEventSource) return S_FALSE;
  // Events stop first, and the journal is flushed afterwards while its pointer is still held.
  const HRESULT hr = m_pEventSource->Unadvise(m_dwCookie);
  m_pEventSource->Release();
  m_pEventSource = nullptr;
  m_dwCookie = 0;
  if (m_pJournal) {
    CommitJournal();
    if (m_pForm) m_pForm->m_TwinCopies.clear();
    m_pJournal->Release();
    m_pJournal = nullptr;
  }
  // Empties the drag-and-drop slot together with the link, so it no longer offers objects picked
  // up before.
  if (m_pDragDrop) m_pDragDrop->SetData(nullptr);
  return hr;
}

void TZELTSimpleContainerTree::CommitJournal() {
  if (!m_pJournal) return;
  TWaitCursor wait;
  StatusScope<> status(m_pFrame, nullptr);
  status.SetText(treeText(15037));
  // The class id of the variant goes with this and the other journal calls, which lets the trees
  // share one journal and address their own entries.
  m_pJournal->FlushRollback(0xFFFFFFFFu, &m_pVariant->classId);
}

// Zero stands for no journal as well as for no entry; both mean to callers that there is nothing
// to undo.
DWORD TZELTSimpleContainerTree::LastJournalKind() {
  if (!m_pJournal) return 0;
  ROLLBACKDATA_tag head{};
  OBJID object = INVALID_OBJID;
  if (m_pJournal->GetLastRollbackEntry(&m_pVariant->classId, &head, &object) != S_OK) return 0;
  return head.dwKind;
}

void TZELTSimpleContainerTree::LastJournalObject(OBJID* pObject) {
  if (!pObject) return;
  *pObject = INVALID_OBJID;
  if (!m_pJournal) return;
  ROLLBACKDATA_tag head{};
  OBJID object = INVALID_OBJID;
  if (m_pJournal->GetLastRollbackEntry(&m_pVariant->classId, &head, &object) == S_OK) *pObject = object;
}

HRESULT TZELTSimpleContainerTree::RollbackJournal(LONG count) {
  // Unlike the two queries above, undoing without a journal is reported as an error.
  if (!m_pJournal) return E_FAIL;
  return m_pJournal->Rollback(static_cast<DWORD>(count), &m_pVariant->classId);
}

void TZELTSimpleContainerTree::ShowContainerError(UINT id, HRESULT hr) {
  // With id 0 the text starts with the blank line, followed by the description of the error code.
  std::u16string text = id ? treeText(id) : std::u16string();
  text += u"\n\n";
  text += std::u16string(FormatHResultText(hr).view());
  const std::u16string caption = qApp ? QApplication::applicationDisplayName().toStdU16String() : std::u16string();
  MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
}

}  // namespace treedesk
