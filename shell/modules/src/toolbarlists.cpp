// The tool bar module's panel and button lists and the drop-down menu's child list.
#include "toolbarlists.h"

#include <QToolButton>
#include <QWidgetAction>
#include <algorithm>

#include "qxfwui/basemodule.h"

namespace {
// Keeps a module's panels, the buttons of each panel and the children of a drop-down menu item,
// and works out where a new button or child goes from its order. An insertion is meant to ask for
// a position first and then pass it on with the order. Buttons and children are counted by use:
// repeated insertions raise the count, and only the last deletion unlinks the entry and drops the
// list's reference. Buttons are tied to their controls by object name alone, so entry name and
// object name must match.
constexpr uint32_t kOrderReach = 10000;  // an existing order further above than this is not "near"
constexpr const char* kTraceToolBarListInsert =
    "[Dockline [ItemsList_ToolBar [TListsToolBar::ListInsert] ] ] -  ( listInsert_T ) ";
constexpr const char* kTraceToolBarListDelete =
    "[Dockline [ItemsList_ToolBar [TListsToolBar::Delete] ] ] -  ( delete TItemBase; ) ";

// The position of the nearest higher order within reach, else the order itself; capped at count.
template <class Range, class OrderOf, class PositionOf>
uint32_t positionForOrderIn(const Range& entries, uint32_t count, uint32_t order, OrderOf orderOf,
                            PositionOf positionOf) {
  // Also keeps count - 1 below from wrapping round in unsigned arithmetic.
  if (count == 0) return 0;
  bool found = false;
  uint32_t bestDistance = 0, result = order;
  for (const auto& e : entries) {
    const uint32_t o = orderOf(e);
    // Skipping equal orders puts a new entry after those of its own order, and keeps the unsigned
    // subtraction below from wrapping. With orders 10, 20, 30 at positions 0, 1, 2, order 15 takes
    // position 1 and order 20 takes position 2.
    if (o <= order) continue;
    const uint32_t distance = o - order;
    if (distance < kOrderReach && (!found || distance < bestDistance)) {
      found = true;
      bestDistance = distance;
      result = positionOf(e);
    }
  }
  // Without a near higher order the order itself serves as the position: among three entries,
  // order 1 gives 1 if every higher order is out of reach, while order 40 is cut to 3, the end. A
  // negative order cast to unsigned is huge and so also lands at the end.
  return result > count - 1 ? count : result;
}
}  // namespace

// ---- Buttons_list ----

Buttons_list::~Buttons_list() {
  // Taken out first: whatever a button does while it goes finds no entry of it.
  std::vector<ListItemButtom> entries = std::move(entries_);
  entries_.clear();
  for (auto& e : entries) {
    if (!e.Button) continue;
    if (removed_) removed_(e.Button);
    e.Button->Release();
  }
}

// Inserting at 1 among positions 0, 1, 2 turns them into 0, 2, 3 and leaves 1 to the new entry.
// The name is not checked for duplicates: UserToolBar::Insert looks it up first and calls Use for
// a repeat, since lookups by name stop at the first match.
bool Buttons_list::Insert(uint32_t position, uint32_t order, std::string_view name, IUserButton* button) {
  if (!button) return false;
  for (auto& e : entries_)
    if (e.Position >= position) ++e.Position;
  entries_.push_back(ListItemButtom{position, order, std::string(name), button, 1});
  button->AddRef();
  return true;
}

bool Buttons_list::Delete(std::string_view name) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const ListItemButtom& e) { return e.Name == name; });
  if (it == entries_.end()) return false;
  if (--it->Count > 0) return true;
  IUserButton* button = it->Button;
  // The pointer was copied out because erasing invalidates the iterator. With the entry gone
  // first, the hook already sees the list without this button, and the reference still held keeps
  // the button alive until the hook returns.
  entries_.erase(it);
  if (button) {
    if (removed_) removed_(button);
    button->Release();
  }
  return true;
}

bool Buttons_list::Use(std::string_view name) {
  for (auto& e : entries_)
    if (e.Name == name) {
      ++e.Count;
      return true;
    }
  return false;
}

IUserButton* Buttons_list::GetButtonByName(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.Name == name) return e.Button;
  return nullptr;
}

std::optional<uint32_t> Buttons_list::GetPositionByName(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.Name == name) return e.Position;
  return std::nullopt;
}

std::optional<std::string> Buttons_list::GetNameByPosition(uint32_t position) const {
  for (const auto& e : entries_)
    if (e.Position == position) return e.Name;
  return std::nullopt;
}

// Not a plain lookup: every successful call must be matched by one more Delete before the button
// can go.
IUserButton* Buttons_list::GetButtonByPosition(uint32_t position) {
  for (auto& e : entries_)
    if (e.Position == position) {
      ++e.Count;
      return e.Button;
    }
  return nullptr;
}

uint32_t Buttons_list::PositionForOrder(uint32_t order) const {
  return positionForOrderIn(
      entries_, static_cast<uint32_t>(entries_.size()), order, [](const ListItemButtom& e) { return e.Order; },
      [](const ListItemButtom& e) { return e.Position; });
}

// ---- PanelList ----

PanelList::~PanelList() {
  // Each reset runs the hook for the buttons of that list, so all lists go while every remaining
  // tool bar still exists.
  for (auto& p : panels_) p->Buttons.reset();
  panels_.clear();
}

PanelItem* PanelList::find(const QString& name) const {
  if (name.isEmpty()) return nullptr;
  for (const auto& p : panels_)
    if (p->Name == name) return p.get();
  return nullptr;
}

const PanelItem* PanelList::findByIndex(int32_t index) const {
  for (const auto& p : panels_)
    if (p->Index == index) return p.get();
  return nullptr;
}

const PanelItem* PanelList::Find(const QString& name) const { return find(name); }

// Indexes start at 0 and only grow: after panel 1 of 0, 1, 2 is deleted, the next panel gets 3.
qx::shell::PanelBar* PanelList::AddPanel(const QString& name) {
  if (name.isEmpty() || find(name)) return nullptr;
  auto panel = std::make_unique<PanelItem>();
  panel->ToolBar.own(new qx::shell::PanelBar());
  panel->ToolBar->hide();
  panel->ToolBar->setObjectName(name);
  panel->Index = ++lastIndex_;
  panel->Name = name;
  panel->Buttons = std::make_unique<Buttons_list>();
  qx::shell::PanelBar* bar = panel->ToolBar.get();
  // Panels live on the heap, so growing or erasing in the vector does not move the others, and
  // button list pointers handed out stay valid until their panel is deleted.
  panels_.push_back(std::move(panel));
  return bar;
}

bool PanelList::DeletePanel(const QString& name) {
  auto it = std::find_if(panels_.begin(), panels_.end(), [&](const auto& p) { return !name.isEmpty() && p->Name == name; });
  if (it == panels_.end()) return false;
  // Taken out of the vector before anything is freed, so a lookup made while the buttons go no
  // longer finds the panel.
  std::unique_ptr<PanelItem> panel = std::move(*it);
  panels_.erase(it);
  panel->Buttons.reset();  // the buttons let go of their controls while the tool bar still lives
  panel->ToolBar.reset();
  return true;
}

// Walks back through the creation numbers to the nearest shown neighbour. With panel 0 at x 0 and
// 100 wide and panel 1 hidden, panel 2 goes to 0 + 100 + 10 = 110. If no neighbour qualifies, the
// bar keeps its left edge. False also when the tool bar is already gone.
bool PanelList::ShowPanel(const QString& name) {
  PanelItem* panel = find(name);
  if (!panel) return false;
  QToolBar* bar = panel->ToolBar.get();
  if (!bar) return false;
  std::optional<int> left;
  if (panel->Index == 0) {
    bar->move(0, bar->y());
  } else {
    for (int32_t i = panel->Index - 1; i >= 0; --i) {
      const PanelItem* earlier = findByIndex(i);
      if (!earlier) break;  // a deleted panel ends the search
      // Only a panel of the same container says where this one goes: a left edge in another
      // container (or on the screen, floating) is no place in this one.
      const QToolBar* other = earlier->ToolBar.get();
      // isHidden reads the bar's own state, so a shown panel still counts while its container is
      // hidden.
      if (!other || other->isHidden() || other->parentWidget() != bar->parentWidget() ||
          other->isWindow() != bar->isWindow())
        continue;
      left = earlier->ToolBar->x() + earlier->ToolBar->width() + 10;
      bar->move(*left, bar->y());
      break;
    }
  }
  bar->setVisible(true);
  // Repeated so that the computed left edge holds even if showing the bar moved it.
  if (left) bar->move(*left, bar->y());
  bar->update();
  return true;
}

bool PanelList::HidePanel(const QString& name) {
  PanelItem* panel = find(name);
  if (!panel || !panel->ToolBar.get()) return false;
  panel->ToolBar->setVisible(false);
  return true;
}

// Null for an unknown name and also for a panel whose tool bar was destroyed along with its Qt
// parent.
qx::shell::PanelBar* PanelList::FindToolBar(const QString& name) const {
  PanelItem* panel = find(name);
  return panel ? panel->ToolBar.get() : nullptr;
}

qx::shell::PanelBar* PanelList::FindToolBarByIndex(int32_t index) const {
  const PanelItem* panel = findByIndex(index);
  return panel ? panel->ToolBar.get() : nullptr;
}

Buttons_list* PanelList::FindButtons(const QString& name) const {
  PanelItem* panel = find(name);
  return panel ? panel->Buttons.get() : nullptr;
}

// An unknown panel gives no value, while a known one without an alignment gives an empty text.
std::optional<QString> PanelList::GetAlign(const QString& name) const {
  PanelItem* panel = find(name);
  if (!panel) return std::nullopt;
  return panel->Align;
}

// Stores the text only; docking or moving the tool bar is up to the caller.
bool PanelList::SetAlign(const QString& name, const QString& align) {
  PanelItem* panel = find(name);
  if (!panel) return false;
  panel->Align = align;
  return true;
}

bool PanelList::SetVertical(const QString& name, int32_t vertical) {
  PanelItem* panel = find(name);
  if (!panel) return false;
  panel->Vertical = vertical;
  return true;
}

int32_t PanelList::GetVertical(const QString& name) const {
  PanelItem* panel = find(name);
  return panel ? panel->Vertical : 0;
}

// -1 means an unknown name only, so it tells a missing panel from one that has merely lost its
// tool bar; UserToolBar::DeletePanel relies on that.
int32_t PanelList::GetPanelIndex(const QString& name) const {
  PanelItem* panel = find(name);
  return panel ? panel->Index : -1;
}

QWidget* ToolBarWidgetOf(const QToolBar* bar, QAction* action) {
  // A widget put on a tool bar is held by a widget action: asking it avoids the bar's search.
  if (auto* holder = qobject_cast<QWidgetAction*>(action))
    if (QWidget* w = holder->defaultWidget(); w && w->parentWidget() == bar) return w;
  // Reached for plain actions and for a widget action whose default widget is missing or has
  // another parent. The bar must not be null.
  return bar->widgetForAction(action);
}

int32_t Buttons_list::GetToolButtonIndex(uint32_t position, const QToolBar* bar) const {
  if (!bar) return -1;
  return GetToolButtonIndex(position, bar, bar->actions(), nullptr);
}

int32_t Buttons_list::GetToolButtonIndex(uint32_t position, const QToolBar* bar, const QList<QAction*>& actions,
                                         qsizetype* at) const {
  // A position equal to the count is let through because deletions leave gaps: 0, 1, 2 without 1
  // leaves two entries, at 0 and 2.
  if (entries_.empty() || position > static_cast<uint32_t>(entries_.size()) || !bar) return -1;
  const auto name = GetNameByPosition(position);
  if (!name) return -1;
  const QString objectName = QString::fromStdString(*name);
  int32_t index = 0;
  for (qsizetype i = 0; i < actions.size(); ++i) {
    auto* button = qobject_cast<QToolButton*>(ToolBarWidgetOf(bar, actions[i]));
    // Other widgets are not counted in the result but do count in *at: for a button, a separator
    // and the wanted button, the result is 1 and *at is 2.
    if (!button) continue;
    if (button->objectName() == objectName) {
      if (at) *at = i;
      return index;
    }
    ++index;
  }
  return -1;
}

// ---- TListsToolBar ----

TListsToolBar::~TListsToolBar() {
  for (Item* p = First; p; p = p->Next)
    if (IUserMenuItem* child = p->m_pData->Item) {
      p->m_pData->Item = nullptr;
      child->Release();
    }
}

bool TListsToolBar::ListInsert(uint32_t index, uint32_t order, std::string_view name, IUserMenuItem* item) {
  if (!item) return false;
  // The reference is taken only once the entry exists, so a failed insertion leaves the child's
  // count untouched.
  Item* entry = tryAppend_T(index, name);
  if (!entry) {
    qx::fw::ShowInternalError(kTraceToolBarListInsert);
    return false;
  }
  entry->m_pData->UseCount = 1;
  entry->m_pData->Item = item;
  entry->m_pData->Order = order;
  item->AddRef();
  return true;
}

bool TListsToolBar::Delete(std::string_view name) {
  ListItemToolBar* data = listFindData_T(name);
  if (!data) return false;
  if (data->UseCount > 1) {
    --data->UseCount;
    return true;
  }
  IUserMenuItem* child = data->Item;
  // The child is copied out and cleared first because data belongs to the entry being removed; the
  // list's reference is then dropped after the removal.
  data->Item = nullptr;
  try {
    const bool removed = listDelete_T(name);
    if (child) child->Release();
    return removed;
  } catch (...) {
    qx::fw::ShowInternalError(kTraceToolBarListDelete);
    return false;
  }
}

bool TListsToolBar::UseItemByIndex(uint32_t index, IUserMenuItem** item) {
  Item* entry = listFindIndex_T(index);
  // The output is optional and is set to null when no entry has that index.
  if (item) *item = entry ? entry->m_pData->Item : nullptr;
  if (!entry) return false;
  ++entry->m_pData->UseCount;
  return true;
}

uint32_t TListsToolBar::PositionToIndex(uint32_t order) const {
  // The chain is copied into a vector of pointers because the shared helper needs a range to loop
  // over.
  std::vector<const Item*> entries;
  for (const Item* p = First; p; p = p->Next) entries.push_back(p);
  return positionForOrderIn(
      entries, Count, order, [](const Item* e) { return e->m_pData->Order; }, [](const Item* e) { return e->Index; });
}

bool TListsToolBar::GetNameByIndex(uint32_t index, std::string* name) const {
  if (!name) return false;
  const Item* entry = listFindIndex_T(index);
  if (!entry) return false;
  *name = entry->Name;
  return true;
}

// Adds neither a reference nor a use. A miss sets the output to null, whereas GetNameByIndex and
// GetIndexByName leave theirs unchanged.
bool TListsToolBar::GetItemByName(std::string_view name, IUserMenuItem** item) const {
  if (!item) return false;
  const ListItemToolBar* data = listFindData_T(name);
  *item = data ? data->Item : nullptr;
  return data != nullptr;
}

bool TListsToolBar::GetIndexByName(std::string_view name, uint32_t* index) const {
  if (!index) return false;
  const Item* entry = listFind_T(name);
  if (!entry) return false;
  *index = entry->Index;
  return true;
}
