// The main menu module: the menu bar, its entries and their sub-entry lists.
#include "mainmenumodule.h"

#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QStringBuilder>
#include <algorithm>

#include "comtext.h"
#include "qx/com.h"
#include "statusbarmodule.h"
#include "toolbarmodule.h"

namespace {

constexpr const char* kTraceMmNewRoot = "[Cmdstrip [MainMenu [UserMainMenu::Create] ] ] -  ( new UserMenuItemLocal ) ";
constexpr const char* kTraceMmRootFace =
    "[Cmdstrip [MainMenu [UserMainMenu::Create] ] ] - pMainItem->QueryInterface(IID_IUserMenuItem, ...";
constexpr const char* kTraceMmStatusBar = "[Cmdstrip [MainMenu [UserMainMenu::Create] ] ] -  pMainObject->GetModuleInterface";
constexpr const char* kTraceMmStatusLock =
    "[Cmdstrip [MainMenu [UserMainMenu::Create] ] ] -  VS->QueryInterface(IID_IUserModuleReferenses ";
constexpr const char* kTraceMmCreate = "[Cmdstrip [MainMenu [UserMainMenu::Create] ] ] -  ( UserMainMenu::Create ) ";
constexpr const char* kTraceMmAfterCreate =
    "[Cmdstrip [MainMenu [UserMainMenu::AfterCreate] ] ] -  ( Create( pForm,( void** ) &in_pMM ); ) ";
constexpr const char* kTraceMmItemCreate =
    "[Cmdstrip [MainMenu [UserMenuItemLocal::CreateControl] ] ] -  ( UserMenuItemLocal::CreateControl ) ";
constexpr const char* kTraceMmGlyph =
    "[Cmdstrip [MainMenu [UserMenuItemLocal::SetGlyph] ] ] -  ( LoadLibrary(Glyph.DLL_NAME.c_str()); ) ";
constexpr const char* kTraceMmClick =
    "[Cmdstrip [MainMenu [UserMenuItemLocal::OnClick] ] ] -  ( pEvents->OnEvent(pItem,type_event,NULL); ) ";
constexpr const char* kTraceMmNewEntry =
    "[Cmdstrip [MainMenu [UserMenuItemLocal::Insert] ] ] -  ( new UserMenuItemLocal( this, ... ) ";
constexpr const char* kTraceMmListInsert = "[Cmdstrip [ItemsList_Menu [TListsMenu::ListInsert] ] ] -  ( listInsert_T ) ";

// Bits of an entry's flags, combined by adding: 11 is 1 + 2 + 8, a visible, enabled radio entry
// that is not checked.
constexpr LONG kMmVisible = 1, kMmEnabled = 2, kMmChecked = 4, kMmRadio = 8;
// The answer of an entry after Detach. A caller may still hold a reference to an entry that its
// list has let go, so the object can outlive its place in the menu.
constexpr HRESULT kEntryGone = CO_E_OBJNOTCONNECTED;
constexpr const char* kPropMmGroupIndex = "qxGroupIndex";
constexpr const char* kPropMmHelpContext = "qxHelpContext";
constexpr const char* kPropMmCopy = "qxMenuCopy";  // an entry's copy of another menu's item

// Clicks in progress: an entry let go from inside a click handler frees its controls later.
int g_menuClickDepth = 0;

// Null is accepted. Inside a click the object may be the very action whose signal is still being
// delivered, so it is left to the event loop; otherwise it is deleted at once.
template <class T>
void mmFree(T* object) {
  if (!object) return;
  if (g_menuClickDepth > 0)
    object->deleteLater();
  else
    delete object;
}

}  // namespace

// ---- TListsMenu ----

TListsMenu::~TListsMenu() { Clear(); }

// Empties the list from the front. The node is removed before its entry is detached, so Detach
// runs with the entry already out of the list. Detach is called as well as Release because an
// outside reference can keep the object alive, and it must then hold no controls or parent.
void TListsMenu::Clear() {
  while (First) {
    Item* entry = First;
    UserMenuItemLocal* item = entry->m_pData->Item;
    entry->m_pData->Item = nullptr;
    listDelete_T(entry->Name);
    if (item) {
      item->Detach();
      static_cast<IUserMenuItem*>(item)->Release();
    }
  }
}

// Adds a new node with one use and one reference held by the list. A place past the end is cut to
// Count: with 3 entries, index 10 becomes 3. On failure no reference is taken, so the caller still
// has to release its own.
bool TListsMenu::ListInsert(std::string_view name, UserMenuItemLocal* item, uint32_t index) {
  Item* entry = tryAppend_T(std::min<uint32_t>(index, Count), name);
  if (!entry) {
    qx::fw::ShowInternalError(kTraceMmListInsert);
    return false;
  }
  entry->m_pData->UseCount = 1;
  entry->m_pData->Item = item;
  static_cast<IUserMenuItem*>(item)->AddRef();
  return true;
}

// Gives back one use of a name. After two Inserts of the same name the first Delete lowers the
// count from 2 to 1 and the entry stays; the second removes it. Both return true; false means that
// the name is unknown.
bool TListsMenu::Delete(std::string_view name) {
  Item* entry = listFind_T(name);
  if (!entry) return false;
  if (entry->m_pData->UseCount > 1) {
    --entry->m_pData->UseCount;
    return true;
  }
  UserMenuItemLocal* item = entry->m_pData->Item;
  entry->m_pData->Item = nullptr;
  // Read before the node goes, since the renumbering below needs it.
  const uint32_t place = entry->Index;
  listDelete_T(entry->Name);
  // Closes the gap in the numbering: when place 1 of 0, 1, 2, 3 goes, 2 becomes 1 and 3 becomes 2.
  // The whole list is walked, so the order of the nodes does not matter.
  for (Item* p = First; p; p = p->Next)
    if (p->Index > place) --p->Index;
  if (item) {
    item->Detach();
    static_cast<IUserMenuItem*>(item)->Release();
  }
  return true;
}

UserMenuItemLocal* TListsMenu::GetItemByName(std::string_view name) const {
  ListItemMenu* d = listFindData_T(name);
  return d ? d->Item : nullptr;
}

// Finds an entry and counts one more use, which a later Delete must give back. No reference is
// added here; Insert does that for the pointer it hands out.
bool TListsMenu::UseItemByName(std::string_view name, UserMenuItemLocal** item) {
  ListItemMenu* d = listFindData_T(name);
  if (!d || !d->Item) return false;
  ++d->UseCount;
  *item = d->Item;
  return true;
}

bool TListsMenu::GetIndexByName(std::string_view name, uint32_t* index) const {
  Item* entry = listFind_T(name);
  if (!entry) return false;
  *index = entry->Index;
  return true;
}

bool TListsMenu::GetNameByIndex(uint32_t index, std::string* name) const {
  Item* entry = listFindIndex_T(index);
  if (!entry) return false;
  *name = entry->Name;
  return true;
}

// ---- UserMenuItemLocal ----

UserMenuItemLocal::UserMenuItemLocal(UserMenuItemLocal* parent, UserMainMenu* owner, const QString& name,
                                     bool topLevel, QAction* parentControl)
    : TUnknownT(nullptr),
      parent_(parent),
      owner_(owner),
      parentControl_(parentControl),
      name_(name),
      topLevel_(topLevel) {}

// Does nothing if the list has already detached the entry.
UserMenuItemLocal::~UserMenuItemLocal() { Detach(); }

// Cuts the entry off from its controls, sub-entries, parent and owner while the object itself may
// live on through outside references. It can be called repeatedly, and the flag is set first so
// that a nested call returns at once.
void UserMenuItemLocal::Detach() {
  if (detached_) return;
  detached_ = true;
  handler_ = nullptr;
  // The sub-entries go before the submenu that hosts their controls is freed below.
  children_.Clear();
  if (QAction* action = control_) {
    // Out of every menu now, freed now or (inside a click) right after it.
    action->setActionGroup(nullptr);
    // Inside a click the action is only deleted later, so it has to be taken off its menus by hand
    // to disappear now.
    for (QObject* o : action->associatedObjects())
      if (auto* w = qobject_cast<QWidget*>(o)) w->removeAction(action);
    mmFree(action);
  }
  // The submenu is a child of the widget that hosts the action, not of the action, so it must be
  // freed separately.
  mmFree(subMenu_.data());
  for (auto& g : radioGroups_) mmFree(g.second.data());
  radioGroups_.clear();
  control_ = nullptr;
  subMenu_ = nullptr;
  parent_ = nullptr;
  owner_ = nullptr;
}

// One face serves both the menu item and the control creator interface. The casts choose the base
// whose interface is handed out, and unknown interfaces go on to the base class.
HRESULT UserMenuItemLocal::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUserMenuItem) || IsEqualIID(riid, IID_IUserControlCreator))
    return ReturnInterface(static_cast<IUserMenuItem*>(this), ppv);
  if (IsEqualIID(riid, IID_IUserItemsParent)) return ReturnInterface(static_cast<IUserItemsParent*>(this), ppv);
  if (IsEqualIID(riid, IID_IUserContextHelpSupport))
    return ReturnInterface(static_cast<IUserContextHelpSupport*>(this), ppv);
  return TUnknownSupportErrorInfo::NondelegatingQueryInterface(riid, ppv);
}

HRESULT UserMenuItemLocal::InterfaceSupportsErrorInfo(REFIID riid) {
  return IsEqualIID(riid, IID_IUserMenuItem) || IsEqualIID(riid, IID_IUserControlCreator) ||
                 IsEqualIID(riid, IID_IUserItemsParent)
             ? S_OK
             : S_FALSE;
}

HRESULT UserMenuItemLocal::GetName(WSTRING_tag* pName) {
  if (detached_) return kEntryGone;
  return qx::shell::HandOutText(name_, pName);
}
HRESULT UserMenuItemLocal::GetCaption(WSTRING_tag* pCaption) {
  if (detached_) return kEntryGone;
  return qx::shell::HandOutText(caption_, pCaption);
}
// The text is kept in any case. Before the control is finished that is all that happens, and
// CreateControl applies it later; the other setters of displayed values follow the same pattern.
HRESULT UserMenuItemLocal::SetCaption(LPCWSTR pszCaption) {
  if (detached_) return kEntryGone;
  caption_ = qx::shell::TextOf(pszCaption);
  if (created_ && control_) {
    // A separator line shows no text (styles would draw it as a section title).
    const bool line = qx::shell::IsSeparatorCaption(caption_);
    control_->setText(line ? QString() : caption_);
    control_->setSeparator(line);
  }
  return S_OK;
}
HRESULT UserMenuItemLocal::GetHint(WSTRING_tag* pHint) {
  if (detached_) return kEntryGone;
  return qx::shell::HandOutText(hint_, pHint);
}
HRESULT UserMenuItemLocal::SetHint(LPCWSTR pszHint) {
  if (detached_) return kEntryGone;
  hint_ = qx::shell::TextOf(pszHint);
  if (created_ && control_) {
    control_->setStatusTip(hint_);
    control_->setToolTip(hint_);
  }
  return S_OK;
}
HRESULT UserMenuItemLocal::GetFlags(LONG* pFlags) {
  if (detached_) return kEntryGone;
  return qx::shell::HandOutValue(flags_, pFlags);
}

// Brings checkability and the exclusive group in line with the flags and group index. The group
// belongs to the parent entry, so equal indexes under different parents do not affect each other.
// Only the low byte of the index counts: 257 shares a group with 1.
void UserMenuItemLocal::applyRadio() {
  if (!control_ || !parent_) return;
  const bool radio = (flags_ & kMmRadio) != 0;
  control_->setCheckable(radio || (flags_ & kMmChecked));
  QActionGroup* group = nullptr;
  if (radio) {
    // Radio entries of one group index under one parent exclude each other.
    QPointer<QActionGroup>& slot = parent_->radioGroups_[static_cast<uint8_t>(groupIndex_ & 0xFF)];
    // Made on first use, and again if the earlier group has been deleted, since the slot is a
    // QPointer that then reads null.
    if (!slot) {
      slot = new QActionGroup(control_->parent());
      slot->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    }
    group = slot;
  }
  // A null group takes an entry that is no longer a radio entry out of its old group.
  if (control_->actionGroup() != group) control_->setActionGroup(group);
}

// Replaces all flags at once; a bit left out is switched off, so a caller changing one bit must
// pass the others too.
HRESULT UserMenuItemLocal::SetFlags(LONG nFlags) {
  if (detached_) return kEntryGone;
  flags_ = nFlags;
  if (created_ && control_) {
    control_->setVisible(flags_ & kMmVisible);
    // Must precede setChecked: the check shows only on a checkable action, and the entry has to be
    // in its group for the check to clear the others.
    applyRadio();
    control_->setChecked(flags_ & kMmChecked);
    control_->setEnabled(flags_ & kMmEnabled);
    // The picture of the new state; one that cannot be loaded leaves the old one.
    if (!library_.isEmpty()) loadPicture();
  }
  return S_OK;
}
HRESULT UserMenuItemLocal::GetEventHandler(IUserEventHandler** ppHandler) {
  if (detached_) return kEntryGone;
  return qx::shell::HandOutValue(handler_, ppHandler);
}
HRESULT UserMenuItemLocal::SetEventHandler(IUserEventHandler* pHandler) {
  if (detached_) return kEntryGone;
  handler_ = pHandler;
  return S_OK;
}

// Sets the icon for the current state of the control. False means that there is no control, no
// picture named for that state or that loading failed; the icon then stays as it was.
bool UserMenuItemLocal::loadPicture() {
  if (!control_) return false;
  // The choice follows the control's state and not flags_, so callers must set the enabled state
  // before they call this.
  const QString& pic = control_->isEnabled() ? enabledPic_ : disabledPic_;
  if (pic.isEmpty()) return false;
  // Entries of the same picture share one icon while a set-up runs.
  const QString key = QLatin1String("entry\n") % library_ % u'\n' % pic;
  if (const std::pair<QIcon, bool>* kept = qx::shell::FindGlyphIcon(key)) {
    control_->setIcon(kept->first);
    return true;
  }
  std::vector<QImage> images;
  // The size of the result is not checked separately: images[0] is read only after loading has
  // reported success.
  if (!qx::shell::LoadGlyphImages(library_, {pic}, &images) || images[0].isNull()) return false;
  // The picture of the state as it stands, drawn as it is in either mode (Qt would grey it).
  const QPixmap pixmap = qx::shell::GlyphPixmap(library_, pic, images[0]);
  QIcon icon;
  icon.addPixmap(pixmap, QIcon::Normal);
  icon.addPixmap(pixmap, QIcon::Disabled);
  qx::shell::KeepGlyphIcon(key, icon, true);
  control_->setIcon(icon);
  return true;
}

// Makes the submenu on first need and attaches it to the control, so an entry without sub-entries
// stays a plain action. Null comes back when the entry has no control yet.
QMenu* UserMenuItemLocal::ensureSubMenu() {
  if (subMenu_ || !control_) return subMenu_;
  auto* host = qobject_cast<QWidget*>(control_->parent());
  subMenu_ = new QMenu(host);
  subMenu_->setObjectName(name_ + QStringLiteral("_Menu"));
  control_->setMenu(subMenu_);
  return subMenu_;
}

// An entry that is not in the list gives 0, the same as the first place.
uint32_t UserMenuItemLocal::PlaceOf(const UserMenuItemLocal* child) const {
  for (auto* p = children_.First; p; p = p->Next)
    if (p->m_pData->Item == child) return p->Index;
  return 0;
}

// Finds the control a new one must be inserted in front of: that of the nearest later sibling
// which already has a finished control. With places 0, 1, 2 and controls for 0 and 2, creating 1
// yields the control of 2. Null means that no such sibling exists, and insertAction then appends.
// This lets controls be created in any order.
QAction* UserMenuItemLocal::actionBefore(uint32_t place) const {
  QAction* best = nullptr;
  uint32_t bestPlace = 0;
  for (auto* p = children_.First; p; p = p->Next) {
    UserMenuItemLocal* sibling = p->m_pData->Item;
    if (!sibling || p->Index <= place || !sibling->control_ || !sibling->created_) continue;
    if (!best || p->Index < bestPlace) {
      best = sibling->control_;
      bestPlace = p->Index;
    }
  }
  return best;
}

// Turns the stored values into a live action in the menu bar or the parent's submenu. S_FALSE
// means there was nothing to do: the control is finished, the entry is the root, or a menu bar
// entry has no bar. Insert alone shows nothing until this has run.
HRESULT UserMenuItemLocal::CreateControl() {
  if (detached_) return kEntryGone;
  if (created_ || !parent_) return S_FALSE;
  QWidget* host = nullptr;
  if (topLevel_) {
    if (!mainMenu_) return S_FALSE;
    host = mainMenu_;
  } else {
    // The parent's control at the time of Insert: an entry inserted under an entry without a
    // control has nowhere to go.
    if (!parentControl_ || parentControl_ != parent_->control_) {
      qx::fw::ShowInternalError(kTraceMmItemCreate);
      return E_FAIL;
    }
    host = parent_->ensureSubMenu();
  }
  if (!host) {
    qx::fw::ShowInternalError(kTraceMmItemCreate);
    return E_FAIL;
  }
  // A new entry is filled before it joins its menu: a change of an entry in a menu is told to it.
  QAction* fresh = nullptr;
  // A control left by an earlier call whose picture failed is used again. It is already in its
  // menu, so it is neither connected nor inserted a second time.
  if (!control_) {
    fresh = new QAction(host);
    control_ = fresh;
    // The action is also the context of the connection, so the connection ends with it.
    QObject::connect(fresh, &QAction::triggered, fresh, [this] { onClick(); });
  }
  QAction* action = control_;
  action->setObjectName(name_);
  const bool line = qx::shell::IsSeparatorCaption(caption_);
  // A separator gets no text, and an entry without a caption shows its name instead.
  action->setText(line ? QString() : caption_.isEmpty() ? name_ : caption_);
  action->setSeparator(line);
  action->setStatusTip(hint_);
  action->setToolTip(hint_);
  // A new entry has neither property yet: they read 0.
  if (!fresh || (groupIndex_ & 0xFF) != 0) action->setProperty(kPropMmGroupIndex, static_cast<int>(groupIndex_ & 0xFF));
  action->setEnabled(flags_ & kMmEnabled);
  action->setVisible(flags_ & kMmVisible);
  // Before setChecked, for the same reason as in SetFlags.
  applyRadio();
  action->setChecked(flags_ & kMmChecked);
  if (!fresh || helpContext_ != 0) action->setProperty(kPropMmHelpContext, static_cast<int>(helpContext_));
  action->setShortcut(qx::shell::ShortCutFromText(shortCut_));
  // An entry without a library or without an enabled picture counts as complete; loadPicture is
  // asked only when both are given. The enabled state has been set above, which the choice of
  // picture relies on.
  const bool pictured = library_.isEmpty() || enabledPic_.isEmpty() || loadPicture();
  if (fresh) host->insertAction(parent_->actionBefore(parent_->PlaceOf(this)), fresh);
  if (!pictured) {
    qx::fw::ShowInternalError(kTraceMmItemCreate);
    return E_FAIL;  // the control stays in the menu; a later CreateControl takes it up again
  }
  created_ = true;
  return S_OK;
}

// Passes a click to the handler. The handler may delete this very entry, so a reference is held
// across the call, and the raised depth makes mmFree postpone the deletion of the action that is
// still emitting. A failing handler is reported and has no other effect.
void UserMenuItemLocal::onClick() {
  if (!handler_ || detached_) return;
  IUserMenuItem* self = static_cast<IUserMenuItem*>(this);
  self->AddRef();
  ++g_menuClickDepth;
  if (FAILED(handler_->OnEvent(self, USER_EVENT_CLICK, 0))) qx::fw::ShowInternalError(kTraceMmClick);
  --g_menuClickDepth;
  self->Release();
}

// Type 1 acts as a user's click and reaches the handler through the action's signal and onClick. A
// disabled action ignores the trigger, yet the result is still S_OK. The control is not touched
// after the trigger because the handler may have removed it.
HRESULT UserMenuItemLocal::DoEvent(LONG nType) {
  if (detached_) return kEntryGone;
  if (!control_) return S_FALSE;
  if (nType == 1) {
    control_->trigger();
    return S_OK;
  }
  if (nType == 8) {
    emit control_->changed();  // the update the menu runs before it shows the entry
    return S_OK;
  }
  return E_NOTIMPL;
}

HRESULT UserMenuItemLocal::GetShortCut(WSTRING_tag* pText) {
  if (detached_) return kEntryGone;
  return qx::shell::HandOutText(shortCut_, pText);
}
HRESULT UserMenuItemLocal::SetShortCut(LPCWSTR pszText) {
  if (detached_) return kEntryGone;
  shortCut_ = qx::shell::TextOf(pszText);
  if (created_ && control_ && !shortCut_.isEmpty()) control_->setShortcut(qx::shell::ShortCutFromText(shortCut_));
  return S_OK;
}
HRESULT UserMenuItemLocal::GetGroupIndex(LONG* pIndex) {
  if (detached_) return kEntryGone;
  return qx::shell::HandOutValue(groupIndex_, pIndex);
}
// The full number is kept and handed back, while the control carries its low byte: 258 is returned
// as 258 but stored in the property as 2. A radio entry moves to the group of its new index at
// once.
HRESULT UserMenuItemLocal::SetGroupIndex(LONG nIndex) {
  if (detached_) return kEntryGone;
  groupIndex_ = nIndex;
  if (created_ && control_) {
    control_->setProperty(kPropMmGroupIndex, static_cast<int>(nIndex & 0xFF));
    applyRadio();
  }
  return S_OK;
}
HRESULT UserMenuItemLocal::GetGlyph(WSTRING_tag* pGlyph) {
  if (detached_) return kEntryGone;
  return qx::shell::HandOutText(library_ + u',' + enabledPic_, pGlyph);
}
// Splits the text at its first two commas: "a,b,c" gives library a, enabled picture b and disabled
// picture c, and further commas stay in the last part. With one comma, "a,b" gives library a and
// disabled picture b; without any, the whole text is the disabled picture and the library is
// empty.
HRESULT UserMenuItemLocal::SetGlyph(LPCWSTR pszGlyph) {
  if (detached_) return kEntryGone;
  const QString text = qx::shell::TextOf(pszGlyph);
  const qsizetype first = text.indexOf(u',');
  library_ = first < 0 ? QString() : text.left(first);
  const QString rest = first < 0 ? text : text.mid(first + 1);
  const qsizetype second = rest.indexOf(u',');
  enabledPic_ = second < 0 ? QString() : rest.left(second);
  disabledPic_ = second < 0 ? rest : rest.mid(second + 1);
  if (created_ && !library_.isEmpty() && !enabledPic_.isEmpty() && !loadPicture())
    qx::fw::ShowInternalError(kTraceMmGlyph);
  return S_OK;
}
// The caller receives a reference of its own and must release it. The output is null on each
// failure that has an output to write to.
HRESULT UserMenuItemLocal::GetParentItem(IUserMenuItem** ppParent) {
  if (!ppParent) return E_POINTER;
  *ppParent = nullptr;
  if (detached_) return kEntryGone;
  if (!parent_) return E_FAIL;  // the root has no parent
  IUserMenuItem* p = static_cast<IUserMenuItem*>(parent_);
  p->AddRef();
  *ppParent = p;
  return S_OK;
}

// Fills this entry's submenu with copies of the visible actions of another QMenu, passed as an
// untyped pointer; null just empties the submenu. The copies are a snapshot: later changes in the
// source show only after another call.
HRESULT UserMenuItemLocal::CopySubMenu(void* pSource) {
  if (detached_) return kEntryGone;
  if (!control_) return S_FALSE;
  QMenu* menu = ensureSubMenu();
  if (!menu) return S_FALSE;
  // Everything under the control goes, copies and sub-entries' controls alike. The old copies
  // are freed later: the owner copies anew while one of them is being clicked (its menu closing
  // gives the focus back to the owner), and the click still needs its copy.
  for (QAction* a : menu->actions()) {
    menu->removeAction(a);
    // An action owned elsewhere is only taken out of the menu; deleting it is up to its owner.
    if (a->parent() != menu) continue;
    if (a->property(kPropMmCopy).toBool()) {
      // The old copy remains a child of the menu until the event loop deletes it. Without its name
      // it cannot be found below and force a suffix on the new copy.
      a->setObjectName(QString());
      a->deleteLater();
    } else {
      mmFree(a);
    }
  }
  auto* source = static_cast<QMenu*>(pSource);
  if (!source) return S_OK;
  for (QAction* from : source->actions()) {
    if (!from->isVisible()) continue;
    auto* to = new QAction(menu);
    to->setProperty(kPropMmCopy, true);
    // Copies bear their sources' names, made unique under this control.
    QString name = from->objectName();
    // Two sources named "Open" become "Open" and "Open_1", a third "Open_2". Sources without a
    // name give copies without one.
    for (int n = 1; !name.isEmpty() && menu->findChild<QAction*>(name, Qt::FindDirectChildrenOnly); ++n)
      name = from->objectName() + QStringLiteral("_%1").arg(n);
    to->setObjectName(name);
    to->setEnabled(from->isEnabled());
    to->setText(from->text());
    to->setStatusTip(from->statusTip());
    to->setToolTip(from->toolTip());
    to->setData(from->data());
    to->setCheckable(from->isCheckable());
    to->setChecked(from->isChecked());
    to->setProperty(kPropMmGroupIndex, from->property(kPropMmGroupIndex));
    to->setSeparator(from->isSeparator());
    to->setIcon(from->icon());
    // A click on the copy runs the source action, so the source's own handlers do the work. If the
    // source is deleted, the connection ends and the copy does nothing.
    QObject::connect(to, &QAction::triggered, from, &QAction::trigger);
    menu->addAction(to);
    if (source->defaultAction() == from) menu->setDefaultAction(to);
  }
  return S_OK;
}

HRESULT UserMenuItemLocal::GetCount(LONG* pCount) {
  if (detached_) return kEntryGone;
  return qx::shell::HandOutValue(children_.Count, pCount);
}
// The requested interface id is not looked at: what comes back is an IUserMenuItem with a
// reference for the caller. An unknown name gives S_FALSE and null, so a test with SUCCEEDED is
// not enough.
HRESULT UserMenuItemLocal::GetByName(LPCWSTR pszName, REFIID /*riid*/, void** ppItem) {
  if (!ppItem) return E_POINTER;
  *ppItem = nullptr;
  if (detached_) return kEntryGone;
  UserMenuItemLocal* child = children_.GetItemByName(qx::shell::TextOf(pszName).toStdString());
  if (!child) return S_FALSE;
  IUserMenuItem* face = static_cast<IUserMenuItem*>(child);
  face->AddRef();
  *ppItem = face;
  return S_OK;
}
// On S_FALSE the output is left untouched.
HRESULT UserMenuItemLocal::GetIndex(LPCWSTR pszName, LONG* pIndex) {
  if (detached_) return kEntryGone;
  if (!pIndex) return E_POINTER;
  uint32_t index = 0;
  if (!children_.GetIndexByName(qx::shell::TextOf(pszName).toStdString(), &index)) return S_FALSE;
  *pIndex = static_cast<LONG>(index);
  return S_OK;
}
HRESULT UserMenuItemLocal::GetName(LONG nIndex, WSTRING_tag* pName) {
  if (detached_) return kEntryGone;
  if (!pName) return E_POINTER;
  std::string name;
  // Negative numbers are refused before the cast, which would turn -1 into 4294967295.
  if (nIndex < 0 || !children_.GetNameByIndex(static_cast<uint32_t>(nIndex), &name)) return S_FALSE;
  return qx::shell::HandOutText(QString::fromStdString(name), pName);
}
// Adds a sub-entry, or shares the one that already has this name. S_OK means new, S_FALSE means
// shared, and in both cases the caller gets a reference to release. Each successful Insert counts
// as one use, to be matched by a Delete.
HRESULT UserMenuItemLocal::Insert(LONG nOrder, LPCWSTR pszName, REFGUID /*kind*/, REFIID /*riid*/, void** ppItem) {
  if (!ppItem) return E_POINTER;
  *ppItem = nullptr;
  if (detached_) return kEntryGone;
  const QString name = qx::shell::TextOf(pszName);
  const std::string key = name.toStdString();
  UserMenuItemLocal* existing = nullptr;
  // For an existing name the requested order is ignored and the entry keeps its place.
  if (children_.UseItemByName(key, &existing)) {
    IUserMenuItem* face = static_cast<IUserMenuItem*>(existing);
    face->AddRef();
    *ppItem = face;
    return S_FALSE;
  }
  // Sub-entries of the root are menu bar entries; others hang under this entry's control as it
  // is now.
  const bool top = parent_ == nullptr;
  auto* child = new (std::nothrow) UserMenuItemLocal(this, owner_, QString::fromStdString(std::string(
                                                                        qx::shell::TrimListName(key))),
                                                     top, top ? nullptr : control_.data());
  if (!child) {
    qx::fw::FatalInternalError(kTraceMmNewEntry);
    return E_FAIL;
  }
  // Handed down from entry to entry, so menu bar entries find the bar when their controls are
  // created.
  child->SetMainMenu(mainMenu_);
  IUserMenuItem* face = static_cast<IUserMenuItem*>(child);  // the creation reference
  // A negative order means the first place; one that is too large is cut to the end by ListInsert.
  const uint32_t place = nOrder < 0 ? 0u : static_cast<uint32_t>(nOrder);
  if (!children_.ListInsert(key, child, place)) {
    // The list took no reference, so this releases the last one and destroys the new entry.
    face->Release();
    return E_FAIL;
  }
  *ppItem = face;  // the caller takes the creation reference; the list holds its own
  return S_OK;
}
// Gives back one use; the entry goes with the last. An unknown name is also answered with S_OK.
HRESULT UserMenuItemLocal::Delete(LPCWSTR pszName) {
  if (detached_) return kEntryGone;
  children_.Delete(qx::shell::TextOf(pszName).toStdString());
  return S_OK;
}
HRESULT UserMenuItemLocal::SetState(LONG, LONG) { return detached_ ? kEntryGone : S_OK; }

HRESULT UserMenuItemLocal::SetHelpContext(LONG nContext) {
  if (detached_) return kEntryGone;
  helpContext_ = nContext;
  if (created_ && control_) control_->setProperty(kPropMmHelpContext, static_cast<int>(nContext));
  return S_OK;
}
HRESULT UserMenuItemLocal::GetHelpContext(LONG* pContext) {
  if (detached_) return kEntryGone;
  return qx::shell::HandOutValue(helpContext_, pContext);
}
HRESULT UserMenuItemLocal::SetHelpString(LPCWSTR pszText) {
  if (detached_) return kEntryGone;
  helpString_ = qx::shell::TextOf(pszText);
  return S_OK;
}
HRESULT UserMenuItemLocal::GetHelpString(WSTRING_tag* pText) {
  if (detached_) return kEntryGone;
  return qx::shell::HandOutText(helpString_, pText);
}
HRESULT UserMenuItemLocal::Reserved(void*, void*) { return E_NOTIMPL; }

// ---- UserMainMenu ----

HRESULT CreateUserMainMenu(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<UserMainMenu>(pUnkOuter, ppObj);
}

UserMainMenu::UserMainMenu(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) {}

// The entries are detached while the bar that hosts their controls may still exist. The bar is
// tracked by a QPointer, so if the form has already deleted it, the delete gets null and does
// nothing.
UserMainMenu::~UserMainMenu() {
  if (root_) {
    root_->Detach();
    static_cast<IUserMenuItem*>(root_)->Release();
    root_ = nullptr;
  }
  delete menuBar_.data();
  // Never given back by BeforeDestroy: the references go, the lock stays.
  if (statusLock_) statusLock_->Release();
  if (statusBar_) statusBar_->Release();
}

HRESULT UserMainMenu::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUserMenu)) return ReturnInterface(static_cast<IUserMenu*>(this), ppv);
  if (IsEqualIID(riid, IID_IUserCreateVCLComponent))
    return ReturnInterface(static_cast<IUserCreateVCLComponent*>(this), ppv);
  return BaseModule::NondelegatingQueryInterface(riid, ppv);
}

HRESULT UserMainMenu::InterfaceSupportsErrorInfo(REFIID riid) {
  if (IsEqualIID(riid, IID_IUserMenu) || IsEqualIID(riid, IID_IUserCreateVCLComponent)) return S_OK;
  return BaseModule::InterfaceSupportsErrorInfo(riid);
}

// A failure of Create is reported but not returned: the caller gets S_OK either way.
HRESULT UserMainMenu::AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) {
  BaseModule::AfterCreate(pForm, pMainObject);
  void* menu = nullptr;
  if (Create(pForm, &menu) != S_OK) qx::fw::FatalInternalError(kTraceMmAfterCreate);
  return S_OK;
}

// Builds the bar, then the root entry, then takes hold of the status bar module. The steps are not
// undone on failure: if the status bar is missing, the result is E_FAIL although the bar and root
// exist and ppOut is already set.
HRESULT UserMainMenu::Create(void* pForm, void** ppOut) {
  auto* form = static_cast<QWidget*>(pForm);
  if (!form) {
    qx::fw::ShowInternalError(kTraceMmCreate);
    return E_FAIL;
  }
  auto* bar = new QMenuBar(form);
  bar->setObjectName(QStringLiteral("MainMenu"));
  // A form without a menu bar takes this one as its own.
  if (auto* window = qobject_cast<QMainWindow*>(form); window && !window->menuWidget()) window->setMenuBar(bar);
  menuBar_ = bar;
  if (ppOut) *ppOut = bar;

  // The root has no parent and so never gets a control of its own; it only holds the list from
  // which the menu bar entries come.
  auto* root = new (std::nothrow) UserMenuItemLocal(nullptr, this, QStringLiteral("MainItem"), true, nullptr);
  if (!root) {
    qx::fw::FatalInternalError(kTraceMmNewRoot);
    return E_FAIL;
  }
  IUserMenuItem* face = nullptr;
  if (root->QueryInterface(IID_IUserMenuItem, reinterpret_cast<void**>(&face)) != S_OK || !face) {
    qx::fw::FatalInternalError(kTraceMmRootFace);
    return E_FAIL;
  }
  static_cast<IUserMenuItem*>(root)->Release();  // the creation reference: the queried one is kept
  root_ = root;
  // Must happen before the first Insert, because new entries copy this pointer when they are made.
  root_->SetMainMenu(bar);

  IUserModuleInteraction* host = Host();
  if (!host || host->GetModuleInterface(u"STATUSBAR", IID_IUserStatusBar, reinterpret_cast<void**>(&statusBar_)) != S_OK ||
      !statusBar_) {
    statusBar_ = nullptr;
    qx::fw::FatalInternalError(kTraceMmStatusBar);
    return E_FAIL;
  }
  if (statusBar_->QueryInterface(IID_IUserModuleReferenses, reinterpret_cast<void**>(&statusLock_)) != S_OK ||
      !statusLock_) {
    statusLock_ = nullptr;
    qx::fw::FatalInternalError(kTraceMmStatusLock);
    return E_FAIL;
  }
  // Holds the status bar module in use until BeforeDestroy gives the lock back with
  // ReleaseReference.
  statusLock_->Lock();
  return S_OK;
}

// Gives back the lock first, while the reference that keeps its interface alive is still held. The
// pointers are cleared so that neither a second call nor the destructor releases them again. The
// menu itself stays until the destructor.
HRESULT UserMainMenu::BeforeDestroy() {
  if (statusLock_) {
    statusLock_->ReleaseReference();
    statusLock_->Release();
    statusLock_ = nullptr;
  }
  if (statusBar_) {
    statusBar_->Release();
    statusBar_ = nullptr;
  }
  BaseModule::BeforeDestroy();
  return S_OK;
}

HRESULT UserMainMenu::GetMainItem(IUserMenuItem** ppItem) {
  if (!ppItem) return E_POINTER;
  *ppItem = nullptr;
  // The root exists only once Create has got that far.
  if (!root_) return E_UNEXPECTED;
  IUserMenuItem* face = static_cast<IUserMenuItem*>(root_);
  face->AddRef();
  *ppItem = face;
  return S_OK;
}
