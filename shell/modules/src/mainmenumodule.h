// The main menu module ("MAINMENU"): the main form's menu bar as a tree of named entries under
// an invisible root "MainItem". See docs/statusbar.md (main menu section).
#pragma once

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QString>
#include <map>

#include "namedlist.h"
#include "qxfwui/basemodule.h"
#include "qxmodules/qxmodules.h"

class UserMainMenu;
class UserMenuItemLocal;

// One sub-entry: its uses and the entry (one reference, held by the list).
struct ListItemMenu {
  LONG UseCount = 0;
  UserMenuItemLocal* Item = nullptr;
};

// The sub-entries of a main menu entry. Index numbers are the entries' places among their
// siblings as shown: inserting at i moves every entry at i or above one place up, removing an
// entry closes the gap.
class TListsMenu : public TListBase<ListItemMenu> {
 public:
  TListsMenu() = default;
  // Detaches and releases every entry still listed.
  ~TListsMenu() override;

  // A new entry (one use) at place `index` (at most the count); the list takes a reference.
  // False (reported) when no entry could be made.
  bool ListInsert(std::string_view name, UserMenuItemLocal* item, uint32_t index);
  // Drops one use; the last one detaches the entry, releases it and closes the gap.
  bool Delete(std::string_view name);
  UserMenuItemLocal* GetItemByName(std::string_view name) const;
  bool UseItemByName(std::string_view name, UserMenuItemLocal** item);
  bool GetIndexByName(std::string_view name, uint32_t* index) const;
  bool GetNameByIndex(uint32_t index, std::string* name) const;
  void Clear();
};

struct UserMenuItemLocalFace : IUserMenuItem, IUserItemsParent, IUserContextHelpSupport {};

class UserMenuItemLocal final : public TUnknownT<TUnknownSupportErrorInfo, UserMenuItemLocalFace> {
 public:
  UserMenuItemLocal(UserMenuItemLocal* parent, UserMainMenu* owner, const QString& name, bool topLevel,
                    QAction* parentControl);
  ~UserMenuItemLocal() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // IUserControlCreator and IUserMenuItem
  HRESULT GetName(WSTRING_tag* pName) override;
  HRESULT GetCaption(WSTRING_tag* pCaption) override;
  HRESULT SetCaption(LPCWSTR pszCaption) override;
  HRESULT GetHint(WSTRING_tag* pHint) override;
  HRESULT SetHint(LPCWSTR pszHint) override;
  HRESULT GetFlags(LONG* pFlags) override;
  HRESULT SetFlags(LONG nFlags) override;
  HRESULT GetEventHandler(IUserEventHandler** ppHandler) override;
  HRESULT SetEventHandler(IUserEventHandler* pHandler) override;
  HRESULT CreateControl() override;
  HRESULT DoEvent(LONG nType) override;
  HRESULT GetShortCut(WSTRING_tag* pText) override;
  HRESULT SetShortCut(LPCWSTR pszText) override;
  HRESULT GetGroupIndex(LONG* pIndex) override;
  HRESULT SetGroupIndex(LONG nIndex) override;
  HRESULT GetGlyph(WSTRING_tag* pGlyph) override;
  HRESULT SetGlyph(LPCWSTR pszGlyph) override;
  HRESULT GetParentItem(IUserMenuItem** ppParent) override;
  HRESULT CopySubMenu(void* pSource) override;
  // IUserItemsParent
  HRESULT GetCount(LONG* pCount) override;
  HRESULT GetByName(LPCWSTR pszName, REFIID riid, void** ppItem) override;
  HRESULT GetIndex(LPCWSTR pszName, LONG* pIndex) override;
  HRESULT GetName(LONG nIndex, WSTRING_tag* pName) override;
  HRESULT Insert(LONG nOrder, LPCWSTR pszName, REFGUID kind, REFIID riid, void** ppItem) override;
  HRESULT Delete(LPCWSTR pszName) override;
  HRESULT SetState(LONG nType, LONG nValue) override;
  // IUserContextHelpSupport
  HRESULT SetHelpContext(LONG nContext) override;
  HRESULT GetHelpContext(LONG* pContext) override;
  HRESULT SetHelpString(LPCWSTR pszText) override;
  HRESULT GetHelpString(WSTRING_tag* pText) override;
  HRESULT Reserved(void* pFirst, void* pSecond) override;

  // The list let the entry go: its control and those of its sub-entries leave the menu, the
  // sub-entries are let go too, and later calls fail.
  void Detach();
  void SetMainMenu(QMenuBar* menu) { mainMenu_ = menu; }
  QAction* Control() const { return control_; }
  QMenu* SubMenu() const { return subMenu_; }
  // The index of the sub-entry in this entry's list (its place among its siblings).
  uint32_t PlaceOf(const UserMenuItemLocal* child) const;

 private:
  // The drop-down menu under this entry's control, made on first use.
  QMenu* ensureSubMenu();
  // Where the control of the sub-entry at `place` goes among the actions of `host`.
  QAction* actionBefore(uint32_t place) const;
  void applyRadio();
  bool loadPicture();
  void onClick();

  UserMenuItemLocal* parent_;
  UserMainMenu* owner_;
  QPointer<QAction> control_;
  QPointer<QAction> parentControl_;
  QPointer<QMenuBar> mainMenu_;
  QPointer<QMenu> subMenu_;
  std::map<uint8_t, QPointer<QActionGroup>> radioGroups_;  // the radio groups of the sub-entries
  QString name_, caption_, hint_, shortCut_, helpString_;
  LONG flags_ = 0;
  LONG groupIndex_ = 0;
  LONG helpContext_ = 0;
  bool topLevel_;
  QString library_, enabledPic_, disabledPic_;
  IUserEventHandler* handler_ = nullptr;
  TListsMenu children_;
  bool created_ = false;
  bool detached_ = false;
};

struct UserMainMenuFaces : IUserMenu, IUserCreateVCLComponent {};

class UserMainMenu final : public TUnknownT<BaseModule, UserMainMenuFaces> {
 public:
  explicit UserMainMenu(IUnknown* pUnkOuter = nullptr);
  ~UserMainMenu() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) override;
  HRESULT BeforeDestroy() override;

  HRESULT GetMainItem(IUserMenuItem** ppItem) override;
  HRESULT Create(void* pForm, void** ppOut) override;

  QMenuBar* MenuBar() const { return menuBar_; }
  bool HoldsStatusBar() const { return statusLock_ != nullptr; }

 private:
  QPointer<QMenuBar> menuBar_;
  UserMenuItemLocal* root_ = nullptr;  // one reference
  IUserStatusBar* statusBar_ = nullptr;          // one reference
  IUserModuleReferenses* statusLock_ = nullptr;  // one reference and one lock
};

HRESULT CreateUserMainMenu(IUnknown* pUnkOuter, TUnknown** ppObj);
