/*
 * Shows a tree of selector nodes in a Qt tree widget inside a COM control and hands back the nodes
 * the user chose. Initialize walks the node tree and makes one item per visited node, filling two
 * maps, item to node and node to item, which selection and updates then use. The widget must exist
 * before Initialize is called, and the maps are emptied together with it. The multi-select flag
 * given there decides whether ticks or the selected item count as the choice. The tables at the
 * end describe the class to the dispatch and registration code.
 */
#include "picker.h"

#include <QFont>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPixmap>

#include <mutex>
#include <new>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/errorinfo.h"
#include "qx/resource.h"
#include "qx/text.h"

namespace sopx {

namespace {

// Counts the control objects alive in this module: the constructor adds one, the destructor takes
// it away, and kInfo exposes the number through liveObjects.
std::atomic<LONG> gLive{0};
// Shared by all pickers in the process: the latest Initialize sets it, and setIconError loads its
// message in this language.
std::atomic<LANGID> gLanguage{1049};

// The natural extent (200 x 300 pixels at 96 dpi) in HIMETRIC units.
constexpr SIZEL kPickerExtent{5292, 7938};

// Takes ownership and frees the string. A null pointer becomes an empty text, so callers need no
// null check of their own.
std::u16string takeText(LPWSTR text) {
  std::u16string r = text ? std::u16string(text) : std::u16string();
  CoTaskMemFree(text);
  return r;
}

// Single-select mode refuses a selection or caret on an item whose node cannot be chosen.
class VetoSelectionModel final : public QItemSelectionModel {
 public:
  VetoSelectionModel(QAbstractItemModel* model, PickerTree* tree) : QItemSelectionModel(model), tree_(tree) {}
  // A refused request is dropped silently, so the caret stays where it was and the caller gets no
  // error.
  void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override {
    if (allowed(index)) QItemSelectionModel::setCurrentIndex(index, command);
  }
  void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override {
    if (allowed(index)) QItemSelectionModel::select(index, command);
  }
  // All or nothing: one item that cannot be chosen drops the whole request. An empty selection has
  // no indexes and passes, so clearing works.
  void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override {
    for (const QModelIndex& i : selection.indexes())
      if (!allowed(i)) return;
    QItemSelectionModel::select(selection, command);
  }

 private:
  // Defined below PickerTree, because it calls members of that class and needs the full type.
  bool allowed(const QModelIndex& index) const;
  PickerTree* tree_;
};

}  // namespace

// The tree view: Space does not reach it (ticks are set with the mouse only).
class PickerTree final : public QTreeWidget {
 public:
  PickerTree(QWidget* parent, StoreObjectPickerX* control) : QTreeWidget(parent), control_(control) {
    setObjectName(QStringLiteral("StoreObjectPickerX"));
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setIconSize(QSize(16, 16));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::StyledPanel);
    // Qt does not delete a selection model that is replaced, so the old one is deleted here, after
    // the view has switched to the new one. The new model is owned by the item model passed to it.
    QItemSelectionModel* old = selectionModel();
    setSelectionModel(new VetoSelectionModel(model(), this));
    delete old;
  }
  StoreObjectPickerX* Control() const { return control_; }
  QTreeWidgetItem* ItemOf(const QModelIndex& index) const { return itemFromIndex(index); }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Space) {
      // Accepting the event stops Qt from passing the key on to the parent widget.
      e->accept();
      return;
    }
    QTreeWidget::keyPressEvent(e);
  }

 private:
  StoreObjectPickerX* control_;
};

bool VetoSelectionModel::allowed(const QModelIndex& index) const {
  // An invalid index means "no item", which Qt uses to clear the caret, so it has to be let
  // through.
  if (!index.isValid() || !tree_->Control()) return true;
  return tree_->Control()->MaySelect(tree_->ItemOf(index));
}

LONG liveObjects() noexcept { return gLive.load(); }
LANGID messageLanguage() noexcept { return gLanguage.load(); }

// Loaded once as a data file, for its resources alone, and kept for the life of the process. A
// failed load is remembered as null too and is not tried again.
HMODULE pickerResourceModule() {
  static std::once_flag once;
  static HMODULE module = nullptr;
  std::call_once(once,
                 [] { module = LoadLibraryExW(u"StoreObjectPickerX.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE); });
  return module;
}

StoreObjectPickerX::StoreObjectPickerX()
    : TControlFrame(CLSID_QXPL_StoreObjectPicker_X, GUID_NULL, kPickerExtent, kPickerMiscStatus) {
  gLive.fetch_add(1);
}

// The widget goes first, because its items are the keys of the maps. clearItems copes with a
// missing tree and releases the nodes, and the live count drops after that.
StoreObjectPickerX::~StoreObjectPickerX() {
  DestroyControlWidget();
  clearItems();
  gLive.fetch_sub(1);
}

HRESULT StoreObjectPickerX::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) StoreObjectPickerX;
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  // Gives up the creation reference. After a successful QueryInterface the caller's reference
  // remains; after a failed one this call deletes the object.
  object->Release();
  return hr;
}

HRESULT StoreObjectPickerX::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* p = nullptr;
  // IUnknown, IDispatch and the control's own interface share one pointer, which keeps the COM
  // identity stable. Other interfaces come from the frame, and an unknown one leaves null in *ppv.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IStoreObjectPickerX_Mgr)
    p = static_cast<IStoreObjectPickerX_Mgr*>(this);
  else
    p = QueryFrame(riid);
  *ppv = p;
  if (!p) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG StoreObjectPickerX::Release() {
  // fetch_sub returns the old count, hence the -1. Acquire-release ordering makes what other
  // threads wrote before their Release visible to the thread that deletes.
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

HRESULT StoreObjectPickerX::CreateWidget(QWidget* parent, QWidget** widget) {
  *widget = new PickerTree(parent, this);
  return S_OK;
}

// The items are about to die with the widget, so the maps must not keep pointers to them.
void StoreObjectPickerX::WidgetDestroying() { clearItems(); }

// Null while the control has no widget; callers check this before they touch the tree.
QTreeWidget* StoreObjectPickerX::Tree() const { return static_cast<QTreeWidget*>(ControlWidget()); }

// Both maps go together with the items: nodeOfItem_ holds the node references, and an entry left
// in either map would point to a deleted item. The loaded icons are kept for the next Initialize.
void StoreObjectPickerX::clearItems() {
  if (QTreeWidget* tree = Tree()) tree->clear();
  nodeOfItem_.clear();
  itemOfNode_.clear();
}

// In multi-select mode the ticks are the result, so selection is free. In single mode the node is
// asked each time, so a changed flag takes effect at once; an item without a node is refused.
bool StoreObjectPickerX::MaySelect(QTreeWidgetItem* item) const {
  if (multiSelect_) return true;
  const auto it = nodeOfItem_.find(item);
  if (it == nodeOfItem_.end()) return false;
  LONG allow = 0;
  return SUCCEEDED(it->second->getAllowSelect(&allow)) && allow != 0;
}

// ---- Initialize ----

HRESULT StoreObjectPickerX::Initialize(ISelectorTreeNode* pTreeNode, VARIANT_BOOL vbMultiSelect,
                                       LONG_PTR lResourceModule, LONG lLanguageID) {
  if (!pTreeNode) return E_INVALIDARG;
  QTreeWidget* tree = Tree();
  if (!tree) return E_UNEXPECTED;  // the control is not active: there is no tree to fill
  // Stops repainting while the tree is rebuilt. There is no return between here and the matching
  // call below, so updates are switched on again on failure as well.
  tree->setUpdatesEnabled(false);
  clearItems();
  // The language, icon module and mode have to be set before showSubtree, since showNode and its
  // error message read them.
  gLanguage.store(static_cast<LANGID>(lLanguageID));
  iconModule_ = reinterpret_cast<HMODULE>(lResourceModule);
  multiSelect_ = vbMultiSelect != 0;
  const HRESULT hr = showSubtree(pTreeNode, nullptr);
  // A failure at any depth empties the tree, so the user never sees half of it.
  if (FAILED(hr)) clearItems();
  tree->setUpdatesEnabled(true);
  return FAILED(hr) ? hr : S_OK;
}

// Works depth first, parent before children, because a child's item is created under its parent's
// item. The first failing node ends the walk and its code goes up to Initialize.
HRESULT StoreObjectPickerX::showSubtree(ISelectorTreeNode* node, QTreeWidgetItem* parent) {
  HRESULT hr = showNode(node, nullptr, parent);
  if (FAILED(hr)) return hr;
  QTreeWidgetItem* item = itemOfNode_[node];
  ULONG count = 0;
  hr = node->getCount(&count);
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < count; ++i) {
    qx::ComPtr<ISelectorTreeNode> child;
    hr = node->getAt(i, IID_ISelectorTreeNode, child.put_void());
    if (FAILED(hr)) return hr;
    hr = showSubtree(child.get(), item);
    if (FAILED(hr)) return hr;
  }
  if (count > 0) item->setExpanded(true);
  return S_OK;
}

void StoreObjectPickerX::setIconError(const std::u16string& displayName) const {
  std::u16string text;
  if (HMODULE module = pickerResourceModule()) {
    // The resource language is a setting outside this object, so the old value is saved and put
    // back right after the string is read.
    const LANGID saved = qx::resourceLanguage();
    qx::setResourceLanguage(messageLanguage());
    char16_t buf[512];
    const int n = LoadStringW(module, IDS_CANNOT_LOAD_ELEMENT, buf, 512);
    qx::setResourceLanguage(saved);
    if (n > 0) text.assign(buf, static_cast<size_t>(n));
  }
  // The name is inserted by plain replacement, not by a format call, so a percent sign in it has
  // no effect. If the string could not be loaded, the description stays empty.
  if (const size_t at = text.find(u"%s"); at != std::u16string::npos) text.replace(at, 2, displayName);
  qx::ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.put()))) return;
  create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
  qx::ComPtr<IErrorInfo> info;
  // Sets the thread's COM error object, which a caller can fetch after it receives the failure
  // code from showNode.
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.put_void()))) SetErrorInfo(0, info.get());
}

// Creates an item when item is null, otherwise refreshes the given one. The node is read and its
// icon found before the item is touched, so a failure leaves an existing item as it was.
HRESULT StoreObjectPickerX::showNode(ISelectorTreeNode* node, QTreeWidgetItem* item, QTreeWidgetItem* parent) {
  LONG allow = 0;
  HRESULT hr = node->getAllowSelect(&allow);
  if (FAILED(hr)) return hr;
  qx::ComPtr<ISelectorObjectInfo> info;
  hr = node->getNodeData(IID_ISelectorObjectInfo, info.put_void());
  if (FAILED(hr)) return hr;
  LPWSTR rawName = nullptr;
  hr = info->getDisplayName(&rawName);
  if (FAILED(hr)) return hr;
  const std::u16string displayName = takeText(rawName);

  LPWSTR rawIcon = nullptr;
  // A failed read counts as a missing icon, which ends in the error below and not in the code the
  // getter returned.
  const bool iconRead = SUCCEEDED(info->getIconName(&rawIcon));
  const std::u16string iconName = takeText(iconRead ? rawIcon : nullptr);
  const std::string key = qx::toUtf8(iconName);
  int image = -1;
  // Icons are cached by name, so a name used by many nodes is loaded and scaled once. iconRead
  // keeps a failed read from being looked up under an empty name.
  if (const auto it = imageOfIcon_.find(key); iconRead && it != imageOfIcon_.end()) {
    image = it->second;
  } else {
    QPixmap pixmap;
    if (iconRead && !iconName.empty()) {
      const std::vector<uint8_t> bytes = qx::loadResourceImage(iconModule_, iconName);
      if (!bytes.empty()) pixmap.loadFromData(bytes.data(), static_cast<uint>(bytes.size()));
    }
    // An icon is required: an empty name, a missing resource and undecodable bytes all end here
    // and fail the node.
    if (pixmap.isNull()) {
      setIconError(displayName);
      return E_INVALIDARG;
    }
    images_.emplace_back(pixmap.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // The map stores a position in images_. Images are only appended here, so earlier positions
    // stay valid.
    image = static_cast<int>(images_.size()) - 1;
    imageOfIcon_[key] = image;
  }

  const QString text = QString::fromStdU16String(displayName);
  if (!item) {
    // Without a parent the item goes to the top level of the tree, which is the case for the root
    // node.
    item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(Tree());
    // Both directions are entered together: selection goes from item to node, updates go from node
    // to item.
    nodeOfItem_[item] = qx::ComPtr<ISelectorTreeNode>(node);
    itemOfNode_[node] = item;
  }
  item->setText(0, text);
  item->setIcon(0, images_[static_cast<size_t>(image)]);
  if (multiSelect_) {
    if (allow) {
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      // Runs on updates as well, so refreshing a ticked item clears its tick.
      item->setCheckState(0, Qt::Unchecked);
    } else {
      item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
      // An empty value removes the check box entirely, where Unchecked would still draw one.
      // GetSelectedObjects tests for a valid value for the same reason.
      item->setData(0, Qt::CheckStateRole, QVariant());
    }
  } else {
    // Single mode has no boxes, so bold text marks the nodes that can be chosen. Setting it both
    // ways lets an update remove the bold again.
    QFont font = item->font(0);
    font.setBold(allow != 0);
    item->setFont(0, font);
  }
  return S_OK;
}

// ---- GetSelectedObjects ----

HRESULT StoreObjectPickerX::GetSelectedObjects(IUnknown** ppObjects) {
  if (!ppObjects) return E_INVALIDARG;
  QTreeWidget* tree = Tree();
  // S_FALSE means that nothing is chosen, and on those paths *ppObjects is not written, so callers
  // have to check for S_OK before they use it.
  if (!tree) return S_FALSE;
  if (multiSelect_) {
    // Every ticked item, the last in the tree first.
    std::vector<QTreeWidgetItem*> ticked;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      if ((*it)->data(0, Qt::CheckStateRole).isValid() && (*it)->checkState(0) == Qt::Checked)
        ticked.push_back(*it);
    if (ticked.empty()) return S_FALSE;
    qx::ComPtr<IZeltCommon_ObjectRefArray> array;
    HRESULT hr = CoCreateInstance(CLSID_ObjectRefArray, nullptr,
                                  CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                      CLSCTX_REMOTE_SERVER,
                                  IID_IZeltCommon_ObjectRefArray, array.put_void());
    if (FAILED(hr)) return hr;
    // Goes backwards through the list: ticks on a, b and c, from top to bottom, give an array of
    // c, b, a.
    for (auto it = ticked.rbegin(); it != ticked.rend(); ++it) {
      const auto found = nodeOfItem_.find(*it);
      if (found == nodeOfItem_.end()) return E_FAIL;
      hr = array->Add(found->second.get());
      if (FAILED(hr)) return hr;
    }
    *ppObjects = array.detach();
    return S_OK;
  }
  // The caret counts only when it is the selection too (focus alone may place it on an item).
  QTreeWidgetItem* current = tree->currentItem();
  const auto found =
      current && tree->selectedItems().contains(current) ? nodeOfItem_.find(current) : nodeOfItem_.end();
  if (found == nodeOfItem_.end()) return S_FALSE;
  LONG allow = 0;
  const HRESULT hr = found->second->getAllowSelect(&allow);
  if (FAILED(hr)) return hr;
  // The flag is read again because it may have changed since the item was selected.
  if (!allow) return S_FALSE;
  return found->second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppObjects));
}

// ---- UpdateObjects ----

HRESULT StoreObjectPickerX::UpdateObjects(IUnknown* pObjects) {
  if (!pObjects) return E_INVALIDARG;
  auto update = [this](ISelectorTreeNode* node) -> HRESULT {
    // The lookup goes by interface pointer, so the caller must pass a node that Initialize showed.
    // A copy with equal content is not found and gives E_INVALIDARG.
    const auto it = itemOfNode_.find(node);
    if (it == itemOfNode_.end()) return E_INVALIDARG;
    // No parent is needed, since the existing item keeps its place. Just this node's text, icon
    // and mark are refreshed; its children are not read again.
    return showNode(node, it->second, nullptr);
  };
  if (multiSelect_) {
    qx::ComPtr<IZeltCommon_ObjectRefArray> array;
    HRESULT hr = pObjects->QueryInterface(IID_IZeltCommon_ObjectRefArray, array.put_void());
    if (FAILED(hr)) return hr;
    const ULONG count = array->GetCount();
    // Stops at the first failure, and nodes updated before it keep their new look. An empty array
    // is a success.
    for (ULONG i = 0; i < count; ++i) {
      qx::ComPtr<ISelectorTreeNode> node;
      hr = array->getAt(i, IID_ISelectorTreeNode, node.put_void());
      if (FAILED(hr)) return hr;
      hr = update(node.get());
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  qx::ComPtr<ISelectorTreeNode> node;
  const HRESULT hr = pObjects->QueryInterface(IID_ISelectorTreeNode, node.put_void());
  if (FAILED(hr)) return hr;
  return update(node.get());
}

// The form of Initialize for scripts: the node arrives as a plain IUnknown and the module handle
// as a 64-bit integer, and both are converted before the call is passed on.
HRESULT StoreObjectPickerX::dInitialize(IUnknown* node, VARIANT_BOOL multi, LONGLONG module, LONG language) {
  if (!node) return E_INVALIDARG;
  qx::ComPtr<ISelectorTreeNode> n;
  const HRESULT hr = node->QueryInterface(IID_ISelectorTreeNode, n.put_void());
  if (FAILED(hr)) return hr;
  return Initialize(n.get(), multi, static_cast<LONG_PTR>(module), language);
}

namespace {

using D = qx::DispBuilder<StoreObjectPickerX>;
// Calls by name or id end up here. "Initialize" goes to dInitialize because of its converted
// arguments, while the other two methods are called directly.
constexpr auto kPickerDispTable = qx::makeDispTable<StoreObjectPickerX>(
    D::method<&StoreObjectPickerX::dInitialize>(u"Initialize", 0x60020000)
        .args(qx::arg(), qx::arg(VT_BOOL), qx::arg(), qx::arg()),
    D::method<&StoreObjectPickerX::GetSelectedObjects>(u"GetSelectedObjects", 0x60020001),
    D::method<&StoreObjectPickerX::UpdateObjects>(u"UpdateObjects", 0x60020002));

// Uses the same status constant as the constructor, so the registered value and the live object
// agree.
const qx::ServerControl kPickerControl{.toolboxBitmap = 102, .miscStatus = kPickerMiscStatus, .version = u"1.0"};

// {5C2E8F4A-7B1D-4E63-9A0C-2F6D8B3E1A57}: the library's AppID.
DEFINE_GUID(APPID_StoreObjectPickerX, 0x5C2E8F4A, 0x7B1D, 0x4E63, 0x9A, 0x0C, 0x2F, 0x6D, 0x8B, 0x3E, 0x1A, 0x57);

// Ties the CLSID to its versioned and version-independent ProgIDs and to create, the function that
// makes the object.
const qx::ServerClass kClasses[] = {
    {&CLSID_QXPL_StoreObjectPicker_X, u"QXPL.StoreObjectPicker.X.1", u"QXPL.StoreObjectPicker.X",
     u"QXPL_StoreObjectPicker_X Class", nullptr, &StoreObjectPickerX::create, nullptr, &kPickerControl},
};

const qx::ServerInfo kInfo{
    .appId = &APPID_StoreObjectPickerX,
    .appIdName = u"StoreObjectPickerX",
    .moduleName = u"StoreObjectPickerX.dll",
    .typeLibId = &LIBID_StoreObjectPickerXLib,
    .typeLibVersion = u"1.0",
    .typeLibName = u"StoreObjectPickerXLib 1.0 Type Library",
    .programmable = true,
    .liveObjects = &liveObjects,
};

}  // namespace

qx::DispTable<StoreObjectPickerX> StoreObjectPickerX::dispTable() { return kPickerDispTable; }

// The span refers to a static table, so it stays valid as long as the module is loaded.
std::span<const qx::ServerClass> serverClasses() { return kClasses; }
const qx::ServerInfo& serverInfo() { return kInfo; }

}  // namespace sopx
