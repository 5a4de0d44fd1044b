// The common visual objects module ("COMMON_VISUAL"): the status items named in its settings,
// made once on the status bar and handed to every module that asks for them by name, and the
// shell's "EXIT" action, which closes the main form.
#pragma once

#include <string>
#include <vector>

#include "qx/comptr.h"
#include "qxfwui/basemodule.h"
#include "qxmodules/qxmodules.h"

// One shared object: its name, the TYPE text as read, its kind (IID_IUnknown until the item is
// made), the status item and its width and alignment code.
struct tagObjectItem {
  std::u16string Name;
  std::u16string Type;
  GUID Kind = IID_IUnknown;
  qx::ComPtr<IUnknown> Object;
  int32_t MinWidth = 0;
  int32_t Align = 0;
};

struct UserCommonVisualObjectsFaces : IUserEventHandler, IUserCommonVisualObjects {};

class UserCommonVisualObjects final : public TUnknownT<BaseModule, UserCommonVisualObjectsFaces> {
 public:
  explicit UserCommonVisualObjects(IUnknown* pUnkOuter = nullptr);
  ~UserCommonVisualObjects() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // Locks "CONFIG_ACTION", "MAINMENU", "STATUSBAR" and "PROPPAGES", takes the "EXIT" action and
  // makes the status items of COMMON_STATUS. What is missing is reported and left out; the
  // module still starts.
  HRESULT AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) override;
  // Gives the locks and "EXIT" back and rewrites the settings: COMMON_STATUS only.
  HRESULT BeforeDestroy() override;

  // IUserEventHandler: a click (type 1) of a tool-bar button or a menu item closes the main form
  // (once the click has returned); anything else S_FALSE.
  HRESULT OnEvent(IUnknown* pSender, LONG type_event, LONG data) override;

  // IUserCommonVisualObjects. Names compare exactly; the first object of a name wins. Once the
  // module is closing every call answers E_ACCESSDENIED.
  HRESULT GetCommonObjectIface(LPCWSTR pszName, REFGUID kind, REFIID riid, void** ppv) override;
  HRESULT IsCommonObject(LPCWSTR pszName) override;
  HRESULT GetCommonObjectKind(LPCWSTR pszName, GUID* pKind) override;

  const std::vector<tagObjectItem>& Registry() const { return registry_; }

 private:
  // The registered object of that name that has an item, or null.
  const tagObjectItem* Find(LPCWSTR pszName) const;
  void ReadCommonStatus(struct ITextDecoder* data);
  // Gives back the lock and the interface of one held module.
  static void GiveBack(qx::ComPtr<IUserModuleReferenses>& lock);

  std::vector<tagObjectItem> registry_;
  LONG exitCookie_ = 0;
  bool exitPushed_ = false;
  qx::ComPtr<IUserAction> action_;
  qx::ComPtr<IUserMenu> menu_;
  qx::ComPtr<IUserStatusBar> statusBar_;
  qx::ComPtr<IUserPropPages> pages_;
  qx::ComPtr<IUserModuleReferenses> actionLock_, menuLock_, statusLock_, pagesLock_;
};

HRESULT CreateUserCommonVisualObjects(IUnknown* pUnkOuter, TUnknown** ppObj);
