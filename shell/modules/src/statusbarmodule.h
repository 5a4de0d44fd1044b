// The status bar module ("STATUSBAR"): one bar of named text and progress items on an edge of
// the main form, with a 2-px spacer beside it. See docs/statusbar.md.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <functional>

#include "namedlist.h"
#include "qxfwui/basemodule.h"
#include "qxfwui/controls.h"
#include "qxmodules/qxmodules.h"

class UserStatusBar;

namespace qx::shell {

// The bar: a panel that tells its owner when it is resized.
class StatusBarPanel final : public qx::fwui::TPanel {
 public:
  explicit StatusBarPanel(QWidget* parent) : TPanel(parent) {}
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent* e) override;
};

// The caption and the picture of a text item: a click reports on release, a double click once
// (the release that ends it is no second click).
class StatusClickLabel final : public QLabel {
 public:
  explicit StatusClickLabel(QWidget* parent) : QLabel(parent) {}
  std::function<void()> onClick, onDblClick;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  bool afterDouble_ = false;
};

// What the bar's list needs of either item kind.
class StatusItemCore {
 public:
  virtual ~StatusItemCore() = default;
  virtual LONG ItemWidth() const = 0;
  // The list let the item go: its controls leave the bar and its later calls fail.
  virtual void Detach() = 0;
  virtual IUnknown* ItemUnknown() = 0;
};

}  // namespace qx::shell

// One named item of the bar: its uses, the item (one reference, held by the list) and its kind.
struct ListItemStatusBar {
  int32_t UseCount = 0;
  qx::shell::StatusItemCore* Item = nullptr;
  int32_t Kind = 0;  // 1 text item, 2 progress item
};

class TListsStatusBar : public TListBase<ListItemStatusBar> {
 public:
  static constexpr int32_t kText = 1, kProgress = 2;
  TListsStatusBar() = default;
  // Detaches and releases every item still listed.
  ~TListsStatusBar() override;

  // A new entry (one use) at `index`; the later entries move up by one. The list takes a
  // reference on the item. False (reported) when the list is full.
  bool ListInsert(uint32_t index, std::string_view name, qx::shell::StatusItemCore* item, int32_t kind);
  // Drops one use; the last one detaches the item, releases it and removes the entry.
  bool Delete(std::string_view name);
  bool GetNameByIndex(uint32_t index, std::string* name) const;
  ListItemStatusBar* GetItemByName(std::string_view name) const;
  bool GetIndexByName(std::string_view name, uint32_t* index) const;
  // The sum of the item widths; false for an empty list.
  bool GetItemsWidth(LONG* sum) const;
  // Detaches and releases every item and empties the list.
  void Clear();
};

struct StatusTextFace : IUserStatusBarTextItem, IUserContextHelpSupport {};
struct StatusProgressFace : IUserStatusBarProgressItem, IUserContextHelpSupport {};

namespace qx::shell {

// What the text and the progress item share: the owner, the bar and the item's frame on it, the
// stored settings, and the calls that only read them. A detached item (its list let it go)
// answers every call with CO_E_OBJNOTCONNECTED.
template <class Face>
class StatusItemBase : public TUnknownT<TUnknownSupportErrorInfo, Face>, public StatusItemCore {
 public:
  HRESULT GetName(WSTRING_tag* pName) override;
  HRESULT GetHint(WSTRING_tag* pHint) override;
  HRESULT GetFlags(LONG* pFlags) override;
  HRESULT DoEvent(LONG nType) override;
  HRESULT GetWidth(LONG* pWidth) override;
  // Type 1: the alignment of the item's frame on the bar.
  HRESULT GetParam(LONG nType, LONG* pValue) override;
  HRESULT GetHelpContext(LONG* pContext) override;
  HRESULT Reserved(void* pFirst, void* pSecond) override;

  LONG ItemWidth() const override { return width_; }
  qx::fwui::TPanel* Container() const { return container_; }

 protected:
  StatusItemBase(UserStatusBar* owner, const QString& name, QWidget* bar);

  UserStatusBar* owner_;
  QPointer<QWidget> bar_;
  QPointer<qx::fwui::TPanel> container_;  // the item's frame on the bar
  LONG align_ = USER_ALIGN_NONE;
  QString name_, hint_;
  LONG flags_ = 0;
  LONG helpContext_ = 0;
  LONG width_ = 0;
  bool created_ = false;
  bool detached_ = false;
};

}  // namespace qx::shell

class UserStatusBarTextItem final : public qx::shell::StatusItemBase<StatusTextFace> {
 public:
  UserStatusBarTextItem(UserStatusBar* owner, const QString& name, QWidget* bar);
  ~UserStatusBarTextItem() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT GetCaption(WSTRING_tag* pCaption) override;
  HRESULT SetCaption(LPCWSTR pszCaption) override;
  HRESULT SetHint(LPCWSTR pszHint) override;
  HRESULT SetFlags(LONG nFlags) override;
  HRESULT GetEventHandler(IUserEventHandler** ppHandler) override;
  HRESULT SetEventHandler(IUserEventHandler* pHandler) override;
  HRESULT CreateControl() override;
  HRESULT GetGlyph(WSTRING_tag* pGlyph) override;
  HRESULT SetGlyph(LPCWSTR pszGlyph) override;
  HRESULT SetWidth(LONG nWidth) override;
  HRESULT SetParam(LONG nType, LONG nValue) override;
  HRESULT SetHelpContext(LONG nContext) override;
  HRESULT SetHelpString(LPCWSTR pszText) override;
  HRESULT GetHelpString(WSTRING_tag* pText) override;

  void Detach() override;
  IUnknown* ItemUnknown() override { return static_cast<IUserStatusBarTextItem*>(this); }

  QLabel* TextPanel() const { return text_; }
  QLabel* Picture() const { return picture_; }
  qx::fwui::TPanel* ImageHolder() const { return holder_; }

 private:
  void applyFlags();
  void applyHint();
  bool loadPicture();
  void raise(LONG type);

  QPointer<qx::fwui::TPanel> leftMargin_, holder_, rightMargin_;
  QPointer<qx::shell::StatusClickLabel> picture_, text_;
  QString caption_, helpString_, library_, resource_;
  IUserEventHandler* handler_ = nullptr;
  bool inEvent_ = false;  // inside the handler's OnEvent of a click
};

class UserStatusBarProgressItem final : public qx::shell::StatusItemBase<StatusProgressFace> {
 public:
  UserStatusBarProgressItem(UserStatusBar* owner, const QString& name, QWidget* bar);
  ~UserStatusBarProgressItem() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT GetCaption(WSTRING_tag* pCaption) override;
  HRESULT SetCaption(LPCWSTR pszCaption) override;
  HRESULT SetHint(LPCWSTR pszHint) override;
  HRESULT SetFlags(LONG nFlags) override;
  HRESULT GetEventHandler(IUserEventHandler** ppHandler) override;
  HRESULT SetEventHandler(IUserEventHandler* pHandler) override;
  HRESULT CreateControl() override;
  HRESULT SetStep(LONG nStep) override;
  HRESULT GetStep(LONG* pStep) override;
  HRESULT StepIt(LONG nCount) override;
  HRESULT SetPosition(LONG nPosition) override;
  HRESULT GetPosition(LONG* pPosition) override;
  HRESULT GetMin(LONG* pMin) override;
  HRESULT SetMin(LONG nMin) override;
  HRESULT GetMax(LONG* pMax) override;
  HRESULT SetMax(LONG nMax) override;
  HRESULT SetWidth(LONG nWidth) override;
  HRESULT SetParam(LONG nType, LONG nValue) override;
  HRESULT SetHelpContext(LONG nContext) override;
  HRESULT SetHelpString(LPCWSTR pszText) override;
  HRESULT GetHelpString(WSTRING_tag* pText) override;

  void Detach() override;
  IUnknown* ItemUnknown() override { return static_cast<IUserStatusBarProgressItem*>(this); }

  QProgressBar* Control() const { return progress_; }

 private:
  void fitHeight();
  void applyRange();

  QPointer<QProgressBar> progress_;
  bool heightFixPending_ = true;
  LONG step_ = 10, position_ = 0, min_ = 0, max_ = 100;
};

struct UserStatusBarFaces : IUserStatusBar, IUserCreateVCLComponent, IUserEventHandler {};

class UserStatusBar final : public TUnknownT<BaseModule, UserStatusBarFaces> {
 public:
  explicit UserStatusBar(IUnknown* pUnkOuter = nullptr);
  ~UserStatusBar() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) override;
  HRESULT BeforeDestroy() override;

  HRESULT GetCount(LONG* pCount) override;
  HRESULT GetByName(LPCWSTR pszName, REFIID riid, void** ppItem) override;
  HRESULT GetIndex(LPCWSTR pszName, LONG* pIndex) override;
  HRESULT GetName(LONG nIndex, WSTRING_tag* pName) override;
  HRESULT Insert(LONG nOrder, LPCWSTR pszName, REFGUID kind, REFIID riid, void** ppItem) override;
  HRESULT Delete(LPCWSTR pszName) override;
  HRESULT SetState(LONG nType, LONG nValue) override;
  HRESULT Create(void* pForm, void** ppOut) override;
  HRESULT OnEvent(IUnknown* pSender, LONG type_event, LONG data) override;

  // Shows or hides the bar and its spacer together.
  void SetBarVisible(bool visible);
  qx::shell::StatusBarPanel* Bar() const { return bar_; }
  qx::fwui::TPanel* Spacer() const { return spacer_; }
  int BarHeight() const;
  const QString& Align() const { return align_; }

 private:
  void barResized();

  QPointer<qx::shell::StatusBarPanel> bar_;
  QPointer<qx::fwui::TPanel> spacer_;
  TListsStatusBar items_;
  QString align_;
  LONG height_ = 0;
  LONG itemsWidth_ = 0;
};

HRESULT CreateUserStatusBar(IUnknown* pUnkOuter, TUnknown** ppObj);
