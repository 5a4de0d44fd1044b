// The container tree: an edit object that shows a part of the object container as a tree (the
// plants with their divisions, shops, machines and points; the machine models; the element
// models). One class, four variants that differ by their parameters. The tree object owns the
// node model behind the form's tree view, keeps it in step with the container through container
// events, passes the selection to its frame, creates objects with numbered names and answers the
// form's questions.
#pragma once

#include <QAbstractItemModel>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "qxfwui/editobject.h"
#include "qxmodules/qxmodules.h"
#include "streeclasses.h"

class QComboBox;
class QMenu;
class QAction;
class QTreeView;
class QTimer;
class QItemSelection;
struct IZeltCommon_ObjectRefArray;
struct IUserModuleInteraction;

namespace treedesk {

struct TTreeNode;
class TZELTSimpleContainerTree;
class TZELTMoveCopyForm;
class TFindFrame;

// One object the tree knows (or, with an invalid object, a hidden entry: a hidden machine model
// whose shown children stand directly under the machine).
struct tagNode {
  OBJID objid = INVALID_OBJID;
  OBJID hiddenParent = INVALID_OBJID;
  bool loaded = false;
  DWORD flags = 0;
  DWORD state = 0;
  GUID clsid = INVALID_GUID;
  TTreeNode* treeNode = nullptr;
  bool dataMark = true;
  std::map<std::u16string, bool> markCache;  // category (registry form) -> data mark
};

// A node of the tree view.
struct TTreeNode {
  TTreeNode* parent = nullptr;
  std::vector<TTreeNode*> children;
  std::u16string text;
  int image = -1;
  int selectedImage = -1;
  int overlay = -1;
  bool expanded = false;
  tagNode* data = nullptr;
  int row() const;
};

// The node model behind the tree view. Owns the tree nodes; a node's children are fetched when
// its record is not loaded yet (the view asks when the node is expanded).
class TTreeNodeModel final : public QAbstractItemModel {
 public:
  static constexpr int kOverlayRole = Qt::UserRole + 1;
  static constexpr int kImageRole = Qt::UserRole + 2;

  explicit TTreeNodeModel(TZELTSimpleContainerTree* tree);
  ~TTreeNodeModel() override;

  const std::vector<TTreeNode*>& roots() const { return m_roots; }
  TTreeNode* first() const { return m_roots.empty() ? nullptr : m_roots.front(); }
  // A new node under parent (null: top level) before `before` (null: last).
  TTreeNode* insert(TTreeNode* parent, TTreeNode* before, std::u16string text);
  // Deletes the node with its subtree; the tree frees their records.
  void remove(TTreeNode* node);
  void removeChildren(TTreeNode* node);
  void clear();
  void changed(TTreeNode* node);
  size_t count() const { return m_count; }

  QModelIndex indexOf(TTreeNode* node) const;
  static TTreeNode* nodeOf(const QModelIndex& index);

  // ---- QAbstractItemModel ----
  QModelIndex index(int row, int column, const QModelIndex& parent) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex&) const override { return 1; }
  bool hasChildren(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 private:
  std::vector<TTreeNode*>& siblingsOf(TTreeNode* node) { return node->parent ? node->parent->children : m_roots; }
  void destroy(TTreeNode* node);

  TZELTSimpleContainerTree* m_tree;
  std::vector<TTreeNode*> m_roots;
  size_t m_count = 0;
};

// The form of the tree: the tree view, the two combo panels, the popup menu with its Create
// submenu, the selection timer and the default images. It turns what the user does in the tree
// into container operations and keeps the tree's shell actions in step with the selection.
class TZELTSimpleContainerTreeForm final : public QWidget {
 public:
  explicit TZELTSimpleContainerTreeForm(TZELTSimpleContainerTree* tree);
  ~TZELTSimpleContainerTreeForm() override;

  TZELTSimpleContainerTree* m_pTree;
  QWidget* ComboPanel;
  QComboBox* ComboList;
  QWidget* AddComboPanel;
  QComboBox* AddComboList;
  QTreeView* TreeView;
  QMenu* PopupMenu;
  QMenu* miCreateObject;
  QAction* miAddExtern;
  QAction* miDeleteObject = nullptr;
  QAction* miRename = nullptr;
  QAction* miReorderUp = nullptr;
  QAction* miReorderDown = nullptr;
  QAction* miCut = nullptr;
  QAction* miCopy = nullptr;
  QAction* miInsert = nullptr;
  QAction* miExport = nullptr;
  QAction* miImport = nullptr;
  QAction* miUndo = nullptr;
  QTimer* Timer1 = nullptr;
  std::vector<QImage> DefImages;
  // The node selected before the current one (put back when the frame refuses a selection).
  TTreeNode* m_pPrevSelected = nullptr;
  // The node whose object the pages show.
  TTreeNode* m_pShownNode = nullptr;
  // The selection leaves a node whose object is gone: the pages' edits of it are not asked for.
  bool m_bLeavingDeleted = false;
  bool m_fOnDragDrop = false;   // a drag that started in this tree view is in progress
  bool m_bCreatable = false;    // the last Create submenu rebuild found a creatable class
  bool m_bRecordHistory = true; // the next selection goes into the navigation history
  int m_nObjectListIndex = -1;
  int m_nShopListIndex = -1;
  bool m_bNavigating = false;  // the navigation mark (a selection made by the history)
  // What the tree last handed to the form.
  int m_nUndoItem = 0;
  int m_nObjectListChanges = 0;
  int m_nShopListChanges = 0;
  // Moving, copying and linking through the drag-and-drop slot.
  bool m_bCutPending = false;      // the slot's objects move at the next paste
  bool m_bShowPasteDialog = true;  // false: the drop links element models without asking
  int m_nPasteChoice = 0;          // the last drop's choice (2 cancel, 4097/4098 paste, 4100 link)
  // The copies a paste made in the other channel of a multi-channel point: the undo of such a
  // copy also undoes the paste's own step before it.
  std::vector<OBJID> m_TwinCopies;
  // Shows the move/copy dialog modally and answers its result; tests answer in its place.
  std::function<int(TZELTMoveCopyForm*)> RunMoveCopyDialog;

  // ---- what the tree calls ----
  void UpdateUndoItem(int id);
  void RebuildCreateMenu();
  void UpdateActions();
  // The tree refilled a combo list and chose an entry: the tree follows the choice.
  void ObjectListChanged();
  void ShopListChanged();
  // A combo list's entry chosen: the tree shows that object as its top ("new" entries create one).
  void ComboListChange(int index);
  void AddComboListChange(int index);
  // What both run on their list (the shop list or the object list): the "new" entry first makes an
  // object of the list's class and lists it. The object shown, INVALID_OBJID when none was.
  OBJID ShowComboEntry(bool shops, int index);
  // Connects the view's signals once the model is set.
  void Attach();

  // ---- helpers ----
  LONG GetActionState(const char16_t* name) const;
  bool ConfirmLongOperation(UINT nameId, UINT captionId);
  LONG GetModelDeviceType(const OBJID& object);
  bool CanDropOn(const tagNode* record);

  // ---- handlers ----
  void TreeViewCurrentChanged(TTreeNode* current, TTreeNode* previous);
  void Timer1Timer();
  bool TreeViewKeyDown(int key, Qt::KeyboardModifiers modifiers);
  void pmContainerPopup();
  void PopupAt(const QPoint& local);
  bool TreeViewEditing(TTreeNode* node);
  bool TreeViewEdited(TTreeNode* node, const std::u16string& text);
  void miCreateObjectClick(QAction* item);
  void miDeleteObjectClick();
  void miRenameClick();
  void Reorder(int delta);
  void miUndoClick();
  void miCutClick();
  void miCopyClick();
  void miInsertClick();
  // A drag of the selected node: its object goes into the slot; the end empties the slot.
  void TreeViewStartDrag();
  void TreeViewEndDrag();
  bool TreeViewDragOver(TTreeNode* target);
  // Drops the slot's objects on the target; a paste (no mouse) places the dialog at the node.
  void TreeViewDragDrop(TTreeNode* target, const QPoint& screen, bool paste);
  // Links the slot's element models into the machine model: 0 on success, 1 or a failure.
  HRESULT AddElementModels(GUID clsid, OBJID model);
  // Opens (or brings back) the Add window of element models for the selected machine model.
  void miAddExternClick();
  // Runs a form command named by its shell action; false when the name is not one.
  bool RunCommand(const std::u16string& action);

  // Structure text files (structfile.cpp): the popup's Export and Import, and their work after the
  // file was chosen and confirmed (the id of the closing box, 0 when none).
  void miExportClick();
  void miImportClick();
  UINT ExportStructureTo(const std::u16string& path);
  UINT ImportStructureFrom(const std::u16string& path);
  void FormShow();
  void FormHide();
  bool isEditingLabel() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool CommandAllowed(const char16_t* action, bool needPages);
  bool PagesAccept();
  bool m_bReverting = false;
  bool m_bShownOnce = false;
};

// A combo list entry.
struct tagObjectList {
  GUID clsid;
  OBJID objid;  // invalid for the new-object entry
  std::u16string name;
};
// Lists the entries' names in the combo box without running its change handler.
void refillCombo(QComboBox* combo, const std::vector<tagObjectList*>& list);

struct tagContextAction {
  std::u16string name;
  LONG cookie = -1;
};

// The tree's own actions, pushed while its form shows: the path and tool-bar switches (the first
// three, enabled) and the navigation (disabled until there is somewhere to go).
inline constexpr std::array<const char16_t*, 6> kTreeFormActions = {
    u"OBJECT_PATH", u"STATUS_PANEL", u"CONTROL_PANEL", u"TREE_UP", u"TREE_BACK", u"TREE_FORWARD"};

// The parameters of one variant.
struct TTreeVariant {
  GUID classId;
  GUID rootClass;
  GUID listedClass;
  GUID shopClass;
  GUID plantClass;
  GUID secondRootClass;
  bool addExternVisible;
  bool editable;
  bool editingAllowed;
  bool readOnly;
  UINT objectNewCaption;  // 0: none
  UINT shopNewCaption;
  const char16_t* initialMode;
  std::vector<std::u16string> contextActions;
};
enum class TreeKind { Analysis, Plant, Model, Element };

// The message of a container failure to name or place an object (a missing or a taken name,
// any other failure).
std::u16string NameFailureText(HRESULT hr);
const TTreeVariant& TreeVariant(TreeKind kind);

// The sink of the tree's own shell actions (tool bar buttons and menu items).
class TreeHandler final : public TUnknownT<TUnknown, IUserEventHandler> {
 public:
  explicit TreeHandler(TZELTSimpleContainerTree* tree) : TUnknownT(nullptr), m_pTree(tree) {}
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT OnEvent(IUnknown* pSender, LONG type, LONG data) override;

 private:
  TZELTSimpleContainerTree* m_pTree;
};

struct TContainerTreeInterfaces : IUserEventHandler, IObjectContainerEventHandler {};

class TZELTSimpleContainerTree : public TUnknownT<TBaseEditObject, TContainerTreeInterfaces> {
 public:
  explicit TZELTSimpleContainerTree(IUnknown* pUnkOuter = nullptr);
  ~TZELTSimpleContainerTree() override;
  void SetVariant(TreeKind kind);
  static HRESULT CreateAnalysis(IUnknown* pUnkOuter, TUnknown** ppObj);
  static HRESULT CreatePlant(IUnknown* pUnkOuter, TUnknown** ppObj);
  static HRESULT CreateModel(IUnknown* pUnkOuter, TUnknown** ppObj);
  static HRESULT CreateElement(IUnknown* pUnkOuter, TUnknown** ppObj);

  HRESULT Init() override;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;
  void DestroyControl() override;

  // ---- IEditObject ----
  HRESULT UnbindFromObject() override;
  HRESULT Command(DWORD dwCode) override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;
  // ---- IEventHandler ----
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;
  // ---- IUserEventHandler ----
  HRESULT OnEvent(IUnknown* pSender, LONG type, LONG data) override;
  // ---- IObjectContainerEventHandler ----
  HRESULT OnContainerNotify(const OBJINFO_tag* pInfo, DWORD count, const DWORD* aCodes) override;

  // ---- showing the container ----
  HRESULT Reload();
  void LoadChildren(TTreeNode* node, const OBJID& object, int depth);
  TTreeNode* AddNode(TTreeNode* parent, const OBJID& object, const OBJID& hiddenParent, DWORD flags, DWORD state,
                     const GUID& clsid, const std::u16string& name, const std::u16string& picture, bool keepOrder);
  TTreeNode* FindNode(const OBJID& object) const;
  TTreeNode* FindNodeByHiddenParent(const OBJID& object) const;
  bool NodeClass(TTreeNode* node, GUID* pClass) const;
  bool IsClassShown(const GUID& clsid);
  void SetNodeOverlay(TTreeNode* node);
  LONG ClassImageIndex(const GUID& clsid) const;
  void ShowObject(const OBJID& object);
  // Expands the node one level, loading its children when they are not loaded yet.
  void Expand(TTreeNode* node);
  bool IsExpanded(TTreeNode* node) const { return node && node->expanded; }
  TTreeNode* Selected() const { return m_pSelected; }
  void Select(TTreeNode* node);

  // ---- container events ----
  // One batch of container events, on the tree's thread.
  void HandleBatch(const std::vector<qx::ObjInfoRow>& rows, const std::vector<DWORD>& codes);
  void ObjectCreated(const OBJID& object, const OBJID& other, const OBJID& parent, const GUID& clsid,
                     const std::u16string& name, const std::u16string& picture, DWORD flags, DWORD state);
  void ObjectDeleted(const OBJID& object);
  // Before a node goes with its object: a selection on it or below it moves to its parent.
  void LeaveDeletedNode(TTreeNode* node);
  void ObjectChanged(const OBJID& object, const std::u16string& name);
  void FlagsChanged(const OBJID& object, DWORD flags);
  void ChildrenReordered(const OBJID& object, const OBJID& parent);
  void PictureChanged(const OBJID& object, const std::u16string& picture, DWORD flags);
  void StateChanged(const OBJID& object, DWORD flags, DWORD state);

  // ---- selection ----
  HRESULT NodeSelected(tagNode* record);
  bool EnableGUI(bool enable, bool dragging);
  HRESULT PagesPending();

  // ---- the container link and its undo journal ----
  HRESULT AdviseContainer();
  HRESULT UnadviseContainer();
  void CommitJournal();
  DWORD LastJournalKind();
  void LastJournalObject(OBJID* pObject);
  HRESULT RollbackJournal(LONG count);
  void ShowContainerError(UINT id, HRESULT hr);

  // ---- operations ----
  HRESULT CreateChild(const OBJID& parent, const GUID& clsid, OBJID* pNew, bool numbered);
  bool GetCreatableClasses(const GUID& parentClass, const OBJID& parent, DWORD count, const GUID* existing,
                           std::vector<GUID>& out);
  void FillObjectList();
  void FillShopList();
  void ShowObjectList(bool show, int index);
  void ShowShopList(bool show, int index);
  void RefreshObjectList();
  void RefreshShopList();
  // The object whose children the object list shows: the root, or the chosen shop in "MACHINE" mode.
  OBJID ObjectListParent() const;
  // In "MACHINE" mode: the shop becomes the object list's parent, the list is refilled and its first
  // entry chosen.
  void ListObjectsOfShop(const OBJID& shop);
  int ObjectListIndex(const OBJID& object) const;
  int ShopListIndex(const OBJID& object) const;
  bool ClearHistory();
  bool HistoryBack();
  bool HistoryForward();
  bool GoToParent();
  void AppendHistory(TTreeNode* node);
  void ApplyModeActions();
  void UpdatePathText();
  void ApplyDataFilter(const GUID& category);
  int FindPartnerChannel(const OBJID& object, OBJID* pPartner);
  HRESULT RenumberPoints(const OBJID& object);
  HRESULT RenumberPointsOfLinks(const OBJID& object);
  static void DeviceClassOfType(LONG type, GUID* pClass, int* pFlag);
  void ApplyScale();
  HRESULT ModeEvent(IUserMenuItem* item, const std::u16string& name);

  // ---- the Add window ----
  TFindFrame* findFrame() const { return m_pFindFrame; }
  void SetFindFrame(TFindFrame* frame) { m_pFindFrame = frame; }
  // The frame went: the tree forgets it.
  void FindFrameGone(TFindFrame* frame) {
    if (m_pFindFrame == frame) m_pFindFrame = nullptr;
  }
  void ShowFindForm();
  void HideFindForm();
  void CloseFindForm();
  // Adds what the Add window found (the slot's element models) to the remembered object.
  HRESULT AddFoundObject(const GUID& clsid, const OBJID& object);

  // ---- for tests and the form ----
  // The shared 16-pixel image list of the class information, and the image of an overlay number.
  HIMAGELIST ImageList() const;
  int OverlayImage(int overlay) const;
  TTreeNodeModel* model() const { return m_model.get(); }
  TZELTSimpleContainerTreeForm* form() const { return m_pForm.data(); }
  const std::vector<tagNode*>& nodeTable() const { return m_Nodes; }
  const std::vector<tagObjectList*>& objectList() const { return m_ObjectList; }
  const std::vector<tagObjectList*>& shopList() const { return m_ShopList; }
  const std::vector<TTreeNode*>& history() const { return m_History; }
  int historyPosition() const { return m_nHistoryPos; }
  const std::u16string& mode() const { return m_sMode; }
  const OBJID& rootObject() const { return m_RootObjid; }
  const TTreeVariant& variant() const { return *m_pVariant; }
  bool ready() const { return m_bReady; }
  // The user interface language (0: the configured one).
  void SetLanguage(LANGID lang) { m_langOverride = lang; }
  // The container calls the tree made through its lookups (position, data mark), for tests.
  IDragOBJIDInit* selectionObject() const { return m_pSelection; }
  // The sink the form registers for the tree's own shell actions.
  IUserEventHandler* treeHandler() const { return m_pTreeHandlerSink; }
  // The node's record is freed when its tree node goes.
  void NodeDestroyed(TTreeNode* node);
  // The model asks for children on expansion.
  void FetchChildren(TTreeNode* node);

  // Limits of objects under one parent.
  static constexpr unsigned kMaxMachines = 200;
  static constexpr unsigned kMaxDevices = 32;

 private:
  friend class TreeHandler;
  friend class TZELTSimpleContainerTreeForm;
  void Show();
  void Hide();
  void InitImages();
  void BuildCreateMenu();
  void ClearCreateMenu();
  void ReleaseHeldModels();
  void StoreRecord(tagNode* record);
  void FreeRecord(tagNode* record);
  void FreeHiddenEntries();
  bool ComputeDataMark(const OBJID& object);
  int ContainerIndex(const OBJID& parent, const OBJID& object);
  void ClearHistoryNode(TTreeNode* node);
  HRESULT WarnLimit(UINT id, unsigned limit);
  LANGID Language() const;
  void ApplyExpanded(TTreeNode* node);
  void SyncSelectionToView();
  void BeginUpdate();
  void EndUpdate();
  std::u16string ShopPrefix(const OBJID& shop);

  const TTreeVariant* m_pVariant;
  IZeltCommon_ObjectRefArray* m_pHeldModels = nullptr;
  TFindFrame* m_pFindFrame = nullptr;  // the Add window (not counted)
  QPointer<TZELTSimpleContainerTreeForm> m_pForm;
  std::unique_ptr<TTreeNodeModel> m_model;
  IObjectContainerEventSource* m_pEventSource = nullptr;
  IDragOBJIDInit* m_pSelection = nullptr;
  DWORD m_dwCookie = 0;
  OBJID m_TargetObjid = INVALID_OBJID;
  OBJID m_RootObjid = INVALID_OBJID;
  LONG m_nDefaultImage = 0;
  std::vector<tagNode*> m_Nodes;
  std::set<size_t> m_FreeSlots;
  std::unordered_map<OBJID, tagNode*, qx::ObjidHash> m_ByObject;
  std::unordered_map<OBJID, std::vector<tagNode*>, qx::ObjidHash> m_ByHidden;
  std::vector<TTreeNode*> m_History;
  std::vector<tagObjectList*> m_ObjectList;
  std::vector<tagObjectList*> m_ShopList;
  IRollbackServer* m_pJournal = nullptr;
  int m_nHistoryPos = -1;
  bool m_bReady = false;
  LONG m_ActionCookies[kTreeFormActions.size()] = {-1, -1, -1, -1, -1, -1};
  std::vector<tagCreateStructElem> m_CreateRules;
  OBJID m_CurrentPlant = INVALID_OBJID;
  OBJID m_ObjectListShop = INVALID_OBJID;
  int m_Overlays[4] = {-1, -1, -1, -1};
  std::vector<tagContextAction> m_ContextActions;
  std::u16string m_sMode;
  std::vector<GUID> m_FilterClasses;
  GUID m_FilterCategory = INVALID_GUID;
  bool m_bIsDirectCreate = false;
  bool m_bObjectListShown = false;
  bool m_bShopListShown = false;
  bool m_bFullPath = true;
  TreeHandler* m_pTreeHandler = nullptr;
  IUserEventHandler* m_pTreeHandlerSink = nullptr;
  IUserAction* m_pAction = nullptr;
  IUserStatusBarTextItem* m_pPathItem = nullptr;
  IUserStatusBarProgressItem* m_pProgressItem = nullptr;
  IUserCommonVisualObjects* m_pCommonVisual = nullptr;
  IUserMenu* m_pMainMenu = nullptr;
  IUserMenuItem* m_pUndoItem = nullptr;
  IEventHandler* m_pFrameHandler = nullptr;
  IUserEventHandler* m_pFrameUserHandler = nullptr;
  IUserModuleInteraction* m_pHost = nullptr;
  std::vector<GUID> m_DataSources;
  TTreeNode* m_pSelected = nullptr;
  std::map<GUID, bool> m_ShownCache;
  LANGID m_langOverride = 0;
  // Children of a parent, by identity, for the positions of nodes added during one event batch.
  std::unordered_map<OBJID, std::unordered_map<OBJID, int, qx::ObjidHash>, qx::ObjidHash> m_BatchPositions;
  bool m_bInBatch = false;
  OBJID m_EventParent = INVALID_OBJID;  // the parent named by the event being handled
  int m_nUpdateDepth = 0;
};

}  // namespace treedesk
