// The lists of the tool bar module: the panels (one named PanelBar each, with its button list),
// the buttons of one panel, and the child list of a drop-down menu item.
//
// Ownership: the panel list is the only owner of every panel's tool bar and button list; the
// module and the rest of the shell only point at them. A button list holds one reference on
// each button and releases it when the entry's last use goes or the list is freed.
#pragma once

#include <QPointer>
#include <QString>
#include <QToolBar>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "namedlist.h"
#include "qxmodules/qxmodules.h"
#include "toolbardock.h"

// The widget standing for the action on the tool bar, or null.
QWidget* ToolBarWidgetOf(const QToolBar* bar, QAction* action);

// One button of a panel: its place on the tool bar, the order it was asked for and its uses.
struct ListItemButtom {
  uint32_t Position = 0;
  uint32_t Order = 0;
  std::string Name;
  IUserButton* Button = nullptr;  // one reference, held by the list
  int32_t Count = 1;
};

// The buttons of one panel, in insertion order (not position order).
class Buttons_list {
 public:
  // Called once for every button whose last reference of the list goes (before the release):
  // the owner takes the button's control off its tool bar there.
  using ButtonRemoved = std::function<void(IUserButton*)>;

  Buttons_list() = default;
  Buttons_list(const Buttons_list&) = delete;
  Buttons_list& operator=(const Buttons_list&) = delete;
  // Releases every button still listed.
  ~Buttons_list();

  void SetButtonRemoved(ButtonRemoved hook) { removed_ = std::move(hook); }

  // Moves every entry at `position` or above one place up and appends a new entry with one use;
  // the list takes a reference on the button. False for a null button.
  bool Insert(uint32_t position, uint32_t order, std::string_view name, IUserButton* button);
  // Drops one use of the named entry; the last use unlinks it and releases its button. The
  // other positions are kept. True when the name was found.
  bool Delete(std::string_view name);
  // One more use of the named entry (a repeated insertion); false when unknown.
  bool Use(std::string_view name);
  // Without a reference; null when unknown.
  IUserButton* GetButtonByName(std::string_view name) const;
  std::optional<uint32_t> GetPositionByName(std::string_view name) const;
  std::optional<std::string> GetNameByPosition(uint32_t position) const;
  // The button at that position after one more use of its entry (no reference added).
  IUserButton* GetButtonByPosition(uint32_t position);
  // Where a button with that order goes: the position of the entry with the nearest higher
  // order (compared unsigned, distance under 10000), else the order itself; capped at count.
  uint32_t PositionForOrder(uint32_t order) const;
  // The index among the tool buttons on `bar` (in the bar's order) of the control of the entry
  // at that position; -1 for an empty list, a position above the count, a position no entry has
  // or an entry whose control is not on the bar. A control is found by its object name, the
  // entry's name.
  int32_t GetToolButtonIndex(uint32_t position, const QToolBar* bar) const;
  // The same over the bar's actions as already read; *at (when given) takes the index in them of
  // the action of that button (unchanged when there is none).
  int32_t GetToolButtonIndex(uint32_t position, const QToolBar* bar, const QList<QAction*>& actions,
                             qsizetype* at) const;
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  const std::vector<ListItemButtom>& Entries() const { return entries_; }

 private:
  std::vector<ListItemButtom> entries_;
  ButtonRemoved removed_;
};

// The panel's tool bar, owned by the panel list. Once docked its container is its Qt parent, and
// the main form once it floats; when the form goes first and takes it along, the panel list finds
// it gone and does not delete it again.
class OwnedToolBar {
 public:
  OwnedToolBar() = default;
  OwnedToolBar(const OwnedToolBar&) = delete;
  OwnedToolBar& operator=(const OwnedToolBar&) = delete;
  ~OwnedToolBar() { reset(); }
  qx::shell::PanelBar* get() const { return bar_.data(); }
  qx::shell::PanelBar* operator->() const { return bar_.data(); }
  void own(qx::shell::PanelBar* bar) {
    reset();
    bar_ = bar;
  }
  void reset() {
    delete bar_.data();
    bar_ = nullptr;
  }

 private:
  QPointer<qx::shell::PanelBar> bar_;
};

// One panel: a named tool bar with its buttons.
struct PanelItem {
  OwnedToolBar ToolBar;  // created hidden, without a parent
  int32_t Index = 0;                  // creation number, never reused
  QString Name;
  QString Align;  // the alignment text as last set; empty at first
  std::unique_ptr<Buttons_list> Buttons;
  int32_t Vertical = 0;
};

// The panels in creation order.
class PanelList {
 public:
  PanelList() = default;
  PanelList(const PanelList&) = delete;
  PanelList& operator=(const PanelList&) = delete;
  // Frees the button lists first (their buttons let their controls go), then the tool bars.
  ~PanelList();

  // Appends a panel with a new hidden tool bar (object name: the panel name) and an empty
  // button list; null when the name is empty or taken.
  qx::shell::PanelBar* AddPanel(const QString& name);
  // Frees the panel's buttons, then its tool bar; false when unknown.
  bool DeletePanel(const QString& name);
  // Shows the tool bar after the nearest visible earlier panel of the same container (its left +
  // width + 10).
  bool ShowPanel(const QString& name);
  bool HidePanel(const QString& name);
  qx::shell::PanelBar* FindToolBar(const QString& name) const;
  qx::shell::PanelBar* FindToolBarByIndex(int32_t index) const;
  Buttons_list* FindButtons(const QString& name) const;
  std::optional<QString> GetAlign(const QString& name) const;
  bool SetAlign(const QString& name, const QString& align);
  bool SetVertical(const QString& name, int32_t vertical);
  int32_t GetVertical(const QString& name) const;
  int32_t GetPanelIndex(const QString& name) const;
  const PanelItem* Find(const QString& name) const;
  size_t Size() const { return panels_.size(); }

 private:
  PanelItem* find(const QString& name) const;
  const PanelItem* findByIndex(int32_t index) const;

  std::vector<std::unique_ptr<PanelItem>> panels_;
  int32_t lastIndex_ = -1;
};

// The child list of a drop-down menu item: uses, the child and its order.
struct ListItemToolBar {
  LONG UseCount = 0;
  IUserMenuItem* Item = nullptr;  // one reference, held by the list
  uint32_t Order = 0;
};

class TListsToolBar : public TListBase<ListItemToolBar> {
 public:
  TListsToolBar() = default;
  // Releases the children still listed, once each.
  ~TListsToolBar() override;

  // A new entry (one use) at the end of the chain with position number `index`; the list takes
  // a reference on the child. False (reported) when no entry could be made.
  bool ListInsert(uint32_t index, uint32_t order, std::string_view name, IUserMenuItem* item);
  // Drops one use; the last one releases the child and removes the entry.
  bool Delete(std::string_view name);
  // One more use of the entry with that position number; its child without a reference.
  bool UseItemByIndex(uint32_t index, IUserMenuItem** item);
  // The position a new child of that order takes (see Buttons_list::PositionForOrder).
  uint32_t PositionToIndex(uint32_t order) const;
  bool GetNameByIndex(uint32_t index, std::string* name) const;
  bool GetItemByName(std::string_view name, IUserMenuItem** item) const;
  bool GetIndexByName(std::string_view name, uint32_t* index) const;
};
