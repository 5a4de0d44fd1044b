// The action configuration module ("CONFIG_ACTION"): the shell's named user actions turned into
// tool-bar buttons, drop-down entries and main-menu entries, and the one place where the other
// modules attach themselves to an action (IUserAction).
#pragma once

#include <QPointer>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>

#include "actionlist.h"
#include "qxfw/registry.h"
#include "qxfwui/basemodule.h"
#include "qxmodules/qxmodules.h"
#include "qxshell/qxshell.h"

class TToolBarSetupForm;
class TActionProperties;
class QWidget;

namespace qx::shell {

// The developer code: the installation's setting "DeveloperCode" under the product's work key
// (HKLM\<work key>\ActionSetup), "quartz" when it is absent or empty.
std::u16string DeveloperCode();
// Developer mode: the DEVELOPER setting equals the developer code exactly (case-sensitive).
bool IsDeveloperCode(std::u16string_view value);

// The cache of the action module set up by one configuration file: its own folder (mode 0700) in
// the per-user cache folder of the data folder, named from a digest of the file's full path.
std::filesystem::path ActionCacheFile(const std::string& configFullPath);
// The cache's units hold the whole sequence the set-up reads, every length within the units.
bool ActionCacheIsWhole(const TBinaryBuffer& buffer);
// Reads a cache: only a regular file of this user that neither group nor others can write (in a
// folder of the same kind), whose length matches its unit count; false otherwise (no cache).
bool LoadActionCache(const std::filesystem::path& file, uint32_t& check, TBinaryBuffer& buffer);
// The cache was written no earlier than the texts were last changed. The check value alone misses
// edits whose words cancel out in its XOR (two digits at the same place of their 4-byte words
// changed by the same bit, equal-length entries of a multiple of four bytes swapped).
bool ActionCacheNewerThanTexts(const std::filesystem::path& file, std::initializer_list<const std::string*> texts);
// Writes the cache to a temporary file (mode 0600) and renames it into place, read-only; false
// when it could not be written.
bool WriteActionCache(const std::filesystem::path& file, uint32_t check, const TBinaryBuffer& buffer);
// The shell's configuration file, as the main form names it; empty when it names none.
std::string ConfigFileOf(const QWidget* form);
// A file named by a setting: a relative name is taken in the configuration file's folder (in the
// current folder when there is no configuration file); empty for an empty setting.
std::string ResolveSettingPath(std::u16string_view setting, const std::string& configFile);

inline constexpr const char16_t* kActionSetupKey = u"ActionSetup";
inline constexpr const char16_t* kDeveloperCodeValue = u"DeveloperCode";
inline constexpr const char16_t* kDefaultDeveloperCode = u"quartz";

}  // namespace qx::shell

// The event handler of the setup page: the property pages' OK, Cancel and Apply do nothing for
// it, since every change on the setup page takes effect at once.
class UserHandler_Config final : public TUnknownT<TUnknownSupportErrorInfo, IUserEventHandler> {
 public:
  UserHandler_Config() : TUnknownT(nullptr) {}
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT OnEvent(IUnknown* pSender, LONG type_event, LONG data) override;
};

struct UserActionConfigFaces : IUserAction, IUserCreateVCLComponent {};

class UserActionConfig final : public TUnknownT<BaseModule, UserActionConfigFaces>, public ActionOwner {
 public:
  explicit UserActionConfig(IUnknown* pUnkOuter = nullptr);
  ~UserActionConfig() override;

  // IUserAction only; IUserCreateVCLComponent is not answered (the set-up runs from AfterCreate).
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
  HRESULT AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) override;
  HRESULT BeforeDestroy() override;

  // The set-up from the settings: the action list, the panels and the main menu decoded from
  // the texts (the cache is then written) or replayed from a valid cache. E_FAIL when a
  // configuration file is missing or the replay failed; nothing is cached then.
  HRESULT Create(void* pForm, void** ppOut) override;
  const std::filesystem::path& CacheFile() const { return cacheFile_; }
  // What the set-up run by AfterCreate answered.
  HRESULT CreateResult() const { return createResult_; }

  // IUserAction. Names compare exactly; an unknown name answers S_FALSE. Once the module is
  // closing, only PopAction changes a stack, the flag, panel and glyph calls answer S_OK
  // without effect and GetActionItem answers E_FAIL. The handler stack of each action holds
  // one reference on each pushed handler until it is popped or the module goes.
  HRESULT AddAction(LPCWSTR pszName) override;
  HRESULT PushAction(LPCWSTR pszName, LPCWSTR pszCaption, IUserEventHandler* pHandler, LONG* pnId) override;
  HRESULT PopAction(LPCWSTR pszName, LONG nId) override;
  HRESULT EnableAction(LPCWSTR pszName) override;
  HRESULT DisableAction(LPCWSTR pszName) override;
  HRESULT ShowAction(LPCWSTR pszName) override;
  HRESULT HideAction(LPCWSTR pszName) override;
  HRESULT ShowPanel(LPCWSTR pszPanel) override;
  HRESULT HidePanel(LPCWSTR pszPanel) override;
  HRESULT GetActionItem(LPCWSTR pszName, REFIID riid, LONG nKind, void** ppItem) override;
  HRESULT SetActionDropDown(LPCWSTR pszName, void* pMenu) override;
  HRESULT ClickAction(LPCWSTR pszName, LONG nKind) override;
  HRESULT CopyActionGlyph(LPCWSTR pszTarget, LPCWSTR pszSource) override;

  // The item flags of an action's button, main-menu entry and drop-down entry (those that
  // exist, in this order): the mask ORed in, or its bits taken out. S_OK when at least one item
  // exists, else S_FALSE.
  static HRESULT SetActionFlags(const ListItemConfig& entry, LONG mask);
  static HRESULT ClearActionFlags(const ListItemConfig& entry, LONG mask);

  // ActionOwner
  std::u16string ResourceText(int32_t id) override;
  IUserToolBar* ToolBar() override { return VTB.get(); }
  IUserMenu* Menu() override { return pMenu.get(); }
  IUserAction* UserAction() override { return static_cast<IUserAction*>(this); }
  ActionSetupPage* SetupPage() override;
  bool RunsFromCache() override { return cacheInUse_; }
  bool CanRewriteFiles() override { return savingAllowed_; }

  // ---- The steps of the set-up ----
  // The DEVELOPER setting: developer mode is on when it equals the developer code; it allows
  // saving whatever the cache state. The setting is written back as given.
  void ApplyDeveloperSetting(std::u16string_view value);
  // The structure file's full path, written back as STRUCT_FILE.
  void SetStructFile(const std::string& path) { StrFile = path; }
  // The state the set-up ends in: built from the cache (nothing is written back unless in
  // developer mode) or from the texts (the cache is written, and saving is allowed).
  void SetBuiltFromCache(bool fromCache);
  // The RESDLL setting: the library of the captions and pictures.
  void SetResourceLibrary(const std::string& name);
  // Locks the tool bar and main menu modules and, in developer mode, the property pages module.
  HRESULT LockShellModules();
  // The tool bar and main menu modules without a host to lock them (a module built apart).
  void UseShellModules(IUserToolBar* bar, IUserMenu* menu) {
    VTB = bar;
    pMenu = menu;
  }
  // Makes the setup form (in developer mode on the page "ActionSetupPage" of the property pages,
  // else hidden and without parent) and the configuration file viewer.
  HRESULT MakeSetupForms(const std::string& configFileName);

  bool DeveloperMode() const { return developer_; }
  bool Closing() const { return closing_; }
  bool WritingCache() const { return writingCache_; }
  uint16_t PushCount() const { return pushCount_; }
  TListsConfig& ActionList() { return *actionList_; }
  TToolBarSetupForm* SetupForm() const;
  TActionProperties* PropertiesForm() const;
  const std::string& ResDll() const { return RES_DLL; }
  const std::string& StructFile() const { return StrFile; }
  IUserEventHandler* SetupHandler() const { return handlerFace_.get(); }
  IUserPropPageItem* SetupPropPage() const { return ToolBarSetupPage.get(); }

 private:
  // EnableAction, DisableAction, ShowAction, HideAction.
  HRESULT ChangeAction(LPCWSTR pszName, int op);
  HRESULT PanelCall(LPCWSTR pszPanel, bool show);
  // Gives the tool bar, main menu and property pages modules back (those held).
  void ReleaseShellModules();
  // The items of the entry take the top pusher's hint and handler, or none.
  static void ApplyStackTop(const ListItemConfig& entry);
  // Gives back the references of every handler still pushed.
  void ReleasePushedHandlers();

  bool developer_ = false;
  std::u16string developerSetting_;
  std::filesystem::path cacheFile_;
  HRESULT createResult_ = E_FAIL;
  std::string StrFile;
  uint16_t pushCount_ = 0;
  bool closing_ = false;
  bool cacheInUse_ = false;
  bool writingCache_ = false;
  bool savingAllowed_ = false;
  QPointer<TToolBarSetupForm> m_ToolBarSetupForm;
  std::unique_ptr<TResLoader> resources_;
  std::unordered_map<int32_t, std::u16string> resourceTexts_;  // the strings read from resources_
  QPointer<TActionProperties> m_ActionProperties;
  UserHandler_Config* handler_ = nullptr;  // one reference, ours
  qx::ComPtr<IUserEventHandler> handlerFace_;
  qx::ComPtr<IUserToolBar> VTB;
  std::string RES_DLL;
  qx::ComPtr<IUserMenu> pMenu;
  qx::ComPtr<IUserPropPages> Pages;
  qx::ComPtr<IUserPropPageItem> ToolBarSetupPage;
  QPointer<QWidget> ToolPage;
  std::unique_ptr<TListsConfig> actionList_;
};

HRESULT CreateUserActionConfig(IUnknown* pUnkOuter, TUnknown** ppObj);
