/*
 * Shows a container's objects as a tree and turns the user's gestures into container calls:
 * create, delete, rename, reorder, drag and drop. The view and the form pass mouse, key and menu
 * events to TSimpleContainerTree, which calls the container; nodes mostly change when the
 * container reports back through OnContainerNotify and HandleBatch. Reload subscribes to those
 * reports and loads the first levels, and Expanding loads further ones. Each item has a heap
 * record, listed in m_nodes and freed in NodeDeleted or ClearTree. While code changes the tree,
 * m_bNotify holds back renames and m_bNotifySelection holds back selection events.
 */
#include "containertree.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QMimeData>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "containertree_form.h"
#include "findframe.h"
#include "sharedimages.h"
#include "movecopy.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/qxbasecf.h"
#include "qxcont/records.h"
#include "qxdatcls/qxdatcls.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"
#include "qxfwui/controls.h"
#include "qxfwui/msgbox.h"

namespace {

constexpr int kRecordRole = Qt::UserRole + 10;   // the node's tagNode
constexpr int kImageRole = Qt::UserRole + 11;    // index in the shared 16-pixel list
constexpr int kOverlayRole = Qt::UserRole + 12;  // overlay 0 (none) .. 3
// The one failure of CreateObject that CreateChild answers by trying the next number; other
// failures end its loop.
constexpr HRESULT kNameTaken = static_cast<HRESULT>(0x80040050u);
// With this bit the object brings its own picture: SetImage then takes the icon location from the
// picture text instead of asking for the class's icon.
constexpr DWORD kOwnPicture = 0x2000000;
constexpr DWORD kShortcutFlag = 0x40000;
constexpr DWORD kLinkFlag = 0x80000;

std::mutex g_answerMutex;
std::function<int(TMoveCopyForm&)>& pasteAnswer() {
  static std::function<int(TMoveCopyForm&)> answer;
  return answer;
}

QString treeText(const std::u16string& s) { return QString::fromStdU16String(s); }

}  // namespace

namespace qx::editctl {
// An empty function brings the menu back, as DropOn shows it whenever no answer is set.
void SetPasteMenuAutoAnswer(std::function<int(TMoveCopyForm&)> answer) {
  std::lock_guard lock(g_answerMutex);
  pasteAnswer() = std::move(answer);
}
}  // namespace qx::editctl

// ---- TContainerTreeView ----

TContainerTreeView::TContainerTreeView(TSimpleContainerTree* tree, TSimpleContainerTreeForm* form)
    : QTreeWidget(form), owner_(tree), form_(form) {}

QItemSelectionModel::SelectionFlags TContainerTreeView::selectionCommand(const QModelIndex& index,
                                                                         const QEvent* event) const {
  // While a button is down the selection stays where the press put it.
  if (form_->mouseDown) return QItemSelectionModel::NoUpdate;
  return QTreeWidget::selectionCommand(index, event);
}

// The base class runs first, while mouseDown is still false, so the press itself may move the
// selection; after that it is frozen until the release.
void TContainerTreeView::mousePressEvent(QMouseEvent* event) {
  QTreeWidget::mousePressEvent(event);
  form_->TreeViewMouseDown(event->position().toPoint());
}

// The flag goes down first, so that the selection is free again when the base class handles the
// release.
void TContainerTreeView::mouseReleaseEvent(QMouseEvent* event) {
  form_->TreeViewMouseUp();
  QTreeWidget::mouseReleaseEvent(event);
}

// exec returns only when the drag has ended, so a drop on this tree runs DropOn inside it. The
// slot therefore has to be filled before and emptied after. The null argument lets StartDrag
// choose the pressed node.
void TContainerTreeView::startDrag(Qt::DropActions) {
  // The object travels through the slot; the drag itself carries no data of its own.
  owner_->StartDrag(nullptr);
  auto* drag = new QDrag(this);
  drag->setMimeData(new QMimeData);
  drag->exec(Qt::CopyAction | Qt::LinkAction | Qt::MoveAction);
  owner_->EndDrag();
  // The drag took the release.
  form_->TreeViewMouseUp();
}

// A drag is accepted here whatever it carries; whether there are objects to drop is found out in
// DropOn, when the slot is read.
void TContainerTreeView::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

void TContainerTreeView::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void TContainerTreeView::dropEvent(QDropEvent* event) {
  const QPoint at = event->position().toPoint();
  QTreeWidgetItem* target = itemAt(at);
  event->acceptProposedAction();
  if (target) owner_->DropOn(target, viewport()->mapToGlobal(at));
}

// ---- TSimpleContainerTreeForm ----

TSimpleContainerTreeForm::TSimpleContainerTreeForm(TSimpleContainerTree* tree, QWidget* parent)
    : TWS_CHILD_Form(parent), owner(tree) {
  setObjectName(QStringLiteral("SimpleContainerTreeForm"));
  auto text = [](UINT id) { return QString::fromStdU16String(std::u16string(TResLoader().w(id).c_str())); };
  TreeView = new TContainerTreeView(tree, this);
  TreeView->setObjectName(QStringLiteral("TreeView"));
  TreeView->setHeaderHidden(true);
  TreeView->setFrameShape(QFrame::NoFrame);
  TreeView->setIndentation(19);
  TreeView->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  TreeView->setDragEnabled(true);
  TreeView->setAcceptDrops(true);
  TreeView->setContextMenuPolicy(Qt::CustomContextMenu);
  TreeView->installEventFilter(this);
  pmContainer = new QMenu(this);
  miCreateObject = pmContainer->addMenu(text(10006));
  miDeleteObject = pmContainer->addAction(text(10007));
  miFindObjects = pmContainer->addAction(text(10146));
  miReorderUp = pmContainer->addAction(text(10008));
  miReorderDown = pmContainer->addAction(text(10009));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(TreeView);
}

TSimpleContainerTreeForm::~TSimpleContainerTreeForm() = default;

void TSimpleContainerTreeForm::TreeViewMouseDown(const QPoint& at) {
  mouseDown = true;
  contextNode = TreeView->itemAt(at);
}

void TSimpleContainerTreeForm::TreeViewMouseUp() { mouseDown = false; }

// Notes the node even when the change is refused, so contextNode can differ from the current node
// while a button is down. The result false makes the handler in GetControl go back to the previous
// node.
bool TSimpleContainerTreeForm::TreeViewChanging(QTreeWidgetItem* node) {
  contextNode = node;
  return !mouseDown;
}

bool TSimpleContainerTreeForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == TreeView && event->type() == QEvent::KeyPress) {  // while a label is edited the keys go to its editor
    auto* key = static_cast<QKeyEvent*>(event);
    QTreeWidgetItem* current = TreeView->currentItem();
    const bool alt = key->modifiers() & Qt::AltModifier;
    if (alt && key->key() == Qt::Key_Up) {
      owner->Reorder(current, -1);
      return true;
    }
    if (alt && key->key() == Qt::Key_Down) {
      owner->Reorder(current, 1);
      return true;
    }
    if (key->key() == Qt::Key_Insert && current) {
      // The menu's actions work on contextNode, not on the current node, so it has to be set
      // before the menu opens.
      contextNode = current;
      pmContainer->popup(TreeView->viewport()->mapToGlobal(TreeView->visualItemRect(current).topLeft()));
      return true;
    }
    if (key->key() == Qt::Key_Delete) {
      owner->DeleteNode(current);
      return true;
    }
  }
  return TWS_CHILD_Form::eventFilter(watched, event);
}

// ---- TSimpleContainerTree ----

TSimpleContainerTree::TSimpleContainerTree(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) { m_nodes.reserve(256); }

// ClearTree comes first, as it reaches the records through the form's items; deleting the form
// would take the items and leave the records.
TSimpleContainerTree::~TSimpleContainerTree() {
  ClearTree();
  delete m_form.data();
}

HRESULT TSimpleContainerTree::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IObjectContainerEventHandler)
    return ReturnInterface(static_cast<IObjectContainerEventHandler*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TSimpleContainerTree::Init() {
  HRESULT hr = TUnknownT::Init();
  if (FAILED(hr)) return hr;
  hr = CoCreateInstance(CLSID_DragOBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IDragOBJIDInit,
                        reinterpret_cast<void**>(&m_pSelection));
  if (FAILED(hr)) m_pSelection = nullptr;
  return hr;
}

void TSimpleContainerTree::FinalRelease() {
  // Unadvise still needs the event source, so it runs before the source is released.
  Unadvise();
  if (m_pEventSource) m_pEventSource->Release();
  m_pEventSource = nullptr;
  if (m_pSelection) m_pSelection->Release();
  m_pSelection = nullptr;
  TUnknownT::FinalRelease();
}

void TSimpleContainerTree::DestroyControl() {
  ClearTree();
  ClearCreateMenu();
  delete m_form.data();
}

TSimpleContainerTreeForm* TSimpleContainerTree::form() const { return m_form.data(); }

void TSimpleContainerTree::Unadvise() {
  if (m_bAdvised && m_pEventSource) m_pEventSource->Unadvise(m_dwCookie);
  m_bAdvised = false;
}

HRESULT TSimpleContainerTree::UnbindFromObject() {
  m_bNotifySelection = 0;
  Unadvise();
  ClearTree();
  ClearCreateMenu();
  m_bNotifySelection = 1;
  return TUnknownT::UnbindFromObject();
}

// Cancel and update both reload the whole tree, which also closes the deeper levels the user had
// opened and selects the root again.
HRESULT TSimpleContainerTree::Command(DWORD dwCode) {
  TUnknownT::Command(dwCode);
  if (dwCode == F_EO_CANCEL || dwCode == F_EO_UPDATE) Reload();
  return S_OK;
}

// The form is built on the first call and returned again while it exists. In layout mode the tree
// stays hidden, and neither the default picture nor the create menu is made.
HRESULT TSimpleContainerTree::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  if (!m_form) {
    auto* form = new TSimpleContainerTreeForm(this);
    m_form = form;
    QTreeWidget* tv = form->TreeView;
    QObject::connect(tv, &QTreeWidget::currentItemChanged, form,
                     [this](QTreeWidgetItem* node, QTreeWidgetItem* previous) {
                       // Going back to the previous node changes the current item and so comes
                       // here again; reverting lets that second round end at once.
                       if (!m_form || m_form->reverting) return;
                       // A node being deleted has to give up its place even while a button is
                       // down, so removing overrides the refusal. Otherwise the view would be sent
                       // back to an item that is about to go.
                       if (!m_form->TreeViewChanging(node) && !m_form->removing) {
                         // Refused: the node left is current again at once.
                         m_form->reverting = true;
                         m_form->TreeView->setCurrentItem(previous);
                         m_form->reverting = false;
                         return;
                       }
                       SelectionChanged(node);
                     });
    QObject::connect(tv, &QTreeWidget::itemExpanded, form, [this](QTreeWidgetItem* node) { Expanding(node); });
    QObject::connect(tv, &QTreeWidget::itemChanged, form, [this](QTreeWidgetItem* node, int) {
      // itemChanged also fires for changes made by code. Load, AddNode and the label updates in
      // HandleBatch and Rename set m_bNotify to 0, so that their texts do not go back to the
      // container as renames.
      if (!m_bNotify || !NodeData(node)) return;
      Rename(node, node->text(0).toStdU16String());
    });
    QObject::connect(tv, &QWidget::customContextMenuRequested, form, [this](const QPoint& p) {
      m_form->TreeViewMouseUp();  // the menu takes the mouse and its release
      m_form->contextNode = m_form->TreeView->itemAt(p);
      m_form->pmContainer->popup(m_form->TreeView->viewport()->mapToGlobal(p));
    });
    QObject::connect(form->miDeleteObject, &QAction::triggered, form, [this] { DeleteNode(m_form->contextNode); });
    QObject::connect(form->miReorderUp, &QAction::triggered, form, [this] { Reorder(m_form->contextNode, -1); });
    QObject::connect(form->miReorderDown, &QAction::triggered, form, [this] { Reorder(m_form->contextNode, 1); });
    QObject::connect(form->miFindObjects, &QAction::triggered, form, [this] { FindObjects(m_form->contextNode); });
    if (m_bLayoutMode) {
      tv->hide();
      form->setBorderStyle(qx::fwui::bsSingle);
    } else {
      // The default picture of classes without an icon joins the shared list.
      if (m_pClassesInfo) {
        static const QImage defaultPicture = [] {
          QImage image(16, 16, QImage::Format_ARGB32);
          image.fill(Qt::gray);
          return image;
        }();
        m_nDefaultImage = m_pClassesInfo->AddIcon(&defaultPicture, 16);
      }
      BuildCreateMenu();
    }
  }
  *ppControl = m_form;
  return S_OK;
}

// Drops the old subscription, reads the target id and loads the tree from it. Subscribing comes
// before loading, so there is no gap in which a new object is neither read nor reported;
// HandleBatch ignores the creation of a node it already has.
HRESULT TSimpleContainerTree::Reload() {
  Unadvise();
  HRESULT hr = GetTargetObjid(&m_root);
  if (FAILED(hr)) return hr;
  if (!m_pContainer) return E_FAIL;
  m_bNotifySelection = 0;
  if (!m_pEventSource &&
      FAILED(m_pContainer->QueryInterface(IID_IObjectContainerEventSource, reinterpret_cast<void**>(&m_pEventSource))))
    m_pEventSource = nullptr;
  if (m_pEventSource)
    m_bAdvised = SUCCEEDED(m_pEventSource->Advise(static_cast<IObjectContainerEventHandler*>(this),
                                                   qx::editctl::kTreeEventMask, &m_root, TRUE, 0, &m_dwCookie));
  hr = Load(nullptr, m_root, 1);
  if (m_form && m_form->TreeView->topLevelItemCount() > 0) {
    QTreeWidgetItem* first = m_form->TreeView->topLevelItem(0);
    first->setExpanded(true);
    // The root's selection is to be announced, so events are switched on and lastNode is cleared
    // before setCurrentItem; otherwise SelectionChanged could return early.
    m_bNotifySelection = 1;
    m_form->lastNode = nullptr;
    m_form->TreeView->setCurrentItem(first);
  }
  m_bNotifySelection = 1;
  return hr;
}

// Without a node it clears the tree and makes a new root; with one it replaces that node's
// children. With depth 1 the children are added and each is loaded with depth 0, which adds the
// grandchildren but marks the child as not loaded. So a child already shows that it can be opened,
// and Expanding then reads it anew with depth 1.
HRESULT TSimpleContainerTree::Load(QTreeWidgetItem* node, const OBJID& objid, int depth) {
  if (!m_form || !m_pContainer) return E_FAIL;
  // Saved and put back instead of set to 1, because Load and AddNode nest: an inner call must not
  // switch renames on again for the outer one.
  const BYTE notify = m_bNotify;
  m_bNotify = 0;
  HRESULT hr = S_OK;
  // objid may be the one inside this node's own record, as when Expanding calls. Only the records
  // below the node are freed here, so it stays valid.
  if (node) {
    while (node->childCount() > 0) DeleteSubtree(node->child(0));
  } else {
    ClearTree();
    qx::ObjInfoHolder info;
    hr = m_pContainer->GetObjectsInfo(&objid, 1, qx::editctl::kTreeInfoMask, info.get());
    if (SUCCEEDED(hr) && info->nCount == 1) {
      const auto names = info.names();
      const auto notes = qx::splitMultiString(info->pszNotes, info->nNotesLength, 1);
      node = AddNode(info->aObjectId[0], nullptr, info->aFlags ? info->aFlags[0] : 0,
                     info->aClassId ? info->aClassId[0] : GUID_NULL, names.empty() ? u"" : names[0],
                     notes.empty() ? u"" : notes[0]);
    }
  }
  if (!node) {
    m_bNotify = notify;
    return FAILED(hr) ? hr : E_FAIL;
  }
  qx::ObjInfoHolder children;
  hr = m_pContainer->EnumChildren(&objid, qx::editctl::kTreeInfoMask, children.get());
  if (SUCCEEDED(hr)) {
    const auto names = children.names();
    const auto notes = qx::splitMultiString(children->pszNotes, children->nNotesLength, children->nCount);
    for (DWORD i = 0; i < children->nCount; ++i) {
      QTreeWidgetItem* child =
          AddNode(children->aObjectId[i], node, children->aFlags ? children->aFlags[i] : 0,
                  children->aClassId ? children->aClassId[i] : GUID_NULL, i < names.size() ? names[i] : u"",
                  i < notes.size() ? notes[i] : u"");
      if (depth > 0) Load(child, children->aObjectId[i], depth - 1);
    }
  }
  if (tagNode* record = NodeData(node)) record->loaded = depth > 0 ? 1 : 0;
  m_bNotify = notify;
  return S_OK;
}

// Creates the item and its record. The item holds the record's address as a number and does not
// own it, and m_nodes lists the record for FindNode, so both links have to be undone together, as
// NodeDeleted does.
QTreeWidgetItem* TSimpleContainerTree::AddNode(const OBJID& objid, QTreeWidgetItem* parent, DWORD flags,
                                               const GUID& clsid, const std::u16string& name,
                                               const std::u16string& picture) {
  if (!m_form) return nullptr;
  const BYTE notify = m_bNotify;
  m_bNotify = 0;
  auto* node = new QTreeWidgetItem;
  node->setText(0, treeText(name));
  node->setFlags(node->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
  auto* record = new tagNode{objid, 0, flags, clsid, node};
  node->setData(0, kRecordRole, QVariant::fromValue(reinterpret_cast<quintptr>(record)));
  if (parent)
    parent->addChild(node);
  else
    m_form->TreeView->addTopLevelItem(node);
  SetImage(node, flags, clsid, picture, true);
  SetOverlay(node, flags);
  bool placed = false;
  // NodeDeleted leaves empty slots, and these are used first; only a list without one grows, by
  // 256 places at a time.
  for (auto& slot : m_nodes)
    if (!slot) {
      slot = record;
      placed = true;
      break;
    }
  if (!placed) {
    if (m_nodes.size() == m_nodes.capacity()) m_nodes.reserve(m_nodes.size() + 256);
    m_nodes.push_back(record);
  }
  m_bNotify = notify;
  return node;
}

// With kOwnPicture the picture text is an icon location; otherwise the class gives the icon. An
// index of -1 becomes the default image only if fallback is set: a new node gets the default
// picture, while a picture change reported later keeps -1.
void TSimpleContainerTree::SetImage(QTreeWidgetItem* node, DWORD flags, const GUID& clsid,
                                    const std::u16string& picture, bool fallback) {
  LONG index = -1;
  if (m_pClassesInfo)
    index = (flags & kOwnPicture) ? m_pClassesInfo->GetLocationImageIndex(picture.c_str(), 16)
                                  : m_pClassesInfo->GetClassImageIndex(clsid, 16);
  if (index == -1 && fallback) index = m_nDefaultImage;
  node->setData(0, kImageRole, static_cast<int>(index));
  node->setIcon(0, qx::editctl::SharedImage(m_pClassesInfo, index));
}

void TSimpleContainerTree::SetOverlay(QTreeWidgetItem* node, DWORD flags) {
  int overlay = 0;  // neither flag: the overlay goes
  // Both bits, 0xC0000, give overlay 3; 0x80000 alone gives 2 and 0x40000 alone gives 1.
  if ((flags & kShortcutFlag) && (flags & kLinkFlag))
    overlay = 3;
  else if (flags & kLinkFlag)
    overlay = 2;
  else if (flags & kShortcutFlag)
    overlay = 1;
  node->setData(0, kOverlayRole, overlay);
}

// Gives null for a null item and for one whose record is gone, so callers can pass any lookup
// result and test only the record.
tagNode* TSimpleContainerTree::NodeData(QTreeWidgetItem* node) const {
  if (!node) return nullptr;
  return reinterpret_cast<tagNode*>(node->data(0, kRecordRole).value<quintptr>());
}

QTreeWidgetItem* TSimpleContainerTree::FindNode(const OBJID& objid) const {
  for (tagNode* record : m_nodes)
    if (record && std::memcmp(&record->objid, &objid, sizeof(OBJID)) == 0) return record->node;
  return nullptr;
}

void TSimpleContainerTree::NodeDeleted(QTreeWidgetItem* node) {
  tagNode* record = NodeData(node);
  if (!record) return;
  for (auto& slot : m_nodes)
    if (slot == record) slot = nullptr;
  if (m_form) {
    // Both pointers may name this item. Clearing them keeps a later menu action or comparison from
    // using an item that no longer exists.
    if (m_form->contextNode == node) m_form->contextNode = nullptr;
    if (m_form->lastNode == node) m_form->lastNode = nullptr;
  }
  node->setData(0, kRecordRole, QVariant());
  delete record;
}

// Children go first, one by one: deleting the item would take them along, but their records would
// stay behind. removing is a count, not a flag, because the function calls itself.
void TSimpleContainerTree::DeleteSubtree(QTreeWidgetItem* node) {
  // A deleted current node hands the selection on without asking.
  if (m_form) ++m_form->removing;
  while (node->childCount() > 0) DeleteSubtree(node->child(0));
  NodeDeleted(node);
  delete node;
  if (m_form) --m_form->removing;
}

void TSimpleContainerTree::ClearTree() {
  if (m_form) {
    const BYTE notify = m_bNotifySelection;
    m_bNotifySelection = 0;
    while (m_form->TreeView->topLevelItemCount() > 0) DeleteSubtree(m_form->TreeView->topLevelItem(0));
    m_form->lastNode = nullptr;
    m_form->contextNode = nullptr;
    m_bNotifySelection = notify;
  }
  // Records still listed are freed directly, which is needed when the form and its items are
  // already gone.
  for (auto& slot : m_nodes) {
    delete slot;
    slot = nullptr;
  }
  m_nodes.clear();
}

void TSimpleContainerTree::Expanding(QTreeWidgetItem* node) {
  tagNode* record = NodeData(node);
  if (record && !record->loaded) Load(node, record->objid, 1);
}

// Refills the one selection object and posts it to each name in the panel's event source text: "A,
// B;C" reaches A, B and C, without the blanks, and empty names are dropped. lastNode is set even
// while events are held back, so reporting the same node again does not announce it later.
void TSimpleContainerTree::SelectionChanged(QTreeWidgetItem* node) {
  if (!m_form || node == m_form->lastNode) return;
  m_form->lastNode = node;
  tagNode* record = NodeData(node);
  if (!m_bNotifySelection || !record || !m_pSelection) return;
  m_pSelection->Clear();
  m_pSelection->SetInitInfo(&record->objid, &record->clsid);
  LPCWSTR targets = m_pPanelData ? m_pPanelData->GetName(F_PCD_S_EVENTSRC) : nullptr;
  if (!targets) return;
  const QStringList names = QString::fromStdU16String(targets).split(QRegularExpression(QStringLiteral("[,;]")));
  for (const QString& n : names) {
    const std::u16string name = n.trimmed().toStdU16String();
    if (!name.empty()) PostEvent(name.c_str(), m_pSelection, 1);
  }
}

HRESULT TSimpleContainerTree::OnContainerNotify(const OBJINFO_tag* pInfo, DWORD count, const DWORD* aCodes) {
  if (!pInfo || !aCodes || !pInfo->aObjectId) return S_OK;
  QObject* form = m_form.data();
  if (!form) return S_OK;
  // The caller's arrays are only sure to last for this call, while a queued batch runs later, so
  // rows and codes are copied. Codes are taken only as far as both counts reach.
  std::vector<qx::ObjInfoRow> rows = qx::objInfoRows(*pInfo);
  std::vector<DWORD> codes(aCodes, aCodes + std::min(count, pInfo->nCount));
  if (QThread::currentThread() != form->thread()) {
    // A container that calls from its own threads (its pool, the remote layer's thread): the
    // batch is handled on the tree's thread. The form goes with the tree and takes the batches
    // still queued with it; they hold no reference (one deleted unrun at the application's end
    // that released the tree would delete the form inside Qt's queue lock).
    QMetaObject::invokeMethod(
        form, [this, rows = std::move(rows), codes = std::move(codes)] { HandleBatch(rows, codes); },
        Qt::QueuedConnection);
    return S_OK;
  }
  HandleBatch(rows, codes);
  return S_OK;
}

void TSimpleContainerTree::HandleBatch(const std::vector<qx::ObjInfoRow>& rows, const std::vector<DWORD>& codes) {
  if (!m_form) return;
  QTreeWidget* tv = m_form->TreeView;
  tv->setUpdatesEnabled(false);
  for (size_t i = 0; i < rows.size() && i < codes.size(); ++i) {
    const qx::ObjInfoRow& r = rows[i];
    const OBJID& id = r.id;
    const OBJID& parentId = r.parent;
    const GUID& clsid = r.clsid;
    const DWORD flags = r.flags;
    const std::u16string& name = r.name;
    const std::u16string& note = r.note;
    QTreeWidgetItem* node = FindNode(id);
    QTreeWidgetItem* parent = FindNode(parentId);
    switch (codes[i]) {
      case 0x1000:
        if (parent && !node) AddNode(id, parent, flags, clsid, name, note);
        break;
      case 0x2000:
        if (node) DeleteSubtree(node);
        break;
      case 0x4000:
        if (node && parent) {
          const BYTE notify = m_bNotify;
          m_bNotify = 0;
          node->setText(0, treeText(name));
          m_bNotify = notify;
        }
        break;
      case 0x20000:
        if (tagNode* record = NodeData(node)) {
          record->flags = flags;
          SetOverlay(node, flags);
        }
        break;
      case 0x40000:
        if (node && parent) {
          tagNode* selected = NodeData(tv->currentItem());
          // Load frees the records below the parent, perhaps the selected one too. The id is
          // therefore copied now, and afterwards the pointer selected is only tested for null, not
          // followed.
          const OBJID selectedId = selected ? selected->objid : INVALID_OBJID;
          const bool expanded = parent->isExpanded();
          const BYTE notify = m_bNotifySelection;
          m_bNotifySelection = 0;
          Load(parent, parentId, 1);
          parent->setExpanded(expanded);
          if (QTreeWidgetItem* again = selected ? FindNode(selectedId) : nullptr) {
            tv->setCurrentItem(again);
            m_form->lastNode = again;
          }
          m_bNotifySelection = notify;
        }
        break;
      case 0x80000:
        if (tagNode* record = NodeData(node)) {
          record->flags = flags;
          SetImage(node, flags, record->clsid, note, false);
        }
        break;
      default:
        break;
    }
  }
  tv->setUpdatesEnabled(true);
}

void TSimpleContainerTree::ShowFailure(HRESULT hr) {
  const auto message = FormatHResultText(hr);
  const std::u16string caption = m_form ? m_form->windowTitle().toStdU16String() : std::u16string();
  LangMessageBox(nullptr, message.c_str(), caption.c_str(), MB_OK | MB_ICONERROR, 0, nullptr, nullptr, 0);
}

// Numbers the display name until the container takes one: for "Panel" it tries Panel1, Panel2 and
// so on, and only kNameTaken leads to another try. The new node is not added here; it appears when
// the container reports the creation.
HRESULT TSimpleContainerTree::CreateChild(QTreeWidgetItem* node, const CLSID& clsid) {
  tagNode* record = NodeData(node);
  if (!record || !m_pContainer) return E_FAIL;
  LPCWSTR display = m_pClassesInfo ? m_pClassesInfo->GetClassDisplayName(clsid) : nullptr;
  const std::u16string base = display ? display : u"";
  HRESULT hr = kNameTaken;
  OBJID created = INVALID_OBJID;
  // Bounded: a container that answers "taken" for every name cannot hold the loop.
  for (unsigned n = 1; hr == kNameTaken && n <= 100000; ++n) {
    const std::u16string name = base + QString::number(n).toStdU16String();
    hr = m_pContainer->CreateObject(&record->objid, name.c_str(), &clsid, GUID_NULL, &created);
  }
  if (FAILED(hr)) {
    ShowFailure(hr);
    return hr;
  }
  qx::ComPtr<IUnknownContainerObject> object;
  if (SUCCEEDED(m_pContainer->OpenObject(&created, nullptr, IID_IUnknownContainerObject, object.put_void(), 0)))
    object->UpdateProp();
  return hr;
}

HRESULT TSimpleContainerTree::DeleteNode(QTreeWidgetItem* node) {
  tagNode* record = NodeData(node);
  if (!record || !m_pContainer) return E_FAIL;
  const std::u16string text = std::u16string(TResLoader().w(10145).c_str()) + u"\r\n" + node->text(0).toStdU16String();
  const std::u16string caption = m_form ? m_form->windowTitle().toStdU16String() : std::u16string();
  if (LangMessageBox(nullptr, text.c_str(), caption.c_str(), MB_YESNOCANCEL | MB_ICONQUESTION, 0, nullptr, nullptr,
                     0) != IDYES)
    return S_FALSE;
  // The container may report the deletion on this thread during the call, and HandleBatch then
  // frees the record, so a copy of the id is passed. The node goes with that report, not here.
  const OBJID id = record->objid;
  HRESULT hr = m_pContainer->DeleteTree(&id, GUID_NULL);
  if (FAILED(hr)) ShowFailure(hr);
  return hr;
}

HRESULT TSimpleContainerTree::Reorder(QTreeWidgetItem* node, LONG delta) {
  tagNode* record = NodeData(node);
  if (!record || !m_pContainer) return E_FAIL;
  // HandleBatch may load the parent's children anew during the call, which frees this record, so
  // the id is copied here as well.
  const OBJID id = record->objid;
  HRESULT hr = m_pContainer->MoveObjectPosition(&id, delta, GUID_NULL);
  if (FAILED(hr)) ShowFailure(hr);
  return hr;
}

HRESULT TSimpleContainerTree::Rename(QTreeWidgetItem* node, const std::u16string& name) {
  tagNode* record = NodeData(node);
  if (!record || !m_pContainer) return E_FAIL;
  const OBJID id = record->objid;
  HRESULT hr = m_pContainer->RenameObject(&id, name.c_str(), GUID_NULL);
  if (FAILED(hr)) {
    ShowFailure(hr);
    // The label gets the stored name back, whole: a name that fills the buffer comes without
    // its terminator, and the length returned says how much room it needs.
    std::vector<char16_t> buffer(257);
    DWORD length = 0;
    HRESULT read = m_pContainer->GetObjectName(&id, static_cast<DWORD>(buffer.size()), buffer.data(), &length);
    // The length counts the terminator. A name of 300 characters gives 301, more than 257, so the
    // buffer is made that long and the name is read again; the label then takes the first 300.
    if (SUCCEEDED(read) && length > buffer.size()) {
      buffer.assign(length, u'\0');
      read = m_pContainer->GetObjectName(&id, static_cast<DWORD>(buffer.size()), buffer.data(), &length);
    }
    if (SUCCEEDED(read) && length > 0 && length <= buffer.size()) {
      const BYTE notify = m_bNotify;
      // Without this, putting the old label back would start another rename.
      m_bNotify = 0;
      node->setText(0, QString::fromUtf16(buffer.data(), static_cast<qsizetype>(length - 1)));
      m_bNotify = notify;
    }
  }
  return hr;
}

HRESULT TSimpleContainerTree::FindObjects(QTreeWidgetItem* node) {
  tagNode* record = NodeData(node);
  if (!record) return E_FAIL;
  auto* frame = new TFindFrame(m_form, m_pContainer, record->objid, m_pDragDrop, m_pClassesInfo);
  HRESULT hr = frame->Init();
  frame->NondelegatingRelease();  // the window holds the frame now
  return hr;
}

void TSimpleContainerTree::StartDrag(QTreeWidgetItem* node) {
  // A null node stands for the node last pressed or, when there is none, the current one.
  if (!node && m_form) node = m_form->contextNode ? m_form->contextNode : m_form->TreeView->currentItem();
  tagNode* record = NodeData(node);
  if (record && m_pDragDrop) m_pDragDrop->SetObjid(&record->objid, &record->clsid);
}

void TSimpleContainerTree::EndDrag() {
  if (m_pDragDrop) m_pDragDrop->SetData(nullptr);
}

// Asks through the paste menu what to do with the dragged objects and then does it for each of
// them. A failure does not stop the others; the first one is kept for the message and the result.
HRESULT TSimpleContainerTree::DropOn(QTreeWidgetItem* target, const QPoint& globalPos) {
  tagNode* record = NodeData(target);
  if (!record || !m_pDragDrop || !m_pContainer) return E_FAIL;
  qx::ComPtr<IDragOBJID> list;
  if (FAILED(m_pDragDrop->QueryData(IID_IDragOBJID, list.put_void())) || !list) return E_NOINTERFACE;
  const LONG count = list->GetCount();
  TMoveCopyForm menu(m_form);
  menu.move(globalPos);
  if (count == 1) {
    std::vector<char16_t> buffer(257);
    DWORD length = 0;
    // The size given is one less than the buffer's, and the buffer starts as zeros, so fromUtf16
    // finds a terminator even after a name that fills the room.
    if (SUCCEEDED(m_pContainer->GetObjectName(list->GetObjid(0), 256, buffer.data(), &length)))
      menu.edtName->setText(QString::fromUtf16(buffer.data()));
  } else {
    menu.edtName->hide();
  }
  int result;
  {
    std::function<int(TMoveCopyForm&)> answer;
    {
      std::lock_guard lock(g_answerMutex);
      // Copied under the lock and called after it is released, so the mutex is not held while the
      // menu is open, and an answer may itself set a new one.
      answer = pasteAnswer();
    }
    result = answer ? answer(menu) : menu.exec();
  }
  const std::u16string name = menu.edtName->text().toStdU16String();
  const OBJID targetId = record->objid;
  HRESULT first = S_OK;
  for (LONG i = 0; i < count; ++i) {
    const OBJID* source = list->GetObjid(i);
    if (!source) continue;
    // One name cannot serve several objects, so these are passed without a name, and the menu has
    // hidden its name field.
    LPCWSTR itemName = count == 1 ? name.c_str() : nullptr;
    OBJID made = INVALID_OBJID;
    HRESULT hr = S_OK;
    switch (result) {
      case qx::editctl::kPasteObject:
        hr = m_pContainer->CopyObject(source, itemName, &targetId, 1, GUID_NULL, &made);
        break;
      case qx::editctl::kPasteTree:
        hr = m_pContainer->CopyObject(source, itemName, &targetId, 2, GUID_NULL, &made);
        break;
      case qx::editctl::kPasteShortcut:
        hr = m_pContainer->CreateShortcut(&targetId, itemName, source, 0, &made);
        break;
      case qx::editctl::kPasteLink:
        hr = m_pContainer->CreateLink(&targetId, itemName, source, GUID_NULL, &made);
        break;
      default:
        // The choice is the same for all objects, so a closed menu leaves at the first one, before
        // anything has been made.
        return S_FALSE;
    }
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  // A failed drop is reported once, with the first failure's text.
  if (FAILED(first)) ShowFailure(first);
  return first;
}

void TSimpleContainerTree::BuildCreateMenu() {
  if (!m_form || !m_pClassesInfo) return;
  GUID_BUFFER_tag categories{0, nullptr};
  if (FAILED(m_pClassesInfo->EnumCategories(&categories))) return;
  for (DWORD c = 0; c < categories.nCount; ++c) {
    const GUID catid = categories.aGuids[c];
    LPCWSTR catName = m_pClassesInfo->GetClassDisplayName(catid);
    QMenu* sub = m_form->miCreateObject->addMenu(treeText(catName ? catName : u""));
    GUID_BUFFER_tag classes{0, nullptr};
    if (FAILED(m_pClassesInfo->EnumCategoryClasses(catid, &classes))) continue;
    for (DWORD k = 0; k < classes.nCount; ++k) {
      const CLSID clsid = classes.aGuids[k];
      LPCWSTR display = m_pClassesInfo->GetClassDisplayName(clsid);
      QAction* item = sub->addAction(qx::editctl::SharedImage(m_pClassesInfo, m_pClassesInfo->GetClassImageIndex(clsid, 16)),
                                     treeText(display ? display : u""));
      // The class id is captured by value, but the node is read when the action is chosen, so one
      // menu serves whichever node it was opened for. With the form as context the connection ends
      // with the form.
      QObject::connect(item, &QAction::triggered, m_form, [this, clsid] {
        if (m_form && m_form->contextNode) CreateChild(m_form->contextNode, clsid);
      });
    }
    if (classes.aGuids) CoTaskMemFree(classes.aGuids);
  }
  if (categories.aGuids) CoTaskMemFree(categories.aGuids);
}

void TSimpleContainerTree::ClearCreateMenu() {
  if (m_form) m_form->miCreateObject->clear();
}
