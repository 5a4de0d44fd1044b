// The action list, the stacks of pushers and the structure trees.
#include "actionlist.h"

#include <QString>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <new>

#include "qxfw/registry.h"

namespace {

QString QtTextOf(const std::u16string& text) { return QString::fromStdU16String(text); }

constexpr const char* kTraceNewEntry = "[Config [ItemList_Config [TListsConfig::ListInsert] ] ] - ( new ) in ListInsert()";
constexpr const char* kTraceNewStackEntry = "[Config [ItemList_Config [ActionStack::Add] ] ] - ( new ActionStackElem() ) ";
// The panel set's own trace names the stack's operation; callers may match it as it stands.
constexpr const char* kTraceNewPanel = "[Config [ItemList_Config [ActionStack::Delete] ] ] - ( new StructList(); ) ";

}  // namespace

// Malformed UTF-8 does not fail; Qt puts replacement characters in its place. Such text therefore
// does not convert back to the same bytes.
std::u16string WideOf(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU16String();
}

std::string NarrowOf(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

// For "lib,normal,disabled,hot" the commas are at 3 and 10, so six characters from 4 on are taken:
// "normal". Both commas are required: "lib,normal" gives an empty string.
std::string PictureNameOf(const std::string& glyph) {
  const auto first = glyph.find(',');
  if (first == std::string::npos) return {};
  const auto second = glyph.find(',', first + 1);
  if (second == std::string::npos) return {};
  return glyph.substr(first + 1, second - first - 1);
}

// ---- ActionStruct ----

LONG ActionStruct::ButtonBits() const {
  // A visible, enabled button gives 1 + 2 = 3, and one that is also down gives 19. ClearDropDown
  // masks out the value 4 by number, so the two must stay in step.
  return (bfVisible ? 1 : 0) | (bfEnabled ? 2 : 0) | (bfDropDown ? 4 : 0) | (bfGrouped ? 8 : 0) | (bfDown ? 16 : 0) |
         (bfAllowAllUp ? 32 : 0);
}

LONG ActionStruct::MenuBits() const {
  // The values differ from the button's from the third bit on: 4 means checked here but drop-down
  // in ButtonBits, so the two sets cannot be exchanged.
  return (mfVisible ? 1 : 0) | (mfEnabled ? 2 : 0) | (mfChecked ? 4 : 0) | (mfRadioItem ? 8 : 0);
}

// Visible and Enabled are stored, not computed on reading, so this has to run after a change to
// the flags. One of the two forms is enough: a visible button with a hidden menu entry counts as
// visible.
void ActionStruct::RecomputeState() {
  Visible = bfVisible || mfVisible;
  Enabled = bfEnabled || mfEnabled;
}

// ---- ActionStack ----

ActionStack::~ActionStack() {
  // Only the elements are freed. The handlers are not released, because the stack holds no
  // reference to them.
  while (First) {
    ActionStackElem* next = First->Next;
    delete First;
    First = next;
  }
  Last = nullptr;
}

// Pushes on an empty stack give ids 0, 1, 2. The counter is not reset when the stack empties, so
// the next pushes then give 0 and 3. Since 0 is handed out only to an empty stack, ids on the
// stack stay distinct until the counter wraps. A failed allocation also returns 0.
uint32_t ActionStack::Add(IUserEventHandler* handler, std::string hint) {
  auto* e = new (std::nothrow) ActionStackElem;
  if (!e) {
    qx::fw::FatalInternalError(kTraceNewStackEntry);
    return 0;
  }
  e->Handler = handler;
  e->Hint = std::move(hint);
  if (!Last) {
    e->Id = 0;
    First = Last = e;
    return 0;
  }
  e->Id = ++Counter;
  e->Prev = Last;
  Last->Next = e;
  Last = e;
  return e->Id;
}

// Pushers may leave in any order. Removing the top makes the one before it the new Last, but items
// already made keep the hint and handler they were given.
bool ActionStack::Delete(uint32_t id) {
  ActionStackElem* e = First;
  while (e && e->Id != id) e = e->Next;
  if (!e) return false;
  if (e->Prev) e->Prev->Next = e->Next;
  else First = e->Next;
  if (e->Next) e->Next->Prev = e->Prev;
  else Last = e->Prev;
  delete e;
  return true;
}

// ---- StructList ----

StructList::~StructList() { FreeChain(First); }

void StructList::FreeChain(StructElem* node) {
  // Siblings iteratively, children recursively: depth is bounded by the readers' nesting limit.
  while (node) {
    StructElem* next = node->Next;
    FreeChain(node->Child);
    // Add may start from lastAdded_, so it must not outlive the node it points to.
    if (node == lastAdded_) lastAdded_ = nullptr;
    delete node;
    node = next;
  }
}

// In a chain A, B, C, index 1 puts the node between A and B, and index 9 puts it after C. Index
// keeps the number passed in, even when the node ends up at an earlier place.
StructElem* StructList::Add(const std::string& name, StructElem* parent, uint32_t index, int32_t imageIndex) {
  auto* node = new StructElem;
  node->Name = name;
  node->Index = index;
  node->ImageIndex = imageIndex;
  node->Parent = parent;
  if (!First) {
    First = node;
    lastAdded_ = node;
    lastPlace_ = 0;
    return node;
  }
  // A reference to the head pointer, so the branches below update the parent's Child or the list's
  // First with the same code.
  StructElem*& head = parent ? parent->Child : First;
  if (!head) {
    head = node;
    lastAdded_ = node;
    lastPlace_ = 0;
    return node;
  }
  if (index == 0) {
    node->Next = head;
    head->Prev = node;
    head = node;
    // A new head moves every later node of the chain up one place, so the remembered place would
    // no longer be right.
    lastAdded_ = nullptr;
    return node;
  }
  // The node that will stand before the new one: place index - 1, or the chain's last.
  StructElem* before;
  uint32_t place;
  // The shortcut holds only in the same chain and for a later place. After adding 0, 1, 2, index 3
  // starts at place 2 and needs no step; index 2 needs the node before the remembered one, so it
  // starts again from the head.
  if (lastAdded_ && lastAdded_->Parent == parent && index > lastPlace_) {
    before = lastAdded_;
    place = lastPlace_;
  } else {
    before = head;
    place = 0;
  }
  while (place + 1 < index && before->Next) {
    before = before->Next;
    ++place;
  }
  node->Prev = before;
  node->Next = before->Next;
  if (before->Next) before->Next->Prev = node;
  before->Next = node;
  lastAdded_ = node;
  // The new node stands right after before, at place + 1. When the chain was too short this is its
  // real place, not the index asked for.
  lastPlace_ = place + 1;
  return node;
}

// The search is not limited to start's subtree: it goes on through start's later siblings and
// their children. For A with child B, followed by C, the order is A, B, C. Of several nodes with
// one name, the first in this order is returned.
StructElem* StructList::Find(const std::string& name, StructElem* start) const {
  // Depth-first with an explicit stack of the siblings still to visit.
  std::vector<StructElem*> pending;
  StructElem* node = start ? start : First;
  while (node || !pending.empty()) {
    // This branch ends, so the search resumes at the sibling put aside most recently, which
    // belongs to the deepest level still open.
    if (!node) {
      node = pending.back();
      pending.pop_back();
      continue;
    }
    if (node->Name == name) return node;
    if (node->Child) {
      if (node->Next) pending.push_back(node->Next);
      node = node->Child;
    } else {
      node = node->Next;
    }
  }
  return nullptr;
}

void StructList::Del(const std::string& name, StructElem* start, bool whole) {
  // Removing nodes shifts the places after them, and the remembered node may itself be among those
  // removed.
  lastAdded_ = nullptr;
  StructElem* from = start ? start : First;
  if (!from) return;
  if (whole) {
    // Cut the chain before start so that nothing points at the freed nodes.
    if (from->Prev) from->Prev->Next = nullptr;
    else if (from->Parent && from->Parent->Child == from) from->Parent->Child = nullptr;
    if (First == from) First = nullptr;
    // Frees from, its later siblings and everything below them; the siblings before it stay in the
    // list.
    FreeChain(from);
    return;
  }
  StructElem* node = Find(name, from);
  if (!node) return;
  if (node->Parent && node->Parent->Child == node) {
    node->Parent->Child = node->Next;
    // The node was the only child left, so its parent no longer has anything to drop down. The
    // name is read from the parent, which stays in the list.
    if (!node->Next && Owner) Owner->ClearDropDown(node->Parent->Name);
  }
  FreeChain(node->Child);
  node->Child = nullptr;
  if (node->Prev) node->Prev->Next = node->Next;
  if (node->Next) node->Next->Prev = node->Prev;
  if (First == node) First = node->Next;
  delete node;
}

// Requires a->Next. P, a, b, Q becomes P, b, a, Q by relinking, so pointers to the nodes stay
// valid and each node keeps its children.
void StructList::SwapWithNext(StructElem* a) {
  StructElem* b = a->Next;
  StructElem* before = a->Prev;
  StructElem* after = b->Next;
  if (before) before->Next = b;
  b->Prev = before;
  b->Next = a;
  a->Prev = b;
  a->Next = after;
  if (after) after->Prev = a;
  // With nothing before a, it was the head of its chain, so the parent's Child or the list's First
  // has to move on to b.
  if (!before) {
    if (a->Parent) a->Parent->Child = b;
    else if (First == a) First = b;
  }
  lastAdded_ = nullptr;
}

// Moves the node only among its siblings: it neither leaves its parent nor enters another. The
// first of a chain, like an unknown name, gives false.
bool StructList::MoveUp(const std::string& name) {
  StructElem* node = Find(name);
  if (!node || !node->Prev) return false;
  SwapWithNext(node->Prev);
  return true;
}

bool StructList::MoveDown(const std::string& name) {
  StructElem* node = Find(name);
  if (!node || !node->Next) return false;
  SwapWithNext(node);
  return true;
}

// A widget target ignores start and begins at First; an item target needs start, and a null one
// adds nothing but still returns true. A QObject counts only if it really is a QTreeWidget.
bool StructList::FillTree(TreeTarget target, StructElem* start, QTreeWidget* view) {
  QTreeWidget* widget = nullptr;
  QTreeWidgetItem* item = nullptr;
  if (auto* const* w = std::get_if<QTreeWidget*>(&target)) widget = *w;
  else if (auto* const* i = std::get_if<QTreeWidgetItem*>(&target)) item = *i;
  else if (auto* const* o = std::get_if<QObject*>(&target)) widget = qobject_cast<QTreeWidget*>(*o);
  if (!widget && !item) return false;
  (void)view;
  StructElem* node = widget ? First : start;
  for (; node; node = node->Next) {
    ListItemConfig entry;
    QString text;
    if (Owner && Owner->GetListItem(node->Name, entry) && entry.ListItem.Caption != 0 && Owner->Owner)
      text = QtTextOf(Owner->Owner->ResourceText(entry.ListItem.Caption));
    else
      text = QString::fromStdString(node->Name);
    auto* added = widget ? new QTreeWidgetItem(widget) : new QTreeWidgetItem(item);
    added->setText(0, text);
    // The visible text may be a translated caption, so the action name is stored separately;
    // CreateItemAt reads it back from this role.
    added->setData(0, kActionNameRole, QString::fromStdString(node->Name));
    added->setData(0, kActionImageIndexRole, node->ImageIndex);
    // The new item is now the target, so the call takes the item branch and goes through the child
    // chain.
    if (node->Child) FillTree(added, node->Child, view);
  }
  return true;
}

// ---- Structs ----

StructList* Structs::Add(const std::u16string& name, int32_t caption) {
  std::unique_ptr<Panel> panel(new (std::nothrow) Panel);
  if (panel) panel->List.reset(new (std::nothrow) StructList(Owner));
  if (!panel || !panel->List) {
    qx::fw::FatalInternalError(kTraceNewPanel);
    return nullptr;
  }
  panel->Name = name;
  panel->Caption = caption;
  // The list is held by its own pointer, so the address returned stays valid while panels_ grows.
  StructList* list = panel->List.get();
  panels_.push_back(std::move(panel));
  return list;
}

// Names are not checked for duplicates when added. The first panel of a name is the one found; a
// later one can be reached only by its number.
const Structs::Panel* Structs::FindPanel(const std::u16string& name) const {
  for (const auto& p : panels_)
    if (p->Name == name) return p.get();
  return nullptr;
}

StructList* Structs::Find(const std::u16string& name) const {
  const Panel* p = FindPanel(name);
  return p ? p->List.get() : nullptr;
}

StructList* Structs::First() const { return panels_.empty() ? nullptr : panels_.front()->List.get(); }

StructList* Structs::ListAt(uint32_t i) const { return i < panels_.size() ? panels_[i]->List.get() : nullptr; }

std::u16string Structs::NameAt(uint32_t i) const { return i < panels_.size() ? panels_[i]->Name : std::u16string(); }

// 0 stands both for an unknown panel and for one added with caption 0.
int32_t Structs::CaptionOf(const std::u16string& name) const {
  const Panel* p = FindPanel(name);
  return p ? p->Caption : 0;
}

bool Structs::SetVisible(const std::u16string& name, bool visible) {
  // Casting const away is sound because this method is not const and the panels themselves are not
  // created const.
  auto* p = const_cast<Panel*>(FindPanel(name));
  if (!p) return false;
  p->Visible = visible;
  return true;
}

bool Structs::IsVisible(const std::u16string& name) const {
  const Panel* p = FindPanel(name);
  return p && p->Visible;
}

// ---- TListsConfig ----

TListsConfig::TListsConfig()
    : MenuList(std::make_unique<StructList>(this)), Panels(std::make_unique<Structs>(this)),
      ownCurrent_(std::make_unique<StructList>(this)) {
  // Starts out on a list this object owns through ownCurrent_. CurrentList itself does not own
  // anything, so pointing it elsewhere frees nothing.
  CurrentList = ownCurrent_.get();
}

TListsConfig::~TListsConfig() {
  // Item references are released with the entries; the items' modules keep what they list.
  while (First) {
    ListItemConfig* next = First->Next;
    // The entry has no destructor that frees the stack, because copies made by GetListItem share
    // the pointer; only the list may delete it.
    delete First->Stack;
    delete First;
    First = next;
  }
}

ListItemConfig* TListsConfig::Entry(std::string_view name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

std::u16string TListsConfig::ResourceText(int32_t id) const {
  return Owner ? Owner->ResourceText(id) : std::u16string();
}

// Appends at the end, so the list keeps the order of insertion. A repeated name is appended and
// counted as well, though lookups go on returning the first entry.
bool TListsConfig::ListInsert(const std::string& name, const ActionStruct& record) {
  auto* e = new (std::nothrow) ListItemConfig;
  ActionStack* stack = e ? new (std::nothrow) ActionStack : nullptr;
  if (!stack) {
    delete e;
    qx::fw::FatalInternalError(kTraceNewEntry);
    return false;
  }
  e->name = name;
  e->ListItem = record;
  e->Stack = stack;
  if (last_) last_->Next = e;
  else First = e;
  last_ = e;
  byName_.emplace(name, e);  // the first entry of a name stays the one found
  ActionSetupPage* page = Owner ? Owner->SetupPage() : nullptr;
  // A page that does not list actions yet is skipped, since it goes through the whole list itself
  // later and would otherwise show the action twice.
  if (page && page->ListsActions())
    page->AddDisableAction(name, ListedCaption(*e, TResLoader()), PictureNameOf(record.BtnGlyph));
  ++Count;
  return true;
}

QString TListsConfig::ListedCaption(const ListItemConfig& entry, const TResLoader& loader) {
  if (entry.ListItem.Caption == 0) return QString::fromStdString(entry.name);
  const wstrclass::wstring text = loader.w(static_cast<UINT>(entry.ListItem.Caption));
  return text.c_str() ? QString::fromUtf16(text.c_str()) : QString();
}

// Fills out with a copy, so changes to it reach the list only through SetListItem; for an unknown
// name out is left as it was. The copy's Stack must not be used after the list is gone.
bool TListsConfig::GetListItem(const std::string& name, ListItemConfig& out) const {
  ListItemConfig* e = Entry(name);
  if (!e) return false;
  out = *e;
  return true;
}

// Replaces the fields as a whole, so an empty item reference in entry clears the stored one. An
// old copy would also undo whatever was set on the entry since it was taken.
bool TListsConfig::SetListItem(const std::string& name, const ListItemConfig& entry) {
  ListItemConfig* e = Entry(name);
  if (!e) return false;
  // Name, stack and link stay the entry's own: the record came from this entry.
  e->ListItem = entry.ListItem;
  e->Button = entry.Button;
  e->MenuItem = entry.MenuItem;
  e->DropItem = entry.DropItem;
  e->TreeNode = entry.TreeNode;
  return true;
}

void TListsConfig::SetActive(const std::string& name, bool value) {
  if (ListItemConfig* e = Entry(name)) e->ListItem.Active = value;
}

bool TListsConfig::SetTreeNode(const std::string& name, QTreeWidgetItem* node) {
  ListItemConfig* e = Entry(name);
  if (!e) return false;
  e->TreeNode = node;
  return true;
}

// Finds the node of the closest button after position. For position 3 and button indexes 1, 3, 7,
// 5, the differences are -2, 0, 4 and 2, so the node of index 5 is returned. The result is also
// null when the closest entry has no tree node.
QTreeWidgetItem* TListsConfig::FindNextButtonNode(int32_t position) const {
  // Only differences below 10000 count, so a button further away is treated as none.
  int64_t best = 10000;
  QTreeWidgetItem* found = nullptr;
  for (ListItemConfig* e = First; e; e = e->Next) {
    // Widened to 64 bits before subtracting, so that extreme indexes cannot overflow.
    const int64_t diff = int64_t{e->ListItem.ButtonIndex} - position;
    if (diff > 0 && diff < best) {
      best = diff;
      found = e->TreeNode;
      if (diff == 1) break;  // nothing comes closer, and a later tie would not replace it
    }
  }
  return found;
}
