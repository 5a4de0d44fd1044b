// The property pages module ("PROPPAGES"): one modal settings dialog whose named pages belong to
// other modules. OK, Cancel and Apply reach the handler of the page in front; the settings
// actions "SETTINGS_DATA", "SETTINGS_GUI" and "SETTINGS_DEVICE" bring page 0, 1 or 2 to the
// front and show the dialog.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTabWidget>
#include <QWidget>
#include <functional>
#include <string>

#include "proppageslist.h"
#include "qxfwui/basemodule.h"
#include "qxmodules/qxmodules.h"
#include "qxutilcls/textcoder.h"

class UserPropPages;

namespace qx::shell {

// The dialog window: it tells its module when it is shown, and Escape presses Cancel.
class PropPagesDialog final : public QDialog {
 public:
  explicit PropPagesDialog(QWidget* owner);
  std::function<void()> onShow;
  QPushButton* cancelButton = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
};

}  // namespace qx::shell

// One page: a tab of the dialog on which its module builds its controls. The list holds one
// reference; the last Delete of its name takes the tab off the dialog.
class UserPropPageItem final : public TUnknownT<TUnknownSupportErrorInfo, IUserPropPageItem> {
 public:
  UserPropPageItem(UserPropPages* owner, const QString& name, LONG index, QTabWidget* pages);
  ~UserPropPageItem() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT GetName(WSTRING_tag* pName) override;
  HRESULT GetControl(void** ppControl) override;
  HRESULT Perform(LONG nType) override;
  HRESULT GetHandler(IUserEventHandler** ppHandler) override;
  HRESULT SetHandler(IUserEventHandler* pHandler) override;

  // The buttons of the dialog pressed for this page: data 1 OK, 2 Cancel, 4 Apply. The handler's
  // answer (S_OK without one); a failure means the page kept its values unstored.
  HRESULT OkOnClick() { return Click(1); }
  HRESULT CancelOnClick() { return Click(2); }
  HRESULT ApplyOnClick() { return Click(4); }
  // Sends (type_event, data) to the page's handler, when it has one; the handler's answer.
  HRESULT SendEvent(LONG type_event, LONG data, const char* failureTrace);

  QWidget* ThisPage() const { return page_; }
  const QString& Name() const { return name_; }
  LONG Index() const { return index_; }
  // The page's tab leaves the dialog (its list let it go, or the module is going).
  void RemoveSheet();
  void Detach() { owner_ = nullptr; }

 private:
  HRESULT Click(LONG data);

  UserPropPages* owner_;
  QPointer<QTabWidget> pages_;
  QPointer<QWidget> page_;
  LONG index_;
  QString name_;
  IUserEventHandler* handler_ = nullptr;  // no reference held
};

// The receiver of the three settings actions.
class UserHandler_PropPage final : public TUnknownT<TUnknownSupportErrorInfo, IUserEventHandler> {
 public:
  explicit UserHandler_PropPage(QDialog* form) : TUnknownT(nullptr), form_(form) {}
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Type 1 from a menu item or a tool-bar button: brings the action's page to the front when
  // it exists and shows the dialog; S_OK. Anything else: S_FALSE, nothing happens.
  HRESULT OnEvent(IUnknown* pSender, LONG type_event, LONG data) override;

 private:
  QPointer<QDialog> form_;
};

class UserPropPages;

// The page list of the module: a page whose last use is gone leaves the dialog.
class PropPagesList final : public TListsPropPages {
 public:
  explicit PropPagesList(UserPropPages* owner) : owner_(owner) {}
  ~PropPagesList() override;

 protected:
  void PageRemoved(IUserPropPageItem* page) override;

 private:
  UserPropPages* owner_;
};

struct UserPropPagesFaces : IUserPropPages, IUserCreateVCLComponent {};

class UserPropPages final : public TUnknownT<BaseModule, UserPropPagesFaces> {
 public:
  explicit UserPropPages(IUnknown* pUnkOuter = nullptr);
  ~UserPropPages() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) override;
  HRESULT BeforeDestroy() override;

  // IUserPropPages
  HRESULT GetCount(LONG* pCount) override;
  HRESULT GetByName(LPCWSTR pszName, REFIID riid, void** ppItem) override;
  HRESULT GetIndex(LPCWSTR pszName, LONG* pIndex) override;
  HRESULT GetName(LONG nIndex, WSTRING_tag* pName) override;
  HRESULT Insert(LONG nOrder, LPCWSTR pszName, REFGUID kind, REFIID riid, void** ppItem) override;
  HRESULT Delete(LPCWSTR pszName) override;
  HRESULT SetState(LONG nType, LONG nValue) override;
  // IUserCreateVCLComponent: builds the dialog owned by the form.
  HRESULT Create(void* pForm, void** ppOut) override;

  // The dialog's buttons go to this page (null: to none).
  void ConnectButtons(UserPropPageItem* page);
  UserPropPageItem* ConnectedPage() const { return connected_; }
  void PageGone(UserPropPageItem* page);
  void DisableApply();

  qx::shell::PropPagesDialog* Form() const { return form_; }
  QTabWidget* Pages() const { return pages_; }
  QWidget* ButtonsPanel() const { return buttonsPanel_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }
  QPushButton* ApplyButton() const { return apply_; }
  LONG InitHeight() const { return m_lInitHeight; }
  LONG InitWidth() const { return m_lInitWidth; }

 private:
  void FormShow();
  void PagesChange();
  UserPropPageItem* FrontListedPage() const;

  LONG m_lInitHeight = 400;
  LONG m_lInitWidth = 500;
  UserHandler_PropPage* handler_ = nullptr;  // one reference, ours
  std::string RESDLL;
  LONG cookieData_ = 0, cookieDevice_ = 0, cookieGui_ = 0;
  qx::ComPtr<IUserAction> pAction;
  QPointer<qx::shell::PropPagesDialog> form_;
  QPointer<QTabWidget> pages_;
  QPointer<QWidget> buttonsPanel_;
  QPointer<QPushButton> ok_, cancel_, apply_;
  PropPagesList list_;
  qx::ComPtr<ITextDecoder> VData;
  int dialogHeight_ = 0, dialogWidth_ = 0;
  UserPropPageItem* connected_ = nullptr;
};

HRESULT CreateUserPropPages(IUnknown* pUnkOuter, TUnknown** ppObj);
