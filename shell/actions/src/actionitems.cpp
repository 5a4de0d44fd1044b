// Buttons, main-menu entries and drop-down entries made from actions.
#include <QString>
#include <QTreeWidgetItem>

#include "actionlist.h"

namespace {

// Adjacent string literals are joined at compile time, so both arguments must be literals. With
// "CreateItemFromAction" and "IPar->Insert " the result is "[Config [ItemList_Config
// [TListsConfig::CreateItemFromAction] ] ] -  IPar->Insert ".
#define ITEMS_TRACE(fn, what) "[Config [ItemList_Config [TListsConfig::" fn "] ] ] -  " what
constexpr const char* kTraceCreateRoot = ITEMS_TRACE("CreateItemFromAction", "pMItem->QueryInterface(IID_IUserItemsParent ..");
constexpr const char* kTraceCreateInsert = ITEMS_TRACE("CreateItemFromAction", "IPar->Insert ");
constexpr const char* kTraceCreateDebug = ITEMS_TRACE("CreateItemFromAction", "( debug error ) ");
constexpr const char* kTraceDeleteRoot = ITEMS_TRACE("DeleteItemFromAction", "pMItem->QueryInterface(IID_IUserItemsParent..)");
constexpr const char* kTraceDeleteDelete = ITEMS_TRACE("DeleteItemFromAction", "IPar->Delete ");
constexpr const char* kTraceParentFound =
    ITEMS_TRACE("GetParentItemInterface", "pMenuItem->QueryInterface(IID_IUserItemsParent ");
constexpr const char* kTraceParentName = ITEMS_TRACE("GetParentItemInterface", "BeginItem->GetName ");
constexpr const char* kTraceParentByName = ITEMS_TRACE("GetParentItemInterface", "BeginItem->GetByName ");
constexpr const char* kTraceParentBelow =
    ITEMS_TRACE("GetParentItemInterface", "pItem->QueryInterface(IID_IUserItemsParent..)");
constexpr const char* kTraceDropRoot =
    ITEMS_TRACE("CreateDownMenuItem", "pDDMenu->QueryInterface(IID_IUserItemsParent ...)");
constexpr const char* kTraceDropInsert = ITEMS_TRACE("CreateDownMenuItem", "pPar->Insert ");
constexpr const char* kTraceDropConfig = ITEMS_TRACE("CreateDownMenuItem", "pDDMenu->QueryInterface( IID_IActionConfig )");
constexpr const char* kTraceDropSetAction = ITEMS_TRACE("CreateDownMenuItem", "pIAConfig->SetUserAction(  ...");
constexpr const char* kTraceButtonRoot =
    ITEMS_TRACE("DeleteButtonFormAction", "PI->QueryInterface(IID_IUserItemsParent, ...)");
constexpr const char* kTraceButtonDelete = ITEMS_TRACE("DeleteButtonFormAction", "IPar->Delete ");
#undef ITEMS_TRACE

constexpr const char* kMainItem = "MainItem";

// Menu searches descend at most this deep (a menu that lists itself must not recurse forever).
constexpr int kMaxMenuDepth = 64;

// Takes over the text of t: copies it, frees it with CoTaskMemFree and clears t so the freed
// pointer cannot be used again. A null text gives an empty string.
std::u16string TakeWide(WSTRING_tag& t) {
  std::u16string s = t.pszText ? std::u16string(t.pszText) : std::u16string();
  CoTaskMemFree(t.pszText);
  t = {};
  return s;
}

}  // namespace

// The caller passes its own trace, so a failure is reported under the operation that needed the
// root. A missing owner, menu, main item or interface all end in the same report and an empty
// pointer, which callers must test.
qx::ComPtr<IUserItemsParent> TListsConfig::MenuRoot(const char* trace) {
  qx::ComPtr<IUserMenuItem> main;
  IUserMenu* menu = Owner ? Owner->Menu() : nullptr;
  if (menu) menu->GetMainItem(main.put());
  qx::ComPtr<IUserItemsParent> root;
  if (!main || main->QueryInterface(IID_IUserItemsParent, root.put_void()) != S_OK || !root) {
    qx::fw::FatalInternalError(trace);
    return {};
  }
  return root;
}

// Gives a new item the hint and handler of the top pusher. Without a stack, or with an empty one,
// both are left as the item has them.
void TListsConfig::ApplyTop(IUserControlCreator* item, const ListItemConfig& entry) {
  if (!entry.Stack || !entry.Stack->Last) return;
  item->SetHint(WideOf(entry.Stack->Last->Hint).c_str());
  item->SetEventHandler(entry.Stack->Last->Handler);
}

// Clears *parent before searching, so it is null after every false return. On success the caller
// receives a reference it has to release.
bool TListsConfig::GetParentItemInterface(const std::string& name, IUserItemsParent* begin,
                                          IUserItemsParent** parent) {
  if (!parent) return false;
  *parent = nullptr;
  return begin && FindParent(name, begin, parent, 0);
}

// Asks begin itself for the name first and only then descends into its children, so a match found
// at this level wins over one further down. False means either not found or failed; only the
// failures of the item calls are reported.
bool TListsConfig::FindParent(const std::string& name, IUserItemsParent* begin, IUserItemsParent** parent,
                              int depth) {
  const std::u16string wide = WideOf(name);
  qx::ComPtr<IUserMenuItem> found;
  if (begin->GetByName(wide.c_str(), IID_IUserMenuItem, found.put_void()) == S_OK && found) {
    qx::ComPtr<IUserItemsParent> p;
    if (found->QueryInterface(IID_IUserItemsParent, p.put_void()) != S_OK || !p) {
      qx::fw::FatalInternalError(kTraceParentFound);
      return false;
    }
    *parent = p.detach();
    return true;
  }
  // The check stands after the lookup by name, so the collection at depth 64 is still asked
  // directly but its children are not entered.
  if (depth >= kMaxMenuDepth) return false;
  LONG count = 0;
  if (FAILED(begin->GetCount(&count))) return false;
  for (LONG i = 0; i < count; ++i) {
    WSTRING_tag t{};
    if (begin->GetName(i, &t) != S_OK) {
      // The text is freed even though the call failed, since it may have been set before the
      // failure; CoTaskMemFree accepts null.
      CoTaskMemFree(t.pszText);
      qx::fw::FatalInternalError(kTraceParentName);
      return false;
    }
    // An index yields only a name here, so the child item itself has to be fetched through a
    // second lookup by that name.
    const std::u16string childName = TakeWide(t);
    qx::ComPtr<IUserMenuItem> child;
    if (begin->GetByName(childName.c_str(), IID_IUserMenuItem, child.put_void()) != S_OK || !child) {
      qx::fw::FatalInternalError(kTraceParentByName);
      return false;
    }
    qx::ComPtr<IUserItemsParent> below;
    if (child->QueryInterface(IID_IUserItemsParent, below.put_void()) != S_OK || !below) {
      qx::fw::FatalInternalError(kTraceParentBelow);
      return false;
    }
    // A false result from one branch, whatever its cause, does not end the search; the next
    // sibling is tried.
    if (FindParent(name, below.get(), parent, depth + 1)) return true;
  }
  return false;
}

bool TListsConfig::CreateItemFromAction(QTreeWidgetItem* node, int32_t position, const std::string& parent) {
  return CreateItemAt(node, position, parent, 0);
}

// Unlike CreateItemFromAction, this makes the one entry without any children. Exceptions stop here
// and become a report and false.
bool TListsConfig::CreateMenuItem(const std::string& name, int32_t position, const std::string& parent) {
  try {
    return MakeMenuItem(name, position, parent);
  } catch (...) {
    qx::fw::ShowInternalError(kTraceCreateDebug);
    return false;
  }
}

// Makes the entry for node and then, recursively, for its tree children. Each child's position is
// its index under node, and its parent is node's action name, so the parent entry must exist
// before the children are made.
bool TListsConfig::CreateItemAt(QTreeWidgetItem* node, int32_t position, const std::string& parent, int depth) {
  if (!node) return false;
  try {
    const std::string name = node->data(0, kActionNameRole).toString().toStdString();
    if (!MakeMenuItem(name, position, parent)) return false;
    // The children's results are not looked at: one that fails loses its own subtree, while its
    // siblings are still made and the parent still returns true.
    if (depth < kMaxMenuDepth)
      for (int i = 0; i < node->childCount(); ++i) CreateItemAt(node->child(i), i, name, depth + 1);
    return true;
  } catch (...) {
    qx::fw::ShowInternalError(kTraceCreateDebug);
    return false;
  }
}

// Does the work for both creating methods. The action must be in the list and the parent must be
// found before anything is inserted, so an early false leaves the menu as it was.
bool TListsConfig::MakeMenuItem(const std::string& name, int32_t position, const std::string& parent) {
  ListItemConfig* e = Entry(name);
  if (!e) return false;
  qx::ComPtr<IUserItemsParent> root = MenuRoot(kTraceCreateRoot);
  if (!root) return false;
  qx::ComPtr<IUserItemsParent> target;
  // "MainItem" is compared before any search and stands for the top level itself, which
  // GetParentItemInterface would look for only among the entries below it.
  if (parent == kMainItem) {
    target = root;
  } else if (!GetParentItemInterface(parent, root.get(), target.put())) {
    return false;
  }
  root.reset();
  qx::ComPtr<IUserMenuItem> item;
  const std::u16string wideName = WideOf(name);
  const HRESULT hr = target->Insert(position, wideName.c_str(), CLSID_UserMenuItem, IID_IUserMenuItem, item.put_void());
  if (FAILED(hr) || !item) {
    qx::fw::FatalInternalError(kTraceCreateInsert);
    return false;
  }
  const ActionStruct& a = e->ListItem;
  e->MenuItem = item;
  // A menu caption of its own takes precedence: with ItemCaption 0 and Caption 120 the text is
  // string 120, with ItemCaption 130 it is string 130.
  item->SetCaption(ResourceText(a.ItemCaption != 0 ? a.ItemCaption : a.Caption).c_str());
  item->SetGlyph(WideOf(a.ItGlyph).c_str());
  item->SetFlags(a.MenuBits());
  item->SetShortCut(WideOf(a.ShortCut).c_str());
  item->SetGroupIndex(a.GroupIndex);
  ApplyTop(item.get(), *e);
  // Called last, when caption, glyph, flags, shortcut, group, hint and handler have been set.
  item->CreateControl();
  return true;
}

// Finds the parent the same way as MakeMenuItem, so the same parent name has to be passed as at
// creation. The stored reference is dropped only once the menu has confirmed the deletion.
bool TListsConfig::DeleteItemFromAction(const std::string& name, const std::string& parent) {
  ListItemConfig* e = Entry(name);
  if (!e) return false;
  qx::ComPtr<IUserItemsParent> root = MenuRoot(kTraceDeleteRoot);
  if (!root) return false;
  qx::ComPtr<IUserItemsParent> target;
  if (parent == kMainItem) target = root;
  else if (!GetParentItemInterface(parent, root.get(), target.put())) return false;
  if (target->Delete(WideOf(name).c_str()) != S_OK) {
    qx::fw::FatalInternalError(kTraceDeleteDelete);
    return false;
  }
  e->MenuItem = nullptr;
  return true;
}

bool TListsConfig::CreateButtonFromAction(const std::string& name, int32_t position) {
  ListItemConfig* e = Entry(name);
  if (!e) return false;
  // Recorded before the tool bar is looked for, so the position is kept even when there is no bar;
  // FindNextButtonNode relies on this value.
  e->ListItem.ButtonIndex = position;
  IUserToolBar* bar = Owner ? Owner->ToolBar() : nullptr;
  if (!bar) return false;
  qx::ComPtr<IUserButton> button;
  bar->Insert(position, WideOf(name).c_str(), CLSID_UserButton, IID_IUserButton, button.put_void());
  e->Button = button;
  // An insert that yields no button still counts as success; the entry then holds no button, and
  // the steps below need one.
  if (!button) return true;
  const ActionStruct& a = e->ListItem;
  button->SetCaption(ResourceText(a.Caption).c_str());
  button->SetGlyph(WideOf(a.BtnGlyph).c_str());
  button->SetFlags(a.ButtonBits());
  ApplyTop(button.get(), *e);
  button->CreateControl();
  return true;
}

// Adds an entry to the drop-down menu of a button that already exists; without a stored Button
// reference nothing is made. The menu's root is obtained from the button through CreatePopupMenu
// on each call.
bool TListsConfig::CreateDownMenuItem(const std::string& item, int32_t position, const std::string& button) {
  ListItemConfig* owner = Entry(button);
  if (!owner) return false;
  if (!owner->Button) return false;
  qx::ComPtr<IUserMenuItem> dropRoot;
  owner->Button->CreatePopupMenu(dropRoot.put());
  qx::ComPtr<IUserItemsParent> parent;
  if (!dropRoot || dropRoot->QueryInterface(IID_IUserItemsParent, parent.put_void()) != S_OK || !parent) {
    qx::fw::FatalInternalError(kTraceDropRoot);
    return false;
  }
  dropRoot.reset();
  qx::ComPtr<IUserMenuItem> entry;
  const HRESULT hr = parent->Insert(position, WideOf(item).c_str(), CLSID_UserMenuItem, IID_IUserMenuItem, entry.put_void());
  if (FAILED(hr) || !entry) {
    qx::fw::FatalInternalError(kTraceDropInsert);
    return false;
  }
  qx::ComPtr<IActionConfig> config;
  if (entry->QueryInterface(IID_IActionConfig, config.put_void()) != S_OK || !config) {
    qx::fw::FatalInternalError(kTraceDropConfig);
    return false;
  }
  if (config->SetUserAction(Owner ? Owner->UserAction() : nullptr) != S_OK ||
      config->SetActionName(WideOf(button).c_str()) != S_OK) {
    qx::fw::FatalInternalError(kTraceDropSetAction);
    return false;
  }
  // Sends the button the flags of its record again. This method does not set bfDropDown, so the
  // drop-down bit reaches the button only if the record already has it.
  owner->Button->SetFlags(owner->ListItem.ButtonBits());
  ListItemConfig* e = Entry(item);
  // A name outside the action list still counts as success: the entry stays inserted, but gets no
  // caption, glyph or flags, and no reference is stored.
  if (!e) return true;
  const ActionStruct& a = e->ListItem;
  entry->SetFlags(a.MenuBits());
  entry->SetCaption(ResourceText(a.ItemCaption != 0 ? a.ItemCaption : a.Caption).c_str());
  entry->SetGlyph(WideOf(a.ItGlyph).c_str());
  entry->SetGroupIndex(a.GroupIndex);
  entry->SetShortCut(WideOf(a.ShortCut).c_str());
  entry->CreateControl();
  e->DropItem = entry;
  return true;
}

// Removes the action's drop-down entry first, if it has one, and then its tool-bar button. If the
// first part fails, the method returns before the button is touched, and both references stay set.
bool TListsConfig::DeleteButtonFormAction(const std::string& name) {
  ListItemConfig* e = Entry(name);
  if (!e) return false;
  const std::u16string wide = WideOf(name);
  if (e->DropItem) {
    qx::ComPtr<IUserMenuItem> dropRoot;
    // The parent is asked from the entry itself, so the caller need not know which button the
    // drop-down menu belongs to.
    e->DropItem->GetParentItem(dropRoot.put());
    qx::ComPtr<IUserItemsParent> parent;
    if (!dropRoot || dropRoot->QueryInterface(IID_IUserItemsParent, parent.put_void()) != S_OK || !parent) {
      qx::fw::FatalInternalError(kTraceButtonRoot);
      return false;
    }
    if (parent->Delete(wide.c_str()) != S_OK) {
      qx::fw::FatalInternalError(kTraceButtonDelete);
      return false;
    }
    e->DropItem = nullptr;
    e->ListItem.bfDropDown = false;
  }
  // Runs for drop-down entries too, and the bar's result is ignored, so a name without a button on
  // the bar does not make the call fail.
  if (IUserToolBar* bar = Owner ? Owner->ToolBar() : nullptr) bar->Delete(wide.c_str());
  e->Button = nullptr;
  return true;
}

// Returns false only for an empty action list; without a tool bar it does nothing and returns
// true. The records and their references are not changed.
bool TListsConfig::DeleteAllButtons() {
  if (!First) return false;
  IUserToolBar* bar = Owner ? Owner->ToolBar() : nullptr;
  for (ListItemConfig* e = First; e; e = e->Next)
    if (bar) bar->Delete(WideOf(e->name).c_str());
  return true;
}

// StructList::Del calls this when a node loses its last child, so that its button stops offering a
// drop-down.
bool TListsConfig::ClearDropDown(const std::string& name) {
  ListItemConfig* e = Entry(name);
  if (!e) return false;
  if (e->Button) {
    LONG flags = 0;
    e->Button->GetFlags(&flags);
    // 4 is the drop-down bit of ButtonBits. The flags are read from the live button so that its
    // other bits survive: 7 becomes 3.
    e->Button->SetFlags(flags & ~LONG{4});
  }
  e->ListItem.bfDropDown = false;
  return true;
}
