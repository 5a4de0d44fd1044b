// Recording stand-ins of the tool bar, its buttons, the main menu and menu entries: every call
// is logged as "<item> <call> <argument>" in one shared log, so tests see the order of calls.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actionlist.h"
#include "qx/comobject.h"

namespace qx::shell::actions_test {

using CallLog = std::vector<std::string>;

// A null pointer is logged as "<null>", which keeps a call with null apart from one with an empty
// text, whose line just ends after the call's name and a space.
inline std::string Utf8(LPCWSTR p) { return p ? NarrowOf(p) : std::string("<null>"); }

class RecMenuItem;

// The children of a recording item or tool bar, by name in position order.
struct RecChildren {
  // The place in the vector is the child's index, as the parent's GetName by number reads it. The
  // counted pointer keeps a child alive until Delete erases its entry.
  std::vector<std::pair<std::string, qx::ComPtr<IUnknown>>> items;
  // The match is exact, letter case included, and the first of several equal names wins. The
  // pointer is borrowed: no reference is added, so a caller that hands the child out goes through
  // QueryInterface.
  IUnknown* Find(const std::string& n) const {
    for (const auto& [name, item] : items)
      if (name == n) return item.get();
    return nullptr;
  }
};

// What is common to menu items and buttons. Log reads the log pointer unchecked, so whoever makes
// an object must set name and log before the first logged call. SetFlags keeps its value for
// GetFlags; texts are only logged, and their getters answer E_NOTIMPL. The handler is kept as a
// plain pointer without a reference.
#define REC_CREATOR_METHODS                                                                            \
  HRESULT GetName(WSTRING_tag*) override { return E_NOTIMPL; }                                         \
  HRESULT GetCaption(WSTRING_tag*) override { return E_NOTIMPL; }                                      \
  HRESULT SetCaption(LPCWSTR p) override { return Log("SetCaption " + Utf8(p)); }                      \
  HRESULT GetHint(WSTRING_tag*) override { return E_NOTIMPL; }                                         \
  HRESULT SetHint(LPCWSTR p) override { return Log("SetHint " + Utf8(p)); }                            \
  HRESULT GetFlags(LONG* f) override {                                                                 \
    *f = flags;                                                                                        \
    return Log("GetFlags");                                                                            \
  }                                                                                                    \
  HRESULT SetFlags(LONG f) override {                                                                  \
    flags = f;                                                                                         \
    return Log("SetFlags " + std::to_string(f));                                                       \
  }                                                                                                    \
  HRESULT GetEventHandler(IUserEventHandler**) override { return E_NOTIMPL; }                          \
  HRESULT SetEventHandler(IUserEventHandler* h) override {                                             \
    handler = h;                                                                                       \
    return Log(std::string("SetEventHandler ") + (h ? "set" : "null"));                                \
  }                                                                                                    \
  HRESULT CreateControl() override { return Log("CreateControl"); }                                    \
  HRESULT DoEvent(LONG) override { return E_NOTIMPL; }                                                 \
  HRESULT GetGlyph(WSTRING_tag*) override { return E_NOTIMPL; }                                        \
  HRESULT SetGlyph(LPCWSTR p) override { return Log("SetGlyph " + Utf8(p)); }                          \
  HRESULT Log(const std::string& what) {                                                               \
    log->push_back(name + " " + what);                                                                 \
    return S_OK;                                                                                       \
  }                                                                                                    \
  std::string name;                                                                                    \
  CallLog* log = nullptr;                                                                              \
  LONG flags = 0;                                                                                      \
  IUserEventHandler* handler = nullptr;

// Inserts and deletes children of a recording parent.
#define REC_PARENT_METHODS                                                                              \
  HRESULT GetCount(LONG* n) override {                                                                  \
    *n = static_cast<LONG>(children.items.size());                                                      \
    return S_OK;                                                                                        \
  }                                                                                                     \
  HRESULT GetByName(LPCWSTR p, REFIID riid, void** pp) override {                                       \
    IUnknown* c = children.Find(Utf8(p));                                                               \
    *pp = nullptr;                                                                                      \
    return c ? c->QueryInterface(riid, pp) : S_FALSE;                                                   \
  }                                                                                                     \
  HRESULT GetIndex(LPCWSTR, LONG*) override { return E_NOTIMPL; }                                       \
  HRESULT GetName(LONG i, WSTRING_tag* t) override {                                                    \
    if (i < 0 || static_cast<size_t>(i) >= children.items.size()) return E_INVALIDARG;                  \
    return MakeWStringTag(WideOf(children.items[static_cast<size_t>(i)].first), t);                     \
  }                                                                                                     \
  HRESULT Insert(LONG order, LPCWSTR p, REFGUID, REFIID riid, void** pp) override;                      \
  HRESULT Delete(LPCWSTR p) override {                                                                  \
    log->push_back(name + " Delete " + Utf8(p));                                                        \
    for (auto it = children.items.begin(); it != children.items.end(); ++it)                            \
      if (it->first == Utf8(p)) {                                                                       \
        children.items.erase(it);                                                                       \
        return S_OK;                                                                                    \
      }                                                                                                 \
    return deleteAnswer;                                                                                \
  }                                                                                                     \
  HRESULT SetState(LONG, LONG) override { return E_NOTIMPL; }                                           \
  RecChildren children;                                                                                 \
  HRESULT deleteAnswer = S_FALSE;

// An entry is both a child and a parent, so a menu can nest to any depth. Insert makes each child
// of this same class and gives it the parent's log, which brings the calls on a whole tree into
// one sequence.
class RecMenuItem final : public qx::ComObject<RecMenuItem, IUserMenuItem, IUserItemsParent, IActionConfig> {
 public:
  // The parent macro's Insert and Delete use the name and log that the creator macro declares, so
  // a class that expands the parent macro alone must declare both itself, as RecToolBar does.
  REC_CREATOR_METHODS
  REC_PARENT_METHODS
  HRESULT GetShortCut(WSTRING_tag*) override { return E_NOTIMPL; }
  // On an item named OPEN, the text Ctrl+O logs "OPEN SetShortCut Ctrl+O".
  HRESULT SetShortCut(LPCWSTR p) override { return Log("SetShortCut " + Utf8(p)); }
  HRESULT GetGroupIndex(LONG*) override { return E_NOTIMPL; }
  HRESULT SetGroupIndex(LONG n) override { return Log("SetGroupIndex " + std::to_string(n)); }
  // The caller receives a reference of its own and must release it. An item that Insert did not
  // make, such as a button's popup, has no parent and answers E_FAIL with a null pointer.
  HRESULT GetParentItem(IUserMenuItem** pp) override {
    *pp = parent;
    if (parent) parent->AddRef();
    return parent ? S_OK : E_FAIL;
  }
  HRESULT CopySubMenu(void*) override { return E_NOTIMPL; }
  // Only whether an action was given is logged. The pointer is not kept and no reference is taken,
  // so recording does not prolong the action's life.
  HRESULT SetUserAction(IUserAction* a) override { return Log(std::string("SetUserAction ") + (a ? "set" : "null")); }
  HRESULT SetActionName(LPCWSTR p) override { return Log("SetActionName " + Utf8(p)); }
  // Not counted, because the parent's list already holds a reference to this item and a counted
  // pointer back would form a cycle that is never freed.
  RecMenuItem* parent = nullptr;
};

class RecButton final : public qx::ComObject<RecButton, IUserButton> {
 public:
  REC_CREATOR_METHODS
  HRESULT CreatePopupMenu(IUserMenuItem** pp) override {
    // The popup is made on the first call and the same one is returned afterwards, so entries
    // inserted earlier stay in it. For a button OPEN it is named "OPEN.popup", which tells its log
    // lines from the button's own.
    if (!popup) {
      popup = qx::makeObject<RecMenuItem>();
      popup->name = name + ".popup";
      popup->log = log;
    }
    Log("CreatePopupMenu");
    *pp = popup.get();
    // The button keeps its reference in popup; this one belongs to the caller.
    popup->AddRef();
    return S_OK;
  }
  HRESULT GetToolBar(IUnknown**) override { return E_NOTIMPL; }
  qx::ComPtr<RecMenuItem> popup;
};

class RecToolBar final : public qx::ComObject<RecToolBar, IUserToolBar> {
 public:
  // Delete answers S_OK for a name it removes and deleteAnswer for one it does not find. A test
  // can set deleteAnswer to a failure code to see how the caller copes.
  REC_PARENT_METHODS
  HRESULT SetCurrentPanel(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT GetCurrentPanel(WSTRING_tag*) override { return E_NOTIMPL; }
  std::string name = "toolbar";
  CallLog* log = nullptr;
};

class RecMenu final : public qx::ComObject<RecMenu, IUserMenu> {
 public:
  // Not logged, unlike the calls on the items below it. Without a root the caller gets null and
  // E_FAIL.
  HRESULT GetMainItem(IUserMenuItem** pp) override {
    *pp = root.get();
    if (root) root->AddRef();
    return root ? S_OK : E_FAIL;
  }
  // Nothing here creates the root: a test assigns it, with its name and log already set, before
  // the menu is used.
  qx::ComPtr<RecMenuItem> root;
};

// The macro only declares Insert because the class of the child depends on the parent: entries
// here, buttons in the tool bar.
inline HRESULT RecMenuItem::Insert(LONG order, LPCWSTR p, REFGUID, REFIID riid, void** pp) {
  // Logged before the name is looked up, so a repeated insert shows too, with the order as
  // requested and not as clamped below.
  log->push_back(name + " Insert " + std::to_string(order) + " " + Utf8(p));
  // A known name gives back the existing child at its old position. S_FALSE tells the caller that
  // nothing was added; E_FAIL means the child lacks the requested interface.
  if (IUnknown* c = children.Find(Utf8(p))) return c->QueryInterface(riid, pp) == S_OK ? S_FALSE : E_FAIL;
  auto item = qx::makeObject<RecMenuItem>();
  item->name = Utf8(p);
  item->log = log;
  item->parent = this;
  // With two children, order -1 gives 0, 1 gives 1 and 9 gives 2, the end. The lower bound is
  // applied before the cast, since -1 as size_t would be huge and put the item last instead of
  // first.
  const size_t at = std::min(static_cast<size_t>(std::max<LONG>(order, 0)), children.items.size());
  children.items.insert(children.items.begin() + static_cast<long>(at), {item->name, qx::ComPtr<IUnknown>(static_cast<IUserMenuItem*>(item.get()))});
  return item->QueryInterface(riid, pp);
}

// The order is logged but does not place the button, which goes to the end. Names are not compared
// either: a second insert of one name adds a second button, while Find and Delete reach the first.
inline HRESULT RecToolBar::Insert(LONG order, LPCWSTR p, REFGUID, REFIID riid, void** pp) {
  log->push_back(name + " Insert " + std::to_string(order) + " " + Utf8(p));
  auto button = qx::makeObject<RecButton>();
  button->name = Utf8(p);
  button->log = log;
  children.items.push_back({button->name, qx::ComPtr<IUnknown>(static_cast<IUserButton*>(button.get()))});
  return button->QueryInterface(riid, pp);
}

#undef REC_CREATOR_METHODS
#undef REC_PARENT_METHODS

}  // namespace qx::shell::actions_test
