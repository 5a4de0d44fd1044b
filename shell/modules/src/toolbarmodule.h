// The tool bar module ("TOOLBAR"): the main form's tool bars, their buttons and the buttons'
// drop-down menus. See docs/toolbar.md for how the docking maps onto a QMainWindow.
#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QToolBar>
#include <QToolButton>
#include <memory>
#include <string>
#include <utility>

#include "qxfwui/basemodule.h"
#include "qxmodules/qxmodules.h"
#include "toolbardock.h"
#include "toolbarlists.h"

class QMainWindow;
class UserToolBar;

namespace qx::shell {

// The parts of a glyph text, split at commas from the left: each part is the text up to the
// next comma (or the end; the parts after it stay empty), the last part whatever remains. A text
// without any comma names no library (the whole text lands in the last part), so no pictures.
std::vector<QString> SplitGlyphText(const QString& text, size_t parts);

// Loads the named pictures of a resource library found in the installation's resource folder;
// the library is opened once for all of them and only as data. A library name with a path or
// an unknown library gives no pictures (false); a missing picture gives a null image.
bool LoadGlyphImages(const QString& library, const std::vector<QString>& names, std::vector<QImage>* out);

// A picture that LoadGlyphImages read (its library and name) as a pixmap. While a
// GlyphCacheScope lives each picture is converted once and its pixmap shared.
QPixmap GlyphPixmap(const QString& library, const QString& name, const QImage& image);

// While a GlyphCacheScope lives: the icon made from the pictures of one glyph text (the key
// names them) and whether every picture was read, so that items of the same pictures share one
// icon. FindGlyphIcon answers null outside a scope or before KeepGlyphIcon; KeepGlyphIcon keeps
// nothing outside a scope.
const std::pair<QIcon, bool>* FindGlyphIcon(const QString& key);
void KeepGlyphIcon(const QString& key, const QIcon& icon, bool all);

// While one lives (on the user-interface thread), LoadGlyphImages keeps each library it opened
// open and each picture it read, so that a set-up making many items reads each picture once.
// The last one to go closes the libraries and forgets the pictures.
class GlyphCacheScope {
 public:
  GlyphCacheScope();
  ~GlyphCacheScope();
  GlyphCacheScope(const GlyphCacheScope&) = delete;
  GlyphCacheScope& operator=(const GlyphCacheScope&) = delete;
};

// A short-cut text in Qt's portable form ("Ctrl+S") as a key sequence; an empty sequence when
// it does not parse.
QKeySequence ShortCutFromText(const QString& text);

class PanelDrag;

// A dock container the module made on its main form; deleted with the module when the form
// still holds it.
class OwnedContainer {
 public:
  OwnedContainer() = default;
  OwnedContainer(const OwnedContainer&) = delete;
  OwnedContainer& operator=(const OwnedContainer&) = delete;
  ~OwnedContainer() { reset(); }
  DockContainer* get() const { return c_.data(); }
  DockContainer* operator->() const { return c_.data(); }
  void own(DockContainer* c) {
    reset();
    c_ = c;
  }
  void reset() {
    delete c_.data();
    c_ = nullptr;
  }

 private:
  QPointer<DockContainer> c_;
};

}  // namespace qx::shell

struct UserButtonFace : IUserButton {};

// One button of a panel.
class UserButton final : public TUnknownT<TUnknownSupportErrorInfo, UserButtonFace> {
 public:
  UserButton(UserToolBar* owner, const QString& name, uint32_t position);
  ~UserButton() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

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
  HRESULT GetGlyph(WSTRING_tag* pGlyph) override;
  HRESULT SetGlyph(LPCWSTR pszGlyph) override;
  HRESULT CreatePopupMenu(IUserMenuItem** ppRoot) override;
  HRESULT GetToolBar(IUnknown** ppToolBar) override;

  void SetToolBar(QToolBar* bar, const Buttons_list* list = nullptr) {
    bar_ = bar;
    list_ = list;
  }
  // Takes the control off its tool bar and destroys it (the panel goes, or the button).
  void DetachControl();
  // The panel's list let the button go: its control goes, and a caller that still holds the
  // button holds one without a tool bar or owner.
  void Orphan() {
    DetachControl();
    owner_ = nullptr;
    list_ = nullptr;
  }
  QToolButton* Control() const { return control_; }

 private:
  void applyFlags(bool creating);
  void loadIcon();
  void onClick();
  // A checked grouped button raises the other grouped buttons next to it; without "all up"
  // a grouped button stays down when clicked again.
  void applyGroupClick();
  // The tool bar's action before which the control goes: after the control of the nearest
  // earlier position already on the bar; null to append.
  QAction* insertionPoint() const;

  UserToolBar* owner_;
  QPointer<QToolBar> bar_;
  const Buttons_list* list_ = nullptr;  // the panel's list holding the button; null once let go
  QPointer<QToolButton> control_;
  QPointer<QAction> controlAction_;  // the tool bar's action holding the control
  std::unique_ptr<QMenu> menu_;
  IUserMenuItem* root_ = nullptr;  // one reference
  uint32_t position_;
  QString name_, caption_, hint_;
  LONG flags_ = 0;
  QString library_, normal_, disabled_, hot_;
  IUserEventHandler* handler_ = nullptr;
  bool created_ = false;
};

struct UserMenuItemFace : IUserMenuItem, IActionConfig, IUserItemsParent, IUserContextHelpSupport {};

// One entry of a button's drop-down menu; the root ("MainDropItem") has no control.
class UserMenuItem final : public TUnknownT<TUnknownSupportErrorInfo, UserMenuItemFace> {
 public:
  UserMenuItem(UserMenuItem* parent, UserToolBar* owner, const QString& name, uint32_t position, bool topLevel,
               QMenu* dropMenu);
  ~UserMenuItem() override;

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
  // IActionConfig
  HRESULT SetUserAction(IUserAction* pAction) override;
  HRESULT SetActionName(LPCWSTR pszName) override;
  // IUserItemsParent (the item's GetName is IUserControlCreator's; the list's is ChildName)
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

  QAction* Control() const { return control_; }
  QMenu* SubMenu() const { return subMenu_; }

 private:
  void loadPicture();
  void onClick();

  UserMenuItem* parent_;
  UserToolBar* owner_;
  QPointer<QAction> control_;
  QPointer<QMenu> subMenu_;  // made when the first child's control is made
  QPointer<QMenu> dropMenu_;
  IUserAction* action_ = nullptr;  // one reference
  uint32_t position_;
  QString name_, caption_, hint_, shortCut_, helpText_, actionName_;
  LONG flags_ = 0;
  uint8_t groupIndex_ = 0;
  LONG helpContext_ = 0;
  bool topLevel_;
  QString library_, enabledPic_, disabledPic_;
  IUserEventHandler* handler_ = nullptr;
  TListsToolBar children_;
  bool created_ = false;
};

struct UserToolBarFaces : IUserToolBar, IUserPanels, IUserCreateVCLComponent {};

class UserToolBar final : public TUnknownT<BaseModule, UserToolBarFaces> {
 public:
  explicit UserToolBar(IUnknown* pUnkOuter = nullptr);
  ~UserToolBar() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) override;
  HRESULT BeforeDestroy() override;

  // IUserItemsParent and IUserToolBar: the buttons of the current panel
  HRESULT GetCount(LONG* pCount) override;
  HRESULT GetByName(LPCWSTR pszName, REFIID riid, void** ppItem) override;
  HRESULT GetIndex(LPCWSTR pszName, LONG* pIndex) override;
  HRESULT GetName(LONG nIndex, WSTRING_tag* pName) override;
  HRESULT Insert(LONG nOrder, LPCWSTR pszName, REFGUID kind, REFIID riid, void** ppItem) override;
  HRESULT Delete(LPCWSTR pszName) override;
  HRESULT SetState(LONG nType, LONG nValue) override;
  HRESULT SetCurrentPanel(LPCWSTR pszName) override;
  HRESULT GetCurrentPanel(WSTRING_tag* pName) override;
  // IUserCreateVCLComponent
  HRESULT Create(void* pForm, void** ppOut) override;
  // IUserPanels
  HRESULT CreatePanel(LPCWSTR pszName, LPCWSTR pszAlign) override;
  HRESULT DeletePanel(LPCWSTR pszName) override;
  HRESULT ShowPanel(LPCWSTR pszName) override;
  HRESULT HidePanel(LPCWSTR pszName) override;
  HRESULT SetCaptionsBelow(LPCWSTR pszName) override;
  HRESULT SetCaptionsRight(LPCWSTR pszName) override;
  HRESULT IsCaptionsRight(LPCWSTR pszName) override;
  HRESULT HideCaptions(LPCWSTR pszName) override;
  HRESULT ShowCaptions(LPCWSTR pszName) override;
  HRESULT IsShowCaptions(LPCWSTR pszName) override;
  HRESULT GetBorderWidth(LPCWSTR pszName, LONG* pWidth) override;
  HRESULT SetBorderWidth(LPCWSTR pszName, LONG nWidth) override;
  HRESULT GetPanelAlign(LPCWSTR pszName, WSTRING_tag* pAlign) override;
  HRESULT SetPanelAlign(LPCWSTR pszName, LPCWSTR pszAlign) override;

  // The start of a panel's drag: the dragged panel becomes the current one and the control
  // bars' AutoDrag is off until the drop.
  void StartDock(QToolBar* bar);
  // The drop of a dragged panel at (x, y) in screen coordinates: docks the current panel in the
  // zone's container, or floats it at the drop point outside every zone, and stores the zone's
  // alignment text; then the control bars' AutoDrag is on again (with docking allowed).
  void DropCurrentPanel(int x, int y);
  // A drag that ended without a drop: the panel stays where it was, AutoDrag is on again.
  void CancelDock();
  // Whether a press on the panel may start its drag: docking is allowed and the panel floats,
  // stands in TopControl or in a control bar whose AutoDrag is on.
  bool MayDrag(QToolBar* bar) const;
  // While a panel is dragged: the band it snaps to (screen coordinates), shown as a rubber
  // band; an empty rectangle when no drag is under way.
  QRect DragBand() const;
  bool Vertical() const { return vertical_ != 0; }
  bool CanDock() const { return canDock_; }
  QMainWindow* MainWindow() const;
  QWidget* Form() const { return form_.data(); }
  // The container of that side of the main form; null before Create or on a form that is no
  // main window.
  qx::shell::DockContainer* Container(Qt::ToolBarArea area) const;
  const PanelList& Panels() const { return panels_; }
  QRect FloatRect() const;
  // Refits the tool bar to its buttons (AutoSize; 0 x 0 without any).
  static void FitToolBar(QToolBar* bar);

 private:
  qx::shell::DockContainer* containerOf(QToolBar* bar) const;
  void dockInto(qx::shell::PanelBar* bar, qx::shell::DockContainer* c, QPoint at);
  // Floats the panel as a tool window of the form at that rectangle (screen coordinates).
  void floatAt(qx::shell::PanelBar* bar, const QRect& r);
  void setAutoDrag(bool on);
  void clearCurrent();

  qx::shell::OwnedContainer right_, left_, top_, bottom_;
  QString currentName_;
  PanelList panels_;
  QPointer<QToolBar> currentBar_;
  Buttons_list ownButtons_;  // the current list until a panel is selected
  Buttons_list* currentButtons_ = &ownButtons_;
  QPointer<QWidget> form_;
  int vertical_ = 0;
  bool canDock_ = false;
  std::unique_ptr<qx::shell::PanelDrag> drag_;  // watches the panels' handles (docking only)
};

HRESULT CreateUserToolBar(IUnknown* pUnkOuter, TUnknown** ppObj);
