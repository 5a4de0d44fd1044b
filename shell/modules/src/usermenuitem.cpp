// An entry of a tool-bar button's drop-down menu.
#include <QImage>
#include <QKeySequence>
#include <QPixmap>

#include "comtext.h"
#include "toolbarmodule.h"

namespace {

constexpr const char* kTraceMenuClick = "[DocklineLib [ToolBar [UserMenuItem::OnClick] ] ] -  ( pEvents->OnEvent ) ";
constexpr const char* kTraceMenuFlagsPicture =
    "[DocklineLib [ToolBar [UserMenuItem::SetFlags] ] ] -  ( LoadLibrary(Glyph.DLL_NAME ) ";
constexpr const char* kTraceMenuGlyphPicture =
    "[DocklineLib [ToolBar [UserMenuItem::SetGlyph] ] ] -  ( LoadLibrary(Glyph.DLL_NAME ) ";
constexpr const char* kTraceMenuShortCut =
    "[DocklineLib [ToolBar [UserMenuItem::SetShortCut] ] ] -  ( pItem->ShortCut = TextToShortCut(ShortCut) ) ";
constexpr const char* kTraceMenuNewChild = "[DocklineLib [ToolBar [UserMenuItem::Insert] ] ] -  ( new UserMenuItem ) ";

// Bits of flags_: 1 + 2 + 4 = 7 is a visible, enabled and checked entry, and 1 + 2 + 8 = 11 an
// unchecked radio entry.
constexpr LONG kMenuVisible = 1, kMenuEnabled = 2, kMenuChecked = 4, kMenuRadio = 8;
constexpr const char* kPropCopy = "qxMenuCopy";  // a copy of another menu's item

}  // namespace

// A short-cut text ("Ctrl+S") as a key sequence; an empty sequence when it does not parse.
QKeySequence qx::shell::ShortCutFromText(const QString& text) {
  if (text.isEmpty()) return {};
  // The portable form reads key names the same way in every user language.
  QKeySequence seq = QKeySequence::fromString(text, QKeySequence::PortableText);
  // The emptiness test comes first because seq[0] needs at least one key.
  if (seq.isEmpty() || seq[0].key() == Qt::Key_unknown) return {};
  // One unknown key voids the whole text: in "Ctrl+K, Ctrl+S" both combinations have to be known.
  for (int i = 0; i < seq.count(); ++i)
    if (seq[i].key() == Qt::Key_unknown) return {};
  return seq;
}

// An item without a parent is the root of a drop-down menu. The drop menu is handed down to every
// descendant, but only top-level items place their controls in it directly.
UserMenuItem::UserMenuItem(UserMenuItem* parent, UserToolBar* owner, const QString& name, uint32_t position,
                           bool topLevel, QMenu* dropMenu)
    : TUnknownT(nullptr),
      parent_(parent),
      owner_(owner),
      dropMenu_(dropMenu),
      position_(position),
      name_(name),
      topLevel_(topLevel) {}

UserMenuItem::~UserMenuItem() {
  // The children go first (each once, by the list), then this item's own control.
  while (children_.First) {
    auto* entry = children_.First;
    if (IUserMenuItem* child = entry->m_pData->Item) {
      // Cleared first, so the list entry no longer points to the child that this loop releases.
      entry->m_pData->Item = nullptr;
      // A child that a caller still holds outlives this item: it forgets its parent.
      auto* item = static_cast<UserMenuItem*>(child);
      // After this the child answers E_FAIL to GetParentItem and S_FALSE to CreateControl.
      item->parent_ = nullptr;
      child->Release();
    }
    children_.listDelete_T(entry->Name);
  }
  // The children's actions have the sub menu as their Qt parent and are deleted with it, even if a
  // caller still holds a child item.
  delete subMenu_.data();
  delete control_.data();
  // Gives back the reference taken in SetUserAction.
  if (action_) action_->Release();
}

// IUserMenuItem and IUserControlCreator share one pointer. The other interfaces are separate
// bases, so each needs its own cast.
HRESULT UserMenuItem::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUserMenuItem) || IsEqualIID(riid, IID_IUserControlCreator))
    return ReturnInterface(static_cast<IUserMenuItem*>(this), ppv);
  if (IsEqualIID(riid, IID_IActionConfig)) return ReturnInterface(static_cast<IActionConfig*>(this), ppv);
  if (IsEqualIID(riid, IID_IUserItemsParent)) return ReturnInterface(static_cast<IUserItemsParent*>(this), ppv);
  if (IsEqualIID(riid, IID_IUserContextHelpSupport))
    return ReturnInterface(static_cast<IUserContextHelpSupport*>(this), ppv);
  return TUnknownSupportErrorInfo::NondelegatingQueryInterface(riid, ppv);
}

// IActionConfig and IUserContextHelpSupport are supported but not listed here, so they answer
// S_FALSE.
HRESULT UserMenuItem::InterfaceSupportsErrorInfo(REFIID riid) {
  return IsEqualIID(riid, IID_IUserMenuItem) || IsEqualIID(riid, IID_IUserControlCreator) ||
                 IsEqualIID(riid, IID_IUserItemsParent)
             ? S_OK
             : S_FALSE;
}

HRESULT UserMenuItem::GetName(WSTRING_tag* pName) { return qx::shell::HandOutText(name_, pName); }
HRESULT UserMenuItem::GetCaption(WSTRING_tag* pCaption) { return qx::shell::HandOutText(caption_, pCaption); }
HRESULT UserMenuItem::SetCaption(LPCWSTR pszCaption) {
  caption_ = qx::shell::TextOf(pszCaption);
  if (control_) {
    // A separator line shows no text (styles would draw it as a section title).
    const bool line = qx::shell::IsSeparatorCaption(caption_);
    // Three cases: a separator shows nothing, an empty caption shows the name, and anything else
    // shows the caption. An entry can change into a separator and back at any time.
    control_->setText(line ? QString() : caption_.isEmpty() ? name_ : caption_);
    control_->setSeparator(line);
  }
  return S_OK;
}
HRESULT UserMenuItem::GetHint(WSTRING_tag* pHint) { return qx::shell::HandOutText(hint_, pHint); }
HRESULT UserMenuItem::SetHint(LPCWSTR pszHint) {
  hint_ = qx::shell::TextOf(pszHint);
  if (control_) control_->setStatusTip(hint_);
  return S_OK;
}
HRESULT UserMenuItem::GetFlags(LONG* pFlags) {
  return qx::shell::HandOutValue(flags_, pFlags);
}
HRESULT UserMenuItem::SetFlags(LONG nFlags) {
  flags_ = nFlags;
  if (control_) {
    // Comes before loadPicture, which picks the picture by the enabled state of the control.
    control_->setEnabled(flags_ & kMenuEnabled);
    loadPicture();
    control_->setVisible(flags_ & kMenuVisible);
    // Either bit makes the entry checkable, but only kMenuChecked checks it.
    control_->setCheckable((flags_ & (kMenuChecked | kMenuRadio)) != 0);
    control_->setChecked(flags_ & kMenuChecked);
    control_->setProperty("qxRadioItem", (flags_ & kMenuRadio) != 0);
  }
  return S_OK;
}
HRESULT UserMenuItem::GetEventHandler(IUserEventHandler** ppHandler) {
  return qx::shell::HandOutValue(handler_, ppHandler);
}
HRESULT UserMenuItem::SetEventHandler(IUserEventHandler* pHandler) {
  handler_ = pHandler;
  return S_OK;
}

// Shows one picture, chosen by whether the entry is enabled. With the glyph "lib,on" there is no
// disabled picture, so disabling the entry leaves its present icon in place.
void UserMenuItem::loadPicture() {
  if (!control_) return;
  const bool enabled = control_->isEnabled();
  const QString& pic = enabled ? enabledPic_ : disabledPic_;
  if (library_.isEmpty() || enabledPic_.isEmpty() || pic.isEmpty()) {
    // Without a library or an enabled picture there is nothing to show, and the old icon is
    // removed.
    if (library_.isEmpty() || enabledPic_.isEmpty()) control_->setIcon(QIcon());
    return;
  }
  // Items of the same picture share one icon while a set-up runs.
  const QString key = QStringLiteral("item\n") + library_ + u'\n' + pic;
  if (const std::pair<QIcon, bool>* kept = qx::shell::FindGlyphIcon(key)) {
    if (!kept->second) qx::fw::ShowInternalError(created_ ? kTraceMenuGlyphPicture : kTraceMenuFlagsPicture);
    control_->setIcon(kept->first);
    return;
  }
  std::vector<QImage> images;
  if (!qx::shell::LoadGlyphImages(library_, {pic}, &images) || images[0].isNull()) {
    qx::fw::ShowInternalError(created_ ? kTraceMenuGlyphPicture : kTraceMenuFlagsPicture);
    // The failure is kept as an empty icon marked false: other items with this picture report it
    // without loading again.
    qx::shell::KeepGlyphIcon(key, QIcon(), false);
    control_->setIcon(QIcon());
    return;
  }
  const QIcon icon(qx::shell::GlyphPixmap(library_, pic, images[0]));
  qx::shell::KeepGlyphIcon(key, icon, true);
  control_->setIcon(icon);
}

// Makes the menu entry from the stored settings. The root and an item that already has its entry
// answer S_FALSE. Call it on parents before their children, since a child hangs in its parent's
// sub menu.
HRESULT UserMenuItem::CreateControl() {
  if (created_ || !parent_) return S_FALSE;
  QMenu* host = nullptr;
  if (topLevel_) {
    if (!dropMenu_) return S_FALSE;
    host = dropMenu_;
  } else {
    // Parents are made first; a child of an item without a control cannot be placed.
    if (!parent_->Control()) return E_FAIL;
    // The sub menu is made with the first child's control, so an item without children remains a
    // plain entry.
    if (!parent_->subMenu_) {
      parent_->subMenu_ = new QMenu();
      parent_->Control()->setMenu(parent_->subMenu_);
    }
    host = parent_->subMenu_;
  }
  // The menu is the Qt parent of the action, which is therefore deleted along with the menu.
  auto* action = new QAction(host);
  const QList<QAction*> existing = host->actions();
  // With three entries present, position 1 goes before the second one and position 5 is appended.
  if (position_ < static_cast<uint32_t>(existing.size()))
    host->insertAction(existing[position_], action);
  else
    host->addAction(action);
  control_ = action;
  // Hidden while it is being filled in; the visible bit decides further down.
  action->setVisible(false);
  created_ = true;
  // The action is the context, so the connection ends with it, and the destructor deletes the
  // action before this item is gone.
  QObject::connect(action, &QAction::triggered, action, [this] { onClick(); });
  action->setObjectName(name_);
  const bool line = qx::shell::IsSeparatorCaption(caption_);
  action->setText(line ? QString() : caption_.isEmpty() ? name_ : caption_);
  action->setSeparator(line);
  if (!hint_.isEmpty()) action->setStatusTip(hint_);
  action->setEnabled(false);
  action->setEnabled(flags_ & kMenuEnabled);
  action->setVisible(flags_ & kMenuVisible);
  action->setCheckable((flags_ & (kMenuChecked | kMenuRadio)) != 0);
  action->setChecked(flags_ & kMenuChecked);
  action->setProperty("qxRadioItem", (flags_ & kMenuRadio) != 0);
  action->setProperty("qxGroupIndex", groupIndex_);
  action->setProperty("qxHelpContext", static_cast<int>(helpContext_));
  // A text that does not parse gives an empty sequence here, without a message; SetShortCut does
  // report it.
  action->setShortcut(qx::shell::ShortCutFromText(shortCut_));
  // Comes after setEnabled, because the enabled state selects the picture.
  loadPicture();
  return S_OK;
}

// Without a handler a click does nothing, not even the glyph copy. The reference taken here keeps
// the item alive if the handler releases it during the event.
void UserMenuItem::onClick() {
  if (!handler_) return;
  IUserMenuItem* self = static_cast<IUserMenuItem*>(this);
  self->AddRef();
  // The glyph copy needs both the action and its name, and runs before the handler is told of the
  // click.
  if (action_ && !actionName_.isEmpty())
    action_->CopyActionGlyph(actionName_.toStdU16String().c_str(), name_.toStdU16String().c_str());
  if (FAILED(handler_->OnEvent(self, USER_EVENT_CLICK, 0))) qx::fw::ShowInternalError(kTraceMenuClick);
  self->Release();
}

// Only type 1 is known. trigger emits the same signal as a user's click and so ends in onClick; on
// a checkable entry it also toggles the check.
HRESULT UserMenuItem::DoEvent(LONG nType) {
  if (!control_) return S_FALSE;
  if (nType != 1) return E_NOTIMPL;
  control_->trigger();
  return S_OK;
}

HRESULT UserMenuItem::GetShortCut(WSTRING_tag* pText) { return qx::shell::HandOutText(shortCut_, pText); }
HRESULT UserMenuItem::SetShortCut(LPCWSTR pszText) {
  shortCut_ = qx::shell::TextOf(pszText);
  if (created_ && control_ && !shortCut_.isEmpty()) {
    const QKeySequence seq = qx::shell::ShortCutFromText(shortCut_);
    // A text that does not parse is reported, and the empty sequence then removes the entry's old
    // short cut. GetShortCut still returns the text as it was given.
    if (seq.isEmpty()) qx::fw::ShowInternalError(kTraceMenuShortCut);
    control_->setShortcut(seq);
  }
  return S_OK;
}
HRESULT UserMenuItem::GetGroupIndex(LONG* pIndex) {
  return qx::shell::HandOutValue(groupIndex_, pIndex);
}
HRESULT UserMenuItem::SetGroupIndex(LONG nIndex) {
  // Only the low byte is kept: 257 becomes 1, and -1 becomes 255.
  groupIndex_ = static_cast<uint8_t>(nIndex & 0xFF);
  if (created_ && control_) control_->setProperty("qxGroupIndex", groupIndex_);
  return S_OK;
}
HRESULT UserMenuItem::GetGlyph(WSTRING_tag* pGlyph) { return qx::shell::HandOutText(library_ + u',' + enabledPic_, pGlyph); }
HRESULT UserMenuItem::SetGlyph(LPCWSTR pszGlyph) {
  // "lib,on,off" fills all three parts. A text without a comma lands in the disabled part and
  // leaves the library empty, so loadPicture then removes the icon.
  const auto parts = qx::shell::SplitGlyphText(qx::shell::TextOf(pszGlyph), 3);
  library_ = parts[0];
  enabledPic_ = parts[1];
  disabledPic_ = parts[2];
  if (created_) loadPicture();
  return S_OK;
}
HRESULT UserMenuItem::GetParentItem(IUserMenuItem** ppParent) {
  if (!ppParent) return E_POINTER;
  *ppParent = nullptr;
  if (!parent_) return E_FAIL;  // a root has no parent
  IUserMenuItem* p = static_cast<IUserMenuItem*>(parent_);
  p->AddRef();
  *ppParent = p;
  return S_OK;
}

// Replaces the content of the drop menu with copies of the visible entries of another menu.
// pSource must be a QMenu pointer or null. The copies are a snapshot: later changes to the source
// show only after another call.
HRESULT UserMenuItem::CopySubMenu(void* pSource) {
  if (!dropMenu_) return S_FALSE;
  // The old copies are freed later: the owner copies anew while one of them is being clicked.
  for (QAction* a : dropMenu_->actions()) {
    // actions() returns a list of its own, so removing entries does not disturb the loop.
    dropMenu_->removeAction(a);
    // An action that belongs to another parent is only taken out of the menu; deleting it is up to
    // that parent.
    if (a->parent() != dropMenu_) continue;
    // Marked copies wait for the event loop. Entries made by CreateControl do not carry the mark
    // and are deleted at once.
    if (a->property(kPropCopy).toBool())
      a->deleteLater();
    else
      delete a;
  }
  auto* source = static_cast<QMenu*>(pSource);
  // Null is a valid source and leaves the menu empty.
  if (!source) return S_OK;
  int copied = 0;
  for (QAction* from : source->actions()) {
    if (!from->isVisible()) continue;
    auto* to = new QAction(dropMenu_);
    to->setProperty(kPropCopy, true);
    // Object names stay unique within the menu, however the source named its entries.
    to->setObjectName(QStringLiteral("%1_%2").arg(from->objectName().isEmpty() ? QStringLiteral("Item") : from->objectName()).arg(copied++));
    to->setEnabled(from->isEnabled());
    to->setText(from->text());
    to->setStatusTip(from->statusTip());
    to->setToolTip(from->toolTip());
    to->setData(from->data());
    to->setCheckable(from->isCheckable());
    to->setChecked(from->isChecked());
    to->setIcon(from->icon());
    to->setSeparator(from->isSeparator());
    // Choosing a copy triggers the source entry, whose own handlers then run. The source is the
    // receiver, so once it is deleted the copy no longer does anything.
    QObject::connect(to, &QAction::triggered, from, &QAction::trigger);
    dropMenu_->addAction(to);
  }
  return S_OK;
}

HRESULT UserMenuItem::SetUserAction(IUserAction* pAction) {
  // The new action is referenced before the old one is released, so passing the same action again
  // cannot drop its last reference. Null just clears it.
  if (pAction) pAction->AddRef();
  if (action_) action_->Release();
  action_ = pAction;
  return S_OK;
}
HRESULT UserMenuItem::SetActionName(LPCWSTR pszName) {
  actionName_ = qx::shell::TextOf(pszName);
  return S_OK;
}

HRESULT UserMenuItem::GetCount(LONG* pCount) {
  return qx::shell::HandOutValue(children_.Count, pCount);
}
// The interface id is ignored: the result is an IUserMenuItem pointer with a reference for the
// caller. An unknown name gives S_FALSE and null.
HRESULT UserMenuItem::GetByName(LPCWSTR pszName, REFIID /*riid*/, void** ppItem) {
  if (!ppItem) return E_POINTER;
  *ppItem = nullptr;
  IUserMenuItem* child = nullptr;
  if (!children_.GetItemByName(qx::shell::TextOf(pszName).toStdString(), &child) || !child) return S_FALSE;
  child->AddRef();
  *ppItem = child;
  return S_OK;
}
// For an unknown name the answer is S_FALSE and *pIndex is left as it was.
HRESULT UserMenuItem::GetIndex(LPCWSTR pszName, LONG* pIndex) {
  if (!pIndex) return E_POINTER;
  uint32_t index = 0;
  if (!children_.GetIndexByName(qx::shell::TextOf(pszName).toStdString(), &index)) return S_FALSE;
  *pIndex = static_cast<LONG>(index);
  return S_OK;
}
// The cast turns -1 into 4294967295. The list judges the range, and its refusal becomes S_FALSE.
HRESULT UserMenuItem::GetName(LONG nIndex, WSTRING_tag* pName) {
  if (!pName) return E_POINTER;
  std::string name;
  if (!children_.GetNameByIndex(static_cast<uint32_t>(nIndex), &name)) return S_FALSE;
  return qx::shell::HandOutText(QString::fromStdString(name), pName);
}
// Adds an item to the list without making a menu entry; that takes CreateControl on the new item.
// If the name is already there, the existing child is returned with S_FALSE and keeps its place,
// whatever nOrder says.
HRESULT UserMenuItem::Insert(LONG nOrder, LPCWSTR pszName, REFGUID /*kind*/, REFIID /*riid*/, void** ppItem) {
  if (!ppItem) return E_POINTER;
  *ppItem = nullptr;
  const QString name = qx::shell::TextOf(pszName);
  // A name with nothing left after trimming is refused, but the list is given the text untrimmed.
  if (qx::shell::TrimListName(name.toStdString()).empty()) return E_FAIL;
  const std::string key = name.toStdString();
  uint32_t index = 0;
  if (children_.GetIndexByName(key, &index)) {
    IUserMenuItem* child = nullptr;
    children_.UseItemByIndex(index, &child);
    if (!child) return E_FAIL;
    child->AddRef();
    *ppItem = child;
    return S_FALSE;
  }
  const uint32_t position = children_.PositionToIndex(static_cast<uint32_t>(nOrder));
  // Children of the root are top level and go into the drop menu; their own children go into sub
  // menus. Under root, File is top level and Open below File is not.
  auto* child = new (std::nothrow) UserMenuItem(this, owner_, name, position, parent_ == nullptr, dropMenu_);
  if (!child) {
    qx::fw::FatalInternalError(kTraceMenuNewChild);
    return E_FAIL;
  }
  IUserMenuItem* face = static_cast<IUserMenuItem*>(child);  // the creation reference
  if (!children_.ListInsert(position, static_cast<uint32_t>(nOrder), key, face)) {
    // The list did not take the item, so the creation reference is given back and *ppItem stays
    // null.
    face->Release();
    return E_FAIL;
  }
  *ppItem = face;
  return S_OK;
}
// Answers S_OK whether or not a child has that name.
HRESULT UserMenuItem::Delete(LPCWSTR pszName) {
  children_.Delete(qx::shell::TextOf(pszName).toStdString());
  return S_OK;
}
HRESULT UserMenuItem::SetState(LONG, LONG) { return S_OK; }

// Before the control exists the number is only stored, and CreateControl copies it to the entry.
HRESULT UserMenuItem::SetHelpContext(LONG nContext) {
  helpContext_ = nContext;
  if (created_ && control_) control_->setProperty("qxHelpContext", static_cast<int>(nContext));
  return S_OK;
}
HRESULT UserMenuItem::GetHelpContext(LONG* pContext) {
  return qx::shell::HandOutValue(helpContext_, pContext);
}
HRESULT UserMenuItem::SetHelpString(LPCWSTR pszText) {
  helpText_ = qx::shell::TextOf(pszText);
  return S_OK;
}
HRESULT UserMenuItem::GetHelpString(WSTRING_tag* pText) { return qx::shell::HandOutText(helpText_, pText); }
HRESULT UserMenuItem::Reserved(void*, void*) { return E_NOTIMPL; }
