// The container tree's form: selection with its rest timer and history, keys, the popup menu
// and its commands (create, rename, delete, reorder, undo), the shell actions of the tree and the
// drawing of the rows.
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/ui/messagebox.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/templates_model.h"
#include "qxfw/registry.h"
#include "cmdsupport.h"
#include "qxfwui/basemodule.h"
#include "stree.h"

namespace treedesk {

namespace {

std::u16string ctText(UINT id) {
  const auto w = TResLoader().w(id);
  return std::u16string(w.view());
}

QString ctQText(UINT id) { return QString::fromStdU16String(ctText(id)); }

// The class a Create submenu item stands for (its tag), or the invalid class.
GUID classOfItem(QAction* a) {
  // A missing action, an empty tag and a tag CLSIDFromString rejects all end as INVALID_GUID, so
  // callers can compare the result without a separate error check.
  GUID g = INVALID_GUID;
  const std::u16string tag = a ? a->data().toString().toStdU16String() : std::u16string();
  if (tag.empty() || FAILED(CLSIDFromString(tag.c_str(), &g))) return INVALID_GUID;
  return g;
}

// The returned pointer points into keep, so it holds only while keep lives and is not refilled. A
// loop may share one buffer as long as each tag is used before the next call.
const char16_t* actionTagOf(QAction* a, std::u16string& keep) {
  keep = a ? a->data().toString().toStdU16String() : std::u16string();
  return keep.c_str();
}

// Draws a row in the colours of its state: selected rows in window colour on the highlight
// colour with the focus and on grey without; rows whose object holds no data in grey text.
class TreeRowDelegate final : public QStyledItemDelegate {
 public:
  explicit TreeRowDelegate(QTreeView* view) : QStyledItemDelegate(view), m_view(view) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const TTreeNode* n = TTreeNodeModel::nodeOf(index);
    // A row without a node or without data counts as marked, which gives it the ordinary colours.
    // Only a node whose dataMark is off is drawn grey.
    const bool marked = !n || !n->data || n->data->dataMark;
    const QPalette& pal = m_view->palette();
    const bool selected = opt.state & QStyle::State_Selected;
    // back starts as an invalid colour and gets a value only for a selected, marked row. Any other
    // row skips the fill and keeps the view's background.
    QColor text = pal.color(QPalette::ButtonText), back;
    if (selected) {
      if (marked) {
        text = pal.color(QPalette::Window);
        back = m_view->hasFocus() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Disabled, QPalette::Text);
      } else {
        text = pal.color(QPalette::Disabled, QPalette::Text);
      }
    } else if (!marked) {
      text = pal.color(QPalette::Disabled, QPalette::Text);
    }
    if (back.isValid()) painter->fillRect(opt.rect, back);
    // The base class would paint its own highlight and focus frame over the colours chosen above.
    // With both state bits cleared it adds just the icon and the text, in the colour put into the
    // palette.
    opt.state &= ~QStyle::State_Selected;
    opt.state &= ~QStyle::State_HasFocus;
    opt.palette.setColor(QPalette::Text, text);
    opt.palette.setColor(QPalette::WindowText, text);
    opt.backgroundBrush = Qt::NoBrush;
    QStyledItemDelegate::paint(painter, opt, index);
  }

 private:
  QTreeView* m_view;
};

// A row of a combo list: framed, the icon of the list's class a letter "i" in from the left edge,
// the text after twice that width plus the icon, both vertically centred.
class ComboRowDelegate final : public QStyledItemDelegate {
 public:
  ComboRowDelegate(QObject* parent, TZELTSimpleContainerTree* tree, bool shops)
      : QStyledItemDelegate(parent), m_tree(tree), m_shops(shops) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const bool selected = opt.state & QStyle::State_Selected;
    const QColor text = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    painter->save();
    painter->fillRect(opt.rect, opt.palette.color(selected ? QPalette::Highlight : QPalette::Base));
    painter->setPen(text);
    painter->drawRect(opt.rect.adjusted(0, 0, -1, -1));
    const int i = opt.fontMetrics.horizontalAdvance(QLatin1Char('i'));
    int imageWidth = 0;
    // The flag given at construction decides whether the list shows the shop class or the listed
    // class. The class is read from the tree's variant on each paint, not stored here.
    const GUID& k = m_shops ? m_tree->variant().shopClass : m_tree->variant().listedClass;
    const LONG image = m_tree->ClassImageIndex(k);
    if (HIMAGELIST list = m_tree->ImageList(); list && image >= 0)
      if (const QImage* img = list->Image(image)) {
        imageWidth = img->width();
        painter->drawImage(QPoint(opt.rect.left() + i, opt.rect.top() + (opt.rect.height() - img->height()) / 2), *img);
      }
    // With an "i" 3 pixels wide and an icon of 16, the icon starts 3 pixels from the left edge and
    // the text 2 * 3 + 16 = 22 pixels from it. Without an icon the text starts at 6. The width is
    // held at zero or more for very narrow rows.
    const QRect textRect(opt.rect.left() + 2 * i + imageWidth, opt.rect.top(),
                         std::max(0, opt.rect.width() - 2 * i - imageWidth), opt.rect.height());
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, opt.text);
    painter->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(std::max(s.height(), 16));
    return s;
  }

 private:
  TZELTSimpleContainerTree* m_tree;
  bool m_shops;
};

// The selection colour stays on the row's text: the branch area is never highlighted.
class TreeRowStyle final : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == SH_ItemView_ShowDecorationSelected) return 0;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

}  // namespace

// Connects the widgets to the handlers below. The tree view must already have its model: setting a
// model gives the view a new selection model, and the connection to currentChanged made here would
// stay with the old one.
void TZELTSimpleContainerTreeForm::Attach() {
  auto* style = new TreeRowStyle;
  // QWidget::setStyle does not take ownership, so the style is made a child of the view to be
  // destroyed with it. The delegates are given a parent for the same reason.
  style->setParent(TreeView);
  TreeView->setStyle(style);
  TreeView->setItemDelegate(new TreeRowDelegate(TreeView));
  TreeView->installEventFilter(this);
  // No click or key opens a label editor by itself. Editing starts from miRenameClick, which
  // checks the action state and the pages first.
  TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QObject::connect(TreeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
                   [this](const QModelIndex& current, const QModelIndex& previous) {
                     TreeViewCurrentChanged(TTreeNodeModel::nodeOf(current), TTreeNodeModel::nodeOf(previous));
                   });
  QObject::connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  // A right click first makes the row under the pointer current, so the menu's commands apply to
  // that row. A click below the last row leaves the current node as it was. If the pages refuse
  // the change, the menu opens for the node that stayed selected.
  QObject::connect(TreeView, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    const QModelIndex i = TreeView->indexAt(p);
    if (i.isValid()) TreeView->setCurrentIndex(i);
    PopupAt(p);
  });
  QObject::connect(PopupMenu, &QMenu::aboutToShow, this, [this] { pmContainerPopup(); });
  QObject::connect(miCreateObject, &QMenu::triggered, this, [this](QAction* a) { miCreateObjectClick(a); });
  QObject::connect(miDeleteObject, &QAction::triggered, this, [this] { miDeleteObjectClick(); });
  QObject::connect(miRename, &QAction::triggered, this, [this] { miRenameClick(); });
  QObject::connect(miReorderUp, &QAction::triggered, this, [this] { Reorder(-1); });
  QObject::connect(miReorderDown, &QAction::triggered, this, [this] { Reorder(1); });
  QObject::connect(miUndo, &QAction::triggered, this, [this] { miUndoClick(); });
  QObject::connect(miCut, &QAction::triggered, this, [this] { miCutClick(); });
  QObject::connect(miCopy, &QAction::triggered, this, [this] { miCopyClick(); });
  QObject::connect(miInsert, &QAction::triggered, this, [this] { miInsertClick(); });
  QObject::connect(miAddExtern, &QAction::triggered, this, [this] { miAddExternClick(); });
  ComboList->setItemDelegate(new ComboRowDelegate(ComboList, m_pTree, false));
  AddComboList->setItemDelegate(new ComboRowDelegate(AddComboList, m_pTree, true));
  // QComboBox::activated fires for a choice by the user and not for setCurrentIndex. After a
  // change made by the program, ObjectListChanged and ShopListChanged run the same handlers
  // directly.
  QObject::connect(ComboList, &QComboBox::activated, this, [this](int i) { ComboListChange(i); });
  QObject::connect(AddComboList, &QComboBox::activated, this, [this](int i) { AddComboListChange(i); });

  QObject::connect(miExport, &QAction::triggered, this, [this] { miExportClick(); });
  QObject::connect(miImport, &QAction::triggered, this, [this] { miImportClick(); });
}

bool TZELTSimpleContainerTreeForm::isEditingLabel() const {
  // A label editor is a child of the view that holds the focus.
  const QWidget* f = QApplication::focusWidget();
  return f && f != TreeView && TreeView->isAncestorOf(f);
}

// ---- actions ----

LONG TZELTSimpleContainerTreeForm::GetActionState(const char16_t* name) const {
  // Returns the flags of the named shell action. The callers here test bit 2 for enabled and bit 1
  // for visible. A missing action interface, a missing item or a failed call gives 0, so the
  // command counts as disabled.
  IUserAction* action = m_pTree->m_pAction;
  if (!action) return 0;
  qx::ComPtr<IUserMenuItem> item;
  if (FAILED(action->GetActionItem(name, IID_IUserMenuItem, 1, item.put_void())) || !item) return 0;
  LONG flags = 0;
  return SUCCEEDED(item->GetFlags(&flags)) ? flags : 0;
}

bool TZELTSimpleContainerTreeForm::PagesAccept() {
  // A frame without object pages has no pending edits to refuse.
  qx::ComPtr<IEditObject> pages;
  if (!m_pTree->m_pFrame ||
      FAILED(m_pTree->m_pFrame->QueryObject(CLSID_TreoPages, IID_IEditObject, pages.put_void())) || !pages)
    return true;
  return m_pTree->PagesPending() == 0;
}

// The pages are asked last, and only for a command that could otherwise run. After a true result
// callers such as Reorder use Selected() without a null check, so the selection test has to stay
// in here.
bool TZELTSimpleContainerTreeForm::CommandAllowed(const char16_t* action, bool needPages) {
  if (!m_pTree->Selected()) return false;
  if (!(GetActionState(action) & 2)) return false;
  return !needPages || PagesAccept();
}

// The operation's name is a menu text cut at its dots, so a text like "Export..." goes into the
// question as "Export". Any answer other than IDNO counts as consent.
bool TZELTSimpleContainerTreeForm::ConfirmLongOperation(UINT nameId, UINT captionId) {
  std::u16string name = ctText(nameId);
  const auto dots = name.find(u"...");
  if (dots != std::u16string::npos) name.resize(dots);
  const QString text = ctQText(10047).replace(QStringLiteral("%s"), QString::fromStdU16String(name));
  const std::u16string t = text.toStdU16String(), caption = ctText(captionId);
  return MessageBoxW(nullptr, t.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) != IDNO;
}

// Reads the device type from the object's model template. 0 stands for no container, no storage or
// no template as well as for a stored 0, so callers must treat it as "type unknown" and not
// compare two zeros as a match.
LONG TZELTSimpleContainerTreeForm::GetModelDeviceType(const OBJID& object) {
  IObjectContainer* c = m_pTree->m_pContainer;
  if (!c) return 0;
  qx::ComPtr<IDataStorage> storage;
  if (FAILED(c->OpenObject(&object, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage) return 0;
  qx::ComPtr<IModelTemplate> tmpl;
  if (FAILED(storage->GetDataTemplate(IID_IModelTemplate, tmpl.put_void())) || !tmpl || !tmpl->GetPtr()) return 0;
  return tmpl->GetPtr()->data_source;
}

// Works out the state of the tree's shell actions from the selected node, its parent and the drop
// slot. The menu and the command handlers read these states back through GetActionState, so a rule
// changed here also changes which commands run.
void TZELTSimpleContainerTreeForm::UpdateActions() {
  IUserAction* action = m_pTree->m_pAction;
  if (!action) return;
  const auto set = [action](const char16_t* name, bool on) {
    if (on)
      action->EnableAction(name);
    else
      action->DisableAction(name);
  };
  TTreeNode* node = m_pTree->Selected();
  set(u"TREE_UP", node && node->parent);
  // r stays null without a selection or in a variant that is not editable. Moving up, going back
  // and undo are set independently of it, while the editing actions are all switched off below.
  const tagNode* r = node && m_pTree->variant().editable ? node->data : nullptr;
  set(u"TREE_BACK", m_pTree->historyPosition() > 0);
  set(u"UNDO", m_pTree->LastJournalKind() != 0);
  if (!r) {
    for (const char16_t* n : {u"EXPORT", u"IMPORT", u"CREATE_SOME", u"DELETE_SOME", u"RENAME", u"CUT", u"COPY_TO",
                              u"PASTE_FROM", u"MOVE_UP", u"MOVE_DOWN", u"ADD"})
      set(n, false);
    return;
  }
  IObjectContainer* c = m_pTree->m_pContainer;
  const GUID k = r->clsid;
  // Bit 0x80000 on the object clears W and with it export, import, create, rename, cut, copy,
  // paste and add. Without a container the flags stay 0 and the object counts as writable.
  DWORD flags = 0;
  if (c) c->GetObjectFlags(&r->objid, &flags);
  const bool W = !(flags & 0x80000);
  // The order of the children belongs to the parent, so moving up and down depends on the parent's
  // flag and not on the object's own. An element model in the kTreeModel variant can also be
  // deleted on the parent's flag alone.
  bool PW = true;
  if (node->parent && node->parent->data && c) {
    DWORD pf = 0;
    c->GetObjectFlags(&node->parent->data->objid, &pf);
    PW = !(pf & 0x80000);
  }
  const bool R = k == m_pTree->variant().rootClass;
  const bool EM = k == cls::kElementModel;
  const bool ML = k == cls::kMachineModelsRoot || k == cls::kMachineModel || k == cls::kElementModelsRoot || EM;
  const bool PR = k == cls::kPlantsRoot;
  const bool PS = k == cls::kPlant || k == cls::kStation || k == cls::kMachineShop || k == cls::kDivision ||
                  k == cls::kMachine;
  const auto& ds = m_pTree->m_DataSources;
  const bool DS = std::find(ds.begin(), ds.end(), k) != ds.end();
  // E says that a root node has nothing of its kind below it. It is computed for root nodes only
  // and searches from the container's top object. The plants root needs plants, machine models and
  // element models all to be absent. A failed search counts as none found.
  bool E = false;
  if (R && c) {
    OBJID top = INVALID_OBJID;
    c->GetRootObject(&top);
    const auto none = [&](const GUID& cl) {
      qx::ObjInfoHolder info;
      return FAILED(c->FindSubChildren(&top, &cl, nullptr, 0, 1, info.get())) || info->nCount == 0;
    };
    if (PR)
      E = none(cls::kPlant) && none(cls::kMachineModel) && none(cls::kElementModel);
    else if (k == cls::kMachineModelsRoot)
      E = none(cls::kMachineModel);
    else
      E = none(cls::kElementModel);
  }
  // CanDropOn also sets m_bShowPasteDialog for the node it is asked about. TreeViewDragDrop
  // therefore calls it again for its own target instead of relying on what this call left behind.
  const bool P = CanDropOn(r);
  set(u"EXPORT", W && !E && (ML || PR || PS));
  set(u"IMPORT", W && R && (ML || (PR && E)));
  // This has to run before CREATE_SOME is set, because it is what computes m_bCreatable for the
  // selected node.
  RebuildCreateMenu();
  set(u"CREATE_SOME", W && m_bCreatable && !EM);
  set(u"DELETE_SOME", !R && (W || (PW && EM && m_pTree->variant().classId == cls::kTreeModel)));
  set(u"RENAME", W && !R);
  set(u"CUT", W && !R && !ML);
  set(u"COPY_TO", W && !R && !DS);
  set(u"PASTE_FROM", W && P);
  // A node without a parent is looked up among the model's roots. In both tests below the parent
  // is checked before the position, so a root never gets the move actions, and the first and last
  // child each lose one direction.
  const auto& sib = node->parent ? node->parent->children : m_pTree->model()->roots();
  set(u"MOVE_UP", PW && !R && node->parent && sib.front() != node);
  set(u"MOVE_DOWN", PW && !R && node->parent && sib.back() != node);
  set(u"ADD", ML && !R && W && !EM);
}

// An id of -1 means there is nothing to undo and disables the command. 0 shows the plain undo
// caption, and any other id is the resource text appended to it, as with 11702 after a rename.
void TZELTSimpleContainerTreeForm::UpdateUndoItem(int id) {
  m_nUndoItem = id;
  IUserAction* action = m_pTree->m_pAction;
  const std::u16string undo = ctText(1007);
  if (id == -1) {
    if (action) action->DisableAction(u"UNDO");
    if (m_pTree->m_pUndoItem) m_pTree->m_pUndoItem->SetCaption(undo.c_str());
    miUndo->setText(QString::fromStdU16String(undo));
    miUndo->setEnabled(false);
    return;
  }
  if (action) action->EnableAction(u"UNDO");
  miUndo->setEnabled(true);
  if (m_pTree->m_pUndoItem) {
    const std::u16string caption = id ? undo + ctText(static_cast<UINT>(id)) : undo;
    m_pTree->m_pUndoItem->SetCaption(caption.c_str());
    miUndo->setText(QString::fromStdU16String(caption));
  }
}

void TZELTSimpleContainerTreeForm::RebuildCreateMenu() {
  // Reset first, so each early return below leaves nothing creatable and UpdateActions then
  // disables CREATE_SOME.
  m_bCreatable = false;
  TTreeNode* node = m_pTree->Selected();
  IObjectContainer* c = m_pTree->m_pContainer;
  if (!node || !node->data || !c) return;
  const tagNode* r = node->data;
  qx::ObjInfoHolder kids;
  if (FAILED(c->EnumChildren(&r->objid, 71, kids.get()))) return;
  std::vector<GUID> list;
  m_pTree->GetCreatableClasses(r->clsid, r->objid, kids->nCount, kids->aClassId, list);
  m_bCreatable = !list.empty();
  // Arranging: the items follow the list; classes not in it are hidden.
  std::vector<QAction*> shown;
  // The outer loop runs over the list, so shown takes the list's order and not the menu's. Tags
  // are compared as text, so an item must carry its class exactly as guidToString writes it.
  for (const GUID& g : list)
    for (QAction* a : miCreateObject->actions())
      if (a->data().toString() == QString::fromStdU16String(qx::guidToString(g))) shown.push_back(a);
  for (QAction* a : miCreateObject->actions()) a->setVisible(std::find(shown.begin(), shown.end(), a) != shown.end());
  // Removing an action and adding it again puts it at the end. With items A, B, C and the list C,
  // A the menu becomes B, C, A, where B is already hidden.
  for (QAction* a : shown) {
    miCreateObject->removeAction(a);
    miCreateObject->addAction(a);
  }
  // Device items.
  const auto& ds = m_pTree->m_DataSources;
  OBJID modelId = INVALID_OBJID;
  // Only a machine model or a machine restricts the devices. For a machine the first model among
  // its children decides, and a machine without a model enables no device item.
  bool all = true;
  if (r->clsid == cls::kMachineModel) {
    modelId = r->objid;
    all = false;
  } else if (r->clsid == cls::kMachine) {
    all = false;
    for (DWORD i = 0; i < kids->nCount; ++i)
      if (kids->aClassId[i] == cls::kMachineModel) {
        modelId = kids->aObjectId[i];
        break;
      }
  }
  GUID device = INVALID_GUID;
  // -1 matches neither test in the loop below, so a model whose type was not resolved leaves the
  // device items disabled.
  int portable = -1;
  if (qx::isValidObjid(modelId)) {
    const LONG type = GetModelDeviceType(modelId);
    if (type >= 3 && type <= 12) TZELTSimpleContainerTree::DeviceClassOfType(type, &device, &portable);
  }
  for (QAction* a : miCreateObject->actions()) {
    const GUID g = classOfItem(a);
    // Items that are not among the data sources are no devices, and their enabled state is left
    // alone.
    if (std::find(ds.begin(), ds.end(), g) == ds.end()) continue;
    // A model without a readable device type (outside 3-12) enables no device item; an online
    // monitor type also offers the stationary monitor and the stationary device.
    a->setEnabled(all || (portable == 1 && g == device) ||
                  (portable == 0 && (g == device || g == cls::kStatDev || g == cls::kStationaryDevice)));
  }
  if (m_pTree->m_pAction) m_pTree->m_pAction->SetActionDropDown(u"CREATE_SOME", miCreateObject);
}

// ---- selection ----

void TZELTSimpleContainerTreeForm::TreeViewCurrentChanged(TTreeNode* current, TTreeNode* previous) {
  // Going back to the old node with Select raises this signal again. The flag ends that nested
  // call at once, so the pages are not asked a second time.
  if (m_bReverting) return;
  if (previous && !m_bLeavingDeleted) m_pPrevSelected = previous;
  // Changing: refused while the pages keep edits they cannot apply; the selection goes back.
  if (m_pTree->ready() && !m_fOnDragDrop && !m_bLeavingDeleted && previous && current != previous &&
      !PagesAccept()) {
    m_bReverting = true;
    m_pTree->Select(previous);
    m_bReverting = false;
    return;
  }
  // The selected node is recorded even while the tree is not ready. Only the timer and the loading
  // of the pages wait for that.
  m_pTree->m_pSelected = current;
  if (!m_pTree->ready()) return;
  if (!current) {
    m_pShownNode = nullptr;
    Timer1->stop();
    return;
  }
  // During a drag the current row may follow the pointer without its pages being loaded.
  // TreeViewEndDrag selects the shown node again afterwards.
  if (m_fOnDragDrop) return;
  if (m_pTree->EnableGUI(false, false)) {
    // Each change restarts the rest timer. Running through five rows with the arrow key faster
    // than the interval loads the pages of the last row only.
    Timer1->stop();
    Timer1->start();
  }
}

// Runs when the selection has rested, and directly from TreeViewStartDrag. In a drag m_fOnDragDrop
// is already set, so the second branch is taken and neither the history nor the shown node
// changes.
void TZELTSimpleContainerTreeForm::Timer1Timer() {
  if (!m_pTree->ready()) return;
  Timer1->stop();
  TTreeNode* node = m_pTree->Selected();
  if (node && node != m_pShownNode && !m_fOnDragDrop) {
    auto& history = m_pTree->m_History;
    int& pos = m_pTree->m_nHistoryPos;
    if (m_bRecordHistory) {
      // A new choice after going back drops the entries ahead. At position 1 of four entries the
      // history shrinks to two before the new node is appended, and TREE_FORWARD has nothing left
      // to lead to.
      if (pos + 1 < static_cast<int>(history.size())) history.resize(static_cast<size_t>(pos + 1));
      if (m_pTree->m_pAction) m_pTree->m_pAction->DisableAction(u"TREE_FORWARD");
      // A node that is already the current entry is not added twice. The test for a negative
      // position comes first because an empty history must not be indexed.
      if (pos < 0 || history[static_cast<size_t>(pos)] != node) m_pTree->AppendHistory(node);
    } else {
      // A cleared flag suppresses recording for a single selection and is set again here, so the
      // next choice is recorded as usual.
      m_bRecordHistory = true;
    }
    {
      TWaitCursor wait;
      // The node counts as shown only if its pages could be loaded. After a failure m_pShownNode
      // keeps its old value, and the next run for this node tries again.
      if (SUCCEEDED(m_pTree->NodeSelected(node->data))) m_pShownNode = node;
    }
    RebuildCreateMenu();
    UpdateActions();
    m_pTree->EnableGUI(true, false);
  } else {
    m_pTree->EnableGUI(true, m_fOnDragDrop);
    if (node && node == m_pShownNode) UpdateActions();
  }
}

// ---- keys and popup ----

bool TZELTSimpleContainerTreeForm::TreeViewKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  if (isEditingLabel() || m_pTree->variant().readOnly) return false;
  const bool alt = modifiers & Qt::AltModifier;
  if (alt && key == Qt::Key_Up) {
    Reorder(-1);
    return true;
  }
  if (alt && key == Qt::Key_Down) {
    Reorder(1);
    return true;
  }
  if (key == Qt::Key_Insert) {
    TTreeNode* n = m_pTree->Selected();
    if (n) {
      RebuildCreateMenu();
      // The Insert key has no pointer position to go by, so the menu opens at the top left corner
      // of the selected row.
      const QRect r = TreeView->visualRect(m_pTree->model()->indexOf(n));
      pmContainerPopup();
      PopupMenu->popup(TreeView->viewport()->mapToGlobal(r.topLeft()));
    }
    return true;
  }
  if (key == Qt::Key_Delete) {
    miDeleteObjectClick();
    return true;
  }
  return false;
}

void TZELTSimpleContainerTreeForm::pmContainerPopup() {
  if (!m_pTree->Selected()) return;
  std::u16string keep;
  for (QAction* a : PopupMenu->actions()) {
    // Entries without a tag, such as separators, stand for no shell action and keep their state.
    if (a->data().toString().isEmpty()) continue;
    const LONG state = GetActionState(actionTagOf(a, keep));
    a->setEnabled(state & 2);
    a->setVisible(state & 1);
  }
  // These two lines read the enabled states set in the loop and must stay after it. A create
  // submenu that is not enabled is hidden instead of shown in grey.
  miCreateObject->menuAction()->setVisible(miCreateObject->menuAction()->isEnabled());
  miAddExtern->setVisible(miAddExtern->isEnabled() && m_pTree->variant().addExternVisible);
}

void TZELTSimpleContainerTreeForm::PopupAt(const QPoint& local) {
  if (!m_pTree->Selected()) return;
  // The row may have been chosen by this very click, before the rest timer ran, so the submenu is
  // rebuilt for it now.
  RebuildCreateMenu();
  PopupMenu->popup(TreeView->viewport()->mapToGlobal(local));
}

bool TZELTSimpleContainerTreeForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == TreeView && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    if (TreeViewKeyDown(k->key(), k->modifiers())) return true;
  }
  // The drop slot is shared by the whole process, so what can be pasted may have changed while the
  // focus was elsewhere.
  if (watched == TreeView && event->type() == QEvent::FocusIn) UpdateActions();
  return QWidget::eventFilter(watched, event);
}

// ---- commands ----

void TZELTSimpleContainerTreeForm::miRenameClick() {
  TTreeNode* n = m_pTree->Selected();
  // TreeViewEditing takes the focus and checks the action and the pages. The editor must not open
  // before that has succeeded.
  if (!n || !TreeViewEditing(n)) return;
  const QModelIndex i = m_pTree->model()->indexOf(n);
  TreeView->edit(i);
}

// The focus is taken first, and without it no editor is allowed. The pages are asked last, once
// the shell action is known to be enabled.
bool TZELTSimpleContainerTreeForm::TreeViewEditing(TTreeNode*) {
  if (TreeView->focusPolicy() != Qt::NoFocus) TreeView->setFocus();
  if (!TreeView->hasFocus() && QApplication::focusWidget() != TreeView) return false;
  return (GetActionState(u"RENAME") & 2) && PagesAccept();
}

// Returns true only if the container accepted the new name. An unchanged text returns false before
// the container is called, so it leaves the undo caption as it is.
bool TZELTSimpleContainerTreeForm::TreeViewEdited(TTreeNode* node, const std::u16string& text) {
  if (!node || !node->data || text == node->text) return false;
  IObjectContainer* c = m_pTree->m_pContainer;
  if (!c) return false;
  const HRESULT hr = c->RenameObject(&node->data->objid, text.c_str(), m_pTree->variant().classId);
  if (FAILED(hr)) {
    const std::u16string msg = NameFailureText(hr);
    MessageBoxW(nullptr, msg.c_str(), ctText(12331).c_str(), MB_OK | MB_ICONWARNING);
    m_pTree->model()->changed(node);  // the label shows the old text again
    return false;
  }
  UpdateUndoItem(11702);
  return true;
}

void TZELTSimpleContainerTreeForm::miCreateObjectClick(QAction* item) {
  TTreeNode* n = m_pTree->Selected();
  // The pages are asked before the object is created, so a refusal leaves the container unchanged.
  if (!item || !n || !n->data || !PagesAccept()) return;
  const GUID g = classOfItem(item);
  OBJID created = INVALID_OBJID;
  if (SUCCEEDED(m_pTree->CreateChild(n->data->objid, g, &created, true))) UpdateUndoItem(11700);
}

void TZELTSimpleContainerTreeForm::miDeleteObjectClick() {
  TTreeNode* n = m_pTree->Selected();
  if (!n || !n->data || !(GetActionState(u"DELETE_SOME") & 2)) return;
  const std::u16string question = ctText(10145) + u"\n\n(" + n->text + u")";
  if (MessageBoxW(nullptr, question.c_str(), ctText(10147).c_str(), MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  // The id is copied while the node is still at hand. After the selection has moved, n is only
  // compared as a pointer and no longer read.
  const OBJID object = n->data->objid;
  // Leaving the node before it is deleted gives the pages the chance to refuse. If they do, the
  // selection is still n and nothing is deleted.
  m_pTree->Select(n->parent);
  if (m_pTree->Selected() == n) return;  // the pages kept the selection
  IObjectContainer* c = m_pTree->m_pContainer;
  if (!c) return;
  // The enclosing machine model is looked up before the deletion, because afterwards the object
  // has no parents left to search. The test is for S_OK exactly, so another success code does not
  // count as found.
  OBJID model = INVALID_OBJID;
  const bool inModel = c->FindSubParent(&object, &cls::kMachineModel, nullptr, &model) == S_OK;
  const HRESULT hr = c->DeleteTree(&object, m_pTree->variant().classId);
  if (FAILED(hr)) {
    const std::u16string text = ctText(10149) + u"\r\n\r\n" + std::u16string(FormatHResultText(hr).view());
    const std::u16string caption = QApplication::applicationDisplayName().toStdU16String();
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
    return;
  }
  UpdateUndoItem(11701);
  if (inModel) m_pTree->RenumberPointsOfLinks(model);
}

// A delta of -1 moves the node one place up and 1 one place down. The sign also picks the shell
// action that must be enabled, so the first and last child are stopped here.
void TZELTSimpleContainerTreeForm::Reorder(int delta) {
  if (!CommandAllowed(delta < 0 ? u"MOVE_UP" : u"MOVE_DOWN", true)) return;
  TTreeNode* n = m_pTree->Selected();
  IObjectContainer* c = m_pTree->m_pContainer;
  if (!n->data || !c) return;
  // The id and the class are read before the move, and n is not used after it.
  const OBJID object = n->data->objid;
  const bool element = n->data->clsid == cls::kElementModel;
  const HRESULT hr = c->MoveObjectPosition(&object, delta, m_pTree->variant().classId);
  if (FAILED(hr)) {
    const std::u16string text = ctText(11703) + u"\r\n\r\n" + std::u16string(FormatHResultText(hr).view());
    const std::u16string caption = QApplication::applicationDisplayName().toStdU16String();
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
    return;
  }
  UpdateUndoItem(11703);
  OBJID model = INVALID_OBJID;
  // A moved element model changes the order within its machine model, so the points of the links
  // are numbered again. Other classes need no such step.
  if (element && c->FindSubParent(&object, &cls::kMachineModel, nullptr, &model) == S_OK)
    m_pTree->RenumberPointsOfLinks(model);
}

void TZELTSimpleContainerTreeForm::miUndoClick() {
  if (!CommandAllowed(u"UNDO", true)) return;
  // One step of the user is one journal step, also under a multi-channel point; only a paste
  // that copied into both channels made two, the copy into the other channel being the later.
  // (Taking two steps for whatever lies under such a point undid the user's step before it too:
  // an earlier machine was destroyed with the undo of a band made in a channel.)
  OBJID object = INVALID_OBJID;
  // The journal's last object is looked up among the twin copies. After a paste into both channels
  // it is the copy in the partner channel, so two steps are rolled back: that copy and the one
  // before it. Any other last object means one step.
  m_pTree->LastJournalObject(&object);
  const auto twin = qx::isValidObjid(object) ? std::find(m_TwinCopies.begin(), m_TwinCopies.end(), object)
                                             : m_TwinCopies.end();
  const bool pair = twin != m_TwinCopies.end();
  // The entry is removed because its copy is about to be undone. Left in the list, it would make a
  // later match on the same id roll back two steps.
  if (pair) m_TwinCopies.erase(twin);
  m_pTree->RollbackJournal(pair ? 2 : 1);
  // The undone steps may have added, removed or renamed an object or a shop, so both combo lists
  // are read again.
  m_pTree->RefreshObjectList();
  m_pTree->RefreshShopList();
  const DWORD kind = m_pTree->LastJournalKind();
  // Kinds 1 to 6 map to the texts 11700 to 11705, so kind 3 gives 11702, the text set after a
  // rename. Kind 0 means an empty journal and disables undo, and a higher kind shows the plain
  // caption.
  UpdateUndoItem(kind == 0 ? -1 : kind <= 6 ? static_cast<int>(11700 + kind - 1) : 0);
  UpdateActions();
}

// ---- the combo lists ----

void TZELTSimpleContainerTreeForm::ObjectListChanged() {
  ++m_nObjectListChanges;
  // If the index is still the one shown, ShowComboEntry returns without reloading the tree.
  ComboListChange(ComboList->currentIndex());
}

void TZELTSimpleContainerTreeForm::ShopListChanged() {
  ++m_nShopListChanges;
  AddComboListChange(AddComboList->currentIndex());
}

namespace {
// Chooses the entry without running the change handler again.
void chooseQuietly(QComboBox* combo, int index) {
  combo->blockSignals(true);
  combo->setCurrentIndex(index);
  combo->blockSignals(false);
}
}  // namespace

// Shows the object of a combo entry as the tree's new top and returns its id. INVALID_OBJID means
// the tree was not switched: the index is out of range or already shown, the pages refused, or a
// new object could not be made or found.
OBJID TZELTSimpleContainerTreeForm::ShowComboEntry(bool shops, int index) {
  TZELTSimpleContainerTree& t = *m_pTree;
  QComboBox* combo = shops ? AddComboList : ComboList;
  // list and shown are references to the tree's list and the form's index, so the refill below is
  // visible through list and the new index is kept after the return.
  auto& list = shops ? t.m_ShopList : t.m_ObjectList;
  int& shown = shops ? m_nShopListIndex : m_nObjectListIndex;
  if (list.empty() || index < 0 || static_cast<size_t>(index) >= list.size() || index == shown) return INVALID_OBJID;
  if (!PagesAccept()) {
    // The user has already changed the combo box by now, so it is set back to the entry whose
    // object the tree still shows.
    chooseQuietly(combo, shown);
    return INVALID_OBJID;
  }
  shown = index;
  // Each return from here on must call EndUpdate first, as the two failure paths below do.
  t.BeginUpdate();
  if (!qx::isValidObjid(list[static_cast<size_t>(index)]->objid)) {
    // The "new" entry: a shop under the current plant, another object under what the list shows.
    const OBJID parent = shops ? t.m_CurrentPlant : t.ObjectListParent();
    OBJID made = INVALID_OBJID;
    if ((shops && !qx::isValidObjid(parent)) ||
        FAILED(t.CreateChild(parent, shops ? t.variant().shopClass : t.variant().listedClass, &made, true))) {
      t.EndUpdate();
      return INVALID_OBJID;
    }
    if (shops)
      t.FillShopList();
    else
      t.FillObjectList();
    refillCombo(combo, list);
    // Refilling may put the new object at another place than the "new" entry had, so its index is
    // looked up by id. shown and the combo box then follow it.
    index = shops ? t.ShopListIndex(made) : t.ObjectListIndex(made);
    shown = index;
    chooseQuietly(combo, index);
    if (index < 0) {
      t.EndUpdate();
      return INVALID_OBJID;
    }
  }
  const OBJID object = list[static_cast<size_t>(index)]->objid;
  t.LoadChildren(nullptr, object, 1);
  t.Expand(t.m_model->first());
  // Must be set before Select, because TreeViewCurrentChanged starts the rest timer only when the
  // tree is ready.
  t.m_bReady = true;
  // The shown node belonged to the former contents. Cleared, it makes Timer1Timer treat the new
  // first node as not yet shown and load its pages.
  m_pShownNode = nullptr;
  t.Select(t.m_model->first());
  t.EndUpdate();
  return object;
}

void TZELTSimpleContainerTreeForm::ComboListChange(int index) { ShowComboEntry(false, index); }

void TZELTSimpleContainerTreeForm::AddComboListChange(int index) {
  const OBJID shop = ShowComboEntry(true, index);
  // In "MACHINE" mode the object list shows the machines of the chosen shop.
  if (qx::isValidObjid(shop)) m_pTree->ListObjectsOfShop(shop);
}

// ---- showing and hiding ----

void TZELTSimpleContainerTreeForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormShow();
}

void TZELTSimpleContainerTreeForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A hide event before the first show has nothing to take back and is ignored.
  if (m_bShownOnce) FormHide();
}

void TZELTSimpleContainerTreeForm::FormShow() {
  m_bShownOnce = true;
  IUserAction* action = m_pTree->m_pAction;
  if (!action) return;
  LONG* cookies = m_pTree->m_ActionCookies;
  const auto& names = kTreeFormActions;
  for (size_t i = 0; i < names.size(); ++i) {
    // A cookie of -1 marks an action that is not registered. Showing the form again without a
    // FormHide that ran through therefore registers nothing twice.
    if (cookies[i] == -1) action->PushAction(names[i], u"", m_pTree->treeHandler(), &cookies[i]);
    // The order of kTreeFormActions matters: the first three actions start enabled and the others
    // wait for UpdateActions to judge a selected node.
    if (i < 3)
      action->EnableAction(names[i]);
    else
      action->DisableAction(names[i]);
  }
  for (tagContextAction& a : m_pTree->m_ContextActions) {
    if (a.cookie == -1) action->PushAction(a.name.c_str(), u"", m_pTree->treeHandler(), &a.cookie);
    action->ShowAction(a.name.c_str());
  }
  // Comes last, so that it works on registered actions and its settings are not overwritten by the
  // loops above.
  m_pTree->ApplyModeActions();
}

void TZELTSimpleContainerTreeForm::FormHide() {
  Timer1->stop();
  // If the tree refuses, nothing below happens: the journal stays open and the actions stay
  // registered with their cookies.
  if (!m_pTree->EnableGUI(true, false)) return;
  // Emptying the slot ends a pending cut or copy, so nothing can be pasted from it after the form
  // is hidden.
  if (m_pTree->m_pDragDrop) m_pTree->m_pDragDrop->SetData(nullptr);
  m_pTree->CommitJournal();
  // The twin copies only serve to undo steps of the journal just committed, so they are dropped
  // together with it.
  m_TwinCopies.clear();
  m_pTree->ClearHistory();
  IUserAction* action = m_pTree->m_pAction;
  if (!action) return;
  LONG* cookies = m_pTree->m_ActionCookies;
  const auto& names = kTreeFormActions;
  for (size_t i = 0; i < names.size(); ++i)
    if (cookies[i] != -1) {
      // An action is taken back with the cookie it was registered under. Setting the cookie to -1
      // afterwards lets the next FormShow register it again.
      action->PopAction(names[i], cookies[i]);
      cookies[i] = -1;
    }
  for (tagContextAction& a : m_pTree->m_ContextActions) {
    action->HideAction(a.name.c_str());
    if (a.cookie != -1) action->PopAction(a.name.c_str(), a.cookie);
    a.cookie = -1;
  }
}

}  // namespace treedesk
